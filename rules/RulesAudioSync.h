#pragma once

#include "rules/RulesEngine.h"

namespace rules {

// The audio half of the rules engine: blocks what cannot be synced, then runs rough matching,
// exact matching and the end of an iteration until nothing remains to match, the quality's
// iteration limit is reached or five iterations in a row change nothing. On a normal end every
// clip is marked finished and the synchro groups are listed in the synchro log.
void engineAudioSync(REngine& engine);

} // namespace rules
