#pragma once
// Working state of one call of applyContiguousRecorderRuns, shared by its phases (continuity,
// consecutive mp3 files, run prefix and island lift). Not for use outside those sources.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "classic/LinkOrder.h"
#include "classic/MatchClipTable.h"
#include "enginev2/V2LinkClips.h"

class MediaLink;
class Sequence;

namespace engine_v2::recorder_runs {

// ---- File-name classes (lower-cased file name; empty without a media file) ----------------

std::string lowerFileName(const MediaLink* link);
bool isTrMicFile(const MediaLink* link);
// An audio-only "_trmic" file, or a "_tr1" / "_trlr" file of an hour or more.
bool isRunMember(const MediaLink* link);
// The last extension is ".mp3" (video or not).
bool hasMp3Extension(const MediaLink* link);
// What the walk back from an anchored file may take: "_trmic", or a "_tr1" / "_trlr" audio
// file of half an hour or more.
bool isWalkMember(const MediaLink* link);

// ---- Working state ---------------------------------------------------------------------

enum class Move {
    Done,     // clips moved (or seated in place)
    Locked,   // a locked clip, force off: nothing changed
    NoClips,  // the link has no clip on the sequence
};

struct RunState {
    RunState(Sequence* sequence, int quality, const std::vector<MatchTableRecord>& records,
             const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate, bool pileAnchored);

    Sequence* sequence;
    int quality;
    const std::vector<MatchTableRecord>& records;
    const std::map<MediaLink*, int64_t>& anchors;
    int hop;
    double fps;
    double rate;
    bool pileAnchored;

    LinkClips links;
    std::map<MediaLink*, int> trackIds;
    MediaLink* primaryMp3Bed = nullptr;
    bool mixedRecorderScene = false;
    bool changed = false;

    std::optional<int64_t> anchorOf(const MediaLink* link) const;
    bool hasOrigin(const MediaLink* link) const { return links.hasOrigin(link); }
    // Where the link's media time zero sits now; an absent entry is taken as 0.
    int64_t origin(const MediaLink* link) const { return links.originOr(link, 0); }

    // Moves every clip of the link by `delta`. A locked clip refuses the move unless `force`.
    // Only a seat measured by a record (`seat`) marks the clips synced; a rule move leaves
    // their sync state alone. Sets `changed` when anything changed.
    Move moveLink(MediaLink* link, int64_t delta, bool force, bool seat);
    // moveLink, then an mp3 file's TrMic mate is re-seated by their record (or follows by the
    // distance the file actually moved). Returns the outcome of the file's own move.
    Move moveLinkWithMate(MediaLink* link, int64_t delta, bool force);
    // Moves every member that has clips by `delta`, locked or not, so a group tied by sound
    // keeps its distances.
    void moveIsland(const LinkSet& island, int64_t delta);

    // ---- Record filters (records with both caches set; X is one of the two links) ----
    bool hasStrongMp3Record(const MediaLink* x) const;
    bool hasStrongVideoRecord(const MediaLink* x) const;
    // The partners of x's strong records, any kind of media, in media-file order.
    LinkSet islandPartners(const MediaLink* x) const;
    // The best-matched TrMic recording on another initial track, null when there is none.
    MediaLink* findTrMicMate(const MediaLink* x) const;
    // Sound-anchored: a TrMic file with a strong mp3 record, or any file with a strong video one.
    bool isAnchored(const MediaLink* x) const;

    // ---- Phases ----
    // A pair (prev, cur) that is not anchored and not two mp3 files; T0 = prev's current end.
    void continuityRule(MediaLink* prev, MediaLink* cur, int64_t t0);
    // Moves cur by delta towards target and logs it.
    void continuityMove(MediaLink* prev, MediaLink* cur, int64_t target, int64_t delta, bool force,
                        bool smallNudge);
    // Two consecutive mp3 files.
    void consecutiveMp3Pair(MediaLink* prev, MediaLink* cur);
    // cur = runLinks[index] is an anchored run member.
    void anchoredPair(const std::vector<MediaLink*>& runLinks, size_t index);
};

}  // namespace engine_v2::recorder_runs
