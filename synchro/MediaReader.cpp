/*
 * Decodes the audio stream of a media link into mono float samples at a chosen rate, for a span or
 * to the end of the file. openReadingSession sets up decoder, position and resampler; readToBuffer
 * then pulls packets through receiveFrames and the resampler into pendingSamples, from which
 * takePending serves the caller. The format context belongs to the link and is shared between
 * sessions, so its discard flags are restored on closing and formatContextMoved records that it
 * has left its first packet. With TARVELO_INJECT_PCM set, samples come from that file and the
 * decoder is not used.
 */
#include "synchro/MediaReader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"

namespace {

// The pointer belongs to the media file and is used here only for log text.
const char* fileNameOf(const MediaLink* link)
{
    return (link && link->mediaFile) ? link->mediaFile->fileName.c_str() : "";
}

// Seeks a context that a session has moved back to its first packet. The stream's start
// time is not always that packet: where the demuxer skips the encoder delay (mp3), the start
// time lies after the skip, a seek there lands a whole frame in and the skip is lost.
bool rewindToFirstPacket(AVFormatContext* fmt, int streamIndex)
{
    AVStream* stream = fmt->streams[streamIndex];
    int64_t ts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // The first index entry, when the demuxer has one, names the real first packet and so
    // overrides the start time.
    if (avformat_index_get_entries_count(stream) > 0)
        ts = avformat_index_get_entry(stream, 0)->timestamp;
    return av_seek_frame(fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

} // namespace

MediaReader::MediaReader() = default;

// restoreDiscard goes through the link, so a link with an open session must outlive this reader.
MediaReader::~MediaReader()
{
    restoreDiscard();
    freeCodecState();
}

void MediaReader::restoreDiscard()
{
    if (link && link->formatContext && !savedDiscard.empty()) {
        AVFormatContext* fmt = link->formatContext;
        // The context may hold a different number of streams by now, so only those present both
        // then and now are touched.
        const size_t n = std::min<size_t>(savedDiscard.size(), fmt->nb_streams);
        for (size_t i = 0; i < n; ++i)
            fmt->streams[i]->discard = static_cast<AVDiscard>(savedDiscard[i]);
    }
}

// The FFmpeg free functions also null the pointers they are given, so a repeated call finds
// nothing left to free.
void MediaReader::freeCodecState()
{
    if (frame)
        av_frame_free(&frame);
    if (packet)
        av_packet_free(&packet);
    if (resampler)
        swr_free(&resampler);
    if (codecContext)
        avcodec_free_context(&codecContext);
}

// Can be called with no session open. The discard flags go back first, because that step needs
// both link and savedDiscard, which are cleared further down.
void MediaReader::closeReadingSession()
{
    restoreDiscard();
    freeCodecState();
    sessionOpen = false;
    inputExhausted = false;
    drained = false;
    pendingSamples.clear();
    pendingReadIndex = 0;
    convertBuffer.clear();
    savedDiscard.clear();
    link = nullptr;
}

bool MediaReader::openReadingSession(MediaLink* newLink, SpanT<int> newSpan, int sampleRate)
{
    // Has to come before the flags are saved below. Reopening the same link otherwise would record
    // the AVDISCARD_ALL of the running session as the original setting.
    closeReadingSession();
    if (!newLink)
        return false;
    if (!newLink->formatContext) {
        if (!newLink->openFile() || !newLink->formatContext)
            return false;
    }

    // closeReadingSession has emptied the buffers and cleared the end flags.
    link = newLink;
    // Span positions count samples at the output rate, not at the rate of the file.
    span = newSpan;
    outputSampleRate = sampleRate;
    deliveredSamples = 0;
    audioStreamIndex = link->audioStreamIndex;

    // Comes before the stream checks, so an injected session needs no audio stream in the link's
    // file.
    if (std::getenv("TARVELO_INJECT_PCM"))
        return openInjected();

    AVFormatContext* fmt = link->formatContext;
    if (audioStreamIndex < 0 || audioStreamIndex >= static_cast<int>(fmt->nb_streams)) {
        Log::error("No audio stream in '%s'", fileNameOf(link));
        return false;
    }

    // The other streams are set to be discarded, which lets the demuxer drop their packets early.
    // The old values are kept for restoreDiscard.
    savedDiscard.resize(fmt->nb_streams);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        savedDiscard[i] = fmt->streams[i]->discard;
        if (static_cast<int>(i) != audioStreamIndex)
            fmt->streams[i]->discard = AVDISCARD_ALL;
    }

    AVStream* stream = fmt->streams[audioStreamIndex];
    const AVCodecParameters* par = stream->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) {
        Log::error("Cannot find decoder for codec %d", static_cast<int>(par->codec_id));
        closeReadingSession();
        return false;
    }
    codecContext = avcodec_alloc_context3(decoder);
    if (!codecContext || avcodec_parameters_to_context(codecContext, par) < 0 ||
        avcodec_open2(codecContext, decoder, nullptr) < 0) {
        Log::error("Cannot open decoder");
        closeReadingSession();
        return false;
    }
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) {
        Log::error("Cannot allocate FFmpeg packet/frame");
        closeReadingSession();
        return false;
    }

    if (span.start > 0) {
        // Converts output samples to stream time: start 48000 at 16000 Hz is 3 s, or 270000 in a
        // 1/90000 time base.
        const int64_t ts = av_rescale_q(span.start, AVRational{1, outputSampleRate}, stream->time_base);
        // Makes a later session that starts at 0 on this context rewind first.
        link->formatContextMoved = true;
        av_seek_frame(fmt, audioStreamIndex, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codecContext);
    } else if (link->formatContextMoved) {
        // A context that still stands where it was opened is read as it stands, so the first
        // read of a file never depends on how exactly its demuxer seeks.
        if (!rewindToFirstPacket(fmt, audioStreamIndex)) {
            // Reading on would give the sound after wherever the last session stopped.
            Log::error("Cannot seek back to the start of '%s'", fileNameOf(link));
            closeReadingSession();
            return false;
        }
        avcodec_flush_buffers(codecContext);
    }

    sessionOpen = true;
    outputChannels = 1;

    AVChannelLayout inLayout{};  // copy() frees what the target held, so it must start empty
    // An unspecified layout carries a channel count but no arrangement, so the default for that
    // count is used, such as stereo for 2. The same default, with at least one channel, covers a
    // failed copy.
    if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels >= 1)
        av_channel_layout_default(&inLayout, par->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&inLayout, &par->ch_layout) < 0)
        av_channel_layout_default(&inLayout, std::max(par->ch_layout.nb_channels, 1));
    // Built from the stream parameters and the opened decoder; receiveFrames replaces it if the
    // decoded frames turn out different.
    const bool configured = configureResampler(&inLayout, codecContext->sample_fmt, par->sample_rate);
    av_channel_layout_uninit(&inLayout);
    if (!configured) {
        Log::error("Cannot initialize resampler");
        closeReadingSession();
        return false;
    }
    return true;
}

// Sets up conversion to mono 16-bit samples at outputSampleRate. The old resampler is freed first,
// along with any samples it still holds, so a caller that wants those must call flushResampler
// beforehand. On failure resampler stays null, which makes receiveFrames try again with the next
// frame.
bool MediaReader::configureResampler(const AVChannelLayout* layout, int format, int rate)
{
    if (resampler)
        swr_free(&resampler);
    if (rate < 1 || layout->nb_channels < 1)
        return false;
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
    const int rc = swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_S16, outputSampleRate, const_cast<AVChannelLayout*>(layout),
                                       static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    if (rc < 0 || !resampler || swr_init(resampler) < 0) {
        if (resampler)
            swr_free(&resampler);
        return false;
    }
    // Remembered so that receiveFrames can notice a change of input; inRate is also the unit for
    // the delay calculations.
    inChannels = layout->nb_channels;
    inFormat = format;
    inRate = rate;
    return true;
}

bool MediaReader::openInjected()
{
    const char* path = std::getenv("TARVELO_INJECT_PCM");
    std::vector<unsigned char> bytes;
    bool ok = false;
    if (FILE* f = std::fopen(path, "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        ok = !std::ferror(f);
        std::fclose(f);
    }
    // Samples are two bytes each, so an odd size cannot be a whole number of them.
    if (!ok || bytes.empty() || (bytes.size() & 1) != 0) {
        Log::error("TARVELO_INJECT_PCM unreadable/odd size: %s", path);
        return false;
    }
    const size_t count = bytes.size() / 2;
    pendingSamples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // Assembled byte by byte as little-endian, whatever the byte order of the machine: bytes
        // 00 40 give 16384.
        const int16_t v = static_cast<int16_t>(uint16_t(bytes[2 * i]) | (uint16_t(bytes[2 * i + 1]) << 8));
        pendingSamples[i] = static_cast<float>(v / 32767.0);
    }
    sessionOpen = true;
    // Both end flags are set at once, so readToBuffer serves only the pending samples and does not
    // touch the decoder, which was not opened.
    inputExhausted = true;
    drained = true;
    Log::info("[PCM INJECT] %s samples=%zu from %s", fileNameOf(link), count, path);
    return true;
}

// Appends up to want samples to out and returns how many it moved. It advances a read index
// instead of erasing from the front, so many small reads do not shift the buffer each time.
size_t MediaReader::takePending(std::vector<float>& out, size_t want)
{
    const size_t available = pendingSamples.size() - static_cast<size_t>(pendingReadIndex);
    const size_t take = std::min(want, available);
    if (take > 0) {
        const auto from = pendingSamples.begin() + static_cast<std::ptrdiff_t>(pendingReadIndex);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
        pendingReadIndex += take;
        // This count is what readToBuffer measures the span against, so samples still pending are
        // not included.
        deliveredSamples += static_cast<int64_t>(take);
    }
    if (pendingReadIndex >= pendingSamples.size()) {
        pendingSamples.clear();
        pendingReadIndex = 0;
    }
    return take;
}

// Adds count samples from convertBuffer to the pending ones. A count below 1 is ignored, which
// covers both an empty result and a negative error code from swr_convert.
void MediaReader::appendConverted(int count)
{
    if (count < 1)
        return;
    // Drops the part already delivered before growing, so the buffer does not keep the whole file.
    if (pendingReadIndex > 0) {
        pendingSamples.erase(pendingSamples.begin(),
                             pendingSamples.begin() + static_cast<std::ptrdiff_t>(pendingReadIndex));
        pendingReadIndex = 0;
    }
    const size_t at = pendingSamples.size();
    pendingSamples.resize(at + static_cast<size_t>(count));
    float* dst = pendingSamples.data() + at;
    const int16_t* src = convertBuffer.data();
    // Dividing by 32767 maps the largest sample to exactly 1.0, while -32768 comes out just below
    // -1.0.
    for (int i = 0; i < count; ++i)
        dst[i] = static_cast<float>(src[i] / 32767.0);
}

// Takes every frame the decoder has ready, converts it into pendingSamples and returns the number
// of frames received. Frames that could not be converted count too, since they still show the
// decoder has made progress.
int MediaReader::receiveFrames()
{
    int frames = 0;
    for (;;) {
        const int r = avcodec_receive_frame(codecContext, frame);
        if (r < 0) {
            av_frame_unref(frame);
            return frames; // EAGAIN, end of stream or a decoding error
        }
        ++frames;
        // The format can change in mid-stream. A frame sample rate of 0 is taken as unknown and
        // does not count as a change.
        if (!resampler || frame->ch_layout.nb_channels != inChannels || frame->format != inFormat ||
            (frame->sample_rate > 0 && frame->sample_rate != inRate)) {
            AVChannelLayout layout{};
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
                av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
            // Brings out the tail of the old format before its resampler is freed, which keeps the
            // samples in order.
            flushResampler();
            const bool ok = configureResampler(&layout, frame->format,
                                               frame->sample_rate > 0 ? frame->sample_rate : inRate);
            av_channel_layout_uninit(&layout);
            if (!ok) {
                av_frame_unref(frame);
                continue; // nothing can read this frame safely
            }
        }
        const int64_t delay = swr_get_delay(resampler, inRate);
        // Upper bound for the output, rounded up: with no delay, 1024 samples from 48000 to 16000
        // Hz are 341.33, so room for 342 is made. The delay is in input samples because it was
        // asked for at inRate.
        const int count = static_cast<int>(
            av_rescale_rnd(delay + frame->nb_samples, outputSampleRate, inRate, AV_ROUND_UP));
        if (count > 0) {
            const size_t need = static_cast<size_t>(outputChannels) * static_cast<size_t>(count);
            if (convertBuffer.size() < need)
                convertBuffer.resize(need);
            uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(convertBuffer.data())};
            const int got = swr_convert(resampler, outPlanes, count,
                                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            appendConverted(got);
        }
        av_frame_unref(frame);
    }
}

// Converting with null input makes the resampler give up the samples it holds back. The loop stops
// when no delay remains or nothing more comes out.
void MediaReader::flushResampler()
{
    if (!resampler || inRate < 1)
        return;
    for (;;) {
        const int64_t delay = swr_get_delay(resampler, inRate);
        const int count = static_cast<int>(av_rescale_rnd(delay, outputSampleRate, inRate, AV_ROUND_UP));
        if (count < 1)
            return;
        const size_t need = static_cast<size_t>(outputChannels) * static_cast<size_t>(count);
        if (convertBuffer.size() < need)
            convertBuffer.resize(need);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(convertBuffer.data())};
        const int got = swr_convert(resampler, outPlanes, count, nullptr, 0);
        if (got < 1)
            return;
        appendConverted(got);
    }
}

// Replaces the contents of out with the next samples and returns their number. A maxCount below 1
// asks for as many as possible, -1 means no open session, and 0 means the span or the input is
// used up. Decoded samples beyond the request stay pending for the next call.
int MediaReader::readToBuffer(std::vector<float>& out, int maxCount)
{
    if (!sessionOpen || !link)
        return -1;
    out.clear();
    int64_t want = maxCount < 1 ? INT_MAX : maxCount;
    const int64_t length = static_cast<int64_t>(span.end) - static_cast<int64_t>(span.start);
    // A span with end <= start sets no limit. For 1000 to 5000 with 3000 delivered, 1000 remain,
    // so a request for 2048 is cut to 1000.
    if (length > 0) {
        const int64_t remaining = length - deliveredSamples;
        if (remaining < 1)
            return 0;
        want = std::min(want, remaining);
    }
    const size_t target = static_cast<size_t>(want);

    takePending(out, target);
    while (out.size() < target && !drained) {
        AVFormatContext* fmt = link->formatContext;
        if (!inputExhausted) {
            // If the link no longer has a context, the input counts as ended and what the decoder
            // still holds is drained.
            if (!fmt) {
                inputExhausted = true;
                avcodec_send_packet(codecContext, nullptr);
            } else {
                // Set before the read, so the next session from 0 rewinds even if this read fails.
                link->formatContextMoved = true;
                const int r = av_read_frame(fmt, packet);
                if (r < 0) {
                    inputExhausted = true;
                    // A null packet puts the decoder into draining mode, so the receiveFrames call
                    // below gets its delayed frames.
                    avcodec_send_packet(codecContext, nullptr);
                } else if (packet->stream_index != audioStreamIndex) {
                    av_packet_unref(packet);
                    continue;
                } else {
                    int s = avcodec_send_packet(codecContext, packet);
                    // A full decoder takes the packet once its frames are out: nothing dropped.
                    while (s == AVERROR(EAGAIN)) {
                        const int frames = receiveFrames();
                        s = avcodec_send_packet(codecContext, packet);
                        if (s == AVERROR(EAGAIN) && frames == 0)
                            break; // the decoder neither takes input nor gives output
                    }
                    av_packet_unref(packet);
                    // A rejected packet is skipped and does not end the session. Samples gained
                    // while making room for it are still handed out.
                    if (s < 0) {
                        takePending(out, target - out.size());
                        continue;
                    }
                }
            }
        }
        receiveFrames();
        if (inputExhausted) {
            // The resampler is emptied last, after the final frames have gone in. Setting drained
            // then ends the loop here and keeps later calls away from the decoder.
            flushResampler();
            drained = true;
        }
        takePending(out, target - out.size());
    }
    return static_cast<int>(out.size());
}
