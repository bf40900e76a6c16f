#pragma once
#include <cstdint>
#include <vector>

#include "classic/MatchClipTable.h"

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
};

// The classic matcher: pair queue, priorities and match table over the run's caches.
// The engine host owns it once the classic passes have created it.
class Matcher {
public:
    Matcher(MatcherSettings& settings, const SynchroFormerSettings* formerSettings);
    ~Matcher();
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // Clears every result: the match table is emptied.
    void reset();
    // Keeps the compared pairs but drops their verdicts: valid, grade and rescued cleared.
    void resetSynchroResults();

    MatcherSettings& settings;
    const SynchroFormerSettings* formerSettings = nullptr;
    MatchClipTable table;
};
