#pragma once
#include <cstdint>
#include <vector>

class Clip;

// The classic engines' wrapper of one timeline clip with its sync results.
class SynchroClip {
public:
    explicit SynchroClip(Clip* clip);
    ~SynchroClip();
    SynchroClip(const SynchroClip&) = delete;
    SynchroClip& operator=(const SynchroClip&) = delete;

    // Clears the sync state and cross ratio and forgets the clips it was synced with.
    void resetSynchroResults();

    Clip* clip = nullptr;
    bool audio = false;  // the clip's media has usable audio (set when a sequence is loaded)
    int32_t syncState = 0;
    float synchroCrossRatio = 0.0f;
    std::vector<SynchroClip*> syncedClips;
};
