#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "classic/MatchClipTable.h"
#include "synchro/PeakFile.h"

class SynchroCache;

// Match-table cache files: one per media file and quality level under "<cache root>/ml", holding
// the rates of every partner the media was compared with, seen from the file's own media.
constexpr uint8_t kMatchTableFileVersion = 13;
constexpr uint32_t kMatchTableMaxTextBytes = 1u << 20;
constexpr size_t kMatchTableRecordBytes = 40;

// Identity of a cache's media file. Invalid, with an empty path and zero numbers, when the cache
// has no media or the file cannot be measured.
TarveloSourceIdentity cacheSourceIdentity(const SynchroCache* cache);

// "<root>/ml/<key stem>.q<quality>[_v2].ml"; empty when there is no cache root or no path.
std::filesystem::path tarveloMatchCachePath(const std::string& mediaPath, int quality, bool withV2Suffix);
// Older location beside the media: "<media path>.q<quality>[_v2].ml". Read only.
std::filesystem::path tarveloLegacyMatchCachePath(const std::string& mediaPath, int quality,
                                                  bool withV2Suffix);
// The current file of a cache's media; empty without link, media file or local path.
std::filesystem::path matchCachePath(const SynchroCache* cache, int quality);

// One partner of a file as stored: its key, its identity when the file was written and its rates.
struct MatchTablePartner {
    std::string key; // the partner's path as the timeline names it
    TarveloSourceIdentity identity;
    std::vector<MatchRates> records;
};

struct MatchTableFileContents {
    TarveloSourceIdentity source;
    std::vector<MatchTablePartner> partners;
};

// The bytes of a file. Only the stored fields of the rates are kept; area goes in as a 16-bit
// fraction.
std::vector<unsigned char> encodeMatchTableFile(const MatchTableFileContents& contents);

// Reads a file whose source identity equals `current`. Every count is checked against the file's
// size before it is trusted; a missing, foreign, other-version, stale or truncated file gives
// false and leaves `out` as it was. A stored area of 0 reads as 1.
bool readMatchTableFile(const std::filesystem::path& path, const TarveloSourceIdentity& current,
                        MatchTableFileContents& out);
