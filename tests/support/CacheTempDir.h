#pragma once

// A temporary folder whose "cache" sub-folder is the peak and fingerprint cache
// (TARVELO_CACHE_DIR) while it lives, so a run neither reads nor fills the user's cache.
//
//   tarvelo::test::CacheTempDir dir("e2e_sync");
//   tarvelo::test::EnvVar legacy("TARVELO_PMR_LEGACY", "1");

#include <optional>
#include <string>

#include "tests/support/EnvVar.h"
#include "tests/support/TempDir.h"

namespace tarvelo::test {

// A TempDir that is also the cache folder; when the folder could not be made the cache is left
// as it was.
class CacheTempDir : public TempDir {
public:
    explicit CacheTempDir(const std::string& tag) : TempDir(tag)
    {
        if (ok())
            m_cache.emplace("TARVELO_CACHE_DIR", file("cache"));
    }

private:
    std::optional<EnvVar> m_cache;  // put back before the folder is removed
};

}  // namespace tarvelo::test
