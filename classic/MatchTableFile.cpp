/*
 * Keeps pair results in one binary file per media and quality, so that a comparison made under the
 * same settings can be reused. Saving puts each table record into the files of both its sides,
 * merges in what the stored file still holds and replaces the file. Loading reads the files of the
 * queued caches into the matcher's store, and recordFor then answers for single pairs. A file, and
 * each partner named in it, counts only while path, size and modification time are unchanged. A
 * key hashed from the settings tells apart results made under different ones.
 */
#include "classic/MatchTableFile.h"

#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <utility>

#include "classic/Matcher.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kMagic0 = 'm';
constexpr unsigned char kMagic1 = 'l';
constexpr size_t kHeaderFixedBytes = 3 + 4;            // magic, version, path length
constexpr size_t kIdentityNumberBytes = 8 + 8 + 8;     // size, seconds, nanoseconds
// Two text lengths, the identity numbers, a reserved 16-bit field and the record count: 4 + 4 + 24
// + 2 + 4 = 38 bytes, the least a partner can take up. The reader uses it to bound the partner
// count.
constexpr size_t kPartnerFixedBytes = 4 + 4 + kIdentityNumberBytes + 2 + 4;

// Flags byte of a version-14 record.
constexpr uint8_t kFlagValid = 0x01;
constexpr uint8_t kFlagRatesValid = 0x02;
constexpr uint8_t kFlagHasPrecise = 0x04;
// The three bits after this one are written only together with it.
constexpr uint8_t kFlagDecided = 0x08;
constexpr uint8_t kFlagGradedValid = 0x10;
constexpr uint8_t kFlagGradedRatesValid = 0x20;
constexpr uint8_t kFlagProximityHit = 0x40;

MediaFile* mediaOf(const SynchroCache* cache)
{
    return cache && cache->link ? cache->link->mediaFile : nullptr;
}

// Quality 2 gives ".q2.ml", or ".q2_v2.ml" with the suffix, so the two modes never share a file.
std::string qualitySuffix(int quality, bool withV2Suffix)
{
    std::string s = ".q" + std::to_string(quality);
    if (withV2Suffix)
        s += "_v2";
    s += ".ml";
    return s;
}

void putText(std::vector<unsigned char>& b, const std::string& text)
{
    // The length counts bytes and no terminator follows; Cursor::text reads this form back.
    tarveloPutU32(b, static_cast<uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
}

void putIdentityNumbers(std::vector<unsigned char>& b, const TarveloSourceIdentity& id)
{
    tarveloPutU64(b, id.fileSize);
    tarveloPutU64(b, static_cast<uint64_t>(id.mtimeSeconds));
    tarveloPutU64(b, static_cast<uint64_t>(id.mtimeNanoseconds));
}

void putF32(std::vector<unsigned char>& b, float v)
{
    // The bit pattern is stored, not a rounded value, so reading gives back the identical float.
    tarveloPutU32(b, std::bit_cast<uint32_t>(v));
}

void putI32(std::vector<unsigned char>& b, int32_t v)
{
    tarveloPutU32(b, static_cast<uint32_t>(v));
}

// Every field of the record, bit for bit.
void putRecord(std::vector<unsigned char>& b, const StoredMatch& m)
{
    const MatchRates& r = m.rates;
    uint8_t flags = 0;
    if (m.valid)
        flags |= kFlagValid;
    if (r.valid)
        flags |= kFlagRatesValid;
    if (r.hasPrecise)
        flags |= kFlagHasPrecise;
    if (m.decided) {
        flags |= kFlagDecided;
        if (m.gradedValid)
            flags |= kFlagGradedValid;
        if (m.gradedRatesValid)
            flags |= kFlagGradedRatesValid;
        if (m.proximityHit)
            flags |= kFlagProximityHit;
    }
    // One side byte, one flags byte, an 8-byte key and 64 bytes of rates make 74 bytes. recordAt
    // reads them by fixed offsets, so a change of order or width here must be mirrored there, and
    // files already written would be misread unless the version changes too.
    b.push_back(m.ownIsA ? 1 : 0);
    b.push_back(flags);
    tarveloPutU64(b, m.settingsKey);
    putF32(b, r.roughRate);
    tarveloPutU16(b, r.votes);
    putI32(b, r.roughShift);
    putF32(b, r.refineRate);
    putI32(b, r.refineShift);
    putF32(b, r.grade);
    putF32(b, r.maxRate);
    putF32(b, r.clarity);
    putF32(b, r.area);
    putI32(b, r.overlap);
    putI32(b, r.precise);
    putI32(b, r.altShift);
    putF32(b, r.altRate);
    putF32(b, r.altMaxRate);
    putF32(b, r.altClarity);
    putF32(b, r.altArea);
    tarveloPutU16(b, r.altVotes);
}

float f32At(const unsigned char* p)
{
    return std::bit_cast<float>(tarveloGetU32(p));
}

int32_t i32At(const unsigned char* p)
{
    return static_cast<int32_t>(tarveloGetU32(p));
}

StoredMatch recordAt(const unsigned char* p)
{
    // Does no bounds check of its own: the caller has already taken the bytes of the whole record
    // from a Cursor.
    StoredMatch m;
    MatchRates& r = m.rates;
    m.ownIsA = p[0] != 0;
    const uint8_t flags = p[1];
    m.valid = (flags & kFlagValid) ? 1 : 0;
    r.valid = (flags & kFlagRatesValid) ? 1 : 0;
    r.hasPrecise = (flags & kFlagHasPrecise) ? 1 : 0;
    m.decided = (flags & kFlagDecided) != 0;
    m.gradedValid = (flags & kFlagGradedValid) ? 1 : 0;
    m.gradedRatesValid = (flags & kFlagGradedRatesValid) ? 1 : 0;
    m.proximityHit = (flags & kFlagProximityHit) != 0;
    m.settingsKey = tarveloGetU64(p + 2);
    // Skips the side byte, the flags byte and the 8-byte key; the offsets below count from the
    // first rate.
    p += 10;
    r.roughRate = f32At(p);
    r.votes = tarveloGetU16(p + 4);
    r.roughShift = i32At(p + 6);
    r.refineRate = f32At(p + 10);
    r.refineShift = i32At(p + 14);
    r.grade = f32At(p + 18);
    r.maxRate = f32At(p + 22);
    r.clarity = f32At(p + 26);
    r.area = f32At(p + 30);
    r.overlap = i32At(p + 34);
    r.precise = i32At(p + 38);
    r.altShift = i32At(p + 42);
    r.altRate = f32At(p + 46);
    r.altMaxRate = f32At(p + 50);
    r.altClarity = f32At(p + 54);
    r.altArea = f32At(p + 58);
    r.altVotes = tarveloGetU16(p + 62);
    return m;
}

// A version-13 record: seen from the file's media, area as a 16-bit fraction, no flags.
StoredMatch record13At(const unsigned char* p)
{
    // What the older layout lacks, such as the settings key and the alternative candidate, keeps
    // its default.
    StoredMatch m;
    MatchRates& r = m.rates;
    r.roughRate = f32At(p);
    r.votes = tarveloGetU16(p + 4);
    const uint16_t area = tarveloGetU16(p + 6);
    // 65535 is the full area and 13107 gives 0.2. A stored 0 is read as the full area, which is
    // also the default in MatchRates.
    r.area = area > 0 ? static_cast<float>(area) / 65535.0f : 1.0f;
    r.roughShift = i32At(p + 8);
    r.refineRate = f32At(p + 12);
    r.refineShift = i32At(p + 16);
    r.grade = f32At(p + 20);
    r.maxRate = f32At(p + 24);
    r.clarity = f32At(p + 28);
    r.overlap = i32At(p + 32);
    r.precise = i32At(p + 36);
    // With no flag in this layout, a nonzero shift is the sign that there is one; a precise shift
    // of exactly 0 reads as none.
    r.hasPrecise = r.precise != 0 ? 1 : 0;
    return m;
}

// Bounds-checked reading over the bytes of a file.
struct Cursor {
    const unsigned char* p;
    size_t left;

    bool take(size_t n, const unsigned char*& at)
    {
        // Compares with what is left before moving the pointer, so a huge length cannot carry it
        // past the end. On failure nothing moves.
        if (n > left)
            return false;
        at = p;
        p += n;
        left -= n;
        return true;
    }
    // One little-endian number of sizeof(T) bytes, read by `get`.
    template <typename T>
    bool number(T& v, T (*get)(const unsigned char*))
    {
        const unsigned char* at;
        if (!take(sizeof(T), at))
            return false;
        v = get(at);
        return true;
    }
    bool u16(uint16_t& v) { return number(v, tarveloGetU16); }
    bool u32(uint32_t& v) { return number(v, tarveloGetU32); }
    bool u64(uint64_t& v) { return number(v, tarveloGetU64); }
    bool text(std::string& s)
    {
        uint32_t n = 0;
        const unsigned char* at;
        // The limit is tested before the bytes are taken. After a failure the cursor may already
        // stand behind the length, so the caller gives up on the whole file.
        if (!u32(n) || n > kMatchTableMaxTextBytes || !take(n, at))
            return false;
        s.assign(reinterpret_cast<const char*>(at), n);
        return true;
    }
    bool identityNumbers(TarveloSourceIdentity& id)
    {
        uint64_t seconds = 0, nanos = 0;
        if (!u64(id.fileSize) || !u64(seconds) || !u64(nanos))
            return false;
        // Converted back from the unsigned form putIdentityNumbers wrote, so negative times
        // survive the round trip.
        id.mtimeSeconds = static_cast<int64_t>(seconds);
        id.mtimeNanoseconds = static_cast<int64_t>(nanos);
        return true;
    }
};

bool sameIdentity(const TarveloSourceIdentity& current, const TarveloSourceIdentity& stored)
{
    // Only the current side must be marked valid, so a source whose identity could not be found
    // matches nothing. A file that was merely touched counts as changed, since its modification
    // time differs.
    return current.valid && current.fileSize == stored.fileSize && current.mtimeSeconds == stored.mtimeSeconds &&
           current.mtimeNanoseconds == stored.mtimeNanoseconds && current.normalPath == stored.normalPath;
}

bool pathExists(const fs::path& path)
{
    // With the error code given, a failed query does not throw but reads as "not there".
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// The file a cache's stored pairs are read from: the current one, else the older one beside the
// media; empty when neither exists.
fs::path storedMatchCachePath(const SynchroCache* cache, int quality)
{
    const fs::path path = matchCachePath(cache, quality);
    if (pathExists(path))
        return path;
    // Also reached when there is no cache root and the first path is empty, so older files beside
    // the media can still be read where saving is skipped.
    const MediaFile* media = mediaOf(cache);
    const fs::path legacy =
        media ? tarveloLegacyMatchCachePath(media->path, quality, tarveloDefaultFingerprintMode()) : fs::path();
    return pathExists(legacy) ? legacy : fs::path();
}

} // namespace

TarveloSourceIdentity cacheSourceIdentity(const SynchroCache* cache)
{
    const MediaFile* media = mediaOf(cache);
    if (!media || media->path.empty())
        return {};
    TarveloSourceIdentity id = tarveloSourceIdentity(media->path);
    // Returns a default identity instead of the invalid one, so no half-filled path or size
    // reaches a caller.
    if (!id.valid)
        return {};
    return id;
}

fs::path tarveloMatchCachePath(const std::string& mediaPath, int quality, bool withV2Suffix)
{
    const fs::path root = tarveloCacheRoot();
    // The empty path makes saveTableToCaches skip the cache.
    if (root.empty() || mediaPath.empty())
        return {};
    return root / "ml" / (tarveloCacheKeyStem(mediaPath) + qualitySuffix(quality, withV2Suffix));
}

fs::path tarveloLegacyMatchCachePath(const std::string& mediaPath, int quality, bool withV2Suffix)
{
    if (mediaPath.empty())
        return {};
    // "/a/b.wav" at quality 2 without the suffix gives "/a/b.wav.q2.ml".
    return fs::path(mediaPath + qualitySuffix(quality, withV2Suffix));
}

fs::path matchCachePath(const SynchroCache* cache, int quality)
{
    const MediaFile* media = mediaOf(cache);
    if (!media || media->path.empty())
        return {};
    return tarveloMatchCachePath(media->path, quality, tarveloDefaultFingerprintMode());
}

uint64_t matchResultKey(const MatcherSettings& s, const SynchroFormerSettings* f)
{
    // The settings are written to bytes in a fixed order and hashed. A setting that can change a
    // result has to be in here, or results made under another value would be reused. Adding,
    // removing or reordering fields changes the keys, so decided records already stored no longer
    // match and their pairs count as not compared.
    std::vector<unsigned char> b;
    const auto i32 = [&](int32_t v) { putI32(b, v); };
    const auto f32 = [&](float v) { putF32(b, v); };
    const auto flag = [&](bool v) { b.push_back(v ? 1 : 0); };
    // Not the round limits, the coverage mode or the cache switch: they choose pairs, not results.
    i32(s.maxSearchRounds);
    i32(s.roughWindowSize);
    i32(s.refineWindowSize);
    i32(s.matchSearchRange);
    f32(s.roughMatchThreshold);
    i32(s.maxRoughPasses);
    f32(s.matchScoreTierHigh);
    f32(s.matchScoreTierLow);
    f32(s.muteDetectionThresh);
    i32(s.refineSearchRange);
    i32(s.refineSubdivisions);
    i32(s.maxRefinePasses);
    i32(s.roughStrideCoarse);
    i32(s.roughStrideFine);
    f32(s.refineMatchThreshold);
    f32(s.minViableMatchScore);
    i32(s.maxRefineDistance);
    i32(s.maxSyncAttempts);
    f32(s.finalGradeThreshold);
    f32(s.minRoughScore);
    f32(s.minRefineScore);
    i32(s.stopMatchMinWords);
    f32(s.stopMatchRate);
    i32(s.level);
    i32(s.scanHopSize);
    i32(s.compareBinCount);
    // The trace switches and the trace limit are part of the key too, so changing one of them
    // leads to separate records.
    const ComparatorSwitches& w = s.switches;
    for (const bool on : {w.respectSpans, w.roughWindowsV3, w.roughWindows, w.roughWindowsV2, w.roughHybrid,
                          w.coarseScoreSumSort, w.rough750ms, w.roughClusterMerge, w.traceResearchRank,
                          w.shadowAcceptance, w.traceRoughCandidates, w.hybridGrade, w.grade750ms,
                          w.traceCoarseTargets, w.traceCandidateTargets})
        flag(on);
    i32(w.traceCandidateLimit);
    // A null pointer is keyed like default settings, so both find the same records.
    const SynchroFormerSettings former = f ? *f : SynchroFormerSettings{};
    tarveloPutU16(b, former.sampleRate);
    tarveloPutU16(b, former.fftSize);
    tarveloPutU16(b, former.fftHalfSize);
    i32(former.targetSampleRate);
    // Taken by its bits, so even a difference in the last place gives another key.
    tarveloPutU64(b, std::bit_cast<uint64_t>(former.hopDurationMs));
    i32(former.logBinCount);
    tarveloPutU16(b, former.freqLow);
    tarveloPutU16(b, former.freqHigh);
    f32(former.muteThreshold);
    i32(former.hopSize);
    return tarveloHash64(b.data(), b.size());
}

const StoredMatch* storedMatchFor(const MatchTablePartner& partner, uint8_t version, uint64_t key)
{
    if (version == kMatchTableFileVersion13) {
        // That version never wrote a pair without a result, so such a record is no comparison.
        const StoredMatch* best = nullptr;
        for (const StoredMatch& m : partner.records) {
            // Written as a negated "greater than", so a record whose grade and rough rate are both
            // NaN is skipped as well.
            if (!(m.rates.grade > 0.0f || m.rates.roughRate > 0.0f))
                continue;
            // The highest grade wins, and the earlier record on a tie.
            if (!best || m.rates.grade > best->rates.grade)
                best = &m;
        }
        return best;
    }
    // A decided record made under this key wins wherever it stands. Failing that, the first
    // undecided one is returned, which came from an older file and has no settings to compare.
    // Decided records of other settings are passed over, so a partner with nothing else gives
    // null.
    const StoredMatch* older = nullptr;
    for (const StoredMatch& m : partner.records) {
        if (m.decided && m.settingsKey == key)
            return &m;
        if (!m.decided && !older)
            older = &m;
    }
    return older;
}

std::vector<unsigned char> encodeMatchTableFile(const MatchTableFileContents& contents)
{
    std::vector<unsigned char> b;
    // Only an estimate, with 160 bytes for a partner's two texts and room for one record each; a
    // wrong guess costs a reallocation and nothing else.
    b.reserve(kHeaderFixedBytes + contents.source.normalPath.size() + kIdentityNumberBytes + 4 +
              contents.partners.size() * (kPartnerFixedBytes + 160 + kMatchTableRecordBytes) +
              kMatchTableChecksumBytes);
    b.push_back(kMagic0);
    b.push_back(kMagic1);
    // The current version is written whatever contents.version says, since putRecord knows only
    // this layout.
    b.push_back(kMatchTableFileVersion);
    putText(b, contents.source.normalPath);
    putIdentityNumbers(b, contents.source);
    tarveloPutU32(b, static_cast<uint32_t>(contents.partners.size()));
    for (const MatchTablePartner& partner : contents.partners) {
        putText(b, partner.key);
        putText(b, partner.identity.normalPath);
        putIdentityNumbers(b, partner.identity);
        tarveloPutU16(b, 0); // reserved
        tarveloPutU32(b, static_cast<uint32_t>(partner.records.size()));
        for (const StoredMatch& m : partner.records)
            putRecord(b, m);
    }
    // A file cut short, emptied in part or with flipped bytes is refused as a whole.
    tarveloPutU64(b, tarveloHash64(b.data(), b.size()));
    return b;
}

bool readMatchTableFile(const fs::path& path, const TarveloSourceIdentity& current, MatchTableFileContents& out)
{
    // The checks run from cheap to costly: magic and version, header size, identity, then the
    // body. `out` is assigned after the last of them, so a refused file leaves it as it was.
    uint64_t fileSize = 0;
    TarveloFileCloser in;
    in.fd = tarveloOpenCacheFileForReading(path, fileSize);
    if (in.fd < 0)
        return false;

    // The header first, so that a file of another media is not read further.
    std::vector<unsigned char> bytes(kHeaderFixedBytes);
    // The shortest complete header has 7 + 24 + 4 = 35 bytes: the fixed part, the identity numbers
    // and the partner count around an empty path.
    if (fileSize < kHeaderFixedBytes + kIdentityNumberBytes + 4 || !tarveloReadFully(in.fd, bytes.data(), bytes.size()))
        return false;
    const uint8_t version = bytes[2];
    if (bytes[0] != kMagic0 || bytes[1] != kMagic1 ||
        (version != kMatchTableFileVersion && version != kMatchTableFileVersion13))
        return false;
    const bool exact = version == kMatchTableFileVersion;
    const uint32_t pathLength = tarveloGetU32(bytes.data() + 3);
    // Added up in 64 bits, so a path length near the 32-bit limit cannot wrap round and pass the
    // size test below.
    const uint64_t headerBytes = kHeaderFixedBytes + uint64_t(pathLength) + kIdentityNumberBytes + 4;
    const uint64_t trailerBytes = exact ? kMatchTableChecksumBytes : 0;
    if (pathLength > kMatchTableMaxTextBytes || headerBytes + trailerBytes > fileSize)
        return false;
    // Growing the buffer keeps the 7 bytes already there; the next read goes on behind them.
    bytes.resize(static_cast<size_t>(headerBytes));
    if (!tarveloReadFully(in.fd, bytes.data() + kHeaderFixedBytes, bytes.size() - kHeaderFixedBytes))
        return false;

    MatchTableFileContents contents;
    contents.version = version;
    contents.source.valid = true;
    contents.source.normalPath.assign(reinterpret_cast<const char*>(bytes.data() + kHeaderFixedBytes), pathLength);
    Cursor h{bytes.data() + kHeaderFixedBytes + pathLength, kIdentityNumberBytes + 4};
    uint32_t partnerCount = 0;
    if (!h.identityNumbers(contents.source) || !h.u32(partnerCount))
        return false;
    // A file of another media, or of this one before it changed, is formed again.
    if (!sameIdentity(current, contents.source))
        return false;

    // What lies between the header and the checksum. A partner count that could not fit into it at
    // 38 bytes each is refused before memory is allocated for the partners.
    const uint64_t bodyBytes = fileSize - headerBytes - trailerBytes;
    if (uint64_t(partnerCount) * kPartnerFixedBytes > bodyBytes)
        return false;
    // This may move the buffer, so the header cursor must not be used from here on; the body gets
    // a cursor of its own.
    bytes.resize(static_cast<size_t>(fileSize));
    // A version-13 file without partners can end with its header, and then nothing is left to
    // read.
    if (fileSize > headerBytes &&
        !tarveloReadFully(in.fd, bytes.data() + headerBytes, static_cast<size_t>(fileSize - headerBytes)))
        return false;
    // The checksum covers the header as well, from the first byte up to the checksum itself.
    // Version 13 has none, so for such a file the bounds checks alone decide.
    const size_t checked = static_cast<size_t>(headerBytes + bodyBytes);
    if (exact && tarveloHash64(bytes.data(), checked) != tarveloGetU64(bytes.data() + checked))
        return false;

    const size_t recordBytes = exact ? kMatchTableRecordBytes : kMatchTableRecordBytes13;
    Cursor c{bytes.data() + headerBytes, static_cast<size_t>(bodyBytes)};
    contents.partners.resize(partnerCount);
    for (MatchTablePartner& partner : contents.partners) {
        uint16_t reserved = 0;
        uint32_t recordCount = 0;
        if (!c.text(partner.key) || !c.text(partner.identity.normalPath) ||
            !c.identityNumbers(partner.identity) || !c.u16(reserved) || !c.u32(recordCount))
            return false;
        // Not stored in the file. sameIdentity looks at this flag on the current side only, so
        // setting it here does not make a partner match.
        partner.identity.valid = true;
        const unsigned char* at = nullptr;
        // The product is tested in 64 bits before it is narrowed to size_t, which could wrap where
        // size_t has 32 bits.
        if (uint64_t(recordCount) * recordBytes > c.left || !c.take(size_t(recordCount) * recordBytes, at))
            return false;
        partner.records.reserve(recordCount);
        for (uint32_t i = 0; i < recordCount; ++i) {
            const unsigned char* p = at + size_t(i) * recordBytes;
            partner.records.push_back(exact ? recordAt(p) : record13At(p));
        }
    }
    // The checksum vouches for entries that end where it starts.
    if (exact && c.left != 0)
        return false;
    out = std::move(contents);
    return true;
}

const TarveloSourceIdentity& MatchTableStore::identityOf(const SynchroCache* cache)
{
    // Looked up once per cache and then remembered, failures included, so all checks against one
    // store agree even if the file changes in the meantime.
    auto it = identities.find(cache);
    if (it == identities.end())
        it = identities.emplace(cache, cacheSourceIdentity(cache)).first;
    return it->second;
}

bool MatchTableStore::recordFor(SynchroCache* a, SynchroCache* b, MatchTableRecord& record, MatchVerdict& verdict,
                                bool& decided)
{
    // The entry of `owner`'s file that names `partner`, while the partner is unchanged.
    auto entryOf = [&](SynchroCache* owner, SynchroCache* partner) -> const Entry* {
        // loadTableFromCaches fills `files`; a cache it has not read has no entries here.
        const auto file = files.find(owner);
        const MediaFile* media = mediaOf(partner);
        if (file == files.end() || !media)
            return nullptr;
        // The owner's identity was checked when its file was read. The partner may have changed
        // since the entry was written, so it is checked now.
        const auto it = file->second.find(media->pathUrl);
        if (it == file->second.end() || !sameIdentity(identityOf(partner), it->second.identity))
            return nullptr;
        return &it->second;
    };
    const Entry* fromA = entryOf(a, b);
    const Entry* fromB = entryOf(b, a);
    SynchroCache* owner = a;
    SynchroCache* partner = b;
    const Entry* chosen = fromA;
    // A decided entry beats an undecided one, and a's file wins a tie. With a undecided and b
    // decided, b's entry is taken; with both undecided, a's is. Owner and partner are swapped
    // along with it, because ownIsA speaks of the cache whose file the entry came from.
    if (!(fromA && fromA->match.decided) && fromB && (fromB->match.decided || !fromA)) {
        chosen = fromB;
        std::swap(owner, partner);
    }
    // The output arguments are left untouched on this path.
    if (!chosen)
        return false;
    const StoredMatch& m = chosen->match;
    // Starts from a fresh record because `rescued` is not stored and must not keep an earlier
    // value.
    record = MatchTableRecord{};
    // Restores the order in which the pair was compared, which may be the reverse of (a, b). The
    // rates are stored unturned, so they fit that order alone.
    record.cacheA = m.ownIsA ? owner : partner;
    record.cacheB = m.ownIsA ? partner : owner;
    record.rates = m.rates;
    record.valid = m.valid;
    decided = m.decided;
    verdict = MatchVerdict{m.gradedValid, m.gradedRatesValid, m.proximityHit};
    return true;
}

void Matcher::saveTableToCaches()
{
    // The switches are hashed into the key, so they must be settled before it is made. Loading
    // does the same and thus arrives at the same key.
    settings.switches.readEnvironmentOnce();
    const uint64_t key = matchResultKey(settings, formerSettings);
    struct PartnerList {
        SynchroCache* cache;
        std::vector<std::pair<std::string, StoredMatch>> partners;
    };
    // In order of first appearance, so that the files of one table are always written alike.
    std::vector<PartnerList> lists;
    // Ordered by pointer value, which differs between runs, so it serves for lookup only; the walk
    // goes over `lists`.
    std::map<SynchroCache*, size_t> listOf;
    std::map<std::string, SynchroCache*> cacheOfKey;
    auto listFor = [&](SynchroCache* cache) -> PartnerList& {
        auto [it, added] = listOf.emplace(cache, lists.size());
        if (added)
            lists.push_back(PartnerList{cache, {}});
        // The reference points into a vector that may grow on the next call, so it must not be
        // held across two calls.
        return lists[it->second];
    };

    for (const MatchTableRecord& record : table.records) {
        const MediaFile* mediaA = mediaOf(record.cacheA);
        const MediaFile* mediaB = mediaOf(record.cacheB);
        if (!mediaA || !mediaB)
            continue;
        // A pair without a result is a comparison too: kept, so that it is not run again.
        StoredMatch m;
        m.rates = record.rates;
        m.settingsKey = key;
        m.valid = record.valid;
        m.decided = true;
        // Looked up in the order the record holds its caches. `valid` above is what the table says
        // now, while the graded values come from the noted verdict, so the two may differ.
        const auto verdict = m_store->verdicts.find({record.cacheA, record.cacheB});
        if (verdict != m_store->verdicts.end()) {
            m.gradedValid = verdict->second.gradedValid;
            m.gradedRatesValid = verdict->second.gradedRatesValid;
            m.proximityHit = verdict->second.proximityHit;
        } else {
            // Put in the table by someone else: what it holds is its verdict.
            m.gradedValid = record.valid;
            m.gradedRatesValid = record.rates.valid;
        }
        listFor(record.cacheA).partners.emplace_back(mediaB->pathUrl, m);
        // Both files get the same rates. In the second one the file's own cache is the record's
        // cacheB, so the mark is cleared once the first copy has been taken.
        m.ownIsA = false;
        listFor(record.cacheB).partners.emplace_back(mediaA->pathUrl, m);
        cacheOfKey.emplace(mediaA->pathUrl, record.cacheA);
        cacheOfKey.emplace(mediaB->pathUrl, record.cacheB);
    }

    for (const PartnerList& list : lists) {
        const fs::path path = matchCachePath(list.cache, settings.level);
        if (path.empty())
            continue;
        MatchTableFileContents contents;
        contents.source = m_store->identityOf(list.cache);
        // Without a valid identity for its source the file could never be accepted by a reader, so
        // none is written.
        if (!contents.source.valid)
            continue;
        // The table's partners, each once (a second record of one pair stays a second entry).
        std::map<std::string, size_t> entryOf;
        contents.partners.reserve(list.partners.size());
        for (const auto& [partnerKey, m] : list.partners) {
            MatchTablePartner partner;
            partner.key = partnerKey;
            auto known = cacheOfKey.find(partnerKey);
            if (known != cacheOfKey.end())
                partner.identity = m_store->identityOf(known->second);
            partner.records.push_back(m);
            // Keeps the position of a key's first entry, so stored results of other settings are
            // merged there even when the pair has a second entry.
            entryOf.emplace(partnerKey, contents.partners.size());
            contents.partners.push_back(std::move(partner));
        }
        // What the stored file holds besides is carried over, so that a save never forgets a
        // comparison: records of other settings beside the table's, and partners the table lacks.
        // A partner that changed since is dropped, as the reader would. What this matcher wrote
        // there last is what the file holds, so it is taken without reading the file again.
        MatchTableFileContents readBack;
        const MatchTableFileContents* storedFile = nullptr;
        if (const auto written = m_store->written.find(list.cache); written != m_store->written.end()) {
            storedFile = &written->second;
        } else {
            const fs::path storedPath = storedMatchCachePath(list.cache, settings.level);
            // Checked against the source as it is now, so results stored before the media changed
            // are not merged in.
            if (!storedPath.empty() && readMatchTableFile(storedPath, contents.source, readBack))
                storedFile = &readBack;
        }
        if (storedFile) {
            const MatchTableFileContents& stored = *storedFile;
            std::set<std::string> carried;
            for (const MatchTablePartner& old : stored.partners) {
                auto known = cacheOfKey.find(old.key);
                // A partner the table lacks has no cache to ask, so its identity is taken from the
                // path in the stored file.
                TarveloSourceIdentity now = known != cacheOfKey.end() ? m_store->identityOf(known->second)
                                                                      : tarveloSourceIdentity(old.identity.normalPath);
                if (!sameIdentity(now, old.identity))
                    continue;
                const auto inTable = entryOf.find(old.key);
                if (inTable != entryOf.end()) {
                    // Such records name no settings, and the table now holds a decided result for
                    // the pair, which takes their place.
                    if (stored.version == kMatchTableFileVersion13)
                        continue;
                    std::vector<StoredMatch>& records = contents.partners[inTable->second].records;
                    // If the file holds results for keys K1 and K2 and the table is saved under
                    // K2, the table's K2 record stays and the old K1 record joins it. Undecided
                    // records are dropped, as the pair is decided now.
                    for (const StoredMatch& m : old.records)
                        if (m.decided && m.settingsKey != key &&
                            std::none_of(records.begin(), records.end(),
                                         [&](const StoredMatch& r) { return r.settingsKey == m.settingsKey; }))
                            records.push_back(m);
                    continue;
                }
                // A key repeated in the stored file is carried over once, from its first entry
                // that is still current.
                if (!carried.insert(old.key).second)
                    continue;
                MatchTablePartner partner;
                partner.key = old.key;
                partner.identity = std::move(now);
                if (stored.version == kMatchTableFileVersion13) {
                    // An older file's record stays undecided: it is read the way it was written.
                    if (const StoredMatch* best = storedMatchFor(old, stored.version, key))
                        partner.records.push_back(*best);
                } else {
                    partner.records = old.records;
                }
                if (!partner.records.empty())
                    contents.partners.push_back(std::move(partner));
            }
        }
        // `contents` moves into `written` only after the file was replaced. After a failure the
        // next save therefore still merges with what was there before.
        const std::vector<unsigned char> bytes = encodeMatchTableFile(contents);
        // Written beside the final file under a unique name and renamed over it.
        if (tarveloReplaceFile(path, bytes.data(), bytes.size()))
            m_store->written[list.cache] = std::move(contents);
        else
            Log::warn("Matcher: failed to write cache '%s'", path.string().c_str());
    }
}

void Matcher::loadTableFromCaches()
{
    settings.switches.readEnvironmentOnce();
    const uint64_t key = matchResultKey(settings, formerSettings);
    // Each queued cache's file is read once per matcher; later saves only add what the table
    // already holds.
    auto read = [&](SynchroCache* source) {
        if (!mediaOf(source) || m_store->files.count(source))
            return;
        // The map is created before the file is read, so a missing or refused file is not tried
        // again when the cache appears in further queue entries.
        std::map<std::string, MatchTableStore::Entry>& entries = m_store->files[source];
        const fs::path path = storedMatchCachePath(source, settings.level);
        MatchTableFileContents contents;
        if (path.empty() || !readMatchTableFile(path, m_store->identityOf(source), contents))
            return;
        // A partner without a usable record gets no entry, so recordFor finds nothing in this file
        // for it. Of repeated keys the first usable entry stays.
        for (const MatchTablePartner& partner : contents.partners)
            if (const StoredMatch* match = storedMatchFor(partner, contents.version, key))
                entries.emplace(partner.key, MatchTableStore::Entry{partner.identity, *match});
    };
    // Both sides are read because either file may hold the pair while the other is missing or out
    // of date.
    for (const QueueEntry& entry : queue) {
        read(entry.a);
        read(entry.b);
    }
}
