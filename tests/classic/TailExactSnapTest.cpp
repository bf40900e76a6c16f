/*
 * Runs classic::applyTailExactSnaps on real encoded media and checks where it puts the clips. The
 * pass measures where a camera's sound lies in a long partner, moves the camera there if it is far
 * enough off, and then lets recorders and videos tied to that camera by match records follow it.
 * The fixture writes the shared media once, and SnapScene builds a scene that passes the gates,
 * from which each table row changes one or a few things. Since followers are reached only after a
 * camera has snapped, their tests start it 300 frames off and confirm its landing first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classic/TailExactSnaps.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "RecordScene.h"

using record_test::RecordScene;
using namespace tarvelo::test;

namespace {

// At 25 fps this makes 320 samples per frame, the factor that turns frames into sample positions
// in the tests below.
constexpr int kRate = 8000;
constexpr int32_t kCameraAt = 5000;  // the camera's first sound lies 200 s into the recorder

// Media made once: a 301 s recorder take of the event, the same sound as a long video and as
// an mp3 bed, and a 60 s camera clip of it from 200 s on; and a recorder and a camera that both hear one short burst over and over.
class TailExactSnap : public ::testing::Test {
protected:
    // The specs are reused from one file to the next, so the order matters: the full take must be
    // written before rec is cut down to the camera's stretch, and cam.samples holds the take until
    // the periodic sound replaces it.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>("tail_exact_snap");
        ASSERT_TRUE(s_dir->ok());
        RecorderSpec rec;
        rec.sampleRate = kRate;
        rec.gain = 0.8f;
        rec.durationSec = 301.0;
        const std::vector<float> take = recordEvent(rec);
        WavSpec wav;
        wav.sampleRate = kRate;
        std::string error;
        ASSERT_TRUE(writeWav(s_dir->file("rec01.wav"), wav, take, &error)) << error;
        MediaSpec cam;
        cam.audioCodec = AudioCodec::PcmS16le;
        cam.sampleRate = kRate;
        cam.channels = 1;
        cam.videoCodec = VideoCodec::Mpeg4;
        cam.samples = take;
        ASSERT_TRUE(encodeMedia(s_dir->file("D0001.MOV"), cam, &error)) << error;
        if (hasEncoder(AudioCodec::Mp3)) {
            MediaSpec bed;
            bed.format = "mp3";
            bed.audioCodec = AudioCodec::Mp3;
            bed.sampleRate = kRate;
            bed.channels = 1;
            bed.audioBitRate = 32000;
            bed.samples = take;
            ASSERT_TRUE(encodeMedia(s_dir->file("bed.mp3"), bed, &error)) << error;
        }
        // 5000 / 25 = 200 s into the same event, so the camera's audio matches the take from frame
        // 5000 on. The added noise keeps it from being a bare copy.
        rec.offsetSec = kCameraAt / 25.0;
        rec.durationSec = 60.0;
        rec.noiseLevel = 0.01f;
        ASSERT_TRUE(encodeRecording(s_dir->file("C0001.MOV"), rec, cam, &error)) << error;

        // One 0.4 s burst (10 frames at 25 fps) repeated: every tenth offset is as good as the best.
        const std::vector<float> burst = noise(7, 3200, 0.4f);
        std::vector<float> periodic;
        // 750 bursts of 3200 samples make 300 s, the 7500 frames that the scene's recorder clip
        // covers. The second half of each burst is played at a fifth of the level, so the loudness
        // too repeats every ten frames.
        for (int i = 0; i < 750; ++i)
            for (size_t j = 0; j < burst.size(); ++j)
                periodic.push_back(burst[j] * static_cast<float>(j < 1600 ? 1.0 : 0.2));
        ASSERT_TRUE(writeWav(s_dir->file("rec02.wav"), wav, periodic, &error)) << error;
        // The first 60 s, 150 whole bursts, so the camera fits the recorder equally well at many
        // offsets.
        cam.samples.assign(periodic.begin(), periodic.begin() + 60 * kRate);
        ASSERT_TRUE(encodeMedia(s_dir->file("C0002.MOV"), cam, &error)) << error;
    }
    // Releases the directory when the suite ends instead of leaving it to static destruction at
    // program exit.
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::unique_ptr<TempDir> s_dir;
};
std::unique_ptr<TempDir> TailExactSnap::s_dir;

// A mixed recorder scene at quality 4: a placed recorder take at frame 0 that continues an
// earlier one, and a camera clip placed `cameraOff` frames after where its sound lies.
struct SnapScene {
    // The scene state points at the records member, so a SnapScene must stay where it was built: a
    // copy's state would still point at the first object's vector.
    RecordScene scene;
    MediaLink* recorder = nullptr;
    MediaLink* camera = nullptr;
    Clip* recorderClip = nullptr;
    Clip* cameraClip = nullptr;
    std::vector<MatchTableRecord> records;

    SnapScene(const TempDir& dir, int32_t cameraOff, const std::string& recorderName = "rec01.wav",
              const std::string& cameraName = "C0001.MOV")
    {
        ClassicAudioSyncState& s = scene.state;
        s.qualityLevel = 4;
        s.mixedRecorderScene = true;
        // The counts are set by hand and don't match the two links in the scene. They are the
        // smallest values that pass: one recorder-like link or two family links already stop the
        // pass.
        s.recorderLikeCount = 2;
        s.videoFamilyLinkCount = 3;
        s.records = &records;
        recorder = open(dir.file(recorderName));
        camera = open(dir.file(cameraName));
        // Marks the take as continuing an earlier one. For a plain WAV recorder this is what makes
        // it a partner to measure against.
        s.recorderContinuationLinks.insert(recorder);
        recorderClip = scene.clip(recorder, 0, 0, 0, 7500, true);
        // Synced stands for placed here; a partner without it is not measured.
        recorderClip->synced = true;
        cameraClip = scene.clip(camera, 0, kCameraAt + cameraOff, 0, 1500);
        // The anchors agree with the clip starts, so a test that moves a clip by hand beforehand
        // should update its anchor too.
        s.linkAnchors[recorder] = 0;
        s.linkAnchors[camera] = kCameraAt + cameraOff;
    }
    MediaLink* open(const std::string& path)
    {
        MediaLink* link = scene.project.linkForFile(scene.project.addMediaFile(path));
        // EXPECT and not ASSERT, because gtest's fatal assertions can't be used in a function that
        // returns a value. After a failed open the test therefore runs on.
        EXPECT_TRUE(link->openFile()) << path;
        return link;
    }
    // A record whose shift puts `b` `frames` frames before `a` (anchor(a) - anchor(b)).
    MatchTableRecord& addRecord(MediaLink* a, MediaLink* b, int64_t frames)
    {
        // The returned reference points into the vector and may dangle after the next call, so
        // finish with one record before adding another.
        records.push_back(scene.record(a, b));
        record_test::setShiftFrames(records.back(), frames);
        return records.back();
    }
};

}  // namespace

// The camera starts at 5300 while its sound lies at 5000. The recorder stays at 0 as the
// reference, and the camera moves back 300 frames and becomes synced.
TEST_F(TailExactSnap, CameraSnapsOntoTheRecorderItHears)
{
    SnapScene f(*s_dir, 300);
    LogCapture log;
    classic::applyTailExactSnaps(f.scene.state);
    EXPECT_EQ(f.cameraClip->start, kCameraAt);
    EXPECT_TRUE(f.cameraClip->synced);
    EXPECT_EQ(f.recorderClip->start, 0);
    // The approximate value is the current distance between the two clips, 5300 - 0, and the
    // refined one is what the audio gives. The space at the end closes the number, so that 50001
    // would not match.
    const auto measured = log.containing("[TAIL EXACT] rec01.wav <-> C0001.MOV approx=5300.0 refined=5000 ");
    EXPECT_EQ(measured.size(), 1u);
    EXPECT_EQ(log.containing("[MUSIC BED EXACT] C0001.MOV <- rec01.wav target=5000 ").size(), 1u);
    EXPECT_TRUE(log.has("[INF] [TAIL EXACT SNAP] C0001.MOV <- rec01.wav target=5000"));
}

// A partner must be placed and, unless it is a continued take, must not start after the camera: at
// 5400 against 5300 the long video is not even measured. Measuring and moving are separate steps,
// as the row 99 frames off shows: it logs a measurement but no snap, while 100 frames is enough.
// The mp3 row starts the camera too early, so the move works in both directions.
TEST_F(TailExactSnap, PartnerKindsOfALongCamera)
{
    const struct {
        const char* what;
        const char* partner;
        bool continuation;
        bool placed;
        int32_t partnerAt;
        int32_t off;
        bool measured;
        bool snaps;
    } cases[] = {
        {"recorder take, 100 frames off", "rec01.wav", true, true, 0, 100, true, true},
        {"recorder take, 99 frames off", "rec01.wav", true, true, 0, 99, true, false},
        {"recorder take, not placed", "rec01.wav", true, false, 0, 300, false, false},
        {"long video", "D0001.MOV", false, true, 0, 300, true, true},
        {"long video, not placed", "D0001.MOV", false, false, 0, 300, false, false},
        {"long video after the camera", "D0001.MOV", false, true, 5400, 300, false, false},
        {"mp3 bed", "bed.mp3", false, true, 0, -300, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The set-up writes no bed.mp3 without an mp3 encoder, so there would be nothing to open.
        if (std::string(c.partner) == "bed.mp3" && !hasEncoder(AudioCodec::Mp3))
            continue;
        SnapScene f(*s_dir, c.off, c.partner);
        ClassicAudioSyncState& s = f.scene.state;
        // The long video and the mp3 bed have to qualify without being continuations.
        if (!c.continuation)
            s.recorderContinuationLinks.clear();
        f.recorderClip->synced = c.placed;
        f.recorderClip->start = c.partnerAt;
        s.linkAnchors[f.recorder] = c.partnerAt;
        LogCapture log;
        classic::applyTailExactSnaps(s);
        const auto measured = log.containing("[TAIL EXACT] " + std::string(c.partner) + " <-> C0001.MOV");
        // Fatal because measured[0] is read below. Rows without a measurement expect no snap
        // either and leave through the continue before that.
        ASSERT_EQ(measured.size(), c.measured ? 1u : 0u);
        EXPECT_EQ(log.contains("[TAIL EXACT SNAP]"), c.snaps);
        if (!c.snaps) {
            EXPECT_EQ(f.cameraClip->start, kCameraAt + c.off);
            continue;
        }
        // Every partner kind, the mp3 with its encoder delay too, measures the same frame.
        const size_t at = measured[0].find("refined=");
        ASSERT_NE(at, std::string::npos);
        // Skips the eight characters of "refined="; stoi then stops at the first character that
        // isn't a digit.
        const int refined = std::stoi(measured[0].substr(at + 8));
        EXPECT_EQ(refined, kCameraAt);
        // The refined value counts from the partner's start, so the partner's own position is
        // added to get the timeline frame.
        EXPECT_EQ(f.cameraClip->start, refined + c.partnerAt);
        EXPECT_TRUE(log.has("[INF] [TAIL EXACT SNAP] C0001.MOV <- " + std::string(c.partner) +
                            " target=" + std::to_string(refined + c.partnerAt)));
    }
}

TEST_F(TailExactSnap, ACameraBeforeTheTakeItContinuesIsSoughtFarIntoIt)
{
    // The camera's sound lies 20100 frames into a long take, but the camera sits before the
    // take on the timeline: the search starts 20000 frames in.
    TempDir dir("tail_exact_far");
    ASSERT_TRUE(dir.ok());
    // 870 s are 21750 frames, enough for the 60 s cut at frame 20100, which ends at frame 21600.
    const std::vector<float> take = noise(21, static_cast<size_t>(870) * kRate, 0.3f);
    WavSpec wav;
    wav.sampleRate = kRate;
    std::string error;
    ASSERT_TRUE(writeWav(dir.file("rec09.wav"), wav, take, &error)) << error;
    MediaSpec cam;
    cam.audioCodec = AudioCodec::PcmS16le;
    cam.sampleRate = kRate;
    cam.channels = 1;
    cam.videoCodec = VideoCodec::Mpeg4;
    // Frames times 320 samples: 6432000, or 804 s into the take.
    const size_t from = static_cast<size_t>(20100) * 320;
    cam.samples.assign(take.begin() + static_cast<std::ptrdiff_t>(from),
                       take.begin() + static_cast<std::ptrdiff_t>(from + 60 * kRate));
    ASSERT_TRUE(encodeMedia(dir.file("C0003.MOV"), cam, &error)) << error;

    SnapScene f(dir, 0, "rec09.wav", "C0003.MOV");
    // Puts the take 24900 frames after the camera, so their distance on the timeline is negative
    // and can't serve as a starting point within the file.
    f.recorderClip->start = 25000;
    f.scene.state.linkAnchors[f.recorder] = 25000;
    f.cameraClip->start = 100;
    f.scene.state.linkAnchors[f.camera] = 100;
    LogCapture log;
    classic::applyTailExactSnaps(f.scene.state);
    EXPECT_EQ(log.containing("[TAIL EXACT] rec09.wav <-> C0003.MOV approx=20000.0 refined=20100 ").size(), 1u);
    // 25000 + 20100. The match lies beyond the 7500 frames of the take that are placed, so the
    // snapped camera starts after the recorder clip has ended.
    EXPECT_EQ(f.cameraClip->start, 45100);

    // Any other partner ahead of the camera is not measured at all.
    f.scene.state.recorderContinuationLinks.clear();
    // The first run moved the camera to 45100, behind the take. It has to go back in front for the
    // second run to test the same layout.
    f.cameraClip->start = 100;
    log.clear();
    classic::applyTailExactSnaps(f.scene.state);
    EXPECT_FALSE(log.contains("[TAIL EXACT]"));
    EXPECT_EQ(f.cameraClip->start, 100);
}

// The rows stop the pass at different stages. Wrong counts, quality, scene or partner prevent the
// measurement, while a small offset or a lock only prevents the move that would follow it. In the
// first row the camera sits at 5060 and its sound at 5000: 60 frames are measured but left alone.
TEST_F(TailExactSnap, WhatKeepsACameraWhereItIs)
{
    const struct {
        const char* what;
        int32_t off;
        int quality;
        bool mixed;
        int recorderLike;
        int familyLinks;
        bool continuation;
        bool locked;
        bool measured;  // a "[TAIL EXACT]" line
    } cases[] = {
        {"under 100 frames off", 60, 4, true, 2, 3, true, false, true},
        {"one recorder-like link", 300, 4, true, 1, 3, true, false, false},
        {"two camera-family links", 300, 4, true, 2, 2, true, false, false},
        {"quality 3", 300, 3, true, 2, 3, true, false, false},
        {"not a mixed recorder scene", 300, 4, false, 2, 3, true, false, false},
        {"the take continues no earlier one", 300, 4, true, 2, 3, false, false, false},
        {"a locked camera clip", 300, 4, true, 2, 3, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnapScene f(*s_dir, c.off);
        ClassicAudioSyncState& s = f.scene.state;
        s.qualityLevel = c.quality;
        s.mixedRecorderScene = c.mixed;
        s.recorderLikeCount = c.recorderLike;
        s.videoFamilyLinkCount = c.familyLinks;
        if (!c.continuation)
            s.recorderContinuationLinks.clear();
        f.cameraClip->locked = c.locked;
        LogCapture log;
        classic::applyTailExactSnaps(s);
        EXPECT_EQ(f.cameraClip->start, kCameraAt + c.off);
        // A camera that was measured but not moved must not be marked as placed either.
        EXPECT_FALSE(f.cameraClip->synced);
        EXPECT_EQ(log.contains("[TAIL EXACT] rec01.wav <-> C0001.MOV approx="), c.measured);
        EXPECT_FALSE(log.contains("[TAIL EXACT SNAP]"));
        EXPECT_FALSE(log.contains("refused")) << "a lock holds the camera silently";
        // Only the two link counts are held to complete silence; the other rows are checked just
        // for the lines named above.
        if (c.recorderLike < 2 || c.familyLinks < 3) {
            EXPECT_TRUE(log.lines().empty()) << "below its gate the pass says nothing";
        }
    }
}

// The sound repeats every ten frames, so the best match has rivals of the same height ten frames
// away. The measurement is still logged, with a gap of 0.0000 between the peaks, but such a tie
// can't tell which place is right and the camera stays at 5300.
TEST_F(TailExactSnap, EqualPeaksMoreThanTwoFramesApartGiveNoSnap)
{
    SnapScene f(*s_dir, 300, "rec02.wav", "C0002.MOV");
    LogCapture log;
    classic::applyTailExactSnaps(f.scene.state);
    const auto measured = log.containing("[TAIL EXACT] rec02.wav <-> C0002.MOV");
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_NE(measured[0].find("gap=0.0000"), std::string::npos) << measured[0];
    EXPECT_FALSE(log.contains("[TAIL EXACT SNAP]"));
    EXPECT_EQ(f.cameraClip->start, kCameraAt + 300);
}

// A take follows from 1 up to 1500 frames off, in either direction, with a refine rate of at least
// 0.88, an overlap of at least 90 and a valid record. It must also be an unlocked sound-only WAV
// and long enough: 600 s passes, 299 s does not.
TEST_F(TailExactSnap, RecordersHeardByTheSnappedCameraFollowIt)
{
    // The record puts the recorder 1000 frames after the camera (at 6000 once the camera sits at
    // 5000); the take is placed `off` frames from that.
    const struct {
        const char* what;
        int32_t off;  // of the take from where the record puts it
        float refineRate;
        int32_t overlap;
        uint8_t valid;
        const char* name;
        bool video;
        double seconds;
        bool reversed;  // the recorder is the record's first link
        int64_t shift;
        bool locked;
        bool follows;
    } cases[] = {
        {"1 frame off", 1, 0.9f, 200, 1, "rec03.wav", false, 600, false, -1000, false, true},
        {"24 frames off", 24, 0.9f, 200, 1, "rec03.wav", false, 600, false, -1000, false, true},
        {"25 frames off", -25, 0.9f, 200, 1, "rec03.wav", false, 600, false, -1000, false, true},
        {"1500 frames off", 1500, 0.9f, 200, 1, "rec03.wav", false, 600, false, -1000, false, true},
        {"1501 frames off", 1501, 0.9f, 200, 1, "rec03.wav", false, 600, false, -1000, false, false},
        {"already there", 0, 0.9f, 200, 1, "rec03.wav", false, 600, false, -1000, false, false},
        {"refine rate 0.88", 40, 0.88f, 200, 1, "rec03.wav", false, 600, false, -1000, false, true},
        {"refine rate 0.879", 40, 0.879f, 200, 1, "rec03.wav", false, 600, false, -1000, false, false},
        {"overlap 90", 40, 0.9f, 90, 1, "rec03.wav", false, 600, false, -1000, false, true},
        {"overlap 89", 40, 0.9f, 89, 1, "rec03.wav", false, 600, false, -1000, false, false},
        {"record not valid", 40, 0.9f, 200, 0, "rec03.wav", false, 600, false, -1000, false, false},
        {"an mp3 bed", 40, 0.9f, 200, 1, "rec03.mp3", false, 600, false, -1000, false, false},
        {"a recorder with video", 40, 0.9f, 200, 1, "rec03.wav", true, 600, false, -1000, false, false},
        {"a 299 s take", 40, 0.9f, 200, 1, "rec03.wav", false, 299, false, -1000, false, false},
        {"recorder first in the record", 40, 0.9f, 200, 1, "rec03.wav", false, 600, true, 1000, false, true},
        {"target before frame 0", 21, 0.9f, 200, 1, "rec03.wav", false, 600, false, 5001, false, false},
        {"a locked take", 40, 0.9f, 200, 1, "rec03.wav", false, 600, false, -1000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnapScene f(*s_dir, 300);
        MediaLink* take = f.scene.media(c.name, c.video, c.seconds);
        // The shift is the first link's anchor less the second's. With the camera first, 5000 -
        // (-1000) = 6000; with the recorder first, 5000 + 1000 = 6000 as well. A shift of 5001
        // gives -1, a target that is refused though the take is only 21 frames away.
        const int64_t target = c.reversed ? kCameraAt + c.shift : kCameraAt - c.shift;
        const int32_t now = static_cast<int32_t>(target + c.off);
        Clip* clip = f.scene.clip(take, 1, now, 0, 15000, true);
        clip->locked = c.locked;
        f.scene.state.linkAnchors[take] = now;
        MatchTableRecord& r = c.reversed ? f.addRecord(take, f.camera, c.shift) : f.addRecord(f.camera, take, c.shift);
        r.rates.refineRate = c.refineRate;
        r.rates.overlap = c.overlap;
        r.valid = c.valid;
        LogCapture log;
        classic::applyTailExactSnaps(f.scene.state);
        // Without the snap no follow can happen, and the rows that expect the take to stay would
        // then pass for the wrong reason.
        ASSERT_EQ(f.cameraClip->start, kCameraAt);
        EXPECT_EQ(clip->start, c.follows ? target : now);
        EXPECT_EQ(log.has("[INF] [EXACT RECORDER FOLLOW] " + std::string(c.name) + " <- C0001.MOV target=" +
                          std::to_string(target)),
                  c.follows);
        if (c.locked) {
            EXPECT_TRUE(log.containing(c.name).empty()) << "a locked take stays, silently";
        }
    }
}

// The three records would put the take at 6010, 6020 and 6030, all within reach of its place at
// 6100, so the result tells which one won. The first reaches the minimum overlap but scores lower
// with 100, and the last merely equals the second, which shows that only a better score replaces
// the leader.
TEST_F(TailExactSnap, TheBestScoredRecordLeadsTheFollow)
{
    SnapScene f(*s_dir, 300);
    MediaLink* take = f.scene.media("rec03.wav", false, 600);
    Clip* clip = f.scene.clip(take, 1, 6100, 0, 15000, true);
    f.scene.state.linkAnchors[take] = 6100;
    f.addRecord(f.camera, take, -1010).rates.overlap = 100;  // short overlap: marked down
    f.addRecord(f.camera, take, -1020).rates.overlap = 600;
    f.addRecord(f.camera, take, -1030).rates.overlap = 600;  // equal score: the first stays
    classic::applyTailExactSnaps(f.scene.state);
    EXPECT_EQ(clip->start, 6020);
}

// Unlike recorders, videos follow only from 100 up to 120000 frames off, and only if their name
// belongs to another camera family. The refine rate must reach 0.97. The rough rate normally has
// to reach 0.9, but 0.85 is enough if both recording times are known and at most ten minutes
// apart: 600001 - 1 is exactly 600000 ms, and one more is over.
TEST_F(TailExactSnap, VideosOfAnotherFamilyFollowTheSnappedCamera)
{
    // The record puts the other video 3000 frames after the camera: at 8000.
    constexpr int64_t kMinute = 60000;
    const struct {
        const char* what;
        int32_t off;
        float roughRate;
        float refineRate;
        float grade;
        const char* name;
        int64_t cameraTime, otherTime;  // recording times
        bool follows;
    } cases[] = {
        {"99 frames off", 99, 0.95f, 0.99f, 0.9f, "A0001.MP4", 1, 1, false},
        {"100 frames off", 100, 0.95f, 0.99f, 0.9f, "A0001.MP4", 1, 1, true},
        {"120000 frames off", 120000, 0.95f, 0.99f, 0.9f, "A0001.MP4", 1, 1, true},
        {"120001 frames off", 120001, 0.95f, 0.99f, 0.9f, "A0001.MP4", 1, 1, false},
        {"refine rate 0.969", 500, 0.95f, 0.969f, 0.9f, "A0001.MP4", 1, 1, false},
        {"refine rate 0.97", 500, 0.95f, 0.97f, 0.9f, "A0001.MP4", 1, 1, true},
        {"grade under the minimum", 500, 0.95f, 0.99f, 0.62f, "A0001.MP4", 1, 1, false},
        {"same camera family", 500, 0.95f, 0.99f, 0.9f, "C0009.MOV", 1, 1, false},
        {"rough 0.85 within ten minutes", 500, 0.85f, 0.99f, 0.9f, "A0001.MP4", 1, 10 * kMinute + 1, true},
        {"rough 0.89 just over ten minutes", 500, 0.89f, 0.99f, 0.9f, "A0001.MP4", 1, 10 * kMinute + 2, false},
        {"rough 0.9 just over ten minutes", 500, 0.9f, 0.99f, 0.9f, "A0001.MP4", 1, 10 * kMinute + 2, true},
        {"rough 0.89 without a time", 500, 0.89f, 0.99f, 0.9f, "A0001.MP4", 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnapScene f(*s_dir, 300);
        MediaLink* other = f.scene.video(c.name, 50.0);
        // Zero means that no recording time is known, so the last row can't use the lower rough
        // limit although its two values differ by just 1.
        f.camera->mediaFile->recTimeMs = c.cameraTime;
        // The camera is a real opened file; clearing its container time as well leaves recTimeMs
        // as the only one of the two that can be set.
        f.camera->mediaFile->containerCreationMs = 0;
        other->mediaFile->recTimeMs = c.otherTime;
        const int32_t now = 8000 + c.off;
        Clip* clip = f.scene.clip(other, 1, now);
        f.scene.state.linkAnchors[other] = now;
        // The camera comes first, so after the snap the target is 5000 - (-3000) = 8000. From its
        // old place at 5300 it would be 8300.
        MatchTableRecord& r = f.addRecord(f.camera, other, -3000);
        r.rates.roughRate = c.roughRate;
        r.rates.refineRate = c.refineRate;
        r.rates.grade = c.grade;
        LogCapture log;
        classic::applyTailExactSnaps(f.scene.state);
        ASSERT_EQ(f.cameraClip->start, kCameraAt);
        EXPECT_EQ(clip->start, c.follows ? 8000 : now);
        EXPECT_EQ(log.has("[INF] [EXACT VIDEO FOLLOW] " + std::string(c.name) + " <- C0001.MOV target=8000"),
                  c.follows);
    }
}
