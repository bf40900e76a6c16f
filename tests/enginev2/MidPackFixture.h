#pragma once

// A track-place shoot as engine V2 holds it after its finishing passes: a pack of three long
// camera takes on video track 0 with a 100-frame gap between the first two, and a second camera
// on video track 1 whose two long clips are synced while its three 20 s clips in between (the
// mids) were left unsynced before the first long clip. The mids need 1500 frames where the pack
// leaves 100, so the mid-pack gap pass shoves the second take and everything behind it by 1400
// and seats the mids from the first take's end:
//   "[TRACK PLACE MID PACK] shove from MidPackB.mp4 by +1400 (midDur=1500 gap=100 mids=3)"
//   "[TRACK PLACE MID PACK] MidShort1.mp4 -> 8000", "... MidShort2.mp4 -> 8500", "... MidShort3.mp4 -> 9000"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "IterativeFixture.h"

namespace tarvelo::test {

struct MidPackShoot {
    IterativeShoot shoot;
    std::map<MediaLink*, int64_t> anchors;  // of the pre-sync layout
    std::vector<Clip*> pack;                // MidPackA, B, C on video track 0
    Clip* lo = nullptr;                     // MidSide1.mp4, video track 1
    Clip* hi = nullptr;                     // MidSide2.mp4, video track 1
    std::vector<Clip*> mids;                // MidShort1..3.mp4, video track 1
    std::vector<Clip*> midSound;            // the mids' sound, audio track 1
    Clip* hiSound = nullptr;                // MidSide2.mp4's sound, audio track 1
    Clip* recorder1 = nullptr;              // MidRec1.wav, audio track 0, before the shove
    Clip* recorder2 = nullptr;              // MidRec2.wav, audio track 0, behind MidPackB
};

inline std::unique_ptr<MidPackShoot> buildMidPackShoot()
{
    auto m = std::make_unique<MidPackShoot>();
    IterativeShoot& s = m->shoot;

    // Pre-sync layout, in file order: what the initial anchors come from.
    MediaLink* packA = s.media("MidPackA.mp4", 320.0, true);
    MediaLink* packB = s.media("MidPackB.mp4", 320.0, true);
    MediaLink* packC = s.media("MidPackC.mp4", 320.0, true);
    MediaLink* side1 = s.media("MidSide1.mp4", 90.0, true);
    MediaLink* short1 = s.media("MidShort1.mp4", 20.0, true);
    MediaLink* short2 = s.media("MidShort2.mp4", 20.0, true);
    MediaLink* short3 = s.media("MidShort3.mp4", 20.0, true);
    MediaLink* side2 = s.media("MidSide2.mp4", 90.0, true);
    MediaLink* rec1 = s.media("MidRec1.wav", 400.0, false);
    MediaLink* rec2 = s.media("MidRec2.wav", 400.0, false);

    m->pack = {s.videoClip(0, packA, 0, 0, 8000), s.videoClip(0, packB, 8000, 0, 8000),
               s.videoClip(0, packC, 16000, 0, 8000)};
    m->lo = s.videoClip(1, side1, 0, 0, 2250);
    m->mids = {s.videoClip(1, short1, 2250, 0, 500), s.videoClip(1, short2, 2750, 0, 500),
               s.videoClip(1, short3, 3250, 0, 500)};
    m->hi = s.videoClip(1, side2, 3750, 0, 2250);
    m->recorder1 = s.audioClip(0, rec1, 0, 0, 8000);
    m->recorder2 = s.audioClip(0, rec2, 10000, 0, 8000);
    for (Clip* mid : m->mids)
        m->midSound.push_back(s.audioClip(1, mid->mediaLink, mid->start, mid->in, 500));
    m->hiSound = s.audioClip(1, side2, 3750, 0, 2250);
    m->anchors = linkOriginsOf(s.sequence);

    // Where grouping and the finishing passes left them.
    m->pack[0]->start = 0;
    m->pack[1]->start = 8100;
    m->pack[2]->start = 16200;
    m->lo->start = 5000;
    m->hi->start = 8200;
    m->hiSound->start = 8200;
    m->recorder1->start = 0;
    m->recorder2->start = 9000;
    const int unsyncedAt[] = {1000, 1600, 2200};
    for (size_t i = 0; i < m->mids.size(); ++i) {
        m->mids[i]->start = unsyncedAt[i];
        m->midSound[i]->start = unsyncedAt[i];
    }
    for (Clip* clip : s.sequence->allClips()) {
        const bool unsynced = clip->mediaLink == short1 || clip->mediaLink == short2 || clip->mediaLink == short3;
        clip->synced = !unsynced;
        clip->analysedNotSynced = unsynced;
        clip->synchroCrossRatio = unsynced ? 0.2f : 1.0f;
    }
    for (auto& track : s.sequence->videoTracks)
        track->sortClipsByStartStable();
    for (auto& track : s.sequence->audioTracks)
        track->sortClipsByStartStable();
    s.sequence->updateDuration();
    return m;
}

}  // namespace tarvelo::test
