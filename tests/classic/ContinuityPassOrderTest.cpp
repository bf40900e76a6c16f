/*
 * Pins the order in which the late and the closing continuity passes run, and what one pass leaves
 * for the next. LateScene holds a separate fault for each of several passes, so one call to
 * runLateNamedPasses yields a log whose line order is the pass order. The second test locks the
 * clips of that scene to see which passes respect locks and what they report. The last test builds
 * a small scene of its own for runClosingNamedPasses.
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

// One mixed recorder scene with a repair for six of the late passes, each on its own tracks;
// the opening pile only forms once the continuity rescue has put its two camera files at the head.
struct LateScene {
    // The clips vector is filled in a fixed order that the expected vectors and the indices 5 and
    // 6 below rely on: two A files, the bed, two REC files, two songs, two TAKE files, two B
    // files.
    RecordScene scene;
    std::vector<Clip*> clips;
    std::vector<MatchTableRecord> records;

    LateScene()
    {
        ClassicAudioSyncState& state = scene.state;
        state.qualityLevel = 4;
        state.mixedRecorderScene = true;
        state.recorderLikeCount = 1;  // no envelope measuring in this scene
        state.videoFamilyLinkCount = 2;

        // The anchors put A0001 1000 frames before A0002, but on the timeline it sits at 30000,
        // far behind it. The rescue has to bring it back to the head.
        MediaLink* first = scene.video("A0001.MP4");
        MediaLink* second = scene.video("A0002.MP4");
        state.linkAnchors[first] = 50000;
        state.linkAnchors[second] = 51000;
        clips.push_back(scene.clip(first, 0, 30000, 0, 500));
        clips.push_back(scene.clip(second, 0, 0, 0, 500));

        MediaLink* bed = scene.audio("BED.mp3");
        state.primaryMp3Bed = bed;
        // The bed starts at 200, under the camera files. Once these end at 1503 it has to move by
        // 1503 - 200 = 1303.
        clips.push_back(scene.clip(bed, 0, 200, 0, 2000, true));

        MediaLink* recA = scene.audio("REC_A.WAV");
        MediaLink* recB = scene.audio("REC_B.WAV");
        // REC_A is 10000 frames long and its anchor is 100000, so it ends exactly at the anchor of
        // REC_B. That makes the two a run, and the clip at 110500 is 500 frames late.
        recA->mediaFile->durationFrames = 10000;
        state.linkAnchors[recA] = 100000;
        state.linkAnchors[recB] = 110000;
        clips.push_back(scene.clip(recA, 1, 100000, 0, 10000, true));
        clips.push_back(scene.clip(recB, 1, 110500, 0, 10000, true));

        clips.push_back(scene.clip(scene.audio("SONG_1.mp3"), 2, 200000, 0, 1000, true));
        // The log line of the music bed pass shows the clip's name, which is why it reads SONG_1
        // without the file extension.
        clips.back()->name = "SONG_1";
        clips.push_back(scene.clip(scene.audio("SONG_2.mp3"), 2, 201000, 0, 1000, true));

        MediaLink* takeA = scene.audio("TAKE_A.WAV", 600.0);
        MediaLink* takeB = scene.audio("TAKE_B.WAV", 600.0);
        state.linkAnchors[takeA] = 250000;
        state.linkAnchors[takeB] = 260000;
        clips.push_back(scene.clip(takeA, 3, 300000, 0, 250, true));
        // TAKE_A is marked synced and is the side that holds still; TAKE_B is the one that gets
        // snapped to it.
        clips.back()->synced = true;
        clips.push_back(scene.clip(takeB, 3, 260000, 0, 250, true));
        records.push_back(scene.record(takeA, takeB));
        // A shift of -10000 means TAKE_A starts 10000 frames before TAKE_B, in line with their
        // anchors. With TAKE_A at 300000 the target for TAKE_B is 310000.
        setShiftFrames(records.back(), -10000);
        // The state points at this object's own vector, so a LateScene must not be copied or moved
        // once it is built.
        state.records = &records;

        MediaLink* videoA = scene.video("B0001.MP4");
        MediaLink* videoB = scene.video("B0002.MP4");
        state.linkAnchors[videoA] = 400000;
        // The anchors are 20000 frames apart but the clips 25000, so B0002 has to go back by 5000.
        // These files need not abut; it is the anchor distance that is restored.
        state.linkAnchors[videoB] = 420000;
        clips.push_back(scene.clip(videoA, 1, 400000));
        clips.push_back(scene.clip(videoB, 1, 425000));
    }

    std::vector<int32_t> starts() const
    {
        std::vector<int32_t> out;
        for (const Clip* c : clips)
            out.push_back(c->start);
        return out;
    }
};

}  // namespace

TEST(ContinuityPassOrder, LatePassesRunInTheirOrderAndEachSeesWhatTheOnesBeforeItDid)
{
    LateScene late;
    LogCapture log;
    classic::runLateNamedPasses(late.scene.state);
    // The whole log is compared, so a pass that runs earlier, runs twice or reports something
    // extra fails here. The pile line needs the rescue line before it, since the pile end of 1503
    // is A0002's new start of 1003 plus its 500 frames.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] [TRACK CONTINUITY RESCUE] A0001.MP4 before A0002.MP4 gap=1000",
                               "[INF] [OPENING PILE BED ANCHOR] pileEnd=1503 mp3=BED.mp3 mp3Delta=+1303 "
                               "zoomDelta=+0 gap=530",
                               "[INF] [RECORDER RUN CONTINUITY] REC_A.WAV -> REC_B.WAV target=110000 delta=-500",
                               "[INF] [MUSIC BED ANCHOR] track=2 shifted=-200000 first=SONG_1",
                               "[INF] [RECORDER BED SNAP] TAKE_B.WAV <- TAKE_A.WAV target=310000 original=260000",
                               "[INF] [VIDEO RUN CONTINUITY] B0001.MP4 -> B0002.MP4 target=420000 delta=-5000",
                           }));
    EXPECT_TRUE(late.scene.state.recorderBedPromoted);
    EXPECT_EQ(late.starts(),
              (std::vector<int32_t>{0, 1003, 1503, 100000, 110000, 0, 1000, 300000, 310000, 400000, 420000}));
}

// The late and the closing passes both run here. The pile and the recorder bed snap leave no line
// when they do nothing, while the rescue and the two run passes report the move they were kept
// from making.
TEST(ContinuityPassOrder, WithEveryClipLockedOnlyTheMusicBedMovesAndNoOtherPassClaimsItDid)
{
    LateScene late;
    for (Clip* c : late.clips)
        c->locked = true;
    // Taken before the passes run, so that the two songs are the only entries that may differ
    // afterwards.
    std::vector<int32_t> expected = late.starts();
    expected[5] = 0;  // the music bed anchor does not look at locks
    expected[6] = 1000;
    LogCapture log;
    classic::runLateNamedPasses(late.scene.state);
    classic::runClosingNamedPasses(late.scene.state);
    EXPECT_EQ(late.starts(), expected);
    EXPECT_FALSE(late.scene.state.recorderBedPromoted);
    // The same line is expected twice, because the recorder run pass belongs to both the late and
    // the closing group and finds the clip still out of place the second time.
    const std::string runBlocked =
        "[INF] [RECORDER RUN CONTINUITY] REC_A.WAV -> REC_B.WAV target=110000 delta=-500 blocked by a locked clip";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] [TRACK CONTINUITY RESCUE] A0001.MP4 before A0002.MP4 gap=1000 blocked by a "
                               "locked clip",
                               runBlocked,
                               "[INF] [MUSIC BED ANCHOR] track=2 shifted=-200000 first=SONG_1",
                               "[INF] [VIDEO RUN CONTINUITY] B0001.MP4 -> B0002.MP4 target=420000 delta=-5000 "
                               "blocked by a locked clip",
                               runBlocked,
                           }));
}

// The two repairs touch different tracks and do not affect each other, so the order of the log
// lines is what proves the order of the passes.
TEST(ContinuityPassOrder, ClosingPassesRunBedTailBeforeRecorderRuns)
{
    RecordScene scene;
    ClassicAudioSyncState& state = scene.state;
    state.qualityLevel = 3;
    Clip* video = scene.clip(scene.video("A0001.MP4"), 0, 0, 0, 5000);
    // The bed covers 3000 to 5000, within the video's 0 to 5000. The pass moves it by 2000 to
    // start where the video ends.
    Clip* bed = scene.clip(scene.audio("BED.mp3"), 0, 3000, 0, 2000, true);
    MediaLink* recA = scene.audio("REC_A.WAV");
    MediaLink* recB = scene.audio("REC_B.WAV");
    recA->mediaFile->durationFrames = 10000;
    state.linkAnchors[recA] = 100000;
    state.linkAnchors[recB] = 110000;
    scene.clip(recA, 1, 100000, 0, 10000, true);
    Clip* later = scene.clip(recB, 1, 110500, 0, 10000, true);
    LogCapture log;
    classic::runClosingNamedPasses(state);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] [MP3 BED VIDEO TAIL] BED.mp3 inside A0001.MP4 moved=+2000 target=5000",
                               "[INF] [RECORDER RUN CONTINUITY] REC_A.WAV -> REC_B.WAV target=110000 delta=-500",
                           }));
    EXPECT_EQ(video->start, 0);
    EXPECT_EQ(bed->start, 5000);
    EXPECT_EQ(later->start, 110000);
}
