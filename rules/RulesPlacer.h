#pragma once

#include <cstdint>

#include "rules/RulesSequence.h"

namespace rules {

class RFileListAnalyser;

struct RPlacerSettings {
    int32_t contiguityMs = 43200000;  // starts closer than this may share a placed group
    int32_t placeOrder = 0;           // 0 name order within a run, 1 remembered place, 2 none, 3 name order
};

struct RPlacer {
    int32_t verifyOnly = 0;
    RPlacerSettings* settings = nullptr;       // not owned
    RSequence* sequence = nullptr;             // set by placerRun
    RFileListAnalyser* analyser = nullptr;     // not owned
};

// Largest gap the recording-time layout leaves between one clip's end and the next start.
constexpr int64_t kPlacerMaxRecTimeGapMs = 43200000;

// Lays the clips out by recording time and file-name order and builds the placed groups.
void placerRun(RPlacer& placer, RSequence* sequence);

// Stages of placerRun; the builders work on the tracks [from, to).
void placerMakePlacedGroupsByOneOnTrack(RPlacer& placer, int from, int to);
void placerPlaceByRecTime(RPlacer& placer);
void placerMakePlacedGroupsByPathAndTimeContiguity(RPlacer& placer, int from, int to, bool strict);
void placerGradePlaces(RPlacer& placer);
void placerFixClipsTimeUnorder(RPlacer& placer);
void placerMoveOverlappingClipsToNewTracks(RPlacer& placer);
void placerMakePlacedGroupsByTimeContiguity(RPlacer& placer, int from, int to);

// Order of two clips by their remembered place; the codes of getFileNamesOrder.
int placeGetOrder(const RClip* a, const RClip* b);

} // namespace rules
