#pragma once

#include <deque>
#include <string_view>

#include "rules/RulesEngine.h"
#include "rules/RulesSequence.h"

namespace rules {

// The clip's file name up to its first "." (A001.C002.mov gives A001).
std::string_view baseName(const RClip& clip);
// By start, then by base name (byte-wise, a prefix first).
bool lessByStartThenBaseName(const RClip& a, const RClip& b);
// Stable: clips equal by start and base name keep their order.
void sortByStartThenBaseName(std::deque<RClip*>& list);

// Sweeps allowed for a sequence of `clipCount` clips: four per clip, at least four.
int overlapSweepBound(int clipCount);

// Gives each track family one clean first track: synced clips gathered there, conflicting
// unsynced clips moved into free room of the first tracks, forward and backward, until a
// sweep changes nothing or the sweep bound is reached (logged; the timeline stays as it is).
// Ends with one synch log line, except for a sequence of exactly one clip.
void engineFinishingFixOverlaps(REngine& e);
// The same with a given sweep bound; returns the number of sweeps run (0 when nothing ran).
int engineFinishingFixOverlaps(REngine& e, int maxSweeps);

} // namespace rules
