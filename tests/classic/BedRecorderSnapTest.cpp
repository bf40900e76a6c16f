/*
 * Tests the pass that takes a recording still at its input position and snaps it to where its
 * match record with an already placed take puts it. Stranded builds one such pair with its record,
 * and the tests vary the figures around the limits. A snapped take is marked synced and can anchor
 * others in a second round, so one call can work along a chain of records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using record_test::setShiftFrames;
using tarvelo::test::LogCapture;

namespace {

// A placed recorder take at `placedAt` (input position 250000) and a stranded one with its
// input position `strandedBase`, now `strandedOff` frames from it, and their record.
struct Stranded {
    RecordScene scene;
    MediaLink* placed = nullptr;
    MediaLink* stranded = nullptr;
    Clip* anchorClip = nullptr;
    Clip* mover = nullptr;
    // The state points at this member, so a copy of the struct would still refer to the vector of
    // the object it was copied from.
    std::vector<MatchTableRecord> records;

    // The placed take counts as an anchor by default because it is synced and sits 50000 frames
    // from its input position. strandedOff moves the other take away from its own, which the pass
    // tolerates up to 24 frames.
    Stranded(const std::string& strandedName, int64_t strandedBase, int32_t strandedOff, int64_t target,
             int32_t placedAt = 300000, bool placedSynced = true)
    {
        scene.state.mixedRecorderScene = true;
        scene.state.qualityLevel = 4;
        placed = scene.audio("TAKE_A.WAV", 600.0);
        stranded = scene.audio(strandedName, 600.0);
        scene.state.linkAnchors[placed] = 250000;
        scene.state.linkAnchors[stranded] = strandedBase;
        anchorClip = scene.clip(placed, 0, placedAt, 0, 250, true);
        anchorClip->synced = placedSynced;
        mover = scene.clip(stranded, 1, static_cast<int32_t>(strandedBase + strandedOff), 0, 250, true);
        records.push_back(scene.record(placed, stranded));
        records[0].rates.refineRate = 0.95f;
        records[0].rates.area = 0.9f;
        records[0].rates.overlap = 300;
        // The pass subtracts the shift from the anchor's start: for target 310000 the shift is
        // -10000, and 300000 + 10000 gives the target again.
        setShiftFrames(records[0], placedAt - target);  // the stranded take belongs at `target`
        scene.state.records = &records;
    }
};

}  // namespace

TEST(BedRecorderSnap, StrandedTakeIsSnappedOntoItsPlacedPartner)
{
    // A record passes in one of two ways: with refine 0.93 an area of 0.65 and an overlap of 100
    // are enough, while refine 0.925 needs area 0.95 and overlap 300. The take must also start
    // beyond frame 1000, and its target must be at least 1000 frames away and not negative. The
    // target of -1 is far enough away, so its sign alone rejects it.
    const struct {
        const char* what;
        float refine, area;
        int32_t overlap;
        int64_t base;
        int32_t off;
        int64_t target;
        bool snapped;
    } cases[] = {
        {"strong record", 0.95f, 0.9f, 300, 260000, 0, 310000, true},
        {"refine 0.925, area 0.95, overlap 300", 0.925f, 0.95f, 300, 260000, 0, 310000, true},
        {"refine 0.925, area 0.95, overlap 299", 0.925f, 0.95f, 299, 260000, 0, 310000, false},
        {"refine 0.925, area 0.94", 0.925f, 0.94f, 300, 260000, 0, 310000, false},
        {"refine 0.919", 0.919f, 0.95f, 300, 260000, 0, 310000, false},
        {"refine 0.93, area 0.65, overlap 100", 0.93f, 0.65f, 100, 260000, 0, 310000, true},
        {"refine 0.93, area 0.64", 0.93f, 0.64f, 100, 260000, 0, 310000, false},
        {"refine 0.93, overlap 99", 0.93f, 0.65f, 99, 260000, 0, 310000, false},
        {"24 frames from its input position", 0.95f, 0.9f, 300, 260000, 24, 310000, true},
        {"25 frames from its input position", 0.95f, 0.9f, 300, 260000, 25, 310000, false},
        {"target 1000 away", 0.95f, 0.9f, 300, 260000, 0, 261000, true},
        {"target 999 away", 0.95f, 0.9f, 300, 260000, 0, 260999, false},
        {"mover at 1001", 0.95f, 0.9f, 300, 1001, 0, 310000, true},
        {"mover at 1000", 0.95f, 0.9f, 300, 1000, 0, 310000, false},
        {"target before frame 0", 0.95f, 0.9f, 300, 260000, 0, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stranded s("TAKE_B.WAV", c.base, c.off, c.target);
        s.records[0].rates.refineRate = c.refine;
        s.records[0].rates.area = c.area;
        s.records[0].rates.overlap = c.overlap;
        LogCapture log;
        EXPECT_EQ(classic::applyRecorderBedSnapPass(s.scene.state), c.snapped);
        EXPECT_EQ(s.mover->start, c.snapped ? c.target : c.base + c.off);
        EXPECT_EQ(s.mover->synced, c.snapped);
        EXPECT_EQ(s.anchorClip->start, 300000);
        // The line gives the input position as original, not the start before the move: in the row
        // 24 frames off, the take sits at 260024 and the line says 260000.
        EXPECT_EQ(log.has("[INF] [RECORDER BED SNAP] TAKE_B.WAV <- TAKE_A.WAV target=" + std::to_string(c.target) +
                          " original=" + std::to_string(c.base)),
                  c.snapped);
    }
}

TEST(BedRecorderSnap, GatesAPartnerThatIsPlacedAndALock)
{
    // An unsynced partner still counts as placed once it is more than 1000 frames from its input
    // position of 250000: 251001 does, 251000 does not.
    const struct {
        const char* what;
        bool mixed;
        int quality;
        int32_t placedAt;
        bool placedSynced;
        bool locked;
        bool snapped;
    } cases[] = {
        {"quality 2", true, 2, 300000, true, false, true},
        {"quality 1", true, 1, 300000, true, false, false},
        {"not a mixed scene", false, 4, 300000, true, false, false},
        {"partner moved 1001 by the sync", true, 4, 251001, false, false, true},
        {"partner moved 1000 and not synced", true, 4, 251000, false, false, false},
        {"locked take", true, 4, 300000, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor derives the shift from placedAt, so the target stays 230000 wherever the
        // partner lies. For a partner at 251001 the shift is 21001.
        Stranded s("TAKE_B.WAV", 200000, 0, 230000, c.placedAt, c.placedSynced);
        s.scene.state.mixedRecorderScene = c.mixed;
        s.scene.state.qualityLevel = c.quality;
        s.mover->locked = c.locked;
        LogCapture log;
        EXPECT_EQ(classic::applyRecorderBedSnapPass(s.scene.state), c.snapped);
        EXPECT_EQ(s.mover->start, c.snapped ? 230000 : 200000);
        EXPECT_EQ(log.lines().size(), c.snapped ? 1u : 0u) << "a lock holds the take silently";
    }
}

TEST(BedRecorderSnap, MusicBedsSittingLateAreDelayedALittle)
{
    // The limits at 50000 and 100000 are exclusive. A bed from 100001 lands on 200070, one from
    // 50001 on 200003 and one from 50000 exactly on 200000. A WAV take gets no delay: in the first
    // test it lands on its target even from 260000.
    const struct {
        int64_t base;
        int64_t delay;
    } cases[] = {{100001, 70}, {100000, 3}, {50001, 3}, {50000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        Stranded s("SONG.mp3", c.base, 0, 200000);
        EXPECT_TRUE(classic::applyRecorderBedSnapPass(s.scene.state));
        EXPECT_EQ(s.mover->start, 200000 + c.delay);
    }
}

TEST(BedRecorderSnap, BestProposalWinsAndSnappedTakesAnchorOthersInTheSecondRound)
{
    RecordScene scene;
    scene.state.mixedRecorderScene = true;
    scene.state.qualityLevel = 4;
    MediaLink* weak = scene.audio("TAKE_A.WAV", 600.0);
    MediaLink* strong = scene.audio("TAKE_B.WAV", 600.0);
    MediaLink* mover = scene.audio("TAKE_C.WAV", 600.0);
    MediaLink* late = scene.audio("TAKE_D.WAV", 600.0);
    for (MediaLink* l : {weak, strong})
        scene.state.linkAnchors[l] = 100000;
    scene.state.linkAnchors[mover] = 50000;
    scene.state.linkAnchors[late] = 70000;
    scene.clip(weak, 0, 300000, 0, 250, true)->synced = true;
    scene.clip(strong, 1, 400000, 0, 250, true)->synced = true;
    Clip* m = scene.clip(mover, 2, 50000, 0, 250, true);
    Clip* d = scene.clip(late, 3, 70000, 0, 250, true);
    std::vector<MatchTableRecord> records{scene.record(weak, mover), scene.record(strong, mover),
                                          scene.record(mover, late)};
    // These figures just meet the lower limits, so the proposal of 310000 from TAKE_A is valid and
    // loses on its score.
    records[0].rates.refineRate = 0.93f;
    records[0].rates.area = 0.65f;
    setShiftFrames(records[0], 300000 - 310000);
    setShiftFrames(records[1], 400000 - 410000);
    // The target comes from the new start of TAKE_C: 410000 - 20000 = 390000. Its old start of
    // 50000 would give 30000, but a take still at its input position is no anchor.
    setShiftFrames(records[2], 20000);  // TAKE_D 20000 before TAKE_C
    scene.state.records = &records;
    LogCapture log;
    EXPECT_TRUE(classic::applyRecorderBedSnapPass(scene.state));
    EXPECT_EQ(m->start, 410000) << "the higher score of the two proposals";
    EXPECT_EQ(d->start, 390000) << "snapped in the second round onto the take moved in the first";
    // The order of the lines is the order of the moves: TAKE_D has no placed partner until TAKE_C
    // has moved.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] [RECORDER BED SNAP] TAKE_C.WAV <- TAKE_B.WAV target=410000 original=50000",
                               "[INF] [RECORDER BED SNAP] TAKE_D.WAV <- TAKE_C.WAV target=390000 original=70000",
                           }));
}
