#pragma once

#include <string>

class Sequence;
class SynchroEngine;

// The default engine's road through the engine host. SynchroEngine::runPlaceMatchRules picks
// between the two paths below; the other host operations of that road are here too.

// The rules engine from end to end on the host's project: sinks, media checks, caches,
// import, placement, audio sync, finishing and write-back, with a stage dump after each step.
// False when the run stopped early (no sequence, every file missing, no media opened,
// cancelled, or a step this build lacks); the project sequence is then not written back.
bool runPlaceMatchRulesEngine(SynchroEngine& host);
// The legacy place-match-rules path; not part of this build: logs an error, returns false.
bool runPlaceMatchRulesLegacy(SynchroEngine& host);

// Keeps the first N video and audio tracks when TARVELO_LIMIT_SEQUENCE_CONTENT gives N >= 2.
void limitTracksIfRequested(Sequence* sequence);
// Blocks short and duplicate synchro clips of sequences with more than 500 clips.
void limitSequenceContent(SynchroEngine& host);
// Logs the message; with toFile, also appends it to "synchro_engine.log" in the stage-dump folder.
void writeLog(SynchroEngine& host, const std::string& message, bool toFile);
// Replaces the host's synchro clips and synchro sequence by wrappers of sequence `index`.
void loadSequence(SynchroEngine& host, unsigned int index);
