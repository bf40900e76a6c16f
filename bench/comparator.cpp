// Times of the fingerprint comparator: one rough comparison of two 30-minute fingerprints at
// quality 4, and one refine comparison over a 10-minute overlap.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "rules/RulesComparator.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/rules/MatchSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

using namespace rules;
using match_test::kHop;
using match_test::MatchRig;

namespace {

// kHop is the time step of one fingerprint word in milliseconds, so a length in milliseconds
// divided by it gives words; the cast drops a fraction.
constexpr size_t kThirtyMinutes = static_cast<size_t>(30 * 60 * 1000 / kHop);
constexpr size_t kTenMinutes = static_cast<size_t>(10 * 60 * 1000 / kHop);
constexpr int kShiftWords = 9000;  // three minutes

// Two takes of 30 minutes that share 27 minutes of sound, the dynamic one with 3% bit noise.
struct ThirtyMinutePair {
    std::vector<uint32_t> dyn, stat;
    ThirtyMinutePair()
    {
        // The base is longer than one take by the shift. The static take is its front and the
        // dynamic take its end, so word 0 of dyn equals word 9000 of stat before the noise, and
        // both hold kThirtyMinutes words.
        auto base = match_test::correlatedWords(kThirtyMinutes + kShiftWords, 101);
        stat.assign(base.begin(), base.begin() + kThirtyMinutes);
        dyn.assign(base.begin() + kShiftWords, base.end());
        match_test::addBitNoise(dyn, 0.03, 102);
    }
};

// The rig and its clips are set up once, outside the timing. Each pass resets the cycle with 0,
// queues the two whole clips and reads the result from fileRecords, whereas the refine benchmark
// resets with 1, passes spans and reads clipRecords.
void runRough(benchmark::State& state, const std::vector<uint32_t>& dyn, const std::vector<uint32_t>& stat,
              int quality)
{
    MatchRig rig(quality);
    RClip* a = rig.addClip(dyn, 0, "dyn");
    RClip* b = rig.addClip(stat, 0, "stat");
    int shift = 0;
    for (auto _ : state) {
        rig.matcher->resetSearchCycle(0);
        rig.matcher->addPairToQueue(a, b);
        const RMatchRecord* rec = rig.matcher->fileRecords.record(a->cache, b->cache, false);
        // A missing record or an empty rate list gives -1, so a failed match shows up as shiftMs =
        // -1 instead of passing for a fast run. The counter keeps the value of the last iteration.
        shift = rec && !rec->rates.empty() ? rec->rates[0].shift : -1;
        benchmark::DoNotOptimize(shift);
    }
    state.counters["shiftMs"] = shift;
}

void BM_RoughThirtyMinutesQuality4(benchmark::State& state)
{
    // The library may call this function several times while it settles on an iteration count; the
    // static keeps the pair from being generated again.
    static const ThirtyMinutePair pair;
    runRough(state, pair.dyn, pair.stat, 4);
}
BENCHMARK(BM_RoughThirtyMinutesQuality4)->Unit(benchmark::kMillisecond);

void BM_RoughThirtyMinutesQuality6(benchmark::State& state)
{
    static const ThirtyMinutePair pair;
    runRough(state, pair.dyn, pair.stat, 6);
}
BENCHMARK(BM_RoughThirtyMinutesQuality6)->Unit(benchmark::kMillisecond);

void BM_RefineTenMinuteOverlap(benchmark::State& state)
{
    // The base has 9000 words on either side of the ten shared minutes. The static take keeps all
    // of it and the dynamic take only the middle, so the overlap lies wholly inside the static
    // one.
    auto base = match_test::correlatedWords(kTenMinutes + 2 * kShiftWords, 103);
    std::vector<uint32_t> stat(base.begin(), base.end());
    std::vector<uint32_t> dyn(base.begin() + kShiftWords, base.begin() + kShiftWords + kTenMinutes);
    match_test::addBitNoise(dyn, 0.03, 104);
    MatchRig rig(4);
    // The position given is that of the clip's first word within stat plus 60 ms, so the placement
    // handed to the matcher is deliberately not exact.
    RClip* a = rig.addClip(dyn, static_cast<int>(kShiftWords * kHop) + 60, "dyn");
    RClip* b = rig.addClip(stat, 0, "stat");
    // The overlap: all of the dynamic take, and the static stretch under it.
    const SpanT<int> spanA{0, a->duration};
    const SpanT<int> spanB{static_cast<int>(kShiftWords * kHop), static_cast<int>((kShiftWords + kTenMinutes) * kHop)};
    int shift = 0;
    for (auto _ : state) {
        rig.matcher->resetSearchCycle(1);
        rig.matcher->addPairToQueue(a, b, spanA, spanB, 2000);
        const RMatchRecord* rec = rig.matcher->clipRecords.record(a->cache, b->cache, false);
        shift = rec && !rec->rates.empty() ? rec->rates[0].shift : -1;
        benchmark::DoNotOptimize(shift);
    }
    state.counters["shiftMs"] = shift;
}
BENCHMARK(BM_RefineTenMinuteOverlap)->Unit(benchmark::kMillisecond);

// The same rough comparison over fingerprints formed from sound: two recorders of one event.
struct RealThirtyMinutePair {
    std::vector<uint32_t> dyn, stat;
    // Stays false unless both fingerprints were formed; if the first fails, the second recording
    // is not even written.
    bool ok = false;
    RealThirtyMinutePair()
    {
        tarvelo::test::TempDir dir("bench_comparator");
        if (!dir.ok())
            return;
        // The dynamic recording starts kShiftWords * kHop ms into the event, the same shift as in
        // ThirtyMinutePair. The static one has noise level 0, so only the dynamic one is noisy.
        ok = form(dir, "stat.wav", 0.0, 0.0f, 1, stat) && form(dir, "dyn.wav", kShiftWords * kHop / 1000.0, 0.02f, 2, dyn);
    }
    static bool form(const tarvelo::test::TempDir& dir, const std::string& name, double offsetSec, float noise,
                     uint64_t seed, std::vector<uint32_t>& out)
    {
        tarvelo::test::RecorderSpec spec;
        spec.offsetSec = offsetSec;
        spec.durationSec = 30 * 60;
        spec.sampleRate = 11025;
        spec.noiseLevel = noise;
        spec.noiseSeed = seed;
        tarvelo::test::WavSpec wav;
        wav.sampleRate = spec.sampleRate;
        if (!tarvelo::test::writeWav(dir.file(name), wav, tarvelo::test::recordEvent(spec)))
            return false;
        // Each object points to the one before it, so the declaration order also ensures that the
        // cache goes first and the file last.
        MediaFile file(dir.file(name));
        MediaLink link(&file);
        SynchroCache cache(&link);
        SynchroFormerSettings settings;
        MediaReader reader;
        SynchroFragmentFormer former(settings, reader);
        if (!former.formFragment(&cache, SpanT<int>{0, 0}))
            return false;
        // The words are copied out because the cache ends with this function. An empty fingerprint
        // counts as a failure even when forming reported success.
        out = cache.words;
        return !out.empty();
    }
};

void BM_RoughThirtyMinutesRealSoundQuality4(benchmark::State& state)
{
    static const RealThirtyMinutePair pair;
    if (!pair.ok) {
        state.SkipWithError("could not form the fingerprints");
        return;
    }
    runRough(state, pair.dyn, pair.stat, 4);
}
BENCHMARK(BM_RoughThirtyMinutesRealSoundQuality4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
