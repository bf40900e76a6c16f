/*
 * Lets a rescue pass move all clips of a media link as one. buildLinkClips fills the clip lists
 * and origins together, and shift and seatLinkSynced then update both, so later lookups see the
 * new place. The lists point at the sequence's own clips, so a move takes effect at once, but
 * track order is only restored by resortTracks.
 */
#include "enginev2/V2LinkClips.h"

#include "classic/LinkClipMaps.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace engine_v2 {

// The map's keys are non-const pointers; the cast serves the lookup only.
bool LinkClips::hasOrigin(const MediaLink* link) const
{
    return origin.find(const_cast<MediaLink*>(link)) != origin.end();
}

int64_t LinkClips::originOr(const MediaLink* link, int64_t fallback) const
{
    const auto it = origin.find(const_cast<MediaLink*>(link));
    return it == origin.end() ? fallback : it->second;
}

// False for a link without clips, since its list is empty.
bool LinkClips::locked(const MediaLink* link) const
{
    for (const Clip* clip : of(link))
        if (clip->locked)
            return true;
    return false;
}

void LinkClips::shift(MediaLink* link, int64_t delta)
{
    if (!link || delta == 0)
        return;
    for (Clip* clip : of(link))
        clip->start = static_cast<int32_t>(clip->start + delta);
    // All clips move by the same delta, so the smallest start minus in point does too, and no
    // rescan is needed.
    const auto it = origin.find(link);
    if (it != origin.end())
        it->second += delta;
}

const std::vector<Clip*>& LinkClips::of(const MediaLink* link) const
{
    // Static, so the returned reference stays valid for an unknown link.
    static const std::vector<Clip*> none;
    const auto it = clips.find(const_cast<MediaLink*>(link));
    return it == clips.end() ? none : it->second;
}

LinkClips buildLinkClips(const Sequence* sequence)
{
    LinkClips links;
    classic::buildExactLinkMaps(sequence, links.clips, links.origin);
    return links;
}

std::map<std::string, MediaLink*> linksByFileName(const Sequence* sequence)
{
    std::map<std::string, MediaLink*> byName;
    if (!sequence)
        return byName;
    for (Clip* clip : sequence->allClips())
        if (clip && clip->mediaLink && clip->mediaLink->mediaFile)
            byName[clip->mediaLink->mediaFile->fileName] = clip->mediaLink;
    return byName;
}

void markClipSynced(Clip* clip)
{
    if (!clip)
        return;
    clip->synced = true;
    clip->analysedNotSynced = false;
    // Only ever raises the ratio: 0.6 becomes 1.0, while 1.4 stays.
    if (clip->synchroCrossRatio < 1.0f)
        clip->synchroCrossRatio = 1.0f;
}

void markLinkSynced(const LinkClips& links, const MediaLink* link)
{
    for (Clip* clip : links.of(link))
        markClipSynced(clip);
}

void seatLinkSynced(LinkClips& links, MediaLink* link, int64_t origin)
{
    for (Clip* clip : links.of(link)) {
        clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->in) + origin);
        markClipSynced(clip);
    }
    links.origin[link] = origin;
}

void resortTracks(Sequence* sequence)
{
    classic::resortSequenceTracks(sequence);
}

}  // namespace engine_v2
