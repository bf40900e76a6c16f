/*
 * Checks the classic Placer from its building blocks up to a full run: family keys, number parsing
 * and order codes, then recording-time places, group numbering and grades, and last run() with its
 * log. The later steps rest on the earlier ones, since groups and grades depend on families and on
 * how names count up. Tests build a PlacerTimeline at 25 fps, set media times or clip fields by
 * hand, run one step and compare exact frames, ids or log lines. Places taken from recording times
 * go to memorizedStart here, while the editorial start stays as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/Placer.h"
#include "classic/PlacerTimeline.h"
#include "support/LogCapture.h"

using tarvelo::test::LogCapture;
using tarvelo::test::PlacerTimeline;

namespace {

// 64-bit on purpose: products such as 59 * 20 h in milliseconds exceed a 32-bit int.
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDay0 = 1767225600000;  // 2026-01-01 00:00 UTC

// Keeps the info and debug lines whose message begins with one of the heads, in log order.
// rfind(text, 0) == 0 can match only at position 0, so it is a prefix test.
std::vector<std::string> linesStartingWith(const LogCapture& log, const std::vector<std::string>& heads)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        for (const std::string& head : heads)
            if (line.rfind("[INF] " + head, 0) == 0 || line.rfind("[DBG] " + head, 0) == 0) {
                out.push_back(line);
                // A line is taken once even if several heads fit it.
                break;
            }
    return out;
}

}  // namespace

// The key is up to two parent folders, then '|' and the file name, all in lower case with each
// digit run turned into '#'. Clips of one card thus share a key whatever their number: C0101 and
// C0937 give the same one.
TEST(PlacerFamilyKey, FoldersAndNamePattern)
{
    struct Case {
        const char* path;
        const char* key;
    };
    // Camera structure folders such as PRIVATE, M4ROOT and CLIP are skipped, so the two folders
    // above them count. Drive letters, spaces and non-ASCII bytes drop out, and without a usable
    // folder the key has no '|'. The split literal before "B1.mp4" is needed because a hex escape
    // would otherwise swallow the B and the 1 as further digits.
    const Case cases[] = {
        {"/shoot/Day1/CamA/PRIVATE/M4ROOT/CLIP/C0101.MP4", "day1/cama|c#.mp#"},
        {"/shoot/Day1/CamA/PRIVATE/M4ROOT/CLIP/C0937.MP4", "day1/cama|c#.mp#"},
        {"/clip.mov", "clip.mov"},
        {"clip.mov", "clip.mov"},
        {"C:\\clip.mov", "clip.mov"},
        {"C:\\Shoot\\Card1\\A 12 34.wav", "shoot/card1|a##.wav"},
        {"/media/card/sdcard/ZOOM0001.WAV", "media|zoom#.wav"},
        {"/a/b/c/d/ZOOM0042_TR1.WAV", "c/d|zoom#_tr#.wav"},
        {"/x/\xC3\x84" "B1.mp4", "x|b#.mp#"},
        {"/x/Misc/Untitled/", "x"},
    };
    for (const Case& c : cases) {
        PlacerTimeline tl;
        Clip* clip = tl.video(0, c.path, 0, 10);
        EXPECT_EQ(clipFamilyKey(clip), c.key) << c.path;
    }
    PlacerTimeline tl;
    Clip* bare = tl.video(0, "/x/a.mov", 0, 10);
    // With no media there is no path to build a key from; the result is an empty key, the same as
    // for a null clip.
    bare->mediaLink = nullptr;
    EXPECT_EQ(clipFamilyKey(bare), "");
    EXPECT_EQ(clipFamilyKey(nullptr), "");
}

// The last suffix is cut first, then the last run of digits is read, and the prefix is what stands
// before that run. Text after the digits is dropped: "A001_B.mov" gives "A" and 1.
TEST(PlacerNumericToken, LastDigitRunOfTheStem)
{
    struct Case {
        const char* name;
        bool found;
        const char* prefix;
        int64_t value;
    };
    // The limit is the int64 maximum, not a digit count: 26 digits with leading zeros still give
    // 7, while one above the maximum fails.
    const Case cases[] = {
        {"ZOOM0042_TR1.WAV", true, "ZOOM0042_TR", 1},
        {"C0101.MP4", true, "C", 101},
        {"A001_B.mov", true, "A", 1},
        {".5", true, ".", 5},  // a leading '.' is no suffix
        {"A00000000000000000000000007.wav", true, "A", 7},
        {"A9223372036854775807.wav", true, "A", 9223372036854775807},
        {"A9223372036854775808.wav", false, "A", -1},  // too long: prefix set, value untouched
        {"clip.mov", false, "untouched", -1},
        {"take2.mp4.mov", true, "take2.mp", 4},  // only the last suffix goes
    };
    for (const Case& c : cases) {
        // Marker values reveal which outputs a failed call has written. They are set anew for each
        // case so that no result carries over.
        std::string prefix = "untouched";
        int64_t value = -1;
        EXPECT_EQ(lastNumericToken(c.name, prefix, value), c.found) << c.name;
        EXPECT_EQ(prefix, c.prefix) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// Code 1 means same family and number exactly one higher, code 2 same family in any other
// relation, including backwards or without a number, and code 3 different families or a null clip.
TEST(PlacerOrderCode, SameFamilyCountingUp)
{
    struct Case {
        const char* a;
        const char* b;
        int code;
    };
    const Case cases[] = {
        {"/d/CamA/C0101.MP4", "/d/CamA/C0102.MP4", 1},
        {"/d/CamA/C0101.MP4", "/d/CamA/C0103.MP4", 2},
        {"/d/CamA/C0102.MP4", "/d/CamA/C0101.MP4", 2},
        {"/d/CamA/C0101.MP4", "/d/CamA/A0002.MP4", 3},
        {"/d/CamA/C0101.MP4", "/d/CamB/C0102.MP4", 3},
        {"/d/CamA/clip.mov", "/d/CamA/clip.mov", 2},
    };
    for (const Case& c : cases) {
        PlacerTimeline tl;
        Clip* a = tl.video(0, c.a, 0, 10);
        Clip* b = tl.video(0, c.b, 20, 10);
        EXPECT_EQ(fileNamesOrderCode(a, b), c.code) << c.a << " -> " << c.b;
    }
    PlacerTimeline tl;
    Clip* a = tl.video(0, "/d/CamA/C0101.MP4", 0, 10);
    EXPECT_EQ(fileNamesOrderCode(a, nullptr), 3);
    EXPECT_EQ(fileNamesOrderCode(nullptr, a), 3);
    // The stored key counts over the media: a clip keyed into another family is one.
    Clip* b = tl.video(0, "/d/CamB/C0102.MP4", 20, 10);
    // By its path b would be of another family and give 3. With a's key stored it gives 1, while
    // the numbers 101 and 102 still come from the names.
    b->familyKey = clipFamilyKey(a);
    EXPECT_EQ(fileNamesOrderCode(a, b), 1);
}

TEST(PlacerRecTime, TwelveHourCapAndTieOrder)
{
    // b recorded 20 h after a: its place is a's end plus 12 h.
    PlacerTimeline tl;
    Clip* a = tl.video(0, "/d/A.mov", 300, 250);
    Clip* b = tl.video(0, "/d/B.mov", 100, 250);
    PlacerTimeline::file(a)->recTimeMs = kDay0;
    PlacerTimeline::file(a)->durationSeconds = 10.0;
    // The container's creation time serves as recording time when recTimeMs is not set.
    PlacerTimeline::file(b)->containerCreationMs = kDay0 + 20 * kHourMs;
    PlacerTimeline::file(b)->durationSeconds = 10.0;
    PlacerSettings settings;
    Placer placer(settings);
    LogCapture log;
    placer.placeByRecTime(tl.seq);
    EXPECT_EQ(a->memorizedStart, 0);
    // 10 s plus 12 h is 43,210 s, or frame 1,080,250. Although b has the earlier editorial start,
    // it comes second because the recording times decide the order.
    EXPECT_EQ(b->memorizedStart, (10000 + 12 * kHourMs) / 1000 * 25);
    EXPECT_EQ(a->placeFlags & Clip::kPlacedByRecTime, Clip::kPlacedByRecTime);
    EXPECT_EQ(a->start, 300) << "editorial starts are kept";
    EXPECT_EQ(b->start, 100);
    EXPECT_TRUE(log.has("[INF] Placer: placeByRecTime remembered 2 / 2 clips fps=25.000 span=43210000 ms "
                        "(editorial starts kept)"));

    // Equal recording times: earlier start first, then name; the last one's end leads on.
    struct Case {
        int startX, startY;
        const char* nameX;
        const char* nameY;
        // End of the tied clip that sorts last, in ms. Tied clips share position 0 rather than
        // queue up, so X then Y ends at 20 s, not 30 s.
        int64_t expectedLaterMs;
    };
    const Case cases[] = {
        {50, 100, "X", "Y", 20000},  // X (10 s) then Y (20 s)
        {100, 50, "X", "Y", 10000},  // Y first, then X
        {70, 70, "Y", "X", 10000},   // equal starts: the one named X (20 s) first
    };
    for (const Case& c : cases) {
        PlacerTimeline t2;
        Clip* x = t2.video(0, "/d/x.mov", c.startX, 10);
        Clip* y = t2.video(0, "/d/y.mov", c.startY, 10);
        Clip* z = t2.video(0, "/d/z.mov", 0, 10);
        // Names are replaced after creation, so the tie is decided by the clip's name and not by
        // its path.
        x->name = c.nameX;
        y->name = c.nameY;
        PlacerTimeline::file(x)->recTimeMs = kDay0;
        PlacerTimeline::file(x)->durationSeconds = 10.0;
        PlacerTimeline::file(y)->recTimeMs = kDay0;
        PlacerTimeline::file(y)->durationSeconds = 20.0;
        // 30 h after the others, far beyond the cap, so z always sits 12 h after the end of the
        // clip sorted before it. Its place thereby reveals the tie order.
        PlacerTimeline::file(z)->recTimeMs = kDay0 + 30 * kHourMs;
        Placer p2(settings);
        p2.placeByRecTime(t2.seq);
        EXPECT_EQ(z->memorizedStart, (c.expectedLaterMs + 12 * kHourMs) / 1000 * 25) << c.startX << "/" << c.startY;
    }
}

TEST(PlacerRecTime, UntimedClipsAndSkips)
{
    PlacerSettings settings;
    {
        PlacerTimeline tl;
        Clip* a = tl.video(0, "/d/A.mov", 40, 250);
        LogCapture log;
        Placer(settings).placeByRecTime(tl.seq);
        EXPECT_TRUE(log.has("[INF] Placer: placeByRecTime skipped (timed=0 / 1)"));
        EXPECT_EQ(a->placeFlags, 0);
        EXPECT_EQ(a->memorizedStart, -1);
    }
    {
        PlacerTimeline tl;
        LogCapture log;
        Placer(settings).placeByRecTime(tl.seq);
        EXPECT_TRUE(log.has("[INF] Placer: placeByRecTime skipped (timed=0 / 0)"));
    }
    {
        // An untimed clip sorts first at 0; the timed one follows its end (30 s) plus the cap.
        PlacerTimeline tl;
        // Without a media duration the clip's length on the timeline is used: 750 frames / 25 = 30
        // s.
        Clip* untimed = tl.video(0, "/d/U.mov", 500, 750);  // 30 s at 25 fps, no media duration
        Clip* timed = tl.video(0, "/d/T.mov", 0, 250);
        PlacerTimeline::file(timed)->recTimeMs = kDay0;
        Placer(settings).placeByRecTime(tl.seq);
        EXPECT_EQ(untimed->placeFlags, 0);
        EXPECT_EQ(untimed->memorizedStart, -1);
        EXPECT_EQ(timed->memorizedStart, (30000 + 12 * kHourMs) / 1000 * 25);
    }
    {
        // A negative creation date from the timeline counts as none; zero and above count.
        PlacerTimeline tl;
        Clip* a = tl.video(0, "/d/A.mov", 0, 250);
        PlacerTimeline::file(a)->xmlCreationDateMs = -5;
        LogCapture log;
        Placer(settings).placeByRecTime(tl.seq);
        EXPECT_TRUE(log.has("[INF] Placer: placeByRecTime skipped (timed=0 / 1)"));
    }
}

// The span must stay below 2^31 = 2,147,483,648 ms, and only the gap cap can be cut to reach that.
// When the recordings alone are longer, the halving has to stop by itself.
TEST(PlacerRecTime, GapHalvesUntilTheSpanFitsAndEndsWhenDurationsAloneDoNot)
{
    PlacerSettings settings;
    {
        // 60 one-second clips 20 h apart: 59 gaps of 12 h pass 2^31 ms, 6 h gaps do not.
        PlacerTimeline tl;
        std::vector<Clip*> clips;
        for (int i = 0; i < 60; ++i) {
            Clip* c = tl.video(0, "/d/c" + std::to_string(i) + ".mov", i * 10, 10);
            PlacerTimeline::file(c)->recTimeMs = kDay0 + i * 20 * kHourMs;
            PlacerTimeline::file(c)->durationSeconds = 1.0;
            clips.push_back(c);
        }
        LogCapture log;
        Placer(settings).placeByRecTime(tl.seq);
        // With 12 h gaps the last clip would sit at 59 * 43,201,000 = 2,548,859,000 ms, which is
        // too far. With 6 h it is 59 * 21,601,000 = 1,274,459,000 ms, so a single halving is
        // enough and clip 1 lands at frame 540,025.
        EXPECT_EQ(clips[1]->memorizedStart, (1000 + 6 * kHourMs) / 1000 * 25);
        EXPECT_TRUE(log.contains("span=" + std::to_string(59 * (1000 + 6 * kHourMs)) + " ms"));
    }
    {
        // 30 back-to-back recordings of 100,000 s: their durations alone pass 2^31 ms. The
        // cutting must end and keep them end to end.
        PlacerTimeline tl;
        std::vector<Clip*> clips;
        for (int i = 0; i < 30; ++i) {
            Clip* c = tl.video(0, "/d/long" + std::to_string(i) + ".mov", i * 10, 10);
            // The cast is needed: from i = 22 on, the product no longer fits a 32-bit int.
            PlacerTimeline::file(c)->recTimeMs = kDay0 + int64_t(i) * 100000000;
            PlacerTimeline::file(c)->durationSeconds = 100000.0;
            clips.push_back(c);
        }
        LogCapture log;
        Placer(settings).placeByRecTime(tl.seq);
        EXPECT_TRUE(log.has("[INF] Placer: placeByRecTime remembered 30 / 30 clips fps=25.000 span=2900000000 ms "
                            "(editorial starts kept)"));
        // There are no gaps to shrink, so the last clip follows 29 recordings at 2,900,000 s. The
        // milliseconds pass 2^31, but the frame number, 72,500,000, still fits an int.
        EXPECT_EQ(clips[29]->memorizedStart, 2900000 * 25);
    }
}

// Strict joins only consecutive numbers, so C0104 after C0102 opens a group. Relaxed joins the
// whole family, and only A0001 splits off. Without names the gap alone decides, and the clips, 50
// frames apart, stay together.
TEST(PlacerGroups, NumberingsByNameAndGap)
{
    struct Case {
        const char* title;
        bool byName, strict;
        std::vector<int> groups;
    };
    const Case cases[] = {
        {"strict", true, true, {0, 0, 1, 2}},
        {"relaxed", true, false, {0, 0, 0, 1}},
        {"time", false, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PlacerTimeline tl;
        std::vector<Clip*> clips = {
            tl.video(0, "/d/CamA/C0101.MP4", 0, 100),
            tl.video(0, "/d/CamA/C0102.MP4", 150, 100),
            tl.video(0, "/d/CamA/C0104.MP4", 300, 100),
            tl.video(0, "/d/CamA/A0001.MP4", 450, 100),
        };
        PlacerSettings settings;
        Placer placer(settings);
        placer.assignPlacedGroups(tl.seq, c.byName, c.strict, true);
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(clips[i]->placedGroupId, c.groups[i]) << c.title << " clip " << i;
            EXPECT_EQ(clips[i]->firstPlacedGroupId, c.groups[i]) << c.title << " clip " << i;
        }
        // The counter is left at the next free id, which is how numbering can run on over tracks
        // and calls.
        EXPECT_EQ(placer.placedGroupCounter, c.groups.back() + 1) << c.title;
    }

    // 12 h at 25 fps is 1,080,000 frames: that far apart splits, one frame less does not.
    for (int gap : {1080000, 1079999}) {
        for (bool strict : {true, false}) {
            PlacerTimeline tl;
            Clip* a = tl.video(0, "/d/CamA/C0101.MP4", 0, 100);
            // The distance is measured from start to start: clip a ends at frame 100, yet the
            // split comes at 1,080,000 and not 100 frames later.
            Clip* b = tl.video(0, "/d/CamA/C0102.MP4", gap, 100);
            PlacerSettings settings;
            Placer placer(settings);
            placer.assignPlacedGroups(tl.seq, true, strict, false);
            EXPECT_EQ(b->placedGroupId - a->placedGroupId, gap == 1080000 ? 1 : 0) << gap << " strict=" << strict;
            // The last argument decides whether the id is also kept as the first group; with false
            // the field stays at its initial -1.
            EXPECT_EQ(a->firstPlacedGroupId, -1) << "not recorded";
        }
    }

    // Numbers run on across tracks, video first; a recorded first group stays.
    PlacerTimeline tl;
    Clip* v = tl.video(0, "/d/v.mov", 0, 10);
    Clip* au = tl.audio(0, "/d/a.wav", 0, 10);
    PlacerSettings settings;
    Placer placer(settings);
    placer.assignPlacedGroups(tl.seq, true, true, true);
    EXPECT_EQ(v->placedGroupId, 0);
    EXPECT_EQ(au->placedGroupId, 1);
    // The counter is not reset by the call: the video clip takes 5 and the audio clip 6. Recording
    // is on again, but the first group is written only once, so it remains 1.
    placer.placedGroupCounter = 5;
    placer.assignPlacedGroups(tl.seq, false, false, true);
    EXPECT_EQ(au->placedGroupId, 6);
    EXPECT_EQ(au->firstPlacedGroupId, 1);
}

// Grade 0 is for a clip with neither a link nor a family member on its track; one of these raises
// it to 1. placeInOrder is 1 when the clip overlaps neither neighbour, and touching ends are
// allowed.
TEST(PlacerGrades, FamilyLinksAndOrder)
{
    PlacerTimeline tl;
    Clip* lone = tl.video(0, "/d/CamA/C0101.MP4", 0, 100);
    Clip* other = tl.video(0, "/d/CamB/X0001.MP4", 100, 100);      // touches both neighbours
    Clip* overlapping = tl.video(0, "/d/CamB/X0002.MP4", 150, 100);  // starts inside `other`
    Clip* linked = tl.video(0, "/d/CamC/L.mov", 300, 100);
    Clip* numbered = tl.video(0, "/d/CamD/N.mov", 400, 100);
    // Shares lone's family but sits on another track, so it does not raise lone's grade. Its own
    // grade of 1 comes from the link.
    Clip* single = tl.audio(0, "/d/CamA/C0102.MP4", 0, 100, false);  // same family, other track
    linked->linkWith(single);
    // Id 0 is a valid link, so a link test must not treat zero as "none".
    numbered->linkedClipId = 0;
    // Grading compares the stored family keys, so they are filled here; in a full run the placer
    // sets them itself.
    for (Clip* c : tl.seq->allClips())
        c->familyKey = clipFamilyKey(c);

    PlacerSettings settings;
    Placer(settings).gradePlaces(tl.seq);
    struct Expect {
        Clip* clip;
        int grade;
        int inOrder;
    };
    const Expect expects[] = {
        {lone, 0, 1}, {other, 1, 0}, {overlapping, 1, 0}, {linked, 1, 1}, {numbered, 1, 1}, {single, 1, 1},
    };
    for (const Expect& e : expects) {
        EXPECT_EQ(e.clip->placeGrade, e.grade) << e.clip->name;
        EXPECT_EQ(e.clip->placeInOrder, e.inOrder) << e.clip->name;
    }

    // Touching exactly on both sides is in order.
    PlacerTimeline t2;
    t2.video(0, "/d/a.mov", 0, 100);
    Clip* middle = t2.video(0, "/d/b.mov", 100, 100);
    t2.video(0, "/d/c.mov", 200, 100);
    Placer(settings).gradePlaces(t2.seq);
    EXPECT_EQ(middle->placeInOrder, 1);
}

TEST(PlacerRun, LogsItsStepsInOrderAndKeepsTheStrictGroups)
{
    PlacerTimeline tl;
    Clip* c1 = tl.video(0, "/d/Day1/CamA/PRIVATE/M4ROOT/CLIP/C0101.MP4", 0, 100);
    Clip* c2 = tl.video(0, "/d/Day1/CamA/PRIVATE/M4ROOT/CLIP/C0102.MP4", 80, 100);  // overlaps c1
    Clip* c4 = tl.video(0, "/d/Day1/CamA/PRIVATE/M4ROOT/CLIP/C0104.MP4", 300, 100);
    Clip* zoom = tl.audio(0, "/d/Day1/Zoom/ZOOM0001.WAV", 0, 400);
    // One frame lasts 40 ms at 25 fps, so the recording times repeat the editorial spacing: 0, 3.2
    // s and 12 s.
    for (Clip* c : {c1, c2, c4})
        PlacerTimeline::file(c)->recTimeMs = kDay0 + c->start * 40;
    // Leftovers of an earlier placement, which run() has to clear before it sets its own flags.
    c1->tightPlacement = true;
    c1->placeFlags = 0x40;

    PlacerSettings settings;
    Placer placer(settings);
    LogCapture log;
    const int level = Log::g_level;
    // Lets the debug "Place:" lines through. The level is global, so the old value is put back for
    // the tests that follow.
    Log::g_level = 0;
    placer.run(tl.seq);
    Log::g_level = level;

    // Strict numbering gives {C0101, C0102}, {C0104} and the recorder, so 3 groups; relaxed merges
    // the cameras, so 2. After the fan-out C0102 is alone on track 1, which makes 3 again. The
    // prev and next names still show the neighbours from before the fan-out. The span is 16 s + 12
    // h + 12 s = 43,228,000 ms.
    const std::vector<std::string> expected = {
        "[INF] Placer: running on sequence 'Shoot' placeOrder=0 paddingFrames=1080000",
        // The untimed recorder sorts first: the cameras follow its 16 s plus the 12 h cap.
        "[INF] Placer: placeByRecTime remembered 3 / 4 clips fps=25.000 span=43228000 ms (editorial starts kept)",
        "[INF] PathTimeContiguity: pathGrouping=strict groups=3",
        "[INF] Placer: skipping unrecovered fixClipsTimeUnorder (placeOrder=0)",
        "[INF] PathTimeContiguity: pathGrouping=relaxed groups=2",
        "[INF] Placer: overlap fan-out C0102.MP4 track 0 -> relative (C0101.MP4 vs C0102.MP4)",
        "[INF] TimeContiguity: groups=3",
        "[DBG] Place: C0101.MP4 track=0 start=0 group=0 initial=0 prev=- next=C0102.MP4 family=day1/cama|c#.mp#",
        "[DBG] Place: C0104.MP4 track=0 start=300 group=0 initial=1 prev=C0102.MP4 next=- family=day1/cama|c#.mp#",
        "[DBG] Place: C0102.MP4 track=1 start=80 group=1 initial=0 prev=C0101.MP4 next=C0104.MP4 "
        "family=day1/cama|c#.mp#",
        "[INF] Placer: placement complete groups=3 clips=4",
    };
    EXPECT_EQ(linesStartingWith(log, {"Placer: ", "PathTimeContiguity", "TimeContiguity", "Place: "}), expected);

    // Fields reset, starts remembered at memorizing, the first numbering kept.
    EXPECT_EQ(c1->tightPlacement, false);
    EXPECT_EQ(c1->placeFlags, Clip::kPlacedByRecTime);
    EXPECT_EQ(c2->placeFlags, Clip::kPlacedByRecTime);
    EXPECT_EQ(zoom->placeFlags, 0);
    // Memorizing runs after the recording-time step and overwrites its positions; C0101 would
    // otherwise still hold a place more than 12 h in.
    for (Clip* c : {c1, c2, c4, zoom})
        EXPECT_EQ(c->memorizedStart, c->start) << c->name;
    EXPECT_EQ(c4->memorizedIndex, 2);
    // The first group comes from the strict pass, where C0104 was split off as 1, and the final
    // group from the last numbering by time, where it joins C0101 as 0.
    EXPECT_EQ(c4->firstPlacedGroupId, 1);
    EXPECT_EQ(c4->placedGroupId, 0);
    EXPECT_EQ(c2->trackIndex, 1);
    EXPECT_EQ(zoom->familyKey, "day1/zoom|zoom#.wav");
}
