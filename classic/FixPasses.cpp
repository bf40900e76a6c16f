// The union passes of the classic finishing: overlap pushes and gap removal between
// placed-group unions, both measured on where the unions' clips lie now.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "classic/ClassicFinishing.h"
#include "classic/LinkClipMaps.h"
#include "classic/SynchroSequence.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/Project.h"
#include "model/Sequence.h"

namespace classic {

namespace {

// Where one union's clips lie on the timeline, in frames.
struct LiveSpan {
    int unionIndex = 0;
    int64_t start = 0;
    int64_t end = 0;
    std::vector<Clip*> clips;
};

Sequence* firstSequence(Project* project)
{
    return project && !project->sequences.empty() ? project->sequences.front().get() : nullptr;
}

int32_t clampFrame(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// One span per union with clips, in union list order. A link named by two unions belongs to the
// first, so no clip is ever shifted twice for one move.
std::vector<LiveSpan> liveSpans(const SynchroSequence& synchro, const Sequence& sequence)
{
    const ExactClipsOfLink clipsOfLink = clipsByLink(&sequence);

    LinkSet claimed;
    std::vector<LiveSpan> spans;
    for (size_t u = 0; u < synchro.unions.size(); ++u) {
        LiveSpan span;
        span.unionIndex = static_cast<int>(u);
        for (int32_t g : synchro.unions[u].groupIndices) {
            if (g < 0 || static_cast<size_t>(g) >= synchro.groups.size())
                continue;
            for (MediaLink* link : synchro.groups[static_cast<size_t>(g)].links) {
                if (!link || !claimed.insert(link).second)
                    continue;
                const auto it = clipsOfLink.find(link);
                if (it != clipsOfLink.end())
                    span.clips.insert(span.clips.end(), it->second.begin(), it->second.end());
            }
        }
        if (span.clips.empty())
            continue;
        span.start = std::numeric_limits<int64_t>::max();
        span.end = std::numeric_limits<int64_t>::min();
        for (const Clip* clip : span.clips) {
            span.start = std::min<int64_t>(span.start, clip->start);
            span.end = std::max<int64_t>(span.end, static_cast<int64_t>(clip->start) + clip->length);
        }
        span.end = std::max(span.end, span.start);
        spans.push_back(std::move(span));
    }
    std::stable_sort(spans.begin(), spans.end(), [](const LiveSpan& a, const LiveSpan& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.unionIndex < b.unionIndex;
    });
    return spans;
}

void shiftSpan(LiveSpan& span, int64_t delta)
{
    for (Clip* clip : span.clips)
        clip->start = clampFrame(static_cast<int64_t>(clip->start) + delta);
    span.start += delta;
    span.end += delta;
}

}  // namespace

void fixSyncGroupsOverlaps(Project* project, SynchroSequence* synchro)
{
    Log::info("Fixing sync groups overlaps...");
    if (!synchro || !project || project->sequences.empty()) {
        Log::info("[fixSyncGroupsOverlaps] No data available, skipping");
        return;
    }
    Sequence* sequence = firstSequence(project);
    if (!sequence || synchro->unions.size() < 2)
        return;

    std::vector<LiveSpan> spans = liveSpans(*synchro, *sequence);
    int fixes = 0;
    // The furthest end reached by the spans walked so far, and the union that holds it. A union
    // pushed forward carries its new end on, so the next one is measured against where it is now.
    int64_t reach = 0;
    int reachUnion = -1;
    for (size_t i = 0; i < spans.size(); ++i) {
        LiveSpan& span = spans[i];
        if (i > 0 && reach > span.start) {
            const int64_t shift = reach - span.start;
            // Locked clips of the union move with it.
            shiftSpan(span, shift);
            ++fixes;
            Log::info("[fixSyncGroupsOverlaps] union %d overlapped union %d by %lld frames, shifted forward",
                      span.unionIndex, reachUnion, static_cast<long long>(shift));
        }
        if (i == 0 || span.end > reach) {
            reach = span.end;
            reachUnion = span.unionIndex;
        }
    }
    if (fixes > 0)
        resortSequenceTracks(sequence);
    Log::info("[fixSyncGroupsOverlaps] fixed %d group overlaps", fixes);
}

void removeGapsBetweenGroups(Project* project, SynchroSequence* synchro)
{
    Log::info("Removing gaps between groups...");
    if (!synchro || !project || project->sequences.empty()) {
        Log::info("[removeGapsBetweenGroups] No data available, skipping");
        return;
    }
    Sequence* sequence = firstSequence(project);
    if (!sequence)
        return;
    if (synchro->unions.size() < 2) {
        Log::info("[removeGapsBetweenGroups] %zu unions, nothing to do", synchro->unions.size());
        return;
    }

    std::vector<LiveSpan> spans = liveSpans(*synchro, *sequence);
    int removed = 0;
    for (size_t i = 1; i < spans.size(); ++i) {
        const int64_t gap = spans[i].start - spans[i - 1].end;
        if (gap <= 0)
            continue;
        // This union and every later one move earlier, locked clips with them.
        for (size_t j = i; j < spans.size(); ++j)
            shiftSpan(spans[j], -gap);
        ++removed;
        Log::info("[removeGapsBetweenGroups] union %d: removed gap of %lld frames", spans[i].unionIndex,
                  static_cast<long long>(gap));
    }
    if (removed > 0)
        resortSequenceTracks(sequence);
    Log::info("[removeGapsBetweenGroups] removed %d gaps", removed);
}

}  // namespace classic
