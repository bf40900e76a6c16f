#pragma once
// Origination times of broadcast-WAV (bext) and iXML chunks in WAV, BWF and RF64 files.

#include <cstdint>
#include <string>

struct WavRecTimeMetadata {
    int64_t bextMs = 0; // bext origination date and time, ms since 1970 UTC; 0 none
    int64_t ixmlMs = 0; // iXML origination time; 0 none
    bool found = false; // one of the two is positive
};

// Reads the chunks within the first 4 MiB of the file, up to the audio data.
WavRecTimeMetadata readWavRecTimeMetadata(const std::string& path);

// bextMs when positive, else ixmlMs; 0 when nothing was found.
int64_t wavRecTimeEpochMs(const std::string& path);

// Searches a byte window (the start of a file) as readWavRecTimeMetadata does.
WavRecTimeMetadata parseWavRecTimeWindow(const uint8_t* data, size_t size);

// The origination time that an iXML document carries, ms since 1970 UTC; 0 none.
int64_t parseIxmlOrigination(const std::string& xml);
