#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "classic/PhaseACorrections.h"
#include "classic/RecordOps.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/TempDir.h"
#include "xml/TarveloSync.h"
#include "ShootOnDisk.h"

namespace {

constexpr double kFps = 25.0;

// Two recordings of one event, the second starting 8 s into the first, matched by the classic
// matcher; the host stays alive so the records' caches do.
class PhaseARealsound : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        cacheDir.emplace("TARVELO_CACHE_DIR", dir.file("cache"));
        g_tarveloCancel.store(false);

        project.addMediaFile(write("A.wav", 0.0, 40.0));
        project.addMediaFile(write("B.wav", 8.0, 16.0));
        settings.qualityLevel = 4;
        host = std::make_unique<SynchroEngine>(settings, &project);
        ASSERT_TRUE(host->openAllMedia());
        host->formSynchroCaches();
        ASSERT_EQ(host->caches.size(), 2u);
        matcher = std::make_unique<Matcher>(host->matcherSettings, &host->formerSettings);
        matcher->addPairToQueue(host->caches[0].get(), host->caches[1].get(), 1.0);
        matcher->runAll();
        ASSERT_EQ(matcher->table.records.size(), 1u);
        records = matcher->table.records;
        for (const auto& link : project.mediaLinks) {
            link->closeFile();
            // The length a timeline document gives.
            link->mediaFile->durationFrames = static_cast<int32_t>(link->mediaFile->durationSeconds * kFps);
            if (link->mediaFile->fileName == "A.wav") a = link.get();
            if (link->mediaFile->fileName == "B.wav") b = link.get();
        }
        ASSERT_TRUE(a && b);

        sequence = project.addSequence("timeline");
        sequence->fps = kFps;
        state.records = &records;
        state.sequence = sequence;
        state.fps = kFps;
        state.hop = host->formerSettings.hopSize;
        state.sampleRate = static_cast<double>(host->formerSettings.targetSampleRate);
    }
    void TearDown() override { cacheDir.reset(); }

    std::string write(const std::string& name, double offsetSec, double seconds)
    {
        return classic_test::writeEventWav(dir, name, offsetSec, seconds);
    }

    // Media time zero of `link` at `anchor` on a track of its own.
    void place(MediaLink* link, bool onAudio, int track, int64_t anchor)
    {
        Clip* c = project.addClip(Clip::create(onAudio ? MediaTypeAudio : MediaTypeVideo));
        c->mediaLink = link;
        c->start = static_cast<int32_t>(anchor);
        c->length = link->mediaFile->durationFrames;
        c->out = c->length;
        if (onAudio) {
            while (static_cast<int>(sequence->audioTracks.size()) <= track) sequence->addAudioTrack();
            sequence->audioTracks[track]->addClip(c, -1);
        } else {
            while (static_cast<int>(sequence->videoTracks.size()) <= track) sequence->addVideoTrack();
            sequence->videoTracks[track]->addClip(c, -1);
        }
        state.linkAnchors[link] = anchor;
    }

    int64_t shift() const
    {
        return classic::shiftFramesForRecord(records[0], state.hop, state.fps, state.sampleRate);
    }
    // Side a of the matched record (the matcher may have compared the pair either way round).
    MediaLink* sideA() const { return records[0].cacheA->link; }

    tarvelo::test::TempDir dir{"phase_a_realsound"};
    std::optional<tarvelo::test::EnvVar> cacheDir;
    Project project;
    SynchroSettings settings;
    std::unique_ptr<SynchroEngine> host;
    std::unique_ptr<Matcher> matcher;
    std::vector<MatchTableRecord> records;
    MediaLink* a = nullptr;
    MediaLink* b = nullptr;
    Sequence* sequence = nullptr;
    ClassicAudioSyncState state;
};

}  // namespace

// The matched record agrees with a timeline that holds B 8 s (200 frames) after A, and not with
// one that holds it 8 s before: the record shift is side a's position minus side b's.
TEST_F(PhaseARealsound, MatchedShiftAgreesWithTheTimelineThatPlacesTheSoundRight)
{
    ASSERT_TRUE(records[0].valid);
    const int64_t expected = sideA() == a ? -200 : 200;
    EXPECT_NEAR(static_cast<double>(shift()), static_cast<double>(expected), 2.0);

    a->mediaFile->hasVideo = true;  // a camera's sound, B a sound file
    for (const int64_t bAnchor : {1200, 800}) {
        state.linkAnchors.clear();
        place(a, false, 0, 1000);
        place(b, true, static_cast<int>(bAnchor == 1200 ? 0 : 1), bAnchor);
        const int counted = classic::timelineAudio(state, classic::buildTrackIndexMap(sequence));
        EXPECT_EQ(counted, bAnchor == 1200 ? 1 : 0) << "B at " << bAnchor;
    }
}

TEST_F(PhaseARealsound, TimelineRescueSnapsTheRealRecordOntoTheTimeline)
{
    a->mediaFile->hasVideo = true;
    b->mediaFile->hasVideo = true;
    records[0].valid = 0;
    records[0].rates.valid = 0;
    records[0].rates.grade = 0.4f;
    // Five frames off where the sound puts B: rescued and snapped onto the timeline.
    place(a, false, 0, 1000);
    place(b, false, 1, 1205);
    EXPECT_EQ(classic::timelineRescue(state, classic::buildTrackIndexMap(sequence)), 1);
    EXPECT_TRUE(records[0].valid);
    EXPECT_EQ(shift(), sideA() == a ? -205 : 205);

    // The mirrored timeline is 400 frames off the sound: no rescue.
    std::vector<MatchTableRecord> fresh = matcher->table.records;
    fresh[0].valid = 0;
    fresh[0].rates.grade = 0.4f;
    records = fresh;
    state.linkAnchors[b] = 795;
    EXPECT_EQ(classic::timelineRescue(state, classic::buildTrackIndexMap(sequence)), 0);
    EXPECT_FALSE(records[0].valid);
}
