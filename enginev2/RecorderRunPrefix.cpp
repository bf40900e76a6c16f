#include <algorithm>
#include <cstdlib>

#include "classic/LinkFacts.h"
#include "enginev2/RecorderRunState.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"

namespace engine_v2::recorder_runs {

using classic::nameOf;

namespace {

constexpr double kLongRecordingSeconds = 3600.0;

}  // namespace

void RunState::moveIsland(const LinkSet& island, int64_t delta)
{
    for (MediaLink* member : island)
        if (hasOrigin(member))
            moveLink(member, delta, true, false);
}

void RunState::anchoredPair(const std::vector<MediaLink*>& runLinks, size_t index)
{
    MediaLink* cur = runLinks[index];
    if (!cur->mediaFile || cur->mediaFile->durationSeconds < kLongRecordingSeconds)
        return;
    MediaLink* prev = runLinks[index - 1];

    // The run files that lay end to end before cur, nearest first, up to one that sound
    // anchored itself.
    std::vector<MediaLink*> prefix;
    MediaLink* next = cur;
    for (size_t at = index - 1;; --at) {
        MediaLink* p = runLinks[at];
        if (!p->mediaFile || !isWalkMember(p))
            break;
        const auto pAnchor = anchorOf(p);
        const auto nextAnchor = anchorOf(next);
        const int64_t pDur = p->mediaFile->durationFrames;
        if (!pAnchor || !nextAnchor || pDur <= 0 || std::llabs(*nextAnchor - *pAnchor - pDur) > 12)
            break;
        if (isTrMicFile(p) && hasStrongMp3Record(p))
            break;
        prefix.push_back(p);
        if (at == 0)
            break;
        next = p;
    }

    // Each prefix file goes back to where it lay before sync, with what sound tied to it.
    for (MediaLink* x : prefix) {
        const auto anchor = anchorOf(x);
        if (!hasOrigin(x) || !anchor)
            continue;
        const int64_t d = *anchor - origin(x);
        if (std::llabs(d) <= 12)
            continue;
        LinkSet island = islandPartners(x);
        island.insert(x);
        moveIsland(island, d);
        Log::info("[V2 RECORDER RUN PREFIX NLE] %s -> %lld (delta=%+lld)", nameOf(x), static_cast<long long>(*anchor),
                  static_cast<long long>(d));
    }

    // cur itself only ever moves later: to its own pre-sync place or behind prev, whichever is later.
    int64_t target = *anchorOf(cur);
    if (prev->mediaFile && hasOrigin(prev))
        target = std::max(target, origin(prev) + prev->mediaFile->durationFrames);
    const int64_t d = target - origin(cur);
    if (d <= 100)
        return;
    LinkSet island = islandPartners(cur);
    island.insert(cur);
    moveIsland(island, d);
    Log::info("[V2 RECORDER RUN ISLAND LIFT] %s -> %lld (delta=%+lld members=%zu)", nameOf(cur),
              static_cast<long long>(target), static_cast<long long>(d), island.size());
}

}  // namespace engine_v2::recorder_runs
