#pragma once

// Collects the rules engine's synch log (and, when asked, its developer log) while it lives.

#include <algorithm>
#include <string>
#include <vector>

#include "rules/RulesLog.h"

namespace tarvelo::test {

class SynchLogCapture {
public:
    // The developer log is taken only on request: with a sink installed, passes build their
    // costly developer text.
    explicit SynchLogCapture(bool withDevLog = false) : m_withDev(withDevLog)
    {
        rules::setSynchLogSink([this](const std::string& s) { lines.push_back(s); });
        if (m_withDev)
            rules::setDevLogSink([this](const std::string& s) { dev.push_back(s); });
    }
    ~SynchLogCapture()
    {
        rules::setSynchLogSink({});
        if (m_withDev)
            rules::setDevLogSink({});
    }
    SynchLogCapture(const SynchLogCapture&) = delete;
    SynchLogCapture& operator=(const SynchLogCapture&) = delete;

    // Lines equal to `line`.
    int count(const std::string& line) const { return int(std::count(lines.begin(), lines.end(), line)); }
    bool has(const std::string& line) const { return count(line) > 0; }
    int countPrefix(const std::string& prefix) const
    {
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool hasPrefix(const std::string& prefix) const { return countPrefix(prefix) > 0; }
    // Lines that start with `prefix` and hold `part`.
    int countWith(const std::string& prefix, const std::string& part) const
    {
        return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos;
        }));
    }
    // The synch lines, one a line, for failure messages.
    std::string text() const
    {
        std::string s;
        for (const auto& l : lines)
            s += l + "\n";
        return s;
    }

    std::vector<std::string> lines;
    std::vector<std::string> dev;

private:
    bool m_withDev;
};

} // namespace tarvelo::test
