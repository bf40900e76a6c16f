/*
 * Closes small gaps and overlaps between neighbouring recorder takes on an audio track, provided
 * the takes abutted on the input timeline. Two sets of positions are in play: `state.linkAnchors`
 * gives the order of the takes and the abutting test, while `anchors`, built from the sequence at
 * the start, gives the seats that are corrected. On each track a backward sweep moves earlier
 * takes onto later ones, then a forward sweep moves later takes onto earlier ones. The audio
 * tracks are sorted again once, after the last track.
 */
#include <algorithm>
#include <cstdlib>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/TailExactSnaps.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace classic {

namespace {

bool isRecorderWavLink(const MediaLink* link)
{
    return link && link->mediaFile && !link->mediaFile->hasVideo && isRecorderLike(link) && !isMp3BedMediaLink(link);
}

constexpr int64_t kMinimumFlush = 2;
constexpr int64_t kMaximumFlush = 24;
constexpr int64_t kAbutTolerance = 12;
constexpr int64_t kHeadLastOrigin = 4999;

// Both limits are inclusive and the direction does not matter: -24 to -2 and 2 to 24 pass, while a
// single frame, or 25 and more, is left alone.
bool flushable(int64_t delta)
{
    const int64_t d = std::llabs(delta);
    return d >= kMinimumFlush && d <= kMaximumFlush;
}

}  // namespace

bool applyRecorderWavFlushPass(ClassicAudioSyncState& state)
{
    if (state.qualityLevel < 2 || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    bool changed = false;

    for (const auto& track : state.sequence->audioTracks) {
        if (!track)
            continue;
        // The filter on `linkAnchors` is what lets the sort and the abutting test below use at()
        // without throwing.
        std::vector<MediaLink*> run = trackLinks(
            *track, [&](MediaLink* link) { return isRecorderWavLink(link) && state.linkAnchors.count(link) > 0; });
        // The backward loop starts at size - 1, which would wrap around on an empty run.
        if (run.size() < 2)
            continue;
        std::stable_sort(run.begin(), run.end(),
                         [&](MediaLink* a, MediaLink* b) { return state.linkAnchors.at(a) < state.linkAnchors.at(b); });

        // Frame length of prev, when the pair abutted on the input timeline.
        const auto abutted = [&](MediaLink* prev, MediaLink* cur, int64_t& length) {
            if (!anchors.count(prev) || !anchors.count(cur) || !prev->mediaFile)
                return false;
            length = prev->mediaFile->durationFrames;
            const int64_t d = state.linkAnchors.at(cur) - state.linkAnchors.at(prev);
            // Anchors 1000 and 2010 with a length of 1000 differ by 1010, which is 10 off and
            // still abuts. Equal anchors do not count.
            return d >= 1 && length >= 1 && std::llabs(d - length) <= kAbutTolerance;
        };

        // Going from the last pair down, a take serves as the fixed side only after it had its own
        // chance to move. With a length of 1000, cur at 5010 and prev at 4000, prev goes to 4010.
        for (size_t k = run.size() - 1; k >= 1; --k) {
            MediaLink* prev = run[k - 1];
            MediaLink* cur = run[k];
            int64_t length = 0;
            if (!abutted(prev, cur, length))
                continue;
            const int64_t target = anchors.at(cur) - length;
            const int64_t delta = target - anchors.at(prev);
            if (!flushable(delta))
                continue;
            // Takes that abutted on the input timeline are closed whatever placed them, locked too.
            seatLinkClips(clipsOfLink, anchors, prev, target);
            Log::info("[RECORDER WAV FLUSH BACKWARD] %s <- %s target=%lld delta=%+lld", nameOf(prev), nameOf(cur),
                      static_cast<long long>(target), static_cast<long long>(delta));
            changed = true;
        }

        // Forward: later takes pulled onto earlier ones, the head take re-seated first when it sits
        // near the timeline start. Pairs the backward sweep closed or left out of range need
        // nothing here.
        for (size_t k = 1; k < run.size(); ++k) {
            MediaLink* prev = run[k - 1];
            MediaLink* cur = run[k];
            int64_t length = 0;
            if (!abutted(prev, cur, length))
                continue;
            int64_t target = anchors.at(prev) + length;
            int64_t delta = target - anchors.at(cur);
            if (!flushable(delta))
                continue;
            const int64_t headOrigin = anchors.at(prev);
            if (k == 1 && headOrigin >= 1 && headOrigin <= kHeadLastOrigin) {
                // The head file moves by the same delta, the same way.
                const int64_t head = headOrigin + delta;
                seatLinkClips(clipsOfLink, anchors, prev, head);
                target = head + length;
                delta = target - anchors.at(cur);
                Log::info("[RECORDER WAV HEAD] %s target=%lld delta=%+lld", nameOf(prev), static_cast<long long>(head),
                          static_cast<long long>(delta));
                changed = true;
            }
            seatLinkClips(clipsOfLink, anchors, cur, target);
            Log::info("[RECORDER WAV FLUSH FORWARD] %s -> %s target=%lld delta=%+lld", nameOf(prev), nameOf(cur),
                      static_cast<long long>(target), static_cast<long long>(delta));
            changed = true;
        }
    }

    if (changed)
        resortAudioTracks(state.sequence);
    return changed;
}

}  // namespace classic
