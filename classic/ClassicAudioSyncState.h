#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "classic/MatchClipTable.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "classic/LinkOrder.h"

class Sequence;


// The working state of the classic audio sync of one run. The audio sync fills it step by step;
// the record classifier and the named passes reach it by reference. Positions are frames of the
// sequence rate.
struct ClassicAudioSyncState {
    // The matcher's records, in match-table order. Rescue steps change records in place; the
    // classifier and the passes only read them.
    std::vector<MatchTableRecord>* records = nullptr;

    Sequence* sequence = nullptr;   // the project's first sequence
    double fps = 0.0;               // its frame rate
    int32_t hop = 220;              // fingerprint hop in samples (220 when the engine's is not positive)
    double sampleRate = 11025.0;    // fingerprint working rate
    int32_t qualityLevel = 0;       // the run's quality level, 0 to 4
    float minGrade = 0.63f;         // max(0.6, final grade threshold + 0.13)
    float finalGradeThreshold = 0.5f;  // the matcher's final grade threshold

    // Timeline frame of every link's media frame 0 before any step moved a clip.
    LinkMap<int64_t> linkAnchors;
    // Links that own a fingerprint cache.
    LinkSet cachedLinks;
    // Index of the last video track (in track order) holding a clip of the link.
    LinkMap<int32_t> videoTrackOfLink;

    // Scene kinds, set once before the classifier and the passes run.
    int32_t recorderLikeCount = 0;
    int32_t videoFamilyLinkCount = 0;
    bool mixedRecorderScene = false;

    // Second and later links of a branch family, seated beside its first link.
    LinkSet siblingBranchLinks;
    // Some checked record agrees with the timeline anchors: timeline snaps and rejects apply.
    bool timelineAudioSnap = false;
    // Recorder links that continue an earlier recorder file.
    LinkSet recorderContinuationLinks;
    // Recorders whose matching camera families are ambiguous or far in time: the family to prefer.
    LinkMap<std::string> preferredRecorderFamily;
    // Those of them more than 72 hours from some camera family link.
    LinkSet farFamilyRecorders;
    // The mp3 bed with the smallest anchor, or null.
    MediaLink* primaryMp3Bed = nullptr;

    // Written by the record classifier: one record per link pair, in acceptance order.
    LinkPairSet acceptedPairs;
    std::vector<MatchTableRecord> acceptedRecords;
    LinkSet rejectedSecondaryMp3Beds;

    // Result of the opening pile bed anchor pass.
    bool recorderBedPromoted = false;

    // Built after the named passes: media file name to the link of the last clip of that name.
    std::map<std::string, MediaLink*> mediaByName;
    // Current origin (smallest start minus in point) of every link with clips, and the same
    // map rebuilt after the first export.
    LinkMap<int64_t> linkOrigins;
    LinkMap<int64_t> savedLinkOrigins;
};
