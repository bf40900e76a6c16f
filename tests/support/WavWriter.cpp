/*
 * Turns float samples and a WavSpec into the bytes of a WAV file and puts them on disk. wavBytes
 * appends the form header, the optional ds64, fmt, metadata, samples and trailing metadata to one
 * growing vector, then goes back to fill in the sizes known only at the end. The put helpers
 * append to that vector, while the set helpers overwrite bytes already in it. writeWav checks the
 * spec, builds the bytes and passes them to writeFileBytes; writeWavPlanar interleaves its
 * channels first and then takes the same path.
 */
#include "tests/support/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace tarvelo::test {

namespace {

// Shifting, rather than copying memory, gives little-endian output whatever the host order: 0x1234
// becomes 34 12.
void putU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void putU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes in place, so at + 4 must not exceed b.size(); the caller reserves the room
// with an earlier putU32 or insert.
void setU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void setU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Always appends exactly four bytes, since a chunk header has no room for more: longer ids are
// cut.
void putId(std::vector<uint8_t>& b, const std::string& id) {
  for (size_t i = 0; i < 4; ++i) b.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(' '));
}

void putFixedText(std::vector<uint8_t>& b, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

// The size field counts only the data, not the pad byte. The pad keeps the next chunk on an even
// offset, so 3 data bytes take 8 + 3 + 1 = 12 bytes in the file.
void putChunk(std::vector<uint8_t>& b, const std::string& id, const std::vector<uint8_t>& data) {
  putId(b, id);
  putU32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2) b.push_back(0);
}

uint32_t defaultChannelMask(int channels) {
  // FL FR FC LFE BL BR FLC FRC; the usual layouts for 1..8 channels.
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    // 0x33 sets bits 0, 1, 4 and 5: the front and back pairs, without FC or LFE.
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: return 0;
  }
}

int bytesPerSample(WavSampleFormat f) {
  switch (f) {
    case WavSampleFormat::Pcm16: return 2;
    case WavSampleFormat::Pcm24: return 3;
    case WavSampleFormat::Float32: return 4;
  }
  return 2;
}

// Rounds first, then clamps while still in double, because casting an out-of-range double to
// int32_t is undefined. With scale 32767, 1.0 gives 32767 and -1.0 gives -32767; -32768 is reached
// only by input below -1. Infinities end at lo or hi.
int32_t toInt(float v, double scale, int32_t lo, int32_t hi) {
  if (!(v == v)) return 0;  // NaN
  double s = std::nearbyint(double(v) * scale);
  if (s < lo) return lo;
  if (s > hi) return hi;
  return int32_t(s);
}

// Yields 18 bytes in the plain form and 40 in the extensible one. For 6 channels of 24-bit at
// 48000 Hz the block is 6 * 3 = 18 bytes and the byte rate 864000.
std::vector<uint8_t> fmtChunkData(const WavSpec& spec) {
  const int bps = bytesPerSample(spec.format);
  const bool isFloat = spec.format == WavSampleFormat::Float32;
  // A value set by the caller wins, even false for 24-bit or many channels; the automatic choice
  // applies only when it is unset.
  const bool ext = spec.extensible.value_or(spec.channels > 2 || spec.format == WavSampleFormat::Pcm24);
  std::vector<uint8_t> d;
  putU16(d, ext ? 0xFFFE : (isFloat ? 3 : 1));
  putU16(d, uint16_t(spec.channels));
  putU32(d, uint32_t(spec.sampleRate));
  putU32(d, uint32_t(spec.sampleRate) * uint32_t(spec.channels * bps));
  putU16(d, uint16_t(spec.channels * bps));
  putU16(d, uint16_t(bps * 8));
  if (ext) {
    // Bytes that follow this field: 2 for the valid bits, 4 for the mask and 16 for the subformat
    // GUID.
    putU16(d, 22);
    putU16(d, uint16_t(bps * 8));
    putU32(d, spec.channelMask ? spec.channelMask : defaultChannelMask(spec.channels));
    // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00aa00389b71}
    static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The first two bytes of the GUID carry the plain format tag; the 14 tail bytes are the same
    // for PCM and float.
    putU16(d, isFloat ? 3 : 1);
    d.insert(d.end(), kGuidTail, kGuidTail + 14);
  } else {
    putU16(d, 0);  // cbSize
  }
  return d;
}

std::vector<uint8_t> sampleData(const WavSpec& spec, const std::vector<float>& interleaved) {
  // Integer division drops a trailing partial frame: 7 stereo samples give 3 frames, so 6 are
  // written. Needs channels > 0, which wavBytes checks before calling.
  const size_t frames = interleaved.size() / size_t(spec.channels);
  const size_t count = frames * size_t(spec.channels);
  std::vector<uint8_t> d;
  d.reserve(count * size_t(bytesPerSample(spec.format)));
  for (size_t i = 0; i < count; ++i) {
    const float v = interleaved[i];
    switch (spec.format) {
      case WavSampleFormat::Pcm16: {
        const int32_t s = toInt(v, 32767.0, -32768, 32767);
        putU16(d, uint16_t(int16_t(s)));
        break;
      }
      case WavSampleFormat::Pcm24: {
        const int32_t s = toInt(v, 8388607.0, -8388608, 8388607);
        // Unsigned shifts keep the two's complement bits: -2 is 0xFFFFFFFE and is stored as FE FF
        // FF.
        const uint32_t u = uint32_t(s);
        d.push_back(uint8_t(u));
        d.push_back(uint8_t(u >> 8));
        d.push_back(uint8_t(u >> 16));
        break;
      }
      case WavSampleFormat::Float32: {
        uint32_t u;
        // Copies the bits unchanged, so floats outside [-1, 1] and NaN are neither clipped nor
        // replaced as they are for PCM.
        std::memcpy(&u, &v, 4);
        putU32(d, u);
        break;
      }
    }
  }
  return d;
}

}  // namespace

// The order and widths are the format: the texts take 338 bytes, the time reference ends at 346,
// the version at 348, and the zero-filled rest at 602. Changing one width shifts every later
// field.
std::vector<uint8_t> bextChunkData(const BextInfo& bext) {
  std::vector<uint8_t> d;
  putFixedText(d, bext.description, 256);
  putFixedText(d, bext.originator, 32);
  putFixedText(d, bext.originatorReference, 32);
  putFixedText(d, bext.originationDate, 10);
  putFixedText(d, bext.originationTime, 8);
  // Low word first: 5000000000 is written as 705032704, then 1.
  putU32(d, uint32_t(bext.timeReference & 0xFFFFFFFFu));
  putU32(d, uint32_t(bext.timeReference >> 32));
  putU16(d, bext.version);
  d.insert(d.end(), 64, 0);   // UMID
  d.insert(d.end(), 10, 0);   // loudness fields
  d.insert(d.end(), 180, 0);  // reserved
  d.insert(d.end(), bext.codingHistory.begin(), bext.codingHistory.end());
  return d;
}

std::vector<uint8_t> wavBytes(const WavSpec& spec, const std::vector<float>& interleaved) {
  if (spec.channels < 1 || spec.channels > 8 || spec.sampleRate < 1) return {};
  const std::vector<uint8_t> samples = sampleData(spec, interleaved);
  const size_t frames = interleaved.size() / size_t(spec.channels);

  std::vector<uint8_t> b;
  b.reserve(samples.size() + 4096);
  putId(b, spec.rf64 ? "RF64" : "RIFF");
  putU32(b, 0);  // set below
  putId(b, "WAVE");

  size_t ds64At = 0;
  if (spec.rf64) {
    std::vector<uint8_t> ds64(28, 0);  // riff size, data size, sample count, table length
    putId(b, "ds64");
    putU32(b, uint32_t(ds64.size()));
    // Remembers where the ds64 data starts, past its 8-byte header, so the sizes can be filled in
    // at the end. The chunk has to come straight after "WAVE".
    ds64At = b.size();
    b.insert(b.end(), ds64.begin(), ds64.end());
  }
  putChunk(b, "fmt ", fmtChunkData(spec));

  // Called once on each side of the data chunk. bext and iXML move together by metadataAfterData,
  // while each extra chunk follows its own flag; within one side, extra chunks keep their order in
  // the vector.
  auto putMetadata = [&](bool after) {
    if (spec.metadataAfterData == after) {
      if (spec.bext) putChunk(b, "bext", bextChunkData(*spec.bext));
      if (spec.ixml) putChunk(b, "iXML", std::vector<uint8_t>(spec.ixml->begin(), spec.ixml->end()));
    }
    for (const WavChunk& c : spec.extraChunks)
      if (c.afterData == after) putChunk(b, c.id, c.data);
  };
  putMetadata(false);

  putId(b, "data");
  const uint64_t dataSize = samples.size();
  putU32(b, spec.rf64 || dataSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(dataSize));
  b.insert(b.end(), samples.begin(), samples.end());
  if (dataSize % 2) b.push_back(0);

  putMetadata(true);

  // Taken after the last chunk, so it covers everything but the form id and the size field itself,
  // pad bytes included.
  const uint64_t riffSize = b.size() - 8;
  if (spec.rf64) {
    // All ones tells a reader to take the real size from ds64, whose 64-bit fields sit at 0
    // (RIFF), 8 (data) and 16 (frames).
    setU32(b, 4, 0xFFFFFFFFu);
    setU64(b, ds64At, riffSize);
    setU64(b, ds64At + 8, dataSize);
    setU64(b, ds64At + 16, frames);
  } else {
    setU32(b, 4, riffSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(riffSize));
  }
  return b;
}

// The target path is touched only by the final rename, so a failure before it leaves an existing
// file as it was. Each failure after the open removes the temporary file.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot create " + tmp;
    return false;
  }
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here although
  // fwrite reported every byte.
  const bool closed = std::fclose(f) == 0;
  if (written != bytes.size() || !closed) {
    std::remove(tmp.c_str());
    if (error) *error = "cannot write " + tmp;
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    if (error) *error = "cannot rename " + tmp + ": " + ec.message();
    return false;
  }
  return true;
}

bool writeWav(const std::string& path, const WavSpec& spec, const std::vector<float>& interleaved,
              std::string* error) {
  // Repeats the check in wavBytes because that one reports an invalid spec as an empty vector,
  // which writeFileBytes would store as an empty file and call a success.
  if (spec.channels < 1 || spec.channels > 8 || spec.sampleRate < 1) {
    if (error) *error = "invalid WAV spec: channels must be 1..8 and the rate positive";
    return false;
  }
  return writeFileBytes(path, wavBytes(spec, interleaved), error);
}

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
  // Without this return, frames would stay at the maximum of size_t and the loop below would
  // practically never end.
  if (channels.empty()) return {};
  size_t frames = std::numeric_limits<size_t>::max();
  for (const auto& c : channels) frames = std::min(frames, c.size());
  std::vector<float> out(frames * channels.size());
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels.size(); ++c) out[i * channels.size() + c] = channels[c][i];
  return out;
}

bool writeWavPlanar(const std::string& path, WavSpec spec,
                    const std::vector<std::vector<float>>& channels, std::string* error) {
  // spec is a copy, so the caller's channel count stays unchanged. An empty list sets 0 channels,
  // which writeWav rejects.
  spec.channels = int(channels.size());
  return writeWav(path, spec, interleave(channels), error);
}

}  // namespace tarvelo::test
