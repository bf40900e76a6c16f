/*
 * Checks how a recorder that matches several camera families is given one to prefer, and when its
 * clock marks it as far. Scene lays out clips and anchors, match() collects records, and run()
 * builds the context and then fills in the families, so clips, anchors and clocks have to be
 * changed before run(). Outcomes are read from the context and from the log, and a LogCapture must
 * exist before run() to see the lines. Some tests pass the finished context on to the acceptance
 * check to show the effect of the choice.
 */
#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "enginev2/ReDivorizaPolicy.h"
#include "support/LogCapture.h"

using namespace engine_v2;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

// Records at exactly this grade still count towards a family; 0.62 does not.
constexpr float kMin = 0.63f;
constexpr int64_t kClock = 1'700'000'000'000;
constexpr int64_t kHour = 3'600'000;

// A recorder on audio track 2 and two camera families: K0001/K0002 (family k000) on video
// track 0, anchored at 500 and 700, and M9721/M9722 (family m972) on video track 1, anchored at
// 9000 and 9500.
struct Scene : IterativeShoot {
    Scene()
    {
        // Well above the 300 seconds from which audio counts as a recorder, which the mixed scene
        // needs besides the two cameras on the timeline.
        rec = media("Rec.wav", 1800.0, false);
        k1 = media("K0001.MP4", 60.0, true);
        k2 = media("K0002.MP4", 60.0, true);
        m1 = media("M9721.MP4", 60.0, true);
        m2 = media("M9722.MP4", 60.0, true);
        audioClip(2, rec);
        videoClip(0, k1, 500);
        videoClip(0, k2, 700);
        videoClip(1, m1, 9000);
        videoClip(1, m2, 9500);
        // Families are ranked by their earliest anchor, so k000 stands at 500 and m972 at 9000
        // unless a test moves them.
        anchors = {{k1, 500}, {k2, 700}, {m1, 9000}, {m2, 9500}, {rec, 0}};
    }

    // A record between the recorder and `video`; every other one the recorder is side b.
    void match(MediaLink* video, float grade = 0.7f, bool valid = true)
    {
        // Parity is taken before the new record is added, so the records at index 0, 2 and so on
        // have the recorder as side A. Tests that change a record by index depend on this.
        const bool recorderFirst = records.size() % 2 == 0;
        record(recorderFirst ? rec : video, recorderFirst ? video : rec, grade, 0, valid);
    }

    EdgeAcceptanceContext run()
    {
        // Has to come first: the next call writes its result into this context and does nothing if
        // the scene is not mixed.
        EdgeAcceptanceContext context = buildEdgeAcceptanceContext(sequence, 4, kMin, anchors);
        buildPreferredRecorderFamilies(records, context);
        return context;
    }

    MediaLink *rec, *k1, *k2, *m1, *m2;
    std::map<MediaLink*, int64_t> anchors;
};

// Both families have two records, so the recorder is ambiguous and the anchors decide: 500 for
// k000 against 9000 for m972. The m972 records are added first, which shows that record order does
// not matter.
TEST(PolicyRecorderFamily, AmbiguousRecorderPrefersTheEarliestFamily)
{
    LogCapture log;
    Scene scene;
    scene.match(scene.m1);
    scene.match(scene.k1);
    scene.match(scene.m2);
    scene.match(scene.k2);
    const EdgeAcceptanceContext context = scene.run();
    ASSERT_TRUE(context.mixedRecorderScene);
    EXPECT_EQ(context.preferredFamily, (std::map<MediaLink*, std::string>{{scene.rec, "k000"}}));
    EXPECT_TRUE(context.farRecorders.empty());
    EXPECT_EQ(log.containing("[V2 RECORDER FAMILY]"),
              std::vector<std::string>{"[INF] [V2 RECORDER FAMILY] Rec.wav preferred=k000 count=2"});

    // With the family chosen, a weak match with the other family is refused.
    std::string reason;
    // Record 0 is the recorder with m1 at grade 0.70. That clears the minimum of 0.63 but not the
    // 0.73 at which a match with another family counts as clearly good.
    EXPECT_FALSE(acceptsDirectSyncEdge(scene.records[0], context, &reason));
    EXPECT_EQ(reason, "recorder_family");
    EXPECT_TRUE(acceptsDirectSyncEdge(scene.records[1], context));
}

TEST(PolicyRecorderFamily, TiesOnAnchorGoToMoreRecordsThenToTheFirstKey)
{
    struct Row {
        const char* what;
        int kRecords, mRecords;
        const char* family;
        int count;
    };
    const Row rows[] = {
        {"more records win", 2, 3, "m972", 3},
        {"equal counts: first key", 2, 2, "k000", 2},
        {"three to two", 3, 2, "k000", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scene scene;
        // Puts both families at 500, so the anchor no longer decides and the number of records
        // does.
        scene.anchors[scene.m1] = 500;
        // Alternates between the two cameras of a family. What is counted is records, not cameras:
        // three records over two cameras give count=3.
        for (int i = 0; i < row.kRecords; ++i)
            scene.match(i % 2 ? scene.k2 : scene.k1);
        for (int i = 0; i < row.mRecords; ++i)
            scene.match(i % 2 ? scene.m2 : scene.m1);
        LogCapture log;
        const EdgeAcceptanceContext context = scene.run();
        // Asserted first, because at() throws when the recorder has no entry.
        ASSERT_EQ(context.preferredFamily.count(scene.rec), 1u);
        EXPECT_EQ(context.preferredFamily.at(scene.rec), row.family);
        EXPECT_EQ(log.containing("[V2 RECORDER FAMILY]"),
                  std::vector<std::string>{std::string("[INF] [V2 RECORDER FAMILY] Rec.wav preferred=") + row.family +
                                           " count=" + std::to_string(row.count)});
    }
}

// k000 has two sure records and m972 has one, so the last m972 record decides. If it counts, both
// families reach two and the recorder needs a preference; if not, one family is left with two and
// nothing is chosen.
TEST(PolicyRecorderFamily, RecordsThatDoNotCount)
{
    struct Row {
        const char* what;
        float m2Grade;
        bool m2Valid;
        bool m2OnRecorderTrack;
        bool preferred;  // the second m972 record counted: the recorder is ambiguous
    };
    const Row rows[] = {
        {"counted", 0.7f, true, false, true},
        {"at the minimum", kMin, true, false, true},
        {"not valid still counts", 0.7f, false, false, true},
        {"below the minimum", 0.62f, true, false, false},
        {"on the recorder's track", 0.7f, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scene scene;
        // A link takes the id of the last track that holds it, so this extra clip moves m2 from
        // video track 1 to the recorder's audio track 2, and their record joins two links of one
        // track.
        if (row.m2OnRecorderTrack)
            scene.audioClip(2, scene.m2, 9500);
        scene.match(scene.k1);
        scene.match(scene.k2);
        scene.match(scene.m1);
        scene.match(scene.m2, row.m2Grade, row.m2Valid);
        const EdgeAcceptanceContext context = scene.run();
        EXPECT_EQ(context.preferredFamily.count(scene.rec), row.preferred ? 1u : 0u);
    }
}

TEST(PolicyRecorderFamily, OnlyFamiliesWithTwoRecordsCompete)
{
    Scene scene;
    MediaLink* early = scene.media("E0001.MP4", 60.0, true);
    scene.videoClip(3, early, 0);
    // The earliest anchor of all, yet one record is not enough to compete, so k000 at 500 wins
    // over m972 at 9000.
    scene.anchors[early] = -100;
    scene.match(early);
    scene.match(scene.m1);
    scene.match(scene.m2);
    scene.match(scene.k1);
    scene.match(scene.k2);
    EXPECT_EQ(scene.run().preferredFamily.at(scene.rec), "k000");
}

TEST(PolicyRecorderFamily, FarRecorderGetsTheFamilyOfItsMatches)
{
    // The recorder's clock is four days from a camera of the timeline; its matches are with
    // cameras of a family without a clock.
    LogCapture log;
    Scene scene;
    scene.rec->mediaFile->containerCreationMs = kClock;
    // Beyond the 72-hour window. No record joins k1 to the recorder, so the clock of an anchored
    // camera alone is enough to make the recorder far.
    scene.k1->mediaFile->containerCreationMs = kClock + 96 * kHour;
    MediaLink* p1 = scene.media("P3030001.MP4", 60.0, true);
    MediaLink* p2 = scene.media("P3030002.MP4", 60.0, true);
    scene.videoClip(3, p1, 2000);
    scene.videoClip(3, p2, 2500);
    scene.anchors[p1] = 2000;
    scene.anchors[p2] = 2500;
    scene.match(p1);
    scene.match(p2);
    // A repeated pair counts again, which gives count=3 from two cameras.
    scene.match(p1);
    const EdgeAcceptanceContext context = scene.run();
    EXPECT_EQ(context.preferredFamily, (std::map<MediaLink*, std::string>{{scene.rec, "p303"}}));
    EXPECT_EQ(context.farRecorders, (std::set<MediaLink*>{scene.rec}));
    EXPECT_EQ(log.containing("[V2 RECORDER FAMILY]"),
              std::vector<std::string>{"[INF] [V2 RECORDER FAMILY] Rec.wav preferred=p303 count=3"});

    // A far recorder's weak match with another family is refused even when clearly good.
    MatchTableRecord other = scene.records[0];
    // Record 0 has the recorder as side A, so replacing side B swaps the camera and leaves the
    // recorder in place.
    other.cacheB = scene.cacheOf(scene.m1);
    // With this grade and refine rate a recorder that is not far would be accepted, so a refusal
    // shows the stricter treatment.
    other.rates.grade = kMin + 0.1f;
    other.rates.refineRate = 0.9f;
    std::string reason;
    EXPECT_FALSE(acceptsDirectSyncEdge(other, context, &reason));
    EXPECT_EQ(reason, "recorder_family");
}

// The clock is 96 hours off, but neither family reaches two records. Without a family to prefer,
// the recorder is not entered as far either.
TEST(PolicyRecorderFamily, FarRecorderWithSingleMatchesGetsNothing)
{
    LogCapture log;
    Scene scene;
    scene.rec->mediaFile->containerCreationMs = kClock;
    scene.k1->mediaFile->containerCreationMs = kClock - 96 * kHour;
    scene.match(scene.k2);
    scene.match(scene.m1);
    const EdgeAcceptanceContext context = scene.run();
    EXPECT_TRUE(context.preferredFamily.empty());
    EXPECT_TRUE(context.farRecorders.empty());
    EXPECT_TRUE(log.containing("[V2 RECORDER FAMILY]").empty());
}

TEST(PolicyRecorderFamily, ClockWindowOfAMatchedVideo)
{
    // The matched video is not on the timeline's anchor map: only its record can find the
    // recorder far, and when counted it counts at anchor 0, ahead of every other family.
    struct Row {
        const char* what;
        // Signed: the window applies to the distance in either direction.
        int64_t gap;
        const char* family;
        bool far;
    };
    const Row rows[] = {
        {"exactly 72 hours", 72 * kHour, "k000", false},
        {"72 hours and 1 ms", 72 * kHour + 1, "m972", true},
        {"73 hours before", -73 * kHour, "m972", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scene scene;
        // Without an anchor, k1 is missing from the check over the anchored cameras, so just the
        // records can reveal its clock.
        scene.anchors.erase(scene.k1);
        // Lies between the 0 that k1 stands for and the 700 of k2, so the family tells whether k1
        // was counted. At 72 hours it is, and k000 wins at 0. One millisecond more drops it, which
        // leaves k000 with one record against two for m972.
        scene.anchors[scene.m1] = 100;
        scene.rec->mediaFile->containerCreationMs = kClock;
        scene.k1->mediaFile->containerCreationMs = kClock + row.gap;
        scene.match(scene.k1);
        scene.match(scene.k2);
        scene.match(scene.m1);
        scene.match(scene.m2);
        const EdgeAcceptanceContext context = scene.run();
        ASSERT_EQ(context.preferredFamily.count(scene.rec), 1u);
        EXPECT_EQ(context.preferredFamily.at(scene.rec), row.family);
        EXPECT_EQ(context.farRecorders.count(scene.rec), row.far ? 1u : 0u);
    }
}

TEST(PolicyRecorderFamily, NothingOutsideAMixedScene)
{
    LogCapture log;
    IterativeShoot shoot;
    MediaLink* rec = shoot.media("Rec.wav", 1800.0, false);
    MediaLink* k1 = shoot.media("K0001.MP4", 60.0, true);
    shoot.audioClip(0, rec);
    shoot.videoClip(0, k1);
    MediaLink* m1 = shoot.media("M9721.MP4", 60.0, true);  // off the timeline: one video only
    // Two records for each family would make the recorder ambiguous in a mixed scene, so the empty
    // result comes from the scene and not from a lack of matches.
    for (int i = 0; i < 2; ++i) {
        shoot.record(rec, k1, 0.8f);
        shoot.record(rec, m1, 0.8f);
    }
    EdgeAcceptanceContext context = buildEdgeAcceptanceContext(shoot.sequence, 4, kMin, {{k1, 0}, {m1, 0}});
    ASSERT_FALSE(context.mixedRecorderScene);
    buildPreferredRecorderFamilies(shoot.records, context);
    EXPECT_TRUE(context.preferredFamily.empty());
    // Looks at the whole log, not just the family lines: outside a mixed scene nothing at all may
    // be written.
    EXPECT_TRUE(log.lines().empty());
}

TEST(PolicyRecorderFamily, RecordersAreDecidedInFileNameOrder)
{
    // Three ambiguous recorders, two of them named alike in different folders; the one made
    // first comes first. Each matches both families twice and m972 sits earliest; the last
    // recorder has one m972 record more, so its line can be told apart.
    LogCapture log;
    Scene scene;
    // Earlier than the 500 of k1, so m972 wins for each recorder.
    scene.anchors[scene.m1] = 100;
    MediaLink* first = scene.media("A.wav", 1800.0, false);
    MediaLink* second = scene.project.linkForFile(scene.project.addMediaFile("/other/A.wav"));
    // The link is made by hand to get a second A.wav in another folder, so its length and cache
    // have to be supplied too. Without the length it would not count as a recorder.
    second->mediaFile->durationSeconds = 1800.0;
    scene.caches.push_back(std::make_unique<SynchroCache>(second));
    scene.audioClip(3, first);
    scene.audioClip(4, second);
    // The recorders are matched in the reverse of the expected log order, so the order of the
    // lines cannot come from the records.
    for (MediaLink* recorder : {scene.rec, second, first})
        for (MediaLink* video : {scene.k1, scene.k2, scene.m1, scene.m2})
            scene.record(recorder, video, 0.7f);
    scene.record(second, scene.m1, 0.7f);
    const EdgeAcceptanceContext context = scene.run();
    EXPECT_EQ(log.containing("[V2 RECORDER FAMILY]"),
              (std::vector<std::string>{"[INF] [V2 RECORDER FAMILY] A.wav preferred=m972 count=2",
                                        "[INF] [V2 RECORDER FAMILY] A.wav preferred=m972 count=3",
                                        "[INF] [V2 RECORDER FAMILY] Rec.wav preferred=m972 count=2"}));
    // Entries are keyed by link, so the two files named A.wav do not overwrite each other.
    EXPECT_EQ(context.preferredFamily.size(), 3u);
}

}  // namespace
