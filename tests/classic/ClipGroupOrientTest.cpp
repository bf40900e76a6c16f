/*
 * Checks what is done to a group's solved positions before they are final: a group solved against
 * the timeline order is mirrored, an anchor member decides where position 0 lies, and a recorder
 * that would start before the anchor may be split off into a group of its own. Each test adds
 * links and match records to a GroupScene, calls build() and then reads positions or log lines.
 * Expected positions are counted from the group's anchor, not from the timeline's start.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using tarvelo::test::LogCapture;

// A, B and C sit 100 frames apart on the timeline, but the records put them in the reverse order.
TEST(ClipGroupOrientation, GroupSolvedAgainstTheTimelineOrderIsMirrored)
{
    struct Row {
        const char* what;
        bool recorderC;
        const char* nameC;
        double secondsC;
        float score;
        bool mirrored;
    };
    // The last three rows each change one thing in the second row: the score drops to 0.85, the
    // length drops to 1800 s, or the name loses its "Zoom". Each change alone brings the mirroring
    // back.
    const Row rows[] = {
        {"three cameras", false, "C.MP4", 120.0, 0.95f, true},
        {"long recorder tied to video", true, "Zoom_Take.WAV", 7200.0, 0.95f, false},
        {"long microphone track tied to video", true, "Guest_TrMic.WAV", 7200.0, 0.95f, false},
        {"long recorder, weak edges", true, "Zoom_Take.WAV", 7200.0, 0.85f, true},
        {"half-hour recorder", true, "Zoom_Take.WAV", 1800.0, 0.95f, true},
        {"long recorder of another name", true, "Take.WAV", 7200.0, 0.95f, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GroupScene s;
        MediaLink* a = s.video("A.MP4", 0);
        MediaLink* b = s.video("B.MP4", 100);
        MediaLink* c = row.recorderC ? s.recorder(row.nameC, 200, row.secondsC) : s.video(row.nameC, 200);
        // With A at 0 these records solve B to -100 and C to -200, while the timeline has them at
        // 100 and 200. All three pairs (A-B, A-C, B-C) are reversed, hence mirror=3 against
        // natural=-3 in the log; negating the positions gives 0, 100 and 200.
        s.match(a, b, -100, row.score);
        s.match(b, c, -100, row.score);
        LogCapture log;
        s.build();

        EXPECT_EQ(s.groupSize(a), 3u);
        EXPECT_EQ(log.contains("[MST ORIENT SKIP]"), !row.mirrored);
        if (row.mirrored) {
            EXPECT_EQ(s.pos(a), 0);
            EXPECT_EQ(s.pos(b), 100);
            EXPECT_EQ(s.pos(c), 200);
            // Once mirrored, A is the earliest member as well as the anchor, so no position turns
            // negative.
            EXPECT_FALSE(log.contains("[ANCHOR FALLBACK]"));
        } else {
            EXPECT_TRUE(log.has("[INF] [MST ORIENT SKIP] long-TrMic+video island keeps MST polarity "
                                "(mirror=3 natural=-3)"));
            // Kept as solved, two members would start before A: the earliest takes 0 instead.
            EXPECT_TRUE(log.has("[INF] [ANCHOR FALLBACK] NLE anchor would make 2 clips negative, using min-solved "
                                "instead"));
            EXPECT_EQ(s.pos(a), 200);
            EXPECT_EQ(s.pos(b), 100);
            EXPECT_EQ(s.pos(c), 0);
        }
    }
}

TEST(ClipGroupOrientation, GroupInTimelineOrderIsKept)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 0);
    MediaLink* b = s.video("B.MP4", 100);
    MediaLink* c = s.video("C.MP4", 150);
    s.match(a, b, 100);
    s.match(b, c, -20);  // C before B, against the timeline: outvoted by the two other pairs
    s.build();
    EXPECT_EQ(s.pos(a), 0);
    EXPECT_EQ(s.pos(b), 100);
    EXPECT_EQ(s.pos(c), 80);
}

// R's media starts 50 frames before the timeline's start (a trimmed head), so the anchor is A
// and R would start before it.
TEST(ClipGroupAnchor, ShortRecorderBeforeTheAnchorIsEjected)
{
    struct Row {
        const char* what;
        bool recorder;
        double seconds;
        bool iterative;
        bool ejected;
        int64_t r;
        int64_t aPos;
    };
    // Ejection depends on the kind of link and its length: a recorder of 1800 s is still ejected,
    // one of 1801 s stays at -50, and so does a camera of 120 s. A negative position is thus a
    // valid result for a member that is kept.
    const Row rows[] = {
        {"short recorder", true, 600.0, false, true, 0, 0},
        {"half-hour recorder", true, 1800.0, false, true, 0, 0},
        {"long recorder", true, 1801.0, false, false, -50, 0},
        {"camera", false, 120.0, false, false, -50, 0},
        {"iterative groups anchor at the earliest", true, 600.0, true, false, 0, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GroupScene s;
        MediaLink* r = row.recorder ? s.recorder("R.WAV", -50, row.seconds) : s.video("R.MP4", -50, row.seconds);
        MediaLink* a = s.video("A.MP4", 0);
        MediaLink* b = s.video("B.MP4", 300);
        // Relative to A these records put R at -50 and B at 300. With the earliest member as the
        // anchor, 50 is added to all three: 0, 50 and 350.
        s.match(r, a, 50);
        s.match(a, b, 300);
        if (row.iterative) {
            s.ss.useIterativeGroups = true;
            for (MediaLink* link : {r, a, b})
                s.ss.iterativeGroupOf[link] = 2;
        }
        LogCapture log;
        s.build();

        EXPECT_EQ(s.pos(r), row.r);
        EXPECT_EQ(s.pos(a), row.aPos);
        EXPECT_EQ(s.pos(b), row.aPos + 300);
        EXPECT_FALSE(log.contains("[ANCHOR FALLBACK]"));
        if (row.ejected) {
            // Must stop the test on a mismatch, because the checks below index both groups. The
            // remaining links come first in the final list and the singleton second.
            ASSERT_EQ(s.ss.groups.size(), 2u);
            EXPECT_EQ(s.ss.groups[0].links, (std::vector<MediaLink*>{a, b}));
            EXPECT_EQ(s.ss.groups[1].links, std::vector<MediaLink*>{r});
            EXPECT_FLOAT_EQ(s.ss.groups[1].strength, 0.99f);
            EXPECT_TRUE(s.ss.groups[1].edges.empty());
            EXPECT_EQ(s.ss.groups[0].solved.count(r), 0u);
            // The group keeps its edges to the ejected link.
            bool edgeToR = false;
            for (const auto& e : s.ss.groups[0].edges)
                edgeToR = edgeToR || e.b == r;
            EXPECT_TRUE(edgeToR);
            EXPECT_TRUE(log.has("[INF] [GROUP EJECT] R.WAV solved=-50 -> singleton (nle=-50)"));
            // The singleton took index 0 before its group was written.
            EXPECT_TRUE(log.has("[INF] [GROUP 1] links=2 strong=0.9900 members=A.MP4 B.MP4"));
        } else {
            EXPECT_EQ(s.groupSize(r), 3u);
            EXPECT_FALSE(log.contains("[GROUP EJECT]"));
        }
    }
}

// Each recorder has the default 600 s, short enough to be ejected if it were the only one before
// A. With two of them, at -100 and -50, the group stays whole and 100 is added to every position.
TEST(ClipGroupAnchor, TwoMembersBeforeTheAnchorFallBackToTheEarliest)
{
    GroupScene s;
    MediaLink* r1 = s.recorder("R1.WAV", -100);
    MediaLink* r2 = s.recorder("R2.WAV", -50);
    MediaLink* a = s.video("A.MP4", 0);
    MediaLink* b = s.video("B.MP4", 300);
    s.match(r1, r2, 50);
    s.match(r2, a, 50);
    s.match(a, b, 300);
    LogCapture log;
    s.build();
    EXPECT_TRUE(log.has("[INF] [ANCHOR FALLBACK] NLE anchor would make 2 clips negative, using min-solved instead"));
    EXPECT_EQ(s.pos(r1), 0);
    EXPECT_EQ(s.pos(r2), 50);
    EXPECT_EQ(s.pos(a), 100);
    EXPECT_EQ(s.pos(b), 400);
    EXPECT_FALSE(log.contains("[GROUP EJECT]"));
    EXPECT_EQ(s.groupSize(a), 4u);
}

// Both origins are negative, so neither clip qualifies as the timeline anchor. B is solved 200
// frames before A, which matches the timeline order, so B takes 0 and A 200.
TEST(ClipGroupAnchor, WithoutATimelineOriginAtOrAfterZeroTheEarliestIsTheAnchor)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", -100);
    MediaLink* b = s.video("B.MP4", -300);
    s.match(a, b, -200);
    s.build();
    EXPECT_EQ(s.pos(b), 0);
    EXPECT_EQ(s.pos(a), 200);
}

// The lag-shape check only chooses its log line.
TEST(ClipGroupLagShape, RecorderLagShapeIsReportedAndNothingMoves)
{
    for (bool shape : {false, true}) {
        SCOPED_TRACE(shape);
        GroupScene s;
        MediaLink* a = s.video("A.MP4", 0);
        MediaLink* b = s.video("B.MP4", 0);
        MediaLink* z = s.recorder("ZOOM_Long.WAV", 0, 3600);
        MediaLink* p = s.recorder("REC_1.WAV", 0, 3600);
        s.match(a, b, -6000);
        s.match(a, z, 20000);
        s.match(b, z, 26000);
        s.match(z, p, 100);
        // The first four records fit together and put P at 20000 + 100 = 20100 frames after A.
        // This one puts A 25000 frames after P, which contradicts them, and its presence alone
        // decides which log line is expected.
        if (shape)
            s.match(p, a, 25000);
        LogCapture log;
        s.build();
        const std::vector<std::string> lines = log.containing("[MST ZOOM FLIP]");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], shape ? "[INF] [MST ZOOM FLIP] skip — Re divoriza 2.1.4 keeps ZOOM near-sync (Omble "
                                    "REC↔ZOOM lag shape detected but not flipped)"
                                  : "[INF] [MST ZOOM FLIP] skip — no Omble REC↔ZOOM lag shape");
    }
}
