// Fingerprint speed on one core: decoding, forming and peak-file loading of 10 minutes of
// 48 kHz stereo audio, as WAV and as AAC in MP4. Counters give seconds of audio per second
// of work ("x_realtime").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/BenchMedia.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/WavWriter.h"

namespace {

constexpr double kSeconds = 600.0;
constexpr int kRate = 48000;

// The WAV and the raw samples are required, the MP4 is not: ok becomes true only at the very end,
// once the raw file has been written, while a failed AAC encoding just leaves mp4 empty.
struct Fixture {
    tarvelo::test::TempDir dir{"bench_fp"};
    std::string wav;
    std::string mp4;
    std::string pcm; // the WAV's audio as the former reads it, for forming alone
    bool ok = false;

    Fixture()
    {
        if (!dir.ok())
            return;
        tarvelo::test::benchEnvironment(dir);
        const std::vector<float> samples = tarvelo::test::variedStereoEvent(kSeconds, kRate);
        wav = dir.file("take.wav");
        tarvelo::test::WavSpec spec;
        spec.sampleRate = kRate;
        spec.channels = 2;
        if (!tarvelo::test::writeWav(wav, spec, samples))
            return;
        mp4 = dir.file("take.mp4");
        tarvelo::test::MediaSpec media;
        media.samples = samples;
        media.sampleRate = kRate;
        media.channels = 2;
        std::string error;
        if (!tarvelo::test::encodeMedia(mp4, media, &error)) {
            std::fprintf(stderr, "AAC fixture: %s\n", error.c_str());
            // The empty path is the signal for the AAC benchmarks alone to skip; decodeOnly and
            // formFrom both test for it, and the WAV runs go on.
            mp4.clear();
        }
        // Decode once, keep the mono 11025 Hz samples as raw 16-bit for the injected runs.
        MediaFile file(wav);
        MediaLink link(&file);
        MediaReader reader;
        if (!reader.openReadingSession(&link, {0, 0}, 11025))
            return;
        std::vector<float> all, part;
        // Up to 220500 samples are asked for at a time, which is 20 s at 11025 Hz. A result of
        // zero or less ends the loop, and each part is appended in full.
        while (reader.readToBuffer(part, 220500) > 0)
            all.insert(all.end(), part.begin(), part.end());
        std::vector<unsigned char> bytes(all.size() * 2);
        for (size_t i = 0; i < all.size(); ++i) {
            // Full scale 1.0 becomes 32767. Louder samples are clamped, not wrapped: 1.2 scales to
            // 39320 and is stored as 32767.
            long v = std::lround(all[i] * 32767.0f);
            v = std::max(-32768L, std::min(32767L, v));
            // Going through uint16_t makes the mask and shift well defined for negative values,
            // and writing byte by byte fixes the low byte first on any host: -2 is 0xFFFE and is
            // stored as FE FF.
            const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
            bytes[2 * i] = static_cast<unsigned char>(u & 0xff);
            bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        pcm = dir.file("take.pcm");
        FILE* f = std::fopen(pcm.c_str(), "wb");
        if (!f)
            return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ok = true;
    }
};

Fixture& fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

void setRealtime(benchmark::State& state)
{
    // kIsRate divides the value by the measured time, so the counter is seconds of audio per
    // second of work: 10 iterations of 600 s done in 20 s give 300.
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decodeOnly(benchmark::State& state, const std::string& path)
{
    if (!fixture().ok || path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    MediaFile file(path);
    MediaLink link(&file);
    MediaReader reader;
    std::vector<float> buffer;
    for (auto _ : state) {
        // A session is read through to its end, so every iteration opens a new one to start from
        // the beginning again. The cost of opening is therefore part of the measured time.
        if (!reader.openReadingSession(&link, {0, 0}, 11025)) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t total = 0;
        int n;
        // The sum of the sample counts goes to DoNotOptimize below, which gives the reading a
        // result that is used.
        while ((n = reader.readToBuffer(buffer, 220500)) > 0)
            total += n;
        reader.closeReadingSession();
        benchmark::DoNotOptimize(total);
    }
    setRealtime(state);
}

// With inject set, the samples come from that raw file through the environment variable, while
// path still supplies the media file and link that the cache needs. With null, the former decodes
// path itself.
void formFrom(benchmark::State& state, const std::string& path, const char* inject)
{
    if (!fixture().ok || path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    // The environment belongs to the whole process, so the variable has to be removed again after
    // the loop; otherwise the later whole-path runs would measure injected samples too.
    if (inject)
        ::setenv("TARVELO_INJECT_PCM", inject, 1);
    MediaFile file(path);
    MediaLink link(&file);
    SynchroCache cache(&link);
    MediaReader reader;
    SynchroFormerSettings settings;
    SynchroFragmentFormer former(settings, reader);
    for (auto _ : state) {
        if (!former.formFragment(&cache, {0, 0})) {
            state.SkipWithError("forming failed");
            // Leaves by break and not by return so that the unsetenv after the loop still runs.
            break;
        }
        benchmark::DoNotOptimize(cache.words.data());
    }
    if (inject)
        ::unsetenv("TARVELO_INJECT_PCM");
    state.counters["words"] = static_cast<double>(cache.words.size());
    setRealtime(state);
}

void BM_DecodeWav(benchmark::State& state)
{
    decodeOnly(state, fixture().wav);
}

void BM_DecodeAacMp4(benchmark::State& state)
{
    decodeOnly(state, fixture().mp4);
}

// FFT, bands and bits over samples that need no decoding.
void BM_FormOnly(benchmark::State& state)
{
    formFrom(state, fixture().wav, fixture().pcm.c_str());
}

void BM_WholePathWav(benchmark::State& state)
{
    formFrom(state, fixture().wav, nullptr);
}

void BM_WholePathAacMp4(benchmark::State& state)
{
    formFrom(state, fixture().mp4, nullptr);
}

void BM_LoadPeakFile(benchmark::State& state)
{
    if (!fixture().ok) {
        state.SkipWithError("no fixture");
        return;
    }
    MediaFile file(fixture().wav);
    MediaLink link(&file);
    {
        // Forms and saves the peak file once, untimed. The block ends the former and its cache
        // before the timing starts, so the loop has only the file to load from.
        SynchroCache formed(&link);
        MediaReader reader;
        SynchroFormerSettings settings;
        SynchroFragmentFormer former(settings, reader);
        if (!former.formFragment(&formed, {0, 0}) || !formed.saveToPeakFile(220, 32)) {
            state.SkipWithError("no peak file");
            return;
        }
    }
    for (auto _ : state) {
        // A new cache per iteration starts without words. Loading has to pass the same two numbers
        // that saveToPeakFile was given above.
        SynchroCache cache(&link);
        if (!cache.loadFromPeakFile(220, 32)) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(cache.words.data());
    }
    setRealtime(state);
}

} // namespace

// Wall-clock time is what the rate counter divides by here; without UseRealTime it would use the
// CPU time of the main thread.
BENCHMARK(BM_DecodeWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeAacMp4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholePathWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholePathAacMp4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPeakFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
