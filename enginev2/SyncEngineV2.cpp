/*
 * Runs the complete sync of a project's first sequence: matching, choice of direct edges,
 * iterative sync, group building, placement, rescue passes and finishing. Pre-sync positions are
 * recorded before anything moves, since later stages compare against them. The record table is
 * shared by reference with the iterative sync and the rescue passes, while the edges and an
 * untouched copy are set aside first. The outcome of the iterative sync decides which records
 * build the groups and which finishing branch runs.
 */
#include "enginev2/SyncEngineV2.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "classic/ClassicFinishing.h"
#include "classic/LinkOrder.h"
#include "classic/Matcher.h"
#include "classic/SynchroSequence.h"
#include "enginev2/DirectSyncGraph.h"
#include "enginev2/GrokProfile.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "enginev2/ReDivorizaPolicy.h"
#include "enginev2/TrackPlaceMidPackGap.h"
#include "enginev2/V2LinkClips.h"
#include "enginev2/V2RescuePasses.h"
#include "enginev2/V2ZeroAnchor.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "xml/TarveloSync.h"

SyncEngineV2::SyncEngineV2(SynchroSettings& settings_, Project* project_)
    : settings(settings_), project(project_), engine(settings_, project_)
{
}

bool SyncEngineV2::iterativeGroupsFor(int qualityLevel)
{
    // The environment variable overrides the quality level, and only its first character counts: a
    // value starting with 0 turns the groups off, another character there turns them on.
    if (const char* value = std::getenv("TARVELO_ITERATIVE_GROUPS"))
        return value[0] != '0';
    return qualityLevel <= 3;
}

bool SyncEngineV2::run()
{
    Log::info("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 SyncEngine V2: starting sync pipeline "
              "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90");
    // Set before the matching front half starts its fingerprint workers and put back after the
    // run, when they have all ended; the matcher also gets the switch in its settings, so its
    // rough stage does not depend on reading the environment.
    GrokProfile profile;
    GrokProfile::applyTo(engine.matcherSettings);

    if (!engine.runMatchingPipeline()) {
        Log::error("SyncEngine V2: matching pipeline failed");
        return false;
    }
    // Having nothing to place is a success, unlike a failed matching stage above.
    if (!project || project->sequences.empty() || !project->sequences.front()) {
        Log::info("SyncEngine V2: no sequences to sync");
        return true;
    }

    Sequence* sequence = project->sequences.front().get();
    const int quality = settings.qualityLevel;
    // Falls back to 220 when the settings hold no positive hop size.
    const int hop = engine.formerSettings.hopSize > 0 ? engine.formerSettings.hopSize : 220;
    const double fps = sequence->fps;
    const double rate = static_cast<double>(engine.formerSettings.targetSampleRate);
    const float threshold = engine.matcherSettings.finalGradeThreshold;

    // Gives the reference below something to bind to when there is no matcher. Otherwise `records`
    // is the matcher's own table, so changes made through it are seen by each later stage.
    std::vector<MatchTableRecord> noRecords;
    std::vector<MatchTableRecord>& records = engine.matcher ? engine.matcher->table.records : noRecords;

    // Where each link's media frame 0 sits on the pre-sync timeline, and its clock.
    std::map<MediaLink*, int64_t> anchors;
    LinkMap<int64_t> creationTimes;
    {
        // The block ends the life of this snapshot, so its origins and creation times are copied
        // out for the stages after the clips have moved.
        const engine_v2::LinkClips presync = engine_v2::buildLinkClips(sequence);
        anchors.insert(presync.origin.begin(), presync.origin.end());
        for (const auto& [link, clips] : presync.clips)
            if (link->mediaFile)
                creationTimes[link] = link->mediaFile->containerCreationMs;
    }

    // The minimum grade is the threshold plus 0.13, but at least 0.6: a threshold of 0.5 gives
    // 0.63, while 0.4 would give 0.53 and is lifted to 0.6.
    const float raised = threshold + 0.13f;
    const float minGrade = raised > 0.6f ? raised : 0.6f;

    // Which records may join two links directly.
    engine_v2::EdgeAcceptanceContext context =
        engine_v2::buildEdgeAcceptanceContext(sequence, quality, minGrade, anchors);
    // This call and the rescue below get the records and the context before the edges are selected
    // from them, so both must stay ahead of the selection.
    engine_v2::buildPreferredRecorderFamilies(records, context);
    engine_v2::applyShortClipRescue(records, context);
    const std::vector<MatchTableRecord> edges = engine_v2::selectDirectSyncEdges(records, context);
    // A copy, because the iterative sync below receives a pointer to the live table. It backs up
    // the direct edges when iterative groups are off.
    const std::vector<MatchTableRecord> preIterative = records;
    Log::info("[V2 EDGE ACCEPT] policyAccepted=%zu minGrade=%.3f total=%zu", edges.size(),
              static_cast<double>(minGrade), records.size());

    bool useIterativeGroups = iterativeGroupsFor(quality);

    ReDivorizaIterativeSync::Config config;
    config.sequence = sequence;
    config.records = &records;
    config.matcher = engine.matcher.get();
    // Only raw pointers are passed; the engine keeps ownership, so its caches must stay alive
    // during the iterative run.
    for (const auto& cache : engine.caches)
        config.caches.push_back(cache.get());
    config.hop = hop;
    config.fps = fps;
    config.sampleRate = rate;
    config.minGrade = minGrade;
    config.threshold = threshold;
    config.anchors = anchors;
    config.applyShiftCorrection = true;
    config.quality = quality;
    config.useIterativeGroups = useIterativeGroups;
    const ReDivorizaIterativeSync::Result result = ReDivorizaIterativeSync::run(config);

    // Whole tracks placed by the iterative sync only make sense with its groups.
    if (result.trackPlace)
        useIterativeGroups = true;
    Log::info("[V2 ITERATIVE SYNC] iterations=%d workingRecords=%zu groupLinks=%zu useIterativeGroups=%d "
              "trackPlace=%d",
              result.iterations, result.selectedRecords.size(), result.groupOf.size(), useIterativeGroups ? 1 : 0,
              result.trackPlace ? 1 : 0);
    if (!result.groupOf.empty())
        engine_v2::DirectSyncGraph::logIterativeGroups("V2 ITERATIVE GROUP", result.groupOf);

    // Without iterative groups, the direct edges lead and the copy of the records supports them.
    // With groups, the records selected by the iterative sync lead, or the edges if it selected
    // none, supported by the live table.
    const std::vector<MatchTableRecord>* primary = &edges;
    const std::vector<MatchTableRecord>* secondary = &preIterative;
    if (useIterativeGroups) {
        primary = result.selectedRecords.empty() ? &edges : &result.selectedRecords;
        secondary = &records;
    }

    auto synchro = std::make_unique<SynchroSequence>(sequence);
    synchro->loadSynchroCaches();
    if (useIterativeGroups) {
        synchro->iterativeGroupOf.insert(result.groupOf.begin(), result.groupOf.end());
        synchro->iterativeLinks.insert(result.unfinishedLinks.begin(), result.unfinishedLinks.end());
    }
    synchro->useIterativeGroups = useIterativeGroups;
    synchro->trackPlace = result.trackPlace;
    for (const auto& pair : result.selectedPairs)
        synchro->iterativePairs.insert(orderedLinkPair(pair.first, pair.second));

    // The iterative groups, links, pairs and flags are filled in above, so that they are in place
    // when the groups are built.
    synchro->buildClipGroups(*primary, *secondary, hop, fps, rate);
    // The two modes differ in the reliability limit, 0.35 with iterative groups against 0.6
    // without, and in anchorOriginal. Solved seeds are applied before the reliability step, and
    // only with groups.
    if (useIterativeGroups) {
        if (!result.seeds.empty())
            synchro->applyIterativeSolvedSeed(result.seeds, false);
        synchro->fixGroupsReliability(0.35f);
        synchro->anchorOriginal = false;
    } else {
        synchro->fixGroupsReliability(0.6f);
        synchro->anchorOriginal = true;
    }
    for (const auto& [link, ms] : creationTimes)
        synchro->linkCreationTime[link] = ms;

    synchro->buildPlacedGroupUnions(engine.placerSettings.paddingMs, fps, rate);
    synchro->applySolvedPlacements(fps, rate);
    synchro->restoreFullDuration();

    std::set<MediaLink*> cachedLinks;
    for (const auto& cache : engine.caches)
        if (cache && cache->link)
            cachedLinks.insert(cache->link);
    synchro->markClipStates(cachedLinks);

    // Holds pointers to local variables and to the synchro sequence still owned here, so the
    // passes must run before ownership moves on below.
    engine_v2::RescueInputs rescue;
    rescue.sequence = sequence;
    rescue.quality = quality;
    rescue.records = &records;
    rescue.anchors = &anchors;
    rescue.hop = hop;
    rescue.fps = fps;
    rescue.rate = rate;
    rescue.minGrade = minGrade;
    rescue.trackPlace = result.trackPlace;
    rescue.groupOf = &result.groupOf;
    rescue.seeds = &result.seeds;
    rescue.creationTimes = &creationTimes;
    rescue.synchro = synchro.get();
    engine_v2::runRescuePasses(rescue);

    // The host owns V2's synchro sequence from here; its classic passes finish the timeline.
    engine.synchroSequence = std::move(synchro);
    engine.fixSyncGroupsReliability();
    classic::fixSyncGroupsOverlaps(project, engine.synchroSequence.get());
    classic::smartPlaceUnsynchronisedClips(project, quality);
    classic::removeGapsBetweenGroups(project, engine.synchroSequence.get());

    // With whole-track placement the gap pass runs before clip order and overlaps are fixed, so
    // both work on its result, and normalizeTimeline is left out. Otherwise normalizeTimeline
    // comes after those two fixes.
    if (result.trackPlace) {
        engine_v2::applyTrackPlaceMidPackGap(sequence, anchors);
        classic::fixClipsOrder(project);
        classic::finishingFixOverlaps(project);
    } else {
        classic::fixClipsOrder(project);
        classic::finishingFixOverlaps(project);
        engine_v2::normalizeTimeline(sequence);
    }

    // Runs last in both branches, once order and overlaps have been dealt with.
    classic::compressContent(project);

    Log::info("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 SyncEngine V2: sync pipeline complete "
              "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90");
    return true;
}
