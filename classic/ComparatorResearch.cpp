// Research variants of the classic comparator's rough stage: the windows searches, the V3 window
// scan and its candidate processing. The run's switches choose them (ComparatorSwitches).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "classic/Comparator.h"
#include "classic/ComparatorWords.h"
#include "model/Log.h"

using namespace comparator_words;

namespace {

// Largest count the uint16_t `votes` fields can hold; counts are kept in int and capped here
// before they are narrowed, so they can't wrap to a small number.
constexpr int kMaxVotes = 65535;

// One probe at or above the threshold: `p` is the word of the second sequence where the probe
// starts, not yet a shift.
struct ProbeHit {
    int p = 0;
    float sim = 0.0f;
};

// One vote for a shift, before the votes of a shift are summed.
struct ShiftVote {
    int shift = 0;
    float sim = 0.0f;
};

// `votes` stops at kMaxVotes while `count` goes on; below that cap the two are equal.
struct ShiftTotal {
    int shift = 0;
    int votes = 0;
    float scoreSum = 0.0f;
    float maxRate = 0.0f;
    int count = 0;
};

// Sums the votes per shift, in shift order; votes of one shift keep their order.
void sumVotes(std::vector<ShiftVote>& votes, std::vector<ShiftTotal>& out)
{
    // The loop below compares a vote only with the last total, so equal shifts must be adjacent.
    // Stability also fixes the order in which the floats are added, which keeps the sums
    // reproducible.
    std::stable_sort(votes.begin(), votes.end(),
                     [](const ShiftVote& x, const ShiftVote& y) { return x.shift < y.shift; });
    out.reserve(votes.size());
    for (const ShiftVote& v : votes) {
        if (out.empty() || out.back().shift != v.shift)
            out.push_back(ShiftTotal{v.shift, 0, 0.0f, 0.0f, 0});
        ShiftTotal& t = out.back();
        t.votes = std::min(t.votes + 1, kMaxVotes);
        t.scoreSum += v.sim;
        t.maxRate = std::max(t.maxRate, v.sim);
        ++t.count;
    }
}

// Half of the shorter sequence, at most 1000 words: a shorter length of 600 gives 300, and 2000 or
// more gives 1000. A one-word sequence gives 0, so the caller tests for an overlap below 1
// separately.
int minOverlapOf(int na, int nb)
{
    const int m = std::min(na, nb);
    return m < 2000 ? m / 2 : 1000;
}

}  // namespace

namespace comparator_words {

// Lays out groups of `passes` adjacent windows, with group starts `stride` windows apart. For n =
// 1000, F = 100 and passes = 3 there are 10 groups, and (10 - 3) / 9 is below 3, so the stride is
// 3 and the starts run 0, 100, ... 900 without gaps.
void spreadFragmentStarts(int n, int F, int passes, std::vector<int>& out)
{
    out.clear();
    // With passes below 1 the inner loop, which holds the only exit, would never run and the outer
    // one would not end. The caller gets an empty list for these inputs.
    if (F < 1 || n < F || passes < 1)
        return;
    const int groups = std::max(3, nearest(static_cast<double>(n) / F));
    const double stride =
        std::max(static_cast<double>(passes), (static_cast<double>(n) / F - passes) / (groups - 1));
    // Positions stay fractional until they are stored, so rounding errors do not add up. The first
    // position beyond n - F ends the whole layout, so each stored window fits within n words.
    for (double start = 0.0;; start += stride * F) {
        for (int k = 0; k < passes; ++k) {
            const double pos = start + static_cast<double>(k) * F;
            if (pos > n - F)
                return;
            out.push_back(nearest(pos));
        }
    }
}

}  // namespace comparator_words

// Slides fragments of the first sequence over the second and lets each cluster of hits vote for
// the shift p - t. The first form spreads `passes` fragments evenly; the second covers the
// sequence with groups of them, needs only two votes and scores by mean similarity alone. Rows are
// appended to `out`, while the probe statistics and `floor` are reset.
void Comparator::scanRoughWindows(const uint32_t* a, int na, const uint32_t* b, int nb,
                                  std::vector<MatchValueT<int>>& out, int bitsPerWord, int hop, bool secondForm)
{
    const MatcherSettings* ms = settingsOf(matcher);
    hop = std::max(1, hop);
    globalProbes = 0;
    globalScoreSum = 0.0;
    floor = 0.0f;
    const int F = refineWindowWords(matcher, hop);
    const int merge = halfSecondWords(matcher, hop);
    const int roughPasses = roughPassesOf(matcher);
    const int passes = std::max(3, roughPasses);
    // Integer division: 600 / 220 gives a step of 2 words. A setting smaller than the hop would
    // give 0 and the probe loop would not advance, hence the minimum of 1.
    const int probeStep = std::max(1, (ms ? ms->refineSearchRange : 600) / hop);
    const float threshold = ms ? ms->roughMatchThreshold : 0.675f;
    // The shifts that leave at least one word of overlap: na = 100 and nb = 80 give -99 to 79.
    const int lo = 1 - na;
    const int hi = nb - 1;
    int bitCount = 1;
    const uint32_t mask = roughMaskOf(bitsPerWord, bitCount);

    std::vector<int> starts;
    if (secondForm) {
        spreadFragmentStarts(na, F, passes, starts);
    } else {
        // For na = 1000, F = 100 and three passes the starts are 0, 450 and 900. When F reaches
        // na, each start is 0 and the same words vote once per pass. `passes` is at least 3, so
        // the divisor can't be 0.
        for (int k = 0; k < passes; ++k)
            starts.push_back(F < na ? std::min(nearest(static_cast<double>(k) * (na - F) / (passes - 1)), na - F) : 0);
    }

    std::vector<ProbeHit> hits;
    hits.reserve(static_cast<size_t>(std::max(0, nb)) / static_cast<size_t>(probeStep) + 2);
    // A fragment votes for a handful of peaks; room for them is made before the scan.
    std::vector<ShiftVote> votes;
    votes.reserve(starts.size() * 8);
    for (const int t : starts) {
        hits.clear();
        // If the second sequence is shorter than F, only position 0 is probed, with a window
        // shortened by `len` below.
        const int last = std::min(std::max(0, nb - F), t + hi);
        for (int p = std::max(0, t + lo); p <= last; p += probeStep) {
            const int len = std::min({F, na - t, nb - p});
            if (len < 1)
                break;
            const PairCount c = countPairs(a + t, b + p, len, mask);
            if (c.pairs == 0)
                continue;
            const float sim = similarity(c.diff, c.pairs, bitCount);
            if (sim < 0.0f)
                continue;
            // Probes under the threshold count too: the two totals describe the whole scan, not
            // just its hits.
            ++globalProbes;
            globalScoreSum += sim;
            if (sim >= threshold)
                hits.push_back(ProbeHit{p, sim});
        }
        // Neighbouring hits are one peak: each cluster votes once, at its best hit.
        for (size_t i = 0; i < hits.size();) {
            // The reach is measured from the first hit, even when a later one is better. With
            // merge = 25 and a first hit at 100, hits up to 125 join and one at 126 opens a new
            // cluster. On equal similarity the earlier hit stays.
            const int first = hits[i].p;
            ProbeHit best = hits[i];
            size_t j = i + 1;
            for (; j < hits.size() && hits[j].p <= first + merge; ++j)
                if (hits[j].sim > best.sim)
                    best = hits[j];
            i = j;
            const int shift = best.p - t;
            if (shift >= lo && shift <= hi)
                votes.push_back(ShiftVote{shift, best.sim});
        }
    }

    std::vector<ShiftTotal> totals;
    sumVotes(votes, totals);
    const int minOverlap = minOverlapOf(na, nb);
    // In the first form up to four configured passes need a vote from every fragment (one or two
    // configured passes still mean three fragments); from five on, four votes are enough.
    const int voteMin = secondForm ? 2 : (roughPasses < 5 ? passes : 4);
    std::vector<MatchValueT<int>> rows;
    for (const ShiftTotal& t : totals) {
        const int overlap = overlapAt(t.shift, na, nb);
        if (overlap < 1 || overlap < minOverlap || t.votes < voteMin)
            continue;
        const float rate = t.scoreSum / static_cast<float>(t.votes);
        // A fragment's clusters peak at different positions, so it votes at most once per shift
        // and the vote part stays within 0.3. At a rate of 0.7, four votes of six give 0.2 + 0.49
        // = 0.69, which passes a threshold of 0.675; four of eight give 0.64, which does not.
        const float score =
            secondForm ? rate : 0.3f * static_cast<float>(t.votes) / static_cast<float>(passes) + 0.7f * rate;
        if (score <= threshold)
            continue;
        MatchValueT<int> c;
        c.value = t.shift;
        c.score = score;
        c.votes = static_cast<uint16_t>(t.votes);
        c.scoreSum = t.scoreSum;
        c.maxRate = t.maxRate;
        c.overlap = overlap;
        c.blocks = t.count;
        rows.push_back(c);
    }
    // Each row has its own shift, so the last comparison settles all remaining ties and the cut
    // below keeps the same rows on each run.
    std::stable_sort(rows.begin(), rows.end(), [](const MatchValueT<int>& x, const MatchValueT<int>& y) {
        if (x.score != y.score)
            return x.score > y.score;
        if (x.votes != y.votes)
            return x.votes > y.votes;
        return x.value < y.value;
    });
    const size_t keep = std::min(rows.size(), static_cast<size_t>(secondForm ? 24 : 64));
    out.insert(out.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep));
    if (bothNamed(cacheA, cacheB))
        Log::debug("[ROUGH MY_RESEARCH WINDOWS%s] %s vs %s passes=%d timeFrag=%d merge=%d probeStep=%d rows=%zu "
                   "probes=%d scoreSum=%.4f",
                   secondForm ? "_V2" : "", nameOf(cacheA), nameOf(cacheB), passes, F, merge, probeStep, keep,
                   globalProbes, globalScoreSum);
}

// Compares all 32 bits of each word over whole blocks and appends a row for each shift that got a
// vote, with no minimum of votes or overlap. The filtering is left to processMatchesRoughV3, which
// also reads the `globalProbes` and `globalScoreSum` set here, so the scan has to come first.
void Comparator::scanRoughV3(const uint32_t* a, int na, const uint32_t* b, int nb,
                             std::vector<MatchValueT<int>>& out, int hop)
{
    const MatcherSettings* ms = settingsOf(matcher);
    hop = std::max(1, hop);
    globalProbes = 0;
    globalScoreSum = 0.0;
    floor = 0.0f;
    const double d = hop * 1000.0 / sampleRateOf(matcher);  // ms per word
    const double refineMs = ms ? ms->refineWindowSize : 750;
    const double roughMs = ms ? ms->roughWindowSize : 3000;
    const double rangeMs = ms ? ms->refineSearchRange : 600;
    double blockF = na < 24 ? 1.0 : static_cast<double>(na / 12);
    // At 220 samples and 11025 Hz a word lasts 19.95 ms, so 750 and 3000 ms limit the block to
    // 37.6 to 150.3 words; na = 1000 gives 83. The inner max keeps the upper limit from falling
    // below the lower one, which std::clamp does not allow.
    blockF = std::clamp(blockF, refineMs / d, std::max(roughMs / d, refineMs / d));
    // The whole number of words compared; window positions keep using the fractional `blockF`.
    const int blockI = std::max(1, static_cast<int>(blockF));
    const int G = std::max(1, roughPassesOf(matcher));
    const int groups = std::max(3, static_cast<int>(na * d / rangeMs));
    // Distance between group starts in words, never less than a group's own width, so groups do
    // not overlap. With na = 1000, blockF = 83, G = 3 and 33 groups, (12.05 - 3) / 32 is below 3,
    // so the stride is 249 words.
    const double stride = std::max(static_cast<double>(G), (na / blockF - G) / (groups - 1)) * blockF;
    const double width = G * blockF;
    const int bStep = std::max(1, ms ? ms->refineSubdivisions : 2);
    const int neighborhood = std::max(1, static_cast<int>(300.0 / d));
    const float threshold = ms ? ms->roughMatchThreshold : 0.675f;

    std::vector<double> groupStarts;
    std::vector<ProbeHit> hits;
    std::vector<ShiftVote> votes;
    // Without a whole block in the first sequence and more than a block in the second, nothing is
    // probed and no rows are added.
    if (na >= blockF && nb - blockI >= 1) {
        hits.reserve(static_cast<size_t>(nb / bStep) + 1);
        const size_t groupCount = static_cast<size_t>((na - blockF) / stride) + 2;
        groupStarts.reserve(groupCount);
        votes.reserve(groupCount * static_cast<size_t>(G) * 8);
        const double lastStart = na - blockF;
        for (double g = 0.0; g <= lastStart; g += stride) {
            groupStarts.push_back(g);
            for (int k = 0; k < G; ++k) {
                const double pos = g + k * blockF;
                // A later window would read past the end of the first sequence.
                if (pos > lastStart)
                    break;
                const uint32_t* wa = a + static_cast<int>(pos);
                hits.clear();
                for (int j = 0; j < nb - blockI; j += bStep) {
                    int diff = 0;
                    const uint32_t* wb = b + j;
                    for (int i = 0; i < blockI; ++i)
                        diff += std::popcount(wa[i] ^ wb[i]);
                    // Share of equal bits: 664 differing bits in a block of 83 words (2656 bits)
                    // give 0.75. Unrelated words come out near 0.5.
                    const float sim = 1.0f - static_cast<float>(diff) / static_cast<float>(32 * blockI);
                    ++globalProbes;
                    globalScoreSum += sim;
                    if (sim >= threshold)
                        hits.push_back(ProbeHit{j, sim});
                }
                // A cluster follows its best hit so far and takes what lies near it.
                for (size_t i = 0; i < hits.size();) {
                    // The reach moves with the best hit, unlike in scanRoughWindows. With a
                    // neighborhood of 15, a hit at 100 reaches 115; if a better one at 112 takes
                    // over, the cluster extends to 127.
                    ProbeHit ref = hits[i];
                    size_t n = i + 1;
                    for (; n < hits.size() && hits[n].p <= ref.p + neighborhood; ++n)
                        if (hits[n].sim > ref.sim)
                            ref = hits[n];
                    i = n;
                    // `pos` is fractional, and the cast drops the fraction towards zero: 100 -
                    // 37.6 becomes 62, and 20 - 37.6 becomes -17.
                    votes.push_back(ShiftVote{static_cast<int>(ref.p - pos), ref.sim});
                }
            }
        }
    }

    std::vector<ShiftTotal> totals;
    sumVotes(votes, totals);
    const size_t first = out.size();
    out.reserve(first + totals.size());
    for (const ShiftTotal& t : totals) {
        MatchValueT<int> c;
        c.value = t.shift;
        c.votes = static_cast<uint16_t>(t.votes);
        c.scoreSum = t.scoreSum;
        // A total exists only because of a vote, so the divisor is at least 1.
        c.score = t.scoreSum / static_cast<float>(t.votes);
        c.maxRate = t.maxRate;
        c.overlap = std::max(0, overlapAt(t.shift, na, nb));
        // Here `blocks` holds the block length in words, not a number of blocks;
        // processMatchesRoughV3 multiplies it by the votes to get the covered area.
        c.blocks = blockI;
        // The part of the first sequence that lies over the second at this shift, intersected with
        // each group's span. With na = 1000, nb = 800 and shift 300 it is words 0 to 500; groups
        // of 249 words at 0, 249 and 498 add 249 + 249 + 2 = 500.
        const double from = std::max(0, -t.shift);
        const double to = std::min(na, nb - t.shift);
        double mass = 0.0;
        for (const double g : groupStarts)
            mass += std::max(0.0, std::min(to, g + width) - std::max(from, g));
        c.areaMass = static_cast<int>(mass);
        out.push_back(c);
    }

    if (!bothNamed(cacheA, cacheB))
        return;
    Log::debug("[ROUGH MY_RESEARCH V3 SCAN] %s vs %s blockF=%.3f blockI=%d groups=%d windowsPerGroup=%d stride=%.3f "
               "width=%.3f bStep=%d neighborhood=%d rows=%zu probes=%d scoreSum=%.4f",
               nameOf(cacheA), nameOf(cacheB), blockF, blockI, groups, G, stride, width, bStep, neighborhood,
               out.size() - first, globalProbes, globalScoreSum);
    if (switches.traceResearchRank) {
        // The trace sorts a copy, so the order of `out` stays the same whether tracing is on or
        // off.
        std::vector<MatchValueT<int>> raw(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        std::stable_sort(raw.begin(), raw.end(), [](const MatchValueT<int>& x, const MatchValueT<int>& y) {
            if (x.votes != y.votes)
                return x.votes > y.votes;
            return x.scoreSum > y.scoreSum;
        });
        for (size_t i = 0; i < raw.size() && i < 20; ++i)
            Log::debug("[ROUGH MY_RESEARCH V3 RAW] %s vs %s rank=%zu shift=%d votes=%d scoreSum=%.4f matchRate=%.4f "
                       "maxRate=%.4f areaMass=%d",
                       nameOf(cacheA), nameOf(cacheB), i, raw[i].value, raw[i].votes, raw[i].scoreSum, raw[i].score,
                       raw[i].maxRate, raw[i].areaMass);
    }
}

// Turns the rows of scanRoughV3 into a ranked candidate list: merge, filter by votes, thin out by
// distance, grade. `candidates` is replaced by the survivors, and the best one and an alternative
// go to `rates`. If no peak survives, `rates` is left as it was.
void Comparator::processMatchesRoughV3(int nA, int nB)
{
    const MatcherSettings* ms = settingsOf(matcher);
    const int hop = std::max(1, roughHop);
    const int passes = std::max(1, roughPassesOf(matcher));
    const int window = refineWindowWords(matcher, hop);
    auto overlapOf = [&](int s) { return std::max(0, overlapAt(s, nA, nB)); };
    auto rateOf = [](const MatchValueT<int>& c) { return c.votes ? c.scoreSum / static_cast<float>(c.votes) : 0.0f; };

    // 1. Neighbours within 100 ms are one peak, led by the member of the highest score sum.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MatchValueT<int>& x, const MatchValueT<int>& y) { return x.value < y.value; });
    // With 19.95 ms per word this is 5 words.
    const int mergeWords = static_cast<int>(100.00000149 / (hop * 1000.0 / sampleRateOf(matcher)));
    std::vector<MatchValueT<int>> merged;
    merged.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size();) {
        size_t ref = i;
        int votes = candidates[i].votes;
        float sum = candidates[i].scoreSum;
        float best = candidates[i].maxRate;
        size_t j = i + 1;
        // The reach is counted from the current leader, so it moves on when a row with a higher
        // score sum takes over.
        for (; j < candidates.size() && candidates[j].value <= candidates[ref].value + mergeWords; ++j) {
            if (candidates[j].scoreSum > candidates[ref].scoreSum)
                ref = j;
            votes += candidates[j].votes;
            sum += candidates[j].scoreSum;
            best = std::max(best, candidates[j].maxRate);
        }
        // Shift, area mass and block length stay those of the leader; only votes, score sum and
        // best rate cover the cluster. `score` is out of step with them until step 6 sets it
        // again.
        MatchValueT<int> m = candidates[ref];
        m.votes = static_cast<uint16_t>(std::min(votes, kMaxVotes));
        m.scoreSum = sum;
        m.maxRate = best;
        merged.push_back(m);
        i = j;
    }

    // 3. Clarity against the global statistics of the scan.
    for (MatchValueT<int>& c : merged) {
        // Compares the rest of the scan with this peak, both as an excess over the 0.5 of
        // unrelated words. With 1000 probes summing to 520 and a peak of three votes summing to
        // 2.4, D is 300 and the clarity is 1 - 17.6 / 300 = 0.94. D is 0 when nothing was probed,
        // hence the guard.
        const double D = (rateOf(c) - 0.5) * globalProbes;
        c.clarity = std::abs(D) > 1e-6
                        ? static_cast<float>(1.0 - ((globalScoreSum - c.scoreSum) - 0.5 * globalProbes) / D)
                        : 0.0f;
    }
    // 2. The merged list stays whole for the alternative candidate.
    const std::vector<MatchValueT<int>> all = merged;
    // Votes are tested after merging, so three neighbouring shifts with one vote each can pass
    // together when three are needed. `all` has to be copied before this, since step 9 also looks
    // at peaks dropped here.
    merged.erase(std::remove_if(merged.begin(), merged.end(),
                                [&](const MatchValueT<int>& c) { return c.votes < passes; }),
                 merged.end());

    // 4. Of two peaks closer than half the first sequence, the weaker goes.
    const int64_t apart = nA < 2 ? 0 : nA / 2;
    // Each removal makes two other peaks neighbours, so the search starts again until no pair is
    // too close. With a distance of 500 and score sums 2, 3 and 2.5 at shifts 0, 400 and 800,
    // first 0 goes, then 800. On equal sums the lower shift stays.
    for (bool removed = true; removed;) {
        removed = false;
        for (size_t i = 0; i + 1 < merged.size(); ++i) {
            if (static_cast<int64_t>(merged[i + 1].value) - merged[i].value <= apart) {
                merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(
                                                  merged[i + 1].scoreSum <= merged[i].scoreSum ? i + 1 : i));
                removed = true;
                break;
            }
        }
    }

    // 5. Research ranking.
    auto areaOf = [&](const MatchValueT<int>& c, int votes) {
        // Share of the area that the votes cover: 3 votes of 83 words over a mass of 500 give
        // 0.498. Rows without a block length or mass fall back to the refine window and the plain
        // overlap. `votes` is a parameter because step 9 passes the published count instead of the
        // stored one.
        const int block = c.blocks >= 1 ? c.blocks : window;
        const int mass = c.areaMass >= 1 ? c.areaMass : overlapOf(c.value);
        if (mass < 1 || votes == 0)
            return 0.0f;
        return clamp01(static_cast<float>(votes) * block / static_cast<float>(mass));
    };
    auto gradeOf = [&](const MatchValueT<int>& c) {
        const float rate = c.votes ? rateOf(c) : c.score;
        return reDivorizaRoughGrade(rate, c.votes, c.maxRate > 0.0f ? c.maxRate : rate, areaOf(c, c.votes), passes);
    };
    std::vector<std::pair<float, MatchValueT<int>>> ranked;
    ranked.reserve(merged.size());
    for (const MatchValueT<int>& c : merged)
        ranked.emplace_back(gradeOf(c), c);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first)
            return x.first > y.first;
        if (x.second.scoreSum != y.second.scoreSum)
            return x.second.scoreSum > y.second.scoreSum;
        return x.second.value < y.second.value;
    });
    candidates.clear();
    for (auto& r : ranked) {
        // The grade decides only the order; the candidate itself carries the mean similarity of
        // its merged peak. Both lists stay in the same order, which the trace below needs to pair
        // grades with candidates.
        r.second.score = rateOf(r.second);  // 6.
        candidates.push_back(r.second);
    }
    if (candidates.empty())
        return;

    // 7. Traces.
    const MatchValueT<int>& front = candidates[0];
    const bool named = bothNamed(cacheA, cacheB);
    if (named) {
        Log::debug("[ROUGH MY_RESEARCH V3 RANK] %s vs %s rows=%zu shift=%d votes=%d scoreSum=%.4f matchRate=%.4f "
                   "maxRate=%.4f areaMass=%d area=%.4f clarity=%.4f probes=%d",
                   nameOf(cacheA), nameOf(cacheB), candidates.size(), front.value, front.votes, front.scoreSum,
                   front.score, front.maxRate, front.areaMass, areaOf(front, front.votes), front.clarity,
                   globalProbes);
        if (switches.shadowAcceptance) {
            // The acceptance is only logged: no candidate is dropped and no rate changes because
            // of it.
            const float accept = ms ? ms->finalGradeThreshold : 0.5f;
            const int limit = switches.candidateLimit(8);
            for (size_t i = 0; i < ranked.size() && static_cast<int>(i) < limit; ++i) {
                const MatchValueT<int>& c = candidates[i];
                Log::debug("[SHADOW ACCEPT] %s vs %s rank=%d shift=%d matchRate=%.4f votes=%d maxRate=%.4f "
                           "area=%.4f clarity=%.4f grade=%.4f accept=%d",
                           nameOf(cacheA), nameOf(cacheB), static_cast<int>(i), c.value, c.score, c.votes,
                           c.maxRate > 0.0f ? c.maxRate : c.score, areaOf(c, c.votes), c.clarity, ranked[i].first,
                           ranked[i].first >= accept ? 1 : 0);
            }
        }
    }

    // 8.
    const int offset = spansRestricted ? spanOffset : 0;
    // Only the published shifts get the span offset; those in `candidates` stay relative to the
    // words that were scanned.
    rates.roughRate = front.score;
    rates.roughShift = front.value + offset;

    // 9. An alternative nearer to shift 0, which may be one vote short of a candidate.
    const int nearMiss = std::max(1, passes - 1);
    const MatchValueT<int>* alt = nullptr;
    const int64_t frontDistance = std::abs(static_cast<int64_t>(front.value));
    for (const MatchValueT<int>& c : all) {
        const int64_t distance = std::abs(static_cast<int64_t>(c.value));
        // The alternative must lie at less than half the front's distance from 0, rounded down: a
        // front at 301 admits distances up to 149. A front at 0 or 1 word from it admits none, and
        // the second-ranked candidate is used instead, if there is one.
        if (c.votes < nearMiss || c.value == front.value || distance >= frontDistance / 2)
            continue;
        const int64_t altDistance = alt ? std::abs(static_cast<int64_t>(alt->value)) : 0;
        if (!alt || distance < altDistance || (distance == altDistance && c.scoreSum > alt->scoreSum))
            alt = &c;
    }
    if (!alt && candidates.size() > 1)
        alt = &candidates[1];
    if (!alt)
        return;
    const float altRate = rateOf(*alt);
    // A peak one vote short is published with the full count: with three passes, two votes appear
    // as three, and `altArea` is computed from three. `altRate` still divides by the real votes.
    const bool raised = alt->votes >= nearMiss && alt->votes < passes;
    const int published = raised ? passes : alt->votes;
    rates.altShift = alt->value + offset;
    rates.altRate = altRate;
    rates.altMaxRate = alt->maxRate > 0.0f ? alt->maxRate : altRate;
    rates.altVotes = static_cast<uint16_t>(std::min(published, kMaxVotes));
    rates.altClarity = clamp01(alt->clarity);
    rates.altArea = areaOf(*alt, published);
    Log::debug("[ROUGH ALT] %s vs %s primary=%d alt=%d votes=%d pubVotes=%d matchRate=%.4f area=%.4f "
               "(nearMissVotes=%d nearMiss=%d)",
               nameOr(cacheA, "?"), nameOr(cacheB, "?"), rates.roughShift, rates.altShift, alt->votes, published,
               altRate, rates.altArea, nearMiss, raised ? 1 : 0);
}

// Uses the same fragment layout and probe step as the second form of scanRoughWindows but collects
// no votes or rows: only the two probe totals change.
void Comparator::roughGlobalStatistics(const uint32_t* a, int na, const uint32_t* b, int nb, int bitsPerWord,
                                       int hop)
{
    const MatcherSettings* ms = settingsOf(matcher);
    hop = std::max(1, hop);
    globalProbes = 0;
    globalScoreSum = 0.0;
    const int W = refineWindowWords(matcher, hop);
    const int passes = std::max(3, roughPassesOf(matcher));
    const int probeStep = std::max(1, (ms ? ms->refineSearchRange : 600) / hop);
    const int lo = 1 - na;
    const int hi = nb - 1;
    int bitCount = 1;
    const uint32_t mask = roughMaskOf(bitsPerWord, bitCount);
    std::vector<int> starts;
    spreadFragmentStarts(na, W, passes, starts);
    for (const int t : starts) {
        // Only whole windows are compared here, so a second sequence shorter than W yields no
        // probes and both totals stay 0.
        const int last = std::min(t + hi, nb - W);
        for (int p = std::max(0, t + lo); p <= last; p += probeStep) {
            const PairCount c = countPairs(a + t, b + p, W, mask);
            if (c.pairs == 0)
                continue;
            const float sim = similarity(c.diff, c.pairs, bitCount);
            if (sim >= 0.0f) {
                ++globalProbes;
                globalScoreSum += sim;
            }
        }
    }
}
