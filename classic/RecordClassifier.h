#pragma once
#include <vector>

#include "classic/ClassicAudioSyncState.h"

struct MatchTableRecord;

namespace classic {

// Decides whether the clip groups of the classic audio sync may be built from `record`: a fixed
// series of rules about its two links (siblings, mp3 beds, recorder continuations, video tracks,
// camera families, timeline agreement). An accepted record is appended to the state's
// `acceptedRecords`; a link pair is accepted at most once over the state's life, so attach
// rounds that offer a pair again add nothing.
bool acceptGroupRecord(ClassicAudioSyncState& state, const MatchTableRecord& record);

// The first classification round: empties the accepted records and pairs, offers every valid
// record of at least `minGrade` in list order, and when none was accepted offers every valid
// record whatever its grade. Returns the number accepted.
int classifyGroupRecords(ClassicAudioSyncState& state, const std::vector<MatchTableRecord>& records);

// Scene counts over the links of `linkAnchors`: recorder-like links, links with a camera family
// key, and the mixed recorder scene (a recorder and at least two camera family links).
void setSceneCounts(ClassicAudioSyncState& state);
// The mp3 bed of `linkAnchors` with the smallest anchor (the first on equal anchors), or null.
void pickPrimaryMp3Bed(ClassicAudioSyncState& state);

}  // namespace classic
