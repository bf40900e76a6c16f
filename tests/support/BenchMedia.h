#pragma once

// Media setup shared by the benchmarks.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/Log.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"

namespace tarvelo::test {

// Peak files go below the folder, and the log keeps quiet: info lines are not part of the work
// measured.
inline void benchEnvironment(const TempDir& dir)
{
    ::setenv("TARVELO_CACHE_DIR", (dir.path() / "cache").c_str(), 1);
    Log::g_level = Log::Warning;
}

// `seconds` (whole minutes) of varied stereo sound: a minute of the test event, repeated from
// 7 s further on each time, with fresh noise.
inline std::vector<float> variedStereoEvent(double seconds, int sampleRate)
{
    RecorderSpec rec;
    rec.sampleRate = sampleRate;
    rec.channels = 2;
    rec.durationSec = 60.0;
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(seconds * sampleRate * 2));
    for (int part = 0; part < static_cast<int>(seconds / 60.0); ++part) {
        rec.offsetSec = 7.0 * part;
        rec.noiseLevel = 0.01f;
        rec.noiseSeed = static_cast<uint64_t>(part + 1);
        const std::vector<float> piece = recordEvent(rec);
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    return samples;
}

} // namespace tarvelo::test
