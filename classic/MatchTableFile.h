#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "classic/MatchClipTable.h"
#include "synchro/PeakFile.h"

class SynchroCache;
struct MatcherSettings;
struct SynchroFormerSettings;

// Match-table cache files: one per media file and quality level under "<cache root>/ml", holding
// the record of every partner the media was compared with. Version 14 keeps each record exactly as
// the table held it, with a checksum over the whole file; version 13 files are still read.
constexpr uint8_t kMatchTableFileVersion = 14;
constexpr uint8_t kMatchTableFileVersion13 = 13;
constexpr uint32_t kMatchTableMaxTextBytes = 1u << 20;
constexpr size_t kMatchTableRecordBytes = 74;
constexpr size_t kMatchTableRecordBytes13 = 40;
constexpr size_t kMatchTableChecksumBytes = 8;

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

// One stored record of a file's media and a partner.
struct StoredMatch {
    // Version 14: the rates as the table held them, from cacheA to cacheB. Version 13: seen from the
    // file's own media, area rounded to 1/65535, hasPrecise guessed from precise, no alternative
    // candidate and no valid flags.
    MatchRates rates;
    // The settings the record was found with (matchResultKey); 0 for version-13 data, which is
    // taken whatever the settings.
    uint64_t settingsKey = 0;
    bool ownIsA = true;        // the file's own media was the record's cacheA
    uint8_t valid = 0;         // the record's valid flag when it was written
    // The matcher's verdict is known (version 14): what the grading said before the reject rules,
    // and whether the proximity pass found the record (then no clock offset was learned from it).
    bool decided = false;
    uint8_t gradedValid = 0;
    uint8_t gradedRatesValid = 0;
    bool proximityHit = false;
};

// One partner of a file as stored: its key, its identity when the file was written and its records.
struct MatchTablePartner {
    std::string key; // the partner's path as the timeline names it
    TarveloSourceIdentity identity;
    std::vector<StoredMatch> records;
};

struct MatchTableFileContents {
    uint8_t version = kMatchTableFileVersion; // as read; the encoder always writes the current one
    TarveloSourceIdentity source;
    std::vector<MatchTablePartner> partners;
};

// The bytes of a version-14 file.
std::vector<unsigned char> encodeMatchTableFile(const MatchTableFileContents& contents);

// Reads a version-14 or version-13 file whose source identity equals `current`. Every count is
// checked against the file's size before it is trusted; a missing, foreign, other-version, stale,
// truncated or (version 14) damaged file gives false and leaves `out` as it was. In version-13
// files a stored area of 0 reads as 1.
bool readMatchTableFile(const std::filesystem::path& path, const TarveloSourceIdentity& current,
                        MatchTableFileContents& out);

// Everything the matcher's records depend on besides the two fingerprints: the comparator's and
// the grading's settings, the research switches and the fingerprint former's settings. Engines
// and profiles that compare differently keep records of their own.
uint64_t matchResultKey(const MatcherSettings& settings, const SynchroFormerSettings* former);

// The record of a stored partner entry that a run with settings `key` takes: the first one found
// with those settings, else the first of an older version (in version-13 files the first of the
// highest grade among those with a grade or a rough rate). Null when none.
const StoredMatch* storedMatchFor(const MatchTablePartner& partner, uint8_t version, uint64_t key);

// How the matcher settled a record: the grading's flags before the reject rules, and whether the
// proximity pass found it. Replayed when the record is taken from a file.
struct MatchVerdict {
    uint8_t gradedValid = 0;
    uint8_t gradedRatesValid = 0;
    bool proximityHit = false;
};

// What one matcher read from the match-table files and how it settled its records. Maps keyed
// by cache are looked up only, never walked.
struct MatchTableStore {
    struct Entry {
        TarveloSourceIdentity identity; // the partner's, when the file was written
        StoredMatch match;
    };
    // Each read file's entries by partner key (the first entry of a key wins); an unreadable file
    // has none.
    std::map<const SynchroCache*, std::map<std::string, Entry>> files;
    std::map<const SynchroCache*, TarveloSourceIdentity> identities;
    // What each cache's file was last written with by this matcher.
    std::map<const SynchroCache*, MatchTableFileContents> written;
    // Verdicts of the table's records by (cacheA, cacheB).
    std::map<std::pair<const SynchroCache*, const SynchroCache*>, MatchVerdict> verdicts;

    const TarveloSourceIdentity& identityOf(const SynchroCache* cache);
    // The stored record of the pair {a, b} from either cache's file, with its partner still as
    // stored: an exact (version-14) record first, else a's file before b's. False when neither
    // file holds one.
    bool recordFor(SynchroCache* a, SynchroCache* b, MatchTableRecord& record, MatchVerdict& verdict,
                   bool& decided);
};
