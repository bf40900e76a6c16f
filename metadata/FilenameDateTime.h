#pragma once
// Recording dates that cameras, phones, drones and recorders write into file names.

#include <cstdint>
#include <string>

struct FilenameDateTimeMatch {
    int64_t epochMs = 0;           // ms since 1970 UTC; 0 when nothing was found
    int32_t score = 0;             // score of the matching pattern
    const char* pattern = nullptr; // name of the matching pattern, e.g. "YYYYMMDD_HHMMSS"
    bool found = false;
};

// Scans the stem of a file name or path for the best-scored date pattern.
FilenameDateTimeMatch parseFilenameDateTime(const std::string& name);

// epochMs of parseFilenameDateTime when found, else 0.
int64_t filenameDateTimeEpochMs(const std::string& name);

// The last path component (slash or backslash separated) without its last extension.
std::string filenameStem(const std::string& path);
