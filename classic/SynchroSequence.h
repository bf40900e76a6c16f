#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "classic/LinkOrder.h"

class Clip;
class Sequence;
class SynchroClip;
struct MatchTableRecord;

// Orders synchro clips by their clip's id; wrappers without a clip come first.
struct SynchroClipLess {
    bool operator()(const SynchroClip* a, const SynchroClip* b) const;
};


// Enabled values written into the clips on export.
struct SynchroExportSettings {
    bool syncedEnabled = true;
    bool notSyncedEnabled = true;
    bool otherEnabled = true;
    std::string format;  // carried for the callers; export reads only the three values
};

// A track of the synchro model; no engine step creates one, the sequence destroys what it holds.
class SynchroTrack {
public:
    ~SynchroTrack();
};

// The classic engines' working model of one sequence: the clips of each media link, the clip
// groups solved from match records, their unions and the sets the engines fill. Refers to the
// sequence; owns only what it builds.
class SynchroSequence {
public:
    // One accepted pairwise match inside a clip group, from a to b.
    struct GroupEdge {
        MediaLink* a = nullptr;
        MediaLink* b = nullptr;
        int64_t shift = 0;          // position of b minus position of a, frames
        double exactShift = 0.0;    // the same in fractional frames
        float score = 0.0f;         // rate of the match; 0.9 and above is strong
        float grade = 0.0f;
        int32_t count = 0;
    };

    // Where a sibling of a branch family sits relative to the family's first member.
    struct SiblingBranchPlacement {
        MediaLink* partner = nullptr;
        int64_t offset = 0;  // frames
        float score = 0.0f;
    };

    struct SynchroClipGroup {
        SynchroClipGroup() = default;
        SynchroClipGroup(const SynchroClipGroup&) = default;
        SynchroClipGroup& operator=(const SynchroClipGroup&) = default;
        SynchroClipGroup(SynchroClipGroup&& other) noexcept;
        // Takes every member and leaves the source empty.
        SynchroClipGroup& operator=(SynchroClipGroup&& other) noexcept;

        // Smallest solved position over the members (a frame position); 0 without any.
        int64_t startSamples() const;

        std::vector<MediaLink*> links;
        // Timeline frame at which a member's media time zero lies: its clips start at this
        // value plus their in point.
        LinkMap<int64_t> solved;
        LinkMap<double> solvedExact;
        std::vector<GroupEdge> edges;
        float strength = 0.0f;
    };

    // Clip groups placed together.
    struct PlacedGroupsUnion {
        // Adds the group once and widens the bounds; the first group sets them.
        void addGroup(int group, int64_t start, int64_t end);

        std::vector<int32_t> groupIndices;
        int64_t start = 0;
        int64_t end = 0;
        std::map<int32_t, uint16_t> trackPlacings;
        std::map<int32_t, int32_t> trackTypePlacings;
    };

    // A plain record of the classic audio sync's working list.
    struct EngineWorkRecord {
        MediaLink* link = nullptr;
        int64_t value = 0;
    };

    explicit SynchroSequence(Sequence* sequence);
    ~SynchroSequence();
    SynchroSequence(const SynchroSequence&) = delete;
    SynchroSequence& operator=(const SynchroSequence&) = delete;

    // Writes every clip's sync state from the groups and the engines' sets. The link set is
    // accepted for the callers and not used.
    void markClipStates(const std::set<MediaLink*>& cachedLinks = {});
    // Enabled flags by sync state, then tracks re-sorted and the duration updated.
    void saveToSequence(const SynchroExportSettings* settings);
    // Undoes trims: every clip gets its full source length from in point 0.
    void restoreFullDuration();

    // Record shift in timeline frames: the precise sample shift or the unit shift times hop,
    // corrected for differing cache start offsets, converted at fps / rate.
    static int64_t shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate);

    // Union-find over media links for the group building; the parent map belongs to the caller.
    using LinkParents = LinkMap<MediaLink*>;
    static void linkMakeSet(LinkParents& parents, MediaLink* link);
    static MediaLink* linkFind(LinkParents& parents, MediaLink* link);

    // ---- clip-group building (SynchroSequenceGroups.cpp) ----
    // Deterministic order of links for the group building: timeline origin (0 when unknown),
    // media file id (-1 without a file), file name.
    using LinkOrderKey = std::tuple<int64_t, int64_t, std::string>;
    LinkOrderKey mediaLinkOrderKey(const MediaLink* link) const;
    bool mediaLinkOrderLess(const MediaLink* a, const MediaLink* b) const;
    // Forgets the tables of an earlier run and rebuilds clipsByLink and nleOrigin from the
    // sequence's clips.
    void loadSynchroCaches();
    // Rebuilds `groups` from the accepted `records`. `recordTable`, the matcher's full list, is
    // searched for the seats of branch-family siblings and kept in allRecords, so it must
    // outlive the solved placements.
    void buildClipGroups(const std::vector<MatchTableRecord>& records,
                         const std::vector<MatchTableRecord>& recordTable, int hop, double fps, double rate);
    // ---- end of clip-group building ----

    // ---- seeds, reliability, unions and placements ----
    // Replaces the groups' solved positions by the iterative sync's seeds (relative to each
    // group's earliest seed, absolute under track place), then, without track place, turns
    // groups that run against the timeline, anchors them and ejects short recorders that fall
    // before the anchor. The flag is accepted for the callers, who all pass false.
    void applyIterativeSolvedSeed(const std::map<MediaLink*, int64_t>& seeds, bool flag);
    // Takes the member with the lowest cross ratio out of every group of three or more when its
    // ratio is below `threshold`; at most one member per group per call.
    void fixGroupsReliability(float threshold);
    // Rebuilds `unions` from the groups' spans (fingerprint samples); overlapping spans join the
    // last union, unless iterative components keep them apart. The sample count has no effect.
    void buildPlacedGroupUnions(long long samples, double fps, double rate);
    // Turns the solved positions into clip starts: union order and shifts, per-group offsets,
    // the edge re-vote, recorder anchors, sibling seats and track propagation. Both rates are
    // accepted for the callers; track propagation reads the sequence's own. Clears `allRecords`
    // at the end: the table it points to is the caller's and may go.
    void applySolvedPlacements(double fps, double rate);
    // ---- end of seeds, reliability, unions and placements ----

    // Steps of the solved placement over union indices.
    std::vector<MediaLink*> unionNonSiblingLinks(int u) const;
    int64_t unionOriginalStart(int u) const;
    Clip* unionEarliestClip(int u) const;
    int64_t solvedClipStart(int u, const Clip* clip) const;
    bool unionPlacesBefore(int a, int b) const;
    // Extra shift of union a when placed after union b.
    int64_t unionGap(int a, int b) const;

    Sequence* sequence = nullptr;
    LinkMap<std::vector<Clip*>> clipsByLink;
    LinkMap<int64_t> nleOrigin;  // a link's origin on the input timeline: start minus in point
    LinkMap<float> crossRatio;
    LinkSet siblingLinks;  // seated as siblings of a branch family; never anchor a union
    LinkMap<SiblingBranchPlacement> siblingPlacements;
    LinkMap<int32_t> iterativeGroupOf;
    LinkSet iterativeLinks;
    LinkPairSet iterativePairs;
    LinkSet iterativeRejected;
    bool useIterativeGroups = false;
    bool trackPlace = false;
    std::vector<SynchroClipGroup> groups;
    std::vector<PlacedGroupsUnion> unions;
    LinkSet trackPropagatedLinks;    // working set of the solved placement and the engines
    LinkSet recTimePropagatedLinks;  // placed by track propagation; count as synced
    bool anchorOriginal = true;
    LinkMap<int64_t> linkCreationTime;  // recording time in ms; 0 or less is unknown
    // Working fields of the classic audio sync.
    int64_t engineValue = 0;
    std::vector<EngineWorkRecord> engineRecords;
    int64_t engineValueB = 0;
    int64_t engineValueC = 0;
    std::map<SynchroClip*, int64_t, SynchroClipLess> engineClipValues;
    std::vector<std::unique_ptr<SynchroTrack>> tracks;
    const std::vector<MatchTableRecord>* allRecords = nullptr;
};
