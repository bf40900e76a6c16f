// Links that joined a group only through a merge leave it again at each iteration end; after the
// loop the remain phases try once more to place what is still open.

#include <algorithm>
#include <climits>

#include "enginev2/IterativeMediaNames.h"
#include "enginev2/IterativeSyncRun.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::iterative {

namespace {

constexpr double kShortSeconds = 90.0;
// Used from both sides: below it a video can count as an open short, from it upwards as a long
// video that anchors others.
constexpr double kTrackShortSeconds = 300.0;
constexpr int64_t kClusterGapFrames = 1500;

}  // namespace

void IterativeSyncRun::iterationEndDepartures()
{
    if (trackPlace)
        trackPlaceIterationEnd();
    else
        trackGroupDeparture();
}

// Takes short videos that no selected pair vouches for out of a group held by a long selected
// video, and gathers them in a group of their own. Their places then come from their anchors,
// where they have one, and later iterations can match them afresh.
void IterativeSyncRun::trackGroupDeparture()
{
    if (!config.sequence)
        return;
    // The ids are copied because depart and mergeInto change `groups` during the walk; each id is
    // looked up again, as its group may be gone by then.
    std::vector<int> ids;
    for (const auto& [id, group] : groups)
        ids.push_back(id);
    for (int id : ids) {
        auto group = groups.find(id);
        if (group == groups.end() || group->second.members.size() < 2)
            continue;
        // A copy, since the departures below change the group's own list.
        const std::vector<MediaLink*> members = group->second.members;
        std::vector<MediaLink*> shorts;
        bool anchored = false;
        for (MediaLink* m : members) {
            if (isVideoUnder(m, kShortSeconds) && !inSelectedPair(m))
                shorts.push_back(m);
            if (isVideoAtLeast(m, kTrackShortSeconds) && inSelectedPair(m))
                anchored = true;
        }
        // A single leftover short stays in the group; at least two are needed to form a new one.
        if (!anchored || shorts.size() < 2)
            continue;
        const std::string firstName = linkTraceName(members.front());
        for (MediaLink* s : shorts) {
            depart(s);
            // Written after the departure, so that the anchor is the seed that stands.
            if (hasAnchor(s))
                seeds[s] = anchorOf(s);
        }
        int g0 = groupIdOf(shorts.front());
        for (size_t i = 1; i < shorts.size(); ++i) {
            const int gs = groupIdOf(shorts[i]);
            if (g0 >= 0 && gs >= 0 && g0 != gs)
                mergeInto(g0, gs);
            // Read again after each merge, because the first short's group id may have changed.
            g0 = groupIdOf(shorts.front());
        }
        // The cascade treats these links specially from now on: they are not paired among
        // themselves as free videos, and one that finds a match is taken out of the pile alone.
        departedShorts.insert(shorts.begin(), shorts.end());
        Log::info("[TRACK GROUP DEPART] leftover shorts=%zu from %s", shorts.size(), firstName.c_str());
    }
}

// Undoes groupings that a pair with a pure long link does not directly support. Videos go back to
// their anchors, and most questions about them are closed by finishing them; the earliest open
// B-cam short and those near it can stay open for remainPackBridge.
void IterativeSyncRun::trackPlaceIterationEnd()
{
    std::set<MediaLink*> boundary;
    for (const LinkPair& pair : selectedPairs) {
        // Takes pairs with exactly one pure long link, and both of their sides. A pair of two pure
        // long links, or of none, adds nothing.
        if ((pureLongLinks.count(pair.first) != 0) != (pureLongLinks.count(pair.second) != 0)) {
            boundary.insert(pair.first);
            boundary.insert(pair.second);
        }
    }
    auto openShort = [&](MediaLink* link) {
        return !boundary.count(link) && !pureLongLinks.count(link) && isVideoUnder(link, kTrackShortSeconds) &&
               hasAnchor(link);
    };
    MediaLink* remainHead = nullptr;
    for (MediaLink* link : bcamLinks)
        if (openShort(link) && (!remainHead || anchorOf(link) < anchorOf(remainHead)))
            remainHead = link;

    // The end of the first run of B-cam shorts (gaps of at most 1500 frames): departures up to it
    // stay open for the remain head's pack.
    bool haveClusterEnd = false;
    int64_t clusterEnd = 0;
    if (remainHead) {
        std::vector<int64_t> values;
        for (MediaLink* link : bcamLinks)
            if (openShort(link))
                values.push_back(anchorOf(link));
        std::sort(values.begin(), values.end());
        // Anchors 100, 900, 2400 and 5000 have gaps of 800, 1500 and 2600: the run ends at 2400,
        // as a gap of exactly 1500 still belongs to it.
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0 && values[i] - values[i - 1] > kClusterGapFrames)
                break;
            clusterEnd = values[i];
            haveClusterEnd = true;
        }
    }

    for (MediaLink* link : links) {
        if (!linkHasVideo(link) || boundary.count(link) || pureLongLinks.count(link))
            continue;
        auto group = groups.find(groupIdOf(link));
        if (group == groups.end() || group->second.members.size() < 2)
            continue;
        const std::vector<MediaLink*>& members = group->second.members;
        const bool onBoundary =
            std::any_of(members.begin(), members.end(), [&](MediaLink* m) { return boundary.count(m) != 0; });
        // A group of two without a boundary link is left to the second pass below.
        if (!onBoundary && members.size() < 3)
            continue;
        // Fetched before the departure, which can change or remove the group that `members` refers
        // to.
        MediaLink* first = members.front();
        depart(link);
        if (hasAnchor(link))
            seeds[link] = anchorOf(link);
        // The remain head stays open, and so does a link anchored no later than the end of the
        // first run. Without a remain head, every link that departs here is finished.
        bool keepOpen = link == remainHead;
        if (remainHead && remainHead != link && haveClusterEnd && hasAnchor(link))
            keepOpen = anchorOf(link) <= clusterEnd;
        if (!keepOpen && !isFinished(link))
            finishLink(link);
        releaseClips(link);
        const std::string head = remainHead && remainHead->mediaFile ? remainHead->mediaFile->fileName : std::string("-");
        Log::info("[TRACK PLACE DEPART] %s from group(%s) remainHead=%s", linkTraceName(link).c_str(),
                  linkTraceName(first).c_str(), head.c_str());
    }

    // Groups that no pair with a long track holds fall apart.
    std::vector<MediaLink*> loose;
    // Links are collected first and departed afterwards, because a departure changes the map being
    // walked.
    for (const auto& [id, group] : groups) {
        if (group.members.size() < 2)
            continue;
        if (std::any_of(group.members.begin(), group.members.end(), [&](MediaLink* m) { return boundary.count(m) != 0; }))
            continue;
        for (MediaLink* m : group.members)
            if (m && !pureLongLinks.count(m))
                loose.push_back(m);
    }
    for (MediaLink* link : loose) {
        depart(link);
        if (hasAnchor(link))
            seeds[link] = anchorOf(link);
        // Here the remain head alone is spared; the run's end plays no part.
        if (link != remainHead && !isFinished(link))
            finishLink(link);
        releaseClips(link);
    }
}

// Takes departed shorts that no selected pair has claimed out of their groups and marks their
// clips as released.
void IterativeSyncRun::releaseDepartedShorts()
{
    for (MediaLink* link : inLinkOrder(departedShorts)) {
        if (inSelectedPair(link))
            continue;
        depart(link);
        for (Clip* clip : clipsOf(link))
            clip->iterativeReleased = true;
    }
}

// Tries once to tie a pack of unfinished videos to a finished long video. The best graded record
// between a pack's head and such a video decides, and that one result closes the whole pack; other
// packs stay as they are.
void IterativeSyncRun::remainPackBridge()
{
    if (links.empty() || unfinishedCount() == 0 || !(trackPlace || config.quality <= 3))
        return;
    const std::map<MediaLink*, int> trackOf = engine_v2::buildLinkToTrackId(config.sequence);
    // Keyed by track and family together, so one family spread over two tracks makes two packs.
    std::map<std::pair<int, std::string>, std::vector<MediaLink*>> packs;
    for (MediaLink* link : links) {
        if (isFinished(link) || !isVideoUnder(link, kTrackShortSeconds) || isHalfBlocked(link))
            continue;
        auto track = trackOf.find(link);
        const std::string key = videoFamilyKey(link);
        if (track == trackOf.end() || key.empty())
            continue;
        packs[{track->second, key}].push_back(link);
    }
    if (packs.empty())
        return;
    // Links with an anchor come first, earliest first, and link rank settles the rest. The front
    // link, which alone is matched for the pack, therefore does not depend on the order of
    // insertion.
    auto packLess = [this](MediaLink* a, MediaLink* b) {
        const bool ha = hasAnchor(a), hb = hasAnchor(b);
        if (ha != hb)
            return ha;
        if (ha && anchorOf(a) != anchorOf(b))
            return anchorOf(a) < anchorOf(b);
        return linkRank(a) < linkRank(b);
    };
    for (auto& [key, pack] : packs)
        std::sort(pack.begin(), pack.end(), packLess);

    struct Bridge {
        MediaLink* head = nullptr;
        MediaLink* far = nullptr;
        MatchTableRecord* rec = nullptr;
        float grade = -1.0f;
        const std::vector<MediaLink*>* pack = nullptr;
    };
    Bridge best, offHub;
    for (const auto& [key, pack] : packs) {
        MediaLink* head = pack.front();
        for (MediaLink* far : links) {
            if (!isFinished(far) || far == head || !isVideoAtLeast(far, kTrackShortSeconds) || isHalfBlocked(far))
                continue;
            MatchTableRecord* rec = validRecord(head, far);
            if (!rec || rec->rates.grade < threshold)
                continue;
            if (rec->rates.grade > best.grade)
                best = Bridge{head, far, rec, rec->rates.grade, &pack};
            // Kept apart from the overall best because it wins even with a lower grade: a hub at
            // 0.95 gives way to another long video at 0.85, provided that one reaches `threshold`.
            if (trackPlace && trackPlaceHub && far != trackPlaceHub && rec->rates.grade > offHub.grade)
                offHub = Bridge{head, far, rec, rec->rates.grade, &pack};
        }
    }
    // In track-place mode a long video other than the hub is the better bridge.
    if (offHub.rec)
        best = offHub;
    if (!best.rec)
        return;
    MediaLink* head = best.head;
    MediaLink* far = best.far;
    const int gH = groupIdOf(head), gF = groupIdOf(far);
    if (gH < 0 || gF < 0 || !groupExists(gH) || !groupExists(gF))
        return;
    // Track-place mode goes on regardless, as it merges no groups below.
    if (gH != gF && !canMergeGroups(gH, gF) && !trackPlace)
        return;

    ReDivorizaLog::banner("REMAIN PACK BRIDGE", 0);
    ReDivorizaLog::selectedPair(*best.rec, config.hop, config.fps, config.sampleRate, cacheIndex);
    const LinkPair pair = ReDivorizaIterativeSync::orderedPair(head, far);
    selectedPairs.insert(pair);
    // Copied before the steps below use it; the bridge holds just a pointer into `packs`.
    const std::vector<MediaLink*> pack = *best.pack;
    if (!trackPlace) {
        // The record stores its first link's position less its second's: head after far.
        int64_t s = recordFrames(*best.rec);
        // With the head at 5000 and the far video at 4000, a record that stores the head first
        // gives 1000; stored the other way round it gives -1000, which is turned here.
        if (best.rec->cacheA && best.rec->cacheA->link == far)
            s = -s;
        if (gH != gF) {
            shiftGroupTo(gH, head, seeds[far] + s, false);
            mergeInto(gF, gH);
        }
        // Read after the merge, so the rest of the pack joins the group the head is in now.
        const int g = groupIdOf(head);
        for (MediaLink* m : pack) {
            if (m == head || isFinished(m))
                continue;
            const int gm = groupIdOf(m);
            if (g >= 0 && gm >= 0 && g != gm)
                mergeInto(g, gm);
            finishLink(m);
        }
        if (!isFinished(head))
            finishLink(head);
    } else {
        for (MediaLink* m : pack) {
            if (hasAnchor(m))
                seeds[m] = anchorOf(m);
            depart(m);
            if (!isFinished(m))
                finishLink(m);
            releaseClips(m);
        }
        // The pack went back to its own anchors instead of onto the far video, so the pair does
        // not stay selected.
        selectedPairs.erase(pair);
    }
    ReDivorizaLog::banner("REMAIN", unfinishedCount());
}

// Joins groups that a strong record still links. Every turn searches from the top of the table,
// since the last merge changed group ids, and takes the first record that fits, not the best
// graded.
void IterativeSyncRun::remainMergeLoop()
{
    if (!config.useIterativeGroups || !records)
        return;
    // A successful merge leaves one group fewer, so the number of links bounds the useful turns;
    // the limit also ends the loop if merges stop having an effect.
    const int limit = static_cast<int>(links.size()) + 8;
    // Among the mp3 beds, the primary one alone may bring groups together.
    auto otherBed = [this](MediaLink* link) { return isMp3Bed(link) && link != primaryBed; };
    for (int merges = 0; merges < limit; ++merges) {
        const MatchTableRecord* found = nullptr;
        for (const MatchTableRecord& r : *records) {
            // The overall grade is not enough: the rough and the refined rate each have a floor of
            // their own.
            if (!r.valid || r.rates.grade < config.minGrade || r.rates.roughRate < 0.8f || r.rates.refineRate < 0.84f)
                continue;
            if (!r.cacheA || !r.cacheB || !r.cacheA->link || !r.cacheB->link)
                continue;
            MediaLink* a = r.cacheA->link;
            MediaLink* b = r.cacheB->link;
            if (a == b || isHalfBlocked(a) || isHalfBlocked(b) || otherBed(a) || otherBed(b))
                continue;
            const int ga = groupIdOf(a), gb = groupIdOf(b);
            if (ga < 0 || gb < 0 || ga == gb || !groupExists(ga) || !groupExists(gb) || !canMergeGroups(ga, gb))
                continue;
            found = &r;
            break;
        }
        if (!found)
            return;
        MediaLink* a = found->cacheA->link;
        MediaLink* b = found->cacheB->link;
        const int ga = groupIdOf(a), gb = groupIdOf(b);
        // B's position after A's; the record stores A's less B's.
        const int64_t s = -recordFrames(*found);
        // The smaller group moves; of equal groups it is B's.
        const bool moveA = groups.at(ga).members.size() < groups.at(gb).members.size();
        const int moving = moveA ? ga : gb;
        // With seeds of 1000 for A and 400 for B, and B due 300 after A, moving B takes +900 (to
        // 1300) and moving A takes -900 (to 100). Either way B ends up 300 after A.
        const int64_t delta = moveA ? seeds[b] - s - seeds[a] : seeds[a] + s - seeds[b];
        // One delta for the whole group keeps its members' distances from each other.
        if (delta != 0)
            for (MediaLink* m : groups.at(moving).members)
                seeds[m] += delta;
        if (moveA)
            mergeInto(gb, ga);
        else
            mergeInto(ga, gb);
        selectedPairs.insert(ReDivorizaIterativeSync::orderedPair(a, b));
    }
}

}  // namespace engine_v2::iterative
