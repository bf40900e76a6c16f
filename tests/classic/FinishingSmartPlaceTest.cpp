/*
 * Checks classic::smartPlaceUnsynchronisedClips, which finds a place for clips the sync did not
 * solve. Neighbour rules first seat a clip beside solved clips and lock it, then rules on the
 * imported order seat again what does not lie at its imported start; at quality 4 a tail file can
 * be seated behind its take, and empty tracks may be dropped. The tests describe clips and media
 * facts in rows, run the pass once and compare the starts in row order. The filtered log lines
 * show which rule acted and in what sequence.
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

// Media facts of a row's file.
struct Media {
    // Without other values a row stands for a camera file of 30 s. Several rules depend on this
    // length: clips under a second are passed over by the neighbour rules, and a locked recording
    // over a minute can stay where it is.
    double seconds = 30.0;
    bool video = true;
    // 0 means that no recording time is known. The rules then fall back on the imported gap,
    // unless timecodes are there.
    int64_t recTimeMs = 0;
    // Frames counted at the file's own rate below, so the two have to be set together. 180500
    // frames at 50 fps are 3610 s; at 25 fps they would be 7220 s.
    int64_t timecodeFrames = -1;
    double timecodeFps = 0.0;
};

// The constructor lets a table write a row as a clip alone or as a clip followed by its media
// facts.
struct Row {
    Row(ClipRow c, Media m = {}) : clip(std::move(c)), media(m) {}
    ClipRow clip;
    Media media;
};

// Rows with the same path share one file, so the facts of the last such row win. Rows for the
// video and audio of one file should therefore carry the same Media.
void build(FinishingScene& scene, const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        // The add comes first because it registers the file that the next line looks up. Its
        // second argument marks files without video as recorder files.
        scene.add(r.clip, !r.media.video);
        MediaFile* file = scene.file(r.clip.path);
        file->durationSeconds = r.media.seconds;
        file->hasVideo = r.media.video;
        file->recTimeMs = r.media.recTimeMs;
        file->timecodeStartFrames = r.media.timecodeFrames;
        file->timecodeFps = r.media.timecodeFps;
    }
}

// The pass also writes lines outside these rules, such as its opening line, so the tables compare
// a selection. The first pattern has no closing bracket and thus also catches variants such as
// [SMART PLACE AFTER] and [SMART PLACE SKIP].
std::vector<std::string> smartLines(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.find("[SMART PLACE") != std::string::npos || line.find("[ADAPTIVE GRID]") != std::string::npos)
            out.push_back(line);
    return out;
}

// In row order and not in track order, so that a clip can be followed even when it passes its
// neighbour.
std::vector<int> starts(const FinishingScene& scene)
{
    std::vector<int> out;
    for (const Placed& p : scene.placed())
        out.push_back(p.start);
    return out;
}

// Solved neighbours of 30 s camera takes at 1000-1200 and at `nextStart`; the row under test
// lies between them.
std::vector<Row> between(int length, int xmlStart, int nextStart = 1350)
{
    // The imported neighbours lie at 0-200 and 400-600, so an `xmlStart` of 220 is 20 frames after
    // the first and inside their range, while 500 falls into the second. On the timeline the free
    // space runs from 1200 to `nextStart`, 150 frames by default. The clip's present start of 1210
    // differs from every seat the cases expect.
    return {
        {{'V', 0, "/shoot/cam_p.mov", 1000, 200, 0, -1, 0, 200, true}},
        {{'V', 0, "/shoot/cam_x.mov", 1210, length, 0, -1, xmlStart}, {20.0}},
        {{'V', 0, "/shoot/cam_n.mov", nextStart, 200, 0, -1, 400, 600, true}},
    };
}

// The rows are built into a new scene for every case. `sorted` is read by the neighbour test
// alone; the imported-order test does not check it.
struct SmartCase {
    const char* name;
    std::vector<Row> rows;
    std::vector<int> afterStarts;
    std::vector<std::string> lines;  // the smart placing lines
    bool sorted = true;              // the original-order pass does not re-sort
};

}  // namespace

// The neighbour pass locks what it seats; a seat away from the clip's imported start is then
// seated again by the imported order, as only a locked clip at its imported start is left there.
TEST(FinishingSmartPlace, NeighbourRulesBeforeAndAfter)
{
    // Two placings show in most logs. In the first case the imported distance of 20 gives 1200 +
    // 20 = 1220. The imported order then measures 400 - (220 + 100) = 80 frames to the next clip
    // and seats cam_x at 1350 - 80 - 100 = 1170. Where the imported clips overlap, the gap counts
    // as 0: 239 frames from 220 reach 459, past 400, so the clip ends at cam_n's start, 1500 - 239
    // = 1261. Imported at 500, the clip follows cam_n instead, at 1350 + 200 = 1550.
    const std::vector<SmartCase> cases = {
        {"between its neighbours in the imported order: the editor's distance to the first", between(100, 220),
         {1000, 1170, 1350},
         {"[INF] [SMART PLACE AFTER] cam_x.mov after cam_p.mov nleGap -> 1220",
          "[INF] [SMART PLACE] cam_x.mov snapped BEFORE cam_n.mov (origGap=80, newStart=1170)"}},
        {"imported outside their range: ends where the second starts", between(100, 500), {1000, 1550, 1350},
         {"[INF] [SMART PLACE GAP] cam_x.mov between cam_p.mov and cam_n.mov -> 1250",
          "[INF] [SMART PLACE] cam_x.mov snapped AFTER cam_n.mov (origGap=0, newStart=1550)"},
         false},
        {"239 frames still fit the gap", between(239, 220, 1500), {1000, 1261, 1500},
         {"[INF] [SMART PLACE AFTER] cam_x.mov after cam_p.mov nleGap -> 1220",
          "[INF] [SMART PLACE] cam_x.mov snapped BEFORE cam_n.mov (origGap=0, newStart=1261)"}},
        {"240 frames do not: placed after the first at the editor's distance", between(240, 220, 1500),
         {1000, 1260, 1500},
         {"[INF] [SMART PLACE AFTER] cam_x.mov after cam_p.mov origGapPreserved=1220 flush=1200 -> 1220",
          "[INF] [SMART PLACE] cam_x.mov snapped BEFORE cam_n.mov (origGap=0, newStart=1260)"}},
        {"a short clip close to the next: ends where it starts", between(50, 220), {1000, 1170, 1350},
         {"[INF] [SMART PLACE BEFORE] cam_x.mov before cam_n.mov -> 1300",
          "[INF] [SMART PLACE] cam_x.mov snapped BEFORE cam_n.mov (origGap=130, newStart=1170)"}},
        {"no solved clip before it",
         {{{'V', 0, "/shoot/cam_x.mov", 0, 100, 0, -1, 0}},
          {{'V', 0, "/shoot/cam_n.mov", 60, 200, 0, -1, 400, 600, true}}},
         {0, 60},
         {"[INF] [SMART PLACE BEFORE] cam_x.mov before cam_n.mov -> 0"}},
        // A long camera take after a long one: the editor's distance, held back to 200 frames past it
        // when the recording times of a take under two minutes say so.
        {"long takes keep the editor's distance",
         {{{'V', 0, "/shoot/cam_p.mov", 1000, 200, 0, -1, 0, 200, true}, {100.0, true, 1000}},
          {{'V', 0, "/shoot/cam_x.mov", 1100, 100, 0, -1, 300}, {20.0, true, 61000}}},
         {1000, 2500},
         {"[INF] [SMART PLACE AFTER] cam_x.mov after cam_p.mov origGapPreserved=1300 flush=1200 -> 1500",
          "[INF] [SMART PLACE REC] cam_x.mov placed AFTER cam_p.mov by recTime delta=1500 -> 2500"}},
        {"far before its neighbour's end: the gap of the recording times",
         {{{'V', 0, "/shoot/cam_p.mov", 5000, 1000, 0, -1, 0, 1000, true}, {30.0, true, 1000}},
          {{'V', 0, "/shoot/cam_x.mov", 5100, 100, 0, -1, 100}, {70.0, true, 41000}}},
         {5000, 6000},
         {"[INF] [SMART PLACE AFTER] cam_x.mov after cam_p.mov recTime recGap=1000 -> 6000",
          "[INF] [SMART PLACE REC] cam_x.mov placed AFTER cam_p.mov by recTime delta=1000 -> 6000"}},
        // The camera track's long solved take anchors the audio track of the same number.
        {"a long recording after the anchor of its track number",
         {{{'V', 0, "/shoot/cam_p.mov", 0, 2500, 0, -1, 0, 2500, true}, {100.0}},
          {{'A', 0, "/shoot/rec_x.wav", 3000, 500, 0, -1, 2600}, {90.0, false}}},
         {0, 2600},
         {"[INF] [SMART PLACE AFTER] rec_x.wav after cam_p.mov origGapPreserved=2600 flush=2500 -> 2600"}},
        {"clip without usable audio",
         {{{'V', 0, "/shoot/cam_p.mov", 1000, 200, 0, -1, 0, 200, true}},
          {{'A', 0, "/shoot/blip.wav", 1300, 20, 0, -1, 1300}, {0.8, false}}},
         {1000, 1300},
         {"[INF] [SMART PLACE SKIP] blip.wav no usable audio / no synced neighbor"}},
        // Both passes place a locked clip; the imported order then seats it again, as it does not sit
        // at its imported start.
        {"a locked clip is placed like any other",
         {{{'V', 0, "/shoot/cam_p.mov", 1000, 200, 0, -1, 0, 200, true}},
          {{'V', 0, "/shoot/cam_x.mov", 1210, 100, 0, -1, 900, -1, false, true}}},
         {1000, 1900},
         {"[INF] [SMART PLACE AFTER] cam_x.mov after cam_p.mov origGapPreserved=1900 flush=1200 -> 1900",
          "[INF] [SMART PLACE] cam_x.mov snapped AFTER cam_p.mov (origGap=700, newStart=1900)"}},
        // Unlocked, the recording would go to 2600, the editor's distance after its moved neighbour.
        {"a locked recording over a minute at its imported start stays",
         {{{'A', 0, "/shoot/rec_p.wav", 100, 2000, 0, -1, 0, 2000, true}, {600.0, false}},
          {{'A', 0, "/shoot/bed.wav", 2500, 2000, 0, -1, 2500, -1, false, true}, {600.0, false}}},
         {100, 2500},
         {}},
        {"a locked recording of a minute is placed",
         {{{'A', 0, "/shoot/rec_p.wav", 100, 2000, 0, -1, 0, 2000, true}, {600.0, false}},
          {{'A', 0, "/shoot/bed.wav", 2500, 1500, 0, -1, 2500, -1, false, true}, {60.0, false}}},
         {100, 2600},
         {"[INF] [SMART PLACE AFTER] bed.wav after rec_p.wav origGapPreserved=2600 flush=2100 -> 2600",
          "[INF] [SMART PLACE] bed.wav snapped AFTER rec_p.wav (origGap=500, newStart=2600)"}},
    };
    // Recording times are turned into frames at 25 fps and added to the neighbour's start, not its
    // end: 60 s between 1000 ms and 61000 ms are 1500 frames, so cam_x goes to 1000 + 1500 = 2500.
    // In the next case 40 s are 1000 frames and give 5000 + 1000 = 6000. A seat before the
    // timeline start is cut to 0, as for the clip of 100 frames that should end at 60.
    for (const SmartCase& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        build(scene, c.rows);
        LogCapture log;
        // Quality 3 keeps the seating of tail files out of this table; it has its own test at
        // quality 4.
        classic::smartPlaceUnsynchronisedClips(&scene.tl.project, 3);
        EXPECT_EQ(starts(scene), c.afterStarts);
        // The order of the lines matters as well: a neighbour line followed by one of the imported
        // order shows that the first seat was replaced. A single AFTER line, as for the recording
        // at 2600, means that the seat already equals the imported start.
        EXPECT_EQ(smartLines(log), c.lines);
        // Compared with the expected flag instead of with true, since the case that seats cam_x at
        // 1550, behind cam_n at 1350, leaves the track's list in its old order.
        EXPECT_EQ(scene.tracksSorted(), c.sorted);
    }
}

// A blip of 0.4 s is 10 frames at 25 fps. Put at 0 it needs the frames up to 10, so a solved clip
// at 5 moves to 15 and the later one from 900 to 910, while a clip at 100 is not in the way. The
// long recording of 1000 frames belongs 200 before rec_n at 500, which would be 500 - 200 - 1000 =
// -700. It goes to 0 and the others move 700 later, to 1200 and 1500, which keeps the distance.
TEST(FinishingSmartPlace, OriginalOrderRulesBeforeAndAfter)
{
    // Clips under a second are left by the neighbour rules and placed by the imported order.
    const std::vector<SmartCase> cases = {
        {"an audio blip of 0.4 s goes to the head, trimmed to its media",
         {{{'A', 1, "/shoot/blip.wav", 500, 50, 0, -1, 500}, {0.4, false}},
          {{'V', 0, "/shoot/cam_a.mov", 100, 200, 0, -1, 100, 300, true}}},
         {0, 100},
         {"[INF] [SMART PLACE SKIP] blip.wav no usable audio / no synced neighbor",
          "[INF] [SMART PLACE BLOCKED HEAD] blip.wav -> 0 dur=10 shiftOthers=0"}},
        {"a solved clip at the head makes room for it",
         {{{'A', 1, "/shoot/blip.wav", 500, 50, 0, -1, 500}, {0.4, false}},
          {{'V', 0, "/shoot/cam_a.mov", 5, 200, 0, -1, 5, 205, true}}},
         {0, 15},
         {"[INF] [SMART PLACE SKIP] blip.wav no usable audio / no synced neighbor",
          "[INF] [SMART PLACE BLOCKED HEAD] blip.wav -> 0 dur=10 shiftOthers=1"}},
        {"the room is made over locked clips too",
         {{{'A', 1, "/shoot/blip.wav", 500, 50, 0, -1, 500}, {0.4, false}},
          {{'V', 0, "/shoot/cam_a.mov", 5, 200, 0, -1, 5, 205, true}},
          {{'V', 0, "/shoot/cam_b.mov", 900, 200, 0, -1, 900, -1, true, true}}},
         {0, 15, 910},
         {"[INF] [SMART PLACE SKIP] blip.wav no usable audio / no synced neighbor",
          "[INF] [SMART PLACE BLOCKED HEAD] blip.wav -> 0 dur=10 shiftOthers=1"}},
        // The recording belongs 200 frames before its successor, which lies at 500: everything else
        // moves 700 later, the locked camera take with it (the smallest placed start, 500, asks less).
        {"a long recording before the timeline start shifts the others, locked ones too",
         {{{'A', 0, "/shoot/rec_x.wav", 3000, 1000, 0, -1, 0, -1, false, true}, {600.0, false}},
          {{'A', 0, "/shoot/rec_n.wav", 500, 2000, 0, -1, 1200, -1, true}, {600.0, false}},
          {{'V', 0, "/shoot/cam_l.mov", 800, 100, 0, -1, 800, -1, true, true}}},
         {0, 1200, 1500},
         {"[INF] [SMART PLACE HEAD SHIFT] rec_x.wav -> 0 shiftOthers=700 (before rec_n.wav islandMin=500)",
          "[INF] [SMART PLACE] rec_x.wav snapped BEFORE rec_n.wav (origGap=200, newStart=0)"}},
        {"a short camera clip before its solved successor by recording times",
         {{{'V', 0, "/shoot/cam_x.mov", 100, 20, 0, -1, 100}, {0.8, true, 10000}},
          {{'V', 0, "/shoot/cam_n.mov", 3000, 200, 0, -1, 500, 700, true}, {30.0, true, 20000}}},
         {2750, 3000},
         {"[INF] [SMART PLACE SKIP] cam_x.mov no usable audio / no synced neighbor",
          "[INF] [SMART PLACE REC] cam_x.mov placed BEFORE cam_n.mov by recTime delta=250 -> 2750"}},
        {"without recording times: the imported gap before its successor",
         {{{'V', 0, "/shoot/cam_x.mov", 100, 20, 0, -1, 100}, {0.8, true}},
          {{'V', 0, "/shoot/cam_n.mov", 3000, 200, 0, -1, 500, 700, true}}},
         {2600, 3000},
         {"[INF] [SMART PLACE SKIP] cam_x.mov no usable audio / no synced neighbor",
          "[INF] [SMART PLACE] cam_x.mov snapped BEFORE cam_n.mov (origGap=380, newStart=2600)"}},
        {"after its solved predecessor at the imported gap",
         {{{'A', 0, "/shoot/rec_p.wav", 1000, 200, 0, -1, 0, 200, true}, {30.0, false}},
          {{'A', 0, "/shoot/tone.wav", 250, 20, 0, -1, 250}, {0.8, false}}},
         {1000, 1250},
         {"[INF] [SMART PLACE SKIP] tone.wav no usable audio / no synced neighbor",
          "[INF] [SMART PLACE] tone.wav snapped AFTER rec_p.wav (origGap=50, newStart=1250)"}},
        {"a short camera take after the seated short take before it",
         {{{'V', 0, "/shoot/cam_x.mov", 100, 20, 0, -1, 300}, {0.8, true, 20000}},
          {{'V', 0, "/shoot/cam_l.mov", 2000, 100, 0, -1, 100, 200, true}, {30.0, true, 10000}},
          {{'V', 0, "/shoot/cam_n.mov", 4000, 200, 0, -1, 500, 700, true}}},
         {2250, 2000, 4000},
         {"[INF] [SMART PLACE SKIP] cam_x.mov no usable audio / no synced neighbor",
          "[INF] [SMART PLACE REC] cam_x.mov placed AFTER leftover cam_l.mov by recTime delta=250 -> 2250"}},
        // Timecodes of 3600 s at 25 fps and 3610 s at 50 fps: 10 s apart.
        {"after its solved predecessor by timecodes",
         {{{'V', 0, "/shoot/cam_p.mov", 1000, 200, 0, -1, 0, 200, true}, {30.0, true, 0, 90000, 25.0}},
          {{'V', 0, "/shoot/cam_x.mov", 300, 20, 0, -1, 300}, {0.8, true, 0, 180500, 50.0}}},
         {1000, 1250},
         {"[INF] [SMART PLACE SKIP] cam_x.mov no usable audio / no synced neighbor",
          "[INF] [SMART PLACE REC] cam_x.mov placed AFTER cam_p.mov by recTime delta=250 -> 1250"}},
        {"far out on an island while its predecessor sits at the head",
         {{{'V', 0, "/shoot/cam_p.mov", 100, 200, 0, -1, 0, 200, true}, {30.0, true, 0, 90000, 25.0}},
          {{'V', 0, "/shoot/cam_x.mov", 25000, 20, 0, -1, 300}, {0.8, true, 0, 180500, 50.0}}},
         {100, 400},
         {"[INF] [SMART PLACE SKIP] cam_x.mov no usable audio / no synced neighbor",
          "[INF] [SMART PLACE REC SKIP] cam_x.mov keep island seat 25000; neighbor cam_p.mov still at 100",
          "[INF] [SMART PLACE] cam_x.mov snapped AFTER cam_p.mov (origGap=100, newStart=400)"}},
        {"a locked clip at its imported start is not moved",
         {{{'V', 0, "/shoot/cam_x.mov", 100, 20, 0, -1, 100, -1, false, true}, {0.8, true}},
          {{'V', 0, "/shoot/cam_n.mov", 3000, 200, 0, -1, 500, 700, true}}},
         {100, 3000},
         {"[INF] [SMART PLACE SKIP] cam_x.mov no usable audio / no synced neighbor"}},
        {"a locked clip 3 frames off its imported start is placed",
         {{{'V', 0, "/shoot/cam_x.mov", 103, 20, 0, -1, 100, -1, false, true}, {0.8, true}},
          {{'V', 0, "/shoot/cam_n.mov", 3000, 200, 0, -1, 500, 700, true}}},
         {2600, 3000},
         {"[INF] [SMART PLACE SKIP] cam_x.mov no usable audio / no synced neighbor",
          "[INF] [SMART PLACE] cam_x.mov snapped BEFORE cam_n.mov (origGap=380, newStart=2600)"}},
    };
    // Recording times or timecodes come before the imported gap. 10 s are 250 frames: 3000 - 250 =
    // 2750 before a successor, 1000 + 250 = 1250 after a predecessor. Without them the gap counts,
    // 500 - 120 = 380, which gives 3000 - 380 - 20 = 2600. In the island case the timecodes are
    // set aside because the clip lies at 25000 and its neighbour still at 100; the imported gap of
    // 100 then seats it at 300 + 100 = 400.
    for (const SmartCase& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        build(scene, c.rows);
        LogCapture log;
        classic::smartPlaceUnsynchronisedClips(&scene.tl.project, 3);
        EXPECT_EQ(starts(scene), c.afterStarts);
        // The SKIP line comes from the neighbour rules and says that they passed the clip over.
        // For the locked clip at its imported start it is the only line, so nothing placed that
        // clip afterwards, while a lock 3 frames away from the imported start does not hold.
        EXPECT_EQ(smartLines(log), c.lines);
    }
}

// The tables compare only starts, so the trim is checked here: 0.4 s at 25 fps are 10 frames, and
// both length and out fall from 50 to 10.
TEST(FinishingSmartPlace, BlockedHeadTrimsToTheMediaLength)
{
    FinishingScene scene;
    build(scene, {{{'A', 0, "/shoot/blip.wav", 500, 50, 0, -1, 500}, {0.4, false}}});
    classic::smartPlaceUnsynchronisedClips(&scene.tl.project, 3);
    EXPECT_EQ(scene.placed()[0], (Placed{0, 10, 0, 10}));
    // The seat at the head is locked although the row was not, and although it is far from the
    // imported start of 500.
    EXPECT_TRUE(scene.clips[0]->locked);
}

// Empty tracks go only from a small scene of camera files. The base rows hold four clips but three
// files, as the audio clip shares cam_a with the video clip; a further camera file or a recorder
// take keeps the tracks.
TEST(FinishingSmartPlace, VideoOnlyBridgeDropsEmptyTracks)
{
    struct Case {
        const char* name;
        bool fourthFile;
        bool recorder;
        bool compacted;
    };
    for (const Case& c : {Case{"three files", false, false, true}, Case{"four files", true, false, false},
                          Case{"a recorder in the scene", false, true, false}}) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        // All clips are marked as synced, so the placing rules have no clip to seat and the track
        // counts tell about the removal alone.
        std::vector<Row> rows = {
            {{'V', 0, "/shoot/cam_a.mov", 0, 100, 0, -1, -1, -1, true}},
            {{'V', 1, "/shoot/cam_b.mov", 0, 100, 0, -1, -1, -1, true}},
            {{'V', 1, "/shoot/cam_c.mov", 200, 100, 0, -1, -1, -1, true}},
            {{'A', 0, "/shoot/cam_a.mov", 0, 100, 0, -1, -1, -1, true}},
        };
        if (c.fourthFile)
            rows.push_back({{'V', 1, "/shoot/cam_d.mov", 400, 100, 0, -1, -1, -1, true}});
        if (c.recorder)
            rows.push_back({{'A', 0, "/shoot/rec_a.wav", 400, 100, 0, -1, -1, -1, true}, {900.0, false}});
        build(scene, rows);
        // Asking for tracks 3 and 2 creates the tracks up to these indices. The scene then has
        // four video and three audio tracks, of which video tracks 2 and 3 and audio tracks 1 and
        // 2 hold no clip.
        scene.tl.videoTrack(3);
        scene.tl.audioTrack(2);
        LogCapture log;
        classic::smartPlaceUnsynchronisedClips(&scene.tl.project, 3);
        EXPECT_EQ(log.has("[INF] [ADAPTIVE GRID] compacted empty tracks for video-only bridge"), c.compacted);
        // Tracks with clips must survive, which leaves two video tracks and one audio track. The
        // old counts of 4 and 3 show that nothing was removed.
        EXPECT_EQ(scene.tl.seq->videoTracks.size(), c.compacted ? 2u : 4u);
        EXPECT_EQ(scene.tl.seq->audioTracks.size(), c.compacted ? 1u : 3u);
    }
    {
        // Nothing to remove: nothing reported.
        FinishingScene scene;
        // Both video tracks hold a clip, so the conditions on the files are met but there is no
        // empty video track to drop.
        build(scene, {{{'V', 0, "/shoot/cam_a.mov", 0, 100, 0, -1, -1, -1, true}},
                      {{'V', 1, "/shoot/cam_b.mov", 0, 100, 0, -1, -1, -1, true}}});
        LogCapture log;
        classic::smartPlaceUnsynchronisedClips(&scene.tl.project, 3);
        EXPECT_FALSE(log.contains("[ADAPTIVE GRID]"));
    }
}

// Quality 4 is used so that the tail seating, too, has to cope with a project without a sequence
// and with a null project.
TEST(FinishingSmartPlace, NoSequence)
{
    Project empty;
    LogCapture log;
    classic::smartPlaceUnsynchronisedClips(&empty, 4);
    classic::smartPlaceUnsynchronisedClips(nullptr, 4);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INF] Smart placing unsynchronised clips...",
                                                     "[INF] Smart placing unsynchronised clips..."}));
}

namespace {

// A camera take seated at origin `prevOrigin` and its tail file, imported `gap` frames after it
// and left where the placer put it; a recorder take elsewhere on the timeline.
struct TailScene {
    // The clip pointers below refer to clips in this scene, so they are of use only as long as the
    // TailScene lives.
    FinishingScene scene;
    Clip* prev = nullptr;
    Clip* tailVideo = nullptr;
    Clip* tailAudio = nullptr;

    // `gap` is counted from the imported start of the first take, which is 0, and not from its
    // imported end at 1000. Since the take has in 0, `prevOrigin` is both its start and its
    // origin. `recorder` does not remove the .wav clip: it shortens the file from 900 s to 100 s,
    // which no longer counts as a recorder take.
    TailScene(int prevOrigin, int gap, int tailStart, bool recorder = true)
    {
        build(scene, {{{'V', 0, "/shoot/cam_a.mov", prevOrigin, 1000, 0, -1, 0, 1000, true}, {40.0}},
                      {{'V', 0, "/shoot/cam_b.mov", tailStart, 100, 0, -1, gap}, {4.0}},
                      {{'A', 0, "/shoot/cam_b.mov", tailStart, 100, 0, -1, gap}, {4.0}},
                      {{'A', 1, "/shoot/rec_a.wav", 0, 500, 0, -1, 0, -1, true}, {recorder ? 900.0 : 100.0, false}}});
        // The indices follow the order of the rows above and have to change with it.
        prev = scene.clips[0];
        tailVideo = scene.clips[1];
        tailAudio = scene.clips[2];
        // Placed by the placer's own smart placing, so the neighbour rules leave it.
        tailVideo->placeFlags = tailAudio->placeFlags = Clip::kPlacedBySmart;
    }
};

}  // namespace

// For the seated case the target is 120000 + 2 * 2000 - 125 = 123875. The cases around it change
// one condition at a time. An origin of 99999 is too early, and imported gaps of 999 and 6001 lie
// just outside the accepted range. At 123800 the tail is 75 frames from the target and is left
// there.
TEST(FinishingSmartPlace, TailFileSeatedBehindItsTakeAtQualityFour)
{
    struct Case {
        const char* name;
        int prevOrigin;
        int gap;
        int tailStart;
        int quality;
        bool recorder;
        bool lockTail;
        int expectedStart;
        std::vector<std::string> lines;  // seat lines
    };
    // target = origin(prev) + 2 gap - 5 s at 25 fps.
    const std::vector<Case> cases = {
        {"seated", 120000, 2000, 5000, 4, true, false, 123875,
         {"[INF] [VIDEO TAIL POST-SMART] cam_a.mov -> cam_b.mov target=123875"}},
        {"quality 3", 120000, 2000, 5000, 3, true, false, 5000, {}},
        {"no recorder in the scene", 120000, 2000, 5000, 4, false, false, 5000, {}},
        {"take at origin 99999", 99999, 2000, 5000, 4, true, false, 5000, {}},
        {"imported gap under 1000 frames", 120000, 999, 5000, 4, true, false, 5000, {}},
        {"imported gap over 6000 frames", 120000, 6001, 5000, 4, true, false, 5000, {}},
        {"already within 100 frames of the target", 120000, 2000, 123800, 4, true, false, 123800, {}},
        {"a locked clip refuses the seat, silently", 120000, 2000, 5000, 4, true, true, 5000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TailScene t(c.prevOrigin, c.gap, c.tailStart, c.recorder);
        // Only the audio half is locked, yet both halves are expected to stay at 5000: the tail's
        // video and audio are seated together or not at all.
        t.tailAudio->locked = c.lockTail;
        LogCapture log;
        classic::smartPlaceUnsynchronisedClips(&t.scene.tl.project, c.quality);
        EXPECT_EQ(t.tailVideo->start, c.expectedStart);
        EXPECT_EQ(t.tailAudio->start, c.expectedStart);
        // A seated tail counts as solved from then on, while a refused seat leaves the flag as it
        // was. The comparison works because no case has a target equal to its tail start.
        EXPECT_EQ(t.tailVideo->synced, c.expectedStart != c.tailStart);
        // Lines about locks are collected too, so the empty list of the locked case proves that
        // the refusal leaves no message of either kind.
        std::vector<std::string> seats;
        for (const std::string& line : log.lines())
            if (line.find("[VIDEO TAIL") != std::string::npos || line.find("[LOCKED]") != std::string::npos)
                seats.push_back(line);
        EXPECT_EQ(seats, c.lines);
        // The seat carries the tail past the take at 120000 on the same video track, so the list
        // has to be sorted again.
        EXPECT_TRUE(t.scene.tracksSorted());
    }
}

// The same setup would be seated at 123875 if the tail were unsolved. Unlike the refusal for a
// lock, this one is logged.
TEST(FinishingSmartPlace, SolvedTailFileIsLeftWithItsLine)
{
    TailScene t(120000, 2000, 5000);
    // Marking the video half is enough; the audio half stays unsolved.
    t.tailVideo->synced = true;
    LogCapture log;
    // Calls the seating step by itself, without the placing rules and without a quality. It
    // returns false here, where no clip has been moved.
    EXPECT_FALSE(classic::applyPostSmartFixes(t.scene.tl.seq));
    EXPECT_EQ(t.tailVideo->start, 5000);
    EXPECT_TRUE(log.has("[INF] [VIDEO TAIL POST-SMART SKIP] cam_b.mov already solved"));
}
