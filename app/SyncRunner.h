#pragma once

#include "timeline/TimelineTypes.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QFileSystemWatcher;
class QThread;
struct TarveloSyncResult;

// The window's side of one sync: runs the sync driver on a worker thread of its own, relays
// the log lines and the stage dumps of the run to the interface thread while it runs, and
// reports the end with one `finished`. One sync at a time.
class SyncRunner : public QObject {
    Q_OBJECT
public:
    explicit SyncRunner(QObject* parent = nullptr);
    // During a sync: raises the cancel flag and waits up to kStopWaitMs for the worker; a
    // worker still running then is left to end on its own and its result is dropped. Emits
    // nothing: the owner may already be half torn down.
    ~SyncRunner() override;

    // Ignored while a sync runs. engineName as TarveloSync::engineVersionFromName reads it.
    void start(const QString& inputPath, const QString& outputPath, int quality, const QString& engineName);
    void cancel();
    bool isRunning() const { return running; }
    // The per-clip outcomes of the last successful sync, in the driver's order.
    const QList<EngineClipMatch>& clipMatches() const { return matches; }

    // "<folder>/<name without its last suffix> - tarvelo synced.xml".
    static QString defaultOutputPath(const QString& filePath);

    static constexpr int kStopWaitMs = 8000;

    QThread* worker = nullptr;              // the current sync's thread; null when none
    QFileSystemWatcher* watcher = nullptr;  // child; watches stageDir while a sync runs
    QString outputPath;
    QString stageDir;                       // empty when there is no staging folder
    QString lastStageDump;
    QList<EngineClipMatch> matches;
    bool running = false;

signals:
    void started();
    void logLine(const QString& line);
    void stageDumpReady(const QString& jsonPath);
    void finished(bool ok, const QString& outputPath, const QString& message);

public slots:
    void onStageDirChanged(const QString& path);

public:
    void finishOnUi(bool ok, bool cancelled, const QString& message);
    void cleanupStageDir();

private:
    struct Relay;
    void onWorkerResult(const TarveloSyncResult& result);
    void removeSink();

    std::shared_ptr<Relay> relay;
};
