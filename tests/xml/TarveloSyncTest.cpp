/*
 * Follows a sync request from reading the input timeline, through an engine, to writing the output
 * and returning a result with a message and clip states. Most tests hand runWithEngine a lambda in
 * place of the engine, so they can edit the Project, report failure or raise the cancel flag
 * without any media on disk; run is used where the built-in steps must fail by themselves. The
 * Driver fixture resets the environment variable and the process-wide cancel flag, and supplies a
 * temporary folder. Captured log lines count as behaviour here, so their text is compared and
 * often which line comes last.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/Clip.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesImport.h"
#include "rules/RulesSequenceIo.h"
#include "tests/support/TempDir.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

namespace {

namespace fs = std::filesystem;

// Keeps TARVELO_PLACE_MATCH_RULES and the cancel flag from leaking between tests.
class Driver : public ::testing::Test {
protected:
    // Clearing before the test as well as after it keeps out a value inherited from the shell that
    // starts the tests, or a flag left by a test outside this fixture.
    void SetUp() override {
        unsetenv("TARVELO_PLACE_MATCH_RULES");
        TarveloSync::clearCancel();
    }
    void TearDown() override {
        unsetenv("TARVELO_PLACE_MATCH_RULES");
        TarveloSync::clearCancel();
    }
    // Engine 4 replaces the struct's default of 2, because the other engines get a post-sync fix
    // that would change the sequence length in the saved file. An empty output path means that
    // nothing is written.
    TarveloSyncRequest request(const std::string& input, const std::string& output = "") {
        TarveloSyncRequest r;
        r.inputPath = input;
        r.outputPath = output;
        r.engine = 4;
        return r;
    }
    // Tests work on a copy, so one that names its input as the output cannot damage the shared
    // fixture. copy_file throws if the target exists, so a name can be copied once per test.
    std::string copyFixture(const char* name) {
        const std::string path = dir.file(name);
        fs::copy_file(xmltest::timelinePath(name), path);
        return path;
    }

    tarvelo::test::TempDir dir{"driver"};
};

TEST(SyncRecords, EngineVersionFromName) {
    // Names are matched whole and with their case: "grok" and "GROK" give 3 but "Grok" does not,
    // and "04" is not read as the number 4. A name that is not known, the empty one included,
    // gives engine 1 and no error.
    const std::pair<const char*, int> cases[] = {
        {"2", 2}, {"v2", 2}, {"3", 3}, {"grok", 3}, {"GROK", 3}, {"4", 4}, {"rules", 4},
        {"PLACE_MATCH_RULES", 4}, {"RULES", 1}, {"Grok", 1}, {"1", 1}, {"5", 1}, {"04", 1}, {"", 1}, {"V2", 1},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(TarveloSync::engineVersionFromName(name), number) << name;
}

TEST(SyncRecords, CancelFlagAndDefaults) {
    // The flag is a switch and not a counter: two requests are undone by a single clear.
    TarveloSync::requestCancel();
    TarveloSync::requestCancel();
    EXPECT_TRUE(TarveloSync::isCancelRequested());
    TarveloSync::clearCancel();
    EXPECT_FALSE(TarveloSync::isCancelRequested());
    EXPECT_FALSE(g_tarveloCancel.load());

    TarveloSyncRequest r;
    EXPECT_EQ(r.quality, 4);
    // The request defaults to engine 2 while SynchroSettings defaults to 1, so the driver has to
    // carry the field across for a default request to run the engine it names.
    EXPECT_EQ(r.engine, 2);
    EXPECT_TRUE(r.usePeakCache);
    EXPECT_FALSE(r.verbose);
    SynchroSettings s;
    EXPECT_TRUE(s.usePeakCache);
    EXPECT_EQ(s.engineVersion, 1);
    EXPECT_EQ(s.placeOrder, 0);
}

TEST(SyncDriver, DetectFormat) {
    tarvelo::test::TempDir dir("detect");
    struct Case {
        const char* file;      // written when content is not null
        const char* content;
        const char* format;
    };
    // The first line with a known marker decides. If both markers share that line, fcpxml wins, as
    // in both.xml; if they are on different lines, the earlier line wins, as in first-wins.xml. A
    // marker broken by a newline is not seen, so split.fcpxml and split.xml are judged by path.
    // That fallback looks beyond the file's extension: x.xml inside dir.fcpxml.d gives "fcpx".
    // With no hint at all the answer is "fcp7".
    const Case cases[] = {
        {"second-line.xml", "<?xml version=\"1.0\"?>\n<fcpxml version=\"1.8\">\n", "fcpx"},
        {"doctype.xml", "<!DOCTYPE xmeml>\n<fcpxml>\n", "fcp7"},
        {"both.xml", "<xmeml> <!DOCTYPE fcpxml>\n", "fcpx"},
        {"split.fcpxml", "<xme\nml>\n", "fcpx"},
        {"split.xml", "<fcp\nxml>\n", "fcp7"},
        {"no-newline.xml", "\n\n<fcpxml>", "fcpx"},
        {"first-wins.xml", "<xmeml>\n<fcpxml>\n", "fcp7"},
        {"plain.xml", "<other/>\n", "fcp7"},
        {"missing.fcpxml", nullptr, "fcpx"},
        {"missing.xml", nullptr, "fcp7"},
        {"dir.fcpxml.d/x.xml", nullptr, "fcpx"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.file);
        // Cases with null content leave the file uncreated, so that the path alone must give the
        // answer.
        if (c.content)
            xmltest::writeText(path, c.content);
        EXPECT_EQ(TarveloSync::detectFormat(path), c.format) << c.file;
    }
    EXPECT_EQ(TarveloSync::detectFormat(xmltest::timelinePath("xmeml_resolve_export.xml")), "fcp7");
    EXPECT_EQ(TarveloSync::detectFormat(xmltest::timelinePath("xmeml_premiere_otio_example.xml")), "fcp7");
    // A folder has no lines to read, so it takes the same fallback as a missing file.
    EXPECT_EQ(TarveloSync::detectFormat(dir.path().string()), "fcp7");
}

TEST_F(Driver, EmptyInputPathLogsNothing) {
    xmltest::LogCapture log;
    // The default request has an empty input path. It is turned down before the driver logs its
    // input line, so the message in the result is the only sign of the failure.
    TarveloSyncResult r = TarveloSync::run(TarveloSyncRequest{});
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.message, "Input path is required");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Driver, InputsThatCannotBeReadFailCleanly) {
    xmltest::writeText(dir.file("malformed.xml"), "<xmeml><sequence><name>S</name></xmeml>");
    xmltest::writeText(dir.file("empty.xml"), "");
    xmltest::writeText(dir.file("other.xml"), "<?xml version=\"1.0\"?>\n<timeline><clip/></timeline>\n");
    // The length is passed because the first byte is zero: built from the pointer alone, the
    // string would be empty and this case would repeat empty.xml.
    xmltest::writeText(dir.file("binary.xml"), std::string("\x00\x01\x02\xff\xfe", 5));
    struct Case {
        const char* file;
        const char* detail;  // the reader's own error line, before the driver's
    };
    const Case cases[] = {
        {"missing.xml", "[ERR] XML load failed: "},
        {"malformed.xml", "[ERR] XML load failed: "},
        {"empty.xml", "[ERR] XML load failed: "},
        {"binary.xml", "[ERR] XML load failed: "},
        {"other.xml", "[ERR] Not an XMEML file (root tag: timeline)"},
        {"missing.fcpxml", "[ERR] XML load failed: "},
    };
    for (const Case& c : cases) {
        // An output path is set so that the last check means something: a failed read must not
        // leave even an empty output file.
        const std::string out = dir.file(std::string(c.file) + ".out.xml");
        xmltest::LogCapture log;
        TarveloSyncResult r = TarveloSync::run(request(dir.file(c.file), out));
        EXPECT_FALSE(r.success) << c.file;
        EXPECT_FALSE(r.cancelled) << c.file;
        EXPECT_EQ(r.message, "Failed to read input file") << c.file;
        EXPECT_TRUE(r.clips.empty()) << c.file;
        EXPECT_TRUE(log.hasPrefix(c.detail)) << c.file;
        // This one is an ASSERT because back() on an empty vector is undefined.
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back(), "[ERR] Failed to read input file") << c.file;
        EXPECT_FALSE(fs::exists(out)) << c.file;
    }
}

TEST_F(Driver, MissingEnginesFailAndNameTheEngine) {
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    // Engine 7 does not exist and is expected to act as engine 1, so an unknown number ends in the
    // classic engine and is not rejected.
    const std::pair<int, const char*> cases[] = {
        {4, "[ERR] PLACE_MATCH_RULES: every file is missing — abort"},
        {3, "[ERR] GROK Engine: sync failed"},
        {2, "[ERR] SyncEngine V2: matching pipeline failed"},
        // The classic engine stops where no media file opens.
        {1, "[INF] Opened 0 / "},
        {7, "[INF] Opened 0 / "},
    };
    for (const auto& [engine, line] : cases) {
        const std::string out = dir.file("out-" + std::to_string(engine) + ".xml");
        TarveloSyncRequest req = request(input, out);
        req.engine = engine;
        xmltest::LogCapture log;
        TarveloSyncResult r = TarveloSync::run(req);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Sync failed");
        EXPECT_TRUE(r.clips.empty());
        // The classic engine's line goes on with a count taken from the timeline, so just its
        // beginning is compared; for the other engines the whole line must match.
        if (engine == 1 || engine == 7) {
            EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(),
                                    [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
                << engine;
            // The opening line alone would also appear in a full run, so this makes sure that the
            // pipeline did not reach its end.
            EXPECT_FALSE(std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& l) {
                return l.find("SynchroEngine: sync pipeline complete") != std::string::npos;
            }));
        } else {
            EXPECT_TRUE(log.has(line)) << engine;
        }
        EXPECT_EQ(log.lines.back(), "[ERR] Sync failed");
        // The request names no output format, yet the log shows a resolved one for both paths.
        EXPECT_TRUE(log.has("[INF] Input:  " + input + " (fcp7)"));
        EXPECT_TRUE(log.has("[INF] Output: " + out + " (fcp7)"));
        // The timeline's media are not on this machine; nothing is written either way.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Driver, PlaceMatchRulesOverride) {
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    // The values that switch the override on begin with 1, t or y, in small letters or capitals.
    // "on" is not among them, and an empty value acts like an unset one: the requested engine 2
    // stays.
    const std::pair<const char*, int> cases[] = {
        {"1", 4}, {"T", 4}, {"true", 4}, {"Yes", 4}, {"y", 4}, {"0", 2}, {"n", 2}, {"on", 2}, {"", 2}, {nullptr, 2},
    };
    for (const auto& [value, expected] : cases) {
        // setenv must not be given a null pointer, hence the separate branch for the unset case.
        // The last argument of 1 lets each value replace the one from the round before; with 0 the
        // first value would stick.
        if (value)
            setenv("TARVELO_PLACE_MATCH_RULES", value, 1);
        else
            unsetenv("TARVELO_PLACE_MATCH_RULES");
        TarveloSyncRequest req = request(input);
        req.engine = 2;
        req.quality = 3;
        req.stageDumpDir = "/tmp/stages";
        req.usePeakCache = false;
        SynchroSettings seen;
        // The lambda receives the settings after the override has been applied. It copies them out
        // and returns false, which ends the run before any save and explains the "Sync failed"
        // message below.
        TarveloSyncResult r = TarveloSync::runWithEngine(req, [&](SynchroSettings& s, Project&) {
            seen = s;
            return false;
        });
        // Streaming a null char pointer is undefined, so the unset case gets a text of its own.
        EXPECT_EQ(seen.engineVersion, expected) << (value ? value : "(unset)");
        EXPECT_EQ(seen.qualityLevel, 3);
        EXPECT_EQ(seen.placeOrder, 0);
        EXPECT_EQ(seen.stageDumpDir, "/tmp/stages");
        EXPECT_FALSE(seen.usePeakCache);
        EXPECT_EQ(r.message, "Sync failed");
    }
}

TEST_F(Driver, CancelAfterReadingAndAfterTheEngine) {
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    const std::string out = dir.file("out.xml");
    {
        // A flag raised before the run is honoured and not cleared at the start, so a caller must
        // call clearCancel before reusing the driver after a cancel.
        TarveloSync::requestCancel();
        bool engineRan = false;
        xmltest::LogCapture log;
        TarveloSyncResult r = TarveloSync::runWithEngine(request(input, out), [&](SynchroSettings&, Project&) {
            engineRan = true;
            return true;
        });
        EXPECT_FALSE(engineRan);
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Cancelled");
        // A cancel is reported through the result and leaves no error line, unlike a failed read
        // or a failed engine.
        EXPECT_TRUE(log.withTag("[ERR]").empty());
        EXPECT_FALSE(fs::exists(out));
    }
    // Without this the second run would stop before its engine, and the cancel during the engine
    // would go untested.
    TarveloSync::clearCancel();
    {
        xmltest::LogCapture log;
        TarveloSyncResult r = TarveloSync::runWithEngine(request(input, out), [](SynchroSettings&, Project&) {
            // The engine raises the flag and still reports success. The flag wins: nothing is
            // saved, and clips stays empty.
            TarveloSync::requestCancel();
            return true;
        });
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.message, "Cancelled");
        EXPECT_TRUE(r.clips.empty());
        EXPECT_TRUE(log.withTag("[ERR]").empty());
        EXPECT_FALSE(log.has("[INF] Done."));
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Driver, SuccessfulRunPatchesInPlaceAndReportsClips) {
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    const std::string before = xmltest::readText(input);
    const std::string out = dir.file("out.xml");
    TarveloSyncRequest req = request(input, out);
    req.syncedLabel = "Synced";
    xmltest::LogCapture log;
    TarveloSyncResult r = TarveloSync::runWithEngine(req, [](SynchroSettings&, Project& project) {
        // This clip is entry 12 of the 17 in the result. Its start is 0 in the input, so adding 5
        // gives the "5" looked up in the saved file.
        Clip* c = project.sequences[0]->audioTracks[0]->clips[0];
        c->start += 5;
        c->synced = true;
        return true;
    });
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "Sync complete");
    EXPECT_TRUE(log.has("[INF] Output written to " + out));
    EXPECT_EQ(log.lines.back(), "[INF] Done.");
    // A full rewrite would also give a valid output, so the missing log line is what proves that
    // the input document was patched.
    EXPECT_FALSE(log.hasPrefix("[INF] saveInPlace: structural"));
    // The entries below are read by index, up to 12, so a wrong size has to stop the test here.
    ASSERT_EQ(r.clips.size(), 17u);
    EXPECT_EQ(r.clips[0].clipId, "203_04_shot_31a.mov 0");
    EXPECT_EQ(r.clips[0].clipName, "203_04_shot_31a.mov");
    EXPECT_EQ(r.clips[0].mediaType, "video");
    EXPECT_EQ(r.clips[0].mediaPath, "D:/Perry/NKPG/fcp7xml-to-ue/from_UE/203_04_shot_31a.mov");
    EXPECT_FALSE(r.clips[0].synced);
    // The result keeps the clip ids of the input, while the save numbers the items anew: this same
    // clip is clipitem-S2-A1-1 in the output.
    EXPECT_EQ(r.clips[12].clipId, "203_04_shot_31a.mov 3");
    EXPECT_EQ(r.clips[12].mediaType, "audio");
    EXPECT_TRUE(r.clips[12].synced);
    EXPECT_EQ(r.clips[10].clipName, "Fusion Title");
    // A title has no media file, which gives an empty path and no failure.
    EXPECT_EQ(r.clips[10].mediaPath, "");

    EXPECT_EQ(xmltest::readText(input), before);
    pugi::xml_document doc;
    ASSERT_TRUE(xmltest::loadFull(doc, out));
    pugi::xml_node a = doc.select_node("//clipitem[@id='clipitem-S2-A1-1']").node();
    EXPECT_STREQ(a.child_value("start"), "5");
    EXPECT_STREQ(a.child("labels").child_value("label2"), "Synced");
    EXPECT_TRUE(doc.select_node("//sequence/timecode"));  // input structure kept
}

// Engines other than the rules engine get the classic placer's post-sync fix on every sequence,
// which brings each sequence's length up to its clips.
TEST_F(Driver, PostSyncFixFollowsEveryEngineButTheRulesEngine) {
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    pugi::xml_document original;
    ASSERT_TRUE(xmltest::loadFull(original, input));
    // The length is read from the fixture itself, so the expectation for the rules engine follows
    // the file.
    const int inputDuration = std::stoi(original.select_node("//sequence/duration").node().child_value());
    const std::pair<int, bool> cases[] = {{4, false}, {1, true}, {2, true}, {3, true}, {7, true}};
    for (const auto& [engine, fixed] : cases) {
        const std::string out = dir.file("fix-" + std::to_string(engine) + ".xml");
        TarveloSyncRequest req = request(input, out);
        req.engine = engine;
        // The clip's length is known only once the driver has read the timeline, so the lambda
        // passes the end back through this variable.
        int32_t clipEnd = 0;
        TarveloSyncResult r = TarveloSync::runWithEngine(req, [&](SynchroSettings&, Project& project) {
            Clip* c = project.sequences[0]->audioTracks[0]->clips[0];
            // Frame 100000 is meant to lie far behind the other clips, so that this clip alone
            // sets the length. With a clip length of 50, for example, the fixed engines would
            // write 100000 + 50 - 1 = 100049, while engine 4 writes the input's duration less 1.
            c->start = 100000;
            clipEnd = c->start + c->length;
            return true;
        });
        ASSERT_TRUE(r.success) << engine;
        pugi::xml_document doc;
        ASSERT_TRUE(xmltest::loadFull(doc, out));
        // Written one frame short because clips of this timeline have in points.
        const int expected = (fixed ? clipEnd : inputDuration) - 1;
        EXPECT_EQ(doc.select_node("//sequence/duration").node().child_value(), std::to_string(expected))
            << engine;
    }
}

TEST_F(Driver, StructuralChangeThroughTheDriverWritesAFullRewrite) {
    const std::string input = copyFixture("xmeml_premiere_otio_example.xml");
    const std::string out = dir.file("out.xml");
    xmltest::LogCapture log;
    TarveloSyncResult r = TarveloSync::runWithEngine(request(input, out), [](SynchroSettings&, Project& project) {
        Sequence* seq = project.sequences[0].get();
        Clip* c = seq->audioTracks[4]->clips[0];
        // removeClipPointer takes the clip off its track but leaves the object usable, so the same
        // Clip can go to the new track at index 8.
        seq->audioTracks[4]->removeClipPointer(c);
        seq->addAudioTrack()->addClip(c, -1);
        return true;
    });
    EXPECT_TRUE(r.success);
    // A patched document has no item for the clip on its new track, so the save changes method.
    // The run still counts as a success.
    EXPECT_TRUE(log.has("[INF] saveInPlace: structural clip changes detected, falling back to full rewrite"));
    // The rewritten file is a new document, so it is read back into a model and compared there.
    Project again;
    XmlFcp7 reader(&again);
    ASSERT_TRUE(reader.read(out));
    ASSERT_EQ(again.sequences[0]->audioTracks.size(), 9u);
    // The emptied track must still be written: dropping it would move the later tracks down by one
    // and put the clip at index 7.
    EXPECT_TRUE(again.sequences[0]->audioTracks[4]->clips.empty());
    ASSERT_EQ(again.sequences[0]->audioTracks[8]->clips.size(), 1u);
    EXPECT_EQ(again.sequences[0]->audioTracks[8]->clips[0]->name, "track_08.wav");
    EXPECT_EQ(again.sequences[0]->audioTracks[8]->clips[0]->start, 153);
    // The total shows that the move neither lost the clip nor doubled it.
    EXPECT_EQ(again.clips.size(), 22u);
}

TEST_F(Driver, WriteFailures) {
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    const std::string before = xmltest::readText(input);
    auto engineOk = [](SynchroSettings&, Project&) { return true; };
    struct Case {
        std::string output;
        const char* outputFormat;
        const char* detail;
    };
    // Two causes are covered: a folder that does not exist, for either output format, and an
    // output that is the input. The path with "./" differs as text but names the same file, so
    // comparing strings would not catch it. A null detail means that no particular line is
    // expected.
    const Case cases[] = {
        {dir.file("no-folder/out.xml"), "", nullptr},
        {input, "", "[ERR] Refusing to overwrite the input file "},
        {dir.file("./xmeml_resolve_export.xml"), "fcp7", "[ERR] Refusing to overwrite the input file "},
        {dir.file("no-folder/out.fcpxml"), "fcpx", nullptr},
    };
    for (const Case& c : cases) {
        TarveloSyncRequest req = request(input, c.output);
        req.outputFormat = c.outputFormat;
        xmltest::LogCapture log;
        TarveloSyncResult r = TarveloSync::runWithEngine(req, engineOk);
        EXPECT_FALSE(r.success) << c.output;
        EXPECT_EQ(r.message, "Failed to write output file") << c.output;
        EXPECT_EQ(r.clips.size(), 17u);  // the clip states are kept after a failed write
        EXPECT_EQ(log.lines.back(), "[ERR] Failed to write output file");
        if (c.detail) {
            EXPECT_TRUE(log.hasPrefix(c.detail)) << c.output;
        }
        // The input must survive a refused write, and also a write that failed elsewhere.
        EXPECT_EQ(xmltest::readText(input), before);
    }
    // The missing folder is not created on demand.
    EXPECT_FALSE(fs::exists(dir.file("no-folder/out.xml")));
    EXPECT_FALSE(fs::exists(dir.file("no-folder/out.fcpxml")));
}

TEST_F(Driver, OutputFormatsAndNoOutput) {
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    auto engineOk = [](SynchroSettings&, Project&) { return true; };
    {
        // Capitals are not "fcpx": xmeml output.
        TarveloSyncRequest req = request(input, dir.file("caps.xml"));
        req.outputFormat = "FCPX";
        xmltest::LogCapture log;
        TarveloSyncResult r = TarveloSync::runWithEngine(req, engineOk);
        EXPECT_TRUE(r.success);
        // The log repeats the format as the request spelled it, even though the file is written as
        // xmeml.
        EXPECT_TRUE(log.has("[INF] Output: " + dir.file("caps.xml") + " (FCPX)"));
        pugi::xml_document doc;
        EXPECT_TRUE(xmltest::loadFull(doc, dir.file("caps.xml")));
        EXPECT_TRUE(doc.child("xmeml"));
    }
    {
        xmltest::LogCapture log;
        TarveloSyncResult r = TarveloSync::runWithEngine(request(input), engineOk);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.message, "Sync complete");
        EXPECT_EQ(r.clips.size(), 17u);
        EXPECT_EQ(log.lines.back(), "[INF] Done.");
        // The prefix covers both the line that announces the output and the line that confirms it,
        // so neither may appear in a run without an output path.
        EXPECT_FALSE(log.hasPrefix("[INF] Output"));
    }
}

TEST_F(Driver, TimelineWithoutSequencesStillRunsTheEngine) {
    const std::string input = dir.file("empty-timeline.xml");
    xmltest::writeText(input, "<xmeml version=\"5\"/>");
    bool ran = false;
    TarveloSyncResult r = TarveloSync::runWithEngine(request(input), [&](SynchroSettings&, Project&) {
        ran = true;
        return true;
    });
    // A timeline with no sequences is not treated as a read failure. The engine gets an empty
    // project, and the run succeeds with an empty clip list.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.clips.empty());
    // With an output path the in-place save has no sequence to patch.
    xmltest::LogCapture log;
    // The input and the engine's answer are those of the first run; the output path alone turns
    // success into failure.
    r = TarveloSync::runWithEngine(request(input, dir.file("o.xml")), [](SynchroSettings&, Project&) { return true; });
    EXPECT_EQ(r.message, "Failed to write output file");
    EXPECT_TRUE(log.has("[ERR] No <sequence> in input document"));
    EXPECT_FALSE(fs::exists(dir.file("o.xml")));
}

TEST_F(Driver, VerboseLowersTheLogLevelForGood) {
    // The level is shared by the whole process and the driver leaves it lowered, so it is saved
    // here and put back at the end to keep later tests from logging at level 0.
    const int saved = Log::g_level.load();
    const std::string input = copyFixture("xmeml_resolve_export.xml");
    TarveloSyncRequest req = request(input);
    req.verbose = true;
    TarveloSync::runWithEngine(req, [](SynchroSettings&, Project&) { return false; });
    EXPECT_EQ(Log::g_level.load(), 0);
    // A request without verbose does not raise the level again. Both engines return false, so the
    // change does not depend on a successful run.
    TarveloSync::runWithEngine(request(input), [](SynchroSettings&, Project&) { return false; });
    EXPECT_EQ(Log::g_level.load(), 0);
    Log::g_level.store(saved);
}

} // namespace

// The lambda exports the first sequence alone and leaves the second one merged on a single track.
// The output must still hold two tracks in both, so the second pair has to be split after the
// engine returns and before the structure check.
TEST_F(Driver, MergedChannelsOfEverySequenceGoBackOut) {
    // Two sequences with a stereo recording written as two mono clip items; the rules import
    // merges the pair in both, and its export gives back only the first sequence's.
    auto sequence = [](const char* name) {
        // The marker is not needed for the merge. It is looked for in the output, as a sign that
        // the rest of the sequence was kept.
        std::string x = std::string("<sequence><name>") + name +
                        "</name><rate><timebase>25</timebase></rate><marker><name>keep</name></marker>"
                        "<media><audio>";
        for (int c = 1; c <= 2; ++c) {
            // Ids carry the sequence name, as in "one-1" and "two-2", so the links of one sequence
            // cannot point into the other.
            const std::string id = std::string(name) + "-" + std::to_string(c);
            x += "<track><clipitem id=\"" + id + "\"><name>t.wav</name><duration>500</duration><start>10</start>"
                 "<end>110</end><in>0</in><out>100</out>";
            // The first item holds the full file element and the second refers to it by id. Both
            // therefore share one two-channel file, and the track index below picks channel 1 or
            // 2.
            x += c == 1 ? "<file id=\"f\"><name>t.wav</name><pathurl>file:///m/t.wav</pathurl>"
                          "<media><audio><channelcount>2</channelcount></audio></media></file>"
                        : "<file id=\"f\"/>";
            x += "<sourcetrack><mediatype>audio</mediatype><trackindex>" + std::to_string(c) +
                 "</trackindex></sourcetrack>";
            // Each item links to both items of the pair, itself included, which is why two links
            // per item are expected at the end.
            for (int o = 1; o <= 2; ++o)
                x += std::string("<link><linkclipref>") + name + "-" + std::to_string(o) +
                     "</linkclipref><mediatype>audio</mediatype><trackindex>" + std::to_string(o) +
                     "</trackindex><clipindex>1</clipindex></link>";
            x += "</clipitem></track>";
        }
        return x + "</audio></media></sequence>";
    };
    const std::string input = dir.file("two.xml");
    xmltest::writeText(input, "<xmeml version=\"5\">" + sequence("one") + sequence("two") + "</xmeml>");
    const std::string out = dir.file("two.out.xml");
    xmltest::LogCapture log;
    TarveloSyncResult r = TarveloSync::runWithEngine(request(input, out), [](SynchroSettings&, Project& project) {
        rules::ioVerifyImported(&project);
        Sequence* first = project.sequences.front().get();
        // The test depends on the merge, so a pair left unmerged returns false and fails the run.
        // An ASSERT cannot stand here, since it returns void and the lambda returns bool.
        if (first->audioTracks.size() != 1 || project.sequences[1]->audioTracks.size() != 1)
            return false;
        auto model = rules::seqFromSequence(first, first, nullptr);
        return rules::seqSaveToSequence(model.get(), rules::RExportSettings{}) == 1;
    });
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_FALSE(log.has("[INF] saveInPlace: structural clip changes detected, falling back to full rewrite"));

    pugi::xml_document doc;
    ASSERT_TRUE(xmltest::loadFull(doc, out));
    // The path starts at the root, so a sequence nested deeper in the document would not be
    // counted.
    const pugi::xpath_node_set sequences = doc.select_nodes("/xmeml/sequence");
    ASSERT_EQ(sequences.size(), 2u);
    for (const pugi::xpath_node& s : sequences) {
        // The loop checks both sequences with the same lines; the trace adds the sequence's name
        // to a failure message.
        SCOPED_TRACE(s.node().child_value("name"));
        EXPECT_TRUE(s.node().child("marker"));
        const pugi::xpath_node_set tracks = s.node().select_nodes("media/audio/track");
        ASSERT_EQ(tracks.size(), 2u);
        for (size_t t = 0; t < 2; ++t) {
            pugi::xml_node item = tracks[t].node().child("clipitem");
            ASSERT_TRUE(item);
            // The split must keep the channel order: the first track has channel 1 and the second
            // has channel 2.
            EXPECT_EQ(std::string(item.child("sourcetrack").child_value("trackindex")), std::to_string(t + 1));
            EXPECT_STREQ(item.child_value("start"), "10");
            EXPECT_EQ(item.select_nodes("link").size(), 2u);
        }
    }
}
