#pragma once

// Environment switches for the life of an object, and a temporary folder whose "cache"
// sub-folder is the peak and fingerprint cache (TARVELO_CACHE_DIR) while it lives, so a run
// neither reads nor fills the user's cache. Set them before a run starts its worker threads.
//
//   tarvelo::test::CacheTempDir dir("e2e_sync");
//   tarvelo::test::EnvOverride legacy("TARVELO_PMR_LEGACY", "1");

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace tarvelo::test {

// Sets an environment variable and puts back what it held (or removes it) when it goes away.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : m_name(name)
  {
    if (const char* old = std::getenv(name))
      m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvOverride()
  {
    if (m_old)
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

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
  std::optional<EnvOverride> m_cache;  // put back before the folder is removed
};

}  // namespace tarvelo::test
