/*
 * Drives the repeated rough and exact matching of audio clips. The stages share their results
 * through the engine and its sequence, and only the value from engineFinishSyncIteration takes
 * part directly in the decision to go on. A stop or cancel is checked after each matching stage
 * and returns at once, which skips the final marking and the group list.
 */
#include "rules/RulesAudioSync.h"

#include <string>

#include "rules/RulesBlocking.h"
#include "rules/RulesExactMatch.h"
#include "rules/RulesIteration.h"
#include "rules/RulesLog.h"
#include "rules/RulesRoughGroups.h"
#include "rules/RulesSequence.h"

namespace rules {

void engineAudioSync(REngine& engine)
{
    RSequence& seq = *engine.seq;
    synchLog(stars("AUDIO SYNC. CLIPS = " + std::to_string(seq.clipsRemaining)));
    if (engineStopOrCancel(engine))
        return;
    engineBlockUnsynchronizableMedia(engine);
    engine.hangCount = 0;
    // Taken after blocking, which itself lowers clipsRemaining; an earlier baseline would make
    // that drop look like progress in the first iteration.
    engine.lastRemaining = seq.clipsRemaining;

    for (uint32_t k = 1;; ++k) {
        engine.iteration = k;
        const std::string n = std::to_string(k);
        synchLog(stars("ITERATION = " + n));
        synchLog(stars("ROUGH MATCHING = " + n));
        engineAudioSyncPlacedGroups(engine);
        if (engineStopOrCancel(engine))
            return;
        synchLog(stars("EXACT MATCHING = " + n));
        engineAudioSyncClips(engine);
        if (engineStopOrCancel(engine))
            return;
        engineFixSyncIterationResults(engine);
        const int32_t r = engineFinishSyncIteration(engine);
        if (seq.clipsRemaining == engine.lastRemaining) {
            ++engine.hangCount;
            synchLog("DETECTED HANG-UP = " + std::to_string(engine.hangCount));
        } else {
            engine.hangCount = 0;
        }
        engine.lastRemaining = seq.clipsRemaining;
        synchLog(stars("FINISHING ITERATION = " + n));
        // Tested at the end, so one iteration runs even with a limit of 0. A limit of 3 runs
        // iterations 1, 2 and 3, since 3 < 3 then fails.
        if (!(r > 0 && engine.iteration < uint32_t(engine.settings.maxIterations) && engine.hangCount <= 4))
            break;
    }
    if (engineStopOrCancel(engine))
        return;

    // From here on the run counts as complete, so clips that found no partner are marked finished
    // as well.
    seq.clipsRemaining = 0;
    for (const auto& t : seq.tracks)
        for (RClip* c : t->physical)
            c->flags |= kClipFinished;
    synchLog("AUDIO SYNC COMPLETED");
    for (int i = 0; i < seq.synchroGroups.size(); ++i) {
        std::string line = "SyncGroup = " + std::to_string(i) + " : ";
        for (const RClip* c : seq.synchroGroups.at(i)->clips)
            line += c->nameWithNo() + "; ";
        synchLog(line);
    }
}

} // namespace rules
