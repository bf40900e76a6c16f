/*
 * Keeps, measures and stores the fingerprint of one media link: its words, its muted spans and a
 * second set of scan words. File names derive from the path of the link's media file, so a cache
 * without one has no name to store under. There are two stores: peak files, picked by hop, band
 * count and fingerprint mode and handled together with the identity of the source file, and a
 * single file beside the media whose bytes are written and parsed here. Progress and time figures
 * are worked out on request from the block counters and timestamps. Loading words sets the formed
 * flag, which saving them to a peak file requires.
 */
#include "synchro/SynchroCache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/PeakFile.h"

namespace fs = std::filesystem;

namespace {

const MediaFile* mediaFileOf(const SynchroCache& cache)
{
    if (!cache.link || !cache.link->mediaFile)
        return nullptr;
    return cache.link->mediaFile;
}

// Null stands alike for no link, no media file and an empty path, so callers need one test. The
// pointer refers to the string inside the media file and is good only while that object lives.
const std::string* localPathOf(const SynchroCache& cache)
{
    const MediaFile* mf = mediaFileOf(cache);
    if (!mf || mf->path.empty())
        return nullptr;
    return &mf->path;
}

TarveloSourceIdentity currentSourceIdentity(const SynchroCache& cache)
{
    const std::string* path = localPathOf(cache);
    if (!path)
        return {};
    return tarveloSourceIdentity(*path);
}

// Chooses the current peak location, or the older one beside the media when only it exists.
fs::path peakFileToLoad(const SynchroCache& cache, int hop, int bands)
{
    const std::string* path = localPathOf(cache);
    if (!path)
        return {};
    const bool mode = tarveloDefaultFingerprintMode();
    // With an error_code, exists does not throw: a location that cannot be checked counts as
    // having no file, and the search moves on.
    std::error_code ec;
    fs::path current = tarveloPeakCachePath(*path, hop, bands, mode);
    if (!current.empty() && fs::exists(current, ec))
        return current;
    fs::path legacy = tarveloLegacyPeakCachePath(*path, hop, bands, mode);
    if (!legacy.empty() && fs::exists(legacy, ec))
        return legacy;
    return {};
}

void putBytes(std::string& b, const void* p, size_t n)
{
    b.append(static_cast<const char*>(p), n);
}

// Writes the low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
// getU32 must read the same order back.
void putU32(std::string& b, uint32_t v)
{
    unsigned char x[4];
    for (int i = 0; i < 4; ++i)
        x[i] = static_cast<unsigned char>(v >> (8 * i));
    putBytes(b, x, 4);
}

uint32_t getU32(const unsigned char* p)
{
    // Each byte is widened to unsigned before its shift; as a signed int, a top byte of 0x80 or
    // more would not fit after the shift by 24.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

SynchroCache::SynchroCache(MediaLink* l)
    : link(l)
{
}

SynchroCache::~SynchroCache() = default;

void SynchroCache::reset()
{
    words.clear();
    mutedSpans.clear();
    formed = false;
    initialPadding = 0;
    formedPercent = 0.0f;
    totalBlocks = 0;
    readBlocks = 0;
    startTime = 0;
    finishedTime = 0;
}

// Drops the formed mark but keeps the words, so saveToPeakFile refuses them until formed is set
// again.
void SynchroCache::resetProgress()
{
    formed = false;
    formedPercent = 0.0f;
}

// Keeps the words in [from, to). Both ends are clamped to the word count and a reversed range
// becomes empty: of 10 words, (3, 20) keeps indexes 3 to 9 and (5, 2) keeps none.
void SynchroCache::trimFragment(int from, int to)
{
    const int n = static_cast<int>(words.size());
    if (n == 0)
        return;
    const int start = std::clamp(from, 0, n);
    const int end = std::max(start, std::min(to, n));
    if (start == 0 && end == n)
        return;
    // Swapping in a fresh vector also releases the storage of the dropped words, which erasing
    // would leave as spare capacity.
    std::vector<uint32_t> kept(words.begin() + start, words.begin() + end);
    words.swap(kept);
}

QualityMetrics SynchroCache::getQualityMetrics() const
{
    QualityMetrics q;
    const size_t n = words.size();
    if (n == 0)
        return q;
    // Multiplying by 2^-32 maps a word into the range 0 to 1; 0x80000000 becomes 0.5.
    const float scale = 1.0f / 4294967296.0f;
    q.peakLevel = static_cast<float>(*std::max_element(words.begin(), words.end())) * scale;
    size_t low = 0;
    for (uint32_t w : words)
        if (w < 16)
            ++low;
    q.lowWordShare = static_cast<float>(low) / static_cast<float>(n);
    // The floor is the mean of the smallest quarter, of at least one word: 100 words average the
    // lowest 25, 8 words the lowest 2, and 7 or fewer just the minimum.
    const size_t k = n > 7 ? n / 4 : 1;
    // The sort needs a copy because the position of a word is its frame number. partial_sort puts
    // just the k smallest in front, which is enough for the mean.
    std::vector<uint32_t> copy(words);
    std::partial_sort(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(k), copy.end());
    double sum = 0.0;
    for (size_t i = 0; i < k; ++i)
        sum += static_cast<double>(copy[i]);
    q.floorLevel = static_cast<float>(sum / static_cast<double>(k)) * scale;
    return q;
}

// Span ends are exclusive: [0, 10) and [20, 25) over 60 words give 15 / 60 = 0.25. A reversed span
// adds nothing, and the result stays a true share only while the spans do not overlap.
float SynchroCache::muteRatio() const
{
    if (words.empty())
        return 0.0f;
    int32_t muted = 0;
    for (const SpanT<int>& s : mutedSpans)
        muted += std::max(s.end - s.start, 0);
    return static_cast<float>(muted) / static_cast<float>(words.size());
}

// The formed flag wins, then the block counters, and the stored percentage serves only when no
// block total is known. 30 of 120 blocks read gives 25.
float SynchroCache::getFormedProcent() const
{
    if (formed)
        return 100.0f;
    if (totalBlocks > 0)
        return static_cast<float>(readBlocks) / static_cast<float>(totalBlocks) * 100.0f;
    return formedPercent;
}

int SynchroCache::getUnreadedBlocksCount() const
{
    if (totalBlocks <= 0)
        return 0;
    return std::max(totalBlocks - readBlocks, 0);
}

// Extrapolates from the pace so far, in the unit of the two timestamps: with 25 of 100 blocks read
// between 1000 and 4000, the elapsed 3000 times 75 / 25 gives 9000. Returns 0 whenever there is no
// pace to judge by.
int64_t SynchroCache::getRemainedTime() const
{
    if (formed || readBlocks <= 0 || startTime <= 0)
        return 0;
    const float p = totalBlocks > 0 ? static_cast<float>(readBlocks) / static_cast<float>(totalBlocks) * 100.0f
                                    : formedPercent;
    // The negated test also catches NaN, and it keeps zero out of the division below.
    if (!(p > 0.0f))
        return 0;
    if (finishedTime <= 0)
        return 0;
    const int64_t elapsed = finishedTime - startTime;
    if (elapsed <= 0)
        return 0;
    return static_cast<int64_t>(static_cast<double>(elapsed) * static_cast<double>(100.0f - p) /
                                static_cast<double>(p));
}

int64_t SynchroCache::getFinishedTime() const
{
    return finishedTime;
}

// Fractions of a second are cut off, not rounded, and negative counts show as zero. 175728000
// samples at 48000 are 3661 seconds, shown as 01:01:01; hours are not wrapped at 24 and may take
// more than two digits.
std::string formatSamplesAsTime(int64_t samples, int rate)
{
    double seconds = static_cast<double>(samples) / static_cast<double>(rate < 1 ? 48000 : rate);
    if (seconds < 0)
        seconds = 0;
    const long long t = static_cast<long long>(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
    return buf;
}

std::string SynchroCache::getStartTimeLabel() const
{
    const MediaFile* mf = mediaFileOf(*this);
    if (!mf)
        return "00:00:00";
    return formatSamplesAsTime(initialPadding, mf->audio.sampleRate);
}

std::string SynchroCache::getEndTimeLabel() const
{
    const MediaFile* mf = mediaFileOf(*this);
    if (!mf)
        return "00:00:00";
    return formatSamplesAsTime(static_cast<int64_t>(words.size()) + initialPadding, mf->audio.sampleRate);
}

fs::path SynchroCache::peakCachePath(int hop, int bands) const
{
    const std::string* path = localPathOf(*this);
    if (!path)
        return {};
    return tarveloPeakCachePath(*path, hop, bands, tarveloDefaultFingerprintMode());
}

// The source identity is read at the moment of saving, so the media should still be the version
// the words were formed from; formingWorker checks that before it calls this.
bool SynchroCache::saveToPeakFile(int hop, int bands) const
{
    if (!formed || words.empty())
        return false;
    const TarveloSourceIdentity id = currentSourceIdentity(*this);
    return tarveloWritePeakFile(peakCachePath(hop, bands), id, words, mutedSpans);
}

// Scan words have no formed flag and no muted spans of their own, so having words is the sole
// condition and an empty span list is written.
bool SynchroCache::saveScanToPeakFile(int hop, int bands) const
{
    if (scanWords.empty())
        return false;
    const TarveloSourceIdentity id = currentSourceIdentity(*this);
    return tarveloWritePeakFile(peakCachePath(hop, bands), id, scanWords, {});
}

// A file that loads but holds no words counts as a failure, so formed never becomes true here over
// an empty fingerprint.
bool SynchroCache::loadFromPeakFile(int hop, int bands)
{
    const fs::path path = peakFileToLoad(*this, hop, bands);
    if (path.empty())
        return false;
    if (!tarveloLoadPeakFile(path, currentSourceIdentity(*this), words, &mutedSpans))
        return false;
    formed = !words.empty();
    return formed;
}

// Passing no span target leaves the muted spans of the main words as they are; formed is not
// touched either.
bool SynchroCache::loadScanFromPeakFile(int hop, int bands)
{
    const fs::path path = peakFileToLoad(*this, hop, bands);
    if (path.empty())
        return false;
    if (!tarveloLoadPeakFile(path, currentSourceIdentity(*this), scanWords, nullptr))
        return false;
    return !scanWords.empty();
}

fs::path synchroCacheFilePath(const std::string& mediaPath)
{
    if (mediaPath.empty())
        return {};
    return fs::path(mediaPath + ".synchrocache");
}

// Layout, little-endian: magic (4 bytes), version (1), word count (4), span count (4), the words,
// a start and end per span, then the padding (8). _load depends on this order, so a change here
// needs a new version number.
bool SynchroCache::_save() const
{
    const std::string* path = localPathOf(*this);
    if (!path || words.empty())
        return false;
    std::string b;
    // 21 is the 13-byte header plus the 8-byte padding; 100 words and 2 spans make 21 + 400 + 16 =
    // 437 bytes.
    b.reserve(21 + 4 * words.size() + 8 * mutedSpans.size());
    putU32(b, kSynchroCacheMagic);
    b.push_back(static_cast<char>(kSynchroCacheVersion));
    putU32(b, static_cast<uint32_t>(words.size()));
    putU32(b, static_cast<uint32_t>(mutedSpans.size()));
    for (uint32_t w : words)
        putU32(b, w);
    for (const SpanT<int>& s : mutedSpans) {
        putU32(b, static_cast<uint32_t>(s.start));
        putU32(b, static_cast<uint32_t>(s.end));
    }
    // The unsigned form keeps the bit pattern of a negative padding, which _load puts together
    // again from the two halves.
    const uint64_t pad = static_cast<uint64_t>(initialPadding);
    putU32(b, static_cast<uint32_t>(pad));
    putU32(b, static_cast<uint32_t>(pad >> 32));
    return tarveloReplaceFile(synchroCacheFilePath(*path), b.data(), b.size());
}

// Parses into local vectors and swaps them in at the end, so a bad header or a short read leaves
// the words, spans and flags as they were.
bool SynchroCache::_load()
{
    const std::string* path = localPathOf(*this);
    if (!path)
        return false;
    const fs::path file = synchroCacheFilePath(*path);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return false;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    unsigned char head[13];
    if (size < sizeof head || !in.read(reinterpret_cast<char*>(head), sizeof head))
        return false;
    if (getU32(head) != kSynchroCacheMagic || head[4] != kSynchroCacheVersion)
        return false;
    const uint32_t n = getU32(head + 5);
    const uint32_t m = getU32(head + 9);
    if (n > (1u << 28) || m > (1u << 20))
        return false;
    // Computed in 64 bits, and compared with the real file size before memory is allocated, so a
    // damaged count cannot ask for more than the file holds. Bytes beyond the body are accepted
    // because the padding follows there.
    const uint64_t body = 4ull * n + 8ull * m;
    if (13 + body > size)
        return false;
    std::vector<unsigned char> raw(body);
    if (body > 0 && !in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(body)))
        return false;
    std::vector<uint32_t> newWords(n);
    for (uint32_t i = 0; i < n; ++i)
        newWords[i] = getU32(raw.data() + 4ull * i);
    std::vector<SpanT<int>> newSpans(m);
    const unsigned char* sp = raw.data() + 4ull * n;
    for (uint32_t i = 0; i < m; ++i) {
        newSpans[i].start = static_cast<int>(getU32(sp + 8ull * i));
        newSpans[i].end = static_cast<int>(getU32(sp + 8ull * i + 4));
    }
    unsigned char pad[8];
    // The padding field is optional: files without it keep the current value.
    if (in.read(reinterpret_cast<char*>(pad), sizeof pad))
        initialPadding = static_cast<int64_t>(uint64_t(getU32(pad)) | (uint64_t(getU32(pad + 4)) << 32));
    words.swap(newWords);
    mutedSpans.swap(newSpans);
    // A well-formed file with zero words still replaces the old content, but the result is not
    // formed and the call returns false.
    formed = !words.empty();
    formedPercent = formed ? 100.0f : 0.0f;
    return formed;
}
