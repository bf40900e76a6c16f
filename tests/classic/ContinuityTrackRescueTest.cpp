/*
 * Runs applyTrackContinuityRescuePass on small hand-built scenes in which files that followed each
 * other in the input sit badly on the tracks. Input order and spacing come from state.linkAnchors,
 * the present placement from the clip starts. Two repairs are exercised: a reversed pair of videos
 * goes back to the head of the sequence with its anchor spacing, and a video near the head moves
 * to the position a match record gives it beside a video of another family. Starts, flags, the
 * return value and the log must agree. Where log lines are counted, the LogCapture is created
 * after the scene and before the pass.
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

// Most rows sit on a limit or one frame past it, with the other values well inside. Together they
// say that the gap may reach 6000 but not be 0, that the later file may start at 1200 at the
// latest, and that the earlier one must sit at least 10000 frames behind it.
TEST(ContinuityTrackRescue, AbuttingFilesLeftReversedGetTheirInputSpacingBack)
{
    const struct {
        const char* what;
        int64_t gap;         // of the base anchors
        // A known length adds a tighter limit than the fixed 6000: with 3000 frames, a gap of 3012
        // still counts as abutting and 3013 does not. With 0 only the fixed limit is left.
        int32_t frameLength; // of the earlier file (0: unknown)
        int32_t curNow;      // where the later file now starts
        int32_t separation;  // how far behind it the earlier file now sits
        bool sameFamily;
        bool rescued;
    } cases[] = {
        {"gap 3000", 3000, 0, 500, 20000, true, true},
        {"gap 6000", 6000, 0, 500, 20000, true, true},
        {"gap 6001", 6001, 0, 500, 20000, true, false},
        {"gap 0: one base anchor", 0, 0, 500, 20000, true, false},
        {"later file at 1200", 3000, 0, 1200, 20000, true, true},
        {"later file at 1201", 3000, 0, 1201, 20000, true, false},
        {"earlier file 10000 behind", 3000, 0, 500, 10000, true, true},
        {"earlier file 9999 behind", 3000, 0, 500, 9999, true, false},
        {"gap within the length plus 12", 3012, 3000, 500, 20000, true, true},
        {"gap beyond the length plus 12", 3013, 3000, 500, 20000, true, false},
        {"two camera families", 3000, 0, 500, 20000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        MediaLink* prev = scene.video("A0001.MP4");
        MediaLink* cur = scene.video(c.sameFamily ? "A0002.MP4" : "B0002.MP4");
        prev->mediaFile->durationFrames = c.frameLength;
        // The common 50000 cancels out, because only the difference of the two anchors matters. A
        // rescued pair goes to the head of the sequence, not to its anchor values.
        scene.state.linkAnchors[prev] = 50000;
        scene.state.linkAnchors[cur] = 50000 + c.gap;
        // In the first row the earlier file sits at 500 + 20000 = 20500 and the later one at 500,
        // the reverse of their anchors. After the rescue they start at 0 and 3000 + 3 = 3003.
        Clip* p = scene.clip(prev, 0, c.curNow + c.separation);
        Clip* q = scene.clip(cur, 0, c.curNow);
        LogCapture log;
        EXPECT_EQ(classic::applyTrackContinuityRescuePass(scene.state), c.rescued);
        // Media frame 0 of the earlier file at frame 0, the later one its gap plus 3 after it.
        EXPECT_EQ(p->start, c.rescued ? 0 : c.curNow + c.separation);
        EXPECT_EQ(q->start, c.rescued ? c.gap + 3 : c.curNow);
        // The flag follows the move: a file that stays put must not come out marked as synced.
        EXPECT_EQ(q->synced, c.rescued);
        EXPECT_EQ(log.has("[INF] [TRACK CONTINUITY RESCUE] A0001.MP4 before A0002.MP4 gap=" + std::to_string(c.gap)),
                  c.rescued);
        // The count also rules out a line with other wording, such as one that names B0002.MP4 in
        // the row with two families.
        EXPECT_EQ(log.lines().size(), c.rescued ? 1u : 0u);
    }
}

// The later file goes from 500 to 2003, a move of 1503. A companion within 48 frames of its old
// start, on either side, takes the same move: 548 becomes 2051 and keeps its offset of 48. At 49
// frames it no longer counts as seated with the file and stays at 549.
TEST(ContinuityTrackRescue, LinksSeatedWithTheLaterFileMoveWithIt)
{
    const struct {
        int32_t offset;  // of the companion from the later file
        bool locked;
        bool follows;
    } cases[] = {{48, false, true}, {-48, false, true}, {49, false, false}, {48, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        RecordScene scene;
        MediaLink* prev = scene.video("A0001.MP4");
        MediaLink* cur = scene.video("A0002.MP4");
        MediaLink* other = scene.audio("TAKE_1.WAV");
        scene.state.linkAnchors[prev] = 0;
        scene.state.linkAnchors[cur] = 2000;
        Clip* p = scene.clip(prev, 0, 30000);
        Clip* q = scene.clip(cur, 0, 500);
        // The companion is given no anchor, so its distance from the later file's start is what
        // ties the two together.
        Clip* o = scene.clip(other, 0, 500 + c.offset, 0, 250, true);
        o->locked = c.locked;
        LogCapture log;
        EXPECT_TRUE(classic::applyTrackContinuityRescuePass(scene.state));
        EXPECT_EQ(p->start, 0);
        EXPECT_EQ(q->start, 2003);
        EXPECT_EQ(o->start, c.follows ? 2003 + c.offset : 500 + c.offset);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"[INF] [TRACK CONTINUITY RESCUE] A0001.MP4 before A0002.MP4 gap=2000"})
            << "a locked companion stays without a line of its own";
    }
}

// Both pairs qualify on their own: each has a gap of 1000, a later file near the head and an
// earlier one far behind it. One call still repairs a single pair, so the one on track 1 must keep
// its starts.
TEST(ContinuityTrackRescue, OnlyTheFirstPairOfTheSequenceIsRescued)
{
    RecordScene scene;
    MediaLink* a1 = scene.video("A0001.MP4");
    MediaLink* a2 = scene.video("A0002.MP4");
    MediaLink* b1 = scene.video("B0001.MP4");
    MediaLink* b2 = scene.video("B0002.MP4");
    scene.state.linkAnchors[a1] = 0;
    scene.state.linkAnchors[a2] = 1000;
    scene.state.linkAnchors[b1] = 5000;
    scene.state.linkAnchors[b2] = 6000;
    scene.clip(a1, 0, 40000);
    scene.clip(a2, 0, 100);
    // Here the later file is at 900, within 1200, and the earlier one 59100 frames behind it, so
    // no limit keeps this pair from being rescued.
    Clip* later1 = scene.clip(b1, 1, 60000);
    Clip* later2 = scene.clip(b2, 1, 900);
    LogCapture log;
    EXPECT_TRUE(classic::applyTrackContinuityRescuePass(scene.state));
    EXPECT_EQ(later1->start, 60000);
    EXPECT_EQ(later2->start, 900);
    EXPECT_EQ(log.containing("[TRACK CONTINUITY RESCUE]").size(), 1u);
}

// Locks are weighed for each file. If one of the two can move, the pass moves it, returns true and
// logs the ordinary line. With both locked it returns false, and the line gets a suffix saying why
// nothing happened.
TEST(ContinuityTrackRescue, ALockHoldsOnlyItsOwnFileAndLocksOnBothBlockTheRescue)
{
    const struct {
        const char* what;
        bool lockEarlier, lockLater;
        bool rescued;
        std::vector<std::string> lines;
    } cases[] = {
        {"earlier file locked: the later one still moves", true, false, true,
         {"[INF] [TRACK CONTINUITY RESCUE] A0001.MP4 before A0002.MP4 gap=2000"}},
        {"later file locked: the earlier one still moves", false, true, true,
         {"[INF] [TRACK CONTINUITY RESCUE] A0001.MP4 before A0002.MP4 gap=2000"}},
        {"both locked: nothing moved", true, true, false,
         {"[INF] [TRACK CONTINUITY RESCUE] A0001.MP4 before A0002.MP4 gap=2000 blocked by a locked clip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        MediaLink* prev = scene.video("A0001.MP4");
        MediaLink* cur = scene.video("A0002.MP4");
        scene.state.linkAnchors[prev] = 0;
        scene.state.linkAnchors[cur] = 2000;
        Clip* p = scene.clip(prev, 0, 30000);
        Clip* q = scene.clip(cur, 0, 500);
        p->locked = c.lockEarlier;
        q->locked = c.lockLater;
        LogCapture log;
        EXPECT_EQ(classic::applyTrackContinuityRescuePass(scene.state), c.rescued);
        EXPECT_EQ(p->start, c.lockEarlier ? 30000 : 0);
        EXPECT_EQ(q->start, c.lockLater ? 500 : 2003);
        // Only the later file's own lock matters here. It is marked as synced even when the
        // earlier file is locked and stays at 30000.
        EXPECT_EQ(q->synced, !c.lockLater);
        EXPECT_EQ(log.lines(), c.lines);
        // Re-sorted only when something moved.
        EXPECT_EQ(scene.sequence->videoTracks[0]->clips.front(), c.lockEarlier && c.rescued ? q : p);
    }
}

// The first row passes every test, and the others change one condition at a time. A move needs a
// start at or before 6000, grade 0.6, refine rate 0.97 and area 0.9 or better, another family's
// video at least 5000 frames later, and a record within 1200 frames of that video in either
// direction.
TEST(ContinuityTrackRescue, VideoNearTheHeadIsHandedOffToAStrongMatchFarLater)
{
    const struct {
        const char* what;
        int32_t curNow;
        float grade, refine, area;
        // Rows that test the distance use shift 0, so the other video's start and the position
        // from the record are the same: 6000 - 1000 = 5000 passes, 5999 - 1000 = 4999 does not.
        int32_t otherNow;   // the other family's video
        int64_t shift;      // of the record, cur first
        bool otherFamily;
        bool moved;
    } cases[] = {
        {"strong match", 1000, 0.6f, 0.97f, 0.9f, 20000, 100, true, true},
        {"at frame 6000", 6000, 0.6f, 0.97f, 0.9f, 20000, 100, true, true},
        {"at frame 6001", 6001, 0.6f, 0.97f, 0.9f, 20000, 100, true, false},
        {"grade 0.59", 1000, 0.59f, 0.97f, 0.9f, 20000, 100, true, false},
        {"refine rate 0.969", 1000, 0.6f, 0.969f, 0.9f, 20000, 100, true, false},
        {"area 0.89", 1000, 0.6f, 0.97f, 0.89f, 20000, 100, true, false},
        {"other video 5000 later", 1000, 0.6f, 0.97f, 0.9f, 6000, 0, true, true},
        {"other video 4999 later", 1000, 0.6f, 0.97f, 0.9f, 5999, 0, true, false},
        {"record 1200 from the other video", 1000, 0.6f, 0.97f, 0.9f, 20000, 1200, true, true},
        {"record 1201 from the other video", 1000, 0.6f, 0.97f, 0.9f, 20000, 1201, true, false},
        {"record places it before the other", 1000, 0.6f, 0.97f, 0.9f, 20000, -1200, true, true},
        {"same camera family", 1000, 0.6f, 0.97f, 0.9f, 20000, 100, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        MediaLink* head = scene.video("A0001.MP4");
        MediaLink* cur = scene.video("A0002.MP4");
        MediaLink* other = scene.video(c.otherFamily ? "B0001.MP4" : "A0009.MP4");
        scene.state.linkAnchors[head] = 0;
        scene.state.linkAnchors[cur] = 100;
        // The head starts before cur, as its anchor says, so this is no reversed pair and only the
        // handoff can act.
        scene.clip(head, 0, 0, 0, 100);
        Clip* q = scene.clip(cur, 0, c.curNow);
        scene.clip(other, 1, c.otherNow);
        // The order of the arguments sets the sign of the shift. With cur first, cur belongs at
        // the other's start plus the shift: 20000 + 100 = 20100, or 18800 for a shift of -1200.
        std::vector<MatchTableRecord> records{scene.record(cur, other)};
        records[0].rates.grade = c.grade;
        records[0].rates.refineRate = c.refine;
        records[0].rates.area = c.area;
        setShiftFrames(records[0], c.shift);
        // The state holds a pointer to this local vector, which therefore has to outlive the call.
        scene.state.records = &records;
        LogCapture log;
        EXPECT_EQ(classic::applyTrackContinuityRescuePass(scene.state), c.moved);
        const int64_t position = c.otherNow + c.shift;
        EXPECT_EQ(q->start, c.moved ? position : c.curNow);
        // Rows that move have grade 0.6, so the expected text can hold a fixed 0.6000. In the
        // other rows has() must find nothing.
        EXPECT_EQ(log.has("[INF] [VIDEO HANDOFF RESCUE] A0002.MP4 -> " + std::string(c.otherFamily ? "B0001.MP4" : "A0009.MP4") +
                          " position=" + std::to_string(position) + " grade=0.6000"),
                  c.moved);
    }
}

// Covers the choice between several usable records, and the exemption of the first link in a
// track's list, which has a match of its own here and still stays.
TEST(ContinuityTrackRescue, HandoffTakesTheFirstBestRecordAndNeverMovesTheHeadOfTheList)
{
    RecordScene scene;
    MediaLink* head = scene.video("A0001.MP4");
    MediaLink* cur = scene.video("A0002.MP4");
    MediaLink* first = scene.video("B0001.MP4");
    MediaLink* second = scene.video("C0101.MP4");
    scene.state.linkAnchors[head] = 0;
    scene.state.linkAnchors[cur] = 100;
    Clip* h = scene.clip(head, 0, 0);
    Clip* q = scene.clip(cur, 0, 1000);
    scene.clip(first, 1, 20000);
    scene.clip(second, 1, 40000);
    // The first record would send the head to 20000 if it could be a subject. The last one names
    // cur second, so its shift has to be read with the opposite sign.
    std::vector<MatchTableRecord> records{scene.record(head, first), scene.record(cur, first),
                                          scene.record(second, cur)};
    setShiftFrames(records[1], 10);
    setShiftFrames(records[2], -10);  // cur second: 40000 + 10
    scene.state.records = &records;
    EXPECT_TRUE(classic::applyTrackContinuityRescuePass(scene.state));
    EXPECT_EQ(h->start, 0) << "the first link of a track list is never a subject";
    EXPECT_EQ(q->start, 20010) << "an equal grade later in the list does not replace the best";

    // No new assignment to state.records is needed, since the state points at this vector and the
    // next call reads the changed grade.
    records[2].rates.grade = 0.95f;
    // The first call left q at 20010, beyond the 6000 limit. It has to go back near the head to be
    // a candidate again.
    q->start = 1000;
    EXPECT_TRUE(classic::applyTrackContinuityRescuePass(scene.state));
    EXPECT_EQ(q->start, 40010) << "a strictly higher grade does";
}

// One locked clip blocks the whole file: q is free, yet it stays because another clip of the same
// link is locked. The result is false, and the line still gives the position the handoff would
// have used.
TEST(ContinuityTrackRescue, ALockedHandoffIsReportedAsBlockedAndChangesNothing)
{
    RecordScene scene;
    MediaLink* head = scene.video("A0001.MP4");
    MediaLink* cur = scene.video("A0002.MP4");
    MediaLink* other = scene.video("B0001.MP4");
    scene.state.linkAnchors[head] = 0;
    scene.state.linkAnchors[cur] = 100;
    // The head lies 4000 frames behind cur, short of the 10000 a reversed pair needs, so the first
    // repair does not step in before the handoff.
    Clip* h = scene.clip(head, 0, 5000);
    Clip* q = scene.clip(cur, 0, 1000);
    Clip* tail = scene.clip(cur, 2, 1200, 200);
    tail->locked = true;
    scene.clip(other, 1, 20000);
    std::vector<MatchTableRecord> records{scene.record(cur, other)};
    scene.state.records = &records;
    LogCapture log;
    EXPECT_FALSE(classic::applyTrackContinuityRescuePass(scene.state));
    EXPECT_EQ(q->start, 1000);
    EXPECT_EQ(tail->start, 1200);
    EXPECT_FALSE(q->synced);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INF] [VIDEO HANDOFF RESCUE] A0002.MP4 -> B0001.MP4 "
                                                    "position=20000 grade=0.9000 blocked by a locked clip"});
    // The head was added first but starts at 5000, after q at 1000. A sort would have swapped
    // them.
    EXPECT_EQ(scene.sequence->videoTracks[0]->clips.front(), h) << "not re-sorted";
    // Still 0 although clips lie on the tracks, so a blocked handoff does not refresh the sequence
    // length either.
    EXPECT_EQ(scene.sequence->duration, 0);
}

// The starts and the anchor gap of 1000 would fit a reversed pair: the later file at 0, the
// earlier one 30000 behind. Only audio is present, so the pass must return false without a log
// line.
TEST(ContinuityTrackRescue, SequenceWithoutVideoTracksIsLeftAlone)
{
    RecordScene scene;
    MediaLink* a = scene.audio("TAKE_1.WAV");
    MediaLink* b = scene.audio("TAKE_2.WAV");
    scene.state.linkAnchors[a] = 0;
    scene.state.linkAnchors[b] = 1000;
    Clip* x = scene.clip(a, 0, 30000, 0, 250, true);
    Clip* y = scene.clip(b, 0, 0, 0, 250, true);
    LogCapture log;
    EXPECT_FALSE(classic::applyTrackContinuityRescuePass(scene.state));
    EXPECT_EQ(x->start, 30000);
    EXPECT_EQ(y->start, 0);
    EXPECT_TRUE(log.lines().empty());
}
