#pragma once
#include <vector>

#include "classic/MatchClipTable.h"

class Sequence;

namespace engine_v2 {

// Drags a short video (under 120 s) that was left near the start of the timeline (origin at
// most 20000 frames) next to the far later video (origin 100000 frames or more) that a strong
// record (refine rate 0.9) ties it to, where the record puts it: only for a record shift of at
// most 48 frames and a drag of more than 48 frames. Links with a locked clip, or with a clip
// analysed but not synced, stay. One scan over the records.
void applyShortVideoTailMateDrag(Sequence* sequence, const std::vector<MatchTableRecord>& records, int hop,
                                 double fps, double rate);

}  // namespace engine_v2
