// Further placer stages on small sequences built in code.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "rules/RulesFileList.h"
#include "rules/RulesPlacer.h"
#include "rules/RulesPlacerChecks.h"
#include "synchro/SynchroCache.h"
#include "tests/support/SynchLogCapture.h"

using namespace rules;
using tarvelo::test::SynchLogCapture;
using rules_test::addTrack;
using rules_test::putClip;
using rules_test::startsOf;

namespace {

// The rig owns the sequence, the settings and the placer that points at both. The two pointers are
// set once, in the constructor, so a rig must stay where it was built: a copied one would hold a
// placer that still points into the first.
struct PlacerRig {
    RSequence seq;
    RPlacerSettings settings;
    RPlacer placer;

    PlacerRig()
    {
        placer.settings = &settings;
        placer.sequence = &seq;
    }

    // A clip gets recording time -1 unless the test passes one; the in-camera test is the one here
    // that does. The id doubles as mediaNo, which name() reads when a test builds the log text it
    // expects.
    RClip* clip(RTrack* t, int start, int duration, int64_t recTime = -1)
    {
        RClip* c = putClip(seq, t, start, duration);
        c->mediaNo = c->id;
        c->recTimeMs = recTime;
        return c;
    }

    RGroup* placed(RTrack* t, const std::vector<RClip*>& clips) { return rules_test::addPlacedGroup(t, clips); }
};

std::string name(const RClip* c)
{
    // Double quotes go around the whole and a single quote stands before the number, so file name
    // X with mediaNo 3 gives "X'3". The expected log lines need exactly this form.
    return "\"" + c->fileName + "'" + std::to_string(c->mediaNo) + "\"";
}

}  // namespace

// ---- uniting placed groups

TEST(RepairPlacerUnite, MergesGroupsWithinTheContiguityOnTracksOfTheRange)
{
    PlacerRig rig;
    rig.settings.contiguityMs = 5000;
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 6000, 1000);   // 5000 after a's end: joins
    RClip* c = rig.clip(t0, 12001, 1000);  // 5001 after b's end: stays apart
    RClip* d = rig.clip(t0, 14000, 500);
    RClip* x = rig.clip(t1, 0, 1000);
    RClip* y = rig.clip(t1, 2000, 1000);
    rig.placed(t0, {a});
    rig.placed(t0, {});  // passed over
    rig.placed(t0, {b});
    rig.placed(t0, {c});
    rig.placed(t0, {d});
    rig.placed(t1, {x});
    rig.placed(t1, {y});

    // The range takes in its lower bound and leaves out its upper one: 0 to 1 handles t0 and
    // leaves t1 as it was. The second call, 1 to 9, shows that an upper bound past the last track
    // is accepted.
    placerUnitePlacedGroupsByTimeContiguity(rig.placer, 0, 1);
    ASSERT_EQ(t0->placedGroups.size(), 3);
    // Five groups become three. The empty group between a and b does not stop them from joining;
    // it keeps its own place in the list, and the group that held b is gone.
    EXPECT_EQ(t0->placedGroups.at(0)->clips, (std::vector<RClip*>{a, b}));
    EXPECT_EQ(t0->placedGroups.at(1)->size(), 0);
    // c ends at 13001 and d starts at 14000, a gap of 999 ms, so these two join although c could
    // not join b.
    EXPECT_EQ(t0->placedGroups.at(2)->clips, (std::vector<RClip*>{c, d}));
    EXPECT_EQ(t1->placedGroups.size(), 2);  // outside the range

    placerUnitePlacedGroupsByTimeContiguity(rig.placer, 1, 9);
    // x ends at 1000 and y starts at 2000, so the 1000 ms gap is well within the 5000 ms limit
    // once the range reaches this track.
    EXPECT_EQ(t1->placedGroups.size(), 1);
    EXPECT_SEQ_OK(rig.seq);
}

// ---- overlaps inside placed groups

TEST(RepairPlacerVerifyOverlapping, OpensRoomForTheOverlappingClip)
{
    for (int verifyOnly : {0, 1}) {
        SCOPED_TRACE(verifyOnly);
        PlacerRig rig;
        rig.placer.verifyOnly = verifyOnly;
        RTrack* t0 = addTrack(rig.seq, 0);
        RTrack* t1 = addTrack(rig.seq, 1);
        RClip* p = rig.clip(t0, 0, 1000);
        RClip* c = rig.clip(t0, 800, 1000);
        RClip* d = rig.clip(t0, 3000, 1000);
        RClip* x = rig.clip(t1, 500, 200);
        RClip* y = rig.clip(t1, 800, 1000);
        rig.placed(t0, {p, c, d});
        rig.placed(t1, {x, y});

        // p ends at 1000 and c starts at 800, an overlap of 200 ms. Whatever starts at 800 or
        // later moves by 200 on both tracks, which keeps the tracks aligned: c to 1000, d to 3200,
        // y to 1000. x starts at 500, before that point, and stays. With verifyOnly set nothing
        // moves.
        placerVerifyOverlappingWithinGroups(rig.placer);
        if (verifyOnly)
            EXPECT_EQ(startsOf({p, c, d, x, y}), (std::vector<int>{0, 800, 3000, 500, 800}));
        else
            EXPECT_EQ(startsOf({p, c, d, x, y}), (std::vector<int>{0, 1000, 3200, 500, 1000}));
        EXPECT_SEQ_OK(rig.seq);
    }
}

// ---- recording time read as the end

TEST(RepairPlacerDateCreationPoint, GroupOverlappingLessAsEndTimesMovesAndFlagsItsCaches)
{
    PlacerRig rig;
    SynchLogCapture lines;
    RTrack* t0 = addTrack(rig.seq, 0);
    RClip* a = rig.clip(t0, 10000, 5000);
    RClip* b = rig.clip(t0, 12000, 2000);
    MediaFile file("/m/A001.MOV");
    MediaLink link(&file);
    // Both caches share one link, so the checks below can tell that the flag is set on each cache
    // by itself and that the link is left in place.
    SynchroCache cacheA(&link);
    SynchroCache cacheB(&link);
    a->cache = &cacheA;
    b->cache = &cacheB;
    rig.placed(t0, {a, b});

    // Read as starts, a covers 10000 to 15000 and b 12000 to 14000, an overlap of 2000 ms. Read as
    // ends, a covers 5000 to 10000 and b 10000 to 12000, with no overlap, so the second reading
    // wins. Closing the 5000 ms gap in front gives 0 and 5000.
    placerVerifyDateCreationPoint(rig.placer);
    // Moved earlier by their durations, then the leading gap closed.
    EXPECT_EQ(startsOf({a, b}), (std::vector<int>{0, 5000}));
    EXPECT_EQ(cacheA.recTimeAtEnd, 1);
    EXPECT_EQ(cacheB.recTimeAtEnd, 1);
    EXPECT_EQ(cacheA.link, &link);
    EXPECT_EQ(cacheB.link, &link);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"DateCreationPoint changed to the end for the PlacedGroup = "
                                                     + name(a) + " - " + name(b)}));
    EXPECT_SEQ_OK(rig.seq);
}

TEST(RepairPlacerDateCreationPoint, GroupOverlappingAsMuchEitherWayStays)
{
    PlacerRig rig;
    SynchLogCapture lines;
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 500, 1000);
    RClip* x = rig.clip(t1, 200, 300);
    SynchroCache cache(nullptr);
    a->cache = &cache;
    rig.placed(t0, {a, b});
    rig.placed(t1, {x});

    // Equal durations move both clips by the same 1000 ms, so the overlap is 500 ms under either
    // reading. The end reading has to be strictly better to be chosen; on a tie there is no move,
    // no flag and no log line. x is alone in its group and has nothing to overlap.
    placerVerifyDateCreationPoint(rig.placer);
    EXPECT_EQ(startsOf({a, b, x}), (std::vector<int>{0, 500, 200}));
    EXPECT_EQ(cache.recTimeAtEnd, 0);
    EXPECT_TRUE(lines.lines.empty()) << lines.text();
    EXPECT_SEQ_OK(rig.seq);
}

// ---- equal recording times in a group

TEST(RepairPlacerInCamera, ClipRecordedWithItsPredecessorFollowsIt)
{
    PlacerRig rig;
    SynchLogCapture lines;
    RTrack* t0 = addTrack(rig.seq, 0);
    RClip* p = rig.clip(t0, 0, 1000, 5000);
    RClip* c = rig.clip(t0, 0, 800, 5000);
    RClip* d = rig.clip(t0, 3000, 500, 9000);
    rig.placed(t0, {p, c, d});

    // p and c both carry 5000, so c is taken to follow p and moves from 0 to p's end at 1000. It
    // then ends at 1800, clear of d, whose own time of 9000 leaves it where it is.
    placerVerifyInCameraDateCreationErrors(rig.placer);
    EXPECT_EQ(startsOf({p, c, d}), (std::vector<int>{0, 1000, 3000}));
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Correction of in-camera date creation error for " + name(c)}));
    EXPECT_SEQ_OK(rig.seq);
}

// ---- place map

TEST(RepairPlacerPlaceMap, MemorisesTheOpenedLayoutAndPutsBackWhatFits)
{
    PlacerRig rig;
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RClip* p = rig.clip(t0, 0, 1000);
    RClip* c = rig.clip(t0, 800, 1000);
    RClip* d = rig.clip(t0, 3000, 1000);
    RClip* x = rig.clip(t1, 900, 1000);
    RGroup* g = rig.placed(t0, {p, c, d});

    // After this call the remembered starts and the real starts may differ. x is on another track
    // but starts at 900, after c's 800, so it is remembered at 1100 and then goes back to 900.
    placerCreatePlaceMap(rig.placer);
    // Remembered: c after p's end, everything from c's start on moved by the 200 ms overlap.
    EXPECT_EQ((std::vector<int>{p->initialStart, c->initialStart, d->initialStart, x->initialStart}),
              (std::vector<int>{0, 1000, 3200, 1100}));
    EXPECT_EQ(c->clipBefore, p);
    EXPECT_EQ(c->clipAfter, d);
    EXPECT_EQ(c->placedGroup, g);
    EXPECT_EQ(x->pInitialTrack, t1);
    // Put back: c would overlap p again and is refused.
    EXPECT_EQ(startsOf({p, c, d, x}), (std::vector<int>{0, 1000, 3000, 900}));
    EXPECT_SEQ_OK(rig.seq);
}

// ---- remembered starts of unsynced clips

TEST(RepairPlacerFixAfterSync, RememberedStartsFollowTheNeighbours)
{
    PlacerRig rig;
    SynchLogCapture lines;
    RTrack* t0 = addTrack(rig.seq, 0);
    RTrack* t1 = addTrack(rig.seq, 1);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 1000, 1000);
    RClip* c = rig.clip(t0, 5000, 1000);
    RClip* d = rig.clip(t0, 7000, 1000);
    RClip* e = rig.clip(t0, 10000, 1000);
    RClip* h = rig.clip(t1, 0, 1000);
    RClip* k = rig.clip(t1, 2000, 1000);
    rig.placed(t0, {a, b});
    rig.placed(t0, {c, d});
    rig.placed(t0, {e});
    rig.placed(t1, {h, k});
    // The places have to be stored before the clips move. The stage works out how far a neighbour
    // has gone from its present start and its remembered one, and storing later would make each of
    // those distances zero.
    seqMemorizePlaces(&rig.seq);
    a->flags |= kClipSynced;
    d->flags |= kClipSmartPlacedBySynced | kClipSynced;
    clipMove(a, 500, OverlapIgnore);
    clipMove(d, 300, OverlapIgnore);
    clipMove(h, 400, OverlapIgnore);

    // Each unsynced clip takes over its neighbour's displacement: a went 500 ms, so b gets 1000 +
    // 500; d went 300 ms, so c gets 5000 + 300 and e 10000 + 300; h went 400 ms, so k gets 2000 +
    // 400. This changes the remembered starts and leaves the real ones alone.
    placerFixAfterSync(rig.placer);
    EXPECT_EQ(b->initialStart, 1500);   // its synced predecessor in its group
    EXPECT_EQ(c->initialStart, 5300);   // its synced successor in its group
    EXPECT_EQ(e->initialStart, 10300);  // a synced neighbour of another group
    EXPECT_EQ(k->initialStart, 2400);   // any neighbour
    EXPECT_TRUE(b->mark && c->mark && e->mark && h->mark && k->mark);
    EXPECT_FALSE(a->mark || d->mark);
    EXPECT_EQ(a->initialStart, 0);
    EXPECT_EQ(startsOf({a, b, c, d, e, h, k}), (std::vector<int>{500, 1000, 5000, 7300, 10000, 400, 2000}));
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"PLACING OF UNSYNCHRONIZED CLIPS"}));
}

TEST(RepairPlacerFixAfterSync, EverythingSyncedOnlyWritesTheFirstLine)
{
    PlacerRig rig;
    SynchLogCapture lines;
    RTrack* t0 = addTrack(rig.seq, 0);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 1000, 1000);
    seqMemorizePlaces(&rig.seq);
    a->flags |= kClipSynced;
    b->flags |= kClipSynced;
    // Set beforehand so that the check below proves the stage clears an old mark on a synced clip.
    b->mark = true;
    placerFixAfterSync(rig.placer);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"PLACING OF UNSYNCHRONIZED CLIPS"}));
    EXPECT_FALSE(b->mark);
    EXPECT_EQ(b->initialStart, 1000);
}

// ---- overlap fixing

TEST(RepairPlacerFixOverlapping, PushesToThePredecessorsEndOrToAnotherTrack)
{
    struct Case {
        int cStart;
        bool fits;
    };
    for (const Case& k : {Case{2000, true}, Case{1200, false}}) {
        SCOPED_TRACE(k.cStart);
        PlacerRig rig;
        RTrack* t0 = addTrack(rig.seq, 0);
        RClip* a = rig.clip(t0, 0, 1000);
        RClip* b = rig.clip(t0, 500, 1000);
        RClip* c = rig.clip(t0, k.cStart, 1000);
        rig.placed(t0, {a, b, c});
        rig.placed(t0, {});

        // Behind a, b would cover 1000 to 2000. With c at 2000 it just fits, touching c. With c at
        // 1200 there are only 200 ms of room, so b keeps its start of 500 and goes to a new track
        // of the same type.
        placerFixOverlapping(rig.placer);
        EXPECT_EQ(startsOf({a, b, c}), (std::vector<int>{0, k.fits ? 1000 : 500, k.cStart}));
        EXPECT_EQ(rig.seq.trackCount(), k.fits ? 1 : 2);
        EXPECT_EQ(b->track, k.fits ? t0 : rig.seq.tracks[1].get());
        EXPECT_EQ(b->track->typeId, 0);
        // The group link survives the change of track: b still belongs to the first placed group
        // of t0 even when it now lies on the second track. The empty group is dropped in both
        // cases.
        EXPECT_EQ(b->groupOfType(GroupTypePlaced), t0->placedGroups.at(0));
        EXPECT_EQ(t0->placedGroups.size(), 1);
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(RepairPlacerShiftOverlapping, PushesEachClipToItsPredecessorsEnd)
{
    PlacerRig rig;
    RTrack* t0 = addTrack(rig.seq, 0);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 500, 1000);
    RClip* c = rig.clip(t0, 1200, 1000);
    RClip* d = rig.clip(t0, 5000, 1000);
    rig.placed(t0, {});
    rig.placed(t0, {a, b, c, d});

    // The pushes add up from left to right: b goes to 1000 and ends at 2000, so c goes from 1200
    // to 2000 and ends at 3000, before d. Unlike placerFixOverlapping, a following clip in the way
    // is pushed on and no track is added.
    placerShiftOverlappingClipsIfPossible(rig.placer);
    EXPECT_EQ(startsOf({a, b, c, d}), (std::vector<int>{0, 1000, 2000, 5000}));
    ASSERT_EQ(t0->placedGroups.size(), 1);
    EXPECT_EQ(t0->placedGroups.at(0)->size(), 4);
    EXPECT_SEQ_OK(rig.seq);
}

// ---- analyser reset and the stages that do nothing

TEST(RepairPlacerReset, ResetsTheFileListAndEmptyStagesChangeNothing)
{
    Project project;
    MediaFile* f1 = project.addMediaFile("/m/CLIP0001.MOV");
    project.addMediaFile("/m/CLIP0002.MOV");
    RFileList list(&project);
    list.analyse();
    ASSERT_NE(list.templateGroupOf(f1), -1);

    PlacerRig rig;
    rig.placer.analyser = &list;
    RTrack* t0 = addTrack(rig.seq, 0);
    RClip* a = rig.clip(t0, 0, 1000);
    RClip* b = rig.clip(t0, 500, 1000);
    rig.placed(t0, {a});
    rig.placed(t0, {b});
    // a and b overlap by 500 ms in separate groups, a layout with something to move, yet these two
    // calls leave starts, groups and tracks as they are.
    placerOrderPlacedGroupsByFileName(rig.placer);
    placerMoveOverlappingGroupsToNewTracks(rig.placer);
    EXPECT_EQ(startsOf({a, b}), (std::vector<int>{0, 500}));
    EXPECT_EQ(t0->placedGroups.size(), 2);
    EXPECT_EQ(rig.seq.trackCount(), 1);

    placerReset(rig.placer);
    EXPECT_EQ(list.templateGroupOf(f1), -1);

    // Without a sequence or analyser every stage does nothing.
    RPlacer bare;
    // There is nothing to check afterwards: the calls only have to return with the pointers of a
    // default placer.
    placerReset(bare);
    placerUnitePlacedGroupsByTimeContiguity(bare, 0, 5);
    placerVerifyOverlappingWithinGroups(bare);
    placerVerifyDateCreationPoint(bare);
    placerVerifyInCameraDateCreationErrors(bare);
    placerCreatePlaceMap(bare);
    placerFixAfterSync(bare);
    placerFixOverlapping(bare);
    placerShiftOverlappingClipsIfPossible(bare);
}
