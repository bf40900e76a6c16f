#pragma once

#include <cstdint>
#include <string>

#include "rules/RulesSettings.h"

namespace rules {

struct RSequence;
class RMatcher;
class RReader;

// State of one rules-engine run after placement; owns nothing. The host builds it on its stack
// and hands it by reference to every audio-sync and finishing pass.
struct REngine {
    RSequence* seq = nullptr;
    RMatcher* matcher = nullptr;  // null: rough matching, exact matching and link building do nothing
    RReader* reader = nullptr;    // null: every clip stretch counts as read
    REngineSettings settings;
    uint8_t stopRequested = 0;    // polled beside the process-wide cancel flag
    uint32_t iteration = 0;       // running audio-sync iteration, from 1
    uint16_t hangCount = 0;       // consecutive iterations that left clipsRemaining unchanged
    int32_t lastRemaining = 0;    // clipsRemaining after the previous iteration
};

// True when the run is asked to stop: the engine's own request or the process-wide cancel flag.
// Both are read anew at every call.
bool engineStopOrCancel(const REngine& engine);

// Banner of the audio-sync log: twenty asterisks, a blank, the text, a blank, twenty asterisks.
std::string stars(const std::string& text);
// "%g" text of a grade.
std::string qtFloat(float value);
// Frame count of a shift in ms at fps, rounded to nearest with halves toward positive infinity.
int engineFramesOfShift(double shiftMs, double fps);

}  // namespace rules
