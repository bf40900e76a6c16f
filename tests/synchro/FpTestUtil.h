#pragma once

// Shared helpers of the fingerprint tests: media records over a file, log capture,
// environment switches and forming a fingerprint in one call.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/EnvVar.h"
#include "tests/support/LogCapture.h"

namespace fptest {

// A media file, its link and its cache, as the project would hold them.
struct Media {
    explicit Media(const std::string& path);
    std::unique_ptr<MediaFile> file;
    std::unique_ptr<MediaLink> link;
    std::unique_ptr<SynchroCache> cache;
};

// Environment switches, shared with the other test folders.
using tarvelo::test::EnvVar;

// The log capture shared with the other test folders.
using tarvelo::test::LogCapture;

// Raw signed 16-bit little-endian samples (the injection format).
bool writePcm16(const std::string& path, const std::vector<float>& samples);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);
// The whole file as text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);
// Names of the entries of a folder, sorted; empty when it cannot be listed.
std::vector<std::string> folderEntries(const std::filesystem::path& dir);

// Mono 16-bit WAV at the given rate.
bool writeMonoWav(const std::string& path, const std::vector<float>& samples, int rate);

// Forms the fingerprint of the media with default settings; false when forming fails.
bool formWords(Media& media, const SynchroFormerSettings& settings = SynchroFormerSettings());

// Mean number of differing bits per word over the overlap of a and b shifted by `shift`
// (b[n + shift] against a[n]).
double meanBitErrors(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int shift);
// Smallest mean bit error over shifts in [-maxShift, maxShift].
double bestBitErrors(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int maxShift,
                     int* bestShift = nullptr);

} // namespace fptest
