/*
 * Checks the steps of an IterativeSyncRun that take clips out of groups at the end of an
 * iteration, and those that place what is left over. A test describes its media through
 * IterativeShoot, puts anchors and options in the Config, builds the run and calls setUp(). It
 * then writes groups, seeds, selected pairs and flags straight into the run, calls the step under
 * test and reads the outcome from that same state, in places also from the captured log. Where a
 * return to the anchor is expected, the seed is first set to another value, so that a clip left
 * unmoved fails the check.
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

// Cascade: short clips that only came in with a merge leave a group its long camera holds.
TEST(IterativeDepartures, LeftoverShortsLeaveTheirTrackGroup)
{
    struct Case {
        int shorts;
        bool cameraSeated;
        bool depart;
    };
    // The second case shows that a single leftover short is not enough to trigger a departure. The
    // third has three shorts again but no selected pair for the long camera, so the group is not
    // held by it and stays whole.
    const Case cases[] = {{3, true, true}, {1, true, false}, {3, false, false}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* camera = shoot.media("CamA.MP4", 1200, true);
        MediaLink* recorder = shoot.media("Rec.wav", 1200, false);
        MediaLink* seatedShort = shoot.media("CamS.MP4", 40, true);
        std::vector<MediaLink*> shorts;
        std::vector<Clip*> clips;
        for (int i = 0; i < c.shorts; ++i) {
            shorts.push_back(shoot.media("CamB" + std::to_string(i) + ".MP4", 40, true));
            clips.push_back(shoot.videoClip(1, shorts.back()));
        }
        Sync::Config config = shoot.config();
        for (int i = 0; i < c.shorts; ++i)
            config.anchors[shorts[i]] = 100 * (i + 1);
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        std::vector<MediaLink*> members{camera, recorder, seatedShort};
        members.insert(members.end(), shorts.begin(), shorts.end());
        groupTogether(run, members);
        // 5000 matches none of the anchors (100, 200, 300), so the later seed check can pass only
        // if the departure put each short back.
        for (MediaLink* s : shorts)
            run.seeds[s] = 5000;
        if (c.cameraSeated)
            run.selectedPairs.insert(Sync::orderedPair(camera, recorder));
        // This clip is as short as the leftovers, but its selected pair gives it a seat. It must
        // therefore still be a member after the departures, which shows that length alone does not
        // make a clip leave.
        run.selectedPairs.insert(Sync::orderedPair(seatedShort, recorder));
        // Read before the step runs, because the checks below look up the old group by this id
        // once the shorts have moved to another one.
        const int group = run.groupIdOf(camera);

        LogCapture log;
        run.iterationEndDepartures();
        if (!c.depart) {
            EXPECT_EQ(run.groups.at(group).members.size(), members.size()) << c.shorts;
            EXPECT_TRUE(run.departedShorts.empty());
            EXPECT_FALSE(log.contains("[TRACK GROUP DEPART]"));
            // The checks after this point index shorts[1] and shorts[2], which the case with one
            // short does not have.
            continue;
        }
        EXPECT_TRUE(log.has("[INF] [TRACK GROUP DEPART] leftover shorts=3 from CamA.MP4"));
        EXPECT_EQ(run.groups.at(group).members, (std::vector<MediaLink*>{camera, recorder, seatedShort}));
        const int shortGroup = run.groupIdOf(shorts[0]);
        EXPECT_NE(shortGroup, group);
        EXPECT_EQ(run.groups.at(shortGroup).members, shorts) << "the shorts stay together";
        for (int i = 0; i < c.shorts; ++i)
            EXPECT_EQ(run.seeds[shorts[i]], 100 * (i + 1)) << "back at the anchor";
        EXPECT_EQ(run.departedShorts, std::set<MediaLink*>(shorts.begin(), shorts.end()));

        // After the loop the departed shorts without a seated pair are let go for smart placing.
        run.selectedPairs.insert(Sync::orderedPair(shorts[1], recorder));
        // Works from departedShorts, which the departure step filled, so it has to come after it.
        // The pair inserted just above gives shorts[1] a seat, and the release must pass that clip
        // over.
        run.releaseDepartedShorts();
        EXPECT_TRUE(clips[0]->iterativeReleased);
        EXPECT_FALSE(clips[1]->iterativeReleased) << "it has a seated pair";
        EXPECT_TRUE(clips[2]->iterativeReleased);
        // The shorts shared one group after departing; the release also splits them up, so each
        // can be placed by itself.
        EXPECT_NE(run.groupIdOf(shorts[0]), run.groupIdOf(shorts[2]));
        EXPECT_FALSE(run.finished[shorts[0]]);
    }
}

// Track place: B-cam clips leave groups held by a long-track pair; the ones up to the end of
// the remain head's run of clips stay open, later ones finish; loose groups fall apart.
TEST(IterativeDepartures, TrackPlaceDeparturesAndLooseGroups)
{
    IterativeShoot shoot;
    MediaLink* acam = shoot.media("CamA.MP4", 1800, true);
    MediaLink* mate = shoot.media("CamB0.MP4", 120, true);
    MediaLink* head = shoot.media("CamB1.MP4", 100, true);
    MediaLink* near = shoot.media("CamB2.MP4", 100, true);
    MediaLink* far = shoot.media("CamB3.MP4", 100, true);
    MediaLink* looseA = shoot.media("CamC1.MP4", 100, true);
    MediaLink* looseB = shoot.media("CamC2.MP4", 100, true);
    Clip* headClip = shoot.videoClip(1, head);
    Clip* farClip = shoot.videoClip(1, far);
    Clip* looseClip = shoot.videoClip(2, looseA);
    // Set beforehand so that the test can see the departure clear it; the clip ends up locked and
    // marked as analysed but not synced.
    headClip->synced = true;
    Sync::Config config = shoot.config();
    // The gaps that matter run from one anchor to the next: 1800 - 1000 = 800 keeps near in the
    // head's run, while 4000 - 1800 = 2200 breaks it before far. A change to the allowed gap must
    // stay between these two values for the test to hold.
    config.anchors = {{head, 1000}, {near, 1800}, {far, 4000}, {looseA, 700}, {looseB, 800}};
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    run.trackPlace = true;
    run.pureLongLinks = {acam};
    run.bcamLinks = {mate, head, near, far};
    groupTogether(run, {acam, mate, head, near, far});
    groupTogether(run, {looseA, looseB});
    // This pair ties mate to the long-track camera. Although mate is listed in bcamLinks like the
    // departing clips, it has to stay in the group because of it.
    run.selectedPairs = {Sync::orderedPair(acam, mate)};
    for (MediaLink* link : {head, near, far, looseA, looseB})
        run.seeds[link] = 9999;

    LogCapture log;
    run.iterationEndDepartures();
    for (MediaLink* link : {head, near, far})
        EXPECT_TRUE(log.has("[INF] [TRACK PLACE DEPART] " + link->mediaFile->fileName +
                            " from group(CamA.MP4) remainHead=CamB1.MP4"));
    EXPECT_EQ(log.containing("[TRACK PLACE DEPART]").size(), 3u) << "the boundary pair stays";
    EXPECT_EQ(run.groups.at(run.groupIdOf(acam)).members, (std::vector<MediaLink*>{acam, mate}));
    EXPECT_FALSE(run.finished[head]) << "the remain head stays open";
    EXPECT_FALSE(run.finished[near]) << "anchored within the head's run (gap 800)";
    EXPECT_TRUE(run.finished[far]) << "after a gap of 2200";
    EXPECT_EQ(run.seeds[head], 1000);
    EXPECT_EQ(run.seeds[far], 4000);
    EXPECT_TRUE(headClip->locked && !headClip->synced && headClip->analysedNotSynced);
    EXPECT_TRUE(farClip->locked && farClip->analysedNotSynced);

    // The two C-cam clips: no long-track pair holds them, so their group dissolves.
    EXPECT_NE(run.groupIdOf(looseA), run.groupIdOf(looseB));
    EXPECT_TRUE(run.finished[looseA]);
    EXPECT_TRUE(run.finished[looseB]);
    EXPECT_EQ(run.seeds[looseA], 700);
    EXPECT_TRUE(looseClip->analysedNotSynced);
}

TEST(IterativeDepartures, RemainPackBridge)
{
    struct Case {
        int quality;
        bool trackPlace;
        bool bridged;
    };
    // Outside track place the bridge runs at quality 3 but not at 4; in track place it runs at
    // quality 4 as well.
    const Case cases[] = {{3, false, true}, {4, false, false}, {4, true, true}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* longVideo = shoot.media("CamL.MP4", 900, true);
        MediaLink* first = shoot.media("C0101.MP4", 30, true);
        MediaLink* second = shoot.media("C0102.MP4", 30, true);
        Clip* firstClip = shoot.videoClip(1, first);
        shoot.videoClip(1, second);
        shoot.videoClip(0, longVideo);
        // The record puts first 250 frames after the long video. Nothing is recorded for second,
        // so whatever happens to it must come through first.
        shoot.record(longVideo, first, 0.7f, 250);
        Sync::Config config = shoot.config();
        config.quality = c.quality;
        config.anchors = {{first, 100}, {second, 600}, {longVideo, 0}};
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.trackPlace = c.trackPlace;
        // The long video has to be finished already: it is the fixed side that the two remaining
        // clips are bridged to.
        run.finishLink(longVideo);
        run.seeds[longVideo] = 2000;
        run.seeds[first] = 7;
        run.seeds[second] = 8;

        LogCapture log;
        run.remainPackBridge();
        if (!c.bridged) {
            EXPECT_FALSE(log.contains("REMAIN PACK BRIDGE"));
            EXPECT_FALSE(run.finished[first]);
            continue;
        }
        const auto lines = log.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "******************** REMAIN PACK BRIDGE = 0 ********************");
        // Expected in both bridged cases, even though track place keeps no selected pair
        // afterwards. The log line alone therefore does not tell that the clips were joined.
        EXPECT_EQ(lines[1], "SELECTED: \"CamL.MP4\" & \"C0101.MP4\" grade = 0.700000 shift = 250 frames");
        EXPECT_EQ(lines.back(), "******************** REMAIN = 0 ********************");
        EXPECT_TRUE(run.finished[first] && run.finished[second]);
        if (!c.trackPlace) {
            EXPECT_EQ(run.seeds[first], 2250) << "seated on the long video";
            // With no record of its own, second has no shift to be seated by. It takes over the
            // group and the finished state but keeps the seed 8 set above.
            EXPECT_EQ(run.seeds[second], 8) << "joins without moving";
            EXPECT_EQ(run.groupIdOf(first), run.groupIdOf(longVideo));
            EXPECT_EQ(run.groupIdOf(second), run.groupIdOf(longVideo));
            EXPECT_TRUE(run.selectedPairs.count(Sync::orderedPair(first, longVideo)));
        } else {
            EXPECT_EQ(run.seeds[first], 100) << "back at its anchor";
            EXPECT_EQ(run.seeds[second], 600);
            EXPECT_NE(run.groupIdOf(first), run.groupIdOf(longVideo));
            // In track place the bridge finishes the clips without joining them: they return to
            // their anchors, stay out of the long video's group and leave no pair behind.
            EXPECT_TRUE(run.selectedPairs.empty());
            EXPECT_TRUE(firstClip->analysedNotSynced);
        }
    }
}

TEST(IterativeDepartures, RemainMergeLoop)
{
    struct Case {
        float refine;
        bool useIterativeGroups;
        bool merged;
    };
    // The grade is 0.7 and the rough rate 0.85 throughout, so the refine rate decides between the
    // first two cases, with the limit somewhere between 0.83 and 0.86. The third has rates that
    // would pass, but useIterativeGroups is off.
    const Case cases[] = {{0.86f, true, true}, {0.83f, true, false}, {0.86f, false, false}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* single = shoot.media("Rec.wav", 600, false);
        MediaLink* cam = shoot.media("CamA.MP4", 600, true);
        MediaLink* camB = shoot.media("CamB.MP4", 600, true);
        MediaLink* camC = shoot.media("CamC.MP4", 600, true);
        // The recorder lies 40 frames after the camera, so a merge that moves the recorder puts it
        // at 1000 + 40 = 1040.
        MatchTableRecord& rec = shoot.record(cam, single, 0.7f, 40);
        rec.rates.roughRate = 0.85f;
        rec.rates.refineRate = c.refine;
        Sync::Config config = shoot.config();
        config.useIterativeGroups = c.useIterativeGroups;
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        // camB and camC have no records; they are there to make the camera's group the larger one,
        // so that the lone recorder is the side that moves.
        groupTogether(run, {cam, camB, camC});
        run.seeds = {{single, 0}, {cam, 1000}, {camB, 1100}, {camC, 1200}};
        run.remainMergeLoop();
        EXPECT_EQ(run.groupIdOf(single) == run.groupIdOf(cam), c.merged);
        EXPECT_EQ(run.seeds[single], c.merged ? 1040 : 0) << "the smaller group moves";
        EXPECT_EQ(run.seeds[cam], 1000);
        EXPECT_EQ(run.selectedPairs.size(), c.merged ? 1u : 0u);
    }
}
