/*
 * Moves, resizes and trims clips, and measures how much audible time they share with their synchro
 * partners. A clip on a track hands moves and lengthening to the track functions, while a loose
 * clip is changed directly and kept at or after time zero. Times are whole milliseconds, and sums
 * of them are widened to 64 bits. synchroList and synchroCover describe the same partners, so the
 * functions here change them together.
 */
#include "rules/RulesClip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rules/RulesTrack.h"

namespace rules {

namespace {

int64_t endOf(const RClip* c)
{
    return int64_t(c->start) + c->duration;
}

// Clamps before the cast, because converting a double outside the range of int is undefined.
int toInt(double v)
{
    if (v >= double(kMaxTime))
        return kMaxTime;
    if (v <= -double(kMaxTime))
        return -kMaxTime;
    return int(v);
}

int familyOf(const RClip* partner)
{
    return partner->track ? partner->track->typeId : 0;
}

// The share is of clip, not of partner: clip 0 to 1000 against partner 750 to 2000 gives 250 /
// 1000 = 0.25.
float overlapFraction(const RClip* clip, const RClip* partner)
{
    const int64_t ov = std::max<int64_t>(0, std::min(endOf(clip), endOf(partner)) - std::max(clip->start, partner->start));
    if (clip->duration == 0)
        return 0.0f;
    return float(double(ov) / double(clip->duration));
}

int64_t mutedSum(const RClip* c)
{
    int64_t s = 0;
    for (const auto& m : c->mutedSpans)
        s += int64_t(m.end) - m.start;
    return s;
}

} // namespace

int clipSetStart(RClip* clip, int start, int mode)
{
    if (clip->track)
        return trackMoveClip(clip->track, clip, start - clip->start, mode);
    clip->start = std::max(0, start);
    return 1;
}

int clipMove(RClip* clip, int delta, int mode)
{
    if (clip->track)
        return trackMoveClip(clip->track, clip, delta, mode);
    clip->start = std::max(0, clip->start + delta);
    return 1;
}

void clipMoveWithSynced(RClip* clip, int delta, int mode)
{
    clipMove(clip, delta, mode);
    // Marked before the partners are visited, so a partner that lists this clip in turn does not
    // move it again.
    clip->mark = true;
    // A copy, so the loop does not depend on the list staying unchanged while partners move.
    const std::vector<RClip*> partners = clip->synchroList;
    for (RClip* p : partners) {
        if (p->mark)
            continue;
        clipMoveWithSynced(p, delta, mode);
        p->mark = true;
    }
}

int clipMoveToFreeRelativeTrack(RClip* clip, int start, bool regroup, bool includeFirst)
{
    if (!clip->track)
        return -1;
    const int s = start == -1 ? clip->start : start;
    RGroup* g = nullptr;
    int u = -1;
    // The union index is read while the clip still has its old track and group, as both change
    // below.
    if (regroup) {
        g = clip->groupOfType(GroupTypePlaced);
        if (g && clip->track->seq)
            u = clip->track->seq->unions.indexOf(g);
    }
    const int64_t spanEnd = std::min<int64_t>(int64_t(s) + clip->duration, kMaxTime);
    RTrack* r = trackGetRelativeTrackWithFreeSpace(clip->track, {s, int(spanEnd)}, includeFirst);
    if (!r)
        return -1;
    const int result = trackAddClip(r, clip, s - clip->start, OverlapIgnore);
    if (regroup) {
        if (g)
            g->remove(clip);
        const int gi = r->placedGroups.addToNewGroup(clip);
        if (u >= 0 && r->seq) {
            r->seq->unions.at(u)->addGroup(r->placedGroups.groups[size_t(gi)]);
        }
    }
    return result;
}

void clipSetSourceDuration(RClip* clip, double ms)
{
    int src = toInt(std::ceil(ms));
    const double f = clipFps(clip);
    // A source is at least one frame long: 10.2 ms rounds up to 11, then 25 fps raises it to 40.
    if (f > 0.0) {
        const int frame = toInt(1000.0 / f);
        if (frame > src)
            src = frame;
    }
    clip->srcDuration = src;
    // The duration is limited first, so srcDuration - duration cannot be negative when it bounds
    // the in point.
    clip->duration = std::min(clip->duration, clip->srcDuration);
    if (clip->in < 0)
        clip->in = 0;
    else
        clip->in = std::min(clip->in, clip->srcDuration - clip->duration);
}

// Shortening happens in place and returns the new duration. Lengthening goes through
// trackPlaceClip and returns the gain, so 1000 to 1500 gives 500, or -1 when OverlapRefuse is set
// and the placement fails.
int clipSetDuration(RClip* clip, double ms, int mode)
{
    int d = toInt(std::ceil(ms));
    const double rate = clipFps(clip);
    if (rate > 0.0) {
        const double f = 1000.0 / rate;
        if (double(d) < f)
            d = toInt(f);
        else
            d = std::min(d, clip->srcDuration);
    }
    if (!clip->track) {
        clip->duration = d;
        return d;
    }
    if (d == clip->duration)
        return clip->duration;
    if (d < clip->duration) {
        clip->duration = std::max(d, 1);
        return clip->duration;
    }
    const int old = clip->duration;
    const int target = std::min(d, clip->srcDuration);
    if (trackPlaceClip(clip->track, clip, clip->start, target, clip->in, mode, -1) == -1 && mode == OverlapRefuse)
        return -1;
    return target - old;
}

int clipTrimRight(RClip* clip, int ms)
{
    if (ms >= 0) {
        const int d = clip->duration - ms;
        clip->duration = d > 0 ? d : 1;
    }
    return clip->duration;
}

// A partner already listed is ignored, so its overlap is not added twice to the cover of its track
// type.
void clipAddToSynchroList(RClip* clip, RClip* partner)
{
    if (std::find(clip->synchroList.begin(), clip->synchroList.end(), partner) != clip->synchroList.end())
        return;
    clip->synchroList.push_back(partner);
    clip->synchroCover[familyOf(partner)] += overlapFraction(clip, partner);
}

void clipRemoveFromSynchroList(RClip* clip, RClip* partner)
{
    auto it = std::find(clip->synchroList.begin(), clip->synchroList.end(), partner);
    if (it == clip->synchroList.end())
        return;
    clip->synchroList.erase(it);
    clip->synchroCover[familyOf(partner)] -= overlapFraction(clip, partner);
}

void clipClearSynchroList(RClip* clip)
{
    clip->synchroList.clear();
    clip->synchroCover.clear();
}

bool clipHasValidAudio(const RClip* clip)
{
    return clip->hasAudio && int64_t(clip->mediaDurationMs) > mutedSum(clip);
}

// Adds the muted time common to both to the overlap, then subtracts the larger muted total:
// overlap 500, common 50, totals 100 and 80 give 450. The totals cover whole media, so the result
// can be negative.
int clipDetectValidAudioCrossWith(const RClip* a, const RClip* b)
{
    const int64_t overlap = std::max<int64_t>(0, std::min(endOf(a), endOf(b)) - std::max(a->start, b->start));
    const int64_t mutedA = mutedSum(a);
    const int64_t mutedB = mutedSum(b);
    int64_t cross = 0;
    for (const auto& sa : a->mutedSpans) {
        for (const auto& sb : b->mutedSpans) {
            const int64_t lo = std::max(int64_t(a->start) + sa.start, int64_t(b->start) + sb.start);
            const int64_t hi = std::min(int64_t(a->start) + sa.end, int64_t(b->start) + sb.end);
            cross += std::max<int64_t>(0, hi - lo);
        }
    }
    return int(overlap + cross - std::max(mutedA, mutedB));
}

float clipGetSynchroCrossRatio(const RClip* clip)
{
    int64_t own = 0;
    for (const RClip* p : clip->synchroList)
        own += clipDetectValidAudioCrossWith(clip, p);
    int64_t other = 0;
    if (const RGroup* g = clip->groupOfType(GroupTypeSynchro)) {
        for (const RClip* m : g->clips)
            if (m != clip)
                other += clipDetectValidAudioCrossWith(clip, m);
    }
    // No synchro group, or a zero sum over its other members, gives -1 instead of a division by
    // zero.
    if (other == 0)
        return -1.0f;
    return float(double(own) / double(other));
}

} // namespace rules
