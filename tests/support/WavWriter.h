#pragma once

// WAV fixtures written in code: PCM 16/24-bit or 32-bit float, 1 to 8 channels, any rate,
// with optional bext and iXML chunks, extra raw chunks, and the RF64 (ds64) large form.
//
//   tarvelo::test::WavSpec spec;
//   spec.sampleRate = 48000;
//   spec.channels = 2;
//   spec.bext = tarvelo::test::BextInfo{};
//   spec.bext->originationDate = "2023-06-01";
//   spec.bext->originationTime = "10:20:30";
//   tarvelo::test::writeWav(dir.file("a.wav"), spec, interleavedSamples);
//
// Samples are floats in [-1, 1] (clipped when converted to PCM). The file is written to a
// ".tmp" beside the target and renamed, so a failed write leaves no half file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo::test {

enum class WavSampleFormat {
  Pcm16,    // signed 16-bit little-endian
  Pcm24,    // signed 24-bit little-endian, packed in 3 bytes
  Float32,  // IEEE float, 32-bit
};

// Broadcast-WAV header fields. Texts longer than their field are cut; shorter ones are
// padded with zero bytes. Date is normally "yyyy-mm-dd" and time "hh:mm:ss", but any text
// is written as given (up to 10 and 8 bytes), so malformed values can be tested too.
struct BextInfo {
  std::string description;          // 256 bytes
  std::string originator;           // 32 bytes
  std::string originatorReference;  // 32 bytes
  std::string originationDate;      // 10 bytes
  std::string originationTime;      // 8 bytes
  uint64_t timeReference = 0;       // samples since midnight
  uint16_t version = 1;
  std::string codingHistory;        // appended after the 602 fixed bytes
};

// A raw chunk, written as given (a pad byte follows an odd size).
struct WavChunk {
  std::string id;  // 4 characters; shorter ids are padded with spaces
  std::vector<uint8_t> data;
  bool afterData = false;  // place it after the "data" chunk instead of before
};

struct WavSpec {
  int sampleRate = 48000;
  int channels = 1;  // 1..8
  WavSampleFormat format = WavSampleFormat::Pcm16;
  // WAVE_FORMAT_EXTENSIBLE with a channel mask; used automatically for more than two
  // channels or 24-bit samples when left unset.
  std::optional<bool> extensible;
  uint32_t channelMask = 0;  // 0: the usual mask for the channel count
  std::optional<BextInfo> bext;
  std::optional<std::string> ixml;  // the iXML chunk's text, written as given
  bool metadataAfterData = false;   // write bext and iXML after the "data" chunk
  std::vector<WavChunk> extraChunks;
  // RF64 form: "RF64" header, a "ds64" chunk holding the 64-bit sizes, and 0xFFFFFFFF in
  // the RIFF and data size fields.
  bool rf64 = false;
};

// The whole file in memory; interleaved holds frames * channels samples (a trailing
// partial frame is dropped). Empty on invalid spec.
std::vector<uint8_t> wavBytes(const WavSpec& spec, const std::vector<float>& interleaved);

// The bext chunk's data (without the chunk header), 602 bytes plus the coding history.
std::vector<uint8_t> bextChunkData(const BextInfo& bext);

// Writes the file; false (and a reason in *error when given) on an invalid spec or an I/O
// failure.
bool writeWav(const std::string& path, const WavSpec& spec, const std::vector<float>& interleaved,
              std::string* error = nullptr);

// Same, from one vector per channel (spec.channels is taken from the vector count; the
// shortest channel sets the length).
bool writeWavPlanar(const std::string& path, WavSpec spec,
                    const std::vector<std::vector<float>>& channels, std::string* error = nullptr);

// Per-channel vectors to interleaved (the shortest channel sets the length).
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

// Writes bytes to path through a ".tmp" beside it and a rename.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error = nullptr);

}  // namespace tarvelo::test
