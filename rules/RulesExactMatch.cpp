/*
 * Turns rough placement into direct sync links between clips of different sources.
 * engineAudioSyncClips walks the unions, has engineRunReading load the fingerprints of pairs worth
 * comparing and queues those pairs at the matcher, waiting once per union. engineDoRefineMatching
 * then drops the old links and rebuilds them from the matcher's tables, best grade first;
 * engineAddDirectSync moves the clips and joins their synchro groups, or refuses. Clip flags,
 * synchro groups and the sequence's counters are the shared state, so old links have to be noted
 * before the reset.
 */
#include "rules/RulesExactMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "rules/RulesBlocking.h"
#include "rules/RulesBridge.h"
#include "rules/RulesClip.h"
#include "rules/RulesComparator.h"
#include "rules/RulesLog.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesPlacer.h"
#include "rules/RulesSequence.h"

namespace rules {

namespace {

constexpr double kCovered = 0.99;
// Milliseconds of overlap, reversed order or offset disagreement still accepted; exactly 100
// passes, as the tests use a strict greater-than.
constexpr int kToleranceMs = 100;

struct RefineEntry {
    RClip* first = nullptr;
    RClip* second = nullptr;
    RMatchRecord* record = nullptr;
    // Whether second stood in first's synchroList before the links were cleared; decides if a made
    // or lost link is reported to the user.
    bool wasLinked = false;
};

bool validBest(const RMatchRecord* r)
{
    return r && r->best >= 0 && r->best < static_cast<int>(r->rates.size());
}

const RMatchRate& bestRate(const RMatchRecord* r)
{
    return r->rates[static_cast<size_t>(r->best)];
}

float entryGrade(const RefineEntry& e)
{
    return validBest(e.record) ? bestRate(e.record).grade : 0.0f;
}

bool inList(const std::vector<RClip*>& list, const RClip* c)
{
    return std::find(list.begin(), list.end(), c) != list.end();
}

int familyOf(const RClip* c)
{
    return c->track ? c->track->typeId : 0;
}

int mergeMargin(const REngine& engine)
{
    return engine.settings.matchMarginMs + 2 * engine.settings.matchPadMs;
}

// Takes another track when the clip's own track refuses the move with -1. The target is computed
// after the refusal, so a refused move must leave clip->start unchanged.
void moveOrRelocate(RClip* clip, int delta)
{
    if (clipMove(clip, delta, OverlapRefuse) == -1)
        clipMoveToFreeRelativeTrack(clip, clip->start + delta, true, true);
}

// May create a group holding just this clip; a caller that gives up afterwards has to remove it
// again.
RGroup* ensureSynchroGroup(RSequence* seq, RClip* clip, RGroup* known)
{
    if (known)
        return known;
    if (RGroup* g = seq->synchroGroups.findGroupOf(clip))
        return g;
    return seq->synchroGroups.at(seq->synchroGroups.addToNewGroup(clip));
}

// Two clips of one source would overlap, or swap their remembered order, by more than the
// tolerance once ga moves by delta.
bool sameSourceConflict(const REngine& engine, const RGroup* ga, const RGroup* gb, int delta, float grade)
{
    // y keeps its place while x is judged at start + delta. With x at 0..10000, delta 500 and y
    // from 10300, the overlap is 10500 - 10300 = 200, above the tolerance, so the move is refused.
    for (const RClip* x : ga->clips) {
        for (const RClip* y : gb->clips) {
            if (!x->track || !y->track || x->track->typeId != y->track->typeId)
                continue;
            const long long xs = static_cast<long long>(x->start) + delta;
            const long long xe = xs + x->duration;
            const long long overlap = std::min<long long>(xe, y->end()) - std::max<long long>(xs, y->start);
            // With the order setting off, a grade of at least strongLinkGrade may reorder clips of
            // different placed groups; it then only has to avoid overlap.
            const bool ordered = engine.settings.order != 0 || x->placedGroup == y->placedGroup ||
                                 grade < engine.settings.strongLinkGrade;
            if (!ordered) {
                if (overlap > kToleranceMs)
                    return true;
                continue;
            }
            // A positive order means x belongs before y, so x must end by y's start, give or take
            // the tolerance; a negative one is the mirror case, and 0 leaves only the overlap
            // test.
            const int o = placeGetOrder(x, y);
            if (o > 0 && xe - y->start > kToleranceMs)
                return true;
            if (o < 0 && y->end() - xs > kToleranceMs)
                return true;
            if (o == 0 && overlap > kToleranceMs)
                return true;
        }
    }
    return false;
}

// a and b would sit in an order against a third synchro group that holds clips of both sources.
bool thirdGroupConflict(const REngine& engine, const RGroup* ga, const RGroup* gb, const RClip* a, const RClip* b)
{
    const int fa = familyOf(a);
    const int fb = familyOf(b);
    const bool anyOrder = engine.settings.order != 0;
    for (const auto& ref : engine.seq->synchroGroups.groups) {
        const RGroup* t = ref.get();
        if (t == ga || t == gb || t->clips.empty())
            continue;
        bool hasA = false, hasB = false, oa = false, ob = false;
        // oa and ob say whether a and b belong before the clip of their own source in t. If they
        // differ, a and b would lie on opposite sides of t. Each holds the last fitting clip seen
        // until both sources have been met; the rest of t is not looked at.
        for (const RClip* z : t->clips) {
            if (z->track && z->track->typeId == fa && (anyOrder || z->placedGroup == a->placedGroup)) {
                oa = placeGetOrder(a, z) > 0;
                hasA = true;
            }
            if (z->track && z->track->typeId == fb && (anyOrder || z->placedGroup == b->placedGroup)) {
                ob = placeGetOrder(b, z) > 0;
                hasB = true;
            }
            if (hasA && hasB) {
                if (oa != ob)
                    return true;
                break;
            }
        }
    }
    return false;
}

// The totals change before kClipFinished is set, so a clip that was already finished is not
// subtracted a second time.
void blockUnreadable(REngine& engine, RClip* clip)
{
    if (!(clip->flags & kClipFinished)) {
        engine.seq->clipsRemaining -= 1;
        engine.seq->progressReadMs += cacheRemainedTimeMs(engine, clip);
    }
    clip->flags |= kClipBlocked | kClipCannotSync | kClipFinished;
    synchLog("Clip " + qq(clip->nameWithNo()) + " cannot be synced and BLOCKED");
}

// A rough record copied into the clip table keeps its shifts in the rough table's order; turn
// them when the clip table stores the pair the other way round, so every reader that multiplies
// by the direction sees the same offset.
void alignCopiedShifts(RMatchTable* clipTable, RClip* c1, RClip* c2, int roughDirection)
{
    // A shift of 400 with rough direction 1, copied to a record of direction -1, has to become
    // -400, as -400 * -1 is 400 again.
    RMatchRecord* copy = clipTable->record(c1->cache, c2->cache, false);
    if (!copy || copy->direction == roughDirection)
        return;
    for (RMatchRate& rate : copy->rates)
        rate.shift = -rate.shift;
}

}  // namespace

void seqAddMessage(RSequence* seq, const std::string& text)
{
    seq->messages.push_back(text);
    synchLog(qq(text));
}

bool engineRunReading(REngine& engine, RClip* clip, SpanT<int>& span)
{
    RReader* reader = engine.reader;
    if (!reader)
        return true;
    const double hop = engine.settings.hopMs;
    const int from = static_cast<int>(std::floor(span.start / hop));
    const int to = static_cast<int>(std::floor(span.end / hop));
    if (reader->isRead(clip->cache, from, to))
        return true;
    if (!reader->mediaOpenable(clip)) {
        seqAddMessage(engine.seq, "Error reading file " + clip->fileName + ".");
        blockUnreadable(engine, clip);
        return false;
    }
    const bool ok = reader->formFragment(clip, from, to);
    const bool valid = ok && clipHasValidAudio(clip);
    // Media shorter than the clip: the clip ends where its media ends. An unknown media length
    // (0 or less) says nothing, and a clip starting inside its media keeps that start.
    if (clip->mediaDurationMs > 0 && clip->mediaDurationMs < span.end) {
        // With 8000 ms of media, in = 2000 and a span ending at 9000, the span now ends at 8000
        // and the clip lasts 6000. The lower bound 0 covers an in point past the media's end.
        span.end = clip->mediaDurationMs;
        clipSetDuration(clip, std::max(clip->mediaDurationMs - clip->in, 0), OverlapTrim);
    }
    // The media stays open only while a usable clip has blocks left to read; a fully read or
    // failed one is released below.
    const int unread = reader->unreadedBlocksCount(clip->cache);
    if (ok && unread > 0 && valid)
        return true;
    reader->releaseMedia(clip);
    if (valid)
        return true;
    blockUnreadable(engine, clip);
    return false;
}

void engineAudioSyncClips(REngine& engine)
{
    RMatcher* matcher = engine.matcher;
    if (!matcher)
        return;
    RSequence* seq = engine.seq;
    if (seq->unions.size() == 0) {
        engineDoRefineMatching(engine);
        return;
    }
    const int margin = mergeMargin(engine);
    const int minMs = engine.settings.refineMinClipMs;
    for (int ui = 0; ui < seq->unions.size(); ++ui) {
        RGroupSet* u = seq->unions.at(ui);
        matcher->resetSearchCycle(1);
        for (int i = 0; i < u->size(); ++i) {
            for (int j = i + 1; j < u->size(); ++j) {
                RGroup* g1 = u->at(i);
                RGroup* g2 = u->at(j);
                if (g1->clips.empty() || g2->clips.empty())
                    continue;
                const RClip* h1 = g1->clips.front();
                const RClip* h2 = g2->clips.front();
                if (!h1->track || !h2->track)
                    continue;
                const int f1 = h1->track->typeId;
                const int f2 = h2->track->typeId;
                if (f1 == f2)
                    continue;
                // First index in g2 that can still reach the current c1. It carries over to the
                // next c1, which is right only while the clips of both groups run in time order;
                // the break below leans on the same order.
                int lower = 0;
                for (size_t k1 = 0; k1 < g1->clips.size(); ++k1) {
                    RClip* c1 = g1->clips[k1];
                    for (int k2 = lower; k2 < g2->size(); ++k2) {
                        RClip* c2 = g2->clips[static_cast<size_t>(k2)];
                        if (inList(c1->synchroList, c2))
                            continue;
                        if (static_cast<double>(clipPartnerScore(c1, f2)) > kCovered &&
                            static_cast<double>(clipPartnerScore(c2, f1)) > kCovered)
                            continue;
                        // Less than minMs could be shared even with the margin added. Here c2 lies
                        // before c1, so a later c2 may still fit; in the next test it lies after
                        // c1.
                        if (static_cast<long long>(minMs) > static_cast<long long>(c2->end()) + margin - c1->start) {
                            lower = k2;
                            continue;
                        }
                        if (static_cast<long long>(minMs) > static_cast<long long>(c1->end()) + margin - c2->start)
                            break;
                        RClip* s = c1->duration <= c2->duration ? c1 : c2;
                        RClip* l = s == c1 ? c2 : c1;
                        // The timeline overlap, widened by margin and cut to the clip, becomes
                        // media time through - start + in. With margin 1000, both in points 0, s
                        // at 10000..15000 and l at 12000..40000, spanS is 1000..5000 and spanL is
                        // 0..4000.
                        const SpanT<int> spanS{std::max(l->start - margin, s->start) - s->start + s->in,
                                               std::min(l->end() + margin, s->end()) - s->start + s->in};
                        const SpanT<int> spanL{std::max(s->start - margin, l->start) - l->start + l->in,
                                               std::min(s->end() + margin, l->end()) - l->start + l->in};
                        SpanT<int> readS = spanS;
                        if (!engineRunReading(engine, s, readS))
                            continue;
                        SpanT<int> readL = spanL;
                        if (!engineRunReading(engine, l, readL))
                            continue;
                        matcher->addPairToQueue(s, l, spanS, spanL, margin);
                    }
                }
            }
        }
        // Waits before the stop test, so that even a stopped run does not start relinking while
        // this union's pairs are still being searched.
        matcher->waitForSearchFinishing();
        if (engineStopOrCancel(engine))
            break;
    }
    engineDoRefineMatching(engine);
}

bool engineAddDirectSync(REngine& engine, RClip* a, RClip* b, RMatchRecord* record)
{
    if (!validBest(record))
        return false;
    RSequence* seq = engine.seq;
    const RMatchRate& rate = bestRate(record);
    const float grade = rate.grade;
    // shift * direction is the wanted a->start - b->start, so delta is how far a has to move. With
    // 2100 wanted, a at 5000 and b at 3000, delta is 2100 + 3000 - 5000 = 100.
    const int delta = static_cast<int>(static_cast<long long>(rate.shift) * record->direction + b->start - a->start);
    if (inList(a->synchroList, b))
        return false;

    RGroup* ga = a->groupOfType(GroupTypeSynchro);
    RGroup* gb = b->groupOfType(GroupTypeSynchro);
    bool sameGroup = ga && ga == gb;
    if (sameGroup && std::abs(delta) > kToleranceMs)
        return false;
    if (!sameGroup) {
        ga = ensureSynchroGroup(seq, a, ga);
        gb = ensureSynchroGroup(seq, b, gb);
        sameGroup = ga == gb;
    }
    if (sameGroup) {
        // Placement and match disagree a little: meet half way.
        const int q = delta / 4;
        // Each clip moves a quarter of delta toward the other, which closes half the gap: delta
        // 100 moves a by 25 and b by -25 and leaves 50.
        moveOrRelocate(a, q);
        a->delayedShift += q;
        moveOrRelocate(b, -q);
        b->delayedShift -= q;
    } else {
        if (sameSourceConflict(engine, ga, gb, delta, grade) || thirdGroupConflict(engine, ga, gb, a, b)) {
            // Groups of one clip, such as ensureSynchroGroup may just have made, go away again
            // with the refusal.
            if (ga->size() < 2)
                seq->synchroGroups.removeGroupPtr(ga);
            if (gb->size() < 2)
                seq->synchroGroups.removeGroupPtr(gb);
            return false;
        }
        // The whole group moves by one delta, so the offsets inside it survive. The loop runs over
        // a copy, which stays valid whatever a move does to the group's list.
        const std::vector<RClip*> moving = ga->clips;
        for (RClip* x : moving) {
            moveOrRelocate(x, delta);
            x->delayedShift += delta;
        }
    }

    const int ia = seq->synchroGroups.indexOf(a);
    const int ib = seq->synchroGroups.indexOf(b);
    if (ia < 0 && ib < 0) {
        RGroup* g = seq->synchroGroups.at(seq->synchroGroups.addToNewGroup(a));
        g->add(b);
    } else if (ia < 0) {
        seq->synchroGroups.at(ib)->add(a);
    } else if (ib < 0) {
        seq->synchroGroups.at(ia)->add(b);
    } else if (ia != ib) {
        seq->synchroGroups.merge(ia, ib, true);
    }
    clipAddToSynchroList(a, b);
    clipAddToSynchroList(b, a);
    return true;
}

void engineDoRefineMatching(REngine& engine)
{
    RSequence* seq = engine.seq;
    RMatcher* matcher = engine.matcher;
    // Collected before the reset, which empties the synchro lists that wasLinked is read from.
    // Pairs with a missing clip or a placed group outside the unions are left out, so their links
    // go without a message.
    std::vector<RefineEntry> entries;
    if (matcher) {
        RMatchTable* table = matcher->clipTable();
        for (const auto& pair : table->pairs()) {
            auto i1 = seq->clipByCache.find(pair.first);
            auto i2 = seq->clipByCache.find(pair.second);
            if (i1 == seq->clipByCache.end() || i2 == seq->clipByCache.end() || !i1->second || !i2->second)
                continue;
            RClip* c1 = i1->second;
            RClip* c2 = i2->second;
            if (seq->unions.indexOf(c1->groupOfType(GroupTypePlaced)) < 0 ||
                seq->unions.indexOf(c2->groupOfType(GroupTypePlaced)) < 0)
                continue;
            entries.push_back({c1, c2, table->record(pair.first, pair.second, false), inList(c1->synchroList, c2)});
        }
        // Best grades link first, so weaker matches have to fit the groups already formed; equal
        // grades keep the table's order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RefineEntry& x, const RefineEntry& y) { return entryGrade(x) > entryGrade(y); });
    }

    seq->synchroGroups.clearAll();
    seq->clipsSynced = 0;
    int total = 0;
    for (const auto& track : seq->tracks)
        total += static_cast<int>(track->physical.size());
    seq->clipsRemaining = total;
    for (const auto& track : seq->tracks) {
        for (RClip* clip : track->physical) {
            if (clip->flags & kClipBlocked)
                seq->clipsRemaining -= 1;
            else
                clip->flags &= static_cast<uint16_t>(~kClipFinished);
            clip->mark = (clip->flags & kClipSynced) != 0;
            if (clip->flags & kClipSynced) {
                clipClearSynchroList(clip);
                clip->flags &= static_cast<uint16_t>(~(kClipSynced | kClipSyncedStrong));
            }
        }
    }
    if (!matcher)
        return;

    const int margin = mergeMargin(engine);
    for (const RefineEntry& e : entries) {
        RClip* c1 = e.first;
        RClip* c2 = e.second;
        RMatchRecord* r = matcher->clipTable()->record(c1->cache, c2->cache, true);
        bool linkable = validBest(r) && bestRate(r).grade >= engine.settings.refineAcceptGrade;
        if (!linkable) {
            // Second chance for a pair whose refined match is too weak: the rough record counts if
            // it is deep enough, reaches remainGrade and agrees with the present placement within
            // margin.
            r = matcher->fileTable()->record(c1->cache, c2->cache, true);
            if (validBest(r) && r->level >= engine.settings.matchDepth &&
                bestRate(r).grade >= engine.settings.remainGrade &&
                std::llabs(static_cast<long long>(bestRate(r).shift) * r->direction + c2->start - c1->start) <= margin) {
                const int roughDirection = r->direction;
                matcher->clipTable()->addMatchList(c1->cache, c2->cache, &r->rates, engine.settings.matchDepth,
                                                   r->best, true);
                alignCopiedShifts(matcher->clipTable(), c1, c2, roughDirection);
                // r still points to the file table's record, and the lines below multiply its own
                // shift by this direction, so it must be the one read before the copy.
                r->direction = roughDirection;
                linkable = true;
            }
        }
        if (linkable) {
            // Kept to compare with the offset really reached: inside a shared group
            // engineAddDirectSync closes only half the gap.
            const int s = static_cast<int>(static_cast<long long>(bestRate(r).shift) * r->direction);
            const float g = bestRate(r).grade;
            if (engineAddDirectSync(engine, c1, c2, r)) {
                const uint16_t bits = g >= engine.settings.strongLinkGrade ? (kClipSynced | kClipSyncedStrong) : kClipSynced;
                for (RClip* c : {c1, c2}) {
                    // The flag test counts a clip once however many links it gets, and |= keeps
                    // the strong mark when a weaker link follows.
                    if (!(c->flags & kClipSynced))
                        seq->clipsSynced += 1;
                    c->flags |= bits;
                }
                if (!e.wasLinked)
                    seqAddMessage(seq, "Clips " + c1->fileName + " and " + c2->fileName + "  are synchronized.");
                synchLog(qq(c1->nameWithNo()) + " " + qq(c2->nameWithNo()));
                synchLog("\tshift = " + std::to_string(s) + " frame = " +
                         std::to_string(engineFramesOfShift(s, seq->fps)) + " grade = " + qtFloat(g));
                if (c1->start - c2->start != s)
                    synchLog("\tshift correction for  " + qq(c2->nameWithNo()) + " to  " +
                             std::to_string(c1->start - c2->start));
                continue;
            }
        }
        if (e.wasLinked)
            seqAddMessage(seq, "Synchronization of clips " + c1->nameWithNo() + " and " + c2->nameWithNo() +
                                   " canceled.");
    }
}

}  // namespace rules
