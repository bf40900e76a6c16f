/*
 * Records synch-log lines, builds sequences of sounding clips and checks where clips ended up on
 * their tracks. A test creates the capture before running the rules, because it receives lines
 * only while it lives. Clips are then placed through the helpers, the pass runs, and the resulting
 * tracks are compared with a list of expected clips. The capture ends by clearing the log sink,
 * not by restoring an earlier one, so captures should not be nested.
 */
#pragma once

// Shared pieces of the finishing-pass tests: a synch-log capture, clips with sound, and the
// checks every finished sequence must pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "rules/RulesLog.h"
#include "rules/RulesSequence.h"

namespace finish_test {

// Collects the synch log while it lives.
struct SynchCapture {
    std::vector<std::string> lines;
    SynchCapture()
    {
        rules::setSynchLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~SynchCapture() { rules::setSynchLogSink(nullptr); }
    // The installed sink holds this object's address, and a copy's destructor would clear the sink
    // while the original was still collecting.
    SynchCapture(const SynchCapture&) = delete;
    SynchCapture& operator=(const SynchCapture&) = delete;

    int count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
    // A line shorter than the prefix does not match, and an empty prefix matches as soon as one
    // line exists.
    bool hasPrefix(const std::string& prefix) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
    }
};

// A clip whose whole media has sound.
inline void giveSound(rules::RClip* c)
{
    c->hasAudio = true;
    // Keeps the media length positive even for a clip of zero duration.
    c->mediaDurationMs = std::max(c->duration, 1);
}

// The given flags replace whatever the clip carried, so the default leaves it with none set.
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
    // A multiset keeps repeats, so a clip placed on two tracks counts as 2 and is reported below.
    std::multiset<const rules::RClip*> seen;
    for (const auto& t : seq.tracks) {
        for (size_t i = 0; i < t->clips.size(); ++i) {
            const rules::RClip* c = t->clips[i];
            seen.insert(c);
            if (c->start < 0)
                err << "clip " << c->id << " starts at " << c->start << "; ";
            // Ranges are half-open: a clip ending at 1000 may be followed by one starting at 1000.
            // Only neighbours are compared, so clips stored out of order are reported too: [2000,
            // 3000) followed by [0, 1000) gives 3000 > 0.
            if (i > 0 && t->clips[i - 1]->end() > c->start)
                err << "track " << t->index << ": clip " << t->clips[i - 1]->id << " [" << t->clips[i - 1]->start
                    << ", " << t->clips[i - 1]->end() << ") overlaps clip " << c->id << " at " << c->start << "; ";
        }
    }
    for (const rules::RClip* c : expected)
        if (seen.count(c) != 1)
            err << "clip " << c->id << " is on " << seen.count(c) << " tracks; ";
    // Catches clips on tracks that the caller did not list, which the loop over expected clips
    // cannot see.
    if (seen.size() != expected.size())
        err << seen.size() << " clips on tracks, " << expected.size() << " expected; ";
    const std::string s = err.str();
    if (s.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s;
}

// The pointers are borrowed from the sequence. Passed to cleanTimeline, this list demands that
// every clip of the sequence is on a track.
inline std::vector<const rules::RClip*> allOf(const rules::RSequence& seq)
{
    std::vector<const rules::RClip*> out;
    for (const auto& c : seq.clips)
        out.push_back(c.get());
    return out;
}

} // namespace finish_test
