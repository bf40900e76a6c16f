/*
 * Formats log lines into fixed stack buffers and writes them to standard error and the sink under
 * one mutex, so lines from several threads do not mix. The tagged calls go through log(), which
 * drops lines below the level before formatting them; sync() takes the same way out without tag or
 * level.
 */
#include "model/Log.h"

#include <cstdio>
#include <cstring>

std::atomic<int> Log::g_level{1};
Log::Sink Log::g_sink = nullptr;
void* Log::g_sinkCtx = nullptr;
// std::mutex is constant-initialised, so it exists before any static constructor logs.
std::mutex Log::g_logMutex;

namespace {

// Writes the line and its line end in one call, then hands the line to the sink.
void emitLocked(char* line, size_t len) {
    // The caller holds g_logMutex, and line[len] must be writable. The sink gets the text without
    // its line end and must not log itself, since the mutex is not recursive.
    line[len] = '\n';
    std::fwrite(line, 1, len + 1, stderr);
    line[len] = '\0';
    if (Log::g_sink) Log::g_sink(line, Log::g_sinkCtx);
}

size_t formatMessage(char* buf, size_t size, const char* format, va_list args) {
    const int n = std::vsnprintf(buf, size, format, args);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would need: 3000 characters in a 2048-byte
    // buffer are cut and 2047 is returned.
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

} // namespace

void Log::log(Level level, const char* tag, const char* format, va_list args) {
    if (static_cast<int>(level) < g_level.load(std::memory_order_relaxed)) return;
    char message[kMessageBytes];
    formatMessage(message, sizeof message, format, args);
    // One spare byte for the line end.
    char line[kLineBytes + 1];
    int n = std::snprintf(line, kLineBytes, "[%s] %s", tag ? tag : "", message);
    size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < kLineBytes ? size_t(n) : kLineBytes - 1);
    std::lock_guard<std::mutex> lock(g_logMutex);
    emitLocked(line, len);
}

void Log::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(Info, "INF", format, args);
    va_end(args);
}

void Log::warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(Warning, "WRN", format, args);
    va_end(args);
}

void Log::debug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(Debug, "DBG", format, args);
    va_end(args);
}

void Log::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(Error, "ERR", format, args);
    va_end(args);
}

void Log::sync(const char* format, ...) {
    char message[kMessageBytes + 1];
    va_list args;
    va_start(args, format);
    const size_t len = formatMessage(message, kMessageBytes, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_logMutex);
    emitLocked(message, len);
}

void Log::setSink(Sink sink, void* ctx) {
    // Sink and context change together under the lock, so no line reaches a sink with the other's
    // context.
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_sink = sink;
    g_sinkCtx = ctx;
}
