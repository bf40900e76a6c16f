#pragma once

// For the classic tests that run the engine host over files on disk: a private fingerprint and
// match-table cache folder, and recordings of one event written as WAV files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

namespace classic_test {

// Points TARVELO_CACHE_DIR at `path` for the object's life and then puts back what was there
// (or nothing). Made and dropped on the test's own thread, before and after any run.
class ScopedCacheDir {
public:
    explicit ScopedCacheDir(const std::string& path)
    {
        const char* old = std::getenv("TARVELO_CACHE_DIR");
        m_had = old != nullptr;
        m_old = old ? old : "";
        ::setenv("TARVELO_CACHE_DIR", path.c_str(), 1);
    }
    ~ScopedCacheDir()
    {
        if (m_had)
            ::setenv("TARVELO_CACHE_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("TARVELO_CACHE_DIR");
    }
    ScopedCacheDir(const ScopedCacheDir&) = delete;
    ScopedCacheDir& operator=(const ScopedCacheDir&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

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
