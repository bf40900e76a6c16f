// The synchro sequence's whole placement over records the classic matcher made from generated
// recordings of one event: groups, iterative seeds, reliability, unions and solved placements
// must put every clip where its sound was heard.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "classic/SynchroSequence.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/MediaLink.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RealsoundShoot.h"

using namespace tarvelo::test;

namespace {

constexpr double kFps = RealsoundShoot::kFps;

class Shoot : public RealsoundShoot {
public:
    Shoot() : RealsoundShoot("synchro_placement_real", 31) {}

    void match()
    {
        RealsoundShoot::match();
        for (const MatchTableRecord& r : records)
            if (r.valid)
                accepted.push_back(r);
    }

    // The classic engines' order up to the unions: groups, seeds, reliability.
    void group(SynchroSequence& ss)
    {
        const ReDivorizaIterativeSync::Result result = runIterativeSync();
        ASSERT_FALSE(result.seeds.empty());
        ss.trackPlace = result.trackPlace;
        for (const auto& [link, g] : result.groupOf)
            ss.iterativeGroupOf[link] = g;
        for (const auto& pair : result.selectedPairs)
            ss.iterativePairs.insert(pair);

        ss.loadSynchroCaches();
        ss.buildClipGroups(accepted, records, hop(), kFps, rate());
        ss.applyIterativeSolvedSeed(result.seeds, false);
        ss.fixGroupsReliability(0.6f);
        ss.anchorOriginal = !ss.useIterativeGroups;
        for (const auto& [link, clips] : ss.clipsByLink)
            ss.linkCreationTime[link] = link->mediaFile->containerCreationMs;
    }

    void place(SynchroSequence& ss)
    {
        ss.buildPlacedGroupUnions(0, kFps, rate());
        ss.applySolvedPlacements(kFps, rate());
    }

    // Frames from the clip of x to the clip of y as placed.
    int64_t placed(const std::string& x, const std::string& y) const
    {
        return int64_t(clipOf.at(y)->start) - clipOf.at(y)->in - (int64_t(clipOf.at(x)->start) - clipOf.at(x)->in);
    }

    std::vector<MatchTableRecord> accepted;  // the valid records as the matcher left them
};

// A recorder that ran throughout, one camera's two files on one track and a second camera; the
// editor's timeline has the first camera's files on a clock 3 s late and the second camera
// nowhere near its place.
void addScene(Shoot& shoot)
{
    shoot.add({"Recorder.wav", 3.0, 200.0, false, 0, 0});
    shoot.add({"CamA1.mp4", 20.0, 30.0, true, 0, 500});
    shoot.add({"CamA2.mp4", 50.0, 30.0, true, 0, 1250});  // the camera split its take here
    shoot.add({"CamB.mp4", 100.0, 30.0, true, 1, 4000});
}

MediaLink* linkNamed(const Shoot& shoot, const std::string& name)
{
    return shoot.clipOf.at(name)->mediaLink;
}

}  // namespace

TEST(SynchroPlacementRealSound, EveryClipLandsWhereItWasHeard)
{
    Shoot shoot;
    addScene(shoot);
    shoot.match();
    SynchroSequence ss(shoot.sequence);
    shoot.group(ss);
    ASSERT_EQ(ss.groups.front().links.size(), 4u);
    // The iterative sync locks the clips it seats; the placement is what writes those seats.
    EXPECT_TRUE(shoot.clipOf["CamB.mp4"]->locked);
    shoot.place(ss);

    for (const char* camera : {"CamA1.mp4", "CamA2.mp4", "CamB.mp4"})
        EXPECT_NEAR(static_cast<double>(shoot.placed("Recorder.wav", camera)), shoot.truth("Recorder.wav", camera), 1.0)
            << camera;
    // One union starting at frame 0.
    EXPECT_EQ(ss.unions.size(), 1u);
    EXPECT_EQ(shoot.clipOf["Recorder.wav"]->start, 0);
    EXPECT_EQ(ss.allRecords, nullptr);
}

// The second file of a camera seated away from its sound (as a wrong record would seat it) is
// brought back by the first file's displacement on their track: exactly onto its sound, with no
// further constant.
TEST(SynchroPlacementRealSound, ShiftCorrectionPutsTheSecondFileOnItsSound)
{
    Shoot shoot;
    addScene(shoot);
    shoot.match();
    SynchroSequence ss(shoot.sequence);
    shoot.group(ss);
    ASSERT_FALSE(ss.trackPlace);
    auto& g = ss.groups.front();
    ASSERT_EQ(g.links.size(), 4u);
    MediaLink* second = linkNamed(shoot, "CamA2.mp4");
    g.solved[second] += 200;
    std::erase_if(g.edges, [second](const SynchroSequence::GroupEdge& e) { return e.a == second || e.b == second; });

    LogCapture log;
    shoot.place(ss);
    ASSERT_EQ(log.containing("[SHIFT CORRECT] CamA2.mp4").size(), 1u);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Recorder.wav", "CamA2.mp4")), shoot.truth("Recorder.wav", "CamA2.mp4"),
                1.0);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Recorder.wav", "CamA1.mp4")), shoot.truth("Recorder.wav", "CamA1.mp4"),
                1.0);
}

// Two long takes of a main camera on one track and a second camera's clips on another: the
// iterative sync seats them by track, its seeds are absolute, and each clip of the second camera
// ends on the take that heard it.
TEST(SynchroPlacementRealSound, TrackPlaceSeedsLandOnTheTakesThatHeardThem)
{
    Shoot shoot;
    shoot.add({"Main1.mp4", 0.0, 310.0, true, 0, 0});
    shoot.add({"Main2.mp4", 320.0, 310.0, true, 0, 8000});
    shoot.add({"Side1.mp4", 52.4, 90.0, true, 1, 100});
    shoot.add({"Side2.mp4", 401.0, 120.0, true, 1, 9000});
    shoot.match();
    SynchroSequence ss(shoot.sequence);
    shoot.group(ss);
    ASSERT_TRUE(ss.trackPlace);
    shoot.place(ss);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Main1.mp4", "Side1.mp4")), shoot.truth("Main1.mp4", "Side1.mp4"), 1.0);
    EXPECT_NEAR(static_cast<double>(shoot.placed("Main2.mp4", "Side2.mp4")), shoot.truth("Main2.mp4", "Side2.mp4"), 1.0);
}
