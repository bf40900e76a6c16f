#pragma once

// Small encoded media fixtures through libavformat/libavcodec, and a plain decoder to check
// them.
//
//   using namespace tarvelo::test;
//   MediaSpec m;                       // MP4, AAC stereo 48 kHz by default
//   m.samples = recordEvent(rec);      // interleaved, m.channels per frame
//   m.videoCodec = VideoCodec::Mpeg4;  // optional 64x36 picture at 25 fps
//   m.creationTime = "2023-06-01T10:20:30Z";
//   ASSERT_TRUE(encodeMedia(dir.file("cam.mp4"), m, &error)) << error;
//
// Containers: "mp4", "mov", "mp3" (any libavformat muxer name works; empty picks it from the
// file name). In this FFmpeg the MP4 muxer takes no PCM; use MOV for PCM audio. The encoder
// flags are bit-exact, so the same spec gives the same bytes. The file is written to a ".tmp"
// beside the target and renamed; on failure nothing is left behind.

#include <string>
#include <utility>
#include <vector>

namespace tarvelo::test {

enum class AudioCodec { None, Aac, Mp3, PcmS16le, PcmS24le };
enum class VideoCodec { None, Mpeg4, H264 };

// The libavcodec encoder used for a codec ("aac", "libmp3lame", "pcm_s16le", "pcm_s24le",
// "mpeg4", "libx264"); empty for None.
std::string encoderName(AudioCodec codec);
std::string encoderName(VideoCodec codec);
// The encoder is present in this FFmpeg build (None counts as present).
bool hasEncoder(AudioCodec codec);
bool hasEncoder(VideoCodec codec);

struct MediaSpec {
  std::string format;  // muxer name: "mp4", "mov", "mp3"...; empty: from the file name
  AudioCodec audioCodec = AudioCodec::Aac;
  int sampleRate = 48000;
  int channels = 2;
  std::vector<float> samples;  // interleaved, channels per frame; sets the audio length
  int audioBitRate = 128000;   // AAC and MP3

  VideoCodec videoCodec = VideoCodec::None;
  int width = 64;  // even sizes
  int height = 36;
  int fps = 25;
  bool ntscRate = false;        // fps * 1000 / 1001 (29.97 for fps 30)
  double videoDurationSec = 0;  // 0: as long as the audio (needed without audio)

  // Container "creation_time" (e.g. "2023-06-01T10:20:30Z"); empty: none, and the MP4/MOV
  // movie header then holds 0. MP4/MOV write it into the movie, track and media headers, so
  // ffprobe shows it on the streams as well.
  std::string creationTime;
  bool streamCreationTime = false;  // also set it as stream metadata (for other muxers)
  std::vector<std::pair<std::string, std::string>> metadata;  // further container tags
  bool faststart = false;  // MP4/MOV: moov before the media data (default: at the end)
};

// Encodes spec into path. False with a reason in *error (when given) on an unsupported
// codec/container pair, a missing encoder, an empty file or an I/O failure.
bool encodeMedia(const std::string& path, const MediaSpec& spec, std::string* error = nullptr);

struct RecorderSpec;
struct WavSpec;

// A simulated recorder's take as a file: the recording of r (TestSound.h) with r's rate and
// channel count; the other fields of spec (codec, video, creation time, bext...) as given.
bool writeRecordingWav(const std::string& path, const RecorderSpec& r, const WavSpec& spec,
                       std::string* error = nullptr);
bool encodeRecording(const std::string& path, const RecorderSpec& r, const MediaSpec& spec,
                     std::string* error = nullptr);

struct DecodedAudio {
  std::string codec;     // decoder name, e.g. "aac"
  int sampleRate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved floats
  size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
  double durationSec() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0.0; }
};

// Decodes the first audio stream of a file completely (encoder delay and padding removed
// where the container says so). False with a reason when there is no audio or it fails.
bool decodeAudioFile(const std::string& path, DecodedAudio& out, std::string* error = nullptr);

}  // namespace tarvelo::test
