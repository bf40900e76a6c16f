#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/SynchroSequence.h"
#include "model/Log.h"

// Whether a clip group's solved positions run against the input timeline, shared by the group
// building and the iterative seeding, which both turn a group that does.
namespace classic {

// Over every pair of solved members: `mirror` gains one for a pair whose solved order reverses
// its origin order and loses one for a pair that keeps it, `natural` the other way round; a pair
// level in both counts for both, a pair level in only one counts for neither. `originOf(link)`
// is a member's origin on the input timeline.
template <typename OriginOf>
void voteGroupOrientation(const SynchroSequence::SynchroClipGroup& group, OriginOf&& originOf, long long& mirror,
                          long long& natural)
{
    mirror = 0;
    natural = 0;
    for (size_t i = 0; i < group.links.size(); ++i) {
        const auto si = group.solved.find(group.links[i]);
        if (si == group.solved.end())
            continue;
        for (size_t j = i + 1; j < group.links.size(); ++j) {
            const auto sj = group.solved.find(group.links[j]);
            if (sj == group.solved.end())
                continue;
            const int64_t solvedDiff = sj->second - si->second;
            const int64_t originDiff = originOf(group.links[j]) - originOf(group.links[i]);
            if (solvedDiff == 0 && originDiff == 0) {
                ++mirror;
                ++natural;
            } else if (solvedDiff == 0 || originDiff == 0) {
                continue;
            } else if ((solvedDiff > 0) == (originDiff > 0)) {
                --mirror;
                ++natural;
            } else {
                ++mirror;
                --natural;
            }
        }
    }
}

// A long microphone or recorder track (audio only, longer than `longRecorderSeconds`) tied to
// video by strong edges keeps the tree's direction; logs that with the vote.
inline bool longRecorderKeepsDirection(const SynchroSequence::SynchroClipGroup& group, double longRecorderSeconds,
                                       long long mirror, long long natural)
{
    bool longRecorder = false, video = false;
    for (MediaLink* link : group.links) {
        if (hasVideo(link))
            video = true;
        if (audioOnly(link) && link->mediaFile->durationSeconds > longRecorderSeconds) {
            const std::string name = asciiLower(link->mediaFile->fileName);
            for (const char* tag : {"trmic", "zoom", "_tr1", "_trlr"})
                if (name.find(tag) != std::string::npos)
                    longRecorder = true;
        }
    }
    float bestScore = 0.0f;
    for (const SynchroSequence::GroupEdge& edge : group.edges)
        bestScore = std::max(bestScore, edge.score);
    if (!(longRecorder && video && bestScore >= 0.9f))
        return false;
    Log::info("[MST ORIENT SKIP] long-TrMic+video island keeps MST polarity (mirror=%lld natural=%lld)", mirror,
              natural);
    return true;
}

}  // namespace classic
