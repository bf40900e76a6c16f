/*
 * Covers seating one short video against another by their match record, and at the end the
 * conversion of a record into a shift in frames. The pair rule names which of a record's two
 * videos is the bridge and may move; its target is the other video's origin corrected by the
 * record's shift. Videos that began later by a set stretch are carried by the same delta, and the
 * pass goes round again, four times at most. f.anchors is a snapshot of pre-sync places, so a test
 * that shifts clips must decide whether to take it again before runBridge.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "ShortVideoFixtures.h"
#include "classic/RecordOps.h"
#include "enginev2/ShortVideoBridge.h"
#include "support/LogCapture.h"

using tarvelo::test::buildShortVideoBridgeShoot;
using tarvelo::test::firstClipOf;
using tarvelo::test::IterativeShoot;
using tarvelo::test::kShortVideoHop;
using tarvelo::test::linkOriginsOf;
using tarvelo::test::LogCapture;
using tarvelo::test::originOf;
using tarvelo::test::ShortVideoBridgeShoot;

namespace {

constexpr double kFps = IterativeShoot::kFps;
constexpr double kRate = IterativeShoot::kRate;

// Anchors, minimum grade and rule come from f, so a test changes what the pass sees by editing f
// before this call.
void runBridge(IterativeShoot& shoot, const ShortVideoBridgeShoot& f)
{
    engine_v2::applyShortVideoBridge(shoot.sequence, shoot.records, f.anchors, f.minGrade, kShortVideoHop, kFps,
                                     kRate, f.rule);
}

// The record puts the bridge video 500 frames after the one that stays: 1000 + 500 = 1500. Coming
// from 200, that is a delta of 1300.
const std::string kBridgeLine =
    "[INF] [V2 SHORT VIDEO BRIDGE] B001.MP4 -> A001.MP4 target=1500 delta=+1300 grade=0.9000";
// The follower takes over the delta and has no target of its own: 2200 + 1300 = 3500.
const std::string kFollowLine = "[INF] [V2 SHORT VIDEO BRIDGE FOLLOW-UP] Propagated shift of +1300 to B002.MP4";

}  // namespace

TEST(ShortVideoBridge, SeatsTheBridgeVideoByItsRecordAndCarriesItsFollower)
{
    IterativeShoot shoot;
    ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
    // A video 800 frames after the bridge video on the pre-sync timeline: too close to follow.
    MediaLink* nearby = shoot.media("B003.MP4", 60.0, true);
    shoot.videoClip(1, nearby, 1000);
    // Taken again so that the added video has a pre-sync place too.
    f.anchors = linkOriginsOf(shoot.sequence);

    LogCapture log;
    runBridge(shoot, f);

    EXPECT_TRUE(log.has(kBridgeLine));
    EXPECT_TRUE(log.has(kFollowLine));
    // The second round finds the record satisfied and stops.
    EXPECT_EQ(log.containing("[V2 SHORT VIDEO BRIDGE]").size(), 1u);
    EXPECT_EQ(log.containing("FOLLOW-UP").size(), 1u);
    EXPECT_EQ(originOf(shoot, f.stays), 1000);
    EXPECT_EQ(originOf(shoot, f.bridge), 1500);
    EXPECT_EQ(originOf(shoot, f.follower), 3500);
    EXPECT_EQ(originOf(shoot, nearby), 1000);
    // A video that was merely carried ends up with the same marks as the one seated by its record.
    for (MediaLink* moved : {f.bridge, f.follower}) {
        const Clip* clip = firstClipOf(shoot, moved);
        EXPECT_TRUE(clip->synced);
        EXPECT_FALSE(clip->analysedNotSynced);
        EXPECT_GE(clip->synchroCrossRatio, 1.0f);
    }
    EXPECT_FALSE(firstClipOf(shoot, nearby)->synced);
    // Track 1 is in start order again.
    const auto& track = shoot.sequence->videoTracks[1]->clips;
    // The bridge video stood at 200, before the nearby one at 1000, and overtakes it by moving to
    // 1500, so the start order of the track has changed.
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[0]->mediaLink, nearby);
    EXPECT_EQ(track[1]->mediaLink, f.bridge);
    EXPECT_EQ(track[2]->mediaLink, f.follower);
}

TEST(ShortVideoBridge, WithoutAPairRuleNothingMoves)
{
    IterativeShoot shoot;
    ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
    LogCapture log;
    // Without a rule argument the parameter's default applies, and no record yields a pair. The
    // second call has a rule but no sequence, and must be just as quiet.
    engine_v2::applyShortVideoBridge(shoot.sequence, shoot.records, f.anchors, f.minGrade, kShortVideoHop, kFps,
                                     kRate);
    engine_v2::applyShortVideoBridge(nullptr, shoot.records, f.anchors, f.minGrade, kShortVideoHop, kFps, kRate,
                                     f.rule);
    EXPECT_TRUE(log.lines().empty());
    // Comparing the whole map shows that no link has moved, not just the bridge video.
    EXPECT_EQ(linkOriginsOf(shoot.sequence), f.anchors);
    EXPECT_FALSE(firstClipOf(shoot, f.bridge)->synced);
}

TEST(ShortVideoBridge, MovesOnlyBetween300And3000FramesFromTheTarget)
{
    struct Case {
        // Signed distance from the bridge video's start to its target at 1500: 300 means a start
        // at 1200, -300 one at 1800. Both limits, 300 and 3000, still move.
        int64_t delta;
        bool moves;
    };
    for (const Case c : {Case{299, false}, Case{300, true}, Case{3000, true}, Case{3001, false}, Case{-300, true},
                         Case{-299, false}, Case{-3000, true}, Case{-3001, false}}) {
        SCOPED_TRACE(c.delta);
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        firstClipOf(shoot, f.bridge)->start = static_cast<int32_t>(1500 - c.delta);
        LogCapture log;
        runBridge(shoot, f);
        EXPECT_EQ(originOf(shoot, f.bridge), c.moves ? 1500 : 1500 - c.delta);
        // After a move the remaining distance is 0, below the lower limit of 300, so the next
        // round adds no second line.
        EXPECT_EQ(log.containing("[V2 SHORT VIDEO BRIDGE]").size(), c.moves ? 1u : 0u);
    }
}

TEST(ShortVideoBridge, PairsOnlyShortVideosOfAValidStrongRecord)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing and work on the f
        // they are handed.
        void (*edit)(ShortVideoBridgeShoot&);
        bool moves;
    };
    // A duration of 300 s is already too long and one of 0 rules the pair out. The minimum grade
    // is inclusive: 0.63 moves, 0.62 does not.
    const Case cases[] = {
        {"as built", [](ShortVideoBridgeShoot&) {}, true},
        {"bridge of 300 s", [](ShortVideoBridgeShoot& f) { f.bridge->mediaFile->durationSeconds = 300.0; }, false},
        {"stays of 299.9 s", [](ShortVideoBridgeShoot& f) { f.stays->mediaFile->durationSeconds = 299.9; }, true},
        {"stays without duration", [](ShortVideoBridgeShoot& f) { f.stays->mediaFile->durationSeconds = 0.0; },
         false},
        {"bridge without video", [](ShortVideoBridgeShoot& f) { f.bridge->mediaFile->hasVideo = false; }, false},
        {"record not valid", [](ShortVideoBridgeShoot& f) { f.record->valid = 0; }, false},
        {"grade below minimum", [](ShortVideoBridgeShoot& f) { f.record->rates.grade = 0.62f; }, false},
        {"grade at minimum", [](ShortVideoBridgeShoot& f) { f.record->rates.grade = 0.63f; }, true},
        {"rule finds no pair",
         [](ShortVideoBridgeShoot& f) {
             // The rule returns whichever of the two videos is to move; null means that the record
             // makes no pair.
             f.rule = [](const MediaLink*, const MediaLink*) -> const MediaLink* { return nullptr; };
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        c.edit(f);
        LogCapture log;
        runBridge(shoot, f);
        EXPECT_EQ(originOf(shoot, f.bridge), c.moves ? 1500 : 200);
        // The follower has no record to move it here, so it must stay at 2200 whenever the bridge
        // video does not move.
        EXPECT_EQ(originOf(shoot, f.follower), c.moves ? 3500 : 2200);
        EXPECT_EQ(log.lines().empty(), !c.moves);
    }
}

TEST(ShortVideoBridge, AVideoMatchedWithItselfIsNoPair)
{
    IterativeShoot shoot;
    ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
    *f.record = shoot.record(f.bridge, f.bridge, 0.9f, 500);
    // record() also appends its result to shoot.records. The fixture's own entry has just been
    // overwritten with it, so the extra one is dropped.
    shoot.records.pop_back();
    // The rule accepts the pair by returning a video, so it is the match with itself that has to
    // stop the move.
    f.rule = [](const MediaLink* a, const MediaLink*) -> const MediaLink* { return a; };
    LogCapture log;
    runBridge(shoot, f);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(linkOriginsOf(shoot.sequence), f.anchors);
}

TEST(ShortVideoBridge, BridgeVideoStoredAsSideAIsSeatedTheOtherWayRound)
{
    IterativeShoot shoot;
    ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
    // The same fact stored from the bridge video's side.
    *f.record = shoot.record(f.bridge, f.stays, 0.9f, -500);
    // Drops the appended duplicate again. With the bridge video as side a, -500 says that the
    // other one began 500 frames earlier, which gives the same 1500.
    shoot.records.pop_back();
    runBridge(shoot, f);
    EXPECT_EQ(originOf(shoot, f.bridge), 1500);
}

TEST(ShortVideoBridge, FollowersAreVideosThatBegan1000To6000FramesAfterTheBridge)
{
    struct Case {
        int64_t gap;
        bool follows;
    };
    for (const Case c : {Case{999, false}, Case{1000, true}, Case{6000, true}, Case{6001, false}}) {
        SCOPED_TRACE(c.gap);
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        firstClipOf(shoot, f.follower)->start = static_cast<int32_t>(200 + c.gap);
        // The follow window is measured between anchors, so the snapshot must be renewed after the
        // start has changed. With the old one the gap would be 2000 in every case.
        f.anchors = linkOriginsOf(shoot.sequence);
        runBridge(shoot, f);
        EXPECT_EQ(originOf(shoot, f.follower), 200 + c.gap + (c.follows ? 1300 : 0));
    }
}

TEST(ShortVideoBridge, AudioFilesAndOtherBridgeVideosDoNotFollow)
{
    {
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        // It still began 2000 frames after the bridge video, inside the window, so the missing
        // picture is what keeps it in place.
        f.follower->mediaFile->hasVideo = false;
        runBridge(shoot, f);
        EXPECT_EQ(originOf(shoot, f.follower), 2200);
    }
    {
        // The follower is the bridge video of a pair of its own, whose record it already meets.
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        // This record is meant to stay in shoot.records. 1000 + 1200 = 2200 is where the follower
        // already stands, so its own pair asks for no move.
        shoot.record(f.stays, f.follower, 0.9f, 1200);
        MediaLink* bridge = f.bridge;
        MediaLink* follower = f.follower;
        // The return type has to be spelled out, because the branches return a MediaLink* and
        // nullptr, which do not deduce to one type.
        f.rule = [bridge, follower](const MediaLink* a, const MediaLink* b) -> const MediaLink* {
            if (a == bridge || b == bridge)
                return bridge;
            if (a == follower || b == follower)
                return follower;
            return nullptr;
        };
        LogCapture log;
        runBridge(shoot, f);
        EXPECT_EQ(originOf(shoot, f.bridge), 1500);
        EXPECT_EQ(originOf(shoot, f.follower), 2200);
        EXPECT_FALSE(log.contains("FOLLOW-UP"));
    }
}

TEST(ShortVideoBridge, VideoThatStaysFollowsTooAndTheRoundsStopAtFour)
{
    // The video that stays began 2000 frames after the bridge video on the pre-sync timeline,
    // so every seat of the bridge video drags it along and the record is never met.
    IterativeShoot shoot;
    ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
    // 2200 - 200 = 2000 lies within the follow window of 1000 to 6000, while the clip itself still
    // stands at 1000.
    f.anchors[f.stays] = 2200;
    LogCapture log;
    runBridge(shoot, f);
    // Each round moves both videos by 1300, so the next one finds the same distance again and just
    // the limit on rounds ends it.
    EXPECT_EQ(log.containing("[V2 SHORT VIDEO BRIDGE]").size(), 4u);
    EXPECT_EQ(originOf(shoot, f.bridge), 200 + 4 * 1300);
    EXPECT_EQ(originOf(shoot, f.stays), 1000 + 4 * 1300);
    EXPECT_EQ(originOf(shoot, f.follower), 2200 + 4 * 1300);
}

TEST(ShortVideoBridge, LockedLinksStay)
{
    {
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        firstClipOf(shoot, f.bridge)->locked = true;
        LogCapture log;
        runBridge(shoot, f);
        // The follower is held as well, since it moves by the bridge video's delta and here there
        // is none.
        EXPECT_EQ(linkOriginsOf(shoot.sequence), f.anchors);
        EXPECT_TRUE(log.lines().empty()) << "a locked bridge video is passed over silently";
    }
    {
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        firstClipOf(shoot, f.follower)->locked = true;
        LogCapture log;
        runBridge(shoot, f);
        EXPECT_EQ(originOf(shoot, f.bridge), 1500);
        EXPECT_EQ(originOf(shoot, f.follower), 2200);
        EXPECT_EQ(log.containing("[V2 SHORT VIDEO BRIDGE]").size(), 1u);
        EXPECT_EQ(log.lines().size(), 1u) << "the locked follower stays without a line";
        // The lock keeps the clip's marks as they were, along with its place.
        EXPECT_FALSE(firstClipOf(shoot, f.follower)->synced);
    }
}

TEST(ShortVideoBridge, EveryClipOfAMovedLinkKeepsItsInPointAndTakesTheNewOrigin)
{
    IterativeShoot shoot;
    ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
    // The bridge video's sound stands 50 frames off its picture.
    Clip* sound = shoot.audioClip(0, f.bridge, 300, 50);
    runBridge(shoot, f);
    EXPECT_EQ(firstClipOf(shoot, f.bridge)->start, 1500);
    EXPECT_EQ(sound->in, 50);
    // The start is the new origin plus the in point, 1500 + 50. Adding the delta of 1300 to the
    // old start would give 1600 and carry the offset of 50 frames along.
    EXPECT_EQ(sound->start, 1550);
}

TEST(ShortVideoBridge, TruncatesTheRecordShiftTowardZero)
{
    // 226101 samples are 512.7 frames.
    struct Case {
        // A shift in samples, 441 to the frame, subtracted from the origin of the video that
        // stays: -226101 moves the target later, 226101 earlier. Rounding to nearest would give
        // 513 frames both ways.
        int32_t precise;
        int64_t bridgeOrigin;
    };
    for (const Case c : {Case{-226101, 1000 + 512}, Case{226101, 1000 - 512}}) {
        SCOPED_TRACE(c.precise);
        IterativeShoot shoot;
        ShortVideoBridgeShoot f = buildShortVideoBridgeShoot(shoot);
        // From -1000 the targets 1512 and 488 are 2512 and 1488 frames away, both within reach of
        // a move. From the fixture's 200 the second would be just 288 away, and the video would
        // stay.
        firstClipOf(shoot, f.bridge)->start = -1000;
        f.record->rates.precise = c.precise;
        runBridge(shoot, f);
        EXPECT_EQ(originOf(shoot, f.bridge), c.bridgeOrigin);
    }
}

TEST(PreciseShiftFramesForRecord, TakesThePreciseOrTheWordShiftAndCorrectsPriming)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("A.MP4", 60.0, true);
    MediaLink* b = shoot.media("B.MP4", 60.0, true);
    // The two rates differ, so priming counted in samples can't be compared between the files
    // without converting it to time.
    a->mediaFile->audio.sampleRate = 48000;
    b->mediaFile->audio.sampleRate = 44100;
    // Word shifts count in hops; this is the length of one hop in frames.
    const double wordFrames = kShortVideoHop * kFps / kRate;
    struct Case {
        const char* name;
        // Picks the source of the shift. When set, precise is used even if it is 0; otherwise the
        // refine shift counts if refineRate is above 0, and the rough shift if it is 0.
        uint8_t hasPrecise;
        int32_t precise;
        float refineRate;
        // Samples at each file's own rate. Priming of side a lowers the shift and that of side b
        // raises it: 4800 at 48 kHz is 0.1 s or 2.5 frames, 8820 at 44.1 kHz is 0.2 s or 5 frames,
        // and 5 - 2.5 = 2.5.
        int64_t paddingA, paddingB;
        double frames;
    };
    // -4410 samples at 441 to the frame are -10 frames. Equal sample counts on both sides leave
    // the shift alone even when the rates differ, as the last case expects.
    const Case cases[] = {
        {"precise", 1, -4410, 0.9f, 0, 0, -10.0},
        {"precise of 0 hides the word shifts", 1, 0, 0.9f, 0, 0, 0.0},
        {"refine words", 0, 0, 0.9f, 0, 0, 7 * wordFrames},
        {"rough words when refine did not run", 0, 0, 0.0f, 0, 0, 3 * wordFrames},
        // 4800 samples at 48 kHz are 1102.5 working samples, 2.5 frames.
        {"priming of side a", 1, 0, 0.9f, 4800, 0, -2.5},
        {"priming of both", 1, 0, 0.9f, 4800, 8820, 2.5},
        {"equal priming time at different rates", 1, 0, 0.9f, 4800, 4410, 0.0},
        {"equal priming at different rates", 1, 0, 0.9f, 4800, 4800, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchTableRecord r = shoot.record(a, b, 0.9f);
        // r is a copy and stays usable once the appended entry is gone; otherwise the records
        // would pile up from case to case.
        shoot.records.pop_back();
        r.rates.hasPrecise = c.hasPrecise;
        r.rates.precise = c.precise;
        r.rates.refineRate = c.refineRate;
        r.rates.refineShift = 7;
        r.rates.roughShift = 3;
        // cacheA and cacheB are pointers, so the padding is written to what they point at and not
        // into r. Each case sets both, zeros included.
        r.cacheA->initialPadding = c.paddingA;
        r.cacheB->initialPadding = c.paddingB;
        EXPECT_NEAR(classic::preciseShiftFramesForRecord(r, kShortVideoHop, kFps, kRate), c.frames, 1e-9);
    }
    MatchTableRecord r = shoot.record(a, b, 0.9f, 10);
    // A rate of 0 has to give 0 and not a division by zero, although the record was made with a
    // shift of 10 frames.
    EXPECT_EQ(classic::preciseShiftFramesForRecord(r, kShortVideoHop, kFps, 0.0), 0.0);
}
