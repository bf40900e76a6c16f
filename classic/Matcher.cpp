/*
 * Decides how well pairs of fingerprinted media match and gathers the results in a table. Pairs
 * enter a queue through addPairToQueue, and runAll walks it, taking each runnable pair's record
 * from the match-table store if one fits and comparing the two caches otherwise. Both routes end
 * in settle, which applies the reject rules, may learn a clock offset and adds the record to the
 * table. Learned offsets steer the proximity pass of later comparisons, so the order of the queue
 * can affect results. With cache files on, the stored tables are loaded before the walk and saved
 * after it.
 */
#include "classic/Matcher.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "classic/Comparator.h"
#include "classic/LinkClassifiers.h"
#include "classic/MatchTableFile.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "xml/TarveloSync.h"

namespace {

MediaFile* mediaOf(const SynchroCache* cache)
{
    return cache && cache->link ? cache->link->mediaFile : nullptr;
}

int wordCount(const SynchroCache* cache)
{
    return cache ? static_cast<int>(std::min<size_t>(cache->words.size(), INT_MAX)) : 0;
}

// The text is borrowed from the media's fileName, so the pointer holds only while that string is
// unchanged.
const char* cacheDisplayName(const SynchroCache* cache)
{
    if (!cache)
        return "(null-cache)";
    const MediaFile* media = mediaOf(cache);
    return media ? media->fileName.c_str() : "(null-file)";
}

const char* nameOrQuestion(const SynchroCache* cache)
{
    const MediaFile* media = mediaOf(cache);
    return media ? media->fileName.c_str() : "?";
}

// Counts the relative positions at which two word sequences share at least one word: lengths 100
// and 40 give 139. The sum is made in 64 bits so that two huge caches cannot overflow, and two
// empty caches give 0 instead of -1.
long long shiftCount(const SynchroCache* a, const SynchroCache* b)
{
    return std::max<long long>(static_cast<long long>(wordCount(a)) + wordCount(b) - 1, 0);
}

bool isFormed(const SynchroCache* cache)
{
    return cache && cache->formed;
}

// Powers in double on single-precision operands, the result back in single precision.
float powSingle(float base, float exponent)
{
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

int clampToInt(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Sort key of a cache in coverage mode: media id, then file name; -1 and "" without media.
int mediaIdOf(const SynchroCache* cache)
{
    const MediaFile* media = mediaOf(cache);
    return media ? static_cast<int>(media->id) : -1;
}

const std::string& mediaNameOf(const SynchroCache* cache)
{
    // Static, because the function returns a reference that must outlive the call.
    static const std::string kEmpty;
    const MediaFile* media = mediaOf(cache);
    return media ? media->fileName : kEmpty;
}

// Reports equality apart from the order, so that the queue sort can go on to the next key without
// comparing the names a second time.
bool cacheKeyLess(const SynchroCache* x, const SynchroCache* y, bool& equal)
{
    const int ix = mediaIdOf(x), iy = mediaIdOf(y);
    equal = false;
    if (ix != iy)
        return ix < iy;
    const int c = mediaNameOf(x).compare(mediaNameOf(y));
    equal = c == 0;
    return c < 0;
}

int fingerprintRate(const SynchroFormerSettings* fs)
{
    return fs && fs->targetSampleRate > 0 ? fs->targetSampleRate : 11025;
}

// Falls back to 220 for a missing or non-positive hop size, which also keeps the divisions in
// expectedShift and runPair away from zero.
int fingerprintHop(const SynchroFormerSettings* fs)
{
    return fs && fs->hopSize > 0 ? fs->hopSize : 220;
}

// The shift the creation times of the two media predict, in words; false when either has none.
bool expectedShift(const MediaFile* ma, const MediaFile* mb, const SynchroFormerSettings* fs, long long& expected)
{
    // A creation time below 1 counts as unknown. A true result therefore also promises that both
    // media pointers are set, and callers dereference them on the strength of it.
    if (!ma || !mb || ma->containerCreationMs < 1 || mb->containerCreationMs < 1)
        return false;
    // Positive when b was created after a. With the default rate and hop, 10 s later is 110250
    // samples, and 110250 / 220 gives 501 words.
    const double samples =
        static_cast<double>(mb->containerCreationMs - ma->containerCreationMs) * fingerprintRate(fs) / 1000.0;
    expected = std::llround(samples) / fingerprintHop(fs);
    return true;
}

} // namespace

std::string videoFamilyKey(const MediaFile* media)
{
    return media && media->hasVideo ? classic::videoTemplateFamilyKey(media) : std::string();
}

bool isTinySameFamilyVideoPair(const MediaFile* a, const MediaFile* b)
{
    if (!a || !b || !a->hasVideo || !b->hasVideo)
        return false;
    // An empty key means no known family, so two empty keys do not count as equal.
    const std::string keyA = videoFamilyKey(a);
    if (keyA.empty() || keyA != videoFamilyKey(b))
        return false;
    // Only the shorter video has to be tiny: 20 s against 10 minutes qualifies. An unknown
    // duration of 0 becomes the minimum and fails the test.
    const double shorter = std::min(a->durationSeconds, b->durationSeconds);
    return shorter > 0.0 && shorter <= 30.0;
}

Matcher::Matcher(MatcherSettings& s, const SynchroFormerSettings* fs)
    : settings(s), formerSettings(fs), m_store(std::make_unique<MatchTableStore>())
{
}

// The unique_ptr deletes a MatchTableStore here, where its full definition is included.
Matcher::~Matcher() = default;

// Queues a pair, with short videos put in a fixed order. A pair with a null cache is queued as
// well; runAll later skips it with a warning.
void Matcher::addPairToQueue(SynchroCache* a, SynchroCache* b, SpanT<int> spanA, SpanT<int> spanB, int quality,
                             double priority)
{
    if (a && b) {
        const int lenA = wordCount(a), lenB = wordCount(b);
        const MediaFile* ma = mediaOf(a);
        const MediaFile* mb = mediaOf(b);
        bool aLonger = false;
        // Word counts decide when both caches have words, otherwise the media durations do. A tie
        // keeps the caller's order.
        if (lenA >= 1 && lenB >= 1)
            aLonger = lenA > lenB;
        else if (ma && mb)
            aLonger = ma->durationSeconds > mb->durationSeconds;
        // Two short videos go shorter first, so their shifts always read the same way round.
        if (aLonger && ma && mb && ma->hasVideo && mb->hasVideo && ma->durationSeconds > 0.0 &&
            mb->durationSeconds > 0.0 && std::max(ma->durationSeconds, mb->durationSeconds) <= 60.0) {
            // Each span belongs to its cache, so both swaps must go together. The order matters
            // later too, since learned offsets and verdicts are keyed by (a, b).
            std::swap(a, b);
            std::swap(spanA, spanB);
        }
    }
    queue.push_back(QueueEntry{a, b, spanA, spanB, quality, priority});
}

void Matcher::addPairToQueue(SynchroCache* a, SynchroCache* b, double priority)
{
    // The empty spans make the full search in runPair cover both caches whole.
    addPairToQueue(a, b, SpanT<int>{0, 0}, SpanT<int>{0, 0}, 2, priority);
}

// Turns the comparator's rates into a grade from 0 to 1 and a verdict. A refined rate takes
// precedence; a rough rate alone earns a grade only when no search rounds are configured.
bool Matcher::gradeMatch(MatchRates* r) const
{
    if (!r)
        return false;
    const MatcherSettings& s = settings;
    // A grade already present is final and is only compared with the threshold. r->valid is left
    // as it was on this path, so the return value and that flag can differ.
    if (r->grade > 0.001f)
        return r->grade >= s.finalGradeThreshold;

    const float passes = static_cast<float>(s.maxRoughPasses);
    // With 12 passes, 24 votes give a term of 1 - 12/48 = 0.75, 12 votes give 0.5, and 1 to 6
    // votes give 0, which brings the grade to 0 in both formulas below.
    const uint16_t n = r->votes;
    // Penalty for fewer votes than passes, 1 without votes.
    const float votesTerm = n > 0 ? std::max(0.0f, 1.0f - passes / (2.0f * static_cast<float>(n))) : 1.0f;
    float grade = 0.0f;
    bool valid = false;
    if (r->refineRate > 0.0f) {
        const float rho = r->refineRate;
        const float c = r->clarity;
        const float k = clamp01(c);
        // The exponent is 1 when the rate equals the threshold, shrinks above it and grows quickly
        // below. With a threshold of 0.8, a rate of 0.8 stays 0.8, 0.9 becomes about 0.94 and 0.6
        // drops to about 0.28.
        const float p1 = powSingle(rho, powSingle(std::max(0.0f, s.refineMatchThreshold + 1.0f - rho), 5.0f));
        const float p2 = powSingle(votesTerm, 0.1f);
        const float p3 = k > 0.0f ? powSingle(k, (1.0f - k) * 0.25f) : 0.0f;
        // Lower bound for the clarity factor, so that poor clarity cannot by itself bring the
        // grade to 0. At rate 0.96 and clarity 0.25, p3 is about 0.77 and is raised to 0.85.
        float floor;
        if (rho > 0.95f && c >= 0.25f)
            floor = std::max(0.85f, p3);
        else if (rho > 0.9f && c >= 0.2f)
            floor = std::max(0.7f, p3);
        else if (rho > 0.8f && c >= 0.18f)
            floor = std::max(0.55f, p3);
        else
            floor = std::max(0.25f, p3);
        grade = clamp01(powSingle(std::max(0.0f, p1 * p2 * floor), 1.15f));
        Log::debug("[GRADE] matchRate=%.4f maxRate=%.4f clar=%.4f area=%.4f overlap=%d -> grade=%.4f",
                   static_cast<double>(rho), static_cast<double>(r->maxRate), static_cast<double>(c),
                   static_cast<double>(r->area), r->overlap, static_cast<double>(grade));
        // The refined rate has to pass its own minimum as well; a good grade alone is not enough.
        valid = rho >= s.minRefineScore && grade >= s.finalGradeThreshold;
    } else if (r->roughRate > 0.0f && s.maxSearchRounds == 0) {
        const float mu = r->roughRate;
        const float m = r->maxRate > 0.0f ? r->maxRate : mu;
        const float k = clamp01(r->clarity);
        // There is no lower bound here as there is for refined rates: zero clarity makes the
        // product and the grade 0.
        const float w = k > 0.0f ? powSingle(k, (1.0f - k) / 1.2f) : 0.0f;
        const float product = powSingle(mu, 0.85f) * powSingle(votesTerm, 0.65f) * powSingle(m, 0.66f) * w;
        // The power below 1 lifts middling products: 0.25 becomes about 0.51.
        grade = clamp01(powSingle(std::max(0.0f, product), 0.49f));
        Log::debug("[GRADE] roughOnly -> finalGrade=%.4f", static_cast<double>(grade));
        valid = mu >= s.minRoughScore && grade >= s.finalGradeThreshold;
    } else {
        grade = 0.0f;
        // With a grade of 0, the record can pass only if the final threshold is 0 or less.
        valid = r->roughRate >= s.minRoughScore && 0.0f >= s.finalGradeThreshold;
    }
    r->grade = grade;
    r->valid = valid ? 1 : 0;
    return valid;
}

// The store is keyed by cache pointers and describes the table's records, so it is replaced along
// with them. Learned clock offsets are kept and still steer later proximity passes.
void Matcher::reset()
{
    queue.clear();
    table.records.clear();
    m_store = std::make_unique<MatchTableStore>();
}

void Matcher::resetSynchroResults()
{
    for (MatchTableRecord& record : table.records) {
        record.rates.valid = 0;
        // A zero grade makes gradeMatch compute it afresh from the rates, which are kept; anything
        // above 0.001 would be taken as final.
        record.rates.grade = 0.0f;
        record.valid = 0;
        record.rescued = 0;
    }
    // Saved from now on as the table holds them.
    m_store->verdicts.clear();
    Log::debug("Matcher::resetSynchroResults: reset %d records", static_cast<int>(table.records.size()));
}

void Matcher::runAll()
{
    int processed = 0; // comparisons run
    int taken = 0;     // records taken from the match-table files
    const size_t total = queue.size();
    settings.switches.readEnvironmentOnce();
    if (settings.useCacheFiles)
        loadTableFromCaches();

    const bool coverage = settings.prioritizeCoverage;
    int deferred = 0;
    // Both caches formed (an unformed pair is warned about) and the pair not in the table yet.
    const auto runnable = [&](const QueueEntry& entry) {
        if (!isFormed(entry.a) || !isFormed(entry.b)) {
            Log::warn("Skipping unformed cache pair");
            return false;
        }
        // An entry queued twice is settled once, since the first one's record is in the table by
        // the time the second is reached.
        return !table.find(entry.a, entry.b);
    };
    // A stored pair takes the place in the table and in the round's limits that its comparison
    // had when the files were written.
    const auto settlePair = [&](const QueueEntry& entry) {
        if (takeStored(entry)) {
            ++taken;
        } else {
            runPair(entry, processed, total);
            ++processed;
        }
    };
    if (!coverage) {
        for (const QueueEntry& entry : queue) {
            // Skipped entries do not count towards the limit, and a limit of 0 settles nothing
            // here. Cancelling is checked between pairs.
            if (processed + taken >= settings.maxPairsPerRound || g_tarveloCancel.load())
                break;
            if (!runnable(entry))
                continue;
            settlePair(entry);
        }
    } else {
        // Highest priority first, then highest quality, then media id and name of a and of b. This
        // makes the order independent of how the pairs were queued, except for entries equal in
        // every key, which keep their queue order.
        std::stable_sort(queue.begin(), queue.end(), [](const QueueEntry& x, const QueueEntry& y) {
            if (x.priority != y.priority)
                return x.priority > y.priority;
            if (x.quality != y.quality)
                return x.quality > y.quality;
            bool equal = false;
            const bool less = cacheKeyLess(x.a, y.a, equal);
            if (!equal)
                return less;
            return cacheKeyLess(x.b, y.b, equal);
        });
        const size_t shown = std::min<size_t>(12, queue.size());
        for (size_t i = 0; i < shown; ++i) {
            const QueueEntry& e = queue[i];
            const long long shifts = shiftCount(e.a, e.b);
            Log::info("[MATCH QUEUE %zu/%zu] %s(%d) <-> %s(%d) priority=%.2f quality=%d shifts=%lld roughWork=%lld",
                      i + 1, queue.size(), cacheDisplayName(e.a), wordCount(e.a), cacheDisplayName(e.b),
                      wordCount(e.b), e.priority, e.quality, shifts, 12 * shifts);
        }
        // A total below 1 means no total limit.
        const int limit = settings.maxTotalComparisons >= 1 ? settings.maxTotalComparisons : INT_MAX;
        // Settled pairs a cache may collect before it loses its claim to run beyond the round
        // limit: 0 search rounds give 4, 5 rounds give 10.
        const int cap = std::max(2 * settings.maxSearchRounds, 4);
        std::map<const SynchroCache*, int> runs;
        for (size_t i = 0; i < queue.size(); ++i) {
            if (g_tarveloCancel.load())
                break;
            const QueueEntry& entry = queue[i];
            const int settled = processed + taken;
            if (settled >= limit) {
                // Counts this entry and everything behind it, whether runnable or not.
                deferred += static_cast<int>(queue.size() - i);
                break;
            }
            if (!runnable(entry))
                continue;
            // Missing counts start at 0. Inserting the second key does not move the first one's
            // count, because references into a std::map stay valid.
            int& runsA = runs[entry.a];
            int& runsB = runs[entry.b];
            // The round limit yields while either cache is below its cap, so that scarcely
            // compared media still get their share. With a cap of 4 and the round full, a pair
            // with counts 7 and 2 still runs, while 7 and 4 is deferred. A maxPairsPerRound below
            // 1 lifts the round limit in this mode.
            if (runsA < cap || runsB < cap || settings.maxPairsPerRound < 1 || settled < settings.maxPairsPerRound) {
                settlePair(entry);
                ++runsA;
                ++runsB;
            } else {
                ++deferred;
            }
        }
    }
    if (taken > 0) {
        Log::info("*** cached matchtable ***");
        Log::info("Matcher: loaded %d cached records", taken);
    }

    // Deferred pairs and those left by a cancel are dropped here too; they must be queued again to
    // be compared later.
    queue.clear();
    if (settings.useCacheFiles)
        saveTableToCaches();
    Log::info("Matcher: processed %d pairs, %d total records", processed, static_cast<int>(table.records.size()));
    if (coverage && deferred > 0)
        Log::info("Matcher: deferred %d low-priority pairs after coverage targets", deferred);
}

// Compares one pair in up to two stages: a narrow search around the shift the creation times
// predict, then, without a hit there, the full search over the entry's spans or the whole caches.
void Matcher::runPair(const QueueEntry& e, int processed, size_t total)
{
    SynchroCache* a = e.a;
    SynchroCache* b = e.b;
    const int lenA = wordCount(a), lenB = wordCount(b);
    const char* nameA = cacheDisplayName(a);
    const char* nameB = cacheDisplayName(b);
    Log::info("[MATCH %d/%zu] start %s(%d) <-> %s(%d) priority=%.2f quality=%d shifts=%lld", processed + 1, total,
              nameA, lenA, nameB, lenB, e.priority, e.quality, shiftCount(a, b));
    const auto started = std::chrono::steady_clock::now();

    MatchTableRecord record;
    record.cacheA = a;
    record.cacheB = b;

    const MediaFile* ma = mediaOf(a);
    const MediaFile* mb = mediaOf(b);
    const int rate = fingerprintRate(formerSettings);
    const int hop = fingerprintHop(formerSettings);
    long long expected = 0;
    const bool haveTimes = expectedShift(ma, mb, formerSettings, expected);

    Comparator comparator(this);
    MatchVerdict verdict;
    bool settled = false; // a proximity hit: no full search
    if (haveTimes) {
        long long center = expected;
        // Looked up in the order (a, b) only, because the offset's sign belongs to that order.
        const auto learned = learnedOffsets.find({static_cast<int>(ma->id), static_cast<int>(mb->id)});
        if (learned != learnedOffsets.end()) {
            Log::info("[PROXIMITY] Applying learned offset %d for %s <-> %s", learned->second, nameA, nameB);
            center += learned->second;
        }
        // Two minutes on either side, in words: 11025 * 120 / 220 = 6013 with the defaults.
        const long long window = static_cast<long long>(rate) * 120 / hop;
        // The part of b that a could cover if the predicted shift is off by up to the window. For
        // 1000 words in a, 30000 in b and a center of 20000, that is 13987 to 27013. A prediction
        // wholly outside b leaves lo >= hi, and the pair goes straight to the full search.
        const long long lo = std::max<long long>(center - window, 0);
        const long long hi = std::min<long long>(lenA + center + window, lenB);
        if (lo < hi) {
            Log::info("[PROXIMITY PASS] %s <-> %s center=%lld (adj=%lld) window=%lld", nameA, nameB, expected, center,
                      window);
            comparator.init(a, b, SpanT<int>{0, lenA}, SpanT<int>{static_cast<int>(lo), static_cast<int>(hi)},
                            e.quality);
            comparator.run();
            // Graded as a copy, so a miss leaves nothing behind in the record.
            MatchRates rates = comparator.rates;
            const bool valid = gradeMatch(&rates);
            if (valid && rates.grade >= settings.finalGradeThreshold) {
                Log::info("[PROXIMITY HIT] Found match with grade %.4f", static_cast<double>(rates.grade));
                // Set explicitly, since gradeMatch does not touch this flag when the rates already
                // carry a grade.
                rates.valid = 1;
                record.rates = rates;
                record.valid = 1;
                verdict = MatchVerdict{1, 1, true};
                settled = true;
            } else {
                Log::info("[PROXIMITY MISS] Grade was %.4f (valid=%d). Fallback to full search",
                          static_cast<double>(rates.grade), valid ? 1 : 0);
            }
        }
    }

    if (!settled) {
        if (e.spanA.start < e.spanA.end)
            comparator.init(a, b, e.spanA, e.spanB, e.quality);
        else
            comparator.init(a, b);
        comparator.run();
        record.rates = comparator.rates;
        record.valid = gradeMatch(&record.rates) ? 1 : 0;
        // Taken before settle applies the reject rules, so that a later replay can run those rules
        // again on the grading's own result.
        verdict = MatchVerdict{record.valid, record.rates.valid, false};
    }

    settle(record, verdict);
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    Log::info("[MATCH %d/%zu] done %s <-> %s in %lld ms rough=%.4f@%d refine=%.4f@%d grade=%.4f valid=%d",
              processed + 1, total, nameA, nameB, elapsed, static_cast<double>(record.rates.roughRate),
              record.rates.roughShift, static_cast<double>(record.rates.refineRate), record.rates.refineShift,
              static_cast<double>(record.rates.grade), record.valid);
}

// Settles a pair from the store without comparing it. False leaves the table untouched, and the
// caller then runs the comparison.
bool Matcher::takeStored(const QueueEntry& e)
{
    MatchTableRecord record;
    MatchVerdict verdict;
    bool decided = false;
    if (!m_store->recordFor(e.a, e.b, record, verdict, decided))
        return false;
    record.rescued = 0;
    if (!decided) {
        // An older file keeps no verdict: its stored grade is only compared with the threshold.
        record.rates.valid = 0;
        const bool valid = gradeMatch(&record.rates);
        verdict = MatchVerdict{static_cast<uint8_t>(valid ? 1 : 0), record.rates.valid, false};
    }
    // Puts back the flags from before the reject rules. Going through settle then applies those
    // rules under the present settings and can relearn the clock offset, so later pairs see what a
    // fresh comparison would have left them.
    record.valid = verdict.gradedValid;
    record.rates.valid = verdict.gradedRatesValid;
    settle(record, verdict);
    return true;
}

void Matcher::settle(MatchTableRecord& record, const MatchVerdict& verdict)
{
    const MediaFile* ma = mediaOf(record.cacheA);
    const MediaFile* mb = mediaOf(record.cacheB);
    // Clears only the flags; the grade and rates stay for the log and the table.
    const auto rejectSameFamily = [&] {
        record.valid = 0;
        record.rates.valid = 0;
        Log::info("[SHORT SAME-FAMILY REJECT] %s <-> %s grade=%.4f refine=%.4f", cacheDisplayName(record.cacheA),
                  cacheDisplayName(record.cacheB), static_cast<double>(record.rates.grade),
                  static_cast<double>(record.rates.refineRate));
    };
    if (verdict.proximityHit) {
        // Nothing is learned from a hit.
        if (isTinySameFamilyVideoPair(ma, mb))
            rejectSameFamily();
        if (record.valid)
            rejectAsymmetric(record);
    } else {
        // Runs before the family check on purpose of order: a record rejected here is no longer
        // valid, so the family check passes it by and learning stays possible.
        rejectAsymmetric(record);
        bool learn = true;
        if (record.valid && isTinySameFamilyVideoPair(ma, mb)) {
            rejectSameFamily();
            learn = false;
        }
        long long expected = 0;
        // Even an invalid record can teach an offset if its refined rate is above 0.95, because
        // the reject rules leave rate and grade in place.
        if (learn && (record.valid || record.rates.refineRate > 0.95f) && record.rates.grade > 0.1f &&
            expectedShift(ma, mb, formerSettings, expected)) {
            // The distance from the bare prediction, without any earlier offset, so repeated
            // learning replaces the value instead of adding to it. A found shift of 620 against a
            // predicted 501 stores 119, and the next proximity pass for these media centers on
            // 620.
            const int offset = clampToInt(static_cast<long long>(record.rates.refineShift) - expected);
            learnedOffsets[{static_cast<int>(ma->id), static_cast<int>(mb->id)}] = offset;
            Log::info("[ADAPTIVE PROXIMITY] Learned clock offset %d for %s <-> %s", offset,
                      cacheDisplayName(record.cacheA), cacheDisplayName(record.cacheB));
        }
    }
    table.addRecord(record);
    m_store->verdicts[{record.cacheA, record.cacheB}] = verdict;
}

// Withdraws a match between a very short cache and a much longer one. Whole caches are measured,
// even if only spans of them were compared.
void Matcher::rejectAsymmetric(MatchTableRecord& record) const
{
    if (!record.valid || !record.cacheA || !record.cacheB)
        return;
    if (settings.switches.roughWindowsV3)
        return;
    const int lenA = wordCount(record.cacheA), lenB = wordCount(record.cacheB);
    const int shorter = std::min(lenA, lenB);
    const int longer = std::max(lenA, lenB);
    // Rejects only when the shorter has 1 to 499 words and the longer more than 50 times as many:
    // 100 against 5000 is kept, 100 against 5001 is rejected.
    if (shorter < 1 || shorter > 499 || 50LL * shorter >= longer)
        return;
    record.valid = 0;
    record.rates.valid = 0;
    Log::info("[ASYMMETRIC REJECT] %s <-> %s grade=%.4f ratio=%d shorter=%d (full cache)",
              nameOrQuestion(record.cacheA), nameOrQuestion(record.cacheB),
              static_cast<double>(record.rates.grade), longer / shorter, shorter);
}
