/*
 * Keeps clips in groups and groups in unions, both as ordered lists whose indices serve as
 * handles. A clip and its groups point at each other, so adding and removing clips edits both
 * sides, while groups and unions are held by shared pointers and one group may sit in a track's
 * set and in a union at once. Additions go to the end and leave earlier indices valid; removals
 * and merges shift the entries behind them, so an index kept across such a call may be stale. The
 * measures at the end read the first and last clip of a group and so rely on clips being ordered
 * by start.
 */
#include "rules/RulesGroupSet.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "rules/RulesSequence.h"

namespace rules {

namespace {

void unlinkFirst(RClip* clip, const RGroup* group)
{
    auto it = std::find(clip->groups.begin(), clip->groups.end(), group);
    if (it != clip->groups.end())
        clip->groups.erase(it);
}

template <class T>
void releaseInOrder(std::vector<std::shared_ptr<T>>& list)
{
    // Taking the content out first means that destructors running below find the caller's list
    // already empty. The loop fixes the release order front to back, which the vector's own
    // destruction does not promise.
    std::vector<std::shared_ptr<T>> taken = std::move(list);
    list.clear();
    for (auto& ref : taken)
        ref.reset();
}

bool validRun(int size, int first, int count)
{
    // An empty run is valid, even at first == size. With size 5 and first 3, count 2 passes
    // because 3 + 2 = 5, and count 3 fails.
    return first >= 0 && count >= 0 && first + count <= size;
}

} // namespace

// ---- RGroup

RGroup::~RGroup()
{
    // The listed clips must still be alive here, because their groups lists are written to.
    for (RClip* c : clips)
        unlinkFirst(c, this);
}

void RGroup::add(RClip* clip)
{
    // The back-link is stored once per group, however often the clip is added.
    if (std::find(clip->groups.begin(), clip->groups.end(), this) == clip->groups.end())
        clip->groups.push_back(this);
    clips.push_back(clip);
}

// Changes the clip list only; clip->groups is left alone, unlike in add. An index equal to size()
// appends.
void RGroup::insertAt(RClip* clip, int index)
{
    assert(index >= 0 && index <= size());
    clips.insert(clips.begin() + std::clamp(index, 0, size()), clip);
}

void RGroup::remove(RClip* clip)
{
    unlinkFirst(clip, this);
    auto it = std::find(clips.begin(), clips.end(), clip);
    if (it != clips.end())
        clips.erase(it);
}

void RGroup::removeAt(int index)
{
    assert(index >= 0 && index < size());
    // Repeats the assert as a real check, so a bad index is ignored when asserts are compiled out.
    if (index < 0 || index >= size())
        return;
    // The unlink comes first because it reads the clip from the slot that the erase removes.
    unlinkFirst(clips[size_t(index)], this);
    clips.erase(clips.begin() + index);
}

void RGroup::clear()
{
    for (RClip* c : clips)
        unlinkFirst(c, this);
    clips.clear();
}

// ---- RGroupSet

RGroupSet::~RGroupSet()
{
    releaseInOrder(groups);
}

RGroup* RGroupSet::at(int index) const
{
    assert(index >= 0 && index < size());
    return groups[size_t(index)].get();
}

RGroup* RGroupSet::findGroupOf(const RClip* clip) const
{
    const int i = indexOf(clip);
    return i < 0 ? nullptr : groups[size_t(i)].get();
}

int RGroupSet::indexOf(const RClip* clip) const
{
    int pos = -1;
    return locate(clip, &pos);
}

// Scans the groups in set order, so a clip held by several groups is reported in the one with the
// lowest index. The position may be null; on a miss it is set to -1 along with the result.
int RGroupSet::locate(const RClip* clip, int* position) const
{
    for (size_t i = 0; i < groups.size(); ++i) {
        const auto& list = groups[i]->clips;
        auto it = std::find(list.begin(), list.end(), clip);
        if (it != list.end()) {
            if (position)
                *position = int(it - list.begin());
            return int(i);
        }
    }
    if (position)
        *position = -1;
    return -1;
}

int RGroupSet::createGroup()
{
    auto g = std::make_shared<RGroup>();
    g->type = type;
    groups.push_back(std::move(g));
    return size() - 1;
}

// Shares ownership with the caller and overwrites the group's type with that of this set, so a
// group placed in two sets carries the type of the set it joined last.
int RGroupSet::addGroup(RGroupRef group)
{
    assert(group);
    group->type = type;
    groups.push_back(std::move(group));
    return size() - 1;
}

int RGroupSet::addToNewGroup(RClip* clip)
{
    const int i = createGroup();
    groups[size_t(i)]->add(clip);
    return i;
}

void RGroupSet::moveClips(int to, int from, int first, int count)
{
    assert(to >= 0 && to < size() && from >= 0 && from < size() && to != from);
    RGroup* dst = at(to);
    RGroup* src = at(from);
    assert(validRun(src->size(), first, count));
    if (!validRun(src->size(), first, count))
        return;
    // All clips are added to the target before any leaves the source, because the removals shift
    // the positions being read.
    for (int k = first; k < first + count; ++k)
        dst->add(src->clips[size_t(k)]);
    // Each removal slides the rest down, so the same index is used every time: taking first 1 and
    // count 2 from A B C D removes B, then C, and leaves A D.
    for (int k = 0; k < count; ++k)
        src->removeAt(first);
}

int RGroupSet::splitOff(int from, int first, int count)
{
    const int n = createGroup();
    moveClips(n, from, first, count);
    return n;
}

// Appends the clips of one group to the other, without sorting, and returns the receiver's index
// after the source is erased. Group a receives unless lowerReceives is set and b is lower.
int RGroupSet::merge(int a, int b, bool lowerReceives)
{
    assert(a >= 0 && a < size() && b >= 0 && b < size());
    if (a == b)
        return a;
    int receiver = a;
    int source = b;
    if (lowerReceives && b < a)
        std::swap(receiver, source);
    RGroup* dst = at(receiver);
    // Keep the source alive while its clips are copied, then drop it.
    RGroupRef src = groups[size_t(source)];
    for (RClip* c : src->clips)
        dst->add(c);
    groups.erase(groups.begin() + source);
    // If this was the last reference, the destructor now takes the source out of its clips'
    // back-links; until then the clips are linked to both groups.
    src.reset();
    // Erasing an entry below the receiver shifts it down by one. Merging a = 4 and b = 1 gives 3
    // when a receives, but 1 when the lower one does.
    return source < receiver ? receiver - 1 : receiver;
}

int RGroupSet::joinClips(RClip* c1, RClip* c2)
{
    if (groups.empty())
        return -1;
    const int i1 = indexOf(c1);
    const int i2 = indexOf(c2);
    if (i2 == -1 || i1 == -1)
        return -1;
    if (i1 == i2)
        return i1;
    return merge(std::min(i1, i2), std::max(i1, i2), true);
}

// Returns the index of the group the clip left. The result -1 means either that no group held the
// clip or that its synchro group became empty and was dropped; groups of other types stay in the
// set when empty.
int RGroupSet::removeItem(RClip* clip)
{
    int pos = -1;
    const int gi = locate(clip, &pos);
    if (gi < 0)
        return -1;
    RGroup* g = groups[size_t(gi)].get();
    g->removeAt(pos);
    if (type == GroupTypeSynchro && g->clips.empty()) {
        removeGroup(gi);
        return -1;
    }
    return gi;
}

void RGroupSet::removeGroup(int index)
{
    assert(index >= 0 && index < size());
    if (index < 0 || index >= size())
        return;
    // The reference is moved out so that the entry is gone from the set before the group's
    // destructor can run.
    RGroupRef g = std::move(groups[size_t(index)]);
    groups.erase(groups.begin() + index);
    g.reset();
}

void RGroupSet::removeGroupPtr(const RGroup* group)
{
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].get() == group) {
            removeGroup(int(i));
            return;
        }
    }
}

void RGroupSet::clearAll()
{
    releaseInOrder(groups);
}

// ---- RUnionSet

RUnionSet::~RUnionSet()
{
    releaseInOrder(unions);
}

RGroupSet* RUnionSet::at(int index) const
{
    assert(index >= 0 && index < size());
    return unions[size_t(index)].get();
}

RGroupSet* RUnionSet::findUnionOf(const RGroup* group) const
{
    const int i = indexOf(group);
    return i < 0 ? nullptr : unions[size_t(i)].get();
}

int RUnionSet::indexOf(const RGroup* group) const
{
    int pos = -1;
    return locate(group, &pos);
}

int RUnionSet::locate(const RGroup* group, int* position) const
{
    for (size_t i = 0; i < unions.size(); ++i) {
        const auto& list = unions[i]->groups;
        for (size_t k = 0; k < list.size(); ++k) {
            if (list[k].get() == group) {
                if (position)
                    *position = int(k);
                return int(i);
            }
        }
    }
    if (position)
        *position = -1;
    return -1;
}

int RUnionSet::createUnion()
{
    unions.push_back(std::make_shared<RGroupSet>(type));
    return size() - 1;
}

// Sets the type of the union itself; the groups already in it keep theirs.
int RUnionSet::addUnion(RUnionRef u)
{
    assert(u);
    u->type = type;
    unions.push_back(std::move(u));
    return size() - 1;
}

int RUnionSet::addToNewUnion(RGroupRef group)
{
    const int i = createUnion();
    unions[size_t(i)]->addGroup(std::move(group));
    return i;
}

void RUnionSet::moveGroups(int to, int from, int first, int count)
{
    assert(to >= 0 && to < size() && from >= 0 && from < size() && to != from);
    RGroupSet* dst = at(to);
    RGroupSet* src = at(from);
    assert(validRun(src->size(), first, count));
    if (!validRun(src->size(), first, count))
        return;
    // The target takes its own references first, so the groups survive when the source drops them
    // below. Clips and their back-links are not touched.
    for (int k = first; k < first + count; ++k)
        dst->addGroup(src->groups[size_t(k)]);
    for (int k = 0; k < count; ++k)
        src->removeGroup(first);
}

int RUnionSet::splitOff(int from, int first, int count)
{
    const int n = createUnion();
    moveGroups(n, from, first, count);
    return n;
}

int RUnionSet::merge(int a, int b, bool lowerReceives)
{
    assert(a >= 0 && a < size() && b >= 0 && b < size());
    if (a == b)
        return a;
    int receiver = a;
    int source = b;
    if (lowerReceives && b < a)
        std::swap(receiver, source);
    RGroupSet* dst = at(receiver);
    RUnionRef src = unions[size_t(source)];
    // The groups themselves move over by reference, so pointers to them stay valid after the
    // source union is gone.
    for (const auto& g : src->groups)
        dst->addGroup(g);
    unions.erase(unions.begin() + source);
    src.reset();
    return source < receiver ? receiver - 1 : receiver;
}

int RUnionSet::joinGroups(const RGroup* g1, const RGroup* g2)
{
    if (unions.empty())
        return -1;
    const int i1 = indexOf(g1);
    const int i2 = indexOf(g2);
    if (i2 == -1 || i1 == -1)
        return -1;
    if (i1 == i2)
        return i1;
    return merge(i1, i2, true);
}

// Unlike RGroupSet::removeItem, this keeps a union that has become empty and still returns its
// index; -1 only means that the group was not found.
int RUnionSet::removeItem(const RGroup* group)
{
    int pos = -1;
    const int ui = locate(group, &pos);
    if (ui < 0)
        return -1;
    unions[size_t(ui)]->removeGroup(pos);
    return ui;
}

void RUnionSet::removeUnion(int index)
{
    assert(index >= 0 && index < size());
    if (index < 0 || index >= size())
        return;
    RUnionRef u = std::move(unions[size_t(index)]);
    unions.erase(unions.begin() + index);
    u.reset();
}

void RUnionSet::removeUnionPtr(const RGroupSet* u)
{
    for (size_t i = 0; i < unions.size(); ++i) {
        if (unions[i].get() == u) {
            removeUnion(int(i));
            return;
        }
    }
}

void RUnionSet::clearAll()
{
    releaseInOrder(unions);
}

// ---- measures

int groupStart(const RGroup* group)
{
    assert(!group->clips.empty());
    return group->clips.front()->start;
}

int groupEnd(const RGroup* group)
{
    assert(!group->clips.empty());
    // The last clip in the list decides the end: start 500 with duration 250 gives 750.
    return group->clips.back()->start + group->clips.back()->duration;
}

int groupDuration(const RGroup* group)
{
    return groupEnd(group) - groupStart(group);
}

int unionStart(const RGroupSet* u)
{
    // Stays at kMaxTime when no group has clips, while unionEnd then gives 0, so the span of such
    // a union is {kMaxTime, 0}.
    int s = kMaxTime;
    for (const auto& g : u->groups)
        if (!g->clips.empty())
            s = std::min(s, g->clips.front()->start);
    return s;
}

int unionEnd(const RGroupSet* u)
{
    int e = 0;
    for (const auto& g : u->groups)
        if (!g->clips.empty())
            e = std::max(e, g->clips.back()->start + g->clips.back()->duration);
    return e;
}

SpanT<int> unionBoundsSpan(const RGroupSet* u)
{
    return {unionStart(u), unionEnd(u)};
}

bool unionHadPlacingRelativeToTrack(const RGroupSet* u, const RTrack* track)
{
    for (const auto& g : u->groups) {
        if (g->clips.empty())
            continue;
        const RClip* first = g->clips.front();
        // Only the first clip of each group is looked at, and one without a track counts as index
        // 0. The type id variant below falls back to 0 in the same way.
        const int idx = first->track ? first->track->index : 0;
        if (idx == track->index)
            return true;
    }
    return false;
}

bool unionHadPlacingRelativeToTrackTypeId(const RGroupSet* u, int typeId)
{
    for (const auto& g : u->groups) {
        if (g->clips.empty())
            continue;
        const RClip* first = g->clips.front();
        const int id = first->track ? first->track->typeId : 0;
        if (id == typeId)
            return true;
    }
    return false;
}

} // namespace rules
