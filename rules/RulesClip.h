#pragma once

#include "rules/RulesSequence.h"

namespace rules {

int clipSetStart(RClip* clip, int start, int mode);
int clipMove(RClip* clip, int delta, int mode);
// Moves the clip and, once each, every clip reachable through unmarked
// synchro lists. Callers clear the marks first.
void clipMoveWithSynced(RClip* clip, int delta, int mode);
int clipMoveToFreeRelativeTrack(RClip* clip, int start, bool regroup, bool includeFirst);

void clipSetSourceDuration(RClip* clip, double ms);
int clipSetDuration(RClip* clip, double ms, int mode);
int clipTrimRight(RClip* clip, int ms);

void clipAddToSynchroList(RClip* clip, RClip* partner);
void clipRemoveFromSynchroList(RClip* clip, RClip* partner);
void clipClearSynchroList(RClip* clip);

bool clipHasValidAudio(const RClip* clip);
int clipDetectValidAudioCrossWith(const RClip* a, const RClip* b);
float clipGetSynchroCrossRatio(const RClip* clip);

} // namespace rules
