/*
 * Checks the pass that seats one branch recording against another from the records between them.
 * The tests place links on a timeline, add records with a chosen shift and rates, then run the
 * pass and read back two results: the placements map and the state's set of seated links. File
 * names decide who belongs together, anchors decide which link is the partner, and the records
 * decide whether a link is seated and at which offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PhaseAScene.h"
#include "tests/support/LogCapture.h"

using phase_a_test::below;
using phase_a_test::PhaseAScene;
using phase_a_test::Rates;

namespace {

// The defaults stand on the lowest values that still give a seat: 0.9, 0.8 and 200 pass, while the
// next float below or an overlap of 199 is refused.
Rates level(float refine = 0.9f, float area = 0.8f, int overlap = 200)
{
    Rates r;
    r.refine = refine;
    r.area = area;
    r.overlap = overlap;
    return r;
}

// Two branch recordings of one take: the timeline holds the second 5000 frames after the first.
struct Branch {
    PhaseAScene s;
    MediaLink* first;
    MediaLink* second;
    classic::SiblingPlacements placements;

    explicit Branch(const std::string& secondName = "Take01S2.WAV", double secondSeconds = 120.0,
                    int64_t secondAnchor = 5000)
    {
        first = s.audio("Take01S1.WAV");
        second = s.audio(secondName, secondSeconds);
        s.place(first, 0, 0, true);
        s.place(second, 1, secondAnchor, true);
    }
    void run() { classic::findBranchSiblings(s.state, placements); }
    // A seat shows in both the placements and the state's set; a link found in only one of them
    // does not count as seated.
    bool seated(MediaLink* l) const { return placements.count(l) == 1 && s.state.siblingBranchLinks.count(l) == 1; }
};

}  // namespace

TEST(PhaseABranchSiblings, SeatOnlyWithinTwoFrames)
{
    struct Case {
        const char* what;
        bool secondIsA;
        int64_t shift;
        Rates rates;
        bool valid;
        bool seated;
        int64_t offset;
    };
    // The offset is the second's position relative to the first. A record second -> first gives it
    // directly; first -> second is turned round, so a shift of 2 becomes -2.
    const std::vector<Case> cases = {
        {"2 frames, sibling first", true, 2, level(), true, true, 2},
        {"-2 frames, sibling first", true, -2, level(), true, true, -2},
        {"2 frames, partner first", false, 2, level(), true, true, -2},
        {"level", false, 0, level(), true, true, 0},
        {"3 frames", true, 3, level(), true, false, 0},
        {"-3 frames", false, -3, level(), true, false, 0},
        {"refine below", true, 0, level(below(0.9f)), true, false, 0},
        {"area below", true, 0, level(0.9f, below(0.8f)), true, false, 0},
        {"overlap 199", true, 0, level(0.9f, 0.8f, 199), true, false, 0},
        {"not valid", true, 0, level(), false, false, 0},
    };
    for (const Case& c : cases) {
        Branch b;
        Rates r = c.rates;
        r.valid = c.valid;
        const size_t i = c.secondIsA ? b.s.add(b.second, b.first, c.shift, r) : b.s.add(b.first, b.second, c.shift, r);
        tarvelo::test::LogCapture log;
        b.run();
        EXPECT_EQ(b.seated(b.second), c.seated) << c.what;
        EXPECT_FALSE(b.seated(b.first)) << c.what;
        if (c.seated) {
            EXPECT_EQ(b.placements.at(b.second).partner, b.first) << c.what;
            EXPECT_EQ(b.placements.at(b.second).offset, c.offset) << c.what;
            EXPECT_FLOAT_EQ(b.placements.at(b.second).score, c.rates.refine) << c.what;
        }
        EXPECT_TRUE(log.lines().empty()) << c.what;
        // The result goes to the placements alone: the record keeps its shift and is not promoted.
        EXPECT_EQ(b.s.records[i].rescued, 0) << c.what;
        EXPECT_EQ(b.s.shift(i), c.shift) << c.what;
    }
}

TEST(PhaseABranchSiblings, FamiliesAndLengths)
{
    struct Case {
        const char* what;
        std::string secondName;
        double secondSeconds;  // the first lasts 120 s, 3000 frames
        int64_t secondAnchor;
        bool seated;
    };
    // At 25 frames a second 120.08 s is 3002 frames and 120.12 s is 3003, so the lengths may
    // differ by 2 frames at most.
    const std::vector<Case> cases = {
        {"branch member", "Take01S2.WAV", 120.0, 5000, true},
        {"2 frames longer", "Take01S2.WAV", 120.08, 5000, true},
        {"3 frames longer", "Take01S2.WAV", 120.12, 5000, false},
        {"already level on the timeline", "Take01S2.WAV", 120.0, 0, false},
        {"earlier on the timeline: it becomes the partner", "Take01S2.WAV", 120.0, -5000, false},
        {"lower-case s", "Take01s2.WAV", 120.0, 5000, false},
        {"text after the number", "Take01S2a.WAV", 120.0, 5000, false},
        {"another take", "Take02S2.WAV", 120.0, 5000, false},
    };
    for (const Case& c : cases) {
        Branch b(c.secondName, c.secondSeconds, c.secondAnchor);
        b.s.add(b.second, b.first, 0, level());
        b.run();
        EXPECT_EQ(b.seated(b.second), c.seated) << c.what;
        // With its anchor at -5000 the second leads, so the first is the one seated.
        if (c.secondAnchor < 0) {
            EXPECT_TRUE(b.seated(b.first)) << c.what;
            EXPECT_EQ(b.placements.at(b.first).partner, b.second) << c.what;
        }
    }
    {
        Branch b;  // a length unknown in frames is not compared
        // Zero stands for unknown. The 400 s set next differ widely from the first's 120 s, so a
        // seat shows that seconds are no fallback.
        b.second->mediaFile->durationFrames = 0;
        b.second->mediaFile->durationSeconds = 400.0;
        b.s.add(b.second, b.first, 1, level());
        b.run();
        EXPECT_TRUE(b.seated(b.second));
    }
}

TEST(PhaseABranchSiblings, EveryLaterMemberAgainstTheFirstByTheBestRecord)
{
    PhaseAScene s;
    MediaLink* m1 = s.audio("Take01S1.WAV");
    MediaLink* m2 = s.audio("Take01S2.WAV");
    MediaLink* m3 = s.audio("Take01S3.WAV");
    // Placed before the others to show that the anchors, not the order of placing, pick the
    // leader.
    s.place(m3, 2, 9000, true);
    s.place(m1, 0, 0, true);
    s.place(m2, 1, 0, true);  // level with the first: anchors tie, the lower file id leads
    s.add(m3, m2, 0, level(0.99f));   // between two later members: never a seat
    s.add(m3, m1, 1, level(0.92f));
    // Read from the first to the third, so the shift of 2 gives m3 the offset -2.
    s.add(m1, m3, 2, level(0.95f));   // the best
    s.add(m3, m1, -1, level(0.95f));  // as good, but later
    s.add(m2, m1, 1, level(0.9f));
    classic::SiblingPlacements placements;
    classic::findBranchSiblings(s.state, placements);
    // Stops the test here if a seat is missing, since at() would throw below.
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements.at(m2).partner, m1);
    EXPECT_EQ(placements.at(m2).offset, 1);
    EXPECT_EQ(placements.at(m3).partner, m1);
    EXPECT_EQ(placements.at(m3).offset, -2);
    EXPECT_FLOAT_EQ(placements.at(m3).score, 0.95f);
    EXPECT_EQ(s.state.siblingBranchLinks.size(), 2u);
}
