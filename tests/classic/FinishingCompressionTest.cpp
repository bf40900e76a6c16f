/*
 * Checks what classic::compressContent does to clip lengths and starts. Clips close to the length
 * of their media are brought to that length at the sequence rate, a follower overlapped by such a
 * correction is moved behind it, and video and audio of one file that drifted apart are set on a
 * common origin. The tests set the media facts on the scene's files after adding the clips, run
 * the pass on the whole project and compare positions and log lines. Sequence durations are
 * checked where clips have moved.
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

// A camera file of 900 frames at 29.97 fps.
void cameraFacts(MediaFile* file)
{
    // These facts give 900 / 29.97 = 30.03 s, which is 750.75 frames at 25 fps. Rounded down, that
    // is the 750 the tests below expect.
    file->hasVideo = true;
    file->video.fps = 29.97;
    file->durationFrames = 900;
}

}  // namespace

// A clip of 751 or 752 frames is close enough to 750 to be corrected, while 761, 11 frames off, is
// not. A clip with in 5 keeps its length although it is near 750 too, so the rule wants an
// untrimmed head. At the media's own rate of 29.97 there is nothing to convert, and 898 frames
// stay 898 although the file has 900.
TEST(FinishingCompression, DurationFloorToTheMediaLengthAtTheSequenceRate)
{
    struct Case {
        const char* name;
        double fps;
        ClipRow clip;
        Placed after;
        std::vector<std::string> lines;  // after the pass's first
    };
    const std::vector<Case> cases = {
        {"751 frames at 25 fps become 750", 25.0, {'V', 0, "/shoot/cam_a.mov", 0, 751, 0, 751}, {0, 750, 0, 750},
         {"[INF] [DURATION FLOOR] cam_a.mov source=900@29.970 seq=25.000 duration=750"}},
        {"out one frame past the duration still floors", 25.0, {'V', 0, "/shoot/cam_a.mov", 0, 752, 0, 753},
         {0, 750, 0, 750}, {"[INF] [DURATION FLOOR] cam_a.mov source=900@29.970 seq=25.000 duration=750"}},
        {"sequence at the media's own rate", 29.97, {'V', 0, "/shoot/cam_a.mov", 0, 898, 0, 898}, {0, 898, 0, 898},
         {}},
        {"head trimmed", 25.0, {'V', 0, "/shoot/cam_a.mov", 0, 746, 5, 751}, {0, 746, 5, 751}, {}},
        {"11 frames off", 25.0, {'V', 0, "/shoot/cam_a.mov", 0, 761, 0, 761}, {0, 761, 0, 761}, {}},
        {"already the media length", 25.0, {'V', 0, "/shoot/cam_a.mov", 0, 750, 0, 750}, {0, 750, 0, 750}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene(c.fps);
        scene.add(c.clip);
        // The file enters the project with its first clip, so its facts can be set only after the
        // add.
        cameraFacts(scene.file(c.clip.path));
        LogCapture log;
        classic::compressContent(&scene.tl.project);
        EXPECT_EQ(scene.placed()[0], c.after);
        std::vector<std::string> expected = {
            "[INF] Compressing sequence content (Conservative Mode - No Track Deletion)..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.lines(), expected);
    }
}

// Unlike the camera rule, which also lengthens a clip of 745 frames in the next test, this one
// leaves a clip of 249 frames short. At 253 the clip is three frames too long and is left as well.
TEST(FinishingCompression, AudioDurationFloorOnlyShortensByOneOrTwoFrames)
{
    // 10.0 s at 25 fps is 250 frames.
    const std::vector<std::pair<int, int>> lengths = {{252, 250}, {251, 250}, {253, 253}, {249, 249}, {250, 250}};
    for (const auto& [before, after] : lengths) {
        SCOPED_TRACE(before);
        FinishingScene scene;
        scene.add({'A', 0, "/shoot/rec_a.wav", 0, before}, true);
        scene.file("/shoot/rec_a.wav")->durationSeconds = 10.0;
        LogCapture log;
        classic::compressContent(&scene.tl.project);
        EXPECT_EQ(scene.placed()[0], (Placed{0, after, 0, after}));
        // The line must appear exactly when the length changed. A clip of 250 frames already fits
        // and must not be reported.
        EXPECT_EQ(log.has("[INF] [AUDIO DURATION FLOOR] rec_a.wav secs=10.000000 seq=25.000 duration=250"),
                  before != after);
    }
}

// The length correction makes cam_a grow from 745 to 750, so a follower at 745 is overlapped by 5
// and moves to 750. At 739 the overlap is 11 and the follower stays, although its imported start
// of 745 meets cam_a's imported end. With an imported start of 760 the two did not touch in the
// import, so even the overlap of 5 is left.
TEST(FinishingCompression, RunPackKeepsImportedNeighboursAbutting)
{
    struct Case {
        const char* name;
        int followerStart;
        int followerXmlStart;
        bool locked;
        int expectedStart;
        bool packed;
    };
    const std::vector<Case> cases = {
        {"overlap of 5 after the floor", 745, 745, false, 750, true},
        {"a locked follower is packed too", 745, 745, true, 750, true},
        {"overlap of 11", 739, 745, false, 739, false},
        {"did not abut in the imported timeline", 745, 760, false, 745, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        scene.add({'V', 0, "/shoot/cam_a.mov", 0, 745, 0, 745, 0, 745});
        cameraFacts(scene.file("/shoot/cam_a.mov"));
        scene.add({'V', 0, "/shoot/cam_b.mov", c.followerStart, 300, 0, 300, c.followerXmlStart,
                   c.followerXmlStart + 300, false, c.locked});
        LogCapture log;
        classic::compressContent(&scene.tl.project);
        EXPECT_EQ(scene.placed()[0], (Placed{0, 750, 0, 750}));
        EXPECT_EQ(scene.placed()[1].start, c.expectedStart);
        EXPECT_EQ(log.has("[INF] [DURATION RUN PACK] cam_b.mov after cam_a.mov start=750 (overlap)"), c.packed);
        // The sequence must end where the follower ends after the pass: 750 + 300 = 1050 when
        // packed, 745 + 300 = 1045 when the import showed a gap.
        EXPECT_EQ(scene.tl.seq->duration, scene.placed()[1].start + 300);
    }
}

// A clip's origin is its start minus its in point. Video at 1010 - 10 = 1000 and audio at 1013 -
// 10 = 1003 have a mean of 1001.5, rounded to 1002, so both clips start at 1002 + 10 = 1012. A
// spread of 25 is left as it is, and so is a pair whose out points differ (110 and 111), even at a
// spread of 3.
TEST(FinishingCompression, LinkedVideoAndAudioShareTheirMeanOrigin)
{
    struct Case {
        const char* name;
        int audioStart;
        int audioOut;
        bool locked;
        int expectedVideo;
        int expectedAudio;
        std::vector<std::string> lines;
    };
    // The video clip lies at origin 1000 (start 1010, in 10).
    const std::vector<Case> cases = {
        {"spread 3: both at the rounded mean 1002", 1013, 110, false, 1012, 1012,
         {"[INF] [LINKED AV COALESCE] cam_a.mov target=1002 spread=3"}},
        {"spread 25", 1035, 110, false, 1010, 1035, {}},
        {"equal origins", 1010, 110, false, 1010, 1010, {}},
        {"different out points", 1013, 111, false, 1010, 1013, {}},
        {"locked: the coalesce does not look at the flag", 1013, 110, true, 1012, 1012,
         {"[INF] [LINKED AV COALESCE] cam_a.mov target=1002 spread=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinishingScene scene;
        scene.add({'V', 0, "/shoot/cam_a.mov", 1010, 100, 10, 110});
        // The lock is set on the audio clip alone, and in the locked case both clips still move.
        scene.add({'A', 0, "/shoot/cam_a.mov", c.audioStart, 100, 10, c.audioOut, -1, -1, false, c.locked});
        LogCapture log;
        classic::compressContent(&scene.tl.project);
        EXPECT_EQ(scene.placed()[0].start, c.expectedVideo);
        EXPECT_EQ(scene.placed()[1].start, c.expectedAudio);
        std::vector<std::string> expected = {
            "[INF] Compressing sequence content (Conservative Mode - No Track Deletion)..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST(FinishingCompression, EverySequenceAndAZeroRateOnlyCoalesces)
{
    FinishingScene scene;
    scene.add({'V', 0, "/shoot/cam_a.mov", 0, 751, 0, 751});
    cameraFacts(scene.file("/shoot/cam_a.mov"));

    // A second sequence without a frame rate: its camera clip keeps its length, its drifted
    // audio is still brought back.
    Sequence* second = scene.tl.project.addSequence("second");
    second->fps = 0.0;
    Track* v = second->addVideoTrack();
    Track* a = second->addAudioTrack();
    // Sharing the link gives the new clips the same 900-frame file, so that the missing frame rate
    // is what keeps them at 751 frames.
    MediaLink* link = scene.clips[0]->mediaLink;
    Clip* video = scene.tl.project.addClip(Clip::create(MediaTypeVideo));
    Clip* audio = scene.tl.project.addClip(Clip::create(MediaTypeAudio));
    for (Clip* c : {video, audio}) {
        c->mediaLink = link;
        c->length = c->out = 751;
    }
    video->start = 100;
    audio->start = 102;
    v->addClip(video, -1);
    a->addClip(audio, -1);

    classic::compressContent(&scene.tl.project);
    // The first sequence is still corrected from 751 to 750, whatever the rate of the second.
    EXPECT_EQ(scene.placed()[0], (Placed{0, 750, 0, 750}));
    EXPECT_EQ(video->length, 751);
    // The origins 100 and 102 meet at their mean, 101. The duration below follows from it: 101 +
    // 751 = 852.
    EXPECT_EQ(video->start, 101);
    EXPECT_EQ(audio->start, 101);
    EXPECT_EQ(second->duration, 852);

    LogCapture log;
    classic::compressContent(nullptr);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[INF] Compressing sequence content (Conservative Mode - No Track Deletion)..."});
}
