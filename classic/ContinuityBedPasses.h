#pragma once
#include <cstdint>

#include "classic/ClassicAudioSyncState.h"
#include "classic/TailExactSnaps.h"

class MediaLink;

// Named late passes of the classic audio sync that repair runs of files which belonged together
// on the input timeline (camera runs, recorder takes, music beds) after the sync placed them.
// Each pass tests its own gate and never fails. Passes that leave a link with a locked clip
// alone do so link by link and silently; a step that a lock held entirely counts as no change,
// and where it has a line of its own the line says it was blocked, never that it was made. The
// music bed anchor, the weak prefix shift, the family pack and the forced moves of the recorder
// runs move locked clips like any other. Every pass returns true only when it moved a clip.
namespace classic {

// Two abutting camera files left in the wrong order get their input spacing back (one rescue a
// run); a templated video near the head with a strong record to another family far later is
// handed off to where that record puts it.
bool applyTrackContinuityRescuePass(ClassicAudioSyncState& state);

// Mixed recorder scene: a primary mp3 bed starting inside a short opening pile of camera clips
// is moved to the pile's end, its long recorder partner a measured gap after it, and the other
// recorders and videos with the partner. True only when the bed moved.
bool applyOpeningPileBedAnchorPass(ClassicAudioSyncState& state);

// Audio-only files that abutted on an audio track are kept abutting, mp3 beds with their TrMic
// mates. Quality 2 and up.
bool applyRecorderRunContinuityPass(ClassicAudioSyncState& state);

// A contiguous run of unmatched mp3 files on one audio track that starts far into the timeline
// is pulled back to frame 0. Mixed recorder scene, quality 2 and up.
bool applyMusicBedAnchorPass(ClassicAudioSyncState& state);

// Recorder files still at their input position are snapped onto placed recorder partners by
// their records, in two rounds. Mixed recorder scene, quality 2 and up.
bool applyRecorderBedSnapPass(ClassicAudioSyncState& state);

// Far-apart consecutive videos of one track get their input spacing back where the evidence
// allows. Mixed recorder scene, quality 4.
bool applyVideoRunContinuityPass(ClassicAudioSyncState& state);

// Two video tracks, one a pack of 2 to 5 long recordings and the other at least eight files of
// another camera family: the family is laid out inside and between the pack recordings from
// frame 0. All or nothing; true when a clip got another place or length.
bool applyFamilyDepartedPack(ClassicAudioSyncState& state);

// A 3 to 6 frame gap between a video's end and a recorder starting 1000 to 10000 frames in is
// closed by pulling everything from the recorder onwards left; recorder clips left just after
// another are then packed against it.
bool applyWeakPrefixShift(ClassicAudioSyncState& state);

// Quality 1 to 3: an mp3 bed seated inside the last 1200 to 4500 frames of a video moves to
// that video's end, with the links after it.
bool applyMp3BedVideoTailPass(ClassicAudioSyncState& state);

// The ten passes that follow the written solved placements, in their order; stores the
// opening pile result as `recorderBedPromoted`.
void runLateNamedPasses(ClassicAudioSyncState& state);
// The three passes that close the run: family pack, mp3 bed video tail, recorder run continuity.
void runClosingNamedPasses(ClassicAudioSyncState& state);

// What became of a link move.
enum class LinkMove { Moved, Locked, None };

// Moves every clip of the link by `delta` (synced, not analysed-not-synced, cross ratio at
// least 1) and its current anchor with it. None for a null link, a zero delta or a link without
// clips; Locked, changing nothing, when one of its clips is locked and the move is not forced.
// Logs nothing.
LinkMove shiftLinkBy(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors, MediaLink* link, int64_t delta,
                     bool force = false);

// The unforced link shifts of one step. A link a lock holds stays where it is without a line of
// its own; the step's line says whether anything moved, so a step that a lock held entirely
// writes it with " blocked by a locked clip" and counts as no change.
class StepShifts {
public:
    StepShifts(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors);
    LinkMove shift(MediaLink* link, int64_t delta);
    bool moved() const { return m_moved; }

private:
    ExactClipsOfLink& m_clipsOfLink;
    ExactAnchors& m_anchors;
    bool m_moved = false;
};

}  // namespace classic
