/*
 * Encodes short clips into a temporary directory and checks them from outside: through ffprobe's
 * flattened output, through raw bytes of the MP4/MOV boxes, and by decoding the audio again. Two
 * parameterised suites run one test body over a table of containers and one over a table of
 * codecs, so a new combination is a new row. The other tests cover a missing creation time, a file
 * without audio, and requests that must fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"

using namespace tarvelo::test;

namespace {

// Gives an empty string when the file can't be opened, so a later search for a box name fails its
// assertion.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a big-endian number, the byte order of MP4 boxes. The uint8_t casts stop a signed char
// from spreading its sign bit: 3768459630 is stored as E0 9E 21 6E, and E0 could otherwise turn
// negative. The caller makes sure that four bytes follow the offset.
uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

struct ContainerCase {
  const char* name;
  const char* file;
  bool faststart;
};

class CreationTimeTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(CreationTimeTest, FfprobeAndMovieHeaderCarryIt) {
  const ContainerCase& c = GetParam();
  TempDir dir("media_ctime");
  ASSERT_TRUE(dir.ok());
  MediaSpec m;
  // 96000 interleaved values over the default two channels make 48000 frames, or one second; the
  // picture follows that length.
  m.samples = noise(5, 48000 * 2, 0.3f);
  m.videoCodec = VideoCodec::Mpeg4;
  m.creationTime = "2023-06-01T10:20:30Z";
  m.faststart = c.faststart;
  const std::string path = dir.file(c.file);
  std::string error;
  ASSERT_TRUE(encodeMedia(path, m, &error)) << error;

  const auto flat = ffprobeFlat(path);
  ASSERT_FALSE(flat.empty());
  EXPECT_EQ(flatValue(flat, "format.tags.creation_time"), "2023-06-01T10:20:30.000000Z");
  EXPECT_EQ(flatValue(flat, "format.nb_streams"), "2");
  EXPECT_EQ(flatValue(flat, "streams.stream.0.tags.creation_time"), "2023-06-01T10:20:30.000000Z");

  // Version-0 movie header, seconds since 1904: 2023-06-01 10:20:30 UTC is 3768459630.
  const std::string b = readAll(path);
  // The search lands on the box type, not on the size before it. From there the version byte is at
  // +4, three flag bytes follow, and the creation time starts at +8.
  const size_t mvhd = b.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  EXPECT_EQ(b[mvhd + 4], 0);
  EXPECT_EQ(be32(b, mvhd + 8), 3768459630u);
  const size_t moov = b.find("moov"), mdat = b.find("mdat");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_NE(mdat, std::string::npos);
  EXPECT_EQ(moov < mdat, c.faststart);
}

// The rows leave MediaSpec::format empty, so the muxer comes from the file name, once with an
// upper-case extension. The generated test names must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Containers, CreationTimeTest,
                         ::testing::Values(ContainerCase{"Mp4", "a.mp4", false},
                                           ContainerCase{"Mp4Faststart", "b.mp4", true},
                                           ContainerCase{"Mov", "c.MOV", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaEncodeTest, NoCreationTimeLeavesTheHeaderAtZero) {
  TempDir dir("media_noctime");
  ASSERT_TRUE(dir.ok());
  MediaSpec m;
  m.channels = 1;
  m.samples = noise(6, 24000, 0.3f);
  const std::string path = dir.file("a.mp4");
  std::string error;
  ASSERT_TRUE(encodeMedia(path, m, &error)) << error;
  EXPECT_EQ(flatValue(ffprobeFlat(path), "format.tags.creation_time", "none"), "none");
  const std::string b = readAll(path);
  const size_t mvhd = b.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  EXPECT_EQ(be32(b, mvhd + 8), 0u);
  // Bit-exact flags: the same spec gives the same bytes.
  ASSERT_TRUE(encodeMedia(dir.file("b.mp4"), m, &error)) << error;
  EXPECT_EQ(b, readAll(dir.file("b.mp4")));
}

struct CodecCase {
  const char* name;
  const char* file;
  AudioCodec audio;
  VideoCodec video;
  int rate;
  int channels;
  const char* codecName;   // as ffprobe names it
  const char* decoderName;
  double durationSlack;    // seconds the decoded length may exceed the input (encoder padding)
  float sampleTolerance;   // 0: not compared sample by sample
};

// GoogleTest finds these by argument-dependent lookup, so they must stay in the namespace of the
// case types; without them a failure would print raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class MediaCodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(MediaCodecTest, EncodesAndDecodesToTheRightLength) {
  const CodecCase& c = GetParam();
  if (!hasEncoder(c.audio) || !hasEncoder(c.video)) GTEST_SKIP() << "encoder not in this FFmpeg build";
  TempDir dir("media_codec");
  ASSERT_TRUE(dir.ok());
  RecorderSpec r;
  r.offsetSec = 3.0;
  r.durationSec = 1.5;
  r.sampleRate = c.rate;
  r.channels = c.channels;
  MediaSpec m;
  m.audioCodec = c.audio;
  m.videoCodec = c.video;
  const std::string path = dir.file(c.file);
  std::string error;
  ASSERT_TRUE(encodeRecording(path, r, m, &error)) << error;
  // Filled only after encoding, as the reference for the comparison. encodeRecording works from r,
  // and recordEvent gives the same samples for the same spec, so both start from identical input.
  m.samples = recordEvent(r);

  const auto flat = ffprobeFlat(path);
  ASSERT_FALSE(flat.empty());
  const std::string s = "streams.stream.0.";  // audio is written first
  EXPECT_EQ(flatValue(flat, s + "codec_type"), "audio");
  EXPECT_EQ(flatValue(flat, s + "codec_name"), c.codecName);
  EXPECT_EQ(flatValue(flat, s + "sample_rate"), std::to_string(c.rate));
  EXPECT_EQ(flatValue(flat, s + "channels"), std::to_string(c.channels));
  if (c.video != VideoCodec::None) {
    EXPECT_EQ(flatValue(flat, "streams.stream.1.codec_type"), "video");
    EXPECT_EQ(flatValue(flat, "streams.stream.1.width"), "64");
    EXPECT_EQ(flatValue(flat, "streams.stream.1.height"), "36");
    // 1.5 s at 25 fps is 37.5 frames; 37 give 1.48 s and 38 give 1.52 s, both within the
    // tolerance.
    EXPECT_NEAR(std::stod(flatValue(flat, "streams.stream.1.duration", "0")), 1.5, 0.05);
  }

  DecodedAudio out;
  ASSERT_TRUE(decodeAudioFile(path, out, &error)) << error;
  EXPECT_EQ(out.codec, c.decoderName);
  EXPECT_EQ(out.sampleRate, c.rate);
  EXPECT_EQ(out.channels, c.channels);
  EXPECT_GE(out.durationSec(), 1.5 - 0.002);
  // The 0.03 s for AAC is 1440 frames at 48 kHz, room for one 1024-frame packet of padding; PCM
  // has no slack and must not run long.
  EXPECT_LE(out.durationSec(), 1.5 + c.durationSlack);
  if (c.sampleTolerance > 0) {
    ASSERT_EQ(out.samples.size(), m.samples.size());
    float worst = 0.0f;
    for (size_t i = 0; i < m.samples.size(); ++i) worst = std::max(worst, std::fabs(out.samples[i] - m.samples[i]));
    EXPECT_LE(worst, c.sampleTolerance);
  } else {
    // Lossy: the same sound, starting at the same sample (encoder delay removed), which
    // sync tests on encoded files rely on.
    const std::vector<float> a = mixToMono(m.samples, c.channels);
    const std::vector<float> b = mixToMono(out.samples, c.channels);
    long best = 0;
    double bestValue = -2.0;
    for (long lag = -256; lag <= 256; ++lag) {
      double ab = 0, aa = 0, bb = 0;
      // Starting at 4096 and stopping at half the input keeps i + lag inside b without a check:
      // the lowest index is 3840, and at 48 kHz the highest is 36255 of about 72000.
      for (size_t i = 4096; i < a.size() / 2; ++i) {
        ab += double(a[i]) * b[size_t(long(i) + lag)];
        aa += double(a[i]) * a[i];
        bb += double(b[size_t(long(i) + lag)]) * b[size_t(long(i) + lag)];
      }
      // Normalised correlation lies between -1 and 1 and ignores overall gain, so the start value
      // of -2 loses to the first lag.
      const double v = ab / std::sqrt(aa * bb);
      if (v > bestValue) {
        bestValue = v;
        best = lag;
      }
    }
    EXPECT_EQ(best, 0);
    EXPECT_GT(bestValue, 0.98);
  }
}

// The PCM tolerances are two quantisation steps: 1/16384 is 2/32768 for 16 bits, and 1/4194304 is
// 2/8388608 for 24 bits. A zero selects the correlation check for lossy codecs.
INSTANTIATE_TEST_SUITE_P(
    Codecs, MediaCodecTest,
    ::testing::Values(
        CodecCase{"AacMp4", "a.mp4", AudioCodec::Aac, VideoCodec::None, 48000, 2, "aac", "aac", 0.03, 0},
        CodecCase{"AacMovMpeg4", "a.mov", AudioCodec::Aac, VideoCodec::Mpeg4, 44100, 1, "aac", "aac", 0.03, 0},
        CodecCase{"AacMp4H264", "v.mp4", AudioCodec::Aac, VideoCodec::H264, 48000, 2, "aac", "aac", 0.03, 0},
        CodecCase{"Mp3", "a.mp3", AudioCodec::Mp3, VideoCodec::None, 44100, 2, "mp3", "mp3float", 0.06, 0},
        CodecCase{"Pcm16Mov", "p.mov", AudioCodec::PcmS16le, VideoCodec::Mpeg4, 48000, 2, "pcm_s16le", "pcm_s16le", 0.0,
                  1.0f / 16384},
        CodecCase{"Pcm24Mov", "q.mov", AudioCodec::PcmS24le, VideoCodec::None, 96000, 6, "pcm_s24le", "pcm_s24le", 0.0,
                  1.0f / 4194304}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaEncodeTest, VideoOnlyFile) {
  TempDir dir("media_video");
  ASSERT_TRUE(dir.ok());
  MediaSpec m;
  m.audioCodec = AudioCodec::None;
  m.videoCodec = VideoCodec::Mpeg4;
  m.fps = 30;
  m.ntscRate = true;
  m.videoDurationSec = 2.0;
  m.creationTime = "2021-03-04T05:06:07Z";
  const std::string path = dir.file("v.mp4");
  std::string error;
  ASSERT_TRUE(encodeMedia(path, m, &error)) << error;
  const auto flat = ffprobeFlat(path);
  EXPECT_EQ(flatValue(flat, "format.nb_streams"), "1");
  EXPECT_EQ(flatValue(flat, "streams.stream.0.codec_type"), "video");
  EXPECT_EQ(flatValue(flat, "streams.stream.0.avg_frame_rate"), "30000/1001");
  // 2.0 s at 30000/1001 fps is 59.94 frames, which must come out as 60.
  EXPECT_EQ(flatValue(flat, "streams.stream.0.nb_frames"), "60");
  EXPECT_EQ(flatValue(flat, "format.tags.creation_time"), "2021-03-04T05:06:07.000000Z");
  DecodedAudio out;
  EXPECT_FALSE(decodeAudioFile(path, out, &error));
  EXPECT_NE(error.find("no audio"), std::string::npos) << error;
}

TEST(MediaEncodeTest, UnsupportedRequestsFailAndLeaveNoFile) {
  TempDir dir("media_bad");
  ASSERT_TRUE(dir.ok());
  MediaSpec pcmInMp4;
  pcmInMp4.audioCodec = AudioCodec::PcmS16le;
  pcmInMp4.samples = noise(1, 2000);
  MediaSpec empty;
  MediaSpec nothing;
  nothing.audioCodec = AudioCodec::None;
  MediaSpec badRate;
  badRate.format = "mp3";
  badRate.audioCodec = AudioCodec::Mp3;
  // MP3 has no 96 kHz mode. The rest of this spec is valid, so the rate alone has to cause the
  // failure.
  badRate.sampleRate = 96000;
  badRate.samples = noise(1, 2000);
  const std::pair<const char*, MediaSpec> cases[] = {
      {"pcm.mp4", pcmInMp4}, {"empty.mp4", empty}, {"nothing.mp4", nothing}, {"rate.mp3", badRate}};
  for (const auto& [file, spec] : cases) {
    SCOPED_TRACE(file);
    std::string error;
    EXPECT_FALSE(encodeMedia(dir.file(file), spec, &error));
    EXPECT_FALSE(error.empty());
  }
  MediaSpec fine;
  fine.samples = noise(1, 2000);
  std::string error;
  EXPECT_FALSE(encodeMedia(dir.file("nowhere/a.mp4"), fine, &error));
  EXPECT_FALSE(error.empty());
  // Runs last to cover all the attempts above together: neither a target nor a ".tmp" file may
  // remain.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
