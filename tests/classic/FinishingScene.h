#pragma once

// Rows of clips for the classic finishing passes' before/after tables: each row puts one clip of
// a media file on a video or audio track with its trims, imported positions and sync flags; the
// same file path always names the same media file and link.

#include <ostream>
#include <string>
#include <vector>

#include "classic/PlacerTimeline.h"

namespace finishing_test {

struct ClipRow {
    char kind = 'V';  // 'V' video track, 'A' audio track
    int track = 0;
    std::string path;
    int start = 0;
    int length = 0;
    int in = 0;
    int out = -1;       // -1: in + length
    int xmlStart = -1;  // imported start, -1 unknown
    int xmlEnd = -1;    // imported end, -1 unknown
    bool synced = false;
    bool locked = false;
};

// Where a clip lies after a pass.
struct Placed {
    int start = 0;
    int length = 0;
    int in = 0;
    int out = 0;
    bool operator==(const Placed&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Placed& p)
{
    return os << "{start " << p.start << ", length " << p.length << ", in " << p.in << ", out " << p.out << "}";
}

struct FinishingScene {
    tarvelo::test::PlacerTimeline tl;
    std::vector<Clip*> clips;  // in row order

    explicit FinishingScene(double fps = 25.0) : tl(fps) {}

    // A clip on an audio track of a file that has video unless `recorder` says it has none.
    Clip* add(const ClipRow& row, bool recorder = false)
    {
        Clip* c = nullptr;
        if (row.kind == 'V') {
            c = tl.video(static_cast<size_t>(row.track), row.path, row.start, row.length);
        } else {
            MediaFile* existing = tl.project.findMediaFileByPath(row.path);
            const bool video = existing ? existing->hasVideo : !recorder;
            c = tl.audio(static_cast<size_t>(row.track), row.path, row.start, row.length, !video);
        }
        c->in = row.in;
        c->out = row.out >= 0 ? row.out : row.in + row.length;
        c->xmlStart = row.xmlStart;
        c->xmlEnd = row.xmlEnd;
        c->synced = row.synced;
        c->locked = row.locked;
        clips.push_back(c);
        return c;
    }
    void addAll(const std::vector<ClipRow>& rows)
    {
        for (const ClipRow& r : rows)
            add(r);
    }
    MediaFile* file(const std::string& path) { return tl.project.findMediaFileByPath(path); }

    std::vector<Placed> placed() const
    {
        std::vector<Placed> out;
        for (const Clip* c : clips)
            out.push_back({c->start, c->length, c->in, c->out});
        return out;
    }
    bool tracksSorted() const
    {
        const auto sorted = [](const Track* t) {
            for (size_t i = 1; i < t->clips.size(); ++i)
                if (t->clips[i - 1]->start > t->clips[i]->start)
                    return false;
            return true;
        };
        for (const auto& t : tl.seq->videoTracks)
            if (!sorted(t.get()))
                return false;
        for (const auto& t : tl.seq->audioTracks)
            if (!sorted(t.get()))
                return false;
        return true;
    }
};

}  // namespace finishing_test
