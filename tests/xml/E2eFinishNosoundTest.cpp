/*
 * Runs five generated mono takes, three from a camera and two from a recorder, through a sync in
 * which no take shares sound with another, so the clips stay unsynced and the finishing passes
 * decide their places. The fixture writes the WAV files and an xmeml timeline naming them, and
 * gathers the rules trace. Two tests hand the sync a local engine function that goes from import
 * to export without audio comparison, and the last runs the regular engine. Afterwards the tests
 * check the written timeline, the closing lines of the passes or both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "rules/RulesEngine.h"
#include "rules/RulesFinishing.h"
#include "rules/RulesImport.h"
#include "rules/RulesLog.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesTrack.h"
#include "tests/support/OutputCheck.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "tests/xml/E2eFinish.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

namespace {

namespace ts = tarvelo::test;
using namespace e2e_finish;

constexpr int kFps = 25;

// One take to generate. Its seconds set both the length of the WAV and the length of its clip in
// the timeline. The path is empty until SetUp fills it, so the timeline XML has to be built after
// that.
struct Take {
    std::string fileName;
    int track;
    double seconds;
    uint64_t eventSeed;  // every take hears an event of its own: no two share sound
    std::string path;
};

std::string rateBlock()
{
    return "<rate><timebase>" + std::to_string(kFps) + "</timebase><ntsc>FALSE</ntsc></rate>";
}

// The cast drops a fraction of a frame: 8.5 seconds would give 212 frames, not 212.5. The takes
// used here last whole seconds, so 12.0 gives exactly 300.
int framesOf(const Take& t)
{
    return int(t.seconds * kFps);
}

// One audio track per source, its takes end to end from frame 0 in list order.
std::string timelineXml(const std::vector<Take>& takes, int tracks)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmeml version=\"5\">\n<sequence>\n<name>nosound</name>" +
                    rateBlock() + "\n<media>\n<audio>\n";
    // Counts on across the tracks, so each clip gets a file id of its own. A restart per track
    // would give two different recordings the same id.
    int fileNo = 0;
    for (int tr = 0; tr < tracks; ++tr) {
        x += "<track>\n";
        // Each track starts again at frame 0. The camera takes lie at 0-300, 300-500 and 500-750,
        // the recorder takes at 0-500 and 500-875.
        int at = 0;
        for (const Take& t : takes) {
            // A take whose track number is not below the given track count would be left out
            // without any error.
            if (t.track != tr)
                continue;
            const int n = framesOf(t);
            x += "<clipitem id=\"clip-" + t.fileName + "\"><name>" + t.fileName + "</name><duration>" +
                 std::to_string(n) + "</duration>" + rateBlock() + "<start>" + std::to_string(at) + "</start><end>" +
                 std::to_string(at + n) + "</end><in>0</in><out>" + std::to_string(n) + "</out>";
            x += "<file id=\"file-" + std::to_string(++fileNo) + "\"><name>" + t.fileName + "</name><pathurl>file://" +
                 t.path + "</pathurl><duration>" + std::to_string(n) + "</duration>" + rateBlock() +
                 "<media><audio><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate>"
                 "</samplecharacteristics><channelcount>1</channelcount></audio></media></file>";
            x += "<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>\n";
            at += n;
        }
        x += "</track>\n";
    }
    return x + "</audio>\n</media>\n</sequence>\n</xmeml>\n";
}

// The rules road from import to export, without audio comparison: the clips stay unsynced and
// the finishing passes seat them.
bool rulesRoadWithoutSound(SynchroSettings& settings, Project& project)
{
    rules::ioVerifyImported(&project);
    // Every linked media file has to open before the rules sequence is built; a single failure
    // ends the run as unsuccessful. The files stay open until the result has been written back.
    for (const auto& link : project.mediaLinks)
        if (link->mediaFile && !link->openFile())
            return false;
    if (project.sequences.empty())
        return false;
    Sequence* sequence = project.sequences.front().get();
    std::unique_ptr<rules::RSequence> seq =
        rules::seqFromSequence(sequence, sequence, [](rules::RClip* c) { rules::seqDefaultMediaInfo(c); });
    if (!seq)
        return false;
    rules::seqVerifyCorrectness(seq.get());
    rules::seqSortPhysical(seq.get());
    rules::seqMemorizePlaces(seq.get());
    rules::REngine engine;
    // The engine gets a plain pointer while the unique_ptr above keeps ownership, so the sequence
    // has to outlive the finishing run and the save.
    engine.seq = seq.get();
    // The quality decides which passes leave a closing line: the tests expect all four at 4 and
    // just the gap removing line at 0.
    engine.settings.quality = settings.qualityLevel;
    rules::engineRunFinishing(engine);
    // The passes work on the rules sequence, so their result has to go back into the project's
    // sequence before the duration is updated. In the other order the duration would still reflect
    // the imported places.
    rules::seqSaveToSequence(seq.get(), rules::RExportSettings{});
    sequence->updateDuration();
    for (const auto& link : project.mediaLinks)
        link->closeFile();
    return true;
}

// Builds a fresh directory, media set and trace for each test, since the framework creates a new
// fixture object every time.
struct NoSoundShoot : ::testing::Test {
    ts::TempDir dir{"e2e-finish"};
    std::vector<Take> takes = {
        {"camA_001.wav", 0, 12.0, 0xA001, {}}, {"camA_002.wav", 0, 8.0, 0xA002, {}},
        {"camA_003.wav", 0, 10.0, 0xA003, {}}, {"rec_001.wav", 1, 20.0, 0xB001, {}},
        {"rec_002.wav", 1, 15.0, 0xB002, {}},
    };
    std::vector<std::string> trace;
    std::string input;

    void SetUp() override
    {
        TarveloSync::clearCancel();
        // Taken by reference because the path assigned here is later read by timelineXml. A copy
        // would leave the takes without a path.
        for (Take& t : takes) {
            ts::RecorderSpec r;
            r.event.seed = t.eventSeed;
            r.durationSec = t.seconds;
            r.sampleRate = 48000;
            r.gain = 0.6f;
            ts::WavSpec w;
            w.sampleRate = 48000;
            t.path = dir.file(t.fileName);
            std::string error;
            ASSERT_TRUE(ts::writeRecordingWav(t.path, r, w, &error)) << error;
        }
        input = dir.file("shoot.xml");
        xmltest::writeText(input, timelineXml(takes, 2));
        // The sink holds a pointer to this fixture, so TearDown has to remove it; a later log line
        // would otherwise write into a destroyed object.
        rules::setSynchLogSink([this](const std::string& l) { trace.push_back(l); });
    }
    void TearDown() override { rules::setSynchLogSink(nullptr); }

    // Lines of `wanted` found in the trace, in trace order.
    std::vector<std::string> traced(const std::vector<std::string>& wanted) const
    {
        return linesAmong(trace, wanted);
    }
};

// Each take follows its predecessor of the same camera or recorder.
void expectTakesFollowTheirPredecessors(std::map<std::string, const Clip*>& byName)
{
    // Each string holds a pair of names split at the space, which works because no file name
    // contains one. A gap between the two is accepted, an overlap is not: camA_002.wav must start
    // at least 300 frames after camA_001.wav starts.
    for (const char* names : {"camA_001.wav camA_002.wav", "camA_002.wav camA_003.wav", "rec_001.wav rec_002.wav"}) {
        const std::string pair(names);
        const std::string a = pair.substr(0, pair.find(' '));
        const std::string b = pair.substr(pair.find(' ') + 1);
        // Leaves only this helper when a name is missing, before the lookups below could insert a
        // null clip and read through it. A caller that goes on afterwards has to check for the
        // fatal failure itself.
        ASSERT_TRUE(byName.count(a) && byName.count(b)) << pair;
        EXPECT_GE(byName[b]->start, byName[a]->start + byName[a]->length) << pair;
    }
}

} // namespace

TEST_F(NoSoundShoot, UnsyncedTakesAreSeatedInOrderWithoutOverlap)
{
    TarveloSyncRequest request;
    request.inputPath = input;
    request.outputPath = dir.file("shoot_synced.xml");
    request.engine = 4;
    request.quality = 4;
    request.syncedLabel = "synced";
    const TarveloSyncResult result = TarveloSync::runWithEngine(request, rulesRoadWithoutSound);
    ASSERT_TRUE(result.success) << result.message;

    const ts::OutputCheckReport report = checkLabelledOutput(request);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.inputClips, 5);
    EXPECT_EQ(report.outputClips, 5);
    EXPECT_EQ(report.syncedClips, 0);
    // Compares whole lists, so a missing, repeated or reordered closing line fails as well.
    EXPECT_EQ(traced(kFinishingLines), kFinishingLines);

    WrittenClips out;
    ASSERT_TRUE(out.read(request.outputPath));
    auto& byName = out.byName;
    // The map keeps one clip per name, so five entries mean that all five takes came back under
    // different names.
    ASSERT_EQ(byName.size(), 5u);
    // Each camera take follows its predecessor of the same camera, none is lost or cut.
    ASSERT_NO_FATAL_FAILURE(expectTakesFollowTheirPredecessors(byName));
    // The lookups are sound because the helper above has already found all five names in its three
    // pairs.
    for (const Take& t : takes)
        EXPECT_EQ(byName[t.fileName]->length, framesOf(t)) << t.fileName;
    for (const auto& [name, c] : byName)
        EXPECT_FALSE(c->synced) << name;
}

TEST_F(NoSoundShoot, QualityZeroRunsNoPassButCloses)
{
    TarveloSyncRequest request;
    request.inputPath = input;
    request.outputPath = dir.file("shoot_q0.xml");
    request.engine = 4;
    request.quality = 0;
    const TarveloSyncResult result = TarveloSync::runWithEngine(request, rulesRoadWithoutSound);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_OUTPUT_OK(input, request.outputPath);
    EXPECT_EQ(traced(kFinishingLines), std::vector<std::string>{"All gap removing is finished"});
}

TEST_F(NoSoundShoot, WholeRoadThroughTheRulesEngine)
{
    // The engine host installs its own trace sinks; its lines reach the program's log.
    xmltest::LogCapture logLines;
    const TarveloSyncRequest request = labelledRequest(input, dir.file("shoot_run.xml"));
    const TarveloSyncResult result = TarveloSync::run(request);
    ASSERT_TRUE(result.success) << result.message;
    const ts::OutputCheckReport report = checkLabelledOutput(request);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.inputClips, 5);
    EXPECT_EQ(report.syncedClips, 0);

    // Replaces whatever the fixture's sink gathered with the messages cut from the captured log,
    // so that traced() can be used here as in the other tests.
    trace = synchMessages(logLines.lines);
    EXPECT_EQ(traced(kFinishingLines), kFinishingLines);

    WrittenClips out;
    ASSERT_TRUE(out.read(request.outputPath));
    auto& byName = out.byName;
    ASSERT_EQ(byName.size(), 5u);
    expectTakesFollowTheirPredecessors(byName);
}
