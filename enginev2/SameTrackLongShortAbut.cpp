/*
 * Puts short videos back behind the file they followed on the same video track before sync, once
 * that file is placed. applySameTrackLongShortAbut starts a walk behind any seated link of a
 * minute or more, and Abut::chain goes from file to file until a step fails. A step adds the
 * pre-sync gap to the predecessor's current origin, then decides whether the file is already
 * right, must be left alone or can be moved. All tracks share one LinkClips, and the tracks are
 * sorted once, after the last walk.
 */
#include "enginev2/SameTrackLongShortAbut.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "enginev2/TrackVideoLinks.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace engine_v2 {
namespace {

using Anchors = std::map<MediaLink*, int64_t>;

// The least length of a file that may start a walk.
constexpr double kLongSeconds = 60.0;
// A file this long or longer ends the walk. The two limits overlap, so a 120-second file can
// follow in one walk and start another.
constexpr double kShortSeconds = 300.0;
// A predecessor this long, or a recorder bed, spans a whole event.
constexpr double kEventSeconds = 1800.0;
// A tighter limit than kShortSeconds, for files that may be sent behind a bed.
constexpr double kBedShortSeconds = 120.0;
// Back to back: the pre-sync gap equals the predecessor's length within half a second.
constexpr int64_t kAbutTolerance = 12;
// Within this many frames of its target a file counts as in place.
constexpr int64_t kNear = 48;
// Still at the very start of the timeline, where unplaced files pile up.
constexpr int64_t kStartZone = 499;
// The pile at the start: an origin no later than the zone and no further than the reach from the
// file being placed.
constexpr int64_t kClusterZone = 500;
constexpr int64_t kClusterReach = 200;
// Serves both as the least distance of a big jump and as the position past which a file is not
// moved.
constexpr int64_t kFarTarget = 20000;
constexpr int64_t kSeatedZone = 25000;
constexpr int64_t kBedMargin = 1000;

double secondsOf(const MediaLink* link)
{
    // Without a media file the length is 0, which is too short to start a walk.
    return link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0;
}

// Finished by the iterative sync, or some clip synced or firmly matched.
bool seated(const LinkClips& lc, const MediaLink* link)
{
    if (link && link->finished)
        return true;
    for (const Clip* clip : lc.of(link))
        if (clip->synced || clip->synchroCrossRatio >= 0.999f)
            return true;
    return false;
}

bool anyAnalysedNotSynced(const LinkClips& lc, const MediaLink* link)
{
    for (const Clip* clip : lc.of(link))
        if (clip->analysedNotSynced)
            return true;
    return false;
}

// The longest used source span of the link, else its media length.
int64_t editorialDuration(const LinkClips& lc, const MediaLink* link)
{
    // Starting from 0 ignores empty or reversed spans. Clips using 0 to 400 and 100 to 900 give
    // 800, even if the media file is far longer.
    int64_t longest = 0;
    for (const Clip* clip : lc.of(link))
        longest = std::max<int64_t>(longest, static_cast<int64_t>(clip->out) - clip->in);
    if (longest > 0)
        return longest;
    return link && link->mediaFile ? link->mediaFile->durationFrames : 0;
}

// A long, placed recording of a lavalier or a field recorder.
bool isBed(const LinkClips& lc, const MediaLink* link)
{
    if (!classic::audioOnly(link) || link->mediaFile->durationSeconds < kEventSeconds || !seated(lc, link))
        return false;
    const std::string name = classic::asciiLower(link->mediaFile->fileName);
    return name.find("trmic") != std::string::npos || name.find("zoom") != std::string::npos;
}

int64_t latestBedEnd(const LinkClips& lc)
{
    // Stays 0 without a bed, and a target at or after the timeline start then cannot take the bed
    // branch in step.
    int64_t best = 0;
    for (const auto& [link, clips] : lc.clips) {
        if (!isBed(lc, link))
            continue;
        for (const Clip* clip : clips)
            best = std::max<int64_t>(best, static_cast<int64_t>(clip->start) + clip->length);
    }
    return best;
}

// A short video still piled at the start within reach of `at`.
bool clusteredAtStart(const MediaLink* link, int64_t origin, int64_t at)
{
    return classic::hasVideo(link) && secondsOf(link) < kShortSeconds && origin <= kClusterZone &&
           std::llabs(origin - at) <= kClusterReach;
}

class Abut {
public:
    // Both references are kept, so the table and the anchors must outlive the object.
    Abut(LinkClips& lc, const Anchors& anchors) : lc(lc), anchors(anchors) {}

    // Walks the short files behind links[k - 1]; each either abuts its predecessor or ends the walk.
    void chain(const std::vector<MediaLink*>& links, size_t k)
    {
        // The file just handled becomes the predecessor of the next one, so a move carries on down
        // the chain.
        for (size_t j = k; j < links.size(); ++j)
            if (!step(links[j - 1], links[j]))
                return;
    }

    // Gathers over all walks and is not reset between them.
    bool moved = false;

private:
    // False ends the chain.
    bool step(MediaLink* prev, MediaLink* S)
    {
        if (!S->mediaFile || secondsOf(S) >= kShortSeconds)
            return false;
        // at() throws for a link without an anchor, so both links must come from the anchor map.
        const int64_t gap = anchors.at(S) - anchors.at(prev);
        const int64_t editorialDur = editorialDuration(lc, prev);
        // With a predecessor of 1500 frames, a gap of 1505 counts as back to back and 1513 does
        // not.
        if (gap < 1 || editorialDur < 1 || std::llabs(gap - editorialDur) > kAbutTolerance)
            return false;
        if (!lc.hasOrigin(prev) || !lc.hasOrigin(S))
            return false;
        // Uses the gap and not the duration, so the few frames of pre-sync slack survive: an
        // origin of 40000 and a gap of 1505 give 41505.
        const int64_t originPrev = lc.originOr(prev, 0);
        int64_t target = originPrev + gap;
        const int64_t curS = lc.originOr(S, 0);

        if (seated(lc, S)) {
            // Already right: nothing is written, but the walk goes on to the files behind it.
            if (std::llabs(curS - target) <= kNear)
                return true;
            // Seated, yet piled at the start far from its place, or only analysed: treat as loose.
            const bool loose = (curS <= kStartZone && target > kFarTarget) || anyAnalysedNotSynced(lc, S);
            if (!loose) {
                Log::info("[V2 LONG-SHORT ABUT SKIP] %s already anchored at %lld", classic::nameOf(S),
                          static_cast<long long>(curS));
                return false;
            }
        }
        // From here on a file is no longer moved. It can still carry the walk when it sits close
        // to its target, which the range between kFarTarget and this zone does not allow.
        if (curS >= kSeatedZone) {
            if (curS + 500 < originPrev) {
                Log::info("[V2 LONG-SHORT ABUT SKIP] %s already seated at %lld", classic::nameOf(S),
                          static_cast<long long>(curS));
                return false;
            }
            return std::llabs(curS - target) <= kNear;
        }
        if (curS > kFarTarget) {
            Log::info("[V2 LONG-SHORT ABUT SKIP] %s already seated at %lld", classic::nameOf(S),
                      static_cast<long long>(curS));
            return false;
        }

        // Found afresh for this step. A short file still at the start, whose target would fall
        // well before the end of the latest bed, is sent behind that bed instead.
        const int64_t bedEnd = latestBedEnd(lc);
        if (curS <= kStartZone && target + kBedMargin < bedEnd && secondsOf(prev) > kEventSeconds &&
            secondsOf(S) < kBedShortSeconds) {
            // The earliest origin in the pile lands on the bed's end and S keeps its distance from
            // it: with S at 150, the earliest at 50 and the bed ending at 90000, S goes to 90100.
            int64_t clusterMin = curS;
            for (const auto& [L, originL] : lc.origin)
                if (L != S && clusteredAtStart(L, originL, curS))
                    clusterMin = std::min(clusterMin, originL);
            const int64_t newTarget = curS - clusterMin + bedEnd;
            Log::info("[V2 LONG-SHORT ABUT BED] %s editorial=%lld -> bedEnd=%lld target=%lld (clusterMin=%lld)",
                      classic::nameOf(S), static_cast<long long>(target), static_cast<long long>(bedEnd),
                      static_cast<long long>(newTarget), static_cast<long long>(clusterMin));
            target = newTarget;
        }

        // Nothing to move is no failure, so the walk continues.
        if (lc.of(S).empty() || std::llabs(target - curS) <= kNear)
            return true;
        // A locked file stays put, and the next one is measured from where it lies.
        if (lc.locked(S))
            return true;
        seatLinkSynced(lc, S, target);
        moved = true;
        Log::info("[V2 LONG-SHORT ABUT] %s -> %s target=%lld (editorialDur=%lld gap=%lld)", classic::nameOf(prev),
                  classic::nameOf(S), static_cast<long long>(target), static_cast<long long>(editorialDur),
                  static_cast<long long>(gap));

        // Short videos piled at the start with S belong to the same event: they go along.
        const int64_t delta = target - curS;
        // curS is still the position before the move, which the pile has to be compared with. A
        // short hop leaves the pile where it is.
        if (delta > kFarTarget && curS <= kStartZone) {
            for (auto& [M, originM] : lc.origin) {
                if (M == S || !clusteredAtStart(M, originM, curS) || lc.of(M).empty())
                    continue;
                if (lc.locked(M))
                    continue;
                // The same delta for the whole pile keeps its spacing: if S went from 150 to
                // 90100, a mate at 50 goes to 90000.
                const int64_t newOrigin = originM + delta;
                seatLinkSynced(lc, M, newOrigin);
                Log::info("[V2 LONG-SHORT ABUT MATE] %s -> %lld (with %s delta=%+lld)", classic::nameOf(M),
                          static_cast<long long>(newOrigin), classic::nameOf(S), static_cast<long long>(delta));
            }
        }
        return true;
    }

    LinkClips& lc;
    const Anchors& anchors;
};

}  // namespace

void applySameTrackLongShortAbut(Sequence* sequence, const std::map<MediaLink*, int64_t>& anchors,
                                 const std::vector<MatchTableRecord>& /*records*/, int /*hop*/, double /*fps*/,
                                 double /*rate*/)
{
    if (!sequence)
        return;
    // Built once for all tracks, so later walks work on the same table that earlier ones updated.
    LinkClips lc = buildLinkClips(sequence);
    Abut abut(lc, anchors);
    for (const auto& track : sequence->videoTracks) {
        if (!track)
            continue;
        const std::vector<MediaLink*> links = trackVideoLinks(*track, anchors);
        if (links.size() < 2)
            continue;
        // Goes on from the next link even after a long walk, so a file can be met again; if it is
        // seated within kNear of its target it is passed over unchanged.
        for (size_t k = 1; k < links.size(); ++k) {
            MediaLink* L = links[k - 1];
            if (secondsOf(L) >= kLongSeconds && seated(lc, L))
                abut.chain(links, k);
        }
    }
    if (abut.moved)
        resortTracks(sequence);
}

}  // namespace engine_v2
