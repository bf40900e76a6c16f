/*
 * Scans the match records once and moves a short video left near the start next to the much later
 * video it matches. The scan filters records and assigns the two roles from current origins; the
 * drag lambda then checks positions, clip states, shift and locks before it seats anything. Both
 * work on one LinkClips, and the tracks are sorted once at the end if something moved.
 */
#include "enginev2/ShortVideoTailMateDrag.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "classic/LinkFacts.h"
#include "classic/RecordOps.h"
#include "enginev2/ShortVideoBridge.h"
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

constexpr float kMinRefineRate = 0.9f;
constexpr double kShortVideoSeconds = 120.0;
constexpr int64_t kMateMinOrigin = 100000;
constexpr int64_t kShortMaxOrigin = 20000;
constexpr double kMaxShift = 48.0;
constexpr int64_t kMinDrag = 48;

// Must pass before resolve() is called, since that lambda follows the cache to its file without
// checking for null.
bool videoSide(const SynchroCache* cache)
{
    return cache && classic::hasVideo(cache->link);
}

}  // namespace

void applyShortVideoTailMateDrag(Sequence* sequence, const std::vector<MatchTableRecord>& records, int hop,
                                 double fps, double rate)
{
    if (!sequence || records.empty())
        return;
    LinkClips links = buildLinkClips(sequence);
    const std::map<std::string, MediaLink*> byName = linksByFileName(sequence);
    const auto resolve = [&byName](const SynchroCache* cache) -> MediaLink* {
        const auto it = byName.find(cache->link->mediaFile->fileName);
        return it == byName.end() ? nullptr : it->second;
    };

    bool moved = false;
    // Drags the short video next to its mate, where the record puts it.
    const auto drag = [&](const MatchTableRecord& record, MediaLink* a, MediaLink* mate, MediaLink* shortVideo) {
        if (!links.hasOrigin(mate) || !links.hasOrigin(shortVideo))
            return;
        const int64_t mateOrigin = links.originOr(mate, 0);
        const int64_t shortOrigin = links.originOr(shortVideo, 0);
        if (mateOrigin < kMateMinOrigin || shortOrigin > kShortMaxOrigin)
            return;
        // A single clip with this flag keeps the whole video where it is.
        for (const Clip* clip : links.of(shortVideo))
            if (clip->analysedNotSynced)
                return;
        const double s = classic::preciseShiftFramesForRecord(record, hop, fps, rate);
        if (std::fabs(s) > kMaxShift)
            return;
        // s = origin(a) - origin(b): side b sits s frames before side a.
        const double mateOriginD = static_cast<double>(mateOrigin);
        // With the mate at 150000 and s = 20, the short video goes to 149980 when the mate is side
        // a and to 150020 when it is side b, rounded to a whole frame.
        const int64_t target = std::llround(mate == a ? mateOriginD - s : mateOriginD + s);
        if (links.of(shortVideo).empty() || std::llabs(target - shortOrigin) <= kMinDrag)
            return;
        if (links.locked(shortVideo))
            return;
        seatLinkSynced(links, shortVideo, target);
        moved = true;
        Log::info("[V2 TAIL MATE DRAG] %s -> %s target=%lld (anchor=%lld shift=%.1f)", nameOf(mate),
                  nameOf(shortVideo), static_cast<long long>(target), static_cast<long long>(mateOrigin), s);
    };

    for (const MatchTableRecord& record : records) {
        // Written as a negated comparison so that a rate that is not a number is dropped as well.
        if (!record.valid || !(record.rates.refineRate >= kMinRefineRate))
            continue;
        if (!videoSide(record.cacheA) || !videoSide(record.cacheB))
            continue;
        MediaLink* a = resolve(record.cacheA);
        MediaLink* b = resolve(record.cacheB);
        if (!a || !b || a == b)
            continue;
        // The later-placed side is the mate; on equal origins side b is the candidate.
        const bool aIsShort = links.originOr(b, 0) > links.originOr(a, 0);
        // A link without an origin was compared as 0 above; drag() turns it away before its
        // position is used. With a at 500 and b at 150000, a is the short video.
        MediaLink* shortVideo = aIsShort ? a : b;
        MediaLink* mate = aIsShort ? b : a;
        if (!(shortVideo->mediaFile->durationSeconds < kShortVideoSeconds))
            continue;
        // Side a is passed along with the roles because the sign of the record's shift depends on
        // it.
        drag(record, a, mate, shortVideo);
    }
    if (moved)
        resortTracks(sequence);
}

}  // namespace engine_v2
