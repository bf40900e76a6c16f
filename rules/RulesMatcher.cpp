/*
 * Decides whether a pair of clips needs comparing, runs the comparison on the spot and grades its
 * matches. A caller starts a cycle with resetSearchCycle, asks verifyComparingStatus whether an
 * earlier record will do, and otherwise queues the pair. A strong enough match on a long enough
 * clip becomes a stop match, which ends the cycle for plain requests. Stop matches outlive the
 * cycle, so the same pair does not end the next one too.
 */
#include "rules/RulesMatcher.h"

#include <algorithm>
#include <cmath>

#include "rules/RulesComparator.h"
#include "rules/RulesLog.h"
#include "rules/RulesSequence.h"

namespace rules {

RMatcher::~RMatcher() = default;

RRulesMatcher::RRulesMatcher(RMatcherSettings* s, const RFormerSettings* f, const RCacheSource* src)
    : settings(s), former(f), source(src)
{
}

RRulesMatcher::~RRulesMatcher() = default;

void RRulesMatcher::resetSearchCycle(int mode)
{
    searchMode = mode;
    searchStopped = false;
    comparisons = 0;
}

bool RRulesMatcher::verifyComparingStatus(RClip* a, RClip* b)
{
    // True means the stored record was made at the current level or a higher one and the pair need
    // not be compared again.
    RMatchRecord* rec = fileRecords.record(a->cache, b->cache, false);
    if (!rec)
        return false;
    if (rec->level < static_cast<int>(settings->level))
        return false;
    testPairForStop(a, b);
    // Marked only after the stop test, which must see the record's earlier state.
    rec->processed = 1;
    return true;
}

const RRulesMatcher::StopCell* RRulesMatcher::stopCell(const SynchroCache* a, const SynchroCache* b) const
{
    for (const StopRow& row : stopMatches) {
        if (row.cache != a)
            continue;
        for (const StopCell& cell : row.cells)
            if (cell.other == b)
                return &cell;
    }
    return nullptr;
}

// The pointer leads into vectors, so it holds until the next stop row or cell is added.
RRulesMatcher::StopCell* RRulesMatcher::stopCellFor(SynchroCache* a, SynchroCache* b)
{
    if (const StopCell* cell = stopCell(a, b))
        return const_cast<StopCell*>(cell);
    StopRow* row = nullptr;
    for (StopRow& r : stopMatches)
        if (r.cache == a) {
            row = &r;
            break;
        }
    if (!row) {
        stopMatches.push_back(StopRow{a, {}});
        row = &stopMatches.back();
    }
    row->cells.push_back(StopCell{b, {}});
    return &row->cells.back();
}

bool RRulesMatcher::isInStopMatches(SynchroCache* a, SynchroCache* b, int index) const
{
    auto lists = [index](const StopCell* cell) {
        return cell && std::find(cell->matchIndexes.begin(), cell->matchIndexes.end(), index) != cell->matchIndexes.end();
    };
    // A stop match may be stored under either clip's cache, so both orders are checked.
    return lists(stopCell(a, b)) || lists(stopCell(b, a));
}

void RRulesMatcher::addStopMatch(RClip* a, RClip* b, int index)
{
    StopCell* cell = const_cast<StopCell*>(stopCell(a->cache, b->cache));
    if (!cell)
        cell = stopCellFor(b->cache, a->cache);  // new stop matches live under the static clip's cache
    if (std::find(cell->matchIndexes.begin(), cell->matchIndexes.end(), index) == cell->matchIndexes.end())
        cell->matchIndexes.push_back(index);
    stopDynClip = a;
    stopStatClip = b;
}

bool RRulesMatcher::testPairForStop(RClip* a, RClip* b)
{
    if (isInStopMatches(a->cache, b->cache, 0))
        return false;
    RMatchRecord* rec = fileRecords.record(a->cache, b->cache, true);
    if (!rec)
        return false;
    // Also covers an empty list, where best is 0 and the size is 0 too.
    if (rec->best < 0 || rec->best >= static_cast<int>(rec->rates.size()))
        return false;
    if (a->duration <= settings->stopMinClipMs)
        return false;
    // Written as a negated comparison so that a NaN grade is turned down as well.
    if (!(rec->rates[static_cast<size_t>(rec->best)].grade >= settings->stopGrade))
        return false;
    addStopMatch(a, b, 0);
    searchStopped = true;
    synchLog("STOP MATCH: " + qq(a->baseName) + " & " + qq(b->baseName));
    return true;
}

float RRulesMatcher::gradeMatch(float matchRate, unsigned short count, float area, float clarity) const
{
    if (searchMode == 0) {
        const float g0 = settings->rough.groupWindows;
        // Equals 1 - g0 / (2 * count), so more windows bring it closer to 1. With g0 = 4, a count
        // of 8 gives 0.75 and a count of 40 gives 0.95.
        const float q = 1.0f + g0 / (static_cast<float>(count) * -2.0f);
        const float product = (powf(q, 0.65f) * powf(matchRate, 0.85f)) * powf(area, 0.66f) *
                              powf(clarity, (1.0f - clarity) / 1.2f);
        return powf(product, 0.49f);
    }
    const float g0 = settings->refine.groupWindows;
    const float q = 1.0f + g0 / (static_cast<float>(count) * -2.0f);
    const float t = settings->refine.matchThreshold;
    // The exponent is 1 when the match rate equals the threshold, smaller above it and larger
    // below. With t = 0.5, a rate of 0.7 gets 0.8^5, about 0.33, and rises to about 0.89, while
    // 0.3 gets about 2.49 and falls to about 0.05. The area plays no part in this mode.
    const float e = powf(1.0f + t - matchRate, 5.0f);
    return powf(powf(clarity, (1.0f - clarity) * 0.25f) * powf(matchRate, e) * powf(q, 0.1f), 1.15f);
}

void RRulesMatcher::regrade()
{
    // Works from the stored measures with the formula of the current search mode, so no audio is
    // compared again.
    for (auto& row : fileRecords.rows)
        for (auto& cell : row.cells)
            for (RMatchRate& r : cell.record.rates)
                r.grade = gradeMatch(r.matchRate, r.count, r.area, r.clarity);
}

void RRulesMatcher::resetSynchroResults()
{
    stopMatches.clear();
    // File records are kept and merely marked unprocessed, whereas reset() drops them as well.
    fileRecords.resetAllProcessStatus();
    clipRecords.clear();
    searchMode = 0;
    searchStopped = false;
    comparisons = 0;
}

void RRulesMatcher::reset()
{
    resetSynchroResults();
    fileRecords.clear();
}

void RRulesMatcher::addPairToQueue(RClip* a, RClip* b)
{
    if (searchStopped)
        return;
    ++comparisons;
    RComparator comparator(this);
    comparator.init(a, b);
    comparator.run();
}

void RRulesMatcher::addPairToQueue(RClip* a, RClip* b, SpanT<int> spanA, SpanT<int> spanB, int marginMs)
{
    // Unlike the plain overload, this one runs even after a stop match.
    ++comparisons;
    RComparator comparator(this);
    comparator.init(a, b, spanA, spanB, marginMs);
    comparator.run();
}

}  // namespace rules
