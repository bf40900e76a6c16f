/*
 * Checks the conversion between frame counts and timecode text, and the helpers that classify
 * frame rates or express them as fractions. A table drives Timecode through both directions, and a
 * longer run tests every drop-frame count over twenty minutes. The rate tests pin down tolerances,
 * rounding and fallback values. A Timecode is converted back with the rate passed in again, so
 * both calls must use the same one.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/AVUtils.h"

namespace {

// One frame count and its text. A semicolon before the frames marks drop-frame, a colon plain
// counting.
struct TcCase {
    int64_t frames;
    double fps;
    bool drop;
    const char* text;
};

// Frame count <-> text in both directions: drop-frame at 29.97 and 59.94, plain rates.
const TcCase kTimecodes[] = {
    {0, 29.97, true, "00:00:00;00"},
    {1799, 29.97, true, "00:00:59;29"},
    {1800, 29.97, true, "00:01:00;02"},
    {3597, 29.97, true, "00:01:59;29"},
    {3598, 29.97, true, "00:02:00;02"},
    {17981, 29.97, true, "00:09:59;29"},
    {17982, 29.97, true, "00:10:00;00"},
    {17983, 29.97, true, "00:10:00;01"},
    {19781, 29.97, true, "00:10:59;29"},
    {19782, 29.97, true, "00:11:00;02"},
    {107892, 29.97, true, "01:00:00;00"},
    {3599, 59.94, true, "00:00:59;59"},
    {3600, 59.94, true, "00:01:00;04"},
    {35964, 59.94, true, "00:10:00;00"},
    {215784, 59.94, true, "01:00:00;00"},
    {1800, 29.97, false, "00:01:00:00"},
    {90000, 25.0, false, "01:00:00:00"},
    {86400, 23.976, false, "01:00:00:00"},
    {23, 23.976, false, "00:00:00:23"},
    {24, 24.0, false, "00:00:01:00"},
    {216000, 60.0, false, "01:00:00:00"},
    // 100 hours: hours do not wrap at 24.
    {9000000, 25.0, false, "100:00:00:00"},
};

// Drop-frame skips labels, not frames: at 29.97 two labels go at each minute except every tenth.
// Ten minutes are therefore 18000 - 18 = 17982 frames, and an hour is six times that, 107892. At
// 59.94 four labels go, which gives 36000 - 36 = 35964 for ten minutes.
TEST(Timecode, FramesToTextAndBack) {
    for (const TcCase& c : kTimecodes) {
        SCOPED_TRACE(c.text);
        const Timecode tc = Timecode::fromFrames(c.frames, c.fps, c.drop);
        EXPECT_EQ(tc.toString(), c.text);
        EXPECT_EQ(tc.dropFrame, c.drop);
        const Timecode back = Timecode::fromString(c.text);
        EXPECT_EQ(back.dropFrame, c.drop);
        EXPECT_EQ(back.toFrames(c.fps), c.frames);
    }
}

TEST(Timecode, DropFrameRoundTripsEveryFrameOfTwentyMinutes) {
    for (double fps : {29.97, 59.94}) {
        // Twenty minutes span two ten-minute cycles, so the tenth minute, where nothing is
        // dropped, is crossed as well.
        const int64_t total = static_cast<int64_t>(fps * 60 * 20);
        for (int64_t f = 0; f < total; ++f) {
            const Timecode tc = Timecode::fromFrames(f, fps, true);
            ASSERT_EQ(tc.toFrames(fps), f) << "fps " << fps << " frame " << f;
            // Dropped labels never appear outside every tenth minute.
            if (tc.seconds == 0 && tc.minutes % 10 != 0) {
                // In such a second the first label is 02 at 29.97 and 04 at 59.94. The limit of 40
                // only tells the two rates apart.
                ASSERT_GE(tc.frames, fps < 40 ? 2 : 4) << tc.toString();
            }
        }
    }
}

// No labels are dropped at 25 fps: 90000 / 25 is 3600 seconds, exactly one hour. The flag changes
// only the separator.
TEST(Timecode, DropFlagOnNonDropRateKeepsCountButShowsSemicolon) {
    const Timecode tc = Timecode::fromFrames(90000, 25.0, true);
    EXPECT_EQ(tc.toString(), "01:00:00;00");
    EXPECT_EQ(tc.toFrames(25.0), 90000);
}

TEST(Timecode, FromStringForms) {
    const Timecode df = Timecode::fromString("01:02:03;04");
    EXPECT_TRUE(df.dropFrame);
    EXPECT_EQ(df.hours, 1);
    EXPECT_EQ(df.minutes, 2);
    EXPECT_EQ(df.seconds, 3);
    EXPECT_EQ(df.frames, 4);
    EXPECT_FALSE(Timecode::fromString("01:02:03:04").dropFrame);
    // Text with missing fields or no digits gives a zero timecode without the drop flag, so a bad
    // input looks like a real zero.
    for (const char* bad : {"1:2:3", "", "abc", "01:02"}) {
        const Timecode z = Timecode::fromString(bad);
        EXPECT_EQ(z.toString(), "00:00:00:00") << bad;
    }
    EXPECT_EQ(Timecode{}.toString(), "00:00:00:00");
}

// With a rate of 0 the count still survives the round trip. The last call checks no value, only
// that a negative count at a rate below one returns.
TEST(Timecode, TinyRatesDoNotDivideByZero) {
    const Timecode tc = Timecode::fromFrames(100, 0.0, false);
    EXPECT_EQ(tc.toFrames(0.0), 100);
    Timecode::fromFrames(-5, 0.2, true);
}

TEST(Rates, FpsToRational) {
    struct Case {
        double fps;
        int num;
        int den;
    };
    const Case cases[] = {
        {23.976, 24000, 1001}, {23.98, 24000, 1001}, {24.0, 24, 1},   {25.0, 25, 1},
        {29.97, 30000, 1001},  {30.0, 30, 1},        {47.952, 48000, 1001}, {48.0, 48, 1},
        {50.0, 50, 1},         {59.94, 60000, 1001}, {60.0, 60, 1},   {23.9861, 23986, 1000},
        {12.5, 12500, 1000},   {14.9996, 14999, 1000}, {29.5, 29500, 1000},
    };
    for (const Case& c : cases) {
        const AVRational r = AV::fpsToRational(c.fps);
        EXPECT_EQ(r.num, c.num) << c.fps;
        EXPECT_EQ(r.den, c.den) << c.fps;
    }
    EXPECT_EQ(AV::rationalToString(AVRational{30000, 1001}), "30000/1001");
}

// Each frame lasts den/num seconds, so 48 frames give 48 * 1001 = 48048 over 24000. The
// denominator stays that of the rate, even where 50/25 could be 2.
TEST(Rates, FramesToSecsRationalIsNotReduced) {
    EXPECT_EQ(AV::framesToSecsRational(48, 23.976), "48048/24000s");
    EXPECT_EQ(AV::framesToSecsRational(0, 23.976), "0/24000s");
    EXPECT_EQ(AV::framesToSecsRational(50, 25.0), "50/25s");
    // The product is formed in 64 bits.
    EXPECT_EQ(AV::framesToSecsRational(2147483647, 29.97), "2149631130647/30000s");
}

// The match has a small tolerance: 29.965 counts as 29.97, but 29.9 does not. Among the NTSC rates
// only 29.97 and 59.94 allow drop-frame, and a negative rate matches nothing.
TEST(Rates, NtscDropAndInterlace) {
    struct Case {
        double fps;
        bool ntsc;
        bool drop;
        bool interlace;
    };
    const Case cases[] = {
        {23.976, true, false, false}, {23.97, true, false, false}, {29.97, true, true, true},
        {59.94, true, true, true},    {47.952, true, false, false}, {24.0, false, false, false},
        {25.0, false, false, true},   {30.0, false, false, true},  {50.0, false, false, true},
        {60.0, false, false, true},   {-29.97, false, false, false}, {29.965, true, true, true},
        {29.9, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AV::isNTSC(c.fps), c.ntsc) << c.fps;
        EXPECT_EQ(AV::isDropFrameCompatible(c.fps), c.drop) << c.fps;
        EXPECT_EQ(AV::isInterlaceCompatible(c.fps), c.interlace) << c.fps;
    }
}

// The result is the first rate divided by the second, 50 / 25 = 2. A divisor very close to zero,
// of either sign, gives 1 instead of a huge factor.
TEST(Rates, ConformedRate) {
    EXPECT_DOUBLE_EQ(AV::fcpxConformedRate(50.0, 25.0), 2.0);
    EXPECT_DOUBLE_EQ(AV::fcpxConformedRate(50.0, 0.0005), 1.0);
    EXPECT_DOUBLE_EQ(AV::fcpxConformedRate(50.0, -0.0009), 1.0);
}

// The array index is the channel count. Only 1, 6 and 8 channels have a layout number of their
// own, and other counts, negative ones included, fall back to 2.
TEST(Rates, DefaultLayoutByChannelCount) {
    const int expected[] = {2, 1, 2, 2, 2, 2, 3, 2, 4, 2};
    for (int ch = 0; ch <= 9; ++ch) EXPECT_EQ(AV::defaultLayoutByChannelCount(ch), expected[ch]) << ch;
    EXPECT_EQ(AV::defaultLayoutByChannelCount(-1), 2);
}

} // namespace
