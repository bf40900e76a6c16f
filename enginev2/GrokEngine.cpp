/*
 * Runs engine V2 on the caller's settings and project while a matcher profile is held open around
 * it, and passes V2's success or failure straight through.
 */
#include "enginev2/GrokEngine.h"

#include "enginev2/GrokProfile.h"
#include "enginev2/SyncEngineV2.h"
#include "model/Log.h"
#include "xml/TarveloSync.h"

GrokEngine::GrokEngine(SynchroSettings& settings_, Project* project_) : settings(settings_), project(project_) {}

bool GrokEngine::run()
{
    // Opened here, on the sync worker thread, before engine V2 starts any fingerprint worker;
    // closed after they have all ended.
    GrokProfile profile;
    // Set before V2 is built, so the settings it receives already say 3; unlike the environment
    // switches, this is not put back afterwards.
    settings.engineVersion = 3;
    Log::info("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 GROK Engine: starting Re divoriza-parity pipeline "
              "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90");
    Log::info("[GROK] Policy path = Engine V2 (direct-sync / iterative groups); match stages = Re divoriza "
              "fingerprint V2 + rough V3");
    bool ok = false;
    {
        // The block ends V2's life while the profile is still open.
        SyncEngineV2 v2(settings, project);
        ok = v2.run();
        if (ok)
            Log::info("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 GROK Engine: sync complete "
                      "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90");
        else
            Log::error("GROK Engine: sync failed");
    }
    return ok;
}
