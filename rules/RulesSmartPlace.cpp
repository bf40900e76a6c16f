/*
 * Finds places for the clips that are not synced, relative to the neighbours in clipBefore and
 * clipAfter. engineSmartPlaceUnsynchronisedClips first gathers synced clips on the first track of
 * each family where they fit, then marks primary tracks, seats the unsynced clips in four sweeps
 * with ever looser neighbour rules, and finally repairs clips standing on the wrong side of a
 * neighbour. The steps work on the same track lists, and the mark flag says that a clip has been
 * seated, so their order matters.
 */
#include "rules/RulesSmartPlace.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "rules/RulesClip.h"
#include "rules/RulesLog.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

bool isSynced(const RClip* c)
{
    return (c->flags & kClipSynced) != 0;
}

bool isAnchored(const RClip* c)
{
    return (c->flags & kClipSyncedOrBySynced) != 0;
}

bool samePlacedGroup(const RClip* a, const RClip* b)
{
    return a->placedGroup == b->placedGroup;
}

// The comparison is strict, so spans that only touch count as meeting: 0..10 and 10..20 are not
// disjoint, 0..10 and 11..20 are.
bool disjoint(SpanT<int> a, SpanT<int> b)
{
    return std::max(a.start, b.start) > std::min(a.end, b.end);
}

int64_t endOf(const RClip* c)
{
    return int64_t(c->start) + c->duration;
}

int clampTime(int64_t v)
{
    return int(std::clamp<int64_t>(v, 0, kMaxTime));
}

// Synced clips onto the family's first track, unsynced ones off it.
void separateFamilies(RSequence* seq)
{
    const int families = int(seq->relativeTracks.size());
    for (int f = 0; f < families; ++f) {
        std::deque<RTrack*>& family = seq->relativeTracks.at(f);
        if (family.empty())
            continue;
        RTrack* first = family.front();
        for (int j = 0; j < first->count();) {
            RClip* c = first->clips[size_t(j)];
            if (isSynced(c)) {
                ++j;
                continue;
            }
            // When the clip leaves, the next one slides into position j, so j advances only if the
            // clip is still there.
            clipMoveToFreeRelativeTrack(c, -1, false, true);
            if (j < first->count() && first->clips[size_t(j)] == c)
                ++j;  // could not leave: go on rather than look at it again
        }
        for (size_t i = 1; i < family.size(); ++i) {
            RTrack* t = family[i];
            for (int j = 0; j < t->count();) {
                RClip* c = t->clips[size_t(j)];
                if (isSynced(c) && trackGatherClipTrimmed(family.front(), c))
                    continue;
                ++j;
            }
        }
    }
}

// One sweep of the seating table; returns when a scan seats nothing.
template <typename Pick>
void seatSweep(RSequence* seq, const std::vector<RClip*>& unsynced, Pick pick)
{
    // Scans repeat because seating a clip may let pick accept another that it refused before. The
    // loop ends because each further scan needs a newly marked clip, and marks carry over, so
    // later sweeps see only what is left.
    bool seated = true;
    while (seated) {
        seated = false;
        for (size_t k = unsynced.size(); k-- > 0;) {
            RClip* c = unsynced[k];
            if (c->mark)
                continue;
            int side = pick(c);  // 1: after clipBefore, -1: before clipAfter, 0: not now
            if (side == 0)
                continue;
            seqSmartPlaceUnsynchronizedClip(seq, c, side > 0);
            c->mark = true;
            seated = true;
        }
    }
}

void placeOrRelieve(RClip* c, int target)
{
    if (clipSetStart(c, target, OverlapRefuse) == -1)
        clipMoveToFreeRelativeTrack(c, target, false, true);
}

int firstStartingAfterOrEnd(const RTrack* t, int time)
{
    // A result of -1 becomes the clip count, so the index can stand for the gap after the last
    // clip.
    const int j = trackFirstStartingAfter(t, time);
    return j < 0 ? t->count() : j;
}

// Makes the clip start after its clipBefore, by default at that one's end. If another family clip
// starts by then and there is room, the target moves earlier: with the neighbour at 1000..5000,
// the next start at 4000 and a clip of 1000, it is 3000, though at least one millisecond after the
// neighbour's start. With order 0, only neighbours of the same placed group count.
void repairForward(RSequence* seq, RClip* c, int order)
{
    RClip* p = c->clipBefore;
    if (!p || !p->track || !c->track)
        return;
    if (order == 0 && !samePlacedGroup(c, p))
        return;
    if (c->start > p->start)
        return;
    const std::deque<RTrack*>& family = seq->relativeTracks.at(p->track->typeId);
    int64_t nextStart = kMaxTime;
    for (const RTrack* t : family) {
        const int j = trackFirstStartingAfter(t, p->start);
        if (j >= 0)
            nextStart = std::min<int64_t>(nextStart, t->clips[size_t(j)]->start);
    }
    const int64_t pEnd = endOf(p);
    int64_t target = pEnd;
    if (pEnd >= nextStart) {
        const RTrack* first = family.front();
        const SpanT<int> a = trackFreeSpanAround(first, firstStartingAfterOrEnd(first, p->start));
        const SpanT<int> b = seqCommonFreeSpan(seq, clampTime(int64_t(p->start) + 1), false, true);
        bool room = !disjoint(a, b);
        if (!room)
            room = !disjoint(a, seqCommonFreeSpanBackward(seq, p->start, false, true));
        if (room) {
            target = std::min(pEnd, nextStart - c->duration);
            if (target <= p->start)
                target = int64_t(p->start) + 1;
        }
    }
    placeOrRelieve(c, clampTime(target));
}

// The mirror of repairForward: the clip has to start before its clipAfter, by default ending where
// that one starts.
void repairBackward(RSequence* seq, RClip* c, int order)
{
    RClip* n = c->clipAfter;
    if (!n || !n->track || !c->track)
        return;
    if (order == 0 && !samePlacedGroup(c, n))
        return;
    if (c->start < n->start)
        return;
    int64_t target = int64_t(n->start) - c->duration;
    // A neighbour at 1000 and a clip of 1500 give -500: after a shift by 500 the neighbour starts
    // at 1500 and the clip fits at 0.
    if (target < 0) {
        // No room before the neighbour: everything moves later by the shortfall, which makes
        // exactly the room the clip needs at the head.
        seqShiftFrom(seq, 0, int(-target), true, OverlapIgnore);
        placeOrRelieve(c, 0);
        return;
    }
    const std::deque<RTrack*>& family = seq->relativeTracks.at(n->track->typeId);
    const RTrack* own = n->track;
    const int at = trackSortedIndex(own, n);
    // Across the family, lo rises to the latest start of a clip standing before the neighbour.
    // With such clips at 2000 on its own track and 3000 on another, lo is 3000, and a target of
    // 2500 becomes 3001 if there is room.
    int lo = at > 0 ? own->clips[size_t(at - 1)]->start : 0;
    int hi = n->start;
    for (const RTrack* t : family) {
        if (lo == hi)
            break;
        if (t == own)
            continue;
        const int j = firstStartingAfterOrEnd(t, n->start);
        const SpanT<int> g = trackFreeSpanAround(t, j);
        SpanT<int> window = g;
        if (j > 0) {
            const RClip* q = t->clips[size_t(j - 1)];
            window = {std::min(q->start, g.start), int(std::max<int64_t>(endOf(q), g.end))};
        }
        lo = std::max(lo, window.start);
        hi = std::min(hi, window.end);
    }
    if (target <= lo) {
        const RTrack* first = family.front();
        const SpanT<int> a = trackFreeSpanAround(first, firstStartingAfterOrEnd(first, n->start - 1));
        bool room = !disjoint(a, seqCommonFreeSpan(seq, n->start, false, true));
        if (!room)
            room = !disjoint(a, seqCommonFreeSpanBackward(seq, n->start, false, true));
        if (room)
            target = lo == hi ? lo : int64_t(lo) + 1;
    }
    placeOrRelieve(c, clampTime(target));
}

} // namespace

// Moves the clip only if some of it survives the trim: a clip at 1000..5000 in a room of
// 2000..9000 would keep 3000 ms, while one ending before the room starts stays where it is. The
// track is checked afterwards, so true means the clip really left its old track, which the index
// in separateFamilies relies on.
bool trackGatherClipTrimmed(RTrack* first, RClip* clip)
{
    if (clip->track == first)
        return false;
    // The room the trim measures: between the clips that would stand before and after it.
    int index = 0;
    for (const RClip* e : first->clips) {
        if (std::tie(e->start, e->duration, e->id) > std::tie(clip->start, clip->duration, clip->id))
            break;
        ++index;
    }
    const SpanT<int> room = trackFreeSpanAround(first, index);
    const int64_t lo = std::max<int64_t>(clip->start, room.start);
    const int64_t hi = std::min<int64_t>(endOf(clip), room.end);
    if (hi <= lo)
        return false;
    trackAddClip(first, clip, 0, OverlapTrim);
    return clip->track == first;
}

void seqMarkPrimaryTracks(RSequence* seq)
{
    for (auto& t : seq->tracks)
        t->primary = t->relIndex == 0
                     || std::any_of(t->clips.begin(), t->clips.end(), [](const RClip* c) { return isSynced(c); });
}

void engineSmartPlaceUnsynchronisedClips(REngine& e)
{
    RSequence* seq = e.seq;
    if (!seq) {
        synchLog("Smart placing of unsynced clips is finished");
        return;
    }
    separateFamilies(seq);
    seqMarkPrimaryTracks(seq);

    // Collected once, before the sweeps, because seating may move clips between the lists walked
    // here.
    std::vector<RClip*> unsynced;
    for (const auto& t : seq->tracks)
        for (RClip* c : t->physical)
            if (!isSynced(c))
                unsynced.push_back(c);
    for (RClip* c : unsynced)
        c->mark = false;

    seatSweep(seq, unsynced, [](const RClip* c) {
        return c->clipBefore && samePlacedGroup(c, c->clipBefore) && isAnchored(c->clipBefore) ? 1 : 0;
    });
    seatSweep(seq, unsynced, [](const RClip* c) {
        return c->clipAfter && samePlacedGroup(c, c->clipAfter) && isAnchored(c->clipAfter) ? -1 : 0;
    });
    // From here on the placed group no longer matters, and clipBefore is preferred to clipAfter.
    seatSweep(seq, unsynced, [](const RClip* c) {
        if (c->clipBefore && isAnchored(c->clipBefore))
            return 1;
        return c->clipAfter && isAnchored(c->clipAfter) ? -1 : 0;
    });
    // Accepts even a neighbour that is not anchored; a clip without neighbours stays unseated.
    seatSweep(seq, unsynced, [](const RClip* c) {
        if (c->clipBefore)
            return 1;
        return c->clipAfter ? -1 : 0;
    });

    if (!unsynced.empty()) {
        std::stable_sort(unsynced.begin(), unsynced.end(),
                         [](const RClip* a, const RClip* b) { return a->initialOrder < b->initialOrder; });
        const int order = e.settings.order;
        // Forward repair runs in ascending initialOrder and backward repair in descending, so in a
        // chain that follows this order a neighbour is settled before the clip is measured against
        // it.
        for (RClip* c : unsynced)
            repairForward(seq, c, order);
        for (size_t k = unsynced.size(); k-- > 0;)
            repairBackward(seq, unsynced[k], order);
    }
    synchLog("Smart placing of unsynced clips is finished");
}

} // namespace rules
