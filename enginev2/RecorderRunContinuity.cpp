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

constexpr const char* kBlocked = " blocked by a locked clip";

}  // namespace

Move RunState::moveLinkWithMate(MediaLink* link, int64_t delta, bool force)
{
    const int64_t before = origin(link);
    const Move own = moveLink(link, delta, force, false);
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
    // The line reports the pair: as it stands when either of the two moved, as blocked when
    // locks held both.
    const bool pairMoved = mateMove == Move::Done || moved != 0;
    if (pairMoved || own == Move::Locked || mateMove == Move::Locked)
        Log::info("[V2 RECORDER RUN PAIR SHIFT] %s with %s delta=%+lld mateDelta=%+lld%s", nameOf(link), nameOf(mate),
                  static_cast<long long>(moved), static_cast<long long>(mateDelta), pairMoved ? "" : kBlocked);
    return own;
}

void RunState::continuityMove(MediaLink* prev, MediaLink* cur, int64_t target, int64_t delta, bool force,
                              bool smallNudge)
{
    const bool bothMembers = isRunMember(prev) && isRunMember(cur);
    Move move;
    if (smallNudge && std::llabs(delta) <= 3) {
        move = moveLink(cur, delta, force, false);
    } else {
        // Two run members belong together whatever locked either of them.
        move = moveLinkWithMate(cur, delta, force || bothMembers);
    }
    // A lock that held cur is said on the line; what its mate did counts by itself.
    if (move == Move::NoClips)
        return;
    Log::info("[V2 RECORDER RUN CONTINUITY] %s -> %s target=%lld delta=%+lld%s", nameOf(prev), nameOf(cur),
              static_cast<long long>(target), static_cast<long long>(delta), move == Move::Locked ? kBlocked : "");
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

namespace {

constexpr int64_t kTimelineStart = 48;  // frames from zero that still count as the opening
constexpr int64_t kMargin = 3;          // gap left after the file before
constexpr int64_t kSecondaryBedMargin = 51;

bool within(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

}  // namespace

void RunState::consecutiveMp3Pair(MediaLink* prev, MediaLink* cur)
{
    const int64_t p = origin(prev);
    const int64_t prevDur = prev->mediaFile ? prev->mediaFile->durationFrames : 0;
    const int64_t t0 = p + prevDur;
    const int64_t off = origin(cur) - t0;
    const int64_t curDur = cur->mediaFile ? cur->mediaFile->durationFrames : 0;
    const bool secondaryBed = quality == 4 && mixedRecorderScene && primaryMp3Bed && isMp3BedLink(cur) &&
                              cur != primaryMp3Bed;
    MediaLink* curMate = findTrMicMate(cur);
    MediaLink* prevMate = findTrMicMate(prev);
    const bool mateAtStart = curMate && hasOrigin(curMate) && origin(curMate) <= kTimelineStart;
    const bool mateLate = curMate && hasOrigin(curMate) && origin(curMate) > p + kTimelineStart;

    // The TrMic recordings that go with the two files lay end to end before sync: the second
    // file follows the end of the first one's recording.
    if (curMate && prevMate && curMate != prevMate && curMate->mediaFile && prevMate->mediaFile &&
        hasOrigin(prevMate)) {
        const auto curMateAnchor = anchorOf(curMate);
        const auto prevMateAnchor = anchorOf(prevMate);
        const int64_t prevMateDur = prevMate->mediaFile->durationFrames;
        if (curMateAnchor && prevMateAnchor && prevMateDur > 0 &&
            std::llabs(*curMateAnchor - *prevMateAnchor - prevMateDur) <= 12) {
            const int64_t mateEnd = origin(prevMate) + prevMateDur;
            const int64_t delta = mateEnd - origin(cur);
            if (mateEnd > t0 + 1000 && std::llabs(delta) > 100) {
                if (moveLinkWithMate(cur, delta, true) == Move::Done)
                    Log::info("[V2 RECORDER RUN CONTINUITY] %s -> %s target=%lld delta=%+lld (via TrMic mate end %s)",
                              nameOf(prev), nameOf(cur), static_cast<long long>(mateEnd),
                              static_cast<long long>(delta), nameOf(prevMate));
                return;
            }
        }
    }

    bool force = false;
    int64_t target = 0;
    if (pileAnchored) {
        target = t0;
        force = true;
    } else if (off >= -8 && mateAtStart) {
        if (off <= 8)
            return;
        target = t0 + kMargin;
        force = true;
    } else if (p <= kTimelineStart && within(off, -2, 2)) {
        // At the very opening a short second file gets a two-second lead.
        force = true;
        target = t0;
        if (curDur > 0 && curDur < std::llround(1500.0 * fps) && 2 * curDur < prevDur)
            target += std::llround(2.0 * fps);
    } else if (within(off, -8, 8)) {
        if (!(off > 1 || mateLate))
            return;
        target = t0 + kMargin;
        force = true;
    } else if (off > 8) {
        target = t0 + kMargin;
        force = true;
    } else if (within(off, -24, -9)) {
        if (secondaryBed) {
            if (hasStrongVideoRecord(cur))
                return;
            target = t0 + kSecondaryBedMargin;
            force = true;
        } else {
            target = t0 + kMargin;
        }
    } else {
        target = t0;
    }

    const int64_t delta = target - origin(cur);
    // Tiny moves and clear ones only; in between the sound placement is as good as the rule.
    if (delta == 0 || within(std::llabs(delta), 4, 25))
        return;
    continuityMove(prev, cur, target, delta, force, true);
}

}  // namespace engine_v2::recorder_runs
