/*
 * Repairs sync results: takes doubtful clips out of synchro groups, closes free time and pushes
 * overlapping unions apart. The departing passes go through depart, which keeps clipsSynced, and
 * in some passes clipsRemaining, in step with the group set. Since a departure can remove groups,
 * these passes check raw group snapshots against the set, resume by index, or return at once. The
 * passes on gaps and unions leave synchronisation alone and move clips on the tracks, steered by
 * the spans between placed groups and by the starts and ends of unions.
 */
#include "rules/RulesRepair.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rules/RulesBlocking.h"
#include "rules/RulesClip.h"
#include "rules/RulesGroupOrder.h"
#include "rules/RulesGroupQueries.h"
#include "rules/RulesGroupSet.h"
#include "rules/RulesGroupSplit.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSequence.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

// Applies to the overlaps with both neighbours together; a sum of exactly 200 is still accepted.
constexpr int kOverlapLimitMs = 200;

std::string qq(const std::string& s)
{
    return "\"" + s + "\"";
}

void logBound(const std::string& pass, const std::string& where)
{
    synchLog(pass + " --- sweep bound reached " + where);
}

bool holds(const RGroup* g, const RClip* c)
{
    return std::find(g->clips.begin(), g->clips.end(), c) != g->clips.end();
}

bool inSet(const RGroupSet& set, const RGroup* g)
{
    for (const auto& ref : set.groups)
        if (ref.get() == g)
            return true;
    return false;
}

bool clipInSet(const RGroupSet& set, const RClip* c)
{
    for (const auto& ref : set.groups)
        if (holds(ref.get(), c))
            return true;
    return false;
}

bool ofFamily(const RClip* c, int typeId)
{
    return c->track && c->track->typeId == typeId;
}

std::vector<int> familyIds(const RSequence& seq)
{
    std::vector<int> ids;
    for (const auto& f : seq.relativeTracks)
        ids.push_back(f.first);
    return ids;
}

// Raw pointers only: holding a group reference would keep a removed group linked to its clips.
std::vector<RGroup*> snapshot(const RGroupSet& set)
{
    std::vector<RGroup*> out;
    for (const auto& ref : set.groups)
        out.push_back(ref.get());
    return out;
}

// The set reports how many clips it unsynced, which may be more than the one passed in, so the
// counters move by n. With n = 3, clipsSynced drops by 3, and clipsRemaining rises by 3 only if
// countRemaining is set.
uint32_t depart(REngine& engine, RClip* clip, bool unsyncBunch, bool clearFinished, bool countRemaining)
{
    RSequence& seq = *engine.seq;
    const RMatchTable* table = engine.matcher ? engine.matcher->clipTable() : nullptr;
    const uint32_t n = groupSetDepartSyncBunch(&seq.synchroGroups, clip, table, unsyncBunch, clearFinished);
    if (n != 0) {
        if (countRemaining)
            seq.clipsRemaining += int(n);
        seq.clipsSynced -= int(n);
    }
    return n;
}

int64_t clipEnd(const RClip* c)
{
    return int64_t(c->start) + c->duration;
}

// Spans of one track that lie outside its placed groups, in set order; groups without clips
// are passed over.
std::vector<SpanT<int>> gapCandidates(const RTrack* track)
{
    std::vector<SpanT<int>> out;
    const RGroup* prev = nullptr;
    for (const auto& ref : track->placedGroups.groups) {
        const RGroup* g = ref.get();
        if (g->clips.empty())
            continue;
        // Groups from 1000 to 3000 and 5000 to 6000 give 0 to 1000 and 3000 to 5000. Overlapping
        // groups give a span that ends before it starts, which the search skips.
        const int lo = prev ? int(std::min<int64_t>(clipEnd(prev->clips.back()), kMaxTime)) : 0;
        out.push_back({lo, g->clips.front()->start});
        prev = g;
    }
    // The last span starts at the latest end of any clip on the track, because a clip outside the
    // last group may end later than that group.
    int64_t tail = 0;
    for (const RClip* c : track->clips)
        tail = std::max(tail, clipEnd(c));
    out.push_back({int(std::min<int64_t>(tail, kMaxTime)), kMaxTime});
    return out;
}

// Sort key of a placed group: its first clip's start; groups without clips sort last.
int64_t firstClipKey(const RGroup* g)
{
    return g->clips.empty() ? int64_t(kMaxTime) + 1 : int64_t(g->clips.front()->start);
}

bool unionHasClips(const RGroupSet* u)
{
    for (const auto& g : u->groups)
        if (!g->clips.empty())
            return true;
    return false;
}

} // namespace

int engineFixSyncGroupsReliability(REngine& engine)
{
    static const std::string kPass = "fixSyncGroupsReliability";
    devLog(kPass + " --- begin");
    RSequence& seq = *engine.seq;
    RGroupSet& set = seq.synchroGroups;
    int result = 1;
    int g = 0;
    // Index g stays put after a successful departure, so the same position is examined again: it
    // holds either the rest of the group or whatever group took its place.
    while (g < set.size()) {
        RGroup* group = set.at(g);
        if (group->clips.empty()) {
            ++g;
            continue;
        }
        float lowest = std::numeric_limits<float>::max();
        RClip* weakest = nullptr;
        for (RClip* c : group->clips) {
            const float r = clipGetSynchroCrossRatio(c);
            if (r < lowest) {
                lowest = r;
                weakest = c;
            }
        }
        // A ratio of -1 marks a clip that crosses nothing in its group. Otherwise it must be
        // strictly below the limit: with a limit of 0.5, ratios 0.9, 0.4 and 0.7 send out the 0.4
        // clip, and the rest are rated anew.
        if (!weakest || !(lowest == -1.0f || lowest < engine.settings.reliabilityRatio)) {
            ++g;
            continue;
        }
        depart(engine, weakest, false, true, true);
        result = 0;
        // The group is examined again only when the departure took the clip out of it.
        if (g < set.size() && set.at(g) == group && holds(group, weakest)) {
            logBound(kPass, "at group " + qq(groupNameRange(*group)));
            ++g;
        }
    }
    devLog(kPass + " --- end");
    return result;
}

bool engineFixClipsOrder(REngine& engine)
{
    devLog("fixClipsOrder --- begin");
    RSequence& seq = *engine.seq;
    groupSetSort(&seq.synchroGroups, GroupOrderByStart);
    bool result = true;
    // Pointers from the snapshot may outlive their groups, so each is looked up in the set by
    // address before it is dereferenced.
    for (RGroup* group : snapshot(seq.synchroGroups)) {
        if (!inSet(seq.synchroGroups, group) || group->clips.empty())
            continue;
        const std::vector<RClip*> clips = group->clips;
        RClip* departing = nullptr;
        for (size_t i = 0; i < clips.size() && !departing; ++i) {
            for (size_t j = i + 1; j < clips.size(); ++j) {
                RClip* a = clips[i];
                RClip* b = clips[j];
                if (a->pInitialTrack != b->pInitialTrack)
                    continue;
                const int d = a->initialOrder - b->initialOrder;
                bool reversed = false;
                // Clip a stands before b in the group, so a positive d is a reversal. Direct
                // neighbours of one placed group, such as orders 4 and 3, count whatever the
                // settings say; wider distances, such as 7 and 3, or different placed groups count
                // only while settings.order is not 0.
                if (a->placedGroup == b->placedGroup && (d == 1 || d == -1))
                    reversed = d == 1;
                else
                    reversed = d > 0 && engine.settings.order != 0;
                if (!reversed)
                    continue;
                departing = clipGetSynchroCrossRatio(b) <= clipGetSynchroCrossRatio(a) ? b : a;
                break;
            }
        }
        if (departing) {
            depart(engine, departing, false, true, true);
            result = false;
        }
    }
    devLog("fixClipsOrder --- end");
    return result;
}

int engineFixClipsOverlaps(REngine& engine)
{
    devLog("fixClipsOverlaps --- begin");
    RSequence& seq = *engine.seq;
    groupSetSort(&seq.synchroGroups, GroupOrderByStart);
    int result = 1;
    for (const int t : familyIds(seq)) {
        for (RGroup* group : snapshot(seq.synchroGroups)) {
            if (!inSet(seq.synchroGroups, group) || group->clips.empty())
                continue;
            const std::vector<RClip*> clips = group->clips;
            // Three clips of the family slide along: q, then p under test, then c. The family's
            // last clip in a group is never p, so its overlap is charged to the one before it.
            RClip* p = nullptr;
            RClip* q = nullptr;
            for (RClip* c : clips) {
                if (!ofFamily(c, t))
                    continue;
                if (p) {
                    const int64_t o1 = q ? std::max<int64_t>(0, clipEnd(q) - p->start) : 0;
                    const int64_t o2 = std::max<int64_t>(0, clipEnd(p) - c->start);
                    // With 120 ms shared with q and 90 with c the sum is 210 and p departs, though
                    // neither overlap alone would do it.
                    if (o1 + o2 > kOverlapLimitMs) {
                        std::string line = "Clip " + p->nameWithNo() + " has overlap with:";
                        if (q && clipEnd(q) > p->start)
                            line += " " + q->nameWithNo();
                        if (clipEnd(p) > c->start)
                            line += " " + c->nameWithNo();
                        synchLog(qq(line));
                        depart(engine, p, false, true, true);
                        result = 0;
                        break;
                    }
                    q = p;
                }
                p = c;
            }
        }
    }
    devLog("fixClipsOverlaps --- end");
    return result;
}

int engineFixOrderBetweenSyncGroups(REngine& engine)
{
    RSequence& seq = *engine.seq;
    for (const int t : familyIds(seq)) {
        // The groups are walked in the set's present order, without sorting, and p and q run on
        // across group borders so that neighbours from different groups can be compared.
        RClip* p = nullptr;
        RClip* q = nullptr;
        const RGroup* qGroup = nullptr;
        const RGroup* pGroup = nullptr;
        for (const auto& ref : seq.synchroGroups.groups) {
            const RGroup* group = ref.get();
            for (RClip* c : group->clips) {
                if (!ofFamily(c, t))
                    continue;
                // The pair q, p is judged when a further family clip c arrives whose group is not
                // q's. Orders 5 then 3 are a reversal, and so are equal orders.
                if (p && q && qGroup != group && q->initialOrder >= p->initialOrder) {
                    const float gp = averagePartnerGrade(engine, p);
                    const float gq = averagePartnerGrade(engine, q);
                    RClip* x = gq > gp ? p : q;
                    const float gx = gq > gp ? gp : gq;
                    synchLog("Clip " + qq(x->nameWithNo()) + " has a low average grade = " + qtFloat(gx));
                    depart(engine, x, true, true, true);
                    // Must leave at once, as the departure may have changed the set that the loops
                    // are walking.
                    return 0;
                }
                q = p;
                qGroup = pGroup;
                p = c;
                pGroup = group;
            }
        }
    }
    return 1;
}

void engineFinishingPreferOrderToWeakSyncBinding(REngine& engine)
{
    static const std::string kPass = "finishingPreferOrderToWeakSyncBinding";
    RSequence& seq = *engine.seq;
    RGroupSet& set = seq.synchroGroups;
    for (const int t : familyIds(seq)) {
        RClip* p = nullptr;
        RClip* q = nullptr;
        int gi = 0;
        while (gi < set.size()) {
            const RGroup* group = set.at(gi);
            bool resumed = false;
            // The copy outlives the group: after a departure the group may no longer exist, and it
            // is not read again before the index is set anew.
            const std::vector<RClip*> clips = group->clips;
            for (RClip* c : clips) {
                if (!ofFamily(c, t))
                    continue;
                if (p) {
                    const bool inOrderWithQ = !q || q->initialOrder < p->initialOrder;
                    const bool reversedWithC = p->initialOrder >= c->initialOrder;
                    const float grade = averagePartnerGrade(engine, p);
                    const bool weak = grade < engine.settings.strongLinkGrade;
                    // Orders 6, 5, 4 for q, p, c put p wrong on both sides, and it departs
                    // whatever its grade. Orders 1, 5, 3 or 6, 5, 7 put it wrong on one side, and
                    // then only a weak grade sends it out.
                    const bool departs = (reversedWithC && (!inOrderWithQ || weak))
                                      || (!reversedWithC && !inOrderWithQ && weak);
                    if (departs) {
                        synchLog("Clip " + qq(p->nameWithNo()) + " has a low average grade = " + qtFloat(grade));
                        RClip* departed = p;
                        // These clips are not handed back to clipsRemaining; only clipsSynced
                        // falls.
                        depart(engine, departed, true, false, false);
                        p = nullptr;
                        q = nullptr;
                        // Resuming is safe only when the departure took the clip out.
                        if (clipInSet(set, departed)) {
                            logBound(kPass, "at clip " + qq(departed->nameWithNo()));
                            gi = set.size();
                        } else {
                            // Goes back one group with p and q cleared, so the clips around the
                            // hole are compared afresh; at the first group the family's sweep ends
                            // instead.
                            gi = gi > 0 ? gi - 1 : set.size();
                        }
                        resumed = true;
                        break;
                    }
                    q = p;
                }
                p = c;
            }
            if (!resumed)
                ++gi;
        }
    }
}

void engineRemoveGapsBetweenGroups(REngine& engine)
{
    static const std::string kPass = "removeGapsBetweenGroups";
    RSequence& seq = *engine.seq;
    const int n = seq.trackCount();
    if (n == 0)
        return;
    std::vector<std::vector<SpanT<int>>> cands(static_cast<size_t>(n));
    size_t total = 0;
    for (int k = 0; k < n; ++k) {
        cands[size_t(k)] = gapCandidates(seq.tracks[size_t(k)].get());
        total += cands[size_t(k)].size();
    }
    // Each closing ends one candidate span for good; each restart of the search moves it later.
    const size_t closeBound = total + 1;
    const size_t stepBound = (total + 1) * size_t(n + 1) * 2;
    int from = 0;
    for (size_t closes = 0;; ++closes) {
        if (closes >= closeBound) {
            logBound(kPass, "at " + std::to_string(from));
            return;
        }
        std::vector<size_t> cursor(size_t(n), 0);
        SpanT<int> common{from, kMaxTime};
        size_t steps = 0;
        bool open = true;
        // Intersects one span per track. With gaps 0 to 1000 and 3000 to 5000 on one track and
        // 2000 to 4000 on the other, common jumps to 2000 to 4000, restarts at track 0 and narrows
        // to 3000 to 4000.
        for (int k = 0; k < n;) {
            if (++steps > stepBound) {
                logBound(kPass, "at " + std::to_string(common.start));
                return;
            }
            const auto& list = cands[size_t(k)];
            size_t& i = cursor[size_t(k)];
            // During one search common.start never decreases, so skipped spans need no second look
            // and the cursors survive a restart.
            while (i < list.size() && (list[i].end <= common.start || list[i].end <= list[i].start))
                ++i;
            if (i == list.size()) {
                open = false;
                break;
            }
            const SpanT<int> c = list[i];
            if (c.start >= common.end) {
                common = c;
                k = 0;
                continue;
            }
            common = {std::max(common.start, c.start), std::min(common.end, c.end)};
            ++k;
        }
        if (!open || common.end >= kMaxTime)
            return;
        const int lo = common.start;
        const int hi = common.end;
        // Everything behind the span moves left by its length, 1000 for a span from 3000 to 4000.
        // The spans must then be rebuilt because the starts have changed.
        seqShiftFrom(&seq, lo, lo - hi, false, OverlapIgnore);
        for (int k = 0; k < n; ++k)
            cands[size_t(k)] = gapCandidates(seq.tracks[size_t(k)].get());
        from = lo;
    }
}

void engineFixUnionOverlaps(REngine& engine)
{
    RSequence& seq = *engine.seq;
    for (auto& t : seq.tracks)
        std::stable_sort(t->placedGroups.groups.begin(), t->placedGroups.groups.end(),
                         [](const RGroupRef& a, const RGroupRef& b) {
                             return firstClipKey(a.get()) < firstClipKey(b.get());
                         });
    // The loop below compares list neighbours only, so the unions must first stand in order of
    // start.
    std::stable_sort(seq.unions.unions.begin(), seq.unions.unions.end(),
                     [](const RUnionRef& a, const RUnionRef& b) { return unionStart(a.get()) < unionStart(b.get()); });
    for (int i = 0; i + 1 < seq.unions.size(); ++i) {
        const RGroupSet* u = seq.unions.at(i);
        const RGroupSet* next = seq.unions.at(i + 1);
        if (!unionHasClips(u) || !unionHasClips(next))
            continue;
        const int e = unionEnd(u);
        const int s = unionStart(next);
        if (s >= e)
            continue;
        // The clips of u are exempt from the shift; other clips move from u's start on, including
        // content that begins inside u. A union ending at 5000 before one starting at 3000 gives a
        // shift of 2000.
        std::vector<RClip*> own;
        for (const auto& g : u->groups)
            own.insert(own.end(), g->clips.begin(), g->clips.end());
        const int from = unionStart(u);
        for (auto& t : seq.tracks)
            trackShiftFromExcept(t.get(), from, e - s, own, false, OverlapIgnore);
    }
}

void engineFixUnionUnorder(REngine&) {}

void engineVerifyOverlappingOfUnion(REngine&, RGroupSet*) {}

void engineVerifyOverlappingOfSyncGroup(REngine&, int) {}

int engineFindMatchWithinGroup(REngine&, RGroup*, int)
{
    return -978;
}

}  // namespace rules
