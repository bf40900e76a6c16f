// Until the media probe is part of the library, the tests open links with this minimal
// probe (weak: the library's own probe takes its place once it is linked in).

#include "model/MediaFile.h"
#include "model/MediaLink.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Succeeds at once when already open. A failure leaves opened false, so a later call tries again.
__attribute__((weak)) bool MediaLink::openFile()
{
    if (opened)
        return true;
    if (!mediaFile || mediaFile->path.empty())
        return false;
    // Null makes avformat_open_input allocate the context; any other value would be taken as one
    // supplied by the caller.
    formatContext = nullptr;
    if (avformat_open_input(&formatContext, mediaFile->path.c_str(), nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(formatContext, nullptr) < 0) {
        // The input is already open at this point and must be closed, or it would leak.
        avformat_close_input(&formatContext);
        return false;
    }
    audioStreamIndex = -1;
    videoStreamIndex = -1;
    // The first stream of each kind wins; -1 means none.
    for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
        const AVMediaType t = formatContext->streams[i]->codecpar->codec_type;
        if (t == AVMEDIA_TYPE_AUDIO && audioStreamIndex < 0)
            audioStreamIndex = static_cast<int>(i);
        if (t == AVMEDIA_TYPE_VIDEO && videoStreamIndex < 0)
            videoStreamIndex = static_cast<int>(i);
    }
    mediaFile->hasAudio = audioStreamIndex >= 0;
    mediaFile->hasVideo = videoStreamIndex >= 0;
    if (audioStreamIndex >= 0) {
        const AVStream* s = formatContext->streams[audioStreamIndex];
        mediaFile->audio.sampleRate = s->codecpar->sample_rate;
        mediaFile->audio.channels = s->codecpar->ch_layout.nb_channels;
        // For example, 96000 ticks of 1/48000 give 2 seconds.
        if (s->duration > 0 && s->time_base.den > 0)
            mediaFile->durationSeconds = double(s->time_base.num) * double(s->duration) / s->time_base.den;
    }
    // Used when no positive duration is known yet, as with video alone. The container counts in
    // microseconds.
    if (mediaFile->durationSeconds <= 0 && formatContext->duration > 0)
        mediaFile->durationSeconds = formatContext->duration / 1e6;
    opened = true;
    return true;
}
