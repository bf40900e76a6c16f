// Time of one full paint of the timeline view: 2,000 clips of differing lengths on 16 tracks
// (8 camera, 8 recorder tracks with waveforms), a 1600 x 900 viewport, into an image. The
// plain runs repaint an unchanged picture (animation, hover, scrolling); the "NewZoom" run
// changes the zoom before every frame, so no clip box comes from the tile cache.

#include <benchmark/benchmark.h>

#include "AppLook.h"
#include "timeline/TimelineView.h"
#include "timeline/TrackAppearance.h"
#include "timeline/WaveformPeaks.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

// Peaks already extracted for every audio clip.
class ReadyPeaks : public WaveformPeaksSource {
public:
    bool has(const QString& key) const override { return table.contains(key); }
    QList<float> peaks(const QString& key) const override { return table.value(key); }
    void request(const QString&, int64_t, int64_t, double, int) override {}
    QHash<QString, QList<float>> table;
};

constexpr int kVideoTracks = 8;
constexpr int kAudioTracks = 8;
constexpr int kClipsPerTrack = 125; // 16 x 125 = 2,000

TimelineSnapshot makeSnapshot(ReadyPeaks& peaks)
{
    TimelineSnapshot s;
    s.name = QStringLiteral("Bench");
    s.fps = 25;
    for (int kind = 0; kind < 2; ++kind) {
        int const tracks = kind == 0 ? kVideoTracks : kAudioTracks;
        for (int t = 0; t < tracks; ++t) {
            TimelineTrack track;
            track.kind = kind == 0 ? QStringLiteral("video") : QStringLiteral("audio");
            track.trackIndex = t;
            track.label = (kind == 0 ? QStringLiteral("V%1") : QStringLiteral("A%1")).arg(t + 1);
            for (int i = 0; i < kClipsPerTrack; ++i) {
                TimelineClip c;
                c.kind = track.kind;
                c.trackIndex = t;
                c.name = QStringLiteral("%1_%2_%3.%4").arg(kind ? "ZOOM" : "CAM").arg(t).arg(i).arg(kind ? "WAV" : "MOV");
                c.id = c.name;
                // Clip lengths differ, as in a real shoot, so boxes rarely share a size.
                int const length = 170 + (i * 37 + t * 11) % 80;
                c.start = i * 260 + t * 7;
                c.end = c.start + length;
                c.in = 0;
                c.out = length;
                c.mediaPath = QStringLiteral("/media/%1/%2").arg(kind ? "Zoom H6" : "A Cam", c.name);
                c.audioMatch = (i % 9 == 0) ? 2 : 1;
                track.clipIndices.append(int32_t(s.clips.size()));
                s.clips.append(c);
                if (kind == 1) {
                    QList<float> list(256);
                    for (int k = 0; k < list.size(); ++k)
                        list[k] = float(0.5 + 0.5 * std::sin(k * 0.37 + i));
                    peaks.table.insert(WaveformPeaksSource::keyFor(c.mediaPath, c.in, c.out), list);
                }
            }
            s.tracks.append(track);
        }
    }
    s.durationFrames = kClipsPerTrack * 260 + 300;
    applyTrackAppearance(s);
    return s;
}

// The 1600 x 900 view shown with the benchmark timeline and its peaks.
void showBenchTimeline(TimelineView& view, ReadyPeaks& peaks)
{
    view.setWaveformSource(&peaks);
    view.resize(1600, 900);
    view.show();
    QCoreApplication::processEvents();
    view.setSnapshot(makeSnapshot(peaks), false);
}

void BM_PaintView2000Clips(benchmark::State& state)
{
    ReadyPeaks peaks;
    TimelineView view;
    showBenchTimeline(view, peaks);
    // Every clip on screen: the whole timeline fitted to the width.
    view.fitToWidth();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["clips"] = double(view.clips.size());
    state.counters["pxPerFrame"] = view.pxPerFrame;
}
BENCHMARK(BM_PaintView2000Clips)->Unit(benchmark::kMillisecond);

// A new zoom every frame (as while zooming): no clip box can come from the tile cache.
void BM_PaintView2000ClipsNewZoom(benchmark::State& state)
{
    ReadyPeaks peaks;
    TimelineView view;
    showBenchTimeline(view, peaks);
    view.fitToWidth();
    double const fit = view.pxPerFrame;
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        view.setPxPerFrame(fit * (1.0 + 0.001 * (++step % 1000)), QPoint(168, 400));
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintView2000ClipsNewZoom)->Unit(benchmark::kMillisecond);

// Zoomed in: fewer clips on screen, each wide, so waveforms take a line per pixel column.
void BM_PaintViewZoomedIn(benchmark::State& state)
{
    ReadyPeaks peaks;
    TimelineView view;
    showBenchTimeline(view, peaks);
    view.setPxPerFrame(1.0, view.defaultZoomAnchor());
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintViewZoomedIn)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(appPalette());
    app.setStyleSheet(appStyleSheet());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
