#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>

// Display records of the interface: the timeline as the view shows it, independent of the
// engine's project model. Plain values; QString and QList make copies cheap.

struct TimelineClip {
    QString id;
    QString name;
    QString kind;          // "video" or "audio" (stage dumps may carry other texts)
    QString mediaPath;     // local path with "/" separators; may be empty
    int32_t trackIndex = 0; // zero-based among the tracks of its kind
    int64_t start = 0;
    int64_t end = 0;
    int64_t duration = 0;
    int64_t in = 0;
    int64_t out = 0;
    QColor color;
    bool audioOnly = false;
    int32_t audioMatch = 0; // 0 no engine information, 1 synced by audio, 2 not synced by audio
};

struct TimelineTrack {
    QString label;         // "V1", "A2", ...
    QString name;          // source name ("Camera A", "Recorder", ...)
    QString kind;
    int32_t trackIndex = 0;
    QList<int32_t> clipIndices;
    QColor color;
    bool audioOnly = false;
};

struct TimelineSnapshot {
    QString name;
    double fps = 24.0;
    int64_t durationFrames = 0;
    QList<TimelineClip> clips;
    QList<TimelineTrack> tracks;
};

// One clip's outcome of a finished sync, as the sync driver reported it.
struct EngineClipMatch {
    QString clipId;
    QString clipName;
    QString kind;
    QString mediaPath;
    bool synced = false;
};
