#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <cstring>
#include <vector>

// Antialiased clip boxes written straight into a premultiplied ARGB image. The timeline view
// draws thousands of small boxes per frame; one painter path fill per box costs tens of
// microseconds, this costs about one per box. Coverage comes from the signed distance to
// the rounded box, which matches the painter's antialiasing to a fraction of a level.
// All geometry is in image pixels.
struct ClipBoxPaint {
    QRectF box;               // the filled and outlined rounded rectangle
    double radius = 4;
    QColor fill;              // with its alpha
    QColor line;              // outline colour, centred on the box edge
    double lineWidth = 1;
    QRectF area;              // the clip's own rectangle (hatching and strip are cut to it)
    bool hatch = false;       // dark 45-degree stripes over the area
    QColor hatchColor;
    double hatchStep = 6.5;
    double hatchWidth = 1.15;
    bool strip = false;       // band along the top of the area, inside its rounded corners
    QColor stripColor;
    double stripHeight = 5;
    double stripRadius = 4;
};

// Paints one box into image, limited to the pixels of clip (image pixels, inclusive edges as
// QRect gives them). The image must be Format_ARGB32_Premultiplied.
void rasterClipBox(QImage& image, QRect const& clip, ClipBoxPaint const& paint);

// Clip boxes already painted, reused while their look, size and sub-pixel position (to an
// eighth of a pixel) stay the same: repaints during animation, hover and scrolling then copy
// pixels instead of working out coverage. Wide boxes are painted directly.
class ClipBoxCache {
public:
    void draw(QImage& image, QRect const& clip, ClipBoxPaint const& paint);
    void clear()
    {
        m_tiles.clear();
        m_pixels.clear();
        m_bytes = 0;
    }
    qsizetype size() const { return m_tiles.size(); }

    struct Key {
        int32_t v[19];
        friend bool operator==(Key const& a, Key const& b) { return std::memcmp(a.v, b.v, sizeof a.v) == 0; }
    };

private:
    struct Tile {
        size_t offset = 0; // first pixel in m_pixels, rows of width pixels
        int width = 0;
        int height = 0;
        QRect painted; // pixels of the tile that are not transparent
    };
    QHash<Key, Tile> m_tiles;
    std::vector<QRgb> m_pixels; // premultiplied ARGB of every tile
    qsizetype m_bytes = 0;
};

size_t qHash(ClipBoxCache::Key const& key, size_t seed = 0);
