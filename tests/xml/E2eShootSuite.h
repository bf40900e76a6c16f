#pragma once

// A test suite over one generated shoot, written once for all its tests with a picture on the
// cameras' takes, its folder the cache while the suite runs; each test syncs it with the
// default engine at quality 4. A test is skipped when the shoot could not be written.
//
//   class E2eLanes : public ShootSuite<E2eLanes> {
//   protected:
//       static void SetUpTestSuite() { writeShoot("e2e_lanes", laneShoot(), isCamera); }
//   };

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/CacheTempDir.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

namespace e2e_sync {

// `Suite` (the deriving suite) gives each suite a folder and shoot of its own.
template <class Suite>
class ShootSuite : public ::testing::Test {
protected:
    static void writeShoot(const std::string& folder, Shoot shoot, bool (*isCamera)(const Take&))
    {
        s_dir = std::make_unique<ts::CacheTempDir>(folder);
        if (!s_dir->ok())
            return;
        s_shoot = std::make_unique<Shoot>(std::move(shoot));
        std::string error;
        if (!writeTakesWithPictures(*s_dir, *s_shoot, isCamera, &error)) {
            ADD_FAILURE() << error;
            s_shoot.reset();
        }
    }
    static void TearDownTestSuite()
    {
        s_shoot.reset();
        s_dir.reset();
    }
    void SetUp() override
    {
        TarveloSync::clearCancel();
        ::unsetenv("TARVELO_PLACE_MATCH_RULES");
        if (!s_shoot)
            GTEST_SKIP() << "shoot media could not be written";
    }

    // Written as FCPXML for `format` "fcpx", as xmeml for other text, as the input for none;
    // without the peak cache.
    static TarveloSyncResult sync(const std::string& input, const std::string& output, const std::string& format)
    {
        TarveloSyncRequest r;
        r.inputPath = input;
        r.outputPath = output;
        r.outputFormat = format;
        r.engine = 4;
        r.quality = 4;
        r.usePeakCache = false;
        return TarveloSync::run(r);
    }

    static inline std::unique_ptr<ts::CacheTempDir> s_dir;
    static inline std::unique_ptr<Shoot> s_shoot;
};

} // namespace e2e_sync
