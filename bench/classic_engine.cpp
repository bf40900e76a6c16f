// The classic engine (engine 1) beside the default engine (engine 4) on the generated 20-minute
// shoot (three recorder files, two cameras and a pocket recorder in four codecs), both through
// TarveloSync::run at quality 4, with cold peak files (the cache folder emptied before every
// iteration) and warm ones (filled by a first run). Reports whether the run ended with a timeline.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/BenchMedia.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

namespace ts = tarvelo::test;

namespace {

struct ShootFixture {
    ts::TempDir dir{"bench_classic_engine"};
    e2e_sync::Shoot shoot = e2e_sync::longShoot();
    std::string timeline;
    bool ok = false;

    ShootFixture()
    {
        if (!dir.ok())
            return;
        ts::benchEnvironment(dir);
        std::string error;
        timeline = dir.file(shoot.name + ".xml");
        ok = e2e_sync::writeTakes(dir, shoot, &error) && e2e_sync::writeTimeline(timeline, shoot);
    }
    std::filesystem::path cache() const { return dir.path() / "cache"; }

    TarveloSyncResult run(int engine)
    {
        TarveloSyncRequest r;
        r.inputPath = timeline;
        r.outputPath = dir.file(shoot.name + "-engine" + std::to_string(engine) + ".xml");
        r.engine = engine;
        r.quality = 4;
        return TarveloSync::run(r);
    }
};

ShootFixture& fixture()
{
    static ShootFixture f;
    return f;
}

void BM_Engine(benchmark::State& state)
{
    const int engine = static_cast<int>(state.range(0));
    const bool warm = state.range(1) != 0;
    ShootFixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("could not write the shoot");
        return;
    }
    TarveloSync::clearCancel();
    if (warm)
        f.run(engine);
    bool synced = false;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            std::error_code ec;
            std::filesystem::remove_all(f.cache(), ec);
            state.ResumeTiming();
        }
        synced = f.run(engine).success;
    }
    state.counters["synced"] = synced ? 1 : 0;
    state.SetLabel(std::string(engine == 1 ? "classic" : "default") + (warm ? ", warm peaks" : ", cold peaks"));
}

}  // namespace

BENCHMARK(BM_Engine)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
