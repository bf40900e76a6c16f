#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classic/LinkOrder.h"

class Clip;
class MediaLink;
class Sequence;

// What engine V2's rescue passes share: the clips of each media link and where the link's media
// time zero sits on the timeline (its origin), kept current as the pass moves links. Maps are
// walked in media-file order, so a pass gives the same result on every run.
namespace engine_v2 {

struct LinkClips {
    LinkMap<std::vector<Clip*>> clips;  // per link, in Sequence::allClips order
    LinkMap<int64_t> origin;            // per link, smallest clip start - in point

    bool hasOrigin(const MediaLink* link) const;
    // The link's origin, or `fallback` when it has no clip on the sequence.
    int64_t originOr(const MediaLink* link, int64_t fallback) const;
    // Some clip of the link carries the locked flag.
    bool locked(const MediaLink* link) const;
    // Moves every clip of the link by `delta` frames and its origin with it; flags untouched.
    // Passes that honour the locked flag test it first.
    void shift(MediaLink* link, int64_t delta);
    const std::vector<Clip*>& of(const MediaLink* link) const;
};

// Clips with a media link, video tracks first, then audio tracks.
LinkClips buildLinkClips(const Sequence* sequence);

// The link of each media file name among clips whose link has a media file; where links share
// a name, the last in Sequence::allClips order.
std::map<std::string, MediaLink*> linksByFileName(const Sequence* sequence);

// Synced, no longer analysed-but-unsynced, cross ratio at least 1.0.
void markClipSynced(Clip* clip);
void markLinkSynced(const LinkClips& links, const MediaLink* link);
// Every clip of the link at start = in point + `origin`, marked synced; `origin` becomes the
// link's origin. Passes that honour the locked flag test it first.
void seatLinkSynced(LinkClips& links, MediaLink* link, int64_t origin);

// Re-sorts every video track, then every audio track, by start (stable), and updates the
// sequence's duration. Called once by a pass that moved anything.
void resortTracks(Sequence* sequence);

// The keys of a map keyed by link pointers, in media-file order (the map's own order is by
// pointer value, which differs between runs).
template <typename Map>
std::vector<MediaLink*> linksInMediaOrder(const Map& map)
{
    LinkSet ordered;
    for (const auto& entry : map)
        if (entry.first)
            ordered.insert(entry.first);
    return std::vector<MediaLink*>(ordered.begin(), ordered.end());
}

}  // namespace engine_v2
