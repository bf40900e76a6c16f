/*
 * Prepares a sync run: turns a quality level into engine settings, checks and opens the project's
 * media, and builds fingerprint caches for the links with audio. formSynchroCaches queues the
 * links, lets worker threads take them one by one, and joins the workers before it sorts the
 * finished caches. Each worker has its own reader and formers, so the job object is where they
 * meet, under two mutexes and a few atomics. The quality level has to be set before forming, since
 * it decides whether a second fingerprint on the matcher's grid is needed. The single-threaded
 * road heeds stopRequested, while the workers heed the global cancel flag.
 */
#include "synchro/SynchroEngine.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "classic/SynchroClip.h"
#include "classic/SynchroSequence.h"
#include "metadata/MediaRecTime.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "synchro/PeakFile.h"
#include "synchro/SynchroCache.h"
#include "xml/TarveloSync.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace {

// One row of matcher settings, copied field by field into matcherSettings by setQualityLevel.
struct QualityRow {
    int32_t maxSearchRounds;
    float roughMatchThreshold;
    int32_t maxRoughPasses;
    int32_t maxTotalComparisons; // 0: leave as it is
    int32_t scanHopSize;
    int32_t compareBinCount;
};

// Indexed directly by quality level 0 to 4, so the order of rows is the meaning of the level.
// Level 3, for example, allows 3 rough passes and scans with hop 600 and 8 bins. Adding a row also
// means widening the range test in setQualityLevel.
constexpr QualityRow kQualityRows[] = {
    {0, 0.7f, 1, 0, 3600, 15},
    {1, 0.7f, 2, 0, 1200, 12},
    {1, 0.67f, 2, 999, 600, 12},
    {3, 0.67f, 3, 999, 600, 8},
    {3, 0.67f, 4, 999, 150, 3},
};
// Serves every level outside 0 to 4, negative ones included.
constexpr QualityRow kQualityRowOther = {3, 0.67f, 5, 999, 300, 2};

// Unknown is kept apart from Missing so that openAllMedia still tries a file whose state could not
// be read.
enum class PathState { Exists, Missing, Unknown };

// Missing only when the file system says so; any other failure leaves the decision to the
// media probe, which reports it.
PathState pathState(const std::string& path, std::error_code& ec)
{
    ec.clear();
    if (path.empty())
        return PathState::Missing;
    const fs::file_status st = fs::status(fs::path(path), ec);
    // Tested before ec, because a path that does not exist can set the error code as well and
    // would otherwise be taken for Unknown.
    if (st.type() == fs::file_type::not_found)
        return PathState::Missing;
    if (ec)
        return PathState::Unknown;
    return PathState::Exists;
}

// The result points into the file's own name and is meant for immediate use in a log call.
const char* fileNameOrUnknown(const MediaFile* file)
{
    return file ? file->fileName.c_str() : "?";
}

} // namespace

// The caller's settings are held by reference and must outlive the engine. The project may be
// null, which the methods here test for.
SynchroEngine::SynchroEngine(SynchroSettings& s, Project* p)
    : settings(s), project(p)
{
    matcherSettings.useCacheFiles = settings.usePeakCache;
    setQualityLevel(settings.qualityLevel);
}

SynchroEngine::~SynchroEngine() = default;

// Puts the fingerprint settings back to their defaults, so changes made to formerSettings have to
// come after this call. The level itself is stored as given, even when it has no row of its own.
void SynchroEngine::setQualityLevel(int level)
{
    formerSettings = SynchroFormerSettings();
    matcherSettings.level = level;
    const QualityRow& row = (level >= 0 && level <= 4) ? kQualityRows[level] : kQualityRowOther;
    matcherSettings.maxSearchRounds = row.maxSearchRounds;
    matcherSettings.roughMatchThreshold = row.roughMatchThreshold;
    matcherSettings.maxRoughPasses = row.maxRoughPasses;
    // Levels 0 and 1 carry 0 here and so keep the limit already in force: going from level 2 to
    // level 0 leaves it at 999.
    if (row.maxTotalComparisons > 0)
        matcherSettings.maxTotalComparisons = row.maxTotalComparisons;
    matcherSettings.scanHopSize = row.scanHopSize;
    matcherSettings.compareBinCount = row.compareBinCount;
}

// The cache stays owned by the engine. The pointer survives sorting, which moves just the owning
// pointers, but not reset or a new formSynchroCaches, which destroy the caches.
SynchroCache* SynchroEngine::cacheForLink(MediaLink* link) const
{
    for (const auto& cache : caches)
        if (cache && cache->link == link)
            return cache.get();
    return nullptr;
}

bool SynchroEngine::verifyFilePaths()
{
    Log::info("Verifying file paths...");
    if (!project)
        return true;
    for (const auto& file : project->mediaFiles) {
        if (!file)
            continue;
        std::error_code ec;
        switch (pathState(file->path, ec)) {
        case PathState::Missing:
            Log::warn("File not found: %s", file->path.c_str());
            break;
        case PathState::Unknown:
            Log::warn("Cannot check file %s: %s", file->path.c_str(), ec.message().c_str());
            break;
        case PathState::Exists:
            break;
        }
    }
    return true;
}

// Success needs one opened link, not all of them: with three links and one missing file it can log
// 2 / 3 and return true. A project without links also succeeds.
bool SynchroEngine::openAllMedia()
{
    Log::info("Opening all media files...");
    if (!project) {
        Log::info("Opened %d / %d media files", 0, 0);
        return true;
    }
    int opened = 0;
    const int total = static_cast<int>(project->mediaLinks.size());
    for (const auto& link : project->mediaLinks) {
        if (!link || !link->mediaFile)
            continue;
        std::error_code ec;
        // Only a certain absence skips the link; an Unknown state goes on to openFile, whose
        // result decides.
        if (pathState(link->mediaFile->path, ec) == PathState::Missing)
            continue;
        if (link->openFile())
            ++opened;
    }
    Log::info("Opened %d / %d media files", opened, total);
    logReDivorizaMediaInfoCatalog(project);
    return opened > 0 || total == 0;
}

// Counts clips rather than files, so two clips cut from one recording are enough. The search ends
// at the second match.
bool SynchroEngine::isPossibleToSynchronize(unsigned int sequenceIndex) const
{
    if (!project || sequenceIndex >= project->sequences.size())
        return false;
    const Sequence* sequence = project->sequences[sequenceIndex].get();
    if (!sequence)
        return false;
    int audible = 0;
    for (const Clip* clip : sequence->allClips()) {
        if (!clip || !clip->mediaLink || !clip->mediaLink->mediaFile)
            continue;
        const MediaFile* file = clip->mediaLink->mediaFile;
        // The increment comes last in the condition, so a clip without audio or shorter than half
        // a second is not counted.
        if (file->hasAudio && file->durationSeconds >= 0.5 && ++audible > 1)
            return true;
    }
    return false;
}

// These tables are keyed by plain pointers and own nothing, so emptying them frees no link or
// clip.
void SynchroEngine::clearWorkingTables()
{
    collapsedSourceLinks.clear();
    longCollapsedSourceLinks.clear();
    audioSyncLinkValues.clear();
    spareLinkValues.clear();
    departedUnionLinks.clear();
    unionGroupNumbers.clear();
    audioSyncPairFlags.clear();
    creationTimes.clear();
    blockedClips.clear();
}

// The former and placer are destroyed, while an existing matcher is kept and told to reset. The
// settings stay, and with the former gone runReading only reads until runFormingSynchroCaches
// makes a new one.
void SynchroEngine::reset()
{
    Log::info("[RESET] Clearing all sync state");
    // Wrappers and working sets first: they point at clips and links the caches describe.
    clearWorkingTables();
    synchroClips.clear();
    caches.clear();
    synchroSequence.reset();
    former.reset();
    placer.reset();
    audioSyncIteration = 0;
    stageCounter = 0;
    syncExecuted = false;
    syncSaved = false;
    stopRequested = false;
    spareRunValueA = 0;
    spareRunValueB = 0;
    spareRunCount = 0;
    if (matcher)
        matcher->reset();
}

// stopRequested and syncSaved also keep their values here; reset is the call that clears them.
void SynchroEngine::resetSynchroResults()
{
    Log::info("[RESET RESULTS] Resetting sync state on all clips (keeping caches)");
    if (project)
        for (const auto& link : project->mediaLinks)
            if (link)
                link->finished = false;
    for (const auto& clip : synchroClips)
        if (clip)
            clip->resetSynchroResults();
    if (matcher)
        matcher->resetSynchroResults();
    blockedClips.clear();
    audioSyncIteration = 0;
    syncExecuted = false;
    spareRunValueA = 0;
    spareRunValueB = 0;
    spareRunCount = 0;
}

// Caches already formed are skipped, so a repeated call takes up the ones left over. A failure on
// one file is logged and the loop goes on.
void SynchroEngine::runFormingSynchroCaches()
{
    Log::info("[RUN FORMING] Orchestrating cache formation");
    if (!former)
        former = std::make_unique<SynchroFragmentFormer>(formerSettings, reader);
    for (const auto& cache : caches) {
        if (!cache || cache->formed)
            continue;
        // The stop flag is looked at between files, so a file being formed is finished first.
        if (stopRequested) {
            Log::info("[RUN FORMING] Stop requested, aborting cache formation");
            return;
        }
        const MediaFile* file = cache->link ? cache->link->mediaFile : nullptr;
        if (!file || !file->hasAudio)
            continue;
        // The span covers the whole file in samples at the fingerprint rate: 2.5 seconds at 8000
        // Hz would be 20000. The clamp comes before the narrowing to int, so a very long file is
        // cut at INT32_MAX instead of wrapping.
        long long n = std::llround(static_cast<double>(formerSettings.targetSampleRate) * file->durationSeconds);
        n = std::clamp<long long>(n, 0, INT32_MAX);
        if (former->formFragment(cache.get(), SpanT<int>{0, static_cast<int>(n)}))
            Log::info("[RUN FORMING] Formed cache for %s (%d fragments)", file->fileName.c_str(),
                      static_cast<int>(cache->words.size()));
        else
            Log::warn("[RUN FORMING] Failed to form cache for %s", file->fileName.c_str());
    }
}

void SynchroEngine::runReading(SynchroClip* clip, SpanT<int> span)
{
    if (!clip || !clip->clip || !clip->clip->mediaLink)
        return;
    MediaLink* link = clip->clip->mediaLink;
    const MediaFile* file = link->mediaFile;
    if (!file || !file->hasAudio) {
        Log::warn("[RUN READING] No audio for clip %s", fileNameOrUnknown(file));
        return;
    }
    const char* name = file->fileName.c_str();
    SynchroCache* cache = cacheForLink(link);
    if (!cache) {
        Log::warn("[RUN READING] No cache for %s", name);
        return;
    }
    // Without a former the span is read to its end and the samples are dropped, leaving the cache
    // unchanged; just the total reaches the log.
    if (!former) {
        if (!reader.openReadingSession(link, span, formerSettings.targetSampleRate)) {
            Log::warn("[RUN READING] Failed to open reading session for %s", name);
            return;
        }
        std::vector<float> block;
        long long total = 0;
        for (;;) {
            // A result below 1 covers both the end of the span and a read error, and both lead to
            // the close below.
            const int n = reader.readToBuffer(block, 4096);
            if (n < 1)
                break;
            total += n;
            updateReadInProgress();
        }
        reader.closeReadingSession();
        Log::info("[RUN READING] Read %d raw samples for %s [%d, %d) (no former available)",
                  static_cast<int>(total), name, span.start, span.end);
        return;
    }
    if (!former->formFragment(cache, span)) {
        Log::warn("[RUN READING] formFragment failed for %s", name);
        return;
    }
    cache->formed = true;
    Log::info("[RUN READING] Formed fingerprint for %s [%d, %d) -> %d fragments", name, span.start, span.end,
              static_cast<int>(cache->words.size()));
}

// Sets a flag and returns at once; runFormingSynchroCaches acts on it before its next file.
void SynchroEngine::stop()
{
    Log::info("[STOP] Stop requested");
    stopRequested = true;
    Log::info("[STOP BG CACHES] Stop signalled (no-op in CLI mode)");
}

// The wait argument changes the log line and nothing else: the call does not block.
void SynchroEngine::stopBackgroundFormingSynchroCaches(bool wait)
{
    stopRequested = true;
    if (wait)
        Log::info("[STOP BG CACHES] Wait requested (no-op in CLI mode)");
    else
        Log::info("[STOP BG CACHES] Stop signalled (no-op in CLI mode)");
}

void SynchroEngine::updateReadInProgress()
{
    Log::debug("[READ PROGRESS] update");
}

// ---- Parallel fingerprint forming ----

namespace {

// Sample count of a whole media file at the fingerprint rate; saturated, never negative.
int wholeFileSamples(const SynchroFormerSettings& fs, const MediaFile* file)
{
    const double seconds = file ? file->durationSeconds : 0.0;
    const double n = std::round(static_cast<double>(fs.targetSampleRate) * seconds);
    // The negated comparison also turns a NaN duration into 0.
    if (!(n > 0))
        return 0;
    // The limit is tested while the value is still a double, since converting one that is too
    // large to int is undefined.
    return n >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
}

// Both sides must be valid, so two failed lookups do not count as the same file. Size, both parts
// of the modification time and the path all have to agree.
bool sameIdentity(const TarveloSourceIdentity& a, const TarveloSourceIdentity& b)
{
    return a.valid && b.valid && a.fileSize == b.fileSize && a.mtimeSeconds == b.mtimeSeconds
        && a.mtimeNanoseconds == b.mtimeNanoseconds && a.normalPath == b.normalPath;
}

// Reads the padding from the link's open container. A link without a format context, or with a
// stream index outside its range, gives 0.
int64_t encoderInitialPadding(const MediaLink* link)
{
    const AVFormatContext* fmt = link ? link->formatContext : nullptr;
    if (!fmt || link->audioStreamIndex < 0 || link->audioStreamIndex >= static_cast<int>(fmt->nb_streams))
        return 0;
    const AVStream* stream = fmt->streams[link->audioStreamIndex];
    if (!stream || !stream->codecpar)
        return 0;
    return stream->codecpar->initial_padding;
}

const MediaFile* mediaFileOf(const SynchroCache& cache)
{
    return cache.link ? cache.link->mediaFile : nullptr;
}

// Everything the fingerprint workers share for one call of formSynchroCaches.
struct FormingJob {
    // A reference to the engine's settings, read by all workers at once, so nothing may change
    // them before the workers are joined.
    const SynchroFormerSettings& fpSettings;
    // Starts as a copy of the fingerprint settings; formSynchroCaches then replaces the hop and
    // the bin count, so the rest is the same for both fingerprints.
    SynchroFormerSettings scanSettings;
    bool needScan = false;
    bool usePeakCache = false;
    int32_t scanHop = 0;
    int32_t scanBands = 0;

    // queueMutex guards queue and resultMutex guards results. With separate locks, a worker
    // handing in a cache does not hold up one fetching a link.
    std::mutex queueMutex;
    std::deque<MediaLink*> queue;
    std::mutex resultMutex;
    std::vector<std::unique_ptr<SynchroCache>>& results;
    std::atomic<int> loaded{0};
    std::atomic<int> fresh{0};
    std::atomic<bool> sawCancel{false};

    FormingJob(const SynchroFormerSettings& fp, std::vector<std::unique_ptr<SynchroCache>>& out)
        : fpSettings(fp), scanSettings(fp), results(out)
    {
    }

    // Null means the queue is empty and ends the worker. That is final, because the queue is
    // filled before the threads start and not refilled.
    MediaLink* take()
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.empty())
            return nullptr;
        MediaLink* link = queue.front();
        queue.pop_front();
        return link;
    }

    void append(std::unique_ptr<SynchroCache> cache)
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        results.push_back(std::move(cache));
    }

    // sawCancel remembers that a worker really met the cancel, for the closing log line. Relaxed
    // order is enough as no other data depends on the flag.
    bool cancelled()
    {
        if (!g_tarveloCancel.load(std::memory_order_relaxed))
            return false;
        sawCancel.store(true, std::memory_order_relaxed);
        return true;
    }
};

// Takes links until the queue is empty or a cancel is seen. For each one it loads or forms the
// main words, sets the padding, adds scan words if needed, and hands in the cache last, so the
// result list never holds a half-built one.
void formingWorker(FormingJob& job)
{
    // One reader per worker: the two formers use it in turn on this thread, and no other thread
    // touches it.
    MediaReader reader;
    SynchroFragmentFormer fpFormer(job.fpSettings, reader);
    SynchroFragmentFormer scanFormer(job.scanSettings, reader);
    const int hop = job.fpSettings.hopSize;
    const int bands = job.fpSettings.logBinCount;

    while (MediaLink* link = job.take()) {
        auto cache = std::make_unique<SynchroCache>(link);
        const MediaFile* file = link->mediaFile;
        const SpanT<int> span{0, wholeFileSamples(job.fpSettings, file)};
        if (job.cancelled())
            return;
        const std::string path = file ? file->path : std::string();
        // Taken before reading starts, to be compared with a second look once the words are
        // formed.
        const TarveloSourceIdentity before = tarveloSourceIdentity(path);

        bool isLoaded = job.usePeakCache && cache->loadFromPeakFile(hop, bands);
        if (!isLoaded) {
            if (!fpFormer.formFragment(cache.get(), span))
                continue; // the former has said why
            // Polled again before the words are saved or handed in; a cancel seen here drops this
            // cache.
            if (job.cancelled())
                return;
            // A file rewritten while it was read gives words of neither version.
            if (!sameIdentity(before, tarveloSourceIdentity(path)))
                continue;
        }
        // Set on both roads, since loading a peak file fills the words and muted spans but not the
        // padding.
        cache->initialPadding = encoderInitialPadding(link);
        // Loaded words are already on disk, so only fresh ones are written. The result is not
        // tested: without a peak file the cache still serves this run.
        if (!isLoaded && job.usePeakCache)
            cache->saveToPeakFile(hop, bands);

        if (job.needScan) {
            const bool scanLoaded = job.usePeakCache && cache->loadScanFromPeakFile(job.scanHop, job.scanBands);
            if (!scanLoaded) {
                // formFragment writes into the words of the cache it is given, so a temporary one
                // keeps the scan from replacing the main words. If it fails, scanWords stays empty
                // and the main fingerprint is still handed in.
                SynchroCache scan(link);
                if (scanFormer.formFragment(&scan, span)) {
                    cache->scanWords = std::move(scan.words);
                    if (job.usePeakCache)
                        cache->saveScanToPeakFile(job.scanHop, job.scanBands);
                }
            }
        }
        (isLoaded ? job.loaded : job.fresh).fetch_add(1, std::memory_order_relaxed);
        job.append(std::move(cache));
    }
}

} // namespace

unsigned SynchroEngine::formingThreadCount() const
{
    if (formingThreadsOverride > 0)
        return formingThreadsOverride;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4u : n;
}

// Starts from an empty list, so pointers from an earlier cacheForLink are no longer valid. A link
// whose forming failed, or that a cancel cut off, has no cache afterwards.
void SynchroEngine::formSynchroCaches()
{
    Log::info("Forming synchro caches (fingerprinting) using multiple threads...");
    caches.clear();

    FormingJob job(formerSettings, caches);
    job.usePeakCache = settings.usePeakCache;
    // Project order of every link: the last tie-break of the sort below.
    std::map<const MediaLink*, size_t> linkOrder;
    if (project) {
        for (const auto& link : project->mediaLinks) {
            if (!link)
                continue;
            // The size is read before the insertion, so the links are numbered 0, 1, 2 and so on,
            // with null entries taking no number.
            linkOrder.emplace(link.get(), linkOrder.size());
            const MediaFile* file = link->mediaFile;
            if (!file || !file->hasAudio) {
                Log::debug("Skipping %s (no audio)", fileNameOrUnknown(file));
                continue;
            }
            // No lock is needed yet, as the workers start further down.
            job.queue.push_back(link.get());
        }
    }

    const unsigned threadCount = formingThreadCount();
    Log::info("[PARALLEL] Spawning %u threads for fingerprinting", threadCount);

    // When the matcher's hop and bin count equal those of the fingerprint, the second pass is
    // skipped and scanWords stays empty.
    job.needScan = matcherSettings.scanHopSize != formerSettings.hopSize
        || matcherSettings.compareBinCount != formerSettings.logBinCount;
    job.scanHop = matcherSettings.scanHopSize;
    job.scanBands = matcherSettings.compareBinCount;
    job.scanSettings.hopSize = matcherSettings.scanHopSize;
    job.scanSettings.logBinCount = matcherSettings.compareBinCount;

    std::vector<std::thread> workers;
    workers.reserve(threadCount);
    // With more threads than links, the surplus workers find the queue empty and end at once.
    for (unsigned i = 0; i < threadCount; ++i)
        workers.emplace_back(formingWorker, std::ref(job));
    // All workers must be joined before the sort, which reads caches without the lock, and before
    // job goes out of scope.
    for (std::thread& worker : workers)
        worker.join();

    // Name order, then full path, then project order: the result never depends on which
    // worker finished first.
    static const std::string kNoName;
    using SortKey = std::tuple<const std::string&, const std::string&, size_t>;
    auto keyOf = [&](const SynchroCache& c) -> SortKey {
        const MediaFile* f = mediaFileOf(c);
        const auto it = linkOrder.find(c.link);
        // A link not found in the project order gets the largest index and sorts last among equal
        // names and paths.
        return SortKey(f ? f->fileName : kNoName, f ? f->path : kNoName,
                       it == linkOrder.end() ? SIZE_MAX : it->second);
    };
    std::sort(caches.begin(), caches.end(),
              [&](const std::unique_ptr<SynchroCache>& a, const std::unique_ptr<SynchroCache>& b) {
                  return keyOf(*a) < keyOf(*b);
              });

    // Caches finished before the cancel remain in the list, so it may be incomplete.
    if (job.sawCancel.load())
        Log::info("[PARALLEL] Cancelled: fingerprinting stopped before every file was done");
    Log::info("Formed %d synchro caches (%d loaded from peak, %d fresh)", static_cast<int>(caches.size()),
              job.loaded.load(), job.fresh.load());
}
