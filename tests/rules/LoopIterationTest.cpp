#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "rules/RulesAudioSync.h"
#include "rules/RulesClip.h"
#include "rules/RulesEngine.h"
#include "rules/RulesIteration.h"
#include "rules/RulesLog.h"
#include "tests/support/SynchLogCapture.h"

using namespace rules;
using rules_test::addGroup;
using rules_test::addTrack;
using rules_test::putClip;
using rules_test::syncLink;
using tarvelo::test::SynchLogCapture;

namespace {

struct LoopFixture : ::testing::Test {
    RSequence seq;
    REngine engine;
    SynchLogCapture log;
    void SetUp() override { engine.seq = &seq; }

    RClip* soundClip(RTrack* t, int start, int duration = 10000)
    {
        RClip* c = putClip(seq, t, start, duration);
        c->hasAudio = true;
        c->mediaDurationMs = duration;
        ++seq.clipsRemaining;
        return c;
    }
    RGroup* placed(RTrack* t, std::initializer_list<RClip*> clips, bool inUnion = true)
    {
        const int gi = t->placedGroups.createGroup();
        RGroup* g = t->placedGroups.at(gi);
        for (RClip* c : clips)
            g->add(c);
        if (inUnion)
            seq.unions.addToNewUnion(t->placedGroups.groups[size_t(gi)]);
        return g;
    }
    RGroup* synchro(const std::vector<RClip*>& clips) { return addGroup(seq.synchroGroups, clips); }
};

} // namespace

TEST_F(LoopFixture, FinishWithoutTracksRemainsZero)
{
    EXPECT_EQ(engineFinishSyncIteration(engine), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{stars("REMAIN = 0")}));
}

// One family: nothing is left to match, so every clip finishes and the unlinked ones leave their
// group for a new one, split in halves once the old group is empty.
TEST_F(LoopFixture, FinishedUnlinkedClipsDepartAndSplit)
{
    RTrack* t = addTrack(seq, 0);
    RClip* a = soundClip(t, 0);
    RClip* b = soundClip(t, 20000);
    RClip* c = soundClip(t, 40000);
    placed(t, {a, b, c});
    EXPECT_EQ(engineFinishSyncIteration(engine), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                         "Clip  \"clip0.wav'0\" FINISHED",
                         "Clip \"clip0.wav'0\" departed from group \"clip0.wav'0 - clip2.wav'0\"",
                         "Clip  \"clip1.wav'0\" FINISHED",
                         "Clip \"clip1.wav'0\" departed from group \"clip1.wav'0 - clip2.wav'0\" to \"clip0.wav'0 - clip0.wav'0\"",
                         "Clip  \"clip2.wav'0\" FINISHED",
                         "Clip \"clip2.wav'0\" departed from group \"clip2.wav'0 - clip2.wav'0\" to \"clip0.wav'0 - clip1.wav'0\"",
                         "Split group \"clip0.wav'0 - clip0.wav'0\"",
                         stars("REMAIN = 0"),
                     }));
    ASSERT_EQ(t->placedGroups.size(), 2);
    EXPECT_EQ(t->placedGroups.at(0)->clips, (std::vector<RClip*>{a}));
    EXPECT_EQ(t->placedGroups.at(1)->clips, (std::vector<RClip*>{b, c}));
    EXPECT_EQ(seq.unions.size(), 0);
    EXPECT_EQ(seq.clipsRemaining, 0);
    for (RClip* x : {a, b, c})
        EXPECT_NE(x->flags & kClipFinished, 0);
    EXPECT_SEQ_OK(seq);
}

TEST_F(LoopFixture, LinkedFinishedClipsStay)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* a = soundClip(t0, 0);
    RClip* b = soundClip(t1, 0);
    syncLink(a, b);
    a->flags |= kClipFinished;
    b->flags |= kClipFinished;
    RGroup* ga = placed(t0, {a});
    RGroup* gb = placed(t1, {b});
    EXPECT_EQ(engineFinishSyncIteration(engine), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{stars("REMAIN = 0")}));
    EXPECT_EQ(t0->placedGroups.at(0), ga);
    EXPECT_EQ(t1->placedGroups.at(0), gb);
    EXPECT_EQ(seq.unions.size(), 2);
}

// Ten clips on two families: four linked and finished ones in placed groups, one clip in no
// placed group (always remaining) and five unlinked ones that still have partners.
TEST_F(LoopFixture, RemainCountsClipsOnTracksLessFinishedOnes)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    std::vector<RClip*> c;
    for (int i = 0; i < 10; ++i)
        c.push_back(soundClip(i < 5 ? t0 : t1, (i % 5) * 20000));
    syncLink(c[0], c[5]);
    syncLink(c[1], c[6]);
    for (int i : {0, 1, 5, 6})
        c[size_t(i)]->flags |= kClipFinished;
    placed(t0, {c[0], c[1], c[2], c[3]});
    placed(t1, {c[5], c[6], c[7], c[8], c[9]});
    seq.clipsRemaining = 6;
    EXPECT_EQ(engineFinishSyncIteration(engine), 6);
    EXPECT_EQ(seq.clipsRemaining, 6);
    EXPECT_EQ(log.countPrefix("Clip  "), 0);
    // The linked pair stays, the unlinked clips sit in a new group of their track, outside unions.
    EXPECT_EQ(t0->placedGroups.at(0)->clips, (std::vector<RClip*>{c[0], c[1]}));
    EXPECT_EQ(t0->placedGroups.at(1)->clips, (std::vector<RClip*>{c[2], c[3]}));
    EXPECT_EQ(seq.unions.findUnionOf(t0->placedGroups.at(1)), nullptr);
    EXPECT_SEQ_OK(seq);
}

// An unlinked clip departs first; the linked one with partners left takes its synchro group out of
// the union, and the restarted walk passes over what it has seen.
TEST_F(LoopFixture, LinkedClipWithPartnersLeftLeavesItsUnion)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RTrack* t2 = addTrack(seq, 2);
    RClip* u = soundClip(t0, 0);
    RClip* l = soundClip(t0, 20000);
    RClip* p = soundClip(t1, 20000);
    soundClip(t2, 60000);  // an unmatched family keeps l and p busy
    syncLink(l, p);
    placed(t0, {u, l});
    placed(t1, {p}, false);
    seq.unions.at(0)->addGroup(t1->placedGroups.groups[0]);
    synchro({l, p});
    engineFinishSyncIteration(engine);
    const auto first = std::find(log.lines.begin(), log.lines.end(),
                                 "Clip \"clip0.wav'0\" departed from group \"clip0.wav'0 - clip1.wav'0\"");
    const auto extract = std::find(log.lines.begin(), log.lines.end(),
                                   "Clips: \" clip1.wav'0 clip2.wav'0\" departed from union");
    ASSERT_NE(first, log.lines.end());
    ASSERT_NE(extract, log.lines.end());
    EXPECT_LT(first - log.lines.begin(), extract - log.lines.begin());
    EXPECT_EQ(log.countPrefix("Clip \"clip0.wav'0\" departed"), 1);
    // l and p now form a union of their own; u's new group is in none.
    const RGroup* pl = l->groupOfType(GroupTypePlaced);
    const RGroup* pp = p->groupOfType(GroupTypePlaced);
    ASSERT_TRUE(pl && pp);
    EXPECT_EQ(pl->clips, (std::vector<RClip*>{l}));
    EXPECT_NE(seq.unions.findUnionOf(pl), nullptr);
    EXPECT_EQ(seq.unions.findUnionOf(pl), seq.unions.findUnionOf(pp));
    EXPECT_EQ(seq.unions.findUnionOf(u->groupOfType(GroupTypePlaced)), nullptr);
    EXPECT_SEQ_OK(seq);
}

TEST_F(LoopFixture, OverlappingSynchroGroupsOfOneUnionSeparate)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* a = soundClip(t0, 0);
    RClip* b = soundClip(t1, 5000);
    RClip* far = soundClip(t0, 50000);
    placed(t0, {a, far});
    placed(t1, {b}, false);
    seq.unions.at(0)->addGroup(t1->placedGroups.groups[0]);
    seq.synchroGroups.createGroup();  // an empty group sorts last and is passed over
    synchro({b});
    synchro({a});
    synchro({far});
    EXPECT_EQ(engineFixSyncGroupsOverlaps(engine), 0);
    EXPECT_TRUE(log.has("There is valid audio inside of cross of sync groups 0 and 1 . Departing of group 0"));
    EXPECT_EQ(log.countPrefix("There is valid audio"), 1);
    EXPECT_EQ(seq.synchroGroups.at(0)->clips.front(), a);
    EXPECT_TRUE(seq.synchroGroups.at(3)->clips.empty());
    EXPECT_NE(seq.unions.findUnionOf(a->groupOfType(GroupTypePlaced)),
              seq.unions.findUnionOf(b->groupOfType(GroupTypePlaced)));
    // Silent over the common stretch: nothing departs.
    log.lines.clear();
    b->mutedSpans = {{0, 10000}};
    EXPECT_EQ(engineFixSyncGroupsOverlaps(engine), 1);
    EXPECT_EQ(log.countPrefix("There is valid audio"), 0);
}

// No matcher: every clip of another family counts as a partner, nothing ever finishes and the loop
// ends on the fifth iteration without change.
TEST_F(LoopFixture, LoopEndsOnTheFifthHang)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* a = soundClip(t0, 0);
    RClip* b = soundClip(t1, 0);
    RClip* shortClip = soundClip(t1, 30000, 1000);
    placed(t0, {a});
    placed(t1, {b, shortClip});
    synchro({});
    engineAudioSync(engine);
    EXPECT_EQ(log.lines.front(), stars("AUDIO SYNC. CLIPS = 3"));
    EXPECT_EQ(log.countPrefix(stars("ITERATION = ").substr(0, 21) + "ITERATION"), 5);
    for (int k = 1; k <= 5; ++k)
        EXPECT_TRUE(log.has("DETECTED HANG-UP = " + std::to_string(k))) << k;
    EXPECT_FALSE(log.has("DETECTED HANG-UP = 6"));
    EXPECT_TRUE(log.has(stars("FINISHING ITERATION = 5")));
    EXPECT_TRUE(log.has("AUDIO SYNC COMPLETED"));
    EXPECT_TRUE(log.has("SyncGroup = 0 : "));
    EXPECT_EQ(engine.iteration, 5u);
    EXPECT_EQ(seq.clipsRemaining, 0);
    for (RClip* c : {a, b, shortClip})
        EXPECT_NE(c->flags & kClipFinished, 0);
    EXPECT_SEQ_OK(seq);
}

TEST_F(LoopFixture, IterationLimitAndEmptyRemainEndTheLoop)
{
    struct Case {
        int families;
        int maxIterations;
        uint32_t iterations;
    };
    for (const Case& k : {Case{2, 1, 1}, Case{2, 2, 2}, Case{1, 999, 1}}) {
        RSequence s;
        engine = REngine{};
        engine.seq = &s;
        engine.settings.maxIterations = k.maxIterations;
        for (int f = 0; f < k.families; ++f) {
            RTrack* t = addTrack(s, f);
            RClip* c = putClip(s, t, 0, 10000);
            t->placedGroups.at(t->placedGroups.createGroup())->add(c);
            c->hasAudio = true;
            c->mediaDurationMs = 10000;
            ++s.clipsRemaining;
        }
        log.lines.clear();
        engineAudioSync(engine);
        EXPECT_EQ(engine.iteration, k.iterations) << k.families << " " << k.maxIterations;
        EXPECT_TRUE(log.has("AUDIO SYNC COMPLETED"));
        EXPECT_EQ(log.countPrefix("SyncGroup"), 0);
    }
}

TEST_F(LoopFixture, StopDuringRoughMatchingEndsBeforeExactMatching)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* a = soundClip(t0, 0);
    soundClip(t1, 0);
    // The stop is asked from the log line itself: the capture's sink gives way to one that also stops.
    setSynchLogSink([this](const std::string& s) {
        log.lines.push_back(s);
        if (s == stars("ROUGH MATCHING = 1"))
            engine.stopRequested = 1;
    });
    engineAudioSync(engine);
    EXPECT_EQ(log.lines.back(), stars("ROUGH MATCHING = 1"));
    EXPECT_EQ(a->flags & kClipFinished, 0);
    EXPECT_EQ(seq.clipsRemaining, 2);

    // A stop asked before the start leaves only the first banner.
    log.lines.clear();
    engineAudioSync(engine);
    EXPECT_EQ(log.lines, (std::vector<std::string>{stars("AUDIO SYNC. CLIPS = 2")}));
}
