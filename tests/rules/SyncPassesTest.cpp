// The blocking, exact-matching and rough-matching passes over sequences built in code, with
// match records written into a real matcher's tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ModelFixture.h"
#include "MatchSupport.h"
#include "RulesScene.h"
#include "tests/support/TempDir.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesBlocking.h"
#include "rules/RulesBridge.h"
#include "rules/RulesComparator.h"
#include "rules/RulesEngine.h"
#include "rules/RulesExactMatch.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesRoughGroups.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"
#include "tests/support/RulesRun.h"
#include "tests/support/SynchLogCapture.h"
#include "xml/TarveloSync.h"

using namespace rules;
using tarvelo::test::SynchLogCapture;
using rules_test::addTrack;
using rules_test::putClip;

namespace {

// Matcher and engine at quality 4 over a 25 fps sequence; clips have formed caches registered
// with the bridge.
struct Rig : rules_test::EngineScene {
    // At 25 fps a frame lasts 40 ms, and the frame numbers in the expected log lines below rest on
    // that. The sequence rate is set before the engine is wired to the sequence.
    Rig()
    {
        seq.fps = 25.0;
        matcher = tarvelo::test::wireEngine(engine, &seq, matcherSettings, formerSettings, bridge, 4);
    }

    // A clip with sounding audio over the whole of its media and a registered, formed cache.
    RClip* clip(RTrack* t, int start, int duration, uint32_t noiseSeed = 0)
    {
        // The media path does not exist, so the sound must come from the words filled in here and
        // registered with the bridge. Without a seed all clips hold the same constant word; tests
        // that need unrelated sound pass different seeds.
        RClip* c = keyedClip(t, start, duration);
        files.push_back(std::make_unique<MediaFile>("/nonexistent/" + c->fileName));
        links.push_back(std::make_unique<MediaLink>(files.back().get()));
        SynchroCache* cache = c->cache;
        cache->link = links.back().get();
        // The division drops a remainder, so one word is added to cover the tail of the clip.
        const size_t words = static_cast<size_t>(duration / kStandardHopMs) + 1;
        if (noiseSeed)
            cache->words = match_test::randomWords(words, noiseSeed);
        else
            cache->words.assign(words, 0x5u);
        cache->formed = true;
        bridge.add(cache, duration);
        c->media = links.back().get();
        return c;
    }

    // Adds the group to the track and points each clip back at it through placedGroup, so that
    // both directions agree before the engine looks at them.
    RGroup* placedGroup(RTrack* t, const std::vector<RClip*>& clips)
    {
        RGroup* g = rules_test::addPlacedGroup(t, clips);
        for (RClip* c : clips)
            c->placedGroup = g;
        return g;
    }

    // One clip on each of families 1 and 2, each in a placed group of its own, both groups in
    // one union.
    std::pair<RClip*, RClip*> unitedPair(int start1, int duration1, int start2, int duration2)
    {
        RTrack* fam1 = addTrack(seq, 1);
        RTrack* fam2 = addTrack(seq, 2);
        RClip* c1 = clip(fam1, start1, duration1);
        RClip* c2 = clip(fam2, start2, duration2);
        unite({placedGroup(fam1, {c1}), placedGroup(fam2, {c2})});
        return {c1, c2};
    }

    // Offset of a from b that the clip table holds for the pair.
    int refineOffset(RClip* a, RClip* b)
    {
        // The record may be stored under either order of the pair. Its direction turns the sign,
        // so a pair that gives 5300 one way gives -5300 the other way. A missing record gives the
        // smallest int, which no offset used here can equal.
        RMatchRecord* r = matcher->clipTable()->record(a->cache, b->cache, true);
        return r ? r->rates[static_cast<size_t>(r->best)].shift * r->direction : std::numeric_limits<int>::min();
    }
};

}  // namespace

// ---- engine state and text

TEST(SyncEngineText, BannersGradesAndFrames)
{
    EXPECT_EQ(stars("ITERATION = 3"), "******************** ITERATION = 3 ********************");
    // Inner quotes are passed through without escaping. The float texts below keep at most six
    // significant digits and drop trailing zeros, which the grades in the log lines depend on.
    EXPECT_EQ(qq("say \"hi\""), "\"say \"hi\"\"");
    EXPECT_EQ(qtFloat(0.5f), "0.5");
    EXPECT_EQ(qtFloat(1.0f), "1");
    EXPECT_EQ(qtFloat(0.00001f), "1e-05");
    EXPECT_EQ(qtFloat(0.1234567f), "0.123457");
    EXPECT_EQ(qtFloat(0.675f), "0.675");
    // Halves round up, also below zero.
    const struct {
        double ms;
        int frames;
    } cases[] = {{20, 1}, {19, 0}, {-20, 0}, {-21, -1}, {-60, -1}, {-61, -2}, {17360, 434}, {0, 0}};
    // With 40 ms to a frame, 20 ms is 0.5 and goes up to 1, while -20 ms is -0.5 and goes up to 0.
    // -60 ms is -1.5 and gives -1, but -61 ms lies past the half and gives -2.
    for (const auto& c : cases)
        EXPECT_EQ(engineFramesOfShift(c.ms, 25.0), c.frames) << c.ms;
}

TEST(SyncEngineText, StopTestReadsBothFlags)
{
    REngine e;
    EXPECT_FALSE(engineStopOrCancel(e));
    e.stopRequested = 1;
    EXPECT_TRUE(engineStopOrCancel(e));
    e.stopRequested = 0;
    // This flag is global to the process, unlike stopRequested. It has to be cleared before the
    // test ends, or the tests that run later would find themselves cancelled; the check in between
    // is an EXPECT, so a failure still reaches the reset.
    g_tarveloCancel.store(true);
    EXPECT_TRUE(engineStopOrCancel(e));
    g_tarveloCancel.store(false);
}

// ---- blocking

TEST(SyncBlocking, LengthThresholdsAndMissingAudio)
{
    struct Case {
        int durationMs;
        bool audio;
        uint16_t flags;
        const char* line;  // suffix after the quoted name; null: no line
    };
    // The rows sit on both sides of each limit: under 2600 ms a clip is blocked, from 2600 up to
    // 2999 it is half blocked, and from 3000 it is left alone. Missing audio blocks a clip
    // whatever its length.
    const Case cases[] = {
        {2599, true, 0x0130, " cannot be synced and BLOCKED"},
        {2600, true, 0x0110, " HALFBLOCKED"},
        {2999, true, 0x0110, " HALFBLOCKED"},
        {3000, true, 0x0000, nullptr},
        {10000, false, 0x0130, " cannot be synced and BLOCKED"},
    };
    SynchLogCapture log;
    Rig rig;
    RTrack* t = addTrack(rig.seq, 1);
    std::vector<RClip*> clips;
    int at = 0;
    for (const Case& c : cases) {
        clips.push_back(rig.clip(t, at, c.durationMs));
        clips.back()->hasAudio = c.audio;
        // A step of 20000 ms keeps the clips apart, as the longest of them is 10000 ms.
        at += 20000;
    }
    // The counters are set up from the clips first; the read progress is then noted so that the
    // pass can be shown to add nothing to it.
    seqResetProgress(&rig.seq);
    const int readBefore = rig.seq.progressReadMs;
    engineBlockUnsynchronizableMedia(rig.engine);
    for (size_t i = 0; i < clips.size(); ++i) {
        EXPECT_EQ(clips[i]->flags, cases[i].flags) << cases[i].durationMs;
        if (cases[i].line) {
            EXPECT_EQ(log.count("Clip \"" + clips[i]->nameWithNo() + "\"" + cases[i].line), 1) << log.text();
        }
    }
    EXPECT_EQ(log.lines.size(), 4u) << log.text();
    // Only the 3000 ms clip is left to sync. The half-blocked clips are no longer counted as
    // remaining, just like the blocked ones.
    EXPECT_EQ(rig.seq.clipsRemaining, 1);
    EXPECT_EQ(rig.seq.progressReadMs, readBefore) << "the bridge has read everything";
}

TEST(SyncBlocking, WithoutReaderUnformedMediaCountsAsRead)
{
    Rig rig;
    rig.engine.reader = nullptr;
    RTrack* t = addTrack(rig.seq, 1);
    RClip* formed = rig.clip(t, 0, 2000);
    RClip* unformed = rig.clip(t, 5000, 2000);
    // The three clips cover the three ways a read can count: a formed cache, an unformed one with
    // 7000 ms of media, and no cache with a negative length. All are 2000 ms long on the track,
    // which is short enough to be blocked.
    unformed->cache->formed = false;
    unformed->mediaDurationMs = 7000;
    RClip* noCache = rig.clip(t, 10000, 2000);
    noCache->cache = nullptr;
    noCache->mediaDurationMs = -5;
    rig.seq.clipsRemaining = 3;
    rig.seq.progressReadMs = 0;
    engineBlockUnsynchronizableMedia(rig.engine);
    EXPECT_EQ(formed->flags & kClipBlocked, kClipBlocked);
    EXPECT_EQ(rig.seq.clipsRemaining, 0);
    // Only the unformed clip adds to the progress. The formed one has nothing left to read, and
    // the length of -5 counts as 0, so progress cannot run backwards.
    EXPECT_EQ(rig.seq.progressReadMs, 7000);
    EXPECT_EQ(cacheRemainedTimeMs(rig.engine, noCache), 0);
}

// ---- partner queries

TEST(SyncRemaining, CoverageIsComparedAsDouble)
{
    RClip c;
    EXPECT_EQ(clipPartnerScore(&c, 4), 0.0f);
    c.synchroCover[4] = 0.99f;  // nearest float lies just above 0.99
    Rig rig;
    RTrack* own = addTrack(rig.seq, 1);
    RTrack* other = addTrack(rig.seq, 2);
    RClip* clip = rig.clip(own, 0, 10000);
    rig.clip(other, 0, 10000);
    clip->synchroCover[2] = 0.99f;
    // As a double, 0.99f is about 0.99000001 and so lies above 0.99, which makes the family count
    // as covered. In a float comparison the two would be equal and the result could turn round.
    // 0.985 is below the limit either way.
    EXPECT_FALSE(engineRemainClipsToMatch(rig.engine, clip));
    clip->synchroCover[2] = 0.985f;
    EXPECT_TRUE(engineRemainClipsToMatch(rig.engine, clip));
}

TEST(SyncRemaining, PartnerPolicies)
{
    struct Case {
        int policy;
        bool synced;
        float coverClip;   // of the clip by family 2
        float coverOther;  // of the other clip by family 1
        bool compared;     // a deep rough record with a good rate
        bool expected;
    };
    // The policies widen step by step. Policy 1 wants no coverage on either side, policy 2 also
    // takes a partly covered pair if a good deep record exists, and policy 3 takes it without one
    // and accepts a clip that is already synced.
    const Case cases[] = {
        {0, true, 0.0f, 0.0f, false, false},  // a linked clip has nothing left under policy 0
        {0, false, 0.0f, 0.0f, false, true},
        {3, true, 0.0f, 0.0f, false, true},
        {1, false, 0.3f, 0.0f, false, false},  // partly covered family is not looked at
        {1, false, 0.0f, 0.3f, false, false},  // nor a partly covered candidate
        {2, false, 0.3f, 0.3f, false, false},  // both partly covered, never compared
        {2, false, 0.3f, 0.3f, true, true},
        {3, false, 0.3f, 0.3f, false, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.engine.settings.partnerPolicy = c.policy;
        RTrack* own = addTrack(rig.seq, 1);
        RTrack* other = addTrack(rig.seq, 2);
        RClip* clip = rig.clip(own, 0, 10000);
        RClip* partner = rig.clip(other, 0, 10000);
        if (c.synced)
            clip->flags |= kClipSynced;
        if (c.coverClip > 0)
            clip->synchroCover[2] = c.coverClip;
        if (c.coverOther > 0)
            partner->synchroCover[1] = c.coverOther;
        // Level 3 counts as a deep comparison and 0.7 as a good grade, so the record speaks for
        // the pair under policy 2.
        if (c.compared)
            rig.rough(clip, partner, 100, 0.7f, 3);
        EXPECT_EQ(engineRemainClipsToMatch(rig.engine, clip), c.expected)
            << "policy " << c.policy << " synced " << c.synced << " covers " << c.coverClip << "/" << c.coverOther;
    }
}

TEST(SyncRemaining, DeepRecordDecidesAlone)
{
    Rig rig;
    RTrack* own = addTrack(rig.seq, 1);
    RTrack* other = addTrack(rig.seq, 2);
    RClip* clip = rig.clip(own, 0, 10000);
    RClip* partner = rig.clip(other, 0, 10000);
    // A record of level 3 settles the pair by its grade: 0.49 rules the partner out and 0.5 lets
    // it in. The second call stores the same pair again, and the newer record is the one that
    // counts.
    rig.rough(clip, partner, 100, 0.49f, 3);
    EXPECT_FALSE(engineRemainClipsToMatch(rig.engine, clip));
    rig.rough(clip, partner, 100, 0.5f, 3);
    EXPECT_TRUE(engineRemainClipsToMatch(rig.engine, clip));
    // A stop match outweighs the grade: the pair is given up although its record still says 0.5.
    rig.matcher->addStopMatch(clip, partner, 0);
    EXPECT_FALSE(engineRemainClipsToMatch(rig.engine, clip));
    // A shallow record does not decide: the pair still counts.
    rig.rough(clip, partner, 100, 0.1f, 2);
    // The stop match was not withdrawn, and the grade of 0.1 is far below the limit. At level 2
    // neither rules the partner out, because the pair is still due for a deeper comparison.
    EXPECT_TRUE(engineRemainClipsToMatch(rig.engine, clip));
    // One family only: nothing to match.
    Rig single;
    RTrack* t1 = addTrack(single.seq, 1);
    RTrack* t2 = addTrack(single.seq, 1);
    RClip* a = single.clip(t1, 0, 10000);
    single.clip(t2, 0, 10000);
    // Both tracks have type 1. Partners are looked for in other families only, so a second track
    // of the same family does not help.
    EXPECT_FALSE(engineRemainClipsToMatch(single.engine, a));
}

TEST(SyncRemaining, AveragePartnerGradeOfEmptyListIsZero)
{
    Rig rig;
    RTrack* own = addTrack(rig.seq, 1);
    RTrack* other = addTrack(rig.seq, 2);
    RClip* clip = rig.clip(own, 0, 10000);
    // With no partners the divisor would be zero, so the empty list is answered with 0 before any
    // division.
    EXPECT_EQ(averagePartnerGrade(rig.engine, clip), 0.0f);
    RClip* p1 = rig.clip(other, 0, 10000);
    RClip* p2 = rig.clip(other, 20000, 10000);
    clipAddToSynchroList(clip, p1);
    clipAddToSynchroList(clip, p2);
    p1->flags |= kClipSynced;
    rig.refine(clip, p1, 0, 0.8f);
    rig.refine(clip, p2, 0, 0.6f);  // p2 is not synced: counted in the divisor only
    // The sum holds 0.8 from p1 alone and is divided by both partners: 0.8 / 2 = 0.4.
    EXPECT_FLOAT_EQ(averagePartnerGrade(rig.engine, clip), 0.4f);
}

// ---- direct sync links

TEST(SyncDirectLink, SameSourceOverlapAboveLimitRefusesLink)
{
    struct Case {
        int shift;          // b's record: a's offset from b
        int order;          // settings.order
        bool samePlaced;    // a and y in one placed group (then remembered order counts)
        float grade;
        bool linked;
    };
    const Case cases[] = {
        {-100, 0, false, 0.8f, true},   // 100 ms of overlap with y is tolerated
        {-101, 0, false, 0.8f, false},  // 101 ms is not
        {-100, 1, false, 0.8f, false},  // ordered: a remembered before y but placed after it
        {-100, 0, true, 0.8f, false},
        {-100, 0, false, 0.5f, false},  // a weak link is ordered too
    };
    for (const Case& c : cases) {
        SynchLogCapture log;
        Rig rig;
        rig.engine.settings.order = c.order;
        RTrack* fam1 = addTrack(rig.seq, 1);
        RTrack* fam2 = addTrack(rig.seq, 2);
        RClip* a = rig.clip(fam1, 0, 10000);
        RClip* y = rig.clip(fam1, 20000, 10000);
        RClip* b = rig.clip(fam2, 30000, 10000);
        // The remembered order puts a before y. y starts at 20000 and the link would place a near
        // 30000, after y, so each case in which order counts is refused.
        a->initialOrder = 0;
        y->initialOrder = 1;
        RGroup* ga = rig.placedGroup(fam1, {a});
        if (c.samePlaced)
            ga->add(y), y->placedGroup = ga;
        else
            rig.placedGroup(fam1, {y});
        rig.placedGroup(fam2, {b});
        // y already linked with b.
        const int g = rig.seq.synchroGroups.addToNewGroup(b);
        // y stands on a's family and ends at 30000, exactly where b starts. Once a joins the group
        // at b's start plus the shift, a negative shift is therefore the overlap with y in
        // milliseconds.
        rig.seq.synchroGroups.at(g)->add(y);

        RMatchRecord r;
        r.rates = Rig::rates(c.shift, c.grade);
        const bool linked = engineAddDirectSync(rig.engine, a, b, &r);
        EXPECT_EQ(linked, c.linked) << c.shift << " order " << c.order << " samePlaced " << c.samePlaced;
        if (linked) {
            // a starts at 0, so its new start and its delayed shift are the same number: 29900 for
            // a shift of -100.
            EXPECT_EQ(a->start, 30000 + c.shift);
            EXPECT_EQ(a->delayedShift, 30000 + c.shift);
            EXPECT_EQ(rig.seq.synchroGroups.size(), 1);
            EXPECT_EQ(rig.seq.synchroGroups.at(0)->size(), 3);
            // The group now has three members, but a's own list names b alone. Being in one group
            // with y does not make the two direct partners.
            EXPECT_EQ(a->synchroList, std::vector<RClip*>{b});
        } else {
            // A refusal must leave no trace: start, group and partner list are all as before the
            // call.
            EXPECT_EQ(a->start, 0);
            EXPECT_EQ(rig.seq.synchroGroups.size(), 1) << "the single-clip group made for a is gone";
            EXPECT_EQ(a->groupOfType(GroupTypeSynchro), nullptr);
            EXPECT_TRUE(a->synchroList.empty());
        }
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(SyncDirectLink, ClipsOfOneGroupMeetHalfWay)
{
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RClip* a = rig.clip(fam1, 10000, 10000);
    RClip* b = rig.clip(fam2, 10000, 10000);
    RClip* c = rig.clip(addTrack(rig.seq, 3), 10000, 10000);
    const int g = rig.seq.synchroGroups.addToNewGroup(a);
    rig.seq.synchroGroups.at(g)->add(b);
    rig.seq.synchroGroups.at(g)->add(c);

    RMatchRecord r;
    // The clips start together, so the record asks for a correction of its full shift. 101 ms is
    // too much between members of one group, and the call changes nothing; -83 ms is accepted.
    r.rates = Rig::rates(101, 0.9f);
    EXPECT_FALSE(engineAddDirectSync(rig.engine, a, b, &r));
    r.rates = Rig::rates(-83, 0.9f);  // a quarter of -83 is -20
    ASSERT_TRUE(engineAddDirectSync(rig.engine, a, b, &r));
    // Each clip takes a quarter of the correction in opposite directions: -83 / 4 cuts to -20, so
    // a goes to 9980 and b to 10020. They end 40 ms apart, about half of the 83 asked for, because
    // neither is pulled all the way while other members hang on the group.
    EXPECT_EQ(a->start, 9980);
    EXPECT_EQ(b->start, 10020);
    EXPECT_EQ(a->delayedShift, -20);
    EXPECT_EQ(b->delayedShift, 20);
    EXPECT_FALSE(engineAddDirectSync(rig.engine, a, b, &r)) << "already linked";
    EXPECT_EQ(rig.seq.synchroGroups.size(), 1);
}

TEST(SyncDirectLink, OrderAgainstThirdGroupRefusesLink)
{
    // Two sources, each with an earlier and a later take; the earlier takes are linked already.
    Rig rig;
    rig.engine.settings.order = 1;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RClip* a1 = rig.clip(fam1, 0, 10000);
    RClip* a2 = rig.clip(fam1, 20000, 10000);
    RClip* b1 = rig.clip(fam2, 0, 10000);
    RClip* b2 = rig.clip(fam2, 40000, 10000);
    // The order numbers count within a family: on each track 0 is the earlier take and 1 the later
    // one.
    a1->initialOrder = 0, a2->initialOrder = 1, b1->initialOrder = 0, b2->initialOrder = 1;
    const int g = rig.seq.synchroGroups.addToNewGroup(a1);
    rig.seq.synchroGroups.at(g)->add(b1);

    RMatchRecord r;
    r.rates = Rig::rates(0, 0.9f);
    // a1 (before-placed) with b2 (after b1): against the group {a1, b1}, a1 sits at its place
    // while b2 comes after: the orders differ.
    RClip* lone = rig.clip(fam1, 60000, 10000);
    lone->initialOrder = -1;  // remembered before a1
    // The link would bind a take remembered before a1 to one remembered after b1, crossing the
    // link between a1 and b1. The refusal leaves lone at 60000.
    EXPECT_FALSE(engineAddDirectSync(rig.engine, lone, b2, &r));
    EXPECT_EQ(lone->start, 60000);
    // a2 after a1 and b2 after b1 agree.
    EXPECT_TRUE(engineAddDirectSync(rig.engine, a2, b2, &r));
    // a2 moves from 20000 to b2's start. The pair forms a second group beside the first, as
    // neither clip had a partner before.
    EXPECT_EQ(a2->start, 40000);
    EXPECT_EQ(rig.seq.synchroGroups.size(), 2);
}

// ---- rebuilding the links

TEST(SyncRefine, RoughStandInKeepsItsSignInTheClipTable)
{
    SynchLogCapture log;
    Rig rig;
    auto [c1, c2] = rig.unitedPair(5000, 20000, 0, 40000);
    // The refine result is too weak; the rough table holds the pair the other way round with
    // c2 at -5300 from c1, i.e. c1 at +5300 from c2; the placement agrees within the margin.
    rig.refine(c1, c2, 5000, 0.3f);
    // c1 was placed 5000 from c2 and the rough record says 5300, so they differ by 300 ms, well
    // inside the 2000 ms margin that the next test measures.
    rig.rough(c2, c1, -5300, 0.8f);

    engineDoRefineMatching(rig.engine);
    EXPECT_TRUE(c1->flags & kClipSynced);
    EXPECT_TRUE(c1->flags & kClipSyncedStrong);
    EXPECT_EQ(c1->start - c2->start, 5300);
    // The rough result is copied into the clip table with its sign turned to fit the order there.
    // Asking both ways round shows that the record reads correctly from either clip.
    EXPECT_EQ(rig.refineOffset(c1, c2), 5300);
    EXPECT_EQ(rig.refineOffset(c2, c1), -5300);
    // 5300 ms is 132.5 frames of 40 ms, and the half is rounded up to 133.
    EXPECT_EQ(log.count("\tshift = 5300 frame = 133 grade = 0.8"), 1) << log.text();
    ASSERT_EQ(rig.seq.messages.size(), 1u);
    EXPECT_EQ(rig.seq.messages[0], "Clips " + c1->fileName + " and " + c2->fileName + "  are synchronized.");

    // The next rebuild reads the copied record from the clip table: no move, no correction.
    engineDoRefineMatching(rig.engine);
    // The pass drops and rebuilds the links each time, so running it again must be harmless: the
    // clips stay, and no second message is written for a pair that was linked before.
    EXPECT_EQ(c1->start - c2->start, 5300);
    EXPECT_EQ(log.countPrefix("\tshift correction"), 0) << log.text();
    EXPECT_EQ(rig.seq.messages.size(), 1u);
    EXPECT_EQ(rig.seq.clipsSynced, 2);
}

TEST(SyncRefine, RoughStandInNeedsDepthGradeAndAgreement)
{
    struct Case {
        int level;
        float grade;
        int placedOffset;  // c1.start - c2.start before the rebuild
        bool linked;
    };
    // The rough record stands in when it has enough depth, a grade of at least 0.5 and an offset
    // near the placement. Level 2 and grade 0.49 each fail on their own. The record says 5300, so
    // a placement at 7300 is 2000 ms off and passes, while 7301 fails.
    const Case cases[] = {
        {4, 0.5f, 5300, true},  {2, 0.9f, 5300, false}, {4, 0.49f, 5300, false},
        {4, 0.9f, 7300, true},  // 2000 ms off: still within the margin
        {4, 0.9f, 7301, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto [c1, c2] = rig.unitedPair(c.placedOffset, 20000, 0, 40000);
        rig.refine(c1, c2, 5300, 0.2f);
        rig.rough(c1, c2, 5300, c.grade, c.level);
        engineDoRefineMatching(rig.engine);
        EXPECT_EQ((c1->flags & kClipSynced) != 0, c.linked) << c.level << " " << c.grade << " " << c.placedOffset;
        // A link made with 0.5 is valid but not strong; the strong flag needs 0.6, which the row
        // with 0.9 reaches.
        EXPECT_EQ((c1->flags & kClipSyncedStrong) != 0, c.linked && c.grade >= 0.6f);
        if (c.linked) {
            EXPECT_EQ(c1->start - c2->start, 5300);
        }
    }
}

TEST(SyncRefine, LinkLostNextPassIsReportedOnce)
{
    SynchLogCapture log;
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RClip* c1 = rig.clip(fam1, 1000, 20000);
    RClip* c2 = rig.clip(fam2, 0, 40000);
    RClip* blocked = rig.clip(fam2, 50000, 2000);
    // A blocked clip is finished for good. The rebuild clears the finished flag of other clips,
    // but must leave this one alone or the clip would be offered for matching again.
    blocked->flags |= kClipBlocked | kClipFinished;
    rig.unite({rig.placedGroup(fam1, {c1}), rig.placedGroup(fam2, {c2, blocked})});
    rig.refine(c1, c2, 1000, 0.55f);
    engineDoRefineMatching(rig.engine);
    EXPECT_TRUE(c1->flags & kClipSynced);
    EXPECT_FALSE(c1->flags & kClipSyncedStrong) << "0.55 is below the strong grade";
    EXPECT_EQ(rig.seq.clipsRemaining, 2) << "the blocked clip is not counted";
    EXPECT_TRUE(blocked->flags & kClipFinished);

    // Storing the pair again at 0.2 replaces the good record, and with no rough record to stand
    // in, the link cannot be rebuilt.
    rig.refine(c1, c2, 1000, 0.2f);
    engineDoRefineMatching(rig.engine);
    EXPECT_FALSE(c1->flags & kClipSynced);
    EXPECT_TRUE(c1->mark) << "linked before this pass";
    ASSERT_EQ(rig.seq.messages.size(), 2u);
    EXPECT_EQ(rig.seq.messages[1],
              "Synchronization of clips " + c1->nameWithNo() + " and " + c2->nameWithNo() + " canceled.");
    // The mark tells whether a clip was linked before the pass that is running. This third run
    // starts with no link, so the mark goes and the message is not repeated.
    engineDoRefineMatching(rig.engine);
    EXPECT_EQ(rig.seq.messages.size(), 2u);
    EXPECT_FALSE(c1->mark);
    EXPECT_EQ(rig.seq.synchroGroups.size(), 0);
}

TEST(SyncRefine, WithoutMatcherOnlyResets)
{
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RClip* c1 = rig.clip(fam1, 0, 20000);
    RClip* c2 = rig.clip(fam2, 0, 20000);
    c1->flags |= kClipSynced | kClipFinished;
    c2->flags |= kClipSynced;
    clipAddToSynchroList(c1, c2);
    clipAddToSynchroList(c2, c1);
    // engineAudioSyncClips returns at once without a matcher. engineDoRefineMatching does its
    // clearing first, so old flags and partner lists go even though no new link can be made.
    rig.engine.matcher = nullptr;
    engineAudioSyncClips(rig.engine);
    EXPECT_TRUE(c1->flags & kClipSynced) << "the pass itself does nothing";
    engineDoRefineMatching(rig.engine);
    EXPECT_EQ(c1->flags & (kClipSynced | kClipFinished), 0);
    EXPECT_TRUE(c1->synchroList.empty());
    EXPECT_EQ(rig.seq.clipsRemaining, 2);
}

// ---- rough matching

TEST(SyncRough, StoredOrderDecidesWhichUnionMoves)
{
    SynchLogCapture log;
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RTrack* fam1b = addTrack(rig.seq, 1);
    RClip* a = rig.clip(fam1, 0, 10000);
    RClip* a2 = rig.clip(fam1, 12000, 10000);
    RClip* b = rig.clip(fam2, 0, 10000);
    RClip* other = rig.clip(fam1b, 0, 10000);
    rig.placedGroup(fam1, {a, a2});
    rig.placedGroup(fam2, {b});
    rig.placedGroup(fam1b, {other});
    // Compared already (deep enough for the matcher, so nothing is compared again). b sounds
    // like a 4000 ms after a's start; a2 matches as well as a but comes second.
    rig.rough(b, a, 4000, 0.8f);
    rig.rough(a2, b, -8000, 0.8f);
    rig.rough(other, b, 0, 0.45f);  // below the remain grade
    // The pair b and a was stored with b first, and the record gives b's offset from a. That makes
    // b's union the one that moves, from 0 to 4000, while a stays.
    rig.engine.iteration = 1;
    engineAudioSyncPlacedGroups(rig.engine);

    // 4000 ms is 100 frames of 40 ms; this line gives the shift with the opposite sign to the
    // stored offset.
    EXPECT_EQ(log.count("SELECTED: \"" + b->fileName + "\" & \"" + a->fileName + "\" grade = 0.8 shift = -100 frames"),
              1)
        << log.text();
    EXPECT_EQ(log.count("Shift group (secondary)  \"" + a->fileName + "\" - \"" + a2->fileName + "\" to 100 frames"),
              1)
        << log.text();
    EXPECT_EQ(b->start, 4000) << "b's union moved";
    EXPECT_EQ(a->start, 0);
    // An applied pair is put among the stop matches so that it is not chosen again.
    EXPECT_TRUE(rig.matcher->isInStopMatches(b->cache, a->cache, 0));
    ASSERT_EQ(rig.seq.unions.size(), 1);
    EXPECT_EQ(rig.seq.unions.at(0)->size(), 2);
    // The record for other has a grade of 0.45, too low to be applied, so its placed group is left
    // without a union.
    EXPECT_EQ(rig.seq.unions.indexOf(other->groupOfType(GroupTypePlaced)), -1);
    EXPECT_EQ(log.countPrefix("SELECTED: "), 1) << "groups of one union are not offered again";
    EXPECT_SEQ_OK(rig.seq);
}

TEST(SyncRough, CollidingGroupMovesToAnotherTrackOfItsFamily)
{
    for (bool roomOnSecondTrack : {false, true}) {
        SynchLogCapture log;
        Rig rig;
        RTrack* fam1 = addTrack(rig.seq, 1);
        RTrack* fam2 = addTrack(rig.seq, 2);
        RTrack* spare = roomOnSecondTrack ? addTrack(rig.seq, 1) : nullptr;
        RClip* g1 = rig.clip(fam1, 0, 5000);
        RClip* g2 = rig.clip(fam1, 6000, 5000);
        RClip* wall = rig.clip(fam1, 20000, 10000);
        RClip* bed = rig.clip(fam2, 0, 40000);
        RGroup* g = rig.placedGroup(fam1, {g1, g2});
        rig.placedGroup(fam1, {wall});
        rig.placedGroup(fam2, {bed});
        rig.unite({g});

        // The move would put g1 at 12000 to 17000 and g2 at 18000 to 23000, where it runs into
        // wall at 20000. The group moves to another track as a whole, g1 included, although g1
        // alone would fit.
        engineMoveUnion(rig.engine, rig.seq.unions.at(0), 12000);
        EXPECT_EQ(g1->start, 12000);
        EXPECT_EQ(g2->start, 18000);
        EXPECT_EQ(wall->start, 20000);
        EXPECT_EQ(g1->track, g2->track);
        EXPECT_NE(g1->track, fam1);
        EXPECT_EQ(g1->track->typeId, 1);
        EXPECT_EQ(log.count("NEW TRACK ADDED"), roomOnSecondTrack ? 0 : 1) << log.text();
        EXPECT_EQ(log.count("\"" + g1->nameWithNo() + "\" MOVED TO NEW TRACK"), 1) << log.text();
        EXPECT_EQ(log.count("\"" + g2->nameWithNo() + "\" MOVED TO NEW TRACK"), 1);
        // A track of the same family with room is used before a new one is made. Without the spare
        // track the sequence grows from two tracks to three.
        if (spare)
            EXPECT_EQ(g1->track, spare);
        else
            EXPECT_EQ(rig.seq.trackCount(), 3);
        EXPECT_TRUE(g->clips.empty()) << "the old group stays behind, empty";
        // The union counts two groups: the old one, now empty, and the new one that took over the
        // clips. Code that walks a union must therefore expect empty groups.
        EXPECT_EQ(rig.seq.unions.at(0)->size(), 2);
        EXPECT_EQ(rig.seq.unions.indexOf(g1->groupOfType(GroupTypePlaced)), 0);
        EXPECT_SEQ_OK(rig.seq);
    }
}

TEST(SyncRough, UnionMovedBeforeZeroShiftsEverythingLater)
{
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RClip* a = rig.clip(fam1, 1000, 5000);
    RClip* b = rig.clip(fam2, 2000, 5000);
    rig.placedGroup(fam2, {b});
    rig.unite({rig.placedGroup(fam1, {a})});
    // Moving a by -3000 would put it at -2000. The whole sequence goes 2000 ms later to bring it
    // to 0, and b goes along from 2000 to 4000 although it is in no union.
    engineMoveUnion(rig.engine, rig.seq.unions.at(0), -3000);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(b->start, 4000);
    // A free span at the start is closed after the move.
    engineMoveUnion(rig.engine, rig.seq.unions.at(0), 6000);
    EXPECT_EQ(b->start, 0);
    // a goes to 6000 while b is at 4000, which leaves 4000 ms free at the front. Closing that span
    // brings b to 0 and a to 2000, so their distance is kept.
    EXPECT_EQ(a->start, 2000);
    EXPECT_SEQ_OK(rig.seq);
}

TEST(SyncRough, CancelEndsThePass)
{
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RClip* a = rig.clip(fam1, 0, 10000);
    RClip* b = rig.clip(fam2, 0, 10000);
    rig.placedGroup(fam1, {a});
    rig.placedGroup(fam2, {b});
    rig.engine.iteration = 1;
    rig.engine.stopRequested = 1;
    std::vector<int> partner;
    // The return value 2 reports the cancel, where a run that goes through with nothing to apply
    // gives 0.
    EXPECT_EQ(roughMatchGroups(rig.engine, a->groupOfType(1), b->groupOfType(1), fam2, partner), 2);
    EXPECT_EQ(rig.seq.unions.size(), 0);
    // A missing matcher ends the pass in the same quiet way, with no union made.
    rig.engine.matcher = nullptr;
    engineAudioSyncPlacedGroups(rig.engine);
    EXPECT_EQ(rig.seq.unions.size(), 0);
}

// ---- exact matching pass

TEST(SyncExact, PairsAreRefinedOnlyWhenTheyCanOverlapEnough)
{
    struct Case {
        int start2, duration2;
        bool compared;
    };
    // c1 covers [10000, 20000); with the 2000 ms margin the pair needs 2600 ms of overlap.
    const Case cases[] = {
        {5000, 5600, true},   // ends at 10600
        {5000, 5599, false},  // ends at 10599
        {19400, 5000, true},
        {19401, 5000, false},
        {0, 40000, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto [c1, c2] = rig.unitedPair(10000, 10000, c.start2, c.duration2);
        engineAudioSyncClips(rig.engine);
        // The margin widens c1 to 8000 to 22000. A second clip ending at 10600 overlaps that by
        // 2600 ms and is compared; ending at 10599 it misses by one. At the other side 19400
        // leaves 2600 ms and 19401 only 2599. A record in the clip table is the proof that a
        // comparison took place.
        EXPECT_EQ(rig.matcher->clipTable()->record(c1->cache, c2->cache, false) != nullptr, c.compared)
            << c.start2 << " " << c.duration2;
    }
}

TEST(SyncExact, SameFamilyLinkedAndCoveredPairsAreNotRefined)
{
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam1b = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    RClip* a = rig.clip(fam1, 0, 10000);
    RClip* sibling = rig.clip(fam1b, 0, 10000);
    RClip* b = rig.clip(fam2, 0, 10000);
    rig.unite({rig.placedGroup(fam1, {a}), rig.placedGroup(fam1b, {sibling}), rig.placedGroup(fam2, {b})});
    engineAudioSyncClips(rig.engine);
    auto pairs = rig.matcher->clipTable()->pairs();
    ASSERT_EQ(pairs.size(), 2u) << "a-b and sibling-b, never a-sibling";
    EXPECT_EQ(pairs[0], std::make_pair(a->cache, b->cache)) << "of equal lengths the earlier group's clip goes first";
    EXPECT_EQ(pairs[1], std::make_pair(sibling->cache, b->cache));

    // Linked already, or covered on both sides: not refined again.
    rig.matcher->clipRecords.clear();
    // The link is entered on a's side only, and that is enough to skip the pair. For sibling and b
    // the coverage is full in both directions.
    clipAddToSynchroList(a, b);
    sibling->synchroCover[2] = 1.0f;
    b->synchroCover[1] = 1.0f;
    engineAudioSyncClips(rig.engine);
    EXPECT_TRUE(rig.matcher->clipTable()->pairs().empty());
}

TEST(SyncExact, CancelStillRebuildsTheLinks)
{
    Rig rig;
    auto [c1, c2] = rig.unitedPair(1000, 10000, 0, 20000);
    rig.refine(c1, c2, 1000, 0.9f);
    // The cancel keeps the pass from comparing more pairs, but the record stored above is already
    // there. The rebuild still runs and links the pair from it, so work done before a cancel is
    // not lost.
    g_tarveloCancel.store(true);
    engineAudioSyncClips(rig.engine);
    g_tarveloCancel.store(false);
    EXPECT_TRUE(c1->flags & kClipSynced);
    EXPECT_EQ(rig.seq.synchroGroups.size(), 1);
}

TEST(SyncRough, FirstIterationStartsAtTheClipWhoseMiddleComesNext)
{
    Rig rig;
    RTrack* fam1 = addTrack(rig.seq, 1);
    RTrack* fam2 = addTrack(rig.seq, 2);
    // Laid from their first clips, B's middles fall at 5000, 16000 and 27000; A's at 4000
    // and 13000.
    RClip* a1 = rig.clip(fam1, 0, 8000, 11);
    RClip* a2 = rig.clip(fam1, 9000, 8000, 12);
    RClip* covered = rig.clip(fam1, 18000, 8000, 13);
    // 0.995 is above the 0.99 limit, so family 2 has nothing left to offer this clip and it gets
    // no start partner.
    covered->synchroCover[2] = 0.995f;
    RClip* b1 = rig.clip(fam2, 50000, 10000, 21);
    RClip* b2 = rig.clip(fam2, 61000, 10000, 22);
    RClip* b3 = rig.clip(fam2, 72000, 10000, 23);
    RGroup* a = rig.placedGroup(fam1, {a1, a2, covered});
    RGroup* b = rig.placedGroup(fam2, {b1, b2, b3});
    rig.engine.iteration = 1;
    std::vector<int> partner;
    EXPECT_EQ(roughMatchGroups(rig.engine, a, b, fam2, partner), 0);
    // a1's middle at 4000 is followed by b1's at 5000, which gives index 0. a2's at 13000 is
    // followed by b2's at 16000, which gives index 1. The covered clip gets -1. The real starts of
    // B from 50000 on do not matter, since each group is laid from its own first clip.
    EXPECT_EQ(partner, (std::vector<int>{0, 1, -1}));

    // The shorter clip of a pair is compared first, so each A clip heads a row of the rough
    // table; its first cell is its start partner, then the spiral goes on to every B clip.
    const auto& rows = rig.matcher->fileRecords.rows;
    ASSERT_EQ(rows.size(), 2u) << "the covered clip is never compared";
    EXPECT_EQ(rows[0].cache, a1->cache);
    EXPECT_EQ(rows[0].cells.front().other, b1->cache);
    EXPECT_EQ(rows[1].cache, a2->cache);
    EXPECT_EQ(rows[1].cells.front().other, b2->cache);
    // The start partner only sets the order of work. Both rows still reach all three clips of B.
    EXPECT_EQ(rows[0].cells.size(), 3u);
    EXPECT_EQ(rows[1].cells.size(), 3u);
    EXPECT_EQ(rig.seq.unions.size(), 0) << "unrelated sound gives nothing to apply";
}

// ---- reading clip stretches

TEST(SyncReading, MediaShorterThanTheClipCutsTheClip)
{
    struct Case {
        int in;
        int mediaMs;      // media length the clip knows
        int coveredMs;    // fingerprint held by the bridge
        int duration;     // clip duration after the read
        int spanEnd;
        bool read;
    };
    const Case cases[] = {
        {0, 8000, 8000, 8000, 8000, true},
        {2000, 8000, 8000, 6000, 8000, true},   // the clip starts 2 s into its media
        {0, 12000, 8000, 10000, 10000, true},   // media longer than the span
        // Unknown media length: no usable audio, so the clip is blocked, but not cut.
        {0, 0, 8000, 10000, 10000, false},
    };
    tarvelo::test::TempDir dir("sync_read");
    ASSERT_TRUE(dir.ok());
    for (const Case& c : cases) {
        Rig rig;
        RTrack* t = addTrack(rig.seq, 1);
        // The bridge gets a fingerprint of coveredMs here, before the clip is lengthened to 10000
        // below. That lets the length of the fingerprint, the media and the clip differ from one
        // another.
        RClip* clip = rig.clip(t, 0, c.coveredMs);
        clip->in = c.in;
        clip->srcDuration = 20000;
        clipSetDuration(clip, 10000, OverlapIgnore);
        clip->mediaDurationMs = c.mediaMs;
        const std::string path = dir.file("take.wav");
        std::FILE* f = std::fopen(path.c_str(), "wb");  // the bridge only asks that it exists
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        rig.files.back()->path = path;
        // The span is counted in media time and passed so that the read can shorten it. With in at
        // 2000 it asks for 2000 to 12000; media of 8000 ms cuts the end to 8000, which leaves the
        // clip 8000 - 2000 = 6000 ms.
        SpanT<int> span{c.in, c.in + 10000};
        EXPECT_EQ(engineRunReading(rig.engine, clip, span), c.read) << c.in << " " << c.mediaMs;
        EXPECT_EQ(clip->duration, c.duration) << c.in << " " << c.mediaMs;
        EXPECT_EQ(span.end, c.spanEnd);
        EXPECT_EQ((clip->flags & kClipBlocked) != 0, !c.read);
    }
}

TEST(SyncReading, NoReaderCountsAsRead)
{
    Rig rig;
    rig.engine.reader = nullptr;
    RTrack* t = addTrack(rig.seq, 1);
    RClip* clip = rig.clip(t, 0, 5000);
    clip->cache = nullptr;
    // The span runs far past the clip and there is no cache, yet without a reader neither is
    // looked at: the call succeeds and does not block the clip.
    SpanT<int> span{0, 99999};
    EXPECT_TRUE(engineRunReading(rig.engine, clip, span));
    EXPECT_EQ(clip->flags, 0);
}

// ---- queries for the repair passes

TEST(SyncQueries, CompareAndGoodRoughMatchesLeft)
{
    Rig rig;
    RTrack* own = addTrack(rig.seq, 1);
    RTrack* other = addTrack(rig.seq, 2);
    RClip* clip = rig.clip(own, 0, 10000);
    RClip* p = rig.clip(other, 0, 10000);
    RClip* blocked = rig.clip(other, 20000, 10000);
    blocked->flags |= kClipBlocked;
    // Two clips without synchro groups count as one group here.
    EXPECT_FALSE(engineRemainClipsToCompare(rig.engine, clip));
    // Once clip has a group of its own, p is outside it and becomes a candidate. Never having been
    // compared is enough to compare it, but a good rough match needs a record.
    rig.seq.synchroGroups.addToNewGroup(clip);
    EXPECT_TRUE(engineRemainClipsToCompare(rig.engine, clip)) << "never compared";
    EXPECT_FALSE(engineRemainGoodRoughMatches(rig.engine, clip));
    rig.rough(clip, p, 100, 0.7f, 3);
    EXPECT_FALSE(engineRemainClipsToCompare(rig.engine, clip)) << "the blocked clip does not count";
    EXPECT_TRUE(engineRemainGoodRoughMatches(rig.engine, clip));
    rig.matcher->addStopMatch(clip, p, 0);
    // The stop match takes the pair out even though its grade of 0.7 is good.
    EXPECT_FALSE(engineRemainGoodRoughMatches(rig.engine, clip));
    // Only pairs stored with the clip's cache first are looked at.
    Rig turned;
    RTrack* t1 = addTrack(turned.seq, 1);
    RTrack* t2 = addTrack(turned.seq, 2);
    RClip* c = turned.clip(t1, 0, 10000);
    RClip* q = turned.clip(t2, 0, 10000);
    turned.rough(q, c, 100, 0.7f, 3);
    EXPECT_FALSE(engineRemainGoodRoughMatches(turned.engine, c));
    EXPECT_TRUE(engineRemainGoodRoughMatches(turned.engine, q));
    // A partner already in the clip's synchro group does not count.
    const int g = turned.seq.synchroGroups.addToNewGroup(q);
    // q's record with c is still good, but c is now in the same group, so the match has nothing
    // more to join.
    turned.seq.synchroGroups.at(g)->add(c);
    EXPECT_FALSE(engineRemainGoodRoughMatches(turned.engine, q));
}

TEST(SyncQueries, ImprovedCrossRatio)
{
    Rig rig;
    RTrack* own = addTrack(rig.seq, 1);
    RTrack* other = addTrack(rig.seq, 2);
    RClip* clip = rig.clip(own, 0, 10000);
    RClip* p = rig.clip(other, 5000, 10000);
    // -1 means that there is no group to measure. A group whose pair has no refine record gives 0
    // instead, so callers can tell the two apart.
    EXPECT_EQ(engineGetImprovedSynchroCrossRatio(rig.engine, clip), -1.0f) << "no synchro group";
    const int g = rig.seq.synchroGroups.addToNewGroup(clip);
    rig.seq.synchroGroups.at(g)->add(p);
    clipAddToSynchroList(clip, p);
    EXPECT_EQ(engineGetImprovedSynchroCrossRatio(rig.engine, clip), 0.0f) << "no refine record";
    auto list = Rig::rates(5000, 0.9f);
    // rates() fills in an area of 1, and refine() offers no way to change it, so the list is
    // altered here and stored in the clip table directly.
    list[0].area = 0.5f;
    rig.matcher->clipTable()->addMatchList(clip->cache, p->cache, &list, 4, 0, true);
    EXPECT_FLOAT_EQ(engineGetImprovedSynchroCrossRatio(rig.engine, clip), 0.5f);
}
