/*
 * Checks how a group's tree chooses the edge that places a link. The edge with the highest
 * priority, after bonus and damping, proposes a position; neighbours that already have one vote on
 * it with their edge weights, and a rejected proposal leaves the link to a later edge. Edges from
 * the seed score 0.999 so that the neighbours are placed before D, the link under test, is
 * proposed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using clip_group_test::kUnplaced;
using tarvelo::test::LogCapture;

namespace {

// A seed and four cameras placed from it by strong edges; Src then proposes D at 1000 with an
// edge of 0.9 while each of the `disagreeing` cameras N1.. predicts D `offset` frames later with
// an edge of 0.7.
struct VoteScene {
    GroupScene s;
    MediaLink* seed = nullptr;
    MediaLink* src = nullptr;
    MediaLink* d = nullptr;

    // `disagreeing` must not exceed 3, the number of cameras in `ns`. All three are matched to the
    // seed whatever its value, so only the votes on D change.
    VoteScene(int disagreeing, int64_t offset)
    {
        seed = s.video("Seed.MP4", 0);
        std::vector<MediaLink*> ns;
        for (int i = 1; i <= 3; ++i)
            ns.push_back(s.video("N" + std::to_string(i) + ".MP4", 100 * i));
        src = s.video("Src.MP4", 400);
        d = s.video("D.MP4", 1000);
        for (int i = 0; i < 3; ++i)
            s.match(seed, ns[static_cast<size_t>(i)], 100 * (i + 1), 0.999f);
        s.match(seed, src, 400, 0.999f);
        s.match(src, d, 600, 0.9f);
        // Each camera's own position is subtracted so that they all predict the same frame: with
        // an offset of 150, N2 at 200 gets a shift of 950 and predicts 1150.
        for (int i = 0; i < disagreeing; ++i)
            s.match(ns[static_cast<size_t>(i)], d, 1000 + offset - 100 * (i + 1), 0.7f);
    }
};

}  // namespace

TEST(ClipGroupVote, OutweighedEdgeIsRejectedAndALaterEdgePlacesTheLink)
{
    VoteScene v(3, 150);
    LogCapture log;
    v.s.build();

    EXPECT_EQ(log.containing("[CONSISTENCY REJECT]"),
              std::vector<std::string>{
                  "[INF] [CONSISTENCY REJECT] Src.MP4 -> D.MP4 proposed=1000 but N1.MP4 predicts=1150 "
                  "(delta=-150, threshold=100)"});
    // An edge votes together with its reverse, so Src's 0.9 counts as 1.8 against 3 x 0.7 = 2.1.
    // When a camera's edge then proposes 1150, its own 1.4 and the two other cameras make 2.8
    // against Src's 0.9.
    EXPECT_EQ(log.containing("[CONSISTENCY VOTE] D.MP4"),
              (std::vector<std::string>{
                  "[INF] [CONSISTENCY VOTE] D.MP4: agree=1.8000 (2) disagree=2.1000 (3) -> REJECT",
                  "[INF] [CONSISTENCY VOTE] D.MP4: agree=2.8000 (4) disagree=0.9000 (1) -> PASS"}));
    EXPECT_TRUE(log.has("[INF] [CONSISTENCY DETAIL] D.MP4: neighbor N2.MP4 predicted=1150 proposed=1000 "
                        "delta=150 w=0.7000 DISAGREE"));
    EXPECT_EQ(v.s.pos(v.d), 1150);
    EXPECT_EQ(v.s.groupSize(v.d), 6u);
}

TEST(ClipGroupVote, TwoDisagreeingNeighboursDoNotOutweighTheEdge)
{
    VoteScene v(2, 150);
    LogCapture log;
    v.s.build();
    EXPECT_FALSE(log.contains("[CONSISTENCY REJECT]"));
    EXPECT_EQ(log.containing("[CONSISTENCY VOTE] D.MP4"),
              std::vector<std::string>{"[INF] [CONSISTENCY VOTE] D.MP4: agree=1.8000 (2) disagree=1.4000 (2) -> PASS"});
    EXPECT_EQ(v.s.pos(v.d), 1000);
}

TEST(ClipGroupVote, AHundredFramesIsStillAgreement)
{
    for (int64_t offset : {100, 101}) {
        SCOPED_TRACE(offset);
        VoteScene v(3, offset);
        LogCapture log;
        v.s.build();
        const std::string detail = "[INF] [CONSISTENCY DETAIL] D.MP4: neighbor N3.MP4 predicted=" +
                                   std::to_string(1000 + offset) + " proposed=1000 delta=" + std::to_string(offset) +
                                   " w=0.7000 " + (offset == 100 ? "AGREE" : "DISAGREE");
        EXPECT_TRUE(log.has(detail));
        // At 100 the three cameras still agree, so this vote line cannot appear; one frame more
        // puts their 2.1 on the other side.
        EXPECT_EQ(log.contains("[CONSISTENCY VOTE] D.MP4: agree=1.8000 (2) disagree=2.1000 (3) -> REJECT"),
                  offset == 101);
    }
}

TEST(ClipGroupVote, EqualWeightsPassAndRecordersWeighMore)
{
    // Src's edge of 0.46875 and its reverse give 0.9375; one recorder neighbour of 0.75 weighs
    // 0.9375 too.
    GroupScene s;
    MediaLink* seed = s.video("Seed.MP4", 0);
    MediaLink* src = s.video("Src.MP4", 100);
    MediaLink* rec = s.recorder("Rec.WAV", 200, 3600);
    MediaLink* d = s.video("D.MP4", 500);
    s.match(seed, src, 100, 0.999f);
    s.match(seed, rec, 200, 0.999f);
    // These scores are exact in binary (0.46875 is 15/32), so the test meets a true tie and not a
    // rounding difference. The recorder predicts 200 + 500 = 700, too far from the proposed 500 to
    // agree.
    s.match(src, d, 400, 0.46875f);
    s.match(rec, d, 500, 0.75f, 3);  // damped: taken after Src's edge
    LogCapture log;
    s.build();
    EXPECT_TRUE(log.has("[INF] [CONSISTENCY VOTE] D.MP4: agree=0.9375 (2) disagree=0.9375 (1) -> PASS"));
    EXPECT_EQ(s.pos(d), 500);
}

TEST(ClipGroupVote, SingleLinkNeedsNoVote)
{
    GroupScene s;
    MediaLink* only = s.video("Only.MP4", 70);
    LogCapture log;
    s.build();
    // A lone link starts its group at 0; its timeline origin of 70 does not carry over.
    EXPECT_EQ(s.pos(only), 0);
    EXPECT_FALSE(log.contains("[CONSISTENCY"));
    EXPECT_TRUE(log.has("[INF] [GROUP 0] links=1 strong=0.0000 members=Only.MP4"));
}

// Which of two edges into D the tree takes first: X's (0.99, D at 50) or Y's (D at 60).
TEST(ClipGroupTreePriority, FamilyBonusAndDampingChooseTheEdge)
{
    struct Row {
        const char* what;
        bool xRecorder;
        float xScore;
        const char* yName;
        float yScore;
        int yCount;
        double ySeconds;
        int64_t expected;
    };
    // Rows two to five each change one thing in the first: Y's family, score, length or overlap
    // count. Each change alone costs Y its lead, and X's higher score wins. In the last two rows X
    // is a recorder, and its 0.85 ranks below a camera's 0.7 while 0.9 does not.
    const Row rows[] = {
        {"two camera families", false, 0.99f, "B0021001.MP4", 0.96f, 300, 120.0, 60},
        {"one camera family", false, 0.99f, "A0011003.MP4", 0.96f, 300, 120.0, 50},
        {"bonus below 0.95", false, 0.99f, "B0021001.MP4", 0.949f, 300, 120.0, 50},
        {"long clip", false, 0.99f, "B0021001.MP4", 0.96f, 300, 300.0, 50},
        {"few overlaps", false, 0.99f, "B0021001.MP4", 0.96f, 4, 120.0, 50},
        {"weak camera to recorder", true, 0.85f, "A0011003.MP4", 0.7f, 300, 120.0, 60},
        {"strong camera to recorder", true, 0.9f, "A0011003.MP4", 0.7f, 300, 120.0, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GroupScene s;
        MediaLink* seed = s.video("S0031000.MP4", 0);
        MediaLink* x = row.xRecorder ? s.recorder("X.WAV", 10, 3600) : s.video("A0011001.MP4", 10);
        MediaLink* y = s.video(row.yName, 20, row.ySeconds);
        MediaLink* d = s.video("A0011002.MP4", 55);
        s.match(seed, x, 10, 0.999f);
        s.match(seed, y, 20, 0.999f);
        // X proposes 10 + 40 = 50 and Y 20 + 40 = 60. The two lie within the 100 frames that count
        // as agreement, so neither is voted down and D's position shows which edge was taken
        // first.
        s.match(x, d, 40, row.xScore);
        s.match(y, d, 40, row.yScore, row.yCount);
        s.build();
        EXPECT_EQ(s.pos(d), row.expected);
    }
}
