#pragma once

// A sequence built in code with a real matcher over a bridge and the engine over both, for the
// engine pass tests. Each clip gets a cache of its own, the key its match records are kept under.
// The test's own scene wires matcher and engine and says what else its clips carry.

#include <memory>
#include <vector>

#include "ModelFixture.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesBridge.h"
#include "rules/RulesEngine.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"

namespace rules_test {

struct EngineScene {
    rules::RSequence seq;
    rules::RMatcherSettings matcherSettings;
    rules::RFormerSettings formerSettings;
    rules::RCacheBridge bridge{rules::kStandardHopMs};
    std::unique_ptr<rules::RRulesMatcher> matcher;
    std::vector<std::unique_ptr<MediaFile>> files;
    std::vector<std::unique_ptr<MediaLink>> links;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    rules::REngine engine;

    // A clip with sounding audio over the whole of its media and a cache of its own, known to the
    // sequence by that cache. The cache reads no media.
    rules::RClip* keyedClip(rules::RTrack* t, int start, int duration)
    {
        rules::RClip* c = putClip(seq, t, start, duration);
        caches.push_back(std::make_unique<SynchroCache>(nullptr));
        c->cache = caches.back().get();
        c->hasAudio = true;
        c->mediaDurationMs = duration;
        c->srcDuration = duration;
        c->mediaNo = c->id;
        seq.clipByCache[c->cache] = c;
        return c;
    }

    // A new union holding the given placed groups of their tracks; its index.
    int unite(const std::vector<rules::RGroup*>& groups)
    {
        const int u = seq.unions.createUnion();
        for (rules::RGroup* g : groups)
            for (const auto& ref : g->track->placedGroups.groups)
                if (ref.get() == g)
                    seq.unions.at(u)->addGroup(ref);
        return u;
    }

    // One rate of the given shift and grade over the whole overlap.
    static std::vector<rules::RMatchRate> rates(int shift, float grade)
    {
        rules::RMatchRate r;
        r.shift = shift;
        r.grade = grade;
        r.area = 1.0f;
        return {r};
    }

    // A compared record of the pair stored under the order (a, b) in the rough (file) table or
    // the refine (clip) table: shift is a's offset from b.
    void rough(rules::RClip* a, rules::RClip* b, int shift, float grade, int level = 4)
    {
        auto list = rates(shift, grade);
        matcher->fileTable()->addMatchList(a->cache, b->cache, &list, level, 0, true);
    }
    void refine(rules::RClip* a, rules::RClip* b, int shift, float grade)
    {
        auto list = rates(shift, grade);
        matcher->clipTable()->addMatchList(a->cache, b->cache, &list, 4, 0, true);
    }
};

} // namespace rules_test
