#pragma once

// Shared pieces of the finishing-pass tests: a fixture with the synch log, clips with sound, and
// the checks every finished sequence must pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "rules/RulesEngine.h"
#include "rules/RulesSequence.h"
#include "tests/support/SynchLogCapture.h"

namespace finish_test {

// A sequence at 25 fps, the engine over it and the synch log of one test.
struct FinishFixture : ::testing::Test {
    rules::RSequence seq;
    rules::REngine engine;
    tarvelo::test::SynchLogCapture log;
    void SetUp() override
    {
        seq.fps = 25.0;
        engine.seq = &seq;
    }
    rules::RTrack* first(int family) { return seq.relativeTracks.at(family).front(); }
};

// A clip whose whole media has sound.
inline void giveSound(rules::RClip* c)
{
    c->hasAudio = true;
    c->mediaDurationMs = std::max(c->duration, 1);
}

inline rules::RClip* putSounding(rules::RSequence& seq, rules::RTrack* t, int start, int duration,
                                 uint16_t flags = 0)
{
    rules::RClip* c = rules_test::putClip(seq, t, start, duration);
    giveSound(c);
    c->flags = flags;
    return c;
}

// No overlap on a track, no negative start, every given clip on a track exactly once.
inline ::testing::AssertionResult cleanTimeline(const rules::RSequence& seq,
                                                const std::vector<const rules::RClip*>& expected)
{
    std::ostringstream err;
    std::multiset<const rules::RClip*> seen;
    for (const auto& t : seq.tracks) {
        for (size_t i = 0; i < t->clips.size(); ++i) {
            const rules::RClip* c = t->clips[i];
            seen.insert(c);
            if (c->start < 0)
                err << "clip " << c->id << " starts at " << c->start << "; ";
            if (i > 0 && t->clips[i - 1]->end() > c->start)
                err << "track " << t->index << ": clip " << t->clips[i - 1]->id << " [" << t->clips[i - 1]->start
                    << ", " << t->clips[i - 1]->end() << ") overlaps clip " << c->id << " at " << c->start << "; ";
        }
    }
    for (const rules::RClip* c : expected)
        if (seen.count(c) != 1)
            err << "clip " << c->id << " is on " << seen.count(c) << " tracks; ";
    if (seen.size() != expected.size())
        err << seen.size() << " clips on tracks, " << expected.size() << " expected; ";
    const std::string s = err.str();
    if (s.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s;
}

inline std::vector<const rules::RClip*> allOf(const rules::RSequence& seq)
{
    std::vector<const rules::RClip*> out;
    for (const auto& c : seq.clips)
        out.push_back(c.get());
    return out;
}

} // namespace finish_test
