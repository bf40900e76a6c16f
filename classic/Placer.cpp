#include "classic/Placer.h"

#include "model/Sequence.h"

Placer::Placer(const PlacerSettings& s)
    : settings(s)
{
}

Placer::~Placer() = default;

void Placer::fixAfterSync(Sequence* sequence)
{
    if (!sequence)
        return;
    // Moving overlapping clips to other tracks and packing each recorder's runs come with
    // the classic placement passes; until then the clips stay where the engine put them and
    // only the sequence length follows them.
    sequence->updateDuration();
}
