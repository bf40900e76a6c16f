/*
 * Checks on hand-built match records when a weak record is promoted by the video family bridge,
 * the video anchor rule or the family consensus. The table tests build a fresh scene for each row,
 * add the row's record, run one correction on the scene's state, then compare the returned count,
 * the record and the log line. Rows sit exactly on a bound or just past it, with the other values
 * kept passing, so a failure points at one condition. The last test runs a whole series of
 * corrections over records with missing links or media and expects them unchanged.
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

// The grade comes last of the four floats, after the area. The default overlap of 200 is far above
// the 10 frames the anchor cases need, so rows that leave it out do not depend on it.
Rates rates(float rough, float refine, float area, float grade, int overlap = 200)
{
    Rates r;
    r.rough = rough;
    r.refine = refine;
    r.area = area;
    r.grade = grade;
    r.overlap = overlap;
    // Marks the record as weak, the state a promotion starts from. A row that needs a strong
    // record sets the flag again afterwards.
    r.valid = false;
    return r;
}

// Cameras of two families on two video tracks, a third camera of the first family on a third
// track, and one without a naming template.
struct Cameras {
    // Must stay the first member: members are initialised in declaration order, and the pointers
    // below are created through the scene.
    PhaseAScene s;
    MediaLink* c1 = s.video("C0001.MP4");
    MediaLink* g1 = s.video("GH010001.MP4");
    MediaLink* c2 = s.video("C0004.MP4");
    MediaLink* plain = s.video("0001.MP4");

    Cameras()
    {
        // Each camera gets a track of its own with media time zero at 0, so a pair of cameras is
        // also a pair of tracks with one family each.
        s.place(c1, 0, 0);
        s.place(g1, 1, 0);
        s.place(c2, 2, 0);
        s.place(plain, 3, 0);
    }
};

}  // namespace

TEST(PhaseAVideoFamilyBridgePromote, NearValidRecordsOfTwoFamilies)
{
    struct Case {
        const char* what;
        Rates rates;
        bool otherFamily;
        bool promoted;
    };
    // Every rate passes the bounds below, so only the record already being strong can keep it from
    // being promoted.
    Rates strong = rates(0.9f, 0.99f, 0.95f, 0.63f);
    strong.valid = true;
    // The accepted row sits on the bounds 0.8, 0.97 and 0.9 for rough, refine and area. Each of
    // the next four rows lowers a single value below its limit, and the one-family row raises the
    // rates well clear so that only the partner decides.
    const std::vector<Case> cases = {
        {"grade 0.60 is not below 0.63 - 0.03", rates(0.8f, 0.97f, 0.9f, 0.60f), true, true},
        {"grade 0.59", rates(0.8f, 0.97f, 0.9f, 0.59f), true, false},
        {"area below", rates(0.8f, 0.97f, below(0.9f), 0.62f), true, false},
        {"refine below", rates(0.8f, below(0.97f), 0.9f, 0.62f), true, false},
        {"rough below", rates(below(0.8f), 0.97f, 0.9f, 0.62f), true, false},
        {"one family", rates(0.99f, 0.99f, 0.99f, 0.62f), false, false},
        {"already strong", strong, true, false},
    };
    for (const Case& c : cases) {
        Cameras t;
        const size_t i = t.s.add(t.c1, c.otherFamily ? t.g1 : t.c2, 0, c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::videoFamilyBridgePromote(t.s.state, t.s.tracks()), c.promoted ? 1 : 0) << c.what;
        // Looks at the rescue mark and not at validity, because the already strong record is valid
        // without having been promoted.
        EXPECT_EQ(t.s.records[i].rescued != 0, c.promoted) << c.what;
        if (c.promoted) {
            EXPECT_TRUE(t.s.promoted(i));
            // The promotion lifts the grade from 0.60 to 0.64, just above the 0.63 of a strong
            // record.
            EXPECT_FLOAT_EQ(t.s.records[i].rates.grade, 0.64f);
            EXPECT_TRUE(log.has("[INF] [VIDEO FAMILY BRIDGE PROMOTE] C0001.MP4 <-> GH010001.MP4 grade=0.6400"));
        }
    }
    {
        Cameras t;  // a camera without a naming template has no family
        t.s.add(t.plain, t.g1, 0, rates(0.99f, 0.99f, 0.99f, 0.62f));
        EXPECT_EQ(classic::videoFamilyBridgePromote(t.s.state, t.s.tracks()), 0);
    }
    {
        Cameras t;  // two families on one track: C0001 also has a clip on GH010001's track
        // Track 1 now holds clips of both c000 and gh010, so the track pair no longer stands for
        // two separate families, although the rates would pass.
        t.s.place(t.c1, 1, 4000);
        t.s.add(t.c1, t.g1, 0, rates(0.99f, 0.99f, 0.99f, 0.62f));
        EXPECT_EQ(classic::videoFamilyBridgePromote(t.s.state, t.s.tracks()), 0);
    }
}

TEST(PhaseAVideoAnchorPromote, VeryCleanRecordsOfTwoFamiliesInAMixedSceneAtQualityFour)
{
    struct Case {
        const char* what;
        Rates rates;
        bool otherFamily;
        bool mixed;
        int quality;
        bool promoted;
    };
    // The grade of 0.1 is far under the 0.60 that the family bridge asks for, which shows that
    // this rule does not look at it.
    const Rates clean = rates(0.95f, 0.995f, 0.85f, 0.1f, 10);
    const std::vector<Case> cases = {
        {"at every bound, whatever the grade", clean, true, true, 4, true},
        {"rough below", rates(below(0.95f), 0.995f, 0.85f, 0.1f, 10), true, true, 4, false},
        {"refine below", rates(0.95f, below(0.995f), 0.85f, 0.1f, 10), true, true, 4, false},
        {"area below", rates(0.95f, 0.995f, below(0.85f), 0.1f, 10), true, true, 4, false},
        {"overlap 9", rates(0.95f, 0.995f, 0.85f, 0.1f, 9), true, true, 4, false},
        {"one family", clean, false, true, 4, false},
        {"not a mixed scene", clean, true, false, 4, false},
        {"quality 3", clean, true, true, 3, false},
    };
    for (const Case& c : cases) {
        Cameras t;
        // Both scene conditions are set before the call: the rule needs a mixed scene and quality
        // 4, and the last two rows switch off one each.
        t.s.state.mixedRecorderScene = c.mixed;
        t.s.state.qualityLevel = c.quality;
        const size_t i = t.s.add(t.c1, c.otherFamily ? t.g1 : t.c2, 0, c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::videoAnchorPromote(t.s.state, t.s.tracks()), c.promoted ? 1 : 0) << c.what;
        EXPECT_EQ(t.s.promoted(i), c.promoted) << c.what;
        if (c.promoted) {
            EXPECT_TRUE(log.has(
                "[INF] [VIDEO ANCHOR PROMOTE] C0001.MP4 <-> GH010001.MP4 grade=0.6400 area=0.850 overlap=10"));
        }
    }
}

namespace {

// A sound file and three cameras, none of them on the timeline: the consensus does not look at it.
struct Consensus {
    // Declared before the links because their initialisers call into it.
    PhaseAScene s;
    MediaLink* lav = s.audio("Lav01.wav");
    MediaLink* lav2 = s.audio("Lav02.wav");
    MediaLink* c1 = s.video("C0001.MP4");
    MediaLink* c2 = s.video("C0004.MP4");
    MediaLink* g1 = s.video("GH010001.MP4");
    static constexpr int64_t kOffset = 100;  // a c000 camera's media time zero after the sound file's

    // A strong record between the sound file and C0001, the sound file first.
    void consensus(float grade = 0.8f)
    {
        Rates r;
        r.grade = grade;
        // A shift is side a's position minus side b's. With the sound file first, a camera 100
        // frames after it gives -100.
        s.add(lav, c1, -kOffset, r);
    }
};

// The defaults lie exactly on the two bounds, 0.65 for rough and 0.7 for refine, so passing
// below() of either one fails that condition alone.
Rates weakPair(float rough = 0.65f, float refine = 0.7f)
{
    return rates(rough, refine, 0.9f, 0.3f);
}

}  // namespace

TEST(PhaseAFamilyConsensusRescue, OneStrongRecordOfTheFamilyIsEnough)
{
    struct Case {
        const char* what;
        int64_t offset;  // of the weak record's camera against the sound file
        Rates rates;
        float consensusGrade;
        bool rescued;
    };
    // The tolerance includes its limit on both sides: 110 and 90 are 10 frames from the consensus
    // at 100 and pass, 111 and 89 do not. The last row shows that a record graded under 0.63
    // founds no consensus.
    const std::vector<Case> cases = {
        {"same offset", Consensus::kOffset, weakPair(), 0.8f, true},
        {"10 frames later", Consensus::kOffset + 10, weakPair(), 0.8f, true},
        {"10 frames earlier", Consensus::kOffset - 10, weakPair(), 0.8f, true},
        {"11 frames later", Consensus::kOffset + 11, weakPair(), 0.8f, false},
        {"11 frames earlier", Consensus::kOffset - 11, weakPair(), 0.8f, false},
        {"refine below", Consensus::kOffset, weakPair(0.65f, below(0.7f)), 0.8f, false},
        {"rough below", Consensus::kOffset, weakPair(below(0.65f), 0.7f), 0.8f, false},
        {"the family's record is not strong", Consensus::kOffset, weakPair(), below(0.63f), false},
    };
    for (const Case& c : cases) {
        Consensus t;
        t.consensus(c.consensusGrade);
        // The strong record belongs to C0001, so C0004 can be rescued only through the shared
        // family. The two records also have opposite side order, so -100 there and 100 here must
        // be read as the same offset.
        const size_t i = t.s.add(t.c2, t.lav, c.offset, c.rates);  // camera first: the shift is its offset
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::familyConsensusRescue(t.s.state), c.rescued ? 1 : 0) << c.what;
        EXPECT_EQ(t.s.promoted(i), c.rescued) << c.what;
        // The rescue keeps the record's own shift: one matched at 110 stays at 110 and is not
        // moved to 100.
        EXPECT_EQ(t.s.shift(i), c.offset) << c.what;
        if (c.rescued) {
            EXPECT_TRUE(log.has("[INF] [FAMILY CONSENSUS RESCUE] C0004.MP4 <-> Lav01.wav family=c000 shift=" +
                                std::to_string(c.offset) + " grade=0.6400"))
                << c.what;
        }
    }
}

TEST(PhaseAFamilyConsensusRescue, SameFamilySameSoundFileAndNoGrowth)
{
    {
        Consensus t;
        t.consensus();
        const size_t otherFamily = t.s.add(t.g1, t.lav, Consensus::kOffset, weakPair());
        const size_t otherSound = t.s.add(t.lav2, t.c2, -Consensus::kOffset, weakPair());
        // Sound file first, -104 means the camera is 104 frames after it, 4 from the consensus. A
        // comparison of raw shifts would miss this.
        const size_t reversed = t.s.add(t.lav, t.c2, -Consensus::kOffset - 4, weakPair());
        EXPECT_EQ(classic::familyConsensusRescue(t.s.state), 1);
        EXPECT_FALSE(t.s.records[otherFamily].valid);
        EXPECT_FALSE(t.s.records[otherSound].valid);
        EXPECT_TRUE(t.s.promoted(reversed));
    }
    {
        // A rescued record does not join the consensus: 120 is 10 from the rescued 110, 20 from 100.
        Consensus t;
        t.consensus();
        const size_t first = t.s.add(t.c2, t.lav, Consensus::kOffset + 10, weakPair());
        // If the rescued 110 counted as consensus, this record would be only 10 away and the count
        // would be 2.
        const size_t second = t.s.add(t.c2, t.lav, Consensus::kOffset + 20, weakPair());
        EXPECT_EQ(classic::familyConsensusRescue(t.s.state), 1);
        EXPECT_TRUE(t.s.promoted(first));
        EXPECT_FALSE(t.s.records[second].valid);
    }
    {
        // Strong records 30 frames apart make two entries; a weak record near the second is rescued.
        Consensus t;
        t.consensus();
        Rates strong;
        t.s.add(t.c1, t.lav, Consensus::kOffset + 30, strong);
        // 138 is 8 frames from the entry at 130 but 38 from the one at 100, so the second entry
        // must exist for the rescue.
        const size_t near = t.s.add(t.c2, t.lav, Consensus::kOffset + 38, weakPair());
        EXPECT_EQ(classic::familyConsensusRescue(t.s.state), 1);
        EXPECT_TRUE(t.s.promoted(near));
    }
}

// Records missing a cache, a link or a media file are invisible to every correction, with every
// scene condition on.
TEST(PhaseACorrections, RecordsWithoutLinksOrMediaTakePartInNothing)
{
    PhaseAScene s;
    s.state.mixedRecorderScene = true;
    s.state.qualityLevel = 4;
    s.state.timelineAudioSnap = true;
    MediaLink* cam = s.video("C0001.MP4", 1200.0);
    MediaLink* rec = s.audio("ZOOM0001.WAV", 1200.0);
    MediaLink* bare = s.scene.bareLink();
    s.place(cam, 0, 0);
    s.place(rec, 0, 0, true);
    // Given an anchor so that a missing timeline position is not what keeps its records out.
    s.state.linkAnchors[bare] = 0;
    s.state.preferredRecorderFamily[rec] = "c000";
    Rates r;
    r.rough = 0.99f;
    r.refine = 0.999f;
    r.clarity = 0.1f;
    r.grade = 0.55f;
    r.valid = false;
    s.add(cam, bare, 0, r);
    s.add(bare, rec, 0, r);
    s.add(cam, nullptr, 0, r);
    s.add(nullptr, rec, 0, r);
    MatchTableRecord linkless = s.scene.record(cam, rec);
    // Written through the cache pointer, so the copy pushed into the table below sees the missing
    // link too.
    linkless.cacheB->link = nullptr;
    linkless.valid = 0;
    linkless.rates.grade = 0.55f;
    s.records.push_back(linkless);
    // A copy by value, taken before the first correction, since the corrections work on the table
    // in place.
    const std::vector<MatchTableRecord> before = s.records;

    const LinkMap<int32_t> tracks = s.tracks();
    classic::SiblingPlacements placements;
    classic::findBranchSiblings(s.state, placements);
    EXPECT_EQ(classic::clarityRescue(s.state), 0);
    EXPECT_EQ(classic::timelineAudio(s.state, tracks), 0);
    // Set again so that timelineAudioSnap further down runs with its condition on, whatever
    // timelineAudio left in the flag.
    s.state.timelineAudioSnap = true;
    classic::recorderContinuation(s.state);
    classic::recorderFamily(s.state, tracks);
    EXPECT_EQ(classic::recorderFamilyPromote(s.state, tracks), 0);
    EXPECT_EQ(classic::timelineRescue(s.state, tracks), 0);
    EXPECT_EQ(classic::timelineAudioSnap(s.state, tracks), 0);
    EXPECT_EQ(classic::videoFamilyBridgePromote(s.state, tracks), 0);
    EXPECT_EQ(classic::videoAnchorPromote(s.state, tracks), 0);
    EXPECT_EQ(classic::recorderBedPromote(s.state, tracks), 0);
    EXPECT_EQ(classic::longBridgePromote(s.state, tracks), 0);
    EXPECT_EQ(classic::familyConsensusRescue(s.state), 0);
    EXPECT_TRUE(placements.empty());
    // Stops the test here if the sizes differ, because the loop indexes both tables with the same
    // i.
    ASSERT_EQ(s.records.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(s.records[i].valid, before[i].valid) << i;
        EXPECT_EQ(s.records[i].rescued, 0) << i;
        EXPECT_EQ(s.records[i].rates.precise, before[i].rates.precise) << i;
        EXPECT_FLOAT_EQ(s.records[i].rates.grade, before[i].rates.grade) << i;
    }
}
