/*
 * Reshapes a laid-out sequence in separate passes that regroup, shift or re-track clips. Overlaps
 * are found by comparing a clip with its predecessor in a track's or group's list, so the passes
 * depend on those lists running by start time. A pass then either opens room on all tracks
 * together or pushes just the one clip to its predecessor's end. Ends are computed in 64 bits and
 * clamped to kMaxTime before they become int positions again.
 */
#include "rules/RulesPlacerChecks.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rules/RulesClip.h"
#include "rules/RulesFileList.h"
#include "rules/RulesLog.h"
#include "rules/RulesTrack.h"
#include "synchro/SynchroCache.h"

namespace rules {

namespace {

std::string qq(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string clipName(const RClip* c)
{
    return c->fileName + "'" + std::to_string(c->mediaNo);
}

int64_t endOf(const RClip* c)
{
    return int64_t(c->start) + c->duration;
}

int endMs(const RClip* c)
{
    return int(std::min<int64_t>(endOf(c), kMaxTime));
}

// Without settings the limit is the default of RPlacerSettings, so both numbers must change
// together.
int contiguityOf(const RPlacer& placer)
{
    return placer.settings ? placer.settings->contiguityMs : 43200000;
}

void removeEmptyPlacedGroups(RTrack* track)
{
    for (int g = track->placedGroups.size() - 1; g >= 0; --g)
        if (track->placedGroups.at(g)->clips.empty())
            track->placedGroups.removeGroup(g);
}

// Moves `c` and every clip of every track that starts with or after it later by `delta`, leaving
// `p`, the clip it overlaps, where it is.
void openRoomAt(RSequence* seq, RClip* p, RClip* c, int delta)
{
    const std::vector<RClip*> keep{p};
    // One below c's start, so that clips starting exactly with c move too.
    const int from = c->start - 1;
    for (auto& t : seq->tracks)
        trackShiftFromExcept(t.get(), from, delta, keep, false, OverlapIgnore);
}

// Looks only at list neighbours; a clip that starts exactly where the previous one ends does not
// count.
int overlappingPairs(const RGroup* g)
{
    int n = 0;
    for (size_t k = 1; k < g->clips.size(); ++k)
        if (int64_t(g->clips[k]->start) < endOf(g->clips[k - 1]))
            ++n;
    return n;
}

// Sign -1 turns a start into an end: a clip at 1000 lasting 300 moves to 700. Sign 1 undoes that.
void moveEach(const std::vector<RClip*>& clips, int sign)
{
    for (RClip* c : clips)
        clipMove(c, sign * c->duration, OverlapIgnore);
}

using NeighbourRule = RClip* (*)(const RClip*);

bool syncedOrBySynced(const RClip* n)
{
    return n && (n->flags & kClipSyncedOrBySynced) != 0;
}

RClip* beforeInGroup(const RClip* c)
{
    RClip* n = c->clipBefore;
    return n && n->placedGroup == c->placedGroup && syncedOrBySynced(n) ? n : nullptr;
}

RClip* afterInGroup(const RClip* c)
{
    RClip* n = c->clipAfter;
    return n && n->placedGroup == c->placedGroup && syncedOrBySynced(n) ? n : nullptr;
}

RClip* syncedNeighbour(const RClip* c)
{
    if (syncedOrBySynced(c->clipBefore))
        return c->clipBefore;
    if (syncedOrBySynced(c->clipAfter))
        return c->clipAfter;
    return nullptr;
}

RClip* anyNeighbour(const RClip* c)
{
    return c->clipBefore ? c->clipBefore : c->clipAfter;
}

} // namespace

void placerReset(RPlacer& placer)
{
    if (placer.analyser)
        placer.analyser->reset();
}

void placerOrderPlacedGroupsByFileName(RPlacer&) {}

void placerMoveOverlappingGroupsToNewTracks(RPlacer&) {}

void placerUnitePlacedGroupsByTimeContiguity(RPlacer& placer, int from, int to)
{
    RSequence* seq = placer.sequence;
    if (!seq)
        return;
    const int first = std::max(from, 0);
    const int last = std::min(to, seq->trackCount());
    const int gap = contiguityOf(placer);
    for (int t = first; t < last; ++t) {
        RGroupSet& set = seq->tracks[size_t(t)]->placedGroups;
        if (set.size() <= 1)
            continue;
        int i = 0;
        int j = 1;
        while (j < set.size()) {
            RGroup* gi = set.at(i);
            RGroup* gj = set.at(j);
            if (gi->clips.empty()) {
                i = j;
                j = i + 1;
                continue;
            }
            if (gj->clips.empty()) {
                ++j;
                continue;
            }
            // With the default limit, an end at 1000 and a start at 43201000 still merge;
            // overlapping groups give a negative gap and merge as well.
            if (int64_t(gj->clips.front()->start) - endOf(gi->clips.back()) <= gap) {
                set.merge(i, j, true);
                // The grown group has a new last clip, so it is compared with its next neighbour
                // again; the loop relies on merge taking group j out of the set.
                j = i + 1;
            } else {
                i = j;
                j = i + 1;
            }
        }
    }
}

void placerVerifyOverlappingWithinGroups(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    if (!seq || placer.verifyOnly != 0)
        return;
    for (auto& t : seq->tracks) {
        for (const auto& g : t->placedGroups.groups) {
            for (size_t k = 1; k < g->clips.size(); ++k) {
                RClip* p = g->clips[k - 1];
                RClip* c = g->clips[k];
                // A predecessor ending at 1500 and a clip starting at 1200 overlap by 300, so
                // everything from that clip on moves 300 later. Groups checked afterwards already
                // see the moved starts.
                const int64_t overlap = endOf(p) - c->start;
                if (overlap > 0)
                    openRoomAt(seq, p, c, int(std::min<int64_t>(overlap, kMaxTime)));
            }
        }
    }
}

void placerVerifyDateCreationPoint(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    if (!seq)
        return;
    for (auto& t : seq->tracks) {
        for (const auto& ref : t->placedGroups.groups) {
            const RGroup* g = ref.get();
            if (g->size() < 2)
                continue;
            const int before = overlappingPairs(g);
            if (before == 0)
                continue;
            const std::vector<RClip*> clips = g->clips;
            // Tries the other reading on the real clips and counts again. Starts 1000 and 1500
            // with durations 600 and 100 overlap; read as ends they give 400 to 1000 and 1400 to
            // 1500, which do not. Without a strict gain the move is taken back.
            moveEach(clips, -1);
            if (overlappingPairs(g) < before) {
                for (RClip* c : clips)
                    if (c->cache)
                        c->cache->recTimeAtEnd = 1;
                synchLog("DateCreationPoint changed to the end for the PlacedGroup = " + qq(clipName(clips.front()))
                         + " - " + qq(clipName(clips.back())));
            } else {
                moveEach(clips, 1);
            }
        }
    }
    const SpanT<int> span = seqCommonFreeSpan(seq, 0, true, false);
    // A span that reaches kMaxTime has nothing behind it to pull left.
    if (span.start < span.end && span.end < kMaxTime)
        seqShiftFrom(seq, span.end, span.start - span.end, true, OverlapIgnore);
}

void placerVerifyInCameraDateCreationErrors(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    if (!seq)
        return;
    for (auto& t : seq->tracks) {
        for (const auto& g : t->placedGroups.groups) {
            const std::vector<RClip*> clips = g->clips;
            for (size_t k = 1; k < clips.size(); ++k) {
                RClip* p = clips[k - 1];
                RClip* c = clips[k];
                if (p->recTimeMs != c->recTimeMs)
                    continue;
                synchLog("Correction of in-camera date creation error for " + qq(clipName(c)));
                // The predecessor may itself just have been moved, so a run with one recording
                // time lines up end to end: three clips of 100 starting at 0 land at 0, 100 and
                // 200.
                clipSetStart(c, endMs(p), OverlapIgnore);
            }
        }
    }
}

void placerCreatePlaceMap(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    if (!seq)
        return;
    // The true starts are kept before any room is opened, since the opened layout serves only for
    // memorising.
    std::unordered_map<const RClip*, int> starts;
    for (auto& t : seq->tracks)
        for (const RClip* c : t->physical)
            starts[c] = c->start;
    for (auto& t : seq->tracks) {
        for (size_t k = 1; k < t->physical.size(); ++k) {
            RClip* p = t->physical[k - 1];
            RClip* c = t->physical[k];
            const int64_t overlap = endOf(p) - c->start;
            if (overlap > 0)
                openRoomAt(seq, p, c, int(std::min<int64_t>(overlap, kMaxTime)));
        }
    }
    seqMemorizePlaces(seq);
    for (auto& t : seq->tracks) {
        const std::vector<RClip*> clips = t->physical;
        for (RClip* c : clips) {
            auto it = starts.find(c);
            // Refusing overlaps means a clip whose old place is taken does not return to it.
            clipSetStart(c, it == starts.end() ? 0 : it->second, OverlapRefuse);
        }
    }
}

void placerFixAfterSync(RPlacer& placer)
{
    synchLog("PLACING OF UNSYNCHRONIZED CLIPS");
    RSequence* seq = placer.sequence;
    if (!seq)
        return;
    std::vector<RClip*> unsynced;
    for (auto& t : seq->tracks) {
        for (RClip* c : t->physical) {
            c->mark = false;
            if (!(c->flags & kClipSynced))
                unsynced.push_back(c);
        }
    }
    if (unsynced.empty())
        return;
    // Each change marks one more clip, so every sweep ends.
    const NeighbourRule rules[] = {beforeInGroup, afterInGroup, syncedNeighbour, anyNeighbour};
    // The rules go from the closest tie to the loosest, and each is exhausted before the next is
    // tried; the mark keeps a clip with the first rule that found it a neighbour.
    for (NeighbourRule rule : rules) {
        bool changed = true;
        while (changed) {
            changed = false;
            for (auto it = unsynced.rbegin(); it != unsynced.rend(); ++it) {
                RClip* c = *it;
                if (c->mark)
                    continue;
                const RClip* n = rule(c);
                if (!n)
                    continue;
                c->mark = true;
                // Keeps the remembered distance to the neighbour: if that was remembered at 5000
                // and now starts at 7000, a clip remembered at 6000 becomes 8000. The clip's own
                // start is not touched.
                c->initialStart = n->start + c->initialStart - n->initialStart;
                changed = true;
            }
        }
    }
}

void placerFixOverlapping(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    if (!seq)
        return;
    const int tracks = seq->trackCount();
    for (int ti = 0; ti < tracks; ++ti) {
        RTrack* t = seq->tracks[size_t(ti)].get();
        int i = 1;
        // After a clip has left the track, index i already holds its successor, so the index must
        // not advance.
        while (i < t->count()) {
            RClip* c = t->clips[size_t(i)];
            const RClip* p = t->clips[size_t(i - 1)];
            // The clip first tries to stay on its track at its predecessor's end; only a refusal,
            // -1, sends it to another track.
            if (int64_t(c->start) < endOf(p) && clipSetStart(c, endMs(p), OverlapRefuse) == -1) {
                clipMoveToFreeRelativeTrack(c, -1, false, true);
                // A clip that could not leave would be looked at forever.
                if (c->track != t)
                    continue;
            }
            ++i;
        }
        removeEmptyPlacedGroups(t);
    }
}

void placerShiftOverlappingClipsIfPossible(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    if (!seq)
        return;
    const int tracks = seq->trackCount();
    for (int ti = 0; ti < tracks; ++ti) {
        RTrack* t = seq->tracks[size_t(ti)].get();
        // No clip changes track here: the push ignores overlaps with what follows, which
        // placerFixOverlapping does not.
        for (size_t i = 1; i < t->physical.size(); ++i) {
            RClip* c = t->physical[i];
            const RClip* p = t->physical[i - 1];
            if (int64_t(c->start) < endOf(p))
                clipSetStart(c, endMs(p), OverlapIgnore);
        }
        removeEmptyPlacedGroups(t);
    }
}

} // namespace rules
