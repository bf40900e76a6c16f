#pragma once
// Movie-header (mvhd) times of MP4, MOV and M4V files.

#include <cstdint>
#include <string>

struct Mp4MvhdTimes {
    int64_t creationMs = 0;     // ms since 1970 UTC; 0 when the header holds 0
    int64_t modificationMs = 0; // likewise
    uint32_t timescale = 0;
    uint64_t duration = 0;      // in timescale units
    bool found = false;
};

// Looks for the movie header in the first 64 MiB of the file and, failing that,
// in the last 64 MiB. Never logs; a missing or malformed file gives found == false.
Mp4MvhdTimes readMp4MvhdTimes(const std::string& path);

// Searches a byte window as readMp4MvhdTimes searches each of its windows.
bool findMp4MvhdInWindow(const uint8_t* data, size_t size, Mp4MvhdTimes& out);
