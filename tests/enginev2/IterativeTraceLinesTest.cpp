/*
 * Checks how ReDivorizaLog turns a record's shift into samples and frames, and the text of the log
 * lines built from a record and a cache index. The first test varies which shift the record
 * offers; the second numbers the caches, then logs one record and compares the captured lines in
 * order.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "classic/ReDivorizaLog.h"
#include "support/LogCapture.h"


using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

TEST(IterativeTraceLines, RecordShifts)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("A.wav", 60, false);
    MediaLink* b = shoot.media("B.wav", 60, false);
    // At this rate the 48000 padding samples of the last case are one second, which is 11025
    // samples at the rate the shift is given in.
    a->mediaFile->audio.sampleRate = 48000;
    struct Case {
        int32_t precise;
        bool hasPrecise;
        float refineRate;
        int32_t refineShift;
        int32_t roughShift;
        int64_t paddingA;
        int64_t samples;
    };
    // A precise shift wins even when it is 0. Without one the refine shift counts if its rate is
    // above 0, 7 * 220 = 1540, and otherwise the rough shift, -10 * 220 = -2200. The padding of A
    // is subtracted.
    const Case cases[] = {
        {2255, true, 0.9f, 7, 3, 0, 2255},
        {0, true, 0.9f, 7, 3, 0, 0},
        {0, false, 0.0f, 7, -10, 0, -2200},
        {0, false, 0.5f, 7, -10, 0, 1540},
        {0, false, 0.5f, 7, -10, 48000, 1540 - 11025},
    };
    for (const Case& c : cases) {
        MatchTableRecord r;
        r.cacheA = shoot.cacheOf(a);
        r.cacheB = shoot.cacheOf(b);
        r.cacheA->initialPadding = c.paddingA;
        r.rates.precise = c.precise;
        r.rates.hasPrecise = c.hasPrecise;
        r.rates.refineRate = c.refineRate;
        r.rates.refineShift = c.refineShift;
        r.rates.roughShift = c.roughShift;
        EXPECT_EQ(ReDivorizaLog::shiftSamplesForRecord(r, 220, 11025.0), c.samples) << c.precise << " " << c.roughShift;
        EXPECT_EQ(ReDivorizaLog::shiftFramesForRecord(r, 220, 25.0, 11025.0),
                  std::llround(static_cast<double>(c.samples) * 25.0 / 11025.0));
    }
}

TEST(IterativeTraceLines, TagsAndLines)
{
    IterativeShoot shoot;
    MediaLink* x = shoot.media("X.MP4", 60, true);
    MediaLink* y = shoot.media("Y.MP4", 60, true);
    MediaLink* z = shoot.media("Z.MP4", 60, true);
    SynchroCache* cx = shoot.cacheOf(x);
    std::map<MediaLink*, int> index;
    // The null takes no number: x gets 0, y gets 1, and the second mention of x replaces its 0
    // with 2.
    ReDivorizaLog::cacheIndexMap({cx, nullptr, shoot.cacheOf(y), cx}, index);
    EXPECT_EQ(index, (std::map<MediaLink*, int>{{x, 2}, {y, 1}}));
    EXPECT_EQ(ReDivorizaLog::cacheTag(x, index), "X.MP4'2");
    EXPECT_EQ(ReDivorizaLog::cacheTag(z, index), "Z.MP4");
    EXPECT_EQ(ReDivorizaLog::cacheTag(nullptr, index), "?");

    MatchTableRecord& r = shoot.record(x, y, 0.75f, -5);  // stored as 2205 samples
    LogCapture log;
    for (int overlap : {10, 60, 500, 0}) {
        r.rates.overlap = overlap;
        ReDivorizaLog::dynMatch(y, x, r, 220, 25.0, 11025.0, index);
    }
    // This line shows the shift with the opposite sign, -5 frames where the DYN line has 5, and
    // the names without index tags.
    ReDivorizaLog::selectedPair(r, 220, 25.0, 11025.0, index);
    ReDivorizaLog::syncGroup(3, {nullptr});
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "DYN: \"Y.MP4'1\" STAT: \"X.MP4'2\"");
    EXPECT_EQ(lines[1], "\tshift = 2205 units / 5 frames commonVotesCount = 10 timeFragmentDuration = 0.75 grade = 0.75 "
                        "matchRate = 0.9 maxRate = 0.9 count = 10 area = 1 clarity = 0");
    EXPECT_NE(lines[3].find("timeFragmentDuration = 1.5 "), std::string::npos);
    EXPECT_NE(lines[5].find("timeFragmentDuration = 3 "), std::string::npos);
    EXPECT_NE(lines[7].find("commonVotesCount = 0 timeFragmentDuration = 3 "), std::string::npos);
    EXPECT_EQ(lines[8], "SELECTED: \"X.MP4\" & \"Y.MP4\" grade = 0.750000 shift = -5 frames");
    EXPECT_EQ(lines[9], "SyncGroup = 3 : ");
}
