#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "classic/ClassicAudioSyncState.h"
#include "classic/LinkClipMaps.h"
#include "synchro/MediaReader.h"

class Clip;
class MediaLink;
class Sequence;

// Late passes of the classic audio sync that re-time whole media links by comparing the
// loudness envelopes of their decoded sound at 8 kHz, one value per frame of the sequence rate.
namespace classic {

// The exact-candidate pass: measures camera links of a mixed recorder scene against recorders,
// music beds and long videos by their envelopes, snaps each to its best measurement, then moves
// the recorders and other-family videos that hear the snapped ones, hands video tails off along
// their tracks, snaps near-perfect video records, and flushes recorder takes. Needs at least two
// recorder-like links and three camera-family links.
void applyTailExactSnaps(ClassicAudioSyncState& state);

// The tail handoff and the video record snap on their own, in a mixed recorder scene at quality
// 4. True when it moved a clip.
bool applyVideoTailHandoffPass(ClassicAudioSyncState& state);

// Per video track, links sorted by base anchor that now sit at or before their predecessor are
// handed off after it. True when one moved.
bool handOffVideoTails(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors);
// Video pairs of a near-perfect record that sit within 200 frames of it are snapped onto it.
bool snapVideoRecords(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors);

// Closes gaps and overlaps of 2 to 24 frames between recorder files of one audio track that
// abutted on the input timeline: backward (earlier files pulled to end where the next starts),
// then forward. Locked takes move like any other. Quality 2 and up. True when it moved a clip.
bool applyRecorderWavFlushPass(ClassicAudioSyncState& state);

// Moves every clip of `link` so that its media frame 0 lies at `target`: synced, not
// analysed-not-synced, cross ratio at least 1. Nothing happens (false) when the link is not in
// both maps, when the move is smaller than `minimumMove` frames (at least 1), or when a clip of the link is
// locked. Logs nothing.
bool applyLinkTarget(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors, MediaLink* link, int64_t target,
                     int64_t minimumMove);
// The seat of applyLinkTarget without its tests: every clip of `link` so that its media frame 0
// lies at `target`, marked synced, whatever its locked flag; `target` becomes the link's anchor.
// Nothing for a link without clips in the map.
void seatLinkClips(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors, MediaLink* link, int64_t target);

struct ExactFeaturePrefixCacheEntry {
    int64_t loadedSamples = 0;     // 8 kHz samples the features were computed from
    std::vector<double> features;  // one value per frame boundary
};

struct ExactWindowResult {
    bool found = false;
    int64_t offset = 0;  // the compared link starts this many frames after the partner's frame 0
    float score = 0.0f;  // best normalised correlation
    float gap = 0.0f;    // best minus the best competitor more than 2 frames away
    int32_t overlap = 0; // feature values compared
};

// A proposed move of one link.
struct ExactCandidate {
    MediaLink* link = nullptr;
    MediaLink* partner = nullptr;  // the link it was measured against
    int64_t target = 0;            // proposed anchor
    float score = 0.0f;
    int64_t minimumMove = 1;
};

constexpr int kExactSampleRate = 8000;

// Envelope-difference features of mono 8 kHz samples: the mean |sample| of each frame, then
// log1p(20 e[i+1]) - log1p(20 e[i]) centred on its mean. Empty below two frames or without a
// positive frame rate.
std::vector<double> exactFeaturesFromSamples(const std::vector<float>& samples, double fps);

// The same features from sound handed over in pieces of any size.
class ExactEnvelopeBuilder {
public:
    explicit ExactEnvelopeBuilder(double fps);
    void add(const float* samples, size_t count);
    // The features of everything added; call once.
    std::vector<double> finish();

private:
    void frameSpan(int64_t frame, int64_t& a, int64_t& b) const;
    double meanAbs(int64_t a, int64_t b) const;

    double m_fps;
    double m_perFrame;
    int64_t m_total = 0;        // samples added
    int64_t m_frame = 0;        // next frame to form
    int64_t m_bufferStart = 0;  // sample index of m_buffer[0]
    std::vector<float> m_buffer;
    std::vector<double> m_envelope;
};

// Best normalised correlation of link[0..m) against partner[k..k+m) for k in [lo, hi]. A peak
// within 2 frames of the best is the same peak; a competitor lies further away.
struct ExactCorrelation {
    bool found = false;
    int64_t offset = 0;
    double best = -1e9;
    double second = -1e9;
};
ExactCorrelation correlateExactFeatures(const double* partner, size_t partnerCount, const double* link, size_t m,
                                        int64_t lo, int64_t hi);

// The envelope window matcher of one pass run: decodes link prefixes on demand and keeps their
// features until it is destroyed.
class ExactWindowMatcher {
public:
    explicit ExactWindowMatcher(double fps);

    // True when the link's features come from at least `sampleCount` samples and are not empty;
    // decodes the prefix afresh from sample 0 when they do not yet.
    bool loadExactFeaturePrefix(MediaLink* link, int64_t sampleCount);

    // Slides the start of `link` over `partner` within `window` frames of `expectedOffset` (the
    // link's anchor minus the partner's, as the caller believes it). `result` is reset first.
    bool evaluateExactWindow(MediaLink* partner, MediaLink* link, double expectedOffset, int window,
                             ExactWindowResult& result);

    // The link's cache entry, or null when it was never asked for.
    const ExactFeaturePrefixCacheEntry* entry(const MediaLink* link) const;

private:
    double m_fps;
    MediaReader m_reader;
    // Looked up only, never walked.
    std::map<const MediaLink*, ExactFeaturePrefixCacheEntry> m_cache;
    std::vector<float> m_chunk;
};

}  // namespace classic
