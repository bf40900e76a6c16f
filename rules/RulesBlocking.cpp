/*
 * Decides which clips take part in audio matching and whether a clip still has work left. The
 * queries walk the tracks of other families, where a family is a track's typeId, and combine clip
 * flags, the cover per family in synchroCover and the matcher's records. Rough records come from
 * the file table, while the grades and areas of existing sync links come from the clip table. The
 * engine may have no matcher, and each query has its own answer for that case.
 */
#include "rules/RulesBlocking.h"

#include <climits>

#include "rules/RulesBridge.h"
#include "rules/RulesClip.h"
#include "rules/RulesComparator.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSequence.h"
#include "synchro/SynchroCache.h"

namespace rules {

namespace {

// A family with a cover of 0.995 needs no more partners, one with 0.98 still does.
constexpr double kCovered = 0.99;

// Family of the clip's own track; a clip on no track belongs to no family of the sequence.
int ownFamily(const RClip* clip)
{
    return clip->track ? clip->track->typeId : INT_MIN;
}

// A record can exist without a usable best index; callers check here before they index rates,
// since -1 cast to size_t would land far outside it.
bool validBest(const RMatchRecord* r)
{
    return r && r->best >= 0 && r->best < static_cast<int>(r->rates.size());
}

// Must run at most once per clip, because each call lowers clipsRemaining. The clip's unread time
// is booked as progress, so the total still adds up without reading it.
void blockClip(REngine& engine, RClip* clip, uint16_t bits, const char* what)
{
    clip->flags |= bits;
    engine.seq->clipsRemaining -= 1;
    engine.seq->progressReadMs += cacheRemainedTimeMs(engine, clip);
    synchLog("Clip " + qq(clip->nameWithNo()) + what);
}

}  // namespace

void engineBlockUnsynchronizableMedia(REngine& engine)
{
    RSequence* seq = engine.seq;
    if (!seq)
        return;
    const int refineMin = engine.settings.refineMinClipMs;
    const int roughMin = engine.settings.roughMinClipMs;
    for (const auto& track : seq->tracks) {
        for (RClip* clip : track->physical) {
            // With a refine minimum of 500 and a rough minimum of 2000, a clip of 300 ms gets all
            // three flags, one of 1200 ms is blocked and finished without the cannot-sync flag,
            // and one of 2000 ms stays in.
            if (!clipHasValidAudio(clip) || clip->duration < refineMin)
                blockClip(engine, clip, kClipBlocked | kClipCannotSync | kClipFinished,
                          " cannot be synced and BLOCKED");
            else if (clip->duration >= roughMin)
                continue;
            else
                blockClip(engine, clip, kClipBlocked | kClipFinished, " HALFBLOCKED");
        }
    }
}

float clipPartnerScore(const RClip* clip, int typeId)
{
    auto it = clip->synchroCover.find(typeId);
    return it == clip->synchroCover.end() ? 0.0f : it->second;
}

RMatchRecord* engineFileRecord(const REngine& engine, RClip* a, RClip* b)
{
    if (!engine.matcher)
        return nullptr;
    return engine.matcher->fileTable()->record(a->cache, b->cache, true);
}

int cacheRemainedTimeMs(const REngine& engine, const RClip* clip)
{
    // A reader's answer takes precedence. Without one, a formed cache counts as fully read and
    // anything else as wholly unread, with a negative duration taken as 0.
    if (engine.reader)
        return engine.reader->remainedTimeMs(clip->cache);
    if (clip->cache && clip->cache->formed)
        return 0;
    return clip->mediaDurationMs < 0 ? 0 : clip->mediaDurationMs;
}

// Returns true at the first open pair. Policy 0 ends the search for a clip that is already synced,
// policy 1 is satisfied by any cover of a family, and policy 2 drops a pair covered in part on
// both sides unless a deep enough record still holds a good rate.
bool engineRemainClipsToMatch(const REngine& engine, RClip* clip)
{
    const int policy = engine.settings.partnerPolicy;
    if (policy == 0 && (clip->flags & kClipSynced))
        return false;
    const int own = ownFamily(clip);
    const RGroup* ownSync = clip->groupOfType(GroupTypeSynchro);
    for (const auto& track : engine.seq->tracks) {
        if (track->typeId == own)
            continue;
        const double s = clipPartnerScore(clip, track->typeId);
        if (s > kCovered || (s > 0 && policy == 1))
            continue;
        for (RClip* other : track->physical) {
            if (other->flags & kClipFinished)
                continue;
            // Clips without a group yield null, so the first test keeps two ungrouped clips from
            // passing as members of one group.
            if (ownSync && other->groupOfType(GroupTypeSynchro) == ownSync)
                continue;
            // Cover is checked from the other side too: the other clip must still need this clip's
            // family.
            const double s2 = clipPartnerScore(other, own);
            if (s2 > kCovered || (s2 > 0 && policy == 1))
                continue;
            const bool bothCovered = s > 0 && s2 > 0 && policy == 2;
            if (!engine.matcher) {
                if (bothCovered)
                    continue;
                return true;
            }
            const RMatchRecord* r = engine.matcher->fileTable()->record(clip->cache, other->cache, true);
            // A record of sufficient depth settles the pair: it stays open only through a rate
            // that is no stop match and reaches remainGrade. A missing or shallower record means
            // there is still something to compare.
            if (r && r->level >= engine.settings.matchDepth) {
                for (int i = 0; i < static_cast<int>(r->rates.size()); ++i)
                    if (!engine.matcher->isInStopMatches(clip->cache, other->cache, i) &&
                        r->rates[static_cast<size_t>(i)].grade >= engine.settings.remainGrade)
                        return true;
                continue;
            }
            if (bothCovered)
                continue;
            return true;
        }
    }
    return false;
}

// Asks about the depth of comparison only, so grades and stop matches play no part. Blocked clips
// are skipped, but finished ones that were not blocked still count.
bool engineRemainClipsToCompare(const REngine& engine, RClip* clip)
{
    const int own = ownFamily(clip);
    const RGroup* ownSync = clip->groupOfType(GroupTypeSynchro);
    for (const auto& track : engine.seq->tracks) {
        if (track->typeId == own || static_cast<double>(clipPartnerScore(clip, track->typeId)) > kCovered)
            continue;
        for (RClip* other : track->physical) {
            if (other->flags & kClipBlocked)
                continue;
            if (other->groupOfType(GroupTypeSynchro) == ownSync)
                continue;
            if (!engine.matcher)
                return true;
            const RMatchRecord* r = engine.matcher->fileTable()->record(clip->cache, other->cache, true);
            if (!r || r->level < engine.settings.matchDepth)
                return true;
        }
    }
    return false;
}

float engineGetImprovedSynchroCrossRatio(const REngine& engine, RClip* clip)
{
    int crossing = 0;
    if (const RGroup* g = clip->groupOfType(GroupTypeSynchro))
        for (const RClip* other : g->clips)
            if (other != clip)
                crossing += clipDetectValidAudioCrossWith(clip, other);
    float weighted = 0.0f;
    for (RClip* partner : clip->synchroList) {
        const int x = clipDetectValidAudioCrossWith(clip, partner);
        double w = 0.0;
        if (engine.matcher) {
            const RMatchRecord* r = engine.matcher->clipTable()->record(clip->cache, partner->cache, true);
            if (validBest(r))
                w = r->rates[static_cast<size_t>(r->best)].area;
        }
        // The running sum is cut to a whole number at each step, so 333 * 0.5 gives 166 and adding
        // 101 * 0.5 gives 216, not 217. Summing first and rounding later would change the ratio.
        weighted = static_cast<float>(static_cast<long long>(weighted + x * w));
    }
    // A clip without a synchro group also ends here, even when its synchro list has entries,
    // because only group members add to the divisor.
    if (crossing == 0)
        return -1.0f;
    return weighted / static_cast<float>(crossing);
}

bool engineRemainGoodRoughMatches(const REngine& engine, RClip* clip)
{
    if (!engine.matcher)
        return false;
    RMatchTable* table = engine.matcher->fileTable();
    const RGroup* ownSync = clip->groupOfType(GroupTypeSynchro);
    for (const auto& pair : table->pairs()) {
        // Only pairs with this clip's cache in first place are examined.
        if (pair.first != clip->cache)
            continue;
        const RMatchRecord* r = table->record(pair.first, pair.second, false);
        if (!r || !r->processed || !pair.second)
            continue;
        // Membership goes by cache, not by clip: a partner cache is ruled out as soon as one
        // member of the group uses it.
        bool inOwnGroup = false;
        if (ownSync)
            for (const RClip* m : ownSync->clips)
                if (m->cache == pair.second)
                    inOwnGroup = true;
        if (inOwnGroup)
            continue;
        for (int i = 0; i < static_cast<int>(r->rates.size()); ++i)
            if (!engine.matcher->isInStopMatches(clip->cache, pair.second, i) &&
                r->rates[static_cast<size_t>(i)].grade >= engine.settings.remainGrade)
                return true;
    }
    return false;
}

float averagePartnerGrade(const REngine& engine, RClip* clip)
{
    // An empty list would give 0 / 0; callers compare the result, so it must be a number.
    if (clip->synchroList.empty())
        return 0.0f;
    double sum = 0.0;
    for (RClip* partner : clip->synchroList) {
        if (!(partner->flags & kClipSynced) || !engine.matcher)
            continue;
        const RMatchRecord* r = engine.matcher->clipTable()->record(clip->cache, partner->cache, true);
        if (validBest(r))
            sum += r->rates[static_cast<size_t>(r->best)].grade;
    }
    // Partners that are unsynced or lack a valid best rate add nothing but still count in the
    // divisor: grades 0.9 and 0.6 plus one unsynced partner give 0.5.
    return static_cast<float>(sum / static_cast<double>(clip->synchroList.size()));
}

}  // namespace rules
