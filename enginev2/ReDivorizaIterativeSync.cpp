/*
 * Drives the iterative sync and holds the helpers it rests on. The run sets up its state, chooses
 * a mode and seeds, loops, and finishes with the phases after the loop, all on one state object.
 * The other functions map links to tracks, look up match records, and keep the group table and the
 * link-to-group map in step when links join or leave.
 */
#include "enginev2/ReDivorizaIterativeSync.h"

#include <algorithm>
#include <cstdlib>

#include "enginev2/IterativeSyncRun.h"
#include "model/Sequence.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace engine_v2 {

// Audio tracks are numbered from 1000, so the third one is 1002. They are read last, so a link
// found on both kinds of track ends with its audio number.
std::map<MediaLink*, int> buildLinkToTrackId(const Sequence* sequence)
{
    std::map<MediaLink*, int> trackOf;
    if (!sequence)
        return trackOf;
    for (size_t i = 0; i < sequence->videoTracks.size(); ++i) {
        const Track* track = sequence->videoTracks[i].get();
        if (!track)
            continue;
        for (const Clip* clip : track->clips)
            if (clip && clip->mediaLink)
                trackOf[clip->mediaLink] = static_cast<int>(i);
    }
    for (size_t j = 0; j < sequence->audioTracks.size(); ++j) {
        const Track* track = sequence->audioTracks[j].get();
        if (!track)
            continue;
        for (const Clip* clip : track->clips)
            if (clip && clip->mediaLink)
                trackOf[clip->mediaLink] = 1000 + static_cast<int>(j);
    }
    return trackOf;
}

}  // namespace engine_v2

ReDivorizaIterativeSync::Switches ReDivorizaIterativeSync::Switches::fromEnvironment()
{
    Switches s;
    // Only the variable's presence counts; setting it to 0 or to nothing still turns the switch
    // on.
    s.traceRemainExpected = std::getenv("TARVELO_TRACE_REMAIN_EXPECTED") != nullptr;
    s.remainSecondaryRescore = std::getenv("TARVELO_EXPERIMENT_REMAIN_SECONDARY_RESCORE") != nullptr;
    s.remainSecondaryPromote = std::getenv("TARVELO_EXPERIMENT_REMAIN_SECONDARY_PROMOTE") != nullptr;
    s.traceRemainSecondarySkip = std::getenv("TARVELO_TRACE_REMAIN_SECONDARY_SKIP") != nullptr;
    return s;
}

ReDivorizaIterativeSync::Result ReDivorizaIterativeSync::run(const Config& config)
{
    engine_v2::iterative::IterativeSyncRun state(config);
    if (!state.setUp())
        return Result{};
    state.decideModeAndSeed();
    state.runLoop();
    state.runPostLoopPhases();
    return state.takeResult();
}

namespace {

// Serves both findRecord overloads, the return type following the constness of the table. The
// first valid record in table order wins, even if a later one has a better grade.
template <typename Records>
auto firstValidOfPair(MediaLink* a, MediaLink* b, Records& records) -> decltype(&records.front())
{
    // A null argument could otherwise match a cache whose link is null.
    if (!a || !b)
        return nullptr;
    for (auto& record : records) {
        if (!record.valid || !record.cacheA || !record.cacheB)
            continue;
        MediaLink* la = record.cacheA->link;
        MediaLink* lb = record.cacheB->link;
        // Either order matches, so the caller has to work out the sign of the shift, as
        // trackPlaceShift does.
        if ((la == a && lb == b) || (la == b && lb == a))
            return &record;
    }
    return nullptr;
}

}  // namespace

const MatchTableRecord* ReDivorizaIterativeSync::findRecord(MediaLink* a, MediaLink* b,
                                                            const std::vector<MatchTableRecord>& records)
{
    return firstValidOfPair(a, b, records);
}

MatchTableRecord* ReDivorizaIterativeSync::findRecord(MediaLink* a, MediaLink* b,
                                                      std::vector<MatchTableRecord>& records)
{
    return firstValidOfPair(a, b, records);
}

void ReDivorizaIterativeSync::mergeGroups(int into, int from, Groups& groups, GroupOf& groupOf)
{
    // Merging a group into itself would grow the member list while it is being walked and then
    // erase the group.
    if (into < 0 || from < 0 || into == from)
        return;
    auto target = groups.find(into);
    auto source = groups.find(from);
    if (target == groups.end() || source == groups.end())
        return;
    for (MediaLink* member : source->second.members) {
        if (!member)
            continue;
        groupOf[member] = into;
        target->second.members.push_back(member);
    }
    // Comes last because the loop reads the source's members. The target keeps its id and founder.
    groups.erase(source);
}

// If A leaves group 3 of A, B and C with 7 as the next id, group 3 keeps B and C, A founds group
// 7, and 7 is returned. A link already alone keeps its id.
int ReDivorizaIterativeSync::departLinkFromGroup(MediaLink* link, Groups& groups, GroupOf& groupOf,
                                                 int* nextGroupId)
{
    if (!link || !nextGroupId)
        return -1;
    auto entry = groupOf.find(link);
    if (entry == groupOf.end() || entry->second < 0)
        return -1;
    auto group = groups.find(entry->second);
    if (group == groups.end())
        return -1;
    GroupState& state = group->second;
    if (state.members.size() < 2)
        return entry->second;
    state.members.erase(std::remove(state.members.begin(), state.members.end(), link), state.members.end());
    if (state.founder == link)
        state.founder = state.members.empty() ? nullptr : state.members.front();
    const int id = (*nextGroupId)++;
    groups[id] = GroupState{id, {link}, link};
    entry->second = id;
    return id;
}

// Both argument orders give the same pair, so a set of pairs holds each only once. std::less
// orders unrelated pointers, which a plain < does not guarantee.
ReDivorizaIterativeSync::LinkPair ReDivorizaIterativeSync::orderedPair(MediaLink* a, MediaLink* b)
{
    return std::less<MediaLink*>()(b, a) ? LinkPair{b, a} : LinkPair{a, b};
}
