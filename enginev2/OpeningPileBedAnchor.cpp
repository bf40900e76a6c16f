/*
 * Looks for a short pile of camera clips at the start of the timeline and moves the music bed to
 * its end. It first checks the mix of media, then measures the pile on the video tracks, then
 * searches the match records for the bed's long audio-only partner and the gap between the two.
 * The checks and measurements come before the first shift, because the distances have to be taken
 * from the old positions. The pile itself stays put, as its end is the point the rest is placed
 * from.
 */
#include "enginev2/OpeningPileBedAnchor.h"

#include <algorithm>
#include <cstdlib>

#include "classic/LinkFacts.h"
#include "classic/ReDivorizaLog.h"
#include "enginev2/ReDivorizaPolicy.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroCache.h"

namespace engine_v2 {

namespace {

constexpr int64_t kPileHead = 1500;      // latest origin of a pile camera; shortest pile
constexpr int64_t kPileCap = 8000;       // longer piles are not an opening pile
constexpr int64_t kPileStartsBy = 48;    // some pile camera must start this early
constexpr int64_t kBedSlack = 24;        // a bed this close to the pile end is already seated
constexpr float kPartnerMinGrade = 0.8f;
constexpr double kPartnerMinSeconds = 300.0;
constexpr int64_t kGapMin = 400;
constexpr int64_t kGapMax = 800;
constexpr int64_t kDefaultGap = 530;

// Both ends are included. A distance outside the range is ignored, not clamped to it.
bool inGapRange(int64_t frames)
{
    return frames >= kGapMin && frames <= kGapMax;
}

// The audio-only file the record pairs with the bed, or null.
MediaLink* partnerCandidate(const MatchTableRecord& record, const MediaLink* bed)
{
    MediaLink* a = classic::firstLink(record);
    MediaLink* b = classic::secondLink(record);
    // A record of the bed with itself names no partner: it would move the bed a second time.
    if (a == b)
        return nullptr;
    if (a == bed && classic::audioOnly(b))
        return b;
    if (b == bed && classic::audioOnly(a))
        return a;
    return nullptr;
}

}  // namespace

bool applyOpeningPileBedAnchor(Sequence* sequence, int /*quality*/, const std::vector<MatchTableRecord>& records,
                               const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate)
{
    if (!sequence)
        return false;
    MediaLink* bed = findPrimaryMp3Bed(anchors);
    if (!bed)
        return false;

    int recorders = 0, videos = 0;
    for (const auto& entry : anchors) {
        const MediaLink* link = entry.first;
        if (!link || !link->mediaFile)
            continue;
        if (classic::audioOnly(link) && isRecorderLikeLink(link))
            ++recorders;
        if (classic::hasVideo(link))
            ++videos;
    }
    if (recorders < 1 || videos < 2)
        return false;

    LinkClips links = buildLinkClips(sequence);

    // Positions below are origins, the timeline places of each file's media time zero, not clip
    // starts.
    LinkSet pile;
    int64_t pileEnd = 0;
    for (const auto& track : sequence->videoTracks) {
        if (!track)
            continue;
        for (const Clip* clip : track->clips) {
            MediaLink* link = clip ? clip->mediaLink : nullptr;
            if (!link || videoTemplateFamilyKey(link).empty() || !links.hasOrigin(link))
                continue;
            const int64_t origin = links.originOr(link, 0);
            // Only a late origin excludes a clip; an origin below zero still counts as part of the
            // pile.
            if (origin > kPileHead)
                continue;
            pile.insert(link);
            pileEnd = std::max(pileEnd, origin + clip->length);
        }
    }
    // The pile is a set of links, so several clips of one file count as one camera.
    if (pileEnd < kPileHead || pile.size() < 2)
        return false;
    if (pileEnd > kPileCap) {
        Log::info("[V2 OPENING PILE BED ANCHOR SKIP] pileEnd=%lld exceeds short-pile cap %lld",
                  static_cast<long long>(pileEnd), static_cast<long long>(kPileCap));
        return false;
    }
    if (std::none_of(pile.begin(), pile.end(),
                     [&](const MediaLink* l) { return links.originOr(l, 0) <= kPileStartsBy; }))
        return false;
    if (!links.hasOrigin(bed))
        return false;
    const int64_t bedOrigin = links.originOr(bed, 0);
    // With a pile end of 3000, a bed at 2976 or later is left alone. Past this test mp3Delta is
    // more than 24, so the bed only ever moves right.
    if (bedOrigin >= pileEnd - kBedSlack)
        return false;

    const int64_t mp3Delta = pileEnd - bedOrigin;

    MediaLink* partner = nullptr;
    float bestGrade = 0.0f;
    int64_t gap = kDefaultGap;
    for (const MatchTableRecord& record : records) {
        // The negated comparison also rejects a grade that is not a number.
        if (!record.valid || !(record.rates.grade >= kPartnerMinGrade) || !record.cacheA || !record.cacheB ||
            !record.cacheA->link || !record.cacheB->link)
            continue;
        MediaLink* candidate = partnerCandidate(record, bed);
        // Of equally graded records the later one wins, since only a lower grade is skipped.
        if (!candidate || candidate->mediaFile->durationSeconds < kPartnerMinSeconds ||
            record.rates.grade < bestGrade)
            continue;
        bestGrade = record.rates.grade;
        partner = candidate;
        // The sign depends on which link the record names first, so only the size is used. A size
        // out of range leaves gap unchanged.
        const int64_t frames = std::llabs(ReDivorizaLog::shiftFramesForRecord(record, hop, fps, rate));
        if (inGapRange(frames))
            gap = frames;
    }
    const bool partnerPlaced = partner && links.hasOrigin(partner);
    if (partnerPlaced) {
        const int64_t d = links.originOr(partner, 0) - bedOrigin;
        // Uses the distance the two have now, before the bed moves, and can only widen the gap:
        // 600 replaces the default 530, while 450 does not.
        if (inGapRange(d))
            gap = std::max(gap, d);
    }

    // Each return of false lies above this line, which is what keeps the sequence untouched in
    // those cases.
    links.shift(bed, mp3Delta);
    markLinkSynced(links, bed);

    // With the pile end at 3000, a gap of 600 and the partner at 600, the partner moves by 3000 to
    // 3600. Without a placed partner the delta is 0 and only the bed moves.
    const int64_t zoomDelta = partnerPlaced ? pileEnd + gap - links.originOr(partner, 0) : 0;
    if (zoomDelta != 0) {
        links.shift(partner, zoomDelta);
        markLinkSynced(links, partner);
        for (MediaLink* link : linksInMediaOrder(links.origin)) {
            if (link == bed || link == partner || pile.count(link) || !link->mediaFile || isMp3BedLink(link))
                continue;
            // Audio that is neither a camera's nor recorder-like keeps its place.
            if (!classic::hasVideo(link) && !isRecorderLikeLink(link))
                continue;
            links.shift(link, zoomDelta);
            markLinkSynced(links, link);
        }
    }

    // Links moved by different amounts, so clips may have passed one another on a track.
    resortTracks(sequence);
    Log::info("[V2 OPENING PILE BED ANCHOR] pileEnd=%lld mp3=%s mp3Delta=%+lld zoomDelta=%+lld gap=%lld",
              static_cast<long long>(pileEnd), classic::nameOf(bed), static_cast<long long>(mp3Delta),
              static_cast<long long>(zoomDelta), static_cast<long long>(gap));
    return true;
}

}  // namespace engine_v2
