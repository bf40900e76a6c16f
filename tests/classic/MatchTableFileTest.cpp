/*
 * Puts match records through their cache files and back, on small real files in a temp folder. The
 * fixture fills a matcher's table with a known record and saves it; a second matcher queues the
 * pair, reads the files and tells through its log how many records it took. The expected bytes
 * come from a separate little encoder, so they do not depend on the code that writes the files.
 * Around this cycle the tests vary file bytes, media size and time, settings, queue and cache
 * folder.
 */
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
#include "tests/rules/MatchSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "ShootOnDisk.h"

namespace fs = std::filesystem;
using tarvelo::test::LogCapture;
using tarvelo::test::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector instead of an error, so a missing cache file
// shows up as a failed byte comparison.
Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so writing 100 bytes over a file that has grown leaves nothing of the longer
// content. Folders are not created: the folder of the path has to exist already.
void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets the last-write time of a file to a given second and nanosecond.
void setWriteTime(const std::string& path, long seconds, long nanos)
{
    // The first entry is the access time, the second the modification time; both get the same
    // value. A failed assertion leaves only this helper, not the test that called it.
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A media file on disk with its link and formed cache; the content only gives it a size.
struct DiskMedia {
    // The order counts: writing the bytes moves the modification time, so the time is set after
    // them, and the media objects are built once the file has its final size and time.
    DiskMedia(const TempDir& dir, const std::string& name, size_t bytes, long mtime)
    {
        const std::string path = dir.file(name);
        writeBytes(path, Bytes(bytes, 0x5a));
        setWriteTime(path, mtime, 123456789);
        file = std::make_unique<MediaFile>(path);
        file->hasAudio = true;
        link = std::make_unique<MediaLink>(file.get());
        cache = std::make_unique<SynchroCache>(link.get());
        // The words are set by hand and the cache is marked as formed, since the filler bytes hold
        // no audio to make them from. The count of 50 comes back in the expected start lines, as
        // in "A 001.wav(50)".
        cache->words.assign(50, 0x12345679u);
        cache->formed = true;
    }
    // Declared in this order so that destruction runs cache, link, file: the cache is built on the
    // link's raw pointer and the link on the file's.
    std::unique_ptr<MediaFile> file;
    std::unique_ptr<MediaLink> link;
    std::unique_ptr<SynchroCache> cache;
};

// The number in the matcher's "loaded" line, 0 without one.
int loadedCount(const LogCapture& log)
{
    const std::string text = "Matcher: loaded ";
    for (const std::string& l : log.lines()) {
        // Takes the first line that has the text and reads the digits behind it; atoi stops at the
        // space, so "[INF] Matcher: loaded 3 cached records" gives 3.
        const size_t at = l.find(text);
        if (at != std::string::npos)
            return std::atoi(l.c_str() + at + text.size());
    }
    return 0;
}

// Two media in a temp folder with a private cache root, and a matcher at quality 4.
class MatchTableFiles : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        // Cache paths take their root from this variable, so it is set before any path is asked
        // for. Pointing it into the temp folder keeps each test away from files of other runs.
        // With the second variable unset, file names carry the _v2 mark.
        cacheDir.emplace("TARVELO_CACHE_DIR", dir.file("cache"));
        ::unsetenv("TARVELO_LEGACY_FINGERPRINT");
        settings.level = 4;
        // The space and the '#' have to be escaped in partner keys, as %20 and %23. Sizes and
        // times differ as well, so an identity stored for the wrong side would not compare equal.
        a = std::make_unique<DiskMedia>(dir, "A 001.wav", 100, 1700000000);
        b = std::make_unique<DiskMedia>(dir, "B#002.wav", 300, 1700000100);
    }
    // Ends the override while the temp folder still exists, as the fixture's members are destroyed
    // only after TearDown.
    void TearDown() override { cacheDir.reset(); }

    std::unique_ptr<Matcher> freshMatcher() { return std::make_unique<Matcher>(settings, &former); }

    // Every field set, no two alike; the two valid flags differ and precise is not shift * hop.
    MatchRates knownRates() const
    {
        MatchRates r;
        r.roughRate = 0.75f;
        r.votes = 9;
        r.roughShift = 12;
        r.refineRate = 0.875f;
        r.refineShift = 13;
        r.grade = 0.625f;
        r.maxRate = 0.9375f;
        r.clarity = 0.25f;
        // Falls between two steps of a 16-bit fraction: 0.760992 * 65535 is about 49871.6, and
        // 49872 / 65535 would come back as about 0.760998. A bitwise comparison therefore tells a
        // stored float from a stored fraction.
        r.area = 0.760992f;
        r.overlap = 31;
        // With 220 samples to a word, as in the durations further down, roughShift 12 would give
        // 2640. The odd sample shows that the stored number is read and not computed from the
        // shift.
        r.precise = 2641;
        // Clear although precise is not 0, so a reader that derived the flag from precise would be
        // caught. That derivation is right only for version 13 files.
        r.hasPrecise = 0;
        r.altShift = 3;
        r.altRate = 0.5f;
        r.altMaxRate = 0.5625f;
        r.altClarity = 0.125f;
        r.altArea = 0.4375f;
        r.altVotes = 2;
        r.valid = 0;
        return r;
    }

    // Saves one record (A, B) with the known rates, valid.
    void saveKnownPair()
    {
        // The table is filled directly instead of by a comparison, so the rates in the files are
        // known to the bit. The record's valid is 1 while the valid inside its rates stays 0,
        // which shows whether the two flags are stored apart.
        auto m = freshMatcher();
        MatchTableRecord record;
        record.cacheA = a->cache.get();
        record.cacheB = b->cache.get();
        record.rates = knownRates();
        record.valid = 1;
        m->table.addRecord(record);
        m->saveTableToCaches();
    }

    // Queues (x, y) in a new matcher that reads the files and saves nothing, and runs it; gives
    // the number of records it took from the files. The matcher is kept for inspection.
    int loadPair(const DiskMedia& x, const DiskMedia& y)
    {
        // With the switch off, runAll neither reads nor writes files, so the explicit load below
        // is the only access and a call leaves the files as they were. The pair is queued before
        // the load because records are taken only for queued pairs. The log is cleared in between
        // so that the count comes from this load.
        MatcherSettings quiet = settings;
        quiet.useCacheFiles = false;
        // Kept in a member because the matcher built on it stays in loaded after this call
        // returns.
        loadedSettings = quiet;
        loaded = std::make_unique<Matcher>(loadedSettings, &former);
        loaded->addPairToQueue(x.cache.get(), y.cache.get(), 1.0);
        log.clear();
        loaded->loadTableFromCaches();
        loaded->runAll();
        return loadedCount(log);
    }
    int loadPair() { return loadPair(*a, *b); }

    // The 4 has to stay equal to the level given to settings in SetUp, or the tests would look at
    // files the matcher never writes.
    fs::path fileOf(const DiskMedia& m) const { return matchCachePath(m.cache.get(), 4); }

    // Members are destroyed in reverse order: the kept matcher goes before the caches and settings
    // it was built on, and the temp folder goes last.
    TempDir dir{"matchtable"};
    std::optional<tarvelo::test::EnvVar> cacheDir;
    MatcherSettings settings;
    MatcherSettings loadedSettings;
    SynchroFormerSettings former;
    std::unique_ptr<DiskMedia> a, b;
    std::unique_ptr<Matcher> loaded;
    LogCapture log;
};

// Little-endian pieces of the expected bytes, written out apart from the encoder.
struct Golden {
    Bytes b;
    Golden& u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); return *this; }
    // Low byte first: 0x0102 becomes 02 01. The wider numbers are built from this one with their
    // low half first.
    Golden& u16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
    Golden& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Golden& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Golden& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    // Writes the bit pattern without any rounding: 0.75f is 0x3f400000 and becomes 00 00 40 3f.
    Golden& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    Golden& text(const std::string& s)
    {
        // The length counts bytes, not characters, and no terminator follows the text.
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Golden& identity(const std::string& path, uint64_t size, int64_t seconds, int64_t nanos)
    {
        // Behind the path stand three 64-bit numbers, 24 bytes in all; the offsets computed in the
        // damaged-file cases rely on that. The times are signed and are stored by their two's
        // complement bits.
        return text(path).u64(size).u64(static_cast<uint64_t>(seconds)).u64(static_cast<uint64_t>(nanos));
    }
    Golden& identity(const TarveloSourceIdentity& id)
    {
        return identity(id.normalPath, id.fileSize, id.mtimeSeconds, id.mtimeNanoseconds);
    }
    // A version-13 record as that format kept it: area as a 16-bit fraction, no flags.
    Golden& record13(const MatchRates& r, uint16_t area)
    {
        // Comes to 40 bytes. The current record, spelled out in the golden lambda further down,
        // takes 74: it adds side, flags, settings key and the alternative candidate, and keeps
        // area as a float.
        f32(r.roughRate).u16(r.votes).u16(area).i32(r.roughShift).f32(r.refineRate).i32(r.refineShift);
        return f32(r.grade).f32(r.maxRate).f32(r.clarity).i32(r.overlap).i32(r.precise);
    }
    // Has to be the last piece. The hash is computed before its own 8 bytes are appended, so it
    // covers everything in front of it and not itself.
    Golden& checksum() { return u64(tarveloHash64(b.data(), b.size())); }
};

// Every field of two rates, bit for bit.
void expectSameRates(const MatchRates& x, const MatchRates& y, const std::string& what)
{
    // Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals the
    // same NaN.
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    EXPECT_EQ(bits(x.roughRate), bits(y.roughRate)) << what;
    EXPECT_EQ(x.votes, y.votes) << what;
    EXPECT_EQ(x.roughShift, y.roughShift) << what;
    EXPECT_EQ(bits(x.refineRate), bits(y.refineRate)) << what;
    EXPECT_EQ(x.refineShift, y.refineShift) << what;
    EXPECT_EQ(bits(x.grade), bits(y.grade)) << what;
    EXPECT_EQ(bits(x.maxRate), bits(y.maxRate)) << what;
    EXPECT_EQ(bits(x.clarity), bits(y.clarity)) << what;
    EXPECT_EQ(bits(x.area), bits(y.area)) << what;
    EXPECT_EQ(x.overlap, y.overlap) << what;
    EXPECT_EQ(x.precise, y.precise) << what;
    EXPECT_EQ(x.hasPrecise, y.hasPrecise) << what;
    EXPECT_EQ(x.altShift, y.altShift) << what;
    EXPECT_EQ(bits(x.altRate), bits(y.altRate)) << what;
    EXPECT_EQ(bits(x.altMaxRate), bits(y.altMaxRate)) << what;
    EXPECT_EQ(bits(x.altClarity), bits(y.altClarity)) << what;
    EXPECT_EQ(bits(x.altArea), bits(y.altArea)) << what;
    EXPECT_EQ(x.altVotes, y.altVotes) << what;
    EXPECT_EQ(x.valid, y.valid) << what;
}

void expectSameTables(const std::vector<MatchTableRecord>& x, const std::vector<MatchTableRecord>& y)
{
    // Leaves the helper on different sizes, so the loop cannot index past the shorter table.
    // Caches are compared by address, so both tables must come from matchers over the same media
    // objects.
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const std::string what = "record " + std::to_string(i);
        EXPECT_EQ(x[i].cacheA, y[i].cacheA) << what;
        EXPECT_EQ(x[i].cacheB, y[i].cacheB) << what;
        EXPECT_EQ(x[i].valid, y[i].valid) << what;
        EXPECT_EQ(x[i].rescued, y[i].rescued) << what;
        expectSameRates(x[i].rates, y[i].rates, what);
    }
}

} // namespace

TEST(MatchTableNames, StemsAndPaths)
{
    EXPECT_EQ(tarveloCacheKeyStem("D:/Shoot/Day 1/A001 C002.MP4"), "5414eb3b919cba31_A001_C002.MP4");
    // The path without "./" gives the same b91e70d6ef483379 further down, so both spellings of a
    // path lead to one cache file.
    EXPECT_EQ(tarveloCacheKeyStem("/m/card/./A001.MOV"), "b91e70d6ef483379_A001.MOV")
        << "the hash is of the normal path";
    const std::regex shape("[0-9a-f]{16}_(.*)");
    // Replacement goes byte by byte: the two letters of the first name take four bytes in UTF-8
    // and become four underscores. A path that ends in a slash has no file name and gets "media"
    // instead. Letters, digits and the dot stay.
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
    // The name is put together from the stem, ".q" with the level, "_v2" if the flag is set, and
    // ".ml". The level goes in as it is, so -1 below gives ".q-1".
    EXPECT_EQ(tarveloMatchCachePath("/m/card/A001.MOV", 4, true), fs::path("/c/ml/b91e70d6ef483379_A001.MOV.q4_v2.ml"));
    EXPECT_EQ(tarveloMatchCachePath("/m/card/A001.MOV", 4, false), fs::path("/c/ml/b91e70d6ef483379_A001.MOV.q4.ml"));
    EXPECT_EQ(tarveloMatchCachePath("/m/card/A001.MOV", -1, false).filename(),
              "b91e70d6ef483379_A001.MOV.q-1.ml");
    EXPECT_EQ(tarveloMatchCachePath("", 4, true), fs::path());
    // The older location is the media's own folder. Its name has no hash, as the folder already
    // tells files of the same name apart.
    EXPECT_EQ(tarveloLegacyMatchCachePath("/m/card/A001.MOV", 2, true), fs::path("/m/card/A001.MOV.q2_v2.ml"));

    MediaFile file("/m/card/A001.MOV");
    MediaLink link(&file);
    // Together with the null pointer below these are the ways to have no media: a cache without a
    // link and a link without a file. Each of them gives an empty path.
    SynchroCache cache(&link), noLink(nullptr);
    MediaLink noFile(nullptr);
    SynchroCache noMedia(&noFile);
    EXPECT_EQ(matchCachePath(&cache, 4), fs::path("/c/ml/b91e70d6ef483379_A001.MOV.q4_v2.ml"));
    ::setenv("TARVELO_LEGACY_FINGERPRINT", "", 1);
    // The variable is looked up at the call and not remembered: the same cache gave the _v2 name
    // just before it was set.
    EXPECT_EQ(matchCachePath(&cache, 4).filename(), "b91e70d6ef483379_A001.MOV.q4.ml")
        << "set to anything counts";
    ::unsetenv("TARVELO_LEGACY_FINGERPRINT");
    EXPECT_EQ(matchCachePath(&noLink, 4), fs::path());
    EXPECT_EQ(matchCachePath(&noMedia, 4), fs::path());
    EXPECT_EQ(matchCachePath(nullptr, 4), fs::path());
    ::unsetenv("TARVELO_CACHE_DIR");

    // The cache path above could be made for media that does not exist, as it needs only the path
    // text. An identity needs size and time from the disk, so here it is invalid and its path
    // stays empty.
    EXPECT_FALSE(cacheSourceIdentity(&cache).valid) << "no such file";
    EXPECT_TRUE(cacheSourceIdentity(&cache).normalPath.empty());
    EXPECT_FALSE(cacheSourceIdentity(&noMedia).valid);
}


TEST_F(MatchTableFiles, BothSidesKeepTheRecordAsTheTableHeldIt)
{
    saveKnownPair();
    const TarveloSourceIdentity idA = tarveloSourceIdentity(a->file->path);
    const TarveloSourceIdentity idB = tarveloSourceIdentity(b->file->path);
    ASSERT_TRUE(idA.valid && idB.valid);
    // Guards the rest of the test: on a file system with coarser times the expected bytes below
    // could not be compared in a meaningful way.
    ASSERT_EQ(idA.mtimeNanoseconds, 123456789) << "the file system keeps nanoseconds";
    const MatchRates r = knownRates();
    auto goldenFor = [&](const TarveloSourceIdentity& self, const std::string& partnerKey,
                         const TarveloSourceIdentity& partner, bool ownIsA) {
        Golden g;
        // Magic, version 14, the identity of the media the file belongs to, and the number of
        // partners. The next line opens the one partner entry with its key and identity and ends
        // with the number of its records.
        g.u8('m').u8('l').u8(14).identity(self).u32(1);
        g.text(partnerKey).identity(partner).u16(0).u32(1);
        // Side, flags (valid, decided, valid by grading; the rates' own flag is clear), settings.
        g.u8(ownIsA ? 1 : 0).u8(0x01 | 0x08 | 0x10).u64(matchResultKey(settings, &former));
        // Both files hold the same numbers: shift 12 stands in B's file as 12, not -12. Only the
        // side byte says which end of the pair the file's own media was.
        g.f32(r.roughRate).u16(r.votes).i32(r.roughShift).f32(r.refineRate).i32(r.refineShift).f32(r.grade);
        g.f32(r.maxRate).f32(r.clarity).f32(r.area).i32(r.overlap).i32(r.precise);
        g.i32(r.altShift).f32(r.altRate).f32(r.altMaxRate).f32(r.altClarity).f32(r.altArea).u16(r.altVotes);
        return g.checksum().b;
    };
    // Keys are the timeline's path texts of the partners; B's file is not mirrored.
    const std::string keyA = "file://" + (dir.path() / "A%20001.wav").string();
    const std::string keyB = "file://" + (dir.path() / "B%23002.wav").string();
    EXPECT_EQ(readBytes(fileOf(*a)), goldenFor(idA, keyB, idB, true));
    EXPECT_EQ(readBytes(fileOf(*b)), goldenFor(idB, keyA, idA, false));
    // The mask keeps the nine permission bits, so the folder has to be open to its owner and to
    // nobody else (0700).
    EXPECT_EQ(fs::status(fileOf(*a).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(fileOf(*a).parent_path()))
        EXPECT_EQ(entry.path().extension(), ".ml") << "no temporary file is left: " << entry.path();
}

TEST_F(MatchTableFiles, SavedRecordsComeBackExactly)
{
    saveKnownPair();
    // Taken from either file, and seen from B's file alone, the record keeps its sides.
    for (const bool withA : {true, false}) {
        SCOPED_TRACE(withA ? "both files" : "B's file only");
        if (!withA)
            fs::remove(fileOf(*a));
        // Queued as (B, A) although it was saved as (A, B); the sides checked below come from the
        // file, not from the queue. In the first pass both files hold the record and it still
        // counts once.
        ASSERT_EQ(loadPair(*b, *a), 1);
        EXPECT_TRUE(log.has("[INF] *** cached matchtable ***"));
        EXPECT_TRUE(log.has("[INF] Matcher: processed 0 pairs, 1 total records"));
        EXPECT_FALSE(log.contains("] start ")) << "nothing is compared";
        ASSERT_EQ(loaded->table.records.size(), 1u);
        const MatchTableRecord& r = loaded->table.records[0];
        EXPECT_EQ(r.cacheA, a->cache.get());
        EXPECT_EQ(r.cacheB, b->cache.get());
        expectSameRates(r.rates, knownRates(), "rates");
        // The rates compared above carry a valid of 0 at the same time, so neither flag is filled
        // from the other.
        EXPECT_EQ(r.valid, 1);
        EXPECT_EQ(r.rescued, 0);
    }
}

TEST_F(MatchTableFiles, RecordsWithoutMediaAreNotWrittenThoseWithoutResultAre)
{
    auto m = freshMatcher();
    SynchroCache bare(nullptr);
    MatchTableRecord noMedia;
    noMedia.cacheA = a->cache.get();
    // A cache without a link has no media path, so no partner key can be written for it. The pair
    // is left out of A's file too, and with nothing else to store that file is not made at all.
    noMedia.cacheB = &bare;
    noMedia.rates = knownRates();
    m->table.addRecord(noMedia);
    m->saveTableToCaches();
    EXPECT_FALSE(fs::exists(fileOf(*a)));

    // A comparison that found nothing is a comparison too: the next run does not repeat it.
    MatchTableRecord empty;
    empty.cacheA = a->cache.get();
    empty.cacheB = b->cache.get();
    m->table.addRecord(empty);
    m->saveTableToCaches();
    // The record without media is still in the table during the second save; it is passed over
    // again and does not keep the other one from being written.
    ASSERT_EQ(loadPair(), 1);
    ASSERT_EQ(loaded->table.records.size(), 1u);
    expectSameRates(loaded->table.records[0].rates, MatchRates{}, "empty rates");
    EXPECT_EQ(loaded->table.records[0].valid, 0);
}

TEST_F(MatchTableFiles, DamagedForeignOrStaleFilesAreIgnored)
{
    struct Case {
        const char* what;
        std::function<void(MatchTableFiles&)> spoil;
    };
    // Both files get the same damage because either of them alone is enough to bring the record
    // back; with only one spoilt the pair would still load.
    auto editBoth = [](MatchTableFiles& t, const std::function<void(Bytes&)>& edit) {
        for (const DiskMedia* m : {t.a.get(), t.b.get()}) {
            Bytes bytes = readBytes(t.fileOf(*m));
            edit(bytes);
            writeBytes(t.fileOf(*m), bytes);
        }
    };
    const Case cases[] = {
        {"version 12", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b[2] = 12; }); }},
        {"version 15", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b[2] = 15; }); }},
        {"other magic", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b[1] = 'x'; }); }},
        {"a foreign header",
         [&](MatchTableFiles& t) {
             editBoth(t, [](Bytes& b) {
                 const char png[] = "\x89PNG\r\n\x1a\n";
                 // Copies the 8 signature bytes without the string's terminator. They cover the
                 // magic, the version, the path length and the first byte of the path.
                 std::copy(png, png + 8, b.begin());
             });
         }},
        {"last byte cut", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b.pop_back(); }); }},
        {"cut in half", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b.resize(b.size() / 2); }); }},
        {"cut inside the header", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b.resize(20); }); }},
        {"emptied", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b.clear(); }); }},
        {"bytes flipped in the record",
         [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b[b.size() - 8 - 40] ^= 0x5a; }); }},
        {"huge path length", [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b[6] = 0x7f; }); }},
        {"huge partner count",
         [&](MatchTableFiles& t) {
             editBoth(t, [](Bytes& b) {
                 // The 7 bytes are magic (2), version (1) and path length (4). Behind them come
                 // the path and the 24 bytes of size and times, so the partner count starts here.
                 // Its fourth byte is the highest one: a count of 1 turns into 0x40000001.
                 const size_t at = 7 + tarveloGetU32(b.data() + 3) + 24;
                 b[at + 3] = 0x40;
             });
         }},
        {"huge record count",
         [&](MatchTableFiles& t) { editBoth(t, [](Bytes& b) { b[b.size() - 8 - kMatchTableRecordBytes - 1] = 0x40; }); }},
        {"source touched", [&](MatchTableFiles& t) {
             // The second is unchanged and only the nanoseconds differ, 5 instead of 123456789;
             // that alone has to make the files stale.
             setWriteTime(t.a->file->path, 1700000000, 5);
             setWriteTime(t.b->file->path, 1700000100, 5);
         }},
        {"source grew", [&](MatchTableFiles& t) {
             for (const DiskMedia* m : {t.a.get(), t.b.get()}) {
                 // The temporary stream is closed at the end of this statement, so the byte is on
                 // the file before the time is set again. A gets its old time back, and only its
                 // size, 101 instead of 100, gives the change away.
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
             // The media and their paths are left alone. Only the text by which partners are
             // looked up changes, so a sound file names a partner that the run does not know.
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
        // Each case starts from freshly saved files and first shows that they load, so the 0 after
        // the damage can come only from the damage.
        saveKnownPair();
        ASSERT_EQ(loadPair(), 1) << c.what << ": the untouched files load";
        c.spoil(*this);
        EXPECT_EQ(loadPair(), 0) << c.what;
        EXPECT_FALSE(log.contains("cached")) << c.what;
        // A refused file costs a comparison and nothing else: the pair is run as if it had never
        // been stored, and the table still ends up with its record.
        EXPECT_TRUE(log.has("[INF] Matcher: processed 1 pairs, 1 total records")) << c.what << ": compared again";
        // Back to the known state for the next case.
        for (const DiskMedia* m : {a.get(), b.get()})
            fs::remove_all(fileOf(*m));
        // Rewriting cuts media that has grown back to its first size. The times have to be set
        // after both writes, since writing changes them.
        writeBytes(a->file->path, Bytes(100, 0x5a));
        writeBytes(b->file->path, Bytes(300, 0x5a));
        setWriteTime(a->file->path, 1700000000, 123456789);
        setWriteTime(b->file->path, 1700000100, 123456789);
        // The path itself never changed, but one of the cases overwrote pathUrl.
        a->file->setPath(a->file->path);
        b->file->setPath(b->file->path);
    }
}

// The checksum refuses every cut, every added byte and every single flipped byte.
TEST_F(MatchTableFiles, EveryDamagedByteOrLengthIsRefused)
{
    saveKnownPair();
    const Bytes whole = readBytes(fileOf(*a));
    const TarveloSourceIdentity current = tarveloSourceIdentity(a->file->path);
    const fs::path spoilt = dir.file("spoilt.ml");
    MatchTableFileContents contents;
    // An unchanged copy under another name and folder must load first. Otherwise the refusals
    // below could be due to the place of the file and not to its bytes.
    writeBytes(spoilt, whole);
    ASSERT_TRUE(readMatchTableFile(spoilt, current, contents));
    ASSERT_EQ(contents.partners.size(), 1u);
    // Emptied after the good read, so that the check at the end can show that no refused read put
    // anything into it.
    contents = {};
    // Runs from the empty file up to one byte short of the whole, so cuts inside each field and
    // inside the checksum itself are covered.
    for (size_t length = 0; length < whole.size(); ++length) {
        writeBytes(spoilt, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_FALSE(readMatchTableFile(spoilt, current, contents)) << length << " of " << whole.size();
    }
    Bytes longer = whole;
    longer.push_back(0);
    writeBytes(spoilt, longer);
    EXPECT_FALSE(readMatchTableFile(spoilt, current, contents)) << "a byte after the checksum";
    for (size_t at = 0; at < whole.size(); ++at) {
        Bytes flipped = whole;
        // An exclusive or with 1 changes the byte whatever its value. The loop also reaches the
        // last 8 bytes, where the data is intact and the stored checksum is wrong.
        flipped[at] ^= 0x01;
        writeBytes(spoilt, flipped);
        EXPECT_FALSE(readMatchTableFile(spoilt, current, contents)) << "bit 0 of byte " << at;
    }
    EXPECT_TRUE(contents.partners.empty()) << "a refused file leaves the output alone";
}

// Files of the previous version still load, with what that version kept: the record seen from
// the file of the queued pair's first cache, area in 1/65535, hasPrecise from precise, no
// alternative candidate, valid by the stored grade. The run then writes the current version and
// the next run takes the same record.
TEST_F(MatchTableFiles, VersionThirteenFilesStillLoad)
{
    const TarveloSourceIdentity idA = tarveloSourceIdentity(a->file->path);
    const TarveloSourceIdentity idB = tarveloSourceIdentity(b->file->path);
    const MatchRates r = knownRates();
    MatchRates mirrored = r;
    // A version 13 file holds the record as seen from its own media, so B's file has the offsets
    // with the other sign: -12, -13 and -2641.
    mirrored.roughShift = -r.roughShift;
    mirrored.refineShift = -r.refineShift;
    mirrored.precise = -r.precise;
    MatchRates nothing; // neither grade nor rough rate: never taken
    nothing.roughShift = 99;
    MatchRates weaker = r;
    // Above 0.5 like the wanted record, so it could be taken by its grade, but it has to lose
    // against 0.625. Its area of 1 / 65535 would show if it were chosen.
    weaker.grade = 0.55f;
    auto file13 = [&](const TarveloSourceIdentity& self, const DiskMedia& partner,
                      std::vector<std::pair<MatchRates, uint16_t>> records) {
        Golden g;
        g.u8('m').u8('l').u8(13).identity(self).u32(1);
        g.text(partner.file->pathUrl).identity(tarveloSourceIdentity(partner.file->path)).u16(0);
        g.u32(static_cast<uint32_t>(records.size()));
        for (const auto& [rates, area] : records)
            g.record13(rates, area);
        // The bytes end with the last record: a version 13 file has no checksum behind it.
        return g.b;
    };
    // Nothing has been saved yet in this test, so the cache folder does not exist, and writing a
    // file does not create it.
    fs::create_directories(fileOf(*a).parent_path());
    // 0.760992 went in as 49872.
    writeBytes(fileOf(*a), file13(idA, *b, {{nothing, 0}, {weaker, 1}, {r, 49872}}));
    writeBytes(fileOf(*b), file13(idB, *a, {{mirrored, 0}}));

    MatchRates expected = r;
    // About 0.760998 and not the original 0.760992: what comes back is the nearest step that the
    // 16-bit fraction could hold.
    expected.area = 49872.0f / 65535.0f;
    expected.hasPrecise = 1;
    expected.altShift = 0;
    expected.altRate = expected.altMaxRate = expected.altClarity = expected.altArea = 0.0f;
    expected.altVotes = 0;
    expected.valid = 0;
    ASSERT_EQ(loadPair(), 1);
    ASSERT_EQ(loaded->table.records.size(), 1u);
    EXPECT_EQ(loaded->table.records[0].cacheA, a->cache.get());
    expectSameRates(loaded->table.records[0].rates, expected, "from A's file");
    EXPECT_EQ(loaded->table.records[0].valid, 1) << "stored grade 0.625 passes 0.5";

    // Queued the other way round, B's file gives it, mirrored, with a stored area of 0 as 1.
    ASSERT_EQ(loadPair(*b, *a), 1);
    // Here cacheA is B, unlike with current files, which keep the sides they were saved with: a
    // version 13 record takes its sides from the queued pair.
    MatchRates fromB = expected;
    fromB.roughShift = -r.roughShift;
    fromB.refineShift = -r.refineShift;
    fromB.precise = -r.precise;
    fromB.area = 1.0f;
    EXPECT_EQ(loaded->table.records[0].cacheA, b->cache.get());
    expectSameRates(loaded->table.records[0].rates, fromB, "from B's file");

    // A run over them writes the current version, from which the next run takes that record.
    settings.useCacheFiles = true;
    // Unlike loadPair, this run has the cache switch on, so runAll itself reads the old files and
    // writes the new ones.
    auto upgrade = freshMatcher();
    upgrade->addPairToQueue(a->cache.get(), b->cache.get(), 1.0);
    upgrade->runAll();
    // Byte 2 is the version, right behind the two magic letters. The checked access throws on a
    // missing or shorter file instead of reading past its end.
    EXPECT_EQ(readBytes(fileOf(*a)).at(2), 14);
    EXPECT_EQ(readBytes(fileOf(*b)).at(2), 14);
    ASSERT_EQ(loadPair(), 1);
    expectSameTables(loaded->table.records, upgrade->table.records);
}

// A run with other comparison settings (another engine, profile or research switch) does not take
// the records of the first; the files then keep the records of both.
TEST_F(MatchTableFiles, OtherSettingsKeepRecordsOfTheirOwn)
{
    saveKnownPair();
    // Copied before the switches change, so that the test can return to the first settings at its
    // end.
    const MatcherSettings plain = settings;
    settings.switches.roughWindowsV3 = true;
    settings.switches.environmentRead = true;
    const MatcherSettings research = settings;
    ASSERT_NE(matchResultKey(plain, &former), matchResultKey(research, &former));
    MatcherSettings chooser = plain;
    chooser.maxPairsPerRound = 7;
    chooser.maxTotalComparisons = 9;
    chooser.prioritizeCoverage = true;
    chooser.useCacheFiles = false;
    EXPECT_EQ(matchResultKey(chooser, &former), matchResultKey(plain, &former))
        << "the round limits, the coverage mode and the cache switch choose pairs, not results";
    // The hop size belongs to the fingerprint settings and not to the matcher's, yet it has to
    // count: words made with another hop cannot share results.
    SynchroFormerSettings otherHop = former;
    otherHop.hopSize = 440;
    EXPECT_NE(matchResultKey(plain, &otherHop), matchResultKey(plain, &former));

    // The file is intact and both identities fit; the record is passed over only because its
    // settings key differs. This run saves nothing, so the next one still has to compare the pair.
    EXPECT_EQ(loadPair(), 0) << "the research run compares the pair itself";
    // It saves its own record beside the first one.
    settings.useCacheFiles = true;
    auto own = freshMatcher();
    own->addPairToQueue(a->cache.get(), b->cache.get(), 1.0);
    own->runAll();
    MatchTableFileContents contents;
    ASSERT_TRUE(readMatchTableFile(fileOf(*a), tarveloSourceIdentity(a->file->path), contents));
    ASSERT_EQ(contents.partners.size(), 1u);
    // Still one partner entry, as the partner is the same. Saving adds the new record beside the
    // stored one of the other key instead of replacing it.
    EXPECT_EQ(contents.partners[0].records.size(), 2u);

    ASSERT_EQ(loadPair(), 1);
    expectSameTables(loaded->table.records, own->table.records);
    // The files now hold two records for this pair. Going back to the first settings brings back
    // the first record, and again just one is counted.
    settings = plain;
    ASSERT_EQ(loadPair(), 1);
    expectSameRates(loaded->table.records[0].rates, knownRates(), "the first settings' record");
}

TEST_F(MatchTableFiles, OlderFileBesideTheMediaIsReadWhenThereIsNoCurrentOne)
{
    saveKnownPair();
    // Level 4 and the _v2 mark have to fit the fixture's settings, as the older location is
    // searched by the same kind of name.
    const fs::path legacy = tarveloLegacyMatchCachePath(a->file->path, 4, true);
    fs::rename(fileOf(*a), legacy);
    // B's file holds the same record and would be enough to load it, so it has to go before the
    // older file can be shown to be read.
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
                // Numbers the pairs in queue order: 10 for A and B, 11 for A and C, 12 for B and
                // C. The lookup of the last pair below relies on that.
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

    log.clear();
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
    // The total of 3 counts the queued pairs, including the loaded one, while the running number
    // counts only those that are compared.
    EXPECT_TRUE(log.contains("[INF] [MATCH 1/3] start A 001.wav(50) <-> C.wav(50)"));
    EXPECT_TRUE(log.contains("[INF] [MATCH 2/3] start B#002.wav(50) <-> C.wav(50)"));
    EXPECT_TRUE(log.has("[INF] Matcher: processed 2 pairs, 3 total records"));

    // With the switch off nothing is read or written.
    settings.useCacheFiles = false;
    // The folder is removed so that a write with the switch off would show by bringing it back.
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
    settings.useCacheFiles = true;
    using Pairs = std::vector<std::pair<const DiskMedia*, const DiskMedia*>>;
    // Each call uses a new matcher, so whatever one run knows of an earlier one has come through
    // the files.
    auto run = [&](const Pairs& pairs) {
        auto m = freshMatcher();
        for (const auto& [x, y] : pairs)
            m->addPairToQueue(x->cache.get(), y->cache.get(), 1.0);
        m->runAll();
    };
    auto partnersIn = [&](const DiskMedia& m) {
        // Contents stay empty if the read fails, so the comparison of keys fails too. Keys are
        // sorted on both sides because the order of partners in a file is not what is checked
        // here.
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

    run({{a.get(), b.get()}, {&c, &d}});
    ASSERT_TRUE(log.has("[INF] Matcher: processed 2 pairs, 2 total records"));
    // A's file as it is after the first run, kept to be compared with what the later rewrite makes
    // of its entry for B.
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
    // After three runs each file lists both partners its media ever had. A was rewritten by a run
    // that did not know B, and C by one that did not know D.
    EXPECT_EQ(partnersIn(*a), keysOf({b.get(), &c}));
    EXPECT_EQ(partnersIn(*b), keysOf({a.get(), &d}));
    EXPECT_EQ(partnersIn(c), keysOf({a.get(), &d}));
    EXPECT_EQ(partnersIn(d), keysOf({b.get(), &c}));
    MatchTableFileContents secondA;
    ASSERT_TRUE(readMatchTableFile(fileOf(*a), tarveloSourceIdentity(a->file->path), secondA));
    const auto keptB = std::find_if(secondA.partners.begin(), secondA.partners.end(),
                                    [&](const MatchTablePartner& p) { return p.key == b->file->pathUrl; });
    ASSERT_NE(keptB, secondA.partners.end());
    // Partner entries cannot be compared directly, so contents with only B's entry and the same
    // source are encoded. The result has to equal the encoding of the first file, which had that
    // single entry.
    MatchTableFileContents kept;
    kept.source = secondA.source;
    kept.partners = {*keptB};
    EXPECT_EQ(encodeMatchTableFile(kept), encodeMatchTableFile(firstA)) << "the kept entry is the stored one, byte for byte";

    log.clear();
    // The four pairs were compared in three separate runs and are now all found, so no rewrite
    // lost a record.
    run({{a.get(), b.get()}, {&c, &d}, {a.get(), &c}, {b.get(), &d}});
    EXPECT_TRUE(log.has("[INF] Matcher: loaded 4 cached records"));
    EXPECT_FALSE(log.contains("] start ")) << "nothing is compared again";

    // A stored partner that changed since is not carried over: B's file loses D, and A's file
    // keeps C although C is not in the run.
    setWriteTime(d.file->path, 1700000400, 0);
    // The only pair here comes from the files, and they are still written again, which is when
    // stale partners are dropped.
    run({{a.get(), b.get()}});
    EXPECT_EQ(partnersIn(*a), keysOf({b.get(), &c}));
    EXPECT_EQ(partnersIn(*b), keysOf({a.get()}));
}

TEST_F(MatchTableFiles, AFailedWriteIsReportedAndLeavesNothing)
{
    // The cache folder cannot be made: a plain file stands where it should be.
    writeBytes(dir.file("cache"), Bytes(4, 1));
    log.clear();
    saveKnownPair();
    const std::vector<std::string> warnings = log.containing("[WRN] Matcher: failed to write cache '");
    // One warning for each side of the pair, A's file first. A failed write of one file does not
    // stop the attempt at the other.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "[WRN] Matcher: failed to write cache '" + fileOf(*a).string() + "'");
    EXPECT_EQ(readBytes(dir.file("cache")), Bytes(4, 1));
    // Reading below a plain file fails quietly: the pair counts as not stored and is compared.
    EXPECT_EQ(loadPair(), 0);
}

// Comparisons of every kind, in coverage mode with more pairs queued than a run compares: the
// runs that find the files hold the first run's table in its order, field by field, with the
// same rejects, learned offsets and deferred pairs, and compare nothing.
TEST_F(MatchTableFiles, RepeatRunsHoldTheFirstRunsTable)
{
    // All media below are cut from this one stream. Slices whose ranges overlap share words at a
    // known distance; those that do not overlap have nothing in common.
    const std::vector<uint32_t> stream = match_test::correlatedWords(30000, 4242);
    std::vector<std::unique_ptr<DiskMedia>> media;
    auto slice = [&](const std::string& name, int from, int words, bool video = false, double seconds = 0) {
        // The running index goes into size and time, so the media have different identities. They
        // are held by pointer, so the returned caches stay in place while the vector grows.
        media.push_back(std::make_unique<DiskMedia>(dir, name, 64 + media.size(), 1700000000 + long(media.size())));
        DiskMedia& m = *media.back();
        m.cache->words.assign(stream.begin() + from, stream.begin() + from + words);
        m.file->hasVideo = video;
        // Without a given duration it follows from the words, at 220 samples each and 11025
        // samples per second: 400 words last about 8 seconds.
        m.file->durationSeconds = seconds > 0 ? seconds : words * 220.0 / 11025.0;
        return m.cache.get();
    };
    // Words 9000 to 9400 lie inside the large slice, which is 62.5 times as long. The overlap is
    // real, and the reject comes from the unequal lengths.
    SynchroCache* small = slice("small.wav", 9000, 400);
    SynchroCache* large = slice("large.wav", 0, 25000);  // small is asymmetric to it
    SynchroCache* first = slice("a.wav", 2000, 3000);
    SynchroCache* second = slice("b.wav", 0, 9000);
    // An hour apart by their creation times: a clock offset is learned from the pair.
    media[2]->file->containerCreationMs = 1700000000000;
    // Indexes 2 and 3 are a.wav and b.wav, the third and fourth slices made. Adding or moving a
    // slice above them would put the creation times on other media.
    media[3]->file->containerCreationMs = 1700000000000 + 3600 * 1000;
    SynchroCache* tiny = slice("C0012.MP4", 1000, 600, true, 12.0);     // a tiny same-family pair
    SynchroCache* family = slice("C0019.MP4", 0, 10000, true, 200.0);
    // Starts at word 20000, while the media it is queued with end at 10000 or earlier. The large
    // slice does cover this range, but that pair is not queued.
    SynchroCache* far = slice("far.wav", 20000, 1000);                  // hears none of the others
    const std::vector<std::pair<SynchroCache*, SynchroCache*>> pairs = {
        {small, large}, {first, second}, {tiny, family}, {far, first}, {far, second},
        {far, tiny},    {first, tiny},   {second, family}, {first, family}, {second, tiny}};
    settings.useCacheFiles = true;
    settings.prioritizeCoverage = true;
    // Ten pairs are queued, so seven are compared and three deferred, the numbers checked below.
    settings.maxTotalComparisons = 7;

    struct Run {
        std::vector<MatchTableRecord> table;
        std::map<std::pair<int, int>, int> offsets;
        std::vector<std::string> verdictLines;
        std::vector<std::string> lines;
    };
    auto run = [&] {
        log.clear();
        auto m = freshMatcher();
        for (const auto& [x, y] : pairs)
            m->addPairToQueue(x, y, 1.0);
        m->runAll();
        // Copies everything out of the matcher before it goes. The records point to caches of
        // media, which lives until the end of the test, so results of different runs can be
        // compared.
        Run r{m->table.records, m->learnedOffsets, {}, log.lines()};
        for (const std::string& l : r.lines)
            if (l.find("REJECT]") != std::string::npos || l.find("[ADAPTIVE PROXIMITY]") != std::string::npos)
                r.verdictLines.push_back(l);
        return r;
    };
    auto has = [](const Run& r, const std::string& line) {
        return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
    };

    const Run cold = run();
    ASSERT_EQ(cold.table.size(), 7u);
    EXPECT_TRUE(has(cold, "[INF] Matcher: processed 7 pairs, 7 total records"));
    EXPECT_TRUE(has(cold, "[INF] Matcher: deferred 3 low-priority pairs after coverage targets"));
    // Every verdict occurs: an asymmetric and a same-family reject, a learned offset, a pair
    // without any result.
    const std::vector<std::string> kinds = {"[ASYMMETRIC REJECT] small.wav <-> large.wav",
                                            "[SHORT SAME-FAMILY REJECT] C0012.MP4 <-> C0019.MP4",
                                            "[ADAPTIVE PROXIMITY] Learned clock offset "};
    for (const std::string& kind : kinds)
        EXPECT_EQ(std::count_if(cold.verdictLines.begin(), cold.verdictLines.end(),
                                [&](const std::string& l) { return l.find(kind) != std::string::npos; }),
                  1)
            << kind;
    EXPECT_TRUE(std::any_of(cold.table.begin(), cold.table.end(),
                            [](const MatchTableRecord& r) { return r.rates.roughRate == 0.0f && r.rates.grade == 0.0f; }))
        << "a pair without a result";
    ASSERT_EQ(cold.offsets.size(), 1u);

    // The second run reads what the first one wrote, the third reads the files as the second left
    // them, so a loss in saving loaded records would show in the third.
    for (const char* which : {"second", "third"}) {
        SCOPED_TRACE(which);
        const Run again = run();
        expectSameTables(again.table, cold.table);
        EXPECT_EQ(again.offsets, cold.offsets);
        // Nothing is compared in these runs, yet the verdict lines are the same: rejects and
        // learned offsets come out of loaded records just as out of fresh ones.
        EXPECT_EQ(again.verdictLines, cold.verdictLines);
        EXPECT_TRUE(has(again, "[INF] *** cached matchtable ***"));
        EXPECT_TRUE(has(again, "[INF] Matcher: loaded 7 cached records"));
        EXPECT_TRUE(has(again, "[INF] Matcher: processed 0 pairs, 7 total records"));
        EXPECT_TRUE(has(again, "[INF] Matcher: deferred 3 low-priority pairs after coverage targets"));
        EXPECT_FALSE(std::any_of(again.lines.begin(), again.lines.end(),
                                 [](const std::string& l) { return l.find("] start ") != std::string::npos; }));
    }

    // Without coverage mode a stored pair counts against the round's limit as a compared one.
    settings.prioritizeCoverage = false;
    settings.maxPairsPerRound = 4;
    // The files hold seven pairs by now; without removing them this run would not start from an
    // empty cache.
    fs::remove_all(fileOf(*a).parent_path());
    const Run round = run();
    ASSERT_EQ(round.table.size(), 4u);
    // Four of the ten queued pairs are stored. If they did not count against the limit of 4, this
    // run would go on to compare some of the other six and its table would grow.
    const Run roundAgain = run();
    expectSameTables(roundAgain.table, round.table);
    EXPECT_TRUE(has(roundAgain, "[INF] Matcher: processed 0 pairs, 4 total records"));
}
