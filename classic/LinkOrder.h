#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "model/MediaFile.h"
#include "model/MediaLink.h"

// Orders media links by their media file's running id, so that walking a map or set of links
// gives the same order on every run (pointer values differ between runs). Null first, then
// links without a media file; extra links of one file by name, identity only as a last resort.
struct MediaLinkOrder {
    using is_transparent = void;
    bool operator()(const MediaLink* a, const MediaLink* b) const
    {
        if (a == b)
            return false;
        const auto rank = [](const MediaLink* l) -> int64_t {
            if (!l) return -2;
            return l->mediaFile ? static_cast<int64_t>(l->mediaFile->id) : -1;
        };
        const int64_t ra = rank(a), rb = rank(b);
        if (ra != rb)
            return ra < rb;
        if (a && b && a->name != b->name)
            return a->name < b->name;
        return std::less<const MediaLink*>()(a, b);
    }
};

template <typename T>
using LinkMap = std::map<MediaLink*, T, MediaLinkOrder>;
using LinkSet = std::set<MediaLink*, MediaLinkOrder>;
using LinkPair = std::pair<MediaLink*, MediaLink*>;

// The unordered pair {a, b} with the link that orders first in front.
inline LinkPair orderedLinkPair(MediaLink* a, MediaLink* b)
{
    return MediaLinkOrder()(b, a) ? LinkPair(b, a) : LinkPair(a, b);
}

// Pairs in the order of MediaLinkOrder, first member first.
struct LinkPairOrder {
    bool operator()(const LinkPair& x, const LinkPair& y) const
    {
        const MediaLinkOrder less;
        if (less(x.first, y.first)) return true;
        if (less(y.first, x.first)) return false;
        return less(x.second, y.second);
    }
};
using LinkPairSet = std::set<LinkPair, LinkPairOrder>;
