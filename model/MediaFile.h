/*
 * Holds the facts of one media file that the probe of MediaLink fills in. setPath derives the URL
 * and file name, so a path is changed through it and not by writing the field.
 */
#pragma once
#include <cstdint>
#include <string>

#include "model/AVUtils.h"

// Everything known about one media file on disk.
class MediaFile {
public:
    explicit MediaFile(const std::string& path);

    void setPath(const std::string& path);

    static bool compareByName(const MediaFile* a, const MediaFile* b);
    static bool compareByCreationTime(const MediaFile* a, const MediaFile* b);

    uint32_t id;
    std::string path;
    std::string pathUrl;
    std::string fileName;
    AudioFormat audio;
    VideoFormat video;
    bool hasAudio = false;
    bool hasVideo = false;
    int64_t durationSamples = 0;
    int32_t durationFrames = 0;
    double durationSeconds = 0.0;
    int32_t durationMs = 0;
    // The container's own date, or the sidecar's CreationDate when there is none; 0 means unknown.
    int64_t containerCreationMs = 0;
    int64_t sidecarLastUpdateMs = 0;
    int64_t xmlCreationDateMs = 0;
    int64_t recTimeMs = 0;
    int64_t replacedDateTimeMs = 0;
    std::string recTimeSource;
    // Counted at timecodeFps; -1 means that no start timecode is known.
    int64_t timecodeStartFrames = -1;
    double timecodeFps = 0.0;

    static uint32_t s_counter;
};
