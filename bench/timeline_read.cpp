// Time of the interface's xmeml reader on a generated 10,000-clip timeline: 10 camera tracks of
// video clips with their stereo audio (two clip items each, folded for display) and 4 recorder
// tracks, every clip with its own file element.

#include <benchmark/benchmark.h>

#include "timeline/TimelineParsers.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int kCameraTracks = 10;
constexpr int kClipsPerCamera = 300;   // x (1 video + 2 audio items) = 9,000 clip items
constexpr int kRecorderTracks = 4;
constexpr int kClipsPerRecorder = 250; // 1,000 clip items

// With full set, the item carries the complete file element; otherwise it only refers to fileId,
// which must then be defined earlier in the document, and url is ignored.
QByteArray clipItem(QByteArray const& id, QByteArray const& name, int start, int length, QByteArray const& fileId,
                    QByteArray const& url, bool full)
{
    // The media is four times as long as the part used, and out - in equals end - start. For start
    // 120 and length 100 this gives end 220, in 0, out 100 and duration 400.
    QByteArray c = "<clipitem id=\"" + id + "\"><name>" + name + "</name><enabled>TRUE</enabled><duration>"
                   + QByteArray::number(length * 4) + "</duration><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><start>"
                   + QByteArray::number(start) + "</start><end>" + QByteArray::number(start + length) + "</end><in>0</in><out>"
                   + QByteArray::number(length) + "</out>";
    if (full)
        c += "<file id=\"" + fileId + "\"><name>" + name + "</name><pathurl>" + url
             + "</pathurl><rate><timebase>25</timebase></rate><duration>" + QByteArray::number(length * 4)
             + "</duration><media><video><samplecharacteristics><width>1920</width><height>1080</height>"
               "</samplecharacteristics></video><audio><channelcount>2</channelcount></audio></media></file>";
    else
        c += "<file id=\"" + fileId + "\"/>";
    c += "<filter><effect><name>Audio Levels</name><effectid>audiolevels</effectid></effect></filter>"
         "<logginginfo><scene></scene></logginginfo><labels><label2>Iris</label2></labels></clipitem>\n";
    return c;
}

QByteArray makeTimeline()
{
    // The video tracks are written ahead of the audio tracks because they hold the file
    // definitions that the camera audio refers to.
    QByteArray video, audio;
    for (int t = 0; t < kCameraTracks; ++t) {
        QByteArray track;
        for (int i = 0; i < kClipsPerCamera; ++i) {
            // Track and clip number make the name unique, and prefixes separate the ids: C3_7
            // gives the video item vC3_7, the audio items a0C3_7 and a1C3_7, and the one file
            // fC3_7 that all three share.
            QByteArray const n = "C" + QByteArray::number(t) + "_" + QByteArray::number(i);
            // Clips of 100 frames start every 120, so there are gaps of 20: 0 to 100, 120 to 220
            // and so on. The folder letter runs from A to J for the ten cameras.
            track += clipItem("v" + n, n + ".MOV", i * 120, 100, "f" + n,
                              "file://localhost/D:/Shoot/" + QByteArray(1, char('A' + t)) + "%20Cam/CLIP/" + n + ".MOV", true);
        }
        video += "<track>" + track + "</track>\n";
    }
    for (int t = 0; t < kCameraTracks; ++t) {
        for (int ch = 0; ch < 2; ++ch) {
            QByteArray track;
            for (int i = 0; i < kClipsPerCamera; ++i) {
                QByteArray const n = "C" + QByteArray::number(t) + "_" + QByteArray::number(i);
                // Name, start and length repeat those of the video item, once per channel on a
                // track of its own, so the three items describe one camera clip.
                track += clipItem("a" + QByteArray::number(ch) + n, n + ".MOV", i * 120, 100, "f" + n, {}, false);
            }
            audio += "<track>" + track + "</track>\n";
        }
    }
    for (int t = 0; t < kRecorderTracks; ++t) {
        QByteArray track;
        for (int i = 0; i < kClipsPerRecorder; ++i) {
            QByteArray const n = "ZOOM" + QByteArray::number(t) + "_" + QByteArray::number(i);
            // Recorder clips have no video item that could define their file, so each one writes
            // the full element itself.
            track += clipItem("r" + n, n + ".WAV", i * 150, 140, "g" + n, "file://localhost/D:/Audio/Zoom%20H6/" + n + ".WAV", true);
        }
        audio += "<track>" + track + "</track>\n";
    }
    // The sequence length of 40000 frames covers both kinds of track: the last camera clip ends at
    // 299 x 120 + 100 = 35980 and the last recorder clip at 249 x 150 + 140 = 37490.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\"><sequence id=\"s\">"
           "<name>Bench</name><duration>40000</duration><rate><timebase>25</timebase></rate><media><video>"
           + video + "</video><audio>" + audio + "</audio></media></sequence></xmeml>\n";
}

void BM_ReadXmeml10kClips(benchmark::State& state)
{
    QTemporaryDir dir;
    QString const path = dir.filePath(QStringLiteral("bench.xml"));
    {
        // The block closes the file, and so flushes it, before the parser opens the same path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the timeline");
            return;
        }
        f.write(makeTimeline());
    }
    qsizetype clips = 0;
    for (auto _ : state) {
        TimelineSnapshot s = XmlTimelineParser::parseFile(path);
        // Counts clips after folding, so it is expected to be lower than the clipItems counter,
        // which is the 10 x 300 x 3 + 4 x 250 = 10000 items written.
        clips = s.clips.size();
        benchmark::DoNotOptimize(s);
    }
    state.counters["shownClips"] = double(clips);
    state.counters["clipItems"] = double(kCameraTracks * kClipsPerCamera * 3 + kRecorderTracks * kClipsPerRecorder);
}
BENCHMARK(BM_ReadXmeml10kClips)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
