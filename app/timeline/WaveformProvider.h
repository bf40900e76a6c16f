#pragma once

#include "timeline/WaveformPeaks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// The part of a clip's media that one extraction decodes, and how densely.
struct WaveformRange {
    double startSec = 0.0;
    double durationSec = 30.0;
    int sampleRate = 8000;
    double expectedSamples = 240000.0; // durationSec * sampleRate, at least 1
};

// Reduces a stream of mono little-endian 32-bit float samples to one peak per bucket. The
// stream may arrive in pieces of any size; a sample split between two pieces is joined.
class WaveformPeakReducer {
public:
    WaveformPeakReducer(int buckets, double expectedSamples);

    void feed(const QByteArray& bytes);
    // Peaks clamped to 0..1; the reducer is spent afterwards.
    QList<float> finish();

    QList<float> peaks;
    double expected = 1.0;
    int64_t sampleIndex = 0;
    QByteArray partial; // bytes of a sample whose rest has not arrived yet
};

// Waveform peaks of audio clips, decoded by an external ffmpeg program on the global thread
// pool (one process per clip range) and cached for the provider's life. Results come back to
// the provider's thread; one that arrives after the provider is gone is dropped.
class WaveformProvider : public WaveformPeaksSource {
    Q_OBJECT
public:
    explicit WaveformProvider(QObject* parent = nullptr);
    ~WaveformProvider() override;

    bool has(const QString& key) const override;
    QList<float> peaks(const QString& key) const override;
    // Starts one extraction unless the range is cached or on its way; never blocks.
    void request(const QString& mediaPath, int64_t in, int64_t out, double fps, int buckets) override;

    static int clampBuckets(int buckets);
    static double effectiveFps(double fps);
    static WaveformRange rangeFor(int64_t in, int64_t out, double fps);
    static QStringList ffmpegArguments(const QString& mediaPath, const WaveformRange& range);
    // The ffmpeg program: found once per process; empty when there is none.
    static QString ffmpegProgram();

    // One whole extraction on the calling thread; all zeros when ffmpeg is missing or fails.
    // keepGoing (may be empty) is asked between reads; false kills the process.
    static QList<float> extractPeaks(const QString& mediaPath, int64_t in, int64_t out, double fps, int buckets,
                                     const std::function<bool()>& keepGoing = {});

    QHash<QString, QList<float>> cache;
    QSet<QString> pending;

private:
    struct Link;
    void store(const QString& key, const QList<float>& peakList);

    std::shared_ptr<Link> link;
};
