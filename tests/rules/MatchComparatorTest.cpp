/*
 * Checks RComparator stage by stage, from the bit distances of single words up to whole
 * comparisons run through a matcher. The lower tests fill the comparator's fields by hand and call
 * one stage, so a stage can be tested without the one before it. Data runs from the scan into
 * votes, from votes into processed candidates, and through fillMatchInfo() into graded rates. The
 * synthetic tests take that whole path over generated words with a known shift. Shifts count
 * fingerprint words until the rates, where they are multiplied by kHop.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "rules/RulesComparator.h"
#include "MatchSupport.h"
#include "tests/support/SynchLogCapture.h"

using namespace rules;
using tarvelo::test::SynchLogCapture;
using match_test::kHop;
using match_test::MatchRig;

namespace {

// A comparator driven over plain word arrays, bypassing the clips.
void setWords(RComparator& c, const std::vector<uint32_t>& dyn, const std::vector<uint32_t>& stat, float window)
{
    // The comparator keeps bare pointers into the two vectors, so both must outlive it and must
    // not be resized while it is in use.
    c.dynWords = dyn.data();
    c.statWords = stat.data();
    c.dynRange = {0, static_cast<int>(dyn.size())};
    c.statRange = {0, static_cast<int>(stat.size())};
    c.fragmentWords = window;
    c.dynSpan = {0, static_cast<int>(dyn.size() * kHop)};
    c.statSpan = {0, static_cast<int>(stat.size() * kHop)};
}

RComparator::Processed entry(int shift, uint16_t count, float sum)
{
    RComparator::Processed p;
    p.shiftWords = shift;
    p.count = count;
    p.sum = sum;
    p.max = count ? sum / count : 0.0f;
    return p;
}

std::vector<int> shiftsOf(const std::vector<RComparator::Processed>& list)
{
    std::vector<int> out;
    for (const auto& p : list)
        out.push_back(p.shiftWords);
    return out;
}

}  // namespace

TEST(MatchComparatorKernel, BitDistanceEqualsOnePopcountPerWord)
{
    const auto a = match_test::randomWords(300, 1);
    const auto b = match_test::randomWords(300, 2);
    // Length 0 covers the empty input, and the run up to 70 with uneven offsets covers the
    // leftover words of a loop that works in blocks.
    for (int len = 0; len <= 70; ++len) {
        for (int off : {0, 1, 3, 7}) {
            uint32_t naive = 0;
            for (int i = 0; i < len; ++i)
                naive += std::popcount(a[off + i] ^ b[i]);
            ASSERT_EQ(fingerprintBitDistance(a.data() + off, b.data(), len), naive) << len << " " << off;
        }
    }
}

// A zero on either side drops the pair from both the bit sum and the used count. Pair 0 gives 0x0F
// ^ 0x01 = 0x0E, three bits; pair 3 gives 0x3 ^ 0x1 = 0x2, one bit.
TEST(MatchComparatorKernel, VoicedDistanceSkipsPairsWithASilentWord)
{
    std::vector<uint32_t> a = {0x0Fu, 0u, 0xF1u, 0x3u, 0u};
    std::vector<uint32_t> b = {0x01u, 0xFFu, 0u, 0x1u, 0u};
    int used = -1;
    // Only pairs 0 and 3 count: 3 + 1 bits.
    EXPECT_EQ(fingerprintBitDistanceVoiced(a.data(), b.data(), 5, used), 4u);
    EXPECT_EQ(used, 2);
    // With no usable pair the distance is 0, just as for a perfect match, so a caller has to look
    // at used before reading it as similarity.
    EXPECT_EQ(fingerprintBitDistanceVoiced(a.data() + 1, b.data() + 1, 2, used), 0u);
    EXPECT_EQ(used, 0);
}

// Windows start at 0, 40.5, 81 and so on, and both sides must round a fractional start alike, or
// votes would land one word off zero. The ninth window ends at 364.5; a tenth would end at 405,
// past the 400 words.
TEST(MatchComparatorRough, IdenticalWindowVotesForShiftZeroDespiteFractionalPositions)
{
    MatchRig rig;
    rig.settings.rough.stepWords = 1;
    const auto words = match_test::randomWords(400, 3);
    RComparator c(rig.matcher.get());
    setWords(c, words, words, 40.5f);
    c.scanRough();
    ASSERT_EQ(c.roughVotes.size(), 1u);
    EXPECT_EQ(c.roughVotes[0].first, 0);
    EXPECT_EQ(c.roughVotes[0].second.votes, c.commonVotesCount);
    EXPECT_FLOAT_EQ(c.roughVotes[0].second.max, 1.0f);
    EXPECT_FLOAT_EQ(c.roughVotes[0].second.sum, static_cast<float>(c.commonVotesCount));
    EXPECT_EQ(c.commonVotesCount, 9u);
}

// Offsets run while they are below static length minus window length, here 41 - 40 = 1.
// commonVotesCount counts window positions and comparedCount counts offsets tried, so they differ
// in the second half.
TEST(MatchComparatorRough, OneWindowStretchAndOneOffsetStatic)
{
    MatchRig rig;
    rig.settings.rough.stepWords = 1;
    const auto dyn = match_test::randomWords(40, 4);
    std::vector<uint32_t> stat = dyn;
    stat.push_back(0x12345671u);  // W + 1 words: only offset 0 is tried
    RComparator c(rig.matcher.get());
    setWords(c, dyn, stat, 40.0f);
    c.scanRough();
    EXPECT_EQ(c.commonVotesCount, 1u);
    EXPECT_EQ(c.comparedCount, 1u);
    EXPECT_FLOAT_EQ(c.similaritySum, 1.0f);
    ASSERT_EQ(c.roughVotes.size(), 1u);
    EXPECT_EQ(c.roughVotes[0].first, 0);

    // A static range no longer than the window collects nothing but still counts the position.
    RComparator d(rig.matcher.get());
    setWords(d, dyn, dyn, 40.0f);
    d.scanRough();
    EXPECT_EQ(d.commonVotesCount, 1u);
    EXPECT_EQ(d.comparedCount, 0u);
    EXPECT_TRUE(d.roughVotes.empty());
}

TEST(MatchComparatorRough, OddAlignmentWithStepTwoLandsOnANeighbour)
{
    MatchRig rig;
    rig.settings.rough.stepWords = 2;
    auto base = match_test::correlatedWords(200, 5, 1.0 / 32.0);
    // Cut from word 5, the window has an odd true shift that a step of 2 passes over. Offsets 4
    // and 6 are each one word out, and either may score higher.
    std::vector<uint32_t> dyn(base.begin() + 5, base.begin() + 45);
    RComparator c(rig.matcher.get());
    setWords(c, dyn, base, 40.0f);
    c.scanRough();
    ASSERT_EQ(c.roughVotes.size(), 1u);
    const int shift = c.roughVotes[0].first;
    EXPECT_TRUE(shift == 4 || shift == 6) << shift;
    EXPECT_LT(c.roughVotes[0].second.max, 1.0f);
}

// Hits close to a cluster's best share one vote. With copies at 50, 75 and 100, the hit at 75
// joins 50 but does not replace it, as both are exact; 100 is then 50 words from the best and
// opens a new cluster.
TEST(MatchComparatorRough, HitClustersMergeWithinTheMergeDistance)
{
    struct Case {
        std::vector<int> copies;  // offsets of exact copies of the window in the static words
        std::vector<int> votes;   // shifts that receive a vote
    };
    const Case cases[] = {
        {{50, 76}, {50, 76}},          // 26 words apart: two clusters
        {{50, 75}, {50}},              // 25 words apart: one cluster
        {{50, 75, 100}, {50, 100}},    // distance counts from the cluster's best, not its last hit
    };
    const auto window = match_test::randomWords(20, 6);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.copies.size());
        MatchRig rig;
        rig.settings.rough.stepWords = 1;
        auto stat = match_test::randomWords(220, 7);
        for (int o : cs.copies)
            std::copy(window.begin(), window.end(), stat.begin() + o);
        RComparator c(rig.matcher.get());
        setWords(c, window, stat, 20.0f);
        c.scanRough();
        std::vector<int> got;
        for (const auto& v : c.roughVotes) {
            got.push_back(v.first);
            EXPECT_EQ(v.second.votes, 1);
        }
        EXPECT_EQ(got, cs.votes);
    }
}

TEST(MatchComparatorRough, CloseShiftsMergeAtFiveWordsNotSix)
{
    std::vector<RComparator::Processed> a = {entry(0, 4, 3.0f), entry(5, 4, 3.2f)};
    comparatorMergeCloseShifts(a, 5);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].shiftWords, 5);  // the larger sum is the best
    EXPECT_EQ(a[0].count, 8);
    EXPECT_FLOAT_EQ(a[0].sum, 6.2f);

    std::vector<RComparator::Processed> b = {entry(0, 4, 3.0f), entry(6, 4, 3.2f)};
    comparatorMergeCloseShifts(b, 5);
    EXPECT_EQ(shiftsOf(b), (std::vector<int>{0, 6}));

    // The run follows its best: 10 is within 5 of the best at 5, so all three fold.
    std::vector<RComparator::Processed> c = {entry(0, 4, 1.0f), entry(5, 4, 2.0f), entry(10, 4, 1.0f),
                                             entry(16, 4, 1.0f)};
    comparatorMergeCloseShifts(c, 5);
    EXPECT_EQ(shiftsOf(c), (std::vector<int>{5, 16}));
    // Three entries pool 4 + 4 + 4 votes. Measured from the first entry instead of the best, 10
    // would have stayed separate.
    EXPECT_EQ(c[0].count, 12);
}

TEST(MatchComparatorRough, NeighbourSuppressionKeepsTheLargerSum)
{
    std::vector<RComparator::Processed> a = {entry(0, 4, 5.0f), entry(10, 4, 6.0f), entry(30, 4, 1.0f)};
    comparatorSuppressNeighbours(a, 15);
    EXPECT_EQ(shiftsOf(a), (std::vector<int>{10, 30}));

    // Equal sums: the later one goes; the survivor is then compared with the next entry.
    std::vector<RComparator::Processed> b = {entry(0, 4, 5.0f), entry(10, 4, 5.0f), entry(14, 4, 4.0f),
                                             entry(40, 4, 9.0f)};
    comparatorSuppressNeighbours(b, 15);
    // Once 10 is gone, 14 is measured against 0 and goes too. Stepping past the removed entry
    // without that second look would let 14 survive.
    EXPECT_EQ(shiftsOf(b), (std::vector<int>{0, 40}));
}

TEST(MatchComparatorRough, CandidatesNeedGroupWindowsVotesAndKeepRawClarity)
{
    MatchRig rig;
    RComparator c(rig.matcher.get());
    c.dynSpan = {0, 0};  // no neighbour suppression
    c.fragmentWords = 40.0f;
    c.comparedCount = 100;
    c.similaritySum = 40.0f;
    // The shift -300 has a good mean of 0.9, so its 3 votes alone rule it out. Shift 200 shows
    // that 4 votes are enough.
    c.roughVotes.push_back({-300, RComparator::RoughAcc{3, 2.7f, 0.9f, 0}});
    c.roughVotes.push_back({100, RComparator::RoughAcc{10, 9.0f, 0.95f, 800}});
    c.roughVotes.push_back({200, RComparator::RoughAcc{4, 3.0f, 0.8f, 0}});
    c.processMatchesRough();
    ASSERT_EQ(shiftsOf(c.processed), (std::vector<int>{100, 200}));
    // 1 - ((40 - 9) - 50) / ((0.9 - 0.5) * 100): above 1, not clamped in rough mode.
    EXPECT_NEAR(c.processed[0].clarity, 1.475f, 1e-5);
    EXPECT_FLOAT_EQ(c.processed[0].area, 0.5f);  // 10 * 40 / 800
    EXPECT_FLOAT_EQ(c.processed[1].area, 1.0f);  // cross 0
    EXPECT_FLOAT_EQ(c.processed[0].score, 9.0f);
}

// Refine follows the voiced distance, which finds no usable pair in zeros, so nothing is even
// counted as compared. In rough, zero against zero differs in no bit and scores 1.0.
TEST(MatchComparatorRefine, SilentWindowGivesNoVoteButVotesInRough)
{
    MatchRig rig;
    const std::vector<uint32_t> zeros(300, 0u);
    RComparator r(rig.matcher.get());
    setWords(r, zeros, zeros, 40.0f);
    // Votes are indexed by shift, moved up to stay non-negative, and need their slots before the
    // call: 300 + 300 words give 600.
    r.refineVotes.assign(600, RComparator::RefineAcc{});
    r.getFragmentsSynchroPoints_Refine({0, 40}, {0, 200});
    EXPECT_EQ(r.comparedCount, 0u);
    for (const auto& v : r.refineVotes)
        EXPECT_EQ(v.votes, 0);

    std::vector<RComparator::Hit> hits;
    RComparator q(rig.matcher.get());
    q.getFragmentsSynchroPoints_Rough(zeros.data(), 40, zeros.data(), 200, hits);
    EXPECT_FALSE(hits.empty());
    EXPECT_FLOAT_EQ(hits.front().similarity, 1.0f);
}

// Slot i stands for shift i - 10, 10 being the dynamic length, so slot 5 reports -5. Slot 12 has a
// mean near 0.97 and fails on its 3 votes alone.
TEST(MatchComparatorRefine, ThresholdAndClarityClamp)
{
    MatchRig rig;
    rig.matcher->searchMode = 1;
    RComparator c(rig.matcher.get());
    c.dynRange = {0, 10};
    c.statRange = {0, 10};
    c.dynSpan = {0, 0};
    c.refineVotes.assign(20, RComparator::RefineAcc{});
    c.refineVotes[3] = {10, 6.5f, 0.7f};   // mean 0.65: below 0.66 whatever the votes
    c.refineVotes[5] = {10, 9.0f, 0.95f};  // clarity above 1 before the clamp
    c.refineVotes[12] = {3, 2.9f, 0.99f};  // too few votes
    c.comparedCount = 100;
    c.similaritySum = 40.0f;
    c.processMatchesRefine();
    ASSERT_EQ(c.processed.size(), 1u);
    EXPECT_EQ(c.processed[0].shiftWords, 5 - 10);
    EXPECT_FLOAT_EQ(c.processed[0].clarity, 1.0f);
    EXPECT_FLOAT_EQ(c.processed[0].area, 1.0f);

    // The lower end of the clamp. By the rough formula the rest sums to 88.3, which is 38.3 over
    // chance, against (0.67 - 0.5) * 100 = 17, so the raw value is about -1.25.
    c.similaritySum = 95.0f;
    c.refineVotes[5] = {10, 6.7f, 0.7f};
    c.processMatchesRefine();
    ASSERT_EQ(c.processed.size(), 1u);
    EXPECT_FLOAT_EQ(c.processed[0].clarity, 0.0f);
}

// Count, area and clarity are equal, so the grade follows the rate: 0.95, 0.9, 0.85, 0.8 at the
// entry shifts 200, 0, 300 and 100. Cutting before the sort would keep 0.9 as the single match and
// lose the best.
TEST(MatchComparatorGrading, KeepMatchesCutsAfterSortingByGrade)
{
    for (uint16_t keep : {1, 3}) {
        SCOPED_TRACE(keep);
        MatchRig rig;
        rig.settings.rough.keepMatches = keep;
        RComparator c(rig.matcher.get());
        const float rates[] = {0.9f, 0.8f, 0.95f, 0.85f};
        for (int i = 0; i < 4; ++i) {
            auto p = entry(100 * i, 10, rates[i] * 10);
            p.area = 1.0f;
            p.clarity = 1.0f;
            c.processed.push_back(p);
        }
        c.fillMatchInfo();
        ASSERT_EQ(c.rates.size(), keep);
        EXPECT_EQ(c.rates[0].shift, static_cast<int>(200 * kHop));
        for (size_t i = 1; i < c.rates.size(); ++i)
            EXPECT_GT(c.rates[i - 1].grade, c.rates[i].grade);
        if (keep == 3) {  // 0.8 is the one dropped
            EXPECT_EQ(c.rates[2].shift, static_cast<int>(300 * kHop));
        }
        // Advantage of the first passing entry over its successor, carried by all.
        for (const auto& r : c.rates) {
            EXPECT_FLOAT_EQ(r.adv_votes, 0.0f);
            // Taken in the order of the processed list, 0.9 - 0.8 = 0.1. After the sort it would
            // be 0.95 - 0.9 = 0.05.
            EXPECT_NEAR(r.adv_rate, 0.1f, 1e-5);
        }
    }
}

TEST(MatchComparatorGrading, FiltersAndTheGradeFloor)
{
    MatchRig rig;
    auto p = entry(10, 8, 6.4f);
    p.area = 0.6f;
    p.clarity = 0.7f;
    const float g = rig.matcher->gradeMatch(0.8f, 8, 0.6f, 0.7f);
    rig.settings.rough.minGrade = g;  // a grade equal to the floor is kept
    {
        RComparator c(rig.matcher.get());
        c.processed.push_back(p);
        c.fillMatchInfo();
        ASSERT_EQ(c.rates.size(), 1u);
        EXPECT_FLOAT_EQ(c.rates[0].grade, g);
        // With no successor the vote advantage is a full 1, and the rate advantage is measured
        // from the 0.66 threshold.
        EXPECT_FLOAT_EQ(c.rates[0].adv_votes, 1.0f);
        EXPECT_NEAR(c.rates[0].adv_rate, 0.8f - 0.66f, 1e-6);
    }
    rig.settings.rough.minGrade = std::nextafter(g, 1.0f);
    {
        RComparator c(rig.matcher.get());
        c.processed.push_back(p);
        c.fillMatchInfo();
        EXPECT_TRUE(c.rates.empty());
    }
    // A floor of 0 takes the grade out of play. Each pair below fails one filter and clears the
    // other with 0.9.
    rig.settings.rough.minGrade = 0.0f;
    for (auto [area, clarity] : {std::pair{0.24f, 0.9f}, std::pair{0.9f, 0.32f}}) {
        RComparator c(rig.matcher.get());
        auto q = p;
        q.area = area;
        q.clarity = clarity;
        c.processed.push_back(q);
        c.fillMatchInfo();
        EXPECT_TRUE(c.rates.empty()) << area << " " << clarity;
    }
}

// A candidate that passes the filters but is graded too low still shows in the developer log,
// while the normal log stays empty until a rate is kept. That separates low from good here.
TEST(MatchComparatorGrading, LogLinesOnlyForAGradedBest)
{
    MatchRig rig;
    auto words = match_test::randomWords(100, 8);
    RClip* a = rig.addClip(words, 0, "a");
    RClip* b = rig.addClip(words, 0, "b");
    SynchLogCapture log(true);
    {
        RComparator c(rig.matcher.get());
        c.init(a, b);
        auto low = entry(10, 8, 0.8f);  // passes the filters, graded far below 0.5
        low.area = 1.0f;
        low.clarity = 1.0f;
        auto hidden = entry(20, 8, 7.0f);
        hidden.area = 0.1f;  // fails the area filter: no developer line
        hidden.clarity = 1.0f;
        c.processed = {low, hidden};
        c.fillMatchInfo();
        c.logOut();
        EXPECT_TRUE(c.rates.empty());
        EXPECT_TRUE(log.lines.empty());
        ASSERT_EQ(log.dev.size(), 3u);
        EXPECT_EQ(log.dev[0], "DYN: \"a.wav'0\" STAT: \"b.wav'1\"");
        // matches counts the hidden entry too, so it says 2 although one match line follows. rfind
        // at position 0 tests for a prefix and leaves the rest open.
        EXPECT_EQ(log.dev[1].rfind("\tcommonVotesCount = 0 timeFragmentDuration = 0 matches = 2", 0), 0u);
        EXPECT_EQ(log.dev[2].rfind("\tmatch 0 : shift = 199 units / 0 frames grade = ", 0), 0u);
    }
    log.dev.clear();
    {
        RComparator c(rig.matcher.get());
        c.init(a, b);
        auto good = entry(10, 8, 7.6f);
        good.area = 1.0f;
        good.clarity = 1.0f;
        c.processed = {good};
        c.fillMatchInfo();
        c.logOut();
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], "DYN: \"a.wav'0\" STAT: \"b.wav'1\"");
        // A clip on no track prints 0 frames.
        EXPECT_EQ(log.lines[1].rfind("\tshift = 199 units / 0 frames commonVotesCount = 0 timeFragmentDuration = 0 grade = ", 0), 0u);
        EXPECT_NE(log.lines[1].find(" count = 8 area = 1 clarity = 1"), std::string::npos);
    }
}

TEST(MatchComparatorGrading, NumberTexts)
{
    EXPECT_EQ(qtNum(0.5), "0.5");
    EXPECT_EQ(qtNum(2.9977), "2.9977");
    EXPECT_EQ(qtNum(1e-7), "1e-07");
    EXPECT_EQ(qq("x"), "\"x\"");
}

namespace {

struct ShiftCase {
    int shiftWords;  // stat position minus dyn position of the same sound
    int quality;
};

// Static: 10 minutes; dynamic: 4 minutes of the same sound at the shift, with 3% bit noise.
void makePair(int shiftWords, std::vector<uint32_t>& dyn, std::vector<uint32_t>& stat)
{
    const size_t statLen = 30000, dynLen = 12000;
    // A negative shift needs extra words in front. For -2500 the static clip starts at base word
    // 2500 and the dynamic one at 0, so dynamic word 2500 meets static word 0. For 12345 the
    // static clip starts at 0 and the dynamic one at 12345.
    const size_t lead = shiftWords < 0 ? static_cast<size_t>(-shiftWords) : 0;
    auto base = match_test::correlatedWords(statLen + lead + dynLen, 11);
    stat.assign(base.begin() + lead, base.begin() + lead + statLen);
    const size_t from = shiftWords < 0 ? 0 : static_cast<size_t>(shiftWords);
    dyn.assign(base.begin() + from, base.begin() + from + dynLen);
    match_test::addBitNoise(dyn, 0.03, 12);
}

}  // namespace

TEST(MatchComparatorSynthetic, RoughFindsAKnownShiftThroughNoise)
{
    const ShiftCase cases[] = {{12345, 4}, {-2500, 4}, {9000, 1}, {17000, 6}};
    for (const ShiftCase& cs : cases) {
        SCOPED_TRACE(cs.shiftWords);
        std::vector<uint32_t> dyn, stat;
        makePair(cs.shiftWords, dyn, stat);
        MatchRig rig(cs.quality);
        RClip* a = rig.addClip(dyn, 0, "dyn");
        RClip* b = rig.addClip(stat, 0, "stat");
        const RMatchRecord* rec = rig.rough(a, b);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->direction, 1);
        EXPECT_TRUE(rec->processed);
        EXPECT_EQ(rec->level, rig.settings.level);
        ASSERT_FALSE(rec->rates.empty());
        const double truth = cs.shiftWords * kHop;
        EXPECT_NEAR(rec->rates[0].shift, truth, 200.0);
        // Five words are about 100 ms, so this is the tighter of the two bounds. The extra 1
        // allows for truncation to a whole number.
        EXPECT_NEAR(rec->rates[0].shift, truth, 5 * kHop + 1);
        EXPECT_GE(rec->rates[0].grade, 0.5f);
        EXPECT_LE(rec->rates.size(), 3u);
        EXPECT_EQ(rig.matcher->comparisons, 0);
    }
}

TEST(MatchComparatorSynthetic, RefineFindsTheShiftAroundAnInexactPlacement)
{
    const int shiftWords = 7000;
    std::vector<uint32_t> dyn, stat;
    makePair(shiftWords, dyn, stat);
    // Placement errors in words: none, one word, and a few words either way (inside the margin).
    for (int error : {0, 1, -1, 5, -40}) {
        SCOPED_TRACE(error);
        MatchRig rig;
        RClip* a = rig.addClip(dyn, static_cast<int>(std::lround((shiftWords + error) * kHop)) + 100000, "dyn");
        RClip* b = rig.addClip(stat, 100000, "stat");
        const RMatchRecord* rec = rig.refine(a, b, {0, a->duration}, {0, b->duration});
        ASSERT_NE(rec, nullptr);
        ASSERT_EQ(rec->rates.size(), 1u);
        // The result is the full shift between the two files, not a correction to the placement,
        // so each error gives the same value.
        EXPECT_EQ(rec->rates[0].shift, static_cast<int>(shiftWords * kHop));
        EXPECT_FLOAT_EQ(rec->rates[0].area, 1.0f);
        EXPECT_GE(rec->rates[0].clarity, 0.0f);
        EXPECT_LE(rec->rates[0].clarity, 1.0f);
        EXPECT_EQ(rig.matcher->comparisons, 0);
    }
}

TEST(MatchComparatorSynthetic, IdenticalFingerprintsAtTheirShiftGiveAPerfectRefineCandidate)
{
    MatchRig rig;
    const auto words = match_test::correlatedWords(6000, 13);
    RClip* a = rig.addClip(words, 5000, "a");
    RClip* b = rig.addClip(words, 5000, "b");
    rig.matcher->searchMode = 1;
    RComparator r(rig.matcher.get());
    r.init(a, b, {0, a->duration}, {0, b->duration}, 2000);
    // The queue is bypassed here, so the test counts the comparison itself; the counter is
    // expected to return to 0 when a comparison ends.
    ++rig.matcher->comparisons;
    r.run();
    ASSERT_EQ(r.rates.size(), 1u);
    EXPECT_EQ(r.rates[0].shift, 0);
    EXPECT_FLOAT_EQ(r.rates[0].maxRate, 1.0f);
    EXPECT_FLOAT_EQ(r.rates[0].area, 1.0f);
    EXPECT_FALSE(r.active);
    // Every offset of the band votes, so the comparisons far outnumber the windows.
    EXPECT_GT(r.comparedCount, 100 * r.commonVotesCount);
}

// A stretch of exactly 3000 ms is too short to compare, yet the pair still gets a processed record
// and so does not look untried.
TEST(MatchComparatorSynthetic, StretchLimitIsStrictAndUnknownCachesStillGetARecord)
{
    const auto words = match_test::randomWords(2000, 14);
    struct Case {
        int durationMs;
        bool compared;
    };
    for (Case cs : {Case{3000, false}, Case{3001, true}}) {
        SCOPED_TRACE(cs.durationMs);
        MatchRig rig;
        RClip* a = rig.addClip(words, 0, "a");
        RClip* b = rig.addClip(words, 0, "b");
        a->duration = cs.durationMs;
        RComparator c(rig.matcher.get());
        c.init(a, b);
        ++rig.matcher->comparisons;
        c.run();
        EXPECT_EQ(c.commonVotesCount > 0, cs.compared);
        const RMatchRecord* rec = rig.matcher->fileRecords.record(a->cache, b->cache, true);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->level, rig.settings.level);
    }

    MatchRig rig;
    SynchroCache* unknown = rig.addCache(words, "u", false);
    RClip* a = rig.addClip(unknown, 0, "u");
    RClip* b = rig.addClip(words, 0, "b");
    const RMatchRecord* rec = rig.rough(a, b);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->processed);
    EXPECT_TRUE(rec->rates.empty());
    EXPECT_EQ(rec->best, 0);
}

TEST(MatchComparatorSynthetic, MutedSpansCutTheMediaIntoStretches)
{
    // Silence in the middle of the dynamic clip: both halves are compared on their own and the
    // shift is still found; a clip that is silent but for 3 seconds is not compared at all.
    const int shiftWords = 3000;
    std::vector<uint32_t> dyn, stat;
    makePair(shiftWords, dyn, stat);
    std::fill(dyn.begin() + 5000, dyn.begin() + 5200, 0u);
    MatchRig rig;
    RClip* a = rig.addClip(dyn, 0, "dyn");
    RClip* b = rig.addClip(stat, 0, "stat");
    // Without this check the test could also pass if the silence went unnoticed and the clip were
    // compared whole.
    ASSERT_EQ(rig.bridge.cacheData(a->cache)->spans.size(), 1u);
    const RMatchRecord* rec = rig.rough(a, b);
    ASSERT_NE(rec, nullptr);
    ASSERT_FALSE(rec->rates.empty());
    EXPECT_NEAR(rec->rates[0].shift, shiftWords * kHop, 200.0);

    std::vector<uint32_t> quiet(dyn.size(), 0u);
    // 150 words stay just under the 3000 ms limit; one more word would exceed it.
    std::copy(dyn.begin(), dyn.begin() + 150, quiet.begin() + 1000);  // 2993 ms of sound
    MatchRig rig2;
    RClip* q = rig2.addClip(quiet, 0, "quiet");
    RClip* s = rig2.addClip(stat, 0, "stat");
    RComparator c(rig2.matcher.get());
    c.init(q, s);
    ++rig2.matcher->comparisons;
    c.run();
    EXPECT_EQ(c.commonVotesCount, 0u);
}

TEST(MatchComparatorSynthetic, DegenerateSettingsStillEnd)
{
    // A zero step or a zero window would never advance; the comparison ends without votes.
    const auto words = match_test::correlatedWords(3000, 15);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        MatchRig rig;
        // A reference, so the zeros reach the settings the matcher reads. A loop that never
        // advanced would hang here rather than fail.
        RMatchPassSettings& pass = mode == 0 ? rig.settings.rough : rig.settings.refine;
        pass.stepWords = 0;
        pass.minFragmentMs = 0;
        pass.maxFragmentMs = 0;
        RClip* a = rig.addClip(words, 0, "a");
        RClip* b = rig.addClip(words, 0, "b");
        const RMatchRecord* rec =
            mode == 0 ? rig.rough(a, b) : rig.refine(a, b, {0, a->duration}, {0, b->duration});
        ASSERT_NE(rec, nullptr);
        EXPECT_TRUE(rec->rates.empty());
    }
}

TEST(MatchComparatorRough, WindowedOverlapOfTheProbePattern)
{
    MatchRig rig;
    RComparator c(rig.matcher.get());
    c.dynSpan = {0, 2000};
    c.statSpan = {0, 10000};
    c.groupStride = 40.0f;
    c.groupLength = 20.0f;
    struct Case {
        int shift;
        float area;
    };
    // 2000 ms are 105 steps of 19 ms: groups at 0, 40 and 80 cover 20 + 20 + 20.
    for (Case cs : {Case{0, 60.0f}, Case{50, 60.0f}, Case{-50, 28.0f}, Case{-200, 10.0f}}) {
        EXPECT_FLOAT_EQ(c.computeAreaBlockCrossForShift(cs.shift), cs.area) << cs.shift;
    }
    c.statStartMs = 997;  // moves both stretches alike
    EXPECT_FLOAT_EQ(c.computeAreaBlockCrossForShift(-50), 28.0f);
    // Groups with a stride of 0 would never move on. The result is 0, which the candidate step
    // turns into an area of 1.
    c.groupStride = 0.0f;
    EXPECT_FLOAT_EQ(c.computeAreaBlockCrossForShift(0), 0.0f);
}

TEST(MatchComparatorRough, WordRangesAndWindowLength)
{
    MatchRig rig;
    std::vector<uint32_t> words(5000, 1u);
    SynchroCache* cache = rig.addCache(words, "w");
    RComparator c(rig.matcher.get());
    c.dynCache = cache;
    c.statCache = cache;
    c.dynSpan = {1000, 61000};
    c.statSpan = {500, 100000};
    c.prepare();
    EXPECT_EQ(c.dynRange.start, 50);
    EXPECT_EQ(c.dynRange.end, 3056);
    EXPECT_EQ(c.statRange.start, 25);
    EXPECT_EQ(c.statRange.end, 5000);  // clipped to the cache block
    ASSERT_EQ(c.dynWords, rig.bridge.cacheData(cache)->blocks[0].words.data() + 50);
    // A twelfth of the 3006 words would be 250, more than 3000 ms hold, so the upper clamp
    // applies. It keeps its fraction, about 150.3 words.
    EXPECT_FLOAT_EQ(c.fragmentWords, static_cast<float>(3000 / kHop));

    // 150 / 12 gives about 12 words, so the lower clamp of 750 ms takes over.
    c.dynSpan = {0, 3000};
    c.prepare();
    EXPECT_FLOAT_EQ(c.fragmentWords, static_cast<float>(750 / kHop));
    c.dynSpan = {0, 33000};  // 1653 / 12 = 137 words lies inside the clamps
    c.prepare();
    EXPECT_FLOAT_EQ(c.fragmentWords, 137.0f);

    // A range outside the block leaves the pointer null and the window as it was.
    c.dynSpan = {200000, 300000};
    c.prepare();
    // Code after prepare() has to test the pointer, because fragmentWords still holds the value of
    // the call before and does not reveal the failure.
    EXPECT_EQ(c.dynWords, nullptr);
    EXPECT_FLOAT_EQ(c.fragmentWords, 137.0f);
}
