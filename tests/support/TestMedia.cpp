/*
 * Encodes synthetic audio and a generated moving picture into media files with FFmpeg, and decodes
 * a file's audio back to interleaved floats. An encode checks the request, opens muxer and
 * encoders, writes the header, then feeds whichever stream is behind in time until both are
 * flushed, and ends with the trailer. The output goes to a temporary name that is renamed only on
 * success. Failures return false with a text in the optional error string, and small owner structs
 * free the FFmpeg objects on every early return.
 */
#include "tests/support/TestMedia.h"

#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace tarvelo::test {

namespace {

std::string avError(int code) {
  char buf[256] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Returns false so that callers can report and leave in one statement; a null error just drops the
// text.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

const AVCodec* findEncoder(const std::string& name) {
  return name.empty() ? nullptr : avcodec_find_encoder_by_name(name.c_str());
}

// The order of kPreferred decides, not the encoder's own order: one that lists S16P and FLTP gets
// FLTP. An encoder without a list is taken to accept FLTP, and AV_SAMPLE_FMT_NONE means nothing
// matched. fillAudioFrame needs a case for each format in the list, because its default branch
// writes nothing.
AVSampleFormat pickSampleFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_FLTP;
  static const AVSampleFormat kPreferred[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32,
                                              AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P};
  for (AVSampleFormat want : kPreferred)
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == want) return want;
  return AV_SAMPLE_FMT_NONE;
}

// A missing list means the encoder names no limits, so any rate passes; a present list ends with
// 0.
bool rateSupported(const AVCodec* codec, int rate) {
  if (!codec->supported_samplerates) return true;
  for (const int* r = codec->supported_samplerates; *r; ++r)
    if (*r == rate) return true;
  return false;
}

// Clamping comes before the cast because converting an out-of-range double to an integer is
// undefined. NaN would slip through min and max, so it becomes 0 first. With the 16-bit limits, a
// sample of 1.5 gives 49150.5 and is clamped to 32767.
int32_t clampRound(double v, double lo, double hi) {
  if (!(v == v)) return 0;
  v = std::nearbyint(v);
  return int32_t(std::min(hi, std::max(lo, v)));
}

// Interleaved floats [from, from + count) frames into frame in the encoder's sample format.
void fillAudioFrame(AVFrame* frame, const std::vector<float>& samples, int channels, size_t from,
                    int count) {
  const auto fmt = AVSampleFormat(frame->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c) {
      const float x = samples[(from + size_t(i)) * size_t(channels) + size_t(c)];
      // Planar formats keep one plane per channel, packed ones put all channels in plane 0. In
      // stereo, frame 5 of channel 1 is plane 1 index 5 when planar, and plane 0 index 5 * 2 + 1 =
      // 11 when packed.
      const int plane = planar ? c : 0;
      const int idx = planar ? i : i * channels + c;
      switch (fmt) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
          reinterpret_cast<float*>(frame->data[plane])[idx] = x;
          break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
          reinterpret_cast<int16_t*>(frame->data[plane])[idx] = int16_t(clampRound(x * 32767.0, -32768, 32767));
          break;
        // A sample of 0.5 scales to 4194303.5, rounds to 4194304 and is stored as 1073741824. The
        // shift is done on uint32_t because shifting a negative signed value left is undefined
        // before C++20.
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
          // 24-bit encoders take the top 24 bits; round there so the value survives exactly.
          reinterpret_cast<int32_t*>(frame->data[plane])[idx] =
              int32_t(uint32_t(clampRound(x * 8388607.0, -8388608, 8388607)) << 8);
          break;
        default:
          break;
      }
    }
  }
}

// The picture depends only on index and position: luma at x 10, y 5 is 50 in frame 0 and 53 in
// frame 1. Rows are addressed through linesize, which may be wider than the picture because of
// padding.
void fillVideoFrame(AVFrame* frame, int64_t index) {
  // A diagonal ramp that moves one step per frame; cheap and deterministic.
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x)
      frame->data[0][y * frame->linesize[0] + x] = uint8_t((x * 4 + y * 2 + index * 3) & 0xFF);
  // Both chroma planes of 4:2:0 have half the width and height; their values stay within 112 to
  // 143, close to neutral grey.
  for (int y = 0; y < frame->height / 2; ++y)
    for (int x = 0; x < frame->width / 2; ++x) {
      frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + ((x + index) % 32) - 16);
      frame->data[2][y * frame->linesize[2] + x] = uint8_t(128 + ((y * 2 + index) % 32) - 16);
    }
}

// One encoder with its reusable frame. The struct owns ctx and frame, while stream belongs to the
// format context and must not be freed here. done means the encoder has been flushed, or that the
// stream was not asked for.
struct OutputStream {
  AVStream* stream = nullptr;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  int64_t nextPts = 0;  // in ctx->time_base
  bool done = false;
  ~OutputStream() {
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

// Sends frame (null to flush) and writes every packet the encoder gives.
int encodeAndWrite(AVFormatContext* oc, OutputStream& os, AVFrame* frame) {
  // Each call empties the encoder before it returns, so the next send does not find it full.
  int rc = avcodec_send_frame(os.ctx, frame);
  if (rc < 0) return rc;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return AVERROR(ENOMEM);
  while (true) {
    rc = avcodec_receive_packet(os.ctx, pkt);
    // EAGAIN means the encoder wants more input and EOF that a flush is complete; both are normal
    // ends, so they become 0.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      rc = 0;
      break;
    }
    if (rc < 0) break;
    // The muxer may replace the stream's time base when it writes the header, so timestamps are
    // converted for each packet. With an encoder tick of 1/25 and a stream tick of 1/1000, 3
    // becomes 120.
    av_packet_rescale_ts(pkt, os.ctx->time_base, os.stream->time_base);
    pkt->stream_index = os.stream->index;
    // The muxer takes over the packet's data and leaves pkt blank, so the same packet can be
    // reused without an unref.
    rc = av_interleaved_write_frame(oc, pkt);
    if (rc < 0) break;
  }
  av_packet_free(&pkt);
  return rc;
}

// Owns the muxer context with its streams. The file is still open here only after an early return,
// since the normal path closes it first and avio_closep then leaves pb null.
struct OutputFile {
  AVFormatContext* oc = nullptr;
  ~OutputFile() {
    if (!oc) return;
    if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
};

// On failure a partial file may remain at tmpPath; encodeMedia removes it. path serves only to
// guess the container and for error text.
bool encodeInto(const std::string& tmpPath, const std::string& path, const MediaSpec& spec,
                std::string* error) {
  const bool wantAudio = spec.audioCodec != AudioCodec::None;
  const bool wantVideo = spec.videoCodec != VideoCodec::None;
  if (!wantAudio && !wantVideo) return fail(error, "no audio and no video stream asked for");
  // Eight is also the number of plane pointers in AVFrame::data, which fillAudioFrame indexes by
  // channel for planar formats.
  if (wantAudio && (spec.channels < 1 || spec.channels > 8 || spec.sampleRate < 1))
    return fail(error, "audio needs 1..8 channels and a positive rate");
  // Counts whole frames only: 2001 stereo samples give 1000 frames and the last value is not
  // encoded.
  const size_t audioFrames = wantAudio ? spec.samples.size() / size_t(spec.channels) : 0;
  if (wantAudio && audioFrames == 0) return fail(error, "no audio samples");
  const double audioSec = wantAudio ? double(audioFrames) / spec.sampleRate : 0.0;
  // Without a duration of its own, the picture lasts as long as the audio.
  const double videoSec = spec.videoDurationSec > 0 ? spec.videoDurationSec : audioSec;
  if (wantVideo && !(videoSec > 0)) return fail(error, "video needs a duration");
  // Sizes must be even because the 4:2:0 chroma planes halve them.
  if (wantVideo && (spec.width < 2 || spec.height < 2 || spec.width % 2 || spec.height % 2 || spec.fps < 1))
    return fail(error, "video needs even positive sizes and a positive rate");

  const AVOutputFormat* ofmt = spec.format.empty() ? av_guess_format(nullptr, path.c_str(), nullptr)
                                                   : av_guess_format(spec.format.c_str(), nullptr, nullptr);
  if (!ofmt) return fail(error, "unknown container for " + path);

  // Declared before the streams, so on return the encoders are freed first and the muxer last.
  OutputFile out;
  int rc = avformat_alloc_output_context2(&out.oc, ofmt, nullptr, tmpPath.c_str());
  if (rc < 0 || !out.oc) return fail(error, "cannot create muxer: " + avError(rc));
  AVFormatContext* oc = out.oc;
  // Together with the encoders' bitexact flags, this keeps volatile data such as library version
  // strings out of the output.
  oc->flags |= AVFMT_FLAG_BITEXACT;

  OutputStream audio, video;
  if (wantAudio) {
    const std::string name = encoderName(spec.audioCodec);
    const AVCodec* codec = findEncoder(name);
    if (!codec) return fail(error, "encoder " + name + " is not in this FFmpeg build");
    // Only a plain "no" counts: some muxers answer -1 for codecs they do take.
    if (avformat_query_codec(ofmt, codec->id, FF_COMPLIANCE_NORMAL) == 0)
      return fail(error, std::string("container ") + ofmt->name + " takes no " + name + " audio");
    if (!rateSupported(codec, spec.sampleRate))
      return fail(error, name + " does not encode at " + std::to_string(spec.sampleRate) + " Hz");
    const AVSampleFormat sfmt = pickSampleFormat(codec);
    if (sfmt == AV_SAMPLE_FMT_NONE) return fail(error, name + ": no usable sample format");
    audio.stream = avformat_new_stream(oc, nullptr);
    audio.ctx = avcodec_alloc_context3(codec);
    if (!audio.stream || !audio.ctx) return fail(error, "out of memory");
    audio.ctx->sample_fmt = sfmt;
    audio.ctx->sample_rate = spec.sampleRate;
    av_channel_layout_default(&audio.ctx->ch_layout, spec.channels);
    if (spec.audioCodec == AudioCodec::Aac || spec.audioCodec == AudioCodec::Mp3)
      audio.ctx->bit_rate = spec.audioBitRate;
    if (spec.audioCodec == AudioCodec::PcmS24le) audio.ctx->bits_per_raw_sample = 24;
    // One tick per sample frame, so audio.nextPts is also the position in spec.samples.
    audio.ctx->time_base = AVRational{1, spec.sampleRate};
    audio.ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    // Such containers store the codec setup once in their header. The flag must be set before
    // avcodec_open2, which then fills the extradata that is copied to the stream parameters below.
    if (ofmt->flags & AVFMT_GLOBALHEADER) audio.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(audio.ctx, codec, nullptr);
    if (rc < 0) return fail(error, "cannot open " + name + ": " + avError(rc));
    avcodec_parameters_from_context(audio.stream->codecpar, audio.ctx);
    audio.stream->time_base = audio.ctx->time_base;
    audio.frame = av_frame_alloc();
    if (!audio.frame) return fail(error, "out of memory");
  }
  if (wantVideo) {
    const std::string name = encoderName(spec.videoCodec);
    const AVCodec* codec = findEncoder(name);
    if (!codec) return fail(error, "encoder " + name + " is not in this FFmpeg build");
    // Only a plain "no" counts: some muxers answer -1 for codecs they do take.
    if (avformat_query_codec(ofmt, codec->id, FF_COMPLIANCE_NORMAL) == 0)
      return fail(error, std::string("container ") + ofmt->name + " takes no " + name + " video");
    video.stream = avformat_new_stream(oc, nullptr);
    video.ctx = avcodec_alloc_context3(codec);
    if (!video.stream || !video.ctx) return fail(error, "out of memory");
    // With ntscRate, an fps of 30 means 30000/1001, about 29.97, and 24 means about 23.976.
    const AVRational rate = spec.ntscRate ? AVRational{spec.fps * 1000, 1001} : AVRational{spec.fps, 1};
    video.ctx->width = spec.width;
    video.ctx->height = spec.height;
    video.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per picture, so video.nextPts is simply the picture number.
    video.ctx->time_base = av_inv_q(rate);
    video.ctx->framerate = rate;
    video.ctx->gop_size = 12;
    // Without B-frames, packets leave the encoder in display order.
    video.ctx->max_b_frames = 0;
    video.ctx->bit_rate = 200000;
    video.ctx->thread_count = 1;
    video.ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    if (ofmt->flags & AVFMT_GLOBALHEADER) video.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A private encoder option, which has to be set before the encoder is opened.
    if (spec.videoCodec == VideoCodec::H264) av_opt_set(video.ctx->priv_data, "preset", "ultrafast", 0);
    rc = avcodec_open2(video.ctx, codec, nullptr);
    if (rc < 0) return fail(error, "cannot open " + name + ": " + avError(rc));
    avcodec_parameters_from_context(video.stream->codecpar, video.ctx);
    video.stream->time_base = video.ctx->time_base;
    video.stream->avg_frame_rate = rate;
    video.frame = av_frame_alloc();
    if (!video.frame) return fail(error, "out of memory");
    // av_frame_get_buffer sizes the planes from format, width and height, so these come first.
    video.frame->format = video.ctx->pix_fmt;
    video.frame->width = spec.width;
    video.frame->height = spec.height;
    rc = av_frame_get_buffer(video.frame, 0);
    if (rc < 0) return fail(error, "cannot allocate a picture: " + avError(rc));
  }

  // Metadata must be in place before the header is written.
  if (!spec.creationTime.empty()) {
    av_dict_set(&oc->metadata, "creation_time", spec.creationTime.c_str(), 0);
    if (spec.streamCreationTime)
      for (unsigned i = 0; i < oc->nb_streams; ++i)
        av_dict_set(&oc->streams[i]->metadata, "creation_time", spec.creationTime.c_str(), 0);
  }
  // Runs after the creation time, so a creation_time key in spec.metadata replaces the container's
  // value but not the one on the streams.
  for (const auto& [key, value] : spec.metadata) av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);

  if (!(ofmt->flags & AVFMT_NOFILE)) {
    rc = avio_open(&oc->pb, tmpPath.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail(error, "cannot create " + tmpPath + ": " + avError(rc));
  }
  AVDictionary* opts = nullptr;
  // A muxer that does not know movflags leaves the entry in opts without failing, so faststart has
  // no effect there.
  if (spec.faststart) av_dict_set(&opts, "movflags", "+faststart", 0);
  rc = avformat_write_header(oc, &opts);
  av_dict_free(&opts);
  if (rc < 0) return fail(error, "cannot write the header: " + avError(rc));

  // Rounded to the nearest picture and at least one: 2 s at 30000/1001 is 59.94, so 60 pictures.
  const int64_t videoFrames = wantVideo ? std::max<int64_t>(1, std::llround(videoSec * av_q2d(video.ctx->framerate))) : 0;
  const bool variable = wantAudio && (audio.ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  // An encoder with a fixed frame size needs exactly that many samples in every frame but the
  // last; others, such as PCM, get 1024. With chunks of 1024, 2500 sample frames go out as 1024,
  // 1024 and 452.
  const int chunk = wantAudio ? (audio.ctx->frame_size > 0 && !variable ? audio.ctx->frame_size : 1024) : 0;
  audio.done = !wantAudio;
  video.done = !wantVideo;

  while (!audio.done || !video.done) {
    // Takes the stream whose next timestamp is earlier, audio on a tie. With 1024-sample frames at
    // 48 kHz and 25 fps the order starts audio 0, video 0, audio 21.3 ms, video 40 ms. The done
    // tests come first because a stream that was not asked for has a null ctx.
    const bool takeAudio =
        !audio.done && (video.done || av_compare_ts(audio.nextPts, audio.ctx->time_base, video.nextPts,
                                                    video.ctx->time_base) <= 0);
    if (takeAudio) {
      const size_t from = size_t(audio.nextPts);
      if (from >= audioFrames) {
        rc = encodeAndWrite(oc, audio, nullptr);
        audio.done = true;
      } else {
        const int count = int(std::min<size_t>(size_t(chunk), audioFrames - from));
        // The encoder may still hold the previous buffer, so each chunk gets a new one. Unref also
        // resets the fields, so format, rate, layout and sample count must be set again before
        // av_frame_get_buffer.
        av_frame_unref(audio.frame);
        audio.frame->format = audio.ctx->sample_fmt;
        audio.frame->sample_rate = audio.ctx->sample_rate;
        av_channel_layout_copy(&audio.frame->ch_layout, &audio.ctx->ch_layout);
        audio.frame->nb_samples = count;
        rc = av_frame_get_buffer(audio.frame, 0);
        if (rc >= 0) {
          fillAudioFrame(audio.frame, spec.samples, spec.channels, from, count);
          audio.frame->pts = audio.nextPts;
          audio.nextPts += count;
          rc = encodeAndWrite(oc, audio, audio.frame);
        }
      }
    } else {
      if (video.nextPts >= videoFrames) {
        rc = encodeAndWrite(oc, video, nullptr);
        video.done = true;
      } else {
        // Copies the picture first if the encoder still refers to it, so that drawing the next one
        // cannot alter a frame in use.
        rc = av_frame_make_writable(video.frame);
        if (rc >= 0) {
          fillVideoFrame(video.frame, video.nextPts);
          video.frame->pts = video.nextPts++;
          rc = encodeAndWrite(oc, video, video.frame);
        }
      }
    }
    if (rc < 0) return fail(error, "encoding failed: " + avError(rc));
  }
  // Comes after both flushes, since no packet may follow the trailer.
  rc = av_write_trailer(oc);
  if (rc < 0) return fail(error, "cannot finish the file: " + avError(rc));
  // Closed here and not left to the destructor, so that an error while writing out buffered data
  // is reported.
  if (oc->pb && !(ofmt->flags & AVFMT_NOFILE)) {
    rc = avio_closep(&oc->pb);
    if (rc < 0) return fail(error, "cannot close " + tmpPath + ": " + avError(rc));
  }
  return true;
}

// Appends to out, so successive frames build one interleaved stream. Integer formats are divided
// by their negative full scale: 16-bit -32768 gives -1.0 and 32767 gives about 0.99997. Unsigned
// 8-bit is centred on 128 first. A format without a case yields silence of the right length.
void toFloats(const AVFrame* frame, int channels, std::vector<float>& out) {
  const auto fmt = AVSampleFormat(frame->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const size_t base = out.size();
  out.resize(base + size_t(frame->nb_samples) * size_t(channels));
  for (int i = 0; i < frame->nb_samples; ++i)
    for (int c = 0; c < channels; ++c) {
      const int plane = planar ? c : 0;
      const int idx = planar ? i : i * channels + c;
      float v = 0.0f;
      switch (fmt) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P: v = (frame->data[plane][idx] - 128) / 128.0f; break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(frame->data[plane])[idx] / 32768.0f; break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
          v = float(reinterpret_cast<const int32_t*>(frame->data[plane])[idx] / 2147483648.0);
          break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(frame->data[plane])[idx]; break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP: v = float(reinterpret_cast<const double*>(frame->data[plane])[idx]); break;
        default: break;
      }
      out[base + size_t(i) * size_t(channels) + size_t(c)] = v;
    }
}

}  // namespace

// These are FFmpeg encoder names, not codec names. The empty name for None makes findEncoder
// return null.
std::string encoderName(AudioCodec codec) {
  switch (codec) {
    case AudioCodec::None: return "";
    case AudioCodec::Aac: return "aac";
    case AudioCodec::Mp3: return "libmp3lame";
    case AudioCodec::PcmS16le: return "pcm_s16le";
    case AudioCodec::PcmS24le: return "pcm_s24le";
  }
  return "";
}

std::string encoderName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::None: return "";
    case VideoCodec::Mpeg4: return "mpeg4";
    case VideoCodec::H264: return "libx264";
  }
  return "";
}

// None counts as available because it needs no encoder; the test has to come first, as its empty
// name would find nothing.
bool hasEncoder(AudioCodec codec) {
  return codec == AudioCodec::None || findEncoder(encoderName(codec)) != nullptr;
}

bool hasEncoder(VideoCodec codec) {
  return codec == VideoCodec::None || findEncoder(encoderName(codec)) != nullptr;
}

// Encodes beside the target, for example clip.tmp.mov for clip.mov, and renames at the end. A
// failed encode therefore leaves any earlier file at path untouched, and the temporary file is
// removed.
bool encodeMedia(const std::string& path, const MediaSpec& spec, std::string* error) {
  // Keep the real extension last so nothing that looks at the name is misled.
  const std::filesystem::path target(path);
  const std::string tmpPath =
      (target.parent_path() / (target.stem().string() + ".tmp" + target.extension().string())).string();
  const bool ok = encodeInto(tmpPath, path, spec, error);
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(tmpPath, path, ec);
    if (!ec) return true;
    if (error) *error = "cannot rename " + tmpPath + ": " + ec.message();
  }
  std::filesystem::remove(tmpPath, ec);
  return false;
}

// The recorder's rate and channel count override those in spec, so the file is described by the
// same settings that produced the samples.
bool writeRecordingWav(const std::string& path, const RecorderSpec& r, const WavSpec& spec,
                       std::string* error) {
  WavSpec s = spec;
  s.sampleRate = r.sampleRate;
  s.channels = r.channels;
  return writeWav(path, s, recordEvent(r), error);
}

// Replaces the samples, rate and channels of spec and keeps the rest; without a video duration,
// the picture runs as long as the recording.
bool encodeRecording(const std::string& path, const RecorderSpec& r, const MediaSpec& spec,
                     std::string* error) {
  MediaSpec s = spec;
  s.sampleRate = r.sampleRate;
  s.channels = r.channels;
  s.samples = recordEvent(r);
  return encodeMedia(path, s, error);
}

bool decodeAudioFile(const std::string& path, DecodedAudio& out, std::string* error) {
  out = DecodedAudio{};
  AVFormatContext* fc = nullptr;
  int rc = avformat_open_input(&fc, path.c_str(), nullptr, nullptr);
  if (rc < 0) return fail(error, "cannot open " + path + ": " + avError(rc));
  // Holds fc by reference and is created only after a successful open, because avformat_open_input
  // frees the context itself when it fails. The free calls accept null, so a return at any later
  // point is covered.
  struct Closer {
    AVFormatContext*& fc;
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    ~Closer() {
      av_frame_free(&frame);
      av_packet_free(&pkt);
      avcodec_free_context(&ctx);
      avformat_close_input(&fc);
    }
  } closer{fc};
  rc = avformat_find_stream_info(fc, nullptr);
  if (rc < 0) return fail(error, "cannot read stream info of " + path);
  int index = -1;
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      index = int(i);
      break;
    }
  if (index < 0) return fail(error, "no audio stream in " + path);
  // Only the first audio stream is decoded; the demuxer is told to drop the packets of the others.
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (int(i) != index) fc->streams[i]->discard = AVDISCARD_ALL;
  const AVCodecParameters* par = fc->streams[index]->codecpar;
  const AVCodec* dec = avcodec_find_decoder(par->codec_id);
  if (!dec) return fail(error, "no decoder for the audio of " + path);
  closer.ctx = avcodec_alloc_context3(dec);
  closer.pkt = av_packet_alloc();
  closer.frame = av_frame_alloc();
  if (!closer.ctx || !closer.pkt || !closer.frame) return fail(error, "out of memory");
  avcodec_parameters_to_context(closer.ctx, par);
  closer.ctx->pkt_timebase = fc->streams[index]->time_base;
  rc = avcodec_open2(closer.ctx, dec, nullptr);
  if (rc < 0) return fail(error, "cannot open the decoder: " + avError(rc));
  // The name of the decoder, which need not equal what encoderName gives for the same codec.
  out.codec = dec->name;

  bool draining = false;
  while (true) {
    if (!draining) {
      rc = av_read_frame(fc, closer.pkt);
      if (rc < 0) {
        draining = true;
        // A null packet starts draining, which releases the frames the decoder still holds back.
        avcodec_send_packet(closer.ctx, nullptr);
      } else {
        if (closer.pkt->stream_index == index) avcodec_send_packet(closer.ctx, closer.pkt);
        av_packet_unref(closer.pkt);
      }
    }
    // One packet may give no frame or several, so frames are taken until the decoder asks for more
    // input or reports its end.
    while (true) {
      rc = avcodec_receive_frame(closer.ctx, closer.frame);
      if (rc < 0) break;
      // The first decoded frame fixes the channel count and rate. Later frames with another
      // channel count are skipped, since they would break the interleaving of out.samples.
      if (out.channels == 0) {
        out.channels = closer.frame->ch_layout.nb_channels;
        out.sampleRate = closer.frame->sample_rate;
      }
      if (closer.frame->ch_layout.nb_channels == out.channels) toFloats(closer.frame, out.channels, out.samples);
      av_frame_unref(closer.frame);
    }
    if (draining) break;  // the flush packet was sent and every frame received
  }
  if (out.channels == 0) return fail(error, "no audio decoded from " + path);
  return true;
}

}  // namespace tarvelo::test
