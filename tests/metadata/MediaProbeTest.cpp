/*
 * Probes real media files through a link object and checks what ends up in the file record:
 * streams, durations, timecode, creation times and the source chosen for the recording time. WAV
 * files come from a writer with optional metadata chunks, while MP4 and MOV files are encoded on
 * the spot, and tests that need a missing video encoder are skipped. Most tests create a file,
 * probe it and then compare both the record and the captured log lines, so the wording of those
 * lines is part of what is tested. The last tests cover failures, reopening and parallel use.
 */
#include "metadata/FileTimestamps.h"
#include "metadata/Mp4Metadata.h"
#include "metadata/UtcTime.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "support/TempDir.h"
#include "support/TestMedia.h"
#include "support/TestSound.h"
#include "support/WavWriter.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvelo::test;

namespace {

constexpr int64_t k20230601_102030 = 1685614830000LL;

// Meant for dates inside the range of the conversion; an error value of -1 would come out as
// -1000.
int64_t utcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return utcMakeTime(y, mo, d, h, mi, s) * 1000;
}

// The result holds two floats per frame, so one second at 48 kHz gives 96000 values. Left and
// right carry different pitches.
std::vector<float> stereoTone(int rate, double seconds)
{
    const size_t frames = size_t(rate * seconds);
    const std::vector<float> l = tone(440.0, rate, frames, 0.3f);
    const std::vector<float> r = tone(660.0, rate, frames, 0.3f);
    return interleave({l, r});
}

// An ID3v2.4 tag with one TXXX frame; FFmpeg's WAV reader puts it into the container tags.
std::vector<uint8_t> id3TextFrame(const std::string& key, const std::string& value)
{
    // Sizes in ID3v2.4 use seven bits per byte, with the top bit clear. A size of 200 is stored as
    // 0, 0, 1, 72, since 128 + 72 = 200.
    auto syncsafe = [](uint32_t n, std::vector<uint8_t>& b) {
        b.push_back(uint8_t((n >> 21) & 0x7f));
        b.push_back(uint8_t((n >> 14) & 0x7f));
        b.push_back(uint8_t((n >> 7) & 0x7f));
        b.push_back(uint8_t(n & 0x7f));
    };
    std::vector<uint8_t> body{3}; // UTF-8
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
    std::vector<uint8_t> frame{'T', 'X', 'X', 'X'};
    // Neither size counts its own 10-byte header. For "creation_time" with "10:20:30" the body has
    // 1 + 13 + 1 + 8 = 23 bytes, the frame has 33, and 33 is also the size written into the tag.
    syncsafe(uint32_t(body.size()), frame);
    frame.push_back(0);
    frame.push_back(0);
    frame.insert(frame.end(), body.begin(), body.end());
    std::vector<uint8_t> tag{'I', 'D', '3', 4, 0, 0};
    syncsafe(uint32_t(frame.size()), tag);
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

// A WAV whose container tags carry the given creation_time text.
std::string wavWithCreationTime(const TempDir& dir, const std::string& name, const std::string& creation)
{
    WavSpec spec;
    spec.channels = 1;
    spec.extraChunks.push_back(WavChunk{"id3 ", id3TextFrame("creation_time", creation)});
    const std::string p = dir.file(name);
    // A non-fatal check is used because the function returns a value, and fatal checks need a void
    // function. The 4800 samples make 0.1 s.
    EXPECT_TRUE(writeWav(p, spec, tone(440.0, 48000, 4800)));
    return p;
}

// The link holds a plain pointer to the file record, so the order of these members matters: they
// are destroyed in reverse, and the link goes before its file. Keeping the record on the heap also
// leaves its address unchanged when this structure is moved.
struct Probed {
    std::unique_ptr<MediaFile> file;
    std::unique_ptr<MediaLink> link;
    bool ok = false;
};

Probed probe(const std::string& path)
{
    Probed p;
    p.file = std::make_unique<MediaFile>(path);
    p.link = std::make_unique<MediaLink>(p.file.get());
    p.ok = p.link->openFile();
    return p;
}

// Sets the file's last-write time (its creation time is whatever the file system keeps).
void setMtime(const std::string& path, int64_t secs)
{
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    // A fatal check here ends only this helper, so the calling test goes on with whatever time the
    // file has.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---------------------------------------------------------------- date text

struct IsoCase {
    const char* text;
    bool ok;
    int64_t ms;
};

class Iso8601Table : public ::testing::TestWithParam<IsoCase> {};

TEST_P(Iso8601Table, Parses)
{
    const IsoCase& c = GetParam();
    // Starts at a value that no row expects, so a parser that reports success without storing a
    // time is caught.
    int64_t ms = -12345;
    EXPECT_EQ(MediaLink::parseIso8601ToEpochMillis(c.text, ms), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(ms, c.ms) << c.text;
    }
}

// Offsets are taken off to reach UTC: 09:50:30-00:30 is 10:20:30. A time without a date gives
// milliseconds since midnight, here 37230 s, and its offset is ignored. The start of 1970 is a
// valid result of 0, so callers must go by the returned flag and not by the value. A date without
// a time is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Iso8601Table,
    ::testing::Values(IsoCase{"2023-06-01T10:20:30.250Z", true, k20230601_102030 + 250},
                      IsoCase{"2023-06-01T10:20:30.000000Z", true, k20230601_102030},
                      IsoCase{"2023-06-01 10:20:30", true, k20230601_102030},
                      IsoCase{"2023-06-01T12:20:30+02:00", true, k20230601_102030},
                      IsoCase{"2023-06-01T12:20:30+0200", true, k20230601_102030},
                      IsoCase{"2023-06-01T09:50:30-00:30", true, k20230601_102030},
                      IsoCase{"2023-06-01T10:20:30.5z", true, k20230601_102030 + 500},
                      IsoCase{"2023-06-01T10:20:30.x", true, k20230601_102030},
                      IsoCase{"10:20:30", true, 37230000},
                      IsoCase{"10:20:30.250+02:00", true, 37230250}, // no offset for a time of day
                      IsoCase{"1970-01-01T00:00:00Z", true, 0},
                      // Dates the calendar conversion rejects are parse failures.
                      IsoCase{"1969-12-31T23:59:59Z", false, 0},
                      IsoCase{"1904-01-01T00:00:00.000000Z", false, 0},
                      IsoCase{"3001-01-01T00:00:00Z", false, 0},
                      IsoCase{"2023-06-01", false, 0},
                      IsoCase{"garbage", false, 0},
                      IsoCase{"", false, 0}));

// ---------------------------------------------------------------- WAV

TEST(MediaProbe, BroadcastWavWithBextAndIxml)
{
    TempDir dir("probe_bwf");
    ASSERT_TRUE(dir.ok());
    WavSpec spec;
    spec.channels = 2;
    spec.bext = BextInfo{};
    spec.bext->originationDate = "2023-06-01";
    spec.bext->originationTime = "10:20:30";
    // No timecode rate is set beforehand, so 30 fps is used: 172800000 / 48000 = 3600 s, and 3600
    // * 30 = 108000 frames.
    spec.bext->timeReference = 172800000; // one hour at 48 kHz
    spec.ixml = "<BWFXML><OriginationDate>2023-06-01</OriginationDate></BWFXML>";
    const std::string path = dir.file("take.wav");
    ASSERT_TRUE(writeWav(path, spec, stereoTone(48000, 1.0)));

    LogCapture log;
    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    const MediaFile& f = *p.file;
    EXPECT_TRUE(p.link->opened);
    EXPECT_NE(p.link->formatContext, nullptr);
    EXPECT_EQ(p.link->audioStreamIndex, 0);
    EXPECT_EQ(p.link->videoStreamIndex, -1);
    // The stream flags, not the format fields, tell whether a stream exists, because the video
    // fields keep plausible defaults in a file without video.
    EXPECT_TRUE(f.hasAudio);
    EXPECT_FALSE(f.hasVideo);
    EXPECT_EQ(f.audio.sampleRate, 48000);
    EXPECT_EQ(f.audio.channels, 2);
    EXPECT_EQ(f.audio.bitsPerSample, 16);
    EXPECT_EQ(f.audio.channelLayout, 2);
    EXPECT_EQ(f.audio.codec, "pcm_s16le");
    EXPECT_DOUBLE_EQ(f.durationSeconds, 1.0);
    EXPECT_EQ(f.durationSamples, 48000);
    EXPECT_EQ(f.durationMs, 1000);
    EXPECT_EQ(f.containerCreationMs, k20230601_102030);
    EXPECT_EQ(f.timecodeStartFrames, 108000);
    EXPECT_DOUBLE_EQ(f.timecodeFps, 30.0);
    // No video stream: the video defaults stay.
    EXPECT_EQ(f.video.width, 1920);
    EXPECT_EQ(f.video.height, 1080);
    EXPECT_DOUBLE_EQ(f.video.fps, 23.976);
    EXPECT_EQ(f.durationFrames, 0);
    // The origination time is strong and wins outright over the file times.
    EXPECT_EQ(f.recTimeMs, k20230601_102030);
    EXPECT_EQ(f.recTimeSource, "ffmpeg_creation");
    EXPECT_GT(f.replacedDateTimeMs, k20230601_102030); // the file was written just now

    EXPECT_TRUE(log.has("[INF] WAV BEXT origination_date/time '2023-06-01 10:20:30' -> 1685614830000 ms"));
    EXPECT_TRUE(log.has(
        "[INF] Parsed WAV BEXT time_reference 172800000 samples -> 3600.000 secs -> 108000 frames at 30.00 fps"));
    EXPECT_TRUE(log.has("[INF] Opened: take.wav (audio:0 video:-1 dur:1.00s)"));
    EXPECT_EQ(log.containing("DATETIME replaced from METADATA").size(), 1u);
}

TEST(MediaProbe, MalformedBextDateLeavesTheTimeOfDay)
{
    TempDir dir("probe_bextdate");
    WavSpec spec;
    spec.bext = BextInfo{};
    // Colons make the date unreadable, so the bext line is not logged and only the time is left.
    // The file name holds no date that could supply the day, and the result stays at 37230 s after
    // midnight.
    spec.bext->originationDate = "2023:06:01";
    spec.bext->originationTime = "10:20:30";
    const std::string path = dir.file("T001.wav");
    ASSERT_TRUE(writeWav(path, spec, tone(440.0, 48000, 4800)));
    LogCapture log;
    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.file->containerCreationMs, 37230000);
    EXPECT_TRUE(log.has("[INF] creation_time '10:20:30' -> 37230000 ms"));
    EXPECT_TRUE(log.containing("WAV BEXT origination").empty());
}

TEST(MediaProbe, TimeReferenceUsesTheKnownTimecodeRate)
{
    TempDir dir("probe_tref");
    WavSpec spec;
    spec.sampleRate = 44100;
    spec.bext = BextInfo{};
    // This is 463050 samples, and 463050 / 44100 = 10.5 s. At 25 fps it falls exactly between two
    // frames, which brings out the rounding rule.
    spec.bext->timeReference = 44100 * 10 + 22050; // 10.5 s
    const std::string path = dir.file("a.wav");
    ASSERT_TRUE(writeWav(path, spec, tone(440.0, 44100, 4410)));

    MediaFile file(path);
    // The rate has to be in place before the file is opened, because the sample count is turned
    // into frames during the probe.
    file.timecodeFps = 25.0;
    MediaLink link(&file);
    ASSERT_TRUE(link.openFile());
    EXPECT_EQ(file.timecodeStartFrames, 263); // 262.5 rounds away from zero
    EXPECT_DOUBLE_EQ(file.timecodeFps, 25.0);
    EXPECT_EQ(file.containerCreationMs, 0); // empty origination fields

    // A timecode the timeline already gave is kept.
    MediaFile given(path);
    given.timecodeStartFrames = 7;
    MediaLink link2(&given);
    ASSERT_TRUE(link2.openFile());
    EXPECT_EQ(given.timecodeStartFrames, 7);
}

TEST(MediaProbe, Rf64WithBext)
{
    TempDir dir("probe_rf64");
    WavSpec spec;
    // The long-file header must give the same results as a plain one; 24000 samples at 48 kHz are
    // 0.5 s.
    spec.rf64 = true;
    spec.format = WavSampleFormat::Pcm24;
    spec.bext = BextInfo{};
    spec.bext->originationDate = "2023-06-01";
    spec.bext->originationTime = "10:20:30";
    const std::string path = dir.file("long.rf64");
    ASSERT_TRUE(writeWav(path, spec, tone(440.0, 48000, 24000)));

    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.file->hasAudio);
    EXPECT_EQ(p.file->audio.channels, 1);
    EXPECT_EQ(p.file->audio.channelLayout, 1);
    EXPECT_EQ(p.file->audio.codec, "pcm_s24le");
    EXPECT_NEAR(p.file->durationSeconds, 0.5, 1e-9);
    EXPECT_EQ(p.file->durationSamples, 24000);
    EXPECT_EQ(p.file->durationMs, 500);
    EXPECT_EQ(p.file->containerCreationMs, k20230601_102030);
    EXPECT_EQ(p.file->recTimeSource, "ffmpeg_creation");
}

// ---------------------------------------------------------------- creation_time texts

TEST(MediaProbe, TimeOfDayCreationTimeTakesTheFileNameDate)
{
    TempDir dir("probe_tod");
    LogCapture log;
    // The day comes from the name and the time from the tag: midnight at 1685577600000 plus
    // 37230000 ms gives 1685614830000. The 000000 in the name does not override the tag.
    Probed named = probe(wavWithCreationTime(dir, "CLIP_20230601_000000.wav", "10:20:30"));
    ASSERT_TRUE(named.ok);
    EXPECT_EQ(named.file->containerCreationMs, k20230601_102030);
    EXPECT_TRUE(log.has("[INF] creation_time '10:20:30' -> 1685614830000 ms"));

    // This name holds no date, so the value remains a bare offset from midnight, including its 250
    // ms.
    Probed plain = probe(wavWithCreationTime(dir, "clip.wav", "10:20:30.250"));
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.file->containerCreationMs, 37230250);
    // A bare time of day is not strong: with the file times present, one of them wins.
    EXPECT_NE(plain.file->recTimeSource, "ffmpeg_creation");
    EXPECT_TRUE(plain.file->recTimeSource == "file_birthtime" || plain.file->recTimeSource == "file_mtime");
}

TEST(MediaProbe, UnreadableCreationTimeIsWarnedAndNotUsed)
{
    TempDir dir("probe_badtime");
    for (const char* text : {"garbage", "1969-12-31T23:00:00Z", "0000-00-00T00:00:00Z"}) {
        LogCapture log;
        // The file name holds a full date and time on purpose: it must not fill the container
        // field when the tag cannot be read.
        Probed p = probe(wavWithCreationTime(dir, "take_20230601_102030.wav", text));
        ASSERT_TRUE(p.ok) << text;
        EXPECT_EQ(p.file->containerCreationMs, 0) << text;
        EXPECT_TRUE(log.has(std::string("[WRN] Could not parse creation_time: '") + text + "'")) << text;
        // The warning has a colon after creation_time and the success line does not, so this
        // search matches only a success line. Rewording either message would change what this
        // check means.
        EXPECT_TRUE(log.containing("creation_time '").empty()) << text;
        EXPECT_TRUE(log.has("[INF] Opened: take_20230601_102030.wav (audio:0 video:-1 dur:0.10s)"));
    }
}

// ---------------------------------------------------------------- MP4 and MOV

TEST(MediaProbe, Mp4WithCreationTimeAndVideo)
{
    if (!hasEncoder(VideoCodec::Mpeg4))
        GTEST_SKIP() << "no mpeg4 encoder";
    TempDir dir("probe_mp4");
    MediaSpec m;
    m.samples = stereoTone(48000, 2.0);
    m.videoCodec = VideoCodec::Mpeg4;
    m.creationTime = "2023-06-01T10:20:30Z";
    const std::string path = dir.file("A001_C002.mp4");
    std::string error;
    ASSERT_TRUE(encodeMedia(path, m, &error)) << error;
    // Done after encoding, because writing the file would set the time again. It puts the last
    // write months after the recording, so picking the file time by mistake would show.
    setMtime(path, 1700000000);

    LogCapture log;
    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    const MediaFile& f = *p.file;
    EXPECT_TRUE(f.hasAudio);
    EXPECT_TRUE(f.hasVideo);
    EXPECT_GE(p.link->audioStreamIndex, 0);
    EXPECT_GE(p.link->videoStreamIndex, 0);
    EXPECT_EQ(f.audio.sampleRate, 48000);
    EXPECT_EQ(f.audio.channels, 2);
    EXPECT_EQ(f.audio.bitsPerSample, 32); // AAC decodes to planar float
    EXPECT_EQ(f.audio.codec, "aac");
    EXPECT_EQ(f.video.width, 64);
    EXPECT_EQ(f.video.height, 36);
    EXPECT_DOUBLE_EQ(f.video.fps, 25.0);
    EXPECT_FALSE(f.video.ntsc);
    EXPECT_EQ(f.video.codec, "mpeg4");
    EXPECT_NEAR(f.durationSeconds, 2.0, 0.05);
    // The sample count is derived from the duration in seconds and truncated, so it follows any
    // small excess in the audio length instead of being exactly 96000.
    EXPECT_EQ(f.durationSamples, int64_t(48000 * f.durationSeconds));
    EXPECT_EQ(f.durationFrames, 50);
    EXPECT_EQ(f.durationMs, 2000); // from the video stream
    EXPECT_EQ(f.containerCreationMs, k20230601_102030);
    EXPECT_EQ(f.recTimeMs, k20230601_102030);
    // The container tag and the movie header hold the same instant here; the source name shows
    // that the movie header is preferred.
    EXPECT_EQ(f.recTimeSource, "mp4_mvhd");
    EXPECT_NE(f.replacedDateTimeMs, 0);

    EXPECT_TRUE(log.has("[INF] creation_time '2023-06-01T10:20:30.000000Z' -> 1685614830000 ms"));
    // The text stops after "dur:2.0" so that the last digit stays open, as the encoded audio may
    // run slightly over two seconds. The stream numbers are taken from the link because their
    // order is not fixed here.
    const std::string opened = "[INF] Opened: A001_C002.mp4 (audio:" + std::to_string(p.link->audioStreamIndex)
                               + " video:" + std::to_string(p.link->videoStreamIndex) + " dur:2.0";
    EXPECT_EQ(log.containing(opened).size(), 1u);
}

TEST(MediaProbe, MovWithPcmAndNtscRate)
{
    if (!hasEncoder(VideoCodec::Mpeg4))
        GTEST_SKIP() << "no mpeg4 encoder";
    TempDir dir("probe_mov");
    MediaSpec m;
    m.format = "mov";
    m.audioCodec = AudioCodec::PcmS16le;
    m.samples = stereoTone(48000, 1.0);
    m.videoCodec = VideoCodec::Mpeg4;
    m.fps = 30;
    // The nominal 30 fps becomes 30000/1001, about 29.97, and the record must carry the flag along
    // with the rate.
    m.ntscRate = true;
    m.creationTime = "2021-03-04T05:06:07Z";
    // The upper-case extension must still lead to the movie header, as the source checked below
    // shows.
    const std::string path = dir.file("clip.MOV");
    std::string error;
    ASSERT_TRUE(encodeMedia(path, m, &error)) << error;

    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    EXPECT_NEAR(p.file->video.fps, 29.97, 0.001);
    EXPECT_TRUE(p.file->video.ntsc);
    EXPECT_EQ(p.file->audio.codec, "pcm_s16le");
    EXPECT_EQ(p.file->audio.bitsPerSample, 16);
    EXPECT_EQ(p.file->containerCreationMs, utcMs(2021, 3, 4, 5, 6, 7));
    EXPECT_EQ(p.file->recTimeSource, "mp4_mvhd");
    EXPECT_EQ(p.file->recTimeMs, utcMs(2021, 3, 4, 5, 6, 7));
}

TEST(MediaProbe, VideoOnlyFileKeepsAudioDefaults)
{
    if (!hasEncoder(VideoCodec::Mpeg4))
        GTEST_SKIP() << "no mpeg4 encoder";
    TempDir dir("probe_vonly");
    MediaSpec m;
    m.audioCodec = AudioCodec::None;
    m.videoCodec = VideoCodec::Mpeg4;
    m.videoDurationSec = 1.0;
    const std::string path = dir.file("broll.mp4");
    std::string error;
    ASSERT_TRUE(encodeMedia(path, m, &error)) << error;

    LogCapture log;
    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    // The audio fields further down still read 48000 Hz, two channels and 16 bits although there
    // is no audio, so code must test this flag first. The codec name is empty and the sample count
    // is zero.
    EXPECT_FALSE(p.file->hasAudio);
    EXPECT_TRUE(p.file->hasVideo);
    EXPECT_EQ(p.link->audioStreamIndex, -1);
    EXPECT_EQ(p.link->videoStreamIndex, 0);
    EXPECT_EQ(p.file->audio.sampleRate, 48000);
    EXPECT_EQ(p.file->audio.channels, 2);
    EXPECT_EQ(p.file->audio.bitsPerSample, 16);
    EXPECT_TRUE(p.file->audio.codec.empty());
    EXPECT_EQ(p.file->durationSamples, 0);
    EXPECT_NEAR(p.file->durationSeconds, 1.0, 0.05);
    EXPECT_EQ(p.file->durationFrames, 25);
    EXPECT_EQ(p.file->durationMs, 1000);
    EXPECT_TRUE(log.has("[INF] Opened: broll.mp4 (audio:-1 video:0 dur:1.00s)"));
}

// Rebuilds an MP4 whose movie box sits at its end so that the box starts more than
// 64 MiB into the file: a sparse "free" box is put between the media data and the moov.
bool pushMoovPast64MiB(const std::string& path, uint64_t& moovOffset)
{
    // The whole file is read into memory first, because the same path is truncated and rewritten
    // below.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    size_t pos = 0;
    size_t moovAt = 0, moovSize = 0;
    // Steps through the top-level boxes by their big-endian sizes.
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = (uint32_t(bytes[pos]) << 24) | (uint32_t(bytes[pos + 1]) << 16)
                              | (uint32_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        // Sizes below 8 cannot cover a box header; 0 and 1 also have special meanings that this
        // walk does not handle. Refusing them keeps the position moving forward and the reads
        // inside the buffer.
        if (size < 8 || pos + size > bytes.size())
            return false;
        if (std::memcmp(&bytes[pos + 4], "moov", 4) == 0) {
            moovAt = pos;
            moovSize = size;
        }
        pos += size;
    }
    // With moov as the last box, inserting space in front of it leaves the media data where it
    // was, so the absolute offsets stored inside moov stay valid.
    if (moovSize == 0 || moovAt + moovSize != bytes.size())
        return false; // the moov must be the last box
    const uint32_t freeSize = 70u * 1024 * 1024;
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    // The size is written big-endian: 70 MiB is 0x04600000, stored as 04 60 00 00.
    uint8_t freeHeader[8] = {uint8_t(freeSize >> 24), uint8_t(freeSize >> 16), uint8_t(freeSize >> 8),
                             uint8_t(freeSize), 'f', 'r', 'e', 'e'};
    bool ok = ::pwrite(fd, bytes.data(), moovAt, 0) == ssize_t(moovAt);
    ok = ok && ::pwrite(fd, freeHeader, 8, off_t(moovAt)) == 8;
    // The size of the free box includes its 8-byte header, so the moov follows at exactly moovAt +
    // freeSize. The space between them is left unwritten and reads as zeros.
    moovOffset = moovAt + freeSize;
    ok = ok && ::pwrite(fd, bytes.data() + moovAt, moovSize, off_t(moovOffset)) == ssize_t(moovSize);
    ::close(fd);
    return ok;
}

TEST(MediaProbe, MoovAtTheEndOfAFileLargerThan64MiB)
{
    TempDir dir("probe_bigmoov");
    MediaSpec m;
    m.samples = stereoTone(48000, 1.0);
    m.creationTime = "2023-06-01T10:20:30Z";
    const std::string path = dir.file("long_take.mp4");
    std::string error;
    ASSERT_TRUE(encodeMedia(path, m, &error)) << error;
    uint64_t moovOffset = 0;
    ASSERT_TRUE(pushMoovPast64MiB(path, moovOffset));
    // Confirms that the movie box really lies outside the first 64 MiB; otherwise the checks below
    // would pass without using the end of the file.
    ASSERT_GT(moovOffset, 64ull * 1024 * 1024);

    // The header reader is tested alone first, so a later failure can be traced to the probe.
    const Mp4MvhdTimes mvhd = readMp4MvhdTimes(path);
    ASSERT_TRUE(mvhd.found);
    EXPECT_EQ(mvhd.creationMs, k20230601_102030);

    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.file->hasAudio);
    EXPECT_EQ(p.file->audio.codec, "aac");
    EXPECT_NEAR(p.file->durationSeconds, 1.0, 0.05);
    EXPECT_EQ(p.file->containerCreationMs, k20230601_102030);
    EXPECT_EQ(p.file->recTimeSource, "mp4_mvhd");
    EXPECT_EQ(p.file->recTimeMs, k20230601_102030);
}

// ---------------------------------------------------------------- camera sidecar

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(MediaProbe, CameraSidecar)
{
    TempDir dir("probe_sidecar");
    MediaSpec m;
    m.samples = stereoTone(48000, 1.0);
    // The sidecar belongs to the clip by name: the stem plus "M01.XML" in the same folder.
    const std::string path = dir.file("C0001.MP4");
    std::string error;
    ASSERT_TRUE(encodeMedia(path, m, &error)) << error;
    writeText(dir.file("C0001M01.XML"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<NonRealTimeMeta lastUpdate=\"2023-06-01T19:21:30+09:00\">\n"
              "  <Duration value=\"25\"/>\n"
              "  <CreationDate value=\"2023-06-01T19:20:30+09:00\"/>\n"
              "</NonRealTimeMeta>\n");

    LogCapture log;
    Probed p = probe(path);
    ASSERT_TRUE(p.ok);
    // 19:21:30 at +09:00 is 10:21:30 UTC, one minute after the creation date. The two attributes
    // differ so that a mix-up would be noticed.
    EXPECT_EQ(p.file->sidecarLastUpdateMs, k20230601_102030 + 60000);
    EXPECT_EQ(p.file->containerCreationMs, k20230601_102030);
    EXPECT_TRUE(log.has("[INF] sidecar lastUpdate '2023-06-01T19:21:30+09:00' -> 1685614890000 ms"));
    EXPECT_TRUE(log.has("[INF] sidecar CreationDate '2023-06-01T19:20:30+09:00' -> 1685614830000 ms"));
    EXPECT_EQ(p.file->recTimeMs, k20230601_102030);
    // The sidecar date has been stored in the container field, so the source carries the name used
    // for container times.
    EXPECT_EQ(p.file->recTimeSource, "ffmpeg_creation");

    // With a container creation time the sidecar's CreationDate is not used.
    MediaSpec tagged = m;
    tagged.creationTime = "2022-02-02T02:02:02Z";
    const std::string path2 = dir.file("C0002.MP4");
    ASSERT_TRUE(encodeMedia(path2, tagged, &error)) << error;
    writeText(dir.file("C0002M01.XML"), "<NonRealTimeMeta lastUpdate=\"2023-06-01T10:21:30Z\">"
                                        "<CreationDate value=\"2023-06-01T10:20:30Z\"/></NonRealTimeMeta>");
    // One capture serves all three clips; without clearing it, the sidecar lines of the first clip
    // would break the empty check below.
    log.clear();
    Probed q = probe(path2);
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(q.file->containerCreationMs, utcMs(2022, 2, 2, 2, 2, 2));
    // The last-update time is read regardless of the container time; only the creation date gives
    // way to it.
    EXPECT_EQ(q.file->sidecarLastUpdateMs, k20230601_102030 + 60000);
    EXPECT_TRUE(log.containing("sidecar CreationDate").empty());

    // A sidecar that is no XML, or one without the attributes, is silently ignored.
    const std::string path3 = dir.file("C0003.MP4");
    ASSERT_TRUE(encodeMedia(path3, m, &error)) << error;
    writeText(dir.file("C0003M01.XML"), "<<< not xml");
    log.clear();
    Probed r = probe(path3);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.file->sidecarLastUpdateMs, 0);
    EXPECT_EQ(r.file->containerCreationMs, 0);
    EXPECT_TRUE(log.containing("sidecar").empty());
}

// ---------------------------------------------------------------- failures

TEST(MediaProbe, MissingFileFailsWithAClearLine)
{
    TempDir dir("probe_missing");
    const std::string path = dir.file("gone.wav");
    LogCapture log;
    Probed p = probe(path);
    EXPECT_FALSE(p.ok);
    EXPECT_FALSE(p.link->opened);
    // A failed open leaves no context behind, so callers can test the pointer as well as the flag.
    EXPECT_EQ(p.link->formatContext, nullptr);
    EXPECT_TRUE(log.has("[ERR] Cannot open file '" + path + "': No such file or directory"));
}

TEST(MediaProbe, NotMediaAndDamagedFilesFail)
{
    TempDir dir("probe_bad");
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Bad> bad;
    bad.push_back({"notes.wav", std::vector<uint8_t>(4096, 'x')});
    {
        std::vector<uint8_t> noise(8192);
        // A fixed seed gives the same noise in each run, so a failure can be repeated.
        Prng rng(7);
        for (uint8_t& b : noise)
            b = uint8_t(rng.next());
        bad.push_back({"noise.mov", noise});
    }
    bad.push_back({"empty.mp4", {}});
    {
        // A WAV cut inside its header.
        WavSpec spec;
        std::vector<uint8_t> wav = wavBytes(spec, tone(440.0, 48000, 480));
        wav.resize(30);
        bad.push_back({"cut.wav", wav});
    }
    {
        // An MP4 cut before its movie box: the media data is there, the index is not.
        MediaSpec m;
        m.samples = stereoTone(48000, 1.0);
        std::string error;
        const std::string full = dir.file("full.mp4");
        ASSERT_TRUE(encodeMedia(full, m, &error)) << error;
        std::ifstream in(full, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Half the file is dropped because the encoder puts the movie box after the media data.
        bytes.resize(bytes.size() / 2);
        bad.push_back({"cut.mp4", bytes});
    }
    for (const Bad& b : bad) {
        const std::string path = dir.file(b.name);
        ASSERT_TRUE(writeFileBytes(path, b.bytes));
        LogCapture log;
        Probed p = probe(path);
        EXPECT_FALSE(p.ok) << b.name;
        EXPECT_FALSE(p.link->opened) << b.name;
        EXPECT_EQ(p.link->formatContext, nullptr) << b.name;
        // The prefix ends before the verb because the failure can occur at different steps.
        // Exactly one error line is expected, and it must hold the full path.
        const auto errors = log.containing("[ERR] Cannot ");
        ASSERT_EQ(errors.size(), 1u) << b.name;
        EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
        EXPECT_TRUE(log.containing("Opened:").empty()) << b.name;
    }
}

TEST(MediaProbe, PathsAreLocalFilesOnly)
{
    // A path that reads as a protocol URL is taken as a file name, never fetched.
    for (const char* path : {"http://127.0.0.1:9/clip.mp4", "concat:a.wav|b.wav", "pipe:0"}) {
        LogCapture log;
        Probed p = probe(path);
        EXPECT_FALSE(p.ok) << path;
        // Exactly one line with the untouched path is expected; the reason after it depends on the
        // system and is left open.
        EXPECT_EQ(log.containing("[ERR] Cannot open file '" + std::string(path) + "': ").size(), 1u) << path;
    }
    // A local file whose name holds a colon opens.
    TempDir dir("probe_colon");
    WavSpec spec;
    const std::string path = dir.file("take:1.wav");
    ASSERT_TRUE(writeWav(path, spec, tone(440.0, 48000, 480)));
    // The part before the colon could be read as a protocol name, so this shows that local names
    // are not broken by the rule above.
    EXPECT_TRUE(probe(path).ok);
}

TEST(MediaProbe, NoFileOrEmptyPathFailsQuietly)
{
    LogCapture log;
    // A link without a file and a link with an empty path both fail without a log line, unlike a
    // path that cannot be opened.
    MediaLink none(nullptr);
    EXPECT_FALSE(none.openFile());
    MediaFile empty("");
    MediaLink link(&empty);
    EXPECT_FALSE(link.openFile());
    EXPECT_FALSE(link.updateInfoFromFile(0, false));
    EXPECT_TRUE(log.lines().empty());
}

// ---------------------------------------------------------------- link life cycle

TEST(MediaProbe, OpenCloseAndReprobe)
{
    TempDir dir("probe_cycle");
    WavSpec spec;
    const std::string path = dir.file("cycle.wav");
    ASSERT_TRUE(writeWav(path, spec, tone(440.0, 48000, 48000)));

    MediaFile file(path);
    MediaLink link(&file);
    LogCapture log;
    // The forced flag is off, but a closed link still has to probe before it can report success.
    EXPECT_TRUE(link.updateInfoFromFile(0, false)); // closed: probes
    ASSERT_TRUE(link.opened);
    EXPECT_EQ(log.containing("Opened:").size(), 1u);

    log.clear();
    // On an open link these calls succeed without reading the file again, which the empty log
    // proves. To pick up changes on disk, use updateSourceFile.
    EXPECT_TRUE(link.openFile());
    EXPECT_TRUE(link.updateInfoFromFile(0, false));
    EXPECT_TRUE(link.updateInfoFromFile(0, true)); // reaches openFile, which stops at once
    EXPECT_TRUE(log.lines().empty());

    link.closeFile();
    EXPECT_FALSE(link.opened);
    EXPECT_EQ(link.formatContext, nullptr);
    // Closing releases the context but keeps the stream index and the file record, so known
    // details stay available while the link is closed.
    EXPECT_EQ(link.audioStreamIndex, 0);
    EXPECT_EQ(file.durationMs, 1000);

    // The file changes on disk: a re-probe sees the new length.
    ASSERT_TRUE(link.openFile());
    ASSERT_TRUE(writeWav(path, spec, tone(440.0, 48000, 96000)));
    log.clear();
    // A plain open would stop at once here and keep the old length. This call reads the file
    // again: 96000 samples at 48 kHz are 2000 ms.
    EXPECT_TRUE(link.updateSourceFile());
    EXPECT_TRUE(link.opened);
    EXPECT_EQ(file.durationMs, 2000);
    EXPECT_EQ(file.durationSamples, 96000);
    EXPECT_EQ(log.containing("Opened: cycle.wav").size(), 1u);

    // The file is gone: the re-probe fails and leaves the link closed.
    std::remove(path.c_str());
    EXPECT_FALSE(link.updateSourceFile());
    EXPECT_FALSE(link.opened);
    EXPECT_EQ(link.formatContext, nullptr);
    EXPECT_EQ(file.durationMs, 2000); // fields keep their values
}

} // namespace

namespace {

// Opens eight links at the same time, each with its own file record, and checks that no result
// leaks from one to another.
TEST(MediaProbe, LinksOpenOnSeveralThreadsAtOnce)
{
    TempDir dir("probe_threads");
    WavSpec spec;
    spec.bext = BextInfo{};
    spec.bext->originationDate = "2023-06-01";
    spec.bext->originationTime = "10:20:30";
    // Declared before the links so that it is destroyed after them; the links point into these
    // records. The records live on the heap, so growing the vector does not move them.
    std::vector<std::unique_ptr<MediaFile>> files;
    std::vector<std::unique_ptr<MediaLink>> links;
    for (int i = 0; i < 8; ++i) {
        const std::string path = dir.file("t" + std::to_string(i) + ".wav");
        // The lengths differ so that swapped results show: file i has 4800 * (i + 1) samples, from
        // 100 ms for the first to 800 ms for the last.
        ASSERT_TRUE(writeWav(path, spec, tone(440.0, 48000, size_t(4800 * (i + 1)))));
        files.push_back(std::make_unique<MediaFile>(path));
        links.push_back(std::make_unique<MediaLink>(files.back().get()));
    }
    std::vector<std::thread> threads;
    // Uses int because neighbouring elements of a bool vector share bytes, and writing them from
    // different threads would be a data race. The size is fixed before the threads start, so the
    // storage does not move.
    std::vector<int> ok(links.size(), 0);
    for (size_t i = 0; i < links.size(); ++i)
        threads.emplace_back([&, i] { ok[i] = links[i]->openFile() ? 1 : 0; });
    // All threads must finish before the results are read; joining also makes their writes visible
    // here.
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(ok[i], 1);
        EXPECT_EQ(files[i]->durationMs, int32_t(100 * (i + 1)));
        EXPECT_EQ(files[i]->recTimeMs, k20230601_102030);
        EXPECT_EQ(files[i]->recTimeSource, "ffmpeg_creation");
    }
}

} // namespace
