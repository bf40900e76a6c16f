/*
 * Places, moves, shifts, trims and removes clips on rules tracks and measures the free room
 * between them. A track keeps two lists of its clips: `clips`, sorted by start, duration and id,
 * and `physical`, whose order is mirrored in physicalIndex. Placement goes through trackPlaceClip:
 * find the sorted place, measure the room there, settle a collision by the overlap mode, then
 * commit to both lists. Searches by time bisect, so they need sorted clips that do not overlap. A
 * start below zero shifts the whole sequence right, which leads back into trackPlaceClip through
 * seqShiftFrom.
 */
#include "rules/RulesTrack.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "model/MediaLink.h"

namespace rules {

namespace {

// The sum is made in 64 bits and capped at kMaxTime, so a long clip near the limit cannot wrap to
// a negative end.
int endOf(const RClip* c)
{
    const int64_t e = int64_t(c->start) + c->duration;
    return e > kMaxTime ? kMaxTime : int(e);
}

bool keyLessOrEqual(const RClip* e, int start, int duration, int id)
{
    if (e->start != start)
        return e->start < start;
    if (e->duration != duration)
        return e->duration < duration;
    return e->id <= id;
}

// Counts the entries that sort at or before the new key. The list may still hold the clip under
// its old key; if that entry was counted, one is taken off, so the result indexes the list without
// the clip. With starts 0, 10 and 20, moving the first clip to 15 counts two and returns 1.
int trackInsertPosition(const RTrack* track, const RClip* clip, int start, int duration, int hint)
{
    if (track->clips.empty())
        return 0;
    int count = 0;
    for (const RClip* e : track->clips) {
        if (!keyLessOrEqual(e, start, duration, clip->id))
            break;
        ++count;
    }
    if (hint != -1 && clip->track == track && hint < count)
        return count - 1;
    return count;
}

void renumberPhysical(RTrack* track)
{
    for (size_t i = 0; i < track->physical.size(); ++i)
        track->physical[i]->physicalIndex = int(i);
}

// Takes the clip out of both lists and clears its track, which trackCommitPosition reads as not
// placed. The sequence is not told; trackRemoveClip does that.
void trackDetachAt(RTrack* track, int index)
{
    assert(index >= 0 && index < track->count());
    if (index < 0 || index >= track->count())
        return;
    RClip* clip = track->clips[size_t(index)];
    track->clips.erase(track->clips.begin() + index);
    auto it = std::find(track->physical.begin(), track->physical.end(), clip);
    if (it != track->physical.end())
        track->physical.erase(it);
    clip->track = nullptr;
    clip->physicalIndex = -1;
    renumberPhysical(track);
}

void insertSorted(RTrack* track, RClip* clip, int index)
{
    const int n = track->count();
    const int at = std::clamp(index, 0, n);
    if (at == 0)
        track->clips.push_front(clip);
    else if (at == n)
        track->clips.push_back(clip);
    else
        track->clips.insert(track->clips.begin() + at, clip);
}

// `index` counts the target list without the clip, while `hint` is the clip's place on the track
// it is on now. A clip from elsewhere goes to the end of `physical`; one that stays on its track
// keeps its physical place.
void trackCommitPosition(RTrack* track, RClip* clip, int index, int hint)
{
    if (clip->track && hint == -1)
        hint = trackSortedIndex(clip->track, clip);
    if (clip->track && clip->track != track)
        trackDetachAt(clip->track, hint);
    if (!clip->track) {
        track->physical.push_back(clip);
        insertSorted(track, clip, index);
        clip->track = track;
        clip->physicalIndex = int(track->physical.size()) - 1;
        return;
    }
    // Already on this track: only its sorted place changes.
    assert(hint >= 0 && hint < track->count() && track->clips[size_t(hint)] == clip);
    // A stale hint would erase another clip, so the place is looked up again.
    if (hint < 0 || hint >= track->count() || track->clips[size_t(hint)] != clip)
        hint = trackSortedIndex(track, clip);
    track->clips.erase(track->clips.begin() + hint);
    insertSorted(track, clip, index);
}

// Free span before sorted index `index` of the list with the entry at `skip` left out.
SpanT<int> freeSpanAroundWithout(const RTrack* track, int index, int skip)
{
    const int n = track->count() - 1;
    auto at = [&](int j) { return track->clips[size_t(j < skip ? j : j + 1)]; };
    if (n <= 0)
        return {0, kMaxTime};
    if (index < 1)
        return {0, at(0)->start};
    if (index >= n)
        return {endOf(at(n - 1)), kMaxTime};
    return {endOf(at(index - 1)), at(index)->start};
}

void trackResolveOverlap(RTrack* track, RClip* clip, int& index, int mode)
{
    const int n = track->count();
    switch (mode) {
    case OverlapOverwrite: {
        std::vector<RClip*> inside;
        const int cEnd = endOf(clip);
        for (int i = std::max(index, 0); i < track->count(); ++i) {
            RClip* c = track->clips[size_t(i)];
            if (c == clip)
                continue;
            const int lo = std::max(c->start, clip->start);
            const int hi = std::min(endOf(c), cEnd);
            if (lo >= hi)
                continue;
            if (c->start >= clip->start && endOf(c) <= cEnd) {
                // Covered clips are only collected here, because detaching them inside the loop
                // would shift the indices it walks.
                inside.push_back(c);
            } else {
                // The covered head is cut off. For a clip over [10, 30) and `c` over [20, 50), cut
                // is 10: `c` then starts at 30, lasts 20 and reads its media 10 later.
                const int cut = cEnd - c->start;
                c->in += cut;
                c->duration -= cut;
                c->start = cEnd;
            }
        }
        for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
            const int i = trackSortedIndex(track, *it);
            if (i < 0)
                continue;
            trackDetachAt(track, i);
            if (track->seq)
                seqClipRemoved(track->seq, track, *it);
        }
        break;
    }
    case OverlapAppend:
        clip->start = n == 0 ? 0 : endOf(track->clips.back());
        index = n;
        break;
    case OverlapTrim: {
        // A clip at 5 lasting 20 with in 3, in a span from 10 to 18, becomes start 10, duration 8,
        // in 8. With no common part it keeps its wanted range.
        const SpanT<int> span = trackFreeSpanAround(track, index);
        const int lo = std::max(clip->start, span.start);
        const int hi = std::min(endOf(clip), span.end);
        if (lo < hi) {
            clip->in += lo - clip->start;
            clip->start = lo;
            clip->duration = hi - lo;
        }
        break;
    }
    case OverlapPush: {
        // Start no earlier than the predecessor's end, then push the
        // successors by exactly what is still overlapped.
        if (index >= 1 && index <= n) {
            const int predEnd = endOf(track->clips[size_t(index - 1)]);
            if (clip->start < predEnd)
                clip->start = predEnd;
        }
        if (index >= 0 && index < n) {
            const int shift = std::max(0, endOf(clip) - track->clips[size_t(index)]->start);
            if (shift > 0) {
                // Back to front, each successor keeps its index while it moves; front to back, a
                // moved clip could pass the next one and be moved twice. A clip ending at 40
                // before a successor at 25 gives a shift of 15.
                for (int i = track->count() - 1; i >= index; --i) {
                    RClip* c = track->clips[size_t(i)];
                    trackPlaceClip(track, c, c->start + shift, c->duration, c->in, OverlapIgnore, -1);
                }
            }
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// Compares pointers rather than keys, so it also finds a clip whose start was already changed but
// whose place was not.
int trackSortedIndex(const RTrack* track, const RClip* clip)
{
    for (size_t i = 0; i < track->clips.size(); ++i)
        if (track->clips[i] == clip)
            return int(i);
    return -1;
}

// Ends are exclusive: a clip over [0, 10) is found for t 9 but not for t 10.
int trackFirstEndingAfter(const RTrack* track, int t)
{
    auto it = std::partition_point(track->clips.begin(), track->clips.end(),
                                   [t](const RClip* c) { return endOf(c) <= t; });
    return it == track->clips.end() ? -1 : int(it - track->clips.begin());
}

int trackFirstStartingAfter(const RTrack* track, int t)
{
    auto it = std::partition_point(track->clips.begin(), track->clips.end(),
                                   [t](const RClip* c) { return c->start <= t; });
    return it == track->clips.end() ? -1 : int(it - track->clips.begin());
}

// Gap in front of sorted index i; an i past the end gives the open room behind the last clip.
// Touching neighbours give an empty span, overlapping ones a start beyond the end.
SpanT<int> trackFreeSpanAround(const RTrack* track, int i)
{
    const int n = track->count();
    if (n == 0)
        return {0, kMaxTime};
    if (i < 1)
        return {0, track->clips[0]->start};
    if (i >= n)
        return {endOf(track->clips[size_t(n - 1)]), kMaxTime};
    return {endOf(track->clips[size_t(i - 1)]), track->clips[size_t(i)]->start};
}

SpanT<int> trackFreeSpanAfter(const RTrack* track, int i)
{
    const int n = track->count();
    if (n == 0)
        return {0, kMaxTime};
    if (i >= 0 && i + 1 < n)
        return {endOf(track->clips[size_t(i)]), track->clips[size_t(i + 1)]->start};
    if (i < 0)
        return {0, track->clips[0]->start};
    return {endOf(track->clips[size_t(n - 1)]), kMaxTime};
}

// With clips over [10, 20) and [30, 40), t 25 and t 15 both give 20 to 30: inside a clip, the gap
// behind it is taken. At a clip's exact start, such as t 10, the gap before it is returned, here 0
// to 10.
SpanT<int> trackFreeSpanAt(const RTrack* track, int t)
{
    const int e = trackFirstEndingAfter(track, t);
    if (e >= 0) {
        if (track->clips[size_t(e)]->start >= t)
            return trackFreeSpanAround(track, e);
        return trackFreeSpanAfter(track, e);
    }
    return trackFreeSpanAfter(track, track->count() - 1);
}

// Adds to `out` without clearing it. The returned index is the first clip ending after `from`,
// even when that clip starts at or after `to` and nothing was added.
int trackClipsIntersecting(const RTrack* track, int from, int to, std::vector<RClip*>& out)
{
    const int e = trackFirstEndingAfter(track, from);
    if (e < 0)
        return e;
    for (int i = e; i < track->count(); ++i) {
        RClip* c = track->clips[size_t(i)];
        if (c->start >= to)
            break;
        out.push_back(c);
    }
    return e;
}

// Returns the sorted index when the clip fits or overlaps are ignored, otherwise -1. That -1 means
// not placed only for OverlapRefuse; in the other modes the clip is on the track after the
// collision was settled.
int trackPlaceClip(RTrack* track, RClip* clip, int start, int duration, int in, int mode, int hint)
{
    RTrack* old = clip->track;
    if (hint == -1 && old)
        hint = trackSortedIndex(old, clip);

    // A start of -5 moves the clips that end after 0 by 5 to the right, on all tracks if there is
    // a sequence, and puts the clip at 0, so distances between clips survive.
    if (start < 0) {
        const int shift = -start;
        if (track->seq) {
            seqShiftFrom(track->seq, 0, shift, true, OverlapIgnore);
        } else {
            for (int i = track->count() - 1; i >= 0; --i) {
                RClip* c = track->clips[size_t(i)];
                trackPlaceClip(track, c, c->start + shift, c->duration, c->in, OverlapIgnore, -1);
            }
        }
        start = 0;
        // The shift may have re-placed the clip itself.
        old = clip->track;
        hint = old ? trackSortedIndex(old, clip) : -1;
    }

    if (mode == OverlapIgnore) {
        const int index = trackInsertPosition(track, clip, start, duration, hint);
        clip->start = start;
        clip->duration = duration;
        clip->in = in;
        trackCommitPosition(track, clip, index, hint);
        return index;
    }

    // Written as a subtraction because start + duration could overflow int.
    if (duration >= 0 && start > kMaxTime - duration)
        start = kMaxTime - duration;
    const int end = int(std::min<int64_t>(int64_t(start) + duration, kMaxTime));

    const int index = trackInsertPosition(track, clip, start, duration, hint);
    // On its own track the clip's room is measured with the clip left out.
    const bool sameTrack = old == track && hint >= 0;
    const SpanT<int> span = sameTrack ? freeSpanAroundWithout(track, index, hint)
                                      : trackFreeSpanAround(track, index);
    const bool fits = start >= span.start && end <= span.end;

    if (fits) {
        clip->start = start;
        clip->duration = duration;
        clip->in = in;
        trackCommitPosition(track, clip, index, hint);
        return index;
    }

    if (mode == OverlapRefuse)
        return -1;

    clip->start = start;
    clip->duration = duration;
    clip->in = in;
    int at = index;
    if (sameTrack) {
        // Detached first so that the clip does not collide with itself. The commit then treats it
        // as new to the track and puts it at the end of `physical`.
        trackDetachAt(track, hint);
        trackResolveOverlap(track, clip, at, mode);
        trackCommitPosition(track, clip, at, -1);
    } else {
        trackResolveOverlap(track, clip, at, mode);
        // The commit detaches the clip from its old track by this index, so it is taken afresh
        // after the resolver has run.
        if (old && old != track)
            hint = trackSortedIndex(old, clip);
        trackCommitPosition(track, clip, at, hint);
    }
    return -1;
}

int trackAddClip(RTrack* track, RClip* clip, int offset, int mode)
{
    return trackPlaceClip(track, clip, clip->start + offset, clip->duration, clip->in, mode, -1);
}

int trackMoveClip(RTrack* track, RClip* clip, int delta, int mode)
{
    return trackPlaceClip(track, clip, clip->start + delta, clip->duration, clip->in, mode, -1);
}

// Does nothing when the clip is not on this track. The sequence is told after the detach, when
// clip->track is already null.
void trackRemoveClip(RTrack* track, RClip* clip)
{
    const int i = trackSortedIndex(track, clip);
    if (i == -1)
        return;
    trackDetachAt(track, i);
    if (track->seq)
        seqClipRemoved(track->seq, track, clip);
}

void trackShiftFromExcept(RTrack* track, int t, int delta, const std::vector<RClip*>& except, bool byEnd, int mode)
{
    const int first = byEnd ? trackFirstEndingAfter(track, t) : trackFirstStartingAfter(track, t);
    if (first == -1)
        return;
    auto skipped = [&](const RClip* c) { return std::find(except.begin(), except.end(), c) != except.end(); };
    // Moving right runs from the last clip back and moving left from the first on, so a clip
    // enters room its neighbour has just left and `i` stays a valid hint. Clips in `except` stay
    // put, and `mode` decides what happens when a moved clip meets one.
    if (delta >= 1) {
        for (int i = track->count() - 1; i >= first; --i) {
            RClip* c = track->clips[size_t(i)];
            if (!skipped(c))
                trackPlaceClip(track, c, c->start + delta, c->duration, c->in, mode, i);
        }
    } else {
        for (int i = first; i < track->count(); ++i) {
            RClip* c = track->clips[size_t(i)];
            if (!skipped(c))
                trackPlaceClip(track, c, c->start + delta, c->duration, c->in, mode, i);
        }
    }
}

// Walks each track in the same direction as trackShiftFromExcept. A negative delta that takes a
// start below zero makes trackPlaceClip shift the sequence right again: a clip at 3 moved by -5
// causes a shift of 2.
void seqShiftFrom(RSequence* seq, int time, int delta, bool byEnd, int mode)
{
    for (size_t t = 0; t < seq->tracks.size(); ++t) {
        RTrack* track = seq->tracks[t].get();
        const int first = byEnd ? trackFirstEndingAfter(track, time) : trackFirstStartingAfter(track, time);
        if (first == -1)
            continue;
        if (delta >= 1) {
            for (int i = track->count() - 1; i >= first; --i) {
                RClip* c = track->clips[size_t(i)];
                trackPlaceClip(track, c, c->start + delta, c->duration, c->in, mode, i);
            }
        } else {
            for (int i = first; i < track->count(); ++i) {
                RClip* c = track->clips[size_t(i)];
                trackPlaceClip(track, c, c->start + delta, c->duration, c->in, mode, i);
            }
        }
    }
}

// A track is free when the first clip ending after span.start begins at or after span.end. The
// given track itself is passed over, and a new track of the same type is added when none is free,
// so a call can grow the sequence.
RTrack* trackGetRelativeTrackWithFreeSpace(RTrack* track, SpanT<int> span, bool includeFirst)
{
    RSequence* seq = track->seq;
    assert(seq);
    if (!seq)
        return nullptr;
    if (const auto* family = seqFamily(seq, track->typeId)) {
        for (size_t r = includeFirst ? 0 : 1; r < family->size(); ++r) {
            RTrack* cand = (*family)[r];
            if (cand == track || int(r) == track->relIndex)
                continue;
            const int e = trackFirstEndingAfter(cand, span.start);
            if (e == -1 || cand->clips[size_t(e)]->start >= span.end)
                return cand;
        }
    }
    return seqAddTrack(seq, newRTrack(track->typeId));
}

// At equal starts the recording time decides only within one media file; clips without a file
// count as sharing one.
bool physicalLess(const RClip* a, const RClip* b)
{
    if (a->start != b->start)
        return a->start < b->start;
    const MediaFile* fa = a->media ? a->media->mediaFile : nullptr;
    const MediaFile* fb = b->media ? b->media->mediaFile : nullptr;
    if (fa != fb)
        return false;
    return a->recTimeMs < b->recTimeMs;
}

void trackSortPhysical(RTrack* track)
{
    std::stable_sort(track->physical.begin(), track->physical.end(), physicalLess);
    renumberPhysical(track);
}

void seqSortPhysical(RSequence* seq)
{
    for (auto& t : seq->tracks)
        trackSortPhysical(t.get());
}

int seqMaxDuration(const RTrack*)
{
    return kMaxTime;
}

} // namespace rules
