/*
 * Checks the two phases of engine_v2::applyTrackContinuityRescue on small hand-built timelines.
 * The first phase takes neighbouring files of one camera family on a video track and moves the
 * earlier to frame 0 and the later behind it. The second hands a file left near the start over to
 * a far later video of another family, on the strength of a match record. RescueShoot holds the
 * timeline, records and anchors the pass reads, so a test lays its clips, anchors and records
 * before calling run(), then compares origins, clip flags and log lines. Most limits are tested
 * from both sides, one frame or a small step apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/LogCapture.h"
#include "IterativeFixture.h"
#include "enginev2/TrackContinuityRescue.h"
#include "model/Clip.h"
#include "model/Sequence.h"
#include "model/Track.h"

using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

constexpr int kHop = 220;

// A shoot with the pass's inputs: initial anchors and records in timeline frames.
struct RescueShoot {
    IterativeShoot shoot;
    // Pre-sync origin of a link. A link without an entry has no known place before syncing, and
    // that alone keeps its pair from being rescued.
    std::map<MediaLink*, int64_t> anchors;

    // A durationFrames of 0 stands for an unknown length, which leaves the pair's gap without a
    // limit from the file's length. The default of 200 seconds puts a file on the long side of the
    // short-pair rule.
    MediaLink* video(const std::string& name, double seconds = 200.0, int durationFrames = 0)
    {
        MediaLink* link = shoot.media(name, seconds, true);
        link->mediaFile->durationFrames = durationFrames;
        return link;
    }
    MediaLink* audio(const std::string& name, double seconds = 600.0) { return shoot.media(name, seconds, false); }

    // The anchor belongs to the link, not to the clip, so a later call with an anchor for the same
    // link replaces it. The clip is returned so that a test can lock it or mark it as solved.
    Clip* onVideo(int track, MediaLink* link, int origin, std::optional<int64_t> anchor = std::nullopt)
    {
        if (anchor)
            anchors[link] = *anchor;
        return shoot.videoClip(track, link, origin);
    }

    // A handoff-grade record: v lies `vAfterPartner` frames after the partner.
    MatchTableRecord& handoffRecord(MediaLink* partner, MediaLink* v, float grade, long long vAfterPartner,
                                    float refineRate = 0.98f, float maxRate = 0.95f)
    {
        // The partner is side a and v side b, so the offset is positive when v starts later. The
        // default rates lie a little above the limits of 0.97 and 0.9 tested in
        // HandoffRecordsAndPlaces.
        MatchTableRecord& r = shoot.record(partner, v, grade, vAfterPartner);
        r.rates.refineRate = refineRate;
        r.rates.maxRate = maxRate;
        return r;
    }

    // Returns what the pass reports: true when it changed the timeline, false also when it picked
    // a pair or a handoff but locks left nothing to move.
    bool run()
    {
        return engine_v2::applyTrackContinuityRescue(shoot.sequence, shoot.records, anchors, kHop,
                                                     IterativeShoot::kFps, IterativeShoot::kRate);
    }

    // Smallest clip start - in point of the link, as the timeline stands.
    int64_t origin(const MediaLink* link) const
    {
        // Stays at INT64_MAX for a link without clips. The in point is taken off because a trimmed
        // clip starts later than its file would: a start of 150 with an in point of 50 gives
        // origin 100.
        int64_t best = INT64_MAX;
        for (const Clip* clip : shoot.sequence->allClips())
            if (clip->mediaLink == link)
                best = std::min<int64_t>(best, static_cast<int64_t>(clip->start) - clip->in);
        return best;
    }

    // Tests call front() on the result, so the link must have at least one clip on the timeline.
    std::vector<const Clip*> clipsOf(const MediaLink* link) const
    {
        std::vector<const Clip*> out;
        for (const Clip* clip : shoot.sequence->allClips())
            if (clip->mediaLink == link)
                out.push_back(clip);
        return out;
    }

    // Clip starts track by track, in track order: any move or re-sort shows.
    std::vector<std::vector<int>> layout() const
    {
        std::vector<std::vector<int>> out;
        for (const auto& track : shoot.sequence->videoTracks) {
            // The row is added before its clips are read, so an empty track still has a row and
            // the later tracks keep their index in the comparison.
            out.emplace_back();
            for (const Clip* clip : track->clips)
                out.back().push_back(clip->start);
        }
        for (const auto& track : shoot.sequence->audioTracks) {
            out.emplace_back();
            for (const Clip* clip : track->clips)
                out.back().push_back(clip->start);
        }
        return out;
    }
};

// Holds when each clip of the link carries the full mark of a move: synced, no analysed-not-synced
// flag, no lock and a ratio of at least 1. One clip that falls short fails the link; a link
// without clips passes.
bool markedSynced(const RescueShoot& s, const MediaLink* link)
{
    for (const Clip* clip : s.clipsOf(link))
        if (!clip->synced || clip->analysedNotSynced || clip->locked || clip->synchroCrossRatio < 1.0f)
            return false;
    return true;
}

TEST(TrackContinuityRescue, NothingToDoLeavesTheSequenceAlone)
{
    EXPECT_FALSE(engine_v2::applyTrackContinuityRescue(nullptr, {}, {}, kHop, 25.0, 11025.0));

    {
        RescueShoot s;
        MediaLink* rec = s.audio("REC_A.WAV");
        s.shoot.audioClip(0, rec, 100);
        EXPECT_FALSE(s.run()) << "no video track";
    }

    // One camera-family file per track: files without a family (digits first, or an extension
    // outside mp4/mov/mxf) do not count, so no pair and no handoff, whatever the records say.
    RescueShoot s;
    MediaLink* earlier = s.video("CAM0101.MP4", 200.0, 5000);
    MediaLink* plain = s.video("0002.MP4");
    MediaLink* other = s.video("GX010201.MP4");
    MediaLink* mts = s.video("CAM0102.MTS");
    // If 0002.MP4 counted, it would form a rescuable pair with CAM0101.MP4: the gap is 5000 and
    // the origins are 20000 and 100.
    s.onVideo(0, plain, 20000, 0);
    s.onVideo(0, earlier, 100, 5000);
    s.onVideo(1, other, 20000, 20000);
    s.onVideo(1, mts, 300, 100);
    // Grade, rates and distance would all do for a handoff. It fails because CAM0101.MP4 is the
    // first family file of its track once 0002.MP4 is left out, and CAM0102.MTS has no family.
    s.handoffRecord(other, earlier, 0.9f, 300);
    s.handoffRecord(other, mts, 0.9f, 300);
    const auto before = s.layout();
    LogCapture log;
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.layout(), before);
    EXPECT_TRUE(log.lines().empty());
}

// A pair is rescued when its anchor gap is above 0, at most 6000 frames and at most the earlier
// file's length plus 12, when the later file starts at 1200 or before, and when the earlier one
// sits at least 10000 frames after it. A pair that misses one of these is left alone without a log
// line.
TEST(TrackContinuityRescue, PairThresholds)
{
    struct Case {
        const char* what;
        std::optional<int64_t> anchorPrev, anchorNext;
        int durationFrames;  // of the earlier file; 0 = unknown
        int originPrev, originNext;
        bool rescued;
    };
    // Each refused row breaks one limit and keeps the others. A length of 7000 takes the length
    // limit out of play around a gap of 6000, while a length of 4000 lets 4012 pass and stops
    // 4013. The row at 1200 meets two limits exactly, as 11200 - 1200 is 10000; at 1201 the
    // earlier file is 18799 frames away, so only the start is at fault.
    const Case cases[] = {
        {"back to back", 0, 5000, 5000, 20000, 100, true},
        {"gap 0", 0, 0, 5000, 20000, 100, false},
        {"gap 6000", 0, 6000, 7000, 20000, 100, true},
        {"gap 6001", 0, 6001, 7000, 20000, 100, false},
        {"gap 6000 with unknown duration", 1000, 7000, 0, 20000, 100, true},
        {"gap duration + 12", 0, 4012, 4000, 20000, 100, true},
        {"gap duration + 13", 0, 4013, 4000, 20000, 100, false},
        {"later file not in anchors", 0, std::nullopt, 5000, 20000, 100, false},
        {"earlier file not in anchors", std::nullopt, 5000, 5000, 20000, 100, false},
        {"later file at 1200", 0, 5000, 5000, 11200, 1200, true},
        {"later file at 1201", 0, 5000, 5000, 20000, 1201, false},
        {"later file before zero", 0, 5000, 5000, 20000, -400, true},
        {"earlier file 10000 later", 0, 5000, 5000, 10100, 100, true},
        {"earlier file 9999 later", 0, 5000, 5000, 10099, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RescueShoot s;
        MediaLink* prev = s.video("CAM0101.MP4", 300.0, c.durationFrames);
        MediaLink* next = s.video("CAM0102.MP4", 300.0);
        // The later file first on the track: a rescue re-sorts it behind the earlier one.
        s.onVideo(0, next, c.originNext, c.anchorNext);
        s.onVideo(0, prev, c.originPrev, c.anchorPrev);
        // Set beforehand so that markedSynced can show that the rescue clears the flag.
        for (Clip* clip : s.shoot.sequence->allClips())
            clip->analysedNotSynced = true;
        const auto before = s.layout();
        LogCapture log;
        EXPECT_EQ(s.run(), c.rescued);
        if (c.rescued) {
            // Both anchors can be read here, since the rows without one expect no rescue.
            const int64_t gap = *c.anchorNext - *c.anchorPrev;
            EXPECT_EQ(s.origin(prev), 0);
            // The later file lands 3 frames beyond the anchor gap: a gap of 5000 puts it at 5003.
            EXPECT_EQ(s.origin(next), gap + 3);
            EXPECT_TRUE(markedSynced(s, prev));
            EXPECT_TRUE(markedSynced(s, next));
            EXPECT_TRUE(log.has("[INF] [V2 TRACK CONTINUITY RESCUE] CAM0101.MP4 before CAM0102.MP4 gap=" +
                                std::to_string(gap)));
            const auto& clips = s.shoot.sequence->videoTracks[0]->clips;
            EXPECT_EQ(clips.front()->mediaLink, prev) << "tracks are re-sorted";
            // The sequence length has to follow the move. With a gap of 5000 the timeline ends at
            // 5103, though the earlier file's clip began at 20000 before.
            EXPECT_EQ(s.shoot.sequence->duration, gap + 3 + 100);
        } else {
            EXPECT_EQ(s.layout(), before);
            EXPECT_TRUE(log.lines().empty());
            EXPECT_FALSE(s.clipsOf(next).front()->synced);
        }
    }
}

// Places and gap fit a rescue in all rows, so the outcome hangs on the seats the files already
// have and on their lengths.
TEST(TrackContinuityRescue, SolvedSeatsAndTheShortPairRule)
{
    // Skip leaves the pair alone and writes a line about the earlier file's seat; Silent leaves it
    // alone without a word.
    enum Outcome { Rescue, Skip, Silent };
    struct Side {
        bool synced;
        float ratio;
        bool analysedNotSynced;
    };
    const Side unsolved{false, 0.0f, true};
    const Side strict{true, 1.0f, false};
    const Side loose{true, 1.0f, true};  // solved seat, but still flagged analysed-not-synced
    struct Case {
        const char* what;
        double prevSeconds, nextSeconds;
        Side prev, next;
        Outcome expect;
    };
    // With a long file in the pair only the earlier file's seat counts: synced, or a ratio from
    // 0.999 up, gives Skip even if the clip is still flagged. With two short files a strict seat
    // of the later one ends the matter silently, and otherwise a seat of the earlier one gives
    // Skip. The last row mixes the lengths and follows the long rule: two short files with these
    // seats would be Silent.
    const Case cases[] = {
        {"long: earlier synced", 200, 200, {true, 0.0f, false}, unsolved, Skip},
        {"long: earlier at ratio 0.999", 200, 200, {false, 0.999f, true}, unsolved, Skip},
        {"long: earlier at ratio 0.998", 200, 200, {false, 0.998f, true}, unsolved, Rescue},
        {"long: earlier loosely solved", 200, 200, loose, unsolved, Skip},
        {"long: later solved does not matter", 200, 200, unsolved, strict, Rescue},
        {"short: earlier strictly solved", 60, 60, strict, unsolved, Skip},
        {"short: later strictly solved", 60, 60, unsolved, strict, Silent},
        {"short: later strictly, earlier loosely", 60, 60, loose, strict, Silent},
        {"short: both loosely solved", 60, 60, loose, loose, Skip},
        {"short: neither solved", 60, 60, unsolved, unsolved, Rescue},
        {"one short, one long", 60, 200, loose, strict, Skip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RescueShoot s;
        // The length in frames follows the seconds at 25 per second, so even the 60-second file
        // has 1500 frames and the gap of 1000 stays within it.
        MediaLink* prev = s.video("CAM0101.MP4", c.prevSeconds, static_cast<int>(c.prevSeconds * 25));
        MediaLink* next = s.video("CAM0102.MP4", c.nextSeconds);
        Clip* prevClip = s.onVideo(0, prev, 20000, 0);
        Clip* nextClip = s.onVideo(0, next, 100, 1000);
        // The bindings are copies, but clip is a pointer, so the flags reach the clips on the
        // timeline.
        for (auto [clip, side] : {std::pair{prevClip, c.prev}, std::pair{nextClip, c.next}}) {
            clip->synced = side.synced;
            clip->synchroCrossRatio = side.ratio;
            clip->analysedNotSynced = side.analysedNotSynced;
        }
        LogCapture log;
        EXPECT_EQ(s.run(), c.expect == Rescue);
        EXPECT_EQ(log.has("[INF] [V2 TRACK CONTINUITY RESCUE SKIP] CAM0101.MP4 already has a solved seat"), c.expect == Skip);
        if (c.expect == Rescue) {
            EXPECT_EQ(s.origin(prev), 0);
            EXPECT_EQ(s.origin(next), 1003);
        } else {
            // The count shows that Skip writes its one line and nothing else, and that Silent
            // writes none.
            EXPECT_EQ(log.lines().size(), c.expect == Skip ? 1u : 0u);
            EXPECT_EQ(s.origin(prev), 20000);
            EXPECT_EQ(s.origin(next), 100);
        }
    }
}

// A pair skipped for its solved seat does not use up the call: the search goes on along the track.
// A pair that is picked but blocked by locks does end it, as
// RescueThatLocksLeaveNothingToMoveIsBlocked shows.
TEST(TrackContinuityRescue, SkipGoesOnToTheNextPairOfTheTrack)
{
    RescueShoot s;
    MediaLink* a = s.video("CAM0101.MP4");
    MediaLink* b = s.video("CAM0102.MP4");
    MediaLink* c = s.video("GX010201.MP4");
    MediaLink* d = s.video("GX010202.MP4");
    // The synced flag alone makes a solved seat for files of this length; the ratio is not set
    // here.
    s.onVideo(0, a, 20000, 0)->synced = true;
    s.onVideo(0, b, 100, 5000);
    s.onVideo(0, c, 30000, 20000);
    s.onVideo(0, d, 500, 25000);
    LogCapture log;
    EXPECT_TRUE(s.run());
    EXPECT_TRUE(log.has("[INF] [V2 TRACK CONTINUITY RESCUE SKIP] CAM0101.MP4 already has a solved seat"));
    EXPECT_TRUE(log.has("[INF] [V2 TRACK CONTINUITY RESCUE] GX010201.MP4 before GX010202.MP4 gap=5000"));
    EXPECT_EQ(s.origin(a), 20000);
    EXPECT_EQ(s.origin(b), 100);
    // The earlier file goes to frame 0 and not to its anchor of 20000. Only the difference of the
    // anchors, 25000 - 20000, shapes the new places.
    EXPECT_EQ(s.origin(c), 0);
    EXPECT_EQ(s.origin(d), 5003);
}

TEST(TrackContinuityRescue, EqualAnchorsOrderByFileName)
{
    // Same anchor for the earlier two: by name, "CAM0101.MP4" sorts before "CAM0101A.MP4"
    // whatever the clip order, so the pair to rescue is (CAM0101A, CAM0102).
    RescueShoot s;
    MediaLink* second = s.video("CAM0101A.MP4");
    MediaLink* first = s.video("CAM0101.MP4");
    MediaLink* next = s.video("CAM0102.MP4");
    // CAM0101.MP4 would meet the limits with CAM0102.MP4 as well, with a gap of 5000 and origins
    // 40000 and 100, so a wrong order would show as the wrong file at 0. In the right order the
    // two equal anchors make a pair with gap 0, which is passed over.
    s.onVideo(0, second, 20000, 0);
    s.onVideo(0, first, 40000, 0);
    s.onVideo(0, next, 100, 5000);
    LogCapture log;
    EXPECT_TRUE(s.run());
    EXPECT_TRUE(log.has("[INF] [V2 TRACK CONTINUITY RESCUE] CAM0101A.MP4 before CAM0102.MP4 gap=5000"));
    EXPECT_EQ(s.origin(second), 0);
    EXPECT_EQ(s.origin(first), 40000);
}

// Links whose origin lies within 48 frames of the later file's old origin go along by the same
// shift, whatever their track. With the later file at 100 that takes in 52 and 148 and leaves 149
// behind.
TEST(TrackContinuityRescue, WhatSitsWithTheLaterFileMovesWithIt)
{
    RescueShoot s;
    MediaLink* prev = s.video("CAM0101.MP4", 300.0, 7500);
    MediaLink* next = s.video("CAM0102.MP4");
    MediaLink* near = s.audio("REC_A.WAV");
    MediaLink* edge = s.audio("REC_B.WAV");
    MediaLink* far = s.audio("REC_C.WAV");
    MediaLink* lockedRec = s.audio("REC_D.WAV");
    MediaLink* plain = s.video("0003.MP4");
    s.onVideo(0, prev, 20000, 0);
    s.onVideo(0, next, 100, 5000);
    s.shoot.audioClip(0, next, 100);  // the later file's own sound moves with its picture
    s.shoot.audioClip(1, near, 148);
    s.shoot.audioClip(2, edge, 52);
    s.shoot.audioClip(3, far, 149);
    // At 120 it is well within reach, so the lock is the one thing that holds it back.
    s.shoot.audioClip(4, lockedRec, 120)->locked = true;
    s.shoot.videoClip(1, plain, 150, 50);  // origin 100 through its in point
    for (Clip* clip : s.shoot.sequence->allClips())
        clip->analysedNotSynced = true;

    LogCapture log;
    EXPECT_TRUE(s.run());
    // The shift is 4903 frames, which takes REC_A.WAV from 148 to 5051 and REC_B.WAV from 52 to
    // 4955, so their distances to the later file are kept.
    const int64_t shift = 5003 - 100;
    EXPECT_EQ(s.origin(next), 5003);
    EXPECT_EQ(s.origin(near), 148 + shift);
    EXPECT_EQ(s.origin(edge), 52 + shift);
    EXPECT_EQ(s.origin(plain), 100 + shift);
    EXPECT_EQ(s.origin(far), 149);
    EXPECT_EQ(s.origin(lockedRec), 120);
    EXPECT_EQ(s.origin(prev), 0);
    // Companions get the same marks as the pair itself; what stayed behind keeps the flags it had.
    for (const MediaLink* moved : {prev, next, near, edge, plain})
        EXPECT_TRUE(markedSynced(s, moved)) << moved->mediaFile->fileName;
    EXPECT_TRUE(s.clipsOf(far).front()->analysedNotSynced);
    EXPECT_FALSE(s.clipsOf(lockedRec).front()->synced);
    EXPECT_TRUE(s.clipsOf(lockedRec).front()->locked);
    EXPECT_TRUE(log.containing("REC_D.WAV").empty()) << "a locked companion stays without a line";
}

// The earlier file goes to 0 over its lock (and loses it); a locked later file stays, without a
// line of its own, while its unlocked companions move and the rescue line is written as usual.
// No other pair is rescued in its place.
TEST(TrackContinuityRescue, LocksInARescuedPair)
{
    struct Case {
        const char* what;
        bool lockPrev, lockNext;
        int nextOrigin, prevOrigin;
        int64_t prevAfter, nextAfter, compAfter;
    };
    // The companion starts 10 frames after the later file and moves by the shift planned for that
    // file, even when its lock keeps it in place: 110 + 4903 is 5013, and from -10000 the shift is
    // 15003, so -9990 also ends at 5013. In the last row the companion is the only clip left to
    // move, and that is enough for the pass to report a change.
    const Case cases[] = {
        {"locked earlier file", true, false, 100, 20000, 0, 5003, 5013},
        {"locked later file", false, true, 100, 20000, 0, 100, 5013},
        {"both locked", true, true, 100, 20000, 0, 100, 5013},
        {"locked later file, earlier one already at 0", false, true, -10000, 0, 0, -10000, 5013},
    };
    for (const Case& c : cases) {
        for (const bool otherPair : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (otherPair ? " with a second pair" : ""));
            RescueShoot s;
            MediaLink* prev = s.video("CAM0101.MP4");
            MediaLink* next = s.video("CAM0102.MP4");
            MediaLink* comp = s.audio("REC_A.WAV");
            s.onVideo(0, next, c.nextOrigin, 5000)->locked = c.lockNext;
            s.onVideo(0, prev, c.prevOrigin, 0)->locked = c.lockPrev;
            s.shoot.audioClip(0, comp, c.nextOrigin + 10);
            MediaLink* otherPrev = nullptr;
            MediaLink* otherNext = nullptr;
            // The second pair would qualify by itself, with a gap of 4000 and origins 30000 and
            // 900, so its staying put shows that the first pair used up the call.
            if (otherPair) {
                otherPrev = s.video("GX010201.MP4");
                otherNext = s.video("GX010202.MP4");
                s.onVideo(1, otherPrev, 30000, 40000);
                s.onVideo(1, otherNext, 900, 44000);
            }
            LogCapture log;
            EXPECT_TRUE(s.run());
            // Comparing the whole log also rules out a line about the locked clip or the second
            // pair.
            EXPECT_EQ(log.lines(), std::vector<std::string>{
                                       "[INF] [V2 TRACK CONTINUITY RESCUE] CAM0101.MP4 before CAM0102.MP4 gap=5000"});
            EXPECT_EQ(s.origin(prev), c.prevAfter);
            EXPECT_EQ(s.origin(next), c.nextAfter);
            EXPECT_EQ(s.origin(comp), c.compAfter);
            EXPECT_TRUE(markedSynced(s, prev)) << "moved over its lock, the lock is cleared";
            EXPECT_EQ(s.clipsOf(next).front()->locked, c.lockNext);
            // Flag and lock must differ: an unlocked later file was moved and marked synced, a
            // locked one stays unsynced.
            EXPECT_NE(s.clipsOf(next).front()->synced, c.lockNext);
            if (otherPair) {
                EXPECT_FALSE(log.contains("GX010201.MP4 before"));
                EXPECT_EQ(s.origin(otherPrev), 30000);
            }
        }
    }
}

// The same pair with nothing left to move: the earlier file already at 0 and the later one
// locked. The rescue line says it was blocked and the pass reports no change.
TEST(TrackContinuityRescue, RescueThatLocksLeaveNothingToMoveIsBlocked)
{
    RescueShoot s;
    MediaLink* prev = s.video("CAM0101.MP4");
    MediaLink* next = s.video("CAM0102.MP4");
    MediaLink* otherPrev = s.video("GX010201.MP4");
    MediaLink* otherNext = s.video("GX010202.MP4");
    // The pair still qualifies, as the earlier file at 0 is exactly 10000 frames after this one.
    // Unlike the last row of LocksInARescuedPair there is no companion, so nothing at all can
    // move.
    s.onVideo(0, next, -10000, 5000)->locked = true;
    s.onVideo(0, prev, 0, 0);
    s.onVideo(1, otherPrev, 30000, 40000);
    s.onVideo(1, otherNext, 900, 44000);
    LogCapture log;
    EXPECT_FALSE(s.run());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INF] [V2 TRACK CONTINUITY RESCUE] CAM0101.MP4 before "
                                                    "CAM0102.MP4 gap=5000 blocked by a locked clip"});
    EXPECT_EQ(s.origin(next), -10000);
    EXPECT_EQ(s.origin(otherPrev), 30000) << "one pair per call, moved or not";
}

// The limit of one rescue per call does not hold back the second phase: GX010202.MP4, whose own
// pair has to wait, is handed off in the same call.
TEST(TrackContinuityRescue, OneRescuePerCallAndTheHandoffStillRuns)
{
    RescueShoot s;
    MediaLink* a = s.video("CAM0101.MP4");
    MediaLink* b = s.video("CAM0102.MP4");
    MediaLink* c = s.video("GX010201.MP4");
    MediaLink* d = s.video("GX010202.MP4");
    MediaLink* e = s.video("MVI0301.MOV");
    s.onVideo(0, a, 20000, 0);
    s.onVideo(0, b, 100, 5000);
    s.onVideo(1, c, 20000, 0);
    s.onVideo(1, d, 700, 4000);  // a second rescuable pair
    s.onVideo(2, e, 40000, 40000);
    // MVI0301.MOV starts at 40000, so the record puts GX010202.MP4 at 40300.
    s.handoffRecord(e, d, 0.8f, 300);
    LogCapture log;
    EXPECT_TRUE(s.run());
    EXPECT_EQ(log.containing("[V2 TRACK CONTINUITY RESCUE]").size(), 1u);
    EXPECT_EQ(s.origin(a), 0);
    EXPECT_EQ(s.origin(b), 5003);
    // A rescue of the second pair would have put this file at 0.
    EXPECT_EQ(s.origin(c), 20000);
    EXPECT_EQ(s.origin(d), 40300);
    EXPECT_TRUE(log.has("[INF] [V2 VIDEO HANDOFF RESCUE] GX010202.MP4 -> MVI0301.MOV position=40300 grade=0.8000"));
}

// Phase 2 shoot: the first camera file of track 0, a second one near the start, and a video of
// another family far later on track 1.
struct HandoffShoot : RescueShoot {
    MediaLink* first = nullptr;
    MediaLink* v = nullptr;
    MediaLink* partner = nullptr;

    // The defaults make a handoff that goes through. The first phase has nothing to do here,
    // because CAM0101.MP4 at 0 is not 10000 frames after CAM0102.MP4, so a change can come only
    // from the handoff.
    explicit HandoffShoot(int vOrigin = 300, int partnerOrigin = 20000, const std::string& partnerName = "GX010201.MP4",
                          bool partnerVideo = true)
    {
        first = video("CAM0101.MP4");
        v = video("CAM0102.MP4");
        // Made through shoot.media so that the partner can be a file without video; it is laid on
        // a video track all the same.
        partner = shoot.media(partnerName, 200.0, partnerVideo);
        onVideo(0, first, 0, 0);
        // The anchor of 100 orders v behind the first file at 0. The first family file of a track
        // is not handed off, so v needs one before it.
        onVideo(0, v, vOrigin, 100);
        onVideo(1, partner, partnerOrigin, 20000);
    }
};

TEST(TrackContinuityRescue, HandoffInEitherOrientation)
{
    for (const bool vIsSideA : {false, true}) {
        SCOPED_TRACE(vIsSideA ? "v is side a" : "v is side b");
        HandoffShoot s;
        if (vIsSideA) {
            // With v as side a the offset tells where the partner lies, so its sign turns: -300
            // again means that v starts 300 frames after the partner, at 20300.
            MatchTableRecord& r = s.shoot.record(s.v, s.partner, 0.8f, -300);
            r.rates.refineRate = 0.98f;
            r.rates.maxRate = 0.95f;
        } else {
            s.handoffRecord(s.partner, s.v, 0.8f, 300);
        }
        LogCapture log;
        EXPECT_TRUE(s.run());
        EXPECT_EQ(s.origin(s.v), 20300);
        EXPECT_EQ(s.origin(s.first), 0);
        EXPECT_EQ(s.origin(s.partner), 20000);
        EXPECT_TRUE(markedSynced(s, s.v));
        EXPECT_TRUE(log.has("[INF] [V2 VIDEO HANDOFF RESCUE] CAM0102.MP4 -> GX010201.MP4 position=20300 grade=0.8000"));
    }
}

// A handoff needs a grade of 0.6, a refine rate of 0.97 and a max rate of 0.9, and a partner with
// video from another family. The file must start at 6000 or before, partner and implied place must
// both lie at least 5000 frames after it, and the implied place at most 1200 frames from the
// partner's start.
TEST(TrackContinuityRescue, HandoffRecordsAndPlaces)
{
    struct Case {
        const char* what;
        float grade, refineRate, maxRate;
        const char* partnerName;
        bool partnerVideo;
        int vOrigin, partnerOrigin;
        long long vAfterPartner;
        bool handedOff;
    };
    // The partner 4999 after v has an offset of 100, which puts the implied place 5099 after v, so
    // the partner's own distance is what fails. In the row too near v it is the other way round:
    // the partner is 5700 after v, but 6000 - 800 is 5200, just 4900 after it.
    const Case cases[] = {
        {"strong", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 20000, 300, true},
        {"grade 0.6", 0.6f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 20000, 300, true},
        {"grade 0.59", 0.59f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 20000, 300, false},
        {"refine rate 0.97", 0.8f, 0.97f, 0.95f, "GX010201.MP4", true, 300, 20000, 300, true},
        {"refine rate 0.969", 0.8f, 0.969f, 0.95f, "GX010201.MP4", true, 300, 20000, 300, false},
        {"max rate 0.9", 0.8f, 0.98f, 0.9f, "GX010201.MP4", true, 300, 20000, 300, true},
        {"max rate 0.89", 0.8f, 0.98f, 0.89f, "GX010201.MP4", true, 300, 20000, 300, false},
        {"partner of v's family", 0.8f, 0.98f, 0.95f, "CAM0105.MP4", true, 300, 20000, 300, false},
        {"partner without family", 0.8f, 0.98f, 0.95f, "0004.MP4", true, 300, 20000, 300, false},
        {"partner without video", 0.8f, 0.98f, 0.95f, "GX010201.MP4", false, 300, 20000, 300, false},
        {"partner 5000 after v", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 5300, 0, true},
        {"partner 4999 after v", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 5299, 100, false},
        {"implied 1200 after partner", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 20000, 1200, true},
        {"implied 1201 after partner", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 20000, 1201, false},
        {"implied 1200 before partner", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 20000, -1200, true},
        {"implied too near v", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 300, 6000, -800, false},
        {"v at 6000", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 6000, 20000, 300, true},
        {"v at 6001", 0.8f, 0.98f, 0.95f, "GX010201.MP4", true, 6001, 20000, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandoffShoot s(c.vOrigin, c.partnerOrigin, c.partnerName, c.partnerVideo);
        s.handoffRecord(s.partner, s.v, c.grade, c.vAfterPartner, c.refineRate, c.maxRate);
        const auto before = s.layout();
        LogCapture log;
        EXPECT_EQ(s.run(), c.handedOff);
        if (c.handedOff) {
            EXPECT_EQ(s.origin(s.v), c.partnerOrigin + c.vAfterPartner);
            EXPECT_EQ(log.containing("[V2 VIDEO HANDOFF RESCUE]").size(), 1u);
        } else {
            EXPECT_EQ(s.layout(), before);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// Both records pass the limits. A grade of 0.9 beats the earlier record and puts the file at 30000
// - 500; at equal grades the record added first stays the choice.
TEST(TrackContinuityRescue, StrongestHandoffWinsAndTheFirstOnEqualGrades)
{
    for (const float gradeOfSecond : {0.9f, 0.8f}) {
        SCOPED_TRACE(gradeOfSecond);
        HandoffShoot s;
        MediaLink* later = s.video("MVI0301.MOV");
        s.onVideo(2, later, 30000, 30000);
        s.handoffRecord(s.partner, s.v, 0.8f, 300);
        s.handoffRecord(later, s.v, gradeOfSecond, -500);
        LogCapture log;
        EXPECT_TRUE(s.run());
        if (gradeOfSecond > 0.8f) {
            EXPECT_EQ(s.origin(s.v), 29500);
            EXPECT_TRUE(log.has("[INF] [V2 VIDEO HANDOFF RESCUE] CAM0102.MP4 -> MVI0301.MOV position=29500 grade=0.9000"));
        } else {
            EXPECT_EQ(s.origin(s.v), 20300);
            EXPECT_TRUE(log.has("[INF] [V2 VIDEO HANDOFF RESCUE] CAM0102.MP4 -> GX010201.MP4 position=20300 grade=0.8000"));
        }
    }
}

TEST(TrackContinuityRescue, FirstTemplatedVideoOfATrackIsNeverHandedOff)
{
    // The first by initial anchor, though it comes second in clip order and sits nearest the start.
    RescueShoot s;
    MediaLink* second = s.video("CAM0102.MP4");
    MediaLink* first = s.video("CAM0101.MP4");
    MediaLink* partner = s.video("GX010201.MP4");
    s.onVideo(0, second, 200, 50);
    s.onVideo(0, first, 100, 0);
    s.onVideo(1, partner, 20000, 20000);
    // Strong enough to send the file to 20300, so being first on its track is the only thing in
    // the way.
    s.handoffRecord(partner, first, 0.99f, 300);
    const auto before = s.layout();
    LogCapture log;
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.layout(), before);
    EXPECT_TRUE(log.lines().empty());
}

// The handoff is still chosen and logged, with the block named at the end of its line, but the
// timeline keeps its places and its clip order, and the pass returns false.
TEST(TrackContinuityRescue, LockedHandoffIsRefusedAndReportsNoChange)
{
    HandoffShoot s;
    for (Clip* clip : s.shoot.sequence->allClips())
        if (clip->mediaLink == s.v)
            clip->locked = true;
    // Out of start order: a re-sort would show.
    MediaLink* recA = s.audio("REC_A.WAV");
    MediaLink* recB = s.audio("REC_B.WAV");
    s.shoot.audioClip(0, recA, 900);
    s.shoot.audioClip(0, recB, 100);
    s.handoffRecord(s.partner, s.v, 0.8f, 300);
    const auto before = s.layout();
    LogCapture log;
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.layout(), before);
    EXPECT_EQ(log.containing("[V2 VIDEO HANDOFF RESCUE]"),
              std::vector<std::string>{"[INF] [V2 VIDEO HANDOFF RESCUE] CAM0102.MP4 -> GX010201.MP4 position=20300 "
                                       "grade=0.8000 blocked by a locked clip"});
    EXPECT_TRUE(s.clipsOf(s.v).front()->locked);
    EXPECT_FALSE(s.clipsOf(s.v).front()->synced);
}

}  // namespace
