/*
 * Runs the handoff of a short camera file left near the timeline start to a place behind the
 * content already laid out, and checks it by log lines, link origins and clip flags. Most tests
 * build the same scene, alter one property, call the pass through a small wrapper and compare the
 * candidate's origin with a worked target. That target is the content end plus a placed distance,
 * shifted so that the earliest file of the moving group lands there. Later tests let a lav
 * recording or the recording times set the place instead, and run the abut pass behind this one on
 * both fixtures.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "IterativeFixture.h"
#include "TailPassFixtures.h"
#include "enginev2/SameTrackLongShortAbut.h"
#include "enginev2/ShortVideoTailHandoffs.h"
#include "enginev2/V2LinkClips.h"
#include "model/MediaLink.h"
#include "support/LogCapture.h"

using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using tarvelo::test::TailPassScene;
using tarvelo::test::clipOf;
using tarvelo::test::linkNamed;
using tarvelo::test::originOf;

namespace {

// The closing bracket is left out on purpose, so the tag matches both the handover line and the
// COMPANION line; adding it would let a stray companion line slip past the negative checks.
constexpr const char* kTag = "[V2 DISTRIBUTE BY PLACE";

// Goes through the scene's anchors rather than the current clip starts, so a test that edits
// `scene.anchors` before the call changes the input distance without moving a clip.
void run(IterativeShoot& shoot, const TailPassScene& scene)
{
    engine_v2::applyShortVideoTailHandoffs(shoot.sequence, scene.anchors, IterativeShoot::kFps);
}

// A002.MP4 stands at 100 and its companion B001.MP4 at 150. The candidate goes to 122000, a delta
// of +121900, and the companion gets the same delta, 150 + 121900 = 122050, so the 50 frames
// between them survive the move.
TEST(ShortVideoTailHandoffs, HandsTheCandidateAndItsGroupOverToTheEndOfPlacedContent)
{
    IterativeShoot shoot;
    const TailPassScene scene = tarvelo::test::buildTailHandoffScene(shoot);
    LogCapture log;
    run(shoot, scene);

    EXPECT_TRUE(log.contains(scene.line));
    EXPECT_TRUE(log.contains("[V2 DISTRIBUTE BY PLACE COMPANION] B001.MP4 delta=+121900 -> 122050"));
    // One line for the candidate and one for its companion; a third would mean that another file
    // was moved as well.
    EXPECT_EQ(log.containing(kTag).size(), 2u);
    EXPECT_EQ(originOf(shoot, "A002.MP4"), scene.target);
    EXPECT_EQ(originOf(shoot, "B001.MP4"), 122050);
    // The predecessor is only the reference for the move and must keep its own place.
    EXPECT_EQ(originOf(shoot, "A001.MP4"), 120000);
    for (const char* name : {"A002.MP4", "B001.MP4"}) {
        const Clip* clip = clipOf(shoot, name);
        EXPECT_TRUE(clip->locked && clip->synced && !clip->analysedNotSynced) << name;
        // The ratio matters for the repeat call below: a candidate at 0.999 is already refused as
        // firmly matched, and 1.0 lies on that side. The lock alone would not stop a second
        // handover, since a locked candidate behind its predecessor can still move.
        EXPECT_GE(clip->synchroCrossRatio, 1.0f) << name;
    }
    // Re-sorted: the handed-off file now follows its predecessor on the track.
    const auto& track = shoot.sequence->videoTracks[0]->clips;
    EXPECT_EQ(track.front()->mediaLink->mediaFile->fileName, "A001.MP4");
    EXPECT_EQ(track.back()->mediaLink->mediaFile->fileName, "A002.MP4");

    // Handed over once: the file is now solved and after its predecessor, so a second call rests.
    log.clear();
    run(shoot, scene);
    EXPECT_FALSE(log.contains(kTag));
    EXPECT_EQ(originOf(shoot, "A002.MP4"), scene.target);
}

// A null sequence must return without logging. In the second half the anchors are 2000 apart,
// inside the accepted 1000 to 6000, and A001.MP4 stands beyond 100000, so what keeps the two from
// pairing is that they lie on different tracks.
TEST(ShortVideoTailHandoffs, NullSequenceAndLoneVideosAreLeftAlone)
{
    LogCapture log;
    engine_v2::applyShortVideoTailHandoffs(nullptr, {}, 25.0);

    IterativeShoot shoot;
    MediaLink* a = shoot.media("A001.MP4", 600, true);
    MediaLink* b = shoot.media("A002.MP4", 30, true);
    shoot.videoClip(0, a, 120000);
    shoot.videoClip(1, b, 100);  // another track: no pair
    engine_v2::applyShortVideoTailHandoffs(shoot.sequence, {{a, 0}, {b, 2000}}, 25.0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(originOf(shoot, "A002.MP4"), 100);
}

// Each case changes the handoff scene in one way; `moves` says whether A002 is still handed over.
struct Variation {
    const char* name;
    // Gets the scene as well as the shoot, because the input distance lives in the anchors and not
    // in the clips.
    std::function<void(IterativeShoot&, TailPassScene&)> change;
    bool moves;
};

// Walks both sides of each numeric limit: the predecessor must stand at 100000 or later, the input
// distance must lie from 1000 to 6000 with both ends included, and a ratio of 0.99 still moves
// while 0.999 does not. The remaining cases switch off one yes-or-no condition each.
TEST(ShortVideoTailHandoffs, ConditionsOnPositionDistanceAndSolvingDecide)
{
    // Sets the predecessor and REC_MAIN.WAV to the same start, so the case shifts them as a pair
    // instead of pulling the picture away from its sound.
    auto setPred = [](int start) {
        return [start](IterativeShoot& s, TailPassScene&) {
            clipOf(s, "A001.MP4")->start = start;
            clipOf(s, "REC_MAIN.WAV")->start = start;
        };
    };
    // Writes the candidate's anchor, not a difference: the value equals the input distance only
    // while A001.MP4 is anchored at 0.
    auto setDistance = [](int64_t d) {
        return [d](IterativeShoot& s, TailPassScene& sc) { sc.anchors[linkNamed(s, "A002.MP4")] = d; };
    };
    const std::vector<Variation> cases = {
        {"as built", [](IterativeShoot&, TailPassScene&) {}, true},
        {"predecessor at 99999", setPred(99999), false},
        {"predecessor at 100000", setPred(100000), true},
        {"input distance 999", setDistance(999), false},
        {"input distance 1000", setDistance(1000), true},
        {"input distance 6000", setDistance(6000), true},
        {"input distance 6001", setDistance(6001), false},
        {"candidate matched firmly",
         [](IterativeShoot& s, TailPassScene&) { clipOf(s, "A002.MP4")->synchroCrossRatio = 0.999f; }, false},
        {"candidate nearly firm",
         [](IterativeShoot& s, TailPassScene&) { clipOf(s, "A002.MP4")->synchroCrossRatio = 0.99f; }, true},
        {"candidate finished", [](IterativeShoot& s, TailPassScene&) { linkNamed(s, "A002.MP4")->finished = true; },
         false},
        {"candidate after its predecessor",
         [](IterativeShoot& s, TailPassScene&) { clipOf(s, "A002.MP4")->start = 125000; }, false},
        {"candidate is audio only",
         [](IterativeShoot& s, TailPassScene&) { linkNamed(s, "A002.MP4")->mediaFile->hasVideo = false; }, false},
    };
    for (const Variation& v : cases) {
        IterativeShoot shoot;
        TailPassScene scene = tarvelo::test::buildTailHandoffScene(shoot);
        v.change(shoot, scene);
        // Read after the change, since some cases move the candidate themselves; an origin taken
        // earlier would count that edit as a handover.
        const int64_t before = originOf(shoot, "A002.MP4");
        LogCapture log;
        run(shoot, scene);
        EXPECT_EQ(log.contains("[V2 DISTRIBUTE BY PLACE] A001.MP4 -> A002.MP4"), v.moves) << v.name;
        EXPECT_EQ(originOf(shoot, "A002.MP4") != before, v.moves) << v.name;
    }
}

// The pass does not refuse locked files: a locked candidate (before its predecessor, or after
// it, pinned by a positional rule) and a locked companion are handed over like the others.
TEST(ShortVideoTailHandoffs, LockedFilesAreHandedOverToo)
{
    struct Case {
        const char* what;
        int candidateStart;
        bool lockCompanion;
        const char* line;
        // Where B001.MP4 must end up: 122050 when it is carried along, 150 when it stays behind.
        int64_t companionAfter;
    };
    // The target is 121500 + 500 = 122000 in all three cases, but the delta differs. From 100 the
    // candidate moves by 121900 and takes its companion along; from 120500 it moves by only 1500,
    // and B001.MP4 remains at 150.
    const Case cases[] = {
        {"locked candidate before its predecessor", 100, false,
         "[V2 DISTRIBUTE BY PLACE] A001.MP4 -> A002.MP4 target=122000 (contentEnd=121500 placedDist=500 islandMin=100)",
         122050},
        {"locked candidate after its predecessor", 120500, false,
         "[V2 DISTRIBUTE BY PLACE] A001.MP4 -> A002.MP4 target=122000 (contentEnd=121500 placedDist=500 "
         "islandMin=120500)",
         150},
        {"locked companion", 100, true,
         "[V2 DISTRIBUTE BY PLACE] A001.MP4 -> A002.MP4 target=122000 (contentEnd=121500 placedDist=500 islandMin=100)",
         122050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IterativeShoot shoot;
        const TailPassScene scene = tarvelo::test::buildTailHandoffScene(shoot);
        // The candidate is locked in every case, the companion only in the last, so that case
        // covers both locks at once.
        clipOf(shoot, "A002.MP4")->locked = true;
        clipOf(shoot, "A002.MP4")->start = c.candidateStart;
        clipOf(shoot, "B001.MP4")->locked = c.lockCompanion;
        LogCapture log;
        run(shoot, scene);
        // The expected text includes the level prefix, so the handover has to be logged as
        // information and not as a warning about a locked file.
        EXPECT_TRUE(log.has(std::string("[INF] ") + c.line));
        EXPECT_FALSE(log.contains("[LOCKED]"));
        EXPECT_EQ(originOf(shoot, "A002.MP4"), scene.target);
        EXPECT_EQ(originOf(shoot, "B001.MP4"), c.companionAfter);
        EXPECT_TRUE(clipOf(shoot, "A002.MP4")->locked);
    }
    {
        // Pinned but shorter than a second: not a positional seat worth handing over.
        IterativeShoot shoot;
        const TailPassScene scene = tarvelo::test::buildTailHandoffScene(shoot);
        linkNamed(shoot, "A002.MP4")->mediaFile->durationSeconds = 0.9;
        clipOf(shoot, "A002.MP4")->locked = true;
        clipOf(shoot, "A002.MP4")->start = 120500;
        LogCapture log;
        run(shoot, scene);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(ShortVideoTailHandoffs, CompanionsAreEarlyVideosOfTheCandidatesGroup)
{
    IterativeShoot shoot;
    const TailPassScene scene = tarvelo::test::buildTailHandoffScene(shoot);
    MediaLink* far = shoot.media("B002.MP4", 20, true);     // same group, but already late
    MediaLink* other = shoot.media("B003.MP4", 20, true);   // early, other group
    MediaLink* sound = shoot.media("LAV_A.WAV", 20, false); // same group, no picture
    shoot.videoClip(2, far, 100000)->syncGroupIndex = 3;
    shoot.videoClip(3, other, 120)->syncGroupIndex = 4;
    shoot.audioClip(1, sound, 50)->syncGroupIndex = 3;
    LogCapture log;
    run(shoot, scene);
    EXPECT_EQ(log.containing("COMPANION").size(), 1u);
    EXPECT_TRUE(log.contains("COMPANION] B001.MP4"));
    EXPECT_EQ(originOf(shoot, "B002.MP4"), 100000);
    EXPECT_EQ(originOf(shoot, "B003.MP4"), 120);
    EXPECT_EQ(originOf(shoot, "LAV_A.WAV"), 50);
    // Also shows that the sound at 50 does not count as the island's start: if it did, the
    // candidate would land 50 frames later, as in the next test.
    EXPECT_EQ(originOf(shoot, "A002.MP4"), scene.target);
}

// The earliest member, not the candidate, is seated at content end plus placed distance. With
// B001.MP4 at 50 the delta is 122000 - 50 = 121950, which takes the companion to 122000 and the
// candidate from 100 to 122050.
TEST(ShortVideoTailHandoffs, TheIslandStartsAtItsEarliestMember)
{
    IterativeShoot shoot;
    const TailPassScene scene = tarvelo::test::buildTailHandoffScene(shoot);
    clipOf(shoot, "B001.MP4")->start = 50;
    LogCapture log;
    run(shoot, scene);
    // Island at 50: content end 121500 + placed distance 500 - 50.
    EXPECT_TRUE(log.contains("target=122050 (contentEnd=121500 placedDist=500 islandMin=50)"));
    EXPECT_EQ(originOf(shoot, "A002.MP4"), 122050);
    EXPECT_EQ(originOf(shoot, "B001.MP4"), 122000);
}

// Very short file right after its predecessor: a lav recording that ends after the predecessor
// and before the content end decides the place (the file ends with the lav).
struct LavShoot {
    IterativeShoot shoot;
    TailPassScene scene;
    MediaLink* lav = nullptr;

    // The defaults give a recording that qualifies as a lav; tests pass another name or duration
    // to make it fail one condition.
    explicit LavShoot(const std::string& lavName = "LAV_A.WAV", double lavSeconds = 600)
    {
        scene = tarvelo::test::buildTailHandoffScene(shoot);
        MediaLink* cand = linkNamed(shoot, "A002.MP4");
        // Media duration and clip length are set apart and have to agree: 10 s at 25 fps are the
        // 250 frames given to the clip below.
        cand->mediaFile->durationSeconds = 10;
        Clip* c = clipOf(shoot, "A002.MP4");
        c->start = 1000;
        c->out = 250;
        c->length = 250;
        c->syncGroupIndex = -1;  // no companions
        // 1000 is the shortest input distance that is still accepted, and it yields a placed
        // distance of 0, so the expected targets equal the content end or the lav alignment
        // without an offset.
        scene.anchors[cand] = 1000;
        clipOf(shoot, "REC_MAIN.WAV")->length = 5000;  // content end 125000
        lav = shoot.media(lavName, lavSeconds, false);
        tarvelo::test::markFirm(shoot.audioClip(1, lav, 119000, 0, 2600));  // ends at 121600
    }
};

// The candidate is aligned by its end: the lav stops at 121600, less 250 frames gives 121350. This
// replaces the global content end of 125000, which is 120000 plus the 5000 frames of REC_MAIN.WAV.
TEST(ShortVideoTailHandoffs, VeryShortFileTakesTheEndOfALavRecording)
{
    {
        LavShoot lav;
        LogCapture log;
        run(lav.shoot, lav.scene);
        EXPECT_TRUE(log.contains("[V2 DISTRIBUTE BY PLACE] lav-predecessor cursor end=121600 align=121350 "
                                 "(global was 125000)"));
        EXPECT_TRUE(log.contains("[V2 DISTRIBUTE BY PLACE] A001.MP4 -> A002.MP4 target=121350 "
                                 "(contentEnd=121350 placedDist=0 islandMin=1000)"));
        EXPECT_FALSE(log.contains("recTime refine"));
        EXPECT_EQ(originOf(lav.shoot, "A002.MP4"), 121350);
    }
    {
        // The recording times agree with the lav within 12 frames: they give the frame. The
        // predecessor's superseded file time counts before its recording time.
        LavShoot lav;
        MediaFile* pred = linkNamed(lav.shoot, "A001.MP4")->mediaFile;
        // A decoy: were this value used, the two recording times would lie far apart and the lav
        // end would stand at 121350.
        pred->recTimeMs = 5;
        pred->replacedDateTimeMs = 1'000'000'000'000;
        // 54200 ms at 25 fps are 1355 frames, so the times put the file at 120000 + 1355 = 121355,
        // 5 frames from the lav alignment.
        linkNamed(lav.shoot, "A002.MP4")->mediaFile->recTimeMs = 1'000'000'054'200;  // 1355 frames on
        LogCapture log;
        run(lav.shoot, lav.scene);
        EXPECT_TRUE(log.contains("[V2 DISTRIBUTE BY PLACE] lav-predecessor recTime refine lavAlign=121350 -> 121355 "
                                 "(global was 125000)"));
        EXPECT_TRUE(log.contains("cursor end=121600 align=121355"));
        EXPECT_EQ(originOf(lav.shoot, "A002.MP4"), 121355);
    }
    {
        // 13 frames apart: the lav end stands.
        LavShoot lav;
        linkNamed(lav.shoot, "A001.MP4")->mediaFile->recTimeMs = 1'000'000'000'000;
        // 54520 ms are 1363 frames, giving 121363, one frame beyond the tolerance around 121350.
        linkNamed(lav.shoot, "A002.MP4")->mediaFile->recTimeMs = 1'000'000'054'520;  // 1363 frames on
        LogCapture log;
        run(lav.shoot, lav.scene);
        EXPECT_FALSE(log.contains("recTime refine"));
        EXPECT_EQ(originOf(lav.shoot, "A002.MP4"), 121350);
    }
    // A music bed in any letter case, or a recording of 900 s, is no lav: the content end stands.
    for (const auto& [name, seconds] : std::vector<std::pair<std::string, double>>{
             {"LAV_A.Mp3", 600}, {"LAV_A.WAV", 900}}) {
        LavShoot lav(name, seconds);
        LogCapture log;
        run(lav.shoot, lav.scene);
        EXPECT_FALSE(log.contains("lav-predecessor")) << name;
        EXPECT_EQ(originOf(lav.shoot, "A002.MP4"), 125000) << name;
    }
    {
        // 15 s is not very short.
        LavShoot lav;
        // Only the media duration changes while the clip keeps its 250 frames, so the limit is
        // shown to depend on the duration.
        linkNamed(lav.shoot, "A002.MP4")->mediaFile->durationSeconds = 15;
        LogCapture log;
        run(lav.shoot, lav.scene);
        EXPECT_FALSE(log.contains("lav-predecessor"));
        EXPECT_EQ(originOf(lav.shoot, "A002.MP4"), 125000);
    }
}

// The two fixtures run through both passes in pipeline order: each writes only its own pass's
// lines, so a gate test can run the whole quality-4 row on either.
TEST(ShortVideoTailHandoffs, EachFixtureMovesUnderItsOwnPassOnly)
{
    using Builder = TailPassScene (*)(IterativeShoot&);
    // Pairs each builder with the tag of the other pass, the one that must stay silent on that
    // scene.
    const std::vector<std::pair<Builder, const char*>> fixtures = {
        {&tarvelo::test::buildTailHandoffScene, "[V2 LONG-SHORT ABUT"},
        {&tarvelo::test::buildLongShortAbutScene, kTag},
    };
    for (const auto& [build, foreign] : fixtures) {
        IterativeShoot shoot;
        const TailPassScene scene = build(shoot);
        LogCapture log;
        engine_v2::applyShortVideoTailHandoffs(shoot.sequence, scene.anchors, IterativeShoot::kFps);
        // Works on the sequence as the handoff pass left it, so a handed-off file must also
        // survive this pass at its target.
        engine_v2::applySameTrackLongShortAbut(shoot.sequence, scene.anchors, shoot.records,
                                               IterativeShoot::kSamplesPerFrame, IterativeShoot::kFps,
                                               IterativeShoot::kRate);
        EXPECT_TRUE(log.contains(scene.line)) << scene.line;
        EXPECT_FALSE(log.contains(foreign)) << scene.line;
        // The fallback of -1 makes a mover without an origin fail the comparison with its target.
        EXPECT_EQ(engine_v2::buildLinkClips(shoot.sequence).originOr(scene.mover, -1), scene.target) << scene.line;
    }
}

}  // namespace
