#pragma once

// A fresh folder per test under the system temporary folder, removed with everything in it
// when the object goes away. Set TARVELO_KEEP_TEST_FILES=1 to keep it for a look afterwards.
//
//   tarvelo::test::TempDir dir("wav_bext");
//   ASSERT_TRUE(dir.ok());
//   std::string path = dir.file("a.wav");

#include <filesystem>
#include <string>

namespace tarvelo::test {

class TempDir {
 public:
  // tag becomes part of the folder name ("tarvelo-<tag>-<pid>-<n>-<random>"); only letters,
  // digits, '-' and '_' of it are kept.
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !m_path.empty(); }
  const std::filesystem::path& path() const { return m_path; }
  // path() / name as text (name may hold sub-folders; they are not created).
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path m_path;
};

}  // namespace tarvelo::test
