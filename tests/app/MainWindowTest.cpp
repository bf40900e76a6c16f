/*
 * Drives the main window from opening a timeline through synchronizing to export, partly by real
 * runs of the sync engine and partly by calling the window's handlers directly with prepared
 * state. The tests follow the window's own path: setInputPath() or openFile() loads the clips,
 * startSync() runs the engine, onSyncFinished() adopts or drops its result, and exportTo() copies
 * that result to its destination. Most checks concern the temporary synced file, which must go
 * when it is stale but stay when it is also the user's export or next input. Status text, its
 * state property and the timeline's note are read after each step.
 */
#include "MainWindow.h"

#include "AnnouncementBanner.h"
#include "Application.h"
#include "DropZone.h"
#include "EmptyState.h"
#include "SyncRunner.h"
#include "UiTestSupport.h"
#include "timeline/TimelineParsers.h"
#include "timeline/TimelineView.h"

#include "support/QtWait.h"
#include "support/TempDir.h"
#include "tools/ExampleShoot.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <unistd.h>

// Readable QString values in failure messages.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using tarvelo::test::spinUntil;
using tarvelo::test::TempDir;

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure, just like a file that cannot be opened.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so comparing it with expected content fails without
// a separate check.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small xmeml timeline of two audio clips whose media need not exist (display only).
QByteArray smallTimeline(const char* firstName)
{
    // Sequence and clips share one rate of 25 frames a second, so the positions below need no
    // conversion.
    const QByteArray rate = "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>";
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmeml version=\"5\"><sequence><name>Small</name>" + rate +
                   "<media><audio><track>";
    const QByteArray names[] = {firstName, "second.wav"};
    int at = 0;
    // Places the clips end to end: the first covers frames 0 to 100, the second 100 to 200, each
    // playing its source from 0 to 100.
    for (int i = 0; i < 2; ++i) {
        x += "<clipitem id=\"c" + QByteArray::number(i) + "\"><name>" + names[i] + "</name><duration>100</duration>" +
             rate + "<start>" + QByteArray::number(at) + "</start><end>" + QByteArray::number(at + 100) +
             "</end><in>0</in><out>100</out><file id=\"f" + QByteArray::number(i) + "\"><name>" + names[i] +
             "</name><pathurl>file:///nowhere/" + names[i] + "</pathurl></file></clipitem>";
        at += 100;
    }
    return x + "</track></audio></media></sequence></xmeml>\n";
}

QString statusText(const MainWindow& w)
{
    return w.statusLabel->text();
}

// The state property is what the style sheet selects on, so it is checked apart from the text.
QString statusState(const MainWindow& w)
{
    return w.statusLabel->property("state").toString();
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        ASSERT_TRUE(dir.ok());
        folder = qs(dir.path().string());
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        // EXPECT lets the helper go on and return the path, which an ASSERT could not do in a
        // function with a result.
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    // The example the program opens on first run, written once for the whole suite.
    static QString exampleTimeline()
    {
        static TempDir s_dir("window_example");
        static std::string s_timeline;
        static std::string s_error;
        // The statics are set up in this order on the first call, and writing the example fills
        // the two strings above. Later calls skip all of it and return the same path; the folder
        // lives until the process ends.
        static const bool s_written = example_shoot::writeExample(s_dir.path().string(), &s_timeline, &s_error);
        EXPECT_TRUE(s_written) << s_error;
        return qs(s_timeline);
    }

    TempDir dir{"window"};
    QString folder;
};

TEST_F(MainWindowTest, StartsIdleWithTheTopRowAndEmptyState)
{
    MainWindow w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tarvelo"));
    EXPECT_EQ(w.size(), QSize(1400, 780));
    EXPECT_EQ(w.minimumSize(), QSize(1100, 620));
    EXPECT_EQ(statusText(w), QStringLiteral("Drop a timeline XML to start"));
    EXPECT_EQ(statusState(w), QStringLiteral("idle"));
    EXPECT_EQ(w.syncButton->objectName(), QStringLiteral("PrimaryButton"));
    EXPECT_EQ(w.exportButton->objectName(), QStringLiteral("GhostButton"));
    // Without a timeline there is nothing to sync, cancel, export, reveal or clear.
    for (QPushButton* b : {w.syncButton, w.cancelButton, w.exportButton, w.revealButton, w.clearButton})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(w.dropZone->isEnabled());
    EXPECT_TRUE(w.timeline->emptyState->isVisible());
    EXPECT_TRUE(w.banner->isHidden());
    // With no choice made, the highest quality applies.
    EXPECT_EQ(w.selectedQuality(), 4);
}

TEST_F(MainWindowTest, OpeningATimelineShowsItsTracks)
{
    MainWindow w;
    w.show();
    w.openFile(exampleTimeline());
    EXPECT_EQ(statusText(w), QStringLiteral("Press Synchronize to match audio"));
    EXPECT_EQ(statusState(w), QStringLiteral("ready"));
    EXPECT_EQ(w.timeline->statusNote, QStringLiteral("Unsynced — press Synchronize"));
    EXPECT_EQ(w.dropZone->filePath, exampleTimeline());
    EXPECT_GE(w.timeline->tracks.size(), 4);
    EXPECT_FALSE(w.timeline->clips.isEmpty());
    EXPECT_TRUE(w.syncButton->isEnabled());
    EXPECT_TRUE(w.clearButton->isEnabled());
    // A loaded timeline can be synced and cleared, but export waits for a synced result.
    EXPECT_FALSE(w.exportButton->isEnabled());

    // Clearing must bring back the same idle state the window started in, including the disabled
    // buttons.
    w.clearSession();
    EXPECT_TRUE(w.inputPath.isEmpty());
    EXPECT_TRUE(w.timeline->clips.isEmpty());
    EXPECT_EQ(statusText(w), QStringLiteral("Drop a timeline XML to start"));
    EXPECT_EQ(statusState(w), QStringLiteral("idle"));
    EXPECT_FALSE(w.syncButton->isEnabled());
}

TEST_F(MainWindowTest, UnreadableTimelineKeepsTheInput)
{
    MainWindow w;
    // Cut off in the middle of an element, so parsing fails. The path is kept all the same, and
    // Synchronize stays enabled.
    const QString bad = write(QStringLiteral("broken.xml"), "<xmeml><sequence>");
    w.setInputPath(bad);
    EXPECT_EQ(statusText(w), QStringLiteral("Could not read that XML. Export FCP7 or FCPXML and try again."));
    EXPECT_EQ(statusState(w), QStringLiteral("error"));
    EXPECT_EQ(w.timeline->hudState, QStringLiteral("error"));
    EXPECT_EQ(w.timeline->statusNote,
              QStringLiteral("Could not read clips from that XML. Export FCP7 XML or FCPXML and try again."));
    EXPECT_EQ(w.inputPath, bad);
    EXPECT_TRUE(w.syncButton->isEnabled());
}

TEST_F(MainWindowTest, WindowDropTakesTheFirstTimelineFile)
{
    MainWindow w;
    w.show();
    const QString first = write(QStringLiteral("B.XML"), smallTimeline("b.wav"));
    const QString later = write(QStringLiteral("c.xml"), smallTimeline("c.wav"));
    // Sends a drag and then a drop, as the window system would, and returns whether the drop was
    // taken. The drag is expected to be accepted even for files without a timeline, so the choice
    // is made when they are dropped.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &event);
        return event.isAccepted();
    };
    // The web address ends in .xml but is not a local file, so nothing here can be opened and the
    // input stays empty.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(folder + QStringLiteral("/notes.txt")),
                       QUrl(QStringLiteral("https://example.org/a.xml"))}));
    EXPECT_TRUE(w.inputPath.isEmpty());
    // The text file is skipped, the upper-case suffix is recognised and the third file is ignored.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(folder + QStringLiteral("/notes.txt")), QUrl::fromLocalFile(first),
                      QUrl::fromLocalFile(later)}));
    EXPECT_EQ(w.inputPath, first);
    EXPECT_EQ(w.timeline->clips.size(), 2);
}

TEST_F(MainWindowTest, QualityReachesTheNextSync)
{
    MainWindow w;
    const QList<QAction*> levels = w.qualityGroup->actions();
    ASSERT_EQ(levels.size(), 4);
    // The actions stand in rising order, so index 0 is quality 1 and index 3 is quality 4.
    // Checking one unchecks the one before.
    for (int i = 0; i < 4; ++i) {
        levels[i]->setChecked(true);
        EXPECT_EQ(w.selectedQuality(), i + 1);
    }
    levels[1]->setChecked(true);
    // Data out of range, data that is not a number and, further down, no checked level each fall
    // back to 4.
    levels[1]->setData(7);
    EXPECT_EQ(w.selectedQuality(), 4);
    levels[1]->setData(QStringLiteral("x"));
    EXPECT_EQ(w.selectedQuality(), 4);
    // Lifts the exclusive choice for a state in which no level is checked.
    w.qualityGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    levels[1]->setChecked(false);
    EXPECT_EQ(w.selectedQuality(), 4);
}

TEST_F(MainWindowTest, ProgressLinesMoveTheBarAndFlashThePair)
{
    struct Case {
        const char* line;
        int barMax;      // -1: bar left as it was (busy)
        int barValue;
        const char* status; // empty: unchanged
        const char* flashA; // empty: no flash
        const char* flashB;
    };
    // A start line moves the bar, while a done line also flashes the two clips. A name ends at the
    // first blank, so Cam A.mov(2) flashes as Cam, and the arrow needs no blanks around it. A
    // total of 0 updates the text but leaves the bar busy. A count too large for an int sets the
    // bar to 0, while the text repeats its digits as they came.
    const Case cases[] = {
        {"[INF] [MATCH 3/10] start A.wav <-> B.mov", 10, 3, "Matching 3 of 10", "", ""},
        {"[INF] [MATCH 3/10] done A.wav <-> B.mov in 120 ms", 10, 3, "Matching 3 of 10", "A.wav", "B.mov"},
        {"[INF] [MATCH 4/0] start A.wav <-> B.mov", -1, 0, "Matching 4 of 0", "", ""},
        {"[INF] [MATCH 5/12] done Cam A.mov(2) <-> rec 1.wav (0.91)", 12, 5, "Matching 5 of 12", "Cam", "rec"},
        {"[INF] done x.wav<->y.wav", -1, 0, "", "x.wav", "y.wav"},
        {"[INF] Rules engine: 4 clips placed", -1, 0, "", "", ""},
        {"[MATCH 99999999999/10] done p <-> q", 10, 0, "Matching 99999999999 of 10", "p", "q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MainWindow w;
        // A range from 0 to 0 is Qt's busy display. A maximum that is still 0 afterwards shows
        // that the line did not touch the bar.
        w.progressBar->setRange(0, 0);
        w.onLogLine(QString::fromUtf8(c.line));
        if (c.barMax < 0) {
            EXPECT_EQ(w.progressBar->maximum(), 0);
        } else {
            EXPECT_EQ(w.progressBar->maximum(), c.barMax);
            EXPECT_EQ(w.progressBar->value(), c.barValue);
        }
        if (*c.status) {
            EXPECT_EQ(statusText(w), QString::fromUtf8(c.status));
            EXPECT_EQ(statusState(w), QStringLiteral("running"));
            EXPECT_EQ(w.timeline->statusNote, QString::fromUtf8(c.status));
        } else {
            EXPECT_EQ(statusText(w), QStringLiteral("Drop a timeline XML to start"));
        }
        if (*c.flashA) {
            ASSERT_EQ(w.timeline->lockFlashes.size(), 1);
            EXPECT_EQ(w.timeline->lockFlashes[0].nameA, QString::fromUtf8(c.flashA));
            EXPECT_EQ(w.timeline->lockFlashes[0].nameB, QString::fromUtf8(c.flashB));
        } else {
            EXPECT_TRUE(w.timeline->lockFlashes.isEmpty());
        }
    }
}

// Tears down the window's temporary synced file if a test leaves one.
struct TempOutputGuard {
    // Held by reference, so the guard is declared after the window: it is then destroyed first,
    // while the path can still be read.
    MainWindow& w;
    ~TempOutputGuard()
    {
        if (!w.tempOutputPath.isEmpty())
            QFile::remove(w.tempOutputPath);
    }
};

TEST_F(MainWindowTest, SynchronizeAtQualityFourThenExport)
{
    MainWindow w;
    TempOutputGuard guard{w};
    w.show();
    w.openFile(exampleTimeline());
    // The expected positions further down are for this quality, so a changed default stops the
    // test here.
    ASSERT_EQ(w.selectedQuality(), 4);
    w.syncButton->click();
    // The click returns while the engine is still working, so the running state can be checked
    // before the event loop is spun.
    ASSERT_TRUE(w.runner->isRunning());
    EXPECT_EQ(statusState(w), QStringLiteral("running"));
    EXPECT_FALSE(w.syncButton->isEnabled());
    EXPECT_TRUE(w.cancelButton->isEnabled());
    EXPECT_FALSE(w.dropZone->isEnabled());
    EXPECT_TRUE(w.escapeShortcut->isEnabled());

    // Ten minutes is the upper limit; waiting ends as soon as the runner stops.
    ASSERT_TRUE(spinUntil([&] { return !w.runner->isRunning(); }, 600000));
    ASSERT_EQ(statusState(w), QStringLiteral("done")) << statusText(w).toStdString();
    const QString status = statusText(w);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Press Export XML to keep the synced file"))) << status.toStdString();
    // rec_002.wav is a take of another event: audio cannot place it.
    EXPECT_GE(w.unmatchedCount, 1);
    // Builds the same wording as the window, with the singular for exactly one clip.
    const QString link = w.unmatchedCount == 1 ? QStringLiteral("1 clip not audio-matched")
                                               : QStringLiteral("%1 clips not audio-matched").arg(w.unmatchedCount);
    EXPECT_TRUE(status.contains(QStringLiteral("<a href=\"unmatched\"")) && status.contains(link)) << status.toStdString();
    EXPECT_EQ(w.timeline->statusNote, QStringLiteral("Synced — not exported yet"));
    // A full bar of 1 out of 1 replaces the range used during the run.
    EXPECT_EQ(w.progressBar->maximum(), 1);
    EXPECT_EQ(w.progressBar->value(), 1);
    ASSERT_TRUE(QFileInfo::exists(w.tempOutputPath));
    // Both sides go through QFileInfo, so a trailing slash in the temporary path makes no
    // difference.
    EXPECT_EQ(QFileInfo(w.tempOutputPath).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // The highlighted button marks the next step: it moves to Export after a sync and back to
    // Synchronize after the export.
    EXPECT_EQ(w.exportButton->objectName(), QStringLiteral("PrimaryButton"));
    EXPECT_TRUE(w.exportButton->isDefault());
    EXPECT_FALSE(w.revealButton->isEnabled());
    EXPECT_FALSE(w.escapeShortcut->isEnabled());

    // Stands in for a click on the link, with the same target the status text carries.
    emit w.statusLabel->linkActivated(QStringLiteral("unmatched"));
    EXPECT_TRUE(w.timeline->unmatchedPanel->isVisible());

    const QString destination = folder + QStringLiteral("/synced.xml");
    // Takes the destination directly, so no file dialog opens in the test.
    ASSERT_TRUE(w.exportTo(destination));
    EXPECT_TRUE(statusText(w).startsWith(QStringLiteral("Exported. Show in Folder to get the file.")));
    EXPECT_EQ(statusState(w), QStringLiteral("done"));
    EXPECT_EQ(w.exportedPath, destination);
    EXPECT_EQ(w.syncButton->objectName(), QStringLiteral("PrimaryButton"));
    EXPECT_TRUE(w.revealButton->isEnabled());
    // Exporting copies, so the temporary file remains as the source for another export.
    EXPECT_TRUE(QFileInfo::exists(w.tempOutputPath));

    // The exported file carries the synced starts: every take sits where its sound says,
    // against the recorder's take (25 fps; offsets of the example shoot).
    const TimelineSnapshot synced = XmlTimelineParser::parseFile(destination);
    ASSERT_FALSE(synced.clips.isEmpty());
    // Gives the start of the first audio clip with this name. A missing clip is reported as a
    // failure and yields 0, so the loop below can check the other takes.
    auto audioStart = [&](const QString& name) -> int64_t {
        for (const TimelineClip& c : synced.clips)
            if (c.name == name && c.kind == QStringLiteral("audio"))
                return c.start;
        ADD_FAILURE() << "no audio clip " << name.toStdString();
        return 0;
    };
    // Positions are compared relative to this recorder take, so a shift of the whole timeline does
    // not matter.
    const int64_t rec = audioStart(QStringLiteral("rec_001.wav"));
    for (const example_shoot::Take& t : example_shoot::takes()) {
        if (t.fileName == "rec_001.wav" || t.fileName == "rec_002.wav")
            continue;
        // Turns seconds into frames: an offset of 2.5 seconds at 25 frames is 62.5, rounded to 63,
        // and a start of 62 to 64 frames after the recorder passes.
        const int64_t expected = std::llround(t.recorder.offsetSec * example_shoot::kFps);
        EXPECT_NEAR(double(audioStart(qs(t.fileName)) - rec), double(expected), 1.0) << t.fileName;
        // A camera file has a picture and a sound clip of the same name. Here no tolerance
        // applies: both must start on the same frame.
        for (const TimelineClip& c : synced.clips) {
            if (c.name == qs(t.fileName) && c.kind == QStringLiteral("video")) {
                EXPECT_EQ(c.start, audioStart(qs(t.fileName))) << t.fileName << " picture follows its sound";
            }
        }
    }
}

TEST_F(MainWindowTest, ExportReplacesSkipsTheSameFileAndKeepsFilesOnFailure)
{
    MainWindow w;
    TempOutputGuard guard{w};
    // A synced result as the finished handler leaves it.
    w.inputPath = write(QStringLiteral("cut.xml"), smallTimeline("a.wav"));
    // The process id keeps test runs at the same time from sharing one file in the system's
    // temporary folder.
    w.tempOutputPath = QDir(QDir::tempPath()).filePath(QStringLiteral("tarvelo-window-test-%1.xml").arg(getpid()));
    const QByteArray synced = smallTimeline("synced.wav");
    ASSERT_TRUE(writeFile(w.tempOutputPath, synced));

    // Over an existing file: replaced whole, nothing left beside it.
    const QString target = write(QStringLiteral("out.xml"), QByteArray(100000, 'o'));
    // The old file of 100000 bytes is longer than the new content, so writing over it without
    // shortening it would leave some of the old bytes behind.
    ASSERT_TRUE(w.exportTo(target));
    EXPECT_EQ(readFile(target), synced);
    // Hidden files are listed too, so a helper file with a leading dot left by the copy would also
    // be counted.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "cut.xml and out.xml only";
    EXPECT_EQ(statusText(w), QStringLiteral("Exported. Show in Folder to get the file."));

    // Onto the synced file itself, spelled another way: nothing copied, counts as exported.
    const QString sameFile = QDir::tempPath() + QStringLiteral("/./") + QFileInfo(w.tempOutputPath).fileName();
    ASSERT_TRUE(w.exportTo(sameFile));
    EXPECT_EQ(readFile(w.tempOutputPath), synced);
    EXPECT_EQ(w.exportedPath, sameFile);
    const QString link = folder + QStringLiteral("/link.xml");
    ASSERT_TRUE(QFile::link(w.tempOutputPath, link));
    // Replacing the destination here would turn the link into a plain file, and writing through it
    // would overwrite the source while it is read. The link and the content must both survive.
    ASSERT_TRUE(w.exportTo(link));
    EXPECT_EQ(readFile(w.tempOutputPath), synced);
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // Failures (tests run as root, so a read-only folder would not stop the copy: the
    // destination's folder is missing, is a file, or the destination is a folder).
    ASSERT_TRUE(w.exportTo(target));
    // Each case fails for a different reason, and the status text is the same for them.
    struct Failure {
        const char* what;
        QString destination;
    };
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("taken.xml")));
    const QList<Failure> failures = {
        {"folder missing", folder + QStringLiteral("/missing/out.xml")},
        {"folder is a file", target + QStringLiteral("/out.xml")},
        {"destination is a folder", folder + QStringLiteral("/taken.xml")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_FALSE(w.exportTo(f.destination));
        EXPECT_EQ(statusText(w), QStringLiteral("Could not export to that path"));
        EXPECT_EQ(statusState(w), QStringLiteral("error"));
        EXPECT_EQ(w.timeline->statusNote, QStringLiteral("Could not export to that path"));
        // A failed export leaves the last good one in place. The export to target just before the
        // loop set this path, replacing the link.
        EXPECT_EQ(w.exportedPath, target);
        EXPECT_EQ(readFile(w.tempOutputPath), synced);
        // Neither the source nor the earlier export may be damaged by the failed attempt.
        EXPECT_EQ(readFile(target), synced);
    }
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/taken.xml")).isDir());

    // With the synced file gone, the last export is the source of the next one.
    QFile::remove(w.tempOutputPath);
    // The export at target holds the same bytes and is still recorded as exportedPath, so it can
    // take the place of the removed file.
    const QString again = folder + QStringLiteral("/again.xml");
    ASSERT_TRUE(w.exportTo(again));
    EXPECT_EQ(readFile(again), synced);
}

TEST_F(MainWindowTest, SyncedFileExportedOntoItselfIsKept)
{
    const QByteArray synced = smallTimeline("synced.wav");
    // Puts a window into the state where the temporary synced file and the export are one and the
    // same file. Deleting it as a leftover would then destroy the user's export.
    auto syncedWindow = [&](MainWindow& w) {
        w.inputPath = write(QStringLiteral("cut.xml"), smallTimeline("a.wav"));
        w.tempOutputPath = folder + QStringLiteral("/tarvelo-synced.xml");
        EXPECT_TRUE(writeFile(w.tempOutputPath, synced));
        EXPECT_TRUE(w.exportTo(w.tempOutputPath));
    };
    const QString temp = folder + QStringLiteral("/tarvelo-synced.xml");
    {
        MainWindow w;
        syncedWindow(w);
        w.clearSession();
        EXPECT_EQ(readFile(temp), synced) << "Clear keeps the export";
    }
    {
        MainWindow w;
        syncedWindow(w);
        // Loading another timeline also discards the old result, so it must make the same
        // exception as Clear.
        w.setInputPath(write(QStringLiteral("next.xml"), smallTimeline("n.wav")));
        EXPECT_EQ(readFile(temp), synced) << "a new timeline keeps the export";
    }
    {
        // Not exported, but opened as the next timeline: read, not deleted.
        MainWindow w;
        // Uses the file the blocks above have left in place, so their order matters.
        w.tempOutputPath = temp;
        w.setInputPath(temp);
        EXPECT_EQ(readFile(temp), synced);
        ASSERT_EQ(w.timeline->clips.size(), 2);
        EXPECT_EQ(w.timeline->clips[0].clip.name, QStringLiteral("synced.wav"));
        // The window lets go of the file: as the input it is no longer a temporary result to be
        // deleted later.
        EXPECT_TRUE(w.tempOutputPath.isEmpty());
    }
    {
        // Plain temporary results still go.
        MainWindow w;
        w.tempOutputPath = folder + QStringLiteral("/tarvelo-other.xml");
        ASSERT_TRUE(writeFile(w.tempOutputPath, synced));
        // The input is a different file and nothing was exported, so no exception applies and the
        // temporary result is removed.
        w.inputPath = temp;
        w.clearSession();
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/tarvelo-other.xml")));
    }
}

TEST_F(MainWindowTest, NewTimelineDuringASyncCancelsItAndDropsItsResult)
{
    MainWindow w;
    TempOutputGuard guard{w};
    w.show();
    w.openFile(exampleTimeline());
    w.startSync();
    ASSERT_TRUE(w.runner->isRunning());
    // Noted now, because changing the input clears the field and the file could not be checked
    // afterwards.
    const QString oldOutput = w.tempOutputPath;
    const QString other = write(QStringLiteral("other.xml"), smallTimeline("other.wav"));
    // The window leaves the syncing state at once, although the runner may need a while to stop.
    w.setInputPath(other);
    EXPECT_EQ(w.inputPath, other);
    EXPECT_TRUE(w.tempOutputPath.isEmpty());
    EXPECT_FALSE(w.timeline->syncing);

    ASSERT_TRUE(spinUntil([&] { return !w.runner->isRunning(); }, 120000));
    // Delivers a finished signal that may still be queued, so the checks below see the window
    // after it was handled.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.tempOutputPath.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(oldOutput));
    // The old run's end must not write its own message or clips over the timeline that was loaded
    // meanwhile.
    EXPECT_EQ(statusText(w), QStringLiteral("Press Synchronize to match audio"));
    EXPECT_EQ(statusState(w), QStringLiteral("ready"));
    EXPECT_EQ(w.unmatchedCount, 0);
    ASSERT_EQ(w.timeline->clips.size(), 2);
    EXPECT_EQ(w.timeline->clips[0].clip.name, QStringLiteral("other.wav"));
    EXPECT_TRUE(w.syncButton->isEnabled());
    EXPECT_FALSE(w.exportButton->isEnabled());
    EXPECT_FALSE(w.cancelButton->isEnabled());

    // The next sync is adopted as usual.
    w.onSyncStarted();
    // Had the window gone on ignoring the runner after the dropped run, the state would still be
    // ready.
    EXPECT_EQ(statusState(w), QStringLiteral("running"));
}

TEST_F(MainWindowTest, FailedAndCancelledSyncs)
{
    MainWindow w;
    w.inputPath = write(QStringLiteral("cut.xml"), smallTimeline("a.wav"));
    // A result left by an earlier sync, together with the count set below, shows what a failure
    // has to clean up.
    w.tempOutputPath = folder + QStringLiteral("/stale.xml");
    ASSERT_TRUE(writeFile(w.tempOutputPath, "x"));
    w.unmatchedCount = 3;
    // Calls the handler directly, so no engine run is needed to reach the failure path.
    w.onSyncFinished(false, QString(), QStringLiteral("Failed to read input file"));
    EXPECT_EQ(statusText(w), QStringLiteral("Failed to read input file"));
    EXPECT_EQ(statusState(w), QStringLiteral("error"));
    EXPECT_EQ(w.timeline->statusNote, QStringLiteral("Failed to read input file"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/stale.xml")));
    EXPECT_TRUE(w.tempOutputPath.isEmpty());
    EXPECT_EQ(w.unmatchedCount, 0);
    EXPECT_EQ(w.progressBar->value(), 0);

    // Arrives with no temporary file left to delete. A cancelled run gets the error state as well,
    // and Synchronize is available again.
    w.onSyncFinished(false, QString(), QStringLiteral("Cancelled."));
    EXPECT_EQ(statusText(w), QStringLiteral("Cancelled."));
    EXPECT_EQ(statusState(w), QStringLiteral("error"));
    EXPECT_TRUE(w.syncButton->isEnabled());
}

TEST_F(MainWindowTest, UnmatchedSuffixAndLink)
{
    MainWindow w;
    // Zero gives no suffix at all, one takes the singular and two the plural.
    w.unmatchedCount = 0;
    EXPECT_TRUE(w.unmatchedStatusSuffix().isEmpty());
    w.unmatchedCount = 1;
    EXPECT_EQ(w.unmatchedStatusSuffix(), QStringLiteral(" · 1 clip not audio-matched"));
    w.unmatchedCount = 2;
    EXPECT_EQ(w.unmatchedStatusSuffix(), QStringLiteral(" · 2 clips not audio-matched"));

    // A synced result with two clips the engine did not place by audio.
    const QString synced = write(QStringLiteral("synced.xml"), smallTimeline("a.wav"));
    w.inputPath = synced;
    w.runner->matches.clear();
    // Filled by hand in place of an engine run. The names are those of the two clips in the
    // timeline, and both are marked as not placed by audio, which gives the count of 2.
    for (const char* name : {"a.wav", "second.wav"}) {
        EngineClipMatch m;
        m.clipName = QString::fromUtf8(name);
        m.kind = QStringLiteral("audio");
        m.synced = false;
        w.runner->matches.append(m);
    }
    w.onSyncFinished(true, synced, QStringLiteral("Sync complete."));
    EXPECT_EQ(w.unmatchedCount, 2);
    // The suffix checked above is plain text; in the status line the count becomes a link, while
    // the separator stays outside it.
    EXPECT_EQ(statusText(w),
              QStringLiteral("Press Export XML to keep the synced file · <a href=\"unmatched\" "
                             "style=\"color:#DC4440;text-decoration:underline;\">2 clips not audio-matched</a>"));
    w.tempOutputPath.clear(); // the test's own file
}

TEST_F(MainWindowTest, CommandLineTimelineOpensFromTheEventLoop)
{
    const QString upper = write(QStringLiteral("CUT.XML"), smallTimeline("a.wav"));
    // argv points into these byte arrays, so they must outlive the calls that use it.
    const QByteArray upperArg = upper.toLocal8Bit();
    const QByteArray other = write(QStringLiteral("cut.txt"), smallTimeline("a.wav")).toLocal8Bit();
    char program[] = "tarvelo";
    {
        char* argv[] = {program, const_cast<char*>(upperArg.constData()), nullptr};
        EXPECT_EQ(commandLineTimeline(2, argv), upper);
        MainWindow w;
        openCommandLineTimeline(w, 2, argv);
        // The call just schedules the opening: the input is still empty here and is set once the
        // event loop runs.
        EXPECT_TRUE(w.inputPath.isEmpty());
        ASSERT_TRUE(spinUntil([&] { return !w.inputPath.isEmpty(); }, 5000));
        EXPECT_EQ(w.inputPath, upper);
    }
    {
        char* argv[] = {program, const_cast<char*>(other.constData()), const_cast<char*>(upperArg.constData()),
                        nullptr};
        // The first argument alone is considered. It is a text file, so the timeline in second
        // place is not used.
        EXPECT_TRUE(commandLineTimeline(3, argv).isEmpty());
        MainWindow w;
        openCommandLineTimeline(w, 3, argv);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.inputPath.isEmpty());
        EXPECT_EQ(statusState(w), QStringLiteral("idle"));
    }
    // Like the argv of main(), the array ends with a null pointer that the count leaves out. With
    // the program name alone there is no timeline to open.
    char* only[] = {program, nullptr};
    EXPECT_TRUE(commandLineTimeline(1, only).isEmpty());
}

} // namespace
