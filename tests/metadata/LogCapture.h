/*
 * Registers itself as the log sink on construction and copies lines into a vector, so that a test
 * can search them afterwards.
 */
#pragma once
// Collects the log lines written while it lives.

#include "model/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace mdtest {

class LogCapture {
public:
    // The sink receives this object's address, which is why copying is disabled.
    LogCapture() { Log::setSink(&LogCapture::sink, this); }
    // The sink is cleared, not set back to an earlier one, so captures must not overlap.
    ~LogCapture() { Log::setSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool has(const std::string& line) const
    {
        // Searches a snapshot, so the lock is not held during the comparison.
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }
    // Lines that contain the text.
    std::vector<std::string> containing(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.find(text) != std::string::npos)
                out.push_back(l);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    static void sink(const char* line, void* ctx)
    {
        auto* self = static_cast<LogCapture*>(ctx);
        // Lines may arrive from several threads at once.
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(line);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace mdtest
