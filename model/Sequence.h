/*
 * Describes one sequence through its format settings, its start timecode and the tracks it owns,
 * with video and audio held apart and numbered separately. The track pointers handed out stay
 * valid until that track is removed or the sequence goes.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/AVUtils.h"
#include "model/Clip.h"
#include "model/Track.h"

class Sequence {
public:
    explicit Sequence(const std::string& name);
    virtual ~Sequence();

    VideoTrack* addVideoTrack();
    AudioTrack* addAudioTrack();
    void removeVideoTrack(int index);
    void removeAudioTrack(int index);
    void reorderAudioTracks(const std::vector<int>& order);
    std::vector<Clip*> allClips() const;
    void updateDuration();

    std::string name;
    /* 23.976 is 24000 / 1001 rounded to three decimals, which agrees with the ntsc default below. */
    double fps = 23.976;
    bool ntsc = true;
    int32_t width = 1920;
    int32_t height = 1080;
    AudioFormat audioFormat;
    int32_t duration = 0;
    Timecode startTimecode;
    bool hasRate = false;
    bool hasVideoFormat = false;
    double videoFormatRate = 0.0;
    bool hasAudioFormat = false;
    std::vector<std::unique_ptr<VideoTrack>> videoTracks;
    std::vector<std::unique_ptr<AudioTrack>> audioTracks;
};
