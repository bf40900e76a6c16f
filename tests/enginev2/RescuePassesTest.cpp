/*
 * Checks which passes runRescuePasses lets through at a given quality, and that a pile seated by
 * one pass keeps another from shifting it. Each case builds its own shoot, fills a RescueInputs
 * with pointers into that shoot and its scene, and runs the passes under a LogCapture. The outcome
 * is read twice, from the log lines and from the link origins left in the sequence.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "OpeningPileFixture.h"
#include "ShortVideoFixtures.h"
#include "TailPassFixtures.h"
#include "classic/SynchroSequence.h"
#include "enginev2/V2RescuePasses.h"
#include "enginev2/V2ZeroAnchor.h"
#include "support/LogCapture.h"

using namespace tarvelo::test;

namespace {

// The tags leave out the closing bracket, so each is a prefix: "[V2 LONG" finds the LONG-SHORT
// ABUT line as well as its MATE and SKIP forms.
const char* const kShortVideoTags[] = {"[V2 DISTRIBUTE BY PLACE", "[V2 TAIL MATE DRAG", "[V2 LONG",
                                       "[V2 SHORT VIDEO BRIDGE"};

bool anyShortVideoLine(const LogCapture& log)
{
    for (const char* tag : kShortVideoTags)
        if (log.contains(tag))
            return true;
    return false;
}

struct Scene {
    const char* name;
    std::function<TailPassScene(IterativeShoot&)> build;
};

TailPassScene tailMateDragScene(IterativeShoot& shoot)
{
    const TailMateDragShoot drag = buildTailMateDragShoot(shoot);
    TailPassScene scene;
    // Read after the build has put the clips down, so the anchors are the places before a pass has
    // run.
    scene.anchors = linkOriginsOf(shoot.sequence);
    scene.mover = drag.shortVideo;
    // The anchor minus the record's shift: 120000 - (-10) = 120010.
    scene.target = 120010;
    scene.line = "[V2 TAIL MATE DRAG] M001.MP4 -> S001.MP4 target=120010 (anchor=120000 shift=-10.0)";
    return scene;
}

}  // namespace

TEST(RescuePassesTest, ShortVideoPassesRunFromQualityFour)
{
    const Scene scenes[] = {
        {"tail handoff", buildTailHandoffScene},
        {"long-short abut", buildLongShortAbutScene},
        {"tail mate drag", tailMateDragScene},
    };
    for (const Scene& s : scenes) {
        for (const int quality : {3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << s.name << " at quality " << quality);
            // The passes move clips in place, so every quality needs a freshly built shoot.
            IterativeShoot shoot;
            const TailPassScene scene = s.build(shoot);
            // Taken before the run, since at quality 3 the mover must still have this origin
            // afterwards.
            const int64_t before = linkOriginsOf(shoot.sequence).at(scene.mover);
            engine_v2::RescueInputs in;
            in.sequence = shoot.sequence;
            in.quality = quality;
            in.records = &shoot.records;
            in.anchors = &scene.anchors;
            in.fps = IterativeShoot::kFps;
            in.rate = IterativeShoot::kRate;
            in.hop = kShortVideoHop;
            in.trackPlace = true;  // no zero anchor: only the short-video passes may move anything
            LogCapture log;
            engine_v2::runRescuePasses(in);
            const int64_t after = linkOriginsOf(shoot.sequence).at(scene.mover);
            if (quality >= 4) {
                EXPECT_TRUE(log.contains(scene.line));
                EXPECT_EQ(after, scene.target);
            } else {
                EXPECT_FALSE(anyShortVideoLine(log));
                EXPECT_EQ(after, before);
            }
        }
    }
}

TEST(RescuePassesTest, AnAnchoredPileHoldsBackTheRecorderZeroAnchor)
{
    IterativeShoot shoot;
    const OpeningPile pile = buildOpeningPile(shoot);
    SynchroSequence synchro(shoot.sequence);
    engine_v2::RescueInputs in;
    in.sequence = shoot.sequence;
    // Below quality 4 the short-video passes stay out, so none of them can account for the bed's
    // place.
    in.quality = 3;
    in.records = &shoot.records;
    in.anchors = &pile.anchors;
    in.fps = IterativeShoot::kFps;
    in.rate = IterativeShoot::kRate;
    in.hop = kShortVideoHop;
    in.synchro = &synchro;

    LogCapture log;
    EXPECT_TRUE(engine_v2::runRescuePasses(in));
    EXPECT_EQ(log.containing("[V2 OPENING PILE BED ANCHOR] pileEnd=1800 mp3=music.mp3 mp3Delta=+1600 "
                             "zoomDelta=+1700 gap=600")
                  .size(),
              1u);
    // Has to be asked before the direct call below, which is expected to write this very line.
    EXPECT_FALSE(log.contains("[V2 RECORDER ZERO ANCHOR]"));
    EXPECT_EQ(linkOriginsOf(shoot.sequence).at(pile.bed), 1800);

    // Left to itself the zero anchor would have pulled the seated bed back to frame 0.
    LogCapture direct;
    EXPECT_TRUE(engine_v2::applyRecorderZeroAnchor(shoot.sequence, synchro));
    EXPECT_TRUE(direct.contains("[V2 RECORDER ZERO ANCHOR] shifted synced clips by -1800"));
}
