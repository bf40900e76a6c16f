/*
 * Turns an editing sequence into the rules model and writes the finished model back into its
 * target sequence. On import, seqFromSequence makes one rules clip per accepted media link and
 * places it on rules tracks in milliseconds; on export, seqSaveToSequence rebuilds the target's
 * tracks from those and converts times back to frames. The RSequence owns clips and tracks
 * separately, so clips can outlive their tracks, while families, physical lists and clip->track
 * are plain pointers that must be kept in step. Export reaches the source clips through the rules
 * clips and their links.
 */
#include "rules/RulesSequenceIo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesClip.h"
#include "rules/RulesLog.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

// NaN gives 0 and values outside the int range are held at its ends, because casting such a double
// straight to int is undefined.
int toInt32(double v)
{
    if (!(v == v))
        return 0;
    return int(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The new clip is owned by seq->clips; the returned pointer stays valid because moving a
// unique_ptr does not move the clip. It stands on no track yet, so the caller has to place it.
RClip* seqNewClip(RSequence* seq, Clip* source, const ParsedClipMs& parsed, double fps,
                  const std::function<void(RClip*)>& onNewClip)
{
    auto owned = std::make_unique<RClip>();
    RClip* clip = owned.get();
    clip->id = seq->nextClipId++;
    clip->media = source->mediaLink;
    clip->source = source;
    // Has to run before the fallback below, which reads the hasVideo and videoFps that the
    // callback may fill in.
    if (onNewClip)
        onNewClip(clip);
    if (clip->hasVideo && clip->videoFps <= 0.0)
        clip->videoFps = fps;
    clip->start = std::max(0, parsed.start);
    clipSetSourceDuration(clip, parsed.srcDuration);
    clipSetDuration(clip, parsed.duration, OverlapTrim);
    if (clip->media && clip->media->mediaFile) {
        const MediaFile* file = clip->media->mediaFile;
        const size_t slash = file->path.find_last_of("/\\");
        clip->fileName = slash == std::string::npos ? file->path : file->path.substr(slash + 1);
        // A dot in first place does not start an extension: ".wav" stays whole, while "cam.01.mov"
        // becomes "cam.01".
        const size_t dot = clip->fileName.find_last_of('.');
        clip->baseName = (dot == std::string::npos || dot == 0) ? clip->fileName : clip->fileName.substr(0, dot);
        // Files are numbered from 0 in the order they are first met, and clips of one file share
        // its number. The size is taken before the insertion, so the third new file gets 2.
        auto it = seq->mediaNumbers.find(file);
        if (it == seq->mediaNumbers.end())
            it = seq->mediaNumbers.emplace(file, int(seq->mediaNumbers.size())).first;
        clip->mediaNo = it->second;
    }
    clip->delayedShift = 0;
    clip->flags = 0;
    seq->clips.push_back(std::move(owned));
    return clip;
}

// Takes the track out of its family before destroying it, since the family holds a plain pointer,
// and closes the gap in both numberings. Clips are not detached here, so callers empty the track
// first. The family entry stays even when its list becomes empty; separateFamilies, which looks
// families up by consecutive numbers, depends on that.
void seqEraseTrack(RSequence* seq, int index)
{
    if (index < 0 || index >= seq->trackCount())
        return;
    RTrack* t = seq->tracks[size_t(index)].get();
    auto fam = seq->relativeTracks.find(t->typeId);
    if (fam != seq->relativeTracks.end()) {
        auto& list = fam->second;
        auto it = std::find(list.begin(), list.end(), t);
        if (it != list.end()) {
            it = list.erase(it);
            for (; it != list.end(); ++it)
                --(*it)->relIndex;
        }
    }
    seq->tracks.erase(seq->tracks.begin() + index);
    for (size_t i = size_t(index); i < seq->tracks.size(); ++i)
        seq->tracks[i]->index = int(i);
}

// Positions are rounded to the nearest frame and lengths are cut to whole frames: at 25 fps a
// start of 1030 ms is 25.75 frames and becomes 26, while a duration of 1030 ms becomes 25. The out
// point is derived from in and length, so the three agree.
void writeClipFromRClip(const RClip* clip, Clip* target, double fps)
{
    int src = clip->srcDuration;
    int dur = clip->duration;
    // A video clip keeps at least one frame of its own rate, and its duration cannot exceed its
    // source: at 25 fps a duration of 30 ms is raised to 40. The source is raised first because
    // the duration is then limited by it.
    if (clip->hasVideo && clip->videoFps > 0.0) {
        const double f = 1000.0 / clip->videoFps;
        if (src < f)
            src = int(f);
        if (dur < f)
            dur = int(f);
        else
            dur = std::min(dur, src);
    }
    const int start = std::max(0, clip->start);
    // The in point is moved back where needed so that in plus duration stays inside the source.
    const int in = clip->in < 0 ? 0 : std::min(clip->in, src - dur);
    target->sourceDuration = toInt32(std::floor(double(src) * fps / 1000.0));
    target->start = toInt32(std::round(double(start) * fps / 1000.0));
    target->length = toInt32(std::floor(double(dur) * fps / 1000.0));
    target->in = toInt32(std::round(double(in) * fps / 1000.0));
    target->out = target->in + target->length;
}

void markClip(Clip* c, bool synced, const RExportSettings& settings)
{
    c->synced = synced;
    c->analysedNotSynced = !synced;
    if (synced) {
        c->placeFlags |= Clip::kSyncedBySound;
        if (settings.markSynced)
            c->label2 = settings.syncedLabel;
    } else if (settings.markUnsynced) {
        c->label2 = settings.unsyncedLabel;
    }
}

Track* addTrackOfKind(Sequence* s, bool audio)
{
    return audio ? static_cast<Track*>(s->addAudioTrack()) : static_cast<Track*>(s->addVideoTrack());
}

bool isAudio(const Clip* c)
{
    return dynamic_cast<const AudioClip*>(c) != nullptr;
}

// Puts a clip that no rules clip reached back at its input place, on the
// first track of its kind where it overlaps nothing (a new track otherwise).
void restoreUnreached(Sequence* s, Clip* c, const RExportSettings& settings)
{
    const bool audio = isAudio(c);
    // A clip of length 0 is tested as one frame long, so the free-space test does not get an empty
    // span.
    const SpanT<int> span{c->start, c->start + std::max(1, c->length)};
    Track* dest = nullptr;
    if (audio) {
        for (auto& t : s->audioTracks)
            if (t->hasFreeSpace(span)) {
                dest = t.get();
                break;
            }
    } else {
        for (auto& t : s->videoTracks)
            if (t->hasFreeSpace(span)) {
                dest = t.get();
                break;
            }
    }
    if (!dest)
        dest = addTrackOfKind(s, audio);
    dest->addClip(c, -1);
    c->placeFlags &= uint16_t(~Clip::kSyncedBySound);
    markClip(c, false, settings);
    Log::warn("Rules export: clip \"%s\" (%s) was not part of the sync and keeps its input place",
              c->name.c_str(),
              c->mediaLink && c->mediaLink->mediaFile ? c->mediaLink->mediaFile->fileName.c_str() : "no media");
}

// Puts a new clip at its own start. An overlap shorter than one frame (the
// millisecond rounding of adjacent clips) is settled by appending after the
// last clip; a clip that overlaps more (a transition) keeps its start on a
// free track of the same family instead of being moved away from its place.
void placeImported(RTrack* rt, RClip* rc, double fps)
{
    if (trackAddClip(rt, rc, 0, OverlapRefuse) != -1)
        return;
    const int64_t end = int64_t(rc->start) + rc->duration;
    // Largest overlap with any single clip, not the sum. Clips that lie apart give a negative hi -
    // lo, which the starting 0 outweighs.
    int64_t overlap = 0;
    for (const RClip* c : rt->clips) {
        const int64_t lo = std::max<int64_t>(c->start, rc->start);
        const int64_t hi = std::min<int64_t>(int64_t(c->start) + c->duration, end);
        overlap = std::max(overlap, hi - lo);
    }
    // At 25 fps a frame is 40 ms: an overlap of 1 ms appends, one of 500 ms looks for another
    // track. Without a usable rate the frame is 0 and the append branch is not taken.
    const double frame = fps > 0.0 ? 1000.0 / fps : 0.0;
    if (double(overlap) < frame) {
        trackAddClip(rt, rc, 0, OverlapAppend);
        return;
    }
    RTrack* free = trackGetRelativeTrackWithFreeSpace(rt, {rc->start, int(std::min<int64_t>(end, kMaxTime))}, false);
    // Overlaps can be ignored on the track found, because it was chosen for having this span free.
    trackAddClip(free ? free : rt, rc, 0, free ? OverlapIgnore : OverlapAppend);
}

std::string shortName(const std::string& baseName)
{
    return baseName.size() < 3 ? std::string() : baseName.substr(3);
}

} // namespace

// Video tracks are read first, and a video clip with linked audio enters the model through that
// audio clip, which is why audio clips with a video link are skipped later. Each clip is placed
// before the next is examined, because the duplicate check searches the tracks filled so far.
std::unique_ptr<RSequence> seqFromSequence(Sequence* sequence, Sequence* target,
                                           const std::function<void(RClip*)>& onNewClip)
{
    auto model = std::make_unique<RSequence>();
    model->sequence = sequence;
    model->target = target;
    model->fps = sequence->fps;
    model->durationMs = msFromFrames(sequence->duration, model->fps);
    model->saved = false;
    model->nextClipId = 0;

    int trackCounter = 0;
    auto importTrack = [&](Track* track, bool audioTrack) {
        RTrack* rt = nullptr;
        for (Clip* clip : track->clips) {
            if (audioTrack && clip->getClipLink(MediaTypeVideo))
                continue;
            if (!clip->mediaLink || seqIsHereSourceClipWithSameMediaLink(model.get(), clip) != 0)
                continue;
            Clip* src = clip;
            if (!audioTrack)
                if (Clip* audio = clip->getClipLink(MediaTypeAudio))
                    src = audio;
            const double rate = clipParseRate(src, model->fps);
            const ParsedClipMs parsed = parseClipMs(src, rate, rate);
            RClip* rc = seqNewClip(model.get(), src, parsed, rate, onNewClip);
            // The rules track is made at the first accepted clip, so an input track that
            // contributes nothing creates none and uses up no number.
            if (!rt) {
                rt = seqAddTrackBaseOnClip(model.get(), newRTrack(trackCounter), rc);
                ++trackCounter;
            }
            placeImported(rt, rc, model->fps);
        }
    };
    for (auto& t : sequence->videoTracks)
        importTrack(t.get(), false);
    for (auto& t : sequence->audioTracks)
        importTrack(t.get(), true);

    seqResetProgress(model.get());
    seqPutSynchroFunctionalToFiles(model.get());
    model->saved = false;
    model->synchroGroups.clearAll();
    model->unions.clearAll();
    return model;
}

// Returns 0 when no other source on the tracks uses this clip's media link, 1 when the first one
// found is linked with the clip, 2 when it is not. Two null links would compare equal, so
// seqFromSequence tests mediaLink before calling.
int seqIsHereSourceClipWithSameMediaLink(const RSequence* seq, const Clip* clip)
{
    for (const auto& t : seq->tracks) {
        for (const RClip* c : t->physical) {
            const Clip* s = c->source;
            if (!s || s == clip || s->mediaLink != clip->mediaLink)
                continue;
            return s->isLinkedWith(clip) ? 1 : 2;
        }
    }
    return 0;
}

// Rebuilt from nothing, so entries of clips no longer on a track disappear. When two clips share a
// cache, the one met last wins.
void seqPutSynchroFunctionalToFiles(RSequence* seq)
{
    seq->clipByCache.clear();
    for (const auto& t : seq->tracks)
        for (RClip* c : t->physical)
            if (c->cache)
                seq->clipByCache[c->cache] = c;
}

// Empties the track before erasing it, as seqEraseTrack does not detach clips. The loop relies on
// trackRemoveClip shortening t->clips each time.
void seqRemoveTrack(RSequence* seq, int index)
{
    if (index < 0 || index >= seq->trackCount())
        return;
    RTrack* t = seq->tracks[size_t(index)].get();
    while (!t->clips.empty())
        trackRemoveClip(t, t->clips.back());
    seqEraseTrack(seq, index);
}

void seqRemoveEmptyTracks(RSequence* seq)
{
    // Backwards, because erasing a track renumbers the ones after it.
    for (int i = seq->trackCount() - 1; i >= 0; --i)
        if (seq->tracks[size_t(i)]->physical.empty())
            seqEraseTrack(seq, i);
}

void seqRemoveAllTracks(RSequence* seq)
{
    // The clips survive in seq->clips, so their track pointers are cleared before the tracks are
    // destroyed; relativeTracks points to the same tracks and has to be cleared with them.
    for (const auto& t : seq->tracks) {
        t->placedGroups.clearAll();
        for (RClip* c : t->physical) {
            c->track = nullptr;
            c->physicalIndex = -1;
        }
    }
    seq->tracks.clear();
    seq->relativeTracks.clear();
}

std::deque<RClip*> seqAllClipsPhysical(const RSequence* seq)
{
    std::deque<RClip*> out;
    for (const auto& t : seq->tracks)
        out.insert(out.end(), t->physical.begin(), t->physical.end());
    return out;
}

// Collects the clips on the target and removes its tracks, places what the rules clips reach,
// restores the rest, then links merged channels. A missing target also returns 0 and leaves saved
// false. One rules track can spread over several target tracks: main video, main audio, linked
// clips and channels.
int seqSaveToSequence(RSequence* seq, const RExportSettings& settings)
{
    if (seq->saved)
        return 0;
    Sequence* T = seq->target;
    if (!T)
        return 0;
    const double fps = seq->fps;

    // The clips standing on the target now, to find those no rules clip reaches.
    std::vector<Clip*> input;
    for (auto& t : T->videoTracks)
        input.insert(input.end(), t->clips.begin(), t->clips.end());
    for (auto& t : T->audioTracks)
        input.insert(input.end(), t->clips.begin(), t->clips.end());

    for (int i = int(T->videoTracks.size()) - 1; i >= 0; --i)
        T->removeVideoTrack(i);
    for (int i = int(T->audioTracks.size()) - 1; i >= 0; --i)
        T->removeAudioTrack(i);

    std::set<const Clip*> placed;
    auto place = [&](Track* track, Clip* c) {
        // A clip reached twice stays where it went first.
        if (!placed.insert(c).second)
            return false;
        track->addClip(c, -1);
        return true;
    };

    // Clips whose merged channels went back on tracks, to link them again at the end.
    std::vector<AudioClip*> channelOwners;

    for (const auto& rt : seq->tracks) {
        Track* mainVideo = nullptr;
        Track* mainAudio = nullptr;
        // Keyed by a linked clip's place among its source's links: the nth video link gets n, the
        // nth audio link -n. Links audio, video, audio use -1, 1 and -2, so links in the same
        // place share a track across clips.
        std::map<int, Track*> extra;
        // Channel k of every merged clip of this rules track shares one track, next to the
        // track of the clips themselves as the input had them.
        std::map<size_t, Track*> channelTracks;
        auto placeChannels = [&](const RClip* clip, Clip* owner, bool synced) {
            auto* merged = dynamic_cast<AudioClip*>(owner);
            if (!merged || merged->channelClips.empty())
                return;
            bool any = false;
            for (size_t k = 0; k < merged->channelClips.size(); ++k) {
                AudioClip* channel = merged->channelClips[k];
                if (!channel)
                    continue;
                Track*& ct = channelTracks[k];
                if (!ct)
                    ct = addTrackOfKind(T, true);
                if (place(ct, channel)) {
                    channel->mediaLink = merged->mediaLink;
                    writeClipFromRClip(clip, channel, fps);
                    markClip(channel, synced, settings);
                    any = true;
                }
            }
            if (any)
                channelOwners.push_back(merged);
        };
        for (const RClip* clip : rt->physical) {
            Clip* src = clip->source;
            if (!src)
                continue;
            const bool synced = (clip->flags & kClipSyncedAny) != 0;
            Track*& main = isAudio(src) ? mainAudio : mainVideo;
            if (!main)
                main = addTrackOfKind(T, isAudio(src));
            if (place(main, src)) {
                writeClipFromRClip(clip, src, fps);
                markClip(src, synced, settings);
                placeChannels(clip, src, synced);
            }
            int videoNo = 0;
            int audioNo = 0;
            // Linked clips get the times of the same rules clip, which keeps a camera's picture
            // and sound together. The counters advance even for a link already placed, so the keys
            // of later links do not depend on it.
            for (Clip* linked : src->links) {
                const bool audio = linked->mediaType == MediaTypeAudio;
                const int key = audio ? -(++audioNo) : ++videoNo;
                Track*& et = extra[key];
                if (!et)
                    et = addTrackOfKind(T, audio);
                if (place(et, linked)) {
                    writeClipFromRClip(clip, linked, fps);
                    markClip(linked, synced, settings);
                    placeChannels(clip, linked, synced);
                }
            }
        }
    }

    // Runs after the rules clips are placed, so the free-space test sees their written positions.
    for (Clip* c : input) {
        if (placed.count(c))
            continue;
        restoreUnreached(T, c, settings);
        placed.insert(c);
        if (auto* merged = dynamic_cast<AudioClip*>(c); merged && !merged->channelClips.empty()) {
            for (AudioClip* channel : merged->channelClips) {
                if (!channel || !placed.insert(channel).second)
                    continue;
                // The channel takes over its owner's times before restoreUnreached, which reads
                // start and length to find a track.
                channel->mediaLink = merged->mediaLink;
                channel->start = merged->start;
                channel->length = merged->length;
                channel->in = merged->in;
                channel->out = merged->out;
                channel->sourceDuration = merged->sourceDuration;
                restoreUnreached(T, channel, settings);
            }
            channelOwners.push_back(merged);
        }
    }

    // A merged clip and its channels are one source again: linked with each other and with
    // whatever the clip is linked with (a camera's video).
    for (AudioClip* merged : channelOwners) {
        // A copy, because linkWith may change merged->links while the partners are walked.
        const std::vector<Clip*> partners = merged->links;
        for (size_t k = 0; k < merged->channelClips.size(); ++k) {
            AudioClip* channel = merged->channelClips[k];
            if (!channel || !placed.count(channel))
                continue;
            channel->linkWith(merged);
            for (Clip* partner : partners)
                channel->linkWith(partner);
            // Looks back only, so each pair of channels is visited once: 1 with 0, then 2 with 0
            // and 1.
            for (size_t j = 0; j < k; ++j)
                if (merged->channelClips[j] && placed.count(merged->channelClips[j]))
                    channel->linkWith(merged->channelClips[j]);
        }
    }

    seq->saved = true;
    return 1;
}

void seqVerifyCorrectness(RSequence* seq)
{
    if (seq->tracks.empty()) {
        seq->progressTotalMs = 0;
        return;
    }
    const bool debug = std::getenv("VCDBG") != nullptr;
    for (size_t ti = 0; ti < seq->tracks.size(); ++ti) {
        RTrack* t = seq->tracks[ti].get();
        // A pushed clip re-enters the physical list at its end, so walk a copy:
        // every clip is checked once.
        const std::vector<RClip*> clips = t->physical;
        for (size_t pos = 0; pos < clips.size(); ++pos) {
            RClip* clip = clips[pos];
            // An earlier change may have moved the clip to another track, which makes its entry in
            // this copy out of date.
            if (clip->track != t)
                continue;
            if (clip->srcDuration != clip->mediaDurationMs) {
                const int old = clip->srcDuration;
                clipSetSourceDuration(clip, clip->mediaDurationMs);
                if (clip->srcDuration != old)
                    synchLog("Corrected full duration of \"" + clip->nameWithNo() + "\" from " + std::to_string(old)
                             + " to " + std::to_string(clip->srcDuration));
            }
            // With both rates at 25 fps, a source of 10010 ms holds 250.25 frames, so the duration
            // becomes 250 frames or 10000 ms. A clip without a rate takes its whole source
            // duration instead.
            const double frames = std::floor(double(clip->srcDuration) * seq->fps / 1000.0);
            const double rate = clipFps(clip);
            const int r = rate > 0.0 ? clipSetDuration(clip, frames * 1000.0 / rate, OverlapPush)
                                     : clipSetDuration(clip, clip->srcDuration, OverlapPush);
            if (debug) {
                std::string phys;
                for (const RClip* c : t->physical)
                    phys += shortName(c->baseName) + "[" + std::to_string(c->start) + "+" + std::to_string(c->duration)
                            + "] ";
                std::string sorted;
                for (const RClip* c : t->clips)
                    sorted += shortName(c->baseName) + " ";
                // The walk position: a grown clip that pushed re-entered at the end of the list.
                std::fprintf(stderr, "VC i=%u %s r=%d -> phys %s | sorted %s\n", unsigned(pos),
                             clip->baseName.c_str(), r,
                             phys.c_str(), sorted.c_str());
            }
        }
    }
    // Summed in 64 bits and capped at kMaxTime, so many long clips cannot overflow the int.
    int64_t total = 0;
    for (const auto& t : seq->tracks)
        for (const RClip* c : t->physical)
            total += c->duration;
    seq->progressTotalMs = int(std::min<int64_t>(total, kMaxTime));
}

} // namespace rules
