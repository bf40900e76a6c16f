/*
 * Covers the track place expansion, in which long takes are opened to their full media, nearly
 * touching takes are closed up and whole islands are seated on a recorder. All tests go through
 * trackPlaceExpansion(), so the media, clips and records of a test decide which of these effects
 * appears. The step needs trackPlace and pureLongLinks set on the run after setUp(). Seeds of
 * grouped clips have to move by the same amount as the take they belong to, which the tests check
 * with a mate in the group.
 */
#include <gtest/gtest.h>

#include <string>

#include "IterativeFixture.h"
#include "IterativeRunGroups.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"

using engine_v2::iterative::IterativeSyncRun;
using tarvelo::test::groupTogether;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

TEST(IterativeExpansion, ClipsShowTheirWholeMediaAndLaterTakesFollow)
{
    IterativeShoot shoot;
    MediaLink* first = shoot.media("CamA1.MP4", 7200, true);
    MediaLink* second = shoot.media("CamA2.MP4", 7200, true);
    MediaLink* mate = shoot.media("CamB.MP4", 100, true);
    MediaLink* secondMate = shoot.media("CamC.MP4", 100, true);
    // The last three numbers are start, in point and length. The media itself would begin at 0 -
    // 1500 = -1500, which is the anchor given below.
    Clip* clip = shoot.videoClip(0, first, 0, 1500, 1000);
    // 7200 s make 180000 frames at 25 frames per second, so the expanded clip runs from 0 to
    // 180000.
    clip->sourceDuration = 180000;
    Clip* secondClip = shoot.videoClip(0, second, 200000, 0, 1000);
    secondClip->sourceDuration = 180000;
    Sync::Config config = shoot.config();
    config.anchors = {{first, -1500}, {second, 200000}};
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    run.trackPlace = true;
    run.pureLongLinks = {first, second};
    groupTogether(run, {first, mate});
    groupTogether(run, {second, secondMate});
    run.seeds = {{first, -1500}, {second, 200000}, {mate, 40}, {secondMate, 200300}};

    LogCapture log;
    run.trackPlaceExpansion();
    EXPECT_EQ(log.containing("[TRACK PLACE EXPAND]"),
              (std::vector<std::string>{"[INF] [TRACK PLACE EXPAND] CamA1.MP4 in=1500 -> 0 phys -1500 -> 0"}))
        << "the second take starts at its media's start";
    EXPECT_EQ(clip->in, 0);
    EXPECT_EQ(clip->out, 180000);
    EXPECT_EQ(clip->length, 180000);
    // Since the clip stays put while its in point drops to 0, the start of the media moves from
    // -1500 to 0. That shift of 1500 is passed on to the mate (40 to 1540), the later take (200000
    // to 201500) and the later take's mate (200300 to 201800).
    EXPECT_EQ(clip->start, 0) << "the clip keeps its place";
    EXPECT_EQ(secondClip->in, 0);
    // A clip whose in point is already 0 is not lengthened, although its source has 180000 frames.
    EXPECT_EQ(secondClip->length, 1000);
    EXPECT_EQ(run.seeds[first], 0);
    EXPECT_EQ(run.seeds[mate], 1540);
    EXPECT_EQ(run.seeds[second], 201500);
    EXPECT_EQ(run.seeds[secondMate], 201800);
}

TEST(IterativeExpansion, NearlyAbuttingTakesSnapTogether)
{
    struct Case {
        int gap;  // start of the second take less the end of the first
        int delta;
    };
    // A gap of 48 frames still snaps and 49 does not; an overlap of 30 is pushed apart, while one
    // of 60 is left alone. For a gap of 30 the second take goes from 45030 to 45000 and its mate
    // from 50000 to 49970.
    const Case cases[] = {{30, -30}, {-30, 30}, {48, -48}, {49, 0}, {0, 0}, {-60, 0}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* first = shoot.media("CamA1.MP4", 1800, true);
        MediaLink* second = shoot.media("CamA2.MP4", 1800, true);
        MediaLink* mate = shoot.media("CamB.MP4", 100, true);
        shoot.videoClip(0, first, 0, 0, 45000);
        shoot.videoClip(0, second, 45000 + c.gap, 0, 45000);
        Sync::Config config = shoot.config();
        config.anchors = {{first, 0}, {second, 45000 + c.gap}};
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.trackPlace = true;
        run.pureLongLinks = {first, second};
        groupTogether(run, {second, mate});
        run.seeds[mate] = 50000;

        LogCapture log;
        run.trackPlaceExpansion();
        EXPECT_EQ(run.seeds[second], 45000 + c.gap + c.delta) << c.gap;
        EXPECT_EQ(run.seeds[mate], 50000 + c.delta) << c.gap;
        const auto lines = log.containing("[TRACK PLACE EXPAND ABUT]");
        if (c.delta == 0) {
            EXPECT_TRUE(lines.empty()) << c.gap;
        } else {
            char expected[160];
            // %+d prints the sign for positive values too, so an overlap of 30 must be logged as
            // delta=+30.
            std::snprintf(expected, sizeof expected,
                          "[INF] [TRACK PLACE EXPAND ABUT] CamA2.MP4 -> 45000 (prevEnd=45000 delta=%+d)", c.delta);
            EXPECT_EQ(lines, (std::vector<std::string>{expected})) << c.gap;
        }
    }
}

TEST(IterativeExpansion, IslandsSeatOnTheirBestRecorder)
{
    struct Case {
        float bestGrade;
        bool seated;
    };
    // The limit for seating lies above 0.74 and no higher than 0.9. In the second case the other
    // recorder's grade is lower still, so nothing is left to seat on.
    const Case cases[] = {{0.9f, true}, {0.74f, false}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* acam = shoot.media("CamA.MP4", 1800, true);
        MediaLink* acam2 = shoot.media("CamA2.MP4", 1800, true);
        MediaLink* mate = shoot.media("CamB.MP4", 120, true);
        MediaLink* wav1 = shoot.media("Rec1.wav", 600, false);
        MediaLink* wav2 = shoot.media("Rec2.wav", 600, false);
        // Kept below the grade of the wav2 record in both cases (0.74 against 0.9, 0.68 against
        // 0.74), so that wav2 is the island's best recorder.
        shoot.record(mate, wav1, std::min(c.bestGrade, 0.8f) - 0.06f, 0);
        shoot.record(wav2, acam, c.bestGrade, 500);  // acam lies 500 after wav2
        Sync::Config config = shoot.config();
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.trackPlace = true;
        run.pureLongLinks = {acam, acam2};
        groupTogether(run, {acam, mate});
        // acam2 is not in the group; this pair is what makes it part of the island, so it has to
        // move along.
        run.selectedPairs = {Sync::orderedPair(mate, acam2)};
        run.seeds = {{acam, 1000}, {mate, 1200}, {acam2, 3000}, {wav1, 7}, {wav2, 9}};

        LogCapture log;
        run.trackPlaceExpansion();
        const auto lines = log.containing("[TRACK PLACE REC SEAT]");
        EXPECT_EQ(run.seeds[wav1], 7) << "recorders never move";
        EXPECT_EQ(run.seeds[wav2], 9);
        if (!c.seated) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(run.seeds[acam], 1000);
            continue;
        }
        // The island is the group and the takes its selected pairs reach; it moves as one, once.
        EXPECT_EQ(lines, (std::vector<std::string>{"[INF] [TRACK PLACE REC SEAT] island(CamA.MP4) via "
                                                   "CamA.MP4\u2194Rec2.wav grade=0.9000 raw=-500 dms=500 delta=-491 "
                                                   "CamA.MP4 -> 509"}));
        // wav2 sits at 9 and acam belongs 500 after it, at 509. The move of 509 - 1000 = -491
        // applies to the whole island: 1200 becomes 709 and 3000 becomes 2509.
        EXPECT_EQ(run.seeds[acam], 509);
        EXPECT_EQ(run.seeds[mate], 709);
        EXPECT_EQ(run.seeds[acam2], 2509);
    }
}
