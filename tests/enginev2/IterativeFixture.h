#pragma once

// A hand-built shoot for the iterative group sync: media files with the lengths and streams a
// test names, their links and fingerprint caches, clips on tracks, and match records whose
// shift is given in timeline frames (25 fps over an 11025 Hz fingerprint: 441 samples a frame).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classic/MatchClipTable.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace tarvelo::test {

class IterativeShoot {
public:
    static constexpr double kFps = 25.0;
    static constexpr double kRate = 11025.0;
    static constexpr int kSamplesPerFrame = 441;

    static constexpr size_t kMaxRecords = 256;

    IterativeShoot()
    {
        sequence = project.addSequence("shoot");
        sequence->fps = kFps;
        // Room up front, so the references record() hands out stay valid as records are added.
        records.reserve(kMaxRecords);
    }

    // A media file with its link and cache; `video` false makes an audio-only recording.
    MediaLink* media(const std::string& name, double seconds, bool video, bool audio = true)
    {
        MediaFile* file = project.addMediaFile("/shoot/" + name);
        file->durationSeconds = seconds;
        file->hasVideo = video;
        file->hasAudio = audio;
        MediaLink* link = project.linkForFile(file);
        caches.push_back(std::make_unique<SynchroCache>(link));
        return link;
    }

    // A clip of `link` on video track `track` (made as needed), starting at `start`.
    Clip* videoClip(int track, MediaLink* link, int start = 0, int in = 0, int length = 100)
    {
        while (static_cast<int>(sequence->videoTracks.size()) <= track)
            sequence->addVideoTrack();
        return place(sequence->videoTracks[track].get(), MediaTypeVideo, link, start, in, length);
    }
    Clip* audioClip(int track, MediaLink* link, int start = 0, int in = 0, int length = 100)
    {
        while (static_cast<int>(sequence->audioTracks.size()) <= track)
            sequence->addAudioTrack();
        return place(sequence->audioTracks[track].get(), MediaTypeAudio, link, start, in, length);
    }

    // A valid record of (a, b): b lies `shiftFrames` after a. Like the comparator's, the stored
    // shift is a's position less b's, so it carries the opposite sign.
    MatchTableRecord& record(MediaLink* a, MediaLink* b, float grade, long long shiftFrames = 0,
                             bool valid = true)
    {
        EXPECT_LT(records.size(), kMaxRecords) << "a larger shoot needs more room up front";
        MatchTableRecord r;
        r.cacheA = cacheOf(a);
        r.cacheB = cacheOf(b);
        r.rates.grade = grade;
        r.rates.roughRate = 0.9f;
        r.rates.refineRate = 0.9f;
        r.rates.precise = static_cast<int32_t>(-shiftFrames * kSamplesPerFrame);
        r.rates.hasPrecise = 1;
        r.rates.valid = valid ? 1 : 0;
        r.valid = valid ? 1 : 0;
        records.push_back(r);
        return records.back();
    }

    SynchroCache* cacheOf(MediaLink* link)
    {
        for (auto& cache : caches)
            if (cache->link == link)
                return cache.get();
        return nullptr;
    }

    ReDivorizaIterativeSync::Config config()
    {
        ReDivorizaIterativeSync::Config c;
        c.sequence = sequence;
        c.records = &records;
        for (auto& cache : caches)
            c.caches.push_back(cache.get());
        c.fps = kFps;
        c.sampleRate = kRate;
        c.switches = ReDivorizaIterativeSync::Switches{};
        return c;
    }

    Project project;
    Sequence* sequence = nullptr;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    std::vector<MatchTableRecord> records;

private:
    Clip* place(Track* track, MediaType type, MediaLink* link, int start, int in, int length)
    {
        Clip* clip = project.addClip(Clip::create(type));
        clip->mediaLink = link;
        clip->start = start;
        clip->in = in;
        clip->out = in + length;
        clip->length = length;
        clip->name = link && link->mediaFile ? link->mediaFile->fileName : std::string();
        track->addClip(clip, -1);
        return clip;
    }
};

// Smallest clip start - in point of each link, as the sequence stands.
inline std::map<MediaLink*, int64_t> linkOriginsOf(const Sequence* sequence)
{
    std::map<MediaLink*, int64_t> origins;
    for (const Clip* clip : sequence->allClips()) {
        if (!clip || !clip->mediaLink)
            continue;
        const int64_t origin = static_cast<int64_t>(clip->start) - clip->in;
        const auto it = origins.find(clip->mediaLink);
        if (it == origins.end() || origin < it->second)
            origins[clip->mediaLink] = origin;
    }
    return origins;
}

}  // namespace tarvelo::test
