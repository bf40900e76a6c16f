#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classic/ComparatorSwitches.h"
#include "classic/MatchClipTable.h"
#include "model/Clip.h"

struct SynchroFormerSettings;

// Parameters of the classic matcher. The engine host sets the fields marked "by level" from
// its quality table; every other value is the same for every level.
struct MatcherSettings {
    int32_t maxSearchRounds = 3;         // by level
    int32_t roughWindowSize = 3000;
    int32_t refineWindowSize = 750;
    int32_t matchSearchRange = 3000;
    float roughMatchThreshold = 0.67f;   // by level
    int32_t maxRoughPasses = 4;          // by level
    float matchScoreTierHigh = 0.5f;
    float matchScoreTierLow = 0.25f;
    float muteDetectionThresh = 0.33f;
    int32_t refineSearchRange = 600;
    int32_t refineSubdivisions = 2;
    int32_t maxRefinePasses = 3;
    int32_t roughStrideCoarse = 880;
    int32_t roughStrideFine = 650;
    int32_t maxPairsPerRound = 2000;
    float refineMatchThreshold = 0.66f;
    float minViableMatchScore = 0.1f;
    int32_t maxRefineDistance = 600;
    int32_t maxSyncAttempts = 9;
    int32_t maxTotalComparisons = 30000; // levels 2 and above replace it
    float finalGradeThreshold = 0.5f;
    float minRoughScore = 0.5f;
    float minRefineScore = 0.6f;
    int32_t stopMatchMinWords = 240;
    float stopMatchRate = 0.75f;
    bool useCacheFiles = true;           // match-table cache files are loaded and saved
    bool prioritizeCoverage = false;     // set per run by the classic rough matching
    int32_t level = 4;
    int32_t scanHopSize = 150;           // by level: hop in samples of the coarse scan grid
    int32_t compareBinCount = 3;         // by level: band count of the coarse scan grid
    // Research switches of the comparator and matcher (switches.roughWindowsV3 among them),
    // read from the environment once per run when the matcher starts; a profile may set them.
    ComparatorSwitches switches;
};

class MediaFile;
struct MatchTableStore;
struct MatchVerdict;

// The classic matcher: compares queued pairs of fingerprint caches, grades each result and keeps
// one record per compared pair, loaded from and saved to match-table files when the run's cache
// switch is on. Used on the sync worker thread only.
class Matcher {
public:
    struct QueueEntry {
        SynchroCache* a = nullptr;
        SynchroCache* b = nullptr;
        SpanT<int> spanA{0, 0}; // in fingerprint words; start not below end: the whole caches
        SpanT<int> spanB{0, 0};
        int32_t quality = 2;    // comparator level (2: rough then refine)
        double priority = 0.0;  // coverage mode: higher first
    };

    Matcher(MatcherSettings& settings, const SynchroFormerSettings* formerSettings);
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // Queues a pair; two short videos are always queued shorter first (spans swapped with them).
    void addPairToQueue(SynchroCache* a, SynchroCache* b, SpanT<int> spanA, SpanT<int> spanB, int quality,
                        double priority);
    void addPairToQueue(SynchroCache* a, SynchroCache* b, double priority);
    // Takes the queued pairs not yet in the table in queue order (coverage mode: priority order),
    // each from the match-table files when they hold it, else by comparing it; empties the queue.
    void runAll();
    // Grades the rates in place (grade and valid) and returns the valid flag. Rates already
    // graded are only compared with the final threshold.
    bool gradeMatch(MatchRates* rates) const;

    // Clears every result: queue and table are emptied; learned offsets stay.
    void reset();
    // Keeps the compared pairs but drops their verdicts: valid, grade and rescued cleared.
    void resetSynchroResults();

    // Match-table files of the caches (classic/MatchTableFile.h). Loading reads the files of the
    // queued caches; runAll takes a stored record when its pair comes up, so pairs the queue never
    // asks for stay out of the table.
    void loadTableFromCaches();
    void saveTableToCaches();

    MatcherSettings& settings;
    const SynchroFormerSettings* formerSettings = nullptr;
    std::vector<QueueEntry> queue;
    MatchClipTable table;
    // Clock offset in fingerprint words, keyed by (media id of a, media id of b) as queued.
    std::map<std::pair<int, int>, int> learnedOffsets;

private:
    void runPair(const QueueEntry& entry, int processed, size_t total);
    // The stored record of the entry's pair, settled as a comparison would have been; false when
    // the files hold none.
    bool takeStored(const QueueEntry& entry);
    // What follows the grading of a new record: the reject rules and, unless the proximity pass
    // found it, the learning of a clock offset. Then the record goes into the table.
    void settle(MatchTableRecord& record, const MatchVerdict& verdict);
    // Clears the verdict of a pair of a very short and a far longer fingerprint.
    void rejectAsymmetric(MatchTableRecord& record) const;

    std::unique_ptr<MatchTableStore> m_store;
};

// Family key of a video file: lower-cased leading letters and up to three digits of the stem
// ("c001" for C0012.MP4); empty without video, for other extensions or without letters.
std::string videoFamilyKey(const MediaFile* media);
// Two videos of one family, the shorter at most 30 s long.
bool isTinySameFamilyVideoPair(const MediaFile* a, const MediaFile* b);
