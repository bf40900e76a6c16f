#pragma once
#include <cstdint>

namespace rules {

// A clip's times in milliseconds, as the rules engine imports them.
struct ParsedClipMs {
    int32_t start = 0;
    int32_t srcDuration = 2147483647;
    int32_t in = 0;
    int32_t duration = 1000;
};

} // namespace rules
