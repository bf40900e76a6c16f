#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "enginev2/ReDivorizaIterativeSync.h"
#include "classic/ReDivorizaLog.h"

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
    // Phases after the loop. Nothing is built for them yet.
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
    std::set<MediaLink*> dynsThisIteration;
    std::set<LinkPair> exactPairs;

private:
    std::set<MediaLink*> m_linkSet;
    std::map<LinkPair, MatchTableRecord*> m_firstValid;
    std::map<LinkPair, MatchTableRecord*> m_firstAny;

    void seedTrackPlace();
    void seedCascade();
    void mergeAllIntoFirst(const std::vector<MediaLink*>& members);
    bool onlyShortVideos(int groupId) const;
    bool mediaUsedBySelectedPair(MediaLink* link) const;
};

}  // namespace engine_v2::iterative
