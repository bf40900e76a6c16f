#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "classic/ClassicAudioSyncState.h"

class Clip;
class MediaFile;
class MediaLink;
class SynchroCache;
struct MatchTableRecord;

// Small operations on match records and media links that the classic audio sync, its record
// classifier and its named passes share. A record's shift, in frames of the sequence rate, is
// anchor(a) - anchor(b) when the timeline places its two links as the record says.
namespace classic {

// The record's shift in whole frames (rounded half away from zero). A non-zero exact shift wins
// even without its precise flag; with the flag and a zero shift the record says 0; otherwise the
// coarse shift (refine when it ran, else rough) times the hop. Caches that start at different
// points of their media add the difference of their start offsets. The research trace's
// conversion, so traced and applied shifts never differ.
int64_t shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate);
// The same without rounding; the exact shift counts only with its precise flag.
double preciseShiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate);

// Start of the recording, ms since 1970: the container time, else the sidecar's last update
// minus the duration; 0 when neither is known.
int64_t mediaStartTimeMs(const MediaFile* file);

// The record's disagreement with the timeline anchors (0: the timeline already agrees). False,
// with `delta` untouched, when a side has no link or no anchor.
bool recordShift(const ClassicAudioSyncState& state, const MatchTableRecord& record, int64_t& delta);
// Stores `frames` as the record's exact shift, so that shiftFramesForRecord gives it back.
// Does nothing without a positive frame rate and working rate.
void storeRecordFrameShift(const ClassicAudioSyncState& state, MatchTableRecord& record, int64_t frames);

// One side has video and the other has not (false when a cache, link or media file is missing).
bool isVideoAudioRecord(const SynchroCache* a, const SynchroCache* b);
// Both links have their last video clip on one video track.
bool sameVideoTrack(const ClassicAudioSyncState& state, const MediaLink* a, const MediaLink* b);
// Both start times are known and at most two hours apart.
bool startTimesWithinTwoHours(const MediaLink* a, const MediaLink* b);

// Length of the link in seconds: its first clip of positive duration in `linkClips` (the
// synchro sequence's clips of the link, may be null), else the media's frame count, else the
// media's duration.
double linkDurationSeconds(const MediaLink* link, double fps, const std::vector<Clip*>* linkClips);

// Moves every clip of the link by `delta` frames and its saved origin with it; locked clips move
// too and no flag changes. True when a clip moved (false for a null link or a zero delta).
bool shiftLinkClips(ClassicAudioSyncState& state, MediaLink* link, int64_t delta);
// shiftLinkClips for the link of the first clip whose media file name is exactly `name`.
bool shiftNamedMediaClips(ClassicAudioSyncState& state, const std::string& name, int64_t delta);
// Seats every clip of the link at start = in + target when the link's origin is 3 or more frames
// away and no clip of it is locked (one locked clip holds the whole link, silently); marks the
// clips synced. True when it moved the link.
bool seatLinkAtOrigin(ClassicAudioSyncState& state, MediaLink* link, int64_t target);
// The link that `mediaByName` holds under the link's media file name, or null.
MediaLink* linkByMediaName(const ClassicAudioSyncState& state, const MediaLink* link);

// Strict orderings for sorting link lists.
bool mediaNameLess(const MediaLink* a, const MediaLink* b);
bool anchorLess(const ClassicAudioSyncState& state, MediaLink* a, MediaLink* b);
bool anchorThenMediaIdLess(const ClassicAudioSyncState& state, MediaLink* a, MediaLink* b);

}  // namespace classic
