/*
 * Checks the WAV writer from two sides: files are read back through ffprobe and an audio decoder,
 * and the raw bytes are walked chunk by chunk for what those tools do not show. The parameterised
 * test covers sample formats, channel counts and rates. The metadata tests share one spec from
 * bwfSpec and look at field values, chunk order and the RF64 sizes. The remaining tests cover
 * recorder-driven files, rejected specs and planar input. Tests that write files use a TempDir of
 * their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

using namespace tarvelo::test;

namespace {

// A file that cannot be opened gives an empty vector, so callers compare the result or check its
// size before indexing.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offset of the first chunk id at or after 12, walking the chunk list; npos when absent.
size_t findChunk(const std::vector<uint8_t>& b, const char* id) {
  // Skips the form id, the RIFF size and "WAVE", 4 bytes each.
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t size = 0;
    // Reads the size in host byte order, so the walk relies on a little-endian machine.
    std::memcpy(&size, &b[pos + 4], 4);
    if (std::memcmp(&b[pos], id, 4) == 0) return pos;
    if (size == 0xFFFFFFFFu) return std::string::npos;  // RF64 data: real size is in ds64
    // Steps over the pad byte as well: a chunk of 3 data bytes advances by 8 + 3 + 1 = 12. Without
    // it the walk would lose its place after the first odd chunk.
    pos += 8 + size + (size & 1);
  }
  return std::string::npos;
}

// Starts at the highest byte and shifts it up, so the result does not depend on the host. Needs 8
// bytes from at.
uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
  return v;
}

struct FormatCase {
  WavSampleFormat format;
  int channels;
  int rate;
  const char* codecName;
  float tolerance;  // quantisation step of the format
};

// GoogleTest finds this by overload and uses it to describe the parameter in failure messages,
// instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.codecName << " " << c.channels << " ch " << c.rate << " Hz";
}

class WavFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WavFormatTest, FfprobeAndDecoderReadBackTheSamples) {
  const FormatCase& c = GetParam();
  TempDir dir("wav_format");
  ASSERT_TRUE(dir.ok());
  WavSpec spec;
  spec.format = c.format;
  spec.channels = c.channels;
  spec.sampleRate = c.rate;
  const size_t frames = size_t(c.rate) / 4 + 3;  // an odd count, so the pad byte shows up for 24-bit mono
  std::vector<float> in = noise(42 + uint64_t(c.channels), frames * size_t(c.channels), 0.8f);
  // The vector is interleaved, so these are the first two samples in time for mono, but the first
  // two channels of frame 0 otherwise.
  in[0] = 1.0f;   // full scale both ways survives without wrapping
  in[1] = -1.0f;
  const std::string path = dir.file("a.wav");
  std::string error;
  ASSERT_TRUE(writeWav(path, spec, in, &error)) << error;
  // The temporary file must have become the target through the rename, not been left beside it.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const auto flat = ffprobeFlat(path);
  ASSERT_FALSE(flat.empty());
  EXPECT_EQ(flatValue(flat, "format.format_name"), "wav");
  EXPECT_EQ(flatValue(flat, "streams.stream.0.codec_name"), c.codecName);
  EXPECT_EQ(flatValue(flat, "streams.stream.0.channels"), std::to_string(c.channels));
  EXPECT_EQ(flatValue(flat, "streams.stream.0.sample_rate"), std::to_string(c.rate));
  // Counts frames, not samples, so it is the same for any channel count. For 96000 Hz it is 24003,
  // which in 24-bit mono makes 72009 data bytes and so needs the pad.
  EXPECT_EQ(flatValue(flat, "streams.stream.0.duration_ts"), std::to_string(frames));

  DecodedAudio out;
  ASSERT_TRUE(decodeAudioFile(path, out, &error)) << error;
  ASSERT_EQ(out.channels, c.channels);
  ASSERT_EQ(out.samples.size(), in.size());
  float worst = 0.0f;
  // For 16-bit the limit of 1/16384 is two steps of 1/32768, which leaves room for rounding and
  // for a decoder that divides by 32768 where the writer scales by 32767. Float has a limit of 0,
  // as its bits are copied and must come back exactly.
  for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::fabs(out.samples[i] - in[i]));
  EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WavFormatTest,
    ::testing::Values(FormatCase{WavSampleFormat::Pcm16, 1, 48000, "pcm_s16le", 1.0f / 16384},
                      FormatCase{WavSampleFormat::Pcm16, 2, 44100, "pcm_s16le", 1.0f / 16384},
                      FormatCase{WavSampleFormat::Pcm24, 1, 96000, "pcm_s24le", 1.0f / 4194304},
                      FormatCase{WavSampleFormat::Pcm24, 6, 48000, "pcm_s24le", 1.0f / 4194304},
                      FormatCase{WavSampleFormat::Float32, 2, 22050, "pcm_f32le", 0.0f},
                      FormatCase{WavSampleFormat::Pcm16, 8, 8000, "pcm_s16le", 1.0f / 16384}));

// Gives each bext text and the iXML a distinct value, so a field written at the wrong offset shows
// up. Rate and format stay at the WavSpec defaults, 48000 Hz and 16-bit, which the size checks
// below count on.
WavSpec bwfSpec() {
  WavSpec spec;
  spec.channels = 2;
  spec.bext = BextInfo{};
  spec.bext->description = "Scene 4 take 2";
  spec.bext->originator = "Recorder A";
  spec.bext->originatorReference = "REF123";
  spec.bext->originationDate = "2023-06-01";
  spec.bext->originationTime = "10:20:30";
  spec.bext->timeReference = 5000000000ull;  // above 32 bits: the high word must be written
  spec.bext->codingHistory = "A=PCM,F=48000,W=16,M=stereo";
  spec.ixml = "<?xml version=\"1.0\"?><BWFXML><BEXT><BWF_ORIGINATION_DATE>2023-06-01"
              "</BWF_ORIGINATION_DATE></BEXT><PROJECT>P1</PROJECT></BWFXML>";
  return spec;
}

// ffprobe shows bext fields under its own tag names: description -> comment, originator ->
// encoded_by, origination date -> date, origination time -> creation_time. iXML is not shown,
// so its bytes are checked in the file.
TEST(WavMetadataTest, BextAndIxmlReadBackInRiffAndRf64) {
  TempDir dir("wav_bext");
  ASSERT_TRUE(dir.ok());
  for (bool rf64 : {false, true}) {
    SCOPED_TRACE(rf64 ? "RF64" : "RIFF");
    WavSpec spec = bwfSpec();
    spec.rf64 = rf64;
    const std::string path = dir.file(rf64 ? "big.wav" : "small.wav");
    // 96000 samples are 48000 stereo frames, hence the duration of exactly one second expected
    // below.
    const std::vector<float> in = noise(7, 48000 * 2, 0.3f);
    std::string error;
    ASSERT_TRUE(writeWav(path, spec, in, &error)) << error;

    const auto flat = ffprobeFlat(path);
    ASSERT_FALSE(flat.empty());
    EXPECT_EQ(flatValue(flat, "format.duration"), "1.000000");
    EXPECT_EQ(flatValue(flat, "format.tags.comment"), "Scene 4 take 2");
    EXPECT_EQ(flatValue(flat, "format.tags.encoded_by"), "Recorder A");
    EXPECT_EQ(flatValue(flat, "format.tags.originator_reference"), "REF123");
    EXPECT_EQ(flatValue(flat, "format.tags.date"), "2023-06-01");
    EXPECT_EQ(flatValue(flat, "format.tags.creation_time"), "10:20:30");
    EXPECT_EQ(flatValue(flat, "format.tags.time_reference"), "5000000000");
    EXPECT_EQ(flatValue(flat, "format.tags.coding_history"), "A=PCM,F=48000,W=16,M=stereo");

    const std::vector<uint8_t> b = readAll(path);
    ASSERT_GE(b.size(), 12u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), rf64 ? "RF64" : "RIFF");
    const size_t bext = findChunk(b, "bext");
    ASSERT_NE(bext, std::string::npos);
    // The date follows texts of 256 + 32 + 32 = 320 bytes, and the time comes 10 bytes later. The
    // extra 8 skips the chunk header.
    EXPECT_EQ(std::string(b.begin() + long(bext + 8 + 320), b.begin() + long(bext + 8 + 330)), "2023-06-01");
    EXPECT_EQ(std::string(b.begin() + long(bext + 8 + 330), b.begin() + long(bext + 8 + 338)), "10:20:30");
    const size_t ixml = findChunk(b, "iXML");
    ASSERT_NE(ixml, std::string::npos);
    uint32_t ixmlSize = 0;
    std::memcpy(&ixmlSize, &b[ixml + 4], 4);
    ASSERT_EQ(ixmlSize, spec.ixml->size());
    EXPECT_EQ(std::string(b.begin() + long(ixml + 8), b.begin() + long(ixml + 8 + ixmlSize)), *spec.ixml);
    const size_t data = findChunk(b, "data");
    ASSERT_NE(data, std::string::npos);
    // metadataAfterData is false here. In the RF64 case the walk also depends on this order, since
    // findChunk cannot step past a data chunk whose size field is all ones.
    EXPECT_LT(ixml, data);
    if (rf64) {
      const size_t ds64 = findChunk(b, "ds64");
      ASSERT_EQ(ds64, 12u);
      // findChunk returns the start of the chunk header, so the ds64 fields at 0, 8 and 16 are
      // found at 8, 16 and 24.
      EXPECT_EQ(le64(b, ds64 + 8), b.size() - 8);           // RIFF size
      // Two bytes per 16-bit sample: 96000 samples make 192000 bytes.
      EXPECT_EQ(le64(b, ds64 + 16), in.size() * 2);         // data size
      EXPECT_EQ(le64(b, ds64 + 24), in.size() / 2);         // frames
    }
  }
}

// Works on the bytes in memory, without a file. bext and iXML are sent behind the data, while the
// two raw chunks go to opposite sides by their own flags.
TEST(WavMetadataTest, ChunkPlacementAndRawChunks) {
  WavSpec spec = bwfSpec();
  spec.metadataAfterData = true;
  spec.extraChunks.push_back({"junk", {1, 2, 3}, false});  // odd size: a pad byte follows
  spec.extraChunks.push_back({"LIST", {'I', 'N', 'F', 'O'}, true});
  // 200 samples at 2 bytes each are the 400 data bytes used for the offset below; the size is
  // even, so no pad comes between.
  const std::vector<uint8_t> b = wavBytes(spec, noise(3, 200, 0.2f));
  const size_t junk = findChunk(b, "junk");
  const size_t data = findChunk(b, "data");
  ASSERT_NE(junk, std::string::npos);
  ASSERT_NE(data, std::string::npos);
  EXPECT_LT(junk, data);
  // The header takes 8 bytes, and the 3 data bytes take 4 with their pad.
  EXPECT_EQ(data, junk + 8 + 4);
  // Behind the data chunk, in the order bext, iXML, raw chunks.
  const size_t after = data + 8 + 400;
  // Guards the four-byte read below: if nothing followed the data chunk, the iterators would run
  // past the end.
  ASSERT_LT(after + 4, b.size());
  EXPECT_EQ(std::string(b.begin() + long(after), b.begin() + long(after + 4)), "bext");
  uint32_t riffSize = 0;
  std::memcpy(&riffSize, &b[4], 4);
  // The size must include the chunks behind the data, which holds only if it is set after they
  // have been added.
  EXPECT_EQ(riffSize, b.size() - 8);
  EXPECT_EQ(bextChunkData(*spec.bext).size(), 602u + spec.bext->codingHistory.size());
}

// The spec deliberately disagrees with the recorder on rate and channels, so a value taken from
// the wrong one is seen. The date shows that the rest of the spec still reaches the file.
TEST(WavWriterTest, RecordingWavTakesRateAndChannelsFromTheRecorder) {
  TempDir dir("wav_recording");
  ASSERT_TRUE(dir.ok());
  RecorderSpec r;
  r.offsetSec = 2.0;
  r.durationSec = 0.5;
  r.sampleRate = 44100;
  r.channels = 2;
  WavSpec spec = bwfSpec();
  spec.sampleRate = 8000;  // the recorder's values win
  spec.channels = 1;
  std::string error;
  ASSERT_TRUE(writeRecordingWav(dir.file("r.wav"), r, spec, &error)) << error;
  const auto flat = ffprobeFlat(dir.file("r.wav"));
  EXPECT_EQ(flatValue(flat, "streams.stream.0.sample_rate"), "44100");
  EXPECT_EQ(flatValue(flat, "streams.stream.0.channels"), "2");
  // 0.5 s at 44100 Hz.
  EXPECT_EQ(flatValue(flat, "streams.stream.0.duration_ts"), "22050");
  EXPECT_EQ(flatValue(flat, "format.tags.date"), "2023-06-01");
}

TEST(WavWriterTest, RejectsInvalidSpecsAndLeavesNoFile) {
  TempDir dir("wav_bad");
  ASSERT_TRUE(dir.ok());
  // The values just outside the allowed range of 1 to 8.
  for (int channels : {0, 9}) {
    WavSpec spec;
    spec.channels = channels;
    std::string error;
    EXPECT_FALSE(writeWav(dir.file("x.wav"), spec, std::vector<float>(90, 0.0f), &error));
    EXPECT_FALSE(error.empty());
  }
  WavSpec spec;
  std::string error;
  // The spec is valid here, but the folder "missing" does not exist, so creating the temporary
  // file fails and the error comes from the I/O side.
  EXPECT_FALSE(writeWav(dir.file("missing/x.wav"), spec, {0.0f}, &error));
  EXPECT_FALSE(error.empty());
  // Covers all the attempts above, and would also catch a leftover ".tmp".
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The third plane is one sample shorter, so the other two must be cut to 99 frames as well.
TEST(WavWriterTest, PlanarEqualsInterleaved) {
  const std::vector<std::vector<float>> planes = {noise(1, 100), noise(2, 100), noise(3, 99)};
  const std::vector<float> inter = interleave(planes);
  ASSERT_EQ(inter.size(), 99u * 3);
  // Frame 10, channel 2 of 3 lies at index 32.
  EXPECT_EQ(inter[3 * 10 + 2], planes[2][10]);
  TempDir dir("wav_planar");
  ASSERT_TRUE(dir.ok());
  WavSpec spec;
  // spec still says 1 channel; the count has to come from the three planes. It is passed by value,
  // so it must be set to 3 by hand before the comparison with wavBytes.
  ASSERT_TRUE(writeWavPlanar(dir.file("p.wav"), spec, planes));
  spec.channels = 3;
  EXPECT_EQ(readAll(dir.file("p.wav")), wavBytes(spec, inter));
}

}  // namespace
