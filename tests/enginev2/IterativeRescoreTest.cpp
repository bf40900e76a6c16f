/*
 * Drives one step of the iterative run, remainSecondaryRescore, on a shoot whose single record has
 * strong rates but is marked invalid. The shared fixture plants fingerprint words at a known
 * shift, so a fresh comparison has a right answer to find. Each test calls setUp on a run, then
 * the step itself, and judges it by the captured log and the shoot's record.
 */
#include <gtest/gtest.h>

#include <string>

#include "IterativeFixture.h"
#include "classic/Matcher.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"
#include "support/TestSound.h"
#include "synchro/SynchroFragmentFormer.h"
#include "xml/TarveloSync.h"

using engine_v2::iterative::IterativeSyncRun;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

namespace {

// Fingerprint-like words: each flips a few bits of the one before.
std::vector<uint32_t> correlatedWords(size_t n, uint64_t seed)
{
    tarvelo::test::Prng rng(seed);
    std::vector<uint32_t> words(n);
    uint32_t w = static_cast<uint32_t>(rng.next());
    for (uint32_t& out : words) {
        // Bit 0 is left out, so it stays the same in all words. The other 31 bits each flip with a
        // chance of 1 in 16, about two flips a word, so neighbours stay alike while distant words
        // drift apart.
        for (int b = 1; b < 32; ++b)
            if (rng.below(16) == 0)
                w ^= 1u << b;
        out = w;
    }
    return words;
}

// Two cameras of different families whose fingerprints overlap 2000 words, the second starting
// 500 words into the first; the matcher's record between them is strong but graded invalid.
struct RescoreShoot {
    RescoreShoot(const char* nameB = "C3330001.MP4")
    {
        a = shoot.media("C1110001.MP4", 60, true);
        b = shoot.media(nameB, 40, true);
        const std::vector<uint32_t> base = correlatedWords(3000, 99);
        shoot.cacheOf(a)->words = base;
        // Word 0 of b equals word 500 of a, and the last word of b is word 2499 of a. That is the
        // shift of -500 stored in the record below.
        shoot.cacheOf(b)->words.assign(base.begin() + 500, base.begin() + 2500);
        MatchTableRecord& r = shoot.record(a, b, 0.3f, 0, /*valid*/ false);
        r.rates.roughRate = 0.85f;
        r.rates.refineRate = 0.95f;
        r.rates.hasPrecise = 0;
        r.rates.precise = 0;
        r.rates.refineShift = -500;
        settings.useCacheFiles = false;
    }

    Sync::Config config(bool rescore, bool promote)
    {
        Sync::Config c = shoot.config();
        c.hop = 220;
        // The config points at this fixture's own matcher, so the fixture must outlive the config
        // and the run that uses it.
        c.matcher = &matcher;
        c.switches->remainSecondaryRescore = rescore;
        c.switches->remainSecondaryPromote = promote;
        c.switches->traceRemainSecondarySkip = true;
        return c;
    }

    IterativeShoot shoot;
    MatcherSettings settings;
    SynchroFormerSettings former;
    // Members are initialised in the order of their declaration, so settings and former must stay
    // above the matcher built from them.
    Matcher matcher{settings, &former};
    MediaLink* a = nullptr;
    MediaLink* b = nullptr;
};

}  // namespace

TEST(IterativeRescore, StrongInvalidCrossFamilyRecordIsComparedAgain)
{
    struct Case {
        bool rescore;
        bool promote;
        float refine;
        const char* nameB;
        bool rescored;
    };
    // Only the first row is compared again; the later ones each fail a condition. A refine rate of
    // 0.95 passes and 0.93 does not, so the limit lies between them.
    const Case cases[] = {
        {true, false, 0.95f, "C3330001.MP4", true},
        {false, true, 0.95f, "C3330001.MP4", false},  // the promote switch alone does nothing
        {true, false, 0.93f, "C3330001.MP4", false},  // weak refine rate
        {true, false, 0.95f, "C1110002.MP4", false},  // one camera family
        {true, false, 0.95f, "Side.MP4", false},      // no family key
    };
    for (const Case& c : cases) {
        RescoreShoot s(c.nameB);
        s.shoot.records[0].rates.refineRate = c.refine;
        const Sync::Config config = s.config(c.rescore, c.promote);
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.iteration = 2;
        LogCapture log;
        run.remainSecondaryRescore();
        const auto lines = log.containing("[REMAIN SECONDARY RESCORE]");
        EXPECT_EQ(lines.size(), c.rescored ? 1u : 0u) << c.nameB << " " << c.refine;
        EXPECT_FALSE(log.contains("[REMAIN SECONDARY SKIP]"));
        EXPECT_FALSE(s.shoot.records[0].valid) << "no promotion without its switch";
        // rfind from position 0 gives 0 only if the line begins with this text, which leaves the
        // new grade after it open. The spans cover the full word lists, 3000 and 2000.
        if (c.rescored) {
            // Both at position 0: the current positions overlap, so they set the window.
            EXPECT_EQ(lines[0].rfind("[INF] [REMAIN SECONDARY RESCORE] iter=2 C1110001.MP4 <-> C3330001.MP4 expected=0 "
                                     "spanA=0:3000 spanB=0:2000 oldGrade=0.3000 oldRefine=0.9500 newGrade=",
                                     0),
                      0u)
                << lines[0];
            EXPECT_NE(lines[0].find("valid=1"), std::string::npos) << lines[0];
        }
    }
}

TEST(IterativeRescore, PromotionMakesTheRecordValidForTheRun)
{
    RescoreShoot s;
    Sync::Config config = s.config(true, true);
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    // The current positions put the second camera beyond the first: the stored shift decides.
    run.seeds[s.b] = 100000;
    LogCapture log;
    run.remainSecondaryRescore();
    const MatchTableRecord& r = s.shoot.records[0];
    // -500 steps of 150 samples are -75000 samples, or -340.9 hops of 220, which rounds to -341.
    ASSERT_EQ(log.containing("[REMAIN SECONDARY RESCORE]").size(), 1u);
    // The stored shift is taken as counted on the matcher's scan grid (150 samples a step).
    EXPECT_NE(log.containing("[REMAIN SECONDARY RESCORE]")[0].find(" expected=-341 "), std::string::npos);
    EXPECT_TRUE(r.valid);
    EXPECT_GE(r.rates.grade, config.minGrade);
    EXPECT_NEAR(r.rates.refineShift, -500, 1);
    EXPECT_TRUE(run.selectedPairs.count(Sync::orderedPair(s.a, s.b)));
    // Comparing addresses shows that the promotion changed the shoot's own record in place.
    EXPECT_EQ(run.validRecord(s.a, s.b), &r) << "the promoted record is found by pair";

    // Valid now, it is not compared again.
    log.clear();
    run.remainSecondaryRescore();
    EXPECT_FALSE(log.contains("[REMAIN SECONDARY RESCORE]"));
}

TEST(IterativeRescore, NoPromotionBelowTheMinimumGrade)
{
    RescoreShoot s;
    Sync::Config config = s.config(true, true);
    config.minGrade = 0.995f;  // the rescore grades about 0.99
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    LogCapture log;
    run.remainSecondaryRescore();
    ASSERT_EQ(log.containing("[REMAIN SECONDARY RESCORE]").size(), 1u);
    // The comparison itself came out valid, so it is the minimum grade that holds the promotion
    // back, and the old grade must survive.
    EXPECT_NE(log.containing("[REMAIN SECONDARY RESCORE]")[0].find("valid=1"), std::string::npos);
    EXPECT_FALSE(s.shoot.records[0].valid);
    EXPECT_EQ(s.shoot.records[0].rates.grade, 0.3f);
    EXPECT_TRUE(run.selectedPairs.empty());
}

TEST(IterativeRescore, CancelStopsTheComparisons)
{
    RescoreShoot s;
    const Sync::Config config = s.config(true, true);
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    g_tarveloCancel.store(true);
    LogCapture log;
    run.remainSecondaryRescore();
    // The flag is global and outlives this test, so it is cleared before the checks; left set, it
    // would stop the step in later tests of the same process.
    g_tarveloCancel.store(false);
    EXPECT_FALSE(log.contains("[REMAIN SECONDARY RESCORE]"));
    EXPECT_FALSE(s.shoot.records[0].valid);
}
