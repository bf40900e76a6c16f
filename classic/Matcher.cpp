#include "classic/Matcher.h"

#include "model/Log.h"

Matcher::Matcher(MatcherSettings& s, const SynchroFormerSettings* fs)
    : settings(s), formerSettings(fs)
{
}

Matcher::~Matcher() = default;

void Matcher::reset()
{
    table.records.clear();
}

void Matcher::resetSynchroResults()
{
    for (MatchTableRecord& record : table.records) {
        record.rates.valid = 0;
        record.rates.grade = 0.0f;
        record.valid = 0;
        record.rescued = 0;
    }
    Log::debug("Matcher::resetSynchroResults: reset %d records", static_cast<int>(table.records.size()));
}
