#pragma once

#include <memory>
#include <vector>

#include "model/Clip.h"

namespace rules {

struct RClip;
struct RTrack;

constexpr int GroupTypePlaced = 1;
constexpr int GroupTypeSynchro = 3;

// A group of clips. Clips keep back-links to every group that lists them;
// add/remove/removeAt/clear keep both sides in step, and a destroyed group
// unlinks itself from its clips.
struct RGroup {
    std::vector<RClip*> clips;
    int type = 0;
    RTrack* track = nullptr;

    RGroup() = default;
    RGroup(const RGroup&) = delete;
    RGroup& operator=(const RGroup&) = delete;
    ~RGroup();

    int size() const { return static_cast<int>(clips.size()); }

    void add(RClip* clip);
    void insertAt(RClip* clip, int index);
    void remove(RClip* clip);
    void removeAt(int index);
    void clear();
};

using RGroupRef = std::shared_ptr<RGroup>;

// Ordered set of groups; also the type of a union (a set of placed groups).
struct RGroupSet {
    std::vector<RGroupRef> groups;
    int type = 0;

    RGroupSet() = default;
    explicit RGroupSet(int t) : type(t) {}
    RGroupSet(const RGroupSet&) = delete;
    RGroupSet& operator=(const RGroupSet&) = delete;
    // Releases the groups in list order.
    ~RGroupSet();

    int size() const { return static_cast<int>(groups.size()); }
    RGroup* at(int index) const;

    RGroup* findGroupOf(const RClip* clip) const;
    int indexOf(const RClip* clip) const;
    int locate(const RClip* clip, int* position) const;
    int createGroup();
    int addGroup(RGroupRef group);
    int addToNewGroup(RClip* clip);
    void moveClips(int to, int from, int first, int count);
    int splitOff(int from, int first, int count);
    int merge(int a, int b, bool lowerReceives);
    int joinClips(RClip* c1, RClip* c2);
    int removeItem(RClip* clip);
    void removeGroup(int index);
    void removeGroupPtr(const RGroup* group);
    void clearAll();
};

using RUnionRef = std::shared_ptr<RGroupSet>;

// Ordered set of unions.
struct RUnionSet {
    std::vector<RUnionRef> unions;
    int type = 0;

    RUnionSet() = default;
    explicit RUnionSet(int t) : type(t) {}
    RUnionSet(const RUnionSet&) = delete;
    RUnionSet& operator=(const RUnionSet&) = delete;
    ~RUnionSet();

    int size() const { return static_cast<int>(unions.size()); }
    RGroupSet* at(int index) const;

    RGroupSet* findUnionOf(const RGroup* group) const;
    int indexOf(const RGroup* group) const;
    int locate(const RGroup* group, int* position) const;
    int createUnion();
    int addUnion(RUnionRef u);
    int addToNewUnion(RGroupRef group);
    void moveGroups(int to, int from, int first, int count);
    int splitOff(int from, int first, int count);
    int merge(int a, int b, bool lowerReceives);
    int joinGroups(const RGroup* g1, const RGroup* g2);
    int removeItem(const RGroup* group);
    void removeUnion(int index);
    void removeUnionPtr(const RGroupSet* u);
    void clearAll();
};

// Read-only measures; a group needs at least one clip.
int groupStart(const RGroup* group);
int groupEnd(const RGroup* group);
int groupDuration(const RGroup* group);

// Union measures; groups without clips are skipped.
int unionStart(const RGroupSet* u);
int unionEnd(const RGroupSet* u);
SpanT<int> unionBoundsSpan(const RGroupSet* u);
bool unionHadPlacingRelativeToTrack(const RGroupSet* u, const RTrack* track);
bool unionHadPlacingRelativeToTrackTypeId(const RGroupSet* u, int typeId);

} // namespace rules
