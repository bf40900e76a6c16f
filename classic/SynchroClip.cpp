/*
 * Keeps two duplicate-free pointer lists for a clip wrapper, in insertion order by linear search;
 * neither list owns its entries.
 */
#include "classic/SynchroClip.h"

#include <algorithm>

SynchroClip::SynchroClip(Clip* c)
    : clip(c)
{
}

SynchroClip::~SynchroClip() = default;

void SynchroClip::resetSynchroResults()
{
    // The audio flag, start and duration also survive the reset.
    syncState = 0;
    synchroCrossRatio = 0.0f;
    syncedClips.clear();
}

void SynchroClip::addToSynchroList(SynchroClip* other)
{
    if (std::find(syncedClips.begin(), syncedClips.end(), other) == syncedClips.end())
        syncedClips.push_back(other);
}

void SynchroClip::addSyncedClip(SynchroClip* other)
{
    if (!other || other == this)
        return;
    if (std::find(movedWith.begin(), movedWith.end(), other) == movedWith.end())
        movedWith.push_back(other);
}
