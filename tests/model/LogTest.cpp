/*
 * Checks the logger's level filter, length limit, sink and behaviour under threads by comparing
 * its exact output. StderrCapture sends standard error through a pipe to a reader thread, and
 * recordingSink gathers the lines handed to the sink, so both outputs can be compared. The level
 * and the sink are global state, which the LogTest fixture sets back around each test. A test must
 * call finish before it looks at the captured text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/Log.h"

namespace {

// Redirects standard error into a pipe that a reader thread drains, so large output
// cannot block the writers.
class StderrCapture {
public:
    StderrCapture() {
        // Text buffered earlier must go to the old target, not into the pipe.
        std::fflush(stderr);
        if (pipe(fds_) != 0) return;
        saved_ = dup(STDERR_FILENO);
        dup2(fds_[1], STDERR_FILENO);
        // Standard error is now the only write end. The reader sees end of file only once every
        // write end is closed, so keeping this one open would make join wait forever.
        close(fds_[1]);
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
        });
    }
    ~StderrCapture() { finish(); }

    // Restores standard error and returns everything written meanwhile.
    const std::string& finish() {
        // saved_ marks an active capture, so the destructor can call finish again after a test
        // already did.
        if (saved_ >= 0) {
            std::fflush(stderr);
            // This closes the last write end as it restores the old target, which ends the read
            // loop. Only after the join may text_ be read and the read end be closed.
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            reader_.join();
            close(fds_[0]);
        }
        return text_;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

struct SinkRecord {
    std::mutex mutex;
    std::vector<std::string> lines;
    void* ctxSeen = nullptr;
};

void recordingSink(const char* line, void* ctx) {
    auto* rec = static_cast<SinkRecord*>(ctx);
    // Log calls may come from several threads, and the vector must not grow in two of them at
    // once.
    std::lock_guard<std::mutex> lock(rec->mutex);
    rec->lines.emplace_back(line);
    rec->ctxSeen = ctx;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { Log::g_level = 1; }
    void TearDown() override {
        // The sink's context is a local of the test, so it must be cleared here even when a failed
        // ASSERT leaves the test early.
        Log::setSink(nullptr, nullptr);
        Log::g_level = 1;
    }
};

TEST_F(LogTest, TagsAndLevelFilter) {
    StderrCapture cap;
    Log::debug("hidden %d", 1);
    Log::info("Ready");
    Log::warn("w %s", "x");
    Log::error("e %lld", 1234567890123LL);
    Log::g_level = 0;
    Log::debug("shown %zu", size_t(2));
    Log::g_level = 3;
    Log::info("dropped");
    Log::warn("dropped");
    Log::error("kept");
    // sync ignores the level, here still 3, and writes its text without a tag.
    Log::sync("%d", 7);
    EXPECT_EQ(cap.finish(), "[INF] Ready\n[WRN] w x\n[ERR] e 1234567890123\n[DBG] shown 2\n[ERR] kept\n7\n");
}

// The limit counts the message without its tag, so the longest tagged line has 6 + 2047 = 2053
// characters before the newline.
TEST_F(LogTest, LongMessageIsCutAt2047) {
    const std::string longText(5000, 'x');
    SinkRecord rec;
    Log::setSink(recordingSink, &rec);
    StderrCapture cap;
    Log::info("%s", longText.c_str());
    Log::sync("%s", longText.c_str());
    const std::string out = cap.finish();
    const std::string cut(2047, 'x');
    EXPECT_EQ(out, "[INF] " + cut + "\n" + cut + "\n");
    ASSERT_EQ(rec.lines.size(), 2u);
    EXPECT_EQ(rec.lines[0], "[INF] " + cut);
    EXPECT_EQ(rec.lines[1], cut);
    // Exactly at the limit nothing is lost.
    StderrCapture cap2;
    Log::info("%s", cut.c_str());
    EXPECT_EQ(cap2.finish(), "[INF] " + cut + "\n");
}

TEST_F(LogTest, SinkSeesExactlyWhatStderrSees) {
    SinkRecord rec;
    StderrCapture cap;
    Log::info("before sink");
    Log::setSink(recordingSink, &rec);
    Log::info("a %d", 1);
    Log::debug("below level");
    Log::warn("b");
    Log::sync("raw line");
    Log::setSink(nullptr, nullptr);
    Log::error("after sink");
    const std::string out = cap.finish();
    EXPECT_EQ(out, "[INF] before sink\n[INF] a 1\n[WRN] b\nraw line\n[ERR] after sink\n");
    // Sink lines carry the tag but not the newline that standard error gets.
    const std::vector<std::string> expected = {"[INF] a 1", "[WRN] b", "raw line"};
    EXPECT_EQ(rec.lines, expected);
    EXPECT_EQ(rec.ctxSeen, &rec);
}

// Eight threads write 4000 lines of over 300 bytes each, more than a megabyte, while the reader
// thread keeps emptying the pipe.
TEST_F(LogTest, ThreadsWriteWholeLinesInSinkOrder) {
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    SinkRecord rec;
    Log::setSink(recordingSink, &rec);
    StderrCapture cap;
    const std::string pad(300, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &pad] {
            for (int i = 0; i < kLines; ++i) Log::info("thread %d line %d %s end", t, i, pad.c_str());
        });
    for (auto& th : threads) th.join();
    Log::setSink(nullptr, nullptr);
    const std::string out = cap.finish();

    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // The sink saw the same lines in the same order.
    EXPECT_EQ(lines, rec.lines);

    std::map<int, int> nextPerThread;
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[INF] thread %d line %d", &t, &i), 2) << line;
        // Rebuilding the whole line from the two parsed numbers reveals text from another thread
        // mixed into it.
        ASSERT_EQ(line, "[INF] thread " + std::to_string(t) + " line " + std::to_string(i) + " " + pad + " end");
        // Each thread's own lines stay in its order.
        ASSERT_EQ(i, nextPerThread[t]) << line;
        // A thread not seen yet starts at 0 in the map, so its first line must be number 0 and no
        // later one may be skipped or repeated.
        nextPerThread[t] = i + 1;
    }
    EXPECT_EQ(nextPerThread.size(), size_t(kThreads));
}

} // namespace
