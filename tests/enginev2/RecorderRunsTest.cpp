#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "enginev2/RecorderRuns.h"
#include "model/Clip.h"
#include "model/Track.h"
#include "support/LogCapture.h"

using engine_v2::applyContiguousRecorderRuns;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

constexpr int kHop = 441;  // one fingerprint word a frame, so record shifts are whole frames

// Recorder files laid on audio tracks: where each one's media time zero sat before sync (its
// initial anchor) and where it sits now.
struct Runs : IterativeShoot {
    MediaLink* file(const std::string& name, double seconds, bool video = false)
    {
        MediaLink* link = media(name, seconds, video);
        link->mediaFile->durationFrames = static_cast<int32_t>(std::llround(seconds * kFps));
        return link;
    }

    // A clip of the whole file on audio track `track`, at `now`, that stood at `anchor` before sync.
    Clip* lay(int track, MediaLink* link, int64_t anchor, int64_t now)
    {
        anchors[link] = anchor;
        const int length = std::max(1, link->mediaFile ? link->mediaFile->durationFrames : 1);
        Clip* clip = audioClip(track, link, static_cast<int>(now), 0, length);
        clip->analysedNotSynced = true;
        return clip;
    }

    // A strong record of (a, b) over `overlap` words; b lies `shiftFrames` after a.
    MatchTableRecord& strong(MediaLink* a, MediaLink* b, long long shiftFrames = 0, float refine = 0.95f,
                             int overlap = 200)
    {
        MatchTableRecord& r = record(a, b, 0.8f, shiftFrames);
        r.rates.refineRate = refine;
        r.rates.overlap = overlap;
        return r;
    }

    bool run(int quality = 4, bool pileAnchored = false)
    {
        return applyContiguousRecorderRuns(sequence, quality, records, anchors, kHop, kFps, kRate, pileAnchored);
    }

    // Smallest start - in over the link's clips as they stand.
    int64_t origin(const MediaLink* link) const
    {
        int64_t best = INT64_MAX;
        for (const Clip* clip : sequence->allClips())
            if (clip->mediaLink == link)
                best = std::min<int64_t>(best, int64_t(clip->start) - clip->in);
        return best;
    }

    std::vector<std::string> passLines(const LogCapture& log) const
    {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.find("[V2 RECORDER RUN") != std::string::npos || line.find("[LOCKED]") != std::string::npos)
                out.push_back(line);
        return out;
    }

    std::vector<Clip*> trackOrder(int track) const
    {
        const auto& clips = sequence->audioTracks[track]->clips;
        return std::vector<Clip*>(clips.begin(), clips.end());
    }

    std::map<MediaLink*, int64_t> anchors;
};

TEST(RecorderRunsTest, NullSequenceOrLowQualityChangesNothing)
{
    EXPECT_FALSE(applyContiguousRecorderRuns(nullptr, 4, {}, {}, kHop, 25.0, 11025.0, false));

    Runs shoot;
    MediaLink* a = shoot.file("a_trmic.wav", 40.0);
    MediaLink* b = shoot.file("b_trmic.wav", 40.0);
    shoot.lay(0, a, 0, 0);
    shoot.lay(0, b, 1000, 5000);
    LogCapture log;
    EXPECT_FALSE(shoot.run(1));
    EXPECT_EQ(shoot.origin(b), 5000);
    EXPECT_TRUE(shoot.passLines(log).empty());
}

TEST(RecorderRunsTest, NoPairOnATrackLeavesTheTracksAlone)
{
    // One audio-only file per track, and a camera whose sound sits on the same track as a
    // recorder: nothing forms a pair, so nothing is moved or re-sorted.
    Runs shoot;
    MediaLink* a = shoot.file("a.wav", 40.0);
    MediaLink* b = shoot.file("b.wav", 40.0);
    MediaLink* cam = shoot.file("A001.MP4", 40.0, true);
    shoot.lay(0, a, 0, 3000);
    shoot.lay(0, cam, 1000, 0);
    shoot.lay(1, b, 1000, 7000);
    const auto before = shoot.trackOrder(0);
    LogCapture log;
    EXPECT_FALSE(shoot.run());
    EXPECT_EQ(shoot.trackOrder(0), before);
    EXPECT_EQ(shoot.origin(b), 7000);
    EXPECT_TRUE(shoot.passLines(log).empty());
}


// Two files that lay end to end before sync: cur must start where prev ends now.
TEST(RecorderRunsTest, ContinuityMovesOnlyBeyondAHundredFrames)
{
    struct Case {
        int64_t off;  // cur's origin after sync, less prev's current end
        bool moved;
    };
    for (const Case c : {Case{100, false}, Case{-100, false}, Case{101, true}, Case{-101, true}, Case{4000, true}}) {
        SCOPED_TRACE(c.off);
        Runs shoot;
        MediaLink* a = shoot.file("a.wav", 40.0);  // 1000 frames
        MediaLink* b = shoot.file("b.wav", 40.0);
        shoot.lay(0, a, 0, 200);
        Clip* bClip = shoot.lay(0, b, 1000, 1200 + c.off);
        LogCapture log;
        EXPECT_EQ(shoot.run(), c.moved);
        EXPECT_EQ(shoot.origin(b), c.moved ? 1200 : 1200 + c.off);
        const std::vector<std::string> expected =
            c.moved ? std::vector<std::string>{"[INF] [V2 RECORDER RUN CONTINUITY] a.wav -> b.wav target=1200 delta=" +
                                               std::string(c.off > 0 ? "-" : "+") + std::to_string(std::llabs(c.off))}
                    : std::vector<std::string>{};
        EXPECT_EQ(shoot.passLines(log), expected);
        // A move by rule is no sync by sound.
        EXPECT_FALSE(bClip->synced);
        EXPECT_TRUE(bClip->analysedNotSynced);
    }
}

TEST(RecorderRunsTest, PairsNeedAnchorsEndToEndWithinTwelveFrames)
{
    struct Case {
        int64_t anchorGap;  // cur's initial anchor less prev's, against prev's 1000 frames
        bool paired;
    };
    for (const Case c : {Case{1012, true}, Case{988, true}, Case{1013, false}, Case{987, false}}) {
        SCOPED_TRACE(c.anchorGap);
        Runs shoot;
        MediaLink* a = shoot.file("a.wav", 40.0);
        MediaLink* b = shoot.file("b.wav", 40.0);
        shoot.lay(0, a, 0, 0);
        shoot.lay(0, b, c.anchorGap, 5000);
        EXPECT_EQ(shoot.run(), c.paired);
        EXPECT_EQ(shoot.origin(b), c.paired ? 1000 : 5000);
    }
}

TEST(RecorderRunsTest, FilesThatCannotStartOrJoinAPairAreSkipped)
{
    Runs shoot;
    // No length in frames: it never starts a pair.
    MediaLink* empty = shoot.file("empty.wav", 40.0);
    empty->mediaFile->durationFrames = 0;
    MediaLink* afterEmpty = shoot.file("after_empty.wav", 40.0);
    shoot.lay(0, empty, 0, 0);
    shoot.lay(0, afterEmpty, 1000, 6000);
    // An audio-only file that lies on a video track only is no run link.
    MediaLink* onVideo = shoot.file("on_video.wav", 40.0);
    MediaLink* afterVideo = shoot.file("after_video.wav", 40.0);
    shoot.anchors[onVideo] = 0;
    shoot.videoClip(0, onVideo, 0, 0, 1000);
    shoot.lay(1, afterVideo, 1000, 6000);
    // Media without an initial anchor is no run link either.
    MediaLink* fresh = shoot.file("fresh.wav", 40.0);
    MediaLink* afterFresh = shoot.file("after_fresh.wav", 40.0);
    shoot.audioClip(2, fresh, 0, 0, 1000);
    shoot.lay(2, afterFresh, 1000, 6000);
    LogCapture log;
    EXPECT_FALSE(shoot.run());
    EXPECT_EQ(shoot.origin(afterEmpty), 6000);
    EXPECT_EQ(shoot.origin(afterVideo), 6000);
    EXPECT_EQ(shoot.origin(afterFresh), 6000);
    EXPECT_TRUE(shoot.passLines(log).empty());
}

TEST(RecorderRunsTest, AChainClosesFromItsFirstFileOnward)
{
    Runs shoot;
    MediaLink* a = shoot.file("a.wav", 40.0);
    MediaLink* b = shoot.file("b.wav", 40.0);
    MediaLink* c = shoot.file("c.wav", 40.0);
    // Laid on the track out of order: the run is walked by initial anchor.
    shoot.lay(0, c, 2000, 9000);
    shoot.lay(0, a, 0, 500);
    shoot.lay(0, b, 1000, 4000);
    EXPECT_TRUE(shoot.run());
    EXPECT_EQ(shoot.origin(b), 1500);
    EXPECT_EQ(shoot.origin(c), 2500);
    // Re-sorted by start after the moves.
    const auto order = shoot.trackOrder(0);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0]->mediaLink, a);
    EXPECT_EQ(order[1]->mediaLink, b);
    EXPECT_EQ(order[2]->mediaLink, c);
    EXPECT_EQ(shoot.sequence->duration, 3500);
}

TEST(RecorderRunsTest, ALinkOnTwoAudioTracksIsPairedOnEachAndMovesEverywhere)
{
    Runs shoot;
    MediaLink* a = shoot.file("a.wav", 40.0);
    MediaLink* b = shoot.file("b.wav", 40.0);
    MediaLink* c = shoot.file("c.wav", 40.0);
    shoot.lay(0, a, 0, 0);
    Clip* bLeft = shoot.lay(0, b, 1000, 3000);
    Clip* bRight = shoot.lay(1, b, 1000, 3000);
    // On the second track b is the first file and c follows it.
    shoot.lay(1, c, 2000, 8000);
    LogCapture log;
    EXPECT_TRUE(shoot.run());
    EXPECT_EQ(bLeft->start, 1000);
    EXPECT_EQ(bRight->start, 1000);
    EXPECT_EQ(shoot.origin(c), 2000);
    EXPECT_EQ(shoot.passLines(log), (std::vector<std::string>{
                                        "[INF] [V2 RECORDER RUN CONTINUITY] a.wav -> b.wav target=1000 delta=-2000",
                                        "[INF] [V2 RECORDER RUN CONTINUITY] b.wav -> c.wav target=2000 delta=-6000",
                                    }));
}

TEST(RecorderRunsTest, LockedClipsHoldUnlessBothFilesAreRunMembers)
{
    {
        // A plain audio file with a locked clip stays, its line says the move was blocked, and the
        // pass reports no change.
        Runs shoot;
        MediaLink* a = shoot.file("a.wav", 40.0);
        MediaLink* b = shoot.file("b.wav", 40.0);
        MediaLink* c = shoot.file("c.wav", 40.0);
        shoot.lay(0, c, 2000, 6000);  // already behind b as b stands; out of start order on the track
        shoot.lay(0, a, 0, 0);
        Clip* bClip = shoot.lay(0, b, 1000, 5000);
        bClip->locked = true;
        const auto before = shoot.trackOrder(0);
        LogCapture log;
        EXPECT_FALSE(shoot.run());
        EXPECT_EQ(shoot.origin(b), 5000);
        EXPECT_EQ(shoot.origin(c), 6000);
        EXPECT_FALSE(bClip->synced);
        EXPECT_EQ(shoot.trackOrder(0), before);
        EXPECT_EQ(shoot.passLines(log), (std::vector<std::string>{"[INF] [V2 RECORDER RUN CONTINUITY] a.wav -> b.wav "
                                                                   "target=1000 delta=-4000 blocked by a locked clip"}));
    }
    {
        // Two TrMic recordings of one run belong together: the lock gives way.
        Runs shoot;
        MediaLink* a = shoot.file("a_TrMic.wav", 40.0);
        MediaLink* b = shoot.file("b_TrMic.wav", 40.0);
        shoot.lay(0, a, 0, 0);
        Clip* bClip = shoot.lay(0, b, 1000, 5000);
        bClip->locked = true;
        LogCapture log;
        EXPECT_TRUE(shoot.run());
        EXPECT_EQ(shoot.origin(b), 1000);
        EXPECT_TRUE(bClip->locked);
        EXPECT_TRUE(log.has("[INF] [V2 RECORDER RUN CONTINUITY] a_TrMic.wav -> b_TrMic.wav target=1000 delta=-4000"));
    }
}

TEST(RecorderRunsTest, AfterAnMp3FileTheNextFileFollowsItsTrMicMate)
{
    Runs shoot;
    MediaLink* bed = shoot.file("p.mp3", 40.0);       // 1000 frames
    MediaLink* next = shoot.file("n.wav", 40.0);
    MediaLink* mate = shoot.file("m_trmic.wav", 60.0);  // ends 500 frames after the mp3
    shoot.lay(0, bed, 0, 0);
    shoot.lay(0, next, 1000, 6000);
    shoot.lay(1, mate, 0, 0);
    shoot.strong(bed, mate);
    LogCapture log;
    EXPECT_TRUE(shoot.run());
    EXPECT_EQ(shoot.origin(next), 1500);
    EXPECT_EQ(shoot.passLines(log),
              (std::vector<std::string>{"[INF] [V2 RECORDER RUN CONTINUITY] p.mp3 -> n.wav target=1500 delta=-4500"}));
}

// a.wav then c.mp3 on one track; c's TrMic recording on another, tied to c by a record that puts
// it 5 frames after c.
struct MateScene : Runs {
    MateScene(bool reversed, int64_t mateNow)
    {
        a = file("a.wav", 40.0);
        cur = file("c.mp3", 40.0);
        mate = file("c_trmic.wav", 40.0);
        lay(0, a, 0, 0);
        curClip = lay(0, cur, 1000, 3000);
        mateClip = lay(1, mate, 1000, mateNow);
        if (reversed)
            strong(mate, cur, -5);
        else
            strong(cur, mate, 5);
    }
    MediaLink* a;
    MediaLink* cur;
    MediaLink* mate;
    Clip* curClip;
    Clip* mateClip;
};

TEST(RecorderRunsTest, AnMp3FileTakesItsTrMicMateAlongByTheirRecord)
{
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        MateScene shoot(reversed, 7777);
        LogCapture log;
        EXPECT_TRUE(shoot.run());
        EXPECT_EQ(shoot.origin(shoot.cur), 1000);
        EXPECT_EQ(shoot.origin(shoot.mate), 1005);
        EXPECT_EQ(shoot.passLines(log),
                  (std::vector<std::string>{
                      "[INF] [V2 RECORDER RUN PAIR SHIFT] c.mp3 with c_trmic.wav delta=-2000 mateDelta=-6772",
                      "[INF] [V2 RECORDER RUN CONTINUITY] a.wav -> c.mp3 target=1000 delta=-2000"}));
        // The mate was seated by a record, the mp3 file only by the run rule.
        EXPECT_TRUE(shoot.mateClip->synced);
        EXPECT_FALSE(shoot.mateClip->analysedNotSynced);
        EXPECT_GE(shoot.mateClip->synchroCrossRatio, 1.0f);
        EXPECT_FALSE(shoot.curClip->synced);
    }
}

TEST(RecorderRunsTest, AMateAlreadyInPlaceIsStillMarkedSynced)
{
    MateScene shoot(false, 1005);
    shoot.mateClip->synchroCrossRatio = 0.4f;
    LogCapture log;
    EXPECT_TRUE(shoot.run());
    EXPECT_EQ(shoot.origin(shoot.mate), 1005);
    EXPECT_TRUE(shoot.mateClip->synced);
    EXPECT_FLOAT_EQ(shoot.mateClip->synchroCrossRatio, 1.0f);
    EXPECT_TRUE(log.has("[INF] [V2 RECORDER RUN PAIR SHIFT] c.mp3 with c_trmic.wav delta=-2000 mateDelta=+0"));
}

// A lock holds only its own file: the mate is seated against the mp3 file wherever that stays.
// The pair shift line reports the pair as it stands when the file or its mate moved, as blocked
// when locks held both; the continuity line says blocked when the file itself stayed.
TEST(RecorderRunsTest, LocksHoldTheMp3FileAndItsMateEachOnItsOwn)
{
    struct Case {
        const char* name;
        bool curLocked, mateLocked;
        int64_t cur, mate;
        bool changed;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"mp3 file locked", true, false, 3000, 3005, true,
         {"[INF] [V2 RECORDER RUN PAIR SHIFT] c.mp3 with c_trmic.wav delta=+0 mateDelta=-4772",
          "[INF] [V2 RECORDER RUN CONTINUITY] a.wav -> c.mp3 target=1000 delta=-2000 blocked by a locked clip"}},
        {"mate locked", false, true, 1000, 7777, true,
         {"[INF] [V2 RECORDER RUN PAIR SHIFT] c.mp3 with c_trmic.wav delta=-2000 mateDelta=-6772",
          "[INF] [V2 RECORDER RUN CONTINUITY] a.wav -> c.mp3 target=1000 delta=-2000"}},
        {"both locked", true, true, 3000, 7777, false,
         {"[INF] [V2 RECORDER RUN PAIR SHIFT] c.mp3 with c_trmic.wav delta=+0 mateDelta=-4772 blocked by a locked clip",
          "[INF] [V2 RECORDER RUN CONTINUITY] a.wav -> c.mp3 target=1000 delta=-2000 blocked by a locked clip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MateScene shoot(false, 7777);
        shoot.curClip->locked = c.curLocked;
        shoot.mateClip->locked = c.mateLocked;
        LogCapture log;
        EXPECT_EQ(shoot.run(), c.changed);
        EXPECT_EQ(shoot.origin(shoot.cur), c.cur);
        EXPECT_EQ(shoot.origin(shoot.mate), c.mate);
        EXPECT_EQ(shoot.passLines(log), c.lines);
        // Only a mate seated by its record is marked synced.
        EXPECT_EQ(shoot.mateClip->synced, !c.mateLocked);
        EXPECT_FALSE(shoot.curClip->synced);
    }
}

// p1.mp3 (1000 frames) sits at 100 now, so its end T0 is 1100; p2.mp3 followed it before sync.
struct Mp3Pair : Runs {
    explicit Mp3Pair(int64_t off, double prevSeconds = 40.0, double curSeconds = 40.0, int64_t prevNow = 100)
    {
        prev = file("p1.mp3", prevSeconds);
        cur = file("p2.mp3", curSeconds);
        lay(0, prev, 0, prevNow);
        t0 = prevNow + prev->mediaFile->durationFrames;
        curClip = lay(0, cur, prev->mediaFile->durationFrames, t0 + off);
    }
    // A TrMic recording of cur on its own track, tied to it by a record (it sits where cur sits).
    MediaLink* mateOfCur(int64_t now)
    {
        MediaLink* mate = file("p2_trmic.wav", 40.0);
        lay(1, mate, anchors[cur], now);
        strong(cur, mate);
        return mate;
    }
    MediaLink* prev;
    MediaLink* cur;
    Clip* curClip;
    int64_t t0;
};

TEST(RecorderRunsTest, ConsecutiveMp3FilesKeepSmallMarginsAndADeadBand)
{
    struct Case {
        int64_t off;     // cur's start less prev's end, as sync left them
        int64_t target;  // where cur ends up, relative to T0; kStays when it is not moved
        bool forced;     // moved over a locked clip
    };
    constexpr int64_t kStays = INT64_MIN;
    const Case cases[] = {
        {5, 3, true},        // within 8 and more than 1 late: the standard margin, a small nudge
        {2, 3, true},        //
        {1, kStays, false},  // within 8, at most 1 late, no late mate
        {0, kStays, false},
        {-8, kStays, false},
        {8, kStays, false},    // margin 3 is 5 away: dead band
        {12, kStays, false},   // 9 away
        {28, kStays, false},   // 25 away, the band's edge
        {29, 3, true},         // 26 away
        {40, 3, true},
        {-9, kStays, false},   // a small overlap: margin 3, but 12 away
        {-24, 3, false},       // 27 away, moved but not over a lock
        {-25, kStays, false},  // a large overlap goes to T0 itself, 25 away
        {-26, 0, false},
        {-1000, 0, false},
    };
    for (const Case& c : cases) {
        for (const bool locked : {false, true}) {
            SCOPED_TRACE(testing::Message() << "off=" << c.off << " locked=" << locked);
            Mp3Pair shoot(c.off);
            shoot.curClip->locked = locked;
            LogCapture log;
            const bool moves = c.target != kStays && (!locked || c.forced);
            EXPECT_EQ(shoot.run(), moves);
            EXPECT_EQ(shoot.origin(shoot.cur), shoot.t0 + (moves ? c.target : c.off));
            if (c.target != kStays) {
                // An unforced move a lock held still writes its line, as blocked.
                const int64_t delta = c.target - c.off;
                EXPECT_EQ(shoot.passLines(log),
                          (std::vector<std::string>{"[INF] [V2 RECORDER RUN CONTINUITY] p1.mp3 -> p2.mp3 target=" +
                                                    std::to_string(shoot.t0 + c.target) + " delta=" +
                                                    (delta >= 0 ? "+" : "") + std::to_string(delta) +
                                                    (moves ? "" : " blocked by a locked clip")}));
            } else {
                EXPECT_TRUE(log.containing("[V2 RECORDER RUN").empty());
            }
        }
    }
}

TEST(RecorderRunsTest, AtTheOpeningAShortSecondMp3GetsATwoSecondLead)
{
    struct Case {
        double prevSeconds, curSeconds;
        int64_t off;
        int64_t target;  // relative to T0
    };
    const Case cases[] = {
        {1000.0, 100.0, 1, 50},   // short and less than half as long: 2 s after prev's end
        {1000.0, 600.0, 1, 0},    // more than half as long: at prev's end
        {4000.0, 1600.0, -2, 0},  // 1500 s or more: at prev's end
        {1000.0, 100.0, 3, 3},    // not abutting: the standard margin (already there)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prevSeconds << "/" << c.curSeconds << " off=" << c.off);
        Mp3Pair shoot(c.off, c.prevSeconds, c.curSeconds, 0);
        shoot.curClip->locked = true;  // the opening rule moves over locks
        shoot.run();
        EXPECT_EQ(shoot.origin(shoot.cur), shoot.t0 + c.target);
    }
}

TEST(RecorderRunsTest, ASecondaryBedOverlappingItsPredecessorIsPushedBehindIt)
{
    struct Case {
        int quality;
        bool videoRecord;
        int64_t target;  // relative to T0
    };
    for (const Case c : {Case{4, false, 51}, Case{4, true, -20}, Case{3, false, -20}}) {
        SCOPED_TRACE(testing::Message() << "quality=" << c.quality << " video=" << c.videoRecord);
        Mp3Pair shoot(-20);
        // A mixed scene: a long recorder and two cameras. p1.mp3 is the primary bed.
        MediaLink* rec = shoot.file("rec.wav", 600.0);
        MediaLink* camA = shoot.file("A001.MP4", 40.0, true);
        MediaLink* camB = shoot.file("B001.MP4", 40.0, true);
        shoot.lay(2, rec, 50000, 50000);
        shoot.anchors[camA] = 0;
        shoot.anchors[camB] = 0;
        shoot.videoClip(0, camA, 0, 0, 1000);
        shoot.videoClip(1, camB, 0, 0, 1000);
        if (c.videoRecord)
            shoot.strong(shoot.cur, camA);
        shoot.curClip->locked = true;
        shoot.run(c.quality);
        EXPECT_EQ(shoot.origin(shoot.cur), shoot.t0 + c.target);
    }
}

TEST(RecorderRunsTest, APileAnchoredRunPutsTheNextMp3AtTheEndOfTheOneBefore)
{
    struct Case {
        int64_t off;
        bool moved;
    };
    for (const Case c : {Case{40, true}, Case{2, true}, Case{-30, true}, Case{12, false}, Case{-25, false}}) {
        SCOPED_TRACE(c.off);
        Mp3Pair shoot(c.off);
        shoot.curClip->locked = true;
        EXPECT_EQ(shoot.run(4, true), c.moved);
        EXPECT_EQ(shoot.origin(shoot.cur), shoot.t0 + (c.moved ? 0 : c.off));
    }
}

TEST(RecorderRunsTest, TheTrMicMateOfTheSecondMp3SteersTheMargin)
{
    {
        // A mate at the very start holds a slightly late file where it is.
        Mp3Pair shoot(6);
        shoot.mateOfCur(0);
        EXPECT_FALSE(shoot.run());
        EXPECT_EQ(shoot.origin(shoot.cur), shoot.t0 + 6);
        Mp3Pair without(6);
        EXPECT_TRUE(without.run());
        EXPECT_EQ(without.origin(without.cur), without.t0 + 3);
    }
    {
        // A late mate gives an abutting file the standard margin; a nudge leaves the mate alone.
        Mp3Pair shoot(0);
        MediaLink* mate = shoot.mateOfCur(5000);
        EXPECT_TRUE(shoot.run());
        EXPECT_EQ(shoot.origin(shoot.cur), shoot.t0 + 3);
        EXPECT_EQ(shoot.origin(mate), 5000);
        Mp3Pair without(0);
        EXPECT_FALSE(without.run());
    }
    {
        // A clear move takes the mate along, over its lock too.
        Mp3Pair shoot(40);
        MediaLink* mate = shoot.mateOfCur(5000);
        shoot.sequence->audioTracks[1]->clips.front()->locked = true;
        LogCapture log;
        EXPECT_TRUE(shoot.run());
        EXPECT_EQ(shoot.origin(shoot.cur), 1103);
        EXPECT_EQ(shoot.origin(mate), 1103);
        EXPECT_EQ(shoot.passLines(log),
                  (std::vector<std::string>{
                      "[INF] [V2 RECORDER RUN PAIR SHIFT] p2.mp3 with p2_trmic.wav delta=-37 mateDelta=-3897",
                      "[INF] [V2 RECORDER RUN CONTINUITY] p1.mp3 -> p2.mp3 target=1103 delta=-37"}));
    }
}

TEST(RecorderRunsTest, TrMicRecordingsThatLayEndToEndCarryTheSecondMp3ToTheirEnd)
{
    struct Case {
        int64_t prevMateNow;
        int64_t curTarget;  // absolute
    };
    // The first mate (2500 frames) ends at 2600, well beyond T0 + 1000 = 2100; at -500 it ends
    // at 2000 and the ordinary margins apply (p2 is 1 frame late: it stays).
    for (const Case c : {Case{100, 2600}, Case{-500, 1101}}) {
        SCOPED_TRACE(c.prevMateNow);
        Mp3Pair shoot(1);
        MediaLink* prevMate = shoot.file("m1_trmic.wav", 100.0);
        MediaLink* curMate = shoot.file("m2_trmic.wav", 100.0);
        shoot.lay(1, prevMate, 0, c.prevMateNow);
        shoot.lay(1, curMate, 2500, 120);
        shoot.strong(shoot.prev, prevMate);
        shoot.strong(shoot.cur, curMate);
        LogCapture log;
        shoot.run();
        EXPECT_EQ(shoot.origin(shoot.cur), c.curTarget);
        if (c.curTarget == 2600) {
            EXPECT_EQ(shoot.origin(curMate), 2600);
            EXPECT_TRUE(log.has("[INF] [V2 RECORDER RUN CONTINUITY] p1.mp3 -> p2.mp3 target=2600 delta=+1499 "
                                "(via TrMic mate end m1_trmic.wav)"));
        } else {
            EXPECT_EQ(shoot.origin(curMate), 120);
            EXPECT_TRUE(log.containing("[V2 RECORDER RUN").empty());
        }
    }
}


// Two 40 s TrMic files (1000 frames each) at 0 and 1000 before sync, then a long TrMic recording
// at 2000 that sound anchored to a camera.
struct AnchoredRun : Runs {
    AnchoredRun(int64_t r1Now, int64_t r2Now, int64_t bigNow, double bigSeconds = 7200.0)
    {
        r1 = file("r1_trmic.wav", 40.0);
        r2 = file("r2_trmic.wav", 40.0);
        big = file("big_trmic.wav", bigSeconds);
        cam = file("A001.MP4", 600.0, true);
        lay(0, r1, 0, r1Now);
        lay(0, r2, 1000, r2Now);
        lay(0, big, 2000, bigNow);
        anchors[cam] = 2000;
        videoClip(0, cam, static_cast<int>(bigNow), 0, 15000);
        strong(big, cam);
    }
    MediaLink* r1;
    MediaLink* r2;
    MediaLink* big;
    MediaLink* cam;
};

TEST(RecorderRunsTest, AShortAnchoredRecordingLeavesItsPairAlone)
{
    // 59 minutes: anchored, so no continuity move, but too short to restore the run before it.
    AnchoredRun shoot(500, 1500, 9000, 59 * 60.0);
    LogCapture log;
    EXPECT_FALSE(shoot.run());
    EXPECT_EQ(shoot.origin(shoot.big), 9000);
    EXPECT_EQ(shoot.origin(shoot.r2), 1500);
    EXPECT_TRUE(shoot.passLines(log).empty());
}

TEST(RecorderRunsTest, TheRunBeforeALongAnchoredRecordingReturnsToItsInitialPlaces)
{
    AnchoredRun shoot(500, 1500, 2000);
    // r1 brings its strongly matched partner along; a weak match stays behind.
    MediaLink* partner = shoot.file("x1.wav", 40.0);
    MediaLink* weak = shoot.file("x2.wav", 40.0);
    shoot.lay(1, partner, 0, 7000);
    shoot.lay(2, weak, 0, 8000);
    shoot.strong(partner, shoot.r1);
    shoot.strong(shoot.r1, weak, 0, 0.7f);
    shoot.sequence->audioTracks[0]->clips.front()->locked = true;  // restoring moves over locks
    LogCapture log;
    EXPECT_TRUE(shoot.run());
    EXPECT_EQ(shoot.origin(shoot.r1), 0);
    EXPECT_EQ(shoot.origin(shoot.r2), 1000);
    EXPECT_EQ(shoot.origin(partner), 6500);
    EXPECT_EQ(shoot.origin(weak), 8000);
    EXPECT_EQ(shoot.origin(shoot.big), 2000);
    EXPECT_EQ(shoot.passLines(log), (std::vector<std::string>{
                                        "[INF] [V2 RECORDER RUN PREFIX NLE] r2_trmic.wav -> 1000 (delta=-500)",
                                        "[INF] [V2 RECORDER RUN PREFIX NLE] r1_trmic.wav -> 0 (delta=-500)",
                                    }));
}

TEST(RecorderRunsTest, APrefixFileWithinTwelveFramesOfItsAnchorStays)
{
    AnchoredRun shoot(13, 1012, 2000);
    LogCapture log;
    EXPECT_TRUE(shoot.run());
    EXPECT_EQ(shoot.origin(shoot.r1), 0);
    EXPECT_EQ(shoot.origin(shoot.r2), 1012);
    EXPECT_EQ(shoot.passLines(log),
              (std::vector<std::string>{"[INF] [V2 RECORDER RUN PREFIX NLE] r1_trmic.wav -> 0 (delta=-13)"}));
}

TEST(RecorderRunsTest, TheWalkBackTakesOnlyRunFilesNotAnchoredThemselves)
{
    struct Case {
        const char* name;
        double seconds;
        bool mp3Record;  // a strong record with an mp3 file on another track
        bool restored;
    };
    const Case cases[] = {
        {"day_tr1.wav", 25 * 60.0, false, false},
        {"day_tr1.wav", 35 * 60.0, false, true},
        {"day_TRLR.wav", 35 * 60.0, false, true},
        {"day.wav", 35 * 60.0, false, false},
        {"day_trmic.wav", 10 * 60.0, false, true},
        {"day_trmic.wav", 10 * 60.0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.seconds << " mp3=" << c.mp3Record);
        Runs shoot;
        MediaLink* first = shoot.file("first_trmic.wav", 40.0);
        MediaLink* before = shoot.file(c.name, c.seconds);
        MediaLink* big = shoot.file("big_tr1.wav", 7200.0);
        MediaLink* cam = shoot.file("A001.MP4", 600.0, true);
        const int64_t beforeDur = before->mediaFile->durationFrames;
        shoot.lay(0, first, -1000, -500);
        shoot.lay(0, before, 0, 500);
        shoot.lay(0, big, beforeDur, beforeDur);
        shoot.videoClip(0, cam, static_cast<int>(beforeDur), 0, 1000);
        shoot.strong(big, cam);
        if (c.mp3Record) {
            MediaLink* bed = shoot.file("bed.mp3", 600.0);
            shoot.lay(1, bed, 0, 500);
            shoot.strong(before, bed);
        }
        shoot.run();
        EXPECT_EQ(shoot.origin(before), c.restored ? 0 : 500);
        // The walk goes on past a restored file, and stops for good where it stops.
        EXPECT_EQ(shoot.origin(first), c.restored ? -1000 : -500);
        // The recording is lifted behind a file left where sync put it.
        EXPECT_EQ(shoot.origin(big), beforeDur + (c.restored ? 0 : 500));
    }
}

TEST(RecorderRunsTest, AnAnchoredRecordingIsOnlyEverLiftedLater)
{
    struct Case {
        int64_t early;  // how far the recording sits before its initial anchor
        bool lifted;
    };
    for (const Case c : {Case{80, false}, Case{100, false}, Case{101, true}, Case{-600, false}}) {
        for (const bool locked : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.early << (locked ? " locked" : ""));
            AnchoredRun shoot(0, 1000, 2000 - c.early);
            // A partner with no clip on the sequence counts as a member but does not move.
            MediaLink* offline = shoot.file("offline.wav", 40.0);
            shoot.strong(offline, shoot.big);
            // The lift carries locked members too.
            for (Clip* clip : shoot.sequence->allClips())
                clip->locked = locked;
            LogCapture log;
            EXPECT_EQ(shoot.run(), c.lifted);
            EXPECT_EQ(shoot.origin(shoot.big), c.lifted ? 2000 : 2000 - c.early);
            EXPECT_EQ(shoot.origin(shoot.cam), c.lifted ? 2000 : 2000 - c.early);
            const std::vector<std::string> expected =
                c.lifted ? std::vector<std::string>{"[INF] [V2 RECORDER RUN ISLAND LIFT] big_trmic.wav -> 2000 (delta=+" +
                                                    std::to_string(c.early) + " members=3)"}
                         : std::vector<std::string>{};
            EXPECT_EQ(shoot.passLines(log), expected);
        }
    }
}

TEST(RecorderRunsTest, TheLiftClearsTheRestoredFileBefore)
{
    // r2 comes back to 1000 and ends at 2000; the recording's own anchor is 1990 (sound put it
    // at 1700): it goes behind r2, not to its anchor.
    Runs shoot;
    MediaLink* r2 = shoot.file("r2_trmic.wav", 40.0);
    MediaLink* big = shoot.file("big_trmic.wav", 7200.0);
    MediaLink* bed = shoot.file("bed.mp3", 7200.0);
    shoot.lay(0, r2, 1000, 1500);
    shoot.lay(0, big, 1990, 1700);
    shoot.lay(1, bed, 1990, 1700);
    shoot.strong(big, bed).rates.grade = 0.7f;  // anchors (mp3), but no island partner
    LogCapture log;
    EXPECT_TRUE(shoot.run());
    EXPECT_EQ(shoot.origin(r2), 1000);
    EXPECT_EQ(shoot.origin(big), 2000);
    EXPECT_EQ(shoot.origin(bed), 1700);
    EXPECT_EQ(shoot.passLines(log), (std::vector<std::string>{
                                        "[INF] [V2 RECORDER RUN PREFIX NLE] r2_trmic.wav -> 1000 (delta=-500)",
                                        "[INF] [V2 RECORDER RUN ISLAND LIFT] big_trmic.wav -> 2000 (delta=+300 members=1)",
                                    }));
}

}  // namespace
