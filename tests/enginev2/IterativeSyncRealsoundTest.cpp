// The iterative group sync over records the classic matcher made from real recordings of one
// event: the seeds it returns must put every recording where it was heard.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "classic/Matcher.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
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
};

}  // namespace

TEST(IterativeSyncRealSound, TwoCamerasAndARecorderSeatWhereTheyWereHeard)
{
    TempDir dir("iterative_real");
    ASSERT_TRUE(dir.ok());
    g_tarveloCancel.store(false);

    // A recorder that ran throughout and two cameras that started later, each hearing the event
    // through its own noise, rate and room.
    const Take takes[] = {
        {"CamA.mp4", 21.0, 50.0, true},
        {"CamB.mp4", 47.6, 40.0, true},
        {"Recorder.wav", 3.0, 320.0, false},
    };
    Project project;
    Sequence* sequence = project.addSequence("event");
    sequence->fps = kFps;
    sequence->addVideoTrack();
    sequence->addVideoTrack();
    sequence->addAudioTrack();
    std::map<std::string, MediaLink*> linkOf;
    uint64_t seed = 11;
    for (const Take& take : takes) {
        RecorderSpec rec;
        rec.offsetSec = take.startSec;
        rec.durationSec = take.seconds;
        rec.noiseLevel = 0.02f;
        rec.noiseSeed = seed++;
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
        clip->length = static_cast<int32_t>(take.seconds * kFps);
        clip->out = clip->length;
        clip->name = take.name;
        Track* track = take.video ? static_cast<Track*>(sequence->videoTracks[take.name == "CamA.mp4" ? 0 : 1].get())
                                  : static_cast<Track*>(sequence->audioTracks[0].get());
        track->addClip(clip, -1);
    }

    SynchroSettings settings;
    settings.usePeakCache = false;
    settings.qualityLevel = 2;
    SynchroEngine host(settings, &project);
    host.setQualityLevel(settings.qualityLevel);
    ASSERT_TRUE(host.openAllMedia());
    host.formSynchroCaches();
    ASSERT_EQ(host.caches.size(), 3u);
    for (const auto& [name, link] : linkOf)
        ASSERT_EQ(link->mediaFile->hasVideo, name != "Recorder.wav") << name;

    host.matcherSettings.useCacheFiles = false;
    Matcher matcher(host.matcherSettings, &host.formerSettings);
    for (size_t i = 0; i < host.caches.size(); ++i)
        for (size_t j = i + 1; j < host.caches.size(); ++j)
            matcher.addPairToQueue(host.caches[i].get(), host.caches[j].get(), 1.0);
    matcher.runAll();
    std::vector<MatchTableRecord> records = matcher.table.records;
    ASSERT_EQ(records.size(), 3u);
    for (const MatchTableRecord& r : records)
        ASSERT_TRUE(r.valid) << r.cacheA->link->mediaFile->fileName << " " << r.cacheB->link->mediaFile->fileName;

    ReDivorizaIterativeSync::Config config;
    config.sequence = sequence;
    config.records = &records;
    config.matcher = &matcher;
    for (const auto& cache : host.caches)
        config.caches.push_back(cache.get());
    config.hop = host.formerSettings.hopSize;
    config.fps = kFps;
    config.sampleRate = host.formerSettings.targetSampleRate;
    config.minGrade = 0.6f;
    config.quality = settings.qualityLevel;
    for (const auto& [name, link] : linkOf)
        config.anchors[link] = 0;
    config.switches = ReDivorizaIterativeSync::Switches{};

    const ReDivorizaIterativeSync::Result result = ReDivorizaIterativeSync::run(config);
    EXPECT_FALSE(result.trackPlace);
    EXPECT_TRUE(result.unfinishedLinks.empty());
    const int64_t recorderSeed = result.seeds.at(linkOf["Recorder.wav"]);
    for (const Take& take : takes) {
        const double truth = (take.startSec - takes[2].startSec) * kFps;
        EXPECT_NEAR(static_cast<double>(result.seeds.at(linkOf[take.name]) - recorderSeed), truth, 1.0) << take.name;
    }
    EXPECT_EQ(result.groupOf.at(linkOf["CamA.mp4"]), result.groupOf.at(linkOf["CamB.mp4"]));
    EXPECT_EQ(result.groupOf.at(linkOf["CamA.mp4"]), result.groupOf.at(linkOf["Recorder.wav"]));
}
