/*
 * Gives the tests their file access, a capture of log lines and one shared way to parse xmeml.
 * LogCapture hooks itself into Log on construction and unhooks on destruction, so lines are
 * gathered only within its scope.
 */
#pragma once
// Small helpers shared by the xmeml and driver tests.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model/Log.h"

namespace xmltest {

inline std::string timelinePath(const std::string& name) {
    return std::string(TARVELO_TEST_DATA_DIR) + "/timelines/" + name;
}

// Binary mode keeps line endings as given on every platform.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Returns an empty string when the file cannot be opened.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Collects every log line while it lives.
class LogCapture {
public:
    LogCapture() { Log::setSink(&LogCapture::sink, this); }
    // Clears the sink instead of restoring an earlier one, so captures should not be nested.
    ~LogCapture() { Log::setSink(nullptr, nullptr); }
    // Log holds this object's address, so a copy would not be registered and its destructor would
    // cut off the original.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    bool hasPrefix(const std::string& prefix) const {
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    std::vector<std::string> withTag(const std::string& tag) const {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.compare(0, tag.size(), tag) == 0)
                out.push_back(l);
        return out;
    }

    std::vector<std::string> lines;

private:
    // Static, because the sink is a plain function pointer; ctx carries the object.
    static void sink(const char* line, void* ctx) { static_cast<LogCapture*>(ctx)->lines.push_back(line); }
};

// Every node kind the in-place save is meant to keep.
constexpr unsigned int kFullParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                                    pugi::parse_comments | pugi::parse_pi;

// False for a missing file as well as for malformed XML.
inline bool loadFull(pugi::xml_document& doc, const std::string& path) {
    return static_cast<bool>(doc.load_file(path.c_str(), kFullParse));
}

} // namespace xmltest
