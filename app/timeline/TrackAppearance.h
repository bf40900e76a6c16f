#pragma once

#include "timeline/TimelineTypes.h"

// The one palette of clip and track colours: 16 hues, bright for video, muted for audio.
QColor paletteColor(int index, bool audio);

// The colour a reader gives a clip as it reads it (track appearance replaces it later).
QColor colorForClip(TimelineClip const& clip);

// A readable source name from the folders of a media path ("Camera A", "2nd Shooter",
// "Recorder", "Zoom H6", ...), or an empty text.
QString prettySourceName(QString const& path);

// Marks audio-only clips and tracks, colours clips by media file (audio-only clips by
// track), colours track headers and names each track's source. Needs built tracks.
void applyTrackAppearance(TimelineSnapshot& snapshot);
