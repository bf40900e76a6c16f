/*
 * Moves clips to new places on the timeline, working with origins, the frame where a link's media
 * time zero falls. Two passes are driven by match records: a record's shift added to one side's
 * origin, or subtracted from it, gives the target origin of the other. The recorder snap reads its
 * origins from `savedLinkOrigins`, while the bridge pass reads `linkOrigins` again for each
 * record, so a later record works from whatever that map then holds. The other two passes use no
 * records: one slides the placed content to frame zero, the other nudges camera families by one
 * frame.
 */
#include "classic/PhaseBSeats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkClipMaps.h"
#include "classic/LinkFacts.h"
#include "classic/RecordOps.h"
#include "classic/SynchroSequence.h"
#include "classic/TailExactSnaps.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace classic {

namespace {

MediaLink* linkOf(const SynchroCache* cache)
{
    return cache ? cache->link : nullptr;
}

bool hasVideoFile(const MediaLink* link)
{
    return link && link->mediaFile && link->mediaFile->hasVideo;
}

constexpr double kShortVideoSeconds = 300.0;
// Frames. A bridge closer to its target than this stays put, which also lets the passes settle
// once the bridges are seated.
constexpr int64_t kBridgeMinDelta = 300;
constexpr int64_t kBridgeMaxDelta = 3000;
// Frames from the bridge's anchor to the follower's, both ends included. With the bridge at 2000,
// anchors from 3000 to 8000 follow; videos before the bridge never do.
constexpr int64_t kFollowMinGap = 1000;
constexpr int64_t kFollowMaxGap = 6000;
// Upper limit on passes, in case moving one bridge keeps giving another a reason to move.
constexpr int kBridgePasses = 4;

// A record between two short videos that the rule makes a bridge pair: the resolved sides and
// which of them moves. False for anything else.
struct BridgePair {
    MediaLink* a = nullptr;
    MediaLink* b = nullptr;
    BridgeRole role = BridgeRole::None;
};

// Filters from cheap to costly and writes `pair` only when it returns true. The sides are the
// links found by media name, which need not be the pointers the record's caches hold, so callers
// must use `pair` for lookups and moves.
bool shortVideoPair(const ClassicAudioSyncState& state, const SynchroSequence* synchro, const MatchTableRecord& r,
                    float threshold, const BridgePairRule& rule, BridgePair& pair)
{
    if (!r.valid || r.rates.grade < threshold || !rule)
        return false;
    MediaLink* a = linkByMediaName(state, linkOf(r.cacheA));
    MediaLink* b = linkByMediaName(state, linkOf(r.cacheB));
    if (!hasVideoFile(a) || !hasVideoFile(b) || state.fps <= 0.0)
        return false;
    const auto clipsOf = [synchro](MediaLink* l) -> const std::vector<Clip*>* {
        if (!synchro)
            return nullptr;
        const auto it = synchro->clipsByLink.find(l);
        return it == synchro->clipsByLink.end() ? nullptr : &it->second;
    };
    const double da = linkDurationSeconds(a, state.fps, clipsOf(a));
    const double db = linkDurationSeconds(b, state.fps, clipsOf(b));
    // Written as a negated range so that a zero or NaN duration is refused along with the long
    // ones; exactly 300 seconds is already too long.
    if (!(da > 0.0 && da < kShortVideoSeconds && db > 0.0 && db < kShortVideoSeconds))
        return false;
    const BridgeRole role = rule(a, b);
    if (role == BridgeRole::None)
        return false;
    pair = {a, b, role};
    return true;
}

// Any role other than side a reads as side b, even None, so pass only a pair that shortVideoPair
// has accepted.
MediaLink* bridgeOf(const BridgePair& p)
{
    return p.role == BridgeRole::BridgeIsSideA ? p.a : p.b;
}

// Carries the videos that followed the bridge camera on the input timeline by its move.
void followBridge(ClassicAudioSyncState& state, const SynchroSequence* synchro, float threshold,
                  const BridgePairRule& rule, MediaLink* bridge, int64_t delta)
{
    const auto bridgeAnchor = state.linkAnchors.find(bridge);
    for (const auto& [link, anchor] : state.linkAnchors) {
        if (link == bridge || !hasVideoFile(link))
            continue;
        // The bridge camera of another pair is seated by its own record.
        bool bridgeOfPair = false;
        // Scans the whole table again for each video, under the same threshold and rule as the
        // caller, so both agree on which links are bridges.
        for (const MatchTableRecord& r : *state.records) {
            BridgePair p;
            if (shortVideoPair(state, synchro, r, threshold, rule, p) && bridgeOf(p) == link) {
                bridgeOfPair = true;
                break;
            }
        }
        if (bridgeOfPair || bridgeAnchor == state.linkAnchors.end())
            continue;
        // The gap is measured between anchors, but the move is applied to the current origin. With
        // anchors 2000 and 4500 the gap is 2500; a delta of +600 then takes a follower whose
        // origin is 4700 to 5300.
        const int64_t gap = anchor - bridgeAnchor->second;
        if (gap < kFollowMinGap || gap > kFollowMaxGap)
            continue;
        const auto origin = state.linkOrigins.find(link);
        if (origin == state.linkOrigins.end())
            continue;
        if (seatLinkAtOrigin(state, link, origin->second + delta))
            Log::info("[SHORT VIDEO BRIDGE FOLLOW-UP] Propagated shift of %+lld to contiguous clip %s",
                      static_cast<long long>(delta), nameOf(link));
    }
}

struct SnapCandidate {
    MediaLink* recorder = nullptr;
    int64_t target = 0;
    float grade = 0.0f;
};

}  // namespace

// Slides the placed clips together so that the earliest media time zero lands on frame 0, keeping
// their distances to each other. Returns false when nothing is placed or the content already
// starts there.
bool applyRecorderZeroAnchor(ClassicAudioSyncState& state)
{
    Sequence* seq = state.sequence;
    if (!seq)
        return false;
    std::vector<Clip*> placed;
    int64_t earliest = INT64_MAX;
    for (Clip* c : seq->allClips()) {
        if (!c || !(c->synced || c->analysedNotSynced))
            continue;
        placed.push_back(c);
        // Uses the media's time zero, not the visible start. A clip with start 500 and in 120
        // gives 380; if that is the earliest, the clip ends up at start 120. The value can be
        // negative, and the content then moves right.
        earliest = std::min<int64_t>(earliest, static_cast<int64_t>(c->start) - c->in);
    }
    if (placed.empty() || earliest == 0)
        return false;
    // The content moves as one, locked clips with the rest.
    for (Clip* c : placed)
        c->start = static_cast<int32_t>(static_cast<int64_t>(c->start) - earliest);
    resortSequenceTracks(seq);
    Log::info("[RECORDER ZERO ANCHOR] shifted sequence by %+lld to start at 0", static_cast<long long>(-earliest));
    return true;
}

// Works in two steps: first the best record for each video is chosen, then the videos are moved.
// Targets come from the saved origins, so one snap cannot alter another's target, and a video is
// moved at most once. The recorder itself stays where it is.
bool applyRecorderDirectSnap(ClassicAudioSyncState& state)
{
    if (!state.sequence || !state.records)
        return false;
    LinkMap<SnapCandidate> candidates;
    for (const MatchTableRecord& r : *state.records) {
        MediaLink* a = linkOf(r.cacheA);
        MediaLink* b = linkOf(r.cacheB);
        // Equal flags mean two videos or two audio files; past this test exactly one side is the
        // video.
        if (!a || !b || !a->mediaFile || !b->mediaFile || a->mediaFile->hasVideo == b->mediaFile->hasVideo)
            continue;
        // The record's overlap counts blocks of 100 fingerprint words.
        if (r.rates.roughRate < 0.7f || r.rates.refineRate < 0.8f || r.rates.overlap < 80 ||
            r.rates.grade < state.minGrade)
            continue;
        const bool videoIsA = a->mediaFile->hasVideo;
        MediaLink* video = videoIsA ? a : b;
        MediaLink* recorder = videoIsA ? b : a;
        if (!isRecorderLike(recorder) || (isMp3BedMediaLink(recorder) && state.qualityLevel > 3))
            continue;
        const auto origin = state.savedLinkOrigins.find(recorder);
        if (origin == state.savedLinkOrigins.end())
            continue;
        // shift = origin(a) - origin(b)
        const int64_t shift = shiftFramesForRecord(r, state.hop, state.fps, state.sampleRate);
        // With the recorder at 1000 and a shift of 250, a video on side a goes to 1250 and one on
        // side b to 750.
        int64_t target = videoIsA ? origin->second + shift : origin->second - shift;
        // One frame of correction chosen by the sign of the shift: 250 takes a frame off the
        // target, -250 adds one, and zero leaves it alone.
        if (state.mixedRecorderScene && state.qualityLevel == 4)
            target += shift < 0 ? 1 : (shift > 0 ? -1 : 0);
        const auto known = candidates.find(video);
        // The strict comparison keeps the earlier record in the table when grades tie.
        if (known == candidates.end() || r.rates.grade > known->second.grade)
            candidates[video] = {recorder, target, r.rates.grade};
    }
    if (candidates.empty())
        return false;

    ExactClipsOfLink clipsOfLink;
    ExactAnchors unused;
    buildExactLinkMaps(state.sequence, clipsOfLink, unused);
    bool snapped = false;
    for (const auto& [video, c] : candidates) {
        // A video with a locked clip is passed over without a line.
        if (hasLockedClip(clipsOfLink, video) ||
            !applyLinkTarget(clipsOfLink, state.savedLinkOrigins, video, c.target, 3))
            continue;
        Log::info("[RECORDER DIRECT SNAP] %s <- %s target=%lld grade=%.4f", nameOf(video), nameOf(c.recorder),
                  static_cast<long long>(c.target), static_cast<double>(c.grade));
        snapped = true;
    }
    if (snapped)
        resortSequenceTracks(state.sequence);
    return snapped;
}

float shortVideoBridgeThreshold(const ClassicAudioSyncState& state)
{
    return state.mixedRecorderScene && state.qualityLevel == 4 ? 0.65f : state.minGrade;
}

// Seats bridge videos against their short partners, pass after pass, until one moves nothing or
// the limit is reached. Returns the number of passes that moved something, from 0 to 4, not the
// number of clips.
int applyShortVideoBridgeFinal(ClassicAudioSyncState& state, const SynchroSequence* synchro, float threshold,
                               const BridgePairRule& rule)
{
    if (!state.sequence || !state.records || !rule)
        return 0;
    int movingPasses = 0;
    for (int pass = 0; pass < kBridgePasses; ++pass) {
        bool moved = false;
        for (const MatchTableRecord& r : *state.records) {
            BridgePair p;
            if (!shortVideoPair(state, synchro, r, threshold, rule, p))
                continue;
            MediaLink* bridge = bridgeOf(p);
            MediaLink* shortLink = bridge == p.a ? p.b : p.a;
            const auto shortOrigin = state.linkOrigins.find(shortLink);
            const auto bridgeOrigin = state.linkOrigins.find(bridge);
            if (shortOrigin == state.linkOrigins.end() || bridgeOrigin == state.linkOrigins.end())
                continue;
            // shift = origin(a) - origin(b)
            const int64_t s = std::llround(preciseShiftFramesForRecord(r, state.hop, state.fps, state.sampleRate));
            // With the partner at 5000 and s = -400, a bridge on side a goes to 4600 and one on
            // side b to 5400. If the first stood at 4000, delta is +600, inside the accepted
            // range.
            const int64_t target = bridge == p.a ? shortOrigin->second + s : shortOrigin->second - s;
            const int64_t delta = target - bridgeOrigin->second;
            if (std::llabs(delta) < kBridgeMinDelta || std::llabs(delta) > kBridgeMaxDelta)
                continue;
            // When the seat is refused the followers must stay too, or they would drift from a
            // bridge that never moved.
            if (!seatLinkAtOrigin(state, bridge, target))
                continue;
            Log::info("[SHORT VIDEO BRIDGE FINAL] %s -> %s target=%lld delta=%+lld grade=%.4f", nameOf(bridge),
                      nameOf(shortLink), static_cast<long long>(target), static_cast<long long>(delta),
                      static_cast<double>(r.rates.grade));
            followBridge(state, synchro, threshold, rule, bridge, delta);
            moved = true;
        }
        if (!moved)
            break;
        resortSequenceTracks(state.sequence);
        ++movingPasses;
    }
    return movingPasses;
}

// Shifts videos by -1 frame when their family key is shared by at least two links. Nothing here
// records that the bias was applied, so a second call would ask for another frame.
bool applyQualityFourBiases(ClassicAudioSyncState& state)
{
    if (state.qualityLevel != 4 || state.mixedRecorderScene || !state.sequence)
        return false;
    std::map<std::string, std::vector<MediaLink*>> families;
    // Collecting is kept apart from moving because a recorder found at the end of the map must
    // still cancel the whole bias before any clip has shifted.
    for (const auto& [link, origin] : state.savedLinkOrigins) {
        if (!link || !link->mediaFile)
            continue;
        // The recorder's clock sets the timeline; the bias is for camera-only shoots.
        if (isRecorderLike(link))
            return false;
        if (!link->mediaFile->hasVideo)
            continue;
        const std::string key = videoTemplateFamilyKey(link);
        // Videos without a family key are left out, otherwise unrelated files would be grouped as
        // one family under the empty key.
        if (!key.empty())
            families[key].push_back(link);
    }
    bool moved = false;
    for (const auto& [key, links] : families) {
        if (links.size() < 2)
            continue;
        for (MediaLink* link : links)
            if (shiftLinkClips(state, link, -1)) {
                Log::info("[Q4 VIDEO-ONLY FAMILY BIAS] %s -1 (family=%s)", nameOf(link), key.c_str());
                moved = true;
            }
    }
    return moved;
}

}  // namespace classic
