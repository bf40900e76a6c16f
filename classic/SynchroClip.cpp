#include "classic/SynchroClip.h"

SynchroClip::SynchroClip(Clip* c)
    : clip(c)
{
}

SynchroClip::~SynchroClip() = default;

void SynchroClip::resetSynchroResults()
{
    syncState = 0;
    synchroCrossRatio = 0.0f;
    syncedClips.clear();
}
