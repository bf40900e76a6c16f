#include "synchro/SynchroEngine.h"

#include "model/Log.h"

bool SynchroEngine::runPlaceMatchRules()
{
    // The rules-engine road is not part of this build yet; the driver reports the failure.
    Log::error("PLACE_MATCH_RULES: rules engine not built");
    return false;
}
