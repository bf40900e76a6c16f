/*
 * Checks the pass that pulls a short video from the start of the timeline to a long mate placed
 * far along it, at the offset stored in their match record. Each test builds the two-file shoot,
 * changes a start, a record value or a flag, runs the pass and reads back origins and log lines.
 * The sign of the stored shift depends on which side of the record the mate is on, so both orders
 * are tried. Refused cases must leave every origin as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "ShortVideoFixtures.h"
#include "enginev2/ShortVideoTailMateDrag.h"
#include "support/LogCapture.h"

using tarvelo::test::buildTailMateDragShoot;
using tarvelo::test::firstClipOf;
using tarvelo::test::IterativeShoot;
using tarvelo::test::kShortVideoHop;
using tarvelo::test::linkOriginsOf;
using tarvelo::test::LogCapture;
using tarvelo::test::originOf;
using tarvelo::test::TailMateDragShoot;

namespace {

constexpr double kFps = IterativeShoot::kFps;
constexpr double kRate = IterativeShoot::kRate;

// The frame rate is a parameter for the rounding test alone, which needs a shift that ends on half
// a frame; sample rate and hop stay fixed.
void runDrag(IterativeShoot& shoot, double fps = kFps)
{
    engine_v2::applyShortVideoTailMateDrag(shoot.sequence, shoot.records, kShortVideoHop, fps, kRate);
}

// Gives every clip of the link the same start. That suits the fixture's single clips, but a link
// whose clips begin at different media frames would lose its common origin.
void place(IterativeShoot& shoot, MediaLink* link, int start)
{
    for (Clip* clip : shoot.sequence->allClips())
        if (clip->mediaLink == link)
            clip->start = start;
}

}  // namespace

// The mate is side a and the shift is -10 frames, so the target is 120000 - (-10) = 120010. Every
// clip of the short video has to move by the same amount, and the track has to be sorted again
// because the video passes X001.MP4 on its way.
TEST(ShortVideoTailMateDrag, DragsTheEarlyShortVideoToWhereTheRecordPutsItBesideItsMate)
{
    IterativeShoot shoot;
    TailMateDragShoot f = buildTailMateDragShoot(shoot);
    // A second clip of the short video, its sound 20 frames into the media.
    Clip* sound = shoot.audioClip(0, f.shortVideo, 520, 20);
    // Something on the short video's track between its old and new place.
    MediaLink* other = shoot.media("X001.MP4", 60.0, true);
    shoot.videoClip(1, other, 50000);

    LogCapture log;
    runDrag(shoot);

    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "[INF] [V2 TAIL MATE DRAG] M001.MP4 -> S001.MP4 target=120010 (anchor=120000 shift=-10.0)"});
    EXPECT_EQ(originOf(shoot, f.mate), 120000);
    EXPECT_EQ(originOf(shoot, f.shortVideo), 120010);
    // The sound starts 20 frames into the media, so it belongs at 120010 + 20, keeping the offset
    // it had at 520 against the origin 500.
    EXPECT_EQ(sound->start, 120030);
    for (const Clip* clip : {firstClipOf(shoot, f.shortVideo), sound}) {
        EXPECT_TRUE(clip->synced);
        EXPECT_FALSE(clip->analysedNotSynced);
        EXPECT_GE(clip->synchroCrossRatio, 1.0f);
    }
    // The mate serves as the anchor only: it is neither moved nor marked as synced.
    EXPECT_FALSE(firstClipOf(shoot, f.mate)->synced);
    const auto& track = shoot.sequence->videoTracks[1]->clips;
    ASSERT_EQ(track.size(), 2u);
    EXPECT_EQ(track[0]->mediaLink, other);
    EXPECT_EQ(track[1]->mediaLink, f.shortVideo);
}

// Swapping the sides flips the sign of the offset: with the short video as side a it is stored as
// -10 and the shift is added to the mate's origin, where in the other order it is subtracted. Both
// lead to 120010.
TEST(ShortVideoTailMateDrag, SeatsTheShortVideoByTheRecordWhicheverSideItIsStoredOn)
{
    // The short video lies 10 frames after its mate, stored both ways round.
    for (const bool mateFirst : {true, false}) {
        SCOPED_TRACE(mateFirst);
        IterativeShoot shoot;
        TailMateDragShoot f = buildTailMateDragShoot(shoot);
        if (!mateFirst) {
            *f.record = shoot.record(f.shortVideo, f.mate, 0.9f, -10);
            shoot.records.pop_back();
        }
        runDrag(shoot);
        EXPECT_EQ(originOf(shoot, f.shortVideo), 120010);
    }
}

TEST(ShortVideoTailMateDrag, RoundsHalfFramesAwayFromZero)
{
    // 11025 samples at 12.5 fps over 11025 Hz: a shift of 12.5 frames, side a 12.5 after side b.
    for (const bool mateFirst : {true, false}) {
        SCOPED_TRACE(mateFirst);
        IterativeShoot shoot;
        TailMateDragShoot f = buildTailMateDragShoot(shoot);
        if (!mateFirst) {
            *f.record = shoot.record(f.shortVideo, f.mate, 0.9f);
            shoot.records.pop_back();
        }
        // One second of samples at 11025 Hz, which is 12.5 frames at the rate passed below. At the
        // usual 25 fps it would be a whole 25 frames and nothing would be rounded.
        f.record->rates.precise = 11025;
        runDrag(shoot, 12.5);
        // Mate as side a: short video at 120000 - 12.5, rounded to 119988; as side b: 120012.5 to 120013.
        EXPECT_EQ(originOf(shoot, f.shortVideo), mateFirst ? 119988 : 120013);
    }
}

// Pins the limits with values on either side. A mate at 100000 and a short video at 20000 still
// qualify, and so does a shift of 48 frames, 21168 samples, while a single sample more is refused.
// A duration of 120 s is too long, but a duration of 0 does not rule the video out.
TEST(ShortVideoTailMateDrag, DragsOnlyAStrongSmallShiftOfAShortEarlyVideoToAFarMate)
{
    struct Case {
        const char* name;
        void (*edit)(IterativeShoot&, TailMateDragShoot&);
        bool drags;
    };
    const Case cases[] = {
        {"as built", [](IterativeShoot&, TailMateDragShoot&) {}, true},
        {"mate at 99999", [](IterativeShoot& s, TailMateDragShoot& f) { place(s, f.mate, 99999); }, false},
        {"mate at 100000", [](IterativeShoot& s, TailMateDragShoot& f) { place(s, f.mate, 100000); }, true},
        {"short video at 20000", [](IterativeShoot& s, TailMateDragShoot& f) { place(s, f.shortVideo, 20000); },
         true},
        {"short video at 20001", [](IterativeShoot& s, TailMateDragShoot& f) { place(s, f.shortVideo, 20001); },
         false},
        {"shift of 48 frames", [](IterativeShoot&, TailMateDragShoot& f) { f.record->rates.precise = -48 * 441; },
         true},
        {"shift above 48 frames",
         [](IterativeShoot&, TailMateDragShoot& f) { f.record->rates.precise = -48 * 441 - 1; }, false},
        {"short video of 119.9 s",
         [](IterativeShoot&, TailMateDragShoot& f) { f.shortVideo->mediaFile->durationSeconds = 119.9; }, true},
        {"short video of 120 s",
         [](IterativeShoot&, TailMateDragShoot& f) { f.shortVideo->mediaFile->durationSeconds = 120.0; }, false},
        {"short video without duration",
         [](IterativeShoot&, TailMateDragShoot& f) { f.shortVideo->mediaFile->durationSeconds = 0.0; }, true},
        {"refine rate 0.89, grade high",
         [](IterativeShoot&, TailMateDragShoot& f) {
             // Strength is judged by the refine rate: 0.89 fails in spite of a grade of 0.99, and
             // the next case passes with a grade of 0.1.
             f.record->rates.refineRate = 0.89f;
             f.record->rates.grade = 0.99f;
         },
         false},
        {"low grade, refine rate 0.9", [](IterativeShoot&, TailMateDragShoot& f) { f.record->rates.grade = 0.1f; },
         true},
        {"record not valid", [](IterativeShoot&, TailMateDragShoot& f) { f.record->valid = 0; }, false},
        {"mate without video", [](IterativeShoot&, TailMateDragShoot& f) { f.mate->mediaFile->hasVideo = false; },
         false},
        {"short video analysed but not synced",
         [](IterativeShoot& s, TailMateDragShoot& f) { firstClipOf(s, f.shortVideo)->analysedNotSynced = true; },
         false},
        {"equal origins", [](IterativeShoot& s, TailMateDragShoot& f) { place(s, f.shortVideo, 120000); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IterativeShoot shoot;
        TailMateDragShoot f = buildTailMateDragShoot(shoot);
        c.edit(shoot, f);
        // Taken after the edit, so starts changed by the case itself are part of the baseline and
        // only the pass can make a difference.
        const auto before = linkOriginsOf(shoot.sequence);
        LogCapture log;
        runDrag(shoot);
        EXPECT_EQ(log.contains("[V2 TAIL MATE DRAG]"), c.drags);
        if (c.drags)
            EXPECT_NE(originOf(shoot, f.shortVideo), before.at(f.shortVideo));
        else
            EXPECT_EQ(linkOriginsOf(shoot.sequence), before);
    }
}

// Unlike the handoff pass, which also moves locked files, this one respects the lock. It logs
// nothing about it and leaves the synced flag unset.
TEST(ShortVideoTailMateDrag, ALockedShortVideoStays)
{
    IterativeShoot shoot;
    TailMateDragShoot f = buildTailMateDragShoot(shoot);
    Clip* clip = firstClipOf(shoot, f.shortVideo);
    clip->locked = true;
    LogCapture log;
    runDrag(shoot);
    EXPECT_TRUE(log.lines().empty()) << "a locked short video stays, silently";
    EXPECT_EQ(clip->start, 500);
    EXPECT_FALSE(clip->synced);
}

TEST(ShortVideoTailMateDrag, ADraggedVideoIsNotDraggedAgainAndEmptyInputChangesNothing)
{
    IterativeShoot shoot;
    TailMateDragShoot f = buildTailMateDragShoot(shoot);
    // A second far mate would take the short video 30 frames after it, but it has moved on.
    MediaLink* mate2 = shoot.media("M002.MP4", 600.0, true);
    shoot.videoClip(0, mate2, 200000);
    // Would seat the short video at 200030. The first drag has already taken it to 120010, past
    // the 20000 limit for an early video, so the pass must judge this record by the new position
    // and not by the origins it started with.
    shoot.record(mate2, f.shortVideo, 0.9f, 30);
    LogCapture log;
    runDrag(shoot);
    EXPECT_EQ(log.containing("[V2 TAIL MATE DRAG]").size(), 1u);
    EXPECT_EQ(originOf(shoot, f.shortVideo), 120010);

    log.clear();
    const auto before = linkOriginsOf(shoot.sequence);
    // A null sequence and an empty record list are both valid input: the pass returns without
    // logging or moving a clip.
    engine_v2::applyShortVideoTailMateDrag(nullptr, shoot.records, kShortVideoHop, kFps, kRate);
    engine_v2::applyShortVideoTailMateDrag(shoot.sequence, {}, kShortVideoHop, kFps, kRate);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(linkOriginsOf(shoot.sequence), before);
}
