#pragma once
#include <cstdint>
#include <string>

#include "model/MediaFile.h"

struct AVFormatContext;

// The open FFmpeg state of one media file; owned by the project.
class MediaLink {
public:
    explicit MediaLink(MediaFile* file);
    ~MediaLink();
    MediaLink(const MediaLink&) = delete;
    MediaLink& operator=(const MediaLink&) = delete;

    // Probe (model/MediaProbe.cpp): opens the file, chooses streams, fills the media file.
    bool openFile();
    void closeFile();
    bool updateSourceFile();
    bool updateInfoFromFile(int unused, bool force);
    // ISO 8601 date text of container metadata to ms since 1970 UTC (model/MediaProbe.cpp).
    static bool parseIso8601ToEpochMillis(const std::string& text, int64_t& outMs);

    MediaFile* mediaFile = nullptr;
    AVFormatContext* formatContext = nullptr;
    int32_t audioStreamIndex = -1;
    int32_t videoStreamIndex = -1;
    bool opened = false;
    // A reading session has read or sought formatContext since it was opened, so it no longer
    // stands at the start (model/MediaProbe.cpp clears it with each open).
    bool formatContextMoved = false;
    bool finished = false;
    std::string name;  // set on the extra links made by the rules import checks
};
