/*
 * Runs place-match-rules on the project's first sequence, on one of two roads chosen by an
 * environment switch. The rules road builds a separate model of the sequence, lets placement,
 * audio sync and finishing work on that model, and saves it back near the end, so an early return
 * drops the placement it computed. Its working objects are linked by raw pointers and belong to
 * one run object, which also takes down the global log sinks. The begin, check, open and
 * form-caches steps serve both roads and are called in that order; cancellation is polled from a
 * shared flag between the long steps.
 */
#include "synchro/PlaceMatchRulesEngine.h"
#include "synchro/SynchroFragmentFormer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "classic/SynchroClip.h"
#include "classic/SynchroSequence.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "rules/RulesAudioSync.h"
#include "rules/RulesBridge.h"
#include "rules/RulesEngine.h"
#include "rules/RulesFileList.h"
#include "rules/RulesFinishing.h"
#include "rules/RulesImport.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesMediaFiles.h"
#include "rules/RulesPlacer.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

namespace fs = std::filesystem;

namespace {

// Set, not empty and not starting with the digit 0.
bool envSwitchOn(const char* name)
{
    const char* v = std::getenv(name);
    // "0" and "01" read as off, while "false" or "no" read as on, because the first character
    // alone decides.
    return v && v[0] != '\0' && v[0] != '0';
}

bool cancelled()
{
    // Relaxed order is enough because the flag is read as a bare stop request; no other data is
    // read on the strength of it.
    return g_tarveloCancel.load(std::memory_order_relaxed);
}

bool pathExists(const std::string& path)
{
    struct stat st;
    // stat succeeds for a directory as well as for a file, so any entry at that path counts as
    // existing.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Casting a double outside the int range is undefined, so NaN becomes 0 and huge values stick to
// the int limits. The rest is cut toward zero: 2999.9 gives 2999.
int truncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

std::function<void(const std::string&)> makeSynchSink(std::shared_ptr<std::ofstream> trace)
{
    // The lambda holds its own reference to the stream, which keeps it alive as long as the sink
    // is installed. With a null trace the lines go to the log alone.
    return [trace](const std::string& line) {
        Log::info("[synch] %s", line.c_str());
        if (trace && trace->is_open())
            *trace << line << '\n';
    };
}

// Everything the rules road builds for one run; released in the order the host expects.
struct RulesRun {
    std::shared_ptr<std::ofstream> trace;
    std::unique_ptr<rules::RFormerSettings> former;
    std::unique_ptr<rules::RCacheBridge> bridge;
    std::unique_ptr<rules::RSequence> sequence;
    std::unique_ptr<rules::RFileList> fileList;
    std::unique_ptr<rules::RMatcherSettings> matcherSettings;
    std::unique_ptr<rules::RRulesMatcher> matcher;

    // The sinks are global, so every early return of the run has to pass through here to remove
    // them.
    ~RulesRun() { release(); }

    // The matcher goes first because it was built from raw pointers to the former settings, the
    // bridge and the matcher settings. The sinks come off after these objects, so lines logged
    // while they are destroyed still arrive, and the trace closes once no sink can write to it. A
    // second call finds empty pointers and does no harm.
    void release()
    {
        matcher.reset();
        fileList.reset();
        sequence.reset();
        bridge.reset();
        former.reset();
        matcherSettings.reset();
        rules::setSynchLogSink(nullptr);
        rules::setDevLogSink(nullptr);
        if (trace)
            trace->close();
        trace.reset();
    }
};

// One synch line per media file, at the first clip on a track that uses it.
void writeMediaInfoLines(const rules::RSequence& seq)
{
    std::set<const MediaFile*> seen;
    for (const auto& t : seq.tracks) {
        for (const rules::RClip* c : t->physical) {
            const MediaFile* f = c->media ? c->media->mediaFile : nullptr;
            // insert reports false for a file met before, so one call both tests and marks it.
            if (!f || !seen.insert(f).second)
                continue;
            rules::synchLog(rules::mediaInfoTraceLine(f, c->mediaNo));
        }
    }
}

} // namespace

bool SynchroEngine::runPlaceMatchRules()
{
    if (envSwitchOn("TARVELO_PMR_LEGACY"))
        return runPlaceMatchRulesLegacy(*this);
    return runPlaceMatchRulesEngine(*this);
}

bool runPlaceMatchRulesEngine(SynchroEngine& host)
{
    const int q = host.settings.qualityLevel;
    Log::info("═══ PLACE_MATCH_RULES (rules engine): starting (quality=%d) ═══", q);
    Sequence* sequence = beginPlaceMatchRules(host);
    if (!sequence)
        return false;
    Project* project = host.project;

    // Declared before the first sink is installed, so that its destructor clears the sinks on each
    // return below.
    RulesRun run;
    // This first sink has no trace file, so lines from the import check reach the log but not the
    // trace; the sink set further down replaces it.
    rules::setSynchLogSink(makeSynchSink(nullptr));
    rules::ioVerifyImported(project);

    // Append mode gathers several runs in one file. If the file can't be opened, the sink's
    // is_open test leaves just the log output.
    if (const char* tracePath = std::getenv("TARVELO_SYNCH_TRACE"); tracePath && tracePath[0] != '\0')
        run.trace = std::make_shared<std::ofstream>(tracePath, std::ios::out | std::ios::app | std::ios::binary);
    rules::setSynchLogSink(makeSynchSink(run.trace));
    if (envSwitchOn("TARVELO_DEV_LOG"))
        rules::setDevLogSink([](const std::string& line) { Log::info("[dev] %s", line.c_str()); });
    else
        rules::setDevLogSink(nullptr);

    rules::synchLog("Quality = " + std::to_string(q) + " Order = " + std::to_string(host.settings.placeOrder)
                    + " Caches = " + (host.settings.usePeakCache ? "true" : "false"));

    // The path check comes first and short-circuits, so no media is opened when every file is
    // missing.
    if (!checkPlaceMatchRulesMedia(host) || !openPlaceMatchRulesMedia(host, sequence))
        return false;

    run.former = std::make_unique<rules::RFormerSettings>();
    run.former->sampleRate = host.formerSettings.sampleRate;
    run.former->hopSamples = host.formerSettings.hopSize;
    run.former->hopMs = host.formerSettings.hopDurationMs;
    run.former->bandCount = host.formerSettings.logBinCount;
    run.former->freqLow = host.formerSettings.freqLow;
    run.former->freqHigh = host.formerSettings.freqHigh;
    // The bridge takes its hop length from the former settings, which must therefore be filled by
    // now.
    run.bridge = std::make_unique<rules::RCacheBridge>(run.former->hopMs);

    // At quality 0 no caches are formed and the bridge stays empty; the run then consists of
    // placement and finishing without audio sync.
    if (q > 0) {
        if (!formPlaceMatchRulesCaches(host))
            return false;
        for (const auto& cache : host.caches) {
            if (!cache || !cache->link || !cache->link->mediaFile)
                continue;
            // The host keeps ownership of the cache, so host.caches must hold on to its entries
            // while the bridge is in use. A length of 12.3456 s is passed as 12345 ms.
            run.bridge->add(cache.get(), truncToInt(1000.0 * cache->link->mediaFile->durationSeconds));
        }
    }

    // The callback asks the bridge about clips while the model is being built, so the bridge must
    // already hold its caches here.
    rules::RCacheBridge* bridge = run.bridge.get();
    run.sequence = rules::seqFromSequence(sequence, sequence, [bridge](rules::RClip* c) { bridge->mediaInfo(c); });
    if (!run.sequence) {
        Log::error("PLACE_MATCH_RULES: the rules model of the sequence could not be built");
        return false;
    }
    rules::RSequence* rseq = run.sequence.get();

    if (q > 0) {
        writeMediaInfoLines(*rseq);
        rules::seqVerifyCorrectness(rseq);
    }

    run.fileList = std::make_unique<rules::RFileList>(project);
    rules::RPlacerSettings placerSettings;
    // Clamping before the cast makes an oversized padding stick to the int32 limit instead of
    // wrapping.
    placerSettings.contiguityMs = int32_t(std::clamp<int64_t>(host.placerSettings.paddingMs, INT32_MIN, INT32_MAX));
    placerSettings.placeOrder = host.placerSettings.placeOrder;
    rules::RPlacer placer{0, &placerSettings, nullptr, run.fileList.get()};
    rules::placerRun(placer, rseq);
    host.dumpStageState("pmr_place");

    // Defaults first, then the quality level on top of them; the engine copies its limits from
    // this object further down, after both steps.
    run.matcherSettings = std::make_unique<rules::RMatcherSettings>();
    run.matcherSettings->loadDefaults();
    run.matcherSettings->applyQualityLevel(q);
    run.matcher = std::make_unique<rules::RRulesMatcher>(run.matcherSettings.get(), run.former.get(), bridge);

    rules::REngine engine;
    engine.seq = rseq;
    engine.matcher = run.matcher.get();
    engine.reader = bridge;
    engine.settings = rules::REngineSettings{};
    engine.settings.hopMs = host.formerSettings.hopDurationMs;
    engine.settings.usePeakCache = host.settings.usePeakCache ? 1 : 0;
    rules::engineApplyQualityLevel(engine.settings, q, host.settings.placeOrder);
    rules::engineCopyMatcherLimits(engine.settings, *run.matcherSettings);

    if (q > 0) {
        rules::engineAudioSync(engine);
        // engineAudioSync gives no result here, so the flag is what tells whether it was cut
        // short.
        if (cancelled())
            return false;
        host.dumpStageState("pmr_audio_sync");
    }

    // Also reached at quality 0, where the block above is skipped.
    if (cancelled())
        return false;
    rules::engineRunFinishing(engine);
    if (cancelled())
        return false;

    // The model's results enter the project sequence here, past the last cancel check. The
    // duration is updated afterwards because it has to reflect the saved clips.
    rules::seqSaveToSequence(rseq, rules::RExportSettings{});
    sequence->updateDuration();

    for (const std::string& m : rseq->messages)
        Log::warn("PLACE_MATCH_RULES: %s", m.c_str());

    host.dumpStageState("pmr_finish");
    host.syncExecuted = true;
    Log::info("═══ PLACE_MATCH_RULES (rules engine): complete ═══");
    // The engine and the placer still hold pointers into the run, so neither may be used after
    // this call.
    run.release();
    return true;
}

Sequence* beginPlaceMatchRules(SynchroEngine& host)
{
    // Reset before the first dump, so that stage numbering restarts with each run.
    host.stageCounter = 0;
    // Every run starts the random draws of its rough matching afresh: same input, same output.
    synchroRestartProcessRandom();
    host.dumpStageState("pmr_initial");

    Project* project = host.project;
    if (!project || project->sequences.empty() || !project->sequences.front()) {
        Log::error("PLACE_MATCH_RULES: no sequence");
        return nullptr;
    }
    // A borrowed pointer: the project keeps ownership, and its first sequence must stay in place
    // for the whole run.
    return project->sequences.front().get();
}

bool checkPlaceMatchRulesMedia(SynchroEngine& host)
{
    // Runs before the count, which tests the paths as this call leaves them. host.project must be
    // non-null, which beginPlaceMatchRules has checked.
    host.verifyFilePaths();
    host.dumpStageState("pmr_verify_file_paths");

    int existing = 0;
    int missing = 0;
    for (const auto& f : host.project->mediaFiles) {
        if (!f)
            continue;
        if (pathExists(f->path)) {
            ++existing;
        } else {
            ++missing;
            Log::warn("PLACE_MATCH_RULES: missing %s", f->path.c_str());
        }
    }
    // A project without media files passes, since nothing is missing; one existing file among many
    // missing ones is also enough to go on.
    if (existing == 0 && missing > 0) {
        Log::error("PLACE_MATCH_RULES: every file is missing — abort");
        return false;
    }
    return true;
}

bool openPlaceMatchRulesMedia(SynchroEngine& host, Sequence* sequence)
{
    // The track limit applies at quality 0 too, although no media is opened then.
    limitTracksIfRequested(sequence);
    if (host.settings.qualityLevel > 0) {
        if (!host.openAllMedia())
            return false;
        host.dumpStageState("pmr_open_all_media");
    }
    return true;
}

bool formPlaceMatchRulesCaches(SynchroEngine& host)
{
    if (cancelled())
        return false;
    host.formSynchroCaches();
    // Forming the caches returns nothing here, so a second look at the flag keeps a run from going
    // on with caches that a cancel cut short.
    if (cancelled())
        return false;
    host.dumpStageState("pmr_form_caches");
    return true;
}

void limitTracksIfRequested(Sequence* sequence)
{
    const char* text = std::getenv("TARVELO_LIMIT_SEQUENCE_CONTENT");
    if (!text || text[0] == '\0' || !sequence)
        return;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // No digits were read, so the text is ignored; "3abc" still gives 3. Values too large for long
    // stick to its limit and are then clamped to int32.
    if (end == text)
        return;
    const long n = std::clamp<long>(parsed, INT32_MIN, INT32_MAX);
    if (n < 2)
        return;
    // Tracks go from the end, so the first n keep their positions: with n = 2 and four tracks,
    // index 3 is removed and then index 2.
    while (long(sequence->videoTracks.size()) > n)
        sequence->removeVideoTrack(int(sequence->videoTracks.size()) - 1);
    while (long(sequence->audioTracks.size()) > n)
        sequence->removeAudioTrack(int(sequence->audioTracks.size()) - 1);
    Log::info("PLACE_MATCH_RULES: limitSequenceContent max tracks=%ld", n);
}

void limitSequenceContent(SynchroEngine& host)
{
    if (!host.project)
        return;
    for (const auto& seqPtr : host.project->sequences) {
        Sequence* seq = seqPtr.get();
        if (!seq)
            continue;
        const std::vector<Clip*> all = seq->allClips();
        if (all.size() <= 500)
            continue;
        Log::info("[LIMIT] Sequence '%s' has %d clips — blocking short/duplicate clips", seq->name.c_str(),
                  int(all.size()));
        // About one second of frames, with the fraction cut off: 23.976 fps gives 23. At 25 fps a
        // 24-frame clip is short and a 25-frame clip is not.
        const int minFrames = seq->fps > 0.0 ? int(seq->fps) : 24;
        int shortCount = 0;
        int duplicateCount = 0;
        std::set<std::string> seenPaths;
        for (const auto& sc : host.synchroClips) {
            if (!sc || !sc->clip || !sc->clip->mediaLink || !sc->clip->mediaLink->mediaFile)
                continue;
            if (host.blockedClips.count(sc.get()))
                continue;
            MediaLink* link = sc->clip->mediaLink;
            const MediaFile* file = link->mediaFile;
            auto first = std::find_if(all.begin(), all.end(), [link](const Clip* c) { return c && c->mediaLink == link; });
            if (first != all.end()) {
                const int d = (*first)->length;
                if (d >= 1 && d < minFrames) {
                    host.blockedClips.insert(sc.get());
                    ++shortCount;
                    Log::debug("[LIMIT] Blocked short clip: %s (%d frames < %d)", file->fileName.c_str(), d, minFrames);
                    // Skipping the path test keeps a short clip's path out of seenPaths, so a
                    // longer clip of the same file isn't blocked as its duplicate.
                    continue;
                }
            }
            if (!file->path.empty()) {
                // The first clip with a given path stays; later ones with the same path are
                // blocked.
                if (!seenPaths.insert(file->path).second) {
                    host.blockedClips.insert(sc.get());
                    ++duplicateCount;
                    Log::debug("[LIMIT] Blocked duplicate: %s", file->fileName.c_str());
                }
            }
        }
        Log::info("[LIMIT] Blocked %d short clips and %d duplicates (total blocked: %zu)", shortCount, duplicateCount,
                  host.blockedClips.size());
    }
}

void writeLog(SynchroEngine& host, const std::string& message, bool toFile)
{
    Log::info("%s", message.c_str());
    if (!toFile || host.settings.stageDumpDir.empty())
        return;
    const fs::path path = fs::path(host.settings.stageDumpDir) / "synchro_engine.log";
    // With an error code the folder creation reports failure instead of throwing; an existing
    // folder is no error.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        Log::warn("[WRITE LOG] Failed to write log file: %s", ec.message().c_str());
        return;
    }
    std::ofstream out(path, std::ios::out | std::ios::app | std::ios::binary);
    if (out.is_open())
        out << message << '\n';
}

void loadSequence(SynchroEngine& host, unsigned int index)
{
    Project* project = host.project;
    if (!project)
        return;
    if (index >= project->sequences.size()) {
        Log::warn("[LOAD SEQ] Invalid sequence index %u (count=%d)", index, int(project->sequences.size()));
        return;
    }
    Sequence* seq = project->sequences[index].get();
    if (!seq)
        return;
    Log::info("[LOAD SEQ] Loading sequence %u '%s'", index, seq->name.c_str());
    // blockedClips holds raw pointers to the wrappers in synchroClips, so it is emptied before
    // they are destroyed.
    host.blockedClips.clear();
    host.synchroClips.clear();
    for (Clip* clip : seq->allClips()) {
        if (!clip)
            continue;
        auto wrapper = std::make_unique<SynchroClip>(clip);
        if (clip->mediaLink && clip->mediaLink->mediaFile) {
            const MediaFile* f = clip->mediaLink->mediaFile;
            // Sound shorter than half a second counts as no audio. Clips without a media file keep
            // the wrapper's own default.
            wrapper->audio = f->hasAudio && f->durationSeconds >= 0.5;
        }
        host.synchroClips.push_back(std::move(wrapper));
    }
    host.synchroSequence = std::make_unique<SynchroSequence>(seq);
    Log::info("[LOAD SEQ] Created %zu SynchroClip wrappers", host.synchroClips.size());
}
