/*
 * Checks the waveform provider from its arithmetic up to real ffmpeg runs. The rule tests call the
 * static helpers and the peak reducer directly. The fixture tests write a sound file, request a
 * range and run the event loop until the ready signal names its key, reading the provider's
 * pending and cache members to see what was started or stored. The last test repeats the flow in
 * child processes whose ffmpeg program cannot start or writes nothing.
 */
#include "timeline/WaveformProvider.h"

#include "support/QtWait.h"
#include "support/TempDir.h"
#include "support/TestSound.h"
#include "support/WavWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

using tarvelo::test::spinFor;
using tarvelo::test::spinUntil;
using tarvelo::test::TempDir;

// Qt allows one application object per process, so an existing one is reused. A new one is never
// deleted and lasts until the process ends.
QCoreApplication* testApp()
{
    if (QCoreApplication* existing = QCoreApplication::instance())
        return existing;
    // Lets the GUI application start on a machine without a display, but keeps a platform the
    // caller has chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so these must
    // outlive this call.
    static int s_argc = 1;
    static char s_name[] = "test_app_timeline";
    static char* s_argv[] = {s_name, nullptr};
    return new QGuiApplication(s_argc, s_argv);
}

// Packs samples as 32-bit little-endian floats, the f32le layout that ffmpeg is asked to write.
// Copying the bits keeps a NaN a NaN.
QByteArray floatBytes(const std::vector<float>& samples)
{
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 4), '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<quint32>(std::bit_cast<quint32>(samples[i]), bytes.data() + i * 4);
    return bytes;
}

// Two seconds at 48 kHz: a 0.8 tone for the first second, then digital silence.
std::string writeLoudThenSilent(const TempDir& dir, const std::string& name)
{
    const int rate = 48000;
    std::vector<float> samples = tarvelo::test::tone(440.0, rate, rate, 0.8f);
    samples.resize(2 * rate, 0.0f);
    tarvelo::test::WavSpec spec;
    spec.sampleRate = rate;
    spec.format = tarvelo::test::WavSampleFormat::Float32;
    const std::string path = dir.file(name);
    EXPECT_TRUE(tarvelo::test::writeWav(path, spec, samples));
    return path;
}

class WaveformProviderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // Requests one range and waits for its ready signal; the peaks as cached.
    QList<float> fetch(const QString& path, int64_t in, int64_t out, double fps, int buckets)
    {
        const QString key = WaveformProvider::keyFor(path, in, out);
        provider.request(path, in, out, fps, buckets);
        // Holds only for a range not requested before, since a cached key starts nothing. The
        // result arrives through the event loop, so the key is still pending when request returns.
        EXPECT_TRUE(provider.pending.contains(key));
        EXPECT_TRUE(spinUntil([&] { return readyKeys.contains(key); }, 20000));
        EXPECT_FALSE(provider.pending.contains(key));
        EXPECT_TRUE(provider.has(key));
        return provider.peaks(key);
    }

    // The order of these members matters: the application has to exist before the provider works
    // with events, and the provider and the key list before the connection that uses both.
    QCoreApplication* app = testApp();
    TempDir dir{"waveform"};
    WaveformProvider provider;
    // Keeps a key for every signal, repeats included, so its size also shows a signal sent twice.
    QStringList readyKeys;
    QMetaObject::Connection connection =
        QObject::connect(&provider, &WaveformPeaksSource::ready, [this](const QString& key) { readyKeys.append(key); });
};

TEST(WaveformProviderRules, KeyBucketsAndRate)
{
    // The key holds the path and the two frame points, but neither the rate nor the bucket count.
    // Requests that differ only in those share one entry.
    EXPECT_EQ(WaveformProvider::keyFor(QStringLiteral("C:/m/a.wav"), 0, 240), QStringLiteral("C:/m/a.wav|0|240"));
    EXPECT_EQ(WaveformProvider::keyFor(QStringLiteral("/m/b c.wav"), -5, 9000000000LL),
              QStringLiteral("/m/b c.wav|-5|9000000000"));

    // Bucket counts are held within 8 to 1024, both ends included.
    for (auto [given, used] : {std::pair{2, 8}, {8, 8}, {100, 100}, {1024, 1024}, {5000, 1024}, {-3, 8}})
        EXPECT_EQ(WaveformProvider::clampBuckets(given), used) << given;

    // A rate must be above 1 to be used: 1.0 falls back to 24 while 1.001 stays. NaN fails every
    // comparison, so the check has to be written such that it falls back too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [given, used] : {std::pair{0.0, 24.0}, {1.0, 24.0}, {-25.0, 24.0}, {nan, 24.0}, {1.001, 1.001}, {25.0, 25.0}})
        EXPECT_EQ(WaveformProvider::effectiveFps(given), used) << given;
}

TEST(WaveformProviderRules, RangesOfClips)
{
    struct Case {
        int64_t in, out;
        double fps;
        double start, duration;
        int rate;
        double expected;
    };
    // The duration is (out - in) / fps and the expected count is duration times sample rate: 4800
    // frames at 24 are 200 s, and at 4000 Hz 800000 samples. A negative in point moves the start
    // to 0 without shortening the range, so -48 to 48 is still 96 frames or 4 s. In the last case
    // the distance is 2^64 - 1, which as a double rounds to 2^64.
    const Case cases[] = {
        {48, 48, 24.0, 2.0, 30.0, 8000, 240000.0},       // empty range: 30 s from the in point
        {100, 50, 25.0, 4.0, 30.0, 8000, 240000.0},      // out before in
        {0, 4800, 24.0, 0.0, 200.0, 4000, 800000.0},     // over 180 s: the lower rate
        {0, 4320, 24.0, 0.0, 180.0, 8000, 1440000.0},    // exactly 180 s keeps 8000
        {-48, 48, 24.0, 0.0, 4.0, 8000, 32000.0},        // negative in point starts at 0
        {10, 20, 0.0, 10.0 / 24.0, 10.0 / 24.0, 8000, 8000.0 * 10.0 / 24.0}, // rate 0 counts as 24
        // Points of a damaged file further apart than an int64 holds: no overflow.
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 24.0, 0.0, 0x1p64 / 24.0, 4000,
         0x1p64 / 24.0 * 4000.0},
    };
    for (const Case& c : cases) {
        const WaveformRange r = WaveformProvider::rangeFor(c.in, c.out, c.fps);
        EXPECT_DOUBLE_EQ(r.startSec, c.start) << c.in << ".." << c.out;
        EXPECT_DOUBLE_EQ(r.durationSec, c.duration) << c.in << ".." << c.out;
        EXPECT_EQ(r.sampleRate, c.rate) << c.in << ".." << c.out;
        EXPECT_DOUBLE_EQ(r.expectedSamples, c.expected) << c.in << ".." << c.out;
    }
}

TEST(WaveformProviderRules, ArgumentsSeekTheInputAndNameTheFileLiterally)
{
    const WaveformRange range = WaveformProvider::rangeFor(48, 48, 24.0);
    // Without the "file:" prefix ffmpeg would take this name for its concat protocol with two
    // inputs.
    const QStringList args = WaveformProvider::ffmpegArguments(QStringLiteral("/media/concat:a|b.wav"), range);
    // The seek and the duration stand before "-i", which makes them input options. The frame point
    // 48 at 24 fps gives 2.000, and the empty range gives the 30 seconds.
    const QStringList expected = {"-hide_banner", "-nostdin", "-v",  "error", "-ss", "2.000",
                                  "-t",           "30.000",   "-i",  "file:/media/concat:a|b.wav",
                                  "-ac",          "1",        "-ar", "8000",  "-f",  "f32le", "-"};
    EXPECT_EQ(args, expected);
    // A relative name is made absolute, so that it cannot start with "-" or a protocol.
    const QStringList relative = WaveformProvider::ffmpegArguments(QStringLiteral("-x.wav"), range);
    // Index 9 is the value that follows "-i".
    EXPECT_TRUE(relative[9].startsWith(QStringLiteral("file:/"))) << relative[9].toStdString();
    EXPECT_TRUE(relative[9].endsWith(QStringLiteral("/-x.wav")));
}

TEST(WaveformProviderRules, ReducerSpreadsSamplesOverExpectedCount)
{
    {
        // Fewer samples than expected: the tail buckets stay 0.
        WaveformPeakReducer r(8, 16.0);
        // Eight buckets over 16 expected samples take two each and keep the largest absolute
        // value: 0.1 and -0.2 give 0.2, 0.3 and 0.25 give 0.3, -0.5 and 0.4 give 0.5.
        r.feed(floatBytes({0.1f, -0.2f, 0.3f, 0.25f, -0.5f, 0.4f}));
        EXPECT_EQ(r.finish(), (QList<float>{0.2f, 0.3f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
    }
    {
        // More samples than expected: the extra ones land in the last bucket; values clamp.
        WaveformPeakReducer r(8, 8.0);
        // One sample belongs to each bucket here. The eighth bucket gets 0.2 and the three extra
        // samples 0.3, -1.5 and 0.6, so its peak of 1.5 is cut to 1.0.
        r.feed(floatBytes({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.3f, -1.5f, 0.6f}));
        EXPECT_EQ(r.finish(), (QList<float>{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 1.0f}));
    }
    {
        // Pieces that split samples anywhere give the same result as one piece; NaN counts as 0.
        const std::vector<float> samples = {0.5f, -0.75f, std::numeric_limits<float>::quiet_NaN(), 0.125f, -0.25f,
                                            0.0f, 0.875f,  0.0625f};
        const QByteArray all = floatBytes(samples);
        WaveformPeakReducer whole(8, 8.0);
        whole.feed(all);
        WaveformPeakReducer pieces(8, 8.0);
        // Steps of 3 bytes through 4-byte samples cut most of them apart, so the reducer has to
        // carry leftover bytes from one feed to the next. The 32 bytes make 11 pieces, the last
        // with 2 bytes.
        for (qsizetype at = 0; at < all.size(); at += 3)
            pieces.feed(all.mid(at, 3));
        const QList<float> expected = {0.5f, 0.75f, 0.0f, 0.125f, 0.25f, 0.0f, 0.875f, 0.0625f};
        EXPECT_EQ(whole.finish(), expected);
        EXPECT_EQ(pieces.finish(), expected);
    }
    {
        // No samples at all, and a trailing piece of a sample: all zeros.
        WaveformPeakReducer r(8, 100.0);
        // The length is given because the bytes are zeros, and a plain string would count as
        // empty.
        r.feed(QByteArray("\x00\x00", 2));
        EXPECT_EQ(r.finish(), QList<float>(8, 0.0f));
    }
}

TEST_F(WaveformProviderTest, LoudHalfThenSilence)
{
    if (WaveformProvider::ffmpegProgram().isEmpty())
        GTEST_SKIP() << "no ffmpeg program";
    const QString path = QString::fromStdString(writeLoudThenSilent(dir, "take.wav"));

    // 48 frames at 24 fps are the whole 2 s, so each of the 16 buckets covers 0.125 s and the tone
    // ends where bucket 8 begins. Buckets 7 and 8 are left unchecked because resampling can blur
    // that edge.
    const QList<float> whole = fetch(path, 0, 48, 24.0, 16);
    ASSERT_EQ(whole.size(), 16);
    for (int b = 0; b < 7; ++b) {
        EXPECT_GT(whole[b], 0.7f) << b;
        // Leaves a little room above the 0.8 amplitude for ripple from resampling.
        EXPECT_LE(whole[b], 0.81f) << b;
    }
    for (int b = 9; b < 16; ++b)
        EXPECT_EQ(whole[b], 0.0f) << b;

    // The middle second: the seek and the duration apply to the input.
    const QList<float> middle = fetch(path, 12, 36, 24.0, 8);
    ASSERT_EQ(middle.size(), 8);
    for (int b = 0; b < 3; ++b)
        EXPECT_GT(middle[b], 0.7f) << b;
    for (int b = 5; b < 8; ++b)
        EXPECT_EQ(middle[b], 0.0f) << b;

    // Begins at 1.25 s, well past the end of the tone.
    const QList<float> silent = fetch(path, 30, 48, 24.0, 8);
    EXPECT_EQ(silent, QList<float>(8, 0.0f));
    EXPECT_EQ(readyKeys.size(), 3);
}

TEST_F(WaveformProviderTest, MediaNamesAreNeverInterpreted)
{
    if (WaveformProvider::ffmpegProgram().isEmpty())
        GTEST_SKIP() << "no ffmpeg program";
    // These names would change their meaning in a shell, as an option, as a protocol or as a
    // pattern.
    for (const char* name : {"a \"quoted\" name; rm -rf x & 'more' $(echo).wav", "-starts with dash.wav",
                             "pipe:1 x.wav", "100% [take] 2.wav"}) {
        const QString path = QString::fromStdString(writeLoudThenSilent(dir, name));
        const QList<float> peaks = fetch(path, 0, 48, 24.0, 8);
        ASSERT_EQ(peaks.size(), 8) << name;
        // A failed run gives all zeros, so a loud first bucket shows that the named file itself
        // was decoded.
        EXPECT_GT(peaks[0], 0.7f) << name;
        EXPECT_EQ(peaks[7], 0.0f) << name;
    }
}

TEST_F(WaveformProviderTest, RequestsThatStartNothing)
{
    // No path, a missing file and a folder record nothing: a later request checks again.
    provider.request(QString(), 0, 10, 24.0, 8);
    provider.request(QString::fromStdString(dir.file("missing.wav")), 0, 10, 24.0, 8);
    provider.request(QString::fromStdString(dir.path().string()), 0, 10, 24.0, 8);
    // Unlike a failed ffmpeg run, which stores zeros, these requests must leave no entry at all,
    // or a file that appears later would never be read.
    EXPECT_TRUE(provider.pending.isEmpty());
    EXPECT_TRUE(provider.cache.isEmpty());

    if (WaveformProvider::ffmpegProgram().isEmpty())
        GTEST_SKIP() << "no ffmpeg program";
    const QString path = QString::fromStdString(writeLoudThenSilent(dir, "take.wav"));
    const QString key = WaveformProvider::keyFor(path, 0, 48);
    // Pending: the second request (another bucket count) starts nothing; the first count wins.
    provider.request(path, 0, 48, 24.0, 16);
    provider.request(path, 0, 48, 24.0, 64);
    ASSERT_TRUE(spinUntil([&] { return provider.has(key); }, 20000));
    // Cached: nothing starts either.
    provider.request(path, 0, 48, 25.0, 32);
    EXPECT_TRUE(provider.pending.isEmpty());
    // Gives a second signal time to arrive; without the wait an extra run would go unnoticed.
    spinFor(300);
    EXPECT_EQ(readyKeys, QStringList{key});
    EXPECT_EQ(provider.peaks(key).size(), 16);
    EXPECT_TRUE(provider.peaks(QStringLiteral("other|0|1")).isEmpty());
}

TEST_F(WaveformProviderTest, ProviderGoneBeforeItsResults)
{
    if (WaveformProvider::ffmpegProgram().isEmpty())
        GTEST_SKIP() << "no ffmpeg program";
    const QString path = QString::fromStdString(writeLoudThenSilent(dir, "take.wav"));
    int delivered = 0;
    for (int round = 0; round < 20; ++round) {
        auto gone = std::make_unique<WaveformProvider>();
        // The connection has no receiver object, so it counts whatever this provider emits during
        // its life.
        QObject::connect(gone.get(), &WaveformPeaksSource::ready, [&delivered] { ++delivered; });
        // Four in points make four keys, so each provider has four runs under way when it goes.
        for (int in = 0; in < 4; ++in)
            gone->request(path, in, 48, 24.0, 32);
        if (round % 2)
            QThread::msleep(20); // let some tasks finish and post before the provider goes
        // Even rounds destroy the provider at once, with tasks still waiting or running.
        gone.reset();
        // Handles results that were posted before the provider went; they must not reach it.
        QCoreApplication::processEvents();
    }
    // Tasks can outlive the last provider, so the pool has to be empty and the events handled
    // before the count is final.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    spinFor(200);
    EXPECT_EQ(delivered, 0);
}

// Runs in a fresh process, where the program is looked up anew with TARVELO_FFMPEG set.
bool zerosWithProgram(const QByteArray& program, const std::string& mediaPath)
{
    // Has to come before the first lookup of the program in this process, since a later change
    // would not be seen.
    qputenv("TARVELO_FFMPEG", program);
    testApp();
    WaveformProvider provider;
    QStringList ready;
    QObject::connect(&provider, &WaveformPeaksSource::ready, [&ready](const QString& key) { ready.append(key); });
    const QString path = QString::fromStdString(mediaPath);
    provider.request(path, 0, 48, 24.0, 8);
    // A second range shows that one failed run does not hold up the next.
    provider.request(path, 24, 48, 24.0, 8);
    if (!spinUntil([&] { return ready.size() == 2; }, 20000))
        return false;
    // The program check proves that the variable took effect. The first second of the file is
    // loud, so zeros for frames 0 to 48 cannot come from a real decode.
    return WaveformProvider::ffmpegProgram() == QString::fromLocal8Bit(program)
           && provider.peaks(WaveformProvider::keyFor(path, 0, 48)) == QList<float>(8, 0.0f)
           && provider.peaks(WaveformProvider::keyFor(path, 24, 48)) == QList<float>(8, 0.0f)
           && provider.pending.isEmpty();
}

// GoogleTest runs suites whose name ends in DeathTest before the others.
TEST(WaveformProviderDeathTest, WithoutWorkingFfmpegPeaksAreZeroAndReady)
{
    // This style starts the test program again for each child instead of only forking, so the
    // child inherits neither threads nor a program already looked up. The child runs this body
    // anew up to its own exit statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir("waveform_noffmpeg");
    ASSERT_TRUE(dir.ok());
    const std::string media = writeLoudThenSilent(dir, "take.wav");
    // A file that cannot be started.
    const std::string notAProgram = dir.file("ffmpeg.txt");
    {
        QFile f(QString::fromStdString(notAProgram));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a program\n");
    }
    // _Exit ends the child at once, without static destructors or exit handlers, so the exit code
    // is just the result: 0 when both ranges came back as zeros.
    EXPECT_EXIT(std::_Exit(zerosWithProgram(QByteArray::fromStdString(notAProgram), media) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    // A program that starts but writes nothing.
    const QString quiet = QStandardPaths::findExecutable(QStringLiteral("true"));
    ASSERT_FALSE(quiet.isEmpty());
    EXPECT_EXIT(std::_Exit(zerosWithProgram(quiet.toLocal8Bit(), media) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
