#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

// What the timeline view needs of a waveform source: peak lists (one value per bucket in
// 0..1) cached under a key of media path and source range, and a signal when one arrives.
// The view never waits: it asks with request() and paints whatever is cached.
class WaveformPeaksSource : public QObject {
    Q_OBJECT
public:
    explicit WaveformPeaksSource(QObject* parent = nullptr);
    ~WaveformPeaksSource() override;

    // "path|in|out", in and out in frames of the timeline's rate.
    static QString keyFor(const QString& mediaPath, int64_t in, int64_t out);

    virtual bool has(const QString& key) const = 0;
    virtual QList<float> peaks(const QString& key) const = 0;
    virtual void request(const QString& mediaPath, int64_t in, int64_t out, double fps, int buckets) = 0;

signals:
    void ready(const QString& key);
};
