#pragma once

#include <string>

#include "model/Clip.h"
#include "rules/RulesGroupSet.h"

namespace rules {

// "first - last" by media names with numbers; "EMPTY" for a group without clips.
std::string groupNameRange(const RGroup& group);

// True when some clip of the group has audio that is not muted somewhere inside the span.
// The clips are expected sorted by start.
bool groupHasValidAudioInsideSpan(const RGroup& group, SpanT<int> span);

// True when groups i and j overlap in time and both have valid audio on the common stretch.
// A group without clips never does.
bool groupSetIsValidAudioInsideCross(const RGroupSet& set, int i, int j);

} // namespace rules
