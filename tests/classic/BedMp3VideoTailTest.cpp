/*
 * Tests the pass that moves an mp3 bed starting near the end of a video to that video's end, and
 * shifts certain other clips by the same distance. Each case builds a fresh Tail, adjusts its
 * state or clips, runs applyMp3BedVideoTailPass once and compares the return value, the clip
 * starts or the log. Where the log is read, LogCapture is created just before the pass, so the
 * lines belong to that run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using tarvelo::test::LogCapture;

namespace {

// A video from `videoAt` for `videoLength` frames and the bed "BED.mp3" at `bedAt`.
struct Tail {
    RecordScene scene;
    Clip* video = nullptr;
    Clip* bed = nullptr;

    // The default quality 3 lies inside the range the pass accepts; at 4 it does nothing.
    Tail(int32_t videoAt, int32_t videoLength, int32_t bedAt, int quality = 3)
    {
        scene.state.qualityLevel = quality;
        video = scene.clip(scene.video("A0001.MP4"), 0, videoAt, 0, videoLength);
        bed = scene.clip(scene.audio("BED.mp3"), 0, bedAt, 0, 2000, true);
    }
};

}  // namespace

TEST(BedMp3VideoTail, BedSeatedInAVideosTailMovesToItsEnd)
{
    // The bed must start 1200 to 4500 frames before the video's end and at least 24 after its
    // start. The 4520-frame video isolates the last rule: a bed at 10024 is 4496 before the end at
    // 14520, still within 4500. With 5000 frames the same bed would be 4976 before the end and
    // fail the other rule.
    const struct {
        const char* what;
        int32_t videoAt, videoLength, bedAt;
        int quality;
        bool moved;
    } cases[] = {
        {"1200 before the end", 10000, 5000, 13800, 3, true},
        {"1199 before the end", 10000, 5000, 13801, 3, false},
        {"4500 before the end", 10000, 5000, 10500, 3, true},
        {"4501 before the end", 10000, 5000, 10499, 3, false},
        {"24 after the video start", 10000, 4520, 10024, 3, true},
        {"23 after the video start", 10000, 4520, 10023, 3, false},
        {"quality 1", 10000, 5000, 13800, 1, true},
        {"quality 4", 10000, 5000, 13800, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tail tail(c.videoAt, c.videoLength, c.bedAt, c.quality);
        const int32_t end = c.videoAt + c.videoLength;
        LogCapture log;
        EXPECT_EQ(classic::applyMp3BedVideoTailPass(tail.scene.state), c.moved);
        EXPECT_EQ(tail.bed->start, c.moved ? end : c.bedAt);
        EXPECT_EQ(tail.bed->synced, c.moved);
        EXPECT_EQ(tail.video->start, c.videoAt);
        // The line is built for unmoved rows too, where it must be missing. A bed at 13800 and an
        // end of 15000 give moved=+1200 target=15000.
        EXPECT_EQ(log.has("[INF] [MP3 BED VIDEO TAIL] BED.mp3 inside A0001.MP4 moved=+" + std::to_string(end - c.bedAt) +
                          " target=" + std::to_string(end)),
                  c.moved);
    }
}

TEST(BedMp3VideoTail, TheLaterStartingOfTwoHostsWins)
{
    Tail tail(10000, 5000, 13000);
    // Both videos contain the bed at 13000: A0001 ends at 15000, B0001 runs from 11000 to 15500.
    // B0001 starts later, so the bed moves 2500 frames and not 2000.
    tail.scene.clip(tail.scene.video("B0001.MP4"), 1, 11000, 0, 4500);
    LogCapture log;
    EXPECT_TRUE(classic::applyMp3BedVideoTailPass(tail.scene.state));
    EXPECT_EQ(tail.bed->start, 15500);
    EXPECT_TRUE(log.has("[INF] [MP3 BED VIDEO TAIL] BED.mp3 inside B0001.MP4 moved=+2500 target=15500"));
}

TEST(BedMp3VideoTail, LaterBedsAndResyncedLinksFollowButRecordersDoNot)
{
    // The bed moves from 13800 to 15000, so a follower gains 1200. A video must be at least 800
    // frames from its input position and at least 49 after the bed's old start. For other audio
    // the length decides: the 60 s take follows and the 600 s take does not, though both sit 10000
    // from their input position.
    const struct {
        const char* what;
        const char* name;
        bool video;
        double seconds;
        int32_t at;
        int64_t base;  // -1: none
        bool follows;
    } cases[] = {
        {"later bed", "BED2.mp3", false, 600.0, 20000, 20000, true},
        {"long recorder moved by the sync", "TAKE.WAV", false, 600.0, 20000, 10000, false},
        {"short audio moved by the sync", "CLAP.WAV", false, 60.0, 20000, 10000, true},
        {"video 800 from its input position", "B0001.MP4", true, 120.0, 20000, 19200, true},
        {"video 799 from its input position", "B0001.MP4", true, 120.0, 20000, 19201, false},
        {"video 49 after the bed", "B0001.MP4", true, 120.0, 13849, 1000, true},
        {"video 48 after the bed", "B0001.MP4", true, 120.0, 13848, 1000, false},
        {"link without an input position", "B0001.MP4", true, 120.0, 20000, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tail tail(10000, 5000, 13800);
        MediaLink* link = tail.scene.media(c.name, c.video, c.seconds);
        Clip* other = tail.scene.clip(link, 2, c.at, 0, 250, !c.video);
        if (c.base >= 0)
            tail.scene.state.linkAnchors[link] = c.base;
        // The bed and its host sit at their input positions, so the outcome depends on the row's
        // own clip.
        tail.scene.state.linkAnchors[tail.bed->mediaLink] = 13800;
        tail.scene.state.linkAnchors[tail.video->mediaLink] = 10000;
        EXPECT_TRUE(classic::applyMp3BedVideoTailPass(tail.scene.state));
        EXPECT_EQ(other->start, c.follows ? c.at + 1200 : c.at);
    }
}

TEST(BedMp3VideoTail, ALockedBedStopsTheWholeStepAndALockedFollowerStays)
{
    {
        Tail tail(10000, 5000, 13800);
        MediaLink* later = tail.scene.audio("BED2.mp3");
        tail.scene.state.linkAnchors[later] = 20000;
        Clip* follower = tail.scene.clip(later, 1, 20000, 0, 250, true);
        // The second bed would follow if the first moved; it stays because a held bed leaves no
        // move to pass on.
        tail.bed->locked = true;
        LogCapture log;
        EXPECT_FALSE(classic::applyMp3BedVideoTailPass(tail.scene.state));
        EXPECT_EQ(tail.bed->start, 13800);
        EXPECT_EQ(follower->start, 20000);
        EXPECT_TRUE(log.lines().empty()) << "no follower moves and no line";
    }
    {
        Tail tail(10000, 5000, 13800);
        MediaLink* later = tail.scene.audio("BED2.mp3");
        tail.scene.state.linkAnchors[later] = 20000;
        Clip* follower = tail.scene.clip(later, 1, 20000, 0, 250, true);
        // A lock on a follower holds that link alone: the bed still moves its 1200 frames and logs
        // its usual line.
        follower->locked = true;
        LogCapture log;
        EXPECT_TRUE(classic::applyMp3BedVideoTailPass(tail.scene.state));
        EXPECT_EQ(tail.bed->start, 15000);
        EXPECT_EQ(follower->start, 20000);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "[INF] [MP3 BED VIDEO TAIL] BED.mp3 inside A0001.MP4 moved=+1200 target=15000",
                               }));
    }
}
