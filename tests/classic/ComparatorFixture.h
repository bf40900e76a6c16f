#pragma once
// Synthetic fingerprints and a matcher with named caches for the comparator tests.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "classic/Comparator.h"
#include "classic/Matcher.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/TestSound.h"

namespace comparator_fixture {

using tarvelo::test::Prng;

// Lets debug lines through for the life of the object.
class DebugLog {
public:
    DebugLog() : m_old(Log::g_level.load()) { Log::g_level = Log::Debug; }
    ~DebugLog() { Log::g_level = m_old; }

private:
    int m_old;
};

// Words with random bits 0..31, or only the low `bits` bits.
inline std::vector<uint32_t> randomWords(size_t n, uint64_t seed, int bits = 32)
{
    Prng rng(seed);
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    std::vector<uint32_t> words(n);
    for (uint32_t& w : words)
        w = static_cast<uint32_t>(rng.next()) & mask;
    return words;
}

// Words like a fingerprint's: each word flips some bits of the one before, so neighbouring shifts
// of a sequence against itself still look alike.
inline std::vector<uint32_t> correlatedWords(size_t n, uint64_t seed, int bits = 32)
{
    Prng rng(seed);
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    std::vector<uint32_t> words(n);
    uint32_t w = static_cast<uint32_t>(rng.next()) & mask;
    for (uint32_t& out : words) {
        for (int b = 1; b < bits; ++b)
            if (rng.below(16) == 0)
                w ^= 1u << b;
        out = w;
    }
    return words;
}

// Flips each of bits 1 .. bits-1 with probability p.
inline void addBitNoise(std::vector<uint32_t>& words, double p, uint64_t seed, int bits = 32)
{
    Prng rng(seed);
    for (uint32_t& w : words)
        for (int b = 1; b < bits; ++b)
            if (rng.uniform01() < p)
                w ^= 1u << b;
}

// Two views of one random sequence: word i of a lines up with word i + shift of b.
struct ShiftedPair {
    std::vector<uint32_t> a, b;
};

inline ShiftedPair shiftedPair(int lenA, int lenB, int shift, double noise, uint64_t seed, int bits = 32)
{
    const int offA = shift > 0 ? shift : 0;
    const int offB = shift < 0 ? -shift : 0;
    const auto base = correlatedWords(static_cast<size_t>(std::max(offA + lenA, offB + lenB)), seed, bits);
    ShiftedPair p;
    p.a.assign(base.begin() + offA, base.begin() + offA + lenA);
    p.b.assign(base.begin() + offB, base.begin() + offB + lenB);
    addBitNoise(p.a, noise, seed + 1, bits);
    return p;
}

// A matcher with the host's settings at quality 4, and named caches.
struct Rig {
    MatcherSettings settings;
    SynchroFormerSettings former;
    Matcher matcher{settings, &former};
    std::vector<std::unique_ptr<MediaFile>> files;
    std::vector<std::unique_ptr<MediaLink>> links;
    std::vector<std::unique_ptr<SynchroCache>> caches;

    SynchroCache* add(const std::string& name, std::vector<uint32_t> words, std::vector<uint32_t> scan = {})
    {
        files.push_back(std::make_unique<MediaFile>(name));
        links.push_back(std::make_unique<MediaLink>(files.back().get()));
        caches.push_back(std::make_unique<SynchroCache>(links.back().get()));
        SynchroCache* c = caches.back().get();
        c->words = std::move(words);
        c->scanWords = std::move(scan);
        c->formed = true;
        return c;
    }
};

}  // namespace comparator_fixture
