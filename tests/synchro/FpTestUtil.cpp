/*
 * Helpers for the fingerprint tests: they write and read small files, run the former over a media
 * file and measure how far two word lists differ. Sound goes to disk through writePcm16 or
 * writeMonoWav, Media builds the objects the former needs, and formWords leaves its result in the
 * media's cache.
 */
#include "tests/synchro/FpTestUtil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "synchro/MediaReader.h"
#include "tests/support/WavWriter.h"

namespace fptest {

// Each object is given a raw pointer to the one before. Members are built in the order the class
// declares them, so file must be declared before link, and link before cache.
Media::Media(const std::string& path)
    : file(std::make_unique<MediaFile>(path))
    , link(std::make_unique<MediaLink>(file.get()))
    , cache(std::make_unique<SynchroCache>(link.get()))
{
}

// Replaces an existing file. If the open fails, the write does nothing and the result is false.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> folderEntries(const std::filesystem::path& dir)
{
    // A folder that cannot be opened gives an empty list, as the error goes to ec. Sorting is
    // needed because directory order is unspecified.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool writePcm16(const std::string& path, const std::vector<float>& samples)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (float s : samples) {
        // Clamping first keeps the product within -32767 to 32767, so the cast cannot overflow.
        // For example, 0.5 gives 16383.5, rounds to 16384 and is stored low byte first as 00 40.
        const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
        bytes.push_back(static_cast<uint8_t>(u & 0xff));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return writeBytes(path, bytes);
}

bool writeMonoWav(const std::string& path, const std::vector<float>& samples, int rate)
{
    tarvelo::test::WavSpec spec;
    spec.sampleRate = rate;
    spec.channels = 1;
    return tarvelo::test::writeWav(path, spec, samples);
}

bool formWords(Media& media, const SynchroFormerSettings& settings)
{
    MediaReader reader;
    SynchroFragmentFormer former(settings, reader);
    return former.formFragment(media.cache.get(), SpanT<int>{0, 0});
}

// Compares a[n] with b[n + shift] and averages the differing bits over the pairs that exist. With
// 3 words each and a shift of 1, two pairs count. No overlap gives 32, the same as every bit
// wrong.
double meanBitErrors(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int shift)
{
    long long bits = 0;
    long long count = 0;
    for (size_t n = 0; n < a.size(); ++n) {
        const long long m = static_cast<long long>(n) + shift;
        if (m < 0 || m >= static_cast<long long>(b.size()))
            continue;
        bits += std::popcount(a[n] ^ b[static_cast<size_t>(m)]);
        ++count;
    }
    return count ? static_cast<double>(bits) / static_cast<double>(count) : 32.0;
}

// Tries each shift from -maxShift to maxShift. The strict comparison keeps the lowest shift on a
// tie, and bestShift may be null.
double bestBitErrors(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int maxShift, int* bestShift)
{
    double best = std::numeric_limits<double>::max();
    for (int s = -maxShift; s <= maxShift; ++s) {
        const double e = meanBitErrors(a, b, s);
        if (e < best) {
            best = e;
            if (bestShift)
                *bestShift = s;
        }
    }
    return best;
}

} // namespace fptest
