/*
 * Checks the conversion between file URLs and local paths, the parsing of ISO date texts into
 * milliseconds since 1970, and the UTC calendar helpers. The path tests run tables of inputs
 * through both directions. The DateText fixture fixes the time zone for its tests, since a text
 * without a zone depends on it, and puts the old setting back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "model/AVUtils.h"

namespace {

// An escape without two hex digits stays as it is. The slash before a drive letter is dropped,
// even when the drive's colon was itself escaped as %3a.
TEST(PathUrl, ToLocal) {
    struct Case {
        const char* url;
        const char* local;
    };
    const Case cases[] = {
        {"file://localhost/Users/me/clip%201.mov", "/Users/me/clip 1.mov"},
        {"file:///home/me/a.wav", "/home/me/a.wav"},
        {"file://localhost/C%3a/Media/a.wav", "C:/Media/a.wav"},
        {"file:///C:/Media/a.wav", "C:/Media/a.wav"},
        {"C:\\Media\\a%20b.wav", "C:\\Media\\a b.wav"},  // no scheme: only decoded
        {"/x/%4", "/x/%4"},
        {"/x/%zz", "/x/%zz"},
        {"/x/%", "/x/%"},
        {"/x/%2", "/x/%2"},
        {"/x/a%2fb", "/x/a/b"},
        {"/x/%2F%41", "/x//A"},
        {"/x/%e2%82%ac", "/x/\xe2\x82\xac"},
        {"/x/%ff", "/x/\xff"},
        {"file://LOCALHOST/a", "file://LOCALHOST/a"},  // prefixes are case-sensitive
        {"file:///1:/a", "/1:/a"},                     // not a drive letter
        {"file:///C:", "C:"},
        {"file:///C", "/C"},
        {"/Volumes/Seagate Exp/Projects/day1/a.mov", "/Volumes/Seagate Exp/Projects/day1/a.mov"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AV::pathUrlToLocal(c.url), c.local) << c.url;
}

TEST(PathUrl, FromLocalAndRoundTrip) {
    // No slash is put before a drive letter, and the colon and backslash are not escaped.
    EXPECT_EQ(AV::localToPathUrl("C:\\a b.wav"), "file://C:\\a%20b.wav");
    EXPECT_EQ(AV::localToPathUrl("/m/#1 2.wav"), "file:///m/%231%202.wav");
    EXPECT_EQ(AV::localToPathUrl(""), "file://");
    for (const char* local : {"/home/me/a b#1.wav", "/m/100%.wav", "/m/\xc3\xa9t\xc3\xa9.wav"})
        EXPECT_EQ(AV::pathUrlToLocal(AV::localToPathUrl(local)), local) << local;
}

// Date texts without a zone are local times; pin the zone so the results are fixed.
class DateText : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        // The text is copied before setenv runs, because the pointer from getenv may not survive a
        // change of the variable.
        if (tz) oldTz_ = tz;
        // In this POSIX form CET-1 means one hour ahead of UTC. Summer time runs from the last
        // Sunday of March to the last Sunday of October, and no zone database is needed.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        // An unset variable is removed again rather than set to an empty text, which is a
        // different state.
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(DateText, LocalTimesWithoutZone) {
    // 2023-06-01 12:20:30 CEST (UTC+2) is 10:20:30 UTC.
    const int64_t expected = 1685614830000LL;
    EXPECT_EQ(AV::parseIsoDateTimeMs("2023-06-01T12:20:30"), expected);
    EXPECT_EQ(AV::parseIsoDateTimeMs("2023-06-01 12:20:30"), expected);
    EXPECT_EQ(AV::parseIsoDateTimeMs("2023-06-01T12:20:30.750"), expected); // fraction ignored
    // Winter: CET is UTC+1.
    EXPECT_EQ(AV::parseIsoDateTimeMs("2023-01-15T13:00:00"), 1673784000000LL);
}

TEST_F(DateText, ZoneDesignatorIsHonoured) {
    // Each text names the same instant: 05:20:30-05:00 gains five hours, and 00:20:30+14:00 on 2
    // June falls back to 10:20:30 on 1 June.
    const int64_t expected = 1685614830000LL; // 2023-06-01T10:20:30Z
    for (const char* text :
         {"2023-06-01T10:20:30Z", "2023-06-01T10:20:30z", "2023-06-01T10:20:30.250Z",
          "2023-06-01T12:20:30+02:00", "2023-06-01 12:20:30+0200", "2023-06-01T12:20:30+02",
          "2023-06-01T05:20:30-05:00", "2023-06-01T10:20:30+00:00", "2023-06-01T15:50:30.5+05:30",
          "2023-06-02T00:20:30+14:00"})
        EXPECT_EQ(AV::parseIsoDateTimeMs(text), expected) << text;
}

// A full date and a time with seconds are both required. Since 0 is also the epoch itself, callers
// cannot tell the two apart.
TEST_F(DateText, NoDateGivesZero) {
    for (const char* text : {"", "10:20:30", "2023-05-01", "letters", "2023-05-01T10:20", "T10:20:30"})
        EXPECT_EQ(AV::parseIsoDateTimeMs(text), 0) << text;
}

// This runs without the DateText fixture, so the results must not depend on the local zone.
// tm_year counts from 1900 and tm_mon from 0, which makes 5 June.
TEST(Calendar, UtcJoinAndSplit) {
    std::tm tm{};
    tm.tm_year = 2023 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    EXPECT_EQ(AV::utcJoin(tm), 1685614830);
    std::tm back{};
    ASSERT_TRUE(AV::utcSplit(1685614830, &back));
    EXPECT_EQ(back.tm_year, 123);
    EXPECT_EQ(back.tm_mon, 5);
    EXPECT_EQ(back.tm_mday, 1);
    EXPECT_EQ(back.tm_hour, 10);
    EXPECT_EQ(back.tm_sec, 30);
    std::tm epoch{};
    ASSERT_TRUE(AV::utcSplit(0, &epoch));
    EXPECT_EQ(epoch.tm_year, 70);
    EXPECT_FALSE(AV::utcSplit(0, nullptr));
}

} // namespace
