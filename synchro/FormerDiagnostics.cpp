/*
 * Parses the diagnostic switch files of the fingerprint former and keeps their tables in
 * process-wide states. Text and .dat files become jitter values, start positions or frame spans,
 * with media names reduced by replayKey so that folder and ASCII case do not matter. The text
 * parsers skip a bad line or item and go on, while parseSegmentFile rejects a whole file whose
 * structure does not fit. ensureFormAbsSpansLoaded joins the span parsers: it reads the map file
 * first, then the .dat folder, into one table under that state's mutex.
 */
#include "synchro/FormerDiagnostics.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "classic/LinkClassifiers.h"
#include "model/Log.h"

namespace fs = std::filesystem;

namespace {

// Leading integer of a token: optional white space and sign, then decimal digits. False when
// there are no digits or the value leaves the 32-bit range.
bool leadingInt32(const std::string& token, int32_t& value)
{
    const char* s = token.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an older ERANGE would otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    // An end pointer that has not moved tells "no digits" apart from a real 0. Text after the
    // digits is accepted, so "12abc" gives 12.
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool readTextFile(const std::string& path, std::string& text)
{
    std::error_code ec;
    // The error_code overload reports a bad path as false instead of throwing, and the test also
    // turns away folders.
    if (!fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// Accepts both line endings: "a\r\nb" gives "a" and "b". A final newline adds no empty last line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Big-endian read without a bounds check, so the caller must have at + 4 <= b.size(). The bytes 00
// 00 01 02 give 258. Each byte is widened to uint32_t first, because shifting a promoted int by 24
// could reach its sign bit.
uint32_t be32(const std::vector<uint8_t>& b, uint64_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// Stable, so spans with equal starts keep their file order. Overlapping spans are neither merged
// nor removed.
void sortByStart(std::vector<AbsSpan>& spans)
{
    std::stable_sort(spans.begin(), spans.end(), [](const AbsSpan& a, const AbsSpan& b) { return a.start < b.start; });
}

} // namespace

int leadingInt(const char* text)
{
    return text ? std::atoi(text) : 0;
}

// For example, "D:\Media\A.MP4" and "/x/a.mp4" both become "a.mp4", so files of the same name in
// different folders share one entry.
std::string replayKey(const std::string& name)
{
    const size_t sep = name.find_last_of("/\\");
    return classic::asciiLower(sep == std::string::npos ? name : name.substr(sep + 1));
}

JitterReplayState& jitterReplayState()
{
    static JitterReplayState s_state;
    return s_state;
}

FormAbsSpansState& formAbsSpansState()
{
    static FormAbsSpansState s_state;
    return s_state;
}

// Takes two line forms. "R 3 -5" yields -5: the index 3 has to be present but is not used, as
// values keep their line order. Otherwise the line's first token must begin with an integer, and
// lines that fit neither form are skipped.
std::vector<int32_t> parseJitterReplay(const std::string& text)
{
    std::vector<int32_t> values;
    for (const std::string& line : lines(text)) {
        std::istringstream in(line);
        std::string token;
        if (!(in >> token))
            continue;
        if (token == "R" || token == "r") {
            uint64_t index = 0;
            int32_t value = 0;
            if (in >> index >> value)
                values.push_back(value);
            continue;
        }
        int32_t value = 0;
        if (leadingInt32(token, value))
            values.push_back(value);
    }
    return values;
}

size_t parseJitterReplayMap(const std::string& text, std::map<std::string, uint64_t>& out)
{
    size_t used = 0;
    for (const std::string& line : lines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string name;
        long long position = 0;
        if (!(in >> name >> position) || position < 0)
            continue;
        // A repeated name overwrites the earlier position, yet both lines count as used, so the
        // result can exceed the number of new keys.
        out[replayKey(name)] = static_cast<uint64_t>(position);
        ++used;
    }
    return used;
}

void parseFormAbsSpansMap(const std::string& text, std::map<std::string, std::vector<AbsSpan>>& out)
{
    for (const std::string& line : lines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string name, list;
        // The list is a single token, so it ends at the first white space: in "a.mp4 0:10, 20:30"
        // only 0:10 is read.
        if (!(in >> name >> list))
            continue;
        std::vector<AbsSpan> spans;
        size_t from = 0;
        // Walks the comma-separated items. "0:10,5:5,20:30" yields {0,10} and {20,30}, since 5:5
        // is empty and gets dropped without spoilng the rest.
        for (;;) {
            const size_t comma = list.find(',', from);
            const std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            const size_t colon = item.find(':');
            int32_t start = 0, end = 0;
            if (colon != std::string::npos && leadingInt32(item.substr(0, colon), start) &&
                leadingInt32(item.substr(colon + 1), end) && start >= 0 && start < end)
                spans.push_back({start, end});
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        // A line without one valid span leaves an earlier entry of the same key in place.
        if (spans.empty())
            continue;
        sortByStart(spans);
        out[replayKey(name)] = std::move(spans);
    }
}

// Offsets depend on two counts in the data, l at byte 0 and n at byte 9 + l. The record count m
// sits at 13 + l + 8n and the records start at 17 + l + 8n. Each takes 12 + 4c bytes, c being its
// third word: with l = 0, n = 0 and c = 2, the first record is at 17 and the second at 37.
std::vector<AbsSpan> parseSegmentFile(const std::vector<uint8_t>& b)
{
    const uint64_t size = b.size();
    if (size < 32)
        return {};
    const uint64_t l = be32(b, 0);
    if (!(l + 4 < size) || size < l + 13)
        return {};
    const uint64_t n = be32(b, 9 + l);
    // n is held in 64 bits, so 8 * n cannot wrap for any 32-bit count and slip past this test.
    if (size < l + 17 + 8 * n)
        return {};
    const uint64_t m = be32(b, 13 + l + 8 * n);
    if (m < 2)
        return {};
    std::vector<AbsSpan> spans;
    uint64_t at = 17 + l + 8 * n;
    for (uint64_t i = 0; i < m; ++i) {
        // The first test keeps the unsigned subtraction from wrapping when a large c has carried
        // the offset beyond the end.
        if (at > size || size - at < 12)
            return {};
        const int32_t start = static_cast<int32_t>(be32(b, at));
        const int32_t end = static_cast<int32_t>(be32(b, at + 4));
        const uint64_t c = be32(b, at + 8);
        if (start < end)
            spans.push_back({start, end});
        at += 12 + 4 * c;
    }
    // Counted again because records with start >= end were dropped: m may be 2 or more while fewer
    // than two spans remain.
    if (spans.size() < 2)
        return {};
    sortByStart(spans);
    return spans;
}

// For example, "Clip.mp4_01.dat" gives "clip.mp4", the key replayKey makes for the media file
// itself.
std::string segmentFileKey(const std::string& fileName)
{
    const size_t at = fileName.find(".mp4");
    return replayKey(at == std::string::npos ? fileName : fileName.substr(0, at + 4));
}

void ensureFormAbsSpansLoaded()
{
    FormAbsSpansState& state = formAbsSpansState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.loaded)
        return;
    // Set before reading, so a failed load is not tried again. Concurrent first callers wait on
    // the mutex until the table is filled.
    state.loaded = true;

    const char* mapPath = std::getenv("TARVELO_FORM_ABS_SPANS_MAP");
    if (mapPath && *mapPath) {
        std::string text;
        if (readTextFile(mapPath, text))
            parseFormAbsSpansMap(text, state.spansByKey);
        else
            Log::warn("[FP] form abs-spans map unreadable: %s", mapPath);
        Log::info("[FP] form abs-spans map loaded %zu entries from %s", state.spansByKey.size(), mapPath);
    }

    const char* datDir = std::getenv("TARVELO_FORM_ABS_SPANS_FROM_DAT_DIR");
    if (datDir && *datDir) {
        // Sorted by name, so a key claimed by two files always goes to the same one.
        std::vector<fs::path> files;
        std::error_code ec;
        fs::directory_iterator it(datDir, ec);
        if (ec)
            Log::warn("[FP] form abs-spans folder unreadable: %s", datDir);
        // An iteration error ends the loop through ec, and the files collected up to then are
        // still imported.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code fileEc;
            if (it->is_regular_file(fileEc) && it->path().extension() == ".dat")
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        size_t imported = 0;
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<AbsSpan> spans = parseSegmentFile(bytes);
            // A file that cannot be opened gives no bytes, hence no spans, and ends up here as
            // well.
            if (spans.size() < 2) {
                Log::warn("[FP] form abs-spans ignored %s (not a multi-segment file)", file.string().c_str());
                continue;
            }
            const std::string key = segmentFileKey(file.filename().string());
            // An existing key wins, so map file entries take precedence over .dat files.
            if (state.spansByKey.count(key))
                continue;
            state.spansByKey[key] = std::move(spans);
            ++imported;
        }
        Log::info("[FP] form abs-spans imported %zu multi-seg .dat(s) from %s (total keys=%zu)", imported, datDir,
                  state.spansByKey.size());
    }
}
