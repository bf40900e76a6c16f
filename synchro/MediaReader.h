#pragma once

#include <cstdint>
#include <vector>

#include "model/Clip.h"

class MediaLink;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct AVChannelLayout;

// Decodes the chosen audio stream of one media link into mono float samples at a rate
// chosen by the caller, one reading session at a time, handed out in chunks.
class MediaReader {
public:
    MediaReader();
    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    // Ends any current session and opens one over `link` for `span` (samples at `sampleRate`;
    // a span whose end is not after its start has no length limit).
    bool openReadingSession(MediaLink* link, SpanT<int> span, int sampleRate);
    void closeReadingSession();
    // Replaces `out` with the next samples (at most `maxCount`, no limit below 1). Returns the
    // count, 0 at the end of the span or input, -1 without an open session.
    int readToBuffer(std::vector<float>& out, int maxCount);

    MediaLink* link = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int32_t audioStreamIndex = -1;
    int32_t outputSampleRate = 11025;
    SpanT<int> span{0, 0};
    int64_t deliveredSamples = 0;
    bool sessionOpen = false;
    bool inputExhausted = false;
    std::vector<float> pendingSamples;
    uint64_t pendingReadIndex = 0;
    std::vector<int16_t> convertBuffer;
    std::vector<int32_t> savedDiscard;
    SwrContext* resampler = nullptr;
    int32_t outputChannels = 1;

private:
    void restoreDiscard();
    void freeCodecState();
    bool openInjected();
    size_t takePending(std::vector<float>& out, size_t want);
    void appendConverted(int count);
    int receiveFrames();
    void flushResampler();

    bool configureResampler(const AVChannelLayout* layout, int format, int rate);

    bool drained = false; // decoder and resampler emptied after the end of the input
    // What the resampler was set up for; a frame that differs gets a resampler of its own
    // instead of being read with the wrong plane count.
    int inChannels = 0;
    int inFormat = -1;
    int inRate = 0;
};
