/*
 * Writes small generated media files, reads them back through MediaReader and checks the number of
 * samples, their values and the fingerprint words formed from them. The usual path is a file in a
 * temporary folder, a Media around it, a session opened with a span and a sample rate, and readAll
 * until nothing is left. A span is {start, end} in samples at the session's rate, and an end of 0
 * means up to the end of the file. Reads give -1 without an open session and 0 once the span is
 * used up, so a session has to be opened before each pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "synchro/MediaReader.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "tests/synchro/FpTestUtil.h"

using fptest::EnvVar;
using fptest::LogCapture;
using fptest::Media;
namespace t = tarvelo::test;

namespace {

// Stops on 0 and on -1 alike, so a reader without a session gives an empty vector rather than an
// error; callers have to check the size. A chunk of 0 takes the whole span in the first call.
std::vector<float> readAll(MediaReader& reader, int chunk)
{
    std::vector<float> all, part;
    for (;;) {
        const int n = reader.readToBuffer(part, chunk);
        if (n <= 0)
            break;
        // Each call must replace the content of part, not add to it, or the samples gathered here
        // would be doubled.
        EXPECT_EQ(static_cast<size_t>(n), part.size());
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The default offset gives recordings of different rates and channel counts the same stretch of
// the event, which is what lets their fingerprints be compared.
std::vector<float> eventRecording(int rate, int channels, double seconds, double offset = 2.0)
{
    t::RecorderSpec r;
    r.offsetSec = offset;
    r.durationSec = seconds;
    r.sampleRate = rate;
    r.channels = channels;
    return t::recordEvent(r);
}

} // namespace

TEST(MediaReader, SessionsDeliverExactSpansInChunks)
{
    t::TempDir dir("reader_span");
    ASSERT_TRUE(dir.ok());
    t::WavSpec spec;
    spec.sampleRate = 48000;
    spec.channels = 2;
    ASSERT_TRUE(t::writeWav(dir.file("s.wav"), spec, eventRecording(48000, 2, 3.0)));
    Media m(dir.file("s.wav"));
    MediaReader reader;
    // Starts with one element so that the two outcomes can be told apart: -1 leaves the vector as
    // it was, while 0 empties it.
    std::vector<float> out{5.0f};
    EXPECT_EQ(reader.readToBuffer(out, 100), -1) << "before any open";
    EXPECT_EQ(out.size(), 1u);

    // {0, n} over several calls gives exactly n samples, then 0 with an empty vector.
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 10000}, 11025));
    // 10000 in chunks of 3000 comes as 3000, 3000, 3000 and 1000, so the last call has to be cut
    // at the span's end.
    std::vector<float> first = readAll(reader, 3000);
    EXPECT_EQ(first.size(), 10000u);
    EXPECT_EQ(reader.readToBuffer(out, 3000), 0);
    EXPECT_TRUE(out.empty());

    // A second session on the same link starts again at the first sample.
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 10000}, 11025));
    std::vector<float> second;
    EXPECT_EQ(reader.readToBuffer(second, 0), 10000) << "a maximum of 0 reads the whole span";
    EXPECT_EQ(second, first);

    // No length limit: to the end of the file; the last call gives what is left, then 0.
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, 11025));
    std::vector<float> whole = readAll(reader, 4000);
    // 3 s at 11025 Hz are 33075 samples; the 64 allow for what resampling gains or loses at the
    // edges.
    EXPECT_NEAR(static_cast<double>(whole.size()), 3.0 * 11025, 64);
    // The end of a span may only cut the stream. The samples before it must be equal bit for bit,
    // whatever the chunk size was.
    EXPECT_EQ(std::vector<float>(whole.begin(), whole.begin() + 10000), first);
    EXPECT_EQ(reader.readToBuffer(out, 4000), 0);
    for (float v : whole) {
        // The samples are 16-bit values divided by 32767, so the lowest one, -32768, lies just
        // below -1 while the highest is exactly 1.
        ASSERT_GE(v, -32768.0f / 32767.0f);
        ASSERT_LE(v, 1.0f);
    }

    reader.closeReadingSession();
    // Closing twice must do no harm.
    reader.closeReadingSession();
    EXPECT_EQ(reader.readToBuffer(out, 10), -1) << "after a close";
    EXPECT_FALSE(reader.openReadingSession(nullptr, {0, 0}, 11025));
}

TEST(MediaReader, OtherStreamsGetTheirDiscardSettingsBack)
{
    if (!t::hasEncoder(t::VideoCodec::Mpeg4))
        GTEST_SKIP() << "no MPEG-4 encoder";
    t::TempDir dir("reader_discard");
    ASSERT_TRUE(dir.ok());
    t::MediaSpec spec;
    spec.format = "mov";
    spec.audioCodec = t::AudioCodec::PcmS16le;
    spec.videoCodec = t::VideoCodec::Mpeg4;
    spec.samples = eventRecording(48000, 2, 2.0);
    std::string error;
    ASSERT_TRUE(t::encodeMedia(dir.file("cam.mov"), spec, &error)) << error;
    Media m(dir.file("cam.mov"));
    // The file is opened ahead of the session so that the video stream can be given a setting of
    // its own. With the default value, a reset to default would look the same as a proper restore.
    ASSERT_TRUE(m.link->openFile());
    ASSERT_GE(m.link->videoStreamIndex, 0);
    AVStream* video = m.link->formatContext->streams[m.link->videoStreamIndex];
    video->discard = AVDISCARD_NONKEY;
    MediaReader reader;
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, 11025));
    // During the session the demuxer drops all video packets; the old value must return when the
    // session closes.
    EXPECT_EQ(video->discard, AVDISCARD_ALL);
    EXPECT_NEAR(static_cast<double>(readAll(reader, 5000).size()), 2.0 * 11025, 64);
    reader.closeReadingSession();
    EXPECT_EQ(video->discard, AVDISCARD_NONKEY);
}

TEST(MediaReader, VideoOnlyFileHasNoAudioToRead)
{
    if (!t::hasEncoder(t::VideoCodec::Mpeg4))
        GTEST_SKIP() << "no MPEG-4 encoder";
    t::TempDir dir("reader_video");
    ASSERT_TRUE(dir.ok());
    t::MediaSpec spec;
    spec.format = "mp4";
    spec.audioCodec = t::AudioCodec::None;
    spec.videoCodec = t::VideoCodec::Mpeg4;
    spec.videoDurationSec = 1.0;
    std::string error;
    ASSERT_TRUE(t::encodeMedia(dir.file("picture.mp4"), spec, &error)) << error;

    LogCapture log;
    Media m(dir.file("picture.mp4"));
    MediaReader reader;
    EXPECT_FALSE(reader.openReadingSession(m.link.get(), {0, 0}, 11025));
    EXPECT_TRUE(log.contains("[ERR] No audio stream in 'picture.mp4'"));
    std::vector<float> out;
    EXPECT_EQ(reader.readToBuffer(out, 0), -1);
    SynchroFormerSettings settings;
    SynchroFragmentFormer former(settings, reader);
    // The former uses the same reader, so it meets the same refusal. It has to report false and
    // leave the cache marked as not formed.
    EXPECT_FALSE(former.formFragment(m.cache.get(), {0, 0}));
    EXPECT_TRUE(log.contains("Cannot open reading session for fingerprinting (picture.mp4)"));
    EXPECT_FALSE(m.cache->formed);

    // Injected samples serve a link without audio all the same.
    const std::string pcm = dir.file("in.pcm");
    // The injected file holds 5000 samples but the span asks for 3000: the log names the full
    // count, while the read stops at the span's end.
    ASSERT_TRUE(fptest::writePcm16(pcm, t::noise(4, 5000)));
    // Set only now, since the refusals above need a reader without injection. It has to be in
    // place before the session is opened.
    EnvVar inject("TARVELO_INJECT_PCM", pcm.c_str());
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 3000}, 11025));
    EXPECT_EQ(reader.readToBuffer(out, 0), 3000);
    EXPECT_TRUE(log.contains("[PCM INJECT] picture.mp4 samples=5000 from " + pcm));
}

// For encoded cases, file is both the folder and the container format, apart from mov24. The
// wavFormat counts only when codec is None; the other rows just fill the place.
struct FormatCase {
    const char* name;
    const char* file;
    int rate;
    int channels;
    t::AudioCodec codec; // None: WAV written in code
    t::WavSampleFormat wavFormat;
    bool plainWavHeader = false; // no channel mask: the layout is unspecified
};

TEST(MediaReader, DecodesEveryFormatToTheSameFingerprint)
{
    const double seconds = 8.0;
    // Every file has the same name in its own folder, so every fingerprint draws the same
    // jitter and differences come from decoding alone.
    const std::vector<FormatCase> cases = {
        {"wav16 mono 48k", "wav16", 48000, 1, t::AudioCodec::None, t::WavSampleFormat::Pcm16},
        {"wav24 stereo 44.1k", "wav24", 44100, 2, t::AudioCodec::None, t::WavSampleFormat::Pcm24},
        {"wav16 8ch 96k", "wav8ch", 96000, 8, t::AudioCodec::None, t::WavSampleFormat::Pcm16},
        {"wav16 6ch 32k", "wav6ch", 32000, 6, t::AudioCodec::None, t::WavSampleFormat::Pcm16},
        {"wav16 4ch no mask", "wav4ch", 48000, 4, t::AudioCodec::None, t::WavSampleFormat::Pcm16, true},
        {"mp4 aac stereo 48k", "mp4", 48000, 2, t::AudioCodec::Aac, t::WavSampleFormat::Pcm16},
        {"mov pcm16 stereo 48k", "mov", 48000, 2, t::AudioCodec::PcmS16le, t::WavSampleFormat::Pcm16},
        {"mov pcm24 mono 96k", "mov24", 96000, 1, t::AudioCodec::PcmS24le, t::WavSampleFormat::Pcm16},
        {"mp3 stereo 44.1k", "mp3", 44100, 2, t::AudioCodec::Mp3, t::WavSampleFormat::Pcm16},
    };
    t::TempDir dir("reader_formats");
    ASSERT_TRUE(dir.ok());
    // Holds the words of the first case, which the later ones are measured against, so the first
    // row has to stay a lossless one.
    std::vector<uint32_t> reference;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(dir.path() / c.file);
        const std::string path = dir.file(std::string(c.file) + "/take");
        const bool lossy = c.codec == t::AudioCodec::Aac || c.codec == t::AudioCodec::Mp3;
        const std::vector<float> sound = eventRecording(c.rate, c.channels, seconds);
        if (c.codec == t::AudioCodec::None) {
            t::WavSpec spec;
            spec.sampleRate = c.rate;
            spec.channels = c.channels;
            spec.format = c.wavFormat;
            if (c.plainWavHeader)
                spec.extensible = false;
            ASSERT_TRUE(t::writeWav(path, spec, sound));
        } else {
            if (!t::hasEncoder(c.codec)) {
                // A missing encoder counts as a failure here, not as a skip, but the remaining
                // formats are still tried.
                ADD_FAILURE() << "no encoder " << t::encoderName(c.codec);
                continue;
            }
            t::MediaSpec spec;
            // Two cases are MOV and need separate folders, so "mov24" is turned back into the real
            // format name. The std::string makes this a comparison of text, not of pointers.
            spec.format = c.file == std::string("mov24") ? "mov" : c.file;
            spec.audioCodec = c.codec;
            spec.sampleRate = c.rate;
            spec.channels = c.channels;
            spec.samples = sound;
            std::string error;
            ASSERT_TRUE(t::encodeMedia(path, spec, &error)) << error;
        }
        Media m(path);
        MediaReader reader;
        ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, 11025));
        // 220500 samples are 20 s at 11025 Hz, so the whole 8 s fit into one call.
        const std::vector<float> samples = readAll(reader, 220500);
        // Lossy codecs add some priming and padding; nothing may be lost.
        EXPECT_GE(static_cast<double>(samples.size()), seconds * 11025 - 64);
        // 8 s are 88200 samples, so from 88136 up to 89400 are accepted.
        EXPECT_LE(static_cast<double>(samples.size()), seconds * 11025 + 1200);
        // Silence of the right length would pass the size checks, so the level is tested too.
        EXPECT_GT(t::rms(samples), 0.02f);

        ASSERT_TRUE(fptest::formWords(m));
        if (reference.empty()) {
            reference = m.cache->words;
            continue;
        }
        int shift = 0;
        // Priming can push the sound later by some words, so the best of several shifts counts. At
        // 220 samples a word, 6 words are 1320 samples, more than the 1200 extra samples allowed
        // above.
        const double errors = fptest::bestBitErrors(reference, m.cache->words, 6, &shift);
        // Unrelated sound gives about 16 bits in 32; resampling from other rates moves a few
        // band comparisons that were close; lossy coding some more.
        EXPECT_LT(errors, lossy ? 2.0 : 0.05) << "shift " << shift;
        RecordProperty(c.name, std::to_string(errors));
    }
}

TEST(MediaReader, SameWordsOnOneThreadOnSeveralAndFromThePeakFile)
{
    t::TempDir dir("reader_threads");
    ASSERT_TRUE(dir.ok());
    // Points the cache into the test's own folder, so the peak files saved below are fresh and
    // disappear with it.
    EnvVar cacheDir("TARVELO_CACHE_DIR", (dir.path() / "cache").c_str());
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        t::WavSpec spec;
        // Rates alternate and the offsets are 0, 3, 6 and 9 s, so the takes differ and a mix-up
        // between threads would show in the words.
        spec.sampleRate = i % 2 ? 44100 : 48000;
        spec.channels = 2;
        const std::string path = dir.file("take" + std::to_string(i) + ".wav");
        // Longer than one read chunk, so chunk edges are part of every fingerprint.
        ASSERT_TRUE(t::writeWav(path, spec, eventRecording(spec.sampleRate, 2, 24.0, 3.0 * i)));
        paths.push_back(path);
    }
    // The Media objects are built before the workers start, and the workers are joined before the
    // vector is returned, so their references stay valid.
    auto formAll = [&](int threads) {
        std::vector<std::unique_ptr<Media>> media;
        for (const std::string& p : paths)
            media.push_back(std::make_unique<Media>(p));
        std::vector<std::thread> workers;
        for (int w = 0; w < threads; ++w) {
            // w is captured by value because the loop goes on changing it while the worker runs.
            workers.emplace_back([&, w] {
                // Each worker has its own reader and former; nothing with session state is shared.
                MediaReader reader;
                SynchroFormerSettings settings;
                SynchroFragmentFormer former(settings, reader);
                // Worker w takes files w, w + threads and so on, so no two workers touch the same
                // Media. With one thread, a single reader and former serve all four files in turn.
                for (size_t i = static_cast<size_t>(w); i < media.size(); i += static_cast<size_t>(threads))
                    EXPECT_TRUE(former.formFragment(media[i]->cache.get(), {0, 0}));
            });
        }
        for (std::thread& t : workers)
            t.join();
        return media;
    };
    auto one = formAll(1);
    auto many = formAll(4);
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(one[i]->cache->words, many[i]->cache->words) << paths[i];
        // 24 s are 264600 samples; divided by 220 that is 1202.7, and the unfinished last word is
        // dropped, which leaves 1202.
        EXPECT_EQ(one[i]->cache->words.size(), static_cast<size_t>(24 * 11025 / 220));
        ASSERT_TRUE(one[i]->cache->saveToPeakFile(220, 32));
        // A new Media starts with an empty cache, so the words compared below can only come from
        // the file. Loading uses the same two numbers as saving.
        Media again(paths[i]);
        ASSERT_TRUE(again.cache->loadFromPeakFile(220, 32));
        EXPECT_EQ(again.cache->words, one[i]->cache->words);
        ASSERT_EQ(again.cache->mutedSpans.size(), one[i]->cache->mutedSpans.size());
    }
}

TEST(MediaReader, ChannelCountChangingMidStreamIsReadSafely)
{
    // Raw AAC (ADTS) of stereo audio followed by mono audio: the decoder's frames change
    // their channel count half way.
    t::TempDir dir("reader_layout");
    ASSERT_TRUE(dir.ok());
    std::vector<uint8_t> joined;
    for (int channels : {2, 1}) {
        t::MediaSpec spec;
        spec.format = "adts";
        spec.channels = channels;
        // The offsets are 10 s for stereo and 5 s for mono, so the halves hold different sound.
        spec.samples = eventRecording(48000, channels, 2.0, channels * 5.0);
        const std::string part = dir.file("part" + std::to_string(channels) + ".aac");
        std::string error;
        ASSERT_TRUE(t::encodeMedia(part, spec, &error)) << error;
        const std::vector<uint8_t> bytes = fptest::readBytes(part);
        // Every ADTS frame has its own header, so two streams put end to end are again a readable
        // stream.
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(fptest::writeBytes(dir.file("joined.aac"), joined));
    Media m(dir.file("joined.aac"));
    MediaReader reader;
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, 11025));
    const std::vector<float> samples = readAll(reader, 220500);
    EXPECT_GE(static_cast<double>(samples.size()), 4.0 * 11025 - 600);
    // The margin is twice that of the single lossy files, because each of the two encodings brings
    // its own priming and padding.
    EXPECT_LE(static_cast<double>(samples.size()), 4.0 * 11025 + 2400);
    // Both halves carry sound.
    const size_t half = samples.size() / 2;
    // Measured half by half, because one loud half would hide a silent one in a level taken over
    // everything.
    EXPECT_GT(t::rms(std::vector<float>(samples.begin(), samples.begin() + half)), 0.02f);
    EXPECT_GT(t::rms(std::vector<float>(samples.begin() + half, samples.end())), 0.02f);
}

TEST(MediaReader, SpanStartSeeksToTheSeekPointBeforeIt)
{
    t::TempDir dir("reader_seek");
    ASSERT_TRUE(dir.ok());
    t::WavSpec spec;
    spec.sampleRate = 48000;
    spec.channels = 2;
    ASSERT_TRUE(t::writeWav(dir.file("s.wav"), spec, eventRecording(48000, 2, 6.0)));
    Media m(dir.file("s.wav"));
    MediaReader reader;
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, 11025));
    // The read from the start is the yardstick: the later part is searched for inside it.
    const std::vector<float> whole = readAll(reader, 0);
    const int start = 2 * 11025;
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {start, start + 5000}, 11025));
    const std::vector<float> part = readAll(reader, 1500);
    ASSERT_EQ(part.size(), 5000u);
    // The part is the whole read from a point at or shortly before the requested start.
    int best = 0;
    double bestDiff = 1e9;
    // Tries start points from 600 samples before the requested one to 50 after it. The positive
    // side is there so that a late start is found and then refused, not just reported as a poor
    // match.
    for (int d = -600; d <= 50; ++d) {
        double diff = 0;
        // Compares only 3000 samples from the middle, away from the edges where the resampler
        // starts afresh. The indexes run from 22450 to 26099, well inside the 6 s read.
        for (int i = 1000; i < 4000; ++i)
            diff += std::fabs(part[static_cast<size_t>(i)] - whole[static_cast<size_t>(start + d + i)]);
        if (diff < bestDiff) {
            bestDiff = diff;
            best = d;
        }
    }
    EXPECT_LE(best, 0);
    // The mean difference per sample must stay below 0.001, which shows that the best offset is a
    // real match and not merely the least bad one.
    EXPECT_LT(bestDiff / 3000, 1e-3) << "offset " << best;
}

TEST(MediaReader, EveryReadFromTheStartGivesTheSameSamples)
{
    // mp3 at 8 kHz: the encoder delay its demuxer skips is longer than one frame. AAC in MP4:
    // the priming frame lies before time zero. PCM in MOV: nothing to skip.
    const struct {
        const char* file;
        t::AudioCodec codec;
        int rate;
        int bitRate;
    } cases[] = {
        {"bed.mp3", t::AudioCodec::Mp3, 8000, 32000},
        {"take.mp4", t::AudioCodec::Aac, 48000, 128000},
        {"take.mov", t::AudioCodec::PcmS16le, 48000, 0},
    };
    t::TempDir dir("reader_restart");
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!t::hasEncoder(c.codec)) {
            ADD_FAILURE() << "no encoder " << t::encoderName(c.codec);
            continue;
        }
        t::MediaSpec spec;
        spec.audioCodec = c.codec;
        spec.sampleRate = c.rate;
        // One channel, and a session at the file's own rate, mean no downmix and no resampling, so
        // the samples can be compared one by one with a plain decode.
        spec.channels = 1;
        spec.audioBitRate = c.bitRate;
        spec.samples = eventRecording(c.rate, 1, 12.0);
        const std::string path = dir.file(c.file);
        std::string error;
        ASSERT_TRUE(t::encodeMedia(path, spec, &error)) << error;
        t::DecodedAudio plain;
        ASSERT_TRUE(t::decodeAudioFile(path, plain, &error)) << error;
        ASSERT_EQ(plain.channels, 1);

        // Links over the file one after another, each gone before the next opens, so a new
        // one may get the memory of an old one.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("link " + std::to_string(round));
            Media m(path);
            MediaReader reader;
            ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, c.rate));
            const std::vector<float> first = readAll(reader, 4096);
            // A plain decode from the start, only turned into 16 bits.
            ASSERT_EQ(first.size(), plain.samples.size());
            float worst = 0.0f;
            for (size_t i = 0; i < first.size(); ++i)
                worst = std::max(worst, std::fabs(first[i] - plain.samples[i]));
            // Two steps of a 16-bit sample, about 0.00006, cover the rounding.
            EXPECT_LE(worst, 2.0f / 32767.0f);

            // Again after a whole read, after a part, after a session that only sought, and
            // after the file was closed and opened again.
            ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, c.rate));
            // Between reads of the same link the match must be exact, and 4096 at a time must give
            // the same as one single read.
            EXPECT_EQ(readAll(reader, 0), first) << "after a whole read";
            ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 3000}, c.rate));
            EXPECT_EQ(readAll(reader, 1000).size(), 3000u);
            ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, c.rate));
            EXPECT_EQ(readAll(reader, 0), first) << "after a part";
            // This session moves the file position and is replaced without a read or a close, so
            // the next opening has to go back to the start by itself.
            ASSERT_TRUE(reader.openReadingSession(m.link.get(), {5 * c.rate, 0}, c.rate));
            ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, c.rate));
            EXPECT_EQ(readAll(reader, 0), first) << "after a seek";
            // The session is closed before its file, so that it does not outlast the format
            // context it reads from.
            reader.closeReadingSession();
            m.link->closeFile();
            ASSERT_TRUE(m.link->openFile());
            ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, c.rate));
            EXPECT_EQ(readAll(reader, 0), first) << "after opening the file again";
        }
    }
}
