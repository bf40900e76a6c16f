#pragma once

#include "timeline/TimelineTypes.h"

#include <QMainWindow>
#include <QString>

class AnnouncementBanner;
class DropZone;
class QAction;
class QActionGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class SyncRunner;
class TimelineView;
class WaveformProvider;

// The program's one window: one input timeline, at most one sync at a time, the synced result
// in a temporary file until it is exported, and the place it was last exported to.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void openFile(const QString& path);
    void setInputPath(const QString& path);
    void browseForXml();
    void startSync();
    void cancelSync();
    // Export XML: asks for a destination, then exportTo.
    void saveOutputAs();
    // Copies the synced file to destination through a temporary file beside it; the same file
    // (by canonical path) is not copied and counts as exported. False when nothing was exported.
    bool exportTo(const QString& destination);
    void revealOutput();
    void clearSession();

    void onLogLine(const QString& line);
    void onStageDump(const QString& jsonPath);
    void onSyncStarted();
    void onSyncFinished(bool ok, const QString& outputPath, const QString& message);

    // The quality level of the next sync: the checked Quality entry when it is 1 to 4, else 4.
    int selectedQuality() const;
    QString unmatchedStatusSuffix() const;
    // The name Export XML offers.
    QString suggestedExportPath() const;

    SyncRunner* runner = nullptr;
    DropZone* dropZone = nullptr;
    QPushButton* syncButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* revealButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* clearButton = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    TimelineView* timeline = nullptr;
    WaveformProvider* waveforms = nullptr;
    AnnouncementBanner* banner = nullptr;
    QAction* openAction = nullptr;
    QAction* exportAction = nullptr;
    QAction* revealAction = nullptr;
    QAction* clearAction = nullptr;
    QAction* syncAction = nullptr;
    QAction* cancelAction = nullptr;
    QAction* zoomInAction = nullptr;
    QAction* zoomOutAction = nullptr;
    QAction* fitAction = nullptr;
    QActionGroup* qualityGroup = nullptr;
    // Escape cancels a running sync; off otherwise, so the view keeps Escape for its panel.
    QShortcut* escapeShortcut = nullptr;
    QString inputPath;
    QString tempOutputPath;
    QString exportedPath;
    int unmatchedCount = 0;
    // The running sync belongs to a timeline that was replaced: its result and its previews
    // are dropped.
    bool discardRunningSync = false;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenu();
    void buildUi();
    void applyStyle();
    void updateActionState();
    void setStatus(const QString& text, const QString& state);
    bool loadTimelineFromXml(const QString& path, bool animate, const QList<EngineClipMatch>& outcomes);
    void restyleButton(QPushButton* button, const QString& objectName);
    // Deletes the temporary synced file and forgets it; a file that is also the user's export
    // or the timeline about to be opened (keep) is only forgotten.
    void removeTempOutput(const QString& keep = QString());
    void notifySound();
};
