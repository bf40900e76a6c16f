/*
 * Defines the common track and its video and audio kinds, which hand their media type to the
 * protected constructor; the audio kind adds the fields for its output layout.
 */
#pragma once
#include <cstdint>
#include <deque>

#include "model/Clip.h"

// A track holds plain pointers to clips that the project owns.
class Track {
public:
    explicit Track(int index);
    virtual ~Track();

    void addClip(Clip* clip, int position);
    void removeClip(int position);
    void removeClipPointer(Clip* clip);
    void removeAllClips();
    bool hasFreeSpace(const SpanT<int>& span) const;
    void sortClipsByStartStable();

    // The owning sequence renumbers this when tracks are removed or reordered; addClip copies the
    // value of that moment into the clip.
    int32_t index = 0;
    MediaType mediaType = MediaTypeNone;
    std::deque<Clip*> clips;

protected:
    Track(int index, MediaType type);
};

class VideoTrack : public Track {
public:
    explicit VideoTrack(int index);
    ~VideoTrack() override;
};

class AudioTrack : public Track {
public:
    explicit AudioTrack(int index);
    ~AudioTrack() override;

    int getMaximumClipChannelLayout() const;
    int fitChannelLayoutToMax(bool force);

    int32_t channelLayout = 2;
    int32_t outputChannelIndex = 0;
    ChannelLayoutSpec layoutSpec;
};
