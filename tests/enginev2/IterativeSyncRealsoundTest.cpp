// The iterative group sync over records the classic matcher made from real recordings of one
// event: the seeds it returns must put every recording where it was heard.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/MediaLink.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RealsoundShoot.h"

using namespace tarvelo::test;

namespace {

struct RealShoot : RealsoundShoot {
    RealShoot() : RealsoundShoot("iterative_real", 11) {}
};

int64_t offset(const ReDivorizaIterativeSync::Result& result, MediaLink* from, MediaLink* to)
{
    return result.seeds.at(to) - result.seeds.at(from);
}

}  // namespace

TEST(IterativeSyncRealSound, TwoCamerasAndARecorderSeatWhereTheyWereHeard)
{
    // A recorder that ran throughout and two cameras that started later.
    RealShoot shoot;
    shoot.add({"CamA.mp4", 21.0, 50.0, true, 0});
    shoot.add({"CamB.mp4", 47.6, 40.0, true, 1});
    shoot.add({"Recorder.wav", 3.0, 320.0, false, 0});
    shoot.match();
    ASSERT_EQ(shoot.records.size(), 3u);
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "Recorder.wav"));
    ASSERT_TRUE(shoot.recordValid("CamB.mp4", "Recorder.wav"));
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "CamB.mp4"));

    const ReDivorizaIterativeSync::Result result = shoot.runIterativeSync();
    EXPECT_FALSE(result.trackPlace);
    EXPECT_TRUE(result.unfinishedLinks.empty());
    MediaLink* recorder = shoot.linkOf["Recorder.wav"];
    for (const char* camera : {"CamA.mp4", "CamB.mp4"}) {
        EXPECT_NEAR(static_cast<double>(offset(result, recorder, shoot.linkOf[camera])),
                    shoot.truth("Recorder.wav", camera), 1.0)
            << camera;
        EXPECT_EQ(result.groupOf.at(shoot.linkOf[camera]), result.groupOf.at(recorder)) << camera;
    }
}

// Two long takes of a main camera on one track and a second camera's shorter clips on another:
// the second camera's clips are seated on the take that heard them.
TEST(IterativeSyncRealSound, SecondCameraSeatsOnTheLongTakesOfTheMainCamera)
{
    RealShoot shoot;
    shoot.add({"Main1.mp4", 0.0, 310.0, true, 0, 0});
    shoot.add({"Main2.mp4", 320.0, 310.0, true, 0, 8000});
    shoot.add({"Side1.mp4", 52.4, 90.0, true, 1, 100});
    shoot.add({"Side2.mp4", 401.0, 120.0, true, 1, 9000});
    shoot.match();
    ASSERT_TRUE(shoot.recordValid("Main1.mp4", "Side1.mp4"));
    ASSERT_TRUE(shoot.recordValid("Main2.mp4", "Side2.mp4"));

    const ReDivorizaIterativeSync::Result result = shoot.runIterativeSync();
    ASSERT_TRUE(result.trackPlace);
    for (auto [take, side] : {std::pair{"Main1.mp4", "Side1.mp4"}, std::pair{"Main2.mp4", "Side2.mp4"}})
        EXPECT_NEAR(static_cast<double>(offset(result, shoot.linkOf[take], shoot.linkOf[side])),
                    shoot.truth(take, side), 1.0)
            << side;
}

// A camera's short second clip joins the camera's group through its track, not through a seated
// pair; the exact-matching step then moves it by the record between the two clips.
TEST(IterativeSyncRealSound, TrackMateIsCorrectedOntoItsCameraByTheirRecord)
{
    RealShoot shoot;
    shoot.add({"CamA.mp4", 30.0, 120.0, true, 0, 0});
    shoot.add({"CamA2.mp4", 95.5, 60.0, true, 0, 4000});  // placed far off on the timeline
    shoot.add({"Recorder.wav", 0.0, 320.0, false, 0, 0});
    shoot.match();
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "CamA2.mp4"));
    ASSERT_TRUE(shoot.recordValid("CamA.mp4", "Recorder.wav"));

    tarvelo::test::LogCapture log;
    const ReDivorizaIterativeSync::Result result = shoot.runIterativeSync();
    EXPECT_FALSE(result.trackPlace);
    EXPECT_TRUE(log.contains("[TRACK GROUP] seeded mixed same-track group track=0 links=2"));
    EXPECT_TRUE(log.contains("shift correction for  \"CamA2.mp4"));
    MediaLink* camera = shoot.linkOf["CamA.mp4"];
    EXPECT_NEAR(static_cast<double>(offset(result, camera, shoot.linkOf["CamA2.mp4"])),
                shoot.truth("CamA.mp4", "CamA2.mp4"), 1.0);
    EXPECT_NEAR(static_cast<double>(offset(result, camera, shoot.linkOf["Recorder.wav"])),
                shoot.truth("CamA.mp4", "Recorder.wav"), 1.0);
}
