// Placed-group unions: groups whose spans overlap in time join the last union opened, iterative
// components stay apart, and every union names its clips in the research trace.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using clip_group_test::kFps;
using clip_group_test::kRate;
using clip_group_test::kSamplesPerFrame;
using tarvelo::test::LogCapture;

namespace {

using Group = SynchroSequence::SynchroClipGroup;

struct SpanSpec {
    int64_t origin;  // frames
    int length;      // frames
};

// One single-member group per span, in the given order; the member's clip covers the span.
std::vector<MediaLink*> spanGroups(GroupScene& s, const std::vector<SpanSpec>& spans)
{
    std::vector<MediaLink*> links;
    for (size_t i = 0; i < spans.size(); ++i) {
        MediaLink* link = s.video("G" + std::to_string(i) + ".MP4", spans[i].origin);
        // Relies on the scene appending each new clip to the first video track, which makes the
        // last clip there the one just created. The length is set before the caches are loaded
        // below.
        s.ss.sequence->videoTracks[0]->clips.back()->length = spans[i].length;
        links.push_back(link);
    }
    s.ss.loadSynchroCaches();
    for (MediaLink* link : links) {
        Group g;
        g.links.push_back(link);
        // Without iterative mode the timeline origin places the member and this 0 has no effect.
        // In iterative mode without track place the solved value places it, so the groups made
        // here start together at sample 0 and overlap whatever their origins are.
        g.solved[link] = 0;
        s.ss.groups.push_back(std::move(g));
    }
    return links;
}

// Keeps the order in which groups joined, so comparing the result checks that order along with the
// membership.
std::vector<std::vector<int32_t>> unionGroups(const SynchroSequence& ss)
{
    std::vector<std::vector<int32_t>> out;
    for (const auto& u : ss.unions)
        out.push_back(u.groupIndices);
    return out;
}

// One frame is 441 samples here, 11025 / 25, so frame bounds convert without rounding.
int64_t samples(int64_t frames)
{
    return frames * kSamplesPerFrame;
}

}  // namespace

TEST(SynchroUnion, OverlappingSpansJoinTheLastUnion)
{
    struct Case {
        const char* name;
        std::vector<SpanSpec> spans;
        bool trackPlace;
        std::vector<std::vector<int32_t>> unions;
        std::vector<std::pair<int64_t, int64_t>> bounds;  // frames
    };
    // Without track place a span must start before the union's end to join: 100 against an end of
    // 100 opens a new union. In the run of overlaps the second span ends at 80, but the union's
    // end stays at 100, so the third span, starting at 90, still joins and moves the end to 300.
    const std::vector<Case> cases = {
        {"touching spans stay apart", {{0, 100}, {100, 100}}, false, {{0}, {1}}, {{0, 100}, {100, 200}}},
        {"touching spans join under track place", {{0, 100}, {100, 100}}, true, {{0, 1}}, {{0, 200}}},
        {"a run of overlaps widens the union", {{0, 100}, {50, 30}, {90, 210}}, false, {{0, 1, 2}}, {{0, 300}}},
        // Sorted by start: the later group index opens first.
        {"spans are taken by start", {{500, 100}, {0, 100}, {550, 10}}, false, {{1}, {0, 2}}, {{0, 100}, {500, 600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupScene s;
        spanGroups(s, c.spans);
        s.ss.trackPlace = c.trackPlace;
        s.ss.buildPlacedGroupUnions(0, kFps, kRate);
        EXPECT_EQ(unionGroups(s.ss), c.unions);
        ASSERT_EQ(s.ss.unions.size(), c.bounds.size());
        for (size_t u = 0; u < c.bounds.size(); ++u) {
            EXPECT_EQ(s.ss.unions[u].start, samples(c.bounds[u].first));
            EXPECT_EQ(s.ss.unions[u].end, samples(c.bounds[u].second));
            // Building unions collects groups and bounds and adds no track placings.
            EXPECT_TRUE(s.ss.unions[u].trackPlacings.empty());
        }
    }
}

TEST(SynchroUnion, LinesOfBuildMergeAndDeparture)
{
    GroupScene s;
    spanGroups(s, {{2, 100}, {50, 100}, {400, 10}});
    LogCapture log;
    // The merge line carries the joining group's own span, 50 * 441 = 22050 to 150 * 441 = 66150,
    // and not the widened union, which starts at 882. The lines naming the clips follow after all
    // groups have been handled, one for each union.
    s.ss.buildPlacedGroupUnions(123456, kFps, kRate);
    // Frame 2 at 25 fps over 11025 Hz is sample 882.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] [UNION BUILD] group=0 start=882 end=44982",
                               "[INF] [UNION MERGE] group=1 into union=0 start=22050 end=66150",
                               "[INF] [UNION BUILD] group=2 start=176400 end=180810",
                               "Clips: \"G0.MP4 G1.MP4\" departed from union",
                               "Clips: \"G2.MP4\" departed from union",
                           }));
}

// Iterative components keep overlapping groups apart unless track place is on; a group without a
// component merges by overlap alone.
TEST(SynchroUnion, IterativeComponentsStayApart)
{
    struct Case {
        const char* name;
        bool iterative;
        bool trackPlace;
        bool secondHasComponent;
        size_t unions;
        bool keepLine;
    };
    const std::vector<Case> cases = {
        {"two components", true, false, true, 2, true},
        {"no component on the second group", true, false, false, 1, false},
        {"not iterative", false, false, true, 1, false},
        {"track place", true, true, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupScene s;
        const std::vector<MediaLink*> links = spanGroups(s, {{0, 100}, {50, 100}});
        // The components are entered even in the row that is not iterative, to show that they are
        // ignored while the mode is off.
        s.ss.iterativeGroupOf[links[0]] = 1;
        if (c.secondHasComponent)
            s.ss.iterativeGroupOf[links[1]] = 2;
        s.ss.useIterativeGroups = c.iterative;
        s.ss.trackPlace = c.trackPlace;
        LogCapture log;
        s.ss.buildPlacedGroupUnions(0, kFps, kRate);
        EXPECT_EQ(s.ss.unions.size(), c.unions);
        EXPECT_EQ(log.containing("KEEP SEPARATE"),
                  c.keepLine ? std::vector<std::string>{"[INF] [UNION KEEP SEPARATE] group=1 comp=2 from union comp=1 "
                                                        "(iterative SyncGroups)"}
                             : std::vector<std::string>{});
    }
}

// A union whose first group has no component is judged by its next group's.
TEST(SynchroUnion, UnionComponentComesFromItsFirstGroupWithOne)
{
    GroupScene s;
    // All three spans overlap, so only the components can keep a group out of the union.
    const std::vector<MediaLink*> links = spanGroups(s, {{0, 300}, {50, 100}, {100, 100}});
    s.ss.useIterativeGroups = true;
    s.ss.iterativeGroupOf[links[1]] = 3;
    s.ss.iterativeGroupOf[links[2]] = 3;
    s.ss.buildPlacedGroupUnions(0, kFps, kRate);
    EXPECT_EQ(unionGroups(s.ss), (std::vector<std::vector<int32_t>>{{0, 1, 2}}));

    // Group 0 has no component, so the union takes 3 from group 1, and group 2 with 4 is now kept
    // out. If only the first group were asked, the union would have no component and group 2 would
    // merge by overlap.
    s.ss.iterativeGroupOf[links[2]] = 4;
    s.ss.buildPlacedGroupUnions(0, kFps, kRate);
    EXPECT_EQ(unionGroups(s.ss), (std::vector<std::vector<int32_t>>{{0, 1}, {2}}));
}

// In iterative mode a member's solved value places it; otherwise its timeline origin. Siblings and
// clip lengths shorter than the source follow their own rules.
TEST(SynchroUnion, SpanPositionsAndLengths)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 1000);
    MediaLink* b = s.video("B.MP4", 1200);
    MediaLink* sib = s.video("Sib.MP4", 0);
    Clip* clipB = s.ss.sequence->videoTracks[0]->clips[1];
    clipB->sourceDuration = 400;  // longer than the clip's 250: counts
    s.ss.loadSynchroCaches();
    // Left in the calculation, the sibling would pull the start to its origin of 0 in the first
    // build and to its solved -500 in the second.
    s.ss.siblingLinks.insert(sib);
    Group g;
    g.links = {a, b, sib};
    g.solved = {{a, 0}, {b, 150}, {sib, -500}};
    s.ss.groups.push_back(std::move(g));

    // By timeline origin the span runs from a at 1000 to b at 1200 + 400 = 1600; b's clip length
    // of 250 would end it at 1450.
    s.ss.buildPlacedGroupUnions(0, kFps, kRate);
    ASSERT_EQ(s.ss.unions.size(), 1u);
    EXPECT_EQ(s.ss.unions[0].start, samples(1000));
    EXPECT_EQ(s.ss.unions[0].end, samples(1600));

    // The same group is now measured by its solved values: from a at 0 to b at 150 + 400 = 550.
    // The second build replaces the first union, so index 0 holds the new span.
    s.ss.useIterativeGroups = true;
    s.ss.buildPlacedGroupUnions(0, kFps, kRate);
    EXPECT_EQ(s.ss.unions[0].start, samples(0));
    EXPECT_EQ(s.ss.unions[0].end, samples(550));
}

TEST(SynchroUnion, NoGroupsOrNoSequenceGiveNoUnions)
{
    GroupScene s;
    spanGroups(s, {{0, 100}});
    s.ss.buildPlacedGroupUnions(0, kFps, kRate);
    ASSERT_EQ(s.ss.unions.size(), 1u);
    // Unions from the earlier build must not outlive their groups, since they refer to them by
    // index.
    s.ss.groups.clear();
    s.ss.buildPlacedGroupUnions(0, kFps, kRate);
    EXPECT_TRUE(s.ss.unions.empty());

    SynchroSequence bare(nullptr);
    bare.groups.emplace_back();
    // A leftover union is put in first, so the check proves that the list is emptied even when
    // there is no sequence to work on.
    bare.unions.emplace_back();
    bare.buildPlacedGroupUnions(0, kFps, kRate);
    EXPECT_TRUE(bare.unions.empty());
}
