/*
 * Compares the fingerprints of two clips and finds the time shifts at which they match best.
 * Settings mode 0 runs the rough pass, which slides windows of the dynamic clip over whole
 * non-muted stretches of the static one, and other modes run the refine pass, which searches only
 * a margin around the present placement. Both go through prepare, a scan that collects votes per
 * shift, a processing step that filters and ranks them, and fillMatchInfo, which grades them into
 * rates. The steps share member state, so they must run in that order. Shifts are counted in
 * fingerprint words, static minus dynamic, until fillMatchInfo turns them into milliseconds.
 */
#include "rules/RulesComparator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rules/RulesBridge.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSequence.h"
#include "xml/TarveloSync.h"

namespace rules {

namespace {

// A shared static object, so callers can bind a reference to it when a cache has no data.
const std::deque<SpanT<int>>& noSpans()
{
    static const std::deque<SpanT<int>> s_empty;
    return s_empty;
}

// The flag is only polled and orders no other data, so relaxed loading is enough.
bool cancelRequested()
{
    return g_tarveloCancel.load(std::memory_order_relaxed);
}

// Non-muted stretches of a media: the gaps between the muted spans, up to endMs.
void nonMutedStretches(const std::deque<SpanT<int>>& muted, int endMs, std::vector<SpanT<int>>& out)
{
    out.clear();
    int from = 0;
    for (const SpanT<int>& m : muted) {
        out.push_back({from, m.start});
        from = m.end;
    }
    out.push_back({from, endMs});
}

// Points at the first cache block that overlaps range and clips range to it; null when none.
const uint32_t* clipToBlock(const RCacheSource* source, SynchroCache* cache, SpanT<int>& range,
                            const uint32_t** blockWords, SpanT<int>* block)
{
    const RCacheData* data = source ? source->cacheData(cache) : nullptr;
    if (!data)
        return nullptr;
    for (const RCacheBlock& b : data->blocks) {
        const int lo = std::max(b.from, range.start);
        const int hi = std::min(b.to, range.end);
        // Ranges are half open, so blocks that merely touch do not count. Block 100-200 with range
        // 150-260 leaves 150-200 and returns a pointer to word 50 of the block. The range is
        // untouched when nothing overlaps.
        if (lo < hi) {
            range = {lo, hi};
            if (blockWords) {
                *blockWords = b.words.data();
                *block = {b.from, b.to};
            }
            return b.words.data() + (lo - b.from);
        }
    }
    return nullptr;
}

// Rounds halves upward for both signs: at 25 fps, 20 ms is half a frame and gives 1, while -20 ms
// gives 0.
int frameCount(int shiftMs, double fps)
{
    return static_cast<int>(std::floor(shiftMs * fps / 1000.0 + 0.5));
}

// What every comparison starts from: the pair, the spans compared and fresh counts.
void startComparison(RComparator& c, RClip* d, RClip* s, SpanT<int> dSpan, SpanT<int> sSpan)
{
    c.dyn = d;
    c.stat = s;
    c.dynSpan = dSpan;
    c.statSpan = sSpan;
    c.dynStartMs = d->start;
    c.statStartMs = s->start;
    c.dynCache = d->cache;
    c.statCache = s->cache;
    c.active = true;
    c.commonVotesCount = 0;
    c.comparedCount = 0;
    c.similaritySum = 0.0f;
}

}  // namespace

// Needs the list in ascending shift order. Distance is measured from the strongest entry so far,
// so a run can span more than maxDistance: with a limit of 3, shifts 10, 12 and 15 with sums 1, 5
// and 2 become one entry at 12 with sum 8. Other fields, such as cross, come from the strongest
// entry.
void comparatorMergeCloseShifts(std::vector<RComparatorProcessed>& list, int maxDistance)
{
    std::vector<RComparatorProcessed> out;
    out.reserve(list.size());
    size_t runStart = 0;
    while (runStart < list.size()) {
        size_t best = runStart;
        size_t end = runStart + 1;
        while (end < list.size() && list[end].shiftWords - list[best].shiftWords <= maxDistance) {
            if (list[end].sum > list[best].sum)
                best = end;
            ++end;
        }
        RComparatorProcessed merged = list[best];
        for (size_t i = runStart; i < end; ++i) {
            if (i == best)
                continue;
            merged.count = static_cast<uint16_t>(merged.count + list[i].count);
            merged.sum += list[i].sum;
            merged.max = std::max(merged.max, list[i].max);
        }
        out.push_back(merged);
        runStart = end;
    }
    list.swap(out);
}

// Unlike the merge, the weaker neighbour is dropped and its votes are lost. With a limit of 5,
// shifts 0, 4, 8 and 20 with sums 3, 9, 2 and 1 leave 4 and 20. The list must ascend by shift, and
// on equal sums the earlier entry stays.
void comparatorSuppressNeighbours(std::vector<RComparatorProcessed>& list, int maxDistance)
{
    if (list.empty())
        return;
    size_t cur = 0;  // survivors are compacted to the front; list[cur] is the current entry
    for (size_t next = 1; next < list.size(); ++next) {
        if (list[next].shiftWords - list[cur].shiftWords <= maxDistance) {
            if (list[next].sum > list[cur].sum)
                list[cur] = list[next];
        } else {
            list[++cur] = list[next];
        }
    }
    list.resize(cur + 1);
}

std::string qtNum(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string qq(const std::string& s)
{
    return "\"" + s + "\"";
}

RComparator::RComparator(RRulesMatcher* m) : matcher(m)
{
    mode = matcher->searchMode;
    pass = mode == 0 ? &matcher->settings->rough : &matcher->settings->refine;
    // countedBits is the number of bits per word that the similarity is divided by, one fewer than
    // the bands.
    if (matcher->former) {
        hopMs = matcher->former->hopMs;
        countedBits = matcher->former->bandCount - 1;
    }
}

RComparator::~RComparator() = default;

void RComparator::init(RClip* d, RClip* s)
{
    startComparison(*this, d, s, {d->in, d->in + d->duration}, {s->in, s->in + s->duration});
}

void RComparator::init(RClip* d, RClip* s, SpanT<int> dSpan, SpanT<int> sSpan, int margin)
{
    startComparison(*this, d, s, dSpan, sSpan);
    marginMs = margin;
    // Cleared because prepare sets it only when both sides have words, and a value from an earlier
    // pair would otherwise remain.
    fragmentWords = 0.0f;
}

void RComparator::run()
{
    if (mode == 0)
        compareRough();
    else
        compareRefine();
}

RRulesMatcher* RComparator::finish()
{
    --matcher->comparisons;
    active = false;
    return matcher;
}

// Also the normal way out of both compare passes, not only of cancelled ones. It lowers the
// matcher's count of comparisons, which must happen once per comparison.
void RComparator::endEarly()
{
    --matcher->comparisons;
    active = false;
}

double RComparator::dynSeqFps() const
{
    if (!dyn || !dyn->track || !dyn->track->seq)
        return 0.0;
    return dyn->track->seq->fps;
}

void RComparator::compareRough()
{
    if (matcher->searchStopped || cancelRequested()) {
        endEarly();
        return;
    }
    const RCacheSource* source = matcher->source;
    const RCacheData* dynData = source ? source->cacheData(dynCache) : nullptr;
    const RCacheData* statData = source ? source->cacheData(statCache) : nullptr;
    std::vector<SpanT<int>> dynStretches, statStretches;
    nonMutedStretches(dynData ? dynData->spans : noSpans(), dyn->in + dyn->duration, dynStretches);
    nonMutedStretches(statData ? statData->spans : noSpans(), stat->in + stat->duration, statStretches);

    const int minMs = pass->minClipMs;
    // Votes from every pair of long enough stretches gather in the same roughVotes and are ranked
    // together afterwards. Cancellation is tested once per dynamic stretch, so a stop waits for
    // the current row of static stretches.
    for (const SpanT<int>& ds : dynStretches) {
        if (matcher->searchStopped || cancelRequested()) {
            endEarly();
            return;
        }
        if (ds.end - ds.start <= minMs)
            continue;
        for (const SpanT<int>& ss : statStretches) {
            if (ss.end - ss.start <= minMs)
                continue;
            dynSpan = ds;
            statSpan = ss;
            prepare();
            scanRough();
        }
    }

    processMatchesRough();
    fillMatchInfo();
    // A pair without matches is still reported, with null in place of the list.
    matcher->fileRecords.addMatchList(dynCache, statCache, rates.empty() ? nullptr : &rates,
                                      matcher->settings->level, 0, true);
    // Asked only after the result is recorded, and only for a pair that has a match.
    if (!rates.empty() && !matcher->searchStopped)
        matcher->testPairForStop(dyn, stat);
    logOut();
    endEarly();
}

void RComparator::compareRefine()
{
    if (matcher->searchStopped || cancelRequested()) {
        endEarly();
        return;
    }
    prepare();
    scanRefine();
    processMatchesRefine();
    fillMatchInfo();
    matcher->clipRecords.addMatchList(dynCache, statCache, &rates, matcher->settings->level, 0, true);
    logOut();
    endEarly();
}

void RComparator::prepare()
{
    const double h = hopMs;
    const double ds = std::round(dynSpan.start / h);
    dynRange = {static_cast<int>(ds), static_cast<int>(std::trunc(dynSpan.end / h))};
    // The static start is derived from the rounded distance between the two starts, not rounded by
    // itself, which keeps their offset as exact as whole words allow. With a 10 ms hop, starts 14
    // and 6 give dynamic word 1 and distance 0.8, rounded to 1, so static word 0; rounding 0.6
    // alone would give 1.
    statRange = {static_cast<int>(ds) - static_cast<int>(std::trunc(std::round(dynSpan.start / h - statSpan.start / h))),
                 static_cast<int>(std::trunc(statSpan.end / h))};

    const RCacheSource* source = matcher ? matcher->source : nullptr;
    dynBlockWords = nullptr;
    dynBlock = {};
    // Narrows each range to one cache block. A null pointer here makes the scans collect no votes.
    dynWords = clipToBlock(source, dynCache, dynRange, &dynBlockWords, &dynBlock);
    statWords = clipToBlock(source, statCache, statRange, nullptr, nullptr);

    if (dynWords && statWords) {
        // The window is a twelfth of the dynamic range, held between the two limits, with the
        // lower one tested first. With a 10 ms hop and limits of 2000 and 5000 ms, 3000 words give
        // 250, and 1200 words give 100, raised to 200.
        const int l = (dynRange.end - dynRange.start) / 12;
        const double lo = pass->minFragmentMs / h;
        const double hi = pass->maxFragmentMs / h;
        fragmentWords = static_cast<float>(lo > l ? lo : (l > hi ? hi : l));
    }
}

// Inserting at the lower bound keeps the votes in ascending shift order, which
// comparatorMergeCloseShifts relies on. The reference is good only until the next insertion.
RComparator::RoughAcc& RComparator::roughVoteFor(int shift)
{
    auto it = std::lower_bound(roughVotes.begin(), roughVotes.end(), shift,
                               [](const std::pair<int32_t, RoughAcc>& e, int s) { return e.first < s; });
    if (it == roughVotes.end() || it->first != shift)
        it = roughVotes.insert(it, {shift, RoughAcc{}});
    return it->second;
}

// Looks up without inserting, so a shift with no votes gives null.
const RComparator::RoughAcc* RComparator::roughVote(int shift) const
{
    auto it = std::lower_bound(roughVotes.begin(), roughVotes.end(), shift,
                               [](const std::pair<int32_t, RoughAcc>& e, int s) { return e.first < s; });
    if (it == roughVotes.end() || it->first != shift)
        return nullptr;
    return &it->second;
}

void RComparator::getFragmentsSynchroPoints_Rough(const uint32_t* a, int lenA, const uint32_t* b, int lenB,
                                                  std::vector<Hit>& out)
{
    if (lenA >= lenB)
        return;
    // A step below one word would never advance.
    const int step = std::max(1, pass->stepWords);
    const float threshold = pass->matchThreshold;
    const float denom = static_cast<float>(countedBits * lenA);
    const int last = lenB - lenA;
    uint32_t compared = comparedCount;
    float simSum = similaritySum;
    // Every offset tried feeds the totals, hit or not, because clarity later weighs a match
    // against all comparisons. The last possible offset is excluded: 50 words over 60 are tried at
    // offsets 0 to 9 with step 1.
    for (int o = 0; o < last; o += step) {
        // Similarity is the share of equal bits: 50 differing bits out of 200 give 0.75, and half
        // of them differing gives 0.5.
        const float sim = 1.0f - static_cast<float>(fingerprintBitDistance(a, b + o, lenA)) / denom;
        ++compared;
        simSum += sim;
        if (sim >= threshold)
            out.push_back({o, sim});
    }
    comparedCount = compared;
    similaritySum = simSum;
}

void RComparator::scanRough()
{
    if (!dynWords || !statWords)
        return;
    const double h = hopMs;
    const float W = fragmentWords;
    const int G = pass->groupWindows;
    const int A0 = dynRange.start, A1 = dynRange.end;
    const int B0 = statRange.start, B1 = statRange.end;
    const int LA = A1 - A0;

    groupWindows = G;
    // Windows are taken in groups of G in a row, with the groups spread over the range. With a 10
    // ms hop, 6000 words, W 200, G 4 and 10 s spacing, P is 6 and spacing is (30 - 4) / 5 = 5.2
    // windows. The stride is then 1040 words, the group 800 and the gap 240, so the sixth group
    // ends at word 6000.
    const unsigned P = std::max(3u, static_cast<unsigned>(std::trunc(LA * h / (pass->groupSpacingSec * 1000.0))));
    const float spacing = (static_cast<float>(LA) / W - static_cast<float>(G)) / static_cast<float>(P - 1);
    groupStride = std::max(static_cast<float>(G), spacing) * W;
    groupLength = static_cast<float>(G) * W;
    groupGap = groupStride - groupLength;

    const float lastStart = static_cast<float>(A1) - W;
    // A window of no length would never advance (only reachable with a zero fragment floor).
    if (!(lastStart < static_cast<float>(A0)) && W > 0.0f) {
        // Half a second in words, 50 for a 10 ms hop.
        const int D = static_cast<int16_t>(std::trunc(0.5 / (h / 1000.0)));
        const int w = static_cast<int>(W);
        const int statLen = B1 - B0;
        if (hits.capacity() < 256)
            hits.reserve(256);
        double p = A0;
        int k = 0;
        do {
            ++commonVotesCount;
            if (statLen > w) {
                hits.clear();
                getFragmentsSynchroPoints_Rough(dynWords + static_cast<int>(p - A0), w, statWords, statLen, hits);
                // Clusters of hits: each hit within D words above the current best joins it.
                size_t i = 0;
                while (i < hits.size()) {
                    // A cluster gives a single vote, at its most similar hit, so a run of
                    // neighbouring offsets cannot count one window several times. The reach is
                    // measured from the current best and moves with it.
                    Hit best = hits[i++];
                    while (i < hits.size() && hits[i].offset - best.offset <= D) {
                        if (hits[i].similarity > best.similarity)
                            best = hits[i];
                        ++i;
                    }
                    // Both positions are counted from the start of their media, so the shift holds
                    // for any window.
                    RoughAcc& acc = roughVoteFor(static_cast<int>(std::trunc((best.offset + B0) - p)));
                    ++acc.votes;
                    acc.sum += best.similarity;
                    acc.max = std::max(acc.max, best.similarity);
                }
            }
            ++k;
            double stepWords = W;
            // After the last window of a group, the step also jumps the gap to the next group.
            if (k == G) {
                stepWords += groupGap;
                k = 0;
            }
            p += stepWords;
        } while (p <= lastStart);
    }

    // Adds this pair's possible coverage to each shift voted so far. The area of a match is later
    // measured against this total.
    for (auto& e : roughVotes)
        e.second.cross = static_cast<int32_t>(static_cast<float>(e.second.cross) + computeAreaBlockCrossForShift(e.first));
}

// Estimates how many words covered by window groups lie in the overlap of the two spans at this
// shift. It must follow the group layout set in scanRough. With stride 1040 and group 800, an
// overlap from word 100 to 2000 has 700 words left in the first group, and the remaining 960 words
// hold a full group of 800, giving 1500.
float RComparator::computeAreaBlockCrossForShift(int shift) const
{
    const double h = hopMs;
    const int t0 = statStartMs;
    const int hi = static_cast<int>(std::trunc(h));
    const int a0 = static_cast<int>(std::trunc(dynSpan.start + shift * h + t0));
    const int a1 = static_cast<int>(std::trunc(dynSpan.end + shift * h + t0));
    const int b0 = statSpan.start + t0;
    const int b1 = statSpan.end + t0;
    int lo = std::max(a0, b0);
    int up = std::min(a1, b1);
    if (lo >= up)
        lo = up = 0;
    // A hop below 1 ms truncates to zero and would divide by zero below.
    if (hi == 0)
        return 0.0f;
    const int q1 = (lo - a0) / hi;
    const int q2 = (up - a0) / hi;
    const float r = static_cast<float>(std::fmod(static_cast<double>(q1), static_cast<double>(groupStride)));
    // fmod gives NaN for a zero stride, which means no group layout has been set.
    if (std::isnan(r))
        return 0.0f;
    float area = groupLength > r ? groupLength - r : 0.0f;
    const float x = (static_cast<float>(q2 - q1) + (r - groupStride)) / groupStride;
    if (x > 0.0f) {
        const int n = static_cast<int>(x);
        area += std::min((x - static_cast<float>(n)) * groupStride, groupLength) + static_cast<float>(n) * groupLength;
    }
    return area;
}

void RComparator::processMatchesRough()
{
    processed.clear();
    processed.reserve(roughVotes.size());
    for (const auto& e : roughVotes) {
        Processed p;
        p.count = e.second.votes;
        p.sum = e.second.sum;
        p.max = e.second.max;
        p.cross = e.second.cross;
        p.shiftWords = e.first;
        processed.push_back(p);
    }

    const double h = hopMs;
    // Joins shifts within about 100 ms, 10 words for a 10 ms hop, before the vote minimum is
    // applied, so split votes can pass it together.
    comparatorMergeCloseShifts(processed, static_cast<int16_t>(std::trunc(100.00000149011612 / h)));

    const unsigned G = pass->groupWindows;
    const float n = static_cast<float>(comparedCount);
    const float S = similaritySum;
    processed.erase(std::remove_if(processed.begin(), processed.end(),
                                   [G](const Processed& p) { return p.count < G; }),
                    processed.end());
    for (Processed& p : processed) {
        const float m = p.sum / static_cast<float>(p.count);
        // Compares how far all other comparisons rise above 0.5 with how far this match does. With
        // n 1000, S 520, p.sum 8 and mean 0.8, it is 1 - (512 - 500) / (0.3 * 1000) = 0.96. Many
        // other good matches lower it.
        p.clarity = 1.0f - ((S - p.sum) + n * -0.5f) / ((m - 0.5f) * n);
    }

    // Within half the dynamic span only the strongest shift survives.
    comparatorSuppressNeighbours(processed, static_cast<uint16_t>(std::trunc((dynSpan.end - dynSpan.start) / (2.0 * h))));

    for (Processed& p : processed) {
        p.score = p.sum;
        // Share of the possible window words that voted, capped at 1: 6 votes of 200 words against
        // a cross of 1500 give 0.8.
        if (p.count >= G)
            p.area = p.cross == 0 ? 1.0f
                                  : std::min(1.0f, static_cast<float>(p.count) * fragmentWords / static_cast<float>(p.cross));
    }
    std::stable_sort(processed.begin(), processed.end(),
                     [](const Processed& a, const Processed& b) { return a.score > b.score; });
}

void RComparator::scanRefine()
{
    const int A0 = dynRange.start, A1 = dynRange.end;
    const int B0 = statRange.start, B1 = statRange.end;
    // One slot for each shift, starting at statRange.start - dynRange.end. Reset before the early
    // returns, so a failed scan leaves no votes of an earlier pair for processMatchesRefine.
    refineVotes.assign(static_cast<size_t>(std::max(0, (A1 - A0) + (B1 - B0))), RefineAcc{});
    const float W = fragmentWords;
    if (!dynWords || !statWords)
        return;
    const double lastStart = static_cast<double>(static_cast<float>(A1) - W);
    if (lastStart < A0 || !(W > 0.0f))
        return;

    const double h = hopMs;
    const int w = static_cast<int>(W);
    const double m = marginMs / h;
    const double d = (dynStartMs - statStartMs) / h;
    double p = A0;
    while (p <= lastStart) {
        // Where the window falls in the static media if the clips stay as placed. With W 200, a
        // margin of 300 words and an offset of 50, the window at 1000 is centred on 1050 and
        // searched from 750 to 1550, cut to the static range.
        const double c = d + p;
        const double r0 = std::round(c - m);
        const int lo = std::max(static_cast<int>(r0), B0);
        const int hi = std::min(static_cast<int>(std::trunc(c + W + m)), B1);
        if (hi - lo >= 2 * w) {
            // The window start is derived back from the rounded band start, so their difference is
            // a whole number of words: band start 750 and b -250 give window start 1000.
            const double b = std::trunc(std::round(c - m - p));
            const SpanT<int> win{static_cast<int>(r0 - b), static_cast<int>(W + (r0 - b))};
            getFragmentsSynchroPoints_Refine(win, {lo, hi});
            ++commonVotesCount;
        }
        p += W;
    }
}

void RComparator::getFragmentsSynchroPoints_Refine(SpanT<int> dynWin, SpanT<int> statBand)
{
    const int L = dynWin.end - dynWin.start;
    const int R = (statBand.end - statBand.start) - L;
    if (R <= 0 || L <= 0)
        return;

    // The window start is rounded and may reach a word beyond the compared range; words of the
    // cache block are read there, and a word outside the block counts as silent.
    const uint32_t* base = dynBlockWords ? dynBlockWords : dynWords;
    const SpanT<int> block = dynBlockWords ? dynBlock : dynRange;
    // Reads straight from the block when the whole window lies inside it, and otherwise from a
    // zero-filled copy.
    const uint32_t* dynp;
    if (dynWin.start >= block.start && dynWin.end <= block.end) {
        dynp = base + (dynWin.start - block.start);
    } else {
        winScratch.assign(static_cast<size_t>(L), 0u);
        for (int i = 0; i < L; ++i) {
            const int idx = dynWin.start + i;
            if (idx >= block.start && idx < block.end)
                winScratch[static_cast<size_t>(i)] = base[idx - block.start];
        }
        dynp = winScratch.data();
    }
    const uint32_t* statp = statWords + (statBand.start - statRange.start);

    const int step = std::max(1, pass->stepWords);
    const float denom = static_cast<float>(countedBits * L);
    const int firstShift = statRange.start - dynRange.end;
    const int votesSize = static_cast<int>(refineVotes.size());
    for (int o = 0; o < R; o += step) {
        int used = 0;
        const uint32_t e = fingerprintBitDistanceVoiced(dynp, statp + o, L, used);
        // An offset with no words used casts no vote and stays out of the totals, so silence
        // cannot pass for a match.
        if (used == 0)
            continue;
        // Turns the shift into a slot. With a first shift of -3000, static word 790 against window
        // start 1000 is shift -210 and lands in slot 2790.
        const int idx = (statBand.start + o) - dynWin.start - firstShift;
        if (idx < 0 || idx >= votesSize)
            continue;
        const float sim = 1.0f - static_cast<float>(e) / denom;
        RefineAcc& acc = refineVotes[static_cast<size_t>(idx)];
        ++acc.votes;
        acc.sum += sim;
        if (sim > acc.max)
            acc.max = sim;
        ++comparedCount;
        similaritySum += sim;
    }
}

void RComparator::processMatchesRefine()
{
    processed.clear();
    const unsigned G = pass->groupWindows;
    const float threshold = pass->matchThreshold;
    const int firstShift = statRange.start - dynRange.end;
    int V = 0;
    for (size_t i = 0; i < refineVotes.size(); ++i) {
        const RefineAcc& acc = refineVotes[i];
        // The zero test also protects the division when the vote minimum is 0.
        if (acc.votes < G || acc.votes == 0 || acc.sum / static_cast<float>(acc.votes) < threshold)
            continue;
        Processed p;
        p.count = acc.votes;
        p.sum = acc.sum;
        p.max = acc.max;
        p.shiftWords = static_cast<int>(i) + firstShift;
        processed.push_back(p);
        V = std::max(V, static_cast<int>(acc.votes));
    }

    const float n = static_cast<float>(comparedCount);
    const float S = similaritySum;
    for (Processed& p : processed) {
        const float m = p.sum / static_cast<float>(p.count);
        const float c0 = 1.0f - ((S + n * -0.5f) - p.sum) / ((m - 0.5f) * n);
        // Fills the missing votes up to V at the match's own mean, so the ranking follows the mean
        // and not the vote count: V 10, 6 votes and sum 4.8 give 4 * 0.8 + 4.8 = 8.
        p.score = static_cast<float>(V - p.count) * m + p.sum;
        p.clarity = c0 < 0.0f ? 0.0f : std::min(1.0f, c0);
    }
    if (processed.size() > 1)
        comparatorSuppressNeighbours(processed,
                                     static_cast<uint16_t>(std::trunc((dynSpan.end - dynSpan.start) / (2.0 * hopMs))));
    for (Processed& p : processed)
        if (p.count >= G)
            p.area = 1.0f;
    std::stable_sort(processed.begin(), processed.end(),
                     [](const Processed& a, const Processed& b) { return a.score > b.score; });
}

void RComparator::fillMatchInfo()
{
    const double h = hopMs;
    const bool dev = devLogEnabled();
    const double fps = dev ? dynSeqFps() : 0.0;
    if (dev) {
        devLog("DYN: " + qq(dyn ? dyn->nameWithNo() : std::string()) + " STAT: " +
               qq(stat ? stat->nameWithNo() : std::string()));
        devLog("\tcommonVotesCount = " + std::to_string(commonVotesCount) + " timeFragmentDuration = " +
               qtNum(fragmentWords * h / 1000) + " matches = " + std::to_string(processed.size()));
    }

    // Expects processed sorted by score, best first, since the advantage compares neighbours in
    // that order.
    rates.clear();
    bool haveAdvantage = false;
    float advVotes = 0.0f, advRate = 0.0f;
    for (size_t i = 0; i < processed.size(); ++i) {
        const Processed& p = processed[i];
        if (!(p.area >= pass->minArea && p.clarity >= pass->minClarity))
            continue;
        const int shift = static_cast<int>(std::trunc(p.shiftWords * h));
        const float rate = p.sum / static_cast<float>(p.count);
        // Computed once, for the first entry that passes the area and clarity limits, and copied
        // to all rates. The rival is the next entry even if it fails those limits: 10 votes
        // against 6 give advVotes 0.4. Without a rival, advRate is measured from the refine
        // threshold in both modes.
        if (!haveAdvantage) {
            haveAdvantage = true;
            if (i + 1 < processed.size()) {
                const Processed& next = processed[i + 1];
                advVotes = static_cast<float>(p.count - next.count) / static_cast<float>(p.count);
                advRate = rate - next.sum / static_cast<float>(next.count);
            } else {
                advVotes = 1.0f;
                advRate = rate - matcher->settings->refine.matchThreshold;
            }
        }
        const float grade = matcher->gradeMatch(rate, p.count, p.area, p.clarity);
        if (dev) {
            devLog("\tmatch " + std::to_string(i) + " : shift = " + std::to_string(shift) + " units / " +
                   std::to_string(frameCount(shift, fps)) + " frames grade = " + qtNum(grade) +
                   " matchRate = " + qtNum(rate) + " maxRate = " + qtNum(p.max) + " count = " +
                   std::to_string(p.count) + " area = " + qtNum(p.area) + " clarity = " + qtNum(p.clarity) +
                   " adv_rate = " + qtNum(advRate) + " adv_votes = " + qtNum(advVotes));
        }
        if (grade >= pass->minGrade) {
            RMatchRate r;
            r.shift = shift;
            r.grade = grade;
            r.matchRate = rate;
            r.count = p.count;
            r.area = p.area;
            r.maxRate = p.max;
            r.clarity = p.clarity;
            r.adv_votes = advVotes;
            r.adv_rate = advRate;
            rates.push_back(r);
        }
    }
    // Grade can order matches differently from score, so they are sorted again before the list is
    // cut to keepMatches.
    std::stable_sort(rates.begin(), rates.end(), [](const RMatchRate& a, const RMatchRate& b) { return a.grade > b.grade; });
    if (rates.size() > pass->keepMatches)
        rates.resize(pass->keepMatches);
}

void RComparator::logOut() const
{
    // Logs only the best match, and the negated test also drops a NaN grade.
    if (rates.empty() || !(rates.front().grade > 0.0f))
        return;
    const RMatchRate& r = rates.front();
    const double h = hopMs;
    synchLog("DYN: " + qq(dyn ? dyn->nameWithNo() : std::string()) + " STAT: " +
             qq(stat ? stat->nameWithNo() : std::string()));
    synchLog("\tshift = " + std::to_string(r.shift) + " units / " + std::to_string(frameCount(r.shift, dynSeqFps())) +
             " frames commonVotesCount = " + std::to_string(commonVotesCount) + " timeFragmentDuration = " +
             qtNum(fragmentWords * h / 1000) + " grade = " + qtNum(r.grade) + " matchRate = " + qtNum(r.matchRate) +
             " maxRate = " + qtNum(r.maxRate) + " count = " + std::to_string(r.count) + " area = " + qtNum(r.area) +
             " clarity = " + qtNum(r.clarity));
}

}  // namespace rules
