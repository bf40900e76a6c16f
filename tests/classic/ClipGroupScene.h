#pragma once

// A small scene for the clip-group building: media links with one clip each at a chosen
// timeline origin, one fingerprint cache per link and match records whose shifts are given in
// frames (25 fps over 11025 Hz fingerprints: 441 samples a frame).

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classic/MatchClipTable.h"
#include "classic/PlacerTimeline.h"
#include "classic/SynchroSequence.h"
#include "synchro/SynchroCache.h"

namespace clip_group_test {

constexpr int kHop = 220;
constexpr double kFps = 25.0;
constexpr double kRate = 11025.0;
constexpr int kSamplesPerFrame = 441;
// Position of a link that no step placed.
constexpr int64_t kUnplaced = INT64_MIN;

struct GroupScene {
    tarvelo::test::PlacerTimeline tl{kFps};
    SynchroSequence ss{tl.seq};
    std::map<MediaLink*, std::unique_ptr<SynchroCache>> caches;  // looked up only
    std::vector<MatchTableRecord> records;

    // A link whose clip puts its media frame 0 at `origin` (a negative origin trims the head).
    MediaLink* media(const std::string& name, int64_t origin, bool video, double seconds)
    {
        Clip* clip = video ? tl.video(0, "/shoot/" + name, 0, 250) : tl.audio(0, "/shoot/" + name, 0, 250);
        if (origin >= 0) {
            clip->start = static_cast<int>(origin);
        } else {
            clip->in = static_cast<int>(-origin);
            clip->out = clip->in + clip->length;
        }
        tarvelo::test::PlacerTimeline::file(clip)->durationSeconds = seconds;
        return clip->mediaLink;
    }
    MediaLink* video(const std::string& name, int64_t origin, double seconds = 120.0)
    {
        return media(name, origin, true, seconds);
    }
    MediaLink* recorder(const std::string& name, int64_t origin, double seconds = 600.0)
    {
        return media(name, origin, false, seconds);
    }

    SynchroCache* cache(MediaLink* link)
    {
        auto& slot = caches[link];
        if (!slot)
            slot = std::make_unique<SynchroCache>(link);
        return slot.get();
    }

    // A valid record saying that b's media frame 0 lies `samples` fingerprint samples after a's.
    MatchTableRecord& matchSamples(MediaLink* a, MediaLink* b, int64_t samples, float score = 0.99f,
                                   int count = 300)
    {
        MatchTableRecord r;
        r.cacheA = cache(a);
        r.cacheB = cache(b);
        r.valid = 1;
        r.rates.valid = 1;
        r.rates.roughRate = score;
        r.rates.refineRate = score;
        r.rates.grade = 0.9f;
        r.rates.area = 0.9f;
        r.rates.overlap = count;
        // A record's shift is the first link's position minus the second's.
        r.rates.precise = static_cast<int32_t>(-samples);
        r.rates.hasPrecise = 1;
        records.push_back(r);
        return records.back();
    }
    // The same with the offset in whole frames.
    MatchTableRecord& match(MediaLink* a, MediaLink* b, int64_t frames, float score = 0.99f, int count = 300)
    {
        return matchSamples(a, b, frames * kSamplesPerFrame, score, count);
    }

    void build()
    {
        ss.loadSynchroCaches();
        ss.buildClipGroups(records, records, kHop, kFps, kRate);
    }

    const SynchroSequence::SynchroClipGroup* groupOf(MediaLink* link) const
    {
        for (const auto& g : ss.groups)
            for (MediaLink* member : g.links)
                if (member == link)
                    return &g;
        return nullptr;
    }
    // The link's solved position in its group, kUnplaced when it has none.
    int64_t pos(MediaLink* link) const
    {
        const auto* g = groupOf(link);
        if (!g)
            return kUnplaced;
        auto it = g->solved.find(link);
        return it == g->solved.end() ? kUnplaced : it->second;
    }
    size_t groupSize(MediaLink* link) const
    {
        const auto* g = groupOf(link);
        return g ? g->links.size() : 0;
    }
};

}  // namespace clip_group_test
