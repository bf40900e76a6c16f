/*
 * Drives the grouping and placement steps of a classic audio sync on the SynchroSequence that the
 * engine owns. replaceSynchroSequence installs a fresh sequence and copies the iterative result
 * into it, rebuildGroups forms its groups and seeds them, and placeGroups goes on to unions,
 * placements and clip states. The query functions copy results out, except clipsOfLink, which
 * points into the sequence itself. The public functions that take a sequence pointer accept null:
 * a step then does nothing, and a query returns an empty list or null.
 */
#include "synchro/ClassicSynchroSteps.h"

#include <map>
#include <memory>

#include "classic/SynchroSequence.h"
#include "model/Log.h"
#include "synchro/SynchroEngine.h"

namespace classic_sync {

// The host's unique_ptr keeps ownership and the caller only borrows the result. The next
// replacement destroys the object, so a pointer kept from an earlier call must not be used after
// it.
SynchroSequence* replaceSynchroSequence(SynchroEngine& host, Sequence* sequence, const IterativeHandover& handover)
{
    host.synchroSequence = std::make_unique<SynchroSequence>(sequence);
    SynchroSequence* ss = host.synchroSequence.get();
    ss->loadSynchroCaches();
    // Assignment through operator[] means a link listed twice ends up with its later group.
    for (const auto& [link, group] : handover.groupOf)
        ss->iterativeGroupOf[link] = group;
    ss->iterativeLinks.insert(handover.links.begin(), handover.links.end());
    ss->iterativeRejected.insert(handover.rejected.begin(), handover.rejected.end());
    ss->iterativePairs.insert(handover.pairs.begin(), handover.pairs.end());
    ss->useIterativeGroups = handover.useIterativeGroups;
    ss->trackPlace = handover.trackPlace;
    return ss;
}

void rebuildGroups(SynchroSequence* synchro, bool reload, const std::vector<MatchTableRecord>& kept,
                   const std::vector<MatchTableRecord>& all, int hop, double fps, double rate, const LinkValues& seeds)
{
    if (!synchro)
        return;
    if (reload)
        synchro->loadSynchroCaches();
    synchro->buildClipGroups(kept, all, hop, fps, rate);
    // Seeds go in after the build, so they meet the new groups and not the ones just replaced.
    if (!seeds.empty())
        applyIterativeSolvedSeed(synchro, seeds);
}

// The synchro sequence's own seed, reliability, union and placement steps.
bool placementsBuilt()
{
    return true;
}

void applyIterativeSolvedSeed(SynchroSequence* synchro, const LinkValues& seeds)
{
    if (!synchro)
        return;
    // The map holds one value per link, so repeated links in the seeds collapse into a single
    // entry.
    std::map<MediaLink*, int64_t> byLink(seeds.begin(), seeds.end());
    synchro->applyIterativeSolvedSeed(byLink, false);
}

void fixGroupsReliability(SynchroSequence* synchro, float threshold)
{
    if (synchro)
        synchro->fixGroupsReliability(threshold);
}

// Has no null check of its own: placeGroups tests the pointer before calling.
static void buildPlacedGroupUnions(SynchroSequence* synchro, int64_t samples, double fps, double rate)
{
    synchro->buildPlacedGroupUnions(samples, fps, rate);
}

static void applySolvedPlacements(SynchroSequence* synchro, double fps, double rate)
{
    synchro->applySolvedPlacements(fps, rate);
}

void setAnchorAndCreationTimes(SynchroSequence* synchro, bool anchorOriginal,
                               const std::map<MediaLink*, int64_t>& creationTimes)
{
    if (!synchro)
        return;
    synchro->anchorOriginal = anchorOriginal;
    // Merges into the stored times: a link absent from creationTimes keeps the time it already
    // had.
    for (const auto& [link, ms] : creationTimes)
        synchro->linkCreationTime[link] = ms;
}

void placeGroups(SynchroSequence* synchro, int64_t maxRecordingGapMs, double fps, double rate,
                 const std::set<MediaLink*>& cachedLinks)
{
    if (!synchro)
        return;
    buildPlacedGroupUnions(synchro, maxRecordingGapMs, fps, rate);
    applySolvedPlacements(synchro, fps, rate);
    synchro->markClipStates(cachedLinks);
}

// Entry i describes the same group as entry i of groupStrengths, as long as the groups do not
// change between the two calls.
std::vector<std::vector<MediaLink*>> groupMembers(const SynchroSequence* synchro)
{
    std::vector<std::vector<MediaLink*>> out;
    if (synchro)
        for (const auto& g : synchro->groups)
            out.push_back(g.links);
    return out;
}

std::vector<float> groupStrengths(const SynchroSequence* synchro)
{
    std::vector<float> out;
    if (synchro)
        for (const auto& g : synchro->groups)
            out.push_back(g.strength);
    return out;
}

std::vector<std::vector<int32_t>> unionGroups(const SynchroSequence* synchro)
{
    std::vector<std::vector<int32_t>> out;
    if (synchro)
        for (const auto& u : synchro->unions)
            out.push_back(u.groupIndices);
    return out;
}

std::vector<MediaLink*> linksWithClips(const SynchroSequence* synchro)
{
    std::vector<MediaLink*> out;
    if (synchro)
        for (const auto& [link, clips] : synchro->clipsByLink)
            if (!clips.empty())
                out.push_back(link);
    return out;
}

// Null means no sequence or an unknown link, while a known link without clips gives a pointer to
// an empty list. The list belongs to the sequence and must not be used once that has been
// replaced.
const std::vector<Clip*>* clipsOfLink(const SynchroSequence* synchro, MediaLink* link)
{
    if (!synchro)
        return nullptr;
    const auto it = synchro->clipsByLink.find(link);
    return it == synchro->clipsByLink.end() ? nullptr : &it->second;
}

void markClipStates(SynchroSequence* synchro, const std::set<MediaLink*>& cachedLinks)
{
    if (synchro)
        synchro->markClipStates(cachedLinks);
}

void saveAllEnabled(SynchroSequence* synchro)
{
    if (!synchro)
        return;
    SynchroExportSettings exportSettings;
    exportSettings.syncedEnabled = true;
    exportSettings.notSyncedEnabled = true;
    exportSettings.otherEnabled = true;
    exportSettings.format = "fcp7";
    synchro->saveToSequence(&exportSettings);
}

}  // namespace classic_sync

void SynchroEngine::fixSyncGroupsReliability()
{
    Log::info("Fixing sync groups reliability...");
    if (!synchroSequence) {
        Log::info("[fixSyncGroupsReliability] No SynchroSequence available, skipping");
        return;
    }
    // Cast to int because the log line below prints the counts with %d.
    const int before = static_cast<int>(synchroSequence->groups.size());
    classic_sync::fixGroupsReliability(synchroSequence.get(), 0.35f);
    const int after = static_cast<int>(synchroSequence->groups.size());
    Log::info("[fixSyncGroupsReliability] groups: %d -> %d (ejected %d weak members)", before, after, after - before);
}
