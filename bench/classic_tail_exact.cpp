// Envelope window matching of the classic late passes on one core: the correlation of one
// 45-second window (1126 feature values slid over 801 offsets, a window of 400 frames each side
// at 25 fps), from features already decoded and with the 8 kHz decoding of both prefixes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "classic/TailExactSnaps.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "tests/support/BenchMedia.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

namespace {

constexpr double kFps = 25.0;
constexpr int kWindow = 400;
// Counted in frames: 120 s x 25 fps = 3000. The fixture turns it back into seconds for the
// recording, but the check in BM_EnvelopeCorrelation45s compares with a literal 3000, so the two
// have to change together.
constexpr double kExpected = 3000.0;  // the link starts 120 s into the partner

// Every early return in the constructor leaves ok false and the pointers possibly null, so a
// benchmark has to test ok before it touches them. The links are declared after the files they
// point to and are therefore destroyed first.
struct Fixture {
    tarvelo::test::TempDir dir{"bench_tail_exact"};
    std::unique_ptr<MediaFile> partnerFile, linkFile;
    std::unique_ptr<MediaLink> partner, link;
    bool ok = false;

    Fixture()
    {
        if (!dir.ok())
            return;
        tarvelo::test::benchEnvironment(dir);
        tarvelo::test::RecorderSpec rec;
        rec.sampleRate = 48000;
        rec.gain = 0.8f;
        rec.durationSec = 240.0;
        tarvelo::test::WavSpec spec;
        spec.sampleRate = rec.sampleRate;
        if (!tarvelo::test::writeRecordingWav(dir.file("recorder.wav"), rec, spec))
            return;
        // The spec is reused, so sample rate and gain carry over from the recorder. With 3000 / 25
        // = 120 s of offset and 90 s of length, the camera covers 120 s to 210 s of the event,
        // inside the partner's 240 s.
        rec.offsetSec = kExpected / kFps;
        rec.durationSec = 90.0;
        rec.noiseLevel = 0.01f;
        if (!tarvelo::test::writeRecordingWav(dir.file("camera.wav"), rec, spec))
            return;
        partnerFile = std::make_unique<MediaFile>(dir.file("recorder.wav"));
        linkFile = std::make_unique<MediaFile>(dir.file("camera.wav"));
        partner = std::make_unique<MediaLink>(partnerFile.get());
        link = std::make_unique<MediaLink>(linkFile.get());
        ok = partner->openFile() && link->openFile();
    }
};

Fixture& fixture()
{
    // Built on the first call and shared by both benchmarks, which call it ahead of their loops,
    // so writing the recordings is not timed.
    static Fixture f;
    return f;
}

void BM_EnvelopeCorrelation45s(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture");
        return;
    }
    classic::ExactWindowMatcher matcher(kFps);
    classic::ExactWindowResult r;
    // This untimed evaluation has to come first: it proves that the pair matches and fills the
    // matcher's entries, from which the features are read below.
    if (!matcher.evaluateExactWindow(f.partner.get(), f.link.get(), kExpected, kWindow, r) || r.offset != 3000) {
        state.SkipWithError("the fixture does not match");
        return;
    }
    const std::vector<double>& p = matcher.entry(f.partner.get())->features;
    const std::vector<double>& l = matcher.entry(f.link.get())->features;
    const size_t m = static_cast<size_t>(r.overlap);
    // Both ends belong to the search: 3000 - 400 = 2600 up to 3000 + 400 = 3400. That is why the
    // offsets counter adds one and gives 801.
    const int64_t lo = static_cast<int64_t>(kExpected) - kWindow;
    const int64_t hi = static_cast<int64_t>(kExpected) + kWindow;
    for (auto _ : state) {
        const classic::ExactCorrelation c = classic::correlateExactFeatures(p.data(), p.size(), l.data(), m, lo, hi);
        benchmark::DoNotOptimize(c);
    }
    state.counters["values"] = static_cast<double>(m);
    state.counters["offsets"] = static_cast<double>(hi - lo + 1);
}
BENCHMARK(BM_EnvelopeCorrelation45s)->Unit(benchmark::kMicrosecond);

// A fresh matcher each time: both prefixes decoded at 8 kHz, features formed, then correlated.
void BM_ExactWindowWithDecoding(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture");
        return;
    }
    for (auto _ : state) {
        classic::ExactWindowMatcher matcher(kFps);
        classic::ExactWindowResult r;
        benchmark::DoNotOptimize(matcher.evaluateExactWindow(f.partner.get(), f.link.get(), kExpected, kWindow, r));
    }
}
BENCHMARK(BM_ExactWindowWithDecoding)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
