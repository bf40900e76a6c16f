#pragma once

#include "timeline/TimelineTypes.h"

// The interface's own timeline readers. They never report errors: a file that cannot be
// read gives the default snapshot, a broken one what was read before the problem.

class XmlTimelineParser {
public:
    // A timeline file for display: xmeml, or FCPXML (told apart by content, not by name).
    static TimelineSnapshot parseFile(const QString& path);
};

class StageDumpParser {
public:
    // The first sequence of one engine stage dump (JSON).
    static TimelineSnapshot parseFile(const QString& path);
};
