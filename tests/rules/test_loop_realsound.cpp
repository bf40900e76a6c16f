// The audio-sync loop from end to end over a generated shoot: takes encoded in several codecs,
// opened through FFmpeg, fingerprinted by the former and imported from a project timeline with
// one placed group per clip.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/Clip.h"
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
#include "rules/RulesSequenceIo.h"
#include "rules/RulesSettings.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/synchro/test_e2e_sync_shoots.h"

using namespace rules;
using namespace e2e_sync;

namespace {

// Holds everything one loop run needs. Call addShoot, then prepare, then run the engine, since
// prepare reads the project that addShoot fills. The engine, matcher and bridge work through raw
// pointers to members declared here, so those members have to outlive the run.
struct LoopRun {
    ts::TempDir dir{"loop_real"};
    Project project;
    Sequence* sequence = nullptr;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    RCacheBridge bridge{kStandardHopMs};
    RMatcherSettings matcherSettings;
    RFormerSettings formerSettings;
    std::unique_ptr<RRulesMatcher> matcher;
    std::unique_ptr<RSequence> seq;
    REngine engine;
    std::vector<std::string> lines;

    LoopRun()
    {
        sequence = project.addSequence("shoot");
        sequence->fps = kFps;
        sequence->hasRate = true;
        setSynchLogSink([this](const std::string& s) { lines.push_back(s); });
    }
    // The sink writes into lines, so it is removed here, before the members are destroyed.
    ~LoopRun() { setSynchLogSink({}); }

    // On failure the project may already hold some tracks and clips, so a run that returned false
    // should be abandoned.
    bool addShoot(Shoot& shoot, std::string* error)
    {
        if (!writeTakes(dir, shoot, error))
            return false;
        // Each source gets its own track, with its takes laid end to end from frame 0 in list
        // order. Takes of 500 and 300 frames land at [0, 500) and [500, 800), so real pauses
        // between takes are not kept and have to be recovered from the sound.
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
                Clip* c = project.addClip(Clip::create(MediaTypeAudio));
                const int frames = takeFrames(t);
                // The clip shows its whole take: in is 0, and out, length and source duration are
                // equal. The parse and xml fields repeat the same placement and must stay in step
                // with start, in and out.
                c->mediaLink = link;
                c->start = at;
                c->length = frames;
                c->in = 0;
                c->out = frames;
                c->sourceDuration = frames;
                c->xmlDuration = frames;
                c->parseStart = at;
                c->parseEnd = at + frames;
                c->parseIn = 0;
                c->xmlStart = at;
                c->xmlEnd = at + frames;
                c->xmlIn = 0;
                c->xmlOut = frames;
                c->name = file->fileName;
                if (auto* a = dynamic_cast<AudioClip*>(c))
                    a->channelLayout.set(t.recorder.channels == 1 ? kLayoutKindMono : kLayoutKindStereo, true, 0);
                track->addClip(c, -1);
                at += frames;
            }
        }
        return true;
    }

    // Fingerprints come first, because importing the sequence asks the bridge for each clip's
    // media information. The rule sequence follows, then the settings, and finally the engine is
    // wired to all of them.
    bool prepare(int quality)
    {
        SynchroFormerSettings fs;
        MediaReader reader;
        SynchroFragmentFormer former(fs, reader);
        for (const auto& file : project.mediaFiles) {
            auto cache = std::make_unique<SynchroCache>(project.linkForFile(file.get()));
            // The range is counted in samples at the former's target rate, not the file's own
            // rate. At a target of 8000, a ten-second file would give [0, 80000).
            const int samples = static_cast<int>(std::lround(fs.targetSampleRate * file->durationSeconds));
            if (!former.formFragment(cache.get(), SpanT<int>{0, samples}))
                return false;
            // A fragment can succeed without producing any words; such a cache is still registered
            // but not marked as formed.
            cache->formed = !cache->words.empty();
            // The bridge gets the raw pointer before ownership moves into caches. Moving the
            // unique_ptr leaves the cache object at the same address, so the pointer stays valid
            // even when the vector grows.
            bridge.add(cache.get(), file->durationMs);
            caches.push_back(std::move(cache));
        }
        seq = seqFromSequence(sequence, sequence, [&](RClip* c) { bridge.mediaInfo(c); });
        if (!seq)
            return false;
        bridge.sequence = seq.get();
        seqVerifyCorrectness(seq.get());
        seqImportPlacement(seq.get());
        seqResetProgress(seq.get());
        // Defaults go in before the quality level, since loading them later would overwrite what
        // the level set. The engine copies its limits from these settings further down, once they
        // are final.
        matcherSettings.loadDefaults();
        matcherSettings.applyQualityLevel(quality);
        matcher = std::make_unique<RRulesMatcher>(&matcherSettings, &formerSettings, &bridge);
        engine.seq = seq.get();
        engine.matcher = matcher.get();
        engine.reader = &bridge;
        engineApplyQualityLevel(engine.settings, quality, 0);
        engineCopyMatcherLimits(engine.settings, matcherSettings);
        return true;
    }

    // Clips are found by file name and the first match wins, so takes need distinct names. Gives
    // null when the sequence has no such clip.
    const RClip* clipOf(const Take& t) const
    {
        for (const auto& c : seq->clips)
            if (c->fileName == t.fileName)
                return c.get();
        return nullptr;
    }
    // Searching backwards from position 0 can match only at the start of a line, and each
    // comparison adds 0 or 1.
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    std::string text() const
    {
        std::string s;
        for (const auto& l : lines)
            s += l + "\n";
        return s;
    }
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

    EXPECT_EQ(run.count("AUDIO SYNC COMPLETED"), 1) << run.text();
    EXPECT_EQ(run.count(stars("ITERATION = 1")), 1);
    EXPECT_GE(run.count("SyncGroup = "), 1);
    const RClip* ref = run.clipOf(shoot.takes[0]);
    ASSERT_NE(ref, nullptr);
    // The first take serves as the reference, so the check does not depend on where the synced
    // group as a whole sits on the timeline.
    const double zero = eventZeroMs(shoot.takes[0], ref->start, ref->in);
    for (const Take& t : shoot.takes) {
        const RClip* c = run.clipOf(t);
        ASSERT_NE(c, nullptr) << t.fileName;
        EXPECT_NE(c->flags & kClipSynced, 0) << t.fileName << "\n" << run.text();
        EXPECT_NE(c->flags & kClipFinished, 0) << t.fileName;
        // The tolerance is one frame in milliseconds, 40 at 25 fps, measured from the first take.
        // Two other takes may therefore lie up to two frames apart and still pass. The first take
        // is compared with itself here, so only its flags are really tested.
        EXPECT_NEAR(eventZeroMs(t, c->start, c->in), zero, 1000.0 / kFps) << t.fileName << "\n" << run.text();
    }
    EXPECT_EQ(run.seq->clipsRemaining, 0);
}
