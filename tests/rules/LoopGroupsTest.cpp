/*
 * Checks how groups of clips are ordered and laid out in time, queried for names and audible
 * sound, and split or taken out of sync, on small hand-built sequences. The layout tests first
 * give clips a remembered order and start, then distribute the groups and compare the new starts
 * with hand-worked numbers. The split tests link clips pairwise and put match grades in a table,
 * since both the links and the grades decide which clips stay together. Groups, clips and links
 * are changed in place, so results are read back from the same objects, along with the captured
 * synch log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "rules/RulesClip.h"
#include "rules/RulesGroupOrder.h"
#include "rules/RulesGroupQueries.h"
#include "rules/RulesGroupSplit.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatchTable.h"
#include "tests/support/SynchLogCapture.h"

using namespace rules;
using rules_test::addGroup;
using rules_test::addTrack;
using rules_test::newClip;
using rules_test::putClip;
using rules_test::syncLink;
using tarvelo::test::SynchLogCapture;

namespace {

// Sets the place a clip is taken to have had earlier, apart from its present start. Distribution
// takes group order and gaps from these two values, so they have to be set before it runs.
void remember(RClip* c, int order, int start)
{
    c->initialOrder = order;
    c->initialStart = start;
}

// Gives a distinct pointer for each n without building a cache. No object lives at that address,
// so it serves for identity only and must not be dereferenced. n has to be above 0, because 0
// would give a null pointer.
SynchroCache* fakeCache(int n)
{
    return reinterpret_cast<SynchroCache*>(static_cast<uintptr_t>(0x1000 * n));
}

// Starts each test with one empty track in family 0 and one in family 1, and captures the synch
// log while the test runs. The track pointers refer to tracks of seq, so they are of use only as
// long as seq keeps them.
struct OrderFixture : ::testing::Test {
    RSequence seq;
    RTrack* t0 = nullptr;
    RTrack* t1 = nullptr;
    SynchLogCapture log;
    void SetUp() override
    {
        t0 = addTrack(seq, 0);
        t1 = addTrack(seq, 1);
    }
};

} // namespace

// Two groups on one family laid out from 0 with the remembered gap between them, clamped at 0.
TEST_F(OrderFixture, DistributeKeepsRememberedGapClampedAtZero)
{
    // a is remembered at 10000 and lasts 2000, so it ends at 12000. A second clip remembered at
    // 17000 has a gap of 5000 and lands at 2000 + 5000 = 7000. One remembered at 11000 has a gap
    // of -1000, which counts as 0, so it lands at a's new end, 2000.
    struct Case {
        int rememberedSecond;
        int expectedSecond;
    };
    for (const Case& k : {Case{17000, 7000}, Case{11000, 2000}}) {
        // Each case gets a sequence of its own, so the groups and starts of the first cannot
        // influence the second.
        RSequence s;
        RTrack* t = addTrack(s, 0);
        // The present starts 50000 and 80000 play no part in the expected result; only durations
        // and remembered places do.
        RClip* a = putClip(s, t, 50000, 2000);
        RClip* b = putClip(s, t, 80000, 3000);
        remember(a, 0, 10000);
        remember(b, 1, k.rememberedSecond);
        addGroup(s.synchroGroups, {a});
        addGroup(s.synchroGroups, {b});
        groupSetDistributeByPlace(&s.synchroGroups);
        EXPECT_EQ(a->start, 0);
        EXPECT_EQ(b->start, k.expectedSecond) << k.rememberedSecond;
        EXPECT_SEQ_OK(s);
    }
}

// Family ids need not run without holes (here 0 and 2): the place order counts a
// missing id as a family without clips instead of failing.
TEST(OrderFamilies, MissingFamilyIdCountsNoClips)
{
    RSequence s;
    RClip* a = putClip(s, addTrack(s, 0), 50000, 2000);
    RClip* b = putClip(s, addTrack(s, 2), 80000, 3000);
    remember(a, 0, 0);
    remember(b, 0, 5000);
    addGroup(s.synchroGroups, {a});
    addGroup(s.synchroGroups, {b});
    SynchLogCapture log;
    EXPECT_NO_THROW(groupSetDistributeByPlace(&s.synchroGroups));
    EXPECT_EQ(a->start, 0);
    // The gap also counts across families: a is remembered at 0 to 2000 and b at 5000, so the gap
    // of 3000 follows a's new end at 2000.
    EXPECT_EQ(b->start, 5000);
    EXPECT_SEQ_OK(s);
}

TEST_F(OrderFixture, SortByPlaceMovesEarlierRememberedGroupsFirst)
{
    // By present starts a would come before b, and d before c. The remembered orders say the
    // opposite in both families, and the remembered starts are all 0, so only the order can bring
    // about the expected result.
    RClip* a = putClip(seq, t0, 0, 1000);
    RClip* b = putClip(seq, t0, 5000, 1000);
    RClip* c = putClip(seq, t1, 9000, 1000);
    RClip* d = putClip(seq, t1, 2000, 1000);
    remember(a, 1, 0);
    remember(b, 0, 0);
    remember(c, 0, 0);
    remember(d, 1, 0);
    // By first clips (a, then b) the second group goes first; family 1 then keeps that order (c before d).
    RGroup* g1 = addGroup(seq.synchroGroups, {a, d});
    RGroup* g2 = addGroup(seq.synchroGroups, {b, c});
    // An empty group has no clip to compare by and is expected to stay behind the filled ones.
    RGroup* e = seq.synchroGroups.at(seq.synchroGroups.createGroup());
    // The family table is filled on construction, as the check before the sort shows. sortByPlace
    // then reorders the groups of the set itself, so the order is read back from seq.
    RGroupComparator cmp(&seq.synchroGroups, GroupOrderByPlace);
    EXPECT_EQ(cmp.familyByClipCount.size(), 1u);  // both families hold two clips: one entry
    cmp.sortByPlace();
    std::vector<RGroup*> got;
    for (const auto& g : seq.synchroGroups.groups)
        got.push_back(g.get());
    EXPECT_EQ(got, (std::vector<RGroup*>{g2, g1, e}));
}

TEST_F(OrderFixture, GroupAfterAnEmptyGroupGoesToTheCursor)
{
    RClip* a = putClip(seq, t0, 40000, 1000);
    RClip* b = putClip(seq, t0, 20000, 1000);
    RClip* c = putClip(seq, t1, 30000, 1000);
    // Makes c's name end in '3. The log line expected below has no such name, which shows that a
    // group is listed by its first clip alone.
    c->mediaNo = 3;
    remember(a, 2, 40000);
    remember(b, 0, 1000);
    remember(c, 1, 3000);
    addGroup(seq.synchroGroups, {b, c});
    seq.synchroGroups.createGroup();
    addGroup(seq.synchroGroups, {a});
    groupSetDistributeByPlace(&seq.synchroGroups);
    ASSERT_EQ(seq.synchroGroups.size(), 3);
    EXPECT_EQ(seq.synchroGroups.at(0)->clips.front(), b);
    EXPECT_TRUE(seq.synchroGroups.at(1)->clips.empty());
    EXPECT_EQ(seq.synchroGroups.at(2)->clips.front(), a);
    ASSERT_FALSE(log.lines.empty());
    // One entry per group in the new order, each closed by "; ". The empty group adds an entry
    // without a name, hence the two separators in a row.
    EXPECT_EQ(log.lines.back(), "Sync Groups time-ordered: clip1.wav'0; ; clip0.wav'0; ");
    // {b, c} keeps its inner layout from 0; a ignores its remembered gap and follows at the cursor.
    EXPECT_EQ(b->start, 0);
    // The present distance from b to c, 30000 - 20000 = 10000, is kept, not the remembered 2000. c
    // then ends at 11000, which is where the cursor stands for a.
    EXPECT_EQ(c->start, 10000);
    EXPECT_EQ(a->start, 11000);
    EXPECT_SEQ_OK(seq);
}

// Content already after the cursor is pushed later by exactly the overlap, the group's own clips included.
TEST_F(OrderFixture, DistributeMakesRoomForTheMovedGroup)
{
    // This clip is in no synchro group, yet it has to give way: a lands on 0 to 3000, which
    // reaches 2000 past its start at 1000, so it moves from 1000 to 3000.
    RClip* other = putClip(seq, t1, 1000, 4000);
    RClip* a = putClip(seq, t0, 1500, 3000);
    remember(a, 0, 0);
    remember(other, 0, 0);
    addGroup(seq.synchroGroups, {a});
    groupSetDistributeByPlace(&seq.synchroGroups);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(other->start, 3000);
    EXPECT_SEQ_OK(seq);
}

TEST_F(OrderFixture, EmptySetLogsTheHeaderAlone)
{
    groupSetDistributeByPlace(&seq.synchroGroups);
    ASSERT_EQ(log.lines.size(), 1u);
    // The header is written even when there is nothing to order, and exactly one line comes out.
    EXPECT_EQ(log.lines[0], "Sync Groups time-ordered: ");
}

TEST_F(OrderFixture, SortByStartIsStableAndPutsEmptyGroupsLast)
{
    // a is put into two groups, so its start of 5000 places only ga. gd also holds d and therefore
    // counts from 200. gb and gc tie at 1000 and keep the order in which they were created.
    RClip* a = putClip(seq, t0, 5000, 100);
    RClip* b = putClip(seq, t0, 1000, 100);
    RClip* c = putClip(seq, t1, 1000, 100);
    RClip* d = putClip(seq, t1, 200, 100);
    RGroup* ga = addGroup(seq.synchroGroups, {a});
    RGroup* e1 = seq.synchroGroups.at(seq.synchroGroups.createGroup());
    RGroup* gb = addGroup(seq.synchroGroups, {b});
    RGroup* gc = addGroup(seq.synchroGroups, {c});
    RGroup* e2 = seq.synchroGroups.at(seq.synchroGroups.createGroup());
    RGroup* gd = addGroup(seq.synchroGroups, {a, d});  // clips come sorted by start
    (void)gd;
    groupSetSort(&seq.synchroGroups, GroupOrderByStart);
    std::vector<RGroup*> got;
    for (const auto& g : seq.synchroGroups.groups)
        got.push_back(g.get());
    EXPECT_EQ(got, (std::vector<RGroup*>{gd, gb, gc, ga, e1, e2}));
    EXPECT_EQ(gd->clips.front(), d);
}

TEST(LoopGroupQueries, NameRange)
{
    RSequence seq;
    RTrack* t = addTrack(seq, 0);
    RClip* a = putClip(seq, t, 0, 100);
    RClip* b = putClip(seq, t, 200, 100);
    RClip* c = putClip(seq, t, 400, 100);
    // The number after the quote in a name is the media number, so only the range that ends with c
    // shows a 4.
    c->mediaNo = 4;
    RGroup* empty = seq.synchroGroups.at(seq.synchroGroups.createGroup());
    EXPECT_EQ(groupNameRange(*empty), "EMPTY");
    // A group of one clip still gives a range, with the same name at both ends.
    EXPECT_EQ(groupNameRange(*addGroup(seq.synchroGroups, {a})), "clip0.wav'0 - clip0.wav'0");
    EXPECT_EQ(groupNameRange(*addGroup(seq.synchroGroups, {a, b, c})), "clip0.wav'0 - clip2.wav'4");
}

// Valid audio means: the clip has audio and some of its part of the span lies outside its muted spans.
TEST(LoopGroupQueries, ValidAudioInsideSpan)
{
    struct Case {
        const char* what;
        bool hasAudio;
        std::vector<SpanT<int>> muted;
        SpanT<int> span;
        bool expected;
    };
    // The clip lies at 1000 .. 11000; muted spans are relative to its start.
    const std::vector<Case> cases = {
        {"no muted span", true, {}, {2000, 4000}, true},
        {"no audio", false, {}, {2000, 4000}, false},
        {"silent over the part", true, {{0, 5000}}, {2000, 4000}, false},
        {"muted spans chain over the part", true, {{0, 1500}, {1500, 3000}}, {2000, 4000}, false},
        {"audio after a muted start", true, {{0, 2000}}, {2000, 4000}, true},
        {"audio in a hole", true, {{0, 1500}, {1600, 9000}}, {2000, 4000}, true},
        {"part clipped to the clip", true, {{0, 3000}}, {0, 4000}, false},
        {"span after the clip", true, {}, {11000, 12000}, false},
        {"span before the clip", true, {}, {0, 1000}, false},
    };
    // Relative to the clip, the span 2000 to 4000 is 1000 to 3000. Muting 0 to 2000 leaves 2000 to
    // 3000 audible, and the hole case leaves 1500 to 1600, so both are true. The span 0 to 4000 is
    // first cut to the clip's own 1000 to 4000, relative 0 to 3000, which is fully muted. Spans
    // that only touch the clip at 1000 or 11000 share no time with it.
    for (const Case& k : cases) {
        RSequence seq;
        RTrack* t = addTrack(seq, 0);
        RClip* c = putClip(seq, t, 1000, 10000);
        c->hasAudio = k.hasAudio;
        c->mutedSpans = k.muted;
        RGroup* g = addGroup(seq.synchroGroups, {c});
        EXPECT_EQ(groupHasValidAudioInsideSpan(*g, k.span), k.expected) << k.what;
    }
}

TEST(LoopGroupQueries, ValidAudioInsideCross)
{
    RSequence seq;
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* a = putClip(seq, t0, 0, 5000);
    RClip* b = putClip(seq, t1, 3000, 5000);
    RClip* touching = putClip(seq, t1, 5000, 5000);
    for (RClip* c : {a, b, touching})
        c->hasAudio = true;
    addGroup(seq.synchroGroups, {a});
    addGroup(seq.synchroGroups, {b});
    addGroup(seq.synchroGroups, {touching});
    seq.synchroGroups.createGroup();
    // Groups are named by their index in the set. a and b share 3000 to 5000, with sound on both
    // sides.
    EXPECT_TRUE(groupSetIsValidAudioInsideCross(seq.synchroGroups, 0, 1));
    // a ends at 5000 exactly where the other clip starts, so there is no common stretch to hold
    // sound.
    EXPECT_FALSE(groupSetIsValidAudioInsideCross(seq.synchroGroups, 0, 2));
    // Index 3 is the empty group. It is tried on either side, because neither position may fail or
    // count as sound.
    EXPECT_FALSE(groupSetIsValidAudioInsideCross(seq.synchroGroups, 0, 3));
    EXPECT_FALSE(groupSetIsValidAudioInsideCross(seq.synchroGroups, 3, 0));
    // b silent over the common stretch 3000 .. 5000 (its first 2 s).
    b->mutedSpans = {{0, 2000}};
    // a is still audible there, so sound in one of the two groups is not enough.
    EXPECT_FALSE(groupSetIsValidAudioInsideCross(seq.synchroGroups, 0, 1));
}

namespace {

// Adds a third family and a match table to the sequence. The table starts empty, so clips have no
// grade between them until a test calls grade().
struct SplitFixture : ::testing::Test {
    RSequence seq;
    RTrack* t0 = nullptr;
    RTrack* t1 = nullptr;
    RTrack* t2 = nullptr;
    SynchLogCapture log;
    RMatchFileTable table;
    void SetUp() override
    {
        t0 = addTrack(seq, 0);
        t1 = addTrack(seq, 1);
        t2 = addTrack(seq, 2);
    }
    RClip* clip(RTrack* t, int start)
    {
        RClip* c = putClip(seq, t, start, 10000);
        // The + 1 keeps a clip with id 0 from getting a null cache pointer. Grades are filed under
        // these pointers, so clips need different ones.
        c->cache = fakeCache(c->id + 1);
        return c;
    }
    // a, b and c at 0 on the three families, synced a-b and b-c, and a-c too when closed.
    struct Chain {
        RClip* a;
        RClip* b;
        RClip* c;
    };
    // Puts three new clips on the tracks at each call and links them, but makes no group; the test
    // adds that itself. Without the closing link, b is the only connection between a and c, so
    // taking b away breaks the group in two.
    Chain chain(bool closed = false)
    {
        RClip* a = clip(t0, 0);
        RClip* b = clip(t1, 0);
        RClip* c = clip(t2, 0);
        syncLink(a, b);
        syncLink(b, c);
        if (closed)
            syncLink(a, c);
        return {a, b, c};
    }
    // Files a single rate for the pair under their cache pointers, which is why both clips must
    // come from clip().
    void grade(RClip* a, RClip* b, float g)
    {
        std::vector<RMatchRate> rates(1);
        rates[0].grade = g;
        table.addMatchList(a->cache, b->cache, &rates, 3, 0, true);
    }
};

} // namespace

TEST_F(SplitFixture, ExtractWithoutPlacedGroupsMakesAnEmptyUnion)
{
    RClip* a = clip(t0, 0);
    RGroup* sg = addGroup(seq.synchroGroups, {a});
    // a belongs to no placed group, so there is nothing to carry over. The new union is still
    // created, and the log names no clip.
    seqExtractSynchroGroupFromUnion(&seq, *sg);
    EXPECT_EQ(seq.unions.size(), 1);
    EXPECT_EQ(seq.unions.at(0)->size(), 0);
    EXPECT_EQ(log.lines.back(), "Clips: \"\" departed from union");
}

TEST_F(SplitFixture, ExtractGivesOneNewPlacedGroupPerOldOneInOneUnion)
{
    RClip* a = clip(t0, 0);
    RClip* b = clip(t0, 20000);
    RClip* stay = clip(t0, 40000);
    RClip* c = clip(t1, 0);
    // The synchro group below takes a and b out of this placed group but not stay, so the group is
    // divided, whereas the one on the other track is emptied.
    RGroup* pa = addGroup(t0->placedGroups, {a, stay, b});
    RGroup* pc = addGroup(t1->placedGroups, {c});
    const int old = seq.unions.createUnion();
    seq.unions.at(old)->addGroup(t0->placedGroups.groups[0]);
    seq.unions.at(old)->addGroup(t1->placedGroups.groups[0]);
    RGroup* sg = addGroup(seq.synchroGroups, {a, c, b});

    seqExtractSynchroGroupFromUnion(&seq, *sg);
    // The names follow the order of the synchro group, a, c, b, and not the new placed groups,
    // where a and b stand together.
    EXPECT_EQ(log.lines.back(), "Clips: \" clip0.wav'0 clip3.wav'0 clip1.wav'0\" departed from union");
    ASSERT_EQ(seq.unions.size(), 2);
    RGroupSet* u = seq.unions.at(1);
    ASSERT_EQ(u->size(), 2);
    EXPECT_EQ(u->at(0)->clips, (std::vector<RClip*>{a, b}));
    EXPECT_EQ(u->at(1)->clips, (std::vector<RClip*>{c}));
    EXPECT_EQ(a->groupOfType(GroupTypePlaced), u->at(0));
    // Old groups keep their places, the second one empty.
    EXPECT_EQ(pa->clips, (std::vector<RClip*>{stay}));
    EXPECT_TRUE(pc->clips.empty());
    EXPECT_EQ(seq.unions.at(old)->size(), 2);
    // The track now lists the old placed group with stay and the new one with a and b.
    EXPECT_EQ(t0->placedGroups.size(), 2);
    EXPECT_SEQ_OK(seq);
}

// a-b-c synced only through b: the two ends separate and b joins the side it grades better with.
TEST_F(SplitFixture, SplitChainOnTheMiddleClip)
{
    for (float gradeBc : {0.0f, 0.9f}) {
        RSequence& s = seq;
        // The second round adds three fresh clips to the same sequence. Their cache pointers come
        // from their own ids, so the grades of the first round do not apply to them.
        auto [a, b, c] = chain();
        grade(b, a, 0.5f);
        if (gradeBc > 0)
            grade(b, c, gradeBc);
        // Drops the groups left by the previous round; otherwise the count of 2 below would
        // include them.
        s.synchroGroups.clearAll();
        RGroup* g = addGroup(s.synchroGroups, {a, b, c});
        // In both rounds the returned group is the one b did not join: {c} when b stays with a,
        // and {a} when the 0.9 grade draws b to c.
        RGroup* other = groupSetSplitGroupOnClip(&s.synchroGroups, g, b, &table);
        ASSERT_EQ(s.synchroGroups.size(), 2);
        if (gradeBc == 0.0f) {
            // A tie (c has no record) goes to the reached side {a}.
            EXPECT_EQ(other, g);
            EXPECT_EQ(g->clips, (std::vector<RClip*>{c}));
            EXPECT_EQ(a->groupOfType(GroupTypeSynchro), b->groupOfType(GroupTypeSynchro));
        } else {
            EXPECT_EQ(other->clips, (std::vector<RClip*>{a}));
            EXPECT_EQ(b->groupOfType(GroupTypeSynchro), c->groupOfType(GroupTypeSynchro));
        }
        EXPECT_SEQ_OK(s);
    }
}

TEST_F(SplitFixture, SplitKeepsAConnectedRest)
{
    auto [a, b, c] = chain(true);
    RGroup* g = addGroup(seq.synchroGroups, {a, b, c});
    // a and b are linked directly, so they stay one piece without c. c moves to a new group, and
    // here the returned group is the one that holds the clip asked for.
    RGroup* got = groupSetSplitGroupOnClip(&seq.synchroGroups, g, c, &table);
    ASSERT_NE(got, g);
    EXPECT_EQ(got->clips, (std::vector<RClip*>{c}));
    EXPECT_EQ(g->clips, (std::vector<RClip*>{a, b}));
    // A group of one clip is returned unchanged.
    EXPECT_EQ(groupSetSplitGroupOnClip(&seq.synchroGroups, got, c, &table), got);
}

TEST_F(SplitFixture, DepartFromAConnectedGroupUnsyncsTheClipOnce)
{
    auto [a, b, c] = chain(true);
    c->flags |= kClipFinished;
    c->delayedShift = 40;
    addGroup(seq.synchroGroups, {a, b, c});
    // Only c loses its sync, so the count is 1. Its finished flag and pending shift have to go as
    // well, since both are checked below.
    EXPECT_EQ(groupSetDepartSyncBunch(&seq.synchroGroups, c, &table, false, true), 1u);
    EXPECT_TRUE(log.has("\"Group clip0.wav'0 - clip2.wav'0 - DEPARTING of - clip2.wav'0; \""));
    EXPECT_TRUE(log.has("UNSYNC of - \"clip2.wav'0\""));
    EXPECT_EQ(c->flags & (kClipSynced | kClipFinished), 0);
    EXPECT_EQ(c->delayedShift, 0);
    EXPECT_TRUE(c->synchroList.empty());
    // The link is removed from both ends: c's list is empty, and a no longer lists c but keeps b.
    EXPECT_EQ(a->synchroList, (std::vector<RClip*>{b}));
    EXPECT_EQ(c->groupOfType(GroupTypeSynchro), nullptr);
    // The group split off for c does not stay behind as an empty or single entry.
    ASSERT_EQ(seq.synchroGroups.size(), 1);
    EXPECT_EQ(seq.synchroGroups.at(0)->clips, (std::vector<RClip*>{a, b}));
    EXPECT_SEQ_OK(seq);
}

// A clip alone in its synchro group is unsynced, logged and counted once.
TEST_F(SplitFixture, DepartOfALoneClipCountsOnce)
{
    RClip* a = clip(t0, 0);
    a->flags |= kClipSynced | kClipBlocked | kClipFinished;
    addGroup(seq.synchroGroups, {a});
    EXPECT_EQ(groupSetDepartSyncBunch(&seq.synchroGroups, a, &table, false, true), 1u);
    EXPECT_EQ(log.countPrefix("UNSYNC of"), 1);
    EXPECT_EQ(a->flags & kClipSynced, 0);
    EXPECT_NE(a->flags & kClipFinished, 0);  // blocked clips stay finished
    // The emptied group is removed from the set, which is why the second call finds a in no group
    // and returns 0.
    EXPECT_EQ(seq.synchroGroups.size(), 0);
    // A clip of no synchro group departs nothing.
    EXPECT_EQ(groupSetDepartSyncBunch(&seq.synchroGroups, a, &table, false, true), 0u);
}

// The middle clip of a chain rejoins the reached side: that side departs with it, the far end
// is left alone and unsynced.
TEST_F(SplitFixture, DepartTheMiddleOfAChain)
{
    auto [a, b, c] = chain();
    addGroup(seq.synchroGroups, {a, b, c});
    // The table has no grades, so b goes with the reached side, a. Those two remain synced in a
    // group of their own, and the one clip counted is c, whose only link was to b.
    EXPECT_EQ(groupSetDepartSyncBunch(&seq.synchroGroups, b, &table, false, false), 1u);
    EXPECT_TRUE(log.has("\"Group clip0.wav'0 - clip2.wav'0 - DEPARTING of - clip1.wav'0; clip0.wav'0; \""));
    EXPECT_TRUE(log.has("UNSYNC of \"clip2.wav'0\""));
    EXPECT_NE(b->flags & kClipSynced, 0);
    EXPECT_EQ(c->flags & kClipSynced, 0);
    EXPECT_EQ(b->synchroList, (std::vector<RClip*>{a}));
    ASSERT_EQ(seq.synchroGroups.size(), 1);
    EXPECT_EQ(seq.synchroGroups.at(0)->clips, (std::vector<RClip*>{b, a}));  // equal starts keep their order

    EXPECT_SEQ_OK(seq);
}

TEST_F(SplitFixture, DepartWithUnsyncBunchCountsEveryClipOnce)
{
    auto [a, b, c] = chain();
    addGroup(seq.synchroGroups, {a, b, c});
    // With the first flag set, the departing b and a are unsynced too. Together with c, which is
    // left alone, that makes 3, and no group remains.
    EXPECT_EQ(groupSetDepartSyncBunch(&seq.synchroGroups, b, &table, true, false), 3u);
    for (RClip* x : {a, b, c}) {
        EXPECT_EQ(x->flags & kClipSynced, 0);
        EXPECT_TRUE(x->synchroList.empty());
        EXPECT_EQ(x->groupOfType(GroupTypeSynchro), nullptr);
    }
    EXPECT_EQ(seq.synchroGroups.size(), 0);
    EXPECT_SEQ_OK(seq);
}
