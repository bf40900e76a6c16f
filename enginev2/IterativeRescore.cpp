// An experiment behind a switch: records between two camera families that the matcher graded
// invalid despite high rough and refine rates are compared again in a narrow window around the
// offset the current positions imply, and (behind a second switch) promoted when they pass.

#include <algorithm>
#include <cmath>

#include "classic/Comparator.h"
#include "classic/Matcher.h"
#include "enginev2/IterativeMediaNames.h"
#include "enginev2/IterativeSyncRun.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "xml/TarveloSync.h"

namespace engine_v2::iterative {

namespace {

constexpr double kMarginSeconds = 120.0;

struct Overlap {
    long long start = 0;
    long long end = 0;
    bool any() const { return start < end; }
};

// The words of A that B covers when B's word i + shift lies on A's word i.
Overlap overlapAt(long long shift, long long lenA, long long lenB)
{
    return Overlap{std::max(0LL, -shift), std::min(lenB - shift, lenA)};
}

}  // namespace

void IterativeSyncRun::remainSecondaryRescore()
{
    if (!switches.remainSecondaryRescore || !config.matcher || !records || records->empty())
        return;
    Matcher* matcher = config.matcher;
    const int h = std::max(1, config.hop);
    const long long margin = std::max(1LL, std::llround(kMarginSeconds * config.sampleRate / h));
    const int fingerprintHop =
        std::max(1, matcher->formerSettings ? static_cast<int>(matcher->formerSettings->hopSize) : 220);
    const int scanHop = std::max(1, static_cast<int>(matcher->settings.scanHopSize));
    bool promoted = false;

    for (MatchTableRecord& record : *records) {
        // Each rescore is a full comparison: a cancel stops them between records.
        if (g_tarveloCancel.load(std::memory_order_relaxed))
            break;
        if (!record.cacheA || !record.cacheB)
            continue;
        MediaLink* a = record.cacheA->link;
        MediaLink* b = record.cacheB->link;
        if (!a || !b || !a->mediaFile || !b->mediaFile)
            continue;
        // Skip reasons are not traced: that trace was kept for one named camera only.
        if (record.valid)
            continue;
        if (record.rates.refineRate < 0.94f || record.rates.roughRate < 0.8f)
            continue;
        const std::string keyA = videoFamilyKey(a), keyB = videoFamilyKey(b);
        if (!linkHasVideo(a) || !linkHasVideo(b) || keyA.empty() || keyB.empty() || keyA == keyB)
            continue;
        if (isFinished(a) || isFinished(b) || isHalfBlocked(a) || isHalfBlocked(b))
            continue;
        const int ga = groupIdOf(a), gb = groupIdOf(b);
        if (!groupOf.count(a) || !groupOf.count(b) || ga < 0 || gb < 0 || ga == gb || !canMergeGroups(ga, gb))
            continue;
        const long long lenA = static_cast<long long>(record.cacheA->words.size());
        const long long lenB = static_cast<long long>(record.cacheB->words.size());
        if (lenA < 1 || lenB < 1)
            continue;

        // A's word i meets B's word i + shift: the shift is A's position less B's, in words.
        const double fps = config.fps > 0.0 ? config.fps : 1.0;
        long long shift = std::llround(static_cast<double>(seeds[a] - seeds[b]) * config.sampleRate / (fps * h));
        Overlap o = overlapAt(shift, lenA, lenB);
        SpanT<int> spanA, spanB;
        bool whole = false;
        if (!o.any()) {
            long long stored = record.rates.refineShift != 0 ? record.rates.refineShift : record.rates.roughShift;
            if (stored == 0) {
                shift = 0;
                whole = true;
                spanA = {0, static_cast<int>(std::min(std::min(lenA, lenB) + margin, lenA))};
                spanB = {0, static_cast<int>(std::min(static_cast<long long>(spanA.end) + margin, lenB))};
            } else {
                if (scanHop != fingerprintHop)
                    stored = std::llround(static_cast<double>(stored) * scanHop / fingerprintHop);
                shift = stored;
                o = overlapAt(shift, lenA, lenB);
                if (!o.any())
                    continue;
            }
        }
        if (!whole) {
            spanA = {static_cast<int>(std::max(0LL, o.start - margin)), static_cast<int>(std::min(o.end + margin, lenA))};
            spanB = {static_cast<int>(std::max(0LL, shift + spanA.start - margin)),
                     static_cast<int>(std::min(shift + spanA.end + margin, lenB))};
            if (spanA.start >= spanA.end || spanB.start >= spanB.end)
                continue;
        }

        Comparator comparator(matcher);
        comparator.init(record.cacheA, record.cacheB, spanA, spanB, config.quality);
        comparator.run();
        MatchRates rates = comparator.rates;
        const bool valid = matcher->gradeMatch(&rates);
        Log::info("[REMAIN SECONDARY RESCORE] iter=%d %s <-> %s expected=%d spanA=%d:%d spanB=%d:%d oldGrade=%.4f "
                  "oldRefine=%.4f newGrade=%.4f newRough=%.4f newRefine=%.4f newArea=%.6f newClarity=%.4f valid=%d",
                  iteration, a->mediaFile->fileName.c_str(), b->mediaFile->fileName.c_str(), static_cast<int>(shift),
                  spanA.start, spanA.end, spanB.start, spanB.end, static_cast<double>(record.rates.grade),
                  static_cast<double>(record.rates.refineRate), static_cast<double>(rates.grade),
                  static_cast<double>(rates.roughRate), static_cast<double>(rates.refineRate),
                  static_cast<double>(rates.area), static_cast<double>(rates.clarity), valid ? 1 : 0);
        if (switches.remainSecondaryPromote && valid && rates.grade >= config.minGrade) {
            record.rates = rates;
            record.valid = 1;
            selectedPairs.insert(ReDivorizaIterativeSync::orderedPair(a, b));
            promoted = true;
        }
    }
    // A promoted record is found by pair from now on.
    if (promoted)
        indexRecords();
}

}  // namespace engine_v2::iterative
