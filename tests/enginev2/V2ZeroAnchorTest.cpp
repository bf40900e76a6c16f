/*
 * Checks two passes that bring a timeline to frame 0. The zero anchor picks a block of clips from
 * the sync groups, or from the placed links when there are no groups, and moves it so that its
 * earliest media zero, a clip's start less its in point, lands on 0. Normalizing looks at clip
 * starts instead and shifts the whole timeline, or just one audio track when a recorder lies far
 * ahead of the rest. Both edit the sequence in place and return whether they moved something, so
 * the tests compare starts, return value and log together.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "classic/SynchroSequence.h"
#include "enginev2/V2ZeroAnchor.h"
#include "support/LogCapture.h"

using engine_v2::applyRecorderZeroAnchor;
using engine_v2::normalizeTimeline;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

// Hands back the same clip, so a test can flag it in the expression that places it.
Clip* synced(Clip* clip)
{
    clip->synced = true;
    return clip;
}

// The weaker state: the clip was analysed but has no sound match. Several tests depend on the zero
// anchor treating it differently from a synced clip.
Clip* analysed(Clip* clip)
{
    clip->analysedNotSynced = true;
    return clip;
}

// A shoot with the synchro sequence the zero anchor reads; groups and origins are set by hand.
struct AnchorShoot {
    AnchorShoot() : synchro(shoot.sequence) {}

    // Groups are appended, and their order matters: of two equally large groups the zero anchor
    // takes the one listed first.
    void group(std::initializer_list<MediaLink*> links)
    {
        SynchroSequence::SynchroClipGroup g;
        g.links.assign(links.begin(), links.end());
        synchro.groups.push_back(g);
    }

    // Narrows the log to the zero anchor's own lines. Tests that must show nothing else was logged
    // read the full log instead.
    std::vector<std::string> anchorLines() const { return log.containing("ZERO ANCHOR"); }

    // The shoot has to stay declared before the synchro sequence, which is built from its
    // sequence; members are initialised in the order of declaration.
    IterativeShoot shoot;
    SynchroSequence synchro;
    LogCapture log;
};

}  // namespace

TEST(V2ZeroAnchor, LargestGroupStartsAtZeroAndATieKeepsTheEarlierGroup)
{
    // Two groups of three on their own video tracks; whichever comes first in the synchro
    // sequence is anchored, the other stays put.
    for (const bool earlyGroupFirst : {true, false}) {
        SCOPED_TRACE(earlyGroupFirst ? "early group first" : "late group first");
        AnchorShoot s;
        MediaLink* a1 = s.shoot.media("A1.MP4", 60, true);
        MediaLink* a2 = s.shoot.media("A2.MP4", 60, true);
        MediaLink* a3 = s.shoot.media("A3.MP4", 60, true);
        MediaLink* b1 = s.shoot.media("B1.MP4", 60, true);
        MediaLink* b2 = s.shoot.media("B2.MP4", 60, true);
        MediaLink* b3 = s.shoot.media("B3.MP4", 60, true);
        // The in point makes this the group's zero point: 250 - 50 = 200, while its neighbours
        // give 400 and 600. Using the bare start would shift by 250 and put the media zero at -50.
        Clip* ca1 = synced(s.shoot.videoClip(0, a1, 250, 50));  // media zero at 200
        Clip* ca2 = synced(s.shoot.videoClip(0, a2, 400));
        Clip* ca3 = synced(s.shoot.videoClip(0, a3, 600));
        Clip* cb1 = synced(s.shoot.videoClip(1, b1, 1000));
        Clip* cb2 = synced(s.shoot.videoClip(1, b2, 1200));
        Clip* cb3 = synced(s.shoot.videoClip(1, b3, 1400));
        if (earlyGroupFirst) {
            s.group({a1, a2, a3});
            s.group({b1, b2, b3});
        } else {
            s.group({b1, b2, b3});
            s.group({a1, a2, a3});
        }
        // A smaller, earlier group listed first never wins.
        MediaLink* c1 = s.shoot.media("C1.MP4", 60, true);
        MediaLink* c2 = s.shoot.media("C2.MP4", 60, true);
        Clip* cc1 = synced(s.shoot.videoClip(2, c1, 100));
        synced(s.shoot.videoClip(2, c2, 150));
        // Inserting at the front moves the two groups of three back by one but keeps their order,
        // so the tie is still decided the same way. The group of two is both first in the list
        // and, at 100, earliest in time, which leaves size as the reason it loses.
        s.synchro.groups.insert(s.synchro.groups.begin(), SynchroSequence::SynchroClipGroup{});
        s.synchro.groups.front().links = {c1, c2};

        EXPECT_TRUE(applyRecorderZeroAnchor(s.shoot.sequence, s.synchro));
        if (earlyGroupFirst) {
            // The block moves by -200 as a whole, so this clip ends at 50 with its media zero on
            // 0, and the distances inside the group stay the same.
            EXPECT_EQ(ca1->start, 50);
            EXPECT_EQ(ca2->start, 200);
            EXPECT_EQ(ca3->start, 400);
            EXPECT_EQ(cb1->start, 1000);
            EXPECT_EQ(cb3->start, 1400);
            const std::string line = "[INF] [V2 RECORDER ZERO ANCHOR] shifted synced clips by -200 to start at 0";
            EXPECT_EQ(s.anchorLines(), std::vector<std::string>{line});
        } else {
            // Now the other group leads, with its zero point at 1000, and the A clips stay
            // although they are earlier on the timeline.
            EXPECT_EQ(cb1->start, 0);
            EXPECT_EQ(cb2->start, 200);
            EXPECT_EQ(cb3->start, 400);
            EXPECT_EQ(ca1->start, 250);
            EXPECT_EQ(ca3->start, 600);
        }
        EXPECT_EQ(cc1->start, 100);
    }
}

TEST(V2ZeroAnchor, WithoutGroupsEveryPlacedLinkMovesWithItsUnflaggedClips)
{
    AnchorShoot s;
    MediaLink* cam = s.shoot.media("CamA.MP4", 60, true);
    MediaLink* rec = s.shoot.media("REC01.WAV", 600, false);
    MediaLink* loose = s.shoot.media("CamB.MP4", 60, true);
    Clip* camVideo = synced(s.shoot.videoClip(0, cam, 400, 100));  // media zero at 300
    // Its media zero is 420 - 120 = 300, the same as the picture's, so both must move by the same
    // amount to stay together.
    Clip* camAudio = s.shoot.audioClip(0, cam, 420, 120);           // no flag, same link
    Clip* recClip = analysed(s.shoot.audioClip(1, rec, 350));
    Clip* looseClip = s.shoot.videoClip(1, loose, 320);             // no flag, nothing placed it

    EXPECT_TRUE(applyRecorderZeroAnchor(s.shoot.sequence, s.synchro));
    // The lowest media zero among the placed links is 300, from the camera, against 350 for the
    // recorder. The camera's sound moves because it shares the link, and the loose clip at 320
    // stays because no clip of its link carries a flag.
    EXPECT_EQ(camVideo->start, 100);
    EXPECT_EQ(camAudio->start, 120);
    EXPECT_EQ(recClip->start, 50);
    EXPECT_EQ(looseClip->start, 320);
    EXPECT_TRUE(s.log.has("[INF] [V2 RECORDER ZERO ANCHOR] shifted synced clips by -300 to start at 0"));
    // Moving is not syncing.
    EXPECT_FALSE(camAudio->synced);
    EXPECT_TRUE(recClip->analysedNotSynced);
    EXPECT_FALSE(recClip->synced);
}

TEST(V2ZeroAnchor, SyncedClipsOnTheGroupsTracksAndTheirGroupsMoveAlong)
{
    AnchorShoot s;
    MediaLink* cam1 = s.shoot.media("CamA1.MP4", 60, true);
    MediaLink* cam2 = s.shoot.media("CamA2.MP4", 60, true);
    MediaLink* rec = s.shoot.media("REC01.WAV", 600, false);
    MediaLink* other = s.shoot.media("REC02.WAV", 60, false);   // synced, on the group's audio track
    MediaLink* mate = s.shoot.media("REC03.WAV", 60, false);    // grouped with `other`, not synced
    MediaLink* lone = s.shoot.media("REC04.WAV", 60, false);    // not synced, in no group
    MediaLink* far = s.shoot.media("CamC.MP4", 60, true);       // synced, on a track of its own
    MediaLink* seated = s.shoot.media("CamD.MP4", 60, true);    // seated by track propagation
    // The group's tracks are video 0 and audio 0, and its zero point is 1000. The clips after its
    // three members each add one reason to move along or to stay.
    Clip* c1 = synced(s.shoot.videoClip(0, cam1, 1000));
    Clip* c2 = synced(s.shoot.videoClip(0, cam2, 1500));
    Clip* r = synced(s.shoot.audioClip(0, rec, 1100));
    Clip* o = synced(s.shoot.audioClip(0, other, 3000));
    Clip* m = analysed(s.shoot.audioClip(0, mate, 3500));
    Clip* l = analysed(s.shoot.audioClip(0, lone, 4000));
    Clip* f = synced(s.shoot.videoClip(1, far, 5000));
    Clip* p = analysed(s.shoot.videoClip(2, seated, 6000));
    s.group({cam1, cam2, rec});
    s.group({other, mate});
    // Without this entry the clip would be an analysed one on a track away from the group, with
    // nothing tying it to the block.
    s.synchro.trackPropagatedLinks.insert(seated);

    EXPECT_TRUE(applyRecorderZeroAnchor(s.shoot.sequence, s.synchro));
    EXPECT_EQ(c1->start, 0);
    EXPECT_EQ(c2->start, 500);
    EXPECT_EQ(r->start, 100);
    // It is synced and shares the group's audio track, so it moves by -1000 although it belongs to
    // another group.
    EXPECT_EQ(o->start, 2000);
    EXPECT_EQ(m->start, 2500) << "a group mate of a moved link moves with it";
    EXPECT_EQ(l->start, 4000) << "an unsynced clip on the group's track stays";
    EXPECT_EQ(f->start, 5000) << "a synced clip away from the group's tracks stays";
    EXPECT_EQ(p->start, 5000) << "a seat by track propagation keeps its place relative to the group";
}

TEST(V2ZeroAnchor, AnEarlierTrMicOnTheGroupsAudioTrackLowersTheZeroPoint)
{
    struct Case {
        const char* outsider;
        bool video;
        // Compared with the TrMic in the group and not with the camera at 280: an origin of 299
        // still counts as earlier.
        long long nleOrigin;  // member TrMic sits at 300
        int expectedShift;
    };
    // Each row changes one condition: origin, letter case, picture or name. When the outsider
    // counts, the zero point is 200 - 50 = 150; otherwise it is the camera's start at 400.
    const Case cases[] = {
        {"B_TrMic2.WAV", false, 100, -150},  // recorded earlier: its start-in point counts
        {"B_TRMIC2.wav", false, 299, -150},  // case does not matter
        {"B_TrMic2.WAV", false, 300, -400},  // not strictly before the group's TrMic
        {"B_TrMic2.MOV", true, 100, -400},   // has picture: not a TrMic recorder
        {"B_Lav2.WAV", false, 100, -400},    // not a TrMic
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outsider) + " origin " + std::to_string(c.nleOrigin));
        AnchorShoot s;
        MediaLink* cam = s.shoot.media("CamA.MP4", 60, true);
        MediaLink* mic = s.shoot.media("A_TrMic1.WAV", 600, false);
        MediaLink* out = s.shoot.media(c.outsider, 600, c.video);
        Clip* camClip = synced(s.shoot.videoClip(0, cam, 400));
        Clip* micClip = synced(s.shoot.audioClip(0, mic, 450));
        Clip* outClip = s.shoot.audioClip(0, out, 200, 50);  // no state flag at all
        s.group({cam, mic});
        s.synchro.nleOrigin[cam] = 280;
        s.synchro.nleOrigin[mic] = 300;
        s.synchro.nleOrigin[out] = c.nleOrigin;

        EXPECT_TRUE(applyRecorderZeroAnchor(s.shoot.sequence, s.synchro));
        // With the outsider counted, the camera goes to 250 and the microphone to 300; without it
        // they go to 0 and 50. Either way they stay 50 frames apart.
        EXPECT_EQ(camClip->start, 400 + c.expectedShift);
        EXPECT_EQ(micClip->start, 450 + c.expectedShift);
        EXPECT_EQ(outClip->start, 200) << "it set the zero point but did not sync";
    }
}

TEST(V2ZeroAnchor, AGroupBeforeZeroMovesRightAndOneAtZeroStays)
{
    AnchorShoot s;
    MediaLink* cam = s.shoot.media("CamA.MP4", 60, true);
    MediaLink* rec = s.shoot.media("REC01.WAV", 600, false);
    Clip* camClip = synced(s.shoot.videoClip(0, cam, -100));
    // The recorder sets the zero point here: -80 - 40 = -120 lies before the camera's -100. Both
    // clips therefore move right by 120.
    Clip* recClip = synced(s.shoot.audioClip(0, rec, -80, 40));
    s.group({cam, rec});

    EXPECT_TRUE(applyRecorderZeroAnchor(s.shoot.sequence, s.synchro));
    EXPECT_EQ(camClip->start, 20);
    EXPECT_EQ(recClip->start, 40) << "its media zero lands on 0";
    EXPECT_EQ(s.anchorLines(),
              std::vector<std::string>{"[INF] [V2 RECORDER ZERO ANCHOR] shifted synced clips by --120 to start at 0"});

    // A second run finds the zero point on 0 already and must do nothing. The log is cleared
    // first, since the line of the first run would otherwise still be in it.
    s.log.clear();
    EXPECT_FALSE(applyRecorderZeroAnchor(s.shoot.sequence, s.synchro));
    EXPECT_EQ(camClip->start, 20);
    EXPECT_TRUE(s.log.lines().empty());
}

TEST(V2ZeroAnchor, LockedClipsMoveWithTheBlock)
{
    AnchorShoot s;
    MediaLink* cam = s.shoot.media("CamA.MP4", 60, true);
    MediaLink* rec = s.shoot.media("REC01.WAV", 600, false);
    MediaLink* other = s.shoot.media("CamB.MP4", 60, true);
    Clip* camClip = synced(s.shoot.videoClip(0, cam, 300));
    Clip* recClip = synced(s.shoot.audioClip(0, rec, 320));
    recClip->locked = true;
    // Analysed, in no group and on a track of its own: here it is the lock that ties the clip to
    // the block. An unlocked analysed clip, like the lone one in the test of the group's tracks,
    // stays.
    Clip* otherClip = analysed(s.shoot.videoClip(1, other, 900));
    otherClip->locked = true;  // seated by a positional rule: moves with the block
    s.group({cam, rec});

    EXPECT_TRUE(applyRecorderZeroAnchor(s.shoot.sequence, s.synchro));
    EXPECT_EQ(camClip->start, 0);
    EXPECT_EQ(recClip->start, 20);
    EXPECT_EQ(otherClip->start, 600);
    EXPECT_TRUE(recClip->locked && otherClip->locked);
    EXPECT_EQ(s.log.lines(),
              std::vector<std::string>{"[INF] [V2 RECORDER ZERO ANCHOR] shifted synced clips by -300 to start at 0"});
}

namespace {

// Which clip comes first decides between the two kinds of shift: only a recorder on an audio track
// can be moved by itself.
enum class Earliest { Video, RecorderOnAudioTrack, RecorderOnVideoTrack, NoLink };

// A camera and its sound at `largest`, and the earliest clip at `smallest`, with a second clip of
// the recorder on the same audio track.
struct NormalizeShoot {
    NormalizeShoot(Earliest kind, int smallest, int largest)
    {
        // Video and audio track 0 hold the camera at the far end of the span, away from the tracks
        // that receive the earliest clip.
        MediaLink* cam = shoot.media("CamA.MP4", 600, true);
        MediaLink* rec = shoot.media("REC01.WAV", 3600, false);
        camVideo = shoot.videoClip(0, cam, largest);
        camAudio = shoot.audioClip(0, cam, largest);
        switch (kind) {
        case Earliest::Video:
            earliest = shoot.videoClip(1, shoot.media("CamB.MP4", 60, true), smallest);
            break;
        case Earliest::RecorderOnAudioTrack:
            earliest = shoot.audioClip(1, rec, smallest);
            break;
        case Earliest::RecorderOnVideoTrack:
            earliest = shoot.videoClip(1, rec, smallest);
            break;
        case Earliest::NoLink:
            earliest = shoot.videoClip(1, nullptr, smallest);
            break;
        }
        // This clip is on audio track 1 for every kind, so it shows whether that track moved even
        // when the earliest clip is elsewhere.
        recLater = shoot.audioClip(1, rec, smallest + 3000);
    }

    IterativeShoot shoot;
    Clip* camVideo = nullptr;
    Clip* camAudio = nullptr;
    Clip* earliest = nullptr;
    Clip* recLater = nullptr;
};

}  // namespace

TEST(V2Normalize, MovesTheTimelineOrOnlyAFarOffRecorderTrack)
{
    // The two shifts are listed apart because they differ only when the recorder's track moves
    // alone; in a whole-timeline shift they are equal. An empty list of lines also means that the
    // call must return false.
    struct Case {
        const char* name;
        Earliest kind;
        int smallest;
        int largest;
        bool lockRecorderTrack;
        int allShift;    // camera clips
        int trackShift;  // the earliest clip's audio track
        std::vector<std::string> lines;
    };
    // Starts from 0 to 23 are left alone, while 24 or a negative start leads to a shift. The
    // recorder's track moves alone only when its start is positive and the starts span more than
    // 10000: 24 to 10024 is exactly 10000 and moves everything, 24 to 10025 moves the track. A
    // recorder on a video track logs a fallback before the global shift.
    const Case cases[] = {
        {"23 stays", Earliest::Video, 23, 500, false, 0, 0, {}},
        {"0 stays", Earliest::RecorderOnAudioTrack, 0, 20000, false, 0, 0, {}},
        {"-23 moves", Earliest::Video, -23, 500, false, 23, 23,
         {"[INF] [V2 NORMALIZE] shifting all clips by +23 frames"}},
        {"-1 moves", Earliest::RecorderOnAudioTrack, -1, 20000, false, 1, 1,
         {"[INF] [V2 NORMALIZE] shifting all clips by +1 frames"}},
        {"24 with a span of 10000", Earliest::RecorderOnAudioTrack, 24, 10024, false, -24, -24,
         {"[INF] [V2 NORMALIZE] shifting all clips by -24 frames"}},
        {"24 on video with a long span", Earliest::Video, 24, 50000, false, -24, -24,
         {"[INF] [V2 NORMALIZE] shifting all clips by -24 frames"}},
        {"-500 with a long span", Earliest::RecorderOnAudioTrack, -500, 20000, false, 500, 500,
         {"[INF] [V2 NORMALIZE] shifting all clips by +500 frames"}},
        {"far recorder", Earliest::RecorderOnAudioTrack, 500, 20000, false, 0, -500,
         {"[INF] [V2 NORMALIZE] shifting audio track 1 recorder cluster by -500 frames"}},
        {"span just over 10000", Earliest::RecorderOnAudioTrack, 24, 10025, false, 0, -24,
         {"[INF] [V2 NORMALIZE] shifting audio track 1 recorder cluster by -24 frames"}},
        {"video first", Earliest::Video, 500, 50000, false, -500, -500,
         {"[INF] [V2 NORMALIZE] shifting all clips by -500 frames"}},
        {"clip without media", Earliest::NoLink, 500, 50000, false, -500, -500,
         {"[INF] [V2 NORMALIZE] shifting all clips by -500 frames"}},
        {"recorder on a video track", Earliest::RecorderOnVideoTrack, 500, 20000, false, -500, -500,
         {"[INF] [V2 NORMALIZE] selective recorder zero fallback: global -500",
          "[INF] [V2 NORMALIZE] shifting all clips by -500 frames"}},
        {"locked recorder track", Earliest::RecorderOnAudioTrack, 500, 20000, true, 0, -500,
         {"[INF] [V2 NORMALIZE] shifting audio track 1 recorder cluster by -500 frames"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NormalizeShoot n(c.kind, c.smallest, c.largest);
        n.camVideo->locked = true;  // a whole-timeline shift carries locked clips along
        // The lock is on the later clip, not on the earliest, so it shows that a shift of one
        // track carries its locked clips along too.
        if (c.lockRecorderTrack)
            n.recLater->locked = true;
        LogCapture log;

        EXPECT_EQ(normalizeTimeline(n.shoot.sequence), !c.lines.empty());
        EXPECT_EQ(n.camVideo->start, c.largest + c.allShift);
        EXPECT_EQ(n.camAudio->start, c.largest + c.allShift);
        const bool onRecorderTrack = c.kind == Earliest::RecorderOnAudioTrack;
        // The earliest clip follows the recorder's track only when it lies on it. On a video track
        // it moves with the cameras, even if its media is the recorder's.
        EXPECT_EQ(n.earliest->start, c.smallest + (onRecorderTrack ? c.trackShift : c.allShift));
        EXPECT_EQ(n.recLater->start, c.smallest + 3000 + c.trackShift);
        EXPECT_EQ(log.lines(), c.lines);
        // The front clip must be the same as before, so the shift has kept the order on the track.
        EXPECT_EQ(n.shoot.sequence->audioTracks[1]->clips.front(),
                  onRecorderTrack ? n.earliest : n.recLater);
    }
}

TEST(V2Normalize, AnEmptySequenceIsLeftAlone)
{
    IterativeShoot shoot;
    // The tracks exist but hold no clips, so there is no earliest start to measure; a null
    // sequence has to give the same quiet false.
    shoot.sequence->addVideoTrack();
    shoot.sequence->addAudioTrack();
    LogCapture log;
    EXPECT_FALSE(normalizeTimeline(shoot.sequence));
    EXPECT_FALSE(normalizeTimeline(nullptr));
    EXPECT_TRUE(log.lines().empty());
}
