#include "metadata/UtcTime.h"

namespace {
constexpr int64_t kMaxUtcSeconds = 32535215999LL; // 3000-12-31 23:59:59 UTC
}

int64_t utcMakeTime(std::tm fields)
{
    fields.tm_isdst = 0;
    const time_t t = timegm(&fields);
    const int64_t secs = static_cast<int64_t>(t);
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
    out = std::tm{};
    if (seconds < 0 || seconds > kMaxUtcSeconds)
        return false;
    const time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, &out) != nullptr;
}
