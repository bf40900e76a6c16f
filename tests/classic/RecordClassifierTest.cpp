/*
 * Checks which match records acceptGroupRecord takes into a group, which it turns away and what it
 * logs, and then how classifyGroupRecords, setSceneCounts and pickPrimaryMp3Bed prepare or drive
 * that choice. Most tests are tables that runCases plays through: each case gets a new Ctx, may
 * adjust its state with a tweak, builds one record from two links and a set of rates, and compares
 * the verdict, the stored records and the log line. Many cases sit in pairs around a limit, one
 * value on it and one just under it, so that a moved limit shows up as a failed case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "classic/RecordClassifier.h"
#include "classic/RecordOps.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;

namespace {

constexpr int64_t kBaseMs = 1'700'000'000'000;

// The largest float below `v`: the first value that misses a ">= v" rule.
float below(float v)
{
    // Stepping towards -1 goes down for the limits used here, which are all positive. The step is
    // too small to show in four decimals, so a grade of below(0.7f) is turned away and still
    // logged as 0.7000.
    return std::nextafter(v, -1.0f);
}

// A scene with every kind of link the rules tell apart.
struct Ctx {
    // Must stay the first member: the links below are made through it, and members are initialised
    // in the order they are declared.
    RecordScene scene;
    MediaLink* camA = scene.video("C0003.MP4");      // family c000, video track 0
    MediaLink* camB = scene.video("C0004.MP4");      // family c000, video track 1
    MediaLink* camC = scene.video("C0005.MP4");      // family c000, video track 0 like camA
    MediaLink* camD = scene.video("C1011.MP4");      // family c101, video track 4
    MediaLink* gopro = scene.video("GOPR0001.MP4");  // family gopr000, video track 2
    MediaLink* mvi = scene.video("MVI_0001.MOV");    // family mvi, video track 3
    MediaLink* camAudio = scene.audio("C0006.MP4");  // audio-only, family c000
    MediaLink* trMic = scene.audio("GH010001_TrMic.MP4");  // audio-only, family gh010
    MediaLink* recorder = scene.audio("ZOOM0042.WAV", 900.0);
    MediaLink* recorder2 = scene.audio("ZOOM0043.WAV", 900.0);
    // The three Lav files differ in length alone. 40 seconds is short media and no long recorder,
    // 60 seconds is just no longer short for the timeline rule, and 0 stands for an unknown
    // length, which that rule does not treat as short.
    MediaLink* lav = scene.audio("Lav01.wav", 40.0);
    MediaLink* minute = scene.audio("Lav02.wav", 60.0);
    MediaLink* unknownLength = scene.audio("Lav03.wav", 0.0);
    MediaLink* bed1 = scene.audio("Bed1.mp3", 1200.0);
    MediaLink* bed2 = scene.audio("Bed2.mp3", 1200.0);
    MediaLink* bare = scene.bareLink();
    // Refers into this object's own scene. A copied Ctx would still refer to the state of its
    // source, so contexts are handed around by reference or by unique_ptr.
    ClassicAudioSyncState& state = scene.state;

    Ctx(bool mixed, int quality)
    {
        state.mixedRecorderScene = mixed;
        state.qualityLevel = quality;
        // Several limits are relative to this value, and the tables spell them as sums such as
        // 0.63f + 0.05f. That way below() steps down from the float that the sum really gives.
        // Changing the value here means changing those sums too.
        state.minGrade = 0.63f;
        state.videoTrackOfLink[camA] = 0;
        state.videoTrackOfLink[camB] = 1;
        state.videoTrackOfLink[camC] = 0;
        state.videoTrackOfLink[gopro] = 2;
        state.videoTrackOfLink[mvi] = 3;
        state.videoTrackOfLink[camD] = 4;
    }
};

// The defaults describe a strong record, so a case names just the rates it weakens and the rest
// cannot be the reason for a rejection. Designated initialisers must follow the order of these
// fields.
struct Rates {
    float rough = 0.95f;
    float refine = 0.99f;
    float grade = 0.9f;
    float area = 0.9f;
    int32_t overlap = 200;
    bool rescued = false;
};

struct Case {
    const char* what;
    // The links are named by pointer to member because the tables are written before any Ctx
    // exists. runCases applies the pointers to the context it has just made.
    MediaLink* Ctx::*a;
    MediaLink* Ctx::*b;
    Rates rates;
    bool accepted;
    // The one line the call logs, or "" when it logs nothing.
    std::string line;
    // Changes the new context before the record is built, for example to set anchors, creation
    // times or a preferred family. Empty when the plain scene will do.
    std::function<void(Ctx&)> tweak = nullptr;
};

MatchTableRecord recordOf(Ctx& ctx, MediaLink* a, MediaLink* b, const Rates& r)
{
    MatchTableRecord record = ctx.scene.record(a, b);
    record.rates.roughRate = r.rough;
    record.rates.refineRate = r.refine;
    record.rates.grade = r.grade;
    record.rates.area = r.area;
    record.rates.overlap = r.overlap;
    record.rescued = r.rescued ? 1 : 0;
    return record;
}

// Runs each case in a fresh scene made by `makeCtx`; `after` checks what else the case left.
void runCases(const std::vector<Case>& cases, const std::function<std::unique_ptr<Ctx>()>& makeCtx,
              const std::function<void(const Case&, Ctx&)>& after = nullptr)
{
    for (const Case& c : cases) {
        std::unique_ptr<Ctx> ctx = makeCtx();
        // Runs before the capture below starts, so the lines counted for a case come from the
        // acceptGroupRecord call.
        if (c.tweak) c.tweak(*ctx);
        const MatchTableRecord record = recordOf(*ctx, (*ctx).*(c.a), (*ctx).*(c.b), c.rates);
        tarvelo::test::LogCapture log;
        EXPECT_EQ(classic::acceptGroupRecord(ctx->state, record), c.accepted) << c.what;
        // The count can be compared with 1 or 0 because the context is new and holds no records
        // from earlier cases. It also shows that a rejected record leaves nothing behind in the
        // list.
        EXPECT_EQ(ctx->state.acceptedRecords.size(), c.accepted ? 1u : 0u) << c.what;
        const std::vector<std::string> lines = log.lines();
        if (c.line.empty()) {
            // An empty expected line means strict silence: a rule that starts to log an extra
            // decision fails here even if the verdict stays right.
            EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines.front());
        } else {
            // The count and the text are checked separately, so a right line accompanied by a
            // second one fails as well.
            EXPECT_EQ(lines.size(), 1u) << c.what;
            EXPECT_TRUE(log.has("[INF] " + c.line)) << c.what << ": " << (lines.empty() ? "(none)" : lines.front());
        }
        if (after) after(c, *ctx);
    }
}

std::function<std::unique_ptr<Ctx>()> scene(bool mixed, int quality)
{
    // Captures by value, since the factory is called after this function has returned. Each call
    // makes another Ctx, which keeps accepted pairs and tweaks of one case away from the next.
    return [=] { return std::make_unique<Ctx>(mixed, quality); };
}

}  // namespace

TEST(RecordClassifier, BasicChecksAndSiblingsRejectSilently)
{
    Ctx ctx(true, 4);
    tarvelo::test::LogCapture log;
    MatchTableRecord noCache = ctx.scene.record(ctx.camA, nullptr);
    MatchTableRecord noLink = ctx.scene.record(ctx.camA, ctx.recorder);
    noLink.cacheB = ctx.scene.cache(nullptr);
    MatchTableRecord sameLink = ctx.scene.record(ctx.camA, ctx.camA);
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, noCache));
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, noLink));
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, sameLink));

    // A link of a sibling branch is refused on either side of the record. The accepted record with
    // the other recorder then shows that the listed link is the reason, not the camera or the
    // rates.
    ctx.state.siblingBranchLinks.insert(ctx.recorder2);
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, ctx.scene.record(ctx.camA, ctx.recorder2)));
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, ctx.scene.record(ctx.recorder2, ctx.camA)));
    EXPECT_TRUE(classic::acceptGroupRecord(ctx.state, ctx.scene.record(ctx.camA, ctx.recorder)));
    EXPECT_EQ(ctx.state.acceptedRecords.size(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(RecordClassifier, SecondaryMp3BedsNeedARecorderMatchOrAGoodGrade)
{
    const std::string reject = "[SECONDARY MP3 GROUP REJECT] ";
    const auto primary = [](Ctx& c) { c.state.primaryMp3Bed = c.bed1; };
    // Once a primary bed is set, another mp3 is held to a limit that depends on its partner. An
    // audio-only partner needs rough 0.9 and refine 0.94, and a grade of 0.5 does no harm. A video
    // partner needs grade 0.7, and the strong default rates do not make up for 0.69. The side of
    // the bed makes no difference, except that the log names the links in record order.
    const std::vector<Case> cases = {
        {"audio-only partner at its rates", &Ctx::bed2, &Ctx::recorder, {.rough = 0.9f, .refine = 0.94f, .grade = 0.5f},
         true, "", primary},
        {"audio-only partner, rough just short", &Ctx::bed2, &Ctx::recorder,
         {.rough = below(0.9f), .refine = 0.94f, .grade = 0.5f}, false,
         reject + "Bed2.mp3 <-> ZOOM0042.WAV grade=0.5000", primary},
        {"audio-only partner, refine just short", &Ctx::bed2, &Ctx::recorder,
         {.rough = 0.9f, .refine = below(0.94f), .grade = 0.5f}, false,
         reject + "Bed2.mp3 <-> ZOOM0042.WAV grade=0.5000", primary},
        {"video partner, grade 0.69", &Ctx::bed2, &Ctx::camA, {.grade = 0.69f}, false,
         reject + "Bed2.mp3 <-> C0003.MP4 grade=0.6900", primary},
        {"video partner, bed on the second side", &Ctx::camA, &Ctx::bed2, {.grade = 0.69f}, false,
         reject + "C0003.MP4 <-> Bed2.mp3 grade=0.6900", primary},
        {"video partner, grade just below 0.7", &Ctx::bed2, &Ctx::camA, {.grade = below(0.7f)}, false,
         reject + "Bed2.mp3 <-> C0003.MP4 grade=0.7000", primary},
        {"video partner, grade 0.7", &Ctx::bed2, &Ctx::camA, {.grade = 0.7f}, true, "", primary},
        {"the primary bed itself", &Ctx::bed1, &Ctx::camA, {.grade = 0.69f}, true, "", primary},
        {"no primary bed", &Ctx::bed2, &Ctx::camA, {.grade = 0.69f}, true, ""},
    };
    // A rejection must also put the bed into rejectedSecondaryMp3Beds, and nothing else with it:
    // the size check catches a partner stored by mistake.
    runCases(cases, scene(true, 4), [](const Case& c, Ctx& ctx) {
        EXPECT_EQ(ctx.state.rejectedSecondaryMp3Beds.count(ctx.bed2), c.accepted ? 0u : 1u) << c.what;
        EXPECT_EQ(ctx.state.rejectedSecondaryMp3Beds.size(), c.accepted ? 0u : 1u) << c.what;
    });

    // Below quality 4 or outside the mixed recorder scene the rule does not run.
    const std::vector<Case> elsewhere = {
        {"video partner, grade 0.69", &Ctx::bed2, &Ctx::camA, {.grade = 0.69f}, true, "", primary},
        {"audio-only partner, weak", &Ctx::bed2, &Ctx::recorder, {.rough = 0.5f, .refine = 0.5f, .grade = 0.5f}, true,
         "", primary},
    };
    // The second scene is mixed but has quality 3, the next one has quality 4 but is not mixed.
    // Both conditions must hold for the rule to run, so the same weak records pass silently in
    // both.
    runCases(elsewhere, scene(true, 3));
    runCases(elsewhere, scene(false, 4));
}

TEST(RecordClassifier, RecorderContinuationsNeedStrongAudioInAMixedScene)
{
    const auto continues = [](Ctx& c) { c.state.recorderContinuationLinks.insert(c.recorder2); };
    const auto lavContinues = [](Ctx& c) { c.state.recorderContinuationLinks.insert(c.lav); };
    const auto camContinues = [](Ctx& c) { c.state.recorderContinuationLinks.insert(c.camB); };
    const auto bareContinues = [](Ctx& c) { c.state.recorderContinuationLinks.insert(c.bare); };
    // Exactly on the limits for two audio sides with a short overlap. The grade of 0.5 lies below
    // minGrade on purpose: this form does not look at it.
    const Rates audioEdge{.rough = 0.8f, .refine = 0.95f, .grade = 0.5f, .overlap = 8};
    // Exactly on all four limits for a camera with a continuing recorder. Here the grade does
    // count and must reach minGrade.
    const Rates videoEdge{.rough = 0.84f, .refine = 0.9f, .grade = 0.63f, .overlap = 40};
    // Two audio sides need an overlap of 8 and rough 0.8; refine must reach 0.95 up to overlap 39
    // and just 0.8 from 40 on. A camera and a recorder need rough 0.84, refine 0.9, grade 0.63 and
    // overlap 40. The default rates would meet these limits, so the lav, the two cameras and the
    // bare link fail because of what they are. Rejections are silent, and the last case shows that
    // overlap 7 is no obstacle without a continuation.
    const std::vector<Case> mixed = {
        {"two recorders, overlap 7", &Ctx::recorder, &Ctx::recorder2, {.overlap = 7}, false, "", continues},
        {"two recorders at the short-overlap edge", &Ctx::recorder, &Ctx::recorder2, audioEdge, true, "", continues},
        {"two recorders, rough just short", &Ctx::recorder, &Ctx::recorder2,
         {.rough = below(0.8f), .refine = 0.95f, .grade = 0.5f, .overlap = 8}, false, "", continues},
        {"two recorders, refine just short at overlap 39", &Ctx::recorder2, &Ctx::recorder,
         {.rough = 0.8f, .refine = below(0.95f), .grade = 0.5f, .overlap = 39}, false, "", continues},
        {"two recorders, overlap 40 needs only 0.8", &Ctx::recorder, &Ctx::recorder2,
         {.rough = 0.8f, .refine = 0.8f, .grade = 0.5f, .overlap = 40}, true, "", continues},
        {"two recorders, overlap 40, refine just short", &Ctx::recorder, &Ctx::recorder2,
         {.rough = 0.8f, .refine = below(0.8f), .grade = 0.5f, .overlap = 40}, false, "", continues},
        {"camera and continuing recorder at the edge", &Ctx::camA, &Ctx::recorder2, videoEdge, true, "", continues},
        {"recorder first, camera second", &Ctx::recorder2, &Ctx::camA, videoEdge, true, "", continues},
        {"camera and recorder, grade just short", &Ctx::camA, &Ctx::recorder2,
         {.rough = 0.84f, .refine = 0.9f, .grade = below(0.63f), .overlap = 40}, false, "", continues},
        {"camera and recorder, rough just short", &Ctx::camA, &Ctx::recorder2,
         {.rough = below(0.84f), .refine = 0.9f, .grade = 0.63f, .overlap = 40}, false, "", continues},
        {"camera and recorder, refine just short", &Ctx::camA, &Ctx::recorder2,
         {.rough = 0.84f, .refine = below(0.9f), .grade = 0.63f, .overlap = 40}, false, "", continues},
        {"camera and recorder, overlap 39", &Ctx::camA, &Ctx::recorder2,
         {.rough = 0.84f, .refine = 0.9f, .grade = 0.63f, .overlap = 39}, false, "", continues},
        {"the continuing side is not a long recorder", &Ctx::camA, &Ctx::lav, {}, false, "", lavContinues},
        {"two cameras", &Ctx::camA, &Ctx::camB, {}, false, "", camContinues},
        {"a side without media", &Ctx::recorder, &Ctx::bare, {}, false, "", bareContinues},
        {"no continuation involved", &Ctx::recorder, &Ctx::recorder2, {.overlap = 7}, true, ""},
    };
    runCases(mixed, scene(true, 4));

    // Outside a mixed scene a failed pair goes on to the other rules.
    const std::vector<Case> plain = {
        {"two recorders, weak, overlap 7", &Ctx::recorder, &Ctx::recorder2,
         {.rough = 0.5f, .refine = 0.5f, .grade = 0.5f, .overlap = 7}, true, "", continues},
        {"two cameras", &Ctx::camA, &Ctx::camB, {}, true, "", camContinues},
        {"a side without media", &Ctx::recorder, &Ctx::bare, {}, true, "", bareContinues},
    };
    runCases(plain, scene(false, 4));
}

TEST(RecordClassifier, SameVideoTrackRejectsUnlessTheAudioPairIsStrong)
{
    // Two audio-only links whose clips sit on one video track.
    const auto onOneTrack = [](Ctx& c) {
        // Track 5 is used by none of the cameras, so the two recorders clash with each other and
        // with nothing else.
        c.state.videoTrackOfLink[c.recorder] = 5;
        c.state.videoTrackOfLink[c.recorder2] = 5;
    };
    const auto onOneTrackContinuing = [onOneTrack](Ctx& c) {
        onOneTrack(c);
        c.state.recorderContinuationLinks.insert(c.recorder2);
    };
    // Meets the limits for a continuing audio pair at overlap 40, where rough and refine each need
    // 0.8. The weak set below keeps the overlap and misses both rates.
    const Rates strong{.rough = 0.9f, .refine = 0.9f, .overlap = 40};
    const Rates weak{.rough = 0.5f, .refine = 0.5f, .overlap = 40};
    for (bool mixed : {false, true}) {
        // Strong rates alone do not spare a pair from the track rule. They count through the
        // continuation rule, so the same two recorders with the same rates are accepted with the
        // continuation entry and refused without it. The outcome is the same in both kinds of
        // scene.
        const std::vector<Case> cases = {
            {"two cameras on one track", &Ctx::camA, &Ctx::camC, {}, false, ""},
            {"two cameras on two tracks", &Ctx::camA, &Ctx::camB, {}, true, ""},
            {"a strong continuing audio pair on one track", &Ctx::recorder, &Ctx::recorder2, strong, true, "",
             onOneTrackContinuing},
            {"the same pair without a continuation", &Ctx::recorder, &Ctx::recorder2, strong, false, "", onOneTrack},
        };
        runCases(cases, scene(mixed, 4));
    }
    // A weak continuing pair fails rule 4: silently in a mixed scene, and with no strong flag
    // to spare it from the track rule elsewhere.
    const std::vector<Case> weakCase = {
        {"a weak continuing audio pair on one track", &Ctx::recorder, &Ctx::recorder2, weak, false, "",
         onOneTrackContinuing},
    };
    runCases(weakCase, scene(false, 4));
    runCases(weakCase, scene(true, 4));
}

TEST(RecordClassifier, ShortOverlapsBetweenVideoAndAudioMustBeNearPerfect)
{
    const std::string allow = "[SHORT OVERLAP ALLOW] C0003.MP4 <-> ZOOM0042.WAV ";
    const std::string reject = "[SHORT OVERLAP REJECT] C0003.MP4 <-> ZOOM0042.WAV ";
    // Overlaps from 1 to 7 are short; 0 and 8 skip the rule, and so pass with refine 0.5. A short
    // one needs refine 0.98 and either grade 0.5 or one shared family, as with C0003 and C0006,
    // which pass at grade 0.1. Both verdicts are logged, but the refine rate appears in the ALLOW
    // line alone. Rescued records and pairs of two cameras are not held to it.
    const std::vector<Case> mixed = {
        {"overlap 0 is not short", &Ctx::camA, &Ctx::recorder, {.refine = 0.5f, .grade = 0.3f, .overlap = 0}, true, ""},
        {"overlap 7 at its edge", &Ctx::camA, &Ctx::recorder, {.refine = 0.98f, .grade = 0.5f, .overlap = 7}, true,
         allow + "overlap=7 refine=0.9800 grade=0.5000"},
        {"overlap 7, refine 0.979", &Ctx::camA, &Ctx::recorder, {.refine = 0.979f, .grade = 0.5f, .overlap = 7}, false,
         reject + "overlap=7 grade=0.5000"},
        {"overlap 1, grade just short, other family", &Ctx::camA, &Ctx::recorder,
         {.refine = 0.98f, .grade = below(0.5f), .overlap = 1}, false, reject + "overlap=1 grade=0.5000"},
        {"one family needs no grade", &Ctx::camA, &Ctx::camAudio, {.refine = 0.98f, .grade = 0.1f, .overlap = 3}, true,
         "[SHORT OVERLAP ALLOW] C0003.MP4 <-> C0006.MP4 overlap=3 refine=0.9800 grade=0.1000"},
        {"overlap 8 is not short", &Ctx::camA, &Ctx::recorder, {.refine = 0.5f, .grade = 0.3f, .overlap = 8}, true, ""},
        {"a rescued record", &Ctx::camA, &Ctx::recorder, {.refine = 0.5f, .overlap = 7, .rescued = true}, true, ""},
        {"two cameras", &Ctx::camA, &Ctx::camB, {.refine = 0.5f, .overlap = 3}, true, ""},
    };
    runCases(mixed, scene(true, 4));
    const std::vector<Case> plain = {
        {"outside a mixed scene", &Ctx::camA, &Ctx::recorder, {.refine = 0.5f, .overlap = 7}, true, ""},
    };
    runCases(plain, scene(false, 4));
}

TEST(RecordClassifier, FamilyBridgesNeedOneOfTheirStrongForms)
{
    // The entry belongs to a recorder that is in none of the pairs below. It is there because the
    // rule runs when the map of preferred families has an entry; the last case leaves it out and
    // the weak bridge passes.
    const auto prefers = [](Ctx& c) { c.state.preferredRecorderFamily[c.recorder2] = "gopr000"; };
    // Builds a tweak that also sets both creation times. The inner lambda copies the member
    // pointers and times, as it outlives this call. The cases vary the distance between the two
    // times, in either direction.
    const auto times = [prefers](MediaLink* Ctx::*a, int64_t ta, MediaLink* Ctx::*b, int64_t tb) {
        return [=](Ctx& c) {
            prefers(c);
            (c.*a)->mediaFile->containerCreationMs = ta;
            (c.*b)->mediaFile->containerCreationMs = tb;
        };
    };
    const std::string allowCD = "[FAMILY BRIDGE ALLOW] C0003.MP4 <-> C1011.MP4 grade=";
    const std::string rejectCD = "[FAMILY BRIDGE REJECT] C0003.MP4 <-> C1011.MP4 grade=";
    const Rates weak{.rough = 0.5f, .refine = 0.5f, .grade = 0.5f, .overlap = 0};
    const Rates videoEdge{.rough = 0.9f, .refine = 0.97f, .grade = 0.63f};
    // Rough 0.5 and grade 0.61 miss the plain two-camera form, so a record with these rates can
    // pass through closeness in time alone.
    const Rates timeEdge{.rough = 0.5f, .refine = 0.97f, .grade = 0.63f - 0.02f};
    // Two c families pass with grade 0.9, with refine 0.88 over overlap 8, or with refine 0.78 and
    // grade 0.8. These forms are closed to GOPR0001 and MVI_0001, which are refused with refine
    // 0.97 over overlap 200. A TrMic file needs refine 0.8, overlap 80 and a partner of the
    // counter family. Creation times may lie two hours apart, but ten minutes when one side is of
    // the counter family: 600001 ms already fails there, though it is far below 7200000.
    const std::vector<Case> cases = {
        {"two c families, grade 0.9", &Ctx::camA, &Ctx::camD, {.rough = 0.5f, .refine = 0.5f, .grade = 0.9f, .overlap = 0},
         true, allowCD + "0.9000", prefers},
        {"two c families, grade just short", &Ctx::camA, &Ctx::camD,
         {.rough = 0.5f, .refine = 0.5f, .grade = below(0.9f), .overlap = 0}, false, rejectCD + "0.9000", prefers},
        {"refine 0.88 over overlap 8", &Ctx::camA, &Ctx::camD, {.rough = 0.5f, .refine = 0.88f, .grade = 0.5f, .overlap = 8},
         true, allowCD + "0.5000", prefers},
        {"refine 0.88 over overlap 7", &Ctx::camA, &Ctx::camD, {.rough = 0.5f, .refine = 0.88f, .grade = 0.5f, .overlap = 7},
         false, rejectCD + "0.5000", prefers},
        {"refine just short over overlap 8", &Ctx::camA, &Ctx::camD,
         {.rough = 0.5f, .refine = below(0.88f), .grade = 0.5f, .overlap = 8}, false, rejectCD + "0.5000", prefers},
        {"refine 0.78 with grade 0.8", &Ctx::camA, &Ctx::camD, {.rough = 0.5f, .refine = 0.78f, .grade = 0.8f, .overlap = 0},
         true, allowCD + "0.8000", prefers},
        {"refine just short with grade 0.8", &Ctx::camA, &Ctx::camD,
         {.rough = 0.5f, .refine = below(0.78f), .grade = 0.8f, .overlap = 0}, false, rejectCD + "0.8000", prefers},
        {"refine 0.78, grade just short", &Ctx::camA, &Ctx::camD,
         {.rough = 0.5f, .refine = 0.78f, .grade = below(0.8f), .overlap = 0}, false, rejectCD + "0.8000", prefers},
        {"TrMic against the counter family", &Ctx::trMic, &Ctx::camA,
         {.rough = 0.5f, .refine = 0.8f, .grade = 0.5f, .overlap = 80}, true,
         "[FAMILY BRIDGE ALLOW] GH010001_TrMic.MP4 <-> C0003.MP4 grade=0.5000", prefers},
        {"TrMic, overlap 79", &Ctx::trMic, &Ctx::camA, {.rough = 0.5f, .refine = 0.8f, .grade = 0.5f, .overlap = 79}, false,
         "[FAMILY BRIDGE REJECT] GH010001_TrMic.MP4 <-> C0003.MP4 grade=0.5000", prefers},
        {"TrMic, refine just short", &Ctx::trMic, &Ctx::camA,
         {.rough = 0.5f, .refine = below(0.8f), .grade = 0.5f, .overlap = 80}, false,
         "[FAMILY BRIDGE REJECT] GH010001_TrMic.MP4 <-> C0003.MP4 grade=0.5000", prefers},
        {"TrMic against another family", &Ctx::trMic, &Ctx::gopro,
         {.rough = 0.5f, .refine = 0.8f, .grade = 0.5f, .overlap = 80}, false,
         "[FAMILY BRIDGE REJECT] GH010001_TrMic.MP4 <-> GOPR0001.MP4 grade=0.5000", prefers},
        {"two cameras at the video edge", &Ctx::gopro, &Ctx::mvi, videoEdge, true,
         "[FAMILY BRIDGE ALLOW] GOPR0001.MP4 <-> MVI_0001.MOV grade=0.6300", prefers},
        {"two cameras, rough just short", &Ctx::gopro, &Ctx::mvi, {.rough = below(0.9f), .refine = 0.97f, .grade = 0.63f},
         false, "[FAMILY BRIDGE REJECT] GOPR0001.MP4 <-> MVI_0001.MOV grade=0.6300", prefers},
        {"two cameras, grade just short", &Ctx::gopro, &Ctx::mvi, {.rough = 0.9f, .refine = 0.97f, .grade = below(0.63f)},
         false, "[FAMILY BRIDGE REJECT] GOPR0001.MP4 <-> MVI_0001.MOV grade=0.6300", prefers},
        {"within two hours at its edges", &Ctx::gopro, &Ctx::mvi, timeEdge, true,
         "[FAMILY BRIDGE ALLOW] GOPR0001.MP4 <-> MVI_0001.MOV grade=0.6100",
         times(&Ctx::gopro, kBaseMs, &Ctx::mvi, kBaseMs + 7'200'000)},
        {"two hours and a millisecond", &Ctx::gopro, &Ctx::mvi, timeEdge, false,
         "[FAMILY BRIDGE REJECT] GOPR0001.MP4 <-> MVI_0001.MOV grade=0.6100",
         times(&Ctx::gopro, kBaseMs, &Ctx::mvi, kBaseMs + 7'200'001)},
        {"within two hours, grade just short", &Ctx::gopro, &Ctx::mvi,
         {.rough = 0.5f, .refine = 0.97f, .grade = below(0.63f - 0.02f)}, false,
         "[FAMILY BRIDGE REJECT] GOPR0001.MP4 <-> MVI_0001.MOV grade=0.6100",
         times(&Ctx::gopro, kBaseMs, &Ctx::mvi, kBaseMs)},
        {"counter family ten minutes apart", &Ctx::camA, &Ctx::gopro, timeEdge, true,
         "[FAMILY BRIDGE ALLOW] C0003.MP4 <-> GOPR0001.MP4 grade=0.6100",
         times(&Ctx::camA, kBaseMs + 600'000, &Ctx::gopro, kBaseMs)},
        {"counter family ten minutes and a millisecond apart", &Ctx::camA, &Ctx::gopro, timeEdge, false,
         "[FAMILY BRIDGE REJECT] C0003.MP4 <-> GOPR0001.MP4 grade=0.6100",
         times(&Ctx::camA, kBaseMs, &Ctx::gopro, kBaseMs + 600'001)},
        {"one family, no bridge", &Ctx::camA, &Ctx::camB, weak, true, "", prefers},
        {"a side without a family", &Ctx::camA, &Ctx::recorder, weak, true, "", prefers},
        {"a rescued record", &Ctx::camA, &Ctx::camD, {.rough = 0.5f, .refine = 0.5f, .grade = 0.5f, .rescued = true},
         true, "", prefers},
        {"no preferred recorder family: the rule never runs", &Ctx::camA, &Ctx::camD, weak, true, ""},
    };
    // The scene is not mixed, which keeps the short-overlap rule away from the cases with overlap
    // 0 to 7 and leaves the verdict to the bridge rule.
    runCases(cases, scene(false, 4));
}

TEST(RecordClassifier, RecordersThatPreferAnotherFamilyNeedAStrongMatch)
{
    const auto prefers = [](Ctx& c) { c.state.preferredRecorderFamily[c.recorder] = "gopr000"; };
    const auto prefersFar = [prefers](Ctx& c) {
        prefers(c);
        c.state.farFamilyRecorders.insert(c.recorder);
    };
    // Sets the camera to the base time and the recorder `apart` milliseconds after it, on top of
    // the preference for another family.
    const auto prefersNear = [prefers](int64_t apart) {
        return [=](Ctx& c) {
            prefers(c);
            c.camA->mediaFile->containerCreationMs = kBaseMs;
            c.recorder->mediaFile->containerCreationMs = kBaseMs + apart;
        };
    };
    const std::string allow = "[RECORDER FAMILY ALLOW] C0003.MP4 <-> ZOOM0042.WAV preferred=gopr000 grade=";
    const std::string reject = "[RECORDER FAMILY REJECT] C0003.MP4 <-> ZOOM0042.WAV preferred=gopr000 grade=";
    // The area is lowered as well, here and in the two sets that test no area form. The default of
    // 0.9 would meet the area limit and could let a record in by another way than the one under
    // test.
    const Rates weak{.rough = 0.5f, .refine = 0.5f, .grade = 0.5f, .area = 0.5f};
    const Rates areaEdge{.rough = 0.87f, .refine = 0.98f, .grade = 0.63f + 0.01f, .area = 0.8f};
    const Rates nearEdge{.rough = 0.5f, .refine = 0.84f, .grade = 0.63f, .area = 0.5f};
    const Rates notFarEdge{.rough = 0.5f, .refine = 0.9f, .grade = 0.63f + 0.1f, .area = 0.5f};
    // A recorder that prefers another family than the camera's has four ways in: area and grade
    // 0.8; area 0.8 with rough 0.87, refine 0.98 and grade 0.64; creation within two hours with
    // refine 0.84 and grade 0.63; or, if it is not listed as far, refine 0.9 and grade 0.73. The
    // log names the camera first even when the recorder is on side a. The rule needs a camera
    // family to compare, and it skips rescued records.
    const std::vector<Case> cases = {
        {"weak record", &Ctx::camA, &Ctx::recorder, weak, false, reject + "0.5000", prefers},
        {"recorder on the first side: names keep video first", &Ctx::recorder, &Ctx::camA, weak, false,
         reject + "0.5000", prefers},
        {"area and grade 0.8", &Ctx::camA, &Ctx::recorder, {.rough = 0.5f, .refine = 0.5f, .grade = 0.8f, .area = 0.8f},
         true, allow + "0.8000", prefers},
        {"area just short", &Ctx::camA, &Ctx::recorder,
         {.rough = 0.5f, .refine = 0.5f, .grade = 0.8f, .area = below(0.8f)}, false, reject + "0.8000", prefers},
        {"grade just short of 0.8", &Ctx::camA, &Ctx::recorder,
         {.rough = 0.5f, .refine = 0.5f, .grade = below(0.8f), .area = 0.8f}, false, reject + "0.8000", prefers},
        {"area with near-perfect rates", &Ctx::camA, &Ctx::recorder, areaEdge, true, allow + "0.6400", prefers},
        {"near-perfect rates, rough just short", &Ctx::camA, &Ctx::recorder,
         {.rough = below(0.87f), .refine = 0.98f, .grade = 0.63f + 0.01f, .area = 0.8f}, false, reject + "0.6400",
         prefers},
        {"near-perfect rates, refine just short", &Ctx::camA, &Ctx::recorder,
         {.rough = 0.87f, .refine = below(0.98f), .grade = 0.63f + 0.01f, .area = 0.8f}, false, reject + "0.6400",
         prefers},
        {"near-perfect rates, grade just short", &Ctx::camA, &Ctx::recorder,
         {.rough = 0.87f, .refine = 0.98f, .grade = below(0.63f + 0.01f), .area = 0.8f}, false, reject + "0.6400",
         prefers},
        {"within two hours at its edge", &Ctx::camA, &Ctx::recorder, nearEdge, true, allow + "0.6300",
         prefersNear(7'200'000)},
        {"two hours and a millisecond", &Ctx::camA, &Ctx::recorder, nearEdge, false, reject + "0.6300",
         prefersNear(7'200'001)},
        {"within two hours, refine just short", &Ctx::camA, &Ctx::recorder,
         {.rough = 0.5f, .refine = below(0.84f), .grade = 0.63f, .area = 0.5f}, false, reject + "0.6300",
         prefersNear(0)},
        {"not far, good grade", &Ctx::camA, &Ctx::recorder, notFarEdge, true, allow + "0.7300", prefers},
        {"not far, grade just short", &Ctx::camA, &Ctx::recorder,
         {.rough = 0.5f, .refine = 0.9f, .grade = below(0.63f + 0.1f), .area = 0.5f}, false, reject + "0.7300",
         prefers},
        {"a far recorder", &Ctx::camA, &Ctx::recorder, notFarEdge, false, reject + "0.7300", prefersFar},
        {"the preferred family itself", &Ctx::gopro, &Ctx::recorder, weak, true, "", prefers},
        {"a recorder without a preference", &Ctx::camA, &Ctx::recorder2, weak, true, "", prefers},
        {"a camera without a family", &Ctx::camA, &Ctx::recorder, weak, true, "",
         [prefers](Ctx& c) {
             prefers(c);
             // Takes the camera's family away by giving its file a name that yields none. It works
             // because the tweak runs before the record is judged.
             c.camA->mediaFile->fileName = "Shot.avi";
         }},
        {"a rescued record", &Ctx::camA, &Ctx::recorder,
         {.rough = 0.5f, .refine = 0.5f, .grade = 0.5f, .area = 0.5f, .rescued = true}, true, "", prefers},
    };
    runCases(cases, scene(false, 4));

    // A continuation allowance of this camera and this recorder carries the record.
    const auto continues = [prefers](Ctx& c) {
        prefers(c);
        c.state.recorderContinuationLinks.insert(c.recorder);
    };
    // These are the limits of the continuation rule. Refine 0.9 and grade 0.63 would also satisfy
    // the two-hour form, so the refused second case shows in passing that files whose creation
    // times were not set do not count as close.
    const Rates continuation{.rough = 0.84f, .refine = 0.9f, .grade = 0.63f, .area = 0.5f, .overlap = 40};
    const std::vector<Case> mixed = {
        {"continuing recorder", &Ctx::camA, &Ctx::recorder, continuation, true,
         "[CONTINUATION RECORDER ALLOW] C0003.MP4 <-> ZOOM0042.WAV preferred=gopr000 grade=0.6300", continues},
        {"the same record without the continuation", &Ctx::camA, &Ctx::recorder, continuation, false,
         reject + "0.6300", prefers},
    };
    runCases(mixed, scene(true, 4));
}

TEST(RecordClassifier, TimelineRejectsRecordsFarFromCorroboratedAnchors)
{
    // The records carry shift 0, so the disagreement is anchor(b) - anchor(a).
    const auto timeline = [](MediaLink* Ctx::*a, MediaLink* Ctx::*b, int64_t delta, bool snap = true) {
        // Both anchors start from 1000, so delta is exactly the disagreement the rule sees: a =
        // 1000 and b = 1301 give 301. With snap false the anchors are there but are not to be
        // relied on, and the rule stays out.
        return [=](Ctx& c) {
            c.state.timelineAudioSnap = snap;
            c.state.linkAnchors[c.*a] = 1000;
            c.state.linkAnchors[c.*b] = 1000 + delta;
        };
    };
    const std::string reject = "[TIMELINE REJECT] C0003.MP4 <-> ZOOM0042.WAV grade=0.9000 delta=";
    const float weakGrade = below(0.63f + 0.05f);
    // There are two ways to fail, both beyond 300 frames in either direction. A video-audio record
    // fails whatever its grade, unless it is rescued. A record whose grade is under 0.68 and whose
    // shorter side is under a minute fails too, even between two audio files, and being rescued
    // does not help it. Two cameras with a good grade pass at 5000 frames.
    const std::vector<Case> cases = {
        {"video and audio 300 frames off", &Ctx::camA, &Ctx::recorder, {}, true, "",
         timeline(&Ctx::camA, &Ctx::recorder, 300)},
        {"video and audio 301 frames off", &Ctx::camA, &Ctx::recorder, {}, false, reject + "301",
         timeline(&Ctx::camA, &Ctx::recorder, 301)},
        {"video and audio -300 frames off", &Ctx::camA, &Ctx::recorder, {}, true, "",
         timeline(&Ctx::camA, &Ctx::recorder, -300)},
        {"video and audio -301 frames off", &Ctx::camA, &Ctx::recorder, {}, false, reject + "-301",
         timeline(&Ctx::camA, &Ctx::recorder, -301)},
        {"without corroborated anchors", &Ctx::camA, &Ctx::recorder, {}, true, "",
         timeline(&Ctx::camA, &Ctx::recorder, 301, false)},
        {"a side without an anchor", &Ctx::camA, &Ctx::recorder, {}, true, "",
         [](Ctx& c) {
             c.state.timelineAudioSnap = true;
             // The recorder gets no anchor. A missing one must not be read as 0, which would make
             // the disagreement 5000 frames and reject the record.
             c.state.linkAnchors[c.camA] = 5000;
         }},
        {"a rescued video-audio record", &Ctx::camA, &Ctx::recorder, {.rescued = true}, true, "",
         timeline(&Ctx::camA, &Ctx::recorder, 301)},
        {"two cameras", &Ctx::camA, &Ctx::camB, {}, true, "", timeline(&Ctx::camA, &Ctx::camB, 5000)},
        {"weak record with short media", &Ctx::lav, &Ctx::recorder, {.grade = weakGrade}, false,
         "[TIMELINE REJECT] Lav01.wav <-> ZOOM0042.WAV grade=0.6800 delta=301",
         timeline(&Ctx::lav, &Ctx::recorder, 301)},
        {"short media, grade at its edge", &Ctx::lav, &Ctx::recorder, {.grade = 0.63f + 0.05f}, true, "",
         timeline(&Ctx::lav, &Ctx::recorder, 301)},
        {"short media 300 frames off", &Ctx::lav, &Ctx::recorder, {.grade = weakGrade}, true, "",
         timeline(&Ctx::lav, &Ctx::recorder, 300)},
        {"a one-minute shorter side", &Ctx::minute, &Ctx::recorder, {.grade = weakGrade}, true, "",
         timeline(&Ctx::minute, &Ctx::recorder, 301)},
        {"an unknown length", &Ctx::unknownLength, &Ctx::recorder, {.grade = weakGrade}, true, "",
         timeline(&Ctx::unknownLength, &Ctx::recorder, 301)},
        {"rescued, weak and short", &Ctx::camA, &Ctx::lav, {.grade = weakGrade, .rescued = true}, false,
         "[TIMELINE REJECT] C0003.MP4 <-> Lav01.wav grade=0.6800 delta=301", timeline(&Ctx::camA, &Ctx::lav, 301)},
    };
    // Run in both kinds of scene, since neither the limits nor the log lines depend on it.
    runCases(cases, scene(false, 4));
    runCases(cases, scene(true, 4));
}

TEST(RecordClassifier, OnePairIsAcceptedOnceWhicheverSideEachLinkIsOn)
{
    Ctx ctx(true, 4);
    tarvelo::test::LogCapture log;
    // The first record of the pair fails the timeline rule; the second passes and is kept.
    ctx.state.timelineAudioSnap = true;
    ctx.state.linkAnchors[ctx.camA] = 0;
    ctx.state.linkAnchors[ctx.recorder] = 0;
    MatchTableRecord far = ctx.scene.record(ctx.camA, ctx.recorder);
    // With both anchors at 0, the shift of 400 frames is the whole disagreement and lies beyond
    // the 300 allowed.
    classic::storeRecordFrameShift(ctx.state, far, 400);
    MatchTableRecord first = ctx.scene.record(ctx.camA, ctx.recorder);
    first.rates.grade = 0.8f;
    MatchTableRecord swapped = ctx.scene.record(ctx.recorder, ctx.camA);
    MatchTableRecord other = ctx.scene.record(ctx.camB, ctx.recorder);

    // The order of these calls matters. The rejected record must not claim its pair, or `first`
    // would be refused. Once `first` is in, both the swapped record and `first` itself are repeats
    // of the same unordered pair. The record with the other camera shows that the recorder is
    // still free to join further pairs.
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, far));
    EXPECT_TRUE(classic::acceptGroupRecord(ctx.state, first));
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, swapped));
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, first));
    EXPECT_TRUE(classic::acceptGroupRecord(ctx.state, other));
    ASSERT_EQ(ctx.state.acceptedRecords.size(), 2u);
    EXPECT_EQ(ctx.state.acceptedRecords[0].cacheA, first.cacheA);
    // The grade identifies the record that was kept: a repeat neither replaces it nor changes it.
    EXPECT_FLOAT_EQ(ctx.state.acceptedRecords[0].rates.grade, 0.8f);
    EXPECT_EQ(ctx.state.acceptedRecords[1].cacheA, other.cacheA);
    EXPECT_EQ(ctx.state.acceptedPairs.size(), 2u);
    EXPECT_EQ(log.containing("TIMELINE REJECT").size(), 1u) << "the repeats are silent";
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(RecordClassifier, ClassificationRoundsKeepEachPairOnce)
{
    Ctx ctx(false, 4);
    MatchTableRecord strong = ctx.scene.record(ctx.camA, ctx.recorder);
    MatchTableRecord weakSamePair = ctx.scene.record(ctx.recorder, ctx.camA);
    weakSamePair.rates.grade = 0.5f;
    MatchTableRecord weakOther = ctx.scene.record(ctx.camB, ctx.recorder);
    weakOther.rates.grade = 0.5f;
    MatchTableRecord invalid = ctx.scene.record(ctx.gopro, ctx.recorder);
    // Keeps its good grade on purpose. The later round has no other record of minGrade, so
    // counting this one would wrongly hold back the weak records.
    invalid.valid = 0;

    // A leftover pair from an earlier run of the state is forgotten.
    ctx.state.acceptedPairs.insert(orderedLinkPair(ctx.camA, ctx.recorder));
    std::vector<MatchTableRecord> records = {weakSamePair, invalid, strong, weakOther};
    EXPECT_EQ(classic::classifyGroupRecords(ctx.state, records), 1) << "only records of at least minGrade";
    ASSERT_EQ(ctx.state.acceptedRecords.size(), 1u);
    EXPECT_EQ(ctx.state.acceptedRecords[0].cacheA, strong.cacheA);

    // An attach round offers the pair again, through its weaker record: it stays once.
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, weakSamePair));
    // acceptGroupRecord itself does not ask for minGrade: this record of grade 0.5 was left out by
    // classifyGroupRecords and still gets in when offered directly.
    EXPECT_TRUE(classic::acceptGroupRecord(ctx.state, weakOther));
    EXPECT_FALSE(classic::acceptGroupRecord(ctx.state, weakOther)) << "a later attach round";
    EXPECT_EQ(ctx.state.acceptedRecords.size(), 2u);

    // With nothing of minGrade, every valid record is offered whatever its grade.
    records = {weakSamePair, invalid, weakOther};
    // Both pairs were accepted above, so a result of 2 also proves that the round starts from an
    // empty state. The records are kept in the order they were offered.
    EXPECT_EQ(classic::classifyGroupRecords(ctx.state, records), 2);
    ASSERT_EQ(ctx.state.acceptedRecords.size(), 2u);
    EXPECT_EQ(ctx.state.acceptedRecords[0].cacheA, weakSamePair.cacheA);
    EXPECT_EQ(ctx.state.acceptedRecords[1].cacheA, weakOther.cacheA);
}

TEST(RecordClassifier, SceneCountsAndThePrimaryBed)
{
    // A scene is mixed with at least one long recorder and two links that have a camera family.
    // Links are counted, not different families: C0003 and C0006 share one and still make two.
    // Being audio-only does not exclude a family link.
    const struct {
        const char* what;
        std::vector<MediaLink* Ctx::*> anchored;
        bool mixed;
        int recorders;
        int families;
    } cases[] = {
        {"a recorder and two camera families", {&Ctx::recorder, &Ctx::camA, &Ctx::gopro}, true, 1, 2},
        {"a recorder and one camera", {&Ctx::recorder, &Ctx::camA}, false, 1, 1},
        {"an audio-only family link counts", {&Ctx::recorder, &Ctx::camA, &Ctx::camAudio}, true, 1, 2},
        {"cameras only", {&Ctx::camA, &Ctx::camB, &Ctx::gopro}, false, 0, 3},
        {"a long mp3 is a recorder", {&Ctx::bed1, &Ctx::camA, &Ctx::camB}, true, 1, 2},
        {"a short recording is not", {&Ctx::lav, &Ctx::camA, &Ctx::camB}, false, 0, 2},
    };
    for (const auto& c : cases) {
        Ctx ctx(false, 4);
        // Having an anchor is what makes a link count, whatever its value. The other links of the
        // context have none and must be left out, or every row would show the same numbers.
        for (auto member : c.anchored) ctx.state.linkAnchors[ctx.*member] = 0;
        classic::setSceneCounts(ctx.state);
        EXPECT_EQ(ctx.state.mixedRecorderScene, c.mixed) << c.what;
        EXPECT_EQ(ctx.state.recorderLikeCount, c.recorders) << c.what;
        EXPECT_EQ(ctx.state.videoFamilyLinkCount, c.families) << c.what;
    }

    Ctx ctx(false, 4);
    classic::pickPrimaryMp3Bed(ctx.state);
    EXPECT_EQ(ctx.state.primaryMp3Bed, nullptr);
    // Made after the two beds of the context, so on equal anchors it must lose to Bed2.
    MediaLink* later = ctx.scene.audio("Bed3.mp3", 60.0);
    MediaLink* cover = ctx.scene.media("Cover.mp3", true, 60.0);
    ctx.state.linkAnchors[ctx.bed1] = 50;
    ctx.state.linkAnchors[later] = 20;
    ctx.state.linkAnchors[ctx.bed2] = 20;
    // This anchor and the camera's are smaller than those of the beds and would win if the anchor
    // alone decided. Neither may be picked: one belongs to an mp3 made with the flag set to true,
    // the other to a file that is no mp3.
    ctx.state.linkAnchors[cover] = -100;
    ctx.state.linkAnchors[ctx.camA] = -200;
    classic::pickPrimaryMp3Bed(ctx.state);
    EXPECT_EQ(ctx.state.primaryMp3Bed, ctx.bed2) << "smallest anchor, the first media file on a tie";
}
