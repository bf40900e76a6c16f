/*
 * Checks which date and time is read out of a file name when several patterns could match. A table
 * pairs names with the expected time, pattern text and score; a higher score replaces a lower one,
 * and on equal scores the leftmost match stays. The remaining tests cover ties, days that do not
 * exist and the way the stem is cut from a path. Expected times go through the same calendar
 * conversion that the metadata code offers, in UTC milliseconds.
 */
#include "metadata/FilenameDateTime.h"
#include "metadata/UtcTime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Use this only for dates the conversion accepts: an out-of-range date gives -1 second, which
// would turn into -1000 here and not into an error.
int64_t utcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return utcMakeTime(y, mo, d, h, mi, s) * 1000;
}

struct NameCase {
    const char* name;
    int64_t epochMs; // 0: nothing found
    const char* pattern;
    int score;
};

class FilenameDateTimeTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(FilenameDateTimeTable, FindsBestPattern)
{
    const NameCase& c = GetParam();
    const FilenameDateTimeMatch m = parseFilenameDateTime(c.name);
    if (c.epochMs == 0) {
        // The pattern is null when nothing matched, so it is replaced before it goes into the
        // message.
        EXPECT_FALSE(m.found) << c.name << " matched " << (m.pattern ? m.pattern : "?");
        EXPECT_EQ(m.epochMs, 0);
        EXPECT_EQ(m.score, 0);
        EXPECT_EQ(m.pattern, nullptr);
        EXPECT_EQ(filenameDateTimeEpochMs(c.name), 0);
        // A name without a match has no pattern or score to compare, so the checks below do not
        // apply.
        return;
    }
    ASSERT_TRUE(m.found) << c.name;
    EXPECT_EQ(m.epochMs, c.epochMs) << c.name;
    ASSERT_NE(m.pattern, nullptr);
    EXPECT_STREQ(m.pattern, c.pattern) << c.name;
    EXPECT_EQ(m.score, c.score) << c.name;
    EXPECT_EQ(filenameDateTimeEpochMs(c.name), c.epochMs);
}

const int64_t k20230601_102030 = 1685614830000LL;

// Only the stem is searched, so a date in a folder name has no effect. Two-digit years are read as
// 20xx, and MMDD_HHMM, which has no year, takes 2000. In CLIP_21010601_102030 the year 2101 is
// refused, so the six digits 010601 are used and give 2001-06-01. Cases are named by index because
// test names may not hold dots, slashes or dashes.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FilenameDateTimeTable,
    ::testing::Values(
        NameCase{"CLIP_20230601_102030", k20230601_102030, "YYYYMMDD_HHMMSS", 100},
        NameCase{"230601_102030", k20230601_102030, "YYMMDD_HHMMSS", 100},
        // Row 11 at position 0 (95) is replaced by row 2 at position 4 (100).
        NameCase{"IMG_20230601_102030.jpg", k20230601_102030, "YYYYMMDD_HHMMSS", 100},
        // Row 10 at position 4 finds the same time but its score is not higher.
        NameCase{"DJI_20230601102030.MP4", k20230601_102030, "DJI_YYYYMMDDHHMMSS", 95},
        NameCase{"dji_20230601102030.MP4", k20230601_102030, "DJI_YYYYMMDDHHMMSS", 95},
        NameCase{"rec20230601102030", k20230601_102030, "YYYYMMDDHHMMSS", 95},
        NameCase{"clip_230601.wav", utcMs(2023, 6, 1), "YYMMDD", 55},
        NameCase{"clip_2306011.wav", 0, nullptr, 0},
        NameCase{"take_20230601.wav", utcMs(2023, 6, 1), "YYYYMMDD", 60},
        NameCase{"0601_1020.wav", utcMs(2000, 6, 1, 10, 20), "MMDD_HHMM", 65},
        NameCase{"A_230601_1020", utcMs(2023, 6, 1, 10, 20), "YYMMDD_HHMM", 85},
        NameCase{"A_20230601_1020", utcMs(2023, 6, 1, 10, 20), "YYYYMMDD_HHMM", 85},
        NameCase{"2023-06-01_10-20-30.mov", k20230601_102030, "YYYY-MM-DD_HH-MM-SS", 100},
        NameCase{"Screen 2023-06-01 10:20:30.mov", k20230601_102030, "YYYY-MM-DD HH:MM:SS", 100},
        NameCase{"C20230601.MP4", utcMs(2023, 6, 1), "YYYYMMDD", 60},
        NameCase{"xC20230601x", utcMs(2023, 6, 1), "YYYYMMDD", 60},
        NameCase{"C0001.MP4", 0, nullptr, 0},
        NameCase{"691231_235959", utcMs(2069, 12, 31, 23, 59, 59), "YYMMDD_HHMMSS", 100},
        // Row 1 at position 0 converts to 0 and is rejected; at position 1 the scanner reads
        // "00", "10" and the single digit "1" before the underscore.
        NameCase{"700101_000000", utcMs(2000, 10, 1), "YYMMDD_HHMMSS", 100},
        NameCase{"D:/media/day1/A001_20230601_102030.mov", k20230601_102030, "YYYYMMDD_HHMMSS", 100},
        NameCase{"D:\\media\\20220101\\A001_20230601_102030.mov", k20230601_102030, "YYYYMMDD_HHMMSS", 100},
        NameCase{"/media/20220101_101010/clip.mov", 0, nullptr, 0},
        NameCase{"CLIP_20231301_102030", 0, nullptr, 0}, // month 13
        NameCase{"CLIP_20230601_246030", utcMs(2023, 6, 1), "YYYYMMDD", 60}, // hour 24: the date alone
        NameCase{"CLIP_21010601_102030", utcMs(2001, 6, 1, 10, 20, 30), "YYMMDD_HHMMSS", 100}, // 2101 is out of range
        NameCase{"C202306011", utcMs(2023, 6, 1), "CYYYYMMDD", 50},
        NameCase{"", 0, nullptr, 0},
        NameCase{".mov", 0, nullptr, 0},
        NameCase{"no digits here.wav", 0, nullptr, 0}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return "case" + std::to_string(info.index); });

TEST(FilenameDateTime, EqualScoresKeepTheLeftmost)
{
    // Both halves match the same pattern with a score of 100. The second is found later and is not
    // higher, so it does not replace the first.
    const FilenameDateTimeMatch m = parseFilenameDateTime("20230601_102030_20240101_000000");
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.epochMs, k20230601_102030);
}

TEST(FilenameDateTime, ImpossibleDayIsCarriedIntoNextMonth)
{
    // February 2023 has 28 days, so day 31 runs three days into March.
    EXPECT_EQ(filenameDateTimeEpochMs("X_20230231_000000"), utcMs(2023, 3, 3));
}

TEST(FilenameDateTime, StemDropsOnlyTheLastExtension)
{
    // Both kinds of slash end the folder part, whatever the platform. A path that ends in a slash
    // leaves an empty stem.
    EXPECT_EQ(filenameStem("/a/b/clip.take.mov"), "clip.take");
    EXPECT_EQ(filenameStem("C:\\a\\clip"), "clip");
    EXPECT_EQ(filenameStem("dir/"), "");
}

} // namespace
