// The classic engine run's own steps: engine routing, the scan-grid report and the duration fix
// and normalisation of the first sequence.

#include <gtest/gtest.h>

#include <string>

#include "synchro/SynchroEngine.h"
#include "tests/classic/PlacerTimeline.h"
#include "tests/support/LogCapture.h"
#include "xml/TarveloSync.h"

using tarvelo::test::LogCapture;
using tarvelo::test::PlacerTimeline;

TEST(ClassicRun, NormalisesOnlyFromTwentyFourFramesOff)
{
    struct Case {
        int earliest;
        bool shifted;
    };
    for (const Case c : {Case{-23, false}, Case{23, false}, Case{24, true}, Case{-24, true}, Case{0, false}}) {
        SCOPED_TRACE(c.earliest);
        PlacerTimeline tl;
        Clip* a = tl.video(0, "/shoot/a.mov", c.earliest, 100);
        Clip* b = tl.audio(0, "/shoot/b.wav", c.earliest + 50, 100);
        tl.seq->duration = c.earliest + 150;
        LogCapture log;
        SynchroEngine::fixDurationAndNormalize(tl.seq);
        const int expectedA = c.shifted ? 0 : c.earliest;
        EXPECT_EQ(a->start, expectedA);
        EXPECT_EQ(b->start, expectedA + 50);
        const std::string line = "[NORMALIZE] Shifting all clips by " + std::to_string(-c.earliest) +
                                 " frames (threshold=24)";
        EXPECT_EQ(log.contains(line), c.shifted) << line;
    }
}

TEST(ClassicRun, DurationGrowsOnlyForAClipEndingMoreThanAFramePast)
{
    for (const int past : {1, 2}) {
        SCOPED_TRACE(past);
        PlacerTimeline tl;
        tl.video(0, "/shoot/a.mov", 0, 100);
        tl.seq->duration = 100 - past;
        SynchroEngine::fixDurationAndNormalize(tl.seq);
        EXPECT_EQ(tl.seq->duration, past > 1 ? 100 : 99);
    }
    // A sequence without clips stays as it is.
    PlacerTimeline empty;
    empty.seq->duration = 7;
    LogCapture log;
    SynchroEngine::fixDurationAndNormalize(empty.seq);
    EXPECT_EQ(empty.seq->duration, 7);
    EXPECT_FALSE(log.contains("[NORMALIZE]"));
}

TEST(ClassicRun, OtherEngineNumbersAreRoutedOrRefused)
{
    for (const int engine : {2, 3}) {
        SCOPED_TRACE(engine);
        PlacerTimeline tl;
        SynchroSettings settings;
        settings.engineVersion = engine;
        SynchroEngine host(settings, &tl.project);
        LogCapture log;
        // Engines 2 and 3 run engine V2 over the host's project (here clips without media
        // links, so nothing to match); the classic pipeline never starts.
        EXPECT_TRUE(host.run());
        EXPECT_TRUE(log.contains("SyncEngine V2: starting sync pipeline"));
        EXPECT_TRUE(log.contains("SyncEngine V2: sync pipeline complete"));
        EXPECT_EQ(log.contains("GROK Engine: sync complete"), engine == 3);
        EXPECT_FALSE(log.contains("SynchroEngine: starting sync pipeline"));
    }
}

// The grid line says which grid the scene suits; the quality table's grid stays in force.
TEST(ClassicRun, ScanGridReportKeepsTheQualityGrid)
{
    PlacerTimeline tl;
    for (const char* name : {"/shoot/A001.mov", "/shoot/A002.mov"})
        PlacerTimeline::file(tl.video(0, name, 0, 100))->durationSeconds = 60.0;
    PlacerTimeline::file(tl.video(1, "/shoot/B001.mov", 0, 100))->durationSeconds = 60.0;
    SynchroSettings settings;
    settings.qualityLevel = 4;
    SynchroEngine host(settings, &tl.project);
    const int hop = host.matcherSettings.scanHopSize;
    const int bins = host.matcherSettings.compareBinCount;
    EXPECT_EQ(hop, 150);
    EXPECT_EQ(bins, 3);
    LogCapture log;
    host.reportAdaptiveScanGrid();
    EXPECT_TRUE(log.contains("[ADAPTIVE GRID] scene suits the dense video-only grid; keeping the quality grid "
                             "(scan hop=150, bins=3)"));
    EXPECT_EQ(host.matcherSettings.scanHopSize, hop);
    EXPECT_EQ(host.matcherSettings.compareBinCount, bins);

    // Below quality 4 the scene is not reported.
    settings.qualityLevel = 3;
    SynchroEngine lower(settings, &tl.project);
    LogCapture quiet;
    lower.reportAdaptiveScanGrid();
    EXPECT_FALSE(quiet.contains("[ADAPTIVE GRID]"));
}
