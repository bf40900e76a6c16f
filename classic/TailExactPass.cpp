/*
 * Moves links to more exact timeline positions, using audio measurements and the match records.
 * applyTailExactSnaps first measures camera links against long partners and applies the best
 * result per link, then lets recorders and other videos follow the links that moved. After that it
 * repairs neighbouring videos that have lost their order and aligns video pairs with near-perfect
 * records; applyVideoTailHandoffPass runs only these last two steps. The steps share one clip map
 * and one anchor map, built from the sequence at the start of a pass and handed to
 * applyLinkTarget, so their order matters. Tracks are sorted again once something has moved.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/RecordOps.h"
#include "classic/TailExactSnaps.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroCache.h"

namespace classic {

namespace {

// Zero stands for an unknown duration, which fails the minimum lengths that collectCandidates and
// bedPartnerKind ask for.
double durationOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0;
}

// Leaves out untouched when the link has no anchor, so callers must check the result before using
// the value.
bool anchorOf(const ExactAnchors& anchors, MediaLink* link, int64_t& out)
{
    const auto it = anchors.find(link);
    if (it == anchors.end())
        return false;
    out = it->second;
    return true;
}

// The resolved recording time, else the media's own start time.
int64_t recordingTimeMs(const MediaLink* link)
{
    // A result of 0 or less means the time is unknown, and followVideos treats it that way.
    const MediaFile* file = link ? link->mediaFile : nullptr;
    if (!file)
        return 0;
    return file->recTimeMs > 0 ? file->recTimeMs : mediaStartTimeMs(file);
}

// A clip counts as placed if it is marked synced or if its cross ratio alone reaches 0.6.
bool isPlaced(const Clip* clip)
{
    return clip && (clip->synced || clip->synchroCrossRatio >= 0.6f);
}

// One placed clip is enough; a link without clips is not placed.
bool hasPlacedClip(const ExactClipsOfLink& clipsOfLink, MediaLink* link)
{
    const auto it = clipsOfLink.find(link);
    return it != clipsOfLink.end() && std::any_of(it->second.begin(), it->second.end(), isPlaced);
}

// Mp3 beds are kept out because they serve as fixed partners here and must not be dragged along by
// followRecorders.
bool isRecorderWav(const MediaLink* link)
{
    return audioOnly(link) && isRecorderLike(link) && !isMp3BedMediaLink(link);
}

// Partners a long camera link is measured against in a mixed recorder scene.
enum class BedPartner { None, RecorderContinuation, Mp3, LongVideo };

// The order of the tests decides the gate: a partner that is both a recorder continuation and an
// mp3 bed is judged as a continuation.
BedPartner bedPartnerKind(const ClassicAudioSyncState& state, const ExactClipsOfLink& clipsOfLink, MediaLink* link,
                          MediaLink* partner)
{
    if (state.recorderContinuationLinks.count(partner) && isRecorderLike(partner) && audioOnly(partner))
        return BedPartner::RecorderContinuation;
    if (isMp3BedMediaLink(partner))
        return BedPartner::Mp3;
    // The long video must last at least 300 seconds and more than three times the link. For a 90
    // second link the 300 second minimum decides, while a 120 second link needs a partner of over
    // 360 seconds.
    const double d = durationOf(link);
    const double pd = durationOf(partner);
    if (hasVideo(link) && hasVideo(partner) && hasPlacedClip(clipsOfLink, partner) && pd >= 300.0 && d >= 45.0 &&
        d <= 220.0 && pd > 3.0 * d)
        return BedPartner::LongVideo;
    return BedPartner::None;
}

// Limits for accepting one measurement: maxDistance is the largest move in frames, the other three
// are minimums, and all four must hold.
struct BedGate {
    int64_t maxDistance;
    float score;
    float gap;
    int32_t overlap;
};

// Continuations may move a link furthest and need the least evidence, while long videos need the
// highest score and gap. The default serves mp3 partners; None never gets here because
// collectCandidates skips it.
BedGate bedGate(BedPartner kind)
{
    switch (kind) {
    case BedPartner::RecorderContinuation:
        return {120000, 0.18f, 0.015f, 300};
    case BedPartner::LongVideo:
        return {75000, 0.22f, 0.035f, 500};
    default:
        return {65000, 0.2f, 0.02f, 500};
    }
}

// Measurements that would move a link by fewer frames than this are dropped as already close
// enough.
constexpr int64_t kBedMinimumDistance = 100;
constexpr int64_t kBedMinimumMove = 25;
// Offset in frames to search around when the link starts before its recorder continuation and the
// anchors give no usable expectation.
constexpr double kContinuationExpected = 20000.0;

// Capped at 1 so that a very long overlap cannot outweigh the match quality: of 1000, an overlap
// of 300 gives 0.3 and one of 1500 gives 1.
float overlapShare(int32_t overlap, double full)
{
    return static_cast<float>(std::min(overlap / full, 1.0));
}

// Measured moves of camera links: one direct candidate per partner that passes its gate.
std::vector<ExactCandidate> collectCandidates(const ClassicAudioSyncState& state, const ExactClipsOfLink& clipsOfLink,
                                              const ExactAnchors& anchors, ExactWindowMatcher& matcher)
{
    // Only links that already have a placed clip may act as partners, since their anchor is the
    // base each target is computed from.
    std::vector<MediaLink*> anchored;
    for (const auto& [link, anchor] : anchors)
        if (link->mediaFile && hasPlacedClip(clipsOfLink, link))
            anchored.push_back(link);

    std::vector<ExactCandidate> candidates;
    // With no candidates the caller still goes on to the handoff and record steps.
    if (state.qualityLevel != 4 || !state.mixedRecorderScene)
        return candidates;
    for (const auto& [link, anchor] : anchors) {
        if (!hasVideo(link) || videoTemplateFamilyKey(link).empty())
            continue;
        const double d = durationOf(link);
        if (d < 60.0 || d > 4000.0)
            continue;
        for (MediaLink* partner : anchored) {
            if (partner == link)
                continue;
            const BedPartner kind = bedPartnerKind(state, clipsOfLink, link, partner);
            if (kind == BedPartner::None)
                continue;
            int64_t partnerAnchor = 0;
            if (!anchorOf(anchors, partner, partnerAnchor))
                continue;
            // The expected offset of the link inside its partner: anchors 90000 and 60000 give
            // 30000. A negative value means the link starts before the partner, which only a
            // recorder continuation is allowed to overrule.
            double expected = static_cast<double>(anchor - partnerAnchor);
            if (expected < 0.0) {
                if (kind != BedPartner::RecorderContinuation)
                    continue;
                expected = kContinuationExpected;
            }
            const int window = kind == BedPartner::RecorderContinuation ? 500 : 400;
            ExactWindowResult r;
            if (!matcher.evaluateExactWindow(partner, link, expected, window, r))
                continue;
            // The measured offset is relative to the partner, so adding the partner's anchor gives
            // a timeline position. An offset of 31200 on a partner at 60000 gives 91200, a move of
            // 1200 for a link at 90000.
            const int64_t target = r.offset + partnerAnchor;
            const int64_t dist = std::llabs(target - anchor);
            const BedGate gate = bedGate(kind);
            if (dist < kBedMinimumDistance || dist > gate.maxDistance || r.score < gate.score || r.gap < gate.gap ||
                r.overlap < gate.overlap)
                continue;
            // The rank adds the capped overlap, the gap and the score: overlap 500, gap 0.04 and
            // score 0.3 make 0.84.
            candidates.push_back({link, partner, target, overlapShare(r.overlap, 1000.0) + r.gap + r.score,
                                  kBedMinimumMove});
            Log::info("[MUSIC BED EXACT] %s <- %s target=%lld score=%.4f gap=%.4f overlap=%d", nameOf(link),
                      nameOf(partner), static_cast<long long>(target), r.score, r.gap, r.overlap);
        }
    }
    return candidates;
}

// Recorders heard by a snapped link follow it.
void followRecorders(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink,
                                 ExactAnchors& anchors, const std::vector<MediaLink*>& snappedByName,
                                 const LinkSet& snapped, bool& changed)
{
    if (!state.records)
        return;
    // Holds the best candidate per recorder over all snapped links. Nothing moves until the scan
    // is over, so each distance is measured from the same anchors.
    LinkMap<ExactCandidate> best;
    for (MediaLink* x : snappedByName) {
        int64_t ax = 0;
        if (!anchorOf(anchors, x, ax))
            continue;
        for (const MatchTableRecord& record : *state.records) {
            MediaLink* a = firstLink(record);
            MediaLink* b = secondLink(record);
            if (!record.valid || record.rates.refineRate < 0.88f || record.rates.overlap < 90 || !a || !b)
                continue;
            // The shift is the first link's position minus the second's, hence the opposite signs
            // below. With x at 5000 and a shift of 120, a recorder in second place belongs at 4880
            // and one in first place at 5120.
            const double precise = preciseShiftFramesForRecord(record, state.hop, state.fps, state.sampleRate);
            MediaLink* recorder = nullptr;
            int64_t target = 0;
            if (a == x && isRecorderWav(b)) {
                recorder = b;
                target = ax - std::llround(precise);
            } else if (b == x && isRecorderWav(a)) {
                recorder = a;
                target = ax + std::llround(precise);
            } else {
                continue;
            }
            int64_t ar = 0;
            if (!anchorOf(anchors, recorder, ar))
                continue;
            const int64_t d = std::llabs(target - ar);
            // This is a fine correction only: recorders already in place, those over 1500 frames
            // off and targets before the timeline start are skipped.
            if (d < 1 || d > 1500 || target < 0)
                continue;
            const int32_t overlap = record.rates.overlap;
            // Starts from overlap and refine rate, then marks down short evidence and favours long
            // links. Overlap 120 and rate 0.9 on a 100 second link give 0.2 + 0.9 - 0.35 - 0.25 =
            // 0.5.
            float score = overlapShare(overlap, 600.0) + record.rates.refineRate;
            if (overlap < 150)
                score -= 0.35f;
            if (x->mediaFile) {
                const double xd = x->mediaFile->durationSeconds;
                if (xd < 120.0)
                    score -= 0.25f;
                if (xd >= 300.0)
                    score += 0.15f;
                if (hasVideo(x) && videoTemplateFamilyKey(x) == "c000")
                    score += 0.1f;
            }
            // Corrections of up to 24 frames carry a minimum move of 1, because the usual 25 would
            // be larger than the correction itself.
            const ExactCandidate candidate{recorder, x, target, score, d <= 24 ? 1 : 25};
            // On equal scores the earlier candidate stays, so the name order of the snapped links
            // settles ties.
            const auto it = best.find(recorder);
            if (it == best.end())
                best.emplace(recorder, candidate);
            else if (candidate.score > it->second.score)
                it->second = candidate;
        }
    }

    for (const auto& [recorder, c] : best) {
        if (snapped.count(recorder))
            continue;
        if (!applyLinkTarget(clipsOfLink, anchors, recorder, c.target, c.minimumMove))
            continue;
        changed = true;
        Log::info("[EXACT RECORDER FOLLOW] %s <- %s target=%lld", nameOf(recorder), nameOf(c.partner),
                  static_cast<long long>(c.target));
    }
}

// Videos of another camera family that a snapped video matches follow it.
void followVideos(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink, ExactAnchors& anchors,
                  const std::vector<MediaLink*>& snappedByName, const LinkSet& snapped, bool& changed)
{
    if (!state.records)
        return;
    // As with the recorders, candidates are gathered first and applied afterwards, one per video.
    LinkMap<ExactCandidate> best;
    for (MediaLink* x : snappedByName) {
        int64_t ax = 0;
        if (!hasVideo(x) || !anchorOf(anchors, x, ax))
            continue;
        for (const MatchTableRecord& record : *state.records) {
            MediaLink* a = firstLink(record);
            MediaLink* b = secondLink(record);
            const MatchRates& rates = record.rates;
            if (!record.valid || rates.grade < state.minGrade || rates.roughRate < 0.85f || rates.refineRate < 0.97f)
                continue;
            if (!a || !b || a == b || !hasVideo(a) || !hasVideo(b) || (a != x && b != x))
                continue;
            MediaLink* other = a == x ? b : a;
            // A video that was snapped by its own measurement keeps that position.
            if (snapped.count(other))
                continue;
            const std::string keyX = videoTemplateFamilyKey(x);
            const std::string keyO = videoTemplateFamilyKey(other);
            if (keyX.empty() || keyO.empty() || keyX == keyO)
                continue;
            // For this family key both recording times must be known and lie within ten minutes of
            // each other, unless the rough rate reaches 0.9. Videos 15 minutes apart are skipped
            // at 0.87 but accepted at 0.92.
            if (keyX == "c000" || keyO == "c000") {
                const int64_t tx = recordingTimeMs(x);
                const int64_t to = recordingTimeMs(other);
                if ((tx <= 0 || to <= 0 || std::llabs(tx - to) > 600000) && rates.roughRate < 0.9f)
                    continue;
            }
            int64_t ao = 0;
            if (!anchorOf(anchors, other, ao))
                continue;
            const int64_t shift = shiftFramesForRecord(record, state.hop, state.fps, state.sampleRate);
            // Same sign rule as for recorders: the shift is subtracted to place the second link
            // and added to place the first.
            const int64_t target = a == x ? ax - shift : ax + shift;
            const int64_t d = std::llabs(target - ao);
            if (d < 100 || d > 120000 || target < 0)
                continue;
            const ExactCandidate candidate{other, x, target, rates.refineRate + overlapShare(rates.overlap, 600.0), 25};
            const auto it = best.find(other);
            if (it == best.end())
                best.emplace(other, candidate);
            else if (candidate.score > it->second.score)
                it->second = candidate;
        }
    }
    for (const auto& [other, c] : best) {
        if (snapped.count(other))
            continue;
        if (!applyLinkTarget(clipsOfLink, anchors, other, c.target, c.minimumMove))
            continue;
        changed = true;
        Log::info("[EXACT VIDEO FOLLOW] %s <- %s target=%lld", nameOf(other), nameOf(c.partner),
                  static_cast<long long>(c.target));
    }
}

}  // namespace

// Finds videos that followed their track neighbour in state.linkAnchors but now start at or before
// it, and puts them behind it again. The old anchors supply order and spacing, the current ones
// the position to build on.
bool handOffVideoTails(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors)
{
    if (!state.sequence)
        return false;
    bool changed = false;
    for (const auto& track : state.sequence->videoTracks) {
        if (!track)
            continue;
        // The filter on linkAnchors is what makes the at() calls below valid; they would throw for
        // a link without an entry.
        std::vector<MediaLink*> links = trackLinks(
            *track, [&](MediaLink* link) { return hasVideo(link) && state.linkAnchors.count(link) > 0; });
        std::stable_sort(links.begin(), links.end(), [&](MediaLink* a, MediaLink* b) {
            return state.linkAnchors.at(a) < state.linkAnchors.at(b);
        });
        for (size_t k = 1; k < links.size(); ++k) {
            MediaLink* prev = links[k - 1];
            MediaLink* cur = links[k];
            // Anchors are looked up anew for each pair, so a link moved as cur is judged by its
            // current anchor when it becomes prev.
            int64_t ap = 0, ac = 0;
            if (!anchorOf(currentAnchors, prev, ap) || !anchorOf(currentAnchors, cur, ac))
                continue;
            const int64_t gap = state.linkAnchors.at(cur) - state.linkAnchors.at(prev);
            // Only old spacings of 1000 to 6000 frames count, and only where the earlier video now
            // sits at frame 100000 or later.
            if (gap < 1000 || gap > 6000 || ac > ap || ap < 100000)
                continue;
            // Places the video two old spacings after its neighbour, less five seconds. At 25 fps,
            // a neighbour at 120000 and a spacing of 2000 give 120000 + 4000 - 125 = 123875.
            const int64_t target = ap + 2 * gap - std::llround(5.0 * state.fps);
            if (!applyLinkTarget(clipsOfLink, currentAnchors, cur, target, 25))
                continue;
            changed = true;
            Log::info("[VIDEO TAIL HANDOFF] %s -> %s target=%lld", nameOf(prev), nameOf(cur),
                      static_cast<long long>(target));
        }
    }
    return changed;
}

// Closes small remaining errors between two videos whose record is almost perfect. Records are
// taken in table order, and each one starts from the anchors the earlier ones left.
bool snapVideoRecords(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors)
{
    if (!state.records)
        return false;
    bool changed = false;
    for (const MatchTableRecord& record : *state.records) {
        MediaLink* first = firstLink(record);
        MediaLink* second = secondLink(record);
        const MatchRates& rates = record.rates;
        if (!hasVideo(first) || !hasVideo(second) || rates.refineRate < 0.995f || rates.area < 0.85f ||
            rates.overlap < 10)
            continue;
        int64_t a = 0, b = 0;
        if (!anchorOf(currentAnchors, first, a) || !anchorOf(currentAnchors, second, b))
            continue;
        const int64_t shift = shiftFramesForRecord(record, state.hop, state.fps, state.sampleRate);
        // The second link is tried first, and only if it is at most 200 frames off. With the first
        // at 10000, a shift of 300 and the second at 9750, the target is 9700.
        if (std::llabs((a - shift) - b) <= 200 && applyLinkTarget(clipsOfLink, currentAnchors, second, a - shift, 25))
            changed = true;
        // Read again because the second link may just have moved. If it now sits at 9700, the
        // reverse target is 10000, where the first link already is; if it stayed at 9750, the
        // first is offered 10050 instead.
        a = currentAnchors.at(first);
        b = currentAnchors.at(second);
        if (std::llabs((b + shift) - a) <= 200 && applyLinkTarget(clipsOfLink, currentAnchors, first, b + shift, 25))
            changed = true;
    }
    return changed;
}

// Needs at least two recorder-like links, three video family links and a sequence; otherwise
// nothing changes, and the flush pass is not run either.
void applyTailExactSnaps(ClassicAudioSyncState& state)
{
    if (state.recorderLikeCount < 2 || state.videoFamilyLinkCount < 3 || !state.sequence)
        return;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    bool changed = false;

    ExactWindowMatcher matcher(state.fps);
    std::vector<ExactCandidate> candidates = collectCandidates(state, clipsOfLink, anchors, matcher);
    // A link's candidates together, the best measured first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const ExactCandidate& a, const ExactCandidate& b) {
        // Sorting by link first keeps a link's candidates adjacent, so the loop below meets them
        // from highest to lowest score.
        const MediaLinkOrder less;
        if (a.link != b.link)
            return less(a.link, b.link);
        return a.score > b.score;
    });

    LinkSet snapped;
    std::vector<ExactCandidate> snappedList;
    for (const ExactCandidate& c : candidates) {
        if (!c.link || snapped.count(c.link))
            continue;
        // A refused target does not use up the link: its next best candidate gets a try. After the
        // first success the rest are skipped.
        if (!applyLinkTarget(clipsOfLink, anchors, c.link, c.target, c.minimumMove))
            continue;
        snapped.insert(c.link);
        snappedList.push_back(c);
        changed = true;
        Log::info("[TAIL EXACT SNAP] %s <- %s target=%lld", nameOf(c.link), nameOf(c.partner),
                  static_cast<long long>(c.target));
    }

    if (!snapped.empty()) {
        // Name order matters because a follower keeps the first of several equally scored
        // partners.
        std::vector<MediaLink*> byName(snapped.begin(), snapped.end());
        std::stable_sort(byName.begin(), byName.end(), mediaNameLess);
        followRecorders(state, clipsOfLink, anchors, byName, snapped, changed);
        followVideos(state, clipsOfLink, anchors, byName, snapped, changed);
    }

    // Runs even when no link was snapped, and before the record snapping, which then fine-tunes
    // the positions it leaves.
    if (handOffVideoTails(state, clipsOfLink, anchors))
        changed = true;
    if (snapVideoRecords(state, clipsOfLink, anchors))
        changed = true;

    // Stored in its own variable so that the pass runs whether or not something has changed;
    // inside the condition, a true changed would skip it.
    const bool flushed = applyRecorderWavFlushPass(state);
    if (changed || flushed)
        resortSequenceTracks(state.sequence);
}

// Runs the handoff and record steps on their own, with maps built afresh from the sequence.
// Returns whether a link moved, and sorts the tracks only in that case.
bool applyVideoTailHandoffPass(ClassicAudioSyncState& state)
{
    if (!state.mixedRecorderScene || state.qualityLevel != 4 || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    bool changed = handOffVideoTails(state, clipsOfLink, anchors);
    if (snapVideoRecords(state, clipsOfLink, anchors))
        changed = true;
    if (changed)
        resortSequenceTracks(state.sequence);
    return changed;
}

}  // namespace classic
