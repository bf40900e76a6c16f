// The default engine from end to end: generated multi-recorder shoots are written as media
// files and an xmeml timeline, synced by TarveloSync::run at quality 4, and the written
// timeline is read back to check where every clip landed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Log.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;
namespace fs = std::filesystem;

namespace {

// Every log line while it lives; optionally asks for a cancel at the first line holding `cancelAt`.
class LogLines {
public:
    explicit LogLines(std::string cancelAt = {}) : m_cancelAt(std::move(cancelAt))
    {
        Log::setSink(&LogLines::sink, this);
    }
    ~LogLines() { Log::setSink(nullptr, nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::vector<std::string> lines;

private:
    static void sink(const char* line, void* ctx)
    {
        auto* self = static_cast<LogLines*>(ctx);
        self->lines.push_back(line);
        if (!self->m_cancelAt.empty() && self->lines.back().find(self->m_cancelAt) != std::string::npos)
            TarveloSync::requestCancel();
    }
    std::string m_cancelAt;
};

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

int countLine(const std::vector<std::string>& lines, const std::string& line)
{
    int n = 0;
    for (const auto& l : lines)
        n += l == line;
    return n;
}

class E2eSync : public LazyShootSuite<E2eSync> {
protected:
    static void SetUpTestSuite() { makeFolder("e2e_sync"); }
    void SetUp() override
    {
        TarveloSync::clearCancel();
        ::unsetenv("TARVELO_PLACE_MATCH_RULES");
    }
    void TearDown() override
    {
        TarveloSync::clearCancel();
        ::unsetenv("TARVELO_SYNCH_TRACE");
    }

    static std::string timelinePath(const Shoot& s) { return s_dir->file(s.name + ".xml"); }

    // Runs the default engine; the trace goes to a file of its own.
    TarveloSyncResult sync(const Shoot& s, int quality, const std::string& tag, std::vector<std::string>* trace)
    {
        const std::string tracePath = s_dir->file(s.name + "-" + tag + ".trace");
        std::remove(tracePath.c_str());
        ::setenv("TARVELO_SYNCH_TRACE", tracePath.c_str(), 1);
        TarveloSyncRequest r;
        r.inputPath = timelinePath(s);
        r.outputPath = outputPath(s, tag);
        r.engine = 4;
        r.quality = quality;
        TarveloSyncResult result = TarveloSync::run(r);
        if (trace)
            *trace = readLines(tracePath);
        return result;
    }
    static std::string outputPath(const Shoot& s, const std::string& tag)
    {
        return s_dir->file(s.name + "-" + tag + ".out.xml");
    }

    // The takes landed where the event puts them, and the run says it is complete.
    static void expectSynced(const Shoot& s, const TarveloSyncResult& r, const std::string& out)
    {
        expectTakesLanded(s, r, out);
        EXPECT_EQ(r.message, "Sync complete");
    }

    static std::string listingOf(const std::vector<std::string>& trace)
    {
        for (const auto& l : trace)
            if (l.rfind("SyncGroup = 0 : ", 0) == 0)
                return l;
        return {};
    }
};

} // namespace

// Two cameras and a recorder of one 5-minute event, camera B stopped and restarted; then the
// same shoot at quality 1 and with a cancel while the loop matches.
TEST_F(E2eSync, EventShoot)
{
    const Shoot* shot = shoot(s_event, &eventShoot);
    ASSERT_NE(shot, nullptr);
    const std::string stars20(20, '*');
    auto banner = [&](const std::string& text) { return stars20 + " " + text + " " + stars20; };
    {
        SCOPED_TRACE("quality 4");
        std::vector<std::string> trace;
        const TarveloSyncResult r = sync(*shot, 4, "q4", &trace);
        expectSynced(*shot, r, outputPath(*shot, "q4"));
        EXPECT_EQ(countLine(trace, banner("AUDIO SYNC. CLIPS = 4")), 1);
        EXPECT_EQ(countLine(trace, banner("ITERATION = 1")), 1);
        EXPECT_EQ(countLine(trace, banner("ROUGH MATCHING = 1")), 1);
        EXPECT_EQ(countLine(trace, banner("EXACT MATCHING = 1")), 1);
        EXPECT_EQ(countLine(trace, banner("FINISHING ITERATION = 1")), 1);
        EXPECT_EQ(countLine(trace, "AUDIO SYNC COMPLETED"), 1);
        // One synchro group holds every take, each named with its media number.
        const std::string listing = listingOf(trace);
        ASSERT_FALSE(listing.empty());
        for (const Take& t : shot->takes)
            EXPECT_NE(listing.find(t.fileName + "'"), std::string::npos) << listing;
        EXPECT_EQ(listing.substr(listing.size() - 2), "; ");
    }
    {
        SCOPED_TRACE("quality 1");
        std::vector<std::string> trace;
        const TarveloSyncResult r = sync(*shot, 1, "q1", &trace);
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(countLine(trace, banner("ITERATION = 1")), 1);
        for (const auto& l : trace)
            EXPECT_EQ(l.find("ITERATION = 2"), std::string::npos) << l;
        EXPECT_EQ(countLine(trace, "AUDIO SYNC COMPLETED"), 1);
    }
    {
        SCOPED_TRACE("cancel");
        std::vector<std::string> trace;
        TarveloSyncResult r;
        {
            LogLines log("ROUGH MATCHING = 1");
            r = sync(*shot, 4, "cancel", &trace);
        }
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.message, "Cancelled");
        EXPECT_FALSE(fs::exists(outputPath(*shot, "cancel")));
        EXPECT_EQ(countLine(trace, banner("ROUGH MATCHING = 1")), 1);
        EXPECT_EQ(countLine(trace, "AUDIO SYNC COMPLETED"), 0);
        for (const auto& l : trace)
            EXPECT_EQ(l.find("EXACT MATCHING"), std::string::npos) << l;
    }
}

// Four sources over 20 minutes in four codecs at two rates; the clip of other sound stays unsynced.
TEST_F(E2eSync, LongShoot)
{
    const Shoot* shot = shoot(s_long, &longShoot);
    ASSERT_NE(shot, nullptr);
    std::vector<std::string> trace;
    const TarveloSyncResult r = sync(*shot, 4, "q4", &trace);
    expectSynced(*shot, r, outputPath(*shot, "q4"));
    EXPECT_EQ(countLine(trace, "AUDIO SYNC COMPLETED"), 1);
    const std::string listing = listingOf(trace);
    EXPECT_EQ(listing.find("zoom_03.mp3'"), std::string::npos) << listing;
}
