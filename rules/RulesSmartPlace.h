#pragma once

#include "rules/RulesEngine.h"
#include "rules/RulesSequence.h"

namespace rules {

// Seats the clips that found no sync next to their remembered neighbours, synced neighbours
// first, then repairs their time order against those neighbours. Synced clips are gathered on
// the first track of their family and unsynced clips leave it. Ends with one synch log line.
void engineSmartPlaceUnsynchronisedClips(REngine& e);

// Puts a clip onto `first` at its own start, cut to the free room there. Refuses (false, the
// clip stays where it is) when the room at its start does not overlap it at all, so that a
// clip never lands on top of another.
bool trackGatherClipTrimmed(RTrack* first, RClip* clip);

// Flags as primary the first track of every family and every track that still holds a synced
// clip, so that the common free spans, and the shifts made at them, never cut through synced
// content.
void seqMarkPrimaryTracks(RSequence* seq);

} // namespace rules
