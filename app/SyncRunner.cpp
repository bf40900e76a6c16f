#include "SyncRunner.h"

#include "model/Log.h"
#include "xml/TarveloSync.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <mutex>

namespace {

constexpr int kPreviousWorkerWaitMs = 1000;
constexpr int kReturningWorkerWaitMs = 100;

// Called on the logging thread while it holds the log mutex: convert and post, never wait.
void logSink(const char* line, void* ctx)
{
    if (!line || !ctx)
        return;
    auto* runner = static_cast<SyncRunner*>(ctx);
    const QString text = QString::fromUtf8(line, static_cast<qsizetype>(std::strlen(line)));
    QMetaObject::invokeMethod(
        runner, [runner, text] { emit runner->logLine(text); }, Qt::QueuedConnection);
}

// A QThread must not be destroyed while its thread runs. A worker that ends within waitMs is
// deleted (at once or from the event loop); one that does not deletes itself when it ends.
// Returns whether the worker had ended.
bool retireWorker(QThread* thread, int waitMs, bool deleteNow)
{
    if (thread->wait(waitMs)) {
        if (deleteNow)
            delete thread;
        else
            thread->deleteLater();
        return true;
    }
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished()) {
        // It ended between the wait and the connection; deleting it also drops the queued
        // deleteLater the connection may have posted.
        thread->wait();
        delete thread;
        return true;
    }
    return false;
}

} // namespace

// How the worker reaches the runner: cleared when the runner goes away, so that a worker
// still running then posts its result nowhere.
struct SyncRunner::Relay {
    std::mutex mutex;
    SyncRunner* runner = nullptr;
};

SyncRunner::SyncRunner(QObject* parent)
    : QObject(parent), watcher(new QFileSystemWatcher(this)), relay(std::make_shared<Relay>())
{
    relay->runner = this;
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &SyncRunner::onStageDirChanged);
}

SyncRunner::~SyncRunner()
{
    {
        std::lock_guard<std::mutex> lock(relay->mutex);
        relay->runner = nullptr;
    }
    if (running) {
        Log::info("Cancelling\u2026");
        TarveloSync::requestCancel();
    }
    if (worker) {
        QThread* thread = worker;
        worker = nullptr;
        if (!retireWorker(thread, kStopWaitMs, true))
            Log::warn("Sync worker still running %d ms after the cancel; it is left to end on its own", kStopWaitMs);
    }
    removeSink();
    cleanupStageDir();
}

void SyncRunner::start(const QString& inputPath, const QString& outputPath, int quality, const QString& engineName)
{
    if (running)
        return;
    cleanupStageDir();
    this->outputPath = outputPath;
    matches.clear();
    TarveloSync::clearCancel();

    QTemporaryDir staging;
    if (!staging.isValid()) {
        emit finished(false, QString(), QStringLiteral("Could not create staging directory."));
        return;
    }
    staging.setAutoRemove(false);
    stageDir = staging.path();
    watcher->addPath(stageDir);

    TarveloSyncRequest request;
    request.inputPath = inputPath.toStdString();
    request.outputPath = outputPath.toStdString();
    request.quality = quality;
    request.engine = TarveloSync::engineVersionFromName(engineName.toStdString());
    request.stageDumpDir = stageDir.toStdString();

    if (worker) {
        retireWorker(worker, kPreviousWorkerWaitMs, true);
        worker = nullptr;
    }
    running = true;
    Log::setSink(&logSink, this);
    emit started();

    std::shared_ptr<Relay> shared = relay;
    worker = QThread::create([shared, request] {
        const TarveloSyncResult result = TarveloSync::run(request);
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (SyncRunner* runner = shared->runner)
            QMetaObject::invokeMethod(
                runner, [runner, result] { runner->onWorkerResult(result); }, Qt::QueuedConnection);
    });
    worker->start();
}

void SyncRunner::cancel()
{
    if (!running)
        return;
    emit logLine(QStringLiteral("Cancelling\u2026"));
    TarveloSync::requestCancel();
}

QString SyncRunner::defaultOutputPath(const QString& filePath)
{
    const QFileInfo info(filePath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(" - tarvelo synced.xml");
}

void SyncRunner::onWorkerResult(const TarveloSyncResult& result)
{
    matches.clear();
    if (result.success) {
        matches.reserve(static_cast<qsizetype>(result.clips.size()));
        for (const TarveloClipSyncState& state : result.clips) {
            EngineClipMatch match;
            match.clipId = QString::fromStdString(state.clipId);
            match.clipName = QString::fromStdString(state.clipName);
            match.kind = QString::fromStdString(state.mediaType);
            match.mediaPath = QString::fromStdString(state.mediaPath);
            match.synced = state.synced;
            matches.append(match);
        }
    }
    finishOnUi(result.success, result.cancelled, QString::fromStdString(result.message));
}

void SyncRunner::finishOnUi(bool ok, bool cancelled, const QString& message)
{
    // A dump written just before the end is still announced before `finished`.
    onStageDirChanged(QString());
    const QString output = outputPath;
    cleanupStageDir();
    removeSink();
    running = false;
    if (worker) {
        // Its body has posted its last call and is returning.
        retireWorker(worker, kReturningWorkerWaitMs, false);
        worker = nullptr;
    }

    if (cancelled)
        emit finished(false, QString(), QStringLiteral("Cancelled."));
    else if (ok && !output.isEmpty() && QFileInfo::exists(output))
        emit finished(true, output, QStringLiteral("Sync complete."));
    else if (ok)
        emit finished(false, QString(), QStringLiteral("Sync finished but output file was not written."));
    else
        emit finished(false, QString(), message.isEmpty() ? QStringLiteral("Sync failed.") : message);
}

void SyncRunner::onStageDirChanged(const QString& path)
{
    Q_UNUSED(path);
    if (stageDir.isEmpty())
        return;
    // "*.json" only: a dump being written is "NN_name.json.tmp" until it is renamed.
    const QFileInfoList dumps =
        QDir(stageDir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (dumps.isEmpty())
        return;
    const QString newest = dumps.last().absoluteFilePath();
    if (newest == lastStageDump)
        return;
    lastStageDump = newest;
    emit stageDumpReady(newest);
}

void SyncRunner::cleanupStageDir()
{
    if (!stageDir.isEmpty()) {
        watcher->removePath(stageDir);
        QDir(stageDir).removeRecursively();
        stageDir.clear();
    }
    lastStageDump.clear();
}

void SyncRunner::removeSink()
{
    // Only our own: another runner may have installed itself since.
    std::lock_guard<std::mutex> lock(Log::g_logMutex);
    if (Log::g_sinkCtx == this) {
        Log::g_sink = nullptr;
        Log::g_sinkCtx = nullptr;
    }
}
