#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "classic/MatchClipTable.h"

class MediaLink;
class Sequence;

namespace engine_v2 {

// A timeline that opens with a short pile of camera files and holds an mp3 music bed: seats
// the bed's media time zero at the end of the pile, its long audio-only partner a gap after
// that, and carries the other cameras and recorders along with the partner. True when the bed
// moved; false leaves the sequence as it was. `quality` is not read. `anchors` (the initial
// anchors) only pick the bed and count the kinds of media; positions come from the sequence.
bool applyOpeningPileBedAnchor(Sequence* sequence, int quality, const std::vector<MatchTableRecord>& records,
                               const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate);

}  // namespace engine_v2
