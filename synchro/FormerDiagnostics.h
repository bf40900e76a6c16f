#pragma once

// Diagnostic switches of the fingerprint former: replayed or process-random jitter, forming
// restricted to frame spans per media file, and the tables they fill. None is set in normal
// use; then the former forms exactly its default fingerprint.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A half-open span of fingerprint frame indices.
struct AbsSpan {
    int32_t start = 0;
    int32_t end = 0;
};

// Text after the last '/' or '\', lower-cased byte by byte (ASCII letters only).
std::string replayKey(const std::string& name);

struct JitterReplayState {
    std::mutex mutex;
    std::vector<int32_t> values;
    std::map<std::string, uint64_t> startByKey;
    uint64_t sharedCursor = 0;
    bool loaded = false;
};

struct FormAbsSpansState {
    std::mutex mutex;
    std::map<std::string, std::vector<AbsSpan>> spansByKey;
    bool loaded = false;
};

// Process-wide states, built on first use.
JitterReplayState& jitterReplayState();
FormAbsSpansState& formAbsSpansState();

// Fills the span table from TARVELO_FORM_ABS_SPANS_MAP and TARVELO_FORM_ABS_SPANS_FROM_DAT_DIR
// on the first call of the process; later calls return at once.
void ensureFormAbsSpansLoaded();

// Parsers of the switch files (exposed for their tests).
std::vector<int32_t> parseJitterReplay(const std::string& text);
// Adds the entries of a jitter replay map text; returns how many lines were used.
size_t parseJitterReplayMap(const std::string& text, std::map<std::string, uint64_t>& out);
// Adds the entries of a span map text (replacing earlier entries of a key).
void parseFormAbsSpansMap(const std::string& text, std::map<std::string, std::vector<AbsSpan>>& out);
// Spans of a segment (".dat") file; empty when the file is not a valid multi-segment file.
std::vector<AbsSpan> parseSegmentFile(const std::vector<uint8_t>& bytes);
// Table key of a segment file name: the name cut after the first ".mp4", as a replay key.
std::string segmentFileKey(const std::string& fileName);

// Leading decimal integer as the C library's atoi reads it (0 without digits).
int leadingInt(const char* text);
