#pragma once

#include <cstdint>
#include <string>

namespace rules {

// Word duration of the standard fingerprint grid: 220 samples at 11025 Hz.
constexpr double kStandardHopMs = 220.0 / 11025.0 * 1000.0;

// Parameters of one comparison pass (rough: whole clips, refine: around a known placement).
struct RMatchPassSettings {
    int32_t minClipMs = 3000;
    int32_t minFragmentMs = 750;
    int32_t maxFragmentMs = 3000;
    float matchThreshold = 0.675f;
    uint8_t groupWindows = 4;
    float minGrade = 0.5f;
    float minArea = 0.25f;
    float minClarity = 0.33f;
    uint16_t groupSpacingSec = 600;
    int32_t stepWords = 2;
    uint16_t keepMatches = 3;
};

// What the rules matcher and its fingerprint comparator use.
struct RMatcherSettings {
    uint16_t level = 4;
    RMatchPassSettings rough;
    RMatchPassSettings refine;  // starts as a copy of the rough defaults until loadDefaults
    int32_t stopMinClipMs = 30000;
    float stopGrade = 0.6f;
    float remainGrade = 0.5f;
    float strongLinkGrade = 0.6f;

    void loadDefaults();
    void applyQualityLevel(int quality);
};

// What the audio-sync passes use.
struct REngineSettings {
    int32_t quality = 4;
    int32_t maxIterations = 999;
    int32_t partnerPolicy = 3;
    double hopMs = kStandardHopMs;
    uint8_t usePeakCache = 0;
    int32_t order = 0;
    int32_t matchDepth = 3;
    int32_t roughMinClipMs = 3000;
    int32_t refineMinClipMs = 2600;
    float refineAcceptGrade = 0.5f;
    float remainGrade = 0.5f;
    float strongLinkGrade = 0.6f;
    float reliabilityRatio = 0.4f;
    int32_t matchPadMs = 500;
    int32_t matchMarginMs = 1000;
};

// Copy of the fingerprint former's parameters; the comparator reads hopMs and bandCount.
struct RFormerSettings {
    uint16_t sampleRate = 11025;
    int32_t hopSamples = 220;
    double hopMs = kStandardHopMs;
    int32_t bandCount = 32;
    uint16_t freqLow = 48;
    uint16_t freqHigh = 5120;
    std::string name;
};

// Stores quality and order, then (quality above 0) the loop limits by quality.
void engineApplyQualityLevel(REngineSettings& settings, int quality, int order);

// Copies the matcher-derived limits into the engine settings (3000, 2600, 0.5, 0.6 by default).
void engineCopyMatcherLimits(REngineSettings& settings, const RMatcherSettings& matcher);

}  // namespace rules
