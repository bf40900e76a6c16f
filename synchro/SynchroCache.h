#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Clip.h"

class MediaLink;

// Quality figures of a fingerprint, every value scaled by 2^-32 where it is a word level.
struct QualityMetrics {
    float peakLevel = 0.0f;
    float floorLevel = 0.0f;
    float lowWordShare = 0.0f;
};

constexpr uint32_t kSynchroCacheMagic = 0x43414353; // "SCAC" read little-endian
constexpr uint8_t kSynchroCacheVersion = 1;

// The fingerprint of one media link: one word per frame, coarse scan words and muted spans.
class SynchroCache {
public:
    explicit SynchroCache(MediaLink* link);
    ~SynchroCache();

    void reset();
    void resetProgress();
    void trimFragment(int from, int to);

    QualityMetrics getQualityMetrics() const;
    float muteRatio() const;
    float getFormedProcent() const;
    int getUnreadedBlocksCount() const;
    int64_t getRemainedTime() const;
    int64_t getFinishedTime() const;
    std::string getStartTimeLabel() const;
    std::string getEndTimeLabel() const;

    // Peak files under the cache folder (see synchro/PeakFile.h).
    std::filesystem::path peakCachePath(int hop, int bands) const;
    bool saveToPeakFile(int hop, int bands) const;
    bool saveScanToPeakFile(int hop, int bands) const;
    bool loadFromPeakFile(int hop, int bands);
    bool loadScanFromPeakFile(int hop, int bands);

    // Older per-file cache "<media file>.synchrocache" beside the media.
    bool _save() const;
    bool _load();

    MediaLink* link = nullptr;
    bool formed = false;
    std::vector<uint32_t> words;
    std::vector<uint32_t> scanWords;
    std::vector<SpanT<int>> mutedSpans;
    int64_t initialPadding = 0;
    float formedPercent = 0.0f;
    int32_t totalBlocks = 0;
    int32_t readBlocks = 0;
    int64_t startTime = 0;
    int64_t finishedTime = 0;
    // Set by the rules placer when it read the media's recording time as the end of the recording.
    uint8_t recTimeAtEnd = 0;
};

// "HH:MM:SS" of a sample count at a rate (48000 when the rate is below 1).
std::string formatSamplesAsTime(int64_t samples, int rate);

// Path of the synchro cache file of a media path ("" when the path is empty).
std::filesystem::path synchroCacheFilePath(const std::string& mediaPath);
