/*
 * Checks the bookkeeping around synchronisation on small timelines built in memory. The shared
 * fixture places clips with a PlacerTimeline, derives the per-link clips and origins from them,
 * and adds groups by hand, so each test can fill in solved values, edges and link sets before
 * calling one step of SynchroSequence. The steps range from marking clips as synced, saving and
 * untrimming the sequence to ordering and spacing the unions that hold group indices. The
 * remaining tests cover the small parts below these steps: clip lists, the union-find over links,
 * the conversion of a match record into frames and the walking order of link maps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/MatchClipTable.h"
#include "classic/PlacerTimeline.h"
#include "classic/SynchroClip.h"
#include "classic/SynchroSequence.h"
#include "support/LogCapture.h"
#include "synchro/SynchroCache.h"

using tarvelo::test::LogCapture;
using tarvelo::test::PlacerTimeline;

namespace {

MediaLink* linkOf(Clip* clip)
{
    return clip->mediaLink;
}

// The synchro model over a timeline, with the per-link clips and origins filled in.
struct Model {
    // Must stay declared before ss: members are built in declaration order, and ss is constructed
    // from tl.seq.
    PlacerTimeline tl;
    SynchroSequence ss{tl.seq};

    // Has to run after the clips are placed and their in points set, because the origins are
    // computed here once and do not follow later edits. Both maps are emptied first, so a second
    // call starts afresh instead of listing clips twice.
    void load()
    {
        ss.clipsByLink.clear();
        ss.nleOrigin.clear();
        for (Clip* c : tl.seq->allClips()) {
            if (!c->mediaLink)
                continue;
            ss.clipsByLink[c->mediaLink].push_back(c);
            // The frame at which the source's first frame would lie on the timeline: a clip at 120
            // with in point 40 gives 80. When several clips share a link, the smallest such value
            // is kept.
            const int64_t origin = int64_t(c->start) - c->in;
            auto it = ss.nleOrigin.find(c->mediaLink);
            if (it == ss.nleOrigin.end() || origin < it->second)
                ss.nleOrigin[c->mediaLink] = origin;
        }
    }
    // Leaves solved values, edges and strength at their defaults. The tests finish filling the
    // returned group before they make the next one, so no reference is held across a push_back
    // that might move the groups.
    SynchroSequence::SynchroClipGroup& group(std::vector<Clip*> members)
    {
        SynchroSequence::SynchroClipGroup g;
        for (Clip* c : members)
            g.links.push_back(c->mediaLink);
        ss.groups.push_back(std::move(g));
        return ss.groups.back();
    }
};

}  // namespace

TEST(SynchroClipLists, NoDuplicatesAndResetKeepsTheMovedList)
{
    Clip clip;
    SynchroClip a(&clip), b(nullptr), c(nullptr);
    a.addToSynchroList(&b);
    a.addToSynchroList(&b);
    a.addToSynchroList(nullptr);
    a.addToSynchroList(nullptr);
    // A null entry is accepted here, but like any other entry only once.
    EXPECT_EQ(a.syncedClips, (std::vector<SynchroClip*>{&b, nullptr}));
    a.addSyncedClip(&c);
    a.addSyncedClip(&c);
    a.addSyncedClip(&a);
    a.addSyncedClip(nullptr);
    // Unlike the other list, this one refuses null and the clip itself as well as the duplicate,
    // so of four calls one entry remains.
    EXPECT_EQ(a.movedWith, std::vector<SynchroClip*>{&c});
    a.syncState = 2;
    a.audio = 1;
    a.synchroCrossRatio = 0.8f;
    // Clears the state, the ratio and syncedClips; movedWith and audio have to survive it.
    a.resetSynchroResults();
    EXPECT_EQ(a.syncState, 0);
    EXPECT_EQ(a.synchroCrossRatio, 0.0f);
    EXPECT_TRUE(a.syncedClips.empty());
    EXPECT_EQ(a.movedWith.size(), 1u);
    EXPECT_EQ(a.audio, 1);
}

TEST(SynchroMarkClipStates, SyncedByGroupSizeIterativeRulesAndSets)
{
    Model m;
    Clip* v1 = m.tl.video(0, "/d/V1.mov", 0, 100);
    Clip* v2 = m.tl.video(0, "/d/V2.mov", 200, 100);
    Clip* v3 = m.tl.video(0, "/d/V3.mov", 400, 100);
    Clip* pair1 = m.tl.audio(0, "/d/P1.wav", 0, 100);
    Clip* pair2 = m.tl.audio(0, "/d/P2.wav", 200, 100);
    Clip* lone = m.tl.audio(0, "/d/Lone.wav", 400, 100);
    Clip* finished = m.tl.audio(1, "/d/Fin.wav", 0, 100);
    Clip* sibling = m.tl.audio(1, "/d/Sib.wav", 200, 100);
    Clip* propagated = m.tl.audio(1, "/d/Prop.wav", 400, 100);
    Clip* rejected = m.tl.audio(1, "/d/Rej.wav", 600, 100);
    Clip* plain3 = m.tl.audio(2, "/d/Plain3.wav", 0, 100);
    m.load();

    // Group 0: three links, iterative; v1 is tied to the finished link by a strong edge,
    // v2 only by a weak one. Group 1: an iterative pair. Group 2: plain links of three.
    auto& g0 = m.group({v1, v2, v3});
    // The two edges bracket the limit for a strong tie: 0.9 is enough to mark v1 as synced, while
    // 0.89 leaves v2 unsynced. The finished link is named in these edges without being a member of
    // group 0, and its clip is still expected to report group 2.
    g0.edges.push_back({linkOf(v1), linkOf(finished), 0, 0.0, 0.9f, 0.0f, 0});
    g0.edges.push_back({linkOf(v2), linkOf(finished), 0, 0.0, 0.89f, 0.0f, 0});
    m.group({pair1, pair2});
    m.group({plain3, finished, rejected});
    linkOf(finished)->finished = true;
    // Lone, sibling, propagated and plain3 are left out on purpose. For plain3 this is what
    // counts: as a plain link it is synced by its group of three alone, whereas v3, iterative in a
    // group of the same size, is not.
    for (Clip* c : {v1, v2, v3, pair1, pair2, finished, rejected})
        m.ss.iterativeLinks.insert(linkOf(c));
    m.ss.iterativeRejected.insert(linkOf(rejected));
    m.ss.siblingLinks.insert(linkOf(sibling));
    // Gives the sibling two competing ratios: 0.7 in its placement and 0.4 in crossRatio. The
    // table expects 0.7, so the placement wins.
    m.ss.siblingPlacements[linkOf(sibling)] = {linkOf(lone), 4, 0.7f};
    m.ss.crossRatio[linkOf(sibling)] = 0.4f;
    m.ss.crossRatio[linkOf(v1)] = 0.95f;
    m.ss.recTimePropagatedLinks.insert(linkOf(propagated));
    // Set beforehand on one clip that stays unsynced and one that becomes synced, to show that
    // marking adds the sound flag and keeps the flags already there.
    lone->placeFlags = Clip::kPlacedByRecTime;
    v1->placeFlags = Clip::kPlacedByRecTime;

    m.ss.markClipStates();

    struct Expect {
        Clip* clip;
        bool synced, notSynced, excluded;
        float ratio;
        int group;
    };
    const Expect expects[] = {
        {v1, true, false, false, 0.95f, 0},     // iterative, group of 3, strongly tied video
        {v2, false, true, false, 0.0f, 0},      // iterative, group of 3, weak edge only
        {v3, false, true, false, 0.0f, 0},
        {pair1, true, false, false, 0.0f, 1},   // iterative pair
        {pair2, true, false, false, 0.0f, 1},
        {lone, false, true, false, 0.0f, -1},   // in no group
        {finished, true, false, false, 0.0f, 2},
        {sibling, true, false, false, 0.7f, -1},
        {propagated, true, false, false, 0.0f, -1},
        {rejected, false, true, true, 0.0f, 2},  // rejected overrides everything
        {plain3, true, false, false, 0.0f, 2},   // plain link of a group of 3
    };
    for (const Expect& e : expects) {
        EXPECT_EQ(e.clip->synced, e.synced) << e.clip->name;
        EXPECT_EQ(e.clip->analysedNotSynced, e.notSynced) << e.clip->name;
        EXPECT_EQ(e.clip->excluded, e.excluded) << e.clip->name;
        EXPECT_FLOAT_EQ(e.clip->synchroCrossRatio, e.ratio) << e.clip->name;
        EXPECT_EQ(e.clip->syncGroupIndex, e.group) << e.clip->name;
        // The sound flag has to agree with synced for each row, including the sibling and the
        // propagated clip, which are in no group.
        EXPECT_EQ((e.clip->placeFlags & Clip::kSyncedBySound) != 0, e.synced) << e.clip->name;
    }
    EXPECT_EQ(lone->placeFlags, Clip::kPlacedByRecTime);
    EXPECT_EQ(v1->placeFlags, Clip::kPlacedByRecTime | Clip::kSyncedBySound);

    SynchroSequence none(nullptr);
    none.markClipStates();  // no sequence: nothing to do
}

TEST(SynchroMarkClipStates, ARejectedFinishedLinkIsExcluded)
{
    Model m;
    Clip* a = m.tl.audio(0, "/d/A.wav", 0, 100);
    Clip* b = m.tl.audio(0, "/d/B.wav", 200, 100);
    m.load();
    m.group({a, b});
    // Being finished and sitting in a pair both speak for this link, yet the rejection has to
    // override them.
    linkOf(a)->finished = true;
    m.ss.iterativeLinks.insert(linkOf(a));
    m.ss.iterativeRejected.insert(linkOf(a));
    m.ss.iterativeRejected.insert(linkOf(b));  // not iterative: the rejection does not apply
    m.ss.markClipStates();
    EXPECT_FALSE(a->synced);
    EXPECT_TRUE(a->excluded);
    EXPECT_TRUE(a->analysedNotSynced);
    EXPECT_TRUE(b->synced);
    EXPECT_FALSE(b->excluded);
}

TEST(SynchroSaveToSequence, EnabledBySyncStateThenSortedAndMeasured)
{
    Model m;
    Clip* late = m.tl.video(0, "/d/A.mov", 500, 100);
    Clip* early = m.tl.video(0, "/d/B.mov", 100, 100);
    Clip* other = m.tl.audio(0, "/d/C.wav", 0, 50);
    late->synced = true;
    early->analysedNotSynced = true;
    m.ss.saveToSequence(nullptr);
    EXPECT_EQ(m.tl.seq->videoTracks[0]->clips.front(), late) << "null settings change nothing";

    const SynchroExportSettings settings{true, false, false, ""};
    // Enabling follows the synced flag: early was analysed without success and other was never
    // marked, and both end up disabled. Sorting then brings early, at 100, in front of late, at
    // 500, and the duration becomes the last clip end, 500 + 100 = 600.
    m.ss.saveToSequence(&settings);
    EXPECT_TRUE(late->enabled);
    EXPECT_FALSE(early->enabled);
    EXPECT_FALSE(other->enabled);
    EXPECT_EQ(m.tl.seq->videoTracks[0]->clips.front(), early);
    EXPECT_EQ(m.tl.seq->duration, 600);
}

// Restoring sets the in point to 0 and moves the start back by the old in point, so the picture
// stays where it was on the timeline while the hidden head and tail appear.
TEST(SynchroRestoreFullDuration, UntrimsClipsFromTheirSourceLength)
{
    struct Case {
        int in, out, length, start, sourceDuration, mediaFrames;
        int expIn, expOut, expLength, expStart;
        bool logged;
    };
    // In the first row the start goes from 200 to 200 - 50 = 150, and out and length both become
    // the source's 500. In the fourth row the same subtraction moves the clip later: 200 - (-20) =
    // 220. The log line is expected just for a positive in point that was really removed, so the
    // fifth row, which is skipped with in point 10, logs nothing.
    const Case cases[] = {
        {50, 350, 300, 200, 500, 0, 0, 500, 500, 150, true},
        {0, 300, 300, 200, 500, 0, 0, 500, 500, 200, false},
        {0, 300, 300, 200, 0, 400, 0, 400, 400, 200, false},   // from the media's length
        {-20, 300, 300, 200, 500, 0, 0, 500, 500, 220, false}, // negative in: moved, not logged
        {10, 300, 300, 200, 0, 0, 10, 300, 300, 200, false},   // no full length known: skipped
        {0, 600, 600, 200, 500, 0, 0, 600, 600, 200, false},   // longer than full: kept
    };
    for (const Case& c : cases) {
        Model m;
        Clip* clip = m.tl.video(0, "/d/Take.mov", c.start, c.length);
        clip->in = c.in;
        clip->out = c.out;
        clip->sourceDuration = c.sourceDuration;
        PlacerTimeline::file(clip)->durationFrames = c.mediaFrames;
        LogCapture log;
        m.ss.restoreFullDuration();
        EXPECT_EQ(clip->in, c.expIn) << c.in << "/" << c.sourceDuration;
        EXPECT_EQ(clip->out, c.expOut) << c.in << "/" << c.sourceDuration;
        EXPECT_EQ(clip->length, c.expLength) << c.in << "/" << c.sourceDuration;
        EXPECT_EQ(clip->start, c.expStart) << c.in << "/" << c.sourceDuration;
        EXPECT_EQ(log.contains("[RESTORE FULL DURATION]"), c.logged) << c.in;
        // With a single clip the sequence must end where that clip ends, also in the rows that
        // leave the clip alone.
        EXPECT_EQ(m.tl.seq->duration, c.expStart + c.expLength);
    }
    LogCapture log;
    Model m;
    Clip* clip = m.tl.video(0, "/d/Take.mov", 200, 300);
    clip->in = 50;
    clip->sourceDuration = 500;
    m.ss.restoreFullDuration();
    // The phys value is the clip's new start, 200 - 50 = 150.
    EXPECT_TRUE(log.has("[INF] [RESTORE FULL DURATION] Take.mov in=50 -> 0 phys=150 full=500"));
}

TEST(SynchroGroups, StartAddGroupAndMove)
{
    SynchroSequence::SynchroClipGroup group;
    EXPECT_EQ(group.startSamples(), 0);
    PlacerTimeline tl;
    Clip* a = tl.video(0, "/d/a.mov", 0, 10);
    Clip* b = tl.video(0, "/d/b.mov", 0, 10);
    group.links = {linkOf(a), linkOf(b)};
    group.solved[linkOf(a)] = 40;
    group.solved[linkOf(b)] = -7;
    group.edges.push_back({linkOf(a), linkOf(b), 47, 47.0, 0.9f, 0.8f, 100});
    group.strength = 0.9f;
    // The start is the smallest solved value and may be negative; a group without solved values
    // gives 0.
    EXPECT_EQ(group.startSamples(), -7);

    SynchroSequence::SynchroClipGroup moved;
    // The source has to be emptied explicitly. A defaulted move would copy the float, leaving the
    // old group with a strength of 0.9 and no links.
    moved = std::move(group);
    EXPECT_EQ(moved.links.size(), 2u);
    EXPECT_EQ(moved.solved.size(), 2u);
    EXPECT_EQ(moved.edges.size(), 1u);
    EXPECT_FLOAT_EQ(moved.strength, 0.9f);
    EXPECT_TRUE(group.links.empty());
    EXPECT_TRUE(group.solved.empty());
    EXPECT_TRUE(group.edges.empty());
    EXPECT_EQ(group.strength, 0.0f);

    SynchroSequence::PlacedGroupsUnion u;
    // The first span is taken as it is, without an empty union's default bounds showing through.
    u.addGroup(3, 100, 200);
    EXPECT_EQ(u.start, 100);
    EXPECT_EQ(u.end, 200);
    // Bounds only widen: the start drops to 50, but the end stays at 200 although this group ends
    // at 150.
    u.addGroup(4, 50, 150);
    EXPECT_EQ(u.start, 50);
    EXPECT_EQ(u.end, 200);
    // Adding a known index again does not repeat it in the list, yet its new span still widens the
    // bounds.
    u.addGroup(3, 0, 999);
    EXPECT_EQ(u.groupIndices, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(u.start, 0);
    EXPECT_EQ(u.end, 999);
}

TEST(SynchroUnionFind, MakeSetFindAndCompression)
{
    PlacerTimeline tl;
    MediaLink* x = linkOf(tl.video(0, "/d/x.mov", 0, 10));
    MediaLink* y = linkOf(tl.video(0, "/d/y.mov", 0, 10));
    MediaLink* z = linkOf(tl.video(0, "/d/z.mov", 0, 10));
    SynchroSequence::LinkParents parents;
    // Looking up a link that was never registered gives null; it does not become its own root.
    EXPECT_EQ(SynchroSequence::linkFind(parents, x), nullptr);
    SynchroSequence::linkMakeSet(parents, x);
    SynchroSequence::linkMakeSet(parents, y);
    SynchroSequence::linkMakeSet(parents, z);
    SynchroSequence::linkMakeSet(parents, nullptr);
    EXPECT_EQ(parents.size(), 3u);
    parents[y] = x;
    EXPECT_EQ(SynchroSequence::linkFind(parents, y), x);
    EXPECT_EQ(parents[y], x);
    // Builds the chain z to y to x, so the next find has to walk two steps and can then point z
    // straight at x.
    parents[z] = y;
    SynchroSequence::linkMakeSet(parents, z);  // already has a parent: unchanged
    EXPECT_EQ(SynchroSequence::linkFind(parents, z), x);
    EXPECT_EQ(parents[z], x) << "path compressed";
}

TEST(SynchroUnions, OriginEarliestClipAndSolvedStart)
{
    Model m;
    Clip* a = m.tl.video(0, "/d/a.mov", 300, 100);
    Clip* b = m.tl.video(0, "/d/b.mov", 120, 100);
    Clip* sib = m.tl.video(1, "/d/sib.mov", 10, 100);
    // Set before load, which turns it into an origin of 120 - 40 = 80.
    b->in = 40;
    m.load();
    // The sibling's origin of 10 is the lowest on the timeline. Were siblings counted, it would
    // decide the start and the earliest clip of union 0 instead of b's 80.
    m.ss.siblingLinks.insert(linkOf(sib));
    auto& g0 = m.group({a, sib});
    g0.solved[linkOf(a)] = 1000;
    m.group({sib});
    auto& g2 = m.group({b});
    g2.solved[linkOf(b)] = 500;
    m.ss.unions.resize(3);
    m.ss.unions[0].groupIndices = {0, 2, 7};  // 7 is no group: skipped
    m.ss.unions[1].groupIndices = {1};        // siblings only

    EXPECT_EQ(m.ss.unionOriginalStart(0), 80);
    EXPECT_EQ(m.ss.unionEarliestClip(0), b);
    EXPECT_EQ(m.ss.unionOriginalStart(1), 0);
    EXPECT_EQ(m.ss.unionEarliestClip(1), nullptr);
    EXPECT_EQ(m.ss.unionOriginalStart(2), 0);
    // A clip's solved start is its link's solved value plus its in point: 1000 + 0 for a, 500 + 40
    // = 540 for b.
    EXPECT_EQ(m.ss.solvedClipStart(0, a), 1000);
    EXPECT_EQ(m.ss.solvedClipStart(0, b), 540);
    EXPECT_EQ(m.ss.solvedClipStart(1, b), 40) << "a link in none of the union's groups: the in point";
    EXPECT_EQ(m.ss.solvedClipStart(0, nullptr), 0);
}

TEST(SynchroUnions, OrderByRecordingTimeThenSizeThenIndex)
{
    Model m;
    std::vector<Clip*> c;
    // Later clips start earlier, from 1000 for c0 down to 500 for c5, so ordering by origin runs
    // against ordering by index.
    for (int i = 0; i < 6; ++i)
        c.push_back(m.tl.video(0, "/d/c" + std::to_string(i) + ".mov", 1000 - i * 100, 50));
    m.load();
    m.group({c[0]});          // 0
    m.group({c[1], c[2]});    // 1
    m.group({c[3]});          // 2
    m.group({c[4]});          // 3
    m.group({c[5]});          // 4
    m.ss.unions.resize(5);
    for (int u = 0; u < 5; ++u)
        m.ss.unions[u].groupIndices = {u};
    m.ss.linkCreationTime[linkOf(c[0])] = 5000;
    // A time of 0 has to be passed over. Union 1 then takes 5000 from c2; read as a real time, 0
    // would put it ahead of the untimed unions in the sorted result below.
    m.ss.linkCreationTime[linkOf(c[1])] = 0;  // unknown
    m.ss.linkCreationTime[linkOf(c[2])] = 5000;
    m.ss.linkCreationTime[linkOf(c[3])] = 5000;

    struct Case {
        int a, b;
        bool before;
    };
    const Case cases[] = {
        {1, 0, true},   // same time, more links first
        {0, 1, false},
        {0, 2, true},   // same time and size: lower index
        {2, 0, false},
        {4, 3, true},   // untimed: by timeline origin (c5 at 500, c4 at 600)
        {3, 4, false},
        {4, 0, true},   // origin 500 against a recording time of 5000
        {2, 2, false},
    };
    // The last row compares a union with itself. It has to be false, because std::stable_sort
    // requires a strict ordering.
    for (const Case& k : cases)
        EXPECT_EQ(m.ss.unionPlacesBefore(k.a, k.b), k.before) << k.a << " before " << k.b;

    std::vector<int> order = {0, 1, 2, 3, 4};
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return m.ss.unionPlacesBefore(x, y); });
    EXPECT_EQ(order, (std::vector<int>{4, 3, 1, 0, 2}));
}

TEST(SynchroUnions, GapThroughASharedLinkOrTheInputTimeline)
{
    // Union 1 (b) is placed before union 0 (a).
    Model m;
    Clip* p1 = m.tl.video(0, "/d/p1.mov", 0, 100);
    Clip* p2 = m.tl.video(0, "/d/p2.mov", 300, 100);
    Clip* shared = m.tl.video(1, "/d/shared.mov", 50, 100);
    Clip* u1 = m.tl.video(0, "/d/u1.mov", 900, 100);
    // Set apart from the clips' own starts of 0 and 900, so the result shows which of the two
    // positions the gap is taken from.
    p1->xmlStart = 10;
    u1->xmlStart = 700;
    p2->sourceDuration = 150;  // longer than its duration: counts for the end
    m.load();
    auto& gp = m.group({p1, p2, shared});
    gp.solved[linkOf(p1)] = 0;
    gp.solved[linkOf(p2)] = 200;
    gp.solved[linkOf(shared)] = 20;
    auto& gu = m.group({u1, shared});
    gu.solved[linkOf(u1)] = 0;
    gu.solved[linkOf(shared)] = 60;
    // Union and group numbers are crossed here: union 0 holds group 1 and union 1 holds group 0.
    // Code that took a union index for a group index would read the wrong members.
    m.ss.unions.resize(2);
    m.ss.unions[0].groupIndices = {1};
    m.ss.unions[1].groupIndices = {0};

    // maxEnd over the previous union: p2 at 200 + 150 = 350. Shared link: 60 - 20 + 0 - 350.
    EXPECT_EQ(m.ss.unionGap(0, 1), -310);

    // Without the shared link the input timeline decides: 0 + 700 - 10 - 350.
    m.ss.siblingLinks.insert(linkOf(shared));
    EXPECT_EQ(m.ss.unionGap(0, 1), 340);

    // A previous union without clips gives 0.
    m.ss.unions[1].groupIndices = {};
    EXPECT_EQ(m.ss.unionGap(0, 1), 0);
}

TEST(SynchroShiftFrames, PreciseUnitsAndStartOffsets)
{
    PlacerTimeline tl;
    Clip* a = tl.audio(0, "/d/a.wav", 0, 10);
    Clip* b = tl.audio(0, "/d/b.wav", 0, 10);
    SynchroCache cacheA(linkOf(a)), cacheB(linkOf(b));
    // Padding is counted at the file's own rate, so 48000 samples are one second, or 25 frames,
    // and not 48000 samples at the 11025 Hz of the shifts.
    PlacerTimeline::file(a)->audio.sampleRate = 48000;
    PlacerTimeline::file(b)->audio.sampleRate = 48000;
    MatchTableRecord record;
    record.cacheA = &cacheA;
    record.cacheB = &cacheB;

    struct Case {
        int32_t precise;
        uint8_t hasPrecise;
        float refineRate;
        int32_t refineShift, roughShift;
        int64_t offsetA, offsetB;
        int64_t frames;
    };
    // At 25 fps and 11025 Hz a frame is 441 samples, and results go to the nearest frame. The
    // first row gives 2255 / 441 = 5.11, so 5; a nonzero precise shift counts even without its
    // flag. The refine row gives 22000 / 441 = 49.9, so 50, and the rough row 11000 / 441 = 24.9,
    // so 25, where truncation would give 24.
    const Case cases[] = {
        {2255, 0, 0.0f, 0, 0, 0, 0, 5},
        {0, 1, 0.9f, 100, 50, 0, 0, 0},      // a precise zero wins over the units
        {0, 0, 0.9f, 100, 50, 0, 0, 50},     // 100 refine units of 220 samples
        {0, 0, 0.0f, 100, 50, 0, 0, 25},     // no refine: the rough shift
        {0, 0, 0.0f, 0, 0, 48000, 0, -25},   // a one-second later start of the first cache
        {0, 0, 0.0f, 0, -1, 0, 0, 0},        // -220 samples: -0.499 frames, nearest 0
    };
    for (const Case& c : cases) {
        // The record and both caches are shared by the rows, so each row writes every input again
        // and nothing carries over from the one before.
        record.rates.precise = c.precise;
        record.rates.hasPrecise = c.hasPrecise;
        record.rates.refineRate = c.refineRate;
        record.rates.refineShift = c.refineShift;
        record.rates.roughShift = c.roughShift;
        cacheA.initialPadding = c.offsetA;
        cacheB.initialPadding = c.offsetB;
        EXPECT_EQ(SynchroSequence::shiftFramesForRecord(record, 220, 25.0, 11025.0), c.frames)
            << c.precise << "/" << c.refineShift << "/" << c.roughShift << "/" << c.offsetA;
    }
}

TEST(SynchroLinkOrder, MapsWalkInMediaFileOrder)
{
    PlacerTimeline tl;
    std::vector<MediaLink*> links;
    for (int i = 0; i < 8; ++i)
        links.push_back(linkOf(tl.video(0, "/d/f" + std::to_string(i) + ".mov", 0, 10)));
    LinkMap<int> map;
    // Filled from the last file to the first, so a walk in insertion order would fail.
    for (int i = 7; i >= 0; --i)
        map[links[static_cast<size_t>(i)]] = i;
    int expected = 0;
    for (const auto& [link, value] : map)
        EXPECT_EQ(value, expected++);
    // The ordering has to cope with a link whose file is null, without reading through it.
    MediaLink bare(nullptr);
    map[&bare] = -1;
    EXPECT_EQ(map.begin()->first, &bare) << "links without a file come first";
}
