#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "classic/LinkOrder.h"
#include "classic/MatchClipTable.h"

class MediaLink;
class Sequence;
class SynchroSequence;

namespace engine_v2 {

// What engine V2's rescue passes read, once the grouping has placed the clips.
struct RescueInputs {
    Sequence* sequence = nullptr;
    int quality = 0;
    const std::vector<MatchTableRecord>* records = nullptr;
    const std::map<MediaLink*, int64_t>* anchors = nullptr;  // pre-sync origin of each link
    int hop = 220;
    double fps = 25.0;
    double rate = 11025.0;
    float minGrade = 0.63f;
    bool trackPlace = false;                                  // the iterative sync placed whole tracks
    const std::map<MediaLink*, int>* groupOf = nullptr;       // iterative group of each link
    const std::map<MediaLink*, int64_t>* seeds = nullptr;     // iterative seat of each link
    const LinkMap<int64_t>* creationTimes = nullptr;          // container creation time of each link
    const SynchroSequence* synchro = nullptr;                 // the run's groups
};

// Runs the rescue passes in their fixed order, with their gates: track continuity, the opening
// pile bed anchor, recorder runs; without track place and an anchored pile the recorder zero
// anchor; without track place and with orphan groups the hub seed snap and orphan placement; at
// quality 4 and above the four short-video passes. Returns whether the pile anchored the bed.
bool runRescuePasses(const RescueInputs& in);

}  // namespace engine_v2
