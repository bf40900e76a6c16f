/*
 * Finds the movie header of an MP4-family file and turns its 1904-based times into milliseconds
 * since 1970. readMp4MvhdTimes reads a window from the start of the file and, if that yields
 * nothing, one from the end, and hands each to findMp4MvhdInWindow. That function first walks the
 * boxes in order and then falls back to searching for the type bytes, because a window can begin
 * or end in the middle of a box. Times are stored only once parseMvhd has accepted a whole header.
 */
#include "metadata/Mp4Metadata.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint64_t kWindowBytes = 64ull * 1024 * 1024;
constexpr uint64_t kMp4EpochOffsetSecs = 2082844800ull; // 1904-01-01 to 1970-01-01
// Real files nest the movie header one level deep; the limit only stops crafted
// files of endlessly nested boxes from exhausting the stack.
constexpr int kMaxBoxDepth = 16;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t be64(const uint8_t* p)
{
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
}

// Zero means "not set" and stays 0 instead of becoming a date in 1904. Otherwise 2082844801 gives
// 1000, one second after the 1970 epoch. A 32-bit time before 1970 wraps in the unsigned
// subtraction and comes out negative after the cast.
int64_t mp4TimeToMs(uint64_t t)
{
    if (t == 0)
        return 0;
    return static_cast<int64_t>((t - kMp4EpochOffsetSecs) * 1000ull);
}

// begin is the first byte after the 8-byte box header and end is one past the box. out is written
// only on success, so a caller can keep trying other candidates with the same object.
bool parseMvhd(const uint8_t* buf, size_t bufSize, size_t begin, size_t end, Mp4MvhdTimes& out)
{
    if (begin >= bufSize || begin >= end)
        return false;
    const uint8_t version = buf[begin];
    Mp4MvhdTimes r;
    if (version == 0) {
        // Four bytes of version and flags, then four 32-bit fields: 4 + 4 * 4 = 20.
        if (begin + 20 > end || begin + 20 > bufSize)
            return false;
        r.creationMs = mp4TimeToMs(be32(buf + begin + 4));
        r.modificationMs = mp4TimeToMs(be32(buf + begin + 8));
        r.timescale = be32(buf + begin + 12);
        r.duration = be32(buf + begin + 16);
    } else if (version == 1) {
        // Version 1 widens both times and the duration to 64 bits: 4 + 8 + 8 + 4 + 8 = 32.
        if (begin + 32 > end || begin + 32 > bufSize)
            return false;
        r.creationMs = mp4TimeToMs(be64(buf + begin + 4));
        r.modificationMs = mp4TimeToMs(be64(buf + begin + 12));
        r.timescale = be32(buf + begin + 20);
        r.duration = be64(buf + begin + 24);
    } else {
        return false;
    }
    // The duration counts timescale units, so a header with timescale 0 is rejected and the search
    // goes on.
    if (r.timescale == 0)
        return false;
    r.found = true;
    out = r;
    return true;
}

bool parseAtoms(const uint8_t* buf, size_t bufSize, size_t begin, size_t end, Mp4MvhdTimes& out, int depth)
{
    if (depth > kMaxBoxDepth)
        return false;
    size_t pos = begin;
    while (pos + 8 <= end) {
        const uint64_t size = be32(buf + pos);
        const uint8_t* type = buf + pos + 4;
        // A size below 8 cannot cover its own header and would stall the loop at 0. The value 1,
        // which announces a 64-bit size, also ends the walk here, as does a box that runs past the
        // window; the byte search then takes over.
        if (size < 8 || pos + size > end || pos + size > bufSize)
            return false;
        if (std::memcmp(type, "mvhd", 4) == 0) {
            if (parseMvhd(buf, bufSize, pos + 8, pos + size, out))
                return true;
        } else if (std::memcmp(type, "moov", 4) == 0 || std::memcmp(type, "trak", 4) == 0
                   || std::memcmp(type, "mdia", 4) == 0 || std::memcmp(type, "minf", 4) == 0
                   || std::memcmp(type, "meta", 4) == 0) {
            if (parseAtoms(buf, bufSize, pos + 8, pos + size, out, depth + 1))
                return true;
        }
        pos += size;
    }
    return false;
}

// The first box start p >= from (p + 12 <= n) whose type bytes p + 4 .. p + 7 are type; n when none.
size_t nextType(const uint8_t* data, size_t n, size_t from, const char* type)
{
    // Tested first because n - 12 would wrap around for a smaller n.
    if (n < 12 || from > n - 12)
        return n;
    const void* hit = memmem(data + from + 4, n - 8 - from, type, 4);
    if (hit == nullptr)
        return n;
    return size_t(static_cast<const uint8_t*>(hit) - data) - 4;
}

std::string lowerExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Reads up to length bytes at offset into buf, allocated on first use with that length and
// not zero-filled (the windows are large); the second window is never longer than the first.
size_t readWindow(std::FILE* f, uint64_t offset, uint64_t length, std::unique_ptr<uint8_t[]>& buf)
{
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    if (!buf)
        buf.reset(new uint8_t[length]);
    return std::fread(buf.get(), 1, size_t(length), f);
}

} // namespace

bool findMp4MvhdInWindow(const uint8_t* data, size_t n, Mp4MvhdTimes& out)
{
    if (data == nullptr || n == 0)
        return false;
    if (parseAtoms(data, n, 0, n, out, 0))
        return true;
    if (n < 16)
        return false;
    // Starting at p + 1 after a rejected hit lets the search pass chance matches inside media
    // data. The size test discards most of those before any parsing.
    for (size_t p = nextType(data, n, 0, "moov"); p + 12 <= n; p = nextType(data, n, p + 1, "moov")) {
        const uint64_t size = be32(data + p);
        if (size >= 16 && p + size <= n && parseAtoms(data, n, p + 8, p + size, out, 1))
            return true;
    }
    // Last resort for a movie header whose enclosing box is cut off by the window edge.
    for (size_t p = nextType(data, n, 0, "mvhd"); p + 12 <= n; p = nextType(data, n, p + 1, "mvhd")) {
        const uint64_t size = be32(data + p);
        if (size >= 16 && p + size <= n && parseMvhd(data, n, p + 8, p + size, out))
            return true;
    }
    return false;
}

Mp4MvhdTimes readMp4MvhdTimes(const std::string& path)
{
    const std::string ext = lowerExtension(path);
    if (ext != "mp4" && ext != "mov" && ext != "m4v")
        return {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return {};
    Mp4MvhdTimes result;
    uint64_t size = 0;
    if (fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ftello(f);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    if (size >= 1) {
        std::unique_ptr<uint8_t[]> buf;
        size_t got = readWindow(f, 0, std::min(size, kWindowBytes), buf);
        bool done = got > 0 && findMp4MvhdInWindow(buf.get(), got, result);
        // For a 100 MiB file the second window starts at 36 MiB and overlaps the first. Above 128
        // MiB the middle of the file is not searched.
        if (!done && size > kWindowBytes) {
            got = readWindow(f, size - kWindowBytes, kWindowBytes, buf);
            done = got > 0 && findMp4MvhdInWindow(buf.get(), got, result);
        }
        if (!done)
            result = {};
    }
    std::fclose(f);
    return result;
}
