#pragma once
// Word comparison and settings helpers shared by the comparator's default and research scans.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "classic/ReDivorizaLog.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"

namespace comparator_words {

// --- Settings, with the values used when the comparator has no matcher -----------------------

inline const MatcherSettings* settingsOf(const Matcher* m)
{
    return m ? &m->settings : nullptr;
}

inline const SynchroFormerSettings* formerOf(const Matcher* m)
{
    return m ? m->formerSettings : nullptr;
}

inline int mainHopOf(const Matcher* m)
{
    const SynchroFormerSettings* f = formerOf(m);
    const int hop = f ? f->hopSize : 220;
    return hop < 1 ? 1 : hop;
}

inline int mainBitsOf(const Matcher* m)
{
    const SynchroFormerSettings* f = formerOf(m);
    return f ? f->logBinCount : 32;
}

inline int sampleRateOf(const Matcher* m)
{
    const SynchroFormerSettings* f = formerOf(m);
    const int rate = f ? f->sampleRate : 11025;
    return rate == 0 ? 11025 : rate;
}

inline int nearest(double x)
{
    return static_cast<int>(std::lround(x));
}

inline float clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// --- Media names for the diagnostic lines ---------------------------------------------------

inline const MediaFile* fileOf(const SynchroCache* c)
{
    return c && c->link ? c->link->mediaFile : nullptr;
}

inline bool bothNamed(const SynchroCache* a, const SynchroCache* b)
{
    return fileOf(a) && fileOf(b);
}

inline const char* nameOf(const SynchroCache* c)
{
    const MediaFile* f = fileOf(c);
    return f ? f->fileName.c_str() : "?";
}

inline std::string stemOf(const SynchroCache* c)
{
    return ReDivorizaLog::stem(c ? c->link : nullptr);
}

// --- Word comparison --------------------------------------------------------------------------

// Differing masked bits and counted pairs of a run of word pairs. A pair counts when either word
// is non-zero; two zero words differ in no bit, so the bit sum needs no such test.
struct PairCount {
    int pairs = 0;
    int diff = 0;
};

inline PairCount countPairs(const uint32_t* a, const uint32_t* b, int len, uint32_t mask)
{
    int pairs = 0;
    int diff = 0;
    int i = 0;
    // Two words per 64-bit lane: one popcount for both differences.
    const uint64_t mask2 = (static_cast<uint64_t>(mask) << 32) | mask;
    for (; i + 2 <= len; i += 2) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        diff += std::popcount((x ^ y) & mask2);
        const uint64_t o = x | y;
        pairs += static_cast<int>((o & 0xFFFFFFFFu) != 0) + static_cast<int>((o >> 32) != 0);
    }
    for (; i < len; ++i) {
        const uint32_t x = a[i];
        const uint32_t y = b[i];
        diff += std::popcount((x ^ y) & mask);
        pairs += (x | y) != 0;
    }
    return {pairs, diff};
}

inline float similarity(int diff, int pairs, int bitCount)
{
    const int divisor = std::max(1, pairs * bitCount);
    return 1.0f - static_cast<float>(diff) / static_cast<float>(divisor);
}

// Mask of the compared bits of the rough scan: bits 1 .. bits-1 (bit 0 never counts).
inline uint32_t roughMaskOf(int bitsPerWord, int& bitCount)
{
    const int bits = std::max(2, bitsPerWord);
    bitCount = bits - 1;
    if (bits >= 32)
        return 0xFFFFFFFEu;
    return ((1u << bits) - 1u) & ~1u;
}

// Mask of the refine stages: as the rough one, but a width of 1 or less compares nothing.
inline uint32_t refineMaskOf(int bitsPerWord, int& bitsPer)
{
    bitsPer = std::max(1, bitsPerWord - 1);
    if (bitsPerWord >= 32)
        return 0xFFFFFFFEu;
    if (bitsPerWord <= 1)
        return 0u;
    return ((1u << bitsPerWord) - 1u) & ~1u;
}

// Words of sequence A over sequence B at shift s.
inline int overlapAt(int s, int lenA, int lenB)
{
    return std::min(lenA, lenB - s) - std::max(0, -s);
}


}  // namespace comparator_words

#include "classic/Comparator.h"

namespace comparator_words {

// The refine window (750 ms unless set) in words of `hop` samples.
inline int refineWindowWords(const Matcher* m, int hop)
{
    const MatcherSettings* ms = settingsOf(m);
    return windowMsToFragments(ms ? ms->refineWindowSize : 750, sampleRateOf(m), hop);
}

// 500 ms in words of `hop` samples, at least 1.
inline int halfSecondWords(const Matcher* m, int hop)
{
    return std::max(1, nearest(sampleRateOf(m) * 500.0 / 1000.0 / std::max(1, hop)));
}

inline int roughPassesOf(const Matcher* m)
{
    const MatcherSettings* ms = settingsOf(m);
    return ms ? ms->maxRoughPasses : 4;
}

// File name for a diagnostic line, or `missing` without one.
inline const char* nameOr(const SynchroCache* c, const char* missing)
{
    const MediaFile* f = fileOf(c);
    return f ? f->fileName.c_str() : missing;
}

// Fragment starts of the second windows form: groups of `passes` adjacent fragments F words
// apart, the groups spread over the sequence; none when it is shorter than one fragment.
void spreadFragmentStarts(int n, int F, int passes, std::vector<int>& out);

}  // namespace comparator_words
