// The legacy place-match-rules road from end to end on the generated shoots of the default
// engine's end-to-end tests: every take that shares sound must land within a frame of its
// true place relative to the first take.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "model/Clip.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "tests/support/CacheTempDir.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

using namespace e2e_sync;

namespace {

// Environment switches are set here, before any run starts its worker threads.
class LegacyShoots : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<ts::CacheTempDir>("legacy_shoots");
        s_legacy = std::make_unique<ts::EnvVar>("TARVELO_PMR_LEGACY", "1");
    }
    static void TearDownTestSuite()
    {
        s_legacy.reset();
        s_dir.reset();
    }
    void SetUp() override { TarveloSync::clearCancel(); }

    // Writes the shoot, syncs it and reports where every take landed; with `strict`, every take
    // that shares sound must be synced within a frame and the others not synced.
    static void syncAndCheck(Shoot shoot, int quality, bool strict)
    {
        ASSERT_TRUE(s_dir->ok());
        std::string error;
        ASSERT_TRUE(writeTakes(*s_dir, shoot, &error)) << error;
        const std::string input = s_dir->file(shoot.name + ".xml");
        ASSERT_TRUE(writeTimeline(input, shoot));
        TarveloSyncRequest r;
        r.inputPath = input;
        r.outputPath = s_dir->file(shoot.name + "-q" + std::to_string(quality) + ".out.xml");
        r.engine = 4;
        r.quality = quality;
        const TarveloSyncResult result = TarveloSync::run(r);
        ASSERT_TRUE(result.success) << result.message;

        Project out;
        XmlFcp7 reader(&out);
        ASSERT_TRUE(reader.read(r.outputPath));
        std::map<std::string, const Clip*> byName;
        for (const Clip* c : out.sequences.front()->allClips())
            byName[c->name] = c;
        std::map<std::string, bool> synced;
        for (const TarveloClipSyncState& c : result.clips)
            synced[c.clipName] = c.synced;
        const double frameMs = shoot.rate.frameMs();
        auto zero = [&](const Take& t) {
            const Clip* c = byName.at(t.fileName);
            return eventZeroMs(t, c->start * frameMs, c->in * frameMs);
        };
        const Take& ref = shoot.takes.front();
        ASSERT_TRUE(byName.count(ref.fileName));
        std::ostringstream report;
        for (const Take& t : shoot.takes) {
            ASSERT_TRUE(byName.count(t.fileName)) << t.fileName;
            report << t.fileName << " off by " << (zero(t) - zero(ref)) / frameMs << " frames, synced "
                   << synced[t.fileName] << "\n";
        }
        if (!strict) {
            std::cout << report.str();
            return;
        }
        for (const Take& t : shoot.takes) {
            if (!t.sharesSound) {
                EXPECT_FALSE(synced[t.fileName]) << t.fileName << "\n" << report.str();
                continue;
            }
            EXPECT_TRUE(synced[t.fileName]) << t.fileName << "\n" << report.str();
            EXPECT_NEAR(zero(t), zero(ref), frameMs) << t.fileName << "\n" << report.str();
        }
    }

    static std::unique_ptr<ts::CacheTempDir> s_dir;
    static std::unique_ptr<ts::EnvVar> s_legacy;
};

std::unique_ptr<ts::CacheTempDir> LegacyShoots::s_dir;
std::unique_ptr<ts::EnvVar> LegacyShoots::s_legacy;

} // namespace

TEST_F(LegacyShoots, EventShoot)
{
    syncAndCheck(eventShoot(), 4, true);
}

// Only run and reported: on this shoot the classic comparator grades several pairs that share
// no sound (the recorder's first and last files, camera takes of one camera) above 0.9, and
// the direct-sync rule seats what they say.
TEST_F(LegacyShoots, LongShootRunsToTheEnd)
{
    syncAndCheck(longShoot(), 4, false);
}
