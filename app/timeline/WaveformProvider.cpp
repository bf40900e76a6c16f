/*
 * Turns audio ranges into cached peak lists by running ffmpeg on pool threads. request marks a key
 * as pending and starts a task; the task decodes through extractPeaks, which feeds raw output to a
 * WaveformPeakReducer, and posts the list back to store, which caches it and emits ready. The
 * cache and the pending set have no lock, so has, peaks and request belong on the provider's own
 * thread, where the queued store runs. Tasks share only the Link with the provider, under its
 * mutex.
 */
#include "timeline/WaveformProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMinBuckets = 8;
constexpr int kMaxBuckets = 1024;
constexpr double kDefaultFps = 24.0;
constexpr double kDefaultDurationSec = 30.0;
// Ranges above three minutes are decoded at half the sample rate, which halves the data to read.
constexpr double kLongRangeSec = 180.0;
constexpr int kSampleRate = 8000;
constexpr int kLongRangeSampleRate = 4000;
constexpr int kStartTimeoutMs = 3000;
// Bounds one wait for output, and with it the delay before a time limit or a vanished provider is
// noticed.
constexpr int kReadWaitMs = 200;
constexpr qint64 kExtractLimitMs = 120000;
constexpr int kKillWaitMs = 2000;

bool isFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The first existing file wins: the environment variable, the application's folder, two fixed
// places, then the search path.
QString findFfmpeg()
{
    const QString fromEnv = QString::fromLocal8Bit(qgetenv("TARVELO_FFMPEG"));
    if (isFile(fromEnv))
        return fromEnv;
    // The application's folder can only be asked for while an application object exists.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg");
        if (isFile(beside))
            return beside;
    }
    for (const char* path : {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}) {
        const QString candidate = QString::fromLatin1(path);
        if (isFile(candidate))
            return candidate;
    }
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

} // namespace

// The provider as its tasks see it: cleared when the provider goes away, so that a task
// finishing later neither posts into a destroyed object nor keeps its process running.
struct WaveformProvider::Link {
    // Held while the pointer is read or cleared and while a result is posted, so the provider
    // cannot go away between the check and the post.
    std::mutex mutex;
    WaveformProvider* provider = nullptr;

    // The answer may be out of date once the lock is released. That is enough to decide whether to
    // go on decoding, but posting needs its own check under the lock.
    bool alive()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return provider != nullptr;
    }
};

// Both values are raised to at least 1, so feed neither divides by zero nor indexes an empty list.
WaveformPeakReducer::WaveformPeakReducer(int buckets, double expectedSamples)
    : peaks(std::max(buckets, 1), 0.0f), expected(std::max(expectedSamples, 1.0))
{
}

void WaveformPeakReducer::feed(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype size = bytes.size();
    const double n = static_cast<double>(peaks.size());
    auto take = [&](const char* sample) {
        const float value = std::bit_cast<float>(qFromLittleEndian<quint32>(sample));
        const double pos = static_cast<double>(sampleIndex) / expected * n;
        // With 240000 expected samples and 1000 buckets, sample 600 lands at 2.5, in bucket 2.
        // Samples beyond the expected count go to the last bucket; the comparison is made in
        // doubles, before the cast.
        const qsizetype bucket = pos >= n - 1.0 ? peaks.size() - 1 : (pos > 0.0 ? static_cast<qsizetype>(pos) : 0);
        const float magnitude = std::fabs(value);
        // A NaN sample fails this comparison and leaves the peak as it was.
        if (magnitude > peaks[bucket])
            peaks[bucket] = magnitude;
        ++sampleIndex;
    };

    // The split sample must be completed first, or every later sample would be read from the wrong
    // byte. A piece too short to complete it only lengthens the remainder.
    if (!partial.isEmpty()) {
        const qsizetype need = 4 - partial.size();
        if (size < need) {
            partial.append(data, size);
            return;
        }
        partial.append(data, need);
        take(partial.constData());
        partial.clear();
        data += need;
        size -= need;
    }
    // Of 10 bytes, 8 are taken as two samples and 2 wait in partial for the next piece.
    const qsizetype whole = size / 4 * 4;
    for (qsizetype at = 0; at < whole; at += 4)
        take(data + at);
    if (whole < size)
        partial.append(data + whole, size - whole);
}

QList<float> WaveformPeakReducer::finish()
{
    for (float& peak : peaks) {
        if (peak > 1.0f)
            peak = 1.0f;
        else if (!(peak > 0.0f))
            peak = 0.0f;
    }
    // A last sample that never became complete is dropped.
    partial.clear();
    return std::move(peaks);
}

WaveformProvider::WaveformProvider(QObject* parent) : WaveformPeaksSource(parent), link(std::make_shared<Link>())
{
    link->provider = this;
}

// Waits at most for a task that is just checking or posting, not for a whole extraction; running
// tasks see the cleared pointer at their next check.
WaveformProvider::~WaveformProvider()
{
    // Results still queued for this object are discarded by QObject; none can be added now.
    std::lock_guard<std::mutex> lock(link->mutex);
    link->provider = nullptr;
}

bool WaveformProvider::has(const QString& key) const
{
    return cache.contains(key);
}

QList<float> WaveformProvider::peaks(const QString& key) const
{
    // An unknown key gives an empty list, whereas an extraction without output leaves a cached
    // list of zeros.
    return cache.value(key);
}

int WaveformProvider::clampBuckets(int buckets)
{
    return std::max(std::min(buckets, kMaxBuckets), kMinBuckets);
}

double WaveformProvider::effectiveFps(double fps)
{
    // Zero, negative and NaN rates fail the comparison and fall back to 24, as does exactly 1.
    return fps > 1.0 ? fps : kDefaultFps;
}

// Frames 240 to 960 at 24 fps give a start of 10 s, a duration of 30 s, 8000 Hz and 240000
// expected samples. An empty or reversed range gets the default 30 s.
WaveformRange WaveformProvider::rangeFor(int64_t in, int64_t out, double fps)
{
    fps = effectiveFps(fps);
    WaveformRange range;
    range.startSec = std::max(0.0, static_cast<double>(in) / fps);
    // In doubles: a damaged timeline's points can lie further apart than an int64 reaches.
    double duration = out > in ? (static_cast<double>(out) - static_cast<double>(in)) / fps : 0.0;
    if (!(duration > 0.0))
        duration = kDefaultDurationSec;
    range.durationSec = duration;
    range.sampleRate = duration > kLongRangeSec ? kLongRangeSampleRate : kSampleRate;
    range.expectedSamples = std::max(1.0, duration * range.sampleRate);
    return range;
}

QStringList WaveformProvider::ffmpegArguments(const QString& mediaPath, const WaveformRange& range)
{
    // "file:" keeps a media name that looks like a protocol or an option from being read as one.
    const QString input = QStringLiteral("file:") + QFileInfo(mediaPath).absoluteFilePath();
    // Standing before -i, the start and duration apply to the input, so ffmpeg seeks instead of
    // decoding everything before the range. One channel of f32le is the format the reducer reads;
    // changing either means changing both.
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-nostdin"),
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-ss"),
            QString::number(range.startSec, 'f', 3),
            QStringLiteral("-t"),
            QString::number(range.durationSec, 'f', 3),
            QStringLiteral("-i"),
            input,
            QStringLiteral("-ac"),
            QStringLiteral("1"),
            QStringLiteral("-ar"),
            QString::number(range.sampleRate),
            QStringLiteral("-f"),
            QStringLiteral("f32le"),
            QStringLiteral("-")};
}

QString WaveformProvider::ffmpegProgram()
{
    // Initialised once even when several tasks arrive together. An empty result is kept as well,
    // so a program installed later is not found by this process.
    static const QString s_program = findFfmpeg();
    return s_program;
}

QList<float> WaveformProvider::extractPeaks(const QString& mediaPath, int64_t in, int64_t out, double fps,
                                            int buckets, const std::function<bool()>& keepGoing)
{
    buckets = clampBuckets(buckets);
    const WaveformRange range = rangeFor(in, out, fps);
    WaveformPeakReducer reducer(buckets, range.expectedSamples);

    const QString program = ffmpegProgram();
    // A reducer that was fed nothing yields one zero per bucket, so callers get a list of the
    // usual length.
    if (program.isEmpty())
        return reducer.finish();

    // An argument list, never a shell: the media name reaches ffmpeg as one argument.
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, ffmpegArguments(mediaPath, range), QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs))
        return reducer.finish();

    QElapsedTimer timer;
    timer.start();
    // The wait calls also update the process state, which matters on a pool thread without an
    // event loop.
    while (process.state() != QProcess::NotRunning) {
        if (timer.elapsed() > kExtractLimitMs || (keepGoing && !keepGoing())) {
            process.kill();
            // Gives the killed process time to end before the QProcess is destroyed; the peaks
            // read so far are still returned.
            process.waitForFinished(kKillWaitMs);
            break;
        }
        process.waitForReadyRead(kReadWaitMs);
        reducer.feed(process.readAllStandardOutput());
    }
    // Collects output that was still buffered when the loop ended.
    reducer.feed(process.readAllStandardOutput());
    return reducer.finish();
}

void WaveformProvider::request(const QString& mediaPath, int64_t in, int64_t out, double fps, int buckets)
{
    if (!isFile(mediaPath))
        return;
    const QString key = keyFor(mediaPath, in, out);
    // The key holds neither rate nor bucket count, so the first request for a range settles both
    // for later ones.
    if (cache.contains(key) || pending.contains(key))
        return;
    pending.insert(key);

    const int bucketCount = clampBuckets(buckets);
    const double rate = effectiveFps(fps);
    std::shared_ptr<Link> shared = link;
    // The task captures copies and the shared link, never the provider itself, which may be gone
    // before the task runs.
    QThreadPool::globalInstance()->start([shared, key, mediaPath, in, out, rate, bucketCount] {
        const QList<float> result =
            extractPeaks(mediaPath, in, out, rate, bucketCount, [&shared] { return shared->alive(); });
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (WaveformProvider* provider = shared->provider)
            QMetaObject::invokeMethod(
                provider, [provider, key, result] { provider->store(key, result); }, Qt::QueuedConnection);
    });
}

void WaveformProvider::store(const QString& key, const QList<float>& peakList)
{
    // The list must be in the cache before ready is emitted, because a listener may ask for it
    // straight away.
    pending.remove(key);
    cache.insert(key, peakList);
    emit ready(key);
}
