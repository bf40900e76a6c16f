/*
 * Puts the groups of a set into the order their clips remember and lays them out along the
 * timeline. Building a comparator sorts the clips inside every group, and later code relies on
 * this when it takes a group's front clip as its earliest. The comparator can also rank families
 * by clip count; reordering and gap computation then let the family with the most clips have the
 * strongest say. The layout walks the reordered groups with a cursor, pushing content out of the
 * way before it moves each group into place.
 */
#include "rules/RulesGroupOrder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "rules/RulesClip.h"
#include "rules/RulesLog.h"
#include "rules/RulesSequence.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

bool onFamily(const RClip* c, int family)
{
    return c->track && c->track->typeId == family;
}

const RClip* firstOnFamily(const RGroup& g, int family)
{
    for (const RClip* c : g.clips)
        if (onFamily(c, family))
            return c;
    return nullptr;
}

int latestEnd(const RGroup& g)
{
    // Clips sorted by start need not end in that order, so every end is compared. A group without
    // clips gives 0.
    int e = 0;
    for (const RClip* c : g.clips)
        e = std::max(e, c->end());
    return e;
}

// Moves list[i] to position j < i.
void moveEarlier(std::vector<RGroupRef>& list, int i, int j)
{
    RGroupRef item = list[size_t(i)];
    // The insertion shifts the old entry to i + 1, which is why that index is erased. With i = 2
    // and j = 0, A B C becomes C A B C, then C A B.
    list.insert(list.begin() + j, item);
    list.erase(list.begin() + i + 1);
}

// Remembered gap between the end of p and the start of g; see groupSetDistributeByPlace.
int rememberedGap(const RGroupComparator& cmp, const RGroup& p, const RGroup& g)
{
    const int pEnd = latestEnd(p);
    // Tries the family with the most clips first. If the two clips were remembered at 1000 and
    // 9000, and p now runs 5000 from its clip's start to its end, the gap is 8000 - 5000 = 3000.
    // Groups remembered as overlapping give a negative gap.
    for (auto it = cmp.familyByClipCount.rbegin(); it != cmp.familyByClipCount.rend(); ++it) {
        const RClip* pa = firstOnFamily(p, it->second);
        const RClip* pg = firstOnFamily(g, it->second);
        if (pa && pg)
            return (pg->initialStart - pa->initialStart) - (pEnd - pa->start);
    }
    // Without a mapped family common to both groups, the front clips are compared whatever their
    // families.
    if (p.clips.empty() || g.clips.empty())
        return 0;
    const RClip* pa = p.clips.front();
    const RClip* pg = g.clips.front();
    return (pg->initialStart - pa->initialStart) - (pEnd - pa->start);
}

} // namespace

bool clipLessByStart(const RClip& a, const RClip& b)
{
    return a.start < b.start;
}

void groupSortClipsByStart(RGroup* group)
{
    std::stable_sort(group->clips.begin(), group->clips.end(),
                     [](const RClip* a, const RClip* b) { return clipLessByStart(*a, *b); });
}

RGroupComparator::RGroupComparator(RGroupSet* s, int kind) : set(s), orderKind(kind)
{
    if (!set || set->groups.empty())
        return;
    for (const auto& g : set->groups)
        groupSortClipsByStart(g.get());
    if (orderKind != GroupOrderByPlace)
        return;
    const RGroup* first = set->groups.front().get();
    if (first->clips.empty() || !first->clips.front()->track)
        return;
    const RSequence* seq = first->clips.front()->track->seq;
    if (!seq)
        return;
    const int n = static_cast<int>(seq->relativeTracks.size());
    for (int f = 0; f < n; ++f) {
        // A family id without tracks counts no clips.
        int count = 0;
        if (const auto* family = seqFamily(seq, f))
            for (const RTrack* t : *family)
                count += static_cast<int>(t->physical.size());
        // The count is the key, so of families with equal counts the one with the highest id stays
        // in the map.
        familyByClipCount[count] = f;
    }
}

float RGroupComparator::placeScore(const RGroup& g) const
{
    // Each family adds the mean remembered start of its clips in the group, divided by the number
    // of mapped families. With two families, clips at 1000 and 3000 on one and 4000 on the other
    // give 2000 / 2 + 4000 / 2 = 3000. An empty map gives 0 without dividing.
    const float m = static_cast<float>(familyByClipCount.size());
    float score = 0.0f;
    for (auto it = familyByClipCount.rbegin(); it != familyByClipCount.rend(); ++it) {
        int c = 0;
        for (const RClip* clip : g.clips)
            if (onFamily(clip, it->second))
                ++c;
        if (c == 0)
            continue;
        float sum = 0.0f;
        for (const RClip* clip : g.clips)
            if (onFamily(clip, it->second))
                sum += static_cast<float>(clip->initialStart) / static_cast<float>(c);
        score += sum / m;
    }
    return score;
}

bool RGroupComparator::operator()(const RGroupRef& a, const RGroupRef& b) const
{
    if (orderKind == GroupOrderByPlace)
        return placeScore(*a) < placeScore(*b);
    // Testing a first makes two empty groups equal, which the strict ordering needed by the sort
    // requires.
    if (a->clips.empty())
        return false;
    if (b->clips.empty())
        return true;
    return a->clips.front()->start < b->clips.front()->start;
}

void RGroupComparator::sortByPlace()
{
    if (!set)
        return;
    std::vector<RGroupRef> list = set->groups;
    const int n = static_cast<int>(list.size());

    // Insertion by the front clip's remembered order: 3 1 2 becomes 1 3 2, then 1 2 3. Groups
    // without clips are neither moved nor compared.
    for (int i = 1; i < n; ++i) {
        if (list[size_t(i)]->clips.empty())
            continue;
        const int order = list[size_t(i)]->clips.front()->initialOrder;
        for (int j = 0; j < i; ++j) {
            const RGroup* gj = list[size_t(j)].get();
            if (!gj->clips.empty() && gj->clips.front()->initialOrder > order) {
                moveEarlier(list, i, j);
                break;
            }
        }
    }

    if (!familyByClipCount.empty() && n > 1) {
        // The map runs from the smallest clip count to the largest, so the biggest family reorders
        // last and its order prevails over earlier passes.
        for (const auto& entry : familyByClipCount) {
            const int f = entry.second;
            for (int i = 1; i < n; ++i) {
                const RClip* ci = firstOnFamily(*list[size_t(i)], f);
                if (!ci)
                    continue;
                for (int j = 0; j < i; ++j) {
                    const RClip* cj = firstOnFamily(*list[size_t(j)], f);
                    if (cj && ci->initialOrder < cj->initialOrder) {
                        moveEarlier(list, i, j);
                        break;
                    }
                }
            }
        }
    }

    // The set is refilled from the list, so the list must be finished before the set is emptied.
    set->clearAll();
    for (auto& g : list)
        set->addGroup(g);
}

void groupSetSort(RGroupSet* set, int orderKind)
{
    // Built before the sort because start order reads front clips, which this constructor puts in
    // place. It accepts a null set.
    RGroupComparator cmp(set, orderKind);
    if (set)
        std::stable_sort(set->groups.begin(), set->groups.end(), cmp);
}

void groupSetDistributeByPlace(RGroupSet* set)
{
    RGroupComparator cmp(set, GroupOrderByPlace);
    cmp.sortByPlace();

    const int n = set->size();
    if (n > 0) {
        RSequence* seq = nullptr;
        const RGroup* g0 = set->at(0);
        if (!g0->clips.empty() && g0->clips.front()->track)
            seq = g0->clips.front()->track->seq;
        int cursor = 0;
        for (int i = 0; i < n; ++i) {
            RGroup* g = set->at(i);
            if (g->clips.empty())
                continue;
            const int end = latestEnd(*g);
            RClip* first = g->clips.front();
            int target = cursor;
            // A negative gap is raised to 0, so a group never starts before the cursor.
            if (i > 0)
                target = cursor + std::max(rememberedGap(cmp, *set->at(i - 1), *g), 0);
            const int newEnd = target + (end - first->start);

            if (newEnd > cursor && seq) {
                bool found = false;
                int firstStart = 0;
                for (const auto& t : seq->tracks) {
                    const int k = trackFirstEndingAfter(t.get(), cursor);
                    if (k < 0)
                        continue;
                    const int s = t->clips[size_t(k)]->start;
                    if (!found || s < firstStart)
                        firstStart = s;
                    found = true;
                }
                // Aims to bring the earliest clip still ending after the cursor to newEnd,
                // clearing room for the group. With cursor 1000, target 1500, a group length of
                // 3000 and that clip at 2000, newEnd is 4500 and the shift 2500.
                if (found && newEnd - firstStart > 0)
                    seqShiftFrom(seq, cursor, newEnd - firstStart, true, OverlapIgnore);
            }

            // Read only after the shift, which may have moved this group too; a delta taken
            // earlier would miss the target.
            const int delta = target - first->start;
            // Iterates over a copy, so changes to the group's clip list during the moves cannot
            // upset the loop.
            const std::vector<RClip*> clips = g->clips;
            for (RClip* c : clips) {
                // Keeps the start from before the attempted move, so the fallback onto another
                // track aims at the same time.
                const int from = c->start;
                if (clipMove(c, delta, OverlapRefuse) < 0)
                    clipMoveToFreeRelativeTrack(c, from + delta, false, true);
            }
            cursor = std::max(cursor, newEnd);
        }
    }

    std::string line = "Sync Groups time-ordered: ";
    for (const auto& g : set->groups) {
        if (!g->clips.empty())
            line += g->clips.front()->nameWithNo();
        line += "; ";
    }
    synchLog(line);
}

int groupPlacedDistanceBetween(RGroupSet* set, const RGroup& a, const RGroup& b)
{
    // Even this query re-sorts the clips of every group in the set. Unlike the layout, it returns
    // negative distances unchanged.
    RGroupComparator cmp(set, GroupOrderByPlace);
    return rememberedGap(cmp, a, b);
}

} // namespace rules
