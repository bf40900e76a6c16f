/*
 * Runs the default sync engine on small generated WAV takes and an xmeml timeline, then checks the
 * written timeline, the stage dumps, the trace file and the log lines. The fixture writes the
 * takes and the input timeline before each of its tests; request() turns that input into a run,
 * and readBack() parses the output into plain values to compare. Some tests drive SynchroEngine
 * directly, so that the project can be inspected after a stop or the helper steps can be called
 * one at a time. The cancel request, the environment variables and the log sinks outlive a single
 * run, so tests clear them or hold them in scoped objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "classic/SynchroClip.h"
#include "classic/SynchroSequence.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "rules/RulesLog.h"
#include "synchro/PlaceMatchRulesEngine.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "tests/synchro/FpTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

namespace fs = std::filesystem;
namespace ts = tarvelo::test;
using fptest::EnvVar;
using fptest::folderEntries;
using fptest::readText;

namespace {

// Frames per second of the generated timeline. Expected positions and lengths in frames are
// seconds times this, so a 12 s take is 300 frames.
constexpr int kFps = 25;

// A file that cannot be opened gives an empty list, and a newline at the end of the file adds no
// empty last line.
std::vector<std::string> readLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Strict enough JSON reader to tell a whole, well-formed document from a broken one.
class JsonCheck {
public:
    // Keeps a reference, so the text must outlive the checker. A temporary passed in the same
    // expression as valid() lives long enough.
    explicit JsonCheck(const std::string& text) : s(text) {}
    // Good for one call: the position is not rewound, so a second call after a success would start
    // at the end of the text and return false.
    bool valid()
    {
        ws();
        if (!value())
            return false;
        // Only blanks may follow the top value, so a document with a second one written after it
        // is rejected.
        ws();
        return i == s.size();
    }

private:
    const std::string& s;
    size_t i = 0;

    void ws()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t'))
            ++i;
    }
    // A text cut short fails here too: compare() takes at most what is left, and "tru" differs
    // from "true".
    bool lit(const char* w)
    {
        const size_t n = std::char_traits<char>::length(w);
        if (s.compare(i, n, w) != 0)
            return false;
        i += n;
        return true;
    }
    // Expects the position on the opening quote and, on success, leaves it just past the closing
    // one.
    bool string()
    {
        if (i >= s.size() || s[i] != '"')
            return false;
        for (++i; i < s.size(); ++i) {
            // Unsigned, so that bytes of 0x80 and above, as in UTF-8 names, do not turn negative
            // and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20)
                return false;
            // The escaped character is consumed here, so an escaped quote does not end the string.
            if (c == '\\') {
                ++i;
                if (i >= s.size() || std::string("\"\\/bfnrtu").find(s[i]) == std::string::npos)
                    return false;
                // Steps onto each of the four hex digits and stops on the last one; the outer
                // loop's increment then moves past it.
                if (s[i] == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])))
                            return false;
                }
            }
        }
        // The text ended before a closing quote.
        return false;
    }
    // Takes the longest run of number characters and asks only that it is not empty and ends in a
    // digit: "-1.5e3" passes, "-" and "1e" fail. The order inside the run is not checked.
    bool number()
    {
        const size_t start = i;
        if (i < s.size() && s[i] == '-')
            ++i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == 'e'
                                || s[i] == 'E' || s[i] == '+' || s[i] == '-'))
            ++i;
        // The length test comes first, so the character before the position is never read when
        // nothing was consumed.
        return i > start && std::isdigit(static_cast<unsigned char>(s[i - 1]));
    }
    // Consumes one value and calls itself for members and elements, so nesting depth uses call
    // stack. After a failure the position is meaningless, and callers give up at once.
    bool value()
    {
        ws();
        if (i >= s.size())
            return false;
        const char c = s[i];
        if (c == '{') {
            ++i;
            ws();
            // The empty object is settled before the loop, because the loop demands a key each
            // time round. That also rejects a comma right before the closing brace.
            if (i < s.size() && s[i] == '}')
                return ++i, true;
            for (;;) {
                ws();
                if (!string())
                    return false;
                ws();
                if (i >= s.size() || s[i++] != ':')
                    return false;
                if (!value())
                    return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                return i < s.size() && s[i++] == '}';
            }
        }
        if (c == '[') {
            ++i;
            ws();
            // Same as for objects: the loop demands a value after each comma, so only a truly
            // empty array may close here.
            if (i < s.size() && s[i] == ']')
                return ++i, true;
            for (;;) {
                if (!value())
                    return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                return i < s.size() && s[i++] == ']';
            }
        }
        if (c == '"')
            return string();
        if (c == 't')
            return lit("true");
        if (c == 'f')
            return lit("false");
        if (c == 'n')
            return lit("null");
        // Any other character ends up here and fails, because number() consumes nothing from it.
        return number();
    }
};

// One recording to generate. Takes with the same eventSeed hear the same event, and offsetSec says
// how far into it the take begins; track is the zero-based audio track in the timeline, and path
// stays empty until writeTakes fills it.
struct Take {
    std::string fileName;
    int track;
    double seconds;
    uint64_t eventSeed;
    double offsetSec;
    std::string path;
};

// Writes each take as a WAV in the folder, its stretch of its event at a gain of 0.6, and notes
// its path; false, with the reason in `error`, when one cannot be written.
bool writeTakes(const ts::TempDir& dir, std::vector<Take>& takes, std::string* error)
{
    // Stops at the first failure; earlier takes keep their files and paths, and the failing one
    // already has its path set.
    for (Take& t : takes) {
        t.path = dir.file(t.fileName);
        ts::RecorderSpec r;
        r.event.seed = t.eventSeed;
        r.offsetSec = t.offsetSec;
        r.durationSec = t.seconds;
        r.gain = 0.6f;
        // The file format comes from WavSpec's defaults, while timelineXml states 16 bit, 48000 Hz
        // and one channel in its own text; the two are set separately.
        ts::WavSpec w;
        if (!ts::writeRecordingWav(t.path, r, w, error))
            return false;
    }
    return true;
}

// With ntsc FALSE the timebase is the exact rate, so 25 means 25 frames a second without the
// 1000/1001 factor.
std::string rateBlock()
{
    return "<rate><timebase>" + std::to_string(kFps) + "</timebase><ntsc>FALSE</ntsc></rate>";
}

// Cuts off a partial frame; the whole-second takes used here lose nothing, 8.0 s being 200 frames.
int framesOf(const Take& t)
{
    return int(t.seconds * kFps);
}

// One audio track per source; each track's takes end to end from frame 0 in list order.
std::string timelineXml(const std::vector<Take>& takes, int tracks)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmeml version=\"5\">\n<sequence>\n<name>shoot</name>"
        + rateBlock() + "\n<media>\n<audio>\n";
    // Counts on across tracks, so that each clip's file element gets an id of its own.
    int fileNo = 0;
    for (int tr = 0; tr < tracks; ++tr) {
        x += "<track>\n";
        int at = 0;
        for (const Take& t : takes) {
            // A take whose track number is not below `tracks` is left out of the timeline without
            // an error.
            if (t.track != tr)
                continue;
            const int n = framesOf(t);
            // The end is exclusive and equals the next start: the camera takes of the fixture span
            // 0 to 300, 300 to 500 and 500 to 750. In and out cover the whole take.
            x += "<clipitem id=\"clip-" + t.fileName + "\"><name>" + t.fileName + "</name><duration>"
                + std::to_string(n) + "</duration>" + rateBlock() + "<start>" + std::to_string(at) + "</start><end>"
                + std::to_string(at + n) + "</end><in>0</in><out>" + std::to_string(n) + "</out>";
            x += "<file id=\"file-" + std::to_string(++fileNo) + "\"><name>" + t.fileName + "</name><pathurl>file://"
                + t.path + "</pathurl><duration>" + std::to_string(n) + "</duration>" + rateBlock()
                + "<media><audio><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate>"
                  "</samplecharacteristics><channelcount>1</channelcount></audio></media></file>";
            x += "<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>\n";
            at += n;
        }
        x += "</track>\n";
    }
    return x + "</audio>\n</media>\n</sequence>\n</xmeml>\n";
}

// A clip as the output file describes it, with start and length in frames, kept as plain values so
// it can outlive the project it was read from.
struct PlacedClip {
    std::string name;
    int track;
    int start;
    int length;
    bool operator==(const PlacedClip& o) const
    {
        return name == o.name && track == o.track && start == o.start && length == o.length;
    }
};

// Lets a failed comparison print readable clips, for example camA_001.wav@0:0+300.
std::ostream& operator<<(std::ostream& os, const PlacedClip& c)
{
    return os << c.name << "@" << c.track << ":" << c.start << "+" << c.length;
}

// The audio clips of the first sequence of an xmeml file, by track and position.
std::vector<PlacedClip> readBack(const std::string& path)
{
    Project project;
    XmlFcp7 reader(&project);
    std::vector<PlacedClip> out;
    // An unreadable file and one without a sequence both give an empty list, which a caller sees
    // as missing clips.
    if (!reader.read(path) || project.sequences.empty())
        return out;
    const Sequence* seq = project.sequences.front().get();
    for (size_t t = 0; t < seq->audioTracks.size(); ++t)
        for (const Clip* c : seq->audioTracks[t]->clips)
            out.push_back({c->name, int(t), c->start, c->length});
    return out;
}

// Each test gets a new instance, hence its own folder, takes and input file, so a test may delete
// media without harming the next.
struct RulesEntry : ::testing::Test {
    ts::TempDir dir{"entry-rules"};
    // No two takes share an event seed, so these tests do not count on sound matches. Track 0
    // holds 30 s in three takes and track 1 holds 35 s in two.
    std::vector<Take> takes = {
        {"camA_001.wav", 0, 12.0, 0xA001, 0.0, {}}, {"camA_002.wav", 0, 8.0, 0xA002, 0.0, {}},
        {"camA_003.wav", 0, 10.0, 0xA003, 0.0, {}}, {"rec_001.wav", 1, 20.0, 0xB001, 0.0, {}},
        {"rec_002.wav", 1, 15.0, 0xB002, 0.0, {}},
    };
    std::string input;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        // A cancel request left over from an earlier test would otherwise still be pending when
        // this one runs.
        TarveloSync::clearCancel();
        std::string error;
        ASSERT_TRUE(writeTakes(dir, takes, &error)) << error;
        input = dir.file("shoot.xml");
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // any run reads it.
        std::ofstream(input, std::ios::binary) << timelineXml(takes, 2);
    }
    void TearDown() override { TarveloSync::clearCancel(); }

    // Uses the fixture's input, so SetUp must have run. Only the output path, quality and dump
    // folder vary between tests.
    TarveloSyncRequest request(const std::string& out, int quality, const std::string& dumps = {}) const
    {
        TarveloSyncRequest r;
        r.inputPath = input;
        r.outputPath = out;
        r.quality = quality;
        r.engine = 4;
        r.stageDumpDir = dumps;
        r.usePeakCache = false;
        return r;
    }
};

} // namespace

TEST_F(RulesEntry, QualityZeroPlacesByNameAndTimeWithoutOpeningMedia)
{
    const std::string out = dir.file("out.xml");
    const std::string dumps = dir.file("dumps");
    const std::string trace = dir.file("synch.txt");
    // Stays set until the test ends, so the second run below writes to this same trace file.
    EnvVar traceVar("TARVELO_SYNCH_TRACE", trace.c_str());
    fptest::LogCapture log;
    const TarveloSyncResult r = TarveloSync::run(request(out, 0, dumps));
    ASSERT_TRUE(r.success) << r.message;

    // Without recording times every clip is placed at the start; the clips of one track that
    // overlap there go onto relief tracks of their own.
    const std::vector<PlacedClip> placed = readBack(out);
    // Lengths are seconds times 25: 12, 20, 8, 10 and 15 s give 300, 500, 200, 250 and 375 frames.
    // The first take of each source keeps its track, 0 or 1; the other three move to tracks 2 to
    // 4. The list is in track order because readBack goes track by track.
    const std::vector<PlacedClip> expected{
        {"camA_001.wav", 0, 0, 300}, {"rec_001.wav", 1, 0, 500}, {"camA_002.wav", 2, 0, 200},
        {"camA_003.wav", 3, 0, 250}, {"rec_002.wav", 4, 0, 375},
    };
    EXPECT_EQ(placed, expected);

    // The number counts the stages that ran. Quality 0 has no open, cache or audio sync stage, so
    // placing is 02 here but 04 in the full run.
    EXPECT_EQ(folderEntries(dumps), (std::vector<std::string>{"00_pmr_initial.json", "01_pmr_verify_file_paths.json",
                                                             "02_pmr_place.json", "03_pmr_finish.json"}));
    for (const std::string& name : folderEntries(dumps)) {
        const std::string text = readText(fs::path(dumps) / name);
        EXPECT_TRUE(JsonCheck(text).valid()) << name;
    }
    const std::string finish = readText(fs::path(dumps) / "03_pmr_finish.json");
    EXPECT_NE(finish.find("\"stage\": \"pmr_finish\""), std::string::npos);
    // The two input tracks plus three relief tracks, one for each clip that overlapped.
    EXPECT_NE(finish.find("\"audioTrackCount\": 5"), std::string::npos);
    EXPECT_NE(readText(fs::path(dumps) / "00_pmr_initial.json").find("\"audioTrackCount\": 2"), std::string::npos);

    // The trace file holds the bare synch lines from the settings line on.
    const std::vector<std::string> lines = readLines(trace);
    // Must stop the test here, since front() and back() below are undefined on an empty list.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Quality = 0 Order = 0 Caches = false");
    // Gives the index of the first matching line, or the line count when there is none. A missing
    // earlier line therefore fails its comparison, and the check on back() covers the last one.
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("Placing started"), at("PLACING RESULTS:"));
    EXPECT_LT(at("PLACING RESULTS:"), at("Placing finished"));
    EXPECT_LT(at("Placing finished"), at("All gap removing is finished"));
    EXPECT_EQ(lines.back(), "All gap removing is finished");
    // The numbered takes of a source share one template: camA_001 to camA_003 fall under camA_00,
    // and the two recorder takes under rec_00.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "\"FILE NAME TEMPLATE GROUPS: rec_00 ; camA_00 ; \""),
              lines.end());
    // The middle camera take names its neighbours on the same track, and its start is already 0,
    // although the input timeline had it at frame 300.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "\"camA_002.wav'1\" start = 0 clipBefore = \"camA_001.wav'0\" clipAfter = \"camA_003.wav'2\" "
                        "pInitialTrack = SynchroTrack(0x1) pInitialGroup = 0x1 grade = true false"),
              lines.end());
    // No media information without opened media.
    for (const std::string& l : lines)
        EXPECT_EQ(l.rfind("MEDIAINFO", 0), std::string::npos) << l;

    // The log carries the same lines with their tag, framed by the entry's banners.
    EXPECT_TRUE(log.contains("[INF] ═══ PLACE_MATCH_RULES (rules engine): starting (quality=0) ═══"));
    EXPECT_TRUE(log.contains("[INF] [synch] Placing finished"));
    EXPECT_TRUE(log.contains("[INF] ═══ PLACE_MATCH_RULES (rules engine): complete ═══"));

    // A second run appends; its first line is again the settings line.
    const size_t firstRun = lines.size();
    const TarveloSyncResult again = TarveloSync::run(request(dir.file("out2.xml"), 0));
    ASSERT_TRUE(again.success);
    const std::vector<std::string> both = readLines(trace);
    // An exact doubling shows that the second run appended the same number of lines; it also
    // guards the index used next.
    ASSERT_EQ(both.size(), 2 * firstRun);
    EXPECT_EQ(both[firstRun], "Quality = 0 Order = 0 Caches = false");
    // Only the first run had a dump folder, so this also shows that writing dumps does not change
    // the result.
    EXPECT_EQ(readText(out), readText(dir.file("out2.xml")));
}

TEST_F(RulesEntry, SameInputGivesByteIdenticalOutput)
{
    // Quality 0 covers placing alone, and quality 2 adds the stages that open media and compare
    // sound. All runs share one process, so state carried from one to the next would show up as a
    // difference.
    for (int quality : {0, 2}) {
        const std::string a = dir.file("a" + std::to_string(quality) + ".xml");
        const std::string b = dir.file("b" + std::to_string(quality) + ".xml");
        ASSERT_TRUE(TarveloSync::run(request(a, quality)).success) << quality;
        ASSERT_TRUE(TarveloSync::run(request(b, quality)).success) << quality;
        const std::string first = readText(a);
        // Two empty texts would compare equal, so the first must be shown to hold something.
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, readText(b)) << quality;
    }
}

TEST_F(RulesEntry, FullRunWritesEveryStageAndClearsTheSinks)
{
    const std::string dumps = dir.file("dumps");
    fptest::LogCapture log;
    const TarveloSyncResult r = TarveloSync::run(request(dir.file("out.xml"), 2, dumps));
    ASSERT_TRUE(r.success) << r.message;
    // All seven stages in order; compared with quality 0, opening media, forming caches and audio
    // sync are added.
    EXPECT_EQ(folderEntries(dumps),
              (std::vector<std::string>{"00_pmr_initial.json", "01_pmr_verify_file_paths.json",
                                        "02_pmr_open_all_media.json", "03_pmr_form_caches.json", "04_pmr_place.json",
                                        "05_pmr_audio_sync.json", "06_pmr_finish.json"}));
    for (const std::string& name : folderEntries(dumps))
        EXPECT_TRUE(JsonCheck(readText(fs::path(dumps) / name)).valid()) << name;
    // One media information line is expected for each of the five takes, since this quality opens
    // the files.
    int mediaInfo = 0;
    for (const std::string& l : log.lines())
        if (l.rfind("[INF] [synch] MEDIAINFO \"", 0) == 0)
            ++mediaInfo;
    EXPECT_EQ(mediaInfo, 5);
    EXPECT_TRUE(log.contains("[INF] [synch] MEDIAINFO \"camA_001.wav'0\" recTime = \""));
    // Every clip is still there after the whole road.
    std::vector<std::string> names;
    for (const PlacedClip& c : readBack(dir.file("out.xml")))
        names.push_back(c.name);
    // Sorted because only presence matters here: a lost or doubled clip fails, wherever the sync
    // put it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"camA_001.wav", "camA_002.wav", "camA_003.wav", "rec_001.wav",
                                               "rec_002.wav"}));
    // The sinks are cleared at the end of the run.
    rules::synchLog("after the run");
    EXPECT_FALSE(log.contains("after the run"));
    EXPECT_FALSE(rules::devLogEnabled());
}

TEST_F(RulesEntry, EarlyStops)
{
    {
        // Every media file missing: one warning each, the abort line, no write-back.
        for (const Take& t : takes)
            fs::remove(t.path);
        const std::string dumps = dir.file("dumps-missing");
        fptest::LogCapture log;
        const TarveloSyncResult r = TarveloSync::run(request(dir.file("out.xml"), 0, dumps));
        EXPECT_FALSE(r.success);
        for (const Take& t : takes)
            EXPECT_TRUE(log.contains("[WRN] PLACE_MATCH_RULES: missing " + t.path)) << t.path;
        EXPECT_TRUE(log.contains("[ERR] PLACE_MATCH_RULES: every file is missing — abort"));
        // The stop comes right after the path check, so no placing dump exists and no output is
        // written.
        EXPECT_EQ(folderEntries(dumps), (std::vector<std::string>{"00_pmr_initial.json", "01_pmr_verify_file_paths.json"}));
        EXPECT_FALSE(fs::exists(dir.file("out.xml")));
    }
    {
        // No sequence at all.
        Project project;
        // Driven through the engine itself, because a project without a sequence is built here in
        // memory and not read from a file.
        SynchroSettings settings;
        settings.qualityLevel = 0;
        SynchroEngine host(settings, &project);
        fptest::LogCapture log;
        EXPECT_FALSE(host.runPlaceMatchRules());
        EXPECT_TRUE(log.contains("[ERR] PLACE_MATCH_RULES: no sequence"));
    }
}

TEST_F(RulesEntry, SomeFilesMissingStillRun)
{
    // Removes the second camera take and the second recorder take, leaving three of the five
    // files, so the abort for a wholly missing set must not trigger.
    fs::remove(takes[1].path);
    fs::remove(takes[4].path);
    fptest::LogCapture log;
    const TarveloSyncResult r = TarveloSync::run(request(dir.file("out.xml"), 0));
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(log.contains("[WRN] PLACE_MATCH_RULES: missing " + takes[1].path));
    EXPECT_TRUE(log.contains("[WRN] PLACE_MATCH_RULES: missing " + takes[4].path));
    EXPECT_FALSE(log.contains("every file is missing"));
}

TEST_F(RulesEntry, CancelDuringFormingStopsAfterTheOpenStage)
{
    const std::string dumps = dir.file("dumps");
    // The project is loaded by hand so that its clips can still be looked at after the cancelled
    // run.
    Project project;
    XmlFcp7 reader(&project);
    ASSERT_TRUE(reader.read(input));
    SynchroSettings settings;
    settings.qualityLevel = 2;
    settings.stageDumpDir = dumps;
    settings.usePeakCache = false;
    SynchroEngine host(settings, &project);
    // The cancel is seen at the check before forming.
    TarveloSync::requestCancel();
    // Remembered to show that a cancelled run leaves the clip's start as it was in the project.
    const int before = project.sequences.front()->audioTracks.front()->clips.front()->start;
    EXPECT_FALSE(runPlaceMatchRulesEngine(host));
    TarveloSync::clearCancel();
    // The request was pending from the start, yet the open stage still completes and writes its
    // dump; nothing from forming onward appears.
    EXPECT_EQ(folderEntries(dumps), (std::vector<std::string>{"00_pmr_initial.json", "01_pmr_verify_file_paths.json",
                                                             "02_pmr_open_all_media.json"}));
    EXPECT_EQ(project.sequences.front()->audioTracks.front()->clips.front()->start, before);
    EXPECT_FALSE(rules::devLogEnabled());
}

TEST_F(RulesEntry, EnvironmentSwitches)
{
    struct Case {
        const char* legacy;
        bool rulesRun;
    };
    // Empty, "0" and "00" all leave the rules engine on, while "1" and "yes" switch to the legacy
    // one.
    const Case cases[] = {{"0", true}, {"00", true}, {"", true}, {"1", false}, {"yes", false}};
    for (const Case& c : cases) {
        // Restored at the end of each pass, so one case does not leak into the next.
        EnvVar legacy("TARVELO_PMR_LEGACY", c.legacy);
        fptest::LogCapture log;
        const TarveloSyncResult r = TarveloSync::run(request(dir.file("o.xml"), 0));
        EXPECT_TRUE(r.success) << "'" << c.legacy << "'";
        EXPECT_EQ(log.contains("PLACE_MATCH_RULES (rules engine): starting"), c.rulesRun) << c.legacy;
        // The two banners differ by the words "(rules engine)" before the colon, so neither text
        // contains the other and exactly one must be logged in each case.
        EXPECT_EQ(log.contains("═══ PLACE_MATCH_RULES: starting (quality=0) ═══"), !c.rulesRun) << c.legacy;
    }
    for (const char* dev : {"0", "1"}) {
        EnvVar devLog("TARVELO_DEV_LOG", dev);
        fptest::LogCapture log;
        Project project;
        XmlFcp7 reader(&project);
        ASSERT_TRUE(reader.read(input));
        SynchroSettings settings;
        settings.qualityLevel = 0;
        SynchroEngine host(settings, &project);
        bool devSeen = false;
        // Starts with no sink, so whatever devLogEnabled() reports after the run is the run's own
        // doing.
        rules::setDevLogSink(nullptr);
        ASSERT_TRUE(host.runPlaceMatchRules());
        for (const std::string& l : log.lines())
            devSeen = devSeen || l.rfind("[INF] [dev] ", 0) == 0;
        // The placer writes no dev lines; the sink is only installed for the run.
        EXPECT_FALSE(devSeen);
        EXPECT_FALSE(rules::devLogEnabled());
    }
}

TEST(RulesEntryHelpers, TrackLimit)
{
    struct Case {
        const char* value;
        int video;
        int audio;
        bool logged;
    };
    // A null value means the variable is unset. Values below 2 or without a leading number change
    // nothing and log nothing; "2tracks" counts as 2. The limit applies to video and audio
    // separately, so 3 cuts four video tracks to three and leaves the three audio tracks, while 9
    // is logged but cuts nothing. The huge number acts as a large limit and does not wrap round.
    const Case cases[] = {
        {nullptr, 4, 3, false}, {"", 4, 3, false}, {"1", 4, 3, false}, {"0", 4, 3, false},
        {"-3", 4, 3, false}, {"x2", 4, 3, false}, {"2", 2, 2, true}, {"2tracks", 2, 2, true},
        {"3", 3, 3, true}, {"9", 4, 3, true}, {"99999999999999", 4, 3, true},
    };
    for (const Case& c : cases) {
        EnvVar env("TARVELO_LIMIT_SEQUENCE_CONTENT", c.value);
        Sequence seq("s");
        for (int i = 0; i < 4; ++i)
            seq.addVideoTrack();
        for (int i = 0; i < 3; ++i)
            seq.addAudioTrack();
        fptest::LogCapture log;
        limitTracksIfRequested(&seq);
        EXPECT_EQ(int(seq.videoTracks.size()), c.video) << (c.value ? c.value : "unset");
        EXPECT_EQ(int(seq.audioTracks.size()), c.audio) << (c.value ? c.value : "unset");
        EXPECT_EQ(log.contains("PLACE_MATCH_RULES: limitSequenceContent max tracks="), c.logged)
            << (c.value ? c.value : "unset");
        if (c.value && std::string(c.value) == "2") {
            EXPECT_TRUE(log.contains("[INF] PLACE_MATCH_RULES: limitSequenceContent max tracks=2"));
        }
    }
}

TEST(RulesEntryHelpers, WriteLogAndLoadSequence)
{
    ts::TempDir dir("entry-helpers");
    Project project;
    Sequence* seq = project.addSequence("main");
    MediaFile* longAudio = project.addMediaFile(dir.file("a.wav"));
    longAudio->hasAudio = true;
    longAudio->durationSeconds = 3.0;
    MediaFile* shortAudio = project.addMediaFile(dir.file("b.wav"));
    shortAudio->hasAudio = true;
    // Below the half second that the loaded wrapper needs to count as audio, while the other
    // file's 3 s is well above it.
    shortAudio->durationSeconds = 0.4;
    AudioTrack* track = seq->addAudioTrack();
    for (MediaFile* f : {longAudio, shortAudio}) {
        Clip* c = project.addClip(Clip::create(MediaTypeAudio));
        c->mediaLink = project.linkForFile(f);
        track->addClip(c, -1);
    }
    SynchroSettings settings;
    SynchroEngine host(settings, &project);

    fptest::LogCapture log;
    // Without a dump folder the line reaches the log only, even though the file was asked for; it
    // is absent from the file checked below.
    writeLog(host, "no folder yet", true);
    EXPECT_TRUE(log.contains("[INF] no folder yet"));
    // Set after the host was built, so writeLog has to see the caller's settings object and not an
    // earlier copy. The nested folder does not exist yet and is created on demand.
    settings.stageDumpDir = dir.file("logs/deeper");
    writeLog(host, "first", true);
    writeLog(host, "not to the file", false);
    writeLog(host, "second", true);
    // The last argument decides: only the two lines passed with true, after the folder was set,
    // are in the file.
    EXPECT_EQ(readLines(fs::path(settings.stageDumpDir) / "synchro_engine.log"),
              (std::vector<std::string>{"first", "second"}));

    // The only valid index is 0. A bad index gives a warning and leaves the wrapper list empty.
    loadSequence(host, 1);
    EXPECT_TRUE(log.contains("[WRN] [LOAD SEQ] Invalid sequence index 1 (count=1)"));
    EXPECT_TRUE(host.synchroClips.empty());
    loadSequence(host, 0);
    EXPECT_TRUE(log.contains("[INF] [LOAD SEQ] Loading sequence 0 'main'"));
    EXPECT_TRUE(log.contains("[INF] [LOAD SEQ] Created 2 SynchroClip wrappers"));
    ASSERT_EQ(host.synchroClips.size(), 2u);
    EXPECT_TRUE(host.synchroClips[0]->audio);
    EXPECT_FALSE(host.synchroClips[1]->audio);  // under half a second
    ASSERT_TRUE(host.synchroSequence);
    EXPECT_EQ(host.synchroSequence->sequence, seq);

    // Fewer than 501 clips: the content limit leaves everything alone.
    limitSequenceContent(host);
    EXPECT_TRUE(host.blockedClips.empty());
    EXPECT_FALSE(log.contains("[LIMIT]"));
}

TEST(RulesEntryHelpers, ContentLimitBlocksShortAndDuplicateClips)
{
    Project project;
    Sequence* seq = project.addSequence("big");
    // The limit measures short clips in seconds, so the rate matters: at 25 fps one second is 25
    // frames.
    seq->fps = 25.0;
    AudioTrack* track = seq->addAudioTrack();
    MediaFile* shared = project.addMediaFile("/m/shared.wav");
    // 501 is the smallest clip count at which the limit acts; with 500 nothing would be blocked.
    for (int i = 0; i < 501; ++i) {
        Clip* c = project.addClip(Clip::create(MediaTypeAudio));
        if (i < 2) {
            // Separate links show that duplicates are recognised by their file and not by sharing
            // a link.
            c->mediaLink = project.addMediaLink(shared);  // two links of one file
            c->length = 100;
        } else if (i == 2) {
            c->mediaLink = project.linkForFile(project.addMediaFile("/m/short.wav"));
            // 10 frames at 25 fps are 0.4 s.
            c->length = 10;  // under a second of frames
        } else {
            // A file name for each clip, so that none of the remaining 498 counts as a duplicate.
            c->mediaLink = project.linkForFile(project.addMediaFile("/m/f" + std::to_string(i) + ".wav"));
            c->length = 100;
        }
        track->addClip(c, -1);
    }
    SynchroSettings settings;
    SynchroEngine host(settings, &project);
    // Must come before the limit, which blocks the wrappers made here; they follow the order in
    // which the clips were added.
    loadSequence(host, 0);
    fptest::LogCapture log;
    limitSequenceContent(host);
    EXPECT_TRUE(log.contains("[INF] [LIMIT] Sequence 'big' has 501 clips — blocking short/duplicate clips"));
    EXPECT_TRUE(log.contains("[INF] [LIMIT] Blocked 1 short clips and 1 duplicates (total blocked: 2)"));
    EXPECT_EQ(host.blockedClips.size(), 2u);
    // Of the two clips of the shared file, the first stays and the second is blocked; index 2 is
    // the short one.
    EXPECT_TRUE(host.blockedClips.count(host.synchroClips[1].get()));
    EXPECT_TRUE(host.blockedClips.count(host.synchroClips[2].get()));
}

TEST(RulesEntrySound, TakesThatShareSoundLineUp)
{
    ts::TempDir dir("entry-sound");
    ASSERT_TRUE(dir.ok());
    // The recorder hears the whole scene; the camera's take is its stretch from 5 s on.
    std::vector<Take> takes = {
        {"CAM_0001.wav", 0, 8.0, 0xC0FFEE, 5.0, {}},
        {"REC_0001.wav", 1, 20.0, 0xC0FFEE, 0.0, {}},
    };
    std::string error;
    ASSERT_TRUE(writeTakes(dir, takes, &error)) << error;
    const std::string input = dir.file("scene.xml");
    std::ofstream(input, std::ios::binary) << timelineXml(takes, 2);
    TarveloSyncRequest req;
    req.inputPath = input;
    req.outputPath = dir.file("out.xml");
    req.quality = 4;
    req.engine = 4;
    req.usePeakCache = false;
    // There is no fixture here to do this, so a leftover cancel request is cleared by hand.
    TarveloSync::clearCancel();
    const TarveloSyncResult r = TarveloSync::run(req);
    ASSERT_TRUE(r.success) << r.message;
    int synced = 0;
    for (const TarveloClipSyncState& s : r.clips)
        synced += s.synced ? 1 : 0;
    // Both sides of the match count as synced, the recorder as well as the camera.
    EXPECT_EQ(synced, 2);
    std::map<std::string, int> start;
    for (const PlacedClip& c : readBack(req.outputPath))
        start[c.name] = c.start;
    // Needed before the lookups: operator[] would insert a missing name with start 0 and hide the
    // loss.
    ASSERT_EQ(start.size(), 2u);
    // The camera begins 5 s into the scene, so it must land 125 frames after the recorder. Both
    // start at frame 0 in the input, so an unsynced timeline would give 0. Only the difference is
    // checked, which leaves the position of the pair free.
    EXPECT_EQ(start["CAM_0001.wav"] - start["REC_0001.wav"], 5 * kFps);
}
