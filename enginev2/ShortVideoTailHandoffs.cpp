/*
 * Walks the neighbouring links of each video track and moves a follower that sound has not placed
 * to a point behind the solid content. All tracks share one LinkClips, and seated clips are
 * locked, so an earlier handover influences later ones. Within a pair the order matters:
 * companions are found first, then the content end is measured without them, and only then is one
 * common shift computed and applied. The tracks are sorted once, after the last pair.
 */
#include "enginev2/ShortVideoTailHandoffs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/LinkOrder.h"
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

// The predecessor must sit this late before its follower counts as handed off too early.
constexpr int64_t kLatePredecessor = 100000;
// Distances in frames between the pre-sync origins of two neighbours; both limits still qualify.
constexpr int64_t kMinInputDistance = 1000;
constexpr int64_t kMaxInputDistance = 6000;
// Moves of this size or less are noise.
constexpr int64_t kMinMove = 24;
// A lav end may be replaced by the recording-time place when the two agree this closely.
constexpr int64_t kLavAgreement = 12;
constexpr double kVeryShortSeconds = 15.0;
constexpr double kLavMaxSeconds = 900.0;

bool firmRatio(const Clip* clip)
{
    return clip->synchroCrossRatio >= 0.999f;
}

// Placed by sound: a firm cross ratio on some clip, or finished by the iterative sync.
bool solved(const LinkClips& lc, const MediaLink* link)
{
    if (link && link->finished)
        return true;
    for (const Clip* clip : lc.of(link))
        if (firmRatio(clip))
            return true;
    return false;
}

// Wider than solved(): a synced or locked clip counts as content to stand behind, even without
// evidence from sound.
bool solid(const Clip* clip)
{
    return clip->synced || clip->locked || firmRatio(clip) || (clip->mediaLink && clip->mediaLink->finished);
}

// Counts from where the file's frame 0 sits, not from the clip's start: start 1000, in 200 and
// length 500 give 1300. The cast widens the value before the arithmetic.
int64_t clipEnd(const Clip* clip)
{
    return static_cast<int64_t>(clip->start) - clip->in + clip->length;
}

// Lower-casing the last four characters lets ".MP3" match too; the size test keeps substr within a
// short name.
bool endsWithMp3(const std::string& name)
{
    if (name.size() < 4)
        return false;
    return classic::asciiLower(name.substr(name.size() - 4)) == ".mp3";
}

// A short audio-only recording (a lav), not a music bed.
bool lavLink(const MediaLink* link)
{
    return classic::audioOnly(link) && link->mediaFile->durationSeconds < kLavMaxSeconds &&
           !endsWithMp3(link->mediaFile->fileName);
}

// A replaced time wins when it is positive. The result can still be zero or negative, so callers
// must check it before use.
int64_t clockMs(const MediaFile* file)
{
    return file->replacedDateTimeMs > 0 ? file->replacedDateTimeMs : file->recTimeMs;
}

// Seats every clip of the link at `target` and pins it there.
void seatLocked(LinkClips& lc, MediaLink* link, int64_t target)
{
    seatLinkSynced(lc, link, target);
    // solid() accepts locked clips, so a file seated here counts as placed content for later pairs
    // that do not exclude it.
    for (Clip* clip : lc.of(link))
        clip->locked = true;
}

// Works on the caller's LinkClips and anchors by reference, so both must outlive it. It stores
// nothing between pairs itself; what one pair leaves for the next lies in the LinkClips and the
// clips.
class Handoffs {
public:
    Handoffs(LinkClips& lc, const Anchors& anchors, double fps) : lc(lc), anchors(anchors), fps(fps) {}

    // Hands C over behind the placed content; true when anything moved.
    bool pair(MediaLink* P, MediaLink* C)
    {
        if (!lc.hasOrigin(P) || !lc.hasOrigin(C))
            return false;
        const int64_t originP = lc.originOr(P, 0);
        const int64_t originC = lc.originOr(C, 0);
        if (originP < kLatePredecessor || solved(lc, C))
            return false;
        const bool before = originC < originP;
        const std::vector<Clip*>& clipsC = lc.of(C);
        bool lockedAny = false;
        double maxDur = 0.0;
        int64_t maxSrcLen = 0;
        // Gathers over all clips of C whether one is locked, the longest file in seconds and the
        // longest used source range in frames. The last two stay 0 when nothing supplies a value,
        // which later turns the lav step off.
        for (const Clip* clip : clipsC) {
            lockedAny = lockedAny || clip->locked;
            if (clip->mediaLink && clip->mediaLink->mediaFile)
                maxDur = std::max(maxDur, clip->mediaLink->mediaFile->durationSeconds);
            maxSrcLen = std::max<int64_t>(maxSrcLen, static_cast<int64_t>(clip->out) - clip->in);
        }
        // A follower placed after its predecessor only counts when a positional rule pinned it.
        if (!before && !(lockedAny && maxDur >= 1.0))
            return false;

        // at() throws for a missing key, so both links must be in the anchors; trackVideoLinks is
        // given the same map.
        const int64_t anchorP = anchors.at(P), anchorC = anchors.at(C);
        const int64_t inputDistance = anchorC - anchorP;
        if (inputDistance < kMinInputDistance || inputDistance > kMaxInputDistance)
            return false;

        // Companions travel with C, so their ends must not push back the very place they are sent
        // to. P and C are left out for the same measurement.
        const std::vector<MediaLink*> companions = companionsOf(P, C, originC);
        LinkSet excluded(companions.begin(), companions.end());
        excluded.insert(P);
        excluded.insert(C);

        // No filter and the widest limits: the latest end of any solid clip that is not excluded.
        int64_t contentEnd = solidEnd(excluded, nullptr, INT64_MIN, INT64_MAX);
        if (originC > 500 && before && maxDur > 0.0 && maxDur < kVeryShortSeconds && contentEnd > 0 && maxSrcLen > 0)
            contentEnd = lavEnd(P, C, excluded, contentEnd, maxSrcLen);

        // The sum contentEnd + placedDist is the later of contentEnd and originP plus the input
        // distance. With originP 120000 and distance 3000, a content end of 121000 gives
        // placedDist 2000 and place 123000; a content end of 125000 gives placedDist 0 and place
        // 125000.
        const int64_t placedDist = std::max<int64_t>(0, originP - contentEnd - anchorP + anchorC);
        int64_t islandMin = originC;
        for (MediaLink* L : companions)
            islandMin = std::min(islandMin, lc.originOr(L, islandMin));
        // The group only ever moves later: its earliest origin must lie more than 24 frames before
        // the new place.
        if (!(islandMin + kMinMove < contentEnd + placedDist) || clipsC.empty() || solved(lc, C))
            return false;

        // The earliest member lands on the new place and the others keep their offsets. With C at
        // 4000, a companion at 3500 and place 123000, delta is 119500: the companion goes to
        // 123000 and C to 123500.
        const int64_t delta = contentEnd + placedDist - islandMin;
        const int64_t target = originC + delta;
        if (std::llabs(target - originC) <= kMinMove)
            return false;
        seatLocked(lc, C, target);
        Log::info("[V2 DISTRIBUTE BY PLACE] %s -> %s target=%lld (contentEnd=%lld placedDist=%lld islandMin=%lld)",
                  classic::nameOf(P), classic::nameOf(C), static_cast<long long>(target),
                  static_cast<long long>(contentEnd), static_cast<long long>(placedDist),
                  static_cast<long long>(islandMin));

        for (MediaLink* L : companions) {
            if (!lc.hasOrigin(L) || lc.of(L).empty())
                continue;
            const int64_t newPos = lc.originOr(L, 0) + delta;
            if (std::llabs(delta) <= kMinMove)
                continue;
            seatLocked(lc, L, newPos);
            Log::info("[V2 DISTRIBUTE BY PLACE COMPANION] %s delta=%+lld -> %lld", classic::nameOf(L),
                      static_cast<long long>(delta), static_cast<long long>(newPos));
        }
        return true;
    }

private:
    // Early-placed videos of C's synchro group.
    std::vector<MediaLink*> companionsOf(MediaLink* P, MediaLink* C, int64_t originC) const
    {
        std::vector<MediaLink*> out;
        // When C itself already stands at 100000 or later, it moves without companions.
        if (originC >= kLatePredecessor)
            return out;
        int32_t groupC = -1;
        // The first clip of C with a group index decides the group; further indices on its other
        // clips are not looked at.
        for (const Clip* clip : lc.of(C))
            if (clip->syncGroupIndex >= 0) {
                groupC = clip->syncGroupIndex;
                break;
            }
        if (groupC < 0)
            return out;
        for (const auto& [L, originL] : lc.origin) {
            if (L == P || L == C || !classic::hasVideo(L) || originL >= kLatePredecessor)
                continue;
            const auto& clips = lc.of(L);
            if (std::any_of(clips.begin(), clips.end(), [&](const Clip* c) { return c->syncGroupIndex == groupC; }))
                out.push_back(L);
        }
        return out;
    }

    // Largest end of a solid clip outside `excluded` (of links passing `keep` when given) lying
    // strictly between `above` and `below`; 0 when there is none.
    int64_t solidEnd(const LinkSet& excluded, bool (*keep)(const MediaLink*), int64_t above, int64_t below) const
    {
        // The flag, not the value, tells whether an end was found, so negative ends compare
        // correctly. A caller cannot tell a real end of 0 from none.
        bool any = false;
        int64_t best = 0;
        for (const auto& [link, clips] : lc.clips) {
            if (excluded.count(link) || (keep && !keep(link)))
                continue;
            for (const Clip* clip : clips) {
                if (!solid(clip))
                    continue;
                const int64_t end = clipEnd(clip);
                if (end <= above || end >= below)
                    continue;
                if (!any || end > best)
                    best = end;
                any = true;
            }
        }
        return any ? best : 0;
    }

    // A very short file right after its predecessor takes the end of a lav recording that
    // finishes after the predecessor, or its recording-time place when the two agree.
    int64_t lavEnd(MediaLink* P, MediaLink* C, const LinkSet& excluded, int64_t contentEnd, int64_t maxSrcLen) const
    {
        const int64_t originP = lc.originOr(P, 0);
        // Starting from originP gives a lower bound even when P has no clips. All clips of P count
        // here, solid or not.
        int64_t predEnd = originP;
        for (const Clip* clip : lc.of(P))
            predEnd = std::max(predEnd, clipEnd(clip));
        // Only a lav that ends after P and before the content end can pull the place forward. When
        // there is none the result is 0, which is below predEnd because pair() requires P at
        // 100000 or later.
        const int64_t cursorEnd = solidEnd(excluded, &lavLink, predEnd, contentEnd);
        if (cursorEnd <= predEnd)
            return contentEnd;
        // Lets C finish together with the lav: a lav end of 125300 and a source range of 300
        // frames give 125000.
        int64_t align = cursorEnd - maxSrcLen;
        if (fps > 1.0 && P->mediaFile && C->mediaFile) {
            const int64_t tP = clockMs(P->mediaFile), tC = clockMs(C->mediaFile);
            // The clocks are used only when both are set and C was recorded after P.
            if (0 < tP && tP < tC) {
                // Turns the clock difference into frames after P: 200240 ms at 25 fps is 5006
                // frames, so originP 120000 gives 125006. That is 6 frames from an align of 125000
                // and replaces it; a difference above 12 would leave align as it was.
                const int64_t lavAlign =
                    originP + std::llround(static_cast<double>(tC - tP) * fps / 1000.0);
                if (lavAlign > predEnd && std::llabs(lavAlign - align) <= kLavAgreement) {
                    Log::info("[V2 DISTRIBUTE BY PLACE] lav-predecessor recTime refine lavAlign=%lld -> %lld "
                              "(global was %lld)",
                              static_cast<long long>(align), static_cast<long long>(lavAlign),
                              static_cast<long long>(contentEnd));
                    align = lavAlign;
                }
            }
        }
        // A lav that outlasts P by no more than C's source range would start C inside P or right
        // at its end, so the general content end is kept.
        if (align <= predEnd)
            return contentEnd;
        Log::info("[V2 DISTRIBUTE BY PLACE] lav-predecessor cursor end=%lld align=%lld (global was %lld)",
                  static_cast<long long>(cursorEnd), static_cast<long long>(align),
                  static_cast<long long>(contentEnd));
        // pair() treats this as the content end, so the input distance after P can still push C
        // later.
        return align;
    }

    LinkClips& lc;
    const Anchors& anchors;
    const double fps;
};

}  // namespace

void applyShortVideoTailHandoffs(Sequence* sequence, const std::map<MediaLink*, int64_t>& anchors, double fps)
{
    if (!sequence)
        return;
    LinkClips lc = buildLinkClips(sequence);
    Handoffs handoffs(lc, anchors, fps);
    bool moved = false;
    for (const auto& track : sequence->videoTracks) {
        if (!track)
            continue;
        const std::vector<MediaLink*> links = trackVideoLinks(*track, anchors);
        // Going forward, each link is handled as a follower before it serves as the predecessor of
        // the next one.
        for (size_t i = 1; i < links.size(); ++i)
            if (handoffs.pair(links[i - 1], links[i]))
                moved = true;
    }
    if (moved)
        resortTracks(sequence);
}

}  // namespace engine_v2
