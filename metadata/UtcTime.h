#pragma once
// UTC calendar split and join with the range of the Windows 64-bit runtime
// conversions (1970-01-01 00:00:00 to 3000-12-31 23:59:59), so that every
// platform accepts and rejects the same dates.

#include <cstdint>
#include <ctime>

// Joins calendar fields (tm_year = year - 1900, tm_mon = month - 1, ...) as UTC.
// Out-of-range fields are carried over as by timegm. Returns seconds since 1970,
// or -1 when the result lies outside the supported range.
int64_t utcMakeTime(std::tm fields);

// Convenience form with a full year and a 1-based month.
int64_t utcMakeTime(int year, int month, int day, int hour, int minute, int second);

// Splits seconds since 1970 into UTC calendar fields. False for negative times
// or times after the supported range.
bool utcSplitTime(int64_t seconds, std::tm& out);
