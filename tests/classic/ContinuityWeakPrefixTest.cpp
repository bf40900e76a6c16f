/*
 * Runs applyWeakPrefixShift on a scene where a video ends a few frames before an early recorder
 * take. When the gap is small enough, the take and everything that starts after it are pulled back
 * by that gap, and recorder clips left slightly apart are then packed together. The Prefix fixture
 * builds the basic scene with the counts the pass needs, and tests add further takes or change one
 * condition. Unlike the rescue and run passes, this one moves locked clips too and does not set
 * the synced flag.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using tarvelo::test::LogCapture;

namespace {

// A recorder take starting `recorderAt` frames in, a video ending `gap` frames before it, and
// `later` more videos after the take.
struct Prefix {
    RecordScene scene;
    Clip* recorder = nullptr;
    Clip* video = nullptr;
    std::vector<Clip*> later;

    Prefix(int32_t recorderAt, int32_t gap, int laterCount)
    {
        // The counts are set by hand and not derived from the clips: the scene holds one recorder
        // take but states two. Both values are the lowest the pass accepts.
        scene.state.recorderLikeCount = 2;
        scene.state.videoFamilyLinkCount = 3;
        recorder = scene.clip(scene.audio("TAKE_A.WAV", 600.0), 0, recorderAt, 0, 5000, true);
        // The length of 500 is subtracted so that the video ends exactly the gap before the take.
        // With the take at 5000 and a gap of 3, it runs from 4497 to 4997.
        video = scene.clip(scene.video("A0001.MP4"), 0, recorderAt - gap - 500, 0, 500);
        for (int k = 0; k < laterCount; ++k)
            later.push_back(scene.clip(scene.video("B000" + std::to_string(k + 1) + ".MP4"), 1,
                                       recorderAt + 100 * (k + 1)));
    }
};

}  // namespace

// The recorder must start between 1000 and 10000 and the gap be 3 to 6 frames, all four values
// included. At least five links must start at or after the recorder, which counts itself: with
// three later videos there are only four.
TEST(ContinuityWeakPrefix, SmallGapBeforeAnEarlyRecorderIsClosedByPullingEverythingAfterIt)
{
    const struct {
        const char* what;
        int32_t recorderAt;
        int32_t gap;
        int laterCount;
        bool shifted;
    } cases[] = {
        {"recorder at 1000", 1000, 3, 4, true},
        {"recorder at 999", 999, 3, 4, false},
        {"recorder at 10000", 10000, 3, 4, true},
        {"recorder at 10001", 10001, 3, 4, false},
        {"gap of 6", 5000, 6, 4, true},
        {"gap of 2", 5000, 2, 4, false},
        {"gap of 7", 5000, 7, 4, false},
        {"only 4 links from the recorder on", 5000, 3, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prefix prefix(c.recorderAt, c.gap, c.laterCount);
        const int32_t videoAt = prefix.video->start;
        LogCapture log;
        EXPECT_EQ(classic::applyWeakPrefixShift(prefix.scene.state), c.shifted);
        // The pull equals the gap, so the take ends up touching the video: with a gap of 6 it goes
        // from 5000 to 4994, where the video ends.
        const int32_t pulled = c.shifted ? c.gap : 0;
        EXPECT_EQ(prefix.recorder->start, c.recorderAt - pulled);
        for (int k = 0; k < c.laterCount; ++k)
            EXPECT_EQ(prefix.later[k]->start, c.recorderAt + 100 * (k + 1) - pulled);
        EXPECT_EQ(prefix.video->start, videoAt) << "what lies before the boundary stays";
        EXPECT_FALSE(prefix.recorder->synced) << "only starts change";
        EXPECT_EQ(log.has("[INF] [WEAK-PREFIX] shifted 5 post-prefix links by -" + std::to_string(c.gap) +
                          " from boundary=" + std::to_string(c.recorderAt)),
                  c.shifted);
    }
}

// Lowers one count at a time to just below its minimum, with a gap that would otherwise be closed.
TEST(ContinuityWeakPrefix, NeedsTwoRecordersAndThreeCameraFamilyLinks)
{
    for (const auto& [recorders, families, shifted] :
         {std::tuple{2, 3, true}, std::tuple{1, 3, false}, std::tuple{2, 2, false}}) {
        Prefix prefix(5000, 3, 4);
        prefix.scene.state.recorderLikeCount = recorders;
        prefix.scene.state.videoFamilyLinkCount = families;
        EXPECT_EQ(classic::applyWeakPrefixShift(prefix.scene.state), shifted);
        EXPECT_EQ(prefix.recorder->start, shifted ? 4997 : 5000);
    }
}

// After the pull, TAKE_B runs from 19997 to 20997. A take that begins 1 to 10 frames after that
// end is set to 20997. At 0 it already touches, at -5 it overlaps and at 11 it is too far away, so
// in these rows it is only pulled by 3.
TEST(ContinuityWeakPrefix, RecorderClipsLeftJustAfterAnotherArePackedAgainstIt)
{
    const struct {
        int32_t gap;
        bool packed;
    } cases[] = {{10, true}, {1, true}, {11, false}, {0, false}, {-5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        Prefix prefix(5000, 3, 4);
        Clip* take = prefix.scene.clip(prefix.scene.audio("TAKE_B.WAV", 600.0), 1, 20000, 0, 1000, true);
        // The log line prints clip names and not file names, so both have to be set for the text
        // to match.
        take->name = "TAKE_B";
        Clip* next = prefix.scene.clip(prefix.scene.audio("TAKE_C.WAV", 60.0), 1, 21000 + c.gap, 0, 1000, true);
        next->name = "TAKE_C";
        LogCapture log;
        EXPECT_TRUE(classic::applyWeakPrefixShift(prefix.scene.state));
        EXPECT_EQ(take->start, 19997);
        EXPECT_EQ(next->start, c.packed ? 20997 : 20997 + c.gap);
        EXPECT_EQ(log.has("[INF] [WEAK-PREFIX] packed recorder TAKE_C after TAKE_B"), c.packed);
        // Seven links: the first recorder, four videos and the two takes added here. Packing does
        // not change the distance reported.
        EXPECT_TRUE(log.has("[INF] [WEAK-PREFIX] shifted 7 post-prefix links by -3 from boundary=5000"));
    }
}

// Locks hold nothing back here, and no line reports a blocked clip. The held take goes from 21005
// to 21002 with the pull and then to 20997, the end of TAKE_B.
TEST(ContinuityWeakPrefix, LockedClipsArePulledAndPackedLikeAnyOther)
{
    Prefix prefix(5000, 3, 4);
    prefix.later[0]->locked = true;
    Clip* take = prefix.scene.clip(prefix.scene.audio("TAKE_B.WAV", 600.0), 1, 20000, 0, 1000, true);
    take->name = "TAKE_B";
    Clip* held = prefix.scene.clip(prefix.scene.audio("TAKE_C.WAV", 60.0), 1, 21005, 0, 1000, true);
    held->name = "TAKE_C";
    held->locked = true;
    LogCapture log;
    EXPECT_TRUE(classic::applyWeakPrefixShift(prefix.scene.state));
    EXPECT_EQ(prefix.later[0]->start, 5097);
    EXPECT_EQ(prefix.later[1]->start, 5197);
    EXPECT_EQ(held->start, 20997) << "pulled by 3, then packed against the take";
    EXPECT_TRUE(prefix.later[0]->locked && held->locked) << "flags are not touched";
    // The whole log is compared, so order counts: the packing line comes before the summary of the
    // shift.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] [WEAK-PREFIX] packed recorder TAKE_C after TAKE_B",
                               "[INF] [WEAK-PREFIX] shifted 7 post-prefix links by -3 from boundary=5000",
                           }));
}
