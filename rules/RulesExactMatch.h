#pragma once

#include <string>

#include "model/Clip.h"
#include "rules/RulesEngine.h"

namespace rules {

struct RClip;
struct RSequence;
struct RMatchRecord;

// Second step of an audio-sync iteration: refines every cross-family clip pair that overlaps in
// each union, then rebuilds the direct sync links and synchro groups from the refine results.
void engineAudioSyncClips(REngine& engine);

// Makes sure the clip's fingerprint over `span` (ms of its media) is read; false when the clip
// cannot be read and was blocked. May cut the clip and the span to the media's duration.
bool engineRunReading(REngine& engine, RClip* clip, SpanT<int>& span);

// Drops every link and synchro group and links again from the clip table, best grade first.
void engineDoRefineMatching(REngine& engine);

// Links a and b at the record's best offset, moving a's synchro group; false when refused.
bool engineAddDirectSync(REngine& engine, RClip* a, RClip* b, RMatchRecord* record);

// Appends a message for the user and traces it.
void seqAddMessage(RSequence* seq, const std::string& text);

}  // namespace rules
