#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "classic/LinkOrder.h"
#include "model/Clip.h"
#include "model/Track.h"

class Sequence;

// Clips by media link and link origins as the classic passes read them off a sequence, and the
// re-sort that every pass which moved clips ends with.
namespace classic {

// Working maps of a late pass: a link's clips in Sequence::allClips order, and the timeline
// frame at which the link's media frame 0 now lies (smallest start - in over its clips).
using ExactClipsOfLink = LinkMap<std::vector<Clip*>>;
using ExactAnchors = LinkMap<int64_t>;

// A link's clips in Sequence::allClips order; clips without a media link are left out.
ExactClipsOfLink clipsByLink(const Sequence* sequence);
// Both maps from the sequence's clips as they stand; clips without a media link are left out.
void buildExactLinkMaps(const Sequence* sequence, ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors);

// Re-sorts every video track and then every audio track by start (stable); nothing for a null
// sequence.
void sortSequenceTracks(Sequence* sequence);
// sortSequenceTracks, then the duration.
void resortSequenceTracks(Sequence* sequence);
// Re-sorts every audio track by start (stable), then the duration; for passes that move only
// audio clips.
void resortAudioTracks(Sequence* sequence);

// The links of a track's clips, in clip order, each once, that `keep` accepts.
template <typename Keep>
std::vector<MediaLink*> trackLinks(const Track& track, Keep keep)
{
    std::vector<MediaLink*> links;
    for (const Clip* clip : track.clips) {
        MediaLink* link = clip ? clip->mediaLink : nullptr;
        if (!link || !keep(link))
            continue;
        if (std::find(links.begin(), links.end(), link) == links.end())
            links.push_back(link);
    }
    return links;
}

// The link's value in `anchors` into `out`; false, `out` untouched, when the link has none.
inline bool lookUp(const LinkMap<int64_t>& anchors, MediaLink* link, int64_t& out)
{
    const auto it = anchors.find(link);
    if (it == anchors.end())
        return false;
    out = it->second;
    return true;
}

// The first locked clip of `clips`, or null.
inline const Clip* firstLocked(const std::vector<Clip*>& clips)
{
    for (const Clip* clip : clips)
        if (clip->locked)
            return clip;
    return nullptr;
}

// One of the link's clips is locked.
inline bool hasLockedClip(const ExactClipsOfLink& clipsOfLink, MediaLink* link)
{
    const auto it = clipsOfLink.find(link);
    return it != clipsOfLink.end() &&
           std::any_of(it->second.begin(), it->second.end(), [](const Clip* c) { return c && c->locked; });
}

}  // namespace classic
