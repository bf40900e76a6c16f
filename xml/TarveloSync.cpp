/*
 * Takes one sync from an editor's timeline file to a result: it detects the format, reads the file
 * into a Project, hands settings and project to an engine callback, then collects the clip states
 * and writes the output. run() is runWithEngine() with the built-in dispatcher as the callback, so
 * both take the same road. The reader that filled the project is also the preferred writer,
 * because it still holds the input document. Cancelling goes through a process-wide flag that is
 * looked at after the read and again after the engine.
 */
#include "xml/TarveloSync.h"

#include <cstdlib>
#include <fstream>
#include <memory>

#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/XmlElement.h"
#include "classic/Placer.h"
#include "enginev2/GrokEngine.h"
#include "enginev2/SyncEngineV2.h"
#include "synchro/SynchroEngine.h"
#include "xml/XmlFcp7.h"
#include "xml/XmlFcpX.h"

std::atomic<bool> g_tarveloCancel{false};

namespace {

// The first character alone decides: "1", "yes" and "True" force the rules engine, while "0",
// "on", an empty value and an unset variable do not.
bool placeMatchRulesForced() {
    const char* value = std::getenv("TARVELO_PLACE_MATCH_RULES");
    if (!value)
        return false;
    switch (value[0]) {
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return true;
    default:
        return false;
    }
}

// Hands back the reference it was given so that a caller can log, set the message and return in
// one statement. success is not touched and keeps its default of false.
TarveloSyncResult& fail(TarveloSyncResult& result, const char* message) {
    result.message = message;
    Log::error("%s", message);
    return result;
}

} // namespace

// Names are compared exactly: "grok" and "GROK" give 3, but "Grok" matches nothing and gives 1, as
// do an empty or unknown name.
int32_t TarveloSync::engineVersionFromName(const std::string& name) {
    if (name == "2" || name == "v2")
        return 2;
    if (name == "3" || name == "grok" || name == "GROK")
        return 3;
    if (name == "4" || name == "rules" || name == "PLACE_MATCH_RULES")
        return 4;
    return 1;
}

void TarveloSync::requestCancel() {
    g_tarveloCancel.store(true, std::memory_order_relaxed);
}

// To be called before the next sync once a cancel was requested: runWithEngine() does not reset
// the flag, so one left set ends the next run right after its read.
void TarveloSync::clearCancel() {
    g_tarveloCancel.store(false, std::memory_order_relaxed);
}

bool TarveloSync::isCancelRequested() {
    return g_tarveloCancel.load(std::memory_order_relaxed);
}

// Stops at the first line holding a marker. A file that cannot be opened or has no marker is
// judged by its path, where ".fcpxml" may stand anywhere and case counts: "a.fcpxml.bak" gives
// "fcpx", "a.FCPXML" gives "fcp7".
std::string TarveloSync::detectFormat(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (in.is_open()) {
        std::string line;
        while (std::getline(in, line, '\n')) {
            if (line.find("<!DOCTYPE fcpxml") != std::string::npos)
                return "fcpx";
            if (line.find("<!DOCTYPE xmeml") != std::string::npos)
                return "fcp7";
            if (line.find("<fcpxml") != std::string::npos)
                return "fcpx";
            if (line.find("<xmeml") != std::string::npos)
                return "fcp7";
        }
    }
    return path.find(".fcpxml") != std::string::npos ? "fcpx" : "fcp7";
}

// Numbers 4 and 1 share the same engine class but enter it through different methods. Any number
// without a case of its own, 0 and negatives included, runs the classic engine.
bool TarveloSync::runBuiltInEngine(SynchroSettings& settings, Project& project) {
    switch (settings.engineVersion) {
    case 4: {
        SynchroEngine host(settings, &project);
        return host.runPlaceMatchRules();
    }
    case 3: {
        GrokEngine grok(settings, &project);
        return grok.run();
    }
    case 2: {
        SyncEngineV2 v2(settings, &project);
        return v2.run();
    }
    default: {
        SynchroEngine host(settings, &project);
        return host.run();
    }
    }
}

TarveloSyncResult TarveloSync::run(const TarveloSyncRequest& request) {
    return runWithEngine(request, &TarveloSync::runBuiltInEngine);
}

TarveloSyncResult TarveloSync::runWithEngine(const TarveloSyncRequest& request, const EngineRunner& engine) {
    TarveloSyncResult result;
    if (request.inputPath.empty()) {
        result.message = "Input path is required";
        return result;
    }
    if (request.verbose)
        Log::g_level.store(Log::Debug);

    const std::string inputFormat = detectFormat(request.inputPath);
    const std::string outputFormat = request.outputFormat.empty() ? inputFormat : request.outputFormat;
    Log::info("Input:  %s (%s)", request.inputPath.c_str(), inputFormat.c_str());
    if (!request.outputPath.empty())
        Log::info("Output: %s (%s)", request.outputPath.c_str(), outputFormat.c_str());

    Project project;
    // The xmeml reader lives until the output is written: the in-place save patches the
    // document it holds.
    std::unique_ptr<XmlFcp7> fcp7;
    std::unique_ptr<XmlFcpX> fcpx;
    bool readOk = false;
    if (inputFormat == "fcpx") {
        fcpx = std::make_unique<XmlFcpX>(&project);
        readOk = fcpx->read(request.inputPath);
    } else {
        fcp7 = std::make_unique<XmlFcp7>(&project);
        readOk = fcp7->read(request.inputPath);
    }
    if (!readOk)
        return fail(result, "Failed to read input file");
    // Comes after the read check, so an unreadable file is reported as a failure even when a
    // cancel is pending.
    if (isCancelRequested()) {
        result.cancelled = true;
        result.message = "Cancelled";
        return result;
    }

    // The environment variable wins over the request. The number is kept in a local because it is
    // needed again below to decide whether the placer runs, also when the caller supplied the
    // engine.
    int32_t engineNumber = request.engine;
    if (placeMatchRulesForced())
        engineNumber = 4;

    SynchroSettings settings;
    settings.qualityLevel = request.quality;
    settings.placeOrder = 0;
    settings.stageDumpDir = request.stageDumpDir;
    settings.usePeakCache = request.usePeakCache;
    settings.engineVersion = engineNumber;
    // Calling an empty std::function would throw, so a missing engine counts as one that failed.
    const bool engineOk = engine ? engine(settings, project) : false;

    // Tested before engineOk: an engine that stops early on a cancel may return false, and that
    // has to be reported as cancelled, not as a failed sync.
    if (isCancelRequested()) {
        result.cancelled = true;
        result.message = "Cancelled";
        return result;
    }
    if (!engineOk)
        return fail(result, "Sync failed");

    // The classic engines and engine V2 leave every sequence to the classic placer's
    // post-sync fix; the rules engine finishes its sequence itself.
    if (engineNumber != 4) {
        PlacerSettings placerSettings;
        // 12 hours in milliseconds (12 * 3600 * 1000).
        placerSettings.paddingMs = 43200000;
        placerSettings.placeOrder = 0;
        Placer placer(placerSettings);
        for (const auto& sequence : project.sequences)
            placer.fixAfterSync(sequence.get());
    }

    result.clips.clear();
    // Reports the first sequence and no other. The list is built before the output step, so
    // channel clips added there for writing do not show up in it.
    if (!project.sequences.empty()) {
        for (Clip* clip : project.sequences.front()->allClips()) {
            if (!clip)
                continue;
            TarveloClipSyncState state;
            state.clipId = clip->xmlClipId;
            state.clipName = clip->name;
            state.mediaType = clip->mediaType == MediaTypeAudio ? "audio" : "video";
            if (clip->mediaLink && clip->mediaLink->mediaFile)
                state.mediaPath = clip->mediaLink->mediaFile->path;
            state.synced = clip->synced;
            result.clips.push_back(std::move(state));
        }
    }

    if (request.outputPath.empty()) {
        result.success = true;
        result.message = "Sync complete";
        Log::info("Done.");
        return result;
    }

    // Stays false when the output is the input file, so a refusal ends in the common failure
    // below, with the clip states already filled in.
    bool written = false;
    if (xmlIsSameFile(request.inputPath, request.outputPath)) {
        Log::error("Refusing to overwrite the input file %s", request.outputPath.c_str());
    } else if (outputFormat == "fcpx") {
        if (fcpx) {
            written = fcpx->save(request.outputPath, false, true);
        } else {
            // The project was read from xmeml here, so a fresh writer works from the model without
            // an input document of its own.
            XmlFcpX writer(&project);
            written = writer.save(request.outputPath, false, true);
        }
    } else if (fcp7) {
        // The engine gives back the merged channels of the sequence it synced; those of the
        // others go back at their clips' places here.
        for (const auto& sequence : project.sequences)
            fcp7->addChannelClips(sequence.get(), false);
        fcp7->setClipLabelExports(request.syncedLabel, request.unsyncedLabel);
        written = fcp7->saveInPlace(request.outputPath);
    } else {
        XmlFcp7 writer(&project);
        // Passing true splits multi-channel clips into mono ones. The branch above passes false,
        // since newly made clips would no longer match the input's tracks and would push
        // saveInPlace() into a full rewrite.
        for (const auto& sequence : project.sequences)
            writer.addChannelClips(sequence.get(), true);
        writer.setClipLabelExports(request.syncedLabel, request.unsyncedLabel);
        written = writer.save(request.outputPath, false, true);
    }
    if (!written)
        return fail(result, "Failed to write output file");

    Log::info("Output written to %s", request.outputPath.c_str());
    Log::info("Done.");
    result.success = true;
    result.message = "Sync complete";
    return result;
}
