/*
 * Measures where the start of one media link falls inside another by comparing how their loudness
 * changes from frame to frame, and moves all clips of a link to a chosen anchor. A measurement
 * runs from evaluateExactWindow, which sizes the comparison, through loadExactFeaturePrefix, which
 * decodes both sounds into cached features, to correlateExactFeatures, which slides one over the
 * other. Moving is separate: applyLinkTarget tests the move and seatLinkClips carries it out,
 * keeping the clips and the anchor map in step.
 */
#include "classic/TailExactSnaps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "classic/LinkFacts.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace classic {

namespace {

// A sum of squared features at or below this counts as silence; it keeps the correlation from
// dividing by nearly zero.
constexpr double kSilentEnergy = 1e-9;
constexpr int64_t kSamePeakFrames = 2;
// Longest stretch compared, for example 1125 frames at 25 fps.
constexpr double kWindowSeconds = 45.0;
constexpr int64_t kMinimumCompareFrames = 32;
constexpr int kReadChunk = 65536;

}  // namespace

bool applyLinkTarget(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors, MediaLink* link, int64_t target,
                     int64_t minimumMove)
{
    const auto clips = clipsOfLink.find(link);
    const auto anchor = currentAnchors.find(link);
    if (clips == clipsOfLink.end() || anchor == currentAnchors.end())
        return false;
    // A target at the current anchor is never a move, whatever the caller's minimum.
    if (std::llabs(target - anchor->second) < std::max<int64_t>(minimumMove, 1))
        return false;
    // One locked clip holds the whole link. This is checked before anything is written, so a link
    // moves with all its clips or not at all.
    for (const Clip* clip : clips->second)
        if (clip && clip->locked)
            return false;
    seatLinkClips(clipsOfLink, currentAnchors, link, target);
    return true;
}

void seatLinkClips(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors, MediaLink* link, int64_t target)
{
    const auto clips = clipsOfLink.find(link);
    if (clips == clipsOfLink.end())
        return;
    for (Clip* clip : clips->second) {
        if (!clip)
            continue;
        clip->synced = true;
        clip->analysedNotSynced = false;
        // A clip with in 100 and target 250 starts at 350, which puts media frame 0 at 250. The
        // sum is formed in 64 bits but stored in 32, so it must fit there.
        clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->in) + target);
        clip->synchroCrossRatio = std::max(1.0f, clip->synchroCrossRatio);
    }
    // Adds the anchor if the link had none, which only a direct caller can meet, since
    // applyLinkTarget requires one.
    currentAnchors[link] = target;
}

// Samples per frame stay fractional: 320 at 25 fps, 333.33 at 24. A rate that is not positive
// gives 0, and add and finish then return before using it.
ExactEnvelopeBuilder::ExactEnvelopeBuilder(double fps)
    : m_fps(fps)
    , m_perFrame(fps > 0.0 ? kExactSampleRate / fps : 0.0)
{
}

// Takes positions counted from the first sample ever added and shifts them by m_bufferStart. The
// span must not be empty and must still lie in the buffer.
double ExactEnvelopeBuilder::meanAbs(int64_t a, int64_t b) const
{
    double sum = 0.0;
    for (int64_t j = a; j < b; ++j)
        sum += std::fabs(static_cast<double>(m_buffer[static_cast<size_t>(j - m_bufferStart)]));
    return sum / static_cast<double>(b - a);
}

// Both edges are rounded from the frame number instead of being summed up, so rounding errors do
// not build up and frames join without gaps: at 24 fps the spans are 0-333, 333-667 and 667-1000.
void ExactEnvelopeBuilder::frameSpan(int64_t frame, int64_t& a, int64_t& b) const
{
    a = std::llround(static_cast<double>(frame) * m_perFrame);
    b = std::llround(static_cast<double>(frame + 1) * m_perFrame);
    // Above 8000 fps a span can round to nothing; one sample keeps meanAbs from dividing by zero.
    if (b <= a)
        b = a + 1;
}

void ExactEnvelopeBuilder::add(const float* samples, size_t count)
{
    if (!(m_fps > 0.0) || !samples || count == 0)
        return;
    m_buffer.insert(m_buffer.end(), samples, samples + count);
    m_total += static_cast<int64_t>(count);
    int64_t a = 0, b = 0;
    for (;;) {
        frameSpan(m_frame, a, b);
        // Leaves a at the start of the first unfinished frame, which the trimming below relies on.
        // At 25 fps, 1000 samples complete three frames, a is 960 and 40 samples stay buffered.
        if (b > m_total)
            break;
        m_envelope.push_back(meanAbs(a, b));
        ++m_frame;
    }
    // Only the samples of frames still to come are kept.
    const int64_t drop = std::min(a, m_total) - m_bufferStart;
    if (drop > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + drop);
        m_bufferStart += drop;
    }
}

std::vector<double> ExactEnvelopeBuilder::finish()
{
    std::vector<double> features;
    if (!(m_fps > 0.0))
        return features;
    const int64_t n = m_total;
    // Rounds to the nearest frame: at 25 fps 1200 samples make 3.75, so 4 frames, the last
    // averaged over 240 samples, while 1000 samples make 3 and the rest is dropped.
    const int64_t frames = std::llround(static_cast<double>(n) * m_fps / kExactSampleRate);
    if (frames < 2)
        return features;
    // The last frame may be cut short by the end of the sound; frames past it stay silent.
    int64_t a = 0, b = 0;
    for (; m_frame < frames; ++m_frame) {
        frameSpan(m_frame, a, b);
        if (a >= n)
            break;
        m_envelope.push_back(meanAbs(a, std::min(b, n)));
    }
    m_envelope.resize(static_cast<size_t>(frames), 0.0);

    features.resize(static_cast<size_t>(frames - 1));
    double mean = 0.0;
    for (size_t i = 0; i < features.size(); ++i) {
        // The logarithm weighs relative changes: a rise from 0 to 0.05 gives 0.693, one from 0.05
        // to 0.10 gives 0.405. With log1p a silent frame yields 0 instead of minus infinity.
        features[i] = std::log1p(20.0 * m_envelope[i + 1]) - std::log1p(20.0 * m_envelope[i]);
        mean += features[i];
    }
    mean /= static_cast<double>(std::max<size_t>(features.size(), 1));
    // After centring, a sound of constant level is all zeros, which correlateExactFeatures then
    // rejects as silent.
    for (double& f : features)
        f -= mean;
    return features;
}

std::vector<double> exactFeaturesFromSamples(const std::vector<float>& samples, double fps)
{
    ExactEnvelopeBuilder builder(fps);
    builder.add(samples.data(), samples.size());
    return builder.finish();
}

ExactCorrelation correlateExactFeatures(const double* partner, size_t partnerCount, const double* link, size_t m,
                                        int64_t lo, int64_t hi)
{
    ExactCorrelation out;
    if (!partner || !link || m == 0 || lo < 0 || hi < lo)
        return out;
    double energy = 0.0;
    for (size_t i = 0; i < m; ++i)
        energy += link[i] * link[i];
    if (energy <= kSilentEnergy)
        return out;
    if (partnerCount < m)
        return out;
    // Keeps the compared stretch inside the partner: 100 values against 40 allow offsets up to 60.
    // If this falls below lo, the loop does not run and nothing is found.
    hi = std::min<int64_t>(hi, static_cast<int64_t>(partnerCount - m));

    bool haveBest = false;
    for (int64_t k = lo; k <= hi; ++k) {
        const double* p = partner + k;
        double dot = 0.0;
        double power = 0.0;
        for (size_t i = 0; i < m; ++i) {
            dot += p[i] * link[i];
            power += p[i] * p[i];
        }
        // A silent stretch of the partner is neither a best nor a competitor.
        if (power <= kSilentEnergy)
            continue;
        const double c = dot / std::sqrt(power * energy);
        const bool near = haveBest && std::llabs(k - out.offset) <= kSamePeakFrames;
        // With 0.5 at offset 10, 0.7 at 11 and 0.9 at 15, the step to 11 leaves second unset, and
        // the step to 15 makes 0.7 the competitor. On equal values the earlier offset stays best.
        if (c > out.best) {
            // A rise within 2 frames of the best is the same peak climbing; it leaves the
            // competitor alone.
            if (haveBest && !near)
                out.second = out.best;
            out.best = c;
            out.offset = k;
            haveBest = true;
        } else if (!near) {
            out.second = std::max(out.second, c);
        }
    }
    out.found = haveBest;
    return out;
}

ExactWindowMatcher::ExactWindowMatcher(double fps)
    : m_fps(fps)
{
}

// Decodes nothing. After a failed load the entry exists but its features are empty.
const ExactFeaturePrefixCacheEntry* ExactWindowMatcher::entry(const MediaLink* link) const
{
    const auto it = m_cache.find(link);
    return it == m_cache.end() ? nullptr : &it->second;
}

bool ExactWindowMatcher::loadExactFeaturePrefix(MediaLink* link, int64_t sampleCount)
{
    if (!link || sampleCount < 1)
        return false;
    ExactFeaturePrefixCacheEntry& e = m_cache[link];
    // A longer prefix also serves shorter requests. The emptiness test matters because a failed
    // reload clears the features but leaves the old loadedSamples.
    if (e.loadedSamples >= sampleCount && !e.features.empty())
        return true;
    // The reader counts samples in an int.
    if (sampleCount > INT_MAX)
        return false;

    e.features.clear();
    if (!(m_fps > 0.0))
        return false;
    if (!m_reader.openReadingSession(link, {0, static_cast<int>(sampleCount)}, kExactSampleRate))
        return false;
    // Envelopes are formed as the sound arrives, so a long prefix never sits in memory whole.
    ExactEnvelopeBuilder builder(m_fps);
    int64_t decoded = 0;
    for (;;) {
        const int got = m_reader.readToBuffer(m_chunk, kReadChunk);
        // The end of the sound and a read error both stop here; whatever was decoded before is
        // used.
        if (got <= 0)
            break;
        builder.add(m_chunk.data(), static_cast<size_t>(got));
        decoded += got;
    }
    m_reader.closeReadingSession();
    if (decoded == 0)
        return false;
    e.features = builder.finish();
    if (e.features.empty())
        return false;
    // Stores the count asked for, not the count decoded, so a file that ends early is not read
    // again for the same request.
    e.loadedSamples = sampleCount;
    return true;
}

bool ExactWindowMatcher::evaluateExactWindow(MediaLink* partner, MediaLink* link, double expectedOffset, int window,
                                             ExactWindowResult& result)
{
    result = ExactWindowResult{};
    if (!partner || !link || !partner->mediaFile || !link->mediaFile)
        return false;
    // Only a link expected to start at or after the partner's start can be measured.
    if (expectedOffset < 0.0 || !(m_fps > 0.0))
        return false;

    const double perFrame = kExactSampleRate / m_fps;
    const int64_t center = std::llround(expectedOffset);
    const int64_t cap = std::llround(m_fps * kWindowSeconds);

    const MediaFile* file = link->mediaFile;
    int64_t n = kMinimumCompareFrames;
    // One less than the frame count, since features lie between frames: 10 seconds at 25 fps give
    // 249. Without a known duration the minimum of 32 stands.
    if (file->durationSeconds > 0.0)
        n = std::max<int64_t>(std::llround(file->durationSeconds * m_fps) - 1, kMinimumCompareFrames);
    else if (file->durationSamples > 0 && file->audio.sampleRate > 0)
        n = std::max<int64_t>(
            std::llround(static_cast<double>(file->durationSamples) * m_fps / file->audio.sampleRate) - 1,
            kMinimumCompareFrames);
    n = std::min(n, cap);
    // Only the cap can bring n this low, at rates where 45 seconds hold fewer than 8 frames.
    if (n < 8)
        return false;

    const int64_t lo = std::max<int64_t>(center - window, 0);
    int64_t hi = std::max<int64_t>(center + window, lo);

    // The partner must cover the link's stretch at the furthest offset, plus 50 spare frames: at
    // 25 fps with n 1125 and hi 525 that is 1700 frames, or 544000 samples.
    if (!loadExactFeaturePrefix(partner, std::llround(static_cast<double>(n + hi + 50) * perFrame)))
        return false;
    if (!loadExactFeaturePrefix(link, std::llround(static_cast<double>(n + 2) * perFrame)))
        return false;
    const std::vector<double>& partnerFeatures = m_cache[partner].features;
    const std::vector<double>& linkFeatures = m_cache[link].features;

    // The n + 2 frames requested give n + 1 features; a short file gives fewer, and a longer
    // cached prefix is cut back to this.
    const size_t m = std::min<size_t>(static_cast<size_t>(n + 1), linkFeatures.size());
    if (partnerFeatures.empty() || m <= 1)
        return false;
    const int64_t last = static_cast<int64_t>(partnerFeatures.size()) - static_cast<int64_t>(m);
    if (last < lo)
        return false;
    hi = std::min(hi, last);

    const ExactCorrelation c =
        correlateExactFeatures(partnerFeatures.data(), partnerFeatures.size(), linkFeatures.data(), m, lo, hi);
    if (!c.found)
        return false;
    result.found = true;
    result.offset = c.offset;
    result.score = static_cast<float>(c.best);
    // Without a competitor second is still -1e9, so the best score itself serves as the gap.
    result.gap = static_cast<float>(c.second > -1e8 ? c.best - c.second : c.best);
    result.overlap = static_cast<int32_t>(m);
    Log::info("[TAIL EXACT] %s <-> %s approx=%.1f refined=%d score=%.4f gap=%.4f overlap=%d", nameOf(partner),
              nameOf(link), expectedOffset, static_cast<int>(c.offset), result.score, result.gap, result.overlap);
    return true;
}

}  // namespace classic
