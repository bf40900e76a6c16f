#pragma once

#include "rules/RulesEngine.h"

namespace rules {

// Largest part of a clip that content compression may cut off when it moves the clip onto an
// earlier track of its family.
constexpr int kCompressMaxCutMs = 199;

// The passes after audio sync: frame rounding, synchro groups in remembered order, smart
// placing of unsynced clips, overlap fixing, content compression and gap removal (quality
// above 0 only), then the closing synch log line. Runs nothing when a stop or cancel is
// pending at entry.
void engineRunFinishing(REngine& e);

// Moves clips of the later tracks of each family onto its earlier tracks where they fit
// (cutting at most kCompressMaxCutMs), then removes the tracks left empty.
void engineCompressContent(REngine& e);

} // namespace rules
