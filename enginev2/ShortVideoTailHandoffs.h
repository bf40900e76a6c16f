#pragma once
#include <cstdint>
#include <map>

class MediaLink;
class Sequence;

namespace engine_v2 {

// A camera file that followed its track predecessor by 1000 to 6000 frames before syncing, is
// not solved by sound and now sits before that late-placed predecessor (or was seated by a
// positional rule) is handed over to the end of the firmly placed content, with the early
// videos of its synchro group. Very short files may take the end of a lav recording instead.
// Handed-over files end locked.
void applyShortVideoTailHandoffs(Sequence* sequence, const std::map<MediaLink*, int64_t>& anchors, double fps);

}  // namespace engine_v2
