/*
 * Holds one replaceable callback per log channel and forwards lines to it, or drops them while the
 * callback is empty.
 */
#include "rules/RulesLog.h"

#include <utility>

namespace rules {

namespace {

std::function<void(const std::string&)>& synchSink()
{
    // Built on first use, so setting a sink or logging works even during the static initialisation
    // of other sources.
    static std::function<void(const std::string&)> s;
    return s;
}

std::function<void(const std::string&)>& devSink()
{
    static std::function<void(const std::string&)> s;
    return s;
}

} // namespace

void setSynchLogSink(std::function<void(const std::string&)> sink)
{
    synchSink() = std::move(sink);
}

void setDevLogSink(std::function<void(const std::string&)> sink)
{
    devSink() = std::move(sink);
}

void synchLog(const std::string& line)
{
    auto& s = synchSink();
    if (s)
        s(line);
}

void devLog(const std::string& line)
{
    auto& s = devSink();
    if (s)
        s(line);
}

bool devLogEnabled()
{
    return static_cast<bool>(devSink());
}

} // namespace rules
