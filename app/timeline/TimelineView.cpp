/*
 * Shows a sync timeline as scrollable, zoomable rows of clips and turns pointer, wheel, gesture,
 * key and drop input into view changes or signals. setSnapshot() turns the records into display
 * clips with a target and a shown position; a timer moves the shown one to the target and fades
 * the flashes, and the clip boxes are painted from the shown one. The hover, selection and
 * unmatched lists hold indices into the clip list, so replacing that list means resetting or
 * rebuilding them. Zoom lives in pxPerFrame and scrolling in the two scroll bars; after a zoom
 * change the scroll ranges must be updated before a scroll value is set.
 */
#include "timeline/TimelineView.h"

#include "EmptyState.h"
#include "timeline/ClipRaster.h"
#include "timeline/WaveformPeaks.h"
#include "timeline/WaveformProvider.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineF>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int kHeaderWidth = 168;  // the track area starts here
constexpr int kTop = 56;           // top of row 0 before vertical scrolling
constexpr int kRowPitch = 46;
constexpr int kRowHeight = 40;
// The ruler band also serves the mouse: over y 28 to 49 the wheel zooms without a modifier key.
constexpr int kRulerTop = 28;
constexpr int kRulerBottom = 49;
// Keeps short clips visible and within reach of the mouse: 100 frames at 0.012 px per frame would
// be 1.2 px wide, and are drawn 3 px wide.
constexpr double kMinClipWidth = 3.0;
constexpr double kDefaultPxPerFrame = 0.08;
// At this lower limit an hour at 24 fps (86400 frames) still takes about 1037 px, so a very long
// timeline may not fit the window.
constexpr double kMinPxPerFrame = 0.012;
constexpr double kMaxPxPerFrame = 18.0;
constexpr double kZoomInFactor = 1.28;
// Exactly 1 / 1.28, so one step out undoes one step in as long as neither hits a limit.
constexpr double kZoomOutFactor = 0.78125;
// Raised to the wheel distance, which makes equal movements scale the zoom by equal ratios; a
// distance of 100 gives a factor of about 1.38.
constexpr double kWheelBase = 1.0032;
constexpr int kMaxLockBands = 8;

const QColor kVoid(20, 20, 22);
const QColor kRule(46, 46, 50);
const QColor kTick(161, 161, 166);
const QColor kLock(168, 85, 247);
const QColor kInk(255, 255, 255);
const QColor kLane(37, 37, 40, 220);
const QColor kUnmatchedRed(220, 68, 62);

// Identity of a clip across snapshots. setSnapshot() uses it to let a clip start its slide from
// where the previous snapshot showed it.
QString clipKey(TimelineClip const& c)
{
    if (!c.id.isEmpty())
        return c.id;
    // Without an id, clips of equal kind, name and track share one key, and the index then keeps
    // the last of them.
    return c.kind + QLatin1Char(':') + c.name + QLatin1Char(':') + QString::number(c.trackIndex);
}

// double -> int without leaving the int range (huge timelines at high zoom).
int clampToInt(double v)
{
    // Written as a negation so that a NaN also ends here. Stopping at half the int range leaves
    // callers room to add margins and scroll offsets without overflow.
    if (!(v > double(INT_MIN / 2)))
        return INT_MIN / 2;
    if (v > double(INT_MAX / 2))
        return INT_MAX / 2;
    return int(v);
}

QPen squarePen(QColor const& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    return pen;
}

QFont pixelFont(QFont f, int pixelSize, int weight)
{
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont const& rulerFont()
{
    // Built once on first use, which has to come after the application object exists, because it
    // asks the font system.
    static QFont const s_font = [] {
        QFont f(QStringLiteral("Menlo"));
        f.setStyleHint(QFont::Monospace);
        if (!QFontInfo(f).exactMatch())
            f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Set after the fallback, since assigning the system font replaces the whole font, size
        // included.
        f.setPixelSize(10);
        return f;
    }();
    return s_font;
}

bool nameMatches(QString const& clipName, QString const& name)
{
    // Containment in either direction, so "A001" matches "a001.mov" and the reverse. An empty text
    // is contained in every text, which is why indicesMatching() and highlightClipName() turn an
    // empty name away first.
    return clipName.contains(name, Qt::CaseInsensitive) || name.contains(clipName, Qt::CaseInsensitive);
}

// The platform's shortcut modifier as shown in tool tips ("Ctrl+" here, the command sign on a Mac).
QString shortcutModifier()
{
    // Formats a shortcut with a one-character key and cuts that character off, which leaves just
    // the prefix in the platform's own notation.
    QString text = QKeySequence(Qt::CTRL | Qt::Key_0).toString(QKeySequence::NativeText);
    text.chop(1);
    return text;
}

// The fill colour of a clip box: its colour, then the states that change it, in this order.
QColor clipFillColor(TimelineView::DisplayClip const& d, bool hovered)
{
    TimelineClip const& c = d.clip;
    QColor f = c.color;
    f.setAlpha(c.audioOnly ? 168 : 215);
    // Clips not synced by audio are washed out: saturation falls to a quarter (200 becomes 50) and
    // brightness by 28 to at most 170. The floor of 18 equals 75 / 4, so there is no jump at the
    // threshold. The new colour replaces the alpha set above as well.
    if (c.audioMatch == 2) {
        // hsvHue() is -1 for a grey; it is treated as hue 0.
        int const hue = std::max(f.hsvHue(), 0);
        int const sat = f.hsvSaturation() <= 75 ? 18 : f.hsvSaturation() / 4;
        int const val = std::clamp(std::min(f.value() - 28, 170), 0, 255);
        f = QColor::fromHsv(hue, sat, val, c.audioOnly ? 120 : 155);
    }
    if (c.audioOnly)
        f = f.darker(112);
    if (d.flash > 0) {
        // A full flash of 1.0 mixes in 72 % of the lock colour, so the clip's own colour still
        // shows through: a red of 100 becomes 148.
        double const t = std::clamp(d.flash * 0.72, 0.0, 1.0);
        auto mix = [t](int a, int b) { return int(a + (b - a) * t); };
        f = QColor(mix(f.red(), kLock.red()), mix(f.green(), kLock.green()), mix(f.blue(), kLock.blue()),
                   mix(f.alpha(), kLock.alpha()));
    }
    // Applied last, so hovering also brightens a washed-out or flashing clip.
    if (hovered)
        f = f.lighter(118);
    return f;
}

// Picks the first local file with an accepted suffix and ignores the rest of the drop. An empty
// result means there is nothing to take; drag enter and drop both rely on this one test and so
// agree.
QString acceptedDropPath(QMimeData const* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    for (QUrl const& url : urls) {
        if (url.isLocalFile() && TimelineView::isAcceptedXml(url.toLocalFile()))
            return url.toLocalFile();
    }
    return {};
}

} // namespace

// Counts in whole frames per second, without drop-frame correction: 1500 frames at 24 fps are 62 s
// and 12 frames, "00:01:02:12". Two digits are a minimum, so 100 hours and more simply print
// wider.
QString framesToTimecode(double frames, double fps)
{
    double const rounded = std::round(frames);
    // Negative and NaN input gives 0. The upper limit is needed because converting a double
    // outside the integer's range is undefined.
    long long const n = rounded > 0 ? (rounded < 9.0e15 ? (long long)rounded : (long long)9.0e15) : 0;
    double const rr = std::round(fps);
    // The rate is rounded first, so 23.976 counts as 24. A rate that rounds below 1, or a NaN,
    // becomes 1, which keeps the divisions below away from zero.
    long long const r = rr >= 1 ? (rr < 1.0e9 ? (long long)rr : 1000000000LL) : 1;
    long long const s = n / r;
    return QStringLiteral("%1:%2:%3:%4")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'))
        .arg(n % r, 2, 10, QLatin1Char('0'));
}

TimelineView::TimelineView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("TimelineView"));
    setMinimumHeight(280);
    setFrameShape(QFrame::NoFrame);
    // Promises Qt that painting covers every pixel; paintViewport() keeps it by filling the whole
    // viewport before anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held, and neither hovering nor
    // the tool tips would work.
    viewport()->setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Painting, hovering and drops on the viewport are handled in eventFilter(), so the view
    // depends on this filter being installed.
    viewport()->installEventFilter(this);

    emptyState = new EmptyState(viewport());
    connect(emptyState, &EmptyState::browseRequested, this, &TimelineView::browseRequested);
    // The empty state covers the viewport and receives drags in its place, so it needs the same
    // filter.
    emptyState->installEventFilter(this);

    // resizeEvent(), setSnapshot() and clear() use the zoom bar and the panel without a null
    // check, so both must be built here and not on first use.
    buildZoomBar();
    buildUnmatchedPanel();
    // Peaks come from ffmpeg through the provider unless the owner hands the view another source.
    setWaveformSource(new WaveformProvider(this));
    layoutEmptyState();
    updateScrollRanges();
}

TimelineView::~TimelineView()
{
    // The provider is a child: the widget base deletes it after this object is gone.
    if (waveforms)
        disconnect(waveforms, nullptr, this, nullptr);
    // The disconnect matters because the destroyed() handler works on a member of this object, and
    // the provider emits that signal when this object's own part is already gone.
    waveforms = nullptr;
}

// Replaces the source without deleting the old one or taking ownership of the new one. Null is
// allowed and leaves the clips without waveforms.
void TimelineView::setWaveformSource(WaveformPeaksSource* source)
{
    if (waveforms == source)
        return;
    if (waveforms)
        disconnect(waveforms, nullptr, this, nullptr);
    waveforms = source;
    if (waveforms) {
        // Peaks arrive later than they are asked for; the repaint then finds them by key.
        connect(waveforms, &WaveformPeaksSource::ready, viewport(), [this] { viewport()->update(); });
        // Forget the source if it goes first.
        connect(waveforms, &QObject::destroyed, this, [this](QObject* gone) {
            if (gone == waveforms)
                waveforms = nullptr;
        });
        // Clips already loaded have to ask the new source now, since otherwise only setSnapshot()
        // sends requests.
        requestWaveforms();
    }
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Geometry

double TimelineView::framesToX(double frames) const
{
    // Viewport x of a frame. Frame 1000 at 0.08 px per frame, scrolled by 50, lies at 168 + 80 -
    // 50 = 198.
    return kHeaderWidth + frames * pxPerFrame - horizontalScrollBar()->value();
}

QRectF TimelineView::clipRect(DisplayClip const& c, int row) const
{
    // Uses the shown position, so hit testing, painting and lock bands all follow a clip while it
    // slides.
    double const left = framesToX(c.shownStart);
    double const top = row * kRowPitch + kTop - verticalScrollBar()->value();
    double const width = std::max(framesToX(c.shownEnd) - left, kMinClipWidth);
    return QRectF(left, top, width, kRowHeight);
}

// Track indices count separately for each kind, V1 and A1 both being 0, so a row is found by kind
// and index together.
int TimelineView::trackRowForClip(DisplayClip const& c) const
{
    for (qsizetype r = 0; r < tracks.size(); ++r) {
        if (tracks.at(r).kind == c.clip.kind && tracks.at(r).trackIndex == c.clip.trackIndex)
            return int(r);
    }
    // With no matching track the raw index is returned and may lie outside the track list; a
    // caller must check it before it indexes tracks.
    return c.clip.trackIndex;
}

int TimelineView::clipIndexAt(QPoint p) const
{
    QPointF const pt(p);
    for (qsizetype r = 0; r < tracks.size(); ++r) {
        // The first hit wins, so where clips of a track overlap, the one listed earlier in
        // clipIndices is reported.
        for (int32_t k : tracks.at(r).clipIndices) {
            if (k < 0 || k >= clips.size())
                continue;
            QRectF rect = clipRect(clips.at(k), int(r));
            // The part of a clip scrolled under the header column cannot be hit: such a box is
            // skipped, or cut off at x 168.
            if (rect.right() < kHeaderWidth)
                continue;
            if (rect.left() < kHeaderWidth)
                rect.setLeft(kHeaderWidth);
            if (rect.contains(pt))
                return k;
        }
    }
    return -1;
}

int TimelineView::trackRowAt(QPoint p) const
{
    if (p.x() > kHeaderWidth - 1 || p.y() < kTop)
        return -1;
    int const vs = verticalScrollBar()->value();
    int const row = (p.y() + vs - kTop) / kRowPitch;
    int const top = row * kRowPitch + kTop - vs;
    // The last test rejects the gap between rows. Unscrolled, y 100 falls into row 0, whose box
    // runs from 56 to 96, so the result is -1.
    if (row < 0 || row >= tracks.size() || top > p.y() || p.y() > top + kRowHeight)
        return -1;
    return row;
}

int TimelineView::contentWidth() const
{
    // 192 is the 168 px header plus 24 px of room after the last frame; fitPxPerFrame() subtracts
    // the same amount. clampToInt() stays far enough below INT_MAX for this addition.
    if (durationFrames > 0)
        return clampToInt(double(durationFrames) * pxPerFrame) + 192;
    return viewport()->width();
}

int TimelineView::contentHeight() const
{
    // An empty timeline counts as one row. 72 covers the 56 px above row 0 and 16 px below the
    // last row.
    return int(std::max<qsizetype>(tracks.size(), 1)) * kRowPitch + 72;
}

// The middle of the track area, for zooming by button or key where there is no pointer position.
// If that area is narrower than 82 px, a fixed point 40 px into it is used.
QPoint TimelineView::defaultZoomAnchor() const
{
    int const w = viewport()->width();
    int const x = w - kHeaderWidth >= 82 ? kHeaderWidth + (w - kHeaderWidth) / 2 : 208;
    return QPoint(x, viewport()->height() / 2);
}

// Zoom at which the whole duration just fits: 1192 px for 10000 frames gives 1000 / 10000 = 0.1,
// and contentWidth() is then 1192 again, leaving nothing to scroll. The zoom limits take
// precedence over fitting.
double TimelineView::fitPxPerFrame() const
{
    if (durationFrames < 1)
        return kDefaultPxPerFrame;
    double a = viewport()->width() - 192;
    if (a < 2)
        a = 1;
    return std::clamp(a / double(durationFrames), kMinPxPerFrame, kMaxPxPerFrame);
}

QList<int32_t> TimelineView::indicesMatching(QString const& name) const
{
    QList<int32_t> result;
    if (name.isEmpty())
        return result;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (nameMatches(clips.at(i).clip.name, name))
            result.append(int32_t(i));
    }
    return result;
}

// Frames between two labelled ticks, chosen so that they are at least 88 px apart. At 24 fps and
// 0.08 px per frame 1100 frames are needed; 30 s is 720 and too few, 60 s is 1440 and is taken.
double TimelineView::rulerMajorStep() const
{
    double const target = 88.0 / std::max(pxPerFrame, 0.001);
    if (target <= 1)
        return 1;
    double const f = std::max(fps, 1.0);
    for (double k : {0.5, 1.0, 2.0, 5.0, 10.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
        if (f * k >= target)
            return f * k;
    }
    return f * 1800;
}

// ---------------------------------------------------------------------------------------------
// Snapshot, zoom and scrolling

void TimelineView::setSnapshot(TimelineSnapshot const& snapshot, bool animate)
{
    // Replaces everything shown. With animate, clips known by key travel from their present
    // position and the zoom is kept; without it they appear in place, running effects are dropped
    // and the zoom is fitted.
    sequenceName = snapshot.name;
    // Rates of 1 or less, and NaN, fall back to 24.
    fps = snapshot.fps > 1.0 ? snapshot.fps : 24.0;
    durationFrames = snapshot.durationFrames;
    tracks = snapshot.tracks;
    if (!animate) {
        lockFlashes.clear();
        hoverClip = -1;
    }

    // The new list and index are built aside, because the loop still looks up old positions in
    // clips and clipKeyIndex. They replace the members only after it.
    QList<DisplayClip> next;
    next.reserve(snapshot.clips.size());
    QHash<QString, int32_t> keys;
    keys.reserve(snapshot.clips.size());
    for (qsizetype i = 0; i < snapshot.clips.size(); ++i) {
        TimelineClip const& c = snapshot.clips.at(i);
        DisplayClip d;
        d.clip = c;
        d.targetStart = double(c.start);
        d.targetEnd = double(c.end);
        d.flash = 0;
        QString key = clipKey(c);
        if (!animate) {
            d.shownStart = d.targetStart;
            d.shownEnd = d.targetEnd;
        } else {
            auto it = clipKeyIndex.constFind(key);
            if (it != clipKeyIndex.constEnd() && it.value() >= 0 && it.value() < clips.size()) {
                DisplayClip const& old = clips.at(it.value());
                // Starts from where the clip is drawn at this moment, not from its old target, so
                // a snapshot arriving in mid-slide causes no jump. A running flash goes on too.
                d.shownStart = old.shownStart;
                d.shownEnd = old.shownEnd;
                d.flash = old.flash;
            } else if (clips.isEmpty()) {
                // With nothing shown before, there is no movement to depict, so the clips stand at
                // their targets at once.
                d.shownStart = d.targetStart;
                d.shownEnd = d.targetEnd;
            } else {
                // A clip new to the picture slides in from the left.
                double const len = d.targetEnd - d.targetStart;
                // The offset is the clip's length, at most 400 frames: a clip of 1000 frames due
                // at 5000 first shows at 4600 to 5600.
                d.shownStart = d.targetStart - std::min(len, 400.0);
                d.shownEnd = d.shownStart + len;
            }
        }
        keys.insert(std::move(key), int32_t(i));
        // A clip may end after the stated duration; taking the larger value keeps it within the
        // scroll range and the ruler.
        durationFrames = std::max(durationFrames, c.end);
        next.append(std::move(d));
    }
    clips = std::move(next);
    clipKeyIndex = std::move(keys);
    // The old index could now mean another clip.
    selectedClip = -1;

    // Needs the new clip list in place, because it stores indices into it.
    rebuildUnmatchedIndices();
    emptyState->setVisible(clips.isEmpty());
    layoutEmptyState();

    if (!animate) {
        // With a viewport under 249 px or no frames there is no sensible fit, and the zoom stays
        // as it was.
        if (viewport()->width() >= 249 && durationFrames >= 1)
            pxPerFrame = fitPxPerFrame();
        updateScrollRanges();
        if (animTimer)
            animTimer->stop();
    } else {
        updateScrollRanges();
        ensureAnimationTimer();
        animTimer->start();
    }
    // Comes after the zoom is settled, since the number of buckets asked for depends on it.
    requestWaveforms();
    updateZoomBarState();
    viewport()->update();
}

// Returns to the empty state, zoom and sync display included. A running animation timer needs no
// handling: its next tick finds nothing to move and stops it.
void TimelineView::clear()
{
    clips.clear();
    tracks.clear();
    clipKeyIndex.clear();
    lockFlashes.clear();
    sequenceName.clear();
    statusNote.clear();
    hudState.clear();
    unmatchedIndices.clear();
    durationFrames = 0;
    pxPerFrame = kDefaultPxPerFrame;
    matchDone = matchTotal = 0;
    hoverClip = hoverTrack = selectedClip = unmatchedCursor = -1;
    syncing = false;
    unmatchedPanel->hide();
    emptyState->show();
    layoutEmptyState();
    updateScrollRanges();
    updateZoomBarState();
    viewport()->update();
}

// Must run after any change of zoom, duration, track count or viewport size. setRange() also pulls
// the current value into the new range, so shrinking content cannot leave the view scrolled past
// its end.
void TimelineView::updateScrollRanges()
{
    int const vw = viewport()->width();
    int const vh = viewport()->height();
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(contentWidth() - vw, 0));
    h->setPageStep(vw);
    h->setSingleStep(48);
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(contentHeight() - vh, 0));
    v->setPageStep(vh);
    v->setSingleStep(kRowPitch);
}

// All zooming by hand ends here. The frame under the anchor keeps its place on screen, and the
// zoom is held between the two limits.
void TimelineView::setPxPerFrame(double px, QPoint const& anchor)
{
    if (durationFrames <= 0)
        return;
    double p = std::min(px, kMaxPxPerFrame);
    p = std::max(p, kMinPxPerFrame);
    // A NaN passes through std::min and std::max in this argument order, so it has to be caught
    // here.
    if (!(p == p))
        p = pxPerFrame; // not a number: keep the zoom
    // Relative comparison: a change below about one part in 10^12 counts as none and causes no
    // scrolling or repaint.
    if (std::abs(p - pxPerFrame) * 1e12 <= std::min(std::abs(p), std::abs(pxPerFrame))) {
        updateZoomBarState();
        return;
    }
    QScrollBar* h = horizontalScrollBar();
    // The frame under the anchor, taken before the zoom changes. At x 568, unscrolled and at 0.08
    // it is 400 / 0.08 = 5000; at 0.16 the scroll value becomes 800 + 168 - 568 = 400, which puts
    // frame 5000 back at x 568.
    double const f = (anchor.x() + h->value() - kHeaderWidth) / std::max(pxPerFrame, 0.0001);
    pxPerFrame = p;
    // Has to come before setValue(): the old, smaller maximum would cut the new position off when
    // zooming in.
    updateScrollRanges();
    int const value = clampToInt(f * p) + kHeaderWidth - anchor.x();
    h->setValue(std::clamp(value, 0, h->maximum()));
    updateZoomBarState();
    viewport()->update();
}

void TimelineView::applyZoom(double factor, QPoint const& anchor)
{
    setPxPerFrame(pxPerFrame * factor, anchor);
}

void TimelineView::zoomIn()
{
    setPxPerFrame(pxPerFrame * kZoomInFactor, defaultZoomAnchor());
}

void TimelineView::zoomOut()
{
    setPxPerFrame(pxPerFrame * kZoomOutFactor, defaultZoomAnchor());
}

void TimelineView::fitToWidth()
{
    setPxPerFrame(fitPxPerFrame(), defaultZoomAnchor());
    // Goes to the start explicitly, because a timeline too long for the lowest zoom still has a
    // scroll range after fitting.
    horizontalScrollBar()->setValue(0);
}

void TimelineView::scrollContentsBy(int, int)
{
    // The header column and the ruler stay put while the clips move, so shifting the old pixels
    // would not do; everything is repainted.
    viewport()->update();
}

void TimelineView::buildZoomBar()
{
    // A child of the view and not of the viewport, so it floats over the drawing and takes its own
    // mouse events.
    zoomBar = new QWidget(this);
    zoomBar->setObjectName(QStringLiteral("ZoomBar"));
    auto* layout = new QHBoxLayout(zoomBar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    QString const mod = shortcutModifier();
    auto make = [&](QString const& text, QString const& tip, int width) {
        auto* b = new QPushButton(text, zoomBar);
        b->setObjectName(QStringLiteral("ZoomButton"));
        b->setFixedHeight(22);
        b->setFixedWidth(width);
        b->setCursor(Qt::PointingHandCursor);
        // Clicking a button leaves the keyboard focus on the timeline, so its zoom keys go on
        // working.
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(tip);
        layout->addWidget(b);
        return b;
    };
    zoomOutButton = make(QStringLiteral("\u2212"), tr("Zoom out  (%1\u2212 or pinch)").arg(mod), 24);
    fitButton = make(QStringLiteral("Fit"), tr("Fit timeline to window  (%10)").arg(mod), 36);
    zoomInButton = make(QStringLiteral("+"), tr("Zoom in  (%1+ or pinch)").arg(mod), 24);
    connect(zoomOutButton, &QPushButton::clicked, this, &TimelineView::zoomOut);
    connect(fitButton, &QPushButton::clicked, this, &TimelineView::fitToWidth);
    connect(zoomInButton, &QPushButton::clicked, this, &TimelineView::zoomIn);
    zoomBar->adjustSize();
    updateZoomBarState();
    layoutZoomBar();
}

void TimelineView::updateZoomBarState()
{
    bool const on = durationFrames >= 1 && !clips.isEmpty();
    zoomBar->setVisible(on);
    // The thresholds lie just inside the limits 18 and 0.012, so rounding cannot leave a button
    // enabled at a limit.
    zoomInButton->setEnabled(on && pxPerFrame < 17.999);
    zoomOutButton->setEnabled(on && pxPerFrame > 0.013);
    fitButton->setEnabled(on);
}

void TimelineView::layoutZoomBar()
{
    QSize const s = zoomBar->sizeHint();
    // The bar is placed from the view's right edge, so a visible vertical scroll bar has to be
    // left room.
    int const v = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    int const top = s.height() < 23 ? 3 : 2;
    zoomBar->setGeometry(width() - s.width() - 12 - v, top, s.width(), std::max(s.height(), 22));
    zoomBar->raise();
}

void TimelineView::layoutEmptyState()
{
    emptyState->setGeometry(0, 0, viewport()->width(), viewport()->height());
}

void TimelineView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The ranges come first: they decide whether the vertical scroll bar shows, and the zoom bar
    // and panel are placed by that.
    updateScrollRanges();
    layoutEmptyState();
    layoutZoomBar();
    if (unmatchedPanel->isVisible())
        layoutUnmatchedPanel();
}

// ---------------------------------------------------------------------------------------------
// Unmatched-clips panel

void TimelineView::buildUnmatchedPanel()
{
    unmatchedPanel = new QWidget(this);
    unmatchedPanel->setObjectName(QStringLiteral("UnmatchedPanel"));
    // Lets a style sheet draw the background of this plain widget.
    unmatchedPanel->setAttribute(Qt::WA_StyledBackground, true);
    unmatchedPanel->hide();
    auto* layout = new QVBoxLayout(unmatchedPanel);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    unmatchedTitle = new QLabel(unmatchedPanel);
    unmatchedTitle->setObjectName(QStringLiteral("UnmatchedTitle"));
    closeButton = new QPushButton(QStringLiteral("\u2715"), unmatchedPanel);
    closeButton->setObjectName(QStringLiteral("ZoomButton"));
    closeButton->setFixedSize(24, 22);
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setFocusPolicy(Qt::NoFocus);
    closeButton->setToolTip(tr("Close"));
    header->addWidget(unmatchedTitle, 1);
    header->addWidget(closeButton, 0, Qt::AlignTop);

    unmatchedList = new QListWidget(unmatchedPanel);
    unmatchedList->setObjectName(QStringLiteral("UnmatchedList"));
    unmatchedList->setSelectionMode(QAbstractItemView::SingleSelection);
    unmatchedList->setUniformItemSizes(false);
    unmatchedList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    auto make = [&](QString const& text) {
        auto* b = new QPushButton(text, unmatchedPanel);
        b->setObjectName(QStringLiteral("ZoomButton"));
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedHeight(24);
        buttons->addWidget(b);
        return b;
    };
    prevButton = make(tr("Previous"));
    jumpButton = make(tr("Jump to clip"));
    jumpButton->setMinimumWidth(96);
    nextButton = make(tr("Next"));

    layout->addLayout(header);
    layout->addWidget(unmatchedList, 1);
    layout->addLayout(buttons);

    connect(closeButton, &QPushButton::clicked, this, &TimelineView::closeUnmatchedPanel);
    connect(prevButton, &QPushButton::clicked, this, [this] { stepUnmatched(-1); });
    connect(nextButton, &QPushButton::clicked, this, [this] { stepUnmatched(+1); });
    // Goes back to the current entry after the user has scrolled away; the list sends no signal
    // for that, as its row does not change.
    connect(jumpButton, &QPushButton::clicked, this, [this] {
        if (unmatchedCursor >= 0)
            showUnmatchedAt(unmatchedCursor);
    });
    // Only selection by the user arrives here, since the code that sets rows itself blocks the
    // list's signals. Row -1 means no selection.
    connect(unmatchedList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            showUnmatchedAt(row);
    });
    connect(unmatchedList, &QListWidget::itemActivated, this, [this](QListWidgetItem*) {
        if (unmatchedCursor >= 0)
            showUnmatchedAt(unmatchedCursor);
    });
}

// Collects the clips with audioMatch 2. The cursor keeps its position in the list, not its clip;
// if the list got too short, 4 with three entries left, it returns to 0, or to -1 when the list is
// empty.
void TimelineView::rebuildUnmatchedIndices()
{
    unmatchedIndices.clear();
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (clips.at(i).clip.audioMatch == 2)
            unmatchedIndices.append(int32_t(i));
    }
    qsizetype const n = unmatchedIndices.size();
    if (unmatchedCursor >= n)
        unmatchedCursor = n > 0 ? 0 : -1;
    // A hidden panel is not kept current; openUnmatchedList() fills it when it is shown.
    if (unmatchedPanel->isVisible())
        refreshUnmatchedPanel();
}

void TimelineView::refreshUnmatchedPanel()
{
    if (!unmatchedPanel || !unmatchedTitle || !unmatchedList)
        return;
    int const n = int(unmatchedIndices.size());
    unmatchedTitle->setText(n == 1 ? tr("1 clip not audio-matched") : tr("%1 clips not audio-matched").arg(n));
    // Clearing the list and setting its row would otherwise emit currentRowChanged, and a mere
    // refresh would scroll and zoom the timeline.
    bool const wasBlocked = unmatchedList->blockSignals(true);
    unmatchedList->clear();
    for (int32_t k : unmatchedIndices) {
        // Not range-checked: this relies on unmatchedIndices being rebuilt each time the clip list
        // is replaced.
        DisplayClip const& d = clips.at(k);
        int const row = trackRowForClip(d);
        QString trackText;
        if (row >= 0 && row < tracks.size()) {
            TimelineTrack const& t = tracks.at(row);
            trackText = t.label;
            if (!t.name.isEmpty())
                trackText += QStringLiteral(" \u00B7 ") + t.name;
        } else {
            trackText = d.clip.kind;
        }
        // The three-argument form fills all places in one pass, so a "%2" inside a clip name stays
        // as it is.
        auto* item = new QListWidgetItem(QStringLiteral("%1\n%2   %3")
                                             .arg(d.clip.name, trackText, framesToTimecode(d.targetStart, fps)));
        item->setData(Qt::UserRole, int(k));
        item->setSizeHint(QSize(0, 40));
        unmatchedList->addItem(item);
    }
    if (unmatchedCursor >= 0 && unmatchedCursor < n)
        unmatchedList->setCurrentRow(unmatchedCursor);
    prevButton->setEnabled(n > 0);
    jumpButton->setEnabled(n > 0);
    nextButton->setEnabled(n > 0);
    // Restores the earlier state instead of unblocking outright, so a caller that had blocked the
    // signals itself keeps its block.
    unmatchedList->blockSignals(wasBlocked);
}

// The common route for buttons, list and keys: moves the cursor, brings the list in line and
// reveals the clip. Positions outside the list are ignored.
void TimelineView::showUnmatchedAt(int position)
{
    if (position < 0 || position >= unmatchedIndices.size())
        return;
    unmatchedCursor = position;
    if (unmatchedList->currentRow() != position) {
        // Without the block, setting the row would call this function again through
        // currentRowChanged and reveal the clip twice.
        bool const wasBlocked = unmatchedList->blockSignals(true);
        unmatchedList->setCurrentRow(position);
        unmatchedList->blockSignals(wasBlocked);
    }
    int32_t const k = unmatchedIndices.at(position);
    if (k >= 0 && k < clips.size())
        revealClip(k);
}

void TimelineView::stepUnmatched(int delta)
{
    int const n = int(unmatchedIndices.size());
    if (n == 0)
        return;
    int target;
    if (unmatchedCursor < 0) {
        target = 0;
    } else {
        int const v = unmatchedCursor + delta;
        // Wraps at both ends: with three entries, +1 from 2 gives 0 and -1 from 0 gives 2.
        target = v < 0 ? n - 1 : (v < n ? v : 0);
    }
    showUnmatchedAt(target);
}

// Selects and flashes a clip, zooms in if it is too small and scrolls it into view. The order
// counts, because both scroll computations need the final zoom and ranges.
void TimelineView::revealClip(int clipIndex)
{
    if (clipIndex < 0 || clipIndex >= clips.size())
        return;
    selectedClip = clipIndex;
    DisplayClip& d = clips[clipIndex];
    d.flash = 1.0;

    double const len = std::max(d.targetEnd - d.targetStart, 1.0);
    // The zoom that makes the clip 72 px wide, 1.5 px per frame for 48 frames. It is only ever
    // raised, so a long clip is not zoomed out to fit; a one-frame clip stops at the limit of 18
    // px.
    double const want = 72.0 / len;
    if (want > pxPerFrame)
        setPxPerFrame(std::min(want, kMaxPxPerFrame), defaultZoomAnchor());

    QScrollBar* h = horizontalScrollBar();
    // Uses the target and not the shown position, so the view ends up right even while the clip is
    // still sliding.
    double const mid = (d.targetStart + d.targetEnd) * 0.5;
    // Puts the clip's middle in the middle of the track area: at content pixel 3000, with 1000 px
    // of tracks, the scroll value is 2500.
    int const hv = clampToInt(mid * pxPerFrame) - std::max(viewport()->width() - kHeaderWidth, 80) / 2;
    h->setValue(std::clamp(hv, 0, h->maximum()));

    QScrollBar* v = verticalScrollBar();
    int const row = trackRowForClip(d);
    int const vh = viewport()->height();
    // The y at which the row's top should appear: 100 for a height of 396, or 20 in a low window.
    int const offset = vh - 96 < 63 ? 20 : (vh - 96) / 3;
    v->setValue(std::clamp(row * kRowPitch + kTop - offset, 0, v->maximum()));

    ensureAnimationTimer();
    animTimer->start();
    viewport()->update();
}

void TimelineView::openUnmatchedList()
{
    if (unmatchedIndices.isEmpty())
        return;
    if (unmatchedCursor < 0)
        unmatchedCursor = 0;
    // Must come before the layout call, which does nothing for a hidden panel.
    unmatchedPanel->show();
    refreshUnmatchedPanel();
    layoutUnmatchedPanel();
    unmatchedPanel->raise();
    showUnmatchedAt(unmatchedCursor);
}

void TimelineView::closeUnmatchedPanel()
{
    unmatchedPanel->hide();
}

void TimelineView::layoutUnmatchedPanel()
{
    if (!unmatchedPanel->isVisible())
        return;
    int const v = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    // Top right corner: 320 px wide with a 12 px margin. The height follows the view within 220 to
    // 380, so a view of 400 gives 320.
    unmatchedPanel->setGeometry(width() - 332 - v, 58, 320, std::clamp(height() - 80, 220, 380));
    unmatchedPanel->raise();
}

// ---------------------------------------------------------------------------------------------
// Input

bool TimelineView::isAcceptedXml(QString const& path)
{
    // Looks at the suffix only, in any letter case; the content plays no part in this decision.
    QString const lower = path.toLower();
    return lower.endsWith(QLatin1String(".xml")) || lower.endsWith(QLatin1String(".fcpxml"));
}

// Sees viewport events before the base class does. Returning true ends an event here, false lets
// it continue on its way.
bool TimelineView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() || watched == emptyState) {
        if (event->type() == QEvent::DragEnter) {
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            // A drag that was not taken goes on to the widget it was meant for.
            return event->isAccepted();
        }
        if (event->type() == QEvent::Drop) {
            dropEvent(static_cast<QDropEvent*>(event));
            return event->isAccepted();
        }
    }
    if (watched == viewport()) {
        switch (event->type()) {
        case QEvent::Paint:
            paintViewport(static_cast<QPaintEvent*>(event));
            // The viewport's paint is complete at this point, so it is kept from further handling.
            return true;
        case QEvent::MouseMove:
            onViewportMouseMove(static_cast<QMouseEvent*>(event));
            return false;
        case QEvent::Leave:
            // No move event follows once the pointer has left, so the highlight has to be dropped
            // here.
            hoverClip = hoverTrack = -1;
            QToolTip::hideText();
            viewport()->update();
            return false;
        case QEvent::MouseButtonPress:
            return event->isAccepted();
        default:
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TimelineView::onViewportMouseMove(QMouseEvent* event)
{
    QPoint const p = event->position().toPoint();
    QPoint const g = event->globalPosition().toPoint();
    viewport()->setCursor(Qt::ArrowCursor);

    // The header column is tested first. In the gap between two rows no track is found, and the
    // clip test below then clears the hover state and the tool tip.
    if (p.x() < kHeaderWidth && p.y() > kTop - 1) {
        int const r = trackRowAt(p);
        if (r >= 0) {
            TimelineTrack const& t = tracks.at(r);
            // Repaints only on a change; otherwise each mouse movement would redraw the whole
            // view.
            if (hoverClip != -1 || hoverTrack != r) {
                hoverTrack = r;
                hoverClip = -1;
                viewport()->update();
            }
            QString tip = t.label;
            if (!t.name.isEmpty())
                tip += QStringLiteral(" \u00B7 ") + t.name;
            if (t.audioOnly)
                tip += QLatin1Char('\n') + tr("Audio only \u2014 no linked video");
            QToolTip::showText(g, tip, viewport());
            return;
        }
    }

    int const k = clipIndexAt(p);
    if (k != hoverClip) {
        hoverClip = k;
        hoverTrack = -1;
        viewport()->update();
    } else if (hoverTrack != -1) {
        hoverTrack = -1;
        viewport()->update();
    }
    if (k == -1) {
        QToolTip::hideText();
        return;
    }
    // Needs no range check, as clipIndexAt() returns only indices within the list, or the -1
    // handled above.
    DisplayClip const& d = clips.at(k);
    // Shows the target times, so the tool tip is already right while the clip slides.
    QString tip = QStringLiteral("%1\n%2  \u2192  %3")
                      .arg(d.clip.name, framesToTimecode(d.targetStart, fps), framesToTimecode(d.targetEnd, fps));
    if (d.clip.audioOnly)
        tip += QLatin1Char('\n') + tr("Audio only \u2014 no linked video");
    if (d.clip.audioMatch == 2)
        tip += QLatin1Char('\n') + tr("Not synced by audio");
    QToolTip::showText(g, tip, viewport());
}

void TimelineView::wheelEvent(QWheelEvent* event)
{
    if (durationFrames <= 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    QPoint const pos = event->position().toPoint();
    Qt::KeyboardModifiers const mods = event->modifiers();
    bool const zoom = (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                      || (pos.y() >= kRulerTop && pos.y() <= kRulerBottom);
    if (zoom) {
        double steps = event->pixelDelta().y();
        // Trackpads may report pixels; a plain wheel reports eighths of a degree. One common notch
        // of 120 becomes 15 steps, a zoom factor of about 1.05.
        if (steps == 0)
            steps = event->angleDelta().y() * 0.125;
        if (std::abs(steps) <= 1e-12) {
            QAbstractScrollArea::wheelEvent(event);
            return;
        }
        // The pointer is the anchor, so the frame below it stays in place.
        setPxPerFrame(pxPerFrame * std::pow(kWheelBase, steps), pos);
        event->accept();
        return;
    }
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    QPoint const angle = event->angleDelta();
    // From here on the wheel scrolls. Shift sends vertical movement sideways, mainly horizontal
    // movement goes sideways by itself, and so does vertical movement when there is no vertical
    // range. Anything else is left to the base class.
    if (mods & Qt::ShiftModifier) {
        h->setValue(h->value() - angle.y());
        event->accept();
    } else if (h->maximum() > 0 && std::abs(angle.y()) <= std::abs(angle.x())) {
        h->setValue(h->value() - angle.x());
        event->accept();
    } else if (h->maximum() > 0 && v->maximum() <= 0) {
        h->setValue(h->value() - angle.y());
        event->accept();
    } else {
        QAbstractScrollArea::wheelEvent(event);
    }
}

bool TimelineView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture && durationFrames > 0) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture && std::abs(g->value()) > 1e-12) {
            // The gesture value is an increment relative to the present size: 0.05 enlarges by 5
            // %.
            setPxPerFrame(pxPerFrame * (1 + g->value()), g->position().toPoint());
            return true;
        }
        if (g->gestureType() == Qt::SmartZoomNativeGesture) {
            fitToWidth();
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TimelineView::keyPressEvent(QKeyEvent* event)
{
    int const key = event->key();
    Qt::KeyboardModifiers const mods = event->modifiers();
    if (durationFrames > 0) {
        // On many layouts plus is the shifted equals key, so the key counts without Shift as well.
        if (key == Qt::Key_Plus || key == Qt::Key_Equal) {
            setPxPerFrame(pxPerFrame * kZoomInFactor, defaultZoomAnchor());
            event->accept();
            return;
        }
        if (key == Qt::Key_Minus) {
            setPxPerFrame(pxPerFrame * kZoomOutFactor, defaultZoomAnchor());
            event->accept();
            return;
        }
        // A bare 0, or one with Ctrl or Meta. Shift or Alt alone does not count, nor does a keypad
        // 0, which carries its own modifier.
        if (key == Qt::Key_0 && ((mods & (Qt::ControlModifier | Qt::MetaModifier)) || mods == Qt::NoModifier)) {
            fitToWidth();
            event->accept();
            return;
        }
    }
    int const n = int(unmatchedIndices.size());
    // Arrows, Return and Escape belong to the panel only while it is open and has entries;
    // otherwise the base class gets them. The zoom keys were tested earlier and work in both
    // cases.
    if (unmatchedPanel->isVisible() && n > 0) {
        switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            showUnmatchedAt(unmatchedCursor < 0 ? 0 : (unmatchedCursor == 0 ? n - 1 : unmatchedCursor - 1));
            event->accept();
            return;
        case Qt::Key_Right:
        case Qt::Key_Down: {
            int target = unmatchedCursor < 0 ? 0 : unmatchedCursor + 1;
            if (target >= n)
                target = 0;
            showUnmatchedAt(target);
            event->accept();
            return;
        }
        case Qt::Key_Escape:
            closeUnmatchedPanel();
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (unmatchedCursor >= 0)
                showUnmatchedAt(unmatchedCursor);
            event->accept();
            return;
        default:
            break;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TimelineView::dragEnterEvent(QDragEnterEvent* event)
{
    // Left unaccepted, the drag shows as refused, so the user sees before dropping that the file
    // is of no use here.
    if (!acceptedDropPath(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

// Drag enter stores nothing, so there is nothing to undo.
void TimelineView::dragLeaveEvent(QDragLeaveEvent*) {}

void TimelineView::dropEvent(QDropEvent* event)
{
    QString const path = acceptedDropPath(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // The view does not read the file; it only passes the path on to whoever is connected.
    emit fileDropped(path);
}

// ---------------------------------------------------------------------------------------------
// HUD, flashes and animation

void TimelineView::setStatusNote(QString const& text)
{
    // Shown only while a sync runs; at other times the track and clip counts stand in its place.
    statusNote = text;
    viewport()->update();
}

void TimelineView::setHudState(QString const& text)
{
    // The texts "running" and "error" select a colour in paintViewport(); any other text gives the
    // normal one.
    hudState = text;
    viewport()->update();
}

void TimelineView::setMatchProgress(int done, int total)
{
    matchDone = std::max(done, 0);
    matchTotal = std::max(total, 0);
    viewport()->update();
}

void TimelineView::setSyncing(bool on)
{
    syncing = on;
    // Clears the counters so that the next sync does not open with the old progress.
    if (!on)
        matchDone = matchTotal = 0;
    viewport()->update();
}

void TimelineView::highlightClipName(QString const& name)
{
    if (name.isEmpty())
        return;
    bool any = false;
    for (DisplayClip& d : clips) {
        // Matching is by containment, so one name may flash several clips.
        if (nameMatches(d.clip.name, name)) {
            d.flash = 1.0;
            any = true;
        }
    }
    if (any) {
        ensureAnimationTimer();
        animTimer->start();
        viewport()->update();
    }
}

void TimelineView::lockPair(QString const& a, QString const& b)
{
    highlightClipName(a);
    highlightClipName(b);
    // Keeps the names and not clip indices, so a band survives a new snapshot; drawLockBands()
    // looks the clips up at each paint.
    lockFlashes.append(LockFlash{a, b, 1.0});
    while (lockFlashes.size() > kMaxLockBands)
        lockFlashes.removeFirst();
    // Needed even if neither name matched a clip, because the stored band has to fade out and be
    // removed.
    ensureAnimationTimer();
    animTimer->start();
}

void TimelineView::ensureAnimationTimer()
{
    if (animTimer)
        return;
    animTimer = new QTimer(this);
    animTimer->setInterval(16);
    connect(animTimer, &QTimer::timeout, this, &TimelineView::tickAnimation);
}

// One step of about 60 per second: clips glide to their targets, flashes and bands fade, and the
// timer stops once nothing is left to change.
void TimelineView::tickAnimation()
{
    bool active = false;
    for (DisplayClip& d : clips) {
        double const dStart = d.targetStart - d.shownStart;
        double const dEnd = d.targetEnd - d.shownEnd;
        // Each step covers 18 % of what remains, 100 then 82 then 67.2, which alone would never
        // arrive; below 0.4 frames the clip is therefore set exactly on its target. A slide of 400
        // frames takes some 35 steps.
        if (std::abs(dStart) > 0.4 || std::abs(dEnd) > 0.4) {
            d.shownStart += dStart * 0.18;
            d.shownEnd += dEnd * 0.18;
            active = true;
        } else {
            d.shownStart = d.targetStart;
            d.shownEnd = d.targetEnd;
        }
        // A full flash falls below 0.01 after 44 steps, about 0.7 s.
        if (d.flash > 0.01) {
            d.flash *= 0.9;
            active = true;
        } else {
            d.flash = 0;
        }
    }
    // Runs backwards so that removing a band does not shift those still to be visited. A new band
    // lasts 53 steps, about 0.85 s.
    for (qsizetype i = lockFlashes.size() - 1; i >= 0; --i) {
        lockFlashes[i].intensity *= 0.94;
        if (lockFlashes[i].intensity < 0.04)
            lockFlashes.removeAt(i);
        else
            active = true;
    }
    viewport()->update();
    // An idle view has no timer running; whatever starts a new effect must start it again.
    if (!active && animTimer)
        animTimer->stop();
}

void TimelineView::requestWaveforms()
{
    if (!waveforms)
        return;
    for (DisplayClip const& d : clips) {
        if (d.clip.kind != QLatin1String("audio") || d.clip.mediaPath.isEmpty())
            continue;
        // One bucket for two pixels of the target width, from 32 to 512: 10000 frames at 0.1 px
        // ask for 500. The width at the time of the request counts, since zooming does not ask
        // again.
        double const raw = std::max(d.targetEnd - d.targetStart, 3.0) * pxPerFrame * 0.5;
        int const buckets = std::clamp(clampToInt(raw), 32, 512);
        waveforms->request(d.clip.mediaPath, d.clip.in, d.clip.out, fps, buckets);
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void TimelineView::paintViewport(QPaintEvent*)
{
    // Paints from back to front: lanes, lock bands, clip boxes, rings, waveforms and labels inside
    // the track area, then the headers, the title band, the ruler and the progress bar over them.
    QWidget* vp = viewport();
    int const W = vp->width();
    int const H = vp->height();
    QPainter p(vp);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(QRect(0, 0, W, H), kVoid);
    if (clips.isEmpty())
        return;

    int const hs = horizontalScrollBar()->value();
    int const vs = verticalScrollBar()->value();
    QRect const viewportRect(0, 0, W, H);
    auto rowTop = [vs](int r) { return double(kTop - vs + kRowPitch * r); };
    // Skips rows that end above y 52 or start below the window; the title band covers the first
    // kind.
    auto rowDrawn = [&](int r) { return rowTop(r) + kRowHeight >= 52 && rowTop(r) <= H; };

    p.setPen(squarePen(kRule, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0, 0, W - 1, H - 1), 12, 12);

    p.save();
    // Keeps everything in the tracks off the header column and the space above the rows, until the
    // matching restore().
    p.setClipRect(QRect(kHeaderWidth, kTop, std::max(W - kHeaderWidth, 0), H - kTop));

    // Lanes.
    for (int r = 0; r < tracks.size(); ++r) {
        if (!rowDrawn(r))
            continue;
        TimelineTrack const& t = tracks.at(r);
        double const y = rowTop(r);
        QRectF const lane(kHeaderWidth, y, W - 176, kRowHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(kLane);
        p.drawRect(lane);
        if (t.audioOnly) {
            p.save();
            // Intersecting keeps the track area's clip in force; replacing it would let the
            // stripes run over the title band.
            p.setClipRect(lane, Qt::IntersectClip);
            QColor c = t.color;
            c.setAlpha(22);
            p.setPen(squarePen(c, 1));
            // Shifts the stripes with the scroll position so they seem fixed to the lane: a scroll
            // value of 13 moves them left by 5 px.
            double const phase = std::fmod(double(hs), 8.0);
            QVector<QLineF> lines;
            for (double x = kHeaderWidth - phase; x < W - 176 + kHeaderWidth + 40; x += 8)
                lines.append(QLineF(x, y + kRowHeight, x + 40, y));
            p.drawLines(lines);
            p.restore();
        }
    }

    drawLockBands(p, viewportRect);

    // Clip boxes (fill, outline, hatching, red strip) are written into a layer image and drawn
    // in one go; rings, waveforms and labels follow with the painter. Overlapping clips of one
    // track therefore show their boxes under every waveform and label of the track.
    qreal const dpr = vp->devicePixelRatioF();
    // The layer is held in device pixels, so boxes stay sharp on a high-density screen. Rounding
    // up covers the last partial pixel at fractional scales.
    QSize const deviceSize(int(std::ceil(W * dpr)), int(std::ceil(H * dpr)));
    if (clipLayer.size() != deviceSize)
        clipLayer = QImage(deviceSize, QImage::Format_ARGB32_Premultiplied);
    // The image is reused between paints, so the previous boxes have to be erased.
    clipLayer.fill(Qt::transparent);
    clipLayer.setDevicePixelRatio(dpr);
    QRect const trackArea(kHeaderWidth, kTop, std::max(W - kHeaderWidth, 0), std::max(H - kTop, 0));
    QRect const trackAreaDevice(int(std::floor(trackArea.x() * dpr)), int(std::floor(trackArea.y() * dpr)),
                                int(std::ceil(trackArea.width() * dpr)), int(std::ceil(trackArea.height() * dpr)));
    auto scaled = [dpr](QRectF const& r) { return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr); };

    QFont const labelFont = pixelFont(font(), 10, 500);
    QVector<QLineF> wave;
    QRectF selectedRect;
    bool selectedShown = false;
    struct Label {
        QRectF rect;
        QString text;
        bool audio;
        bool unmatched;
    };
    QList<Label> labels;
    for (int r = 0; r < tracks.size(); ++r) {
        if (!rowDrawn(r))
            continue;
        for (int32_t k : tracks.at(r).clipIndices) {
            if (k < 0 || k >= clips.size())
                continue;
            DisplayClip const& d = clips.at(k);
            TimelineClip const& c = d.clip;
            QRectF const rect = clipRect(d, r);
            if (rect.x() + rect.width() < kHeaderWidth || rect.x() > W)
                continue;
            bool const unmatched = c.audioMatch == 2;
            QColor const f = clipFillColor(d, k == hoverClip);

            ClipBoxPaint box;
            // The outline of an unmatched clip is 2 px wide instead of 1, so its box is drawn 1 px
            // further in.
            box.box = scaled(unmatched ? rect.adjusted(1, 1, -1, -1) : rect);
            box.radius = 4 * dpr;
            box.fill = f;
            box.line = unmatched ? kUnmatchedRed : f.lighter(128);
            box.lineWidth = (unmatched ? 2 : 1) * dpr;
            box.area = scaled(rect);
            box.hatch = c.audioOnly && rect.width() >= 4 && rect.height() >= 4;
            box.hatchColor = QColor(11, 13, 18, 78);
            box.hatchStep = 6.5 * dpr;
            box.hatchWidth = 1.15 * dpr;
            box.strip = unmatched && rect.width() > 6 && rect.height() > 8;
            box.stripColor = kUnmatchedRed;
            box.stripHeight = 5 * dpr;
            box.stripRadius = 4 * dpr;
            clipBoxes.draw(clipLayer, trackAreaDevice, box);

            if (k == selectedClip) {
                selectedRect = rect;
                selectedShown = true;
            }
            if (c.kind == QLatin1String("audio") && waveforms && !c.mediaPath.isEmpty()) {
                // Looked up by path, in and out point. Until the source has the peaks the clip is
                // drawn without them, and the source's ready signal triggers the repaint that adds
                // them.
                QString const key = WaveformPeaksSource::keyFor(c.mediaPath, c.in, c.out);
                if (waveforms->has(key))
                    appendWaveformLines(rect, waveforms->peaks(key), wave);
            }
            if (rect.width() > 36) {
                QString text = c.name;
                if (unmatched && rect.width() > 88)
                    text += QStringLiteral("  \u00B7 not audio");
                // Long texts become 34 characters and an ellipsis; a suffix added above counts
                // towards the length.
                if (text.size() > 36)
                    text = text.left(34) + QChar(0x2026);
                labels.append(Label{rect, text, c.kind == QLatin1String("audio"), unmatched});
            }
        }
    }
    // The source is given in device pixels and the target in logical ones, so the layer is not
    // scaled up a second time.
    p.drawImage(QRectF(trackArea), clipLayer, QRectF(trackAreaDevice));

    // Drawn after all boxes, so a neighbouring clip cannot cover the rings.
    if (selectedShown) {
        p.setBrush(Qt::NoBrush);
        p.setPen(squarePen(QColor(255, 255, 255, 230), 2));
        p.drawRoundedRect(selectedRect.adjusted(2, 2, -2, -2), 3, 3);
        p.setPen(squarePen(kUnmatchedRed, 1.5));
        p.drawRoundedRect(selectedRect.adjusted(-2, -2, 2, 2), 5, 5);
    }
    if (!wave.isEmpty()) {
        p.setPen(squarePen(QColor(255, 255, 255, 150), 1));
        p.drawLines(wave);
    }
    p.setFont(labelFont);
    for (Label const& l : labels) {
        p.setPen(l.unmatched ? QColor(48, 32, 8, 230) : QColor(11, 13, 18, 220));
        // Audio labels sit at the top edge, which keeps them off the middle line of the waveform;
        // others are centred vertically.
        double const dy = l.audio ? 2 : 0;
        p.drawText(QRectF(l.rect.x() + 6, l.rect.y() + dy, l.rect.width() - 10, l.rect.height() - dy),
                   int(Qt::AlignLeft | (l.audio ? Qt::AlignTop : Qt::AlignVCenter)), l.text);
    }
    // Lifts the track clip; the headers lie left of it.
    p.restore();

    // Headers.
    QFont const labelHeaderFont = pixelFont(font(), 12, 600);
    QFont const nameHeaderFont = pixelFont(font(), 10, 500);
    for (int r = 0; r < tracks.size(); ++r) {
        if (!rowDrawn(r))
            continue;
        TimelineTrack const& t = tracks.at(r);
        double const y = rowTop(r);
        p.fillRect(QRectF(1, y, 164, kRowHeight), QColor(20, 20, 22, 235));
        p.setPen(Qt::NoPen);
        p.setBrush(t.color);
        QRectF const chip(8, y + 7, 8, 8);
        p.drawRoundedRect(chip, 1.5, 1.5);
        if (t.audioOnly)
            drawHatch(p, chip);
        // The narrower text ends at x 144 and leaves the speaker icon at 146 free.
        double const tw = t.audioOnly ? 122 : 138;
        p.setFont(labelHeaderFont);
        p.setPen(QColor(255, 255, 255, 230));
        p.drawText(QRectF(22, y + 3, tw, 16), int(Qt::AlignLeft | Qt::AlignVCenter), t.label);
        if (!t.name.isEmpty()) {
            p.setFont(nameHeaderFont);
            p.setPen(t.color.lighter(155));
            p.drawText(QRectF(22, y + 19, tw, 16), int(Qt::AlignLeft | Qt::AlignVCenter), t.name);
        }
        if (t.audioOnly)
            drawSpeakerIcon(p, QRectF(146, y + 13.5, 14, 13), t.color.lighter(155));
    }

    p.setPen(squarePen(kRule, 1));
    p.drawLine(QPointF(167, 54), QPointF(167, H - 8));

    // Comes after the headers because those are not clipped: a row scrolled partly upwards is
    // hidden by this band. The ruler lies within it and so has to follow.
    p.fillRect(QRect(0, 0, W, 54), QColor(20, 20, 22, 242));

    p.setPen(kInk);
    p.setFont(pixelFont(font(), 12, 600));
    p.drawText(QRect(16, 4, std::max(W / 2 - 20, 80), 18), int(Qt::AlignLeft | Qt::AlignVCenter),
               sequenceName.isEmpty() ? QStringLiteral("Timeline") : sequenceName);

    QColor hud = kTick;
    if (hudState == QLatin1String("running"))
        hud = Qt::white;
    else if (hudState == QLatin1String("error"))
        hud = QColor(248, 113, 113);
    p.setPen(hud);
    QFont hudFont = font();
    hudFont.setPixelSize(11);
    p.setFont(hudFont);
    QString const hudText = syncing && !statusNote.isEmpty()
                                ? statusNote
                                : QStringLiteral("%1 tracks \u00B7 %2 clips").arg(tracks.size()).arg(clips.size());
    p.drawText(QRect(W / 2, 4, W / 2 - 200, 18), int(Qt::AlignRight | Qt::AlignVCenter), hudText);

    drawRuler(p, viewportRect);

    if (syncing) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(63, 42, 74));
        p.drawRoundedRect(QRectF(kHeaderWidth, 47, W - 178, 3), 1.5, 1.5);
        // An unknown total shows a stub of 8 %. Otherwise 3 of 12 gives a quarter, and at least 4
        // % is filled so that the bar can be seen from the start.
        double const frac = matchTotal < 1 ? 0.08 : std::clamp(double(matchDone) / matchTotal, 0.04, 1.0);
        p.setBrush(kLock);
        p.drawRoundedRect(QRectF(kHeaderWidth, 47, (W - 178) * frac, 3), 1.5, 1.5);
    }
}

void TimelineView::drawRuler(QPainter& p, QRect const& viewportRect) const
{
    int const W = viewportRect.width();
    double const hs = horizontalScrollBar()->value();
    p.fillRect(QRect(0, 28, W, 22), QColor(20, 20, 22, 245));
    p.setPen(squarePen(kRule, 1));
    p.drawLine(QPointF(kHeaderWidth, 49), QPointF(W, 49));
    p.setFont(rulerFont());

    double const M = rulerMajorStep();
    // Four small steps make one labelled step.
    double const m = M * 0.25;
    double const first = std::max(hs / pxPerFrame, 0.0);
    // One large step more than fits, so that ticks reach the right edge.
    double const last = (W - kHeaderWidth) / pxPerFrame + first + M;

    QColor faint = kTick;
    faint.setAlpha(70);
    p.setPen(squarePen(faint, 1));
    QVector<QLineF> ticks;
    // Starts on a multiple of the step, so ticks belong to fixed frames and do not wander while
    // scrolling: with a step of 360 and frame 1000 at the left edge, it begins at 720.
    for (double f = std::floor(first / m) * m; f <= last && f <= durationFrames + m; f += m) {
        if (f < 0)
            continue;
        double const x = pxPerFrame * f + kHeaderWidth - hs;
        if (x < kHeaderWidth || x > W)
            continue;
        double const q = f / M;
        // Small ticks lie at least a quarter step from a whole number, so this tolerance absorbs
        // rounding from the repeated additions without mistaking one for a large tick.
        bool const major = std::abs(q - std::round(q)) < 0.01;
        ticks.append(QLineF(x, major ? 36 : 42, x, 49));
    }
    p.drawLines(ticks);

    p.setPen(kTick);
    for (double f = std::floor(first / M) * M; f <= last && f <= durationFrames + M; f += M) {
        if (f < 0)
            continue;
        double const x = pxPerFrame * f + kHeaderWidth - hs;
        if (x < 164 || x > W - 8)
            continue;
        // The text is 88 px wide, the least distance that rulerMajorStep() grants, so neighbouring
        // labels keep clear of each other.
        p.drawText(QRectF(x + 4, 29, 88, 14), int(Qt::AlignLeft | Qt::AlignVCenter), framesToTimecode(f, fps));
    }
}

void TimelineView::drawLockBands(QPainter& p, QRect const& viewportRect) const
{
    int const W = viewportRect.width();
    for (LockFlash const& band : lockFlashes) {
        // Names are resolved anew at each paint. If either matches no clip, the band is left out
        // but goes on fading.
        QList<int32_t> const a = indicesMatching(band.nameA);
        QList<int32_t> const b = indicesMatching(band.nameB);
        if (a.isEmpty() || b.isEmpty())
            continue;
        DisplayClip const& ca = clips.at(a.first());
        DisplayClip const& cb = clips.at(b.first());
        // The band spans both boxes and whatever lies between them; of several matches for a name
        // only the first counts.
        QRectF r = clipRect(ca, trackRowForClip(ca)).united(clipRect(cb, trackRowForClip(cb)));
        r.adjust(-5, -4, 5, 4);
        if (r.right() < kHeaderWidth || r.left() > W)
            continue;
        if (r.left() < kHeaderWidth)
            r.setLeft(kHeaderWidth);
        QColor fill = kLock;
        // The opacity follows the fade, from 48 for the fill and 160 for the line down to nothing.
        fill.setAlpha(int(band.intensity * 48));
        QColor line = kLock;
        line.setAlpha(int(band.intensity * 160));
        p.setBrush(fill);
        p.setPen(squarePen(line, 1.4));
        p.drawRoundedRect(r, 7, 7);
    }
}

// Adds one vertical line for each visible pixel column to out, which collects the lines of all
// clips for a single draw call.
void TimelineView::appendWaveformLines(QRectF const& rect, QList<float> const& peaks, QVector<QLineF>& out) const
{
    qsizetype const n = peaks.size();
    // The greatest half height: a 40 px box gives 34 * 0.46 = 15.64 px to each side of the middle.
    double const a = (rect.height() - 6) * 0.46;
    if (n == 0 || rect.width() < 4 || a <= 1)
        return;
    float m = 0;
    for (float v : peaks)
        m = std::max(m, v);
    // Scales the loudest peak to full height, so a maximum of 0.5 doubles all values. At 0.02 or
    // less nothing is raised, and near silence stays flat.
    double const g = m > 0.02f ? 1.0 / m : 1.0;
    int const x0 = int(std::floor(std::max(rect.x(), 0.0)));
    // Limited to the viewport, so a clip many screens wide costs no more than one screen of
    // columns.
    int const x1 = int(std::ceil(std::min(rect.x() + rect.width(), double(viewport()->width()))));
    if (x0 >= x1)
        return;
    double const cy = rect.y() + rect.height() * 0.5;
    double const w = std::max(rect.width(), 1.0);
    double const span = n > 1 ? double(n - 1) : 1.0;
    // Kept inside the box's rounded inner edge (1 px in, radius 4).
    QRectF const inner = rect.adjusted(1, 1, -1, -1);
    double const rr = std::min({4.0, inner.width() / 2, inner.height() / 2});
    for (int x = x0; x < x1; ++x) {
        double const t = (x + 0.5 - rect.x()) / w;
        if (t < 0 || t > 1)
            continue;
        if (x < inner.left() || x > inner.right())
            continue;
        double const pos = t * span;
        qsizetype const i = std::clamp<qsizetype>(qsizetype(pos), 0, n - 1);
        double const u = pos - double(i);
        // Interpolates between neighbouring peaks: with five peaks, t = 0.3 gives position 1.2,
        // hence 80 % of peak 1 and 20 % of peak 2. The index limit makes the last peak its own
        // neighbour.
        double v = (peaks.at(i) * (1 - u) + peaks.at(std::min(i + 1, n - 1)) * u) * g;
        v = std::min(v, 1.0);
        double const h = v * a;
        if (h < 0.5)
            continue;
        double top = cy - h;
        double bottom = cy + h;
        double const into = x < inner.left() + rr ? inner.left() + rr - x
                            : x > inner.right() - rr ? x - (inner.right() - rr)
                                                     : 0.0;
        if (into > 0) {
            // Follows the quarter circle of the corner: 2 px into a radius of 4, the edge is 4 -
            // sqrt(12), about 0.54 px, further in. std::max keeps rounding from giving a negative
            // root.
            double const inset = rr - std::sqrt(std::max(0.0, rr * rr - into * into));
            top = std::max(top, inner.top() + inset);
            bottom = std::min(bottom, inner.bottom() - inset);
            if (top >= bottom)
                continue;
        }
        out.append(QLineF(x, top, x, bottom));
    }
}

void TimelineView::drawHatch(QPainter& p, QRectF const& rect) const
{
    if (rect.width() < 4 || rect.height() < 4)
        return;
    p.save();
    QPainterPath path;
    path.addRoundedRect(rect, 1, 1);
    // Replaces any clip in force until restore(), so this must not be called while an outer clip
    // still has to hold.
    p.setClipPath(path, Qt::ReplaceClip);
    p.setPen(squarePen(QColor(11, 13, 18, 78), 1.15));
    QVector<QLineF> lines;
    // Each line moves right by the height as it rises, so starting one height to the left also
    // fills the upper left corner.
    for (double x = rect.x() - rect.height(); x < rect.x() + rect.width() + rect.height(); x += 6.5)
        lines.append(QLineF(x, rect.y() + rect.height(), x + rect.height(), rect.y()));
    p.drawLines(lines);
    p.restore();
}

void TimelineView::drawSpeakerIcon(QPainter& p, QRectF const& rect, QColor const& color) const
{
    if (rect.width() < 8)
        return;
    double const x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath body;
    body.moveTo(x + 0.06 * w, y + 0.34 * h);
    body.lineTo(x + 0.3 * w, y + 0.34 * h);
    body.lineTo(x + 0.5 * w, y + 0.14 * h);
    body.lineTo(x + 0.5 * w, y + 0.86 * h);
    body.lineTo(x + 0.3 * w, y + 0.66 * h);
    body.lineTo(x + 0.06 * w, y + 0.66 * h);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(body);
    p.setBrush(Qt::NoBrush);
    QPen pen(color, 1.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPointF const c(x + 0.48 * w, y + 0.5 * h);
    // Qt counts arc angles in sixteenths of a degree: from -55 over 110 degrees, open to the left.
    // The arcs have fixed pixel sizes that go with the 14 by 13 px box the header passes, while
    // the body scales with the rectangle.
    p.drawArc(QRectF(c.x() - 1.5, c.y() - 3.1, 6.5, 6.2), -55 * 16, 110 * 16);
    p.drawArc(QRectF(c.x() - 0.4, c.y() - 5.0, 10.2, 10.0), -55 * 16, 110 * 16);
    p.restore();
}
