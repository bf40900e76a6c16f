#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "rules/RulesSequence.h"

class Clip;
class Sequence;

namespace rules {

// Builds the rules model of `sequence`; `onNewClip` fills each new clip's
// media facts (the engine host passes the cache bridge's media info).
std::unique_ptr<RSequence> seqFromSequence(Sequence* sequence, Sequence* target,
                                           const std::function<void(RClip*)>& onNewClip);

int seqIsHereSourceClipWithSameMediaLink(const RSequence* seq, const Clip* clip);
void seqPutSynchroFunctionalToFiles(RSequence* seq);
void seqRemoveTrack(RSequence* seq, int index);
void seqRemoveEmptyTracks(RSequence* seq);
void seqRemoveAllTracks(RSequence* seq);
std::deque<RClip*> seqAllClipsPhysical(const RSequence* seq);

struct RExportSettings {
    bool markSynced = false;
    std::string syncedLabel;
    bool markUnsynced = false;
    std::string unsyncedLabel;
};

// Writes the model back into its target sequence; 1 on the first call, 0 after.
int seqSaveToSequence(RSequence* seq, const RExportSettings& settings);

// Makes every clip agree with its media: source duration from the media,
// widened to its whole source in whole frames.
void seqVerifyCorrectness(RSequence* seq);

} // namespace rules
