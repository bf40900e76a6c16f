#pragma once

#include "AppLook.h"
#include "timeline/TimelineTypes.h"
#include "timeline/WaveformPeaks.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <cstdlib>

// One application object for all widget tests of the program, offscreen unless a platform
// was chosen; the look (style, palette, style sheet) as the program installs it.
inline QApplication* uiTestApp()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int s_argc = 1;
    static char s_name[] = "test_app";
    static char* s_argv[] = {s_name, nullptr};
    auto* app = new QApplication(s_argc, s_argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(appPalette());
    app->setStyleSheet(appStyleSheet());
    return app;
}

// Peaks held in memory, standing in for the program's waveform extraction.
class FixedPeaks : public WaveformPeaksSource {
public:
    using WaveformPeaksSource::WaveformPeaksSource;
    bool has(const QString& key) const override { return table.contains(key); }
    QList<float> peaks(const QString& key) const override { return table.value(key); }
    void request(const QString& mediaPath, int64_t in, int64_t out, double, int buckets) override
    {
        requests.append(keyFor(mediaPath, in, out) + QStringLiteral("#") + QString::number(buckets));
    }
    QHash<QString, QList<float>> table;
    QStringList requests;
};

inline QImage grabWidget(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Colour distance per channel, for comparing rendered pixels with expected colours.
inline int colourDistance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}
