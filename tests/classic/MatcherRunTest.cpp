#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/LogCapture.h"
#include "xml/TarveloSync.h"

using tarvelo::test::LogCapture;

namespace {

// Formed caches over media that exist only in memory; the cache files stay off.
struct RunRig {
    struct Media {
        std::unique_ptr<MediaFile> file;
        std::unique_ptr<MediaLink> link;
        std::unique_ptr<SynchroCache> cache;
    };

    RunRig()
    {
        settings.useCacheFiles = false;
        g_tarveloCancel.store(false);
    }
    ~RunRig() { g_tarveloCancel.store(false); }

    SynchroCache* add(const std::string& name, int words = 64)
    {
        auto m = std::make_unique<Media>();
        m->file = std::make_unique<MediaFile>("/mem/" + name);
        m->file->hasAudio = true;
        m->file->durationSeconds = words * 0.02;
        m->link = std::make_unique<MediaLink>(m->file.get());
        m->cache = std::make_unique<SynchroCache>(m->link.get());
        std::mt19937 rng(static_cast<unsigned>(media.size() + 1));
        m->cache->words.resize(static_cast<size_t>(words));
        for (uint32_t& w : m->cache->words)
            w = rng() | 1u;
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

    MatcherSettings settings;
    SynchroFormerSettings former;
    Matcher matcher{settings, &former};
    std::vector<std::unique_ptr<Media>> media;
};

int startLines(const LogCapture& log)
{
    int n = 0;
    for (const std::string& line : log.lines())
        if (line.find("[MATCH ") != std::string::npos && line.find("] start ") != std::string::npos)
            ++n;
    return n;
}

} // namespace

TEST(MatcherRun, RoundLimits)
{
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
        const size_t queued = rig.matcher.queue.size();
        LogCapture log;
        rig.matcher.runAll();
        EXPECT_TRUE(rig.matcher.queue.empty()) << c.what;
        EXPECT_EQ(static_cast<int>(rig.matcher.table.records.size()), c.compared) << c.what;
        EXPECT_EQ(startLines(log), c.compared) << c.what;
        EXPECT_TRUE(log.has("[INF] Matcher: processed " + std::to_string(c.compared) + " pairs, " +
                            std::to_string(c.compared) + " total records"))
            << c.what;
        if (c.deferred >= 0) {
            EXPECT_TRUE(log.has("[INF] Matcher: deferred " + std::to_string(c.deferred) +
                                " low-priority pairs after coverage targets"))
                << c.what;
        } else {
            EXPECT_FALSE(log.contains("deferred")) << c.what;
        }
        if (c.compared > 0) {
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
    MatchTableRecord known;
    known.cacheA = a;
    known.cacheB = b;
    known.rates.roughShift = 77;
    rig.matcher.table.addRecord(known);

    rig.matcher.addPairToQueue(b, a, 1.0); // already compared
    rig.matcher.addPairToQueue(a, d, 1.0); // d is not formed
    rig.matcher.addPairToQueue(nullptr, c, 1.0);
    rig.matcher.addPairToQueue(a, c, 1.0);
    LogCapture log;
    rig.matcher.runAll();
    EXPECT_EQ(log.containing("[WRN] Skipping unformed cache pair").size(), 2u);
    EXPECT_EQ(startLines(log), 1);
    EXPECT_TRUE(log.contains("[INF] [MATCH 1/4] start a.wav(64) <-> c.wav(64) priority=1.00 quality=2 shifts=127"));
    EXPECT_TRUE(log.contains("[INF] [MATCH 1/4] done a.wav <-> c.wav in "));
    EXPECT_TRUE(log.has("[INF] Matcher: processed 1 pairs, 2 total records"));
    EXPECT_EQ(rig.matcher.table.records[0].rates.roughShift, 77) << "a known pair keeps its record";
    EXPECT_EQ(rig.matcher.table.records[1].cacheA, a);
    EXPECT_EQ(rig.matcher.table.records[1].rescued, 0);

    // A cancelled run compares nothing and still empties its queue.
    rig.matcher.addPairToQueue(b, c, 1.0);
    g_tarveloCancel.store(true);
    log.clear();
    rig.matcher.runAll();
    EXPECT_EQ(startLines(log), 0);
    EXPECT_TRUE(rig.matcher.queue.empty());
    EXPECT_TRUE(log.has("[INF] Matcher: processed 0 pairs, 2 total records"));
}

TEST(MatcherRun, CoverageOrderAndQueueLines)
{
    RunRig rig;
    rig.settings.prioritizeCoverage = true;
    SynchroCache* x = rig.add("x.wav", 10);
    SynchroCache* y = rig.add("y.wav", 20);
    SynchroCache* z = rig.add("z.wav", 30);
    SynchroCache* twin = rig.add("y.wav", 5); // a later id than z, same name as y
    rig.matcher.addPairToQueue(x, y, 1.0);
    rig.matcher.addPairToQueue(z, twin, 1.0);
    rig.matcher.addPairToQueue(y, z, {0, 5}, {0, 5}, 1, 3.0);
    rig.matcher.addPairToQueue(x, z, {0, 5}, {0, 5}, 1, 1.0); // lower quality than x-y
    rig.matcher.addPairToQueue(x, twin, 2.0);
    for (int i = 0; i < 11; ++i)
        rig.add("pad" + std::to_string(i) + ".wav", 1);
    for (int i = 4; i < 14; ++i)
        rig.matcher.addPairToQueue(rig.media[i]->cache.get(), rig.media[i + 1]->cache.get(), 0.5);

    LogCapture log;
    rig.matcher.runAll();
    const std::vector<std::string> queueLines = log.containing("[MATCH QUEUE ");
    ASSERT_EQ(queueLines.size(), 12u) << "only the first twelve are shown";
    EXPECT_EQ(queueLines[0], "[INF] [MATCH QUEUE 1/15] y.wav(20) <-> z.wav(30) priority=3.00 quality=1 "
                             "shifts=49 roughWork=588");
    EXPECT_NE(queueLines[1].find("] x.wav(10) <-> y.wav(5) priority=2.00 quality=2"), std::string::npos);
    EXPECT_NE(queueLines[2].find("] x.wav(10) <-> y.wav(20) priority=1.00 quality=2"), std::string::npos);
    EXPECT_NE(queueLines[3].find("] z.wav(30) <-> y.wav(5) priority=1.00 quality=2"), std::string::npos)
        << "by the media id of a before that of b";
    EXPECT_NE(queueLines[4].find("] x.wav(10) <-> z.wav(30) priority=1.00 quality=1"), std::string::npos);
    EXPECT_NE(queueLines[5].find("] pad0.wav(1) <-> pad1.wav(1) priority=0.50"), std::string::npos);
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
    rig.matcher.learnedOffsets[{static_cast<int>(fa->id), static_cast<int>(fb->id)}] = 7;

    LogCapture log;
    rig.matcher.addPairToQueue(a, b, 1.0);
    rig.matcher.runAll();
    EXPECT_TRUE(log.has("[INF] [PROXIMITY] Applying learned offset 7 for a.wav <-> b.wav"));
    EXPECT_TRUE(log.has("[INF] [PROXIMITY PASS] a.wav <-> b.wav center=100 (adj=107) window=6013"));

    rig.matcher.reset();
    log.clear();
    rig.matcher.addPairToQueue(b, a, 1.0);
    rig.matcher.runAll();
    EXPECT_FALSE(log.contains("Applying learned offset")) << "the offset belongs to (a, b) only";
    EXPECT_TRUE(log.has("[INF] [PROXIMITY PASS] b.wav <-> a.wav center=-100 (adj=-100) window=6013"));

    // Without both creation times there is no proximity pass.
    rig.matcher.reset();
    log.clear();
    fb->containerCreationMs = 0;
    rig.matcher.addPairToQueue(a, b, 1.0);
    rig.matcher.runAll();
    EXPECT_FALSE(log.contains("PROXIMITY"));
    EXPECT_EQ(rig.matcher.table.records.size(), 1u);
}
