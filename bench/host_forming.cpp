// Fingerprint forming of a whole project through the engine host: 8 ten-minute AAC files
// (48 kHz stereo), peak files off, on one worker thread and on every core. Prints the
// speed-up of the second over the first at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/Project.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/BenchMedia.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "xml/TarveloSync.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 8;
constexpr double kSeconds = 600.0;
constexpr int kRate = 48000;

// Audio is generated and encoded once, and the other seven files are copies. Any failure returns
// early with ok still false. The project, which refers to files in dir, is declared after it and
// so is destroyed first.
struct Fixture {
    tarvelo::test::TempDir dir{"bench_host_forming"};
    Project project;
    bool ok = false;

    Fixture()
    {
        if (!dir.ok())
            return;
        tarvelo::test::benchEnvironment(dir);
        tarvelo::test::MediaSpec media;
        media.sampleRate = kRate;
        media.channels = 2;
        media.samples = tarvelo::test::variedStereoEvent(kSeconds, kRate);
        const std::string first = dir.file("cam1.mp4");
        std::string error;
        if (!tarvelo::test::encodeMedia(first, media, &error)) {
            std::fprintf(stderr, "AAC fixture: %s\n", error.c_str());
            return;
        }
        project.addMediaFile(first);
        // Makes cam2.mp4 to cam8.mp4. The contents are equal, but each path is added as its own
        // media file, so the host has eight files to fingerprint.
        for (int i = 2; i <= kFiles; ++i) {
            const std::string path = dir.file("cam" + std::to_string(i) + ".mp4");
            std::error_code ec;
            if (!fs::copy_file(first, path, ec))
                return;
            project.addMediaFile(path);
        }
        SynchroSettings settings;
        SynchroEngine host(settings, &project);
        ok = host.openAllMedia();
    }
};

Fixture& fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

// Mean seconds per run, keyed by the thread argument as requested (1 or 0), not by the count that
// the host settles on. The benchmark fills it and main reads it after all runs.
std::map<unsigned, double>& secondsPerRun()
{
    static std::map<unsigned, double> s_seconds;
    return s_seconds;
}

// Argument: worker threads; 0 is the host's default (every core).
void BM_HostFormSynchroCaches(benchmark::State& state)
{
    Fixture& fx = fixture();
    if (!fx.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    SynchroSettings settings;
    // With peak files on, later iterations could load earlier results instead of forming them.
    settings.usePeakCache = false;
    const unsigned threads = static_cast<unsigned>(state.range(0));
    size_t caches = 0;
    double total = 0.0;
    for (auto _ : state) {
        // A new host per iteration starts with no caches of its own. The clock below covers
        // formSynchroCaches alone, while the library's own figure also includes building and
        // destroying the host.
        SynchroEngine host(settings, &fx.project);
        host.setFormingThreadCount(threads);
        const auto t0 = std::chrono::steady_clock::now();
        host.formSynchroCaches();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        caches = host.caches.size();
    }
    if (caches != static_cast<size_t>(kFiles))
        state.SkipWithError("not every file was fingerprinted");
    // This host has no project and does no forming; it only tells which thread count the argument
    // leads to, so that 0 is reported as a real number.
    SynchroSettings probe;
    SynchroEngine host(probe, nullptr);
    host.setFormingThreadCount(threads);
    state.counters["threads"] = host.formingThreadCount();
    state.counters["x_realtime"] = benchmark::Counter(kFiles * kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    secondsPerRun()[threads] = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_HostFormSynchroCaches)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// Written out instead of using BENCHMARK_MAIN because the summary needs the results of both runs,
// which exist only after RunSpecifiedBenchmarks.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& runs = secondsPerRun();
    const auto one = runs.find(1), all = runs.find(0);
    // A filter on the command line or a failed fixture can leave one or both entries out, and then
    // nothing is printed. With 80 s on one thread and 10 s on all, the line shows 8.00x.
    if (one != runs.end() && all != runs.end() && all->second > 0) {
        const unsigned hw = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when the number is unknown; 4 is printed in that case.
        std::printf("Speed-up on %u hardware threads: %.2fx (%.2f s on 1 thread, %.2f s on all)\n",
                    hw == 0 ? 4u : hw, one->second / all->second, one->second, all->second);
    }
    return 0;
}
