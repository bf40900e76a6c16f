/*
 * Lines up whole placed groups on tracks of different families by comparing the sound of their
 * clips. engineAudioSyncPlacedGroups walks the group pairs and hands each to roughMatchGroups,
 * which queues clip comparisons in the matcher, waits for them and picks one result.
 * engineDoRoughMatching turns that result into a time offset, engineMoveUnion moves the whole
 * union by it, and relocateGroup takes over for a group that collides. Moves can add groups and
 * tracks or empty a group during the pass, so the loops work by index and test for empty groups.
 */
#include "rules/RulesRoughGroups.h"

#include "rules/RulesRandom.h"

#include <cstdlib>
#include <string>

#include "rules/RulesBlocking.h"
#include "rules/RulesClip.h"
#include "rules/RulesComparator.h"
#include "rules/RulesExactMatch.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSequence.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

// A clip with a partner score above this is left out of the search under every partner policy.
constexpr double kCovered = 0.99;

// best is an index into rates, so a null record, a negative index and one past the last rate all
// count as no result.
bool validBest(const RMatchRecord* r)
{
    return r && r->best >= 0 && r->best < static_cast<int>(r->rates.size());
}

// Needs a record that passes validBest, because the index is not checked here.
const RMatchRate& bestRate(const RMatchRecord* r)
{
    return r->rates[static_cast<size_t>(r->best)];
}

// Iteration 1: the B clip whose middle, with both groups laid from their first clips, comes
// first after c's middle.
int firstPartnerByMiddle(const RClip* c, const RGroup* b, int a0, int b0)
{
    const int m = b->size();
    // With a single clip there is nothing to choose; the caller has already ruled out an empty b.
    if (m <= 1)
        return 0;
    const long long mid = static_cast<long long>(c->start) + c->duration / 2;
    for (int j = 0; j < m - 1; ++j) {
        // Adding a0 - b0 puts b's clip on a's time base. With a0 = 5000 and b0 = 1000, a clip at
        // 3000 lasting 2000 has its middle at 4000 + 4000 = 8000. If c's middle is also 8000 the
        // clip is passed over, since the test is strict.
        const RClip* x = b->clips[static_cast<size_t>(j)];
        if (static_cast<long long>(x->start) + x->duration / 2 + (static_cast<long long>(a0) - b0) > mid)
            return j;
    }
    // The last clip is not tested in the loop; it is the answer when no earlier one lies late
    // enough.
    return m - 1;
}

// Gives the final start of a clip in a half-moved group. engineMoveUnion goes from the front for a
// negative delta and from the back otherwise, so the clips already visited are in place. With
// delta 500 and a failure at index 2 of five clips, 3 and 4 keep their start while 0, 1 and 2
// still need 500 added.
int targetStart(const RClip* c, int index, int failedAt, long long delta)
{
    const bool moved = delta < 0 ? index < failedAt : index > failedAt;
    return moved ? c->start : static_cast<int>(c->start + delta);
}

bool trackFits(const RTrack* t, const RGroup* g, int failedAt, long long delta)
{
    for (int i = 0; i < g->size(); ++i) {
        const RClip* c = g->clips[static_cast<size_t>(i)];
        const int target = targetStart(c, i, failedAt, delta);
        // Only the first clip ending after the target can be the earliest obstacle. Touching is
        // allowed: a target of 1000 with duration 500 fits before a clip that starts at 1500.
        const int e = trackFirstEndingAfter(t, target);
        if (e != -1 && static_cast<long long>(t->clips[static_cast<size_t>(e)]->start) <
                           static_cast<long long>(target) + c->duration)
            return false;
    }
    return true;
}

// Moves a group that collided at clip failedAt, as a whole, to another track of its family.
void relocateGroup(REngine& engine, RGroupSet* unionGroups, RGroup* g, int failedAt, long long delta, int family,
                   int relIndex)
{
    RSequence* seq = engine.seq;
    RTrack* taken = nullptr;
    if (const std::deque<RTrack*>* tracks = seqFamily(seq, family)) {
        // The track where the move failed is skipped; relIndex is a track's position in its
        // family, so it compares directly with k. The first track with room for the whole group
        // wins.
        for (size_t k = 0; k < tracks->size() && !taken; ++k)
            if (static_cast<int>(k) != relIndex && trackFits((*tracks)[k], g, failedAt, delta))
                taken = (*tracks)[k];
    }
    if (!taken) {
        auto track = newRTrack(family);
        track->primary = true;
        taken = seqAddTrack(seq, std::move(track));
        synchLog("NEW TRACK ADDED");
    }
    RGroupSet& set = taken->placedGroups;
    RGroup* ng = set.at(set.createGroup());
    ng->track = taken;
    ng->type = g->type;
    // The new group receives its clips before the loop below drains the old one.
    for (RClip* c : g->clips)
        ng->add(c);
    // The front clip is removed on each pass, so index, not a position in g, gives the clip's
    // original place, which targetStart needs. The old group ends up empty but is not taken out of
    // its union here.
    for (int index = 0; !g->clips.empty(); ++index) {
        RClip* c = g->clips.front();
        synchLog(qq(c->nameWithNo()) + " MOVED TO NEW TRACK");
        // The move and add calls take an offset from the current start, not an absolute time.
        // Overlaps can be ignored because the track was tested by trackFits or is new.
        const int target = targetStart(c, index, failedAt, delta);
        if (c->track == taken)
            trackMoveClip(taken, c, target - c->start, OverlapIgnore);
        else
            trackAddClip(taken, c, target - c->start, OverlapIgnore);
        g->removeAt(0);
    }
    unionGroups->addGroup(sharedGroup(seq, ng));
}

}  // namespace

std::shared_ptr<RGroup> sharedGroup(RSequence* seq, RGroup* group)
{
    // Looks for the existing shared pointer by address. A fresh owning pointer made from the raw
    // one would keep its own count and delete the group a second time.
    for (const auto& track : seq->tracks)
        for (const auto& ref : track->placedGroups.groups)
            if (ref.get() == group)
                return ref;
    for (const auto& u : seq->unions.unions)
        for (const auto& ref : u->groups)
            if (ref.get() == group)
                return ref;
    // The deleter does nothing, so this pointer does not keep the group alive; it is valid only as
    // long as the group itself.
    return std::shared_ptr<RGroup>(group, [](RGroup*) {});
}

int engineMoveUnion(REngine& engine, RGroupSet* unionGroups, long long delta)
{
    RSequence* seq = engine.seq;
    // The count is fixed before the loop, because relocateGroup appends groups that already stand
    // at their final place and must not be moved again.
    const int count = unionGroups->size();
    for (int gi = 0; gi < count; ++gi) {
        RGroup* g = unionGroups->at(gi);
        if (g->clips.empty())
            continue;
        const long long firstStart = g->clips.front()->start;
        // Makes room when the group would start before zero. With a first start of 2000 and a
        // delta of -5000, the sequence shifts right by 3000, and the move then brings the group to
        // 0.
        if (delta + firstStart < 0)
            seqShiftFrom(seq, 0, static_cast<int>(-(delta + firstStart)), true, OverlapIgnore);
        // Track and family are read before any clip moves, for use if the group has to be
        // relocated.
        const RTrack* home = g->clips.front()->track;
        const int family = home ? home->typeId : 0;
        const int relIndex = home ? home->relIndex : -1;
        const int n = g->size();
        int failedAt = -1;
        // The clip leading in the direction of travel goes first, so the group's own clips do not
        // block each other. The first refusal stops the loop, and its index tells relocateGroup
        // which clips have already moved.
        if (delta < 0) {
            for (int k = 0; k < n && failedAt < 0; ++k)
                if (clipMove(g->clips[static_cast<size_t>(k)], static_cast<int>(delta), OverlapRefuse) == -1)
                    failedAt = k;
        } else {
            for (int k = n - 1; k >= 0 && failedAt < 0; --k)
                if (clipMove(g->clips[static_cast<size_t>(k)], static_cast<int>(delta), OverlapRefuse) == -1)
                    failedAt = k;
        }
        if (failedAt >= 0)
            relocateGroup(engine, unionGroups, g, failedAt, delta, family, relIndex);
    }
    // Closes the leading gap shared by the tracks: a free span from 0 to 3000 gives a shift of
    // -3000. An empty span changes nothing.
    const SpanT<int> gap = seqCommonFreeSpan(seq, 0, false, false);
    if (gap.start < gap.end)
        seqShiftFrom(seq, 0, gap.start - gap.end, true, OverlapIgnore);
    return seqEndMs(seq);
}

void engineDoRoughMatching(REngine& engine, RClip* a, RClip* b)
{
    RSequence* seq = engine.seq;
    RGroup* ga = a->groupOfType(GroupTypePlaced);
    if (!ga)
        return;
    // The union must exist before the move, since engineMoveUnion works on unions; a group without
    // one gets a union of its own.
    int u = seq->unions.indexOf(ga);
    if (u == -1) {
        u = seq->unions.createUnion();
        seq->unions.at(u)->addGroup(sharedGroup(seq, ga));
    }
    const RMatchRecord* r = engineFileRecord(engine, a, b);
    if (!validBest(r))
        return;
    // Places a relative to b. With a at 1000, b at 4000, shift 200 and direction 1, delta is 200 +
    // 4000 - 1000 = 3200, so a lands at 4200, which is b's start plus 200. Direction -1 gives 2800
    // and a start of 3800.
    const long long delta = static_cast<int>(static_cast<long long>(bestRate(r).shift) * r->direction + b->start -
                                             a->start);
    engineMoveUnion(engine, seq->unions.at(u), delta);
    // Read after the move, because relocation can put clips into a new group.
    RGroup* gb = b->groupOfType(GroupTypePlaced);
    if (!gb)
        return;
    const int v = seq->unions.indexOf(gb);
    if (v >= 0) {
        if (v != u)
            seq->unions.merge(u, v, true);
    } else {
        seq->unions.at(u)->addGroup(sharedGroup(seq, gb));
    }
}

int roughMatchGroups(REngine& engine, RGroup* a, RGroup* b, RTrack* trackB, std::vector<int>& partner)
{
    RMatcher* matcher = engine.matcher;
    RSequence* seq = engine.seq;
    const int n = a->size();
    const int m = b->size();
    // -1 marks a clip of a that takes no part in the search; done counts such clips at once.
    partner.assign(static_cast<size_t>(n), -1);
    const int a0 = n > 0 ? a->clips.front()->start : 0;
    const int b0 = m > 0 ? b->clips.front()->start : 0;
    for (int i = 0; i < n; ++i) {
        const RClip* c = a->clips[static_cast<size_t>(i)];
        if (c->flags & kClipFinished)
            continue;
        const double s = clipPartnerScore(c, trackB->typeId);
        // Under partner policy 1 a score above zero is already enough to drop the clip; otherwise
        // only near-full coverage does so.
        if (s > kCovered || (s > 0 && engine.settings.partnerPolicy == 1))
            continue;
        if (m <= 0)
            continue;
        // The first iteration starts from the partner suggested by the layout, later ones from a
        // random clip, so repeated passes begin at different pairs.
        partner[static_cast<size_t>(i)] =
            engine.iteration == 1 ? firstPartnerByMiddle(c, b, a0, b0) : rulesRand() % m;
    }

    // Spiral out from each clip's start partner: d = 0, -1, 1, -2, 2, ...
    matcher->resetSearchCycle(0);
    for (int d = 0;; d = d >= 0 ? -d - 1 : -d) {
        // Counted afresh on each round: the clips that have no partner left in either direction.
        // The search ends when it reaches n.
        int done = 0;
        for (int i = 0; i < n; ++i) {
            if (matcher->stopped())
                break;
            const int p = partner[static_cast<size_t>(i)];
            if (p == -1) {
                ++done;
                continue;
            }
            const int j = p + d;
            if (j >= m) {
                // The next step goes to p - d - 1, which is below zero when p <= d, so both sides
                // are used up. With m = 5 and p = 3, d = 2 is past the end but 0 is still to come;
                // at d = 3 the clip is done.
                if (p <= d)
                    ++done;
                continue;
            }
            if (j < 0) {
                // The mirror step to p - d follows, so the clip is done only if that lies past the
                // end too. With m = 5 and p = 1, d = -2 leaves index 3 to try, while d = -4 leads
                // to 5 and ends it.
                if (p - d >= m)
                    ++done;
                continue;
            }
            RClip* ai = a->clips[static_cast<size_t>(i)];
            RClip* bj = b->clips[static_cast<size_t>(j)];
            if (bj->flags & kClipFinished)
                continue;
            // The shorter clip goes first in the pair; on equal durations it is a's clip.
            RClip* first = ai->duration <= bj->duration ? ai : bj;
            RClip* second = first == ai ? bj : ai;
            if (matcher->verifyComparingStatus(first, second))
                continue;
            SpanT<int> spanFirst{first->in, first->in + first->duration};
            const bool r1 = engineRunReading(engine, first, spanFirst);
            if (engineStopOrCancel(engine))
                break;
            SpanT<int> spanSecond{second->in, second->in + second->duration};
            const bool r2 = engineRunReading(engine, second, spanSecond);
            if (engineStopOrCancel(engine))
                break;
            // A failed read of a's clip ends its search, as no other partner could help. A failed
            // read of b's clip skips just this pair.
            if (!r1) {
                if (first == ai) {
                    partner[static_cast<size_t>(i)] = -1;
                    ++done;
                }
                continue;
            }
            if (!r2) {
                if (second == ai) {
                    partner[static_cast<size_t>(i)] = -1;
                    ++done;
                }
                continue;
            }
            matcher->addPairToQueue(first, second);
        }
        if (done >= n || matcher->stopped() || engineStopOrCancel(engine))
            break;
    }
    // The stop state and the match records are read below, so the queued comparisons must have
    // ended.
    matcher->waitForSearchFinishing();

    if (matcher->stopped()) {
        RClip* dyn = matcher->stopDyn();
        RClip* stat = matcher->stopStat();
        const RMatchRecord* r = dyn && stat ? engineFileRecord(engine, dyn, stat) : nullptr;
        if (validBest(r) && !a->clips.empty()) {
            const RMatchRate& rate = bestRate(r);
            const int frames = engineFramesOfShift(static_cast<double>(rate.shift) * r->direction, seq->fps);
            // Used for the log line only; engineDoRoughMatching works out the move in
            // milliseconds.
            const long long moveFrames = frames + framesFromMsRound(stat->start, clipFps(stat)) -
                                         framesFromMsRound(dyn->start, clipFps(dyn));
            synchLog(qq(dyn->nameWithNo()) + " " + qq(stat->nameWithNo()) + " grade = " + qtFloat(rate.grade) +
                     " shift = " + std::to_string(frames) + " frames");
            synchLog("Shift group (primary) " + qq(a->clips.front()->nameWithNo()) + " - " +
                     qq(a->clips.back()->nameWithNo()) + " to " + std::to_string(moveFrames) + " frames");
            engineDoRoughMatching(engine, dyn, stat);
            return 1;
        }
    }

    // Starting at zero with a strict comparison means a grade of 0 is not chosen and the earlier
    // pair wins a tie.
    float chosenGrade = 0.0f;
    RClip* chosenA = nullptr;
    RClip* chosenB = nullptr;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            RClip* ai = a->clips[static_cast<size_t>(i)];
            RClip* bj = b->clips[static_cast<size_t>(j)];
            RMatchRecord* r = engineFileRecord(engine, ai, bj);
            if (!validBest(r) || r->level < engine.settings.matchDepth)
                continue;
            // A rate already used for this pair is passed over by stepping best to the next one.
            // The step is written into the record, and the pair drops out when no rate is left.
            if (matcher->isInStopMatches(ai->cache, bj->cache, r->best)) {
                r->best = static_cast<int16_t>(r->best + 1);
                if (!validBest(r))
                    continue;
            }
            const float g = bestRate(r).grade;
            if (g > chosenGrade && g >= engine.settings.remainGrade) {
                chosenGrade = g;
                chosenA = ai;
                chosenB = bj;
                synchLog(qq(ai->nameWithNo()) + " " + qq(bj->nameWithNo()) + " grade = " + qtFloat(g));
            }
        }
    }
    if (!chosenA) {
        if (engineStopOrCancel(engine))
            return 2;
        // A group emptied in the meantime is reported as 1 so that the caller stops pairing it.
        return a->clips.empty() ? 1 : 0;
    }

    // Looked up again so the direction refers to the chosen order.
    RMatchRecord* r = engineFileRecord(engine, chosenA, chosenB);
    // x is the clip whose union will move. A direction of -1 swaps the pair, so b's side moves
    // instead of a's.
    RClip* x = r->direction != -1 ? chosenA : chosenB;
    RClip* y = x == chosenA ? chosenB : chosenA;
    // Remembered so that the stop-match test above can step past this rate in a later pass.
    matcher->addStopMatch(x, y, r->best);
    const RMatchRate& rate = bestRate(r);
    const int frames = engineFramesOfShift(static_cast<double>(rate.shift) * r->direction, seq->fps);
    const long long moveFrames = engineFramesOfShift(rate.shift, seq->fps) +
                                 framesFromMsRound(y->start, clipFps(y)) - framesFromMsRound(x->start, clipFps(x));
    synchLog("SELECTED: " + qq(x->fileName) + " & " + qq(y->fileName) + " grade = " + qtFloat(chosenGrade) +
             " shift = " + std::to_string(frames) + " frames");
    synchLog("Shift group (secondary)  " + qq(a->clips.front()->fileName) + " - " + qq(a->clips.back()->fileName) +
             " to " + std::to_string(moveFrames) + " frames");
    engineDoRoughMatching(engine, x, y);
    return 1;
}

void engineAudioSyncPlacedGroups(REngine& engine)
{
    if (!engine.matcher)
        return;
    RSequence* seq = engine.seq;
    std::vector<int> partner;
    for (size_t ta = 0; ta < seq->tracks.size(); ++ta) {
        RTrack* trackA = seq->tracks[ta].get();
        // The size is read again on each round because a match can add placed groups to tracks.
        for (int g = 0; g < trackA->placedGroups.size(); ++g) {
            RGroup* a = trackA->placedGroups.at(g);
            if (a->clips.empty())
                continue;
            for (size_t tb = 0; tb < seq->tracks.size(); ++tb) {
                RTrack* trackB = seq->tracks[tb].get();
                if (trackB->typeId == trackA->typeId)
                    continue;
                // Looked up anew for each other track, since a match on the previous one may have
                // put a into a union.
                const int ua = seq->unions.indexOf(a);
                for (int gb = 0; gb < trackB->placedGroups.size(); ++gb) {
                    RGroup* b = trackB->placedGroups.at(gb);
                    if (b->clips.empty())
                        continue;
                    const int ub = seq->unions.indexOf(b);
                    // Groups in one union already have a fixed offset. The -1 test keeps two
                    // groups without a union from counting as joined.
                    if (ua != -1 && ub == ua)
                        continue;
                    const int r = roughMatchGroups(engine, a, b, trackB, partner);
                    if (r == 2)
                        return;
                    // One applied match per other track is enough; the search goes on with the
                    // next track.
                    if (r == 1)
                        break;
                }
                // Relocation may have moved the clips into a new group, which leaves nothing to
                // match here.
                if (a->clips.empty())
                    break;
            }
        }
    }
}

}  // namespace rules
