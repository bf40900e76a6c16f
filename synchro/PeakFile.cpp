/*
 * Stores and finds per-media cache files of 32-bit words plus integer spans, with the helpers they
 * rest on: byte-order fields, a 64-bit hash, cache folder lookup and whole-file replacement. A
 * caller derives a location from the media path, takes the media file's identity from its size and
 * modification time, and passes both to the loader or the writer. The writer builds the whole
 * image in memory and hands it to the replace step. The loader reads the same fields in the same
 * order and refuses a file whose stored identity differs, so a layout change must be made on both
 * sides. Failures come back as false, -1 or an empty path.
 */
#include "synchro/PeakFile.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset, so callers fall through to their next choice.
const char* envValue(const char* name)
{
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// Home folder of the user: HOME, else the password database (never a shared fixed folder).
std::string userHome()
{
    if (const char* h = envValue("HOME"))
        return h;
    // sysconf gives -1 when the system names no limit; that and other small answers are raised to
    // 16384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1024)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    struct passwd pw;
    struct passwd* result = nullptr;
    // A missing entry returns 0 with `result` null, so both are tested. `pw_dir` points into
    // `buf`; the returned string copies it before `buf` goes away.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0])
        return result->pw_dir;
    return {};
}

// Calls `io` (::read or ::write) until `length` bytes have passed, again when a signal
// interrupts it; false at the end of the file or on an error.
template <typename Byte, typename Io>
bool transferFully(int fd, Byte* p, size_t length, Io io)
{
    // One call may move fewer bytes than asked, so the pointer and the remainder advance by what
    // passed: 4096 of 10000 leaves 5904 for the next round. A length of 0 succeeds without any
    // call.
    while (length > 0) {
        ssize_t n = io(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const void* src, size_t length)
{
    return transferFully(fd, static_cast<const unsigned char*>(src), length, ::write);
}

} // namespace

// Shifting instead of copying memory gives the same bytes on every host: 0x1234 is stored as 34
// 12.
void tarveloPutU16(std::vector<unsigned char>& b, uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void tarveloPutU32(std::vector<unsigned char>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void tarveloPutU64(std::vector<unsigned char>& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint16_t tarveloGetU16(const unsigned char* p)
{
    return static_cast<uint16_t>(uint16_t(p[0]) | (uint16_t(p[1]) << 8));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more shifted by 24 would not fit.
uint32_t tarveloGetU32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t tarveloGetU64(const unsigned char* p)
{
    return uint64_t(tarveloGetU32(p)) | (uint64_t(tarveloGetU32(p + 4)) << 32);
}

bool tarveloReadFully(int fd, void* dst, size_t length)
{
    return transferFully(fd, static_cast<unsigned char*>(dst), length, ::read);
}

TarveloFileCloser::~TarveloFileCloser()
{
    if (fd >= 0)
        ::close(fd);
}

int tarveloOpenCacheFileForReading(const fs::path& path, uint64_t& size)
{
    size = 0;
    if (path.empty())
        return -1;
    // Non-blocking so that a FIFO put in the cache's place cannot stall the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that will be read even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// Results become part of cache file names, so any change to the constants, the seed or the byte
// order orphans existing files. Blocks are read as little-endian, which keeps the value equal
// across hosts.
uint64_t tarveloHash64(const void* data, size_t length, uint64_t seed)
{
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    const int r = 47;
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t h = seed ^ (static_cast<uint64_t>(length) * m);
    const size_t blocks = length / 8;
    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k = tarveloGetU64(bytes + 8 * i);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    // The last 1 to 7 bytes are packed into the low end of one word: for 13 bytes, one block is
    // mixed above and bytes 8 to 12 fill the low 40 bits here.
    const size_t rest = length & 7;
    if (rest) {
        uint64_t t = 0;
        for (size_t i = 0; i < rest; ++i)
            t |= uint64_t(bytes[8 * blocks + i]) << (8 * i);
        h ^= t;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

uint64_t tarveloHash64(const std::string& bytes, uint64_t seed)
{
    return tarveloHash64(bytes.data(), bytes.size(), seed);
}

fs::path tarveloCacheRoot()
{
    // The override is used exactly as given, without a "Tarvelo" subfolder, and goes before the
    // platform folders.
    if (const char* dir = envValue("TARVELO_CACHE_DIR"))
        return fs::path(dir);
#ifdef _WIN32
    if (const char* local = envValue("LOCALAPPDATA"))
        return fs::path(local) / "Tarvelo" / "Cache";
#else
    // The local application data folder of this platform: the XDG cache folder.
    if (const char* xdg = envValue("XDG_CACHE_HOME")) {
        // A relative value is ignored, since it would make the cache depend on the working
        // directory; the home folder is tried instead.
        if (xdg[0] == '/')
            return fs::path(xdg) / "Tarvelo";
    }
    const std::string home = userHome();
    if (!home.empty())
        return fs::path(home) / ".cache" / "Tarvelo";
#endif
    return {};
}

std::string tarveloSanitizedFileName(const std::string& fileName)
{
    std::string out = fileName;
    for (char& c : out) {
        // Works on bytes, not characters: in UTF-8, "É 1.mkv" becomes "___1.mkv", as the accented
        // letter takes two bytes. The unsigned cast keeps bytes above 127 from comparing as
        // negative.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          u == '-' || u == '.' || u == '_';
        if (!keep)
            c = '_';
    }
    if (out.empty())
        out = "media";
    return out;
}

bool tarveloDefaultFingerprintMode()
{
    // Only presence matters here: a variable set to an empty string also turns the default mode
    // off.
    return std::getenv("TARVELO_LEGACY_FINGERPRINT") == nullptr;
}

namespace {

// Hop, band count and mode are all in the name, so results made with different settings sit side
// by side instead of overwriting each other. For 256, 32 and default mode it gives
// "_hop256_bins32_v2.peak".
std::string gridSuffix(int hop, int bands, bool defaultMode)
{
    std::string s = "_hop" + std::to_string(hop) + "_bins" + std::to_string(bands);
    if (defaultMode)
        s += "_v2";
    s += ".peak";
    return s;
}

} // namespace

fs::path tarveloPeakCachePath(const std::string& mediaPath, int hop, int bands, bool defaultMode)
{
    const fs::path root = tarveloCacheRoot();
    if (root.empty() || mediaPath.empty())
        return {};
    return root / "peak" / (tarveloCacheKeyStem(mediaPath) + gridSuffix(hop, bands, defaultMode));
}

std::string tarveloCacheKeyStem(const std::string& mediaPath)
{
    const fs::path media(mediaPath);
    // Normalising is purely textual, so "/a/./b.wav" and "/a/b.wav" share a hash while a symbolic
    // link and its target do not. The hash keeps files of the same name in different folders
    // apart.
    const std::string normal = media.lexically_normal().string();
    // 16 hex digits plus the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tarveloHash64(normal)));
    return std::string(hex) + "_" + tarveloSanitizedFileName(media.filename().string());
}

fs::path tarveloLegacyPeakCachePath(const std::string& mediaPath, int hop, int bands, bool defaultMode)
{
    if (mediaPath.empty())
        return {};
    const fs::path media(mediaPath);
    // Neither hash nor sanitising is applied: the folder itself separates equal names, and the
    // name must match files already there.
    return media.parent_path() / "peak" / (media.filename().string() + gridSuffix(hop, bands, defaultMode));
}

TarveloSourceIdentity tarveloSourceIdentity(const std::string& mediaPath)
{
    TarveloSourceIdentity id;
    if (mediaPath.empty())
        return id;
    // Filled before the file is examined, so an identity can carry a path and still be invalid;
    // callers must test `valid`.
    id.normalPath = fs::path(mediaPath).lexically_normal().string();
    struct stat st;
    if (::stat(mediaPath.c_str(), &st) != 0)
        return id;
    id.fileSize = static_cast<uint64_t>(st.st_size);
    id.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    id.valid = true;
    return id;
}

bool tarveloCreatePrivateDirectories(const fs::path& dir)
{
    if (dir.empty())
        return false;
    fs::path prefix;
    // Walks down from the root, so "/home/u/.cache" tries "/home", "/home/u", then the full path.
    // A trailing slash yields an empty part, which is skipped.
    for (const fs::path& part : dir) {
        prefix /= part;
        if (part == "/" || part.empty())
            continue;
        if (::mkdir(prefix.c_str(), 0700) == 0)
            continue;
        // An existing entry is accepted only if it is a directory or a link to one; its
        // permissions are left alone.
        if (errno != EEXIST)
            return false;
        struct stat st;
        if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

bool tarveloReplaceFile(const fs::path& target, const void* bytes, size_t length)
{
    if (target.empty())
        return false;
    const fs::path dir = target.parent_path();
    // The result is not needed: without a usable folder, the open below fails and reports it.
    if (!dir.empty())
        tarveloCreatePrivateDirectories(dir);

    // The process id separates processes and the atomic counter separates threads and calls,
    // giving suffixes such as ".4242.0.tmp". Only a name already taken leads to another try, at
    // most 64 in all.
    static std::atomic<unsigned> s_sequence{0};
    TarveloFileCloser out;
    std::string tmp;
    for (int attempt = 0; attempt < 64 && out.fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()), s_sequence.fetch_add(1));
        tmp = target.string() + suffix;
        out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out.fd < 0 && errno != EEXIST)
            return false;
    }
    if (out.fd < 0)
        return false;
    bool ok = writeFully(out.fd, bytes, length);
    // Some file systems report a failed write only at close, so its result decides whether the
    // rename may happen.
    if (::close(out.fd) != 0)
        ok = false;
    // Already closed above; without this reset the destructor would close the number again, which
    // another thread may have been given by then.
    out.fd = -1;
    if (ok && ::rename(tmp.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(tmp.c_str());
    return false;
}

bool tarveloWritePeakFile(const fs::path& path, const TarveloSourceIdentity& identity,
                          const std::vector<uint32_t>& words, const std::vector<SpanT<int>>& spans)
{
    if (path.empty() || !identity.valid || words.empty())
        return false;
    if (identity.normalPath.size() > kPeakMaxPathBytes || words.size() > kPeakMaxWords ||
        spans.size() > kPeakMaxSpans)
        return false; // could never be loaded again
    std::vector<unsigned char> b;
    // 41 is the fixed part: magic 4, version 1, path length 4, size and two time fields 24, two
    // counts 8. A 20-byte path, 100 words and 2 spans give 41 + 20 + 400 + 16 = 477 bytes.
    b.reserve(41 + identity.normalPath.size() + 4 * words.size() + 8 * spans.size());
    tarveloPutU32(b, kPeakFileMagic);
    b.push_back(kPeakFileVersion);
    tarveloPutU32(b, static_cast<uint32_t>(identity.normalPath.size()));
    b.insert(b.end(), identity.normalPath.begin(), identity.normalPath.end());
    tarveloPutU64(b, identity.fileSize);
    tarveloPutU64(b, static_cast<uint64_t>(identity.mtimeSeconds));
    tarveloPutU64(b, static_cast<uint64_t>(identity.mtimeNanoseconds));
    tarveloPutU32(b, static_cast<uint32_t>(words.size()));
    tarveloPutU32(b, static_cast<uint32_t>(spans.size()));
    const size_t wordsAt = b.size();
    b.resize(wordsAt + 4 * words.size());
    // On a little-endian host the words in memory already have the file's layout, so one copy
    // replaces a loop over what may be a very large array.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(b.data() + wordsAt, words.data(), 4 * words.size());
    } else {
        for (size_t i = 0; i < words.size(); ++i)
            for (int k = 0; k < 4; ++k)
                b[wordsAt + 4 * i + k] = static_cast<unsigned char>(words[i] >> (8 * k));
    }
    for (const SpanT<int>& s : spans) {
        // Negative bounds survive the trip: -1 is stored as 0xFFFFFFFF and cast back to -1 on
        // loading.
        tarveloPutU32(b, static_cast<uint32_t>(s.start));
        tarveloPutU32(b, static_cast<uint32_t>(s.end));
    }
    return tarveloReplaceFile(path, b.data(), b.size());
}

bool tarveloLoadPeakFile(const fs::path& path, const TarveloSourceIdentity& current,
                         std::vector<uint32_t>& words, std::vector<SpanT<int>>* spans)
{
    if (path.empty())
        return false;
    uint64_t fileSize = 0;
    TarveloFileCloser in;
    in.fd = tarveloOpenCacheFileForReading(path, fileSize);
    if (in.fd < 0)
        return false;

    // Magic, version and path length, the part whose size is known before the variable-length
    // path.
    unsigned char head[9];
    if (fileSize < 41 || !tarveloReadFully(in.fd, head, sizeof head))
        return false;
    if (tarveloGetU32(head) != kPeakFileMagic || head[4] != kPeakFileVersion)
        return false;
    const uint32_t pathLength = tarveloGetU32(head + 5);
    if (pathLength > kPeakMaxPathBytes || 41ull + pathLength > fileSize)
        return false;
    std::string storedPath(pathLength, '\0');
    if (pathLength > 0 && !tarveloReadFully(in.fd, storedPath.data(), pathLength))
        return false;
    unsigned char fields[32];
    if (!tarveloReadFully(in.fd, fields, sizeof fields))
        return false;
    const uint64_t storedSize = tarveloGetU64(fields);
    const int64_t storedSeconds = static_cast<int64_t>(tarveloGetU64(fields + 8));
    const int64_t storedNanos = static_cast<int64_t>(tarveloGetU64(fields + 16));
    // An invalid current identity matches nothing, so a media file that could not be examined
    // never gets a cached result.
    if (!current.valid || storedSize != current.fileSize || storedSeconds != current.mtimeSeconds ||
        storedNanos != current.mtimeNanoseconds || storedPath != current.normalPath)
        return false;
    const uint32_t wordCount = tarveloGetU32(fields + 24);
    const uint32_t spanCount = tarveloGetU32(fields + 28);
    if (wordCount > kPeakMaxWords || spanCount > kPeakMaxSpans)
        return false;
    // A truncated file is refused before its counts are trusted for an allocation.
    if (41ull + pathLength + 4ull * wordCount + 8ull * spanCount > fileSize)
        return false;

    std::vector<uint32_t> readWords(wordCount);
    if (wordCount > 0 && !tarveloReadFully(in.fd, readWords.data(), 4ull * wordCount))
        return false;
    if constexpr (std::endian::native != std::endian::little) {
        // Each word still holds the file's bytes in file order; decoding them in place gives the
        // host's value.
        for (uint32_t& w : readWords)
            w = tarveloGetU32(reinterpret_cast<const unsigned char*>(&w));
    }
    std::vector<SpanT<int>> readSpans;
    if (spanCount > 0) {
        // The span bytes are read even when the caller wants no spans, so a read failure there
        // still refuses the file.
        std::vector<unsigned char> raw(8ull * spanCount);
        if (!tarveloReadFully(in.fd, raw.data(), raw.size()))
            return false;
        if (spans) {
            readSpans.resize(spanCount);
            for (uint32_t i = 0; i < spanCount; ++i) {
                readSpans[i].start = static_cast<int>(tarveloGetU32(raw.data() + 8ull * i));
                readSpans[i].end = static_cast<int>(tarveloGetU32(raw.data() + 8ull * i + 4));
            }
        }
    }
    // The outputs are touched only after the last read has succeeded, which is what leaves them
    // unchanged on every failure above.
    words.swap(readWords);
    if (spans)
        spans->swap(readSpans);
    return true;
}
