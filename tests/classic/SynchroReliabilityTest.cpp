// Weak members leaving their clip groups, one per group and call, and the classic engine's
// reliability pass around it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "model/Log.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using tarvelo::test::LogCapture;

namespace {

using Group = SynchroSequence::SynchroClipGroup;

// Compared with != against the exact same constant, so it must stay outside the ratios the tables
// use, all of which are 0.1 or higher.
constexpr float kNoRatio = -1.0f;

// Members named A, B, C... at origins 0, 100, 200..., every pair joined by an edge; a ratio of
// kNoRatio leaves the member without a cross-ratio entry.
std::vector<MediaLink*> addGroup(GroupScene& s, const std::vector<float>& ratios, const std::string& prefix = "")
{
    // Creates clips and links only; of the ratios just the count is used, and the group itself
    // comes from storeGroup. Names run from 'A' by index, so a second call in one scene needs its
    // own prefix to keep the file names apart.
    std::vector<MediaLink*> links;
    for (size_t i = 0; i < ratios.size(); ++i)
        links.push_back(s.video(prefix + std::string(1, char('A' + i)) + ".MP4", int64_t(i) * 100));
    // Has to follow the new clips; a second call loads again so that the later clips are covered
    // too.
    s.ss.loadSynchroCaches();
    return links;
}

// Links and ratios are parallel by index and must have the same length. Each ordered pair gets an
// edge, so n members give n * (n - 1) edges: 6 for three, 12 for four.
void storeGroup(GroupScene& s, const std::vector<MediaLink*>& links, const std::vector<float>& ratios)
{
    Group g;
    for (size_t i = 0; i < links.size(); ++i) {
        g.links.push_back(links[i]);
        // Positions 0, 10, 20... leave all but the first member nonzero, so that a later 0 on an
        // ejected member shows a reset and not a carried-over value.
        g.solved[links[i]] = int64_t(i) * 10;
        if (ratios[i] != kNoRatio)
            s.ss.crossRatio[links[i]] = ratios[i];
        for (size_t j = 0; j < links.size(); ++j) {
            if (i == j)
                continue;
            SynchroSequence::GroupEdge e;
            e.a = links[i];
            e.b = links[j];
            g.edges.push_back(e);
        }
    }
    s.ss.groups.push_back(std::move(g));
}

}  // namespace

// Ejection needs at least three members and a lowest ratio strictly below the threshold; a missing
// ratio counts as 0, and a tie goes to the earlier member.
TEST(SynchroReliability, WeakestMemberLeavesGroupsOfThreeOrMore)
{
    struct Case {
        const char* name;
        std::vector<float> ratios;
        float threshold;
        int ejected;  // member index, -1 for none
    };
    const std::vector<Case> cases = {
        {"two members are never touched", {0.1f, 0.1f}, 0.6f, -1},
        {"the earlier of two equal weak members", {0.9f, 0.5f, 0.5f}, 0.6f, 1},
        {"all above the threshold", {0.7f, 0.65f, 0.9f}, 0.6f, -1},
        {"a member without a ratio counts 0", {0.3f, kNoRatio, 0.9f}, 0.6f, 1},
        {"a ratio at the threshold stays", {0.9f, 0.6f, 0.8f}, 0.6f, -1},
        {"the lowest of four", {0.5f, 0.4f, 0.2f, 0.9f}, 0.35f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupScene s;
        const std::vector<MediaLink*> links = addGroup(s, c.ratios);
        storeGroup(s, links, c.ratios);
        LogCapture log;
        s.ss.fixGroupsReliability(c.threshold);
        if (c.ejected < 0) {
            EXPECT_EQ(s.ss.groups.size(), 1u);
            EXPECT_EQ(s.ss.groups.front().links, links);
            EXPECT_FALSE(log.contains("EJECT"));
            continue;
        }
        MediaLink* out = links[static_cast<size_t>(c.ejected)];
        ASSERT_EQ(s.ss.groups.size(), 2u);
        // The trimmed group keeps its place at the front and the ejected member's new group is
        // appended at the back.
        const Group& kept = s.ss.groups.front();
        EXPECT_EQ(kept.links.size(), links.size() - 1);
        EXPECT_EQ(std::count(kept.links.begin(), kept.links.end(), out), 0);
        EXPECT_EQ(kept.solved.count(out), 0u);
        for (const auto& e : kept.edges)
            EXPECT_TRUE(e.a != out && e.b != out);
        // With one of n members gone, the pairs among the rest must all survive: four members
        // start with 12 edges and keep 3 * 2 = 6.
        EXPECT_EQ(kept.edges.size(), (links.size() - 1) * (links.size() - 2));
        const Group& single = s.ss.groups.back();
        EXPECT_EQ(single.links, std::vector<MediaLink*>{out});
        EXPECT_EQ(single.solved.at(out), 0);
        EXPECT_TRUE(single.edges.empty());
        EXPECT_EQ(single.strength, 0.0f);
        EXPECT_EQ(log.containing("EJECT").size(), 1u);
    }
}

TEST(SynchroReliability, EjectLineAndOneMemberPerGroupAndCall)
{
    GroupScene s;
    const std::vector<float> ratios{0.9f, 0.5f, 0.5f};
    const std::vector<MediaLink*> first = addGroup(s, ratios);
    const std::vector<float> strong{0.95f, 0.9f, 0.8f};
    // The "S" prefix gives SA.MP4, SB.MP4 and SC.MP4, so the expected eject line for B.MP4 can
    // only mean the first group.
    const std::vector<MediaLink*> second = addGroup(s, strong, "S");
    storeGroup(s, first, ratios);
    storeGroup(s, second, strong);

    LogCapture log;
    s.ss.fixGroupsReliability(0.6f);
    // Comparing the whole list also proves that the strong group logs nothing.
    EXPECT_EQ(log.containing("RELIABILITY"),
              std::vector<std::string>{
                  "[INF] [RELIABILITY EJECT] B.MP4 crossRatio=0.5000 < threshold=0.600 (group now 2 members)"});
    ASSERT_EQ(s.ss.groups.size(), 3u);
    EXPECT_EQ(s.ss.groups[2].links, std::vector<MediaLink*>{first[1]});

    // The second weak member leaves on the next call, not within the first; groups of two stay.
    log.clear();
    // C is still at 0.5, below 0.6, but its group is down to A and C, so the size rule protects it
    // and the count stays at three.
    s.ss.fixGroupsReliability(0.6f);
    EXPECT_EQ(s.ss.groups.size(), 3u);
    EXPECT_EQ(s.ss.groups[0].links.size(), 2u);
}

TEST(SynchroReliability, DebugLineWhenNobodyLeaves)
{
    GroupScene s;
    const std::vector<float> ratios{0.7f, 0.65f, 0.9f};
    // Built before the capture starts, so that only lines from the reliability call can reach the
    // exact comparison below.
    storeGroup(s, addGroup(s, ratios), ratios);
    // The level is global to the process: it is saved here and put back before the check, so that
    // later tests don't run at debug level.
    const int level = Log::g_level.load();
    Log::g_level.store(Log::Debug);
    LogCapture log;
    s.ss.fixGroupsReliability(0.6f);
    Log::g_level.store(level);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[DBG] [RELIABILITY] No ejections needed (all members above threshold=0.600)"});
}

// The classic engine's pass works at 0.35 and reports the groups before and after.
TEST(SynchroReliability, EnginePassCountsTheEjectedMembers)
{
    GroupScene s;
    SynchroSettings settings;
    SynchroEngine host(settings, &s.tl.project);
    {
        LogCapture log;
        host.fixSyncGroupsReliability();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "[INF] Fixing sync groups reliability...",
                                   "[INF] [fixSyncGroupsReliability] No SynchroSequence available, skipping"}));
    }
    // The engine owns this second sequence object, separate from the scene's s.ss although both
    // use the same timeline.
    host.synchroSequence = std::make_unique<SynchroSequence>(s.tl.seq);
    SynchroSequence& ss = *host.synchroSequence;
    const std::vector<float> ratios{0.9f, 0.5f, 0.3f};
    std::vector<MediaLink*> links = addGroup(s, ratios);
    // addGroup loaded the caches of s.ss only, so the engine's own sequence needs its own load
    // once the clips exist.
    ss.loadSynchroCaches();
    // Filled by hand because storeGroup writes to s.ss, which the engine's pass doesn't look at.
    Group g;
    for (size_t i = 0; i < links.size(); ++i) {
        g.links.push_back(links[i]);
        g.solved[links[i]] = 0;
        ss.crossRatio[links[i]] = ratios[i];
    }
    ss.groups.push_back(std::move(g));
    LogCapture log;
    // At 0.35 only C with 0.3 is weak; B with 0.5, which the 0.6 of the other tests would eject,
    // stays.
    host.fixSyncGroupsReliability();
    EXPECT_TRUE(log.has("[INF] [fixSyncGroupsReliability] groups: 1 -> 2 (ejected 1 weak members)"));
    EXPECT_TRUE(log.has("[INF] [RELIABILITY EJECT] C.MP4 crossRatio=0.3000 < threshold=0.350 (group now 2 members)"));
    log.clear();
    // C now sits alone, still below the threshold, but a group of one is too small to lose a
    // member, so a repeated pass changes nothing.
    host.fixSyncGroupsReliability();
    EXPECT_TRUE(log.has("[INF] [fixSyncGroupsReliability] groups: 2 -> 2 (ejected 0 weak members)"));
}
