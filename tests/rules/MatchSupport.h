#pragma once

// Helpers of the matcher and comparator tests: synthetic fingerprints whose neighbouring words
// are correlated like real ones, caches registered with a real bridge, and clips that use them.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesBridge.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"

namespace match_test {

constexpr double kHop = rules::kStandardHopMs;

// Words with bit 0 set (a sounding frame); each other bit flips with probability flip per frame.
inline std::vector<uint32_t> correlatedWords(size_t n, uint32_t seed, double flip = 1.0 / 16.0)
{
    std::mt19937 rng(seed);
    std::bernoulli_distribution toggle(flip);
    std::vector<uint32_t> words(n);
    uint32_t w = rng() | 1u;
    for (size_t i = 0; i < n; ++i) {
        for (int b = 1; b < 32; ++b)
            if (toggle(rng))
                w ^= 1u << b;
        words[i] = w | 1u;
    }
    return words;
}

// Words with independent random bits 1..31 and bit 0 set.
inline std::vector<uint32_t> randomWords(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> words(n);
    for (auto& w : words)
        w = rng() | 1u;
    return words;
}

// Flips each of bits 1..31 with probability p; zero words stay zero.
inline void addBitNoise(std::vector<uint32_t>& words, double p, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::bernoulli_distribution flip(p);
    for (auto& w : words) {
        if (w == 0)
            continue;
        for (int b = 1; b < 32; ++b)
            if (flip(rng))
                w ^= 1u << b;
    }
}

// Matcher, bridge and the caches and clips of one test.
struct MatchRig {
    rules::RMatcherSettings settings;
    rules::RFormerSettings former;
    rules::RCacheBridge bridge{kHop};
    std::unique_ptr<rules::RRulesMatcher> matcher;
    std::vector<std::unique_ptr<MediaFile>> files;
    std::vector<std::unique_ptr<MediaLink>> links;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    std::vector<std::unique_ptr<rules::RClip>> clips;

    explicit MatchRig(int quality = 4)
    {
        settings.loadDefaults();
        settings.applyQualityLevel(quality);
        matcher = std::make_unique<rules::RRulesMatcher>(&settings, &former, &bridge);
    }

    SynchroCache* addCache(const std::vector<uint32_t>& words, const std::string& name, bool registered = true)
    {
        files.push_back(std::make_unique<MediaFile>("/nonexistent/" + name));
        links.push_back(std::make_unique<MediaLink>(files.back().get()));
        caches.push_back(std::make_unique<SynchroCache>(links.back().get()));
        SynchroCache* c = caches.back().get();
        c->words = words;
        c->formed = !words.empty();
        if (registered)
            bridge.add(c, static_cast<int>(words.size() * kHop));
        return c;
    }

    // A clip over the whole of the cache's media, starting at startMs on the timeline.
    rules::RClip* addClip(SynchroCache* cache, int startMs, const std::string& name)
    {
        auto c = std::make_unique<rules::RClip>();
        c->id = static_cast<int>(clips.size());
        c->start = startMs;
        c->in = 0;
        c->duration = static_cast<int>(cache->words.size() * kHop);
        c->srcDuration = c->duration;
        c->cache = cache;
        c->media = cache->link;
        c->fileName = name + ".wav";
        c->baseName = name;
        c->mediaNo = c->id;
        clips.push_back(std::move(c));
        return clips.back().get();
    }

    rules::RClip* addClip(const std::vector<uint32_t>& words, int startMs, const std::string& name)
    {
        return addClip(addCache(words, name), startMs, name);
    }

    const rules::RMatchRecord* rough(rules::RClip* a, rules::RClip* b)
    {
        matcher->resetSearchCycle(0);
        matcher->addPairToQueue(a, b);
        return matcher->fileRecords.record(a->cache, b->cache, false);
    }

    const rules::RMatchRecord* refine(rules::RClip* a, rules::RClip* b, SpanT<int> spanA, SpanT<int> spanB,
                                      int marginMs = 2000)
    {
        matcher->resetSearchCycle(1);
        matcher->addPairToQueue(a, b, spanA, spanB, marginMs);
        return matcher->clipRecords.record(a->cache, b->cache, false);
    }
};

}  // namespace match_test
