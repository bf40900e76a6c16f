#pragma once

#include <functional>
#include <string>

namespace rules {

// Process-wide trace sinks of the rules engine. The engine host installs them
// for one run; with no sink installed every line is dropped.
void setSynchLogSink(std::function<void(const std::string&)> sink);
void setDevLogSink(std::function<void(const std::string&)> sink);

void synchLog(const std::string& line);
void devLog(const std::string& line);

// Passes that build costly developer text ask this first.
bool devLogEnabled();

} // namespace rules
