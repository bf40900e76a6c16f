/*
 * Checks the pass that closes gaps and overlaps between audio files whose base anchors show one
 * following straight after another. AudioRun sets up such a pair, with the distance of the anchors
 * and the present places chosen separately. The tests run applyRecorderRunContinuityPass and look
 * at the later clip, its flags and the log. They begin with plain recorder takes, go on to beds,
 * which have their own step sizes and lags, and end with TRMIC files tied to a bed by a match
 * record.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using record_test::setShiftFrames;
using tarvelo::test::LogCapture;

namespace {

// Builds the exact line the pass logs. The plus flag prints a sign for positive moves too, and the
// casts make the arguments fit the format on platforms where int64_t is not long long. The tail
// holds the text added when a lock stops the move.
std::string runLine(const char* prev, const char* cur, int64_t target, int64_t delta, const char* tail = "")
{
    char text[256];
    std::snprintf(text, sizeof text, "[INF] [RECORDER RUN CONTINUITY] %s -> %s target=%lld delta=%+lld%s", prev, cur,
                  static_cast<long long>(target), static_cast<long long>(delta), tail);
    return text;
}

// Serves as the earlier file's length and, in most tests, as the anchor distance too. When both
// are equal the files abut exactly.
constexpr int32_t kLength = 10000;

// Two audio-only files on audio track 0: the earlier one kLength frames long with base anchor 0
// now at `prevNow`, the later one with base anchor `gap` now at `curNow`.
struct AudioRun {
    RecordScene scene;
    MediaLink* prev = nullptr;
    MediaLink* cur = nullptr;
    Clip* p = nullptr;
    Clip* q = nullptr;

    // A gap of kLength means the files were recorded back to back. The two present places say
    // nothing about that; they only set how far the pass has to move the later clip.
    AudioRun(const std::string& prevName, const std::string& curName, int64_t gap, int32_t prevNow, int32_t curNow,
        int quality = 4)
    {
        scene.state.qualityLevel = quality;
        prev = scene.audio(prevName);
        cur = scene.audio(curName);
        prev->mediaFile->durationFrames = kLength;
        scene.state.linkAnchors[prev] = 0;
        scene.state.linkAnchors[cur] = gap;
        p = scene.clip(prev, 0, prevNow, 0, kLength, true);
        q = scene.clip(cur, 0, curNow, 0, kLength, true);
    }
};

}  // namespace

TEST(ContinuityRecorderRun, LaterFileOfAnAbuttingRunStartsWhereTheEarlierEnds)
{
    // Three limits are probed from both sides: a take moves when it is more than 100 frames off,
    // the anchors may miss an exact join by up to 12 frames, and quality has to be at least 2. In
    // the rows with a 12 frame miss the target is still the earlier clip's end, 10000, not 10012
    // or 9988.
    const struct {
        const char* what;
        int64_t gap;
        int32_t curNow;
        int quality;
        bool moved;
    } cases[] = {
        {"101 frames late", kLength, kLength + 101, 4, true},
        {"101 frames early", kLength, kLength - 101, 4, true},
        {"100 frames late", kLength, kLength + 100, 4, false},
        {"100 frames early", kLength, kLength - 100, 4, false},
        {"abutted within 12 frames", kLength + 12, kLength + 500, 4, true},
        {"abutted within -12 frames", kLength - 12, kLength + 500, 4, true},
        {"13 frames apart", kLength + 13, kLength + 500, 4, false},
        {"quality 2", kLength, kLength + 500, 2, true},
        {"quality 1", kLength, kLength + 500, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioRun run("TAKE_1.WAV", "TAKE_2.WAV", c.gap, 0, c.curNow, c.quality);
        LogCapture log;
        EXPECT_EQ(classic::applyRecorderRunContinuityPass(run.scene.state), c.moved);
        EXPECT_EQ(run.q->start, c.moved ? kLength : c.curNow);
        // A clip that is left alone is not marked synced either, so the flag records that the pass
        // has placed it.
        EXPECT_EQ(run.q->synced, c.moved);
        EXPECT_EQ(run.p->start, 0);
        EXPECT_EQ(log.has(runLine("TAKE_1.WAV", "TAKE_2.WAV", kLength, kLength - c.curNow)), c.moved);
        EXPECT_EQ(log.lines().size(), c.moved ? 1u : 0u);
    }
}

// The clips start at 5000, 15700 and 26400. The second goes to 15000, and the third has to use
// that new place: 15000 + 10000 = 25000. Working from the places before the pass would give 25700.
TEST(ContinuityRecorderRun, WholeRunIsPulledTogetherFileByFile)
{
    RecordScene scene;
    scene.state.qualityLevel = 2;
    std::vector<Clip*> clips;
    for (int k = 0; k < 3; ++k) {
        MediaLink* link = scene.audio("TAKE_" + std::to_string(k + 1) + ".WAV");
        link->mediaFile->durationFrames = kLength;
        scene.state.linkAnchors[link] = k * kLength;
        clips.push_back(scene.clip(link, 0, 5000 + k * (kLength + 700), 0, kLength, true));
    }
    EXPECT_TRUE(classic::applyRecorderRunContinuityPass(scene.state));
    EXPECT_EQ(clips[0]->start, 5000);
    EXPECT_EQ(clips[1]->start, 5000 + kLength);
    EXPECT_EQ(clips[2]->start, 5000 + 2 * kLength) << "the third follows the second where it was moved to";
}

// A lock stops the ordinary moves, however large they are. The forced ones are a bed brought back
// from far behind, the small step of a promoted bed and the step of a secondary bed; they go
// through and set synced.
TEST(ContinuityRecorderRun, ALockBlocksAnUnforcedMoveButNotAForcedOne)
{
    // A locked later file; the earlier one ends at 11000 (10000 for a recorder take at 0).
    const struct {
        const char* what;
        const char* prevName;
        const char* curName;
        int32_t prevNow;
        int64_t g;  // how far the later file now sits after the earlier one's end
        bool promoted;
        bool secondary;
        int64_t target;
        bool moves;
    } cases[] = {
        {"a recorder take", "TAKE_1.WAV", "TAKE_2.WAV", 0, 500, false, false, 10000, false},
        {"a bed 23 frames early: lagged 3", "BED_1.mp3", "BED_2.mp3", 1000, -23, false, false, 11003, false},
        {"a bed 26 frames early: to the end", "BED_1.mp3", "BED_2.mp3", 1000, -26, false, false, 11000, false},
        {"a bed 29 frames late: forced 3 after", "BED_1.mp3", "BED_2.mp3", 1000, 29, false, false, 11003, true},
        {"a promoted bed: forced small move", "BED_1.mp3", "BED_2.mp3", 1000, 2, true, false, 11000, true},
        {"a secondary bed: forced 51 after", "BED_1.mp3", "BED_2.mp3", 1000, -10, false, true, 11051, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t curNow = static_cast<int32_t>(c.prevNow + kLength + c.g);
        AudioRun run(c.prevName, c.curName, kLength, c.prevNow, curNow);
        run.scene.state.recorderBedPromoted = c.promoted;
        // The later bed counts as secondary when the scene is mixed and the earlier one is the
        // primary bed, so both values are needed.
        if (c.secondary) {
            run.scene.state.mixedRecorderScene = true;
            run.scene.state.primaryMp3Bed = run.prev;
        }
        run.q->locked = true;
        LogCapture log;
        EXPECT_EQ(classic::applyRecorderRunContinuityPass(run.scene.state), c.moves);
        EXPECT_EQ(run.q->start, c.moves ? c.target : curNow);
        EXPECT_EQ(run.q->synced, c.moves);
        EXPECT_TRUE(run.q->locked) << "a forced move leaves the flag as it is";
        // A blocked move is still logged with its full target and delta. For the recorder take
        // that is target 10000 and delta -500 with the clip staying at 10500.
        EXPECT_EQ(log.lines(), std::vector<std::string>{runLine(c.prevName, c.curName, c.target, c.target - curNow,
                                                                c.moves ? "" : " blocked by a locked clip")});
    }
}

// The usual target is 3 frames after the earlier bed's end, here 11003. A move of up to 3 frames
// or of 26 and more is made, and one of 4 to 25 is left alone. So a bed 6 after moves by -3, one 7
// after would need -4 and stays, and one 29 after moves by -26.
TEST(ContinuityRecorderRun, BedAfterABedMovesOnlyBySmallOrLargeSteps)
{
    // The earlier bed ends at 11000; the later one sits g frames after that.
    const struct {
        // The 3 frame lag is dropped for a bed that starts well before the end. At 25 before, the
        // target is 11000 and the move of 25 is too small; at 26 before, it is just large enough.
        const char* what;
        int32_t prevNow;
        int64_t g;
        bool promoted;
        bool secondary;
        bool finished;
        int64_t expected;  // target start of the later bed, 0: stays
    } cases[] = {
        {"3 after: lands on its target", 1000, 3, false, false, false, 0},
        {"2 after: small move of 1", 1000, 2, false, false, false, 11003},
        {"right at the end: small move of 3", 1000, 0, false, false, false, 11003},
        {"6 after: small move of -3", 1000, 6, false, false, false, 11003},
        {"7 after: a move of 4 is left alone", 1000, 7, false, false, false, 0},
        {"28 after: a move of 25 is left alone", 1000, 28, false, false, false, 0},
        {"29 after: full move of 26", 1000, 29, false, false, false, 11003},
        {"23 before: full move of 26", 1000, -23, false, false, false, 11003},
        {"25 before stays unadjusted", 1000, -25, false, false, false, 0},
        {"26 before: full move to the end", 1000, -26, false, false, false, 11000},
        {"a promoted bed keeps the end", 1000, 2, true, false, false, 11000},
        {"earlier bed at the head: two seconds later", 0, 0, false, false, false, 10050},
        {"secondary bed 10 before: 51 after the end", 1000, -10, false, true, false, 11051},
        {"finished secondary bed 5 before stays", 1000, -5, false, true, true, 0},
        {"unfinished secondary bed 5 before", 1000, -5, false, true, false, 11051},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With the earlier bed at 0 the end is 10000 and the target 10050, which is 50 frames or
        // two seconds at 25 frames per second. The other rows start it at 1000, away from the
        // head, to keep that rule out.
        const int32_t end = c.prevNow + kLength;
        AudioRun run("BED_1.mp3", "BED_2.mp3", kLength, c.prevNow, static_cast<int32_t>(end + c.g));
        run.scene.state.recorderBedPromoted = c.promoted;
        if (c.secondary) {
            run.scene.state.mixedRecorderScene = true;
            run.scene.state.primaryMp3Bed = run.prev;
        }
        // The finished flag tells the two rows at 5 before apart: a finished secondary bed stays,
        // an unfinished one goes 51 frames after the end.
        run.cur->finished = c.finished;
        LogCapture log;
        // Zero can stand for no move because no target in the table is 0.
        EXPECT_EQ(classic::applyRecorderRunContinuityPass(run.scene.state), c.expected != 0);
        EXPECT_EQ(run.q->start, c.expected != 0 ? c.expected : end + c.g);
        EXPECT_EQ(log.contains("[RECORDER RUN CONTINUITY]"), c.expected != 0);
    }
}

// The first and the last row differ only in where the mate sits. With the mate at 0 a bed 2 frames
// after the end stays; with the mate at 49 it makes its small step to 11003.
TEST(ContinuityRecorderRun, TrMicMateAtTheHeadHoldsABedThatAlmostFollows)
{
    const struct {
        int64_t g;
        int32_t mateAt;
        int64_t expected;  // 0: stays
    } cases[] = {
        {2, 0, 0},          // within 8 frames of the end: left alone
        {-8, 48, 0},
        {9, 0, 0},          // more than 8 after: 3 after the end, and a move of -6 is no move
        {30, 0, 11003},
        {2, 49, 11003},     // a mate off the head does not hold it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "g=" << c.g << " mate at " << c.mateAt);
        // The earlier bed starts at 1000, so its end is 11000 and the rule for a bed at the head
        // does not come in.
        AudioRun run("BED_1.mp3", "BED_2.mp3", kLength, 1000, static_cast<int32_t>(1000 + kLength + c.g));
        MediaLink* mate = run.scene.audio("MIC_TRMIC.WAV");
        run.scene.clip(mate, 1, c.mateAt, 0, 250, true);
        std::vector<MatchTableRecord> records{run.scene.record(run.cur, mate)};
        // The shift says how far the bed starts after its mate. With the mate at 49 it is 10951,
        // and 49 + 10951 gives 11000 again.
        setShiftFrames(records[0], 11000 - c.mateAt);  // the mate stays where the record wants it
        run.scene.state.records = &records;
        const bool moved = c.expected != 0;
        EXPECT_EQ(classic::applyRecorderRunContinuityPass(run.scene.state), moved);
        EXPECT_EQ(run.q->start, moved ? c.expected : 1000 + kLength + c.g);
    }
}

// A lock on one clip does not hold the other. The mate follows the place where the bed ends up, so
// with a locked bed it goes to 10500 - 20 = 10480, and with a moved one to 10000 - 20 = 9980. The
// pass returns true if either of them moved.
TEST(ContinuityRecorderRun, MovedBedDragsItsTrMicMateByTheirRecord)
{
    // The bed, 500 frames late, moves to 10000 (after a take) or by a forced step to 10050 (after
    // a bed at the head); the mate sits 20 frames before it by their record.
    const struct {
        const char* what;
        const char* prevName;
        bool bedLocked, mateLocked;
        int32_t bedAt, mateAt;
        bool changed;
        const char* pairTail;
        const char* runTail;
    } cases[] = {
        {"nothing locked", "TAKE_1.WAV", false, false, kLength, kLength - 20, true, "", ""},
        {"locked mate stays, the pair line stands for the bed's move", "TAKE_1.WAV", false, true, kLength, 12000,
         true, "", ""},
        {"locked bed stays, its mate still follows it", "TAKE_1.WAV", true, false, kLength + 500, kLength + 480,
         true, "", " blocked by a locked clip"},
        {"both locked: nothing moved", "TAKE_1.WAV", true, true, kLength + 500, 12000, false,
         " blocked by a locked clip", " blocked by a locked clip"},
        {"a forced move takes both over their locks", "BED_1.mp3", true, true, kLength + 50, kLength + 30, true, "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier file lies at 0. If it is a bed, that makes the step to 10050 a forced one,
        // which is how the last row gets past both locks.
        AudioRun run(c.prevName, "BED_2.mp3", kLength, 0, kLength + 500);
        MediaLink* mate = run.scene.audio("MIC_TRMIC.WAV");
        Clip* m = run.scene.clip(mate, 1, 12000, 0, 250, true);
        run.q->locked = c.bedLocked;
        m->locked = c.mateLocked;
        std::vector<MatchTableRecord> records{run.scene.record(run.cur, mate)};
        // The record gives the bed's start as 20 frames after the mate's. The mate begins far off
        // at 12000, so a drag cannot be mistaken for a clip that was in place.
        setShiftFrames(records[0], 20);
        run.scene.state.records = &records;
        LogCapture log;
        EXPECT_EQ(classic::applyRecorderRunContinuityPass(run.scene.state), c.changed);
        EXPECT_EQ(run.q->start, c.bedAt);
        EXPECT_EQ(m->start, c.mateAt);
        // The first letter of the earlier file's name tells a bed from a take here, so new rows
        // need names that begin with B or T.
        const int64_t target = c.prevName[0] == 'B' ? kLength + 50 : kLength;
        const int64_t delta = target - (kLength + 500);
        // The mate's delta is worked out from the bed's final place: -2020 after a move to 10000,
        // -1520 if the bed is locked at 10500, -1970 after the forced step to 10050. It is logged
        // even when a lock keeps the mate at 12000.
        const int64_t mateDelta = (c.bedLocked && c.prevName[0] == 'T' ? kLength + 500 : target) - 20 - 12000;
        char pair[256];
        std::snprintf(pair, sizeof pair,
                      "[INF] [RECORDER RUN PAIR SHIFT] BED_2.mp3 with MIC_TRMIC.WAV delta=%+lld mateDelta=%+lld%s",
                      static_cast<long long>(delta), static_cast<long long>(mateDelta), c.pairTail);
        // The pair line comes before the run line, and its delta is the bed's intended move even
        // where the bed stayed.
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{pair, runLine(c.prevName, "BED_2.mp3", target, delta, c.runTail)}));
    }
}

// The later file already sits at the bed's end, 10000, so without the mate there would be nothing
// to do. The mate runs from 500 to 10500, and the file is moved to that later end.
TEST(ContinuityRecorderRun, FileAfterABedStartsAfterTheBedsMateWhenThatEndsLater)
{
    AudioRun run("BED_1.mp3", "TAKE_2.WAV", kLength, 0, kLength);
    MediaLink* mate = run.scene.audio("MIC_TRMIC.WAV");
    mate->mediaFile->durationFrames = kLength;
    run.scene.clip(mate, 1, 500, 0, kLength, true);
    // Here the mate is the first link of the record and the bed the second, the other way round
    // from the tests above, so the pass has to find the pair in either order.
    std::vector<MatchTableRecord> records{run.scene.record(mate, run.prev)};
    run.scene.state.records = &records;
    EXPECT_TRUE(classic::applyRecorderRunContinuityPass(run.scene.state));
    EXPECT_EQ(run.q->start, kLength + 500);
}

// A record ties the later TRMIC file to a song. If the two are not known to share a video track,
// the file is left at 10500; if they are, it is treated as part of the run and moves to 10000.
TEST(ContinuityRecorderRun, TrMicFileHeardInABedElsewhereStaysOutOfTheRun)
{
    for (const bool bedOnItsVideoTrack : {false, true}) {
        SCOPED_TRACE(bedOnItsVideoTrack);
        AudioRun run("TAKE_1.WAV", "TAKE_2_TRMIC.WAV", kLength, 0, kLength + 500);
        // The song gets a link but no clip on the timeline, so the record and the track table are
        // what tie it to the run.
        MediaLink* bed = run.scene.audio("SONG.mp3");
        if (bedOnItsVideoTrack) {
            run.scene.state.videoTrackOfLink[bed] = 1;
            run.scene.state.videoTrackOfLink[run.cur] = 1;
        }
        std::vector<MatchTableRecord> records{run.scene.record(bed, run.cur)};
        run.scene.state.records = &records;
        EXPECT_EQ(classic::applyRecorderRunContinuityPass(run.scene.state), bedOnItsVideoTrack);
        EXPECT_EQ(run.q->start, bedOnItsVideoTrack ? kLength : kLength + 500);
    }
}
