/*
 * Runs real syncs through SyncRunner and checks what a listener sees: the order of the signals,
 * the final message, and what is left behind in staging folders, log sink and cancel flag. A test
 * usually builds takes and a timeline in a temporary folder, attaches a Recorder, calls start()
 * and spins the event loop until finished arrives. LogGate stalls the worker at the log mutex,
 * which gives a test time to cancel, write stage dumps or destroy the runner mid-run. Log mutex,
 * sink, cancel flag and environment variables belong to the whole process, so each test has to
 * leave them as it found them.
 */
#include "SyncRunner.h"

#include "UiTestSupport.h"

#include "model/Log.h"
#include "timeline/TimelineParsers.h"
#include "support/QtWait.h"
#include "support/TempDir.h"
#include "support/TestSound.h"
#include "support/WavWriter.h"
#include "xml/TarveloSync.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using tarvelo::test::spinFor;
using tarvelo::test::spinUntil;
using tarvelo::test::TempDir;

// Holds the process-wide log mutex on a thread of its own, so that the sync worker stops
// at its first log line until the gate opens (or maxHold has passed).
class LogGate {
public:
    // Opening here also covers a test that returns early on a failed ASSERT: a std::thread
    // destroyed while joinable would end the process.
    ~LogGate() { open(); }

    // Returns only once the holder thread owns the log mutex, so whatever logs after this call
    // blocks. The caller must not log or call sinkCleared() before open(), or it waits too, for up
    // to maxHold.
    void close(std::chrono::milliseconds maxHold = std::chrono::milliseconds(60000))
    {
        std::promise<void> locked;
        std::future<void> isLocked = locked.get_future();
        holder = std::thread([this, maxHold, &locked] {
            // The log mutex is taken first and held through the whole wait, as wait_for gives up
            // only the inner mutex. open() takes just the inner one, so the two threads cannot
            // deadlock.
            std::unique_lock<std::mutex> log(Log::g_logMutex);
            locked.set_value();
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers an open() that came before the wait began, and spurious
            // wake-ups. Since released is not set back, a gate serves for one close.
            cv.wait_for(lock, maxHold, [this] { return released; });
        });
        isLocked.wait();
    }

    void open()
    {
        {
            // Changing the flag under the mutex keeps the notification from falling between the
            // holder's check of the flag and its sleep.
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        cv.notify_all();
        // After the join the log mutex is free again. A second open(), such as the one from the
        // destructor, finds nothing to join and does no harm.
        if (holder.joinable())
            holder.join();
    }

private:
    std::thread holder;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
};

// Reads both sink fields under the log mutex, so the pair is consistent. With a gate still closed
// the call blocks until the holder lets go.
bool sinkCleared()
{
    std::lock_guard<std::mutex> lock(Log::g_logMutex);
    return Log::g_sink == nullptr && Log::g_sinkCtx == nullptr;
}

// Every signal of a runner, in the order it came, as text.
struct Recorder {
    // The connections name no context object, so the lambdas run directly in the emitting thread
    // and are not dropped when the recorder dies. The recorder therefore has to be alive whenever
    // the runner emits.
    explicit Recorder(SyncRunner& runner)
    {
        QObject::connect(&runner, &SyncRunner::started, [this, &runner] {
            events << QStringLiteral("started");
            // Read inside the handler, since the state at the moment of the signal is what counts;
            // by the time start() returns it could differ.
            runningAtStart = runner.isRunning();
            if (onStarted)
                onStarted();
        });
        // Log lines stay out of events, so a test can compare the exact event list however much is
        // logged.
        QObject::connect(&runner, &SyncRunner::logLine, [this](const QString& line) { logs << line; });
        QObject::connect(&runner, &SyncRunner::stageDumpReady, [this](const QString& path) {
            // Only the file name goes into the event, which keeps expectations free of the
            // temporary path; the full path is in dumpPaths.
            events << QStringLiteral("dump ") + QFileInfo(path).fileName();
            dumpPaths << path;
        });
        QObject::connect(&runner, &SyncRunner::finished,
                         [this, &runner](bool ok, const QString& path, const QString& message) {
                             events << QStringLiteral("finished");
                             finishes << Finish{ok, path, message};
                             runningAtFinish = runner.isRunning();
                             stageDirAtFinish = runner.stageDir;
                         });
    }

    int count(const QString& event) const { return static_cast<int>(events.count(event)); }
    // n is the total since the recorder was made, not the number still to come: a second run on
    // the same recorder waits for 2. False means the spin ran out of time.
    bool waitFinished(int n = 1) { return spinUntil([&] { return finishes.size() >= n; }); }

    struct Finish {
        bool ok;
        QString path;
        QString message;
    };
    QStringList events;
    QStringList logs;
    QStringList dumpPaths;
    QList<Finish> finishes;
    bool runningAtStart = false;
    // The starting values here and in stageDirAtFinish are the opposite of what the tests expect,
    // so a check cannot pass unless the finished handler has run.
    bool runningAtFinish = true;
    QString stageDirAtFinish = QStringLiteral("unset");
    // Runs inside the started signal, thus inside start(). Tests close a LogGate here.
    std::function<void()> onStarted;
};

// An xmeml timeline with one audio clip per media file, in a row on one track.
std::string writeTimeline(const TempDir& dir, const std::string& name, const std::vector<std::string>& media)
{
    // Ids and names count from 1 and follow the order of media; the end-to-end test relies on this
    // when it expects clipitem-1 to clipitem-3. Paths go into the XML unescaped, so they must hold
    // no markup characters.
    std::string clips;
    int start = 0;
    for (size_t i = 0; i < media.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        clips += "<clipitem id=\"clipitem-" + n + "\"><name>take" + n + "</name><duration>48</duration>"
                 "<rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate>"
                 "<start>" + std::to_string(start) + "</start><end>" + std::to_string(start + 48) + "</end>"
                 "<in>0</in><out>48</out>"
                 "<file id=\"file-" + n + "\"><name>take" + n + ".wav</name><pathurl>file://localhost" + media[i] +
                 "</pathurl><rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate><duration>48</duration>"
                 "<media><audio><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate>"
                 "</samplecharacteristics><channelcount>1</channelcount></audio></media></file>"
                 "<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>";
        // A clip lasts 48 frames, 2 s at 24 fps, and the next starts 60 frames on, leaving a gap
        // of 12. Three clips lie at 0-48, 60-108 and 120-168, and the sequence duration comes to
        // 180.
        start += 60;
    }
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">"
                            "<sequence id=\"sequence-1\"><name>Runner test</name><duration>" + std::to_string(start) +
                            "</duration><rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate>"
                            "<media><video><format/></video><audio><track>" + clips +
                            "</track></audio></media></sequence></xmeml>\n";
    const std::string path = dir.file(name);
    QFile f(QString::fromStdString(path));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml.data(), static_cast<qint64>(xml.size()));
    // The QFile closes and flushes as it leaves scope, so the timeline is complete on disk when
    // the caller gets the path.
    return path;
}

// Take i gets the offset 3.0 * i, so three takes have 0, 3 and 6. That step is longer than the
// default duration of 2 s and shorter than the 8 s of the heavy run.
std::vector<std::string> writeTakes(const TempDir& dir, int count, double seconds = 2.0)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        tarvelo::test::RecorderSpec rec;
        rec.offsetSec = 3.0 * i;
        rec.durationSec = seconds;
        tarvelo::test::WavSpec spec;
        // The suffix keeps long takes from overwriting short ones when a test makes both in one
        // folder.
        const std::string path =
            dir.file("take" + std::to_string(i + 1) + (seconds > 2.0 ? "_long" : "") + ".wav");
        EXPECT_TRUE(tarvelo::test::writeWav(path, spec, tarvelo::test::recordEvent(rec)));
        paths.push_back(path);
    }
    return paths;
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but carries on.
void writeFile(const QString& path, const QByteArray& content = "{}")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

// Gives each test the application object, a fresh folder and a cache path inside it. Tests that
// use signals across threads need the application, because the worker's results come in through
// the event loop.
class SyncRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        // Peak files of the runs stay in the test's folder.
        savedCacheDir = qgetenv("TARVELO_CACHE_DIR");
        qputenv("TARVELO_CACHE_DIR", QByteArray::fromStdString(dir.file("cache")));
    }
    void TearDown() override
    {
        // The cancel flag outlives the runner that set it, so a cancelled or destroyed sync would
        // otherwise leak into the next test.
        TarveloSync::clearCancel();
        // qgetenv returns an empty array for an unset variable as well as for an empty one; both
        // end up unset.
        if (savedCacheDir.isEmpty())
            qunsetenv("TARVELO_CACHE_DIR");
        else
            qputenv("TARVELO_CACHE_DIR", savedCacheDir);
    }

    QString q(const std::string& s) const { return QString::fromStdString(s); }

    QApplication* app = uiTestApp();
    TempDir dir{"sync_runner"};
    QByteArray savedCacheDir;
};

TEST(SyncRunnerNames, DefaultOutputPath)
{
    // Only the last suffix is dropped, so "day1.take2" survives whole.
    EXPECT_EQ(SyncRunner::defaultOutputPath(QStringLiteral("/cuts/day1.take2.xml")),
              QStringLiteral("/cuts/day1.take2 - tarvelo synced.xml"));
    // The result ends in .xml whatever the input's suffix was, and also when it had none.
    EXPECT_EQ(SyncRunner::defaultOutputPath(QStringLiteral("/cuts/edit.fcpxml")),
              QStringLiteral("/cuts/edit - tarvelo synced.xml"));
    EXPECT_EQ(SyncRunner::defaultOutputPath(QStringLiteral("/cuts/noext")), QStringLiteral("/cuts/noext - tarvelo synced.xml"));
    EXPECT_EQ(SyncRunner::defaultOutputPath(QStringLiteral("rel.xml")),
              QDir::currentPath() + QStringLiteral("/rel - tarvelo synced.xml"));
}

// Calls finishOnUi() by hand with no worker, which makes each mix of result flags reachable
// without timing.
TEST_F(SyncRunnerTest, FinishMessages)
{
    const QString written = q(dir.file("out.xml"));
    writeFile(written, "<xmeml/>");
    struct Case {
        bool ok, cancelled;
        QString output, driverMessage;
        bool expectOk;
        QString expectPath, expectMessage;
    };
    // The rows fix the precedence: cancelled beats ok, even when the output exists; success then
    // needs an output file that is really there; a failure passes the driver's message on, or
    // "Sync failed." when that is empty.
    const Case cases[] = {
        {true, false, written, "Sync complete", true, written, "Sync complete."},
        {true, true, written, "Sync complete", false, "", "Cancelled."},
        {false, true, written, "Cancelled", false, "", "Cancelled."},
        {true, false, q(dir.file("missing.xml")), "Sync complete", false, "", "Sync finished but output file was not written."},
        {true, false, "", "Sync complete", false, "", "Sync finished but output file was not written."},
        {false, false, written, "Failed to read input file", false, "", "Failed to read input file"},
        {false, false, written, "", false, "", "Sync failed."},
    };
    for (const Case& c : cases) {
        SyncRunner runner;
        Recorder rec(runner);
        runner.outputPath = c.output;
        // Set by hand because start() was not called; it gives the runningAtFinish check below
        // something to see change.
        runner.running = true;
        runner.finishOnUi(c.ok, c.cancelled, c.driverMessage);
        ASSERT_EQ(rec.finishes.size(), 1) << c.driverMessage.toStdString();
        EXPECT_EQ(rec.finishes[0].ok, c.expectOk) << c.driverMessage.toStdString();
        EXPECT_EQ(rec.finishes[0].path, c.expectPath) << c.driverMessage.toStdString();
        EXPECT_EQ(rec.finishes[0].message, c.expectMessage) << c.driverMessage.toStdString();
        EXPECT_FALSE(rec.runningAtFinish);
    }
}

TEST_F(SyncRunnerTest, FailedSyncsPassTheDriverMessageOn)
{
    const std::string garbage = dir.file("garbage.xml");
    // Unclosed XML: the root is enough for the format to be logged as fcp7, as checked further
    // down, yet reading the file still fails.
    writeFile(q(garbage), "<xmeml><sequence>");
    // Every media file missing: the engine gives up.
    const std::string noMedia = writeTimeline(dir, "nomedia.xml", {dir.file("gone1.wav"), dir.file("gone2.wav")});
    struct Case {
        std::string input;
        int quality;
        QString message;
    };
    const Case cases[] = {
        {"", 4, "Input path is required"},
        {dir.file("missing.xml"), 4, "Failed to read input file"},
        {garbage, 1, "Failed to read input file"},
        {noMedia, 1, "Sync failed"},
    };
    // One runner serves all four cases, so each start also shows that the failure before it left
    // the runner ready for use.
    SyncRunner runner;
    Recorder rec(runner);
    QStringList stages;
    for (const Case& c : cases) {
        const int before = static_cast<int>(rec.finishes.size());
        runner.start(q(c.input), q(dir.file("out.xml")), c.quality, QStringLiteral("rules"));
        // The worker may already be done here, but the runner counts as running until the event
        // loop has handled the result.
        EXPECT_TRUE(runner.isRunning());
        EXPECT_TRUE(rec.runningAtStart);
        // The staging folder is made before the input is looked at, so even the empty path gets
        // one.
        EXPECT_TRUE(QFileInfo(runner.stageDir).isDir());
        EXPECT_FALSE(stages.contains(runner.stageDir));
        stages << runner.stageDir;
        ASSERT_TRUE(rec.waitFinished(before + 1)) << c.input;
        const Recorder::Finish& f = rec.finishes.back();
        EXPECT_FALSE(f.ok) << c.input;
        EXPECT_TRUE(f.path.isEmpty()) << c.input;
        EXPECT_EQ(f.message, c.message) << c.input;
        EXPECT_TRUE(runner.clipMatches().isEmpty());
        EXPECT_FALSE(rec.runningAtFinish);
        // The runner has already forgotten its staging folder when listeners hear of the end, so
        // they cannot read dumps from there in a finished handler.
        EXPECT_TRUE(rec.stageDirAtFinish.isEmpty());
        EXPECT_TRUE(sinkCleared());
        EXPECT_EQ(runner.worker, nullptr);
    }
    EXPECT_EQ(rec.count("started"), 4);
    EXPECT_EQ(rec.count("finished"), 4);
    // The driver's own lines came through the sink, before the end.
    EXPECT_TRUE(rec.logs.contains(QStringLiteral("[ERR] Failed to read input file")));
    EXPECT_TRUE(rec.logs.contains(QStringLiteral("[INF] Input:  ") + q(garbage) + QStringLiteral(" (fcp7)")));
    // Each sync had its own staging folder, and none is left.
    for (const QString& stage : stages)
        EXPECT_FALSE(QFileInfo::exists(stage)) << stage.toStdString();
}

// Recognises a build without the engine by a piece of its log text, so a change of that wording
// turns the skip into test failures.
bool engineMissing(const Recorder& rec)
{
    for (const QString& line : rec.logs)
        if (line.contains(QStringLiteral("is not built in this version")))
            return true;
    return false;
}

TEST_F(SyncRunnerTest, QualityZeroSyncEndToEnd)
{
    const std::vector<std::string> takes = writeTakes(dir, 3);
    const std::string input = writeTimeline(dir, "in.xml", takes);
    const QString output = q(dir.file("out.xml"));
    SyncRunner runner;
    Recorder rec(runner);
    QList<int> dumpClipCounts;
    // The dump is parsed within the signal, while its file still exists; the staging folder is
    // gone once the sync has finished.
    QObject::connect(&runner, &SyncRunner::stageDumpReady, [&dumpClipCounts](const QString& path) {
        dumpClipCounts << static_cast<int>(StageDumpParser::parseFile(path).clips.size());
    });
    runner.start(q(input), output, 0, QStringLiteral("rules"));
    // Copied now because the runner clears the field at the end, and the path is needed to check
    // that the folder was removed.
    const QString stage = runner.stageDir;
    ASSERT_TRUE(rec.waitFinished());
    if (engineMissing(rec))
        GTEST_SKIP() << "rules engine not built yet";

    ASSERT_GE(rec.events.size(), 3);
    EXPECT_EQ(rec.events.front(), QStringLiteral("started"));
    // At least one dump has to be announced between started and finished, and it must be a
    // loadable one: the clip counts below are checked for each.
    EXPECT_TRUE(rec.events[1].startsWith(QStringLiteral("dump "))) << rec.events.join(',').toStdString();
    EXPECT_EQ(rec.events.back(), QStringLiteral("finished"));
    EXPECT_EQ(rec.count("finished"), 1);
    ASSERT_FALSE(dumpClipCounts.isEmpty());
    for (int n : dumpClipCounts)
        EXPECT_EQ(n, 3);
    ASSERT_EQ(rec.finishes.size(), 1);
    EXPECT_TRUE(rec.finishes[0].ok);
    EXPECT_EQ(rec.finishes[0].path, output);
    EXPECT_EQ(rec.finishes[0].message, QStringLiteral("Sync complete."));
    EXPECT_TRUE(QFileInfo(output).isFile());

    ASSERT_EQ(runner.clipMatches().size(), 3);
    // Matches come in timeline order, with ids, names and media paths as writeTimeline put them.
    for (int i = 0; i < 3; ++i) {
        const EngineClipMatch& m = runner.clipMatches()[i];
        EXPECT_EQ(m.clipId, QStringLiteral("clipitem-%1").arg(i + 1));
        EXPECT_EQ(m.clipName, QStringLiteral("take%1").arg(i + 1));
        EXPECT_EQ(m.kind, QStringLiteral("audio"));
        EXPECT_EQ(m.mediaPath, q(takes[static_cast<size_t>(i)]));
    }
    EXPECT_FALSE(QFileInfo::exists(stage));
    EXPECT_TRUE(sinkCleared());
    EXPECT_FALSE(rec.logs.isEmpty());

    // The driver reports success without an output path: nothing was written.
    runner.start(q(input), QString(), 0, QStringLiteral("rules"));
    ASSERT_TRUE(rec.waitFinished(2));
    EXPECT_FALSE(rec.finishes[1].ok);
    EXPECT_TRUE(rec.finishes[1].path.isEmpty());
    EXPECT_EQ(rec.finishes[1].message, QStringLiteral("Sync finished but output file was not written."));
    EXPECT_TRUE(sinkCleared());
}

TEST_F(SyncRunnerTest, CancelStartAgainAndIdleCancel)
{
    const std::string input = writeTimeline(dir, "in.xml", writeTakes(dir, 2));
    SyncRunner runner;
    Recorder rec(runner);

    // A cancel with nothing running must leave no trace; a flag raised here would still be up for
    // whatever sync looks at it next.
    runner.cancel();
    EXPECT_TRUE(rec.logs.isEmpty());
    EXPECT_FALSE(TarveloSync::isCancelRequested());

    LogGate gate;
    // With the gate closed the worker cannot get past a log line, so the sync is sure to be still
    // running for the second start and the cancel.
    rec.onStarted = [&gate] { gate.close(); };
    runner.start(q(input), q(dir.file("out.xml")), 0, QStringLiteral("rules"));
    ASSERT_TRUE(runner.isRunning());
    const QString stage = runner.stageDir;

    // A start during a sync is ignored: output path and staging folder stay those of the first
    // call, and no second started signal appears in the event list below.
    runner.start(q(input), q(dir.file("other.xml")), 0, QStringLiteral("rules"));
    EXPECT_EQ(runner.outputPath, q(dir.file("out.xml")));
    EXPECT_EQ(runner.stageDir, stage);

    runner.cancel();
    // At once, not through the event loop.
    EXPECT_EQ(rec.logs, QStringList{QStringLiteral("Cancelling\u2026")});
    EXPECT_TRUE(TarveloSync::isCancelRequested());
    // Must come before the wait, or the worker would sit at the mutex until the gate's 60 s are
    // over.
    gate.open();

    ASSERT_TRUE(rec.waitFinished());
    // The extra 200 ms let a late dump or a second finished signal show up before the exact
    // comparison.
    spinFor(200);
    EXPECT_EQ(rec.events, (QStringList{"started", "finished"}));
    EXPECT_FALSE(rec.finishes[0].ok);
    EXPECT_TRUE(rec.finishes[0].path.isEmpty());
    EXPECT_EQ(rec.finishes[0].message, QStringLiteral("Cancelled."));
    EXPECT_TRUE(runner.clipMatches().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(stage));
    EXPECT_TRUE(sinkCleared());
    EXPECT_FALSE(QFileInfo::exists(q(dir.file("out.xml"))));

    // The next start clears the flag.
    runner.start(QString(), QString(), 0, QStringLiteral("rules"));
    EXPECT_FALSE(TarveloSync::isCancelRequested());
    ASSERT_TRUE(rec.waitFinished(2));
    EXPECT_EQ(rec.finishes[1].message, QStringLiteral("Input path is required"));
}

TEST_F(SyncRunnerTest, StageDumpsNewestByName)
{
    const std::string input = writeTimeline(dir, "in.xml", writeTakes(dir, 1));
    SyncRunner runner;
    Recorder rec(runner);
    LogGate gate;
    rec.onStarted = [&gate] { gate.close(); };
    runner.start(q(input), QString(), 1, QStringLiteral("rules"));
    // Holds its own copy of the path, which stays usable after the runner has cleared stageDir.
    const QDir stage(runner.stageDir);
    ASSERT_TRUE(stage.exists());

    // While the worker waits at the gate, only the folder watcher can announce.
    writeFile(stage.filePath("01_open_media.json"));
    ASSERT_TRUE(spinUntil([&] { return rec.dumpPaths.size() == 1; }, 10000));
    EXPECT_EQ(rec.dumpPaths[0], stage.absoluteFilePath("01_open_media.json"));

    // Unfinished dumps and other files are not dumps.
    writeFile(stage.filePath("02_place.json.tmp"));
    writeFile(stage.filePath("02_place.txt"));
    QDir().mkdir(stage.filePath("03_folder.json"));
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives the
    // watcher time to report wrongly.
    spinFor(300);
    EXPECT_EQ(rec.dumpPaths.size(), 1);
    // The rename makes a complete dump appear in one step, and it counts from then on although its
    // content was written earlier.
    ASSERT_TRUE(QFile::rename(stage.filePath("02_place.json.tmp"), stage.filePath("02_place.json")));
    ASSERT_TRUE(spinUntil([&] { return rec.dumpPaths.size() == 2; }, 10000));
    EXPECT_EQ(QFileInfo(rec.dumpPaths[1]).fileName(), QStringLiteral("02_place.json"));

    // A notification that finds the same newest file says nothing.
    runner.onStageDirChanged(QString());
    EXPECT_EQ(rec.dumpPaths.size(), 2);

    // Names compare as text: 100 sorts before 99.
    writeFile(stage.filePath("99_late.json"));
    ASSERT_TRUE(spinUntil([&] { return rec.dumpPaths.size() == 3; }, 10000));
    // '1' is less than '9', so 99_late.json remains the newest name although this file is younger.
    writeFile(stage.filePath("100_later.json"));
    spinFor(300);
    EXPECT_EQ(QFileInfo(rec.dumpPaths.back()).fileName(), QStringLiteral("99_late.json"));

    gate.open();
    ASSERT_TRUE(rec.waitFinished());
    EXPECT_EQ(rec.events.back(), QStringLiteral("finished"));
    // The end of the sync must not announce again the dump the watcher has already reported.
    EXPECT_EQ(rec.count("dump 99_late.json"), 1);
    EXPECT_FALSE(stage.exists());
    // Were the name kept, a later sync whose newest dump has the same name could be taken for
    // already announced.
    EXPECT_TRUE(runner.lastStageDump.isEmpty());
}

TEST_F(SyncRunnerTest, NoStagingFolderNoSync)
{
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // A temporary folder that is a file: no folder can be made inside it.
    writeFile(q(dir.file("tmp_is_a_file")));
    // Qt takes the temporary folder from TMPDIR on Unix, so the staging folder made by start()
    // would have to lie inside a plain file.
    qputenv("TMPDIR", QByteArray::fromStdString(dir.file("tmp_is_a_file")));
    SyncRunner runner;
    Recorder rec(runner);
    runner.start(q(dir.file("in.xml")), q(dir.file("out.xml")), 0, QStringLiteral("rules"));
    // Restored before the first check, since a failed ASSERT would leave the test with the broken
    // value still set for the whole process.
    if (savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);

    // The failure is reported from within start(), with no event loop turn and no started signal
    // before it.
    EXPECT_EQ(rec.events, QStringList{QStringLiteral("finished")});
    ASSERT_EQ(rec.finishes.size(), 1);
    EXPECT_FALSE(rec.finishes[0].ok);
    EXPECT_TRUE(rec.finishes[0].path.isEmpty());
    EXPECT_EQ(rec.finishes[0].message, QStringLiteral("Could not create staging directory."));
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(runner.worker, nullptr);
    EXPECT_TRUE(sinkCleared());
}

TEST_F(SyncRunnerTest, DumpsWrittenJustBeforeTheEndAreAnnouncedOnce)
{
    SyncRunner runner;
    Recorder rec(runner);
    runner.start(q(dir.file("missing.xml")), QString(), 1, QStringLiteral("rules"));
    const QDir stage(runner.stageDir);
    // The worker ends at once, but its result waits for the event loop: the three dumps
    // are on disk before any notification is handled.
    for (const char* name : {"01_a.json", "02_b.json", "03_c.json"})
        writeFile(stage.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(rec.waitFinished());
    // Only the newest of the three is announced, and before finished, while its file can still be
    // read; 01_a.json and 02_b.json are passed over.
    EXPECT_EQ(rec.events, (QStringList{"started", "dump 03_c.json", "finished"}));
    EXPECT_FALSE(stage.exists());
}

TEST_F(SyncRunnerTest, DestroyedDuringASync)
{
    const std::string input = writeTimeline(dir, "in.xml", writeTakes(dir, 2));
    // Longer takes at the top quality: the runner goes while media is read and fingerprinted.
    const std::string heavy = writeTimeline(dir, "heavy.xml", writeTakes(dir, 3, 8.0));
    // Right after the start; after a few events; while the worker waits at the log gate;
    // during a full-quality run.
    for (int variant = 0; variant < 4; ++variant) {
        // On the heap, so that reset() picks the exact moment of destruction while recorder and
        // gate live on to witness it.
        auto runner = std::make_unique<SyncRunner>();
        Recorder rec(*runner);
        LogGate gate;
        // The test thread will be inside the destructor and cannot open the gate, so the gate
        // gives way by itself after 300 ms.
        if (variant == 2)
            rec.onStarted = [&gate] { gate.close(std::chrono::milliseconds(300)); };
        if (variant == 3)
            runner->start(q(heavy), q(dir.file("out.xml")), 4, QStringLiteral("rules"));
        else
            runner->start(q(input), q(dir.file("out.xml")), 0, QStringLiteral("rules"));
        const QString stage = runner->stageDir;
        if (variant == 1)
            QCoreApplication::processEvents();
        // The result is not checked: if the line does not come within 5 s, the runner is destroyed
        // at whatever point the sync has reached.
        if (variant == 3)
            spinUntil([&] { return !rec.logs.filter(QStringLiteral("Opened 3 / 3")).isEmpty(); }, 5000);
        runner.reset();
        EXPECT_TRUE(sinkCleared()) << variant;
        EXPECT_FALSE(QFileInfo::exists(stage)) << variant;
        // Gives calls still queued by the worker a chance to run; none may reach the recorder as a
        // finished signal.
        spinFor(200);
        EXPECT_EQ(rec.count("finished"), 0) << variant;
        // The destructor stops the worker without the message that cancel() shows to the user.
        EXPECT_FALSE(rec.logs.contains(QStringLiteral("Cancelling\u2026"))) << variant;
    }
}

// Collects log lines once the runner is gone.
struct LineWatch {
    LineWatch() { Log::setSink(&LineWatch::sink, this); }
    ~LineWatch() { Log::setSink(nullptr, nullptr); }
    static void sink(const char* line, void* ctx)
    {
        auto* self = static_cast<LineWatch*>(ctx);
        // The text must match in full, level prefix included.
        if (std::strcmp(line, "[ERR] Failed to read input file") == 0)
            self->readFailed = true;
    }
    std::atomic<bool> readFailed{false};
};

TEST_F(SyncRunnerTest, WorkerOutlivingTheRunnerEndsOnItsOwn)
{
    // The input is a pipe with no writer: the worker waits in open(), deaf to the cancel flag.
    const std::string fifo = dir.file("stuck.xml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto runner = std::make_unique<SyncRunner>();
    Recorder rec(*runner);
    runner->start(q(fifo), q(dir.file("out.xml")), 0, QStringLiteral("rules"));
    const QString stage = runner->stageDir;
    QElapsedTimer timer;
    timer.start();
    runner.reset();
    // The destructor has to wait its full time for the stuck worker before giving up; 100 ms are
    // allowed for timer inaccuracy.
    EXPECT_GE(timer.elapsed(), SyncRunner::kStopWaitMs - 100);
    // Sink and staging folder are cleaned up although the worker is still alive, so its later log
    // lines no longer touch the destroyed runner.
    EXPECT_TRUE(sinkCleared());
    EXPECT_FALSE(QFileInfo::exists(stage));

    // Let the worker go: each open() of the pipe by the reader gets a writer that closes.
    LineWatch watch;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            // A non-blocking open for writing fails while nobody has the pipe open for reading, so
            // a valid descriptor means the worker has arrived. Closing it at once gives the worker
            // an empty input, which ends in the read error that LineWatch looks for. The loop goes
            // on because the worker may open the path more than once.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Kept in a variable rather than asserted here: leaving the test before the join would destroy
    // a running std::thread and end the process.
    const bool ended = spinUntil([&] { return watch.readFailed.load(); }, 20000);
    stop = true;
    writer.join();
    EXPECT_TRUE(ended);
    // Its thread object goes through the event loop once the thread has ended.
    spinFor(500);
    // The recorder has outlived the runner, so a result delivered after all would be counted here.
    EXPECT_EQ(rec.count("finished"), 0);
    EXPECT_TRUE(rec.logs.isEmpty());
}

} // namespace
