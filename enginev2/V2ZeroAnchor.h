#pragma once

class Sequence;
class SynchroSequence;

// The two steps of engine V2 that bring the synced timeline to frame 0: the recorder zero anchor
// after the first rescue passes, and the normaliser at the end of the run.
namespace engine_v2 {

// Shifts the largest sync group of `synchro`, and what hangs together with it (synced clips on
// its tracks, track-propagated and locked links, whole groups touching any of them), so that the
// group's earliest media time zero lands on frame 0. An earlier TrMic recorder on one of the
// group's audio tracks lowers that zero point. The content moves as one block, locked clips
// included. Sync flags are left as they are.
// True when clips moved.
bool applyRecorderZeroAnchor(Sequence* sequence, const SynchroSequence& synchro);

// Moves the timeline so that its earliest clip starts at 0. A start of 1 to 23 frames is left
// alone; a negative start always moves. Everything moves together (locked clips included, which
// keeps every placement relative to the rest), except when the starts span more than 10000
// frames and the earliest clip is an audio-only recorder: then only its audio track moves.
// True when clips moved.
bool normalizeTimeline(Sequence* sequence);

}  // namespace engine_v2
