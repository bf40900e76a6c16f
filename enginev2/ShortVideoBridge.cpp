/*
 * Moves short videos to the place a match record gives them beside another short video, then
 * shifts neighbouring videos by the same amount. One filter, qualifyingPair, is used twice: a
 * first scan collects the set of bridge videos, and each round repeats it to work out the moves.
 * The set must be complete before the first move, because the follow-up step uses it to leave
 * other bridge videos alone. Positions are handled through one LinkClips built at the start, while
 * the anchors only tell who followed whom before syncing.
 */
#include "enginev2/ShortVideoBridge.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "classic/LinkFacts.h"
#include "classic/RecordOps.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace engine_v2 {

namespace {

using classic::nameOf;

constexpr double kShortVideoSeconds = 300.0;
constexpr int64_t kMinDelta = 300;
constexpr int64_t kMaxDelta = 3000;
constexpr int64_t kFollowMinGap = 1000;
constexpr int64_t kFollowMaxGap = 6000;
constexpr int64_t kFollowMinDelta = 2;
constexpr int kIterations = 4;

// A file without a positive length fails the test instead of passing as very short, and one of
// exactly 300 s is already too long.
bool shortVideo(const MediaLink* link)
{
    const MediaFile* file = link ? link->mediaFile : nullptr;
    return file && file->hasVideo && file->durationSeconds > 0.0 && file->durationSeconds < kShortVideoSeconds;
}

// Two short videos the rule makes a pair: the one that stays and the bridge video that moves.
bool shortVideoBridgePair(MediaLink* a, MediaLink* b, const ShortVideoBridgeRule& rule, MediaLink*& stays,
                          MediaLink*& bridge)
{
    // A video matched with itself (two links of one file name) is no pair.
    if (!rule || a == b || !shortVideo(a) || !shortVideo(b))
        return false;
    // The answer is compared by pointer, so a result that is neither a nor b counts as no pair,
    // just like null.
    const MediaLink* mover = rule(a, b);
    if (mover == a) {
        stays = b;
        bridge = a;
        return true;
    }
    if (mover == b) {
        stays = a;
        bridge = b;
        return true;
    }
    return false;
}

using LinkByName = std::map<std::string, MediaLink*>;

// Exchanges the link held by a record's cache for the sequence's link with the same file name,
// which is the one LinkClips is asked about. Null when the cache has no file or the sequence has
// no such name; shortVideo() then rejects the pair.
MediaLink* resolve(const LinkByName& byName, const SynchroCache* cache)
{
    if (!cache || !cache->link || !cache->link->mediaFile)
        return nullptr;
    const auto it = byName.find(cache->link->mediaFile->fileName);
    return it == byName.end() ? nullptr : it->second;
}

// Keeps a pair in two views: a and b preserve the record's sides, which decide the sign of the
// shift, while stays and bridge hold the roles the rule gave them.
struct Pair {
    MediaLink* a = nullptr;  // resolved side a
    MediaLink* b = nullptr;
    MediaLink* stays = nullptr;
    MediaLink* bridge = nullptr;
};

bool qualifyingPair(const MatchTableRecord& record, const LinkByName& byName, float minGrade,
                    const ShortVideoBridgeRule& rule, Pair& pair)
{
    // The negated comparison also drops a grade that is not a number. `pair` is written only when
    // every test has passed.
    if (!record.valid || !(record.rates.grade >= minGrade))
        return false;
    Pair p;
    p.a = resolve(byName, record.cacheA);
    p.b = resolve(byName, record.cacheB);
    if (!shortVideoBridgePair(p.a, p.b, rule, p.stays, p.bridge))
        return false;
    pair = p;
    return true;
}

}  // namespace

void applyShortVideoBridge(Sequence* sequence, const std::vector<MatchTableRecord>& records,
                           const std::map<MediaLink*, int64_t>& anchors, float minGrade, int hop, double fps,
                           double rate)
{
    // With an empty rule each record is rejected, so the set of bridge videos stays empty and the
    // full form returns before its first round.
    applyShortVideoBridge(sequence, records, anchors, minGrade, hop, fps, rate, ShortVideoBridgeRule{});
}

void applyShortVideoBridge(Sequence* sequence, const std::vector<MatchTableRecord>& records,
                           const std::map<MediaLink*, int64_t>& anchors, float minGrade, int hop, double fps,
                           double rate, const ShortVideoBridgeRule& rule)
{
    if (!sequence)
        return;
    LinkClips links = buildLinkClips(sequence);
    const LinkByName byName = linksByFileName(sequence);

    // Qualifying records do not depend on where links stand, so their bridge videos, which
    // never follow another bridge video, are known once for the whole call.
    LinkSet bridges;
    for (const MatchTableRecord& record : records) {
        Pair pair;
        if (qualifyingPair(record, byName, minGrade, rule, pair))
            bridges.insert(pair.bridge);
    }
    if (bridges.empty())
        return;
    const std::vector<MediaLink*> anchorOrder = linksInMediaOrder(anchors);

    for (int iteration = 0; iteration < kIterations; ++iteration) {
        bool moved = false;
        for (const MatchTableRecord& record : records) {
            Pair pair;
            if (!qualifyingPair(record, byName, minGrade, rule, pair))
                continue;
            // Without this test the fallback of 0 in originOr would pass for a real position at
            // frame 0.
            if (!links.hasOrigin(pair.stays) || !links.hasOrigin(pair.bridge))
                continue;
            // origin(a) - origin(b) = t, truncated toward zero.
            const int64_t t =
                static_cast<int64_t>(std::trunc(classic::preciseShiftFramesForRecord(record, hop, fps, rate)));
            const int64_t anchorOrigin = links.originOr(pair.stays, 0);
            // With the staying video at 10000 and t = 400, the bridge goes to 10400 when it is
            // side a and to 9600 when it is side b.
            const int64_t target = pair.bridge == pair.a ? anchorOrigin + t : anchorOrigin - t;
            const int64_t delta = target - links.originOr(pair.bridge, 0);
            // Both limits still move: a bridge at 9000 with target 10400 has delta 1400 and goes,
            // while target 9200 (delta 200) or 13000 (delta 4000) leaves it where it is.
            if (std::llabs(delta) < kMinDelta || std::llabs(delta) > kMaxDelta)
                continue;
            // Checked before the follow-up, so a locked bridge also keeps its followers in place.
            if (links.locked(pair.bridge))
                continue;
            seatLinkSynced(links, pair.bridge, target);
            Log::info("[V2 SHORT VIDEO BRIDGE] %s -> %s target=%lld delta=%+lld grade=%.4f", nameOf(pair.bridge),
                      nameOf(pair.stays), static_cast<long long>(target), static_cast<long long>(delta),
                      static_cast<double>(record.rates.grade));
            moved = true;

            // Without a pre-sync position nothing can be said to have followed the bridge; its own
            // move still stands.
            const auto bridgeAnchor = anchors.find(pair.bridge);
            if (bridgeAnchor == anchors.end() || std::llabs(delta) <= kFollowMinDelta)
                continue;
            for (MediaLink* link : anchorOrder) {
                if (link == pair.bridge || !classic::hasVideo(link) || bridges.count(link))
                    continue;
                // The gap comes from the pre-sync timeline, not from current places. With the
                // bridge at 5000, a video at 7500 follows (gap 2500), while one at 5800 or 11500
                // does not.
                const int64_t gap = anchors.at(link) - bridgeAnchor->second;
                if (gap < kFollowMinGap || gap > kFollowMaxGap || !links.hasOrigin(link))
                    continue;
                if (links.locked(link))
                    continue;
                // The shift is added to the follower's current place. Its old distance to the
                // bridge is not restored, so an offset it gained earlier remains.
                seatLinkSynced(links, link, links.originOr(link, 0) + delta);
                Log::info("[V2 SHORT VIDEO BRIDGE FOLLOW-UP] Propagated shift of %+lld to %s",
                          static_cast<long long>(delta), nameOf(link));
            }
        }
        // Followers move only after a bridge did, so a round without a bridge move changed nothing
        // and needs no sorting.
        if (!moved)
            break;
        resortTracks(sequence);
    }
}

}  // namespace engine_v2
