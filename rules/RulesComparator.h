#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "model/Clip.h"
#include "rules/RulesMatchTable.h"
#include "rules/RulesSettings.h"

class SynchroCache;

namespace rules {

struct RClip;
class RRulesMatcher;

// Number of differing bits of two runs of fingerprint words. Two words are XORed per 64-bit lane,
// which gives the same count as one popcount per word.
inline uint32_t fingerprintBitDistance(const uint32_t* a, const uint32_t* b, int len)
{
    uint64_t acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t x0, x1, x2, x3, y0, y1, y2, y3;
        std::memcpy(&x0, a + i, 8);
        std::memcpy(&x1, a + i + 2, 8);
        std::memcpy(&x2, a + i + 4, 8);
        std::memcpy(&x3, a + i + 6, 8);
        std::memcpy(&y0, b + i, 8);
        std::memcpy(&y1, b + i + 2, 8);
        std::memcpy(&y2, b + i + 4, 8);
        std::memcpy(&y3, b + i + 6, 8);
        acc0 += std::popcount(x0 ^ y0);
        acc1 += std::popcount(x1 ^ y1);
        acc2 += std::popcount(x2 ^ y2);
        acc3 += std::popcount(x3 ^ y3);
    }
    for (; i < len; ++i)
        acc0 += std::popcount(a[i] ^ b[i]);
    return static_cast<uint32_t>(acc0 + acc1 + acc2 + acc3);
}

// Bit distance over the pairs in which neither word is zero; usedPairs counts those pairs.
inline uint32_t fingerprintBitDistanceVoiced(const uint32_t* a, const uint32_t* b, int len, int& usedPairs)
{
    uint32_t e = 0;
    int used = 0;
    for (int i = 0; i < len; ++i) {
        const uint32_t x = a[i], y = b[i];
        const uint32_t keep = 0u - static_cast<uint32_t>((x != 0) & (y != 0));
        e += static_cast<uint32_t>(std::popcount((x ^ y) & keep));
        used += static_cast<int>(keep & 1u);
    }
    usedPairs = used;
    return e;
}

// 1 - E / (countedBits * len): 1.0 for identical windows.
inline float fingerprintSimilarity(uint32_t bitDistance, int countedBits, int len)
{
    return 1.0f - static_cast<float>(bitDistance) / static_cast<float>(countedBits * len);
}

// Candidate record shared by both modes, before grading.
struct RComparatorProcessed {
    uint16_t count = 0;
    float sum = 0.0f;
    float max = 0.0f;
    int32_t cross = 0;
    int32_t shiftWords = 0;
    float area = 0.0f;
    float score = 0.0f;
    float clarity = 0.0f;
};

// Folds candidates whose shift lies at most maxDistance words above the best of the current run
// into that best (the one with the largest sum). Input in ascending shift order.
void comparatorMergeCloseShifts(std::vector<RComparatorProcessed>& list, int maxDistance);

// Of two neighbours at most maxDistance words apart, the one with the smaller sum goes (the later
// one on a tie); the survivor is compared with the next entry.
void comparatorSuppressNeighbours(std::vector<RComparatorProcessed>& list, int maxDistance);

// "%g" text of a number.
std::string qtNum(double v);
// Text between two double-quote characters.
std::string qq(const std::string& s);

class RComparator {
public:
    struct RoughAcc {
        uint16_t votes = 0;
        float sum = 0.0f;
        float max = 0.0f;
        int32_t cross = 0;
    };
    struct RefineAcc {
        uint16_t votes = 0;
        float sum = 0.0f;
        float max = 0.0f;
    };
    using Processed = RComparatorProcessed;
    // One hit of a dynamic window in the static range: offset in words and similarity.
    struct Hit {
        int32_t offset = 0;
        float similarity = 0.0f;
    };

    explicit RComparator(RRulesMatcher* matcher);
    ~RComparator();
    RComparator(const RComparator&) = delete;
    RComparator& operator=(const RComparator&) = delete;

    void init(RClip* dyn, RClip* stat);
    void init(RClip* dyn, RClip* stat, SpanT<int> dynSpan, SpanT<int> statSpan, int marginMs);
    void run();
    RRulesMatcher* finish();
    double dynSeqFps() const;

    // Steps of a comparison, public for the tests that drive them over plain word arrays.
    void compareRough();
    void compareRefine();
    void prepare();
    void scanRough();
    void getFragmentsSynchroPoints_Rough(const uint32_t* a, int lenA, const uint32_t* b, int lenB,
                                         std::vector<Hit>& hits);
    float computeAreaBlockCrossForShift(int shift) const;
    void processMatchesRough();
    void scanRefine();
    void getFragmentsSynchroPoints_Refine(SpanT<int> dynWin, SpanT<int> statBand);
    void processMatchesRefine();
    void fillMatchInfo();
    void logOut() const;

    // Reads the votes of one shift; null when the shift has none.
    const RoughAcc* roughVote(int shift) const;

    RRulesMatcher* matcher = nullptr;
    int32_t mode = 0;
    RClip* dyn = nullptr;
    RClip* stat = nullptr;
    std::vector<RMatchRate> rates;
    SpanT<int> dynSpan;
    SpanT<int> statSpan;
    const RMatchPassSettings* pass = nullptr;
    bool active = false;
    int32_t marginMs = 0;
    const uint32_t* dynWords = nullptr;
    const uint32_t* statWords = nullptr;
    SpanT<int> dynRange;
    SpanT<int> statRange;
    // Ordered by shift: a sorted flat vector keeps the map's iteration order without a node per vote.
    std::vector<std::pair<int32_t, RoughAcc>> roughVotes;
    std::vector<RefineAcc> refineVotes;
    std::vector<Processed> processed;
    uint32_t commonVotesCount = 0;
    uint32_t comparedCount = 0;
    float similaritySum = 0.0f;
    float fragmentWords = 0.0f;
    float groupStride = 0.0f;
    float groupLength = 0.0f;
    int32_t groupWindows = 0;
    float groupGap = 0.0f;

    // Taken from the clips and the matcher once per comparison, so the scans read no clip.
    double hopMs = kStandardHopMs;
    int32_t countedBits = 31;
    int32_t dynStartMs = 0;
    int32_t statStartMs = 0;
    SynchroCache* dynCache = nullptr;
    SynchroCache* statCache = nullptr;
    // Cache block behind dynWords: the refine window may reach a word past the range.
    const uint32_t* dynBlockWords = nullptr;
    SpanT<int> dynBlock;

    // Scratch buffers reused by every window.
    std::vector<Hit> hits;
    std::vector<uint32_t> winScratch;

private:
    RoughAcc& roughVoteFor(int shift);
    void endEarly();
};

}  // namespace rules
