#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "IterativeFixture.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"

using engine_v2::iterative::IterativeSyncRun;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

namespace {

// Two long A-cam takes on one track (the first starting 1500 frames into its media) and two
// B-cam clips on a second track; one record seats each B-cam clip on one A-cam take.
struct TrackShoot {
    explicit TrackShoot(long long mateOffset, bool storedAcamFirst)
    {
        acam1 = shoot.media("CamA1.MP4", 1800, true);
        acam2 = shoot.media("CamA2.MP4", 1800, true);
        bcam1 = shoot.media("CamB1.MP4", 120, true);
        bcam2 = shoot.media("CamB2.MP4", 200, true);
        acamClip = shoot.videoClip(0, acam1, 0, 1500, 1000);
        acamClip->sourceDuration = 45000;
        shoot.videoClip(0, acam2, 2000, 0, 1000)->sourceDuration = 45000;
        shoot.videoClip(1, bcam1, 100, 0, 3000);
        shoot.videoClip(1, bcam2, 1500, 0, 5000);
        // bcam1 lies mateOffset frames after acam1, stored either way round.
        if (storedAcamFirst)
            shoot.record(acam1, bcam1, 0.9f, mateOffset);
        else
            shoot.record(bcam1, acam1, 0.9f, -mateOffset);
        shoot.record(acam2, bcam2, 0.85f, 300);
    }

    Sync::Config config()
    {
        Sync::Config c = shoot.config();
        c.anchors = {{acam1, -1500}, {acam2, 2000}, {bcam1, 100}, {bcam2, 1500}};
        return c;
    }

    IterativeShoot shoot;
    MediaLink* acam1 = nullptr;
    MediaLink* acam2 = nullptr;
    MediaLink* bcam1 = nullptr;
    MediaLink* bcam2 = nullptr;
    Clip* acamClip = nullptr;
};

}  // namespace

TEST(IterativeTrackPlace, RunSeatsTheBcamOnTheLongTracksAndExpandsThem)
{
    TrackShoot t(-200, true);
    LogCapture log;
    const Sync::Result result = Sync::run(t.config());
    ASSERT_TRUE(result.trackPlace);

    // First seat: the A-cam group comes to the B-cam clip, the clip sits dms after the A-cam's clip.
    EXPECT_TRUE(log.has("[INF] [TRACK PLACE DYN] CamB1.MP4 -> -100 (stat=-1400 statIn=1500 dynIn=0 raw=200 dms=-200)"));
    EXPECT_TRUE(log.has("SELECTED: \"CamA1.MP4\" & \"CamB1.MP4\" grade = 0.900000 shift = -200 frames"));
    // The second B-cam clip is seated by the follow-up step on its own A-cam take.
    EXPECT_TRUE(log.has("Shift group (primary)  \"CamB2.MP4'3\" - \"CamB2.MP4'3\" to 2400 frames"));
    // Expansion: the A-cam clip shows its media from frame 0 and the take after it moves on.
    EXPECT_TRUE(log.has("[INF] [TRACK PLACE EXPAND] CamA1.MP4 in=1500 -> 0 phys -1400 -> 100"));
    EXPECT_EQ(log.containing("[TRACK PLACE EXPAND]").size(), 1u) << "a clip starting at its media's start stays";
    EXPECT_EQ(t.acamClip->in, 0);
    EXPECT_EQ(t.acamClip->out, 45000);
    EXPECT_EQ(t.acamClip->length, 45000);
    EXPECT_EQ(result.seeds.at(t.acam1), 100);
    EXPECT_EQ(result.seeds.at(t.acam2), 2100 + 1500);
    EXPECT_EQ(result.seeds.at(t.bcam2), 2100 + 1500 + 300);
    // The long takes stay open as the frame of reference; the loop stalls on them.
    EXPECT_EQ(result.unfinishedLinks, (std::set<MediaLink*>{t.acam1, t.acam2}));
    EXPECT_EQ(result.iterations, 6);
    EXPECT_EQ(result.groupOf.at(t.bcam1), result.groupOf.at(t.acam1));
    EXPECT_NE(result.groupOf.at(t.acam2), result.groupOf.at(t.acam1)) << "the other long take left at the first seat";
}

TEST(IterativeTrackPlace, MateKeepsTheSideOfItsCameraItWasRecordedOn)
{
    struct Case {
        long long offset;  // where the mate lies after its camera
        bool storedAcamFirst;
    };
    const Case cases[] = {{-200, true}, {-200, false}, {200, true}, {200, false}};
    for (const Case& c : cases) {
        TrackShoot t(c.offset, c.storedAcamFirst);
        LogCapture log;
        const Sync::Result result = Sync::run(t.config());
        EXPECT_EQ(result.seeds.at(t.bcam1) - result.seeds.at(t.acam1), c.offset)
            << c.offset << (c.storedAcamFirst ? " acam first" : " mate first");
        const long long raw = c.storedAcamFirst ? -c.offset : c.offset;
        const std::string line = "[INF] [TRACK PLACE MATE RESEAT] CamB1.MP4 " + std::to_string(1600 + c.offset) +
                                 " -> " + std::to_string(100 + c.offset) + " (acam=CamA1.MP4@100 dms=" +
                                 std::to_string(c.offset) + " raw=" + std::to_string(raw) + ")";
        EXPECT_TRUE(log.has(line)) << line;
    }
}

TEST(IterativeTrackPlace, ShortClipRegrade)
{
    auto expected = [](float r, float m, float c, float n) {
        float g = std::pow(r, 0.85f) * std::pow(1.0f - 2.0f / n, 0.65f) * std::pow(m, 0.66f) *
                  std::pow(c, (1.0f - c) / 1.2f);
        return std::pow(g, 0.49f);
    };
    MatchRates rates;
    rates.roughRate = 0.9f;
    rates.votes = 10;
    rates.maxRate = 0.5f;
    rates.area = 0.8f;
    rates.refineRate = 0.3f;
    rates.overlap = 4;
    IterativeSyncRun::regradeShort(rates);
    EXPECT_FLOAT_EQ(rates.grade, expected(0.9f, 0.5f, 0.8f, 10.0f));
    EXPECT_FLOAT_EQ(rates.refineRate, 0.9f);
    EXPECT_EQ(rates.overlap, 10);

    rates.maxRate = 0.0f;  // the rough rate stands in for it
    IterativeSyncRun::regradeShort(rates);
    EXPECT_FLOAT_EQ(rates.grade, expected(0.9f, 0.9f, 0.8f, 10.0f));

    rates.votes = 1;  // a single vote gives nothing
    IterativeSyncRun::regradeShort(rates);
    EXPECT_EQ(rates.grade, 0.0f);
}

// A short clip selected once the hub is set sits between its mates or is let go; either way
// the A-cam take it was selected against finishes and the record keeps its rates.
TEST(IterativeTrackPlace, ShortClipBetweenMatesOrReleased)
{
    struct Case {
        long long anchor;  // the short clip's anchor; mates at 1000 and 3000
        bool seated;
    };
    const Case cases[] = {{2000, true}, {1000, false}, {3500, false}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* acam = shoot.media("CamA.MP4", 1800, true);
        MediaLink* mate1 = shoot.media("CamB1.MP4", 120, true);
        MediaLink* mate2 = shoot.media("CamB2.MP4", 120, true);
        MediaLink* shortClip = shoot.media("CamB3.MP4", 20, true);
        Clip* acamClip = shoot.videoClip(0, acam, 0, 40, 1000);
        Clip* clip = shoot.videoClip(1, shortClip, 2000, 10, 500);
        MatchTableRecord& rec = shoot.record(acam, shortClip, 0.7f, 50);
        rec.rates.votes = 10;
        const MatchRates before = rec.rates;
        Sync::Config config = shoot.config();
        config.anchors = {{acam, 0}, {mate1, 1000}, {mate2, 3000}, {shortClip, c.anchor}};
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.decideModeAndSeed();
        run.pureLongLinks = {acam};
        run.trackPlaceHub = acam;
        run.seeds[acam] = 500;
        run.selectedPairs = {Sync::orderedPair(acam, mate1), Sync::orderedPair(acam, mate2)};

        LogCapture log;
        run.seatTrackPlaceSelected(Sync::Candidate{shortClip, acam, &rec, rec.rates.grade});
        EXPECT_TRUE(run.finished[acam]);
        EXPECT_TRUE(acam->finished);
        EXPECT_EQ(run.finishedCount, 1);
        EXPECT_TRUE(run.dynsThisIteration.count(shortClip));
        EXPECT_EQ(rec.rates.grade, before.grade) << "the regrade is undone";
        EXPECT_EQ(rec.rates.refineRate, before.refineRate);
        MatchRates regraded = before;
        IterativeSyncRun::regradeShort(regraded);
        char grade[32];
        std::snprintf(grade, sizeof grade, "grade = %.6f ", static_cast<double>(regraded.grade));
        ASSERT_EQ(log.containing("SELECTED:").size(), 1u);
        EXPECT_NE(log.containing("SELECTED:")[0].find(grade), std::string::npos) << "the line shows the regrade";
        EXPECT_TRUE(clip->locked);
        if (c.seated) {
            // 500 + statIn 40 + dms 50 - dynIn 10
            EXPECT_EQ(run.seeds[shortClip], 580) << c.anchor;
            EXPECT_TRUE(log.has("[INF] [TRACK PLACE DYN] CamB3.MP4 -> 580 (stat=500 statIn=40 dynIn=10 raw=-50 dms=50 "
                                "betweenMates=1)"));
            EXPECT_TRUE(run.finished[shortClip]);
            EXPECT_TRUE(clip->synced && !clip->analysedNotSynced);
            EXPECT_FLOAT_EQ(acamClip->synchroCrossRatio, regraded.grade);
            EXPECT_TRUE(run.selectedPairs.count(Sync::orderedPair(acam, shortClip)));
        } else {
            EXPECT_EQ(run.seeds[shortClip], c.anchor) << "back at its anchor";
            EXPECT_FALSE(log.contains("[TRACK PLACE DYN]"));
            EXPECT_FALSE(run.finished[shortClip]);
            EXPECT_TRUE(!clip->synced && clip->analysedNotSynced);
            EXPECT_FALSE(run.selectedPairs.count(Sync::orderedPair(acam, shortClip)));
        }
    }
}

// Follow-up seating: a 45 s clip never takes the long-video step, a 59 s one only the single
// short step, and only when the A-cam take already holds a longer mate.
TEST(IterativeTrackPlace, FollowUpSeating)
{
    struct Case {
        double seconds;
        bool acamHasLongMate;
        bool seated;
    };
    const Case cases[] = {{120, false, true}, {45, false, false}, {59, false, false}, {59, true, true}, {45, true, true}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* acam = shoot.media("CamA.MP4", 1800, true);
        MediaLink* mate = shoot.media("CamB1.MP4", 120, true);
        MediaLink* opening = shoot.media("CamB0.MP4", 100, true);
        MediaLink* clip = shoot.media("CamB2.MP4", c.seconds, true);
        shoot.record(acam, clip, 0.8f, 70);
        Sync::Config config = shoot.config();
        config.anchors = {{opening, 0}, {clip, 500}};
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.pureLongLinks = {acam};
        run.bcamLinks = {opening, clip};
        run.finished[mate] = true;
        if (c.acamHasLongMate)
            run.selectedPairs.insert(Sync::orderedPair(acam, mate));
        run.trackPlaceFollowUp();
        EXPECT_EQ(run.selectedPairs.count(Sync::orderedPair(acam, clip)), c.seated ? 1u : 0u) << c.seconds;
        EXPECT_EQ(run.seeds[clip], c.seated ? 70 : 500) << c.seconds;
        EXPECT_EQ(run.groupIdOf(clip) == run.groupIdOf(acam), c.seated) << c.seconds;
    }
}

// A stalled track-place loop finishes the earliest open B-cam short, and the long take that
// matches it best among those already holding a longer mate.
TEST(IterativeTrackPlace, StallBreaker)
{
    struct Case {
        int finishedCount;
        bool trackPlace;
        bool breaks;
    };
    const Case cases[] = {{1, true, true}, {0, true, false}, {1, false, false}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* hub = shoot.media("CamA1.MP4", 1800, true);
        MediaLink* take = shoot.media("CamA2.MP4", 1800, true);
        MediaLink* weakTake = shoot.media("CamA3.MP4", 1800, true);
        MediaLink* mate = shoot.media("CamB0.MP4", 120, true);
        MediaLink* late = shoot.media("CamB1.MP4", 100, true);
        MediaLink* early = shoot.media("CamB2.MP4", 100, true);
        shoot.record(take, early, 0.8f);
        shoot.record(weakTake, early, 0.7f);
        shoot.record(hub, early, 0.95f);
        Sync::Config config = shoot.config();
        config.anchors = {{late, 100}, {early, 50}};
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.trackPlace = c.trackPlace;
        run.finishedCount = c.finishedCount;
        run.pureLongLinks = {hub, take, weakTake};
        run.bcamLinks = {mate, late, early};
        run.trackPlaceHub = hub;
        run.selectedPairs = {Sync::orderedPair(take, mate), Sync::orderedPair(weakTake, mate),
                             Sync::orderedPair(hub, mate)};
        LogCapture log;
        run.stallBreaker();
        EXPECT_EQ(run.finished[early], c.breaks);
        EXPECT_EQ(run.finished[take], c.breaks) << "the best take other than the hub";
        EXPECT_FALSE(run.finished[weakTake]);
        EXPECT_FALSE(run.finished[hub]);
        EXPECT_FALSE(run.finished[late]);
        EXPECT_EQ(log.containing("FINISHED").size(), c.breaks ? 2u : 0u);
    }
}

// A whole run in which the B-cam's opening short waits for the second iteration (four rounds
// once the hub is set), is let go because no two mates hold it, and finally closes the stall.
TEST(IterativeTrackPlace, OpeningShortWaitsForTheSecondIterationAndEndsTheStall)
{
    IterativeShoot shoot;
    MediaLink* acam1 = shoot.media("CamA1.MP4", 1800, true);
    MediaLink* acam2 = shoot.media("CamA2.MP4", 1800, true);
    MediaLink* mate = shoot.media("CamB1.MP4", 120, true);
    MediaLink* opening = shoot.media("CamB2.MP4", 30, true);
    MediaLink* later = shoot.media("CamB3.MP4", 100, true);
    shoot.videoClip(0, acam1, 0);
    shoot.videoClip(0, acam2, 50000);
    shoot.videoClip(1, mate, 1000);
    Clip* openingClip = shoot.videoClip(1, opening, 500);
    shoot.videoClip(1, later, 3000);
    shoot.record(acam1, mate, 0.9f, 1000);
    shoot.record(acam1, later, 0.85f, 3000);
    shoot.record(acam1, opening, 0.7f, 500);
    Sync::Config config = shoot.config();
    config.anchors = {{acam1, 0}, {acam2, 50000}, {mate, 1000}, {opening, 500}, {later, 3000}};

    LogCapture log;
    const Sync::Result result = Sync::run(config);
    ASSERT_TRUE(result.trackPlace);
    const std::vector<std::string> lines = log.lines();
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return static_cast<long>(i);
        return -1L;
    };
    const long second = at("ITERATION = 2 ");
    ASSERT_GE(second, 0);
    EXPECT_LT(at("SELECTED: \"CamA1.MP4\" & \"CamB1.MP4\""), at("ITERATION = 2 "));
    EXPECT_GT(at("SELECTED: \"CamA1.MP4\" & \"CamB2.MP4\""), second) << "not before the hub holds a longer mate";
    EXPECT_LT(at("SELECTED: \"CamA1.MP4\" & \"CamB2.MP4\""), at("ITERATION = 3 "));
    EXPECT_EQ(log.containing("[TRACK PLACE DYN]").size(), 1u) << "the follow-up seats the other clip silently";
    EXPECT_TRUE(openingClip->analysedNotSynced && !openingClip->synced) << "let go: no two mates around it";
    EXPECT_EQ(result.seeds.at(opening), 500);
    EXPECT_EQ(result.unfinishedLinks, (std::set<MediaLink*>{acam2})) << "the stall breaker finished the short";
    EXPECT_EQ(result.iterations, 7);
}
