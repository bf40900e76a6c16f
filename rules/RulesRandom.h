#pragma once

#include <cstdint>

namespace rules {

// The process-wide pseudo-random generator of the rules engine. It follows the linear
// congruential sequence of the C runtime the engine was tuned with, so that every platform
// draws the same numbers: state = state * 214013 + 2531011, draw = (state >> 16) & 0x7FFF.
// The state starts at 1, as that runtime's does before any seed. Safe to call from any
// thread; draws from several threads interleave in an unspecified order.
void rulesSrand(uint32_t seed);
// Next draw in 0 .. 32767.
int rulesRand();

// The same generator as a value, for code that wants a private sequence.
struct RRandom {
    uint32_t state = 1;

    void seed(uint32_t s) { state = s; }
    int next()
    {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFFu);
    }
};

} // namespace rules
