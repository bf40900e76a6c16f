/*
 * Checks TimelineView by comparing painted pixels, geometry, zoom and scroll values, animation
 * state and panel texts with expected numbers. Tests with content build clips with makeClip, group
 * them into tracks with makeSnapshot and hand the result to setSnapshot, then send synthetic Qt
 * events or call the view directly and read its members. The expected numbers share one layout: a
 * header column 168 px wide, rows starting at y = 56, and 46 px from one row to the next.
 * Animation is stepped by hand through tickAnimation, so those results do not depend on real time.
 * A view must be shown and its events processed before sizes or visibility are read, and it needs
 * a snapshot before it will zoom.
 */
#include "timeline/TimelineView.h"

#include "EmptyState.h"
#include "UiTestSupport.h"
#include "timeline/TrackAppearance.h"
#include "timeline/WaveformProvider.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a clip whose name equals its id, so a test can look it up by either. An audioMatch of 2
// puts the clip in the unmatched list and gives it the red mark; 0 and 1 do not.
TimelineClip makeClip(QString id, QString kind, int track, int64_t start, int64_t end, QString path = {},
                      int audioMatch = 0)
{
    TimelineClip c;
    c.id = id;
    c.name = id;
    c.kind = kind;
    c.trackIndex = track;
    c.start = start;
    c.end = end;
    c.duration = end - start;
    // The source range ends at the clip's own length, not at its timeline end. A clip placed at
    // 200 to 800 gets out = 600, and the 500-frame clip of the waveform test is requested as
    // 0|500.
    c.out = end - start;
    c.mediaPath = path;
    c.audioMatch = audioMatch;
    return c;
}

// Tracks in the readers' order (video first), then colours and names.
TimelineSnapshot makeSnapshot(QList<TimelineClip> clips, int64_t duration = 0, double fps = 25.0)
{
    // Clips may be passed in any order. Given audio track 0, video track 1 and video track 0, the
    // rows come out as V1, V2, A1, and tests address rows by that position. Track numbers without
    // clips get no row, so row and trackIndex agree only while the numbers have no gaps.
    TimelineSnapshot s;
    s.name = QStringLiteral("Wedding");
    s.fps = fps;
    s.durationFrames = duration;
    // The sort has to come before the clips are stored and indexed, because clipIndices holds
    // positions in the sorted list. It is stable, so two clips with the same kind, track and start
    // keep the order in which the test listed them.
    std::stable_sort(clips.begin(), clips.end(), [](TimelineClip const& a, TimelineClip const& b) {
        // Descending on purpose: "video" compares greater than "audio", which puts the video
        // tracks first.
        if (a.kind != b.kind)
            return a.kind > b.kind;
        if (a.trackIndex != b.trackIndex)
            return a.trackIndex < b.trackIndex;
        return a.start < b.start;
    });
    s.clips = clips;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        TimelineClip const& c = clips.at(i);
        qsizetype row = -1;
        // There is no early exit, but at most one row can match, since a track is appended only
        // when this search found none.
        for (qsizetype r = 0; r < s.tracks.size(); ++r)
            if (s.tracks.at(r).kind == c.kind && s.tracks.at(r).trackIndex == c.trackIndex)
                row = r;
        if (row < 0) {
            TimelineTrack t;
            t.kind = c.kind;
            t.trackIndex = c.trackIndex;
            t.label = (c.kind == QLatin1String("video") ? QStringLiteral("V%1") : QStringLiteral("A%1")).arg(c.trackIndex + 1);
            s.tracks.append(t);
            row = s.tracks.size() - 1;
        }
        s.tracks[row].clipIndices.append(int32_t(i));
        // The duration only grows: it ends up as the larger of the requested value and the last
        // clip end, so a test may leave it at 0.
        s.durationFrames = std::max(s.durationFrames, c.end);
    }
    // Runs last, when the tracks and their clip lists are complete.
    applyTrackAppearance(s);
    return s;
}

// Gives the position in view.clips, or -1 if the id is absent. Callers pass the result straight to
// QList::at, which requires a valid index, so the id has to be part of the loaded snapshot.
int indexOf(TimelineView const& v, QString const& id)
{
    for (qsizetype i = 0; i < v.clips.size(); ++i)
        if (v.clips.at(i).clip.id == id)
            return int(i);
    return -1;
}

// Gives each test its own shown, still empty view of 1000 by 500 px. Expectations that depend on
// the viewport use its measured size, as frame and scroll bars take a share of the window.
class TimelineViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(1000, 500);
        // isVisible is true in Qt only when the parents are shown too, so the visibility checks
        // need the window itself to be visible. Processing events then lets pending layout and
        // resize work finish.
        view.show();
        QCoreApplication::processEvents();
    }
    // Coordinates are cut down to whole pixels, not rounded, so x = 167.9 reads column 167. Tests
    // therefore sample a few pixels inside an edge.
    QColor pixel(QImage const& img, double x, double y) { return QColor(img.pixel(int(x), int(y))); }

    // Must stay declared before the view: members are initialised in declaration order, and a
    // QWidget may not be constructed before the QApplication exists.
    QApplication* app = uiTestApp();
    TimelineView view;
};

TEST_F(TimelineViewTest, EmptyViewShowsOnlyTheBackgroundAndTheCard)
{
    EXPECT_TRUE(view.emptyState->isVisible());
    EXPECT_FALSE(view.zoomBar->isVisible());
    QWidget* vp = view.viewport();
    EXPECT_EQ(view.emptyState->geometry(), QRect(QPoint(0, 0), vp->size()));
    EXPECT_EQ(view.emptyState->card->width(), 460);

    QImage const img = grabWidget(*vp);
    EXPECT_LE(colourDistance(pixel(img, 2, 2), QColor(20, 20, 22)), 1);
    EXPECT_LE(colourDistance(pixel(img, 0, img.height() / 2), QColor(20, 20, 22)), 1); // no outline
    QRect const card = view.emptyState->card->geometry();
    EXPECT_LE(colourDistance(pixel(img, card.left() + 10, card.center().y()), QColor(0x1C, 0x1C, 0x1F)), 2);
    EXPECT_LE(colourDistance(pixel(img, card.center().x(), card.top() - 10), QColor(20, 20, 22)), 1);

    QStringList texts;
    for (QLabel* l : view.emptyState->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("FCP7 \u00B7 FCPXML")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Drop XML")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Match recorder tracks to the cameras")));
    auto* open = view.emptyState->findChild<QPushButton*>(QStringLiteral("PrimaryButton"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open XML"));
    // The white primary button is painted by the style sheet.
    QPoint const b = open->mapTo(vp, open->rect().center() + QPoint(open->width() / 2 - 6, 0));
    EXPECT_LE(colourDistance(pixel(img, b.x(), b.y()), QColor(255, 255, 255)), 2);
}

TEST_F(TimelineViewTest, LoadedViewDrawsLanesClipsHeadersAndTheUnmatchedMark)
{
    // Three rows result: V1 with the matched clip, V2 with the unmatched one and A1 with the
    // recorder clip. The later coordinates for row 2 rely on this.
    TimelineSnapshot const s = makeSnapshot({
        makeClip("cam", "video", 0, 0, 1000, "/m/A Cam/A001.MOV", 1),
        makeClip("miss", "video", 1, 200, 800, "/m/B Cam/B001.MOV", 2),
        makeClip("rec", "audio", 0, 100, 900, "/m/Zoom/ZOOM0001.WAV"),
    });
    view.setSnapshot(s, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.emptyState->isVisible());
    EXPECT_TRUE(view.zoomBar->isVisible());
    QWidget* vp = view.viewport();
    int const W = vp->width();
    QImage const img = grabWidget(*vp);

    // Outline at the left edge, half covered by the antialiased 1-px rule.
    EXPECT_GE(colourDistance(pixel(img, 0, 300), QColor(20, 20, 22)), 6);

    // The matched clip: its colour at alpha 215 over the lane over the background.
    int const cam = indexOf(view, "cam");
    QRectF const camRect = view.clipRect(view.clips.at(cam), 0);
    QColor const base(20, 20, 22);
    // Repeats ordinary alpha blending with each channel rounded, so the expected colours follow
    // from the layers. For the lane, red is 20 + (37 - 20) * 220 / 255 = 34.7, so 35, and blue is
    // 22 + (40 - 22) * 220 / 255 = 37.5, so 38.
    auto over = [](QColor top, double alpha, QColor under) {
        auto ch = [&](int t, int u) { return int(std::lround(u + (t - u) * alpha)); };
        return QColor(ch(top.red(), under.red()), ch(top.green(), under.green()), ch(top.blue(), under.blue()));
    };
    QColor const lane = over(QColor(37, 37, 40), 220 / 255.0, base);
    QColor const camFill = over(view.clips.at(cam).clip.color, 215 / 255.0, lane);
    // Taken near the right end at mid height, away from a name at the left or a strip along the
    // top. The tolerance of 3 absorbs rounding between the blending steps.
    EXPECT_LE(colourDistance(pixel(img, camRect.right() - 5, camRect.center().y()), camFill), 3);
    // A lane with no clip under the pointer: the lane colour.
    QRectF const missRect = view.clipRect(view.clips.at(indexOf(view, "miss")), 1);
    // Ten pixels left of the clip is still lane, because the clip starts at frame 200 and the
    // timeline was fitted to the window.
    EXPECT_LE(colourDistance(pixel(img, missRect.left() - 10, missRect.center().y()), lane), 2);

    // The clip audio did not match: red strip along its top and red outline.
    QColor const red(220, 68, 62);
    EXPECT_LE(colourDistance(pixel(img, missRect.center().x(), missRect.top() + 2.5), red), 3);
    EXPECT_LE(colourDistance(pixel(img, std::floor(missRect.left()) + 1, missRect.center().y() + 8), red), 3);
    // The same strip position on the matched clip must be far from red, which shows that the mark
    // depends on audioMatch and is not painted on every clip.
    EXPECT_GE(colourDistance(pixel(img, camRect.center().x() + 40, camRect.top() + 2.5), red), 60);

    // Headers: colour chip in the track colour, separator rule, top band and ruler band.
    int const rowTop = 56;
    EXPECT_LE(colourDistance(pixel(img, 12, rowTop + 11), view.tracks.at(0).color), 3);
    // The 1-px separator on x = 167 is shared by pixels 166 and 167.
    EXPECT_LE(colourDistance(pixel(img, 167, 300), QColor(33, 33, 36)), 4);
    EXPECT_LE(colourDistance(pixel(img, 100, 40), base), 2);

    // Texts: the title in white at the top left, the HUD line in the tick grey right of centre.
    auto countNear = [&](QRect area, QColor c, int tol) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (colourDistance(QColor(img.pixel(x, y)), c) <= tol)
                    ++n;
        return n;
    };
    EXPECT_GT(countNear(QRect(16, 4, 120, 18), QColor(255, 255, 255), 40), 10);
    EXPECT_GT(countNear(QRect(W / 2, 4, W / 2 - 200, 18), QColor(161, 161, 166), 25), 5);
    EXPECT_EQ(countNear(QRect(W / 2, 4, W / 2 - 200, 18), QColor(255, 255, 255), 40), 0);
    EXPECT_EQ(countNear(QRect(W - 190, 4, 180, 18), QColor(161, 161, 166), 25), 0);
    // Ruler labels in the band; the first label stands just right of the header column.
    EXPECT_GT(countNear(QRect(172, 29, 60, 14), QColor(161, 161, 166), 40), 5);

    // Hover tool tip of the clip, and of the audio-only track header.
    QMouseEvent move(QEvent::MouseMove, missRect.center(), vp->mapToGlobal(missRect.center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    EXPECT_EQ(view.hoverClip, indexOf(view, "miss"));
    // The times are the clip's start and end at 25 fps: 200 / 25 = 8 s and 800 / 25 = 32 s.
    EXPECT_EQ(QToolTip::text(), QStringLiteral("miss\n00:00:08:00  \u2192  00:00:32:00\nNot synced by audio"));
    // Row 2 starts at y = 56 + 2 * 46 = 148, so y = 168 lies 20 px into the header of the audio
    // track.
    QPointF const header(60, 56 + 2 * 46 + 20);
    QMouseEvent overHeader(QEvent::MouseMove, header, vp->mapToGlobal(header), Qt::NoButton, Qt::NoButton,
                           Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &overHeader);
    EXPECT_EQ(view.hoverTrack, 2);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("A1 \u00B7 Zoom\nAudio only \u2014 no linked video"));
    // A header is shorter than the 46 px pitch, so 42 px below the top of row 0 is already the
    // gap. Moving there must clear both the track hover and the clip hover.
    QPointF const gap(60, 56 + 42);
    QMouseEvent overGap(QEvent::MouseMove, gap, vp->mapToGlobal(gap), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &overGap);
    EXPECT_EQ(view.hoverTrack, -1);
    EXPECT_EQ(view.hoverClip, -1);
}

TEST_F(TimelineViewTest, WaveformsComeFromTheSourceAndAreDrawnInAudioClips)
{
    // The view's own provider until another source is given.
    EXPECT_NE(qobject_cast<WaveformProvider*>(view.waveforms), nullptr);
    FixedPeaks peaks;
    view.setWaveformSource(&peaks);
    TimelineSnapshot const s = makeSnapshot({makeClip("a", "audio", 0, 0, 500, "/m/Zoom/Z1.WAV")});
    view.setSnapshot(s, false);
    // Loading the snapshot asks for the peaks exactly once, before any painting is requested by
    // the test.
    ASSERT_EQ(peaks.requests.size(), 1);
    // Buckets follow the zoom: about one per two pixels, within 32..512.
    int const expectedBuckets = std::clamp(int(500 * view.pxPerFrame * 0.5), 32, 512);
    EXPECT_EQ(peaks.requests.at(0), QStringLiteral("/m/Zoom/Z1.WAV|0|500#%1").arg(expectedBuckets));

    QRectF const r = view.clipRect(view.clips.at(0), 0);
    QPointF const probe(r.center().x() + 50, r.center().y());
    QColor const before = QColor(grabWidget(*view.viewport()).pixel(probe.toPoint()));
    // The answer holds 64 values although a different number of buckets was asked for, so drawing
    // has to take the length from the list. The key carries path and source range but no bucket
    // count.
    peaks.table.insert(WaveformPeaksSource::keyFor("/m/Zoom/Z1.WAV", 0, 500), QList<float>(64, 0.5f));
    emit peaks.ready(WaveformPeaksSource::keyFor("/m/Zoom/Z1.WAV", 0, 500));
    QColor const after = QColor(grabWidget(*view.viewport()).pixel(probe.toPoint()));
    EXPECT_GT(after.lightness(), before.lightness() + 40); // a white line crosses the centre
    // The peaks object is local and dies at the end of this body, while the view lives until the
    // fixture is destroyed. Detaching it keeps the view from holding a dangling pointer.
    view.setWaveformSource(nullptr);
}

// One zoom and frame rate with the expected distance between major ruler marks, in frames. That
// distance may be fractional.
struct StepCase {
    double px;
    double fps;
    double major;
};

TEST(TimelineRuler, MajorStepFollowsZoomAndRate)
{
    uiTestApp();
    TimelineView v;
    // The step is tied to time first, then widened until labels have room. At 0.08 px per frame
    // and 25 fps, 1500 frames are one minute and 120 px; at 0.012, 7500 frames are 90 px. At 0.001
    // the step is 45000 frames, only 45 px, so here spacing gives way to the 1800 s step.
    for (StepCase c : {StepCase{0.08, 25, 1500}, StepCase{18, 25, 12.5}, StepCase{1.0, 25, 125},
                       StepCase{0.5, 24, 240}, StepCase{100, 25, 1}, StepCase{0.012, 25, 25 * 300},
                       StepCase{0.001, 25, 25 * 1800}, StepCase{3, 0.5, 30}}) {
        // The fields are written directly, which bypasses the 0.012 to 18 range of setPxPerFrame
        // and lets the step be checked at 0.001 and 100 as well.
        v.pxPerFrame = c.px;
        v.fps = c.fps;
        EXPECT_DOUBLE_EQ(v.rulerMajorStep(), c.major) << c.px << " " << c.fps;
    }
}

TEST(TimelineRuler, TimecodeLabels)
{
    struct Case {
        double frames;
        double fps;
        const char* text;
    };
    // Covers the rounding and range rules: 12.5 frames round up to 13, a negative position shows
    // as zero, and hours run past 99 without wrapping. A rate of 29.97 counts 30 frames per
    // second, so frame 30 is one second, and a rate of 0.2 counts as 1, so 7 frames are seven
    // seconds. Frame 1499 is the last one before the minute.
    for (Case c : {Case{0, 25, "00:00:00:00"}, Case{(2 * 3600 + 3 * 60 + 4) * 25 + 5, 25, "02:03:04:05"},
                   Case{12.5, 25, "00:00:00:13"}, Case{30, 29.97, "00:00:01:00"}, Case{7, 0.2, "00:00:07:00"},
                   Case{-4, 25, "00:00:00:00"}, Case{100 * 3600 * 24.0, 24, "100:00:00:00"},
                   Case{1499, 25, "00:00:59:24"}}) {
        EXPECT_EQ(framesToTimecode(c.frames, c.fps), QString::fromLatin1(c.text)) << c.frames;
    }
}

TEST_F(TimelineViewTest, ZoomLimitsAnchoringAndFit)
{
    // An empty view does not zoom, not even the zoom bar.
    view.setPxPerFrame(5, QPoint(400, 100));
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 0.08);

    // makeSnapshot has already lifted the given 30000 to the clip end of 40000, so 40000 is what
    // the view receives.
    view.setSnapshot(makeSnapshot({makeClip("a", "video", 0, 0, 40000)}, 30000), false);
    EXPECT_EQ(view.durationFrames, 40000); // raised to the last clip end
    // 192 is the 168 px header column plus 24 px of free space, so the fitted timeline ends before
    // the right edge.
    double const fit = (view.viewport()->width() - 192) / 40000.0;
    EXPECT_DOUBLE_EQ(view.pxPerFrame, fit);
    EXPECT_DOUBLE_EQ(view.fitPxPerFrame(), fit);

    // Shortcuts in the tool tips carry the platform's own modifier.
#ifdef Q_OS_MACOS
    QString const mod = QStringLiteral("\u2318");
#else
    QString const mod = QStringLiteral("Ctrl+");
#endif
    EXPECT_EQ(view.zoomOutButton->toolTip(), QStringLiteral("Zoom out  (%1\u2212 or pinch)").arg(mod));
    EXPECT_EQ(view.fitButton->toolTip(), QStringLiteral("Fit timeline to window  (%10)").arg(mod));
    EXPECT_EQ(view.zoomInButton->text(), QStringLiteral("+"));

    // Requests outside the range are clamped to 18 and 0.012, and the button for the direction
    // that has reached its limit is disabled.
    view.setPxPerFrame(50, QPoint(400, 100));
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 18);
    EXPECT_FALSE(view.zoomInButton->isEnabled());
    EXPECT_TRUE(view.zoomOutButton->isEnabled());
    view.setPxPerFrame(0.001, QPoint(400, 100));
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 0.012);
    EXPECT_FALSE(view.zoomOutButton->isEnabled());
    EXPECT_TRUE(view.zoomInButton->isEnabled());

    // The frame under the anchor stays under it.
    view.setPxPerFrame(0.5, QPoint(400, 100));
    view.horizontalScrollBar()->setValue(3000);
    // Inverts the mapping from frame to x: (400 + 3000 - 168) / 0.5 = 6464. At 0.64 px per frame
    // that frame lies at 4136.96 px of content, so the scroll value has to become about 3905.
    // Scroll bars hold integers, hence the tolerance of one pixel.
    double const frameAt400 = (400 + 3000 - 168) / 0.5;
    view.setPxPerFrame(0.5 * 1.28, QPoint(400, 100));
    EXPECT_NEAR(view.framesToX(frameAt400), 400, 1.0);
    // Zooming out divides by the same 1.28 that zooming in multiplies by, so one step each way
    // returns to the old zoom except for floating-point error.
    view.zoomOut();
    EXPECT_NEAR(view.pxPerFrame, 0.5, 1e-12);
    QPoint const mid = view.defaultZoomAnchor();
    // The default anchor is the middle of the lanes, not of the whole viewport: the header column
    // is left out horizontally.
    EXPECT_EQ(mid, QPoint(168 + (view.viewport()->width() - 168) / 2, view.viewport()->height() / 2));

    view.fitToWidth();
    EXPECT_DOUBLE_EQ(view.pxPerFrame, fit);
    EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), std::max(view.contentWidth() - view.viewport()->width(), 0));

    view.clear();
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 0.08);
    EXPECT_FALSE(view.zoomBar->isVisible());
    EXPECT_DOUBLE_EQ(view.fps, 25.0);
    EXPECT_TRUE(view.emptyState->isVisible());
}

TEST_F(TimelineViewTest, GeometryOfSmallAndPartlyHiddenClips)
{
    view.setSnapshot(makeSnapshot({makeClip("tiny", "video", 0, 100, 101), makeClip("long", "video", 1, 0, 200000)}), false);
    view.setPxPerFrame(0.012, QPoint(400, 100));
    int const tiny = indexOf(view, "tiny");
    QRectF const r = view.clipRect(view.clips.at(tiny), 0);
    // One frame at 0.012 px per frame would be invisible, so the box is widened to 3 px. Hit
    // testing uses the widened box, as the next check 2 px inside it shows.
    EXPECT_DOUBLE_EQ(r.width(), 3.0);
    EXPECT_EQ(view.clipIndexAt(QPoint(int(r.left()) + 2, 70)), tiny);

    view.setPxPerFrame(1.0, QPoint(168, 100));
    // Frame 0 now sits at x = 168 - 500 = -332, so the long clip runs beneath the header column.
    // Hits count only from the column's right edge on: x = 170 finds the clip, x = 160 does not.
    view.horizontalScrollBar()->setValue(500);
    int const lng = indexOf(view, "long");
    EXPECT_LT(view.clipRect(view.clips.at(lng), 1).left(), 168);
    EXPECT_EQ(view.clipIndexAt(QPoint(170, 56 + 46 + 10)), lng);
    EXPECT_EQ(view.clipIndexAt(QPoint(160, 56 + 46 + 10)), -1);
    EXPECT_EQ(view.trackRowAt(QPoint(100, 56 + 46 + 10)), 1);
    EXPECT_EQ(view.trackRowAt(QPoint(100, 56 + 43)), -1);  // the gap below a header
    EXPECT_EQ(view.trackRowAt(QPoint(170, 56 + 10)), -1);  // right of the header column
}

TEST_F(TimelineViewTest, SnapshotRateAndNarrowViewports)
{
    TimelineSnapshot s = makeSnapshot({makeClip("a", "video", 0, 0, 100)});
    // A snapshot rate this low is not taken over; the view falls back to 24 fps.
    s.fps = 1.0;
    view.setSnapshot(s, false);
    EXPECT_DOUBLE_EQ(view.fps, 24.0);

    TimelineView narrow;
    narrow.resize(240, 400);
    narrow.show();
    QCoreApplication::processEvents();
    // Guards the setup: the window system has to grant the small width, or the next check would
    // test an ordinary fit. At 240 px a plain fit would give (240 - 192) / 100 = 0.48 instead of
    // the 0.08 that stays.
    ASSERT_LT(narrow.viewport()->width(), 249);
    narrow.setSnapshot(s, false);
    EXPECT_DOUBLE_EQ(narrow.pxPerFrame, 0.08); // too narrow to fit: the zoom stays
}

TEST_F(TimelineViewTest, AnimatedSnapshotsSlideNewClipsInAndKeepMovingOnes)
{
    TimelineSnapshot first = makeSnapshot({makeClip("a", "video", 0, 1000, 1100)});
    view.setSnapshot(first, true);
    EXPECT_DOUBLE_EQ(view.clips.at(0).shownStart, 1000); // nothing shown before: no slide
    ASSERT_NE(view.animTimer, nullptr);

    TimelineSnapshot second = makeSnapshot({makeClip("a", "video", 0, 2000, 2100),
                                            makeClip("b", "video", 0, 3000, 3100),
                                            makeClip("c", "video", 0, 5000, 6000)});
    // Clips are paired with the shown ones by identity. Clip a keeps its drawn place at 1000 and
    // moves towards 2000, while b and c are new and start early by their own length, capped at 400
    // frames. Start and end are shifted together, so the drawn length stays true during the slide.
    view.setSnapshot(second, true);
    int const a = indexOf(view, "a"), b = indexOf(view, "b"), c = indexOf(view, "c");
    EXPECT_DOUBLE_EQ(view.clips.at(a).shownStart, 1000); // continues from where it was drawn
    EXPECT_DOUBLE_EQ(view.clips.at(b).shownStart, 2900); // a 100-frame clip starts 100 early
    EXPECT_DOUBLE_EQ(view.clips.at(c).shownStart, 4600); // a 1000-frame clip starts 400 early
    EXPECT_DOUBLE_EQ(view.clips.at(c).shownEnd, 5600);
    EXPECT_TRUE(view.animTimer->isActive());

    // Easing: 18 % of the remaining distance per step; a 1000-frame move lands on step 41.
    view.animTimer->stop();
    for (int i = 0; i < 40; ++i)
        view.tickAnimation();
    EXPECT_NE(view.clips.at(a).shownStart, 2000);
    // After 40 steps 1000 * 0.82^40, about 0.36 frames, remain. The next step would leave about
    // 0.29, and there the position snaps to the target instead of creeping towards it for ever.
    EXPECT_NEAR(view.clips.at(a).shownStart, 2000 - 1000 * std::pow(0.82, 40), 1e-6);
    view.tickAnimation();
    EXPECT_DOUBLE_EQ(view.clips.at(a).shownStart, 2000);
    EXPECT_DOUBLE_EQ(view.clips.at(b).shownEnd, 3100);

    // Clips without id share a key by kind, name and track: the later one's position is taken.
    TimelineClip x = makeClip("", "video", 0, 0, 10);
    x.name = "same";
    TimelineClip y = x;
    y.start = 500;
    y.end = 510;
    // The plain load puts the two clips at 0 and 500. On the animated load both look up the same
    // key, where 500 has replaced 0, so both start from 500.
    view.setSnapshot(makeSnapshot({x, y}), false);
    view.setSnapshot(makeSnapshot({x, y}), true);
    EXPECT_DOUBLE_EQ(view.clips.at(0).shownStart, 500);
    EXPECT_DOUBLE_EQ(view.clips.at(1).shownStart, 500);
    // A plain load stops the animation.
    view.setSnapshot(makeSnapshot({x}), false);
    EXPECT_FALSE(view.animTimer->isActive());
}

TEST_F(TimelineViewTest, FlashesAndLockBandsFadeAndStopTheTimer)
{
    view.setSnapshot(makeSnapshot({makeClip("cam_a001", "video", 0, 0, 100), makeClip("A CAMERA", "video", 1, 0, 100),
                                   makeClip("C", "video", 2, 0, 100), makeClip("other", "video", 3, 0, 100)}),
                     false);
    // Matching ignores case and works in both directions: "cam_a001" and "A CAMERA" contain the
    // query, and "C" is contained in it. "other" does neither and stays dark.
    view.highlightClipName("CAM");
    QList<double> flashes;
    for (auto const& d : view.clips)
        flashes << d.flash;
    EXPECT_EQ(flashes, (QList<double>{1, 1, 1, 0}));
    ASSERT_NE(view.animTimer, nullptr);
    EXPECT_TRUE(view.animTimer->isActive());
    view.animTimer->stop();
    // A flash lasts 45 steps: it is still positive after 44 and exactly 0 after the next.
    for (int i = 0; i < 44; ++i)
        view.tickAnimation();
    EXPECT_GT(view.clips.at(0).flash, 0);
    view.tickAnimation();
    EXPECT_EQ(view.clips.at(0).flash, 0);

    // At most eight bands are kept. The ninth pair pushes out the oldest, n0, so the list then
    // begins with n1.
    for (int i = 0; i < 9; ++i)
        view.lockPair(QStringLiteral("n%1").arg(i), QStringLiteral("m%1").arg(i));
    ASSERT_EQ(view.lockFlashes.size(), 8);
    EXPECT_EQ(view.lockFlashes.first().nameA, QStringLiteral("n1"));
    EXPECT_TRUE(view.animTimer->isActive()); // names that match nothing still fade
    view.animTimer->start();
    // Bands last longer than clip flashes: 53 steps. The final step removes them together and,
    // with nothing left to animate, stops the timer that was started above.
    for (int i = 0; i < 52; ++i)
        view.tickAnimation();
    EXPECT_EQ(view.lockFlashes.size(), 8);
    EXPECT_TRUE(view.animTimer->isActive());
    view.tickAnimation();
    EXPECT_TRUE(view.lockFlashes.isEmpty());
    EXPECT_FALSE(view.animTimer->isActive());

    // A flashing clip is drawn 72 % of the way to the lock colour.
    view.clips[3].flash = 1.0;
    QImage const img = grabWidget(*view.viewport());
    QRectF const r = view.clipRect(view.clips.at(3), 3);
    QColor const f = view.clips.at(3).clip.color;
    // Cuts to whole numbers as an approximation of the painted tint. The wide tolerance of 12
    // below leaves room for the layers under the clip, which this helper ignores.
    auto toward = [](int a, int b) { return int(a + (b - a) * 0.72); };
    QColor const tinted(toward(f.red(), 168), toward(f.green(), 85), toward(f.blue(), 247));
    EXPECT_LE(colourDistance(QColor(img.pixel(int(r.right()) - 5, int(r.center().y()))), tinted), 12);
}

TEST_F(TimelineViewTest, UnmatchedPanelListsAndRevealsClips)
{
    view.resize(1000, 600);
    QCoreApplication::processEvents();
    QList<TimelineClip> list = {makeClip("ok", "video", 0, 0, 100, {}, 1)};
    list << makeClip("u1", "video", 0, 0, 10, {}, 2) << makeClip("u2", "video", 1, 50000, 50001, {}, 2)
         << makeClip("u3", "audio", 0, 20000, 30000, "/m/REC/u3.wav", 2);
    // The filler tracks make the content taller than the window, so vertical scrolling is possible
    // when a clip is revealed.
    for (int t = 2; t < 20; ++t)
        list << makeClip(QStringLiteral("filler%1").arg(t), "video", t, 0, 60000);
    view.setSnapshot(makeSnapshot(list), false);
    EXPECT_EQ(view.unmatchedIndices.size(), 3);
    EXPECT_FALSE(view.unmatchedPanel->isVisible());

    view.openUnmatchedList();
    ASSERT_TRUE(view.unmatchedPanel->isVisible());
    EXPECT_EQ(view.unmatchedTitle->text(), QStringLiteral("3 clips not audio-matched"));
    ASSERT_EQ(view.unmatchedList->count(), 3);
    // The second line holds the track and the start time: 20000 / 25 = 800 s, which is 13 min 20
    // s. u3 comes last because audio sorts after video.
    EXPECT_EQ(view.unmatchedList->item(2)->text(), QStringLiteral("u3\nA1 \u00B7 Recorder   00:13:20:00"));
    EXPECT_EQ(view.unmatchedList->item(0)->data(Qt::UserRole).toInt(), view.unmatchedIndices.at(0));
    EXPECT_EQ(view.unmatchedPanel->geometry().width(), 320);
    EXPECT_EQ(view.unmatchedPanel->geometry().y(), 58);

    // The first is revealed: a 10-frame clip zooms to 7.2 px per frame, at the very start.
    EXPECT_EQ(view.unmatchedCursor, 0);
    EXPECT_EQ(view.selectedClip, indexOf(view, "u1"));
    // A clip narrower than 72 px is zoomed until it is 72 px wide: 72 / 10 = 7.2. Centring it
    // would need a negative scroll value, so the view stays at 0.
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 7.2);
    EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
    EXPECT_DOUBLE_EQ(view.clips.at(view.selectedClip).flash, 1.0);

    view.stepUnmatched(+1); // 1-frame clip: the upper limit, centred
    EXPECT_EQ(view.selectedClip, indexOf(view, "u2"));
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 18);
    // The clip's middle, frame 50000.5, goes to the centre of the lanes. 72 px for one frame would
    // need a zoom of 72, so the limit of 18 applies. The result is also bounded by the end of the
    // scroll range.
    int const expected = int(50000.5 * 18) - (view.viewport()->width() - 168) / 2;
    EXPECT_EQ(view.horizontalScrollBar()->value(), std::min(expected, view.horizontalScrollBar()->maximum()));
    int const vh = view.viewport()->height();
    // The row is aimed at a third of the height left after 96 px, or at y = 20 if that height is
    // under 63. Row 1 starts at 102, so in a tall viewport the wanted scroll value is negative and
    // is clamped to 0.
    int const offset = vh - 96 < 63 ? 20 : (vh - 96) / 3;
    EXPECT_EQ(view.verticalScrollBar()->value(), std::clamp(1 * 46 + 56 - offset, 0, view.verticalScrollBar()->maximum()));

    view.stepUnmatched(+1); // already wider than 72 px: the zoom stays
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 18);
    // The cursor wraps at both ends: from the third entry forward to the first, then back to the
    // third.
    view.stepUnmatched(+1);
    EXPECT_EQ(view.unmatchedCursor, 0);
    view.stepUnmatched(-1);
    EXPECT_EQ(view.unmatchedCursor, 2);
    EXPECT_EQ(view.unmatchedList->currentRow(), 2);

    // The selected clip wears the white ring inside its box.
    QImage const img = grabWidget(*view.viewport());
    int const sel = view.selectedClip;
    QRectF const r = view.clipRect(view.clips.at(sel), view.trackRowForClip(view.clips.at(sel)));
    // u3 is 180000 px wide at this zoom, so the sample column is clamped into the visible lanes
    // before the pixel is read.
    QColor const ring = QColor(img.pixel(std::clamp(int(r.center().x()), 170, img.width() - 5), int(std::floor(r.top() + 2))));
    EXPECT_GT(ring.lightness(), 200);

    // Keys step the list while the panel is open; Escape closes it.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // Key events are sent to the view itself, unlike mouse and wheel events, which go to the
    // viewport.
    QCoreApplication::sendEvent(&view, &right);
    EXPECT_EQ(view.unmatchedCursor, 0);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &up);
    EXPECT_EQ(view.unmatchedCursor, 2);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &esc);
    EXPECT_FALSE(view.unmatchedPanel->isVisible());

    // A new snapshot with fewer unmatched clips than the cursor moves it back.
    view.openUnmatchedList();
    // The selection is an index into the former clip list, so it is dropped even though a clip
    // with the same id is still present. The cursor moves to the one remaining entry.
    view.setSnapshot(makeSnapshot({makeClip("u1", "video", 0, 0, 10, {}, 2)}), true);
    EXPECT_EQ(view.unmatchedCursor, 0);
    EXPECT_EQ(view.selectedClip, -1);
    view.setSnapshot(makeSnapshot({makeClip("ok", "video", 0, 0, 10, {}, 1)}), true);
    // With nothing unmatched the cursor becomes -1, and stepping and jumping are disabled, as
    // there is no entry to go to.
    EXPECT_EQ(view.unmatchedCursor, -1);
    EXPECT_EQ(view.unmatchedTitle->text(), QStringLiteral("0 clips not audio-matched"));
    EXPECT_FALSE(view.nextButton->isEnabled());
    EXPECT_FALSE(view.prevButton->isEnabled());
    EXPECT_FALSE(view.jumpButton->isEnabled());
    view.closeUnmatchedPanel();
    view.openUnmatchedList(); // nothing to list: stays hidden
    EXPECT_FALSE(view.unmatchedPanel->isVisible());
}

TEST_F(TimelineViewTest, RevealPutsTheRowAtAThirdOrBelowTheRuler)
{
    QList<TimelineClip> list;
    for (int t = 0; t < 30; ++t)
        list << makeClip(QStringLiteral("c%1").arg(t), "video", t, 0, 5000, {}, t == 20 ? 2 : 0);
    view.setSnapshot(makeSnapshot(list), false);
    view.setMinimumHeight(0);
    // The heights hit both branches of the reveal rule: 150 - 96 = 54 is under 63 and gives 20,
    // while (396 - 96) / 3 gives 100. Row 20 starts at 976, so the scroll values are 956 and 876,
    // far from both ends of the range.
    for (int height : {150, 396}) {
        view.resize(1000, height + (view.horizontalScrollBar()->isVisible() ? view.horizontalScrollBar()->height() : 0));
        QCoreApplication::processEvents();
        // Repeated because the first resize can change whether the horizontal scroll bar is shown,
        // and with it the height to add. The assertion below makes sure the viewport got the
        // intended height.
        view.resize(1000, height + (view.horizontalScrollBar()->isVisible() ? view.horizontalScrollBar()->height() : 0));
        QCoreApplication::processEvents();
        ASSERT_EQ(view.viewport()->height(), height);
        view.revealClip(indexOf(view, "c20"));
        int const row = view.trackRowForClip(view.clips.at(indexOf(view, "c20")));
        int const rowTop = row * 46 + 56 - view.verticalScrollBar()->value();
        EXPECT_EQ(rowTop, height == 150 ? 20 : 100) << height;
    }
}

TEST_F(TimelineViewTest, KeysAndWheelZoom)
{
    // Without a timeline, keys and wheel do not zoom.
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"));
    QCoreApplication::sendEvent(&view, &plus);
    EXPECT_DOUBLE_EQ(view.pxPerFrame, 0.08);

    view.setSnapshot(makeSnapshot({makeClip("a", "video", 0, 0, 20000)}), false);
    double const fit = view.pxPerFrame;
    QCoreApplication::sendEvent(&view, &plus);
    EXPECT_NEAR(view.pxPerFrame, fit * 1.28, 1e-12);
    QKeyEvent equal(QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier, QStringLiteral("="));
    QCoreApplication::sendEvent(&view, &equal);
    EXPECT_NEAR(view.pxPerFrame, fit * 1.28 * 1.28, 1e-12);
    QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
    QCoreApplication::sendEvent(&view, &minus);
    EXPECT_NEAR(view.pxPerFrame, fit * 1.28, 1e-12);
    // Zero resets to the fit only with Ctrl; with Shift the zoom has to stay as it is.
    QKeyEvent shiftZero(QEvent::KeyPress, Qt::Key_0, Qt::ShiftModifier, QStringLiteral("0"));
    QCoreApplication::sendEvent(&view, &shiftZero);
    EXPECT_NEAR(view.pxPerFrame, fit * 1.28, 1e-12);
    QKeyEvent ctrlZero(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier, QStringLiteral("0"));
    QCoreApplication::sendEvent(&view, &ctrlZero);
    EXPECT_DOUBLE_EQ(view.pxPerFrame, fit);

    QWidget* vp = view.viewport();
    // Over the ruler band the wheel zooms without a modifier: trackpad pixel delta 10.
    QWheelEvent overRuler(QPointF(500, 40), vp->mapToGlobal(QPointF(500, 40)), QPoint(0, 10), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vp, &overRuler);
    EXPECT_NEAR(view.pxPerFrame, fit * std::pow(1.0032, 10), 1e-12);
    // One mouse notch with Ctrl over a lane: 15 degrees.
    double const before = view.pxPerFrame;
    // Without a pixel delta the angle is used. Qt counts it in eighths of a degree, so 120 / 8 =
    // 15 and the factor is about 1.049.
    QWheelEvent notch(QPointF(500, 100), vp->mapToGlobal(QPointF(500, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vp, &notch);
    EXPECT_NEAR(view.pxPerFrame, before * std::pow(1.0032, 15), 1e-12);

    // Over a lane without a modifier: the content is not taller than the view, so the wheel scrolls sideways.
    view.setPxPerFrame(1.0, QPoint(168, 100));
    ASSERT_GT(view.horizontalScrollBar()->maximum(), 0);
    ASSERT_EQ(view.verticalScrollBar()->maximum(), 0);
    double const zoom = view.pxPerFrame;
    view.horizontalScrollBar()->setValue(1000);
    QWheelEvent scroll(QPointF(500, 100), vp->mapToGlobal(QPointF(500, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vp, &scroll);
    EXPECT_DOUBLE_EQ(view.pxPerFrame, zoom);
    // An angle delta of -120 moves the content by 120 px: 1000 + 120.
    EXPECT_EQ(view.horizontalScrollBar()->value(), 1120);
}

TEST_F(TimelineViewTest, DropsTakeTheFirstTimelineFile)
{
    QStringList dropped;
    QObject::connect(&view, &TimelineView::fileDropped, [&](QString p) { dropped << p; });
    // Sends the enter event and then the drop whatever the answer was, and returns only whether
    // the enter was accepted. A refused drag therefore also checks that the drop handler rejects
    // the files by itself. The events merely point to the mime data, which has to outlive both
    // calls.
    auto drop = [&](QWidget* target, QList<QUrl> urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        bool const accepted = enter.isAccepted();
        QDropEvent dropEvent(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropEvent);
        return accepted;
    };
    // The text file is skipped, the first timeline file is reported, and the later .xml is
    // ignored, so one drop gives one signal.
    EXPECT_TRUE(drop(view.viewport(), {QUrl::fromLocalFile("/a/notes.txt"), QUrl::fromLocalFile("/a/Cut.fcpxml"),
                                       QUrl::fromLocalFile("/a/other.xml")}));
    EXPECT_EQ(dropped, QStringList{"/a/Cut.fcpxml"});
    dropped.clear();
    // While the view is empty, the empty state covers the viewport and receives the drops, so it
    // has to pass them on. The upper-case extension shows that the check ignores case.
    EXPECT_TRUE(drop(view.emptyState, {QUrl::fromLocalFile("/a/SEQ.XML")}));
    EXPECT_EQ(dropped, QStringList{"/a/SEQ.XML"});
    dropped.clear();
    // The first URL ends in .xml but is not a local file, and the second is local but no timeline,
    // so neither counts.
    EXPECT_FALSE(drop(view.viewport(), {QUrl("https://example.com/a.xml"), QUrl::fromLocalFile("/a/movie.mov")}));
    EXPECT_TRUE(dropped.isEmpty());
}

TEST_F(TimelineViewTest, HudProgressAndNotes)
{
    view.setSnapshot(makeSnapshot({makeClip("a", "video", 0, 0, 2000)}), false);
    view.setSyncing(true);
    // A negative count is stored as 0.
    view.setMatchProgress(-3, 10);
    EXPECT_EQ(view.matchDone, 0);
    EXPECT_EQ(view.matchTotal, 10);
    int const W = view.viewport()->width();
    auto fillEnd = [&] {
        QImage const img = grabWidget(*view.viewport());
        int last = 0;
        for (int x = 168; x < W; ++x)
            if (colourDistance(QColor(img.pixel(x, 48)), QColor(168, 85, 247)) <= 30)
                last = x;
        return last - 168;
    };
    // The full bar is W - 178 wide, from x = 168 to 10 px before the right edge. Zero progress
    // still shows 4 % of it, and an unknown total of 0 shows 8 %: for W = 978 that is 32 and 64
    // px.
    EXPECT_NEAR(fillEnd(), (W - 178) * 0.04, 2);
    view.setMatchProgress(0, 0);
    EXPECT_NEAR(fillEnd(), (W - 178) * 0.08, 2);
    // More done than the total fills the bar but does not run past its end.
    view.setMatchProgress(150, 100);
    EXPECT_NEAR(fillEnd(), W - 178, 2);
    // Ending the sync also resets the total, so a later sync does not start with the old counts.
    view.setSyncing(false);
    EXPECT_EQ(view.matchTotal, 0);
    EXPECT_EQ(fillEnd(), -168); // no bar
}

} // namespace
