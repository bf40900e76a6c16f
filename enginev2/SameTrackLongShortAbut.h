#pragma once
#include <cstdint>
#include <map>
#include <vector>

struct MatchTableRecord;

class MediaLink;
class Sequence;

namespace engine_v2 {

// Short camera files (under 300 s) that followed a long, firmly placed file of their video
// track back to back before syncing are abutted after their predecessor again, at their
// pre-sync distance. A short file still at the very start behind a recording of over 30 min
// may be seated after the end of a long recorder bed instead, taking the short videos
// clustered with it along. Locked links stay where they are.
// Only the sequence and the anchors are read; the rest matches the other quality-4 passes.
void applySameTrackLongShortAbut(Sequence* sequence, const std::map<MediaLink*, int64_t>& anchors,
                                 const std::vector<MatchTableRecord>& records, int hop, double fps, double rate);

}  // namespace engine_v2
