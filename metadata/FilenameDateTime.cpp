/*
 * Finds a recording date in a file name by trying a set of date patterns at each position of the
 * stem where one could start. Each pattern that fits goes through tryPattern, which checks the
 * ranges and keeps the highest score so far in the shared best match. The public functions hand
 * out that match, or 0 and an empty match when nothing fitted.
 */
#include "metadata/FilenameDateTime.h"

#include "metadata/UtcTime.h"

#include <cctype>
#include <cstdio>

namespace {

bool isDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

// Values 70 to 99 belong to the 1900s and the rest to the 2000s: 70 gives 1970, 69 gives 2069.
int twoDigitYear(int value)
{
    return value > 69 ? 1900 + value : 2000 + value;
}

void tryPattern(const char* pattern, int score, int year, int month, int day, int hour, int minute,
                int second, FilenameDateTimeMatch& best)
{
    if (year < 1970 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31)
        return;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return;
    const int64_t secs = utcMakeTime(year, month, day, hour, minute, second);
    if (secs <= 0)
        return;
    // On equal scores the first match stays. "20240315_101112" fits YYYYMMDD_HHMMSS at its start
    // and YYMMDD_HHMMSS two characters later, both with 100, and the first is kept.
    if (best.pattern != nullptr && score <= best.score)
        return;
    best.epochMs = secs * 1000;
    best.score = score;
    best.pattern = pattern;
}

// The n characters from pos lie within the stem and the next one, if any, is no digit.
bool boundedDigits(const std::string& stem, size_t pos, size_t n)
{
    if (pos + n > stem.size())
        return false;
    return pos + n == stem.size() || !isDigitChar(stem[pos + n]);
}

// sscanf ignores what follows the last field, so text after a date does no harm. The order of the
// tests matters only between patterns of equal score.
void tryAllAt(const std::string& stem, size_t pos, FilenameDateTimeMatch& best)
{
    const char* s = stem.c_str() + pos;
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;

    if (std::sscanf(s, "%2d%2d%2d_%2d%2d%2d", &a, &b, &c, &d, &e, &f) == 6)
        tryPattern("YYMMDD_HHMMSS", 100, twoDigitYear(a), b, c, d, e, f, best);
    if (std::sscanf(s, "%4d%2d%2d_%2d%2d%2d", &a, &b, &c, &d, &e, &f) == 6)
        tryPattern("YYYYMMDD_HHMMSS", 100, a, b, c, d, e, f, best);
    if (std::sscanf(s, "%2d%2d%2d_%2d%2d", &a, &b, &c, &d, &e) == 5)
        tryPattern("YYMMDD_HHMM", 85, twoDigitYear(a), b, c, d, e, 0, best);
    if (std::sscanf(s, "%4d%2d%2d_%2d%2d", &a, &b, &c, &d, &e) == 5)
        tryPattern("YYYYMMDD_HHMM", 85, a, b, c, d, e, 0, best);
    if (std::sscanf(s, "%4d-%2d-%2d_%2d-%2d-%2d", &a, &b, &c, &d, &e, &f) == 6)
        tryPattern("YYYY-MM-DD_HH-MM-SS", 100, a, b, c, d, e, f, best);
    if (std::sscanf(s, "%4d-%2d-%2d %2d:%2d:%2d", &a, &b, &c, &d, &e, &f) == 6)
        tryPattern("YYYY-MM-DD HH:MM:SS", 100, a, b, c, d, e, f, best);
    // The name holds no year, so 2000 is filled in. It is a leap year, which keeps 29 February a
    // real date.
    if (std::sscanf(s, "%2d%2d_%2d%2d", &a, &b, &c, &d) == 4 && a > 0 && b > 0)
        tryPattern("MMDD_HHMM", 65, 2000, a, b, c, d, 0, best);
    // Only the right side is checked. "20240315" therefore fits again from its third character as
    // 240315, but 55 loses to the 60 that YYYYMMDD scored earlier.
    if (boundedDigits(stem, pos, 6) && std::sscanf(s, "%2d%2d%2d", &a, &b, &c) == 3 && b > 0 && c > 0)
        tryPattern("YYMMDD", 55, twoDigitYear(a), b, c, 0, 0, 0, best);
    if (boundedDigits(stem, pos, 8) && std::sscanf(s, "%4d%2d%2d", &a, &b, &c) == 3)
        tryPattern("YYYYMMDD", 60, a, b, c, 0, 0, 0, best);
    // The digits are checked one by one because %2d would also accept blanks and signs.
    if (pos + 14 <= stem.size()) {
        bool allDigits = true;
        for (size_t i = 0; i < 14 && allDigits; ++i)
            allDigits = isDigitChar(s[i]);
        if (allDigits) {
            auto num = [s](int from, int len) {
                int v = 0;
                for (int i = 0; i < len; ++i)
                    v = v * 10 + (s[from + i] - '0');
                return v;
            };
            tryPattern("YYYYMMDDHHMMSS", 95, num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2),
                       num(12, 2), best);
        }
    }
    // For "IMG_20240315_101112" the plain pattern scores 100 once the scan reaches the digits, and
    // replaces this match with the same time.
    if (pos + 4 <= stem.size() && (stem.compare(pos, 4, "IMG_") == 0 || stem.compare(pos, 4, "img_") == 0)
        && std::sscanf(s + 4, "%4d%2d%2d_%2d%2d%2d", &a, &b, &c, &d, &e, &f) == 6)
        tryPattern("IMG_YYYYMMDD_HHMMSS", 95, a, b, c, d, e, f, best);
    // No end check here, so "C202403150001" still gives 2024-03-15, which YYYYMMDD refuses because
    // a digit follows.
    if ((s[0] == 'C' || s[0] == 'c') && std::sscanf(s + 1, "%4d%2d%2d", &a, &b, &c) == 3)
        tryPattern("CYYYYMMDD", 50, a, b, c, 0, 0, 0, best);
    if (pos + 4 <= stem.size() && (stem.compare(pos, 4, "DJI_") == 0 || stem.compare(pos, 4, "dji_") == 0)
        && std::sscanf(s + 4, "%4d%2d%2d%2d%2d%2d", &a, &b, &c, &d, &e, &f) == 6)
        tryPattern("DJI_YYYYMMDDHHMMSS", 95, a, b, c, d, e, f, best);
}

} // namespace

std::string filenameStem(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    // Searched after the folders are cut off, so a dot in a folder name does not count.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

FilenameDateTimeMatch parseFilenameDateTime(const std::string& name)
{
    const std::string stem = filenameStem(name);
    FilenameDateTimeMatch best;
    for (size_t pos = 0; pos < stem.size(); ++pos) {
        const char c = stem[pos];
        // The letters let the C, DJI_ and IMG_ patterns start; the others start at a digit.
        if (isDigitChar(c) || c == 'C' || c == 'D' || c == 'I' || c == 'c' || c == 'd' || c == 'i')
            tryAllAt(stem, pos, best);
    }
    if (best.pattern == nullptr || best.score < 1)
        return {};
    best.found = true;
    return best;
}

int64_t filenameDateTimeEpochMs(const std::string& name)
{
    const FilenameDateTimeMatch m = parseFilenameDateTime(name);
    // A found time is above 0, as tryPattern refuses the rest, so 0 clearly means none.
    return m.found ? m.epochMs : 0;
}
