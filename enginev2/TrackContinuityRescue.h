#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "classic/MatchClipTable.h"

class MediaLink;
class Sequence;

namespace engine_v2 {

// Runs right after placement. Two phases over the video tracks:
// 1. two back-to-back files of one camera family (by their initial anchors) whose later file
//    now sits near the start while the earlier one sits far later, unsolved, are put back in
//    order at the start of the timeline; at most one pair per call;
// 2. a camera file near the start (not the first of its track) is handed over next to a video
//    of another family far later, when a strong record puts it there.
// The earlier file of a rescued pair moves even when locked; the later file, what sits with it
// and a handed-over file stay when they have a locked clip. Clips it moves lose their locked
// mark. Returns true when it moved anything.
bool applyTrackContinuityRescue(Sequence* sequence, const std::vector<MatchTableRecord>& records,
                                const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate);

}  // namespace engine_v2
