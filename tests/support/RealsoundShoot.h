#pragma once

// Generated recordings of one event in a sequence at 25 fps, fingerprinted through the engine
// host and compared pair by pair by the classic matcher: the shoot the iterative sync and the
// synchro placement are run over with real sound.
//
//   RealsoundShoot shoot("my_test", 11);
//   shoot.add({"Recorder.wav", 3.0, 200.0, false, 0});
//   shoot.add({"CamA.mp4", 20.0, 30.0, true, 0, 500});
//   shoot.match();
//   const ReDivorizaIterativeSync::Result result = shoot.runIterativeSync();

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/Clip.h"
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

namespace tarvelo::test {

struct RealsoundTake {
    std::string name;
    double startSec;  // event time of the first sample
    double seconds;
    bool video;
    int track;              // video or audio track index
    int timelineStart = 0;  // where the editor's timeline has it
};

class RealsoundShoot {
public:
    static constexpr double kFps = 25.0;

    // `noiseSeedBase`: the first take's noise seed; each later take counts on from it.
    RealsoundShoot(const std::string& dirName, uint64_t noiseSeedBase) : dir(dirName), m_noiseSeedBase(noiseSeedBase)
    {
        sequence = project.addSequence("event");
        sequence->fps = kFps;
        settings.usePeakCache = false;
        settings.qualityLevel = 2;
        g_tarveloCancel.store(false);
    }

    // Records the take as its device hears the event (own noise, rate and room) and puts a clip
    // of it on its track at its timeline start.
    void add(const RealsoundTake& take)
    {
        ASSERT_TRUE(dir.ok());
        RecorderSpec rec;
        rec.offsetSec = take.startSec;
        rec.durationSec = take.seconds;
        rec.noiseLevel = 0.02f;
        rec.noiseSeed = m_noiseSeedBase + takes.size();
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
        linkOf[take.name] = link;
        anchors[link] = take.timelineStart;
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
        for (const RealsoundTake& take : takes)
            ASSERT_EQ(linkOf[take.name]->mediaFile->hasVideo, take.video) << take.name;
        host->matcherSettings.useCacheFiles = false;
        matcher = std::make_unique<Matcher>(host->matcherSettings, &host->formerSettings);
        for (size_t i = 0; i < host->caches.size(); ++i)
            for (size_t j = i + 1; j < host->caches.size(); ++j)
                matcher->addPairToQueue(host->caches[i].get(), host->caches[j].get(), 1.0);
        matcher->runAll();
        records = matcher->table.records;
    }

    int hop() const { return host->formerSettings.hopSize; }
    double rate() const { return host->formerSettings.targetSampleRate; }

    bool recordValid(const std::string& x, const std::string& y) const
    {
        const MediaLink* a = linkOf.at(x);
        const MediaLink* b = linkOf.at(y);
        for (const MatchTableRecord& r : records)
            if (r.valid && ((r.cacheA->link == a && r.cacheB->link == b) || (r.cacheA->link == b && r.cacheB->link == a)))
                return true;
        return false;
    }

    // The iterative group sync over the matched records, anchored where the timeline has the takes.
    ReDivorizaIterativeSync::Result runIterativeSync()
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
        return ReDivorizaIterativeSync::run(config);
    }

    // Frames from the start of `x` to the start of `y` as the event was heard.
    double truth(const std::string& x, const std::string& y) const
    {
        double sx = 0.0, sy = 0.0;
        for (const RealsoundTake& t : takes) {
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
    std::map<std::string, Clip*> clipOf;
    std::map<std::string, MediaLink*> linkOf;
    std::map<MediaLink*, int64_t> anchors;
    std::vector<RealsoundTake> takes;

private:
    uint64_t m_noiseSeedBase;
};

}  // namespace tarvelo::test
