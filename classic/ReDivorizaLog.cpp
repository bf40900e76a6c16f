/*
 * Converts a match record's unit or sample shift to timeline frames, and formats the trace lines
 * that report pairs, shifts and groups. A frame shift goes through shiftSamplesForRecord first, so
 * every line that converts a record shares the same choice of precise, refined or rough shift.
 * Nothing is kept between calls. The caller fills an index map with cacheIndexMap and hands it to
 * the line writers, and a link missing from that map is tagged by its bare file name.
 */
#include "classic/ReDivorizaLog.h"

#include <cmath>

#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace ReDivorizaLog {

namespace {

const MediaFile* fileOf(const MediaLink* link)
{
    return link ? link->mediaFile : nullptr;
}

const MediaFile* fileOf(const SynchroCache* cache)
{
    return cache ? fileOf(cache->link) : nullptr;
}

// A cache's start offset on the fingerprint's sample grid.
int64_t startOffsetAtRate(const SynchroCache& cache, double rate)
{
    // Example: a padding of 48000 in a 48 kHz file becomes 8000 at a fingerprint rate of 8000.
    // Without a media file the truncated fingerprint rate stands in, so the ratio stays close to
    // 1.
    const MediaFile* file = fileOf(&cache);
    double fileRate = file ? file->audio.sampleRate : std::trunc(rate);
    // A file whose rate was never read is taken to be at the fingerprint rate.
    if (fileRate <= 0.0)
        fileRate = rate;
    // With neither rate known the padding passes through unscaled, which also keeps the division
    // below from a zero divisor.
    if (fileRate <= 0.0)
        return cache.initialPadding;
    return std::llround(static_cast<double>(cache.initialPadding) * rate / fileRate);
}

// Values of a record as the DYN/STAT line reports them.
struct DynValues {
    int commonVotes = 0;
    double fragmentDuration = 3.0;
    double matchRate = 0.0;
    double maxRate = 0.0;
    int count = 0;
};

// Fills gaps in the record from its other fields: no votes means the overlap is the count, and no
// overlap means the count is the common votes. Rough rate is preferred, with the refined rate
// standing in when it is zero.
DynValues dynValuesOf(const MatchRates& r)
{
    DynValues v;
    const int count = r.votes != 0 ? r.votes : r.overlap;
    v.count = count;
    v.commonVotes = r.overlap >= 1 ? r.overlap : count;
    if (r.overlap >= 1) {
        // The duration is held between 0.75 and 3: an overlap of 20 gives 0.5 and is raised to
        // 0.75, 60 gives 1.5, and 200 gives 5 and is cut to 3.
        const double d = r.overlap / 40.0;
        v.fragmentDuration = d < 0.75 ? 0.75 : (d > 3.0 ? 3.0 : d);
    }
    v.matchRate = r.roughRate > 0.0f ? r.roughRate : r.refineRate;
    v.maxRate = r.maxRate > 0.0f ? r.maxRate : v.matchRate;
    return v;
}

}  // namespace

int64_t shiftSamplesForRecord(const MatchTableRecord& record, int hop, double rate)
{
    const MatchRates& r = record.rates;
    int64_t samples = 0;
    // A non-zero precise shift wins. hasPrecise then tells a measured shift of zero from no
    // measurement, which would otherwise fall back to the coarse units. Example of that fallback:
    // refineRate 0.9, refineShift 25 and hop 256 give 6400 samples. The cast to 64 bits comes
    // before the multiplication so that it cannot overflow an int.
    if (r.precise != 0)
        samples = r.precise;
    else if (r.hasPrecise)
        samples = 0;
    else
        samples = static_cast<int64_t>(r.refineRate > 0.0f ? r.refineShift : r.roughShift) * hop;

    // B's offset is added and A's taken away, both on the fingerprint grid: with equal rates,
    // paddings of 1000 for A and 3000 for B add 2000.
    if (record.cacheA && record.cacheB && record.cacheA->initialPadding != record.cacheB->initialPadding)
        samples += startOffsetAtRate(*record.cacheB, rate) - startOffsetAtRate(*record.cacheA, rate);
    return samples;
}

int64_t shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate)
{
    // No rate, no time: a shift in samples cannot be placed on the timeline.
    if (rate <= 0.0)
        return 0;
    const int64_t samples = shiftSamplesForRecord(record, hop, rate);
    // Rounds to the nearest frame, halves away from zero: 4000 samples at rate 8000 and 25 fps are
    // 12.5 frames and give 13, while -4000 gives -13.
    return std::llround(static_cast<double>(samples) * fps / rate);
}

void cacheIndexMap(const std::vector<SynchroCache*>& caches, std::map<MediaLink*, int>& out)
{
    out.clear();
    int index = 0;
    for (SynchroCache* cache : caches) {
        if (!cache || !cache->link)
            continue;
        // The index advances for a repeated link too: caches with links X, Y, X leave X at 2 and Y
        // at 1, and 0 is then unused.
        out[cache->link] = index++;
    }
}

std::string fileName(MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    return file ? file->fileName : std::string("?");
}

std::string stem(MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file)
        return "?";
    // "take.01.wav" gives "take.01"; a name whose sole dot comes first gives an empty stem.
    const size_t dot = file->fileName.rfind('.');
    return dot == std::string::npos ? file->fileName : file->fileName.substr(0, dot);
}

std::string cacheTag(MediaLink* link, const std::map<MediaLink*, int>& indexes)
{
    if (!fileOf(link))
        return "?";
    std::string tag = fileOf(link)->fileName;
    const auto it = indexes.find(link);
    // A negative index in the map is treated like a missing one.
    if (it != indexes.end() && it->second >= 0)
        tag += "'" + std::to_string(it->second);
    return tag;
}

void banner(const char* name, int value)
{
    Log::sync("******************** %s = %d ********************", name ? name : "", value);
}

void audioSyncClips(int count)
{
    Log::sync("******************** AUDIO SYNC. CLIPS = %d ********************", count);
}

void halfBlocked(MediaLink* link, const std::map<MediaLink*, int>& indexes)
{
    Log::sync("Clip \"%s\" HALFBLOCKED", cacheTag(link, indexes).c_str());
}

// The names come from dyn and stat but the numbers come from the record, so the sign of the shift
// follows cacheA and cacheB, whichever way round the links are passed.
void dynMatch(MediaLink* dyn, MediaLink* stat, const MatchTableRecord& record, int hop, double fps, double rate,
              const std::map<MediaLink*, int>& indexes)
{
    const MatchRates& r = record.rates;
    const DynValues v = dynValuesOf(r);
    Log::sync("DYN: \"%s\" STAT: \"%s\"", cacheTag(dyn, indexes).c_str(), cacheTag(stat, indexes).c_str());
    Log::sync("\tshift = %lld units / %lld frames commonVotesCount = %d timeFragmentDuration = %g grade = %g "
              "matchRate = %g maxRate = %g count = %d area = %g clarity = %g",
              static_cast<long long>(shiftSamplesForRecord(record, hop, rate)),
              static_cast<long long>(shiftFramesForRecord(record, hop, fps, rate)), v.commonVotes,
              v.fragmentDuration, static_cast<double>(r.grade), v.matchRate, v.maxRate, v.count,
              static_cast<double>(r.area), static_cast<double>(r.clarity));
}

void pairGradeLine(MediaLink* a, MediaLink* b, const MatchTableRecord& record, int hop, double fps, double rate,
                   const std::map<MediaLink*, int>& indexes)
{
    const std::string tagA = cacheTag(a, indexes);
    const std::string tagB = cacheTag(b, indexes);
    const double grade = record.rates.grade;
    Log::sync("\"%s\" \"%s\" grade = %g", tagA.c_str(), tagB.c_str(), grade);
    // The shift is added just for records with a refined rate; one with a rough shift alone gets
    // the grade line and no more.
    if (record.rates.refineRate > 0.0f)
        Log::sync("\"%s\" \"%s\" grade = %g shift = %lld frames", tagA.c_str(), tagB.c_str(), grade,
                  static_cast<long long>(shiftFramesForRecord(record, hop, fps, rate)));
}

void pairCacheLine(MediaLink* a, MediaLink* b, const std::map<MediaLink*, int>& indexes)
{
    Log::sync("\"%s\" \"%s\"", cacheTag(a, indexes).c_str(), cacheTag(b, indexes).c_str());
}

void selectedPair(const MatchTableRecord& record, int hop, double fps, double rate,
                  const std::map<MediaLink*, int>&)
{
    if (!record.cacheA || !record.cacheB || !record.cacheA->link || !record.cacheB->link)
        return;
    // The sign is reversed here: a record that dynMatch reports as 12 frames is shown as -12.
    Log::sync("SELECTED: \"%s\" & \"%s\" grade = %.6f shift = %lld frames", fileName(record.cacheA->link).c_str(),
              fileName(record.cacheB->link).c_str(), static_cast<double>(record.rates.grade),
              static_cast<long long>(-shiftFramesForRecord(record, hop, fps, rate)));
}

// Prints the frames as given, with no conversion or change of sign.
void shiftGroup(bool primary, MediaLink* a, MediaLink* b, int64_t frames, const std::map<MediaLink*, int>& indexes)
{
    Log::sync("Shift group (%s)  \"%s\" - \"%s\" to %lld frames", primary ? "primary" : "secondary",
              cacheTag(a, indexes).c_str(), cacheTag(b, indexes).c_str(), static_cast<long long>(frames));
}

void synchronizedPair(const MatchTableRecord& record, int hop, double fps, double rate)
{
    const MediaFile* fileA = fileOf(record.cacheA);
    const MediaFile* fileB = fileOf(record.cacheB);
    // Null caches and null links end here as well, since fileOf yields null for them.
    if (!fileA || !fileB)
        return;
    const long long frames = shiftFramesForRecord(record, hop, fps, rate);
    Log::sync("\"Clips %s and %s  are synchronized.\"", fileA->fileName.c_str(), fileB->fileName.c_str());
    Log::sync("\tshift = %lld frame = %lld grade = %.6f", frames, frames, static_cast<double>(record.rates.grade));
}

void shiftCorrection(MediaLink* link, int64_t value, const std::map<MediaLink*, int>& indexes)
{
    Log::sync("\tshift correction for  \"%s\" to  %lld", cacheTag(link, indexes).c_str(),
              static_cast<long long>(value));
}

void finished(MediaLink* link, const std::map<MediaLink*, int>& indexes)
{
    Log::sync("Clip  \"%s\" FINISHED", cacheTag(link, indexes).c_str());
}

void stopMatch(MediaLink* a, MediaLink* b)
{
    // Here a missing media file drops the whole line instead of printing "?".
    if (!fileOf(a) || !fileOf(b))
        return;
    Log::sync("STOP MATCH: \"%s\" & \"%s\"", stem(a).c_str(), stem(b).c_str());
}

void syncGroup(uint64_t group, const std::vector<MediaLink*>& links)
{
    std::string names;
    for (MediaLink* link : links) {
        const MediaFile* file = fileOf(link);
        if (!file)
            continue;
        // The separator goes in before each name but the first, so skipped links leave no stray ";
        // ".
        if (!names.empty())
            names += "; ";
        names += file->fileName;
    }
    Log::sync("SyncGroup = %zu : %s", static_cast<size_t>(group), names.c_str());
}

}  // namespace ReDivorizaLog
