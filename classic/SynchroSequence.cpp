#include "classic/SynchroSequence.h"

SynchroSequence::SynchroSequence(Sequence* s)
    : sequence(s)
{
}

SynchroSequence::~SynchroSequence() = default;
