// The synchro sequence's whole placement over records the classic matcher made from generated
// recordings of one event: groups, iterative seeds, reliability, unions and solved placements
// must put every clip where its sound was heard.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "classic/SynchroSequence.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "xml/TarveloSync.h"

using namespace tarvelo::test;

namespace {

constexpr double kFps = 25.0;

struct Take {
    std::string name;
    double startSec;  // event time of the first sample
    double seconds;
    bool video;
    int track;
    int timelineStart;  // where the editor's timeline has it
};

class Shoot {
public:
    Shoot() : dir("synchro_placement_real")
    {
        sequence = project.addSequence("event");
        sequence->fps = kFps;
        settings.usePeakCache = false;
        settings.qualityLevel = 2;
        g_tarveloCancel.store(false);
    }

    void add(const Take& take)
    {
        ASSERT_TRUE(dir.ok());
        RecorderSpec rec;
        rec.offsetSec = take.startSec;
        rec.durationSec = take.seconds;
        rec.noiseLevel = 0.02f;
        rec.noiseSeed = 31 + takes.size();
        rec.gain = take.video ? 0.5f : 0.8f;
        std::string error;
        if (take.video) {
            rec.sampleRate = 48000;
            rec.channels = 2;
            rec.echoes = simpleReverb();
            MediaSpec media;
            media.videoCodec = VideoCodec::Mpeg4;
            ASSERT_TRUE(encodeRecording(dir.file(take.name), rec, media, &error)) << error;
        } else {
            rec.sampleRate = 44100;
            WavSpec wav;
            wav.sampleRate = rec.sampleRate;
            ASSERT_TRUE(writeRecordingWav(dir.file(take.name), rec, wav, &error)) << error;
        }
        MediaFile* file = project.addMediaFile(dir.file(take.name));
        MediaLink* link = project.linkForFile(file);
        Clip* clip = project.addClip(Clip::create(take.video ? MediaTypeVideo : MediaTypeAudio));
        clip->mediaLink = link;
        clip->start = take.timelineStart;
        clip->xmlStart = take.timelineStart;
        clip->length = static_cast<int32_t>(take.seconds * kFps);
        clip->out = clip->length;
        clip->name = take.name;
        Track* track = nullptr;
        if (take.video) {
            while (static_cast<int>(sequence->videoTracks.size()) <= take.track)
                sequence->addVideoTrack();
            track = sequence->videoTracks[take.track].get();
        } else {
            while (static_cast<int>(sequence->audioTracks.size()) <= take.track)
                sequence->addAudioTrack();
            track = sequence->audioTracks[take.track].get();
        }
        track->addClip(clip, -1);
        clipOf[take.name] = clip;
        anchors[link] = take.timelineStart;
        takes.push_back(take);
    }

    void match()
    {
        host = std::make_unique<SynchroEngine>(settings, &project);
        host->setQualityLevel(settings.qualityLevel);
        ASSERT_TRUE(host->openAllMedia());
        host->formSynchroCaches();
        ASSERT_EQ(host->caches.size(), takes.size());
        host->matcherSettings.useCacheFiles = false;
        matcher = std::make_unique<Matcher>(host->matcherSettings, &host->formerSettings);
        for (size_t i = 0; i < host->caches.size(); ++i)
            for (size_t j = i + 1; j < host->caches.size(); ++j)
                matcher->addPairToQueue(host->caches[i].get(), host->caches[j].get(), 1.0);
        matcher->runAll();
        records = matcher->table.records;
        for (const MatchTableRecord& r : records)
            if (r.valid)
                accepted.push_back(r);
    }

    int hop() const { return host->formerSettings.hopSize; }
    double rate() const { return host->formerSettings.targetSampleRate; }

    // The classic engines' order up to the unions: groups, seeds, reliability.
    void group(SynchroSequence& ss)
    {
        ReDivorizaIterativeSync::Config config;
        config.sequence = sequence;
        config.records = &records;
        config.matcher = matcher.get();
        for (const auto& cache : host->caches)
            config.caches.push_back(cache.get());
        config.hop = hop();
        config.fps = kFps;
        config.sampleRate = rate();
        config.minGrade = 0.6f;
        config.quality = settings.qualityLevel;
        config.anchors = anchors;
        config.switches = ReDivorizaIterativeSync::Switches{};
        const ReDivorizaIterativeSync::Result result = ReDivorizaIterativeSync::run(config);
        ASSERT_FALSE(result.seeds.empty());
        ss.trackPlace = result.trackPlace;
        for (const auto& [link, g] : result.groupOf)
            ss.iterativeGroupOf[link] = g;
        for (const auto& pair : result.selectedPairs)
            ss.iterativePairs.insert(pair);

        ss.loadSynchroCaches();
        ss.buildClipGroups(accepted, records, hop(), kFps, rate());
        ss.applyIterativeSolvedSeed(result.seeds, false);
        ss.fixGroupsReliability(0.6f);
        ss.anchorOriginal = !ss.useIterativeGroups;
        for (const auto& [link, clips] : ss.clipsByLink)
            ss.linkCreationTime[link] = link->mediaFile->containerCreationMs;
    }

    void place(SynchroSequence& ss)
    {
        ss.buildPlacedGroupUnions(0, kFps, rate());
        ss.applySolvedPlacements(kFps, rate());
    }

    // Frames from the clip of x to the clip of y as placed, and as the event was heard.
    int64_t placed(const std::string& x, const std::string& y) const
    {
        return int64_t(clipOf.at(y)->start) - clipOf.at(y)->in - (int64_t(clipOf.at(x)->start) - clipOf.at(x)->in);
    }
    double truth(const std::string& x, const std::string& y) const
    {
        double sx = 0.0, sy = 0.0;
        for (const Take& t : takes) {
            if (t.name == x)
                sx = t.startSec;
            if (t.name == y)
                sy = t.startSec;
        }
        return (sy - sx) * kFps;
    }

    TempDir dir;
    Project project;
    Sequence* sequence = nullptr;
    SynchroSettings settings;
    std::unique_ptr<SynchroEngine> host;
    std::unique_ptr<Matcher> matcher;
    std::vector<MatchTableRecord> records;
    std::vector<MatchTableRecord> accepted;
    std::map<std::string, Clip*> clipOf;
    std::map<MediaLink*, int64_t> anchors;
    std::vector<Take> takes;
};

// A recorder that ran throughout, one camera's two files on one track and a second camera; the
// editor's timeline has the first camera's files on a clock 3 s late and the second camera
// nowhere near its place.
void addScene(Shoot& shoot)
{
    shoot.add({"Recorder.wav", 3.0, 200.0, false, 0, 0});
    shoot.add({"CamA1.mp4", 20.0, 30.0, true, 0, 500});
    shoot.add({"CamA2.mp4", 50.0, 30.0, true, 0, 1250});  // the camera split its take here
    shoot.add({"CamB.mp4", 100.0, 30.0, true, 1, 4000});
}

MediaLink* linkNamed(const Shoot& shoot, const std::string& name)
{
    return shoot.clipOf.at(name)->mediaLink;
}

}  // namespace

TEST(SynchroPlacementRealSound, EveryClipLandsWhereItWasHeard)
{
    Shoot shoot;
    addScene(shoot);
    shoot.match();
    SynchroSequence ss(shoot.sequence);
    shoot.group(ss);
    ASSERT_EQ(ss.groups.front().links.size(), 4u);
    // The iterative sync locks the clips it seats; the placement is what writes those seats.
    EXPECT_TRUE(shoot.clipOf["CamB.mp4"]->locked);
    shoot.place(ss);

    for (const char* camera : {"CamA1.mp4", "CamA2.mp4", "CamB.mp4"})
        EXPECT_NEAR(static_cast<double>(shoot.placed("Recorder.wav", camera)), shoot.truth("Recorder.wav", camera), 1.0)
            << camera;
    // One union starting at frame 0.
    EXPECT_EQ(ss.unions.size(), 1u);
    EXPECT_EQ(shoot.clipOf["Recorder.wav"]->start, 0);
    EXPECT_EQ(ss.allRecords, nullptr);
}

// The second file of a camera seated away from its sound (as a wrong record would seat it) is
// brought back by the first file's displacement on their track: exactly onto its sound, with no
// further constant.
TEST(SynchroPlacementRealSound, ShiftCorrectionPutsTheSecondFileOnItsSound)
{
    Shoot shoot;
    addScene(shoot);
    shoot.match();
    SynchroSequence ss(shoot.sequence);
    shoot.group(ss);
    ASSERT_FALSE(ss.trackPlace);
    auto& g = ss.groups.front();
    ASSERT_EQ(g.links.size(), 4u);
    MediaLink* second = linkNamed(shoot, "CamA2.mp4");
    g.solved[second] += 200;
    std::erase_if(g.edges, [second](const SynchroSequence::GroupEdge& e) { return e.a == second || e.b == second; });

    LogCapture log;
    shoot.place(ss);
    ASSERT_EQ(log.containing("[SHIFT CORRECT] CamA2.mp4").size(), 1u);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Recorder.wav", "CamA2.mp4")), shoot.truth("Recorder.wav", "CamA2.mp4"),
                1.0);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Recorder.wav", "CamA1.mp4")), shoot.truth("Recorder.wav", "CamA1.mp4"),
                1.0);
}

// Two long takes of a main camera on one track and a second camera's clips on another: the
// iterative sync seats them by track, its seeds are absolute, and each clip of the second camera
// ends on the take that heard it.
TEST(SynchroPlacementRealSound, TrackPlaceSeedsLandOnTheTakesThatHeardThem)
{
    Shoot shoot;
    shoot.add({"Main1.mp4", 0.0, 310.0, true, 0, 0});
    shoot.add({"Main2.mp4", 320.0, 310.0, true, 0, 8000});
    shoot.add({"Side1.mp4", 52.4, 90.0, true, 1, 100});
    shoot.add({"Side2.mp4", 401.0, 120.0, true, 1, 9000});
    shoot.match();
    SynchroSequence ss(shoot.sequence);
    shoot.group(ss);
    ASSERT_TRUE(ss.trackPlace);
    shoot.place(ss);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Main1.mp4", "Side1.mp4")), shoot.truth("Main1.mp4", "Side1.mp4"), 1.0);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Main2.mp4", "Side2.mp4")), shoot.truth("Main2.mp4", "Side2.mp4"), 1.0);
}
