// Track-place mode: the links of the long tracks stay put as the frame of reference and the
// other videos are seated against them, short ones only between mates they already have.

#include <algorithm>
#include <cmath>

#include "enginev2/IterativeMediaNames.h"
#include "enginev2/IterativeSyncRun.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::iterative {

namespace {

// Clips strictly shorter than this take the short-clip paths below; one of exactly 60 seconds
// counts as long.
constexpr double kShortDynSeconds = 60.0;

// The `in` point of the last clip of the link in allClips order; 0 without one.
int64_t lastClipIn(const std::vector<Clip*>& clips)
{
    return clips.empty() ? 0 : clips.back()->in;
}

// Good rates can stand in for the grade: rough 0.82 with refine 0.85 passes at any grade, while
// rough 0.75 with refine 0.85 also needs a grade of at least minGrade. Otherwise the grade alone
// has to reach the threshold.
bool strongForFollowUp(const MatchRates& r, float minGrade, float threshold)
{
    if (r.roughRate >= 0.8f && r.refineRate >= 0.84f)
        return true;
    if (r.roughRate >= 0.7f && r.refineRate >= 0.84f && r.grade >= minGrade)
        return true;
    return r.grade >= threshold;
}

}  // namespace

// Rebuilds the grade as a product of powers, so one factor at zero brings it to 0. It also
// overwrites refineRate and can raise overlap, so a caller that still needs the old rates must
// keep a copy.
void IterativeSyncRun::regradeShort(MatchRates& rates)
{
    const float r = rates.roughRate;
    const float m = rates.maxRate > 0.0f ? rates.maxRate : r;
    // A positive area takes precedence over clarity. At c = 1 the last factor below has exponent 0
    // and drops out; at c = 0 it zeroes the grade.
    const float c = rates.area > 0.0f ? std::min(1.0f, rates.area) : std::clamp(rates.clarity, 0.0f, 1.0f);
    const float n = rates.votes != 0 ? static_cast<float>(rates.votes) : 1.0f;
    // With two votes or fewer the vote factor is 0, and so is the grade; zero votes count as one.
    // With r, m and c at 1 and 4 votes the factor is 0.5, the product about 0.64, and the final
    // power of 0.49 lifts the grade to about 0.80.
    float g = std::pow(r, 0.85f) * std::pow(std::max(0.0f, 1.0f - 2.0f / n), 0.65f) * std::pow(m, 0.66f) *
              std::pow(c, (1.0f - c) / 1.2f);
    g = std::max(g, 0.0f);
    rates.grade = std::clamp(std::pow(g, 0.49f), 0.0f, 1.0f);
    rates.refineRate = r;
    rates.overlap = std::max(static_cast<int32_t>(rates.votes), rates.overlap);
}

// Gives dyn's offset from stat, whichever way round the record holds the pair. A raw value of 120
// stays 120 when dyn is the record's first link and becomes -120 when stat is.
int64_t IterativeSyncRun::trackPlaceShift(const MatchTableRecord& rec, MediaLink* dyn, MediaLink* stat,
                                          bool shortSeat) const
{
    // The record stores its first link's position less its second's.
    const int64_t raw = recordFrames(rec);
    const std::string dynName = linkFileName(dyn), statName = linkFileName(stat);
    MediaLink* first = rec.cacheA ? rec.cacheA->link : nullptr;
    MediaLink* second = rec.cacheB ? rec.cacheB->link : nullptr;
    const std::string firstName = linkFileName(first), secondName = linkFileName(second);
    const bool statFirst = !dynName.empty() && firstName == statName && secondName == dynName;
    // A short seat flips the sign only when the names show stat first; names that match neither
    // link keep raw.
    if (shortSeat)
        return statFirst ? -raw : raw;
    if (!dynName.empty() && firstName == dynName && secondName == statName)
        return raw;
    if (statFirst)
        return -raw;
    // The names settled nothing, so the link pointer decides, and a record whose second link is
    // not stat is read as reversed.
    return second == stat ? raw : -raw;
}

// Pairs each open long track, as the side that stays, with the open videos that are not long
// tracks, as the side that moves. Nothing is seated here, and one clip can be listed against
// several tracks.
std::vector<IterativeSyncRun::Candidate> IterativeSyncRun::collectTrackPlaceCandidates()
{
    std::vector<Candidate> candidates;
    for (MediaLink* a : links) {
        if (isFinished(a) || !pureLongLinks.count(a) || isHalfBlocked(a))
            continue;
        for (MediaLink* b : links) {
            if (b == a || isFinished(b) || pureLongLinks.count(b) || !linkHasVideo(b) || isHalfBlocked(b))
                continue;
            float minimum = threshold;
            if (linkSeconds(b) < kShortDynSeconds) {
                // Short clips join only once the long track has a longer mate to hold them.
                if (!trackPlaceHub || !hasLongMatePair(a))
                    continue;
                // A threshold of 0.7 lets a short clip in at 0.5, and one of 0.4 stays 0.4, so
                // short clips never face a stricter bar than long ones.
                minimum = std::min(0.5f, threshold);
            }
            MatchTableRecord* rec = validRecord(a, b);
            if (!rec || rec->rates.grade < minimum)
                continue;
            ReDivorizaLog::dynMatch(b, a, *rec, config.hop, config.fps, config.sampleRate, cacheIndex);
            ReDivorizaLog::pairGradeLine(a, b, *rec, config.hop, config.fps, config.sampleRate, cacheIndex);
            candidates.push_back(Candidate{b, a, rec, rec->rates.grade});
        }
    }
    return candidates;
}

// Seats one chosen pair. A short clip gets a new seat only if its present anchor lies between
// other clips already paired with the same track; a longer one is moved and merged into the
// track's group.
void IterativeSyncRun::seatTrackPlaceSelected(const Candidate& candidate)
{
    MediaLink* dyn = candidate.dyn;
    MediaLink* stat = candidate.stat;
    MatchTableRecord& rec = *candidate.rec;

    // Read before the hub is set below, so the first selected pair takes the long path whatever
    // the clip's length.
    const bool shortCase = trackPlaceHub && linkSeconds(dyn) < kShortDynSeconds;
    // regradeShort edits the shared table record in place; this copy undoes that at the end of the
    // short case.
    const MatchRates saved = rec.rates;
    if (shortCase && rec.rates.roughRate > 0.0f)
        regradeShort(rec.rates);
    ReDivorizaLog::selectedPair(rec, config.hop, config.fps, config.sampleRate, cacheIndex);
    if (!trackPlaceHub)
        trackPlaceHub = stat;

    const int64_t raw = recordFrames(rec);
    const int64_t statIn = lastClipIn(clipsOf(stat));
    const int64_t dynIn = lastClipIn(clipsOf(dyn));
    const std::string dynName = linkTraceName(dyn);

    if (shortCase) {
        const int64_t dms = trackPlaceShift(rec, dyn, stat, true);
        bool seated = false;
        if (!hasAnchor(dyn)) {
            depart(dyn);
        } else {
            const int64_t anchor = anchorOf(dyn);
            // The seed goes back to the anchor, and the mate test below judges that anchor, not
            // the position the record asks for.
            seeds[dyn] = anchor;
            depart(dyn);
            bool haveMates = false;
            int mateCount = 0;
            int64_t lowest = 0, highest = 0;
            std::set<MediaLink*> mates;
            // Mates are the anchored clips, long tracks excluded, that were already paired with
            // this stat. The set keeps a mate from counting twice.
            for (const LinkPair& pair : selectedPairs) {
                MediaLink* other = pair.first == stat ? pair.second : pair.second == stat ? pair.first : nullptr;
                if (!other || other == dyn || pureLongLinks.count(other) || !hasAnchor(other) ||
                    !mates.insert(other).second)
                    continue;
                const int64_t a = anchorOf(other);
                lowest = haveMates ? std::min(lowest, a) : a;
                highest = haveMates ? std::max(highest, a) : a;
                haveMates = true;
                ++mateCount;
            }
            // Both bounds are strict: with mates at 100 and 900 an anchor of 500 passes, while one
            // of 100 does not.
            if (mateCount >= 2 && anchor > lowest && anchor < highest) {
                // Adding the in point turns a seed into a clip position and subtracting it turns
                // it back: stat seed 1000, statIn 50, dms 200 and dynIn 20 give 1230.
                seeds[dyn] = seeds[stat] + statIn + dms - dynIn;
                Log::info("[TRACK PLACE DYN] %s -> %lld (stat=%lld statIn=%lld dynIn=%lld raw=%lld dms=%lld "
                          "betweenMates=1)",
                          dynName.c_str(), static_cast<long long>(seeds[dyn]), static_cast<long long>(seeds[stat]),
                          static_cast<long long>(statIn), static_cast<long long>(dynIn),
                          static_cast<long long>(raw), static_cast<long long>(dms));
                selectedPairs.insert(ReDivorizaIterativeSync::orderedPair(dyn, stat));
                for (MediaLink* link : {dyn, stat})
                    for (Clip* clip : clipsOf(link)) {
                        clip->locked = true;
                        clip->synced = true;
                        clip->analysedNotSynced = false;
                        // This is the regraded value, as the record gets its old rates back only
                        // further down. A higher ratio from another pair is kept.
                        clip->synchroCrossRatio = std::max(clip->synchroCrossRatio, rec.rates.grade);
                    }
                finishLink(dyn);
                seated = true;
            }
        }
        if (!seated)
            releaseClips(dyn);
        dynsThisIteration.insert(dyn);
        // The track is finished even when the short clip found no seat, which takes it out of
        // later candidate lists.
        if (!isFinished(stat)) {
            finishLink(stat);
            ++finishedCount;
        }
        rec.rates = saved;
        return;
    }

    const int64_t dms = trackPlaceShift(rec, dyn, stat, false);
    // The order matters: a departing link takes the new group id, so gs stays right even if both
    // shared a group, while gd has to be read after the departure.
    const int gs = groupIdOf(stat);
    depart(dyn);
    const int gd = groupIdOf(dyn);
    if (!firstTrackSeatDone && gs >= 0 && groupExists(gs)) {
        // The first seat brings the long track to the clip: the stat's clip starts where dyn's does.
        shiftGroupTo(gs, stat, seeds[dyn] + dynIn - statIn, false);
        // Has to follow the shift, since it reads the track's new seed. With dyn seed 500, dynIn
        // 10 and statIn 40 the track goes to 470, and a dms of 25 then puts dyn at 525.
        seeds[dyn] = seeds[stat] + statIn + dms - dynIn;
        Log::info("[TRACK PLACE DYN] %s -> %lld (stat=%lld statIn=%lld dynIn=%lld raw=%lld dms=%lld)", dynName.c_str(),
                  static_cast<long long>(seeds[dyn]), static_cast<long long>(seeds[stat]),
                  static_cast<long long>(statIn), static_cast<long long>(dynIn), static_cast<long long>(raw),
                  static_cast<long long>(dms));
        mergeInto(gs, gd);
        markPlaced(dyn, stat);
        // The track's other long videos are seated on their own later.
        const std::vector<MediaLink*> members = groups.count(gs) ? groups.at(gs).members : std::vector<MediaLink*>{};
        // Walks a copy, because depart takes members out of the group's own list.
        for (MediaLink* member : members)
            if (member != stat && member != dyn && isVideoAtLeast(member, 300.0))
                depart(member);
        firstTrackSeatDone = true;
    } else {
        const int64_t pos = seeds[stat] + statIn + dms - dynIn;
        Log::info("[TRACK PLACE DYN] %s -> %lld (stat=%lld raw=%lld dms=%lld)", dynName.c_str(),
                  static_cast<long long>(pos), static_cast<long long>(seeds[stat]), static_cast<long long>(raw),
                  static_cast<long long>(dms));
        shiftGroupTo(gd, dyn, pos, false);
        mergeInto(gs, gd);
        markPlaced(dyn, stat);
    }
    selectedPairs.insert(ReDivorizaIterativeSync::orderedPair(dyn, stat));
    dynsThisIteration.insert(dyn);
}

// Seats a follow-up pair from the seeds alone, without in points, and reads the shift by the
// short-seat rule for long clips too. A dyn without a group is not moved but is still recorded as
// placed.
void IterativeSyncRun::seatOnPartner(MediaLink* dyn, MediaLink* stat, MatchTableRecord* rec)
{
    if (!dyn || !stat || !rec)
        return;
    const int64_t dms = trackPlaceShift(*rec, dyn, stat, true);
    const int gd = depart(dyn);
    const int gs = groupIdOf(stat);
    if (gd >= 0) {
        shiftGroupTo(gd, dyn, seeds[stat] + dms, true);
        mergeInto(gs, gd);
    }
    markPlaced(dyn, stat);
    dynsThisIteration.insert(dyn);
    selectedPairs.insert(ReDivorizaIterativeSync::orderedPair(dyn, stat));
    ReDivorizaLog::synchronizedPair(*rec, config.hop, config.fps, config.sampleRate);
    ReDivorizaLog::pairCacheLine(stat, dyn, cacheIndex);
}

// Partner and record are set together or both stay null. The strict comparison lets the first link
// in link order win a tie, and starting at -1 lets a grade of 0 count.
void IterativeSyncRun::bestUnfinishedPartner(MediaLink* x, const std::set<MediaLink*>& among, MediaLink*& partner,
                                             MatchTableRecord*& rec, float& grade)
{
    partner = nullptr;
    rec = nullptr;
    grade = -1.0f;
    for (MediaLink* p : inLinkOrder(among)) {
        if (p == x || isFinished(p) || isHalfBlocked(p))
            continue;
        MatchTableRecord* r = validRecord(p, x);
        if (r && r->rates.grade > grade) {
            partner = p;
            rec = r;
            grade = r->rates.grade;
        }
    }
}

// Runs after the main selection and seats what it left over: every long clip with a strong enough
// track, then at most one short clip.
void IterativeSyncRun::trackPlaceFollowUp()
{
    // Tested afresh for each link, so a clip seated earlier in this iteration, even by the first
    // loop, is not seated again.
    auto open = [this](MediaLink* link) {
        return !isFinished(link) && !dynsThisIteration.count(link) && !isHalfBlocked(link) && linkHasVideo(link) &&
               !pureLongLinks.count(link) && !isMp3Bed(link);
    };
    for (MediaLink* link : links) {
        if (!open(link) || linkSeconds(link) < kShortDynSeconds)
            continue;
        MediaLink* partner = nullptr;
        MatchTableRecord* rec = nullptr;
        float grade = -1.0f;
        bestUnfinishedPartner(link, pureLongLinks, partner, rec, grade);
        if (partner && strongForFollowUp(rec->rates, config.minGrade, threshold))
            seatOnPartner(link, partner, rec);
    }

    // One short clip an iteration, and never the B-cam's opening short.
    MediaLink* opening = earliestBcamShort();
    MediaLink* bestLink = nullptr;
    MediaLink* bestPartner = nullptr;
    MatchTableRecord* bestRec = nullptr;
    float bestGrade = -1.0f;
    for (MediaLink* link : links) {
        if (!open(link) || linkSeconds(link) >= kShortDynSeconds || link == opening)
            continue;
        MediaLink* partner = nullptr;
        MatchTableRecord* rec = nullptr;
        float grade = -1.0f;
        bestUnfinishedPartner(link, pureLongLinks, partner, rec, grade);
        if (!partner || grade < threshold || !hasLongMatePair(partner))
            continue;
        if (grade > bestGrade) {
            bestLink = link;
            bestPartner = partner;
            bestRec = rec;
            bestGrade = grade;
        }
    }
    if (bestLink)
        seatOnPartner(bestLink, bestPartner, bestRec);
}

// Takes links out of play without moving them: the B-cam's earliest short is finished, together
// with its best-graded long track other than the hub, if one reaches the threshold. It does
// nothing until some track has been finished.
void IterativeSyncRun::stallBreaker()
{
    if (finishedCount <= 0 || !trackPlace)
        return;
    MediaLink* picked = earliestBcamShort();
    if (!picked)
        return;
    MediaLink* partner = nullptr;
    if (trackPlaceHub && records) {
        float best = -1.0f;
        for (MediaLink* p : inLinkOrder(pureLongLinks)) {
            if (isFinished(p) || p == trackPlaceHub || !hasLongMatePair(p))
                continue;
            const MatchTableRecord* rec = validRecord(p, picked);
            if (rec && rec->rates.grade >= threshold && rec->rates.grade > best) {
                partner = p;
                best = rec->rates.grade;
            }
        }
    }
    finishLink(picked);
    if (partner && !isFinished(partner))
        finishLink(partner);
}

}  // namespace engine_v2::iterative
