/*
 * The object registers itself as the log's sink when made and clears the sink when it ends; the
 * lines handed over in between are kept in order of arrival. One mutex guards the list for the
 * writing threads and for the test that reads it, and the queries return copies, so a test can
 * look while other threads still log.
 */
#pragma once

// Collects the program's log lines while it lives. Lines may come from any thread.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "model/Log.h"

namespace tarvelo::test {

class LogCapture {
public:
    LogCapture() { Log::setSink(&LogCapture::sink, this); }
    // Clears the sink instead of putting an earlier one back, so the lives of two captures must
    // not overlap.
    ~LogCapture() { Log::setSink(nullptr, nullptr); }
    // The log holds this object's address, so a copy would receive nothing, yet its end would
    // clear the sink.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // A line equal to `line`.
    bool has(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    // A line holding `text`.
    bool contains(const std::string& text) const { return !containing(text).empty(); }
    // The lines holding `text`.
    std::vector<std::string> containing(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const std::string& l : m_lines)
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
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(line);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace tarvelo::test
