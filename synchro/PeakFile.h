#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Clip.h"

// Identity of a media file as stored in a peak file: a changed file is fingerprinted again.
struct TarveloSourceIdentity {
    bool valid = false;
    std::string normalPath;      // lexically normalised local path, UTF-8
    uint64_t fileSize = 0;
    int64_t mtimeSeconds = 0;    // whole seconds of the last-write time (floor)
    int64_t mtimeNanoseconds = 0; // 0 .. 999,999,999
};

constexpr uint64_t kTarveloHashSeed = 0xc70f6907ULL;
constexpr uint32_t kPeakFileMagic = 0x6b616570; // "peak" read little-endian
constexpr uint8_t kPeakFileVersion = 5;
constexpr uint32_t kPeakMaxPathBytes = 1u << 20;
constexpr uint32_t kPeakMaxWords = 1u << 28;
constexpr uint32_t kPeakMaxSpans = 1u << 20;

// MurmurHash64A over raw bytes (names peak and match-table files, seeds the jitter).
uint64_t tarveloHash64(const void* data, size_t length, uint64_t seed = kTarveloHashSeed);
uint64_t tarveloHash64(const std::string& bytes, uint64_t seed = kTarveloHashSeed);

// Root of the per-user cache folder (not created here). Empty when no folder can be found.
std::filesystem::path tarveloCacheRoot();

// File name with every byte outside [A-Za-z0-9._-] replaced by '_'; "" becomes "media".
std::string tarveloSanitizedFileName(const std::string& fileName);

// "<hash16>_<sanitised file name>": the media part of every cache file name. The hash is of the
// lexically normal path; the name is the path's own file-name part, extension kept.
std::string tarveloCacheKeyStem(const std::string& mediaPath);

// Current peak-file location: <root>/peak/<hash16>_<sanitised name>_hop<H>_bins<B>[_v2].peak.
std::filesystem::path tarveloPeakCachePath(const std::string& mediaPath, int hop, int bands, bool defaultMode);
// Older location beside the media: <media folder>/peak/<name>_hop<H>_bins<B>[_v2].peak (read only).
std::filesystem::path tarveloLegacyPeakCachePath(const std::string& mediaPath, int hop, int bands,
                                                 bool defaultMode);

// True unless TARVELO_LEGACY_FINGERPRINT is set.
bool tarveloDefaultFingerprintMode();

// Size and last-write time of the file at `mediaPath`; invalid when either cannot be read.
TarveloSourceIdentity tarveloSourceIdentity(const std::string& mediaPath);

// Creates the folder and its missing parents, each new one private to the user (0700).
bool tarveloCreatePrivateDirectories(const std::filesystem::path& dir);

// Writes `bytes` to a temporary file created exclusively beside `target` and renames it over
// `target`; readers see the old file or the whole new one. False on any failure (nothing left).
bool tarveloReplaceFile(const std::filesystem::path& target, const void* bytes, size_t length);

// Little-endian fields of the cache file formats.
void tarveloPutU16(std::vector<unsigned char>& b, uint16_t v);
void tarveloPutU32(std::vector<unsigned char>& b, uint32_t v);
void tarveloPutU64(std::vector<unsigned char>& b, uint64_t v);
uint16_t tarveloGetU16(const unsigned char* p);
uint32_t tarveloGetU32(const unsigned char* p);
uint64_t tarveloGetU64(const unsigned char* p);

// Opens a cache file for reading when it is a regular file, giving its size; -1 otherwise.
int tarveloOpenCacheFileForReading(const std::filesystem::path& path, uint64_t& size);
// Reads exactly `length` bytes; false at the end of the file or on an error.
bool tarveloReadFully(int fd, void* dst, size_t length);

// Closes the descriptor it holds when it goes away.
struct TarveloFileCloser {
    int fd = -1;
    TarveloFileCloser() = default;
    TarveloFileCloser(const TarveloFileCloser&) = delete;
    TarveloFileCloser& operator=(const TarveloFileCloser&) = delete;
    ~TarveloFileCloser();
};

// Peak file writing and loading. Loading checks every count against the file's size before
// allocating and accepts the file only when its identity equals `current`. On failure the
// output vectors are left as they were.
bool tarveloWritePeakFile(const std::filesystem::path& path, const TarveloSourceIdentity& identity,
                          const std::vector<uint32_t>& words, const std::vector<SpanT<int>>& spans);
bool tarveloLoadPeakFile(const std::filesystem::path& path, const TarveloSourceIdentity& current,
                         std::vector<uint32_t>& words, std::vector<SpanT<int>>* spans);
