#pragma once

// A small scene for the classic audio-sync record tests: media links with the facts the record
// layer reads, their clips on numbered tracks, fingerprint caches and match records, and the
// audio-sync state pointed at the scene's sequence.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classic/ClassicAudioSyncState.h"
#include "classic/MatchClipTable.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace record_test {

struct RecordScene {
    Project project;
    Sequence* sequence = nullptr;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    ClassicAudioSyncState state;

    explicit RecordScene(double fps = 25.0)
    {
        sequence = project.addSequence("scene");
        sequence->fps = fps;
        state.sequence = sequence;
        state.fps = fps;
    }

    // A media link of a file "/shoot/<name>" with audio at `rate` Hz (0: unknown rate).
    MediaLink* media(const std::string& name, bool video, double seconds, int rate = 48000)
    {
        MediaFile* file = project.addMediaFile("/shoot/" + name);
        file->hasAudio = true;
        file->hasVideo = video;
        file->durationSeconds = seconds;
        file->audio.sampleRate = rate;
        return project.linkForFile(file);
    }
    MediaLink* video(const std::string& name, double seconds = 120.0) { return media(name, true, seconds); }
    MediaLink* audio(const std::string& name, double seconds = 120.0) { return media(name, false, seconds); }
    // A link without a media file.
    MediaLink* bareLink() { return project.addMediaLink(nullptr); }

    SynchroCache* cache(MediaLink* link, int64_t startOffset = 0)
    {
        caches.push_back(std::make_unique<SynchroCache>(link));
        caches.back()->initialPadding = startOffset;
        return caches.back().get();
    }

    // A clip of the link on video track `track` (audio track when `onAudio`), created as needed.
    Clip* clip(MediaLink* link, int track, int32_t start, int32_t in = 0, int32_t length = 250, bool onAudio = false)
    {
        Clip* c = project.addClip(Clip::create(onAudio ? MediaTypeAudio : MediaTypeVideo));
        c->mediaLink = link;
        c->start = start;
        c->in = in;
        c->length = length;
        c->out = in + length;
        if (onAudio) {
            while (static_cast<int>(sequence->audioTracks.size()) <= track) sequence->addAudioTrack();
            sequence->audioTracks[track]->addClip(c, -1);
        } else {
            while (static_cast<int>(sequence->videoTracks.size()) <= track) sequence->addVideoTrack();
            sequence->videoTracks[track]->addClip(c, -1);
        }
        return c;
    }

    // A valid, well-graded record between two links, each given its own cache.
    MatchTableRecord record(MediaLink* a, MediaLink* b)
    {
        MatchTableRecord r;
        r.cacheA = a ? cache(a) : nullptr;
        r.cacheB = b ? cache(b) : nullptr;
        r.valid = 1;
        r.rates.valid = 1;
        r.rates.roughRate = 0.95f;
        r.rates.refineRate = 0.99f;
        r.rates.grade = 0.9f;
        r.rates.area = 0.9f;
        r.rates.overlap = 200;
        return r;
    }
};

// The record's shift becomes `frames` frames at 25 fps (441 samples a frame at 11025 Hz).
inline void setShiftFrames(MatchTableRecord& r, int64_t frames)
{
    r.rates.hasPrecise = 1;
    r.rates.precise = static_cast<int32_t>(frames * 441);
}

}  // namespace record_test
