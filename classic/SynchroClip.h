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

    // Clears the sync state and cross ratio and forgets the clips it was synced with; the
    // clips moved together with it stay.
    void resetSynchroResults();
    // Appends `other` unless it is already listed (a null pointer counts like any value).
    void addToSynchroList(SynchroClip* other);
    // Appends `other` unless it is null, this clip or already listed.
    void addSyncedClip(SynchroClip* other);

    Clip* clip = nullptr;
    uint8_t syncState = 0;
    uint8_t audio = 0;  // the clip's media has usable audio (set when a sequence is loaded)
    float synchroCrossRatio = 0.0f;
    std::vector<SynchroClip*> syncedClips;  // clips this one is synced with
    std::vector<SynchroClip*> movedWith;    // further clips moved together with this one
    int64_t start = 0;
    int64_t duration = 0;
};
