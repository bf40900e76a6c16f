/*
 * Drives a Comparator over synthetic word sequences and checks the shift between them, the scores
 * and the wording of log lines. Whole comparisons call init and then run: the rough stage fills
 * candidates and floor, the refine stage fills refineMatches, and both leave their outcome in
 * rates. Tests of a single stage call init, write the fields an earlier stage would have left
 * (candidates, floor, roughHop, refineMatches) and then call that stage alone. A separate scan,
 * written word by word, gives the expected candidates for the rough search. Throughout, a shift s
 * pairs word i of a with word i + s of b.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "classic/Comparator.h"
#include "classic/Matcher.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSound.h"
#include "tests/classic/ComparatorFixture.h"

using tarvelo::test::LogCapture;
using tarvelo::test::Prng;
using namespace comparator_fixture;

namespace {

// Compares field by field, with exact float equality, against a default-constructed block, so even
// a tiny leftover value makes it false. A field missing from this chain is not checked: extend it
// when MatchRates grows.
bool isEmpty(const MatchRates& r)
{
    const MatchRates e;
    return r.roughRate == e.roughRate && r.votes == e.votes && r.roughShift == e.roughShift &&
           r.refineRate == e.refineRate && r.refineShift == e.refineShift && r.grade == e.grade &&
           r.maxRate == e.maxRate && r.clarity == e.clarity && r.area == e.area && r.overlap == e.overlap &&
           r.precise == e.precise && r.hasPrecise == e.hasPrecise && r.valid == e.valid;
}

// The format attribute lets the compiler check the arguments against the format string. It sits on
// a declaration of its own because GCC does not accept it in this place on a function definition.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf never writes past buf: text longer than 1023 characters is cut and still
    // terminated. An expected log line that long would then no longer match the real one.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

}  // namespace

// --- Whole comparisons of synthetic fingerprints -----------------------------------------------

struct ShiftCase {
    const char* name;
    int lenA;
    int lenB;
    // Position in b minus position in a, in words. It is negative when the common part lies
    // further into a: at -9002, word 0 of b pairs with word 9002 of a.
    int shift;
    double noise;
    bool scanGrid;  // compare 3-band scan words of 150 samples instead of the main words
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of dumping the raw bytes of the struct.
void PrintTo(const ShiftCase& c, std::ostream* os)
{
    *os << c.name;
}


class ComparatorShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ComparatorShift, RoughAndRefineFindTheShift)
{
    const ShiftCase& c = GetParam();
    Rig rig;
    // The generated words must be as wide as the grid under test: scan words carry compareBinCount
    // bits, main words 32.
    const int bits = c.scanGrid ? rig.settings.compareBinCount : 32;
    // The seed is fixed but depends on lenA, so each run repeats the same data while cases of
    // different length get different words.
    ShiftedPair p = shiftedPair(c.lenA, c.lenB, c.shift, c.noise, 77 + c.lenA, bits);
    // In a scan-grid case the main words stay empty and the data goes in as the third argument, so
    // a shift can come only from the scan words. The move leaves p.a empty; it must not be read
    // afterwards.
    SynchroCache* a = c.scanGrid ? rig.add("a.wav", {}, std::move(p.a)) : rig.add("a.wav", std::move(p.a));
    SynchroCache* b = c.scanGrid ? rig.add("b.wav", {}, std::move(p.b)) : rig.add("b.wav", std::move(p.b));
    const int hop = c.scanGrid ? rig.settings.scanHopSize : rig.former.hopSize;

    Comparator cmp(&rig.matcher);
    cmp.init(a, b);
    cmp.run();

    ASSERT_FALSE(cmp.candidates.empty());
    // Checks which grid was really used. Without it, a comparison on the wrong grid could still
    // report the right shift in words and fail only in its sample position.
    EXPECT_EQ(cmp.scanGridUsed, c.scanGrid);
    EXPECT_EQ(cmp.roughHop, hop);
    EXPECT_EQ(cmp.rates.roughShift, c.shift);
    EXPECT_EQ(cmp.rates.refineShift, c.shift);
    EXPECT_GT(cmp.rates.refineRate, 0.8f);
    EXPECT_EQ(cmp.rates.valid, 1);
    // precise counts samples, not words: the shift times the hop of the grid in use. Interpolation
    // between neighbouring shifts may move it off the whole-word position, hence the tolerance of
    // half a hop.
    EXPECT_NEAR(cmp.rates.precise, static_cast<double>(c.shift) * hop, hop / 2.0);
    EXPECT_GT(cmp.rates.grade, 0.5f);
}

// In every row the shorter sequence lies wholly inside the longer one at the true shift.
// ExhaustiveScan, for example, places 1000 words at 700 to 1699 of 3000, so the full shorter
// length overlaps and no row depends on the minimum-overlap rules.
INSTANTIATE_TEST_SUITE_P(
    Synthetic, ComparatorShift,
    ::testing::Values(ShiftCase{"ExhaustiveScan", 1000, 3000, 700, 0.05, false},
                      ShiftCase{"TwoLevelScan", 6000, 20000, 9001, 0.08, false},
                      ShiftCase{"NegativeShift", 20000, 6000, -9002, 0.08, false},
                      ShiftCase{"IdenticalCopiesGiveZero", 3000, 3000, 0, 0.0, false},
                      ShiftCase{"ScanWords", 4000, 30000, 12345, 0.04, true}),
    [](const ::testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

TEST(Comparator, IdenticalSequencesWithoutMatcherScoreOneWithoutEarlyStop)
{
    const auto words = randomWords(1000, 5);
    SynchroCache a(nullptr), b(nullptr);
    a.words = words;
    b.words = words;
    // Bit 0 never counts: flipping it everywhere changes nothing.
    for (uint32_t& w : b.words)
        w ^= 1u;
    DebugLog debug;
    LogCapture log;
    Comparator cmp(nullptr);
    cmp.init(&a, &b);
    cmp.run();
    ASSERT_FALSE(cmp.candidates.empty());
    EXPECT_EQ(cmp.candidates[0].value, 0);
    // With all ten blocks voting and no differing compared bit, the score is 0.7 x 1 + 0.3 x 10 /
    // 10 = 1. The ten votes checked next are the 1000 words cut into blocks of 100.
    EXPECT_EQ(cmp.candidates[0].score, 1.0f);
    EXPECT_EQ(cmp.candidates[0].votes, 10);
    EXPECT_FALSE(log.contains("STOP MATCH early"));
    // No matcher: the refine stage runs but the result block is not completed.
    EXPECT_EQ(cmp.rates.refineShift, 0);
    EXPECT_EQ(cmp.rates.valid, 0);
}

// A pair of two zero words does not count, so no shift collects enough pairs to be scored. With no
// scores at all the floor stays 0, and the refine stage, having no candidate to search around,
// leaves its list and the result block at their defaults.
TEST(Comparator, ZeroWordsGiveNoCandidate)
{
    Rig rig;
    SynchroCache* a = rig.add("a.wav", std::vector<uint32_t>(2000, 0u));
    SynchroCache* b = rig.add("b.wav", std::vector<uint32_t>(3000, 0u));
    Comparator cmp(&rig.matcher);
    cmp.init(a, b);
    cmp.run();
    EXPECT_TRUE(cmp.candidates.empty());
    EXPECT_TRUE(cmp.refineMatches.empty());
    EXPECT_TRUE(isEmpty(cmp.rates));
    EXPECT_EQ(cmp.floor, 0.0f);
}

TEST(Comparator, LongIdenticalRunStopsEarly)
{
    Rig rig;
    // 20001 words on each side give 20001 + 20001 - 1 = 40001 shifts, the count expected in the
    // coarse scan line below.
    const auto words = randomWords(20001, 9);
    SynchroCache* a = rig.add("cam_a.mov", words);
    SynchroCache* b = rig.add("rec_b.wav", words);
    DebugLog debug;
    LogCapture log;
    Comparator cmp(&rig.matcher);
    cmp.init(a, b);
    cmp.run();

    EXPECT_TRUE(log.has("[DBG] Matcher: STOP MATCH early (high confidence 1.0000 at shift 0)"));
    EXPECT_TRUE(log.contains("[INF] [ROUGH COARSE] cam_a.mov <-> rec_b.wav shifts=40001 coarseStride=4 windows="));
    ASSERT_FALSE(cmp.candidates.empty());
    EXPECT_EQ(cmp.candidates[0].value, 0);
    // The refine scan reports the stop match and ends once the score falls right of the peak.
    EXPECT_TRUE(log.has("[DBG] STOP MATCH: \"cam_a\" & \"rec_b\""));
    EXPECT_TRUE(log.has("STOP MATCH: \"cam_a\" & \"rec_b\""));
    const int range = rig.settings.refineSearchRange;
    // The list is sized for the full range up front and index range stands for the centre shift.
    // Stopping early does not shorten it, so the tail has to be told apart from scored entries.
    ASSERT_EQ(cmp.refineMatches.size(), static_cast<size_t>(2 * range + 1));
    EXPECT_EQ(cmp.refineMatches[range].shift, 0);
    EXPECT_EQ(cmp.refineMatches[range + 1].shift, 1);
    // Entries past the stop keep their default shift of 0, although a completed scan would hold 2,
    // 3 and so on here. The ASSERT ends the test at the first wrong entry instead of reporting
    // each one.
    for (size_t i = range + 2; i < cmp.refineMatches.size(); ++i)
        ASSERT_EQ(cmp.refineMatches[i].shift, 0) << i;
    // Probed are the range shifts left of the peak, the peak itself and the one shift right of it
    // whose score falls: range + 2.
    EXPECT_EQ(cmp.refineProbes, range + 2);
    EXPECT_EQ(cmp.rates.refineShift, 0);
    EXPECT_EQ(cmp.rates.valid, 1);
}

TEST(Comparator, LevelOneLeavesTheRefineFieldsEmpty)
{
    Rig rig;
    ShiftedPair p = shiftedPair(1000, 3000, 400, 0.05, 3);
    SynchroCache* a = rig.add("a.wav", std::move(p.a));
    SynchroCache* b = rig.add("b.wav", std::move(p.b));
    Comparator cmp(&rig.matcher);
    // The last argument is the level: 1 ends after the rough stage, where the other tests pass 2
    // or leave it out to get the refine stage too. The spans cover both sequences completely, so
    // they restrict nothing.
    cmp.init(a, b, {0, 1000}, {0, 3000}, 1);
    cmp.run();
    ASSERT_FALSE(cmp.candidates.empty());
    EXPECT_EQ(cmp.rates.roughShift, 400);
    EXPECT_EQ(cmp.rates.refineRate, 0.0f);
    EXPECT_EQ(cmp.rates.refineShift, 0);
    EXPECT_EQ(cmp.rates.precise, 0);
    EXPECT_EQ(cmp.rates.valid, 0);
    EXPECT_TRUE(cmp.refineMatches.empty());
}

// A Comparator can be used again through another init. The second pair is silent and produces
// nothing of its own, so any value that is not a default after the second run must be left over
// from the first.
TEST(Comparator, SecondRunKeepsNothingOfTheFirst)
{
    Rig rig;
    ShiftedPair p = shiftedPair(1000, 3000, 400, 0.05, 4);
    SynchroCache* a = rig.add("a.wav", std::move(p.a));
    SynchroCache* b = rig.add("b.wav", std::move(p.b));
    SynchroCache* z1 = rig.add("z1.wav", std::vector<uint32_t>(1000, 0u));
    SynchroCache* z2 = rig.add("z2.wav", std::vector<uint32_t>(1000, 0u));
    Comparator cmp(&rig.matcher);
    cmp.init(a, b);
    cmp.run();
    // Has to hold before the second run: if the first comparison had found nothing, the checks for
    // leftovers would pass without proving anything.
    ASSERT_EQ(cmp.rates.refineShift, 400);
    cmp.init(z1, z2);
    cmp.run();
    EXPECT_TRUE(cmp.candidates.empty());
    EXPECT_TRUE(cmp.refineMatches.empty());
    EXPECT_TRUE(isEmpty(cmp.rates));
    EXPECT_EQ(cmp.refineProbes, 0);
}

TEST(Comparator, SpanRestrictionComparesOnlyTheSpans)
{
    Rig rig;
    // b holds a copy of a's second half at word 5000; the spans cut both down to that part.
    auto wa = correlatedWords(4000, 21);
    auto wb = correlatedWords(12000, 22);
    // Words 2000 to 3999 of a land at 5000 to 6999 of b, so the true shift between the full
    // sequences is 5000 - 2000 = 3000.
    std::copy(wa.begin() + 2000, wa.end(), wb.begin() + 5000);
    SynchroCache* a = rig.add("a.wav", wa);
    SynchroCache* b = rig.add("b.wav", wb);
    ::setenv("TARVELO_EXPERIMENT_RESPECT_COMPARATOR_SPANS", "", 1);
    Comparator cmp(&rig.matcher);
    cmp.init(a, b, {2000, 4000}, {4000, 8000}, 2);
    cmp.run();
    ::unsetenv("TARVELO_EXPERIMENT_RESPECT_COMPARATOR_SPANS");
    EXPECT_TRUE(cmp.spansRestricted);
    // The offset is the start of b's span minus the start of a's span, 4000 - 2000. Inside the
    // spans the copy begins at 5000 - 4000 = 1000, and 1000 + 2000 gives the shift of 3000 in the
    // full sequences.
    EXPECT_EQ(cmp.spanOffset, 2000);
    ASSERT_FALSE(cmp.candidates.empty());
    EXPECT_EQ(cmp.candidates[0].value, 1000);  // span-relative
    EXPECT_EQ(cmp.rates.roughShift, 3000);     // cache-relative
    EXPECT_EQ(cmp.rates.refineShift, 3000);

    // Without the switch the same spans are ignored. The switches are read once per run, so
    // the comparison without them runs under a matcher of its own.
    MatcherSettings plainSettings;
    Matcher plainMatcher(plainSettings, &rig.former);
    Comparator whole(&plainMatcher);
    whole.init(a, b, {2000, 4000}, {4000, 8000}, 2);
    whole.run();
    EXPECT_FALSE(whole.spansRestricted);
    // The full comparison must reach the same shift, because the copied stretch is the place where
    // the two sequences really agree. This shows that the span offset was added exactly once in
    // the restricted run.
    EXPECT_EQ(whole.rates.refineShift, 3000);
}

TEST(Comparator, SpansConvertToTheScanGrid)
{
    Rig rig;
    rig.settings.scanHopSize = 150;
    // Main words exist as well, so the scan grid is used by choice and not for lack of an
    // alternative. The 1500 scan words leave room for the converted span end of 1467. Being all
    // zero, they give no candidate, and the test looks at the span geometry alone.
    SynchroCache* a = rig.add("a.wav", std::vector<uint32_t>(1000, 1u), std::vector<uint32_t>(1500, 0u));
    SynchroCache* b = rig.add("b.wav", std::vector<uint32_t>(1000, 1u), std::vector<uint32_t>(1500, 0u));
    ::setenv("TARVELO_EXPERIMENT_RESPECT_COMPARATOR_SPANS", "1", 1);
    Comparator cmp(&rig.matcher);
    cmp.init(a, b, {100, 300}, {0, 1000}, 2);
    cmp.compareRough();
    ::unsetenv("TARVELO_EXPERIMENT_RESPECT_COMPARATOR_SPANS");
    EXPECT_TRUE(cmp.spansRestricted);
    EXPECT_TRUE(cmp.scanGridUsed);
    // Spans come in main words of 220 samples and are converted to words of 150, rounded to the
    // nearest: 100 x 220 / 150 = 146.7 becomes 147, 300 becomes 440 and 1000 becomes 1467.
    EXPECT_EQ(cmp.spanA.start, 147);
    EXPECT_EQ(cmp.spanA.end, 440);
    EXPECT_EQ(cmp.spanB.end, 1467);
    EXPECT_EQ(cmp.roughHop, 150);
    // Computed from the converted spans, 0 - 147, so it is in scan words like the rough shifts it
    // is added to.
    EXPECT_EQ(cmp.spanOffset, -147);
}

// The rough scan as its rules read, one word pair at a time: the comparator's fast paths for
// every band count must list the same candidates and the same noise floor.
namespace {

// What the reference scan hands back: candidates by falling score, and the median score over every
// shift that could be scored, whether or not it passed as a candidate.
struct ReferenceScan {
    std::vector<MatchValueT<int>> candidates;
    float floor = 0.0f;
};

ReferenceScan referenceRoughScan(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int bitsPerWord)
{
    const int na = static_cast<int>(a.size()), nb = static_cast<int>(b.size());
    const int bits = std::max(2, bitsPerWord);
    // Bit 0 is left out of every comparison, so 3-bit words use mask 6 and two counted bits. Full
    // width needs its own branch because shifting a 32-bit value by 32 is undefined. The lower
    // limit of 2 bits keeps bitCount at 1 or more, as it is a divisor below.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFEu : ((1u << bits) - 1u) & ~1u;
    const int bitCount = bits - 1;
    const int m = std::min(na, nb);
    // Both limits shrink for short inputs and meet the fixed values without a jump: m / 2 reaches
    // 1000 at m = 2000, and m / 4 reaches 100 at m = 400. For 150 against 90 words a shift needs
    // 45 overlapping words and 22 counted pairs.
    const int minOverlap = m < 2000 ? m / 2 : 1000;
    const int minCount = m < 400 ? m / 4 : 100;
    // Tells two things apart: the return value says whether the shift is a candidate, while
    // out.blocks says whether it was scored at all. On the early exits out stays untouched, with
    // its default block count of 0, which the caller tests for.
    auto evaluate = [&](int s, MatchValueT<int>& out) {
        // Limits i so that both i and i + s stay inside their sequences. With 777 and 1234 words
        // at s = -150, i runs from 150 to 776, an overlap of 627.
        const int start = std::max(0, -s), end = std::min(na, nb - s), overlap = end - start;
        if (overlap < 1 || overlap < minOverlap)
            return false;
        const int blocks = std::max(1, overlap / 100);
        int pairsAll = 0, diffAll = 0, votes = 0;
        float sum = 0.0f, best = 0.0f;
        for (int k = 0; k < blocks; ++k) {
            // The last block takes the remainder instead of leaving a short one. An overlap of 627
            // words makes six blocks, the last with 127 words. An overlap below 100 is a single
            // block.
            const int from = start + 100 * k, to = k == blocks - 1 ? end : from + 100;
            int pairs = 0, diff = 0;
            for (int i = from; i < to; ++i) {
                // Only a pair with both words zero is skipped. A zero against a non-zero word
                // still counts, with its differing bits.
                if (a[i] == 0 && b[i + s] == 0)
                    continue;
                ++pairs;
                diff += std::popcount((a[i] ^ b[i + s]) & mask);
            }
            // A block without counted pairs has no similarity, and dividing by its pair count
            // would fail. It casts no vote but still belongs to blocks, so it lowers the share of
            // votes in the score.
            if (pairs == 0)
                continue;
            pairsAll += pairs;
            diffAll += diff;
            const float sim = 1.0f - static_cast<float>(diff) / static_cast<float>(pairs * bitCount);
            best = std::max(best, sim);
            if (sim >= 0.66f) {
                ++votes;
                sum += sim;
            }
        }
        if (pairsAll < minCount)
            return false;
        out.value = s;
        // Seven tenths come from the similarity over all counted pairs, three tenths from the
        // share of blocks that voted. Pairs differing in half their bits with no block voting
        // reach only 0.35.
        out.score = 0.7f * (1.0f - static_cast<float>(diffAll) / static_cast<float>(pairsAll * bitCount)) +
                    0.3f * static_cast<float>(votes) / static_cast<float>(blocks);
        out.votes = static_cast<uint16_t>(votes);
        out.scoreSum = sum;
        out.maxRate = best;
        out.overlap = overlap;
        out.blocks = blocks;
        // Below six blocks every block has to vote; from there on six votes are enough. The score
        // must pass too: with 6 of 10 blocks voting the share gives 0.18, so the overall
        // similarity has to exceed about 0.707.
        return votes >= std::min(blocks, 6) && out.score > 0.675f;
    };
    ReferenceScan ref;
    std::vector<float> scores;
    // Runs from one shared word at the left end to one at the right end, na + nb - 1 shifts in
    // all. Shifts with too little overlap are turned down inside evaluate.
    for (int s = 1 - na; s <= nb - 1; ++s) {
        MatchValueT<int> c;
        const bool passes = evaluate(s, c);
        if (c.blocks == 0)
            continue;
        // Every scored shift goes into the floor, including those that fail as candidates. The
        // floor is therefore the typical score of the pair, not that of its best shifts.
        scores.push_back(c.score);
        if (passes)
            ref.candidates.push_back(c);
    }
    std::sort(scores.begin(), scores.end());
    ref.floor = scores.empty() ? 0.0f : scores[scores.size() / 2];
    // Equal scores keep their order of rising shift. The test compares both lists index by index,
    // so the sort has to be stable for ties to line up.
    std::stable_sort(ref.candidates.begin(), ref.candidates.end(),
                     [](const MatchValueT<int>& x, const MatchValueT<int>& y) { return x.score > y.score; });
    return ref;
}

}  // namespace

TEST(ComparatorRough, ScanAgreesWithThePlainRules)
{
    struct Row {
        int lenA, lenB, shift, bits;
    };
    // The rows mix six word widths from 2 to 32 bits, shifts of both signs, either side being the
    // longer one, and lengths that are not multiples of 100. With 90 words in b, one row also
    // falls under the reduced limits for short inputs.
    for (const Row& r : {Row{777, 1234, 333, 3}, Row{701, 1234, 333, 3}, Row{777, 1234, -150, 2}, Row{150, 90, 40, 3}, Row{1234, 777, -300, 8},
                         Row{640, 1100, 210, 15}, Row{777, 1234, 333, 16}, Row{700, 900, -120, 32}}) {
        ShiftedPair p = shiftedPair(r.lenA, r.lenB, r.shift, 0.03, 500 + r.bits, r.bits);
        // Bit 0 keeps the words non-zero but is never compared; in silent stretches pairs of
        // zero words do not count.
        for (uint32_t& w : p.a)
            w |= 1u;
        for (uint32_t& w : p.b)
            w |= 1u;
        // The zeros must be written after bit 0 has been set everywhere, or that step would turn
        // them back into non-zero words. Where the silent runs of both sides meet, the pairs drop
        // out of the count.
        std::fill(p.a.begin() + r.lenA / 5, p.a.begin() + r.lenA / 5 + 12, 0u);
        std::fill(p.b.begin() + r.lenB / 2, p.b.begin() + r.lenB / 2 + 15, 0u);
        // Single zeros spread through a mostly meet a non-zero word in b. Such pairs have to be
        // counted, unlike pairs of two zeros, which a shortcut testing one side only would get
        // wrong.
        for (size_t i = 50; i < p.a.size(); i += 97)
            p.a[i] = 0u;
        const ReferenceScan ref = referenceRoughScan(p.a, p.b, r.bits);
        Comparator cmp(nullptr);
        std::vector<MatchValueT<int>> out;
        // Called directly on raw word arrays without init or run, so no cache, span or later
        // ranking step can change the list before it is compared.
        cmp.getFragmentsSynchroPoints_Rough(p.a.data(), r.lenA, p.b.data(), r.lenB, out, r.bits, 220);
        SCOPED_TRACE(testing::Message() << r.lenA << "x" << r.lenB << " bits " << r.bits);
        EXPECT_FLOAT_EQ(cmp.floor, ref.floor);
        // The reference must have found something, or two empty lists would agree without testing
        // anything. The size check that follows keeps the index loop inside both lists.
        ASSERT_FALSE(ref.candidates.empty());
        ASSERT_EQ(out.size(), ref.candidates.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const MatchValueT<int>& x = out[i];
            const MatchValueT<int>& y = ref.candidates[i];
            ASSERT_EQ(x.value, y.value) << i;
            EXPECT_FLOAT_EQ(x.score, y.score) << i;
            EXPECT_EQ(x.votes, y.votes) << i;
            EXPECT_FLOAT_EQ(x.scoreSum, y.scoreSum) << i;
            EXPECT_FLOAT_EQ(x.maxRate, y.maxRate) << i;
            EXPECT_EQ(x.overlap, y.overlap) << i;
            EXPECT_EQ(x.blocks, y.blocks) << i;
        }
    }
}

TEST(Comparator, WindowMsToFragments)
{
    struct Row {
        int ms, rate, hop, words;
    };
    // The result is ms x rate / 1000 / hop, rounded to the nearest word: 750 ms at 11025 Hz is
    // 8268.75 samples, or 37.6 hops of 220, hence 38. One millisecond still gives 1 word, not 0.
    // All-zero arguments do not divide by zero but give 38, the same as the 750 ms row.
    for (const Row& r : {Row{0, 0, 0, 38}, Row{1, 11025, 220, 1}, Row{3000, 11025, 220, 150}, Row{750, 11025, 220, 38},
                         Row{500, 11025, 150, 37}, Row{750, 48000, 1000, 36}})
        EXPECT_EQ(windowMsToFragments(r.ms, r.rate, r.hop), r.words) << r.ms << " " << r.rate << " " << r.hop;
}

// --- Rough candidate processing ----------------------------------------------------------------

namespace {

// Builds a rough candidate whose scoreSum is its score times its votes, so the average per vote
// equals the score. Fields not set here, such as blocks and maxRate, keep their defaults, which is
// why trace lines show them as 0.
MatchValueT<int> candidate(int value, float score)
{
    MatchValueT<int> c;
    c.value = value;
    c.score = score;
    c.votes = 5;
    c.scoreSum = 5 * score;
    return c;
}

}  // namespace

TEST(ComparatorRough, ProminenceDecidesTheFrontCandidate)
{
    SynchroCache a(nullptr), b(nullptr);
    a.words.assign(2000, 0u);
    b.words.assign(10000, 0u);
    Comparator cmp(nullptr);
    cmp.init(&a, &b);
    // Set by hand because no scan runs here. The ranking measures how far a candidate stands out
    // above this noise level.
    cmp.floor = 0.3f;

    // A lone candidate stays in front at its own score.
    cmp.candidates = {candidate(1000, 0.9f)};
    cmp.processMatchesRough();
    EXPECT_EQ(cmp.candidates[0].value, 1000);
    EXPECT_EQ(cmp.rates.roughRate, 0.9f);

    // 1000 and 1200 rival each other; 1100 is within reach of both, so it has no rival and wins.
    cmp.candidates = {candidate(1000, 0.9f), candidate(1200, 0.895f), candidate(1100, 0.85f)};
    cmp.processMatchesRough();
    ASSERT_EQ(cmp.candidates.size(), 3u);
    EXPECT_EQ(cmp.candidates[0].value, 1100);
    EXPECT_EQ(cmp.candidates[1].value, 1200);
    EXPECT_EQ(cmp.candidates[2].value, 1000);
    // The winner keeps its own score of 0.85 although both losers scored higher: how far a
    // candidate stands out decides the order but does not replace the reported rate.
    EXPECT_EQ(cmp.rates.roughRate, 0.85f);
    EXPECT_EQ(cmp.rates.roughShift, 1100);

    // A rival with less than half the overlap does not count: 9500 overlaps 500 words, 1000 overlaps 2000.
    cmp.candidates = {candidate(9500, 0.95f), candidate(1000, 0.9f)};
    cmp.processMatchesRough();
    EXPECT_EQ(cmp.candidates[0].value, 1000);

    // With spans restricted the front shift is made cache-relative.
    cmp.spansRestricted = true;
    // The restricted state is written directly, as the stage that normally sets it has not run.
    // Shift 5 inside the spans plus the offset of 40 gives 45.
    cmp.spanA = {0, 2000};
    cmp.spanB = {0, 10000};
    cmp.spanOffset = 40;
    cmp.candidates = {candidate(5, 0.9f)};
    cmp.processMatchesRough();
    EXPECT_EQ(cmp.rates.roughShift, 45);
}

TEST(ComparatorRough, CandidateTraceLines)
{
    Rig rig;
    SynchroCache* a = rig.add("a.wav", std::vector<uint32_t>(2000, 0u));
    SynchroCache* b = rig.add("b.wav", std::vector<uint32_t>(2000, 0u));
    Comparator cmp(&rig.matcher);
    cmp.init(a, b);
    // Shifts 0 to 140 lie so close together that none counts as a rival of another, which gives
    // the clarity of 1 in the trace, and the falling scores keep shift 0 in front. Fifteen
    // candidates are more than the twelve that get a trace line.
    for (int i = 0; i < 15; ++i)
        cmp.candidates.push_back(candidate(i * 10, 0.9f - 0.01f * i));
    DebugLog debug;
    LogCapture log;
    cmp.processMatchesRough();
    const auto lines = log.containing("[ROUGH CANDIDATE TRACE]");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0],
              "[DBG] [ROUGH CANDIDATE TRACE] a.wav vs b.wav rank=0 shift=0 units=0 votes=5 blocks=0 scoreSum=4.5000 "
              "matchRate=0.9000 maxRate=0.0000 area=1.000000 area(reDivorizaDensity)=0.250000 "
              "area(reDivoriza500ms)=0.062500 clarity=1.0000 clarity(global)=-1.0000 globalProbes=0 "
              "globalScoreSum=0.0000 blended=0.9000");
}

// --- Refine processing -------------------------------------------------------------------------

namespace {

// One vote makes scoreSum the average as well, so a table row can state the average directly. A
// harmonic of 1 marks an entry of the half-shift scan, 0 one of the primary scan; center is the
// shift that scan was laid around.
RefineResultEntry entry(int shift, float average, int harmonic = 0, int center = 0)
{
    RefineResultEntry e;
    e.votes = 1;
    e.shift = shift;
    e.scoreSum = average;
    e.blockRate = average;
    e.harmonic = harmonic;
    e.center = center;
    return e;
}

// A comparator over two named main-word caches, with one rough candidate.
struct RefineRig {
    // Has to be declared before cmp: members are initialised in declaration order, and cmp takes
    // the address of the matcher inside rig.
    Rig rig;
    SynchroCache* a;
    SynchroCache* b;
    Comparator cmp{&rig.matcher};

    RefineRig(int lenA = 3000, int lenB = 3000)
    {
        a = rig.add("a.mov", std::vector<uint32_t>(static_cast<size_t>(lenA), 0u));
        b = rig.add("b.mov", std::vector<uint32_t>(static_cast<size_t>(lenB), 0u));
        cmp.init(a, b);
        // Candidates and floor are filled in after init, standing in for the rough stage. The
        // all-zero words supply lengths for the overlap but nothing that would match.
        cmp.candidates = {candidate(10, 0.9f)};
        cmp.floor = 0.3f;
    }
};

}  // namespace

struct DecisionCase {
    const char* name;
    std::vector<RefineResultEntry> entries;
    bool videoB;
    // An expected shift of 0 also stands for no choice at all, since rates then keeps its default.
    int chosenShift;
    const char* line;  // a line the decision writes ("" for none)
};

void PrintTo(const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}


class ComparatorRefineDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(ComparatorRefineDecision, ChoosesTheEntry)
{
    const DecisionCase& c = GetParam();
    RefineRig r;
    // Side a counts as video in every row, so videoB alone decides whether the pair is two videos.
    r.rig.files[0]->hasVideo = true;
    r.rig.files[1]->hasVideo = c.videoB;
    r.cmp.refineMatches = c.entries;
    DebugLog debug;
    LogCapture log;
    r.cmp.processMatchesRefine();
    EXPECT_EQ(r.cmp.rates.refineShift, c.chosenShift);
    if (*c.line) {
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }
}

// The rows fence in the decision. A primary entry passes at 0.7 but not at 0.5; a harmonic one
// passes at 0.3 but not at 0.24. When both pass, the harmonic wins even at 0.7 against 0.995,
// unless both files have video: then so strong a primary is kept, while 0.80 still loses to 0.815.
// Of two primaries 0.01 apart, the higher one at shift 11 is expected. When nothing passes, the
// indices stay -1 and the shift 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ComparatorRefineDecision,
    ::testing::Values(
        DecisionCase{"OnlyHarmonic", {entry(500, 0.3f, 1)}, true, 500,
                     "[DBG] [HARMONIC PREFER] a vs b: harmonic shift=500 score=0.3000 OVER primary shift=-1 "
                     "score=0.0000"},
        DecisionCase{"StrongPrimaryOfTwoVideos", {entry(10, 0.995f), entry(5, 0.7f, 1)}, true, 10,
                     "[DBG] [HARMONIC KEEP PRIMARY] a vs b: primary shift=10 score=0.9950 over harmonic shift=5 "
                     "score=0.7000"},
        DecisionCase{"StrongPrimaryWithAudioOnly", {entry(10, 0.995f), entry(5, 0.7f, 1)}, false, 5, ""},
        DecisionCase{"StrongHarmonic", {entry(10, 0.80f), entry(5, 0.815f, 1)}, true, 5,
                     "[DBG] [HARMONIC PREFER] a vs b: harmonic shift=5 score=0.8150 OVER primary shift=10 "
                     "score=0.8000"},
        DecisionCase{"WeakHarmonicIgnored", {entry(10, 0.7f), entry(5, 0.24f, 1)}, true, 10, ""},
        DecisionCase{"NearTieKeepsTheFirstPrimary", {entry(10, 0.90f), entry(11, 0.91f)}, true, 11, ""},
        DecisionCase{"NothingPasses", {entry(10, 0.5f), entry(5, 0.1f, 1)}, true, 0,
                     "[DBG] [REFINE DECISION] bestHarmonicIdx=-1 harmonicAvg=0.0000 bestPrimaryIdx=-1 "
                     "primaryAvg=0.0000 bestIdx=-1 totalResults=2"}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST(ComparatorRefine, DecisionLineNamesTheIndices)
{
    RefineRig r;
    // The default entry in front has no votes and cannot be chosen, yet it keeps its place. The
    // indices in the log are positions in the full list, here 1 and 2, and the total of 3 includes
    // the empty entry.
    r.cmp.refineMatches = {RefineResultEntry(), entry(10, 0.8f), entry(5, 0.815f, 1)};
    DebugLog debug;
    LogCapture log;
    r.cmp.processMatchesRefine();
    EXPECT_TRUE(log.has("[DBG] [REFINE DECISION] bestHarmonicIdx=2 harmonicAvg=0.8150 bestPrimaryIdx=1 "
                        "primaryAvg=0.8000 bestIdx=2 totalResults=3"));
}

struct InterpolationCase {
    const char* name;
    std::vector<RefineResultEntry> entries;
    size_t chosen;
    // In samples at 220 per word, so shift 10 without a correction is 2200.
    int precise;
    int hasPrecise;
};

void PrintTo(const InterpolationCase& c, std::ostream* os)
{
    *os << c.name;
}


class ComparatorInterpolation : public ::testing::TestWithParam<InterpolationCase> {};

TEST_P(ComparatorInterpolation, PreciseShift)
{
    const InterpolationCase& c = GetParam();
    RefineRig r;
    r.cmp.refineMatches = c.entries;
    r.cmp.processMatchesRefine();
    EXPECT_EQ(r.cmp.rates.precise, c.precise);
    EXPECT_EQ(r.cmp.rates.hasPrecise, c.hasPrecise);
    // The interpolated position is also written back into the chosen entry, not only into rates,
    // and both must agree.
    EXPECT_EQ(r.cmp.refineMatches[c.chosen].precise, c.precise);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComparatorInterpolation,
    ::testing::Values(
        InterpolationCase{"SymmetricPeak", {entry(9, 0.8f), entry(10, 0.9f), entry(11, 0.8f)}, 1, 2200, 0},
        InterpolationCase{"LeansLeft", {entry(9, 0.85f), entry(10, 0.9f), entry(11, 0.8f)}, 1, 2163, 1},
        InterpolationCase{"LeansRight", {entry(9, 0.8f), entry(10, 0.9f), entry(11, 0.85f)}, 1, 2237, 1},
        InterpolationCase{"LastEntry", {entry(9, 0.85f), entry(10, 0.9f)}, 1, 2200, 0},
        InterpolationCase{"GapInShifts", {entry(8, 0.85f), entry(10, 0.9f), entry(11, 0.8f)}, 1, 2200, 0},
        InterpolationCase{"NeighbourOfTheOtherScan", {entry(9, 0.15f, 1), entry(10, 0.9f), entry(11, 0.8f)}, 1,
                          2200, 0}),
    [](const ::testing::TestParamInfo<InterpolationCase>& info) { return std::string(info.param.name); });

// Two clarity values are needed because the one stored in rates can differ from the one that
// enters the grade.
struct ClarityCase {
    const char* name;
    int lenA;
    int lenB;
    int shift;
    int secondShift;
    float secondScore;
    float storedClarity;
    float gradedClarity;
};

void PrintTo(const ClarityCase& c, std::ostream* os)
{
    *os << c.name;
}


class ComparatorClarity : public ::testing::TestWithParam<ClarityCase> {};

TEST_P(ComparatorClarity, ClarityAndGrade)
{
    const ClarityCase& c = GetParam();
    RefineRig r(c.lenA, c.lenB);
    r.cmp.candidates = {candidate(c.shift, 0.9f), candidate(c.secondShift, c.secondScore)};
    // A single refine entry leaves no choice to make, so the matching rate is 0.96 in every row
    // and the grade varies only with the overlap and the clarity.
    r.cmp.refineMatches = {entry(c.shift, 0.96f, 0, c.shift)};
    DebugLog debug;
    LogCapture log;
    r.cmp.processMatchesRefine();
    const MatchRates& rates = r.cmp.rates;
    EXPECT_NEAR(rates.clarity, c.storedClarity, 1e-5);

    // The overlap in words at the chosen shift: 700 and 3000 words at shift 1000 share 700, which
    // is 7 blocks. A pair is asymmetric when one side is more than 100 times as long as the other;
    // 100 against 20000 is, 700 against 3000 is not.
    const int L = std::min(c.lenA, c.lenB - c.shift) - std::max(0, -c.shift);
    const bool asymmetric = std::min(c.lenA, c.lenB) * 100 < std::max(c.lenA, c.lenB);
    const int blocks = L > 199 ? L / 100 : 1;
    EXPECT_EQ(rates.overlap, blocks);
    // The grade from its parts: rate, block count against four rough passes, clarity.
    const double R = 0.96, t = 0.66, k = c.gradedClarity;
    // Seven blocks give 1 - 4 / 14 = 0.714. The single block of the asymmetric pair gives -1,
    // which is clamped to 0 and makes its whole grade 0; a negative base under a fractional power
    // would be NaN.
    const double passesFactor = std::max(0.0, 1 - 4 / (2.0 * blocks));
    // For the first row the three factors are about 0.993, 0.967 and 0.994. Their product raised
    // to 1.15 is about 0.948.
    const double expected =
        std::pow(std::pow(R, std::pow(t + 1 - R, 5)) * std::pow(passesFactor, 0.1) * std::pow(k, (1 - k) * 0.25),
                 1.15);
    EXPECT_NEAR(rates.grade, expected, 1e-4);

    const double second = c.secondScore;
    // The line shows the refine score of 0.96, but clarity is worked out from the rough scores,
    // 0.9 for the front candidate. A second candidate at most 150 words away is no runner-up and
    // is printed as 0.
    EXPECT_TRUE(log.has(fmt("[DBG] [CLARITY] refineBest=0.9600 (shift %d), roughSecondBest=%.4f -> clarity=%.4f",
                            c.shift, std::abs(c.secondShift - c.shift) > 150 ? second : 0.0, rates.clarity)));
    EXPECT_TRUE(log.has(fmt("[DBG] [GRADE] a.mov vs b.mov matchRate=0.9600 clar=%.4f area=%.6f overlap=%d "
                            "asymmetric=%d sA=%d sB=%d -> grade=%.4f",
                            c.gradedClarity, static_cast<double>(rates.area), L, asymmetric ? 1 : 0, c.lenA, c.lenB,
                            static_cast<double>(rates.grade))));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComparatorClarity,
    ::testing::Values(
        // (0.9 - 0.72) / (0.9 - 0.3) = 0.3: stored as it is, raised to 0.85 for the grade.
        ClarityCase{"BoostedForTheGradeOnly", 700, 3000, 1000, 2000, 0.72f, 0.3f, 0.85f},
        // 0.2, raised to 0.5 for an asymmetric pair, which gets no boost.
        ClarityCase{"AsymmetricPair", 100, 20000, 5000, 8000, 0.78f, 0.5f, 0.5f},
        // A candidate 100 words away is no runner-up.
        ClarityCase{"NearCandidateIsNoRival", 3000, 3000, 1000, 1100, 0.85f, 1.0f, 1.0f}),
    [](const ::testing::TestParamInfo<ClarityCase>& info) { return std::string(info.param.name); });

TEST(ComparatorRefine, OverlapAndCandidateTraceLines)
{
    RefineRig r(3000, 5000);
    r.cmp.refineMatches = {entry(9, 0.8f), entry(10, 0.9f), entry(11, 0.8f)};
    DebugLog debug;
    LogCapture log;
    r.cmp.processMatchesRefine();
    // At shift 10 all 3000 words of a still fit into b's 5000, so len is 3000 and blocks 30. The
    // single vote is the one of the hand-made entry and is logged apart from the block count.
    EXPECT_TRUE(log.has("[DBG] OverlapMath: a.mov vs b.mov: shift=10 sizeA=3000 sizeB=5000 len=3000 blocks=30 votes=1"));
    // The duration is one block in seconds: 100 words x 220 samples / 11025 Hz = 1.995. The grade
    // is taken from rates, so this checks that the log agrees with the result, not that the grade
    // itself is right.
    EXPECT_TRUE(log.has("[DBG] [CANDIDATE TRACE] a.mov vs b.mov shift=10 units=2200 current commonVotes=30 "
                        "timeFragmentDuration=1.995 matchRate=0.9000 maxRate=0.9000 count=30 area=1.000000 "
                        "clarity=1.0000 grade=" +
                        fmt("%.4f", static_cast<double>(r.cmp.rates.grade))));
    // All-zero words: no 750 ms block votes anywhere.
    const auto lines = log.containing("[CANDIDATE TRACE 750MS]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" shift=10 units=2200 commonVotes=0 timeFragmentDuration=0.750 "), std::string::npos);
    EXPECT_NE(lines[0].find(" windowVotes=0 windowAccepted=0 "), std::string::npos);
}

TEST(ComparatorRefine, FillMatchInfoFallsBackToTheRoughResult)
{
    RefineRig r;
    r.cmp.candidates = {candidate(-12, 0.7f)};
    // fillMatchInfo reads the rough values from rates, which the rough stage would have written.
    // With no refine match present they are copied into the refine fields, and the position
    // becomes -12 x 220 = -2640.
    r.cmp.rates.roughRate = 0.7f;
    r.cmp.rates.roughShift = -12;
    DebugLog debug;
    LogCapture log;
    r.cmp.fillMatchInfo();
    EXPECT_EQ(r.cmp.rates.refineShift, -12);
    EXPECT_EQ(r.cmp.rates.refineRate, 0.7f);
    EXPECT_EQ(r.cmp.rates.precise, -2640);
    EXPECT_EQ(r.cmp.rates.valid, 1);
    EXPECT_EQ(r.cmp.rates.overlap, 29);  // 2988 words overlap at shift -12
    EXPECT_TRUE(log.has("[DBG] fillMatchInfo: rough=-12/0.7000 refine=-12/0.7000 grade=0.0000 precise=-2640 "
                        "hasPrecise=0 valid=1"));

    // No matcher: nothing is filled in.
    SynchroCache a(nullptr), b(nullptr);
    Comparator bare(nullptr);
    bare.init(&a, &b);
    bare.rates.roughRate = 0.7f;
    bare.fillMatchInfo();
    // The rough rate of 0.7 is not copied over: without a matcher the function leaves the refine
    // fields and valid as they were.
    EXPECT_EQ(bare.rates.refineRate, 0.0f);
    EXPECT_EQ(bare.rates.valid, 0);
}

TEST(ComparatorRefine, LogOutWritesTheResultAndTenCandidates)
{
    RefineRig r;
    // RefineRig starts with one candidate of its own, which would shift the numbering of the ROUGH
    // lines. Of the twelve added here ten are listed, so index 9 is the last.
    r.cmp.candidates.clear();
    for (int i = 0; i < 12; ++i)
        r.cmp.candidates.push_back(candidate(i, 0.9f));
    r.cmp.rates.refineShift = 7;
    r.cmp.rates.refineRate = 0.8125f;
    r.cmp.rates.roughShift = 6;
    r.cmp.rates.roughRate = 0.75f;
    DebugLog debug;
    LogCapture log;
    r.cmp.logOut();
    EXPECT_TRUE(log.has("[DBG] Comparator: a.mov vs b.mov \u2192 shift=7 score=0.8125 (rough=6/0.7500)"));
    EXPECT_EQ(log.containing("ROUGH[").size(), 10u);
    EXPECT_TRUE(log.has("[DBG] ROUGH[9]=9 (0.9000) "));
}

// --- Refine scan --------------------------------------------------------------------------------

TEST(ComparatorRefine, HalfShiftPeakOfAnUnequalPairIsChosen)
{
    // a occurs in b at 15000 and at 30000: a rough peak at 30000 is checked against its half.
    struct Row {
        int roughShift;
        bool halfSearch;
        int refineShift;
    };
    const auto wa = randomWords(4000, 31);
    auto wb = randomWords(60000, 32);
    std::copy(wa.begin(), wa.end(), wb.begin() + 15000);
    std::copy(wa.begin(), wa.end(), wb.begin() + 30000);
    for (const Row& row : {Row{30000, true, 15000}, Row{15000, false, 15000}}) {
        Rig rig;
        SynchroCache* a = rig.add("a.wav", wa);
        SynchroCache* b = rig.add("b.wav", wb);
        Comparator cmp(&rig.matcher);
        cmp.init(a, b);
        // Normally left behind by the rough stage, which is skipped here: scanRefine is called
        // directly on one chosen candidate.
        cmp.roughHop = 220;
        cmp.candidates = {candidate(row.roughShift, 0.9f)};
        DebugLog debug;
        LogCapture log;
        cmp.scanRefine();
        cmp.processMatchesRefine();
        const int range = rig.settings.refineSearchRange;
        if (row.halfSearch) {
            EXPECT_TRUE(log.has("[DBG] [HARMONIC HALF] a vs b: center=15000 bestHalf=15000 (delta=0) "
                                "halfScore=1.0000 origShift=30000"));
            // The half-shift scan appends its 33 entries, 16 on each side of 15000, behind the 2 x
            // range + 1 primary ones. Its middle entry is therefore 16 places after the end of the
            // primary block.
            ASSERT_EQ(cmp.refineMatches.size(), static_cast<size_t>(2 * range + 1 + 33));
            const RefineResultEntry& mid = cmp.refineMatches[2 * range + 1 + 16];
            EXPECT_EQ(mid.shift, 15000);
            EXPECT_EQ(mid.harmonic, 1);
            EXPECT_EQ(mid.center, 15000);
            EXPECT_TRUE(log.contains("[HARMONIC PREFER] a vs b: harmonic shift=15000 score=1.0000 OVER primary "
                                     "shift=30000"));
        } else {
            EXPECT_FALSE(log.contains("[HARMONIC HALF]"));
            EXPECT_EQ(cmp.refineMatches.size(), static_cast<size_t>(2 * range + 1));
        }
        // Both copies match perfectly, so the score cannot separate them and the preference for
        // the half shift decides the first row. In the second row the rough peak is already at
        // 15000, no half scan runs and the primary result stands.
        EXPECT_EQ(cmp.rates.refineShift, row.refineShift) << row.roughShift;
    }
}

TEST(ComparatorRefine, BlockThresholdFollowsTheRoughScore)
{
    // Every word of b differs from a in 12 of its 31 compared bits: blocks of similarity 0.613,
    // good only where the block threshold drops below it.
    struct Row {
        bool matcher;
        float roughScore;
        float refineThreshold;
        bool good;
    };
    const auto wa = randomWords(1000, 61);
    std::vector<uint32_t> wb = wa;
    Prng rng(62);
    for (uint32_t& w : wb) {
        uint32_t flips = 0;
        // Draws bits 1 to 31 until twelve different ones are set. A repeated bit leaves the count
        // unchanged and is simply drawn again, and bit 0 is left out because a flip there would
        // not be compared.
        while (std::popcount(flips) < 12)
            flips |= 1u << (1 + rng.below(31));
        w ^= flips;
    }
    // The blocks have similarity 19 / 31 = 0.613. A setting of 0.66 rejects them at a rough score
    // of 0.8 but accepts them at 0.65, where the limit is lowered. At 0.5 the setting counts
    // again: 0.62 rejects, 0.6 accepts. Without a matcher there is no setting to read and the
    // rough score alone decides.
    for (const Row& r : {Row{true, 0.8f, 0.66f, false}, Row{true, 0.65f, 0.66f, true}, Row{true, 0.9f, 0.4f, true},
                         Row{true, 0.5f, 0.62f, false}, Row{true, 0.5f, 0.6f, true}, Row{false, 0.65f, 0.0f, true},
                         Row{false, 0.5f, 0.0f, false}}) {
        Rig rig;
        rig.settings.refineMatchThreshold = r.refineThreshold;
        rig.settings.refineSearchRange = 2;
        SynchroCache* a = rig.add("a.wav", wa);
        SynchroCache* b = rig.add("b.wav", wb);
        Comparator cmp(r.matcher ? &rig.matcher : nullptr);
        cmp.init(a, b);
        cmp.roughHop = 220;
        cmp.candidates = {candidate(0, r.roughScore)};
        cmp.scanRefine();
        // The search range of 2 gives five entries, so the middle one is the rough shift itself.
        const RefineResultEntry& atPeak = cmp.refineMatches[cmp.refineMatches.size() / 2];
        SCOPED_TRACE(testing::Message() << r.matcher << " " << r.roughScore << " " << r.refineThreshold);
        EXPECT_EQ(atPeak.shift, 0);
        if (r.good) {
            EXPECT_EQ(atPeak.votes, 1);
            // One tenth of the score is the plain similarity, nine tenths the share of good
            // blocks, here all of them: 0.0613 + 0.9 = 0.9613. blockRate keeps the similarity of
            // 0.613 by itself.
            EXPECT_NEAR(atPeak.scoreSum, 0.1 * (1 - 12.0 / 31) + 0.9, 1e-5);
            EXPECT_NEAR(atPeak.blockRate, 1 - 12.0 / 31, 1e-5);
        } else {
            // 0.1 x 0.613 is below the score floor of 0.1 (0.2 without a matcher).
            EXPECT_EQ(atPeak.votes, 0);
            EXPECT_EQ(atPeak.scoreSum, 0.0f);
        }
    }
}

TEST(ComparatorRefine, StopMatchClimbsToThePeakAndEndsPastIt)
{
    // The rough shift lies three words left of the true one: the scan climbs on and ends right
    // after the first shift whose score falls.
    Rig rig;
    rig.settings.refineSearchRange = 20;
    ShiftedPair p = shiftedPair(3000, 5000, 1000, 0.0, 71);
    SynchroCache* a = rig.add("a.wav", std::move(p.a));
    SynchroCache* b = rig.add("b.wav", std::move(p.b));
    Comparator cmp(&rig.matcher);
    cmp.init(a, b);
    cmp.roughHop = 220;
    cmp.candidates = {candidate(997, 0.9f)};
    cmp.scanRefine();
    const int range = 20;
    // Index i stands for shift 977 + i. The true shift 1000 is at index 23, and index 24 with
    // shift 1001 is the last one scored.
    for (int i = 0; i <= range + 4; ++i)
        EXPECT_EQ(cmp.refineMatches[i].shift, 997 - range + i) << i;
    for (int i = range + 1; i <= range + 3; ++i)
        EXPECT_GE(cmp.refineMatches[i].scoreSum, cmp.refineMatches[i - 1].scoreSum) << i;
    EXPECT_LT(cmp.refineMatches[range + 4].scoreSum, cmp.refineMatches[range + 3].scoreSum);
    // Everything behind the stop keeps zero votes, which marks it as never scored and keeps
    // processMatchesRefine from choosing it.
    for (size_t i = range + 5; i < cmp.refineMatches.size(); ++i)
        EXPECT_EQ(cmp.refineMatches[i].votes, 0) << i;
    // Twenty shifts left of the rough one, the rough shift itself, three steps up to the peak and
    // one past it: 25 probes.
    EXPECT_EQ(cmp.refineProbes, range + 5);
    cmp.processMatchesRefine();
    EXPECT_EQ(cmp.rates.refineShift, 1000);
}

TEST(ComparatorRefine, ShortOverlapsAreSkipped)
{
    // 150 against 1000 words: a shift needs 75 words of overlap.
    Rig rig;
    rig.settings.refineSearchRange = 100;
    const auto wb = randomWords(1000, 41);
    // The last 150 words of b, so the true shift is 850 and every step to the right of it loses
    // one word of overlap.
    std::vector<uint32_t> wa(wb.end() - 150, wb.end());
    SynchroCache* a = rig.add("a.wav", wa);
    SynchroCache* b = rig.add("b.wav", wb);
    Comparator cmp(&rig.matcher);
    cmp.init(a, b);
    cmp.roughHop = 220;
    cmp.candidates = {candidate(850, 0.9f)};
    cmp.scanRefine();
    ASSERT_EQ(cmp.refineMatches.size(), 201u);
    // Shifts 850 .. 925 overlap 150 .. 75 words; beyond that nothing is scored.
    EXPECT_EQ(cmp.refineMatches[100].shift, 850);
    // The copy matches perfectly here, but the scan does not end at this peak: the shifts up to
    // 925 are scored as well, and the overlap limit is what stops the scoring.
    EXPECT_EQ(cmp.refineMatches[100].votes, 1);
    EXPECT_EQ(cmp.refineMatches[175].shift, 925);
    EXPECT_EQ(cmp.refineMatches[176].shift, 0);
    EXPECT_EQ(cmp.refineMatches[176].votes, 0);
    // Skipped shifts do not count as probes. Indices 0 to 175 were scored, which makes 176, and
    // the other 25 of the 201 entries stay at their defaults.
    EXPECT_EQ(cmp.refineProbes, 176);
}
