/*
 * Pins the numbers that the matcher, engine and former settings take by construction, from the
 * defaults and from a quality level. Two helpers hold the expected values of the passes, and
 * several tests share them. The matcher and the engine have separate quality tables; later tests
 * tie the two together through the match depth and the copied limits. Defaults are loaded before a
 * quality level is applied, because a level changes a few fields and leaves the rest.
 */
#include <gtest/gtest.h>

#include "rules/RulesSettings.h"

using namespace rules;

namespace {

struct MatcherRow {
    int quality;
    int level;
    int spacing;
    int step;
    float stopGrade;
};

struct EngineRow {
    int quality;
    int maxIterations;
    int partnerPolicy;
    int matchDepth;
};

void expectRefineDefaults(const RMatchPassSettings& r)
{
    EXPECT_EQ(r.minClipMs, 2600);
    EXPECT_EQ(r.minFragmentMs, 650);
    EXPECT_EQ(r.maxFragmentMs, 2000);
    EXPECT_FLOAT_EQ(r.matchThreshold, 0.66f);
    EXPECT_EQ(r.groupWindows, 4);
    EXPECT_FLOAT_EQ(r.minGrade, 0.5f);
    EXPECT_FLOAT_EQ(r.minArea, 0.25f);
    EXPECT_FLOAT_EQ(r.minClarity, 0.1f);
    EXPECT_EQ(r.groupSpacingSec, 600);
    EXPECT_EQ(r.stepWords, 1);
    EXPECT_EQ(r.keepMatches, 1);
}

// Checks the rough values that no quality level moves. groupSpacingSec and stepWords are left out
// because the quality table changes them.
void expectRoughFixedFields(const RMatchPassSettings& r)
{
    EXPECT_EQ(r.minClipMs, 3000);
    EXPECT_EQ(r.minFragmentMs, 750);
    EXPECT_EQ(r.maxFragmentMs, 3000);
    EXPECT_FLOAT_EQ(r.matchThreshold, 0.675f);
    EXPECT_EQ(r.groupWindows, 4);
    EXPECT_FLOAT_EQ(r.minGrade, 0.5f);
    EXPECT_FLOAT_EQ(r.minArea, 0.25f);
    EXPECT_FLOAT_EQ(r.minClarity, 0.33f);
    EXPECT_EQ(r.keepMatches, 3);
}

}  // namespace

TEST(MatchSettings, NewRecordStartsWithRefineAsCopyOfRough)
{
    RMatcherSettings s;
    EXPECT_EQ(s.level, 4);
    // Before loadDefaults the refine block carries the rough numbers, such as a minClipMs of 3000
    // and a stepWords of 2. Loading the defaults brings these to 2600 and 1.
    expectRoughFixedFields(s.refine);
    EXPECT_EQ(s.refine.stepWords, 2);
    s.loadDefaults();
    expectRefineDefaults(s.refine);
    expectRoughFixedFields(s.rough);
    EXPECT_EQ(s.rough.groupSpacingSec, 600);
    EXPECT_EQ(s.rough.stepWords, 2);
    EXPECT_EQ(s.stopMinClipMs, 30000);
    EXPECT_FLOAT_EQ(s.stopGrade, 0.6f);
    EXPECT_FLOAT_EQ(s.remainGrade, 0.5f);
    EXPECT_FLOAT_EQ(s.strongLinkGrade, 0.6f);
}

TEST(MatchSettings, LoadDefaultsOverwritesEveryField)
{
    RMatcherSettings s;
    s.level = 9;
    s.rough.minArea = 0.9f;
    s.refine.keepMatches = 7;
    s.stopMinClipMs = 1;
    s.remainGrade = 0.1f;
    s.loadDefaults();
    EXPECT_EQ(s.level, 4);
    EXPECT_FLOAT_EQ(s.rough.minArea, 0.25f);
    EXPECT_EQ(s.refine.keepMatches, 1);
    EXPECT_EQ(s.stopMinClipMs, 30000);
    EXPECT_FLOAT_EQ(s.remainGrade, 0.5f);
}

TEST(MatchSettings, QualityTableOfTheMatcher)
{
    // Quality 0 repeats the defaults, since it changes nothing. 7, -1 and 1000 get the same values
    // as quality 4.
    const MatcherRow rows[] = {
        {0, 4, 600, 2, 0.6f},   {1, 1, 3600, 15, 0.7f}, {2, 2, 1200, 12, 0.7f}, {3, 2, 600, 12, 0.67f},
        {4, 3, 600, 8, 0.67f},  {5, 4, 450, 3, 0.67f},  {6, 5, 300, 2, 0.67f},  {7, 3, 600, 8, 0.67f},
        {-1, 3, 600, 8, 0.67f}, {1000, 3, 600, 8, 0.67f},
    };
    for (const MatcherRow& row : rows) {
        SCOPED_TRACE(row.quality);
        RMatcherSettings s;
        s.loadDefaults();
        s.applyQualityLevel(row.quality);
        EXPECT_EQ(s.level, row.level);
        EXPECT_EQ(s.rough.groupSpacingSec, row.spacing);
        EXPECT_EQ(s.rough.stepWords, row.step);
        EXPECT_FLOAT_EQ(s.stopGrade, row.stopGrade);
        // Only the four fields move; the refine block never does.
        expectRoughFixedFields(s.rough);
        expectRefineDefaults(s.refine);
        EXPECT_EQ(s.stopMinClipMs, 30000);
        EXPECT_FLOAT_EQ(s.remainGrade, 0.5f);
        EXPECT_FLOAT_EQ(s.strongLinkGrade, 0.6f);
    }
}

TEST(MatchSettings, QualityZeroKeepsWhateverWasThere)
{
    RMatcherSettings s;
    s.loadDefaults();
    // Level 1 first moves the record off its defaults. Without it, a quality 0 that reset to level
    // 4 and stepWords 2 would look the same as one that does nothing.
    s.applyQualityLevel(1);
    s.applyQualityLevel(0);
    EXPECT_EQ(s.level, 1);
    EXPECT_EQ(s.rough.stepWords, 15);
}

TEST(MatchSettings, QualityTableOfTheEngine)
{
    const EngineRow rows[] = {
        {0, 999, 3, 3}, {1, 1, 0, 1},   {2, 2, 1, 2},   {3, 999, 1, 2},    {4, 999, 3, 3},
        {5, 999, 3, 4}, {6, 999, 3, 5}, {7, 999, 3, 3}, {-1, 999, 3, 3},
    };
    for (const EngineRow& row : rows) {
        SCOPED_TRACE(row.quality);
        REngineSettings e;
        // A marker value: quality 0 must leave it at 1234, while the other rows overwrite it with
        // 1000.
        e.matchMarginMs = 1234;
        engineApplyQualityLevel(e, row.quality, 2);
        // The number is stored as given: -1 stays -1, though its limits are those of quality 4.
        EXPECT_EQ(e.quality, row.quality);
        EXPECT_EQ(e.order, 2);
        EXPECT_EQ(e.maxIterations, row.maxIterations);
        EXPECT_EQ(e.partnerPolicy, row.partnerPolicy);
        EXPECT_EQ(e.matchDepth, row.matchDepth);
        EXPECT_EQ(e.matchMarginMs, row.quality == 0 ? 1234 : 1000);
        // Presets the table does not touch.
        EXPECT_DOUBLE_EQ(e.hopMs, 19.954648526077097);
        EXPECT_EQ(e.matchPadMs, 500);
        EXPECT_FLOAT_EQ(e.refineAcceptGrade, 0.5f);
        EXPECT_FLOAT_EQ(e.reliabilityRatio, 0.4f);
    }
}

TEST(MatchSettings, MatchDepthFollowsTheMatcherLevel)
{
    // Starts at 1 because quality 0 leaves the matcher at its default level 4 while the engine
    // gets depth 3.
    for (int q = 1; q <= 7; ++q) {
        SCOPED_TRACE(q);
        RMatcherSettings m;
        m.loadDefaults();
        m.applyQualityLevel(q);
        REngineSettings e;
        engineApplyQualityLevel(e, q, 0);
        EXPECT_EQ(e.matchDepth, m.level);
    }
}

TEST(MatchSettings, EngineLimitsComeFromTheMatcher)
{
    RMatcherSettings m;
    m.loadDefaults();
    m.applyQualityLevel(1);
    REngineSettings e;
    // Zeroed first, so that the expected values can only come from the copy.
    e.roughMinClipMs = e.refineMinClipMs = 0;
    e.remainGrade = e.strongLinkGrade = 0.0f;
    engineCopyMatcherLimits(e, m);
    EXPECT_EQ(e.roughMinClipMs, 3000);
    EXPECT_EQ(e.refineMinClipMs, 2600);
    EXPECT_FLOAT_EQ(e.remainGrade, 0.5f);
    EXPECT_FLOAT_EQ(e.strongLinkGrade, 0.6f);
}

TEST(MatchSettings, FormerSettingsOfTheStandardGrid)
{
    RFormerSettings f;
    EXPECT_EQ(f.sampleRate, 11025);
    EXPECT_EQ(f.hopSamples, 220);
    // The hop in ms follows from the two values above: 220 * 1000 / 11025 = 19.9546...
    EXPECT_DOUBLE_EQ(f.hopMs, 19.954648526077097);
    EXPECT_EQ(f.bandCount, 32);
    EXPECT_EQ(f.freqLow, 48);
    EXPECT_EQ(f.freqHigh, 5120);
    EXPECT_TRUE(f.name.empty());
}
