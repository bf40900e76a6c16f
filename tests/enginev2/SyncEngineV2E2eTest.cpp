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

#include "tests/support/CacheTempDir.h"
#include "tests/support/OutputCheck.h"
#include "tests/support/TimelinePlaces.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;

namespace {

using tarvelo::test::Placed;
using tarvelo::test::readPlaces;

class EngineV2E2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = std::make_unique<ts::CacheTempDir>("e2e_v2"); }
    static void TearDownTestSuite()
    {
        s_pictures.reset();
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
    // written timeline is sound. A failure lists every take with its distance. With `pictures`
    // the camera takes carry a picture beside their sound, as a camera's files do.
    void expectBothEnginesSync(Shoot s, int quality = 4, bool pictures = false)
    {
        ASSERT_TRUE(s_dir->ok());
        // Takes with a picture share their names with the picture-less ones: a folder of their own.
        if (pictures && !s_pictures)
            s_pictures = std::make_unique<ts::TempDir>("e2e_v2_pictures");
        const ts::TempDir& media = pictures ? *s_pictures : *s_dir;
        ASSERT_TRUE(media.ok());
        std::string error;
        auto isCamera = [](const Take& t) { return t.format == TakeFormat::AacMp4 || t.format == TakeFormat::PcmMov; };
        ASSERT_TRUE(pictures ? writeTakesWithPictures(media, s, isCamera, &error) : writeTakes(media, s, &error))
            << error;
        const std::string input = media.file(s.name + ".xml");
        ASSERT_TRUE(writeTimeline(input, s));
        for (const int engine : {2, 3}) {
            SCOPED_TRACE("engine " + std::to_string(engine));
            TarveloSyncRequest r;
            r.inputPath = input;
            r.outputPath = s_dir->file(s.name + (pictures ? "-pictures" : "") + "-e" + std::to_string(engine) +
                                       "-q" + std::to_string(quality) + ".out.xml");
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

    static std::unique_ptr<ts::CacheTempDir> s_dir;
    static std::unique_ptr<ts::TempDir> s_pictures;
};

std::unique_ptr<ts::CacheTempDir> EngineV2E2e::s_dir;
std::unique_ptr<ts::TempDir> EngineV2E2e::s_pictures;

}  // namespace

// Off until the solved placement's seat by recording time stops seating the stray take (whose
// file time is a moment after its camera's previous take) inside that take and marking it synced.
TEST_F(EngineV2E2e, DISABLED_MixedShoot)
{
    expectBothEnginesSync(mixedShoot());
}

// Off while the post-sync fix packs numbered takes: without a picture camB_001.mov and
// camB_002.mov are consecutive files of one recorder to the placer, and as they abut in the input
// timeline the synced camB_002.mov is seated at camB_001.mov's end, 22.8 s before its sound.
TEST_F(EngineV2E2e, DISABLED_EventShoot)
{
    expectBothEnginesSync(eventShoot());
}

// Below quality 4 grouping starts from the iterative sync's groups and seeds. Off for the same
// post-sync seat of camB_002.mov as the event shoot at quality 4.
TEST_F(EngineV2E2e, DISABLED_EventShootFromIterativeGroups)
{
    expectBothEnginesSync(eventShoot(), 3);
}

// With a picture the camera takes are no recorder files to the post-sync fix, so each one stays
// where its sound put it.
TEST_F(EngineV2E2e, EventShootWithPictures)
{
    expectBothEnginesSync(eventShoot(), 4, true);
}

TEST_F(EngineV2E2e, EventShootWithPicturesFromIterativeGroups)
{
    expectBothEnginesSync(eventShoot(), 3, true);
}

// Off: two rule moves put takes off their sound. The post-sync fix packs numbered takes laid end
// to end in the input timeline: the picture-less A002.mp4, A003.mp4, B002.mov and B003.mov count
// as recorder files and are seated at the ends of the takes numbered before them, 110 to 470 s
// away from their sound. And the recorder run pass abuts consecutive mp3 files of one audio
// track: zoom_01.mp3 and zoom_02.mp3 were laid end to end, but their sound puts them 6240 frames
// (249.6 s) apart; zoom_02.mp3 goes to the end of zoom_01.mp3 plus 3 frames
// ("[V2 RECORDER RUN CONTINUITY] zoom_01.mp3 -> zoom_02.mp3 target=17762 delta=-6240").
TEST_F(EngineV2E2e, DISABLED_LongShoot)
{
    expectBothEnginesSync(longShoot());
}

// Off until the iterative sync gives zoom_01.mp3, a member of its one group, a solved seed: it is
// left unplaced, so it comes back unsynced and smart placing seats it by its neighbours. Since
// the recorder run pass moves mp3 files over locks, zoom_02.mp3 is also abutted to zoom_01.mp3,
// 249600 ms off its sound, as in LongShoot.
TEST_F(EngineV2E2e, DISABLED_LongShootFromIterativeGroups)
{
    expectBothEnginesSync(longShoot(), 3);
}
