#pragma once
// File-system creation and last-write times, and the pick of one as a recording time.

#include <cstdint>
#include <string>

struct FileTimestampInfo {
    int64_t birthMs = 0; // creation time, ms since 1970 UTC
    int64_t mtimeMs = 0; // last-write time, ms since 1970 UTC
    bool hasBirth = false;
    bool hasMtime = false;
};

struct FilesystemRecTimePick {
    int64_t timeMs = 0;
    int32_t kind = 0; // 0 none, 1 creation time, 2 last-write time
};

// Fills out from the file system (path in UTF-8). The creation time stays unset
// where the file system keeps none. True when at least one time was set.
bool readFileTimestampsUtc(const std::string& path, FileTimestampInfo& out);

// Picks the creation time unless a last-write time within 2 s of it is earlier.
// The media duration takes no part in the pick.
FilesystemRecTimePick pickFilesystemRecTimeMs(const FileTimestampInfo& times, int32_t durationMs);
