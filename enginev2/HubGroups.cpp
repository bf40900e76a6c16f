/*
 * Turns the iterative sync's link-to-group map into groups, classes them by the length and kind of
 * their members' media, and moves clips where the seeds disagree with the timeline. The class
 * tests just read links and build on one another, from link to group to the whole map. The snap
 * goes ahead when a hub group and an orphan group both exist: it takes the longest hub as
 * reference, works out where each short video of that group belongs, and shifts the clips that are
 * off. Tracks are sorted again once something has moved.
 */
#include "enginev2/HubGroups.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "classic/LinkFacts.h"
#include "classic/LinkOrder.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"

namespace engine_v2 {

namespace {

constexpr double kHubSeconds = 300.0;
constexpr double kShortVideoSeconds = 90.0;
constexpr double kSnapVideoSeconds = 60.0;
// Clips this close to their target count as in place and are left alone.
constexpr int64_t kSnapTolerance = 2;

double secondsOf(const MediaLink* link)
{
    // A link without a media file counts as 0 s, which makes it neither a hub nor a short video;
    // in a hubless group it therefore makes the group an orphan.
    return link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0;
}

}  // namespace

std::vector<SyncGroup> buildSyncGroups(const std::map<MediaLink*, int>& groupOf)
{
    std::map<int, std::vector<MediaLink*>> byId;
    // The map is keyed by pointer, so its own order can change from run to run; media order keeps
    // the member lists stable.
    for (MediaLink* link : linksInMediaOrder(groupOf))
        byId[groupOf.at(link)].push_back(link);
    std::vector<SyncGroup> groups;
    for (auto& [id, members] : byId)
        if (members.size() >= 2)
            groups.push_back(SyncGroup{id, std::move(members)});
    return groups;
}

bool isHubLink(const MediaLink* link)
{
    return classic::audioOnly(link) && secondsOf(link) >= kHubSeconds;
}

bool isShortVideoLink(const MediaLink* link)
{
    const double seconds = secondsOf(link);
    return classic::hasVideo(link) && seconds > 0.0 && seconds < kShortVideoSeconds;
}

bool isHubGroup(const SyncGroup& group)
{
    for (const MediaLink* link : group.members)
        if (isHubLink(link))
            return true;
    return false;
}

bool isOrphanGroup(const SyncGroup& group)
{
    if (isHubGroup(group))
        return false;
    // Videos of 40 s and 80 s alone are no orphan group; add a 120 s video or a 200 s audio
    // recording and they are.
    for (const MediaLink* link : group.members)
        if (!isShortVideoLink(link))
            return true;
    return false;
}

}  // namespace engine_v2

using engine_v2::SyncGroup;
using namespace engine_v2;

bool hasOrphanHublessSyncGroups(const std::map<MediaLink*, int>& groupOf)
{
    bool hub = false;
    bool orphan = false;
    for (const SyncGroup& group : engine_v2::buildSyncGroups(groupOf)) {
        hub = hub || engine_v2::isHubGroup(group);
        orphan = orphan || engine_v2::isOrphanGroup(group);
    }
    return hub && orphan;
}

void snapHubPackToIterativeSeeds(Sequence* sequence, const std::map<MediaLink*, int>& groupOf,
                                 const std::map<MediaLink*, int64_t>& seeds)
{
    if (!sequence || groupOf.empty() || seeds.empty() || !hasOrphanHublessSyncGroups(groupOf))
        return;

    // The longest hub recording; the first of equal length in group and member order.
    MediaLink* hub = nullptr;
    // Points into `groups`, which must stay alive and unchanged while this is used.
    const SyncGroup* hubGroup = nullptr;
    const std::vector<SyncGroup> groups = engine_v2::buildSyncGroups(groupOf);
    for (const SyncGroup& group : groups)
        for (MediaLink* link : group.members)
            if (engine_v2::isHubLink(link) && (!hub || secondsOf(link) > secondsOf(hub))) {
                hub = link;
                hubGroup = &group;
            }
    // Links that share a negative id are collected like any other group, but nothing is moved for
    // them.
    if (!hub || hubGroup->id < 0)
        return;
    const auto hubSeed = seeds.find(hub);
    if (hubSeed == seeds.end())
        return;

    engine_v2::LinkClips links = engine_v2::buildLinkClips(sequence);
    const std::vector<Clip*>& hubClips = links.of(hub);
    if (hubClips.empty())
        return;
    // A seed is where a link's media frame 0 sits; the hub's first clip gives where the hub's
    // sits now, and each clip of a member starts its in point after the member's.
    const int64_t hubOrigin = static_cast<int64_t>(hubClips.front()->start) - hubClips.front()->in;

    bool moved = false;
    for (MediaLink* member : hubGroup->members) {
        if (member == hub || !classic::hasVideo(member) || secondsOf(member) >= kSnapVideoSeconds)
            continue;
        const auto seed = seeds.find(member);
        const std::vector<Clip*>& clips = links.of(member);
        if (seed == seeds.end() || clips.empty())
            continue;
        // The hub's real place replaces its seed. With a hub clip at 1000 and in point 200,
        // hubOrigin is 800; seeds of 500 for the hub and 650 for the member give 950, so a member
        // clip with in point 30 belongs at 980.
        const int64_t origin = hubOrigin + seed->second - hubSeed->second;
        int64_t lowest = std::numeric_limits<int64_t>::max();
        int64_t highest = std::numeric_limits<int64_t>::min();
        bool off = false;
        for (const Clip* clip : clips) {
            const int64_t target = origin + clip->in;
            lowest = std::min(lowest, target);
            highest = std::max(highest, target);
            off = off || std::llabs(target - clip->start) > kSnapTolerance;
        }
        // Every clip of the member is checked before one is moved: a single target out of range
        // leaves the whole member where it is, rather than tearing its clips apart.
        if (!off || lowest < -kSnapTolerance || highest > std::numeric_limits<int32_t>::max())
            continue;
        for (Clip* clip : clips) {
            const int64_t target = origin + clip->in;
            if (std::llabs(target - clip->start) <= kSnapTolerance)
                continue;
            Log::info("[HUB SEED SNAP] %s %lld -> %lld (hub-relative iterative)", classic::nameOf(member),
                      static_cast<long long>(clip->start), static_cast<long long>(target));
            clip->start = static_cast<int32_t>(target);
            moved = true;
        }
    }
    // New starts can break the order of clips within a track.
    if (moved)
        engine_v2::resortTracks(sequence);
}
