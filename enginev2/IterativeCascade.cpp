// The iteration loop and its cascade rounds: a hub (the longest video, then the ceremony hub)
// collects candidate partners, the best one is selected and its group seated onto the hub's.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "enginev2/IterativeMediaNames.h"
#include "classic/LinkClassifiers.h"
#include "enginev2/IterativeSyncRun.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "xml/TarveloSync.h"

namespace engine_v2::iterative {

namespace {

constexpr int kStallLimit = 5;
constexpr int kCascadeRounds = 12;
// Serves as the limit of agreement between two shifts: up to this difference they count as telling
// the same story.
constexpr int64_t kBridgeFrames = 5000;

bool cancelled() { return g_tarveloCancel.load(std::memory_order_relaxed); }

std::string nameOrQuestion(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->fileName : std::string("?");
}

// Looks for the word anywhere in the file name, in either case.
bool nameHasZoom(const MediaLink* link)
{
    return classic::asciiLower(linkFileName(link)).find("zoom") != std::string::npos;
}

// Two links with the same media name count as one side, so a record made for one of them also
// speaks for the other.
bool sameSide(const MediaLink* side, const MediaLink* link) { return side == link || sameMediaName(side, link); }

// The identity under which audio-only candidates are reduced to one: path, else file name.
std::string mediaIdentity(const MediaLink* link)
{
    if (!link || !link->mediaFile)
        return {};
    // The path comes first so that equal file names in different folders stay apart; an empty
    // result means no identity.
    return link->mediaFile->path.empty() ? link->mediaFile->fileName : link->mediaFile->path;
}

}  // namespace

// Each iteration seats partners in cascade rounds, then runs exact matching, the finishing step
// and the departures, and counts what remains. The loop ends on cancellation, on nothing
// remaining, on a stall or at maxIterations. A cancel seen inside the rounds only stops the
// rounds: the later steps of that iteration still run, and the check at the top ends the loop.
void IterativeSyncRun::runLoop()
{
    int lastRemain = -1;
    int stallCount = 0;
    for (;;) {
        if (cancelled()) {
            Log::info("Sync cancelled");
            break;
        }
        ++iteration;
        result.iterations = iteration;
        ReDivorizaLog::banner("ITERATION", iteration);
        ReDivorizaLog::banner("ROUGH MATCHING", iteration);
        traceRemainExpected();
        remainSecondaryRescore();

        // Emptied here because the rounds below fill the set anew: seatCascade adds each partner
        // it seats.
        dynsThisIteration.clear();
        exactPairs.clear();
        const bool trackRounds = seedTrackCount > 0;
        int rounds = kCascadeRounds;
        // Track-place mode replaces the cascade: four rounds with a track-place hub, one without.
        if (trackRounds)
            rounds = trackPlaceHub ? 4 : 1;
        for (int round = 0; round < rounds; ++round) {
            if (cancelled())
                break;
            if (trackRounds) {
                const std::vector<Candidate> candidates = collectTrackPlaceCandidates();
                if (candidates.empty())
                    break;
                seatTrackPlaceSelected(selectCandidate(candidates, nullptr));
                continue;
            }
            MediaLink* hub = nullptr;
            CandidateSource source = CandidateSource::None;
            const std::vector<Candidate> candidates = collectCascadeCandidates(hub, source);
            if (candidates.empty())
                break;
            // The hub is passed on only when every candidate has it as its static side; the
            // preference for longer partners makes sense just within one hub's candidates.
            // Otherwise the grade alone decides.
            const Candidate chosen = selectCandidate(candidates, source == CandidateSource::Hub ? hub : nullptr);
            ReDivorizaLog::selectedPair(*chosen.rec, config.hop, config.fps, config.sampleRate, cacheIndex);
            seatCascade(chosen, source);
        }
        if (trackRounds)
            trackPlaceFollowUp();

        ReDivorizaLog::banner("EXACT MATCHING", iteration);
        exactMatching();
        finishingStep();
        iterationEndDepartures();
        const int remain = remainAndBanners();
        if (remain == 0)
            break;
        // Counts repeats, not iterations: if 7 links remain from the start, the first iteration
        // compares with -1 and gives 0, the second gives 1, and the sixth reaches the limit of 5.
        stallCount = remain == lastRemain ? stallCount + 1 : 0;
        if (stallCount >= kStallLimit) {
            stallBreaker();
            break;
        }
        // Tested after the stall, so the stall breaker can still run in the last permitted
        // iteration.
        if (iteration >= maxIterations)
            break;
        lastRemain = remain;
    }
}

// True when a selected pair already uses the same recording. Files are compared by object and by
// path, so a second link to the same file counts as well.
bool IterativeSyncRun::mediaUsedBySelectedPair(MediaLink* link) const
{
    const MediaFile* file = link ? link->mediaFile : nullptr;
    if (!file)
        return false;
    auto same = [file](const MediaLink* other) {
        const MediaFile* f = other ? other->mediaFile : nullptr;
        return f && (f == file || f->path == file->path);
    };
    return std::any_of(selectedPairs.begin(), selectedPairs.end(),
                       [&](const LinkPair& p) { return same(p.first) || same(p.second); });
}

std::vector<IterativeSyncRun::Candidate> IterativeSyncRun::collectCascadeCandidates(MediaLink*& hub,
                                                                                     CandidateSource& source)
{
    std::vector<Candidate> candidates;
    auto offer = [&](MediaLink* dyn, MediaLink* stat, MatchTableRecord* rec) {
        ReDivorizaLog::dynMatch(dyn, stat, *rec, config.hop, config.fps, config.sampleRate, cacheIndex);
        ReDivorizaLog::pairGradeLine(stat, dyn, *rec, config.hop, config.fps, config.sampleRate, cacheIndex);
        candidates.push_back(Candidate{dyn, stat, rec, rec->rates.grade});
    };
    auto goodRecord = [&](MediaLink* a, MediaLink* b, float minimum) -> MatchTableRecord* {
        MatchTableRecord* rec = validRecord(a, b);
        return rec && rec->rates.grade >= minimum ? rec : nullptr;
    };
    auto unfinishedVideo = [&](MediaLink* link) { return linkHasVideo(link) && !isFinished(link); };

    hub = nullptr;
    source = CandidateSource::None;
    float minimum = roughFloor;
    if (ceremonyHub && !isFinished(ceremonyHub)) {
        hub = ceremonyHub;
    } else if (!ceremonyHub) {
        // Starting below zero lets a video of 0 s be chosen too; among equal lengths the first in
        // link order stays.
        double longest = -1.0;
        for (MediaLink* link : links) {
            if (unfinishedVideo(link) && linkSeconds(link) > longest) {
                hub = link;
                longest = linkSeconds(link);
            }
        }
        // With no unfinished video left, the first unfinished link of whatever kind stands in.
        if (!hub)
            for (MediaLink* link : links)
                if (!isFinished(link)) {
                    hub = link;
                    break;
                }
        if (!hub)
            return candidates;
        minimum = threshold;
    }

    if (hub) {
        source = CandidateSource::Hub;
        const int hubGroup = groupIdOf(hub);
        // One usable video partner holds back the hub's audio-only partners. With a minimum of
        // 0.5, a video graded 0.6 is offered and an audio recording graded 0.95 waits for a later
        // round, when the video has joined the hub's group.
        bool hubHasVideoPartner = false;
        if (linkHasVideo(hub))
            for (MediaLink* b : links)
                if (b != hub && isEligible(b) && linkHasVideo(b) && groupIdOf(b) != hubGroup && goodRecord(hub, b, minimum)) {
                    hubHasVideoPartner = true;
                    break;
                }
        for (MediaLink* b : links) {
            if (b == hub || !isEligible(b))
                continue;
            if (linkIsAudioOnly(b) && (hubHasVideoPartner || mediaUsedBySelectedPair(b)))
                continue;
            // Members of the hub's group already have their place relative to it. This also drops
            // a partner from the next round once it has been merged.
            if (groupIdOf(b) == hubGroup)
                continue;
            if (MatchTableRecord* rec = goodRecord(hub, b, minimum))
                offer(b, hub, rec);
        }
    } else {
        source = CandidateSource::VideoPair;
        // A video that already has an edge to an audio hub takes no part in free video pairing.
        auto videoPairOpen = [&](MediaLink* link) {
            return unfinishedVideo(link) && !isHalfBlocked(link) && !hasAudioHubEdge(link);
        };
        // The skip of one named pair of camera families is left out: it keyed on two family keys.
        for (MediaLink* a : links) {
            if (!videoPairOpen(a))
                continue;
            // Both orders of a pair are visited, so it can be offered twice with its sides
            // swapped; on equal grades selectCandidate keeps the earlier offer.
            for (MediaLink* b : links) {
                if (b == a || !videoPairOpen(b))
                    continue;
                // Two departed shorts do not pair with each other here; one of them needs a
                // partner from outside.
                if (departedShorts.count(a) && departedShorts.count(b))
                    continue;
                if (groupIdOf(a) == groupIdOf(b))
                    continue;
                if (MatchTableRecord* rec = goodRecord(a, b, roughFloor))
                    offer(b, a, rec);
            }
        }
        // Last resort: the static side is now a finished link, and the other side any eligible
        // link, audio included.
        if (candidates.empty()) {
            source = CandidateSource::Fallback;
            for (MediaLink* a : links) {
                if (!isFinished(a) || isHalfBlocked(a))
                    continue;
                auto group = groups.find(groupIdOf(a));
                // The anchor must have a tie to something else, by a selected pair or a group of
                // at least two; a link finished on its own is passed over.
                const bool grouped = group != groups.end() && group->second.members.size() >= 2;
                if (!inSelectedPair(a) && !grouped)
                    continue;
                for (MediaLink* b : links) {
                    if (b == a || !isEligible(b))
                        continue;
                    if (linkIsAudioOnly(b) && mediaUsedBySelectedPair(b))
                        continue;
                    if (groupIdOf(a) == groupIdOf(b))
                        continue;
                    // A departed short must not return to a group with a long video, whichever
                    // side of the pair it is on. The exception is a departed short offered to an
                    // audio-only anchor, which may take it even if a long video sits in the
                    // anchor's group.
                    const bool recorderTakesDeparted = departedShorts.count(b) && linkIsAudioOnly(a);
                    if (!recorderTakesDeparted &&
                        ((departedShorts.count(b) && groupHasLongVideo(groupIdOf(a))) ||
                         (departedShorts.count(a) && groupHasLongVideo(groupIdOf(b)))))
                        continue;
                    if (MatchTableRecord* rec = goodRecord(a, b, roughFloor))
                        offer(b, a, rec);
                }
            }
        }
    }

    // One audio-only candidate per recording: the best graded.
    if (candidates.size() > 1) {
        bool anyIdentity = false;
        for (const Candidate& c : candidates)
            if (linkIsAudioOnly(c.dyn) && !mediaIdentity(c.dyn).empty())
                anyIdentity = true;
        if (anyIdentity) {
            // Maps an identity to the index of its best candidate. One recording can be offered
            // through several links or against several static sides, and just one of those offers
            // goes on.
            std::map<std::string, size_t> best;
            for (size_t i = 0; i < candidates.size(); ++i) {
                if (!linkIsAudioOnly(candidates[i].dyn))
                    continue;
                const std::string id = mediaIdentity(candidates[i].dyn);
                if (id.empty())
                    continue;
                auto it = best.find(id);
                // Strictly greater, so the earliest of equally graded candidates stays.
                if (it == best.end() || candidates[i].grade > candidates[it->second].grade)
                    best[id] = i;
            }
            std::vector<Candidate> reduced;
            for (size_t i = 0; i < candidates.size(); ++i) {
                const Candidate& c = candidates[i];
                if (!linkIsAudioOnly(c.dyn)) {
                    reduced.push_back(c);
                    continue;
                }
                auto it = best.find(mediaIdentity(c.dyn));
                // Comparing indices keeps the survivors in their old order, on which ties in
                // selectCandidate depend.
                if (it != best.end() && it->second == i)
                    reduced.push_back(c);
            }
            candidates.swap(reduced);
        }
    }

    // Drops pairs whose two groups may not be merged. seatCascade tests the merge only after it
    // has shifted a group, and records the pair either way, so a refused pair has to go before
    // selection. Links without a group (negative id) pass.
    std::erase_if(candidates, [this](const Candidate& c) {
        const int gs = groupIdOf(c.stat), gd = groupIdOf(c.dyn);
        return gs >= 0 && gd >= 0 && gs != gd && !canMergeGroups(gs, gd);
    });
    return candidates;
}

// Needs at least one candidate. The highest grade wins and the first of equals stays, except for
// near-equal video partners of a video hub.
IterativeSyncRun::Candidate IterativeSyncRun::selectCandidate(const std::vector<Candidate>& candidates,
                                                              MediaLink* videoHub) const
{
    Candidate best = candidates.front();
    const bool hubHasVideo = linkHasVideo(videoHub);
    for (size_t i = 1; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        // Near-equal video partners of a video hub: the longer one carries more of the event.
        if (hubHasVideo && linkHasVideo(best.dyn) && linkHasVideo(c.dyn) && std::fabs(c.grade - best.grade) <= 0.02f) {
            // The 0.02 is measured from the current best, not from the top grade, so it can add
            // up. Grades 0.900, 0.885 and 0.870 with lengths of 10, 20 and 30 minutes, in that
            // order, end with the 0.870 one.
            if (linkSeconds(c.dyn) > linkSeconds(best.dyn))
                best = c;
        } else if (c.grade > best.grade) {
            best = c;
        }
    }
    return best;
}

// Checks a video pair's direct shift (dyn's position less stat's) against a detour through a long
// audio recording that both match strongly. Returns the detour's shift where the two clearly
// disagree, otherwise `dms` unchanged.
int64_t IterativeSyncRun::selectedBridge(MediaLink* stat, MediaLink* dyn, int64_t dms) const
{
    auto longRecorder = [](const MediaLink* link) { return linkIsAudioOnly(link) && linkSeconds(link) >= 300.0; };
    // Where `to` lies after `from` by `record`, its sides told by names, then by identity.
    auto orientedShift = [this](const MatchTableRecord& record, MediaLink* from, MediaLink* to) {
        MediaLink* first = record.cacheA->link;
        MediaLink* second = record.cacheB->link;
        const int64_t s = recordFrames(record);
        // The stored shift is first less second, so with `from` in first place the sign has to
        // turn: first at 500 and second at 700 store -200, and `to` lies 200 after `from`.
        if (sameMediaName(first, from) && sameMediaName(second, to))
            return -s;
        if (sameMediaName(first, to) && sameMediaName(second, from))
            return s;
        return second == from ? s : -s;
    };

    // Strong records of dyn, in record order: the partners a recorder bridge can use.
    std::vector<const MatchTableRecord*> dynRecords;
    auto strong = [](const MatchTableRecord& r) {
        return r.valid && r.rates.grade >= 0.8f && r.cacheA && r.cacheB && r.cacheA->link && r.cacheB->link;
    };
    // Gathered once, so that the search below does not run through the whole table again for each
    // record of stat.
    for (const MatchTableRecord& r2 : *records)
        if (strong(r2) && (sameSide(r2.cacheA->link, dyn) || sameSide(r2.cacheB->link, dyn)))
            dynRecords.push_back(&r2);

    bool found = false;
    MediaLink* bestVia = nullptr;
    int64_t bestShift = 0;
    double bestScore = 0.0;
    for (const MatchTableRecord& r1 : *records) {
        if (!strong(r1))
            continue;
        MediaLink* a1 = r1.cacheA->link;
        MediaLink* b1 = r1.cacheB->link;
        // The record's other side, if it is audio-only and at least 300 s long; shorter recordings
        // build no bridge.
        MediaLink* recorder = nullptr;
        if (sameSide(a1, stat) && longRecorder(b1))
            recorder = b1;
        else if (sameSide(b1, stat) && longRecorder(a1))
            recorder = a1;
        if (!recorder || sameMediaName(recorder, dyn))
            continue;
        for (const MatchTableRecord* pr2 : dynRecords) {
            const MatchTableRecord& r2 = *pr2;
            MediaLink* a2 = r2.cacheA->link;
            MediaLink* b2 = r2.cacheB->link;
            if (!((sameSide(a2, dyn) && sameSide(b2, recorder)) || (sameSide(a2, recorder) && sameSide(b2, dyn))))
                continue;
            const bool zoom = nameHasZoom(recorder);
            // Both legs count equally, and the name bonus can outweigh better grades: 0.85 + 0.85
            // + 0.5 = 2.2 beats 0.95 + 0.95 = 1.9.
            double score = static_cast<double>(r1.rates.grade) + static_cast<double>(r2.rates.grade) + (zoom ? 0.5 : 0.0);
            const int64_t s1 = orientedShift(r1, stat, recorder);
            const int64_t s2 = orientedShift(r2, dyn, recorder);
            // Both shifts lead to the recorder, so their difference leads from stat to dyn: a
            // recorder 9000 after stat and 2000 after dyn puts dyn 7000 after stat.
            int64_t via = s1 - s2;
            if (std::llabs(dms) > kBridgeFrames && std::llabs(via - dms) <= kBridgeFrames) {
                const int64_t sum = s1 + s2;
                const int64_t alt = (sum < 0) == (dms < 0) ? sum : -sum;
                if (std::llabs(alt) > std::llabs(via) + kBridgeFrames && std::llabs(alt - dms) > kBridgeFrames) {
                    via = alt;
                    score += zoom ? 1.0 : 0.25;
                }
            }
            // Of equal scores the later one is kept.
            if (score >= bestScore) {
                found = true;
                bestVia = recorder;
                bestShift = via;
                bestScore = score;
            }
        }
    }
    // The direct match stands unless the bridge contradicts it by more than 5000 frames: with dms
    // 1200, a bridge of 4000 changes nothing, while one of 20000 replaces it.
    if (!found || std::llabs(bestShift - dms) <= kBridgeFrames)
        return dms;
    Log::info("[SELECTED BRIDGE] %s\u2194%s shift=%+lld -> %+lld via %s (%s)", nameOrQuestion(stat).c_str(),
              nameOrQuestion(dyn).c_str(), static_cast<long long>(dms), static_cast<long long>(bestShift),
              nameOrQuestion(bestVia).c_str(), "wav");
    return bestShift;
}

// Carries out the round's choice: works out the shift, frees a link from a pile of departed shorts
// where needed, moves one group onto the other and merges them, may appoint the ceremony hub, and
// records the pair. The departure has to precede the move, as it decides which group is moved.
void IterativeSyncRun::seatCascade(const Candidate& candidate, CandidateSource source)
{
    MediaLink* dyn = candidate.dyn;
    MediaLink* stat = candidate.stat;
    const MatchTableRecord& rec = *candidate.rec;

    // A record's shift is its first link's position less its second's.
    const int64_t raw = recordFrames(rec);
    // dms is dyn's position less stat's. For a record with its first link at 700 and its second at
    // 500, raw is 200: dyn lies 200 after stat if stat is the second link, and 200 before it if
    // stat is the first.
    int64_t dms = rec.cacheB && rec.cacheB->link == stat ? raw : -raw;
    if (linkHasVideo(stat) && linkHasVideo(dyn))
        dms = selectedBridge(stat, dyn, dms);

    const bool hubMove = ceremonyHub && ceremonyHub == stat && dyn != ceremonyHub;
    if (!hubMove && (source == CandidateSource::VideoPair || source == CandidateSource::Fallback)) {
        // A pile is a group of two or more made up wholly of departed shorts.
        auto departedPile = [this](int id) {
            auto group = groups.find(id);
            if (group == groups.end() || group->second.members.size() < 2)
                return false;
            return std::all_of(group->second.members.begin(), group->second.members.end(),
                               [this](MediaLink* m) { return departedShorts.count(m) != 0; });
        };
        const bool dynPile = departedPile(groupIdOf(dyn));
        const bool statPile = departedPile(groupIdOf(stat));
        // The matched short leaves its pile first, so that the shift and merge below do not drag
        // the other shorts along. When both sides are piles, they are joined whole.
        if (dynPile && !statPile)
            depart(dyn);
        else if (statPile && !dynPile)
            depart(stat);
    }

    if (hubMove) {
        // Seated against the ceremony hub, the hub's group moves and the partner keeps its place.
        shiftGroupTo(groupIdOf(stat), ceremonyHub, seeds[dyn] - dms, false);
        const int gs = groupIdOf(stat), gd = groupIdOf(dyn);
        if (canMergeGroups(gs, gd))
            mergeInto(gs, gd);
    } else {
        // Looked up after the departures above, which can give the link another group.
        const int gd = groupIdOf(dyn);
        if (gd >= 0 && groupExists(gd))
            shiftGroupTo(gd, dyn, seeds[stat] + dms, false);
        const int gs = groupIdOf(stat);
        if (canMergeGroups(gs, gd))
            mergeInto(gs, gd);
        orphanIslandCheck(stat, dyn);

        // Chosen while none is set, from the pair just seated: the video of a mixed pair, or one
        // of two videos. Two audio recordings leave it open for a later pair.
        if (!ceremonyHub) {
            const bool dynVideo = linkHasVideo(dyn), statVideo = linkHasVideo(stat);
            if (dynVideo != statVideo) {
                ceremonyHub = dynVideo ? dyn : stat;
            } else if (dynVideo) {
                // Counts records of at least `threshold` that tie the video to an audio-only link;
                // more of them make the better hub.
                auto audioPartners = [this](MediaLink* link) {
                    int count = 0;
                    for (const MatchTableRecord& r : *records) {
                        if (!r.valid || r.rates.grade < threshold || !r.cacheA || !r.cacheB)
                            continue;
                        MediaLink* a = r.cacheA->link;
                        MediaLink* b = r.cacheB->link;
                        if (!a || !b || !a->mediaFile || !b->mediaFile)
                            continue;
                        if ((a == link && linkIsAudioOnly(b)) || (b == link && linkIsAudioOnly(a)))
                            ++count;
                    }
                    return count;
                };
                // On an equal count the longer video becomes the hub, and stat if they are equally
                // long.
                const int dynAudio = audioPartners(dyn), statAudio = audioPartners(stat);
                if (statAudio > dynAudio)
                    ceremonyHub = stat;
                else if (dynAudio > statAudio)
                    ceremonyHub = dyn;
                else
                    ceremonyHub = linkSeconds(dyn) > linkSeconds(stat) ? dyn : stat;
                Log::info("[CEREMONY HUB] %s (dynAudio=%d statAudio=%d)", nameOrQuestion(ceremonyHub).c_str(),
                          dynAudio, statAudio);
            }
        }
    }

    markPlaced(dyn, stat);
    // From here on mediaUsedBySelectedPair finds both recordings in use, so the collector passes
    // over further audio-only links to the same files.
    selectedPairs.insert(ReDivorizaIterativeSync::orderedPair(dyn, stat));
    dynsThisIteration.insert(dyn);
}

}  // namespace engine_v2::iterative
