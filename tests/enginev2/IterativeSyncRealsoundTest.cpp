// The iterative group sync over records the classic matcher made from real recordings of one
// event: the seeds it returns must put every recording where it was heard.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "classic/Matcher.h"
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
    int track;  // video or audio track index
};

// Generated takes of one event in a sequence, fingerprinted through the engine host and
// compared pair by pair by the classic matcher.
class RealShoot {
public:
    RealShoot() : dir("iterative_real")
    {
        sequence = project.addSequence("event");
        sequence->fps = kFps;
        settings.usePeakCache = false;
        settings.qualityLevel = 2;
        g_tarveloCancel.store(false);
    }

    // Records the take as its device hears the event (own noise, rate and room) and puts a clip
    // of it on its track at `timelineStart`.
    void add(const Take& take, int timelineStart = 0)
    {
        ASSERT_TRUE(dir.ok());
        RecorderSpec rec;
        rec.offsetSec = take.startSec;
        rec.durationSec = take.seconds;
        rec.noiseLevel = 0.02f;
        rec.noiseSeed = 11 + takes.size();
        rec.gain = take.video ? 0.5f : 0.8f;
        std::string error;
        if (take.video) {
            rec.sampleRate = 48000;
            rec.channels = 2;
            rec.echoes = simpleReverb();
            MediaSpec spec;
            spec.videoCodec = VideoCodec::Mpeg4;
            ASSERT_TRUE(encodeRecording(dir.file(take.name), rec, spec, &error)) << error;
        } else {
            rec.sampleRate = 44100;
            WavSpec spec;
            spec.sampleRate = rec.sampleRate;
            ASSERT_TRUE(writeRecordingWav(dir.file(take.name), rec, spec, &error)) << error;
        }
        MediaFile* file = project.addMediaFile(dir.file(take.name));
        MediaLink* link = project.linkForFile(file);
        linkOf[take.name] = link;
        Clip* clip = project.addClip(Clip::create(take.video ? MediaTypeVideo : MediaTypeAudio));
        clip->mediaLink = link;
        clip->start = timelineStart;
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
        anchors[link] = timelineStart;
        takes.push_back(take);
    }

    // Fingerprints and the matcher's records of every pair.
    void match()
    {
        host = std::make_unique<SynchroEngine>(settings, &project);
        host->setQualityLevel(settings.qualityLevel);
        ASSERT_TRUE(host->openAllMedia());
        host->formSynchroCaches();
        ASSERT_EQ(host->caches.size(), takes.size());
        for (const Take& take : takes)
            ASSERT_EQ(linkOf[take.name]->mediaFile->hasVideo, take.video) << take.name;
        host->matcherSettings.useCacheFiles = false;
        matcher = std::make_unique<Matcher>(host->matcherSettings, &host->formerSettings);
        for (size_t i = 0; i < host->caches.size(); ++i)
            for (size_t j = i + 1; j < host->caches.size(); ++j)
                matcher->addPairToQueue(host->caches[i].get(), host->caches[j].get(), 1.0);
        matcher->runAll();
        records = matcher->table.records;
    }

    bool recordValid(const std::string& x, const std::string& y) const
    {
        const MediaLink* a = linkOf.at(x);
        const MediaLink* b = linkOf.at(y);
        for (const MatchTableRecord& r : records)
            if (r.valid && ((r.cacheA->link == a && r.cacheB->link == b) || (r.cacheA->link == b && r.cacheB->link == a)))
                return true;
        return false;
    }

    ReDivorizaIterativeSync::Result run()
    {
        ReDivorizaIterativeSync::Config config;
        config.sequence = sequence;
        config.records = &records;
        config.matcher = matcher.get();
        for (const auto& cache : host->caches)
            config.caches.push_back(cache.get());
        config.hop = host->formerSettings.hopSize;
        config.fps = kFps;
        config.sampleRate = host->formerSettings.targetSampleRate;
        config.minGrade = 0.6f;
        config.quality = settings.qualityLevel;
        config.anchors = anchors;
        config.switches = ReDivorizaIterativeSync::Switches{};
        return ReDivorizaIterativeSync::run(config);
    }

    // Frames from the start of `x` to the start of `y` as the event was heard.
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
    std::map<std::string, MediaLink*> linkOf;
    std::map<MediaLink*, int64_t> anchors;
    std::vector<Take> takes;
};

int64_t offset(const ReDivorizaIterativeSync::Result& result, MediaLink* from, MediaLink* to)
{
    return result.seeds.at(to) - result.seeds.at(from);
}

}  // namespace

TEST(IterativeSyncRealSound, TwoCamerasAndARecorderSeatWhereTheyWereHeard)
{
    // A recorder that ran throughout and two cameras that started later.
    RealShoot shoot;
    shoot.add({"CamA.mp4", 21.0, 50.0, true, 0});
    shoot.add({"CamB.mp4", 47.6, 40.0, true, 1});
    shoot.add({"Recorder.wav", 3.0, 320.0, false, 0});
    shoot.match();
    ASSERT_EQ(shoot.records.size(), 3u);
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "Recorder.wav"));
    ASSERT_TRUE(shoot.recordValid("CamB.mp4", "Recorder.wav"));
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "CamB.mp4"));

    const ReDivorizaIterativeSync::Result result = shoot.run();
    EXPECT_FALSE(result.trackPlace);
    EXPECT_TRUE(result.unfinishedLinks.empty());
    MediaLink* recorder = shoot.linkOf["Recorder.wav"];
    for (const char* camera : {"CamA.mp4", "CamB.mp4"}) {
        EXPECT_NEAR(static_cast<double>(offset(result, recorder, shoot.linkOf[camera])),
                    shoot.truth("Recorder.wav", camera), 1.0)
            << camera;
        EXPECT_EQ(result.groupOf.at(shoot.linkOf[camera]), result.groupOf.at(recorder)) << camera;
    }
}

// Two long takes of a main camera on one track and a second camera's shorter clips on another:
// the second camera's clips are seated on the take that heard them.
TEST(IterativeSyncRealSound, SecondCameraSeatsOnTheLongTakesOfTheMainCamera)
{
    RealShoot shoot;
    shoot.add({"Main1.mp4", 0.0, 310.0, true, 0}, 0);
    shoot.add({"Main2.mp4", 320.0, 310.0, true, 0}, 8000);
    shoot.add({"Side1.mp4", 52.4, 90.0, true, 1}, 100);
    shoot.add({"Side2.mp4", 401.0, 120.0, true, 1}, 9000);
    shoot.match();
    ASSERT_TRUE(shoot.recordValid("Main1.mp4", "Side1.mp4"));
    ASSERT_TRUE(shoot.recordValid("Main2.mp4", "Side2.mp4"));

    const ReDivorizaIterativeSync::Result result = shoot.run();
    ASSERT_TRUE(result.trackPlace);
    for (auto [take, side] : {std::pair{"Main1.mp4", "Side1.mp4"}, std::pair{"Main2.mp4", "Side2.mp4"}})
        EXPECT_NEAR(static_cast<double>(offset(result, shoot.linkOf[take], shoot.linkOf[side])),
                    shoot.truth(take, side), 1.0)
            << side;
}

// A camera's short second clip joins the camera's group through its track, not through a seated
// pair; the exact-matching step then moves it by the record between the two clips.
TEST(IterativeSyncRealSound, TrackMateIsCorrectedOntoItsCameraByTheirRecord)
{
    RealShoot shoot;
    shoot.add({"CamA.mp4", 30.0, 120.0, true, 0}, 0);
    shoot.add({"CamA2.mp4", 95.5, 60.0, true, 0}, 4000);  // placed far off on the timeline
    shoot.add({"Recorder.wav", 0.0, 320.0, false, 0}, 0);
    shoot.match();
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "CamA2.mp4"));
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "Recorder.wav"));

    tarvelo::test::LogCapture log;
    const ReDivorizaIterativeSync::Result result = shoot.run();
    EXPECT_FALSE(result.trackPlace);
    EXPECT_TRUE(log.contains("[TRACK GROUP] seeded mixed same-track group track=0 links=2"));
    EXPECT_TRUE(log.contains("shift correction for  \"CamA2.mp4"));
    MediaLink* camera = shoot.linkOf["CamA.mp4"];
    EXPECT_NEAR(static_cast<double>(offset(result, camera, shoot.linkOf["CamA2.mp4"])),
                shoot.truth("CamA.mp4", "CamA2.mp4"), 1.0);
    EXPECT_NEAR(static_cast<double>(offset(result, camera, shoot.linkOf["Recorder.wav"])),
                shoot.truth("CamA.mp4", "Recorder.wav"), 1.0);
}
