// The legacy place-match-rules road through the sync driver on small generated shoots: which
// road the switch selects, its stages and dumps, its match-table files, its early stops and
// the blocking of short media.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/CacheTempDir.h"
#include "tests/support/LogCapture.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "tests/synchro/FpTestUtil.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;
namespace fs = std::filesystem;
using fptest::folderEntries;
using fptest::readText;
using tarvelo::test::LogCapture;

namespace {

// A recorder and two camera takes it hears.
Shoot smallShoot()
{
    // The lengths make the pairs: the recorder spans 0 to 30 s, camA 4.2 to 16.2 s and camB 14.0
    // to 26.0 s, so the cameras also share 2.2 s with each other.
    Shoot s;
    s.name = "small";
    s.sources = 3;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 30.0, 48000, 1, 11)));
    s.takes.push_back(cameraTake("camA_001.wav", 1, TakeFormat::Wav16, take(4.2, 12.0, 48000, 1, 21)));
    s.takes.push_back(cameraTake("camB_001.wav", 2, TakeFormat::Wav16, take(14.0, 12.0, 48000, 1, 31)));
    return s;
}

// Null and "" are different cases: null removes the variable, while "" leaves it set but empty. An
// existing value is overwritten.
void setOrUnset(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// Environment switches are set in set-up only, before any run starts its worker threads.
class LegacyRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no run starts without its
        // folder; TearDown still runs.
        ASSERT_TRUE(dir.ok());
        // The cancel request is static state shared by the whole process; one left over from an
        // earlier test would stop this run.
        TarveloSync::clearCancel();
        legacy.emplace("TARVELO_PMR_LEGACY", "1");
    }
    void TearDown() override
    {
        TarveloSync::clearCancel();
        legacy.reset();
    }

    // Writes the media first, then the timeline over it, and returns the timeline's path. The
    // checks are EXPECT because ASSERT needs a function that returns void, so a failed write is
    // reported but the caller goes on. Tests read Take::path only after this call.
    std::string write(Shoot& shoot)
    {
        std::string error;
        EXPECT_TRUE(writeTakes(dir, shoot, &error)) << error;
        const std::string input = dir.file(shoot.name + ".xml");
        EXPECT_TRUE(writeTimeline(input, shoot));
        return input;
    }
    // The tag keeps several runs of one test apart: "first" gives first.out.xml and first-dumps.
    // The engine number is the same for every run, so the road depends on the environment switch
    // alone.
    TarveloSyncRequest request(const std::string& input, int quality, const std::string& tag,
                               bool cache = false) const
    {
        TarveloSyncRequest r;
        r.inputPath = input;
        r.outputPath = dir.file(tag + ".out.xml");
        r.stageDumpDir = dir.file(tag + "-dumps");
        r.engine = 4;
        r.quality = quality;
        r.usePeakCache = cache;
        return r;
    }
    // Collects the .ml files at any depth below the cache folder. A folder that does not exist
    // gives an empty list, and the error_code overload turns a failed opening into an empty walk
    // instead of an exception.
    std::vector<std::string> matchTableFiles() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        const fs::path root = dir.file("cache");
        if (!fs::exists(root, ec))
            return out;
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            if (e.path().extension() == ".ml")
                out.push_back(e.path().string());
        return out;
    }

    ts::CacheTempDir dir{"legacy-run"};  // the cache while the test runs
    // Optional, so that the variable is set in SetUp after the folder check and let go in TearDown
    // at a fixed point, before the folder goes.
    std::optional<ts::EnvVar> legacy;
};

} // namespace

// Quality 0 must stop after placing. The dump number shows the shorter path: placing is stage 02
// here but 03 at quality 3, where opening the media comes before it.
TEST_F(LegacyRun, QualityZeroOnlyPlaces)
{
    Shoot shoot = smallShoot();
    const std::string input = write(shoot);
    LogCapture log;
    const TarveloSyncRequest r = request(input, 0, "q0");
    const TarveloSyncResult result = TarveloSync::run(r);
    ASSERT_TRUE(result.success) << result.message;
    // The whole list is compared, so an extra stage fails the test just as a missing one does.
    EXPECT_EQ(folderEntries(r.stageDumpDir), (std::vector<std::string>{"00_pmr_initial.json",
                                                                       "01_pmr_verify_file_paths.json",
                                                                       "02_pmr_place.json"}));
    EXPECT_TRUE(log.has("[INF] ═══ PLACE_MATCH_RULES: starting (quality=0) ═══"));
    EXPECT_TRUE(log.has("[INF] ═══ PLACE_MATCH_RULES: quality 0 place-only complete ═══"));
    EXPECT_TRUE(log.contains("Placer: PLACE_MATCH_RULES complete groups="));
    EXPECT_FALSE(log.contains("Opening all media files"));
    EXPECT_FALSE(log.contains("verifyCorrectness"));
    EXPECT_FALSE(log.contains("[PLACE_MATCH_RULES ITER"));
    EXPECT_TRUE(fs::exists(r.outputPath));
}

TEST_F(LegacyRun, QualityThreeMatchesWritesMatchTablesAndReusesThem)
{
    Shoot shoot = smallShoot();
    const std::string input = write(shoot);
    // Both runs need the peak cache switched on, since the second has to find the tables the first
    // one wrote.
    const TarveloSyncRequest first = request(input, 3, "first", true);
    {
        // The inner scope ends this capture before the second run, so the counts further down see
        // the second run's lines only.
        LogCapture log;
        const TarveloSyncResult result = TarveloSync::run(first);
        ASSERT_TRUE(result.success) << result.message;
        for (const TarveloClipSyncState& c : result.clips)
            EXPECT_TRUE(c.synced) << c.clipName;
        EXPECT_EQ(folderEntries(first.stageDumpDir),
                  (std::vector<std::string>{"00_pmr_initial.json", "01_pmr_verify_file_paths.json",
                                            "02_pmr_open_all_media.json", "03_pmr_place.json",
                                            "04_pmr_form_caches.json", "05_pmr_audio_sync.json",
                                            "06_pmr_finish.json"}));
        EXPECT_TRUE(log.has("[INF] [PLACE_MATCH_RULES ITER 1] unfinished=3"));
        EXPECT_TRUE(log.contains("[INF] [PLACE_MATCH_RULES ITER 1] REMAIN="));
        // Joining three takes into one group needs two links, hence two direct syncs although
        // three pairs exist.
        EXPECT_EQ(log.containing("[INF] [ADD DIRECT SYNC apply-grade] ").size(), 2u);
        for (const Take& t : shoot.takes)
            EXPECT_TRUE(log.has("[INF] [PLACE_MATCH_RULES] " + t.fileName + " FINISHED")) << t.fileName;
        EXPECT_TRUE(log.has("[INF] ═══ PLACE_MATCH_RULES: complete ═══"));
        EXPECT_TRUE(log.contains("[MATCH 1/"));
    }
    // One table file for each take, three in all.
    EXPECT_EQ(matchTableFiles().size(), shoot.takes.size());

    // The second run reads every match from the files instead of comparing again, also the pair
    // of the cameras, whose entries the recorder's earlier rounds must not have dropped.
    const TarveloSyncRequest second = request(input, 3, "second", true);
    LogCapture log;
    const TarveloSyncResult result = TarveloSync::run(second);
    ASSERT_TRUE(result.success) << result.message;
    // Three takes make three pairs: recorder with camA, recorder with camB, and camA with camB.
    // Each load line stands for one record, so a dropped pair would bring the count below 3.
    EXPECT_EQ(log.containing("[INF] Matcher: loaded 1 cached records").size(), 3u);
    EXPECT_FALSE(log.contains("] start "));
    // The tags differ but the content must not: matches read from the files have to lead to the
    // same timeline, byte for byte.
    EXPECT_EQ(readText(first.outputPath), readText(second.outputPath));
}

TEST_F(LegacyRun, EveryFileMissingAborts)
{
    Shoot shoot = smallShoot();
    // The files are removed only after the timeline is written, so it still names them and the
    // path check is what finds them gone.
    const std::string input = write(shoot);
    for (const Take& t : shoot.takes)
        fs::remove(t.path);
    LogCapture log;
    const TarveloSyncRequest r = request(input, 3, "missing");
    const TarveloSyncResult result = TarveloSync::run(r);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Sync failed");
    for (const Take& t : shoot.takes)
        EXPECT_TRUE(log.has("[WRN] PLACE_MATCH_RULES: missing " + t.path)) << t.path;
    EXPECT_TRUE(log.has("[ERR] PLACE_MATCH_RULES: every file is missing — abort"));
    // The run ends right after the path check: its dump is still written, but no later stage and
    // no output file follow.
    EXPECT_EQ(folderEntries(r.stageDumpDir),
              (std::vector<std::string>{"00_pmr_initial.json", "01_pmr_verify_file_paths.json"}));
    EXPECT_FALSE(fs::exists(r.outputPath));
}

TEST_F(LegacyRun, ShortMediaIsBlockedOrHalfBlocked)
{
    Shoot shoot;
    shoot.name = "short";
    shoot.sources = 2;
    shoot.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 20.0, 48000, 1, 11)));
    // The lengths sit on both sides of the two limits, 2600 and 3000 ms. Each limit belongs to the
    // milder side: 2600 is half-blocked, not blocked, and 3000 is neither.
    for (double seconds : {2.599, 2.6, 2.999, 3.0}) {
        // The name carries the length in milliseconds, so 2.599 becomes cam_2599.wav and the log
        // lines below can be tied to a length.
        const std::string name = "cam_" + std::to_string(int(seconds * 1000)) + ".wav";
        shoot.takes.push_back(cameraTake(name, 1, TakeFormat::Wav16, take(5.0, seconds, 48000, 1, 21)));
    }
    const std::string input = write(shoot);
    LogCapture log;
    const TarveloSyncResult result = TarveloSync::run(request(input, 1, "short"));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_TRUE(log.has("[INF] [BLOCK] cam_2599.wav — no audio or < 2600 ms"));
    EXPECT_TRUE(log.has("[INF] [HALF-BLOCK] cam_2600.wav — < 3000 ms"));
    EXPECT_TRUE(log.has("[INF] [HALF-BLOCK] cam_2999.wav — < 3000 ms"));
    // "[BLOCK]" with its opening bracket does not occur inside "[HALF-BLOCK]", so the two counts
    // stay separate. One and two use up the three shorter takes, which leaves none for the 3000 ms
    // one.
    EXPECT_EQ(log.containing("[BLOCK]").size(), 1u);
    EXPECT_EQ(log.containing("[HALF-BLOCK]").size(), 2u);
    EXPECT_FALSE(log.contains("cam_3000.wav — <"));
    // A blocked link is never compared.
    for (const std::string& l : log.containing("[MATCH "))
        EXPECT_EQ(l.find("cam_2599.wav"), std::string::npos) << l;
}

TEST_F(LegacyRun, CancelInTheRoundsStops)
{
    Shoot shoot = smallShoot();
    const std::string input = write(shoot);
    // Cancels from inside the run: the sink sees each log line and asks for the stop when the
    // first round announces itself, which needs no timing or second thread. The destructor removes
    // the sink so that later tests do not cancel themselves.
    struct CancelAt {
        CancelAt() { Log::setSink(&CancelAt::sink, nullptr); }
        ~CancelAt() { Log::setSink(nullptr, nullptr); }
        static void sink(const char* line, void*)
        {
            if (std::string(line).find("[PLACE_MATCH_RULES ITER 1] unfinished=") != std::string::npos)
                TarveloSync::requestCancel();
        }
    };
    const TarveloSyncRequest r = request(input, 4, "cancel");
    TarveloSyncResult result;
    {
        // The sink must be in place before the run starts and gone before the checks, so the
        // result is declared outside this scope.
        CancelAt cancelAt;
        result = TarveloSync::run(r);
    }
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(fs::exists(r.outputPath));
    const std::vector<std::string> dumps = folderEntries(r.stageDumpDir);
    // Calling back() on an empty vector is undefined, so this has to be a fatal check.
    ASSERT_FALSE(dumps.empty());
    // The stop comes in round 1, after the caches were formed and before the audio sync stage
    // could write its dump 05.
    EXPECT_EQ(dumps.back(), "04_pmr_form_caches.json");
}

namespace {

struct SwitchCase {
    const char* value;  // nullptr: unset
    bool legacy;
};

class LegacySwitch : public LegacyRun, public ::testing::WithParamInterface<SwitchCase> {
protected:
    void SetUp() override
    {
        // The base set-up puts the switch to "1", so the case's own value has to be written after
        // it or every case would run the legacy road.
        LegacyRun::SetUp();
        setOrUnset("TARVELO_PMR_LEGACY", GetParam().value);
    }
};

} // namespace

// Quality 0 is enough, because each road names itself in its starting line. The two checks are
// opposites, so a run that logs both roads or neither fails.
TEST_P(LegacySwitch, SelectsTheRoad)
{
    Shoot shoot = smallShoot();
    const std::string input = write(shoot);
    LogCapture log;
    const TarveloSyncResult result = TarveloSync::run(request(input, 0, "switch"));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(log.contains("═══ PLACE_MATCH_RULES: starting (quality=0) ═══"), GetParam().legacy);
    EXPECT_EQ(log.contains("═══ PLACE_MATCH_RULES (rules engine): starting"), !GetParam().legacy);
}

// The value is not read as a plain number: "07" leaves the legacy road off although it is not
// zero, and "yes" turns it on. Unset and empty both mean off.
INSTANTIATE_TEST_SUITE_P(Values, LegacySwitch,
                         ::testing::Values(SwitchCase{nullptr, false}, SwitchCase{"", false},
                                           SwitchCase{"0", false}, SwitchCase{"07", false},
                                           SwitchCase{"1", true}, SwitchCase{"yes", true}));
