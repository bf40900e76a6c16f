/*
 * Answers read-only questions about groups: their name range, and whether unmuted audio exists in
 * a stretch of time. The check on two groups finds their common stretch and runs the single-group
 * check on each. Clips must already be sorted by start, as nothing here sorts them.
 */
#include "rules/RulesGroupQueries.h"

#include <algorithm>

#include "rules/RulesSequence.h"

namespace rules {

namespace {

// Whether [lo, hi) holds a moment outside every muted span (ascending, not overlapping).
bool hasUnmutedPart(const std::vector<SpanT<int>>& muted, int lo, int hi)
{
    // The cursor is the first moment not yet known to be muted. For 0 to 100, mutes 0-40 and
    // 40-100 carry it to 100, giving false; mutes 0-40 and 50-100 leave it at 40, giving true.
    int cursor = lo;
    for (const SpanT<int>& m : muted) {
        if (m.start > cursor)
            break;
        if (m.end > cursor)
            cursor = m.end;
        if (cursor >= hi)
            return false;
    }
    return cursor < hi;
}

int latestEnd(const RGroup& g)
{
    int e = 0;
    for (const RClip* c : g.clips)
        e = std::max(e, c->end());
    return e;
}

} // namespace

std::string groupNameRange(const RGroup& group)
{
    if (group.clips.empty())
        return "EMPTY";
    return group.clips.front()->nameWithNo() + " - " + group.clips.back()->nameWithNo();
}

bool groupHasValidAudioInsideSpan(const RGroup& group, SpanT<int> span)
{
    for (const RClip* c : group.clips) {
        if (c->end() <= span.start)
            continue;
        // With clips sorted by start, no later clip can reach the span either.
        if (c->start >= span.end)
            return false;
        // Muted spans count from the clip's start, so the bounds are converted: a clip at 1000 and
        // a span from 1500 give lo = 500.
        const int lo = std::max(c->start, span.start) - c->start;
        const int hi = std::min(c->end(), span.end) - c->start;
        if (c->hasAudio && lo < hi && hasUnmutedPart(c->mutedSpans, lo, hi))
            return true;
    }
    return false;
}

bool groupSetIsValidAudioInsideCross(const RGroupSet& set, int i, int j)
{
    if (i < 0 || j < 0 || i >= set.size() || j >= set.size())
        return false;
    const RGroup& a = *set.at(i);
    const RGroup& b = *set.at(j);
    if (a.clips.empty() || b.clips.empty())
        return false;
    const int lo = std::max(a.clips.front()->start, b.clips.front()->start);
    const int hi = std::min(latestEnd(a), latestEnd(b));
    if (lo >= hi)
        return false;
    // Each group is tested over the whole stretch separately, so their audible parts need not
    // coincide.
    return groupHasValidAudioInsideSpan(a, {lo, hi}) && groupHasValidAudioInsideSpan(b, {lo, hi});
}

} // namespace rules
