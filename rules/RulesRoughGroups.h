#pragma once

#include <memory>
#include <vector>

#include "rules/RulesEngine.h"

namespace rules {

struct RClip;
struct RGroup;
struct RGroupSet;
struct RSequence;
struct RTrack;

// First step of an audio-sync iteration: matches whole placed groups against placed groups of
// other track families, moves the first group's union into line and joins the two into a union.
void engineAudioSyncPlacedGroups(REngine& engine);

// One pair of placed groups: 0 nothing applied, 1 a match was applied (or a has no clips),
// 2 stop or cancel. `partner` is scratch shared by the calls of one pass.
int roughMatchGroups(REngine& engine, RGroup* a, RGroup* b, RTrack* trackB, std::vector<int>& partner);

// Moves a's union so that a sits at the compared offset from b, and joins b's placed group to it.
void engineDoRoughMatching(REngine& engine, RClip* a, RClip* b);

// Moves every group of a union by delta; a group that collides on its track moves as a whole to
// another track of its family, or to a new one. Returns the sequence end.
int engineMoveUnion(REngine& engine, RGroupSet* unionGroups, long long delta);

// The shared owner of a group held by a track's placed groups or a union; a non-owning pointer
// when no set holds it.
std::shared_ptr<RGroup> sharedGroup(RSequence* seq, RGroup* group);

}  // namespace rules
