/*
 * Places clips on the timeline by recording time and then repairs their order track by track.
 * placerRun drives the steps, and their order matters: starts are set first, placed groups are
 * built from those starts, grades are read from the groups, and the time-order fix may then move
 * clips again, so the groups are rebuilt afterwards. Overlaps are tolerated until a late step
 * moves overlapping clips to other tracks. The placer's settings choose how clip order is judged,
 * either by the analyser's file names or by the remembered initial order. Positive order codes
 * mean the first clip belongs before the second, negative ones the reverse.
 */
#include "rules/RulesPlacer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "model/MediaLink.h"
#include "rules/RulesClip.h"
#include "rules/RulesFileList.h"
#include "rules/RulesLog.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

std::string qq(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string hexText(unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%x", value);
    return buf;
}

MediaFile* fileOf(const RClip* clip)
{
    return clip && clip->media ? clip->media->mediaFile : nullptr;
}

// Without settings the contiguity is 12 hours in milliseconds.
int contiguityOf(const RPlacer& placer)
{
    return placer.settings ? placer.settings->contiguityMs : 43200000;
}

int placeOrderOf(const RPlacer& placer)
{
    return placer.settings ? placer.settings->placeOrder : 0;
}

// Without an analyser the order is 0, which joins no clips into path groups and gives no
// time-order hit.
int fileOrder(RPlacer& placer, const RClip* a, const RClip* b)
{
    if (!placer.analyser)
        return 0;
    return placer.analyser->getFileNamesOrder(fileOf(a), fileOf(b));
}

int64_t endOf(const RClip* c)
{
    return int64_t(c->start) + c->duration;
}

// A double time as int32, held inside the timeline's range.
int clampToInt(double v)
{
    // NaN is the one value unequal to itself; it becomes 0. The range tests come before the cast
    // because converting a double outside int's range is undefined.
    if (!(v == v))
        return 0;
    if (v >= double(kMaxTime))
        return kMaxTime;
    if (v <= -double(kMaxTime))
        return -kMaxTime;
    return int(v);
}

// A positive order alone is not enough here: both files must also share a template group or a
// relative group. The value -1 means no group, so two ungrouped files do not match each other.
bool sameRunHit(RPlacer& placer, const RClip* cur, const RClip* cand, int ord)
{
    if (ord <= 0)
        return false;
    if (!placer.analyser)
        return false;
    const MediaFile* a = fileOf(cur);
    const MediaFile* b = fileOf(cand);
    const int ta = placer.analyser->templateGroupOf(a);
    if (ta != -1 && ta == placer.analyser->templateGroupOf(b))
        return true;
    const int ra = placer.analyser->relativeGroupOf(a);
    return ra != -1 && ra == placer.analyser->relativeGroupOf(b);
}

// Order of two clips as the time-order fix reads it, and whether cur belongs before cand.
int unorderOrder(RPlacer& placer, const RClip* a, const RClip* b)
{
    const int po = placeOrderOf(placer);
    if (po == 0 || po == 2 || po == 3)
        return fileOrder(placer, a, b);
    return placeGetOrder(a, b);
}

bool unorderHit(RPlacer& placer, const RClip* cur, const RClip* cand, int ord)
{
    if (placeOrderOf(placer) == 0)
        return sameRunHit(placer, cur, cand, ord);
    return ord > 0;
}

// Picks a start for cur between prev and cand, the earlier clip it belongs before. When the wanted
// place does not fit, it falls back to mid, halfway between the starts of prev and cand, which
// keeps the order by start and leaves the overlap to the caller's push.
int newStartForHit(const RClip* cur, const RClip* cand, const RClip* prev, int ord, int prevOrd)
{
    const int64_t pe = prev ? endOf(prev) : 0;
    const int64_t cs = cand->start;
    const int64_t mid = prev ? (int64_t(prev->start) + cs) / 2 : 0;
    switch (ord) {
    case 3:
        if (!prev)
            return int(cs / 2);
        // An order of 1 says that cur directly follows prev, so it is attached to prev's end
        // instead of being put in the middle of the gap.
        if (prevOrd == 1)
            return int(pe <= cs ? pe : mid);
        return int(pe <= cs ? (pe + cs) / 2 : mid);
    case 2:
        if (!prev)
            return int(cs / 2);
        if (prevOrd == 1)
            return int(pe < cs ? pe : mid);
        {
            // Centres cur in the gap: with pe = 1000, cs = 2000 and a duration of 400 it starts at
            // 1300. A duration of 1200 gives 900, before pe, so mid is used.
            const int64_t x = (pe + cs - cur->duration) / 2;
            return int(pe <= x && x < cs ? x : mid);
        }
    case 1: {
        // cur directly precedes cand, so its end is set against cand's start, held at 0 or later.
        const int64_t x = cs - cur->duration;
        if (prev && prev->start > x)
            return int(mid);
        return int(std::max<int64_t>(0, x));
    }
    default:
        return cur->start;
    }
}

void removeEmptyPlacedGroups(RTrack* track)
{
    // Goes from the highest index down, so a removal does not shift the groups still to be
    // visited.
    for (int g = track->placedGroups.size() - 1; g >= 0; --g)
        if (track->placedGroups.at(g)->size() == 0)
            track->placedGroups.removeGroup(g);
}

RGroup* newPlacedGroup(RTrack* track)
{
    RGroup* g = track->placedGroups.at(track->placedGroups.createGroup());
    g->track = track;
    return g;
}

// Rebuilds the placed groups of tracks [from, to) from their clips in physical order: a clip
// joins the group of the one before it when it starts within the contiguity of that one's start
// and `joins(before, clip)` agrees.
template <typename Joins>
void makeContiguousPlacedGroups(RPlacer& placer, int from, int to, Joins joins)
{
    RSequence* seq = placer.sequence;
    // Neighbours are compared in physical order, so the tracks must be sorted before the groups
    // are built.
    seqSortPhysical(seq);
    const int64_t contiguity = contiguityOf(placer);
    for (int t = std::max(0, from); t < std::min(to, seq->trackCount()); ++t) {
        RTrack* track = seq->tracks[size_t(t)].get();
        track->placedGroups.clearAll();
        if (track->physical.empty())
            continue;
        RGroup* g = newPlacedGroup(track);
        g->add(track->physical.front());
        for (size_t i = 1; i < track->physical.size(); ++i) {
            RClip* c = track->physical[i];
            const RClip* p = track->physical[i - 1];
            // The distance runs from start to start, not from end to start, and one equal to the
            // contiguity already opens a new group. The 64-bit subtraction cannot overflow.
            if (!(int64_t(c->start) - p->start < contiguity && joins(p, c)))
                g = newPlacedGroup(track);
            g->add(c);
        }
    }
}

std::string clipName(const RClip* c)
{
    return qq(c->fileName + "'" + std::to_string(c->mediaNo));
}

void traceResults(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    synchLog("PLACING RESULTS:");
    std::vector<const RGroup*> metGroups;
    for (int t = 0; t < seq->trackCount(); ++t) {
        RTrack* track = seq->tracks[size_t(t)].get();
        synchLog("TRACK = " + std::to_string(t));
        for (int gi = 0; gi < track->placedGroups.size(); ++gi) {
            synchLog("GROUP = " + std::to_string(gi));
            for (const RClip* c : track->placedGroups.at(gi)->clips) {
                // Groups are numbered from 1 in the order they are first met across all tracks; 0
                // means the clip has no placed group.
                unsigned groupNo = 0;
                if (c->placedGroup) {
                    auto it = std::find(metGroups.begin(), metGroups.end(), c->placedGroup);
                    if (it == metGroups.end()) {
                        metGroups.push_back(c->placedGroup);
                        groupNo = unsigned(metGroups.size());
                    } else {
                        groupNo = unsigned(it - metGroups.begin()) + 1;
                    }
                }
                std::string line = clipName(c);
                line += " start = " + std::to_string(c->start);
                line += " clipBefore = " + (c->clipBefore ? clipName(c->clipBefore) : qq("none"));
                line += " clipAfter = " + (c->clipAfter ? clipName(c->clipAfter) : qq("none"));
                line += " pInitialTrack = SynchroTrack(0x"
                    + hexText(c->pInitialTrack ? unsigned(c->pInitialTrack->index + 1) : 0u) + ")";
                line += " pInitialGroup = 0x" + hexText(groupNo);
                line += std::string(" grade = ") + (c->inPlacedGroup ? "true" : "false") + " "
                    + (c->placeFree ? "true" : "false");
                synchLog(line);
            }
        }
    }
}

} // namespace

void placerRun(RPlacer& placer, RSequence* sequence)
{
    synchLog("Placing started");
    placer.sequence = sequence;
    // The analysis runs even without a sequence, and before any step that asks for file order.
    if (placer.analyser)
        placer.analyser->analyse();
    if (!sequence) {
        synchLog("Placing finished");
        return;
    }
    const int order = placeOrderOf(placer);
    // This order compares clips by placedGroup and initialOrder, so the places are memorized
    // before the recording times overwrite the starts.
    if (order == 1) {
        placerMakePlacedGroupsByOneOnTrack(placer, 0, sequence->trackCount());
        seqMemorizePlaces(sequence);
    }
    placerPlaceByRecTime(placer);
    placerMakePlacedGroupsByPathAndTimeContiguity(placer, 0, sequence->trackCount(), true);
    placerGradePlaces(placer);
    if (order == 0 || order == 1 || order == 3)
        placerFixClipsTimeUnorder(placer);

    // Removes the common free room at the start: if it spans 0 to 5000, everything shifts by
    // -5000.
    const SpanT<int> lead = seqCommonFreeSpan(sequence, 0, false, false);
    if (lead.start != lead.end)
        seqShiftFrom(sequence, 0, lead.start - lead.end, true, OverlapIgnore);

    // The fix and the shift have moved clips, so the groups are built again, this time also
    // joining files with order 2.
    placerMakePlacedGroupsByPathAndTimeContiguity(placer, 0, sequence->trackCount(), false);
    seqMemorizePlaces(sequence);
    placerMoveOverlappingClipsToNewTracks(placer);
    // The last grouping ignores file order, so the final groups rest on time alone, after clips
    // have changed tracks.
    placerMakePlacedGroupsByTimeContiguity(placer, 0, sequence->trackCount());
    traceResults(placer);
    synchLog("Placing finished");
}

void placerMakePlacedGroupsByOneOnTrack(RPlacer& placer, int from, int to)
{
    RSequence* seq = placer.sequence;
    seqSortPhysical(seq);
    for (int t = std::max(0, from); t < std::min(to, seq->trackCount()); ++t) {
        RTrack* track = seq->tracks[size_t(t)].get();
        track->placedGroups.clearAll();
        RGroup* g = newPlacedGroup(track);
        for (RClip* c : track->physical)
            g->add(c);
    }
}

// Orders the clips of all tracks together by recording time, shortens long gaps and rounds the
// starts to frames. Negative recording times count as 0, and clips with equal times keep their
// track order.
void placerPlaceByRecTime(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    std::vector<std::pair<int64_t, RClip*>> pairs;
    for (const auto& t : seq->tracks)
        for (RClip* c : t->physical)
            pairs.emplace_back(std::max<int64_t>(0, c->recTimeMs), c);
    if (pairs.empty())
        return;
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // Close the gaps to at most one cap; halve the cap until the last start fits the timeline.
    int64_t gap = kPlacerMaxRecTimeGapMs;
    // `removed` accumulates, so a gap cut out early also pulls all later clips forward. With a cap
    // of 1000, clips at 5000 (200 long) and 9000 move to 1000 and 2200, leaving exactly 1000
    // between them. Overlapping clips have a negative excess and keep their distance. Each further
    // round works on the times already shortened.
    for (;;) {
        int64_t prevEnd = 0;
        int64_t removed = 0;
        for (auto& p : pairs) {
            int64_t time = p.first - removed;
            const int64_t excess = time - prevEnd - gap;
            if (excess > 0) {
                removed += excess;
                time -= excess;
            }
            p.first = time;
            prevEnd = time + p.second->duration;
        }
        // The times stay in ascending order, so testing the last start covers the others.
        if (pairs.back().first <= int64_t(kMaxTime))
            break;
        if (gap == 0) {
            // The durations alone pass the timeline's range: hold the late starts at its end.
            int clamped = 0;
            for (auto& p : pairs) {
                const int64_t latest = std::max<int64_t>(0, int64_t(kMaxTime) - std::max(0, p.second->duration));
                if (p.first > latest) {
                    p.first = latest;
                    ++clamped;
                }
            }
            synchLog("Placing by recording time: the clips' durations pass the timeline's range, "
                     + std::to_string(clamped) + " clips held at its end");
            break;
        }
        gap >>= 1;
    }

    // A frame rate of 0 makes this infinite; the time is then used without rounding.
    const double msPerFrame = 1000.0 / seq->fps;
    for (auto& [time, clip] : pairs) {
        int start = 0;
        if (time != 0) {
            if (msPerFrame == 0.0 || !std::isfinite(msPerFrame)) {
                start = clampToInt(double(time));
            } else {
                // Rounds to the nearest whole frame: at 25 fps a frame is 40 ms, so 1010 becomes
                // 25 frames, or 1000 ms, and 1030 becomes 26 frames, or 1040 ms.
                const double frames = double(clampToInt(std::round(std::fabs(double(time)) / msPerFrame)));
                const double ms = frames * msPerFrame;
                start = clampToInt(time < 0 ? -ms : ms);
            }
        }
        // The frame rounding may pass the end of the timeline by less than a frame.
        if (clip->duration > 0 && start > kMaxTime - clip->duration)
            start = kMaxTime - clip->duration;
        // Overlaps are accepted here; placerMoveOverlappingClipsToNewTracks deals with them later.
        clipSetStart(clip, start, OverlapIgnore);
        clip->flags |= kClipPlacedByRecTime;
    }
}

void placerMakePlacedGroupsByPathAndTimeContiguity(RPlacer& placer, int from, int to, bool strict)
{
    makeContiguousPlacedGroups(placer, from, to, [&](const RClip* p, const RClip* c) {
        const int o = fileOrder(placer, p, c);
        return strict ? o == 1 : (o == 1 || o == 2);
    });
}

void placerMakePlacedGroupsByTimeContiguity(RPlacer& placer, int from, int to)
{
    makeContiguousPlacedGroups(placer, from, to, [](const RClip*, const RClip*) { return true; });
}

// Needs sorted tracks and current placed groups, both left by the strict grouping just before it
// in placerRun. The grades are not refreshed when the groups are rebuilt, and markConflicts later
// reads inPlacedGroup to spare such clips an outright mark.
void placerGradePlaces(RPlacer& placer)
{
    for (const auto& t : placer.sequence->tracks) {
        const auto& phys = t->physical;
        const size_t n = phys.size();
        for (size_t i = 0; i < n; ++i) {
            RClip* c = phys[i];
            const RGroup* g = c->groupOfType(GroupTypePlaced);
            c->inPlacedGroup = g && g->size() > 1;
            // Touching neighbours leave the place free; the first and last clip are checked on one
            // side.
            c->placeFree = (i == 0 || endOf(phys[i - 1]) <= c->start) && (i + 1 == n || endOf(c) <= phys[i + 1]->start);
        }
    }
}

// Compares each clip with those before it on the track. The first one it belongs before is a hit,
// and the clip moves in front of it. Without a hit, the clip may still be pulled earlier if the
// gap behind its predecessor is too long.
void placerFixClipsTimeUnorder(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    const int contiguity = contiguityOf(placer);
    for (int t = 0; t < seq->trackCount(); ++t) {
        RTrack* track = seq->tracks[size_t(t)].get();
        for (size_t i = 1; i < track->physical.size(); ++i) {
            RClip* cur = track->physical[i];
            // After a search without a hit this holds the order against the direct predecessor,
            // which the gap rule below depends on.
            int ord = -4;
            int hitAt = -1;
            for (size_t j = 0; j < i; ++j) {
                ord = unorderOrder(placer, cur, track->physical[j]);
                if (unorderHit(placer, cur, track->physical[j], ord)) {
                    hitAt = int(j);
                    break;
                }
            }

            if (hitAt >= 0) {
                RClip* cand = track->physical[size_t(hitAt)];
                RClip* prev = hitAt > 0 ? track->physical[size_t(hitAt - 1)] : nullptr;
                const int prevOrd = prev ? unorderOrder(placer, prev, cur) : -4;
                const int newStart = newStartForHit(cur, cand, prev, ord, prevOrd);
                // How far cur would reach into cand. With newStart = 900, a duration of 300 and
                // cand at 1000, the push is 200, so cand lands at 1200, where cur ends.
                const int64_t push = int64_t(cur->duration) + newStart - cand->start;
                if (push > 0) {
                    // A copy, so that placing clips cannot disturb the iteration. It includes cur,
                    // which is pushed along with the rest.
                    const std::vector<RClip*> tail(track->physical.begin() + hitAt, track->physical.end());
                    for (size_t k = tail.size(); k-- > 0;) {
                        RClip* c = tail[k];
                        // Held inside the timeline, like every other start the placer sets.
                        const int64_t latest = std::max<int64_t>(0, int64_t(kMaxTime) - std::max(0, c->duration));
                        const int pushed = int(std::min<int64_t>(int64_t(c->start) + push, latest));
                        trackPlaceClip(track, c, pushed, c->duration, c->in, OverlapIgnore, -1);
                    }
                }
                // The distance is taken from cur's start after the push, so cur still arrives at
                // newStart.
                clipMove(cur, newStart - cur->start, OverlapIgnore);
                trackSortPhysical(track);
                continue;
            }

            RClip* cand = track->physical[i - 1];
            const int64_t prevEnd = endOf(cand);
            int target = cur->start;
            bool move = false;
            // With -1 or -2, cur follows its predecessor in the same run, so a gap beyond the
            // contiguity shrinks to 1000 ms less than it: with the default and a previous end of
            // 10000, the target is 43209000. Otherwise the gap is capped at
            // kPlacerMaxRecTimeGapMs. Either way a clip is only moved earlier.
            if (ord == -1 || ord == -2) {
                if (int64_t(cur->start) - prevEnd > contiguity) {
                    target = clampToInt(double(prevEnd) + double(contiguity) - 1000.0);
                    move = cur->start > target;
                }
            } else {
                target = clampToInt(double(prevEnd) + double(kPlacerMaxRecTimeGapMs));
                move = target < cur->start;
            }
            if (move) {
                clipMove(cur, target - cur->start, OverlapIgnore);
                trackSortPhysical(track);
            }
        }
    }
}

void placerMoveOverlappingClipsToNewTracks(RPlacer& placer)
{
    RSequence* seq = placer.sequence;
    // Read once, so tracks added by the moves do not lengthen the loop.
    const int count = seq->trackCount();
    for (int t = 0; t < count; ++t) {
        RTrack* track = seq->tracks[size_t(t)].get();
        size_t i = 1;
        while (i < track->physical.size()) {
            RClip* c = track->physical[i];
            if (c->start < endOf(track->physical[i - 1])) {
                clipMoveToFreeRelativeTrack(c, -1, false, true);
                // When the clip has left, the next one has slid into position i, so the index
                // stays. If the clip is still on this track, the index must advance, or the loop
                // would not end.
                if (c->track != track)
                    continue;
            }
            ++i;
        }
        removeEmptyPlacedGroups(track);
    }
}

// Size 1 means direct neighbours in one group, 2 the same group further apart, 3 different groups;
// the sign says which comes first. Initial orders 4 and 5 in one group give 1, 4 and 9 give 2, and
// 4 and 9 in different groups give 3. Swapping the clips flips the sign, and two clips without a
// group count as sharing one.
int placeGetOrder(const RClip* a, const RClip* b)
{
    const int d = a->initialOrder - b->initialOrder;
    if (a->placedGroup == b->placedGroup) {
        if (d == -1)
            return 1;
        if (d == 1)
            return -1;
        if (d < -1)
            return 2;
        if (d == 0)
            return 0;
        return -2;
    }
    if (d < 0)
        return 3;
    return d == 0 ? 0 : -3;
}

} // namespace rules
