#pragma once

#include <cstdint>

#include "rules/RulesEngine.h"

namespace rules {

// Takes apart synchro groups of one union that overlap in time with valid audio. Always 1.
int engineFixSyncIterationResults(REngine& engine);
// 1 when no synchro group left its union, 0 otherwise.
int engineFixSyncGroupsOverlaps(REngine& engine);
// Marks clips with nothing left to match as finished, moves unlinked clips into placed groups of
// their own, frees the synchro groups of linked clips that still have partners to find, drops
// empty groups and unions. Returns the clips left to match; 0 or less ends the loop.
int32_t engineFinishSyncIteration(REngine& engine);

} // namespace rules
