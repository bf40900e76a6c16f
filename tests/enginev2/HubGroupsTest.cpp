#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "enginev2/HubGroups.h"
#include "support/LogCapture.h"

using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

using GroupOf = std::map<MediaLink*, int>;
using Seeds = std::map<MediaLink*, int64_t>;

struct Member {
    const char* name;
    double seconds;
    bool video;
    int group;
};

GroupOf groupsOf(IterativeShoot& shoot, const std::vector<Member>& members)
{
    GroupOf groupOf;
    for (const Member& m : members)
        groupOf[shoot.media(m.name, m.seconds, m.video)] = m.group;
    return groupOf;
}

}  // namespace

TEST(HubGroups, OrphanHublessPredicate)
{
    struct Case {
        const char* what;
        std::vector<Member> members;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no groups", {}, false},
        {"only the hub's group", {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}}, false},
        {"a second group of two 40 s videos",
         {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}, {"a.mp4", 40, true, 2}, {"b.mp4", 40, true, 2}},
         false},
        {"a second group with a 20-minute video",
         {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}, {"a.mp4", 1200, true, 2}, {"b.mp4", 30, true, 2}},
         true},
        {"a second group of a 90 s video (not short) and a short one",
         {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}, {"a.mp4", 90, true, 2}, {"b.mp4", 30, true, 2}},
         true},
        {"a second group with an audio-only recording under 300 s",
         {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}, {"a.mp4", 30, true, 2}, {"b.wav", 299.9, false, 2}},
         true},
        {"two hub groups, no orphan",
         {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}, {"r2.wav", 300, false, 2}, {"b.mp4", 30, true, 2}},
         false},
        {"orphans without a hub (a 299.9 s recording is no hub)",
         {{"rec.wav", 299.9, false, 1}, {"cam.mp4", 30, true, 1}, {"a.mp4", 1200, true, 2}, {"b.mp4", 30, true, 2}},
         false},
        {"a lone hub and a lone long video do not form groups",
         {{"rec.wav", 600, false, 1}, {"a.mp4", 1200, true, 2}}, false},
        {"a hub with its group and a lone long video",
         {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}, {"a.mp4", 1200, true, 2}}, false},
        {"a long video beside the hub's group members only",
         {{"rec.wav", 600, false, 1}, {"a.mp4", 1200, true, 1}, {"b.mp4", 20, true, 1}}, false},
    };
    for (const Case& c : cases) {
        IterativeShoot shoot;
        const GroupOf groupOf = groupsOf(shoot, c.members);
        EXPECT_EQ(hasOrphanHublessSyncGroups(groupOf), c.expected) << c.what;
    }
}

// A member without a media file is no short video, so it makes its group an orphan.
TEST(HubGroups, MemberWithoutMediaFileMakesAnOrphan)
{
    IterativeShoot shoot;
    GroupOf groupOf = groupsOf(shoot, {{"rec.wav", 600, false, 1}, {"cam.mp4", 30, true, 1}, {"a.mp4", 30, true, 2}});
    MediaLink bare(nullptr);
    groupOf[&bare] = 2;
    EXPECT_TRUE(hasOrphanHublessSyncGroups(groupOf));
}

// Where the iterative sync puts a short video of the hub's group is where its sound sits
// against the hub: the snap must seat it there, with the hub and the video cut at in points.
TEST(HubSeedSnap, SeatsShortVideoOnItsSoundFromIterativeSeeds)
{
    IterativeShoot shoot;
    MediaLink* rec = shoot.media("REC_A.wav", 1200, false);
    MediaLink* cam = shoot.media("CAM_A.mp4", 40, true);
    MediaLink* orphanRec = shoot.media("REC_B.wav", 200, false);
    MediaLink* orphanMate = shoot.media("REC_C.wav", 250, false);
    // The short video's sound starts 1000 frames into the hub; the orphan pair matches itself only.
    shoot.record(rec, cam, 0.9f, 1000);
    shoot.record(orphanRec, orphanMate, 0.9f, 300);
    Clip* recClip = shoot.audioClip(0, rec, 0, 0, 30000);
    Clip* camClip = shoot.videoClip(0, cam, 30000, 0, 1000);
    shoot.audioClip(1, orphanRec, 0, 0, 5000);
    shoot.audioClip(2, orphanMate, 6000, 0, 6250);

    const ReDivorizaIterativeSync::Result result = ReDivorizaIterativeSync::run(shoot.config());
    ASSERT_TRUE(result.seeds.count(rec) && result.seeds.count(cam));
    ASSERT_TRUE(result.groupOf.count(rec) && result.groupOf.count(cam));
    ASSERT_EQ(result.groupOf.at(rec), result.groupOf.at(cam));
    // The seed of a link is where its media frame 0 sits.
    ASSERT_EQ(result.seeds.at(cam) - result.seeds.at(rec), 1000);
    // The run leaves two recordings without a video alone; here they form the orphan group.
    GroupOf groupOf = result.groupOf;
    groupOf[orphanRec] = 90;
    groupOf[orphanMate] = 90;
    ASSERT_TRUE(hasOrphanHublessSyncGroups(groupOf));

    // The clips stand elsewhere now: the hub cut 200 frames in at 3000, the video cut 50 in.
    // The run locked the clips it seated; the snap moves them all the same.
    ASSERT_TRUE(camClip->locked);
    recClip->start = 3000;
    recClip->in = 200;
    camClip->start = 20000;
    camClip->in = 50;
    LogCapture log;
    snapHubPackToIterativeSeeds(shoot.sequence, groupOf, result.seeds);
    // Hub frame 0 at 2800; the video's frame 0 1000 later, its clip 50 frames after that.
    EXPECT_EQ(camClip->start, 2800 + 1000 + 50);
    EXPECT_EQ(recClip->start, 3000);
    EXPECT_TRUE(log.has("[INF] [HUB SEED SNAP] CAM_A.mp4 20000 -> 3850 (hub-relative iterative)"));
    EXPECT_EQ(shoot.sequence->duration, 3000 + 30000);
}

namespace {

// A hub group, a second hub group and an orphan pair, with hand-made seeds.
struct SnapShoot {
    IterativeShoot shoot;
    MediaLink* hub = nullptr;
    MediaLink* shortCam = nullptr;
    MediaLink* longCam = nullptr;
    MediaLink* otherHub = nullptr;
    MediaLink* otherCam = nullptr;
    GroupOf groupOf;
    Seeds seeds;
    Clip* hubClip = nullptr;
    Clip* shortClip = nullptr;
    Clip* longClip = nullptr;
    Clip* otherClip = nullptr;

    SnapShoot()
    {
        otherHub = shoot.media("REC_600.wav", 600, false);
        otherCam = shoot.media("OTHER.mp4", 30, true);
        hub = shoot.media("REC_900.wav", 900, false);
        shortCam = shoot.media("SHORT.mp4", 59.9, true);
        longCam = shoot.media("LONGER.mp4", 75, true);
        MediaLink* o1 = shoot.media("ORPH1.mp4", 1200, true);
        MediaLink* o2 = shoot.media("ORPH2.wav", 100, false);
        groupOf = {{otherHub, 1}, {otherCam, 1}, {hub, 4}, {shortCam, 4}, {longCam, 4}, {o1, 6}, {o2, 6}};
        seeds = {{otherHub, 0}, {otherCam, 700}, {hub, 100}, {shortCam, 600}, {longCam, 800}, {o1, 0}, {o2, 0}};
        hubClip = shoot.audioClip(0, hub, 1000, 0, 22500);
        shortClip = shoot.videoClip(0, shortCam, 0, 0, 1000);
        longClip = shoot.videoClip(1, longCam, 0, 0, 1000);
        shoot.audioClip(1, otherHub, 30000, 0, 15000);
        otherClip = shoot.videoClip(2, otherCam, 0, 0, 700);
    }
};

}  // namespace

// The longest hub decides the group; within it only videos under 60 s move.
TEST(HubSeedSnap, OnlyShortVideosOfTheLongestHubsGroup)
{
    SnapShoot s;
    LogCapture log;
    snapHubPackToIterativeSeeds(s.shoot.sequence, s.groupOf, s.seeds);
    EXPECT_EQ(s.shortClip->start, 1000 + 600 - 100);
    EXPECT_EQ(s.longClip->start, 0) << "75 s is above the snap limit";
    EXPECT_EQ(s.otherClip->start, 0) << "the shorter hub's group stays";
    EXPECT_EQ(s.hubClip->start, 1000);
    EXPECT_EQ(log.containing("[HUB SEED SNAP]").size(), 1u);
}

TEST(HubSeedSnap, LeavesClipsThatNeedNoOrNoSafeMove)
{
    struct Case {
        const char* what;
        int shortStart;
        int64_t shortSeed;
        bool lock;
        int expectedStart;
        const char* line;  // a line expected, or null for no line of the pass
    };
    const Case cases[] = {
        {"1 frame off stays", 1501, 600, false, 1501, nullptr},
        {"2 frames off stays", 1498, 600, false, 1498, nullptr},
        {"3 frames off moves", 1503, 600, false, 1500, "[HUB SEED SNAP] SHORT.mp4 1503 -> 1500 (hub-relative iterative)"},
        {"target -2 is applied", 40, -902, false, -2, "[HUB SEED SNAP] SHORT.mp4 40 -> -2 (hub-relative iterative)"},
        {"target -3 is not", 40, -903, false, 40, nullptr},
        {"a locked video moves too", 40, 600, true, 1500, "[HUB SEED SNAP] SHORT.mp4 40 -> 1500 (hub-relative iterative)"},
    };
    for (const Case& c : cases) {
        SnapShoot s;
        s.shortClip->start = c.shortStart;
        s.shortClip->locked = c.lock;
        s.seeds[s.shortCam] = c.shortSeed;
        LogCapture log;
        snapHubPackToIterativeSeeds(s.shoot.sequence, s.groupOf, s.seeds);
        EXPECT_EQ(s.shortClip->start, c.expectedStart) << c.what;
        if (c.line)
            EXPECT_TRUE(log.has(std::string("[INF] ") + c.line)) << c.what;
        else
            EXPECT_FALSE(log.contains("[HUB SEED SNAP]")) << c.what;
        EXPECT_FALSE(log.contains("[LOCKED]")) << c.what;
    }
}

TEST(HubSeedSnap, NothingWithoutOrphansHubSeedOrHubClip)
{
    {
        SnapShoot s;  // the orphan pair leaves: no orphan hubless groups
        for (auto it = s.groupOf.begin(); it != s.groupOf.end();)
            it = it->second == 6 ? s.groupOf.erase(it) : std::next(it);
        snapHubPackToIterativeSeeds(s.shoot.sequence, s.groupOf, s.seeds);
        EXPECT_EQ(s.shortClip->start, 0);
    }
    {
        SnapShoot s;
        s.seeds.erase(s.hub);
        snapHubPackToIterativeSeeds(s.shoot.sequence, s.groupOf, s.seeds);
        EXPECT_EQ(s.shortClip->start, 0);
    }
    {
        SnapShoot s;
        snapHubPackToIterativeSeeds(s.shoot.sequence, s.groupOf, Seeds{});
        snapHubPackToIterativeSeeds(nullptr, s.groupOf, s.seeds);
        EXPECT_EQ(s.shortClip->start, 0);
    }
    {
        SnapShoot s;  // the hub's clip is off the sequence
        s.shoot.sequence->audioTracks[0]->removeClipPointer(s.hubClip);
        LogCapture log;
        snapHubPackToIterativeSeeds(s.shoot.sequence, s.groupOf, s.seeds);
        EXPECT_EQ(s.shortClip->start, 0);
        EXPECT_FALSE(log.contains("[HUB SEED SNAP]"));
    }
}

// The hub's first clip on the sequence gives its seat, not its earliest one.
TEST(HubSeedSnap, HubSeatFromItsFirstClip)
{
    SnapShoot s;
    // A later cut of the hub on a video-side track comes first in clip order.
    Clip* first = s.shoot.videoClip(3, s.hub, 5000, 0, 100);
    ASSERT_LT(s.hubClip->start, first->start);
    snapHubPackToIterativeSeeds(s.shoot.sequence, s.groupOf, s.seeds);
    EXPECT_EQ(s.shortClip->start, 5000 + 600 - 100);
}
