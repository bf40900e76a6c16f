#pragma once
#include <cstdint>

class Sequence;

// The classic placer's settings; the record outlives every placer that refers to it.
struct PlacerSettings {
    int64_t paddingMs = 43200000;  // largest recording-time gap that still joins clips (12 h)
    int32_t placeOrder = 0;
};

// The classic placer: placement by recording time, placed groups, overlap fan-out, smart
// placing and the post-sync fix. It owns nothing.
class Placer {
public:
    explicit Placer(const PlacerSettings& settings);
    ~Placer();
    Placer(const Placer&) = delete;
    Placer& operator=(const Placer&) = delete;

    // Post-sync tidy-up of one sequence, edited in place.
    void fixAfterSync(Sequence* sequence);

    const PlacerSettings& settings;
    int32_t placedGroupCounter = 0;
};
