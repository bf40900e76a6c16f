/*
 * Arranges sync groups that have no hub around the content of those that do, using recording
 * clocks to choose the side. Groups are sorted by clock, then handled in one pass: those recorded
 * before the hub stay and may push the hub content right, the others are appended at a running
 * cursor. The clip lists hold pointers to the sequence's own clips, so each shift shows at once in
 * later measurements. Groups that are neither hub nor orphan are not moved.
 */
#include "enginev2/OrphanGroupPlacement.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "enginev2/HubGroups.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"

namespace engine_v2 {

namespace {

// The last millisecond of 1999 UTC: a clock at or before it was never set.
constexpr int64_t kClockFloorMs = 946684799999LL;

// Points into the caller's group list, which must outlive the pack and not be resized. The clips
// are filled in later, once both kinds of group are known to exist.
struct GroupPack {
    const SyncGroup* group = nullptr;
    std::optional<int64_t> clock;
    std::vector<Clip*> clips;
};

int64_t endOf(const Clip* clip)
{
    return static_cast<int64_t>(clip->start) + clip->length;
}

// An empty list gives the largest int64, and largestEnd the smallest, so callers rule out empty
// lists before doing arithmetic with the result.
int64_t smallestStart(const std::vector<Clip*>& clips)
{
    int64_t m = std::numeric_limits<int64_t>::max();
    for (const Clip* clip : clips)
        m = std::min<int64_t>(m, clip->start);
    return m;
}

int64_t largestEnd(const std::vector<Clip*>& clips)
{
    int64_t m = std::numeric_limits<int64_t>::min();
    for (const Clip* clip : clips)
        m = std::max(m, endOf(clip));
    return m;
}

// The earliest clock among the members. Members without a usable clock are passed over, and the
// result is empty only when none has one.
std::optional<int64_t> groupClock(const SyncGroup& group, const LinkMap<int64_t>& creationTimes)
{
    std::optional<int64_t> clock;
    for (const MediaLink* link : group.members) {
        const std::optional<int64_t> c = orphanMemberClockMs(link, creationTimes);
        if (c && (!clock || *c < *clock))
            clock = c;
    }
    return clock;
}

std::string namesOf(const SyncGroup& group)
{
    std::string names;
    for (const MediaLink* link : group.members) {
        if (!link->mediaFile)
            continue;
        if (!names.empty())
            names += "+";
        names += link->mediaFile->fileName;
    }
    return names;
}

void shiftClips(const std::vector<Clip*>& clips, int64_t delta)
{
    // The sum is made in 64 bits and then narrowed to the clip's 32-bit start.
    for (Clip* clip : clips)
        clip->start = static_cast<int32_t>(clip->start + delta);
}

}  // namespace

std::optional<int64_t> orphanMemberClockMs(const MediaLink* link, const LinkMap<int64_t>& creationTimes)
{
    if (!link)
        return std::nullopt;
    int64_t value = 0;
    if (const MediaFile* file = link->mediaFile) {
        if (file->recTimeMs > 0)
            value = file->recTimeMs;
        else if (file->replacedDateTimeMs > 0)
            value = file->replacedDateTimeMs;
    }
    // The creation time is consulted only when the file gave no positive value. A recording time
    // of 1000 ms, in 1970, therefore blocks it and the result is empty.
    if (value <= 0) {
        const auto it = creationTimes.find(const_cast<MediaLink*>(link));
        if (it != creationTimes.end())
            value = it->second;
    }
    if (value > kClockFloorMs)
        return value;
    return std::nullopt;
}

}  // namespace engine_v2

using engine_v2::GroupPack;
using engine_v2::SyncGroup;

void placeOrphanHublessSyncGroups(Sequence* sequence, const std::map<MediaLink*, int>& groupOf,
                                  const LinkMap<int64_t>& creationTimes)
{
    using namespace engine_v2;
    if (!sequence || groupOf.empty())
        return;
    const std::vector<SyncGroup> groups = buildSyncGroups(groupOf);
    std::vector<const SyncGroup*> hubGroups;
    std::vector<GroupPack> orphans;
    for (const SyncGroup& group : groups) {
        if (isHubGroup(group))
            hubGroups.push_back(&group);
        else if (isOrphanGroup(group))
            orphans.push_back(GroupPack{&group, groupClock(group, creationTimes), {}});
    }
    if (hubGroups.empty() || orphans.empty())
        return;

    LinkClips links = buildLinkClips(sequence);
    const auto clipsOf = [&](const SyncGroup& group) {
        std::vector<Clip*> out;
        for (const MediaLink* link : group.members)
            for (Clip* clip : links.of(link))
                out.push_back(clip);
        return out;
    };
    std::vector<Clip*> hubClips;
    // The earliest clock over all hub groups, since their clips are moved as one block.
    std::optional<int64_t> hubClock;
    for (const SyncGroup* group : hubGroups) {
        for (Clip* clip : clipsOf(*group))
            hubClips.push_back(clip);
        const std::optional<int64_t> c = groupClock(*group, creationTimes);
        if (c && (!hubClock || *c < *hubClock))
            hubClock = c;
    }
    for (GroupPack& pack : orphans)
        pack.clips = clipsOf(*pack.group);

    // Earliest recording first, groups without a clock last; ids break ties (the list is
    // already in id order and the sort is stable).
    std::stable_sort(orphans.begin(), orphans.end(), [](const GroupPack& a, const GroupPack& b) {
        // Past this test both clocks are set or both are missing, so reading b's clock is valid,
        // and two missing ones compare as equal.
        if (a.clock.has_value() != b.clock.has_value())
            return a.clock.has_value();
        return a.clock && *a.clock < *b.clock;
    });

    if (hubClips.empty())
        return;
    int64_t cursor = largestEnd(hubClips);

    for (const GroupPack& pack : orphans) {
        const SyncGroup& g = *pack.group;
        if (pack.clips.empty())
            continue;
        const int64_t gStart = smallestStart(pack.clips);
        const int64_t gEnd = largestEnd(pack.clips);
        const std::string names = namesOf(g);

        // Both clocks are needed and the comparison is strict, so a group with no clock, or with
        // the hub's own time, goes behind the hub.
        if (pack.clock && hubClock && *pack.clock < *hubClock) {
            // Recorded before the hub: the group keeps its seat and the hub content makes room.
            const int64_t hubStart = smallestStart(hubClips);
            // Compares the hub's start with the group's end, so a hub lying wholly ahead of the
            // group is moved behind it too. A group at 0 to 300 and a hub at 100 give a shift of
            // 200.
            if (hubStart < gEnd) {
                const int64_t hubShift = gEnd - hubStart;
                shiftClips(hubClips, hubShift);
                // Resetting the cursor loses no appended group: the sort puts every group older
                // than the hub ahead of those that are appended.
                cursor = largestEnd(hubClips);
                Log::info("[ORPHAN SYNCGROUP PLACE] group=%d %s hubShift=%lld seat=%lld (before hub by recTime)", g.id,
                          names.c_str(), static_cast<long long>(hubShift), static_cast<long long>(gStart));
            } else {
                Log::info("[ORPHAN SYNCGROUP PLACE] group=%d %s keep seat=%lld (before hub by recTime)", g.id,
                          names.c_str(), static_cast<long long>(gStart));
            }
            continue;
        }

        // May be negative, which pulls a distant group back. With the cursor at 1000, a group at
        // 200 to 500 moves by 800 and the cursor goes on to 1300.
        const int64_t shift = cursor - gStart;
        if (shift == 0) {
            cursor = std::max(cursor, gEnd);
            continue;
        }
        const int64_t seat = cursor;
        shiftClips(pack.clips, shift);
        cursor = largestEnd(pack.clips);
        Log::info("[ORPHAN SYNCGROUP PLACE] group=%d %s shift=%lld seat=%lld (after hub content)", g.id, names.c_str(),
                  static_cast<long long>(shift), static_cast<long long>(seat));
    }

    // The pack may now start before the timeline; the other clips stay where they are.
    std::vector<Clip*> packClips = hubClips;
    for (const GroupPack& pack : orphans)
        packClips.insert(packClips.end(), pack.clips.begin(), pack.clips.end());
    const int64_t m = smallestStart(packClips);
    // One common delta keeps all distances inside the pack: a smallest start of -40 moves every
    // hub and orphan clip by 40.
    if (m < 0) {
        shiftClips(packClips, -m);
        Log::info("[ORPHAN SYNCGROUP PLACE] normalize pack by %lld", static_cast<long long>(-m));
    }
    resortTracks(sequence);
}
