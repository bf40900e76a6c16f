#pragma once

// Reading the matcher's log lines back in the classic matcher tests.

#include <string>

#include "tests/support/LogCapture.h"

namespace classic_test {

// How many comparisons the matcher started: its "[MATCH i/n] start ..." lines.
inline int matchStartLines(const tarvelo::test::LogCapture& log)
{
    int n = 0;
    for (const std::string& line : log.lines())
        if (line.find("[MATCH ") != std::string::npos && line.find("] start ") != std::string::npos)
            ++n;
    return n;
}

}  // namespace classic_test
