/*
 * Checks how recording times are read from movie headers, broadcast WAV chunks and file-system
 * stamps, and pins the calendar helpers behind them to known values. The test files are assembled
 * byte by byte, then either written to a scratch directory and read by path or handed to a parser
 * as a memory window. Times are compared as UTC milliseconds, where zero stands for no time.
 * Tables drive the cases for text fields, XML tags and the choice between file times, while
 * separate tests cover search windows, damaged sizes and deep nesting.
 */
#include "metadata/FileTimestamps.h"
#include "metadata/Mp4Metadata.h"
#include "metadata/UtcTime.h"
#include "metadata/WavMetadata.h"
#include "tests/metadata/MetadataTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mdtest;

namespace {

// The same instant as the next constant, counted from 1904: 3768459630 - 2082844800 = 1685614830
// Unix seconds. The two must be changed together, since tests write one and expect the other.
constexpr uint64_t k20230601_102030_mp4 = 3768459630ull; // seconds since 1904
constexpr int64_t k20230601_102030 = 1685614830000LL;
// Midnight of the same UTC day, 37230000 ms (10 h 20 min 30 s) before the constant above, so a
// test can tell a date alone from a date joined with its time.
constexpr int64_t k20230601 = 1685577600000LL;
constexpr uint64_t kMiB = 1024 * 1024;

// The modification time is ten seconds after the creation time, so swapped fields would show. The
// movie header sits behind a trak box, and moov behind a free box, so a reader has to step over
// siblings to reach it.
Bytes simpleMp4(uint64_t creation, uint32_t timescale = 600, int version = 0)
{
    const Bytes mvhd = box("mvhd", mvhdPayload(version, creation, creation + 10, timescale, 6000));
    const Bytes trak = box("trak", box("mdia", box("minf", Bytes(16, 0))));
    return cat({ftyp(), box("free", Bytes(8, 0)), box("moov", cat({trak, mvhd}))});
}

// A sparse file of the given size with bytes written at an offset.
bool writeSparse(const std::string& path, uint64_t size, uint64_t offset, const Bytes& bytes)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    // Setting the length first makes a file of 100 MiB or more without writing that much data; the
    // ranges left unwritten read back as zeros.
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    // A short write counts as a failure, and a failed resize skips the write. The descriptor is
    // closed in either case.
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

TEST(UtcTime, JoinKeepsTheSupportedRange)
{
    EXPECT_EQ(utcMakeTime(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(utcMakeTime(2023, 6, 1, 10, 20, 30), 1685614830);
    // The true value of this second is -1, the same number that an out-of-range year gives below,
    // so a caller cannot tell the two apart by the result.
    EXPECT_EQ(utcMakeTime(1969, 12, 31, 23, 59, 59), -1);
    // The last second of the year 3000 is still converted; one second later the result is -1.
    EXPECT_EQ(utcMakeTime(3000, 12, 31, 23, 59, 59), 32535215999LL);
    EXPECT_EQ(utcMakeTime(3001, 1, 1, 0, 0, 0), -1);
    // A day past the end of its month is carried over, not refused: 2023 has no 29 February, so it
    // becomes 1 March.
    EXPECT_EQ(utcMakeTime(2023, 2, 29, 0, 0, 0), utcMakeTime(2023, 3, 1, 0, 0, 0));

    std::tm tm{};
    ASSERT_TRUE(utcSplitTime(1685614830, tm));
    // The tm structure counts years from 1900 and months from zero, so 2023 is 123 and June is 5.
    EXPECT_EQ(tm.tm_year, 123);
    EXPECT_EQ(tm.tm_mon, 5);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_EQ(tm.tm_min, 20);
    EXPECT_EQ(tm.tm_sec, 30);
    EXPECT_FALSE(utcSplitTime(-1, tm));
}

// ---------------------------------------------------------------- movie header

TEST(Mp4Mvhd, ReadsVersion0HeaderInsideMoov)
{
    ScratchDir dir;
    const std::string p = dir.write("clip.MOV", simpleMp4(k20230601_102030_mp4));
    const Mp4MvhdTimes t = readMp4MvhdTimes(p);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.creationMs, k20230601_102030);
    EXPECT_EQ(t.modificationMs, k20230601_102030 + 10000);
    EXPECT_EQ(t.timescale, 600u);
    EXPECT_EQ(t.duration, 6000u);
}

TEST(Mp4Mvhd, ReadsVersion1Header)
{
    ScratchDir dir;
    // A version 1 header stores its times in 64 bits, which moves the timescale from payload byte
    // 12 to byte 20. Reading 48000 back shows that the wider layout was followed.
    const std::string p = dir.write("clip.m4v", simpleMp4(k20230601_102030_mp4, 48000, 1));
    const Mp4MvhdTimes t = readMp4MvhdTimes(p);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.creationMs, k20230601_102030);
    EXPECT_EQ(t.timescale, 48000u);
}

TEST(Mp4Mvhd, ZeroCreationStillFoundZeroTimescaleNot)
{
    ScratchDir dir;
    // A raw creation time of zero means unset and stays 0 instead of becoming -2082844800000, yet
    // the header still counts as found. The raw modification time of 10 is not zero, so it is
    // shifted as usual.
    const Mp4MvhdTimes zeroTime = readMp4MvhdTimes(dir.write("a.mp4", simpleMp4(0, 600)));
    EXPECT_TRUE(zeroTime.found);
    EXPECT_EQ(zeroTime.creationMs, 0);
    EXPECT_EQ(zeroTime.modificationMs, (10 - int64_t(2082844800)) * 1000); // before 1970: negative

    // A zero timescale rejects the header as a whole: the creation field stays 0 although the
    // bytes hold a valid date.
    const Mp4MvhdTimes zeroScale = readMp4MvhdTimes(dir.write("b.mp4", simpleMp4(k20230601_102030_mp4, 0)));
    EXPECT_FALSE(zeroScale.found);
    EXPECT_EQ(zeroScale.creationMs, 0);
}

TEST(Mp4Mvhd, ExtensionsAndUnreadableFiles)
{
    ScratchDir dir;
    // The same valid bytes are written under several names, so those results depend on the
    // extension alone. Case is ignored, and a longer extension that merely starts with "mp4" is
    // not accepted.
    const Bytes mp4 = simpleMp4(k20230601_102030_mp4);
    EXPECT_TRUE(readMp4MvhdTimes(dir.write("a.Mp4", mp4)).found);
    EXPECT_FALSE(readMp4MvhdTimes(dir.write("a.mp4v", mp4)).found);
    EXPECT_FALSE(readMp4MvhdTimes(dir.write("a.wav", mp4)).found);
    EXPECT_FALSE(readMp4MvhdTimes(dir.write("noext", mp4)).found);
    EXPECT_FALSE(readMp4MvhdTimes(dir.write("empty.mp4", {})).found);
    EXPECT_FALSE(readMp4MvhdTimes(dir.file("missing.mp4")).found);
    EXPECT_FALSE(readMp4MvhdTimes("").found);
    // A directory with an accepted extension must end as not found, just like a missing or empty
    // file.
    std::filesystem::create_directory(dir.file("folder.mov"));
    EXPECT_FALSE(readMp4MvhdTimes(dir.file("folder.mov")).found);
    EXPECT_FALSE(readMp4MvhdTimes(dir.write("text.mp4", textBytes("not a movie at all, just text"))).found);
}

TEST(Mp4Mvhd, LargeSizeFirstBoxIsFoundByTheScan)
{
    // A first box with a 64-bit size ends the box walk; the "moov" scan still finds the header.
    Bytes mdat;
    // A 32-bit size of 1 announces that the real size follows the type as 64 bits. That size
    // includes its own header: 16 bytes plus 32 of payload.
    putBe32(mdat, 1);
    putText(mdat, "mdat");
    putBe64(mdat, 16 + 32);
    mdat.resize(mdat.size() + 32, 0xAB);
    const Bytes moov = box("moov", box("mvhd", mvhdPayload(0, k20230601_102030_mp4, 0, 1000, 1)));
    ScratchDir dir;
    const Mp4MvhdTimes t = readMp4MvhdTimes(dir.write("a.mp4", cat({mdat, moov})));
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.creationMs, k20230601_102030);
}

TEST(Mp4Mvhd, TruncatedMoovIsFoundByTheMvhdScan)
{
    // The movie header comes first and the 4000-byte trak last, so dropping 2000 bytes removes
    // only trak filler and leaves the header whole.
    Bytes file = cat({ftyp(), box("moov", cat({box("mvhd", mvhdPayload(0, k20230601_102030_mp4, 0, 1000, 1)),
                                                 box("trak", Bytes(4000, 0))}))});
    file.resize(file.size() - 2000); // the moov box now claims more than the file holds
    ScratchDir dir;
    const Mp4MvhdTimes t = readMp4MvhdTimes(dir.write("cut.mov", file));
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.creationMs, k20230601_102030);

    // Cut inside the movie header itself: nothing to read, no crash.
    Bytes cut = cat({ftyp(), box("moov", box("mvhd", mvhdPayload(0, k20230601_102030_mp4, 0, 1000, 1)))});
    // Kept are ftyp, two 8-byte box headers and 10 payload bytes: version and flags (4), creation
    // time (4) and half of the modification time. The creation time is complete but the timescale
    // is gone, so the header must be refused.
    cut.resize(ftyp().size() + 8 + 8 + 10);
    EXPECT_FALSE(readMp4MvhdTimes(dir.write("cut2.mov", cut)).found);
}

TEST(Mp4Mvhd, DeeplyNestedBoxesDoNotExhaustTheStack)
{
    // 200,000 nested "moov" boxes around a movie header: the walk gives up at a sane depth
    // and the byte scan still finds the header.
    const size_t depth = 200000;
    const Bytes inner = box("mvhd", mvhdPayload(0, k20230601_102030_mp4, 0, 1000, 1));
    Bytes file(depth * 8 + inner.size());
    for (size_t i = 0; i < depth; ++i) {
        // Each box reaches to the end of the buffer, so box i claims the total less the 8-byte
        // headers in front of it. The sizes therefore agree with each other, and depth is the one
        // thing that can stop the walk.
        const uint32_t size = uint32_t(file.size() - i * 8);
        uint8_t* p = file.data() + i * 8;
        p[0] = uint8_t(size >> 24);
        p[1] = uint8_t(size >> 16);
        p[2] = uint8_t(size >> 8);
        p[3] = uint8_t(size);
        std::memcpy(p + 4, "moov", 4);
    }
    std::memcpy(file.data() + depth * 8, inner.data(), inner.size());
    Mp4MvhdTimes t;
    // Works on the buffer directly, without a file, so the window limits and the extension check
    // play no part here.
    ASSERT_TRUE(findMp4MvhdInWindow(file.data(), file.size(), t));
    EXPECT_EQ(t.creationMs, k20230601_102030);
}

TEST(Mp4Mvhd, MoovInTheLast64MiBOfALargeFile)
{
    ScratchDir dir;
    const std::string p = dir.file("big.mp4");
    Bytes head = ftyp();
    putBe32(head, 1);
    putText(head, "mdat");
    putBe64(head, 100 * kMiB - 4096 - head.size());
    const Bytes moov = box("moov", box("mvhd", mvhdPayload(0, k20230601_102030_mp4, 0, 1000, 1)));
    // The moov starts 4096 bytes before the end of 100 MiB. That is past the first 64 MiB but
    // inside the last 64 MiB, which begin at 36 MiB.
    ASSERT_TRUE(writeSparse(p, 100 * kMiB, 100 * kMiB - 4096, moov));
    {
        // The mode "r+b" overwrites the start in place; a "w" mode would truncate the file and
        // lose the moov already written. The stream is closed before the read below so that its
        // buffered bytes reach the file.
        std::FILE* f = std::fopen(p.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(head.data(), 1, head.size(), f);
        std::fclose(f);
    }
    const Mp4MvhdTimes t = readMp4MvhdTimes(p);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.creationMs, k20230601_102030);

    // Neither in the first nor in the last 64 MiB: not found.
    const std::string mid = dir.file("middle.mp4");
    // The two windows cover 0 to 64 MiB and 76 to 140 MiB, so a moov at 70 MiB lies in the gap
    // between them.
    ASSERT_TRUE(writeSparse(mid, 140 * kMiB, 70 * kMiB, moov));
    EXPECT_FALSE(readMp4MvhdTimes(mid).found);
}

// ---------------------------------------------------------------- broadcast WAV

Bytes wavWith(const Bytes& metaChunks, bool metaAfterData = false, const char* magic = "RIFF")
{
    // The position of the tested chunks matters, because the walk ends at the data chunk. By
    // default they go between fmt and data.
    const Bytes fmt = chunk("fmt ", fmtData());
    const Bytes data = chunk("data", Bytes(400, 0));
    return metaAfterData ? riff(cat({fmt, data, metaChunks}), magic) : riff(cat({fmt, metaChunks, data}), magic);
}

TEST(WavMetadata, BextOriginationDateAndTime)
{
    ScratchDir dir;
    const std::string p = dir.write("a.wav", wavWith(chunk("bext", bextData("2023-06-01", "10:20:30"))));
    const WavRecTimeMetadata w = readWavRecTimeMetadata(p);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.bextMs, k20230601_102030);
    EXPECT_EQ(w.ixmlMs, 0);
    // The metadata structure keeps the two sources apart, while this call reduces them to one
    // time.
    EXPECT_EQ(wavRecTimeEpochMs(p), k20230601_102030);
}

// The size is the length of the bext payload, so a row can cut the chunk short. An expected value
// of 0 means that no time was taken.
struct BextCase {
    const char* date;
    const char* time;
    size_t size;
    int64_t expected;
};

class BextTable : public ::testing::TestWithParam<BextCase> {};

TEST_P(BextTable, ReadsOnlyWellFormedFields)
{
    const BextCase& c = GetParam();
    const Bytes file = wavWith(chunk("bext", bextData(c.date, c.time, c.size)));
    EXPECT_EQ(parseWavRecTimeWindow(file.data(), file.size()).bextMs, c.expected) << c.date << " " << c.time;
}

// The date and time end at payload byte 338: 256 + 32 + 32 bytes of text fields, then 10 and 8
// characters. A chunk of 338 bytes is therefore just long enough, and at 337 the last digit of the
// seconds is lost.
INSTANTIATE_TEST_SUITE_P(
    Fields, BextTable,
    ::testing::Values(BextCase{"2023-06-01", "10:20:30", 602, k20230601_102030},
                      BextCase{"2023-06-01", "10:20:30", 338, k20230601_102030},
                      BextCase{"2023-06-01", "10:20:30", 337, 0},
                      BextCase{"2023:06:01", "10:20:30", 602, 0},
                      BextCase{"2023-6-1", "10:20:30", 602, 0},    // not 10 characters
                      BextCase{"2023-06-01", "10:20:3", 602, 0},    // a zero byte in the time
                      BextCase{"2023-06-01", "24:00:00", 602, 0},
                      BextCase{"2023-13-01", "10:20:30", 602, 0},
                      BextCase{"1969-12-31", "23:59:59", 602, 0},
                      BextCase{"2101-01-01", "00:00:00", 602, 0},
                      BextCase{"1970-01-01", "00:00:00", 602, 0}, // converts to 0
                      BextCase{"", "", 602, 0}));

TEST(WavMetadata, ChunkWalk)
{
    const Bytes bext = chunk("bext", bextData("2023-06-01", "10:20:30"));
    // A data chunk before the bext chunk hides it.
    const Bytes hidden = wavWith(bext, /*metaAfterData=*/true);
    EXPECT_FALSE(parseWavRecTimeWindow(hidden.data(), hidden.size()).found);

    // Odd-sized chunks carry a pad byte.
    const Bytes padded = wavWith(cat({chunk("junk", Bytes(3, 7)), bext}));
    // The 3-byte chunk takes up 4 bytes. A walk that stepped by 3 would read the next chunk name
    // one byte early and miss the bext chunk.
    EXPECT_EQ(parseWavRecTimeWindow(padded.data(), padded.size()).bextMs, k20230601_102030);

    // A chunk with the 64-bit size marker takes the low 32 bits of the size after it.
    Bytes big;
    putText(big, "big1");
    putLe32(big, 0xFFFFFFFFu);
    putLe32(big, 6);
    putLe32(big, 1); // high bits, ignored
    // Six payload bytes match the low word. If the high word counted, the size would be 2^32 + 6,
    // far past the end, and the bext chunk behind it would not be reached.
    big.resize(big.size() + 6, 0);
    const Bytes large = wavWith(cat({big, bext}));
    EXPECT_EQ(parseWavRecTimeWindow(large.data(), large.size()).bextMs, k20230601_102030);

    // RF64 header.
    const Bytes rf64 = wavWith(cat({chunk("ds64", Bytes(28, 0)), bext}), false, "RF64");
    EXPECT_EQ(parseWavRecTimeWindow(rf64.data(), rf64.size()).bextMs, k20230601_102030);

    // A later bext chunk replaces the earlier time.
    const Bytes twice = wavWith(cat({bext, chunk("bext", bextData("2023-06-01", "00:00:00"))}));
    EXPECT_EQ(parseWavRecTimeWindow(twice.data(), twice.size()).bextMs, k20230601);

    // A chunk that claims more than the file holds ends the walk without a read past the end.
    Bytes truncated = wavWith(bext);
    // Kept are the 12-byte file header, the 24-byte fmt chunk, the 8-byte bext header and 100
    // bytes of its payload, which stops well before the date at byte 320.
    truncated.resize(12 + 24 + 8 + 100);
    EXPECT_FALSE(parseWavRecTimeWindow(truncated.data(), truncated.size()).found);

    // Not a RIFF file, too short.
    const Bytes notRiff = textBytes("RIFX0000WAVEfmt 0000000000000000");
    EXPECT_FALSE(parseWavRecTimeWindow(notRiff.data(), notRiff.size()).found);
    const Bytes tiny = textBytes("RIFF\x04\x00\x00\x00WAVE");
    EXPECT_FALSE(parseWavRecTimeWindow(tiny.data(), tiny.size()).found);
}

TEST(WavMetadata, ExtensionsAndFiles)
{
    ScratchDir dir;
    const Bytes file = wavWith(chunk("bext", bextData("2023-06-01", "10:20:30")));
    EXPECT_TRUE(readWavRecTimeMetadata(dir.write("a.BWF", file)).found);
    EXPECT_TRUE(readWavRecTimeMetadata(dir.write("a.rf64", file)).found);
    EXPECT_FALSE(readWavRecTimeMetadata(dir.write("a.mp4", file)).found);
    // Without a dot, the name "wav" has no extension, so valid content does not help.
    EXPECT_FALSE(readWavRecTimeMetadata(dir.write("wav", file)).found);
    EXPECT_FALSE(readWavRecTimeMetadata(dir.write("empty.wav", {})).found);
    EXPECT_FALSE(readWavRecTimeMetadata(dir.file("missing.wav")).found);
    EXPECT_EQ(wavRecTimeEpochMs(dir.file("missing.wav")), 0);
}

TEST(WavMetadata, BextWinsOverIxml)
{
    const std::string ixml = "<BWFXML><OriginationDate>2022-01-02</OriginationDate></BWFXML>";
    ScratchDir dir;
    // The iXML chunk is written first, so the bext time does not win by its position. Both times
    // are reported, and only the combined result prefers bext.
    const std::string p = dir.write(
        "both.wav", wavWith(cat({chunk("iXML", textBytes(ixml)), chunk("bext", bextData("2023-06-01", "10:20:30"))})));
    const WavRecTimeMetadata w = readWavRecTimeMetadata(p);
    EXPECT_EQ(w.bextMs, k20230601_102030);
    EXPECT_EQ(w.ixmlMs, utcMakeTime(2022, 1, 2, 0, 0, 0) * 1000);
    EXPECT_EQ(wavRecTimeEpochMs(p), k20230601_102030);
}

struct IxmlCase {
    const char* xml;
    int64_t expected;
};

class IxmlTable : public ::testing::TestWithParam<IxmlCase> {};

TEST_P(IxmlTable, Origination)
{
    const IxmlCase& c = GetParam();
    // The text is parsed on its own first, so if only the second check fails, the cause lies in
    // the chunk walk.
    EXPECT_EQ(parseIxmlOrigination(c.xml), c.expected) << c.xml;
    // The same text inside a WAV chunk.
    const Bytes file = wavWith(chunk("iXML", textBytes(c.xml)));
    EXPECT_EQ(parseWavRecTimeWindow(file.data(), file.size()).ixmlMs, c.expected);
}

// Offsets are converted and fractions dropped: 10:20:30.750-01:30 becomes 11:50:30 UTC, 5400000 ms
// after 10:20:30. When a date tag also holds a time, a separate time tag replaces it, so 23:00:00
// gives way to 10:20:30 on the same day.
INSTANTIATE_TEST_SUITE_P(
    Tags, IxmlTable,
    ::testing::Values(
        IxmlCase{"<BWFXML><OriginationDate>2023-06-01</OriginationDate></BWFXML>", k20230601},
        IxmlCase{"<BWFXML><BWF_ORIGINATION_DATE>2023-06-01</BWF_ORIGINATION_DATE></BWFXML>", 0},
        IxmlCase{"<BWFXML><Time>2023-06-01T10:20:30Z</Time></BWFXML>", k20230601_102030},
        IxmlCase{"<a><b><origination_date value=\"2023-06-01T12:20:30+02:00\"/></b></a>", k20230601_102030},
        IxmlCase{"<a><StartDate>2023-06-01 10:20:30</StartDate></a>", k20230601_102030},
        IxmlCase{"<a><RecordedDate>2023-06-01T10:20:30.750-01:30</RecordedDate></a>", k20230601_102030 + 5400000},
        // The first date wins; matching elements are searched through.
        IxmlCase{"<a><Date>2023-06-01<Date>2024-01-01</Date></Date><Date>2025-01-01</Date></a>", k20230601},
        // A date tag and a time-of-day tag are joined on the date's day.
        IxmlCase{"<a><OriginationDate>2023-06-01</OriginationDate><OriginationTime>10:20:30</OriginationTime></a>",
                 k20230601_102030},
        IxmlCase{"<a><TIME>10:20:30</TIME><Date>2023-06-01T23:00:00Z</Date></a>", k20230601_102030},
        // A time of day alone names no day.
        IxmlCase{"<a><OriginationTime>10:20:30</OriginationTime></a>", 0},
        IxmlCase{"<a><OriginationDate>garbage</OriginationDate></a>", 0},
        IxmlCase{"<a><OriginationDate></OriginationDate></a>", 0},
        IxmlCase{"not xml <<<", 0},
        IxmlCase{"", 0}));

// ---------------------------------------------------------------- file-system times

TEST(FileTimestamps, ReadsLastWriteAndCreationTimes)
{
    ScratchDir dir;
    const std::string p = dir.write("a.wav", Bytes(10, 1));
    // Read after the file was written. The creation time may differ from it by ten minutes either
    // way, which leaves room for a file system whose clock or resolution is not the same.
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Last-write time set to 2023-06-01 10:20:30.250 UTC.
    struct timespec times[2] = {{1685614830, 250000000}, {1685614830, 250000000}};
    // The array holds the access time first and the last-write time second. It has no entry for a
    // creation time, which is why that one is compared with the current time and not with 2023.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

    FileTimestampInfo info;
    ASSERT_TRUE(readFileTimestampsUtc(p, info));
    EXPECT_TRUE(info.hasMtime);
    EXPECT_EQ(info.mtimeMs, k20230601_102030 + 250);
    if (info.hasBirth) { // some file systems keep no creation time
        EXPECT_GT(info.birthMs, nowMs - 600000);
        EXPECT_LT(info.birthMs, nowMs + 600000);
    } else {
        EXPECT_EQ(info.birthMs, 0);
    }

    // Before 1970 counts as no time.
    struct timespec old[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
    // The call succeeds when at least one time is known. With the last-write time ruled out, the
    // result has to equal the creation flag.
    ASSERT_EQ(readFileTimestampsUtc(p, info), info.hasBirth);
    EXPECT_FALSE(info.hasMtime);
    EXPECT_EQ(info.mtimeMs, 0);

    // Stale values are planted so that the failing call has to clear them instead of leaving the
    // structure as it was.
    info.hasMtime = true;
    info.mtimeMs = 5;
    EXPECT_FALSE(readFileTimestampsUtc(dir.file("missing.wav"), info));
    EXPECT_FALSE(info.hasMtime);
    EXPECT_EQ(info.mtimeMs, 0);
    EXPECT_FALSE(readFileTimestampsUtc("", info));
}

// The expected kind is 1 for the creation time, 2 for the last-write time and 0 when neither is
// usable.
struct PickCase {
    int64_t birth;
    bool hasBirth;
    int64_t mtime;
    bool hasMtime;
    int64_t expectedTime;
    int expectedKind;
};

class FilesystemPickTable : public ::testing::TestWithParam<PickCase> {};

TEST_P(FilesystemPickTable, Picks)
{
    const PickCase& c = GetParam();
    FileTimestampInfo info;
    info.birthMs = c.birth;
    info.hasBirth = c.hasBirth;
    info.mtimeMs = c.mtime;
    info.hasMtime = c.hasMtime;
    const FilesystemRecTimePick pick = pickFilesystemRecTimeMs(info, 60000);
    EXPECT_EQ(pick.timeMs, c.expectedTime);
    EXPECT_EQ(pick.kind, c.expectedKind);
}

constexpr int64_t kT = k20230601_102030;

// Up to 2000 ms apart, the earlier time wins; beyond that the creation time wins, even if the last
// write is older. So a last write at kT - 2000 is picked, but at kT - 2001 the result is kT. A
// time takes part only if its flag is set and its value is positive.
INSTANTIATE_TEST_SUITE_P(
    Rules, FilesystemPickTable,
    ::testing::Values(PickCase{kT, true, kT + 1500, true, kT, 1},        // within 2 s, creation earlier
                      PickCase{kT, true, kT - 1000, true, kT - 1000, 2}, // last write 1 s earlier
                      PickCase{kT, true, kT - 2000, true, kT - 2000, 2}, // exactly 2 s: still the earlier
                      PickCase{kT, true, kT - 2001, true, kT, 1},        // more than 2 s apart
                      PickCase{kT, true, kT + 2001, true, kT, 1},
                      PickCase{kT, true, kT, true, kT, 1},               // equal
                      PickCase{kT, true, 0, false, kT, 1},
                      PickCase{kT, true, 0, true, kT, 1},                // flagged but not positive
                      PickCase{0, false, kT, true, kT, 2},
                      PickCase{kT, false, kT + 5000, true, kT + 5000, 2}, // creation not flagged
                      PickCase{0, false, 0, false, 0, 0}));

} // namespace
