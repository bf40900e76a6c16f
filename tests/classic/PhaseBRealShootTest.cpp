/*
 * Checks the late seating steps against match records found in real encoded sound. The sound files
 * are generated once for the suite; each test then opens them, forms fragments, lets the matcher
 * pair them and puts one clip per file on a timeline. links, caches and clips run parallel to
 * kShoot, so an index names the same file in all four. The tests set clip positions by hand,
 * refresh the origin maps, run one step or the whole sequence, and compare the clips with the
 * frames at which their sound was generated.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "classic/PhaseBSeats.h"
#include "classic/RecordOps.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "RecordScene.h"

using record_test::RecordScene;
using namespace tarvelo::test;

namespace {

// Where each file's sound lies on a 25 fps timeline with the recorder's take from frame 0.
struct ShotFile {
    const char* name;
    double eventAt;  // seconds into the event
    double seconds;
    bool video;
    // Adding 0.5 before the cast rounds to the nearest frame for times of zero or later: 20.0 s
    // becomes 500.5 and then frame 500.
    int64_t frame() const { return static_cast<int64_t>(eventAt * 25.0 + 0.5); }
};
// The order matters: the recorder has to be at index 0, as the tests address links and clips by
// number. C0002.MP4 covers 20 to 190 s of the event and D0001.MP4 100 to 160 s, so the second lies
// wholly inside the first; C9363.MP4 starts at 200 s and shares no part of the event with either.
const ShotFile kShoot[] = {
    {"REC00009.wav", 0.0, 380.0, false},
    {"C0002.MP4", 20.0, 170.0, true},
    {"C9363.MP4", 200.0, 170.0, true},
    {"D0001.MP4", 100.0, 60.0, true},  // heard by C0002.MP4 too
};

// A generated shoot: one recorder take and two camera clips of one event, and the records the
// classic matcher finds between them. The cameras are long enough for the direct snap's overlap
// (80 blocks of 100 words) and short enough to count as short videos.
class PhaseBRealShoot : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share the files on disk. A failed ASSERT leaves this
    // function at once, and the files after it are not written.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>("phase_b_real");
        ASSERT_TRUE(s_dir->ok());
        for (const ShotFile& f : kShoot) {
            RecorderSpec r;
            r.offsetSec = f.eventAt;
            r.durationSec = f.seconds;
            r.noiseLevel = 0.01f;
            // The seeds come to 3, 503, 5003 and 2503, so what two files have in common is the
            // event and not their noise.
            r.noiseSeed = static_cast<uint64_t>(f.frame() + 3);
            std::string error;
            if (f.video) {
                r.sampleRate = 48000;
                r.channels = 2;
                r.gain = 0.6f;
                MediaSpec cam;
                cam.videoCodec = VideoCodec::Mpeg4;
                ASSERT_TRUE(encodeRecording(s_dir->file(f.name), r, cam, &error)) << error;
            } else {
                r.sampleRate = 22050;
                WavSpec wav;
                wav.sampleRate = r.sampleRate;
                ASSERT_TRUE(writeRecordingWav(s_dir->file(f.name), r, wav, &error)) << error;
            }
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        ClassicAudioSyncState& s = scene.state;
        // The state only points at the matcher's table, so the records that runAll() adds further
        // down are seen through it.
        s.records = &matcher.table.records;
        MediaReader reader;
        SynchroFragmentFormer former(formerSettings, reader);
        for (const ShotFile& f : kShoot) {
            MediaLink* link = scene.project.linkForFile(scene.project.addMediaFile(s_dir->file(f.name)));
            ASSERT_TRUE(link->openFile()) << f.name;
            links.push_back(link);
            caches.push_back(std::make_unique<SynchroCache>(link));
            ASSERT_TRUE(former.formFragment(caches.back().get(), SpanT<int>{0, 0})) << f.name;
            caches.back()->formed = !caches.back()->words.empty();
            // Length in frames at 25 fps: 170 s gives 4250, so the clip spans its whole file.
            const int32_t length = static_cast<int32_t>(f.seconds * 25.0);
            clips.push_back(scene.clip(link, 0, static_cast<int32_t>(f.frame()), 0, length, !f.video));
            clips.back()->synced = true;
        }
        matcherSettings.useCacheFiles = false;
        // Starting j at i + 1 queues each pair once and no file with itself, which makes six pairs
        // for four files.
        for (size_t i = 0; i < caches.size(); ++i)
            for (size_t j = i + 1; j < caches.size(); ++j)
                matcher.addPairToQueue(caches[i].get(), caches[j].get(), 1.0);
        matcher.runAll();
        // Record shifts are turned into frames with the hop and the sample rate, so the state must
        // carry the values the fragments were formed with.
        s.hop = formerSettings.hopSize;
        s.sampleRate = formerSettings.targetSampleRate;
        s.recorderLikeCount = 1;
    }

    // An origin is the timeline frame where the file's own frame 0 would lie. Each link has one
    // clip here, so there is no choice between clips to make.
    void takeOrigins(LinkMap<int64_t>& origins)
    {
        origins.clear();
        for (size_t i = 0; i < links.size(); ++i)
            origins[links[i]] = static_cast<int64_t>(clips[i]->start) - clips[i]->in;
    }
    // The late seats in the order the audio sync runs them.
    void runLateSeats(const classic::BridgePairRule& rule)
    {
        ClassicAudioSyncState& s = scene.state;
        takeOrigins(s.linkOrigins);
        s.mediaByName.clear();
        for (MediaLink* l : links)
            s.mediaByName[l->mediaFile->fileName] = l;
        classic::applyShortVideoBridgeFinal(s, nullptr, classic::shortVideoBridgeThreshold(s), rule);
        classic::applyRecorderZeroAnchor(s);
        // The bridge and the zero anchor may have moved clips, so the origins are taken again; the
        // earlier ones could describe places the clips have left.
        takeOrigins(s.savedLinkOrigins);
        classic::applyRecorderDirectSnap(s);
        classic::applyQualityFourBiases(s);
    }
    // Accepts either side order, so a caller that needs the sign of the shift must look at which
    // link is on side a. Null when the pair has no record.
    const MatchTableRecord* recordOf(MediaLink* a, MediaLink* b) const
    {
        for (const MatchTableRecord& r : matcher.table.records)
            if ((r.cacheA->link == a && r.cacheB->link == b) || (r.cacheA->link == b && r.cacheB->link == a))
                return &r;
        return nullptr;
    }

    static std::unique_ptr<TempDir> s_dir;
    RecordScene scene;
    // Both settings objects must stay declared above matcher: members are initialised in
    // declaration order, and its initialiser uses them.
    SynchroFormerSettings formerSettings;
    MatcherSettings matcherSettings;
    Matcher matcher{matcherSettings, &formerSettings};
    std::vector<MediaLink*> links;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    std::vector<Clip*> clips;
};
std::unique_ptr<TempDir> PhaseBRealShoot::s_dir;

// Any two videos: the one named later in byte order is seated by the other.
classic::BridgeRole laterNameMoves(const MediaLink* a, const MediaLink* b)
{
    return a->mediaFile->fileName > b->mediaFile->fileName ? classic::BridgeRole::BridgeIsSideA
                                                           : classic::BridgeRole::BridgeIsSideB;
}

}  // namespace

// The matcher's records are first checked against the known positions, so that a failure after the
// snap can be told apart from a wrong record. Then two cameras are pushed away and have to come
// back.
TEST_F(PhaseBRealShoot, CamerasHeardOnTheRecorderSnapBackOntoTheirSound)
{
    // The records read as origin(a) - origin(b) with the files where their sound lies.
    for (size_t v = 1; v < links.size(); ++v) {
        const MatchTableRecord* r = recordOf(links[0], links[v]);
        ASSERT_NE(r, nullptr) << kShoot[v].name;
        ASSERT_GE(r->rates.grade, scene.state.minGrade) << kShoot[v].name;
        // With the recorder at origin 0 the shift is minus the camera's frame when the recorder is
        // side a, and plus that frame otherwise: -500 or 500 for C0002.MP4.
        const int64_t expected = r->cacheA->link == links[0] ? -kShoot[v].frame() : kShoot[v].frame();
        EXPECT_NEAR(classic::shiftFramesForRecord(*r, scene.state.hop, 25.0, scene.state.sampleRate), expected, 1)
            << kShoot[v].name;
    }
    const struct {
        const char* what;
        int quality;
        bool mixed;
        int32_t offC0002, offC9363;
    } cases[] = {
        {"quality 3, cameras late and early", 3, false, 60, -45},
        {"mixed at quality 4, cameras late and early", 4, true, 60, -45},
        {"quality 2, cameras far off", 2, false, -900, 1200},
    };
    for (const auto& c : cases) {
        scene.state.qualityLevel = c.quality;
        scene.state.mixedRecorderScene = c.mixed;
        clips[1]->start = static_cast<int32_t>(kShoot[1].frame()) + c.offC0002;
        clips[2]->start = static_cast<int32_t>(kShoot[2].frame()) + c.offC9363;
        takeOrigins(scene.state.savedLinkOrigins);
        EXPECT_TRUE(classic::applyRecorderDirectSnap(scene.state)) << c.what;
        EXPECT_EQ(clips[0]->start, 0) << c.what;
        // One frame of tolerance, as the shift is measured from sound and a mixed scene at quality
        // 4 nudges the target by a frame.
        EXPECT_NEAR(clips[1]->start, kShoot[1].frame(), 1) << c.what;
        EXPECT_NEAR(clips[2]->start, kShoot[2].frame(), 1) << c.what;
    }
}

// Files already in place must come through the late seats unmoved. A measured shift may be a frame
// off, but the snap does not act on a distance of 2 frames or less. When the shoot begins at frame
// 120 the zero anchor takes it back by 120, so the expected frames are the same in all cases.
TEST_F(PhaseBRealShoot, FilesSeatedByTheirSoundStayThere)
{
    const struct {
        const char* what;
        int quality;
        bool mixed;
        int32_t contentAt;  // where the whole synced shoot starts before the seats
    } cases[] = {
        {"mixed recorder scene at quality 4", 4, true, 0},
        {"quality 3", 3, false, 0},
        {"quality 2", 2, false, 0},
        {"quality 4 outside a mixed scene", 4, false, 0},
        {"mixed at quality 4, content from frame 120", 4, true, 120},
    };
    for (const auto& c : cases) {
        scene.state.qualityLevel = c.quality;
        scene.state.mixedRecorderScene = c.mixed;
        // The cases reuse the same clips, so start and in point are both set anew.
        for (size_t i = 0; i < clips.size(); ++i) {
            clips[i]->start = static_cast<int32_t>(kShoot[i].frame()) + c.contentAt;
            clips[i]->in = 0;
        }
        LogCapture log;
        runLateSeats(laterNameMoves);
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(clips[i]->start, kShoot[i].frame()) << c.what << ": " << kShoot[i].name;
            EXPECT_EQ(clips[i]->in, 0) << c.what << ": " << kShoot[i].name;
        }
        EXPECT_EQ(log.has("[INF] [RECORDER ZERO ANCHOR] shifted sequence by -120 to start at 0"), c.contentAt == 120)
            << c.what;
        EXPECT_FALSE(log.contains("[RECORDER DIRECT SNAP]")) << c.what << ": seated files are not snapped again";
        EXPECT_FALSE(log.contains("[SHORT VIDEO BRIDGE")) << c.what;
        EXPECT_FALSE(log.contains("BIAS")) << c.what;
    }
}

// D0001.MP4 is the bridge camera and C0002.MP4 the partner that holds still. Moves below 300
// frames are refused: from 2500 + 400 = 2900 the camera returns to 2500, while at 2700 it is left
// alone.
TEST_F(PhaseBRealShoot, BridgeCameraIsSeatedByItsShortPartnersRecord)
{
    const MatchTableRecord* r = recordOf(links[1], links[3]);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->valid);
    ASSERT_GE(r->rates.grade, scene.state.minGrade);
    const struct {
        const char* what;
        int32_t off;  // the bridge camera's distance from its sound
        bool moves;
    } cases[] = {
        {"400 frames late", 400, true},
        {"2000 frames early", -2000, true},
        {"200 frames late: too near to be a bridge move", 200, false},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < clips.size(); ++i)
            clips[i]->start = static_cast<int32_t>(kShoot[i].frame());
        clips[3]->start += c.off;
        ClassicAudioSyncState& s = scene.state;
        takeOrigins(s.linkOrigins);
        s.mediaByName.clear();
        for (MediaLink* l : links)
            s.mediaByName[l->mediaFile->fileName] = l;
        LogCapture log;
        // The result counts passes that moved something: one pass seats the camera and the next
        // finds nothing left to do.
        EXPECT_EQ(classic::applyShortVideoBridgeFinal(s, nullptr, classic::shortVideoBridgeThreshold(s), laterNameMoves),
                  c.moves ? 1 : 0)
            << c.what;
        if (c.moves) {
            EXPECT_NEAR(clips[3]->start, kShoot[3].frame(), 1) << c.what;
        } else {
            EXPECT_EQ(clips[3]->start, kShoot[3].frame() + c.off) << c.what;
        }
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(clips[i]->start, kShoot[i].frame()) << c.what << ": " << kShoot[i].name;
        EXPECT_EQ(log.containing("[SHORT VIDEO BRIDGE FINAL] D0001.MP4 -> C0002.MP4 target=").size(), c.moves ? 1u : 0u)
            << c.what;
    }
}
