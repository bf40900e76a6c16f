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
    if (settings.engineVersion == 2 || settings.engineVersion == 3) {
        Log::info("Engine version %d requested \xE2\x80\x94 use SyncEngineV2 / GrokEngine from main()",
                  settings.engineVersion);
        return false;
    }
    // The classic pipeline (matching, audio sync of clips, finishing) is not part of this
    // build yet; failing here keeps a run from reporting an unsynced timeline as synced.
    Log::error("Classic sync engine not built (quality=%d)", settings.qualityLevel);
    return false;
}
