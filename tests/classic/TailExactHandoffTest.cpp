/*
 * Drives classic::applyVideoTailHandoffPass on small in-memory timelines and checks clip starts,
 * the return value and the log. The pass is seen doing two jobs: it throws a later video past a
 * predecessor it wrongly sits before, and it snaps the pair of a near-perfect match record. Most
 * tests are tables whose rows lie on either side of a limit, with a fresh scene per row. Base
 * positions go into linkAnchors and current positions into the clips, and the pass reads both, so
 * a scene must set the two separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classic/TailExactSnaps.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using record_test::setShiftFrames;
using tarvelo::test::LogCapture;

namespace {

// Both values are needed before the pass does a handoff; the quality and scene rows further down
// show that changing either one stops it.
void mixedScene(RecordScene& scene)
{
    scene.state.mixedRecorderScene = true;
    scene.state.qualityLevel = 4;
}

}  // namespace

// The rows fix the limits: the base gap must lie in 1000 to 6000, the predecessor must now start
// at frame 100000 or later, and the follower must not start after it. Equal starts still count as
// misplaced. The 400 fps rows isolate the smallest move: 5 x 400 = 2000 cancels 2 x 1000, so the
// target is 100000 itself, and a follower at 99976 stays while one at 99975 moves.
TEST(TailExactHandoff, LaterVideoSittingBeforeItsPredecessorIsHandedOff)
{
    const struct {
        const char* what;
        int64_t gap;      // of the base anchors
        int32_t prevNow;  // current anchors
        int32_t curNow;
        double fps;
        bool moved;
    } cases[] = {
        {"3000 frames apart", 3000, 100000, 99000, 25.0, true},
        {"gap 999", 999, 100000, 99000, 25.0, false},
        {"gap 1000", 1000, 100000, 99000, 25.0, true},
        {"gap 6000", 6000, 100000, 99000, 25.0, true},
        {"gap 6001", 6001, 100000, 99000, 25.0, false},
        {"predecessor before frame 100000", 3000, 99999, 99000, 25.0, false},
        {"both at one anchor", 3000, 100000, 100000, 25.0, true},
        {"already after its predecessor", 3000, 100000, 100001, 25.0, false},
        // At 400 fps the target is the predecessor's anchor plus 2 x gap - 2000.
        {"target 24 frames away", 1000, 100000, 99976, 400.0, false},
        {"target 25 frames away", 1000, 100000, 99975, 400.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene(c.fps);
        mixedScene(scene);
        MediaLink* prev = scene.video("A0001.MP4");
        MediaLink* cur = scene.video("A0002.MP4");
        // The anchors keep the original order and spacing, while the clips below carry the
        // current, possibly swapped, positions.
        scene.state.linkAnchors[prev] = 100000;
        scene.state.linkAnchors[cur] = 100000 + c.gap;
        Clip* p = scene.clip(prev, 0, c.prevNow);
        Clip* q = scene.clip(cur, 0, c.curNow);
        LogCapture log;
        EXPECT_EQ(classic::applyVideoTailHandoffPass(scene.state), c.moved);
        // The follower lands twice the base gap after the predecessor's current start, less five
        // seconds of frames. With a gap of 3000 at 25 fps that is 100000 + 6000 - 125 = 105875.
        const int64_t target = c.prevNow + 2 * c.gap - std::llround(5.0 * c.fps);
        EXPECT_EQ(q->start, c.moved ? target : c.curNow);
        EXPECT_EQ(p->start, c.prevNow);
        EXPECT_EQ(log.has("[INF] [VIDEO TAIL HANDOFF] A0001.MP4 -> A0002.MP4 target=" + std::to_string(target)),
                  c.moved);
        // A refused handoff leaves no trace in the log, so the count also catches an unexpected
        // message.
        EXPECT_EQ(log.lines().size(), c.moved ? 1u : 0u);
    }
}

TEST(TailExactHandoff, OnlyInTheMixedRecorderSceneAtQualityFourAndNeverOverALock)
{
    const struct {
        const char* what;
        bool mixed;
        int quality;
        bool locked;
        bool moved;
    } cases[] = {
        {"mixed scene, quality 4", true, 4, false, true},
        {"not a mixed scene", false, 4, false, false},
        {"quality 3", true, 3, false, false},
        {"quality 1", true, 1, false, false},
        {"locked follower", true, 4, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        scene.state.mixedRecorderScene = c.mixed;
        scene.state.qualityLevel = c.quality;
        MediaLink* prev = scene.video("A0001.MP4");
        MediaLink* cur = scene.video("A0002.MP4");
        scene.state.linkAnchors[prev] = 100000;
        scene.state.linkAnchors[cur] = 103000;
        scene.clip(prev, 0, 100000);
        Clip* q = scene.clip(cur, 0, 99000);
        // A second clip of the same link, 500 frames into it: 99500 - 500 gives the same 99000
        // anchor as q. The lock goes on this clip and not on q, which shows that one locked clip
        // holds the whole link.
        Clip* tail = scene.clip(cur, 1, 99500, 500);
        tail->locked = c.locked;
        LogCapture log;
        EXPECT_EQ(classic::applyVideoTailHandoffPass(scene.state), c.moved);
        // The link moves as one block: both clips shift by 105875 - 99000 = 6875 frames, so the
        // tail goes from 99500 to 106375.
        EXPECT_EQ(q->start, c.moved ? 105875 : 99000);
        EXPECT_EQ(tail->start, c.moved ? 106375 : 99500);
        EXPECT_EQ(log.contains("[VIDEO TAIL HANDOFF]"), c.moved);
        EXPECT_EQ(log.lines().size(), c.moved ? 1u : 0u) << "a lock holds the follower silently";
    }
}

// A record snaps its pair at refine rate 0.995, area 0.85 and overlap 10, and just below any of
// these it does not. The distance has limits too: 200 frames still snaps, 210 is too far and 24
// too little. Normally the second link moves to the first one's start less the shift, 20000 - 1000
// = 19000. If it is locked at 19150, the first goes to 19150 + 1000 = 20150 instead.
TEST(TailExactHandoff, NearPerfectVideoRecordsSnapTheirPair)
{
    const struct {
        const char* what;
        float refineRate;
        float area;
        int32_t overlap;
        int32_t secondOff;  // how far the second link sits from where the record puts it
        bool secondLocked;
        bool audioSecond;
        int32_t firstAfter, secondAfter;
    } cases[] = {
        {"150 frames off", 0.995f, 0.85f, 10, 150, false, false, 20000, 19000},
        {"210 frames off", 0.995f, 0.85f, 10, 210, false, false, 20000, 19210},
        {"200 frames off", 0.995f, 0.85f, 10, 200, false, false, 20000, 19000},
        {"24 frames off: too small a move", 0.995f, 0.85f, 10, 24, false, false, 20000, 19024},
        {"refine rate 0.994", 0.994f, 0.85f, 10, 150, false, false, 20000, 19150},
        {"area 0.84", 0.995f, 0.84f, 10, 150, false, false, 20000, 19150},
        {"overlap 9", 0.995f, 0.85f, 9, 150, false, false, 20000, 19150},
        {"second one audio only", 0.995f, 0.85f, 10, 150, false, true, 20000, 19150},
        {"second locked: the first moves onto it", 0.995f, 0.85f, 10, 150, true, false, 20150, 19150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        mixedScene(scene);
        MediaLink* first = scene.video("A0001.MP4");
        MediaLink* second = c.audioSecond ? scene.audio("B0001.WAV") : scene.video("B0001.MP4");
        scene.state.linkAnchors[first] = 20000;
        scene.state.linkAnchors[second] = 19000;
        // No video tracks: the record snap runs all the same.
        Clip* a = scene.clip(first, 0, 20000, 0, 250, true);
        Clip* b = scene.clip(second, 1, 19000 + c.secondOff, 0, 250, true);
        b->locked = c.secondLocked;
        std::vector<MatchTableRecord> records{scene.record(first, second)};
        records[0].valid = 0;  // not consulted
        records[0].rates.refineRate = c.refineRate;
        records[0].rates.area = c.area;
        records[0].rates.overlap = c.overlap;
        setShiftFrames(records[0], 1000);
        scene.state.records = &records;
        LogCapture log;
        // Derived from the expected positions, so the return value must be true exactly when one
        // of the two clips changes its start.
        const bool moved = c.firstAfter != 20000 || c.secondAfter != 19000 + c.secondOff;
        EXPECT_EQ(classic::applyVideoTailHandoffPass(scene.state), moved);
        EXPECT_EQ(a->start, c.firstAfter);
        EXPECT_EQ(b->start, c.secondAfter);
        EXPECT_TRUE(log.lines().empty()) << "the record snap writes no line, moved or held by a lock";
    }
}

TEST(TailExactHandoff, TracksStayAsTheyAreWhenNothingMoved)
{
    RecordScene scene;
    mixedScene(scene);
    MediaLink* prev = scene.video("A0001.MP4");
    MediaLink* cur = scene.video("A0002.MP4");
    scene.state.linkAnchors[prev] = 100000;
    scene.state.linkAnchors[cur] = 100500;  // too close for a handoff
    Clip* late = scene.clip(prev, 0, 100000);
    Clip* early = scene.clip(cur, 0, 90000);
    EXPECT_FALSE(classic::applyVideoTailHandoffPass(scene.state));
    // Held by reference, so the later checks see the track's order as each further call leaves it.
    const auto& clips = scene.sequence->videoTracks[0]->clips;
    EXPECT_EQ(clips[0], late);
    EXPECT_EQ(clips[1], early);
    EXPECT_EQ(scene.sequence->duration, 0) << "the duration is not touched either";

    // A move re-sorts the tracks.
    scene.state.linkAnchors[cur] = 103000;
    EXPECT_TRUE(classic::applyVideoTailHandoffPass(scene.state));
    // The moved clip now starts at 105875, behind the one at 100000, and the duration, 0 until
    // now, becomes the end of that 250-frame clip.
    EXPECT_EQ(clips[0], late);
    EXPECT_EQ(scene.sequence->duration, 105875 + 250);
    // Puts the second clip ahead of the first by hand, and the 500-frame gap then rules out a
    // handoff. Had the pass sorted regardless, this clip would come first.
    early->start = 10;
    scene.state.linkAnchors[cur] = 100500;
    EXPECT_FALSE(classic::applyVideoTailHandoffPass(scene.state));
    EXPECT_EQ(clips[0], late) << "an unsorted track is left as it is";
}
