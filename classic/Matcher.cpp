#include "classic/Matcher.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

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

[[maybe_unused]] const char* cacheDisplayName(const SynchroCache* cache)
{
    if (!cache)
        return "(null-cache)";
    const MediaFile* media = mediaOf(cache);
    return media ? media->fileName.c_str() : "(null-file)";
}

[[maybe_unused]] const char* nameOrQuestion(const SynchroCache* cache)
{
    const MediaFile* media = mediaOf(cache);
    return media ? media->fileName.c_str() : "?";
}

[[maybe_unused]] long long shiftCount(const SynchroCache* a, const SynchroCache* b)
{
    return std::max<long long>(static_cast<long long>(wordCount(a)) + wordCount(b) - 1, 0);
}

[[maybe_unused]] bool isFormed(const SynchroCache* cache)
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

[[maybe_unused]] int clampToInt(long long v)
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
    static const std::string kEmpty;
    const MediaFile* media = mediaOf(cache);
    return media ? media->fileName : kEmpty;
}

[[maybe_unused]] bool cacheKeyLess(const SynchroCache* x, const SynchroCache* y, bool& equal)
{
    const int ix = mediaIdOf(x), iy = mediaIdOf(y);
    equal = false;
    if (ix != iy)
        return ix < iy;
    const int c = mediaNameOf(x).compare(mediaNameOf(y));
    equal = c == 0;
    return c < 0;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string videoFamilyKey(const MediaFile* media)
{
    if (!media || !media->hasVideo)
        return {};
    const std::string& name = media->fileName;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        c = asciiLower(c);
    if (ext != ".mp4" && ext != ".mov" && ext != ".mxf")
        return {};
    std::string letters, digits;
    for (size_t i = 0; i < dot; ++i) {
        const char c = asciiLower(name[i]);
        if (isAsciiLetter(c) && digits.empty()) {
            letters += c;
        } else if (isAsciiDigit(c)) {
            digits += c;
        } else if (letters.empty() && digits.empty()) {
            continue; // leading separators
        } else {
            break;
        }
    }
    if (letters.empty())
        return {};
    if (digits.size() >= 3)
        return letters + digits.substr(0, 3);
    if (digits.size() == 2)
        return letters + digits;
    return letters;
}

bool isTinySameFamilyVideoPair(const MediaFile* a, const MediaFile* b)
{
    if (!a || !b || !a->hasVideo || !b->hasVideo)
        return false;
    const std::string keyA = videoFamilyKey(a);
    if (keyA.empty() || keyA != videoFamilyKey(b))
        return false;
    const double shorter = std::min(a->durationSeconds, b->durationSeconds);
    return shorter > 0.0 && shorter <= 30.0;
}

Matcher::Matcher(MatcherSettings& s, const SynchroFormerSettings* fs)
    : settings(s), formerSettings(fs)
{
}

Matcher::~Matcher() = default;

void Matcher::addPairToQueue(SynchroCache* a, SynchroCache* b, SpanT<int> spanA, SpanT<int> spanB, int quality,
                             double priority)
{
    if (a && b) {
        const int lenA = wordCount(a), lenB = wordCount(b);
        const MediaFile* ma = mediaOf(a);
        const MediaFile* mb = mediaOf(b);
        bool aLonger = false;
        if (lenA >= 1 && lenB >= 1)
            aLonger = lenA > lenB;
        else if (ma && mb)
            aLonger = ma->durationSeconds > mb->durationSeconds;
        // Two short videos go shorter first, so their shifts always read the same way round.
        if (aLonger && ma && mb && ma->hasVideo && mb->hasVideo && ma->durationSeconds > 0.0 &&
            mb->durationSeconds > 0.0 && std::max(ma->durationSeconds, mb->durationSeconds) <= 60.0) {
            std::swap(a, b);
            std::swap(spanA, spanB);
        }
    }
    queue.push_back(QueueEntry{a, b, spanA, spanB, quality, priority});
}

void Matcher::addPairToQueue(SynchroCache* a, SynchroCache* b, double priority)
{
    addPairToQueue(a, b, SpanT<int>{0, 0}, SpanT<int>{0, 0}, 2, priority);
}

bool Matcher::gradeMatch(MatchRates* r) const
{
    if (!r)
        return false;
    const MatcherSettings& s = settings;
    if (r->grade > 0.001f)
        return r->grade >= s.finalGradeThreshold;

    const float passes = static_cast<float>(s.maxRoughPasses);
    const uint16_t n = r->votes;
    // Penalty for fewer votes than passes, 1 without votes.
    const float votesTerm = n > 0 ? std::max(0.0f, 1.0f - passes / (2.0f * static_cast<float>(n))) : 1.0f;
    float grade = 0.0f;
    bool valid = false;
    if (r->refineRate > 0.0f) {
        const float rho = r->refineRate;
        const float c = r->clarity;
        const float k = clamp01(c);
        const float p1 = powSingle(rho, powSingle(std::max(0.0f, s.refineMatchThreshold + 1.0f - rho), 5.0f));
        const float p2 = powSingle(votesTerm, 0.1f);
        const float p3 = k > 0.0f ? powSingle(k, (1.0f - k) * 0.25f) : 0.0f;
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
        valid = rho >= s.minRefineScore && grade >= s.finalGradeThreshold;
    } else if (r->roughRate > 0.0f && s.maxSearchRounds == 0) {
        const float mu = r->roughRate;
        const float m = r->maxRate > 0.0f ? r->maxRate : mu;
        const float k = clamp01(r->clarity);
        const float w = k > 0.0f ? powSingle(k, (1.0f - k) / 1.2f) : 0.0f;
        const float product = powSingle(mu, 0.85f) * powSingle(votesTerm, 0.65f) * powSingle(m, 0.66f) * w;
        grade = clamp01(powSingle(std::max(0.0f, product), 0.49f));
        Log::debug("[GRADE] roughOnly -> finalGrade=%.4f", static_cast<double>(grade));
        valid = mu >= s.minRoughScore && grade >= s.finalGradeThreshold;
    } else {
        grade = 0.0f;
        valid = r->roughRate >= s.minRoughScore && 0.0f >= s.finalGradeThreshold;
    }
    r->grade = grade;
    r->valid = valid ? 1 : 0;
    return valid;
}

void Matcher::reset()
{
    queue.clear();
    table.records.clear();
}

void Matcher::resetSynchroResults()
{
    for (MatchTableRecord& record : table.records) {
        record.rates.valid = 0;
        record.rates.grade = 0.0f;
        record.valid = 0;
        record.rescued = 0;
    }
    Log::debug("Matcher::resetSynchroResults: reset %d records", static_cast<int>(table.records.size()));
}

