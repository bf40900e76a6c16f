/*
 * Interface for placing, shifting and searching clips on rules tracks; a clip's range runs from
 * its start up to but not including its end, and the index and span queries leave the tracks
 * unchanged.
 */
#pragma once

#include <vector>

#include "rules/RulesSequence.h"

namespace rules {

// Placement of clips on rules tracks. Indices are indices into the sorted
// list `RTrack::clips`; -1 means none, or a clip that did not fit.
int trackPlaceClip(RTrack* track, RClip* clip, int start, int duration, int in, int mode, int hint);
int trackAddClip(RTrack* track, RClip* clip, int offset, int mode);
int trackMoveClip(RTrack* track, RClip* clip, int delta, int mode);
void trackRemoveClip(RTrack* track, RClip* clip);
// With `byEnd` the shift begins at the first clip ending after t, otherwise at the first starting
// after t; a clip lying across t moves only in the first case.
void trackShiftFromExcept(RTrack* track, int t, int delta, const std::vector<RClip*>& except, bool byEnd, int mode);
void seqShiftFrom(RSequence* seq, int time, int delta, bool byEnd, int mode);

int trackSortedIndex(const RTrack* track, const RClip* clip);
int trackFirstEndingAfter(const RTrack* track, int t);
int trackFirstStartingAfter(const RTrack* track, int t);
SpanT<int> trackFreeSpanAround(const RTrack* track, int index);
SpanT<int> trackFreeSpanAfter(const RTrack* track, int index);
SpanT<int> trackFreeSpanAt(const RTrack* track, int t);
int trackClipsIntersecting(const RTrack* track, int from, int to, std::vector<RClip*>& out);

// Adds a track when the family has no free one.
RTrack* trackGetRelativeTrackWithFreeSpace(RTrack* track, SpanT<int> span, bool includeFirst);

bool physicalLess(const RClip* a, const RClip* b);
void trackSortPhysical(RTrack* track);
void seqSortPhysical(RSequence* seq);
int seqMaxDuration(const RTrack* track);

} // namespace rules
