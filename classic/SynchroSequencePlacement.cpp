// From solved groups to clip starts: the placed-group unions of groups whose spans overlap, then
// the solved placement that orders the unions, offsets groups, re-votes members from their
// edges, anchors cameras on strong recorder edges, seats branch siblings, propagates positions
// along tracks and writes each clip's start as its in point plus its link's position.

#include "classic/SynchroSequence.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/MatchClipTable.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroCache.h"

namespace {

using GroupEdge = SynchroSequence::GroupEdge;
using SynchroClipGroup = SynchroSequence::SynchroClipGroup;
using Positions = LinkMap<int64_t>;

// A group further than this (frames) from its union's origin takes no offset of its own.
constexpr int64_t kGroupOffsetLimit = 10000;
// Recorder anchors: moves up to this many frames are noise, beyond the limit a different take.
constexpr int64_t kAnchorNoise = 8;
constexpr int64_t kAnchorLimit = 2000;
// Re-vote window, frames.
constexpr int64_t kVoteWindow = 10;

// Folds a null link and a link without a media file into one null result, so callers need a single
// test before reading file fields.
const MediaFile* fileOf(const MediaLink* link)
{
    return link ? link->mediaFile : nullptr;
}

using classic::audioOnly;
using classic::nameOf;

// Length of a clip's media on the timeline: its source duration when that covers the clip.
int64_t clipExtent(const Clip* clip)
{
    if (!clip)
        return 0;
    // With a source duration of 500 and a clip length of 120 this gives 500; with a source
    // duration of 0, or one shorter than the clip, it gives the clip's own length.
    return clip->sourceDuration >= 1 && clip->sourceDuration > clip->length ? clip->sourceDuration : clip->length;
}

template <typename Map>
bool has(const Map& map, MediaLink* link)
{
    return map.find(link) != map.end();
}

}  // namespace

// ---- placed-group unions -----------------------------------------------------------------

void SynchroSequence::buildPlacedGroupUnions(long long /*samples*/, double fps, double rate)
{
    // Cleared before the early return, so a call without a sequence or groups leaves an empty list
    // and not the unions of an earlier run.
    unions.clear();
    if (!sequence || groups.empty())
        return;
    const double frameRate = fps > 0.0 ? fps : 25.0;
    auto toSamples = [frameRate, rate](int64_t frames) {
        // Frames become seconds through the frame rate, then units of rate: 50 frames at 25 fps
        // with a rate of 48000 give 96000. Union starts and ends are kept in this unit, while link
        // positions stay in frames.
        return static_cast<int64_t>(std::llround(static_cast<double>(frames) * rate / frameRate));
    };

    // The stretch one group covers, in samples. Each group yields exactly one span, and a group
    // with nothing but siblings stays at 0 to 0.
    struct Span {
        int group = 0;
        int64_t start = 0;
        int64_t end = 0;
    };
    std::vector<Span> spans;
    for (size_t g = 0; g < groups.size(); ++g) {
        const SynchroClipGroup& group = groups[g];
        Span span;
        span.group = static_cast<int>(g);
        bool any = false;
        for (MediaLink* link : group.links) {
            // Siblings get their place from a partner later on, so their own origins must not
            // widen the group's span.
            if (siblingLinks.count(link))
                continue;
            int64_t frames = 0;
            auto solvedIt = group.solved.find(link);
            auto originIt = nleOrigin.find(link);
            // The solved position counts here only with iterative groups; otherwise the input
            // origin is used even when a solution exists. A link with neither counts as standing
            // at frame 0.
            if (useIterativeGroups && solvedIt != group.solved.end())
                frames = solvedIt->second;
            else if (originIt != nleOrigin.end())
                frames = originIt->second;
            int64_t length = 0;
            auto clips = clipsByLink.find(link);
            // A link may be cut into several clips; the longest extent among them stands for the
            // link, and a link without clips has length 0.
            if (clips != clipsByLink.end())
                for (const Clip* clip : clips->second)
                    length = std::max(length, toSamples(clipExtent(clip)));
            const int64_t position = toSamples(frames);
            if (!any) {
                span.start = position;
                span.end = position + length;
            } else {
                span.start = std::min(span.start, position);
                span.end = std::max(span.end, position + length);
            }
            any = true;
        }
        spans.push_back(span);
    }
    // The merge below compares a span with the newest union only, which works because starts
    // arrive in ascending order. Equal starts go by group index, so the result is the same on each
    // run.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) {
        return x.start != y.start ? x.start < y.start : x.group < y.group;
    });

    // The first link with an entry decides the component for the whole group; -1 means that no
    // link of the group has one.
    auto componentOfGroup = [this](int g) -> int {
        for (MediaLink* link : groups[static_cast<size_t>(g)].links) {
            auto it = iterativeGroupOf.find(link);
            if (it != iterativeGroupOf.end())
                return it->second;
        }
        return -1;
    };
    auto openUnion = [this](const Span& span) {
        PlacedGroupsUnion u;
        u.addGroup(span.group, span.start, span.end);
        unions.push_back(std::move(u));
        Log::info("[UNION BUILD] group=%d start=%lld end=%lld", span.group, static_cast<long long>(span.start),
                  static_cast<long long>(span.end));
    };

    for (const Span& span : spans) {
        if (unions.empty()) {
            openUnion(span);
            continue;
        }
        PlacedGroupsUnion& last = unions.back();
        // Spans that merely touch join only in track placement: a union ending at 96000 and a span
        // starting at 96000 merge there, but stay two unions otherwise.
        const bool overlap = trackPlace ? last.end >= span.start : last.end > span.start;
        const int groupComp = componentOfGroup(span.group);
        bool haveUnionComp = false;
        int unionComp = -1;
        // Looks for the component of the union built so far. In each group only the first link
        // with an entry is read, and the search ends at the first component that is not negative.
        for (int32_t g : last.groupIndices) {
            if (g < 0 || static_cast<size_t>(g) >= groups.size())
                continue;
            bool found = false;
            for (MediaLink* link : groups[static_cast<size_t>(g)].links) {
                auto it = iterativeGroupOf.find(link);
                if (it == iterativeGroupOf.end())
                    continue;
                found = true;
                if (it->second >= 0) {
                    haveUnionComp = true;
                    unionComp = it->second;
                }
                break;
            }
            if (found && haveUnionComp)
                break;
        }
        // Overlap alone must not join two components that iterative grouping has kept apart. Both
        // components have to be known: with either one missing, the overlap test decides as usual.
        const bool keepApart =
            useIterativeGroups && !trackPlace && groupComp >= 0 && haveUnionComp && groupComp != unionComp;
        if (keepApart) {
            if (overlap)
                Log::info("[UNION KEEP SEPARATE] group=%d comp=%d from union comp=%d (iterative SyncGroups)", span.group,
                          groupComp, unionComp);
            // The new union becomes the one that later spans are compared with, so a later span
            // can no longer join the union before it, even if it overlaps that one.
            openUnion(span);
        } else if (overlap) {
            last.addGroup(span.group, span.start, span.end);
            Log::info("[UNION MERGE] group=%d into union=%zu start=%lld end=%lld", span.group, unions.size() - 1,
                      static_cast<long long>(span.start), static_cast<long long>(span.end));
        } else {
            openUnion(span);
        }
    }

    for (const PlacedGroupsUnion& u : unions) {
        std::string names;
        for (int32_t g : u.groupIndices) {
            if (g < 0 || static_cast<size_t>(g) >= groups.size())
                continue;
            for (MediaLink* link : groups[static_cast<size_t>(g)].links) {
                if (!fileOf(link))
                    continue;
                if (!names.empty())
                    names += ' ';
                names += link->mediaFile->fileName;
            }
        }
        if (!names.empty())
            Log::sync("Clips: \"%s\" departed from union", names.c_str());
    }
}

// ---- solved placements -------------------------------------------------------------------

namespace {

// The working state of one solved placement: the position of every placed link.
class Placement {
public:
    explicit Placement(SynchroSequence& ss)
        : ss(ss)
    {
    }

    // Fills unionShift, which firstPositions then adds to each solved value; it must therefore run
    // first.
    void orderUnions();
    void firstPositions();
    void reVote();
    void recorderAnchors();
    void siblingPlace();
    void propagateAndCorrect();
    void siblingReSync();
    void mp3BedHandheldCheck();
    void writeStarts();

private:
    // One edge's opinion on where a link belongs, with the strength of that edge.
    struct Vote {
        int64_t position = 0;
        double weight = 0.0;
    };
    using TrackKey = std::pair<int, int>;  // kind (0 video, 1 audio), index

    // Needs at least one vote, since it reads the front and back unchecked. It sorts the caller's
    // vector in place.
    int64_t resolveVotes(std::vector<Vote>& votes) const;
    void propagateTrack(int kind, int index, Track* track);
    void correctTrack(int kind, int index, Track* track);
    int64_t mediaLength(MediaLink* link) const;

    // Visits the video tracks first, then the audio tracks. A null track is passed on as null, so
    // each callback has to check for it.
    template <typename Fn>
    void forEachTrack(Fn&& fn)
    {
        Sequence* seq = ss.sequence;
        for (size_t i = 0; i < seq->videoTracks.size(); ++i)
            fn(0, static_cast<int>(i), seq->videoTracks[i].get());
        for (size_t i = 0; i < seq->audioTracks.size(); ++i)
            fn(1, static_cast<int>(i), seq->audioTracks[i].get());
    }

    // fn(link, origin, position - origin) for each clip of the track, in clip order, whose link
    // is a reference link but no sibling and has both a position and an input origin.
    template <typename Fn>
    void forEachPlacedReference(const Track& track, Fn&& fn) const
    {
        for (const Clip* clip : track.clips) {
            MediaLink* link = clip ? clip->mediaLink : nullptr;
            if (!link || !reference.count(link) || ss.siblingLinks.count(link))
                continue;
            auto pos = positions.find(link);
            auto origin = ss.nleOrigin.find(link);
            if (pos != positions.end() && origin != ss.nleOrigin.end())
                fn(link, origin->second, pos->second - origin->second);
        }
    }

    // Not just input: propagation records links in its sets and marks clips as synced, and the
    // last step rewrites clip starts.
    SynchroSequence& ss;
    // Frame at which a link's media would begin on the timeline, not where a clip starts;
    // writeStarts adds the clip's in point. A link without an entry leaves its clips where they
    // are.
    Positions positions;
    // Frames to add per union, indexed by the union's place in ss.unions and not by its rank in
    // the placing order.
    std::vector<int64_t> unionShift;
    // Track propagation.
    LinkSet reference;
    // Links that are alone in their group and are not siblings. They have no matched partner, so
    // they are seated from the other clips on their track.
    LinkSet singletons;
    // Per track, how far each reference clip's link moved from its input origin. A link with two
    // clips on the track is entered twice and so weighs double in the median.
    std::map<TrackKey, std::vector<int64_t>> displacements;
};

void Placement::orderUnions()
{
    unionShift.assign(ss.unions.size(), 0);
    if (ss.unions.empty())
        return;
    std::vector<int> order(ss.unions.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return ss.unionPlacesBefore(a, b); });

    const int first = order.front();
    Log::info("[UNION ANCHOR] firstUnion=%d mode=%s start=%lld", first, ss.anchorOriginal ? "original" : "zero",
              static_cast<long long>(ss.anchorOriginal ? ss.unionOriginalStart(first) : 0));

    for (size_t k = 0; k < order.size(); ++k) {
        const int u = order[k];
        bool any = false;
        // Lowest start and highest end of the union in solved frames. Only the lowest start of the
        // first union affects a shift; the other values serve the log.
        int64_t lo = 0, hi = 0;
        for (int32_t g : ss.unions[static_cast<size_t>(u)].groupIndices) {
            if (g < 0 || static_cast<size_t>(g) >= ss.groups.size())
                continue;
            const SynchroClipGroup& group = ss.groups[static_cast<size_t>(g)];
            for (MediaLink* link : group.links) {
                if (ss.siblingLinks.count(link))
                    continue;
                int64_t position = 0;
                auto solvedIt = group.solved.find(link);
                auto originIt = ss.nleOrigin.find(link);
                // Here a solved value wins whether or not iterative groups are in use, because the
                // shift is later added to solved values.
                if (solvedIt != group.solved.end())
                    position = solvedIt->second;
                else if (originIt != ss.nleOrigin.end())
                    position = originIt->second;
                int64_t extent = 0;
                auto clips = ss.clipsByLink.find(link);
                if (clips != ss.clipsByLink.end())
                    for (const Clip* clip : clips->second)
                        extent = std::max(extent, clipExtent(clip));
                lo = any ? std::min(lo, position) : position;
                hi = any ? std::max(hi, position + extent) : position + extent;
                any = true;
            }
        }
        // The first union is moved so that its earliest link lands on 0: a lowest position of -120
        // gives a shift of +120. Track placement keeps the solved origin and shifts nothing.
        if (k == 0) {
            unionShift[static_cast<size_t>(u)] = ss.trackPlace ? 0 : -lo;
        } else {
            // Shifts build up along the order, so the previous union's shift must already be set.
            // After a shift of 120, a gap of 500 gives 620, while a negative gap counts as 0 and
            // gives 120 again.
            const int prev = order[k - 1];
            unionShift[static_cast<size_t>(u)] =
                unionShift[static_cast<size_t>(prev)] + std::max<int64_t>(0, ss.unionGap(u, prev));
        }
        Log::info("[UNION ORDER] union=%d start=%lld end=%lld shift=%lld", u, static_cast<long long>(lo),
                  static_cast<long long>(hi), static_cast<long long>(unionShift[static_cast<size_t>(u)]));
    }
}

void Placement::firstPositions()
{
    // Without unions there is nothing to shift against: solved values are taken as they stand,
    // siblings included.
    if (ss.unions.empty()) {
        for (const SynchroClipGroup& group : ss.groups)
            for (const auto& [link, value] : group.solved)
                positions[link] = value;
        return;
    }
    for (size_t u = 0; u < ss.unions.size(); ++u) {
        const int64_t unionStart = ss.unionOriginalStart(static_cast<int>(u));
        for (int32_t g : ss.unions[u].groupIndices) {
            if (g < 0 || static_cast<size_t>(g) >= ss.groups.size())
                continue;
            const SynchroClipGroup& group = ss.groups[static_cast<size_t>(g)];
            // Finds the group's earliest input origin. Links without an origin are passed over,
            // and if none has one the minimum stays 0.
            bool any = false;
            int64_t groupMin = 0;
            for (MediaLink* link : group.links) {
                if (ss.siblingLinks.count(link))
                    continue;
                auto it = ss.nleOrigin.find(link);
                if (it == ss.nleOrigin.end())
                    continue;
                groupMin = any ? std::min(groupMin, it->second) : it->second;
                any = true;
            }
            // How far into its union the group began in the input: a group minimum of 1500 in a
            // union starting at 1200 gives +300.
            int64_t offset = groupMin - unionStart;
            // Siblings count as members here although they were left out of the minimum, so one
            // link plus its sibling is not a singleton.
            const size_t members = group.links.size();
            const char* suffix = members <= 1 ? " SINGLETON" : "";
            auto logOffset = [&] {
                if (offset != 0)
                    Log::info("[PER-GROUP OFFSET] group=%d offset=%+lld (groupMin=%lld unionMin=%lld%s)", g,
                              static_cast<long long>(offset), static_cast<long long>(groupMin),
                              static_cast<long long>(unionStart), suffix);
            };
            // The limit is for groups with at least two members. A singleton may lie any distance
            // away, as its input place is all that is known about it.
            if (members >= 2 && std::llabs(offset) > kGroupOffsetLimit) {
                Log::info("[PER-GROUP OFFSET SKIP] group=%d offset=%+lld exceeds threshold %lld", g,
                          static_cast<long long>(offset), static_cast<long long>(kGroupOffsetLimit));
                offset = 0;
            } else if (ss.trackPlace) {
                offset = 0;
            } else if (!ss.useIterativeGroups || ss.anchorOriginal) {
                logOffset();
            } else if (members <= 1) {
                logOffset();
            } else {
                // Iterative groups with several members, when not anchored to the original start,
                // rely on their solved values alone.
                offset = 0;
            }
            for (MediaLink* link : group.links) {
                if (ss.siblingLinks.count(link))
                    continue;
                auto it = group.solved.find(link);
                // A solved value of 40 with a union shift of 120 and an offset of 300 gives
                // position 460. A link without a solved value gets no position at this step.
                if (it != group.solved.end())
                    positions[link] = it->second + unionShift[u] + offset;
            }
        }
    }
}

int64_t Placement::resolveVotes(std::vector<Vote>& votes) const
{
    std::stable_sort(votes.begin(), votes.end(), [](const Vote& x, const Vote& y) { return x.position < y.position; });
    // Votes that agree to within one frame need no weighing; the lowest one is taken.
    if (votes.back().position - votes.front().position <= 1)
        return votes.front().position;
    size_t bestStart = 0, bestEnd = 0;
    double bestWeight = -1.0;
    // Tries a window of ten frames from each vote and keeps the heaviest. The strict comparison
    // lets the earliest window win a tie. Weights of 1.0 at 100, 0.5 at 104, 0.9 at 109 and 2.0 at
    // 300 make the window at 100 win with 2.4, although 300 holds the strongest single vote.
    for (size_t i = 0; i < votes.size(); ++i) {
        size_t j = i;
        double weight = 0.0;
        while (j < votes.size() && votes[j].position - votes[i].position <= kVoteWindow)
            weight += votes[j++].weight;
        if (weight > bestWeight) {
            bestWeight = weight;
            bestStart = i;
            bestEnd = j;
        }
    }
    // Takes the weighted median inside the winning window, so the result is a position some edge
    // really voted for. In the example half the weight is 1.2; the sum is 1.0 at 100 and 1.5 at
    // 104, so 104 is returned.
    double running = 0.0;
    for (size_t k = bestStart; k < bestEnd; ++k) {
        running += votes[k].weight;
        if (running >= bestWeight / 2.0)
            return votes[k].position;
    }
    return votes[bestEnd - 1].position;
}

void Placement::reVote()
{
    // Track placement keeps the first positions and takes no edge votes.
    if (ss.trackPlace)
        return;
    // Each pass reads the old positions and writes into a copy, so the order of links has no
    // influence. The second pass lets a move reach links one edge further away.
    for (int pass = 0; pass < 2; ++pass) {
        Positions next = positions;
        for (const SynchroClipGroup& group : ss.groups) {
            if (group.links.size() < 2)
                continue;
            // Links solved at 0 whose position is no longer 0. They do not vote in this pass, so
            // the group keeps a fixed point while the other members adjust around it.
            LinkSet seeded;
            for (const GroupEdge& edge : group.edges) {
                auto pos = positions.find(edge.a);
                auto solved = group.solved.find(edge.a);
                if (pos != positions.end() && solved != group.solved.end() && solved->second == 0 && pos->second != 0)
                    seeded.insert(edge.a);
            }
            for (MediaLink* link : group.links) {
                if (seeded.count(link))
                    continue;
                std::vector<Vote> votes;
                for (const GroupEdge& edge : group.edges) {
                    if (edge.a != link)
                        continue;
                    auto pos = positions.find(edge.b);
                    if (pos == positions.end())
                        continue;
                    // The floor keeps an edge with a score of zero in the vote and the window's
                    // total above zero.
                    double weight = std::max(static_cast<double>(edge.score), 0.001);
                    // An audio-only partner counts five percent more, enough to tip a near tie but
                    // not to outweigh a clearly better edge.
                    if (audioOnly(edge.b))
                        weight *= 1.05;
                    // The shift is the position of b minus that of a, so it is subtracted to find
                    // a: with b at 500 and a shift of 37.6, rounded to 38, the vote is 462.
                    votes.push_back({pos->second - std::llround(edge.exactShift), weight});
                }
                // A link without votes keeps its position from the copy. One that had no position
                // can gain one here from a placed neighbour.
                if (!votes.empty())
                    next[link] = resolveVotes(votes);
            }
        }
        positions = std::move(next);
    }
}

void Placement::recorderAnchors()
{
    struct Target {
        int64_t position = 0;
        double weight = 0.0;
    };
    // All targets are worked out before anything moves, with at most one per video link.
    LinkMap<Target> targets;
    for (const SynchroClipGroup& group : ss.groups) {
        if (group.links.size() < 2)
            continue;
        for (const GroupEdge& edge : group.edges) {
            // Only edges from a file without video to a file with video qualify, so recorders stay
            // put and just the video side is moved.
            if (!fileOf(edge.a) || !fileOf(edge.b) || edge.a->mediaFile->hasVideo || !edge.b->mediaFile->hasVideo)
                continue;
            if (edge.score < 0.8f || edge.count < 80)
                continue;
            auto pa = positions.find(edge.a);
            if (pa == positions.end() || !has(positions, edge.b))
                continue;
            // Here a is known and b is sought, so the shift is added. The weight is the score plus
            // up to 1.0 for the count: 0.9 with 150 matches gives 1.4, and from 300 matches on the
            // bonus stays at 1.0.
            const Target target{std::llround(static_cast<double>(pa->second) + edge.exactShift),
                                static_cast<double>(edge.score) + std::min(1.0, edge.count / 300.0)};
            auto it = targets.find(edge.b);
            // The heaviest edge wins; at equal weight the first one found stays.
            if (it == targets.end())
                targets.emplace(edge.b, target);
            else if (target.weight > it->second.weight)
                it->second = target;
        }
    }
    for (const auto& [link, target] : targets) {
        int64_t& position = positions[link];
        const int64_t d = std::llabs(position - target.position);
        // A difference of up to 1 frame is ignored without a log line. From 2 to 8 frames it is
        // logged but kept, from 9 to 2000 the link moves to its target, and beyond that it is
        // logged and left alone.
        if (d <= 1)
            continue;
        if (d <= kAnchorNoise) {
            Log::info("[RECORDER-DIRECT ANCHOR SKIP] %s: %lld -> %lld (delta<=%lld noise)", nameOf(link),
                      static_cast<long long>(position), static_cast<long long>(target.position),
                      static_cast<long long>(kAnchorNoise));
        } else if (d <= kAnchorLimit) {
            Log::info("[RECORDER-DIRECT ANCHOR] %s: %lld -> %lld", nameOf(link), static_cast<long long>(position),
                      static_cast<long long>(target.position));
            position = target.position;
        } else {
            Log::info("[RECORDER-DIRECT ANCHOR SKIP] %s: %lld -> %lld (delta>%lld)", nameOf(link),
                      static_cast<long long>(position), static_cast<long long>(target.position),
                      static_cast<long long>(kAnchorLimit));
        }
    }
}

// Runs after the anchors so that siblings follow the corrected partner, and before propagation
// because a placed sibling can serve there as a predecessor. Without a placed partner the sibling
// is left untouched.
void Placement::siblingPlace()
{
    for (const auto& [sibling, placement] : ss.siblingPlacements) {
        auto partner = positions.find(placement.partner);
        if (partner == positions.end())
            continue;
        positions[sibling] = partner->second + placement.offset;
        Log::info("[SIBLING PLACE] %s -> %s %+lldf", fileOf(sibling) ? sibling->mediaFile->fileName.c_str() : "(null)",
                  fileOf(placement.partner) ? placement.partner->mediaFile->fileName.c_str() : "(null)",
                  static_cast<long long>(placement.offset));
    }
}

// Repeats the sibling placement because propagation and shift correction may have moved a partner
// since; without this a sibling would keep the partner's old position plus the offset.
void Placement::siblingReSync()
{
    for (const auto& [sibling, placement] : ss.siblingPlacements) {
        auto partner = positions.find(placement.partner);
        if (partner == positions.end())
            continue;
        const int64_t next = partner->second + placement.offset;
        auto it = positions.find(sibling);
        if (it != positions.end() && it->second != next)
            Log::info("[SIBLING RE-SYNC] %s %lld -> %lld (from %s)", nameOf(sibling), static_cast<long long>(it->second),
                      static_cast<long long>(next), nameOf(placement.partner));
        positions[sibling] = next;
    }
}

// ---- track propagation and shift correction ----

// Recording time of a media file in ms: the resolved time, else the superseded file time, else
// the container's creation time.
int64_t recordingTime(const MediaFile* file)
{
    if (file->recTimeMs > 0)
        return file->recTimeMs;
    if (file->replacedDateTimeMs > 0)
        return file->replacedDateTimeMs;
    // The last resort is returned unchecked, so the result can be zero or less; callers have to
    // treat that as unknown.
    return file->containerCreationMs;
}

bool videoLike(const MediaLink* link)
{
    return !classic::videoTemplateFamilyKey(link).empty() || (fileOf(link) && link->mediaFile->hasVideo);
}

void Placement::propagateAndCorrect()
{
    // The largest group is the reference for the whole timeline, the first one winning a tie. If
    // it has fewer than two links nothing was matched, and there is no movement to carry over to
    // other clips.
    const SynchroClipGroup* largest = nullptr;
    for (const SynchroClipGroup& group : ss.groups)
        if (!largest || group.links.size() > largest->links.size())
            largest = &group;
    if (!largest || largest->links.size() < 2)
        return;
    reference.insert(largest->links.begin(), largest->links.end());
    for (const SynchroClipGroup& group : ss.groups)
        if (group.links.size() == 1 && !ss.siblingLinks.count(group.links.front()) &&
            !has(ss.siblingPlacements, group.links.front()))
            singletons.insert(group.links.front());

    // Displacements of all tracks are collected before any link is reseated, so propagation on one
    // track cannot alter what is measured on another.
    forEachTrack([this](int kind, int index, Track* track) {
        if (!track)
            return;
        forEachPlacedReference(*track, [&](MediaLink*, int64_t, int64_t displacement) {
            displacements[{kind, index}].push_back(displacement);
        });
    });

    forEachTrack([this](int kind, int index, Track* track) { propagateTrack(kind, index, track); });
    if (!ss.trackPlace)
        forEachTrack([this](int kind, int index, Track* track) { correctTrack(kind, index, track); });
}

void Placement::propagateTrack(int kind, int index, Track* track)
{
    if (!track)
        return;
    // A track without any placed reference clip offers no movement to copy, so its singletons keep
    // the positions they have.
    auto list = displacements.find({kind, index});
    if (list == displacements.end())
        return;
    std::vector<int64_t> values = list->second;
    const int matched = static_cast<int>(values.size());
    int count = 0;
    for (const Clip* clip : track->clips)
        if (clip && singletons.count(clip->mediaLink))
            ++count;
    // Too few references must not drag many unmatched clips along. With 2 matched clips, 5
    // singletons stop the propagation since 5 exceeds 4; with 6 matched clips, 6 singletons still
    // go ahead.
    if (count > std::max(matched, 4)) {
        Log::info("[TRACK PROPAGATE SKIP] track(%d,%d) singletons=%d > matched=%d, preserving original positions", kind,
                  index, count, matched);
        return;
    }
    std::sort(values.begin(), values.end());
    // The median keeps one stray reference from setting the movement. For an even count it is the
    // upper middle value: 10, 20, 30, 40 gives 30.
    const int64_t median = values[values.size() / 2];
    const double fps = ss.sequence->fps > 0.0 ? ss.sequence->fps : 25.0;

    std::vector<Clip*> sorted;
    for (Clip* clip : track->clips)
        if (clip)
            sorted.push_back(clip);
    // Sorts by input origin, since positions may already have changed; a clip whose link has no
    // origin falls back to its current start.
    auto keyOf = [this](const Clip* clip) -> int64_t {
        auto it = clip->mediaLink ? ss.nleOrigin.find(clip->mediaLink) : ss.nleOrigin.end();
        return it != ss.nleOrigin.end() ? it->second : clip->start;
    };
    // Ties go by the link order, then by the clips' running ids (never by their addresses).
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Clip* x, const Clip* y) {
        const int64_t kx = keyOf(x), ky = keyOf(y);
        if (kx != ky)
            return kx < ky;
        if (x->mediaLink && y->mediaLink) {
            if (ss.mediaLinkOrderLess(x->mediaLink, y->mediaLink))
                return true;
            if (ss.mediaLinkOrderLess(y->mediaLink, x->mediaLink))
                return false;
        }
        return x->id < y->id;
    });

    for (size_t c = 0; c < sorted.size(); ++c) {
        MediaLink* link = sorted[c]->mediaLink;
        if (!link || !singletons.count(link))
            continue;
        auto originIt = ss.nleOrigin.find(link);
        if (originIt == ss.nleOrigin.end() || (link->finished && ss.trackPlace))
            continue;
        const int64_t origin = originIt->second;
        // The default seat moves the clip as its track moved: origin 3000 with a median of -150
        // gives 2850. Recording times may replace it below.
        int64_t seat = origin + median;
        bool recTimeSeat = false;

        // Seeks the placed clip with the latest input origin not after this one; at equal origins
        // the later one in sorted order wins. It can be a singleton seated earlier in this loop,
        // so seats can build on one another.
        const Clip* pred = nullptr;
        int64_t predOrigin = 0;
        for (size_t p = 0; p < sorted.size(); ++p) {
            if (p == c)
                continue;
            MediaLink* pl = sorted[p]->mediaLink;
            auto po = pl ? ss.nleOrigin.find(pl) : ss.nleOrigin.end();
            if (po == ss.nleOrigin.end() || !has(positions, pl) || po->second > origin)
                continue;
            if (!pred || po->second >= predOrigin) {
                pred = sorted[p];
                predOrigin = po->second;
            }
        }
        if (pred) {
            MediaLink* pl = pred->mediaLink;
            const MediaFile* pf = fileOf(pl);
            const MediaFile* lf = fileOf(link);
            // Recording times are used only after a predecessor whose own seat has support: a
            // reference link, a finished one, or one seated by recording time itself. It must also
            // last under 60 seconds, and both sides must be video.
            const bool qualifies = (reference.count(pl) || pl->finished || ss.recTimePropagatedLinks.count(pl)) && pf &&
                                   lf && pf->durationSeconds > 0.0 && pf->durationSeconds < 60.0 && videoLike(pl) &&
                                   videoLike(link);
            const int64_t recP = qualifies ? recordingTime(pf) : 0;
            const int64_t recL = qualifies ? recordingTime(lf) : 0;
            // A known time on the predecessor and a strictly later one on this clip are required,
            // so the clock gap can't run backwards; this also proves the second time is above
            // zero.
            if (qualifies && recP > 0 && recP < recL) {
                // Distance between the two recording starts in frames: 8000 ms at 25 fps gives
                // 200.
                const int64_t gap = std::llround(static_cast<double>(recL - recP) / 1000.0 * fps);
                const int64_t nleGap = origin - predOrigin;
                const int64_t lenP = std::llround(pf->durationSeconds * fps);
                const int64_t predPos = positions[pl];
                // The clock overrules the input spacing only when the two differ by more than 48
                // frames; smaller differences are left to the timeline.
                const bool clockSays = gap != 0 && std::llabs(gap - nleGap) > 48;
                // The input spacing equals the predecessor's length, so the clips were laid end to
                // end. For a length of 100 and a spacing of 101, a clock gap of 200 differs by 99
                // and seats the clip 200 after the predecessor; a clock gap of 120 differs by only
                // 19, so the spacing of 101 is kept.
                if (lenP >= 1 && std::llabs(nleGap - lenP) <= 2) {
                    if (clockSays) {
                        seat = predPos + gap;
                        recTimeSeat = true;
                    } else if (nleGap >= 1) {
                        seat = predPos + nleGap;
                        recTimeSeat = true;
                    }
                } else if (clockSays) {
                    // Clips not laid end to end follow the clock only when it clearly disagrees;
                    // otherwise the seat from the median stands.
                    seat = predPos + gap;
                    recTimeSeat = true;
                }
            }
        }

        // Stored at once, because the next clips in the order may use this link as their
        // predecessor.
        positions[link] = seat;
        // writeStarts reads this set and locks the clips of these links.
        ss.trackPropagatedLinks.insert(link);
        if (recTimeSeat) {
            ss.recTimePropagatedLinks.insert(link);
            // A seat from recording times counts as a sync result, so the link's clips on this
            // track are marked as synced and their ratio is raised to at least 1. A seat from the
            // median alone changes none of these flags.
            for (Clip* clip : track->clips) {
                if (!clip || clip->mediaLink != link)
                    continue;
                clip->synced = true;
                clip->analysedNotSynced = false;
                clip->synchroCrossRatio = std::max(clip->synchroCrossRatio, 1.0f);
            }
            // The predecessor can't be null here, as a recording time seat is only set inside the
            // branch that found one.
            Log::info("[TRACK PROPAGATE RECTIME] %s track(%d,%d) pred=%s origPos=%lld -> solvedPos=%lld", nameOf(link),
                      kind, index, nameOf(pred->mediaLink), static_cast<long long>(origin),
                      static_cast<long long>(seat));
        } else {
            Log::info("[TRACK PROPAGATE] %s track(%d,%d) origPos=%lld displacement=%+lld -> solvedPos=%lld",
                      nameOf(link), kind, index, static_cast<long long>(origin), static_cast<long long>(median),
                      static_cast<long long>(seat));
        }
    }
}

int64_t Placement::mediaLength(MediaLink* link) const
{
    // Longest stretch used by any clip of the link on any track, from in to out, or the clip
    // length when that stretch is below 1. The result is 0 when the link has no clip, which
    // correctTrack takes as unknown.
    int64_t best = 0;
    bool any = false;
    for (const Clip* clip : ss.sequence->allClips()) {
        if (!clip || clip->mediaLink != link)
            continue;
        const int64_t span = int64_t(clip->out) - clip->in;
        const int64_t value = span >= 1 ? span : clip->length;
        best = any ? std::max(best, value) : value;
        any = true;
    }
    return best;
}

void Placement::correctTrack(int kind, int index, Track* track)
{
    if (!track)
        return;
    struct Entry {
        MediaLink* link;
        int64_t origin;
        int64_t displacement;
    };
    std::vector<Entry> entries;
    forEachPlacedReference(*track, [&](MediaLink* link, int64_t origin, int64_t displacement) {
        entries.push_back({link, origin, displacement});
    });
    // Only a track with exactly two reference clips is corrected; with more there is no single
    // pair to compare.
    if (entries.size() != 2)
        return;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        return x.origin != y.origin ? x.origin < y.origin : MediaLinkOrder()(x.link, y.link);
    });
    const Entry& first = entries[0];
    const Entry& second = entries[1];
    const int64_t ref = first.displacement;
    const int64_t dev = std::llabs(second.displacement - ref);
    // Up to 100 frames the two movements count as agreeing, and beyond 500 as unrelated. In
    // between, the later clip is brought into line.
    if (dev < 101 || dev > 500)
        return;
    // A finished link moves only if it follows directly on the first clip and is not much shorter.
    // Origins of 1000 and 1750 with a first length of 745 are 5 frames off, within the 12 allowed;
    // a second length of 400 passes too, since 745 is not more than 800.
    if (second.link->finished) {
        const int64_t len1 = mediaLength(first.link);
        const int64_t len2 = mediaLength(second.link);
        if (!(len1 > 0 && std::llabs((second.origin - first.origin) - len1) <= 12 && (len2 <= 0 || len1 <= 2 * len2)))
            return;
    }
    // The second clip takes the first one's displacement: with both on one clock that is where
    // its sound lies. No constant is added on top (2.75 s put a generated camera file that far
    // from its sound).
    const int64_t gap = 0;
    // With movements of -40 and +160 the deviation is 200, so a second clip with origin 5000 goes
    // to 4960.
    const int64_t pos = second.origin + ref + gap;
    Log::info("[SHIFT CORRECT] %s track(%d,%d) disp=%+lld ref=%+lld dev=%lld gap=%lld -> pos=%lld",
              nameOf(second.link), kind, index, static_cast<long long>(second.displacement),
              static_cast<long long>(ref), static_cast<long long>(dev), static_cast<long long>(gap),
              static_cast<long long>(pos));
    positions[second.link] = pos;
}

// ---- the diagnostic mp3-bed check and the clip starts ----

void Placement::mp3BedHandheldCheck()
{
    // Needs the caller's match records, a pointer that applySolvedPlacements clears when it ends.
    // The check writes a log line and moves nothing.
    if (!ss.allRecords)
        return;
    auto lowerName = [](const MediaLink* link) {
        return fileOf(link) ? classic::asciiLower(link->mediaFile->fileName) : std::string();
    };
    for (const SynchroClipGroup& group : ss.groups) {
        if (group.links.empty())
            continue;
        MediaLink* bed = nullptr;
        MediaLink* handheld = nullptr;
        for (MediaLink* link : group.links) {
            if (!audioOnly(link))
                continue;
            const std::string name = lowerName(link);
            const std::string ext = classic::fileExtension(name);
            if (ext == ".mp3")
                bed = link;
            const std::string stem = classic::fileStem(name);
            // Only a link with a file can have this extension, as the name is empty without one,
            // so the duration can be read here. If several links fit, the last one is used.
            if (ext == ".wav" && link->mediaFile->durationSeconds >= 900.0 && stem.rfind("rec", 0) != 0 &&
                stem.rfind("zoom", 0) != 0)
                handheld = link;
        }
        MediaLink* root = group.links.front();
        if (!bed || !handheld || !has(positions, bed) || !has(positions, handheld) || !has(positions, root))
            continue;
        // Compares file names and not link addresses, so a record also fits when its cache holds a
        // different link object for a file of the same name.
        auto sameFile = [](const SynchroCache* cache, const MediaLink* link) {
            const MediaLink* side = cache ? cache->link : nullptr;
            return fileOf(side) && fileOf(link) && side->mediaFile->fileName == link->mediaFile->fileName;
        };
        // A record may hold the pair in either order, so both are tried.
        auto joins = [&](const MatchTableRecord& r, const MediaLink* x, const MediaLink* y) {
            return (sameFile(r.cacheA, x) && sameFile(r.cacheB, y)) || (sameFile(r.cacheA, y) && sameFile(r.cacheB, x));
        };
        const MatchTableRecord* r1 = nullptr;
        const MatchTableRecord* r2 = nullptr;
        for (const MatchTableRecord& r : *ss.allRecords) {
            if (!r.valid)
                continue;
            if (joins(r, bed, root))
                r1 = &r;
            // The pair of bed and handheld must also reach a refine rate of 0.96, which the pair
            // of bed and root need not. For both, the last fitting record is kept.
            if (r.rates.refineRate >= 0.96f && joins(r, bed, handheld))
                r2 = &r;
        }
        if (!r1 || !r2)
            continue;
        const int64_t d1 = positions[root] - positions[bed];
        const int64_t d2 = positions[handheld] - positions[root];
        // The root must lie after the bed and the handheld after the root, by less than half the
        // first distance. Distances of 17000 and 8000 pass: 16000 is below 17000 and the
        // difference of 9000 is in range, which makes a pad of 570.
        if (d1 <= 0 || d2 <= 0 || 2 * d2 >= d1 || d1 - d2 < 8000 || d1 - d2 > 9500)
            continue;
        const int64_t pad = std::llround(static_cast<double>(d1 - d2) / 15.799);
        if (pad >= 400 && pad <= 700)
            Log::info("[MP3 BED HANDHELD] skip pad=%+lld — keep MST seat for Re divoriza parity (%s via %s)",
                      static_cast<long long>(pad), nameOf(handheld), nameOf(root));
    }
}

void Placement::writeStarts()
{
    Sequence* seq = ss.sequence;
    auto place = [this](Track* track) {
        if (!track)
            return;
        for (Clip* clip : track->clips) {
            MediaLink* link = clip ? clip->mediaLink : nullptr;
            if (!link)
                continue;
            // A sibling without a placement keeps its start even if some earlier step gave it a
            // position.
            if (ss.siblingLinks.count(link) && !has(ss.siblingPlacements, link))
                continue;
            auto pos = positions.find(link);
            if (pos == positions.end())
                continue;
            // The position belongs to the start of the media, so a clip cut from frame 250 of a
            // link at 1000 starts at 1250. Several clips of one link thus keep their spacing. The
            // sum is made in 64 bits so that the range check sees the true value.
            const int64_t start = int64_t(clip->in) + pos->second;
            // A position far outside the timeline (a broken seed or record) would wrap round in
            // a 32-bit start: keep the clip where it is instead.
            if (start < std::numeric_limits<int32_t>::min() || start > std::numeric_limits<int32_t>::max()) {
                Log::info("[SOLVED PLACE SKIP] %s start=%lld outside the timeline, clip kept at %d", nameOf(link),
                          static_cast<long long>(start), clip->start);
                continue;
            }
            clip->start = static_cast<int32_t>(start);
            // Covers seats from the median as well as from recording times, and only clips whose
            // start was really written.
            if (ss.trackPropagatedLinks.count(link))
                clip->locked = true;
        }
        // Starts were changed in place, so the track's clip order has to be restored before
        // anything relies on it.
        track->sortClipsByStartStable();
    };
    for (auto& track : seq->videoTracks)
        place(track.get());
    for (auto& track : seq->audioTracks)
        place(track.get());
    // Comes after all tracks are written, because the duration depends on the final clip starts.
    seq->updateDuration();
}

}  // namespace

void SynchroSequence::applySolvedPlacements(double /*fps*/, double /*rate*/)
{
    if (!sequence) {
        // The record pointer is dropped on this path too, so it never outlives the call.
        allRecords = nullptr;
        return;
    }
    // The order of the steps matters, as each one reads the positions the previous ones left.
    // Shifts come before first positions, votes before anchors, siblings follow their partners
    // both before and after propagation, and clips are only written once no position changes any
    // more.
    Placement placement(*this);
    placement.orderUnions();
    placement.firstPositions();
    placement.reVote();
    placement.recorderAnchors();
    placement.siblingPlace();
    placement.propagateAndCorrect();
    placement.siblingReSync();
    placement.mp3BedHandheldCheck();
    placement.writeStarts();
    // The record table is the caller's; past this point nothing here reads it.
    allRecords = nullptr;
}
