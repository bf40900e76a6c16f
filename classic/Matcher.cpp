#include "classic/Matcher.h"

Matcher::Matcher(const MatcherSettings& s, const SynchroFormerSettings& fs)
    : settings(s), formerSettings(fs)
{
}

Matcher::~Matcher() = default;

void Matcher::reset()
{
    matchTable.clear();
}

void Matcher::resetSynchroResults()
{
    for (MatchTableRecord& record : matchTable) {
        record.valid = false;
        record.grade = 0.0f;
    }
}
