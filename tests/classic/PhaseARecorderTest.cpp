/*
 * Checks how sound recorders are handled: chaining consecutive recorder files, choosing a
 * preferred camera family for a recorder, and promoting weak records on recorder, sound file and
 * long video pairs. Each case places links on a scene's tracks, adds records where the rule needs
 * them, runs one correction and reads back the state, the returned count or the log. The choice of
 * a family and the promotion that uses it are tested apart, so the promotion tests write the
 * preferred family into the state themselves. Bounds are tested on the limit and just past it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PhaseAScene.h"
#include "tests/support/LogCapture.h"

using phase_a_test::below;
using phase_a_test::PhaseAScene;
using phase_a_test::Rates;

namespace {

// A non-zero base, because a creation time of 0 stands for a file without a clock. The tests
// depend only on differences from it.
constexpr int64_t kBaseMs = 1'700'000'000'000;
constexpr int64_t kHourMs = 3'600'000;

// The default grade of 0.55 lies between the final threshold of 0.5, which the recorder family
// rules ask for, and the 0.63 of a strong record.
Rates weak(float rough, float refine, float grade = 0.55f)
{
    Rates r;
    r.rough = rough;
    r.refine = refine;
    r.grade = grade;
    r.valid = false;
    return r;
}

}  // namespace

TEST(PhaseARecorderContinuation, NextFileWithinTwelveFramesOfTheEnd)
{
    struct Case {
        const char* what;
        int64_t secondAnchor;  // the first file is 15000 frames long and starts at 0
        bool continues;
    };
    // 600 s at 25 frames per second make 15000 frames, so the second file may start from 14988 to
    // 15012, both included. The same-start row makes sure that two parallel files are not taken
    // for a chain.
    const std::vector<Case> cases = {
        {"starts where the first ends", 15000, true},
        {"12 frames after the end", 15012, true},
        {"12 frames before the end", 14988, true},
        {"13 frames after the end", 15013, false},
        {"13 frames before the end", 14987, false},
        {"same start", 0, false},
    };
    for (const Case& c : cases) {
        PhaseAScene s;
        // Continuations are looked for only in a mixed scene, as the next test shows.
        s.state.mixedRecorderScene = true;
        MediaLink* first = s.audio("ZOOM0001.WAV", 600.0);
        MediaLink* second = s.audio("ZOOM0002.WAV", 600.0);
        s.place(second, 0, c.secondAnchor, true);  // clip order is not start order
        s.place(first, 0, 0, true);
        tarvelo::test::LogCapture log;
        classic::recorderContinuation(s.state);
        // The set holds the file that continues, not the one it follows, so the first file must
        // stay out of it in every row.
        EXPECT_EQ(s.state.recorderContinuationLinks.count(second), c.continues ? 1u : 0u) << c.what;
        EXPECT_EQ(s.state.recorderContinuationLinks.count(first), 0u) << c.what;
        EXPECT_EQ(log.has("[INF] [RECORDER CONTINUATION] ZOOM0002.WAV follows ZOOM0001.WAV"), c.continues) << c.what;
    }
}

TEST(PhaseARecorderContinuation, OneAudioTrackOfAudioFilesInAMixedScene)
{
    // Returns whether the second file was marked as a continuation. It starts exactly at the end
    // of the first, so only the three switches can change the answer.
    const auto run = [](bool mixed, bool otherTrack, bool cameraBetween) {
        PhaseAScene s;
        s.state.mixedRecorderScene = mixed;
        MediaLink* first = s.audio("ZOOM0001.WAV", 600.0);
        MediaLink* second = s.audio("ZOOM0002.WAV", 600.0);
        s.place(first, 0, 0, true);
        s.place(second, otherTrack ? 1 : 0, 15000, true);
        if (cameraBetween) {
            // A camera's sound on the same audio track, level with the second file: not a file of
            // the chain.
            MediaLink* cam = s.video("C0001.MP4");
            // The last argument puts the camera's clip on an audio track, the same one as the
            // recorder files.
            s.place(cam, 0, 15000, true);
        }
        classic::recorderContinuation(s.state);
        return s.state.recorderContinuationLinks.count(second) == 1;
    };
    // The first call is the plain chain. The others change one switch each: no mixed scene and
    // separate tracks break the chain, a camera's clip beside the second file does not.
    EXPECT_TRUE(run(true, false, false));
    EXPECT_FALSE(run(false, false, false));
    EXPECT_FALSE(run(true, true, false));
    EXPECT_TRUE(run(true, false, true));
}

namespace {

// A recorder on audio track 0 and cameras of two families on video tracks 0 and 1.
struct RecorderScene {
    // Has to come before the links, whose initialisers use it.
    PhaseAScene s;
    MediaLink* rec = s.audio("ZOOM0001.WAV", 900.0);
    MediaLink* c1 = s.video("C0001.MP4");
    MediaLink* c2 = s.video("C0004.MP4");
    MediaLink* c3 = s.video("C0003.MP4");
    MediaLink* g1 = s.video("GH010001.MP4");
    MediaLink* g2 = s.video("GH010002.MP4");
    MediaLink* g3 = s.video("GH010003.MP4");

    // Anchors of the c000 cameras and of the gh010 cameras.
    RecorderScene(std::vector<int64_t> cAnchors = {1000, 2000, 3000}, std::vector<int64_t> gAnchors = {500, 2500, 3500})
    {
        s.place(rec, 0, 0, true);
        const MediaLink* cs[] = {c1, c2, c3};
        const MediaLink* gs[] = {g1, g2, g3};
        for (int i = 0; i < 3; ++i) {
            s.place(const_cast<MediaLink*>(cs[i]), 0, cAnchors[i]);
            s.place(const_cast<MediaLink*>(gs[i]), 1, gAnchors[i]);
        }
        // One common clock makes every recorder to camera distance zero, so clocks play no part
        // unless a test changes them.
        for (MediaLink* l : {rec, c1, c2, c3, g1, g2, g3}) l->mediaFile->containerCreationMs = kBaseMs;
    }
    void records(const std::vector<MediaLink*>& videos)
    {
        // The grade of 0.5 is exactly the final threshold and still counts; a value just below it
        // is tested separately.
        for (MediaLink* v : videos) s.add(rec, v, 0, weak(0.9f, 0.9f, 0.5f));
    }
    // An empty string means that no family was chosen for the recorder.
    std::string preferred()
    {
        const auto it = s.state.preferredRecorderFamily.find(rec);
        return it == s.state.preferredRecorderFamily.end() ? "" : it->second;
    }
};

}  // namespace

TEST(PhaseARecorderFamily, AmbiguousRecorderTakesTheEarliestFamilyThenCountThenKey)
{
    struct Case {
        const char* what;
        std::vector<int64_t> cAnchors, gAnchors;
        int cRecords, gRecords;
        std::string preferred;
        int count;
    };
    // A recorder is ambiguous when two families have at least two counted records each. The
    // earliest video then decides (500 before 1000, even against three records to two), next the
    // number of records, and last the key order, where c000 comes before gh010. The logged count
    // is that of the chosen family.
    const std::vector<Case> cases = {
        {"earliest video wins", {1000, 2000, 3000}, {500, 2500, 3500}, 2, 2, "gh010", 2},
        {"earliest video wins over more records", {1000, 2000, 3000}, {500, 2500, 3500}, 3, 2, "gh010", 2},
        {"same earliest video: more records win", {500, 2000, 3000}, {500, 2500, 3500}, 2, 3, "gh010", 3},
        {"full tie: key order", {500, 2000, 3000}, {500, 2500, 3500}, 2, 2, "c000", 2},
        {"one family counted twice is not ambiguous", {1000, 2000, 3000}, {500, 2500, 3500}, 2, 1, "", 0},
        {"every family counted once", {1000, 2000, 3000}, {500, 2500, 3500}, 1, 1, "", 0},
    };
    for (const Case& c : cases) {
        RecorderScene r(c.cAnchors, c.gAnchors);
        const std::vector<MediaLink*> cs = {r.c1, r.c2, r.c3};
        const std::vector<MediaLink*> gs = {r.g1, r.g2, r.g3};
        // Takes the first cameras of the list, so with increasing anchors a family's earliest
        // camera is among its records however few are asked for.
        r.records(std::vector<MediaLink*>(cs.begin(), cs.begin() + c.cRecords));
        r.records(std::vector<MediaLink*>(gs.begin(), gs.begin() + c.gRecords));
        tarvelo::test::LogCapture log;
        classic::recorderFamily(r.s.state, r.s.tracks());
        EXPECT_EQ(r.preferred(), c.preferred) << c.what;
        EXPECT_TRUE(r.s.state.farFamilyRecorders.empty()) << c.what;
        if (c.preferred.empty()) {
            EXPECT_TRUE(log.lines().empty()) << c.what;
        } else {
            EXPECT_TRUE(log.has("[INF] [RECORDER FAMILY] ZOOM0001.WAV preferred=" + c.preferred +
                                " count=" + std::to_string(c.count)))
                << c.what;
        }
    }
}

TEST(PhaseARecorderFamily, RecordsThatDoNotCount)
{
    {
        RecorderScene r;  // grades under the final threshold
        // Two records for each family would be ambiguous, but all lie just under 0.5 and none is
        // counted.
        for (MediaLink* v : {r.c1, r.c2, r.g1, r.g2}) r.s.add(r.rec, v, 0, weak(0.9f, 0.9f, below(0.5f)));
        classic::recorderFamily(r.s.state, r.s.tracks());
        EXPECT_EQ(r.preferred(), "");
    }
    {
        RecorderScene r;  // the gh010 cameras' clips share the recorder's track
        r.records({r.c1, r.c2, r.g1, r.g2});
        // These are extra clips, since the scene has already put both cameras on video track 1.
        // Sharing the recorder's track takes their records out, and c000 alone with two is not
        // ambiguous.
        r.s.place(r.g1, 0, 500, true);
        r.s.place(r.g2, 0, 2500, true);
        classic::recorderFamily(r.s.state, r.s.tracks());
        EXPECT_EQ(r.preferred(), "");
    }
    {
        RecorderScene r;  // a short sound file is no recorder
        // One second under five minutes; the 900 s the scene gives by default are long enough.
        r.rec->mediaFile->durationSeconds = 299.0;
        r.records({r.c1, r.c2, r.g1, r.g2});
        classic::recorderFamily(r.s.state, r.s.tracks());
        EXPECT_EQ(r.preferred(), "");
    }
}

TEST(PhaseARecorderFamily, ClocksFarApart)
{
    {
        // 73 hours from the c000 cameras, an hour from the gh010 ones: the gh010 family, and far.
        RecorderScene r;
        // 73 hours exceed the limit of 72, so the three c000 records are dropped. The two gh010
        // records remain and decide, although c000 had more.
        for (MediaLink* v : {r.c1, r.c2, r.c3}) v->mediaFile->containerCreationMs = kBaseMs + 73 * kHourMs;
        for (MediaLink* v : {r.g1, r.g2, r.g3}) v->mediaFile->containerCreationMs = kBaseMs + kHourMs;
        r.records({r.c1, r.c2, r.c3, r.g1, r.g2});
        tarvelo::test::LogCapture log;
        classic::recorderFamily(r.s.state, r.s.tracks());
        EXPECT_EQ(r.preferred(), "gh010");
        EXPECT_EQ(r.s.state.farFamilyRecorders.count(r.rec), 1u);
        EXPECT_TRUE(log.has("[INF] [RECORDER FAMILY] ZOOM0001.WAV preferred=gh010 count=2"));
    }
    {
        // Far from every camera: its records are skipped and leave nothing to choose from.
        RecorderScene r;
        // Here the recorder's clock is the earlier one, so the distance has to count in both
        // directions.
        r.rec->mediaFile->containerCreationMs = kBaseMs - 100 * kHourMs;
        r.records({r.c1, r.c2, r.c3, r.g1, r.g2});
        classic::recorderFamily(r.s.state, r.s.tracks());
        EXPECT_EQ(r.preferred(), "");
        // A recorder is noted as far only together with a chosen family; with nothing left to
        // choose from, it is not.
        EXPECT_TRUE(r.s.state.farFamilyRecorders.empty());
    }
    for (const bool far : {false, true}) {
        // The recorder's clock from its sidecar (last update minus its 900 s) lies exactly 72 hours
        // from the c000 cameras, or a millisecond more; the gh010 cameras have no clock.
        RecorderScene r;
        r.rec->mediaFile->containerCreationMs = 0;
        // The sidecar time marks the end of the recording. Taking off the 900 s, here 900'000 ms,
        // leaves a start exactly 72 hours after the base, which is still near; the extra
        // millisecond makes it far.
        r.rec->mediaFile->sidecarLastUpdateMs = kBaseMs + 72 * kHourMs + (far ? 1 : 0) + 900'000;
        // A camera without a clock cannot be far, so its records stay in both rounds.
        for (MediaLink* v : {r.g1, r.g2, r.g3}) v->mediaFile->containerCreationMs = 0;
        r.records({r.c1, r.c2, r.g1, r.g2});
        classic::recorderFamily(r.s.state, r.s.tracks());
        // Ambiguous when near, far otherwise with only the gh010 records left: gh010 either way.
        EXPECT_EQ(r.preferred(), "gh010") << far;
        // The preferred family is the same in both rounds, so only this set shows which way it was
        // reached.
        EXPECT_EQ(r.s.state.farFamilyRecorders.count(r.rec), far ? 1u : 0u);
    }
}

TEST(PhaseARecorderFamily, RecordersAreChosenInFileNameOrder)
{
    // The second recorder's file is known first, but the lines come in file-name order.
    PhaseAScene s;
    MediaLink* later = s.audio("ZOOM0002.WAV", 900.0);
    MediaLink* earlier = s.audio("ZOOM0001.WAV", 900.0);
    MediaLink* c1 = s.video("C0001.MP4");
    MediaLink* c3 = s.video("C0003.MP4");
    MediaLink* g1 = s.video("GH010001.MP4");
    MediaLink* g2 = s.video("GH010002.MP4");
    s.place(later, 0, 0, true);
    s.place(earlier, 1, 0, true);
    s.place(c1, 0, 100);
    s.place(c3, 0, 200);
    s.place(g1, 1, 300);
    s.place(g2, 1, 400);
    // The records of ZOOM0002 are added first as well, so neither link order nor record order can
    // produce the expected lines by chance. For both recorders c000 wins with its earliest camera
    // at 100 against 300.
    for (MediaLink* recorder : {later, earlier})
        for (MediaLink* v : {c1, c3, g1, g2}) s.add(recorder, v, 0, weak(0.9f, 0.9f, 0.6f));
    tarvelo::test::LogCapture log;
    classic::recorderFamily(s.state, s.tracks());
    const std::vector<std::string> lines = log.containing("[RECORDER FAMILY]");
    // Must hold before the two lines are indexed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[INF] [RECORDER FAMILY] ZOOM0001.WAV preferred=c000 count=2");
    EXPECT_EQ(lines[1], "[INF] [RECORDER FAMILY] ZOOM0002.WAV preferred=c000 count=2");
}

TEST(PhaseARecorderFamilyPromote, PreferredFamilyRecordsOnly)
{
    // The flag snapped tells whether the promoted record takes the timeline's shift or keeps the
    // matched one.
    struct Case {
        const char* what;
        bool recorderFirst;
        Rates rates;
        bool camera2IsOtherFamily;
        bool promoted;
        bool snapped;
    };
    Rates strong;
    strong.rough = 0.6f;
    // Either rate under 0.65 makes the matched shift give way to the timeline: 0.64 snaps, 0.65
    // keeps it. The strong record with a rough of 0.6 shows that this holds for records that were
    // valid before, too.
    const std::vector<Case> cases = {
        {"rough 0.64 snaps", true, weak(0.64f, 0.9f), false, true, true},
        {"refine 0.64 snaps, camera first", false, weak(0.9f, 0.64f), false, true, true},
        {"good rates keep the shift", true, weak(0.65f, 0.65f), false, true, false},
        {"strong records too", true, strong, false, true, true},
        {"grade under the final threshold", true, weak(0.9f, 0.9f, below(0.5f)), false, false, false},
        {"another family", true, weak(0.9f, 0.9f), true, false, false},
    };
    for (const Case& c : cases) {
        RecorderScene r;
        r.s.state.preferredRecorderFamily[r.rec] = "c000";
        MediaLink* cam = c.camera2IsOtherFamily ? r.g2 : r.c2;  // anchors 2500 and 2000
        // Equal to none of the timeline shifts in use, so a snapped shift cannot be mistaken for a
        // kept one.
        const int64_t matched = 777;
        const size_t i = c.recorderFirst ? r.s.add(r.rec, cam, matched, c.rates) : r.s.add(cam, r.rec, matched, c.rates);
        // Side a minus side b, with the recorder at 0 and C0004 at 2000: -2000 when the recorder
        // is first, 2000 when the camera is.
        const int64_t timeline = c.recorderFirst ? 0 - r.s.state.linkAnchors.at(cam) : r.s.state.linkAnchors.at(cam);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::recorderFamilyPromote(r.s.state, r.s.tracks()), c.promoted ? 1 : 0) << c.what;
        EXPECT_EQ(r.s.promoted(i), c.promoted) << c.what;
        EXPECT_EQ(r.s.shift(i), c.snapped ? timeline : matched) << c.what;
        if (c.promoted) {
            // The grade is only ever raised: a weak 0.55 becomes 0.64, while a higher grade stays
            // as it is.
            const float grade = std::max(c.rates.grade, 0.64f);
            char expected[160];
            // The camera is named first whichever side of the record it is on.
            std::snprintf(expected, sizeof expected,
                          "[INF] [RECORDER FAMILY PROMOTE] C0004.MP4 <-> ZOOM0001.WAV family=c000 grade=%.4f",
                          static_cast<double>(grade));
            EXPECT_TRUE(log.has(expected)) << c.what;
        }
    }
    RecorderScene none;  // no preferred family: nothing to do
    // Rates of 0.6 would snap the shift for a preferred family, so the shift of 5 must survive as
    // well.
    const size_t i = none.s.add(none.rec, none.c2, 5, weak(0.6f, 0.6f));
    EXPECT_EQ(classic::recorderFamilyPromote(none.s.state, none.s.tracks()), 0);
    EXPECT_FALSE(none.s.records[i].valid);
    EXPECT_EQ(none.s.shift(i), 5);
}

TEST(PhaseARecorderBedPromote, StrongSoundingAudioPairs)
{
    struct Case {
        const char* what;
        Rates rates;
        bool mixed;
        bool continuation;
        bool withVideo;
        bool promoted;
    };
    // The grade of 0.4 is below even the final threshold, so these promotions rest on rough,
    // refine and area.
    const auto rates = [](float rough, float refine, float area) {
        Rates r = weak(rough, refine, 0.4f);
        r.area = area;
        return r;
    };
    // The rates clear all bounds, leaving the record's strength as the only reason to skip it. The
    // flag is set afterwards because weak() clears it.
    Rates strong = rates(0.95f, 0.99f, 0.9f);
    strong.valid = true;
    strong.grade = 0.7f;
    // The bounds are 0.9 for rough, 0.94 for refine and 0.65 for area. The rows after the area one
    // keep passing rates and change one circumstance each.
    const std::vector<Case> cases = {
        {"at every bound", rates(0.9f, 0.94f, 0.65f), true, false, false, true},
        {"rough below", rates(below(0.9f), 0.99f, 0.9f), true, false, false, false},
        {"refine below", rates(0.95f, below(0.94f), 0.9f), true, false, false, false},
        {"area below", rates(0.95f, 0.99f, below(0.65f)), true, false, false, false},
        {"a side continues a recording", rates(0.95f, 0.99f, 0.9f), true, true, false, false},
        {"a camera side", rates(0.95f, 0.99f, 0.9f), true, false, true, false},
        {"not a mixed scene", rates(0.95f, 0.99f, 0.9f), false, false, false, false},
        {"already strong", strong, true, false, false, false},
    };
    for (const Case& c : cases) {
        PhaseAScene s;
        s.state.mixedRecorderScene = c.mixed;
        MediaLink* rec = s.audio("ZOOM0001.WAV", 900.0);
        MediaLink* other = c.withVideo ? s.video("C0001.MP4") : s.audio("Lav01.wav");
        s.place(rec, 0, 0, true);
        s.place(other, 1, 100, !c.withVideo);
        // Marked by hand instead of by recorderContinuation, on the second side of the record.
        if (c.continuation) s.state.recorderContinuationLinks.insert(other);
        const size_t i = s.add(rec, other, -100, c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::recorderBedPromote(s.state, s.tracks()), c.promoted ? 1 : 0) << c.what;
        // The strong record is valid from the start, so the rescue mark is what tells a promotion
        // apart.
        EXPECT_EQ(s.records[i].rescued != 0, c.promoted) << c.what;
        if (c.promoted) {
            EXPECT_TRUE(log.has("[INF] [RECORDER BED PROMOTE] ZOOM0001.WAV <-> Lav01.wav grade=0.6400 area=0.650"))
                << c.what;
        }
    }
}

TEST(PhaseALongBridgePromote, LongVideosAndAudioPairsThatOverlap)
{
    struct Case {
        const char* what;
        double videoSeconds;  // 0: the partner is a sound file
        Rates rates;
        int quality;
        bool promoted;
    };
    const auto rates = [](float rough, float refine, int overlap) {
        Rates r = weak(rough, refine, 0.4f);
        r.overlap = overlap;
        return r;
    };
    // A video needs 1000 s and 0.84 for both rates, while two sound files pass with 0.8. Both
    // kinds need an overlap of 80 and quality 4. The rows that fail keep everything else well
    // above its bound.
    const std::vector<Case> cases = {
        {"1000 s video at the bounds", 1000.0, rates(0.84f, 0.84f, 80), 4, true},
        {"999 s video", 999.0, rates(0.95f, 0.95f, 200), 4, false},
        {"video, rough below", 1200.0, rates(below(0.84f), 0.95f, 200), 4, false},
        {"video, refine below", 1200.0, rates(0.95f, below(0.84f), 200), 4, false},
        {"video, overlap 79", 1200.0, rates(0.95f, 0.95f, 79), 4, false},
        {"two sound files at the bounds", 0.0, rates(0.8f, 0.8f, 80), 4, true},
        {"two sound files, rough below", 0.0, rates(below(0.8f), 0.95f, 200), 4, false},
        {"two sound files, overlap 79", 0.0, rates(0.95f, 0.95f, 79), 4, false},
        {"quality 3", 1200.0, rates(0.95f, 0.95f, 200), 3, false},
    };
    for (const Case& c : cases) {
        PhaseAScene s;
        s.state.mixedRecorderScene = true;
        s.state.qualityLevel = c.quality;
        // An hour long, so that the partner's length is the one that varies in the table.
        MediaLink* rec = s.audio("ZOOM0001.WAV", 3600.0);
        MediaLink* other = c.videoSeconds > 0.0 ? s.video("C0001.MP4", c.videoSeconds) : s.audio("Lav01.wav");
        s.place(rec, 0, 0, true);
        s.place(other, 1, 100, c.videoSeconds <= 0.0);
        // The partner is side a at 100 and the recorder side b at 0, which gives the shift of 100
        // that the timeline has.
        const size_t i = s.add(other, rec, 100, c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::longBridgePromote(s.state, s.tracks()), c.promoted ? 1 : 0) << c.what;
        EXPECT_EQ(s.promoted(i), c.promoted) << c.what;
        if (c.promoted) {
            char expected[160];
            std::snprintf(expected, sizeof expected,
                          "[INF] [LONG BRIDGE PROMOTE] %s <-> ZOOM0001.WAV rough=%.4f refine=%.4f overlap=80",
                          c.videoSeconds > 0.0 ? "C0001.MP4" : "Lav01.wav", static_cast<double>(c.rates.rough),
                          static_cast<double>(c.rates.refine));
            EXPECT_TRUE(log.has(expected)) << c.what;
        }
    }
    {
        PhaseAScene s;  // two videos never
        s.state.mixedRecorderScene = true;
        s.state.qualityLevel = 4;
        MediaLink* a = s.video("C0001.MP4", 2000.0);
        MediaLink* b = s.video("GH010001.MP4", 2000.0);
        s.place(a, 0, 0);
        s.place(b, 1, 0);
        // Length, rates and overlap are all far above the bounds, so the pair is refused only for
        // having no sound file in it.
        s.add(a, b, 0, rates(0.99f, 0.99f, 500));
        EXPECT_EQ(classic::longBridgePromote(s.state, s.tracks()), 0);
    }
}
