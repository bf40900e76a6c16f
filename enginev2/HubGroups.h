#pragma once
#include <cstdint>
#include <map>
#include <vector>

class MediaLink;
class Sequence;

// The iterative sync's groups seen from the hub: groups holding a long audio-only recording
// (hub groups) and groups of two or more links without one that still hold more than short
// videos (orphan groups, which have no position relative to the hub).
namespace engine_v2 {

struct SyncGroup {
    int id = -1;
    std::vector<MediaLink*> members;  // media-file order
};

// Groups of two or more non-null links, by ascending group id.
std::vector<SyncGroup> buildSyncGroups(const std::map<MediaLink*, int>& groupOf);

// An audio-only recording of 300 s or more.
bool isHubLink(const MediaLink* link);
// A video of more than 0 and less than 90 s.
bool isShortVideoLink(const MediaLink* link);
bool isHubGroup(const SyncGroup& group);
// Not a hub group, and some member is not a short video.
bool isOrphanGroup(const SyncGroup& group);

}  // namespace engine_v2

// At least one hub group and at least one orphan group.
bool hasOrphanHublessSyncGroups(const std::map<MediaLink*, int>& groupOf);

// Re-seats the short videos (under 60 s) of the longest hub's group where the iterative seeds
// put them relative to the hub. Does nothing unless orphan hubless groups exist.
void snapHubPackToIterativeSeeds(Sequence* sequence, const std::map<MediaLink*, int>& groupOf,
                                 const std::map<MediaLink*, int64_t>& seeds);
