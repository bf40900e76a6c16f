#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "classic/MatchClipTable.h"

class Matcher;
class MediaLink;
class Sequence;
class SynchroCache;

namespace engine_v2 {

// Initial track id of each link: the video track index for a link only on video tracks, 1000 +
// the audio track index once it has a clip on an audio track; the highest such index wins.
// Shared with engine V2's edge policy.
std::map<MediaLink*, int> buildLinkToTrackId(const Sequence* sequence);

}  // namespace engine_v2

// Grows sync groups of media links from match records, one selected pair at a time, and seeds
// the synchro sequence's groups and placements. Used by the classic engine and engine V2.
class ReDivorizaIterativeSync {
public:
    using LinkPair = std::pair<MediaLink*, MediaLink*>;  // lower pointer first

    // Diagnostic and experimental switches. Taken from the environment once per run unless the
    // caller gives them (tests do, so they never touch the environment).
    struct Switches {
        bool traceRemainExpected = false;       // TARVELO_TRACE_REMAIN_EXPECTED
        bool remainSecondaryRescore = false;    // TARVELO_EXPERIMENT_REMAIN_SECONDARY_RESCORE
        bool remainSecondaryPromote = false;    // TARVELO_EXPERIMENT_REMAIN_SECONDARY_PROMOTE
        bool traceRemainSecondarySkip = false;  // TARVELO_TRACE_REMAIN_SECONDARY_SKIP

        static Switches fromEnvironment();
    };

    struct Config {
        Sequence* sequence = nullptr;
        // The caller's records. Not const: a short clip's regrade writes into one record and
        // restores it, and a promoted rescore stays in it for the caller.
        std::vector<MatchTableRecord>* records = nullptr;
        Matcher* matcher = nullptr;
        std::vector<SynchroCache*> caches;
        int hop = 220;
        double fps = 24.0;
        double sampleRate = 48000.0;
        float minGrade = 0.6f;
        float threshold = -1.0f;  // negative: minGrade is used
        std::map<MediaLink*, int64_t> anchors;  // timeline frame of each link's media frame 0
        std::set<MediaLink*> halfBlocked;       // never the moving link of a candidate
        bool applyShiftCorrection = true;
        int quality = 2;
        bool useIterativeGroups = false;
        std::optional<Switches> switches;  // empty: read from the environment at the run's start
    };

    struct Result {
        std::vector<MatchTableRecord> selectedRecords;  // one per selected pair, first valid in order
        std::map<MediaLink*, int64_t> seeds;
        std::map<MediaLink*, int> groupOf;
        std::set<LinkPair> selectedPairs;
        std::set<MediaLink*> unfinishedLinks;
        int iterations = 0;
        bool trackPlace = false;
    };

    struct GroupState {
        int id = -1;
        std::vector<MediaLink*> members;  // joining order
        MediaLink* founder = nullptr;
    };
    using Groups = std::map<int, GroupState>;
    using GroupOf = std::map<MediaLink*, int>;

    struct Candidate {
        MediaLink* dyn = nullptr;   // the link that would move
        MediaLink* stat = nullptr;  // the link it is seated against
        MatchTableRecord* rec = nullptr;
        float grade = 0.0f;
    };

    static Result run(const Config& config);

    // First valid record of the unordered pair {a, b} whose caches both exist; null when a or b
    // is null or the pair has none.
    static const MatchTableRecord* findRecord(MediaLink* a, MediaLink* b,
                                              const std::vector<MatchTableRecord>& records);
    static MatchTableRecord* findRecord(MediaLink* a, MediaLink* b, std::vector<MatchTableRecord>& records);

    // Moves every member of `from` into `into` and erases `from`; nothing for unknown, negative
    // or equal ids. The founder of `into` stays.
    static void mergeGroups(int into, int from, Groups& groups, GroupOf& groupOf);
    // Takes the link out of its group into a new singleton group and returns the new id; a
    // link alone in its group stays and its id is returned; -1 for an unknown link or group.
    static int departLinkFromGroup(MediaLink* link, Groups& groups, GroupOf& groupOf, int* nextGroupId);

    static LinkPair orderedPair(MediaLink* a, MediaLink* b);
};
