#pragma once

class Project;
class Sequence;
class SynchroSequence;

// The passes that close a classic run (the classic engine and engine V2) after the audio sync
// has placed what sound could place. They work on the project's first sequence (content
// compression on every sequence), on the sync worker thread, and never fail: missing data only
// skips the item. The `locked` flag (a placement pass fixed the clip) is read only where a
// step says so: smart placing leaves some locked clips alone and locks what it seats, the link
// seat of the post-smart fixes refuses a locked link, and the overlap fix protects locked clips
// and does not push one; every other move here is made over it.
namespace classic {

// Pushes later placed-group unions forward in time where they overlap the unions before them.
// A union is measured where its clips now lie (its live span: smallest start to largest end over
// the clips of its groups' links); spans are taken by live start, and each is compared with the
// furthest end reached so far, which already counts the shifts made before it.
void fixSyncGroupsOverlaps(Project* project, SynchroSequence* synchro);

// Closes every positive gap between a union's live span and the span before it in start order by
// moving that union and all later ones earlier. Clips of no union stay where they are.
void removeGapsBetweenGroups(Project* project, SynchroSequence* synchro);

// Gives a position to every clip that sound did not place, from its solved neighbours on its
// track, the editor's order and distances, recording times and timecodes; at quality 4 on
// timelines with a recorder it ends with the post-smart link seats.
void smartPlaceUnsynchronisedClips(Project* project, int qualityLevel);

// The quality-4 post-smart link seats on their own (a step of smart placing): on a timeline with
// a recorder-like recording, camera tail files that follow their take on one video track are
// seated behind it. True when a link was seated.
bool applyPostSmartFixes(Sequence* sequence);

// Normalises the one- or two-frame head trims shared by a file's video and audio clips, packs
// the clips that followed an extended clip, trims recorder takes that overlap their predecessor
// by one frame, and sorts every track by start.
void fixClipsOrder(Project* project);

// Resolves the overlaps left between neighbouring clips of each track: editorial predecessors
// push the synced timeline later, unsynced audio is seated beside its protected neighbour, and
// any other overlap pushes the later clip to the earlier one's end. A pair re-examined after a
// push or seat counts against the track's bound (four per clip, at least four); reaching it is
// logged and ends that track's walk.
void finishingFixOverlaps(Project* project);
// The same with a given bound of re-examinations per track (negative: the default).
void finishingFixOverlaps(Project* project, int reexamineBound);

// Floors clip durations to the media's own length at the sequence rate, keeps clips that
// abutted in the imported timeline abutting, and puts the drifted video and audio clips of one
// file back on one origin. Every sequence of the project.
void compressContent(Project* project);

}  // namespace classic
