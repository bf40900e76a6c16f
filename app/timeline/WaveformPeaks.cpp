/*
 * Builds the text key that ties a request for peaks to its cached result, beside an otherwise
 * empty base.
 */
#include "timeline/WaveformPeaks.h"

WaveformPeaksSource::WaveformPeaksSource(QObject* parent) : QObject(parent) {}

WaveformPeaksSource::~WaveformPeaksSource() = default;

QString WaveformPeaksSource::keyFor(const QString& mediaPath, int64_t in, int64_t out)
{
    return mediaPath + QLatin1Char('|') + QString::number(in) + QLatin1Char('|') + QString::number(out);
}
