/*
 * Runs the finishing passes on small hand-built sequences and checks when they are skipped, the
 * order of their closing trace lines and which clips content compression moves to an earlier
 * track. A test builds its tracks and clips first, starts a line capture just before the engine
 * call, then compares clip fields, track counts and captured text. The capture and the cancel
 * request are process-wide state, so each has to be undone before the next test runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Log.h"
#include "rules/RulesEngine.h"
#include "rules/RulesFinishing.h"
#include "rules/RulesLog.h"
#include "tests/rules/ModelFixture.h"
#include "xml/TarveloSync.h"

using namespace rules;
using rules_test::addTrack;
using rules_test::putClip;

namespace {

// Both sinks keep a pointer to this object, so it must stay in place while it is alive. The
// destructor clears them; without that, a later log line would be written into a dead object.
struct Lines {
    std::vector<std::string> synch;
    std::vector<std::string> log;
    Lines()
    {
        setSynchLogSink([this](const std::string& l) { synch.push_back(l); });
        // This sink gets its context as a separate pointer, so the lambda captures nothing and
        // finds the object again through ctx.
        Log::setSink([](const char* line, void* ctx) { static_cast<Lines*>(ctx)->log.push_back(line); }, this);
    }
    ~Lines()
    {
        setSynchLogSink(nullptr);
        Log::setSink(nullptr, nullptr);
    }
};

// Two tracks with the same family number, which makes them candidates for moves between each
// other. The engine points at the seq member, so a copied Family would still work on the
// original's sequence.
struct Family {
    RSequence seq;
    RTrack* first;
    RTrack* second;
    REngine e;

    Family()
    {
        seq.fps = 25.0;
        first = addTrack(seq, 0);
        second = addTrack(seq, 0);
        e.seq = &seq;
    }
};

} // namespace

TEST(PlaceFinishing, QualityZeroOnlyWritesTheClosingLine)
{
    Family f;
    RClip* a = putClip(f.seq, f.first, 3000, 1000);
    RClip* b = putClip(f.seq, f.second, 3500, 1000);
    f.e.settings.quality = 0;
    Lines lines;
    engineRunFinishing(f.e);
    EXPECT_EQ(lines.synch, (std::vector<std::string>{"All gap removing is finished"}));
    // The 3000 ms before the first clip are still there, although the line about gap removing was
    // written.
    EXPECT_EQ(a->start, 3000);
    EXPECT_EQ(b->track, f.second);
    EXPECT_EQ(f.seq.trackCount(), 2);
}

TEST(PlaceFinishing, StopOrCancelAtEntryRunsNothing)
{
    for (int which = 0; which < 2; ++which) {
        Family f;
        putClip(f.seq, f.first, 3000, 1000);
        // At quality 0 a run that gets past the entry check still writes the closing line, so an
        // empty capture below proves that it returned before that.
        f.e.settings.quality = 0;
        if (which == 0)
            f.e.stopRequested = 1;
        else
            TarveloSync::requestCancel();
        Lines lines;
        engineRunFinishing(f.e);
        // The request outlives the Family object, so leaving it set would stop the engine in the
        // tests that follow.
        TarveloSync::clearCancel();
        EXPECT_TRUE(lines.synch.empty()) << which;
        EXPECT_TRUE(lines.log.empty()) << which;
    }
}

TEST(PlaceFinishing, AllPassesRunInOrderAboveQualityZero)
{
    Family f;
    // Two synced clips far into the timeline: the common gap before them is closed.
    RClip* a = putClip(f.seq, f.first, 60000, 1000);
    RClip* b = putClip(f.seq, f.second, 60500, 1000);
    a->flags |= kClipSynced;
    b->flags |= kClipSynced;
    f.e.settings.quality = 4;
    Lines lines;
    engineRunFinishing(f.e);
    const std::vector<std::string> order{"Smart placing of unsynced clips is finished", "Overlap fixing is finished",
                                         "Content compressing is finished", "All gap removing is finished"};
    // Index of the next expected line. Other lines may stand between the four, but a missing or
    // swapped one leaves the index short of the end.
    size_t at = 0;
    for (const std::string& l : lines.synch)
        if (at < order.size() && l == order[at])
            ++at;
    EXPECT_EQ(at, order.size());
    EXPECT_EQ(lines.synch.back(), "All gap removing is finished");
    EXPECT_EQ(std::min(a->start, b->start), 0);
    EXPECT_SEQ_OK(f.seq);
}

TEST(PlaceFinishing, CompressionMovesClipsThatLoseLessThan200ms)
{
    struct Case {
        int gap;        // free room on the first track from the clip's start
        int duration;   // of the clip on the second track
        bool moves;
    };
    // The loss is duration minus gap: 10000 - 9801 = 199 moves, while 10000 - 9800 = 200 and 250 -
    // 50 = 200 stay.
    const Case cases[] = {
        {9801, 10000, true},
        {9800, 10000, false},
        {10000, 10000, true},
        {50, 150, true},   // a short clip only needs to overlap the room
        {1, 150, true},
        {50, 250, false},
    };
    for (const Case& c : cases) {
        Family f;
        putClip(f.seq, f.first, 0, 5000);
        putClip(f.seq, f.first, 5000 + c.gap, 60000);
        RClip* mover = putClip(f.seq, f.second, 5000, c.duration);
        Lines lines;
        engineCompressContent(f.e);
        EXPECT_EQ(lines.synch, (std::vector<std::string>{"Content compressing is finished"}));
        if (c.moves) {
            EXPECT_EQ(mover->track, f.first) << c.gap << " " << c.duration;
            EXPECT_EQ(mover->start, 5000);
            // A moved clip is cut to the room it found: with a gap of 9801, the 10000 ms clip ends
            // up 9801 ms long.
            EXPECT_EQ(mover->duration, std::min(c.gap, c.duration));
            // The emptied later track is gone.
            EXPECT_EQ(f.seq.trackCount(), 1);
        } else {
            EXPECT_EQ(mover->track, f.second) << c.gap << " " << c.duration;
            EXPECT_EQ(mover->duration, c.duration);
            EXPECT_EQ(f.seq.trackCount(), 2);
        }
        EXPECT_SEQ_OK(f.seq);
    }
}

TEST(PlaceFinishing, CompressionVisitsEarlierTracksInOrderAndKeepsFamiliesApart)
{
    RSequence seq;
    seq.fps = 25.0;
    RTrack* a0 = addTrack(seq, 0);
    RTrack* b0 = addTrack(seq, 1);
    RTrack* a1 = addTrack(seq, 0);
    RTrack* a2 = addTrack(seq, 0);
    putClip(seq, a0, 0, 100000);
    putClip(seq, a0, 200000, 5000);
    RClip* toFirst = putClip(seq, a1, 150000, 5000);  // room on the first track
    RClip* keeper = putClip(seq, a1, 200000, 5000);   // the first track is busy there
    // The first track is filled from 0 to 100000. The other family's track is free here and comes
    // before a1, so landing on a1 also shows that it was passed over.
    RClip* toSecond = putClip(seq, a2, 1000, 4000);   // room only on the second
    RClip* stays = putClip(seq, a2, 200000, 5000);    // both earlier tracks busy there
    // The first track is free at 300000 and comes earlier, so only the family number keeps this
    // clip where it is.
    RClip* otherFamily = putClip(seq, b0, 300000, 5000);
    REngine e;
    e.seq = &seq;
    Lines lines;
    engineCompressContent(e);
    EXPECT_EQ(toFirst->track, a0);
    EXPECT_EQ(keeper->track, a1);
    EXPECT_EQ(toSecond->track, a1);
    EXPECT_EQ(stays->track, a2);
    EXPECT_EQ(otherFamily->track, b0);
    EXPECT_EQ(seq.trackCount(), 4);
    EXPECT_SEQ_OK(seq);
}
