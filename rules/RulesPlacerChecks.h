#pragma once

#include "rules/RulesPlacer.h"

namespace rules {

// Further placer stages that placerRun does not use. Each works on the placer's sequence; with
// no sequence set they do nothing.

// Resets the placer's file-name analyser.
void placerReset(RPlacer& placer);
void placerOrderPlacedGroupsByFileName(RPlacer& placer);
void placerMoveOverlappingGroupsToNewTracks(RPlacer& placer);

// Merges neighbouring placed groups of each track in [from, to) whose gap is at most the
// contiguity; groups without clips are passed over.
void placerUnitePlacedGroupsByTimeContiguity(RPlacer& placer, int from, int to);

// Where a clip of a placed group overlaps the one before it, moves it and everything that
// starts with or after it later by the overlap (only when verifyOnly is 0).
void placerVerifyOverlappingWithinGroups(RPlacer& placer);

// Reads the recording times of a placed group as end times when that overlaps the group less,
// flagging the clips' caches, then closes the first gap from time 0.
void placerVerifyDateCreationPoint(RPlacer& placer);

// A clip of a placed group recorded at the same time as the one before it is put right after it.
void placerVerifyInCameraDateCreationErrors(RPlacer& placer);

// Memorises the places of the layout with every overlap opened, then puts the clips back where
// they were, as far as they fit.
void placerCreatePlaceMap(RPlacer& placer);

// Moves the remembered starts of unsynced clips along with the neighbours they were placed with.
void placerFixAfterSync(RPlacer& placer);

// Pushes each overlapping clip to its predecessor's end, or to another track of its family
// when it does not fit there.
void placerFixOverlapping(RPlacer& placer);

// Pushes each overlapping clip of the physical lists to its predecessor's end.
void placerShiftOverlappingClipsIfPossible(RPlacer& placer);

} // namespace rules
