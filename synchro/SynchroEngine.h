#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "classic/Matcher.h"
#include "classic/Placer.h"
#include "model/Clip.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroFragmentFormer.h"

class MediaLink;
class Project;
class SynchroCache;
class SynchroClip;
class Sequence;
class SynchroSequence;
struct SynchroSettings;

// The engine host of one sync run: the settings every engine shares, the quality table, the
// fingerprint caches of the run and the classic components. Lives on the sync worker's stack
// (or inside engine V2) and must be destroyed before the project.
//
// Calling order in every run: constructor, verifyFilePaths, openAllMedia, formSynchroCaches,
// engine work with dumpStageState after each stage, destructor.
class SynchroEngine {
public:
    SynchroEngine(SynchroSettings& settings, Project* project);
    ~SynchroEngine();
    SynchroEngine(const SynchroEngine&) = delete;
    SynchroEngine& operator=(const SynchroEngine&) = delete;
    SynchroEngine(SynchroEngine&&) = delete;
    SynchroEngine& operator=(SynchroEngine&&) = delete;

    // Fingerprint defaults plus the row of the quality table for `level`.
    void setQualityLevel(int level);

    SynchroCache* cacheForLink(MediaLink* link) const;

    // Warns about every media file whose path does not exist; always true.
    bool verifyFilePaths();
    // Opens every media link whose file exists; false when links exist and none opened.
    bool openAllMedia();
    // More than one clip of the sequence has media with at least half a second of audio.
    bool isPossibleToSynchronize(unsigned int sequenceIndex) const;
    bool isSyncExecuted() const { return syncExecuted; }
    bool isSyncSaved() const { return syncSaved; }

    void reset();
    // Clears the sync results of the run but keeps the caches and the stage counter.
    void resetSynchroResults();

    // Single-threaded forming of the caches already in `caches`.
    void runFormingSynchroCaches();
    // Forms (or, without a former, only reads) one sample span of one clip's media.
    void runReading(SynchroClip* clip, SpanT<int> span);
    void stop();
    void stopBackgroundFormingSynchroCaches(bool wait);
    void updateReadInProgress();

    // Gives every media link with audio a cache, from its peak file or formed on worker
    // threads, and sorts `caches` by file name (then full path).
    void formSynchroCaches();
    // Number of fingerprint workers formSynchroCaches starts: the hardware thread count,
    // 4 when the platform reports none. A value set here (above 0) replaces it; for
    // measurements only.
    unsigned formingThreadCount() const;
    void setFormingThreadCount(unsigned count) { formingThreadsOverride = count; }

    // Writes a JSON snapshot of the run into the stage-dump folder (when one is set).
    void dumpStageState(const std::string& stage);

    // Matching front half of the classic engines (classic/MatchingPipeline.cpp): the host's
    // stages with a stage dump and a cancel poll after each; false on a failed media open or a
    // cancel. updateSequence joins razor-cut pieces and places every sequence with a new placer;
    // doRoughMatching queues and compares the cache pairs with a new matcher; doRefineMatching
    // compares again the pairs whose rough match was good but whose refine stayed weak.
    bool runMatchingPipeline();
    void updateSequence();
    void doRoughMatching();
    void doRefineMatching();

    // The classic engine over the host's settings and project.
    bool run();
    // The default engine's road (rules engine, or the legacy path when asked for).
    bool runPlaceMatchRules();

    // ---- classic engine run (synchro/SynchroEngineClassic.cpp, synchro/ClassicAudioSync.cpp) ----
    // At quality 4 logs which scan grid the scene would suit; the quality table's grid stays.
    void reportAdaptiveScanGrid();
    // Grows the duration to the last clip end when a clip ends more than a frame past it, and
    // moves every clip so that the earliest starts at 0 when it starts 24 or more frames off.
    static void fixDurationAndNormalize(Sequence* sequence);
    // Turns the corrected match records into clip groups and clip positions on the first
    // sequence: record rescues, the iterative group sync, grouping, attach rounds, placement,
    // the named passes and the two saves. Replaces the host's synchro sequence.
    void audioSyncClips();
    // Ejects weak members (cross ratio below 0.35) from the synchro sequence's groups.
    void fixSyncGroupsReliability();
    // ---- end of classic engine run ----

    SynchroSettings& settings;
    Project* project = nullptr;
    MediaReader reader;
    SynchroFormerSettings formerSettings;
    MatcherSettings matcherSettings;
    PlacerSettings placerSettings;
    std::unique_ptr<SynchroFragmentFormer> former;
    std::unique_ptr<Matcher> matcher;
    std::unique_ptr<Placer> placer;
    std::unique_ptr<SynchroSequence> synchroSequence;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    std::vector<std::unique_ptr<SynchroClip>> synchroClips;
    // Working sets and tables of the classic passes; the host only creates and empties them.
    std::set<MediaLink*> collapsedSourceLinks;
    std::set<MediaLink*> longCollapsedSourceLinks;
    // Emptied by the classic audio sync at its start; no pass fills them.
    std::map<MediaLink*, int32_t> audioSyncLinkValues;
    // No classic pass keeps anything here; kept so the host's reset and dumps stay as they are.
    std::map<MediaLink*, int32_t> spareLinkValues;
    // Links of the placed-group unions the audio sync formed, and each one's group index + 1.
    std::set<MediaLink*> departedUnionLinks;
    std::map<MediaLink*, int32_t> unionGroupNumbers;
    // Emptied by the classic audio sync at its start; no pass fills it.
    std::map<std::pair<int32_t, int32_t>, bool> audioSyncPairFlags;
    // Container creation time (ms since 1970) of each link's media file, from the audio sync.
    std::map<MediaLink*, int64_t> creationTimes;
    std::set<SynchroClip*> blockedClips;
    int32_t audioSyncIteration = 0;
    int32_t stageCounter = 0;
    bool syncExecuted = false;
    bool syncSaved = false;
    bool stopRequested = false;
    // Per-run values no classic pass uses yet; reset with the results.
    int64_t spareRunValueA = 0;
    int64_t spareRunValueB = 0;
    int32_t spareRunCount = 0;
    unsigned formingThreadsOverride = 0;

private:
    void clearWorkingTables();
};
