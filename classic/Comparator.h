#pragma once
#include <cstdint>
#include <vector>

#include "classic/ComparatorSwitches.h"
#include "classic/MatchClipTable.h"
#include "model/Clip.h"

class Matcher;
class SynchroCache;

// A candidate shift of either stage. `value` counts words of the compared grid: word i of the
// first sequence lines up with word i + value of the second.
template <typename T>
struct MatchValueT {
    T value{};
    float score = 0.0f;
    uint16_t votes = 0;      // blocks that reached the vote threshold
    float scoreSum = 0.0f;   // summed similarity of the voting blocks
    float maxRate = 0.0f;    // best block similarity at this shift
    int overlap = 0;         // words of the first sequence over the second
    int blocks = 0;          // blocks evaluated
    int areaMass = 0;        // words covered by voting windows (research scans only)
    float clarity = 0.0f;
};

// One shift scored by the refine scan. An entry the scan skipped stays all zero.
struct RefineResultEntry {
    uint16_t votes = 0;       // 1 when the score reached the floor
    float scoreSum = 0.0f;    // the score when accepted
    float blockRate = 0.0f;   // mean similarity of the good blocks when accepted
    int32_t shift = 0;
    int32_t precise = 0;      // samples; written for the chosen entry only
    int32_t harmonic = 0;     // 1 for an entry of the half-shift rescan
    int32_t center = 0;       // shift the scan was centred on
    float centerRate = 0.0f;  // score of that centre
};

// Number of fingerprint words in a window of `ms` milliseconds (750 ms, 11025 Hz and a hop of
// 220 stand in for values that are not positive); at least 1.
int windowMsToFragments(int ms, int sampleRate, int hop);

// One classic comparison of two fingerprint caches: a rough cross-scan that lists the passing
// shifts, then a refine scan around the best of them that fills `rates`. Created on the
// caller's stack for one pair; one thread at a time.
class Comparator {
public:
    explicit Comparator(Matcher* matcher);
    ~Comparator();
    Comparator(const Comparator&) = delete;
    Comparator& operator=(const Comparator&) = delete;

    // Whole caches at level 2.
    void init(SynchroCache* a, SynchroCache* b);
    // The given spans (in words) at the given level, stored unchecked.
    void init(SynchroCache* a, SynchroCache* b, SpanT<int> spanA, SpanT<int> spanB, int level);
    // One comparison; every run starts from a reset state. Both caches must be set.
    void run();

    // Rough stage.
    void compareRough();
    void scanRough();
    void getFragmentsSynchroPoints_Rough(const uint32_t* a, int na, const uint32_t* b, int nb,
                                         std::vector<MatchValueT<int>>& out, int bitsPerWord, int hop);
    void processMatchesRough();
    // Research variants of the rough stage (classic/ComparatorResearch.cpp).
    void scanRoughWindows(const uint32_t* a, int na, const uint32_t* b, int nb, std::vector<MatchValueT<int>>& out,
                          int bitsPerWord, int hop, bool secondForm);
    void scanRoughV3(const uint32_t* a, int na, const uint32_t* b, int nb, std::vector<MatchValueT<int>>& out,
                     int hop);
    void processMatchesRoughV3(int nA, int nB);
    // Probe statistics of the whole pair: `globalProbes` and `globalScoreSum`.
    void roughGlobalStatistics(const uint32_t* a, int na, const uint32_t* b, int nb, int bitsPerWord, int hop);

    // Refine stage.
    void scanRefine();
    void processMatchesRefine();
    void fillMatchInfo();
    void logOut();

    Matcher* matcher = nullptr;
    SynchroCache* cacheA = nullptr;
    SynchroCache* cacheB = nullptr;
    SpanT<int> spanA;
    SpanT<int> spanB;
    int level = 2;  // the refine stage runs above 1
    MatchRates rates;
    std::vector<MatchValueT<int>> candidates;
    float floor = 0.0f;  // median score of the evaluated rough shifts
    std::vector<RefineResultEntry> refineMatches;
    const uint32_t* roughWordsA = nullptr;
    const uint32_t* roughWordsB = nullptr;
    bool scanGridUsed = false;
    int roughHop = 220;
    int roughBits = 32;
    bool spansRestricted = false;
    int spanOffset = 0;
    int refineProbes = 0;
    float refineScoreSum = 0.0f;
    int globalProbes = 0;        // research scans only
    double globalScoreSum = 0.0;  // research scans only

    // Switches of the current comparison.
    ComparatorSwitches switches;
};
