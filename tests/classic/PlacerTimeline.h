#pragma once

// A small timeline for the classic placer's tests: clips on video and audio tracks, each with
// its own media file whose facts a test sets directly.

#include <string>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"

namespace tarvelo::test {

struct PlacerTimeline {
    Project project;
    Sequence* seq = nullptr;

    explicit PlacerTimeline(double fps = 25.0)
    {
        seq = project.addSequence("Shoot");
        seq->fps = fps;
    }

    Track* videoTrack(size_t index)
    {
        while (seq->videoTracks.size() <= index)
            seq->addVideoTrack();
        return seq->videoTracks[index].get();
    }
    Track* audioTrack(size_t index)
    {
        while (seq->audioTracks.size() <= index)
            seq->addAudioTrack();
        return seq->audioTracks[index].get();
    }

    // A clip of the media file at `path` (made once per path), appended to the track.
    Clip* add(Track* track, const std::string& path, int start, int length, bool video = true)
    {
        MediaFile* file = project.addMediaFile(path);
        file->hasVideo = video;
        file->hasAudio = true;
        Clip* clip = project.addClip(Clip::create(track->mediaType));
        clip->name = file->fileName;
        clip->mediaLink = project.linkForFile(file);
        clip->start = start;
        clip->length = length;
        clip->out = length;
        track->addClip(clip, -1);
        return clip;
    }
    Clip* video(size_t track, const std::string& path, int start, int length)
    {
        return add(videoTrack(track), path, start, length, true);
    }
    // An audio clip; `recorder` makes its file one without video.
    Clip* audio(size_t track, const std::string& path, int start, int length, bool recorder = true)
    {
        return add(audioTrack(track), path, start, length, !recorder);
    }
    static MediaFile* file(Clip* clip) { return clip->mediaLink->mediaFile; }
};

}  // namespace tarvelo::test
