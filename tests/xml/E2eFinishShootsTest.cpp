/*
 * Syncs one generated shoot through TarveloSync::run and judges the result from the output
 * checker's report, the captured log and the clips read back from the written file. The takes and
 * timeline must be on disk before the run, and the positions checked at the end come from the
 * saved output, not from the run's return value.
 */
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
#include "tests/xml/E2eFinish.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

using namespace e2e_sync;
using namespace e2e_finish;

TEST(FinishShoot, SyncedTakesKeepTheirPlacesAndTheStrayTakeFollowsItsCamera)
{
    TarveloSync::clearCancel();
    tarvelo::test::TempDir dir("e2e-finish-shoot");
    Shoot shoot = mixedShoot();
    std::string error;
    ASSERT_TRUE(writeTakes(dir, shoot, &error)) << error;
    const std::string input = dir.file("mixed.xml");
    ASSERT_TRUE(writeTimeline(input, shoot));

    // Capturing starts before the run, since the finishing lines are looked for among what was
    // logged during it.
    xmltest::LogCapture logLines;
    const TarveloSyncRequest request = labelledRequest(input, dir.file("mixed_synced.xml"));
    const TarveloSyncResult result = TarveloSync::run(request);
    ASSERT_TRUE(result.success) << result.message;

    const auto report = checkLabelledOutput(request);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.syncedClips, 3) << report.text();

    // The finishing lines, in their order.
    EXPECT_EQ(linesAmong(synchMessages(logLines.lines), kFinishingLines), kFinishingLines);

    WrittenClips out;
    ASSERT_TRUE(out.read(request.outputPath));
    const std::map<std::string, const Clip*>& byName = out.byName;
    ASSERT_EQ(byName.size(), 4u);
    const double frameMs = 1000.0 / kFps;
    // Gives the timeline time in ms at which the event's instant 0 falls for a take, so two takes
    // in sync give equal values wherever they start. The name must belong to the shoot and to the
    // output.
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
    // Start plus length is the first frame after the previous take, so a gap is accepted but an
    // overlap is not.
    EXPECT_GE(byName.at("camA_002.mov")->start, a1->start + a1->length);
}
