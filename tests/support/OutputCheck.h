#pragma once

// Checks of a written sync result that every end-to-end test runs: the output timeline is read
// back with the xmeml reader and compared with the input timeline.
//
//   #include "tests/support/OutputCheck.h"
//   tarvelo::test::OutputCheckOptions opts;
//   opts.syncedLabel = request.syncedLabel;        // when the request set one
//   EXPECT_OUTPUT_OK(inputPath, outputPath, opts);  // or: auto r = checkSyncOutput(...);
//
// What is checked on the first sequence of the output:
// - no two clips overlap on any video or audio track;
// - no clip starts before frame 0;
// - every clip's start and end are whole frames (integer frame counts in the file), and the
//   clips carrying the synced label count as synced;
// - every clip of the input's first sequence is there exactly once: the clips of each media
//   file, media type and source channel are as many as in the input, and no clip id appears
//   twice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelo::test {

struct OutputCheckOptions {
  // The label2 text the sync wrote on synced clips (the request's syncedLabel); empty: the
  // synced clips of the output are not known and syncedCount stays 0.
  std::string syncedLabel;
};

struct OutputCheckReport {
  std::vector<std::string> problems;  // one line each; empty when the output is clean
  int inputClips = 0;
  int outputClips = 0;
  int syncedClips = 0;   // clips carrying the synced label
  int tracks = 0;        // video and audio tracks of the output's first sequence

  bool ok() const { return problems.empty(); }
  std::string text() const;
};

// Reads both files (xmeml) and checks the output against the input.
OutputCheckReport checkSyncOutput(const std::string& inputPath, const std::string& outputPath,
                                  const OutputCheckOptions& options = {});

inline ::testing::AssertionResult outputIsClean(const std::string& inputPath, const std::string& outputPath,
                                                const OutputCheckOptions& options = {}) {
  const OutputCheckReport r = checkSyncOutput(inputPath, outputPath, options);
  if (r.ok())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << outputPath << ":\n" << r.text();
}

}  // namespace tarvelo::test

#define EXPECT_OUTPUT_OK(input, output, ...) \
  EXPECT_TRUE(::tarvelo::test::outputIsClean(input, output, ##__VA_ARGS__))
#define ASSERT_OUTPUT_OK(input, output, ...) \
  ASSERT_TRUE(::tarvelo::test::outputIsClean(input, output, ##__VA_ARGS__))
