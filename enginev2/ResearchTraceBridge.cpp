/*
 * Converts match records into shifts and writes the trace lines of the group sync through
 * Log::sync. A record's shift is first worked out in samples, from the finest measurement it holds
 * plus a padding correction, and then turned into timeline frames for printing. cacheIndexMap
 * numbers the links, and the map it fills is handed to the line writers so that a file carries the
 * same tag from line to line. Records and links are read, not changed.
 */
#include "enginev2/ResearchTraceBridge.h"

#include <algorithm>
#include <cmath>

#include "classic/MatchClipTable.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::research {

namespace {

// llround rounds halves away from zero, so opposite shifts stay mirror images: 2.5 gives 3 and
// -2.5 gives -3.
int64_t nearest(double x) { return static_cast<int64_t>(std::llround(x)); }

// A cache's start offset at the fingerprint rate.
int64_t offsetAtRate(const SynchroCache* cache, double rate)
{
    // Without a media file the padding is taken to be at the fingerprint rate itself, cut to a
    // whole number.
    double fileRate = static_cast<double>(static_cast<int64_t>(rate));
    if (cache->link && cache->link->mediaFile)
        fileRate = cache->link->mediaFile->audio.sampleRate;
    // Guards the division below; a file with no usable sample rate contributes no offset.
    if (fileRate <= 0.0)
        return 0;
    // Padding is counted in the file's own samples: 4800 in a 48000 Hz file becomes 800 at a rate
    // of 8000. The cache must not be null here.
    return nearest(static_cast<double>(cache->initialPadding) * rate / fileRate);
}

MediaLink* linkOf(const SynchroCache* cache) { return cache ? cache->link : nullptr; }

}  // namespace

int64_t shiftSamplesForRecord(const MatchTableRecord& record, int hop, double rate)
{
    const MatchRates& r = record.rates;
    int64_t samples = 0;
    // The finest value wins. hasPrecise tells a measured shift of zero from a missing one, which
    // would otherwise fall through to the coarse value. Coarse shifts count hops: a refineShift of
    // 12 with a hop of 256 gives 3072 samples, widened to 64 bits before the multiplication.
    if (r.precise != 0)
        samples = r.precise;
    else if (r.hasPrecise)
        samples = 0;
    else
        samples = static_cast<int64_t>(r.refineRate > 0.0f ? r.refineShift : r.roughShift) * hop;
    // The second cache's padding raises the shift and the first one's lowers it: offsets of 800
    // for B and 300 for A add 500.
    if (record.cacheA && record.cacheB && record.cacheA->initialPadding != record.cacheB->initialPadding)
        samples += offsetAtRate(record.cacheB, rate) - offsetAtRate(record.cacheA, rate);
    return samples;
}

int64_t shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate)
{
    if (rate <= 0.0)
        return 0;
    // For example, 16000 samples at a rate of 8000 and 25 fps are 50 frames.
    return nearest(static_cast<double>(shiftSamplesForRecord(record, hop, rate)) * fps / rate);
}

void cacheIndexMap(const std::vector<SynchroCache*>& caches, CacheIndex& out)
{
    out.clear();
    int next = 0;
    for (SynchroCache* cache : caches) {
        if (!cache || !cache->link)
            continue;
        // Skipped caches use up no number. A link that occurs twice keeps the later one: for A,
        // null, B, A the map ends as A = 2, B = 1.
        out[cache->link] = next++;
    }
}

std::string fileName(MediaLink* link)
{
    if (!link || !link->mediaFile)
        return "?";
    return link->mediaFile->fileName;
}

std::string cacheTag(MediaLink* link, const CacheIndex& index)
{
    if (!link || !link->mediaFile)
        return "?";
    auto it = index.find(link);
    // A link outside the index is printed by its bare name; an indexed one gets its number after
    // an apostrophe, as in "a.wav'3".
    if (it == index.end() || it->second < 0)
        return link->mediaFile->fileName;
    return link->mediaFile->fileName + "'" + std::to_string(it->second);
}

void banner(const char* name, int value)
{
    Log::sync("******************** %s = %d ********************", name, value);
}

void audioSyncClips(int count)
{
    Log::sync("******************** AUDIO SYNC. CLIPS = %d ********************", count);
}

void halfBlocked(MediaLink* link, const CacheIndex& index)
{
    Log::sync("Clip \"%s\" HALFBLOCKED", cacheTag(link, index).c_str());
}

void dynMatch(MediaLink* dyn, MediaLink* stat, const MatchTableRecord& record, int hop, double fps,
              double rate, const CacheIndex& index)
{
    const MatchRates& r = record.rates;
    // Votes fall back to overlap when zero, and commonVotes falls back to this count when there is
    // no overlap.
    const int count = r.votes != 0 ? static_cast<int>(r.votes) : r.overlap;
    const int commonVotes = r.overlap >= 1 ? r.overlap : count;
    // Clamped at both ends: an overlap of 20 would give 0.5 and prints 0.75, 60 prints 1.5, and
    // 200 prints 3. No overlap also prints 3.
    const double fragment = r.overlap >= 1 ? std::clamp(r.overlap / 40.0, 0.75, 3.0) : 3.0;
    // The rough rate is preferred, then the refined one; maxRate falls back to whichever was
    // chosen.
    const double matchRate = r.roughRate > 0.0f ? r.roughRate : r.refineRate;
    const double maxRate = r.maxRate > 0.0f ? r.maxRate : matchRate;
    Log::sync("DYN: \"%s\" STAT: \"%s\"", cacheTag(dyn, index).c_str(), cacheTag(stat, index).c_str());
    Log::sync("\tshift = %lld units / %lld frames commonVotesCount = %d timeFragmentDuration = %g grade = %g "
              "matchRate = %g maxRate = %g count = %d area = %g clarity = %g",
              static_cast<long long>(shiftSamplesForRecord(record, hop, rate)),
              static_cast<long long>(shiftFramesForRecord(record, hop, fps, rate)), commonVotes, fragment,
              static_cast<double>(r.grade), matchRate, maxRate, count, static_cast<double>(r.area),
              static_cast<double>(r.clarity));
}

void pairGradeLine(MediaLink* a, MediaLink* b, const MatchTableRecord& record, int hop, double fps,
                   double rate, const CacheIndex& index)
{
    const std::string ta = cacheTag(a, index), tb = cacheTag(b, index);
    Log::sync("\"%s\" \"%s\" grade = %g", ta.c_str(), tb.c_str(), static_cast<double>(record.rates.grade));
    // A record without a refined rate gets the grade line alone, with no shift.
    if (record.rates.refineRate > 0.0f)
        Log::sync("\"%s\" \"%s\" grade = %g shift = %lld frames", ta.c_str(), tb.c_str(),
                  static_cast<double>(record.rates.grade),
                  static_cast<long long>(shiftFramesForRecord(record, hop, fps, rate)));
}

void pairCacheLine(MediaLink* a, MediaLink* b, const CacheIndex& index)
{
    Log::sync("\"%s\" \"%s\"", cacheTag(a, index).c_str(), cacheTag(b, index).c_str());
}

void selectedPair(const MatchTableRecord& record, int hop, double fps, double rate, const CacheIndex&)
{
    // Has to come first: the arguments below dereference both caches.
    if (!linkOf(record.cacheA) || !linkOf(record.cacheB))
        return;
    // The sign is turned round here: a record that synchronizedPair prints as 50 frames appears as
    // -50.
    Log::sync("SELECTED: \"%s\" & \"%s\" grade = %.6f shift = %lld frames", fileName(record.cacheA->link).c_str(),
              fileName(record.cacheB->link).c_str(), static_cast<double>(record.rates.grade),
              static_cast<long long>(-shiftFramesForRecord(record, hop, fps, rate)));
}

void shiftGroup(bool primary, MediaLink* first, MediaLink* ref, int64_t frames, const CacheIndex& index)
{
    Log::sync("Shift group (%s)  \"%s\" - \"%s\" to %lld frames", primary ? "primary" : "secondary",
              cacheTag(first, index).c_str(), cacheTag(ref, index).c_str(), static_cast<long long>(frames));
}

void synchronizedPair(const MatchTableRecord& record, int hop, double fps, double rate)
{
    MediaLink* a = linkOf(record.cacheA);
    MediaLink* b = linkOf(record.cacheB);
    if (!a || !b || !a->mediaFile || !b->mediaFile)
        return;
    // Converted once, so the shift and frame fields of the second line always agree.
    const long long frames = static_cast<long long>(shiftFramesForRecord(record, hop, fps, rate));
    Log::sync("\"Clips %s and %s  are synchronized.\"", a->mediaFile->fileName.c_str(),
              b->mediaFile->fileName.c_str());
    Log::sync("\tshift = %lld frame = %lld grade = %.6f", frames, frames, static_cast<double>(record.rates.grade));
}

void shiftCorrection(MediaLink* link, int64_t value, const CacheIndex& index)
{
    Log::sync("\tshift correction for  \"%s\" to  %lld", cacheTag(link, index).c_str(),
              static_cast<long long>(value));
}

void finished(MediaLink* link, const CacheIndex& index)
{
    Log::sync("Clip  \"%s\" FINISHED", cacheTag(link, index).c_str());
}

void syncGroup(uint64_t group, const std::vector<MediaLink*>& links)
{
    std::string names;
    for (MediaLink* link : links) {
        if (!link || !link->mediaFile)
            continue;
        // The separator goes in front of the second and later names, so skipped links leave no
        // stray "; " behind.
        if (!names.empty())
            names += "; ";
        names += link->mediaFile->fileName;
    }
    Log::sync("SyncGroup = %zu : %s", static_cast<size_t>(group), names.c_str());
}

}  // namespace engine_v2::research
