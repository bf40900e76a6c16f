/*
 * Runs classic::fixClipsOrder over small timelines and checks both where the clips end up and what
 * is logged. A case builds a fresh FinishingScene from its rows, opens a LogCapture, runs the pass
 * and compares the clips with the expected positions. Covered are the opening of short head trims,
 * the moving of a follower against its extended predecessor, the trim of a one-frame overlap
 * between long recorder takes, and the sorting of the tracks. Positions are read in the order the
 * rows were added, so an expectation does not depend on where a clip stands inside its track.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ClassicFinishing.h"
#include "classic/FinishingScene.h"
#include "support/LogCapture.h"

using finishing_test::ClipRow;
using finishing_test::FinishingScene;
using finishing_test::Placed;
using tarvelo::test::LogCapture;

namespace {

// Entry i of `after` belongs to row i of `before`. The two are compared as whole vectors, so a row
// without an expected position fails the case.
struct OrderCase {
    const char* name;
    std::vector<ClipRow> before;
    std::vector<Placed> after;
    std::vector<std::string> lines;  // the pass's lines after its first
};

}  // namespace

// In the first case the in point goes from 1 to 0 while out stays 250, so the length grows from
// 249 to 250 and cam_b moves from 249 to 250. With the follower imported at 259 instead of 249,
// the length stays 249 and out drops to 249. In the third case cam_a now ends at 200, which moves
// cam_b from 199 to 200; cam_b then ends at 250 and draws cam_c back from 251.
TEST(FinishingClipOrder, TrimNormaliseAndRunPack)
{
    const std::vector<OrderCase> cases = {
        {"follower abutted before and now: extend, follower packed",
         {{'V', 0, "/shoot/cam_a.mov", 0, 249, 1, 250, 0, 249},
          {'A', 0, "/shoot/cam_a.mov", 0, 249, 1, 250, 0, 249},
          {'V', 0, "/shoot/cam_b.mov", 249, 300, 0, 300, 249, 549}},
         {{0, 250, 0, 250}, {0, 250, 0, 250}, {250, 300, 0, 300}},
         {"[INF] [TRIM NORMALIZE] cam_a.mov in=1 out=250 duration=250 mode=extend",
          "[INF] [TRIM RUN PACK] cam_b.mov after cam_a.mov start=250"}},
        {"follower 10 frames away in the imported timeline: preserve",
         {{'V', 0, "/shoot/cam_a.mov", 0, 249, 1, 250, 0, 249},
          {'A', 0, "/shoot/cam_a.mov", 0, 249, 1, 250, 0, 249},
          {'V', 0, "/shoot/cam_b.mov", 249, 300, 0, 300, 259, 559}},
         {{0, 249, 0, 249}, {0, 249, 0, 249}, {249, 300, 0, 300}},
         {"[INF] [TRIM NORMALIZE] cam_a.mov in=1 out=249 duration=249 mode=preserve"}},
        {"imported positions unknown count as abutting; a packed clip pulls the next along",
         {{'V', 0, "/shoot/cam_a.mov", 100, 98, 2, 100},
          {'A', 0, "/shoot/cam_a.mov", 100, 98, 2, 100},
          {'V', 0, "/shoot/cam_b.mov", 199, 50},
          {'V', 0, "/shoot/cam_c.mov", 251, 50}},
         {{100, 100, 0, 100}, {100, 100, 0, 100}, {200, 50, 0, 50}, {250, 50, 0, 50}},
         {"[INF] [TRIM NORMALIZE] cam_a.mov in=2 out=100 duration=100 mode=extend",
          "[INF] [TRIM RUN PACK] cam_b.mov after cam_a.mov start=200",
          "[INF] [TRIM RUN PACK] cam_c.mov after cam_b.mov start=250"}},
        {"trim of 3 frames: untouched",
         {{'V', 0, "/shoot/cam_a.mov", 0, 247, 3, 250}, {'A', 0, "/shoot/cam_a.mov", 0, 247, 3, 250}},
         {{0, 247, 3, 250}, {0, 247, 3, 250}},
         {}},
        {"audio clips only: untouched",
         {{'A', 0, "/shoot/cam_a.mov", 0, 249, 1, 250}, {'A', 1, "/shoot/cam_a.mov", 0, 249, 1, 250}},
         {{0, 249, 1, 250}, {0, 249, 1, 250}},
         {}},
        {"clips of one file with different trims: untouched",
         {{'V', 0, "/shoot/cam_a.mov", 0, 249, 1, 250}, {'A', 0, "/shoot/cam_a.mov", 0, 248, 1, 249}},
         {{0, 249, 1, 250}, {0, 248, 1, 249}},
         {}},
        // Neither step looks at the locked flag.
        {"a locked clip is normalised like any other",
         {{'V', 0, "/shoot/cam_a.mov", 0, 249, 1, 250, -1, -1, false, true},
          {'A', 0, "/shoot/cam_a.mov", 0, 249, 1, 250}},
         {{0, 249, 0, 249}, {0, 249, 0, 249}},
         {"[INF] [TRIM NORMALIZE] cam_a.mov in=1 out=249 duration=249 mode=preserve"}},
        {"a locked follower is packed",
         {{'V', 0, "/shoot/cam_a.mov", 0, 249, 1, 250},
          {'A', 0, "/shoot/cam_a.mov", 0, 249, 1, 250},
          {'V', 0, "/shoot/cam_b.mov", 249, 300, 0, 300, -1, -1, false, true}},
         {{0, 250, 0, 250}, {0, 250, 0, 250}, {250, 300, 0, 300}},
         {"[INF] [TRIM NORMALIZE] cam_a.mov in=1 out=250 duration=250 mode=extend",
          "[INF] [TRIM RUN PACK] cam_b.mov after cam_a.mov start=250"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        scene.addAll(c.before);
        // Opened after the scene is built, so that the exact comparison of lines below covers the
        // pass and not the setup.
        LogCapture log;
        classic::fixClipsOrder(&scene.tl.project);
        EXPECT_EQ(scene.placed(), c.after);
        std::vector<std::string> expected = {"[INF] Fixing clips order..."};
        // An empty list still demands the first line and nothing after it, so the untouched cases
        // also prove that no change was reported.
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.lines(), expected);
    }
}

// The second take starts at 11999, one frame before the first ends at 12000. Trimmed, it starts at
// 12000 with in 1; its out stays 12000, so the length becomes 11999 and the clip ends at 23999.
TEST(FinishingClipOrder, RecorderTakeOverlappingByOneFrameGivesItUp)
{
    struct Case {
        const char* name;
        int length;  // of the second take, whose out is length - 1
        bool locked;
        Placed after;
        bool trimmed;
    };
    const std::vector<Case> cases = {
        {"12001 frames", 12001, false, {12000, 11999, 1, 12000}, true},
        {"12001 frames, locked: the trim does not look at the flag", 12001, true, {12000, 11999, 1, 12000}, true},
        {"9001 frames: too short", 9001, false, {11999, 9001, 0, 9000}, false},
        {"20001 frames: too long", 20001, false, {11999, 20001, 0, 20000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        Clip* first = scene.add({'A', 0, "/shoot/rec_1.wav", 0, 12000}, true);
        Clip* second =
            scene.add({'A', 0, "/shoot/rec_2.wav", 11999, c.length, 0, c.length - 1, -1, -1, false, c.locked}, true);
        // The rule depends on the length of the media, not just of the clips: the last block
        // repeats the first case's rows without these 900 s and expects no trim.
        for (Clip* clip : {first, second})
            clip->mediaLink->mediaFile->durationSeconds = 900.0;
        LogCapture log;
        classic::fixClipsOrder(&scene.tl.project);
        EXPECT_EQ(scene.placed()[1], c.after);
        EXPECT_EQ(log.has("[INF] [RECORDER TRIM] rec_2.wav start=12000 in=1 end=23999"), c.trimmed);
    }
    {
        // Short files are not recorder takes.
        FinishingScene scene;
        scene.add({'A', 0, "/shoot/rec_1.wav", 0, 12000}, true);
        scene.add({'A', 0, "/shoot/rec_2.wav", 11999, 12001, 0, 12000}, true);
        classic::fixClipsOrder(&scene.tl.project);
        EXPECT_EQ(scene.placed()[1], (Placed{11999, 12001, 0, 12000}));
    }
}

TEST(FinishingClipOrder, TracksEndSortedEvenWithoutNormalising)
{
    FinishingScene scene;
    scene.addAll({{'V', 0, "/shoot/cam_b.mov", 500, 100}, {'V', 0, "/shoot/cam_a.mov", 0, 100},
                  {'A', 0, "/shoot/cam_b.mov", 500, 100}, {'A', 0, "/shoot/cam_a.mov", 0, 100}});
    // Guards the test itself: had the tracks been sorted while the rows were added, the check
    // after the pass would prove nothing.
    ASSERT_FALSE(scene.tracksSorted());
    classic::fixClipsOrder(&scene.tl.project);
    EXPECT_TRUE(scene.tracksSorted());
    // Sorting changes the order of the track's list and not the clips' positions: the clip of the
    // first row still starts at 500.
    EXPECT_EQ(scene.placed()[0].start, 500);

    Project empty;
    LogCapture log;
    classic::fixClipsOrder(&empty);
    // A null project is accepted and leaves the same single line as a project without a sequence.
    classic::fixClipsOrder(nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INF] Fixing clips order...", "[INF] Fixing clips order..."}));
}
