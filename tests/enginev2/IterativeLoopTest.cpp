#include <gtest/gtest.h>

#include <string>

#include "IterativeFixture.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"
#include "xml/TarveloSync.h"

using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

// A camera and a chain of recordings that each match only the one before: every iteration
// seats one more link through the fallback source, so the remain count never stands still.
TEST(IterativeLoop, IterationLimitByQuality)
{
    struct Case {
        int quality;
        int limit;
    };
    const Case cases[] = {{1, 8}, {2, 8}, {3, 8}, {4, 15}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* camera = shoot.media("Cam.MP4", 600, true);
        MediaLink* previous = camera;
        for (int i = 0; i < 20; ++i) {
            MediaLink* wav = shoot.media("Take" + std::to_string(100 + i) + ".wav", 100, false);
            shoot.record(previous, wav, 0.9f, 10);
            previous = wav;
        }
        Sync::Config config = shoot.config();
        config.quality = c.quality;
        LogCapture log;
        const Sync::Result result = Sync::run(config);
        EXPECT_EQ(result.iterations, c.limit) << "quality " << c.quality;
        EXPECT_TRUE(log.has("******************** ITERATION = " + std::to_string(c.limit) + " ********************"));
        EXPECT_FALSE(log.contains("ITERATION = " + std::to_string(c.limit + 1) + " "));
        // One link a iteration after the camera's pair: 21 links, limit + 1 of them finished.
        EXPECT_EQ(result.unfinishedLinks.size(), static_cast<size_t>(21 - (c.limit + 1))) << "quality " << c.quality;
        EXPECT_EQ(result.seeds.at(previous), 0) << "the chain's end was never reached";
    }
}

// A cancel during the run stops the iterations at the next boundary; the result is still filled.
TEST(IterativeLoop, CancelBetweenIterations)
{
    IterativeShoot shoot;
    MediaLink* camera = shoot.media("Cam.MP4", 600, true);
    MediaLink* previous = camera;
    for (int i = 0; i < 6; ++i) {
        MediaLink* wav = shoot.media("Take" + std::to_string(100 + i) + ".wav", 100, false);
        shoot.record(previous, wav, 0.9f, 10);
        previous = wav;
    }
    Sync::Config config = shoot.config();
    engine_v2::iterative::IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    run.decideModeAndSeed();
    // The flag goes up while the second iteration's banner is written.
    struct CancelTap {
        std::vector<std::string> lines;
        static void sink(const char* line, void* ctx)
        {
            auto* self = static_cast<CancelTap*>(ctx);
            self->lines.emplace_back(line);
            if (self->lines.back().find("ITERATION = 2 ") != std::string::npos)
                g_tarveloCancel.store(true);
        }
        bool contains(const std::string& text) const
        {
            for (const std::string& l : lines)
                if (l.find(text) != std::string::npos)
                    return true;
            return false;
        }
    } log;
    Log::setSink(&CancelTap::sink, &log);
    run.runLoop();
    Log::setSink(nullptr, nullptr);
    g_tarveloCancel.store(false);
    EXPECT_EQ(run.iteration, 2);
    EXPECT_TRUE(log.contains("[INF] Sync cancelled"));
    EXPECT_FALSE(log.contains("ITERATION = 3 "));
    EXPECT_FALSE(log.contains("SELECTED: \"Take100.wav\"")) << "no round runs once the flag is up";
    EXPECT_TRUE(log.contains("FINISHING ITERATION = 2 "));
}
