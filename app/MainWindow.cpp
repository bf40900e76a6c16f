/*
 * The main window: it loads a timeline, has SyncRunner synchronize it into a temporary file, shows
 * the result and exports a copy. Three paths carry the session: inputPath, tempOutputPath for the
 * synced but unsaved result, and exportedPath for the saved one. Files from the menu, a drop or
 * the command line all pass through setInputPath, while runner signals drive the view during and
 * after a sync. Whatever changes a path or the running state must end in updateActionState, which
 * derives all button and menu states from them. discardRunningSync marks a sync whose timeline was
 * replaced, so its late signals are ignored.
 */
#include "MainWindow.h"

#include "AnnouncementBanner.h"
#include "AppLook.h"
#include "DropZone.h"
#include "SyncRunner.h"
#include "timeline/TimelineMarking.h"
#include "timeline/TimelineParsers.h"
#include "timeline/TimelineView.h"
#include "timeline/WaveformProvider.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

namespace {

constexpr int kButtonHeight = 36;
// One mebibyte per read, so memory use does not grow with the file.
constexpr qint64 kCopyChunk = 1 << 20;

bool isTimelineFileName(const QString& path)
{
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".xml")) || lower.endsWith(QLatin1String(".fcpxml"));
}

// The object name selects the look in the style sheet, and restyleButton later swaps it. With Tab
// focus alone, a mouse click does not move the keyboard focus to the button.
QPushButton* makeButton(const QString& text, const QString& objectName, const QString& toolTip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFixedHeight(kButtonHeight);
    button->setFocusPolicy(Qt::TabFocus);
    button->setToolTip(toolTip);
    return button;
}

// The whole of source into destination through QSaveFile: a temporary file beside the
// destination, renamed over it only once everything is written.
bool copyThroughSaveFile(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        // An empty chunk alone may just mean the end of the file; together with an error it means
        // a failed read.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            // After cancelWriting, commit returns false and leaves the destination as it was, so
            // both failure paths can simply break out to the common return.
            out.cancelWriting();
            break;
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            break;
        }
    }
    return out.commit();
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // Must exist before updateActionState, which asks it whether a sync is running.
    runner = new SyncRunner(this);
    ensureAppResources();
    setWindowTitle(tr("Tarvelo"));
    setWindowIcon(QIcon(renderLogoPixmap(128)));
    setMinimumSize(1100, 620);
    resize(1400, 780);
    setAcceptDrops(true);

    // The order matters: updateActionState touches menu actions as well as buttons, so both
    // builders must have run.
    buildMenu();
    buildUi();
    applyStyle();
    updateActionState();

    // Delayed so the window can come up first. With the banner as context, the call is dropped if
    // the banner is destroyed earlier.
    QTimer::singleShot(200, banner, &AnnouncementBanner::fetchLatest);

    connect(dropZone, &DropZone::fileDropped, this, &MainWindow::setInputPath);
    connect(dropZone, &DropZone::browseRequested, this, &MainWindow::browseForXml);
    connect(timeline, &TimelineView::fileDropped, this, &MainWindow::setInputPath);
    connect(timeline, &TimelineView::browseRequested, this, &MainWindow::browseForXml);
    connect(syncButton, &QPushButton::clicked, this, &MainWindow::startSync);
    connect(cancelButton, &QPushButton::clicked, this, &MainWindow::cancelSync);
    connect(exportButton, &QPushButton::clicked, this, &MainWindow::saveOutputAs);
    connect(revealButton, &QPushButton::clicked, this, &MainWindow::revealOutput);
    connect(clearButton, &QPushButton::clicked, this, &MainWindow::clearSession);

    // Created after the constructor's first updateActionState call, which is why that method
    // checks the pointer. It stays disabled except during a sync, leaving Escape free for other
    // uses.
    escapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escapeShortcut->setContext(Qt::WindowShortcut);
    escapeShortcut->setEnabled(false);
    connect(escapeShortcut, &QShortcut::activated, this, [this] {
        if (runner->isRunning())
            runner->cancel();
    });

    connect(runner, &SyncRunner::logLine, this, &MainWindow::onLogLine);
    connect(runner, &SyncRunner::stageDumpReady, this, &MainWindow::onStageDump);
    connect(runner, &SyncRunner::started, this, &MainWindow::onSyncStarted);
    connect(runner, &SyncRunner::finished, this, &MainWindow::onSyncFinished);
    // "unmatched" is the href setStatus puts around the count of unmatched clips.
    connect(statusLabel, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String("unmatched"))
            timeline->openUnmatchedList();
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenu()
{
    QMenu* file = menuBar()->addMenu(tr("File"));
    openAction = file->addAction(tr("Open Timeline…"));
    openAction->setShortcut(QKeySequence::Open);
    connect(openAction, &QAction::triggered, this, &MainWindow::browseForXml);
    exportAction = file->addAction(tr("Export XML…"));
    exportAction->setShortcut(QKeySequence::Save);
    connect(exportAction, &QAction::triggered, this, &MainWindow::saveOutputAs);
    revealAction = file->addAction(tr("Show in Folder"));
    connect(revealAction, &QAction::triggered, this, &MainWindow::revealOutput);
    file->addSeparator();
    clearAction = file->addAction(tr("Clear"));
    connect(clearAction, &QAction::triggered, this, &MainWindow::clearSession);

    QMenu* sync = menuBar()->addMenu(tr("Sync"));
    syncAction = sync->addAction(tr("Synchronize"));
    syncAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(syncAction, &QAction::triggered, this, &MainWindow::startSync);
    cancelAction = sync->addAction(tr("Cancel"));
    connect(cancelAction, &QAction::triggered, this, &MainWindow::cancelSync);
    sync->addSeparator();
    QMenu* quality = sync->addMenu(tr("Quality"));
    qualityGroup = new QActionGroup(this);
    qualityGroup->setExclusive(true);
    // Each action carries its level as data for selectedQuality to read back. Level 4 starts
    // checked, matching that method's fallback.
    for (int level = 1; level <= 4; ++level) {
        QAction* action = quality->addAction(QString::number(level));
        action->setCheckable(true);
        action->setData(level);
        action->setChecked(level == 4);
        qualityGroup->addAction(action);
    }

    QMenu* view = menuBar()->addMenu(tr("View"));
    zoomInAction = view->addAction(tr("Zoom In"));
    // The second shortcut lets Ctrl with the equals key zoom in on keyboards where plus needs
    // Shift.
    zoomInAction->setShortcuts({QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    // The menu is built before the timeline view exists, so the zoom handlers look the pointer up
    // when triggered.
    connect(zoomInAction, &QAction::triggered, this, [this] {
        if (timeline)
            timeline->zoomIn();
    });
    zoomOutAction = view->addAction(tr("Zoom Out"));
    zoomOutAction->setShortcut(QKeySequence::ZoomOut);
    connect(zoomOutAction, &QAction::triggered, this, [this] {
        if (timeline)
            timeline->zoomOut();
    });
    fitAction = view->addAction(tr("Fit Timeline"));
    fitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(fitAction, &QAction::triggered, this, [this] {
        if (timeline)
            timeline->fitToWidth();
    });
}

void MainWindow::buildUi()
{
    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("Root"));
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);

    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    auto* logo = new QLabel(root);
    logo->setPixmap(renderLogoPixmap(40));
    logo->setFixedSize(40, 40);
    logo->setAccessibleName(tr("Tarvelo"));
    top->addWidget(logo, 0, Qt::AlignVCenter);
    auto* title = new QLabel(tr("Tarvelo"), root);
    title->setObjectName(QStringLiteral("BrandTitle"));
    top->addWidget(title, 0, Qt::AlignVCenter);
    dropZone = new DropZone(root);
    top->addWidget(dropZone, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 0, 0, 0);
    const QString primary = QStringLiteral("PrimaryButton");
    const QString ghost = QStringLiteral("GhostButton");
    syncButton = makeButton(tr("Synchronize"), primary, tr("Match audio to video on this timeline"), root);
    syncButton->setMinimumWidth(108);
    syncButton->setDefault(true);
    cancelButton = makeButton(tr("Cancel"), ghost, tr("Stop the current sync"), root);
    exportButton = makeButton(tr("Export XML"), ghost, tr("Export the synced XML"), root);
    exportButton->setMinimumWidth(108);
    revealButton = makeButton(tr("Show in Folder"), ghost, tr("Show the saved XML in its folder"), root);
    clearButton = makeButton(tr("Clear"), ghost, tr("Remove the current timeline"), root);
    for (QPushButton* button : {syncButton, cancelButton, exportButton, revealButton, clearButton})
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    top->addLayout(buttons);
    column->addLayout(top);

    banner = new AnnouncementBanner(root);
    column->addWidget(banner);

    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(10);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusLabel = new QLabel(root);
    statusLabel->setObjectName(QStringLiteral("StatusLine"));
    statusLabel->setProperty("state", QStringLiteral("idle"));
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLabel->setMinimumWidth(120);
    // Rich text makes the link possible, and it means any text put here must be escaped first, as
    // setStatus does.
    statusLabel->setTextFormat(Qt::RichText);
    // With external opening off, a click arrives as linkActivated and the window handles it.
    statusLabel->setOpenExternalLinks(false);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                         Qt::LinksAccessibleByKeyboard);
    statusLabel->setText(tr("Drop a timeline XML to start").toHtmlEscaped());
    statusRow->addWidget(statusLabel, 0, Qt::AlignVCenter);
    progressBar = new QProgressBar(root);
    progressBar->setTextVisible(false);
    // Range 0 to 1 with value 0 is the resting state, an empty bar. A range of 0 to 0 would show
    // the moving busy indicator instead, which onSyncStarted uses.
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    progressBar->setFixedHeight(3);
    progressBar->setAccessibleName(tr("Sync progress"));
    statusRow->addWidget(progressBar, 1, Qt::AlignVCenter);
    column->addLayout(statusRow);

    timeline = new TimelineView(root);
    timeline->setMinimumHeight(360);
    // Parented to the view it serves, so both go away together.
    waveforms = new WaveformProvider(timeline);
    timeline->setWaveformSource(waveforms);
    column->addWidget(timeline, 1);

    setCentralWidget(root);
}

void MainWindow::applyStyle()
{
    const QString sheet = appStyleSheet();
    if (!sheet.isEmpty())
        setStyleSheet(sheet);
}

// Recomputes every state from the paths and the runner instead of tracking changes, so calling it
// again does no harm.
void MainWindow::updateActionState()
{
    const bool input = !inputPath.isEmpty();
    const bool running = runner->isRunning();
    // The files are checked on disk as well, because tempOutputPath is set before the sync has
    // written anything and either file may be deleted from outside.
    const bool temp = !tempOutputPath.isEmpty() && QFileInfo::exists(tempOutputPath);
    const bool exported = !exportedPath.isEmpty() && QFileInfo::exists(exportedPath);

    for (QPushButton* b : {syncButton, clearButton})
        b->setEnabled(input && !running);
    for (QAction* a : {syncAction, clearAction})
        a->setEnabled(input && !running);
    cancelButton->setEnabled(running);
    cancelAction->setEnabled(running);
    if (escapeShortcut)
        escapeShortcut->setEnabled(running);
    dropZone->setEnabled(!running);
    openAction->setEnabled(!running);
    for (QAction* a : qualityGroup->actions())
        a->setEnabled(!running);
    // An exported file is enough on its own: exportTo falls back to it when the temporary one is
    // gone.
    exportButton->setEnabled((temp || exported) && !running);
    exportAction->setEnabled((temp || exported) && !running);
    revealButton->setEnabled(exported && !running);
    revealAction->setEnabled(exported && !running);

    // A synced but unsaved result makes Export the highlighted default button. Before a sync,
    // during it and after an export, Synchronize has that role.
    if (temp && !exported && !running) {
        restyleButton(syncButton, QStringLiteral("GhostButton"));
        restyleButton(exportButton, QStringLiteral("PrimaryButton"));
        exportButton->setDefault(true);
    } else {
        restyleButton(syncButton, QStringLiteral("PrimaryButton"));
        restyleButton(exportButton, QStringLiteral("GhostButton"));
        syncButton->setDefault(true);
    }
}

// Changing the object name does not make Qt match the style sheet rules again, so the button is
// unpolished and polished by hand. The early return spares that work when nothing changes.
void MainWindow::restyleButton(QPushButton* button, const QString& objectName)
{
    if (button->objectName() == objectName)
        return;
    button->setObjectName(objectName);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

// Finds the unmatched wording inside the text and turns it into a link. With unmatchedCount at 3,
// the link starts where "3 clips not audio-matched" begins; whatever follows it in the text is
// dropped, so the wording must come last. unmatchedCount must be up to date before the call.
void MainWindow::setStatus(const QString& text, const QString& state)
{
    const QString link = unmatchedCount == 1 ? tr("1 clip not audio-matched")
                                             : tr("%1 clips not audio-matched").arg(unmatchedCount);
    const qsizetype at = unmatchedCount > 0 ? text.indexOf(link) : -1;
    if (at >= 0) {
        statusLabel->setText(text.left(at).toHtmlEscaped() +
                             QStringLiteral("<a href=\"unmatched\" style=\"color:#DC4440;text-decoration:underline;\">") +
                             link.toHtmlEscaped() + QStringLiteral("</a>"));
    } else {
        statusLabel->setText(text.toHtmlEscaped());
    }
    // The style sheet can select on this property, but a changed value takes effect only after
    // repolishing.
    statusLabel->setProperty("state", state);
    statusLabel->style()->unpolish(statusLabel);
    statusLabel->style()->polish(statusLabel);
    timeline->setHudState(state);
}

// Apart from the leading separator, the wording must equal the link text in setStatus,
// translations included; otherwise setStatus finds no match and shows plain text.
QString MainWindow::unmatchedStatusSuffix() const
{
    if (unmatchedCount < 1)
        return {};
    if (unmatchedCount == 1)
        return tr(" · 1 clip not audio-matched");
    return tr(" · %1 clips not audio-matched").arg(unmatchedCount);
}

void MainWindow::onLogLine(const QString& line)
{
    // Lines of a sync whose timeline was replaced would flash clips that are not shown.
    if (discardRunningSync)
        return;
    // Captures the names on both sides of an arrow, each ending at a space or an opening
    // parenthesis. "done A01 (ok) <-> T07 (x)" gives A01 and T07.
    static const QRegularExpression re(QStringLiteral("done\\s+([^\\s(]+).*?<->\\s*([^\\s(]+)"));
    static const QRegularExpression matchProgress(QStringLiteral("\\[MATCH\\s+(\\d+)/(\\d+)\\]"));

    const QRegularExpressionMatch pair = re.match(line);
    if (pair.hasMatch())
        timeline->lockPair(pair.captured(1), pair.captured(2));

    // "[MATCH 3/12]" gives 3 and 12, so the bar runs from 0 to 12 and stands at 3.
    const QRegularExpressionMatch progress = matchProgress.match(line);
    if (progress.hasMatch()) {
        bool okCurrent = false;
        bool okTotal = false;
        int current = progress.captured(1).toInt(&okCurrent);
        int total = progress.captured(2).toInt(&okTotal);
        // The pattern admits digits only, so conversion fails just when the number is too large
        // for an int. It then counts as zero.
        if (!okCurrent)
            current = 0;
        if (!okTotal)
            total = 0;
        timeline->setMatchProgress(current, total);
        const QString text = tr("Matching %1 of %2").arg(progress.captured(1), progress.captured(2));
        timeline->setStatusNote(text);
        // A total of zero would set the range 0 to 0 and turn the bar into a busy indicator, so
        // the bar is left alone.
        if (total > 0) {
            progressBar->setRange(0, total);
            progressBar->setValue(current);
        }
        setStatus(text, QStringLiteral("running"));
    }
}

void MainWindow::onStageDump(const QString& jsonPath)
{
    if (discardRunningSync)
        return;
    const TimelineSnapshot snapshot = StageDumpParser::parseFile(jsonPath);
    // A dump without clips keeps the picture already shown instead of blanking the view.
    if (snapshot.clips.isEmpty())
        return;
    timeline->setSnapshot(snapshot, true);
    timeline->setStatusNote(tr("Stage · %1").arg(QFileInfo(jsonPath).completeBaseName()));
}

// Parses the file, applies the per-clip outcomes and only then counts, since the count depends on
// the audioMatch values those outcomes set. Callers showing unmatchedStatusSuffix must call this
// first. A freshly opened timeline passes an empty list of outcomes.
bool MainWindow::loadTimelineFromXml(const QString& path, bool animate, const QList<EngineClipMatch>& outcomes)
{
    TimelineSnapshot snapshot = XmlTimelineParser::parseFile(path);
    if (snapshot.clips.isEmpty()) {
        unmatchedCount = 0;
        timeline->setHudState(QStringLiteral("error"));
        timeline->setStatusNote(tr("Could not read clips from that XML. Export FCP7 XML or FCPXML and try again."));
        return false;
    }
    applyEngineAudioMatch(snapshot, outcomes);
    unmatchedCount = 0;
    for (const TimelineClip& clip : snapshot.clips)
        if (clip.audioMatch == 2)
            ++unmatchedCount;
    timeline->setSnapshot(snapshot, animate);
    return true;
}

// Gives up the temporary result and deletes its file, unless that same file is also the exported
// one or the one named by keep, as when the user opens the synced file itself. The path is cleared
// in either case, so a spared file is no longer treated as temporary. It compares with
// exportedPath, so callers clear that afterwards.
void MainWindow::removeTempOutput(const QString& keep)
{
    if (!tempOutputPath.isEmpty() && QFileInfo::exists(tempOutputPath)) {
        const QString temp = QFileInfo(tempOutputPath).canonicalFilePath();
        auto isTemp = [&temp](const QString& other) {
            // Canonical paths make links and different spellings compare equal. The path of a
            // missing file comes back empty and cannot match, since the temporary file exists at
            // this point.
            return !other.isEmpty() && QFileInfo(other).canonicalFilePath() == temp;
        };
        if (!isTemp(exportedPath) && !isTemp(keep))
            QFile::remove(tempOutputPath);
    }
    tempOutputPath.clear();
}

void MainWindow::openFile(const QString& path)
{
    setInputPath(path);
}

void MainWindow::setInputPath(const QString& path)
{
    if (path.isEmpty())
        return;
    // A sync of the previous timeline must not end up as the result of this one.
    if (runner->isRunning()) {
        // Set before cancel, so onSyncFinished finds it set even if the finished signal arrives
        // during that call.
        discardRunningSync = true;
        runner->cancel();
        timeline->setSyncing(false);
        progressBar->setRange(0, 1);
        progressBar->setValue(0);
    }
    // The new path is passed as keep, because the chosen file may be the temporary result. This
    // must come before exportedPath is cleared.
    removeTempOutput(path);
    inputPath = path;
    exportedPath.clear();
    unmatchedCount = 0;
    dropZone->setFilePath(path);
    // Shown first as the normal case; the failure branch below replaces it.
    setStatus(tr("Press Synchronize to match audio"), QStringLiteral("ready"));
    if (loadTimelineFromXml(path, false, {}))
        timeline->setStatusNote(tr("Unsynced — press Synchronize"));
    else
        setStatus(tr("Could not read that XML. Export FCP7 or FCPXML and try again."), QStringLiteral("error"));
    updateActionState();
}

void MainWindow::browseForXml()
{
    // The dialog opens in the folder of the current timeline, or in the home folder when there is
    // none.
    const QString start = inputPath.isEmpty() ? QDir::homePath() : QFileInfo(inputPath).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Open Timeline XML"), start,
                                                        tr("Timeline XML (*.xml *.fcpxml);;All Files (*)"));
    if (!chosen.isEmpty())
        setInputPath(chosen);
}

// Accepts any drag that carries URLs; whether one of them is a timeline is decided in dropEvent.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // The first local file with a timeline extension wins, and the remaining URLs are not
        // looked at.
        if (isTimelineFileName(path)) {
            setInputPath(path);
            event->acceptProposedAction();
            return;
        }
    }
}

// Falls back to 4 when nothing is checked or the stored data is not a number from 1 to 4.
int MainWindow::selectedQuality() const
{
    const QAction* checked = qualityGroup->checkedAction();
    if (!checked)
        return 4;
    bool ok = false;
    const int level = checked->data().toInt(&ok);
    return ok && level >= 1 && level <= 4 ? level : 4;
}

void MainWindow::startSync()
{
    if (inputPath.isEmpty() || runner->isRunning())
        return;
    // The previous result goes first, while exportedPath still protects a file that was exported
    // onto itself.
    removeTempOutput();
    exportedPath.clear();
    // A flag left over from an earlier sync would make this one's result be thrown away.
    discardRunningSync = false;
    // A fresh UUID gives each run its own file, so results of two runs or two windows do not
    // collide.
    tempOutputPath = QDir(QDir::tempPath())
                         .filePath(QStringLiteral("tarvelo-%1.xml").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    timeline->setStatusNote(tr("Matching audio…"));
    // The running state of the window is set in onSyncStarted, when the runner reports its start,
    // and not here.
    runner->start(inputPath, tempOutputPath, selectedQuality(), QStringLiteral("rules"));
}

void MainWindow::cancelSync()
{
    runner->cancel();
}

void MainWindow::onSyncStarted()
{
    // Shows the busy indicator until the first match line in the log supplies a total.
    progressBar->setRange(0, 0);
    setStatus(tr("Syncing…"), QStringLiteral("running"));
    timeline->setSyncing(true);
    timeline->setMatchProgress(0, 0);
    timeline->setStatusNote(tr("Matching audio…"));
    updateActionState();
}

// Ends a sync in one of three ways: a discarded run deletes its output and leaves the new
// timeline's status alone, a success adopts the output as the unsaved result, and a failure
// removes what was written. The first of these, like a cancelled run, returns without the sound.
void MainWindow::onSyncFinished(bool ok, const QString& outputPath, const QString& message)
{
    if (discardRunningSync) {
        // The timeline changed while this sync ran: its output belongs to no shown timeline.
        discardRunningSync = false;
        if (!outputPath.isEmpty() && QFileInfo::exists(outputPath))
            QFile::remove(outputPath);
        timeline->setSyncing(false);
        progressBar->setRange(0, 1);
        progressBar->setValue(0);
        updateActionState();
        return;
    }
    timeline->setSyncing(false);
    progressBar->setRange(0, 1);
    if (ok) {
        progressBar->setValue(1);
        tempOutputPath = outputPath;
        exportedPath.clear();
        // Must run before setStatus, because it sets the unmatchedCount that the suffix and the
        // link are built from.
        loadTimelineFromXml(outputPath, true, runner->clipMatches());
        setStatus(tr("Press Export XML to keep the synced file") + unmatchedStatusSuffix(), QStringLiteral("done"));
        timeline->setStatusNote(tr("Synced — not exported yet"));
    } else {
        progressBar->setValue(0);
        removeTempOutput();
        // Reset before setStatus, so an error message is not searched for a stale count.
        unmatchedCount = 0;
        setStatus(message, QStringLiteral("error"));
        timeline->setStatusNote(message);
        // Relies on the runner's exact, untranslated text. A cancel is the user's own action, so
        // it gets no beep.
        if (message == QLatin1String("Cancelled.")) {
            updateActionState();
            return;
        }
    }
    notifySound();
    updateActionState();
}

void MainWindow::notifySound()
{
    // The platform's notification beep; an offscreen session has no speaker to ring.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QApplication::beep();
}

// A repeated export suggests the place used last; the first one suggests a path derived from the
// input file.
QString MainWindow::suggestedExportPath() const
{
    if (!exportedPath.isEmpty())
        return exportedPath;
    if (!inputPath.isEmpty())
        return SyncRunner::defaultOutputPath(inputPath);
    return {};
}

void MainWindow::saveOutputAs()
{
    // The same choice as in exportTo, made here already so that no dialog opens when there is
    // nothing to export.
    const QString source =
        !tempOutputPath.isEmpty() && QFileInfo::exists(tempOutputPath) ? tempOutputPath : exportedPath;
    if (source.isEmpty() || !QFileInfo::exists(source))
        return;
    const QString destination =
        QFileDialog::getSaveFileName(this, tr("Export XML"), suggestedExportPath(), tr("XML (*.xml);;All Files (*)"));
    if (destination.isEmpty())
        return;
    exportTo(destination);
}

bool MainWindow::exportTo(const QString& destination)
{
    // The temporary result is preferred; once it is gone, the last exported file serves as the
    // source, so another copy can still be made.
    const QString source =
        !tempOutputPath.isEmpty() && QFileInfo::exists(tempOutputPath) ? tempOutputPath : exportedPath;
    if (source.isEmpty() || !QFileInfo::exists(source) || destination.isEmpty())
        return false;

    // Compared by canonical path: another spelling of the synced file itself must not be
    // overwritten with itself (or deleted first).
    const QString sourceCanonical = QFileInfo(source).canonicalFilePath();
    const QString destinationCanonical = QFileInfo(destination).canonicalFilePath();
    // A destination that does not exist yet has an empty canonical path and counts as a different
    // file. When both are the same, the copy is skipped and the export still succeeds.
    const bool sameFile = !destinationCanonical.isEmpty() && destinationCanonical == sourceCanonical;
    if (!sameFile && !copyThroughSaveFile(source, destination)) {
        const QString failure = tr("Could not export to that path");
        setStatus(failure, QStringLiteral("error"));
        timeline->setStatusNote(failure);
        // exportedPath stays as it was, so an earlier export can still be shown in its folder.
        return false;
    }
    // The temporary file is kept, and later exports read from it again. With exportedPath set,
    // updateActionState makes Synchronize the highlighted button once more.
    exportedPath = destination;
    setStatus(tr("Exported. Show in Folder to get the file.") + unmatchedStatusSuffix(), QStringLiteral("done"));
    timeline->setStatusNote(tr("Synced · exported"));
    updateActionState();
    return true;
}

void MainWindow::revealOutput()
{
    if (exportedPath.isEmpty())
        return;
    // Opens the folder that holds the file, not the file itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(exportedPath).absolutePath()));
}

// Returns to the state before any file was opened. It does nothing during a sync, whose output
// file is still in use.
void MainWindow::clearSession()
{
    if (runner->isRunning())
        return;
    // Comes before exportedPath is cleared, so that an exported file which is the temporary one
    // itself survives.
    removeTempOutput();
    inputPath.clear();
    exportedPath.clear();
    unmatchedCount = 0;
    dropZone->clearFile();
    timeline->clear();
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    setStatus(tr("Drop a timeline XML to start"), QStringLiteral("idle"));
    updateActionState();
}
