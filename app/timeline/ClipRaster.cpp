#include "timeline/ClipRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// Signed distance from a point to the edge of a rounded rectangle (negative inside), with
// the box's centre, half size and radius worked out once.
struct BoxShape {
    float cx, cy, hx, hy, rad;

    BoxShape(QRectF const& r, double radius)
        : cx(float(r.center().x())), cy(float(r.center().y())), hx(float(r.width() * 0.5)),
          hy(float(r.height() * 0.5)), rad(float(std::min({radius, r.width() * 0.5, r.height() * 0.5})))
    {
    }

    float distance(float px, float py) const
    {
        float const qx = std::abs(px - cx) - (hx - rad);
        float const qy = std::abs(py - cy) - (hy - rad);
        float outside;
        if (qx > 0.f && qy > 0.f)
            outside = std::sqrt(qx * qx + qy * qy);
        else
            outside = std::max(std::max(qx, qy), 0.f);
        return outside + std::min(std::max(qx, qy), 0.f) - rad;
    }
};

struct Premul {
    float r, g, b, a; // 0..1, colour premultiplied by alpha
};

inline Premul premul(QColor const& c)
{
    float const a = float(c.alphaF());
    return Premul{float(c.redF()) * a, float(c.greenF()) * a, float(c.blueF()) * a, a};
}

// Source colour of one pixel: the box's layers composited over each other, premultiplied.
struct Pixel {
    float r = 0, g = 0, b = 0, a = 0;

    void over(Premul const& s, float coverage)
    {
        if (coverage <= 0.f)
            return;
        float const k = std::min(coverage, 1.f);
        float const keep = 1.f - s.a * k;
        r = s.r * k + r * keep;
        g = s.g * k + g * keep;
        b = s.b * k + b * keep;
        a = s.a * k + a * keep;
    }
};

inline int toByte(float v)
{
    return int(v * 255.f + 0.5f);
}

inline void writeOver(QRgb& dst, Pixel const& s)
{
    if (s.a <= 0.f)
        return;
    if (dst == 0) {
        dst = qRgba(toByte(s.r), toByte(s.g), toByte(s.b), toByte(s.a));
        return;
    }
    float const keep = 1.f - s.a;
    auto ch = [keep](float sc, int d) { return int(sc * 255.f + float(d) * keep + 0.5f); };
    dst = qRgba(ch(s.r, qRed(dst)), ch(s.g, qGreen(dst)), ch(s.b, qBlue(dst)), ch(s.a, qAlpha(dst)));
}

inline float clamp01(float v)
{
    return std::clamp(v, 0.f, 1.f);
}

// The pixel writeOver gives over a transparent one.
inline QRgb packed(Pixel const& s)
{
    return s.a > 0.f ? qRgba(toByte(s.r), toByte(s.g), toByte(s.b), toByte(s.a)) : 0u;
}

// Scratch rows of the box being painted, kept between boxes (interface thread only).
thread_local std::vector<Pixel> s_baseRow;
thread_local std::vector<QRgb> s_basePackedRow;

} // namespace

namespace {

// Paints one box into the pixels at bits, limited to limit (inclusive edges). With Blank the
// pixels are known to be transparent on entry, so finished pixels are stored without reading
// them back. painted, when given, receives the pixels written to.
template <bool Blank>
void rasterBox(uchar* const bits, qsizetype const stride, QRect const& limit, ClipBoxPaint const& paint,
               QRect* painted = nullptr)
{
    QRectF const& box = paint.box;
    QRectF const& area = paint.area;
    double const reach = paint.lineWidth * 0.5 + 1.0;
    QRectF bounds = box.adjusted(-reach, -reach, reach, reach);
    if (paint.hatch || paint.strip)
        bounds = bounds.united(area);
    int const x0 = std::max(int(std::floor(bounds.left())), limit.left());
    int const x1 = std::min(int(std::ceil(bounds.right())), limit.right());
    int const y0 = std::max(int(std::floor(bounds.top())), limit.top());
    int const y1 = std::min(int(std::ceil(bounds.bottom())), limit.bottom());
    if (x0 > x1 || y0 > y1)
        return;
    if (painted)
        *painted = QRect(QPoint(x0, y0), QPoint(x1, y1));

    Premul const fill = premul(paint.fill);
    Premul const line = premul(paint.line);
    Premul const hatch = premul(paint.hatchColor);
    Premul const strip = premul(paint.stripColor);
    Pixel fullFill;
    fullFill.over(fill, 1.f);
    QRgb const fillPacked = qRgba(toByte(fullFill.r), toByte(fullFill.g), toByte(fullFill.b), toByte(fullFill.a));
    float const halfHatch = float(paint.hatchWidth * 0.5);
    float const step = float(paint.hatchStep);
    double const stripeOrigin = area.left() - area.height() + area.bottom();
    float const invSqrt2 = 0.70710678f;
    BoxShape const shape(box, paint.radius);
    BoxShape const stripShape(area, paint.stripRadius);
    float const edge = float(paint.lineWidth * 0.5 + 0.5); // farther inside: plain fill
    float const areaLeft = float(area.left()), areaRight = float(area.right());
    float const stripBottom = float(area.top() + paint.stripHeight);
    float const clearReach = edge + 0.01f; // with room for rounding

    int const columns = x1 - x0 + 1;

    // Rows between the top and bottom corners all have the same fill and outline coverage:
    // the distance to the edge there depends on the column alone. One such row is worked out
    // once and reused (hatching, which moves along the row, is still laid over per pixel).
    // A column's distance stays free of the row only while its qx is not below the row's qy,
    // so rows closer to a corner than the smallest qx of the edge columns are done in full.
    std::vector<Pixel>& base = s_baseRow;
    std::vector<QRgb>& basePacked = s_basePackedRow;
    bool baseReady = false;
    float qxFloor = 0.f; // the smallest qx of the edge columns
    float const middleReachX = shape.hx - edge;
    float const middleLeft = middleReachX > 0.f ? shape.cx - middleReachX : 1e30f;
    float const middleRight = middleReachX > 0.f ? shape.cx + middleReachX : -1e30f;
    // Stripe pixels over the plain fill, by the bits of their coverage (never a coverage of 0).
    constexpr unsigned kStripeMemo = 32;
    uint32_t stripeKey[kStripeMemo] = {};
    QRgb stripeValue[kStripeMemo];
    auto buildBase = [&] {
        base.resize(size_t(columns));
        basePacked.resize(size_t(columns));
        qxFloor = 1e30f;
        for (int x = x0; x <= x1; ++x) {
            float const px = float(x) + 0.5f;
            size_t const i = size_t(x - x0);
            bool const inner = px >= middleLeft && px <= middleRight;
            Pixel src;
            if (inner) {
                src = fullFill;
            } else {
                // The distance of BoxShape::distance for a row whose qy is at most qx.
                float const qx = std::abs(px - shape.cx) - (shape.hx - shape.rad);
                qxFloor = std::min(qxFloor, qx);
                float const outside = std::max(qx, 0.f);
                float const d = outside + std::min(qx, 0.f) - shape.rad;
                src.over(fill, clamp01(0.5f - d));
                src.over(line, clamp01(edge - std::abs(d)));
            }
            base[i] = src;
            basePacked[i] = packed(src);
        }
        baseReady = true;
    };

    for (int y = y0; y <= y1; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(bits + y * stride);
        float const py = float(y) + 0.5f;
        float const dyAbs = std::abs(py - shape.cy);
        // Columns of plain fill on this row: clear of the edge, the outline and the corners.
        float reachX = -1.f;
        bool const middle = dyAbs <= shape.hy - shape.rad;
        if (middle)
            reachX = shape.hx - edge;
        else if (dyAbs <= shape.hy - edge)
            reachX = shape.hx - shape.rad;
        float const innerLeft = reachX > 0.f ? shape.cx - reachX : 1e30f;
        float const innerRight = reachX > 0.f ? shape.cx + reachX : -1e30f;
        bool const rowHatch = paint.hatch && py >= area.top() && py <= area.bottom();
        bool const rowStrip = paint.strip && py - 0.5f < stripBottom;
        float const stripAbove = rowStrip ? clamp01(stripBottom - (py - 0.5f)) : 0.f;
        float m = 0.f;
        if (rowHatch) {
            double const u = x0 + 0.5 + py - stripeOrigin;
            m = float(u - paint.hatchStep * std::floor(u / paint.hatchStep));
        }
        if (middle && !rowStrip) {
            if (!baseReady)
                buildBase();
            float const qy = dyAbs - (shape.hy - shape.rad);
            if (qy <= qxFloor) {
                QRgb* const out = row + x0;
                if (!rowHatch) {
                    if constexpr (Blank) {
                        std::copy(basePacked.begin(), basePacked.end(), out);
                        continue;
                    }
                    for (int i = 0; i < columns; ++i) {
                        QRgb& dst = out[i];
                        if (dst == 0) {
                            if (base[size_t(i)].a > 0.f)
                                dst = basePacked[size_t(i)];
                        } else {
                            writeOver(dst, base[size_t(i)]);
                        }
                    }
                    continue;
                }
                for (int i = 0; i < columns; ++i) {
                    float const px = float(x0 + i) + 0.5f;
                    float coverage = 0.f;
                    if (px >= areaLeft && px <= areaRight) {
                        float const dist = std::min(m, step - m) * invSqrt2;
                        coverage = clamp01(halfHatch + 0.5f - dist);
                    }
                    m += 1.f;
                    if (m >= step)
                        m -= step;
                    if constexpr (Blank) {
                        // Between the stripes the pixel is the plain row's.
                        if (coverage <= 0.f) {
                            out[i] = basePacked[size_t(i)];
                            continue;
                        }
                        // Over the plain fill a stripe pixel depends on its coverage alone, and
                        // the stripes repeat a handful of coverages all over the box.
                        if (px >= middleLeft && px <= middleRight) {
                            uint32_t bitsOf;
                            std::memcpy(&bitsOf, &coverage, sizeof bitsOf);
                            unsigned const slot = (bitsOf ^ (bitsOf >> 7) ^ (bitsOf >> 15)) & (kStripeMemo - 1);
                            if (stripeKey[slot] != bitsOf) {
                                Pixel src = fullFill;
                                src.over(hatch, coverage);
                                stripeKey[slot] = bitsOf;
                                stripeValue[slot] = packed(src);
                            }
                            out[i] = stripeValue[slot];
                            continue;
                        }
                    }
                    Pixel src = base[size_t(i)];
                    src.over(hatch, coverage);
                    if constexpr (Blank)
                        out[i] = packed(src);
                    else
                        writeOver(out[i], src);
                }
                continue;
            }
        }
        // Above or below the straight sides (qy > 0), every column between the corner arcs
        // (qx <= 0) is at the same distance from the edge: qy - rad.
        float const qyRow = dyAbs - (shape.hy - shape.rad);
        bool const rowFlat = qyRow > 0.f;
        Pixel flatSrc;
        if (rowFlat) {
            float const d = qyRow + 0.f - shape.rad;
            flatSrc.over(fill, clamp01(0.5f - d));
            flatSrc.over(line, clamp01(edge - std::abs(d)));
        }
        // Pixels clear of the box by more than the outline's reach get no fill and no outline
        // (the distance to a rounded box is at least that to its bounding box); with no stripe
        // or strip over them they stay as they are.
        float const rowClear = dyAbs - shape.hy;
        if (!rowHatch && !rowStrip && rowClear >= clearReach)
            continue;
        for (int x = x0; x <= x1; ++x) {
            float const px = float(x) + 0.5f;
            QRgb& dst = row[x];
            if (!rowStrip && std::max(std::abs(px - shape.cx) - shape.hx, rowClear) >= clearReach
                && !(rowHatch && px >= areaLeft && px <= areaRight)) {
                if (rowHatch) {
                    m += 1.f;
                    if (m >= step)
                        m -= step;
                }
                continue;
            }
            bool const inner = px >= innerLeft && px <= innerRight;
            if (!rowHatch && !rowStrip && inner && (Blank || dst == 0)) {
                dst = fillPacked;
                continue;
            }
            Pixel src;
            if (inner) {
                src = fullFill;
            } else if (rowFlat && std::abs(px - shape.cx) - (shape.hx - shape.rad) <= 0.f) {
                src = flatSrc;
            } else {
                float const d = shape.distance(px, py);
                src.over(fill, clamp01(0.5f - d));
                src.over(line, clamp01(edge - std::abs(d)));
            }
            if (rowHatch) {
                if (px >= areaLeft && px <= areaRight) {
                    float const dist = std::min(m, step - m) * invSqrt2;
                    src.over(hatch, clamp01(halfHatch + 0.5f - dist));
                }
                m += 1.f;
                if (m >= step)
                    m -= step;
            }
            if (rowStrip)
                src.over(strip, clamp01(0.5f - stripShape.distance(px, py)) * stripAbove);
            if constexpr (Blank)
                dst = packed(src);
            else
                writeOver(dst, src);
        }
    }
}

} // namespace

void rasterClipBox(QImage& image, QRect const& clip, ClipBoxPaint const& paint)
{
    QRect const limit = clip.intersected(image.rect());
    if (limit.isEmpty())
        return;
    uchar* const bits = image.bits(); // detaches once, not per row
    rasterBox<false>(bits, image.bytesPerLine(), limit, paint);
}

namespace {

constexpr double kWidestCachedBox = 256;
constexpr qsizetype kMaxCachedBoxes = 4096;
constexpr qsizetype kMaxCachedBytes = 24 * 1024 * 1024;
constexpr int kTilePad = 3;

// One tile pixel over one image pixel, both premultiplied.
inline void blendPixel(QRgb& dst, QRgb const s)
{
    int const sa = qAlpha(s);
    if (sa == 0)
        return;
    QRgb const d = dst;
    if (d == 0 || sa == 255) {
        dst = s;
        return;
    }
    int const keep = 255 - sa;
    auto ch = [keep](int sc, int dc) { return sc + (dc * keep + 127) / 255; };
    dst = qRgba(ch(qRed(s), qRed(d)), ch(qGreen(s), qGreen(d)), ch(qBlue(s), qBlue(d)), ch(sa, qAlpha(d)));
}

// Pixels of a tile over image, the tile's (0, 0) at (left, top) of image; only the tile's
// painted part is looked at (the rest is transparent).
void blitOver(QImage& image, QRect const& clip, QRgb const* tileBits, qsizetype tileStride, QRect const& painted,
              int left, int top)
{
    QRect const target = painted.translated(left, top).intersected(clip).intersected(image.rect());
    if (target.isEmpty())
        return;
    uchar* const bits = image.bits();
    qsizetype const stride = image.bytesPerLine();
    int const width = target.width();
    for (int y = target.top(); y <= target.bottom(); ++y) {
        QRgb* dst = reinterpret_cast<QRgb*>(bits + y * stride) + target.left();
        QRgb const* src = tileBits + (y - top) * tileStride + (target.left() - left);
        int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
        // Four pixels at a time while each is either left alone (transparent source) or
        // replaced (empty target or opaque source); mixed groups take the pixel loop below.
        __m128i const alphaMask = _mm_set1_epi32(int(0xff000000u));
        __m128i const zero = _mm_setzero_si128();
        for (; x + 4 <= width; x += 4) {
            __m128i const s4 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(src + x));
            __m128i const d4 = _mm_loadu_si128(reinterpret_cast<__m128i const*>(dst + x));
            __m128i const sa = _mm_and_si128(s4, alphaMask);
            __m128i const keepTarget = _mm_cmpeq_epi32(sa, zero);
            __m128i const take = _mm_or_si128(_mm_cmpeq_epi32(d4, zero), _mm_cmpeq_epi32(sa, alphaMask));
            __m128i const settled = _mm_or_si128(keepTarget, take);
            if (_mm_movemask_epi8(settled) != 0xffff) {
                for (int i = x; i < x + 4; ++i)
                    blendPixel(dst[i], src[i]);
                continue;
            }
            __m128i const out = _mm_or_si128(_mm_and_si128(keepTarget, d4), _mm_andnot_si128(keepTarget, s4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), out);
        }
#endif
        for (; x < width; ++x)
            blendPixel(dst[x], src[x]);
    }
}

int eighths(double v)
{
    return int(std::lround(v * 8));
}

// The box moved to its sub-pixel offset inside a small padded tile, and the tile's size.
struct TileLayout {
    ClipBoxPaint local;
    int width = 0, height = 0;
};

TileLayout tileLayout(ClipBoxPaint const& paint)
{
    QRectF const& area = paint.area;
    TileLayout t;
    int const left = int(std::floor(area.left()));
    int const top = int(std::floor(area.top()));
    double const fx = eighths(area.left() - left) / 8.0;
    double const fy = eighths(area.top() - top) / 8.0;
    double const dx = kTilePad + fx - area.left();
    double const dy = kTilePad + fy - area.top();
    t.local = paint;
    t.local.box.translate(dx, dy);
    t.local.area.translate(dx, dy);
    t.width = int(std::ceil(area.width() + fx)) + 2 * kTilePad + 1;
    t.height = int(std::ceil(area.height() + fy)) + 2 * kTilePad + 1;
    return t;
}

} // namespace

size_t qHash(ClipBoxCache::Key const& key, size_t seed)
{
    return qHashBits(key.v, sizeof key.v, seed);
}

void ClipBoxCache::draw(QImage& image, QRect const& clip, ClipBoxPaint const& paint)
{
    QRectF const& area = paint.area;
    if (area.width() > kWidestCachedBox || area.height() > kWidestCachedBox) {
        rasterClipBox(image, clip, paint);
        return;
    }
    int const left = int(std::floor(area.left()));
    int const top = int(std::floor(area.top()));
    double const fx = eighths(area.left() - left) / 8.0;
    double const fy = eighths(area.top() - top) / 8.0;

    // Everything that shapes the tile, in eighths of a pixel and whole colours.
    Key const k{{int32_t(paint.fill.rgba()), int32_t(paint.line.rgba()), int32_t(paint.hatchColor.rgba()),
                 int32_t(paint.stripColor.rgba()), eighths(paint.lineWidth), eighths(paint.radius),
                 eighths(area.width()), eighths(area.height()), eighths(fx), eighths(fy),
                 eighths(paint.box.left() - area.left()), eighths(paint.box.top() - area.top()),
                 eighths(paint.box.width()), eighths(paint.box.height()),
                 (paint.hatch ? 1 : 0) | (paint.strip ? 2 : 0), eighths(paint.hatchStep), eighths(paint.hatchWidth),
                 eighths(paint.stripHeight), eighths(paint.stripRadius)}};

    auto it = m_tiles.find(k);
    if (it == m_tiles.end()) {
        // Start afresh when full: a new zoom makes most tiles useless anyway.
        if (m_tiles.size() >= kMaxCachedBoxes || m_bytes >= kMaxCachedBytes)
            clear();
        TileLayout const t = tileLayout(paint);
        // Tiles live side by side in one buffer: no allocation per tile, and clearing keeps
        // the buffer for the next zoom.
        Tile tile;
        tile.offset = m_pixels.size();
        tile.width = t.width;
        tile.height = t.height;
        m_pixels.resize(m_pixels.size() + size_t(t.width) * size_t(t.height), 0u);
        rasterBox<true>(reinterpret_cast<uchar*>(m_pixels.data() + tile.offset), qsizetype(t.width) * 4,
                        QRect(0, 0, t.width, t.height), t.local, &tile.painted);
        m_bytes += qsizetype(t.width) * 4 * t.height;
        it = m_tiles.insert(k, tile);
    }
    Tile const& tile = it.value();
    if (!tile.painted.isNull())
        blitOver(image, clip, m_pixels.data() + tile.offset, tile.width, tile.painted, left - kTilePad,
                 top - kTilePad);
}
