// Clip-group building of the synchro sequence: from the accepted match records to groups of
// media links with a solved position per member. Per run: the per-link clips and origins, the
// seats of branch-family siblings, candidate edges and their components, then per component a
// maximum spanning tree whose placements the placed neighbours vote on, the repairs of what
// the tree left (recovery, consensus, micro-consensus), orientation, anchoring and the ejection
// of short recorders that would start before the anchor.

#include "classic/SynchroSequence.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/LinkClipMaps.h"
#include "classic/MatchClipTable.h"
#include "classic/ReDivorizaLog.h"
#include "classic/SynchroGroupOrientation.h"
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

// Agreement of a neighbour's prediction with a proposed position, frames.
constexpr int64_t kAgreeFrames = 100;
// Short videos (seconds) whose records with a recorder count only when the iterative sync chose the pair.
constexpr double kShortVideoSeconds = 90.0;
// Recorders up to this long (seconds) are ejected when they would start before the anchor.
constexpr double kLongRecorderSeconds = 1800.0;

const MediaFile* fileOf(const MediaLink* link)
{
    return link ? link->mediaFile : nullptr;
}

using classic::audioOnly;
using classic::hasVideo;
using classic::nameOf;

// Gives an empty string when the link or its file is missing, so the name tests further down
// simply find no match instead of needing a null check.
std::string lowerNameOf(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    return file ? classic::asciiLower(file->fileName) : std::string();
}

// A missing link or file gives 0, the same value as an unknown length. Callers that need a real
// length therefore test for more than 0 as well as for their upper limit.
double durationOf(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    return file ? file->durationSeconds : 0.0;
}

bool isShortVideo(const MediaLink* link)
{
    // A length of 0 means unknown and does not make a video short. The upper limit is exclusive:
    // 89.9 seconds is short, 90.0 is not.
    const double d = durationOf(link);
    return hasVideo(link) && d > 0.0 && d < kShortVideoSeconds;
}

// The template family key of a camera clip; only files with video have one here.
std::string videoFamilyOf(const MediaLink* link)
{
    return hasVideo(link) ? classic::videoTemplateFamilyKey(link) : std::string();
}

MediaLink* linkOfCache(const SynchroCache* cache)
{
    return cache ? cache->link : nullptr;
}

// The whole-frame shift and the fractional one come from the same sample shift, so that the
// rounded exact shift never disagrees with the shift the trace and the record layer report.
double exactShiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate)
{
    // Guards the division below. The result keeps its fraction: a shift of 1000 samples at 48000
    // samples per second and 25 fps gives 1000 * 25 / 48000, about 0.52 frames, where a
    // whole-frame shift has to settle on 0 or 1.
    if (rate <= 0.0)
        return 0.0;
    return static_cast<double>(ReDivorizaLog::shiftSamplesForRecord(record, hop, rate)) * fps / rate;
}

bool countIsDamped(int32_t count)
{
    // A count of 0 is deliberately outside the range, so an edge with count 0 is neither scaled
    // down in priorityOf nor refused in recover. From 8 upwards the count no longer matters here.
    return count >= 1 && count <= 7;
}

// One neighbour's opinion on where a link belongs: a position in frames within the group, and how
// much that opinion counts. Both recover and consensusPass sort these by position before weighing
// them.
struct Vote {
    int64_t position = 0;
    double weight = 0.0;
};

// One call of buildClipGroups: the adjacency lists and the steps that work on one component.
class GroupBuilder {
public:
    // Holds the sequence by reference and writes its results straight into it (siblings, ratios,
    // origins, groups), so the sequence must outlive the builder.
    GroupBuilder(SynchroSequence& seq, int hop, double fps, double rate)
        : ss(seq)
        , hop(hop)
        , fps(fps)
        , rate(rate)
    {
    }

    int64_t recordShift(const MatchTableRecord& record) const
    {
        // The sign follows position of A minus position of B. A record with shift 75 puts A 75
        // frames after B, and the edges, sibling offsets and bridge shifts below all rely on this
        // reading.
        return ReDivorizaLog::shiftFramesForRecord(record, hop, fps, rate);
    }

    void seatSiblings(const std::vector<MatchTableRecord>& table);
    void buildEdges(const std::vector<MatchTableRecord>& records);
    void checkLagShape(const std::vector<MatchTableRecord>& records);
    void sortAdjacency();
    std::vector<std::vector<MediaLink*>> components();
    void buildGroup(std::vector<MediaLink*> members);

private:
    // A queued proposal to place edge.b from the already placed link in from. The priority is
    // worked out once, when the entry is pushed, and does not change while it waits.
    struct Frontier {
        GroupEdge edge;
        MediaLink* from = nullptr;
        double priority = 0.0;
        uint64_t order = 0;  // push order: the earlier of two equal entries goes first
    };
    // Outcome of the neighbours' vote on one proposal. With disagreeCount at 0, firstDisagree
    // stays null and firstPredicted means nothing, so read them only after checking the count.
    struct VoteResult {
        bool pass = true;
        int disagreeCount = 0;
        MediaLink* firstDisagree = nullptr;
        int64_t firstPredicted = 0;
    };

    const SynchroSequence::LinkOrderKey& key(const MediaLink* link) const
    {
        // The maps are keyed by non-const pointers; the cast serves the lookup only. Comparators
        // hold two returned references at the same time, so the insertion made for the second key
        // must not move the first one.
        MediaLink* l = const_cast<MediaLink*>(link);
        auto it = keys.find(l);
        if (it == keys.end())
            it = keys.emplace(l, ss.mediaLinkOrderKey(link)).first;
        return it->second;
    }
    const std::vector<GroupEdge>& edgesOf(MediaLink* link) const
    {
        // A link without edges gets this shared empty list, so callers can loop without a check,
        // and asking does not add an entry to adjacency.
        static const std::vector<GroupEdge> none;
        auto it = adjacency.find(link);
        return it == adjacency.end() ? none : it->second;
    }
    bool pairSelected(MediaLink* a, MediaLink* b) const
    {
        // The chosen pairs are stored in one order only, while callers pass the links in whatever
        // order the record has them, so both orders are tried.
        return ss.iterativePairs.count({a, b}) != 0 || ss.iterativePairs.count({b, a}) != 0;
    }
    bool inSelectedPair(const MediaLink* link) const
    {
        for (const auto& pair : ss.iterativePairs)
            if (pair.first == link || pair.second == link)
                return true;
        return false;
    }

    double priorityOf(const GroupEdge& edge) const;
    bool frontierBefore(const Frontier& x, const Frontier& y) const;
    VoteResult consistencyVote(MediaLink* src, MediaLink* dst, const GroupEdge& edge, int64_t proposal,
                               const LinkMap<int64_t>& solved);
    void spanningTree(SynchroClipGroup& group);
    void recover(SynchroClipGroup& group);
    bool consensusPass(SynchroClipGroup& group);
    void microConsensus(SynchroClipGroup& group);
    void orient(SynchroClipGroup& group);
    void anchor(SynchroClipGroup& group);
    void ejectAndStore(SynchroClipGroup group);

    SynchroSequence& ss;
    const int hop;
    const double fps;
    const double rate;
    LinkMap<std::vector<GroupEdge>> adjacency;
    // Union-find forest over the links. buildEdges joins the sets, and components reads them back
    // unless the iterative groups take their place.
    SynchroSequence::LinkParents parents;
    // Order keys met so far; origins only ever gain entries equal to the default, so they stay
    // right for the whole call.
    mutable LinkMap<SynchroSequence::LinkOrderKey> keys;
    // Runs on across all components without a reset. Only the relative order of two entries in the
    // same queue matters, and no two entries share a number.
    uint64_t pushes = 0;
};

// ---- siblings, edges, components ---------------------------------------------------------

void GroupBuilder::seatSiblings(const std::vector<MatchTableRecord>& table)
{
    // Links with the same non-empty family key form a family. If its members lie at different
    // origins, the first in order becomes the partner and the others become siblings, which get no
    // edges later. A sibling gets a placement relative to the partner only when a near-zero record
    // supports it.
    std::map<std::string, std::vector<MediaLink*>> families;
    for (const auto& entry : ss.clipsByLink) {
        const std::string familyKey = classic::branchFamilyKey(entry.first);
        if (!familyKey.empty())
            families[familyKey].push_back(entry.first);
    }

    auto originOr0 = [this](MediaLink* link) {
        auto it = ss.nleOrigin.find(link);
        return it == ss.nleOrigin.end() ? int64_t(0) : it->second;
    };
    auto idOf = [](MediaLink* link) {
        const MediaFile* file = fileOf(link);
        return file ? int64_t(file->id) : int64_t(-1);
    };

    for (auto& [familyKey, members] : families) {
        if (members.size() < 2)
            continue;
        // The partner is the member with the smallest origin, and equal origins are settled by
        // file id. Without the id the choice would hang on the iteration order of clipsByLink.
        std::stable_sort(members.begin(), members.end(), [&](MediaLink* x, MediaLink* y) {
            const int64_t ox = originOr0(x), oy = originOr0(y);
            if (ox != oy)
                return ox < oy;
            return idOf(x) < idOf(y);
        });
        MediaLink* partner = members.front();
        const int64_t partnerOrigin = originOr0(partner);
        bool spread = false;
        for (size_t i = 1; i < members.size() && !spread; ++i) {
            auto it = ss.nleOrigin.find(members[i]);
            // A member without an origin cannot make the family count as spread. A partner without
            // one is compared as 0, so a single member with a known non-zero origin is then
            // enough.
            spread = it != ss.nleOrigin.end() && it->second != partnerOrigin;
        }
        // A family still sitting together on the timeline is grouped like any other links.
        if (!spread)
            continue;

        for (size_t i = 1; i < members.size(); ++i) {
            MediaLink* sibling = members[i];
            // Marked before the checks below, so a sibling that ends up without a placement is
            // still kept out of the edges.
            ss.siblingLinks.insert(sibling);
            if (!audioOnly(sibling) || !audioOnly(partner))
                continue;
            const int32_t lenS = fileOf(sibling)->durationFrames;
            const int32_t lenP = fileOf(partner)->durationFrames;
            // Recordings of the same length are expected to differ by 2 frames at most. An unknown
            // length, 0 on either side, does not rule the pair out.
            if (lenS > 0 && lenP > 0 && std::abs(lenS - lenP) > 2)
                continue;

            const MatchTableRecord* best = nullptr;
            // Searches the whole table, not just the accepted records that buildEdges gets, so a
            // seat can rest on a record that was not accepted for grouping.
            for (const MatchTableRecord& record : table) {
                if (!record.valid)
                    continue;
                MediaLink* a = linkOfCache(record.cacheA);
                MediaLink* b = linkOfCache(record.cacheB);
                if (!((a == sibling && b == partner) || (a == partner && b == sibling)))
                    continue;
                const MatchRates& r = record.rates;
                // All four limits must hold: a shift of at most 2 frames either way, and high
                // enough refine rate, area and overlap. Among the records that pass, the highest
                // refine rate wins, and the earlier one is kept on a tie.
                if (std::llabs(recordShift(record)) > 2 || r.refineRate < 0.9f || r.area < 0.8f || r.overlap < 200)
                    continue;
                if (!best || r.refineRate > best->rates.refineRate)
                    best = &record;
            }
            if (!best)
                continue;
            const int64_t shift = recordShift(*best);
            SynchroSequence::SiblingBranchPlacement seat;
            seat.partner = partner;
            // The offset is the sibling's position minus the partner's. If the sibling is on side
            // B and the record's shift is 2, A lies 2 frames later, so the offset becomes -2.
            seat.offset = linkOfCache(best->cacheA) == sibling ? shift : -shift;
            seat.score = best->rates.refineRate;
            ss.siblingPlacements[sibling] = seat;
        }
    }
}

// Turns each usable record into two opposite edges and joins their links into one set. Siblings
// must be known by now, because their records may raise a ratio but must not create an edge.
void GroupBuilder::buildEdges(const std::vector<MatchTableRecord>& records)
{
    // Each link starts as a set of its own, so a link without any usable record still comes out as
    // a component and later as a group of one.
    for (const auto& entry : ss.clipsByLink)
        SynchroSequence::linkMakeSet(parents, entry.first);

    for (const MatchTableRecord& record : records) {
        if (!record.valid || !record.cacheA || !record.cacheB)
            continue;
        MediaLink* la = record.cacheA->link;
        MediaLink* lb = record.cacheB->link;
        if (!la || !lb || la == lb)
            continue;

        // A short video meets a recorder through a record only when the iterative sync chose the pair.
        MediaLink* shortVideo = nullptr;
        MediaLink* recorder = nullptr;
        if (isShortVideo(la) && audioOnly(lb)) {
            shortVideo = la;
            recorder = lb;
        } else if (isShortVideo(lb) && audioOnly(la)) {
            shortVideo = lb;
            recorder = la;
        }
        // Skipping here comes before the ratio update and the joining, so such a record leaves no
        // trace: no ratio, no edge and no shared component.
        if (shortVideo && !pairSelected(la, lb)) {
            Log::info("[MST SKIP] never-SELECTED short↔recorder %s <-> %s", nameOf(shortVideo), nameOf(recorder));
            continue;
        }

        const float refine = record.rates.refineRate;
        // Keeps the best refine rate seen for each link. It runs before the sibling check so that
        // siblings, which end up as groups of one, still have a value for their group's strength.
        for (MediaLink* link : {la, lb}) {
            auto it = ss.crossRatio.find(link);
            const float known = it == ss.crossRatio.end() ? 0.0f : it->second;
            if (refine > known)
                ss.crossRatio[link] = refine;
        }

        if (ss.siblingLinks.count(la) || ss.siblingLinks.count(lb))
            continue;

        const int64_t s = recordShift(record);
        const double e = exactShiftFramesForRecord(record, hop, fps, rate);
        float score = refine;
        // Adds 0.04, capped at 0.995, when either name contains "zoom". A refine rate of 0.92
        // becomes 0.96, which also lifts the edge over the 0.95 limit in recover. The ratio stored
        // above keeps the plain rate.
        if (lowerNameOf(la).find("zoom") != std::string::npos || lowerNameOf(lb).find("zoom") != std::string::npos)
            score = std::min(refine + 0.04f, 0.995f);

        // Along an edge, position of b = position of a + exactShift. As the record's shift is A
        // minus B, the edge from la to lb carries it negated: a shift of 75 puts lb at -75 when la
        // is at 0. The backward edge holds the opposite sign, so in each list the owner is a.
        GroupEdge forward;
        forward.a = la;
        forward.b = lb;
        forward.shift = -s;
        forward.exactShift = -e;
        forward.score = score;
        forward.grade = record.rates.grade;
        forward.count = record.rates.overlap;
        GroupEdge backward = forward;
        backward.a = lb;
        backward.b = la;
        backward.shift = s;
        backward.exactShift = e;
        adjacency[la].push_back(forward);
        adjacency[lb].push_back(backward);

        // Repeated for links that occur in a record but not in clipsByLink; the loop at the top
        // did not give those a set.
        SynchroSequence::linkMakeSet(parents, la);
        SynchroSequence::linkMakeSet(parents, lb);
        MediaLink* ra = SynchroSequence::linkFind(parents, la);
        MediaLink* rb = SynchroSequence::linkFind(parents, lb);
        if (ra && rb && ra != rb)
            parents[rb] = ra;
    }
}

// Only tells apart two known shapes of recorder lag in the log; nothing is moved.
void GroupBuilder::checkLagShape(const std::vector<MatchTableRecord>& records)
{
    // A strong match between a video and a recorder of at least 300 seconds. Two videos with
    // bridges to the same recorder can be compared through it.
    struct Bridge {
        MediaLink* recorder = nullptr;
        const MatchTableRecord* record = nullptr;
    };
    struct Candidate {
        MediaLink* recorder = nullptr;
        MediaLink* first = nullptr;
        MediaLink* second = nullptr;
    };
    // Fills a and b even when it returns false, so their values count only after a true result.
    // Either may be null in the false case.
    auto strongPair = [](const MatchTableRecord& record, MediaLink*& a, MediaLink*& b) {
        a = linkOfCache(record.cacheA);
        b = linkOfCache(record.cacheB);
        return record.valid && record.rates.grade >= 0.8f && a && b;
    };

    LinkMap<std::vector<Bridge>> bridges;
    for (const MatchTableRecord& record : records) {
        MediaLink *a, *b;
        if (!strongPair(record, a, b) || !fileOf(a) || !fileOf(b) || hasVideo(a) == hasVideo(b))
            continue;
        MediaLink* recorder = hasVideo(a) ? b : a;
        MediaLink* video = hasVideo(a) ? a : b;
        if (durationOf(recorder) >= 300.0)
            bridges[video].push_back({recorder, &record});
    }

    // Normalises the sign to position of the video minus position of the recorder, whichever side
    // of the record the video is on.
    auto bridgeShift = [this](const Bridge& bridge, MediaLink* video) {
        const int64_t s = recordShift(*bridge.record);
        return linkOfCache(bridge.record->cacheB) == video ? -s : s;
    };
    auto sameSign = [](int64_t x, int64_t y) { return (x > 0) == (y > 0); };

    std::vector<Candidate> candidates;
    for (const MatchTableRecord& record : records) {
        MediaLink *a, *b;
        if (!strongPair(record, a, b) || !hasVideo(a) || !hasVideo(b))
            continue;
        const int64_t s = recordShift(record);
        if (std::llabs(s) <= 5000)
            continue;
        auto bridgesA = bridges.find(a);
        auto bridgesB = bridges.find(b);
        if (bridgesA == bridges.end() || bridgesB == bridges.end())
            continue;
        for (const Bridge& w : bridgesA->second) {
            if (lowerNameOf(w.recorder).find("zoom") == std::string::npos)
                continue;
            const Bridge* w2 = nullptr;
            for (const Bridge& other : bridgesB->second) {
                if (other.recorder == w.recorder) {
                    w2 = &other;
                    break;
                }
            }
            if (!w2)
                continue;
            const int64_t sA = bridgeShift(w, a);
            const int64_t sB = bridgeShift(*w2, b);
            // Subtracting the two bridges cancels the recorder and leaves a minus b, the same
            // quantity as the direct shift s. The two must agree within 5000 frames before the
            // alternatives are tried.
            const int64_t p1 = sA - sB;
            if (std::llabs(p1 - s) > 5000)
                continue;
            // These are the distances that result when one bridge has its sign reversed: flipped
            // reverses the one of a, summed the one of b. With sA = 9000, sB = 3000 and s = 6100,
            // p1 is 6000 and summed is 12000. That is more than 5000 beyond p1 and 5900 away from
            // s, so the three links become a candidate.
            const int64_t flipped = -(sA + sB);
            const int64_t summed = sA + sB;
            bool found = false;
            int64_t alternative = 0;
            if (sameSign(flipped, s) && std::llabs(flipped) > std::llabs(p1) + 5000) {
                alternative = flipped;
                found = true;
            } else if (sameSign(summed, s) && std::llabs(summed) > std::llabs(p1) + 5000) {
                alternative = summed;
                found = true;
            }
            if (found && std::llabs(alternative - s) > 5000)
                candidates.push_back({w.recorder, a, b});
        }
    }

    LinkSet videos, recorders;
    for (const Candidate& c : candidates) {
        videos.insert(c.first);
        videos.insert(c.second);
        recorders.insert(c.recorder);
    }
    std::vector<std::string> videoNames;
    // Names are kept beside the links because the test below accepts a video with the same file
    // name even when it is a different link.
    for (MediaLink* v : videos)
        videoNames.push_back(lowerNameOf(v));

    bool shapeFound = false;
    for (MediaLink* z : recorders) {
        // Looks for a second recorder near the first, within 10000 frames, that itself has a
        // strong match with one of the candidate videos at 20000 frames or more. The lists are not
        // sorted yet, which does no harm, as only a yes or no comes out.
        for (const GroupEdge& edge : edgesOf(z)) {
            MediaLink* p = edge.b;
            if (!audioOnly(p) || std::llabs(std::llround(edge.exactShift)) > 10000)
                continue;
            const std::string pName = lowerNameOf(p);
            if (pName.rfind("rec", 0) != 0 && pName.find("rec0") == std::string::npos)
                continue;
            for (const MatchTableRecord& record : records) {
                MediaLink *a, *b;
                if (!strongPair(record, a, b))
                    continue;
                MediaLink* x = nullptr;
                if (lowerNameOf(a) == pName)
                    x = b;
                else if (lowerNameOf(b) == pName)
                    x = a;
                else
                    continue;
                const bool inVideos = videos.count(x) != 0 ||
                                      std::find(videoNames.begin(), videoNames.end(), lowerNameOf(x)) != videoNames.end();
                if (inVideos && std::llabs(recordShift(record)) >= 20000) {
                    shapeFound = true;
                    break;
                }
            }
            if (shapeFound)
                break;
        }
        if (shapeFound)
            break;
    }
    if (shapeFound)
        Log::info("[MST ZOOM FLIP] skip — Re divoriza 2.1.4 keeps ZOOM near-sync (Omble REC↔ZOOM lag shape detected "
                  "but not flipped)");
    else
        Log::info("[MST ZOOM FLIP] skip — no Omble REC↔ZOOM lag shape");
}

// The order of these lists decides the push order in the tree, which disagreeing neighbour is
// reported first and the order of the edges stored in the group. Sorting by keys, not by pointers,
// keeps results repeatable. Between two edges to the same neighbour the smaller rounded shift
// comes first, then the higher score.
void GroupBuilder::sortAdjacency()
{
    for (auto& entry : adjacency) {
        std::stable_sort(entry.second.begin(), entry.second.end(), [this](const GroupEdge& x, const GroupEdge& y) {
            const auto& bx = key(x.b);
            const auto& by = key(y.b);
            if (bx != by)
                return bx < by;
            const auto& ax = key(x.a);
            const auto& ay = key(y.a);
            if (ax != ay)
                return ax < ay;
            const long long sx = std::llround(x.exactShift), sy = std::llround(y.exactShift);
            if (sx != sy)
                return sx < sy;
            return x.score > y.score;
        });
    }
}

// Returns the links split into components, in an order that depends on their keys only. The sets
// come either from the union-find forest or, when iterative groups are in use and present, from
// their ids.
std::vector<std::vector<MediaLink*>> GroupBuilder::components()
{
    // Each component with the link it is keyed by: its root, or the first of its sorted list.
    std::vector<std::pair<MediaLink*, std::vector<MediaLink*>>> keyed;
    if (!ss.useIterativeGroups || ss.iterativeGroupOf.empty()) {
        LinkMap<std::vector<MediaLink*>> byRoot;
        for (auto& entry : parents) {
            MediaLink* root = SynchroSequence::linkFind(parents, entry.first);
            if (root)
                byRoot[root].push_back(entry.first);
        }
        for (auto& entry : byRoot)
            keyed.emplace_back(entry.first, std::move(entry.second));
    } else {
        std::map<int32_t, std::vector<MediaLink*>> byId;
        // Links without an iterative group each get an id of their own, counting down from INT_MAX
        // - 1, so they do not fall together into one group. This relies on the real ids staying
        // well below that range.
        int32_t fresh = INT_MAX;
        for (const auto& entry : ss.clipsByLink) {
            MediaLink* link = entry.first;
            // A sibling stays alone even if the iterative sync gave it a group, in line with
            // buildEdges, which gives it no edges.
            if (ss.siblingLinks.count(link)) {
                keyed.emplace_back(link, std::vector<MediaLink*>{link});
                continue;
            }
            auto it = ss.iterativeGroupOf.find(link);
            byId[it != ss.iterativeGroupOf.end() ? it->second : --fresh].push_back(link);
        }
        for (auto& entry : byId) {
            std::stable_sort(entry.second.begin(), entry.second.end(),
                             [this](MediaLink* x, MediaLink* y) { return key(x) < key(y); });
            MediaLink* first = entry.second.front();
            keyed.emplace_back(first, std::move(entry.second));
        }
    }
    // The maps above may hand over their entries in pointer or id order. This sort replaces that
    // order, and it also sets the order in which groups are built and numbered in the log.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [this](const auto& x, const auto& y) { return key(x.first) < key(y.first); });
    std::vector<std::vector<MediaLink*>> out;
    for (auto& entry : keyed)
        out.push_back(std::move(entry.second));
    return out;
}

// ---- spanning tree -----------------------------------------------------------------------

double GroupBuilder::priorityOf(const GroupEdge& edge) const
{
    // Decides which edge the tree tries first. The score is the base, with negative scores counted
    // as 0, and each rule below raises or lowers it independently of the others.
    double p = edge.score < 0.0f ? 0.0 : edge.score;
    // Two short clips of different cameras that match well tie the cameras together early.
    if (hasVideo(edge.a) && hasVideo(edge.b) && edge.score >= 0.95f) {
        const double da = durationOf(edge.a), db = durationOf(edge.b);
        if (da > 0.0 && da < 300.0 && db > 0.0 && db < 300.0) {
            const std::string fa = videoFamilyOf(edge.a), fb = videoFamilyOf(edge.b);
            if (!fa.empty() && !fb.empty() && fa != fb)
                p += 0.08;
        }
    }
    // Scales from 1/8 for a count of 1 to 7/8 for a count of 7, which would reach exactly 1 at 8,
    // so there is no jump where the damping ends.
    if (countIsDamped(edge.count))
        p *= edge.count * 0.125;
    // Weak edges between a video and a link without video fall behind quickly. A score of 0.8
    // gives 0.8 * 0.64 = 0.512, and with a count of 4 as well, half of that, 0.256.
    if (edge.score < 0.9f && hasVideo(edge.a) != hasVideo(edge.b))
        p *= static_cast<double>(edge.score) * edge.score;
    return p;
}

// True when x is to be taken after y.
bool GroupBuilder::frontierBefore(const Frontier& x, const Frontier& y) const
{
    // The queue takes its largest entry first, so at equal priority the larger key is taken before
    // the smaller one, and likewise the larger shift. The push order at the end settles all
    // remaining ties, so the sequence of placements is fully determined.
    if (x.priority != y.priority)
        return x.priority < y.priority;
    if (key(x.edge.b) != key(y.edge.b))
        return key(x.edge.b) < key(y.edge.b);
    if (key(x.edge.a) != key(y.edge.a))
        return key(x.edge.a) < key(y.edge.a);
    if (key(x.from) != key(y.from))
        return key(x.from) < key(y.from);
    const long long sx = std::llround(x.edge.exactShift), sy = std::llround(y.edge.exactShift);
    if (sx != sy)
        return sx < sy;
    return x.order > y.order;
}

// Lets the placed neighbours of dst judge a proposed position for it. Each predicts where dst
// should be through its own edge, and the proposal fails only if the disagreeing weight is greater
// than the agreeing weight together with the score of the proposing edge.
GroupBuilder::VoteResult GroupBuilder::consistencyVote(MediaLink* src, MediaLink* dst, const GroupEdge& edge,
                                                       int64_t proposal, const LinkMap<int64_t>& solved)
{
    VoteResult result;
    double agreeWeight = 0.0, disagreeWeight = 0.0;
    int agreeCount = 0;
    for (const GroupEdge& n : edgesOf(dst)) {
        auto placed = solved.find(n.b);
        if (placed == solved.end()) {
            Log::info("[CONSISTENCY DETAIL] %s: neighbor %s NOT PLACED (skipped)", nameOf(dst), nameOf(n.b));
            continue;
        }
        // The edge n leads from dst to the neighbour, so its shift is subtracted to get back to
        // dst. A neighbour at 500 with a shift of 120 predicts 380.
        const int64_t predicted = placed->second - std::llround(n.exactShift);
        const int64_t delta = std::llabs(proposal - predicted);
        double w = std::max(static_cast<double>(n.score), 0.001);
        // Recorders count a quarter more than videos, here and in microConsensus.
        if (audioOnly(n.b))
            w *= 1.25;
        const bool agree = delta <= kAgreeFrames;
        Log::info("[CONSISTENCY DETAIL] %s: neighbor %s predicted=%lld proposed=%lld delta=%lld w=%.4f %s", nameOf(dst),
                  nameOf(n.b), static_cast<long long>(predicted), static_cast<long long>(proposal),
                  static_cast<long long>(delta), w, agree ? "AGREE" : "DISAGREE");
        if (agree) {
            ++agreeCount;
            agreeWeight += w;
        } else {
            if (result.disagreeCount == 0) {
                result.firstDisagree = n.b;
                result.firstPredicted = predicted;
            }
            ++result.disagreeCount;
            disagreeWeight += w;
        }
    }
    // Without a contradiction the proposal passes at once, also when dst has no other placed
    // neighbour, and no summary is logged.
    if (result.disagreeCount == 0)
        return result;

    // The link the proposal came from is placed, so the reverse edge has already voted in
    // agreement, and the edge's score is added on top. Coming from a recorder with score 0.9 this
    // gives 0.9 * 1.25 + 0.9 = 2.025, so two disagreeing videos at 0.95, together 1.9, do not stop
    // it. An exact tie passes.
    const double own = std::max(static_cast<double>(edge.score), 0.001) + agreeWeight;
    result.pass = !(disagreeWeight > own);
    if (!result.pass)
        Log::info("[CONSISTENCY REJECT] %s -> %s proposed=%lld but %s predicts=%lld (delta=%lld, threshold=%lld)",
                  nameOf(src), nameOf(dst), static_cast<long long>(proposal), nameOf(result.firstDisagree),
                  static_cast<long long>(result.firstPredicted),
                  static_cast<long long>(proposal - result.firstPredicted), static_cast<long long>(kAgreeFrames));
    Log::info("[CONSISTENCY VOTE] %s: agree=%.4f (%d) disagree=%.4f (%d) -> %s", nameOf(dst), own, agreeCount + 1,
              disagreeWeight, result.disagreeCount, result.pass ? "PASS" : "REJECT");
    return result;
}

// Grows the placements outwards from the first link, taking the best waiting edge each time as in
// Prim's algorithm, but with a vote before each placement. A link that no edge can place is left
// out of solved, and recover may still find it a position.
void GroupBuilder::spanningTree(SynchroClipGroup& group)
{
    if (group.links.empty())
        return;
    auto later = [this](const Frontier& x, const Frontier& y) { return frontierBefore(x, y); };
    std::priority_queue<Frontier, std::vector<Frontier>, decltype(later)> frontier(later);
    auto push = [&](MediaLink* from, const GroupEdge& edge) {
        frontier.push(Frontier{edge, from, priorityOf(edge), pushes++});
    };

    // The first link defines position 0 and the others are solved relative to it. recover depends
    // on this choice, since it measures its expected positions from the same link.
    MediaLink* seed = group.links.front();
    group.solved[seed] = 0;
    group.solvedExact[seed] = 0.0;
    for (const GroupEdge& edge : edgesOf(seed))
        push(seed, edge);

    while (!frontier.empty()) {
        const Frontier top = frontier.top();
        frontier.pop();
        MediaLink* src = top.from;
        MediaLink* dst = top.edge.b;
        // The same link can be queued through several edges; once the best of them has placed it,
        // the rest are dropped here.
        if (group.solved.count(dst))
            continue;
        // Continues from the unrounded position so that rounding errors do not add up along a
        // chain. Three steps of 10.4 frames end at 31.2, stored as 31; rounding after each step
        // would give 30.
        auto exact = group.solvedExact.find(src);
        const double base =
            exact != group.solvedExact.end() ? exact->second : static_cast<double>(group.solved[src]);
        const int64_t proposal = std::llround(base + top.edge.exactShift);

        const VoteResult vote = consistencyVote(src, dst, top.edge, proposal, group.solved);
        // Only this edge is dropped. Another edge to dst, already queued or pushed later, can
        // still place it, and by then more neighbours may be there to vote.
        if (!vote.pass)
            continue;
        if (vote.disagreeCount > 0 && isShortVideo(dst) && !inSelectedPair(dst) && audioOnly(src)) {
            Log::info("[CONSISTENCY REJECT] %s -> %s never-SELECTED short recorder DISAGREE vs %s (delta=%lld)",
                      nameOf(src), nameOf(dst), nameOf(vote.firstDisagree),
                      static_cast<long long>(proposal - vote.firstPredicted));
            continue;
        }

        group.solved[dst] = proposal;
        group.solvedExact[dst] = base + top.edge.exactShift;
        Log::debug("[MST EDGE] %s -> %s shift=%lld srcPos=%lld dstPos=%lld score=%.4f", nameOf(src), nameOf(dst),
                   static_cast<long long>(std::llround(top.edge.exactShift)),
                   static_cast<long long>(group.solved[src]), static_cast<long long>(proposal),
                   static_cast<double>(top.edge.score));
        for (const GroupEdge& edge : edgesOf(dst))
            if (!group.solved.count(edge.b))
                push(dst, edge);
    }
}

// ---- repairs -----------------------------------------------------------------------------

void GroupBuilder::recover(SynchroClipGroup& group)
{
    // Places links the tree left out, but only where strong neighbours confirm the position the
    // link already has on the timeline. Both the link and the first link of the group need a known
    // origin for that comparison.
    if (group.links.empty())
        return;
    MediaLink* seed = group.links.front();
    auto seedOrigin = ss.nleOrigin.find(seed);
    // A link placed here can serve as a neighbour for the links after it; the second pass gives
    // the ones before it the same chance.
    for (int pass = 0; pass < 2; ++pass) {
        bool placedAny = false;
        for (MediaLink* link : group.links) {
            if (group.solved.count(link) || seedOrigin == ss.nleOrigin.end())
                continue;
            auto origin = ss.nleOrigin.find(link);
            const std::vector<GroupEdge>& edges = edgesOf(link);
            if (origin == ss.nleOrigin.end() || edges.empty())
                continue;
            // Distance from the first link on the timeline. It can be compared with solved
            // positions because the tree put that link at 0.
            const int64_t expected = origin->second - seedOrigin->second;

            std::vector<Vote> votes;
            for (const GroupEdge& n : edges) {
                if (n.score < 0.95f || countIsDamped(n.count))
                    continue;
                auto placed = group.solved.find(n.b);
                if (placed == group.solved.end())
                    continue;
                const int64_t candidate = placed->second - std::llround(n.exactShift);
                // Only candidates within 12 frames of the timeline position are kept. The count
                // adds up to 1 to the weight, reached at 300: a score of 0.96 with a count of 150
                // weighs 1.46.
                if (std::llabs(candidate - expected) <= 12)
                    votes.push_back({candidate, n.score + std::min(1.0, n.count / 300.0)});
            }
            if (votes.empty())
                continue;

            std::stable_sort(votes.begin(), votes.end(), [](const Vote& x, const Vote& y) {
                if (x.position != y.position)
                    return x.position < y.position;
                return x.weight > y.weight;
            });
            // The heaviest window of votes within 4 frames of its first, weighted mean.
            int64_t best = votes.front().position;
            double bestWeight = -1.0;
            // Tries each vote as the start of a window. Votes at 100, 102 and 110 with weights
            // 1.4, 1.2 and 1.9 give the first window a weight of 2.6, which beats 1.9 for the
            // last, and the mean comes out at 101. On equal weights the earlier window stays.
            for (size_t i = 0; i < votes.size(); ++i) {
                double w = 0.0;
                int64_t sum = 0;
                for (size_t j = i; j < votes.size() && votes[j].position - votes[i].position <= 4; ++j) {
                    w += votes[j].weight;
                    sum += std::llround(static_cast<double>(votes[j].position) * votes[j].weight);
                }
                if (w > bestWeight && w > 0.0) {
                    best = std::llround(static_cast<double>(sum) / w);
                    bestWeight = w;
                }
            }
            group.solved[link] = best;
            placedAny = true;
            Log::info("[MST RECOVER] %s original=%lld recovered=%lld votes=%zu", nameOf(link),
                      static_cast<long long>(expected), static_cast<long long>(best), votes.size());
        }
        if (!placedAny)
            break;
    }
}

// Moves links that sit far from where most of their neighbours' weight puts them, and tells
// whether any link moved. The first link of the group can move here too, unlike in microConsensus.
bool GroupBuilder::consensusPass(SynchroClipGroup& group)
{
    // Votes are read from group.solved and moves are written to this copy, so every link is judged
    // against the same positions and the order of links does not affect the outcome.
    LinkMap<int64_t> next = group.solved;
    bool moved = false;
    for (MediaLink* link : group.links) {
        auto current = group.solved.find(link);
        const std::vector<GroupEdge>& edges = edgesOf(link);
        if (current == group.solved.end() || edges.empty())
            continue;
        std::vector<Vote> votes;
        for (const GroupEdge& n : edges) {
            auto placed = group.solved.find(n.b);
            if (placed != group.solved.end())
                votes.push_back({placed->second - std::llround(n.exactShift),
                                 std::max(static_cast<double>(n.score), 0.001)});
        }
        // With two votes there is no majority to tell which of them is off.
        if (votes.size() < 3)
            continue;
        std::stable_sort(votes.begin(), votes.end(),
                         [](const Vote& x, const Vote& y) { return x.position < y.position; });
        double total = 0.0;
        for (const Vote& v : votes)
            total += v.weight;
        // Weighted median: the first position at which half the total weight is reached. Equal
        // weights at 10, 900 and 910 give 900, so a single stray vote does not pull it the way it
        // would pull a mean.
        int64_t median = votes.back().position;
        double running = 0.0;
        for (const Vote& v : votes) {
            running += v.weight;
            if (running >= 0.5 * total) {
                median = v.position;
                break;
            }
        }

        const int64_t now = current->second;
        const int64_t diff = std::llabs(now - median);
        if (diff <= 199)
            continue;
        // The window is 600 frames for moderate distances and a third of the distance beyond 1802,
        // where it starts at 601, so there is no jump. In that upper range the windows around the
        // median and the current position cannot overlap; at shorter distances one vote may count
        // for both.
        const int64_t window = diff > 1802 ? diff / 3 : 600;
        size_t medianVotes = 0;
        double medianWeight = 0.0, currentWeight = 0.0, weighted = 0.0;
        for (const Vote& v : votes) {
            if (std::llabs(v.position - median) <= window) {
                ++medianVotes;
                medianWeight += v.weight;
                weighted += static_cast<double>(v.position) * v.weight;
            }
            if (std::llabs(v.position - now) <= window)
                currentWeight += v.weight;
        }
        // Moving needs at least two votes near the median and a lead of 0.1 over the weight near
        // the current position. From 0, with votes at 10, 900 and 910 of weight 0.9 each, it is
        // 1.8 against 0.9, and the link moves to 905.
        if (medianVotes < 2 || medianWeight < currentWeight + 0.1)
            continue;
        const int64_t moveTo = std::llround(weighted / std::max(medianWeight, 0.001));
        next[link] = moveTo;
        moved = true;
        Log::info("[CONSENSUS SHIFT] %s %lld -> %lld medianVotes=%zu medianWeight=%.3f currentWeight=%.3f",
                  nameOf(link), static_cast<long long>(now), static_cast<long long>(moveTo), medianVotes, medianWeight,
                  currentWeight);
    }
    if (moved)
        group.solved = std::move(next);
    return moved;
}

// Corrects errors of one or two frames by the weighted mean of all placed neighbours. It runs
// after consensusPass, because a neighbour that is far off would distort a plain mean. As there,
// moves go to a copy, so links do not influence each other within the pass.
void GroupBuilder::microConsensus(SynchroClipGroup& group)
{
    LinkMap<int64_t> next = group.solved;
    // Starts at the second link, so the first one stays put as the reference for the others.
    for (size_t i = 1; i < group.links.size(); ++i) {
        MediaLink* link = group.links[i];
        auto current = group.solved.find(link);
        const std::vector<GroupEdge>& edges = edgesOf(link);
        if (current == group.solved.end() || edges.empty())
            continue;
        int count = 0;
        double total = 0.0, sum = 0.0;
        for (const GroupEdge& n : edges) {
            auto placed = group.solved.find(n.b);
            if (placed == group.solved.end())
                continue;
            double w = std::max(static_cast<double>(n.score), 0.001);
            if (audioOnly(n.b))
                w *= 1.25;
            ++count;
            total += w;
            // Uses the unrounded shift, unlike the other votes, because the fraction of the mean
            // is what the decision below is based on.
            sum += (static_cast<double>(placed->second) - n.exactShift) * w;
        }
        if (count < 3 || total < 0.001)
            continue;
        const double mean = sum / total;
        const int64_t moveTo = std::llround(mean);
        const int64_t delta = moveTo - current->second;
        const double frac = mean - std::floor(mean);
        // A mean near the middle between two frames says nothing about which one is right.
        if ((delta == 1 || delta == -1 || delta == 2 || delta == -2) && std::fabs(frac - 0.5) >= 0.2) {
            next[link] = moveTo;
            Log::debug("[MICRO-CONSENSUS] %s %lld -> %lld (delta=%+lld votes=%d frac=%.3f)", nameOf(link),
                       static_cast<long long>(current->second), static_cast<long long>(moveTo),
                       static_cast<long long>(delta), count, frac);
        }
    }
    group.solved = std::move(next);
}

// ---- orientation, anchor, ejection -------------------------------------------------------

void GroupBuilder::orient(SynchroClipGroup& group)
{
    // A group's solved positions may run mirrored to the timeline. If the votes for mirrored
    // outnumber those for natural, and no long recorder holds the direction, all positions are
    // negated; a tie keeps them as they are. Any origin of 0 added by the lookup is then also
    // visible to anchor.
    long long mirror = 0, natural = 0;
    // Looking a member up gives it an origin of 0 when it has none.
    classic::voteGroupOrientation(
        group, [this](MediaLink* link) -> int64_t& { return ss.nleOrigin[link]; }, mirror, natural);
    if (mirror <= natural || classic::longRecorderKeepsDirection(group, kLongRecorderSeconds, mirror, natural))
        return;
    for (auto& entry : group.solved)
        entry.second = -entry.second;
}

// Chooses which solved position becomes 0 and shifts the placed members by it. It must follow
// orient, since negating the positions changes which member comes first.
void GroupBuilder::anchor(SynchroClipGroup& group)
{
    bool haveAnchor = false;
    int64_t anchorValue = 0;
    auto smallestSolved = [&group](int64_t& out) {
        bool any = false;
        // Goes through the links rather than through solved, so only members of the group can set
        // the minimum. When none is placed it returns false and leaves out untouched.
        for (MediaLink* link : group.links) {
            auto it = group.solved.find(link);
            if (it != group.solved.end() && (!any || it->second < out)) {
                out = it->second;
                any = true;
            }
        }
        return any;
    };

    // Without iterative groups the anchor is the placed member with the smallest origin that is
    // not negative, and the order key settles ties. If no member qualifies, or with iterative
    // groups, the smallest solved position is used.
    if (!ss.useIterativeGroups) {
        MediaLink* anchorLink = nullptr;
        for (MediaLink* link : group.links) {
            if (!group.solved.count(link))
                continue;
            auto origin = ss.nleOrigin.find(link);
            if (origin == ss.nleOrigin.end() || origin->second < 0)
                continue;
            if (!anchorLink || origin->second < ss.nleOrigin[anchorLink] ||
                (origin->second == ss.nleOrigin[anchorLink] && ss.mediaLinkOrderLess(link, anchorLink)))
                anchorLink = link;
        }
        if (anchorLink) {
            anchorValue = group.solved[anchorLink];
            haveAnchor = true;
        } else {
            haveAnchor = smallestSolved(anchorValue);
        }
    } else {
        haveAnchor = smallestSolved(anchorValue);
    }

    group.strength = 0.0f;
    // Done before the early return, so a group without an anchor has a strength as well. The
    // lookup adds a ratio of 0 for a link that had none.
    for (MediaLink* link : group.links)
        group.strength = std::max(group.strength, ss.crossRatio[link]);

    if (!haveAnchor)
        return;
    int below = 0;
    for (MediaLink* link : group.links) {
        auto it = group.solved.find(link);
        if (it != group.solved.end() && it->second < anchorValue)
            ++below;
    }
    // One member before the anchor is accepted and keeps its negative position, which
    // ejectAndStore may act on. With two or more the anchor itself is doubted: for 0, -50 and -80
    // the smallest becomes the anchor, and the positions turn into 80, 30 and 0.
    if (below >= 2) {
        smallestSolved(anchorValue);
        Log::info("[ANCHOR FALLBACK] NLE anchor would make %d clips negative, using min-solved instead", below);
    }
    for (MediaLink* link : group.links) {
        auto it = group.solved.find(link);
        if (it != group.solved.end())
            it->second -= anchorValue;
    }
}

// The group is finished in a local value and appended last, so the singletons appended before
// it never move a group that is still being worked on.
void GroupBuilder::ejectAndStore(SynchroClipGroup group)
{
    // Collected first and removed in a second loop, because erasing from group.links while going
    // through it would invalidate the iteration.
    std::vector<MediaLink*> ejected;
    for (MediaLink* link : group.links) {
        auto it = group.solved.find(link);
        // Videos and recorders longer than 1800 seconds keep a negative position. A recorder of
        // unknown length counts as 0 seconds and is ejected like a short one.
        if (it != group.solved.end() && it->second < 0 && audioOnly(link) &&
            durationOf(link) <= kLongRecorderSeconds)
            ejected.push_back(link);
    }
    for (MediaLink* link : ejected) {
        auto origin = ss.nleOrigin.find(link);
        Log::info("[GROUP EJECT] %s solved=%lld -> singleton (nle=%lld)", nameOf(link),
                  static_cast<long long>(group.solved[link]),
                  static_cast<long long>(origin != ss.nleOrigin.end() ? origin->second : -999));
        group.solved.erase(link);
        group.links.erase(std::find(group.links.begin(), group.links.end(), link));

        // The ejected link starts afresh at 0 in a group of its own, with its own ratio as
        // strength instead of the maximum of the group it left.
        SynchroClipGroup single;
        single.links.push_back(link);
        single.solved[link] = 0;
        auto ratio = ss.crossRatio.find(link);
        single.strength = ratio != ss.crossRatio.end() ? ratio->second : 0.0f;
        ss.groups.push_back(std::move(single));
    }

    std::string members;
    for (MediaLink* link : group.links) {
        if (!fileOf(link))
            continue;
        if (!members.empty())
            members += ' ';
        members += fileOf(link)->fileName;
    }
    // The number is the index at the moment of appending. buildClipGroups sorts the groups
    // afterwards, so it need not match the final position.
    Log::info("[GROUP %zu] links=%zu strong=%.4f members=%s", ss.groups.size(), group.links.size(),
              static_cast<double>(group.strength), members.c_str());
    ss.groups.push_back(std::move(group));
}

// Takes one component through all steps, in an order that matters: the repairs need the tree's
// placements, orient needs the repaired positions, anchor the final direction, and the ejection
// the negative positions that anchoring leaves.
void GroupBuilder::buildGroup(std::vector<MediaLink*> members)
{
    SynchroClipGroup group;
    // Puts the link with the smallest key first, which makes it the seed of the tree and the
    // reference in recover and microConsensus.
    std::stable_sort(members.begin(), members.end(), [this](MediaLink* x, MediaLink* y) { return key(x) < key(y); });
    group.links = std::move(members);

    spanningTree(group);
    recover(group);
    const size_t size = group.links.size();
    // Both the group and its placements must reach five, as a majority among fewer links says
    // little. The second pass runs only if the first moved something, so that links can respond to
    // their neighbours' new positions.
    if (size >= 5 && group.solved.size() >= 5)
        if (consensusPass(group))
            consensusPass(group);
    if (size >= 3 && group.solved.size() >= 3)
        microConsensus(group);

    // Keeps the edges whose far end has a position. Each list is walked from its owner, so a match
    // between two placed members appears twice, once in each direction.
    for (MediaLink* link : group.links)
        for (const GroupEdge& edge : edgesOf(link))
            if (group.solved.count(edge.b))
                group.edges.push_back(edge);
    orient(group);
    anchor(group);
    ejectAndStore(std::move(group));
}

}  // namespace

// ---- the synchro sequence ----------------------------------------------------------------

SynchroSequence::LinkOrderKey SynchroSequence::mediaLinkOrderKey(const MediaLink* link) const
{
    // A link without an origin sorts as if it were at 0, and one without a file gets id -1 and an
    // empty name, so every link has a key that can be compared.
    auto origin = nleOrigin.find(const_cast<MediaLink*>(link));
    const MediaFile* file = fileOf(link);
    return {origin != nleOrigin.end() ? origin->second : 0, file ? int64_t(file->id) : -1,
            file ? file->fileName : std::string()};
}

bool SynchroSequence::mediaLinkOrderLess(const MediaLink* a, const MediaLink* b) const
{
    return mediaLinkOrderKey(a) < mediaLinkOrderKey(b);
}

void SynchroSequence::loadSynchroCaches()
{
    // Drops the results of an earlier run before the clips and origins are rebuilt, as those
    // results are keyed by link. The ratios are cleared here but not in buildClipGroups, which
    // only ever raises them.
    crossRatio.clear();
    siblingLinks.clear();
    siblingPlacements.clear();
    groups.clear();
    unions.clear();
    classic::buildExactLinkMaps(sequence, clipsByLink, nleOrigin);
    classic::resortSequenceTracks(sequence);
}

// Entry point of the grouping. The accepted records make the edges, while the full table serves
// the sibling seats and is remembered for later use. Without a sequence it returns and leaves the
// existing groups as they are.
void SynchroSequence::buildClipGroups(const std::vector<MatchTableRecord>& records,
                                      const std::vector<MatchTableRecord>& recordTable, int hop, double fps,
                                      double rate)
{
    if (!sequence)
        return;
    // Only the address is kept, so the caller's table must stay alive and in place for as long as
    // allRecords is used.
    allRecords = &recordTable;
    // The clips and origins are loaded once and then reused; a later call with clipsByLink still
    // filled does not read the sequence again.
    if (clipsByLink.empty())
        loadSynchroCaches();
    siblingLinks.clear();
    siblingPlacements.clear();

    GroupBuilder builder(*this, hop, fps, rate);
    // Siblings come first because buildEdges leaves them out, and the lists must be sorted before
    // components are built into groups, as the tree's ties and logs follow their order.
    builder.seatSiblings(recordTable);
    builder.buildEdges(records);
    builder.checkLagShape(records);
    builder.sortAdjacency();
    const std::vector<std::vector<MediaLink*>> components = builder.components();

    groups.clear();
    for (const std::vector<MediaLink*>& component : components)
        builder.buildGroup(component);

    // Largest groups first, equal sizes by the key of their first link, and groups without links
    // at the end. The empty check also protects the calls to front() below.
    std::stable_sort(groups.begin(), groups.end(), [this](const SynchroClipGroup& x, const SynchroClipGroup& y) {
        if (x.links.empty() || y.links.empty())
            return !x.links.empty() && y.links.empty();
        if (x.links.size() != y.links.size())
            return x.links.size() > y.links.size();
        return mediaLinkOrderLess(x.links.front(), y.links.front());
    });
}
