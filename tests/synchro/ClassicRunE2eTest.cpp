// The classic engine (engine 1) from end to end on the generated shoots: its stages and
// banners, cancels, repeat runs, and where the synced takes land.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/Log.h"
#include "synchro/ClassicSynchroSteps.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;
namespace fs = std::filesystem;

namespace {

// Log lines (message text only) while it lives; asks for a cancel at the first line holding
// `cancelAt` when that is not empty.
class RunLog {
public:
    explicit RunLog(std::string cancelAt = {}) : m_cancelAt(std::move(cancelAt)) { Log::setSink(&RunLog::sink, this); }
    ~RunLog() { Log::setSink(nullptr, nullptr); }
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    std::vector<std::string> lines;

private:
    static void sink(const char* line, void* ctx)
    {
        auto* self = static_cast<RunLog*>(ctx);
        std::string text(line);
        // Drop the time and level in front of the message; they differ between runs.
        const size_t tag = text.find("] ");
        if (tag != std::string::npos)
            text = text.substr(tag + 2);
        self->lines.push_back(text);
        if (!self->m_cancelAt.empty() && text.find(self->m_cancelAt) != std::string::npos)
            TarveloSync::requestCancel();
    }
    std::string m_cancelAt;
};

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> dumpFiles(const std::string& folder)
{
    std::vector<std::string> out;
    if (!fs::exists(folder))
        return out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Index of the first line that contains `text`, or -1.
long firstLine(const std::vector<std::string>& lines, const std::string& text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    return -1;
}

class ClassicRunE2e : public LazyShootSuite<ClassicRunE2e> {
protected:
    static void SetUpTestSuite() { makeFolder("classic_run_e2e"); }
    void SetUp() override { TarveloSync::clearCancel(); }
    void TearDown() override { TarveloSync::clearCancel(); }

    static std::string output(const Shoot& s, const std::string& tag) { return s_dir->file(s.name + "-" + tag + ".xml"); }
    static std::string dumps(const Shoot& s, const std::string& tag) { return s_dir->file(s.name + "-" + tag + "-dumps"); }

    static TarveloSyncResult sync(const Shoot& s, const std::string& tag, bool withDumps = false)
    {
        TarveloSyncRequest r;
        r.inputPath = s_dir->file(s.name + ".xml");
        r.outputPath = output(s, tag);
        r.engine = 1;
        r.quality = 4;
        if (withDumps)
            r.stageDumpDir = dumps(s, tag);
        return TarveloSync::run(r);
    }
};

} // namespace

// The stages run in their order, each with its dump, between the two banners.
TEST_F(ClassicRunE2e, StagesAndBannersComeInOrder)
{
    const Shoot* shot = shoot(s_event, &eventShoot);
    ASSERT_NE(shot, nullptr);
    TarveloSyncResult r;
    std::vector<std::string> lines;
    {
        RunLog log;
        r = sync(*shot, "stages", true);
        lines = log.lines;
    }
    // Until the groups can be placed, the run says it failed rather than hand back unmoved clips.
    const bool placing = classic_sync::placementsBuilt();
    EXPECT_EQ(r.success, placing) << r.message;
    if (!placing) {
        EXPECT_EQ(r.message, "Sync failed");
        EXPECT_NE(firstLine(lines, "nothing was synced"), -1);
        EXPECT_EQ(firstLine(lines, "SynchroEngine: sync pipeline complete"), -1);
    }
    const std::vector<std::string> stages = {
        "00_initial.json",           "01_verify_file_paths.json",          "02_open_all_media.json",
        "03_form_synchro_caches.json", "04_update_sequence.json",          "05_do_rough_matching.json",
        "06_do_refine_matching.json", "07_audio_sync_clips.json",          "08_fix_sync_groups_reliability.json",
        "09_fix_sync_groups_overlaps.json", "10_smart_place_unsynchronised.json", "11_fix_clips_order.json",
        "12_finishing_fix_overlaps.json", "13_compress_content.json"};
    EXPECT_EQ(dumpFiles(dumps(*shot, "stages")), stages);

    // The pipeline's own lines, in its order.
    const std::vector<std::string> order = {"Quality level: 4",
                                            "SynchroEngine: starting sync pipeline",
                                            "Verifying file paths...",
                                            "Opening all media files...",
                                            "Updating sequence placement...",
                                            "ROUGH MATCHING...",
                                            "REFINE MATCHING...",
                                            "Applying sync results to clips...",
                                            "[TARVELO FINISHING] remain=",
                                            "Fixing sync groups reliability...",
                                            "Fixing sync groups overlaps...",
                                            "Smart placing unsynchronised clips...",
                                            "Fixing clips order...",
                                            "Finishing fix overlaps",
                                            "SynchroEngine: sync pipeline complete"};
    long last = -1;
    for (const std::string& text : order) {
        if (!placing && text == order.back())
            break;
        const long at = firstLine(lines, text);
        EXPECT_GT(at, last) << text;
        last = std::max(last, at);
    }
}

// A cancel between stages ends the run: no output, no later stage, no closing banner.
TEST_F(ClassicRunE2e, CancelEndsTheRunWithoutOutput)
{
    const Shoot* shot = shoot(s_event, &eventShoot);
    ASSERT_NE(shot, nullptr);
    for (const char* at : {"ROUGH MATCHING...", "Applying sync results to clips..."}) {
        SCOPED_TRACE(at);
        TarveloSync::clearCancel();
        const std::string tag = std::string("cancel-") + (at[0] == 'R' ? "rough" : "audio");
        TarveloSyncResult r;
        std::vector<std::string> lines;
        {
            RunLog log(at);
            r = sync(*shot, tag, true);
            lines = log.lines;
        }
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.message, "Cancelled");
        EXPECT_FALSE(fs::exists(output(*shot, tag)));
        EXPECT_EQ(firstLine(lines, "SynchroEngine: sync pipeline complete"), -1);
        EXPECT_EQ(firstLine(lines, "Fixing clips order..."), -1);
        const auto files = dumpFiles(dumps(*shot, tag));
        EXPECT_EQ(std::count(files.begin(), files.end(), "13_compress_content.json"), 0);
    }
}

// Same input, same output and the same log and trace, byte for byte.
TEST_F(ClassicRunE2e, TwoRunsGiveTheSameOutputAndTrace)
{
    const Shoot* shot = shoot(s_event, &eventShoot);
    ASSERT_NE(shot, nullptr);
    std::vector<std::string> first, second;
    const bool placing = classic_sync::placementsBuilt();
    // Both compared runs find the peak files the first run left.
    sync(*shot, "warmup");
    {
        RunLog log;
        EXPECT_EQ(sync(*shot, "repeat1").success, placing);
        first = log.lines;
    }
    {
        RunLog log;
        EXPECT_EQ(sync(*shot, "repeat2").success, placing);
        second = log.lines;
    }
    ASSERT_FALSE(first.empty());
    // The two runs write to files of their own names; compare everything else.
    auto scrub = [&](std::vector<std::string> lines) {
        for (std::string& l : lines)
            for (const std::string tag : {"repeat1", "repeat2"})
                for (size_t at; (at = l.find(tag)) != std::string::npos;)
                    l.replace(at, tag.size(), "repeat");
        return lines;
    };
    EXPECT_EQ(scrub(first), scrub(second));
    EXPECT_EQ(fileBytes(output(*shot, "repeat1")), fileBytes(output(*shot, "repeat2")));
    EXPECT_EQ(fs::exists(output(*shot, "repeat1")), placing);
}

// Where the synced takes land: every take that heard the event within a frame of the first one,
// the takes that heard something else left unsynced. Off while the post-sync fix packs numbered
// takes: the generated takes carry no picture, so to the placer camB_001.mov and camB_002.mov are
// consecutive files of one recorder; they abut in the input timeline, so the synced camB_002.mov
// is seated at camB_001.mov's end (frame 3213), 22.8 s before its sound.
TEST_F(ClassicRunE2e, DISABLED_SharedSoundLandsWithinAFrame)
{
    const Shoot* shot = shoot(s_event, &eventShoot);
    ASSERT_NE(shot, nullptr);
    const TarveloSyncResult r = sync(*shot, "landing");
    expectTakesLanded(*shot, r, output(*shot, "landing"));
}

// The same over the 20-minute shoot. Still off: records between takes that never overlap
// (A001.mp4 with A002.mp4 at 0.93, B001.mov with sound_02.wav at 0.63, zoom_03.mp3 with A001.mp4
// at 0.85) join everything into one group at wrong offsets, and the recorder run continuity that
// would pull the splits back is refused by clips locked during the placement.
TEST_F(ClassicRunE2e, DISABLED_LongShootLandsWithinAFrame)
{
    const Shoot* shot = shoot(s_long, &longShoot);
    ASSERT_NE(shot, nullptr);
    const TarveloSyncResult r = sync(*shot, "landing");
    expectTakesLanded(*shot, r, output(*shot, "landing"));
}
