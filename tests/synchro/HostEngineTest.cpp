/*
 * Drives SynchroEngine through its public steps and judges it by return values, by the state left
 * in its members and by exact log lines. HostMediaTest generates short recordings of one event;
 * the tests add them to a Project, call openAllMedia, then formSynchroCaches, and read
 * host.caches. LogTap is both witness and trigger: its hook runs in the middle of forming and can
 * set the cancel flag or change a file at a known moment. Log sink, log level and cancel flag are
 * global, so LogTap and CancelGuard clean them up when their scope ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classic/Matcher.h"
#include "classic/Placer.h"
#include "classic/SynchroClip.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "tests/synchro/FpTestUtil.h"
#include "xml/TarveloSync.h"

namespace fs = std::filesystem;
using fptest::EnvVar;
using tarvelo::test::TempDir;

namespace {

// Every log line (debug included) while it lives; an optional hook sees each line first, on
// the thread that logs it, before the logging code goes on.
class LogTap {
public:
    using Hook = std::function<void(const std::string&)>;
    // The old level is read in the initialiser list, before the body raises it, so the destructor
    // can put it back. Debug level is needed for lines such as "[DBG] Skipping noise.wav".
    explicit LogTap(Hook hook = {})
        : m_hook(std::move(hook)), m_oldLevel(Log::g_level.load())
    {
        Log::g_level.store(Log::Debug);
        Log::setSink(&LogTap::sink, this);
    }
    // Detaches the sink with null rather than putting an earlier one back, so two taps must not
    // overlap. The sink goes first, while the members it writes to are still alive.
    ~LogTap()
    {
        Log::setSink(nullptr, nullptr);
        Log::g_level.store(m_oldLevel);
    }
    // Counts the lines that contain the text, not its occurrences. The count covers the whole life
    // of the tap, across the calls made under it.
    int count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    std::string all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string s;
        for (const auto& l : m_lines)
            s += l + "\n";
        return s;
    }

private:
    static void sink(const char* line, void* ctx)
    {
        auto* self = static_cast<LogTap*>(ctx);
        const std::string text(line);
        if (self->m_hook)
            self->m_hook(text);
        // The lock is taken only after the hook, so a hook may call count or has without locking
        // the mutex twice; the line it sees is not in m_lines yet. Nothing here keeps two threads
        // out of the hook at once, so a hook with state of its own must allow for that.
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.push_back(text);
    }
    Hook m_hook;
    int m_oldLevel;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Clears the cancel flag on both ends of a test.
struct CancelGuard {
    // Cleared at the start too, so that a flag left set earlier cannot cancel this test's forming.
    // The destructor does the same for the next test, even when an ASSERT returns early.
    CancelGuard() { g_tarveloCancel.store(false); }
    ~CancelGuard() { g_tarveloCancel.store(false); }
};

// Generated recordings of one event in a temp folder, with a private peak-cache folder.
class HostMediaTest : public ::testing::Test {
protected:
    // An ASSERT that fails here keeps the test body from running. The cache folder is only named,
    // not created, so a test can check that it does not appear.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        m_cacheDir = m_dir.file("cache");
        m_env = std::make_unique<EnvVar>("TARVELO_CACHE_DIR", m_cacheDir.c_str());
    }

    // The name may hold a folder, as in two/a.wav, so the parent is created first. At 22050 Hz the
    // default 3 seconds are 66150 samples. A failed write is reported with EXPECT, so the path is
    // returned all the same.
    std::string writeRecording(const std::string& name, double offsetSec, double seconds = 3.0)
    {
        const fs::path path = m_dir.path() / name;
        fs::create_directories(path.parent_path());
        tarvelo::test::RecorderSpec rec;
        rec.offsetSec = offsetSec;
        rec.durationSec = seconds;
        rec.sampleRate = 22050;
        tarvelo::test::WavSpec spec;
        spec.sampleRate = rec.sampleRate;
        std::string error;
        EXPECT_TRUE(tarvelo::test::writeWav(path.string(), spec, tarvelo::test::recordEvent(rec), &error)) << error;
        return path.string();
    }

    // Writes a fixed pattern, the low byte of i * 7919, so the bytes are the same on each run: 0,
    // 239, 222 and so on. The file exists on disk but does not start with a WAV header.
    std::string writeGarbage(const std::string& name)
    {
        const std::string path = m_dir.file(name);
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            out.put(static_cast<char>((i * 7919) & 0xff));
        return path;
    }

    // Counts the regular files at any depth, so subfolders such as peak add nothing. The error
    // code turns a cache folder that does not exist into a count of 0 instead of an exception.
    int peakFileCount() const
    {
        std::error_code ec;
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(m_cacheDir, ec))
            if (e.is_regular_file())
                ++n;
        return n;
    }

    static std::vector<std::string> cachePaths(const SynchroEngine& host)
    {
        std::vector<std::string> out;
        for (const auto& c : host.caches)
            out.push_back(c->link->mediaFile->path);
        return out;
    }

    // Members are destroyed in reverse order, so m_env goes before the folder it points to. It is
    // held by pointer because its value is known only once the folder exists.
    TempDir m_dir{"host_media"};
    std::string m_cacheDir;
    std::unique_ptr<EnvVar> m_env;
    CancelGuard m_cancel;
};

// ---- Settings and quality table ----

TEST(HostSettings, QualityTableRows)
{
    struct Row {
        int level;
        int rounds;
        float threshold;
        int passes;
        int comparisons;
        int hop;
        int bins;
    };
    // Each row gives a quality level and the matcher values expected from it. Levels outside 0 to
    // 5, here 7 and -1, get the values of level 5, while m.level keeps the number as given. The
    // scan hop does not fall steadily: it is 150 at level 4 but 300 at level 5.
    const Row rows[] = {
        {0, 0, 0.7f, 1, 30000, 3600, 15}, {1, 1, 0.7f, 2, 30000, 1200, 12}, {2, 1, 0.67f, 2, 999, 600, 12},
        {3, 3, 0.67f, 3, 999, 600, 8},    {4, 3, 0.67f, 4, 999, 150, 3},    {5, 3, 0.67f, 5, 999, 300, 2},
        {7, 3, 0.67f, 5, 999, 300, 2},    {-1, 3, 0.67f, 5, 999, 300, 2},
    };
    for (const Row& r : rows) {
        SynchroSettings settings;
        settings.qualityLevel = r.level;
        SynchroEngine host(settings, nullptr);
        const MatcherSettings& m = host.matcherSettings;
        EXPECT_EQ(m.level, r.level);
        EXPECT_EQ(m.maxSearchRounds, r.rounds) << r.level;
        EXPECT_FLOAT_EQ(m.roughMatchThreshold, r.threshold) << r.level;
        EXPECT_EQ(m.maxRoughPasses, r.passes) << r.level;
        EXPECT_EQ(m.maxTotalComparisons, r.comparisons) << r.level;
        EXPECT_EQ(m.scanHopSize, r.hop) << r.level;
        EXPECT_EQ(m.compareBinCount, r.bins) << r.level;
        // Level-independent values.
        EXPECT_EQ(m.roughWindowSize, 3000);
        EXPECT_EQ(m.maxSyncAttempts, 9);
        EXPECT_FLOAT_EQ(m.minRefineScore, 0.6f);
        EXPECT_EQ(host.formerSettings.hopSize, 220);
        EXPECT_EQ(host.formerSettings.logBinCount, 32);
        EXPECT_EQ(host.placerSettings.paddingMs, 43200000);
        EXPECT_EQ(host.placerSettings.placeOrder, 0);
    }
}

// The comparison limit at level 0 depends on how the host got there: a new host has 30000, as the
// table above shows, but one that comes down from level 2 keeps the 999 set there.
TEST(HostSettings, LowLevelsKeepComparisonLimitAndCacheFlagFollowsRun)
{
    SynchroSettings settings;
    settings.qualityLevel = 2;
    settings.usePeakCache = false;
    SynchroEngine host(settings, nullptr);
    EXPECT_FALSE(host.matcherSettings.useCacheFiles);
    // A value the quality table does not give, so finding 220 afterwards proves that
    // setQualityLevel wrote it again.
    host.formerSettings.hopSize = 1;
    host.setQualityLevel(0);
    EXPECT_EQ(host.matcherSettings.maxTotalComparisons, 999) << "level 0 leaves the value as it was";
    EXPECT_EQ(host.formerSettings.hopSize, 220) << "fingerprint defaults are re-applied";
    EXPECT_EQ(host.stageCounter, 0);
    EXPECT_FALSE(host.isSyncExecuted());
    EXPECT_FALSE(host.isSyncSaved());
}

// hardware_concurrency may return 0 when the number is unknown, and 4 threads are expected then.
// Setting 0 is not a count but the way back to the default after a fixed number.
TEST(HostSettings, FormingThreadCountDefaultsToHardware)
{
    SynchroSettings settings;
    SynchroEngine host(settings, nullptr);
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(host.formingThreadCount(), hw == 0 ? 4u : hw);
    host.setFormingThreadCount(1);
    EXPECT_EQ(host.formingThreadCount(), 1u);
    host.setFormingThreadCount(0);
    EXPECT_EQ(host.formingThreadCount(), hw == 0 ? 4u : hw);
}

// ---- Engine choice by number ----

TEST(HostEngines, UnbuiltEnginesFailWithAReason)
{
    Project project;
    SynchroSettings settings;
    // Built once, while settings.engineVersion changes between the runs below. The host must
    // therefore see the caller's object at the time of the run, and settings must outlive it.
    SynchroEngine host(settings, &project);
    {
        LogTap log;
        EXPECT_FALSE(host.runPlaceMatchRules());
        EXPECT_TRUE(log.has("[ERR] PLACE_MATCH_RULES: no sequence"));
    }
    settings.engineVersion = 4;
    {
        LogTap log;
        EXPECT_FALSE(host.run());
        // Untouched settings mean level 4, and 150, 3 and 0.670 are the values of its table row.
        // Engine 4 then fails like the direct call above, because the project has no sequence.
        EXPECT_TRUE(log.has("[INF] Quality level: 4 (fp hop=220 bins=32, scan hop=150 bins=3, threshold=0.670)"));
        EXPECT_TRUE(log.has("[ERR] PLACE_MATCH_RULES: no sequence"));
    }
    settings.engineVersion = 2;
    {
        LogTap log;
        EXPECT_FALSE(host.run());
        EXPECT_TRUE(log.has("[INF] Engine version 2 requested"));
    }
    settings.engineVersion = 1;
    {
        LogTap log;
        // An empty project runs the whole classic pipeline, with nothing to place.
        EXPECT_TRUE(host.run());
        EXPECT_FALSE(log.has("[ERR] Classic sync engine: clips are not yet placed by their solved positions; nothing "
                             "was synced"));
    }
    // The quality line follows the table row of the host's level.
    {
        SynchroSettings low;
        low.qualityLevel = 1;
        SynchroEngine lowHost(low, &project);
        LogTap log;
        lowHost.run();
        EXPECT_TRUE(log.has("[INF] Quality level: 1 (fp hop=220 bins=32, scan hop=1200 bins=12, threshold=0.700)"));
    }
    // The run with engine 1 returned true, yet with nothing to place the host does not count as
    // having synced.
    EXPECT_FALSE(host.isSyncExecuted());
}

// ---- File checks and opening ----

TEST_F(HostMediaTest, SomeFilesMissing)
{
    Project project;
    project.addMediaFile(writeRecording("a.wav", 0));
    const std::string m1 = m_dir.file("gone1.wav"), m2 = m_dir.file("gone2.wav");
    project.addMediaFile(m1);
    project.addMediaFile(m2);
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    // One tap spans all three steps, so its counts add up: a count still at 2 after openAllMedia
    // shows that opening adds no message of its own.
    LogTap log;
    EXPECT_TRUE(host.verifyFilePaths());
    EXPECT_TRUE(log.has("[INF] Verifying file paths..."));
    EXPECT_EQ(log.count("[WRN] File not found: "), 2);
    EXPECT_TRUE(log.has("File not found: " + m1));
    EXPECT_TRUE(log.has("File not found: " + m2));
    EXPECT_TRUE(host.openAllMedia());
    EXPECT_TRUE(log.has("[INF] Opening all media files..."));
    EXPECT_TRUE(log.has("[INF] Opened 1 / 3 media files"));
    EXPECT_EQ(log.count("File not found"), 2) << "no second message when opening";
    EXPECT_TRUE(project.mediaLinks[0]->opened);
    EXPECT_FALSE(project.mediaLinks[1]->opened);

    host.formSynchroCaches();
    EXPECT_EQ(log.count("Skipping gone"), 2);
    EXPECT_TRUE(log.has("Formed 1 synchro caches (0 loaded from peak, 1 fresh)"));
}

// verifyFilePaths only reports, so it returns true even with no file found; openAllMedia is the
// step that fails when links exist and none opens. Forming after that failure is allowed and gives
// an empty list with the usual summary line.
TEST_F(HostMediaTest, EveryFileMissing)
{
    Project project;
    project.addMediaFile(m_dir.file("x.wav"));
    project.addMediaFile(m_dir.file("sub/y.wav"));
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    LogTap log;
    EXPECT_TRUE(host.verifyFilePaths()) << "deciding to abort is the caller's";
    EXPECT_EQ(log.count("File not found: "), 2);
    EXPECT_FALSE(host.openAllMedia());
    EXPECT_TRUE(log.has("Opened 0 / 2 media files"));
    host.formSynchroCaches();
    EXPECT_TRUE(host.caches.empty());
    EXPECT_TRUE(log.has("Formed 0 synchro caches (0 loaded from peak, 0 fresh)"));
}

// The garbage file exists, so the path check stays quiet and the failure shows only on opening.
// The second host uses the same project with a good file added, and one opened file out of two is
// enough for success.
TEST_F(HostMediaTest, UnreadableMedia)
{
    Project project;
    project.addMediaFile(writeGarbage("noise.wav"));
    SynchroSettings settings;
    {
        SynchroEngine host(settings, &project);
        LogTap log;
        EXPECT_TRUE(host.verifyFilePaths());
        EXPECT_FALSE(log.has("File not found"));
        EXPECT_FALSE(host.openAllMedia()) << "links exist and none opened";
        EXPECT_TRUE(log.has("Opened 0 / 1 media files"));
    }
    project.addMediaFile(writeRecording("good.wav", 1));
    SynchroEngine host(settings, &project);
    LogTap log;
    EXPECT_TRUE(host.openAllMedia());
    EXPECT_TRUE(log.has("Opened 1 / 2 media files"));
    host.formSynchroCaches();
    EXPECT_TRUE(log.has("[DBG] Skipping noise.wav (no audio)"));
    ASSERT_EQ(host.caches.size(), 1u);
    EXPECT_EQ(host.caches[0]->link, project.mediaLinks[1].get());
}

TEST_F(HostMediaTest, ProjectWithoutMedia)
{
    Project project;
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    // A fixed count makes the log line independent of the machine. The threads are announced even
    // when there is nothing to form.
    host.setFormingThreadCount(3);
    LogTap log;
    EXPECT_TRUE(host.verifyFilePaths());
    EXPECT_TRUE(host.openAllMedia());
    EXPECT_TRUE(log.has("Opened 0 / 0 media files"));
    host.formSynchroCaches();
    EXPECT_TRUE(log.has("[INF] Forming synchro caches (fingerprinting) using multiple threads..."));
    EXPECT_TRUE(log.has("[INF] [PARALLEL] Spawning 3 threads for fingerprinting"));
    EXPECT_TRUE(log.has("[INF] Formed 0 synchro caches (0 loaded from peak, 0 fresh)"));
}

// ---- Parallel forming ----

TEST_F(HostMediaTest, FormsFreshThenLoadsEveryCacheFromPeakFiles)
{
    Project project;
    // Project order differs from name order; two files share a name in different folders.
    const std::string b = writeRecording("b.wav", 0.0);
    const std::string a2 = writeRecording("two/a.wav", 0.7);
    const std::string upper = writeRecording("C.wav", 1.3);
    const std::string a1 = writeRecording("one/a.wav", 2.1);
    for (const std::string& p : {b, a2, upper, a1})
        project.addMediaFile(p);
    SynchroSettings settings;
    std::vector<std::vector<uint32_t>> firstWords, firstScan;
    {
        SynchroEngine host(settings, &project);
        ASSERT_TRUE(host.openAllMedia());
        LogTap log;
        host.formSynchroCaches();
        const unsigned hw = std::thread::hardware_concurrency();
        EXPECT_TRUE(log.has("[PARALLEL] Spawning " + std::to_string(hw == 0 ? 4u : hw) +
                            " threads for fingerprinting"));
        EXPECT_TRUE(log.has("Formed 4 synchro caches (0 loaded from peak, 4 fresh)")) << log.all();
        // C is 0x43 and a is 0x61, so C.wav comes first. The two a.wav files tie on name, and one/
        // sorts before two/. b.wav comes last although it was added first.
        EXPECT_EQ(cachePaths(host), (std::vector<std::string>{upper, a1, a2, b}))
            << "name order (upper case first), then full path";
        for (const auto& c : host.caches) {
            EXPECT_TRUE(c->formed);
            EXPECT_FALSE(c->words.empty());
            EXPECT_FALSE(c->scanWords.empty()) << "quality 4 scans on its own grid";
            EXPECT_EQ(c->initialPadding, 0);
            EXPECT_EQ(host.cacheForLink(c->link), c.get());
            // Saved in sorted order, so index i means the same media in the second run, provided
            // the order check there holds.
            firstWords.push_back(c->words);
            firstScan.push_back(c->scanWords);
        }
        EXPECT_EQ(peakFileCount(), 8) << "fingerprint and scan peak file per media";
    }
    // A second run over the same files decodes nothing.
    SynchroEngine host(settings, &project);
    LogTap log;
    host.formSynchroCaches();
    EXPECT_TRUE(log.has("Formed 4 synchro caches (4 loaded from peak, 0 fresh)")) << log.all();
    EXPECT_FALSE(log.has("Formed fingerprint")) << "no forming on the second run";
    ASSERT_EQ(host.caches.size(), 4u);
    EXPECT_EQ(cachePaths(host), (std::vector<std::string>{upper, a1, a2, b}));
    for (size_t i = 0; i < host.caches.size(); ++i) {
        EXPECT_EQ(host.caches[i]->words, firstWords[i]);
        EXPECT_EQ(host.caches[i]->scanWords, firstScan[i]);
    }
    EXPECT_EQ(host.cacheForLink(nullptr), nullptr);
}

TEST_F(HostMediaTest, OrderDoesNotDependOnThreadCount)
{
    Project project;
    // Added from take5 down to take0, so a sorted result cannot come from project order.
    for (int i = 5; i >= 0; --i)
        project.addMediaFile(writeRecording("take" + std::to_string(i) + ".wav", 0.3 * i, 1.5));
    SynchroSettings settings;
    // With peak files on, the second host could load what the first one wrote. Off, both really
    // form on their own threads.
    settings.usePeakCache = false;
    std::vector<std::string> single;
    {
        SynchroEngine host(settings, &project);
        host.openAllMedia();
        host.setFormingThreadCount(1);
        host.formSynchroCaches();
        single = cachePaths(host);
    }
    ASSERT_EQ(single.size(), 6u);
    EXPECT_TRUE(std::is_sorted(single.begin(), single.end()));
    // openAllMedia is not called again: the opened state is kept on the links, which belong to the
    // project and outlive the first host.
    SynchroEngine host(settings, &project);
    host.setFormingThreadCount(6);
    host.formSynchroCaches();
    EXPECT_EQ(cachePaths(host), single);
    // A second call replaces the list rather than adding to it.
    host.formSynchroCaches();
    EXPECT_EQ(host.caches.size(), 6u);
}

TEST_F(HostMediaTest, PeakSwitchOffReadsAndWritesNothing)
{
    Project project;
    project.addMediaFile(writeRecording("a.wav", 0));
    project.addMediaFile(writeRecording("b.wav", 1));
    SynchroSettings settings;
    // Peak files from an earlier run with the switch on must not be read either.
    {
        SynchroEngine host(settings, &project);
        host.openAllMedia();
        host.formSynchroCaches();
    }
    // A folder's time changes when an entry is added, removed or renamed into it. Comparing it
    // catches a file replaced by a rename under the same name, which the file count alone would
    // miss.
    const auto before = fs::last_write_time(fs::path(m_cacheDir) / "peak");
    const int files = peakFileCount();
    ASSERT_EQ(files, 4);
    settings.usePeakCache = false;
    // Two runs, because a file written by the first would show up as loaded in the second.
    for (int run = 0; run < 2; ++run) {
        SynchroEngine host(settings, &project);
        LogTap log;
        host.formSynchroCaches();
        EXPECT_TRUE(log.has("Formed 2 synchro caches (0 loaded from peak, 2 fresh)")) << log.all();
        EXPECT_EQ(host.caches.size(), 2u);
    }
    EXPECT_EQ(peakFileCount(), files);
    EXPECT_EQ(fs::last_write_time(fs::path(m_cacheDir) / "peak"), before);

    // And on a clean cache folder nothing appears at all.
    fs::remove_all(m_cacheDir);
    SynchroEngine host(settings, &project);
    host.formSynchroCaches();
    EXPECT_EQ(host.caches.size(), 2u);
    EXPECT_FALSE(fs::exists(m_cacheDir));
}

// The flag is set after opening, so only forming meets it. No fingerprint is formed, but the
// summary line is still written, with zeros.
TEST_F(HostMediaTest, CancelBeforeFormingGivesNoCache)
{
    Project project;
    project.addMediaFile(writeRecording("a.wav", 0));
    project.addMediaFile(writeRecording("b.wav", 1));
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    host.openAllMedia();
    g_tarveloCancel.store(true);
    LogTap log;
    host.formSynchroCaches();
    EXPECT_TRUE(host.caches.empty());
    EXPECT_FALSE(log.has("Formed fingerprint"));
    EXPECT_TRUE(log.has("[PARALLEL] Cancelled"));
    EXPECT_TRUE(log.has("Formed 0 synchro caches (0 loaded from peak, 0 fresh)"));
    EXPECT_EQ(peakFileCount(), 0);
}

TEST_F(HostMediaTest, CancelDuringFormingStopsBetweenFiles)
{
    Project project;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        project.addMediaFile(writeRecording(name, name[0] - 'a'));
    SynchroSettings settings;
    settings.usePeakCache = false;
    SynchroEngine host(settings, &project);
    host.openAllMedia();
    // One thread gives the formings a fixed order: both grids of a.wav, then the first of b.wav.
    // With more threads the third forming could belong to another file.
    host.setFormingThreadCount(1);
    // Each fresh cache forms twice (fingerprint grid, then scan grid); the third forming is
    // the second file's fingerprint. Cancel arrives while it is being formed.
    std::atomic<int> formed{0};
    LogTap log([&](const std::string& line) {
        if (line.find("Formed fingerprint") != std::string::npos && ++formed == 3)
            g_tarveloCancel.store(true);
    });
    host.formSynchroCaches();
    EXPECT_EQ(formed.load(), 3) << "no file is started after the cancel";
    // Only a.wav had both grids done. b.wav had its fingerprint but no scan words when the cancel
    // took effect, and a half-made cache is not kept.
    ASSERT_EQ(host.caches.size(), 1u) << "the file in hand is dropped";
    EXPECT_EQ(host.caches[0]->link->mediaFile->fileName, "a.wav");
    EXPECT_TRUE(log.has("[PARALLEL] Cancelled"));
    EXPECT_TRUE(log.has("Formed 1 synchro caches (0 loaded from peak, 1 fresh)"));
}

TEST_F(HostMediaTest, FileChangedWhileReadGetsNoCache)
{
    Project project;
    const std::string a = writeRecording("a.wav", 0);
    project.addMediaFile(a);
    project.addMediaFile(writeRecording("b.wav", 1));
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    host.openAllMedia();
    host.setFormingThreadCount(1);
    // With one worker the hook does not run on two threads at once, and the test reads touched
    // only after formSynchroCaches has returned, so a plain bool will do.
    bool touched = false;
    LogTap log([&](const std::string& line) {
        // The former has read the whole file; the worker has not looked at it again yet.
        if (!touched && line.find("Formed fingerprint: a.wav") != std::string::npos) {
            touched = true;
            // The first entry is the access time, the second the modification time. Both lie in
            // January 1970, far from the real time, so the change shows even where file times are
            // coarse. Content and size stay the same, so only the time can reveal it.
            struct timespec times[2] = {{1000000, 0}, {1000000, 5}};
            ::utimensat(AT_FDCWD, a.c_str(), times, 0);
        }
    });
    host.formSynchroCaches();
    ASSERT_TRUE(touched);
    ASSERT_EQ(host.caches.size(), 1u);
    EXPECT_EQ(host.caches[0]->link->mediaFile->fileName, "b.wav");
    EXPECT_TRUE(log.has("Formed 1 synchro caches (0 loaded from peak, 1 fresh)"));
    EXPECT_EQ(log.count("[WRN]"), 0) << log.all();
    EXPECT_EQ(peakFileCount(), 2) << "only b's peak files are written";
}

TEST_F(HostMediaTest, ScanWordsOnlyWhenTheGridsDiffer)
{
    Project project;
    project.addMediaFile(writeRecording("a.wav", 0));
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    host.openAllMedia();
    // Copies the fingerprint grid, 220 and 32, over the scan values, which the constructor took
    // from the quality table. With equal grids no separate scan words are formed, and one peak
    // file is written instead of two.
    host.matcherSettings.scanHopSize = host.formerSettings.hopSize;
    host.matcherSettings.compareBinCount = host.formerSettings.logBinCount;
    host.formSynchroCaches();
    ASSERT_EQ(host.caches.size(), 1u);
    EXPECT_FALSE(host.caches[0]->words.empty());
    EXPECT_TRUE(host.caches[0]->scanWords.empty());
    EXPECT_EQ(peakFileCount(), 1);

    // Quality 0 scans on a grid of its own: 3600-sample hops, 15 bands.
    host.setQualityLevel(0);
    host.formSynchroCaches();
    ASSERT_EQ(host.caches.size(), 1u);
    const auto& c = *host.caches[0];
    EXPECT_FALSE(c.scanWords.empty());
    EXPECT_LT(c.scanWords.size(), c.words.size());
    // The fingerprint grid is still 220 and 32, so only the scan file is new and the count goes
    // from 1 to 2. A hop of 3600 against 220 also means roughly 16 times fewer scan words.
    EXPECT_EQ(peakFileCount(), 2);
}

// ---- Synchronisability, single-threaded forming and resets ----

TEST(HostSequence, PossibleToSynchronizeNeedsTwoAudibleClips)
{
    Project project;
    Sequence* seq = project.addSequence("S");
    AudioTrack* track = seq->addAudioTrack();
    auto addMedia = [&](const std::string& path, double seconds, bool audio) {
        MediaFile* f = project.addMediaFile(path);
        f->hasAudio = audio;
        f->durationSeconds = seconds;
        Clip* c = project.addClip(Clip::create(MediaTypeAudio));
        c->mediaLink = project.linkForFile(f);
        track->addClip(c, -1);
    };
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    // 0.4 seconds is too short, a file without audio does not count however long it is, and
    // exactly 0.5 seconds is enough. That leaves one audible clip out of three.
    addMedia("/m/short.wav", 0.4, true);
    addMedia("/m/silent.mov", 20.0, false);
    addMedia("/m/one.wav", 0.5, true);
    EXPECT_FALSE(host.isPossibleToSynchronize(0)) << "one audible clip";
    addMedia("/m/two.wav", 3.0, true);
    EXPECT_TRUE(host.isPossibleToSynchronize(0));
    // Index 1 is past the end here; after the push below it names a null sequence. Both must give
    // false.
    EXPECT_FALSE(host.isPossibleToSynchronize(1));
    project.sequences.push_back(nullptr);
    EXPECT_FALSE(host.isPossibleToSynchronize(1));
    SynchroEngine noProject(settings, nullptr);
    EXPECT_FALSE(noProject.isPossibleToSynchronize(0));
}

TEST_F(HostMediaTest, SingleThreadedFormingAndReading)
{
    Project project;
    project.addMediaFile(writeRecording("a.wav", 0));
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    host.openAllMedia();
    MediaLink* link = project.mediaLinks[0].get();
    Clip* clip = project.addClip(Clip::create(MediaTypeAudio));
    clip->mediaLink = link;
    SynchroClip wrapper(clip);

    LogTap log;
    // The result depends on what the host holds: without a cache for the clip's link there is only
    // a message, an unformed cache gives raw samples, and after forming the range is
    // fingerprinted. 11025 samples are half a second at 22050 Hz.
    host.runReading(&wrapper, {0, 11025});
    EXPECT_TRUE(log.has("[RUN READING] No cache for a.wav"));

    host.caches.push_back(std::make_unique<SynchroCache>(link));
    host.runReading(&wrapper, {0, 11025});
    EXPECT_TRUE(log.has("[RUN READING] Read 11025 raw samples for a.wav [0, 11025) (no former available)"))
        << log.all();
    EXPECT_FALSE(host.caches[0]->formed);

    host.stop();
    host.runFormingSynchroCaches();
    EXPECT_TRUE(log.has("[RUN FORMING] Stop requested, aborting cache formation"));
    EXPECT_FALSE(host.caches[0]->formed);

    // Forming leaves the stop request standing, so it is cleared by hand. reset would clear it
    // too, but would also empty the cache list.
    host.stopRequested = false;
    host.runFormingSynchroCaches();
    ASSERT_TRUE(host.caches[0]->formed);
    const int words = static_cast<int>(host.caches[0]->words.size());
    EXPECT_TRUE(log.has("[RUN FORMING] Formed cache for a.wav (" + std::to_string(words) + " fragments)"));

    host.runReading(&wrapper, {0, 22050});
    EXPECT_TRUE(log.has("[RUN READING] Formed fingerprint for a.wav [0, 22050) -> "));
}

// Fills the host by hand, then resets it in two steps. The first clears outcomes and keeps caches,
// match records and the stage counter; the second empties the working state as well.
TEST(HostReset, ResultsResetKeepsCachesFullResetClearsAll)
{
    Project project;
    MediaFile* f = project.addMediaFile("/m/a.wav");
    MediaLink* link = project.linkForFile(f);
    link->finished = true;
    Clip* clip = project.addClip(Clip::create(MediaTypeAudio));
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    host.caches.push_back(std::make_unique<SynchroCache>(link));
    host.synchroClips.push_back(std::make_unique<SynchroClip>(clip));
    SynchroClip* wrapper = host.synchroClips[0].get();
    wrapper->syncState = 2;
    wrapper->synchroCrossRatio = 0.8f;
    wrapper->syncedClips.push_back(wrapper);
    host.blockedClips.insert(wrapper);
    host.collapsedSourceLinks.insert(link);
    host.audioSyncPairFlags[{1, 2}] = true;
    host.matcher = std::make_unique<Matcher>(host.matcherSettings, &host.formerSettings);
    MatchTableRecord record;
    // The record points straight at a cache owned by host.caches, so a reset that drops the caches
    // must drop the records with them.
    record.cacheA = host.caches[0].get();
    record.cacheB = host.caches[0].get();
    record.rates.roughShift = 12;
    record.rates.grade = 0.9f;
    record.rates.valid = 1;
    record.valid = 1;
    record.rescued = 1;
    host.matcher->table.addRecord(record);
    host.placer = std::make_unique<Placer>(host.placerSettings);
    host.stageCounter = 3;
    host.syncExecuted = true;
    host.syncSaved = true;
    host.audioSyncIteration = 5;

    host.resetSynchroResults();
    EXPECT_FALSE(link->finished);
    EXPECT_EQ(wrapper->syncState, 0);
    EXPECT_EQ(wrapper->synchroCrossRatio, 0.0f);
    EXPECT_TRUE(wrapper->syncedClips.empty());
    EXPECT_TRUE(host.blockedClips.empty());
    ASSERT_EQ(host.matcher->table.records.size(), 1u);
    const MatchTableRecord& kept = host.matcher->table.records[0];
    EXPECT_EQ(kept.valid, 0);
    EXPECT_EQ(kept.rescued, 0);
    EXPECT_EQ(kept.rates.valid, 0);
    EXPECT_EQ(kept.rates.grade, 0.0f);
    EXPECT_EQ(kept.rates.roughShift, 12) << "shifts survive a results reset";
    EXPECT_EQ(host.caches.size(), 1u);
    EXPECT_EQ(host.stageCounter, 3);
    EXPECT_TRUE(host.isSyncSaved());
    EXPECT_FALSE(host.isSyncExecuted());
    EXPECT_EQ(host.audioSyncIteration, 0);
    EXPECT_EQ(host.collapsedSourceLinks.size(), 1u) << "working sets stay until a full reset";

    // The stop request is set so that the check of stopRequested below shows reset clearing it.
    // After reset, wrapper and kept refer to objects that are gone and must not be used.
    host.stop();
    host.reset();
    EXPECT_TRUE(host.caches.empty());
    EXPECT_TRUE(host.synchroClips.empty());
    EXPECT_TRUE(host.collapsedSourceLinks.empty());
    EXPECT_TRUE(host.audioSyncPairFlags.empty());
    EXPECT_EQ(host.stageCounter, 0);
    EXPECT_FALSE(host.isSyncSaved());
    EXPECT_FALSE(host.stopRequested);
    EXPECT_EQ(host.placer, nullptr);
    ASSERT_NE(host.matcher, nullptr) << "the matcher is kept, only cleared";
    EXPECT_TRUE(host.matcher->table.records.empty());
}

// The expected duration comes from updateDuration on a second sequence with an identical clip, so
// no fixed number is needed. The null call must simply return.
TEST(HostClassic, PostSyncFixUpdatesTheSequenceLength)
{
    Project project;
    Sequence* seq = project.addSequence("S");
    Clip* c = project.addClip(Clip::create(MediaTypeAudio));
    c->start = 100;
    c->length = 50;
    seq->addAudioTrack()->addClip(c, -1);
    PlacerSettings settings;
    Placer placer(settings);
    EXPECT_EQ(placer.placedGroupCounter, 0);
    placer.fixAfterSync(seq);
    placer.fixAfterSync(nullptr);
    Sequence expected("E");
    Clip* e = project.addClip(Clip::create(MediaTypeAudio));
    e->start = 100;
    e->length = 50;
    expected.addAudioTrack()->addClip(e, -1);
    expected.updateDuration();
    EXPECT_EQ(seq->duration, expected.duration);
    // Without this check, two durations both left at zero would pass as equal.
    EXPECT_GT(seq->duration, 0);
}

} // namespace
