/*
 * Checks how the words and muted spans of a media file's cache are named, saved, loaded and
 * refused on disk. Two kinds of file are covered: peak files under the cache root, with a fallback
 * beside the media, and the .synchrocache file next to the media. The fixture points the cache
 * root into a temporary directory, so the tests run without touching the user's own cache.
 * Expected bytes come from peakBytes, which lays out the format independently of the code under
 * test, and the same builder produces the damaged files that loading must reject.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "synchro/PeakFile.h"
#include "synchro/SynchroCache.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/synchro/FpTestUtil.h"

namespace fs = std::filesystem;
using fptest::EnvVar;
using fptest::Media;

namespace {

// Writes the lowest byte first whatever the host's byte order: 0xdeadbeef becomes ef be ad de. The
// expected files depend on this order.
void putU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putU64(std::vector<uint8_t>& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A peak file byte by byte, with the counts free to lie.
std::vector<uint8_t> peakBytes(const TarveloSourceIdentity& id, uint32_t wordCount, uint32_t spanCount,
                               const std::vector<uint32_t>& words, const std::vector<SpanT<int>>& spans,
                               uint8_t version = 5)
{
    std::vector<uint8_t> b = {'p', 'e', 'a', 'k', version};
    // The path length is taken from the path itself, so only the word and span counts can disagree
    // with the data. A false path length has to be assembled by hand, as the longPath case does.
    putU32(b, static_cast<uint32_t>(id.normalPath.size()));
    b.insert(b.end(), id.normalPath.begin(), id.normalPath.end());
    putU64(b, id.fileSize);
    putU64(b, static_cast<uint64_t>(id.mtimeSeconds));
    putU64(b, static_cast<uint64_t>(id.mtimeNanoseconds));
    putU32(b, wordCount);
    putU32(b, spanCount);
    for (uint32_t w : words)
        putU32(b, w);
    for (const SpanT<int>& s : spans) {
        putU32(b, static_cast<uint32_t>(s.start));
        putU32(b, static_cast<uint32_t>(s.end));
    }
    return b;
}

// Sets the access and modification times to the same fixed value, so a test controls exactly what
// the source identity records. A failed assertion here returns from this helper only; the calling
// test carries on.
void setMtime(const std::string& path, long seconds, long nanos)
{
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanos;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives each test its own directory, media file and cache root. The members are destroyed in
// reverse order, so the environment guards go before the directory that the cache variable points
// into.
class PeakFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        cacheDir = (dir.path() / "cache").string();
        // Both variables must be set before a test asks for a cache path or loads a file. The
        // legacy mode is unset because a value inherited from the shell would select other files
        // than the tests expect.
        cacheEnv = std::make_unique<EnvVar>("TARVELO_CACHE_DIR", cacheDir.c_str());
        legacyEnv = std::make_unique<EnvVar>("TARVELO_LEGACY_FINGERPRINT", nullptr);
        // The spaces and parentheses are deliberate: they make the name differ from its sanitized
        // form, my_clip__1_.wav, which the save test looks for.
        mediaPath = dir.file("my clip (1).wav");
        ASSERT_TRUE(fptest::writeMonoWav(mediaPath, tarvelo::test::noise(5, 4000), 11025));
    }

    // A formed cache over the media file with some words and spans.
    std::unique_ptr<Media> formedMedia()
    {
        auto m = std::make_unique<Media>(mediaPath);
        // Fills the cache directly instead of analysing the sound, so the expected bytes are
        // known. The words include one with the top bit set and a zero, which must both survive a
        // round trip; the four words and two spans take 4 * 4 + 2 * 8 = 32 bytes in a file.
        m->cache->words = {1, 0xdeadbeef, 7, 0};
        m->cache->mutedSpans = {{0, 2048}, {4096, 5000}};
        m->cache->formed = true;
        return m;
    }

    tarvelo::test::TempDir dir{"fp_peak"};
    std::string cacheDir;
    std::string mediaPath;
    std::unique_ptr<EnvVar> cacheEnv, legacyEnv;
};

} // namespace

TEST(PeakFileNames, CacheRootFollowsTheEnvironment)
{
    // Holds for the whole test, so the blocks that expect the home folder are not diverted by the
    // developer's own XDG setting.
    EnvVar xdgUnset("XDG_CACHE_HOME", nullptr);
    {
        EnvVar c("TARVELO_CACHE_DIR", "/x/cache");
        EXPECT_EQ(tarveloCacheRoot(), fs::path("/x/cache"));
    }
    {
        // An empty override counts as unset and the XDG folder is used instead. Tarvelo is
        // appended to that one, whereas an explicit TARVELO_CACHE_DIR is taken as it stands.
        EnvVar c("TARVELO_CACHE_DIR", "");
        EnvVar xdg("XDG_CACHE_HOME", "/x/xdg");
        EXPECT_EQ(tarveloCacheRoot(), fs::path("/x/xdg/Tarvelo"));
    }
    {
        EnvVar c("TARVELO_CACHE_DIR", nullptr);
        EnvVar h("HOME", "/home/someone");
        EXPECT_EQ(tarveloCacheRoot(), fs::path("/home/someone/.cache/Tarvelo"));
        EnvVar relXdg("XDG_CACHE_HOME", "relative");
        EXPECT_EQ(tarveloCacheRoot(), fs::path("/home/someone/.cache/Tarvelo")) << "relative XDG is ignored";
    }
    {
        // No home in the environment: the password database, never a shared folder.
        EnvVar c("TARVELO_CACHE_DIR", nullptr);
        EnvVar h("HOME", nullptr);
        const fs::path root = tarveloCacheRoot();
        EXPECT_FALSE(root.string().rfind("/tmp", 0) == 0) << root;
        // An empty root is an accepted answer when no home can be found; the folder names are
        // checked only if there is one.
        if (!root.empty()) {
            EXPECT_EQ(root.filename(), "Tarvelo");
            EXPECT_EQ(root.parent_path().filename(), ".cache");
        }
    }
}

TEST(PeakFileNames, CurrentAndOlderLocations)
{
    EnvVar c("TARVELO_CACHE_DIR", "/c");
    const std::string media = "/m/card/./A001.MOV";
    // Sixteen hex digits and the terminating null. The zero padding keeps the prefix at a fixed
    // width even for a small hash.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(tarveloHash64(std::string("/m/card/A001.MOV"))));
    // The media path contains "/./" while the expected hash is over the plain path, so two
    // spellings of one file must lead to one cache file. The last argument decides whether the
    // name ends in _v2.
    EXPECT_EQ(tarveloPeakCachePath(media, 220, 32, true),
              fs::path("/c/peak") / (std::string(hex) + "_A001.MOV_hop220_bins32_v2.peak"));
    EXPECT_EQ(tarveloPeakCachePath(media, 441, 8, false),
              fs::path("/c/peak") / (std::string(hex) + "_A001.MOV_hop441_bins8.peak"));
    // The older location is a peak folder beside the media and its name carries no hash, as the
    // folder already tells equal names apart.
    EXPECT_EQ(tarveloLegacyPeakCachePath("/m/card/A001.MOV", 220, 32, true),
              fs::path("/m/card/peak/A001.MOV_hop220_bins32_v2.peak"));

    const std::vector<std::pair<std::string, std::string>> names = {
        {"my clip (1).wav", "my_clip__1_.wav"},
        {"\xC3\xA9t\xC3\xA9.wav", "__t__.wav"},
        {"\xC3\xA9", "__"},
        {"", "media"},
        {"A-b_c.9", "A-b_c.9"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(tarveloSanitizedFileName(in), out) << in;
}

TEST_F(PeakFiles, SaveThenLoadGivesTheSameFingerprint)
{
    auto saved = formedMedia();
    ASSERT_TRUE(saved->cache->saveToPeakFile(220, 32));
    const fs::path path = saved->cache->peakCachePath(220, 32);
    EXPECT_EQ(path.parent_path(), fs::path(cacheDir) / "peak");
    EXPECT_TRUE(fs::is_regular_file(path));
    const std::string name = path.filename().string();
    EXPECT_NE(name.find("_my_clip__1_.wav_hop220_bins32_v2.peak"), std::string::npos) << name;
    // Folders private to the user, no temporary left behind.
    struct stat st;
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(cacheDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Exactly one entry means the finished file is there and nothing else was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    // Layout: 41 bytes of header and identity plus the path, 4 per word, 8 per span.
    const TarveloSourceIdentity id = tarveloSourceIdentity(mediaPath);
    EXPECT_EQ(fs::file_size(path), 41 + id.normalPath.size() + 4 * 4 + 8 * 2);
    // Comparing the whole file pins the field order and the byte order, which a round trip alone
    // would not notice if save and load changed together.
    EXPECT_EQ(fptest::readBytes(path.string()), peakBytes(id, 4, 2, saved->cache->words, saved->cache->mutedSpans));

    Media loaded(mediaPath);
    ASSERT_TRUE(loaded.cache->loadFromPeakFile(220, 32));
    EXPECT_TRUE(loaded.cache->formed);
    EXPECT_EQ(loaded.cache->words, saved->cache->words);
    ASSERT_EQ(loaded.cache->mutedSpans.size(), 2u);
    EXPECT_EQ(loaded.cache->mutedSpans[1].start, 4096);
    EXPECT_EQ(loaded.cache->mutedSpans[1].end, 5000);
    EXPECT_FALSE(loaded.cache->loadFromPeakFile(441, 8)) << "another grid has its own file";

    // The other fingerprint mode never reads these words.
    EnvVar legacy("TARVELO_LEGACY_FINGERPRINT", "1");
    Media other(mediaPath);
    EXPECT_FALSE(other.cache->loadFromPeakFile(220, 32));
}

TEST_F(PeakFiles, ScanWordsHaveTheirOwnFile)
{
    auto m = formedMedia();
    // The four words stay in place, so the refusal below can only come from the cleared flag.
    m->cache->formed = false;
    m->cache->scanWords = {3, 4, 5};
    EXPECT_FALSE(m->cache->saveToPeakFile(220, 32)) << "not formed";
    ASSERT_TRUE(m->cache->saveScanToPeakFile(882, 12)) << "scan save ignores formed";
    Media loaded(mediaPath);
    ASSERT_TRUE(loaded.cache->loadScanFromPeakFile(882, 12));
    EXPECT_EQ(loaded.cache->scanWords, (std::vector<uint32_t>{3, 4, 5}));
    // Loading scan words must not make the cache look complete: the flag stays false and the main
    // words stay empty.
    EXPECT_FALSE(loaded.cache->formed);
    EXPECT_TRUE(loaded.cache->words.empty());

    Media empty(mediaPath);
    EXPECT_FALSE(empty.cache->saveScanToPeakFile(882, 12));
    // With the flag set, the missing words are the only reason left to refuse.
    empty.cache->formed = true;
    EXPECT_FALSE(empty.cache->saveToPeakFile(220, 32)) << "no words";
}

TEST_F(PeakFiles, ChangedMediaIsNotAccepted)
{
    // A fixed time with a nonzero nanosecond part, so the later change from 500 to 501 is one
    // nanosecond. This needs a file system that stores times that finely.
    setMtime(mediaPath, 1700000000, 500);
    auto saved = formedMedia();
    ASSERT_TRUE(saved->cache->saveToPeakFile(220, 32));
    {
        Media loaded(mediaPath);
        ASSERT_TRUE(loaded.cache->loadFromPeakFile(220, 32));
    }
    // Touched: same content, new last-write time (only the nanoseconds differ).
    setMtime(mediaPath, 1700000000, 501);
    {
        Media loaded(mediaPath);
        EXPECT_FALSE(loaded.cache->loadFromPeakFile(220, 32));
        EXPECT_FALSE(loaded.cache->formed);
    }
    // The next save replaces the stale file and is accepted again.
    ASSERT_TRUE(saved->cache->saveToPeakFile(220, 32));
    Media reloaded(mediaPath);
    EXPECT_TRUE(reloaded.cache->loadFromPeakFile(220, 32));
}

TEST_F(PeakFiles, DamagedForeignOrOversizedFilesAreRefused)
{
    // Must come before the identity is read, since the modification time is part of the bytes
    // built from it.
    setMtime(mediaPath, 1700000000, 0);
    auto saved = formedMedia();
    const fs::path path = saved->cache->peakCachePath(220, 32);
    const TarveloSourceIdentity id = tarveloSourceIdentity(mediaPath);
    ASSERT_TRUE(id.valid);
    TarveloSourceIdentity upper = id;
    upper.normalPath = dir.file("MY CLIP (1).wav");
    TarveloSourceIdentity otherSize = id;
    otherSize.fileSize += 1;
    const std::vector<uint32_t> w = {1, 2, 3};
    const std::vector<SpanT<int>> s = {{0, 10}};
    std::vector<uint8_t> good = peakBytes(id, 3, 1, w, s);
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'P';
    std::vector<uint8_t> longPath = {'p', 'e', 'a', 'k', 5};
    // Claims a path of 1048577 bytes, one above 1 << 20, in a file padded to only 4096 bytes.
    putU32(longPath, (1u << 20) + 1);
    longPath.resize(4096, 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // The good file ends in three words (12 bytes) and one span (8 bytes). Cutting 12 bytes
    // therefore removes the span and the last word, leaving two of three words, and keeping 20
    // bytes stops 11 bytes into the path. A count of exactly 1 << 28 is within the limit and must
    // be refused because the data is not there.
    const std::vector<Case> cases = {
        {"valid", good, true},
        {"bytes after the spans are ignored", [&] { auto b = good; b.push_back(9); return b; }(), true},
        {"empty file", {}, false},
        {"other magic", badMagic, false},
        {"other version", peakBytes(id, 3, 1, w, s, 4), false},
        {"truncated in the spans", std::vector<uint8_t>(good.begin(), good.end() - 1), false},
        {"truncated in the words", std::vector<uint8_t>(good.begin(), good.end() - 12), false},
        {"truncated in the identity", std::vector<uint8_t>(good.begin(), good.begin() + 20), false},
        {"path differs in case", peakBytes(upper, 3, 1, w, s), false},
        {"another size", peakBytes(otherSize, 3, 1, w, s), false},
        {"word count over the limit", peakBytes(id, (1u << 28) + 1, 0, w, {}), false},
        {"span count over the limit", peakBytes(id, 3, (1u << 20) + 1, w, s), false},
        {"word count beyond the file", peakBytes(id, (1u << 28), 0, w, {}), false},
        {"path length over the limit", longPath, false},
        {"no words", peakBytes(id, 0, 0, {}, {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(fptest::writeBytes(path.string(), c.bytes));
        Media loaded(mediaPath);
        // Marker values that no case file contains, so a partly applied load would show.
        loaded.cache->words = {42};
        loaded.cache->mutedSpans = {{5, 6}};
        EXPECT_EQ(loaded.cache->loadFromPeakFile(220, 32), c.accepted);
        // The "no words" case checks only the refusal; it makes no demand on what the cache holds
        // afterwards.
        if (c.accepted) {
            EXPECT_EQ(loaded.cache->words, w);
        } else if (std::string(c.what) != "no words") {
            EXPECT_EQ(loaded.cache->words, std::vector<uint32_t>{42}) << "refused files leave the cache as it was";
            EXPECT_EQ(loaded.cache->mutedSpans.size(), 1u);
        }
    }
}

TEST_F(PeakFiles, OlderLocationIsReadOnlyWhenTheCurrentOneHasNoFile)
{
    const TarveloSourceIdentity id = tarveloSourceIdentity(mediaPath);
    const fs::path legacy = tarveloLegacyPeakCachePath(mediaPath, 220, 32, true);
    fs::create_directories(legacy.parent_path());
    ASSERT_TRUE(fptest::writeBytes(legacy.string(), peakBytes(id, 2, 0, {8, 9}, {})));
    Media loaded(mediaPath);
    ASSERT_TRUE(loaded.cache->loadFromPeakFile(220, 32));
    EXPECT_EQ(loaded.cache->words, (std::vector<uint32_t>{8, 9}));

    // A save goes to the current location only; an invalid current file hides the older one.
    ASSERT_TRUE(loaded.cache->saveToPeakFile(220, 32));
    const fs::path current = loaded.cache->peakCachePath(220, 32);
    EXPECT_TRUE(fs::exists(current));
    // The older file is still valid here, so the refusal below shows that the fallback depends on
    // the current file being absent, not on it being unreadable.
    ASSERT_TRUE(fptest::writeBytes(current.string(), {1, 2, 3}));
    Media again(mediaPath);
    EXPECT_FALSE(again.cache->loadFromPeakFile(220, 32));
}

TEST_F(PeakFiles, ReplacingNeverFollowsALinkOrLeavesATemporary)
{
    // A link planted where a temporary might go must not be written through.
    const fs::path target = fs::path(cacheDir) / "peak" / "x.peak";
    ASSERT_TRUE(tarveloCreatePrivateDirectories(target.parent_path()));
    const fs::path victim = dir.path() / "victim";
    ASSERT_TRUE(fptest::writeBytes(victim.string(), {7}));
    fs::create_symlink(victim, target.string() + ".tmp");
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(tarveloReplaceFile(target, data, sizeof data));
    EXPECT_EQ(fptest::readBytes(target.string()), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(fptest::readBytes(victim.string()), (std::vector<uint8_t>{7}));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "the target and the planted link only";
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Only the group and other bits are tested; the owner's bits are left open.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(PeakFiles, SynchroCacheFileRoundTripAndRefusal)
{
    auto saved = formedMedia();
    saved->cache->initialPadding = 2112;
    ASSERT_TRUE(saved->cache->_save());
    const std::string file = mediaPath + ".synchrocache";
    const std::vector<uint8_t> bytes = fptest::readBytes(file);
    // 13 bytes of header, four words, two spans and 8 bytes for the padding field, 53 in all.
    ASSERT_EQ(bytes.size(), 13u + 16 + 16 + 8);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "SCAC");

    Media loaded(mediaPath);
    ASSERT_TRUE(loaded.cache->_load());
    EXPECT_EQ(loaded.cache->words, saved->cache->words);
    EXPECT_EQ(loaded.cache->mutedSpans.size(), 2u);
    EXPECT_EQ(loaded.cache->initialPadding, 2112);
    EXPECT_EQ(loaded.cache->getFormedProcent(), 100.0f);

    // Without the last field the file loads and keeps the earlier padding.
    ASSERT_TRUE(fptest::writeBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.end() - 8)));
    Media noPad(mediaPath);
    // A value other than zero, so a load that reset the padding would be noticed.
    noPad.cache->initialPadding = 5;
    ASSERT_TRUE(noPad.cache->_load());
    EXPECT_EQ(noPad.cache->initialPadding, 5);

    // Writes the bytes over the cache file and expects a load to fail without touching the words
    // already held. It must return void because ASSERT_TRUE leaves it with a bare return.
    auto refused = [&](std::vector<uint8_t> b, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(fptest::writeBytes(file, b));
        Media m(mediaPath);
        m.cache->words = {42};
        EXPECT_FALSE(m.cache->_load());
        EXPECT_EQ(m.cache->words, std::vector<uint32_t>{42});
    };
    std::vector<uint8_t> v2 = bytes;
    // Byte 4, right after the four magic letters, is the version; the word count follows in bytes
    // 5 to 8.
    v2[4] = 2;
    refused(v2, "version 2");
    std::vector<uint8_t> huge = bytes;
    // 0x10000001, stored as 01 00 00 10.
    const uint32_t over = (1u << 28) + 1;
    for (int i = 0; i < 4; ++i)
        huge[5 + i] = static_cast<uint8_t>(over >> (8 * i));
    refused(huge, "word count over the limit");
    // Header and words take 13 + 16 = 29 bytes, so 30 bytes keep just the first byte of the spans.
    refused(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30), "truncated in the spans");
    refused({'S', 'C'}, "short header");
}
