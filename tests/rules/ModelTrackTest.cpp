/*
 * Checks what a single track does with its clips: finding free spans and neighbours, placing,
 * moving and removing clips under each overlap mode, and keeping its two lists in order. One list
 * is sorted by time; the other keeps arrival order until it is explicitly sorted. Some calls reach
 * past the track, since a negative start shifts the whole sequence and a search for free space may
 * add a track. Successful placements return the clip's index in the time-ordered list, and the
 * tests use that to check ordering as well as position.
 */
#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesTrack.h"

using namespace rules;
using rules_test::addTrack;
using rules_test::newClip;
using rules_test::putClip;

namespace {

// Each test gets its own sequence with one track of type 0. Tests that need other tracks or a
// clean layout add them locally.
struct TrackFixture : ::testing::Test {
    RSequence seq;
    RTrack* t = nullptr;
    void SetUp() override { t = addTrack(seq, 0); }
};

} // namespace

TEST_F(TrackFixture, EmptyTrackQueries)
{
    // Out-of-range indexes are allowed: on an empty track each of them gives the whole time line.
    for (int i : {-1, 0, 3}) {
        EXPECT_EQ(trackFreeSpanAround(t, i).start, 0);
        EXPECT_EQ(trackFreeSpanAround(t, i).end, kMaxTime);
        EXPECT_EQ(trackFreeSpanAfter(t, i).end, kMaxTime);
    }
    for (int time : {-50, 0, 1000}) {
        SpanT<int> s = trackFreeSpanAt(t, time);
        EXPECT_EQ(s.start, 0);
        EXPECT_EQ(s.end, kMaxTime);
        // -1 means that no clip qualifies; it is not an index.
        EXPECT_EQ(trackFirstEndingAfter(t, time), -1);
        EXPECT_EQ(trackFirstStartingAfter(t, time), -1);
    }
    RClip* c = newClip(seq, 500, 100);
    // Append moves a clip to the end only when it does not fit where it was asked to go, so here
    // it keeps 500.
    EXPECT_EQ(trackPlaceClip(t, c, 500, 100, 0, OverlapAppend, -1), 0);
    EXPECT_EQ(c->start, 500);  // fits at its own start on an empty track
    EXPECT_SEQ_OK(seq);
}

TEST_F(TrackFixture, SearchBoundaries)
{
    putClip(seq, t, 0, 100);
    putClip(seq, t, 200, 100);
    // One row per query time. endingAfter and startingAfter are clip indexes, or -1 for none, and
    // both comparisons are strict.
    struct Case {
        int time;
        int endingAfter;
        int startingAfter;
        int spanStart;
        int spanEnd;
    };
    // The clips are [0, 100) and [200, 300). At 100 the first clip has ended, so index 1 is the
    // first still ending later; at 200 the second has already started, so none starts later. A
    // time strictly inside a clip gives the gap after it, while its exact start gives the gap
    // before it, as 50 and 0 show.
    const Case cases[] = {
        {-10, 0, 0, 0, 0},            // before everything: the empty gap before clip 0
        {0, 0, 1, 0, 0},              // at a clip start: the gap before it
        {50, 0, 1, 100, 200},
        {100, 1, 1, 100, 200},        // a clip ending exactly here does not count
        {150, 1, 1, 100, 200},
        {200, 1, -1, 100, 200},
        {250, 1, -1, 300, kMaxTime},  // inside the last clip: the open span after it
        {300, -1, -1, 300, kMaxTime}, // exactly at the last end
        {1000, -1, -1, 300, kMaxTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(trackFirstEndingAfter(t, c.time), c.endingAfter);
        EXPECT_EQ(trackFirstStartingAfter(t, c.time), c.startingAfter);
        const SpanT<int> s = trackFreeSpanAt(t, c.time);
        EXPECT_EQ(s.start, c.spanStart);
        EXPECT_EQ(s.end, c.spanEnd);
    }
    // Free span queries accept any index.
    EXPECT_EQ(trackFreeSpanAround(t, -5).end, 0);
    // Index -1 means the gap before clip 0, which is empty because that clip starts at 0. An index
    // past the last clip gives the open span from 300.
    EXPECT_EQ(trackFreeSpanAfter(t, -1).end, 0);
    EXPECT_EQ(trackFreeSpanAfter(t, 0).start, 100);
    EXPECT_EQ(trackFreeSpanAfter(t, 0).end, 200);
    EXPECT_EQ(trackFreeSpanAfter(t, 7).start, 300);
    // The two queries describe the same gaps one index apart: the gap after clip i is the gap
    // before clip i + 1.
    for (int i = -1; i < 3; ++i) {
        EXPECT_EQ(trackFreeSpanAfter(t, i).start, trackFreeSpanAround(t, i + 1).start);
        EXPECT_EQ(trackFreeSpanAfter(t, i).end, trackFreeSpanAround(t, i + 1).end);
    }

    std::vector<RClip*> out;
    // The return value is the index of the first clip ending after the range start, not a count.
    // [100, 200) only touches both clips, so the list stays empty although 1 is returned.
    EXPECT_EQ(trackClipsIntersecting(t, 100, 200, out), 1);
    EXPECT_TRUE(out.empty());
    // One millisecond more reaches into the second clip, so both are collected and the index is 0.
    EXPECT_EQ(trackClipsIntersecting(t, 50, 201, out), 0);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(trackClipsIntersecting(t, 300, 400, out), -1);
}

TEST_F(TrackFixture, EqualKeysKeepIdOrder)
{
    RClip* a = newClip(seq, 100, 50);
    RClip* b = newClip(seq, 100, 50);
    // b is added first although a was created first. With equal start and duration, the
    // time-ordered list falls back to creation order, so it does not depend on insertion order;
    // the physical list does.
    trackAddClip(t, b, 0, OverlapIgnore);
    trackAddClip(t, a, 0, OverlapIgnore);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(t->clips[0], a);
    EXPECT_EQ(t->clips[1], b);
    EXPECT_EQ(t->physical[0], b);  // arrival order
}

TEST_F(TrackFixture, NegativeStartShiftsWholeSequence)
{
    RTrack* t2 = addTrack(seq, 1);
    RClip* a = putClip(seq, t, 0, 100);
    RClip* b = putClip(seq, t2, 50, 100);
    RClip* c = newClip(seq, 0, 30);
    // A clip cannot start before 0, so everything moves by 40 ms to make room, including b on the
    // other track, and c takes 0.
    EXPECT_EQ(trackPlaceClip(t, c, -40, 30, 0, OverlapIgnore, -1), 0);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(c->start, 0);
    EXPECT_EQ(a->start, 40);
    EXPECT_EQ(b->start, 90);

    // Without a sequence only the track's own clips move.
    RTrack lone;
    RClip* d = newClip(seq, 10, 10);
    trackAddClip(&lone, d, 0, OverlapIgnore);
    RClip* e = newClip(seq, 0, 5);
    // d moves from 10 to 15, which leaves e free to use [0, 5) even though overlaps are refused.
    trackPlaceClip(&lone, e, -5, 5, 0, OverlapRefuse, -1);
    EXPECT_EQ(d->start, 15);
    EXPECT_EQ(e->start, 0);
    EXPECT_EQ(e->track, &lone);
}

// A = [0, 100), B = [200, 300), C placed at 150 for 100 ms; C does not fit.
TEST_F(TrackFixture, OverlapModes)
{
    // One row per mode: the expected state of C, then of B, then the return value.
    struct Case {
        int mode;
        int cStart, cDur, cIn;
        bool cOnTrack;
        int bStart, bDur, bIn;
        int result;
    };
    // C would cover [150, 250) and overlap B by 50 ms. Overwrite cuts those 50 ms off B's head and
    // advances its in point by the same amount, so the rest of B still plays the same source. A
    // result of -1 only says that C did not fit as asked: in every mode but refuse it was still
    // put on the track, so test clip->track to learn whether it was placed.
    const Case cases[] = {
        {OverlapIgnore, 150, 100, 0, true, 200, 100, 0, 1},
        {OverlapOverwrite, 150, 100, 0, true, 250, 50, 50, -1},
        {OverlapAppend, 300, 100, 0, true, 200, 100, 0, -1},
        {OverlapTrim, 150, 50, 0, true, 200, 100, 0, -1},
        {OverlapPush, 150, 100, 0, true, 250, 100, 0, -1},  // B pushed by exactly the overlap
        {OverlapRefuse, 0, 7, 0, false, 200, 100, 0, -1},
        {3, 150, 100, 0, true, 200, 100, 0, -1},            // unknown mode: placed as asked
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // Built anew for each row, because some modes move or shorten B.
        RSequence s;
        RTrack* tr = addTrack(s, 0);
        RClip* a = putClip(s, tr, 0, 100);
        RClip* b = putClip(s, tr, 200, 100);
        // The duration of 7 differs from the 100 asked for, so the refuse row can show that a
        // rejected clip keeps its own values.
        RClip* c = newClip(s, 0, 7);
        EXPECT_EQ(trackFreeSpanAround(tr, 1).start, 100);
        EXPECT_EQ(trackPlaceClip(tr, c, 150, 100, 0, k.mode, -1), k.result);
        EXPECT_SEQ_OK(s);
        EXPECT_EQ(c->start, k.cStart);
        EXPECT_EQ(c->duration, k.cDur);
        EXPECT_EQ(c->in, k.cIn);
        EXPECT_EQ(c->track != nullptr, k.cOnTrack);
        EXPECT_EQ(a->start, 0);
        EXPECT_EQ(a->duration, 100);
        EXPECT_EQ(b->start, k.bStart);
        EXPECT_EQ(b->duration, k.bDur);
        EXPECT_EQ(b->in, k.bIn);
        if (k.mode == OverlapPush) {
            EXPECT_LE(c->start + c->duration, b->start);
        }
    }
}

TEST_F(TrackFixture, PushVariants)
{
    // Starting at the predecessor's end: B moves by the 50 ms overlap.
    RClip* a = putClip(seq, t, 0, 100);
    RClip* b = putClip(seq, t, 200, 100);
    RClip* c = newClip(seq, 0, 1);
    // [100, 250) overlaps b by 50 ms, so b moves from 200 to 250 and no further.
    EXPECT_EQ(trackPlaceClip(t, c, 100, 150, 0, OverlapPush, -1), -1);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(c->start, 100);
    EXPECT_EQ(c->start + c->duration, 250);
    EXPECT_EQ(b->start, 250);

    // Starting inside the predecessor: moved to its end, successors pushed so
    // that nothing overlaps.
    RClip* d = newClip(seq, 0, 1);
    // d asks for 50 but a occupies [0, 100), so it starts at 100 and ends at 200. c was at 100 and
    // has to make room, and b after it; a, the predecessor, is never moved.
    trackPlaceClip(t, d, 50, 100, 0, OverlapPush, -1);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(d->start, 100);
    EXPECT_EQ(a->start, 0);
    for (int i = 1; i < t->count(); ++i)
        EXPECT_LE(t->clips[size_t(i - 1)]->start + t->clips[size_t(i - 1)]->duration, t->clips[size_t(i)]->start);

    // Growing a clip on its own track pushes its successors.
    RSequence s2;
    RTrack* t2 = addTrack(s2, 0);
    RClip* x = putClip(s2, t2, 0, 5000);
    RClip* y = putClip(s2, t2, 5000, 3000);
    RClip* z = putClip(s2, t2, 9000, 1000);
    // x now ends 5000 ms later, where y started. y and z both move by 5000, which keeps the 1000
    // ms gap between them.
    EXPECT_EQ(trackPlaceClip(t2, x, 0, 10000, 0, OverlapPush, -1), -1);
    EXPECT_SEQ_OK(s2);
    EXPECT_EQ(y->start, 10000);
    EXPECT_EQ(z->start, 14000);
}

TEST_F(TrackFixture, TrimInsideAnotherClipStaysOverlapping)
{
    RClip* a = putClip(seq, t, 0, 1000);
    RClip* c = newClip(seq, 0, 1);
    // There is no free room at 200 to trim to, so c is placed as asked, on top of a. The -1
    // reports the overlap, and neither clip is shortened.
    EXPECT_EQ(trackPlaceClip(t, c, 200, 100, 0, OverlapTrim, -1), -1);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(c->start, 200);
    EXPECT_EQ(c->duration, 100);
    EXPECT_EQ(c->track, t);
    EXPECT_EQ(a->duration, 1000);
}

TEST_F(TrackFixture, MovesOnOwnTrack)
{
    RClip* a = putClip(seq, t, 0, 100);
    RClip* b = putClip(seq, t, 200, 100);
    RClip* c = putClip(seq, t, 400, 100);
    // A move within the same track must not change the arrival order, so the list is compared with
    // this copy after each accepted move.
    const std::vector<RClip*> phys = t->physical;

    // Within its own room.
    EXPECT_EQ(trackMoveClip(t, b, 50, OverlapRefuse), 1);
    EXPECT_EQ(b->start, 250);
    EXPECT_EQ(t->physical, phys);
    EXPECT_SEQ_OK(seq);

    // Past a later neighbour into a gap that is wide enough: accepted.
    EXPECT_EQ(trackPlaceClip(t, a, 360, 40, 0, OverlapRefuse, -1), 1);
    EXPECT_EQ(a->start, 360);
    EXPECT_EQ(t->clips[1], a);
    EXPECT_EQ(t->physical, phys);
    EXPECT_SEQ_OK(seq);

    // Past a later neighbour into a gap that is too small: refused, unchanged.
    EXPECT_EQ(trackPlaceClip(t, a, 520, 100, 0, OverlapRefuse, -1), 2);  // open end after c
    // [100, 300) would run into b at 250. The refusal leaves a at 520, where the previous call put
    // it.
    EXPECT_EQ(trackPlaceClip(t, a, 100, 200, 0, OverlapRefuse, -1), -1);
    EXPECT_EQ(a->start, 520);
    EXPECT_SEQ_OK(seq);

    // Growing into the successor under mode 6 is refused.
    EXPECT_EQ(trackPlaceClip(t, b, 250, 200, 0, OverlapRefuse, -1), -1);
    EXPECT_EQ(b->duration, 100);

    // Touching both neighbours fits.
    EXPECT_EQ(trackPlaceClip(t, b, 0, 400, 0, OverlapRefuse, -1), 0);
    EXPECT_SEQ_OK(seq);
    (void)c;
}

TEST_F(TrackFixture, AddAtExactEndGoesLast)
{
    putClip(seq, t, 0, 100);
    putClip(seq, t, 100, 100);
    RClip* c = newClip(seq, 200, 50);
    // The new clip starts exactly where the last one ends, so even refuse accepts it, and it must
    // come after that clip in both lists.
    EXPECT_EQ(trackAddClip(t, c, 0, OverlapRefuse), 2);
    EXPECT_EQ(t->clips.back(), c);
    EXPECT_EQ(t->physical.back(), c);
    EXPECT_SEQ_OK(seq);
}

TEST_F(TrackFixture, MoveBetweenTracksAndRemove)
{
    RTrack* t2 = addTrack(seq, 0);
    RClip* a = putClip(seq, t, 0, 100);
    RClip* b = putClip(seq, t, 200, 100);
    // Counters set by hand to match the two 100 ms clips, so the changes below can be checked.
    seq.clipCount = 2;
    seq.clipsRemaining = 2;
    seq.progressTotalMs = 200;
    // Adding a clip that sits on another track moves it: it leaves t, and b closes up to physical
    // index 0. The clip total is unchanged by such a move.
    EXPECT_EQ(trackAddClip(t2, a, 10, OverlapRefuse), 0);
    EXPECT_EQ(a->track, t2);
    EXPECT_EQ(b->physicalIndex, 0);
    EXPECT_SEQ_OK(seq);
    trackRemoveClip(t, a);  // not on t: nothing
    EXPECT_EQ(seq.clipCount, 2);
    // A real removal detaches the clip and takes it out of the totals: one clip fewer, and 200 -
    // 100 ms of progress left.
    trackRemoveClip(t2, a);
    EXPECT_EQ(a->track, nullptr);
    EXPECT_EQ(seq.clipCount, 1);
    EXPECT_EQ(seq.progressTotalMs, 100);
    EXPECT_SEQ_OK(seq);
}

TEST_F(TrackFixture, SortPhysical)
{
    MediaFile f1("/m/a.wav"), f2("/m/b.wav");
    MediaLink l1(&f1), l2(&f2);
    RClip* a = newClip(seq, 0, 10);
    RClip* b = newClip(seq, 0, 20);
    a->media = &l1;
    b->media = &l1;
    a->recTimeMs = 500;
    b->recTimeMs = 100;
    trackAddClip(t, a, 0, OverlapIgnore);
    trackAddClip(t, b, 0, OverlapIgnore);
    // Both clips share a start and a media link, so the recording time decides: b at 100 comes
    // before a at 500. physicalIndex must follow the new order.
    trackSortPhysical(t);
    EXPECT_EQ(t->physical[0], b);
    EXPECT_EQ(b->physicalIndex, 0);
    EXPECT_SEQ_OK(seq);

    b->media = &l2;  // different media at one start keep their order
    trackSortPhysical(t);
    EXPECT_EQ(t->physical[0], b);
    EXPECT_EQ(t->physical[1], a);
    // Neither clip sorts before the other, so recording times are not compared across different
    // media. Keeping their order then relies on the sort being stable.
    EXPECT_FALSE(physicalLess(a, b));
    EXPECT_FALSE(physicalLess(b, a));
}

TEST_F(TrackFixture, RelativeTrackWithFreeSpace)
{
    RTrack* t1 = addTrack(seq, 0);
    RTrack* other = addTrack(seq, 5);
    putClip(seq, t, 0, 1000);
    putClip(seq, t1, 500, 1000);
    // The family's first track is free over the span but excluded.
    RTrack* r = trackGetRelativeTrackWithFreeSpace(t1, {2000, 3000}, false);
    EXPECT_NE(r, t);
    EXPECT_NE(r, t1);
    EXPECT_EQ(r->typeId, 0);
    EXPECT_EQ(r->relIndex, 2);
    EXPECT_EQ(r->index, 3);
    EXPECT_SEQ_OK(seq);
    // Passing true lets the family's first track take part, and t is free from 1000 on.
    EXPECT_EQ(trackGetRelativeTrackWithFreeSpace(t1, {2000, 3000}, true), t);
    // An empty family track is found again instead of adding another.
    EXPECT_EQ(trackGetRelativeTrackWithFreeSpace(t, {0, 3000}, false), r);
    // other is alone in its family, so this adds a second type 5 track. The call changes the
    // sequence and is not a pure query.
    EXPECT_EQ(trackGetRelativeTrackWithFreeSpace(other, {0, 1}, false)->typeId, 5);
    EXPECT_EQ(seq.relativeTracks[5].size(), 2u);
    EXPECT_SEQ_OK(seq);
}

TEST_F(TrackFixture, ShiftFromByEndAndStart)
{
    RTrack* t2 = addTrack(seq, 1);
    RClip* a = putClip(seq, t, 0, 100);
    RClip* b = putClip(seq, t, 100, 100);
    RClip* c = putClip(seq, t2, 0, 300);
    // With true, clips are chosen by their end: all three end after 0 and move. Choosing by start
    // would skip a and c, which start exactly at 0.
    seqShiftFrom(&seq, 0, 500, true, OverlapIgnore);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(a->start, 500);
    EXPECT_EQ(b->start, 600);
    EXPECT_EQ(c->start, 500);
    // a and c start exactly at 500 and stay. b goes from 600 to 500, on top of a, which the ignore
    // mode allows.
    seqShiftFrom(&seq, 500, -100, false, OverlapIgnore);  // only clips starting after 500
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(a->start, 500);
    EXPECT_EQ(b->start, 500);
    EXPECT_EQ(c->start, 500);

    // a also ends after 0 but is on the exception list, so only b moves.
    trackShiftFromExcept(t, 0, 10, {a}, true, OverlapIgnore);
    EXPECT_EQ(a->start, 500);
    EXPECT_EQ(b->start, 510);
    EXPECT_SEQ_OK(seq);
}
