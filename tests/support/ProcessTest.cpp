/*
 * Runs real programs through the process helpers and checks their output and exit codes, then
 * checks that temporary folders are distinct and vanish with their scope. The tests need printf,
 * false, sh, head and ffprobe on the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

using namespace tarvelo::test;

namespace {

TEST(ProcessTest, ArgumentsReachTheProgramUnchanged) {
  // No shell: quotes, spaces and $ stay as they are.
  const ProcessResult r = runProcess("printf", {"%s|%s|", "a b \"c\" $HOME", ";rm -rf x"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "a b \"c\" $HOME|;rm -rf x|");
}

TEST(ProcessTest, ExitCodesErrorsAndMissingPrograms) {
  const ProcessResult f = runProcess("false", {});
  EXPECT_TRUE(f.started);
  EXPECT_EQ(f.exitCode, 1);
  const ProcessResult missing = runProcess("tarvelo-no-such-program", {});
  // A missing program may show as a failed start or as a nonzero exit status, so either passes.
  EXPECT_FALSE(missing.started && missing.exitCode == 0);
  const ProcessResult probe = runFfprobe({"-v", "error", "/nonexistent/file.wav"});
  ASSERT_TRUE(probe.started) << "ffprobe is needed by the fixture checks";
  EXPECT_NE(probe.exitCode, 0);
  EXPECT_FALSE(probe.err.empty());
  EXPECT_TRUE(ffprobeFlat("/nonexistent/file.wav").empty());
}

// Both amounts exceed the usual 65536-byte pipe buffer on Linux. The output comes first, so a
// reader that emptied the error pipe before it would hang.
TEST(ProcessTest, LargeOutputOnBothPipesDoesNotBlock) {
  // More than a pipe buffer on each stream at once.
  const ProcessResult r = runProcess("sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 200000u);
}

TEST(TempDirTest, UniqueFoldersRemovedWithTheirContents) {
  std::filesystem::path kept;
  {
    TempDir a("same tag/../x");
    TempDir b("same tag/../x");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().parent_path(), std::filesystem::temp_directory_path());
    // The blank, slashes and dots of the tag are gone from the name, so "../" cannot lead out of
    // the temporary directory.
    EXPECT_EQ(a.path().filename().string().find("tarvelo-sametagx-"), 0u) << a.path();
    std::filesystem::create_directories(a.path() / "sub");
    std::ofstream(a.file("sub/f.txt")) << "x";
    // The path is copied because the folder object ends with this block.
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
