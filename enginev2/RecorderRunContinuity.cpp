#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "classic/LinkFacts.h"
#include "classic/ReDivorizaLog.h"
#include "enginev2/ReDivorizaPolicy.h"
#include "enginev2/RecorderRunState.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::recorder_runs {

using classic::nameOf;

namespace {

void logRefused(const MediaLink* link, int64_t delta)
{
    Log::info("[LOCKED] %s: shift by %+lld frames refused", nameOf(link), static_cast<long long>(delta));
}

}  // namespace

Move RunState::moveLinkWithMate(MediaLink* link, int64_t delta, bool force)
{
    const int64_t before = origin(link);
    const Move own = moveLink(link, delta, force, false);
    if (own == Move::Locked)
        logRefused(link, delta);
    const MediaFile* file = link ? link->mediaFile : nullptr;
    if (!hasMp3Extension(link) || !file || file->hasVideo)
        return own;
    MediaLink* mate = findTrMicMate(link);
    if (!mate || !hasOrigin(mate))
        return own;

    const int64_t moved = origin(link) - before;
    const int64_t linkOrigin = origin(link);
    // Without a record between the two the mate keeps its distance; with one it sits where the
    // record measured it, against the file's origin as it now stands.
    int64_t mateTarget = origin(mate) + moved;
    bool seat = false;
    for (const MatchTableRecord& record : records) {
        const MediaLink* a = record.cacheA ? record.cacheA->link : nullptr;
        const MediaLink* b = record.cacheB ? record.cacheB->link : nullptr;
        if (!((a == link && b == mate) || (a == mate && b == link)))
            continue;
        const int64_t shift = ReDivorizaLog::shiftFramesForRecord(record, hop, fps, rate);
        mateTarget = a == link ? linkOrigin - shift : linkOrigin + shift;
        seat = true;
        break;
    }
    const int64_t mateDelta = mateTarget - origin(mate);
    if (mateDelta == 0 && !seat)
        return own;
    const Move mateMove = moveLink(mate, mateDelta, force, seat);
    if (mateMove == Move::Locked) {
        logRefused(mate, mateDelta);
        return own;
    }
    if (mateMove == Move::Done)
        Log::info("[V2 RECORDER RUN PAIR SHIFT] %s with %s delta=%+lld mateDelta=%+lld", nameOf(link), nameOf(mate),
                  static_cast<long long>(moved), static_cast<long long>(mateDelta));
    return own;
}

void RunState::continuityMove(MediaLink* prev, MediaLink* cur, int64_t target, int64_t delta, bool force,
                              bool smallNudge)
{
    const bool bothMembers = isRunMember(prev) && isRunMember(cur);
    Move move;
    if (smallNudge && std::llabs(delta) <= 3) {
        move = moveLink(cur, delta, force, false);
        if (move == Move::Locked)
            logRefused(cur, delta);
    } else {
        // Two run members belong together whatever locked either of them.
        move = moveLinkWithMate(cur, delta, force || bothMembers);
    }
    if (move != Move::Done)
        return;
    Log::info("[V2 RECORDER RUN CONTINUITY] %s -> %s target=%lld delta=%+lld", nameOf(prev), nameOf(cur),
              static_cast<long long>(target), static_cast<long long>(delta));
}

void RunState::continuityRule(MediaLink* prev, MediaLink* cur, int64_t t0)
{
    int64_t target = t0;
    // After an mp3 file comes what follows its TrMic recording: no earlier than that one's end.
    if (hasMp3Extension(prev) && !hasMp3Extension(cur)) {
        const MediaLink* mate = findTrMicMate(prev);
        if (mate && mate->mediaFile && hasOrigin(mate))
            target = std::max(t0, origin(mate) + mate->mediaFile->durationFrames);
    }
    const int64_t delta = target - origin(cur);
    if (std::llabs(delta) <= 100)
        return;
    continuityMove(prev, cur, target, delta, false, false);
}

void RunState::consecutiveMp3Pair(MediaLink*, MediaLink*) {}

}  // namespace engine_v2::recorder_runs
