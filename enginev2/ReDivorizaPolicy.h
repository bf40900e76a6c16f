#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "classic/MatchClipTable.h"

class MediaFile;
class MediaLink;
class Sequence;

// Engine V2's view of its media and of the match records it may trust as direct sync edges.
// Every function here is pure unless it says otherwise, and accepts null links, links without
// a media file and records with missing caches.
namespace engine_v2 {

// ---- Media predicates -------------------------------------------------------------------

// The order in which engine V2 walks maps keyed by link pointers: media files in creation
// order (their ids), links without a media file after them. Link addresses only order two
// links of one media file, or two links without one.
bool mediaFileOrderLess(const MediaLink* a, const MediaLink* b);

// Both links hold clips and the last track visited for each (video tracks, then audio tracks)
// is the same one.
bool sameInitialTrack(const MediaLink* a, const MediaLink* b, const std::map<MediaLink*, int>& trackIds);

// The recorder, bed and camera-family tests are the classic passes' own (classic/LinkClassifiers.h),
// under the names engine V2 uses.

// An mp3 without video: a music bed, whatever its length.
bool isMp3BedLink(const MediaLink* link);

// The earliest-anchored mp3 bed; on equal anchors the first in media-file order. Null when the
// map holds none.
MediaLink* findPrimaryMp3Bed(const std::map<MediaLink*, int64_t>& initialAnchors);

// A wav, mp3, aif or aiff of 300 s or more: a field recorder's long recording.
bool isRecorderLikeLink(const MediaLink* link);

// Camera family of an mp4, mov or mxf: the stem's leading letters, lower-cased, and up to
// three digits of the digit run after them (none when the run has one digit). Empty when the
// stem does not start with letters or for any other extension.
std::string videoTemplateFamilyKey(const MediaLink* link);

// The media file's clock in ms since 1970: its container creation time, else its sidecar's
// last update minus its duration. Empty when neither gives a time after 1970.
std::optional<int64_t> mediaClockMs(const MediaFile* file);

// ---- Direct-sync edge policy ------------------------------------------------------------

// What the policy knows about one run. Built once by buildEdgeAcceptanceContext; the
// preferred families are filled by buildPreferredRecorderFamilies.
struct EdgeAcceptanceContext {
    const Sequence* sequence = nullptr;
    int32_t quality = 0;
    float minGrade = 0.0f;
    std::map<MediaLink*, int64_t> initialAnchors;
    MediaLink* primaryMp3Bed = nullptr;
    // At least one recorder-like link and at least two links with video.
    bool mixedRecorderScene = false;
    std::map<MediaLink*, std::string> preferredFamily;  // recorder -> camera family key
    std::set<MediaLink*> farRecorders;                  // far recorders that got a family
    // Initial track of each link, taken when the context was built; the sequence does not
    // move while the policy runs.
    std::map<MediaLink*, int> trackIds;
};

EdgeAcceptanceContext buildEdgeAcceptanceContext(const Sequence* sequence, int32_t quality, float minGrade,
                                                 const std::map<MediaLink*, int64_t>& initialAnchors);

// True when the record may join its two links as a direct sync edge. On refusal, `reason`
// (when given) receives one of "grade", "invalid_links", "same_track", "secondary_mp3",
// "short_overlap" or "recorder_family".
bool acceptsDirectSyncEdge(const MatchTableRecord& record, const EdgeAcceptanceContext& context,
                           std::string* reason = nullptr);

// At quality 4: a strong record of a video shorter than 30 s on another track than its
// partner becomes valid and rescued, with a grade just above the minimum.
void applyShortClipRescue(std::vector<MatchTableRecord>& records, const EdgeAcceptanceContext& context);

// One accepted record per pair of links, first in vector order; when the policy accepts none,
// every valid record with both links, again one per pair.
std::vector<MatchTableRecord> selectDirectSyncEdges(const std::vector<MatchTableRecord>& records,
                                                    const EdgeAcceptanceContext& context);

// In a mixed scene, gives far recorders (clock more than 72 h from a camera's) and recorders
// matching two camera families repeatedly the family whose matched videos sit earliest.
void buildPreferredRecorderFamilies(const std::vector<MatchTableRecord>& records, EdgeAcceptanceContext& context);

}  // namespace engine_v2
