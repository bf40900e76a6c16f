/*
 * Exercises the functions that turn a match record into a timeline shift and those that move links
 * and their clips by such shifts. Cases build caches, links and clips in a RecordScene, set fields
 * on a MatchTableRecord or on scene.state, call the classic functions and compare results with
 * hand-computed numbers. Shifts are held as samples at the working rate or as hop counts, and
 * frames are derived from them through the frame rate. The later tests work on the maps in
 * scene.state keyed by link, where a refused call has to leave clips, origins and output values as
 * they were. The last ones pin the orderings that sorting and the link containers depend on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "classic/RecordOps.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;

namespace {

// Samples per step of the coarse shifts: a refine shift of 20 stands for 20 x 220 = 4400 samples.
constexpr int kHop = 220;
// Working sample rate. At 25 fps one frame is 11025 / 25 = 441 samples, which is why 441 and 882
// recur in the tables as one and two frames.
constexpr double kRate = 11025.0;

// One side of a record: a cache's start offset in its media and the media's audio rate
// (0: the cache's link has no media file; -1: a media file whose rate is unknown).
struct Side {
    // Counted in samples at the media's own rate, so 96000 at 48 kHz is two seconds and becomes
    // 22050 samples at the working rate.
    int64_t startOffset = 0;
    int mediaRate = 48000;
};

// Builds a cache for one table side. A rate of 0 gives a link without a media file, while -1 is
// clamped to 0 so that the media file exists but carries no usable rate. Both end up rescaled with
// the working rate, but they reach it by different paths.
SynchroCache* sideCache(RecordScene& scene, const Side& side, const std::string& name)
{
    if (side.mediaRate == 0) return scene.cache(scene.bareLink(), side.startOffset);
    MediaLink* link = scene.media(name, false, 60.0, std::max(side.mediaRate, 0));
    return scene.cache(link, side.startOffset);
}

}  // namespace

TEST(RecordOps, ShiftConversionsOverExactPreciseAndCoarseShiftsPaddingsAndRates)
{
    // The sources are tried in order: exact shift, refine shift if the refine rate is above zero,
    // then rough shift. The offset of side b minus that of side a is added on top: one second on a
    // and two on b give +1 s, or 25 frames at 25 fps.
    const struct {
        const char* what;
        // In samples, not hops. The whole-frame conversion accepts a nonzero value even without
        // the flag, while the fractional one demands the flag and otherwise falls back to the
        // coarse shifts: unflagged 441 gives 1 frame in one and 2200 x 25 / 11025, about 4.99, in
        // the other.
        int32_t exact;
        // Needed to tell a genuine exact shift of zero from none at all: the first case has coarse
        // shifts of 50 and 70 hops waiting, yet the flag keeps the result at 0.
        uint8_t precise;
        // Zero means the refine stage did not run, and the refine shift is then ignored even if it
        // is set: the case with 20 and 30 hops uses 30, so 6600 samples or 15 frames.
        float refineRate;
        int32_t refineShift;
        int32_t roughShift;
        Side a, b;
        double fps;
        // Rounded to the nearest frame with halves away from zero: 2205 samples at 12.5 fps are
        // 2.5 frames and give 3, and -2205 gives -3.
        int64_t frames;
        // Stays fractional, and so do the offsets behind it. Offsets 1 and 4 at 22050 Hz are 0.5
        // and 2 working samples: the difference here is 1.5, whereas the whole-frame conversion
        // rounds them to 1 and 2 first and gets 1.
        double preciseFrames;
    } cases[] = {
        {"flagged zero exact shift", 0, 1, 0.9f, 50, 70, {}, {}, 25.0, 0, 0.0},
        {"exact shift without its flag: only the whole-frame conversion uses it", 441, 0, 0.9f, 10, 0, {}, {}, 25.0, 1,
         2200.0 * 25.0 / kRate},
        {"flagged exact shift", 441, 1, 0.9f, 10, 0, {}, {}, 25.0, 1, 1.0},
        {"negative exact shift", -882, 1, 0.0f, 0, 0, {}, {}, 25.0, -2, -2.0},
        {"refine shift when the refine stage ran", 0, 0, 0.5f, 20, 90, {}, {}, 25.0, 10, 4400.0 * 25.0 / kRate},
        {"rough shift when it did not", 0, 0, 0.0f, 20, 30, {}, {}, 25.0, 15, 6600.0 * 25.0 / kRate},
        {"rough shift at 23.976", 0, 0, 0.0f, 0, -1000, {}, {}, 23.976, -478, -220000.0 * 23.976 / kRate},
        {"half a frame rounds away from zero", 2205, 1, 0.0f, 0, 0, {}, {}, 12.5, 3, 2.5},
        {"minus half a frame rounds away from zero", -2205, 1, 0.0f, 0, 0, {}, {}, 12.5, -3, -2.5},
        {"start offsets one and two seconds apart at 48 kHz", 0, 1, 0.0f, 0, 0, {48000, 48000}, {96000, 48000}, 25.0,
         25, 25.0},
        {"offsets differ but rescale to the same point", 441, 1, 0.0f, 0, 0, {44100, 44100}, {48000, 48000}, 25.0, 1,
         1.0},
        {"equal offsets add nothing whatever the rates", 441, 1, 0.0f, 0, 0, {48000, 48000}, {48000, 44100}, 25.0, 1,
         1.0},
        {"a side without media rescales with the working rate", 0, 1, 0.0f, 0, 0, {0, 48000}, {11025, 0}, 25.0, 25,
         25.0},
        {"an unknown media rate counts as the working rate", 0, 1, 0.0f, 0, 0, {0, 48000}, {22050, -1}, 25.0, 50,
         50.0},
        {"each offset is rounded on its own before the difference", 0, 1, 0.0f, 0, 0, {1, 22050}, {4, 22050}, kRate,
         1, 1.5},
        {"offsets added to a coarse shift at 29.97", 0, 0, 0.8f, -100, 0, {96000, 96000}, {0, 44100}, 29.97,
         std::llround((-22000.0 - 11025.0) * 29.97 / kRate), (-22000.0 - 11025.0) * 29.97 / kRate},
    };
    for (const auto& c : cases) {
        RecordScene scene;
        MatchTableRecord record;
        record.cacheA = sideCache(scene, c.a, "a.wav");
        record.cacheB = sideCache(scene, c.b, "b.wav");
        record.rates.precise = c.exact;
        record.rates.hasPrecise = c.precise;
        record.rates.refineRate = c.refineRate;
        record.rates.refineShift = c.refineShift;
        record.rates.roughShift = c.roughShift;
        EXPECT_EQ(classic::shiftFramesForRecord(record, kHop, c.fps, kRate), c.frames) << c.what;
        EXPECT_NEAR(classic::preciseShiftFramesForRecord(record, kHop, c.fps, kRate), c.preciseFrames, 1e-9) << c.what;
    }
}

// With cacheB unset there is no second offset to take a difference from, so the 48000 on side a
// must not leak into the result. What remains is the rough shift, 5 x 220 = 1100 samples or about
// 2.49 frames.
TEST(RecordOps, ShiftOfARecordWithAMissingCacheIgnoresOffsets)
{
    RecordScene scene;
    MatchTableRecord record;
    record.cacheA = scene.cache(scene.audio("a.wav"), 48000);
    record.rates.roughShift = 5;
    EXPECT_EQ(classic::shiftFramesForRecord(record, kHop, 25.0, kRate), 2);  // 1100 samples
    EXPECT_DOUBLE_EQ(classic::preciseShiftFramesForRecord(record, kHop, 25.0, kRate), 1100.0 * 25.0 / kRate);
}

TEST(RecordOps, StoredFrameShiftReadsBackAtEveryRateAndPadding)
{
    const double rates[] = {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94};
    // Storing has to take out the offset difference that reading adds. In the last pair, 7 samples
    // at the working rate stand against 96001 at 96 kHz, about 11025 working samples, so roughly
    // 11018 samples must be compensated before any frame count reads back unchanged.
    const struct {
        Side a, b;
    } paddings[] = {
        {{}, {}},
        {{48000, 48000}, {0, 48000}},
        {{0, 44100}, {13, 48000}},
        {{7, 0}, {96001, 96000}},
    };
    const int64_t frames[] = {-90000, -1001, -1, 0, 1, 7, 1499, 90000};
    for (double fps : rates) {
        for (const auto& p : paddings) {
            // The store function takes no frame rate argument; it gets it from the scene's state,
            // so the scene must be built with the same rate that the read below passes in.
            RecordScene scene(fps);
            MatchTableRecord record;
            record.cacheA = sideCache(scene, p.a, "a.wav");
            record.cacheB = sideCache(scene, p.b, "b.wav");
            // A decoy: with a refine rate above zero, a read that missed the exact shift would
            // return 12345 hops. This matters most for frame 0 with equal offsets, where the
            // stored sample count is itself 0 and the flag alone marks it as valid.
            record.rates.refineRate = 0.9f;
            record.rates.refineShift = 12345;
            // The record is reused on purpose, so each store must fully replace the previous shift
            // and not add to it.
            for (int64_t f : frames) {
                classic::storeRecordFrameShift(scene.state, record, f);
                EXPECT_EQ(record.rates.hasPrecise, 1);
                EXPECT_EQ(classic::shiftFramesForRecord(record, kHop, fps, kRate), f)
                    << "fps " << fps << " offsets " << p.a.startOffset << "/" << p.b.startOffset;
            }
        }
    }
}

// Positive counts go to the nearest sample with halves up, while negative fractions go down to the
// next whole number: 1.2 becomes 1 but -1.2 becomes -2. Whole counts stay put, so -3 frames at 25
// fps is exactly -1323.
TEST(RecordOps, StoredSampleCountRoundsHalvesUpAndNegativesDown)
{
    // frames x 11025 / fps gives the sample counts below.
    const struct {
        int64_t frames;
        double fps;
        int32_t stored;
    } cases[] = {
        {1, 7350.0, 2},     // 1.5
        {1, 4410.0, 3},     // 2.5
        {1, 9187.5, 1},     // 1.2
        {-1, 7350.0, -2},   // -1.5
        {-1, 9187.5, -2},   // -1.2
        {-1, 4410.0, -3},   // -2.5
        {3, 25.0, 1323},
        {-3, 25.0, -1323},
    };
    for (const auto& c : cases) {
        RecordScene scene(c.fps);
        MatchTableRecord record;
        classic::storeRecordFrameShift(scene.state, record, c.frames);
        EXPECT_EQ(record.rates.precise, c.stored) << c.frames << " frames at " << c.fps;
        EXPECT_EQ(record.rates.hasPrecise, 1);
    }
}

TEST(RecordOps, StoringWithoutAFrameRateLeavesTheRecordAlone)
{
    // A zero frame rate leaves no way to convert frames to samples. The store must then change
    // neither the old value nor the flag, since setting the flag would promote the leftover 77 to
    // a valid exact shift.
    RecordScene scene(0.0);
    MatchTableRecord record;
    record.rates.precise = 77;
    classic::storeRecordFrameShift(scene.state, record, 10);
    EXPECT_EQ(record.rates.precise, 77);
    EXPECT_EQ(record.rates.hasPrecise, 0);
}

TEST(RecordOps, MediaStartTime)
{
    // A positive container time wins outright. Otherwise the start is the last update minus the
    // duration in rounded milliseconds: 10.0006 s is 10001 ms, so 1000000 gives 989999. If the
    // update time or the duration is missing the result is 0, meaning unknown, and a negative
    // container time such as -8 counts as absent.
    const struct {
        int64_t container;
        int64_t lastUpdate;
        double seconds;
        int64_t start;
    } cases[] = {
        {0, 1'000'000, 10.0006, 989'999},
        {0, 1'000'000, 0.0, 0},
        {5, 1'000'000, 10.0006, 5},
        {5, 0, 0.0, 5},
        {0, 0, 10.0, 0},
        {-8, 1'000'000, 1.0, 999'000},
        {0, 1, 0.0005, 0},  // 0.5 ms rounds away from zero
    };
    for (const auto& c : cases) {
        MediaFile file("/shoot/a.wav");
        file.containerCreationMs = c.container;
        file.sidecarLastUpdateMs = c.lastUpdate;
        file.durationSeconds = c.seconds;
        EXPECT_EQ(classic::mediaStartTimeMs(&file), c.start) << c.container << " " << c.lastUpdate << " " << c.seconds;
    }
    EXPECT_EQ(classic::mediaStartTimeMs(nullptr), 0);
}

TEST(RecordOps, StartTimesWithinTwoHoursAtItsEdge)
{
    constexpr int64_t base = 1'700'000'000'000;
    // The limit is 2 x 3600 x 1000 = 7200000 ms, inclusive and independent of argument order. Zero
    // stands for unknown, so two zeros are refused although their difference is 0.
    const struct {
        int64_t a, b;
        bool within;
    } cases[] = {
        {base, base + 7'200'000, true},
        {base, base + 7'200'001, false},
        {base + 7'200'000, base, true},
        {base + 7'200'001, base, false},
        {base, base, true},
        {0, 0, false},        // unknown start times never match
        {base, 0, false},
    };
    for (const auto& c : cases) {
        RecordScene scene;
        MediaLink* a = scene.video("a.mp4");
        MediaLink* b = scene.audio("b.wav");
        a->mediaFile->containerCreationMs = c.a;
        b->mediaFile->containerCreationMs = c.b;
        EXPECT_EQ(classic::startTimesWithinTwoHours(a, b), c.within) << c.a << " " << c.b;
    }
    RecordScene scene;
    MediaLink* a = scene.video("a.mp4");
    a->mediaFile->containerCreationMs = base;
    EXPECT_FALSE(classic::startTimesWithinTwoHours(a, scene.bareLink()));
}

TEST(RecordOps, RecordShiftIsTheDisagreementWithTheTimelineAnchors)
{
    RecordScene scene;
    MediaLink* cam = scene.video("cam.mp4");
    MediaLink* rec = scene.audio("rec.wav");
    MatchTableRecord record = scene.record(cam, rec);
    classic::storeRecordFrameShift(scene.state, record, 40);
    // A sentinel: it shows that a refused call leaves the caller's variable alone, so callers must
    // check the return value before using delta.
    int64_t delta = -99;
    EXPECT_FALSE(classic::recordShift(scene.state, record, delta)) << "no anchors yet";
    EXPECT_EQ(delta, -99);

    scene.state.linkAnchors[cam] = 140;
    EXPECT_FALSE(classic::recordShift(scene.state, record, delta)) << "one anchor only";
    EXPECT_EQ(delta, -99);

    scene.state.linkAnchors[rec] = 100;  // anchor(a) - anchor(b) = 40, as the record says
    ASSERT_TRUE(classic::recordShift(scene.state, record, delta));
    EXPECT_EQ(delta, 0);
    // Delta is the record's shift minus the anchor difference: 40 - (140 - 400) = 300.
    scene.state.linkAnchors[rec] = 400;
    ASSERT_TRUE(classic::recordShift(scene.state, record, delta));
    EXPECT_EQ(delta, 300);

    // A cache may exist without a link. There is then no anchor to look up, and the call must
    // refuse instead of treating the missing side as anchor 0.
    MatchTableRecord noLink = record;
    noLink.cacheB = scene.cache(nullptr);
    EXPECT_FALSE(classic::recordShift(scene.state, noLink, delta));
}

TEST(RecordOps, VideoAudioRecords)
{
    RecordScene scene;
    MediaLink* cam = scene.video("cam.mp4");
    MediaLink* cam2 = scene.video("cam2.mp4");
    MediaLink* rec = scene.audio("rec.wav");
    MediaLink* rec2 = scene.audio("rec2.wav");
    SynchroCache* bare = scene.cache(scene.bareLink());
    SynchroCache* unlinked = scene.cache(nullptr);
    // Exactly one side has to be video, in either order. A missing cache, link or media file makes
    // the kind of that side unknown, so the answer is false.
    EXPECT_TRUE(classic::isVideoAudioRecord(scene.cache(cam), scene.cache(rec)));
    EXPECT_TRUE(classic::isVideoAudioRecord(scene.cache(rec), scene.cache(cam)));
    EXPECT_FALSE(classic::isVideoAudioRecord(scene.cache(cam), scene.cache(cam2)));
    EXPECT_FALSE(classic::isVideoAudioRecord(scene.cache(rec), scene.cache(rec2)));
    EXPECT_FALSE(classic::isVideoAudioRecord(scene.cache(cam), bare));
    EXPECT_FALSE(classic::isVideoAudioRecord(unlinked, scene.cache(rec)));
    EXPECT_FALSE(classic::isVideoAudioRecord(scene.cache(cam), nullptr));
}

TEST(RecordOps, SameVideoTrackNeedsBothLinksOnOneVideoTrack)
{
    RecordScene scene;
    MediaLink* a = scene.video("a.mp4");
    MediaLink* b = scene.video("b.mp4");
    MediaLink* c = scene.video("c.mp4");
    MediaLink* x = scene.audio("x.wav");
    MediaLink* y = scene.audio("y.wav");
    scene.state.videoTrackOfLink[a] = 1;
    scene.state.videoTrackOfLink[b] = 1;
    // Track 0 is a real track index, so it cannot double as the mark for a link that has no entry.
    scene.state.videoTrackOfLink[c] = 0;
    EXPECT_TRUE(classic::sameVideoTrack(scene.state, a, b));
    EXPECT_FALSE(classic::sameVideoTrack(scene.state, a, c));
    // Neither link has a map entry. Two failed lookups must not compare as equal, or any two audio
    // links would pass as sharing a video track.
    EXPECT_FALSE(classic::sameVideoTrack(scene.state, x, y)) << "audio-track links are on no video track";
    EXPECT_FALSE(classic::sameVideoTrack(scene.state, a, x));
}

TEST(RecordOps, LinkDurationPrefersClipsThenFrameCountThenSeconds)
{
    RecordScene scene;
    MediaLink* link = scene.video("a.mp4", 33.0);
    // The three sources are given different lengths so that the result reveals which was used: 100
    // clip frames / 25 = 4 s, 500 media frames / 25 = 20 s, and 33 s from the media's seconds.
    link->mediaFile->durationFrames = 500;
    Clip* empty = scene.clip(link, 0, 0, 0, 0);
    Clip* clip = scene.clip(link, 0, 10, 0, 100);
    // The null entry and the zero-length clip come first to prove that neither crashes the lookup
    // nor ends it before the usable clip.
    const std::vector<Clip*> clips = {nullptr, empty, clip};
    EXPECT_DOUBLE_EQ(classic::linkDurationSeconds(link, 25.0, &clips), 4.0);
    EXPECT_DOUBLE_EQ(classic::linkDurationSeconds(link, 25.0, nullptr), 20.0);
    link->mediaFile->durationFrames = 0;
    EXPECT_DOUBLE_EQ(classic::linkDurationSeconds(link, 25.0, nullptr), 33.0);
    // Without a frame rate the result is 0 straight away; even the 33 seconds, which need no
    // conversion, are not used as a fallback.
    EXPECT_DOUBLE_EQ(classic::linkDurationSeconds(link, 0.0, &clips), 0.0);
    EXPECT_DOUBLE_EQ(classic::linkDurationSeconds(nullptr, 25.0, &clips), 0.0);
    EXPECT_DOUBLE_EQ(classic::linkDurationSeconds(scene.bareLink(), 25.0, nullptr), 0.0);
}

TEST(RecordOps, SeatLinkAtOriginMovesTheWholeLinkFromThreeFrames)
{
    RecordScene scene;
    MediaLink* link = scene.video("a.mp4");
    MediaLink* other = scene.audio("b.wav");
    Clip* first = scene.clip(link, 0, 100, 0);
    // Start 400 with in point 300 puts this clip's media origin at 100, the same as the first
    // clip's, so one common move keeps the two consistent.
    Clip* second = scene.clip(link, 0, 400, 300);
    Clip* audioOfLink = scene.clip(link, 0, 100, 0, 250, true);
    Clip* untouched = scene.clip(other, 1, 50, 0, 250, true);
    first->analysedNotSynced = true;
    second->synchroCrossRatio = 1.5f;
    // Seating measures the distance from this entry, not from the clips. A link without an entry
    // cannot be seated, as the call on the other link shows.
    scene.state.linkOrigins[link] = 100;

    EXPECT_FALSE(classic::seatLinkAtOrigin(scene.state, link, 102)) << "two frames is already seated";
    EXPECT_EQ(first->start, 100);
    EXPECT_FALSE(first->synced);
    EXPECT_FALSE(classic::seatLinkAtOrigin(scene.state, link, 98));
    EXPECT_FALSE(classic::seatLinkAtOrigin(scene.state, other, 500)) << "no origin entry";

    // The distance is |97 - 100| = 3, the smallest that triggers a move. All clips of the link,
    // video and audio, move by the same -3, so their spacing survives, and the origin entry must
    // follow or the next call would move them again.
    ASSERT_TRUE(classic::seatLinkAtOrigin(scene.state, link, 97));
    EXPECT_EQ(first->start, 97);
    EXPECT_EQ(second->start, 397);
    EXPECT_EQ(audioOfLink->start, 97);
    EXPECT_EQ(untouched->start, 50);
    for (const Clip* c : {first, second, audioOfLink}) {
        EXPECT_TRUE(c->synced);
        EXPECT_FALSE(c->analysedNotSynced);
    }
    // Seating leaves the first clip's ratio at 1, while the 1.5 set beforehand on the second clip
    // is kept.
    EXPECT_FLOAT_EQ(first->synchroCrossRatio, 1.0f);
    EXPECT_FLOAT_EQ(second->synchroCrossRatio, 1.5f);
    EXPECT_EQ(scene.state.linkOrigins[link], 97);
}

// One locked clip holds its whole link against a seat, silently; the shifts move locked clips
// like any other and leave the flag as it was.
TEST(RecordOps, ALockedClipHoldsTheSeatButNotTheShifts)
{
    // Created before the scene so that it covers all the calls below; the final check relies on it
    // to show that the refusal logs nothing.
    tarvelo::test::LogCapture log;
    RecordScene scene;
    MediaLink* link = scene.video("a.mp4");
    Clip* free = scene.clip(link, 0, 100, 0);
    Clip* locked = scene.clip(link, 0, 400, 300, 250, true);
    locked->locked = true;
    scene.state.linkOrigins[link] = 100;
    scene.state.savedLinkOrigins[link] = 100;

    // The distance of 100 frames is far over the threshold, so the lock is what refuses here. The
    // unlocked clip has to stay too, since moving it alone would pull the link's clips apart.
    EXPECT_FALSE(classic::seatLinkAtOrigin(scene.state, link, 200));
    EXPECT_EQ(free->start, 100);
    EXPECT_EQ(locked->start, 400);
    EXPECT_FALSE(free->synced);
    EXPECT_EQ(scene.state.linkOrigins[link], 100);

    EXPECT_TRUE(classic::shiftLinkClips(scene.state, link, 50));
    // The second shift finds the clips by media name and adds to the first: 100 + 50 + 50 = 200.
    // The saved origin takes part in both.
    EXPECT_TRUE(classic::shiftNamedMediaClips(scene.state, "a.mp4", 50));
    EXPECT_EQ(free->start, 200);
    EXPECT_EQ(locked->start, 500);
    EXPECT_TRUE(locked->locked);
    EXPECT_FALSE(free->locked);
    EXPECT_EQ(scene.state.savedLinkOrigins[link], 200);
    EXPECT_EQ(scene.state.linkOrigins[link], 100) << "a shift keeps to the saved origins";
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST(RecordOps, ShiftLinkClipsMovesOnlyThatLinkAndItsSavedOrigin)
{
    RecordScene scene;
    MediaLink* link = scene.video("Cam.mp4");
    MediaLink* other = scene.video("Other.mp4");
    Clip* a = scene.clip(link, 0, 100, 0);
    Clip* b = scene.clip(link, 0, 100, 0, 250, true);
    Clip* o = scene.clip(other, 1, 100, 0);
    a->synced = false;
    scene.state.savedLinkOrigins[link] = 100;

    EXPECT_TRUE(classic::shiftLinkClips(scene.state, link, -30));
    EXPECT_EQ(a->start, 70);
    EXPECT_EQ(b->start, 70);
    EXPECT_EQ(o->start, 100);
    EXPECT_FALSE(a->synced) << "a shift touches no flag";
    EXPECT_EQ(scene.state.savedLinkOrigins[link], 70);

    EXPECT_TRUE(classic::shiftLinkClips(scene.state, other, 5));
    // Clips move even without a saved origin, but the update must look the entry up without
    // inserting it; a plain map subscript would create one at 0 and leave a false origin of 5.
    EXPECT_EQ(scene.state.savedLinkOrigins.count(other), 0u) << "no origin entry is created";
    // The return value reports whether something moved, so a zero delta is false even though the
    // link has clips.
    EXPECT_FALSE(classic::shiftLinkClips(scene.state, link, 0)) << "nothing moved";
    EXPECT_FALSE(classic::shiftLinkClips(scene.state, nullptr, 5));

    EXPECT_FALSE(classic::shiftNamedMediaClips(scene.state, "cam.mp4", 10)) << "names match case-sensitively";
    EXPECT_EQ(a->start, 70);
    EXPECT_FALSE(classic::shiftNamedMediaClips(scene.state, "Missing.mp4", 10));
    EXPECT_TRUE(classic::shiftNamedMediaClips(scene.state, "Cam.mp4", 10));
    EXPECT_EQ(a->start, 80);
    EXPECT_EQ(b->start, 80);
}

TEST(RecordOps, LinkByMediaName)
{
    RecordScene scene;
    MediaLink* link = scene.video("a.mp4");
    // A different link from the one passed in, so the test can tell that the result comes from the
    // map, found by the media name of the argument, and is not the argument handed back.
    MediaLink* stored = scene.video("elsewhere/a.mp4");
    EXPECT_EQ(classic::linkByMediaName(scene.state, link), nullptr) << "empty map";
    scene.state.mediaByName["a.mp4"] = stored;
    EXPECT_EQ(classic::linkByMediaName(scene.state, link), stored);
    EXPECT_EQ(classic::linkByMediaName(scene.state, scene.video("A.mp4")), nullptr);
    EXPECT_EQ(classic::linkByMediaName(scene.state, scene.bareLink()), nullptr);
    EXPECT_EQ(classic::linkByMediaName(scene.state, nullptr), nullptr);
}

TEST(RecordOps, LinkOrderingsAreStrict)
{
    RecordScene scene;
    MediaLink* b = scene.video("b.mp4");
    MediaLink* a = scene.video("a.mp4");
    MediaLink* upper = scene.video("Z.mp4");
    MediaLink* bare = scene.bareLink();

    std::vector<MediaLink*> byName = {b, a, upper, bare};
    // std::sort needs a strict weak ordering, in which no element is less than itself. Links
    // without media sort first, and names compare by character code, which puts Z before a.
    std::sort(byName.begin(), byName.end(), classic::mediaNameLess);
    EXPECT_EQ(byName, (std::vector<MediaLink*>{bare, upper, a, b}));
    EXPECT_FALSE(classic::mediaNameLess(a, a));
    EXPECT_FALSE(classic::mediaNameLess(bare, bare));

    scene.state.linkAnchors[b] = -10;
    scene.state.linkAnchors[upper] = 0;
    EXPECT_TRUE(classic::anchorLess(scene.state, b, a));
    // The link without an entry and the one stored as 0 tie, so both directions must be false. The
    // lookup may not insert, as a comparison that changes the map would corrupt state during a
    // sort.
    EXPECT_FALSE(classic::anchorLess(scene.state, a, upper)) << "no entry counts as 0";
    EXPECT_FALSE(classic::anchorLess(scene.state, upper, a));
    EXPECT_EQ(scene.state.linkAnchors.count(a), 0u) << "no entry is created";

    // Equal anchors: media file id (creation order), a link without media first.
    EXPECT_TRUE(classic::anchorThenMediaIdLess(scene.state, upper, a) == (upper->mediaFile->id < a->mediaFile->id));
    EXPECT_TRUE(classic::anchorThenMediaIdLess(scene.state, a, upper) == (a->mediaFile->id < upper->mediaFile->id));
    EXPECT_TRUE(classic::anchorThenMediaIdLess(scene.state, bare, a));
    EXPECT_FALSE(classic::anchorThenMediaIdLess(scene.state, a, a));
    // On media alone the bare link would come first; b precedes it because its anchor of -10 is
    // below the implied 0.
    EXPECT_TRUE(classic::anchorThenMediaIdLess(scene.state, b, bare)) << "the anchor decides first";
}

TEST(RecordOps, LinkMapsWalkInMediaFileOrder)
{
    RecordScene scene;
    MediaLink* first = scene.video("z.mp4");
    MediaLink* second = scene.audio("a.wav");
    MediaLink* third = scene.video("m.mov");
    MediaLink* bare = scene.bareLink();
    LinkMap<int> map;
    // Inserted out of order, and the names z, a, m are not alphabetical in creation order, so the
    // walk below can match neither insertion nor name order. Code that iterates these maps thus
    // gets the same sequence however they were filled.
    for (MediaLink* link : {third, bare, first, second}) map[link] = 0;
    std::vector<MediaLink*> walked;
    for (const auto& entry : map) walked.push_back(entry.first);
    EXPECT_EQ(walked, (std::vector<MediaLink*>{bare, first, second, third}));

    EXPECT_EQ(orderedLinkPair(third, first), orderedLinkPair(first, third));
    // The link with the earlier media file goes first whichever way the arguments come, so a pair
    // has one form. That is what lets the set below reject the reversed pair as a duplicate.
    EXPECT_EQ(orderedLinkPair(third, first).first, first);
    LinkPairSet pairs;
    pairs.insert(orderedLinkPair(second, first));
    EXPECT_FALSE(pairs.insert(orderedLinkPair(first, second)).second);
}
