#include "enginev2/GrokEngine.h"
#include "enginev2/SyncEngineV2.h"
#include "model/Log.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

bool SynchroEngine::run()
{
    Log::info("Quality level: %d (fp hop=%d bins=%d, scan hop=%d bins=%d, threshold=%.3f)", settings.qualityLevel,
              formerSettings.hopSize, formerSettings.logBinCount, matcherSettings.scanHopSize,
              matcherSettings.compareBinCount, static_cast<double>(matcherSettings.roughMatchThreshold));
    if (settings.engineVersion == 4)
        return runPlaceMatchRules();
    if (settings.engineVersion == 2)
        return SyncEngineV2(settings, project).run();
    if (settings.engineVersion == 3)
        return GrokEngine(settings, project).run();
    // The classic pipeline (matching, audio sync of clips, finishing) is not part of this
    // build yet; failing here keeps a run from reporting an unsynced timeline as synced.
    Log::error("Classic sync engine not built (quality=%d)", settings.qualityLevel);
    return false;
}
