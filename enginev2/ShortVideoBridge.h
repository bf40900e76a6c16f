#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "classic/MatchClipTable.h"

class MediaLink;
class Sequence;

namespace engine_v2 {

// Says, for the two short videos of a strong record (side a, side b), whether they form a
// bridge pair and which of them is the bridge video that moves: returns a or b, or null for
// no pair. An empty rule finds no pairs.
using ShortVideoBridgeRule = std::function<const MediaLink*(const MediaLink* a, const MediaLink* b)>;

// Seats the bridge video of every short video pair (both videos under 300 s, valid record of at
// least `minGrade`) where the pair's record puts it, when that is 300 to 3000 frames from where
// it stands, and carries the videos that began 1000 to 6000 frames after it on the pre-sync
// timeline (`anchors`) by the same amount. Repeats while something moved, at most 4 times.
// Locked links stay. Engine V2 knows no pair rule of its own, so this form moves nothing.
void applyShortVideoBridge(Sequence* sequence, const std::vector<MatchTableRecord>& records,
                           const std::map<MediaLink*, int64_t>& anchors, float minGrade, int hop, double fps,
                           double rate);

// The same with the pair rule that picks the pairs and their bridge video.
void applyShortVideoBridge(Sequence* sequence, const std::vector<MatchTableRecord>& records,
                           const std::map<MediaLink*, int64_t>& anchors, float minGrade, int hop, double fps,
                           double rate, const ShortVideoBridgeRule& rule);

}  // namespace engine_v2
