#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelFixture.h"
#include "rules/RulesEngine.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSmartPlace.h"
#include "rules/RulesTrack.h"
#include "FinishSupport.h"

using namespace rules;
using finish_test::allOf;
using finish_test::cleanTimeline;
using finish_test::putSounding;
using rules_test::addTrack;
using rules_test::putClip;

namespace {

const std::string kDone = "Smart placing of unsynced clips is finished";

struct SmartPlace : finish_test::FinishFixture {
    // Remembers the clips' present places as their places before sync.
    void memorize()
    {
        seqSortPhysical(&seq);
        seqMemorizePlaces(&seq);
    }
};

} // namespace

TEST_F(SmartPlace, AllSyncedOnlySeparates)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 0);
    RClip* a = putSounding(seq, t0, 0, 5000, kClipSynced);
    RClip* b = putSounding(seq, t1, 8000, 5000, kClipSynced);
    RClip* c = putSounding(seq, t1, 3000, 2000, kClipSynced);  // lies inside a: cannot join it
    memorize();
    engineSmartPlaceUnsynchronisedClips(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(b->track, t0);
    EXPECT_EQ(b->start, 8000);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(c->track, t1);
    EXPECT_TRUE(t0->primary);
    EXPECT_TRUE(t1->primary);  // still holds the synced c
    RTrack* t2 = addTrack(seq, 0);
    putClip(seq, t2, 0, 100);
    seqMarkPrimaryTracks(&seq);
    EXPECT_FALSE(t2->primary);
    EXPECT_EQ(log.lines, std::vector<std::string>{kDone});
}

TEST_F(SmartPlace, ChainAfterASyncedClipIsSeatedScanByScan)
{
    // Before sync: anchor, then two unsynced takes of the same camera. Sync moved the anchor
    // 20 s later; the takes follow it at their remembered distances.
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* anchor = putSounding(seq, t0, 0, 10000, kClipSynced);
    RClip* b = putClip(seq, t0, 50000, 10000);
    RClip* c = putClip(seq, t0, 80000, 10000);
    RClip* other = putSounding(seq, t1, 20000, 30000, kClipSynced);
    memorize();
    trackMoveClip(t0, anchor, 20000, OverlapIgnore);
    engineSmartPlaceUnsynchronisedClips(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(anchor->start, 20000);
    EXPECT_EQ(other->start, 20000);
    EXPECT_EQ(b->start, 70000);
    EXPECT_EQ(c->start, 100000);
    EXPECT_TRUE(b->flags & kClipSmartPlacedBySynced);
    EXPECT_TRUE(c->flags & kClipSmartPlacedBySynced);
    EXPECT_NE(b->track->relIndex, 0);
    EXPECT_NE(c->track->relIndex, 0);
    EXPECT_TRUE(b->mark);
    EXPECT_TRUE(c->mark);
}

TEST_F(SmartPlace, SeatingTable)
{
    // One family, clips in remembered order x, y (both unsynced), then where the seating and
    // the order repair leave y.
    struct Case {
        const char* name;
        bool xSynced;
        bool sameGroup;
        int order;
        int yRememberedStart;  // x stands at 0..10000 before sync and is moved to 30000 after
        int wantYStart;
        uint16_t wantFlag;
    } cases[] = {
        // Anchored neighbour: y keeps its remembered distance (no sound on both: the gap counts).
        {"after synced, same group", true, true, 0, 15000, 45000, kClipSmartPlacedBySynced},
        {"after synced, other group", true, false, 0, 15000, 45000, kClipSmartPlacedBySynced},
        // Neither anchored: the last sweep seats y after x all the same.
        {"after unsynced", false, true, 0, 15000, 45000, kClipSmartPlaced},
        // Remembered before its predecessor's start (arrival order): seated before x, then the
        // order repair puts it at x's end; with order 0 only inside the placed group.
        {"repair in group", true, true, 0, -5000, 40000, kClipSmartPlacedBySynced},
        {"no repair across groups, order 0", true, false, 0, -5000, 25000, kClipSmartPlacedBySynced},
        {"repair across groups, order 1", true, false, 1, -5000, 40000, kClipSmartPlacedBySynced},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RSequence s;
        s.fps = 25.0;
        REngine e;
        e.seq = &s;
        e.settings.order = k.order;
        RTrack* t0 = addTrack(s, 0);
        RClip* x = putClip(s, t0, 0, 10000);
        RClip* y = putClip(s, t0, 0, 10000);
        x->flags = k.xSynced ? kClipSynced : 0;
        // Remembered places set by hand: y follows x in arrival order.
        x->initialOrder = 0;
        y->initialOrder = 1;
        x->initialStart = 0;
        y->initialStart = k.yRememberedStart;
        x->clipAfter = y;
        y->clipBefore = x;
        RGroup gx, gy;
        x->placedGroup = &gx;
        y->placedGroup = k.sameGroup ? &gx : &gy;
        trackMoveClip(t0, x, 30000, OverlapIgnore);
        trackMoveClip(t0, y, 100000, OverlapIgnore);
        engineSmartPlaceUnsynchronisedClips(e);
        EXPECT_TRUE(rules_test::checkSeq(s));
        EXPECT_TRUE(cleanTimeline(s, allOf(s)));
        EXPECT_EQ(y->start, k.wantYStart);
        EXPECT_TRUE(y->flags & k.wantFlag);
        EXPECT_EQ(x->start, 30000);
    }
}

TEST_F(SmartPlace, ClipWithoutNeighboursKeepsItsPlace)
{
    RTrack* t0 = addTrack(seq, 0);
    RClip* lone = putSounding(seq, t0, 12345, 1000);
    memorize();
    engineSmartPlaceUnsynchronisedClips(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(lone->start, 12345);
    EXPECT_EQ(lone->track->relIndex, 1);
    EXPECT_FALSE(lone->mark);
    EXPECT_EQ(lone->flags, 0);
    EXPECT_EQ(log.lines, std::vector<std::string>{kDone});
}

TEST_F(SmartPlace, BackwardRepairMakesRoomAtTheHead)
{
    // y is remembered before x but was seated after it; x starts 3 s in, y lasts 5 s: everything
    // moves 2 s later and y takes the head of the timeline.
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* x = putClip(seq, t0, 3000, 4000);
    RClip* y = putClip(seq, t0, 20000, 5000);
    RClip* z = putSounding(seq, t1, 0, 1000, kClipSynced);
    x->flags = kClipSynced;
    x->initialOrder = 1;
    y->initialOrder = 0;
    y->clipAfter = x;
    x->clipBefore = y;
    x->initialStart = 0;
    y->initialStart = 1000;  // remembered after x's start: seated after x
    engineSmartPlaceUnsynchronisedClips(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(y->start, 0);
    EXPECT_EQ(x->start, 5000);
    EXPECT_EQ(z->start, 2000);
    EXPECT_EQ(x->track, first(0));
}
