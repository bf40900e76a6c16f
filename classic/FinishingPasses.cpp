// The per-track tidying that closes a classic run: trims and clip order, overlaps left on the
// tracks, and the conservative content compression.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <vector>

#include "classic/ClassicAudioSyncState.h"
#include "classic/ClassicFinishing.h"
#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/LinkClipMaps.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"

namespace classic {

namespace {

// The order and overlap passes work on the first sequence alone; null tells them there is nothing
// to do.
Sequence* firstSequence(Project* project)
{
    return project && !project->sequences.empty() ? project->sequences.front().get() : nullptr;
}

const MediaFile* fileOf(const Clip* clip)
{
    return clip && clip->mediaLink ? clip->mediaLink->mediaFile : nullptr;
}

// The end is exclusive, so a clip that starts here touches this one without overlapping it.
// Widening before the addition keeps the sum from overflowing 32 bits.
int64_t endOf(const Clip* clip)
{
    return static_cast<int64_t>(clip->start) + clip->length;
}

// Saturates instead of wrapping, so a position too far out stays at the limit and does not change
// sign.
int32_t clampFrame(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool isSolved(const Clip* clip)
{
    return clip->synced || clip->synchroCrossRatio >= 0.999f;
}

// Every track, video tracks first.
std::vector<Track*> allTracks(Sequence* sequence)
{
    std::vector<Track*> tracks;
    for (auto& track : sequence->videoTracks)
        if (track)
            tracks.push_back(track.get());
    for (auto& track : sequence->audioTracks)
        if (track)
            tracks.push_back(track.get());
    return tracks;
}

// The link's clips share one in and one out and hold both a video and an audio clip.
bool isLinkedAvPair(const std::vector<Clip*>& clips)
{
    if (clips.size() < 2)
        return false;
    bool video = false, audio = false;
    for (const Clip* clip : clips) {
        if (clip->in != clips.front()->in || clip->out != clips.front()->out)
            return false;
        video = video || clip->mediaType == MediaTypeVideo;
        audio = audio || clip->mediaType == MediaTypeAudio;
    }
    return video && audio;
}

// ---- clip order and trims ---------------------------------------------------------------------

// A video clip of the link is followed on its video track by another file's clip that abuts it
// now and abutted it (or is not known to have not) in the imported timeline.
bool abutsFollower(const Sequence* sequence, const std::vector<Clip*>& linkClips)
{
    for (const auto& track : sequence->videoTracks) {
        if (!track)
            continue;
        const std::deque<Clip*>& clips = track->clips;
        for (size_t i = 0; i + 1 < clips.size(); ++i) {
            const Clip* v = clips[i];
            const Clip* w = clips[i + 1];
            if (!v || !w || v->mediaType != MediaTypeVideo ||
                std::find(linkClips.begin(), linkClips.end(), v) == linkClips.end() || w->mediaLink == v->mediaLink)
                continue;
            // One frame of gap or overlap still counts as abutting: for an end at 100, a start
            // from 99 to 101 passes.
            if (std::llabs(static_cast<int64_t>(w->start) - endOf(v)) > 1)
                continue;
            // A negative imported position means it is unknown, and that is accepted as abutting.
            if (v->xmlEnd < 0 || w->xmlStart < 0 || std::llabs(static_cast<int64_t>(v->xmlEnd) - w->xmlStart) <= 1)
                return true;
        }
    }
    return false;
}

// Moves a small in point of 1 or 2 back to 0 without touching the start. With in=2 and out=102,
// "preserve" gives 0 to 100 and keeps the 100 frames, while "extend" gives 0 to 102, so the end
// moves two frames into the follower. Extended clips are collected for packTrimRuns; the returned
// count covers both modes.
int normaliseTrims(const Sequence* sequence, std::unordered_set<const Clip*>& extended)
{
    int count = 0;
    for (const auto& [link, clips] : clipsByLink(sequence)) {
        if (!isLinkedAvPair(clips))
            continue;
        // isLinkedAvPair has checked that all clips share these values, so the first clip speaks
        // for the link.
        const int32_t in = clips.front()->in, out = clips.front()->out;
        if ((in != 1 && in != 2) || out <= in)
            continue;
        // Must be asked before the lengths change below, since it measures the clips' current
        // ends.
        const bool extend = abutsFollower(sequence, clips);
        const int32_t newOut = extend ? out : out - in;
        for (Clip* clip : clips) {
            clip->in = 0;
            clip->out = newOut;
            clip->length = newOut;
            if (extend)
                extended.insert(clip);
            ++count;
        }
        Log::info("[TRIM NORMALIZE] %s in=%d out=%d duration=%d mode=%s", nameOf(link), in, newOut, newOut,
                  extend ? "extend" : "preserve");
    }
    return count;
}

// Clips that followed an extended clip within 3 frames start at its new end; a packed clip pulls
// the next one along.
void packTrimRuns(Sequence* sequence, std::unordered_set<const Clip*>& extended)
{
    for (Track* track : allTracks(sequence)) {
        std::deque<Clip*>& clips = track->clips;
        for (size_t k = 1; k < clips.size(); ++k) {
            const Clip* p = clips[k - 1];
            Clip* c = clips[k];
            if (!p || !c || !extended.count(p))
                continue;
            // When both imported positions are known they must have abutted; if either is unknown,
            // the distance test below decides alone.
            if (p->xmlEnd >= 0 && c->xmlStart >= 0 && std::llabs(static_cast<int64_t>(p->xmlEnd) - c->xmlStart) > 1)
                continue;
            const int64_t end = endOf(p);
            // The distance is taken both ways, so a clip may be moved earlier as well as later.
            if (std::llabs(static_cast<int64_t>(c->start) - end) > 3)
                continue;
            if (c->start != end) {
                c->start = clampFrame(end);
                Log::info("[TRIM RUN PACK] %s after %s start=%lld", c->name.c_str(), p->name.c_str(),
                          static_cast<long long>(end));
            }
            // Added even when it was already in place, so that the run continues. If the first
            // clip now ends at 102, the next moves from 100 to 102, its own end moves by 2, and
            // the one after it is measured against that.
            extended.insert(c);
        }
    }
}

// A recorder take that overlaps the take before it by exactly one frame gives up that frame.
void trimRecorderOverlaps(Sequence* sequence)
{
    for (auto& track : sequence->audioTracks) {
        if (!track)
            continue;
        std::deque<Clip*>& clips = track->clips;
        for (size_t k = 1; k < clips.size(); ++k) {
            const Clip* p = clips[k - 1];
            Clip* c = clips[k];
            if (!p || !c || !isRecorderLike(p->mediaLink) || !isRecorderLike(c->mediaLink))
                continue;
            // The take must start at its first frame and have a length one above its out point;
            // lengths outside 10000 to 20000 frames are left alone.
            if (c->in != 0 || c->out <= 1 || endOf(p) - 1 != c->start || c->length != int64_t(c->out) + 1 ||
                c->length < 10000 || c->length > 20000)
                continue;
            // Start and in move together, so the remaining sound keeps its place. With the
            // previous end at 50000, a take at 49999 with out=12000 and length 12001 becomes start
            // 50000, in 1, length 11999, which is again out minus in.
            c->start += 1;
            c->in = 1;
            c->length = c->out - 1;
            Log::info("[RECORDER TRIM] %s start=%d in=1 end=%d", c->name.c_str(), c->start, c->start + c->length);
        }
    }
}

// ---- overlaps on tracks -----------------------------------------------------------------------

bool isProtected(const Clip* clip)
{
    return isSolved(clip) || clip->locked;
}

// Re-examinations of one position allowed on a track: four per clip, at least four.
int overlapSweepBound(size_t clipCount)
{
    // The clip count is capped at 1 << 20 before multiplying, so the result fits an int. Ten clips
    // allow 40 re-examinations.
    return std::max(4, 4 * static_cast<int>(std::min<size_t>(clipCount, 1 << 20)));
}

// An unsynced camera clip the editor placed before a synced one of another file: everything but
// its own media moves later by the overlap, locked clips too.
void pushForEditorialPredecessor(Sequence* sequence, const Clip* a, const Clip* b, int64_t overlap)
{
    // Shifting all the other media by one amount, on every track, keeps synced clips aligned with
    // each other; moving b alone would pull it away from its partners.
    for (Clip* clip : sequence->allClips())
        if (clip && clip->mediaLink != a->mediaLink)
            clip->start = clampFrame(static_cast<int64_t>(clip->start) + overlap);
    Log::info("[finishingFixOverlaps] editorial predecessor '%s' pushed synced island by %lld (before '%s')",
              a->name.c_str(), static_cast<long long>(overlap), b->name.c_str());
}

// Tests isSolved and not isProtected, so a lock on either clip does not matter here. Both imported
// starts must be known, with a first, and both files must hold video.
bool isEditorialPredecessor(const Clip* a, const Clip* b)
{
    const MediaFile* fa = fileOf(a);
    const MediaFile* fb = fileOf(b);
    return !isSolved(a) && isSolved(b) && a->xmlStart >= 0 && b->xmlStart >= 0 && a->xmlStart < b->xmlStart && fa &&
           fb && fa->hasVideo && fb->hasVideo && a->mediaLink != b->mediaLink;
}

// The unprotected audio clip of the pair goes beside the protected one at their imported distance,
// or after the last clip of the track when that place is taken.
void seatUnsyncedAudio(const Track* track, Clip* a, Clip* b)
{
    // The caller makes sure that exactly one of the two is protected, so u is the clip that may
    // move and s stays where it is.
    Clip* u = isProtected(a) ? b : a;
    const Clip* s = u == a ? b : a;
    int64_t target = 0;
    if (u->xmlStart >= 0 && s->xmlStart >= 0) {
        // Carries the imported distance over to where s is now: imported starts of 500 and 300
        // with s now at 1000 give 1200. If s runs to 1400 that still overlaps, so u goes to 1400,
        // the side it had in the import.
        target = static_cast<int64_t>(u->xmlStart) - s->xmlStart + s->start;
        if (target < endOf(s) && target + u->length > s->start)
            target = u->xmlStart > s->xmlStart ? endOf(s) : static_cast<int64_t>(s->start) - u->length;
    } else {
        // Without imported positions the present order is kept: u starts at the end of a, or ends
        // where b starts.
        target = s == a ? endOf(a) : static_cast<int64_t>(b->start) - a->length;
    }
    // A target before the timeline's start becomes 0, which may land on another clip; the scan
    // below finds that out.
    u->start = clampFrame(std::max<int64_t>(0, target));
    bool taken = false;
    int64_t lastEnd = std::numeric_limits<int64_t>::min();
    for (const Clip* x : track->clips) {
        if (!x || x == u)
            continue;
        // Touching ends do not count as taken. A taken place means at least one other clip has
        // been seen, so lastEnd no longer holds its starting minimum when it is used.
        taken = taken || (x->start < endOf(u) && u->start < endOf(x));
        lastEnd = std::max(lastEnd, endOf(x));
    }
    if (taken) {
        u->start = clampFrame(lastEnd);
        Log::info("[finishingFixOverlaps] unsynced audio '%s' parked at %d on same track (after last clip, beside '%s')",
                  u->name.c_str(), u->start, s->name.c_str());
    } else {
        Log::info("[finishingFixOverlaps] unsynced audio '%s' seated at %d beside '%s' (original-delta)",
                  u->name.c_str(), u->start, s->name.c_str());
    }
}

// Walks neighbouring pairs and resolves each overlap by the first rule that fits: push the other
// media, reseat unsynced audio, leave a locked clip, or move the later clip to the earlier one's
// end. The first two can reorder the track, so they re-sort and look at the same index again.
// Returns the number of moves made, not of overlaps left.
int fixTrackOverlaps(Sequence* sequence, Track* track, const char* kind, int number, int reexamineBound)
{
    std::deque<Clip*>& clips = track->clips;
    if (clips.size() < 2)
        return 0;
    // Each clip is compared with its direct neighbour alone, so the walk needs the track in start
    // order.
    track->sortClipsByStartStable();
    int count = 0;
    int again = 0;
    // A negative argument selects the bound from the clip count. Zero is a real bound and ends the
    // walk after the first move that needs a second look.
    const int bound = reexamineBound >= 0 ? reexamineBound : overlapSweepBound(clips.size());
    for (size_t i = 0; i + 1 < clips.size();) {
        Clip* a = clips[i];
        Clip* b = clips[i + 1];
        // Clips that just touch give 0, and a null clip is passed over as if nothing overlapped.
        const int64_t overlap = a && b ? endOf(a) - b->start : 0;
        if (overlap <= 0) {
            ++i;
            continue;
        }
        bool reexamine = false;
        if (isEditorialPredecessor(a, b)) {
            pushForEditorialPredecessor(sequence, a, b, overlap);
            track->sortClipsByStartStable();
            ++count;
            reexamine = true;
        } else if (a->mediaType == MediaTypeAudio && b->mediaType == MediaTypeAudio &&
                   isProtected(a) != isProtected(b)) {
            seatUnsyncedAudio(track, a, b);
            track->sortClipsByStartStable();
            ++count;
            // The index stays put because the sort may have brought a different pair to this
            // position.
            reexamine = true;
        } else if (b->locked) {
            Log::info("[finishingFixOverlaps] skipping locked clip '%s' (overlap=%lld)", b->name.c_str(),
                      static_cast<long long>(overlap));
        } else {
            // Not re-sorted here: the next pair compares B's new end, so overlaps cascade.
            b->start = clampFrame(endOf(a));
            ++count;
        }
        if (!reexamine) {
            ++i;
            continue;
        }
        // Each reseating can create a new overlap, so the loop needs a limit to be sure to end.
        // The counter is not reset when the index advances, so it covers the whole walk; moves
        // already made are kept.
        if (++again > bound) {
            Log::info("[finishingFixOverlaps] %s track %d: sweep bound of %d re-examinations reached, rest of the "
                      "track not walked",
                      kind, number, bound);
            break;
        }
    }
    if (count > 0) {
        // The plain move above does not sort, and a clip it pushed may now start after a locked
        // one that follows it in the list.
        track->sortClipsByStartStable();
        Log::info("[finishingFixOverlaps] %s track %d: fixed %d overlaps", kind, number, count);
    }
    return count;
}

// ---- content compression ----------------------------------------------------------------------

bool floorDurations(Sequence* sequence, std::unordered_set<const Clip*>& adjusted)
{
    const double fps = sequence->fps;
    bool changed = false;
    for (Clip* clip : sequence->allClips()) {
        const MediaFile* file = fileOf(clip);
        if (!file || !file->hasVideo)
            continue;
        const double mediaFps = file->video.fps;
        // Just clips that start at media frame 0, with out and length at most one frame apart,
        // qualify. Frame rates within 0.01 of each other need no conversion.
        if (mediaFps <= 0.0 || std::fabs(mediaFps - fps) < 0.01 || file->durationFrames <= 0 || clip->in != 0 ||
            std::abs(clip->out - clip->length) > 1)
            continue;
        // 1001 frames at 25 fps in a 24 fps sequence make 960.96, so 960. The small addition keeps
        // a product that falls just below a whole number from losing a frame.
        const int64_t d = static_cast<int64_t>(std::floor(file->durationFrames * fps / mediaFps + 0.000001));
        // Corrections above 10 frames are not made: for 960, a clip of 965 is changed and one of
        // 975 is left.
        if (d <= 0 || d == clip->length || std::llabs(d - clip->length) > 10)
            continue;
        clip->length = clip->out = static_cast<int32_t>(d);
        adjusted.insert(clip);
        changed = true;
        Log::info("[DURATION FLOOR] %s source=%d@%.3f seq=%.3f duration=%d", clip->name.c_str(), file->durationFrames,
                  mediaFps, fps, clip->length);
    }
    for (Clip* clip : sequence->allClips()) {
        const MediaFile* file = fileOf(clip);
        if (!file || file->hasVideo || file->durationSeconds <= 0.0 || clip->in != 0 ||
            std::abs(clip->out - clip->length) > 1)
            continue;
        const int64_t d = static_cast<int64_t>(std::floor(file->durationSeconds * fps + 0.000001));
        const int64_t shorter = clip->length - d;
        // Sound clips are shortened by 1 or 2 frames and never lengthened. At 25 fps, 10.03
        // seconds give 250, so lengths 251 and 252 are cut to 250 while 253 stays.
        if (d <= 0 || shorter < 1 || shorter > 2)
            continue;
        clip->length = clip->out = static_cast<int32_t>(d);
        adjusted.insert(clip);
        changed = true;
        Log::info("[AUDIO DURATION FLOOR] %s secs=%.6f seq=%.3f duration=%d", clip->name.c_str(),
                  file->durationSeconds, fps, clip->length);
    }
    return changed;
}

// Clips that abutted a floored clip in the imported timeline and now overlap it by up to 10
// frames start at its end; a packed clip pulls the next one along.
void packDurationRuns(Sequence* sequence, std::unordered_set<const Clip*>& adjusted)
{
    for (Track* track : allTracks(sequence)) {
        std::deque<Clip*>& clips = track->clips;
        for (size_t k = 1; k < clips.size(); ++k) {
            const Clip* p = clips[k - 1];
            Clip* c = clips[k];
            // Unlike in packTrimRuns, unknown imported positions rule the pair out.
            if (!p || !c || !adjusted.count(p) || p->xmlStart < 0 || p->xmlEnd < 0 || c->xmlStart < 0 ||
                std::abs(c->xmlStart - p->xmlEnd) > 1)
                continue;
            const int64_t end = endOf(p);
            // Acts on overlaps alone, so the gap left behind a shortened clip stays open. A clip
            // that grew from 100 to 104 frames moves its follower by 4.
            if (end <= c->start || end - c->start > 10)
                continue;
            c->start = clampFrame(end);
            adjusted.insert(c);
            Log::info("[DURATION RUN PACK] %s after %s start=%d (overlap)", c->name.c_str(), p->name.c_str(), c->start);
        }
    }
}

// The video and audio clips of one file that drifted up to 24 frames apart share their mean origin.
bool coalesceLinkedAv(Sequence* sequence)
{
    bool changed = false;
    for (const auto& [link, clips] : clipsByLink(sequence)) {
        if (!isLinkedAvPair(clips))
            continue;
        int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
        double sum = 0.0;
        for (const Clip* clip : clips) {
            // The origin is where the media's frame 0 would lie on the timeline, which makes clips
            // comparable whatever their in point.
            const int64_t origin = static_cast<int64_t>(clip->start) - clip->in;
            lo = std::min(lo, origin);
            hi = std::max(hi, origin);
            sum += static_cast<double>(origin);
        }
        const int64_t spread = hi - lo;
        // A spread of 0 is already aligned, and one above 24 is left as it is.
        if (spread < 1 || spread > 24)
            continue;
        // Each clip weighs the same in the mean: origins 100, 100 and 103 give 101. Halves round
        // away from zero, so 100 and 103 give 102.
        const int64_t target = std::llround(sum / static_cast<double>(clips.size()));
        // The clips share one in point, so they all end up with the same start.
        for (Clip* clip : clips)
            clip->start = clampFrame(static_cast<int64_t>(clip->in) + target);
        changed = true;
        Log::info("[LINKED AV COALESCE] %s target=%lld spread=%lld", nameOf(link), static_cast<long long>(target),
                  static_cast<long long>(spread));
    }
    return changed;
}

}  // namespace

void fixClipsOrder(Project* project)
{
    Log::info("Fixing clips order...");
    Sequence* sequence = firstSequence(project);
    if (!sequence)
        return;
    std::unordered_set<const Clip*> extended;
    // The count is also nonzero when every link was preserved; the set is then empty and packing
    // moves nothing.
    if (normaliseTrims(sequence, extended) != 0)
        packTrimRuns(sequence, extended);
    trimRecorderOverlaps(sequence);
    // Sorting comes last because the steps before it change starts while they walk the tracks in
    // their existing order.
    sortSequenceTracks(sequence);
}

void finishingFixOverlaps(Project* project)
{
    // -1 lets each track derive its own bound from its clip count.
    finishingFixOverlaps(project, -1);
}

void finishingFixOverlaps(Project* project, int reexamineBound)
{
    Log::info("Finishing fix overlaps (per-track clip overlap resolution)...");
    Sequence* sequence = firstSequence(project);
    if (!sequence)
        return;
    int total = 0;
    // Video tracks go first. A push made there also moves clips on the audio tracks, which are
    // then walked at their new positions.
    for (size_t n = 0; n < sequence->videoTracks.size(); ++n)
        if (Track* track = sequence->videoTracks[n].get())
            total += fixTrackOverlaps(sequence, track, "video", static_cast<int>(n), reexamineBound);
    for (size_t n = 0; n < sequence->audioTracks.size(); ++n)
        if (Track* track = sequence->audioTracks[n].get())
            total += fixTrackOverlaps(sequence, track, "audio", static_cast<int>(n), reexamineBound);
    if (total > 0)
        sequence->updateDuration();
    Log::info("[finishingFixOverlaps] total overlaps fixed: %d", total);
}

void compressContent(Project* project)
{
    Log::info("Compressing sequence content (Conservative Mode - No Track Deletion)...");
    if (!project)
        return;
    // Handles every sequence of the project, unlike the order and overlap passes.
    for (auto& slot : project->sequences) {
        Sequence* sequence = slot.get();
        if (!sequence)
            continue;
        std::unordered_set<const Clip*> adjusted;
        bool changed = false;
        // The duration steps need a frame rate; without one, linked clips are still brought
        // together below.
        if (sequence->fps > 0.0) {
            changed = floorDurations(sequence, adjusted);
            // Packing needs the set that floorDurations has just filled, and it must see the new
            // lengths.
            if (changed)
                packDurationRuns(sequence, adjusted);
        }
        // The call stands on the left of the ||, so it runs even when changed is already true; the
        // other way round it would be skipped.
        changed = coalesceLinkedAv(sequence) || changed;
        if (changed)
            resortSequenceTracks(sequence);
    }
}

}  // namespace classic
