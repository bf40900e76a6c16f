/*
 * Keeps one generator behind a mutex, so seeding and drawing from several threads cannot corrupt
 * its shared state.
 */
#include "rules/RulesRandom.h"

#include <mutex>

namespace rules {

namespace {

std::mutex s_randomMutex;
RRandom s_random;

} // namespace

void rulesSrand(uint32_t seed)
{
    std::lock_guard<std::mutex> lock(s_randomMutex);
    s_random.seed(seed);
}

int rulesRand()
{
    std::lock_guard<std::mutex> lock(s_randomMutex);
    return s_random.next();
}

} // namespace rules
