/*
 * Exercises the step that confirms pairs from match records, and the finishing, remain count and
 * trace output around it. Records are added to an IterativeShoot with a shift that says how far
 * the second media lies after the first, then a run is built from the config and set up. Pairs are
 * confirmed when both sides share a group, so tests call groupTogether() after setUp() and before
 * exactMatching(). Confirmation shows up in selectedPairs and the log, and may also move the seed
 * of a recorder.
 */
#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "IterativeRunGroups.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"

using engine_v2::iterative::IterativeSyncRun;
using tarvelo::test::groupTogether;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

namespace {

// Gives the number of lines rather than mere presence, so a pair that is reported twice fails the
// check.
size_t count(const LogCapture& log, const std::string& text) { return log.containing(text).size(); }

}  // namespace

TEST(IterativeExactMatching, ConfirmsGroupedPairsOfGoodGrade)
{
    struct Case {
        const char* what;
        double secondsA;
        bool videoA;
        double secondsB;
        bool videoB;
        float grade;
        bool sameGroup;
        bool confirmed;
    };
    // The minimum grade lies between 0.58 and 0.62. A 40 s camera clip is refused against a
    // recorder even at 0.95, whichever side is stored first, yet accepted against a long camera.
    // At 90 s the recorder is accepted too, so the length limit lies between 40 and 90 s.
    const Case cases[] = {
        {"grade above the minimum in one group", 600, true, 300, true, 0.62f, true, true},
        {"the same record across two groups", 600, true, 300, true, 0.62f, false, false},
        {"below the minimum", 600, true, 300, true, 0.58f, true, false},
        {"a short camera clip against a recorder", 40, true, 1200, false, 0.95f, true, false},
        {"a recorder against a short camera clip", 1200, false, 40, true, 0.95f, true, false},
        {"a short camera clip against a long camera", 40, true, 600, true, 0.95f, true, true},
        {"a 90 s clip against a recorder", 90, true, 1200, false, 0.95f, true, true},
    };
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* a = shoot.media(c.videoA ? "A.MP4" : "A.wav", c.secondsA, c.videoA);
        MediaLink* b = shoot.media(c.videoB ? "B.MP4" : "B.wav", c.secondsB, c.videoB);
        shoot.record(a, b, c.grade, 10);
        Sync::Config config = shoot.config();
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        // Without this call each media stays in the group of its own that setUp() gave it, which
        // is what the second case relies on.
        if (c.sameGroup)
            groupTogether(run, {a, b});
        LogCapture log;
        run.exactMatching();
        EXPECT_EQ(count(log, "are synchronized."), c.confirmed ? 1u : 0u) << c.what;
        EXPECT_EQ(run.selectedPairs.size(), c.confirmed ? 1u : 0u) << c.what;
    }
}

TEST(IterativeExactMatching, HandheldEvidenceBelowTheMinimumGrade)
{
    struct Case {
        int quality;
        bool iterativeGroups;
        float refine;
        const char* recorder;
        bool confirmed;
    };
    // The first row passes and every other row changes one thing: the quality, the group option,
    // the refine rate (0.97 is too low) or the recorder's file name. Each of them is enough to
    // withhold the confirmation.
    const Case cases[] = {
        {4, true, 0.985f, "Interview.wav", true},
        {3, true, 0.985f, "Interview.wav", false},
        {4, false, 0.985f, "Interview.wav", false},
        {4, true, 0.97f, "Interview.wav", false},
        {4, true, 0.985f, "ZOOM0003.WAV", false},
    };
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* cam = shoot.media("CamA.MP4", 600, true);
        MediaLink* wav = shoot.media(c.recorder, 1200, false);
        // 0.55 is under the minimum grade, so a confirmation here can come only from the rough and
        // refine rates set below.
        MatchTableRecord& r = shoot.record(cam, wav, 0.55f, 0);
        r.rates.roughRate = 0.9f;
        r.rates.refineRate = c.refine;
        Sync::Config config = shoot.config();
        config.quality = c.quality;
        config.useIterativeGroups = c.iterativeGroups;
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        groupTogether(run, {cam, wav});
        LogCapture log;
        run.exactMatching();
        const std::vector<std::string> lines = log.lines();
        if (!c.confirmed) {
            // The whole log must be empty, so a refused pair may not leave the evidence line
            // behind either.
            EXPECT_TRUE(lines.empty()) << c.quality << " " << c.refine << " " << c.recorder;
            continue;
        }
        // Guards the two lookups below; further lines may follow them and are left unchecked.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[INF] [HIGH REFINE HANDHELD EVIDENCE] CamA.MP4 <-> Interview.wav grade=0.5500 "
                            "rough=0.9000 refine=0.9850");
        EXPECT_EQ(lines[1], "\"Clips CamA.MP4 and Interview.wav  are synchronized.\"");
    }
}

TEST(IterativeExactMatching, OneSetOfLinesPerPairAndShiftCorrection)
{
    IterativeShoot shoot;
    MediaLink* cam = shoot.media("CamA.MP4", 600, true);
    MediaLink* rec = shoot.media("Rec.wav", 1200, false);
    MediaLink* cam2 = shoot.media("CamB.MP4", 600, true);
    shoot.record(cam, rec, 0.9f, 40);    // the recorder lies 40 frames after the camera
    // Swapping the sides turns the sign of the shift, so this record describes the same placement
    // as the one above and must not count as a new pair.
    shoot.record(rec, cam, 0.8f, -40);   // the same pair stored the other way round
    shoot.record(rec, cam2, 0.9f, 70);   // camera B lies 70 frames after the recorder
    Sync::Config config = shoot.config();
    // No seeds are written by hand here: the run starts from these anchors. The first pair moves
    // the recorder from 5 to 1000 + 40 = 1040, and the second then moves it to 7 - 70 = -63. Only
    // the last move is visible in the seeds, so the first is checked through the log.
    config.anchors = {{cam, 1000}, {rec, 5}, {cam2, 7}};
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    groupTogether(run, {cam, rec, cam2});

    LogCapture log;
    run.exactMatching();
    EXPECT_EQ(count(log, "are synchronized."), 2u) << "one set of lines for the pair stored twice";
    // The recorder follows camera A; on the second pair the audio-only side moves again, now
    // against camera B (the recording stays the moving side when the camera is second).
    EXPECT_EQ(run.seeds[rec], 7 - 70);
    // The log gives the position as frames times 441, here 1040 * 441 = 458640.
    EXPECT_EQ(log.containing("shift correction")[0],
              "\tshift correction for  \"Rec.wav'1\" to  " + std::to_string((1000 + 40) * 441));
    EXPECT_EQ(run.seeds[cam], 1000);
    EXPECT_EQ(run.seeds[cam2], 7);
    // Three records but two pairs, since the order of the two sides makes no difference to the
    // set.
    EXPECT_EQ(run.exactPairs.size(), 2u);
}

TEST(IterativeExactMatching, ShiftCorrectionRespectsLocksAndTrackPlace)
{
    // Variant 0 locks the recorder's clip, 1 turns on track place and 2 switches the correction
    // off in the config. Each must block the move from 5 to 1040 while the pair itself is still
    // confirmed.
    for (int variant = 0; variant < 3; ++variant) {
        IterativeShoot shoot;
        MediaLink* cam = shoot.media("CamA.MP4", 600, true);
        MediaLink* rec = shoot.media("Rec.wav", 1200, false);
        Clip* recClip = shoot.audioClip(0, rec);
        shoot.record(cam, rec, 0.9f, 40);
        Sync::Config config = shoot.config();
        config.anchors = {{cam, 1000}, {rec, 5}};
        if (variant == 0)
            recClip->locked = true;
        if (variant == 2)
            config.applyShiftCorrection = false;
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        if (variant == 1)
            run.trackPlace = true;
        groupTogether(run, {cam, rec});
        LogCapture log;
        run.exactMatching();
        EXPECT_EQ(count(log, "are synchronized."), 1u) << variant;
        EXPECT_EQ(run.seeds[rec], 5) << variant;
        EXPECT_FALSE(log.contains("shift correction")) << variant;
    }
}

TEST(IterativeExactMatching, FinishingAndRemain)
{
    IterativeShoot shoot;
    MediaLink* longA = shoot.media("CamA1.MP4", 600, true);
    MediaLink* longB = shoot.media("CamA2.MP4", 600, true);
    MediaLink* other = shoot.media("CamB.MP4", 100, true);
    MediaLink* alone = shoot.media("CamC.MP4", 100, true);
    Sync::Config config = shoot.config();
    // Both rounds share the same media links, so the finished flags that one round sets would
    // carry over into the next; they are reset at the end of the loop body.
    for (bool trackPlace : {false, true}) {
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.trackPlace = trackPlace;
        if (trackPlace)
            run.pureLongLinks = {longA, longB};
        // longA is in two pairs but must be logged as finished once. alone is in none and so
        // remains in both rounds.
        run.selectedPairs = {Sync::orderedPair(longA, other), Sync::orderedPair(longA, longB)};
        LogCapture log;
        run.finishingStep();
        const int remain = run.remainAndBanners();
        std::vector<std::string> expected;
        // In track place the pure long links stay open despite their selected pairs. The remain
        // count is then 3 (longA, longB and alone) instead of 1.
        if (!trackPlace)
            expected = {"Clip  \"CamA1.MP4'0\" FINISHED", "Clip  \"CamA2.MP4'1\" FINISHED"};
        expected.push_back("Clip  \"CamB.MP4'2\" FINISHED");
        expected.push_back("******************** REMAIN = " + std::to_string(trackPlace ? 3 : 1) +
                           " ********************");
        expected.push_back("******************** FINISHING ITERATION = 0 ********************");
        EXPECT_EQ(log.lines(), expected) << trackPlace;
        EXPECT_EQ(remain, trackPlace ? 3 : 1);
        EXPECT_TRUE(other->finished);
        EXPECT_FALSE(alone->finished);
        other->finished = false;
        longA->finished = longB->finished = false;
    }
}

TEST(IterativeExactMatching, RemainExpectedTrace)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("CamA.MP4", 600, true);
    MediaLink* b = shoot.media("CamB.MP4", 600, true);
    MediaLink* c = shoot.media("CamC.MP4", 600, true);
    // Both the grade and the refine rate are low, so the rough rate of 0.82 is what gets this
    // record listed.
    MatchTableRecord& listed = shoot.record(a, b, 0.3f, 12, /*valid*/ false);
    listed.rates.roughRate = 0.82f;
    listed.rates.refineRate = 0.5f;
    shoot.record(a, c, 0.9f, 5);                           // valid: never listed
    shoot.record(b, c, 0.3f, 5, false).rates.roughRate = 0.5f;  // weak and refine 0.9: listed
    MatchTableRecord& weak = shoot.record(a, c, 0.3f, 5, false);
    weak.rates.roughRate = 0.5f;
    weak.rates.refineRate = 0.5f;                          // weak: never listed
    Sync::Config config = shoot.config();
    config.anchors = {{a, 100}, {b, 60}};
    config.switches->traceRemainExpected = true;
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    run.iteration = 3;

    LogCapture log;
    run.traceRemainExpected();
    const auto lines = log.containing("[REMAIN EXPECTED]");
    ASSERT_EQ(lines.size(), 2u);
    // The stored shift is printed with its sign turned, 12 as -12. posDelta is the distance
    // between the seeds, 100 - 60 = 40, and the last difference is 40 - (-12) = 52.
    EXPECT_EQ(lines[0], "[INF] [REMAIN EXPECTED] iter=3 phase=rough_start CamA.MP4 <-> CamB.MP4 groupA=0 groupB=1 "
                        "storedShift=-12 posDelta=40 deltaMinusStored=52 grade=0.3000 rough=0.8200 refine=0.5000 "
                        "area=1.000000 clarity=0.0000");

    // Inside one group the record is not listed; nor without the switch.
    groupTogether(run, {a, b});
    log.clear();
    run.traceRemainExpected();
    // The line that is left belongs to CamB and CamC, which are still in separate groups.
    EXPECT_EQ(log.containing("[REMAIN EXPECTED]").size(), 1u);
    // The switch is looked up on each call, so turning it off on a run that is already set up
    // takes effect at once.
    run.switches.traceRemainExpected = false;
    log.clear();
    run.traceRemainExpected();
    EXPECT_TRUE(log.lines().empty());
}
