// Engines 2 and 3 through the sync driver on a small generated shoot: their log lines in order,
// the experimental switches during the run and the environment after it, and the failing runs.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enginev2/GrokEngine.h"
#include "enginev2/GrokProfile.h"
#include "enginev2/SyncEngineV2.h"
#include "model/Log.h"
#include "model/Project.h"
#include "tests/support/CacheTempDir.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;
namespace fs = std::filesystem;

namespace {

using Env = std::array<std::optional<std::string>, 3>;

// Takes a snapshot of the three switches, in the order of GrokProfile::kVariables. An unset
// variable becomes nullopt and an empty one an empty string, so the two stay distinct. The values
// are copied because a later setenv may invalidate the pointer from getenv.
Env readEnv()
{
    Env e;
    for (size_t i = 0; i < e.size(); ++i)
        if (const char* v = std::getenv(GrokProfile::kVariables[i]))
            e[i] = v;
    return e;
}

// The inverse of readEnv: slots without a value are removed from the environment, so writeEnv({})
// clears all three switches.
void writeEnv(const Env& e)
{
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i])
            ::setenv(GrokProfile::kVariables[i], e[i]->c_str(), 1);
        else
            ::unsetenv(GrokProfile::kVariables[i]);
    }
}

// Values are put in quotes so that an empty one reads as "" in a failure message and not as unset.
std::string show(const Env& e)
{
    std::string s;
    for (const auto& v : e)
        s += v ? "\"" + *v + "\" " : "(unset) ";
    return s;
}

// Every log line of the run; the switches as they stand when the edge policy reports.
class RunLog {
public:
    // The log keeps a pointer to this object, so it cannot be copied, and it has to be alive
    // before the run starts. The destructor clears the sink for everybody, so two RunLogs must not
    // overlap.
    RunLog() { Log::setSink(&RunLog::sink, this); }
    ~RunLog() { Log::setSink(nullptr, nullptr); }
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    std::vector<std::string> lines;
    // Stays empty until a run reaches the edge policy. If that line comes more than once, the last
    // snapshot counts.
    std::optional<Env> duringRun;

    // Index of the first line from `from` on that starts with `prefix`; -1 when none.
    int find(const std::string& prefix, int from = 0) const
    {
        // A `from` of -1 turns into the largest size_t, so the loop does not start and the result
        // is -1 again. Searches can therefore be chained, and one miss carries through to the end.
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }

private:
    // A static function, because the sink is a plain function pointer; ctx brings back the object
    // given to setSink.
    static void sink(const char* line, void* ctx)
    {
        auto* self = static_cast<RunLog*>(ctx);
        self->lines.emplace_back(line);
        // The environment is read while the log call is still in progress, and so from inside the
        // run, before the engine puts it back.
        if (self->lines.back().find("[V2 EDGE ACCEPT]") != std::string::npos)
            self->duringRun = readEnv();
    }
};

const std::string kBanner = "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90";
const std::string kGrokOn = "[INF] [GROK] Re divoriza-shadow stages enabled: fingerprint_v2 + rough_windows_v3";

// A recorder and a camera over one short event.
Shoot smallShoot()
{
    // Built anew on each call, so the suite can change the paths of its broken copy without
    // touching the good shoot.
    Shoot s;
    s.name = "small";
    s.sources = 2;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 40.0, 48000, 1, 11)));
    s.takes.push_back(cameraTake("camA_001.mov", 1, TakeFormat::PcmMov, take(6.2, 25.0, 48000, 2, 21)));
    return s;
}

// Writes the shoot once for the whole suite and shares it between the tests. SetUp and TearDown
// isolate the tests from each other by clearing the three switches before a test and restoring
// them after it.
class EngineV2Run : public ::testing::Test {
protected:
    // A failure here leaves s_shoot null, either because it was never made or because it is reset,
    // and the check in SetUp then fails the tests that follow.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<ts::CacheTempDir>("v2_run");
        if (!s_dir->ok())
            return;
        s_shoot = std::make_unique<Shoot>(smallShoot());
        std::string error;
        if (!writeTakes(*s_dir, *s_shoot, &error) || !writeTimeline(s_dir->file("small.xml"), *s_shoot))
            s_shoot.reset();
        // The same timeline over files that are not media.
        Shoot broken = smallShoot();
        broken.name = "broken";
        for (Take& t : broken.takes) {
            // The files exist but hold plain text, so the run gets as far as opening them and
            // fails there and not on a missing path.
            t.path = s_dir->file("broken_" + t.fileName);
            std::ofstream(t.path) << "not a media file\n";
        }
        writeTimeline(s_dir->file("broken.xml"), broken);
    }
    static void TearDownTestSuite()
    {
        // The shoot goes first, while the directory that holds its files still exists.
        s_shoot.reset();
        s_dir.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_shoot) << "shoot not written";
        TarveloSync::clearCancel();
        ::unsetenv("TARVELO_PLACE_MATCH_RULES");
        ::unsetenv("TARVELO_ITERATIVE_GROUPS");
        // The switches are saved before they are cleared, otherwise TearDown would restore the
        // cleared state.
        m_saved = readEnv();
        writeEnv({});
    }
    // TearDown also runs when an ASSERT has ended the test early, so the restore does not depend
    // on the outcome.
    void TearDown() override { writeEnv(m_saved); }

    // Runs one sync at quality 4 through the driver. The output name comes from the tag, so runs
    // whose outputs are compared later need different tags.
    static TarveloSyncResult sync(const std::string& timeline, int engine, const std::string& tag)
    {
        TarveloSyncRequest r;
        r.inputPath = s_dir->file(timeline);
        r.outputPath = s_dir->file(tag + ".out.xml");
        r.engine = engine;
        r.quality = 4;
        return TarveloSync::run(r);
    }

    static std::unique_ptr<ts::CacheTempDir> s_dir;
    static std::unique_ptr<Shoot> s_shoot;
    Env m_saved;
};

// Static data members declared in the class still need a definition outside it.
std::unique_ptr<ts::CacheTempDir> EngineV2Run::s_dir;
std::unique_ptr<Shoot> EngineV2Run::s_shoot;

}  // namespace

TEST_F(EngineV2Run, EngineTwoLogsItsStepsInOrder)
{
    RunLog log;
    const TarveloSyncResult r = sync("small.xml", 2, "order2");
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(r.clips.size(), 2u);
    for (const auto& clip : r.clips)
        EXPECT_TRUE(clip.synced) << clip.clipName;
    // Each search starts at the line found before it, so a step logged too early is not found and
    // its index is -1, which fails the comparisons below.
    const int start = log.find("[INF] " + kBanner + " SyncEngine V2: starting sync pipeline " + kBanner);
    ASSERT_GE(start, 0);
    const int grok = log.find(kGrokOn, start);
    const int matching = log.find("[INF] ROUGH MATCHING...", grok);
    const int edges = log.find("[INF] [V2 EDGE ACCEPT] policyAccepted=", matching);
    const int iterative = log.find("[INF] [V2 ITERATIVE SYNC] iterations=", edges);
    const int done = log.find("[INF] " + kBanner + " SyncEngine V2: sync pipeline complete " + kBanner, iterative);
    // The profile line must follow the banner at once, with nothing logged between them.
    EXPECT_EQ(grok, start + 1);
    EXPECT_GT(matching, grok);
    EXPECT_GT(edges, matching);
    EXPECT_GT(iterative, edges);
    EXPECT_GT(done, iterative);
    // The index is used for a lookup next, so a missing line has to end the test here.
    ASSERT_GE(edges, 0);
    // The host's default grade threshold 0.5 gives a minimum grade of 0.63.
    EXPECT_NE(log.lines[static_cast<size_t>(edges)].find(" minGrade=0.630 total="), std::string::npos)
        << log.lines[static_cast<size_t>(edges)];
    // Quality 4 without TARVELO_ITERATIVE_GROUPS: the iterative groups only with track place.
    ASSERT_GE(iterative, 0);
    const std::string& it = log.lines[static_cast<size_t>(iterative)];
    // Whether track place was on is read from the line itself. The test accepts either and checks
    // that the groups setting agrees with it.
    const bool trackPlace = it.find("trackPlace=1") != std::string::npos;
    EXPECT_NE(it.find(trackPlace ? "useIterativeGroups=1" : "useIterativeGroups=0"), std::string::npos) << it;
    // One profile: its line once, and no engine 3 banner.
    int grokLines = 0;
    for (const auto& l : log.lines)
        grokLines += l == kGrokOn;
    EXPECT_EQ(grokLines, 1);
    // The prefix stops after the engine's name, so both its start and its completion banner would
    // be caught.
    EXPECT_EQ(log.find("[INF] " + kBanner + " GROK Engine"), -1);
}

TEST_F(EngineV2Run, EngineThreeWrapsEngineTwoInItsProfile)
{
    RunLog log;
    const TarveloSyncResult r = sync("small.xml", 3, "order3");
    ASSERT_TRUE(r.success) << r.message;
    // Lines logged before the first profile line, for instance while the input is read, are
    // skipped.
    const int outer = log.find(kGrokOn);
    ASSERT_GE(outer, 0);
    // The profile line is expected twice: once from engine 3 before its banner and once from
    // engine 2, which it runs inside.
    const std::vector<std::string> expected = {
        kGrokOn,
        "[INF] " + kBanner + " GROK Engine: starting Re divoriza-parity pipeline " + kBanner,
        "[INF] [GROK] Policy path = Engine V2 (direct-sync / iterative groups); match stages = Re divoriza "
        "fingerprint V2 + rough V3",
        "[INF] " + kBanner + " SyncEngine V2: starting sync pipeline " + kBanner,
        kGrokOn,
    };
    // Checked first so that the loop below cannot index past the end of the log.
    ASSERT_GE(log.lines.size(), static_cast<size_t>(outer) + expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(log.lines[static_cast<size_t>(outer) + i], expected[i]) << i;
    const int v2done = log.find("[INF] " + kBanner + " SyncEngine V2: sync pipeline complete " + kBanner, outer);
    // The search starts at the end of engine 2, so engine 3 must report completion after it.
    const int grokDone = log.find("[INF] " + kBanner + " GROK Engine: sync complete " + kBanner, v2done);
    EXPECT_GT(v2done, outer);
    EXPECT_GT(grokDone, v2done);
}

// The three switches read "1" where they were unset and keep their own values where set, during
// the run; afterwards, and after a failing run, the environment is as it was.
TEST_F(EngineV2Run, SwitchesHoldDuringTheRunAndGoBackAfter)
{
    struct Case {
        const char* name;
        Env before;
        Env during;
    };
    const std::optional<std::string> one = std::string("1");
    // An empty string counts as set: in the last row the second switch has to stay empty and must
    // not become "1".
    const std::vector<Case> cases = {
        {"none set", {}, {one, one, one}},
        {"rough windows off", {std::nullopt, std::string("0"), std::nullopt}, {one, std::string("0"), one}},
        {"all set, one empty",
         {std::string("yes"), std::string(""), std::string("2")},
         {std::string("yes"), std::string(""), std::string("2")}},
    };
    for (const Case& c : cases) {
        for (const int engine : {2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", engine " + std::to_string(engine));
            // Set again for each engine, so that a run which failed to restore the switches cannot
            // affect the next one.
            writeEnv(c.before);
            {
                // The inner scope ends this RunLog before the next one is made. Otherwise its
                // destructor would clear the sink of the newer one.
                RunLog log;
                const TarveloSyncResult r = sync("small.xml", engine, "env" + std::to_string(engine));
                EXPECT_TRUE(r.success) << r.message;
                // Without the edge line there is no snapshot, and reading an empty optional would
                // be undefined.
                ASSERT_TRUE(log.duringRun.has_value());
                EXPECT_EQ(*log.duringRun, c.during) << show(*log.duringRun);
            }
            EXPECT_EQ(readEnv(), c.before) << show(readEnv());

            RunLog failing;
            const TarveloSyncResult bad = sync("broken.xml", engine, "envbad" + std::to_string(engine));
            EXPECT_FALSE(bad.success);
            EXPECT_EQ(bad.message, "Sync failed");
            // The failing run leaves by another path than the good one, so the restore is checked
            // there too.
            EXPECT_EQ(readEnv(), c.before) << show(readEnv());
        }
    }
}

// Media that cannot be opened end the run as a failure, with each engine's own error line.
TEST_F(EngineV2Run, UnopenableMediaFailTheSync)
{
    // The errors come from the inside out: engine 2 reports first, then engine 3 that runs it, and
    // the driver last.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {2, {"[ERR] SyncEngine V2: matching pipeline failed", "[ERR] Sync failed"}},
        {3, {"[ERR] SyncEngine V2: matching pipeline failed", "[ERR] GROK Engine: sync failed", "[ERR] Sync failed"}},
    };
    for (const auto& [engine, errors] : cases) {
        SCOPED_TRACE(engine);
        RunLog log;
        // Must match the name that sync() builds from the same tag, or the check for a missing
        // output would prove nothing.
        const std::string out = s_dir->file("bad" + std::to_string(engine) + ".out.xml");
        const TarveloSyncResult r = sync("broken.xml", engine, "bad" + std::to_string(engine));
        EXPECT_FALSE(r.success);
        // A failure must not be reported as a cancelled run.
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.message, "Sync failed");
        EXPECT_FALSE(fs::exists(out));
        // After the media reader's line per file, the engines' own.
        std::vector<std::string> seen;
        // The reader's lines are only counted, by their prefix. There should be one for each of
        // the two takes.
        int unopened = 0;
        for (const auto& l : log.lines) {
            if (l.rfind("[ERR] Cannot open file ", 0) == 0)
                ++unopened;
            else if (l.rfind("[ERR] ", 0) == 0)
                seen.push_back(l);
        }
        EXPECT_EQ(unopened, 2);
        // Comparing the whole list checks the order and also rules out any further error line.
        EXPECT_EQ(seen, errors);
        EXPECT_EQ(log.find("[INF] " + kBanner + " SyncEngine V2: sync pipeline complete"), -1);
    }
}

// Same input, same output: a cold run (fingerprints formed) and a warm one (read from the peak
// files) write byte-identical timelines.
TEST_F(EngineV2Run, RunsRepeatByteForByte)
{
    // Opened in binary so that no line ending is changed. A file that cannot be opened gives an
    // empty string.
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const int engine : {2, 3}) {
        SCOPED_TRACE(engine);
        // Dropping the cache makes the first run cold. It is kept between the two runs, so the
        // second can read what the first one stored.
        fs::remove_all(s_dir->file("cache"));
        const std::string tag = "repeat" + std::to_string(engine);
        ASSERT_TRUE(sync("small.xml", engine, tag + "a").success);
        ASSERT_TRUE(sync("small.xml", engine, tag + "b").success);
        const std::string a = slurp(s_dir->file(tag + "a.out.xml"));
        // Two missing outputs would both read as empty and compare equal, so the first is checked
        // for content.
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, slurp(s_dir->file(tag + "b.out.xml")));
    }
}

// A project without sequences is nothing to sync: the run says so and succeeds, under either engine.
TEST_F(EngineV2Run, NoSequenceIsNoFailure)
{
    for (const int engine : {2, 3}) {
        SCOPED_TRACE(engine);
        Project project;
        SynchroSettings settings;
        settings.engineVersion = engine;
        RunLog log;
        // The engines are called directly, without the driver and its files.
        const bool ok = engine == 2 ? SyncEngineV2(settings, &project).run() : GrokEngine(settings, &project).run();
        EXPECT_TRUE(ok);
        // Engine 3 works through engine 2, but the caller's settings must still hold the number
        // they came with.
        EXPECT_EQ(settings.engineVersion, engine);
        // The same line is expected from both engines, as engine 3 passes the work on to engine 2.
        EXPECT_GE(log.find("[INF] SyncEngine V2: no sequences to sync"), 0);
        EXPECT_EQ(log.find("[INF] [V2 EDGE ACCEPT]"), -1);
        // SetUp has cleared the switches, so they must be unset again even though the run ended
        // early.
        EXPECT_EQ(readEnv(), Env{});
    }
}

// This test does not use the fixture, so it saves and restores its variable itself.
TEST(EngineV2Grouping, IterativeGroupsByQualityAndEnvironment)
{
    const char* old = std::getenv("TARVELO_ITERATIVE_GROUPS");
    // Copied into a string because the setenv calls below may invalidate the pointer. nullopt
    // records that the variable was unset, which is not the same as empty.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    struct Case {
        const char* env;  // null: unset
        int quality;
        bool on;
    };
    // Unset, the quality decides: 1 and 3 are on, 4 and 5 off. Once set, the variable overrules
    // it: "0" and "00" switch off, while other values switch on, even an empty string or "no".
    const Case cases[] = {
        {nullptr, 1, true}, {nullptr, 3, true}, {nullptr, 4, false}, {nullptr, 5, false},
        {"0", 2, false},    {"0", 4, false},    {"00", 3, false},    {"1", 4, true},
        {"", 4, true},      {"no", 4, true},    {"1", 2, true},
    };
    for (const Case& c : cases) {
        if (c.env)
            ::setenv("TARVELO_ITERATIVE_GROUPS", c.env, 1);
        else
            ::unsetenv("TARVELO_ITERATIVE_GROUPS");
        EXPECT_EQ(SyncEngineV2::iterativeGroupsFor(c.quality), c.on)
            << (c.env ? c.env : "(unset)") << " quality " << c.quality;
    }
    // A failed EXPECT does not leave the test, so the restore is reached after wrong results as
    // well.
    if (saved)
        ::setenv("TARVELO_ITERATIVE_GROUPS", saved->c_str(), 1);
    else
        ::unsetenv("TARVELO_ITERATIVE_GROUPS");
}
