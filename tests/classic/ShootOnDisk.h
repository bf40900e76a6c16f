#pragma once

// For the classic tests that run the engine host over files on disk: recordings of one event
// written as WAV files. Their private cache folder is an EnvVar on TARVELO_CACHE_DIR.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/EnvVar.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

namespace classic_test {

// Writes `name` into `dir`: the event heard from `offsetSec` for `seconds`, mono at 22050 Hz with
// light noise of its own (seeded by the name). Returns the file's path.
inline std::string writeEventWav(const tarvelo::test::TempDir& dir, const std::string& name, double offsetSec,
                                 double seconds)
{
    tarvelo::test::RecorderSpec rec;
    rec.offsetSec = offsetSec;
    rec.durationSec = seconds;
    rec.sampleRate = 22050;
    rec.noiseLevel = 0.01f;
    rec.noiseSeed = std::hash<std::string>{}(name);
    tarvelo::test::WavSpec spec;
    spec.sampleRate = rec.sampleRate;
    const std::string path = dir.file(name);
    std::string error;
    EXPECT_TRUE(tarvelo::test::writeWav(path, spec, tarvelo::test::recordEvent(rec), &error)) << error;
    return path;
}

}  // namespace classic_test
