/*
 * Finds the shift at which two sequences of fingerprint words agree best, and grades that match.
 * run() calls the stages in order: compareRough picks the word grid, scans the shifts and puts its
 * choice in candidates[0]; scanRefine scores every shift near it; processMatchesRefine turns the
 * peak into rates; fillMatchInfo completes them. The stages pass data on only through the
 * Comparator's fields, so a stage relies on those before it. RoughEvaluator scores rough shifts,
 * through the bit planes of SegmentPlanes where words have few compared bits, and RefineScorer
 * scores refine shifts.
 */
#include "classic/Comparator.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "classic/Matcher.h"
#include "classic/ReDivorizaLog.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "classic/ComparatorWords.h"

using namespace comparator_words;

namespace {

constexpr int kBlockWords = 100;        // block of the rough and refine scans
constexpr float kRoughVoteSim = 0.66f;  // block similarity that votes in the rough scan
constexpr int kMaxVotes = 65535;
constexpr int kCompetitorDistance = 150;  // words between a candidate and its runner-up
constexpr int kLogOutCandidates = 10;

// --- Rough scan -------------------------------------------------------------------------------

struct RoughShiftEval {
    // Word i of the first sequence faces word i + shift of the second. A negative shift therefore
    // begins the overlap inside the first sequence.
    int shift = 0;
    float score = 0.0f;
    int votes = 0;
    float scoreSum = 0.0f;
    float maxRate = 0.0f;
    int overlap = 0;
    int blocks = 0;
    bool passes = false;
};

// Largest bit difference at which a block of each pair count still votes, so the scan loops
// test an integer instead of dividing. The float comparison is the one that decides.
class VoteTable {
public:
    static constexpr int kMaxPairs = 2 * kBlockWords;  // the last block takes up to 199 pairs

    // For each pair count the search starts two above 34 % of all compared bits and steps down
    // until the similarity reaches the voting limit. With 100 pairs of one bit it starts at 36.
    // The margin of two puts the start above the limit, so rounding in the product cannot hide the
    // largest difference that still votes.
    explicit VoteTable(int bitCount)
    {
        for (int pairs = 1; pairs < kMaxPairs; ++pairs) {
            const int most = pairs * bitCount;
            int d = std::min(most, static_cast<int>(0.34 * most) + 2);
            while (d > 0 && similarity(d, pairs, bitCount) < kRoughVoteSim)
                --d;
            m_maxDiff[pairs] = d;
        }
    }
    // `pairs` must lie below kMaxPairs. A last block of 100 words plus a rest of at most 99 stays
    // within that.
    bool votes(int diff, int pairs) const { return diff <= m_maxDiff[pairs]; }
    int maxDiff(int pairs) const { return m_maxDiff[pairs]; }

private:
    int m_maxDiff[kMaxPairs] = {-1};  // a block without pairs never votes
};

// The blocks of one shift, summed in block order. The scans only need the totals and the votes;
// the similarity sum and the best block are worked out (Full) for the few shifts that pass.
template <bool Full>
struct BlockTally {
    int totalPairs = 0;
    int totalDiff = 0;
    int votes = 0;
    float scoreSum = 0.0f;
    int bestDiff = 0;
    int bestPairs = 0;  // 0 until a block had pairs

    void add(int diff, int pairs, int bitCount, const VoteTable& table)
    {
        addVote(diff, pairs, bitCount, table.votes(diff, pairs));  // never for a block without pairs
    }
    // Blocks of another length than 100 words vote by their similarity.
    void addDirect(int diff, int pairs, int bitCount)
    {
        addVote(diff, pairs, bitCount, pairs > 0 && similarity(diff, pairs, bitCount) >= kRoughVoteSim);
    }
    void addVote(int diff, int pairs, int bitCount, bool vote)
    {
        // Pairs and differences are summed over all blocks, whether they vote or not, because the
        // overall similarity is taken from these totals.
        totalPairs += pairs;
        totalDiff += diff;
        votes += vote;
        if constexpr (Full) {
            if (pairs == 0)
                return;
            // Similarity falls as diff / pairs grows, so the best block is the one of least ratio.
            if (bestPairs == 0 || static_cast<int64_t>(diff) * bestPairs < static_cast<int64_t>(bestDiff) * pairs) {
                // The ratios are compared by cross multiplication in 64 bits, without a division.
                // A block with 15 differing bits in 100 pairs replaces one with 10 in 50, since 15
                // * 50 = 750 is less than 10 * 100 = 1000. On equal ratios the earlier block
                // stays.
                bestDiff = diff;
                bestPairs = pairs;
            }
            // Only voting blocks add to the sum, so scoreSum divided by votes is the mean
            // similarity of the voting blocks.
            if (vote)
                scoreSum += similarity(diff, pairs, bitCount);
        }
    }
    // The best block is kept as a pair of counts and turned into a similarity only here, once per
    // shift.
    float maxRate(int bitCount) const { return bestPairs == 0 ? 0.0f : similarity(bestDiff, bestPairs, bitCount); }
};

// A word sequence cut into 100-word segments, one bit plane per compared bit and one for
// "word is not zero", each segment in two 64-bit words. Held for every start residue 0..99,
// so that a segment of the other sequence at any shift is one aligned read.
class SegmentPlanes {
public:
    // A segment fills one 64-bit word and the low 36 bits of a second one, together 100 words of
    // the sequence.
    static constexpr uint64_t kHighMask = (uint64_t{1} << (kBlockWords - 64)) - 1;

    // Builds the planes in two steps. First each plane is written as one long bit string, word i
    // at bit i; then every segment of every start residue is cut out of it. This costs about a
    // hundred times the plain planes in memory, which the caller limits before it calls.
    void build(const uint32_t* words, int n, int diffPlanes)
    {
        m_planes = diffPlanes + 1;
        // Two segments more than the full ones, so that the partly filled last segment and the one
        // after it can be read as zeros.
        m_segs = n / kBlockWords + 2;
        const size_t bitsNeeded = static_cast<size_t>(kBlockWords) * (m_segs + 1) + 128;
        const size_t lane = bitsNeeded / 64 + 2;
        // Bits past the last word stay zero. Reads beyond the end therefore yield zero words and
        // not stray data.
        std::vector<uint64_t> plain(lane * static_cast<size_t>(m_planes), 0);
        for (int i = 0; i < n; ++i) {
            const uint32_t x = words[i];
            const size_t w = static_cast<size_t>(i) >> 6;
            const uint64_t bit = uint64_t{1} << (i & 63);
            // Plane p holds bit p + 1 of the words, so bit 0 takes no part in the comparison
            // through planes.
            for (int p = 0; p < diffPlanes; ++p)
                if ((x >> (p + 1)) & 1u)
                    plain[static_cast<size_t>(p) * lane + w] |= bit;
            // The last plane marks words that are not zero. It decides which pairs count and which
            // segments are full.
            if (x != 0)
                plain[static_cast<size_t>(diffPlanes) * lane + w] |= bit;
        }
        // Reads 64 bits from any bit offset by joining two neighbouring words. An offset on a word
        // boundary is handled apart, because shifting a 64-bit value by 64 is undefined.
        auto extract = [&](int p, size_t offset) {
            const uint64_t* plane = plain.data() + static_cast<size_t>(p) * lane;
            const size_t q = offset >> 6;
            const unsigned sh = static_cast<unsigned>(offset & 63);
            return sh == 0 ? plane[q] : (plane[q] >> sh) | (plane[q + 1] << (64 - sh));
        };
        // The data is ordered by residue, then segment, then plane, with two words per plane.
        // Consecutive segments of one residue therefore lie next to each other, and the scan loops
        // can step through them by a fixed stride.
        m_data.assign(static_cast<size_t>(kBlockWords) * m_segs * m_planes * 2, 0);
        m_full.assign(static_cast<size_t>(kBlockWords) * m_segs, 0);
        // One entry more than there are segments per residue, as the counts are running sums that
        // start at 0.
        m_gaps.assign(static_cast<size_t>(kBlockWords) * (m_segs + 1), 0);
        for (int r = 0; r < kBlockWords; ++r) {
            for (int k = 0; k < m_segs; ++k) {
                const size_t offset = static_cast<size_t>(r) + static_cast<size_t>(kBlockWords) * k;
                uint64_t* out = m_data.data() + index(r, k);
                for (int p = 0; p < m_planes; ++p) {
                    out[2 * p] = extract(p, offset);
                    // Without the mask the second word would also hold 28 words of the next
                    // segment, and they would be counted twice.
                    out[2 * p + 1] = extract(p, offset + 64) & kHighMask;
                }
                const uint64_t* nz = out + 2 * diffPlanes;
                // Full means that none of the 100 words is zero. Segments that reach past the end
                // of the sequence are not full.
                const bool full = std::popcount(nz[0]) + std::popcount(nz[1]) == kBlockWords;
                m_full[static_cast<size_t>(r) * m_segs + k] = full;
                const size_t g = static_cast<size_t>(r) * (m_segs + 1) + k;
                // Each entry is the number of segments with a gap before it, so a range can be
                // tested with two reads.
                m_gaps[g + 1] = m_gaps[g] + (full ? 0 : 1);
            }
        }
    }

    const uint64_t* segment(int residue, int seg) const { return m_data.data() + index(residue, seg); }
    bool full(int residue, int seg) const { return m_full[static_cast<size_t>(residue) * m_segs + seg] != 0; }
    // True when every segment first .. first + count - 1 holds no zero word.
    bool allFull(int residue, int first, int count) const
    {
        // Equal running counts at both ends mean that no segment between them has a gap. first +
        // count must not exceed the number of segments.
        const int* g = m_gaps.data() + static_cast<size_t>(residue) * (m_segs + 1);
        return g[first + count] == g[first];
    }

private:
    size_t index(int residue, int seg) const
    {
        // Position of the first plane word of a segment. tallyPlanes relies on this layout when it
        // steps from segment to segment.
        return (static_cast<size_t>(residue) * m_segs + seg) * static_cast<size_t>(m_planes) * 2;
    }

    int m_planes = 1;
    int m_segs = 0;
    std::vector<uint64_t> m_data;
    std::vector<uint8_t> m_full;
    std::vector<int> m_gaps;  // per residue: segments with a zero word before each segment
};

// Evaluates single shifts of one word sequence against another. Words of few compared bits are
// compared through their bit planes, 100 words a handful of instructions; wide words directly.
class RoughEvaluator {
public:
    // Keeps the pointers and does not copy the words, so both arrays must outlive the evaluator.
    // The limits for overlap and counted pairs are fixed here from the shorter sequence, and the
    // choice between planes and direct comparison holds for every later shift.
    RoughEvaluator(const uint32_t* a, int na, const uint32_t* b, int nb, int bitsPerWord, float threshold,
                   int blockWords = kBlockWords)
        : m_a(a), m_na(na), m_b(b), m_nb(nb), m_threshold(threshold), m_blockWords(std::max(1, blockWords)),
          m_mask(roughMaskOf(bitsPerWord, m_bitCount)), m_votes(m_bitCount)
    {
        // From 2000 words on, a shift needs an overlap of 1000; below that it needs half the
        // shorter sequence. With 1200 words that is 600 words and 100 counted pairs, with 300
        // words it is 150 and 75.
        const int m = std::min(na, nb);
        m_minOverlap = m < 2000 ? m / 2 : 1000;
        m_minCount = m < 400 ? m / 4 : 100;
        // Bytes needed by both sets of planes: 100 residues times one segment per 100 words comes
        // to 16 bytes per word and plane, and the 400 covers the two spare segments of each
        // sequence. Two sequences of a million words with 15 bits need about 512.1 million bytes,
        // still under the limit of 536.9 million.
        const double planeBytes = 16.0 * (m_bitCount + 1) * (double(na) + nb + 400);
        m_usePlanes = m_blockWords == kBlockWords && m_bitCount <= kMaxPlaneBits && planeBytes <= kMaxPlaneBytes;
        if (m_usePlanes) {
            // The comparison loops are compiled once per bit count, and the fitting one is picked
            // here, so the scan does not test the bit count again.
            m_tallyPlanes = tallyFor<false>(m_bitCount, std::make_integer_sequence<int, kMaxPlaneBits>());
            m_tallyPlanesBest = tallyFor<true>(m_bitCount, std::make_integer_sequence<int, kMaxPlaneBits>());
            m_planesA.build(a, na, m_bitCount);
            m_planesB.build(b, nb, m_bitCount);
        }
    }

    // False when the shift is skipped (too little overlap or too few counted pairs). `scoreSum`
    // and `maxRate` are filled only with Full.
    template <bool Full = false>
    bool evaluate(int s, RoughShiftEval& out) const
    {
        // The overlap as a range in the first sequence. With lengths 1000 and 3000 and a shift of
        // -200 it runs from word 200 to 1000, which is 800 words.
        const int offA = std::max(0, -s);
        const int endA = std::min(m_na, m_nb - s);
        const int overlap = endA - offA;
        if (overlap < 1 || overlap < m_minOverlap)
            return false;
        // The last block takes the rest: 1234 words make 12 blocks, the last with 134 words. An
        // overlap shorter than one block still forms a single block.
        const int blocks = std::max(1, overlap / m_blockWords);
        BlockTally<Full> tally;
        if (!m_usePlanes)
            tallyWords(s, offA, endA, blocks, tally);
        else if constexpr (Full)
            (this->*m_tallyPlanesBest)(s, overlap, blocks, tally);
        else
            (this->*m_tallyPlanes)(s, overlap, blocks, tally);
        // Pairs in which both words are zero are not counted, so a long overlap of silence-like
        // zero words can fail here.
        if (tally.totalPairs < m_minCount)
            return false;
        // `out` is written only from here on. After a false return it still holds the values of an
        // earlier shift.
        out.shift = s;
        out.overlap = overlap;
        out.blocks = blocks;
        out.votes = tally.votes;
        out.scoreSum = tally.scoreSum;
        out.maxRate = Full ? tally.maxRate(m_bitCount) : 0.0f;
        // Overall similarity weighs 0.7 and the share of voting blocks 0.3. A similarity of 0.8
        // with 9 of 12 blocks voting gives 0.56 + 0.225 = 0.785.
        out.score = 0.7f * similarity(tally.totalDiff, tally.totalPairs, m_bitCount) +
                    0.3f * static_cast<float>(tally.votes) / static_cast<float>(blocks);
        // Six votes are enough for any length, and a shift with fewer than six blocks needs the
        // vote of each one. The score must lie above the threshold, not on it.
        out.passes = tally.votes >= std::min(blocks, 6) && out.score > m_threshold;
        return true;
    }

    // The shift in blocks of this evaluator's length voting at `voteSim`, the last block taking
    // the rest; false when the overlap is too short or no block votes.
    bool rescore(int s, float voteSim, RoughShiftEval& out) const
    {
        const int offA = std::max(0, -s);
        const int endA = std::min(m_na, m_nb - s);
        const int overlap = endA - offA;
        if (overlap < 1 || overlap < m_minOverlap)
            return false;
        const int blocks = std::max(1, overlap / m_blockWords);
        int votes = 0;
        float sum = 0.0f;
        float best = 0.0f;
        // The pointer is moved by the shift so that one index serves both sequences. It is read
        // only inside the overlap, where the index is valid for both.
        const uint32_t* b = m_b + s;
        for (int k = 0; k < blocks; ++k) {
            const int start = offA + k * m_blockWords;
            const int end = k == blocks - 1 ? endA : start + m_blockWords;
            const PairCount c = countPairs(m_a + start, b + start, end - start, m_mask);
            if (c.pairs == 0)
                continue;
            const float sim = similarity(c.diff, c.pairs, m_bitCount);
            best = std::max(best, sim);
            if (sim >= voteSim) {
                ++votes;
                sum += sim;
            }
        }
        if (votes == 0)
            return false;
        // Score and the pass mark are not written here. The caller keeps the score that the rough
        // scan gave the shift.
        out.shift = s;
        out.overlap = overlap;
        out.blocks = blocks;
        out.votes = votes;
        out.scoreSum = sum;
        out.maxRate = best;
        return true;
    }

private:
    static constexpr int kMaxPlaneBits = 15;
    static constexpr double kMaxPlaneBytes = 512.0 * 1024 * 1024;

    template <bool Best>
    void tallyWords(int s, int offA, int endA, int blocks, BlockTally<Best>& tally) const
    {
        const uint32_t* b = m_b + s;
        // The vote table was built for blocks of 100 words and pair counts below 200. Other block
        // lengths can exceed that, so they vote by computing the similarity.
        const bool table = m_blockWords == kBlockWords;
        for (int k = 0; k < blocks; ++k) {
            const int start = offA + k * m_blockWords;
            const int end = k == blocks - 1 ? endA : start + m_blockWords;
            const PairCount c = countPairs(m_a + start, b + start, end - start, m_mask);
            if (table)
                tally.add(c.diff, c.pairs, m_bitCount, m_votes);
            else
                tally.addDirect(c.diff, c.pairs, m_bitCount);
        }
    }

    template <bool Best>
    using TallyFn = void (RoughEvaluator::*)(int, int, int, BlockTally<Best>&) const;

    template <bool Best, int... Bits>
    static TallyFn<Best> tallyFor(int bitCount, std::integer_sequence<int, Bits...>)
    {
        // Walks over the compiled bit counts 1 to 15 and keeps the one that equals bitCount: for 3
        // it yields tallyPlanes<3, Best>. Any other count leaves null, and the constructor
        // therefore rules out more than 15 bits before it asks.
        TallyFn<Best> fn = nullptr;
        ((fn = Bits + 1 == bitCount ? &RoughEvaluator::tallyPlanes<Bits + 1, Best> : fn), ...);
        return fn;
    }

    // Blocks start at the first overlapping word of whichever sequence the overlap starts with.
    template <int BitCount, bool Best>
    void tallyPlanes(int s, int overlap, int blocks, BlockTally<Best>& out) const
    {
        // `x` is the sequence whose word 0 starts the overlap, so its residue is 0; `y` is read
        // from word t on. Swapping the two for negative shifts changes nothing in the counts, as
        // XOR and OR do not depend on the order.
        const SegmentPlanes& x = s >= 0 ? m_planesA : m_planesB;
        const SegmentPlanes& y = s >= 0 ? m_planesB : m_planesA;
        const int t = s >= 0 ? s : -s;
        // A shift of 250 gives residue 50 and segment 2: that copy of the planes has a segment
        // starting exactly at word 250.
        const int residue = t % kBlockWords;
        const int first = t / kBlockWords;
        BlockTally<Best> tally;  // kept in registers through the loop
        // An overlap under one block is a single short block, counted through a mask. blocks is 1
        // in this case, so the tail below would be negative.
        if (overlap < kBlockWords) {
            int diff = 0, pairs = 0;
            countMasked<BitCount>(x.segment(0, 0), y.segment(residue, first), overlap, diff, pairs);
            tally.add(diff, pairs, m_bitCount, m_votes);
            out = tally;
            return;
        }
        // Words after the last whole block, 0 to 99. They are added to the last block and not
        // counted as a block of their own.
        const int tail = overlap - blocks * kBlockWords;
        const uint64_t* xs = x.segment(0, 0);
        const uint64_t* ys = y.segment(residue, first);
        // Plane words per segment: the compared bits and the non-zero plane, two words each.
        constexpr size_t stride = 2 * (BitCount + 1);
        // Shortcut for the plain scan. If one side has no zero word in these blocks, each pair has
        // a word that is not zero, so the pair count is known and need not be read from the
        // planes. The full tally does not come here, because this loop tracks neither the best
        // block nor the similarity sum.
        if (!Best && (x.allFull(0, 0, blocks) || y.allFull(residue, first, blocks))) {
            // No pair of zero words in the full blocks: each holds 100 pairs.
            const int fullVoteDiff = m_votes.maxDiff(kBlockWords);
            // All blocks but the last. With 100 pairs in each, a single limit decides every vote.
            // The last block is left out because the tail may change its pair count.
            for (int k = 0; k < blocks - 1; ++k, xs += stride, ys += stride) {
                int diff = 0;
#pragma GCC unroll 32
                for (int p = 0; p < 2 * BitCount; ++p)
                    diff += std::popcount(xs[p] ^ ys[p]);
                tally.totalDiff += diff;
                tally.votes += diff <= fullVoteDiff;
            }
            tally.totalPairs += kBlockWords * (blocks - 1);
            int diff = 0, pairs = 0;
            // The last block and its tail go into the same two counters before the vote, so they
            // are judged as one block of 100 to 199 pairs. After the loop, xs and ys already point
            // at that block.
            countFull<BitCount>(xs, ys, true, diff, pairs);
            if (tail > 0)
                countMasked<BitCount>(xs + stride, ys + stride, tail, diff, pairs);
            tally.add(diff, pairs, m_bitCount, m_votes);
            out = tally;
            return;
        }
        for (int k = 0; k < blocks; ++k, xs += stride, ys += stride) {
            int diff = 0, pairs = 0;
            // A segment that is full on either side makes all 100 pairs count, and only otherwise
            // is the non-zero plane consulted.
            countFull<BitCount>(xs, ys, x.full(0, k) || y.full(residue, first + k), diff, pairs);
            if (k == blocks - 1 && tail > 0)
                countMasked<BitCount>(xs + stride, ys + stride, tail, diff, pairs);
            tally.add(diff, pairs, m_bitCount, m_votes);
        }
        out = tally;
    }

    template <int BitCount>
    static void countFull(const uint64_t* x, const uint64_t* y, bool allCounted, int& diff, int& pairs)
    {
        int d = 0;
#pragma GCC unroll 16
        // Both halves of a plane are compared in one step. The upper halves need no mask here,
        // because build() has already cleared their unused bits.
        for (int p = 0; p < BitCount; ++p)
            d += std::popcount(x[2 * p] ^ y[2 * p]) + std::popcount(x[2 * p + 1] ^ y[2 * p + 1]);
        diff += d;
        if (allCounted) {
            pairs += kBlockWords;
        } else {
            // A pair counts as soon as one of its two words is not zero, hence the OR of the two
            // non-zero planes.
            const uint64_t* nx = x + 2 * BitCount;
            const uint64_t* ny = y + 2 * BitCount;
            pairs += std::popcount(nx[0] | ny[0]) + std::popcount(nx[1] | ny[1]);
        }
    }

    // The first `len` words (below 100) of a segment pair.
    template <int BitCount>
    static void countMasked(const uint64_t* x, const uint64_t* y, int len, int& diff, int& pairs)
    {
        // The masks keep the first `len` words. A length of 70 gives a full lower mask and 6 bits
        // in the upper one. Lengths of 64 and more are handled apart because a shift by 64 would
        // be undefined.
        const uint64_t lo = len >= 64 ? ~uint64_t{0} : (uint64_t{1} << len) - 1;
        const uint64_t hi = len > 64 ? (uint64_t{1} << (len - 64)) - 1 : 0;
        // The last round reads the non-zero plane. It joins with OR and adds to the pairs, while
        // the rounds before it join with XOR and add to the differing bits.
        for (int p = 0; p <= BitCount; ++p) {
            const bool nz = p == BitCount;
            const uint64_t w0 = nz ? (x[2 * p] | y[2 * p]) : (x[2 * p] ^ y[2 * p]);
            const uint64_t w1 = nz ? (x[2 * p + 1] | y[2 * p + 1]) : (x[2 * p + 1] ^ y[2 * p + 1]);
            (nz ? pairs : diff) += std::popcount(w0 & lo) + std::popcount(w1 & hi);
        }
    }

    const uint32_t* m_a;
    int m_na;
    const uint32_t* m_b;
    int m_nb;
    float m_threshold;
    int m_blockWords = kBlockWords;
    // Members are initialised in the order of their declaration. The initialiser of m_mask hands
    // this field to roughMaskOf, and m_votes is built from its value after that call, so the three
    // must stay in this order.
    int m_bitCount = 1;
    uint32_t m_mask = 0;
    VoteTable m_votes;
    int m_minOverlap = 0;
    int m_minCount = 0;
    bool m_usePlanes = false;
    TallyFn<false> m_tallyPlanes = nullptr;
    TallyFn<true> m_tallyPlanesBest = nullptr;
    SegmentPlanes m_planesA;
    SegmentPlanes m_planesB;
};

// A range of shifts with both ends included.
struct ShiftWindow {
    int start = 0;
    int end = 0;
};

// What the two-level search kept, for the coarse-target trace.
struct CoarseSearch {
    int lo = 0;
    int hi = 0;
    int coarse = 1;
    int reach = 0;
    // Number of coarse records looked at before the window limit was reached. Records ranked
    // behind it had no chance to open a window.
    size_t walked = 0;
    // The lists are held by reference, so this object is valid only while the vectors of the scan
    // exist.
    const std::vector<RoughShiftEval>& records;  // sorted best first
    const std::vector<ShiftWindow>& windows;     // chosen windows, before merging
    const std::vector<ShiftWindow>& merged;
    const std::vector<RoughShiftEval>& passing;  // the dense map, one entry per passing look
};

// One line per expected shift of the pair: how the coarse grid, the window choice and the dense
// scan treated it.
void traceCoarseTargets(const Comparator& cmp, const RoughEvaluator& eval, const CoarseSearch& k)
{
    std::vector<TargetShiftEntry> targets;
    collectTargetShiftsForPair(cmp.switches.coarseTargets, nameOf(cmp.cacheA), nameOf(cmp.cacheB), targets);
    for (const TargetShiftEntry& t : targets) {
        const int T = t.shift;
        if (k.records.empty()) {
            Log::debug("[COARSE TARGET TRACE] %s vs %s label=%s target=%d exclusion=no_coarse_windows",
                       nameOf(cmp.cacheA), nameOf(cmp.cacheB), t.label.c_str(), T);
            continue;
        }
        // The grid shift nearest to the target. With lo = -999, a stride of 50 and a target of 30,
        // the quotient 20.58 rounds to 21 and the grid shift is 51. The clamp keeps a target
        // outside the range on the range's edge.
        const int64_t steps = std::llround(static_cast<double>(static_cast<int64_t>(T) - k.lo) / k.coarse);
        const int gridShift = static_cast<int>(std::clamp<int64_t>(k.lo + steps * k.coarse, k.lo, k.hi));
        RoughShiftEval grid, exact;
        const bool gridOk = eval.evaluate<true>(gridShift, grid);
        const bool exactOk = eval.evaluate<true>(T, exact);
        // The rank counts from 1, and -1 means that the grid shift was skipped or not reached.
        int gridRank = -1;
        size_t nearest = 0;
        for (size_t i = 0; i < k.records.size(); ++i) {
            if (k.records[i].shift == gridShift)
                gridRank = static_cast<int>(i) + 1;
            if (std::abs(static_cast<int64_t>(k.records[i].shift) - T) <
                std::abs(static_cast<int64_t>(k.records[nearest].shift) - T))
                nearest = i;
        }
        // Works on a copy, because the list of records is only lent to this function.
        RoughShiftEval nc = k.records[nearest];
        eval.evaluate<true>(nc.shift, nc);  // the coarse pass kept no score sums
        const ShiftWindow* cover = nullptr;
        for (const ShiftWindow& w : k.merged)
            if (T >= w.start && T <= w.end)
                cover = &w;
        const RoughShiftEval* dense = nullptr;
        bool inDense = false;
        for (const RoughShiftEval& p : k.passing) {
            inDense = inDense || p.shift == T;
            if (!dense || std::abs(static_cast<int64_t>(p.shift) - T) < std::abs(static_cast<int64_t>(dense->shift) - T))
                dense = &p;
        }
        // The best-ranked coarse peak whose window would hold the target.
        size_t covering = k.records.size();
        for (size_t i = 0; i < k.records.size(); ++i)
            if (k.records[i].score > 0.0f && std::abs(static_cast<int64_t>(k.records[i].shift) - T) <= k.reach) {
                covering = i;
                break;
            }
        // Says why a target was missed. Inside a scanned window it either passed there or was
        // rejected by its own score. Outside, there was no coarse peak within reach, or the peak
        // ranked behind the records walked, or its window clashed with a stronger one. A stride
        // miss means that the target itself would have passed, but no coarse look landed near
        // enough.
        const char* exclusion = "none";
        if (cover)
            exclusion = inDense ? "none" : "fingerprint_or_overlap_reject";
        else if (covering == k.records.size())
            exclusion = exactOk && exact.passes ? "coarse_stride_miss" : "no_covering_coarse_peak";
        else if (covering >= k.walked)
            exclusion = "outside_topN";
        else
            exclusion = "window_dedup";
        Log::debug("[COARSE TARGET TRACE] %s vs %s label=%s target=%d gridShift=%d gridDelta=%d gridScore=%.4f "
                   "gridVotes=%d exactScore=%.4f exactVotes=%d coarseStride=%d denseStep=%d targetSortRank=%d "
                   "nearestCoarse=%d nearestCoarseDelta=%d nearestCoarseRank=%d nearestCoarseScore=%.4f "
                   "nearestCoarseVotes=%d nearestCoarseScoreSum=%.4f coveredByMerged=%d coverWindow=[%d,%d] "
                   "exclusion=%s targetInDenseMap=%d nearestDense=%d nearestDenseDelta=%d nearestDenseScore=%.4f",
                   nameOf(cmp.cacheA), nameOf(cmp.cacheB), t.label.c_str(), T, gridShift, gridShift - T,
                   gridOk ? grid.score : 0.0f, gridOk ? grid.votes : 0, exactOk ? exact.score : 0.0f,
                   exactOk ? exact.votes : 0, k.coarse, 1, gridRank, nc.shift, nc.shift - T,
                   static_cast<int>(nearest) + 1, nc.score, nc.votes, nc.scoreSum, cover ? 1 : 0,
                   cover ? cover->start : -1, cover ? cover->end : -1, exclusion, inDense ? 1 : 0,
                   dense ? dense->shift : 0, dense ? dense->shift - T : 0, dense ? dense->score : 0.0f);
    }
}

bool isEarlyStop(const RoughShiftEval& e)
{
    // Needs more than 100 voting blocks as well as the high score, so a short overlap cannot end a
    // scan early.
    return e.score > 0.992f && e.votes > 100;
}

void logEarlyStop(const RoughShiftEval& e)
{
    Log::debug("Matcher: STOP MATCH early (high confidence %.4f at shift %d)", e.score, e.shift);
}

// State of one rough scan: the score of every evaluated shift and the passing shifts.
struct RoughScanState {
    // Scores are kept for shifts that do not pass, too, since their median later serves as the
    // noise floor.
    std::vector<float> scores;
    std::vector<RoughShiftEval> passing;

    void keep(const RoughShiftEval& e)
    {
        if (e.passes)
            passing.push_back(e);
    }
};

// Scans [lo, hi] step 1. An early stop, or an empty range, ends with one more look at hi.
void scanRange(const RoughEvaluator& eval, int lo, int hi, RoughScanState& state)
{
    RoughShiftEval e;
    bool stopped = false;
    for (int s = lo; s <= hi; ++s) {
        if (!eval.evaluate(s, e))
            continue;
        // Skipped shifts leave no score behind, so they do not pull the median down.
        state.scores.push_back(e.score);
        state.keep(e);
        if (isEarlyStop(e)) {
            logEarlyStop(e);
            stopped = true;
            break;
        }
    }
    // This extra look may keep the shift `hi` a second time, for which callers reserve one entry
    // more. The caller removes double shifts afterwards. Its score is left out of the floor.
    if ((stopped || lo > hi) && eval.evaluate(hi, e))
        state.keep(e);
}

// --- Refine scan ------------------------------------------------------------------------------

// Word sequences and bit mask of the refine stages: the words the rough scan compared.
struct RefineGrid {
    // Shifts on this grid are relative to `a` and `b` as they are set here. With restricted spans
    // these point into the middle of a sequence, and spanOffset must be added to get a shift of
    // the whole sequences.
    const uint32_t* a = nullptr;
    const uint32_t* b = nullptr;
    int lenA = 0;
    int lenB = 0;
    uint32_t mask = 0;
    int bitsPer = 1;
    int hop = 1;
    int minLen() const { return std::min(lenA, lenB); }
    int maxLen() const { return std::max(lenA, lenB); }
    int overlap(int s) const { return overlapAt(s, lenA, lenB); }
    // True when the shorter sequence has less than a hundredth of the longer one's words: 900
    // against 100000 qualifies, 1000 does not. The product is taken in 64 bits so that long
    // sequences do not overflow.
    bool asymmetric() const { return static_cast<int64_t>(minLen()) * 100 < maxLen(); }
};

// Scores single shifts of the refine scan into result entries.
class RefineScorer {
public:
    // The grid is kept by reference and must live as long as the scorer.
    RefineScorer(const RefineGrid& g, float threshold, float scoreFloor)
        : m_g(g), m_threshold(threshold), m_floor(scoreFloor)
    {
        const int minLen = g.minLen();
        m_minWords = minLen < 400 ? minLen / 4 : 100;
    }

    // Scores shift s into `entry`; false (entry untouched) when the shift is skipped.
    bool score(int s, int harmonic, int center, float centerRate, RefineResultEntry& entry, float& scoreOut,
               int& overlapOut) const
    {
        const int minLen = m_g.minLen();
        const int offA = std::max(0, -s);
        const int endA = std::min(m_g.lenA, m_g.lenB - s);
        const int L = endA - offA;
        if (L < 1)
            return false;
        // The same overlap rule as in the rough scan: 1000 words when the shorter sequence has
        // 2000 or more, otherwise half of it.
        if (minLen >= 2000 ? L < 1000 : L < minLen / 2)
            return false;
        int nBlocks = 1;
        int blockLen = L;
        // An overlap under 100 words is one block of its own length. Otherwise it is cut into
        // blocks of 100, with the rest going to the last one.
        if (minLen >= 2000 || L >= kBlockWords) {
            nBlocks = L / kBlockWords;
            blockLen = kBlockWords;
        }
        int totalPairs = 0;
        int totalDiff = 0;
        int good = 0;
        float goodSum = 0.0f;
        const uint32_t* b = m_g.b + s;
        for (int k = 0; k < nBlocks; ++k) {
            const int start = offA + k * blockLen;
            const int end = k == nBlocks - 1 ? endA : start + blockLen;
            const PairCount c = countPairs(m_g.a + start, b + start, end - start, m_g.mask);
            if (c.pairs == 0)
                continue;
            totalPairs += c.pairs;
            totalDiff += c.diff;
            const float sim = similarity(c.diff, c.pairs, m_g.bitsPer);
            if (sim >= m_threshold) {
                ++good;
                goodSum += sim;
            }
        }
        if (totalPairs == 0 || totalPairs < m_minWords)
            return false;
        // Unlike in the rough score, the share of good blocks dominates with 0.9. A similarity of
        // 0.8 with 7 of 8 blocks good gives 0.08 + 0.7875 = 0.8675.
        const float score = 0.1f * similarity(totalDiff, totalPairs, m_g.bitsPer) +
                            0.9f * (static_cast<float>(good) / static_cast<float>(nBlocks));
        entry.shift = s;
        entry.harmonic = harmonic;
        entry.center = center;
        entry.centerRate = centerRate;
        // A shift below the floor keeps its place in the list but gets no vote, and the later
        // search for the peak skips entries without votes. The function still returns true, so the
        // caller counts it as a probe.
        if (score >= m_floor) {
            entry.votes = 1;
            // With votes set to 1 the sum is the score itself, and dividing one by the other gives
            // the score back.
            entry.scoreSum = score;
            entry.blockRate = good > 0 ? goodSum / static_cast<float>(good) : 0.0f;
        } else {
            entry.votes = 0;
            entry.scoreSum = 0.0f;
            entry.blockRate = 0.0f;
            entry.precise = 0;
        }
        scoreOut = score;
        overlapOut = L;
        return true;
    }

    // Share of the 100-word blocks (one block under 100 words) at shift h that reach the block
    // threshold; -1 without overlap.
    float blockShare(int h) const
    {
        // No minimum overlap applies here, unlike in score(). Even a few overlapping words give a
        // share, and a single good block then counts as 1.
        const int offA = std::max(0, -h);
        const int endA = std::min(m_g.lenA, m_g.lenB - h);
        const int L = endA - offA;
        if (L < 1)
            return -1.0f;
        int nBlocks = 1;
        int blockLen = L;
        if (L >= kBlockWords) {
            nBlocks = L / kBlockWords;
            blockLen = kBlockWords;
        }
        int votes = 0;
        const uint32_t* b = m_g.b + h;
        for (int k = 0; k < nBlocks; ++k) {
            const int start = offA + k * blockLen;
            const int end = k == nBlocks - 1 ? endA : start + blockLen;
            const PairCount c = countPairs(m_g.a + start, b + start, end - start, m_g.mask);
            if (c.pairs > 0 && similarity(c.diff, c.pairs, m_g.bitsPer) >= m_threshold)
                ++votes;
        }
        return static_cast<float>(votes) / static_cast<float>(nBlocks);
    }

private:
    const RefineGrid& m_g;
    float m_threshold;
    float m_floor;
    int m_minWords = 0;
};

// One shift evaluated in fixed-size blocks, for the refine diagnostics.
struct WindowEval {
    // All zero when the sequences do not overlap at the shift. Users therefore test the votes
    // before they divide by them.
    int votes = 0;
    int count = 0;
    int blocks = 0;
    int overlap = 0;
    int pairs = 0;
    float scoreSum = 0.0f;
    float matchRate = 0.0f;
    float maxRate = 0.0f;
    float area = 0.0f;
    float density = 0.0f;
    float density500 = 0.0f;
};

WindowEval evaluateWindows(const RefineGrid& g, int s, int blockSize, float threshold, int unit500)
{
    WindowEval w;
    const int offA = std::max(0, -s);
    const int endA = std::min(g.lenA, g.lenB - s);
    const int overlap = endA - offA;
    if (overlap < 1)
        return w;
    blockSize = std::max(1, blockSize);
    int blocks = overlap / blockSize;
    int blockLen = blockSize;
    // An overlap shorter than one window is judged as one window of that length.
    if (blocks == 0) {
        blocks = 1;
        blockLen = overlap;
    }
    int totalDiff = 0;
    const uint32_t* b = g.b + s;
    for (int k = 0; k < blocks; ++k) {
        const int start = offA + k * blockLen;
        const int end = k == blocks - 1 ? endA : start + blockLen;
        const PairCount c = countPairs(g.a + start, b + start, end - start, g.mask);
        if (c.pairs == 0)
            continue;
        w.pairs += c.pairs;
        totalDiff += c.diff;
        const float sim = similarity(c.diff, c.pairs, g.bitsPer);
        w.maxRate = std::max(w.maxRate, sim);
        if (sim >= threshold) {
            ++w.votes;
            w.scoreSum += sim;
        }
    }
    w.blocks = blocks;
    w.overlap = overlap;
    w.count = w.votes > 0 ? w.votes : 0;
    // The mean of the voting windows, or without a vote the similarity of all counted pairs. A
    // match rate above 0 is thus no sign of a vote.
    if (w.votes > 0)
        w.matchRate = w.scoreSum / static_cast<float>(w.votes);
    else if (w.pairs > 0)
        w.matchRate = similarity(totalDiff, w.pairs, g.bitsPer);
    // The area is normally the share of the shorter sequence that is covered. When the lengths
    // differ more than a hundredfold it is the share of the longer one, because the short one
    // would be covered almost at once.
    int norm = g.asymmetric() ? g.maxLen() : g.minLen();
    if (norm < 2)
        norm = 1;
    w.area = std::min(1.0f, static_cast<float>(overlap) / static_cast<float>(norm));
    // Share of the overlap that voting windows cover. The second density counts each vote as 500
    // ms, whatever the window's real length.
    w.density = std::min(1.0f, static_cast<float>(blockSize) * w.votes / static_cast<float>(overlap));
    w.density500 = std::min(1.0f, static_cast<float>(unit500) * w.votes / static_cast<float>(overlap));
    return w;
}

double powf64(float base, float exponent)
{
    // The power is taken in double precision, and callers narrow it back to float where they need
    // to.
    return std::pow(static_cast<double>(base), static_cast<double>(exponent));
}

}  // namespace

// Number of hops in a window of `ms` milliseconds, at least 1. Unusable arguments are replaced by
// 750 ms, 11025 Hz and a hop of 220. These defaults give 37.6, hence 38 words.
int windowMsToFragments(int ms, int sampleRate, int hop)
{
    const double msUsed = ms < 1 ? 750.0 : ms;
    const double rate = sampleRate == 0 ? 11025.0 : sampleRate;
    const double hopUsed = hop < 1 ? 220.0 : hop;
    const int words = nearest(msUsed * rate / 1000.0 / hopUsed);
    return words < 1 ? 1 : words;
}

Comparator::Comparator(Matcher* m) : matcher(m) {}

Comparator::~Comparator() = default;

void Comparator::init(SynchroCache* a, SynchroCache* b)
{
    // Compares the whole of both sequences, with the refine stages switched on by level 2. A null
    // cache gets an empty span, and the scans then return without candidates.
    cacheA = a;
    cacheB = b;
    spanA = {0, a ? static_cast<int>(a->words.size()) : 0};
    spanB = {0, b ? static_cast<int>(b->words.size()) : 0};
    level = 2;
}

void Comparator::init(SynchroCache* a, SynchroCache* b, SpanT<int> sa, SpanT<int> sb, int lvl)
{
    // For parts of the sequences or for a rough scan alone, which is what a level of 1 or less
    // means. Spans are counted in words of the main fingerprint and take effect only with the
    // respectSpans switch.
    cacheA = a;
    cacheB = b;
    spanA = sa;
    spanB = sb;
    level = lvl;
}

void Comparator::run()
{
    compareRough();
    // Without candidates there is no centre to refine. The rates then keep the values compareRough
    // reset them to. At level 1 they hold just the rough rate and shift.
    if (level > 1 && !candidates.empty()) {
        scanRefine();
        processMatchesRefine();
        fillMatchInfo();
    }
    logOut();
}

// --- Rough stage --------------------------------------------------------------------------------

void Comparator::compareRough()
{
    const auto started = std::chrono::steady_clock::now();

    // With a matcher the run's switches apply, read from the environment once per run.
    if (matcher) {
        matcher->settings.switches.readEnvironmentOnce();
        switches = matcher->settings.switches;
    } else {
        switches = ComparatorSwitches();
        switches.readEnvironment();
    }

    // Everything a former run left behind is cleared. The spans are the exception: the code below
    // may clamp them and convert them to another grid in place, so a repeated run on restricted
    // spans needs a new init().
    candidates.clear();
    refineMatches.clear();
    refineProbes = 0;
    refineScoreSum = 0.0f;
    globalProbes = 0;
    globalScoreSum = 0.0;
    floor = 0.0f;
    spanOffset = 0;
    scanGridUsed = false;
    spansRestricted = false;
    roughBits = mainBitsOf(matcher);
    roughHop = mainHopOf(matcher);
    rates = MatchRates();
    roughWordsA = nullptr;
    roughWordsB = nullptr;

    if (cacheA && cacheB) {
        roughWordsA = cacheA->words.data();
        roughWordsB = cacheB->words.data();
    }

    // Empty spans are treated like no restriction, and so are spans that cover both sequences
    // whole. In these cases the normal choice of grid in scanRough applies.
    if (cacheA && cacheB && switches.respectSpans && spanA.end > spanA.start && spanB.end > spanB.start) {
        const int nA = static_cast<int>(cacheA->words.size());
        const int nB = static_cast<int>(cacheB->words.size());
        const bool whole = spanA.start == 0 && spanB.start == 0 && spanA.end >= nA && spanB.end >= nB;
        if (!whole) {
            // The end is clamped against the start already corrected, so a span cannot turn
            // negative.
            auto clampSpan = [](SpanT<int>& span, int n) {
                span.start = std::clamp(span.start, 0, n);
                span.end = std::clamp(span.end, span.start, n);
            };
            clampSpan(spanA, nA);
            clampSpan(spanB, nB);
            if (spanA.end > spanA.start && spanB.end > spanB.start) {
                spansRestricted = true;
                const int mainHop = mainHopOf(matcher);
                const MatcherSettings* ms = settingsOf(matcher);
                // The coarser or finer scan words are used only if both caches have them and their
                // hop really differs. Otherwise both grids count alike and the main words serve.
                if (ms && !cacheA->scanWords.empty() && !cacheB->scanWords.empty() && ms->scanHopSize != mainHop) {
                    const int h = std::max(1, ms->scanHopSize);
                    auto toScan = [&](SpanT<int>& span, int n) {
                        // Converts a position from main to scan words by the ratio of the hops:
                        // word 1000 at hop 220 becomes word 500 at hop 440. The result is clamped,
                        // since rounding could lead past the end.
                        span.start = std::clamp(nearest(static_cast<double>(span.start) * mainHop / h), 0, n);
                        span.end = std::clamp(nearest(static_cast<double>(span.end) * mainHop / h), 0, n);
                    };
                    toScan(spanA, static_cast<int>(cacheA->scanWords.size()));
                    toScan(spanB, static_cast<int>(cacheB->scanWords.size()));
                    roughHop = h;
                    roughBits = ms->compareBinCount;
                    scanGridUsed = true;
                    // The pointers start at the spans, so shifts found from here on are relative
                    // to the two span starts.
                    roughWordsA = cacheA->scanWords.data() + spanA.start;
                    roughWordsB = cacheB->scanWords.data() + spanB.start;
                } else {
                    roughWordsA = cacheA->words.data() + spanA.start;
                    roughWordsB = cacheB->words.data() + spanB.start;
                }
                // Added to a relative shift, this gives the shift of the whole sequences. With
                // spans starting at 100 and 400 the offset is 300, and a relative shift of 5
                // stands for 305.
                spanOffset = spanB.start - spanA.start;
            }
        }
    }

    // The candidates are filled first and then ranked. The second call relies on the grid and
    // floor that the first one has set.
    scanRough();
    processMatchesRough();

    if (switches.traceRoughCandidates && bothNamed(cacheA, cacheB)) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        Log::debug("compareRough: %s vs %s completed in %lld ms, %zu candidates, bestShift=%d bestScore=%.4f",
                   nameOf(cacheA), nameOf(cacheB), static_cast<long long>(ms.count()), candidates.size(),
                   rates.roughShift, rates.roughRate);
    }
}

void Comparator::scanRough()
{
    // Chooses which words are scanned, in this order: the V3 search, restricted spans, scan words,
    // main words. Each branch leaves roughBits, roughHop and scanGridUsed describing its grid,
    // from which the refine stage later picks the same words.
    if (!cacheA || !cacheB)
        return;
    const int mainBits = mainBitsOf(matcher);
    const int mainHop = mainHopOf(matcher);
    const MatcherSettings* ms = settingsOf(matcher);
    if (switches.roughWindowsV3 && !spansRestricted) {
        // The V3 window scan always reads the main fingerprint.
        roughBits = mainBits;
        roughHop = mainHop;
        scanGridUsed = false;
        getFragmentsSynchroPoints_Rough(cacheA->words.data(), static_cast<int>(cacheA->words.size()),
                                        cacheB->words.data(), static_cast<int>(cacheB->words.size()), candidates,
                                        roughBits, roughHop);
    } else if (spansRestricted) {
        // The pointers, bit count and hop were set by compareRough together with the spans.
        getFragmentsSynchroPoints_Rough(roughWordsA, spanA.end - spanA.start, roughWordsB, spanB.end - spanB.start,
                                        candidates, roughBits, roughHop);
    } else if (ms && !cacheA->scanWords.empty() && !cacheB->scanWords.empty()) {
        roughBits = ms->compareBinCount;
        roughHop = std::max(1, ms->scanHopSize);
        scanGridUsed = roughHop != mainHop;
        getFragmentsSynchroPoints_Rough(cacheA->scanWords.data(), static_cast<int>(cacheA->scanWords.size()),
                                        cacheB->scanWords.data(), static_cast<int>(cacheB->scanWords.size()),
                                        candidates, roughBits, roughHop);
        // With equal hops the refine stage reads the main words, since scanGridUsed is false. The
        // bit count must then be that of the main words again.
        if (!scanGridUsed)
            roughBits = mainBits;
    } else {
        roughBits = mainBits;
        roughHop = mainHop;
        getFragmentsSynchroPoints_Rough(cacheA->words.data(), static_cast<int>(cacheA->words.size()),
                                        cacheB->words.data(), static_cast<int>(cacheB->words.size()), candidates,
                                        roughBits, roughHop);
    }
}

void Comparator::getFragmentsSynchroPoints_Rough(const uint32_t* a, int na, const uint32_t* b, int nb,
                                                 std::vector<MatchValueT<int>>& out, int bitsPerWord, int hop)
{
    hop = std::max(1, hop);
    floor = 0.0f;
    // The window searches take over completely and fill `out` themselves. The floor has been reset
    // to 0 before them.
    if (switches.roughWindowsV3) {
        scanRoughV3(a, na, b, nb, out, hop);
        return;
    }
    if (switches.roughWindows || switches.roughWindowsV2) {
        scanRoughWindows(a, na, b, nb, out, bitsPerWord, hop, switches.roughWindowsV2);
        return;
    }
    const MatcherSettings* ms = settingsOf(matcher);
    const float threshold = ms ? ms->roughMatchThreshold : 0.675f;
    const int blockWords = switches.rough750ms ? refineWindowWords(matcher, hop) : kBlockWords;
    const RoughEvaluator eval(a, std::max(0, na), b, std::max(0, nb), bitsPerWord, threshold, blockWords);
    if (switches.rough750ms && bothNamed(cacheA, cacheB))
        Log::debug("[ROUGH 750MS BLOCKS] %s vs %s blockWords=%d", nameOf(cacheA), nameOf(cacheB), blockWords);
    // The range covers every shift with at least one common word: at lo the last word of `a` faces
    // the first of `b`, at hi the first of `a` the last of `b`. Empty sequences make hi smaller
    // than lo, and the single look at hi then finds no overlap.
    const int lo = 1 - na;
    const int hi = nb - 1;
    RoughScanState state;

    // Up to 5000 shifts are all evaluated. More are searched in two levels, which takes its
    // strides from the matcher settings, so without settings every range is scanned in full.
    if (!ms || static_cast<int64_t>(hi) - lo <= 4999) {
        state.scores.reserve(static_cast<size_t>(std::max(0, hi - lo + 1)));
        state.passing.reserve(static_cast<size_t>(std::max(0, hi - lo + 2)));
        scanRange(eval, lo, hi, state);
    } else {
        // The setting is divided by the hop to get words: 2200 at a hop of 220 gives a stride of
        // 10. It is at least 2, as a stride of 1 would be the full scan.
        const int coarse = std::max(2, ms->roughStrideCoarse / hop);
        const int coarseCount = (hi - lo) / coarse + 2;
        // Peaks that get a closer look: 16 if the shorter sequence has at least a quarter of the
        // longer one's words, otherwise 48, because a short clip has many more places in a long
        // one.
        const int windowLimit = 4 * static_cast<int64_t>(std::min(na, nb)) >= std::max(na, nb) ? 16 : 48;
        const int fine = std::max(1, ms->roughStrideFine / hop);
        // Half the width of a window. It is at least two strides, so the shifts between a peak and
        // its coarse neighbours are covered on both sides.
        const int reach = std::max(2 * coarse, 4 * fine);
        std::vector<RoughShiftEval> coarseRecords;
        coarseRecords.reserve(static_cast<size_t>(coarseCount));
        state.scores.reserve(static_cast<size_t>(coarseCount) + static_cast<size_t>(windowLimit) * (2 * reach + 1));
        state.passing.reserve(static_cast<size_t>(windowLimit) * (2 * reach + 2));

        RoughShiftEval e;
        bool stopped = false;
        int last = lo;
        // An order by score sum needs the full evaluation of each coarse shift.
        const bool bySum = switches.coarseScoreSumSort;
        for (int s = lo; s <= hi; s += coarse) {
            last = s;
            if (!(bySum ? eval.evaluate<true>(s, e) : eval.evaluate(s, e)))
                continue;
            coarseRecords.push_back(e);
            state.scores.push_back(e.score);
            // Ends only the coarse walk. The records found up to here still compete for windows,
            // the convincing one among them.
            if (isEarlyStop(e)) {
                logEarlyStop(e);
                stopped = true;
                break;
            }
        }
        // The stride can step over the last shift, so hi gets its own look. This record can open a
        // window, but its score does not enter the floor.
        if ((stopped || last != hi) && (bySum ? eval.evaluate<true>(hi, e) : eval.evaluate(hi, e)))
            coarseRecords.push_back(e);

        // Best coarse shifts first. The order is total (shifts differ), so sorting only the front
        // of the list, and more of it when the windows run short, walks the same records.
        auto better = [bySum](const RoughShiftEval& x, const RoughShiftEval& y) {
            if (bySum && x.scoreSum != y.scoreSum)
                return x.scoreSum > y.scoreSum;
            if (!bySum && x.score != y.score)
                return x.score > y.score;
            if (x.votes != y.votes)
                return x.votes > y.votes;
            return x.shift < y.shift;
        };
        std::vector<ShiftWindow> windows;
        windows.reserve(static_cast<size_t>(windowLimit));
        size_t sorted = 0;
        size_t walked = 0;  // coarse records looked at for windows
        // Takes records from the best downwards until enough windows are found. `walked` follows i
        // in the loop's step, so it counts finished records, including those that gave no window.
        for (size_t i = 0; i < coarseRecords.size() && static_cast<int>(windows.size()) < windowLimit;
             ++i, walked = i) {
            // Sorts on demand. The first batch has four times the window limit, 64 or 192 records,
            // and each later one doubles the sorted part. Since the front already holds the best
            // records, only the remainder has to be sorted.
            if (i == sorted) {
                const size_t more = std::min(coarseRecords.size(), std::max<size_t>(4 * windowLimit, 2 * sorted));
                std::partial_sort(coarseRecords.begin() + static_cast<std::ptrdiff_t>(sorted),
                                  coarseRecords.begin() + static_cast<std::ptrdiff_t>(more), coarseRecords.end(),
                                  better);
                sorted = more;
            }
            const RoughShiftEval& r = coarseRecords[i];
            if (r.score <= 0.0f)
                continue;
            const ShiftWindow w{std::max(lo, r.shift - reach), std::min(hi, r.shift + reach)};
            // A window that shares a shift with a stronger one is dropped whole, not trimmed. With
            // a reach of 20, peaks at 100 and 130 give 80 to 120 and 110 to 150, so the second is
            // lost, and the next peak gets its place.
            const bool clash = std::any_of(windows.begin(), windows.end(), [&](const ShiftWindow& o) {
                return w.start <= o.end && o.start <= w.end;
            });
            if (!clash)
                windows.push_back(w);
        }
        if (bySum && sorted > 0 && bothNamed(cacheA, cacheB))
            Log::debug("[ROUGH COARSE SCORESUM SORT] %s vs %s records=%zu firstShift=%d firstScoreSum=%.4f",
                       nameOf(cacheA), nameOf(cacheB), coarseRecords.size(), coarseRecords[0].shift,
                       coarseRecords[0].scoreSum);
        // Ordering by start lets the merge below compare each window with the last merged one
        // alone.
        std::sort(windows.begin(), windows.end(), [](const ShiftWindow& x, const ShiftWindow& y) {
            return x.start != y.start ? x.start < y.start : x.end < y.end;
        });
        std::vector<ShiftWindow> merged;
        merged.reserve(windows.size());
        for (const ShiftWindow& w : windows) {
            // The chosen windows do not overlap, but they can touch: 80 to 120 and 121 to 161
            // become one range, which is then scanned in one go.
            if (!merged.empty() && w.start <= merged.back().end + 1)
                merged.back().end = std::max(merged.back().end, w.end);
            else
                merged.push_back(w);
        }
        long long covered = 0;
        for (const ShiftWindow& w : merged) {
            // Candidates come from these dense scans alone. A coarse look that passed counts only
            // when its shift is evaluated again here. An early stop ends its own window, and the
            // next ones are still scanned.
            scanRange(eval, w.start, w.end, state);
            covered += static_cast<long long>(w.end) - w.start + 1;
        }
        if (bothNamed(cacheA, cacheB))
            Log::info("[ROUGH COARSE] %s <-> %s shifts=%d coarseStride=%d windows=%zu covered=%lld", nameOf(cacheA),
                      nameOf(cacheB), hi - lo + 1, coarse, merged.size(), covered);
        if (switches.traceCoarseTargets && bothNamed(cacheA, cacheB)) {
            // Where the trace needs the full order, the rest of the list is sorted too.
            std::sort(coarseRecords.begin() + static_cast<std::ptrdiff_t>(sorted), coarseRecords.end(), better);
            CoarseSearch search{lo, hi, coarse, reach, walked, coarseRecords, windows, merged, state.passing};
            traceCoarseTargets(*this, eval, search);
        }
    }

    if (!state.scores.empty()) {
        // The median of all evaluated scores stands for the level of chance agreement. With an
        // even count it is the upper of the two middle values. Clarity and prominence later
        // measure a peak's height above this floor.
        std::vector<float>& scores = state.scores;
        const size_t mid = scores.size() / 2;
        std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(mid), scores.end());
        floor = scores[mid];
    }

    // One candidate per passing shift at its best score: best score first, then lower shift.
    std::vector<RoughShiftEval>& passing = state.passing;
    // Sorted by shift with the better score in front, so that unique() below, which keeps the
    // first of equal neighbours, leaves the best entry of each shift.
    std::stable_sort(passing.begin(), passing.end(), [](const RoughShiftEval& x, const RoughShiftEval& y) {
        if (x.shift != y.shift)
            return x.shift < y.shift;
        return x.score > y.score;
    });
    passing.erase(std::unique(passing.begin(), passing.end(),
                              [](const RoughShiftEval& x, const RoughShiftEval& y) { return x.shift == y.shift; }),
                  passing.end());
    std::stable_sort(passing.begin(), passing.end(), [](const RoughShiftEval& x, const RoughShiftEval& y) {
        if (x.score != y.score)
            return x.score > y.score;
        return x.shift < y.shift;
    });
    out.reserve(out.size() + passing.size());
    // The hybrid modifier re-scores the candidates on blocks of the refine window.
    const bool hybrid = switches.roughHybrid;
    std::optional<RoughEvaluator> longBlocks;
    // Length in words of the refine window at this hop. It is needed for the log line even when
    // the hybrid mode is off.
    const int window = refineWindowWords(matcher, hop);
    if (hybrid) {
        roughGlobalStatistics(a, na, b, nb, bitsPerWord, hop);
        longBlocks.emplace(a, std::max(0, na), b, std::max(0, nb), bitsPerWord, threshold, window);
    }
    const float hybridVoteSim = ms ? ms->refineMatchThreshold : 0.66f;
    for (const RoughShiftEval& p : passing) {
        // The statistics of a candidate come from evaluating its shift again in full.
        RoughShiftEval full;
        // Tries the long blocks first in hybrid mode, then the blocks of the rough scan. If both
        // refuse the shift, the statistics are set to zero and the candidate still stays in the
        // list.
        if (!(hybrid && longBlocks->rescore(p.shift, hybridVoteSim, full)) && !eval.evaluate<true>(p.shift, full))
            full = RoughShiftEval();
        MatchValueT<int> c;
        c.value = p.shift;
        // The score is that of the scan itself, so the order of the candidates does not depend on
        // the second evaluation.
        c.score = p.score;
        // Votes are stored in 16 bits, so the count is capped at 65535 and cannot wrap.
        c.votes = static_cast<uint16_t>(std::min(full.votes, kMaxVotes));
        c.scoreSum = full.scoreSum;
        c.maxRate = full.maxRate;
        c.overlap = full.overlap;
        c.blocks = full.blocks;
        out.push_back(c);
    }
    if (hybrid && bothNamed(cacheA, cacheB))
        Log::debug("[ROUGH MY_RESEARCH HYBRID] %s vs %s rows=%zu block750=%d probes=%d scoreSum=%.4f", nameOf(cacheA),
                   nameOf(cacheB), passing.size(), window, globalProbes, globalScoreSum);
}

namespace {

// Candidates within `reach` words of a stronger one merge into it: its shift, score and overlap,
// the summed votes, score sums and blocks, and the best block of all.
void mergeCandidateClusters(std::vector<MatchValueT<int>>& candidates, int reach)
{
    // Ordering by shift puts the members of a cluster next to each other, so that one walk finds
    // them.
    std::stable_sort(candidates.begin(), candidates.end(), [](const MatchValueT<int>& x, const MatchValueT<int>& y) {
        if (x.value != y.value)
            return x.value < y.value;
        return x.score > y.score;
    });
    // The list is compacted in place. The write position never passes the read position, because
    // each cluster takes at least one entry.
    size_t out = 0;
    for (size_t i = 0; i < candidates.size();) {
        const MatchValueT<int> first = candidates[i];
        MatchValueT<int> ref = first;
        int votes = first.votes;
        float sum = first.scoreSum;
        int blocks = first.blocks;
        float best = first.maxRate;
        size_t j = i + 1;
        // The reach is measured from the strongest member so far, so a cluster can grow while it
        // is walked. With a reach of 38, shifts 100 (0.7), 130 (0.8) and 165 (0.6) all merge: 130
        // lies within 138 and becomes the reference, and 165 then lies within 168.
        for (; j < candidates.size() && candidates[j].value <= ref.value + reach; ++j) {
            const MatchValueT<int>& c = candidates[j];
            if (c.score > ref.score)
                ref = c;
            votes += c.votes;
            sum += c.scoreSum;
            blocks += c.blocks;
            best = std::max(best, c.maxRate);
        }
        MatchValueT<int> m = ref;
        // These two values come from the member with the lowest shift, not from the strongest one.
        m.areaMass = first.areaMass;
        m.clarity = first.clarity;
        m.votes = static_cast<uint16_t>(std::min(votes, kMaxVotes));
        m.scoreSum = sum;
        m.blocks = blocks;
        m.maxRate = best;
        candidates[out++] = m;
        i = j;
    }
    // The result is in order of shift. The caller sorts it by score before it ranks the
    // candidates.
    candidates.resize(out);
}

}  // namespace

// Chooses the candidate to refine. The highest score alone does not decide: each candidate is
// graded by its score, its lead over a distant rival and its coverage, and the best grade moves to
// slot 0. The rough rate and shift are taken from there.
void Comparator::processMatchesRough()
{
    if (candidates.empty())
        return;

    // The lengths must belong to the words that were scanned, otherwise the overlaps would not fit
    // the shifts of the candidates.
    int nA = 0;
    int nB = 0;
    if (spansRestricted) {
        nA = spanA.end - spanA.start;
        nB = spanB.end - spanB.start;
    } else if (scanGridUsed) {
        nA = cacheA ? static_cast<int>(cacheA->scanWords.size()) : 0;
        nB = cacheB ? static_cast<int>(cacheB->scanWords.size()) : 0;
    } else {
        nA = cacheA ? static_cast<int>(cacheA->words.size()) : 0;
        nB = cacheB ? static_cast<int>(cacheB->words.size()) : 0;
    }
    auto overlapOf = [&](int s) { return std::max(0, overlapAt(s, nA, nB)); };

    if (switches.roughWindowsV3) {
        processMatchesRoughV3(nA, nB);
        return;
    }
    const int window = refineWindowWords(matcher, std::max(1, roughHop));
    if (switches.roughClusterMerge) {
        const size_t before = candidates.size();
        mergeCandidateClusters(candidates, std::max(1, window));
        if (bothNamed(cacheA, cacheB))
            Log::debug("[ROUGH CLUSTER MERGE] %s vs %s reach=%d rows=%zu merged=%zu", nameOf(cacheA), nameOf(cacheB),
                       std::max(1, window), before, candidates.size());
    }
    // gradeAt takes the first suitable rival it meets as the strongest one, so it depends on this
    // order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MatchValueT<int>& x, const MatchValueT<int>& y) { return x.score > y.score; });

    const size_t n = candidates.size();
    const float minLen = static_cast<float>(std::max(1, std::min(nA, nB)));
    size_t bestIndex = 0;
    float bestGrade = -1.0f;
    const bool trace = bothNamed(cacheA, cacheB);
    const int traceLimit = switches.candidateLimit(12);
    // Words in 500 ms: at 11025 Hz and a hop of 220 this is 25.
    const int unit500 = std::max(1, nearest(sampleRateOf(matcher) * 500.0 / 1000.0 / std::max(1, roughHop)));

    // The windows searches grade prominence against the sum of all candidates, and coverage by
    // the votes' share of the overlap.
    const bool windowsGrading = switches.roughWindows || switches.roughWindowsV2;
    float scoreSumAll = 0.0f;
    if (windowsGrading)
        for (const MatchValueT<int>& c : candidates)
            scoreSumAll += c.scoreSum > 0.0f ? c.scoreSum : c.score;
    const int roughPasses = roughPassesOf(matcher);
    struct Graded {
        int overlap = 0;
        const MatchValueT<int>* competitor = nullptr;
        float prominence = 1.0f;
        float coverageRaw = 0.0f;
        float grade = 0.0f;
    };
    auto gradeAt = [&](size_t i) {
        const MatchValueT<int>& c = candidates[i];
        Graded g;
        g.overlap = overlapOf(c.value);
        for (size_t j = 0; j < n; ++j) {
            const MatchValueT<int>& d = candidates[j];
            // A rival must lie more than 150 words away, so that the flank of the same peak does
            // not count, and have at least half this candidate's overlap, so that a short chance
            // hit does not either.
            if (std::abs(static_cast<int64_t>(d.value) - c.value) > kCompetitorDistance &&
                2 * static_cast<int64_t>(overlapOf(d.value)) >= g.overlap && d.score > 0.0f) {
                g.competitor = &d;
                break;
            }
        }
        const float x = c.score;
        auto plainProminence = [&] {
            // Lead over the rival as a share of the height above the floor. A score of 0.9 against
            // 0.8 with a floor of 0.6 gives 0.1 / 0.3 = 0.33. Without a rival it is 1, and a rival
            // with a better score brings it to 0.
            return g.competitor ? clamp01((x - g.competitor->score) / std::max(1e-6f, x - floor)) : 1.0f;
        };
        if (!windowsGrading) {
            g.prominence = plainProminence();
            g.coverageRaw = static_cast<float>(g.overlap) / minLen;
        } else {
            // Mean similarity per vote, and a count P of at least the configured passes, so that
            // few votes weigh less. The scores of all other candidates lower the prominence. A
            // single candidate with 10 votes of 0.9, and no more than 10 passes, gets 1 - 5 / 14 =
            // 0.64.
            const float r = c.votes ? c.scoreSum / static_cast<float>(c.votes) : c.score;
            const float P = static_cast<float>(std::max({static_cast<int>(c.votes), 1, roughPasses}));
            if (g.competitor && r <= 0.0f)
                g.prominence = plainProminence();
            else if (r > 0.0f)
                g.prominence = clamp01(1.0f - ((scoreSumAll - c.scoreSum) + 0.5f * P) / ((r + 0.5f) * P));
            else
                g.prominence = 1.0f;
            // Each vote stands for 500 ms of covered sound, and their sum is set against the
            // overlap.
            g.coverageRaw = static_cast<float>(c.votes) * static_cast<float>(unit500);
            if (g.overlap > 1)
                g.coverageRaw /= static_cast<float>(g.overlap);
        }
        const float coverage = std::clamp(g.coverageRaw, 1e-6f, 1.0f);
        // A score of 0.9, a prominence of 0.33 and full coverage give 1.1 * cbrt(0.27), about
        // 0.71. As the factors are multiplied, a prominence of 0 makes the grade 0. Coverage has a
        // small lower limit and only lowers it.
        g.grade = 1.1f * std::cbrt(x * x * g.prominence * coverage);
        return g;
    };
    // Used for the trace lines only. -1 stands for no statement, with fewer than three probes or
    // without a rate.
    auto globalClarityOf = [&](const MatchValueT<int>& c) {
        const float matchRate = c.votes ? c.scoreSum / c.votes : 0.0f;
        if (matchRate == 0.0f || globalProbes < 3)
            return -1.0f;
        const double d = (matchRate - 0.5) * globalProbes;
        return d <= 1e-6 ? 1.0f
                         : clamp01(static_cast<float>(1.0 - ((globalScoreSum - c.scoreSum) - 0.5 * globalProbes) / d));
    };
    const int densityBlock = switches.rough750ms ? window : kBlockWords;

    for (size_t i = 0; i < n; ++i) {
        const MatchValueT<int>& c = candidates[i];
        const Graded g = gradeAt(i);
        // On equal grades the candidate with the better score stays, as it comes first. The start
        // value of -1 lets the first candidate win even with a grade of 0.
        if (g.grade > bestGrade) {
            bestGrade = g.grade;
            bestIndex = i;
        }

        if (trace && static_cast<int>(i) < traceLimit) {
            const float matchRate = c.votes ? c.scoreSum / c.votes : 0.0f;
            auto densityOf = [&](int blockWords) {
                float d = static_cast<float>(c.votes) * static_cast<float>(blockWords);
                if (g.overlap > 1)
                    d /= static_cast<float>(g.overlap);
                return std::min(1.0f, d);
            };
            Log::debug("[ROUGH CANDIDATE TRACE] %s vs %s rank=%d shift=%d units=%d votes=%d blocks=%d scoreSum=%.4f "
                       "matchRate=%.4f maxRate=%.4f area=%.6f area(reDivorizaDensity)=%.6f "
                       "area(reDivoriza500ms)=%.6f clarity=%.4f clarity(global)=%.4f globalProbes=%d "
                       "globalScoreSum=%.4f blended=%.4f",
                       nameOf(cacheA), nameOf(cacheB), static_cast<int>(i), c.value, c.value * roughHop, c.votes,
                       c.blocks, c.scoreSum, matchRate, c.maxRate, std::min(1.0f, g.coverageRaw),
                       densityOf(densityBlock), densityOf(unit500), g.prominence, globalClarityOf(c), globalProbes,
                       globalScoreSum, c.score);
        }
    }

    if (switches.traceCoarseTargets) {
        std::vector<TargetShiftEntry> targets;
        collectTargetShiftsForPair(switches.coarseTargets, nameOr(cacheA, ""), nameOr(cacheB, ""), targets);
        for (const TargetShiftEntry& t : targets) {
            size_t nearestIndex = 0;
            for (size_t i = 1; i < n; ++i)
                if (std::abs(static_cast<int64_t>(candidates[i].value) - t.shift) <
                    std::abs(static_cast<int64_t>(candidates[nearestIndex].value) - t.shift))
                    nearestIndex = i;
            const MatchValueT<int>& c = candidates[nearestIndex];
            const Graded g = gradeAt(nearestIndex);
            Log::debug("[ROUGH RANK TRACE] %s vs %s label=%s target=%d nearestShift=%d nearestDelta=%d nearestRank=%d "
                       "peakScore=%.4f matchRate=%.4f secondBest=%.4f floor=%.4f clarity=%.4f overlap=%d area=%.6f "
                       "grade=%.4f selectedShift=%d selectedGrade=%.4f selected=%d",
                       nameOr(cacheA, ""), nameOr(cacheB, ""), t.label.c_str(), t.shift, c.value,
                       std::abs(c.value - t.shift), static_cast<int>(nearestIndex) + 1, c.score,
                       c.votes ? c.scoreSum / c.votes : 0.0f, g.competitor ? g.competitor->score : 0.0f, floor,
                       g.prominence, g.overlap, std::min(1.0f, g.coverageRaw), g.grade, candidates[bestIndex].value,
                       bestGrade, nearestIndex == bestIndex ? 1 : 0);
        }
    }

    // The former leader moves to the winner's old place. From slot 1 on, the list is therefore no
    // longer strictly in order of score, though slot 0 is the chosen one from here on.
    if (bestIndex != 0)
        std::swap(candidates[0], candidates[bestIndex]);
    rates.roughRate = candidates[0].score;
    // Candidates keep shifts relative to the spans, while the rates hold shifts of the whole
    // sequences.
    rates.roughShift = candidates[0].value + (spansRestricted ? spanOffset : 0);

    // This ranking by the second grade formula is only logged. The choice in slot 0 stays as it
    // is.
    if ((switches.roughHybrid || switches.traceResearchRank) && trace) {
        const MatcherSettings* ms = settingsOf(matcher);
        const float accept = ms ? ms->finalGradeThreshold : 0.5f;
        const int passes = std::max(1, roughPasses);
        const int limit = switches.candidateLimit(12);
        int winner = -1;
        float winnerGrade = -1.0f;
        for (size_t i = 0; i < n && static_cast<int>(i) < limit; ++i) {
            const MatchValueT<int>& c = candidates[i];
            const float rate = c.votes ? c.scoreSum / static_cast<float>(c.votes) : c.score;
            const float max = c.maxRate > 0.0f ? c.maxRate : rate;
            const int o = overlapOf(c.value);
            const float area =
                c.votes == 0 || o < 1 ? 0.0f : std::min(1.0f, static_cast<float>(c.votes) * window / o);
            const float grade = reDivorizaRoughGrade(rate, c.votes, max, area, passes);
            if (grade > winnerGrade) {
                winnerGrade = grade;
                winner = static_cast<int>(i);
            }
            Log::debug("[MY_RESEARCH ROUGH RANK] %s vs %s rank=%d shift=%d matchRate=%.4f votes=%d maxRate=%.4f "
                       "area=%.4f clarity(global)=%.4f grade=%.4f accept=%d globalProbes=%d",
                       nameOf(cacheA), nameOf(cacheB), static_cast<int>(i), c.value, rate, c.votes, max, area,
                       globalClarityOf(c), grade, grade >= accept ? 1 : 0, globalProbes);
        }
        Log::debug("[MY_RESEARCH ROUGH RANK] %s vs %s winner=rank%d shift=%d grade=%.4f tarvelo_slot0_shift=%d "
                   "globalProbes=%d",
                   nameOf(cacheA), nameOf(cacheB), winner, candidates[static_cast<size_t>(winner)].value, winnerGrade,
                   candidates[0].value, globalProbes);
    }
}

// --- Refine stage -------------------------------------------------------------------------------

namespace {

// Rebuilds the view of the words that the rough scan compared, so that candidates[0].value means
// the same shift here. Both refine functions call it and get the same grid, as the fields it reads
// do not change between them. Unless spans are restricted, it reads the caches without a test, so
// callers check them first.
RefineGrid refineGridOf(const Comparator& c)
{
    RefineGrid g;
    if (c.spansRestricted) {
        g.a = c.roughWordsA;
        g.b = c.roughWordsB;
        g.lenA = c.spanA.end - c.spanA.start;
        g.lenB = c.spanB.end - c.spanB.start;
    } else if (c.scanGridUsed) {
        g.a = c.cacheA->scanWords.data();
        g.b = c.cacheB->scanWords.data();
        g.lenA = static_cast<int>(c.cacheA->scanWords.size());
        g.lenB = static_cast<int>(c.cacheB->scanWords.size());
    } else {
        g.a = c.cacheA->words.data();
        g.b = c.cacheB->words.data();
        g.lenA = static_cast<int>(c.cacheA->words.size());
        g.lenB = static_cast<int>(c.cacheB->words.size());
    }
    g.mask = refineMaskOf(c.roughBits, g.bitsPer);
    g.hop = std::max(1, c.roughHop);
    return g;
}

// Block threshold of the refine scan: a convincing rough score lowers the bar a good block needs.
float refineBlockThreshold(const MatcherSettings* ms, float roughScore)
{
    // Without settings the base is 0.66. A rough score of 0.7 lowers it to 0.63, while scores
    // under 0.6 leave it alone.
    if (!ms)
        return roughScore >= 0.6f ? std::min(0.9f * roughScore, 0.66f) : 0.66f;
    const float t = ms->refineMatchThreshold;
    if (roughScore < 0.6f)
        return t;
    // The threshold is 0.9 times the rough score if the configured one lies above that. Otherwise
    // the configured one holds, but not less than 0.5: with 0.45 and a score of 0.8 the result is
    // 0.5.
    return t > 0.9f * roughScore ? 0.9f * roughScore : std::max(t, 0.5f);
}

}  // namespace

// Scores each shift within the search range of candidates[0], one list entry per shift. For
// far-out shifts it appends a second group of entries around half the shift, marked as harmonic.
// It decides nothing itself; processMatchesRefine picks the peak from both groups.
void Comparator::scanRefine()
{
    if (candidates.empty() || !cacheA || !cacheB)
        return;
    const MatcherSettings* ms = settingsOf(matcher);
    const RefineGrid g = refineGridOf(*this);
    int range = ms ? ms->refineSearchRange : 16;
    if (range < 1)
        range = 16;

    // Slot i belongs to the shift S - range + i. A shift that is skipped leaves its entry empty,
    // with no votes, so the positions stay fixed.
    refineMatches.assign(static_cast<size_t>(2 * range + 1), RefineResultEntry());
    const int S = candidates[0].value;
    const float roughScore = candidates[0].score;
    const float threshold = refineBlockThreshold(ms, roughScore);
    const float scoreFloor = ms ? ms->minViableMatchScore : 0.2f;
    const RefineScorer scorer(g, threshold, scoreFloor);

    bool stop = false;
    for (int s = S - range; s <= S + range; ++s) {
        const size_t i = static_cast<size_t>(s - S + range);
        float score = 0.0f;
        int L = 0;
        if (!scorer.score(s, 0, S, roughScore, refineMatches[i], score, L))
            continue;
        ++refineProbes;
        refineScoreSum += score;
        // Only the centre can set the stop, when its overlap and score are both high enough. The
        // shifts to the left are done by then, so both sides of the peak are still looked at.
        if (ms && s == S && L >= ms->stopMatchMinWords && score >= ms->stopMatchRate) {
            if (bothNamed(cacheA, cacheB)) {
                Log::debug("STOP MATCH: \"%s\" & \"%s\"", stemOf(cacheA).c_str(), stemOf(cacheB).c_str());
                ReDivorizaLog::stopMatch(cacheA->link, cacheB->link);
            }
            stop = true;
        }
        // After a stop the walk goes on while the score does not fall. It ends at the first lower
        // or empty entry, which is kept, so the peak still has its right neighbour for the
        // parabola.
        if (stop && s > S) {
            const RefineResultEntry& prev = refineMatches[i - 1];
            const RefineResultEntry& cur = refineMatches[i];
            if (prev.votes != 0 && (cur.votes == 0 || prev.scoreSum - cur.scoreSum > 0.000001f))
                break;
        }
    }

    // Far-out shifts between clips of very unequal length may be a double of the true one:
    // look for a second peak around half the shift. The V3 window scan needs no such search.
    const int minLen = g.minLen();
    const int maxLen = g.maxLen();
    // All conditions must hold. Lengths of 60000 and 4000 with a shift of -25000 qualify, since
    // the shift is beyond 20000; the search is then centred on -12500.
    if (!switches.roughWindowsV3 && maxLen > 50000 && maxLen > 10 * minLen && std::abs(S) > maxLen / 3) {
        const int center = S / 2;
        float halfScore = 0.0f;
        int H = center;
        // Looks at every fourth shift, 251 in all, by the share of good blocks alone. The first of
        // equal shares is kept, and without any good block H stays at the centre.
        for (int h = center - 500; h <= center + 500; h += 4) {
            const float frac = scorer.blockShare(h);
            if (frac > halfScore) {
                halfScore = frac;
                H = h;
            }
        }
        if (bothNamed(cacheA, cacheB))
            Log::debug("[HARMONIC HALF] %s vs %s: center=%d bestHalf=%d (delta=%d) halfScore=%.4f origShift=%d",
                       stemOf(cacheA).c_str(), stemOf(cacheB).c_str(), center, H, H - center, halfScore, S);
        if (halfScore > 0.3f) {
            const size_t base = refineMatches.size();
            // 33 entries for the shifts H - 16 to H + 16, behind the primary ones. These looks do
            // not add to refineProbes or its score sum.
            refineMatches.resize(base + 33);
            for (int s = H - 16; s <= H + 16; ++s) {
                float score = 0.0f;
                int L = 0;
                scorer.score(s, 1, H, halfScore, refineMatches[base + 16 + static_cast<size_t>(s - H)], score, L);
            }
        }
    }
}

namespace {

// Clarity of the V3 path: the first candidate's own, else how far its rate stands above the
// global probe statistics of the scan.
float v3Clarity(const MatchValueT<int>& c, int n, double S, float roughSecond, float stepClarity)
{
    // A clarity that the search has already stored with the candidate takes precedence.
    if (c.clarity != 0.0f)
        return clamp01(c.clarity);
    const float m = c.votes ? c.scoreSum / static_cast<float>(c.votes) : c.score;
    if (n >= 3 && m > 0.0f) {
        // Half a point per probe is taken as chance. Only what the other probes scored above that
        // lowers the clarity: 10 probes with a sum of 6 and a rate and sum of 0.9 give 1 - 0.1 / 4
        // = 0.975.
        const double d = (m - 0.5) * n;
        if (d <= 0.000001)
            return 1.0f;
        return clamp01(static_cast<float>(1.0 - (S - c.scoreSum - 0.5 * n) / d));
    }
    // With too few probes a candidate that has votes gets 0. One without votes falls back to the
    // clarity computed from the runner-up, if there was one.
    if (c.votes != 0)
        return 0.0f;
    return roughSecond > 0.0f ? stepClarity : 0.0f;
}

// One line per expected shift of the pair: the shift in 750 ms blocks and the nearest rough
// candidate.
void traceCandidateTargets(const Comparator& cmp, const RefineGrid& g, int windowWords, float threshold, int unit500)
{
    std::vector<TargetShiftEntry> targets;
    collectTargetShiftsForPair(cmp.switches.candidateTargets, nameOr(cmp.cacheA, ""), nameOr(cmp.cacheB, ""),
                               targets);
    const std::vector<MatchValueT<int>>& cands = cmp.candidates;
    const float k = cmp.rates.clarity;
    const int n = cmp.globalProbes;
    const double S = cmp.globalScoreSum;
    const int N = static_cast<int>(cands.size());
    float C = 0.0f;
    // A candidate without a similarity sum contributes its score, so that it still counts among
    // the rivals.
    for (const MatchValueT<int>& c : cands)
        C += c.scoreSum > 0.0f ? c.scoreSum : c.score;
    for (const TargetShiftEntry& target : targets) {
        const int s = target.shift;
        const WindowEval t = evaluateWindows(g, s, windowWords, threshold, unit500);
        const MatchValueT<int>* nearestC = nullptr;
        for (const MatchValueT<int>& c : cands)
            if (!nearestC || std::abs(static_cast<int64_t>(c.value) - s) < std::abs(static_cast<int64_t>(nearestC->value) - s))
                nearestC = &c;
        // Both probes start from the pair's clarity and keep it if the target has no voting
        // window. They appear only in the trace line and do not feed back into the rates.
        float roughBufferProbe = k;
        float decompProbe = k;
        if (t.votes > 0 && t.matchRate > 0.0f) {
            float gProbe = k;
            if (n >= 3) {
                const double d = (t.matchRate - 0.5) * n;
                gProbe = d <= 0.000001 ? 1.0f : static_cast<float>(1.0 - ((S - t.scoreSum) - 0.5 * n) / d);
            }
            // The probe over the whole scan is preferred. Only if it equals the pair's clarity are
            // both values worked out from the candidate list.
            if (gProbe != k) {
                roughBufferProbe = k;
                decompProbe = gProbe;
            } else if (N > 0) {
                roughBufferProbe = static_cast<float>(
                    1.0 - ((0.5 * N + C) - t.scoreSum) / std::max(0.000001, (t.matchRate + 0.5) * N));
                const double dRough = N * (t.matchRate - 0.5);
                decompProbe = std::abs(dRough) > 0.000001
                                  ? static_cast<float>(1.0 - ((C - t.scoreSum) - 0.5 * N) / dRough)
                                  : gProbe;
            }
            roughBufferProbe = clamp01(roughBufferProbe);
            decompProbe = clamp01(decompProbe);
        }
        const int nearestShift = nearestC ? nearestC->value : 0;
        Log::debug("[CANDIDATE TRACE TARGET] %s vs %s label=%s shift=%d units=%d commonVotes=%d matchRate=%.4f "
                   "maxRate=%.4f count=%d blocks=%d overlap=%d scoreSum=%.4f area=%.6f area(reDivorizaDensity)=%.6f "
                   "area(reDivoriza500ms)=%.6f clarity(roughBufferProbe)=%.4f clarity(decompProbe)=%.4f roughRows=%zu "
                   "nearestShift=%d nearestDelta=%d nearestVotes=%d nearestMatchRate=%.4f nearestScore=%.4f",
                   nameOf(cmp.cacheA), nameOf(cmp.cacheB), target.label.c_str(), s, cmp.roughHop * s, t.votes,
                   t.matchRate, t.maxRate, t.count, t.blocks, t.overlap, t.scoreSum, t.area, t.density, t.density500,
                   roughBufferProbe, decompProbe, cands.size(), nearestShift,
                   nearestC ? std::abs(nearestShift - s) : 0, nearestC ? nearestC->votes : 0,
                   nearestC && nearestC->votes ? nearestC->scoreSum / nearestC->votes : 0.0f,
                   nearestC ? nearestC->score : 0.0f);
    }
}

}  // namespace

// Picks the peak from the refine entries and derives all rates from it: shift, sub-word position,
// area, clarity and grade. Later steps overwrite fields set by earlier ones when their switch is
// on, so the order of the steps decides which values remain.
void Comparator::processMatchesRefine()
{
    if (refineMatches.empty() || !cacheA || !cacheB)
        return;
    const MatcherSettings* ms = settingsOf(matcher);
    const RefineGrid g = refineGridOf(*this);
    const bool v3 = switches.roughWindowsV3;

    // 1. The best harmonic, primary and overall entries.
    const float minRate = ms ? ms->minRefineScore : 0.6f;
    // Three leaders are tracked: the best harmonic entry, the best primary one and the best of
    // both groups. On equal values the earlier entry stays.
    int harm = -1, prim = -1, best = -1;
    float harmAvg = 0.0f, primAvg = 0.0f, bestAvg = 0.0f;
    for (size_t i = 0; i < refineMatches.size(); ++i) {
        const RefineResultEntry& e = refineMatches[i];
        if (e.votes == 0)
            continue;
        const float a = e.scoreSum / static_cast<float>(e.votes);
        if (e.harmonic == 1) {
            // A harmonic entry needs only 0.2, while a primary one must reach the configured
            // minimum.
            if (a < 0.2f)
                continue;
            if (a > harmAvg) {
                harmAvg = a;
                harm = static_cast<int>(i);
            }
        } else {
            if (a < minRate)
                continue;
            if (e.harmonic == 0 && a > primAvg) {
                primAvg = a;
                prim = static_cast<int>(i);
            }
        }
        if (a > bestAvg) {
            bestAvg = a;
            best = static_cast<int>(i);
        }
    }

    // 2. The decision between the primary and the harmonic peak.
    const bool named = bothNamed(cacheA, cacheB);
    // The primary peak is preferred when the overall best leads it by less than 0.02. A harmonic
    // value of 0.85 against 0.84 therefore still gives the primary shift.
    auto chooseBest = [&]() {
        if (best >= 0 && prim >= 0 && best != prim && bestAvg - primAvg < 0.02f)
            return prim;
        return best;
    };
    auto preferHarmonic = [&]() {
        if (named)
            Log::debug("[HARMONIC PREFER] %s vs %s: harmonic shift=%d score=%.4f OVER primary shift=%d score=%.4f",
                       stemOf(cacheA).c_str(), stemOf(cacheB).c_str(), refineMatches[harm].shift, harmAvg,
                       prim >= 0 ? refineMatches[prim].shift : -1, primAvg);
        return harm;
    };
    int chosen = -1;
    // Harmonic entries exist only if the search around half the shift found enough good blocks,
    // and they are favoured from an average of 0.25 on: outside V3, 0.5 beats a primary peak of
    // 0.9. A primary peak of 0.99 or more is weighed by value only against a harmonic below 0.8
    // and between two files with video. Under V3 the harmonic must lead a primary peak by more
    // than 0.02.
    if (harm < 0) {
        chosen = chooseBest();
    } else if (harmAvg < 0.25f) {
        chosen = (v3 && prim >= 0 && harmAvg > primAvg + 0.02f) ? preferHarmonic() : chooseBest();
    } else if (v3 && prim >= 0 && harmAvg <= primAvg + 0.02f) {
        chosen = chooseBest();
    } else if (prim < 0 || primAvg < 0.99f || harmAvg >= 0.8f) {
        chosen = preferHarmonic();
    } else if (fileOf(cacheA) && fileOf(cacheB) && fileOf(cacheA)->hasVideo && fileOf(cacheB)->hasVideo) {
        Log::debug("[HARMONIC KEEP PRIMARY] %s vs %s: primary shift=%d score=%.4f over harmonic shift=%d score=%.4f",
                   stemOf(cacheA).c_str(), stemOf(cacheB).c_str(), refineMatches[prim].shift, primAvg,
                   refineMatches[harm].shift, harmAvg);
        chosen = chooseBest();
    } else {
        chosen = preferHarmonic();
    }
    Log::debug("[REFINE DECISION] bestHarmonicIdx=%d harmonicAvg=%.4f bestPrimaryIdx=%d primaryAvg=%.4f bestIdx=%d "
               "totalResults=%d",
               harm, harmAvg, prim, primAvg, chosen, static_cast<int>(refineMatches.size()));
    // Without an acceptable entry the rates keep only the rough values. fillMatchInfo then takes
    // the rough shift as the result.
    if (chosen < 0)
        return;
    // A reference into the list, so the list must not be resized below this line.
    RefineResultEntry& E = refineMatches[static_cast<size_t>(chosen)];
    const float r = E.scoreSum / static_cast<float>(E.votes);

    // 3. The rough runner-up: the best candidate well away from the chosen peak.
    float roughBest = 0.0f;
    float roughSecond = 0.0f;
    if (!candidates.empty()) {
        roughBest = candidates[0].score;
        // Distances are measured from the centre of the peak's own group, which for a harmonic
        // peak is the half shift. A centre of 0 falls back to the first candidate's shift.
        const int ref = E.center != 0 ? E.center : candidates[0].value;
        const int64_t ovRef = std::max(0, g.overlap(ref));
        for (size_t j = 1; j < candidates.size(); ++j) {
            const MatchValueT<int>& c = candidates[j];
            // The same conditions as for the rough ranking: more than 150 words away and at least
            // half the overlap.
            if (std::abs(static_cast<int64_t>(c.value) - ref) > kCompetitorDistance &&
                2 * static_cast<int64_t>(std::max(0, g.overlap(c.value))) >= ovRef) {
                roughSecond = c.score;
                break;
            }
        }
    }

    // 4. Refine fields.
    const int hop = g.hop;
    rates.refineRate = r;
    // The entry holds the shift relative to the spans, the rates that of the whole sequences.
    // Lookups on the grid below therefore go on using E.shift.
    rates.refineShift = E.shift + (spansRestricted ? spanOffset : 0);
    rates.hasPrecise = 0;
    rates.maxRate = E.blockRate;
    // Position in samples, for now the whole-word shift times the hop. The parabola may refine it.
    rates.precise = hop * rates.refineShift;
    E.precise = rates.precise;

    // 5. Sub-word shift from a parabola through the peak and its two neighbours.
    const size_t e = static_cast<size_t>(chosen);
    if (e > 0 && e + 1 < refineMatches.size()) {
        const RefineResultEntry& p = refineMatches[e - 1];
        const RefineResultEntry& n = refineMatches[e + 1];
        // The entries next to each other in the list must also be neighbours in shift and belong
        // to the same group. Harmonic entries follow directly after the primary ones, and skipped
        // shifts are empty, so this is not a matter of course.
        if (p.votes != 0 && n.votes != 0 && p.harmonic == E.harmonic && n.harmonic == E.harmonic &&
            p.shift == E.shift - 1 && n.shift == E.shift + 1) {
            const double y0 = static_cast<double>(p.scoreSum / p.votes);
            const double y1 = static_cast<double>(E.scoreSum / E.votes);
            const double y2 = static_cast<double>(n.scoreSum / n.votes);
            const double curve = y0 - 2.0 * y1 + y2;
            // The peak must not lie below either neighbour, and three equal values have no
            // curvature to divide by.
            if (y0 <= y1 && y2 <= y1 && std::abs(curve) > 1e-9) {
                // Values of 0.80, 0.90 and 0.86 give a curvature of -0.14 and a delta of 0.214. At
                // shift 100 and a hop of 220 the position becomes 22047 instead of 22000. The peak
                // cannot move by more than half a word.
                const double delta = std::clamp(0.5 * (y0 - y2) / curve, -0.5, 0.5);
                const int precise = nearest((delta + rates.refineShift) * hop);
                // The mark is set only if rounding leaves a real difference to the whole-word
                // position.
                if (precise != hop * rates.refineShift) {
                    rates.precise = precise;
                    rates.hasPrecise = 1;
                    E.precise = precise;
                }
            }
        }
    }

    // 6. Overlap in blocks and area at the chosen shift.
    const bool asymmetric = g.asymmetric();
    const int L = g.overlap(E.shift);
    const int Lc = std::max(0, L);
    // Whole blocks of 100 words, but at least 1: an overlap of 150 counts as 1 and one of 250 as
    // 2.
    const int blocks = L > 199 ? Lc / kBlockWords : 1;
    // From here on rates.overlap is a number of blocks, not of words. The length in words stays in
    // the local L.
    rates.overlap = blocks;
    rates.votes = static_cast<uint16_t>(std::min(blocks, kMaxVotes));
    Log::debug("OverlapMath: %s vs %s: shift=%d sizeA=%d sizeB=%d len=%d blocks=%d votes=%d", nameOf(cacheA),
               nameOf(cacheB), E.shift, g.lenA, g.lenB, Lc, blocks, E.votes);
    int norm = asymmetric ? g.maxLen() : g.minLen();
    if (norm < 2)
        norm = 1;
    // Covered share of the shorter sequence, or of the longer one when the lengths are very
    // unequal.
    rates.area = std::min(1.0f, static_cast<float>(Lc) / static_cast<float>(norm));

    // 7. Clarity: how far the best rough candidate stands above the runner-up.
    float clarity = 1.0f;
    if (roughSecond > 0.0f && roughBest > 0.0f)
        clarity = clamp01((roughBest - roughSecond) / std::max(0.000001f, roughBest - floor));
    // Very unequal lengths get at least 0.5, except under V3, which replaces the value by its own
    // measure.
    if (!v3 && asymmetric)
        clarity = std::max(clarity, 0.5f);
    else if (v3)
        clarity = candidates.empty() ? 0.0f : v3Clarity(candidates[0], globalProbes, globalScoreSum, roughSecond, clarity);
    rates.clarity = clarity;
    Log::debug("[CLARITY] refineBest=%.4f (shift %d), roughSecondBest=%.4f -> clarity=%.4f", r, rates.refineShift,
               roughSecond, clarity);

    // 8. Hybrid re-scoring: the chosen shift in windows of 750 ms.
    const int rate = sampleRateOf(matcher);
    // The window length comes from the settings in milliseconds. Without settings, 8268.75 samples
    // stand for 750 ms at 11025 Hz.
    const int windowWords =
        ms ? windowMsToFragments(ms->refineWindowSize, rate, hop) : std::max(1, nearest(8268.75 / hop));
    const int unit500 = std::max(1, nearest(rate * 0.5 / hop));
    const float windowThreshold = ms ? ms->refineMatchThreshold : 0.66f;
    if (switches.hybridGrade) {
        const WindowEval h = evaluateWindows(g, E.shift, windowWords, windowThreshold, unit500);
        // Without a voting window the rates of the steps above remain.
        if (h.votes > 0) {
            const int v = h.votes;
            rates.overlap = v;
            rates.votes = static_cast<uint16_t>(std::min(v, kMaxVotes));
            rates.maxRate = std::max(h.maxRate, rates.maxRate);
            rates.refineRate = h.scoreSum / static_cast<float>(v);
            // Area changes its meaning here: it is the votes, each counted as 500 ms, against the
            // overlap.
            rates.area = std::min(1.0f, static_cast<float>(unit500) * v / static_cast<float>(std::max(1, L)));
            if (!candidates.empty()) {
                float C = 0.0f;
                for (const MatchValueT<int>& c : candidates)
                    C += c.scoreSum > 0.0f ? c.scoreSum : c.score;
                // The count is at least the configured number of passes. With few votes the half
                // point per pass outweighs the sum, and the clarity falls.
                const float kk = static_cast<float>(std::max(ms ? ms->maxRoughPasses : 4, v));
                rates.clarity = clamp01(1.0f - ((0.5f * kk + C) - h.scoreSum) /
                                                   std::max(0.000001f, (rates.refineRate + 0.5f) * kk));
            }
            Log::debug("[HYBRID GRADE] %s vs %s shift=%d matchRate=%.4f votes=%d area=%.6f clarity=%.4f",
                       nameOf(cacheA), nameOf(cacheB), E.shift, rates.refineRate, v, rates.area, rates.clarity);
        }
    }

    // 9. Provisional grade.
    float R = rates.refineRate;
    float k = rates.clarity;
    float a = rates.area;
    if (!asymmetric && !switches.hybridGrade && !v3) {
        // A strong rate makes up for a middling clarity: a rate of 0.96 with a clarity of 0.3 is
        // graded as if it were 0.85. With a rate of 0.9 to 0.95, or a clarity of 0.2 to 0.25, it
        // is raised to 0.7, and below 0.2 nothing is raised.
        if (R >= 0.95f && k >= 0.25f) {
            k = std::max(k, 0.85f);
            if (L > 599)
                a = std::max(a, 0.4f);
        } else if ((R >= 0.95f && k < 0.25f) || (R >= 0.9f && R < 0.95f)) {
            if (k >= 0.2f) {
                k = std::max(k, 0.7f);
                if (L > 599)
                    a = std::max(a, 0.25f);
            }
        }
    }
    // The number of blocks, if there is one, else the votes, else the overlap in words.
    int nCount = rates.overlap >= 1 ? rates.overlap : (rates.votes != 0 ? rates.votes : std::max(1, Lc));
    const uint16_t n16 = static_cast<uint16_t>(nCount);
    const float t = ms ? ms->refineMatchThreshold : 0.66f;
    const int passes = ms ? ms->maxRoughPasses : 4;
    float grade = 0.0f;
    if (n16 != 0 && R > 0.0f) {
        // The exponent shrinks as the rate rises, so a good rate is hardly reduced. A rate of 0.9
        // with a threshold of 0.66 gives 0.76^5 = 0.25 and a factor of 0.97.
        const float exponent = static_cast<float>(powf64(std::max(0.0f, t + 1.0f - R), 5.0f));
        const float f1 = static_cast<float>(powf64(R, exponent));
        // Punishes few blocks: with 4 passes and 10 blocks the factor is 0.8^0.1 = 0.98, while 2
        // blocks or fewer make it, and with it the grade, 0.
        const float f2 = static_cast<float>(
            powf64(std::max(0.0f, 1.0f - static_cast<float>(passes) / (2.0f * static_cast<float>(n16))), 0.1f));
        const float kc = clamp01(k);
        // Clarity has a mild effect unless it is 0, which makes the grade 0. With 0.85 the factor
        // is 0.99, and the example of a rate of 0.9 and 10 blocks ends at a grade of about 0.94.
        const float f3 = kc > 0.0f ? static_cast<float>(powf64(kc, (1.0f - kc) * 0.25f)) : 0.0f;
        const float product = std::max(0.0f, f1 * f2 * f3);
        grade = static_cast<float>(powf64(product, 1.15f));
    }
    rates.grade = grade;

    // 10. Under V3 the first rough candidate grades the pair.
    if (v3 && !candidates.empty()) {
        // Replaces area, votes, overlap, grade and the rough rate by those of the candidate. The
        // refine rate and shift chosen above stay.
        const MatchValueT<int>& c = candidates[0];
        const int v = c.votes;
        const float m = v ? c.scoreSum / static_cast<float>(v) : c.score;
        const float mx = c.maxRate > 0.0f ? c.maxRate : m;
        // Votes times this value are the covered words, set against areaMass if the search stored
        // one, else against the overlap at the candidate's shift. Without votes the area is 0.
        const int w = c.blocks >= 1 ? c.blocks : windowWords;
        const int D = c.areaMass >= 1 ? c.areaMass : g.overlap(c.value);
        const float a3 = v == 0 || D < 1 ? 0.0f : std::min(1.0f, static_cast<float>(v) * w / static_cast<float>(D));
        grade = reDivorizaRoughGrade(m, c.votes, mx, a3, ms ? std::max(1, ms->maxRoughPasses) : 4);
        rates.area = a3;
        rates.votes = c.votes;
        rates.overlap = v;
        rates.roughRate = m;
        rates.grade = grade;
        rates.maxRate = mx;
        Log::debug("[GRADE V3 ROUGH] %s vs %s shift=%d matchRate=%.4f votes=%d maxRate=%.4f area=%.4f clar=%.4f -> "
                   "grade=%.4f",
                   nameOf(cacheA), nameOf(cacheB), c.value, m, v, mx, a3, rates.clarity, grade);
        // Only brings the values of the next log line into step with the new grade.
        R = m;
        k = rates.clarity;
        a = a3;
    }

    // 11.
    Log::debug("[GRADE] %s vs %s matchRate=%.4f clar=%.4f area=%.6f overlap=%d asymmetric=%d sA=%d sB=%d -> "
               "grade=%.4f",
               nameOf(cacheA), nameOf(cacheB), R, k, a, Lc, asymmetric ? 1 : 0, g.lenA, g.lenB, grade);

    // 12. The chosen shift in 750 ms blocks, for the closing diagnostics.
    const WindowEval ew = evaluateWindows(g, E.shift, windowWords, windowThreshold, unit500);
    const bool debugOn = Log::g_level.load(std::memory_order_relaxed) <= Log::Debug;

    float globalProbe = rates.clarity;
    // Estimates how far the peak stands out from all refine probes. Without probes or voting
    // windows the present clarity is used.
    if (refineProbes >= 1 && ew.votes > 0 && ew.matchRate > 0.0f)
        globalProbe = clamp01(static_cast<float>(
            1.0 - ((refineScoreSum - ew.scoreSum) + 0.5 * refineProbes) / ((ew.matchRate + 0.5) * refineProbes)));
    // 13. How the expected shifts of a named pair fared.
    if (switches.traceCandidateTargets)
        traceCandidateTargets(*this, g, windowWords, windowThreshold, unit500);

    // 14. A run of near-perfect 750 ms blocks replaces the refine rates.
    if (switches.grade750ms && ew.votes > 3 && rates.refineRate >= 0.94f) {
        rates.overlap = ew.votes;
        rates.refineRate = ew.matchRate;
        rates.area = std::max(ew.area, rates.area);
        rates.votes = static_cast<uint16_t>(std::min(ew.votes, kMaxVotes));
        rates.maxRate = ew.maxRate;
        rates.clarity = std::max(globalProbe, rates.clarity);
        // The grade is judged anew from the replaced rates. Without a matcher the valid mark stays
        // as it was.
        if (matcher)
            rates.valid = matcher->gradeMatch(&rates) ? 1 : 0;
        Log::debug("[GRADE 750MS] %s vs %s shift=%d votes=%d matchRate=%.4f area=%.6f clarity=%.4f -> grade=%.4f "
                   "valid=%d",
                   nameOf(cacheA), nameOf(cacheB), E.shift, ew.votes, rates.refineRate, rates.area, rates.clarity,
                   rates.grade, rates.valid);
    }

    // 15. Closing lines.
    const float fragmentSeconds = static_cast<float>(roughHop) * 100.0f / static_cast<float>(rate);
    Log::debug("[CANDIDATE TRACE] %s vs %s shift=%d units=%d current commonVotes=%d timeFragmentDuration=%.3f "
               "matchRate=%.4f maxRate=%.4f count=%d area=%.6f clarity=%.4f grade=%.4f",
               nameOf(cacheA), nameOf(cacheB), E.shift, roughHop * E.shift,
               rates.overlap >= 1 ? rates.overlap : rates.votes, fragmentSeconds, rates.refineRate,
               rates.maxRate > 0.0f ? rates.maxRate : rates.refineRate,
               rates.votes != 0 ? static_cast<int>(rates.votes) : rates.overlap, rates.area, rates.clarity,
               rates.grade);

    if (!debugOn)
        return;  // what follows only feeds the closing diagnostic line
    int windowVotes = 0;
    int windowAccepted = 0;
    for (const RefineResultEntry& entry : refineMatches) {
        // Entries that were never scored look like this. A scored entry for shift 0 without votes
        // looks the same and is left out of the diagnostic as well.
        if (entry.shift == 0 && entry.votes == 0 && entry.scoreSum == 0.0f)
            continue;
        if (g.overlap(entry.shift) <= 0)
            continue;
        const int v = evaluateWindows(g, entry.shift, windowWords, windowThreshold, unit500).votes;
        windowVotes += v;
        windowAccepted += v > 0;
    }
    float C = 0.0f;
    for (const MatchValueT<int>& c : candidates)
        C += c.scoreSum > 0.0f ? c.scoreSum : c.score;
    const int N = static_cast<int>(candidates.size());
    float roughBufferProbe = rates.clarity;
    float decompProbe = rates.clarity;
    if (N > 0 && ew.votes > 0 && ew.matchRate > 0.0f) {
        roughBufferProbe = clamp01(static_cast<float>(
            1.0 - ((C - ew.scoreSum) + 0.5 * N) / std::max(0.000001, (ew.matchRate + 0.5) * N)));
        const double dGlobal = globalProbes * (ew.matchRate - 0.5);
        const double dRough = N * (ew.matchRate - 0.5);
        if (globalProbes >= 3 && std::abs(dGlobal) > 0.000001)
            decompProbe = clamp01(
                static_cast<float>(1.0 - ((globalScoreSum - 0.5 * globalProbes) - ew.scoreSum) / dGlobal));
        else if (std::abs(dRough) > 0.000001)
            decompProbe = clamp01(static_cast<float>(1.0 - ((C - ew.scoreSum) - 0.5 * N) / dRough));
    }
    Log::debug("[CANDIDATE TRACE 750MS] %s vs %s shift=%d units=%d commonVotes=%d timeFragmentDuration=0.750 "
               "matchRate=%.4f maxRate=%.4f count=%d blocks=%d overlap=%d scoreSum=%.4f area=%.6f "
               "area(reDivorizaDensity)=%.6f area(reDivoriza500ms)=%.6f clarity(current)=%.4f "
               "clarity(globalProbe)=%.4f clarity(reDivorizaProbe)=%.4f clarity(roughBufferProbe)=%.4f "
               "clarity(decompProbe)=%.4f windowVotes=%d windowAccepted=%d globalProbes=%d globalScoreSum=%.4f "
               "totalRows=%d totalScore=%.4f roughRows=%zu",
               nameOf(cacheA), nameOf(cacheB), E.shift, roughHop * E.shift, ew.votes, ew.matchRate, ew.maxRate,
               ew.count, ew.blocks, ew.overlap, ew.scoreSum, ew.area, ew.density, ew.density500, rates.clarity,
               globalProbe, globalProbe, roughBufferProbe, decompProbe, windowVotes, windowAccepted, globalProbes,
               globalScoreSum, refineProbes, refineScoreSum, candidates.size());
}

// Completes the rates after the refine stage, so that a pair with a rough match also has a refine
// shift, a position, an area and an overlap. It fills only what is missing, apart from the valid
// mark. Without a matcher it leaves the rates alone.
void Comparator::fillMatchInfo()
{
    if (!matcher)
        return;
    const int hop = std::max(1, roughHop);
    // Reached only when the rough rate is still empty; normally processMatchesRough has set it.
    if (!candidates.empty() && rates.roughRate <= 0.0f) {
        rates.roughRate = candidates[0].score;
        rates.roughShift = candidates[0].value;
    }
    // The refine stage found no peak, so the rough shift becomes the result. The position is then
    // the whole-word one, without the mark for a sub-word shift, and the pair counts as valid.
    if (rates.refineRate <= 0.0f && rates.roughRate > 0.0f) {
        rates.hasPrecise = 0;
        rates.refineRate = rates.roughRate;
        rates.refineShift = rates.roughShift;
        rates.precise = hop * rates.roughShift;
        rates.valid = 1;
    } else {
        // A position of 0 is legitimate for shift 0, so it is computed only when the shift is
        // another one.
        if (rates.precise == 0 && rates.refineShift != 0)
            rates.precise = hop * rates.refineShift;
        rates.valid = rates.refineRate > 0.0f ? 1 : 0;
    }
    // An area of 0 is taken as not measured and set to full coverage.
    if (rates.area <= 0.0f)
        rates.area = 1.0f;
    // The overlap is counted on the grid that was scanned, by the same block rule as in the refine
    // stage: 100-word blocks from 200 words on, otherwise 1.
    if (rates.overlap < 1 && cacheA && cacheB) {
        const std::vector<uint32_t>& wa = scanGridUsed ? cacheA->scanWords : cacheA->words;
        const std::vector<uint32_t>& wb = scanGridUsed ? cacheB->scanWords : cacheB->words;
        const int L = overlapAt(rates.refineShift, static_cast<int>(wa.size()), static_cast<int>(wb.size()));
        const int blocks = L > 199 ? L / kBlockWords : 1;
        rates.overlap = blocks;
        rates.votes = static_cast<uint16_t>(std::min(blocks, kMaxVotes));
    }
    Log::debug("fillMatchInfo: rough=%d/%.4f refine=%d/%.4f grade=%.4f precise=%d hasPrecise=%d valid=%d",
               rates.roughShift, rates.roughRate, rates.refineShift, rates.refineRate, rates.grade, rates.precise,
               rates.hasPrecise, rates.valid);
}

void Comparator::logOut()
{
    // Logs the result even if the refine stages did not run, in which case the refine values are
    // still those of the reset.
    if (!cacheA || !cacheB)
        return;
    Log::debug("Comparator: %s vs %s \u2192 shift=%d score=%.4f (rough=%d/%.4f)", nameOf(cacheA), nameOf(cacheB),
               rates.refineShift, rates.refineRate, rates.roughShift, rates.roughRate);
    // The list starts with the chosen candidate and shows at most ten.
    const size_t n = std::min(candidates.size(), static_cast<size_t>(kLogOutCandidates));
    for (size_t i = 0; i < n; ++i)
        Log::debug("ROUGH[%d]=%d (%.4f) ", static_cast<int>(i), candidates[i].value, candidates[i].score);
}
