/*
 * Provides conversions used around timelines: frame counts to timecode and back, frame rates to
 * fractions, file paths to URLs, and date text to epoch milliseconds. The rate functions compare
 * with a small tolerance, because rates such as 29.97 are rounded decimals. Timecode counts with
 * the whole-number rate and corrects for drop-frame numbering in both directions with the same
 * constants. Date parsing ends in the calendar functions at the bottom, which join as UTC when the
 * text names a zone and as local time when it does not.
 */
#include "model/AVUtils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

bool sameRate(double a, double b) { return std::fabs(a - b) < 0.01; }

// The integer nearest to fps, halves away from zero; at least 1 so no caller divides by zero.
int64_t nominalRate(double fps) {
    if (!std::isfinite(fps)) return 1;
    const double r = std::round(fps);
    if (r < 1.0) return 1;
    // The cap keeps the cast defined for huge values.
    if (r > 1e9) return 1000000000;
    return static_cast<int64_t>(r);
}

bool isDropRate(double fps) { return sameRate(fps, 29.97) || sameRate(fps, 59.94); }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Reads a zone designator at s[pos..]: "Z", "+hh:mm", "+hhmm" or "+hh" (optionally after a
// fraction of a second). True with the offset east of UTC in minutes when one is there.
bool readZone(const std::string& s, size_t pos, int* offsetMinutes) {
    // A fraction is skipped, not evaluated, so ".250Z" reads as "Z".
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    }
    // No zone at all returns false, which makes parseIsoDateTimeMs treat the text as local time.
    if (pos >= s.size()) return false;
    const char c = s[pos];
    if (c == 'Z' || c == 'z') {
        *offsetMinutes = 0;
        return true;
    }
    if (c != '+' && c != '-') return false;
    const int sign = c == '-' ? -1 : 1;
    ++pos;
    auto twoDigits = [&](size_t at, int* out) {
        if (at + 1 >= s.size()) return false;
        const int a = hexValue(static_cast<unsigned char>(s[at]));
        const int b = hexValue(static_cast<unsigned char>(s[at + 1]));
        // hexValue also accepts letters, so values above 9 are refused to leave decimal digits
        // only.
        if (a < 0 || a > 9 || b < 0 || b > 9) return false;
        *out = a * 10 + b;
        return true;
    };
    int hours = 0;
    int minutes = 0;
    if (!twoDigits(pos, &hours)) return false;
    pos += 2;
    if (pos < s.size() && s[pos] == ':') ++pos;
    // Minutes may be missing but not malformed: "+02" gives 120, "+05:30" gives 330 and "-0330"
    // gives -210, while "+02:x" is no zone.
    if (pos < s.size() && !twoDigits(pos, &minutes)) return false;
    if (hours > 23 || minutes > 59) return false;
    *offsetMinutes = sign * (hours * 60 + minutes);
    return true;
}

} // namespace

// ---- Timecode -------------------------------------------------------------------------

std::string Timecode::toString() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%c%02d", hours, minutes, seconds,
                  dropFrame ? ';' : ':', frames);
    return buf;
}

// Drop-frame timecode skips labels, not frames: the first 2 (or 4) numbers of each minute are left
// out, except in every tenth minute. The skipped labels are added to the count before it is split
// into fields. At other rates the flag affects only the separator. Hours do not wrap at 24.
Timecode Timecode::fromFrames(int64_t frameCount, double fps, bool dropFrame) {
    Timecode tc;
    tc.dropFrame = dropFrame;
    const int64_t nominal = nominalRate(fps);
    int64_t count = frameCount;
    if (dropFrame && isDropRate(fps)) {
        const int64_t drop = nominal == 30 ? 2 : 4;
        const int64_t framesPerMinute = nominal * 60 - drop;
        // At 29.97 a minute with a drop has 30 * 60 - 2 = 1798 frames, and ten minutes have 17982,
        // because one of them keeps its 2 labels.
        const int64_t framesPer10Minutes = framesPerMinute * 10 + drop;
        const int64_t d = frameCount / framesPer10Minutes;
        const int64_t m = frameCount % framesPer10Minutes;
        if (m >= drop)
            count += 9 * drop * d + drop * ((m - drop) / framesPerMinute);
        else
            count += 9 * drop * d;
    }
    const int64_t totalSeconds = count / nominal;
    tc.frames = static_cast<int32_t>(count % nominal);
    tc.seconds = static_cast<int32_t>(totalSeconds % 60);
    tc.minutes = static_cast<int32_t>((totalSeconds / 60) % 60);
    tc.hours = static_cast<int32_t>(totalSeconds / 3600);
    return tc;
}

Timecode Timecode::fromString(const std::string& s) {
    Timecode tc;
    if (s.empty()) return tc;
    int h = 0, m = 0, sec = 0, f = 0;
    char sep = 0;
    // All five parts must be there, otherwise the default timecode is returned. The separator may
    // be any character, but only ';' marks drop-frame.
    if (std::sscanf(s.c_str(), "%d:%d:%d%c%d", &h, &m, &sec, &sep, &f) != 5) return tc;
    tc.hours = h;
    tc.minutes = m;
    tc.seconds = sec;
    tc.frames = f;
    tc.dropFrame = sep == ';';
    return tc;
}

int64_t Timecode::toFrames(double fps) const {
    const int64_t nominal = nominalRate(fps);
    int64_t count = ((int64_t(hours) * 60 + minutes) * 60 + seconds) * nominal + frames;
    if (dropFrame && isDropRate(fps)) {
        const int64_t drop = nominal == 30 ? 2 : 4;
        const int64_t totalMinutes = int64_t(hours) * 60 + minutes;
        // Takes out the labels that fromFrames added: 00:01:00;02 counts as 1802, less 2 * (1 -
        // 0), which is 1800 again. Whole tens of minutes are excluded since they drop nothing.
        count -= drop * (totalMinutes - totalMinutes / 10);
    }
    return count;
}

namespace AV {

// ---- Rates ----------------------------------------------------------------------------

AVRational fpsToRational(double fps) {
    struct Row {
        double fps;
        int num;
        int den;
    };
    static const Row kRows[] = {
        {23.976, 24000, 1001}, {24.0, 24, 1},          {25.0, 25, 1},
        {29.97, 30000, 1001},  {30.0, 30, 1},          {47.952, 48000, 1001},
        {48.0, 48, 1},         {50.0, 50, 1},          {59.94, 60000, 1001},
        {60.0, 60, 1},
    };
    for (const Row& r : kRows)
        if (sameRate(fps, r.fps)) return AVRational{r.num, r.den};
    // Rates outside the table keep three decimals, the rest being cut off: 12.5 becomes
    // 12500/1000.
    const double scaled = std::trunc(fps * 1000.0);
    // Keep the conversion defined for rates no timeline carries.
    if (!std::isfinite(scaled) || scaled > std::numeric_limits<int>::max() ||
        scaled < std::numeric_limits<int>::min())
        return AVRational{0, 1000};
    return AVRational{static_cast<int>(scaled), 1000};
}

std::string rationalToString(AVRational r) {
    return std::to_string(r.num) + "/" + std::to_string(r.den);
}

std::string framesToSecsRational(int frames, double fps) {
    const AVRational r = fpsToRational(fps);
    // One frame lasts den/num seconds, so 48 frames at 23.976 give "48048/24000s". The fraction is
    // not reduced. The 64-bit product matters from about 2.1 million frames on, where 1001 times
    // the count leaves the int range.
    const int64_t scaled = int64_t(frames) * r.den;
    return std::to_string(scaled) + "/" + std::to_string(r.num) + "s";
}

double fcpxConformedRate(double a, double b) {
    // A divisor near zero yields 1.0, a neutral ratio, instead of a huge or infinite one.
    if (std::fabs(b) < 0.001) return 1.0;
    return a / b;
}

bool isNTSC(double fps) {
    // Only the fraction is compared, so the whole part does not matter: 23.976 leaves 0.976.
    const double frac = std::fmod(fps, 1.0);
    for (double f : {0.976, 0.97, 0.94, 0.952})
        if (std::fabs(frac - f) < 0.01) return true;
    return false;
}

bool isDropFrameCompatible(double fps) { return isDropRate(fps); }

bool isInterlaceCompatible(double fps) {
    for (double f : {25.0, 29.97, 30.0, 50.0, 59.94, 60.0})
        if (sameRate(fps, f)) return true;
    return false;
}

int defaultLayoutByChannelCount(int channels) {
    static const int kCodes[9] = {2, 1, 2, 2, 2, 2, 3, 2, 4};
    // Guards the table index; entry 0 exists only so that the channel count can be used directly.
    if (channels < 1 || channels > 8) return 2;
    return kCodes[channels];
}

// ---- Path URLs ------------------------------------------------------------------------

std::string localToPathUrl(const std::string& path) {
    std::string url = "file://";
    url.reserve(url.size() + path.size());
    for (char c : path) {
        // A raw '#' would start the fragment part of a URL and cut the path short.
        if (c == ' ')
            url += "%20";
        else if (c == '#')
            url += "%23";
        else
            url += c;
    }
    return url;
}

std::string pathUrlToLocal(const std::string& url) {
    std::string text;
    if (startsWith(url, "file://localhost/"))
        text = "/" + url.substr(17);
    else if (startsWith(url, "file:///"))
        text = "/" + url.substr(8);
    else
        text = url;

    std::string path;
    path.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text; an incomplete or non-hex escape is copied through
        // as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(static_cast<unsigned char>(text[i + 1]));
            const int lo = hexValue(static_cast<unsigned char>(text[i + 2]));
            if (hi >= 0 && lo >= 0) {
                path += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        path += text[i];
    }

    // "/C:/..." names a Windows drive.
    if (path.size() > 2 && path[0] == '/' &&
        std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
        path.erase(0, 1);
    return path;
}

// ---- Date text ------------------------------------------------------------------------

int64_t parseIsoDateTimeMs(const std::string& s) {
    if (s.empty()) return 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    int end = 0;
    // %n stores where the seconds ended, which is where readZone looks for a zone; it does not add
    // to the count of 6.
    int n = std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d%n", &y, &mo, &d, &h, &mi, &sec, &end);
    if (n != 6) {
        end = 0;
        n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &sec, &end);
    }
    // A time of day alone is not a date: it gives 0 like any other text without a date.
    if (n != 6) return 0;

    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;

    int offsetMinutes = 0;
    // An offset east of UTC is subtracted: "2024-05-01T12:00:00+02:00" loses 7200 seconds and
    // gives 10:00 UTC.
    if (readZone(s, static_cast<size_t>(end), &offsetMinutes))
        return (utcJoin(tm) - int64_t(offsetMinutes) * 60) * 1000;

    int64_t seconds = 0;
    if (!localJoin(tm, &seconds)) return 0;
    return seconds * 1000;
}

// ---- Calendar -------------------------------------------------------------------------

int64_t utcJoin(const std::tm& tm) {
    // timegm normalizes the struct it is given, so it works on a copy to keep the caller's fields
    // intact.
    std::tm copy = tm;
    copy.tm_isdst = 0;
    return static_cast<int64_t>(timegm(&copy));
}

bool utcSplit(int64_t seconds, std::tm* out) {
    if (!out) return false;
    // Matters where time_t is narrower than 64 bits; the cast below would otherwise change the
    // value.
    if (seconds > std::numeric_limits<time_t>::max() || seconds < std::numeric_limits<time_t>::min())
        return false;
    const time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, out) != nullptr;
}

bool localJoin(const std::tm& tm, int64_t* seconds) {
    std::tm copy = tm;
    // -1 lets mktime decide from the local zone rules whether daylight saving time applies on that
    // date.
    copy.tm_isdst = -1;
    const time_t t = std::mktime(&copy);
    // mktime reports failure as -1, so the last second before 1970 UTC counts as a failure too.
    if (t == static_cast<time_t>(-1)) return false;
    if (seconds) *seconds = static_cast<int64_t>(t);
    return true;
}

} // namespace AV
