/*
 * Wraps the AV calendar functions with one fixed range check in both directions, so a join and a
 * split accept the same seconds.
 */
#include "metadata/UtcTime.h"

#include "model/AVUtils.h"

namespace {
constexpr int64_t kMaxUtcSeconds = 32535215999LL; // 3000-12-31 23:59:59 UTC
}

int64_t utcMakeTime(std::tm fields)
{
    // A failed join also arrives as -1 and is caught by the range test.
    const int64_t secs = AV::utcJoin(fields);
    if (secs < 0 || secs > kMaxUtcSeconds)
        return -1;
    return secs;
}

int64_t utcMakeTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return utcMakeTime(tm);
}

bool utcSplitTime(int64_t seconds, std::tm& out)
{
    // Cleared first, so a rejected time leaves zeroed fields.
    out = std::tm{};
    if (seconds < 0 || seconds > kMaxUtcSeconds)
        return false;
    return AV::utcSplit(seconds, &out);
}
