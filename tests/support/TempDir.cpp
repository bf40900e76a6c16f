/*
 * Makes a uniquely named folder under the system temporary folder and, unless an environment
 * variable asks to keep it, removes it on destruction; when none can be made, the path stays empty
 * and there is nothing to remove.
 */
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>

namespace tarvelo::test {

namespace {

std::atomic<unsigned> g_tempDirCounter{0};

std::string cleanTag(const std::string& tag) {
  std::string out;
  for (char c : tag) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep) out += c;
    // The cap counts kept characters only, so dropped ones do not use up the 40.
    if (out.size() >= 40) break;
  }
  return out.empty() ? std::string("test") : out;
}

}  // namespace

TempDir::TempDir(const std::string& tag) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  std::random_device rd;
  const std::string stem = "tarvelo-" + cleanTag(tag) + "-" + std::to_string(::getpid()) + "-";
  // create_directory reports false for an existing folder, so a name clash just retries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned n = g_tempDirCounter.fetch_add(1);
    // The process id and the counter tell live objects apart; the random part guards against
    // folders left by an earlier process with the same id.
    const unsigned r = rd() ^ unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    std::filesystem::path p = base / (stem + std::to_string(n) + "-" + std::to_string(r % 1000000u));
    if (std::filesystem::create_directory(p, ec) && !ec) {
      m_path = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  if (m_path.empty()) return;
  const char* keep = std::getenv("TARVELO_KEEP_TEST_FILES");
  // Unset, empty and "0" all mean remove.
  if (keep && *keep && std::string(keep) != "0") return;
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const { return (m_path / name).string(); }

}  // namespace tarvelo::test
