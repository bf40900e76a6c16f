/*
 * Moves whole recordings to new timeline positions by the sequence geometry and the matcher's
 * records, in four passes that can each be called alone on the shared ClassicAudioSyncState. Three
 * of them build a clip list and an anchor (the timeline frame of media frame 0) per link with
 * buildExactLinkMaps, work out a target and shift a link's clips through shared helpers. The music
 * bed pass edits clip starts directly, one track at a time. A pass returns true only when it moved
 * something, and then it has already sorted the tracks again.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/RecordOps.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroCache.h"

namespace classic {

// ---------------------------------------------------------------------------------------------
// Opening pile bed anchor

namespace {

// Latest anchor, in frames, at which a link still counts towards the opening pile.
constexpr int64_t kPileHead = 1500;
constexpr int64_t kPileMinEnd = 1500;
constexpr int64_t kPileMaxEnd = 8000;
// At least one link of the pile must be anchored within this many frames of the start, or the pass
// does nothing.
constexpr int64_t kPileStartsAtHead = 48;
// The bed must start more than this many frames before the pile ends. With a pile end of 3000 a
// bed at 2975 is moved and one at 2976 is left.
constexpr int64_t kPileBedSlack = 24;
// Distance from bed to partner when neither a record nor the present layout gives one of 400 to
// 800 frames.
constexpr int64_t kPartnerGap = 530;
constexpr int64_t kPartnerMinGap = 400;
constexpr int64_t kPartnerMaxGap = 800;

// Both bounds belong to the range.
bool inPartnerGap(int64_t frames)
{
    return frames >= kPartnerMinGap && frames <= kPartnerMaxGap;
}

}  // namespace

// Moves the mp3 bed to the end of the cameras piled up at the head, and its recorder partner to a
// fixed gap behind it. With the pile ending at 3000, the bed at 100 and the partner at 200, the
// default gap gives a bed shift of 2900 and a partner target of 3530, a shift of 3330. Remaining
// cameras and recorders then take the partner's shift.
bool applyOpeningPileBedAnchorPass(ClassicAudioSyncState& state)
{
    MediaLink* bed = state.primaryMp3Bed;
    if (!state.mixedRecorderScene || !bed || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);

    LinkSet pile;
    int64_t pileEnd = 0;
    for (const auto& track : state.sequence->videoTracks) {
        if (!track)
            continue;
        for (const Clip* clip : track->clips) {
            MediaLink* link = clip ? clip->mediaLink : nullptr;
            int64_t a = 0;
            // Only links with a video template family key form the pile. The anchor is looked up
            // here, so every link inserted below is known to `anchors`.
            if (!link || videoTemplateFamilyKey(link).empty() || !lookUp(anchors, link, a) || a > kPileHead)
                continue;
            pile.insert(link);
            pileEnd = std::max(pileEnd, a + clip->length);
        }
    }
    if (pileEnd < kPileMinEnd || pile.size() < 2)
        return false;
    if (pileEnd > kPileMaxEnd) {
        Log::info("[OPENING PILE BED ANCHOR SKIP] pileEnd=%lld exceeds short-pile cap %lld",
                  static_cast<long long>(pileEnd), static_cast<long long>(kPileMaxEnd));
        return false;
    }
    // The at() call cannot throw, because each pile link was found in `anchors` when it was
    // inserted.
    const bool pileAtHead =
        std::any_of(pile.begin(), pile.end(), [&](MediaLink* l) { return anchors.at(l) <= kPileStartsAtHead; });
    int64_t b = 0;
    if (!pileAtHead || !lookUp(anchors, bed, b) || b >= pileEnd - kPileBedSlack)
        return false;

    MediaLink* partner = nullptr;
    int64_t gap = kPartnerGap;
    float bestGrade = 0.0f;
    if (state.records) {
        // The best-graded usable record between the bed and an audio-only file of at least 300
        // seconds names the partner. On equal grades the later record wins.
        for (const MatchTableRecord& r : *state.records) {
            MediaLink* a = firstLink(r);
            MediaLink* z = secondLink(r);
            if (!r.valid || r.rates.grade < 0.8f || !r.cacheA || !r.cacheB || !a || !z || (a != bed && z != bed))
                continue;
            MediaLink* other = a == bed ? z : a;
            if (!audioOnly(other) || other->mediaFile->durationSeconds < 300.0 || r.rates.grade < bestGrade)
                continue;
            partner = other;
            bestGrade = r.rates.grade;
            // The gap is read from the record in two ways, from the plain shift and from the
            // rounded precise one. If the plain one lies in range the larger of both is taken,
            // otherwise the precise one if that lies in range. If neither does, the gap keeps its
            // earlier value.
            const int64_t s = std::llabs(shiftFramesForRecord(r, state.hop, state.fps, state.sampleRate));
            const int64_t p =
                std::llround(std::fabs(preciseShiftFramesForRecord(r, state.hop, state.fps, state.sampleRate)));
            if (inPartnerGap(s))
                gap = std::max(s, p);
            else if (inPartnerGap(p))
                gap = p;
        }
    }

    const int64_t bedDelta = pileEnd - b;
    int64_t partnerAnchor = 0;
    const bool partnerPlaced = partner && lookUp(anchors, partner, partnerAnchor);
    // The present distance can only widen the gap: with the bed at 100 and the partner at 750, 650
    // replaces 530.
    if (partnerPlaced && inPartnerGap(partnerAnchor - b) && partnerAnchor - b > gap)
        gap = partnerAnchor - b;
    // Each link a lock holds stays on its own; the others move all the same.
    StepShifts moves(clipsOfLink, anchors);
    moves.shift(bed, bedDelta);

    int64_t partnerDelta = 0;
    if (partnerPlaced) {
        partnerDelta = pileEnd + gap - partnerAnchor;
        moves.shift(partner, partnerDelta);
        if (partnerDelta != 0) {
            // The followers are collected first, so that no link is shifted while `anchors` is
            // being walked.
            std::vector<MediaLink*> followers;
            for (const auto& [link, a] : anchors) {
                // The pile, other mp3 beds and audio-only files that are not recorder-like stay
                // where they are. What is left, cameras outside the pile and further recorders,
                // keeps its distance to the partner.
                if (link == bed || link == partner || pile.count(link) || !link->mediaFile ||
                    isMp3BedMediaLink(link) || (audioOnly(link) && !isRecorderLike(link)))
                    continue;
                followers.push_back(link);
            }
            for (MediaLink* link : followers)
                moves.shift(link, partnerDelta);
        }
    }
    // The bed's shift is above 24 frames at this point, so no movement means that the shifts were
    // refused, not that they were zero.
    if (!moves.moved()) {
        Log::info("[OPENING PILE BED ANCHOR] pileEnd=%lld mp3=%s mp3Delta=%+lld blocked by a locked clip",
                  static_cast<long long>(pileEnd), nameOf(bed), static_cast<long long>(bedDelta));
        return false;
    }
    Log::info("[OPENING PILE BED ANCHOR] pileEnd=%lld mp3=%s mp3Delta=%+lld zoomDelta=%+lld gap=%lld",
              static_cast<long long>(pileEnd), nameOf(bed), static_cast<long long>(bedDelta),
              static_cast<long long>(partnerDelta), static_cast<long long>(gap));
    resortSequenceTracks(state.sequence);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Music bed anchor

namespace {

// A run of music clips is pulled back only if its first origin lies beyond this frame.
constexpr int64_t kBedFarOrigin = 15000;
// Largest gap or overlap, in frames, between neighbours that still count as one run.
constexpr int64_t kBedContiguity = 12;

// Frame at which the clip's media frame 0 would lie: start 20000 with in point 500 gives 19500.
// The start is widened first, so the subtraction is done in 64 bits.
int64_t originOf(const Clip* clip)
{
    return static_cast<int64_t>(clip->start) - clip->in;
}

// True when a valid record graded 0.6 or better names the link. It dereferences state.records, so
// the caller tests that pointer first.
bool matchedByAudio(const ClassicAudioSyncState& state, MediaLink* link)
{
    if (!state.cachedLinks.count(link))
        return false;
    return std::any_of(state.records->begin(), state.records->end(), [&](const MatchTableRecord& r) {
        return r.valid && r.rates.grade >= 0.6f && (firstLink(r) == link || secondLink(r) == link);
    });
}

}  // namespace

// Finds, per audio track, mp3 bed clips that form one unbroken run far from the start and that no
// sound match supports, and moves the run so that its first origin is frame 0. A single matched
// clip excludes the whole track's run.
bool applyMusicBedAnchorPass(ClassicAudioSyncState& state)
{
    if (!state.mixedRecorderScene || state.qualityLevel < 2 || !state.sequence)
        return false;
    bool changed = false;

    for (size_t i = 0; i < state.sequence->audioTracks.size(); ++i) {
        const auto& track = state.sequence->audioTracks[i];
        if (!track || track->clips.size() < 2)
            continue;
        std::vector<Clip*> bed;
        for (Clip* clip : track->clips)
            if (clip && isMp3BedMediaLink(clip->mediaLink))
                bed.push_back(clip);
        if (bed.size() < 2)
            continue;
        if (state.records &&
            std::any_of(bed.begin(), bed.end(), [&](const Clip* c) { return matchedByAudio(state, c->mediaLink); }))
            continue;
        // Sorted by origin, the first clip gives the distance to remove and each clip can be
        // tested against the one before it.
        std::stable_sort(bed.begin(), bed.end(), [](const Clip* a, const Clip* b) { return originOf(a) < originOf(b); });
        const int64_t origin = originOf(bed.front());
        if (origin <= kBedFarOrigin)
            continue;
        bool contiguous = true;
        // A clip must begin where the one before it ends, give or take 12 frames. After an origin
        // of 16000 and a length of 3000, the next origin may lie from 18988 to 19012.
        for (size_t k = 1; k < bed.size() && contiguous; ++k)
            contiguous = std::llabs(originOf(bed[k]) - (originOf(bed[k - 1]) + bed[k - 1]->length)) <= kBedContiguity;
        if (!contiguous)
            continue;
        // The run moves as one, locked clips with it.
        for (Clip* clip : bed) {
            // Each clip loses the same amount, so the spacing inside the run is kept: with an
            // origin of 16000, starts 16000 and 19005 become 0 and 3005.
            clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->start) - origin);
            // The clips are marked as placed, and a cross ratio above 1 is kept.
            clip->synced = true;
            clip->analysedNotSynced = false;
            clip->synchroCrossRatio = std::max(1.0f, clip->synchroCrossRatio);
        }
        Log::info("[MUSIC BED ANCHOR] track=%zu shifted=%lld first=%s", i, static_cast<long long>(-origin),
                  bed.front()->name.c_str());
        changed = true;
    }
    if (changed)
        resortAudioTracks(state.sequence);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Recorder bed snap

namespace {

// A second round lets links that the first one added to `anchored` serve as reference for others.
constexpr int kSnapRounds = 2;
constexpr int64_t kSnapStill = 24;
constexpr int64_t kSnapPlaced = 1000;
constexpr int64_t kSnapMinTravel = 1000;
constexpr int64_t kSnapLateBase = 100000;
constexpr int64_t kSnapMidBase = 50000;

// One suggestion to move `mover` to `target` because of its match with `anchor`. The score only
// ranks suggestions for the same mover.
struct BedCandidate {
    MediaLink* mover = nullptr;
    MediaLink* anchor = nullptr;
    int64_t target = 0;
    float score = 0.0f;
};

// Two tiers: from a refine rate of 0.93 an area of 0.65 and an overlap of 100 are enough, while
// from 0.92 up to 0.93 it takes 0.95 and 300.
bool snapQuality(const MatchRates& rates)
{
    if (rates.refineRate >= 0.93f)
        return rates.area >= 0.65f && rates.overlap >= 100;
    return rates.refineRate >= 0.92f && rates.area >= 0.95f && rates.overlap >= 300;
}

// True while the link lies within 24 frames of its anchor from before the sync. A link missing
// from either map counts as moved.
bool stillAtInput(const ClassicAudioSyncState& state, const ExactAnchors& anchors, MediaLink* link)
{
    int64_t base = 0, now = 0;
    return lookUp(state.linkAnchors, link, base) && lookUp(anchors, link, now) && std::llabs(now - base) <= kSnapStill;
}

}  // namespace

// Moves recorder files that still lie at their input position next to a matching recorder file
// that has been placed. Each good record suggests both directions, and `propose` drops those whose
// reference is not placed or whose mover has already left its input position.
bool applyRecorderBedSnapPass(ClassicAudioSyncState& state)
{
    if (!state.mixedRecorderScene || state.qualityLevel < 2 || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    // Links with a clip that is synced or has a cross ratio of about 1 count as placed from the
    // start.
    LinkSet anchored;
    for (const auto& [link, clips] : clipsOfLink)
        if (std::any_of(clips.begin(), clips.end(),
                        [](const Clip* c) { return c && (c->synced || c->synchroCrossRatio >= 0.999f); }))
            anchored.insert(link);
    // The delays follow the frame rate: at 25 fps they are 70 and 3 frames.
    const int64_t lateDelay = std::llround(2.79 * state.fps);
    const int64_t midDelay = std::llround(0.125 * state.fps);
    bool changed = false;

    // Here x is the reference and y the link to move, the reverse of the field order in
    // BedCandidate.
    const auto propose = [&](std::vector<BedCandidate>& out, MediaLink* x, MediaLink* y, int64_t t, float score) {
        int64_t bx = 0, ax = 0, by = 0, ay = 0;
        if (!lookUp(state.linkAnchors, x, bx) || !lookUp(anchors, x, ax))
            return;
        // A reference outside `anchored` still counts as placed if it lies more than 1000 frames
        // from its input anchor.
        if (!anchored.count(x) && std::llabs(ax - bx) <= kSnapPlaced)
            return;
        if (!lookUp(state.linkAnchors, y, by) || !lookUp(anchors, y, ay) || std::llabs(ay - by) > kSnapStill)
            return;
        // Drops targets before frame 0, movers within the first 1000 frames and moves shorter than
        // 1000 frames. The test comes before the mp3 delay is added.
        if (t < 0 || ay <= kSnapPlaced || std::llabs(t - ay) < kSnapMinTravel)
            return;
        if (asciiLower(fileExtension(y->mediaFile->fileName)) == ".mp3") {
            if (by > kSnapLateBase)
                t += lateDelay;
            else if (by > kSnapMidBase)
                t += midDelay;
        }
        out.push_back({y, x, t, score});
    };

    for (int round = 0; round < kSnapRounds; ++round) {
        std::vector<BedCandidate> proposals;
        if (state.records) {
            for (const MatchTableRecord& r : *state.records) {
                MediaLink* a = firstLink(r);
                MediaLink* b = secondLink(r);
                if (!r.cacheA || !r.cacheB || !audioOnly(a) || !audioOnly(b) || !isRecorderLike(a) ||
                    !isRecorderLike(b) || !snapQuality(r.rates))
                    continue;
                if (!anchors.count(a) || !anchors.count(b))
                    continue;
                // The two directions use opposite signs. With a at 12000 and a shift of -3000, b
                // is sent to 15000, and with b at 15000, a is sent to 12000.
                const int64_t s = shiftFramesForRecord(r, state.hop, state.fps, state.sampleRate);
                // Overlap adds at most 1, reached at 300: rates of 0.95 and 0.8 with an overlap of
                // 150 give 2.25.
                const float score = r.rates.refineRate + r.rates.area +
                                    std::min(1.0f, static_cast<float>(r.rates.overlap) / 300.0f);
                propose(proposals, a, b, anchors.at(a) - s, score);
                propose(proposals, b, a, anchors.at(b) + s, score);
            }
        }
        // One mover's proposals together, best first; equal scores in media-file order of the partner.
        std::stable_sort(proposals.begin(), proposals.end(), [](const BedCandidate& p, const BedCandidate& q) {
            const MediaLinkOrder less;
            if (p.mover != q.mover)
                return less(p.mover, q.mover);
            if (p.score != q.score)
                return p.score > q.score;
            return less(p.anchor, q.anchor);
        });
        // A mover is settled by its first suggestion that can be applied, and weaker ones are then
        // passed over.
        LinkSet handled;
        for (const BedCandidate& c : proposals) {
            if (handled.count(c.mover) || !stillAtInput(state, anchors, c.mover))
                continue;
            const auto clips = clipsOfLink.find(c.mover);
            if (clips == clipsOfLink.end() || clips->second.empty() ||
                std::llabs(c.target - anchors.at(c.mover)) <= kSnapStill)
                continue;
            // A locked mover is marked as handled, so its remaining suggestions are not tried in
            // this round.
            if (hasLockedClip(clipsOfLink, c.mover)) {
                handled.insert(c.mover);
                continue;
            }
            if (!applyLinkTarget(clipsOfLink, anchors, c.mover, c.target, kSnapStill + 1))
                continue;
            anchored.insert(c.mover);
            handled.insert(c.mover);
            int64_t base = 0;
            // stillAtInput has already found this link in linkAnchors, so `base` is filled.
            lookUp(state.linkAnchors, c.mover, base);
            Log::info("[RECORDER BED SNAP] %s <- %s target=%lld original=%lld", nameOf(c.mover), nameOf(c.anchor),
                      static_cast<long long>(c.target), static_cast<long long>(base));
            changed = true;
        }
    }
    if (changed)
        resortSequenceTracks(state.sequence);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// MP3 bed video tail

namespace {

constexpr int64_t kTailInside = 24;
constexpr int64_t kTailMin = 1200;
constexpr int64_t kTailMax = 4500;
constexpr int64_t kTailFollowerAfter = 49;
constexpr int64_t kTailResynced = 800;

// Seats the link `delta` frames from its current anchor; false, changing nothing, for a link
// without clips or anchor, a zero delta, or one with a locked clip.
bool moveLinkToShiftedAnchor(ExactClipsOfLink& clipsOfLink, ExactAnchors& anchors, MediaLink* link, int64_t delta)
{
    const auto anchor = anchors.find(link);
    return anchor != anchors.end() && applyLinkTarget(clipsOfLink, anchors, link, anchor->second + delta, 1);
}

}  // namespace

// Moves an mp3 bed that starts inside a video clip to that clip's end, and takes along later links
// that belong with it. A bed at 5000 inside a clip from 2000 to 8000 has a tail of 3000 frames, so
// it moves by 3000 and lands at 8000.
bool applyMp3BedVideoTailPass(ClassicAudioSyncState& state)
{
    if (state.qualityLevel > 3 || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    bool changed = false;

    // The beds are listed before any of them moves, because each move is made through the same
    // `anchors` map.
    std::vector<MediaLink*> beds;
    for (const auto& [link, a] : anchors)
        if (isMp3BedMediaLink(link))
            beds.push_back(link);

    for (MediaLink* bed : beds) {
        // Read afresh for each bed, since an earlier bed may have taken this one along.
        const int64_t b = anchors.at(bed);
        const Clip* host = nullptr;
        int64_t hostStart = 0, hostEnd = 0;
        for (const Clip* clip : state.sequence->allClips()) {
            if (!clip || !hasVideo(clip->mediaLink))
                continue;
            const int64_t s = static_cast<int64_t>(clip->start) - clip->in;
            const int64_t e = s + clip->length;
            // The bed must start at least 24 frames after the clip's origin and more than 24
            // before its end, with 1200 to 4500 frames left to that end.
            if (s > b - kTailInside || b >= e - kTailInside || e - b < kTailMin || e - b > kTailMax)
                continue;
            // Of several hosts the one with the latest origin wins, and on a tie the first one
            // found.
            if (!host || s > hostStart) {
                host = clip;
                hostStart = s;
                hostEnd = e;
            }
        }
        if (!host)
            continue;
        const int64_t moved = hostEnd - b;
        if (!moveLinkToShiftedAnchor(clipsOfLink, anchors, bed, moved))
            continue;

        // Followers are chosen from a copy, so the moves in the loop below do not disturb the walk
        // or the tests.
        const ExactAnchors before = anchors;
        for (const auto& [link, a] : before) {
            int64_t base = 0;
            if (!link || link == host->mediaLink || link == bed || !lookUp(state.linkAnchors, link, base) ||
                a < b + kTailFollowerAfter)
                continue;
            // Other mp3 beds follow. Any other link follows only if it is not recorder-like and
            // already lies 800 or more frames from its input anchor.
            const bool follows =
                isMp3BedMediaLink(link) || (std::llabs(a - base) >= kTailResynced && !isRecorderLike(link));
            if (follows)
                moveLinkToShiftedAnchor(clipsOfLink, anchors, link, moved);
        }
        Log::info("[MP3 BED VIDEO TAIL] %s inside %s moved=%+lld target=%lld", nameOf(bed), nameOf(host->mediaLink),
                  static_cast<long long>(moved), static_cast<long long>(hostEnd));
        resortSequenceTracks(state.sequence);
        changed = true;
    }
    return changed;
}

}  // namespace classic
