#pragma once

#include <cstdint>

#include "rules/RulesGroupSet.h"

namespace rules {

struct RSequence;
class RMatchTable;

// Gives the clips of a synchro group placed groups of their own (one per old placed group, on
// the same track) in one new union.
void seqExtractSynchroGroupFromUnion(RSequence* seq, const RGroup& synchroGroup);

// Takes `clip` out of `group` and separates what hangs together only through it; the clip
// rejoins the side it matches better. Returns the group when it holds fewer than two clips, the
// clip's new group when the rest stays connected, else the side the clip did not join.
RGroup* groupSetSplitGroupOnClip(RGroupSet* set, RGroup* group, RClip* clip, const RMatchTable* table);

// Departs the clip, with the clips synced only through it, from its synchro group and unsyncs
// what is left alone. Returns the number of clips unsynced, each counted once.
uint32_t groupSetDepartSyncBunch(RGroupSet* set, RClip* clip, const RMatchTable* table, bool unsyncBunch,
                                 bool clearFinished);

} // namespace rules
