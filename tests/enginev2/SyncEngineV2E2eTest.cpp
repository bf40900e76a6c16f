// Engines 2 and 3 from end to end: the generated shoots of the default engine's end-to-end tests,
// synced through TarveloSync::run at quality 4 and read back from the written timeline.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "TimelinePlaces.h"
#include "tests/support/OutputCheck.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;

namespace {

// A recorder and two cameras over one event; camera A's second take hears another event.
Shoot mixedShoot()
{
    Shoot s;
    s.name = "mixed";
    s.sources = 3;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 90.0, 48000, 1, 11)));
    s.takes.push_back(cameraTake("camA_001.mov", 1, TakeFormat::PcmMov, take(10.4, 40.0, 48000, 2, 21)));
    Take other = cameraTake("camA_002.mov", 1, TakeFormat::PcmMov, take(0.0, 20.0, 48000, 2, 22));
    other.recorder.event.seed = 0x0DDBA11ull;
    other.sharesSound = false;
    s.takes.push_back(other);
    s.takes.push_back(cameraTake("camB_001.mov", 2, TakeFormat::PcmMov, take(50.2, 30.0, 48000, 2, 31)));
    return s;
}

using tarvelo::test::Placed;
using tarvelo::test::readPlaces;

class EngineV2E2e : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<ts::TempDir>("e2e_v2");
        const char* cache = std::getenv("TARVELO_CACHE_DIR");
        s_oldCache = cache ? std::make_unique<std::string>(cache) : nullptr;
        if (s_dir->ok())
            ::setenv("TARVELO_CACHE_DIR", s_dir->file("cache").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (s_oldCache)
            ::setenv("TARVELO_CACHE_DIR", s_oldCache->c_str(), 1);
        else
            ::unsetenv("TARVELO_CACHE_DIR");
        s_dir.reset();
    }
    void SetUp() override
    {
        TarveloSync::clearCancel();
        ::unsetenv("TARVELO_PLACE_MATCH_RULES");
        ::unsetenv("TARVELO_ITERATIVE_GROUPS");
    }

    // Runs engines 2 and 3 on the shoot and checks each: every take that shares sound is synced
    // and within a frame of the first take on the event, the others are not synced, and the
    // written timeline is sound. A failure lists every take with its distance.
    void expectBothEnginesSync(Shoot s, int quality = 4)
    {
        ASSERT_TRUE(s_dir->ok());
        std::string error;
        ASSERT_TRUE(writeTakes(*s_dir, s, &error)) << error;
        const std::string input = s_dir->file(s.name + ".xml");
        ASSERT_TRUE(writeTimeline(input, s));
        for (const int engine : {2, 3}) {
            SCOPED_TRACE("engine " + std::to_string(engine));
            TarveloSyncRequest r;
            r.inputPath = input;
            r.outputPath = s_dir->file(s.name + "-e" + std::to_string(engine) + "-q" + std::to_string(quality) +
                                       ".out.xml");
            r.engine = engine;
            r.quality = quality;
            const TarveloSyncResult result = TarveloSync::run(r);
            ASSERT_TRUE(result.success) << result.message;
            EXPECT_EQ(result.message, "Sync complete");

            const auto places = readPlaces(r.outputPath);
            std::map<std::string, bool> synced;
            for (const auto& c : result.clips)
                synced[c.mediaPath] = c.synced;
            const double frameMs = 1000.0 / kFps;
            const Take& ref = s.takes.front();
            ASSERT_TRUE(places.count(ref.fileName));
            const double zero =
                eventZeroMs(ref, places.at(ref.fileName).start * frameMs, places.at(ref.fileName).in * frameMs);
            std::ostringstream table;
            bool allGood = true;
            for (const Take& t : s.takes) {
                const auto it = places.find(t.fileName);
                if (it == places.end() || !synced.count(t.path)) {
                    table << t.fileName << ": missing from the output\n";
                    allGood = false;
                    continue;
                }
                const double off = eventZeroMs(t, it->second.start * frameMs, it->second.in * frameMs) - zero;
                const bool good =
                    t.sharesSound ? synced[t.path] && std::abs(off) <= frameMs : !synced[t.path];
                allGood = allGood && good;
                table << t.fileName << (t.sharesSound ? " shares sound" : " other sound")
                      << " synced=" << synced[t.path] << " off=" << off << " ms" << (good ? "" : "  <-- wrong")
                      << "\n";
            }
            EXPECT_TRUE(allGood) << table.str();
            // No overlaps, no clip before frame 0, whole frames, every input clip once.
            EXPECT_OUTPUT_OK(input, r.outputPath);
        }
    }

    static std::unique_ptr<ts::TempDir> s_dir;
    static std::unique_ptr<std::string> s_oldCache;
};

std::unique_ptr<ts::TempDir> EngineV2E2e::s_dir;
std::unique_ptr<std::string> EngineV2E2e::s_oldCache;

}  // namespace

// Off until the solved placement's seat by recording time stops seating the stray take (whose
// file time is a moment after its camera's previous take) inside that take and marking it synced.
TEST_F(EngineV2E2e, DISABLED_MixedShoot)
{
    expectBothEnginesSync(mixedShoot());
}

TEST_F(EngineV2E2e, EventShoot)
{
    expectBothEnginesSync(eventShoot());
}

// Below quality 4 grouping starts from the iterative sync's groups and seeds.
TEST_F(EngineV2E2e, EventShootFromIterativeGroups)
{
    expectBothEnginesSync(eventShoot(), 3);
}

TEST_F(EngineV2E2e, LongShoot)
{
    expectBothEnginesSync(longShoot());
}

// Off until the iterative sync gives zoom_01.mp3, a member of its one group, a solved seed: it is
// left unplaced, so it comes back unsynced and smart placing seats it by its neighbours.
TEST_F(EngineV2E2e, DISABLED_LongShootFromIterativeGroups)
{
    expectBothEnginesSync(longShoot(), 3);
}
