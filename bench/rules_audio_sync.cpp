// The audio-sync stage of the rules engine over 4 recorders x 12 clips of 2 minutes of one
// event, each recorder's clips starting at its own offsets. Fingerprints come from warm peak
// files through the engine host; each iteration imports the sequence afresh (one placed group
// per clip, untimed) and times engineAudioSync alone. Reports the clips linked.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesAudioSync.h"
#include "rules/RulesBridge.h"
#include "rules/RulesEngine.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/BenchMedia.h"
#include "tests/support/RulesRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/TestMedia.h"
#include "tests/support/WavWriter.h"
#include "xml/TarveloSync.h"

namespace ts = tarvelo::test;

namespace {

constexpr int kRecorders = 4;
constexpr int kClips = 12;
constexpr double kClipSec = 120.0;
constexpr int kFps = 25;

// The host is given a pointer to the project and is declared after it, so it is destroyed first.
// ok becomes true only if all 48 clips end up with a cache.
struct Fixture {
    ts::TempDir dir{"bench_rules_audio_sync"};
    Project project;
    Sequence* sequence = nullptr;
    SynchroSettings settings;
    std::unique_ptr<SynchroEngine> host;
    bool ok = false;

    Fixture()
    {
        if (!dir.ok())
            return;
        ts::benchEnvironment(dir);
        sequence = project.addSequence("bench");
        sequence->fps = kFps;
        sequence->hasRate = true;
        for (int r = 0; r < kRecorders; ++r) {
            Track* track = sequence->addAudioTrack();
            int at = 0;
            for (int k = 0; k < kClips; ++k) {
                ts::RecorderSpec rec;
                // Clips of 120 s start 125 s apart, which leaves 5 s unrecorded between them, and
                // each recorder lags the previous one by 17.3 s. The second clip of the second
                // recorder starts at 142.3 s and so shares 102.7 s with the first recorder's
                // second clip.
                rec.offsetSec = k * 125.0 + r * 17.3;
                rec.durationSec = kClipSec;
                rec.sampleRate = r % 2 ? 44100 : 48000;
                rec.gain = 0.7f;
                rec.noiseLevel = 0.01f + 0.005f * r;
                // The seeds stay distinct as long as a recorder has at most 100 clips: recorder 0
                // uses 1 to 12, recorder 1 uses 101 to 112.
                rec.noiseSeed = uint64_t(100 * r + k + 1);
                if (r > 0)
                    rec.echoes = ts::simpleReverb();
                char name[32];
                std::snprintf(name, sizeof name, "rec%d_%02d.wav", r + 1, k + 1);
                const std::string path = dir.file(name);
                ts::WavSpec w;
                w.sampleRate = rec.sampleRate;
                if (!ts::writeRecordingWav(path, rec, w))
                    return;
                MediaFile* file = project.addMediaFile(path);
                MediaLink* link = project.linkForFile(file);
                const int frames = int(kClipSec * kFps);
                // Each clip takes 120 x 25 = 3000 frames and is laid directly after the previous
                // one. The 5 s gaps and the recorder offsets are absent from the timeline, so
                // positions alone do not give the true alignment.
                ts::addReadClip(project, track, link, at, frames, 0, frames, true);
                at += frames;
            }
        }
        settings.usePeakCache = true;
        // A first host writes the peak files; the one kept loads them.
        {
            // The cold host has to use the same settings and quality level as the kept one, so
            // that the files it writes are those the second host looks for.
            SynchroEngine cold(settings, &project);
            cold.setQualityLevel(4);
            if (!cold.openAllMedia())
                return;
            cold.formSynchroCaches();
        }
        host = std::make_unique<SynchroEngine>(settings, &project);
        host->setQualityLevel(4);
        if (!host->openAllMedia())
            return;
        host->formSynchroCaches();
        ok = host->caches.size() == size_t(kRecorders * kClips);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Everything one iteration needs. The engine is declared last and so is destroyed before the
// sequence, settings and bridge that wireEngine was given.
struct Run {
    rules::RCacheBridge bridge{rules::kStandardHopMs};
    rules::RMatcherSettings matcherSettings;
    rules::RFormerSettings formerSettings;
    std::unique_ptr<rules::RRulesMatcher> matcher;
    std::unique_ptr<rules::RSequence> seq;
    rules::REngine engine;

    explicit Run(Fixture& f)
    {
        // The bridge is filled before the import and the wiring, which both take it. A cache
        // without a link or media file is added with duration 0.
        for (const auto& cache : f.host->caches)
            bridge.add(cache.get(), cache->link && cache->link->mediaFile ? cache->link->mediaFile->durationMs : 0);
        seq = ts::importForSync(f.sequence, bridge);
        // If the import fails, matcher stays null and the engine unwired, so the caller has to
        // check seq before running the engine.
        if (seq)
            matcher = ts::wireEngine(engine, seq.get(), matcherSettings, formerSettings, bridge, 4);
    }
};

void BM_RulesAudioSync(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture could not be built");
        return;
    }
    rules::setSynchLogSink({});
    int synced = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The stage sets flags on the clips it links, so each iteration needs a newly imported
        // sequence; reusing one would start from clips already synced.
        auto run = std::make_unique<Run>(f);
        if (!run->seq) {
            state.SkipWithError("sequence could not be imported");
            break;
        }
        state.ResumeTiming();
        rules::engineAudioSync(run->engine);
        state.PauseTiming();
        // Reset per iteration, so the counter shows the clips linked in the last run, not a sum
        // over three.
        synced = 0;
        for (const auto& c : run->seq->clips)
            synced += (c->flags & rules::kClipSynced) ? 1 : 0;
        run.reset();
        // The timer has to be running again when the loop comes round, because the library stops
        // it itself after the last iteration.
        state.ResumeTiming();
    }
    state.counters["clips"] = kRecorders * kClips;
    state.counters["synced"] = synced;
}

} // namespace

// The count is fixed because the library picks it from timed work only, and could otherwise repeat
// the untimed import many times.
BENCHMARK(BM_RulesAudioSync)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
