// The iterative sync's seeds written into the clip groups, and the repair that follows them:
// orientation against the timeline, the anchor and the ejection of short recorders.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using clip_group_test::kUnplaced;
using tarvelo::test::LogCapture;

namespace {

using Group = SynchroSequence::SynchroClipGroup;

// One group holding the given links in that order, each at its solved position.
Group& addGroup(GroupScene& s, const std::vector<std::pair<MediaLink*, int64_t>>& members)
{
    Group g;
    for (const auto& [link, solved] : members) {
        g.links.push_back(link);
        g.solved[link] = solved;
    }
    s.ss.groups.push_back(std::move(g));
    return s.ss.groups.back();
}

int64_t solvedOf(const Group& g, MediaLink* link)
{
    auto it = g.solved.find(link);
    return it == g.solved.end() ? kUnplaced : it->second;
}

}  // namespace

TEST(SynchroSeed, SeedsAreRelativeToTheGroupsEarliestSeedAndAbsoluteUnderTrackPlace)
{
    for (bool trackPlace : {false, true}) {
        SCOPED_TRACE(trackPlace);
        GroupScene s;
        MediaLink* a = s.video("A.MP4", 0);
        MediaLink* b = s.video("B.MP4", 300);
        MediaLink* c = s.video("C.MP4", 900);  // no seed: keeps its value
        s.ss.loadSynchroCaches();
        addGroup(s, {{a, 7}, {b, 8}, {c, 40}});
        s.ss.trackPlace = trackPlace;
        const std::map<MediaLink*, int64_t> seeds{{a, 500}, {b, 620}};
        s.ss.applyIterativeSolvedSeed(seeds, false);
        const Group& g = s.ss.groups.front();
        if (trackPlace) {
            EXPECT_EQ(solvedOf(g, a), 500);
            EXPECT_EQ(solvedOf(g, b), 620);
            EXPECT_EQ(solvedOf(g, c), 40);
        } else {
            EXPECT_EQ(solvedOf(g, a), 0);
            EXPECT_EQ(solvedOf(g, b), 120);
            EXPECT_EQ(solvedOf(g, c), 40);
        }
        EXPECT_EQ(s.ss.groups.size(), 1u);
    }
}

TEST(SynchroSeed, EmptySeedsChangeNothing)
{
    GroupScene s;
    MediaLink* a = s.video("A.MP4", 1000);
    MediaLink* b = s.video("B.MP4", 400);
    s.ss.loadSynchroCaches();
    addGroup(s, {{a, 0}, {b, 120}});  // runs against the timeline, yet no seeds: no repair
    s.ss.applyIterativeSolvedSeed({}, false);
    EXPECT_EQ(solvedOf(s.ss.groups.front(), a), 0);
    EXPECT_EQ(solvedOf(s.ss.groups.front(), b), 120);
}

// Two members whose seeds run against their timeline order are turned, then anchored: on the
// member with the smallest timeline origin without iterative groups, on the smallest value with.
TEST(SynchroSeed, BackwardGroupIsTurnedAndAnchored)
{
    for (bool iterative : {false, true}) {
        SCOPED_TRACE(iterative);
        GroupScene s;
        MediaLink* a = s.video("A.MP4", 1000);
        MediaLink* b = s.video("B.MP4", 400);
        s.ss.loadSynchroCaches();
        addGroup(s, {{a, 0}, {b, 0}});
        s.ss.useIterativeGroups = iterative;
        s.ss.applyIterativeSolvedSeed({{a, 500}, {b, 620}}, false);
        const Group& g = s.ss.groups.front();
        // Turned to a 0, b -120; both anchor rules give b at 0 here.
        EXPECT_EQ(solvedOf(g, a), 120);
        EXPECT_EQ(solvedOf(g, b), 0);
    }
}

// The anchor member (smallest non-negative origin) sits 40 frames after a head-trimmed recorder;
// how many members lie below it decides between the anchor and the fallback, and a short
// recorder left below the anchor leaves the group.
TEST(SynchroSeed, AnchorFallbackAndEjection)
{
    struct Case {
        const char* name;
        bool secondBelow;  // a second member below the anchor
        bool fallback;
    };
    for (const Case& c : {Case{"one below", false, false}, Case{"two below", true, true}}) {
        SCOPED_TRACE(c.name);
        GroupScene s;
        MediaLink* anchor = s.video("Anchor.MP4", 0);
        MediaLink* rec = s.recorder("Rec.WAV", -100, 1800.0);  // head trimmed: never the anchor
        MediaLink* other = s.video("Other.MP4", 400);
        s.ss.loadSynchroCaches();
        s.ss.crossRatio[rec] = 0.7f;
        addGroup(s, {{anchor, 0}, {rec, 0}, {other, 0}});
        // Seeds keep the timeline order of the origins, so no turn.
        s.ss.applyIterativeSolvedSeed({{anchor, 1050}, {rec, 1010}, {other, c.secondBelow ? 1020 : 1090}}, false);
        const Group& g = s.ss.groups.front();
        if (c.fallback) {
            // Two below: the anchor falls back to the smallest value, the recorder's, so nobody leaves.
            EXPECT_EQ(s.ss.groups.size(), 1u);
            EXPECT_EQ(solvedOf(g, rec), 0);
            EXPECT_EQ(solvedOf(g, anchor), 40);
            EXPECT_EQ(solvedOf(g, other), 10);
        } else {
            ASSERT_EQ(s.ss.groups.size(), 2u);
            EXPECT_EQ(g.links, (std::vector<MediaLink*>{anchor, other}));
            EXPECT_EQ(solvedOf(g, anchor), 0);
            EXPECT_EQ(solvedOf(g, other), 40);
            const Group& single = s.ss.groups.back();
            EXPECT_EQ(single.links, std::vector<MediaLink*>{rec});
            EXPECT_EQ(solvedOf(single, rec), 0);
            EXPECT_FLOAT_EQ(single.strength, 0.7f);
        }
    }
}

TEST(SynchroSeed, LinesOfTheFallbackAndTheEjection)
{
    {
        GroupScene s;
        MediaLink* anchor = s.video("Anchor.MP4", 0);
        MediaLink* x = s.video("X.MP4", -300);
        MediaLink* y = s.video("Y.MP4", -200);
        s.ss.loadSynchroCaches();
        addGroup(s, {{anchor, 0}, {x, 0}, {y, 0}});
        LogCapture log;
        s.ss.applyIterativeSolvedSeed({{anchor, 50}, {x, 10}, {y, 20}}, false);
        EXPECT_EQ(log.containing("FALLBACK"),
                  std::vector<std::string>{
                      "[INF] [SEED ANCHOR FALLBACK] NLE anchor would make 2 clips negative, using min-solved instead"});
    }
    {
        GroupScene s;
        MediaLink* anchor = s.video("Anchor.MP4", 0);
        MediaLink* rec = s.recorder("Rec.WAV", -300, 600.0);
        s.ss.loadSynchroCaches();
        addGroup(s, {{anchor, 0}, {rec, 0}});
        LogCapture log;
        s.ss.applyIterativeSolvedSeed({{anchor, 50}, {rec, 20}}, false);
        EXPECT_EQ(log.containing("EJECT"),
                  std::vector<std::string>{"[INF] [SEED GROUP EJECT] Rec.WAV solved=-30 -> singleton (nle=-300)"});
        // Without a cross ratio the new group's strength is 0, and 0 is entered for the link.
        ASSERT_EQ(s.ss.groups.size(), 2u);
        EXPECT_EQ(s.ss.groups.back().strength, 0.0f);
        EXPECT_EQ(s.ss.crossRatio.count(rec), 1u);
    }
}

// Recorders longer than half an hour hold the group's timeline even before its anchor.
TEST(SynchroSeed, OnlyRecordersUpToHalfAnHourAreEjected)
{
    struct Case {
        double seconds;
        bool video;
        bool ejected;
    };
    for (const Case& c : {Case{1800.0, false, true}, Case{1800.5, false, false}, Case{60.0, true, false}}) {
        SCOPED_TRACE(c.seconds);
        GroupScene s;
        MediaLink* anchor = s.video("Anchor.MP4", 0);
        MediaLink* m = s.media("M.WAV", -300, c.video, c.seconds);
        s.ss.loadSynchroCaches();
        addGroup(s, {{anchor, 0}, {m, 0}});
        s.ss.applyIterativeSolvedSeed({{anchor, 50}, {m, 20}}, false);
        EXPECT_EQ(s.ss.groups.size(), c.ejected ? 2u : 1u);
        EXPECT_EQ(s.groupSize(anchor), c.ejected ? 1u : 2u);
    }
}

// A long microphone track tied to video by a strong edge keeps the tree's direction; without a
// strong edge, or without any edge, the group is turned.
TEST(SynchroSeed, LongMicrophoneIslandKeepsItsDirection)
{
    struct Case {
        bool edges;
        float score;
        bool kept;
    };
    for (const Case& c : {Case{true, 0.95f, true}, Case{true, 0.85f, false}, Case{false, 0.0f, false}}) {
        SCOPED_TRACE(c.score);
        GroupScene s;
        MediaLink* mic = s.recorder("Scene_ZOOM0001.WAV", 0, 7200.0);
        MediaLink* cam = s.video("Cam.MP4", 100);
        MediaLink* cam2 = s.video("Cam2.MP4", 200);
        s.ss.loadSynchroCaches();
        Group& g = addGroup(s, {{mic, 0}, {cam, 0}, {cam2, 0}});
        if (c.edges) {
            SynchroSequence::GroupEdge e;
            e.a = mic;
            e.b = cam;
            e.score = c.score;
            g.edges.push_back(e);
        }
        LogCapture log;
        s.ss.useIterativeGroups = true;
        s.ss.applyIterativeSolvedSeed({{mic, 300}, {cam, 200}, {cam2, 100}}, false);
        const Group& out = s.ss.groups.front();
        if (c.kept) {
            EXPECT_TRUE(log.has("[INF] [MST ORIENT SKIP] long-TrMic+video island keeps MST polarity (mirror=3 natural=-3)"));
            EXPECT_EQ(solvedOf(out, mic), 200);
            EXPECT_EQ(solvedOf(out, cam2), 0);
        } else {
            EXPECT_FALSE(log.contains("ORIENT SKIP"));
            EXPECT_EQ(solvedOf(out, mic), 0);
            EXPECT_EQ(solvedOf(out, cam), 100);
            EXPECT_EQ(solvedOf(out, cam2), 200);
        }
    }
}
