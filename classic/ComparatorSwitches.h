#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One expected shift named for a pair of files by a developer.
struct TargetShiftItem {
    std::string nameA;
    std::string nameB;
    int shift = 0;
    std::string label;
};

// One expected shift for the pair being compared, in words of the compared grid.
struct TargetShiftEntry {
    std::string label;
    int shift = 0;
};

// Research switches and traces of the classic comparator. The run's set-up reads them from the
// environment once; the scans only test these fields, so no scan loop or worker thread touches
// the environment. Every switch off is the default path.
struct ComparatorSwitches {
    // Rough stage.
    bool respectSpans = false;          // compare only the spans given to init
    bool roughWindowsV3 = false;        // V3 window scan and processing; also the refine V3 path
    bool roughWindows = false;          // windows search, first form
    bool roughWindowsV2 = false;        // windows search, second form
    bool roughHybrid = false;           // global statistics and re-scoring on long blocks
    bool coarseScoreSumSort = false;    // coarse records ordered by score sum
    bool rough750ms = false;            // evaluation blocks of the refine window
    bool roughClusterMerge = false;     // neighbouring candidates merged first
    bool traceResearchRank = false;     // research rank trace and the V3 raw trace
    bool shadowAcceptance = false;      // shadow acceptance trace of V3 processing
    bool traceRoughCandidates = false;  // timing line of the rough stage
    int traceCandidateLimit = 0;        // 0: each trace keeps its own default
    // Refine stage.
    bool hybridGrade = false;  // hybrid re-scoring at the chosen shift
    bool grade750ms = false;   // 750 ms blocks may replace the refine rates
    // Target-shift traces, parsed once; `trace...` is set when the variable exists.
    bool traceCoarseTargets = false;
    bool traceCandidateTargets = false;
    std::vector<TargetShiftItem> coarseTargets;
    std::vector<TargetShiftItem> candidateTargets;

    bool environmentRead = false;

    // Turns on every switch whose variable is set; a switch already on stays on, so a profile
    // may set fields before the run reads the environment. Malformed target entries are skipped
    // with a warning.
    void readEnvironment();
    // readEnvironment the first time only.
    void readEnvironmentOnce()
    {
        if (!environmentRead)
            readEnvironment();
    }
    int candidateLimit(int fallback) const { return traceCandidateLimit >= 1 ? traceCandidateLimit : fallback; }
};

// True when `name` is `target` ignoring ASCII case, or its stem (up to the last '.') equals or
// holds `target` ignoring case; an empty target matches nothing.
bool asciiNameMatchesTarget(const std::string& name, const std::string& target);

// Entries "nameA,nameB,shift[,label]" or "nameA:nameB,shift,label" separated by ';'. Appends the
// well-formed ones to `out` and returns the number of non-empty entries skipped as malformed.
int parseTargetShifts(const char* list, std::vector<TargetShiftItem>& out);

// The entries matching the pair, in the order listed; names given the other way round keep
// the shift's sign. Nothing when a name is null.
void collectTargetShiftsForPair(const std::vector<TargetShiftItem>& items, const char* nameA, const char* nameB,
                                std::vector<TargetShiftEntry>& out);
void collectTargetShiftsForPair(const char* list, const char* nameA, const char* nameB,
                                std::vector<TargetShiftEntry>& out);

// Research grade of a rough candidate from its rate, votes, best block, area and passes.
float reDivorizaRoughGrade(float rate, uint16_t votes, float max, float area, int passes);
