/*
 * Checks the passes that give refused or weak records a second chance, either from the links'
 * anchors on the timeline or by grading them again with clarity lifted. The tests build small
 * scenes, add records with a known shift, run a pass and compare its returned count, the records
 * and the log. timelineAudio sets the state's timelineAudioSnap flag from records that agree with
 * the timeline, and the snap pass reads that flag, so the order of the two matters; the snap test
 * sets the flag by hand instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PhaseAScene.h"
#include "tests/support/LogCapture.h"

using phase_a_test::below;
using phase_a_test::PhaseAScene;
using phase_a_test::Rates;

namespace {

// Two cameras on their own video tracks; the timeline puts camB 500 frames after camA.
struct TwoCameras {
    // Must stay the first member: the two links below are made through it, and members are
    // initialised in the order they are declared.
    PhaseAScene s;
    MediaLink* camA = s.video("C0001.MP4");
    MediaLink* camB = s.video("GH010001.MP4");
    // The shift of a camA -> camB record that agrees with the timeline: the anchor of A less that
    // of B, -500. It repeats the anchors placed in the constructor, so change them together.
    static constexpr int64_t kTimeline = 1000 - 1500;

    TwoCameras()
    {
        s.place(camA, 0, 1000);
        s.place(camB, 1, 1500);
    }
};

// An invalid record with a grade under the scene's 0.63 floor, but with default rates that clear
// the bounds of the timeline rescue, 0.7 for rough and 0.75 for refine.
Rates weak(float rough = 0.8f, float refine = 0.8f)
{
    Rates r;
    r.rough = rough;
    r.refine = refine;
    r.grade = 0.45f;
    r.valid = false;
    return r;
}

}  // namespace

TEST(PhaseATimelineRescue, DisagreementBoundAndRates)
{
    struct Case {
        const char* what;
        int64_t disagreement;
        Rates rates;
        bool rescued;
    };
    // A record marked valid can still be rescued when its grade misses the floor; at exactly 0.63,
    // as in strong, it is left alone.
    Rates validButLow = weak();
    validButLow.valid = true;
    validButLow.grade = below(0.63f);
    Rates strong;
    strong.grade = 0.63f;
    const std::vector<Case> cases = {
        {"12 frames late", 12, weak(), true},
        {"12 frames early", -12, weak(), true},
        {"in step", 0, weak(), true},
        {"13 frames late", 13, weak(), false},
        {"13 frames early", -13, weak(), false},
        {"refine at its bound", 5, weak(0.7f, 0.75f), true},
        {"refine below", 5, weak(0.7f, below(0.75f)), false},
        {"rough below", 5, weak(below(0.7f), 0.9f), false},
        {"valid but below the grade floor", 5, validButLow, true},
        {"strong record", 5, strong, false},
    };
    for (const Case& c : cases) {
        TwoCameras t;
        // With a disagreement of 12 the record holds -488 and the rescue must bring it back to
        // -500; at 13 it holds -487 and stays there.
        const size_t i = t.s.add(t.camA, t.camB, TwoCameras::kTimeline + c.disagreement, c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::timelineRescue(t.s.state, t.s.tracks()), c.rescued ? 1 : 0) << c.what;
        EXPECT_EQ(t.s.promoted(i), c.rescued) << c.what;
        if (c.rescued) {
            EXPECT_EQ(t.s.shift(i), TwoCameras::kTimeline) << c.what;
            EXPECT_FLOAT_EQ(t.s.records[i].rates.grade, 0.64f) << c.what;
            EXPECT_TRUE(log.has("[INF] [TIMELINE RESCUE] C0001.MP4 <-> GH010001.MP4 delta=" +
                                std::to_string(c.disagreement) + " grade=0.6400"))
                << c.what;
        } else {
            EXPECT_EQ(t.s.shift(i), TwoCameras::kTimeline + c.disagreement) << c.what;
            EXPECT_FALSE(log.contains("TIMELINE RESCUE")) << c.what;
        }
    }
}

TEST(PhaseATimelineRescue, OnlyVideoPairsOnTwoTracksWithAnchors)
{
    {
        TwoCameras t;  // the record read the other way round is still in step
        // Read from B to A the timeline gives +500; the record holds 507 and is corrected in its
        // own direction.
        const size_t i = t.s.add(t.camB, t.camA, -TwoCameras::kTimeline + 7, weak());
        EXPECT_EQ(classic::timelineRescue(t.s.state, t.s.tracks()), 1);
        EXPECT_EQ(t.s.shift(i), -TwoCameras::kTimeline);
    }
    {
        PhaseAScene s;  // one track holds both cameras
        MediaLink* a = s.video("C0001.MP4");
        MediaLink* b = s.video("C0004.MP4");
        s.place(a, 0, 0);
        s.place(b, 0, 4000);
        // The shift matches the anchors exactly, so it is the shared track that keeps the record
        // from being rescued.
        s.add(a, b, -4000, weak());
        EXPECT_EQ(classic::timelineRescue(s.state, s.tracks()), 0);
    }
    {
        PhaseAScene s;  // a camera and a sound file
        MediaLink* a = s.video("C0001.MP4");
        MediaLink* b = s.audio("Lav01.wav");
        s.place(a, 0, 0);
        s.place(b, 0, 100, true);
        s.add(a, b, -100, weak());
        EXPECT_EQ(classic::timelineRescue(s.state, s.tracks()), 0);
    }
    {
        TwoCameras t;  // camB has no anchor
        // Only the anchor goes; the clip stays, so camB still lies on its own track.
        t.s.state.linkAnchors.erase(t.camB);
        t.s.add(t.camA, t.camB, TwoCameras::kTimeline, weak());
        EXPECT_EQ(classic::timelineRescue(t.s.state, t.s.tracks()), 0);
    }
}

namespace {

// A 3000-frame camera on video track 0 and a 1500-frame sound file on audio track 0, 100 frames
// later.
struct CameraAndSound {
    PhaseAScene s;
    // Anchored at 1000 and 3000 frames long, the camera spans 1000 to 4000 and holds the whole
    // sound file, 1100 to 2600, so the two overlap wherever a test keeps these anchors.
    MediaLink* cam = s.video("C0001.MP4");
    MediaLink* lav = s.audio("Lav01.wav", 60.0);
    static constexpr int64_t kTimeline = -100;

    CameraAndSound()
    {
        s.place(cam, 0, 1000);
        s.place(lav, 0, 1100, true);
    }
};

}  // namespace

TEST(PhaseATimelineAudio, CorroboratingRecordsSetTheFlag)
{
    {
        CameraAndSound t;  // empty table
        tarvelo::test::LogCapture log;
        // Set beforehand to show that the pass also clears the flag and does not merely leave it
        // unset.
        t.s.state.timelineAudioSnap = true;
        EXPECT_EQ(classic::timelineAudio(t.s.state, t.s.tracks()), 0);
        EXPECT_FALSE(t.s.state.timelineAudioSnap);
        EXPECT_TRUE(log.has("[INF] [TIMELINE AUDIO] disabled snap/reject; no corroborating timeline anchors"));
    }
    struct Case {
        const char* what;
        int64_t disagreement;
        Rates rates;
        int counted;
    };
    Rates lowRefine;
    lowRefine.refine = below(0.88f);
    Rates lowRough;
    lowRough.rough = below(0.8f);
    // Sits exactly on both bounds, 0.8 and 0.88; being invalid with a grade of 0.45 does not keep
    // it from counting.
    Rates weakButGood = weak(0.8f, 0.88f);
    const std::vector<Case> cases = {
        {"in step", 0, {}, 1},
        {"300 frames off", 300, {}, 1},
        {"-300 frames off", -300, {}, 1},
        {"301 frames off", 301, {}, 0},
        {"refine below", 0, lowRefine, 0},
        {"rough below", 0, lowRough, 0},
        {"invalid record at the rate bounds", 0, weakButGood, 1},
    };
    for (const Case& c : cases) {
        CameraAndSound t;
        t.s.add(t.cam, t.lav, CameraAndSound::kTimeline + c.disagreement, c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::timelineAudio(t.s.state, t.s.tracks()), c.counted) << c.what;
        EXPECT_EQ(t.s.state.timelineAudioSnap, c.counted > 0) << c.what;
        EXPECT_EQ(log.has("[INF] [TIMELINE AUDIO] enabled snap/reject with 1 corroborating anchors"), c.counted == 1)
            << c.what;
    }
    {
        CameraAndSound t;  // two records, one read the other way round
        t.s.add(t.cam, t.lav, CameraAndSound::kTimeline);
        t.s.add(t.lav, t.cam, -CameraAndSound::kTimeline + 20);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::timelineAudio(t.s.state, t.s.tracks()), 2);
        EXPECT_TRUE(log.has("[INF] [TIMELINE AUDIO] enabled snap/reject with 2 corroborating anchors"));
    }
}

TEST(PhaseATimelineAudio, TimelineMustHoldTheTwoTogetherOnTwoTracks)
{
    {
        // The sound file starts 3049 frames after a 3000-frame camera: one frame past the slack,
        // so no overlap where the timeline puts them, whatever the record says.
        PhaseAScene s;
        MediaLink* cam = s.video("C0001.MP4");
        MediaLink* lav = s.audio("Lav01.wav", 60.0);
        s.place(cam, 0, 0);
        s.place(lav, 0, 3049, true);
        s.add(cam, lav, -3049);
        EXPECT_EQ(classic::timelineAudio(s.state, s.tracks()), 0);
        // place() keeps a link's first anchor, so the map is written directly. The clip is not
        // moved: the anchor and the media length decide, and 3048 is the last start within the 48
        // frames of slack.
        s.state.linkAnchors[lav] = 3048;
        s.records.clear();
        s.add(cam, lav, -3048);
        EXPECT_EQ(classic::timelineAudio(s.state, s.tracks()), 1);
    }
    {
        // The camera's clips also lie on the sound file's audio track: the audio track counts.
        CameraAndSound t;
        // The anchor is unchanged by this second placement. The same record counts while the
        // camera lies on the video track alone; now both links share audio track 0.
        t.s.place(t.cam, 0, 1000, true);
        EXPECT_EQ(t.s.tracks().at(t.cam), -1);
        t.s.add(t.cam, t.lav, CameraAndSound::kTimeline);
        EXPECT_EQ(classic::timelineAudio(t.s.state, t.s.tracks()), 0);
        EXPECT_EQ(classic::timelineAudioSnap(t.s.state, t.s.tracks()), 0);
    }
}

TEST(PhaseATimelineAudioSnap, SnapsGoodRecordsOnlyWithTheFlag)
{
    Rates good;
    good.refine = 0.9f;
    good.rough = 0.85f;
    for (const bool flag : {true, false}) {
        CameraAndSound t;
        // 2000 frames off is far past the 300 allowed for counting in timelineAudio, yet the snap
        // still takes the record and brings 1900 back to -100.
        const size_t far = t.s.add(t.cam, t.lav, CameraAndSound::kTimeline + 2000, good);
        const size_t reversed = t.s.add(t.lav, t.cam, -CameraAndSound::kTimeline - 40, weak(0.8f, 0.88f));
        Rates poor = good;
        poor.refine = below(0.88f);
        const size_t refused = t.s.add(t.cam, t.lav, CameraAndSound::kTimeline + 50, poor);
        // Set by hand so that the snap is tested apart from timelineAudio, which would derive the
        // flag from the table.
        t.s.state.timelineAudioSnap = flag;
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::timelineAudioSnap(t.s.state, t.s.tracks()), flag ? 2 : 0);
        if (flag) {
            EXPECT_EQ(t.s.shift(far), CameraAndSound::kTimeline);
            EXPECT_EQ(t.s.shift(reversed), -CameraAndSound::kTimeline);
            EXPECT_TRUE(t.s.promoted(far));
            EXPECT_TRUE(t.s.promoted(reversed));
            EXPECT_FLOAT_EQ(t.s.records[far].rates.grade, 0.9f);  // a higher grade stays
            EXPECT_FLOAT_EQ(t.s.records[reversed].rates.grade, 0.64f);
            EXPECT_TRUE(log.has("[INF] [TIMELINE AUDIO SNAP] C0001.MP4 <-> Lav01.wav delta=2000 grade=0.9000"));
            EXPECT_TRUE(log.has("[INF] [TIMELINE AUDIO SNAP] Lav01.wav <-> C0001.MP4 delta=-40 grade=0.6400"));
        } else {
            EXPECT_EQ(t.s.shift(far), CameraAndSound::kTimeline + 2000);
            EXPECT_FALSE(t.s.records[reversed].valid);
            EXPECT_TRUE(log.lines().empty());
        }
        EXPECT_EQ(t.s.shift(refused), CameraAndSound::kTimeline + 50);
        EXPECT_FALSE(t.s.records[refused].rescued);
    }
}

TEST(PhaseAClarityRescue, GradeCases)
{
    struct Case {
        const char* what;
        Rates rates;
        int64_t videoOffset;  // the camera's media time zero relative to the sound file's
        bool rescued;
        float grade;          // after the rescue
    };
    // maxRate 0 means that no window rate is known. rough has to reach 0.65 but does not enter the
    // grade: the 0.7 of the cases is absent from the product below.
    const auto rates = [](float rough, float refine, float clarity, float area, float maxRate = 0.0f,
                          float grade = 0.3f) {
        Rates r;
        r.rough = rough;
        r.refine = refine;
        r.clarity = clarity;
        r.area = area;
        r.maxRate = maxRate;
        r.grade = grade;
        r.valid = false;
        return r;
    };
    // A known window rate takes the place of one 0.9: 1.13 * cbrt(0.95 * 0.5 * 0.9 * 0.9) =
    // 0.82187. Area 0 makes the product 0, under the 0.5 threshold. An offset of -3048 ends the
    // camera at -48, and 1548 starts it 48 frames after the sound file's end at 1500.
    const std::vector<Case> cases = {
        // clarity 0.1 graded as 0.5: 1.13 * cbrt(0.9 * 0.5 * 0.9 * 0.9)
        {"low clarity counts as 0.5", rates(0.7f, 0.9f, 0.1f, 0.9f), 100, true, 0.80719f},
        {"negative clarity counts as 0.5", rates(0.7f, 0.9f, -1.0f, 0.9f), 100, true, 0.80719f},
        {"the best window rate is used when known", rates(0.7f, 0.9f, 0.1f, 0.9f, 0.95f), 100, true, 0.82187f},
        {"a higher grade than before replaces it", rates(0.7f, 0.9f, 0.1f, 0.9f, 0.0f, 0.95f), 100, true,
         0.80719f},
        {"a passing grade under the floor is raised", rates(0.65f, 0.65f, 0.1f, 0.6f), 100, true, 0.64f},
        {"area 0 fails the threshold", rates(0.9f, 0.9f, 0.1f, 0.0f), 100, false, 0.0f},
        {"clarity 0.16 is not clarity-killed", rates(0.9f, 0.9f, 0.16f, 0.9f), 100, false, 0.0f},
        {"refine below", rates(0.9f, below(0.65f), 0.1f, 0.9f), 100, false, 0.0f},
        {"rough below", rates(below(0.65f), 0.9f, 0.1f, 0.9f), 100, false, 0.0f},
        // a 3000-frame camera, a 1500-frame sound file, 48 frames of slack either way
        {"camera ends just in time", rates(0.7f, 0.9f, 0.1f, 0.9f), -3048, true, 0.80719f},
        {"camera ends too early", rates(0.7f, 0.9f, 0.1f, 0.9f), -3049, false, 0.0f},
        {"camera starts just in time", rates(0.7f, 0.9f, 0.1f, 0.9f), 1548, true, 0.80719f},
        {"camera starts too late", rates(0.7f, 0.9f, 0.1f, 0.9f), 1549, false, 0.0f},
    };
    for (const Case& c : cases) {
        // The anchors are the same in every case; only the record's shift moves the camera, so the
        // overlap is judged by the record and not by the timeline.
        CameraAndSound t;
        // Sound file first: the camera's offset is the record's shift turned round.
        const size_t i = t.s.add(t.lav, t.cam, -c.videoOffset, c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::clarityRescue(t.s.state), c.rescued ? 1 : 0) << c.what;
        EXPECT_EQ(t.s.promoted(i), c.rescued) << c.what;
        if (c.rescued) {
            // The computed grade replaces the old one even where that was 0.95, whereas the
            // timeline snap keeps a higher grade.
            EXPECT_NEAR(t.s.records[i].rates.grade, c.grade, 1e-5) << c.what;
            EXPECT_EQ(log.containing("[INF] [CLARITY RESCUE] Lav01.wav <-> C0001.MP4 rough=").size(), 1u) << c.what;
            // Logged as the camera's offset from the sound file, opposite in sign to the shift
            // stored in this record.
            EXPECT_TRUE(log.contains("(boosted) shift=" + std::to_string(c.videoOffset))) << c.what;
            EXPECT_TRUE(log.has("[INF] [CLARITY RESCUE] rescued 1 clarity-killed matches via timeline validation"))
                << c.what;
        } else {
            EXPECT_FLOAT_EQ(t.s.records[i].rates.grade, c.rates.grade) << c.what;
            EXPECT_TRUE(log.lines().empty()) << c.what;
        }
        EXPECT_EQ(t.s.shift(i), -c.videoOffset) << c.what;  // the shift is never touched
    }
}

TEST(PhaseAClarityRescue, OnlyRefusedCameraSoundRecords)
{
    PhaseAScene s;
    MediaLink* cam = s.video("C0001.MP4");
    MediaLink* cam2 = s.video("C0004.MP4");
    MediaLink* lav = s.audio("Lav01.wav");
    MediaLink* lav2 = s.audio("Lav02.wav");
    Rates lowClarity;
    lowClarity.rough = 0.7f;
    lowClarity.refine = 0.9f;
    lowClarity.clarity = 0.1f;
    lowClarity.grade = 0.5f;
    // Its grade of 0.5 is under the floor, but the record is valid and so is passed over; the
    // timeline rescue, in contrast, takes valid records with a low grade.
    const size_t valid = s.add(cam, lav, 0, lowClarity);
    // From here on the records are invalid and differ only in the links they join.
    lowClarity.valid = false;
    const size_t videos = s.add(cam, cam2, 0, lowClarity);
    const size_t sounds = s.add(lav, lav2, 0, lowClarity);
    const size_t good = s.add(cam, lav2, 0, lowClarity);
    // The clips play no part: not on the timeline at all.
    EXPECT_EQ(classic::clarityRescue(s.state), 1);
    EXPECT_FALSE(s.records[valid].rescued);
    EXPECT_FLOAT_EQ(s.records[valid].rates.grade, 0.5f);
    EXPECT_FALSE(s.records[videos].valid);
    EXPECT_FALSE(s.records[sounds].valid);
    EXPECT_TRUE(s.promoted(good));
}
