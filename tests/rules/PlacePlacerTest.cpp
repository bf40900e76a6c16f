/*
 * Lays out clips by recording time, file name and track, and checks the resulting starts, placed
 * groups, repairs and trace. A test adds tracks and clips to a Placing fixture, then either runs
 * the whole placer or prepares it and calls single steps, to see values that later steps would
 * change. The fixture gives the placer a file list built from the project, and the steps that
 * compare names need that list analysed first. Expected numbers are milliseconds, on a 25 fps
 * frame grid unless a test says otherwise.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "rules/RulesFileList.h"
#include "rules/RulesPlacer.h"
#include "tests/rules/ModelFixture.h"
#include "tests/support/SynchLogCapture.h"

using namespace rules;
using rules_test::startsOf;
using tarvelo::test::SynchLogCapture;

namespace {

// The 64-bit type matters: sums such as kT0 + 3 * kDay do not fit in an int, and tests narrow
// explicitly where a start is needed.
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;
// Some afternoon in 2023, in ms since 1970.
constexpr int64_t kT0 = 1686999630000;

// A rules sequence over real media files of a project, so that the file list can name them.
struct Placing {
    // The list is built over project, and the placer holds pointers to settings, seq and the list,
    // so a Placing must not be copied or moved once it has been made ready.
    Project project;
    RSequence seq;
    std::unique_ptr<RFileList> list;
    RPlacerSettings settings;
    RPlacer placer;

    explicit Placing(double fps = 25.0) { seq.fps = fps; }

    // A negative family uses the current track count as the number, so tracks made one after
    // another with the default each get a family of their own.
    RTrack* track(int family = -1)
    {
        return rules_test::addTrack(seq, family < 0 ? seq.trackCount() : family);
    }

    // A clip of the file at `path` (no recording time when recTime is negative), put at 0.
    RClip* clip(RTrack* t, const std::string& path, int64_t recTime, int duration, int start = 0)
    {
        MediaFile* f = project.addMediaFile(path);
        f->recTimeMs = recTime;
        RClip* c = rules_test::putClip(seq, t, start, duration);
        c->media = project.linkForFile(f);
        c->fileName = f->fileName;
        // Takes the file just added as the last one in the project. Traces print this number after
        // the apostrophe, as in CLIP0002.MOV'1.
        c->mediaNo = int(project.mediaFiles.size()) - 1;
        c->recTimeMs = recTime;
        return c;
    }

    // Call this after the last clip has been added, since the list is made from the project as it
    // stands now. Each call replaces the list with one not yet analysed, and the placer is rebuilt
    // with it because its old list pointer is no longer valid.
    RPlacer& ready(int placeOrder = 0)
    {
        list = std::make_unique<RFileList>(&project);
        settings.placeOrder = placeOrder;
        placer = RPlacer{0, &settings, &seq, list.get()};
        return placer;
    }

    // Goes through ready() again, so a test may call single steps first and then the whole run;
    // the clips keep the starts those steps gave them.
    void run(int placeOrder = 0)
    {
        ready(placeOrder);
        placerRun(placer, &seq);
    }
};

} // namespace

// ---- placement by recording time

TEST(PlacePlacer, TwelveHourCapBetweenRecordings)
{
    Placing p;
    RTrack* t = p.track();
    RClip* first = p.clip(t, "/cam/CLIP0001.MOV", kT0, 10000);
    RClip* later = p.clip(t, "/cam/CLIP0002.MOV", kT0 + 3 * kDay, 10000);
    SynchLogCapture log;
    p.run();
    EXPECT_EQ(first->start, 0);
    EXPECT_EQ(later->start, 10000 + 43200000);  // twelve hours after the end of the first
    EXPECT_TRUE(first->flags & kClipPlacedByRecTime);
    EXPECT_TRUE(later->flags & kClipPlacedByRecTime);
    // A gap of the full twelve hours is too long for one placed group, even though the two names
    // follow each other.
    EXPECT_EQ(t->placedGroups.size(), 2);
    EXPECT_EQ(log.lines.front(), "Placing started");
    EXPECT_EQ(log.lines.back(), "Placing finished");
    EXPECT_SEQ_OK(p.seq);
}

TEST(PlacePlacer, CapHalvesUntilTheLastStartFits)
{
    // Sixty recordings a year apart: at twelve hours a gap the last start would pass 2^31 ms.
    Placing p;
    RTrack* t = p.track();
    std::vector<RClip*> clips;
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/cam/CLIP%04d.MOV", i + 1);
        clips.push_back(p.clip(t, name, kT0 + i * 365 * kDay, 1000));
    }
    p.run();
    for (size_t i = 1; i < clips.size(); ++i)
        ASSERT_EQ(clips[i]->start - clips[i - 1]->end(), 6 * kHour) << i;
    EXPECT_EQ(clips.front()->start, 0);
    // With twelve hours a gap the last start would be 59 * 43201000 = 2548859000, above
    // 2147483647. With six it is 59 * 21601000 = 1274459000, which fits.
    EXPECT_EQ(clips.back()->start, 59 * (6 * kHour + 1000));
    EXPECT_SEQ_OK(p.seq);
}

TEST(PlacePlacer, DurationsBeyondTheTimelineAreHeldAtItsEnd)
{
    Placing p;
    RTrack* t = p.track();
    // Two such clips in a row already need 3000000000 ms, more than a 32-bit time can hold.
    const int d = 1500000000;
    std::vector<RClip*> clips{
        p.clip(t, "/rec/A.WAV", kT0, d),
        p.clip(t, "/rec/B.WAV", kT0 + 1600000000, d),
        p.clip(t, "/rec/C.WAV", kT0 + 3200000000, d),
    };
    SynchLogCapture log;
    p.ready();
    placerPlaceByRecTime(p.placer);
    EXPECT_TRUE(log.has("Placing by recording time: the clips' durations pass the timeline's range, 2 clips held at its end"));
    EXPECT_EQ(clips[0]->start, 0);
    // The latest start that keeps the clip inside the timeline, on a frame.
    EXPECT_EQ(clips[1]->start, 647483640);
    EXPECT_EQ(clips[2]->start, 647483640);

    p.run();
    for (const RClip* c : clips) {
        ASSERT_TRUE(c->track);
        EXPECT_GE(c->start, 0);
        EXPECT_LE(int64_t(c->start) + c->duration, int64_t(kMaxTime));
    }
    EXPECT_SEQ_OK(p.seq);
}

TEST(PlacePlacer, LateSingleClipStartsAtTwelveHoursThenAtZero)
{
    Placing p;
    RClip* c = p.clip(p.track(), "/cam/A001.MOV", kT0, 5000, 777);
    p.ready();
    placerPlaceByRecTime(p.placer);
    // The time step alone caps the distance from zero at twelve hours, however large the recording
    // time is. The whole run below then closes this leading gap. The initial start of 777 plays no
    // part.
    EXPECT_EQ(c->start, 43200000);
    p.run();
    EXPECT_EQ(c->start, 0);
}

TEST(PlacePlacer, StartsRoundToFrames)
{
    struct Case {
        double fps;
        int64_t recTime;
        int start;
    };
    // At 25 fps 1019 ms is 25.475 frames and gives frame 25, or 1000 ms. At 24 fps 1030 ms is
    // 24.72 frames, so frame 25, whose 1041.67 ms is cut to 1041. At 30000/1001 fps frame 30 lies
    // at 1001 ms.
    const Case cases[] = {
        {25.0, 1000, 1000},
        {25.0, 1019, 1000},
        {25.0, 1020, 1040},  // half a frame rounds away from zero
        {25.0, 20, 40},
        {25.0, 19, 0},
        {25.0, 0, 0},
        {25.0, -5000, 0},  // no recording time counts as 0
        {24.0, 1000, 1000},
        {24.0, 1030, 1041},
        {30000.0 / 1001.0, 1000, 1001},
        {30000.0 / 1001.0, 43200000, 43199990},
    };
    for (const Case& c : cases) {
        Placing p(c.fps);
        RClip* clip = p.clip(p.track(), "/cam/A.MOV", c.recTime, 1000, 500);
        p.ready();
        placerPlaceByRecTime(p.placer);
        EXPECT_EQ(clip->start, c.start) << c.fps << " fps, " << c.recTime << " ms";
    }
}

TEST(PlacePlacer, EqualRecordingTimesKeepCollectionOrder)
{
    Placing p;
    RTrack* t0 = p.track();
    RTrack* t1 = p.track();
    // No recording times: every clip starts at 0 and the overlaps move to new tracks.
    RClip* a = p.clip(t0, "/x/B.MOV", -1, 4000, 100);
    // A.MOV sorts before B.MOV by name, yet it is this clip that has to leave the track: at equal
    // times the one added first keeps its place.
    RClip* b = p.clip(t0, "/x/A.MOV", -1, 4000, 9000);
    RClip* c = p.clip(t1, "/x/C.WAV", -1, 4000, 50);
    p.run(2);
    EXPECT_EQ(startsOf({a, b, c}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(a->track, t0);
    EXPECT_NE(b->track, t0);
    EXPECT_EQ(b->track->typeId, t0->typeId);
    EXPECT_EQ(c->track, t1);
    EXPECT_EQ(p.seq.trackCount(), 3);
    EXPECT_SEQ_OK(p.seq);
}

// ---- placed groups

TEST(PlacePlacer, PlacedGroupsOfNameSuccessors)
{
    struct Case {
        const char* second;
        int64_t startHours;
        bool strict;
        int groups;
    };
    // Hours 11 and 13 lie on either side of the twelve-hour limit. CLIP0009 does not continue the
    // run, so it gets its own group even one hour away and with the loose test.
    const Case cases[] = {
        {"/cam/CLIP0002.MOV", 11, true, 1},
        {"/cam/CLIP0002.MOV", 13, true, 2},
        {"/cam/CLIP0002.MOV", 11, false, 1},
        // Same run, not adjacent (CLIP0002 is on another track): only the loose test joins.
        {"/cam/CLIP0003.MOV", 11, true, 2},
        {"/cam/CLIP0003.MOV", 11, false, 1},
        // Another run.
        {"/cam/CLIP0009.MOV", 1, false, 2},
    };
    for (const Case& c : cases) {
        Placing p;
        RTrack* t = p.track();
        RTrack* other = p.track();
        RClip* a = p.clip(t, "/cam/CLIP0001.MOV", -1, 1000, 0);
        // This file makes CLIP0001 to CLIP0003 one unbroken run in the list. Without it, CLIP0003
        // would not be joined to CLIP0001 and would count as another run.
        p.clip(other, "/cam/CLIP0002.MOV", -1, 1000, 0);
        RClip* b = p.clip(t, c.second, -1, 1000, int(c.startHours * kHour));
        SynchLogCapture log;
        p.ready();
        // Runs are known only after the analysis, and this step is called directly, so the test
        // has to ask for it.
        p.list->analyse();
        // The two numbers are a half-open track range: 0, 1 covers the first track only.
        placerMakePlacedGroupsByPathAndTimeContiguity(p.placer, 0, 1, c.strict);
        EXPECT_EQ(t->placedGroups.size(), c.groups) << c.second << " " << c.startHours << " h";
        EXPECT_EQ(a->groupOfType(GroupTypePlaced) == b->groupOfType(GroupTypePlaced), c.groups == 1);
        EXPECT_EQ(t->placedGroups.at(0)->track, t);
        // The range leaves the other track alone.
        EXPECT_EQ(other->placedGroups.size(), 0);
        EXPECT_SEQ_OK(p.seq);
    }
}

TEST(PlacePlacer, TimeContiguityAndOneGroupPerTrack)
{
    Placing p;
    RTrack* t = p.track();
    RTrack* empty = p.track();
    RClip* a = p.clip(t, "/x/Z.MOV", -1, 1000, 0);
    RClip* b = p.clip(t, "/x/A.MOV", -1, 1000, int(12 * kHour) - 1);
    RClip* c = p.clip(t, "/x/Q.MOV", -1, 1000, int(24 * kHour) - 1);
    p.ready();
    // b starts one millisecond less than twelve hours after a and joins it; c starts exactly
    // twelve hours after b and opens a new group.
    placerMakePlacedGroupsByTimeContiguity(p.placer, 0, 2);
    ASSERT_EQ(t->placedGroups.size(), 2);
    EXPECT_EQ(t->placedGroups.at(0)->clips, (std::vector<RClip*>{a, b}));
    EXPECT_EQ(t->placedGroups.at(1)->clips, (std::vector<RClip*>{c}));
    EXPECT_EQ(empty->placedGroups.size(), 0);

    // Regrouping replaces the two groups from before instead of adding to them, and a track
    // without clips still gets one, empty.
    placerMakePlacedGroupsByOneOnTrack(p.placer, 0, 2);
    ASSERT_EQ(t->placedGroups.size(), 1);
    EXPECT_EQ(t->placedGroups.at(0)->clips, (std::vector<RClip*>{a, b, c}));
    ASSERT_EQ(empty->placedGroups.size(), 1);
    EXPECT_EQ(empty->placedGroups.at(0)->size(), 0);
    EXPECT_SEQ_OK(p.seq);
}

TEST(PlacePlacer, GradesOfPlaces)
{
    Placing p;
    RTrack* t = p.track();
    RClip* a = p.clip(t, "/x/A.MOV", -1, 1000, 0);
    RClip* b = p.clip(t, "/x/B.MOV", -1, 1000, 500);
    RClip* c = p.clip(t, "/x/C.MOV", -1, 1000, 1500);
    RClip* alone = p.clip(p.track(), "/x/D.MOV", -1, 1000, 0);
    p.ready();
    // The range leaves out the second track, so its clip has no placed group when the grades are
    // made.
    placerMakePlacedGroupsByOneOnTrack(p.placer, 0, 1);
    placerGradePlaces(p.placer);
    EXPECT_TRUE(a->inPlacedGroup);
    // a covers 0 to 1000 and b covers 500 to 1500, so the overlap makes the place of both not
    // free.
    EXPECT_FALSE(a->placeFree);
    EXPECT_FALSE(b->placeFree);
    EXPECT_TRUE(c->placeFree);  // touching the end of the one before is free
    EXPECT_FALSE(alone->inPlacedGroup);
    EXPECT_TRUE(alone->placeFree);
}

// ---- time-order repair

TEST(PlacePlacer, NameOrderRepairMovesTheEarlierNameBeforeItsSuccessor)
{
    {
        Placing p;
        RTrack* t = p.track();
        RClip* c2 = p.clip(t, "/cam/CLIP0002.MOV", kT0, 10000);
        RClip* c1 = p.clip(t, "/cam/CLIP0001.MOV", kT0 + 60000, 20000);
        p.run(0);
        // CLIP0001 ends where CLIP0002 starts.
        EXPECT_EQ(c1->start, 0);
        EXPECT_EQ(c2->start, 20000);
        EXPECT_SEQ_OK(p.seq);
    }
    {
        // No room before CLIP0002: CLIP0001 starts at 0 and the rest of the track is pushed.
        Placing p;
        RTrack* t = p.track();
        RClip* c2 = p.clip(t, "/cam/CLIP0002.MOV", 5000, 10000);
        RClip* c1 = p.clip(t, "/cam/CLIP0001.MOV", 60000, 20000);
        RClip* c3 = p.clip(t, "/cam/CLIP0003.MOV", 100000, 1000);
        // The steps are called one by one here because a whole run would also close the leading
        // gap and hide where the repair put the clips.
        p.ready(0);
        p.list->analyse();
        placerPlaceByRecTime(p.placer);
        placerMakePlacedGroupsByPathAndTimeContiguity(p.placer, 0, 1, true);
        placerFixClipsTimeUnorder(p.placer);
        // CLIP0001 needs 20000 ms but has only 5000 before CLIP0002. From 0 it ends at 20000,
        // which pushes CLIP0002 by 15000, and CLIP0003 moves by the same amount, from 100000 to
        // 115000.
        EXPECT_EQ(startsOf({c1, c2, c3}), (std::vector<int>{0, 20000, 115000}));
        // The track's own clip order has to follow the new starts, not just the start values.
        EXPECT_EQ(t->physical, (std::vector<RClip*>{c1, c2, c3}));
        EXPECT_SEQ_OK(p.seq);
    }
}

TEST(PlacePlacer, RepairByPlaceOrder)
{
    // B was recorded before A; A's name sorts first and belongs to another run.
    struct Case {
        int placeOrder;
        int startA;
        int startB;
    };
    // For order 3, B is first placed at the twelve-hour cap, 43200000, and A goes to half of that,
    // 21600000. Closing the leading gap then brings A to 0 and B to 21600000.
    const Case cases[] = {
        {0, 60000, 0},          // needs both in one run
        {2, 60000, 0},          // no repair
        {3, 0, 21600000},       // another run: halfway before its successor
        {4, 60000, 0},          // remembered places decide: nothing memorised
    };
    for (const Case& c : cases) {
        Placing p;
        RTrack* t = p.track();
        RClip* b = p.clip(t, "/x/B.MOV", kT0, 10000);
        RClip* a = p.clip(t, "/x/A.MOV", kT0 + 60000, 10000);
        p.run(c.placeOrder);
        EXPECT_EQ(a->start, c.startA) << "placeOrder " << c.placeOrder;
        EXPECT_EQ(b->start, c.startB) << "placeOrder " << c.placeOrder;
        EXPECT_SEQ_OK(p.seq);
    }
}

TEST(PlacePlacer, RepairClosesGapsLeftByOtherTracks)
{
    // The track's third clip sits 23 hours after its first: the recording-time cap only holds
    // across all tracks, the repair brings the track's own gap back.
    struct Case {
        const char* third;
        int64_t expectedGap;
    };
    const Case cases[] = {
        {"/cam/CLIP0002.MOV", 12 * kHour - 1000},  // same run: just under the contiguity
        {"/cam/Z.MOV", 12 * kHour},                // another run: the fixed cap
    };
    for (const Case& c : cases) {
        Placing p;
        RTrack* t = p.track();
        RClip* first = p.clip(t, "/cam/CLIP0001.MOV", kT0, 1000);
        // This recording fills the hour from 11 to 12, so neither gap in the combined timeline
        // reaches twelve hours and the time step caps nothing. On the first track alone the gap is
        // still almost 23 hours.
        p.clip(p.track(), "/rec/ZOOM0001.WAV", kT0 + 11 * kHour, int(kHour));
        RClip* third = p.clip(t, c.third, kT0 + 23 * kHour, 1000);
        p.run(0);
        EXPECT_EQ(third->start - first->end(), c.expectedGap) << c.third;
        EXPECT_SEQ_OK(p.seq);
    }
}

TEST(PlacePlacer, PlaceGetOrder)
{
    RGroup g1, g2;
    RClip a, b;
    struct Case {
        int orderA, orderB;
        bool sameGroup;
        int expected;
    };
    // In one group 1 means directly next, 2 means further on, and the sign gives the direction:
    // from 1 to 4 is 2. Across groups a difference is 3 even between neighbours such as 3 and 4.
    // Equal orders give 0 either way.
    const Case cases[] = {
        {3, 4, true, 1}, {4, 3, true, -1}, {1, 4, true, 2}, {4, 1, true, -2}, {2, 2, true, 0},
        {3, 4, false, 3}, {4, 3, false, -3}, {2, 2, false, 0}, {0, 1, false, 3},
    };
    for (const Case& c : cases) {
        a.initialOrder = c.orderA;
        b.initialOrder = c.orderB;
        a.placedGroup = &g1;
        b.placedGroup = c.sameGroup ? &g1 : &g2;
        EXPECT_EQ(placeGetOrder(&a, &b), c.expected) << c.orderA << " " << c.orderB << " " << c.sameGroup;
    }
    a.placedGroup = nullptr;
    b.placedGroup = nullptr;
    a.initialOrder = 0;
    b.initialOrder = 1;
    EXPECT_EQ(placeGetOrder(&a, &b), 1);  // no group on either side counts as the same
}

// ---- whole run and its trace

TEST(PlacePlacer, OverlapsMoveToNewTracksAndTheTraceNamesEveryClip)
{
    Placing p;
    RTrack* t = p.track();
    RClip* c1 = p.clip(t, "/cam/CLIP0001.MOV", kT0, 10000);
    RClip* c2 = p.clip(t, "/cam/CLIP0002.MOV", kT0 + 10000, 10000);
    // Recorded from 5000 to 8000, inside CLIP0001, so it cannot stay on the track. CLIP0002 starts
    // exactly where CLIP0001 ends, which is no overlap.
    RClip* z = p.clip(t, "/rec/ZOOM0001.WAV", kT0 + 5000, 3000);
    SynchLogCapture log;
    p.run(0);

    EXPECT_EQ(startsOf({c1, z, c2}), (std::vector<int>{0, 5000, 10000}));
    ASSERT_EQ(p.seq.trackCount(), 2);
    RTrack* relief = p.seq.tracks[1].get();
    EXPECT_EQ(c1->track, t);
    EXPECT_EQ(c2->track, t);
    EXPECT_EQ(z->track, relief);
    EXPECT_EQ(relief->typeId, t->typeId);

    // The whole trace is compared, so an added or reordered line fails the test. clipBefore and
    // clipAfter go by start across tracks: CLIP0001 is followed by ZOOM0001 on the other track.
    // pInitialTrack still names the first track for ZOOM0001 after its move.
    const std::vector<std::string> expected{
        "Placing started",
        "\"FILE NAME TEMPLATE GROUPS: CLIP000 ;  ; \"",
        "PLACING RESULTS:",
        "TRACK = 0",
        "GROUP = 0",
        "\"CLIP0001.MOV'0\" start = 0 clipBefore = \"none\" clipAfter = \"ZOOM0001.WAV'2\" "
        "pInitialTrack = SynchroTrack(0x1) pInitialGroup = 0x1 grade = false false",
        "\"CLIP0002.MOV'1\" start = 10000 clipBefore = \"ZOOM0001.WAV'2\" clipAfter = \"none\" "
        "pInitialTrack = SynchroTrack(0x1) pInitialGroup = 0x2 grade = false true",
        "TRACK = 1",
        "GROUP = 0",
        "\"ZOOM0001.WAV'2\" start = 5000 clipBefore = \"CLIP0001.MOV'0\" clipAfter = \"CLIP0002.MOV'1\" "
        "pInitialTrack = SynchroTrack(0x1) pInitialGroup = 0x3 grade = false false",
        "Placing finished",
    };
    EXPECT_EQ(log.lines, expected);
    EXPECT_SEQ_OK(p.seq);
}

TEST(PlacePlacer, SameInputSameLayout)
{
    // Builds everything anew on each call, so that a result depending on object addresses or on
    // state left by an earlier run can show up as a difference.
    auto layout = [] {
        Placing p;
        RTrack* t0 = p.track();
        RTrack* t1 = p.track();
        std::vector<RClip*> clips;
        for (int i = 0; i < 12; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "/cam%d/C%03d.MOV", i % 3, 12 - i);
            // i * 7919 % 13 runs 0, 2, 4 up to 12 and then 1, 3, 5, 7, 9, so the times are
            // distinct but out of order. Clips of 90 seconds and more on one-minute steps also
            // overlap.
            clips.push_back(p.clip(i % 2 ? t1 : t0, name, kT0 + (i * 7919 % 13) * 60000, 90000 + i * 1000));
        }
        SynchLogCapture log;
        p.run(0);
        std::vector<int> out;
        // Packs start and track index into one int. This stays unambiguous for indexes below 15
        // and fits for starts below 2^31 / 16 = 134217728 ms.
        for (const RClip* c : clips)
            out.push_back(c->start * 16 + (c->track ? c->track->index : -1));
        return std::make_pair(out, log.lines);
    };
    EXPECT_EQ(layout(), layout());
}

TEST(PlacePlacer, RepairTargetsByOrderCode)
{
    struct Item {
        const char* name;
        int start;
        int duration;
    };
    struct Case {
        const char* what;
        int placeOrder;
        std::vector<Item> track;  // in start order
        std::vector<int> starts;  // afterwards, same order
    };
    // In the same run the clip itself is centred: between 1000 and 10000, a 1000 ms clip starts at
    // 5000. For an earlier run its start goes to the gap's centre, (1000 + 10000) / 2 = 5500. In
    // the pushed case half of 1000 is 500, the 5000 ms clip ends at 5500, and CLIP0003 moves
    // there. With an overlapping predecessor there is no gap, and the start is 10000 / 2 = 5000.
    const Case cases[] = {
        {"same run, no clip before: halfway", 0, {{"CLIP0003", 10000, 1000}, {"CLIP0001", 50000, 1000}}, {10000, 5000}},
        {"same run, pushed", 0, {{"CLIP0003", 1000, 1000}, {"CLIP0001", 50000, 5000}}, {5500, 500}},
        {"same run after a direct predecessor: at its end", 0,
         {{"CLIP0001", 0, 1000}, {"CLIP0004", 10000, 1000}, {"CLIP0002", 50000, 1000}}, {0, 10000, 1000}},
        {"same run, in the middle of the gap", 0,
         {{"CLIP0001", 0, 1000}, {"CLIP0005", 10000, 1000}, {"CLIP0003", 50000, 1000}}, {0, 10000, 5000}},
        {"earlier run, no clip before", 3, {{"Z", 10000, 1000}, {"CLIP0001", 50000, 1000}}, {10000, 5000}},
        {"earlier run after a direct predecessor", 3,
         {{"CLIP0001", 0, 1000}, {"Z", 10000, 1000}, {"CLIP0002", 50000, 1000}}, {0, 10000, 1000}},
        {"earlier run, gap centre", 3,
         {{"CLIP0001", 0, 1000}, {"Z", 10000, 1000}, {"CLIP0003", 50000, 1000}}, {0, 10000, 5500}},
        {"earlier run, predecessor overlapping", 3,
         {{"CLIP0001", 0, 20000}, {"Z", 10000, 1000}, {"CLIP0002", 50000, 1000}}, {0, 10000, 5000}},
        // Without the same run the name-order repair leaves other runs alone.
        {"other run under order 0", 0, {{"Z", 10000, 1000}, {"CLIP0001", 50000, 1000}}, {10000, 50000}},
    };
    for (const Case& c : cases) {
        Placing p;
        RTrack* t = p.track();
        // The whole run exists in the folder, so that the relative group holds every counter.
        for (const char* n : {"CLIP0001", "CLIP0002", "CLIP0003", "CLIP0004", "CLIP0005", "Z"})
            p.project.addMediaFile(std::string("/x/") + n + ".MOV");
        std::vector<RClip*> clips;
        for (const Item& it : c.track)
            clips.push_back(p.clip(t, std::string("/x/") + it.name + ".MOV", -1, it.duration, it.start));
        SynchLogCapture log;
        p.ready(c.placeOrder);
        p.list->analyse();
        // Called without the time step before it, so the repair works on exactly the starts given
        // in the table.
        placerFixClipsTimeUnorder(p.placer);
        EXPECT_EQ(startsOf(clips), c.starts) << c.what;
        EXPECT_SEQ_OK(p.seq);
    }
}
