/*
 * Fits short clips into the space ahead of a long take. It looks for a track with at least two
 * long clips (the pack) and another track that mixes short clips with long ones placed by sound,
 * then works through neighbouring firm clips of that second track. Which clips lie between two
 * firm ones is decided by the pre-sync anchors, but positions are read from the clips' current
 * starts, so a later pair sees the shoves and seats made for earlier pairs. Without a pack, a
 * second track or two firm clips, the sequence stays untouched.
 */
#include "enginev2/TrackPlaceMidPackGap.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "classic/LinkFacts.h"
#include "classic/LinkOrder.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace engine_v2 {

namespace {

constexpr double kPackMinSeconds = 300.0;   // a camera's long take
constexpr double kShortSeconds = 60.0;      // below: a short clip; at or above: a long one
constexpr float kFirmCrossRatio = 0.5f;     // a synced clip scoring this much is firmly placed
constexpr int64_t kMinFrames = 48;          // mids or shoves this small are left alone
constexpr int64_t kSlotToleranceFrames = 1;

// Gives 0 when the clip, its link or its file is missing; 0 passes neither the short nor the long
// test.
double mediaSeconds(const Clip* clip)
{
    return clip && clip->mediaLink && clip->mediaLink->mediaFile ? clip->mediaLink->mediaFile->durationSeconds : 0.0;
}

// Out minus in when the clip shows a source range, else its timeline duration; never negative.
int64_t clipLength(const Clip* clip)
{
    // Widened to 64 bits before subtracting, so extreme in and out points can't overflow.
    const int64_t range = static_cast<int64_t>(clip->out) - clip->in;
    const int64_t length = range > 0 ? range : clip->length;
    return std::max<int64_t>(0, length);
}

// A finished link vouches for each of its clips, even one that is not marked synced itself.
bool placedBySound(const Clip* clip)
{
    return clip->synced || (clip->mediaLink && clip->mediaLink->finished);
}

bool firmlySynced(const Clip* clip)
{
    return clip->synchroCrossRatio >= kFirmCrossRatio && clip->synced;
}

bool isShortMedia(double seconds)
{
    return seconds > 0.0 && seconds < kShortSeconds;
}

// One entry per clip, so a link with two clips appears twice with the same anchor. The anchor is
// the pre-sync one and does not follow the clip when it moves.
struct BItem {
    Clip* clip = nullptr;
    MediaLink* link = nullptr;
    int64_t anchor = 0;
    double duration = 0.0;
    bool anchored = false;
};

// Ties keep media-file order, then track order, so every run sorts alike.
void sortByAnchor(std::vector<BItem>& items)
{
    std::stable_sort(items.begin(), items.end(), [](const BItem& a, const BItem& b) {
        if (a.anchor != b.anchor)
            return a.anchor < b.anchor;
        return MediaLinkOrder()(a.link, b.link);
    });
}

// The first track with two or more long clips wins, even if a later track has more. `packTrack` is
// written only when a pack is returned.
std::vector<Clip*> findPack(const Sequence& sequence, const Track** packTrack)
{
    for (const auto& track : sequence.videoTracks) {
        if (!track)
            continue;
        std::vector<Clip*> pack;
        for (Clip* clip : track->clips)
            if (clip && clip->mediaLink && clip->mediaLink->mediaFile && mediaSeconds(clip) >= kPackMinSeconds)
                pack.push_back(clip);
        if (pack.size() < 2)
            continue;
        std::stable_sort(pack.begin(), pack.end(), [](const Clip* a, const Clip* b) {
            if (a->start != b->start)
                return a->start < b->start;
            return MediaLinkOrder()(a->mediaLink, b->mediaLink);
        });
        *packTrack = track.get();
        return pack;
    }
    return {};
}

// The other video track with the most short clips, among those holding a long clip placed by
// sound; the lower index wins a tie.
const Track* findMidTrack(const Sequence& sequence, const Track* packTrack)
{
    const Track* best = nullptr;
    size_t bestShorts = 0;
    for (const auto& track : sequence.videoTracks) {
        if (!track || track.get() == packTrack)
            continue;
        bool hasLongPlaced = false;
        size_t shorts = 0;
        for (const Clip* clip : track->clips) {
            if (!clip)
                continue;
            const double seconds = mediaSeconds(clip);
            if (seconds >= kShortSeconds && placedBySound(clip))
                hasLongPlaced = true;
            if (isShortMedia(seconds))
                ++shorts;
        }
        // bestShorts starts at 0 and the test is strict, so a track without short clips is never
        // chosen.
        if (hasLongPlaced && shorts > bestShorts) {
            best = track.get();
            bestShorts = shorts;
        }
    }
    return best;
}

// Shoves every clip with a media link at or after `from` later by `shove`, locked or not.
void shoveFrom(Sequence& sequence, int64_t from, int64_t shove)
{
    // A clip that starts before `from` stays put even when it runs past that point.
    for (Clip* clip : sequence.allClips())
        if (clip && clip->mediaLink && clip->start >= from)
            clip->start = static_cast<int32_t>(clip->start + shove);
}

// Seats the link so that `clip` starts at `cursor`, keeping its clips' in points aligned, and
// locks it there.
void seatLink(const LinkClips& links, const Clip* clip, int64_t cursor)
{
    // With cursor 1000 and an in point of 20 the origin is 980, so another clip of the link with
    // in point 50 lands at 1030.
    const int64_t origin = cursor - clip->in;
    for (Clip* c : links.of(clip->mediaLink)) {
        c->locked = true;
        c->analysedNotSynced = false;
        c->start = static_cast<int32_t>(origin + c->in);
    }
}

}  // namespace

void applyTrackPlaceMidPackGap(Sequence* sequence, const std::map<MediaLink*, int64_t>& anchors)
{
    if (!sequence || anchors.empty())
        return;

    const Track* packTrack = nullptr;
    const std::vector<Clip*> pack = findPack(*sequence, &packTrack);
    if (pack.empty())
        return;
    const Track* midTrack = findMidTrack(*sequence, packTrack);
    if (!midTrack)
        return;

    std::vector<BItem> items;
    for (Clip* clip : midTrack->clips) {
        if (!clip || !clip->mediaLink)
            continue;
        const auto anchor = anchors.find(clip->mediaLink);
        if (anchor == anchors.end())
            continue;
        BItem item;
        item.clip = clip;
        item.link = clip->mediaLink;
        item.anchor = anchor->second;
        item.duration = mediaSeconds(clip);
        // Two ways to be firm: a long clip placed by sound, or a clip of any length that is synced
        // with a high enough cross ratio. A short clip of the second kind bounds the groups and is
        // never moved as a mid.
        item.anchored = (item.duration >= kShortSeconds && placedBySound(clip)) || firmlySynced(clip);
        items.push_back(item);
    }
    sortByAnchor(items);

    std::vector<const BItem*> firm;
    for (const BItem& item : items)
        if (item.anchored)
            firm.push_back(&item);
    if (firm.size() < 2)
        return;

    // Shoves and seats below change clip starts without updating links.origin, so only the clip
    // lists may be relied on from here; seatLink reads nothing else.
    const LinkClips links = buildLinkClips(sequence);

    bool changed = false;
    for (size_t i = 0; i + 1 < firm.size(); ++i) {
        const BItem& lo = *firm[i];
        const BItem& hi = *firm[i + 1];

        std::vector<BItem> mids;
        int64_t midDur = 0;
        // Both bounds are strict: a clip whose anchor equals that of either firm clip does not
        // count as between them.
        for (const BItem& item : items) {
            if (item.anchored || !isShortMedia(item.duration) || item.anchor <= lo.anchor || item.anchor >= hi.anchor ||
                firmlySynced(item.clip))
                continue;
            mids.push_back(item);
            midDur += clipLength(item.clip);
        }
        if (mids.empty() || midDur <= kMinFrames)
            continue;

        // P is the pack clip whose start is nearest the later firm clip's current start; on equal
        // distance the earlier one in pack order stays.
        const Clip* p = nullptr;
        int64_t nearest = 0;
        for (const Clip* clip : pack) {
            const int64_t distance = std::llabs(static_cast<int64_t>(clip->start) - hi.clip->start);
            if (!p || distance < nearest) {
                p = clip;
                nearest = distance;
            }
        }
        // Q is the pack clip with the latest start strictly before P. When P is the first of the
        // pack there is no Q to lay the mids after, and the pair is skipped.
        const Clip* q = nullptr;
        for (const Clip* clip : pack)
            if (clip->start < p->start && (!q || clip->start > q->start))
                q = clip;
        if (!q)
            continue;

        const int64_t pStart = p->start;
        const int64_t qEnd = static_cast<int64_t>(q->start) + clipLength(q);
        const int64_t gap = pStart - qEnd;
        // Only the missing room is added: with Q ending at 1000, P starting at 1100 and 250 frames
        // of mids, the gap is 100 and the shove 150, which puts P at 1250, just where the mids
        // end.
        const int64_t shove = midDur - std::max<int64_t>(0, gap);
        if (shove > kMinFrames) {
            Log::info("[TRACK PLACE MID PACK] shove from %s by %+lld (midDur=%lld gap=%lld mids=%zu)",
                      classic::nameOf(p->mediaLink), static_cast<long long>(shove), static_cast<long long>(midDur),
                      static_cast<long long>(gap), mids.size());
            shoveFrom(*sequence, pStart, shove);
            changed = true;
        }

        // Q starts before P, so the shove left it where it was.
        int64_t cursor = qEnd;
        sortByAnchor(mids);
        for (const BItem& mid : mids) {
            // A mid already within a frame of its slot is not seated, so it doesn't gain the lock
            // here; the cursor still advances past it.
            if (std::llabs(static_cast<int64_t>(mid.clip->start) - cursor) > kSlotToleranceFrames) {
                seatLink(links, mid.clip, cursor);
                Log::info("[TRACK PLACE MID PACK] %s -> %lld", classic::nameOf(mid.link),
                          static_cast<long long>(cursor));
                changed = true;
            }
            cursor += clipLength(mid.clip);
        }
    }

    if (changed)
        resortTracks(sequence);
}

}  // namespace engine_v2
