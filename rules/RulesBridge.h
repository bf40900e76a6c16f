#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "model/Clip.h"

class MediaLink;
class SynchroCache;

namespace rules {

struct RClip;
struct RSequence;

// One available stretch of a fingerprint: words [from, to).
struct RCacheBlock {
    int32_t from = 0;
    int32_t to = 0;
    std::vector<uint32_t> words;
};

// What the engine knows of one cache: muted spans (ms from the media start, ascending) and blocks.
struct RCacheData {
    std::deque<SpanT<int>> spans;
    std::deque<RCacheBlock> blocks;
};

// Reading side: is a stretch of a clip's fingerprint available, read it, release it.
class RReader {
public:
    virtual ~RReader();
    virtual bool isRead(SynchroCache* cache, int fromWord, int toWord) const = 0;
    virtual bool mediaOpenable(const RClip* clip) const = 0;
    virtual bool formFragment(RClip* clip, int fromWord, int toWord) = 0;
    virtual void releaseMedia(const RClip* clip) = 0;
    virtual int unreadedBlocksCount(SynchroCache* cache) const = 0;
    virtual int remainedTimeMs(SynchroCache* cache) const = 0;
};

// Per-cache data for the comparator.
class RCacheSource {
public:
    virtual ~RCacheSource();
    virtual const RCacheData* cacheData(SynchroCache* cache) const = 0;
};

// Both interfaces over caches the host formed in full before the engine starts.
class RCacheBridge : public RReader, public RCacheSource {
public:
    explicit RCacheBridge(double hopMs);
    ~RCacheBridge() override;

    void add(SynchroCache* cache, int durationMs);
    SynchroCache* cacheFor(const MediaLink* link) const;
    const RCacheData* cacheData(SynchroCache* cache) const override;
    void mediaInfo(RClip* clip) const;

    bool isRead(SynchroCache* cache, int fromWord, int toWord) const override;
    bool mediaOpenable(const RClip* clip) const override;
    bool formFragment(RClip* clip, int fromWord, int toWord) override;
    void releaseMedia(const RClip* clip) override;
    int unreadedBlocksCount(SynchroCache* cache) const override;
    int remainedTimeMs(SynchroCache* cache) const override;

    double hopMs = 0.0;
    std::unordered_map<const MediaLink*, SynchroCache*> links;
    std::unordered_map<const SynchroCache*, RCacheData> caches;
    RSequence* sequence = nullptr;
};

// One span per maximal run of zero words, in ms; a run at the end reaches durationMs when the
// media ends within one word after the last word.
std::vector<SpanT<int>> cacheMutedMs(const std::vector<uint32_t>& words, double hopMs, int durationMs);

// Rebuilds the placed groups and place memo of the rules sequence from the placement numbers
// kept on the project clips.
void seqImportPlacement(RSequence* seq);

}  // namespace rules
