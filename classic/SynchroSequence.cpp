/*
 * Turns solved clip groups into per-clip results and supplies the arithmetic that orders and
 * spaces unions of groups. markClipStates reads the groups, their edges and the link sets and
 * writes sync flags onto the clips; saveToSequence reads those flags to choose enabled values, so
 * they must be set before it runs. The union helpers build on one another: a union's non-sibling
 * links give its earliest clip and original start, which unionPlacesBefore and unionGap combine
 * with recording times and solved positions. Clips and links are held as raw pointers and are not
 * deleted here.
 */
#include "classic/SynchroSequence.h"

#include <algorithm>
#include <cmath>

#include "classic/LinkClipMaps.h"
#include "classic/MatchClipTable.h"
#include "classic/ReDivorizaLog.h"
#include "classic/SynchroClip.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace {

constexpr float kStrongEdgeScore = 0.9f;

}  // namespace

// Ordering by id keeps the iteration order of a map keyed by wrappers independent of memory
// addresses as long as the ids differ.
bool SynchroClipLess::operator()(const SynchroClip* a, const SynchroClip* b) const
{
    if (a == b)
        return false;
    const Clip* ca = a ? a->clip : nullptr;
    const Clip* cb = b ? b->clip : nullptr;
    if (ca && cb) {
        if (ca->id != cb->id)
            return ca->id < cb->id;
    } else if (ca || cb) {
        return cb != nullptr;
    }
    // Two wrappers with the same clip id, or both without a clip, still need an order, or a map
    // would merge them into one key. std::less gives a total order over unrelated pointers, which
    // a plain < does not promise.
    return std::less<const SynchroClip*>()(a, b);
}

SynchroTrack::~SynchroTrack() = default;

// ---- groups and unions ------------------------------------------------------------------

SynchroSequence::SynchroClipGroup::SynchroClipGroup(SynchroClipGroup&& other) noexcept
{
    *this = std::move(other);
}

SynchroSequence::SynchroClipGroup&
SynchroSequence::SynchroClipGroup::operator=(SynchroClipGroup&& other) noexcept
{
    // Without this check a self-move would reach the clear calls below and empty the group.
    if (this == &other)
        return *this;
    links = std::move(other.links);
    solved = std::move(other.solved);
    solvedExact = std::move(other.solvedExact);
    edges = std::move(other.edges);
    strength = other.strength;
    // A moved-from container is only guaranteed to be valid, not empty, so the source is cleared
    // explicitly.
    other.links.clear();
    other.solved.clear();
    other.solvedExact.clear();
    other.edges.clear();
    other.strength = 0.0f;
    return *this;
}

// The flag marks the first hit because 0 is itself a possible position: with members at 40 and 90
// the result is 40, where a plain minimum starting from 0 would give 0. Members without a solved
// position are skipped.
int64_t SynchroSequence::SynchroClipGroup::startSamples() const
{
    bool any = false;
    int64_t smallest = 0;
    for (MediaLink* link : links) {
        auto it = solved.find(link);
        if (it == solved.end())
            continue;
        if (!any || it->second < smallest)
            smallest = it->second;
        any = true;
    }
    return any ? smallest : 0;
}

void SynchroSequence::PlacedGroupsUnion::addGroup(int group, int64_t s, int64_t e)
{
    if (std::find(groupIndices.begin(), groupIndices.end(), group) == groupIndices.end())
        groupIndices.push_back(group);
    // The first group replaces the default bounds, since a minimum against the initial 0 would
    // drag the start down. Spans 500 to 900 and then 700 to 1200 give 500 to 1200.
    if (groupIndices.size() > 1) {
        start = std::min(s, start);
        end = std::max(e, end);
    } else {
        start = s;
        end = e;
    }
}

// ---- the sequence model -----------------------------------------------------------------

SynchroSequence::SynchroSequence(Sequence* s)
    : sequence(s)
{
}

SynchroSequence::~SynchroSequence() = default;

void SynchroSequence::markClipStates(const std::set<MediaLink*>& /*cachedLinks*/)
{
    if (!sequence)
        return;

    // A link in no group is missing here and later counts as a group of one, which on its own does
    // not make it synced.
    LinkMap<size_t> groupSize;
    for (const SynchroClipGroup& group : groups)
        for (MediaLink* link : group.links)
            groupSize[link] = group.links.size();

    // Videos strongly matched to a link the iterative sync already finished.
    LinkSet tiedToFinished;
    for (const SynchroClipGroup& group : groups) {
        for (const GroupEdge& edge : group.edges) {
            if (!edge.a || !edge.b || !edge.b->finished || edge.score < kStrongEdgeScore)
                continue;
            if (edge.a->mediaFile && edge.a->mediaFile->hasVideo)
                tiedToFinished.insert(edge.a);
        }
    }

    for (const auto& [link, clips] : clipsByLink) {
        const bool iterative = iterativeLinks.count(link) != 0;
        auto sizeIt = groupSize.find(link);
        const size_t n = sizeIt != groupSize.end() ? sizeIt->second : 1;
        auto sibling = siblingPlacements.find(link);
        const bool hasSibling = sibling != siblingPlacements.end();

        bool synced = false;
        // A finished link, a seated sibling or a track-propagated link is synced whatever its
        // group size. Otherwise an iterative link needs a group of exactly two or a strong tie to
        // a finished link, so membership in a group of three is not enough for it; a non-iterative
        // link needs just one partner.
        if ((link && link->finished) || hasSibling || recTimePropagatedLinks.count(link))
            synced = true;
        else if (iterative)
            synced = n == 2 || tiedToFinished.count(link) != 0;
        else
            synced = n > 1;
        bool notSynced = !synced;
        bool excluded = false;
        // Rejection comes last so that it overrides all the reasons above, even a finished link.
        if (iterative && iterativeRejected.count(link)) {
            synced = false;
            notSynced = true;
            excluded = true;
        }

        auto ratioIt = crossRatio.find(link);
        float ratio = ratioIt != crossRatio.end() ? ratioIt->second : 0.0f;
        if (hasSibling)
            ratio = std::max(ratio, sibling->second.score);

        // The first group that lists the link wins; -1 stays for a link in no group.
        int32_t groupIndex = -1;
        for (size_t g = 0; g < groups.size() && groupIndex < 0; ++g) {
            const auto& members = groups[g].links;
            if (std::find(members.begin(), members.end(), link) != members.end())
                groupIndex = static_cast<int32_t>(g);
        }

        for (Clip* clip : clips) {
            if (!clip)
                continue;
            clip->synced = synced;
            clip->analysedNotSynced = notSynced;
            clip->excluded = excluded;
            clip->synchroCrossRatio = ratio;
            clip->syncGroupIndex = groupIndex;
            // The flag is only ever added here; a clip that is no longer synced keeps a bit set
            // earlier.
            if (synced)
                clip->placeFlags |= Clip::kSyncedBySound;
        }
    }
}

void SynchroSequence::saveToSequence(const SynchroExportSettings* settings)
{
    if (!sequence || !settings)
        return;
    for (Clip* clip : sequence->allClips()) {
        if (!clip)
            continue;
        // A clip with neither flag was not covered by the marking and takes the third setting.
        if (clip->synced)
            clip->enabled = settings->syncedEnabled;
        else if (clip->analysedNotSynced)
            clip->enabled = settings->notSyncedEnabled;
        else
            clip->enabled = settings->otherEnabled;
    }
    classic::resortSequenceTracks(sequence);
}

void SynchroSequence::restoreFullDuration()
{
    if (!sequence)
        return;
    for (Clip* clip : sequence->allClips()) {
        if (!clip)
            continue;
        int32_t full = 0;
        // The clip's own source length takes precedence over the media file's; with neither known,
        // the clip keeps its trim.
        if (clip->sourceDuration > 0)
            full = clip->sourceDuration;
        else if (clip->mediaLink && clip->mediaLink->mediaFile && clip->mediaLink->mediaFile->durationFrames > 0)
            full = clip->mediaLink->mediaFile->durationFrames;
        else
            continue;

        if (clip->in != 0) {
            const int32_t oldIn = clip->in;
            clip->in = 0;
            clip->out = full;
            clip->length = full;
            // Moving the start back by the old in point keeps the material at its timeline place:
            // start 100 with in 30 becomes start 70 with in 0, and source frame 30 still plays at
            // 100.
            clip->start -= oldIn;
            if (oldIn > 0)
                Log::info("[RESTORE FULL DURATION] %s in=%d -> 0 phys=%lld full=%d", clip->name.c_str(), oldIn,
                          static_cast<long long>(clip->start), full);
        } else if (clip->out < full || clip->length < full) {
            // With the in point already 0 the clip is only extended; one whose out and length both
            // reach the full duration is left alone.
            clip->out = full;
            clip->length = full;
        }
    }
    sequence->updateDuration();
}

int64_t SynchroSequence::shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate)
{
    return ReDivorizaLog::shiftFramesForRecord(record, hop, fps, rate);
}

// An existing entry is kept, since resetting it to itself would cut the link off from the set it
// has joined.
void SynchroSequence::linkMakeSet(LinkParents& parents, MediaLink* link)
{
    if (link && parents.find(link) == parents.end())
        parents[link] = link;
}

// Returns null for a link that was never registered. Each link passed on the way is re-pointed at
// the root, so a chain c to b to a leaves c pointing straight at a and later lookups are short.
MediaLink* SynchroSequence::linkFind(LinkParents& parents, MediaLink* link)
{
    auto it = parents.find(link);
    if (it == parents.end())
        return nullptr;
    if (it->second == link)
        return link;
    MediaLink* root = linkFind(parents, it->second);
    parents[link] = root;
    return root;
}

// A bad union index yields an empty list, which the callers turn into a start of 0 or no clip.
std::vector<MediaLink*> SynchroSequence::unionNonSiblingLinks(int u) const
{
    std::vector<MediaLink*> out;
    if (u < 0 || static_cast<size_t>(u) >= unions.size())
        return out;
    for (int32_t g : unions[static_cast<size_t>(u)].groupIndices) {
        if (g < 0 || static_cast<size_t>(g) >= groups.size())
            continue;
        for (MediaLink* link : groups[static_cast<size_t>(g)].links)
            if (!siblingLinks.count(link))
                out.push_back(link);
    }
    return out;
}

int64_t SynchroSequence::unionOriginalStart(int u) const
{
    bool any = false;
    int64_t smallest = 0;
    for (MediaLink* link : unionNonSiblingLinks(u)) {
        auto it = nleOrigin.find(link);
        if (it == nleOrigin.end())
            continue;
        if (!any || it->second < smallest)
            smallest = it->second;
        any = true;
    }
    return any ? smallest : 0;
}

// Compares start minus in point, the place where the untrimmed media would begin: a clip at 100
// with in 80 has origin 20 and beats one at 50 with in 0. On a tie the first clip found stays.
Clip* SynchroSequence::unionEarliestClip(int u) const
{
    bool any = false;
    Clip* best = nullptr;
    int64_t bestOrigin = 0;
    for (MediaLink* link : unionNonSiblingLinks(u)) {
        auto it = clipsByLink.find(link);
        if (it == clipsByLink.end())
            continue;
        for (Clip* clip : it->second) {
            const int64_t origin = clip ? int64_t(clip->start) - clip->in : 0;
            if (!any || origin < bestOrigin) {
                best = clip;
                bestOrigin = origin;
            }
            any = true;
        }
    }
    return best;
}

// The first group of the union that solved the clip's link decides: solved 200 with in point 15
// gives 215. An unsolved link is treated as solved at 0, leaving just the in point.
int64_t SynchroSequence::solvedClipStart(int u, const Clip* clip) const
{
    if (!clip)
        return 0;
    if (u >= 0 && static_cast<size_t>(u) < unions.size()) {
        for (int32_t g : unions[static_cast<size_t>(u)].groupIndices) {
            if (g < 0 || static_cast<size_t>(g) >= groups.size())
                continue;
            const auto& solvedMap = groups[static_cast<size_t>(g)].solved;
            auto it = solvedMap.find(clip->mediaLink);
            if (it != solvedMap.end())
                return it->second + clip->in;
        }
    }
    return clip->in;
}

// Compares by key, then member count, then index. Each value depends on one union alone and the
// index settles ties, so the result is a strict ordering usable for sorting.
bool SynchroSequence::unionPlacesBefore(int a, int b) const
{
    auto keyAndCount = [this](int u, int64_t& key, size_t& count) {
        bool timed = false;
        count = 0;
        key = 0;
        if (u >= 0 && static_cast<size_t>(u) < unions.size()) {
            for (int32_t g : unions[static_cast<size_t>(u)].groupIndices) {
                if (g < 0 || static_cast<size_t>(g) >= groups.size())
                    continue;
                const auto& members = groups[static_cast<size_t>(g)].links;
                // Siblings count here, unlike in the helpers that use the non-sibling links.
                count += members.size();
                for (MediaLink* link : members) {
                    auto it = linkCreationTime.find(link);
                    if (it == linkCreationTime.end() || it->second <= 0)
                        continue;
                    if (!timed || it->second < key)
                        key = it->second;
                    timed = true;
                }
            }
        }
        // The original start serves only when no member has a known recording time; one timed
        // member is enough to set the key.
        if (!timed)
            key = unionOriginalStart(u);
    };
    int64_t keyA = 0, keyB = 0;
    size_t countA = 0, countB = 0;
    keyAndCount(a, keyA, countA);
    keyAndCount(b, keyB, countB);
    if (keyA != keyB)
        return keyA < keyB;
    if (countA != countB)
        return countA > countB;
    return a < b;
}

int64_t SynchroSequence::unionGap(int a, int b) const
{
    const Clip* anchor = unionEarliestClip(b);
    if (!anchor)
        return 0;

    const std::vector<MediaLink*> linksA = unionNonSiblingLinks(a);
    const std::vector<MediaLink*> linksB = unionNonSiblingLinks(b);

    // An anchor was found, so union b has at least one clip and the end below is always set.
    bool anyEnd = false;
    int64_t maxEnd = 0;
    for (MediaLink* link : linksB) {
        auto it = clipsByLink.find(link);
        if (it == clipsByLink.end())
            continue;
        for (const Clip* clip : it->second) {
            if (!clip)
                continue;
            // A trimmed clip reserves its whole source length: 60 frames cut from a source of 100
            // count as 100.
            const int64_t len = clip->sourceDuration > 0 ? std::max(clip->length, clip->sourceDuration) : clip->length;
            const int64_t end = solvedClipStart(b, clip) + len;
            if (!anyEnd || end > maxEnd)
                maxEnd = end;
            anyEnd = true;
        }
    }

    for (MediaLink* link : linksA) {
        if (std::find(linksB.begin(), linksB.end(), link) == linksB.end())
            continue;
        auto it = clipsByLink.find(link);
        if (it == clipsByLink.end() || it->second.empty())
            continue;
        const Clip* shared = it->second.front();
        // A link present in both unions ties their coordinates together. With the shared clip at
        // 50 in a and 30 in b, b's anchor at 10 and b's end at 200, the result is 50 + 10 - 30 -
        // 200 = -170.
        return solvedClipStart(a, shared) + solvedClipStart(b, anchor) - solvedClipStart(b, shared) - maxEnd;
    }

    const Clip* anchorA = unionEarliestClip(a);
    const int64_t nleA = anchorA ? anchorA->xmlStart : 0;
    // Without a shared link the distance between the two anchors on the input timeline is used. An
    // anchor solved at 10, input starts of 500 for a and 100 for b, and an end of 200 give 10 +
    // 500 - 100 - 200 = 210.
    return solvedClipStart(b, anchor) + nleA - anchor->xmlStart - maxEnd;
}
