/*
 * Drives classic::applyRecorderWavFlushPass over small timelines and pins which takes it pulls
 * together, by how much and what it logs. FlushScene lays takes end to start, unless a slack is
 * asked for, and stores those places as base anchors in the scene's state. A test then moves some
 * clip starts, so that the timeline departs from the anchors, runs the pass and reads the starts
 * back. The outcome depends on the quality level and anchors in the state, on the clip starts and
 * on the kind and length of the media.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/TailExactSnaps.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using tarvelo::test::LogCapture;

namespace {

constexpr int32_t kLength = 15000;  // 600 s at 25 fps

// Recorder takes on audio track 0 that abutted on the input: take k's base anchor is
// firstBase + k * (kLength + baseSlack).
struct FlushScene {
    RecordScene scene;
    // takes[k] and clips[k] belong to the same take, because the constructor pushes one of each
    // per step.
    std::vector<MediaLink*> takes;
    std::vector<Clip*> clips;

    FlushScene(int count, int64_t firstBase, int32_t baseSlack = 0, const std::string& ext = ".wav",
               double seconds = 600.0)
    {
        scene.state.qualityLevel = 4;
        for (int k = 0; k < count; ++k) {
            MediaLink* link = scene.audio("take0" + std::to_string(k + 1) + ext, seconds);
            // The length in frames is kLength whatever `seconds` says, so the 299 s and 300 s
            // cases keep the same layout as the 600 s ones.
            link->mediaFile->durationFrames = kLength;
            // With firstBase 10000 and no slack the bases are 10000, 25000 and 40000.
            const int64_t base = firstBase + k * static_cast<int64_t>(kLength + baseSlack);
            scene.state.linkAnchors[link] = base;
            takes.push_back(link);
            // The clip begins on its anchor. Tests shift the clip's start afterwards and leave
            // linkAnchors alone, so the state still holds the input layout.
            clips.push_back(scene.clip(link, 0, static_cast<int32_t>(base), 0, kLength, true));
        }
    }
    int32_t start(int k) const { return clips[static_cast<size_t>(k)]->start; }
};

}  // namespace

TEST(TailExactWavFlush, GapsAndOverlapsOfTwoToTwentyFourFramesClose)
{
    // The rows step over each limit from both sides: gaps of 2 and 24 close but 1 and 25 do not,
    // in either direction; a slack of 12 passes and 13 does not; quality 2 is enough and 1 is not.
    const struct {
        int32_t gap;        // the second take now starts this far after the first one's end
        int32_t baseSlack;  // spacing of the base anchors beyond the first take's length
        int quality;
        bool closed;
    } cases[] = {
        {1, 0, 4, false},   {2, 0, 4, true},    {24, 0, 4, true},   {25, 0, 4, false},
        {-1, 0, 4, false},  {-2, 0, 4, true},   {-24, 0, 4, true},  {-25, 0, 4, false},
        {10, 12, 4, true},  {10, -12, 4, true}, {10, 13, 4, false}, {10, -13, 4, false},
        {10, 0, 2, true},   {10, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gap) + " slack " + std::to_string(c.baseSlack) + " quality " +
                     std::to_string(c.quality));
        FlushScene f(2, 10000, c.baseSlack);
        f.scene.state.qualityLevel = c.quality;
        // This replaces the start that included baseSlack, so the slack survives in the anchors
        // alone. A gap of 10 puts the second take at 25010.
        const int32_t second = 10000 + kLength + c.gap;
        f.clips[1]->start = second;
        LogCapture log;
        EXPECT_EQ(classic::applyRecorderWavFlushPass(f.scene.state), c.closed);
        // The earlier take is pulled to end where the later one starts.
        EXPECT_EQ(f.start(0), c.closed ? 10000 + c.gap : 10000);
        EXPECT_EQ(f.start(1), second);
        EXPECT_EQ(f.clips[0]->synced, c.closed);
        char line[160];
        // %+d writes the sign in both directions: a gap of 2 gives target=10002 delta=+2, and -24
        // gives target=9976 delta=-24.
        std::snprintf(line, sizeof line, "[INF] [RECORDER WAV FLUSH BACKWARD] take01.wav <- take02.wav target=%d delta=%+d",
                      10000 + c.gap, c.gap);
        EXPECT_EQ(log.has(line), c.closed);
        EXPECT_EQ(log.lines().size(), c.closed ? 1u : 0u);
    }
}

// The takes start at 10000, 25005 and 40012. The middle one ends at 40005, so it moves 7 frames to
// 25012; the first then ends 12 frames short and moves to 10012. Closing the first pair before the
// second would leave the first take at 10005 and a new gap of 7 behind it.
TEST(TailExactWavFlush, BackwardSweepRunsFromTheLastTake)
{
    FlushScene f(3, 10000);
    f.clips[1]->start += 5;
    f.clips[2]->start += 12;
    ASSERT_TRUE(classic::applyRecorderWavFlushPass(f.scene.state));
    EXPECT_EQ(f.start(2), 10000 + 2 * kLength + 12);
    EXPECT_EQ(f.start(1), 10000 + kLength + 12) << "the middle take follows the last one";
    EXPECT_EQ(f.start(0), 10000 + 12) << "and the first follows the moved middle one";
}

TEST(TailExactWavFlush, OnlyLongRecorderWavsTakePart)
{
    const struct {
        const char* what;
        const char* ext;
        double seconds;
        bool closed;
    } cases[] = {
        {"recorder wav", ".wav", 600.0, true},
        {"aiff recorder", ".aif", 300.0, true},
        {"mp3 bed", ".mp3", 600.0, false},
        {"short wav", ".wav", 299.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlushScene f(2, 10000, 0, c.ext, c.seconds);
        // Six frames is well inside the range that closes, so a refusal here comes from the
        // extension or the duration.
        f.clips[1]->start += 6;
        EXPECT_EQ(classic::applyRecorderWavFlushPass(f.scene.state), c.closed);
        EXPECT_EQ(f.start(0), c.closed ? 10006 : 10000);
    }

    // With no neighbour there is nothing to close against, and standing 6 frames off its own
    // anchor is no reason to move.
    FlushScene single(1, 10000);
    single.clips[0]->start += 6;
    EXPECT_FALSE(classic::applyRecorderWavFlushPass(single.scene.state)) << "a run of one take";
    EXPECT_EQ(single.start(0), 10006);
}

TEST(TailExactWavFlush, LockedTakesMoveLikeAnyOther)
{
    // The second take sits `shift` frames off the first one's end; the first is pulled onto it.
    const struct {
        const char* what;
        int64_t firstBase;
        int32_t shift;
        bool lockFirst;
        bool lockSecond;
    } cases[] = {
        {"locked earlier take", 10000, 7, true, false},
        {"both takes locked", 10000, 7, true, true},
        // The backward sweep leaves nothing for the forward one, so the head is not re-seated.
        {"locked head take near the start", 100, -9, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlushScene f(2, c.firstBase);
        f.clips[0]->locked = c.lockFirst;
        f.clips[1]->locked = c.lockSecond;
        // In the last row the second take starts at 15091 while the first ends at 15100, so the
        // first moves back 9 frames to 91.
        const int32_t second = static_cast<int32_t>(c.firstBase) + kLength + c.shift;
        f.clips[1]->start = second;
        LogCapture log;
        ASSERT_TRUE(classic::applyRecorderWavFlushPass(f.scene.state));
        EXPECT_EQ(f.start(0), c.firstBase + c.shift);
        EXPECT_EQ(f.start(1), second);
        EXPECT_TRUE(f.clips[0]->synced);
        EXPECT_EQ(f.clips[0]->locked, c.lockFirst) << "the flag is neither read nor written";
        char line[160];
        std::snprintf(line, sizeof line, "[INF] [RECORDER WAV FLUSH BACKWARD] take01.wav <- take02.wav target=%lld delta=%+d",
                      static_cast<long long>(c.firstBase + c.shift), c.shift);
        // The whole log is compared, so a second move by a forward sweep would show up as an extra
        // line.
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    }
}

TEST(TailExactWavFlush, OnlyAudioTracksAreResorted)
{
    FlushScene f(2, 10000);
    f.clips[1]->start += 4;
    MediaLink* cam = f.scene.video("cam.mp4");
    // The clip at 900 is added before the one at 100, so the video track is out of time order from
    // the start and must stay so.
    Clip* late = f.scene.clip(cam, 0, 900);
    Clip* early = f.scene.clip(cam, 0, 100, 800);
    // A later take placed before the earlier one on the audio track.
    auto& audio = f.scene.sequence->audioTracks[0]->clips;
    std::swap(audio[0], audio[1]);
    ASSERT_TRUE(classic::applyRecorderWavFlushPass(f.scene.state));
    EXPECT_EQ(audio[0], f.clips[0]);
    const auto& video = f.scene.sequence->videoTracks[0]->clips;
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0], late);
    EXPECT_EQ(video[1], early);
    // The duration is the end of the second take: 25004 + 15000 = 40004.
    EXPECT_EQ(f.scene.sequence->duration, 10000 + 2 * kLength + 4);
}
