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

class Sequence;

// Orders media links by their media file's running id, so that walking a map or set of links
// gives the same order on every run (pointer values differ between runs). Null first, then
// links without a media file; links of one id (never in practice) fall back to identity.
struct MediaLinkOrder {
    using is_transparent = void;
    bool operator()(const MediaLink* a, const MediaLink* b) const
    {
        const auto rank = [](const MediaLink* l) -> int64_t {
            if (!l) return -2;
            return l->mediaFile ? static_cast<int64_t>(l->mediaFile->id) : -1;
        };
        const int64_t ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return std::less<const MediaLink*>()(a, b);
    }
};

template <typename T>
using LinkMap = std::map<MediaLink*, T, MediaLinkOrder>;
using LinkSet = std::set<MediaLink*, MediaLinkOrder>;
using LinkPair = std::pair<MediaLink*, MediaLink*>;

// The unordered pair {a, b} with the link that orders first in front.
inline LinkPair orderedLinkPair(MediaLink* a, MediaLink* b)
{
    return MediaLinkOrder()(b, a) ? LinkPair(b, a) : LinkPair(a, b);
}

struct LinkPairOrder {
    bool operator()(const LinkPair& x, const LinkPair& y) const
    {
        const MediaLinkOrder less;
        if (less(x.first, y.first)) return true;
        if (less(y.first, x.first)) return false;
        return less(x.second, y.second);
    }
};
using LinkPairSet = std::set<LinkPair, LinkPairOrder>;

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
