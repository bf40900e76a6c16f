/*
 * Resolves overlaps by repeated sweeps over one list of the sequence's clips, kept sorted by
 * start. Conflicting unsynced clips are first marked and moved off the first track, then synced
 * clips are gathered there, and after that the passes put marked clips back into free room. The
 * `mark` flag carries the state between these steps: placing a clip clears it, and a neighbour
 * that leaves no room receives it for a later pass. The passes find neighbours by list order, so
 * the list is sorted again between them. Synced clips are not marked, though a shift can still
 * move them.
 */
#include "rules/RulesOverlaps.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "rules/RulesClip.h"
#include "rules/RulesLog.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesSmartPlace.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

bool isSynced(const RClip* c)
{
    return (c->flags & kClipSynced) != 0;
}

int familyOf(const RClip* c)
{
    return c->track ? c->track->typeId : 0;
}

// Widened to 64 bits, because start plus duration can pass the range of int.
int64_t endOf(const RClip* c)
{
    return int64_t(c->start) + c->duration;
}

RTrack* firstTrackOf(RSequence* seq, int family)
{
    const std::deque<RTrack*>& tracks = seq->relativeTracks.at(family);
    return tracks.empty() ? nullptr : tracks.front();
}

bool onFirstTrack(const RClip* c)
{
    return c->track && c->track->relIndex == 0;
}

// Moves c to `start` on its family's first track; a clip that does not fit stays.
void placeOnFirstTrack(RSequence* seq, RClip* c, int start)
{
    RTrack* first = firstTrackOf(seq, familyOf(c));
    if (!first)
        return;
    if (c->track == first)
        trackMoveClip(first, c, start - c->start, OverlapRefuse);
    else
        trackAddClip(first, c, start - c->start, OverlapRefuse);
}

// The neighbour that blocks a clip with no room is taken out in a later pass.
bool markBlocker(RClip* neighbour)
{
    // True only for a newly marked clip, so a blocker that is synced or already marked does not
    // keep the sweeps going.
    if (!neighbour || neighbour->mark || isSynced(neighbour))
        return false;
    neighbour->mark = true;
    return true;
}

// Moving every clip that starts at or after t later would pull the members of a synchro group
// apart (two of them touching at t, the later one cut to its free room when it was gathered).
bool shiftSplitsSynchroGroup(const RSequence* seq, int64_t t)
{
    for (const auto& g : seq->synchroGroups.groups) {
        bool before = false;
        bool after = false;
        for (const RClip* m : g->clips) {
            if (!m->track)
                continue;
            (m->start < t ? before : after) = true;
        }
        // A group that lies wholly before t, or wholly from t on, keeps its inner distances and
        // does not stop the shift.
        if (before && after)
            return true;
    }
    return false;
}

void markUnsynced(RClip* c)
{
    if (!isSynced(c))
        c->mark = true;
}

// Runs from the last clip to the first, so a mark travels back through a chain of overlaps: a clip
// that overlaps a marked one is marked too, with or without audio. Between unmarked clips an
// overlap counts as a conflict when both have valid audio.
void markConflicts(std::deque<RClip*>& all)
{
    const size_t n = all.size();
    for (size_t i = n; i-- > 0;) {
        RClip* c = all[i];
        if (!isSynced(c) && !c->inPlacedGroup)
            c->mark = true;
        const int family = familyOf(c);
        const int64_t end = endOf(c);
        // Relies on the sort by start: the scan ends at the first clip starting at or after c's
        // end, so clips that merely touch do not conflict.
        for (size_t j = i + 1; j < n && all[j]->start < end; ++j) {
            RClip* d = all[j];
            if (familyOf(d) != family)
                continue;
            if (d->mark) {
                markUnsynced(c);
            } else if (clipHasValidAudio(c) && clipHasValidAudio(d)) {
                markUnsynced(c);
                markUnsynced(d);
            }
        }
        if (!isSynced(c) && onFirstTrack(c))
            clipMoveToFreeRelativeTrack(c, -1, false, true);
    }
}

// Puts the marked clip at `at` on its family's first track, shifting what follows by as much as
// the clip reaches past `hi`; false, and the clip left alone, when that shift would pull synced
// clips apart.
bool placeWithShift(RSequence* seq, RClip* c, int64_t at, int64_t hi)
{
    const int64_t d = c->duration;
    // With at = 500, a duration of 300 and hi = 700, the clip reaches 100 past hi, so what follows
    // must move 100 later.
    const bool shift = at + d > hi;
    if (shift && shiftSplitsSynchroGroup(seq, at))
        return false;
    // Passing at - 1 makes a clip that starts exactly at `at` move as well.
    if (shift)
        seqShiftFrom(seq, int(at - 1), int(at + d - hi), false, OverlapIgnore);
    placeOnFirstTrack(seq, c, int(at));
    c->mark = false;
    return true;
}

bool forwardPass(RSequence* seq, std::deque<RClip*>& all)
{
    bool changed = false;
    std::map<int, RClip*> table;
    const size_t n = all.size();
    for (size_t i = 0; i < n; ++i) {
        RClip* c = all[i];
        const int f = familyOf(c);
        RClip*& prev = table[f];
        if (c->mark) {
            // If no later clip of the family follows, the clip's own end is the limit, so free
            // room behind it is not aimed for.
            int64_t limit = endOf(c);
            for (size_t j = i + 1; j < n; ++j) {
                if (familyOf(all[j]) == f) {
                    limit = all[j]->start;
                    break;
                }
            }
            const int64_t prevEnd = prev ? endOf(prev) : 0;
            const SpanT<int> span = seqCommonFreeSpanBackward(seq, c->start, false, true);
            const int64_t hi = std::min<int64_t>(span.end, limit);
            const int64_t lo = std::max<int64_t>(prevEnd, span.start);
            // Flush against hi unless lo is later. For a clip of 300 with hi = 1000, lo = 600
            // gives 700 and no shift; lo = 800 gives 800 and a shift of 100.
            const int64_t newStart = std::max(hi - c->duration, lo);
            if (lo > hi)
                changed |= markBlocker(prev);
            else  // without room here the backward pass looks later
                changed |= placeWithShift(seq, c, newStart, hi);
        }
        // Unmarked clips are recorded too, since they bound the room of the next marked one.
        prev = c;
    }
    return changed;
}

// Counterpart of forwardPass for clips still marked: it walks from the end and takes the earliest
// room after the clip's current start. The search begins at start + 1, so the place asked for is
// later than the present one.
bool backwardPass(RSequence* seq, std::deque<RClip*>& all)
{
    bool changed = false;
    std::map<int, RClip*> table;
    for (size_t i = all.size(); i-- > 0;) {
        RClip* c = all[i];
        const int f = familyOf(c);
        RClip*& next = table[f];
        if (c->mark) {
            const int64_t nextStart = next ? next->start : kMaxTime;
            const SpanT<int> span = seqCommonFreeSpan(seq, int(std::min<int64_t>(int64_t(c->start) + 1, kMaxTime)), false, true);
            const int64_t lo = std::max<int64_t>(span.start, int64_t(c->start) + 1);
            const int64_t hi = std::min<int64_t>(span.end, nextStart);
            if (hi < lo)
                changed |= markBlocker(next);
            else  // without room it is left where it is, on its relative track
                changed |= placeWithShift(seq, c, lo, hi);
        }
        next = c;
    }
    return changed;
}

} // namespace

// A name without a dot is returned whole. The view points into the clip's own name, so it must not
// outlive or survive a change of it.
std::string_view baseName(const RClip& clip)
{
    const std::string_view name(clip.fileName);
    return name.substr(0, name.find('.'));
}

bool lessByStartThenBaseName(const RClip& a, const RClip& b)
{
    if (a.start != b.start)
        return a.start < b.start;
    // char_traits<char> compares as unsigned bytes.
    return baseName(a) < baseName(b);
}

void sortByStartThenBaseName(std::deque<RClip*>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const RClip* a, const RClip* b) { return lessByStartThenBaseName(*a, *b); });
}

int overlapSweepBound(int clipCount)
{
    return std::max(4, 4 * clipCount);
}

void engineFinishingFixOverlaps(REngine& e)
{
    const int clips = e.seq ? int(seqAllClipsPhysical(e.seq).size()) : 0;
    engineFinishingFixOverlaps(e, overlapSweepBound(clips));
}

int engineFinishingFixOverlaps(REngine& e, int maxSweeps)
{
    RSequence* seq = e.seq;
    if (!seq) {
        synchLog("Overlap fixing is finished");
        return 0;
    }
    std::deque<RClip*> all = seqAllClipsPhysical(seq);
    // A single clip has nothing to overlap; it keeps its mark and its track. An empty list goes on
    // and counts one idle sweep.
    if (all.size() == 1)
        return 0;
    sortByStartThenBaseName(all);
    // Marks from an earlier run would otherwise be taken for conflicts.
    for (const auto& t : seq->tracks)
        for (RClip* c : t->clips)
            c->mark = false;

    // Must come before the gathering below, as it takes unsynced clips off the first track that
    // the synced ones are to occupy.
    markConflicts(all);

    for (size_t i = all.size(); i-- > 0;) {
        RClip* c = all[i];
        if (!isSynced(c) || onFirstTrack(c) || !c->track)
            continue;
        if (RTrack* first = firstTrackOf(seq, familyOf(c)))
            trackGatherClipTrimmed(first, c);
    }
    seqMarkPrimaryTracks(seq);

    int sweeps = 0;
    for (;;) {
        // Tested before the sweep, so a bound of 0 runs none.
        if (sweeps >= maxSweeps) {
            synchLog("Overlap fixing reached its limit of " + std::to_string(sweeps) + " sweeps; the timeline is left as it is");
            break;
        }
        ++sweeps;
        bool changed = forwardPass(seq, all);
        sortByStartThenBaseName(all);
        // The |= still runs the backward pass when the forward pass has already changed something.
        changed |= backwardPass(seq, all);
        if (!changed)
            break;
        sortByStartThenBaseName(all);
    }

    seqRemoveEmptyTracks(seq);
    synchLog("Overlap fixing is finished");
    return sweeps;
}

} // namespace rules
