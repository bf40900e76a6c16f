#include "enginev2/V2ZeroAnchor.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/LinkOrder.h"
#include "classic/SynchroSequence.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace engine_v2 {

namespace {

// (kind, index): kind 0 for a video track, 1 for an audio track.
using TrackKey = std::pair<int, int>;

// Calls fn(kind, index, track) for every track, video tracks first.
template <typename Fn>
void forEachTrack(Sequence* sequence, Fn&& fn)
{
    for (size_t i = 0; i < sequence->videoTracks.size(); ++i)
        if (Track* track = sequence->videoTracks[i].get())
            fn(0, static_cast<int>(i), track);
    for (size_t i = 0; i < sequence->audioTracks.size(); ++i)
        if (Track* track = sequence->audioTracks[i].get())
            fn(1, static_cast<int>(i), track);
}

bool isTrMicRecorder(const MediaLink* link)
{
    const MediaFile* file = link ? link->mediaFile : nullptr;
    if (!file || file->hasVideo)
        return false;
    return classic::asciiLower(file->fileName).find("trmic") != std::string::npos;
}

int64_t originOf(const Clip* clip)
{
    return static_cast<int64_t>(clip->start) - clip->in;
}

bool hasStateFlag(const Clip* clip)
{
    return clip->synced || clip->analysedNotSynced || clip->locked;
}

std::optional<int64_t> nleOriginOf(const SynchroSequence& synchro, MediaLink* link)
{
    const auto it = synchro.nleOrigin.find(link);
    if (it == synchro.nleOrigin.end())
        return std::nullopt;
    return it->second;
}

void shiftAll(Sequence* sequence, int64_t smallest)
{
    Log::info("[V2 NORMALIZE] shifting all clips by %+d frames", static_cast<int>(-smallest));
    for (Clip* clip : sequence->allClips())
        if (clip)
            clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->start) - smallest);
    sequence->updateDuration();
}

}  // namespace

bool applyRecorderZeroAnchor(Sequence* sequence, const SynchroSequence& synchro)
{
    if (!sequence)
        return false;

    // The largest group; a tie keeps the earlier one.
    LinkSet group;
    {
        const SynchroSequence::SynchroClipGroup* largest = nullptr;
        for (const auto& g : synchro.groups)
            if (g.links.size() > (largest ? largest->links.size() : 0))
                largest = &g;
        if (largest)
            for (MediaLink* link : largest->links)
                if (link)
                    group.insert(link);
    }
    const bool noGroup = group.empty();

    // The zero point: the earliest media time zero of the group's placed clips (of every placed
    // clip when there is no group).
    std::optional<int64_t> zero;
    for (const Clip* clip : sequence->allClips()) {
        if (!clip || !clip->mediaLink || !(clip->synced || clip->analysedNotSynced))
            continue;
        if (!noGroup && !group.count(clip->mediaLink))
            continue;
        zero = std::min(zero.value_or(originOf(clip)), originOf(clip));
    }

    std::set<TrackKey> groupTracks;
    if (!noGroup)
        forEachTrack(sequence, [&](int kind, int index, Track* track) {
            for (const Clip* clip : track->clips)
                if (clip && clip->mediaLink && group.count(clip->mediaLink)) {
                    groupTracks.insert({kind, index});
                    break;
                }
        });

    // A TrMic recorder on one of the group's audio tracks that was recorded before every TrMic
    // of the group keeps its place in front of the group, synced or not.
    if (!noGroup && !groupTracks.empty() && zero) {
        std::optional<int64_t> trMicFloor;
        for (MediaLink* link : group)
            if (isTrMicRecorder(link))
                if (const auto origin = nleOriginOf(synchro, link))
                    trMicFloor = std::min(trMicFloor.value_or(*origin), *origin);
        if (trMicFloor) {
            for (const TrackKey& key : groupTracks) {
                if (key.first != 1 || key.second >= static_cast<int>(sequence->audioTracks.size()))
                    continue;
                for (const Clip* clip : sequence->audioTracks[key.second]->clips) {
                    if (!clip || !isTrMicRecorder(clip->mediaLink) || group.count(clip->mediaLink))
                        continue;
                    const auto origin = nleOriginOf(synchro, clip->mediaLink);
                    if (origin && *origin < *trMicFloor)
                        zero = std::min(*zero, originOf(clip));
                }
            }
        }
    }

    if (!zero || *zero == 0)
        return false;
    const int64_t m = *zero;

    // What moves with the group: its members, synced clips on its tracks, links seated by track
    // propagation or locked in place, and then every group that shares a link with those.
    LinkSet moving;
    forEachTrack(sequence, [&](int kind, int index, Track* track) {
        for (const Clip* clip : track->clips) {
            if (!clip || !clip->mediaLink || !hasStateFlag(clip))
                continue;
            MediaLink* link = clip->mediaLink;
            if (noGroup || group.count(link) || synchro.trackPropagatedLinks.count(link) || clip->locked ||
                (clip->synced && groupTracks.count({kind, index})))
                moving.insert(link);
        }
    });
    for (bool grew = !moving.empty(); grew;) {
        grew = false;
        for (const auto& g : synchro.groups) {
            if (g.links.size() < 2)
                continue;
            const bool touches = std::any_of(g.links.begin(), g.links.end(),
                                             [&](MediaLink* link) { return link && moving.count(link); });
            if (!touches)
                continue;
            for (MediaLink* link : g.links)
                if (link && moving.insert(link).second)
                    grew = true;
        }
    }

    // The block moves as one, locked clips included.
    LinkClips clips = buildLinkClips(sequence);
    for (MediaLink* link : moving)
        clips.shift(link, -m);
    resortTracks(sequence);
    Log::info("[V2 RECORDER ZERO ANCHOR] shifted synced clips by -%lld to start at 0", static_cast<long long>(m));
    return true;
}

bool normalizeTimeline(Sequence* sequence)
{
    if (!sequence)
        return false;
    const Clip* earliest = nullptr;
    int64_t largest = 0;
    for (const Clip* clip : sequence->allClips()) {
        if (!clip)
            continue;
        if (!earliest || clip->start > largest)
            largest = clip->start;
        if (!earliest || clip->start < earliest->start)
            earliest = clip;
    }
    if (!earliest)
        return false;
    const int64_t smallest = earliest->start;

    // Nothing may stay before frame 0; a small lead-in after it is left as the editor had it.
    if (smallest >= 0 && smallest <= 23)
        return false;

    const MediaFile* file = earliest->mediaLink ? earliest->mediaLink->mediaFile : nullptr;
    if (smallest < 0 || largest - smallest <= 10000 || !file || file->hasVideo) {
        shiftAll(sequence, smallest);
        return true;
    }

    // A far-off audio-only recorder comes first: bring its track to 0 and leave the rest.
    for (size_t i = 0; i < sequence->audioTracks.size(); ++i) {
        Track* track = sequence->audioTracks[i].get();
        if (!track || std::find(track->clips.begin(), track->clips.end(), earliest) == track->clips.end())
            continue;
        Log::info("[V2 NORMALIZE] shifting audio track %d recorder cluster by %+d frames", static_cast<int>(i),
                  static_cast<int>(-smallest));
        for (Clip* clip : track->clips)
            if (clip)
                clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->start) - smallest);
        track->sortClipsByStartStable();
        sequence->updateDuration();
        return true;
    }
    Log::info("[V2 NORMALIZE] selective recorder zero fallback: global %+d", static_cast<int>(-smallest));
    shiftAll(sequence, smallest);
    return true;
}

}  // namespace engine_v2
