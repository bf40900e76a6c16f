#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "enginev2/ReDivorizaIterativeSync.h"
#include "classic/ReDivorizaLog.h"

class Clip;

namespace engine_v2::iterative {

// Where a cascade round found its candidates; the seating treats the later sources apart.
enum class CandidateSource { None, Hub, VideoPair, Fallback };

// The working state of one ReDivorizaIterativeSync::run and the steps over it. Lives for one
// run on the caller's stack; holds plain pointers into the caller's sequence and records.
class IterativeSyncRun {
public:
    using Config = ReDivorizaIterativeSync::Config;
    using Result = ReDivorizaIterativeSync::Result;
    using Switches = ReDivorizaIterativeSync::Switches;
    using Groups = ReDivorizaIterativeSync::Groups;
    using GroupOf = ReDivorizaIterativeSync::GroupOf;
    using GroupState = ReDivorizaIterativeSync::GroupState;
    using Candidate = ReDivorizaIterativeSync::Candidate;
    using LinkPair = ReDivorizaIterativeSync::LinkPair;

    explicit IterativeSyncRun(const Config& config);

    // Links, cache index, seeds, singleton groups and beds. False (and nothing traced) without a
    // sequence or records.
    bool setUp();
    // Track-place or cascade, with the seed groups of either mode.
    void decideModeAndSeed();
    // The iterations; a cancel ends them at the next iteration or round.
    void runLoop();
    // After the loop: the release of departed shorts, the remain pack bridge, the remain merges
    // and, in track-place mode, the expansion and reseating of the long tracks.
    void runPostLoopPhases();
    Result takeResult();

    // Group bookkeeping.
    bool canMergeGroups(int a, int b) const;
    void shiftGroupTo(int groupId, MediaLink* ref, int64_t target, bool primary);
    bool groupHasLongVideo(int groupId) const;
    bool groupHasInterleavedFamilyShort(int groupId) const;
    bool anchorLess(MediaLink* a, MediaLink* b) const;
    int groupIdOf(MediaLink* link) const;  // -1 without an entry
    bool groupExists(int groupId) const { return groups.count(groupId) != 0; }
    void mergeInto(int into, int from) { ReDivorizaIterativeSync::mergeGroups(into, from, groups, groupOf); }
    int depart(MediaLink* link) { return ReDivorizaIterativeSync::departLinkFromGroup(link, groups, groupOf, &nextGroupId); }

    // Link state.
    bool isFinished(MediaLink* link) { return finished[link]; }
    void finishLink(MediaLink* link);
    bool isHalfBlocked(MediaLink* link) const { return config.halfBlocked.count(link) != 0; }
    bool isEligible(MediaLink* link);  // in links, unfinished, not half-blocked
    bool inSelectedPair(MediaLink* link) const;
    int unfinishedCount();
    // Every clip of the sequence whose link is one of the two gets locked and synced.
    void markPlaced(MediaLink* a, MediaLink* b);
    std::set<MediaLink*> linksWithLockedClips() const;
    // Record lookups by unordered link pair, through an index built at set-up. A step that
    // changes which records are valid calls indexRecords again.
    void indexRecords();
    // findRecord over the run's records: the first valid record of the pair.
    MatchTableRecord* validRecord(MediaLink* a, MediaLink* b) const;
    // First record of the pair in record order, valid or not (the audio-hub test reads only it).
    const MatchTableRecord* firstRecordOfPair(MediaLink* a, MediaLink* b) const;
    bool hasAudioHubEdge(MediaLink* link) const;
    int64_t recordFrames(const MatchTableRecord& record) const;

    // Exact matching, finishing and the remain count that close every iteration.
    void traceRemainExpected();
    void exactMatching();
    void finishingStep();
    int remainAndBanners();
    void orphanIslandCheck(MediaLink* x, MediaLink* y);

    // Cascade rounds and seating.
    std::vector<Candidate> collectCascadeCandidates(MediaLink*& hub, CandidateSource& source);
    Candidate selectCandidate(const std::vector<Candidate>& candidates, MediaLink* hub) const;
    void seatCascade(const Candidate& candidate, CandidateSource source);
    int64_t selectedBridge(MediaLink* stat, MediaLink* dyn, int64_t dms) const;

    // Track-place rounds and seating: the other videos are seated against the long tracks.
    std::vector<Candidate> collectTrackPlaceCandidates();
    // The research regrade, the SELECTED line, the hub and the seating of a chosen pair.
    void seatTrackPlaceSelected(const Candidate& candidate);
    void seatOnPartner(MediaLink* dyn, MediaLink* stat, MatchTableRecord* rec);
    void bestUnfinishedPartner(MediaLink* x, const std::set<MediaLink*>& among, MediaLink*& partner,
                               MatchTableRecord*& rec, float& grade);
    void trackPlaceFollowUp();
    void stallBreaker();
    // A regrade of a short clip's record from its rough scan alone.
    static void regradeShort(MatchRates& rates);
    // Position of dyn after stat by the record, its sides told by their file names.
    int64_t trackPlaceShift(const MatchTableRecord& rec, MediaLink* dyn, MediaLink* stat, bool shortSeat) const;

    // Departures at each iteration end and the remain phases after the loop.
    void iterationEndDepartures();
    void trackGroupDeparture();
    void trackPlaceIterationEnd();
    void releaseDepartedShorts();
    void remainPackBridge();
    void remainMergeLoop();

    // Track-place expansion, abutting, mate reseat and recorder seat, once after the loop.
    void trackPlaceExpansion();

    // The experimental rescore of strong invalid records between two camera families.
    void remainSecondaryRescore();

    // Walks of pointer-keyed sets in media-file (link list) order.
    std::vector<MediaLink*> inLinkOrder(const std::set<MediaLink*>& set) const;
    std::vector<LinkPair> selectedPairsInLinkOrder() const;
    int linkRank(MediaLink* link) const;
    // The clips of the sequence that use the link, in allClips order.
    std::vector<Clip*> clipsOf(MediaLink* link) const;
    // Every clip of the link: locked, not synced, analysed but not synced.
    void releaseClips(MediaLink* link);
    bool hasAnchor(MediaLink* link) const { return config.anchors.count(link) != 0; }
    int64_t anchorOf(MediaLink* link) const;
    // Some selected pair of the link whose other side is off the long tracks and lasts 60 s or more.
    bool hasLongMatePair(MediaLink* link) const;
    // The B-cam short with the smallest anchor that is still open.
    MediaLink* earliestBcamShort();

    const Config& config;
    std::vector<MatchTableRecord>* records = nullptr;
    Switches switches;
    Result result;

    std::vector<MediaLink*> links;
    std::map<MediaLink*, int> cacheIndex;
    std::map<MediaLink*, int64_t> seeds;
    std::map<MediaLink*, bool> finished;
    Groups groups;
    GroupOf groupOf;
    int nextGroupId = 0;
    MediaLink* primaryBed = nullptr;
    std::set<MediaLink*> secondaryBeds;
    std::set<LinkPair> selectedPairs;
    std::set<int> orphanIslandGroups;
    std::set<MediaLink*> departedShorts;

    // Mode.
    std::map<int, std::vector<MediaLink*>> trackLinks;
    std::set<MediaLink*> pureLongLinks;
    std::vector<std::vector<MediaLink*>> seedTracks;
    int seedTrackCount = 0;
    std::vector<MediaLink*> bcamLinks;
    bool trackPlace = false;

    // Loop.
    float threshold = 0.6f;
    float roughFloor = 0.55f;
    int maxIterations = 8;
    int iteration = 0;
    MediaLink* ceremonyHub = nullptr;
    MediaLink* trackPlaceHub = nullptr;
    int finishedCount = 0;
    bool firstTrackSeatDone = false;
    std::set<MediaLink*> dynsThisIteration;
    std::set<LinkPair> exactPairs;

private:
    std::set<MediaLink*> m_linkSet;
    std::map<MediaLink*, int> m_linkRank;
    std::map<LinkPair, MatchTableRecord*> m_firstValid;
    std::map<LinkPair, MatchTableRecord*> m_firstAny;

    void seedTrackPlace();
    void seedCascade();
    void mergeAllIntoFirst(const std::vector<MediaLink*>& members);
    bool onlyShortVideos(int groupId) const;
    bool mediaUsedBySelectedPair(MediaLink* link) const;
};

}  // namespace engine_v2::iterative
