// Blocking, rough matching and exact matching over real recordings: WAV files written here,
// opened through FFmpeg, fingerprinted by the former and imported from a project timeline.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesBlocking.h"
#include "rules/RulesBridge.h"
#include "rules/RulesEngine.h"
#include "rules/RulesExactMatch.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesRoughGroups.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesSettings.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/EventTakes.h"
#include "tests/support/RulesRun.h"
#include "tests/support/SynchLogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

using namespace rules;
using tarvelo::test::SynchLogCapture;
namespace ts = tarvelo::test;

namespace {

struct SyncRun : ts::RulesHostRun {
    SyncRun()
        : RulesHostRun("sync_real", "event", 25.0)
    {
    }

    // Writes the take as a WAV and puts one clip of it at frame `start`, on a new audio track
    // unless one is given.
    Clip* addTake(const std::string& name, const ts::RecorderSpec& spec, int startFrames,
                  const std::vector<float>* samples = nullptr, Track* onTrack = nullptr)
    {
        ts::WavSpec wav;
        wav.sampleRate = spec.sampleRate;
        wav.channels = spec.channels;
        const std::string path = dir.file(name);
        if (!ts::writeWav(path, wav, samples ? *samples : ts::recordEvent(spec)))
            return nullptr;
        MediaFile* file = project.addMediaFile(path);
        MediaLink* link = project.linkForFile(file);
        if (!link || !link->openFile())
            return nullptr;
        Track* track = onTrack ? onTrack : sequence->addAudioTrack();
        const int frames = static_cast<int>(std::lround(spec.durationSec * sequence->fps));
        return ts::addReadClip(project, track, link, startFrames, frames, 0, frames, spec.channels == 1);
    }

    void iterate()
    {
        engine.iteration += 1;
        engineAudioSyncPlacedGroups(engine);
        engineAudioSyncClips(engine);
    }

    bool hasMessage(const std::string& text) const
    {
        for (const auto& m : seq->messages)
            if (m == text)
                return true;
        return false;
    }
};

ts::RecorderSpec recorderTake()
{
    return ts::eventRecorderTake(70.0);
}

// The camera hears the event from 17.36 s into the recorder's take, with room echoes.
ts::RecorderSpec cameraTake(double intoRecorderSec, double durationSec = 40.0)
{
    return ts::eventCameraTake(intoRecorderSec, durationSec);
}

constexpr double kIntoRecorderSec = 17.36;
constexpr int kFrameMs = 40;

}  // namespace

// A stop match ends the rough search (the camera is longer than the stop minimum), and the
// exact pass links the pair.
TEST(SyncRealSound, CameraInsideRecorderIsPlacedAtItsOffsetAndLinked)
{
    SynchLogCapture log;
    SyncRun run;
    ASSERT_TRUE(run.dir.ok());
    ASSERT_NE(run.addTake("camera.wav", cameraTake(kIntoRecorderSec), 0), nullptr);
    ASSERT_NE(run.addTake("recorder.wav", recorderTake(), 0), nullptr);
    ASSERT_TRUE(run.prepare());
    RClip* cam = run.clipNamed("camera.wav");
    RClip* rec = run.clipNamed("recorder.wav");
    ASSERT_TRUE(cam && rec);
    ASSERT_NE(cam->track->typeId, rec->track->typeId);

    engineBlockUnsynchronizableMedia(run.engine);
    EXPECT_EQ(run.seq->clipsRemaining, 2);
    EXPECT_EQ(cam->flags & kClipBlocked, 0);
    EXPECT_EQ(rec->flags & kClipBlocked, 0);

    run.engine.iteration = 1;
    engineAudioSyncPlacedGroups(run.engine);
    EXPECT_EQ(log.countPrefix("Shift group (primary) "), 1) << log.text();
    ASSERT_EQ(run.seq->unions.size(), 1);
    EXPECT_EQ(run.seq->unions.at(0)->size(), 2);
    EXPECT_NEAR(cam->start - rec->start, kIntoRecorderSec * 1000, 300) << log.text();
    EXPECT_EQ(rec->start, 0) << "the free span before the content is closed";

    engineAudioSyncClips(run.engine);
    EXPECT_NEAR(cam->start - rec->start, kIntoRecorderSec * 1000, kFrameMs) << log.text();
    EXPECT_TRUE(cam->flags & kClipSynced);
    EXPECT_TRUE(rec->flags & kClipSynced);
    EXPECT_EQ(run.seq->clipsSynced, 2);
    EXPECT_EQ(run.seq->synchroGroups.size(), 1);
    ASSERT_EQ(cam->synchroList.size(), 1u);
    EXPECT_EQ(cam->synchroList[0], rec);
    const bool camFirst = run.hasMessage("Clips camera.wav and recorder.wav  are synchronized.");
    const bool recFirst = run.hasMessage("Clips recorder.wav and camera.wav  are synchronized.");
    EXPECT_TRUE(camFirst || recFirst) << log.text();
    EXPECT_EQ(log.countPrefix("\"Clips "), 1);
    EXPECT_EQ(log.countWith("\tshift = ", " frame = "), 1) << log.text();
}

// With the stop minimum above the camera's length the search runs out and the best pair is
// selected; a second iteration links the same pair again without a second message.
TEST(SyncRealSound, SelectedPairMovesTheGroupAndStaysLinkedNextIteration)
{
    SynchLogCapture log;
    SyncRun run;
    ASSERT_TRUE(run.dir.ok());
    ASSERT_NE(run.addTake("recorder.wav", recorderTake(), 0), nullptr);
    ASSERT_NE(run.addTake("camera.wav", cameraTake(kIntoRecorderSec), 250), nullptr);
    run.matcherSettings.stopMinClipMs = 60000;
    ASSERT_TRUE(run.prepare());
    run.matcherSettings.stopMinClipMs = 60000;  // loadDefaults reset it
    RClip* cam = run.clipNamed("camera.wav");
    RClip* rec = run.clipNamed("recorder.wav");
    ASSERT_TRUE(cam && rec);

    engineBlockUnsynchronizableMedia(run.engine);
    run.iterate();
    EXPECT_EQ(log.countPrefix("Shift group (primary) "), 0) << log.text();
    EXPECT_EQ(log.countPrefix("SELECTED: "), 1) << log.text();
    EXPECT_EQ(log.countPrefix("Shift group (secondary)  \""), 1) << log.text();
    EXPECT_NEAR(cam->start - rec->start, kIntoRecorderSec * 1000, kFrameMs) << log.text();
    EXPECT_TRUE(cam->flags & kClipSynced);
    EXPECT_TRUE(rec->flags & kClipSynced);
    ASSERT_EQ(run.seq->messages.size(), 1u);
    EXPECT_NE(run.seq->messages[0].find("  are synchronized."), std::string::npos);

    // The pair is in one union now: not offered to rough matching again; the link is rebuilt.
    const int before = cam->start - rec->start;
    run.iterate();
    EXPECT_EQ(log.countPrefix("SELECTED: "), 1);
    EXPECT_EQ(run.seq->messages.size(), 1u) << "a pair linked again gives no second message";
    EXPECT_TRUE(cam->flags & kClipSynced);
    EXPECT_NEAR(cam->start - rec->start, before, kFrameMs);
}

// Ten seconds of digital silence have no usable audio; a take whose media went away after a
// partial read is blocked with the reading error the first time it is needed.
TEST(SyncRealSound, SilenceAndMissingMediaAreBlocked)
{
    SynchLogCapture log;
    SyncRun run;
    ASSERT_TRUE(run.dir.ok());
    ts::RecorderSpec silence;
    silence.durationSec = 10.0;
    const std::vector<float> zeros(static_cast<size_t>(silence.durationSec * silence.sampleRate), 0.0f);
    ASSERT_NE(run.addTake("silence.wav", silence, 0, &zeros), nullptr);
    ASSERT_NE(run.addTake("recorder.wav", recorderTake(), 0), nullptr);
    ASSERT_NE(run.addTake("camera.wav", cameraTake(kIntoRecorderSec), 0), nullptr);
    ASSERT_TRUE(run.prepare());
    RClip* quiet = run.clipNamed("silence.wav");
    RClip* cam = run.clipNamed("camera.wav");
    ASSERT_TRUE(quiet && cam);

    engineBlockUnsynchronizableMedia(run.engine);
    EXPECT_EQ(quiet->flags & 0x0130, 0x0130);
    EXPECT_TRUE(log.has("Clip \"" + quiet->nameWithNo() + "\" cannot be synced and BLOCKED")) << log.text();
    EXPECT_EQ(run.seq->clipsRemaining, 2);

    // Only the first half of the camera's fingerprint is held, and the file is gone.
    RCacheData& data = run.bridge.caches[cam->cache];
    ASSERT_EQ(data.blocks.size(), 1u);
    data.blocks[0].words.resize(data.blocks[0].words.size() / 2);
    data.blocks[0].to = static_cast<int32_t>(data.blocks[0].words.size());
    ASSERT_EQ(std::remove(run.dir.file("camera.wav").c_str()), 0);

    SpanT<int> whole{cam->in, cam->in + cam->duration};
    EXPECT_FALSE(engineRunReading(run.engine, cam, whole));
    EXPECT_EQ(cam->flags & 0x0130, 0x0130);
    EXPECT_EQ(run.seq->clipsRemaining, 1);
    ASSERT_EQ(run.seq->messages.size(), 1u);
    EXPECT_EQ(run.seq->messages[0], "Error reading file camera.wav.");
    EXPECT_TRUE(log.has("\"Error reading file camera.wav.\""));
    EXPECT_TRUE(log.has("Clip \"" + cam->nameWithNo() + "\" cannot be synced and BLOCKED"));

    // A second failure says so again but counts the clip once.
    EXPECT_FALSE(engineRunReading(run.engine, cam, whole));
    EXPECT_EQ(run.seq->messages.size(), 2u);
    EXPECT_EQ(run.seq->clipsRemaining, 1);

    // The rough pass no longer offers the blocked camera; nothing is matched.
    run.engine.iteration = 1;
    engineAudioSyncPlacedGroups(run.engine);
    EXPECT_EQ(run.seq->unions.size(), 0);
}

// Two camera takes kept together as one placed group (their gap came from recording times and
// is 120 ms off): one rough match moves both, the exact pass links each and corrects the second.
TEST(SyncRealSound, PlacedGroupOfTwoTakesIsMovedTogetherAndRefinedClipByClip)
{
    SynchLogCapture log;
    SyncRun run;
    ASSERT_TRUE(run.dir.ok());
    Clip* cam1 = run.addTake("cam1.wav", cameraTake(5.0, 20.0), 0);
    ASSERT_NE(cam1, nullptr);
    ts::RecorderSpec second = cameraTake(35.52, 25.0);
    second.noiseSeed = 9;
    Clip* cam2 = run.addTake("cam2.wav", second, 766, nullptr, run.sequence->audioTracks.front().get());
    ASSERT_NE(cam2, nullptr);
    cam1->placedGroupId = 0;
    cam2->placedGroupId = 0;
    ASSERT_NE(run.addTake("recorder.wav", recorderTake(), 0), nullptr);
    ASSERT_TRUE(run.prepare());
    RClip* c1 = run.clipNamed("cam1.wav");
    RClip* c2 = run.clipNamed("cam2.wav");
    RClip* rec = run.clipNamed("recorder.wav");
    ASSERT_TRUE(c1 && c2 && rec);
    ASSERT_EQ(c1->groupOfType(GroupTypePlaced), c2->groupOfType(GroupTypePlaced));

    engineBlockUnsynchronizableMedia(run.engine);
    run.iterate();
    EXPECT_NEAR(c1->start - rec->start, 5000, kFrameMs) << log.text();
    EXPECT_NEAR(c2->start - rec->start, 35520, kFrameMs) << log.text();
    EXPECT_EQ(c1->track, c2->track);
    EXPECT_TRUE(c1->flags & kClipSynced);
    EXPECT_TRUE(c2->flags & kClipSynced);
    EXPECT_TRUE(rec->flags & kClipSynced);
    EXPECT_EQ(run.seq->clipsSynced, 3);
    ASSERT_EQ(run.seq->synchroGroups.size(), 1);
    EXPECT_EQ(run.seq->synchroGroups.at(0)->size(), 3);
    EXPECT_EQ(rec->synchroList.size(), 2u);
    EXPECT_EQ(run.seq->messages.size(), 2u);
}
