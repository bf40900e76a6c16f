/*
 * Declares the data model of a timeline in milliseconds and the functions that work on it.
 * RSequence owns the tracks and clips, tracks point to clips without owning them, and groups and
 * unions record which clips belong together. Clips point back to their track and tracks to their
 * sequence, so these links must be kept in step when something moves.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Clip.h"
#include "rules/ParsedClipMs.h"
#include "rules/RulesGroupSet.h"

class Clip;
class Sequence;
class MediaLink;
class MediaFile;
class SynchroCache;

namespace rules {

// The latest time; as the end of a free span it means the span is open.
constexpr int kMaxTime = 2147483647;

// Clip flag word.
constexpr uint16_t kClipPlacedByRecTime = 0x0001;
constexpr uint16_t kClipSmartPlaced = 0x0004;
// Set in place of kClipSmartPlaced when the neighbour used for placing was synced or was itself
// placed by a synced clip.
constexpr uint16_t kClipSmartPlacedBySynced = 0x0008;
constexpr uint16_t kClipBlocked = 0x0010;
constexpr uint16_t kClipCannotSync = 0x0020;
constexpr uint16_t kClipSynced = 0x0040;
constexpr uint16_t kClipSyncedStrong = 0x0080;
constexpr uint16_t kClipFinished = 0x0100;
// Mask of kClipSynced and kClipSmartPlacedBySynced: 0x0040 + 0x0008.
constexpr uint16_t kClipSyncedOrBySynced = 0x0048;
// Mask of kClipSynced and kClipSyncedStrong: 0x0040 + 0x0080.
constexpr uint16_t kClipSyncedAny = 0x00C0;

// Overlap modes of every placement.
constexpr int OverlapIgnore = 0;
constexpr int OverlapOverwrite = 1;
constexpr int OverlapAppend = 2;
constexpr int OverlapTrim = 4;
constexpr int OverlapPush = 5;
// A move in this mode returns -1 when the place is taken, and the caller then finds another track.
constexpr int OverlapRefuse = 6;

struct RSequence;
struct RTrack;

// One clip on the timeline. Its pointers do not own what they refer to, and track is null while
// the clip is on no track.
struct RClip {
    RTrack* track = nullptr;
    MediaLink* media = nullptr;
    int start = 0;
    int srcDuration = kMaxTime;
    // Offset into the source in milliseconds; start - in is where the source's beginning would
    // fall on the timeline.
    int in = 0;
    int duration = 1000;
    int physicalIndex = -1;
    int id = 0;
    std::string baseName;
    Clip* source = nullptr;
    std::string fileName;
    int mediaNo = 0;
    int initialOrder = 0;
    // Place and neighbours before syncing, written by seqMemorizePlaces and not updated by later
    // moves.
    int initialStart = 0;
    RClip* clipBefore = nullptr;
    RClip* clipAfter = nullptr;
    bool inPlacedGroup = true;
    bool placeFree = true;
    RGroup* placedGroup = nullptr;
    RTrack* pInitialTrack = nullptr;
    uint16_t flags = 0;
    bool mark = false;
    std::map<int, float> synchroCover;
    std::vector<RClip*> synchroList;
    // Collected shift that has not yet been applied to start; 0 means none is pending.
    int delayedShift = 0;
    std::vector<RGroup*> groups;
    SynchroCache* cache = nullptr;
    std::vector<SpanT<int>> mutedSpans;
    int mediaDurationMs = 0;
    bool hasAudio = false;
    bool hasVideo = false;
    double videoFps = 0.0;
    int64_t recTimeMs = -1;

    // The end is exclusive: a clip at 1000 lasting 500 ends at 1500, where the next may begin. The
    // sum must fit an int.
    int end() const { return start + duration; }
    std::string nameWithNo() const;
    RGroup* groupOfType(int type) const;
};

struct RTrack {
    RSequence* seq = nullptr;
    std::deque<RClip*> clips;      // sorted by (start, duration, id)
    std::vector<RClip*> physical;  // arrival order; see trackSortPhysical
    // Position in RSequence::tracks, while relIndex is the position within the family; both are -1
    // until seqAddTrack sets them.
    int index = -1;
    int relIndex = -1;
    int typeId = 0;
    bool primary = true;
    int kind = 1;
    RGroupSet placedGroups{GroupTypePlaced};

    int count() const { return static_cast<int>(clips.size()); }
};

struct RSequence {
    Sequence* sequence = nullptr;
    Sequence* target = nullptr;
    double fps = 25.0;
    // Held by unique_ptr so that raw track pointers stay valid when the list grows.
    std::deque<std::unique_ptr<RTrack>> tracks;
    // The same tracks by typeId, without ownership; seqAddTrack fills both lists together.
    std::map<int, std::deque<RTrack*>> relativeTracks;
    std::vector<std::unique_ptr<RClip>> clips;
    int nextClipId = 0;
    std::unordered_map<const MediaFile*, int> mediaNumbers;
    std::unordered_map<const SynchroCache*, RClip*> clipByCache;
    // Lower bound for seqEndMs, which returns a later time if clips run past it.
    int durationMs = 0;
    std::vector<std::string> messages;
    bool saved = false;
    int progressReadMs = 0;
    int progressTotalMs = 0;
    int clipsRemaining = 0;
    int clipsSynced = 0;
    int clipCount = 0;
    RGroupSet synchroGroups{GroupTypeSynchro};
    RUnionSet unions{GroupTypePlaced};

    RSequence() = default;
    // A copy would share raw pointers to tracks and clips owned by the first object, so copying is
    // ruled out.
    RSequence(const RSequence&) = delete;
    RSequence& operator=(const RSequence&) = delete;
    // Releases unions, synchro groups and placed groups while the clips exist.
    ~RSequence();

    int trackCount() const { return static_cast<int>(tracks.size()); }
};

// Frames <-> milliseconds.
int msFromFrames(int64_t frames, double fps);
int64_t framesFromMsRound(int ms, double fps);
int64_t framesFromMsFloor(int ms, double fps);

// A clip's start and end frames as read. An xmeml start or end of -1 (next to
// a transition, or absent) is no time: the reader's resolved timeline value stands in.
int asReadStart(const Clip* clip);
int asReadEnd(const Clip* clip);

double clipParseRate(const Clip* clip, double fallback);
// Converts frames at fps; clipFps only sets the shortest length of one frame, and 0 leaves that
// limit out.
ParsedClipMs parseClipMs(const Clip* clip, double fps, double clipFps);

void seqDefaultMediaInfo(RClip* clip);
void seqClipRemoved(RSequence* seq, RTrack* track, RClip* clip);
// Takes ownership and returns a raw pointer that is valid as long as the sequence keeps the track.
RTrack* seqAddTrack(RSequence* seq, std::unique_ptr<RTrack> track);
RTrack* seqAddTrackBaseOnClip(RSequence* seq, std::unique_ptr<RTrack> track, RClip* clip);
// A new empty track of the given family, not yet added.
std::unique_ptr<RTrack> newRTrack(int typeId);

int64_t mediaRecTimeMs(const MediaFile* file);
int mediaDurationMs(const MediaFile* file);
int mediaTcStartMs(const MediaFile* file);
double clipFps(const RClip* clip);

// Sequence-wide operations.
SpanT<int> seqCommonFreeSpan(const RSequence* seq, int from, bool nonEmpty, bool primaryOnly);
SpanT<int> seqCommonFreeSpan(const RSequence* seq, int from);
// Searches from before toward zero; with nonEmpty it goes on past points where free spans merely
// touch.
SpanT<int> seqCommonFreeSpanBackward(const RSequence* seq, int before, bool nonEmpty, bool primaryOnly);
void seqRemoveGaps(RSequence* seq);
void seqSmartPlaceUnsynchronizedClip(RSequence* seq, RClip* clip, bool after);
int seqEndMs(const RSequence* seq);
void seqMemorizePlaces(RSequence* seq);
void seqRoundToFrames(RSequence* seq);
void seqResetProgress(RSequence* seq);
int64_t seqAllReadInFinishedTime(const RSequence* seq);
// Only notes the shift; clips stay in place until seqApplyShift runs.
void seqAddDelayedShift(RSequence* seq, int from, int shift);
void seqApplyShift(RSequence* seq);
void seqTrimOutForSync(RSequence* seq, int ms);
// Sets each clip to its full source length, which may be more than it had before
// seqTrimOutForSync.
void seqRestoreFullDuration(RSequence* seq);
int64_t seqAllClipsDuration(const RSequence* seq);
int seqTracksCountBy(const RSequence* seq, int kind);
bool seqIsGroupPlacedRelativeToTrack(const RSequence* seq, const RGroup* group, int trackIndex);
bool seqIsGroupPlacedRelativeToTrackTypeId(const RSequence* seq, const RGroup* group, int typeId);

// Family look-up: the tracks of a typeId, or null when the family is unknown.
const std::deque<RTrack*>* seqFamily(const RSequence* seq, int typeId);

} // namespace rules
