#pragma once
#include <cstdint>

#include "classic/ClassicAudioSyncState.h"

class Sequence;

// Corrections the classic audio sync makes to the match records before they go to the iterative
// group sync: sibling seats of branch recordings, rescues against the pre-sync timeline and the
// clarity grade, recorder family choices, and promotions by camera family. Each works on the
// records of `state` in table order and on the anchors taken from the pre-sync timeline; each
// checks its own condition on the scene and does nothing when it does not hold, so a caller may
// call them unconditionally in their order.
//
// Shifts are record shifts (classic::shiftFramesForRecord): side a's media time zero minus side
// b's, in frames. `trackIndex` is the track of a link's clips: video track i gives i, audio track
// k gives -(k + 1); the last track holding a clip of the link wins.
namespace classic {

// Where a later member of a branch family sits against the family's first member.
struct SiblingBranchPlacement {
    MediaLink* partner = nullptr;  // the family's first member
    int64_t offset = 0;            // the sibling's media time zero minus the partner's, frames
    float score = 0.0f;            // refine rate of the record that gave the seat
};
using SiblingPlacements = LinkMap<SiblingBranchPlacement>;

// The track index map of `sequence` (empty for null).
LinkMap<int32_t> buildTrackIndexMap(const Sequence* sequence);

// Seats the later members of each branch family that the timeline holds apart beside the first
// member, by the best level record between the two. Fills `state.siblingBranchLinks` and
// `placements`; changes no record.
void findBranchSiblings(ClassicAudioSyncState& state, SiblingPlacements& placements);

// Makes refused video/audio-only records valid when only their clarity sank them: a grade that
// tolerates low clarity passes the final threshold and the shift keeps the two media overlapping.
// Returns the number rescued.
int clarityRescue(ClassicAudioSyncState& state);

// Counts the good video/audio-only records that agree with the timeline within 300 frames and
// sets `state.timelineAudioSnap` when there is one. Returns the count.
int timelineAudio(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Audio-only files on one audio track that start where the previous one ends (within 12 frames)
// go to `state.recorderContinuationLinks`. Mixed recorder scenes only.
void recorderContinuation(ClassicAudioSyncState& state);

// Recorders far in time from the cameras, or matching several camera families, get the family
// with the earliest video as their preferred family (`state.preferredRecorderFamily`); the far
// ones among them go to `state.farFamilyRecorders`.
void recorderFamily(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Promotes the records between a recorder and the videos of its preferred family; weak-rate ones
// are first snapped to the timeline. Does nothing while no recorder has a preferred family.
int recorderFamilyPromote(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Promotes weak video/video records that agree with the timeline within 12 frames and snaps them
// to it.
int timelineRescue(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// With the timeline audio flag, snaps every good video/audio-only record to the timeline and
// promotes it.
int timelineAudioSnap(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Promotes near-valid records between videos of two different camera families.
int videoFamilyBridgePromote(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Promotes very clean records between videos of two different camera families, whatever their
// grade. Mixed recorder scenes at quality 4 only.
int videoAnchorPromote(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Promotes strong-sounding records between two audio-only files that are not continuations.
// Mixed recorder scenes only.
int recorderBedPromote(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Promotes records between a long video and an audio file, or between two audio files, that
// overlap well. Mixed recorder scenes at quality 4 only.
int longBridgePromote(ClassicAudioSyncState& state, const LinkMap<int32_t>& trackIndex);

// Promotes a weak camera/audio record when strong records between the same audio file and other
// videos of that camera family already put it at the same offset (within 10 frames).
int familyConsensusRescue(ClassicAudioSyncState& state);

}  // namespace classic
