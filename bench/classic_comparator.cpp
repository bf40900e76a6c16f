// Times of the classic comparator at quality 4: one rough and one refine comparison of a
// 10-minute against a 60-minute fingerprint. At that quality the host forms coarse scan words
// (150 samples, 3 bands) beside the main words, and both stages compare those.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "classic/Comparator.h"
#include "classic/Matcher.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/classic/ComparatorFixture.h"
#include "xml/TarveloSync.h"

namespace {

using comparator_fixture::addBitNoise;
using comparator_fixture::correlatedWords;

// The short take starts 25 minutes into the long one, with 5% bit noise.
struct Pair {
    // The order of these members matters: host is built from request, and matcher takes its
    // settings from host and keeps a pointer into it.
    SynchroSettings request;
    SynchroEngine host{request, nullptr};
    Matcher matcher{host.matcherSettings, &host.formerSettings};
    SynchroCache shortTake{nullptr};
    SynchroCache longTake{nullptr};
    // The true start of the short take within the long one, in scan words.
    int shiftScanWords = 0;

    Pair()
    {
        const MatcherSettings& ms = host.matcherSettings;
        const SynchroFormerSettings& fs = host.formerSettings;
        // Makes the long take's words, copies the short take out of them and returns the offset in
        // words. With a hop of 150 samples, the short take has 44100 words, the long one 264600,
        // and the offset is 110250.
        auto fill = [](SynchroCache& shortC, SynchroCache& longC, double minutesShort, double minutesLong, int hop,
                       int bits, uint64_t seed, bool scan) {
            const int rate = 11025;
            const size_t nShort = static_cast<size_t>(minutesShort * 60 * rate / hop);
            const size_t nLong = static_cast<size_t>(minutesLong * 60 * rate / hop);
            const size_t offset = static_cast<size_t>(25.0 * 60 * rate / hop);
            std::vector<uint32_t> base = correlatedWords(nLong, seed, bits);
            std::vector<uint32_t> part(base.begin() + static_cast<std::ptrdiff_t>(offset),
                                       base.begin() + static_cast<std::ptrdiff_t>(offset + nShort));
            // Only the copy gets noise, so the two takes differ at the true shift as well.
            addBitNoise(part, 0.05, seed + 1, bits);
            (scan ? shortC.scanWords : shortC.words) = std::move(part);
            (scan ? longC.scanWords : longC.words) = std::move(base);
            return static_cast<int>(offset);
        };
        fill(shortTake, longTake, 10, 60, fs.hopSize, fs.logBinCount, 11, false);
        // Only this offset is kept, since the shifts reported below are compared with it in scan
        // words.
        shiftScanWords = fill(shortTake, longTake, 10, 60, ms.scanHopSize, ms.compareBinCount, 21, true);
        shortTake.formed = longTake.formed = true;
    }
};

Pair& pair()
{
    // Built on first use and shared by both benchmarks, outside their timed loops.
    static Pair p;
    return p;
}

void BM_ClassicRoughTenAgainstSixtyMinutesQuality4(benchmark::State& state)
{
    Pair& p = pair();
    Comparator cmp(&p.matcher);
    for (auto _ : state) {
        // Initialising inside the loop makes each iteration a comparison from the start, so its
        // cost is part of the time.
        cmp.init(&p.shortTake, &p.longTake);
        cmp.compareRough();
        benchmark::DoNotOptimize(cmp.rates.roughShift);
    }
    state.counters["shift"] = cmp.rates.roughShift;
    state.counters["truth"] = p.shiftScanWords;
    state.counters["candidates"] = static_cast<double>(cmp.candidates.size());
}
BENCHMARK(BM_ClassicRoughTenAgainstSixtyMinutesQuality4)->Unit(benchmark::kMillisecond);

void BM_ClassicRefineTenAgainstSixtyMinutesQuality4(benchmark::State& state)
{
    Pair& p = pair();
    Comparator cmp(&p.matcher);
    cmp.init(&p.shortTake, &p.longTake);
    // The refine stage needs a rough result, which is made once here and not timed.
    cmp.compareRough();
    const MatchRates rough = cmp.rates;
    for (auto _ : state) {
        // Puts back the rough rates and clears the refine counters, so that each iteration starts
        // from the same state instead of the previous one's result.
        cmp.rates = rough;
        cmp.refineProbes = 0;
        cmp.refineScoreSum = 0.0f;
        cmp.scanRefine();
        cmp.processMatchesRefine();
        cmp.fillMatchInfo();
        benchmark::DoNotOptimize(cmp.rates.refineShift);
    }
    // Reported beside the truth, so a fast run with a wrong shift shows up.
    state.counters["shift"] = cmp.rates.refineShift;
    state.counters["truth"] = p.shiftScanWords;
}
BENCHMARK(BM_ClassicRefineTenAgainstSixtyMinutesQuality4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
