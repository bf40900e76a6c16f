/*
 * Runs applyVideoRunContinuityPass on two or three videos of one track and checks whether the
 * later one goes back to its input distance from the one before. A VideoPair gives the anchor gap
 * and the present error, and VideoRun turns it into a scene with the required state flags. The
 * tests then compare the later clip's start with the previous start plus the gap. The tables cover
 * the limits on gap and error, the stricter rules for videos already placed by sound, and the
 * separate tolerances for card-camera files. The last tests cover the scene conditions, locks and
 * chains of videos.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using tarvelo::test::LogCapture;

namespace {

// Builds the expected log line. The plus flag prints a sign for positive values too, so 500
// appears as +500. The casts make the int64_t arguments fit the lld conversion on platforms where
// that type is long.
std::string runLine(const std::string& prev, const std::string& cur, int64_t target, int64_t delta,
                    const char* tail = "")
{
    char text[256];
    std::snprintf(text, sizeof text, "[INF] [VIDEO RUN CONTINUITY] %s -> %s target=%lld delta=%+lld%s", prev.c_str(),
                  cur.c_str(), static_cast<long long>(target), static_cast<long long>(delta), tail);
    return text;
}

struct VideoPair {
    const char* prev;
    const char* cur;
    int64_t gap;          // of the base anchors
    // Positive when cur sits too early. With gap 20000 and delta 500, cur starts at 49500 and its
    // target is 50000.
    int64_t delta;        // from where cur sits to where its input spacing puts it
    double curSeconds;
    // Either this flag or a cross ratio of 0.999 makes the video count as placed, which brings in
    // the stricter limits.
    bool curSynced;
    float curCrossRatio;
};

constexpr int32_t kPrevAt = 30000;

struct VideoRun {
    RecordScene scene;
    Clip* p = nullptr;
    Clip* q = nullptr;

    explicit VideoRun(const VideoPair& c)
    {
        // The pass does nothing without these two settings, so they are set here for every table
        // row. One test overrides them after construction.
        scene.state.mixedRecorderScene = true;
        scene.state.qualityLevel = 4;
        MediaLink* prev = scene.video(c.prev);
        MediaLink* cur = scene.video(c.cur, c.curSeconds);
        // The anchors start at 1000 while the clip starts at 30000. The target must therefore come
        // from the previous clip's place plus the anchor difference, not from an anchor itself.
        scene.state.linkAnchors[prev] = 1000;
        scene.state.linkAnchors[cur] = 1000 + c.gap;
        p = scene.clip(prev, 0, kPrevAt);
        q = scene.clip(cur, 0, static_cast<int32_t>(kPrevAt + c.gap - c.delta));
        q->synced = c.curSynced;
        q->synchroCrossRatio = c.curCrossRatio;
    }
};

}  // namespace

// None of these videos is placed yet. The gap must lie between 10000 and 120000, both included,
// and the error must exceed 100 frames in either direction. For two card files an error of 3 is
// enough, but not when the file before comes from family B.
TEST(ContinuityVideoRun, FarApartVideosOfATrackGetTheirInputSpacingBack)
{
    const struct {
        const char* what;
        VideoPair pair;
        bool moved;
    } cases[] = {
        {"gap 9999", {"B0001.MP4", "B0002.MP4", 9999, 500, 120.0, false, 0.0f}, false},
        {"gap 10000", {"B0001.MP4", "B0002.MP4", 10000, 500, 120.0, false, 0.0f}, true},
        {"gap 120000", {"B0001.MP4", "B0002.MP4", 120000, 500, 120.0, false, 0.0f}, true},
        {"gap 120001", {"B0001.MP4", "B0002.MP4", 120001, 500, 120.0, false, 0.0f}, false},
        {"101 frames off", {"B0001.MP4", "B0002.MP4", 20000, 101, 120.0, false, 0.0f}, true},
        {"101 frames the other way", {"B0001.MP4", "B0002.MP4", 20000, -101, 120.0, false, 0.0f}, true},
        {"100 frames off", {"B0001.MP4", "B0002.MP4", 20000, 100, 120.0, false, 0.0f}, false},
        // Card cameras' clip counters are held to 2 frames, with no offset of their own.
        {"card run 3 frames off", {"C0005.MP4", "C0006.MP4", 20000, 3, 400.0, false, 0.0f}, true},
        {"card run 2 frames off", {"C0005.MP4", "C0006.MP4", 20000, 2, 400.0, false, 0.0f}, false},
        {"card camera after another family", {"B0001.MP4", "C0006.MP4", 20000, 3, 400.0, false, 0.0f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VideoRun run(c.pair);
        const int32_t before = run.q->start;
        LogCapture log;
        EXPECT_EQ(classic::applyVideoRunContinuityPass(run.scene.state), c.moved);
        // The previous video is the fixed reference, so a move brings only the later one to 30000
        // plus the gap.
        EXPECT_EQ(run.q->start, c.moved ? kPrevAt + c.pair.gap : before);
        EXPECT_EQ(run.p->start, kPrevAt);
        EXPECT_EQ(log.has(runLine(c.pair.prev, c.pair.cur, kPrevAt + c.pair.gap, c.pair.delta)), c.moved);
        EXPECT_EQ(log.lines().size(), c.moved ? 1u : 0u);
    }
}

// For an ordinary placed video, a move of more than 1000 frames needs at least 130 s of length: at
// 129 s an error of 1000 is corrected, 49000 to 50000, while 1001 leaves it at 48999. From 300 s
// on, a placed video after one of its own family stays even for an error of 101. Card files
// differ: at 300 s they do move, provided the error is 13 frames or more.
TEST(ContinuityVideoRun, AVideoTheSoundPlacedMovesFarOnlyWhenItIsLong)
{
    const struct {
        const char* what;
        VideoPair pair;
        bool moved;
    } cases[] = {
        {"placed, 129 s, 1001 off", {"B0001.MP4", "B0002.MP4", 20000, 1001, 129.0, true, 0.0f}, false},
        {"placed, 129 s, 1000 off", {"B0001.MP4", "B0002.MP4", 20000, 1000, 129.0, true, 0.0f}, true},
        {"placed, 130 s, 5000 off", {"B0001.MP4", "B0002.MP4", 20000, 5000, 130.0, true, 0.0f}, true},
        {"not placed, 129 s, 5000 off", {"B0001.MP4", "B0002.MP4", 20000, 5000, 129.0, false, 0.0f}, true},
        {"cross ratio 0.999 counts as placed", {"B0001.MP4", "B0002.MP4", 20000, 1001, 129.0, false, 0.999f}, false},
        {"cross ratio 0.998 does not", {"B0001.MP4", "B0002.MP4", 20000, 1001, 129.0, false, 0.998f}, true},
        // A long placed file of one family is trusted where it is.
        {"placed, same family, 300 s, 101 off", {"B0001.MP4", "B0002.MP4", 20000, 101, 300.0, true, 0.0f}, false},
        {"placed, same family, 299 s, 101 off", {"B0001.MP4", "B0002.MP4", 20000, 101, 299.0, true, 0.0f}, true},
        {"placed, other family, 300 s, 101 off", {"B0001.MP4", "D0002.MP4", 20000, 101, 300.0, true, 0.0f}, true},
        {"not placed, same family, 300 s", {"B0001.MP4", "B0002.MP4", 20000, 101, 300.0, false, 0.0f}, true},
        // Placed card-camera files: under 300 s they stay, and a move below 13 frames is none.
        {"placed card file, 299 s, 1001 off", {"C0005.MP4", "C0006.MP4", 20000, 1001, 299.0, true, 0.0f}, false},
        {"placed card file, 300 s, 1001 off", {"C0005.MP4", "C0006.MP4", 20000, 1001, 300.0, true, 0.0f}, true},
        {"placed card file, 12 off", {"C0005.MP4", "C0006.MP4", 20000, 12, 300.0, true, 0.0f}, false},
        {"placed card file, 13 off", {"C0005.MP4", "C0006.MP4", 20000, 13, 300.0, true, 0.0f}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VideoRun run(c.pair);
        const int32_t before = run.q->start;
        EXPECT_EQ(classic::applyVideoRunContinuityPass(run.scene.state), c.moved);
        EXPECT_EQ(run.q->start, c.moved ? kPrevAt + c.pair.gap : before);
    }
}

// Each of the last two rows switches off one condition for a pair that otherwise moves, so both
// are needed.
TEST(ContinuityVideoRun, OnlyInTheMixedRecorderSceneAtQualityFour)
{
    const VideoPair pair{"B0001.MP4", "B0002.MP4", 20000, 500, 120.0, false, 0.0f};
    for (const auto& [mixed, quality, moved] :
         {std::tuple{true, 4, true}, std::tuple{false, 4, false}, std::tuple{true, 3, false}}) {
        VideoRun run(pair);
        run.scene.state.mixedRecorderScene = mixed;
        run.scene.state.qualityLevel = quality;
        EXPECT_EQ(classic::applyVideoRunContinuityPass(run.scene.state), moved);
    }
}

// The return value reports changes, not findings: false here, although the pair qualifies and a
// line is written. Its delta is the move that was refused.
TEST(ContinuityVideoRun, LockedVideoIsReportedAsBlockedAndCountsAsNoChange)
{
    VideoRun run({"B0001.MP4", "B0002.MP4", 20000, 500, 120.0, false, 0.0f});
    run.q->locked = true;
    const int32_t before = run.q->start;
    LogCapture log;
    EXPECT_FALSE(classic::applyVideoRunContinuityPass(run.scene.state));
    EXPECT_EQ(run.q->start, before);
    EXPECT_FALSE(run.q->synced);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               runLine("B0001.MP4", "B0002.MP4", kPrevAt + 20000, 500, " blocked by a locked clip")});
}

TEST(ContinuityVideoRun, LaterPairsFollowTheMovedVideo)
{
    RecordScene scene;
    scene.state.mixedRecorderScene = true;
    scene.state.qualityLevel = 4;
    std::vector<Clip*> clips;
    for (int k = 0; k < 3; ++k) {
        MediaLink* link = scene.video("B000" + std::to_string(k + 1) + ".MP4");
        scene.state.linkAnchors[link] = k * 20000;
        // The clips start at 1000, 26000 and 51000, while the anchors are only 20000 apart.
        clips.push_back(scene.clip(link, 0, 1000 + k * 25000));
    }
    EXPECT_TRUE(classic::applyVideoRunContinuityPass(scene.state));
    EXPECT_EQ(clips[1]->start, 21000);
    // The second video moves from 26000 to 21000 first, and the third is then measured from there:
    // 21000 + 20000 = 41000. Measured from the old start it would land on 46000, so pairs must be
    // handled in order, using the updated starts.
    EXPECT_EQ(clips[2]->start, 41000);
}
