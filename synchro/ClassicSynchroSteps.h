#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

class Clip;
class MediaLink;
class Sequence;
class SynchroEngine;
class SynchroSequence;
struct MatchTableRecord;

// The synchro-sequence steps of the classic audio sync, kept apart from the audio sync's own
// working state (the two headers give their link-ordered maps one name). Link lists here come
// in media-file order; nothing is walked by pointer value.
namespace classic_sync {

using LinkValues = std::vector<std::pair<MediaLink*, int64_t>>;

// What the iterative group sync hands to the grouping, in media-file order.
struct IterativeHandover {
    std::vector<std::pair<MediaLink*, int32_t>> groupOf;
    std::vector<MediaLink*> links;
    std::vector<MediaLink*> rejected;
    std::vector<std::pair<MediaLink*, MediaLink*>> pairs;
    bool useIterativeGroups = false;
    bool trackPlace = false;
};

// A fresh synchro sequence over `sequence` in the host (the old one is destroyed), its
// per-link clips loaded and the iterative result copied in.
SynchroSequence* replaceSynchroSequence(SynchroEngine& host, Sequence* sequence, const IterativeHandover& handover);

// Rebuilds the groups from `kept` (reloading the per-link clips first when `reload`) and seeds
// them when `seeds` is not empty.
void rebuildGroups(SynchroSequence* synchro, bool reload, const std::vector<MatchTableRecord>& kept,
                   const std::vector<MatchTableRecord>& all, int hop, double fps, double rate, const LinkValues& seeds);
void applyIterativeSolvedSeed(SynchroSequence* synchro, const LinkValues& seeds);
void fixGroupsReliability(SynchroSequence* synchro, float threshold);
void setAnchorAndCreationTimes(SynchroSequence* synchro, bool anchorOriginal,
                               const std::map<MediaLink*, int64_t>& creationTimes);

// False while the synchro sequence cannot yet place groups by their solved positions: the run
// then reports failure instead of handing back a timeline whose clips did not move.
bool placementsBuilt();

// Unions, solved placements and clip states.
void placeGroups(SynchroSequence* synchro, int64_t maxRecordingGapMs, double fps, double rate,
                 const std::set<MediaLink*>& cachedLinks);

// Member links of every group (group order, member order) and each group's strength.
std::vector<std::vector<MediaLink*>> groupMembers(const SynchroSequence* synchro);
std::vector<float> groupStrengths(const SynchroSequence* synchro);
// Group indices of every placed-group union, in union order.
std::vector<std::vector<int32_t>> unionGroups(const SynchroSequence* synchro);
// Links with a non-empty clip list, in media-file order, and a link's clips.
std::vector<MediaLink*> linksWithClips(const SynchroSequence* synchro);
const std::vector<Clip*>* clipsOfLink(const SynchroSequence* synchro, MediaLink* link);

void markClipStates(SynchroSequence* synchro, const std::set<MediaLink*>& cachedLinks);
// Saves with every clip enabled (synced, analysed but not synced, and the others).
void saveAllEnabled(SynchroSequence* synchro);

}  // namespace classic_sync
