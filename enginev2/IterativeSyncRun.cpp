/*
 * Holds the state of one synchronisation run and the basic operations on it: groups, positions,
 * finished links, record lookups and the final result. setUp gives each audio-bearing link a group
 * of its own and a position in seeds; later steps join groups and shift them as a whole, so seeds,
 * groups and groupOf have to stay in step. canMergeGroups is the gate that tells whether two
 * groups may be joined. Records are reached through an index of pointers into the caller's vector,
 * which has to be rebuilt when that vector or its valid flags change. takeResult comes last,
 * because it moves the state out.
 */
#include "enginev2/IterativeSyncRun.h"

#include <algorithm>

#include "enginev2/IterativeMediaNames.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::iterative {

namespace {

// A video of 0 s is neither short nor long; at exactly 300 s it is long.
bool isShortTrackVideo(const MediaLink* link)
{
    const double seconds = linkSeconds(link);
    return linkHasVideo(link) && seconds > 0.0 && seconds < 300.0;
}

bool isLongVideo(const MediaLink* link) { return linkHasVideo(link) && linkSeconds(link) >= 300.0; }

}  // namespace

// The config is kept by reference, so the caller's object must outlive the run.
IterativeSyncRun::IterativeSyncRun(const Config& cfg) : config(cfg), records(cfg.records) {}

// Call it once per object: links is appended to without being cleared. The link list has to be
// complete before ranks, seeds, groups and beds are derived from it.
bool IterativeSyncRun::setUp()
{
    result = Result{};
    if (!config.sequence || !records)
        return false;
    // Switches passed in the config replace those from the environment entirely; the two are not
    // mixed.
    switches = config.switches ? *config.switches : Switches::fromEnvironment();

    ReDivorizaLog::cacheIndexMap(config.caches, cacheIndex);
    std::set<MediaLink*> seen;
    for (SynchroCache* cache : config.caches) {
        // A link without audio gets no group, rank or finished flag, so isEligible refuses it
        // later.
        if (!cache || !cache->link || !cache->link->mediaFile || !cache->link->mediaFile->hasAudio)
            continue;
        // One cache per link is the rule; a second one would put the link in two groups.
        if (!seen.insert(cache->link).second)
            continue;
        links.push_back(cache->link);
    }
    m_linkSet.insert(links.begin(), links.end());
    // The rank is the position in links. It gives sets keyed by pointer an order that does not
    // depend on memory addresses.
    for (size_t i = 0; i < links.size(); ++i)
        m_linkRank[links[i]] = static_cast<int>(i);
    ReDivorizaLog::audioSyncClips(static_cast<int>(links.size()));
    for (MediaLink* link : links)
        if (isHalfBlocked(link))
            ReDivorizaLog::halfBlocked(link, cacheIndex);

    // Anchors are the starting positions. emplace does not overwrite, so a link anchored at 1500
    // stays there and one without an anchor starts at 0.
    seeds = config.anchors;
    for (MediaLink* link : links) {
        seeds.emplace(link, 0);
        finished[link] = false;
    }
    // Group ids start out equal to link ranks: five links get ids 0 to 4, and nextGroupId becomes
    // 5, the first free id for a link that departs from its group.
    for (size_t i = 0; i < links.size(); ++i) {
        const int id = static_cast<int>(i);
        groups[id] = GroupState{id, {links[i]}, links[i]};
        groupOf[links[i]] = id;
    }
    nextGroupId = static_cast<int>(links.size());

    // The MP3 bed with the smallest seed becomes the primary one; on a tie the earlier link stays.
    // The remaining beds are secondary, which canMergeGroups uses to keep them apart.
    for (MediaLink* link : links) {
        if (!isMp3Bed(link))
            continue;
        if (!primaryBed || seeds[link] < seeds[primaryBed])
            primaryBed = link;
    }
    for (MediaLink* link : links)
        if (isMp3Bed(link) && link != primaryBed)
            secondaryBeds.insert(link);

    indexRecords();
    // A negative threshold means "not set" and falls back to minGrade; 0 is a real value.
    threshold = config.threshold >= 0.0f ? config.threshold : config.minGrade;
    // The rough floor follows a low threshold but is capped: 0.4 gives 0.4, while 0.7 gives 0.55.
    roughFloor = std::min(threshold, 0.55f);
    maxIterations = config.quality < 4 ? 8 : 15;
    return true;
}

int IterativeSyncRun::groupIdOf(MediaLink* link) const
{
    auto it = groupOf.find(link);
    return it == groupOf.end() ? -1 : it->second;
}

// Compares the configured anchors, not seeds, so the order does not change when groups are
// shifted. A missing anchor counts as 0.
bool IterativeSyncRun::anchorLess(MediaLink* a, MediaLink* b) const
{
    auto anchorOf = [this](MediaLink* link) -> int64_t {
        auto it = config.anchors.find(link);
        return it == config.anchors.end() ? 0 : it->second;
    };
    return anchorOf(a) < anchorOf(b);
}

// Moves the whole group by the distance ref has to travel, so offsets inside it survive. With ref
// at 100 and target 250, a member at 400 goes to 550. ref should be a member of the group,
// otherwise its own seed stays where it was.
void IterativeSyncRun::shiftGroupTo(int groupId, MediaLink* ref, int64_t target, bool primary)
{
    auto group = groups.find(groupId);
    if (group == groups.end() || !ref)
        return;
    const int64_t delta = target - seeds[ref];
    if (delta == 0)
        return;
    MediaLink* first = group->second.members.empty() ? nullptr : group->second.members.front();
    ReDivorizaLog::shiftGroup(primary, first, ref, target, cacheIndex);
    for (MediaLink* member : group->second.members)
        seeds[member] += delta;
}

bool IterativeSyncRun::groupHasLongVideo(int groupId) const
{
    auto group = groups.find(groupId);
    if (group == groups.end())
        return false;
    return std::any_of(group->second.members.begin(), group->second.members.end(), isLongVideo);
}

// An unknown or empty group passes as true, unlike in groupHasLongVideo, so callers that need real
// members must check the size themselves, as shortPile does. One audio link makes the answer
// false.
bool IterativeSyncRun::onlyShortVideos(int groupId) const
{
    auto group = groups.find(groupId);
    if (group == groups.end())
        return true;
    return std::all_of(group->second.members.begin(), group->second.members.end(), isShortTrackVideo);
}

// Looks for a short m in the group with another short of its family between it and the family's
// latest long recording before it. With a long one anchored at 0 and shorts at 5000 and 8000, a
// group holding the 8000 one gives true, a group with just the 5000 one gives false. The long
// recording and the other short may sit in other groups.
bool IterativeSyncRun::groupHasInterleavedFamilyShort(int groupId) const
{
    auto group = groups.find(groupId);
    if (group == groups.end())
        return false;
    // Here a missing anchor disqualifies the link instead of counting as 0, since a made-up 0
    // would distort the order.
    auto anchorOf = [this](MediaLink* link, int64_t& out) {
        auto it = config.anchors.find(link);
        if (it == config.anchors.end())
            return false;
        out = it->second;
        return true;
    };
    for (MediaLink* m : group->second.members) {
        int64_t anchorM = 0;
        const std::string key = videoFamilyKey(m);
        if (!isShortTrackVideo(m) || key.empty() || !anchorOf(m, anchorM))
            continue;
        // The latest long recording of the same camera that began before m.
        bool haveLong = false;
        int64_t latestLong = 0;
        for (MediaLink* l : links) {
            int64_t anchorL = 0;
            if (l == m || !linkHasVideo(l) || linkSeconds(l) < 1000.0 || videoFamilyKey(l) != key ||
                !anchorOf(l, anchorL) || anchorL >= anchorM)
                continue;
            // haveLong is a separate flag because 0 is a possible anchor and cannot stand for
            // "none yet".
            if (!haveLong || anchorL > latestLong)
                latestLong = anchorL;
            haveLong = true;
        }
        if (!haveLong)
            continue;
        for (MediaLink* other : links) {
            int64_t anchorO = 0;
            if (other == m || !isShortTrackVideo(other) || videoFamilyKey(other) != key || !anchorOf(other, anchorO))
                continue;
            if (anchorO > latestLong && anchorO < anchorM)
                return true;
        }
    }
    return false;
}

// The order of the two ids does not matter. Passing means that no rule forbids the merge; it says
// nothing about how well the recordings match.
bool IterativeSyncRun::canMergeGroups(int a, int b) const
{
    if (a == b || a < 0 || b < 0)
        return false;

    auto hasNonBed = [this](int id) {
        auto group = groups.find(id);
        if (group == groups.end() || group->second.members.empty())
            return false;
        if (secondaryBeds.empty())
            return true;
        return std::any_of(group->second.members.begin(), group->second.members.end(),
                           [this](MediaLink* m) { return secondaryBeds.count(m) == 0; });
    };
    // A group made up of secondary beds may not join one that holds something else, but two such
    // bed groups may join.
    if (hasNonBed(a) != hasNonBed(b))
        return false;

    if (!orphanIslandGroups.empty()) {
        const bool islandA = orphanIslandGroups.count(a) != 0;
        const bool islandB = orphanIslandGroups.count(b) != 0;
        // The island rules apply when exactly one side is an island; two islands, or two ordinary
        // groups, go on to the tests below.
        if (islandA != islandB) {
            const int other = islandA ? b : a;
            if (!onlyShortVideos(other))
                return false;
            auto group = groups.find(other);
            if (group != groups.end()) {
                for (MediaLink* member : group->second.members) {
                    for (MediaLink* recorder : links) {
                        if (!linkIsAudioOnly(recorder) || linkSeconds(recorder) < 300.0)
                            continue;
                        const MatchTableRecord* rec = firstRecordOfPair(member, recorder);
                        // A short that already matches a long recorder at 0.8 or better has a
                        // stronger place to go, so its group stays off the island. The limit is
                        // fixed and does not follow threshold.
                        if (rec && rec->valid && rec->rates.grade >= 0.8f)
                            return false;
                    }
                }
            }
        }
    }

    // Three or more shorts make a pile; a pair of shorts may still join a group with a long video.
    auto shortPile = [this](int id) {
        auto group = groups.find(id);
        return group != groups.end() && group->second.members.size() >= 3 && onlyShortVideos(id);
    };
    // Below quality 4 the pile rule decides alone; from 4 on the interleaving rule replaces it.
    if (config.quality < 4) {
        if ((shortPile(a) && groupHasLongVideo(b)) || (shortPile(b) && groupHasLongVideo(a)))
            return false;
        return true;
    }

    if (groupHasInterleavedFamilyShort(a) != groupHasInterleavedFamilyShort(b) &&
        (groupHasLongVideo(a) || groupHasLongVideo(b)))
        return false;
    // The rule on one named pair of camera families is left out: it keyed on two family keys.
    return true;
}

void IterativeSyncRun::finishLink(MediaLink* link)
{
    if (!link)
        return;
    // Both flags are needed: isFinished reads the run's own map, while the flag on the link is
    // what remains visible outside the run.
    finished[link] = true;
    link->finished = true;
    ReDivorizaLog::finished(link, cacheIndex);
}

bool IterativeSyncRun::isEligible(MediaLink* link)
{
    // Membership is tested before isFinished, whose operator[] would otherwise add an entry for a
    // link outside the run.
    if (!link || isHalfBlocked(link) || !m_linkSet.count(link))
        return false;
    return !isFinished(link);
}

bool IterativeSyncRun::inSelectedPair(MediaLink* link) const
{
    return std::any_of(selectedPairs.begin(), selectedPairs.end(),
                       [link](const LinkPair& p) { return p.first == link || p.second == link; });
}

int IterativeSyncRun::unfinishedCount()
{
    int remain = 0;
    for (MediaLink* link : links)
        if (!isFinished(link))
            ++remain;
    return remain;
}

void IterativeSyncRun::markPlaced(MediaLink* a, MediaLink* b)
{
    for (Clip* clip : config.sequence->allClips()) {
        if (!clip || !clip->mediaLink || (clip->mediaLink != a && clip->mediaLink != b))
            continue;
        clip->locked = true;
        clip->synced = true;
        clip->analysedNotSynced = false;
    }
}

// Locked does not imply placed: releaseClips locks clips as well while marking them not synced.
std::set<MediaLink*> IterativeSyncRun::linksWithLockedClips() const
{
    std::set<MediaLink*> locked;
    for (Clip* clip : config.sequence->allClips())
        if (clip && clip->mediaLink && clip->locked)
            locked.insert(clip->mediaLink);
    return locked;
}

// emplace keeps the first entry of a pair. If its records are invalid, valid, valid, m_firstAny
// points to the first and m_firstValid to the second. The pointers go stale when the vector
// reallocates, so records must not be added without indexing again.
void IterativeSyncRun::indexRecords()
{
    m_firstValid.clear();
    m_firstAny.clear();
    if (!records)
        return;
    for (MatchTableRecord& record : *records) {
        if (!record.cacheA || !record.cacheB || !record.cacheA->link || !record.cacheB->link)
            continue;
        const LinkPair pair = ReDivorizaIterativeSync::orderedPair(record.cacheA->link, record.cacheB->link);
        m_firstAny.emplace(pair, &record);
        if (record.valid)
            m_firstValid.emplace(pair, &record);
    }
}

// Validity is as of the last indexRecords call; a record invalidated since then is still returned.
MatchTableRecord* IterativeSyncRun::validRecord(MediaLink* a, MediaLink* b) const
{
    if (!a || !b)
        return nullptr;
    auto it = m_firstValid.find(ReDivorizaIterativeSync::orderedPair(a, b));
    return it == m_firstValid.end() ? nullptr : it->second;
}

const MatchTableRecord* IterativeSyncRun::firstRecordOfPair(MediaLink* a, MediaLink* b) const
{
    if (!a || !b)
        return nullptr;
    auto it = m_firstAny.find(ReDivorizaIterativeSync::orderedPair(a, b));
    return it == m_firstAny.end() ? nullptr : it->second;
}

// An invalid first record hides a later valid one for the same hub. The hub must be another
// audio-only link of 300 s or more.
bool IterativeSyncRun::hasAudioHubEdge(MediaLink* link) const
{
    for (MediaLink* hub : links) {
        if (hub == link || !linkIsAudioOnly(hub) || linkSeconds(hub) < 300.0)
            continue;
        const MatchTableRecord* rec = firstRecordOfPair(link, hub);
        if (rec && rec->valid && rec->rates.grade >= threshold)
            return true;
    }
    return false;
}

int64_t IterativeSyncRun::recordFrames(const MatchTableRecord& record) const
{
    return ReDivorizaLog::shiftFramesForRecord(record, config.hop, config.fps, config.sampleRate);
}

void IterativeSyncRun::runPostLoopPhases()
{
    // This runs ahead of the bridge and the remain merges, so both work on the groups as the
    // release left them.
    if (!trackPlace && !departedShorts.empty())
        releaseDepartedShorts();
    remainPackBridge();
    remainMergeLoop();
    trackPlaceExpansion();
}

int IterativeSyncRun::linkRank(MediaLink* link) const
{
    auto it = m_linkRank.find(link);
    if (it != m_linkRank.end())
        return it->second;
    // Not a link of the run: after every run link, by media file id.
    const int id = link && link->mediaFile ? static_cast<int>(link->mediaFile->id) : 0;
    // With five run links, media file id 7 ranks 12; a null link or one without a file ranks 5.
    return static_cast<int>(links.size()) + id;
}

std::vector<MediaLink*> IterativeSyncRun::inLinkOrder(const std::set<MediaLink*>& set) const
{
    std::vector<MediaLink*> out(set.begin(), set.end());
    std::stable_sort(out.begin(), out.end(), [this](MediaLink* a, MediaLink* b) { return linkRank(a) < linkRank(b); });
    return out;
}

// The key puts the lower rank first, whichever side of the pair holds it: ranks 7 and 2 become (2,
// 7) and come before (3, 4).
std::vector<IterativeSyncRun::LinkPair> IterativeSyncRun::selectedPairsInLinkOrder() const
{
    std::vector<LinkPair> out(selectedPairs.begin(), selectedPairs.end());
    auto key = [this](const LinkPair& p) {
        const int a = linkRank(p.first), b = linkRank(p.second);
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    std::stable_sort(out.begin(), out.end(), [&](const LinkPair& x, const LinkPair& y) { return key(x) < key(y); });
    return out;
}

std::vector<Clip*> IterativeSyncRun::clipsOf(MediaLink* link) const
{
    std::vector<Clip*> out;
    if (!link || !config.sequence)
        return out;
    for (Clip* clip : config.sequence->allClips())
        if (clip && clip->mediaLink == link)
            out.push_back(clip);
    return out;
}

void IterativeSyncRun::releaseClips(MediaLink* link)
{
    for (Clip* clip : clipsOf(link)) {
        clip->locked = true;
        clip->synced = false;
        clip->analysedNotSynced = true;
    }
}

// A result of 0 may also mean that there is no anchor; ask hasAnchor where that matters.
int64_t IterativeSyncRun::anchorOf(MediaLink* link) const
{
    auto it = config.anchors.find(link);
    return it == config.anchors.end() ? 0 : it->second;
}

bool IterativeSyncRun::hasLongMatePair(MediaLink* link) const
{
    for (const LinkPair& pair : selectedPairs) {
        // Yields the opposite side of the pair, or null when the link is not in it.
        MediaLink* other = pair.first == link ? pair.second : pair.second == link ? pair.first : nullptr;
        if (other && !pureLongLinks.count(other) && other->mediaFile && linkSeconds(other) >= 60.0)
            return true;
    }
    return false;
}

MediaLink* IterativeSyncRun::earliestBcamShort()
{
    MediaLink* best = nullptr;
    for (MediaLink* link : bcamLinks) {
        // The hasAnchor test is needed because anchorOf would report 0 for an unanchored link,
        // which could then win as the earliest. Null comes back when no link qualifies.
        if (isFinished(link) || pureLongLinks.count(link) || !isShortTrackVideo(link) || !hasAnchor(link))
            continue;
        if (!best || anchorOf(link) < anchorOf(best))
            best = link;
    }
    return best;
}

// Call it once, after a successful setUp: records is dereferenced unchecked, and seeds, groupOf
// and selectedPairs are moved from.
IterativeSyncRun::Result IterativeSyncRun::takeResult()
{
    std::set<LinkPair> seen;
    // Copies the first valid record of each selected pair, in record order. This has to precede
    // the move of selectedPairs below. A selected pair without a valid record stays in the pair
    // set but adds no record.
    for (const MatchTableRecord& record : *records) {
        if (!record.valid || !record.cacheA || !record.cacheB || !record.cacheA->link || !record.cacheB->link)
            continue;
        const LinkPair pair = ReDivorizaIterativeSync::orderedPair(record.cacheA->link, record.cacheB->link);
        if (selectedPairs.count(pair) && seen.insert(pair).second)
            result.selectedRecords.push_back(record);
    }
    result.seeds = std::move(seeds);
    result.groupOf = std::move(groupOf);
    result.selectedPairs = std::move(selectedPairs);
    result.trackPlace = trackPlace;

    // Groups of one are left out of this trace, yet their links remain in the groupOf handed back.
    std::vector<std::vector<MediaLink*>> syncGroups;
    for (const auto& [id, group] : groups)
        if (group.members.size() >= 2)
            syncGroups.push_back(group.members);
    // Stable, so groups of one size keep their id order and the trace repeats run to run.
    std::stable_sort(syncGroups.begin(), syncGroups.end(),
                     [](const auto& x, const auto& y) { return x.size() > y.size(); });
    for (size_t i = 0; i < syncGroups.size(); ++i)
        ReDivorizaLog::syncGroup(i, syncGroups[i]);

    // Half-blocked links are in links too, so they are reported here unless something finished
    // them.
    for (MediaLink* link : links)
        if (!finished[link])
            result.unfinishedLinks.insert(link);
    result.iterations = iteration;
    // result is a member, so without std::move the return would copy it.
    return std::move(result);
}

}  // namespace engine_v2::iterative
