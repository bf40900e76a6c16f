// The classic engine's run: the stage pipeline from file checks to content compression, with a
// stage dump after every stage and a cancel poll between stages.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "classic/ClassicFinishing.h"
#include "classic/MatchingPipeline.h"
#include "enginev2/GrokEngine.h"
#include "enginev2/SyncEngineV2.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/ClassicSynchroSteps.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

namespace {

bool cancelRequested()
{
    return g_tarveloCancel.load();
}

}  // namespace

void SynchroEngine::reportAdaptiveScanGrid()
{
    // The quality table's grid stays in force; the line only says which grid the scene suits,
    // so a trace reader does not take it for the grid the matcher used.
    switch (classic::adaptiveScanGrid(settings.qualityLevel, project)) {
    case classic::AdaptiveScanGrid::DenseVideoOnly:
        Log::info("[ADAPTIVE GRID] scene suits the dense video-only grid; keeping the quality grid (scan hop=%d, "
                  "bins=%d)",
                  matcherSettings.scanHopSize, matcherSettings.compareBinCount);
        break;
    case classic::AdaptiveScanGrid::RecorderEvent:
        Log::info("[ADAPTIVE GRID] scene suits the recorder event grid; keeping the quality grid (scan hop=%d, "
                  "bins=%d)",
                  matcherSettings.scanHopSize, matcherSettings.compareBinCount);
        break;
    case classic::AdaptiveScanGrid::None:
        break;
    }
}

// Moves the whole sequence so that its earliest clip starts at frame 0, unless that clip is
// already close to it. Clips starting at 100 and 250 end up at 0 and 150; with an earliest start
// of -30 everything moves right by 30. A null sequence or one without clips is left alone.
void SynchroEngine::fixDurationAndNormalize(Sequence* sequence)
{
    if (!sequence)
        return;
    const std::vector<Clip*> clips = sequence->allClips();
    if (clips.empty())
        return;
    // The end is computed in 64 bits because start plus length could pass the 32-bit limit for a
    // clip placed far out.
    int64_t end = sequence->duration;
    int64_t earliest = INT64_MAX;
    for (const Clip* c : clips) {
        end = std::max<int64_t>(end, static_cast<int64_t>(c->start) + c->length);
        earliest = std::min<int64_t>(earliest, c->start);
    }
    // An overshoot of a single frame is tolerated: with a duration of 1000, a clip ending at 1001
    // changes nothing and one ending at 1002 triggers the update.
    if (end > static_cast<int64_t>(sequence->duration) + 1)
        sequence->updateDuration();
    constexpr int kThreshold = 24;
    // Both bounds are exclusive, so starts from -23 to 23 stay as they are, while 24 or -24
    // already causes a shift.
    if (earliest > -kThreshold && earliest < kThreshold)
        return;
    Log::info("[NORMALIZE] Shifting all clips by %d frames (threshold=%d)", static_cast<int>(-earliest), kThreshold);
    // One common offset for every clip keeps the distances between clips, and so the alignment
    // found by the earlier stages.
    for (Clip* c : clips)
        c->start = static_cast<int32_t>(c->start - earliest);
}

// On the classic path, true means that the stages ran without a cancel and that placementsBuilt()
// holds at the end. False covers a cancel, a failed media open and missing placements alike, so
// the result alone does not tell them apart.
bool SynchroEngine::run()
{
    Log::info("Quality level: %d (fp hop=%d bins=%d, scan hop=%d bins=%d, threshold=%.3f)", settings.qualityLevel,
              formerSettings.hopSize, formerSettings.logBinCount, matcherSettings.scanHopSize,
              matcherSettings.compareBinCount, static_cast<double>(matcherSettings.roughMatchThreshold));
    // Versions 4, 2 and 3 hand over the whole run and return its result, bypassing the stage dumps
    // and cancel polls below. Any other value runs the classic stages.
    if (settings.engineVersion == 4)
        return runPlaceMatchRules();
    if (settings.engineVersion == 2)
        return SyncEngineV2(settings, project).run();
    if (settings.engineVersion == 3)
        return GrokEngine(settings, project).run();

    Log::info("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 SynchroEngine: starting sync pipeline "
              "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90");
    stageCounter = 0;
    dumpStageState("initial");
    // A cancel ends the run between stages; the driver reports it and writes nothing.
    if (cancelRequested())
        return false;

    verifyFilePaths();
    dumpStageState("verify_file_paths");
    if (cancelRequested())
        return false;

    if (!openAllMedia())
        return false;
    dumpStageState("open_all_media");
    if (cancelRequested())
        return false;

    // This raw pointer is used again after the placement stages, so no stage in between may
    // destroy the front sequence. It is null for a missing or empty project, and both uses check
    // that.
    Sequence* first = project && !project->sequences.empty() ? project->sequences.front().get() : nullptr;
    if (first && settings.qualityLevel == 4)
        reportAdaptiveScanGrid();

    formSynchroCaches();
    dumpStageState("form_synchro_caches");
    if (cancelRequested())
        return false;

    updateSequence();
    dumpStageState("update_sequence");
    if (cancelRequested())
        return false;

    doRoughMatching();
    dumpStageState("do_rough_matching");
    if (cancelRequested())
        return false;

    doRefineMatching();
    dumpStageState("do_refine_matching");
    if (cancelRequested())
        return false;

    audioSyncClips();
    dumpStageState("audio_sync_clips");
    if (cancelRequested())
        return false;

    fixSyncGroupsReliability();
    dumpStageState("fix_sync_groups_reliability");
    if (cancelRequested())
        return false;

    classic::fixSyncGroupsOverlaps(project, synchroSequence.get());
    dumpStageState("fix_sync_groups_overlaps");
    if (cancelRequested())
        return false;

    classic::smartPlaceUnsynchronisedClips(project, settings.qualityLevel);
    dumpStageState("smart_place_unsynchronised");
    if (cancelRequested())
        return false;

    classic::fixClipsOrder(project);
    dumpStageState("fix_clips_order");
    if (cancelRequested())
        return false;

    classic::finishingFixOverlaps(project);
    dumpStageState("finishing_fix_overlaps");
    if (cancelRequested())
        return false;

    // Only the front sequence is normalised. This step has no dump or cancel poll of its own, so
    // its shift first shows in the compress_content dump.
    if (first)
        fixDurationAndNormalize(first);

    classic::compressContent(project);
    dumpStageState("compress_content");
    if (cancelRequested())
        return false;

    if (!classic_sync::placementsBuilt()) {
        Log::error("Classic sync engine: clips are not yet placed by their solved positions; nothing was synced");
        return false;
    }

    Log::info("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 SynchroEngine: sync pipeline complete "
              "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90");
    return true;
}
