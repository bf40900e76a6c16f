#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "classic/MatchClipTable.h"

class MediaLink;
class Sequence;

namespace engine_v2 {

// Audio-only recordings that lay end to end on an audio track before sync (a recorder run) are
// closed up again after sync: a later file starts where the one before it now ends, mp3 files
// keep small fixed margins, and a long file anchored by sound keeps its place while the run
// files before it return to their pre-sync positions. True when the pass moved any clip (it
// then re-sorted the tracks and updated the sequence duration).
bool applyContiguousRecorderRuns(Sequence* sequence, int quality, const std::vector<MatchTableRecord>& records,
                                 const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate,
                                 bool pileAnchored);

}  // namespace engine_v2
