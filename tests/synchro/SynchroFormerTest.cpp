/*
 * Checks how sound becomes fingerprint words, first piece by piece and then end to end. A reader
 * delivers samples, a 2048-sample window is transformed for each hop, the spectrum is gathered
 * into bands, and comparing neighbouring bands gives the bits of one word. Window positions are
 * jittered by a sequence that depends on the file name, so expected words hold for a given name
 * only. Environment variables select the legacy bands, switch the jitter off or replace the audio
 * with raw samples, and they are set before the media is opened or the former initialised. The
 * end-to-end tests compare word counts, muted spans and log lines as well as the words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "synchro/FftRealEngine.h"
#include "synchro/MediaReader.h"
#include "synchro/PeakFile.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/synchro/FpTestUtil.h"

using fptest::EnvVar;
using fptest::LogCapture;
using fptest::Media;

namespace {

// Both lists hold one more entry than there are bands, since neighbouring bands share an edge.
struct EdgeCase {
    int bands;
    std::vector<int> log2Edges;
    std::vector<int> legacyEdges;
};

std::vector<int> edgesFor(int bands, bool legacy)
{
    // The mode has to be set before init(), after which the edges are read. A null value stands
    // for the default mode.
    EnvVar mode("TARVELO_LEGACY_FINGERPRINT", legacy ? "1" : nullptr);
    SynchroFormerSettings settings;
    settings.logBinCount = bands;
    MediaReader reader;
    SynchroFragmentFormer former(settings, reader);
    former.init();
    EXPECT_EQ(former.log2Bands, !legacy);
    EXPECT_EQ(former.bandEnergies.size(), static_cast<size_t>(bands));
    // The edges are copied out because the former ends with this function.
    return std::vector<int>(former.bandEdges.begin(), former.bandEdges.end());
}

} // namespace

// The outer edges stay the same for every band count, and the inner ones divide the range by
// roughly equal ratios: with two bands 92 / 9 and 951 / 92 are both a little over 10. In these
// cases the legacy edges lie one or two bins lower.
TEST(SynchroFormerBands, EdgesForTheGridBandCountsInBothModes)
{
    const std::vector<EdgeCase> cases = {
        {2, {9, 92, 951}, {8, 91, 950}},
        {3, {9, 42, 201, 951}, {8, 41, 199, 950}},
        {8, {9, 16, 29, 51, 92, 165, 296, 531, 951}, {8, 15, 27, 50, 91, 164, 295, 529, 950}},
        {12,
         {9, 13, 19, 29, 42, 62, 92, 136, 201, 296, 437, 644, 951},
         {8, 12, 18, 27, 41, 61, 91, 134, 199, 295, 435, 643, 950}},
        {15,
         {9, 12, 17, 23, 31, 42, 58, 79, 108, 147, 201, 274, 374, 510, 697, 951},
         {8, 11, 15, 21, 30, 41, 56, 77, 106, 145, 199, 272, 372, 509, 695, 950}},
        {32,
         {9,   10,  12,  14,  16,  18,  21,  25,  29,  33,  38,  44,  51,  59,  69,  80,  92,
          107, 123, 143, 165, 191, 221, 256, 296, 342, 396, 459, 531, 614, 710, 822, 951},
         {8,   9,   11,  12,  15,  17,  20,  23,  27,  32,  37,  43,  50,  58,  67,  78,  91,
          105, 122, 141, 164, 190, 220, 254, 295, 341, 395, 457, 529, 612, 709, 821, 950}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE("bands=" + std::to_string(c.bands));
        EXPECT_EQ(edgesFor(c.bands, false), c.log2Edges);
        EXPECT_EQ(edgesFor(c.bands, true), c.legacyEdges);
    }
}

TEST(SynchroFormerBands, EdgesStayStrictlyIncreasingWhenBinsCollide)
{
    // 200 bands over 942 bins: neighbouring edges round to the same bin at the low end.
    for (bool legacy : {false, true}) {
        // At the low end a ratio step of 105.7^(1/200), about 1.024, moves an edge at bin 9 by
        // only 0.2 bins. Edges left equal would give bands without bins, so they have to be pushed
        // apart.
        const std::vector<int> e = edgesFor(200, legacy);
        ASSERT_EQ(e.size(), 201u);
        for (size_t i = 1; i < e.size(); ++i)
            EXPECT_LT(e[i - 1], e[i]) << "legacy=" << legacy << " i=" << i;
    }
}

// The hash takes eight bytes at a time and then the remaining one to seven, so the lengths here
// reach both paths: 20 bytes are two blocks and a tail of four. The bare name and the full path
// hash differently, so it matters which one is passed in.
TEST(SynchroFormerHash, MurmurHash64AValues)
{
    // Reference values computed independently of this code.
    const std::vector<std::pair<std::string, uint64_t>> cases = {
        {"", 0x553e93901e462a6eULL},
        {"a", 0x454ddee488c1ed6bULL},
        {"12345678", 0x8c5b90a33a04dca5ULL},          // one whole block, no tail
        {"A001.MOV", 0xcf4e9a8b092bf2fbULL},
        {"clip01.mp4", 0xba65148c189b186cULL},        // block and tail
        {"/media/card/A001.MOV", 0x635486ba7c994801ULL},
        {"take 1.wav", 0x61ba50c51387eedeULL},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(tarveloHash64(text), expected) << "'" << text << "'";
}

// The draws are pinned in order, because each one moves a window: a different seed or an extra
// draw would change the fingerprint of an unchanged file.
TEST(SynchroFormerJitter, SequenceForAFileName)
{
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"A001.MOV", {-109, 69, -24, -82, 67, 95, -79, -15, -90, -3, -4, 60}},
        {"tone.wav", {-84, 58, 78, -34, -26, -25, 93, 103, 35, 104, -105, 99}},
    };
    for (const auto& [name, expected] : cases) {
        SynchroFilenameJitter gen(name);
        std::vector<int> got;
        for (size_t i = 0; i < expected.size(); ++i)
            got.push_back(synchroJitterOf(gen.nextRaw(), 220));
        EXPECT_EQ(got, expected) << name;
    }
    // Raw draws stay in 0 .. 32767 and the jitter in -110 .. 109.
    SynchroFilenameJitter gen("x");
    // A spread of 220 gives exactly 220 offsets, -110 to 109, so a window moves at most half a hop
    // either way.
    for (int i = 0; i < 10000; ++i) {
        const int r = gen.nextRaw();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 0x7FFF);
        const int j = synchroJitterOf(r, 220);
        ASSERT_GE(j, -110);
        ASSERT_LE(j, 109);
    }
}

// Bit i is set when band i is strictly louder than band i - 1. Bit 0 has no lower neighbour and
// instead says that some band above band 0 is non-zero. For {0, 0, 7, 0} that sets bit 2 and bit
// 0, which is 0x5.
TEST(SynchroFormerBits, WordRuleFromBandValues)
{
    SynchroFormerSettings settings;
    MediaReader reader;
    SynchroFragmentFormer former(settings, reader);
    former.init();
    struct Case {
        std::vector<float> bands;
        uint32_t word;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, 0x0},                 // silence
        {{5, 0, 0, 0}, 0x0},                 // only band 0 loud: still silent
        {{1, 2, 3, 4}, 0xF},                 // rising: every bit, bit 0
        {{4, 3, 2, 1}, 0x1},                 // falling: bit 0 only
        {{1, 1, 1, 1}, 0x1},                 // equal neighbours leave the bit clear
        {{0, 0, 7, 0}, 0x5},                 // one non-zero band above 0 sets bit 0
    };
    for (const Case& c : cases) {
        former.bandEnergies = c.bands;
        // Starting with every bit set shows that the method overwrites the result instead of
        // adding bits to it.
        int bits = -1;
        former.convertLogBinsToBits(bits);
        EXPECT_EQ(static_cast<uint32_t>(bits), c.word);
    }
    // A single band has no neighbour to compare with, so even a loud one gives 0.
    former.bandEnergies = {3.0f};
    int bits = -1;
    former.convertLogBinsToBits(bits);
    EXPECT_EQ(bits, 0) << "fewer than two bands give 0";
}

TEST(SynchroFormerBits, BinMagnitudeReadsTheSpectrumByMode)
{
    SynchroFormerSettings settings;
    MediaReader reader;
    SynchroFragmentFormer former(settings, reader);
    former.init();
    // The spectrum is filled in after init() so that the values under test are the ones read.
    former.spectrum.assign(2048, 0.0f);
    former.spectrum[10] = 3.0f;   // Re X[10]
    former.spectrum[11] = 4.0f;   // Re X[11]
    former.spectrum[2038] = 12.0f; // -Im X[1014]
    // The mode is switched directly on one former, so both readings use the same spectrum. Here
    // bin k pairs entries 2k and 2k + 1, so 3 and 4 give 5.
    former.log2Bands = true;
    EXPECT_FLOAT_EQ(former.fftBinMagnitude(5), 5.0f);      // pairs (10, 11)
    EXPECT_FLOAT_EQ(former.fftBinMagnitude(1019), 12.0f);  // pairs (2038, 2039)
    // Bin 1024 would need entry 2048, one past the end, so it gives 0 instead of being read.
    EXPECT_FLOAT_EQ(former.fftBinMagnitude(1024), 0.0f);
    EXPECT_FLOAT_EQ(former.fftBinMagnitude(-1), 0.0f);
    // In this mode bin k pairs entries k and 2048 - k. Bin 11 meets the zero at 2037 and keeps its
    // 4.
    former.log2Bands = false;
    EXPECT_FLOAT_EQ(former.fftBinMagnitude(10), std::sqrt(9.0f + 144.0f)); // (10, 2038)
    EXPECT_FLOAT_EQ(former.fftBinMagnitude(11), 4.0f);
    EXPECT_FLOAT_EQ(former.fftBinMagnitude(1025), 0.0f);
}

// The engine is compared with a directly summed, unscaled transform. The n outputs hold the real
// parts 0 to n / 2, then the negated imaginary parts 1 to n / 2 - 1. For n = 16, out[8] is Re
// X[8], out[9] is -Im X[1] and out[15] is -Im X[7].
TEST(FftRealEngine, LayoutMatchesTheDiscreteTransform)
{
    for (int n : {16, 2048}) {
        // The fixed seed gives the same input on every run.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
        for (float& v : in)
            v = dist(rng);
        FftRealEngine fft(n);
        fft.forward(in.data(), out.data());
        const double pi = std::acos(-1.0);
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int t = 0; t < n; ++t) {
                re += in[t] * std::cos(2 * pi * k * t / n);
                im -= in[t] * std::sin(2 * pi * k * t / n);
            }
            // Rounding errors grow with the number of terms summed, so the tolerance grows with n:
            // 0.0016 for 16 and about 0.2 for 2048.
            const double tol = 1e-4 * n;
            EXPECT_NEAR(out[k], re, tol) << "n=" << n << " Re k=" << k;
            // For real input the imaginary parts at 0 and n / 2 are zero and have no slot. Without
            // this guard k = n / 2 would read past the end of the output.
            if (k > 0 && k < n / 2) {
                EXPECT_NEAR(out[n / 2 + k], -im, tol) << "n=" << n << " Im k=" << k;
            }
        }
    }
}

// Word counts and edge cases of forming, with the samples injected from a raw file.
class SynchroFormerInjected : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        // The link needs a media file to open; its own audio is not used.
        ASSERT_TRUE(fptest::writeMonoWav(dir.file("host.wav"), std::vector<float>(1000, 0.1f), 11025));
    }

    // Forms the fingerprint of `samples` injected into a link of the host file.
    std::unique_ptr<Media> form(const std::vector<float>& samples, bool* ok = nullptr)
    {
        // Each call overwrites the same file, so media from earlier calls are good only for what
        // their caches already hold.
        const std::string pcm = dir.file("inject.pcm");
        EXPECT_TRUE(fptest::writePcm16(pcm, samples));
        // This must be in place before forming opens its reading session, or the host file's own
        // sound would be used.
        EnvVar inject("TARVELO_INJECT_PCM", pcm.c_str());
        auto media = std::make_unique<Media>(dir.file("host.wav"));
        const bool r = fptest::formWords(*media);
        // The media is returned even when forming fails, so that a test can look at the cache left
        // behind.
        if (ok)
            *ok = r;
        return media;
    }

    tarvelo::test::TempDir dir{"fp_inject"};
};

// There is one word per whole hop of 220 samples: 2048 / 220 gives 9 and 441000 / 220 gives 2004.
// One sample less than the window is refused, although 2047 / 220 would also promise 9 frames.
TEST_F(SynchroFormerInjected, WordCountsAtTheWindowAndChunkLimits)
{
    LogCapture log;
    bool ok = true;
    auto shortOne = form(tarvelo::test::noise(1, 2047), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(shortOne->cache->words.empty());
    EXPECT_FALSE(shortOne->cache->formed);
    EXPECT_TRUE(log.contains("Audio too short for FFT (host.wav: 2047 samples, 9 frames expected)"));

    auto window = form(tarvelo::test::noise(2, 2048), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(window->cache->formed);
    ASSERT_EQ(window->cache->words.size(), 9u);
    for (int f = 2; f <= 8; ++f)
        EXPECT_EQ(window->cache->words[f], window->cache->words[1]) << "frames 1..8 share [0, 2048)";

    auto twoChunks = form(tarvelo::test::noise(3, 441000), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(twoChunks->cache->words.size(), 2004u);
    // Frames whose jittered end lies past the first chunk are formed on [218452, 220500).
    const std::vector<uint32_t>& w = twoChunks->cache->words;
    // Frame 994 starts at 994 * 220 = 218680, give or take 110, so its 2048 samples always pass
    // the chunk end at 220500. Such windows are moved back to the last full one, which makes their
    // words equal.
    for (int f = 995; f <= 1001; ++f)
        EXPECT_EQ(w[f], w[994]) << "frame " << f;
    EXPECT_TRUE(log.contains("Formed fingerprint: host.wav \xE2\x86\x92 2004 values"));
    EXPECT_TRUE(log.contains("[FP TIMING] host.wav samples=441000 values=2004 "));
}

// 50000 samples are 24 blocks of 2048 and 848 more. The span must end at the true sample count,
// not at a block boundary.
TEST_F(SynchroFormerInjected, SilenceGivesZeroWordsAndOneMutedSpan)
{
    bool ok = false;
    auto media = form(std::vector<float>(50000, 0.0f), &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(media->cache->words.size(), 50000u / 220u);
    for (uint32_t word : media->cache->words)
        ASSERT_EQ(word, 0u);
    ASSERT_EQ(media->cache->mutedSpans.size(), 1u);
    EXPECT_EQ(media->cache->mutedSpans[0].start, 0);
    EXPECT_EQ(media->cache->mutedSpans[0].end, 50000);
}

// Samples are judged in blocks of 2048. A block is muted when its peak lies below the threshold,
// muted neighbours merge into one span, and the end of a span is exclusive.
TEST_F(SynchroFormerInjected, MutedSpansFollowTheBlockRule)
{
    struct Case {
        std::vector<float> samples;
        std::vector<std::pair<int, int>> spans;
    };
    auto loud = [](int n) { return tarvelo::test::noise(9, static_cast<size_t>(n), 0.5f); };
    // The first part is taken by value because the second is appended to it.
    auto join = [](std::vector<float> a, const std::vector<float>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        // Only the last 904 samples muted: the partial block closes the span at the end.
        {join(loud(4096), std::vector<float>(904, 0.0f)), {{4096, 5000}}},
        // A muted run of two blocks between loud ones.
        {join(join(loud(2048), std::vector<float>(4096, 0.0f)), loud(2048)), {{2048, 6144}}},
        // A block whose peak is exactly the threshold is not muted.
        {join(loud(2048), std::vector<float>(2048, 0.001f)), {}},
        // Muted run ending in a loud partial block.
        {join(join(loud(2048), std::vector<float>(2048, 0.0f)), loud(1000)), {{2048, 4096}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto media = form(cases[i].samples);
        std::vector<std::pair<int, int>> got;
        for (const SpanT<int>& s : media->cache->mutedSpans)
            got.emplace_back(s.start, s.end);
        EXPECT_EQ(got, cases[i].spans) << "case " << i;
    }
}

TEST_F(SynchroFormerInjected, ReadFromTheInjectedFileUsesItsSamplesAsGiven)
{
    // 0x8000 is -32768: just below -1 after the 32767 divisor.
    const std::string pcm = dir.file("min.pcm");
    // The bytes are little-endian 16-bit samples: -32768, 32767 and 0.
    ASSERT_TRUE(fptest::writeBytes(pcm, {0x00, 0x80, 0xff, 0x7f, 0x00, 0x00}));
    EnvVar inject("TARVELO_INJECT_PCM", pcm.c_str());
    Media media(dir.file("host.wav"));
    MediaReader reader;
    ASSERT_TRUE(reader.openReadingSession(media.link.get(), {0, 0}, 11025));
    std::vector<float> out;
    // The range {0, 0} does not mean an empty read here: all three samples arrive.
    ASSERT_EQ(reader.readToBuffer(out, 0), 3);
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(-32768 / 32767.0));
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    // 0 marks the end of the samples, as opposed to the -1 returned after a failed open.
    EXPECT_EQ(reader.readToBuffer(out, 0), 0);
}

// Three bytes are not a whole number of 16-bit samples, and an empty or missing file has none. In
// each case the open fails instead of falling back to the host file, which is readable.
TEST_F(SynchroFormerInjected, UnreadableOrOddInjectionFailsTheOpen)
{
    LogCapture log;
    const std::string odd = dir.file("odd.pcm");
    ASSERT_TRUE(fptest::writeBytes(odd, {1, 2, 3}));
    const std::string empty = dir.file("empty.pcm");
    ASSERT_TRUE(fptest::writeBytes(empty, {}));
    for (const std::string& path : {odd, empty, dir.file("missing.pcm")}) {
        EnvVar inject("TARVELO_INJECT_PCM", path.c_str());
        Media media(dir.file("host.wav"));
        MediaReader reader;
        EXPECT_FALSE(reader.openReadingSession(media.link.get(), {0, 0}, 11025));
        // The one element put in beforehand shows that a failed read leaves the buffer alone.
        std::vector<float> out{1.0f};
        EXPECT_EQ(reader.readToBuffer(out, 0), -1);
        EXPECT_EQ(out.size(), 1u);
        EXPECT_TRUE(log.contains("TARVELO_INJECT_PCM unreadable/odd size: " + path));
        SynchroFormerSettings settings;
        SynchroFragmentFormer former(settings, reader);
        // Forming opens a session of its own, and the variable is still set, so it must fail in
        // the same way and log the media's name.
        EXPECT_FALSE(former.formFragment(media.cache.get(), {0, 0}));
        EXPECT_TRUE(log.contains("Cannot open reading session for fingerprinting (host.wav)"));
    }
}

TEST(SynchroFormer, DelayOfTenHopsShiftsTheWordsByTen)
{
    // Jitter is drawn frame by frame, so frame 10 of the delayed file would get another offset
    // than frame 0 of the original and the words could not match exactly.
    EnvVar noJitter("TARVELO_NO_JITTER", "1");
    tarvelo::test::TempDir dir("fp_shift");
    ASSERT_TRUE(dir.ok());
    tarvelo::test::EventSpec event;
    const std::vector<float> sound = tarvelo::test::eventSound(event, 3.0, 12.0, 11025);
    // 2200 samples are ten hops of 220. Both files stay shorter than one chunk of 220500 samples,
    // so no chunk end falls at a different place in the sound.
    std::vector<float> delayed(2200, 0.0f);
    delayed.insert(delayed.end(), sound.begin(), sound.end());
    ASSERT_TRUE(fptest::writeMonoWav(dir.file("a.wav"), sound, 11025));
    ASSERT_TRUE(fptest::writeMonoWav(dir.file("b.wav"), delayed, 11025));
    Media a(dir.file("a.wav")), b(dir.file("b.wav"));
    ASSERT_TRUE(fptest::formWords(a));
    ASSERT_TRUE(fptest::formWords(b));
    const std::vector<uint32_t>& wa = a.cache->words;
    const std::vector<uint32_t>& wb = b.cache->words;
    ASSERT_EQ(wa.size(), sound.size() / 220);
    ASSERT_EQ(wb.size(), wa.size() + 10);
    EXPECT_EQ(std::vector<uint32_t>(wb.begin() + 10, wb.end()), wa);
}

// A missing cache or link is refused before anything is changed. The second half shows that the
// jitter follows the file name without its folder.
TEST(SynchroFormer, FailsWithoutACacheOrLinkAndTheWordsDependOnTheName)
{
    SynchroFormerSettings settings;
    MediaReader reader;
    SynchroFragmentFormer former(settings, reader);
    EXPECT_FALSE(former.formFragment(nullptr, {0, 0}));
    SynchroCache orphan(nullptr);
    orphan.words = {1, 2};
    EXPECT_FALSE(former.formFragment(&orphan, {0, 0}));
    EXPECT_EQ(orphan.words.size(), 2u) << "untouched";

    tarvelo::test::TempDir dir("fp_names");
    ASSERT_TRUE(dir.ok());
    // The subfolder allows two files with the same name and the same sound.
    std::filesystem::create_directories(dir.path() / "other");
    tarvelo::test::EventSpec event;
    const std::vector<float> sound = tarvelo::test::eventSound(event, 1.0, 6.0, 11025);
    ASSERT_TRUE(fptest::writeMonoWav(dir.file("a.wav"), sound, 11025));
    ASSERT_TRUE(fptest::writeMonoWav(dir.file("other/a.wav"), sound, 11025));
    ASSERT_TRUE(fptest::writeMonoWav(dir.file("b.wav"), sound, 11025));
    Media a(dir.file("a.wav")), a2(dir.file("other/a.wav")), b(dir.file("b.wav"));
    ASSERT_TRUE(fptest::formWords(a));
    ASSERT_TRUE(fptest::formWords(a2));
    ASSERT_TRUE(fptest::formWords(b));
    EXPECT_EQ(a.cache->words, a2.cache->words) << "same name, same jitter";
    EXPECT_NE(a.cache->words, b.cache->words) << "another name, another jitter";
    // The jitter moves windows by less than a hop: the fingerprints still agree closely.
    EXPECT_LT(fptest::meanBitErrors(a.cache->words, b.cache->words, 0), 8.0);
}

// Three bands fill bits 0 to 2 only, and the longer hop gives 5 * 11025 / 441 = 125 words.
TEST(SynchroFormer, ScanGridOfThreeBandsSetsOnlyThreeBits)
{
    tarvelo::test::TempDir dir("fp_scan");
    ASSERT_TRUE(dir.ok());
    tarvelo::test::EventSpec event;
    ASSERT_TRUE(fptest::writeMonoWav(dir.file("s.wav"), tarvelo::test::eventSound(event, 0.0, 5.0, 11025), 11025));
    SynchroFormerSettings scan;
    scan.logBinCount = 3;
    scan.hopSize = 441;
    Media m(dir.file("s.wav"));
    ASSERT_TRUE(fptest::formWords(m, scan));
    EXPECT_EQ(m.cache->words.size(), static_cast<size_t>(5 * 11025 / 441));
    // Joining all words with OR makes a stray bit in a single frame visible.
    uint32_t seen = 0;
    for (uint32_t w : m.cache->words)
        seen |= w;
    EXPECT_EQ(seen & ~0x7u, 0u);
    // Without this check, words that were all zero would pass the mask test above.
    EXPECT_NE(seen, 0u);
}
