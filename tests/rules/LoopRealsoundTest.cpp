// The audio-sync loop from end to end over a generated shoot: takes encoded in several codecs,
// opened through FFmpeg, fingerprinted by the former and imported from a project timeline with
// one placed group per clip.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesAudioSync.h"
#include "rules/RulesBridge.h"
#include "rules/RulesEngine.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"
#include "tests/support/RulesRun.h"
#include "tests/support/SynchLogCapture.h"
#include "tests/synchro/E2eSyncShoots.h"

using namespace rules;
using namespace e2e_sync;

namespace {

struct LoopRun : ts::RulesHostRun {
    ts::SynchLogCapture log;

    LoopRun()
        : RulesHostRun("loop_real", "shoot", kFps)
    {
    }

    bool addShoot(Shoot& shoot, std::string* error)
    {
        if (!writeTakes(dir, shoot, error))
            return false;
        for (int s = 0; s < shoot.sources; ++s) {
            Track* track = sequence->addAudioTrack();
            int at = 0;
            for (const Take& t : shoot.takes) {
                if (t.source != s)
                    continue;
                MediaFile* file = project.addMediaFile(t.path);
                MediaLink* link = project.linkForFile(file);
                if (!link || !link->openFile()) {
                    *error = "cannot open " + t.path;
                    return false;
                }
                const int frames = takeFrames(t);
                ts::addReadClip(project, track, link, at, frames, 0, frames, t.recorder.channels == 1);
                at += frames;
            }
        }
        return true;
    }

    const RClip* clipOf(const Take& t) const { return clipNamed(t.fileName); }
};

} // namespace

// Two cameras and a recorder of one event, camera B restarted once: the loop links every take
// and places each within a frame of the others.
TEST(LoopRealSound, EventShootSyncsByItsSound)
{
    LoopRun run;
    ASSERT_TRUE(run.dir.ok());
    Shoot shoot = eventShoot();
    std::string error;
    ASSERT_TRUE(run.addShoot(shoot, &error)) << error;
    ASSERT_TRUE(run.prepare(4));
    engineAudioSync(run.engine);

    EXPECT_EQ(run.log.countPrefix("AUDIO SYNC COMPLETED"), 1) << run.log.text();
    EXPECT_EQ(run.log.countPrefix(stars("ITERATION = 1")), 1);
    EXPECT_GE(run.log.countPrefix("SyncGroup = "), 1);
    const RClip* ref = run.clipOf(shoot.takes[0]);
    ASSERT_NE(ref, nullptr);
    const double zero = eventZeroMs(shoot.takes[0], ref->start, ref->in);
    for (const Take& t : shoot.takes) {
        const RClip* c = run.clipOf(t);
        ASSERT_NE(c, nullptr) << t.fileName;
        EXPECT_NE(c->flags & kClipSynced, 0) << t.fileName << "\n" << run.log.text();
        EXPECT_NE(c->flags & kClipFinished, 0) << t.fileName;
        EXPECT_NEAR(eventZeroMs(t, c->start, c->in), zero, 1000.0 / kFps) << t.fileName << "\n" << run.log.text();
    }
    EXPECT_EQ(run.seq->clipsRemaining, 0);
}
