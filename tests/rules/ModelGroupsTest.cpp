/*
 * Tests how groups, unions and clips keep their links to each other while they are added, merged,
 * split, moved and destroyed, and also how log sinks are replaced. A group lists clips and the
 * clips link back to it; a union holds shared references to groups that a track's set may hold
 * too. Groups and unions are addressed by index, and a merge or removal shifts the later indices,
 * so the tests trace positions as well as contents.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "rules/RulesGroupSet.h"
#include "rules/RulesLog.h"

using namespace rules;
using rules_test::addTrack;
using rules_test::newClip;
using rules_test::putClip;

namespace {

// Gives each test six clips of 500 ms: c[0] to c[2] on t0 and c[3] to c[5] on t1, starting at 0,
// 1000 and 2000 on either track.
struct GroupFixture : ::testing::Test {
    RSequence seq;
    RTrack* t0 = nullptr;
    RTrack* t1 = nullptr;
    RClip* c[6] = {};
    void SetUp() override
    {
        t0 = addTrack(seq, 0);
        t1 = addTrack(seq, 1);
        for (int i = 0; i < 6; ++i)
            c[i] = putClip(seq, i < 3 ? t0 : t1, (i % 3) * 1000, 500);
    }
    int links(const RClip* clip, const RGroup* g) const
    {
        return int(std::count(clip->groups.begin(), clip->groups.end(), g));
    }
};

} // namespace

TEST_F(GroupFixture, AddRemoveAndBackLinks)
{
    RGroupSet& set = seq.synchroGroups;
    const int gi = set.createGroup();
    RGroup* g = set.at(gi);
    EXPECT_EQ(g->type, GroupTypeSynchro);
    g->add(c[0]);
    g->add(c[0]);
    EXPECT_EQ(g->size(), 2);
    EXPECT_EQ(links(c[0], g), 1);
    EXPECT_SEQ_OK(seq);
    // remove takes out one of the two entries but drops the single back-link, so the group still
    // lists c[0] without a link back. checkSeq would report that state, so it runs again only
    // after clear.
    g->remove(c[0]);
    EXPECT_EQ(g->size(), 1);
    EXPECT_EQ(links(c[0], g), 0);

    // A stale entry without back-link: remove of a clip not listed only drops a back-link.
    g->clear();
    g->add(c[1]);
    g->removeAt(0);
    c[2]->groups.push_back(g);
    g->remove(c[2]);
    EXPECT_TRUE(c[2]->groups.empty());
    EXPECT_SEQ_OK(seq);

    // Two groups of one type: the first linked wins.
    const int hi = set.addToNewGroup(c[3]);
    const int hj = set.addToNewGroup(c[3]);
    EXPECT_EQ(c[3]->groupOfType(GroupTypeSynchro), set.at(hi));
    EXPECT_EQ(set.indexOf(c[3]), hi);
    // Starts at a value other than -1, so the check below shows that locate writes pos even when
    // it finds nothing.
    int pos = 7;
    EXPECT_EQ(set.locate(c[4], &pos), -1);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(set.findGroupOf(c[3]), set.at(hi));
    set.removeGroup(hj);
    EXPECT_EQ(links(c[3], nullptr), 0);
    EXPECT_EQ(c[3]->groups.size(), 1u);
    EXPECT_SEQ_OK(seq);
}

TEST_F(GroupFixture, DestroyedGroupUnlinksDuplicates)
{
    {
        auto g = std::make_shared<RGroup>();
        g->add(c[0]);
        g->add(c[0]);
        g->add(c[1]);
    }
    // The shared_ptr was the sole owner, so the end of the block destroyed the group. Its two
    // entries for c[0] shared one back-link, which must be gone too.
    EXPECT_TRUE(c[0]->groups.empty());
    EXPECT_TRUE(c[1]->groups.empty());
}

TEST_F(GroupFixture, MergeAndJoin)
{
    RGroupSet& set = t0->placedGroups;
    for (int i = 0; i < 4; ++i)
        set.addToNewGroup(c[i]);
    RGroup* g1 = set.at(1);
    RGroup* g3 = set.at(3);
    // Merging a group with itself changes nothing and returns its index. The next merge, of 3 into
    // 1, leaves [c0], [c1, c3], [c2].
    EXPECT_EQ(set.merge(2, 2, true), 2);
    EXPECT_EQ(set.size(), 4);
    EXPECT_EQ(set.merge(3, 1, true), 1);
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(set.at(1), g1);
    EXPECT_EQ(g1->clips, (std::vector<RClip*>{c[1], c[3]}));
    EXPECT_EQ(c[3]->groups, (std::vector<RGroup*>{g1}));
    EXPECT_SEQ_OK(seq);
    (void)g3;

    // merge(1, 3) gives the same outcome as merge(3, 1).
    set.addToNewGroup(c[4]);  // index 3
    EXPECT_EQ(set.merge(1, 3, true), 1);
    EXPECT_EQ(g1->clips.back(), c[4]);

    // Without lowerReceives the first argument receives; its index drops when the source stood before.
    RGroup* g2 = set.at(2);
    // The set is now [c0], [c1, c3, c4], [c2]. Group 2 takes c0 and group 0 goes away, so the
    // receiver moves down to index 1.
    EXPECT_EQ(set.merge(2, 0, false), 1);
    EXPECT_EQ(set.at(1), g2);
    EXPECT_EQ(g2->clips, (std::vector<RClip*>{c[2], c[0]}));
    EXPECT_SEQ_OK(seq);

    // c[2] and c[0] already share group 1, so its index comes back. c[5] is in no group and gives
    // -1 in either position. c[4] and c[0] stand in groups 0 and 1, and the lower one receives.
    EXPECT_EQ(set.joinClips(c[2], c[0]), 1);
    EXPECT_EQ(set.joinClips(c[2], c[5]), -1);
    EXPECT_EQ(set.joinClips(c[5], c[2]), -1);
    EXPECT_EQ(set.joinClips(c[4], c[0]), 0);
    EXPECT_EQ(set.size(), 1);
    EXPECT_EQ(set.at(0)->size(), 5);
    EXPECT_SEQ_OK(seq);

    RGroupSet empty(GroupTypePlaced);
    EXPECT_EQ(empty.joinClips(c[0], c[1]), -1);
}

TEST_F(GroupFixture, MergeOfSharedClipListsItTwice)
{
    RGroupSet& set = seq.synchroGroups;
    set.addToNewGroup(c[0]);
    set.addToNewGroup(c[0]);
    set.at(1)->add(c[1]);
    // merge keeps duplicates: [c0] and [c0, c1] become [c0, c0, c1]. The back-links do collapse to
    // one.
    EXPECT_EQ(set.merge(0, 1, true), 0);
    EXPECT_EQ(set.at(0)->clips, (std::vector<RClip*>{c[0], c[0], c[1]}));
    EXPECT_EQ(c[0]->groups.size(), 1u);
    EXPECT_SEQ_OK(seq);
}

TEST_F(GroupFixture, MoveAndSplit)
{
    RGroupSet& set = t0->placedGroups;
    const int a = set.createGroup();
    for (int i = 0; i < 4; ++i)
        set.at(a)->add(c[i]);
    // The last two arguments are a first position and a count, so 1, 2 takes c[1] and c[2]. A
    // count of 0 makes an empty group, as for e below.
    const int b = set.splitOff(a, 1, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(set.at(a)->clips, (std::vector<RClip*>{c[0], c[3]}));
    EXPECT_EQ(set.at(b)->clips, (std::vector<RClip*>{c[1], c[2]}));
    EXPECT_EQ(c[1]->groupOfType(GroupTypePlaced), set.at(b));
    EXPECT_SEQ_OK(seq);
    const int e = set.splitOff(a, 0, 0);
    EXPECT_EQ(e, 2);
    EXPECT_EQ(set.at(e)->size(), 0);
    // The receiver comes first: two clips go from b to e, and the emptied b stays in the set.
    set.moveClips(e, b, 0, 2);
    EXPECT_EQ(set.at(b)->size(), 0);
    EXPECT_EQ(set.at(e)->size(), 2);
    EXPECT_SEQ_OK(seq);
}

TEST_F(GroupFixture, RemoveItemBySetType)
{
    seq.synchroGroups.addToNewGroup(c[0]);
    // A synchro set drops a group that becomes empty and returns -1. A placed set keeps the empty
    // group and returns its index, so the -1 further down means that the clip was not found.
    EXPECT_EQ(seq.synchroGroups.removeItem(c[0]), -1);
    EXPECT_EQ(seq.synchroGroups.size(), 0);
    EXPECT_TRUE(c[0]->groups.empty());

    t0->placedGroups.addToNewGroup(c[0]);
    EXPECT_EQ(t0->placedGroups.removeItem(c[0]), 0);
    EXPECT_EQ(t0->placedGroups.size(), 1);
    EXPECT_EQ(t0->placedGroups.removeItem(c[0]), -1);
    EXPECT_SEQ_OK(seq);
}

TEST_F(GroupFixture, UnionsShareGroupsWithTracks)
{
    const int g0 = t0->placedGroups.addToNewGroup(c[0]);
    t0->placedGroups.at(g0)->add(c[1]);
    const int g1 = t1->placedGroups.addToNewGroup(c[3]);
    seq.synchroGroups.addToNewGroup(c[0]);
    RGroupRef p0 = t0->placedGroups.groups[size_t(g0)];
    RGroupRef p1 = t1->placedGroups.groups[size_t(g1)];
    p1->type = 9;
    const int u0 = seq.unions.addToNewUnion(p0);
    const int u1 = seq.unions.addToNewUnion(p1);
    EXPECT_EQ(p1->type, GroupTypePlaced);
    EXPECT_EQ(seq.unions.indexOf(p1.get()), u1);
    EXPECT_EQ(seq.unions.merge(u1, u0, true), 0);
    EXPECT_EQ(seq.unions.size(), 1);
    EXPECT_EQ(seq.unions.at(0)->size(), 2);
    EXPECT_SEQ_OK(seq);
    // These local references would keep the groups alive, and removing them from the union later
    // would then not destroy them.
    p0.reset();
    p1.reset();

    // Clearing the tracks' sets keeps the groups the union holds, with their clips.
    t0->placedGroups.clearAll();
    t1->placedGroups.clearAll();
    EXPECT_SEQ_OK(seq);
    RGroup* kept = seq.unions.at(0)->at(0);
    EXPECT_EQ(kept->clips, (std::vector<RClip*>{c[0], c[1]}));
    EXPECT_EQ(c[0]->groupOfType(GroupTypePlaced), kept);

    // Removing the only remaining holder destroys and unlinks.
    EXPECT_EQ(seq.unions.removeItem(kept), 0);
    // kept points to a destroyed group from here on. c[0] still has its synchro group, so the test
    // asks for the placed type and not for an empty list.
    EXPECT_EQ(c[0]->groupOfType(GroupTypePlaced), nullptr);
    EXPECT_EQ(seq.unions.at(0)->size(), 1);
    EXPECT_EQ(seq.unions.removeItem(seq.unions.at(0)->at(0)), 0);
    EXPECT_EQ(seq.unions.size(), 1);  // the empty union stays
    EXPECT_EQ(unionStart(seq.unions.at(0)), kMaxTime);
    EXPECT_EQ(unionEnd(seq.unions.at(0)), 0);
    EXPECT_TRUE(c[3]->groups.empty());
    EXPECT_SEQ_OK(seq);
    seq.unions.removeUnion(0);
    EXPECT_EQ(seq.unions.size(), 0);
}

TEST_F(GroupFixture, UnionMovesAndSplits)
{
    for (int i = 0; i < 3; ++i)
        t0->placedGroups.addToNewGroup(c[i]);
    const int u = seq.unions.createUnion();
    for (int i = 0; i < 3; ++i)
        seq.unions.at(u)->addGroup(t0->placedGroups.groups[size_t(i)]);
    const int v = seq.unions.splitOff(u, 1, 2);
    EXPECT_EQ(seq.unions.at(v)->size(), 2);
    EXPECT_EQ(seq.unions.at(u)->size(), 1);
    EXPECT_EQ(seq.unions.splitOff(u, 0, 0), 2);
    // With g0 to g2 for the groups of t0, this gives the unions [g0], [g2], [g1]. Joining g2 with
    // g0 then leaves [g0, g2], and [g1] moves down to index 1.
    seq.unions.moveGroups(2, v, 0, 1);
    EXPECT_EQ(seq.unions.at(2)->at(0), t0->placedGroups.at(1));
    EXPECT_EQ(seq.unions.joinGroups(t0->placedGroups.at(2), t0->placedGroups.at(0)), 0);
    EXPECT_EQ(seq.unions.size(), 2);
    int pos = -1;
    EXPECT_EQ(seq.unions.locate(t0->placedGroups.at(2), &pos), 0);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(seq.unions.findUnionOf(t0->placedGroups.at(1)), seq.unions.at(1));
    seq.unions.removeUnionPtr(seq.unions.at(1));
    EXPECT_EQ(seq.unions.size(), 1);
    EXPECT_EQ(t0->placedGroups.at(1)->size(), 1);  // still held by the track
    EXPECT_SEQ_OK(seq);
}

TEST_F(GroupFixture, UnionMeasures)
{
    t0->placedGroups.addToNewGroup(c[1]);  // [1000, 1500) on track 0
    t1->placedGroups.addToNewGroup(c[4]);  // [1000, 1500) on track 1
    t1->placedGroups.at(0)->add(c[3]);     // second in its group: not looked at
    t0->placedGroups.createGroup();        // empty group is skipped
    const int u = seq.unions.addToNewUnion(t0->placedGroups.groups[0]);
    seq.unions.at(u)->addGroup(t1->placedGroups.groups[0]);
    seq.unions.at(u)->addGroup(t0->placedGroups.groups[1]);
    const RGroupSet* un = seq.unions.at(u);
    // The start comes from the first clips, c[1] and c[4], both at 1000. c[3] starts at 0 and
    // would pull the result down if it counted.
    EXPECT_EQ(unionStart(un), 1000);
    EXPECT_EQ(unionEnd(un), 1500);
    EXPECT_TRUE(unionHadPlacingRelativeToTrackTypeId(un, 1));
    EXPECT_TRUE(unionHadPlacingRelativeToTrack(un, t1));
    EXPECT_FALSE(unionHadPlacingRelativeToTrackTypeId(un, 7));
    EXPECT_TRUE(seqIsGroupPlacedRelativeToTrackTypeId(&seq, t1->placedGroups.at(0), 0));
    // The last argument here is a track index, not a type id; 4 lies past the two tracks and gives
    // false.
    EXPECT_TRUE(seqIsGroupPlacedRelativeToTrack(&seq, t1->placedGroups.at(0), 1));
    EXPECT_FALSE(seqIsGroupPlacedRelativeToTrack(&seq, t1->placedGroups.at(0), 4));
    EXPECT_EQ(groupStart(t1->placedGroups.at(0)), 1000);
    // The end is that of the last listed clip, c[3], at 500. List order counts and not time, so a
    // group's end can lie before its start.
    EXPECT_EQ(groupEnd(t1->placedGroups.at(0)), 500);
    EXPECT_EQ(groupDuration(t0->placedGroups.at(0)), 500);
    const SpanT<int> b = unionBoundsSpan(un);
    EXPECT_EQ(b.start, 1000);
    EXPECT_EQ(b.end, 1500);
    RGroupSet none(GroupTypePlaced);
    EXPECT_EQ(unionBoundsSpan(&none).start, kMaxTime);
    EXPECT_EQ(unionBoundsSpan(&none).end, 0);
}

// A group whose first clip stands on no track: the union test counts it as
// track index 0, the sequence's track test finds it on no track.
TEST_F(GroupFixture, FirstClipOffTrack)
{
    RClip* loose = newClip(seq, 0, 500);
    const int g = t1->placedGroups.addToNewGroup(loose);
    t1->placedGroups.at(g)->add(c[3]);
    const int u = seq.unions.addToNewUnion(t1->placedGroups.groups[size_t(g)]);
    const RGroupSet* un = seq.unions.at(u);
    EXPECT_TRUE(unionHadPlacingRelativeToTrack(un, t0));
    EXPECT_FALSE(unionHadPlacingRelativeToTrack(un, t1));
    EXPECT_FALSE(seqIsGroupPlacedRelativeToTrack(&seq, t1->placedGroups.at(g), 0));
    EXPECT_FALSE(seqIsGroupPlacedRelativeToTrack(&seq, t1->placedGroups.at(g), 1));
    EXPECT_TRUE(seqIsGroupPlacedRelativeToTrackTypeId(&seq, t1->placedGroups.at(g), 0));
}

// Teardown with groups held by tracks, unions and the synchro set at once;
// run under the sanitizer build this must report nothing.
TEST(GroupLifetime, SequenceTeardownUnderUnions)
{
    auto seq = std::make_unique<RSequence>();
    RTrack* t0 = addTrack(*seq, 0);
    RTrack* t1 = addTrack(*seq, 1);
    std::vector<RClip*> clips;
    for (int i = 0; i < 8; ++i)
        clips.push_back(putClip(*seq, i % 2 ? t1 : t0, i * 100, 100));
    for (int i = 0; i < 8; ++i) {
        RTrack* t = i % 2 ? t1 : t0;
        const int g = t->placedGroups.addToNewGroup(clips[size_t(i)]);
        seq->unions.addToNewUnion(t->placedGroups.groups[size_t(g)]);
        seq->synchroGroups.addToNewGroup(clips[size_t(i)]);
    }
    // Folds union 1 into union 0 until one union holds the eight groups. The synchro groups below
    // end up with one clip and seven clips.
    while (seq->unions.size() > 1)
        seq->unions.merge(0, 1, true);
    while (seq->synchroGroups.size() > 2)
        seq->synchroGroups.merge(1, 2, true);
    // The groups at positions 2 to 4 go to a new union. Clearing t0's set then leaves its four
    // groups held by the unions alone, while t1's are held twice, so teardown meets both cases.
    seq->unions.splitOff(0, 2, 3);
    t0->placedGroups.clearAll();
    EXPECT_SEQ_OK(*seq);
    seq.reset();
}

TEST(RulesLog, Sinks)
{
    synchLog("dropped");
    devLog("dropped");
    EXPECT_FALSE(devLogEnabled());
    std::vector<std::string> a, b;
    setSynchLogSink([&](const std::string& s) { a.push_back(s); });
    synchLog("one");
    // Setting a sink replaces the one before, so a stays at "one".
    setSynchLogSink([&](const std::string& s) { b.push_back(s); });
    synchLog("two");
    EXPECT_EQ(a, std::vector<std::string>{"one"});
    EXPECT_EQ(b, std::vector<std::string>{"two"});
    setDevLogSink([&](const std::string& s) { b.push_back("dev " + s); });
    EXPECT_TRUE(devLogEnabled());
    devLog("x");
    EXPECT_EQ(b.back(), "dev x");
    // An empty function takes the sink away. This must happen before a and b go out of scope,
    // because the lambdas hold references to them.
    setDevLogSink({});
    setSynchLogSink({});
    EXPECT_FALSE(devLogEnabled());
    synchLog("three");
    EXPECT_EQ(b.size(), 2u);
}
