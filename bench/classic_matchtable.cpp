// Times of the classic match-table files: saving and loading the table of one clip compared with
// 500 partners (the clip's file holds 500 partner entries; each partner's file holds one).

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "classic/MatchTableFile.h"
#include "classic/Matcher.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/BenchMedia.h"
#include "tests/support/TempDir.h"

namespace {

// With the clip itself at index 0, the shoot holds 501 media, and partners use indices 1 to 500.
constexpr int kPartners = 500;

// The link holds a pointer to the file and the cache one to the link. Members are destroyed in
// reverse order, so each goes before what it points to, and moving a Media leaves the heap objects
// where they are.
struct Media {
    std::unique_ptr<MediaFile> file;
    std::unique_ptr<MediaLink> link;
    std::unique_ptr<SynchroCache> cache;
};

// One clip and its partners as small files on disk (the files only need an identity).
struct Shoot {
    // Declared before the media, so the folder outlives the objects made from its files.
    tarvelo::test::TempDir dir{"bench_matchtable"};
    std::vector<Media> media;
    MatcherSettings settings;
    SynchroFormerSettings former;

    Shoot()
    {
        tarvelo::test::benchEnvironment(dir);
        settings.level = 4;
        for (int i = 0; i <= kPartners; ++i) {
            const std::string path = dir.file("card/C" + std::to_string(1000 + i) + ".MP4");
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            // Sizes run from 1000 to 1500 bytes, so no two files are equally long. The temporary
            // stream closes at the end of this statement, before a MediaFile is made from the
            // path.
            std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(1000 + i), 'x');
            Media m;
            m.file = std::make_unique<MediaFile>(path);
            m.link = std::make_unique<MediaLink>(m.file.get());
            m.cache = std::make_unique<SynchroCache>(m.link.get());
            // Words and flag are set directly, so no audio has to be decoded for this shoot.
            m.cache->words.assign(50, 0x12345679u);
            m.cache->formed = true;
            media.push_back(std::move(m));
        }
    }

    // The clip's table: one graded record per partner.
    void fillTable(Matcher& matcher) const
    {
        // Each record gets its own shifts: partner 1 has rough shift 40, refine shift 41 and
        // precise 9020, partner 500 has 20000, 20001 and 4400220.
        for (int i = 1; i <= kPartners; ++i) {
            MatchTableRecord record;
            record.cacheA = media[0].cache.get();
            record.cacheB = media[static_cast<size_t>(i)].cache.get();
            record.rates.roughRate = 0.7f + 0.0001f * static_cast<float>(i);
            record.rates.roughShift = 40 * i;
            record.rates.refineRate = 0.8f;
            record.rates.refineShift = 40 * i + 1;
            record.rates.grade = 0.75f;
            record.rates.precise = 220 * (40 * i + 1);
            record.valid = 1;
            matcher.table.addRecord(record);
        }
    }

    // Queues the same pairs, in the same order of clip and partner, as fillTable records, so each
    // has a stored match to find.
    void queueAll(Matcher& matcher) const
    {
        for (int i = 1; i <= kPartners; ++i)
            matcher.addPairToQueue(media[0].cache.get(), media[static_cast<size_t>(i)].cache.get(), 1.0);
    }
};

Shoot& shoot()
{
    // One shoot serves all three benchmarks, so its 501 files are written only once.
    static Shoot s;
    return s;
}

void BM_SaveTableOfOneClipWith500Partners(benchmark::State& state)
{
    Shoot& s = shoot();
    Matcher matcher(s.settings, &s.former);
    // The table is filled before the loop, so only saving is timed.
    s.fillTable(matcher);
    for (auto _ : state)
        matcher.saveTableToCaches();
    // The expected number of files, one for the clip and one per partner, not a count taken from
    // the disk.
    state.counters["files"] = kPartners + 1;
}
BENCHMARK(BM_SaveTableOfOneClipWith500Partners)->Unit(benchmark::kMillisecond);

void BM_LoadTableOfOneClipWith500Partners(benchmark::State& state)
{
    Shoot& s = shoot();
    {
        // This matcher is gone before the timed one is made, so the records can reach the latter
        // only through the files.
        Matcher writer(s.settings, &s.former);
        s.fillTable(writer);
        writer.saveTableToCaches();
    }
    // The files are read, then every queued pair takes its stored record; nothing is saved.
    MatcherSettings settings = s.settings;
    // Changed on a copy, because the shoot's settings are shared with the other benchmarks.
    settings.useCacheFiles = false;
    Matcher matcher(settings, &s.former);
    size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Resetting and queueing are needed before each load but are kept out of the time.
        matcher.reset();
        s.queueAll(matcher);
        state.ResumeTiming();
        matcher.loadTableFromCaches();
        matcher.runAll();
        records = matcher.table.records.size();
    }
    // Checks the last iteration's count, so that an incomplete table is reported as an error and
    // not as a good time.
    if (records != static_cast<size_t>(kPartners))
        state.SkipWithError("not every record was loaded");
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_LoadTableOfOneClipWith500Partners)->Unit(benchmark::kMillisecond);

// The clip's own file alone: 500 partner entries written and read back.
void BM_ClipFileWith500PartnersRoundTrip(benchmark::State& state)
{
    Shoot& s = shoot();
    const SynchroCache* clip = s.media[0].cache.get();
    MatchTableFileContents contents;
    // The same identity is handed to the reader below as the one it should expect.
    contents.source = cacheSourceIdentity(clip);
    for (int i = 1; i <= kPartners; ++i) {
        MatchTablePartner partner;
        partner.key = s.media[static_cast<size_t>(i)].file->pathUrl;
        partner.identity = cacheSourceIdentity(s.media[static_cast<size_t>(i)].cache.get());
        StoredMatch match;
        match.rates.grade = 0.75f;
        match.rates.roughShift = i;
        partner.records.push_back(match);
        contents.partners.push_back(std::move(partner));
    }
    const std::filesystem::path path = matchCachePath(clip, s.settings.level);
    // Stays 0 if no read succeeds, which the check after the loop reports.
    size_t partners = 0;
    for (auto _ : state) {
        // Encoding, replacing the file and reading it back are timed together; contents stays
        // unchanged, so each iteration writes the same entries.
        const std::vector<unsigned char> bytes = encodeMatchTableFile(contents);
        tarveloReplaceFile(path, bytes.data(), bytes.size());
        // Made anew in each iteration, so partners from an earlier read cannot add to the count.
        MatchTableFileContents back;
        if (readMatchTableFile(path, contents.source, back))
            partners = back.partners.size();
    }
    if (partners != static_cast<size_t>(kPartners))
        state.SkipWithError("the file did not read back");
    state.counters["bytes"] = static_cast<double>(encodeMatchTableFile(contents).size());
}
BENCHMARK(BM_ClipFileWith500PartnersRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
