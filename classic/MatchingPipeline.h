#pragma once
#include <set>

class MediaLink;
class Project;
class Track;

// Steps of the classic engines' matching front half that SynchroEngine::runMatchingPipeline,
// updateSequence and doRoughMatching (classic/MatchingPipeline.cpp) are built from.
namespace classic {

// Scan grid a quality-4 run would suit, as the pipeline reports it. Only reported: no setting
// follows from it.
enum class AdaptiveScanGrid {
    None,
    DenseVideoOnly,  // two camera tracks, no recorder, at most three video files
    RecorderEvent,   // three or more recorders and videos, no video longer than 30 minutes
};
AdaptiveScanGrid adaptiveScanGrid(int qualityLevel, const Project* project);

// Joins runs of consecutive clips on one track that show one media file without a break (an
// editor's razor cuts, at most one frame off in time and in media) back into their first clip,
// and removes the others from the track. The first clip's link enters `collapsedLinks`, and
// `longCollapsedLinks` too when the joined clip or its source is longer than 999 frames. Logs the
// "[PREP]" line under `kind` ("video" or "audio") and `trackNumber`; returns the pieces removed.
int collapseSplitFragments(Track* track, const char* kind, int trackNumber, std::set<MediaLink*>& collapsedLinks,
                           std::set<MediaLink*>& longCollapsedLinks);

// Queue priority of a pair of fingerprint caches in the rough matching: a base from the family
// keys (lowered for a pair on one track) plus bonuses for recording times, timecodes and kinds
// of media that suggest the two heard the same moment.
double roughPairPriority(const MediaLink* a, const MediaLink* b, bool deprioritized);

}  // namespace classic
