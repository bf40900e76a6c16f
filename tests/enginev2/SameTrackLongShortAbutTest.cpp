/*
 * Pins down how short videos are put back to back behind a long, seated file on the same track.
 * The gap between two pre-sync anchors, added to the predecessor's origin, gives the target, and a
 * file in place serves as predecessor for the next. Mates piled with a moved file travel by the
 * same delta, and a long recorder bed can push the target further back. Most tests start from one
 * built scene, change a condition before run(), and then read log lines and origins, so the frame
 * numbers depend on the fixture's layout.
 */
#include <gtest/gtest.h>

#include <functional>

#include "IterativeFixture.h"
#include "TailPassFixtures.h"
#include "enginev2/SameTrackLongShortAbut.h"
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

// Without the closing bracket the tag also catches the MATE, SKIP and BED lines, so a count of it
// includes those too.
constexpr const char* kTag = "[V2 LONG-SHORT ABUT";


void run(IterativeShoot& shoot, const std::map<MediaLink*, int64_t>& anchors)
{
    engine_v2::applySameTrackLongShortAbut(shoot.sequence, anchors, shoot.records, IterativeShoot::kSamplesPerFrame,
                                           IterativeShoot::kFps, IterativeShoot::kRate);
}

// A010 stands at 30000 and the anchors are 15005 apart, so A011 goes to 45005. The used length of
// 15000 serves to confirm that the files are back to back; it is not what gets added.
const char* kFirstLine = "[V2 LONG-SHORT ABUT] A010.MP4 -> A011.MP4 target=45005 (editorialDur=15000 gap=15005)";
// A011 moves from 200 to 45005, a delta of 44805. Its mate goes from 250 to 250 + 44805 = 45055,
// so the 50 frames between them are kept.
const char* kMateLine = "[V2 LONG-SHORT ABUT MATE] B010.MP4 -> 45055 (with A011.MP4 delta=+44805)";
// The chain goes on from the new origin of A011: 45005 + 1252 = 46257.
const char* kSecondLine = "[V2 LONG-SHORT ABUT] A011.MP4 -> A012.MP4 target=46257 (editorialDur=1250 gap=1252)";

TEST(SameTrackLongShortAbut, ShortFilesFollowTheirLongPredecessorBackToBack)
{
    IterativeShoot shoot;
    const TailPassScene scene = tarvelo::test::buildLongShortAbutScene(shoot);
    EXPECT_EQ(scene.line, kFirstLine);
    LogCapture log;
    run(shoot, scene.anchors);

    const std::vector<std::string> lines = log.containing(kTag);
    // Two moves and one mate. The order counts as well: the mate's line follows the move that
    // carried it and comes before the next link of the chain.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(kFirstLine), std::string::npos);
    EXPECT_NE(lines[1].find(kMateLine), std::string::npos);
    EXPECT_NE(lines[2].find(kSecondLine), std::string::npos);
    EXPECT_EQ(originOf(shoot, "A011.MP4"), scene.target);
    EXPECT_EQ(originOf(shoot, "B010.MP4"), 45055);
    EXPECT_EQ(originOf(shoot, "A012.MP4"), 46257);
    EXPECT_EQ(originOf(shoot, "A010.MP4"), 30000);
    for (const char* name : {"A011.MP4", "A012.MP4", "B010.MP4"}) {
        const Clip* clip = clipOf(shoot, name);
        EXPECT_TRUE(clip->synced && !clip->analysedNotSynced) << name;
        EXPECT_GE(clip->synchroCrossRatio, 1.0f) << name;
        EXPECT_FALSE(clip->locked) << name;  // later passes may still move them
    }
    // By start, A011 and A012 used to come before A010. After the moves the order is A010, A011,
    // A012, and with three clips the two ends settle the middle.
    const auto& track = shoot.sequence->videoTracks[0]->clips;
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[0]->mediaLink->mediaFile->fileName, "A010.MP4");
    EXPECT_EQ(track[2]->mediaLink->mediaFile->fileName, "A012.MP4");

    // In place now: a second call finds every file within reach of its target.
    log.clear();
    run(shoot, scene.anchors);
    EXPECT_TRUE(log.lines().empty());
}

TEST(SameTrackLongShortAbut, NullSequenceAndLoneVideosAreLeftAlone)
{
    LogCapture log;
    // A null sequence has to be a quiet no-op, with no line written.
    engine_v2::applySameTrackLongShortAbut(nullptr, {}, {}, 220, 25.0, 11025.0);

    IterativeShoot shoot;
    MediaLink* a = shoot.media("A010.MP4", 600, true);
    MediaLink* b = shoot.media("A011.MP4", 50, true);
    tarvelo::test::markFirm(shoot.videoClip(0, a, 30000, 0, 15000));
    shoot.videoClip(1, b, 200, 0, 1250);  // another track
    // The anchors have the same gap of 15005 that moves A011 in the built scene, so the separate
    // tracks are what keeps these two from being linked.
    run(shoot, {{a, 0}, {b, 15005}});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(originOf(shoot, "A011.MP4"), 200);
}

struct Variation {
    const char* name;
    // Applied after the scene is built and before the run, so a case can edit clips, links and
    // anchors alike.
    std::function<void(IterativeShoot&, TailPassScene&)> change;
    // firstMoves stands for A011 leaving 200, secondMoves for A012 leaving 1000. The second link
    // hangs on the first, so no case here expects the second move alone.
    bool firstMoves;
    bool secondMoves;
};

TEST(SameTrackLongShortAbut, ChainStartAndLinkConditions)
{
    // The inner lambda lives on inside Variation::change after this call has returned, so file and
    // s are captured by value.
    auto seconds = [](const char* file, double s) {
        return [file, s](IterativeShoot& sh, TailPassScene&) { linkNamed(sh, file)->mediaFile->durationSeconds = s; };
    };
    // Input gap 100 after a long file whose used span is `span` frames.
    auto shortGap = [](int span) {
        return [span](IterativeShoot& sh, TailPassScene& sc) {
            // Used span and anchor gap may differ by 12 frames: with a gap of 100, a span of 112
            // passes and one of 113 does not.
            clipOf(sh, "A010.MP4")->out = span;
            sc.anchors[linkNamed(sh, "A011.MP4")] = 100;
            // Shifted along with A011's anchor, so the second link keeps its gap of 1252 and the
            // outcome turns on the first link.
            sc.anchors[linkNamed(sh, "A012.MP4")] = 100 + 1252;
        };
    };
    // The long file needs at least 60 s to start a chain, and a follower has to be shorter than
    // 300 s. The 12 frames hold for the second link too: a gap of 1263 against 1250 used frames is
    // 13 off, so just the second move is lost. With equal anchors the gap is 0 and nothing is
    // chained.
    const std::vector<Variation> cases = {
        {"as built", [](IterativeShoot&, TailPassScene&) {}, true, true},
        {"long file of 59.9 s", seconds("A010.MP4", 59.9), false, false},
        {"long file of 60 s", seconds("A010.MP4", 60), true, true},
        {"long file not seated",
         [](IterativeShoot& sh, TailPassScene&) {
             clipOf(sh, "A010.MP4")->synced = false;
             // 0.998 lies below the 1.0 that a seated clip reaches, so with synced cleared as well
             // nothing marks the long file as seated.
             clipOf(sh, "A010.MP4")->synchroCrossRatio = 0.998f;
         },
         false, false},
        {"long file only finished",
         [](IterativeShoot& sh, TailPassScene&) {
             clipOf(sh, "A010.MP4")->synced = false;
             clipOf(sh, "A010.MP4")->synchroCrossRatio = 0.0f;
             // With synced and the ratio both cleared, the finished flag alone has to be enough to
             // start the chain.
             linkNamed(sh, "A010.MP4")->finished = true;
         },
         true, true},
        {"short file of 300 s ends the chain", seconds("A011.MP4", 300), false, false},
        {"short file of 299.9 s", seconds("A011.MP4", 299.9), true, true},
        {"gap 100 after a span of 112", shortGap(112), true, true},
        {"gap 100 after a span of 113", shortGap(113), false, false},
        {"second file not back to back",
         [](IterativeShoot& sh, TailPassScene& sc) { sc.anchors[linkNamed(sh, "A012.MP4")] = 15005 + 1263; }, true,
         false},
        {"long file placed at the same pre-sync place as the short one",
         [](IterativeShoot& sh, TailPassScene& sc) { sc.anchors[linkNamed(sh, "A011.MP4")] = 0; }, false, false},
    };
    for (const Variation& v : cases) {
        IterativeShoot shoot;
        TailPassScene scene = tarvelo::test::buildLongShortAbutScene(shoot);
        v.change(shoot, scene);
        LogCapture log;
        run(shoot, scene.anchors);
        EXPECT_EQ(log.contains("[V2 LONG-SHORT ABUT] A010.MP4 -> A011.MP4"), v.firstMoves) << v.name;
        // 200 and 1000 are the places the scene gives A011 and A012, so another origin means a
        // move. Checking origin and log together catches a line written without a move, and a move
        // without its line.
        EXPECT_EQ(originOf(shoot, "A011.MP4") != 200, v.firstMoves) << v.name;
        EXPECT_EQ(log.contains("[V2 LONG-SHORT ABUT] A011.MP4 -> A012.MP4"), v.secondMoves) << v.name;
        EXPECT_EQ(originOf(shoot, "A012.MP4") != 1000, v.secondMoves) << v.name;
    }
}

// Where the short file already sits decides whether it is skipped, left in place or moved.
struct SeatCase {
    const char* name;
    int start;
    bool seated;
    // Takes away the standing that seated gives: at 5000 a firm clip is skipped, while one that is
    // firm but only analysed is moved as if it were loose.
    bool analysed;
    const char* skipLine;   // expected skip line, or null
    // False covers a file already in place, one skipped with a line and one left silently;
    // skipLine and secondTarget tell them apart.
    bool firstMoves;
    // When A011 stays close to its target the chain goes on from where it is, as in 45053 + 1252 =
    // 46305. When it is skipped or left far off, the chain ends and A012 keeps 1000.
    int64_t secondTarget;   // A012's origin afterwards
};

TEST(SameTrackLongShortAbut, ShortFilesAlreadyPlacedAreSkippedOrLeft)
{
    // The edges come in pairs. A seated file 48 frames from 45005 counts as in place, one 49
    // frames off does not. A loose file at 20000 still belongs to the start and moves, while at
    // 20001 it is taken as seated and skipped. At 40000 it is left without a skip line, yet the
    // chain ends there too.
    const std::vector<SeatCase> cases = {
        {"seated within 48 frames", 45005 + 48, true, false, nullptr, false, 45053 + 1252},
        {"seated 49 frames off", 45005 + 49, true, false, "[V2 LONG-SHORT ABUT SKIP] A011.MP4 already anchored at 45054",
         false, 1000},
        {"seated elsewhere", 5000, true, false, "[V2 LONG-SHORT ABUT SKIP] A011.MP4 already anchored at 5000", false,
         1000},
        {"seated but only analysed", 5000, true, true, nullptr, true, 46257},
        {"seated but piled at the start", 200, true, false, nullptr, true, 46257},
        {"loose at 20000", 20000, false, false, nullptr, true, 46257},
        {"loose at 20001", 20001, false, false, "[V2 LONG-SHORT ABUT SKIP] A011.MP4 already seated at 20001", false,
         1000},
        {"loose at 24999", 24999, false, false, "[V2 LONG-SHORT ABUT SKIP] A011.MP4 already seated at 24999", false,
         1000},
        {"loose at 25000, long before its predecessor", 25000, false, false,
         "[V2 LONG-SHORT ABUT SKIP] A011.MP4 already seated at 25000", false, 1000},
        {"loose far after its predecessor", 40000, false, false, nullptr, false, 1000},
        {"loose near its target", 44990, false, false, nullptr, false, 44990 + 1252},
    };
    for (const SeatCase& c : cases) {
        IterativeShoot shoot;
        const TailPassScene scene = tarvelo::test::buildLongShortAbutScene(shoot);
        Clip* first = clipOf(shoot, "A011.MP4");
        first->start = c.start;
        if (c.seated)
            tarvelo::test::markFirm(first);
        // Assigned after markFirm, so the case's value stands whatever markFirm sets.
        first->analysedNotSynced = c.analysed;
        LogCapture log;
        run(shoot, scene.anchors);
        const auto skips = log.containing("[V2 LONG-SHORT ABUT SKIP]");
        if (c.skipLine) {
            ASSERT_EQ(skips.size(), 1u) << c.name;
            EXPECT_NE(skips[0].find(c.skipLine), std::string::npos) << c.name;
        } else {
            EXPECT_TRUE(skips.empty()) << c.name;
        }
        EXPECT_EQ(originOf(shoot, "A011.MP4"), c.firstMoves ? 45005 : c.start) << c.name;
        EXPECT_EQ(originOf(shoot, "A012.MP4"), c.secondTarget) << c.name;
    }
}

// A 2-hour camera file followed by a one-minute one still at the start: when a long recorder
// bed ends after the file's place, the file and the videos piled with it go to the bed's end.
struct BedShoot {
    IterativeShoot shoot;
    std::map<MediaLink*, int64_t> anchors;

    // The defaults give a recorder that counts as a bed; WhatCountsAsABed passes other names,
    // lengths and kinds of file.
    explicit BedShoot(const std::string& bedName = "Zoom_F8_Take1.WAV", double bedSeconds = 7200,
                      bool bedVideo = false)
    {
        MediaLink* longLink = shoot.media("A020.MP4", 7200, true);
        MediaLink* shortLink = shoot.media("A021.MP4", 60, true);
        MediaLink* mate = shoot.media("B020.MP4", 30, true);
        MediaLink* other = shoot.media("B021.MP4", 30, true);
        MediaLink* bed = shoot.media(bedName, bedSeconds, bedVideo);
        // The long file ends at 30000 + 180000 = 210000, which is where the short one would go
        // without a bed. It is marked firm so that it can start the chain.
        tarvelo::test::markFirm(shoot.videoClip(0, longLink, 30000, 0, 180000));
        shoot.videoClip(0, shortLink, 100, 0, 1500);
        shoot.videoClip(1, mate, 50, 0, 750);
        shoot.videoClip(2, other, 400, 0, 750);  // 300 frames from the short file: not piled with it
        // The bed ends at 50000 + 180000 = 230000, which is 20000 frames past the short file's
        // place. The clip goes on an audio track even when bedVideo is true.
        shoot.audioClip(0, bed, 50000, 0, 180000)->synced = true;
        // The first two anchors are 180000 apart, exactly the used span of the long file, so the
        // pair is back to back.
        anchors = {{longLink, 0}, {shortLink, 180000}, {mate, 180100}, {other, 190000}, {bed, 0}};
    }
};

TEST(SameTrackLongShortAbut, StartPileGoesToTheEndOfALongRecorderBed)
{
    BedShoot bed;
    LogCapture log;
    run(bed.shoot, bed.anchors);
    // clusterMin is the earliest place in the pile, here the mate's 50. That file lands on the
    // bed's end and the short file keeps its distance to it: 230000 + (100 - 50) = 230050.
    EXPECT_TRUE(log.contains("[V2 LONG-SHORT ABUT BED] A021.MP4 editorial=210000 -> bedEnd=230000 target=230050 "
                             "(clusterMin=50)"));
    // The ordinary move line is still written, but with the bed's target in place of 210000, which
    // the gap alone would give.
    EXPECT_TRUE(log.contains("[V2 LONG-SHORT ABUT] A020.MP4 -> A021.MP4 target=230050 (editorialDur=180000 "
                             "gap=180000)"));
    EXPECT_TRUE(log.contains("[V2 LONG-SHORT ABUT MATE] B020.MP4 -> 230000 (with A021.MP4 delta=+229950)"));
    // B021 at 400 is outside the pile, so one mate line is all there may be.
    EXPECT_EQ(log.containing("MATE").size(), 1u);
    EXPECT_EQ(originOf(bed.shoot, "A021.MP4"), 230050);
    EXPECT_EQ(originOf(bed.shoot, "B020.MP4"), 230000);
    EXPECT_EQ(originOf(bed.shoot, "B021.MP4"), 400);
}

TEST(SameTrackLongShortAbut, WhatCountsAsABed)
{
    struct Case {
        // Zoom and ZOOM both count, as do .wav and .WAV, and TrMic is found in the middle of a
        // name. field_take1.wav has the length but not the name.
        const char* name;
        // 1200 s is too short for a bed and 1800 s is enough.
        double seconds;
        bool video;
        bool seated;
        bool bed;
    };
    const std::vector<Case> cases = {
        {"ZOOM_take.wav", 7200, false, true, true},
        {"lav_TrMic_2.WAV", 7200, false, true, true},
        {"Zoom_F8_Take1.WAV", 1200, false, true, false},  // 20 minutes
        {"Zoom_F8_Take1.WAV", 1800, false, true, true},
        {"field_take1.wav", 7200, false, true, false},
        {"Zoom_F8_Take1.MP4", 7200, true, true, false},
        {"Zoom_F8_Take1.WAV", 7200, false, false, false},
    };
    for (const Case& c : cases) {
        BedShoot bed(c.name, c.seconds, c.video);
        Clip* bedClip = engine_v2::buildLinkClips(bed.shoot.sequence).of(linkNamed(bed.shoot, c.name)).front();
        // Overrides the true that BedShoot sets, so the last case has a bed that fits by name and
        // length but is not placed.
        bedClip->synced = c.seated;
        LogCapture log;
        run(bed.shoot, bed.anchors);
        EXPECT_EQ(log.contains("[V2 LONG-SHORT ABUT BED]"), c.bed) << c.name << " " << c.seconds;
        // Without a bed the file abuts its predecessor.
        EXPECT_EQ(originOf(bed.shoot, "A021.MP4"), c.bed ? 230050 : 210000) << c.name << " " << c.seconds;
    }
    {
        // A finished recorder is placed even without a synced clip.
        BedShoot bed;
        clipOf(bed.shoot, "Zoom_F8_Take1.WAV")->synced = false;
        linkNamed(bed.shoot, "Zoom_F8_Take1.WAV")->finished = true;
        LogCapture log;
        run(bed.shoot, bed.anchors);
        EXPECT_TRUE(log.contains("[V2 LONG-SHORT ABUT BED]"));
    }
    {
        // Two minutes is no longer a short insert for a bed.
        BedShoot bed;
        // The file's duration changes while the clip keeps its 1500 frames, so the limit is taken
        // from the file and not from the span on the track.
        linkNamed(bed.shoot, "A021.MP4")->mediaFile->durationSeconds = 120;
        LogCapture log;
        run(bed.shoot, bed.anchors);
        EXPECT_FALSE(log.contains("[V2 LONG-SHORT ABUT BED]"));
        EXPECT_EQ(originOf(bed.shoot, "A021.MP4"), 210000);
    }
}

TEST(SameTrackLongShortAbut, LocksHold)
{
    {
        // The locked short file stays and takes no mates along; the chain goes on from where it is.
        IterativeShoot shoot;
        const TailPassScene scene = tarvelo::test::buildLongShortAbutScene(shoot);
        clipOf(shoot, "A011.MP4")->locked = true;
        LogCapture log;
        run(shoot, scene.anchors);
        EXPECT_FALSE(log.contains("A010.MP4 -> A011.MP4"));
        EXPECT_FALSE(log.contains("MATE"));
        EXPECT_FALSE(log.contains("[LOCKED]")) << "a locked short file stays silently";
        EXPECT_EQ(originOf(shoot, "A011.MP4"), 200);
        EXPECT_EQ(originOf(shoot, "B010.MP4"), 250);
        // The next file is placed from the locked one's own origin, 200 + 1252 = 1452, and not
        // from the 45005 it would have had.
        EXPECT_EQ(originOf(shoot, "A012.MP4"), 200 + 1252);
    }
    {
        IterativeShoot shoot;
        const TailPassScene scene = tarvelo::test::buildLongShortAbutScene(shoot);
        clipOf(shoot, "B010.MP4")->locked = true;
        LogCapture log;
        run(shoot, scene.anchors);
        EXPECT_TRUE(log.contains(kFirstLine));
        EXPECT_FALSE(log.contains("MATE"));
        // Searching for the bare file name rules out a line of another kind about the mate, not
        // just a MATE line.
        EXPECT_TRUE(log.containing("B010.MP4").empty()) << "a locked mate stays without a line";
        EXPECT_EQ(originOf(shoot, "B010.MP4"), 250);
    }
}

}  // namespace
