#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "classic/LinkClipMaps.h"
#include "classic/LinkFacts.h"
#include "classic/LinkOrder.h"
#include "model/Track.h"

namespace engine_v2 {

// The distinct video links of a track that have an initial anchor, by initial anchor; equal
// anchors in media-file order, so the walk is the same on every run.
inline std::vector<MediaLink*> trackVideoLinks(const Track& track, const std::map<MediaLink*, int64_t>& anchors)
{
    std::vector<MediaLink*> links = classic::trackLinks(track, [&](MediaLink* link) {
        return classic::hasVideo(link) && anchors.find(link) != anchors.end();
    });
    const MediaLinkOrder mediaOrder;
    std::sort(links.begin(), links.end(), [&](MediaLink* a, MediaLink* b) {
        const int64_t aa = anchors.at(a), ab = anchors.at(b);
        return aa != ab ? aa < ab : mediaOrder(a, b);
    });
    return links;
}

}  // namespace engine_v2
