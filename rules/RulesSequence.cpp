/*
 * Implements the timeline model: unit conversion, reading clip times into milliseconds, adding
 * tracks, and operations across a whole sequence. Times are int milliseconds that saturate at
 * kMaxTime, with 64-bit sums where they could overflow. Gap removal rests on the search for free
 * time common to several tracks. Some calls depend on earlier ones:
 * seqSmartPlaceUnsynchronizedClip reads the starts and neighbours stored by seqMemorizePlaces, and
 * seqApplyShift carries out what seqAddDelayedShift has collected.
 */
#include "rules/RulesSequence.h"

#include <algorithm>
#include <cmath>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesClip.h"
#include "rules/RulesTrack.h"
#include "synchro/SynchroCache.h"

namespace rules {

namespace {

// Cuts toward zero, so -0.5 gives 0. NaN becomes 0 and values beyond the int range stick at its
// limits, because a plain cast of those is undefined in C++.
int truncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return kMaxTime;
    if (v <= -2147483648.0)
        return -kMaxTime - 1;
    return int(v);
}

// Added in 64 bits, as start + duration can pass the int limit when a duration is kMaxTime.
int64_t endOf(const RClip* c)
{
    return int64_t(c->start) + c->duration;
}

std::vector<const RTrack*> consideredTracks(const RSequence* seq, bool primaryOnly)
{
    std::vector<const RTrack*> out;
    for (const auto& t : seq->tracks)
        if (!primaryOnly || t->primary)
            out.push_back(t.get());
    return out;
}

// Spans that only touch give an empty result with start equal to end; spans that lie apart give
// start > end, so callers rule that out first.
SpanT<int> intersect(SpanT<int> a, SpanT<int> b)
{
    return {std::max(a.start, b.start), std::min(a.end, b.end)};
}

} // namespace

// ---- records

std::string RClip::nameWithNo() const
{
    return fileName + "'" + std::to_string(mediaNo);
}

RGroup* RClip::groupOfType(int type) const
{
    for (RGroup* g : groups)
        if (g->type == type)
            return g;
    return nullptr;
}

RSequence::~RSequence()
{
    // Members are destroyed in reverse order of declaration, so the clips would go before the
    // tracks and their placed groups. Clearing the groups here lets them release clips that still
    // exist.
    unions.clearAll();
    synchroGroups.clearAll();
    for (auto& t : tracks)
        t->placedGroups.clearAll();
}

// ---- time units

int msFromFrames(int64_t frames, double fps)
{
    // 50 frames at 24 fps are 2083.33 ms and give 2083. A rate of 0 gives kMaxTime for a positive
    // count and 0 for no frames.
    return truncToInt(double(frames) * 1000.0 / fps);
}

int64_t framesFromMsRound(int ms, double fps)
{
    return int64_t(std::llround(double(ms) * fps / 1000.0));
}

int64_t framesFromMsFloor(int ms, double fps)
{
    // Differs from the rounding version within a frame: 40 ms at 24 fps is 0.96 frames, which is 0
    // here and 1 there.
    return int64_t(std::floor(double(ms) * fps / 1000.0));
}

int asReadStart(const Clip* clip)
{
    return clip->xmlStart == -1 ? clip->start : clip->parseStart;
}

int asReadEnd(const Clip* clip)
{
    return clip->xmlEnd == -1 ? clip->start + clip->length : clip->parseEnd;
}

double clipParseRate(const Clip* clip, double fallback)
{
    return clip->rate > 0.0 ? clip->rate : fallback;
}

ParsedClipMs parseClipMs(const Clip* clip, double fps, double clipFpsValue)
{
    // A stored result wins over the arguments, so fps and clipFpsValue have no effect on such a
    // clip.
    if (clip->hasParsedMs)
        return clip->parsedMs;

    double srcFrames, startFrames, endFrames, inFrames;
    // The four values must come from one source: the times as read when a source length was read,
    // otherwise the resolved timeline values.
    if (clip->xmlDuration >= 0) {
        srcFrames = clip->xmlDuration;
        startFrames = asReadStart(clip);
        endFrames = asReadEnd(clip);
        inFrames = clip->parseIn;
    } else {
        srcFrames = clip->sourceDuration;
        startFrames = clip->start;
        endFrames = double(clip->start) + clip->length;
        inFrames = clip->in;
    }

    ParsedClipMs r;
    // Rounded up so that the source is not cut short: 1 frame at 30 fps becomes 34 ms. The next
    // step raises it to at least one frame of the clip's own rate.
    r.srcDuration = truncToInt(std::ceil(srcFrames * 1000.0 / fps));
    if (clipFpsValue > 0.0 && 1000.0 / clipFpsValue > r.srcDuration)
        r.srcDuration = truncToInt(1000.0 / clipFpsValue);

    // The unclamped s is kept for the duration below. A clip from frame -25 to 50 at 25 fps has s
    // = -1000, starts at 0 and still measures 3000 ms.
    const int s = truncToInt(startFrames * 1000.0 / fps);
    r.start = s < 0 ? 0 : s;

    // Measured from the truncated start and rounded up, so the end is not lost: frames 1 to 2 at
    // 30 fps give 66.67 - 33, hence 34 ms.
    const int d = truncToInt(std::ceil(endFrames * 1000.0 / fps - s));
    if (clipFpsValue > 0.0) {
        // With a known rate a clip lasts at least one frame and at most its source length; with no
        // rate the measured value stands.
        if (d < 1000.0 / clipFpsValue)
            r.duration = truncToInt(1000.0 / clipFpsValue);
        else
            r.duration = std::min(d, r.srcDuration);
    } else {
        r.duration = d;
    }

    const int i = truncToInt(inFrames * 1000.0 / fps);
    // Caps the in point at srcDuration - duration: with a source of 5000 and a duration of 3000,
    // an in point of 2500 becomes 2000.
    r.in = i < 0 ? 0 : std::min(i, r.srcDuration - r.duration);
    return r;
}

int64_t mediaRecTimeMs(const MediaFile* file)
{
    // Zero or a negative value means no recording time is known, and the container's creation time
    // stands in.
    return file->recTimeMs > 0 ? file->recTimeMs : file->containerCreationMs;
}

int mediaDurationMs(const MediaFile* file)
{
    if (file->durationMs > 0)
        return file->durationMs;
    return truncToInt(1000.0 * file->durationSeconds);
}

int mediaTcStartMs(const MediaFile*)
{
    return 0;
}

double clipFps(const RClip* clip)
{
    // On a track the sequence rate counts, not the rate of the media. Off a track the video rate
    // is used, and 0 means no rate is known.
    if (clip->track)
        return clip->track->seq ? clip->track->seq->fps : 0.0;
    if (clip->media && clip->hasVideo)
        return std::max(0.0, clip->videoFps);
    return 0.0;
}

void seqDefaultMediaInfo(RClip* clip)
{
    // Without a media file the clip keeps the values it has, including its cache and muted spans.
    if (!clip->media || !clip->media->mediaFile)
        return;
    const MediaFile* f = clip->media->mediaFile;
    clip->hasAudio = f->hasAudio;
    clip->hasVideo = f->hasVideo;
    clip->videoFps = f->hasVideo ? f->video.fps : 0.0;
    clip->mediaDurationMs = mediaDurationMs(f);
    clip->cache = nullptr;
    clip->recTimeMs = mediaRecTimeMs(f);
    clip->mutedSpans.clear();
}

void seqClipRemoved(RSequence* seq, RTrack*, RClip* clip)
{
    // Takes the clip out of the totals set by seqResetProgress. The two clip counts stop at zero.
    seq->progressTotalMs -= clip->duration;
    if (seq->clipsRemaining > 0)
        --seq->clipsRemaining;
    if (seq->clipCount > 0)
        --seq->clipCount;
}

std::unique_ptr<RTrack> newRTrack(int typeId)
{
    auto t = std::make_unique<RTrack>();
    t->typeId = typeId;
    t->primary = true;
    return t;
}

RTrack* seqAddTrack(RSequence* seq, std::unique_ptr<RTrack> track)
{
    // Creates the family on first use. A later track takes its kind from the family's first one,
    // whatever was set on it before.
    auto& family = seq->relativeTracks[track->typeId];
    if (!family.empty())
        track->kind = family.front()->kind;
    RTrack* t = track.get();
    t->seq = seq;
    family.push_back(t);
    // Both indexes are positions at the time of adding, so they hold as long as tracks are only
    // appended.
    t->relIndex = int(family.size()) - 1;
    seq->tracks.push_back(std::move(track));
    t->index = int(seq->tracks.size()) - 1;
    return t;
}

RTrack* seqAddTrackBaseOnClip(RSequence* seq, std::unique_ptr<RTrack> track, RClip* clip)
{
    // The kind is audio only for an audio source without video. It lasts only if this track founds
    // its family, since seqAddTrack otherwise copies the family's kind.
    const bool audioSource = clip->source && dynamic_cast<const AudioClip*>(clip->source) != nullptr;
    track->kind = (audioSource && !clip->hasVideo) ? MediaTypeAudio : MediaTypeVideo;
    return seqAddTrack(seq, std::move(track));
}

const std::deque<RTrack*>* seqFamily(const RSequence* seq, int typeId)
{
    // Uses find, so asking about an unknown family does not create an empty one.
    auto it = seq->relativeTracks.find(typeId);
    return it == seq->relativeTracks.end() ? nullptr : &it->second;
}

// ---- sequence-wide operations

SpanT<int> seqCommonFreeSpan(const RSequence* seq, int from, bool nonEmpty, bool primaryOnly)
{
    if (seq->tracks.empty())
        return {0, kMaxTime};
    const auto tracks = consideredTracks(seq, primaryOnly);
    for (;;) {
        // A cursor names the free span before the clip of that index, and count() the span after
        // the last clip. If from lies inside a clip, the search starts with the span behind it.
        std::vector<int> cursor(tracks.size());
        for (size_t k = 0; k < tracks.size(); ++k) {
            const RTrack* t = tracks[k];
            const int e = trackFirstEndingAfter(t, from);
            if (e < 0)
                cursor[k] = t->count();
            else
                cursor[k] = t->clips[size_t(e)]->start >= from ? e : e + 1;
        }
        SpanT<int> cand{0, kMaxTime};
        for (size_t k = 0; k < tracks.size();) {
            const RTrack* t = tracks[k];
            while (cursor[k] < t->count() && trackFreeSpanAround(t, cursor[k]).end < cand.start)
                ++cursor[k];
            const SpanT<int> g = trackFreeSpanAround(t, cursor[k]);
            // The candidate ends before this track is free, so it is replaced and all tracks are
            // checked again. With one track free at 0-1000 and from 4000 on, and another at
            // 2000-5000, the candidate goes from 0-1000 to 2000-5000 and ends as 4000-5000.
            // Cursors only move forward, so the loop ends.
            if (g.start > cand.end) {
                cand = g;
                k = 0;
                continue;
            }
            cand = intersect(cand, g);
            ++k;
        }
        // Search again past an empty meeting point; stop when there is no later time.
        if (cand.start == cand.end && nonEmpty && cand.end < kMaxTime && cand.end + 1 > from) {
            from = cand.end + 1;
            continue;
        }
        return cand;
    }
}

SpanT<int> seqCommonFreeSpan(const RSequence* seq, int from)
{
    return seqCommonFreeSpan(seq, from, false, false);
}

SpanT<int> seqCommonFreeSpanBackward(const RSequence* seq, int before, bool nonEmpty, bool primaryOnly)
{
    if (seq->tracks.empty())
        return {0, kMaxTime};
    const auto tracks = consideredTracks(seq, primaryOnly);
    for (;;) {
        std::vector<int> cursor(tracks.size());
        for (size_t k = 0; k < tracks.size(); ++k) {
            // Starts at the span in front of the first clip that ends after the given time, or
            // behind the last clip if there is none.
            const int e = trackFirstEndingAfter(tracks[k], before);
            cursor[k] = e < 0 ? tracks[k]->count() : e;
        }
        SpanT<int> cand{0, kMaxTime};
        for (size_t k = 0; k < tracks.size();) {
            const RTrack* t = tracks[k];
            while (cursor[k] >= 0 && trackFreeSpanAround(t, cursor[k]).start > cand.end)
                --cursor[k];
            if (cursor[k] < 0) {
                ++k;
                continue;
            }
            const SpanT<int> g = trackFreeSpanAround(t, cursor[k]);
            // Mirror of the forward search: a span wholly earlier than the candidate becomes the
            // new candidate and the tracks are checked again, with the cursors moving only
            // backward.
            if (g.start < cand.start && g.end < cand.start) {
                cand = g;
                k = 0;
                continue;
            }
            cand = intersect(cand, g);
            ++k;
        }
        // Search again before an empty meeting point; stop at the timeline start.
        if (cand.start == cand.end && nonEmpty && cand.start > 0 && cand.start - 1 < before) {
            before = cand.start - 1;
            continue;
        }
        return cand;
    }
}

void seqRemoveGaps(RSequence* seq)
{
    const SpanT<int> g = seqCommonFreeSpan(seq, 0);
    // A first gap that is open to the end has no clips behind it to pull forward.
    if (g.end == kMaxTime)
        return;
    // write is where the next block should begin, cur where it begins now. With gaps at 0-1000 and
    // 3000-5000, the block at 1000 moves by -1000 to 0-2000, write becomes 2000, and the block at
    // 5000 moves by -3000.
    int write = g.start;
    int cur = g.end;
    while (cur != kMaxTime) {
        const SpanT<int> n = seqCommonFreeSpan(seq, cur + 1);
        // The block is collected from all tracks before any clip moves, because moving changes the
        // lists being read. One delta for the whole block keeps its clips aligned.
        std::vector<RClip*> block;
        for (const auto& t : seq->tracks)
            trackClipsIntersecting(t.get(), cur, n.start, block);
        const int delta = write - cur;
        for (RClip* c : block)
            clipMove(c, delta, OverlapIgnore);
        write = n.start + delta;
        // Without a later gap end cur would not advance and the loop would not finish.
        if (n.end <= cur)
            break;
        cur = n.end;
    }
}

void seqSmartPlaceUnsynchronizedClip(RSequence* seq, RClip* clip, bool after)
{
    RClip* ref = after ? clip->clipBefore : clip->clipAfter;
    if (!ref)
        return;
    // A clip in a placed group keeps its original offset even if it overlaps the neighbour, unless
    // both have valid audio.
    const bool keepTarget = clip->inPlacedGroup && !(clipHasValidAudio(clip) && clipHasValidAudio(ref));
    // Keeps the original distance to the neighbour: if that went from 1000 to 6000, a clip first
    // at 3000 is aimed at 8000.
    int target = ref->start + (clip->initialStart - ref->initialStart);
    if (after) {
        // Clips that overlapped in the original layout are set end to end instead.
        if (clip->initialStart - ref->initialStart < ref->duration && !keepTarget)
            target = ref->start + ref->duration;
    } else {
        if (int64_t(target) + clip->duration > ref->start && !keepTarget)
            target = ref->start - clip->duration;
        // There is no time before zero, so everything else moves right by the missing amount and
        // the clip takes the start.
        if (target < 0) {
            seqShiftFrom(seq, 0, -target, true, OverlapIgnore);
            target = 0;
        }
    }
    clip->flags |= (ref->flags & kClipSyncedOrBySynced) ? kClipSmartPlacedBySynced : kClipSmartPlaced;
    if (!clip->track) {
        clip->start = std::max(0, target);
        return;
    }
    // A refused move means the place is taken, so the clip goes to another track of its family.
    if (trackMoveClip(clip->track, clip, target - clip->start, OverlapRefuse) == -1)
        clipMoveToFreeRelativeTrack(clip, target, false, false);
}

int seqEndMs(const RSequence* seq)
{
    // durationMs is a lower bound, so a sequence with no clips still reports its set length.
    int64_t e = std::max(0, seq->durationMs);
    for (const auto& t : seq->tracks)
        if (!t->clips.empty())
            e = std::max(e, endOf(t->clips.back()));
    return int(std::min<int64_t>(e, kMaxTime));
}

void seqMemorizePlaces(RSequence* seq)
{
    for (const auto& t : seq->tracks) {
        const auto& phys = t->physical;
        // Neighbours follow the physical list, not the sorted one. The first and last clip have a
        // null neighbour on their open side.
        for (size_t i = 0; i < phys.size(); ++i) {
            RClip* c = phys[i];
            c->initialOrder = int(i);
            c->pInitialTrack = t.get();
            c->initialStart = c->start;
            c->placedGroup = c->groupOfType(GroupTypePlaced);
            c->clipBefore = i > 0 ? phys[i - 1] : nullptr;
            c->clipAfter = i + 1 < phys.size() ? phys[i + 1] : nullptr;
        }
    }
}

void seqRoundToFrames(RSequence* seq)
{
    for (int gi = 0; gi < seq->synchroGroups.size(); ++gi) {
        RGroup* g = seq->synchroGroups.at(gi);
        for (RClip* c : g->clips)
            c->mark = false;
        for (size_t k = 0; k < g->clips.size(); ++k) {
            RClip* c = g->clips[k];
            // Snaps to the nearest frame: 1010 ms at 25 fps is 25.25 frames, so the clip moves
            // back to 1000.
            const double frames = std::round(double(c->start) * clipFps(c) / 1000.0);
            const int snapped = truncToInt(frames * 1000.0 / seq->fps);
            clipMoveWithSynced(c, snapped - c->start, OverlapTrim);
        }
    }
}

int64_t seqAllReadInFinishedTime(const RSequence* seq)
{
    int64_t sum = 0;
    for (const auto& t : seq->tracks)
        for (const RClip* c : t->physical)
            if (c->cache)
                sum += c->cache->getFinishedTime();
    return sum;
}

void seqResetProgress(RSequence* seq)
{
    int count = 0;
    int64_t total = 0;
    for (const auto& t : seq->tracks) {
        for (const RClip* c : t->physical) {
            ++count;
            total += c->duration;
        }
    }
    seq->clipCount = count;
    seq->clipsRemaining = count;
    seq->clipsSynced = 0;
    // The total is capped to fit an int, and the time read is capped by the total so progress
    // cannot pass the end.
    seq->progressTotalMs = int(std::min<int64_t>(total, kMaxTime));
    seq->progressReadMs = int(std::min<int64_t>(seqAllReadInFinishedTime(seq), seq->progressTotalMs));
}

void seqAddDelayedShift(RSequence* seq, int from, int shift)
{
    for (const auto& t : seq->tracks)
        for (RClip* c : t->physical)
            if (c->start - c->in >= from)
                c->delayedShift += shift;
}

void seqApplyShift(RSequence* seq)
{
    // Collected first because a move can take a clip to another track while the lists are being
    // walked.
    std::vector<RClip*> pending;
    for (const auto& t : seq->tracks)
        for (RClip* c : t->physical)
            if (c->delayedShift != 0)
                pending.push_back(c);
    for (RClip* c : pending) {
        if (!c->track)
            continue;
        const int shift = c->delayedShift;
        // Cleared before the move so that the shift is applied just once, even when the clip has
        // to change track.
        c->delayedShift = 0;
        if (trackMoveClip(c->track, c, shift, OverlapRefuse) == -1)
            clipMoveToFreeRelativeTrack(c, c->start + shift, false, true);
    }
}

void seqTrimOutForSync(RSequence* seq, int ms)
{
    for (const auto& t : seq->tracks)
        for (RClip* c : t->physical)
            if (c->duration > ms)
                c->duration -= std::max(ms, 0);
}

void seqRestoreFullDuration(RSequence* seq)
{
    // Works on a copy of the lists, so changes to a track while clips grow do not disturb the
    // loop.
    std::vector<RClip*> all;
    for (const auto& t : seq->tracks)
        all.insert(all.end(), t->physical.begin(), t->physical.end());
    for (RClip* c : all)
        clipSetDuration(c, c->srcDuration, OverlapTrim);
}

int64_t seqAllClipsDuration(const RSequence* seq)
{
    int64_t sum = 0;
    for (const auto& t : seq->tracks)
        for (const RClip* c : t->physical)
            sum += c->duration;
    return sum;
}

int seqTracksCountBy(const RSequence* seq, int kind)
{
    int n = 0;
    for (const auto& t : seq->tracks)
        if (t->kind == kind)
            ++n;
    return n;
}

bool seqIsGroupPlacedRelativeToTrack(const RSequence* seq, const RGroup* group, int trackIndex)
{
    const RGroupSet* u = seq->unions.findUnionOf(group);
    if (!u)
        return false;
    for (const auto& g : u->groups) {
        if (g->clips.empty())
            continue;
        // A group's first clip stands for its track. The group asked about is itself in the union
        // and counts too.
        const RClip* first = g->clips.front();
        if (first->track && first->track->index == trackIndex)
            return true;
    }
    return false;
}

bool seqIsGroupPlacedRelativeToTrackTypeId(const RSequence* seq, const RGroup* group, int typeId)
{
    const RGroupSet* u = seq->unions.findUnionOf(group);
    return u && unionHadPlacingRelativeToTrackTypeId(u, typeId);
}

} // namespace rules
