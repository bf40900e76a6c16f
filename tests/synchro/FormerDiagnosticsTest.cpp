/*
 * Checks the environment switches that change how the former turns sound into 32-bit words: jitter
 * replay, seeded jitter, span lists, the PCM dump and the trace lines. The tests feed chosen
 * samples through TARVELO_INJECT_PCM, so the host file supplies little but the name that selects
 * its jitter and table entries. Results are read from the cached words and from captured log
 * lines, often against a plain run made before a switch is set. The replay and span tables are
 * process-wide, so resetTables has to run before a test expects different switch files to be read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rules/RulesRandom.h"
#include "synchro/FormerDiagnostics.h"
#include "synchro/MediaReader.h"
#include "synchro/PeakFile.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/synchro/FpTestUtil.h"

namespace fs = std::filesystem;
using fptest::EnvVar;
using fptest::LogCapture;
using fptest::Media;

namespace {

// Empties both process-wide tables and clears their loaded flags, so the next forming starts from
// the switches then set. The inner scope releases the replay mutex before the span mutex is taken,
// so this function does not hold both at once.
void resetTables()
{
    JitterReplayState& r = jitterReplayState();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.values.clear();
        r.startByKey.clear();
        // The cursor goes back with the values; a position left from an earlier run would skip the
        // start of the next list.
        r.sharedCursor = 0;
        r.loaded = false;
    }
    FormAbsSpansState& s = formAbsSpansState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.spansByKey.clear();
    s.loaded = false;
}

std::vector<std::pair<int, int>> pairs(const std::vector<AbsSpan>& spans)
{
    std::vector<std::pair<int, int>> out;
    for (const AbsSpan& a : spans)
        out.emplace_back(a.start, a.end);
    return out;
}

// Appends the high byte first, whatever the byte order of the machine: 4 becomes 00 00 00 04, and
// a negative int32_t cast by the caller keeps its two's complement pattern.
void putBe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One span of a segment file. extra is the number of 4-byte words that follow the three numbers,
// so records differ in length and a parser must step over that data to find the next one.
struct Record {
    int32_t start;
    int32_t end;
    uint32_t extra;
};

// A segment file: a 4-byte block, 5 reserved bytes, one 8-byte entry, then the records.
std::vector<uint8_t> segmentBytes(const std::vector<Record>& records, int64_t countOverride = -1)
{
    std::vector<uint8_t> b;
    putBe32(b, 4);
    b.insert(b.end(), {1, 2, 3, 4});
    b.insert(b.end(), 5, 0);
    putBe32(b, 1);
    b.insert(b.end(), 8, 0);
    // A countOverride of 0 or more is written as it is, so the stated count can disagree with the
    // records that follow. The default of -1 writes the true count.
    putBe32(b, countOverride >= 0 ? static_cast<uint32_t>(countOverride) : static_cast<uint32_t>(records.size()));
    for (const Record& r : records) {
        putBe32(b, static_cast<uint32_t>(r.start));
        putBe32(b, static_cast<uint32_t>(r.end));
        putBe32(b, r.extra);
        // The filler is not zero, so a parser that fails to skip it would read odd numbers as the
        // next record. With extra = 2 the record takes 12 + 8 = 20 bytes.
        b.insert(b.end(), 4 * r.extra, 0xEE);
    }
    return b;
}

// Jitter values of the traced frames, from the trace lines.
std::vector<int> tracedJitters(const LogCapture& log)
{
    std::vector<int> out;
    for (const std::string& line : log.lines()) {
        int frame, end, jitter, start, hop;
        const size_t at = line.find("[FP TRACE] frame=");
        // Lines of the form "frame=0 bits=0x..." share this prefix, but sscanf stops after the
        // frame number there and returns 1. Asking for all 5 fields keeps them out, which leaves
        // one jitter per traced frame.
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "[FP TRACE] frame=%d end=%d jitter=%d start=%d hop=%d", &frame, &end,
                        &jitter, &start, &hop) == 5)
            out.push_back(jitter);
    }
    return out;
}

// Gives each test one sound and host files that differ by name. Tables are reset on both sides of
// a test, so no replay values or spans pass to the next one, even when an assertion ends the test
// early.
class FormerSwitches : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTables();
        ASSERT_TRUE(dir.ok());
        // Several seconds of sound injected into links of host files with chosen names.
        pcm = dir.file("sound.pcm");
        tarvelo::test::EventSpec event;
        ASSERT_TRUE(fptest::writePcm16(pcm, tarvelo::test::eventSound(event, 2.0, 3.0, 11025)));
    }
    void TearDown() override { resetTables(); }

    // Creates the host file on first use and returns the same path afterwards. Its 500 samples are
    // a placeholder, since form() injects the PCM file instead.
    std::string host(const std::string& name)
    {
        const std::string path = dir.file(name);
        if (!fs::exists(path)) {
            EXPECT_TRUE(fptest::writeMonoWav(path, std::vector<float>(500, 0.1f), 11025));
        }
        return path;
    }

    // Forms the injected sound under the given file name. Each call builds a new Media, so words
    // come from a fresh cache, while the replay cursor and the loaded tables carry over between
    // calls. The words are copied out because the cache dies with m. Pass ok when the result of
    // the forming itself matters.
    std::vector<uint32_t> form(const std::string& name, bool* ok = nullptr)
    {
        EnvVar inject("TARVELO_INJECT_PCM", pcm.c_str());
        Media m(host(name));
        const bool r = fptest::formWords(m);
        if (ok)
            *ok = r;
        return m.cache->words;
    }

    std::string writeText(const std::string& name, const std::string& text)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(fptest::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
        return path;
    }

    tarvelo::test::TempDir dir{"fp_switches"};
    std::string pcm;
};

} // namespace

// Pins the exact words of a run without diagnostic switches. The injected sound has 300000 + 9000
// + 200000 = 509000 samples, and 2313 words agree with a hop of 220, as 509000 / 220 is 2313.6.
TEST(FormerDiagnostics, NoSwitchGivesTheWordsFormedBefore)
{
    resetTables();
    tarvelo::test::TempDir dir("fp_golden");
    ASSERT_TRUE(dir.ok());
    std::vector<float> s = tarvelo::test::noise(11, 300000, 0.4f);
    s.insert(s.end(), 9000, 0.0f);
    const std::vector<float> more = tarvelo::test::noise(12, 200000, 0.2f);
    s.insert(s.end(), more.begin(), more.end());
    const std::string pcm = dir.file("golden.pcm");
    ASSERT_TRUE(fptest::writePcm16(pcm, s));
    ASSERT_TRUE(fptest::writeMonoWav(dir.file("golden.wav"), std::vector<float>(100, 0.1f), 11025));
    EnvVar inject("TARVELO_INJECT_PCM", pcm.c_str());
    Media m(dir.file("golden.wav"));
    ASSERT_TRUE(fptest::formWords(m));
    // Recorded from the former before its diagnostic switches existed.
    ASSERT_EQ(m.cache->words.size(), 2313u);
    EXPECT_EQ(m.cache->words[0], 0x6d892ac5u);
    EXPECT_EQ(m.cache->words[100], 0x3aa5d255u);
    // Two sample words show at a glance whether the start has changed; the hash over all 2313 * 4
    // bytes catches a change anywhere else.
    EXPECT_EQ(tarveloHash64(m.cache->words.data(), m.cache->words.size() * 4), 0x78bee5555a277554ULL);
    ASSERT_EQ(m.cache->mutedSpans.size(), 1u);
    // The zeros fill samples 300000 to 309000. The whole 2048-sample blocks inside that range are
    // 147 to 149, which start at 301056 and end at 307200, so the partly silent blocks at either
    // side are not in the span.
    EXPECT_EQ(m.cache->mutedSpans[0].start, 301056);
    EXPECT_EQ(m.cache->mutedSpans[0].end, 307200);
}

// Keys must agree between a media path, a line of a map and a segment file name. Folders are
// dropped for both kinds of slash, and ASCII case is folded.
TEST(FormerDiagnostics, ReplayKeys)
{
    EXPECT_EQ(replayKey("Clip01.MP4"), "clip01.mp4");
    EXPECT_EQ(replayKey("/a/b/Take.WAV"), "take.wav");
    EXPECT_EQ(replayKey("C:\\x\\Y.mov"), "y.mov");
    EXPECT_EQ(replayKey("\xC3\x89T\xC3\x89.wav"), "\xC3\x89t\xC3\x89.wav") << "only ASCII letters change";
    EXPECT_EQ(segmentFileKey("clip01.mp4.dat"), "clip01.mp4");
    EXPECT_EQ(segmentFileKey("Take.MP4.dat"), "take.mp4.dat") << "the cut is case-sensitive";
    // The cut comes after the first ".mp4", not the last. In the case above, no lower-case ".mp4"
    // is found, so the whole name stays and is only then lowered.
    EXPECT_EQ(segmentFileKey("a.mp4.b.mp4.dat"), "a.mp4");
}

TEST(FormerDiagnostics, ParsingTheSwitchFiles)
{
    // An R line gives its third field and any other line its leading number, so 5 and 7 are kept.
    // "x" has no number and "R 2" lacks the third field.
    EXPECT_EQ(parseJitterReplay("R 1 5\n7\nx\nR 2\n"), (std::vector<int32_t>{5, 7}));
    // Signs, leading blanks and trailing text are accepted: "-12abc tail" gives -12. 99999999999
    // does not fit an int32_t and is dropped rather than cut down, and comment or blank lines add
    // nothing.
    EXPECT_EQ(parseJitterReplay("r 9 -4\n  -12abc tail\n# 3\n99999999999\n+8\n\n\t\n"),
              (std::vector<int32_t>{-4, -12, 8}));

    std::map<std::string, uint64_t> map;
    // The result counts accepted lines, not keys. Clip01.MP4 and clip01.mp4 fold to one key, where
    // the later 6 replaces 4, so 3 lines leave 2 entries. A negative start is refused, while 0 is
    // valid.
    EXPECT_EQ(parseJitterReplayMap("Clip01.MP4 4\n# c 1\n\nbad\nneg -1\nclip01.mp4 6\nother.wav 0\n", map), 3u);
    EXPECT_EQ(map, (std::map<std::string, uint64_t>{{"clip01.mp4", 6}, {"other.wav", 0}}));

    std::map<std::string, std::vector<AbsSpan>> spans;
    // Bad parts are dropped one by one: x:3 has no start, -1:4 starts below 0 and 30:30 is empty,
    // which leaves 5:8 and 10:20 in sorted order. A file left with no usable span, such as d.wav,
    // gets no key at all.
    parseFormAbsSpansMap("a.wav 10:20,5:8,x:3,-1:4,30:30\n# b.wav 1:2\nc.wav\nd.wav 4:2,x\nE.WAV 1:2\ne.wav 7:9\n",
                         spans);
    // The size is checked before the lookups because operator[] would insert a missing key.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(pairs(spans["a.wav"]), (std::vector<std::pair<int, int>>{{5, 8}, {10, 20}}));
    EXPECT_EQ(pairs(spans["e.wav"]), (std::vector<std::pair<int, int>>{{7, 9}})) << "a later line replaces";

    struct SegCase {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<int, int>> spans;
    };
    // The middle record carries 2 extra words, so the third is found only if they are skipped.
    // Unlike the text map, a segment file may hold negative spans.
    const std::vector<uint8_t> valid = segmentBytes({{10, 12, 0}, {3, 6, 2}, {-5, -1, 0}});
    // A segment file counts only with at least two usable spans; otherwise the result is empty.
    // Damage is treated as a whole: cutting the last 4 bytes discards the two intact records as
    // well.
    const std::vector<SegCase> cases = {
        {"valid, sorted by start", valid, {{-5, -1}, {3, 6}, {10, 12}}},
        {"one record", segmentBytes({{1, 5, 0}, {7, 9, 0}}, 1), {}},
        {"one usable record", segmentBytes({{1, 5, 0}, {9, 9, 0}}), {}},
        {"truncated inside a record", std::vector<uint8_t>(valid.begin(), valid.end() - 4), {}},
        {"count beyond the records", segmentBytes({{1, 5, 0}, {7, 9, 0}}, 3), {}},
        {"shorter than 32 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 31), {}},
        {"block longer than the file", [] { std::vector<uint8_t> b(40, 0); b[0] = 0x7f; return b; }(), {}},
    };
    for (const SegCase& c : cases)
        EXPECT_EQ(pairs(parseSegmentFile(c.bytes)), c.spans) << c.what;
}

// The list holds 110, 0 and 219. With the default range of 220, half the range is taken off each
// draw: 110 - 110 = 0, 0 - 110 = -110, 219 - 110 = 109. Once the list runs out a draw counts as 0,
// which gives -110.
TEST_F(FormerSwitches, JitterReplayFromTheSharedCursor)
{
    const std::vector<uint32_t> plain = form("take.wav");
    LogCapture log;
    const std::string replay = writeText("replay.txt", "110\n0\nR 7 219\n");
    EnvVar r("TARVELO_JITTER_REPLAY", replay.c_str());
    EnvVar t("TARVELO_TRACE_FINGERPRINT", "1");
    EnvVar f("TARVELO_TRACE_FINGERPRINT_FRAMES", "5");
    const std::vector<uint32_t> replayed = form("take.wav");
    EXPECT_EQ(tracedJitters(log), (std::vector<int>{0, -110, 109, -110, -110}));
    EXPECT_TRUE(log.contains("[FP] jitter replay loaded 3 values from " + replay + " (shared_skip=0)"));
    // Frame 1 starts at 1 * 220 - 110 = 110 and ends 2048 samples later, at 2158.
    EXPECT_TRUE(log.contains("[FP TRACE] frame=1 end=2158 jitter=-110 start=110 hop=220"));
    EXPECT_EQ(replayed.size(), plain.size());
    EXPECT_NE(replayed, plain);
    // The shared cursor is used up: a second fingerprint draws 0 for every frame.
    LogCapture second;
    form("take.wav");
    EXPECT_EQ(tracedJitters(second), (std::vector<int>(5, -110)));
}

// Each case starts from unread tables. A null skip or range stands for a switch that is not given.
// A skip of 5 is held to the 3 values there are, so every frame then draws 0 and gets -110; a skip
// of 1 begins at the 0.
TEST_F(FormerSwitches, JitterReplaySkipAndRange)
{
    struct Case {
        const char* skip;
        const char* range;
        std::vector<int> jitters;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"5", nullptr, {-110, -110, -110, -110}, "(shared_skip=3)"}, // skip past the 3 values
        {"1", nullptr, {-110, 109, -110, -110}, "(shared_skip=1)"},
        {nullptr, "1", {0, 0, 0, 0}, "(shared_skip=0)"},             // draws consumed, jitter 0
        {nullptr, "300", {-40, -150, 69, -150}, "(shared_skip=0)"},  // 110 - 150, 0 - 150, 219 - 150
    };
    const std::string replay = writeText("replay.txt", "110\n0\n219\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("skip=") + (c.skip ? c.skip : "-") + " range=" + (c.range ? c.range : "-"));
        resetTables();
        LogCapture log;
        EnvVar r("TARVELO_JITTER_REPLAY", replay.c_str());
        EnvVar s("TARVELO_JITTER_REPLAY_SKIP", c.skip);
        EnvVar g("TARVELO_JITTER_RANGE", c.range);
        EnvVar t("TARVELO_TRACE_FINGERPRINT", "1");
        EnvVar f("TARVELO_TRACE_FINGERPRINT_FRAMES", "4");
        bool ok = false;
        form("take.wav", &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(tracedJitters(log), c.jitters);
        EXPECT_TRUE(log.contains(c.logged));
        // A range of 1 leaves no room for jitter, yet the draws still advance the cursor to 3.
        // Skipping them would shift the values of later frames or files.
        if (c.range && std::string(c.range) == "1") {
            std::lock_guard<std::mutex> lock(jitterReplayState().mutex);
            EXPECT_EQ(jitterReplayState().sharedCursor, 3u) << "one draw per frame all the same";
        }
    }
}

// A map entry gives a file its own start in the list. Clip01.MP4 starts at index 4 and draws 110,
// then 0, then nothing, which gives 0, -110 and -110.
TEST_F(FormerSwitches, JitterReplayMapGivesEachFileItsStart)
{
    const std::vector<uint32_t> otherPlain = form("other.wav");
    resetTables();
    LogCapture log;
    const std::string replay = writeText("replay.txt", "1\n2\n3\n4\n110\n0\n");
    const std::string map = writeText("map.txt", "# start positions\nClip01.MP4 4\n");
    EnvVar r("TARVELO_JITTER_REPLAY", replay.c_str());
    EnvVar m("TARVELO_JITTER_REPLAY_MAP", map.c_str());
    EnvVar t("TARVELO_TRACE_FINGERPRINT", "1");
    EnvVar f("TARVELO_TRACE_FINGERPRINT_FRAMES", "3");
    form("clip01.mp4");
    EXPECT_TRUE(log.contains("[FP] jitter replay map loaded 1 entries from " + map));
    EXPECT_TRUE(log.contains("[FP] jitter replay map hit clip01.mp4 -> skip=4"));
    // Read this before other.wav is formed: tracing is still on, and the log would then hold that
    // file's frames too.
    EXPECT_EQ(tracedJitters(log), (std::vector<int>{0, -110, -110}));
    // A file without an entry keeps its own generator and its usual words.
    EXPECT_EQ(form("other.wav"), otherPlain);
    EXPECT_TRUE(log.contains("[FP] jitter replay map miss other.wav -> filename LCG"));
}

// Repeats the draws outside the former: one number per frame, in frame order, from the same
// generator with the same seed, mapped to the default range of 220. An additional draw anywhere in
// the former would shift the sequence and fail the comparison.
TEST_F(FormerSwitches, ProcessRandomJitterWithSeed)
{
    LogCapture log;
    EnvVar g("TARVELO_JITTER_GLOBAL_RAND", "1");
    EnvVar s("TARVELO_JITTER_SEED", "7");
    EnvVar t("TARVELO_TRACE_FINGERPRINT", "1");
    EnvVar f("TARVELO_TRACE_FINGERPRINT_FRAMES", "6");
    form("take.wav");
    // The process generator has the same sequence on every platform.
    rules::RRandom seeded;
    seeded.seed(7);
    std::vector<int> expected;
    for (int i = 0; i < 6; ++i)
        expected.push_back(synchroJitterOf(seeded.next(), 220));
    EXPECT_EQ(tracedJitters(log), expected);
}

// Jitter is off because frames in gaps draw none. With jitter on, listed frames would get other
// draws than in the plain run and their words could not be compared.
TEST_F(FormerSwitches, SpanMapFormsOnlyTheListedFrames)
{
    EnvVar noJitter("TARVELO_NO_JITTER", "1");
    const std::vector<uint32_t> plain = form("a.wav");
    // The plain run must be longer than 20 words, both to index plain[f] and to show that the span
    // list really shortens the result.
    ASSERT_GT(plain.size(), 20u);
    resetTables();
    LogCapture log;
    const std::string map = writeText("spans.txt", "a.wav 10:20,5:8,x:3,-1:4,30:30\n");
    EnvVar m("TARVELO_FORM_ABS_SPANS_MAP", map.c_str());
    bool ok = false;
    const std::vector<uint32_t> words = form("a.wav", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.contains("[FP] form abs-spans map loaded 1 entries from " + map));
    EXPECT_TRUE(log.contains("[FP] form abs-spans a.wav abs_end=20 segs=2 (gaps skip jitter)"));
    // The last span ends at 20, so forming stops there. Gaps are kept as zero words (0 to 4, 8 and
    // 9), so a word's index still equals its frame number.
    ASSERT_EQ(words.size(), 20u);
    for (int f = 0; f < 20; ++f) {
        const bool listed = (f >= 5 && f < 8) || f >= 10;
        EXPECT_EQ(words[f], listed ? plain[f] : 0u) << "frame " << f;
    }
    // Other files form as usual.
    EXPECT_EQ(form("b.wav").size(), plain.size());
}

// Only take.mp4.dat is imported: clip.mp4 already has a map line, bad.mp4.dat has a single record
// and notes.txt has the wrong extension despite valid contents. The map's key and the imported one
// make the total of 2.
TEST_F(FormerSwitches, SpansFromSegmentFiles)
{
    EnvVar noJitter("TARVELO_NO_JITTER", "1");
    const std::vector<uint32_t> plain = form("take.mp4");
    resetTables();
    const fs::path dat = dir.path() / "dat";
    fs::create_directories(dat);
    ASSERT_TRUE(fptest::writeBytes((dat / "take.mp4.dat").string(), segmentBytes({{12, 14, 3}, {2, 4, 0}})));
    ASSERT_TRUE(fptest::writeBytes((dat / "clip.mp4.dat").string(), segmentBytes({{1, 3, 0}, {5, 6, 0}})));
    ASSERT_TRUE(fptest::writeBytes((dat / "bad.mp4.dat").string(), segmentBytes({{1, 3, 0}}, 1)));
    ASSERT_TRUE(fptest::writeBytes((dat / "notes.txt").string(), segmentBytes({{1, 3, 0}, {5, 6, 0}})));
    const std::string map = writeText("spans.txt", "clip.mp4 0:1\n");
    LogCapture log;
    EnvVar m("TARVELO_FORM_ABS_SPANS_MAP", map.c_str());
    EnvVar d("TARVELO_FORM_ABS_SPANS_FROM_DAT_DIR", dat.c_str());
    const std::vector<uint32_t> words = form("take.mp4");
    EXPECT_TRUE(log.contains("[FP] form abs-spans imported 1 multi-seg .dat(s) from " + dat.string() +
                             " (total keys=2)"));
    EXPECT_TRUE(log.contains("bad.mp4.dat (not a multi-segment file)"));
    // The records are stored as 12:14 and then 2:4. The length follows the largest end, 14,
    // whatever their order in the file.
    ASSERT_EQ(words.size(), 14u);
    for (int f = 0; f < 14; ++f) {
        const bool listed = (f >= 2 && f < 4) || f >= 12;
        EXPECT_EQ(words[f], listed ? plain[f] : 0u) << "frame " << f;
    }
    // The map's line for clip.mp4 wins over its segment file.
    std::lock_guard<std::mutex> lock(formAbsSpansState().mutex);
    EXPECT_EQ(pairs(formAbsSpansState().spansByKey["clip.mp4"]), (std::vector<std::pair<int, int>>{{0, 1}}));
}

// The dump is a 4-byte sample count, low byte first, followed by the samples as 4-byte floats: 4 +
// 100 * 4 = 404 bytes. It is written even when the forming fails.
TEST_F(FormerSwitches, PcmDumpLayout)
{
    const std::string dumpPath = dir.file("dump.bin");
    const std::string shortPcm = dir.file("short.pcm");
    std::vector<float> samples = tarvelo::test::noise(3, 100, 0.5f);
    ASSERT_TRUE(fptest::writePcm16(shortPcm, samples));
    LogCapture log;
    EnvVar d("TARVELO_DUMP_PCM", dumpPath.c_str());
    EnvVar inject("TARVELO_INJECT_PCM", shortPcm.c_str());
    Media m(host("take.wav"));
    EXPECT_FALSE(fptest::formWords(m)) << "too short for a word, dumped all the same";
    const std::vector<uint8_t> bytes = fptest::readBytes(dumpPath);
    ASSERT_EQ(bytes.size(), 404u);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24), 100);
    // The samples exactly as the reader delivered them.
    MediaReader reader;
    // The second reading takes place while TARVELO_INJECT_PCM is still set, so it delivers the
    // same 100 samples. The dump is compared with these and not with the noise, which lost
    // precision on its way through 16 bits.
    ASSERT_TRUE(reader.openReadingSession(m.link.get(), {0, 0}, 11025));
    std::vector<float> delivered;
    ASSERT_EQ(reader.readToBuffer(delivered, 0), 100);
    std::vector<float> dumped(100);
    std::memcpy(dumped.data(), bytes.data() + 4, 400);
    EXPECT_EQ(dumped, delivered);
    EXPECT_TRUE(log.contains("[PCM DUMP] take.wav samples=100 path=" + dumpPath));
}

// The frame limit defaults to 8, and a negative limit traces no frame while the mode line still
// appears. The 33 edges bound 32 bands, as many as a word has bits.
TEST_F(FormerSwitches, TraceLines)
{
    struct Case {
        const char* frames;
        size_t traced;
    };
    for (const Case& c : {Case{nullptr, 8}, Case{"3", 3}, Case{"-2", 0}}) {
        LogCapture log;
        EnvVar t("TARVELO_TRACE_FINGERPRINT", "");
        EnvVar f("TARVELO_TRACE_FINGERPRINT_FRAMES", c.frames);
        const std::vector<uint32_t> words = form("take.wav");
        EXPECT_TRUE(log.contains("[INF] [FP TRACE] mode=reDivoriza_v2 edges=9,10,12,14,16,18,21,25,29,33,38,44,51,59,"
                                 "69,80,92,107,123,143,165,191,221,256,296,342,396,459,531,614,710,822,951"));
        EXPECT_EQ(tracedJitters(log).size(), c.traced);
        if (c.traced > 0) {
            char bits[64];
            // Ties the trace to the result: the bits logged for frame 0 must be the first word
            // returned.
            std::snprintf(bits, sizeof bits, "[FP TRACE] frame=0 bits=0x%08x", words[0]);
            EXPECT_TRUE(log.contains(bits));
        }
        // Frame 0 of take.wav draws -101 from its file-name generator.
        if (c.traced > 0) {
            // The start is held at 0, but the end is counted from the unclamped position: 0 - 101
            // + 2048 = 1947.
            EXPECT_TRUE(log.contains("[FP TRACE] frame=0 end=1947 jitter=-101 start=0 hop=220"));
        }
    }
    EnvVar legacy("TARVELO_LEGACY_FINGERPRINT", "1");
    EnvVar t("TARVELO_TRACE_FINGERPRINT", "1");
    LogCapture log;
    form("take.wav");
    EXPECT_TRUE(log.contains("[FP TRACE] mode=legacy_dynamic edges=8,9,11,"));
}

// A switch whose file is missing or holds nothing usable must leave the words as they were and say
// so in the log. One capture serves both halves, since the messages differ by path.
TEST_F(FormerSwitches, MissingSwitchFilesLogAndKeepTheDefault)
{
    const std::vector<uint32_t> plain = form("take.wav");
    resetTables();
    LogCapture log;
    const std::string missing = dir.file("nope.txt");
    const std::string garbage = writeText("garbage.txt", "x\ny\n# z\n");
    {
        EnvVar r("TARVELO_JITTER_REPLAY", missing.c_str());
        EnvVar m("TARVELO_JITTER_REPLAY_MAP", missing.c_str());
        EnvVar s("TARVELO_FORM_ABS_SPANS_MAP", missing.c_str());
        EnvVar d("TARVELO_FORM_ABS_SPANS_FROM_DAT_DIR", missing.c_str());
        EXPECT_EQ(form("take.wav"), plain);
    }
    EXPECT_TRUE(log.contains("[FP] jitter replay file unreadable or without values: " + missing));
    EXPECT_TRUE(log.contains("[FP] jitter replay map unreadable: " + missing));
    EXPECT_TRUE(log.contains("[FP] form abs-spans map unreadable: " + missing));
    EXPECT_TRUE(log.contains("[FP] form abs-spans folder unreadable: " + missing));
    // Without this reset the second half could run on the tables left by the first and not read
    // the new files.
    resetTables();
    {
        EnvVar r("TARVELO_JITTER_REPLAY", garbage.c_str());
        EnvVar s("TARVELO_FORM_ABS_SPANS_MAP", garbage.c_str());
        // A dump path below a plain file cannot be written.
        EnvVar p("TARVELO_DUMP_PCM", (garbage + "/dump.bin").c_str());
        EXPECT_EQ(form("take.wav"), plain);
    }
    EXPECT_TRUE(log.contains("[FP] jitter replay file unreadable or without values: " + garbage));
    EXPECT_TRUE(log.contains("[PCM DUMP] cannot write " + garbage + "/dump.bin"));
}
