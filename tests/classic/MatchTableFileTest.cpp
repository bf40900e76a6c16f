#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "classic/MatchTableFile.h"
#include "classic/Matcher.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/PeakFile.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "ShootOnDisk.h"

namespace fs = std::filesystem;
using tarvelo::test::LogCapture;
using tarvelo::test::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets the last-write time of a file to a given second and nanosecond.
void setWriteTime(const std::string& path, long seconds, long nanos)
{
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A media file on disk with its link and cache; the content only gives it a size.
struct DiskMedia {
    DiskMedia(const TempDir& dir, const std::string& name, size_t bytes, long mtime)
    {
        const std::string path = dir.file(name);
        writeBytes(path, Bytes(bytes, 0x5a));
        setWriteTime(path, mtime, 123456789);
        file = std::make_unique<MediaFile>(path);
        file->hasAudio = true;
        link = std::make_unique<MediaLink>(file.get());
        cache = std::make_unique<SynchroCache>(link.get());
    }
    std::unique_ptr<MediaFile> file;
    std::unique_ptr<MediaLink> link;
    std::unique_ptr<SynchroCache> cache;
};

// Two media in a temp folder with a private cache root, and a matcher at quality 4.
class MatchTableFiles : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        cacheDir.emplace("TARVELO_CACHE_DIR", dir.file("cache"));
        ::unsetenv("TARVELO_LEGACY_FINGERPRINT");
        settings.level = 4;
        a = std::make_unique<DiskMedia>(dir, "A 001.wav", 100, 1700000000);
        b = std::make_unique<DiskMedia>(dir, "B#002.wav", 300, 1700000100);
    }
    void TearDown() override { cacheDir.reset(); }

    std::unique_ptr<Matcher> freshMatcher() { return std::make_unique<Matcher>(settings, &former); }

    MatchRates knownRates() const
    {
        MatchRates r;
        r.roughRate = 0.75f;
        r.votes = 9;
        r.area = 0.5f;
        r.roughShift = 12;
        r.refineRate = 0.875f;
        r.refineShift = 13;
        r.grade = 0.625f;
        r.maxRate = 0.9375f;
        r.clarity = 0.25f;
        r.overlap = 31;
        r.precise = 2640;
        r.hasPrecise = 1;
        r.altShift = 3;
        r.altRate = 0.5f;
        r.altVotes = 2;
        r.valid = 1;
        return r;
    }

    // Saves one record (A, B) with the known rates.
    void saveKnownPair()
    {
        auto m = freshMatcher();
        MatchTableRecord record;
        record.cacheA = a->cache.get();
        record.cacheB = b->cache.get();
        record.rates = knownRates();
        record.valid = 1;
        m->table.addRecord(record);
        m->saveTableToCaches();
    }

    // Queues (A, B) in a new matcher and loads the files; the matcher is kept for inspection.
    int loadPair()
    {
        loaded = freshMatcher();
        loaded->addPairToQueue(a->cache.get(), b->cache.get(), 1.0);
        loaded->loadTableFromCaches();
        return static_cast<int>(loaded->table.records.size());
    }

    fs::path fileOf(const DiskMedia& m) const { return matchCachePath(m.cache.get(), 4); }

    TempDir dir{"matchtable"};
    std::optional<tarvelo::test::EnvVar> cacheDir;
    MatcherSettings settings;
    SynchroFormerSettings former;
    std::unique_ptr<DiskMedia> a, b;
    std::unique_ptr<Matcher> loaded;
};

// Little-endian pieces of the expected bytes, written out apart from the encoder.
struct Golden {
    Bytes b;
    Golden& u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); return *this; }
    Golden& u16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
    Golden& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Golden& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Golden& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Golden& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    Golden& text(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Golden& identity(const std::string& path, uint64_t size, int64_t seconds, int64_t nanos)
    {
        return text(path).u64(size).u64(static_cast<uint64_t>(seconds)).u64(static_cast<uint64_t>(nanos));
    }
};

} // namespace

TEST(MatchTableNames, StemsAndPaths)
{
    EXPECT_EQ(tarveloCacheKeyStem("D:/Shoot/Day 1/A001 C002.MP4"), "5414eb3b919cba31_A001_C002.MP4");
    EXPECT_EQ(tarveloCacheKeyStem("/m/card/./A001.MOV"), "b91e70d6ef483379_A001.MOV")
        << "the hash is of the normal path";
    const std::regex shape("[0-9a-f]{16}_(.*)");
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/m/\xC3\x84\xC3\x96", "____"},
        {"/m/card/", "media"},
        {"/m/a b(1).wav", "a_b_1_.wav"},
    };
    for (const auto& [path, name] : names) {
        std::smatch m;
        const std::string stem = tarveloCacheKeyStem(path);
        ASSERT_TRUE(std::regex_match(stem, m, shape)) << stem;
        EXPECT_EQ(m[1].str(), name) << path;
    }

    ::setenv("TARVELO_CACHE_DIR", "/c", 1);
    EXPECT_EQ(tarveloMatchCachePath("/m/card/A001.MOV", 4, true), fs::path("/c/ml/b91e70d6ef483379_A001.MOV.q4_v2.ml"));
    EXPECT_EQ(tarveloMatchCachePath("/m/card/A001.MOV", 4, false), fs::path("/c/ml/b91e70d6ef483379_A001.MOV.q4.ml"));
    EXPECT_EQ(tarveloMatchCachePath("/m/card/A001.MOV", -1, false).filename(),
              "b91e70d6ef483379_A001.MOV.q-1.ml");
    EXPECT_EQ(tarveloMatchCachePath("", 4, true), fs::path());
    EXPECT_EQ(tarveloLegacyMatchCachePath("/m/card/A001.MOV", 2, true), fs::path("/m/card/A001.MOV.q2_v2.ml"));

    MediaFile file("/m/card/A001.MOV");
    MediaLink link(&file);
    SynchroCache cache(&link), noLink(nullptr);
    MediaLink noFile(nullptr);
    SynchroCache noMedia(&noFile);
    EXPECT_EQ(matchCachePath(&cache, 4), fs::path("/c/ml/b91e70d6ef483379_A001.MOV.q4_v2.ml"));
    ::setenv("TARVELO_LEGACY_FINGERPRINT", "", 1);
    EXPECT_EQ(matchCachePath(&cache, 4).filename(), "b91e70d6ef483379_A001.MOV.q4.ml")
        << "set to anything counts";
    ::unsetenv("TARVELO_LEGACY_FINGERPRINT");
    EXPECT_EQ(matchCachePath(&noLink, 4), fs::path());
    EXPECT_EQ(matchCachePath(&noMedia, 4), fs::path());
    EXPECT_EQ(matchCachePath(nullptr, 4), fs::path());
    ::unsetenv("TARVELO_CACHE_DIR");

    EXPECT_FALSE(cacheSourceIdentity(&cache).valid) << "no such file";
    EXPECT_TRUE(cacheSourceIdentity(&cache).normalPath.empty());
    EXPECT_FALSE(cacheSourceIdentity(&noMedia).valid);
}

TEST_F(MatchTableFiles, BothSidesAreWrittenWithMirroredShifts)
{
    saveKnownPair();
    const TarveloSourceIdentity idA = tarveloSourceIdentity(a->file->path);
    const TarveloSourceIdentity idB = tarveloSourceIdentity(b->file->path);
    ASSERT_TRUE(idA.valid && idB.valid);
    ASSERT_EQ(idA.mtimeNanoseconds, 123456789) << "the file system keeps nanoseconds";
    auto goldenFor = [](const TarveloSourceIdentity& self, const std::string& partnerKey,
                        const TarveloSourceIdentity& partner, int sign) {
        Golden g;
        g.u8('m').u8('l').u8(13);
        g.identity(self.normalPath, self.fileSize, self.mtimeSeconds, self.mtimeNanoseconds);
        g.u32(1);
        g.text(partnerKey);
        g.identity(partner.normalPath, partner.fileSize, partner.mtimeSeconds, partner.mtimeNanoseconds);
        g.u16(0).u32(1);
        // roughRate, votes, area 0.5 as 32768/65535, roughShift, refineRate, refineShift, grade,
        // maxRate, clarity, overlap, precise.
        g.f32(0.75f).u16(9).u16(32768).i32(sign * 12).f32(0.875f).i32(sign * 13).f32(0.625f);
        g.f32(0.9375f).f32(0.25f).i32(31).i32(sign * 2640);
        return g.b;
    };
    // Keys are the timeline's path texts of the partners.
    const std::string keyA = "file://" + (dir.path() / "A%20001.wav").string();
    const std::string keyB = "file://" + (dir.path() / "B%23002.wav").string();
    EXPECT_EQ(readBytes(fileOf(*a)), goldenFor(idA, keyB, idB, 1));
    EXPECT_EQ(readBytes(fileOf(*b)), goldenFor(idB, keyA, idA, -1));
    EXPECT_EQ(fs::status(fileOf(*a).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(fileOf(*a).parent_path()))
        EXPECT_EQ(entry.path().extension(), ".ml") << "no temporary file is left: " << entry.path();
}

TEST_F(MatchTableFiles, SavedRecordsLoadBack)
{
    saveKnownPair();
    LogCapture log;
    ASSERT_EQ(loadPair(), 1) << "the pair is taken from the first file only";
    EXPECT_TRUE(log.has("[INF] *** cached matchtable ***"));
    EXPECT_TRUE(log.has("[INF] Matcher: loaded 1 cached records"));

    const MatchTableRecord& r = loaded->table.records[0];
    EXPECT_EQ(r.cacheA, a->cache.get());
    EXPECT_EQ(r.cacheB, b->cache.get());
    EXPECT_EQ(r.rates.roughRate, 0.75f);
    EXPECT_EQ(r.rates.votes, 9);
    EXPECT_NEAR(r.rates.area, 0.5f, 1e-4f);
    EXPECT_EQ(r.rates.roughShift, 12);
    EXPECT_EQ(r.rates.refineRate, 0.875f);
    EXPECT_EQ(r.rates.refineShift, 13);
    EXPECT_EQ(r.rates.grade, 0.625f);
    EXPECT_EQ(r.rates.maxRate, 0.9375f);
    EXPECT_EQ(r.rates.clarity, 0.25f);
    EXPECT_EQ(r.rates.overlap, 31);
    EXPECT_EQ(r.rates.precise, 2640);
    EXPECT_EQ(r.rates.hasPrecise, 1);
    EXPECT_EQ(r.rates.altShift + r.rates.altVotes, 0) << "the alternative candidate is not stored";
    EXPECT_EQ(r.rates.altRate, 0.0f);
    EXPECT_EQ(r.valid, 1) << "stored grade 0.625 passes 0.5";
    EXPECT_EQ(r.rates.valid, 0) << "a stored grade is only compared with the threshold";
    EXPECT_EQ(r.rescued, 0);

    // Seen from B's file alone the shifts come back mirrored.
    loaded = freshMatcher();
    loaded->queue.push_back(Matcher::QueueEntry{b->cache.get(), b->cache.get()});
    loaded->queue.push_back(Matcher::QueueEntry{a->cache.get(), a->cache.get()});
    loaded->loadTableFromCaches();
    ASSERT_EQ(loaded->table.records.size(), 1u);
    EXPECT_EQ(loaded->table.records[0].cacheA, b->cache.get());
    EXPECT_EQ(loaded->table.records[0].rates.roughShift, -12);
    EXPECT_EQ(loaded->table.records[0].rates.precise, -2640);

    // A pair already in the table is not added again.
    const size_t before = loaded->table.records.size();
    loaded->loadTableFromCaches();
    EXPECT_EQ(loaded->table.records.size(), before);
}

TEST_F(MatchTableFiles, RecordsWithoutResultOrMediaAreNotWritten)
{
    auto m = freshMatcher();
    MatchTableRecord empty;
    empty.cacheA = a->cache.get();
    empty.cacheB = b->cache.get();
    m->table.addRecord(empty); // grade 0 and rough rate 0
    SynchroCache bare(nullptr);
    MatchTableRecord noMedia;
    noMedia.cacheA = a->cache.get();
    noMedia.cacheB = &bare;
    noMedia.rates = knownRates();
    m->table.addRecord(noMedia);
    m->saveTableToCaches();
    EXPECT_FALSE(fs::exists(fileOf(*a)));
    EXPECT_FALSE(fs::exists(fileOf(*b)));

    MatchTableRecord roughOnly = empty;
    roughOnly.rates.roughRate = 0.6f;
    m->table.addRecord(roughOnly);
    m->saveTableToCaches();
    EXPECT_TRUE(fs::exists(fileOf(*a))) << "a rough rate alone is worth keeping";
}

TEST_F(MatchTableFiles, DamagedForeignOrStaleFilesAreIgnored)
{
    struct Case {
        const char* what;
        std::function<void(MatchTableFiles&)> spoil;
    };
    auto editA = [](MatchTableFiles& t, const std::function<void(Bytes&)>& edit) {
        for (const DiskMedia* m : {t.a.get(), t.b.get()}) {
            Bytes bytes = readBytes(t.fileOf(*m));
            edit(bytes);
            writeBytes(t.fileOf(*m), bytes);
        }
    };
    const Case cases[] = {
        {"version 12", [&](MatchTableFiles& t) { editA(t, [](Bytes& b) { b[2] = 12; }); }},
        {"other magic", [&](MatchTableFiles& t) { editA(t, [](Bytes& b) { b[1] = 'x'; }); }},
        {"last byte cut", [&](MatchTableFiles& t) { editA(t, [](Bytes& b) { b.pop_back(); }); }},
        {"cut inside the header", [&](MatchTableFiles& t) { editA(t, [](Bytes& b) { b.resize(20); }); }},
        {"empty file", [&](MatchTableFiles& t) { editA(t, [](Bytes& b) { b.clear(); }); }},
        {"huge path length", [&](MatchTableFiles& t) { editA(t, [](Bytes& b) { b[6] = 0x7f; }); }},
        {"huge partner count",
         [&](MatchTableFiles& t) {
             editA(t, [](Bytes& b) {
                 const size_t at = 7 + tarveloGetU32(b.data() + 3) + 24;
                 b[at + 3] = 0x40;
             });
         }},
        {"huge record count",
         [&](MatchTableFiles& t) {
             editA(t, [](Bytes& b) {
                 b[b.size() - 40 - 1] = 0x40;
             });
         }},
        {"source touched", [&](MatchTableFiles& t) {
             setWriteTime(t.a->file->path, 1700000000, 5);
             setWriteTime(t.b->file->path, 1700000100, 5);
         }},
        {"source grew", [&](MatchTableFiles& t) {
             for (const DiskMedia* m : {t.a.get(), t.b.get()}) {
                 std::ofstream(m->file->path, std::ios::app) << "x";
                 setWriteTime(m->file->path, 1700000000, 123456789);
             }
         }},
        {"partner touched", [&](MatchTableFiles& t) {
             // A's file is untouched but names B, whose own file is now stale too.
             setWriteTime(t.b->file->path, 1700000100, 7);
         }},
        {"partner key unknown",
         [&](MatchTableFiles& t) {
             t.b->file->pathUrl = "file:///elsewhere/B.wav";
             t.a->file->pathUrl = "file:///elsewhere/A.wav";
         }},
        {"files removed", [&](MatchTableFiles& t) {
             fs::remove(t.fileOf(*t.a));
             fs::remove(t.fileOf(*t.b));
         }},
        {"a folder in the file's place", [&](MatchTableFiles& t) {
             for (const DiskMedia* m : {t.a.get(), t.b.get()}) {
                 fs::remove(t.fileOf(*m));
                 fs::create_directory(t.fileOf(*m));
             }
         }},
    };
    for (const Case& c : cases) {
        saveKnownPair();
        ASSERT_EQ(loadPair(), 1) << c.what << ": the untouched files load";
        c.spoil(*this);
        LogCapture log;
        EXPECT_EQ(loadPair(), 0) << c.what;
        EXPECT_FALSE(log.contains("cached")) << c.what;
        // Back to the known state for the next case.
        for (const DiskMedia* m : {a.get(), b.get()})
            fs::remove_all(fileOf(*m));
        writeBytes(a->file->path, Bytes(100, 0x5a));
        writeBytes(b->file->path, Bytes(300, 0x5a));
        setWriteTime(a->file->path, 1700000000, 123456789);
        setWriteTime(b->file->path, 1700000100, 123456789);
        a->file->setPath(a->file->path);
        b->file->setPath(b->file->path);
    }
}

TEST_F(MatchTableFiles, BestOfSeveralStoredRecordsAndStoredAreaZero)
{
    MatchTableFileContents contents;
    contents.source = tarveloSourceIdentity(a->file->path);
    MatchTablePartner partner;
    partner.key = b->file->pathUrl;
    partner.identity = tarveloSourceIdentity(b->file->path);
    MatchRates nothing, first, better, tie;
    nothing.roughShift = 4; // neither grade nor rough rate: never the best record
    first.grade = 0.3f;
    first.roughShift = 1;
    better.grade = 0.7f;
    better.roughShift = 2;
    better.area = 0.0f;
    tie.grade = 0.7f;
    tie.roughShift = 3;
    MatchTablePartner worthless = partner;
    worthless.records = {nothing};
    MatchTablePartner empty = partner;
    partner.records = {first, better, tie};
    contents.partners = {empty, worthless, partner};
    const Bytes bytes = encodeMatchTableFile(contents);
    fs::create_directories(fileOf(*a).parent_path());
    writeBytes(fileOf(*a), bytes);

    ASSERT_EQ(loadPair(), 1);
    const MatchTableRecord& r = loaded->table.records[0];
    EXPECT_EQ(r.rates.roughShift, 2) << "first of the highest grade wins";
    EXPECT_EQ(r.rates.area, 1.0f) << "a stored area of 0 loads as 1";
    EXPECT_EQ(r.rates.hasPrecise, 0);
    EXPECT_EQ(r.valid, 1);

    MatchTableFileContents back;
    ASSERT_TRUE(readMatchTableFile(fileOf(*a), contents.source, back));
    ASSERT_EQ(back.partners.size(), 3u);
    EXPECT_EQ(back.partners[2].records.size(), 3u);
    EXPECT_FALSE(readMatchTableFile(fileOf(*a), tarveloSourceIdentity(b->file->path), back))
        << "a file of another media";
}

TEST_F(MatchTableFiles, OlderFileBesideTheMediaIsReadWhenThereIsNoCurrentOne)
{
    saveKnownPair();
    const fs::path legacy = tarveloLegacyMatchCachePath(a->file->path, 4, true);
    fs::rename(fileOf(*a), legacy);
    fs::remove(fileOf(*b));
    ASSERT_EQ(loadPair(), 1);
    EXPECT_EQ(loaded->table.records[0].rates.roughShift, 12);

    // Saving writes the current location only.
    loaded->saveTableToCaches();
    EXPECT_TRUE(fs::exists(fileOf(*a)));
    EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(MatchTableFiles, ASecondRunTakesEveryPairFromTheFiles)
{
    DiskMedia c(dir, "C.wav", 200, 1700000200);
    std::vector<SynchroCache*> caches = {a->cache.get(), b->cache.get(), c.cache.get()};
    for (SynchroCache* cache : caches) {
        cache->words.assign(50, 0x12345679u);
        cache->formed = true;
    }
    settings.useCacheFiles = true;
    {
        auto m = freshMatcher();
        int shift = 10;
        for (size_t i = 0; i < caches.size(); ++i)
            for (size_t j = i + 1; j < caches.size(); ++j) {
                MatchTableRecord record;
                record.cacheA = caches[i];
                record.cacheB = caches[j];
                record.rates = knownRates();
                record.rates.roughShift = shift++;
                m->table.addRecord(record);
            }
        m->saveTableToCaches();
    }
    auto queueAll = [&](Matcher& m) {
        for (size_t i = 0; i < caches.size(); ++i)
            for (size_t j = i + 1; j < caches.size(); ++j)
                m.addPairToQueue(caches[i], caches[j], 1.0);
    };

    LogCapture log;
    auto second = freshMatcher();
    queueAll(*second);
    second->runAll();
    EXPECT_TRUE(log.has("[INF] *** cached matchtable ***"));
    EXPECT_TRUE(log.has("[INF] Matcher: loaded 3 cached records"));
    EXPECT_FALSE(log.contains("] start ")) << "nothing is compared again";
    EXPECT_TRUE(log.has("[INF] Matcher: processed 0 pairs, 3 total records"));
    ASSERT_EQ(second->table.records.size(), 3u);
    EXPECT_EQ(second->table.find(b->cache.get(), c.cache.get())->rates.roughShift, 12);

    // A touched file is compared again with both partners; the pair without it still loads.
    setWriteTime(c.file->path, 1700000300, 0);
    log.clear();
    auto third = freshMatcher();
    queueAll(*third);
    third->runAll();
    EXPECT_TRUE(log.has("[INF] Matcher: loaded 1 cached records"));
    EXPECT_EQ(log.containing("] start ").size(), 2u);
    EXPECT_TRUE(log.contains("[INF] [MATCH 1/3] start A 001.wav(50) <-> C.wav(50)"));
    EXPECT_TRUE(log.contains("[INF] [MATCH 2/3] start B#002.wav(50) <-> C.wav(50)"));
    EXPECT_TRUE(log.has("[INF] Matcher: processed 2 pairs, 3 total records"));

    // With the switch off nothing is read or written.
    settings.useCacheFiles = false;
    fs::remove_all(fileOf(*a).parent_path());
    log.clear();
    auto off = freshMatcher();
    queueAll(*off);
    off->runAll();
    EXPECT_FALSE(log.contains("cached"));
    EXPECT_FALSE(fs::exists(fileOf(*a).parent_path()));
}

TEST_F(MatchTableFiles, RunsOverOtherPairsKeepTheStoredOnes)
{
    DiskMedia c(dir, "C.wav", 200, 1700000200);
    DiskMedia d(dir, "D.wav", 400, 1700000300);
    const std::vector<const DiskMedia*> all = {a.get(), b.get(), &c, &d};
    for (const DiskMedia* m : all) {
        m->cache->words.assign(50, 0x12345679u);
        m->cache->formed = true;
    }
    settings.useCacheFiles = true;
    using Pairs = std::vector<std::pair<const DiskMedia*, const DiskMedia*>>;
    auto run = [&](const Pairs& pairs) {
        auto m = freshMatcher();
        for (const auto& [x, y] : pairs)
            m->addPairToQueue(x->cache.get(), y->cache.get(), 1.0);
        m->runAll();
    };
    auto partnersIn = [&](const DiskMedia& m) {
        MatchTableFileContents contents;
        EXPECT_TRUE(readMatchTableFile(fileOf(m), tarveloSourceIdentity(m.file->path), contents)) << m.file->path;
        std::vector<std::string> keys;
        for (const MatchTablePartner& p : contents.partners) {
            EXPECT_EQ(p.records.size(), 1u) << p.key;
            keys.push_back(p.key);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    auto keysOf = [](std::vector<const DiskMedia*> ms) {
        std::vector<std::string> keys;
        for (const DiskMedia* m : ms)
            keys.push_back(m->file->pathUrl);
        std::sort(keys.begin(), keys.end());
        return keys;
    };

    LogCapture log;
    run({{a.get(), b.get()}, {&c, &d}});
    ASSERT_TRUE(log.has("[INF] Matcher: processed 2 pairs, 2 total records"));
    MatchTableFileContents firstA;
    ASSERT_TRUE(readMatchTableFile(fileOf(*a), tarveloSourceIdentity(a->file->path), firstA));
    ASSERT_EQ(firstA.partners.size(), 1u);

    // Each file is rewritten in a run whose queue lacks its first partner, so that pair is not loaded.
    log.clear();
    run({{a.get(), &c}});
    ASSERT_TRUE(log.has("[INF] Matcher: processed 1 pairs, 1 total records"));
    log.clear();
    run({{b.get(), &d}});
    ASSERT_TRUE(log.has("[INF] Matcher: processed 1 pairs, 1 total records"));
    EXPECT_EQ(partnersIn(*a), keysOf({b.get(), &c}));
    EXPECT_EQ(partnersIn(*b), keysOf({a.get(), &d}));
    EXPECT_EQ(partnersIn(c), keysOf({a.get(), &d}));
    EXPECT_EQ(partnersIn(d), keysOf({b.get(), &c}));
    MatchTableFileContents secondA;
    ASSERT_TRUE(readMatchTableFile(fileOf(*a), tarveloSourceIdentity(a->file->path), secondA));
    const auto keptB = std::find_if(secondA.partners.begin(), secondA.partners.end(),
                                    [&](const MatchTablePartner& p) { return p.key == b->file->pathUrl; });
    ASSERT_NE(keptB, secondA.partners.end());
    EXPECT_EQ(encodeMatchTableFile({secondA.source, {*keptB}}), encodeMatchTableFile(firstA))
        << "the kept entry is the stored one, byte for byte";

    log.clear();
    run({{a.get(), b.get()}, {&c, &d}, {a.get(), &c}, {b.get(), &d}});
    EXPECT_TRUE(log.has("[INF] Matcher: loaded 4 cached records"));
    EXPECT_FALSE(log.contains("] start ")) << "nothing is compared again";

    // A stored partner that changed since is not carried over: B's file loses D, and A's file
    // keeps C although C is not in the run.
    setWriteTime(d.file->path, 1700000400, 0);
    run({{a.get(), b.get()}});
    EXPECT_EQ(partnersIn(*a), keysOf({b.get(), &c}));
    EXPECT_EQ(partnersIn(*b), keysOf({a.get()}));
}

TEST_F(MatchTableFiles, AFailedWriteIsReportedAndLeavesNothing)
{
    // The cache folder cannot be made: a plain file stands where it should be.
    writeBytes(dir.file("cache"), Bytes(4, 1));
    LogCapture log;
    saveKnownPair();
    const std::vector<std::string> warnings = log.containing("[WRN] Matcher: failed to write cache '");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "[WRN] Matcher: failed to write cache '" + fileOf(*a).string() + "'");
    EXPECT_EQ(readBytes(dir.file("cache")), Bytes(4, 1));
    EXPECT_EQ(loadPair(), 0);
}

TEST_F(MatchTableFiles, EveryShorterPrefixOfAFileIsRefused)
{
    saveKnownPair();
    const Bytes whole = readBytes(fileOf(*a));
    const TarveloSourceIdentity current = tarveloSourceIdentity(a->file->path);
    const fs::path cut = dir.file("cut.ml");
    MatchTableFileContents contents;
    for (size_t length = 0; length < whole.size(); ++length) {
        writeBytes(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_FALSE(readMatchTableFile(cut, current, contents)) << length << " of " << whole.size();
    }
    EXPECT_TRUE(contents.partners.empty()) << "a refused file leaves the output alone";
    Bytes longer = whole;
    longer.push_back(0);
    writeBytes(cut, longer);
    EXPECT_TRUE(readMatchTableFile(cut, current, contents)) << "bytes after the last entry do no harm";
    EXPECT_EQ(contents.partners.size(), 1u);
}
