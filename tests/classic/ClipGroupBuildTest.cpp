/*
 * Tests how match records and clip positions become groups of links with solved positions.
 * loadSynchroCaches sorts the tracks, collects clips and origins by link and clears earlier
 * groups, and buildClipGroups works from that. The build turns records into edges, joins links
 * into components or, in iterative mode, takes the groups set beforehand, and places links along
 * the edges from a seed. Solved positions are frames within a group, not on the timeline. Later
 * tests cover the records that give no edge and the recorders set apart as siblings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using clip_group_test::kFps;
using clip_group_test::kHop;
using clip_group_test::kRate;
using clip_group_test::kUnplaced;
using tarvelo::test::LogCapture;

namespace {

const char* kNoLagShape = "[INF] [MST ZOOM FLIP] skip — no Omble REC↔ZOOM lag shape";

// Edges are directed: a to b and b to a are separate entries with opposite shifts, so the argument
// order matters. The pointer leads into the group's own list and must not be used after the groups
// are rebuilt. A null group gives null, just like a missing edge.
const SynchroSequence::GroupEdge* edgeBetween(const SynchroSequence::SynchroClipGroup* g, MediaLink* a, MediaLink* b)
{
    if (!g)
        return nullptr;
    for (const auto& e : g->edges)
        if (e.a == a && e.b == b)
            return &e;
    return nullptr;
}

}  // namespace

TEST(ClipGroupLoad, OriginsAreTheEarliestClipAndASecondLoadForgetsGroups)
{
    GroupScene s;
    MediaLink* cam = s.video("Cam.MP4", 100);
    // This clip belongs to the same link as cam, and its earlier start of 50 sets the link's
    // origin.
    Clip* second = s.tl.video(1, "/shoot/Cam.MP4", 50, 100);
    Clip* first = s.ss.sequence->videoTracks[0]->clips.front();
    first->in = 20;
    Clip* bare = s.tl.video(1, "/shoot/Other.MP4", 0, 100);
    // A clip without a link is still sorted within its track but gets no entry in clipsByLink.
    bare->mediaLink = nullptr;

    s.ss.loadSynchroCaches();
    // Tracks come back sorted by start, and the duration follows the last clip.
    const auto& track1 = s.ss.sequence->videoTracks[1]->clips;
    EXPECT_EQ(track1.front(), bare);
    EXPECT_EQ(track1.back(), second);
    EXPECT_EQ(s.ss.sequence->duration, 350);
    ASSERT_EQ(s.ss.clipsByLink.size(), 1u);
    // Listed by track and not by start: the clip at 100 on track 0 comes before the one at 50 on
    // track 1.
    EXPECT_EQ(s.ss.clipsByLink[cam], (std::vector<Clip*>{first, second}));
    EXPECT_EQ(s.ss.nleOrigin[cam], 50);

    s.ss.buildClipGroups(s.records, s.records, kHop, kFps, kRate);
    // The union here and the ratio below are put in by hand, so finding them gone proves that the
    // second load cleared them. Clip lists are rebuilt and not added to, or the link would end up
    // with four clips.
    s.ss.unions.emplace_back();
    ASSERT_EQ(s.ss.groups.size(), 1u);
    s.ss.crossRatio[cam] = 0.5f;
    s.ss.loadSynchroCaches();
    EXPECT_TRUE(s.ss.groups.empty());
    EXPECT_TRUE(s.ss.unions.empty());
    EXPECT_TRUE(s.ss.crossRatio.empty());
    EXPECT_EQ(s.ss.nleOrigin[cam], 50);
    EXPECT_EQ(s.ss.clipsByLink[cam].size(), 2u);
}

TEST(ClipGroupBuild, NullSequenceChangesNothing)
{
    SynchroSequence ss(nullptr);
    std::vector<MatchTableRecord> table;
    ss.buildClipGroups(table, table, kHop, kFps, kRate);
    // The call returns before it stores the table pointer, so the sequence keeps no pointer to the
    // local table.
    EXPECT_EQ(ss.allRecords, nullptr);
    EXPECT_TRUE(ss.groups.empty());
}

TEST(ClipGroupBuild, NoRecordsMakesEveryLinkASingletonAtZero)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 300);
    MediaLink* b = s.video("B.MP4", 0);
    MediaLink* r = s.recorder("R.WAV", 100);
    LogCapture log;
    s.build();

    EXPECT_EQ(s.ss.allRecords, &s.records);
    ASSERT_EQ(s.ss.groups.size(), 3u);
    for (MediaLink* link : {a, b, r}) {
        EXPECT_EQ(s.groupSize(link), 1u);
        EXPECT_EQ(s.pos(link), 0);
    }
    // Equal sizes: by timeline origin.
    EXPECT_EQ(s.ss.groups[0].links.front(), b);
    EXPECT_EQ(s.ss.groups[1].links.front(), r);
    EXPECT_EQ(s.ss.groups[2].links.front(), a);
    for (const auto& [link, ratio] : s.ss.crossRatio)
        EXPECT_EQ(ratio, 0.0f);
    // Without records the flip step logs exactly one line, its reason for skipping.
    EXPECT_EQ(log.containing("[MST ZOOM FLIP]"), std::vector<std::string>{kNoLagShape});
    EXPECT_TRUE(log.has("[INF] [GROUP 0] links=1 strong=0.0000 members=B.MP4"));
    EXPECT_EQ(log.containing("links=1").size(), 3u);
}

TEST(ClipGroupBuild, NoRecordsIterativeGroupKeepsItsLinksTogetherWithOnlyTheSeedPlaced)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 300);
    MediaLink* b = s.video("B.MP4", 0);
    MediaLink* c = s.video("C.MP4", 100);
    MediaLink* d = s.video("D.MP4", 200);
    // Membership now comes from iterativeGroupOf, so a and c share a group without a record
    // between them. c has the earlier origin, 100 against 300, and becomes the seed at 0. No edge
    // leads to a, so it keeps kUnplaced.
    s.ss.useIterativeGroups = true;
    s.ss.iterativeGroupOf[a] = 4;
    s.ss.iterativeGroupOf[c] = 4;
    s.build();

    ASSERT_EQ(s.ss.groups.size(), 3u);
    const auto* g = s.groupOf(a);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->links, (std::vector<MediaLink*>{c, a}));
    EXPECT_EQ(s.pos(c), 0);
    EXPECT_EQ(s.pos(a), kUnplaced);
    // Two links without an iterative group stay apart.
    EXPECT_EQ(s.groupSize(b), 1u);
    EXPECT_EQ(s.groupSize(d), 1u);
    // The pair comes first although b starts earlier, at 0: size is compared before origin.
    EXPECT_EQ(&s.ss.groups[0], g);
}

TEST(ClipGroupBuild, IterativeModeWithoutIterativeGroupsUsesTheRecords)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 0);
    MediaLink* b = s.video("B.MP4", 40);
    MediaLink* c = s.video("C.MP4", 500);
    s.match(a, b, 40);
    // The flag alone is not enough: with iterativeGroupOf empty the build falls back to components
    // made from the records.
    s.ss.useIterativeGroups = true;
    s.build();
    EXPECT_EQ(s.groupSize(a), 2u);
    EXPECT_EQ(s.pos(b), 40);
    EXPECT_EQ(s.groupSize(c), 1u);
}

// In iterative mode the tree follows edges out of the iterative group: the link reached there is
// placed in the group's table without joining it, and the anchor shift leaves it alone.
TEST(ClipGroupBuild, IterativeGroupPlacesLinksOfOtherGroupsWithoutTakingThem)
{
    GroupScene s;
    MediaLink* b = s.video("B.MP4", 0);
    MediaLink* a = s.video("A.MP4", 100);
    MediaLink* d = s.video("D.MP4", 200);
    MediaLink* c = s.video("C.MP4", 300);
    // From b at 0 the tree reaches a at -30, d at 150 and, through d, c at 250. Bringing a to 0
    // adds 30 to the members, which gives b 30 and d 180. c belongs to the other group, so it
    // keeps 250 and does not become 280.
    s.match(b, a, -30);
    s.match(b, d, 150);
    s.match(d, c, 100);
    s.ss.useIterativeGroups = true;
    for (MediaLink* link : {a, b, d})
        s.ss.iterativeGroupOf[link] = 1;
    s.ss.iterativeGroupOf[c] = 2;
    s.build();

    ASSERT_EQ(s.ss.groups.size(), 2u);
    const auto& g = s.ss.groups[0];
    EXPECT_EQ(g.links, (std::vector<MediaLink*>{b, a, d}));
    // Anchored at the earliest solved member.
    EXPECT_EQ(g.solved.at(b), 30);
    EXPECT_EQ(g.solved.at(a), 0);
    EXPECT_EQ(g.solved.at(d), 180);
    EXPECT_EQ(g.solved.at(c), 250);
    EXPECT_DOUBLE_EQ(g.solvedExact.at(c), 250.0);
    EXPECT_EQ(s.ss.groups[1].links, std::vector<MediaLink*>{c});
    // The same link is the seed of its own group, so its position differs between the two tables.
    EXPECT_EQ(s.ss.groups[1].solved.at(c), 0);
}

TEST(ClipGroupBuild, ComponentsComeFromTheRecordsAndBiggerGroupsComeFirst)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 1000);
    MediaLink* b = s.video("B.MP4", 1010);
    MediaLink* c = s.recorder("C.WAV", 990, 3600);
    MediaLink* d = s.video("D.MP4", 0);
    MediaLink* e = s.video("E.MP4", 30);
    MediaLink* f = s.video("F.MP4", 5);
    // Two records chain three links: a lies 10 after c, and b lies 10 after a. c has the earliest
    // origin, 990, and is placed at 0, so b comes out at 20 without a record between b and c.
    s.match(a, b, 10);
    s.match(c, a, 10);
    s.match(d, e, 30, 0.8f);
    s.match(e, e, 7);  // a link matched to itself joins nothing
    // The copy is turned into a record between a and f. If its valid flag were ignored, f would
    // join the first group and not stay alone.
    s.records.push_back(s.records.front());
    s.records.back().valid = 0;  // invalid records are skipped
    s.records.back().cacheB = s.cache(f);
    s.build();

    ASSERT_EQ(s.ss.groups.size(), 3u);
    EXPECT_EQ(s.ss.groups[0].links, (std::vector<MediaLink*>{c, a, b}));
    EXPECT_EQ(s.ss.groups[1].links, (std::vector<MediaLink*>{d, e}));
    EXPECT_EQ(s.ss.groups[2].links, std::vector<MediaLink*>{f});
    // Anchored at the member with the earliest timeline origin.
    EXPECT_EQ(s.pos(c), 0);
    EXPECT_EQ(s.pos(a), 10);
    EXPECT_EQ(s.pos(b), 20);
    EXPECT_EQ(s.pos(e), 30);
    EXPECT_FLOAT_EQ(s.ss.groups[0].strength, 0.99f);
    EXPECT_FLOAT_EQ(s.ss.groups[1].strength, 0.8f);
    EXPECT_FLOAT_EQ(s.ss.crossRatio[a], 0.99f);
    EXPECT_FLOAT_EQ(s.ss.crossRatio[d], 0.8f);
    // Each edge between placed members is kept in both directions.
    EXPECT_EQ(s.ss.groups[0].edges.size(), 4u);
    EXPECT_EQ(s.ss.groups[1].edges.size(), 2u);
}

// The whole-frame shift and the exact shift of an edge come from one sample shift: a non-zero
// exact sample shift counts with or without its precise flag.
TEST(ClipGroupEdges, WholeAndExactShiftFollowOneRule)
{
    struct Row {
        const char* what;
        int32_t precise;
        uint8_t hasPrecise;
        float refineRate;
        int32_t refineShift;
        int32_t roughShift;
        double exactBMinusA;  // frames
    };
    // The expected values use 441 samples to a frame and 220 to a hop, and a negative sample shift
    // puts b after a: -4410 gives +10. The whole shift is the exact one rounded: 4630 / 441 is
    // 10.499 and becomes 10, and 7 * 220 / 441 is 3.49 and becomes 3. A set flag makes a zero
    // count as measured, so the refine shift of -7 is ignored in that row.
    const Row rows[] = {
        {"exact shift with flag", -4410, 1, 0.99f, 7, 9, 10.0},
        {"exact shift without flag", -4630, 0, 0.99f, -7, 9, 4630.0 / 441.0},
        {"flag with zero shift", 0, 1, 0.99f, -7, 9, 0.0},
        {"refine shift", 0, 0, 0.99f, -7, 9, 7.0 * 220 / 441},
        {"rough shift without refine", 0, 0, 0.0f, -7, -9, 9.0 * 220 / 441},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GroupScene s;
        MediaLink* a = s.video("A.MP4", 0);
        MediaLink* b = s.video("B.MP4", 10);
        MatchTableRecord& r = s.match(a, b, 0, 0.99f);
        r.rates.precise = row.precise;
        r.rates.hasPrecise = row.hasPrecise;
        r.rates.refineRate = row.refineRate;
        r.rates.refineShift = row.refineShift;
        r.rates.roughShift = row.roughShift;
        r.rates.roughRate = 0.9f;
        s.build();
        const auto* ab = edgeBetween(s.groupOf(a), a, b);
        const auto* ba = edgeBetween(s.groupOf(a), b, a);
        ASSERT_NE(ab, nullptr);
        ASSERT_NE(ba, nullptr);
        EXPECT_NEAR(ab->exactShift, row.exactBMinusA, 1e-9);
        EXPECT_NEAR(ba->exactShift, -row.exactBMinusA, 1e-9);
        EXPECT_EQ(ab->shift, std::llround(row.exactBMinusA));
        EXPECT_EQ(ba->shift, -ab->shift);
        EXPECT_EQ(s.pos(b) - s.pos(a), std::llround(row.exactBMinusA));
    }
}

TEST(ClipGroupEdges, StartOffsetsOfTheCachesCorrectTheShift)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 0);
    MediaLink* b = s.video("B.MP4", 0);
    s.match(a, b, 10);
    // b's fingerprint starts one second into its media.
    b->mediaFile->audio.sampleRate = 48000;
    s.cache(b)->initialPadding = 48000;
    s.build();
    const auto* ab = edgeBetween(s.groupOf(a), a, b);
    ASSERT_NE(ab, nullptr);
    EXPECT_NEAR(ab->exactShift, 10.0 - 25.0, 1e-9);
    EXPECT_EQ(ab->shift, -15);
}

TEST(ClipGroupEdges, RecorderBrandInTheNameRaisesTheScore)
{
    struct Row {
        const char* name;
        float refine;
        float score;
    };
    // The brand is found regardless of case and adds 0.04, so 0.9 becomes 0.94. A refine of 1.0
    // gives 0.995 and not 1.04, which keeps the score below 1. The cross ratio takes the plain
    // refine rate without the bonus.
    const Row rows[] = {
        {"ZOOM_Take.WAV", 1.0f, 0.995f},
        {"zoom_take.wav", 0.9f, 0.94f},
        {"Take.WAV", 0.9f, 0.9f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GroupScene s;
        MediaLink* cam = s.video("Cam.MP4", 0);
        MediaLink* rec = s.recorder(row.name, 0);
        s.match(cam, rec, 0, row.refine);
        s.build();
        const auto* e = edgeBetween(s.groupOf(cam), cam, rec);
        ASSERT_NE(e, nullptr);
        EXPECT_FLOAT_EQ(e->score, row.score);
        EXPECT_FLOAT_EQ(s.ss.crossRatio[rec], row.refine);
    }
}

TEST(ClipGroupEdges, ShortVideoAndRecorderNeedAPairTheIterativeSyncChose)
{
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "never selected");
        GroupScene s;
        MediaLink* cam = s.video("Short.MP4", 0, 60.0);
        MediaLink* rec = s.recorder("Rec.WAV", 0);
        MediaLink* other = s.video("Long.MP4", 0, 95.0);
        // The two records differ in the video's length: 60 s counts as short and needs a pair in
        // iterativePairs, 95 s does not.
        s.match(rec, cam, 0);
        s.match(rec, other, 0);
        if (selected)
            s.ss.iterativePairs.insert({rec, cam});
        LogCapture log;
        s.build();
        const bool skipped = log.has("[INF] [MST SKIP] never-SELECTED short↔recorder Short.MP4 <-> Rec.WAV");
        EXPECT_EQ(skipped, !selected);
        // A skipped record does not count towards the cross ratio either, so it stays 0. When the
        // pair was chosen, the short video joins the recorder and the long video in a group of
        // three.
        EXPECT_FLOAT_EQ(s.ss.crossRatio[cam], selected ? 0.99f : 0.0f);
        EXPECT_EQ(s.groupSize(cam), selected ? 3u : 1u);
        // A 95 s video is not short.
        EXPECT_EQ(s.groupOf(other), s.groupOf(rec));
        EXPECT_EQ(log.containing("[MST SKIP]").size(), skipped ? 1u : 0u);
    }
}

TEST(ClipGroupSiblings, SpreadBranchFamilyMembersAreSeatedBesideTheFirst)
{
    struct Row {
        const char* what;
        int64_t secondOrigin;
        int64_t shiftFrames;  // second minus first
        float refine;
        float area;
        int count;
        bool sibling;
        bool seated;
    };
    // The second recorder becomes a sibling when its origin lies apart from the first's, here 500
    // against 0. It is seated only if a record between the two is good enough: a shift of 3
    // frames, refine 0.89, area 0.79 or 199 overlaps each fail alone. The last row has good
    // figures but a common origin, so no sibling is made.
    const Row rows[] = {
        {"seated", 500, 2, 0.95f, 0.9f, 300, true, true},
        {"shift of three frames", 500, 3, 0.95f, 0.9f, 300, true, false},
        {"weak refine", 500, 1, 0.89f, 0.9f, 300, true, false},
        {"small area", 500, 1, 0.95f, 0.79f, 300, true, false},
        {"few overlaps", 500, 1, 0.95f, 0.9f, 199, true, false},
        {"family still together", 0, 1, 0.95f, 0.9f, 300, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GroupScene s;
        MediaLink* first = s.recorder("HallS1.WAV", 0, 1200);
        MediaLink* second = s.recorder("HallS2.WAV", row.secondOrigin, 1200);
        MediaLink* cam = s.video("Cam.MP4", 40);
        s.match(cam, first, -40);
        s.match(cam, second, -40);
        // match takes the position of its second link relative to its first, so the sign is
        // turned: second minus first of 2 goes in as -2 and comes back as offset 2.
        MatchTableRecord& seat = s.match(second, first, -row.shiftFrames, row.refine, row.count);
        // Set before the next match call, which may grow the table and leave this reference
        // dangling.
        seat.rates.area = row.area;
        // A weaker record of the same pair never replaces a better one.
        if (row.seated)
            s.match(first, second, 0, row.refine - 0.01f, row.count);
        // Just the two camera records are accepted. The record between the recorders is in the
        // full table alone, so a seated row proves that placements are looked up there.
        std::vector<MatchTableRecord> accepted = {s.records[0], s.records[1]};
        s.ss.loadSynchroCaches();
        s.ss.buildClipGroups(accepted, s.records, kHop, kFps, kRate);

        EXPECT_EQ(s.ss.siblingLinks.count(second), row.sibling ? 1u : 0u);
        EXPECT_EQ(s.ss.siblingLinks.count(first), 0u);
        ASSERT_EQ(s.ss.siblingPlacements.count(second), row.seated ? 1u : 0u);
        if (row.seated) {
            const auto& p = s.ss.siblingPlacements[second];
            EXPECT_EQ(p.partner, first);
            EXPECT_EQ(p.offset, row.shiftFrames);
            EXPECT_FLOAT_EQ(p.score, row.refine);
        }
        // A sibling gives no edge: it stays a group of its own.
        EXPECT_EQ(s.groupSize(second), row.sibling ? 1u : 3u);
        // With a sibling set apart, the first recorder and the camera make a group of two;
        // otherwise the three links are joined.
        EXPECT_EQ(s.groupSize(first), row.sibling ? 2u : 3u);
        // Its records still raise its cross ratio.
        EXPECT_FLOAT_EQ(s.ss.crossRatio[second], 0.99f);
    }
}

TEST(ClipGroupSiblings, SiblingIsItsOwnComponentInIterativeMode)
{
    GroupScene s;
    MediaLink* first = s.recorder("HallS1.WAV", 0, 1200);
    MediaLink* second = s.recorder("HallS2.WAV", 300, 1200);
    MediaLink* cam = s.video("Cam.MP4", 40);
    s.ss.useIterativeGroups = true;
    for (MediaLink* link : {first, second, cam})
        s.ss.iterativeGroupOf[link] = 1;
    s.match(cam, first, -40);
    // This record fits the timeline, 300 - 40 = 260, and the three links share an iterative group
    // number, yet the second recorder is still left out. No record joins the two recorders, so it
    // gets no placement.
    s.match(cam, second, 260);
    s.build();
    EXPECT_EQ(s.groupSize(second), 1u);
    EXPECT_EQ(s.groupSize(first), 2u);
    EXPECT_EQ(s.ss.siblingPlacements.count(second), 0u);
}
