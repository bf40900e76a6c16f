#pragma once

// A shoot that opens with a pile of two camera files, holds an mp3 music bed played well
// before the pile ends and a long field recording that matches the bed strongly, with a later
// camera, a second mp3 and a short room-tone file further on. Built on IterativeShoot (25 fps).
//
// With the default layout the pile ends at 1800; the bed (origin 200) belongs there, and the
// recorder (origin 700) 600 frames after it, as its record says: the bed moves by +1600, the
// recorder and the later camera by +1700; the pile, the second mp3 and the room tone stay.

#include <cstdint>
#include <map>

#include "IterativeFixture.h"
#include "model/Clip.h"
#include "model/Sequence.h"

namespace tarvelo::test {

struct OpeningPileLayout {
    int camAStart = 0;       // first pile camera, in point 0
    int camALength = 900;
    int camBOrigin = 800;    // second pile camera, placed at origin + 50 with in point 50
    int camBLength = 1000;
    int bedStart = 200;
    int recorderStart = 700;
    long long recordShift = 600;  // the recorder lies this far after the bed
    float recordGrade = 0.92f;
    bool withRecord = true;
};

struct OpeningPile {
    MediaLink* camA = nullptr;      // "CAM0101.MP4", video track 0
    MediaLink* camB = nullptr;      // "CAM0102.MP4", video track 1
    MediaLink* laterCam = nullptr;  // "CAM0107.MP4", video track 0 at 3000
    MediaLink* bed = nullptr;       // "music.mp3", 240 s
    MediaLink* recorder = nullptr;  // "TR0004.WAV", 1800 s
    MediaLink* otherBed = nullptr;  // "second.mp3", 200 s at 5000
    MediaLink* roomTone = nullptr;  // "room.wav", 60 s at 2500
    // Initial anchors, as the engine takes them from the timeline before grouping.
    std::map<MediaLink*, int64_t> anchors;
};

inline OpeningPile buildOpeningPile(IterativeShoot& shoot, const OpeningPileLayout& layout = {})
{
    OpeningPile pile;
    pile.camA = shoot.media("CAM0101.MP4", layout.camALength / IterativeShoot::kFps, true);
    pile.camB = shoot.media("CAM0102.MP4", (layout.camBLength + 50) / IterativeShoot::kFps, true);
    pile.laterCam = shoot.media("CAM0107.MP4", 48.0, true);
    pile.bed = shoot.media("music.mp3", 240.0, false);
    pile.recorder = shoot.media("TR0004.WAV", 1800.0, false);
    pile.otherBed = shoot.media("second.mp3", 200.0, false);
    pile.roomTone = shoot.media("room.wav", 60.0, false);

    shoot.videoClip(0, pile.camA, layout.camAStart, 0, layout.camALength);
    shoot.audioClip(0, pile.camA, layout.camAStart, 0, layout.camALength);
    shoot.videoClip(1, pile.camB, layout.camBOrigin + 50, 50, layout.camBLength);
    shoot.audioClip(1, pile.camB, layout.camBOrigin + 50, 50, layout.camBLength);
    shoot.videoClip(0, pile.laterCam, 3000, 0, 1200);
    shoot.audioClip(0, pile.laterCam, 3000, 0, 1200);
    shoot.audioClip(2, pile.bed, layout.bedStart, 0, 6000);
    shoot.audioClip(3, pile.recorder, layout.recorderStart, 0, 45000);
    shoot.audioClip(4, pile.otherBed, 5000, 0, 5000);
    shoot.audioClip(5, pile.roomTone, 2500, 0, 1500);

    if (layout.withRecord)
        shoot.record(pile.bed, pile.recorder, layout.recordGrade, layout.recordShift);
    pile.anchors = linkOriginsOf(shoot.sequence);
    return pile;
}

}  // namespace tarvelo::test
