/*
 * Groups a sequence's clips by media link, works out where each link's media origin lies on the
 * timeline, and puts tracks back in start order after clips have moved. The maps are snapshots
 * holding plain clip pointers and positions as read, so they must be built again once clips move
 * or go away.
 */
#include "classic/LinkClipMaps.h"

#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace classic {

ExactClipsOfLink clipsByLink(const Sequence* sequence)
{
    ExactClipsOfLink map;
    if (!sequence)
        return map;
    for (Clip* clip : sequence->allClips())
        if (clip && clip->mediaLink)
            map[clip->mediaLink].push_back(clip);
    return map;
}

void buildExactLinkMaps(const Sequence* sequence, ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors)
{
    // Cleared before the null test, so a null sequence leaves both maps empty, not stale.
    clipsOfLink.clear();
    currentAnchors.clear();
    if (!sequence)
        return;
    for (Clip* clip : sequence->allClips()) {
        if (!clip || !clip->mediaLink)
            continue;
        clipsOfLink[clip->mediaLink].push_back(clip);
        // A clip with start 100 and in 30 puts media frame 0 at 70; a second one with start 50 and
        // in 0 gives 50, which wins as the smaller. The result is negative when in exceeds start.
        const int64_t anchor = static_cast<int64_t>(clip->start) - static_cast<int64_t>(clip->in);
        auto it = currentAnchors.find(clip->mediaLink);
        if (it == currentAnchors.end())
            currentAnchors.emplace(clip->mediaLink, anchor);
        else
            it->second = std::min(it->second, anchor);
    }
}

void sortSequenceTracks(Sequence* sequence)
{
    if (!sequence)
        return;
    for (auto& track : sequence->videoTracks)
        if (track)
            track->sortClipsByStartStable();
    for (auto& track : sequence->audioTracks)
        if (track)
            track->sortClipsByStartStable();
}

void resortSequenceTracks(Sequence* sequence)
{
    if (!sequence)
        return;
    sortSequenceTracks(sequence);
    sequence->updateDuration();
}

void resortAudioTracks(Sequence* sequence)
{
    if (!sequence)
        return;
    for (auto& track : sequence->audioTracks)
        if (track)
            track->sortClipsByStartStable();
    sequence->updateDuration();
}

}  // namespace classic
