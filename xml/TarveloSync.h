#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Project;

// Process-wide cancel flag: set by the interface, polled by the driver, the engines and the
// fingerprint workers. Only eventual visibility is needed, so relaxed loads and stores serve.
extern std::atomic<bool> g_tarveloCancel;

// One sync request as the interface hands it to the driver.
struct TarveloSyncRequest {
    std::string inputPath;
    std::string outputPath;       // empty: no output file
    std::string outputFormat;     // "fcpx": FCPXML; other non-empty text: xmeml; empty: as input
    int32_t quality = 4;
    int32_t engine = 2;
    std::string stageDumpDir;     // empty: no stage dumps
    std::string syncedLabel;
    std::string unsyncedLabel;
    bool usePeakCache = true;
    bool verbose = false;
};

// One clip's outcome of a sync.
struct TarveloClipSyncState {
    std::string clipId;
    std::string clipName;
    std::string mediaType;        // "audio" or "video"
    std::string mediaPath;
    bool synced = false;
};

struct TarveloSyncResult {
    bool success = false;
    bool cancelled = false;
    std::string message;
    std::vector<TarveloClipSyncState> clips;
};

// Per-run engine settings; lives on the driver's stack for one run, engines hold a reference.
struct SynchroSettings {
    int32_t qualityLevel = 4;
    int32_t placeOrder = 0;
    std::string stageDumpDir;
    bool usePeakCache = true;
    int32_t engineVersion = 1;
};

class TarveloSync {
public:
    TarveloSync() = delete;

    // Runs one engine over the project read by the driver; false when it failed.
    using EngineRunner = std::function<bool(SynchroSettings& settings, Project& project)>;

    static int32_t engineVersionFromName(const std::string& name);
    static void requestCancel();
    static void clearCancel();
    static bool isCancelRequested();

    // "fcpx" or "fcp7": from the first line naming a root element, else from the path.
    static std::string detectFormat(const std::string& path);

    // One sync from end to end with the engine chosen by number.
    static TarveloSyncResult run(const TarveloSyncRequest& request);
    // The same with the engine step given by the caller (tests drive the whole road with it).
    static TarveloSyncResult runWithEngine(const TarveloSyncRequest& request,
                                           const EngineRunner& engine);
    // The engine step of run(): dispatches on settings.engineVersion.
    static bool runBuiltInEngine(SynchroSettings& settings, Project& project);
};
