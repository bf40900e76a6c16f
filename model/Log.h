#pragma once
#include <atomic>
#include <cstdarg>
#include <mutex>

// The process-wide log: each line goes to standard error and to the installed sink.
class Log {
public:
    enum Level : int {
        Debug = 0,
        Info = 1,
        Warning = 2,
        Error = 3,
    };

    using Sink = void (*)(const char* line, void* ctx);

    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void log(Level level, const char* tag, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    // A raw line: no tag, no level test.
    static void sync(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Installs (or with nullptr removes) the sink under the log mutex.
    static void setSink(Sink sink, void* ctx);

    static constexpr int kMessageBytes = 2048;
    static constexpr int kLineBytes = 2112;

    static std::atomic<int> g_level;
    static Sink g_sink;
    static void* g_sinkCtx;
    static std::mutex g_logMutex;
};
