/*
 * Checks how classic::finishingFixOverlaps clears overlapping clips track by track. Depending on
 * the sync flags and the imported positions of the two clips, the later one is pushed behind the
 * earlier, an unsynced audio clip gets a new seat beside the synced one, or the whole synced group
 * is moved later. Since a move can create a new overlap, positions are examined again, up to a
 * bound that the caller may pass. The tests compare the clips' starts in row order and the
 * complete log, and check that the tracks stay sorted.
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

// `afterStarts` and `before` run in parallel, one start per row, and the check of the duration
// indexes both with the same counter.
struct OverlapCase {
    const char* name;
    std::vector<ClipRow> before;
    // Starts suffice here, as the expected results differ from the rows only in where the clips
    // lie.
    std::vector<int> afterStarts;
    std::vector<std::string> lines;  // the pass's lines after its first
};

}  // namespace

// A push carries on down the track: cam_b goes from 90 to 100 and now ends at 200, so cam_c at 180
// has to go to 200. A locked later clip stops this for its own pair: it stays at 90 and the
// overlap is logged instead. When an unsynced camera clip imported before a synced one overlaps it
// by 25, the synced clip moves from 75 to 100 and the recording on another track from 40 to 65,
// while both clips of the predecessor's file stay at 0.
TEST(FinishingOverlaps, BeforeAndAfter)
{
    // For unsynced audio the seat comes from the imported distance: 1500 - 1000 = 500 frames
    // before the synced start of 4000 gives 3500, and 400 frames fit there. A clip of 600 frames
    // would reach 4100, so it ends at 4000 and starts at 3400. Without an imported start the clip
    // follows the synced one at 500. If another clip lies there, as rec_t does from 600 to 900
    // against the needed 500 to 700, the clip goes behind the last one, to 900.
    const std::vector<OverlapCase> cases = {
        {"single clip", {{'V', 0, "/shoot/cam_a.mov", 0, 100}}, {0},
         {"[INF] [finishingFixOverlaps] total overlaps fixed: 0"}},
        {"plain push", {{'V', 0, "/shoot/cam_a.mov", 0, 100}, {'V', 0, "/shoot/cam_b.mov", 90, 100}}, {0, 100},
         {"[INF] [finishingFixOverlaps] video track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
        {"locked later clip",
         {{'V', 0, "/shoot/cam_a.mov", 0, 100}, {'V', 0, "/shoot/cam_b.mov", 90, 100, 0, -1, -1, -1, false, true}},
         {0, 90},
         {"[INF] [finishingFixOverlaps] skipping locked clip 'cam_b.mov' (overlap=10)",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 0"}},
        {"three cascading overlaps",
         {{'V', 0, "/shoot/cam_a.mov", 0, 100}, {'V', 0, "/shoot/cam_b.mov", 90, 100},
          {'V', 0, "/shoot/cam_c.mov", 180, 100}},
         {0, 100, 200},
         {"[INF] [finishingFixOverlaps] video track 0: fixed 2 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 2"}},
        {"two solved clips: plain push",
         {{'A', 0, "/shoot/rec_a.wav", 0, 100, 0, -1, -1, -1, true}, {'A', 0, "/shoot/rec_b.wav", 50, 100, 0, -1, -1, -1, true}},
         {0, 100},
         {"[INF] [finishingFixOverlaps] audio track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
        {"unsynced audio seated at its imported distance",
         {{'A', 0, "/shoot/rec_u.wav", 3800, 400, 0, -1, 1000}, {'A', 0, "/shoot/rec_s.wav", 4000, 500, 0, -1, 1500, -1, true}},
         {3500, 4000},
         {"[INF] [finishingFixOverlaps] unsynced audio 'rec_u.wav' seated at 3500 beside 'rec_s.wav' (original-delta)",
          "[INF] [finishingFixOverlaps] audio track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
        {"unsynced audio whose imported distance would overlap ends where the synced one starts",
         {{'A', 0, "/shoot/rec_u.wav", 3800, 600, 0, -1, 1000}, {'A', 0, "/shoot/rec_s.wav", 4000, 500, 0, -1, 1500, -1, true}},
         {3400, 4000},
         {"[INF] [finishingFixOverlaps] unsynced audio 'rec_u.wav' seated at 3400 beside 'rec_s.wav' (original-delta)",
          "[INF] [finishingFixOverlaps] audio track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
        {"unsynced audio without imported start follows the synced one",
         {{'A', 0, "/shoot/rec_s.wav", 0, 500, 0, -1, -1, -1, true}, {'A', 0, "/shoot/rec_u.wav", 450, 200}},
         {0, 500},
         {"[INF] [finishingFixOverlaps] unsynced audio 'rec_u.wav' seated at 500 beside 'rec_s.wav' (original-delta)",
          "[INF] [finishingFixOverlaps] audio track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
        {"its place taken: parked after the last clip of the track",
         {{'A', 0, "/shoot/rec_s.wav", 0, 500, 0, -1, -1, -1, true}, {'A', 0, "/shoot/rec_u.wav", 450, 200},
          {'A', 0, "/shoot/rec_t.wav", 600, 300, 0, -1, -1, -1, true}},
         {0, 900, 600},
         {"[INF] [finishingFixOverlaps] unsynced audio 'rec_u.wav' parked at 900 on same track (after last clip, "
          "beside 'rec_s.wav')",
          "[INF] [finishingFixOverlaps] audio track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
        {"editorial predecessor pushes the synced island",
         {{'V', 0, "/shoot/cam_a.mov", 0, 100, 0, -1, 100}, {'V', 0, "/shoot/cam_b.mov", 75, 200, 0, -1, 500, -1, true},
          {'A', 0, "/shoot/cam_a.mov", 0, 100, 0, -1, 100}, {'A', 1, "/shoot/rec_c.wav", 40, 300, 0, -1, -1, -1, true}},
         {0, 100, 0, 65},
         {"[INF] [finishingFixOverlaps] editorial predecessor 'cam_a.mov' pushed synced island by 25 (before "
          "'cam_b.mov')",
          "[INF] [finishingFixOverlaps] video track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
        {"the island push moves locked clips too",
         {{'V', 0, "/shoot/cam_a.mov", 0, 100, 0, -1, 100}, {'V', 0, "/shoot/cam_b.mov", 75, 200, 0, -1, 500, -1, true},
          {'A', 1, "/shoot/rec_c.wav", 40, 300, 0, -1, -1, -1, false, true}},
         {0, 100, 65},
         {"[INF] [finishingFixOverlaps] editorial predecessor 'cam_a.mov' pushed synced island by 25 (before "
          "'cam_b.mov')",
          "[INF] [finishingFixOverlaps] video track 0: fixed 1 overlaps",
          "[INF] [finishingFixOverlaps] total overlaps fixed: 1"}},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        // A .wav path marks a recorder file without video; other paths are camera files, whose
        // audio clips belong to a file with video.
        for (const ClipRow& row : c.before)
            scene.add(row, row.path.find(".wav") != std::string::npos);
        // No real duration is -1, so a value left unchanged shows that the pass did not recompute
        // it.
        scene.tl.seq->duration = -1;
        LogCapture log;
        classic::finishingFixOverlaps(&scene.tl.project);
        std::vector<int> starts;
        for (const Placed& p : scene.placed())
            starts.push_back(p.start);
        EXPECT_EQ(starts, c.afterStarts);
        std::vector<std::string> expected = {"[INF] Finishing fix overlaps (per-track clip overlap resolution)..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.lines(), expected);
        // A new seat can change the order within a track: the clip parked at 900 passes rec_t at
        // 600, so the list must be put in order again.
        EXPECT_TRUE(scene.tracksSorted());
        // The duration is brought up to date only when something moved.
        bool moved = false;
        for (size_t i = 0; i < c.before.size(); ++i)
            moved = moved || c.before[i].start != c.afterStarts[i];
        EXPECT_EQ(scene.tl.seq->duration != -1, moved);
    }
}

// Numbers for the rows below: cam_c is pushed off cam_a to 100 and ends at 200, which overlaps
// cam_b at 90 by 110. The island push takes cam_b to 200 and cam_a along to 110. Now cam_a ends at
// 210 and pushes cam_b by another 10, to 210.
TEST(FinishingOverlaps, ReexaminationsAreBoundedAndTheBoundIsLogged)
{
    // Two unsynced takes over one synced take: the second is pushed off the first, then each in
    // turn pushes the synced island, so the middle position is examined twice more.
    const std::vector<ClipRow> rows = {{'V', 0, "/shoot/cam_a.mov", 0, 100, 0, -1, 100},
                                       {'V', 0, "/shoot/cam_c.mov", 0, 100, 0, -1, 100},
                                       {'V', 0, "/shoot/cam_b.mov", 90, 100, 0, -1, 500, -1, true}};
    {
        FinishingScene scene;
        scene.addAll(rows);
        LogCapture log;
        classic::finishingFixOverlaps(&scene.tl.project);
        EXPECT_EQ(scene.placed()[2].start, 210);
        // One push of cam_c and two island pushes make the three.
        EXPECT_TRUE(log.has("[INF] [finishingFixOverlaps] total overlaps fixed: 3"));
        // This run uses the default bound, which three clips must not reach.
        EXPECT_FALSE(log.contains("sweep bound"));
    }
    {
        FinishingScene scene;
        scene.addAll(rows);
        LogCapture log;
        // With a bound of 0 the first visit to each position is still allowed, but no return to
        // one after an island push.
        classic::finishingFixOverlaps(&scene.tl.project, 0);
        std::vector<int> starts;
        for (const Placed& p : scene.placed())
            starts.push_back(p.start);
        // In row order: cam_a has moved with the island to 110, cam_c lies at 100 and cam_b at
        // 200. The second island push, by 10, did not happen.
        EXPECT_EQ(starts, (std::vector<int>{110, 100, 200}));
        // The work done before the stop stays in place and is counted: one push and one island
        // push give 2. The line about the bound comes before the track's count.
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "[INF] Finishing fix overlaps (per-track clip overlap resolution)...",
                      "[INF] [finishingFixOverlaps] editorial predecessor 'cam_c.mov' pushed synced island by 110 "
                      "(before 'cam_b.mov')",
                      "[INF] [finishingFixOverlaps] video track 0: sweep bound of 0 re-examinations reached, rest of "
                      "the track not walked",
                      "[INF] [finishingFixOverlaps] video track 0: fixed 2 overlaps",
                      "[INF] [finishingFixOverlaps] total overlaps fixed: 2"}));
        // Stopping early must not leave the list in its old order, as cam_a at 110 now belongs
        // behind cam_c at 100.
        EXPECT_TRUE(scene.tracksSorted());
    }
}

// The total is missing here, while a sequence with a single clip does report a total of 0.
TEST(FinishingOverlaps, NoSequenceWritesOnlyTheFirstLine)
{
    Project empty;
    LogCapture log;
    classic::finishingFixOverlaps(&empty);
    classic::finishingFixOverlaps(nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] Finishing fix overlaps (per-track clip overlap resolution)...",
                               "[INF] Finishing fix overlaps (per-track clip overlap resolution)..."}));
}
