/*
 * Repairs the placement of files that followed each other on the input timeline, by comparing
 * their base anchors in the shared state with where their clips sit now. Each pass here builds its
 * own clip and anchor maps from the sequence, moves links, and sorts the tracks again when
 * something changed, so results travel from pass to pass through the sequence and the state. Most
 * moves go through one link shift that respects locks and keeps the anchor map current; the weak
 * prefix shift writes clip starts directly. The two functions at the end fix the order, which
 * matters because the recorder run pass reads a flag stored just before it.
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

namespace {

// A result of 0 stands for an unknown length, and callers differ on it: the continuity rescue then
// drops its length limit, while the recorder run pass leaves the pair alone.
int64_t frameLengthOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->durationFrames : 0;
}

// For sorting only: a link without a base anchor sorts as if at frame 0. Code that measures
// spacing looks the anchor up itself and skips the pair when it is missing.
int64_t baseOrZero(const ClassicAudioSyncState& state, MediaLink* link)
{
    const auto it = state.linkAnchors.find(link);
    return it == state.linkAnchors.end() ? 0 : it->second;
}

// By base anchor; links of one base anchor in media-file order.
void sortByBaseAnchor(const ClassicAudioSyncState& state, std::vector<MediaLink*>& links)
{
    std::stable_sort(links.begin(), links.end(), [&](MediaLink* a, MediaLink* b) {
        const int64_t va = baseOrZero(state, a), vb = baseOrZero(state, b);
        if (va != vb)
            return va < vb;
        return MediaLinkOrder()(a, b);
    });
}

// For each track: the links `keep` accepts, in base-anchor order, and fn(prev, cur, bp, bc, ap,
// ac) for each two in a row that both have a base anchor (b) and a current one (a). The anchors
// are read as each pair comes up, so fn may move links.
template <typename Tracks, typename Keep, typename Fn>
void forEachBaseOrderedPair(const ClassicAudioSyncState& state, const Tracks& tracks, const ExactAnchors& anchors,
                            Keep keep, Fn fn)
{
    for (const auto& track : tracks) {
        if (!track)
            continue;
        std::vector<MediaLink*> list = trackLinks(*track, keep);
        if (list.size() < 2)
            continue;
        sortByBaseAnchor(state, list);
        for (size_t k = 1; k < list.size(); ++k) {
            MediaLink* prev = list[k - 1];
            MediaLink* cur = list[k];
            int64_t bp = 0, bc = 0, ap = 0, ac = 0;
            // A missing anchor drops only this pair; `cur` still serves as `prev` for the next
            // one.
            if (!lookUp(state.linkAnchors, prev, bp) || !lookUp(state.linkAnchors, cur, bc) ||
                !lookUp(anchors, prev, ap) || !lookUp(anchors, cur, ac))
                continue;
            fn(prev, cur, bp, bc, ap, ac);
        }
    }
}

// One qualifying clip is enough. A link moved by shiftLinkBy counts as anchored from then on,
// because the shift marks its clips synced, so earlier passes influence the tests of later ones.
bool isAnchoredLink(const ExactClipsOfLink& clipsOfLink, MediaLink* link)
{
    const auto it = clipsOfLink.find(link);
    return it != clipsOfLink.end() && std::any_of(it->second.begin(), it->second.end(), [](const Clip* c) {
               return c && (c->synced || c->synchroCrossRatio >= 0.999f);
           });
}

bool hasMp3Extension(const MediaLink* link)
{
    return link && link->mediaFile && asciiLower(fileExtension(link->mediaFile->fileName)) == ".mp3";
}

}  // namespace

LinkMove shiftLinkBy(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors, MediaLink* link, int64_t delta,
                     bool force)
{
    const auto clips = clipsOfLink.find(link);
    if (!link || delta == 0 || clips == clipsOfLink.end() || clips->second.empty())
        return LinkMove::None;
    // The lock test comes before the first write, so a link moves with all its clips or not at
    // all, and its clips keep their distance from each other.
    if (!force && hasLockedClip(clipsOfLink, link))
        return LinkMove::Locked;
    for (Clip* clip : clips->second) {
        if (!clip)
            continue;
        clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->start) + delta);
        clip->synced = true;
        clip->analysedNotSynced = false;
        clip->synchroCrossRatio = std::max(1.0f, clip->synchroCrossRatio);
    }
    // The map has to follow the clips: later pairs of the same pass read it to see where this link
    // went, without a rebuild from the sequence.
    const auto anchor = currentAnchors.find(link);
    if (anchor != currentAnchors.end())
        anchor->second += delta;
    return LinkMove::Moved;
}

StepShifts::StepShifts(ExactClipsOfLink& clipsOfLink, ExactAnchors& currentAnchors)
    : m_clipsOfLink(clipsOfLink)
    , m_anchors(currentAnchors)
{
}

LinkMove StepShifts::shift(MediaLink* link, int64_t delta)
{
    // The flag is only ever raised, so one object must serve one step; reused for a second step,
    // it would still report the first one's move.
    const LinkMove move = shiftLinkBy(m_clipsOfLink, m_anchors, link, delta);
    if (move == LinkMove::Moved)
        m_moved = true;
    return move;
}

// ---------------------------------------------------------------------------------------------
// Track continuity and video handoff rescue

namespace {

// All of these are in frames, as they are compared with anchors and file lengths.
constexpr int64_t kContinuityMaxGap = 6000;
constexpr int64_t kContinuityLengthSlack = 12;
constexpr int64_t kContinuityHeadLimit = 1200;
constexpr int64_t kContinuityBehind = 10000;
constexpr int64_t kContinuitySpacing = 3;
constexpr int64_t kContinuityCompanion = 48;
constexpr int64_t kHandoffHeadLimit = 6000;
constexpr int64_t kHandoffFar = 5000;
constexpr int64_t kHandoffWindow = 1200;

bool isTemplated(MediaLink* link)
{
    return !videoTemplateFamilyKey(link).empty();
}

// Sorted track list of templated links, ties by file name.
std::vector<MediaLink*> continuityList(const ClassicAudioSyncState& state, const Track& track)
{
    std::vector<MediaLink*> links = trackLinks(track, isTemplated);
    std::stable_sort(links.begin(), links.end(), [&](MediaLink* a, MediaLink* b) {
        const int64_t va = baseOrZero(state, a), vb = baseOrZero(state, b);
        if (va != vb)
            return va < vb;
        return mediaNameLess(a, b);
    });
    return links;
}

// The first pair of the sequence that abutted on the input timeline but now sits reversed.
bool rescueTrackContinuity(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink, ExactAnchors& anchors)
{
    for (const auto& track : state.sequence->videoTracks) {
        if (!track)
            continue;
        const std::vector<MediaLink*> list = continuityList(state, *track);
        for (size_t k = 1; k < list.size(); ++k) {
            MediaLink* prev = list[k - 1];
            MediaLink* cur = list[k];
            if (videoTemplateFamilyKey(prev) != videoTemplateFamilyKey(cur))
                continue;
            int64_t bp = 0, bc = 0, ap = 0, ac = 0;
            if (!lookUp(state.linkAnchors, prev, bp) || !lookUp(state.linkAnchors, cur, bc))
                continue;
            const int64_t d = bc - bp;
            // Files sharing a base anchor have no order to restore, hence the lower limit of 1.
            if (d < 1 || d > kContinuityMaxGap)
                continue;
            const int64_t length = frameLengthOf(prev);
            // Only a gap is limited: with a length of 1495 a spacing of up to 1507 passes, and
            // files that overlapped on the input pass as well.
            if (length > 0 && d > length + kContinuityLengthSlack)
                continue;
            if (!lookUp(anchors, prev, ap) || !lookUp(anchors, cur, ac))
                continue;
            // Reversed here means the later file sits within the first 1200 frames and the earlier
            // one at least 10000 frames behind it. Smaller disorder is left alone.
            if (ac > kContinuityHeadLimit || ap < ac + kContinuityBehind)
                continue;

            // The later file with what sits with it, then the earlier one; a lock holds only its
            // own link. One rescue a run, whatever the locks let through.
            const int64_t shift = d + kContinuitySpacing - ac;
            StepShifts moves(clipsOfLink, anchors);
            std::vector<MediaLink*> companions;
            // `cur` is in this list itself, at distance 0, so it needs no shift of its own. `prev`
            // is left out because it gets a different move below.
            for (const auto& [link, a] : anchors)
                if (link != prev && std::llabs(a - ac) <= kContinuityCompanion)
                    companions.push_back(link);
            for (MediaLink* link : companions)
                moves.shift(link, shift);
            moves.shift(prev, -ap);
            if (!moves.moved()) {
                Log::info("[TRACK CONTINUITY RESCUE] %s before %s gap=%lld blocked by a locked clip", nameOf(prev),
                          nameOf(cur), static_cast<long long>(d));
                // Leaves the whole search, not just this pair: no later pair is tried in place of
                // a blocked one.
                return false;
            }
            Log::info("[TRACK CONTINUITY RESCUE] %s before %s gap=%lld", nameOf(prev), nameOf(cur),
                      static_cast<long long>(d));
            return true;
        }
    }
    return false;
}

// Takes each templated video still near the head, picks the highest-graded record that ties it to
// a video of another family far later, and moves it to the position that record implies. Handled
// in base-anchor order, with each move visible to the files that follow.
bool rescueVideoHandoffs(const ClassicAudioSyncState& state, ExactClipsOfLink& clipsOfLink, ExactAnchors& anchors)
{
    bool changed = false;
    for (const auto& track : state.sequence->videoTracks) {
        if (!track)
            continue;
        std::vector<MediaLink*> list = trackLinks(*track, isTemplated);
        if (list.size() < 2)
            continue;
        sortByBaseAnchor(state, list);
        // Starts at the second file, so the first one in base order is not handed off.
        for (size_t k = 1; k < list.size(); ++k) {
            MediaLink* cur = list[k];
            int64_t ac = 0;
            if (!lookUp(anchors, cur, ac) || ac > kHandoffHeadLimit)
                continue;
            const std::string curKey = videoTemplateFamilyKey(cur);
            const MatchTableRecord* best = nullptr;
            MediaLink* bestOther = nullptr;
            int64_t bestPosition = 0;
            if (state.records) {
                for (const MatchTableRecord& r : *state.records) {
                    const MatchRates& rates = r.rates;
                    // All three rates must reach their limits; a high grade does not make up for a
                    // small area.
                    if (rates.grade < 0.6f || rates.refineRate < 0.97f || rates.area < 0.9f)
                        continue;
                    MediaLink* a = firstLink(r);
                    MediaLink* b = secondLink(r);
                    if (!r.cacheA || !r.cacheB || !a || !b || a == b || (a != cur && b != cur))
                        continue;
                    MediaLink* other = a == cur ? b : a;
                    const std::string otherKey = videoTemplateFamilyKey(other);
                    int64_t ao = 0;
                    // The partner needs a family key of its own that differs from this one, and
                    // must already sit at least 5000 frames later, since its place is taken as the
                    // reference.
                    if (!hasVideo(other) || otherKey.empty() || otherKey == curKey || !lookUp(anchors, other, ao) ||
                        ao < ac + kHandoffFar)
                        continue;
                    const int64_t s = shiftFramesForRecord(r, state.hop, state.fps, state.sampleRate);
                    // The record's shift is the first link's position minus the second's, so the
                    // sign depends on which side `cur` is. With the partner at 20000 and a shift
                    // of 150, `cur` belongs at 20150 as first link and at 19850 as second.
                    const int64_t p = a == cur ? ao + s : ao - s;
                    if (p < ac + kHandoffFar || std::llabs(p - ao) > kHandoffWindow)
                        continue;
                    // Strictly greater, so among equal grades the earliest record in the table
                    // wins.
                    if (!best || rates.grade > best->rates.grade) {
                        best = &r;
                        bestOther = other;
                        bestPosition = p;
                    }
                }
            }
            if (!best)
                continue;
            const int64_t delta = bestPosition - ac;
            if (std::llabs(delta) <= kHandoffWindow)
                continue;
            const LinkMove move = shiftLinkBy(clipsOfLink, anchors, cur, delta);
            if (move == LinkMove::Locked) {
                Log::info("[VIDEO HANDOFF RESCUE] %s -> %s position=%lld grade=%.4f blocked by a locked clip",
                          nameOf(cur), nameOf(bestOther), static_cast<long long>(bestPosition),
                          static_cast<double>(best->rates.grade));
                continue;
            }
            if (move != LinkMove::Moved)
                continue;
            Log::info("[VIDEO HANDOFF RESCUE] %s -> %s position=%lld grade=%.4f", nameOf(cur), nameOf(bestOther),
                      static_cast<long long>(bestPosition), static_cast<double>(best->rates.grade));
            changed = true;
        }
    }
    return changed;
}

}  // namespace

bool applyTrackContinuityRescuePass(ClassicAudioSyncState& state)
{
    if (!state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    bool changed = rescueTrackContinuity(state, clipsOfLink, anchors);
    // Runs whether or not the rescue moved anything, and on the same maps, so it sees the
    // positions the rescue left behind.
    if (rescueVideoHandoffs(state, clipsOfLink, anchors))
        changed = true;
    if (changed)
        resortSequenceTracks(state.sequence);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Recorder run continuity

namespace {

constexpr int64_t kRunAbutSlack = 12;
constexpr int64_t kRunPlainTolerance = 100;
constexpr int64_t kRunSmallMove = 3;
constexpr int64_t kRunFullMove = 25;
constexpr int64_t kRunHead = 48;
constexpr int64_t kRunSecondaryLag = 51;
constexpr int64_t kRunBedLag = 3;

bool strongRecorderRecord(const MatchTableRecord& r)
{
    return r.valid && r.rates.refineRate >= 0.9f && r.rates.overlap >= 40 && r.cacheA && r.cacheB;
}

// The TrMic file on another video track that best hears `x`, or null.
MediaLink* bestTrMicMate(const ClassicAudioSyncState& state, MediaLink* x)
{
    if (!audioOnly(x) || !state.records)
        return nullptr;
    MediaLink* best = nullptr;
    float bestScore = -1.0f;
    for (const MatchTableRecord& r : *state.records) {
        MediaLink* a = firstLink(r);
        MediaLink* b = secondLink(r);
        if (!strongRecorderRecord(r) || !a || !b || a == b || (a != x && b != x))
            continue;
        MediaLink* other = a == x ? b : a;
        if (!audioOnly(other) || !isTrMicMediaLink(other) || sameVideoTrack(state, x, other))
            continue;
        // Overlap adds up to 1 and stops counting at 300. A rate of 0.92 with overlap 300 scores
        // 1.92 and beats 0.99 with overlap 60, which scores 1.19; long evidence outweighs a
        // slightly better rate.
        const float score = r.rates.refineRate + std::min(1.0f, static_cast<float>(r.rates.overlap) / 300.0f);
        if (score > bestScore) {
            bestScore = score;
            best = other;
        }
    }
    return best;
}

// A TrMic file that strongly hears an mp3 bed away from its own video track belongs to the bed.
bool trMicHearsForeignBed(const ClassicAudioSyncState& state, MediaLink* cur)
{
    // The recorder run pass skips such a file as a follower, so it is not pulled against its track
    // neighbour; it can still move as the mate of a bed.
    if (!isTrMicMediaLink(cur) || !state.records)
        return false;
    for (const MatchTableRecord& r : *state.records) {
        if (!strongRecorderRecord(r))
            continue;
        MediaLink* a = firstLink(r);
        MediaLink* b = secondLink(r);
        if (a != cur && b != cur)
            continue;
        MediaLink* other = a == cur ? b : a;
        if (other && hasMp3Extension(other) && !sameVideoTrack(state, cur, other))
            return true;
    }
    return false;
}

// Where a bed's mate should go after the bed moved by `delta`: by their record when one pairs
// them, else by the same delta.
int64_t mateTarget(const ClassicAudioSyncState& state, MediaLink* bed, MediaLink* mate, int64_t bedAnchor,
                   int64_t mateAnchor, int64_t delta)
{
    // The first record in table order that pairs the two decides. Its shift is first minus second:
    // with the bed at 5000 and a shift of 40, the mate goes to 4960 when the bed is the first link
    // and to 5040 when it is the second. The bed's anchor must therefore be its position after the
    // move.
    if (state.records) {
        for (const MatchTableRecord& r : *state.records) {
            MediaLink* a = firstLink(r);
            MediaLink* b = secondLink(r);
            if (!((a == bed && b == mate) || (a == mate && b == bed)))
                continue;
            const int64_t s = shiftFramesForRecord(r, state.hop, state.fps, state.sampleRate);
            return a == bed ? bedAnchor - s : bedAnchor + s;
        }
    }
    return mateAnchor + delta;
}

// Adjustments to the expected start, which is the end of the earlier bed. Keep adds nothing, Lag
// adds 3 frames and SecondaryLag 51. Delay adds two seconds when the earlier bed starts within the
// first 48 frames, otherwise 3. Skip leaves the bed where it is.
enum class BedStep { Keep, Lag, SecondaryLag, Delay, Skip };

// How a bed that follows another bed is handled: how its expected start is adjusted, and
// whether its move goes over a lock.
struct BedFollow {
    BedStep step;
    bool forced;
};

// g is how far the bed now sits after where the earlier one ends.
BedFollow bedFollowStep(bool mateAtHead, bool promoted, bool secondary, bool finished, int64_t g)
{
    // A mate near the head gives a dead zone: from -8 to 8 the bed is left alone unless promoted.
    // Without such a mate there is none, so g = 5 is skipped in the first case and becomes a Delay
    // in the second.
    if (mateAtHead) {
        if (promoted)
            return {BedStep::Keep, true};
        if (g < -24)
            return {BedStep::Keep, false};
        if (g < -8)
            return secondary ? BedFollow{BedStep::SecondaryLag, true} : BedFollow{BedStep::Lag, false};
        if (g <= 8)
            return {BedStep::Skip, false};
        return {BedStep::Delay, true};
    }
    if (promoted)
        return {BedStep::Keep, true};
    if (secondary) {
        // A secondary bed overlapping the earlier one by 1 to 24 frames gets the longer lag over
        // any lock, except that a finished one within 8 frames keeps the plain end and respects
        // locks. Larger overlaps fall through to the last return.
        if (g >= 0)
            return {BedStep::Delay, true};
        if (g >= -8 && finished)
            return {BedStep::Keep, false};
        if (g >= -24)
            return {BedStep::SecondaryLag, true};
    }
    if (g >= 0)
        return {BedStep::Delay, true};
    if (g >= -24)
        return {BedStep::Lag, false};
    return {BedStep::Keep, false};
}

void logRunLine(MediaLink* prev, MediaLink* cur, int64_t target, int64_t delta, bool blocked)
{
    Log::info("[RECORDER RUN CONTINUITY] %s -> %s target=%lld delta=%+lld%s", nameOf(prev), nameOf(cur),
              static_cast<long long>(target), static_cast<long long>(delta), blocked ? " blocked by a locked clip" : "");
}

}  // namespace

bool applyRecorderRunContinuityPass(ClassicAudioSyncState& state)
{
    if (state.qualityLevel < 2 || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    bool changed = false;
    // Two seconds in whole frames: 50 at 25 fps, and 60 at 29.97.
    const int64_t delayAtHead = std::llround(2.0 * state.fps);

    const auto recorder = [&](MediaLink* link) { return audioOnly(link) && state.linkAnchors.count(link) > 0; };
    forEachBaseOrderedPair(state, state.sequence->audioTracks, anchors, recorder,
                           [&](MediaLink* prev, MediaLink* cur, int64_t bp, int64_t bc, int64_t ap, int64_t ac) {
        if (!prev->mediaFile)
            return;
        const int64_t length = frameLengthOf(prev);
        const int64_t d = bc - bp;
        // The spacing of the two starts must match the earlier file's length within 12 frames.
        // With a length of 5000 and starts at 100 and 5110, d is 5010 and the pair counts as
        // abutting; an unknown length never does.
        if (d < 1 || length < 1 || std::llabs(d - length) > kRunAbutSlack)
            return;
        if (trMicHearsForeignBed(state, cur))
            return;

        // `ap` already includes a move made for the previous pair, so a correction early in a run
        // carries on through the files behind it.
        int64_t expected = ap + length;
        bool small = false;
        bool forced = false;
        const bool prevBed = hasMp3Extension(prev);
        const bool curBed = hasMp3Extension(cur);
        if (prevBed && curBed) {
            const int64_t g = ac - expected;
            // Needs a known primary bed that is not this one, and applies only at quality 4 in a
            // mixed recorder scene.
            const bool secondary = state.mixedRecorderScene && state.qualityLevel == 4 &&
                                   isMp3BedMediaLink(cur) && state.primaryMp3Bed && cur != state.primaryMp3Bed;
            MediaLink* mate = bestTrMicMate(state, cur);
            int64_t mateAnchor = 0;
            const bool mateAtHead = mate && lookUp(anchors, mate, mateAnchor) && mateAnchor <= kRunHead;
            const BedFollow follow = bedFollowStep(mateAtHead, state.recorderBedPromoted, secondary, cur->finished, g);
            forced = follow.forced;
            switch (follow.step) {
            case BedStep::Skip:
                return;
            case BedStep::Keep:
                break;
            case BedStep::Lag:
                expected += kRunBedLag;
                break;
            case BedStep::SecondaryLag:
                expected += kRunSecondaryLag;
                break;
            case BedStep::Delay:
                expected += ap <= kRunHead ? delayAtHead : kRunBedLag;
                break;
            }
            // Three bands follow. A move of 1 to 3 frames is made for the bed alone, one of 4 to
            // 25 is dropped like a move of 0, and a larger one takes the mate along. With an
            // expected end of 5000 and the bed at 5001, a Delay away from the head asks for 5003,
            // so the bed moves by 2.
            const int64_t delta = expected - ac;
            if (delta != 0 && std::llabs(delta) <= kRunSmallMove)
                small = true;
            else if (std::llabs(delta) <= kRunFullMove)
                return;
        } else {
            if (prevBed) {
                // The earlier bed's mate may run on past the bed itself; taking the later of the
                // two ends keeps this file from starting while the mate still plays.
                MediaLink* mate = bestTrMicMate(state, prev);
                int64_t mateAnchor = 0;
                if (mate && mate->mediaFile && lookUp(anchors, mate, mateAnchor))
                    expected = std::max(expected, mateAnchor + frameLengthOf(mate));
            }
            if (std::llabs(expected - ac) <= kRunPlainTolerance)
                return;
        }

        const int64_t delta = expected - ac;
        // Only the bed branch can set `forced`; other pairs always yield to a lock.
        const LinkMove move = shiftLinkBy(clipsOfLink, anchors, cur, delta, forced);
        if (move == LinkMove::None)
            return;
        bool moved = move == LinkMove::Moved;
        // The mate is moved also when a lock held the bed: a lock holds only its own link.
        if (!small && audioOnly(cur) && curBed) {
            MediaLink* mate = bestTrMicMate(state, cur);
            int64_t mateAnchor = 0;
            if (mate && lookUp(anchors, mate, mateAnchor)) {
                // Read again after the shift, so this is the bed's new place, or its old one when
                // a lock held it. The lookup cannot fail, because the pair was only handed over
                // after both anchors were found.
                const int64_t target = mateTarget(state, cur, mate, anchors.at(cur), mateAnchor, delta);
                const int64_t mateDelta = target - mateAnchor;
                const LinkMove mateMove = shiftLinkBy(clipsOfLink, anchors, mate, mateDelta, forced);
                // The pair line says blocked only when neither of the two moved.
                const bool pairMoved = moved || mateMove == LinkMove::Moved;
                Log::info("[RECORDER RUN PAIR SHIFT] %s with %s delta=%+lld mateDelta=%+lld%s", nameOf(cur),
                          nameOf(mate), static_cast<long long>(delta), static_cast<long long>(mateDelta),
                          pairMoved ? "" : " blocked by a locked clip");
                // A mate that moved beside a locked bed still counts as a change; otherwise the
                // tracks would not be sorted again.
                moved = pairMoved;
            }
        }
        // Reports the lock on `cur` alone, so it can say blocked although the pair line shows a
        // move and the pass returns true.
        logRunLine(prev, cur, expected, delta, move == LinkMove::Locked);
        if (moved)
            changed = true;
    });
    if (changed)
        resortSequenceTracks(state.sequence);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Video run continuity

namespace {

constexpr int64_t kVideoRunMinGap = 10000;
constexpr int64_t kVideoRunMaxGap = 120000;
constexpr int64_t kVideoRunTolerance = 100;
constexpr int64_t kVideoRunCardTolerance = 2;
constexpr int64_t kVideoRunFar = 1000;
// The clip counter naming of card cameras, whose runs are held to a tighter tolerance.
const char* const kCardCounterKey = "c000";

// Frames at the given rate come first and the stored seconds are the fallback. A result of 0 means
// unknown, and the short-video tests, which ask for more than 0, then do not hold the video back.
double linkSeconds(const MediaLink* link, double fps)
{
    if (!link || !link->mediaFile)
        return 0.0;
    if (link->mediaFile->durationFrames >= 1 && fps > 0.0)
        return static_cast<double>(link->mediaFile->durationFrames) / fps;
    return link->mediaFile->durationSeconds;
}

}  // namespace

bool applyVideoRunContinuityPass(ClassicAudioSyncState& state)
{
    if (!state.mixedRecorderScene || state.qualityLevel != 4 || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    bool changed = false;

    const auto video = [&](MediaLink* link) { return hasVideo(link) && state.linkAnchors.count(link) > 0; };
    forEachBaseOrderedPair(state, state.sequence->videoTracks, anchors, video,
                           [&](MediaLink* prev, MediaLink* cur, int64_t bp, int64_t bc, int64_t ap, int64_t ac) {
        // Measured from start to start, so it includes the earlier video's own length.
        const int64_t g = bc - bp;
        if (g < kVideoRunMinGap || g > kVideoRunMaxGap)
            return;
        const std::string prevKey = videoTemplateFamilyKey(prev);
        const std::string curKey = videoTemplateFamilyKey(cur);
        const bool cardPair = prevKey == kCardCounterKey && curKey == kCardCounterKey;
        // With base anchors 0 and 15000 and the earlier video now at 200, the target is 15200. A
        // current place of 15250 is 50 off: an ordinary pair stays, being within 100, while a card
        // pair goes on to the tests below.
        const int64_t target = ap + g;
        const int64_t delta = target - ac;
        const int64_t distance = std::llabs(delta);
        if (distance <= (cardPair ? kVideoRunCardTolerance : kVideoRunTolerance))
            return;

        const bool curAnchored = isAnchoredLink(clipsOfLink, cur);
        const bool anchoredCard = cardPair && curAnchored;
        const double curSeconds = linkSeconds(cur, state.fps);
        // An anchored short video that would travel far stays where the sound put it.
        if (anchoredCard && curSeconds > 0.0 && curSeconds < 300.0 && distance > kVideoRunFar)
            return;
        // The same idea as for cards with a lower bound on length: under 130 seconds here, under
        // 300 there. Up to 1000 frames of travel, neither test applies.
        if (!anchoredCard && curAnchored && curSeconds > 0.0 && curSeconds < 130.0 && distance > kVideoRunFar)
            return;
        if (curAnchored) {
            // A long anchored video of the same family trusts its sync over the input spacing.
            // Pairs reaching this test are already more than 100 frames off.
            if (prevKey == curKey && prevKey != kCardCounterKey && curSeconds >= 300.0 && distance >= 101)
                return;
            // The 2 frame card tolerance thus matters only for a video that is not anchored; an
            // anchored one needs to be at least 13 frames off before it moves.
            if (distance < 13 && anchoredCard)
                return;
        }

        const LinkMove move = shiftLinkBy(clipsOfLink, anchors, cur, delta);
        if (move == LinkMove::None)
            return;
        Log::info("[VIDEO RUN CONTINUITY] %s -> %s target=%lld delta=%+lld%s", nameOf(prev), nameOf(cur),
                  static_cast<long long>(target), static_cast<long long>(delta),
                  move == LinkMove::Locked ? " blocked by a locked clip" : "");
        if (move == LinkMove::Moved)
            changed = true;
    });
    if (changed)
        resortSequenceTracks(state.sequence);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Weak prefix shift

namespace {

constexpr int64_t kPrefixFirst = 1000;
constexpr int64_t kPrefixLast = 10000;
constexpr int64_t kPrefixMinGap = 3;
constexpr int64_t kPrefixMaxGap = 6;
constexpr int kPrefixMinCount = 4;
constexpr int64_t kPackMaxGap = 10;

}  // namespace

// Looks for a recorder that starts a few frames after a video ends and takes that point as the
// boundary. Every link anchored at or after it moves left by the gap, which keeps the spacing
// among them, and small gaps between recorder clips are closed afterwards.
bool applyWeakPrefixShift(ClassicAudioSyncState& state)
{
    if (state.recorderLikeCount < 2 || state.videoFamilyLinkCount < 3 || !state.sequence)
        return false;
    ExactClipsOfLink clipsOfLink;
    ExactAnchors anchors;
    buildExactLinkMaps(state.sequence, clipsOfLink, anchors);
    const std::vector<Clip*> clips = state.sequence->allClips();

    int64_t boundary = 0, shift = 0;
    int bestCount = 0;
    bool found = false;
    for (const Clip* r : clips) {
        if (!r || !isRecorderLike(r->mediaLink))
            continue;
        // Where the file's own first frame would lie: a clip starting at 1600 with its in point at
        // 100 gives 1500, even though the first 100 frames are trimmed off.
        const int64_t a = static_cast<int64_t>(r->start) - r->in;
        if (a < kPrefixFirst || a > kPrefixLast)
            continue;
        for (const Clip* v : clips) {
            if (!v || !hasVideo(v->mediaLink))
                continue;
            // Measured to the clip's visible end. A video from 0 with length 1495 and a recorder
            // at 1500 give a gap of 5; a gap of 2 or 7 would be ignored.
            const int64_t gap = a - (static_cast<int64_t>(v->start) + v->length);
            if (gap < kPrefixMinGap || gap > kPrefixMaxGap)
                continue;
            int count = 0;
            for (const auto& [link, anchor] : anchors)
                if (link && link->mediaFile && anchor >= a)
                    ++count;
            // At least five links must lie at or after the boundary. Among several candidates the
            // one with the most such links wins, and the first found wins a tie.
            if (count > std::max(kPrefixMinCount, bestCount)) {
                boundary = a;
                bestCount = count;
                shift = gap;
                found = true;
            }
        }
    }
    if (!found)
        return false;

    int shifted = 0;
    // The anchors are deliberately left at their old values here: each link is judged against the
    // boundary by where it stood before the shift, and nothing below reads the map again.
    for (const auto& [link, linkClips] : clipsOfLink) {
        const auto anchor = anchors.find(link);
        if (anchor == anchors.end() || anchor->second < boundary)
            continue;
        // Only the starts move, locked clips' too: the clips keep their flags.
        for (Clip* clip : linkClips)
            if (clip)
                clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->start) - shift);
        ++shifted;
    }
    if (shifted == 0)
        return false;

    for (const auto& track : state.sequence->audioTracks) {
        if (!track || track->clips.size() < 2)
            continue;
        // The comparison of neighbours needs them in time order, which the shift may have
        // disturbed.
        track->sortClipsByStartStable();
        for (size_t i = 1; i < track->clips.size(); ++i) {
            const Clip* prev = track->clips[i - 1];
            Clip* clip = track->clips[i];
            if (!prev || !clip || !isRecorderLike(prev->mediaLink) || !audioOnly(clip->mediaLink))
                continue;
            // `prev` may just have been packed itself, so closing one gap widens the next. If a
            // clip moves left by 6 and its follower was 4 behind, the gap is now 10 and still
            // closes; one that was 5 behind stays.
            const int64_t end = static_cast<int64_t>(prev->start) + prev->length;
            const int64_t gap = static_cast<int64_t>(clip->start) - end;
            // Clips that touch or overlap are left as they are; only a real gap of 1 to 10 frames
            // is closed.
            if (gap <= 0 || gap > kPackMaxGap)
                continue;
            clip->start = static_cast<int32_t>(end);
            Log::info("[WEAK-PREFIX] packed recorder %s after %s", clip->name.c_str(), prev->name.c_str());
        }
    }
    resortSequenceTracks(state.sequence);
    Log::info("[WEAK-PREFIX] shifted %d post-prefix links by -%lld from boundary=%lld", shifted,
              static_cast<long long>(shift), static_cast<long long>(boundary));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pass order

void runLateNamedPasses(ClassicAudioSyncState& state)
{
    applyTrackContinuityRescuePass(state);
    // Must come before the recorder run pass, which reads this flag to decide whether a following
    // bed goes straight to the earlier bed's end and over a lock.
    state.recorderBedPromoted = applyOpeningPileBedAnchorPass(state);
    applyRecorderRunContinuityPass(state);
    applyMusicBedAnchorPass(state);
    applyRecorderBedSnapPass(state);
    applyTailExactSnaps(state);
    applyVideoRunContinuityPass(state);
    applyVideoTailHandoffPass(state);
    applyFamilyDepartedPack(state);
    applyWeakPrefixShift(state);
}

void runClosingNamedPasses(ClassicAudioSyncState& state)
{
    // The flag stored by the late passes still holds here and steers the recorder run pass again.
    // That pass comes last, so it works on the positions the two moves before it leave.
    applyFamilyDepartedPack(state);
    applyMp3BedVideoTailPass(state);
    applyRecorderRunContinuityPass(state);
}

}  // namespace classic
