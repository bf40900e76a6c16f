/*
 * Checks the sequence-level rules on small hand-built timelines: time and frame conversion, clip
 * length and start edits, sync lists, gap search and removal, frame rounding, smart placement,
 * shifts and the debug dump. Fixture tests start from an empty 25 fps sequence with two tracks,
 * put clips at known millisecond positions, call one rule and compare starts, durations and links
 * with numbers worked out by hand. Later steps often build on positions left by earlier ones, so
 * inserting or reordering calls changes the expected values below them. Spans are half-open, so
 * clips that only touch do not overlap.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ModelFixture.h"
#include "model/MediaFile.h"
#include "rules/RulesClip.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesTrack.h"

using namespace rules;
using rules_test::addTrack;
using rules_test::newClip;
using rules_test::putClip;

TEST(RulesTime, Conversions)
{
    // At 25 fps a frame lasts 40 ms, so 20 ms is exactly half a frame. Halves round away from zero
    // on both sides, giving 1 and -1, while 19 ms is 0.475 of a frame and gives 0.
    EXPECT_EQ(framesFromMsRound(20, 25.0), 1);
    EXPECT_EQ(framesFromMsRound(-20, 25.0), -1);
    EXPECT_EQ(framesFromMsRound(19, 25.0), 0);
    // One frame at this rate lasts about 33.37 ms and comes back as 33.
    EXPECT_EQ(msFromFrames(1, 30000.0 / 1001.0), 33);
    EXPECT_EQ(msFromFrames(-1, 25.0), -40);
    // 79 / 40 is 1.975. The floor variant keeps 1 where rounding would give 2.
    EXPECT_EQ(framesFromMsFloor(79, 25.0), 1);

    MediaFile f("/x/a.wav");
    // A zero durationMs counts as unset, so the length comes from the seconds field: 2.5 s gives
    // 2500 ms. Once durationMs is non-zero it wins, even though the seconds field still says 2.5.
    f.durationMs = 0;
    f.durationSeconds = 2.5;
    EXPECT_EQ(mediaDurationMs(&f), 2500);
    f.durationMs = 1200;
    EXPECT_EQ(mediaDurationMs(&f), 1200);
    // Zero works as "unset" here too: the container's creation time is used until recTimeMs has a
    // value.
    f.recTimeMs = 0;
    f.containerCreationMs = 77;
    EXPECT_EQ(mediaRecTimeMs(&f), 77);
    f.recTimeMs = 5;
    EXPECT_EQ(mediaRecTimeMs(&f), 5);

    RSequence seq;
    RClip* c = newClip(seq, 0, 100);
    EXPECT_EQ(clipFps(c), 0.0);
    c->hasVideo = true;
    c->videoFps = 50.0;
    EXPECT_EQ(clipFps(c), 0.0);  // no media link
    // Once the clip sits on a track, the sequence's 25 fps is the answer, not the clip's own 50.
    seq.fps = 25.0;
    trackAddClip(addTrack(seq, 0), c, 0, OverlapIgnore);
    EXPECT_EQ(clipFps(c), 25.0);
    EXPECT_EQ(c->nameWithNo(), c->fileName + "'0");
}

namespace {

// GoogleTest builds a new fixture object for each test, so clips and groups never carry over. The
// second addTrack argument is the track's type id, which puts t0 and t1 in different track
// families.
struct SeqFixture : ::testing::Test {
    RSequence seq;
    RTrack* t0 = nullptr;
    RTrack* t1 = nullptr;
    void SetUp() override
    {
        seq.fps = 25.0;
        t0 = addTrack(seq, 0);
        t1 = addTrack(seq, 1);
    }
};

} // namespace

TEST_F(SeqFixture, ClipDurations)
{
    RClip* a = putClip(seq, t0, 0, 1000);
    RClip* b = putClip(seq, t0, 3000, 1000);
    a->srcDuration = 2000;
    // The return value has two meanings: the added milliseconds when the clip grows, otherwise the
    // resulting duration. Hence 40 for the shrink, 1461 and 499 for the two growths, and 2000 when
    // the requested length equals the current one.
    EXPECT_EQ(clipSetDuration(a, 10, OverlapTrim), 40);  // one frame at 25 fps; shrink returns new value
    EXPECT_EQ(a->duration, 40);
    // Fractions round up: 1500.2 becomes 1501, and 1501 - 40 is the growth.
    EXPECT_EQ(clipSetDuration(a, 1500.2, OverlapTrim), 1501 - 40);  // growth
    EXPECT_EQ(a->duration, 1501);
    EXPECT_EQ(clipSetDuration(a, 9000, OverlapTrim), 2000 - 1501);  // capped at the source
    EXPECT_EQ(a->duration, 2000);
    EXPECT_EQ(clipSetDuration(a, 2000, OverlapTrim), 2000);
    EXPECT_SEQ_OK(seq);

    // Growing into the successor: trimmed to the free span, or refused.
    b->srcDuration = 10000;
    RClip* c = putClip(seq, t0, 5000, 100);
    // b covers [3000, 4000) and c starts at 5000, so only 2000 ms are available. Refuse leaves b
    // as it was and returns -1; trim takes the 2000 ms and leaves c in place.
    EXPECT_EQ(clipSetDuration(b, 5000, OverlapRefuse), -1);
    EXPECT_EQ(b->duration, 1000);
    clipSetDuration(b, 5000, OverlapTrim);
    EXPECT_EQ(b->duration, 2000);
    EXPECT_EQ(c->start, 5000);
    EXPECT_SEQ_OK(seq);

    // Source shorter than the duration pulls duration and in point back.
    RClip* d = newClip(seq, 0, 800, 500);
    d->srcDuration = 5000;
    // 600.4 rounds up to 601. The duration drops from 800 to 601, and the in point must then fall
    // from 500 to 0, because in + duration may not pass the end of the source.
    clipSetSourceDuration(d, 600.4);
    EXPECT_EQ(d->srcDuration, 601);
    EXPECT_EQ(d->duration, 601);
    EXPECT_EQ(d->in, 0);
    // A negative in point is raised to 0 even when the source is long enough for the duration.
    d->in = -5;
    clipSetSourceDuration(d, 700);
    EXPECT_EQ(d->in, 0);

    // 601 - 100 leaves 501. A cut longer than the clip stops at 1 ms, so the clip never becomes
    // empty, and a negative amount does not make it grow.
    EXPECT_EQ(clipTrimRight(d, 100), 501);
    EXPECT_EQ(clipTrimRight(d, 5000), 1);
    EXPECT_EQ(clipTrimRight(d, -3), 1);
}

TEST_F(SeqFixture, StartAndMoveOffTrack)
{
    RClip* a = newClip(seq, 100, 10);
    // A negative start is clamped to 0 for a clip without a track, and the call still reports 1.
    EXPECT_EQ(clipSetStart(a, -50, OverlapRefuse), 1);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(clipMove(a, 30, OverlapRefuse), 1);
    EXPECT_EQ(a->start, 30);
    trackAddClip(t0, a, 0, OverlapIgnore);
    RClip* b = putClip(seq, t0, 100, 10);
    // [95, 105) would run into b at 100, so a stays at 30. Going to 200 passes b, and the
    // time-ordered list must be re-sorted, which is why b becomes clips[0].
    EXPECT_EQ(clipSetStart(a, 95, OverlapRefuse), -1);
    EXPECT_EQ(clipSetStart(a, 200, OverlapRefuse), 1);
    EXPECT_EQ(t0->clips[0], b);
    EXPECT_SEQ_OK(seq);
}

TEST_F(SeqFixture, MoveWithSyncedMovesEachOnce)
{
    RClip* a = putClip(seq, t0, 1000, 100);
    RClip* b = putClip(seq, t1, 1000, 100);
    RClip* c = putClip(seq, t0, 3000, 100);
    RClip* d = putClip(seq, t1, 5000, 100);  // not reachable
    // The lists form a cycle, and c can be reached both from a and through b. Marking visited
    // clips ends the walk and keeps c from moving twice: it lands on 3250, not 3500. The marks
    // stay set after the call.
    a->synchroList = {b};
    b->synchroList = {a, c};
    c->synchroList = {b, a};
    clipMoveWithSynced(a, 250, OverlapIgnore);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(a->start, 1250);
    EXPECT_EQ(b->start, 1250);
    EXPECT_EQ(c->start, 3250);
    EXPECT_EQ(d->start, 5000);
    EXPECT_TRUE(a->mark && b->mark && c->mark);
    EXPECT_FALSE(d->mark);
}

TEST_F(SeqFixture, SynchroListAndCover)
{
    RClip* a = putClip(seq, t0, 0, 1000);
    RClip* b = putClip(seq, t1, 500, 1000);
    RClip* off = newClip(seq, 0, 250);
    clipAddToSynchroList(a, b);
    // The repeated add must change neither the list nor the cover. b overlaps a for 500 of a's
    // 1000 ms, so the cover stays 0.5 instead of doubling.
    clipAddToSynchroList(a, b);
    clipAddToSynchroList(a, off);
    EXPECT_EQ(a->synchroList.size(), 2u);
    EXPECT_FLOAT_EQ(a->synchroCover[1], 0.5f);
    // The clip without a track is counted under index 0, with 250 of 1000 ms.
    EXPECT_FLOAT_EQ(a->synchroCover[0], 0.25f);
    // Removing a clip that is not in the list does nothing.
    clipRemoveFromSynchroList(a, newClip(seq, 0, 1));
    EXPECT_EQ(a->synchroList.size(), 2u);
    clipRemoveFromSynchroList(a, b);
    EXPECT_EQ(a->synchroList, std::vector<RClip*>{off});
    // Removal takes b's share back out of the cover. The result of float arithmetic is compared
    // with a tolerance rather than for equality.
    EXPECT_NEAR(a->synchroCover[1], 0.0f, 1e-6);
    clipClearSynchroList(a);
    EXPECT_TRUE(a->synchroList.empty());
    EXPECT_TRUE(a->synchroCover.empty());
}

TEST_F(SeqFixture, AudioMeasures)
{
    RClip* a = putClip(seq, t0, 0, 10000);
    RClip* b = putClip(seq, t1, 5000, 10000);
    a->mediaDurationMs = 10000;
    EXPECT_FALSE(clipHasValidAudio(a));  // no audio
    a->hasAudio = true;
    EXPECT_TRUE(clipHasValidAudio(a));
    // The two muted spans touch at 4000 and together cover the whole clip, so nothing audible is
    // left even though hasAudio is set.
    a->mutedSpans = {{0, 4000}, {4000, 10000}};
    EXPECT_FALSE(clipHasValidAudio(a));
    a->mutedSpans.clear();
    // With nothing muted the result is the plain timeline overlap, [5000, 10000).
    EXPECT_EQ(clipDetectValidAudioCrossWith(a, b), 5000);
    a->mutedSpans = {{6000, 8000}};  // timeline [6000, 8000)
    b->mutedSpans = {{0, 2000}};     // timeline [5000, 7000)
    EXPECT_EQ(clipDetectValidAudioCrossWith(a, b), 5000 + 1000 - 2000);

    // -1 stands for "no ratio" while a has neither a group nor sync partners.
    EXPECT_FLOAT_EQ(clipGetSynchroCrossRatio(a), -1.0f);
    const int g = seq.synchroGroups.addToNewGroup(a);
    seq.synchroGroups.at(g)->add(b);
    RClip* c = putClip(seq, t1, 0, 5000);
    seq.synchroGroups.at(g)->add(c);
    a->mutedSpans.clear();
    b->mutedSpans.clear();
    // b and c each overlap a for 5000 ms, but only b is in a's sync list, so the ratio is 0.5 and
    // not 1.
    a->synchroList = {b};
    EXPECT_FLOAT_EQ(clipGetSynchroCrossRatio(a), 5000.0f / 10000.0f);
    EXPECT_SEQ_OK(seq);
}

TEST_F(SeqFixture, MoveToFreeRelativeTrackRegroups)
{
    RClip* a = putClip(seq, t0, 0, 1000);
    RClip* b = putClip(seq, t0, 1000, 1000);
    // Placed groups belong to a track, so b cannot stay in this one after changing tracks. It must
    // get a new group on its new track, and that group must join the old group's union, or the
    // link between a and b would be lost.
    const int g = t0->placedGroups.addToNewGroup(a);
    t0->placedGroups.at(g)->add(b);
    seq.unions.addToNewUnion(t0->placedGroups.groups[size_t(g)]);
    // At 500 b would overlap a, and t0 is the only track of type 0, so the call has to add another
    // track to that family.
    const int r = clipMoveToFreeRelativeTrack(b, 500, true, false);
    EXPECT_EQ(r, 0);
    EXPECT_SEQ_OK(seq);
    ASSERT_NE(b->track, t0);
    EXPECT_EQ(b->track->typeId, 0);
    EXPECT_EQ(b->start, 500);
    RGroup* ng = b->groupOfType(GroupTypePlaced);
    ASSERT_NE(ng, nullptr);
    EXPECT_EQ(ng->clips, std::vector<RClip*>{b});
    EXPECT_EQ(seq.unions.indexOf(ng), 0);
    EXPECT_EQ(t0->placedGroups.at(g)->clips, std::vector<RClip*>{a});
}

// Every overlap-free layout must survive the common free span search in both directions.
TEST_F(SeqFixture, CommonFreeSpans)
{
    RSequence none;
    // Without tracks, or with tracks but no clips, nothing limits the span: it runs from 0 to
    // kMaxTime wherever the search starts, negative times included.
    EXPECT_EQ(seqCommonFreeSpan(&none, 5, true, false).start, 0);
    EXPECT_EQ(seqCommonFreeSpan(&none, 5, true, false).end, kMaxTime);
    EXPECT_EQ(seqCommonFreeSpanBackward(&none, 5, true, false).end, kMaxTime);
    for (int from : {-100, 0, 12345}) {
        EXPECT_EQ(seqCommonFreeSpan(&seq, from, true, false).start, 0);
        EXPECT_EQ(seqCommonFreeSpan(&seq, from, false, false).end, kMaxTime);
    }

    putClip(seq, t0, 0, 10000);
    putClip(seq, t1, 5000, 15000);
    // Together the clips cover [0, 20000). The search may return the zero-length gap before the
    // first clip, unless the third argument asks for a non-empty one.
    SpanT<int> s = seqCommonFreeSpan(&seq, 0, false, false);
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.end, 0);
    s = seqCommonFreeSpan(&seq, 0, true, false);
    EXPECT_EQ(s.start, 20000);
    EXPECT_EQ(s.end, kMaxTime);
    putClip(seq, t0, 30000, 10000);
    EXPECT_SEQ_OK(seq);

    struct Case {
        int from;
        bool nonEmpty;
        bool backward;
        int start;
        int end;
    };
    // The clips now cover [0, 20000) and [30000, 40000). A backward search from 15000 returns the
    // empty gap at 0 even when a non-empty one is asked for, so a caller has to check the length
    // of the result.
    const Case cases[] = {
        {0, true, false, 20000, 30000},
        {25000, true, false, 20000, 30000},   // a gap containing `from` counts from its start
        {30000, true, false, 20000, 30000},   // the gap ending exactly at `from` still counts
        {30001, true, false, 40000, kMaxTime},
        {40000, false, false, 40000, kMaxTime},  // from exactly at a clip end
        {50000, true, true, 40000, kMaxTime},
        {35000, true, true, 20000, 30000},
        {25000, true, true, 20000, 30000},
        {15000, false, true, 0, 0},
        {15000, true, true, 0, 0},            // nothing before the start: the empty gap at 0
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.from) + (k.backward ? " backward" : " forward"));
        const SpanT<int> r = k.backward ? seqCommonFreeSpanBackward(&seq, k.from, k.nonEmpty, false)
                                        : seqCommonFreeSpan(&seq, k.from, k.nonEmpty, false);
        EXPECT_EQ(r.start, k.start);
        EXPECT_EQ(r.end, k.end);
    }

    // Only primary tracks.
    t1->primary = false;
    // Without t1 only t0's clips block time, so the gap grows from [20000, 30000) to [10000,
    // 30000).
    s = seqCommonFreeSpan(&seq, 0, true, true);
    EXPECT_EQ(s.start, 10000);
    EXPECT_EQ(s.end, 30000);
}

TEST_F(SeqFixture, RemoveGaps)
{
    RClip* a = putClip(seq, t0, 0, 10000);
    RClip* b = putClip(seq, t1, 15000, 5000);
    // Only time that is free on every track is closed. [10000, 15000) is such a gap, so b moves
    // back by 5000.
    seqRemoveGaps(&seq);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(b->start, 10000);

    // A leading gap is closed too; every block closes up against the one before.
    RSequence s2;
    RTrack* x = addTrack(s2, 0);
    RTrack* y = addTrack(s2, 1);
    RClip* c = putClip(s2, x, 1000, 1000);
    RClip* d = putClip(s2, y, 1500, 1000);  // block [1000, 2500)
    RClip* e = putClip(s2, x, 4000, 500);   // block [4000, 4500)
    RClip* f = putClip(s2, y, 9000, 100);
    // Overlapping clips move as one block, which keeps the 500 ms offset between c and d. The
    // first block now ends at 1500, where e goes; e ends at 2000, where f goes.
    seqRemoveGaps(&s2);
    EXPECT_SEQ_OK(s2);
    EXPECT_EQ(c->start, 0);
    EXPECT_EQ(d->start, 500);
    EXPECT_EQ(e->start, 1500);
    EXPECT_EQ(f->start, 2000);
    seqRemoveGaps(&s2);  // nothing left to close
    EXPECT_SEQ_OK(s2);
    EXPECT_EQ(c->start, 0);
    EXPECT_EQ(e->start, 1500);
    EXPECT_EQ(f->start, 2000);
}

TEST_F(SeqFixture, RoundToFrames)
{
    RClip* a = putClip(seq, t0, 1010, 1000);
    RClip* b = putClip(seq, t1, 1010, 1000);
    RClip* c = putClip(seq, t1, 5020, 1000);
    a->synchroList = {b};
    b->synchroList = {a};
    const int g = seq.synchroGroups.addToNewGroup(a);
    seq.synchroGroups.at(g)->add(b);
    seq.synchroGroups.at(g)->add(c);
    // 1010 ms is 25.25 frames and goes to frame 25, at 1000 ms. c shares the group but not the
    // sync lists, so it is rounded from its own 5020; had it followed a's -10 ms, it would have
    // ended at 5000.
    seqRoundToFrames(&seq);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(a->start, 1000);
    EXPECT_EQ(b->start, 1000);
    EXPECT_EQ(c->start, 5040);  // 125.5 frames -> 126
}

TEST_F(SeqFixture, SmartPlace)
{
    RClip* ref = putClip(seq, t0, 0, 1000);
    RClip* c = putClip(seq, t0, 2000, 500);
    // Has to run before the moves below, since smart placement works from the neighbours and
    // starts remembered here, not from the current layout.
    seqMemorizePlaces(&seq);
    EXPECT_EQ(c->clipBefore, ref);
    EXPECT_EQ(ref->clipAfter, c);
    EXPECT_EQ(c->initialOrder, 1);
    EXPECT_EQ(c->pInitialTrack, t0);
    EXPECT_EQ(c->initialStart, 2000);
    clipMove(ref, 3000, OverlapIgnore);  // ref now at 3000, after c
    clipMove(c, -2000, OverlapIgnore);
    EXPECT_SEQ_OK(seq);
    // c was remembered 2000 ms after ref's start, and ref is now at 3000, so c goes to 5000.
    seqSmartPlaceUnsynchronizedClip(&seq, c, true);
    EXPECT_EQ(c->start, 5000);
    EXPECT_TRUE(c->flags & kClipSmartPlaced);
    EXPECT_SEQ_OK(seq);

    // Remembered distance shorter than ref: goes right after ref.
    c->initialStart = 500;
    ref->flags |= kClipSynced;
    c->inPlacedGroup = false;
    seqSmartPlaceUnsynchronizedClip(&seq, c, true);
    EXPECT_EQ(c->start, 4000);
    EXPECT_TRUE(c->flags & kClipSmartPlacedBySynced);

    // Before its successor, pushing everything when it would start before 0.
    RClip* d = putClip(seq, t1, 100, 300);
    d->clipAfter = ref;
    d->initialStart = 0;
    ref->initialStart = 3000;  // ref at 3000: remembered distance 3000 -> target 0
    d->inPlacedGroup = false;
    clipMove(ref, -2900, OverlapRefuse);  // ref at 100 (c stays at 4000)
    EXPECT_EQ(ref->start, 100);
    // The target is 100 - 3000 = -2900. Shifting the sequence by 2900 first puts d at 0, ref at
    // 3000 and c at 4000 + 2900 = 6900, so the remembered distance survives.
    seqSmartPlaceUnsynchronizedClip(&seq, d, false);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(d->start, 0);
    EXPECT_EQ(ref->start, 3000);  // everything made room by 2900 ms first
    EXPECT_EQ(c->start, 6900);
}

TEST_F(SeqFixture, EndAndProgress)
{
    seq.durationMs = 90000;
    // With no clips the stored duration is the end; later the clip ending at 100500 lies beyond it
    // and wins.
    EXPECT_EQ(seqEndMs(&seq), 90000);
    RClip* a = putClip(seq, t0, 0, 1000);
    putClip(seq, t1, 100000, 500)->srcDuration = 500;
    EXPECT_EQ(seqEndMs(&seq), 100500);
    seqResetProgress(&seq);
    EXPECT_EQ(seq.clipCount, 2);
    EXPECT_EQ(seq.clipsRemaining, 2);
    EXPECT_EQ(seq.progressTotalMs, 1500);
    EXPECT_EQ(seq.progressReadMs, 0);
    EXPECT_EQ(seqAllClipsDuration(&seq), 1500);
    // Both tracks hold one clip, so asking for 1 finds two tracks and asking for 2 finds none.
    EXPECT_EQ(seqTracksCountBy(&seq, 1), 2);
    EXPECT_EQ(seqTracksCountBy(&seq, 2), 0);

    seqTrimOutForSync(&seq, 600);
    EXPECT_EQ(a->duration, 400);
    // Restoring goes back to the source length, 900, and not to the 1000 ms the clip had before
    // the trim.
    a->srcDuration = 900;
    seqRestoreFullDuration(&seq);
    EXPECT_EQ(a->duration, 900);
    EXPECT_SEQ_OK(seq);

    // The shift is recorded first and carried out by seqApplyShift. a ends at 1000, well before
    // 50000, and stays; the clip at 100000 moves by 700.
    seqAddDelayedShift(&seq, 50000, 700);
    seqApplyShift(&seq);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(t1->clips[0]->start, 100700);
    EXPECT_SEQ_OK(seq);
}

// The debug dump numbers clips by their place in the walk, also when a grown
// clip pushed its successor and re-entered the physical list at its end.
TEST(RulesVerifyDump, PositionsFollowTheWalk)
{
    RSequence seq;
    seq.fps = 25.0;
    RTrack* t = addTrack(seq, 0);
    RClip* a = putClip(seq, t, 0, 1000);
    RClip* b = putClip(seq, t, 5000, 1000);
    // Each clip uses 1000 of its 10000 ms, which is the r=9000 expected in the dump. a can
    // therefore grow to 10000 and push b there.
    for (RClip* c : {a, b}) {
        c->mediaDurationMs = 10000;
        c->srcDuration = 10000;
    }
    // Must be set before the call that writes the dump, and is unset afterwards so that later
    // tests in the process do not run with it.
    setenv("VCDBG", "1", 1);
    ::testing::internal::CaptureStderr();
    seqVerifyCorrectness(&seq);
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("VCDBG");
    EXPECT_EQ(b->start, 10000);
    // Start of the second dump line. If there is no newline, npos + 1 wraps to 0, and the second
    // check fails on the first line instead of throwing.
    const size_t second = err.find('\n') + 1;
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(err.rfind("VC i=0 clip0 r=9000 -> ", 0), 0u) << err;
    EXPECT_EQ(err.compare(second, 19, "VC i=1 clip1 r=9000"), 0) << err;
}
