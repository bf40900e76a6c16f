#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "synchro/FftRealEngine.h"

class MediaReader;
class SynchroCache;

// Fingerprint parameters; the same for every quality level.
struct SynchroFormerSettings {
    uint16_t sampleRate = 11025;
    uint16_t fftSize = 2048;
    uint16_t fftHalfSize = 1024;
    int32_t targetSampleRate = 11025;
    double hopDurationMs = 19.954648526077097;
    int32_t logBinCount = 32;
    uint16_t freqLow = 48;
    uint16_t freqHigh = 5120;
    float muteThreshold = 0.001f;
    int32_t hopSize = 220;
};

// The per-file jitter generator: an LCG seeded from the hash of the media's file name.
struct SynchroFilenameJitter {
    explicit SynchroFilenameJitter(const std::string& fileName);
    // Next raw draw in 0 .. 32767.
    int nextRaw();
    uint32_t state = 1;
};

// Jitter of a raw draw for a range: value mod range - range / 2 (truncating, C semantics).
inline int synchroJitterOf(int value, int range)
{
    return value % range - range / 2;
}

// Puts the process random generator back where a new process starts it (and lets the
// jitter seed apply again), so that every sync run draws the same numbers.
void synchroRestartProcessRandom();

// Turns the audio of one media link into fingerprint words (one per hop) and muted spans.
class SynchroFragmentFormer {
public:
    SynchroFragmentFormer(const SynchroFormerSettings& settings, MediaReader& reader);
    ~SynchroFragmentFormer();

    void init();
    bool formFragment(SynchroCache* cache, SpanT<int> span);
    bool computeFragmentFromPackets(SynchroCache* cache, SpanT<int> span);

    void generateLogFrequencies();
    void generateDynamicLogFrequencies();
    void generateFrequencies();

    float fftBinMagnitude(int bin) const;
    void extractLogBins();
    void convertLogBinsToBits(int& bits);
    void detectMutedAudioSpans(SynchroCache* cache, int count);
    void progressUpdated() {}

    const SynchroFormerSettings& settings;
    MediaReader& reader;
    std::vector<float> frameBuffer;
    std::vector<float> spectrum;
    std::unique_ptr<FftRealEngine> fft;
    std::vector<float> bandEnergies;
    std::vector<int32_t> bandEdges;
    std::vector<float> samples;
    int32_t nextWindowEnd = 0;
    int32_t nextFrame = 0;
    bool log2Bands = false;
};
