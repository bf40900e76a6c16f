#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <tuple>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "rules/RulesEngine.h"
#include "rules/RulesOverlaps.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSmartPlace.h"
#include "rules/RulesTrack.h"
#include "FinishSupport.h"
#include "tests/support/TestSound.h"

using namespace rules;
using finish_test::allOf;
using finish_test::cleanTimeline;
using finish_test::putSounding;
using rules_test::addTrack;
using rules_test::newClip;
using rules_test::putClip;

namespace {

const std::string kDone = "Overlap fixing is finished";

struct Overlaps : finish_test::FinishFixture {};

} // namespace

TEST(OverlapOrder, BaseNameAndSort)
{
    RSequence seq;
    struct Case {
        const char* file;
        const char* base;
    } cases[] = {{"A001.C002.mov", "A001"}, {"take", "take"}, {".wav", ""}, {"a.b", "a"}, {"", ""}};
    for (const auto& k : cases) {
        RClip* c = newClip(seq, 0, 10);
        c->fileName = k.file;
        EXPECT_EQ(std::string(baseName(*c)), k.base) << k.file;
    }

    // Equal starts: by base name, byte-wise with high bytes after ASCII, a prefix first; equal
    // keys keep their order; the extension does not count.
    const char* names[] = {"\xC3\xA9t\xC3\xA9.wav", "Zed.wav", "cam.mov", "ca.wav", "cam.wav", "B.wav"};
    std::deque<RClip*> list;
    for (const char* n : names) {
        RClip* c = newClip(seq, 100, 10);
        c->fileName = n;
        list.push_back(c);
    }
    RClip* early = newClip(seq, 50, 10);
    early->fileName = "zzz.wav";
    list.push_back(early);
    sortByStartThenBaseName(list);
    std::vector<std::string> got;
    for (RClip* c : list)
        got.push_back(c->fileName);
    const std::vector<std::string> want = {"zzz.wav", "B.wav", "Zed.wav", "ca.wav", "cam.mov", "cam.wav",
                                           "\xC3\xA9t\xC3\xA9.wav"};
    EXPECT_EQ(got, want);
    EXPECT_FALSE(lessByStartThenBaseName(*list[4], *list[5]));
    EXPECT_FALSE(lessByStartThenBaseName(*list[5], *list[4]));
}

TEST_F(Overlaps, OneClipChangesNothingAndEmptySequenceOnlyLogs)
{
    engineFinishingFixOverlaps(engine);
    EXPECT_EQ(log.count(kDone), 1);

    log.lines.clear();
    RTrack* t0 = addTrack(seq, 0);
    addTrack(seq, 0);  // empty relative track
    RClip* c = putSounding(seq, t0, 500, 1000);
    c->inPlacedGroup = false;
    engineFinishingFixOverlaps(engine);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(seq.trackCount(), 2);
    EXPECT_EQ(c->track, t0);
    EXPECT_EQ(c->start, 500);
}

TEST_F(Overlaps, TwoOverlappingUnsyncedClipsGoBackOneAfterTheOther)
{
    RTrack* t0 = addTrack(seq, 0);
    RClip* a = putSounding(seq, t0, 0, 10000);
    RClip* b = putSounding(seq, t0, 4000, 10000);
    const int sweeps = engineFinishingFixOverlaps(engine, overlapSweepBound(2));
    EXPECT_EQ(sweeps, 2);  // one that places, one that finds nothing left
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    ASSERT_EQ(seq.trackCount(), 1);  // the relative tracks they passed through are gone
    EXPECT_EQ(a->track, first(0));
    EXPECT_EQ(b->track, first(0));
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(b->start, 10000);  // later by the overlap
    EXPECT_FALSE(a->mark);
    EXPECT_FALSE(b->mark);
    EXPECT_EQ(log.lines, std::vector<std::string>{kDone});
}

TEST_F(Overlaps, OverlapWithoutSoundOnBothSidesIsNoConflict)
{
    // Clips of placed groups that do not both carry sound are left overlapping across tracks,
    // each on a track of its own; the first track is left to synced clips.
    RTrack* t0 = addTrack(seq, 0);
    RClip* s = putSounding(seq, t0, 0, 3000, kClipSynced);
    RClip* a = putClip(seq, t0, 20000, 10000);  // no sound
    RClip* b = putSounding(seq, t0, 24000, 10000);
    engineFinishingFixOverlaps(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(s->track, first(0));
    EXPECT_EQ(s->start, 0);
    EXPECT_EQ(a->start, 20000);
    EXPECT_EQ(b->start, 24000);
    EXPECT_NE(a->track->relIndex, 0);
    EXPECT_NE(b->track->relIndex, 0);
    EXPECT_NE(a->track, b->track);
}

TEST_F(Overlaps, UnmarkedPlacedGroupClipLeavesTheFirstTrack)
{
    RTrack* t0 = addTrack(seq, 0);
    RClip* s = putSounding(seq, t0, 0, 5000, kClipSynced);
    RClip* u = putSounding(seq, t0, 20000, 5000);
    u->inPlacedGroup = true;
    engineFinishingFixOverlaps(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(s->track, first(0));
    ASSERT_NE(u->track, nullptr);
    EXPECT_EQ(u->track->relIndex, 1);
    EXPECT_EQ(u->start, 20000);
    EXPECT_FALSE(u->mark);
}

TEST_F(Overlaps, ClipWithoutRoomBeforeItMarksItsNeighbour)
{
    // Family 1's synced clip S leaves room before c only up to 2000, where P already ends later;
    // P is taken out and placed again after c found its place behind S.
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* p = putClip(seq, t0, 0, 3000);
    RClip* c = putClip(seq, t0, 6000, 1000);
    c->inPlacedGroup = false;
    RClip* s = putSounding(seq, t1, 2000, 7000, kClipSynced);
    engineFinishingFixOverlaps(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(p->track, first(0));
    EXPECT_EQ(c->track, first(0));
    EXPECT_EQ(s->track, first(1));
    EXPECT_EQ(p->start, 1);
    // Making room for P moved everything after it, S included, by the same amount.
    EXPECT_EQ(s->start, 3001);
    EXPECT_EQ(c->start, 10001);
    EXPECT_EQ(c->start - s->start, 7000);
}

TEST_F(Overlaps, SyncedClipsAreGatheredOnTheFirstTrackAndOnlyShifted)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 0);
    RClip* base = putSounding(seq, t0, 10000, 10000, kClipSynced);
    RClip* free = putSounding(seq, t1, 40000, 5000, kClipSynced);   // room: moves over
    RClip* edge = putSounding(seq, t1, 19900, 5000, kClipSynced);   // 100 ms over base: cut
    RClip* inside = putSounding(seq, t1, 12000, 2000, kClipSynced); // no room at all: stays
    engineFinishingFixOverlaps(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(free->track, first(0));
    EXPECT_EQ(free->start, 40000);
    EXPECT_EQ(edge->track, first(0));
    EXPECT_EQ(edge->start, 20000);
    EXPECT_EQ(edge->duration, 4900);
    EXPECT_EQ(inside->track, t1);
    EXPECT_EQ(inside->start, 12000);
    EXPECT_EQ(base->start, 10000);
    for (const RClip* c : {base, free, edge, inside})
        EXPECT_FALSE(c->mark);
}

TEST_F(Overlaps, SyncedClipOnAReliefTrackKeepsItsPartners)
{
    // S2 is synced but finds no room on its family's first track; G is in sync with it. Room
    // for the unsynced U and V must not be made between S2 and G.
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t0b = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RTrack* t2 = addTrack(seq, 2);
    RClip* s1 = putSounding(seq, t0, 0, 10000, kClipSynced);
    RClip* s3 = putSounding(seq, t0, 10000, 30000, kClipSynced);
    RClip* s2 = putSounding(seq, t0b, 5000, 40000, kClipSynced);
    RClip* f = putSounding(seq, t1, 20000, 22000, kClipSynced);
    RClip* g = putSounding(seq, t1, 44000, 16000, kClipSynced);
    RClip* u = putSounding(seq, t2, 42500, 5000);
    RClip* v = putSounding(seq, t2, 42500, 5000);
    u->inPlacedGroup = false;
    engineFinishingFixOverlaps(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(s2->track, t0b);
    EXPECT_EQ(g->start - s2->start, 39000);
    EXPECT_EQ(f->start - s2->start, 15000);
    EXPECT_EQ(s3->start - s1->start, 10000);
    EXPECT_EQ(s2->start - s1->start, 5000);
    EXPECT_EQ(u->track, first(2));
    EXPECT_EQ(v->track, first(2));
}

TEST_F(Overlaps, RoomIsNotMadeBetweenTouchingMembersOfASynchroGroup)
{
    // b was cut to the free room after a when it was gathered: they touch at 10000 and stay in
    // sync. The unsynced u and v of another family must not be squeezed in between.
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t0b = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* a = putSounding(seq, t0, 0, 10000, kClipSynced);
    RClip* b = putSounding(seq, t0b, 5000, 10000, kClipSynced);
    RGroup* g = seq.synchroGroups.at(seq.synchroGroups.createGroup());
    g->add(a);
    g->add(b);
    RClip* u = putSounding(seq, t1, 10000, 4000);
    RClip* v = putSounding(seq, t1, 10000, 4000);
    const int sweeps = engineFinishingFixOverlaps(engine, overlapSweepBound(4));
    EXPECT_LT(sweeps, overlapSweepBound(4));
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    ASSERT_EQ(b->track, first(0));
    EXPECT_EQ(b->start, 10000);
    EXPECT_EQ(b->in, 5000);
    EXPECT_EQ((b->start - b->in) - (a->start - a->in), 5000);
    EXPECT_GE(std::min(u->start, v->start), b->end());
}

TEST_F(Overlaps, RandomCrowdedLayoutsStayCleanAndInSync)
{
    for (uint64_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        tarvelo::test::Prng rng(seed);
        RSequence s;
        s.fps = 25.0;
        REngine e;
        e.seq = &s;
        const int families = 1 + int(rng.below(4));
        for (int f = 0; f < families; ++f)
            addTrack(s, f);
        // Each clip on the first track of its family with room for it, as sync leaves them.
        auto roomy = [&](int family, int start, int duration) {
            for (RTrack* t : s.relativeTracks.at(family)) {
                std::vector<RClip*> hit;
                trackClipsIntersecting(t, start, start + duration, hit);
                if (hit.empty())
                    return t;
            }
            return addTrack(s, family);
        };
        const int n = 2 + int(rng.below(120));
        const int range = 1000 + int(rng.below(200000));
        for (int i = 0; i < n; ++i) {
            const int start = int(rng.below(uint32_t(range)));
            const int duration = 40 + int(rng.below(30000));
            const int family = int(rng.below(uint32_t(families)));
            RClip* c = putSounding(s, roomy(family, start, duration), start, duration,
                                   rng.below(3) == 0 ? kClipSynced : 0);
            c->inPlacedGroup = rng.below(2) != 0;
            if (rng.below(5) == 0)
                c->hasAudio = false;
        }
        seqSortPhysical(&s);
        seqMemorizePlaces(&s);
        // Synced clips chained by overlaps share a synchro group.
        std::vector<RClip*> synced;
        for (const auto& c : s.clips)
            if (c->flags & kClipSynced)
                synced.push_back(c.get());
        std::stable_sort(synced.begin(), synced.end(), [](const RClip* x, const RClip* y) { return x->start < y->start; });
        std::vector<std::tuple<const RClip*, const RClip*, int>> pairs;  // members and their content offset
        RGroup* g = nullptr;
        int64_t groupEnd = -1;
        for (RClip* c : synced) {
            if (!g || c->start >= groupEnd) {
                g = s.synchroGroups.at(s.synchroGroups.createGroup());
                groupEnd = c->end();
            }
            for (const RClip* m : g->clips)
                pairs.emplace_back(m, c, (c->start - c->in) - (m->start - m->in));
            g->add(c);
            groupEnd = std::max<int64_t>(groupEnd, c->end());
        }

        engineSmartPlaceUnsynchronisedClips(e);
        ASSERT_TRUE(cleanTimeline(s, allOf(s)));
        const int sweeps = engineFinishingFixOverlaps(e, overlapSweepBound(n));
        EXPECT_LT(sweeps, overlapSweepBound(n));
        EXPECT_TRUE(rules_test::checkSeq(s));
        ASSERT_TRUE(cleanTimeline(s, allOf(s)));
        for (const auto& [m, c, offset] : pairs)
            EXPECT_EQ((c->start - c->in) - (m->start - m->in), offset) << m->id << " " << c->id;
    }
}

TEST_F(Overlaps, SweepBoundIsLoggedAndLeavesTheTimelineAsItIs)
{
    RTrack* t0 = addTrack(seq, 0);
    RClip* a = putSounding(seq, t0, 0, 10000);
    RClip* b = putSounding(seq, t0, 4000, 10000);
    EXPECT_EQ(engineFinishingFixOverlaps(engine, 1), 1);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(b->start, 10000);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Overlap fixing reached its limit of 1 sweeps; the timeline is left as it is", kDone}));
    EXPECT_EQ(overlapSweepBound(0), 4);
    EXPECT_EQ(overlapSweepBound(300), 1200);
}

TEST_F(Overlaps, ThreeHundredClipsThatAllOverlapFinishWithinTheBound)
{
    RTrack* t0 = addTrack(seq, 0);
    RTrack* t1 = addTrack(seq, 1);
    RClip* anchor = putSounding(seq, t1, 0, 1000, kClipSynced);
    std::vector<RClip*> clips;
    for (int i = 0; i < 300; ++i) {
        RClip* c = putSounding(seq, t0, 1000 + (i * 37) % 500, 20000 + (i % 7) * 100);
        c->fileName = "cam" + std::to_string(1000 + i) + ".mov";
        c->inPlacedGroup = (i % 3) != 0;
        clips.push_back(c);
    }
    const int sweeps = engineFinishingFixOverlaps(engine, overlapSweepBound(301));
    EXPECT_GT(sweeps, 0);
    EXPECT_LT(sweeps, overlapSweepBound(301));
    EXPECT_FALSE(log.hasPrefix("Overlap fixing reached"));
    EXPECT_EQ(log.count(kDone), 1);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    EXPECT_EQ(anchor->start, 0);
    EXPECT_EQ(anchor->track, first(1));
    for (const RClip* c : clips) {
        EXPECT_EQ(c->track, first(0)) << c->id;
        EXPECT_FALSE(c->mark) << c->id;
    }
    EXPECT_EQ(seq.trackCount(), 2);
}

TEST_F(Overlaps, SmartPlacingThenOverlapFixingLeavesAUsableTimeline)
{
    // Three families of crowded, partly synced clips: after both passes no track holds an
    // overlap, every clip is still there, and the synced clips keep their distances.
    for (int f = 0; f < 3; ++f)
        addTrack(seq, f);
    // Each clip on the first track of its family with room for it, as sync leaves them.
    auto roomy = [&](int family, int start, int duration) {
        for (RTrack* t : seq.relativeTracks.at(family)) {
            std::vector<RClip*> hit;
            trackClipsIntersecting(t, start, start + duration, hit);
            if (hit.empty())
                return t;
        }
        return addTrack(seq, family);
    };
    std::vector<RClip*> synced;
    for (int i = 0; i < 300; ++i) {
        const bool isSynced = i % 10 == 0;
        const int start = (i * 7919) % 60000;
        const int duration = 5000 + (i * 131) % 10000;
        RClip* c = putSounding(seq, roomy(i % 3, start, duration), start, duration, isSynced ? kClipSynced : 0);
        c->inPlacedGroup = i % 3 != 0;
        if (i % 17 == 0)
            c->hasAudio = false;
        if (isSynced)
            synced.push_back(c);
    }
    seqSortPhysical(&seq);
    seqMemorizePlaces(&seq);
    engineSmartPlaceUnsynchronisedClips(engine);
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));

    // Synced clips that overlap in time are in sync with each other: their distance stays.
    struct Pair {
        const RClip* a;
        const RClip* b;
        int distance;
    };
    std::vector<Pair> pairs;
    for (const RClip* a : synced)
        for (const RClip* b : synced)
            if (a != b && a->start < b->end() && b->start < a->end())
                pairs.push_back({a, b, b->start - a->start});
    ASSERT_FALSE(pairs.empty());
    engineFinishingFixOverlaps(engine);
    EXPECT_FALSE(log.hasPrefix("Overlap fixing reached"));
    EXPECT_SEQ_OK(seq);
    EXPECT_TRUE(cleanTimeline(seq, allOf(seq)));
    for (const Pair& p : pairs)
        EXPECT_EQ(p.b->start - p.a->start, p.distance) << p.a->id << " " << p.b->id;
}
