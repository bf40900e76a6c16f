/*
 * Extracts a recording time from the bext and iXML chunks at the start of a WAV file.
 * readWavRecTimeMetadata loads the first window, parseWavRecTimeWindow steps from chunk to chunk,
 * and readBext or parseIxmlOrigination decodes the ones that matter. Text without a zone is taken
 * as UTC throughout. Zero stands for "no time" in the results, while the helpers for a bare time
 * of day use -1, since midnight is a valid 0 there.
 */
#include "metadata/WavMetadata.h"

#include "metadata/UtcTime.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kWindowBytes = 4ull * 1024 * 1024;
// Separates the two kinds of time value in parseIxmlOrigination: below one day it is a time of
// day, from there on a full date.
constexpr int64_t kDayMs = 86400000;

const char* const kDateTags[] = {"OriginationDate", "ORIGINATION_DATE", "CreationDate",
                                 "StartDate",       "Date",             "RecordedDate"};
const char* const kTimeTags[] = {"OriginationTime", "ORIGINATION_TIME", "Time", "TIME"};

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string lowerText(const char* s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// lowerName must already be in lower case; the table entries are lowered here, which makes tag
// matching case-insensitive.
bool nameInTable(const std::string& lowerName, const char* const* table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (lowerName == lowerText(table[i]))
            return true;
    }
    return false;
}

// Strips a zone suffix ("Z", "+hh:mm", "-hh:mm") and returns its offset in minutes.
int stripZoneSuffix(std::string& s)
{
    if (s.empty())
        return 0;
    const char last = s.back();
    if (last == 'Z' || last == 'z') {
        s.pop_back();
        return 0;
    }
    const size_t n = s.size();
    // The colon test keeps a plain date from losing its end: in "2024-05-01" the sixth character
    // from the back is '-', but the third from the back is '-' too, not ':'.
    if (n >= 6 && (s[n - 6] == '+' || s[n - 6] == '-') && s[n - 3] == ':') {
        int hh = 0, mm = 0;
        if (std::sscanf(s.c_str() + n - 5, "%2d:%2d", &hh, &mm) == 2) {
            const int sign = s[n - 6] == '-' ? -1 : 1;
            s.erase(n - 6);
            return sign * (hh * 60 + mm);
        }
    }
    return 0;
}

// The zone offset is subtracted to reach UTC: "2024-05-01T12:00:00+02:00" has offset 120 and gives
// 10:00 UTC. A date alone gives midnight. Text without a date gives 0.
int64_t parseIsoLikeUtcMs(const std::string& text)
{
    if (text.empty())
        return 0;
    std::string s = text;
    const int offsetMin = stripZoneSuffix(s);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    const char* c = s.c_str();
    if (std::sscanf(c, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6
        && std::sscanf(c, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) {
        // A scan that failed halfway may have stored some fields: "2024-05-01 10:20" leaves 10 and
        // 20 behind, which must not leak into the date-only result.
        h = mi = sec = 0;
        if (std::sscanf(c, "%d-%d-%d", &y, &mo, &d) != 3)
            return 0;
    }
    const int64_t t = utcMakeTime(y, mo, d, h, mi, sec);
    if (t < 1)
        return 0;
    return t * 1000 - int64_t(offsetMin) * 60000;
}

// A bare time of day ("10:20:30") as ms since midnight; -1 when the text is no such time.
int64_t parseTimeOfDayMs(const char* text)
{
    int h = 0, mi = 0, sec = 0;
    if (std::sscanf(text, "%d:%d:%d", &h, &mi, &sec) != 3)
        return -1;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59)
        return -1;
    // "10:20:30" gives (36000 + 1200 + 30) * 1000 = 37230000.
    return (int64_t(h) * 3600 + mi * 60 + sec) * 1000;
}

// The "value" attribute wins over the element's text, and the text is used only when the attribute
// gives no positive time.
int64_t parseIxmlNodeValue(const pugi::xml_node& element)
{
    if (element.empty())
        return 0;
    const pugi::xml_attribute value = element.attribute("value");
    if (value) {
        const int64_t v = parseIsoLikeUtcMs(value.value());
        if (v > 0)
            return v;
    }
    const char* text = element.child_value();
    if (text != nullptr && text[0] != '\0') {
        const int64_t v = parseIsoLikeUtcMs(text);
        return v < 0 ? 0 : v;
    }
    return 0;
}

// A time tag that holds only a time of day, as ms since midnight; -1 otherwise.
int64_t ixmlTimeOfDayValue(const pugi::xml_node& element)
{
    const pugi::xml_attribute value = element.attribute("value");
    if (value) {
        const int64_t v = parseTimeOfDayMs(value.value());
        if (v >= 0)
            return v;
    }
    return parseTimeOfDayMs(element.child_value());
}

void readBext(const uint8_t* data, uint32_t size, WavRecTimeMetadata& out)
{
    // The date starts at byte 320 and has 10 characters, the time follows at 330 with 8, so 338
    // bytes are needed to hold both.
    if (size < 338)
        return;
    char date[11] = {};
    size_t dateLen = 0;
    while (dateLen < 10 && data[320 + dateLen] != 0) {
        date[dateLen] = static_cast<char>(data[320 + dateLen]);
        ++dateLen;
    }
    char time[9] = {};
    for (size_t i = 0; i < 8; ++i) {
        // A time with fewer than 8 characters drops the whole entry; the date alone is not used.
        if (data[330 + i] == 0)
            return;
        time[i] = static_cast<char>(data[330 + i]);
    }
    if (dateLen != 10)
        return;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(date, "%4d-%2d-%2d", &y, &mo, &d) != 3 || std::sscanf(time, "%2d:%2d:%2d", &h, &mi, &s) != 3)
        return;
    if (y < 1970 || y > 2100 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59
        || s < 0 || s > 59)
        return;
    const int64_t t = utcMakeTime(y, mo, d, h, mi, s);
    // bextMs stays untouched on every failure above, so an unusable chunk does not erase an
    // earlier good one.
    if (t >= 1)
        out.bextMs = t * 1000;
}

std::string lowerExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    return lowerText(path.c_str() + dot + 1);
}

} // namespace

// Collects the first usable date, the first time tag holding a full date, and the first bare time
// of day, then combines them. Date "2024-05-01" (1714521600000) with time "10:20:30" (37230000)
// gives 1714558830000. Without a date tag, a time tag that itself holds a full date is returned.
int64_t parseIxmlOrigination(const std::string& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return 0;
    int64_t date = 0;
    int64_t time = 0;
    int64_t timeOfDay = -1;
    const size_t dateCount = sizeof(kDateTags) / sizeof(kDateTags[0]);
    const size_t timeCount = sizeof(kTimeTags) / sizeof(kTimeTags[0]);
    // Depth-first, each element before its children, without recursion.
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (node.type() == pugi::node_element && node.name()[0] != '\0') {
            const std::string name = lowerText(node.name());
            if (nameInTable(name, kDateTags, dateCount)) {
                const int64_t v = parseIxmlNodeValue(node);
                if (v > 0 && date == 0)
                    date = v;
            } else if (nameInTable(name, kTimeTags, timeCount)) {
                const int64_t v = parseIxmlNodeValue(node);
                if (v > 0 && time == 0)
                    time = v;
                // Reached when the tag held no full date; the -1 start value lets later tags be
                // tried until one holds a valid time of day.
                if (v <= 0 && timeOfDay < 0)
                    timeOfDay = ixmlTimeOfDayValue(node);
            }
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs to the nearest ancestor that has a following sibling. Past the document node the
        // parent is a null node, which ends the outer loop.
        while (node && !node.next_sibling())
            node = node.parent();
        if (node)
            node = node.next_sibling();
    }
    // A recorder that writes the time of day apart from the date gets the two
    // joined; a time of day alone names no day and gives no recording time.
    const bool bareTimeOfDay = time == 0 && timeOfDay >= 1;
    if (bareTimeOfDay)
        time = timeOfDay;
    if (date >= 1) {
        // A time that is itself a full date is not joined; the date tag then stands alone.
        if (time >= 1 && time < kDayMs) {
            std::tm day{};
            // The date is split so that only its clock fields are replaced. Any clock time that
            // the date tag carried gives way to the time tag.
            if (utcSplitTime(date / 1000, day)) {
                day.tm_hour = int(time / 3600000);
                day.tm_min = int(time / 60000 % 60);
                day.tm_sec = int(time / 1000 % 60);
                const int64_t joined = utcMakeTime(day);
                if (joined >= 0)
                    return joined * 1000;
            }
        }
        return date;
    }
    if (bareTimeOfDay)
        return 0;
    return time < 0 ? 0 : time;
}

WavRecTimeMetadata parseWavRecTimeWindow(const uint8_t* data, size_t n)
{
    WavRecTimeMetadata out;
    if (data == nullptr || n < 20)
        return out;
    if (std::memcmp(data, "RIFF", 4) != 0 && std::memcmp(data, "RF64", 4) != 0)
        return out;
    // Skips the 4-byte file id, the 4-byte size and the 4-byte form type; the first chunk follows.
    uint64_t pos = 12;
    while (pos + 8 <= n) {
        const uint8_t* id = data + pos;
        uint32_t size = le32(data + pos + 4);
        uint64_t dataStart = pos + 8;
        if (size == 0xFFFFFFFFu && pos + 16 <= n) {
            size = le32(data + pos + 8); // low 32 bits of the 64-bit size
            dataStart = pos + 16;
        }
        // A chunk that reaches beyond the window cannot be decoded, and nothing after it lies in
        // the window either.
        if (dataStart + size > n)
            break;
        if (std::memcmp(id, "bext", 4) == 0) {
            readBext(data + dataStart, size, out);
        } else if (std::memcmp(id, "iXML", 4) == 0 && size > 0) {
            const std::string xml(reinterpret_cast<const char*>(data + dataStart), size);
            const int64_t v = parseIxmlOrigination(xml);
            // With several iXML chunks the last one that gives a time wins.
            if (v > 0)
                out.ixmlMs = v;
        } else if (std::memcmp(id, "data", 4) == 0) {
            break;
        }
        // Chunks are padded to an even length, and the pad byte is not counted in size: after 603
        // data bytes the next chunk starts 604 bytes on.
        pos = dataStart + size + (size & 1u);
    }
    out.found = out.bextMs > 0 || out.ixmlMs > 0;
    return out;
}

WavRecTimeMetadata readWavRecTimeMetadata(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    if (ext != "wav" && ext != "bwf" && ext != "rf64")
        return {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return {};
    uint64_t size = 0;
    if (fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ftello(f);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    std::vector<uint8_t> buf;
    if (size >= 1 && fseeko(f, 0, SEEK_SET) == 0) {
        buf.resize(std::min(size, kWindowBytes));
        // Shrinks the buffer to what was really read, so the parser never sees the zero filling
        // after a short read.
        buf.resize(std::fread(buf.data(), 1, buf.size(), f));
    }
    std::fclose(f);
    if (buf.empty())
        return {};
    return parseWavRecTimeWindow(buf.data(), buf.size());
}

int64_t wavRecTimeEpochMs(const std::string& path)
{
    const WavRecTimeMetadata w = readWavRecTimeMetadata(path);
    if (!w.found)
        return 0;
    return w.bextMs > 0 ? w.bextMs : w.ixmlMs;
}
