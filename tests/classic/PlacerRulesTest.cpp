/*
 * Checks Placer's rule-based placement, first as the whole runPlaceMatchRules sequence and then
 * step by step: name-order repair, starts written from recording times, the pull to zero and the
 * group numbering. A test fills a PlacerTimeline, runs a step on its sequence and compares clip
 * fields and captured log lines with exact values. Where a FileListAnalyser is used, it is built
 * on the project after the clips are added, and analyse() runs before the placer reads it.
 * LogCapture is likewise created before the call whose lines are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/FileListAnalyser.h"
#include "classic/Placer.h"
#include "classic/PlacerTimeline.h"
#include "support/LogCapture.h"

using tarvelo::test::LogCapture;
using tarvelo::test::PlacerTimeline;

// C0101 starts at 700, behind C0102 at 500, so the repair seats it at 500 - 100 = 400. That is now
// the earliest start, and the pull moves all three clips left by 400, giving 0, 100 and 500. The
// order matters: pulling first would leave a gap at zero or a different shift.
TEST(PlacerRules, TimeOrderRepairFollowsNameOrderThenPullsToZero)
{
    PlacerTimeline tl;
    Clip* c2 = tl.video(0, "/d/Cam/C0102.MP4", 500, 100);
    Clip* c1 = tl.video(0, "/d/Cam/C0101.MP4", 700, 100);
    Clip* c3 = tl.video(0, "/d/Cam/C0103.MP4", 900, 100);
    FileListAnalyser analyser(&tl.project);
    analyser.analyse();
    PlacerSettings settings;
    Placer placer(settings);
    LogCapture log;
    placer.runPlaceMatchRules(tl.seq, &analyser);

    EXPECT_TRUE(log.has("[INF] Placer: fixClipsTimeUnorder 'C0101.MP4' 700 -> 400 (vs C0102.MP4 code=1)"));
    EXPECT_TRUE(log.has("[INF] Placer: pullTimelineToZero shift=-400"));
    EXPECT_EQ(c1->start, 0);  // ends where C0102 starts
    EXPECT_EQ(c2->start, 100);
    EXPECT_EQ(c3->start, 500);
    // One move settles the order; C0103 is already behind both and must not be touched.
    EXPECT_EQ(log.containing("fixClipsTimeUnorder").size(), 1u);

    const std::vector<std::string> heads = {
        "[INF] Placer: PLACE_MATCH_RULES run placeOrder=0",
        "[INF] Placer: placeByRecTimeWriteStarts skipped (timed=0 / 3)",
        "[INF] Placer: fixClipsTimeUnorder",
        "[INF] Placer: pullTimelineToZero",
        "[INF] Placer: PLACE_MATCH_RULES complete groups=",
    };
    // Walks the log once and advances only on the head it is waiting for. Other lines may come in
    // between, but a step logged too early is passed over and `at` stops short of the end.
    size_t at = 0;
    for (const std::string& line : log.lines())
        if (at < heads.size() && line.rfind(heads[at], 0) == 0)
            ++at;
    EXPECT_EQ(at, heads.size()) << "steps logged out of order";
}

TEST(PlacerRules, RepairTargetsByOrderCode)
{
    struct Case {
        const char* title;
        struct Placed {
            const char* path;
            int start;
            size_t track;
        };
        // List order matters: it is the order in which the analyser meets the files.
        std::vector<Placed> clips;  // in project order
        const char* moved;
        int target;
        int code;
        bool locked = false;  // every clip locked: the repair moves them all the same
    };
    // Expected targets by code, with 100-frame clips: code 1 ends the moved clip at the other's
    // start (600 - 100 = 500), code 2 gives it the same start (600), and code 3 puts it 300 frames
    // ahead (600 - 300 = 300). In the clamped row 40 - 100 = -60 becomes 0.
    const Case cases[] = {
        // A0001.WAV's template is listed first but it starts after a clip of a later group.
        {"other group", {{"/d/A0001.WAV", 1000, 0}, {"/d/C0101.MP4", 600, 0}}, "A0001.WAV", 300, 3},
        // C0103 on another track makes C0101 and C0105 two apart in their group.
        {"same group", {{"/d/C0101.MP4", 900, 0}, {"/d/C0105.MP4", 600, 0}, {"/d/C0103.MP4", 0, 1}}, "C0101.MP4", 600, 2},
        {"clamped", {{"/d/C0101.MP4", 900, 0}, {"/d/C0102.MP4", 40, 0}}, "C0101.MP4", 0, 1},
        {"locked", {{"/d/C0101.MP4", 900, 0}, {"/d/C0102.MP4", 600, 0}}, "C0101.MP4", 500, 1, true},
    };
    for (const Case& c : cases) {
        PlacerTimeline tl;
        Clip* movedClip = nullptr;
        for (const auto& placed : c.clips) {
            Clip* clip = tl.video(placed.track, placed.path, placed.start, 100);
            clip->locked = c.locked;
            if (clip->name == c.moved)
                movedClip = clip;
        }
        FileListAnalyser analyser(&tl.project);
        analyser.analyse();
        PlacerSettings settings;
        LogCapture log;
        Placer(settings).fixClipsTimeUnorderRules(tl.seq, &analyser);
        // The opening quote limits the match to lines that name a moved clip, so exactly one clip
        // may move per case.
        const auto moves = log.containing("fixClipsTimeUnorder '");
        ASSERT_EQ(moves.size(), 1u) << c.title;
        // The closing "(vs " ends the number, so a target of 60 could not match a logged 600.
        const std::string tail = "-> " + std::to_string(c.target) + " (vs ";
        EXPECT_NE(moves[0].find(std::string("'") + c.moved + "'"), std::string::npos) << c.title;
        EXPECT_NE(moves[0].find(tail), std::string::npos) << c.title << ": " << moves[0];
        EXPECT_NE(moves[0].find("code=" + std::to_string(c.code) + ")"), std::string::npos) << c.title;
        ASSERT_NE(movedClip, nullptr) << c.title;
        EXPECT_EQ(movedClip->start, c.target) << c.title;
    }

    // Clips in name order and clips without media are left alone.
    PlacerTimeline tl;
    Clip* a = tl.video(0, "/d/C0101.MP4", 0, 100);
    Clip* late = tl.video(0, "/d/C0103.MP4", 900, 100);
    Clip* early = tl.video(0, "/d/C0102.MP4", 300, 100);
    // By name C0100 belongs before C0101, yet it starts at 800. Without its media link it takes no
    // part in the repair, so it stays there.
    Clip* bare = tl.video(0, "/d/C0100.MP4", 800, 100);
    bare->mediaLink = nullptr;
    FileListAnalyser analyser(&tl.project);
    analyser.analyse();
    PlacerSettings settings;
    LogCapture log;
    Placer(settings).fixClipsTimeUnorderRules(tl.seq, &analyser);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(early->start, 300);
    EXPECT_EQ(late->start, 900);
    EXPECT_EQ(bare->start, 800);
    EXPECT_TRUE(log.lines().empty());
}

TEST(PlacerRules, RecordingTimesWriteStartsAndUntimedClipsKeepTheirs)
{
    PlacerTimeline tl;
    Clip* a = tl.video(0, "/d/CamA/C0101.MP4", 9000, 100);
    Clip* b = tl.video(1, "/d/CamB/X0001.MP4", 9000, 100);
    Clip* untimed = tl.audio(0, "/d/Zoom/ZOOM0001.WAV", 3000, 100);
    PlacerTimeline::file(a)->recTimeMs = 1767225600000;
    PlacerTimeline::file(b)->recTimeMs = 1767225600000 + 20000;
    PlacerTimeline::file(untimed)->durationSeconds = 4.0;
    b->locked = true;  // a lock does not keep a clip from its recording-time place
    PlacerSettings settings;
    LogCapture log;
    Placer(settings).placeByRecTimeWriteStarts(tl.seq);
    // The untimed clip takes position 0 and its 4 s: the cameras follow 12 h later.
    const int first = (4000 + 43200000) / 1000 * 25;
    // 4 s plus 12 h is 43,204 s, or frame 1,080,100. Camera B was recorded 20 s after A and so
    // lands 500 frames later; the logged span, 43,224,000 ms, is B's position.
    EXPECT_EQ(a->start, first);
    EXPECT_EQ(b->start, first + 500);
    EXPECT_EQ(a->memorizedStart, a->start);
    EXPECT_EQ(untimed->start, 3000);
    EXPECT_EQ(untimed->placeFlags, 0);
    EXPECT_TRUE(log.has("[INF] Placer: placeByRecTimeWriteStarts wrote 2 / 3 clips fps=25.000 span=43224000 ms"));
}

// The shift is minus the earliest start, so a timeline beginning at -40 moves right by 40. A
// sequence already at zero logs nothing, which a null `line` stands for.
TEST(PlacerRules, PullToZero)
{
    struct Case {
        std::vector<int> starts;
        bool locked;
        std::vector<int> after;
        const char* line;
    };
    const Case cases[] = {
        {{100, 250}, false, {0, 150}, "[INF] Placer: pullTimelineToZero shift=-100"},
        {{0, 250}, false, {0, 250}, nullptr},
        {{-40, 10}, false, {0, 50}, "[INF] Placer: pullTimelineToZero shift=40"},
        {{100, 250}, true, {0, 150}, "[INF] Placer: pullTimelineToZero shift=-100"},
    };
    for (const Case& c : cases) {
        PlacerTimeline tl;
        std::vector<Clip*> clips;
        // Each clip gets a track of its own, which shows that the minimum is taken over the whole
        // sequence and that tracks keep their offsets to each other.
        for (size_t i = 0; i < c.starts.size(); ++i)
            clips.push_back(tl.video(i, "/d/c" + std::to_string(i) + ".mov", c.starts[i], 10));
        clips.back()->locked = c.locked;
        PlacerSettings settings;
        LogCapture log;
        Placer(settings).pullTimelineToZero(tl.seq);
        for (size_t i = 0; i < clips.size(); ++i)
            EXPECT_EQ(clips[i]->start, c.after[i]) << c.starts[0];
        if (c.line)
            EXPECT_TRUE(log.has(c.line)) << c.line;
        else
            EXPECT_TRUE(log.lines().empty());
    }
    // No clips and no sequence: there is no minimum to shift by, and both calls just have to
    // return.
    PlacerTimeline empty;
    PlacerSettings settings;
    Placer(settings).pullTimelineToZero(empty.seq);
    Placer(settings).pullTimelineToZero(nullptr);
}

TEST(PlacerRules, NumberingWithAndWithoutTheAnalyser)
{
    // A braced list is evaluated left to right, so the clips enter each timeline in the order
    // written. The three timelines are therefore identical, and index i means the same clip in
    // each.
    auto build = [](PlacerTimeline& tl) {
        return std::vector<Clip*>{
            tl.video(0, "/d/CamA/C0102.MP4", 0, 100), tl.video(0, "/d/CamA/C0101.MP4", 200, 100),
            tl.video(0, "/d/CamA/C0104.MP4", 400, 100), tl.video(0, "/d/CamA/C0104.MP4", 600, 100),
            tl.video(0, "/d/CamA/A0001.MP4", 800, 100),
        };
    };
    struct Flags {
        bool byName, strict;
        std::vector<int> withAnalyser;
    };
    // With the analyser a name predecessor counts as a neighbour; one file twice never joins.
    const Flags flags[] = {
        {true, true, {0, 0, 1, 2, 3}},
        {true, false, {0, 0, 0, 1, 2}},
        {false, false, {0, 0, 0, 0, 0}},
    };
    for (const Flags& f : flags) {
        PlacerTimeline withList, without, classic;
        const auto a = build(withList);
        const auto b = build(without);
        const auto c = build(classic);
        FileListAnalyser analyser(&withList.project);
        analyser.analyse();
        PlacerSettings settings;
        Placer p1(settings), p2(settings), p3(settings);
        // A leftover counter must not show: the expected ids begin at 0, so numbering with the
        // analyser starts afresh.
        p1.placedGroupCounter = 9;
        p1.assignPlacedGroupsRules(withList.seq, &analyser, f.byName, f.strict, true);
        p2.assignPlacedGroupsRules(without.seq, nullptr, f.byName, f.strict, false);
        // Without an analyser the rules version has to fall back to the classic numbering, ids and
        // final counter alike, so p3 on an equal timeline serves as the reference.
        p3.assignPlacedGroups(classic.seq, f.byName, f.strict, false);
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i]->placedGroupId, f.withAnalyser[i]) << "byName=" << f.byName << " strict=" << f.strict << " #" << i;
            EXPECT_EQ(a[i]->firstPlacedGroupId, f.withAnalyser[i]);
            EXPECT_EQ(b[i]->placedGroupId, c[i]->placedGroupId) << "byName=" << f.byName << " strict=" << f.strict << " #" << i;
        }
        EXPECT_EQ(p2.placedGroupCounter, p3.placedGroupCounter);
    }
}

TEST(PlacerRules, NullAnalyserSkipsTheRepairAndNullSequenceOnlyLogs)
{
    PlacerTimeline tl;
    tl.video(0, "/d/Cam/C0102.MP4", 500, 100);
    Clip* c1 = tl.video(0, "/d/Cam/C0101.MP4", 700, 100);
    PlacerSettings settings;
    Placer placer(settings);
    LogCapture log;
    placer.runPlaceMatchRules(tl.seq, nullptr);
    EXPECT_FALSE(log.contains("fixClipsTimeUnorder"));
    // The repair would have moved C0101 ahead of C0102. Skipped, it keeps 700 and only the pull by
    // -500 applies.
    EXPECT_EQ(c1->start, 200);  // pulled to zero with the rest
    EXPECT_EQ(c1->memorizedIndex, 1);
    EXPECT_TRUE(log.has("[INF] Placer: PLACE_MATCH_RULES complete groups=1 clips=2"));

    log.clear();
    // The opening line is logged before the sequence is checked, so it appears alone, with no
    // completion line.
    placer.runPlaceMatchRules(nullptr, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INF] Placer: PLACE_MATCH_RULES run placeOrder=0"});
}
