#pragma once

// Small shoots on which the quality-4 short video passes act: each builder fills an
// IterativeShoot (25 fps, 441 samples a frame) and returns the links a test looks at. The
// clips stand where an earlier placement left them; the initial anchors are the pre-sync
// timeline the pass compares against.

#include <cstdint>
#include <map>

#include "IterativeFixture.h"
#include "enginev2/ShortVideoBridge.h"
#include "model/Clip.h"
#include "model/Sequence.h"

namespace tarvelo::test {

constexpr int kShortVideoHop = 220;

// Where media frame 0 of the link now lies on the timeline.
inline int64_t originOf(const IterativeShoot& shoot, MediaLink* link)
{
    return linkOriginsOf(shoot.sequence).at(link);
}

// The link's first clip in the sequence's clip order, or null.
inline Clip* firstClipOf(const IterativeShoot& shoot, MediaLink* link)
{
    for (Clip* clip : shoot.sequence->allClips())
        if (clip->mediaLink == link)
            return clip;
    return nullptr;
}

// Three one-minute camera files. The record says the bridge video lies 500 frames after the
// video that stays (at 1000), but the bridge video stands at 200: the bridge seats it at 1500
// (delta +1300) and carries the follower, which began 2000 frames after it, from 2200 to 3500.
struct ShortVideoBridgeShoot {
    MediaLink* stays = nullptr;
    MediaLink* bridge = nullptr;
    MediaLink* follower = nullptr;
    MatchTableRecord* record = nullptr;
    std::map<MediaLink*, int64_t> anchors;
    float minGrade = 0.63f;
    // Engine V2 has no pair rule of its own; this one names the fixture's pair.
    engine_v2::ShortVideoBridgeRule rule;
};

inline ShortVideoBridgeShoot buildShortVideoBridgeShoot(IterativeShoot& shoot)
{
    ShortVideoBridgeShoot f;
    f.stays = shoot.media("A001.MP4", 60.0, true);
    f.bridge = shoot.media("B001.MP4", 60.0, true);
    f.follower = shoot.media("B002.MP4", 60.0, true);
    shoot.videoClip(0, f.stays, 1000);
    shoot.videoClip(1, f.bridge, 200);
    shoot.videoClip(1, f.follower, 2200);
    f.record = &shoot.record(f.stays, f.bridge, 0.9f, 500);
    f.anchors = linkOriginsOf(shoot.sequence);
    const MediaLink* bridge = f.bridge;
    const MediaLink* stays = f.stays;
    f.rule = [bridge, stays](const MediaLink* a, const MediaLink* b) -> const MediaLink* {
        if ((a == bridge && b == stays) || (a == stays && b == bridge))
            return bridge;
        return nullptr;
    };
    return f;
}

// A ten-minute camera file placed late (origin 120000) and a half-minute one left near the
// start (origin 500); their strong record puts the short one 10 frames after the long one, so
// the drag seats it at 120010.
struct TailMateDragShoot {
    MediaLink* mate = nullptr;
    MediaLink* shortVideo = nullptr;
    MatchTableRecord* record = nullptr;
};

inline TailMateDragShoot buildTailMateDragShoot(IterativeShoot& shoot)
{
    TailMateDragShoot f;
    f.mate = shoot.media("M001.MP4", 600.0, true);
    f.shortVideo = shoot.media("S001.MP4", 30.0, true);
    shoot.videoClip(0, f.mate, 120000);
    shoot.videoClip(1, f.shortVideo, 500);
    f.record = &shoot.record(f.mate, f.shortVideo, 0.9f, 10);
    return f;
}

}  // namespace tarvelo::test
