#include "classic/MatchTableFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "classic/Matcher.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kMagic0 = 'm';
constexpr unsigned char kMagic1 = 'l';
constexpr size_t kHeaderFixedBytes = 3 + 4;            // magic, version, path length
constexpr size_t kIdentityNumberBytes = 8 + 8 + 8;     // size, seconds, nanoseconds
constexpr size_t kPartnerFixedBytes = 4 + 4 + kIdentityNumberBytes + 2 + 4;

MediaFile* mediaOf(const SynchroCache* cache)
{
    return cache && cache->link ? cache->link->mediaFile : nullptr;
}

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
    tarveloPutU32(b, std::bit_cast<uint32_t>(v));
}

void putRecord(std::vector<unsigned char>& b, const MatchRates& r)
{
    float area = r.area;
    if (!(area >= 0.0f)) // NaN too
        area = 0.0f;
    area = std::min(area, 1.0f);
    putF32(b, r.roughRate);
    tarveloPutU16(b, r.votes);
    tarveloPutU16(b, static_cast<uint16_t>(std::lround(static_cast<double>(area) * 65535.0)));
    tarveloPutU32(b, static_cast<uint32_t>(r.roughShift));
    putF32(b, r.refineRate);
    tarveloPutU32(b, static_cast<uint32_t>(r.refineShift));
    putF32(b, r.grade);
    putF32(b, r.maxRate);
    putF32(b, r.clarity);
    tarveloPutU32(b, static_cast<uint32_t>(r.overlap));
    tarveloPutU32(b, static_cast<uint32_t>(r.precise));
}

// Bounds-checked reading over the bytes of a file.
struct Cursor {
    const unsigned char* p;
    size_t left;

    bool take(size_t n, const unsigned char*& at)
    {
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
        id.mtimeSeconds = static_cast<int64_t>(seconds);
        id.mtimeNanoseconds = static_cast<int64_t>(nanos);
        return true;
    }
};

float f32At(const unsigned char* p)
{
    return std::bit_cast<float>(tarveloGetU32(p));
}

MatchRates recordAt(const unsigned char* p)
{
    MatchRates r;
    r.roughRate = f32At(p);
    r.votes = tarveloGetU16(p + 4);
    const uint16_t area = tarveloGetU16(p + 6);
    r.area = area > 0 ? static_cast<float>(area) / 65535.0f : 1.0f;
    r.roughShift = static_cast<int32_t>(tarveloGetU32(p + 8));
    r.refineRate = f32At(p + 12);
    r.refineShift = static_cast<int32_t>(tarveloGetU32(p + 16));
    r.grade = f32At(p + 20);
    r.maxRate = f32At(p + 24);
    r.clarity = f32At(p + 28);
    r.overlap = static_cast<int32_t>(tarveloGetU32(p + 32));
    r.precise = static_cast<int32_t>(tarveloGetU32(p + 36));
    return r;
}

bool sameIdentity(const TarveloSourceIdentity& current, const TarveloSourceIdentity& stored)
{
    return current.valid && current.fileSize == stored.fileSize && current.mtimeSeconds == stored.mtimeSeconds &&
           current.mtimeNanoseconds == stored.mtimeNanoseconds && current.normalPath == stored.normalPath;
}

bool pathExists(const fs::path& path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

MatchRates mirrored(const MatchRates& r)
{
    MatchRates m = r;
    m.roughShift = -r.roughShift;
    m.refineShift = -r.refineShift;
    m.altShift = -r.altShift;
    m.precise = -r.precise;
    return m;
}

// The first record with the highest grade among those with a result; null when there is none.
const MatchRates* bestRecord(const MatchTablePartner& partner)
{
    const MatchRates* best = nullptr;
    for (const MatchRates& r : partner.records) {
        if (!(r.grade > 0.0f || r.roughRate > 0.0f))
            continue;
        if (!best || r.grade > best->grade)
            best = &r;
    }
    return best;
}

// The file a cache's stored pairs are read from: the current one, else the older one beside the
// media; empty when neither exists.
fs::path storedMatchCachePath(const SynchroCache* cache, int quality)
{
    const fs::path path = matchCachePath(cache, quality);
    if (pathExists(path))
        return path;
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
    if (!id.valid)
        return {};
    return id;
}

namespace {

// Each cache's source identity, read from disk once for one pass over the match files.
class SourceIdentities {
public:
    const TarveloSourceIdentity& of(SynchroCache* cache)
    {
        auto it = m_identities.find(cache);
        if (it == m_identities.end())
            it = m_identities.emplace(cache, cacheSourceIdentity(cache)).first;
        return it->second;
    }

private:
    // Looked up only, never walked.
    std::map<SynchroCache*, TarveloSourceIdentity> m_identities;
};

}  // namespace

fs::path tarveloMatchCachePath(const std::string& mediaPath, int quality, bool withV2Suffix)
{
    const fs::path root = tarveloCacheRoot();
    if (root.empty() || mediaPath.empty())
        return {};
    return root / "ml" / (tarveloCacheKeyStem(mediaPath) + qualitySuffix(quality, withV2Suffix));
}

fs::path tarveloLegacyMatchCachePath(const std::string& mediaPath, int quality, bool withV2Suffix)
{
    if (mediaPath.empty())
        return {};
    return fs::path(mediaPath + qualitySuffix(quality, withV2Suffix));
}

fs::path matchCachePath(const SynchroCache* cache, int quality)
{
    const MediaFile* media = mediaOf(cache);
    if (!media || media->path.empty())
        return {};
    return tarveloMatchCachePath(media->path, quality, tarveloDefaultFingerprintMode());
}

std::vector<unsigned char> encodeMatchTableFile(const MatchTableFileContents& contents)
{
    std::vector<unsigned char> b;
    b.reserve(kHeaderFixedBytes + contents.source.normalPath.size() + kIdentityNumberBytes + 4 +
              contents.partners.size() * (kPartnerFixedBytes + 160 + kMatchTableRecordBytes));
    b.push_back(kMagic0);
    b.push_back(kMagic1);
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
        for (const MatchRates& r : partner.records)
            putRecord(b, r);
    }
    return b;
}

bool readMatchTableFile(const fs::path& path, const TarveloSourceIdentity& current, MatchTableFileContents& out)
{
    uint64_t fileSize = 0;
    TarveloFileCloser in;
    in.fd = tarveloOpenCacheFileForReading(path, fileSize);
    if (in.fd < 0)
        return false;

    unsigned char head[kHeaderFixedBytes];
    if (fileSize < kHeaderFixedBytes + kIdentityNumberBytes + 4 || !tarveloReadFully(in.fd, head, sizeof head))
        return false;
    if (head[0] != kMagic0 || head[1] != kMagic1 || head[2] != kMatchTableFileVersion)
        return false;
    const uint32_t pathLength = tarveloGetU32(head + 3);
    const uint64_t headerBytes = kHeaderFixedBytes + uint64_t(pathLength) + kIdentityNumberBytes + 4;
    if (pathLength > kMatchTableMaxTextBytes || headerBytes > fileSize)
        return false;
    std::vector<unsigned char> header(pathLength + kIdentityNumberBytes + 4);
    if (!tarveloReadFully(in.fd, header.data(), header.size()))
        return false;

    MatchTableFileContents contents;
    contents.source.valid = true;
    contents.source.normalPath.assign(reinterpret_cast<const char*>(header.data()), pathLength);
    Cursor h{header.data() + pathLength, kIdentityNumberBytes + 4};
    uint32_t partnerCount = 0;
    if (!h.identityNumbers(contents.source) || !h.u32(partnerCount))
        return false;
    // A file of another media, or of this one before it changed, is formed again.
    if (!sameIdentity(current, contents.source))
        return false;

    const uint64_t bodyBytes = fileSize - headerBytes;
    if (uint64_t(partnerCount) * kPartnerFixedBytes > bodyBytes)
        return false;
    std::vector<unsigned char> body(static_cast<size_t>(bodyBytes));
    if (!body.empty() && !tarveloReadFully(in.fd, body.data(), body.size()))
        return false;

    Cursor c{body.data(), body.size()};
    contents.partners.resize(partnerCount);
    for (MatchTablePartner& partner : contents.partners) {
        uint16_t reserved = 0;
        uint32_t recordCount = 0;
        if (!c.text(partner.key) || !c.text(partner.identity.normalPath) ||
            !c.identityNumbers(partner.identity) || !c.u16(reserved) || !c.u32(recordCount))
            return false;
        partner.identity.valid = true;
        const unsigned char* at = nullptr;
        if (uint64_t(recordCount) * kMatchTableRecordBytes > c.left ||
            !c.take(size_t(recordCount) * kMatchTableRecordBytes, at))
            return false;
        partner.records.reserve(recordCount);
        for (uint32_t i = 0; i < recordCount; ++i)
            partner.records.push_back(recordAt(at + size_t(i) * kMatchTableRecordBytes));
    }
    out = std::move(contents);
    return true;
}

void Matcher::saveTableToCaches()
{
    struct PartnerList {
        SynchroCache* cache;
        std::vector<std::pair<std::string, MatchRates>> partners;
    };
    // In order of first appearance, so that the files of one table are always written alike.
    std::vector<PartnerList> lists;
    std::map<SynchroCache*, size_t> listOf;
    std::map<std::string, SynchroCache*> cacheOfKey;
    // Partners each cache has in the table, with a result or not: their stored entries are superseded.
    std::map<SynchroCache*, std::set<std::string>> pairedKeys;
    auto listFor = [&](SynchroCache* cache) -> PartnerList& {
        auto [it, added] = listOf.emplace(cache, lists.size());
        if (added)
            lists.push_back(PartnerList{cache, {}});
        return lists[it->second];
    };

    for (const MatchTableRecord& record : table.records) {
        const MediaFile* mediaA = mediaOf(record.cacheA);
        const MediaFile* mediaB = mediaOf(record.cacheB);
        if (!mediaA || !mediaB)
            continue;
        pairedKeys[record.cacheA].insert(mediaB->pathUrl);
        pairedKeys[record.cacheB].insert(mediaA->pathUrl);
        if (record.rates.grade <= 0.0f && record.rates.roughRate <= 0.0f)
            continue;
        listFor(record.cacheA).partners.emplace_back(mediaB->pathUrl, record.rates);
        listFor(record.cacheB).partners.emplace_back(mediaA->pathUrl, mirrored(record.rates));
        cacheOfKey.emplace(mediaA->pathUrl, record.cacheA);
        cacheOfKey.emplace(mediaB->pathUrl, record.cacheB);
    }

    SourceIdentities identities;

    for (const PartnerList& list : lists) {
        const fs::path path = matchCachePath(list.cache, settings.level);
        if (path.empty())
            continue;
        MatchTableFileContents contents;
        contents.source = identities.of(list.cache);
        if (!contents.source.valid)
            continue;
        contents.partners.reserve(list.partners.size());
        for (const auto& [key, rates] : list.partners) {
            MatchTablePartner partner;
            partner.key = key;
            auto known = cacheOfKey.find(key);
            if (known != cacheOfKey.end())
                partner.identity = identities.of(known->second);
            partner.records.push_back(rates);
            contents.partners.push_back(std::move(partner));
        }
        // Pairs stored earlier but not loaded in this run are carried over, so that a save never
        // forgets a comparison; a partner that changed since is dropped, as the reader would.
        MatchTableFileContents stored;
        const fs::path storedPath = storedMatchCachePath(list.cache, settings.level);
        if (!storedPath.empty() && readMatchTableFile(storedPath, contents.source, stored)) {
            std::set<std::string> taken = pairedKeys[list.cache];
            for (const MatchTablePartner& old : stored.partners) {
                const MatchRates* best = bestRecord(old);
                if (!best || !taken.insert(old.key).second)
                    continue;
                auto known = cacheOfKey.find(old.key);
                TarveloSourceIdentity now = known != cacheOfKey.end() ? identities.of(known->second)
                                                                      : tarveloSourceIdentity(old.identity.normalPath);
                if (!sameIdentity(now, old.identity))
                    continue;
                MatchTablePartner partner;
                partner.key = old.key;
                partner.identity = std::move(now);
                partner.records.push_back(*best);
                contents.partners.push_back(std::move(partner));
            }
        }
        const std::vector<unsigned char> bytes = encodeMatchTableFile(contents);
        // Written beside the final file under a unique name and renamed over it.
        if (!tarveloReplaceFile(path, bytes.data(), bytes.size()))
            Log::warn("Matcher: failed to write cache '%s'", path.string().c_str());
    }
}

void Matcher::loadTableFromCaches()
{
    std::vector<SynchroCache*> sources;
    std::map<SynchroCache*, bool> seen;
    std::map<std::string, SynchroCache*> cacheOfKey;
    auto collect = [&](SynchroCache* cache) {
        const MediaFile* media = mediaOf(cache);
        if (!media || !seen.emplace(cache, true).second)
            return;
        sources.push_back(cache);
        cacheOfKey.emplace(media->pathUrl, cache);
    };
    for (const QueueEntry& entry : queue) {
        collect(entry.a);
        collect(entry.b);
    }

    SourceIdentities identities;

    int added = 0;
    for (SynchroCache* source : sources) {
        const fs::path path = storedMatchCachePath(source, settings.level);
        if (path.empty())
            continue;
        MatchTableFileContents contents;
        if (!readMatchTableFile(path, identities.of(source), contents))
            continue;
        for (const MatchTablePartner& partner : contents.partners) {
            const MatchRates* best = bestRecord(partner);
            auto known = cacheOfKey.find(partner.key);
            if (known == cacheOfKey.end() || !best)
                continue;
            SynchroCache* other = known->second;
            if (!sameIdentity(identities.of(other), partner.identity))
                continue;
            if (table.find(source, other))
                continue;
            MatchTableRecord record;
            record.cacheA = source;
            record.cacheB = other;
            record.rates = *best;
            record.rates.hasPrecise = record.rates.precise != 0 ? 1 : 0;
            record.valid = gradeMatch(&record.rates) ? 1 : 0;
            table.addRecord(record);
            ++added;
        }
    }
    if (added > 0) {
        Log::info("*** cached matchtable ***");
        Log::info("Matcher: loaded %d cached records", added);
    }
}
