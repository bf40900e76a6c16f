#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using clip_group_test::kSamplesPerFrame;
using clip_group_test::kUnplaced;
using tarvelo::test::LogCapture;

// L (N.MP4, one camera family with N1 to N3, so no edge into it gains the family bonus) is
// reached only by edges that the votes reject: three cameras predict it at 100, 103 and
// 110 (weights 1.5, 1.2 and 1.9 for the recovery), four recorders with edges of 0.94 scatter
// their predictions and outweigh them. The recovery then places L from the strong edges near
// the offset its timeline origin suggests.
TEST(ClipGroupRecovery, StrongEdgesNearTheTimelineOffsetPlaceAnUnreachedMember)
{
    struct Row {
        int64_t expected;  // L's timeline offset from the seed
        int64_t n3Pred;
        int n3Count;
        int64_t result;
        const char* line;
    };
    const Row rows[] = {
        // Windows of 4 frames: 100 and 103 (weight 2.7) outweigh 110 (1.9).
        {105, 110, 273, 101, "[INF] [MST RECOVER] N.MP4 original=105 recovered=101 votes=3"},
        // 103 and 105 (3.1) outweigh 100 and 103; 100 to 105 is wider than 4 frames.
        {105, 105, 273, 105, "[INF] [MST RECOVER] N.MP4 original=105 recovered=105 votes=3"},
        {122, 110, 273, 110, "[INF] [MST RECOVER] N.MP4 original=122 recovered=110 votes=1"},
        {123, 110, 273, kUnplaced, nullptr},  // 13 frames from the timeline offset
        {118, 110, 5, kUnplaced, nullptr},    // its one near vote has too few overlaps
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        GroupScene s;
        MediaLink* seed = s.video("Seed.MP4", 1000);
        MediaLink* l = s.video("N.MP4", 1000 + row.expected);
        const int64_t cameraPred[] = {100, 103, row.n3Pred};
        const float cameraScore[] = {0.95f, 0.95f, 0.99f};
        const int cameraCount[] = {165, 75, row.n3Count};
        for (int i = 0; i < 3; ++i) {
            const int64_t at = 200 + 100 * i;
            MediaLink* n = s.video("N" + std::to_string(i + 1) + ".MP4", 1000 + at);
            s.match(seed, n, at, 0.999f);
            s.match(n, l, cameraPred[i] - at, cameraScore[i], cameraCount[i]);
        }
        const int64_t recorderPred[] = {-200, -50, 250, 360};
        for (int i = 0; i < 4; ++i) {
            const int64_t at = 500 + 100 * i;
            MediaLink* d = s.recorder("D" + std::to_string(i + 1) + ".WAV", 1000 + at, 3600);
            s.match(seed, d, at, 0.999f);
            s.match(d, l, recorderPred[i] - at, 0.94f);
        }
        LogCapture log;
        s.build();

        // Every edge into L was outvoted.
        const std::vector<std::string> votes = log.containing("[CONSISTENCY VOTE] N.MP4");
        EXPECT_EQ(votes.size(), 7u);
        for (const std::string& vote : votes)
            EXPECT_NE(vote.find("-> REJECT"), std::string::npos) << vote;
        EXPECT_EQ(s.groupSize(l), 9u);
        EXPECT_EQ(s.pos(l), row.result);
        if (row.line)
            EXPECT_EQ(log.containing("[MST RECOVER]"), std::vector<std::string>{row.line});
        else
            EXPECT_FALSE(log.contains("[MST RECOVER]"));
        // Recovered positions are not the tree's.
        EXPECT_EQ(s.groupOf(l)->solvedExact.count(l), 0u);
        EXPECT_FALSE(log.contains("[CONSENSUS SHIFT]"));
    }
}

// X is placed from the seed at 1000 before its other neighbours; two of them predict it `near`
// frames later, one `far` frames later.
TEST(ClipGroupConsensus, MemberFarFromTheWeightedMedianMovesWhenTheMedianHasTheWeight)
{
    struct Row {
        int64_t near;
        int64_t far;
        float backScore;  // a fourth neighbour predicting X 500 frames earlier; 0: none
        int64_t result;
        const char* line;
    };
    const Row rows[] = {
        {199, 699, 0.0f, 1000, nullptr},
        {200, 700, 0.0f, 1268,
         "[INF] [CONSENSUS SHIFT] X.MP4 1000 -> 1268 medianVotes=4 medianWeight=3.699 currentWeight=2.799"},
        // The median's window must outweigh the current one by 0.1.
        {200, 700, 0.75f, 1268,
         "[INF] [CONSENSUS SHIFT] X.MP4 1000 -> 1268 medianVotes=4 medianWeight=3.699 currentWeight=3.549"},
        {200, 700, 0.85f, 1000, nullptr},
        // 3000 frames away the window widens to 1000 and still holds the vote 900 past the median.
        {3000, 3900, 0.0f, 4300,
         "[INF] [CONSENSUS SHIFT] X.MP4 1000 -> 4300 medianVotes=3 medianWeight=2.700 currentWeight=0.999"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.near);
        GroupScene s;
        MediaLink* seed = s.video("Seed.MP4", 0);
        MediaLink* x = s.video("X.MP4", 1000);
        s.match(seed, x, 1000, 0.999f);
        const int64_t at[] = {100, 150, 180};
        const int64_t pred[] = {1000 + row.near, 1000 + row.near, 1000 + row.far};
        for (int i = 0; i < 3; ++i) {
            MediaLink* m = s.video("M" + std::to_string(i + 1) + ".MP4", at[i]);
            s.match(seed, m, at[i], 0.999f);
            s.match(m, x, pred[i] - at[i], 0.9f);
        }
        if (row.backScore > 0.0f) {
            MediaLink* m = s.video("M4.MP4", 190);
            s.match(seed, m, 190, 0.999f);
            s.match(m, x, 500 - 190, row.backScore);
        }
        LogCapture log;
        s.build();
        EXPECT_EQ(s.pos(x), row.result);
        if (row.line)
            EXPECT_EQ(log.containing("[CONSENSUS SHIFT]"), std::vector<std::string>{row.line});
        else
            EXPECT_FALSE(log.contains("[CONSENSUS SHIFT]"));
        // The tree's fractional position stays.
        EXPECT_DOUBLE_EQ(s.groupOf(x)->solvedExact.at(x), 1000.0);
    }
}

TEST(ClipGroupConsensus, FourMembersAreTooFewToMove)
{
    GroupScene s;
    MediaLink* seed = s.video("Seed.MP4", 0);
    MediaLink* x = s.video("X.MP4", 1000);
    s.match(seed, x, 1000, 0.999f);
    // With a fifth member these two votes would move X (as in the table above).
    const int64_t pred[] = {1200, 1700};
    for (int i = 0; i < 2; ++i) {
        MediaLink* m = s.video("M" + std::to_string(i + 1) + ".MP4", 100 + i);
        s.match(seed, m, 100 + i, 0.999f);
        s.match(m, x, pred[i] - (100 + i), 0.9f);
    }
    LogCapture log;
    s.build();
    EXPECT_EQ(s.pos(x), 1000);
    EXPECT_FALSE(log.contains("[CONSENSUS SHIFT]"));
}

// X is placed from the seed at `tree`; two neighbours predict it at a fractional frame, and the
// weighted mean of the three predictions decides.
TEST(ClipGroupMicroConsensus, NudgesByOneOrTwoFramesOnlyWhenTheMeanIsClearlyOnAFrame)
{
    struct Row {
        int64_t tree;
        int64_t predSamples;  // prediction of each neighbour relative to its own position 50
        int64_t result;
    };
    const Row rows[] = {
        {10, -16449, 12},  // mean 11.80: two frames
        {11, -16670, 12},  // mean 11.80: one frame
        {9, -16229, 9},    // mean 11.80: three frames is too far
        {12, -16890, 12},  // mean 11.80: already there
        {9, -17087, 9},    // mean 10.50: no frame is nearer
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        GroupScene s;
        MediaLink* seed = s.video("Seed.MP4", 0);
        MediaLink* m1 = s.video("M1.MP4", 50);
        MediaLink* m2 = s.video("M2.MP4", 60);
        MediaLink* x = s.video("X.MP4", 100);
        s.match(seed, m1, 50, 0.999f);
        s.match(seed, m2, 50, 0.999f);
        // Weaker edges into X, so the tree places both neighbours first and X from the seed.
        s.match(seed, x, row.tree, 0.995f);
        s.matchSamples(m1, x, row.predSamples, 0.99f);
        s.matchSamples(m2, x, row.predSamples, 0.99f);
        s.build();
        EXPECT_EQ(s.pos(x), row.result);
        // The seed never moves.
        EXPECT_EQ(s.pos(seed), 0);
        EXPECT_EQ(s.pos(m1), 50);
    }
}
