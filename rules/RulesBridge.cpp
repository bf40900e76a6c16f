/*
 * Supplies the rules engine with media data from synchro caches that are already formed, and with
 * placement data from the project's clips. A cache has to be registered through add before
 * mediaInfo can attach it to a clip by media link; the other cache queries answer from the same
 * two maps. Since the data is complete when it arrives, no reading time remains and releasing
 * media does nothing. The caches are borrowed and must outlive their use here. seqImportPlacement
 * works apart from the bridge and fills in groups, order and neighbours on the sequence.
 */
#include "rules/RulesBridge.h"

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <unordered_map>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesSequence.h"
#include "synchro/SynchroCache.h"

namespace rules {

RReader::~RReader() = default;
RCacheSource::~RCacheSource() = default;

// Turns each run of zero words into one span, rounded outwards to whole milliseconds. With a hop
// of 2.5, zero words 1 and 2 run from 2.5 to 7.5 and give the span 2 to 8.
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
        // A run up to the last word takes the media's end when the words reach it to within one
        // hop. Four words of 2.5 ms cover 10 ms: media of 12 ms ends the span at 12, media of 20
        // ms leaves it at 10.
        if (e == n && durationMs - static_cast<double>(n) * hopMs <= hopMs)
            span.end = durationMs;
        spans.push_back(span);
    }
    return spans;
}

RCacheBridge::RCacheBridge(double hop) : hopMs(hop) {}

RCacheBridge::~RCacheBridge() = default;

// Adding a cache again rebuilds its entry instead of growing it, and a second cache for the same
// link takes over the lookup by link.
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
    // The defaults come first so that the cache and muted spans set below are the ones that stand.
    // A clip whose link has no cache ends with no muted spans.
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
    // The range must fit inside a single block. After add with 100 words, 0 to 100 counts as read
    // and 0 to 101 does not.
    for (const RCacheBlock& b : data->blocks)
        if (b.from <= fromWord && b.to >= toWord)
            return true;
    return false;
}

bool RCacheBridge::mediaOpenable(const RClip* clip) const
{
    if (!clip || !clip->media || !clip->media->mediaFile)
        return false;
    // Only tests that the path can be found; the file itself is not opened.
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
    // The spans belong to the cache, so the clips of the sequence that share it are all refreshed,
    // not just the one passed in.
    for (const auto& c : sequence->clips)
        if (c->cache == cache)
            c->mutedSpans.assign(data->spans.begin(), data->spans.end());
    return true;
}

void RCacheBridge::releaseMedia(const RClip*) {}

int RCacheBridge::unreadedBlocksCount(SynchroCache* cache) const
{
    // A registered cache is held whole; an unknown or null one reports one block as outstanding.
    return cacheData(cache) ? 0 : 1;
}

int RCacheBridge::remainedTimeMs(SynchroCache*) const
{
    return 0;
}

void seqImportPlacement(RSequence* seq)
{
    if (!seq)
        return;
    std::unordered_map<const Clip*, RClip*> byProject;
    for (const auto& c : seq->clips)
        if (c->source)
            byProject[c->source] = c.get();
    // Runs as a second pass, and emplace keeps existing entries, so a project clip that is itself
    // a source stays mapped to its own engine clip and linked clips only fill the gaps.
    for (const auto& c : seq->clips)
        if (c->source)
            for (const Clip* linked : c->source->links)
                byProject.emplace(linked, c.get());
    auto mapped = [&](const Clip* p) -> RClip* {
        auto it = p ? byProject.find(p) : byProject.end();
        return it == byProject.end() ? nullptr : it->second;
    };

    for (const auto& track : seq->tracks) {
        RGroupSet& set = track->placedGroups;
        set.clearAll();
        // Numbers are matched within one track, so the same number on two tracks makes two groups.
        // Clips without a number get a group each: 4, 4, -1, -1 gives three groups.
        std::map<int, RGroup*> byNumber;
        for (RClip* c : track->physical) {
            const int number = c->source ? c->source->placedGroupId : -1;
            RGroup* group = nullptr;
            if (number >= 0) {
                auto it = byNumber.find(number);
                if (it != byNumber.end())
                    group = it->second;
            }
            if (!group) {
                group = set.at(set.createGroup());
                group->track = track.get();
                if (number >= 0)
                    byNumber[number] = group;
            }
            group->add(c);
        }

        const auto& list = track->physical;
        // A separate loop, because placedGroup is read back from the groups that the loop above
        // has just filled.
        for (size_t i = 0; i < list.size(); ++i) {
            RClip* c = list[i];
            const Clip* p = c->source;
            // A memorized order or start wins when it is not negative; otherwise the present
            // position and start are used.
            c->initialOrder = p && p->memorizedIndex >= 0 ? p->memorizedIndex : static_cast<int>(i);
            c->initialStart = p && p->memorizedStart >= 0 ? msFromFrames(p->memorizedStart, seq->fps) : c->start;
            c->pInitialTrack = track.get();
            c->placedGroup = c->groupOfType(GroupTypePlaced);
            RClip* before = p ? mapped(p->prevOnTrack) : nullptr;
            RClip* after = p ? mapped(p->nextOnTrack) : nullptr;
            // The project's neighbour is preferred when it maps to an engine clip; otherwise the
            // neighbour in the track's list is used, with null at either end.
            c->clipBefore = before ? before : (i > 0 ? list[i - 1] : nullptr);
            c->clipAfter = after ? after : (i + 1 < list.size() ? list[i + 1] : nullptr);
            // Copies three chosen bits and keeps the flags already set: placeFlags of 0x0F adds
            // 0x0D, leaving out 0x02.
            if (p)
                c->flags |= static_cast<uint16_t>(p->placeFlags & (0x01 | 0x04 | 0x08));
        }
    }
}

}  // namespace rules
