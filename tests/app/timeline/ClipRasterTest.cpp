/*
 * Checks the direct pixel drawing of clip boxes against QPainter and against its own tile cache.
 * box() makes the paint settings, painterBox and rasterBox draw them on equal transparent images,
 * and compare() reduces two images to a largest and a mean channel difference. Exact equality is
 * not asked for, since antialiased edges may differ slightly; the tests bound the difference and
 * check chosen pixels for position and clipping.
 */
#include "timeline/ClipRaster.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The same box drawn the painter's way: antialiased fill and outline, hatching clipped to
// the box, and the red strip clipped to the rounded area.
QImage painterBox(QSize size, ClipBoxPaint const& b)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(b.fill);
    QPen pen(b.line, b.lineWidth);
    pen.setJoinStyle(Qt::BevelJoin);
    p.setPen(pen);
    p.drawRoundedRect(b.box, b.radius, b.radius);
    if (b.hatch) {
        p.save();
        p.setClipRect(b.area);
        QPen h(b.hatchColor, b.hatchWidth);
        h.setCapStyle(Qt::FlatCap);
        p.setPen(h);
        // Lines rise at 45 degrees, moving right by the height of the area. Starting one height to
        // the left lets them reach the upper left corner, and the clip cuts off what lies outside.
        for (double x = b.area.x() - b.area.height(); x < b.area.right() + b.area.height(); x += b.hatchStep)
            p.drawLine(QPointF(x, b.area.bottom()), QPointF(x + b.area.height(), b.area.top()));
        p.restore();
    }
    if (b.strip) {
        QPainterPath clip;
        clip.addRoundedRect(b.area, b.stripRadius, b.stripRadius);
        p.setClipPath(clip);
        p.setPen(Qt::NoPen);
        p.setBrush(b.stripColor);
        p.drawRect(QRectF(b.area.x(), b.area.y(), b.area.width(), b.stripHeight));
    }
    return img;
}

QImage rasterBox(QSize size, ClipBoxPaint const& b)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    rasterClipBox(img, img.rect(), b);
    return img;
}

struct Diff {
    int max = 0;
    double mean = 0;
};

// Takes the worst channel of each pixel. Both images must have the same, non-empty size, since the
// size of a sets the loops and the divisor.
Diff compare(QImage const& a, QImage const& b)
{
    Diff d;
    long long sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            QRgb const p = a.pixel(x, y), q = b.pixel(x, y);
            int const m = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.max = std::max(d.max, m);
            sum += m;
        }
    d.mean = double(sum) / (a.width() * a.height());
    return d;
}

ClipBoxPaint box(QRectF area, bool unmatched, bool hatch)
{
    ClipBoxPaint b;
    b.area = area;
    // The outline is centred on the box edge, so a 2 px line needs the box 1 px inside the area to
    // stay within it.
    b.box = unmatched ? area.adjusted(1, 1, -1, -1) : area;
    b.fill = QColor(70, 130, 200, 215);
    b.line = unmatched ? QColor(220, 68, 62) : b.fill.lighter(128);
    b.lineWidth = unmatched ? 2 : 1;
    b.hatch = hatch;
    b.hatchColor = QColor(11, 13, 18, 78);
    b.strip = unmatched;
    b.stripColor = QColor(220, 68, 62);
    return b;
}

TEST(ClipRaster, MatchesThePainterWithinAntialiasingNoise)
{
    struct Case {
        QRectF area;
        bool unmatched;
        bool hatch;
    };
    for (Case c : {Case{{5.3, 4, 60.4, 40}, false, false}, Case{{4.75, 3, 9.2, 40}, false, false},
                   Case{{6, 5, 80, 40}, true, false}, Case{{3.4, 2, 50.5, 40}, false, true},
                   Case{{7.1, 4, 30, 40}, true, true}, Case{{5, 4, 3, 40}, false, false}}) {
        ClipBoxPaint const b = box(c.area, c.unmatched, c.hatch);
        QSize const size(100, 50);
        Diff const d = compare(painterBox(size, b), rasterBox(size, b));
        // Only edge and corner pixels differ, by part of their coverage; nothing is misplaced
        // (a box 3 px wide is nearly all edge).
        EXPECT_LE(d.max, c.area.width() < 5 ? 110 : 80) << c.area.x() << " " << c.unmatched << " " << c.hatch;
        // The mean runs over all 5000 pixels, background included, so the summed difference may
        // reach 4000.
        EXPECT_LE(d.mean, 0.8) << c.area.x() << " " << c.unmatched << " " << c.hatch;
    }
}

TEST(ClipRaster, InteriorStripAndClipLimits)
{
    ClipBoxPaint const b = box({10, 10, 60, 40}, true, false);
    QImage img(100, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // The clip ends at x = 40 while the box runs from 10 to 70, so pixel 50 is inside the box yet
    // must stay empty.
    rasterClipBox(img, QRect(0, 0, 40, 60), b);
    EXPECT_EQ(QColor::fromRgba(img.pixel(30, 12)), QColor(220, 68, 62));          // strip
    EXPECT_EQ(qAlpha(img.pixel(30, 30)), 215);                                    // fill
    // The line covers x from 10 to 12, so pixel 10 is fully red with no fill showing.
    EXPECT_EQ(QColor::fromRgba(img.pixel(10, 30)), QColor(220, 68, 62));          // outline
    EXPECT_EQ(img.pixel(50, 30), 0u);                                             // beyond the clip
    EXPECT_EQ(img.pixel(5, 30), 0u);                                              // outside the box
}

TEST(ClipRaster, CachedTilesEqualDirectPainting)
{
    for (double x : {10.0, 10.3, 10.55, 11.875}) {
        ClipBoxPaint const b = box({x, 6, 37.3, 40}, x > 10.5, x < 10.5);
        QImage direct(80, 60, QImage::Format_ARGB32_Premultiplied);
        direct.fill(QColor(20, 20, 22, 128));
        QImage cached = direct;
        rasterClipBox(direct, direct.rect(), b);
        // A new cache per position makes a size of 1 mean that both draws used one tile.
        ClipBoxCache cache;
        cache.draw(cached, cached.rect(), b);
        cache.draw(cached, cached.rect(), b); // second time from the tile: over the first
        // The fill is translucent, so a second pass changes the result; direct needs two passes to
        // match the two cached ones.
        rasterClipBox(direct, direct.rect(), b);
        EXPECT_EQ(cache.size(), 1);
        // At most a sixteenth of a pixel apart: a few levels on edge pixels.
        EXPECT_LE(compare(direct, cached).max, 24) << x;
    }
}

} // namespace
