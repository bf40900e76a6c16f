/*
 * Checks the comparator's experiment and trace switches at three depths. Target lists and the
 * rough grade are tested as plain functions. Whole comparisons then run on one synthetic pair with
 * a known shift, and each switch's outcome is held against a shared run with default switches,
 * through both the results and the captured log lines. Last, single processing steps are fed
 * hand-made candidates and refine entries to pin down thresholds and merging, and two full runs on
 * separate rigs show when the environment is read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "classic/Comparator.h"
#include "classic/ComparatorSwitches.h"
#include "classic/Matcher.h"
#include "tests/classic/ComparatorFixture.h"
#include "tests/support/LogCapture.h"

using namespace comparator_fixture;
using tarvelo::test::LogCapture;

// --- Target-shift lists ----------------------------------------------------------------

struct TargetCase {
    // Becomes the name of the generated test, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    const char* list;
    const char* fileA;
    const char* fileB;
    std::vector<TargetShiftEntry> expected;
    // The number of bad entries that the parser returns; empty entries such as those in ";;" do
    // not count.
    int malformed;
};

// GoogleTest finds this overload by argument lookup and shows the case by name in messages instead
// of dumping the bytes of the struct.
void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class TargetShiftLists : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetShiftLists, YieldTheEntriesOfThePair)
{
    const TargetCase& c = GetParam();
    std::vector<TargetShiftItem> items;
    // The parser appends the good entries to items and returns how many were malformed, so one bad
    // entry does not lose its neighbours.
    EXPECT_EQ(parseTargetShifts(c.list, items), c.malformed);
    std::vector<TargetShiftEntry> out;
    collectTargetShiftsForPair(items, c.fileA, c.fileB, out);
    // Stops the test on a size mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].label, c.expected[i].label) << i;
        EXPECT_EQ(out[i].shift, c.expected[i].shift) << i;
    }
    // The text form parses the same way.
    std::vector<TargetShiftEntry> direct;
    collectTargetShiftsForPair(c.list, c.fileA, c.fileB, direct);
    EXPECT_EQ(direct.size(), out.size());
}

// An entry has a plain form, nameA,nameB,shift with an optional label, and a colon form,
// nameA:nameB,shift,label, where the label is required. A colon alone does not decide: in
// "a:b,x1,y" the second field is no number, so the entry reads as plain with the names "a:b" and
// "x1", and "y" becomes both the label and a shift of 0. Swapping the two files still finds the
// entry and leaves the sign of its shift as written.
INSTANTIATE_TEST_SUITE_P(
    Examples, TargetShiftLists,
    ::testing::Values(
        TargetCase{"PlainFormLabelIsTheShift", "a.wav,b.wav,120", "a.wav", "b.wav", {{"120", 120}}, 0},
        TargetCase{"ColonFormTakesItsLabel", "a.wav:b.wav,120,x", "a.wav", "b.wav", {{"x", 120}}, 0},
        TargetCase{"SwappedNamesKeepTheSign", "a.wav,b.wav,120;a.wav:b.wav,120,x", "b.wav", "a.wav",
                   {{"120", 120}, {"x", 120}}, 0},
        TargetCase{"ColonFormWithoutLabelIsMalformed", "a:b,120", "a", "b", {}, 1},
        TargetCase{"SecondFieldNotANumberReadsPlain", "a:b,x1,y", "a:b", "x1", {{"y", 0}}, 0},
        TargetCase{"TwoEntriesInTheirOrder", "a.wav,b.wav,10,first;a,b,20,second", "a.wav", "b.wav",
                   {{"first", 10}, {"second", 20}}, 0},
        TargetCase{"ShiftReadLikeAtoi", "a,b,-45abc;a,b,abc", "a.wav", "b.wav", {{"-45abc", -45}, {"abc", 0}}, 0},
        TargetCase{"SubstringOfTheStemInAnyCase", "CAM,rec,7", "cam_01.MOV", "REC2.wav", {{"7", 7}}, 0},
        TargetCase{"ExtensionIsNotPartOfTheStem", "MOV,rec,7", "cam_01.MOV", "rec.wav", {}, 0},
        TargetCase{"OtherPairMatchesNothing", "a.wav,b.wav,5", "a.wav", "c.wav", {}, 0},
        TargetCase{"EmptyEntriesAreSkippedQuietly", ";a.wav,b.wav,5;;", "a.wav", "b.wav", {{"5", 5}}, 0},
        TargetCase{"ShortEntriesAreCounted", "a.wav;a.wav,b.wav;a.wav,b.wav,3", "a.wav", "b.wav", {{"3", 3}}, 2}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST(TargetShiftLists, NamesMatchIgnoringCase)
{
    // A target may be part of the stem or the full name with its extension, but the extension
    // alone does not match. A name without a dot is all stem, which is why "EXT" is found in
    // "noext". An empty target matches nothing, rather than being a substring of everything.
    EXPECT_TRUE(asciiNameMatchesTarget("cam_01.MOV", "CAM"));
    EXPECT_TRUE(asciiNameMatchesTarget("CAM_01.MOV", "cam_01.mov"));
    EXPECT_FALSE(asciiNameMatchesTarget("cam_01.MOV", "MOV"));
    EXPECT_FALSE(asciiNameMatchesTarget("cam_01.MOV", ""));
    EXPECT_TRUE(asciiNameMatchesTarget("noext", "EXT"));
    std::vector<TargetShiftEntry> out;
    // A missing file name is accepted and simply yields no entries, even though the other name
    // fits.
    collectTargetShiftsForPair("a,b,1", nullptr, "b", out);
    EXPECT_TRUE(out.empty());
}

TEST(TargetShiftLists, MalformedEntriesAreIgnoredWithOneWarningPerRun)
{
    ::setenv("TARVELO_TRACE_TARGET_CANDIDATE_SHIFTS", "a.wav,b.wav;a.wav,b.wav,5,ok", 1);
    // The capture must be in place before the first read, since the warning is written while the
    // variable is parsed. The first entry has two fields and is dropped, the second has all it
    // needs and stays.
    LogCapture log;
    MatcherSettings settings;
    settings.switches.readEnvironmentOnce();
    // The second call has to do nothing: a repeated parse would show up as a second warning or a
    // second target.
    settings.switches.readEnvironmentOnce();
    ::unsetenv("TARVELO_TRACE_TARGET_CANDIDATE_SHIFTS");
    // Giving a list turns on the trace it belongs to; the coarse trace has a list of its own and
    // stays off.
    EXPECT_TRUE(settings.switches.traceCandidateTargets);
    EXPECT_FALSE(settings.switches.traceCoarseTargets);
    ASSERT_EQ(settings.switches.candidateTargets.size(), 1u);
    EXPECT_EQ(settings.switches.candidateTargets[0].label, "ok");
    const auto warnings = log.containing("[WRN]");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("TARVELO_TRACE_TARGET_CANDIDATE_SHIFTS: 1 malformed target entry ignored"),
              std::string::npos);
}

TEST(ComparatorResearch, RoughGrade)
{
    // The grade is a product of powers with a final power over the whole. Four votes against four
    // passes enter as a factor of 0.5, so the product is about 0.827 * 0.637 * 0.933 = 0.492, and
    // 0.492 to the power 0.49 is about 0.706.
    const double expected =
        std::pow(std::pow(0.8, 0.85) * std::pow(0.5, 0.65) * std::pow(0.9, 0.66) * 1.0, 0.49);
    EXPECT_NEAR(reDivorizaRoughGrade(0.8f, 4, 0.9f, 1.0f, 4), expected, 1e-5);
    // Since the factors are multiplied, a zero in the rate, the votes or the last factor takes the
    // whole grade to zero, however good the others are.
    EXPECT_EQ(reDivorizaRoughGrade(0.8f, 4, 0.9f, 0.0f, 4), 0.0f);
    EXPECT_EQ(reDivorizaRoughGrade(0.0f, 4, 0.9f, 1.0f, 4), 0.0f);
    EXPECT_EQ(reDivorizaRoughGrade(0.8f, 0, 0.9f, 1.0f, 4), 0.0f);
    // Two votes against four passes leave nothing of the vote factor.
    EXPECT_EQ(reDivorizaRoughGrade(0.9f, 2, 0.9f, 1.0f, 4), 0.0f);
}

// --- Whole comparisons under the switches -------------------------------------------------------

namespace {

// 3002 is also exactly 79 windows of 38 words, and 30 blocks of 100 words with two words left
// over. Several checks below rely on these counts.
constexpr int kLenA = 3002;  // fragment starts of the windows search land on even words
// Long enough to hold all of a at its shift: 2500 + 3002 = 5502 words, with unrelated words before
// and after.
constexpr int kLenB = 8000;
constexpr int kShift = 2500;

// Copies of what a comparison left behind, so that the checks can run after the comparator, its
// caches and the log capture are gone.
struct Outcome {
    MatchRates rates;
    std::vector<MatchValueT<int>> candidates;
    std::vector<std::string> lines;
    int globalProbes = 0;
    float floor = 0.0f;
    int roughHop = 0;
    bool spansRestricted = false;

    // Counts the lines that contain the text, not the occurrences: a line holding it twice adds
    // one.
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
};

// One comparison of the same two fingerprints (b holds a, noisy, from word 2500 on) under the
// given switches, with the environment kept out.
Outcome compare(ComparatorSwitches switches, uint64_t seed = 5)
{
    Rig rig;
    // Marks the environment as already read, so variables set in the shell cannot change the
    // switches of this run.
    switches.environmentRead = true;
    rig.settings.switches = switches;
    ShiftedPair p = shiftedPair(kLenA, kLenB, kShift, 0.05, seed);
    SynchroCache* a = rig.add("a.wav", std::move(p.a));
    SynchroCache* b = rig.add("b.wav", std::move(p.b));
    Comparator cmp(&rig.matcher);
    // The second file's span starts at 2000, below the true shift of 2500, so the match stays
    // inside it. Without respectSpans this span has no effect on the search; with it, candidate
    // shifts count from word 2000.
    cmp.init(a, b, {0, kLenA}, {2000, kLenB}, 2);
    Outcome out;
    {
        // Debug level is needed because the trace lines are debug lines. The lines are copied
        // inside this block, while the capture still exists; leaving it ends the capture first and
        // then restores the old level.
        DebugLog debug;
        LogCapture log;
        cmp.run();
        out.lines = log.lines();
    }
    out.rates = cmp.rates;
    out.candidates = cmp.candidates;
    out.globalProbes = cmp.globalProbes;
    out.floor = cmp.floor;
    out.roughHop = cmp.roughHop;
    out.spansRestricted = cmp.spansRestricted;
    return out;
}

// Floats are compared exactly on purpose. Both runs do the same arithmetic on the same words, so
// even a difference in the last bit means that a trace has touched the results.
void expectSameRates(const MatchRates& x, const MatchRates& y)
{
    EXPECT_EQ(x.roughRate, y.roughRate);
    EXPECT_EQ(x.roughShift, y.roughShift);
    EXPECT_EQ(x.refineRate, y.refineRate);
    EXPECT_EQ(x.refineShift, y.refineShift);
    EXPECT_EQ(x.grade, y.grade);
    EXPECT_EQ(x.maxRate, y.maxRate);
    EXPECT_EQ(x.clarity, y.clarity);
    EXPECT_EQ(x.area, y.area);
    EXPECT_EQ(x.votes, y.votes);
    EXPECT_EQ(x.overlap, y.overlap);
    EXPECT_EQ(x.precise, y.precise);
    EXPECT_EQ(x.hasPrecise, y.hasPrecise);
    EXPECT_EQ(x.altShift, y.altShift);
    EXPECT_EQ(x.altVotes, y.altVotes);
    EXPECT_EQ(x.valid, y.valid);
}

// Order matters as well as content: the same candidates in another ranking count as different.
bool sameCandidates(const std::vector<MatchValueT<int>>& x, const std::vector<MatchValueT<int>>& y)
{
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].value != y[i].value || x[i].score != y[i].score || x[i].votes != y[i].votes ||
            x[i].scoreSum != y[i].scoreSum || x[i].blocks != y[i].blocks)
            return false;
    return true;
}

// The static local runs the default comparison on first use and shares it with the later tests in
// the process. It must stay unmodified, hence the const reference.
const Outcome& baseline()
{
    static const Outcome base = compare(ComparatorSwitches());
    return base;
}

}  // namespace

// The trace switches only add lines: results and every line of the plain run stay as they were.
TEST(ComparatorResearch, TracesLeaveTheDefaultPathAlone)
{
    const Outcome& base = baseline();
    // Fails early if the plain run misses the true shift, since being equal to a wrong result
    // would prove nothing.
    ASSERT_EQ(base.rates.refineShift, kShift);
    EXPECT_EQ(base.globalProbes, 0);
    EXPECT_EQ(base.count("[CANDIDATE TRACE 750MS]"), 1u);

    ComparatorSwitches traced;
    traced.traceResearchRank = true;
    traced.traceRoughCandidates = true;
    traced.shadowAcceptance = true;  // a V3 trace: nothing without V3
    traced.traceCoarseTargets = true;
    traced.traceCandidateTargets = true;
    // One target is the true shift and one is off it, so the traces have both a hit and a miss to
    // report.
    parseTargetShifts("a.wav,b.wav,2500,truth;a,b,100,off", traced.coarseTargets);
    traced.candidateTargets = traced.coarseTargets;
    const Outcome out = compare(traced);

    expectSameRates(out.rates, base.rates);
    EXPECT_TRUE(sameCandidates(out.candidates, base.candidates));
    // Walks both logs with one cursor to show that the plain lines are a subsequence of the traced
    // ones. For plain lines A, B and traced lines A, x, B the cursor passes x and succeeds; B
    // before A would run off the end.
    size_t at = 0;
    for (const std::string& line : base.lines) {
        while (at < out.lines.size() && out.lines[at] != line)
            ++at;
        ASSERT_LT(at, out.lines.size()) << "missing or out of order: " << line;
        // Steps past the line just matched, so that one traced line cannot stand for two equal
        // plain lines.
        ++at;
    }
    EXPECT_GT(out.lines.size(), base.lines.size());
    // Shadow acceptance was switched on above, but without the V3 scan it has nothing to report
    // on.
    EXPECT_EQ(out.count("[SHADOW ACCEPT]"), 0u);
}

// One row for each switch or pair of switches: how to set it, which log lines must appear, and
// what may or must differ from the default run.
struct SwitchCase {
    const char* name;
    std::function<void(ComparatorSwitches&)> set;
    std::vector<const char*> lines;  // lines the switch writes
    std::function<void(const Outcome& base, const Outcome& out)> check;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class ComparatorSwitch : public ::testing::TestWithParam<SwitchCase> {};

// The rows share one flow: set the switches, run the standard pair, look for the lines, then apply
// the row's own check. A text in the list may occur in several lines, so at least one is asked
// for.
TEST_P(ComparatorSwitch, WritesItsLineAndDoesItsPart)
{
    const SwitchCase& c = GetParam();
    const Outcome& base = baseline();
    ComparatorSwitches switches;
    c.set(switches);
    const Outcome out = compare(switches);
    for (const char* line : c.lines)
        EXPECT_GE(out.count(line), 1u) << line;
    // The summary line belongs to the results and not to a switch, so it appears once whenever
    // there are candidates and is absent when there are none.
    EXPECT_EQ(out.count("[CANDIDATE TRACE 750MS]"), out.candidates.empty() ? 0u : 1u);
    c.check(base, out);
}

namespace {

// The 750 ms window on the main grid.
constexpr int kWindow = 38;

// Tells whether all pairs of shifts are more than reach apart. Candidates come in rank order, so
// the shifts are copied and sorted first; after that, checking neighbours is enough. A gap equal
// to reach counts as too close: with reach 38, shifts 100 and 138 fail and 100 and 139 pass.
bool candidatesApart(const std::vector<MatchValueT<int>>& c, int reach)
{
    std::vector<int> shifts;
    for (const MatchValueT<int>& m : c)
        shifts.push_back(m.value);
    std::sort(shifts.begin(), shifts.end());
    for (size_t i = 1; i < shifts.size(); ++i)
        if (shifts[i] - shifts[i - 1] <= reach)
            return false;
    return true;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    OnePerSwitch, ComparatorSwitch,
    ::testing::Values(
        SwitchCase{"RespectSpans", [](ComparatorSwitches& s) { s.respectSpans = true; }, {},
                   [](const Outcome& base, const Outcome& out) {
                       EXPECT_FALSE(base.spansRestricted);
                       EXPECT_TRUE(out.spansRestricted);
                       // The candidate counts from the start of the span, so 2500 shows up as 500.
                       // The published rough shift has the 2000 added back and is the same as
                       // without spans.
                       EXPECT_EQ(out.candidates[0].value, kShift - 2000);
                       EXPECT_EQ(out.rates.roughShift, kShift);
                   }},
        SwitchCase{"WindowsV3", [](ComparatorSwitches& s) { s.roughWindowsV3 = true; },
                   {"[ROUGH MY_RESEARCH V3 SCAN] a.wav vs b.wav blockF=150.341 blockI=150 groups=99 windowsPerGroup=4",
                    "[ROUGH MY_RESEARCH V3 RANK]", "[GRADE V3 ROUGH]"},
                   [](const Outcome&, const Outcome& out) {
                       // Probes two words apart find the shift within a word; refine settles it.
                       EXPECT_NEAR(out.rates.roughShift, kShift, 1);
                       EXPECT_EQ(out.rates.refineShift, kShift);
                       // The mass covers every word of a: at shift 2500 the whole of a overlaps b.
                       EXPECT_EQ(out.candidates[0].areaMass, kLenA);
                       EXPECT_GE(out.candidates[0].votes, 4);
                       EXPECT_GT(out.globalProbes, 0);
                       EXPECT_EQ(out.floor, 0.0f);
                       // The rate of a V3 candidate is its mean vote.
                       EXPECT_FLOAT_EQ(out.candidates[0].score,
                                       out.candidates[0].scoreSum / out.candidates[0].votes);
                   }},
        SwitchCase{"Windows", [](ComparatorSwitches& s) { s.roughWindows = true; },
                   {"[ROUGH MY_RESEARCH WINDOWS] a.wav vs b.wav passes=4 timeFrag=38 merge=25 probeStep=2"},
                   [](const Outcome&, const Outcome& out) {
                       EXPECT_EQ(out.rates.roughShift, kShift);
                       // The window searches cap their candidate lists, here at 64 and in the V2
                       // search at 24.
                       EXPECT_LE(out.candidates.size(), 64u);
                       EXPECT_GT(out.globalProbes, 0);
                       EXPECT_EQ(out.floor, 0.0f);
                   }},
        SwitchCase{"WindowsV2", [](ComparatorSwitches& s) { s.roughWindowsV2 = true; },
                   {"[ROUGH MY_RESEARCH WINDOWS_V2] a.wav vs b.wav"},
                   [](const Outcome&, const Outcome& out) {
                       EXPECT_EQ(out.rates.roughShift, kShift);
                       EXPECT_LE(out.candidates.size(), 24u);
                       EXPECT_GE(out.candidates[0].votes, 2);
                   }},
        SwitchCase{"Hybrid", [](ComparatorSwitches& s) { s.roughHybrid = true; },
                   {"[ROUGH MY_RESEARCH HYBRID] a.wav vs b.wav", "[MY_RESEARCH ROUGH RANK] a.wav vs b.wav winner="},
                   [](const Outcome& base, const Outcome& out) {
                       // The block size shows in the block count of the leading candidate: 3002 /
                       // 100 = 30 by default, and 3002 / 38 = 79 with windows.
                       EXPECT_EQ(base.candidates[0].blocks, kLenA / 100);
                       EXPECT_EQ(out.candidates[0].blocks, kLenA / kWindow);
                       EXPECT_GT(out.globalProbes, 0);
                       EXPECT_EQ(out.rates.refineShift, kShift);
                   }},
        SwitchCase{"CoarseScoreSumSort", [](ComparatorSwitches& s) { s.coarseScoreSumSort = true; },
                   {"[ROUGH COARSE SCORESUM SORT] a.wav vs b.wav"},
                   [](const Outcome&, const Outcome& out) {
                       // The coarse record of the most block similarity leads: one by the true shift.
                       for (const std::string& l : out.lines) {
                           const size_t at = l.find("firstShift=");
                           // The number starts 11 characters after the match, the length of
                           // "firstShift=", and stoi stops at the first character that is not part
                           // of it. The tolerance of 4 words is one step of the coarse grid.
                           if (at != std::string::npos) {
                               EXPECT_NEAR(std::stoi(l.substr(at + 11)), kShift, 4) << l;
                           }
                       }
                       EXPECT_EQ(out.rates.roughShift, kShift);
                   }},
        SwitchCase{"Rough750msBlocks", [](ComparatorSwitches& s) { s.rough750ms = true; },
                   {"[ROUGH 750MS BLOCKS] a.wav vs b.wav blockWords=38"},
                   [](const Outcome&, const Outcome& out) {
                       EXPECT_EQ(out.candidates[0].blocks, kLenA / kWindow);
                       EXPECT_EQ(out.rates.roughShift, kShift);
                   }},
        SwitchCase{"ClusterMerge", [](ComparatorSwitches& s) { s.roughClusterMerge = true; },
                   {"[ROUGH CLUSTER MERGE] a.wav vs b.wav reach=38"},
                   [](const Outcome& base, const Outcome& out) {
                       // The default run must have candidates that lie close together, or the
                       // merge would have nothing to do and the checks after it would pass without
                       // meaning.
                       ASSERT_GT(base.candidates.size(), 1u);
                       EXPECT_FALSE(candidatesApart(base.candidates, kWindow));
                       EXPECT_TRUE(candidatesApart(out.candidates, kWindow));
                       EXPECT_LT(out.candidates.size(), base.candidates.size());
                       // The leader takes over the votes of the neighbours merged into it, so it
                       // gains votes while the list gets shorter.
                       EXPECT_GT(out.candidates[0].votes, base.candidates[0].votes);
                       EXPECT_EQ(out.rates.roughShift, kShift);
                   }},
        SwitchCase{"ResearchRankTrace", [](ComparatorSwitches& s) { s.traceResearchRank = true; },
                   {"[MY_RESEARCH ROUGH RANK] a.wav vs b.wav rank=0 shift=2500"},
                   [](const Outcome& base, const Outcome& out) { expectSameRates(out.rates, base.rates); }},
        SwitchCase{"ShadowAcceptance",
                   [](ComparatorSwitches& s) {
                       // Shadow acceptance reports on V3 candidates, so this row needs both
                       // switches.
                       s.roughWindowsV3 = true;
                       s.shadowAcceptance = true;
                   },
                   {"[SHADOW ACCEPT] a.wav vs b.wav rank=0 shift=", "accept=1"},
                   [](const Outcome&, const Outcome& out) { EXPECT_NEAR(out.rates.roughShift, kShift, 1); }},
        SwitchCase{"RoughTiming", [](ComparatorSwitches& s) { s.traceRoughCandidates = true; },
                   {"compareRough: a.wav vs b.wav completed in"},
                   [](const Outcome& base, const Outcome& out) { expectSameRates(out.rates, base.rates); }},
        SwitchCase{"CandidateLimit", [](ComparatorSwitches& s) { s.traceCandidateLimit = 2; },
                   {"[ROUGH CANDIDATE TRACE]"},
                   [](const Outcome& base, const Outcome& out) {
                       // The default run has to write more than two of these lines, otherwise a
                       // limit of two would not be seen to cut anything.
                       EXPECT_GT(base.count("[ROUGH CANDIDATE TRACE]"), 2u);
                       EXPECT_EQ(out.count("[ROUGH CANDIDATE TRACE]"), 2u);
                   }},
        SwitchCase{"HybridGrade", [](ComparatorSwitches& s) { s.hybridGrade = true; },
                   {"[HYBRID GRADE] a.wav vs b.wav shift=2500"},
                   [](const Outcome& base, const Outcome& out) {
                       // Overlap and votes count the voting 750 ms windows instead of 100-word blocks.
                       EXPECT_EQ(base.rates.overlap, kLenA / 100);
                       EXPECT_GT(out.rates.overlap, kLenA / 100);
                       EXPECT_LE(out.rates.overlap, kLenA / kWindow);
                       // Windows that do not vote are left out of the overlap too, so the two
                       // numbers agree.
                       EXPECT_EQ(out.rates.votes, out.rates.overlap);
                   }},
        SwitchCase{"Grade750ms", [](ComparatorSwitches& s) { s.grade750ms = true; },
                   {"[GRADE 750MS] a.wav vs b.wav shift=2500"},
                   [](const Outcome& base, const Outcome& out) {
                       EXPECT_EQ(base.rates.overlap, kLenA / 100);
                       // At least four blocks are needed before these rates replace the plain
                       // ones, so a smaller overlap would mean that they did not.
                       EXPECT_GT(out.rates.overlap, 3);
                       EXPECT_LE(out.rates.overlap, kLenA / kWindow);
                       EXPECT_NE(out.rates.refineRate, base.rates.refineRate);
                   }},
        SwitchCase{"CoarseTargets",
                   [](ComparatorSwitches& s) {
                       s.traceCoarseTargets = true;
                       // The far entry names the files in swapped order and still applies with its
                       // sign unchanged. Both grid shifts follow from the start at -3001 in steps
                       // of 4: 1375 steps give 2499, one below 2500, and 525 steps give -901, one
                       // below -900.
                       parseTargetShifts("a.wav,b.wav,2500,truth;b,a,-900,far", s.coarseTargets);
                   },
                   {"[ROUGH RANK TRACE] a.wav vs b.wav label=truth target=2500 nearestShift=2500 nearestDelta=0 "
                    "nearestRank=1 ",
                    "[ROUGH RANK TRACE] a.wav vs b.wav label=far target=-900 nearestShift=",
                    // The coarse grid steps 4 words from -3001; the window around 2499 is dense.
                    "[COARSE TARGET TRACE] a.wav vs b.wav label=truth target=2500 gridShift=2499 gridDelta=-1",
                    "coveredByMerged=1 coverWindow=[2491,2507] exclusion=none targetInDenseMap=1 nearestDense=2500 "
                    "nearestDenseDelta=0",
                    "label=far target=-900 gridShift=-901"},
                   [](const Outcome& base, const Outcome& out) {
                       expectSameRates(out.rates, base.rates);
                       // Of the two targets the true one is selected and the far one is not, and
                       // the far one alone carries a reason for being left out.
                       EXPECT_EQ(out.count("selected=1"), 1u);
                       EXPECT_EQ(out.count("selected=0"), 1u);
                       // Noise around -900 ranks far below the 16 coarse peaks given windows.
                       EXPECT_EQ(out.count("exclusion=outside_topN"), 1u);
                   }},
        SwitchCase{"CandidateTargets",
                   [](ComparatorSwitches& s) {
                       s.traceCandidateTargets = true;
                       // Names in swapped order again, matched with the sign kept. The units are
                       // the shift in samples: 2500 words * 220 samples a word = 550000.
                       parseTargetShifts("b.wav,a.wav,2500,truth", s.candidateTargets);
                   },
                   {"[CANDIDATE TRACE TARGET] a.wav vs b.wav label=truth shift=2500 units=550000"},
                   [](const Outcome& base, const Outcome& out) { expectSameRates(out.rates, base.rates); }}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// --- Single steps under the switches ------------------------------------------------------------

namespace {

// Builds a rough candidate whose fields agree with each other: the score sum is rate times votes,
// so the mean vote comes out as the rate. Two votes at 0.8 give a sum of 1.6.
MatchValueT<int> roughRecord(int value, int votes, float rate, int areaMass = 0, float clarity = 0.0f)
{
    MatchValueT<int> c;
    c.value = value;
    c.votes = static_cast<uint16_t>(votes);
    c.scoreSum = rate * votes;
    c.score = rate;
    c.maxRate = rate;
    c.blocks = 38;
    c.areaMass = areaMass;
    c.clarity = clarity;
    return c;
}

// With a single vote the sum, the average and the block rate are all the same number, so a test
// sets the rate of an entry directly.
RefineResultEntry acceptedEntry(int shift, float average)
{
    RefineResultEntry e;
    e.votes = 1;
    e.shift = shift;
    e.scoreSum = average;
    e.blockRate = average;
    return e;
}

}  // namespace

struct Grade750Case {
    const char* name;
    int words;           // both caches hold the same words: every 38-word block votes
    // The neighbours on both sides get 0.01 less, which leaves the entry at shift 0 as the clear
    // choice.
    float refineRate;    // average of the chosen entry
    bool replaced;
};

void PrintTo(const Grade750Case& c, std::ostream* os)
{
    *os << c.name;
}

class ComparatorGrade750 : public ::testing::TestWithParam<Grade750Case> {};

// Calls the refine processing on its own with hand-made input, so the bar can be approached in
// block count and in rate separately. The words are identical in both caches, which makes each
// full block at shift 0 agree completely.
TEST_P(ComparatorGrade750, ReplacesTheRatesOnlyPastItsBar)
{
    const Grade750Case& c = GetParam();
    Rig rig;
    const auto words = randomWords(static_cast<size_t>(c.words), 9);
    Comparator cmp(&rig.matcher);
    cmp.init(rig.add("a.wav", words), rig.add("b.wav", words));
    cmp.switches.grade750ms = true;
    // run() is not called, so the candidate and refine lists it would have filled are set by hand
    // before the processing step.
    cmp.candidates = {roughRecord(0, 5, 0.9f)};
    cmp.refineMatches = {acceptedEntry(-1, c.refineRate - 0.01f), acceptedEntry(0, c.refineRate),
                         acceptedEntry(1, c.refineRate - 0.01f)};
    LogCapture log;
    DebugLog debug;
    cmp.processMatchesRefine();
    if (c.replaced) {
        // With 4 * 38 = 152 words there are four blocks, so overlap and votes both become 4, and
        // the rate rises from the given 0.95 to 1.
        EXPECT_EQ(cmp.rates.overlap, c.words / 38);
        EXPECT_EQ(cmp.rates.votes, c.words / 38);
        EXPECT_EQ(cmp.rates.refineRate, 1.0f);
        EXPECT_EQ(log.containing("[GRADE 750MS]").size(), 1u);
    } else {
        // Below the bar the average of the chosen entry must come through unchanged, although the
        // blocks themselves would have given 1.
        EXPECT_EQ(cmp.rates.refineRate, c.refineRate);
        EXPECT_EQ(cmp.rates.overlap, 1);  // the plain overlap math of a short pair
        EXPECT_FALSE(log.contains("[GRADE 750MS]"));
    }
    // The summary is written once whether or not the rates were replaced.
    EXPECT_EQ(log.containing("[CANDIDATE TRACE 750MS]").size(), 1u);
}

// The rows bracket the bar from both sides: three blocks are too few and four are enough, and with
// four blocks a rate of 0.93 is too low while 0.95 passes.
INSTANTIATE_TEST_SUITE_P(Bar, ComparatorGrade750,
                         ::testing::Values(Grade750Case{"ThreeBlocksKeep", 3 * 38, 0.95f, false},
                                           Grade750Case{"FourBlocksReplace", 4 * 38, 0.95f, true},
                                           Grade750Case{"RateBelowTheBarKeeps", 4 * 38, 0.93f, false}),
                         [](const ::testing::TestParamInfo<Grade750Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(ComparatorResearch, V3ClarityIsTheFirstCandidatesOwn)
{
    // One value lies below 1 and has to come through as it is, the other lies above and has to be
    // cut to 1.
    for (const float own : {0.4f, 1.7f}) {
        Rig rig;
        const auto words = randomWords(3000, 9);
        Comparator cmp(&rig.matcher);
        cmp.init(rig.add("a.wav", words), rig.add("b.wav", words));
        cmp.switches.roughWindowsV3 = true;
        // A strong runner-up far away would make the plain clarity small.
        cmp.candidates = {roughRecord(0, 6, 0.9f, 3000, own), roughRecord(1000, 6, 0.89f)};
        cmp.floor = 0.3f;
        cmp.refineMatches = {acceptedEntry(0, 0.95f)};
        LogCapture log;
        DebugLog debug;
        cmp.processMatchesRefine();
        EXPECT_FLOAT_EQ(cmp.rates.clarity, std::min(own, 1.0f)) << own;
        // The V3 grade comes from the first candidate: its rate, votes and covered share.
        EXPECT_EQ(cmp.rates.votes, 6);
        EXPECT_FLOAT_EQ(cmp.rates.roughRate, 0.9f);
        // Six votes of 38 words cover 228 of 3000 words, so the share is 0.076; the minimum keeps
        // it at 1 when windows would cover more than the whole.
        EXPECT_FLOAT_EQ(cmp.rates.area, std::min(1.0f, 6.0f * 38 / 3000));
        EXPECT_EQ(log.containing("[GRADE V3 ROUGH]").size(), 1u);
    }
}

TEST(ComparatorResearch, V3ProcessingKeepsANearMissAsTheAlternative)
{
    Rig rig;
    const auto words = randomWords(3000, 9);
    Comparator cmp(&rig.matcher);
    cmp.init(rig.add("a.wav", words), rig.add("b.wav", std::vector<uint32_t>(9000, 1u)));
    cmp.switches.roughWindowsV3 = true;
    // Set by hand, because the rough processing is called here without the search before it.
    cmp.roughHop = 220;
    // Passes are 4: the record at 100 has one vote too few to stay, the one at 101 merges into it.
    cmp.candidates = {roughRecord(4000, 6, 0.9f), roughRecord(100, 2, 0.8f), roughRecord(101, 1, 0.85f),
                      roughRecord(4003, 1, 0.7f)};
    LogCapture log;
    DebugLog debug;
    cmp.processMatchesRough();
    // Stops before the indexing below if the list is empty. The cluster around 100 must be gone
    // from it: two votes and one vote make three, still short of the four passes.
    ASSERT_EQ(cmp.candidates.size(), 1u);
    EXPECT_EQ(cmp.candidates[0].value, 4000);  // 4003 merged into the stronger 4000
    EXPECT_EQ(cmp.candidates[0].votes, 7);
    EXPECT_EQ(cmp.rates.roughShift, 4000);
    // The sum at 100 is 2 * 0.8 = 1.6 against 0.85 at 101. Going by the rate alone would have
    // picked 101.
    EXPECT_EQ(cmp.rates.altShift, 100);  // the cluster's reference: the higher score sum
    EXPECT_EQ(cmp.rates.altVotes, 4);    // three votes, published as a full pass count
    EXPECT_TRUE(log.contains("[ROUGH ALT] a.wav vs b.wav primary=4000 alt=100 votes=3 pubVotes=4"));
    EXPECT_TRUE(log.contains("(nearMissVotes=3 nearMiss=1)"));
}

TEST(ComparatorResearch, V3ScanWinsOverTheWindowsSearch)
{
    ComparatorSwitches both;
    both.roughWindowsV3 = true;
    both.roughWindows = true;
    const Outcome out = compare(both);
    EXPECT_EQ(out.count("[ROUGH MY_RESEARCH V3 SCAN]"), 1u);
    // The text has no closing bracket, so it also catches the lines of the V2 window search.
    EXPECT_EQ(out.count("[ROUGH MY_RESEARCH WINDOWS"), 0u);
    EXPECT_NEAR(out.rates.roughShift, kShift, 1);
}

// The environment is read when the run's first comparison starts; a variable set later in the
// run changes nothing until the next run.
TEST(ComparatorResearch, SwitchesAreReadOncePerRun)
{
    // Uses a new comparator for each call but the rig it is given, so what carries over between
    // calls is the rig's settings. The return value is worked out before the capture is destroyed.
    auto runOnce = [](Rig& rig, SynchroCache* a, SynchroCache* b) {
        Comparator cmp(&rig.matcher);
        cmp.init(a, b);
        DebugLog debug;
        LogCapture log;
        cmp.run();
        return log.contains("[ROUGH MY_RESEARCH V3 SCAN]");
    };
    // The words are copied into both rigs, so the environment is the one difference between the
    // runs compared.
    ShiftedPair p = shiftedPair(kLenA, kLenB, kShift, 0.05, 5);
    Rig first;
    SynchroCache* a = first.add("a.wav", p.a);
    SynchroCache* b = first.add("b.wav", p.b);
    // This first comparison reads the environment, with the variable still unset, and fixes the
    // switches for this rig.
    EXPECT_FALSE(runOnce(first, a, b));
    ::setenv("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS_V3", "", 1);
    EXPECT_FALSE(runOnce(first, a, b));
    EXPECT_FALSE(first.settings.switches.roughWindowsV3);

    // A new rig has fresh settings that have not read the environment yet, which is what makes it
    // a new run.
    Rig next;
    SynchroCache* c = next.add("a.wav", p.a);
    SynchroCache* d = next.add("b.wav", p.b);
    // The result is kept and the variable removed before anything is checked, so it does not leak
    // into tests that run later in this process.
    const bool v3 = runOnce(next, c, d);
    ::unsetenv("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS_V3");
    EXPECT_TRUE(v3);
    // The value read is stored in the rig's own settings, where later comparisons of the same run
    // find it.
    EXPECT_TRUE(next.settings.switches.roughWindowsV3);
}
