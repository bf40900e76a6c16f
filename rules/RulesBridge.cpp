#include "rules/RulesBridge.h"

#include <sys/stat.h>

#include <cmath>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesSequence.h"
#include "synchro/SynchroCache.h"

namespace rules {

RReader::~RReader() = default;
RCacheSource::~RCacheSource() = default;

std::vector<SpanT<int>> cacheMutedMs(const std::vector<uint32_t>& words, double hopMs, int durationMs)
{
    std::vector<SpanT<int>> spans;
    const size_t n = words.size();
    size_t i = 0;
    while (i < n) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        const size_t s = i;
        while (i < n && words[i] == 0)
            ++i;
        const size_t e = i;
        SpanT<int> span;
        span.start = static_cast<int>(std::floor(static_cast<double>(s) * hopMs));
        span.end = static_cast<int>(std::ceil(static_cast<double>(e) * hopMs));
        if (e == n && durationMs - static_cast<double>(n) * hopMs <= hopMs)
            span.end = durationMs;
        spans.push_back(span);
    }
    return spans;
}

RCacheBridge::RCacheBridge(double hop) : hopMs(hop) {}

RCacheBridge::~RCacheBridge() = default;

void RCacheBridge::add(SynchroCache* cache, int durationMs)
{
    if (!cache || !cache->formed)
        return;
    links[cache->link] = cache;
    RCacheData& data = caches[cache];
    data.blocks.clear();
    RCacheBlock block;
    block.from = 0;
    block.to = static_cast<int32_t>(cache->words.size());
    block.words = cache->words;
    data.blocks.push_back(std::move(block));
    data.spans.clear();
    for (const SpanT<int>& s : cacheMutedMs(cache->words, hopMs, durationMs))
        data.spans.push_back(s);
}

SynchroCache* RCacheBridge::cacheFor(const MediaLink* link) const
{
    auto it = links.find(link);
    return it == links.end() ? nullptr : it->second;
}

const RCacheData* RCacheBridge::cacheData(SynchroCache* cache) const
{
    if (!cache)
        return nullptr;
    auto it = caches.find(cache);
    return it == caches.end() ? nullptr : &it->second;
}

void RCacheBridge::mediaInfo(RClip* clip) const
{
    seqDefaultMediaInfo(clip);
    clip->cache = cacheFor(clip->media);
    clip->mutedSpans.clear();
    if (const RCacheData* data = cacheData(clip->cache))
        clip->mutedSpans.assign(data->spans.begin(), data->spans.end());
}

bool RCacheBridge::isRead(SynchroCache* cache, int fromWord, int toWord) const
{
    const RCacheData* data = cacheData(cache);
    if (!data)
        return false;
    for (const RCacheBlock& b : data->blocks)
        if (b.from <= fromWord && b.to >= toWord)
            return true;
    return false;
}

bool RCacheBridge::mediaOpenable(const RClip* clip) const
{
    if (!clip || !clip->media || !clip->media->mediaFile)
        return false;
    struct stat st;
    return ::stat(clip->media->mediaFile->path.c_str(), &st) == 0;
}

bool RCacheBridge::formFragment(RClip* clip, int, int)
{
    const RCacheData* data = clip ? cacheData(clip->cache) : nullptr;
    if (!data || data->blocks.empty())
        return false;
    if (!sequence) {
        clip->mutedSpans.assign(data->spans.begin(), data->spans.end());
        return true;
    }
    SynchroCache* cache = clip->cache;
    for (const auto& c : sequence->clips)
        if (c->cache == cache)
            c->mutedSpans.assign(data->spans.begin(), data->spans.end());
    return true;
}

void RCacheBridge::releaseMedia(const RClip*) {}

int RCacheBridge::unreadedBlocksCount(SynchroCache* cache) const
{
    return cacheData(cache) ? 0 : 1;
}

int RCacheBridge::remainedTimeMs(SynchroCache*) const
{
    return 0;
}

}  // namespace rules
