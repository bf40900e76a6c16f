/*
 * Closes one round of synchronisation on the sequence held by the engine. The overlap pass
 * compares synchro groups in start order and pulls one out of its union when it collides with a
 * later one. The finishing pass then walks the placed groups of the tracks, sorts their clips into
 * finished, linked and unlinked, and rebuilds the groups around that. Clip marks serve as scratch
 * state within one group, while the finished flag and the sequence's clipsRemaining carry over
 * between rounds. Empty groups and unions are swept out last, so that none is left behind by the
 * splitting.
 */
#include "rules/RulesIteration.h"

#include <algorithm>
#include <string>
#include <vector>

#include "rules/RulesBlocking.h"
#include "rules/RulesGroupOrder.h"
#include "rules/RulesGroupQueries.h"
#include "rules/RulesGroupSplit.h"
#include "rules/RulesLog.h"
#include "rules/RulesSequence.h"

namespace rules {

namespace {

std::string qq(const std::string& s)
{
    return "\"" + s + "\"";
}

// Positions shift whenever a group is split off or removed, so callers look a group up again by
// its address before they use an index. Gives -1 when the group has left the set.
int indexOfGroup(const RGroupSet& set, const RGroup* group)
{
    for (size_t i = 0; i < set.groups.size(); ++i)
        if (set.groups[i].get() == group)
            return int(i);
    return -1;
}

// The group must have at least one clip, since front() is read unchecked. A clip without a placed
// group yields null, and two null results compare as the same union in the caller.
const RGroupSet* unionOfFirstClip(const RSequence& seq, const RGroup& g)
{
    const RGroup* placed = g.clips.front()->groupOfType(GroupTypePlaced);
    return placed ? seq.unions.findUnionOf(placed) : nullptr;
}

// Removes placed group g of the track and the union it leaves empty.
void removePlacedGroup(RSequence& seq, RTrack& track, int g)
{
    // The union entry goes first, while the track's set can still supply the group at g. A
    // negative result means no union held it.
    const int u = seq.unions.removeItem(track.placedGroups.at(g));
    track.placedGroups.removeGroup(g);
    if (u >= 0 && seq.unions.at(u)->groups.empty())
        seq.unions.removeUnion(u);
}

} // namespace

int engineFixSyncGroupsOverlaps(REngine& engine)
{
    devLog("fixSyncGroupsOverlaps --- begin");
    RSequence& seq = *engine.seq;
    int result = 1;
    // With the groups in start order, group i is the earlier one of each pair, and it is the one
    // that gets extracted.
    groupSetSort(&seq.synchroGroups, GroupOrderByStart);
    const int n = seq.synchroGroups.size();
    for (int i = 0; i + 1 < n; ++i) {
        if (seq.synchroGroups.at(i)->clips.empty())
            continue;
        for (int j = i + 1; j < n; ++j) {
            // Both groups are fetched by index for every pair, so no pointer is carried over an
            // extraction made for an earlier pair.
            const RGroup* gi = seq.synchroGroups.at(i);
            const RGroup* gj = seq.synchroGroups.at(j);
            // Empty groups sort last and hold nothing to compare.
            if (gi->clips.empty() || gj->clips.empty())
                continue;
            if (unionOfFirstClip(seq, *gi) != unionOfFirstClip(seq, *gj))
                continue;
            if (!groupSetIsValidAudioInsideCross(seq.synchroGroups, i, j))
                continue;
            synchLog("There is valid audio inside of cross of sync groups " + std::to_string(i) + " and " +
                     std::to_string(j) + " . Departing of group " + std::to_string(i));
            seqExtractSynchroGroupFromUnion(&seq, *gi);
            result = 0;
        }
    }
    devLog("fixSyncGroupsOverlaps --- end");
    return result;
}

int engineFixSyncIterationResults(REngine& engine)
{
    devLog("fixSyncIterationResults --- begin");
    engineFixSyncGroupsOverlaps(engine);
    devLog("fixSyncIterationResults --- end");
    return 1;
}

int32_t engineFinishSyncIteration(REngine& engine)
{
    RSequence& seq = *engine.seq;
    int32_t remain = 0;
    // Starts from all physical clips and is lowered per finished clip. With 10 clips, 3 finished
    // earlier and 2 finishing now, it ends at 5, while clipsRemaining drops by just the 2 new
    // ones.
    for (const auto& t : seq.tracks)
        remain += int32_t(t->physical.size());

    for (const auto& tp : seq.tracks) {
        RTrack& track = *tp;
        RGroupSet& placed = track.placedGroups;
        int count = placed.size();
        int g = 0;
        while (g < count) {
            // A copy of the reference, because the splits below change the set while this group is
            // still being worked on.
            const RGroupRef group = placed.groups[size_t(g)];
            if (group->clips.empty()) {
                removePlacedGroup(seq, track, g);
                --count;
                continue;
            }
            for (RClip* c : group->clips)
                c->mark = false;
            RGroupRef ng;
            int k = 0;
            while (k < group->size()) {
                RClip* c = group->clips[size_t(k)];
                if (c->mark) {
                    ++k;
                    continue;
                }
                bool departs = false;
                if (c->flags & kClipFinished) {
                    --remain;
                    departs = !(c->flags & kClipSynced);
                } else if (!engineRemainClipsToMatch(engine, c)) {
                    c->flags |= kClipFinished;
                    --seq.clipsRemaining;
                    synchLog("Clip  " + qq(c->nameWithNo()) + " FINISHED");
                    --remain;
                    departs = !(c->flags & kClipSynced);
                } else if (c->flags & kClipSynced) {
                    if (const RGroup* sg = c->groupOfType(GroupTypeSynchro))
                        seqExtractSynchroGroupFromUnion(&seq, *sg);
                    // The mark is set before the restart from the first clip, so this clip is
                    // skipped on the second pass and the loop moves forward. It stays in its group
                    // and still counts as remaining.
                    c->mark = true;
                    k = 0;
                    continue;
                } else {
                    departs = true;
                }
                if (!departs) {
                    c->mark = true;
                    ++k;
                    continue;
                }
                // k is not advanced after a departure, because the next clip slides into the freed
                // position.
                const int gi = indexOfGroup(placed, group.get());
                if (!ng) {
                    synchLog("Clip " + qq(c->nameWithNo()) + " departed from group " + qq(groupNameRange(*group)));
                    ng = placed.groups[size_t(placed.splitOff(gi, k, 1))];
                } else {
                    synchLog("Clip " + qq(c->nameWithNo()) + " departed from group " + qq(groupNameRange(*group)) +
                             " to " + qq(groupNameRange(*ng)));
                    placed.moveClips(indexOfGroup(placed, ng.get()), gi, k, 1);
                }
                c->mark = true;
            }
            if (!group->clips.empty()) {
                ++g;
                continue;
            }
            // All clips have departed into the new group, which would otherwise equal the old one.
            // It is halved instead: with 5 clips, 2 stay and 3 are split off from position 2.
            if (ng && ng->size() >= 2) {
                const int m = ng->size();
                placed.splitOff(indexOfGroup(placed, ng.get()), m / 2, m - m / 2);
                synchLog("Split group " + qq(groupNameRange(*ng)));
            }
            const int gi = indexOfGroup(placed, group.get());
            if (gi >= 0)
                removePlacedGroup(seq, track, gi);
            // g stays as it is, since the following group has moved into this position.
            --count;
        }
    }

    for (const auto& t : seq.tracks) {
        auto& list = t->placedGroups.groups;
        // Runs backwards so that a removal does not shift the positions still to be visited.
        for (size_t i = list.size(); i-- > 0;)
            if (list[i]->clips.empty())
                t->placedGroups.removeGroup(int(i));
    }
    for (const auto& u : seq.unions.unions) {
        for (size_t i = u->groups.size(); i-- > 0;)
            if (u->groups[i]->clips.empty())
                u->removeGroup(int(i));
    }
    // Has to follow the loop above, which may have just taken the last group out of a union.
    for (size_t i = seq.unions.unions.size(); i-- > 0;)
        if (seq.unions.unions[i]->groups.empty())
            seq.unions.removeUnion(int(i));

    synchLog(stars("REMAIN = " + std::to_string(remain)));
    return remain;
}

} // namespace rules
