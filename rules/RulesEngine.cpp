/*
 * Stateless helpers for the engine's passes: a stop poll, log text and ms-to-frame rounding.
 */
#include "rules/RulesEngine.h"

#include <cmath>
#include <cstdio>

#include "xml/TarveloSync.h"

namespace rules {

bool engineStopOrCancel(const REngine& engine)
{
    return engine.stopRequested != 0 || g_tarveloCancel.load(std::memory_order_relaxed);
}

std::string stars(const std::string& text)
{
    return "******************** " + text + " ********************";
}

std::string qtFloat(float value)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(value));
    return buf;
}

int engineFramesOfShift(double shiftMs, double fps)
{
    const double x = shiftMs * fps / 1000.0;
    if (x >= 0.0)
        return static_cast<int>(std::trunc(x + 0.5));
    // trunc rounds toward zero, so a negative x is first offset by t: -2.5 gives t = -3, then -3 +
    // 1 = -2.
    const double t = std::trunc(x - 1.0);
    return static_cast<int>(t + std::trunc(x - t + 0.5));
}

}  // namespace rules
