// Engine repair passes over synchro groups, placed groups and unions, on sequences built in
// code, with refine records written into a real matcher's table.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "RulesScene.h"
#include "rules/RulesBridge.h"
#include "rules/RulesClip.h"
#include "rules/RulesGroupSet.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesRepair.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"
#include "tests/support/SynchLogCapture.h"

using namespace rules;
using tarvelo::test::SynchLogCapture;
using rules_test::addTrack;
using rules_test::putClip;
using rules_test::startsOf;

namespace {

// Clips synced at the start, remembered on their own track, with refine grades kept for links.
struct Rig : rules_test::EngineScene {
    Rig()
    {
        matcherSettings.loadDefaults();
        matcher = std::make_unique<RRulesMatcher>(&matcherSettings, &formerSettings, &bridge);
        engine.seq = &seq;
        engine.matcher = matcher.get();
    }

    // A synced clip with sounding audio and a cache of its own as the key of its records.
    RClip* clip(RTrack* t, int start, int duration, int order = 0)
    {
        RClip* c = keyedClip(t, start, duration);
        c->flags |= kClipSynced;
        c->initialOrder = order;
        c->pInitialTrack = t;
        ++seq.clipsSynced;
        return c;
    }

    RGroup* syncGroup(const std::vector<RClip*>& clips) { return rules_test::addGroup(seq.synchroGroups, clips); }

    // A direct sync link, with a refine grade when one is given.
    void link(RClip* a, RClip* b, float grade = -1.0f)
    {
        clipAddToSynchroList(a, b);
        clipAddToSynchroList(b, a);
        if (grade >= 0.0f)
            refine(a, b, 0, grade);
    }

    RGroup* placed(RTrack* t, const std::vector<RClip*>& clips) { return rules_test::addPlacedGroup(t, clips); }
};

bool synced(const RClip* c)
{
    return (c->flags & kClipSynced) != 0;
}

std::string unsyncLine(const RClip* c)
{
    return "UNSYNC of - \"" + c->nameWithNo() + "\"";
}

}  // namespace

// ---- reliability of synchro groups

// Three clips of three families: a linked only to b, b to a and c, c to b. The overlaps give a
// the crossing ratio ab / (ab + ac), the lowest of the group.
TEST(RepairReliability, WeakestClipDepartsBelowTheRatio)
{
    struct Case {
        int bStart;
        int cStart;
        float ratio;
        bool departs;
    };
    for (const Case& k : {Case{610, 390, 0.39f, true}, Case{600, 400, 0.4f, false}}) {
        SCOPED_TRACE(k.ratio);
        Rig rig;
        SynchLogCapture logs(true);
        RClip* a = rig.clip(addTrack(rig.seq, 0), 0, 1000);
        RClip* b = rig.clip(addTrack(rig.seq, 1), k.bStart, 1000);
        RClip* c = rig.clip(addTrack(rig.seq, 2), k.cStart, 1000);
        rig.syncGroup({a, b, c});
        rig.link(a, b);
        rig.link(b, c);
        ASSERT_FLOAT_EQ(clipGetSynchroCrossRatio(a), k.ratio);

        EXPECT_EQ(engineFixSyncGroupsReliability(rig.engine), k.departs ? 0 : 1);
        EXPECT_EQ(rig.seq.synchroGroups.size(), 1);
        EXPECT_EQ(rig.seq.synchroGroups.at(0)->size(), k.departs ? 2 : 3);
        EXPECT_EQ(synced(a), !k.departs);
        EXPECT_TRUE(synced(b) && synced(c));
        EXPECT_EQ(rig.seq.clipsRemaining, k.departs ? 1 : 0);
        EXPECT_EQ(rig.seq.clipsSynced, k.departs ? 2 : 3);
        EXPECT_EQ(logs.has(unsyncLine(a)), k.departs) << logs.text();
        EXPECT_EQ(logs.dev, (std::vector<std::string>{"fixSyncGroupsReliability --- begin",
                                                      "fixSyncGroupsReliability --- end"}));
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(RepairReliability, ClipCrossingNothingDepartsAndEmptyGroupsArePassedOver)
{
    Rig rig;
    SynchLogCapture logs(true);
    RClip* a = rig.clip(addTrack(rig.seq, 0), 0, 1000);
    RClip* b = rig.clip(addTrack(rig.seq, 1), 5000, 1000);
    rig.seq.synchroGroups.createGroup();  // empty, before the real one
    rig.syncGroup({a, b});
    rig.link(a, b);
    ASSERT_FLOAT_EQ(clipGetSynchroCrossRatio(a), -1.0f);

    EXPECT_EQ(engineFixSyncGroupsReliability(rig.engine), 0);
    // Both were unsynced: a departed, b was left alone.
    EXPECT_FALSE(synced(a));
    EXPECT_FALSE(synced(b));
    EXPECT_EQ(rig.seq.clipsRemaining, 2);
    EXPECT_TRUE(logs.has(unsyncLine(a))) << logs.text();
    ASSERT_EQ(rig.seq.synchroGroups.size(), 1);
    EXPECT_EQ(rig.seq.synchroGroups.at(0)->size(), 0);
    EXPECT_SEQ_OK(rig.seq);
}

// A clip whose first synchro back-link is a group outside the set: departing it leaves the
// set's group as it was, so the pass must not examine that group forever.
TEST(RepairReliability, DepartureThatRemovesNothingEndsAtTheBound)
{
    Rig rig;
    SynchLogCapture logs(true);
    RClip* a = rig.clip(addTrack(rig.seq, 0), 0, 1000);
    RClip* b = rig.clip(addTrack(rig.seq, 1), 0, 1000);
    RGroup stray;
    stray.type = GroupTypeSynchro;
    stray.add(a);
    RGroup* g = rig.syncGroup({a, b});
    rig.link(a, b);

    EXPECT_EQ(engineFixSyncGroupsReliability(rig.engine), 0);
    EXPECT_EQ(logs.countPrefix("fixSyncGroupsReliability --- sweep bound reached at group \""), 1) << logs.text();
    EXPECT_EQ(rig.seq.synchroGroups.at(0), g);
    EXPECT_EQ(g->size(), 2);
    EXPECT_EQ(logs.dev.back(), "fixSyncGroupsReliability --- end");
    stray.clear();
}

// ---- order inside synchro groups

// a and b share a remembered track; c on another family links both. a has the lower crossing
// ratio, so a is the one that departs on a reversal.
TEST(RepairClipsOrder, ReversalOnOneRememberedTrackDepartsTheWeakerClip)
{
    struct Case {
        const char* name;
        bool samePlaced;
        bool sameTrack;
        int orderA;
        int orderB;
        int order;
        bool departs;
    };
    const Case cases[] = {
        {"direct successor reversed", true, true, 5, 4, 0, true},
        {"in order", true, true, 4, 5, 1, false},
        {"far reversed, order off", true, true, 7, 4, 0, false},
        {"far reversed, order on", true, true, 7, 4, 1, true},
        {"other placed group, order off", false, true, 5, 4, 0, false},
        {"other placed group, order on", false, true, 5, 4, 1, true},
        {"other remembered track", true, false, 5, 4, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        SynchLogCapture logs(true);
        RTrack* t0 = addTrack(rig.seq, 0);
        RTrack* t0b = addTrack(rig.seq, 0);
        RTrack* t1 = addTrack(rig.seq, 1);
        RClip* a = rig.clip(t0, 0, 1500, k.orderA);
        RClip* b = rig.clip(t0b, 1000, 1500, k.orderB);
        RClip* c = rig.clip(t1, 500, 2500);
        RGroup p0, p1;
        a->placedGroup = &p0;
        b->placedGroup = k.samePlaced ? &p0 : &p1;
        b->pInitialTrack = k.sameTrack ? t0 : t0b;
        rig.syncGroup({c, b, a});
        rig.link(a, c);
        rig.link(b, c);
        rig.engine.settings.order = k.order;
        ASSERT_LT(clipGetSynchroCrossRatio(a), clipGetSynchroCrossRatio(b));

        EXPECT_EQ(engineFixClipsOrder(rig.engine), !k.departs);
        EXPECT_EQ(synced(a), !k.departs);
        EXPECT_TRUE(synced(b));
        EXPECT_EQ(logs.has(unsyncLine(a)), k.departs) << logs.text();
        // The group was sorted by start first.
        EXPECT_EQ(rig.seq.synchroGroups.at(0)->clips.front(), k.departs ? c : a);
        EXPECT_EQ(logs.dev, (std::vector<std::string>{"fixClipsOrder --- begin", "fixClipsOrder --- end"}));
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(RepairClipsOrder, EqualRatiosDepartTheLaterClipOncePerGroup)
{
    Rig rig;
    SynchLogCapture logs(true);
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    // Three clips of one remembered track in falling order: one departure per group only.
    RClip* a = rig.clip(t0, 0, 1000, 9);
    RClip* b = rig.clip(t0, 2000, 1000, 8);
    RClip* c = rig.clip(t0, 4000, 1000, 7);
    RClip* x = rig.clip(t1, 0, 5000);
    for (RClip* k : {a, b, c})
        k->placedGroup = nullptr;
    rig.syncGroup({a, b, c, x});
    rig.link(a, x);
    rig.link(b, x);
    rig.link(c, x);
    rig.engine.settings.order = 1;

    EXPECT_FALSE(engineFixClipsOrder(rig.engine));
    EXPECT_TRUE(synced(a));
    EXPECT_FALSE(synced(b));
    EXPECT_TRUE(synced(c));
    EXPECT_EQ(logs.countPrefix("UNSYNC of"), 1) << logs.text();
}

// ---- overlaps inside synchro groups

TEST(RepairClipsOverlaps, ClipOverlappingItsNeighboursPastTheLimitDeparts)
{
    struct Case {
        const char* name;
        int bStart;
        int cStart;
        int departing;  // index into a, b, c; -1 for none
        const char* with;  // names in the line, by letter
    };
    // a [0,1000) on one track, b on a relief track of the family, c on the first track again.
    const Case cases[] = {
        {"150 + 60: the middle clip", 850, 1790, 1, "ac"},
        {"150 + 50: nothing", 850, 1800, -1, ""},
        {"250 with the next: the first clip", 750, 3000, 0, "b"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        SynchLogCapture logs(true);
        RTrack* t0 = addTrack(rig.seq, 0);
        RTrack* t0b = addTrack(rig.seq, 0);
        RTrack* t1 = addTrack(rig.seq, 1);
        RClip* a = rig.clip(t0, 0, 1000);
        RClip* b = rig.clip(t0b, k.bStart, 1000);
        RClip* c = rig.clip(t0, k.cStart, 1000);
        RClip* x = rig.clip(t1, 0, 4000);
        rig.syncGroup({x, c, a, b});
        const std::vector<RClip*> abc{a, b, c};
        for (RClip* m : abc)
            rig.link(m, x);

        EXPECT_EQ(engineFixClipsOverlaps(rig.engine), k.departing >= 0 ? 0 : 1);
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(synced(abc[size_t(m)]), m != k.departing) << m;
        EXPECT_TRUE(synced(x));
        if (k.departing >= 0) {
            const RClip* d = abc[size_t(k.departing)];
            std::string line = "\"Clip " + d->nameWithNo() + " has overlap with:";
            for (const char* w = k.with; *w; ++w)
                line += " " + abc[size_t(*w - 'a')]->nameWithNo();
            line += "\"";
            EXPECT_TRUE(logs.has(line)) << logs.text();
            EXPECT_TRUE(logs.has(unsyncLine(d)));
        }
        EXPECT_EQ(logs.countPrefix("\"Clip "), k.departing >= 0 ? 1 : 0);
        EXPECT_EQ(logs.dev, (std::vector<std::string>{"fixClipsOverlaps --- begin", "fixClipsOverlaps --- end"}));
        EXPECT_SEQ_OK(rig.seq);
    }
}

// ---- order between synchro groups

// Family 0 runs a(0) | b(3) | c(1) d(4) over three groups; family 1 is in order. At d the
// clips b and c, across a group border, stand reversed.
TEST(RepairOrderBetweenGroups, LowerAverageGradeDepartsAtTheFirstReversal)
{
    struct Case {
        float gradeB;
        float gradeC;
        bool departsB;
    };
    for (const Case& k : {Case{0.8f, 0.5f, false}, Case{0.5f, 0.8f, true}}) {
        SCOPED_TRACE(k.gradeB);
        Rig rig;
        SynchLogCapture logs(true);
        RTrack* t0 = addTrack(rig.seq, 0);
        RTrack* t1 = addTrack(rig.seq, 1);
        RClip* a = rig.clip(t0, 0, 1000, 0);
        RClip* b = rig.clip(t0, 2000, 1000, 3);
        RClip* c = rig.clip(t0, 4000, 1000, 1);
        RClip* d = rig.clip(t0, 5500, 1000, 4);
        RClip* xa = rig.clip(t1, 0, 1000, 0);
        RClip* xb = rig.clip(t1, 2000, 1000, 1);
        RClip* xc = rig.clip(t1, 4000, 2500, 2);
        rig.syncGroup({a, xa});
        rig.syncGroup({b, xb});
        rig.syncGroup({c, d, xc});
        rig.link(a, xa, 0.9f);
        rig.link(b, xb, k.gradeB);
        rig.link(c, xc, k.gradeC);
        rig.link(d, xc, 0.9f);

        EXPECT_EQ(engineFixOrderBetweenSyncGroups(rig.engine), 0);
        RClip* gone = k.departsB ? b : c;
        RClip* kept = k.departsB ? c : b;
        EXPECT_TRUE(logs.has("Clip \"" + gone->nameWithNo() + "\" has a low average grade = 0.5")) << logs.text();
        EXPECT_FALSE(synced(gone));
        EXPECT_TRUE(synced(kept));
        EXPECT_TRUE(synced(a) && synced(d));
        EXPECT_TRUE(logs.dev.empty());
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(RepairOrderBetweenGroups, InOrderOrEmptyLeavesEverything)
{
    {
        Rig rig;
        EXPECT_EQ(engineFixOrderBetweenSyncGroups(rig.engine), 1);
    }
    Rig rig;
    SynchLogCapture logs(true);
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RClip* a = rig.clip(t0, 0, 1000, 0);
    RClip* b = rig.clip(t0, 2000, 1000, 1);
    RClip* c = rig.clip(t0, 4000, 1000, 2);
    RClip* x = rig.clip(t1, 0, 5000, 0);
    rig.seq.synchroGroups.createGroup();
    rig.syncGroup({a, x});
    rig.syncGroup({b});
    rig.syncGroup({c});
    rig.link(a, x, 0.9f);
    EXPECT_EQ(engineFixOrderBetweenSyncGroups(rig.engine), 1);
    EXPECT_TRUE(logs.lines.empty()) << logs.text();
    EXPECT_EQ(rig.seq.synchroGroups.size(), 4);
}

// ---- order against weak sync bindings

// Family 0 runs a(0) | b(2) | c(1): b stands before c against their remembered order.
TEST(RepairPreferOrder, WeakReversedClipDepartsAndOnlySyncedCountDrops)
{
    struct Case {
        float gradeB;
        bool departs;
    };
    for (const Case& k : {Case{0.5f, true}, Case{0.7f, false}}) {
        SCOPED_TRACE(k.gradeB);
        Rig rig;
        SynchLogCapture logs(true);
        RTrack* t0 = addTrack(rig.seq, 0);
        RTrack* t1 = addTrack(rig.seq, 1);
        RClip* a = rig.clip(t0, 0, 1000, 0);
        RClip* b = rig.clip(t0, 2000, 1000, 2);
        RClip* c = rig.clip(t0, 4000, 1000, 1);
        RClip* xa = rig.clip(t1, 0, 1000, 0);
        RClip* xb = rig.clip(t1, 2000, 1000, 1);
        RClip* xc = rig.clip(t1, 4000, 1000, 2);
        rig.syncGroup({a, xa});
        rig.syncGroup({b, xb});
        rig.syncGroup({c, xc});
        rig.link(a, xa, 0.9f);
        rig.link(b, xb, k.gradeB);
        rig.link(c, xc, 0.9f);
        rig.seq.clipsRemaining = 5;

        engineFinishingPreferOrderToWeakSyncBinding(rig.engine);
        const std::string line = "Clip \"" + b->nameWithNo() + "\" has a low average grade = 0.5";
        EXPECT_EQ(logs.has(line), k.departs) << logs.text();
        EXPECT_EQ(synced(b), !k.departs);
        // b's group is unsynced as a bunch: its partner goes with it.
        EXPECT_EQ(synced(xb), !k.departs);
        EXPECT_TRUE(synced(a) && synced(c) && synced(xa) && synced(xc));
        EXPECT_EQ(rig.seq.synchroGroups.size(), k.departs ? 2 : 3);
        EXPECT_EQ(rig.seq.clipsSynced, k.departs ? 4 : 6);
        EXPECT_EQ(rig.seq.clipsRemaining, 5);
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(RepairPreferOrder, DepartureThatRemovesNothingEndsTheFamilyWalk)
{
    Rig rig;
    SynchLogCapture logs(true);
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RClip* a = rig.clip(t0, 0, 1000, 0);
    RClip* b = rig.clip(t0, 2000, 1000, 2);
    RClip* c = rig.clip(t0, 4000, 1000, 1);
    RClip* x = rig.clip(t1, 0, 5000, 0);
    RGroup stray;
    stray.type = GroupTypeSynchro;
    stray.add(b);
    rig.syncGroup({a, x});
    rig.syncGroup({b});
    rig.syncGroup({c});
    rig.link(a, x, 0.9f);

    engineFinishingPreferOrderToWeakSyncBinding(rig.engine);
    EXPECT_EQ(logs.countPrefix("Clip \"" + b->nameWithNo() + "\" has a low average grade"), 1) << logs.text();
    EXPECT_TRUE(logs.has("finishingPreferOrderToWeakSyncBinding --- sweep bound reached at clip \"" + b->nameWithNo()
                         + "\""));
    stray.clear();
}

// ---- gaps between placed groups

// Track 0: a [1000,2000) | b [5000,6000); track 1: c [1500,2500) | d [7000,8000). Free on both
// tracks: [0,1000), [2500,5000) and [6000,7000).
TEST(RepairRemoveGaps, ClosesEverySpanFreeOnAllTracks)
{
    for (bool withEmptyGroups : {false, true}) {
        SCOPED_TRACE(withEmptyGroups);
        Rig rig;
        RTrack* t0 = addTrack(rig.seq, 0);
        RTrack* t1 = addTrack(rig.seq, 1);
        RClip* a = rig.clip(t0, 1000, 1000);
        RClip* b = rig.clip(t0, 5000, 1000);
        RClip* c = rig.clip(t1, 1500, 1000);
        RClip* d = rig.clip(t1, 7000, 1000);
        if (withEmptyGroups)
            rig.placed(t0, {});
        rig.placed(t0, {a});
        if (withEmptyGroups)
            rig.placed(t0, {});
        rig.placed(t0, {b});
        rig.placed(t1, {c});
        rig.placed(t1, {d});
        if (withEmptyGroups)
            rig.placed(t1, {});

        engineRemoveGapsBetweenGroups(rig.engine);
        EXPECT_EQ(startsOf({a, b, c, d}), (std::vector<int>{0, 1500, 500, 2500}));
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(RepairRemoveGaps, SpanInsideAPlacedGroupStays)
{
    Rig rig;
    SynchLogCapture logs(true);
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RTrack* t2 = addTrack(rig.seq, 1);  // empty track of the family
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 3000, 1000);
    RClip* c = rig.clip(t1, 5000, 1000);
    rig.placed(t0, {a, b});  // the gap inside the group is no candidate
    rig.placed(t1, {c});
    (void)t2;

    engineRemoveGapsBetweenGroups(rig.engine);
    EXPECT_EQ(startsOf({a, b, c}), (std::vector<int>{0, 3000, 4000}));
    EXPECT_TRUE(logs.lines.empty()) << logs.text();
    EXPECT_SEQ_OK(rig.seq);
}

// ---- overlapping unions

TEST(RepairUnionOverlaps, LaterContentMovesByTheOverlap)
{
    Rig rig;
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t1, 0, 1200);
    RClip* c = rig.clip(t0, 900, 1000);
    RClip* d = rig.clip(t1, 1300, 1000);
    RClip* e = rig.clip(t0, 4000, 1000);  // in no union
    RGroup* gc = rig.placed(t0, {c});
    RGroup* ga = rig.placed(t0, {a});
    RGroup* gb = rig.placed(t1, {b});
    RGroup* gd = rig.placed(t1, {d});
    rig.seq.unions.createUnion();  // empty
    rig.unite({gc, gd});
    rig.unite({ga, gb});

    engineFixUnionOverlaps(rig.engine);
    // The second union started 300 ms before the first one ended.
    EXPECT_EQ(startsOf({a, b, c, d, e}), (std::vector<int>{0, 0, 1200, 1600, 4300}));
    EXPECT_EQ(t0->placedGroups.at(0), ga);
    EXPECT_EQ(t0->placedGroups.at(1), gc);
    EXPECT_EQ(unionStart(rig.seq.unions.at(0)), 0);
    EXPECT_EQ(rig.seq.unions.at(2)->size(), 0);
    EXPECT_SEQ_OK(rig.seq);
}

TEST(RepairUnionOverlaps, EmptyPlacedGroupsSortLast)
{
    Rig rig;
    RTrack* t0 = addTrack(rig.seq, 0);
    RClip* a = rig.clip(t0, 3000, 1000);
    RClip* b = rig.clip(t0, 0, 1000);
    RGroup* empty = rig.placed(t0, {});
    RGroup* ga = rig.placed(t0, {a});
    RGroup* gb = rig.placed(t0, {b});
    engineFixUnionOverlaps(rig.engine);
    EXPECT_EQ(t0->placedGroups.at(0), gb);
    EXPECT_EQ(t0->placedGroups.at(1), ga);
    EXPECT_EQ(t0->placedGroups.at(2), empty);
    EXPECT_EQ(startsOf({a, b}), (std::vector<int>{3000, 0}));
}

// ---- passes that do nothing

TEST(RepairStubs, LeaveTheSequenceAlone)
{
    Rig rig;
    SynchLogCapture logs(true);
    RTrack* t0 = addTrack(rig.seq, 0);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 500, 1000);
    RGroup* g = rig.syncGroup({a, b});
    RGroup* p = rig.placed(t0, {a, b});
    const int u = rig.unite({p});
    EXPECT_EQ(engineFindMatchWithinGroup(rig.engine, g, 0), -978);
    EXPECT_EQ(engineFindMatchWithinGroup(rig.engine, nullptr, -1), -978);
    engineFixUnionUnorder(rig.engine);
    engineVerifyOverlappingOfUnion(rig.engine, rig.seq.unions.at(u));
    engineVerifyOverlappingOfSyncGroup(rig.engine, 0);
    EXPECT_EQ(startsOf({a, b}), (std::vector<int>{0, 500}));
    EXPECT_TRUE(synced(a) && synced(b));
    EXPECT_TRUE(logs.lines.empty() && logs.dev.empty());
}
