// The synchro sequence after the clip-group building: the iterative sync's seeds replace the
// groups' solved positions, and weak members leave groups of three or more.

#include "classic/SynchroSequence.h"

#include <algorithm>
#include <string>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/SynchroGroupOrientation.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"

namespace {

using SynchroClipGroup = SynchroSequence::SynchroClipGroup;

// Recorders up to this long (seconds) leave a group they would start before.
constexpr double kLongRecorderSeconds = 1800.0;

using classic::audioOnly;
using classic::nameOf;

// A missing link or media file counts as zero seconds, so such a member passes the short-recorder
// test below.
double durationOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0;
}

// Drops each occurrence of the link along with its solved entry. The group's edges stay as they
// are; fixGroupsReliability prunes those itself.
void eraseMember(SynchroClipGroup& group, MediaLink* link)
{
    group.links.erase(std::remove(group.links.begin(), group.links.end(), link), group.links.end());
    group.solved.erase(link);
}

}  // namespace

// Overwrites solved positions with the seeds, then picks each group's direction and zero point and
// splits off short recorders left before that zero. Members without a seed keep the value they
// had, and an empty seed map changes nothing.
void SynchroSequence::applyIterativeSolvedSeed(const std::map<MediaLink*, int64_t>& seeds, bool /*flag*/)
{
    if (seeds.empty())
        return;

    for (SynchroClipGroup& group : groups) {
        // In this mode the seeds go in unshifted and none of the later steps run, so the groups
        // keep the seeds' common time base.
        if (trackPlace) {
            for (MediaLink* link : group.links) {
                auto seed = seeds.find(link);
                if (seed != seeds.end())
                    group.solved[link] = seed->second;
            }
            continue;
        }
        // Each group is rebased on its own smallest seed: seeds 500, 800 and 650 become 0, 300 and
        // 150. The flag is needed because 0 is itself a possible seed and can't stand for "none
        // found".
        bool any = false;
        int64_t smallest = 0;
        for (MediaLink* link : group.links) {
            auto seed = seeds.find(link);
            if (seed != seeds.end() && (!any || seed->second < smallest)) {
                smallest = seed->second;
                any = true;
            }
        }
        if (!any)
            continue;
        for (MediaLink* link : group.links) {
            auto seed = seeds.find(link);
            if (seed != seeds.end())
                group.solved[link] = seed->second - smallest;
        }
    }
    if (trackPlace)
        return;

    // For the vote a link without a known origin counts as 0, unlike in the anchor search below,
    // which skips it.
    auto originOf = [this](MediaLink* link) -> int64_t {
        auto it = nleOrigin.find(link);
        return it != nleOrigin.end() ? it->second : 0;
    };

    // New singletons wait here, because appending to groups inside the loop could move its
    // elements and leave the group reference dangling.
    std::vector<SynchroClipGroup> ejected;
    const size_t existing = groups.size();
    for (size_t g = 0; g < existing; ++g) {
        SynchroClipGroup& group = groups[g];
        if (group.links.empty())
            continue;

        // Orientation vote over every pair of solved members against their timeline order.
        long long mirror = 0, natural = 0;
        classic::voteGroupOrientation(group, originOf, mirror, natural);
        // A tie keeps the direction. When the mirrored votes win, 0, 300 and 150 turn into 0, -300
        // and -150, and shifting by the new minimum gives 300, 0 and 150.
        if (natural < mirror && !classic::longRecorderKeepsDirection(group, kLongRecorderSeconds, mirror, natural))
            for (auto& entry : group.solved)
                entry.second = -entry.second;

        // The minimum is taken again because a flip makes the former largest value the smallest.
        bool anySolved = false;
        int64_t smallest = 0;
        for (MediaLink* link : group.links) {
            auto it = group.solved.find(link);
            if (it != group.solved.end() && (!anySolved || it->second < smallest)) {
                smallest = it->second;
                anySolved = true;
            }
        }
        if (!anySolved)
            continue;

        int64_t anchor = smallest;
        // With useIterativeGroups the smallest value stays the anchor, so no member ends below
        // zero and none leaves. Otherwise the solved member earliest on the timeline becomes zero.
        // A missing or negative origin rules a member out, and equal origins are settled by
        // mediaLinkOrderLess.
        if (!useIterativeGroups) {
            MediaLink* anchorLink = nullptr;
            int64_t anchorOrigin = 0;
            for (MediaLink* link : group.links) {
                if (!group.solved.count(link))
                    continue;
                auto origin = nleOrigin.find(link);
                if (origin == nleOrigin.end() || origin->second < 0)
                    continue;
                if (!anchorLink || origin->second < anchorOrigin ||
                    (origin->second == anchorOrigin && mediaLinkOrderLess(link, anchorLink))) {
                    anchorLink = link;
                    anchorOrigin = origin->second;
                }
            }
            if (anchorLink) {
                anchor = group.solved[anchorLink];
                int below = 0;
                for (MediaLink* link : group.links) {
                    auto it = group.solved.find(link);
                    if (it != group.solved.end() && it->second < anchor)
                        ++below;
                }
                // One member before the anchor is tolerated, more are not. With solved 0, 200 and
                // 500, an anchor at 200 gives -200, 0 and 300, while an anchor at 500 would put
                // two below zero, so the minimum is used.
                if (below > 1) {
                    Log::info("[SEED ANCHOR FALLBACK] NLE anchor would make %d clips negative, using min-solved instead",
                              below);
                    anchor = smallest;
                }
            }
        }
        for (auto& entry : group.solved)
            entry.second -= anchor;

        // Leavers are listed first because eraseMember changes group.links, which must not happen
        // while looping over it. Members that are not audio-only, or are longer than the limit,
        // stay even with a negative position.
        std::vector<MediaLink*> leaving;
        for (MediaLink* link : group.links) {
            auto it = group.solved.find(link);
            if (it != group.solved.end() && it->second < 0 && audioOnly(link) &&
                durationOf(link) <= kLongRecorderSeconds &&
                std::find(leaving.begin(), leaving.end(), link) == leaving.end())
                leaving.push_back(link);
        }
        for (MediaLink* link : leaving) {
            auto origin = nleOrigin.find(link);
            // Logged before the erase, since afterwards the lookup would create a fresh zero
            // entry. The -999 only marks a missing origin in the log.
            Log::info("[SEED GROUP EJECT] %s solved=%lld -> singleton (nle=%lld)", nameOf(link),
                      static_cast<long long>(group.solved[link]),
                      static_cast<long long>(origin != nleOrigin.end() ? origin->second : -999));
            eraseMember(group, link);
            SynchroClipGroup single;
            single.links.push_back(link);
            single.solved[link] = 0;
            single.strength = crossRatio[link];
            ejected.push_back(std::move(single));
        }
    }
    for (SynchroClipGroup& single : ejected)
        groups.push_back(std::move(single));
}

// Splits off at most one member per group and call, the one with the lowest cross ratio, so a
// group with several weak members keeps the others. Groups with fewer than three links are left
// alone.
void SynchroSequence::fixGroupsReliability(float threshold)
{
    bool anyEjected = false;
    const size_t existing = groups.size();
    for (size_t g = 0; g < existing; ++g) {
        if (groups[g].links.size() < 3)
            continue;
        float best = 1.0f;
        MediaLink* candidate = nullptr;
        for (MediaLink* link : groups[g].links) {
            auto it = crossRatio.find(link);
            const float r = it != crossRatio.end() ? it->second : 0.0f;
            // A missing ratio counts as 0. Equal ratios go by mediaLinkOrderLess, so the choice
            // does not depend on the order of the links.
            if (r < best || (r == best && (!candidate || mediaLinkOrderLess(link, candidate)))) {
                candidate = link;
                best = r;
            }
        }
        // A ratio equal to the threshold stays: with ratios 0.9, 0.42 and 0.7 a threshold of 0.5
        // ejects the second.
        if (!candidate || !(best < threshold))
            continue;

        SynchroClipGroup& group = groups[g];
        eraseMember(group, candidate);
        // Edges naming the ejected link must go too, or the group would still refer to a
        // non-member.
        group.edges.erase(std::remove_if(group.edges.begin(), group.edges.end(),
                                         [candidate](const GroupEdge& e) { return e.a == candidate || e.b == candidate; }),
                          group.edges.end());
        // Taken before push_back, which can reallocate groups and invalidate the group reference.
        const size_t remaining = group.links.size();
        SynchroClipGroup single;
        single.links.push_back(candidate);
        single.solved[candidate] = 0;
        groups.push_back(std::move(single));  // `group` is not used past this point
        Log::info("[RELIABILITY EJECT] %s crossRatio=%.4f < threshold=%.3f (group now %zu members)", nameOf(candidate),
                  static_cast<double>(best), static_cast<double>(threshold), remaining);
        anyEjected = true;
    }
    if (!anyEjected)
        Log::debug("[RELIABILITY] No ejections needed (all members above threshold=%.3f)",
                   static_cast<double>(threshold));
}
