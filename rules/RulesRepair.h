#pragma once

#include "rules/RulesEngine.h"

namespace rules {

struct RGroup;
struct RGroupSet;

// Repair passes over synchro groups, placed groups and unions. The audio-sync loop and the
// finishing driver do not run them. A departure takes a clip, with what is synced only through
// it, out of its synchro group; it adds the unsynced count to clipsRemaining and takes it from
// clipsSynced unless a pass says otherwise.
//
// Sweeps that examine a group again or resume after a departure carry a bound; reaching it
// writes "<pass> --- sweep bound reached ..." to the synchro log and ends that sweep. Groups
// and unions without clips are passed over.

// Departs the weakest clip of each synchro group while it crosses nothing of its group or its
// crossing ratio is below the reliability ratio. 1 when nothing departed, else 0.
int engineFixSyncGroupsReliability(REngine& engine);

// Departs one clip per synchro group whose remembered order on one track is reversed.
// True when nothing departed.
bool engineFixClipsOrder(REngine& engine);

// Departs one clip per synchro group and family that overlaps its neighbours of the family by
// more than 200 ms in all. 1 when nothing departed, else 0.
int engineFixClipsOverlaps(REngine& engine);

// Departs the clip with the lower average grade at the first reversal of remembered order
// across synchro groups of one family. 1 when nothing departed, 0 after that departure.
int engineFixOrderBetweenSyncGroups(REngine& engine);

// Departs weakly bound clips that stand out of remembered order within their family.
void engineFinishingPreferOrderToWeakSyncBinding(REngine& engine);

// Closes every span that is free on all tracks between placed groups, from time 0 on.
void engineRemoveGapsBetweenGroups(REngine& engine);

// Moves later content right so that no union starts before the previous one ends.
void engineFixUnionOverlaps(REngine& engine);

void engineFixUnionUnorder(REngine& engine);
void engineVerifyOverlappingOfUnion(REngine& engine, RGroupSet* unionSet);
void engineVerifyOverlappingOfSyncGroup(REngine& engine, int index);

// Always -978.
int engineFindMatchWithinGroup(REngine& engine, RGroup* group, int index);

}  // namespace rules
