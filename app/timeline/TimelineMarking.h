#pragma once

#include "timeline/TimelineTypes.h"

// Lower-cased file stem that ties displayed clips of one media file together: the media
// path's base name, or the clip name without its extension when there is no path.
QString mediaStem(TimelineClip const& clip);

// Writes each clip's audioMatch from the engine's per-clip outcomes (by id, then kind and
// name, then media stem), then spreads "synced" to every marked clip of a synced stem.
void applyEngineAudioMatch(TimelineSnapshot& snapshot, QList<EngineClipMatch> const& matches);
