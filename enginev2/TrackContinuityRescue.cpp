#include "enginev2/TrackContinuityRescue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "classic/LinkFacts.h"
#include "classic/ReDivorizaLog.h"
#include "enginev2/ReDivorizaPolicy.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace engine_v2 {
namespace {

using classic::nameOf;

// Phase 1: the pair sat back to back before grouping and the later file is now near the start
// while the earlier one lies far later.
constexpr int64_t kMaxInitialGap = 6000;
constexpr int64_t kDurationSlack = 12;
constexpr int64_t kMaxNextOrigin = 1200;
constexpr int64_t kMinPrevLead = 10000;
constexpr double kShortVideoSeconds = 90.0;
constexpr float kSolvedCrossRatio = 0.999f;
constexpr int64_t kReseatPad = 3;
constexpr int64_t kCompanionReach = 48;

// Phase 2: a video near the start with a strong match far later.
constexpr int64_t kMaxHandoffOrigin = 6000;
constexpr float kHandoffGrade = 0.6f;
constexpr float kHandoffRefineRate = 0.97f;
constexpr float kHandoffMaxRate = 0.9f;
constexpr int64_t kMinHandoffLead = 5000;
constexpr int64_t kMaxHandoffReach = 1200;

int64_t anchorOr(const std::map<MediaLink*, int64_t>& anchors, MediaLink* link, int64_t fallback)
{
    const auto it = anchors.find(link);
    return it == anchors.end() ? fallback : it->second;
}

const std::string& fileNameOrEmpty(const MediaLink* link)
{
    static const std::string none;
    return link && link->mediaFile ? link->mediaFile->fileName : none;
}

// The distinct camera-family links of the track, in clip order.
std::vector<MediaLink*> templatedVideos(const Track& track)
{
    std::vector<MediaLink*> out;
    std::set<const MediaLink*> seen;
    for (Clip* clip : track.clips) {
        if (!clip || !clip->mediaLink || !seen.insert(clip->mediaLink).second)
            continue;
        if (!videoTemplateFamilyKey(clip->mediaLink).empty())
            out.push_back(clip->mediaLink);
    }
    return out;
}

// Media files in creation order, links without one last; equal ranks keep clip order.
int64_t mediaRank(const MediaLink* link)
{
    return link && link->mediaFile ? static_cast<int64_t>(link->mediaFile->id) : INT64_MAX;
}

bool fileNameLess(const MediaLink* a, const MediaLink* b)
{
    return fileNameOrEmpty(a) < fileNameOrEmpty(b);
}

bool mediaRankLess(const MediaLink* a, const MediaLink* b)
{
    return mediaRank(a) < mediaRank(b);
}

// The track's camera-family videos by pre-sync anchor (0 without one); `tieLess` orders equal
// anchors, and what it leaves tied keeps clip order.
std::vector<MediaLink*> templatedVideosByAnchor(const Track& track, const std::map<MediaLink*, int64_t>& anchors,
                                                bool (*tieLess)(const MediaLink*, const MediaLink*))
{
    std::vector<MediaLink*> videos = templatedVideos(track);
    std::stable_sort(videos.begin(), videos.end(), [&](MediaLink* a, MediaLink* b) {
        const int64_t anchorA = anchorOr(anchors, a, 0);
        const int64_t anchorB = anchorOr(anchors, b, 0);
        if (anchorA != anchorB)
            return anchorA < anchorB;
        return tieLess(a, b);
    });
    return videos;
}

bool solvedClip(const Clip* clip)
{
    return clip->synced || clip->synchroCrossRatio >= kSolvedCrossRatio;
}

bool hasSolvedSeat(const LinkClips& links, const MediaLink* link)
{
    const auto& clips = links.of(link);
    return std::any_of(clips.begin(), clips.end(), [](const Clip* c) { return solvedClip(c); });
}

bool hasStrictlySolvedClip(const LinkClips& links, const MediaLink* link)
{
    const auto& clips = links.of(link);
    return std::any_of(clips.begin(), clips.end(),
                       [](const Clip* c) { return solvedClip(c) && !c->analysedNotSynced; });
}

bool shortVideo(const MediaLink* link)
{
    const MediaFile* file = link ? link->mediaFile : nullptr;
    return file && file->hasVideo && file->durationSeconds > 0.0 && file->durationSeconds < kShortVideoSeconds;
}

// A rescued link now sits where its sound or its track puts it, no longer on a positional seat,
// so its clips lose the locked mark. True when its clips moved.
bool moveAndMarkRescued(LinkClips& links, MediaLink* link, int64_t delta)
{
    links.shift(link, delta);
    markLinkSynced(links, link);
    for (Clip* clip : links.of(link))
        clip->locked = false;
    return delta != 0 && !links.of(link).empty();
}

// False when the earlier file (or, for two short videos, the later one) already has a seat
// worth keeping; a seat of the earlier file is reported.
bool pairNeedsRescue(const LinkClips& links, MediaLink* prev, MediaLink* next)
{
    bool skip = false;
    if (shortVideo(prev) && shortVideo(next)) {
        if (hasStrictlySolvedClip(links, prev))
            skip = true;
        else if (hasStrictlySolvedClip(links, next))
            return false;
        else
            skip = hasSolvedSeat(links, prev);
    } else {
        skip = hasSolvedSeat(links, prev);
    }
    if (skip)
        Log::info("[V2 TRACK CONTINUITY RESCUE SKIP] %s already has a solved seat", nameOf(prev));
    return !skip;
}

// Puts prev at 0 (locked or not) and next, with whatever sits with it and is not locked, its
// initial distance after it; a locked link stays without a line of its own. True when any clip
// moved.
bool rescuePair(LinkClips& links, MediaLink* prev, MediaLink* next, int64_t gap)
{
    const int64_t originNext = links.originOr(next, 0);
    const int64_t shift = gap + kReseatPad - originNext;
    const LinkMap<int64_t> snapshot = links.origin;
    bool moved = false;
    bool blocked = false;
    for (const auto& [link, origin] : snapshot) {
        if (link != next && std::llabs(origin - originNext) > kCompanionReach)
            continue;
        if (links.locked(link)) {
            blocked = blocked || shift != 0;
            continue;
        }
        moved = moveAndMarkRescued(links, link, shift) || moved;
    }
    moved = moveAndMarkRescued(links, prev, -links.originOr(prev, 0)) || moved;
    if (moved || blocked)
        Log::info("[V2 TRACK CONTINUITY RESCUE] %s before %s gap=%lld%s", nameOf(prev), nameOf(next),
                  static_cast<long long>(gap), moved ? "" : " blocked by a locked clip");
    return moved;
}

bool rescueTrackContinuity(Sequence* sequence, LinkClips& links, const std::map<MediaLink*, int64_t>& anchors)
{
    for (const auto& track : sequence->videoTracks) {
        if (!track)
            continue;
        const std::vector<MediaLink*> videos = templatedVideosByAnchor(*track, anchors, &fileNameLess);
        if (videos.size() < 2)
            continue;
        for (size_t i = 1; i < videos.size(); ++i) {
            MediaLink* prev = videos[i - 1];
            MediaLink* next = videos[i];
            if (videoTemplateFamilyKey(prev) != videoTemplateFamilyKey(next))
                continue;
            const auto anchorPrev = anchors.find(prev);
            const auto anchorNext = anchors.find(next);
            if (anchorPrev == anchors.end() || anchorNext == anchors.end())
                continue;
            const int64_t gap = anchorNext->second - anchorPrev->second;
            if (gap < 1 || gap > kMaxInitialGap)
                continue;
            if (prev->mediaFile && prev->mediaFile->durationFrames > 0 &&
                gap > static_cast<int64_t>(prev->mediaFile->durationFrames) + kDurationSlack)
                continue;
            if (!links.hasOrigin(prev) || !links.hasOrigin(next))
                continue;
            const int64_t originPrev = links.originOr(prev, 0);
            const int64_t originNext = links.originOr(next, 0);
            if (originNext > kMaxNextOrigin || originPrev < originNext + kMinPrevLead)
                continue;
            if (!pairNeedsRescue(links, prev, next))
                continue;
            // One pair per call, also when its locks left nothing to move.
            return rescuePair(links, prev, next, gap);
        }
    }
    return false;
}

struct Handoff {
    MediaLink* partner = nullptr;
    float grade = 0.0f;
    int64_t position = 0;
};

// The strongest record that puts v next to a video of another family far later.
Handoff bestHandoff(const LinkClips& links, MediaLink* v, const std::vector<MatchTableRecord>& records, int hop,
                    double fps, double rate)
{
    const int64_t originV = links.originOr(v, 0);
    const std::string keyV = videoTemplateFamilyKey(v);
    Handoff best;
    best.position = originV;
    for (const MatchTableRecord& record : records) {
        const MatchRates& r = record.rates;
        if (r.grade < kHandoffGrade || r.refineRate < kHandoffRefineRate || r.maxRate < kHandoffMaxRate)
            continue;
        MediaLink* a = classic::firstLink(record);
        MediaLink* b = classic::secondLink(record);
        if (!a || !b || a == b)
            continue;
        const bool vIsA = a == v;
        if (!vIsA && b != v)
            continue;
        MediaLink* partner = vIsA ? b : a;
        if (!classic::hasVideo(partner))
            continue;
        const std::string keyPartner = videoTemplateFamilyKey(partner);
        if (keyPartner.empty() || keyPartner == keyV || !links.hasOrigin(partner))
            continue;
        const int64_t originPartner = links.originOr(partner, 0);
        if (originPartner < originV + kMinHandoffLead)
            continue;
        const int64_t s = ReDivorizaLog::shiftFramesForRecord(record, hop, fps, rate);
        const int64_t position = vIsA ? originPartner + s : originPartner - s;
        if (position < originV + kMinHandoffLead || std::llabs(position - originPartner) > kMaxHandoffReach)
            continue;
        if (!(r.grade > best.grade))
            continue;
        best.partner = partner;
        best.grade = r.grade;
        best.position = position;
    }
    return best;
}

bool handOffVideos(Sequence* sequence, LinkClips& links, const std::vector<MatchTableRecord>& records,
                   const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate)
{
    bool moved = false;
    for (const auto& track : sequence->videoTracks) {
        if (!track)
            continue;
        // Equal anchors keep media-file order, so the first of the track is the same every run.
        const std::vector<MediaLink*> videos = templatedVideosByAnchor(*track, anchors, &mediaRankLess);
        if (videos.size() < 2)
            continue;
        for (size_t i = 1; i < videos.size(); ++i) {
            MediaLink* v = videos[i];
            if (!links.hasOrigin(v) || links.originOr(v, 0) > kMaxHandoffOrigin)
                continue;
            const Handoff best = bestHandoff(links, v, records, hop, fps, rate);
            if (!best.partner)
                continue;
            if (links.locked(v)) {
                Log::info("[V2 VIDEO HANDOFF RESCUE] %s -> %s position=%lld grade=%.4f blocked by a locked clip",
                          nameOf(v), nameOf(best.partner), static_cast<long long>(best.position),
                          static_cast<double>(best.grade));
                continue;
            }
            moveAndMarkRescued(links, v, best.position - links.originOr(v, 0));
            Log::info("[V2 VIDEO HANDOFF RESCUE] %s -> %s position=%lld grade=%.4f", nameOf(v), nameOf(best.partner),
                      static_cast<long long>(best.position), static_cast<double>(best.grade));
            moved = true;
        }
    }
    return moved;
}

}  // namespace

bool applyTrackContinuityRescue(Sequence* sequence, const std::vector<MatchTableRecord>& records,
                                const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate)
{
    if (!sequence || sequence->videoTracks.empty())
        return false;
    LinkClips links = buildLinkClips(sequence);
    const bool rescued = rescueTrackContinuity(sequence, links, anchors);
    const bool handedOff = handOffVideos(sequence, links, records, anchors, hop, fps, rate);
    if (!rescued && !handedOff)
        return false;
    resortTracks(sequence);
    return true;
}

}  // namespace engine_v2
