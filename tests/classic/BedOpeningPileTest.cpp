/*
 * Tests the pass that moves the primary mp3 bed to the end of a short pile of camera clips at the
 * opening of the timeline. PileScene builds the pile and the bed, and tests add a match table when
 * the bed should have a long recorder as partner. The pass then also places the partner a measured
 * gap after the bed, and shifts videos and other long recorders by the partner's move, not by the
 * bed's. anchorLine builds the expected log line from the same numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using record_test::setShiftFrames;
using tarvelo::test::LogCapture;

namespace {

// The + in the format prints a sign even for zero, so a bed without a partner gives zoomDelta=+0.
// The casts are needed because int64_t need not be long long, the type the format demands.
std::string anchorLine(int64_t pileEnd, int64_t bedDelta, int64_t partnerDelta, int64_t gap)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "[INF] [OPENING PILE BED ANCHOR] pileEnd=%lld mp3=BED.mp3 mp3Delta=%+lld zoomDelta=%+lld gap=%lld",
                  static_cast<long long>(pileEnd), static_cast<long long>(bedDelta),
                  static_cast<long long>(partnerDelta), static_cast<long long>(gap));
    return text;
}

// An opening pile of camera clips from `head` to `pileEnd` (one or two links) and the primary bed at `bedAt`.
struct PileScene {
    RecordScene scene;
    MediaLink* bed = nullptr;
    Clip* bedClip = nullptr;

    // With two links the first video covers 100 frames from head and the second runs on to
    // pileEnd, so pileEnd has to lie beyond head + 100. With one link a single video covers the
    // same range, which leaves the number of links as the difference.
    PileScene(int32_t head, int32_t pileEnd, int32_t bedAt, bool twoLinks = true)
    {
        scene.state.mixedRecorderScene = true;
        if (twoLinks) {
            scene.clip(scene.video("A0001.MP4"), 0, head, 0, 100);
            scene.clip(scene.video("A0002.MP4"), 1, head + 100, 0, pileEnd - head - 100);
        } else {
            scene.clip(scene.video("A0002.MP4"), 0, head, 0, pileEnd - head);
        }
        bed = scene.audio("BED.mp3", 200.0);
        bedClip = scene.clip(bed, 0, bedAt, 0, 250, true);
        // The pass takes its bed from this pointer; when it is null, an mp3 clip on the timeline
        // is not enough.
        scene.state.primaryMp3Bed = bed;
    }
};

}  // namespace

TEST(BedOpeningPile, BedInsideAShortOpeningPileMovesToItsEnd)
{
    // The pile must start by frame 48, end between 1500 and 8000 and have more than one link, and
    // the bed must start at least 25 frames before its end. An end above 8000 is the one rejection
    // here that logs a reason; the others are silent.
    const struct {
        const char* what;
        int32_t head, pileEnd, bedAt;
        bool twoLinks;
        bool anchored;
        bool skipLine;
    } cases[] = {
        {"pile end 1500", 0, 1500, 200, true, true, false},
        {"pile end 1499", 0, 1499, 200, true, false, false},
        {"pile end 8000", 0, 8000, 200, true, true, false},
        {"pile end 8001", 0, 8001, 200, true, false, true},
        {"one pile link", 0, 3000, 200, false, false, false},
        {"pile starting at 48", 48, 3000, 200, true, true, false},
        {"pile starting at 49", 49, 3000, 200, true, false, false},
        {"bed 25 before the pile end", 0, 3000, 2975, true, true, false},
        {"bed 24 before the pile end", 0, 3000, 2976, true, false, false},
        {"bed after the pile", 0, 3000, 3500, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PileScene pile(c.head, c.pileEnd, c.bedAt, c.twoLinks);
        LogCapture log;
        EXPECT_EQ(classic::applyOpeningPileBedAnchorPass(pile.scene.state), c.anchored);
        EXPECT_EQ(pile.bedClip->start, c.anchored ? c.pileEnd : c.bedAt);
        EXPECT_EQ(pile.bedClip->synced, c.anchored);
        // No recorder is matched, so the partner's delta is 0 and the gap is the default 530. A
        // bed at 200 and a pile end of 1500 give mp3Delta=+1300.
        EXPECT_EQ(log.has(anchorLine(c.pileEnd, c.pileEnd - c.bedAt, 0, 530)), c.anchored);
        EXPECT_EQ(log.has("[INF] [OPENING PILE BED ANCHOR SKIP] pileEnd=8001 exceeds short-pile cap 8000"), c.skipLine);
        EXPECT_EQ(log.lines().size(), c.anchored || c.skipLine ? 1u : 0u);
    }
}

TEST(BedOpeningPile, OnlyInTheMixedRecorderSceneWithAPrimaryBed)
{
    for (const bool mixed : {true, false}) {
        PileScene pile(0, 3000, 200);
        pile.scene.state.mixedRecorderScene = mixed;
        EXPECT_EQ(classic::applyOpeningPileBedAnchorPass(pile.scene.state), mixed);
    }
    // The same scene is anchored in the loop above, so the missing bed pointer alone stops it
    // here.
    PileScene pile(0, 3000, 200);
    pile.scene.state.primaryMp3Bed = nullptr;
    EXPECT_FALSE(classic::applyOpeningPileBedAnchorPass(pile.scene.state));
    EXPECT_EQ(pile.bedClip->start, 200);
}

TEST(BedOpeningPile, LongRecorderPartnerFollowsAMeasuredGapAfterTheBed)
{
    // The gap is the size of the record's shift, so -600 counts as 600. A shift of 801 is too
    // large and leaves the default 530, but the partner still moves. A larger current distance
    // replaces the shift if it is in range: from the bed at 200 to 900 is 700, so the gap is 700,
    // while 200 to 1001 is 801 and the gap stays 600.
    const struct {
        const char* what;
        int64_t shift;
        float grade;
        uint8_t valid;
        double partnerSeconds;
        int32_t partnerAt;
        bool partner;
        int64_t gap;
    } cases[] = {
        {"record of 600 frames", 600, 0.9f, 1, 600.0, 5000, true, 600},
        {"negative shift counts by size", -600, 0.9f, 1, 600.0, 5000, true, 600},
        {"shift of 400", 400, 0.8f, 1, 600.0, 5000, true, 400},
        {"shift of 801 leaves 530", 801, 0.9f, 1, 600.0, 5000, true, 530},
        {"current distance wins when larger", 600, 0.9f, 1, 600.0, 900, true, 700},
        {"current distance of 801 does not", 600, 0.9f, 1, 600.0, 1001, true, 600},
        {"grade 0.79", 600, 0.79f, 1, 600.0, 5000, false, 530},
        {"partner of 299.9 s", 600, 0.9f, 1, 299.9, 5000, false, 530},
        {"invalid record", 600, 0.9f, 0, 600.0, 5000, false, 530},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PileScene pile(0, 3000, 200);
        MediaLink* partner = pile.scene.audio("LONG_TAKE.WAV", c.partnerSeconds);
        Clip* z = pile.scene.clip(partner, 1, c.partnerAt, 0, 250, true);
        std::vector<MatchTableRecord> records{pile.scene.record(pile.bed, partner)};
        records[0].rates.grade = c.grade;
        records[0].valid = c.valid;
        setShiftFrames(records[0], c.shift);
        pile.scene.state.records = &records;
        LogCapture log;
        EXPECT_TRUE(classic::applyOpeningPileBedAnchorPass(pile.scene.state));
        EXPECT_EQ(pile.bedClip->start, 3000);
        // The partner goes to the bed's new start plus the gap. From 5000 a gap of 600 leads to
        // 3600, a move of -1400, and the default 530 leads to 3530, a move of -1470. A take that
        // does not qualify stays and the line shows +0.
        const int64_t partnerDelta = c.partner ? 3000 + c.gap - c.partnerAt : 0;
        EXPECT_EQ(z->start, c.partnerAt + partnerDelta);
        EXPECT_EQ(log.has(anchorLine(3000, 2800, partnerDelta, c.gap)), true);
    }
}

TEST(BedOpeningPile, VideosAndLongRecordersMoveWithThePartnerButNotBedsShortAudioOrThePile)
{
    PileScene pile(0, 3000, 200);
    RecordScene& scene = pile.scene;
    // This take has a record with the bed but no clip on the timeline. Its shift of 450 would show
    // up as the gap in the log line if it were picked.
    MediaLink* early = scene.audio("EARLY_TAKE.WAV", 600.0);
    MediaLink* partner = scene.audio("LONG_TAKE.WAV", 600.0);
    // Followers take the partner's move of -1400 and go from 20000 to 18600. The bed's own move of
    // +2800 would put them at 22800.
    Clip* video = scene.clip(scene.video("B0001.MP4"), 0, 20000);
    Clip* recorder = scene.clip(scene.audio("OTHER_TAKE.WAV", 600.0), 2, 20000, 0, 250, true);
    Clip* shortAudio = scene.clip(scene.audio("SHORT.WAV", 100.0), 3, 20000, 0, 250, true);
    // As long as the recorder that moves, so being an mp3 is what keeps it in place.
    Clip* otherBed = scene.clip(scene.audio("BED2.mp3", 600.0), 4, 20000, 0, 250, true);
    // The first clip of the pile is a video too, but the pile's end is the bed's target, so the
    // pile must not shift with the followers.
    Clip* pileClip = scene.sequence->videoTracks[0]->clips.front();
    Clip* z = scene.clip(partner, 1, 5000, 0, 250, true);
    // Two partners of one grade: the later record is the partner.
    std::vector<MatchTableRecord> records{scene.record(early, pile.bed), scene.record(pile.bed, partner)};
    setShiftFrames(records[0], 450);
    setShiftFrames(records[1], 600);
    scene.state.records = &records;
    LogCapture log;
    EXPECT_TRUE(classic::applyOpeningPileBedAnchorPass(scene.state));
    EXPECT_TRUE(log.has(anchorLine(3000, 2800, -1400, 600)));
    EXPECT_EQ(z->start, 3600);
    EXPECT_EQ(video->start, 18600);
    EXPECT_EQ(recorder->start, 18600);
    EXPECT_EQ(shortAudio->start, 20000);
    EXPECT_EQ(otherBed->start, 20000);
    EXPECT_EQ(pileClip->start, 0);
}

TEST(BedOpeningPile, ALockHoldsOnlyItsOwnLinkAndALockedBedAloneIsNoAnchoring)
{
    // The partner 600 frames after the bed by their record, a video that follows the partner.
    const struct {
        const char* what;
        bool partner;
        bool bedLocked, partnerLocked, videoLocked;
        bool anchored;
        std::vector<std::string> lines;
    } cases[] = {
        {"locked bed: the partner and the video still move", true, true, false, false, true,
         {anchorLine(3000, 2800, -1400, 600)}},
        {"locked partner: the video still follows its move", true, false, true, false, true,
         {anchorLine(3000, 2800, -1400, 600)}},
        {"locked bed without a partner", false, true, false, false, false,
         {"[INF] [OPENING PILE BED ANCHOR] pileEnd=3000 mp3=BED.mp3 mp3Delta=+2800 blocked by a locked clip"}},
        {"everything locked", true, true, true, true, false,
         {"[INF] [OPENING PILE BED ANCHOR] pileEnd=3000 mp3=BED.mp3 mp3Delta=+2800 blocked by a locked clip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PileScene pile(0, 3000, 200);
        MediaLink* partner = pile.scene.audio("LONG_TAKE.WAV", 600.0);
        Clip* z = pile.scene.clip(partner, 1, 5000, 0, 250, true);
        Clip* video = pile.scene.clip(pile.scene.video("B0001.MP4"), 0, 20000);
        std::vector<MatchTableRecord> records{pile.scene.record(pile.bed, partner)};
        setShiftFrames(records[0], 600);
        // Without the table the take at 5000 has no tie to the bed, so there is no partner move
        // for the video to follow.
        if (c.partner)
            pile.scene.state.records = &records;
        pile.bedClip->locked = c.bedLocked;
        z->locked = c.partnerLocked;
        video->locked = c.videoLocked;
        LogCapture log;
        EXPECT_EQ(classic::applyOpeningPileBedAnchorPass(pile.scene.state), c.anchored);
        EXPECT_EQ(pile.bedClip->start, c.bedLocked ? 200 : 3000);
        EXPECT_EQ(z->start, c.partner && !c.partnerLocked ? 3600 : 5000);
        // The video depends on the partner's computed move, so it shifts even when the partner
        // itself is held.
        EXPECT_EQ(video->start, c.partner && !c.videoLocked ? 18600 : 20000);
        EXPECT_EQ(log.lines(), c.lines);
    }
}
