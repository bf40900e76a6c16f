/*
 * Drives the edge policy through its whole range: building a context, accepting or refusing one
 * record, rescuing short clips and selecting edges from a list. The table tests set up a new Scene
 * for each row, take an EdgeAcceptanceContext from it and turn two Side values and a Rates into a
 * record. Clips and anchors have to be in place before the context is built, since it is computed
 * from them; preferred families, far recorders and media clocks are added afterwards by the rows
 * that need them. Records only point at caches of the Scene, so they must not outlive it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "IterativeFixture.h"
#include "enginev2/ReDivorizaPolicy.h"
#include "support/LogCapture.h"

using namespace engine_v2;
using tarvelo::test::IterativeShoot;

namespace {

// Also the default grade in Rates, so a row that leaves the grade out sits exactly on the limit.
// Equality is enough to pass; 0.62 is not.
constexpr float kMin = 0.63f;  // the pipeline's minimum grade with the default threshold
// Milliseconds since 1970, given to the recorder in rows with a clockGap. It has to be positive,
// because a container time of zero or below does not count as a clock.
constexpr int64_t kClock = 1'700'000'000'000;

// Values index Scene::links, and NoCache has to stay last because it sizes that array. NoFile has
// a link and a cache but no media file; NoCache has none of these, and its slot in links stays
// null.
enum Side { CamA, CamB, CamB2, Rec, Bed1, Bed2, Voice, ShortCam, ShortMate, Cam30, ShortAudio, NoFile, NoCache };

// Two cameras (the second with a follow-up clip on its tracks), a long recorder, two mp3 beds
// (the first anchored earlier), an audio-only voice file and short clips, each on tracks of
// its own. Without `mixed` the recorder stays off the timeline, so the scene is not mixed.
struct Scene : IterativeShoot {
    // Each source is created in both kinds of scene; the flag decides only whether the recorder
    // gets a clip.
    explicit Scene(bool mixed)
    {
        links[CamA] = media("A001.MP4", 120.0, true);
        links[CamB] = media("B001.MP4", 120.0, true);
        links[CamB2] = media("B002.MP4", 120.0, true);
        links[Rec] = media("Rec.wav", 1200.0, false);
        links[Bed1] = media("bed1.mp3", 200.0, false);
        links[Bed2] = media("bed2.mp3", 200.0, false);
        links[Voice] = media("voice.wav", 100.0, false);
        links[ShortCam] = media("S001.MP4", 20.0, true);
        links[ShortMate] = media("S002.MP4", 120.0, true);
        links[Cam30] = media("T001.MP4", 30.0, true);
        links[ShortAudio] = media("short.wav", 20.0, false);
        // This link does not come from media(), so its cache is added by hand; cacheOf can then
        // find it like the others.
        bare = std::make_unique<MediaLink>(nullptr);
        caches.push_back(std::make_unique<SynchroCache>(bare.get()));
        links[NoFile] = bare.get();

        // Track numbers are part of the test data. CamB and CamB2 share their tracks, and so do
        // ShortCam and ShortMate, for the same_track rows; moving another clip onto a used track
        // would change the reason other rows expect.
        videoClip(0, links[CamA]);
        audioClip(0, links[CamA]);
        videoClip(1, links[CamB]);
        audioClip(1, links[CamB]);
        videoClip(1, links[CamB2], 300);
        audioClip(1, links[CamB2], 300);
        // Left out, the recorder still has its link and cache, so records can name it in a scene
        // that is not mixed, as the selection tests do.
        if (mixed)
            audioClip(2, links[Rec]);
        audioClip(3, links[Bed1]);
        audioClip(4, links[Bed2], 500);
        audioClip(5, links[Voice]);
        // Video track 2 and audio track 2 are different tracks despite the shared number: ShortCam
        // and Rec are rescued as a pair further down, which a common track would prevent.
        videoClip(2, links[ShortCam]);
        videoClip(2, links[ShortMate], 300);
        videoClip(3, links[Cam30]);
        audioClip(6, links[ShortAudio]);
        // The loop variable link is a Side, hence the lookup in links. Bed1 at 0 lies before Bed2
        // at 500, which makes Bed1 the primary bed and Bed2 the one under the stricter rule.
        for (auto& [link, anchor] : std::map<Side, int64_t>{{Bed1, 0}, {Bed2, 500}, {CamA, 0}, {CamB, 0}})
            anchors[links[link]] = anchor;
    }

    // NoCache is answered here, so a record can have an empty side without a lookup for a null
    // link.
    SynchroCache* cache(Side side) { return side == NoCache ? nullptr : cacheOf(links[side]); }

    // Takes the sequence and anchors as they stand at the call and returns a context of its own,
    // which a test may then alter.
    EdgeAcceptanceContext context(int quality) { return buildEdgeAcceptanceContext(sequence, quality, kMin, anchors); }

    MediaLink* links[NoCache + 1] = {};
    std::unique_ptr<MediaLink> bare;
    std::map<MediaLink*, int64_t> anchors;
};

// The defaults describe a record that passes when no special rule applies; overlap 0 means not
// measured and keeps the short-overlap rule away. Designated initialisers must follow declaration
// order, so reordering these fields would break the rows.
struct Rates {
    float grade = kMin;
    float rough = 0.9f;
    float refine = 0.9f;
    // Below the 0.8 that a strong match with another family needs, so a row has to raise it
    // explicitly to take that way out.
    float maxRate = 0.5f;
    int overlap = 0;
    bool valid = true;
    bool rescued = false;
};

MatchTableRecord makeRecord(Scene& scene, Side a, Side b, const Rates& rates)
{
    MatchTableRecord r;
    r.cacheA = scene.cache(a);
    r.cacheB = scene.cache(b);
    r.rates.grade = rates.grade;
    r.rates.roughRate = rates.rough;
    r.rates.refineRate = rates.refine;
    r.rates.maxRate = rates.maxRate;
    r.rates.overlap = rates.overlap;
    // One value feeds both valid flags, so they start out equal. The rescue test relies on this
    // when it checks that both turn true or both stay as they were.
    r.rates.valid = rates.valid;
    r.valid = rates.valid;
    r.rescued = rates.rescued;
    return r;
}

TEST(PolicyEdge, ContextFindsPrimaryBedAndMixedScene)
{
    Scene mixed(true);
    const EdgeAcceptanceContext context = mixed.context(4);
    EXPECT_TRUE(context.mixedRecorderScene);
    EXPECT_EQ(context.primaryMp3Bed, mixed.links[Bed1]);
    // The anchors are carried over whole, including those of cameras, not just the ones of beds.
    EXPECT_EQ(context.initialAnchors, mixed.anchors);
    EXPECT_TRUE(context.preferredFamily.empty());
    EXPECT_TRUE(context.farRecorders.empty());
    EXPECT_FALSE(mixed.context(4).trackIds.empty());

    // Without the recorder the longest audio file left on the timeline is 200 seconds, under the
    // 300 from which audio counts as a recorder.
    Scene plain(false);
    EXPECT_FALSE(plain.context(4).mixedRecorderScene);

    // A recorder and one camera with several clips: the camera counts once.
    IterativeShoot one;
    MediaLink* cam = one.media("A001.MP4", 60.0, true);
    MediaLink* rec = one.media("Rec.wav", 900.0, false);
    one.videoClip(0, cam);
    one.videoClip(0, cam, 200);
    one.audioClip(0, cam);
    one.audioClip(1, rec);
    EXPECT_FALSE(buildEdgeAcceptanceContext(one.sequence, 4, kMin, {}).mixedRecorderScene);

    // Without a sequence there are no tracks and no mixed scene, yet the primary bed is still
    // found, because it comes from the anchors alone.
    const EdgeAcceptanceContext none = buildEdgeAcceptanceContext(nullptr, 4, kMin, mixed.anchors);
    EXPECT_FALSE(none.mixedRecorderScene);
    EXPECT_TRUE(none.trackIds.empty());
    EXPECT_EQ(none.primaryMp3Bed, mixed.links[Bed1]);
}

// One row per reason word, and the rows that show where each rule stops applying.
TEST(PolicyEdge, ReasonWordsOfTheEdgePolicy)
{
    struct Row {
        const char* what;
        bool mixed;
        int quality;
        Side a, b;
        // Fields a row does not name come from Rates, so changing a default there moves many rows
        // at once.
        Rates rates;
        const char* reason;  // "" when accepted
        bool preferred = false;               // the recorder prefers CamA's family
        bool far = false;                     // ... and is a far recorder
        std::optional<int64_t> clockGap = {}; // CamB's clock this far from the recorder's
    };
    // Most groups step across one limit. For the second bed, grade 0.69 with rough 0.89 is refused
    // and 0.70 with the same rates passes, so from 0.70 on the clean-audio test no longer matters.
    // Below that the partner must be audio: CamA is refused even with rough 0.95. For clocks,
    // 600000 ms, ten minutes, still agrees in either direction, while 600001 does not. A rescue
    // lifts the short-overlap and family rules but not the second-bed rule.
    const Row rows[] = {
        {"grade equal to the minimum", false, 4, CamA, Voice, {.grade = kMin}, ""},
        {"grade below the minimum", false, 4, CamA, Voice, {.grade = 0.62f}, "grade"},
        {"record not valid", false, 4, CamA, Voice, {.grade = 0.99f, .valid = false}, "grade"},
        {"one link twice", false, 4, CamA, CamA, {}, "invalid_links"},
        {"no cache", false, 4, CamA, NoCache, {}, "invalid_links"},
        {"no media file", false, 4, NoFile, CamA, {}, "invalid_links"},
        {"same initial track", false, 4, CamB, CamB2, {.grade = 0.99f}, "same_track"},
        {"short video and its mate share a track", true, 4, ShortCam, ShortMate, {}, "same_track"},

        {"second bed, clean audio partner", true, 4, Bed2, Voice, {.grade = 0.64f, .rough = 0.9f, .refine = 0.94f}, ""},
        {"second bed, rough too low", true, 4, Voice, Bed2, {.grade = 0.69f, .rough = 0.89f, .refine = 0.94f},
         "secondary_mp3"},
        {"second bed, grade 0.7", true, 4, Bed2, Voice, {.grade = 0.7f, .rough = 0.89f, .refine = 0.94f}, ""},
        {"second bed, camera partner", true, 4, Bed2, CamA, {.grade = 0.69f, .rough = 0.95f, .refine = 0.97f},
         "secondary_mp3"},
        {"second bed, rescued too", true, 4, Bed2, CamA, {.grade = 0.69f, .rescued = true}, "secondary_mp3"},
        {"primary bed is trusted", true, 4, Bed1, Voice, {.grade = 0.64f, .rough = 0.5f}, ""},
        {"second bed at quality 3", true, 3, Bed2, Voice, {.grade = 0.64f, .rough = 0.5f}, ""},
        {"second bed, scene not mixed", false, 4, Bed2, Voice, {.grade = 0.64f, .rough = 0.5f}, ""},

        {"short overlap", true, 4, CamA, Voice, {.refine = 0.97f, .overlap = 7}, "short_overlap"},
        {"short overlap of one word", true, 4, Voice, CamA, {.refine = 0.97f, .overlap = 1}, "short_overlap"},
        {"short overlap, refine 0.98", true, 4, CamA, Voice, {.refine = 0.98f, .overlap = 7}, ""},
        {"overlap of 8", true, 4, CamA, Voice, {.refine = 0.97f, .overlap = 8}, ""},
        {"no overlap measured", true, 4, CamA, Voice, {.refine = 0.5f, .overlap = 0}, ""},
        {"short overlap, two cameras", true, 4, CamA, CamB, {.refine = 0.5f, .overlap = 3}, ""},
        {"short overlap, rescued", true, 4, CamA, Voice, {.refine = 0.5f, .overlap = 3, .rescued = true}, ""},
        {"short overlap at quality 3", true, 3, CamA, Voice, {.refine = 0.97f, .overlap = 7}, "short_overlap"},
        {"short overlap, scene not mixed", false, 4, CamA, Voice, {.refine = 0.97f, .overlap = 7}, ""},

        {"other family, strong", true, 4, Rec, CamB,
         {.grade = kMin + 0.01f, .rough = 0.87f, .refine = 0.98f, .maxRate = 0.8f}, "", true},
        {"other family, strong but maxRate 0.79", true, 4, Rec, CamB,
         {.grade = kMin + 0.01f, .rough = 0.87f, .refine = 0.98f, .maxRate = 0.79f}, "recorder_family", true},
        {"other family, clocks agree", true, 4, CamB, Rec, {.grade = kMin, .refine = 0.84f}, "", true, false, 600000},
        {"other family, clocks agree, far", true, 4, CamB, Rec, {.grade = kMin, .refine = 0.84f}, "", true, true,
         -600000},
        {"other family, clocks 10 min 1 ms apart", true, 4, CamB, Rec, {.grade = kMin, .refine = 0.84f},
         "recorder_family", true, false, 600001},
        {"other family, clearly good", true, 4, Rec, CamB, {.grade = kMin + 0.1f, .refine = 0.9f}, "", true},
        {"other family, clearly good but far", true, 4, Rec, CamB, {.grade = kMin + 0.1f, .refine = 0.9f},
         "recorder_family", true, true},
        {"other family, weak", true, 4, Rec, CamB, {.grade = kMin + 0.09f, .refine = 0.9f}, "recorder_family", true},
        {"other family, weak, quality 3", true, 3, Rec, CamB, {.grade = kMin}, "recorder_family", true},
        {"preferred family itself", true, 4, Rec, CamA, {.grade = kMin}, "", true, true},
        {"other family, rescued", true, 4, Rec, CamB, {.grade = kMin, .rescued = true}, "", true, true},
        {"no preferred family", true, 4, Rec, CamB, {.grade = kMin}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Built anew for each row, because the clock times below are written into its media files
        // and would otherwise carry over to later rows.
        Scene scene(row.mixed);
        EdgeAcceptanceContext context = scene.context(row.quality);
        // Entered directly, so the rows test acceptance without the code that chooses families.
        // A001.MP4 gives the key a001 and B001.MP4 gives b001, so CamB belongs to another family
        // than the preferred one.
        if (row.preferred)
            context.preferredFamily[scene.links[Rec]] = videoTemplateFamilyKey(scene.links[CamA]);
        if (row.far)
            context.farRecorders.insert(scene.links[Rec]);
        // The context already exists at this point, so the clock rule has to read these times
        // through the links when the edge is judged.
        if (row.clockGap) {
            scene.links[Rec]->mediaFile->containerCreationMs = kClock;
            scene.links[CamB]->mediaFile->containerCreationMs = kClock + *row.clockGap;
        }
        const MatchTableRecord record = makeRecord(scene, row.a, row.b, row.rates);
        // A marker text shows that the reason is written only on refusal: after an accepted row it
        // must still be there.
        std::string reason = "untouched";
        const bool accepted = acceptsDirectSyncEdge(record, context, &reason);
        // An empty reason word marks an accepted row, so the table needs no separate flag for the
        // verdict.
        EXPECT_EQ(accepted, row.reason[0] == '\0');
        EXPECT_EQ(reason, accepted ? std::string("untouched") : std::string(row.reason));
        // The reason pointer is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(acceptsDirectSyncEdge(record, context), accepted);
    }
}

// A rescue needs quality 4, a video shorter than 30 seconds on either side, rough of at least 0.8,
// refine of at least 0.88, different tracks and a media file on both sides. It applies to records
// that are invalid or below the minimum, sets both valid flags and lifts the grade to at least
// kMin + 0.01: 0.3 becomes 0.64, while 0.9 stays.
TEST(PolicyEdge, ShortClipRescueAtQualityFour)
{
    struct Row {
        const char* what;
        int quality;
        Side a, b;
        Rates rates;
        bool rescued;
        float grade;  // after the rescue
    };
    const Row rows[] = {
        {"short video and recorder", 4, ShortCam, Rec, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false},
         true, kMin + 0.01f},
        {"short video second", 4, Rec, ShortCam, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false}, true,
         kMin + 0.01f},
        {"higher grade stays", 4, ShortCam, Rec, {.grade = 0.9f, .rough = 0.8f, .refine = 0.88f, .valid = false}, true,
         0.9f},
        {"valid but below the minimum", 4, ShortCam, CamA, {.grade = 0.5f, .rough = 0.8f, .refine = 0.88f}, true,
         kMin + 0.01f},
        {"already acceptable", 4, ShortCam, CamA, {.grade = kMin, .rough = 0.9f, .refine = 0.9f}, false, kMin},
        {"quality 3", 3, ShortCam, Rec, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false}, false, 0.3f},
        {"refine too low", 4, ShortCam, Rec, {.grade = 0.3f, .rough = 0.8f, .refine = 0.879f, .valid = false}, false,
         0.3f},
        {"rough too low", 4, ShortCam, Rec, {.grade = 0.3f, .rough = 0.79f, .refine = 0.88f, .valid = false}, false,
         0.3f},
        {"30 s is not short", 4, Cam30, Rec, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false}, false,
         0.3f},
        {"short audio is no video", 4, ShortAudio, Rec, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false},
         false, 0.3f},
        {"same track", 4, ShortCam, ShortMate, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false}, false,
         0.3f},
        {"no media file", 4, ShortCam, NoFile, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false}, false,
         0.3f},
        {"no cache", 4, ShortCam, NoCache, {.grade = 0.3f, .rough = 0.8f, .refine = 0.88f, .valid = false}, false,
         0.3f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The scene is mixed, so a rescued record is judged below with the mixed-scene rules in
        // force.
        Scene scene(true);
        const EdgeAcceptanceContext context = scene.context(row.quality);
        std::vector<MatchTableRecord> records{makeRecord(scene, row.a, row.b, row.rates)};
        // The rescue edits the vector in place, so the starting values have to be copied first.
        const MatchTableRecord before = records[0];
        applyShortClipRescue(records, context);
        const MatchTableRecord& after = records[0];
        EXPECT_EQ(after.rescued != 0, row.rescued);
        // An exact float comparison: the expected grade must be the same float sum that the rescue
        // forms, not merely a close value.
        EXPECT_EQ(after.rates.grade, row.grade);
        if (row.rescued) {
            EXPECT_TRUE(after.valid);
            EXPECT_TRUE(after.rates.valid);
            // Rescued, it passes the grade test and is spared the family rules.
            EXPECT_TRUE(acceptsDirectSyncEdge(after, context));
        } else {
            // Compared with the earlier value rather than with false, because the row that is
            // already acceptable comes in valid and has to stay so.
            EXPECT_EQ(after.valid, before.valid);
            EXPECT_EQ(after.rates.valid, before.rates.valid);
        }
    }
}

// List order decides, not the grade. The refused 0.50 does not claim its pair, so 0.80 takes it,
// and the later 0.95 and 0.99 are dropped although they are better. A pair counts as the same
// whichever link is side A.
TEST(PolicyEdge, SelectionKeepsFirstAcceptedRecordPerPair)
{
    Scene scene(false);
    const EdgeAcceptanceContext context = scene.context(4);
    std::vector<MatchTableRecord> records{
        makeRecord(scene, CamA, Voice, {.grade = 0.50f}),  // refused: grade
        makeRecord(scene, CamA, Voice, {.grade = 0.80f}),
        makeRecord(scene, Voice, CamA, {.grade = 0.95f}),  // same pair the other way: dropped
        makeRecord(scene, CamB, CamB2, {.grade = 0.90f}),  // refused: same track
        makeRecord(scene, Rec, CamB, {.grade = 0.70f}),
        makeRecord(scene, CamA, Voice, {.grade = 0.99f}),
    };
    const std::vector<MatchTableRecord> edges = selectDirectSyncEdges(records, context);
    // An assertion rather than an expectation, because the lines below index into the result.
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].rates.grade, 0.80f);
    // The kept edge has its sides as recorded, with Rec still first; pairs are compared without
    // order but not rewritten.
    EXPECT_EQ(edges[1].cacheA, scene.cache(Rec));
    EXPECT_EQ(edges[1].cacheB, scene.cache(CamB));
    EXPECT_TRUE(selectDirectSyncEdges({}, context).empty());
}

// With no accepted record, the valid ones are taken instead, still one per pair and in list order.
// Track and grade limits no longer apply, but both caches are still required.
TEST(PolicyEdge, SelectionFallsBackToValidRecordsWhenNothingIsAccepted)
{
    Scene scene(false);
    const EdgeAcceptanceContext context = scene.context(4);
    // No record here is acceptable: the grades are below 0.63 except for two at 0.90, of which one
    // shares a track and the other lacks a cache. The fallback keeps 0.40, 0.90 and 0.35; the
    // invalid 0.30 does not claim its pair, which leaves it free for 0.35.
    std::vector<MatchTableRecord> records{
        makeRecord(scene, CamA, Voice, {.grade = 0.40f}),
        makeRecord(scene, CamA, Voice, {.grade = 0.50f, .valid = false}),
        makeRecord(scene, Voice, CamA, {.grade = 0.55f}),              // pair taken already
        makeRecord(scene, CamB, CamB2, {.grade = 0.90f}),              // same track still taken here
        makeRecord(scene, CamA, NoCache, {.grade = 0.90f}),            // no second cache
        makeRecord(scene, CamA, Rec, {.grade = 0.30f, .valid = false}),
        makeRecord(scene, Rec, CamA, {.grade = 0.35f}),
    };
    const std::vector<MatchTableRecord> edges = selectDirectSyncEdges(records, context);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].rates.grade, 0.40f);
    EXPECT_EQ(edges[1].rates.grade, 0.90f);
    EXPECT_EQ(edges[2].rates.grade, 0.35f);
}

}  // namespace
