#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rules/RulesRandom.h"

using namespace rules;

// The draws of the C runtime the engine was tuned with: unseeded, then seeded.
TEST(PlaceRandom, SameSequenceOnEveryPlatform)
{
    RRandom r;
    EXPECT_EQ((std::vector<int>{r.next(), r.next(), r.next(), r.next(), r.next()}),
              (std::vector<int>{41, 18467, 6334, 26500, 19169}));
    r.seed(12345);
    EXPECT_EQ((std::vector<int>{r.next(), r.next(), r.next()}), (std::vector<int>{7584, 19164, 25795}));

    rulesSrand(1);
    EXPECT_EQ(rulesRand(), 41);
    EXPECT_EQ(rulesRand(), 18467);
    rulesSrand(12345);
    EXPECT_EQ(rulesRand(), 7584);
    // Draws stay within 15 bits however long the sequence runs.
    int top = 0;
    for (int i = 0; i < 100000; ++i)
        top = std::max(top, rulesRand());
    EXPECT_EQ(top, 32767);
    rulesSrand(1);
}
