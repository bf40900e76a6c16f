#pragma once
#include <cstdint>
#include <map>

class MediaLink;
class Sequence;

namespace engine_v2 {

// Track-place mode: one video track holds a pack of long camera files, another holds short
// clips between firmly placed ones. The short clips that lay between two firm clips before the
// sync and are not firm themselves are laid end to end from the end of the pack clip before the
// one nearest the later firm clip, after shoving that pack clip and everything behind it later
// when the gap is too small for them. Placed short clips end locked; locked clips are shoved
// and placed like any other. `anchors`: per link, its smallest clip start minus in point on the
// pre-sync timeline.
void applyTrackPlaceMidPackGap(Sequence* sequence, const std::map<MediaLink*, int64_t>& anchors);

}  // namespace engine_v2
