// Smart placing of the clips that sound did not place, and the quality-4 link seats that end it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "classic/ClassicFinishing.h"
#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/Placer.h"
#include "classic/TailExactSnaps.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"

namespace classic {

namespace {

// Null as soon as the clip, its link or the media is missing, so the media tests below answer
// false for such clips.
const MediaFile* fileOf(const Clip* clip)
{
    return clip && clip->mediaLink ? clip->mediaLink->mediaFile : nullptr;
}

// Solved clips are the fixed points that the others are placed against, and the placing rules do
// not pick them as clips to place. The clip must not be null.
bool isSolved(const Clip* clip)
{
    return clip->synced || clip->synchroCrossRatio >= 0.999f;
}

// One of the two flags is enough to keep a clip out of both the neighbour rules and the
// original-order rules.
bool placedByPlacer(const Clip* clip)
{
    return (clip->placeFlags & (Clip::kPlacedBySmart | Clip::kSmartNextToAnchor)) != 0;
}

// The editor's start of the clip: its start in the imported timeline, else where it is now.
int64_t editorStart(const Clip* clip)
{
    return clip->xmlStart >= 0 ? clip->xmlStart : clip->start;
}

int64_t endOf(const Clip* clip)
{
    // The end is exclusive, so a clip of 50 frames at 100 ends at 150, where the next may start.
    // The sum is made in 64 bits so it cannot overflow.
    return static_cast<int64_t>(clip->start) + clip->length;
}

double mediaSeconds(const Clip* clip)
{
    const MediaFile* file = fileOf(clip);
    return file ? file->durationSeconds : 0.0;
}

bool hasVideoMedia(const Clip* clip)
{
    const MediaFile* file = fileOf(clip);
    return file && file->hasVideo;
}

bool audioOnlyMedia(const Clip* clip)
{
    const MediaFile* file = fileOf(clip);
    return file && !file->hasVideo;
}

// A recording of at most 0.55 s: the blocked head rule's kind.
bool isBlip(const Clip* clip)
{
    // An unknown duration reads as 0 and fails the lower bound, so such a clip is no blip;
    // isShortVideo guards the same way.
    return audioOnlyMedia(clip) && mediaSeconds(clip) > 0.0 && mediaSeconds(clip) <= 0.55;
}

bool isShortVideo(const Clip* clip)
{
    return hasVideoMedia(clip) && mediaSeconds(clip) > 0.0 && mediaSeconds(clip) < 90.0;
}

// Recording time for the neighbour rules: the resolved time, else the superseded file time.
int64_t neighbourRecTime(const Clip* clip)
{
    const MediaFile* file = fileOf(clip);
    if (!file)
        return 0;
    if (file->recTimeMs > 0)
        return file->recTimeMs;
    return file->replacedDateTimeMs > 0 ? file->replacedDateTimeMs : 0;
}

// The original-order rules also take the container's creation time.
int64_t orderRecTime(const Clip* clip)
{
    const int64_t t = neighbourRecTime(clip);
    if (t > 0)
        return t;
    const MediaFile* file = fileOf(clip);
    return file && file->containerCreationMs > 0 ? file->containerCreationMs : 0;
}

int64_t secondsToFrames(double seconds, double fps)
{
    return std::llround(seconds * fps);
}

// Halves round away from zero: 1500 ms at 25 fps are 37.5 frames and become 38.
int64_t msToFrames(int64_t ms, double fps)
{
    return std::llround(static_cast<double>(ms) / 1000.0 * fps);
}

int32_t clampFrame(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Places the clips of one sequence that are not solved yet, in stages that build on each other.
// The neighbour rules measure from the nearest solved clips in current track order; the
// original-order rules then go by the imported starts and may place again what the first stage
// seated. Seating a clip changes its start and perhaps its lock but does not mark it solved, so a
// clip placed by guess does not become a reference for the neighbour rules.
class SmartPlacing {
public:
    // The sequence must not be null. A missing frame rate is taken as 25, so the time conversions
    // have a positive rate.
    explicit SmartPlacing(Sequence* sequence) : m_sequence(sequence), m_fps(sequence->fps > 0.0 ? sequence->fps : 25.0) {}

    // The order matters: the placer's flags decide which clips the later rules skip, and the track
    // anchors must be known before the neighbour rules look them up. Empty tracks go after the
    // clips have their seats, and the duration is computed last because the steps before it can
    // move clip ends.
    void run(int qualityLevel)
    {
        Placer::smartPlaceUnsynchronisedClips(m_sequence);
        findTrackAnchors();
        for (size_t n = 0; n < m_sequence->videoTracks.size(); ++n)
            placeTrackNeighbours(m_sequence->videoTracks[n].get(), static_cast<int>(n));
        for (size_t n = 0; n < m_sequence->audioTracks.size(); ++n)
            placeTrackNeighbours(m_sequence->audioTracks[n].get(), static_cast<int>(n));
        if (m_changed)
            resortSequenceTracks(m_sequence);
        for (auto& track : m_sequence->videoTracks)
            placeByOriginalOrder(track.get());
        for (auto& track : m_sequence->audioTracks)
            placeByOriginalOrder(track.get());
        compactTracks();
        if (qualityLevel == 4)
            applyPostSmartFixes(m_sequence);
        m_sequence->updateDuration();
    }

private:
    // `end` is taken when the anchor is found, before the neighbour rules run.
    struct TrackAnchor {
        int64_t end = 0;
        Clip* clip = nullptr;
    };

    // Per video track, the last solved clip whose media lasts a minute or more.
    void findTrackAnchors()
    {
        for (size_t n = 0; n < m_sequence->videoTracks.size(); ++n) {
            const Track* track = m_sequence->videoTracks[n].get();
            if (!track)
                continue;
            // A later match overwrites an earlier one, so the last in the track's list order
            // stays.
            for (Clip* clip : track->clips)
                if (clip && isSolved(clip) && fileOf(clip) && mediaSeconds(clip) >= 60.0)
                    m_anchors[static_cast<int>(n)] = TrackAnchor{endOf(clip), clip};
        }
    }

    // Passing false leaves an existing lock as it is; it does not unlock the clip.
    void seat(Clip* clip, int64_t start, bool lock)
    {
        clip->start = clampFrame(start);
        if (lock)
            clip->locked = true;
    }

    // Moves every clip of the sequence but `keep` later by `delta`, locked clips too.
    void shiftOthers(const Clip* keep, int64_t delta)
    {
        // Imported starts are not changed, so the original-order rules still see the editor's
        // distances after a shift.
        for (Clip* clip : m_sequence->allClips())
            if (clip && clip != keep)
                clip->start = clampFrame(static_cast<int64_t>(clip->start) + delta);
    }

    void placeTrackNeighbours(Track* track, int n)
    {
        if (!track)
            return;
        // The neighbour search goes by index, so the list has to be in time order first. It is not
        // sorted again while clips are being seated, which keeps the indices valid.
        track->sortClipsByStartStable();
        const std::deque<Clip*>& clips = track->clips;
        for (size_t i = 0; i < clips.size(); ++i) {
            Clip* x = clips[i];
            if (!x || isSolved(x) || placedByPlacer(x))
                continue;
            // A long recording that a placement pass fixed stays; other locked clips are placed.
            if (x->locked && audioOnlyMedia(x) && mediaSeconds(x) > 60.0)
                continue;
            // Anchors are collected from video tracks but looked up by number, so audio track 1
            // uses the anchor of video track 1.
            const auto anchor = m_anchors.find(n);
            if (anchor != m_anchors.end() && fileOf(x) && mediaSeconds(x) >= 60.0 && x->start >= anchor->second.end) {
                placeAfterNeighbour(x, anchor->second.clip);
                continue;
            }
            // Two unsolved clips in a row both find the same solved clip here, since seating the
            // first does not make it solved.
            Clip* p = nullptr;
            for (size_t k = i; k-- > 0;)
                if (clips[k] && isSolved(clips[k])) {
                    p = clips[k];
                    break;
                }
            Clip* nx = nullptr;
            for (size_t k = i + 1; k < clips.size(); ++k)
                if (clips[k] && isSolved(clips[k])) {
                    nx = clips[k];
                    break;
                }
            // Past this point at least one neighbour exists, so a null `p` below means that `nx`
            // can be used. Skipped clips are still offered to the original-order rules.
            if (!fileOf(x) || mediaSeconds(x) < 1.0 || (!p && !nx)) {
                Log::info("[SMART PLACE SKIP] %s no usable audio / no synced neighbor", x->name.c_str());
                continue;
            }
            m_changed = true;
            if (!p) {
                placeBefore(x, nx);
                continue;
            }
            // A camera clip under five minutes that the editor put after a long camera take
            // follows that take, without a look at the gap before the next solved clip.
            if (hasVideoMedia(p) && mediaSeconds(p) >= 60.0 && hasVideoMedia(x) && mediaSeconds(x) < 300.0 &&
                editorStart(x) > editorStart(p)) {
                placeAfterNeighbour(x, p);
                continue;
            }
            if (nx && placeInGap(x, p, nx))
                continue;
            placeAfterOnly(x, p);
        }
    }

    // The gap between P and N; false when the clip fits neither rule and the P-only rule decides.
    bool placeInGap(Clip* x, Clip* p, Clip* nx)
    {
        const int64_t d = x->length;
        // Short clips lean on the next clip when that leaves at most 200 frames after P. With P
        // ending at 1000, N at 1250 and 80 frames of length, the clip would start at 1170, which
        // is within 1200, so it is seated there.
        if (d <= 99 && nx->start - d <= endOf(p) + 200) {
            placeBefore(x, nx);
            return true;
        }
        // The clip has to fit the gap and be at most 239 frames long: a gap of 150 takes 150
        // frames but not 151, and a gap of 1000 still refuses 240.
        if (d > std::min<int64_t>(nx->start - endOf(p), 239))
            return false;
        const int64_t ox = editorStart(x);
        if (editorStart(p) < ox && ox < editorStart(nx)) {
            // P's own displacement is applied to the clip: with P moved from 500 to 700, a clip
            // the editor had at 900 goes to 1100.
            seat(x, std::max<int64_t>(0, ox - editorStart(p) + p->start), true);
            Log::info("[SMART PLACE AFTER] %s after %s nleGap -> %lld", x->name.c_str(), p->name.c_str(),
                      static_cast<long long>(x->start));
        } else {
            seat(x, nx->start - d, true);
            Log::info("[SMART PLACE GAP] %s between %s and %s -> %lld", x->name.c_str(), p->name.c_str(),
                      nx->name.c_str(), static_cast<long long>(x->start));
        }
        return true;
    }

    void placeAfterOnly(Clip* x, Clip* p)
    {
        const int64_t preserved = editorStart(x) - editorStart(p) + p->start;
        // An overlap of up to 500 frames with P is accepted as the editor's intent. With P ending
        // at 5000, a kept position of 4600 stands, while 4400 first tries the recording times.
        if (preserved >= endOf(p) - 500) {
            placeAfterNeighbour(x, p);
            return;
        }
        const int64_t recX = neighbourRecTime(x), recP = neighbourRecTime(p);
        if (mediaSeconds(x) >= 60.0 && hasVideoMedia(x) && hasVideoMedia(p) && recX > 0 && recP > 0 && recP < recX) {
            // Two camera takes recorded 120 s apart at 25 fps end up 3000 frames apart, counted
            // from start to start.
            const int64_t recGap = msToFrames(recX - recP, m_fps);
            seat(x, std::max<int64_t>(0, p->start + recGap), true);
            Log::info("[SMART PLACE AFTER] %s after %s recTime recGap=%lld -> %lld", x->name.c_str(), p->name.c_str(),
                      static_cast<long long>(recGap), static_cast<long long>(x->start));
            return;
        }
        placeAfterNeighbour(x, p);
    }

    void placeBefore(Clip* x, Clip* nx)
    {
        // When the next clip starts earlier than this one is long, the clip is held at 0 and
        // overlaps it: N at 100 and a length of 250 give 0, not -150.
        seat(x, std::max<int64_t>(0, static_cast<int64_t>(nx->start) - x->length), true);
        Log::info("[SMART PLACE BEFORE] %s before %s -> %lld", x->name.c_str(), nx->name.c_str(),
                  static_cast<long long>(x->start));
    }

    // X after P at the editor's distance, held at most 200 frames short of where the recording
    // times of a short camera take would put it.
    void placeAfterNeighbour(Clip* x, Clip* p)
    {
        m_changed = true;
        const int64_t preserved = editorStart(x) - editorStart(p) + p->start;
        // This value goes to the log alone and does not affect the seat.
        const int64_t flush = endOf(p);
        int64_t value = preserved;
        const int64_t recX = neighbourRecTime(x), recP = neighbourRecTime(p);
        // With P at 1200 and an editor's distance of 500, the kept position is 1700. Recording
        // times 40 s apart at 25 fps point to 2200, which is more than 200 frames later, so the
        // clip goes to 1900. A smaller difference leaves 1700.
        if (hasVideoMedia(x) && hasVideoMedia(p) && mediaSeconds(p) < 120.0 && recX > 0 && recP > 0 && recP < recX &&
            p->start + msToFrames(recX - recP, m_fps) > preserved + 200)
            value = preserved + 200;
        // A clip never goes before the timeline start.
        value = std::max<int64_t>(0, value);
        seat(x, value, true);
        Log::info("[SMART PLACE AFTER] %s after %s origGapPreserved=%lld flush=%lld -> %lld", x->name.c_str(),
                  p->name.c_str(), static_cast<long long>(preserved), static_cast<long long>(flush),
                  static_cast<long long>(value));
    }

    // Recording-time delta from a to b in frames: positive only when a's time is known and earlier.
    int64_t recDelta(const Clip* a, const Clip* b) const
    {
        const int64_t ta = orderRecTime(a), tb = orderRecTime(b);
        // An unknown time of b is 0 and ends here too. The callers take 0 as no answer and turn to
        // the timecode or to the editor's gap.
        if (ta == 0 || ta >= tb)
            return 0;
        return msToFrames(tb - ta, m_fps);
    }

    bool timecodeSeconds(const Clip* clip, double& seconds) const
    {
        const MediaFile* file = fileOf(clip);
        if (!file || file->timecodeStartFrames < 0)
            return false;
        // The file's own timecode rate comes first; 90000 frames at 25 are 3600 s. The fallback is
        // the sequence's stored rate, not the assumed 25, so without both rates there is no
        // timecode.
        const double rate = file->timecodeFps > 0.0 ? file->timecodeFps : m_sequence->fps;
        if (rate <= 0.0)
            return false;
        seconds = static_cast<double>(file->timecodeStartFrames) / rate;
        return true;
    }

    // The comparison is made in seconds, so files with different timecode rates can be set against
    // each other. As in recDelta, 0 stands for unknown or not earlier.
    int64_t timecodeDelta(const Clip* a, const Clip* b) const
    {
        double sa = 0.0, sb = 0.0;
        if (!timecodeSeconds(a, sa) || !timecodeSeconds(b, sb) || sa >= sb)
            return 0;
        return secondsToFrames(sb - sa, m_fps);
    }

    void placeByOriginalOrder(Track* track)
    {
        if (!track)
            return;
        const std::deque<Clip*>& clips = track->clips;
        for (size_t i = 0; i < clips.size(); ++i) {
            Clip* x = clips[i];
            if (!x || isSolved(x) || placedByPlacer(x))
                continue;
            // A locked clip that still sits at its imported start stays there.
            if (x->locked && x->xmlStart >= 0 && std::llabs(int64_t(x->xmlStart) - x->start) <= 2)
                continue;
            // A lock alone does not keep a clip from being placed here: one that the neighbour
            // rules moved more than 2 frames from its imported start is placed once more.
            placeByOrder(clips, x);
        }
    }

    void placeByOrder(const std::deque<Clip*>& clips, Clip* x)
    {
        const int64_t o = x->xmlStart;
        Clip* p = nullptr;
        Clip* nx = nullptr;
        // The neighbours are the closest solved clips by imported start, wherever they sit now. A
        // clip without an imported start finds none and can only be handled by the blip rule at
        // the end.
        if (o >= 0) {
            for (Clip* c : clips) {
                if (!c || c == x || !isSolved(c) || c->xmlStart < 0)
                    continue;
                if (c->xmlStart <= o && (!p || c->xmlStart > p->xmlStart))
                    p = c;
                if (c->xmlStart > o && (!nx || c->xmlStart < nx->xmlStart))
                    nx = c;
            }
        }
        // The following clip takes precedence: the preceding one decides only when no solved clip
        // comes later in the imported order.
        if (nx) {
            if (isShortVideo(x) && isShortVideo(nx) && placeAfterLeftover(clips, x))
                return;
            placeBeforeByOrder(x, p, nx);
            return;
        }
        if (p) {
            placeAfterByOrder(x, p);
            return;
        }
        if (isBlip(x))
            blockedHead(x, nullptr);
        else if (o >= 0)
            x->start = clampFrame(o);
    }

    // A short camera take after the short take before it that is already seated.
    bool placeAfterLeftover(const std::deque<Clip*>& clips, Clip* x)
    {
        const int64_t o = x->xmlStart;
        Clip* l = nullptr;
        for (Clip* c : clips) {
            // A lock is enough here, unlike for the neighbours in placeByOrder, so a take that an
            // earlier rule seated and locked can serve as the reference.
            if (!c || c == x || !isShortVideo(c) || !(c->locked || isSolved(c)) || c->xmlStart < 0 || c->xmlStart > o)
                continue;
            if (!l || c->xmlStart > l->xmlStart)
                l = c;
        }
        if (!l)
            return false;
        int64_t delta = recDelta(l, x);
        if (delta <= 0)
            delta = timecodeDelta(l, x);
        if (delta <= 0)
            return false;
        // The take does not start before its predecessor ends: with L from 1000 to 1500 and a
        // delta of 300, it goes to 1500 rather than 1300.
        seat(x, std::max(endOf(l), static_cast<int64_t>(l->start) + delta), true);
        Log::info("[SMART PLACE REC] %s placed AFTER leftover %s by recTime delta=%lld -> %d", x->name.c_str(),
                  l->name.c_str(), static_cast<long long>(delta), x->start);
        return true;
    }

    void placeBeforeByOrder(Clip* x, Clip* p, Clip* nx)
    {
        const int64_t o = x->xmlStart;
        // The editor's gap is kept, and an overlap counts as 0. A clip imported at 100 with 200
        // frames, before one imported at 350, has a gap of 50; if that neighbour now starts at
        // 1000, the clip goes to 750.
        const int64_t gap = std::max<int64_t>(0, nx->xmlStart - (o + x->length));
        const int64_t s = static_cast<int64_t>(nx->start) - x->length - gap;
        if (hasVideoMedia(x) && hasVideoMedia(nx)) {
            int64_t delta = recDelta(x, nx);
            if (delta <= 0)
                delta = timecodeDelta(x, nx);
            if (delta > 0) {
                int64_t v = std::max<int64_t>(0, nx->start - delta);
                // A long camera take before the clip is not overlapped; the clip moves up to its
                // end even if that gives up the recorded distance.
                if (p && hasVideoMedia(p) && mediaSeconds(p) >= 60.0 && v < endOf(p))
                    v = endOf(p);
                seat(x, v, false);
                Log::info("[SMART PLACE REC] %s placed BEFORE %s by recTime delta=%lld -> %d", x->name.c_str(),
                          nx->name.c_str(), static_cast<long long>(delta), x->start);
                return;
            }
        }
        if (s >= 0) {
            seat(x, s, false);
        } else {
            if (audioOnlyMedia(x) && mediaSeconds(x) >= 60.0) {
                // A long recording that belongs before the timeline start: make room for it.
                int64_t islandMin = nx->start;
                bool found = false;
                for (const Clip* c : m_sequence->allClips()) {
                    if (!c || c == x || !(isSolved(c) || c->locked))
                        continue;
                    islandMin = found ? std::min<int64_t>(islandMin, c->start) : c->start;
                    found = true;
                }
                // The first term makes room for the clip and its gap before N, the second moves
                // the earliest solved or locked clip behind the clip's end. With N and the
                // earliest clip at 100, a length of 500 and a gap of 50, the terms are 450 and
                // 400; after a shift of 450, N starts at 550.
                const int64_t shift =
                    std::max<int64_t>(gap - (static_cast<int64_t>(nx->start) - x->length), x->length - islandMin);
                if (shift > 0) {
                    shiftOthers(x, shift);
                    Log::info("[SMART PLACE HEAD SHIFT] %s -> 0 shiftOthers=%d (before %s islandMin=%lld)",
                              x->name.c_str(), static_cast<int>(shift), nx->name.c_str(),
                              static_cast<long long>(islandMin));
                }
            }
            seat(x, 0, false);
        }
        Log::info("[SMART PLACE] %s snapped BEFORE %s (origGap=%lld, newStart=%d)", x->name.c_str(), nx->name.c_str(),
                  static_cast<long long>(gap), x->start);
    }

    void placeAfterByOrder(Clip* x, Clip* p)
    {
        if (p->start < 500 && x->start > 20000) {
            Log::info("[SMART PLACE REC SKIP] %s keep island seat %d; neighbor %s still at %d", x->name.c_str(),
                      x->start, p->name.c_str(), p->start);
        } else if (hasVideoMedia(p) && hasVideoMedia(x)) {
            // Here the timecode is asked first and the recording time second, the reverse of
            // placeBeforeByOrder.
            int64_t delta = timecodeDelta(p, x);
            if (delta <= 0)
                delta = recDelta(p, x);
            if (delta > 0) {
                seat(x, std::max<int64_t>(0, static_cast<int64_t>(p->start) + delta), false);
                Log::info("[SMART PLACE REC] %s placed AFTER %s by recTime delta=%lld -> %d", x->name.c_str(),
                          p->name.c_str(), static_cast<long long>(delta), x->start);
                return;
            }
        }
        if (isBlip(x)) {
            blockedHead(x, p);
            return;
        }
        snapAfter(x, p);
    }

    void snapAfter(Clip* x, Clip* p)
    {
        const int64_t o = x->xmlStart;
        // A distance needs both imported starts, otherwise the clip goes flush. With P imported at
        // 0 with 100 frames and the clip at 130, the gap is 30, so a P that now ends at 500 puts
        // the clip at 530.
        const int64_t gap = (o >= 0 && p->xmlStart >= 0) ? std::max<int64_t>(0, o - (p->xmlStart + int64_t(p->length))) : 0;
        seat(x, endOf(p) + gap, false);
        Log::info("[SMART PLACE] %s snapped AFTER %s (origGap=%lld, newStart=%d)", x->name.c_str(), p->name.c_str(),
                  static_cast<long long>(gap), x->start);
    }

    // A recording of at most 0.55 s goes to the timeline head, trimmed to its media length;
    // solved clips already at the head make room. `p` is the neighbour it came through, if any.
    void blockedHead(Clip* x, Clip* p)
    {
        // The small addition keeps a product such as 12.9999999 from being cut down to 12.
        int64_t frames = static_cast<int64_t>(std::floor(mediaSeconds(x) * m_fps + 0.000001));
        const bool trim = frames >= 1 && frames != x->length;
        // Media shorter than one frame, such as 0.03 s at 25 fps, keeps the clip's present length.
        // If that is empty too, the clip is placed like an ordinary one instead of at the head.
        if (frames < 1) {
            frames = x->length;
            if (frames < 1) {
                if (p)
                    snapAfter(x, p);
                else if (x->xmlStart >= 0)
                    x->start = x->xmlStart;
                return;
            }
        }
        bool makeRoom = false;
        // Only a solved clip that starts inside the needed frames triggers the shift, but the
        // shift then moves the whole rest of the sequence, so its clips keep their distances.
        for (const Clip* c : m_sequence->allClips())
            if (c && c != x && c->start < frames && isSolved(c))
                makeRoom = true;
        if (makeRoom)
            shiftOthers(x, frames);
        if (trim) {
            x->length = static_cast<int32_t>(frames);
            // The in point stays and the out point follows, so that length and source range agree.
            x->out = clampFrame(static_cast<int64_t>(x->in) + frames);
        }
        seat(x, 0, true);
        Log::info("[SMART PLACE BLOCKED HEAD] %s -> 0 dur=%d shiftOthers=%d", x->name.c_str(), static_cast<int>(frames),
                  makeRoom ? 1 : 0);
    }

    // A video-only bridge of two tracks and at most three files keeps no empty track.
    void compactTracks()
    {
        int videoTracksWithClips = 0;
        LinkSet videoLinks;
        for (const auto& track : m_sequence->videoTracks) {
            if (!track)
                continue;
            bool any = false;
            for (Clip* clip : track->clips) {
                if (!clip)
                    continue;
                any = true;
                if (clip->mediaLink)
                    videoLinks.insert(clip->mediaLink);
            }
            videoTracksWithClips += any ? 1 : 0;
        }
        // One recorder-like clip anywhere in the sequence is enough to leave the tracks as they
        // are.
        for (const Clip* clip : m_sequence->allClips())
            if (clip && isRecorderLike(clip->mediaLink))
                return;
        // Links are counted once however many clips they have, so three files cut into many pieces
        // still qualify.
        if (videoTracksWithClips != 2 || videoLinks.size() > 3)
            return;
        const auto empty = [](const Track* track) {
            return track && std::none_of(track->clips.begin(), track->clips.end(), [](const Clip* c) { return c; });
        };
        int removed = 0;
        // Going from the last track down, a removal does not change the numbers of the tracks
        // still to be checked.
        for (size_t i = m_sequence->videoTracks.size(); i-- > 0;)
            if (empty(m_sequence->videoTracks[i].get())) {
                m_sequence->removeVideoTrack(static_cast<int>(i));
                ++removed;
            }
        for (size_t i = m_sequence->audioTracks.size(); i-- > 0;)
            if (empty(m_sequence->audioTracks[i].get())) {
                m_sequence->removeAudioTrack(static_cast<int>(i));
                ++removed;
            }
        if (removed > 0)
            Log::info("[ADAPTIVE GRID] compacted empty tracks for video-only bridge");
    }

    Sequence* m_sequence;
    double m_fps;
    // Set by the neighbour rules alone; run reads it to decide whether the tracks need sorting
    // before the original-order rules.
    bool m_changed = false;
    std::map<int, TrackAnchor> m_anchors;
};

}  // namespace

void smartPlaceUnsynchronisedClips(Project* project, int qualityLevel)
{
    Log::info("Smart placing unsynchronised clips...");
    if (!project || project->sequences.empty() || !project->sequences.front())
        return;
    // Later sequences of the project are not touched.
    SmartPlacing(project->sequences.front().get()).run(qualityLevel);
}

// Works on whole links: `origin` holds where they sit now, `originalOrigin` where the editor had
// them. A camera file that followed another at a moderate distance in the import is seated again
// behind it. Without a recorder-like link in the sequence nothing is moved.
bool applyPostSmartFixes(Sequence* sequence)
{
    if (!sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors origin;
    buildExactLinkMaps(sequence, clipsOfLink, origin);
    LinkMap<int64_t> originalOrigin;
    bool recorderPresent = false;
    for (const auto& [link, clips] : clipsOfLink) {
        recorderPresent = recorderPresent || isRecorderLike(link);
        for (const Clip* clip : clips) {
            if (!clip || clip->xmlStart < 0)
                continue;
            // The origin is where the media's first frame would fall: an imported start of 500
            // with an in point of 40 gives 460. The smallest value over the link's clips is kept.
            const int64_t o = static_cast<int64_t>(clip->xmlStart) - clip->in;
            const auto it = originalOrigin.find(link);
            if (it == originalOrigin.end())
                originalOrigin.emplace(link, o);
            else
                it->second = std::min(it->second, o);
        }
    }
    if (!recorderPresent)
        return false;

    const double fps = sequence->fps > 0.0 ? sequence->fps : 25.0;
    bool seated = false;
    for (const auto& track : sequence->videoTracks) {
        if (!track)
            continue;
        // Links without an imported position are left out, which lets the sort and the gap below
        // use at() without a check.
        std::vector<MediaLink*> links = trackLinks(*track, [&](MediaLink* link) {
            return link->mediaFile && link->mediaFile->hasVideo && originalOrigin.count(link) > 0;
        });
        std::stable_sort(links.begin(), links.end(),
                         [&](MediaLink* a, MediaLink* b) { return originalOrigin.at(a) < originalOrigin.at(b); });
        for (size_t k = 1; k < links.size(); ++k) {
            MediaLink* prev = links[k - 1];
            MediaLink* cur = links[k];
            // The rule applies only behind a take that now sits at frame 100000 or later.
            if (!origin.count(prev) || !origin.count(cur) || origin.at(prev) <= 99999)
                continue;
            const int64_t gap = originalOrigin.at(cur) - originalOrigin.at(prev);
            // The tail file of a camera take: seated behind its take, a fixed tail short of twice
            // the editor's distance.
            if (gap < 1000 || gap > 6000)
                continue;
            const auto& curClips = clipsOfLink.at(cur);
            // One solved clip is enough to hold the whole link, because a seat would move its
            // other clips with it.
            if (std::any_of(curClips.begin(), curClips.end(), [](const Clip* c) { return c && isSolved(c); })) {
                Log::info("[VIDEO TAIL POST-SMART SKIP] %s already solved", nameOf(cur));
                continue;
            }
            // With the take at 120000, an editor's distance of 2000 and 25 fps, the target is
            // 120000 + 4000 - 125 = 123875. A link already within 100 frames of it stays.
            const int64_t target = origin.at(prev) + 2 * gap - secondsToFrames(5.0, fps);
            if (std::llabs(target - origin.at(cur)) <= 100)
                continue;
            if (applyLinkTarget(clipsOfLink, origin, cur, target, 25)) {
                seated = true;
                Log::info("[VIDEO TAIL POST-SMART] %s -> %s target=%lld", nameOf(prev), nameOf(cur),
                          static_cast<long long>(target));
            }
        }
    }
    if (seated)
        sortSequenceTracks(sequence);
    return seated;
}

}  // namespace classic
