#include <gtest/gtest.h>

#include "model/Project.h"
#include "rules/RulesRandom.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

// A rules-engine run starts the process random generator where a new process starts it, so
// a second sync in the same program draws what the first drew.
TEST(RulesEntryRandom, EveryRunStartsTheDrawsAfresh)
{
    rules::RRandom fresh;
    std::vector<int> expected;
    for (int i = 0; i < 5; ++i)
        expected.push_back(fresh.next());

    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < 17; ++i)
            rules::rulesRand();  // draws left over from an earlier run
        Project project;
        SynchroSettings settings;
        SynchroEngine host(settings, &project);
        EXPECT_FALSE(host.runPlaceMatchRules());  // no sequence: ends early, after the restart
        std::vector<int> drawn;
        for (int i = 0; i < 5; ++i)
            drawn.push_back(rules::rulesRand());
        EXPECT_EQ(drawn, expected) << "run " << run;
    }
}
