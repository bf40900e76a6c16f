#pragma once

#include "timeline/ClipRaster.h"
#include "timeline/TimelineTypes.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QLineF>

class EmptyState;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class WaveformPeaksSource;

// The timeline canvas: ruler, track headers and lanes, clips with waveforms, lock bands, the
// HUD line, a zoom bar, the panel of clips that audio did not match and the empty-state card.
// All coordinates are viewport pixels; frames are frames of the snapshot's rate.
class TimelineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct DisplayClip {
        TimelineClip clip;
        double shownStart = 0;
        double shownEnd = 0;
        double targetStart = 0;
        double targetEnd = 0;
        double flash = 0;
    };

    struct LockFlash {
        QString nameA;
        QString nameB;
        double intensity = 1.0;
    };

    explicit TimelineView(QWidget* parent = nullptr);
    ~TimelineView() override;

    // The source of waveform peaks for audio clips: the view's own WaveformProvider after
    // construction; another source is not owned; null shows no waveforms.
    void setWaveformSource(WaveformPeaksSource* source);

    void setSnapshot(TimelineSnapshot const& snapshot, bool animate);
    void clear();

    void zoomIn();
    void zoomOut();
    void fitToWidth();
    void setPxPerFrame(double px, QPoint const& anchor);
    void applyZoom(double factor, QPoint const& anchor);

    void openUnmatchedList();
    void closeUnmatchedPanel();
    void showUnmatchedAt(int position);
    void stepUnmatched(int delta);
    void revealClip(int clipIndex);

    void setStatusNote(QString const& text);
    void setHudState(QString const& text);
    void setMatchProgress(int done, int total);
    void setSyncing(bool on);
    void lockPair(QString const& a, QString const& b);
    void highlightClipName(QString const& name);
    void tickAnimation();

    static bool isAcceptedXml(QString const& path);

    // Geometry.
    double framesToX(double frames) const;
    QRectF clipRect(DisplayClip const& c, int row) const;
    int trackRowForClip(DisplayClip const& c) const;
    int clipIndexAt(QPoint p) const;
    int trackRowAt(QPoint p) const;
    int contentWidth() const;
    int contentHeight() const;
    QPoint defaultZoomAnchor() const;
    double fitPxPerFrame() const;
    QList<int32_t> indicesMatching(QString const& name) const;

    // Ruler major step in frames for the current zoom and rate.
    double rulerMajorStep() const;

    // Display state.
    QList<DisplayClip> clips;
    QList<TimelineTrack> tracks;
    QList<LockFlash> lockFlashes;
    QString sequenceName;
    QString statusNote;
    QString hudState;
    double fps = 24.0;
    int64_t durationFrames = 0;
    double pxPerFrame = 0.08;
    int32_t matchDone = 0;
    int32_t matchTotal = 0;
    int32_t hoverClip = -1;
    int32_t hoverTrack = -1;
    int32_t selectedClip = -1;
    int32_t unmatchedCursor = -1;
    bool syncing = false;
    QList<int32_t> unmatchedIndices;
    QHash<QString, int32_t> clipKeyIndex;
    QTimer* animTimer = nullptr;
    WaveformPeaksSource* waveforms = nullptr;
    EmptyState* emptyState = nullptr;
    QWidget* zoomBar = nullptr;
    QPushButton* zoomOutButton = nullptr;
    QPushButton* fitButton = nullptr;
    QPushButton* zoomInButton = nullptr;
    QWidget* unmatchedPanel = nullptr;
    QLabel* unmatchedTitle = nullptr;
    QListWidget* unmatchedList = nullptr;
    QPushButton* prevButton = nullptr;
    QPushButton* jumpButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* closeButton = nullptr;

signals:
    void fileDropped(QString path);
    void browseRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QImage clipLayer; // clip boxes of the last paint, in device pixels
    ClipBoxCache clipBoxes;

    void buildZoomBar();
    void buildUnmatchedPanel();
    void updateScrollRanges();
    void updateZoomBarState();
    void layoutZoomBar();
    void layoutEmptyState();
    void layoutUnmatchedPanel();
    void rebuildUnmatchedIndices();
    void refreshUnmatchedPanel();
    void ensureAnimationTimer();
    void requestWaveforms();
    void onViewportMouseMove(QMouseEvent* event);
    void paintViewport(QPaintEvent* event);
    void drawRuler(QPainter& p, QRect const& viewportRect) const;
    void drawLockBands(QPainter& p, QRect const& viewportRect) const;
    void appendWaveformLines(QRectF const& clipRect, QList<float> const& peaks, QVector<QLineF>& out) const;
    void drawHatch(QPainter& p, QRectF const& rect) const;
    void drawSpeakerIcon(QPainter& p, QRectF const& rect, QColor const& color) const;
};

// "HH:MM:SS:FF" at the rounded rate; hours are not wrapped.
QString framesToTimecode(double frames, double fps);
