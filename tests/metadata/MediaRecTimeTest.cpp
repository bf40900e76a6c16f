/*
 * Checks how a recording time is chosen for a media file from several competing dates, and how the
 * choice is reported. A table of prepared inputs drives the decision step by itself, so its rules
 * need no files. Later tests write small MOV and WAV files, run gathering and decision together,
 * and look at what ends up in the MediaFile. The last tests cover the log lines for a project and
 * their order. Times are UTC milliseconds, with 0 meaning that no time is known, and a log capture
 * is created before the call whose lines it checks.
 */
#include "metadata/MediaRecTime.h"
#include "metadata/UtcTime.h"
#include "model/MediaFile.h"
#include "model/Project.h"
#include "tests/metadata/MetadataTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace mdtest;
using tarvelo::test::LogCapture;

namespace {

// Results are whole seconds, so tests that need finer steps, such as a gap of 1999 ms, add the
// milliseconds themselves.
int64_t utcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return utcMakeTime(y, mo, d, h, mi, s) * 1000;
}

// Equal to 1685614830 s since 1970. The tests with real files encode this same instant as header
// bytes, bext text and a file name, so one constant checks each of those readers.
const int64_t kMvhd = utcMs(2023, 6, 1, 10, 20, 30);
// Lies 21 h 39 min 30 s after kMvhd, far beyond the 2000 ms gap at which a differing time counts
// as replaced.
const int64_t kBirth = utcMs(2023, 6, 2, 8, 0, 0);
// kY2k and k1979 are sentinel dates: a header holding one of them is not accepted as a real
// recording time.
const int64_t kY2k = utcMs(2000, 1, 1);
const int64_t k1979 = utcMs(1979, 7, 1, 12, 0, 0);

// One row of the decision table: prepared inputs and the result they must give.
struct DecisionCase {
    // Printed when a check fails. The scores quoted in these texts are not compared as numbers; a
    // row proves just which source wins.
    const char* what;
    MediaRecTimeInputs in;
    int64_t recTimeMs;
    RecTimeSource source;
    int64_t replacedMs; // 0: nothing replaced
};

// Starting point for each row. Value-initialisation leaves no field indeterminate, so a row states
// just the values it cares about.
MediaRecTimeInputs inputs()
{
    return MediaRecTimeInputs{};
}

// Takes and returns the inputs by value, like the other helpers, so calls can be nested in one
// expression. The time and its flag are set together because presence is a separate flag here, not
// a non-zero value.
MediaRecTimeInputs withBirth(MediaRecTimeInputs in, int64_t birth)
{
    in.fileTimes.birthMs = birth;
    in.fileTimes.hasBirth = true;
    return in;
}

MediaRecTimeInputs withMtime(MediaRecTimeInputs in, int64_t mtime)
{
    in.fileTimes.mtimeMs = mtime;
    in.fileTimes.hasMtime = true;
    return in;
}

// Sets any plain int64_t field through a pointer to member, which spares a helper per field. File
// times sit in a nested struct and the WAV time needs a source, so those have their own helpers.
MediaRecTimeInputs with(MediaRecTimeInputs in, int64_t MediaRecTimeInputs::*field, int64_t v)
{
    in.*field = v;
    return in;
}

// bext and iXML share the one wavMs slot, so the source must travel with the value to tell them
// apart.
MediaRecTimeInputs withWav(MediaRecTimeInputs in, int64_t ms, RecTimeSource src)
{
    in.wavMs = ms;
    in.wavSource = src;
    return in;
}

using I = MediaRecTimeInputs;

// The first rows fix the replacement rule. With kMvhd chosen, a creation time 1999 ms away is left
// alone while one 2000 ms away, before or after, is reported as replaced. The later rows fix the
// ranking when there is no usable movie header. A weak or sentinel choice replaces nothing: kY2k
// wins over a 2024 file time and replacedMs stays 0.
std::vector<DecisionCase> decisionCases()
{
    // Later than one day after 1970 and not a sentinel date, so it counts as strong. The weak
    // counterpart in the rows is 37230000 ms, which is just 10:20:30 on 01.01.1970.
    const int64_t strongC = utcMs(2021, 3, 4, 5, 6, 7);
    const int64_t fsTime = utcMs(2024, 2, 2, 2, 2, 2);
    // A row's position becomes its test name, so inserting one in the middle renames the tests
    // after it.
    return {
        {"movie header wins and replaces the creation time", withBirth(with(inputs(), &I::mvhdMs, kMvhd), kBirth),
         kMvhd, RecTimeSource::Mp4Mvhd, kBirth},
        {"creation time 1999 ms away is not replaced", withBirth(with(inputs(), &I::mvhdMs, kMvhd), kMvhd + 1999),
         kMvhd, RecTimeSource::Mp4Mvhd, 0},
        {"creation time 2000 ms away is replaced", withBirth(with(inputs(), &I::mvhdMs, kMvhd), kMvhd + 2000), kMvhd,
         RecTimeSource::Mp4Mvhd, kMvhd + 2000},
        {"creation time 2000 ms before is replaced", withBirth(with(inputs(), &I::mvhdMs, kMvhd), kMvhd - 2000), kMvhd,
         RecTimeSource::Mp4Mvhd, kMvhd - 2000},
        {"close creation time gives way to the last-write time",
         withMtime(withBirth(with(inputs(), &I::mvhdMs, kMvhd), kMvhd + 500), kBirth), kMvhd, RecTimeSource::Mp4Mvhd,
         kBirth},
        {"sentinel file times are never replaced", withMtime(withBirth(with(inputs(), &I::mvhdMs, kMvhd), k1979), kY2k),
         kMvhd, RecTimeSource::Mp4Mvhd, 0},
        {"sidecar last update before timeline date",
         with(with(with(inputs(), &I::mvhdMs, kMvhd), &I::xmlCreationMs, kBirth + 5000), &I::sidecarLastUpdateMs,
              kBirth),
         kMvhd, RecTimeSource::Mp4Mvhd, kBirth},
        {"container time as the last replacement candidate",
         with(with(inputs(), &I::mvhdMs, kMvhd), &I::containerMs, kBirth), kMvhd, RecTimeSource::Mp4Mvhd, kBirth},
        {"sentinel movie header, container time wins outright",
         withBirth(with(with(inputs(), &I::mvhdMs, kY2k), &I::containerMs, kMvhd), kBirth), kMvhd,
         RecTimeSource::FfmpegCreation, kBirth},
        {"1979 movie header and a weak container time still takes the container",
         with(with(inputs(), &I::mvhdMs, k1979), &I::containerMs, 37230000), 37230000, RecTimeSource::FfmpegCreation,
         0},
        {"both at 01.01.2000: container enters with 90 over a file time of 30",
         withBirth(with(with(inputs(), &I::mvhdMs, kY2k), &I::containerMs, kY2k), fsTime), kY2k,
         RecTimeSource::FfmpegCreation, 0},
        {"both at 01.01.2000: bext (92) beats the container",
         withWav(withBirth(with(with(inputs(), &I::mvhdMs, kY2k), &I::containerMs, kY2k), fsTime), kBirth,
                 RecTimeSource::BextOrigination),
         kBirth, RecTimeSource::BextOrigination, 0},
        {"strong container time without movie header", withMtime(with(inputs(), &I::containerMs, strongC), fsTime),
         strongC, RecTimeSource::FfmpegCreation, fsTime},
        {"weak container time loses to a file time of 100", withBirth(with(inputs(), &I::containerMs, 37230000), fsTime),
         fsTime, RecTimeSource::FileBirthtime, 0},
        {"sentinel strong container time enters with 90 and beats file time 30",
         withBirth(with(inputs(), &I::containerMs, utcMs(2000, 1, 1, 10, 0, 0)), fsTime), utcMs(2000, 1, 1, 10, 0, 0),
         RecTimeSource::FfmpegCreation, 0},
        {"file time 100 outranks bext without strong metadata",
         withMtime(withWav(inputs(), kBirth, RecTimeSource::BextOrigination), fsTime), fsTime,
         RecTimeSource::FileMtime, 0},
        {"iXML without file times", withWav(inputs(), kBirth, RecTimeSource::IxmlOrigination), kBirth,
         RecTimeSource::IxmlOrigination, 0},
        {"derived last update (75) before timeline date (70)",
         with(with(inputs(), &I::derivedLastUpdateMs, kBirth), &I::xmlCreationMs, kMvhd), kBirth,
         RecTimeSource::DerivedLastUpdate, 0},
        {"timeline date before file name",
         with(with(inputs(), &I::xmlCreationMs, kBirth), &I::filenameMs, kMvhd), kBirth,
         RecTimeSource::XmlCreationDate, 0},
        {"only a file-name date", with(inputs(), &I::filenameMs, kMvhd), kMvhd, RecTimeSource::Filename, 0},
        {"nothing at all", inputs(), 0, RecTimeSource::Unknown, 0},
        {"last-write time within 2 s before creation time",
         withMtime(withBirth(inputs(), fsTime), fsTime - 1000), fsTime - 1000, RecTimeSource::FileMtime, 0},
    };
}

class RecTimeDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(RecTimeDecision, ChoosesSourceAndReplacement)
{
    const DecisionCase& c = GetParam();
    // Must exist before the decision runs, since the replacement line is logged during that call.
    LogCapture log;
    const MediaRecTimeResolution r = decideMediaRecTime(c.in);
    EXPECT_EQ(r.recTimeMs, c.recTimeMs) << c.what;
    // Compares names instead of enum values so that a failure prints readable text.
    EXPECT_STREQ(recTimeSourceName(r.source), recTimeSourceName(c.source)) << c.what;
    // Also covers the row without any input: 0 formats as an empty string, so the text must be
    // empty too.
    EXPECT_EQ(r.recTimeText, formatReDivorizaDateTime(c.recTimeMs));
    EXPECT_EQ(r.replaced, c.replacedMs != 0) << c.what;
    EXPECT_EQ(r.replacedDateTimeMs, c.replacedMs) << c.what;
    const auto lines = log.containing("DATETIME replaced");
    if (c.replacedMs != 0) {
        // Has to stop the test on failure, because lines[0] is read next and would be out of range
        // on an empty list.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0], "[INF] DATETIME replaced from METADATA: \"" + formatReDivorizaDateTime(c.replacedMs)
                                + "\" changed to \"" + formatReDivorizaDateTime(c.recTimeMs) + "\"");
        EXPECT_EQ(r.replacedText, formatReDivorizaDateTime(c.replacedMs));
    } else {
        EXPECT_TRUE(lines.empty()) << c.what;
        EXPECT_TRUE(r.replacedText.empty());
    }
}

// Registers the rows as Sources/RecTimeDecision. That prefix keeps them apart from the plain TEST
// below, which uses the same suite name without the fixture.
INSTANTIATE_TEST_SUITE_P(Sources, RecTimeDecision, ::testing::ValuesIn(decisionCases()),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) {
                             // Test names may not contain spaces or punctuation, so the row's
                             // description cannot serve as the name.
                             return "case" + std::to_string(info.index);
                         });

// Spells the dates out as literals. The table test builds its expected line with the production
// formatter and would not notice a change of date format.
TEST(RecTimeDecision, ReplacementLineAsLogged)
{
    LogCapture log;
    decideMediaRecTime(withBirth(with(inputs(), &I::mvhdMs, kMvhd), kBirth));
    EXPECT_TRUE(log.has("[INF] DATETIME replaced from METADATA: \"02.06.2023 08:00:00\" changed to \"01.06.2023 10:20:30\""));
}

TEST(RecTimeText, FormatSentinelAndStrong)
{
    // The extra 250 ms are cut off, not shown.
    EXPECT_EQ(formatReDivorizaDateTime(1685614830250LL), "01.06.2023 10:20:30");
    EXPECT_EQ(formatReDivorizaDateTime(0), "");
    EXPECT_EQ(formatReDivorizaDateTime(-5), "");
    // One millisecond is already a valid time; 0 and negative values mean no time and give empty
    // text.
    EXPECT_EQ(formatReDivorizaDateTime(1), "01.01.1970 00:00:00");

    // Sentinels are the whole year 1979 and the whole day 01.01.2000, tested here at both edges.
    EXPECT_TRUE(isSentinelRecTime(utcMs(1979, 1, 1)));
    EXPECT_TRUE(isSentinelRecTime(utcMs(1979, 12, 31, 23, 59, 59)));
    EXPECT_TRUE(isSentinelRecTime(utcMs(2000, 1, 1, 23, 59, 59)));
    EXPECT_FALSE(isSentinelRecTime(utcMs(2000, 1, 2)));
    EXPECT_FALSE(isSentinelRecTime(utcMs(1980, 1, 1)));
    EXPECT_FALSE(isSentinelRecTime(0));

    // A container time needs at least one full day since 1970, 86400000 ms, to be strong.
    EXPECT_FALSE(hasStrongContainerRecTime(86399999));
    EXPECT_TRUE(hasStrongContainerRecTime(86400000));
    // Strong is not the opposite of sentinel. Midnight on 01.01.2000 is weak, but one second later
    // is strong while still a sentinel day, which is why the decision has to test both.
    EXPECT_FALSE(hasStrongContainerRecTime(kY2k));
    EXPECT_FALSE(hasStrongContainerRecTime(utcMs(1979, 12, 31, 23, 0, 0)));
    EXPECT_TRUE(hasStrongContainerRecTime(utcMs(1979, 12, 31, 23, 0, 1)));
    EXPECT_TRUE(hasStrongContainerRecTime(utcMs(2000, 1, 1, 0, 0, 1)));

    EXPECT_STREQ(recTimeSourceName(RecTimeSource::FileMtimeMinusDuration), "file_mtime_minus_duration");
    EXPECT_STREQ(recTimeSourceName(static_cast<RecTimeSource>(12)), "unknown");
    EXPECT_STREQ(recTimeSourceName(RecTimeSource::Unknown), "unknown");
}

TEST(RecTimeResolve, WritesTheMediaFileFromRealFiles)
{
    ScratchDir dir;
    // The header counts seconds from 1904: 3768459630 - 2082844800 = 1685614830, which is kMvhd.
    // The name carries a different date on purpose, to show that it loses.
    const std::string mov = dir.write(
        "A001_20220101_000000.mov",
        cat({ftyp(), box("moov", box("mvhd", mvhdPayload(0, 3768459630ull, 0, 600, 1)))}));
    // Last-write time one day after the movie header.
    struct timespec times[2] = {{1685701230, 0}, {1685701230, 0}};
    // The second entry is the modification time. Without it the file would carry the current time,
    // and the fallback value expected below would not hold.
    ASSERT_EQ(::utimensat(AT_FDCWD, mov.c_str(), times, 0), 0);

    MediaFile f(mov);
    f.durationSeconds = 2.0;
    LogCapture log;
    const MediaRecTimeResolution r = resolveMediaRecTime(&f);
    EXPECT_EQ(r.recTimeMs, kMvhd);
    EXPECT_EQ(f.recTimeMs, kMvhd);
    EXPECT_EQ(f.recTimeSource, "mp4_mvhd");
    ASSERT_TRUE(r.replaced);
    // The creation time (now) wins the replacement when the file system keeps one.
    FileTimestampInfo ft;
    // Read back from the file because the creation time is set by the system and cannot be known
    // in advance.
    ASSERT_TRUE(readFileTimestampsUtc(mov, ft));
    EXPECT_EQ(f.replacedDateTimeMs, ft.hasBirth ? ft.birthMs : 1685701230000LL);
    EXPECT_EQ(log.containing("DATETIME replaced").size(), 1u);

    // A WAV with bext and no other strong time: with a file-system time present, that time
    // (score 100) wins; the file-name date stays behind.
    const std::string wav = dir.write(
        "take_20220101.wav",
        riff(cat({chunk("fmt ", fmtData()), chunk("bext", bextData("2023-06-01", "10:20:30")), chunk("data", Bytes(4, 0))})));
    MediaFile w(wav);
    resolveMediaRecTime(&w);
    EXPECT_NE(w.recTimeSource, "bext_origination");
    // Which of the two wins depends on the file system: not all keep a creation time, and a
    // slightly earlier last-write time is preferred.
    EXPECT_TRUE(w.recTimeSource == "file_birthtime" || w.recTimeSource == "file_mtime") << w.recTimeSource;
    EXPECT_EQ(w.replacedDateTimeMs, 0);

    // The gathered inputs carry every reader's value.
    const MediaRecTimeInputs in = gatherMediaRecTimeInputs(w);
    EXPECT_EQ(in.wavMs, kMvhd);
    EXPECT_EQ(in.wavSource, RecTimeSource::BextOrigination);
    // A name with a date but no time of day yields midnight.
    EXPECT_EQ(in.filenameMs, utcMs(2022, 1, 1));
    EXPECT_TRUE(in.fileTimes.hasMtime);
    EXPECT_EQ(in.mvhdMs, 0);

    // A missing file: only the name is left.
    MediaFile missing(dir.file("gone_20230601_102030.mov"));
    resolveMediaRecTime(&missing);
    EXPECT_EQ(missing.recTimeMs, kMvhd);
    EXPECT_EQ(missing.recTimeSource, "filename");

    MediaFile none(dir.file("nothing.mov"));
    // Stale values from an earlier run: resolving must overwrite them even when no source is
    // found.
    none.recTimeMs = 5;
    none.replacedDateTimeMs = 7;
    resolveMediaRecTime(&none);
    EXPECT_EQ(none.recTimeMs, 0);
    EXPECT_EQ(none.replacedDateTimeMs, 0);
    EXPECT_EQ(none.recTimeSource, "unknown");

    EXPECT_EQ(resolveMediaRecTime(nullptr).recTimeMs, 0);
}

TEST(RecTimeResolve, DerivedLastUpdateAndDuration)
{
    // The path does not exist and the name holds no date, which leaves the sidecar value as the
    // one source.
    MediaFile f("/nonexistent/dir/C0001.MP4");
    f.sidecarLastUpdateMs = kMvhd;
    f.durationSeconds = 10.0004;
    const MediaRecTimeInputs in = gatherMediaRecTimeInputs(f);
    // The sidecar time marks the end of the recording, so the duration is subtracted: 10.0004 s
    // rounds to 10000 ms.
    EXPECT_EQ(in.derivedLastUpdateMs, kMvhd - 10000);
    EXPECT_EQ(in.durationMs, 10000);
    resolveMediaRecTime(&f);
    EXPECT_EQ(f.recTimeMs, kMvhd - 10000);
    EXPECT_EQ(f.recTimeSource, "derived_last_update");

    MediaFile g("x.wav");
    // 144024 samples at 48000 Hz last 3.0005 s.
    g.durationSamples = 48000 * 3 + 24;
    g.audio.sampleRate = 48000;
    EXPECT_EQ(mediaDurationMsForRecTime(g), 3001); // 3000.5 rounds away from zero
    g.durationSamples = 0;
    // With no seconds or samples left, frames are used: 48 / 23.976 = 2.002 s.
    g.durationFrames = 48;
    g.video.fps = 23.976;
    EXPECT_EQ(mediaDurationMsForRecTime(g), 2002);
    g.durationFrames = 0;
    EXPECT_EQ(mediaDurationMsForRecTime(g), 0);
}

TEST(MediaInfoLog, LinesAndCatalogOrder)
{
    Project project;
    MediaFile* a = project.addMediaFile("/m/b_cam.mov");
    a->hasVideo = true;
    a->hasAudio = true;
    a->video.fps = 29.97;
    a->audio.codec = "aac";
    a->recTimeMs = kBirth;
    a->durationSeconds = 12.3456;
    a->timecodeStartFrames = 1234;
    // This pointer is used again after two more files are added, so the project must keep its
    // files at stable addresses.
    MediaFile* b = project.addMediaFile("/m/a_rec.wav");
    b->audio.sampleRate = 44100;
    b->containerCreationMs = kMvhd; // no recording time: the container time is shown
    MediaFile* c = project.addMediaFile("/m/zz.mp4");
    // An explicit 0 is printed as it is, while the untouched aa.mp3 shows 48000.
    c->audio.sampleRate = 0;
    MediaFile* d = project.addMediaFile("/m/aa.mp3");

    LogCapture log;
    logReDivorizaMediaInfoCatalog(&project);
    const auto lines = log.containing("MEDIAINFO");
    ASSERT_EQ(lines.size(), 4u);
    // a_rec (earlier time) before b_cam; files without a time by name.
    EXPECT_EQ(lines[0], "[INF] MEDIAINFO \"a_rec.wav'1\" recTime = \"01.06.2023 10:20:30\" fps = 44100 duration = 0 "
                        "tcStart = 0 codec = pcm_s16le");
    EXPECT_EQ(lines[1], "[INF] MEDIAINFO \"aa.mp3'3\" recTime = \"\" fps = 48000 duration = 0 tcStart = 0 codec = mp3");
    EXPECT_EQ(lines[2], "[INF] MEDIAINFO \"b_cam.mov'0\" recTime = \"02.06.2023 08:00:00\" fps = 30 duration = 12346 "
                        "tcStart = 1234 codec = aac");
    EXPECT_EQ(lines[3], "[INF] MEDIAINFO \"zz.mp4'2\" recTime = \"\" fps = 0 duration = 0 tcStart = 0 codec = pcm_s16be");
    (void)d;

    log.clear();
    // An index of -1 leaves out the apostrophe and number, so the closing quote follows the name
    // directly.
    logReDivorizaMediaInfo(b, -1);
    ASSERT_EQ(log.containing("MEDIAINFO").size(), 1u);
    EXPECT_NE(log.lines()[0].find("\"a_rec.wav\""), std::string::npos);
    logReDivorizaMediaInfo(nullptr, 0);
    logReDivorizaMediaInfoCatalog(nullptr);
    Project empty;
    logReDivorizaMediaInfoCatalog(&empty);
    // Still the single line from above: null arguments and an empty project log nothing.
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace

namespace {

TEST(MediaInfoLog, MixedTimesAndNamesListEveryFileOnceTheSameWayEachRun)
{
    // Timed and untimed files mixed: the order by time or name is not transitive here,
    // which must neither lose lines nor change between runs.
    Project project;
    for (int i = 0; i < 40; ++i) {
        // Letters repeat, as i = 0 and i = 26 both give 'a', but the appended number keeps each
        // name unique.
        MediaFile* f = project.addMediaFile("/m/" + std::string(1, char('a' + (i * 7) % 26)) + std::to_string(i) + ".wav");
        // Every third file stays untimed. The others share 11 possible seconds, so ties occur: i =
        // 1 and i = 23 both get 4 s.
        if (i % 3 != 0)
            f->recTimeMs = utcMs(2023, 6, 1) + int64_t((i * 37) % 11) * 1000;
    }
    LogCapture first;
    logReDivorizaMediaInfoCatalog(&project);
    const auto a = first.containing("MEDIAINFO");
    first.clear();
    logReDivorizaMediaInfoCatalog(&project);
    const auto b = first.containing("MEDIAINFO");
    ASSERT_EQ(a.size(), 40u);
    EXPECT_EQ(a, b);
    for (int i = 0; i < 40; ++i) {
        // The closing quote is part of the tag; without it, the search for 4 would also hit
        // 40-like numbers such as 39 for 3.
        const std::string tag = "'" + std::to_string(i) + "\"";
        size_t hits = 0;
        for (const std::string& l : a)
            hits += l.find(tag) != std::string::npos ? 1 : 0;
        EXPECT_EQ(hits, 1u) << tag;
    }
}

} // namespace
