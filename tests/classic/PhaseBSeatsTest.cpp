/*
 * Checks the late seating steps one at a time, on small scenes whose records are written by hand
 * so that shifts, grades and limits are exact. SnapScene and BridgeScene build the clips and
 * records for the two record-driven steps; their run() refreshes the origin maps from the clips
 * just before the step, so that it does not work from outdated positions. The tests then compare
 * clip positions, flags, return values and log lines. A record's shift is origin(a) minus
 * origin(b), and many cases sit in pairs on either side of a limit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "classic/PhaseBSeats.h"
#include "classic/RecordOps.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using tarvelo::test::LogCapture;

namespace {

// The frame at which the file's own frame 0 would lie: start 810 with in point 10 gives 800.
// Widening to 64 bits before the subtraction keeps it from overflowing.
int64_t originOf(const Clip* c)
{
    return static_cast<int64_t>(c->start) - c->in;
}

// Links' current origins as the run builds them before the late seats.
void takeOrigins(ClassicAudioSyncState& s, LinkMap<int64_t>& origins)
{
    origins.clear();
    for (Clip* c : s.sequence->allClips()) {
        if (!c->mediaLink)
            continue;
        const auto it = origins.find(c->mediaLink);
        // A file with several clips keeps the smallest origin, so the result does not depend on
        // the order of the clips.
        if (it == origins.end() || originOf(c) < it->second)
            origins[c->mediaLink] = originOf(c);
    }
}

}  // namespace

// The shift comes from the earliest origin, not the earliest start: for 120 the camera starts at
// 160 with in point 40, moves by -120 and ends at 40. All content moves by the same amount, so the
// distance between camera and recorder is kept.
TEST(PhaseBZeroAnchor, PullsTheSyncedContentToFrameZero)
{
    const struct {
        const char* what;
        int32_t earliest;     // start - in of the earliest synced clip
        bool lockEarliest;
        bool anySynced;
        const char* line;     // expected log line, null for none
    } cases[] = {
        {"synced content from frame 120", 120, false, true,
         "[INF] [RECORDER ZERO ANCHOR] shifted sequence by -120 to start at 0"},
        {"already at frame 0", 0, false, true, nullptr},
        {"synced content before frame 0", -120, false, true,
         "[INF] [RECORDER ZERO ANCHOR] shifted sequence by +120 to start at 0"},
        {"nothing synced or analysed", 120, false, false, nullptr},
        {"a locked synced clip moves with the content", 120, true, true,
         "[INF] [RECORDER ZERO ANCHOR] shifted sequence by -120 to start at 0"},
    };
    for (const auto& c : cases) {
        RecordScene scene;
        Clip* cam = scene.clip(scene.video("C0001.MP4"), 0, c.earliest + 40, 40);
        Clip* rec = scene.clip(scene.audio("rec.wav", 900), 0, c.earliest + 500, 0, 2000, true);
        // At frame 50 this clip lies ahead of the content that starts at 120; if it counted, the
        // shift there would be -50 and not -120.
        Clip* loose = scene.clip(scene.video("D0001.MP4"), 1, 50);
        // One value drives both marks: the camera is synced and the recorder only analysed, yet
        // the two have to move together.
        cam->synced = c.anySynced;
        rec->analysedNotSynced = c.anySynced;
        cam->locked = c.lockEarliest;
        LogCapture log;
        const bool moved = classic::applyRecorderZeroAnchor(scene.state);
        const bool expectMove = c.line && c.earliest != 0;
        EXPECT_EQ(moved, expectMove) << c.what;
        const int32_t by = expectMove ? c.earliest : 0;
        EXPECT_EQ(cam->start, c.earliest + 40 - by) << c.what;
        EXPECT_EQ(rec->start, c.earliest + 500 - by) << c.what;
        EXPECT_EQ(loose->start, 50) << c.what << ": a clip neither synced nor analysed stays";
        EXPECT_EQ(cam->locked, c.lockEarliest) << c.what;
        const auto lines = log.containing("[RECORDER ZERO ANCHOR]");
        ASSERT_EQ(lines.size(), c.line ? 1u : 0u) << c.what;
        if (c.line) {
            EXPECT_EQ(lines[0], c.line) << c.what;
        }
    }
}

namespace {

// A 600 s recorder at frame 0 and a 60 s camera; the record says where the camera belongs.
struct SnapScene {
    RecordScene scene;
    MediaLink* recorder = nullptr;
    MediaLink* camera = nullptr;
    Clip* cameraClip = nullptr;
    // scene.state holds the address of this vector, so a SnapScene must not be copied or moved;
    // the copy's state would still point at the first scene's records.
    std::vector<MatchTableRecord> records;

    explicit SnapScene(int32_t cameraAt, const std::string& recorderName = "rec.wav", double recorderSeconds = 600)
    {
        scene.state.records = &records;
        scene.state.qualityLevel = 3;
        recorder = scene.audio(recorderName, recorderSeconds);
        camera = scene.video("C0001.MP4", 60);
        scene.clip(recorder, 0, 0, 0, 15000, true);
        // The in point of 10 makes start and origin differ, so mixing them up would show as an
        // error of 10 frames.
        cameraClip = scene.clip(camera, 0, cameraAt + 10, 10, 1500);
    }
    // A record of the pair in the given side order whose shift is origin(a) - origin(b).
    MatchTableRecord& add(bool videoFirst, int64_t shift)
    {
        records.push_back(videoFirst ? scene.record(camera, recorder) : scene.record(recorder, camera));
        classic::storeRecordFrameShift(scene.state, records.back(), shift);
        // A later add() can make the vector grow and move its records, so the reference is good
        // only until then.
        return records.back();
    }
    void run()
    {
        takeOrigins(scene.state, scene.state.savedLinkOrigins);
        classic::applyRecorderDirectSnap(scene.state);
    }
};

}  // namespace

// The camera goes to the recorder's origin plus the shift, with the sign turned when the video is
// side b. As the recorder lies at 0, a shift of 500 with the video first and one of -500 with it
// second both give 500. The lower limits are inclusive: 80 words of overlap and a rough rate of
// 0.70 pass, 79 and 0.69 do not. In a mixed scene at quality 4 the target is drawn one frame
// towards zero, so 40 becomes 39 and -40 becomes -39.
TEST(PhaseBDirectSnap, StrongRecordSeatsTheVideoOnTheRecorder)
{
    const struct {
        const char* what;
        float rough, refine, grade;
        int32_t overlap;
        bool videoFirst;
        int64_t shift;         // origin(a) - origin(b)
        int32_t cameraAt;
        int quality;
        bool mixed;
        int64_t expected;      // camera origin afterwards
    } cases[] = {
        {"video side a", 0.95f, 0.99f, 0.9f, 200, true, 500, 800, 3, false, 500},
        {"video side b", 0.95f, 0.99f, 0.9f, 200, false, -500, 800, 3, false, 500},
        {"overlap of 80 words", 0.95f, 0.99f, 0.9f, 80, true, 500, 800, 3, false, 500},
        {"overlap of 79 words", 0.95f, 0.99f, 0.9f, 79, true, 500, 800, 3, false, 800},
        {"rough rate 0.70", 0.70f, 0.99f, 0.9f, 200, true, 500, 800, 3, false, 500},
        {"rough rate 0.69", 0.69f, 0.99f, 0.9f, 200, true, 500, 800, 3, false, 800},
        {"refine rate 0.79", 0.95f, 0.79f, 0.9f, 200, true, 500, 800, 3, false, 800},
        {"grade below minGrade", 0.95f, 0.99f, 0.62f, 200, true, 500, 800, 3, false, 800},
        {"a move of 2 frames is none", 0.95f, 0.99f, 0.9f, 200, true, 500, 502, 3, false, 502},
        {"a move of 3 frames is made", 0.95f, 0.99f, 0.9f, 200, true, 500, 503, 3, false, 500},
        {"mixed at quality 4, shift +40: one frame earlier", 0.95f, 0.99f, 0.9f, 200, true, 40, 800, 4, true, 39},
        {"mixed at quality 4, shift -40: one frame later", 0.95f, 0.99f, 0.9f, 200, true, -40, 800, 4, true, -39},
        {"mixed at quality 4, shift 0: as the record says", 0.95f, 0.99f, 0.9f, 200, true, 0, 800, 4, true, 0},
        {"quality 4 outside a mixed scene: no nudge", 0.95f, 0.99f, 0.9f, 200, true, 40, 800, 4, false, 40},
        {"mixed below quality 4: no nudge", 0.95f, 0.99f, 0.9f, 200, true, 40, 800, 3, true, 40},
    };
    for (const auto& c : cases) {
        SnapScene f(c.cameraAt);
        f.scene.state.qualityLevel = c.quality;
        f.scene.state.mixedRecorderScene = c.mixed;
        MatchTableRecord& r = f.add(c.videoFirst, c.shift);
        r.rates.roughRate = c.rough;
        r.rates.refineRate = c.refine;
        r.rates.grade = c.grade;
        r.rates.overlap = c.overlap;
        LogCapture log;
        f.run();
        // An expected origin equal to cameraAt stands for a refusal. The clip begins unsynced, so
        // the flag has to be set by a move and left alone otherwise.
        const bool moved = c.expected != c.cameraAt;
        EXPECT_EQ(originOf(f.cameraClip), c.expected) << c.what;
        EXPECT_EQ(f.cameraClip->synced, moved) << c.what;
        // The step writes its move back into the map, so whatever reads the map next finds the new
        // origin.
        EXPECT_EQ(f.scene.state.savedLinkOrigins[f.camera], c.expected) << c.what;
        const auto lines = log.containing("[RECORDER DIRECT SNAP]");
        ASSERT_EQ(lines.size(), moved ? 1u : 0u) << c.what;
        if (moved) {
            EXPECT_EQ(lines[0], "[INF] [RECORDER DIRECT SNAP] C0001.MP4 <- rec.wav target=" +
                                    std::to_string(c.expected) + " grade=0.9000")
                << c.what;
        }
    }
}

// The record is the same in each case, so the recorder file and the quality level alone decide. A
// wav of 600 s serves at both levels, an mp3 at quality 3 but not at 4. The recorder's clip stays
// 15000 frames long throughout, so the 299 s case turns on the length of the file and not of the
// clip.
TEST(PhaseBDirectSnap, RecorderKindsAndQuality)
{
    const struct {
        const char* what;
        const char* recorder;
        double seconds;
        int quality;
        bool snaps;
    } cases[] = {
        {"an mp3 bed at quality 3", "bed.mp3", 600, 3, true},
        {"an mp3 bed at quality 4", "bed.mp3", 600, 4, false},
        {"a wav recorder at quality 4", "rec.wav", 600, 4, true},
        {"a wav shorter than 300 s is no recorder", "rec.wav", 299, 3, false},
        {"an m4a is no recorder", "rec.m4a", 600, 3, false},
    };
    for (const auto& c : cases) {
        SnapScene f(800, c.recorder, c.seconds);
        f.scene.state.qualityLevel = c.quality;
        f.add(true, 500);
        f.run();
        EXPECT_EQ(originOf(f.cameraClip), c.snaps ? 500 : 800) << c.what;
    }
}

TEST(PhaseBDirectSnap, BestRecordLockAndVideoPairs)
{
    {
        // The 500 record displaces the 400 one because 0.9 is above 0.8. The 600 record only
        // equals it, and a tie keeps the record that came first.
        SnapScene f(800);
        f.add(true, 400).rates.grade = 0.8f;
        f.add(true, 500).rates.grade = 0.9f;
        f.add(true, 600).rates.grade = 0.9f;
        f.run();
        EXPECT_EQ(originOf(f.cameraClip), 500) << "the greater grade wins; an equal grade later does not";
    }
    {
        // A lock on the video's clip holds back the move, the synced flag and the change to the
        // saved origin together.
        SnapScene f(800);
        f.cameraClip->locked = true;
        f.add(true, 500);
        LogCapture log;
        f.run();
        EXPECT_EQ(originOf(f.cameraClip), 800);
        EXPECT_FALSE(f.cameraClip->synced);
        EXPECT_EQ(f.scene.state.savedLinkOrigins[f.camera], 800);
        EXPECT_TRUE(log.lines().empty()) << "a locked video is passed over without a line";
    }
    {
        // The recorder is only the reference here and does not move, so a lock on its clips is no
        // reason to refuse.
        SnapScene f(800);
        for (Clip* c : f.scene.sequence->allClips())
            if (c->mediaLink == f.recorder)
                c->locked = true;
        f.add(true, 500);
        f.run();
        EXPECT_EQ(originOf(f.cameraClip), 500) << "only the video's clips are asked";
    }
    {
        SnapScene f(800);
        // The second video is as long as the usual recorder, 600 s, and its record is as strong,
        // so it is ruled out for being a video.
        MediaLink* other = f.scene.video("D0001.MP4", 600);
        f.scene.clip(other, 1, 0, 0, 15000);
        f.records.push_back(f.scene.record(f.camera, other));
        classic::storeRecordFrameShift(f.scene.state, f.records.back(), 500);
        f.run();
        EXPECT_EQ(originOf(f.cameraClip), 800) << "two videos are no recorder pair";
    }
}

namespace {

// Short videos V1..Vn of 120 s; in a pair the one with the greater number is the bridge camera.
classic::BridgeRole byNumber(const MediaLink* a, const MediaLink* b)
{
    // Names are compared as text, which agrees with the numbers only up to V9: V10 would sort
    // before V2 and swap the roles.
    return a->mediaFile->fileName > b->mediaFile->fileName ? classic::BridgeRole::BridgeIsSideA
                                                           : classic::BridgeRole::BridgeIsSideB;
}

struct BridgeScene {
    RecordScene scene;
    std::vector<MediaLink*> videos;
    std::vector<Clip*> clips;
    // As in SnapScene, the state points at this vector, so the scene has to stay where it was
    // built.
    std::vector<MatchTableRecord> records;

    explicit BridgeScene(const std::vector<int32_t>& origins, double seconds = 120)
    {
        scene.state.records = &records;
        for (size_t i = 0; i < origins.size(); ++i) {
            videos.push_back(scene.video("V" + std::to_string(i + 1) + ".MP4", seconds));
            // An in point of 0 makes start and origin the same number, which lets the tests
            // compare start directly.
            clips.push_back(scene.clip(videos.back(), static_cast<int>(i), origins[i], 0, 250));
        }
    }
    // A record whose shift is origin(a) - origin(b), `bridgeFirst` putting the bridge camera on side a.
    MatchTableRecord& pair(size_t shortIndex, size_t bridgeIndex, int64_t bridgeMinusShort, bool bridgeFirst = true)
    {
        MediaLink* s = videos[shortIndex];
        MediaLink* b = videos[bridgeIndex];
        records.push_back(bridgeFirst ? scene.record(b, s) : scene.record(s, b));
        // With the bridge camera on side b the sign is turned, so both side orders name the same
        // place: with V1 at 500 and a difference of 500, V2 belongs at 1000.
        classic::storeRecordFrameShift(scene.state, records.back(), bridgeFirst ? bridgeMinusShort : -bridgeMinusShort);
        return records.back();
    }
    // Returns the number of passes that moved something, not the number of clips moved. The
    // threshold is worked out from the state during the call, so quality level and mixed flag have
    // to be set beforehand.
    int run()
    {
        ClassicAudioSyncState& s = scene.state;
        takeOrigins(s, s.linkOrigins);
        s.mediaByName.clear();
        for (Clip* c : s.sequence->allClips())
            s.mediaByName[c->mediaLink->mediaFile->fileName] = c->mediaLink;
        return classic::applyShortVideoBridgeFinal(s, nullptr, classic::shortVideoBridgeThreshold(s), byNumber);
    }
};

}  // namespace

// Both ends of the range are included: moves of 300 and 3000 frames are made, 299 and 3001 are
// refused. The distance runs from where the bridge camera stands to where the record puts it, in
// either direction and for either side order.
TEST(PhaseBBridgeFinal, FrameLimitsOfTheBridgeMove)
{
    const struct {
        const char* what;
        int32_t bridgeAt;    // the record puts the bridge camera at 1000
        bool bridgeFirst;
        bool moves;
    } cases[] = {
        {"299 frames away", 1299, true, false},
        {"300 frames away", 1300, true, true},
        {"3000 frames away", 4000, true, true},
        {"3001 frames away", 4001, true, false},
        {"300 frames before", 700, true, true},
        {"3000 frames away, bridge camera on side b", 4000, false, true},
        {"3001 frames away, bridge camera on side b", 4001, false, false},
    };
    for (const auto& c : cases) {
        BridgeScene f({500, c.bridgeAt});
        f.pair(0, 1, 500, c.bridgeFirst);
        LogCapture log;
        EXPECT_EQ(f.run(), c.moves ? 1 : 0) << c.what;
        EXPECT_EQ(f.clips[1]->start, c.moves ? 1000 : c.bridgeAt) << c.what;
        EXPECT_EQ(f.clips[1]->synced, c.moves) << c.what;
        EXPECT_EQ(f.clips[0]->start, 500) << c.what << ": the short video stays";
        const auto lines = log.containing("[SHORT VIDEO BRIDGE FINAL]");
        ASSERT_EQ(lines.size(), c.moves ? 1u : 0u) << c.what;
        if (c.moves) {
            // delta is the target minus the old position: 1000 - 1300 = -300 from the right, +300
            // from 700. The sign is put in separately because to_string writes no plus.
            EXPECT_EQ(lines[0], "[INF] [SHORT VIDEO BRIDGE FINAL] V2.MP4 -> V1.MP4 target=1000 delta=" +
                                    std::string(c.bridgeAt > 1000 ? "-" : "+") +
                                    std::to_string(std::abs(1000 - c.bridgeAt)) + " grade=0.9000")
                << c.what;
        }
    }
}

// In the chain of three, the first pass seats V3 on V2's old place at 500 and then V2 at 0; the
// second brings V3 to 0. In the chain of six, V6 goes from 2500 through 2000, 1500 and 1000 to
// 500, where the limit of four passes leaves it. Each step is 500 frames and so within the range
// of a bridge move.
TEST(PhaseBBridgeFinal, PassesRepeatWhileSomethingMovesAtMostFour)
{
    // Each video is the bridge camera of the one before; the records come last pair first, so
    // each pass carries the correction one link further down the chain.
    const struct {
        const char* what;
        std::vector<int32_t> origins;
        int passes;
        std::vector<int32_t> after;
    } cases[] = {
        {"one pair", {0, 500}, 1, {0, 0}},
        {"a chain of three", {0, 500, 1000}, 2, {0, 0, 0}},
        {"a chain of five", {0, 500, 1000, 1500, 2000}, 4, {0, 0, 0, 0, 0}},
        {"a chain of six stops after four passes", {0, 500, 1000, 1500, 2000, 2500}, 4, {0, 0, 0, 0, 0, 500}},
        {"nothing to move", {0, 0}, 0, {0, 0}},
    };
    for (const auto& c : cases) {
        BridgeScene f(c.origins);
        // The loop ends once i reaches 0, before the unsigned index can wrap. An empty list would
        // wrap at size() - 1, so a case needs at least one origin.
        for (size_t i = c.origins.size() - 1; i >= 1; --i)
            f.pair(i - 1, i, 0);
        EXPECT_EQ(f.run(), c.passes) << c.what;
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(f.clips[i]->start, c.after[i]) << c.what << " V" << i + 1;
    }
}

// V2 stands at 2000 and its record puts it at 1000. That distance is allowed, so a refusal has to
// come from the condition the case names. The length limit is exclusive: a video of exactly 300 s
// is no longer short.
TEST(PhaseBBridgeFinal, PairsThatAreNoBridge)
{
    const struct {
        const char* what;
        double seconds;
        float grade;
        bool mixedQ4;
        bool valid;
        bool locked;
    } cases[] = {
        {"videos of 300 s are not short", 300, 0.9f, false, true, false},
        {"grade below minGrade", 120, 0.62f, false, true, false},
        {"grade 0.64 in a mixed scene at quality 4", 120, 0.64f, true, true, false},
        {"an invalid record", 120, 0.9f, false, false, false},
        {"a locked bridge camera", 120, 0.9f, false, true, true},
    };
    for (const auto& c : cases) {
        BridgeScene f({500, 2000}, c.seconds);
        f.scene.state.mixedRecorderScene = c.mixedQ4;
        f.scene.state.qualityLevel = c.mixedQ4 ? 4 : 3;
        MatchTableRecord& r = f.pair(0, 1, 500);
        r.rates.grade = c.grade;
        r.valid = c.valid;
        f.clips[1]->locked = c.locked;
        LogCapture log;
        EXPECT_EQ(f.run(), 0) << c.what;
        EXPECT_EQ(f.clips[1]->start, 2000) << c.what;
        EXPECT_FALSE(log.contains("[SHORT VIDEO BRIDGE FINAL]")) << c.what;
        EXPECT_FALSE(log.contains("[LOCKED]")) << c.what << ": a refused seat is silent";
    }
    BridgeScene f({500, 2000});
    f.pair(0, 1, 500);
    for (Clip* c : f.scene.sequence->allClips())
        f.scene.state.mediaByName[c->mediaLink->mediaFile->fileName] = c->mediaLink;
    // Called directly because run() would pass byNumber. An empty rule gives neither camera a
    // role, so V2 stays at 2000 although its record asks for 1000.
    EXPECT_EQ(classic::applyShortVideoBridgeFinal(f.scene.state, nullptr, 0.63f, {}), 0)
        << "without a pair rule nothing is a bridge pair";
    EXPECT_EQ(f.clips[1]->start, 2000);
}

// When V2 goes from 2000 to 1000, the same -1000 is passed on to a video whose input anchor lies
// 1000 to 6000 frames after V2's, both ends included. The anchors decide and not the clips: V4
// stands 7000 frames after V2 on the timeline in all cases, yet follows at a gap of 1000. A video
// that is the bridge camera of its own pair is left to its own record.
TEST(PhaseBBridgeFinal, LaterVideosFollowTheBridgeCamera)
{
    const struct {
        const char* what;
        int64_t gap;            // follower's input anchor minus the bridge camera's
        bool followerIsBridge;  // the follower is the bridge camera of a pair of its own
        bool follows;
    } cases[] = {
        {"999 frames after", 999, false, false},
        {"1000 frames after", 1000, false, true},
        {"6000 frames after", 6000, false, true},
        {"6001 frames after", 6001, false, false},
        {"before the bridge camera", -1000, false, false},
        {"the bridge camera of another pair", 2000, true, false},
    };
    for (const auto& c : cases) {
        // V1 short, V2 its bridge camera, V4 the later video, V3 a short video of V4's own pair
        // (seated where V4 stands, so V4's own record moves nothing).
        BridgeScene f({500, 2000, 9000, 9000});
        f.pair(0, 1, 500);
        if (c.followerIsBridge)
            f.pair(2, 3, 0);
        ClassicAudioSyncState& s = f.scene.state;
        s.linkAnchors[f.videos[1]] = 2000;
        s.linkAnchors[f.videos[3]] = 2000 + c.gap;
        LogCapture log;
        // The count stays at 1 with or without a follower, as a follow-up belongs to the pass that
        // caused it.
        EXPECT_EQ(f.run(), 1) << c.what;
        EXPECT_EQ(f.clips[1]->start, 1000) << c.what;
        EXPECT_EQ(f.clips[3]->start, c.follows ? 8000 : 9000) << c.what;
        // V3 has no input anchor and is nobody's bridge camera, so it stays even when V4 beside it
        // follows.
        EXPECT_EQ(f.clips[2]->start, 9000) << c.what;
        EXPECT_EQ(log.has("[INF] [SHORT VIDEO BRIDGE FOLLOW-UP] Propagated shift of -1000 to contiguous clip V4.MP4"),
                  c.follows)
            << c.what;
    }
}

// At quality 4, outside a mixed scene and with no recorder-like file, a name family of two links
// goes one frame earlier: C0001.MP4 and C0002.MP4 share c000 and go from 100 and 200 to 99 and
// 199. D0001.MP4 has no relative and stays at 300. Unlike the snap and the bridge move, this step
// takes locked clips along.
TEST(PhaseBQualityFourBias, CameraFamiliesOfACameraOnlyShoot)
{
    const struct {
        const char* what;
        int quality;
        bool mixed;
        bool recorder;
        bool lockSecond;
        std::vector<int32_t> after;  // C0001, C0002, D0001
    } cases[] = {
        {"two-link family one frame earlier, single link stays", 4, false, false, false, {99, 199, 300}},
        {"a recorder-like file in the sequence", 4, false, true, false, {100, 200, 300}},
        {"quality 3", 3, false, false, false, {100, 200, 300}},
        {"mixed recorder scene", 4, true, false, false, {100, 200, 300}},
        {"a locked link of the family moves too", 4, false, false, true, {99, 199, 300}},
    };
    for (const auto& c : cases) {
        RecordScene scene;
        ClassicAudioSyncState& s = scene.state;
        s.qualityLevel = c.quality;
        s.mixedRecorderScene = c.mixed;
        Clip* c1 = scene.clip(scene.video("C0001.MP4"), 0, 100);
        Clip* c2 = scene.clip(scene.video("C0002.MP4"), 0, 200);
        Clip* d1 = scene.clip(scene.video("D0001.MP4"), 1, 300);
        if (c.recorder)
            scene.clip(scene.audio("rec.wav", 900), 0, 0, 0, 2000, true);
        c2->locked = c.lockSecond;
        // Taken only after the optional recorder clip is in the sequence, so that the map covers
        // it as well.
        takeOrigins(s, s.savedLinkOrigins);
        LogCapture log;
        const bool moved = classic::applyQualityFourBiases(s);
        // The first clip is at 99 in just those cases where the bias applies, so its position also
        // tells which return value and log line to expect.
        EXPECT_EQ(moved, c.after[0] != 100) << c.what;
        EXPECT_EQ(c1->start, c.after[0]) << c.what;
        EXPECT_EQ(c2->start, c.after[1]) << c.what;
        EXPECT_EQ(d1->start, c.after[2]) << c.what;
        EXPECT_EQ(s.savedLinkOrigins[c1->mediaLink], c.after[0]) << c.what;
        EXPECT_EQ(log.has("[INF] [Q4 VIDEO-ONLY FAMILY BIAS] C0001.MP4 -1 (family=c000)"), c.after[0] == 99) << c.what;
        EXPECT_EQ(log.contains("[Q4 VIDEO-ONLY FAMILY BIAS] C0002.MP4"), c.after[1] == 199) << c.what;
        // A locked clip that was moved must still be locked afterwards.
        EXPECT_EQ(c2->locked, c.lockSecond) << c.what;
        EXPECT_FALSE(log.contains("[LOCKED]")) << c.what;
    }
}
