/*
 * Runs Matcher over pairs of fingerprint caches and checks what it compares, in which order, and
 * what it rejects, logs and remembers. Most tests build caches in memory through a rig, queue
 * pairs, call runAll, then read the record table and the captured log. A run empties the queue,
 * while the table lives on until reset, so a test that compares the same pair twice must reset in
 * between. The fixture instead writes WAV files and goes through SynchroEngine, so results can
 * pass from one run to the next through cache files. The cancel flag is global to the process, and
 * both kinds of setup clear it before use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "model/Log.h"
#include "model/Project.h"
#include "synchro/SynchroEngine.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/rules/MatchSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "xml/TarveloSync.h"
#include "MatchLogLines.h"
#include "ShootOnDisk.h"

using classic_test::matchStartLines;
using tarvelo::test::LogCapture;

namespace {

// Formed caches over media that exist only in memory; the cache files stay off.
struct RunRig {
    // The link is built from the file pointer and the cache from the link pointer. Members are
    // destroyed in reverse order, so the cache goes first and the file last; keep this order.
    struct Media {
        std::unique_ptr<MediaFile> file;
        std::unique_ptr<MediaLink> link;
        std::unique_ptr<SynchroCache> cache;
    };

    // Cleared here and again in the destructor, because a test that cancels its run would
    // otherwise leave the flag set for whichever test follows in the same process.
    RunRig()
    {
        settings.useCacheFiles = false;
        g_tarveloCancel.store(false);
    }
    ~RunRig() { g_tarveloCancel.store(false); }

    // Returns a pointer that the rig owns; it stays valid while the rig lives, since growing the
    // media vector moves the owning pointers and not the Media objects. Names may repeat, as the
    // caches are told apart by pointer and media id.
    SynchroCache* add(const std::string& name, int words = 64)
    {
        auto m = std::make_unique<Media>();
        m->file = std::make_unique<MediaFile>("/mem/" + name);
        m->file->hasAudio = true;
        // Roughly 20 ms for a word, so the default 64 words make a clip of 1.28 s.
        m->file->durationSeconds = words * 0.02;
        m->link = std::make_unique<MediaLink>(m->file.get());
        m->cache = std::make_unique<SynchroCache>(m->link.get());
        // The seed is the clip's position plus one: the first clip uses 1, the second 2. Clips
        // therefore differ from each other, yet each test run sees the same words.
        std::mt19937 rng(static_cast<unsigned>(media.size() + 1));
        m->cache->words.resize(static_cast<size_t>(words));
        // Setting the lowest bit keeps a word from ever being zero.
        for (uint32_t& w : m->cache->words)
            w = rng() | 1u;
        // Without this flag the matcher would skip the pair with a warning, as the test with an
        // unformed cache shows.
        m->cache->formed = true;
        media.push_back(std::move(m));
        return media.back()->cache.get();
    }

    // Every pair of the caches, in the order they were added.
    void queueAllPairs(double priority = 1.0)
    {
        for (size_t i = 0; i < media.size(); ++i)
            for (size_t j = i + 1; j < media.size(); ++j)
                matcher.addPairToQueue(media[i]->cache.get(), media[j]->cache.get(), priority);
    }

    // Members are initialised in declaration order, so both settings objects must stand before the
    // matcher that is built from them. Tests change settings after construction and rely on the
    // next run seeing the change.
    MatcherSettings settings;
    SynchroFormerSettings former;
    Matcher matcher{settings, &former};
    std::vector<std::unique_ptr<Media>> media;
};

} // namespace

TEST(MatcherRun, RoundLimits)
{
    // One row is one run on a new rig. The number of clips fixes the queue: 5 clips give 5*4/2 =
    // 10 pairs and 6 clips give 15.
    struct Case {
        const char* what;
        bool coverage;
        int clips;
        int maxPairsPerRound;
        int maxTotalComparisons;
        int maxSearchRounds;
        int compared;
        int deferred; // -1: no deferred line
    };
    // A limit below 1 on pairs per round means opposite things in the two modes: the plain mode
    // then compares nothing, while coverage mode drops the limit and compares all 15. In the
    // coverage row with a total limit of 3, three of ten pairs run and seven are reported as
    // deferred.
    const Case cases[] = {
        {"no pairs per round", false, 5, 0, 30000, 3, 0, -1},
        {"negative pairs per round", false, 5, -1, 30000, 3, 0, -1},
        {"two pairs per round", false, 5, 2, 30000, 3, 2, -1},
        {"more than queued", false, 5, 2000, 30000, 3, 10, -1},
        {"total limit in coverage mode", true, 5, 2000, 3, 3, 3, 7},
        {"no total limit below 1", true, 5, 2000, 0, 3, 10, -1},
        {"pairs per round below 1 never defers", true, 6, 0, 30000, 0, 15, -1},
        // Cap 4: the last pair has two caches that had their four comparisons.
        {"both caches at the cap", true, 6, 1, 30000, 0, 14, 1},
        {"cap follows the search rounds", true, 6, 1, 30000, 3, 15, -1},
    };
    for (const Case& c : cases) {
        RunRig rig;
        rig.settings.prioritizeCoverage = c.coverage;
        rig.settings.maxPairsPerRound = c.maxPairsPerRound;
        rig.settings.maxTotalComparisons = c.maxTotalComparisons;
        rig.settings.maxSearchRounds = c.maxSearchRounds;
        for (int i = 0; i < c.clips; ++i)
            rig.add("clip" + std::to_string(i) + ".wav");
        rig.queueAllPairs();
        // Taken before the run, because runAll leaves the queue empty and the log lines count
        // against the size at the start.
        const size_t queued = rig.matcher.queue.size();
        LogCapture log;
        rig.matcher.runAll();
        // Pairs beyond a limit are dropped and not kept for a later run: with two pairs per round,
        // the other eight of ten are gone as well.
        EXPECT_TRUE(rig.matcher.queue.empty()) << c.what;
        EXPECT_EQ(static_cast<int>(rig.matcher.table.records.size()), c.compared) << c.what;
        EXPECT_EQ(matchStartLines(log), c.compared) << c.what;
        EXPECT_TRUE(log.has("[INF] Matcher: processed " + std::to_string(c.compared) + " pairs, " +
                            std::to_string(c.compared) + " total records"))
            << c.what;
        if (c.deferred >= 0) {
            EXPECT_TRUE(log.has("[INF] Matcher: deferred " + std::to_string(c.deferred) +
                                " low-priority pairs after coverage targets"))
                << c.what;
        } else {
            // The plain mode drops its surplus without a word, so a run that compares 2 of 10
            // pairs must not log a deferral either.
            EXPECT_FALSE(log.contains("deferred")) << c.what;
        }
        if (c.compared > 0) {
            // The total in the start line is the queued count, not the number that will run: with
            // a limit of two the first line still reads 1/10.
            EXPECT_TRUE(log.contains("[MATCH 1/" + std::to_string(queued) + "] start ")) << c.what;
        }
    }

    // The pair left over at the cap is the last one of the sorted queue.
    RunRig rig;
    rig.settings.prioritizeCoverage = true;
    rig.settings.maxPairsPerRound = 1;
    rig.settings.maxSearchRounds = 0;
    for (int i = 0; i < 6; ++i)
        rig.add("clip" + std::to_string(i) + ".wav");
    rig.queueAllPairs();
    rig.matcher.runAll();
    // Before pair 4-5 comes up, clip 4 has met clips 0 to 3 and so has clip 5, which makes four
    // comparisons each. An earlier pair such as 3-5 still runs: clip 3 is at four, but clip 5 has
    // had three, and one cache below the cap is enough.
    EXPECT_EQ(rig.matcher.table.find(rig.media[4]->cache.get(), rig.media[5]->cache.get()), nullptr);
}

TEST(MatcherRun, ComparedUnformedAndCancelledPairs)
{
    RunRig rig;
    SynchroCache* a = rig.add("a.wav");
    SynchroCache* b = rig.add("b.wav");
    SynchroCache* c = rig.add("c.wav");
    SynchroCache* d = rig.add("d.wav");
    d->formed = false;
    // Planted by hand with a recognisable shift, so that a repeated comparison would show up as a
    // changed value.
    MatchTableRecord known;
    known.cacheA = a;
    known.cacheB = b;
    known.rates.roughShift = 77;
    rig.matcher.table.addRecord(known);

    // Queued in the opposite order to the planted record: the lookup has to treat (b, a) and (a,
    // b) as the same pair.
    rig.matcher.addPairToQueue(b, a, 1.0); // already compared
    rig.matcher.addPairToQueue(a, d, 1.0); // d is not formed
    // A null cache is handled like an unformed one, which is why two warnings are expected below.
    rig.matcher.addPairToQueue(nullptr, c, 1.0);
    rig.matcher.addPairToQueue(a, c, 1.0);
    LogCapture log;
    rig.matcher.runAll();
    EXPECT_EQ(log.containing("[WRN] Skipping unformed cache pair").size(), 2u);
    EXPECT_EQ(matchStartLines(log), 1);
    // The pair is last of four in the queue but is numbered 1, as skipped pairs do not advance the
    // counter. The shifts are all positions at which two 64-word caches overlap by at least one
    // word: 64 + 64 - 1 = 127.
    EXPECT_TRUE(log.contains("[INF] [MATCH 1/4] start a.wav(64) <-> c.wav(64) priority=1.00 quality=2 shifts=127"));
    EXPECT_TRUE(log.contains("[INF] [MATCH 1/4] done a.wav <-> c.wav in "));
    // The two totals differ because the planted record counts as part of the table but not as work
    // done in this run.
    EXPECT_TRUE(log.has("[INF] Matcher: processed 1 pairs, 2 total records"));
    EXPECT_EQ(rig.matcher.table.records[0].rates.roughShift, 77) << "a known pair keeps its record";
    EXPECT_EQ(rig.matcher.table.records[1].cacheA, a);
    EXPECT_EQ(rig.matcher.table.records[1].rescued, 0);

    // A cancelled run compares nothing and still empties its queue.
    rig.matcher.addPairToQueue(b, c, 1.0);
    g_tarveloCancel.store(true);
    log.clear();
    rig.matcher.runAll();
    EXPECT_EQ(matchStartLines(log), 0);
    EXPECT_TRUE(rig.matcher.queue.empty());
    EXPECT_TRUE(log.has("[INF] Matcher: processed 0 pairs, 2 total records"));

    // In coverage mode too.
    rig.settings.prioritizeCoverage = true;
    rig.matcher.addPairToQueue(b, c, 1.0);
    log.clear();
    rig.matcher.runAll();
    EXPECT_EQ(matchStartLines(log), 0);
    EXPECT_TRUE(rig.matcher.queue.empty());
    EXPECT_TRUE(log.has("[INF] Matcher: processed 0 pairs, 2 total records"));
}

TEST(MatcherRun, CoverageOrderAndQueueLines)
{
    // Coverage mode sorts by higher priority, then by higher quality, then by media id. The pairs
    // are queued out of that order on purpose, so the log and the records can prove the sort.
    RunRig rig;
    rig.settings.prioritizeCoverage = true;
    SynchroCache* x = rig.add("x.wav", 10);
    SynchroCache* y = rig.add("y.wav", 20);
    SynchroCache* z = rig.add("z.wav", 30);
    SynchroCache* twin = rig.add("y.wav", 5); // a later id than z, same name as y
    rig.matcher.addPairToQueue(x, y, 1.0);
    rig.matcher.addPairToQueue(z, twin, 1.0);
    // This form gives the quality directly, here 1, while the short form used for the other pairs
    // yields 2. The pair still comes first, because priority 3.00 outranks any difference in
    // quality.
    rig.matcher.addPairToQueue(y, z, {0, 5}, {0, 5}, 1, 3.0);
    rig.matcher.addPairToQueue(x, z, {0, 5}, {0, 5}, 1, 1.0); // lower quality than x-y
    rig.matcher.addPairToQueue(x, twin, 2.0);
    // Eleven fillers, at positions 4 to 14, are chained into ten neighbouring pairs. With the five
    // pairs above this makes 15, more than the queue listing shows, and priority 0.5 keeps them
    // behind the pairs under test.
    for (int i = 0; i < 11; ++i)
        rig.add("pad" + std::to_string(i) + ".wav", 1);
    for (int i = 4; i < 14; ++i)
        rig.matcher.addPairToQueue(rig.media[i]->cache.get(), rig.media[i + 1]->cache.get(), 0.5);

    LogCapture log;
    rig.matcher.runAll();
    const std::vector<std::string> queueLines = log.containing("[MATCH QUEUE ");
    ASSERT_EQ(queueLines.size(), 12u) << "only the first twelve are shown";
    // With 20 and 30 words there are 20 + 30 - 1 = 49 shifts.
    EXPECT_EQ(queueLines[0], "[INF] [MATCH QUEUE 1/15] y.wav(20) <-> z.wav(30) priority=3.00 quality=1 "
                             "shifts=49 roughWork=588");
    EXPECT_NE(queueLines[1].find("] x.wav(10) <-> y.wav(5) priority=2.00 quality=2"), std::string::npos);
    EXPECT_NE(queueLines[2].find("] x.wav(10) <-> y.wav(20) priority=1.00 quality=2"), std::string::npos);
    EXPECT_NE(queueLines[3].find("] z.wav(30) <-> y.wav(5) priority=1.00 quality=2"), std::string::npos)
        << "by the media id of a before that of b";
    EXPECT_NE(queueLines[4].find("] x.wav(10) <-> z.wav(30) priority=1.00 quality=1"), std::string::npos);
    EXPECT_NE(queueLines[5].find("] pad0.wav(1) <-> pad1.wav(1) priority=0.50"), std::string::npos);
    // The listing stops at twelve lines but the comparisons do not: all 15 pairs get a record.
    ASSERT_EQ(rig.matcher.table.records.size(), 15u);
    EXPECT_EQ(rig.matcher.table.records[0].cacheA, y) << "records follow the sorted order";
    EXPECT_EQ(rig.matcher.table.records[3].cacheA, z);
}

TEST(MatcherRun, LearnedOffsetsFollowThePairsOrder)
{
    RunRig rig;
    SynchroCache* a = rig.add("a.wav", 2000);
    SynchroCache* b = rig.add("b.wav", 2000);
    MediaFile* fa = rig.media[0]->file.get();
    MediaFile* fb = rig.media[1]->file.get();
    fa->containerCreationMs = 1700000000000;
    fb->containerCreationMs = 1700000000000 + 2000; // 100 words later at 11025 Hz, hop 220
    // The key is an ordered pair of media ids, so an entry for (a, b) is not found when the pair
    // is queued as (b, a).
    rig.matcher.learnedOffsets[{static_cast<int>(fa->id), static_cast<int>(fb->id)}] = 7;

    LogCapture log;
    rig.matcher.addPairToQueue(a, b, 1.0);
    rig.matcher.runAll();
    EXPECT_TRUE(log.has("[INF] [PROXIMITY] Applying learned offset 7 for a.wav <-> b.wav"));
    // The centre is 2 s * 11025 / 220 = 100.2, cut to 100 words, and the learned offset moves it
    // to 100 + 7 = 107.
    EXPECT_TRUE(log.has("[INF] [PROXIMITY PASS] a.wav <-> b.wav center=100 (adj=107) window=6013"));

    // Needed because a pair that already has a record is skipped, in either order, and no
    // proximity line would be logged.
    rig.matcher.reset();
    log.clear();
    rig.matcher.addPairToQueue(b, a, 1.0);
    rig.matcher.runAll();
    EXPECT_FALSE(log.contains("Applying learned offset")) << "the offset belongs to (a, b) only";
    // Swapping the pair flips the sign of the time difference. No learned offset applies, so the
    // adjusted centre stays at -100.
    EXPECT_TRUE(log.has("[INF] [PROXIMITY PASS] b.wav <-> a.wav center=-100 (adj=-100) window=6013"));

    // Without both creation times there is no proximity pass.
    rig.matcher.reset();
    log.clear();
    // Zero stands for an unknown creation time. One missing time is enough to drop the proximity
    // pass, but the pair is still compared and gets its record.
    fb->containerCreationMs = 0;
    rig.matcher.addPairToQueue(a, b, 1.0);
    rig.matcher.runAll();
    EXPECT_FALSE(log.contains("PROXIMITY"));
    EXPECT_EQ(rig.matcher.table.records.size(), 1u);
}

namespace {

// Recordings of one event written as WAV files, opened and fingerprinted by the engine host,
// with a private cache folder.
class GeneratedShoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder must exist before the cache directory is pointed into it. The override is set
        // before any engine is created, so both runs of a test share one private cache location.
        ASSERT_TRUE(dir.ok());
        cacheDir.emplace("TARVELO_CACHE_DIR", dir.file("cache"));
        g_tarveloCancel.store(false);
    }
    // The override ends here, while the temporary folder still exists, as the folder is a member
    // and is removed later with the fixture.
    void TearDown() override { cacheDir.reset(); }

    std::string record(const std::string& name, double offsetSec, double seconds)
    {
        return classic_test::writeEventWav(dir, name, offsetSec, seconds);
    }

    // One run of the matcher over every pair of the project's caches, as a fresh sync would.
    std::vector<MatchTableRecord> runOnce(Project& project)
    {
        SynchroSettings settings;
        settings.qualityLevel = 4;
        SynchroEngine host(settings, &project);
        EXPECT_TRUE(host.openAllMedia());
        host.formSynchroCaches();
        EXPECT_EQ(host.caches.size(), project.mediaFiles.size());
        Matcher matcher(host.matcherSettings, &host.formerSettings);
        // For files A, B and C this queues A-B, A-C, B-C, and the tests read the records by that
        // position.
        for (size_t i = 0; i < host.caches.size(); ++i)
            for (size_t j = i + 1; j < host.caches.size(); ++j)
                matcher.addPairToQueue(host.caches[i].get(), host.caches[j].get(), 1.0);
        matcher.runAll();
        // The links belong to the project and outlive the engine of this run, so they are closed
        // here for the next run to open again.
        for (const auto& link : project.mediaLinks)
            link->closeFile();
        return matcher.table.records;
    }

    tarvelo::test::TempDir dir{"matcher_shoot"};
    std::optional<tarvelo::test::EnvVar> cacheDir;
};

} // namespace

TEST_F(GeneratedShoot, SecondRunTakesTheTableFromTheCacheFiles)
{
    const std::string pathA = record("A.wav", 0.0, 24.0);
    const std::string pathB = record("B.wav", 6.0, 12.0);  // 6 s into A
    const std::string pathC = record("C.wav", 10.0, 10.0); // 10 s into A, 4 s into B
    Project project;
    for (const std::string& p : {pathA, pathB, pathC})
        project.addMediaFile(p);

    LogCapture log;
    const std::vector<MatchTableRecord> first = runOnce(project);
    const std::vector<std::string> starts = log.containing("] start ");
    ASSERT_EQ(starts.size(), 3u) << "every pair is compared";
    EXPECT_EQ(starts[0].rfind("[INF] [MATCH 1/3] start A.wav(", 0), 0u) << starts[0];
    const std::vector<std::string> done = log.containing("[MATCH 1/3] done A.wav <-> B.wav in ");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find(" valid=1"), std::string::npos) << done[0];
    EXPECT_TRUE(log.has("[INF] Matcher: processed 3 pairs, 3 total records"));
    ASSERT_EQ(first.size(), 3u);
    for (const MatchTableRecord& r : first)
        EXPECT_EQ(r.valid, 1) << r.cacheA->link->mediaFile->fileName << " " << r.cacheB->link->mediaFile->fileName;
    // B starts 6 s into A and C 4 s into B: the shifts of the three pairs agree.
    EXPECT_LT(first[0].rates.refineShift, 0);
    // A to C must equal A to B plus B to C: 10 s = 6 s + 4 s, or about 501 = 301 + 200 words of
    // 220/11025 s. Each shift is rounded to a whole word by itself, hence the tolerance of one.
    EXPECT_NEAR(first[1].rates.refineShift, first[0].rates.refineShift + first[2].rates.refineShift, 1.0);

    log.clear();
    const std::vector<MatchTableRecord> second = runOnce(project);
    EXPECT_TRUE(log.has("[INF] *** cached matchtable ***"));
    EXPECT_TRUE(log.has("[INF] Matcher: loaded 3 cached records"));
    EXPECT_TRUE(log.containing("] start ").empty()) << "no comparison runs";
    EXPECT_TRUE(log.containing("Comparator:").empty());
    EXPECT_TRUE(log.has("[INF] Matcher: processed 0 pairs, 3 total records"));
    ASSERT_EQ(second.size(), 3u);
    // Exact equality is meant, for the grade too: the values are read back from the files and not
    // computed again.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(second[i].rates.refineShift, first[i].rates.refineShift);
        EXPECT_EQ(second[i].rates.grade, first[i].rates.grade);
        EXPECT_EQ(second[i].valid, first[i].valid);
    }

    // A touched file is compared again with both its partners.
    const auto later = std::filesystem::last_write_time(pathC) + std::chrono::seconds(5);
    std::filesystem::last_write_time(pathC, later);
    log.clear();
    runOnce(project);
    EXPECT_TRUE(log.has("[INF] Matcher: loaded 1 cached records"));
    const std::vector<std::string> again = log.containing("] start ");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[0].find("C.wav("), std::string::npos);
    EXPECT_NE(again[1].find("C.wav("), std::string::npos);
}

namespace {

// Caches whose words are cut from one long stream of fingerprint-like words (neighbours
// correlated as in real sound), so that every pair matches at the difference of their starts.
struct SliceRig : RunRig {
    // The fixed seed makes the stream the same in each rig. A slice must end within its 30000
    // words.
    std::vector<uint32_t> stream = match_test::correlatedWords(30000, 4242);

    SynchroCache* slice(const std::string& name, int from, int words, bool video = false, double seconds = 0)
    {
        // The single word is a placeholder that the next line replaces; add is called for the
        // file, link and cache it sets up.
        SynchroCache* cache = add(name, 1);
        cache->words.assign(stream.begin() + from, stream.begin() + from + words);
        MediaFile* file = media.back()->file.get();
        file->hasVideo = video;
        // The exact length of a word is 220/11025 s, about 19.95 ms, so 3000 words last 59.9 s. A
        // positive argument overrides this for tests that depend on the duration.
        file->durationSeconds = seconds > 0 ? seconds : words * 220.0 / 11025.0;
        return cache;
    }
};

} // namespace

TEST(MatcherRun, AsymmetricReject)
{
    struct Case {
        const char* what;
        int shorter, longer;
        bool v3;
        bool rejected;
        const char* line;
    };
    // The limit applies to the exact ratio, not to the whole number in the log: 20000/400 is
    // exactly 50 and passes, while 20001/400 = 50.0025 is rejected although it prints as 50.
    // Likewise 25000/400 = 62.5 prints as 62.
    const Case cases[] = {
        {"400 in 25000", 400, 25000, false, true, "ratio=62 shorter=400 (full cache)"},
        {"switched off by the research switch", 400, 25000, true, false, nullptr},
        {"500 words are not short", 500, 25000, false, false, nullptr},
        {"exactly fifty times longer", 400, 20000, false, false, nullptr},
        {"just over fifty times longer", 400, 20001, false, true, "ratio=50 shorter=400 (full cache)"},
    };
    for (const Case& c : cases) {
        // The variable is set to "0" to switch the rejection off; in the other rows it stays unset
        // and the rejection is active.
        if (c.v3)
            ::setenv("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS_V3", "0", 1);
        SliceRig rig;
        SynchroCache* small = rig.slice("small.wav", 9000, c.shorter);
        SynchroCache* large = rig.slice("large.wav", 0, c.longer);
        rig.matcher.addPairToQueue(small, large, 1.0);
        LogCapture log;
        rig.matcher.runAll();
        ::unsetenv("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS_V3");
        // This assertion can leave the test early, so the variable is removed before it; otherwise
        // the setting would leak into later tests.
        ASSERT_EQ(rig.matcher.table.records.size(), 1u) << c.what;
        const MatchTableRecord& r = rig.matcher.table.records[0];
        // Rejection clears both valid flags but leaves the grade as measured, which proves that
        // the pair was refused for its lengths and not for a poor match.
        EXPECT_GE(r.rates.grade, 0.5f) << c.what << ": the pair itself matches";
        EXPECT_EQ(r.valid, c.rejected ? 0 : 1) << c.what;
        EXPECT_EQ(r.rates.valid, r.valid) << c.what;
        const std::vector<std::string> rejects = log.containing("[ASYMMETRIC REJECT]");
        ASSERT_EQ(rejects.size(), c.rejected ? 1u : 0u) << c.what;
        if (c.rejected) {
            EXPECT_EQ(rejects[0].rfind("[INF] [ASYMMETRIC REJECT] small.wav <-> large.wav grade=", 0), 0u);
            EXPECT_NE(rejects[0].find(c.line), std::string::npos) << rejects[0];
        }
    }
}

TEST(MatcherRun, ShortVideosOfOneFamilyAreRejected)
{
    SliceRig rig;
    // The long clip has 10000/600, about 17 times the words, far below the fifty of the asymmetric
    // rule, so that rule cannot be what rejects the pair.
    SynchroCache* shortClip = rig.slice("C0012.MP4", 1000, 600, true, 12.0);
    SynchroCache* longClip = rig.slice("C0019.MP4", 0, 10000, true, 200.0);
    SynchroCache* other = rig.slice("C0034.MP4", 500, 600, true, 12.0);
    // Any nonzero time will do. Both clips need one, since without creation times there is no
    // predicted shift to learn an offset from and the check for a missing ADAPTIVE line would
    // prove nothing.
    rig.media[0]->file->containerCreationMs = 1;
    rig.media[1]->file->containerCreationMs = 1;
    rig.matcher.addPairToQueue(shortClip, longClip, 1.0);
    rig.matcher.addPairToQueue(other, longClip, 1.0);
    LogCapture log;
    rig.matcher.runAll();
    ASSERT_EQ(rig.matcher.table.records.size(), 2u);
    EXPECT_EQ(rig.matcher.table.records[0].valid, 0);
    EXPECT_EQ(rig.matcher.table.records[0].rates.valid, 0);
    EXPECT_EQ(log.containing("[INF] [SHORT SAME-FAMILY REJECT] C0012.MP4 <-> C0019.MP4 grade=").size(), 1u);
    EXPECT_FALSE(log.contains("ADAPTIVE")) << "a rejected pair teaches no clock offset";
    // This clip has the same length, duration and partner as the rejected one, and its slice
    // matches just as well.
    EXPECT_EQ(rig.matcher.table.records[1].valid, 1) << "another family";
}

TEST(MatcherRun, ClockOffsetIsLearnedThenUsed)
{
    SliceRig rig;
    SynchroCache* a = rig.slice("a.wav", 2000, 3000);
    SynchroCache* b = rig.slice("b.wav", 0, 9000);
    // Creation times an hour apart: the predicted shift lies far outside b.
    rig.media[0]->file->containerCreationMs = 1700000000000;
    rig.media[1]->file->containerCreationMs = 1700000000000 + 3600 * 1000;
    // 3600 s * 11025 / 220 gives 180409 words after the integer division, while b has only 9000.
    const int expected = static_cast<int>(std::llround(3600.0 * 11025) / 220);
    rig.matcher.addPairToQueue(a, b, 1.0);
    LogCapture log;
    rig.matcher.runAll();
    ASSERT_EQ(rig.matcher.table.records.size(), 1u);
    EXPECT_EQ(rig.matcher.table.records[0].valid, 1);
    const int shift = rig.matcher.table.records[0].rates.refineShift;
    EXPECT_FALSE(log.contains("[PROXIMITY PASS]")) << "no window inside b around the predicted shift";
    // The offset is the found shift minus the predicted one. Slice a starts 2000 words into b, so
    // with a shift of 2000 the offset is 2000 - 180409 = -178409.
    EXPECT_TRUE(log.has("[INF] [ADAPTIVE PROXIMITY] Learned clock offset " + std::to_string(shift - expected) +
                        " for a.wav <-> b.wav"));

    // The next run over the pair searches around the corrected shift first and finds it there.
    rig.matcher.reset();
    log.clear();
    rig.matcher.addPairToQueue(a, b, 1.0);
    rig.matcher.runAll();
    EXPECT_TRUE(log.has("[INF] [PROXIMITY] Applying learned offset " + std::to_string(shift - expected) +
                        " for a.wav <-> b.wav"));
    EXPECT_EQ(log.containing("[INF] [PROXIMITY HIT] Found match with grade ").size(), 1u);
    EXPECT_FALSE(log.contains("ADAPTIVE")) << "a hit teaches nothing";
    ASSERT_EQ(rig.matcher.table.records.size(), 1u);
    EXPECT_EQ(rig.matcher.table.records[0].valid, 1);
}
