#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "model/Clip.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "tests/support/OutputCheck.h"
#include "tests/support/TempDir.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

namespace {

using namespace e2e_sync;

// A recorder and two cameras over one event; camera A's second take hears another event.
Shoot mixedShoot()
{
    Shoot s;
    s.name = "mixed";
    s.sources = 3;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 90.0, 48000, 1, 11)));
    s.takes.push_back(cameraTake("camA_001.mov", 1, TakeFormat::PcmMov, take(10.4, 40.0, 48000, 2, 21)));
    Take other = cameraTake("camA_002.mov", 1, TakeFormat::PcmMov, take(0.0, 20.0, 48000, 2, 22));
    other.recorder.event.seed = 0x0DDBA11ull;
    other.sharesSound = false;
    s.takes.push_back(other);
    s.takes.push_back(cameraTake("camB_001.mov", 2, TakeFormat::PcmMov, take(50.2, 30.0, 48000, 2, 31)));
    return s;
}

} // namespace

TEST(FinishShoot, SyncedTakesKeepTheirPlacesAndTheStrayTakeFollowsItsCamera)
{
    TarveloSync::clearCancel();
    tarvelo::test::TempDir dir("e2e-finish-shoot");
    Shoot shoot = mixedShoot();
    std::string error;
    ASSERT_TRUE(writeTakes(dir, shoot, &error)) << error;
    const std::string input = dir.file("mixed.xml");
    ASSERT_TRUE(writeTimeline(input, shoot));

    xmltest::LogCapture logLines;
    TarveloSyncRequest request;
    request.inputPath = input;
    request.outputPath = dir.file("mixed_synced.xml");
    request.engine = 4;
    request.quality = 4;
    request.syncedLabel = "synced";
    request.usePeakCache = false;
    const TarveloSyncResult result = TarveloSync::run(request);
    ASSERT_TRUE(result.success) << result.message;

    tarvelo::test::OutputCheckOptions options;
    options.syncedLabel = request.syncedLabel;
    const auto report = tarvelo::test::checkSyncOutput(input, request.outputPath, options);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.syncedClips, 3) << report.text();

    // The finishing lines, in their order.
    const std::vector<std::string> finishing = {
        "Smart placing of unsynced clips is finished", "Overlap fixing is finished",
        "Content compressing is finished", "All gap removing is finished"};
    std::vector<std::string> seen;
    for (const std::string& l : logLines.lines) {
        const size_t at = l.find("[synch] ");
        if (at != std::string::npos && std::find(finishing.begin(), finishing.end(), l.substr(at + 8)) != finishing.end())
            seen.push_back(l.substr(at + 8));
    }
    EXPECT_EQ(seen, finishing);

    Project out;
    XmlFcp7 reader(&out);
    ASSERT_TRUE(reader.read(request.outputPath));
    std::map<std::string, const Clip*> byName;
    for (const Clip* c : out.sequences.front()->allClips())
        byName[c->name] = c;
    ASSERT_EQ(byName.size(), 4u);
    const double frameMs = 1000.0 / kFps;
    auto zero = [&](const std::string& name) {
        const Take* t = nullptr;
        for (const Take& k : shoot.takes)
            if (k.fileName == name)
                t = &k;
        const Clip* c = byName.at(name);
        return eventZeroMs(*t, c->start * frameMs, c->in * frameMs);
    };
    // Synced takes line up on the event within a frame.
    EXPECT_NEAR(zero("camA_001.mov"), zero("rec_001.wav"), frameMs);
    EXPECT_NEAR(zero("camB_001.mov"), zero("rec_001.wav"), frameMs);
    EXPECT_EQ(byName.at("camA_001.mov")->label2, "synced");
    EXPECT_NE(byName.at("camA_002.mov")->label2, "synced");
    // The take that shares no sound follows its camera's previous take.
    const Clip* a1 = byName.at("camA_001.mov");
    EXPECT_GE(byName.at("camA_002.mov")->start, a1->start + a1->length);
}
