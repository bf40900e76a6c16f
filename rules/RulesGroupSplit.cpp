/*
 * Takes clips out of synchro groups and divides what remains according to the sync links between
 * clips. groupSetDepartSyncBunch drives the work: it lets groupSetSplitGroupOnClip form the two
 * sides, cuts the links that cross between them, then unsyncs clips left alone and sorts the
 * groups that stay. Groups may be dropped from the set along the way, so local shared references
 * keep them alive while raw pointers to them are in use. Separately,
 * seqExtractSynchroGroupFromUnion moves clips into new placed groups under one new union.
 */
#include "rules/RulesGroupSplit.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "rules/RulesClip.h"
#include "rules/RulesGroupOrder.h"
#include "rules/RulesGroupQueries.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatchTable.h"
#include "rules/RulesSequence.h"

namespace rules {

namespace {

std::string qq(const std::string& s)
{
    return "\"" + s + "\"";
}

RGroupRef refOf(const RGroupSet* set, const RGroup* group)
{
    // Yields an owning reference only if the set lists the group; otherwise the result is null and
    // keeps nothing alive.
    for (const auto& g : set->groups)
        if (g.get() == group)
            return g;
    return nullptr;
}

int indexOfGroup(const RGroupSet* set, const RGroup* group)
{
    for (size_t i = 0; i < set->groups.size(); ++i)
        if (set->groups[i].get() == group)
            return int(i);
    return -1;
}

bool holds(const RGroup* g, const RClip* c)
{
    return g && std::find(g->clips.begin(), g->clips.end(), c) != g->clips.end();
}

// Moves the clip into `to` out of the first other group of the set holding it; drops that
// group when it empties.
void moveIntoGroup(RGroupSet* set, RGroup* to, RClip* clip)
{
    RGroup* from = nullptr;
    for (const auto& g : set->groups)
        if (g.get() != to && holds(g.get(), clip)) {
            from = g.get();
            break;
        }
    // Without another holder in the set the clip is simply added, and nothing needs cleaning up.
    to->add(clip);
    if (!from)
        return;
    from->remove(clip);
    if (from->clips.empty())
        set->removeGroupPtr(from);
}

// Walks the sync links depth first and collects every clip that can be reached without passing
// through skip. The caller must put the starting clip into visited and reached itself. With links
// A-B and B-C, starting at A and skipping B finds nothing more.
void reach(RClip* x, const RClip* skip, std::unordered_set<const RClip*>& visited, std::vector<RClip*>& reached)
{
    for (RClip* y : x->synchroList) {
        if (y == skip || visited.count(y))
            continue;
        visited.insert(y);
        reached.push_back(y);
        reach(y, skip, visited, reached);
    }
}

float grade(const RMatchTable* table, const RClip* a, const RClip* b)
{
    if (!table)
        return 0.0f;
    // A missing record or a best index outside the rates counts as no match, the same as having no
    // table.
    const RMatchRecord* r = table->record(a->cache, b->cache, true);
    if (!r || r->best < 0 || r->best >= int(r->rates.size()))
        return 0.0f;
    return r->rates[size_t(r->best)].grade;
}

float score(const RMatchTable* table, const RClip* clip, const RGroup* side)
{
    // The grades are summed, not averaged, so several weak matches can outweigh one strong match.
    float s = 0.0f;
    for (const RClip* x : side->clips)
        s += grade(table, clip, x);
    return s;
}

uint32_t unsync(RClip* x, bool clearFinished)
{
    clipClearSynchroList(x);
    x->flags &= uint16_t(~(kClipSynced | kClipSyncedStrong));
    // A blocked clip keeps its finished flag even when the caller asks to clear it.
    if (clearFinished && !(x->flags & kClipBlocked))
        x->flags &= uint16_t(~kClipFinished);
    x->delayedShift = 0;
    return 1;
}

} // namespace

void seqExtractSynchroGroupFromUnion(RSequence* seq, const RGroup& synchroGroup)
{
    const int ui = seq->unions.createUnion();
    RGroupSet* u = seq->unions.at(ui);
    // Maps each old placed group to its replacement. If c1 and c2 come from one placed group and
    // c3 from another, the new union gets two groups, one with c1 and c2 and one with c3.
    std::map<const RGroup*, RGroupRef> newOf;
    std::string list;
    const std::vector<RClip*> clips = synchroGroup.clips;
    for (RClip* c : clips) {
        RGroup* p = c->groupOfType(GroupTypePlaced);
        if (!p || !c->track)
            continue;
        auto it = newOf.find(p);
        if (it == newOf.end()) {
            const int gi = c->track->placedGroups.createGroup();
            // The same group object is listed by the track's set and by the union, so later
            // changes to it show in both.
            RGroupRef ng = c->track->placedGroups.groups[size_t(gi)];
            u->addGroup(ng);
            it = newOf.emplace(p, ng).first;
        }
        list += " " + c->nameWithNo();
        const auto pos = std::find(p->clips.begin(), p->clips.end(), c);
        if (pos != p->clips.end())
            p->removeAt(int(pos - p->clips.begin()));
        it->second->add(c);
    }
    synchLog("Clips: " + qq(list) + " departed from union");
}

RGroup* groupSetSplitGroupOnClip(RGroupSet* set, RGroup* group, RClip* clip, const RMatchTable* table)
{
    if (group->size() < 2)
        return group;
    // Groups taken out of the set below stay alive until the split is done.
    const RGroupRef keepGroup = refOf(set, group);

    RGroupRef cg;
    // The clip gets a group of its own first, so that neither side contains it when the two are
    // scored. It stays null if no group of the set holds the clip.
    if (RGroup* old = set->findGroupOf(clip)) {
        cg = set->groups[size_t(set->createGroup())];
        cg->add(clip);
        old->remove(clip);
        if (old->clips.empty())
            set->removeGroupPtr(old);
    }

    std::vector<RClip*> reached;
    if (!group->clips.empty()) {
        RClip* first = group->clips.front();
        std::unordered_set<const RClip*> visited{first};
        reached.push_back(first);
        reach(first, clip, visited, reached);
    }
    // Everything left is still connected without the clip, so there is no second side to form.
    if (int(reached.size()) >= group->size())
        return cg.get();

    // The reached clips move to a new group and the others stay in the old one. For a chain
    // A-B-C-D split on B, the new group holds A and the old one keeps C and D.
    const RGroupRef rg = set->groups[size_t(set->createGroup())];
    for (RClip* x : reached)
        moveIntoGroup(set, rg.get(), x);

    if (!cg)
        return rg.get();
    const float sg = score(table, clip, group);
    const float sr = score(table, clip, rg.get());
    // A tie goes to the reached side, which includes the case without a table, where both scores
    // are 0.
    if (sg <= sr) {
        // The clip's group was created earlier, so it has the lower index and receives the clips;
        // the reached group leaves the set. Callers must therefore look up the clip's group again.
        set->merge(indexOfGroup(set, cg.get()), indexOfGroup(set, rg.get()), true);
        return group;
    }
    set->merge(indexOfGroup(set, cg.get()), indexOfGroup(set, group), true);
    return rg.get();
}

uint32_t groupSetDepartSyncBunch(RGroupSet* set, RClip* clip, const RMatchTable* table, bool unsyncBunch,
                                 bool clearFinished)
{
    RGroup* sg = clip->groupOfType(GroupTypeSynchro);
    if (!sg)
        return 0;
    // The name range is taken before the split changes the group's members.
    std::string header = "Group " + groupNameRange(*sg) + " - DEPARTING of - ";
    const RGroupRef keepSg = refOf(set, sg);

    RGroup* part = groupSetSplitGroupOnClip(set, sg, clip, table);
    // The departing side is the group that now holds the clip; the rest is the other side, if any.
    RGroup* d = clip->groupOfType(GroupTypeSynchro);
    if (!d)
        d = part;
    // Depending on which side the clip joined, the other side is either the returned group or the
    // original one. It stays null when the group had fewer than two clips and was not split.
    RGroup* r = nullptr;
    if (part != d)
        r = part;
    else if (sg != d)
        r = sg;
    const RGroupRef keepD = refOf(set, d);
    const RGroupRef keepR = r ? refOf(set, r) : nullptr;

    for (RClip* x : d->clips) {
        header += x->nameWithNo() + "; ";
        // Iterates over a copy, because cutting a link changes the list being walked. Links inside
        // the departing group are kept; all others are cut in both directions.
        const std::vector<RClip*> partners = x->synchroList;
        for (RClip* y : partners) {
            if (y->groupOfType(GroupTypeSynchro) == d)
                continue;
            clipRemoveFromSynchroList(x, y);
            clipRemoveFromSynchroList(y, x);
        }
    }
    synchLog(qq(header));

    uint32_t result = 0;
    if (d->size() == 1 || unsyncBunch) {
        for (RClip* x : d->clips) {
            result += unsync(x, clearFinished);
            synchLog("UNSYNC of - " + qq(x->nameWithNo()));
        }
        // The group leaves the set now, but keepD holds the object until the function returns.
        set->removeGroupPtr(d);
    } else {
        // Splitting and merging append clips in no particular time order, while groupStart and
        // groupEnd read the first and last clip.
        groupSortClipsByStart(d);
    }

    // A single clip on the other side has no partner left, so it is unsynced whatever unsyncBunch
    // says. A departing bunch of three plus this clip gives a result of 4.
    if (r && r->size() == 1) {
        RClip* x = r->clips.front();
        result += unsync(x, clearFinished);
        synchLog("UNSYNC of " + qq(x->nameWithNo()));
        set->removeGroupPtr(r);
    } else if (r && r->size() >= 2) {
        groupSortClipsByStart(r);
    }
    return result;
}

} // namespace rules
