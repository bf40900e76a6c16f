#pragma once

// Small shoots on which each quality-4 short-video pass of engine V2 moves a file and writes
// its line. Each builder fills an empty IterativeShoot with the timeline as it stands when the
// pass runs and returns the initial anchors (the pre-sync places) with what the pass should do.

#include <cstdint>
#include <map>
#include <string>

#include "IterativeFixture.h"
#include "enginev2/V2LinkClips.h"
#include "model/MediaFile.h"

namespace tarvelo::test {

struct TailPassScene {
    std::map<MediaLink*, int64_t> anchors;  // pre-sync origin of every link
    MediaLink* mover = nullptr;             // the link the pass moves
    int64_t target = 0;                     // its origin afterwards
    std::string line;                       // the move line the pass writes
};

// The shoot's link of the file called `name`, its origin (-1 without clips) and its first clip.
inline MediaLink* linkNamed(IterativeShoot& shoot, const std::string& name)
{
    for (auto& cache : shoot.caches)
        if (cache->link->mediaFile->fileName == name)
            return cache->link;
    return nullptr;
}

inline int64_t originOf(IterativeShoot& shoot, const std::string& name)
{
    return engine_v2::buildLinkClips(shoot.sequence).originOr(linkNamed(shoot, name), -1);
}

inline Clip* clipOf(IterativeShoot& shoot, const std::string& name)
{
    return engine_v2::buildLinkClips(shoot.sequence).of(linkNamed(shoot, name)).front();
}

inline void markFirm(Clip* clip)
{
    clip->synced = true;
    clip->synchroCrossRatio = 1.0f;
}

// Tail handoff: camera A002 followed the late-placed A001 by 2000 frames before syncing but was
// left at the start, unsolved, with B001 of its synchro group. A recorder placed after A001
// covers 1500 of those 2000 frames, so A002 goes to A001 + 2000 and B001 comes along.
inline TailPassScene buildTailHandoffScene(IterativeShoot& shoot)
{
    MediaLink* pred = shoot.media("A001.MP4", 600, true);
    MediaLink* cand = shoot.media("A002.MP4", 30, true);
    MediaLink* mate = shoot.media("B001.MP4", 20, true);
    MediaLink* recorder = shoot.media("REC_MAIN.WAV", 3600, false);

    shoot.videoClip(0, cand, 100, 0, 750)->syncGroupIndex = 3;
    markFirm(shoot.videoClip(0, pred, 120000, 0, 1000));
    shoot.videoClip(1, mate, 150, 0, 500)->syncGroupIndex = 3;
    markFirm(shoot.audioClip(0, recorder, 120000, 0, 1500));

    TailPassScene scene;
    scene.anchors = {{pred, 0}, {cand, 2000}, {mate, 2100}, {recorder, 0}};
    scene.mover = cand;
    scene.target = 122000;
    scene.line = "[V2 DISTRIBUTE BY PLACE] A001.MP4 -> A002.MP4 target=122000 "
                 "(contentEnd=121500 placedDist=500 islandMin=100)";
    return scene;
}

// Long-short abut: A011 (50 s) and A012 followed the long A010 back to back before syncing; A010
// is placed at 30000 but the two short files were left near the start. A011 goes right after
// A010, B010 (piled at the start with A011) comes along, and A012 follows A011.
inline TailPassScene buildLongShortAbutScene(IterativeShoot& shoot)
{
    MediaLink* longLink = shoot.media("A010.MP4", 600, true);
    MediaLink* first = shoot.media("A011.MP4", 50, true);
    MediaLink* second = shoot.media("A012.MP4", 40, true);
    MediaLink* mate = shoot.media("B010.MP4", 30, true);

    markFirm(shoot.videoClip(0, longLink, 30000, 0, 15000));
    shoot.videoClip(0, first, 200, 0, 1250);
    shoot.videoClip(0, second, 1000, 0, 1000);
    shoot.videoClip(1, mate, 250, 0, 750);

    TailPassScene scene;
    scene.anchors = {{longLink, 0}, {first, 15005}, {second, 16257}, {mate, 15100}};
    scene.mover = first;
    scene.target = 45005;
    scene.line = "[V2 LONG-SHORT ABUT] A010.MP4 -> A011.MP4 target=45005 (editorialDur=15000 gap=15005)";
    return scene;
}

}  // namespace tarvelo::test
