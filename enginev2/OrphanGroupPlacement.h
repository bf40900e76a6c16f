#pragma once
#include <cstdint>
#include <map>
#include <optional>

#include "classic/LinkOrder.h"

class MediaLink;
class Sequence;

namespace engine_v2 {

// A member's clock for the orphan layout, in ms since 1970: the first positive of its media
// file's recording time and the file time that recording time replaced, else its creation time
// from `creationTimes`. Empty when that value is not after 1999 (a camera whose clock was never
// set), or when the link has no media file and no creation time.
std::optional<int64_t> orphanMemberClockMs(const MediaLink* link, const LinkMap<int64_t>& creationTimes);

}  // namespace engine_v2

// Lays the orphan groups out as packs beside the hub content: one recorded before the hub
// keeps its seat and pushes the hub groups behind it where they overlap, the others follow
// the hub content end to end in recording order. Moves the whole pack right when it starts
// before frame 0.
void placeOrphanHublessSyncGroups(Sequence* sequence, const std::map<MediaLink*, int>& groupOf,
                                  const LinkMap<int64_t>& creationTimes);
