/*
 * Checks the table that stores match records per pair of caches, and the matcher that grades
 * matches, decides when a search cycle stops and skips pairs already compared. The table tests use
 * made-up cache addresses; the matcher tests build clips through MatchRig and mostly write records
 * by hand, so that level, grade and processed flag can be set exactly. A long, well graded,
 * processed record stops the cycle, and a stopped cycle compares nothing more until
 * resetSearchCycle().
 */
#include <gtest/gtest.h>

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

// The addresses serve as keys alone and point at nothing, so they must never be dereferenced.
// Different n give different keys.
SynchroCache* fakeCache(int n)
{
    return reinterpret_cast<SynchroCache*>(static_cast<uintptr_t>(0x1000 * n));
}

std::vector<RMatchRate> oneRate(float grade, int shift = 100)
{
    RMatchRate r;
    r.grade = grade;
    r.shift = shift;
    return {r};
}

}  // namespace

// A pair has one record whichever way round it is asked for. The lookup itself writes direction, 1
// for the stored order and -1 for the reverse, so a caller must read it before the next lookup of
// that pair.
TEST(MatchTable, DirectionFollowsTheOrderAsked)
{
    RMatchFileTable t;
    SynchroCache *a = fakeCache(1), *b = fakeCache(2), *c = fakeCache(3);
    auto rates = oneRate(0.7f);
    t.addMatchList(a, b, &rates, 3, 0, false);

    RMatchRecord* ab = t.record(a, b, false);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->direction, 1);
    RMatchRecord* ba = t.record(b, a, false);
    EXPECT_EQ(ba, ab);
    EXPECT_EQ(ab->direction, -1);
    t.record(a, b, false);
    EXPECT_EQ(ab->direction, 1);

    // Not processed: withheld, yet the direction is written.
    EXPECT_EQ(t.record(b, a, true), nullptr);
    EXPECT_EQ(ab->direction, -1);
    EXPECT_EQ(t.record(a, c, false), nullptr);

    // Storing the other order updates the one record.
    auto two = oneRate(0.9f, 5);
    two.push_back(two[0]);
    t.addMatchList(b, a, &two, 4, 1, true);
    EXPECT_EQ(t.pairs().size(), 1u);
    EXPECT_EQ(ab->rates.size(), 2u);
    EXPECT_EQ(ab->level, 4);
    EXPECT_EQ(ab->best, 1);
    EXPECT_TRUE(ab->processed);
    EXPECT_EQ(t.record(b, a, true), ab);

    // Without a list the rates empty and best returns to 0.
    t.addMatchList(a, b, nullptr, 4, 1, true);
    // With no rate left, the passed best of 1 would index past the end.
    EXPECT_TRUE(ab->rates.empty());
    EXPECT_EQ(ab->best, 0);
}

// Callers hold record pointers while more pairs are stored, so growth must not move a record. The
// 192 pairs are 1 + 190 + 1, and (c, a) comes last although a already has many cells.
TEST(MatchTable, PairsKeepStoredOrderAndRecordsStayPut)
{
    RMatchFileTable t;
    SynchroCache *a = fakeCache(1), *b = fakeCache(2), *c = fakeCache(3);
    auto rates = oneRate(0.7f);
    t.addMatchList(a, b, &rates, 1, 0, true);
    RMatchRecord* first = t.record(a, b, false);
    for (int i = 10; i < 200; ++i)
        t.addMatchList(a, fakeCache(i), nullptr, 1, 0, true);
    t.addMatchList(c, a, nullptr, 1, 0, true);
    EXPECT_EQ(t.record(a, b, false), first);  // earlier records are not moved by later cells
    auto pairs = t.pairs();
    ASSERT_EQ(pairs.size(), 192u);
    EXPECT_EQ(pairs.front(), std::make_pair(a, b));
    EXPECT_EQ(pairs.back(), std::make_pair(c, a));
    EXPECT_TRUE(t.hadComparing(b));
    EXPECT_TRUE(t.hadMatch(b));
    EXPECT_FALSE(t.hadMatch(a));  // only cells naming a are looked at, and c's holds no rate
    EXPECT_FALSE(t.hadComparing(fakeCache(500)));

    // Clearing the status leaves the rates in place, so the earlier results can still be used.
    // After clear() the pointer in first is no longer read.
    t.resetAllProcessStatus();
    EXPECT_FALSE(first->processed);
    EXPECT_EQ(first->rates.size(), 1u);
    t.clear();
    EXPECT_TRUE(t.pairs().empty());
    EXPECT_EQ(t.record(a, b, false), nullptr);
}

TEST(MatchMatcher, GradeFormulas)
{
    MatchRig rig;
    rig.matcher->searchMode = 0;
    // Four votes contribute 0.5 in both modes when the other values are 1. Rough raises it to 0.65
    // * 0.49 = 0.3185, giving 0.8019; refine raises it to 0.1 * 1.15 = 0.115, giving 0.9234.
    EXPECT_NEAR(rig.matcher->gradeMatch(1.0f, 4, 1.0f, 1.0f), 0.8019f, 1e-4);
    EXPECT_NEAR(rig.matcher->gradeMatch(1.0f, 4, 1.0f, 1.0f), std::pow(std::pow(0.5, 0.65), 0.49), 1e-6);
    // More votes and a full area approach 1.
    EXPECT_GT(rig.matcher->gradeMatch(1.0f, 400, 1.0f, 1.0f), 0.99f);
    EXPECT_LT(rig.matcher->gradeMatch(0.8f, 8, 0.5f, 0.6f), rig.matcher->gradeMatch(0.8f, 8, 0.6f, 0.6f));
    rig.matcher->searchMode = 1;
    EXPECT_NEAR(rig.matcher->gradeMatch(1.0f, 4, 1.0f, 1.0f), 0.9234f, 1e-4);
    // The refine grade ignores the area.
    EXPECT_FLOAT_EQ(rig.matcher->gradeMatch(0.8f, 10, 0.1f, 0.5f), rig.matcher->gradeMatch(0.8f, 10, 1.0f, 0.5f));
    // The factors are clarity 0.5, the rate of 0.8, and the ten votes, which also come to 0.8 but
    // carry the small exponent 0.1.
    const float expected = std::pow(std::pow(0.5f, 0.125f) * std::pow(0.8f, std::pow(0.86f, 5.0f)) *
                                        std::pow(0.8f, 0.1f),
                                    1.15f);
    EXPECT_NEAR(rig.matcher->gradeMatch(0.8f, 10, 1.0f, 0.5f), expected, 1e-6);
}

// The length must exceed 30000 ms and is read from the first clip passed, while the grade may
// equal the stop grade. Durations are set by hand, as the caches hold just two words.
TEST(MatchMatcher, StopTestBoundaries)
{
    struct Case {
        int firstMs;
        int secondMs;
        float grade;
        bool processed;
        bool stops;
    };
    const Case cases[] = {
        {30000, 60000, 0.9f, true, false},   // first clip exactly at the limit
        {30001, 1000, 0.9f, true, true},     // the second clip's length does not matter
        {30001, 60000, 0.67f, true, true},   // grade equal to the stop grade (quality 4)
        {30001, 60000, 0.669f, true, false},
        {60000, 60000, 0.9f, false, false},  // an unprocessed record never stops
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(std::to_string(cs.firstMs) + " " + std::to_string(cs.grade));
        MatchRig rig(4);
        SynchroCache* ca = rig.addCache({1, 1}, "a");
        SynchroCache* cb = rig.addCache({1, 1}, "b");
        RClip* a = rig.addClip(ca, 0, "a");
        RClip* b = rig.addClip(cb, 0, "b");
        a->duration = cs.firstMs;
        b->duration = cs.secondMs;
        auto rates = oneRate(cs.grade);
        rig.matcher->fileRecords.addMatchList(ca, cb, &rates, 3, 0, cs.processed);
        SynchLogCapture log;
        EXPECT_EQ(rig.matcher->testPairForStop(a, b), cs.stops);
        EXPECT_EQ(rig.matcher->stopped(), cs.stops);
        if (cs.stops) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0], "STOP MATCH: \"a\" & \"b\"");
            EXPECT_EQ(rig.matcher->stopDyn(), a);
            EXPECT_EQ(rig.matcher->stopStat(), b);
            EXPECT_TRUE(rig.matcher->isInStopMatches(cb, ca, 0));
            // Already a stop match: not stopped again.
            rig.matcher->resetSearchCycle(0);
            // The reset clears the stopped flag but keeps the stop matches, so the same pair
            // cannot end each new cycle again.
            EXPECT_FALSE(rig.matcher->testPairForStop(a, b));
            EXPECT_FALSE(rig.matcher->testPairForStop(b, a));
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(MatchMatcher, StopTestNeedsAValidBest)
{
    MatchRig rig(4);
    SynchroCache* ca = rig.addCache({1}, "a");
    SynchroCache* cb = rig.addCache({1}, "b");
    RClip* a = rig.addClip(ca, 0, "a");
    RClip* b = rig.addClip(cb, 0, "b");
    a->duration = 60000;
    auto rates = oneRate(0.9f);
    // Length, grade and status would all allow a stop. With one rate stored, 1 is just past the
    // end and -1 lies before it.
    for (int best : {1, -1}) {
        rig.matcher->fileRecords.addMatchList(ca, cb, &rates, 3, best, true);
        EXPECT_FALSE(rig.matcher->testPairForStop(a, b)) << best;
    }
    rig.matcher->fileRecords.addMatchList(ca, cb, nullptr, 3, 0, true);
    EXPECT_FALSE(rig.matcher->testPairForStop(a, b));
}

// A stop match is filed under the static cache, with the dynamic cache in the cell, so stopCell()
// depends on the order. isInStopMatches() looks both ways.
TEST(MatchMatcher, StopMatchesAcceptEitherOrderAndStoreUnderTheStaticCache)
{
    MatchRig rig;
    SynchroCache* ca = rig.addCache({1}, "a");
    SynchroCache* cb = rig.addCache({1}, "b");
    RClip* a = rig.addClip(ca, 0, "a");
    RClip* b = rig.addClip(cb, 0, "b");
    rig.matcher->addStopMatch(a, b, 2);
    ASSERT_EQ(rig.matcher->stopMatches.size(), 1u);
    EXPECT_EQ(rig.matcher->stopMatches[0].cache, cb);
    EXPECT_NE(rig.matcher->stopCell(cb, ca), nullptr);
    EXPECT_EQ(rig.matcher->stopCell(ca, cb), nullptr);
    EXPECT_TRUE(rig.matcher->isInStopMatches(ca, cb, 2));
    EXPECT_TRUE(rig.matcher->isInStopMatches(cb, ca, 2));
    EXPECT_FALSE(rig.matcher->isInStopMatches(ca, cb, 0));
    // The other order finds the existing cell; an index is listed once.
    rig.matcher->addStopMatch(b, a, 2);
    rig.matcher->addStopMatch(b, a, 0);
    ASSERT_EQ(rig.matcher->stopMatches.size(), 1u);
    EXPECT_EQ(rig.matcher->stopMatches[0].cells[0].matchIndexes, (std::vector<int32_t>{2, 0}));
    // These name the clips of the latest call, in its order, even though the cell stays filed
    // under the first order.
    EXPECT_EQ(rig.matcher->stopDyn(), b);
    EXPECT_EQ(rig.matcher->stopStat(), a);
    EXPECT_FALSE(rig.matcher->stopped());  // only the stop test stops a cycle

    // Cells under both orders: an index listed under either counts.
    rig.matcher->stopCellFor(ca, cb)->matchIndexes.push_back(5);
    EXPECT_TRUE(rig.matcher->isInStopMatches(ca, cb, 5));
    EXPECT_TRUE(rig.matcher->isInStopMatches(ca, cb, 2));
    EXPECT_TRUE(rig.matcher->isInStopMatches(cb, ca, 5));
    EXPECT_FALSE(rig.matcher->isInStopMatches(cb, ca, 3));
}

// True means the pair needs no new comparison: its record has reached the current level. The call
// runs the stop test first and marks the record processed afterwards, so a record taken over from
// before can stop the cycle on a later call at the earliest.
TEST(MatchMatcher, VerifyComparingStatusMarksAfterTheStopTest)
{
    MatchRig rig(4);  // level 3
    SynchroCache* ca = rig.addCache({1}, "a");
    SynchroCache* cb = rig.addCache({1}, "b");
    RClip* a = rig.addClip(ca, 0, "a");
    RClip* b = rig.addClip(cb, 0, "b");
    a->duration = 60000;
    EXPECT_FALSE(rig.matcher->verifyComparingStatus(a, b));  // never compared

    auto rates = oneRate(0.9f);
    rig.matcher->fileRecords.addMatchList(ca, cb, &rates, 2, 0, false);
    EXPECT_FALSE(rig.matcher->verifyComparingStatus(a, b));  // compared below the level

    rig.matcher->fileRecords.addMatchList(ca, cb, &rates, 3, 0, false);
    EXPECT_TRUE(rig.matcher->verifyComparingStatus(b, a));
    RMatchRecord* rec = rig.matcher->fileRecords.record(ca, cb, false);
    EXPECT_TRUE(rec->processed);
    EXPECT_FALSE(rig.matcher->stopped());  // the stop test still saw an unprocessed record

    EXPECT_TRUE(rig.matcher->verifyComparingStatus(a, b));
    EXPECT_TRUE(rig.matcher->stopped());
}

TEST(MatchMatcher, ComparisonsAfterAStopMatch)
{
    MatchRig rig;
    auto words = match_test::correlatedWords(3000, 21);
    RClip* a = rig.addClip(words, 0, "a");
    RClip* b = rig.addClip(words, 0, "b");
    // The reset comes first because it would clear the flag set on the next line.
    rig.matcher->resetSearchCycle(0);
    rig.matcher->searchStopped = true;
    rig.matcher->addPairToQueue(a, b);
    EXPECT_EQ(rig.matcher->comparisons, 0);
    EXPECT_EQ(rig.matcher->fileRecords.record(a->cache, b->cache, false), nullptr);
    rig.matcher->addPairToQueue(a, b, {0, 1000}, {0, 1000}, 2000);
    EXPECT_EQ(rig.matcher->comparisons, 0);  // counted and uncounted again, nothing compared
    EXPECT_EQ(rig.matcher->fileRecords.record(a->cache, b->cache, false), nullptr);
    // The call with ranges would store into clipRecords, so both tables are checked. Leaving no
    // record keeps the pair open for a later cycle.
    EXPECT_EQ(rig.matcher->clipRecords.record(a->cache, b->cache, false), nullptr);

    rig.matcher->resetSearchCycle(1);
    EXPECT_FALSE(rig.matcher->stopped());
    EXPECT_EQ(rig.matcher->searchMode, 1);
}

// The whole path at work: the comparison stores its record, the stop test finds it long and good
// enough, and the queue then refuses the next pair. The STOP line precedes the DYN line because
// the stop test runs before the result is logged.
TEST(MatchMatcher, LongRoughMatchStopsTheCycle)
{
    MatchRig rig(4);
    auto words = match_test::correlatedWords(6000, 22);  // about two minutes
    auto noisy = words;
    match_test::addBitNoise(noisy, 0.02, 23);
    RClip* a = rig.addClip(noisy, 0, "a");
    RClip* b = rig.addClip(words, 0, "b");
    SynchLogCapture log;
    const RMatchRecord* rec = rig.rough(a, b);
    ASSERT_NE(rec, nullptr);
    ASSERT_FALSE(rec->rates.empty());
    EXPECT_EQ(rec->rates[0].shift, 0);
    EXPECT_GE(rec->rates[0].grade, rig.settings.stopGrade);
    EXPECT_TRUE(rig.matcher->stopped());
    EXPECT_EQ(rig.matcher->stopDyn(), a);
    ASSERT_GE(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "STOP MATCH: \"a\" & \"b\"");
    EXPECT_EQ(log.lines[1], "DYN: \"a.wav'0\" STAT: \"b.wav'1\"");

    // Stopped: the next pair is not compared.
    RClip* c = rig.addClip(words, 0, "c");
    rig.matcher->addPairToQueue(a, c);
    EXPECT_EQ(rig.matcher->fileRecords.record(a->cache, c->cache, false), nullptr);
}

TEST(MatchMatcher, ResetsKeepWhatTheyShould)
{
    MatchRig rig;
    SynchroCache* ca = rig.addCache({1}, "a");
    SynchroCache* cb = rig.addCache({1}, "b");
    RClip* a = rig.addClip(ca, 0, "a");
    RClip* b = rig.addClip(cb, 0, "b");
    auto rates = oneRate(0.9f);
    rig.matcher->fileRecords.addMatchList(ca, cb, &rates, 3, 0, true);
    rig.matcher->clipRecords.addMatchList(ca, cb, &rates, 3, 0, true);
    rig.matcher->addStopMatch(a, b, 0);
    rig.matcher->searchMode = 1;
    // Clip records and stop matches go, while file records keep their rates and level and lose
    // just the processed mark. verifyComparingStatus() can then accept them again without a new
    // comparison.
    rig.matcher->resetSynchroResults();
    EXPECT_TRUE(rig.matcher->stopMatches.empty());
    EXPECT_TRUE(rig.matcher->clipRecords.pairs().empty());
    RMatchRecord* rec = rig.matcher->fileRecords.record(ca, cb, false);
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->processed);
    EXPECT_EQ(rec->level, 3);
    EXPECT_EQ(rig.matcher->searchMode, 0);

    // The stale grade of 0 proves that regrade() works from the stored rate, count, area and
    // clarity, using the rough formula restored with mode 0.
    rec->rates[0].grade = 0.0f;
    rec->rates[0].matchRate = 1.0f;
    rec->rates[0].count = 4;
    rec->rates[0].area = 1.0f;
    rec->rates[0].clarity = 1.0f;
    rig.matcher->regrade();
    EXPECT_NEAR(rec->rates[0].grade, 0.8019f, 1e-4);

    rig.matcher->reset();
    EXPECT_TRUE(rig.matcher->fileRecords.pairs().empty());
}
