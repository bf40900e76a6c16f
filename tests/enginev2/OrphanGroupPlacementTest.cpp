#include <gtest/gtest.h>

#include <map>
#include <string>

#include "IterativeFixture.h"
#include "enginev2/OrphanGroupPlacement.h"
#include "support/LogCapture.h"

using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

using GroupOf = std::map<MediaLink*, int>;

constexpr int64_t kHour = 3600LL * 1000;
constexpr int64_t k2024 = 1704067200000LL;  // 2024-01-01 00:00:00 UTC
constexpr int64_t k1995 = 788918400000LL;   // 1995-01-01 00:00:00 UTC

// A hub group (a long recording and a camera, content 400..5000) and orphan groups made of a
// long camera and a short recording, each on tracks of its own.
struct OrphanShoot {
    IterativeShoot shoot;
    GroupOf groupOf;
    LinkMap<int64_t> creationTimes;
    Clip* hubRec = nullptr;
    Clip* hubCam = nullptr;
    int tracks = 1;

    OrphanShoot()
    {
        MediaLink* rec = shoot.media("HUB.wav", 3000, false);
        MediaLink* cam = shoot.media("HUBCAM.mp4", 30, true);
        groupOf[rec] = 0;
        groupOf[cam] = 0;
        hubRec = shoot.audioClip(0, rec, 400, 0, 4600);
        hubCam = shoot.videoClip(0, cam, 1000, 0, 750);
    }

    // An orphan pair at `start`: a camera of `length` frames and a recording of half that.
    std::pair<Clip*, Clip*> orphan(const std::string& stem, int group, int start, int length)
    {
        MediaLink* cam = shoot.media(stem + ".mp4", 1200, true);
        MediaLink* wav = shoot.media(stem + ".wav", 100, false);
        groupOf[cam] = group;
        groupOf[wav] = group;
        Clip* c = shoot.videoClip(tracks, cam, start, 0, length);
        Clip* w = shoot.audioClip(tracks, wav, start + 10, 0, length / 2);
        ++tracks;
        return {c, w};
    }

    MediaFile* fileOf(Clip* clip) { return clip->mediaLink->mediaFile; }

    void place() { placeOrphanHublessSyncGroups(shoot.sequence, groupOf, creationTimes); }
};

}  // namespace

// Without clocks the groups follow the hub content in id order, end to end.
TEST(OrphanGroupPlacement, GroupsWithoutClockFollowHubContentInIdOrder)
{
    OrphanShoot s;
    auto [cam7, wav7] = s.orphan("SEVEN", 7, 100, 800);
    auto [cam3, wav3] = s.orphan("THREE", 3, 200, 600);
    LogCapture log;
    s.place();
    EXPECT_EQ(cam3->start, 5000);
    EXPECT_EQ(wav3->start, 5010);
    EXPECT_EQ(cam7->start, 5600);
    EXPECT_EQ(wav7->start, 5610);
    EXPECT_EQ(s.hubRec->start, 400);
    EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] group=3 THREE.mp4+THREE.wav shift=4800 seat=5000 (after hub content)"));
    EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] group=7 SEVEN.mp4+SEVEN.wav shift=5500 seat=5600 (after hub content)"));
    EXPECT_EQ(s.shoot.sequence->duration, 6400);
    // Tracks come back sorted by start.
    for (const auto& track : s.shoot.sequence->videoTracks)
        for (size_t i = 1; i < track->clips.size(); ++i)
            EXPECT_LE(track->clips[i - 1]->start, track->clips[i]->start);
}

// Groups with clocks after the hub's come in recording order, whatever their ids; those
// without a clock go last. A group past the cursor is pulled back onto it.
TEST(OrphanGroupPlacement, RecordingOrderAfterHub)
{
    OrphanShoot s;
    s.creationTimes[s.hubRec->mediaLink] = k2024;
    auto [late, lateWav] = s.orphan("LATE", 1, 90000, 500);
    auto [none, noneWav] = s.orphan("NOCLOCK", 2, 100, 300);
    auto [early, earlyWav] = s.orphan("EARLY", 5, 20000, 400);
    s.creationTimes[late->mediaLink] = k2024 + 2 * kHour;
    s.fileOf(earlyWav)->recTimeMs = k2024 + kHour;
    LogCapture log;
    s.place();
    EXPECT_EQ(early->start, 5000);
    EXPECT_EQ(late->start, 5400);
    EXPECT_EQ(none->start, 5900);
    EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] group=5 EARLY.mp4+EARLY.wav shift=-15000 seat=5000 (after hub content)"));
    EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] group=1 LATE.mp4+LATE.wav shift=-84600 seat=5400 (after hub content)"));
    (void)lateWav;
    (void)noneWav;
}

TEST(OrphanGroupPlacement, RecordedBeforeHub)
{
    struct Case {
        const char* what;
        int orphanStart;
        int orphanLength;
        int expectedHubShift;
        const char* line;
    };
    const Case cases[] = {
        {"overlapping the hub: the hub moves behind it", 100, 800, 500,
         "[ORPHAN SYNCGROUP PLACE] group=2 EVE.mp4+EVE.wav hubShift=500 seat=100 (before hub by recTime)"},
        {"ending before the hub: nothing moves", 100, 200, 0,
         "[ORPHAN SYNCGROUP PLACE] group=2 EVE.mp4+EVE.wav keep seat=100 (before hub by recTime)"},
        {"ending where the hub starts: nothing moves", 100, 300, 0,
         "[ORPHAN SYNCGROUP PLACE] group=2 EVE.mp4+EVE.wav keep seat=100 (before hub by recTime)"},
    };
    for (const Case& c : cases) {
        OrphanShoot s;
        s.fileOf(s.hubCam)->recTimeMs = k2024;
        auto [cam, wav] = s.orphan("EVE", 2, c.orphanStart, c.orphanLength);
        s.fileOf(cam)->recTimeMs = k2024 - kHour;
        // A group after the hub follows the hub content wherever it ends up.
        auto [next, nextWav] = s.orphan("NEXT", 3, 0, 100);
        s.fileOf(next)->recTimeMs = k2024 + kHour;
        LogCapture log;
        s.place();
        EXPECT_EQ(cam->start, c.orphanStart) << c.what;
        EXPECT_EQ(wav->start, c.orphanStart + 10) << c.what;
        EXPECT_EQ(s.hubRec->start, 400 + c.expectedHubShift) << c.what;
        EXPECT_EQ(s.hubCam->start, 1000 + c.expectedHubShift) << c.what;
        EXPECT_EQ(next->start, 5000 + c.expectedHubShift) << c.what;
        EXPECT_TRUE(log.has(std::string("[INF] ") + c.line)) << c.what;
        (void)nextWav;
    }
}

// A group that already starts at the cursor stays without a line, and the next one goes
// behind its end.
TEST(OrphanGroupPlacement, GroupAtCursorStaysAndMovesTheCursor)
{
    OrphanShoot s;
    auto [at, atWav] = s.orphan("AT", 1, 5000, 600);
    auto [after, afterWav] = s.orphan("AFTER", 2, 0, 100);
    LogCapture log;
    s.place();
    EXPECT_EQ(at->start, 5000);
    EXPECT_FALSE(log.contains("group=1 "));
    EXPECT_EQ(after->start, 5600);
    (void)atWav;
    (void)afterWav;
}

// A before-hub group far left of the timeline: the pack comes right by the amount; clips of
// other links stay.
TEST(OrphanGroupPlacement, PackNormalisedOntoTheTimeline)
{
    OrphanShoot s;
    s.fileOf(s.hubRec)->recTimeMs = k2024;
    auto [cam, wav] = s.orphan("EVE", 2, -200, 100);
    s.fileOf(wav)->recTimeMs = k2024 - kHour;
    MediaLink* loose = s.shoot.media("LOOSE.mp4", 20, true);
    Clip* looseClip = s.shoot.videoClip(0, loose, 7000, 0, 100);
    LogCapture log;
    s.place();
    EXPECT_EQ(cam->start, 0);
    EXPECT_EQ(wav->start, 10);
    EXPECT_EQ(s.hubRec->start, 600);
    EXPECT_EQ(s.hubCam->start, 1200);
    EXPECT_EQ(looseClip->start, 7000);
    EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] normalize pack by 200"));
}

// What gives a member a clock, and what leaves it without one.
TEST(OrphanGroupPlacement, MemberClock)
{
    struct Case {
        const char* what;
        int64_t recTime;
        int64_t replaced;
        int64_t creation;  // 0: not in the creation times
        int64_t expected;  // 0: no clock
    };
    const int64_t lastOf1999 = 946684799999LL;
    const Case cases[] = {
        {"recording time", k2024, k2024 + 1, k2024 + 2, k2024},
        {"replaced file time after no recording time", 0, k2024 + 1, k2024 + 2, k2024 + 1},
        {"creation time last", 0, 0, k2024 + 2, k2024 + 2},
        {"a 1995 recording time is no clock, whatever follows", k1995, k2024 + 1, k2024 + 2, 0},
        {"a 1995 replaced time is no clock either", 0, k1995, k2024 + 2, 0},
        {"a 1995 creation time", 0, 0, k1995, 0},
        {"the last millisecond of 1999 does not count", lastOf1999, 0, 0, 0},
        {"the first of 2000 does", lastOf1999 + 1, 0, 0, lastOf1999 + 1},
        {"nothing at all", 0, 0, 0, 0},
        {"a creation time of 0 or less", 0, 0, -5, 0},
    };
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* link = shoot.media("C.mp4", 100, true);
        link->mediaFile->recTimeMs = c.recTime;
        link->mediaFile->replacedDateTimeMs = c.replaced;
        LinkMap<int64_t> creationTimes;
        if (c.creation != 0)
            creationTimes[link] = c.creation;
        const std::optional<int64_t> clock = engine_v2::orphanMemberClockMs(link, creationTimes);
        if (c.expected == 0)
            EXPECT_FALSE(clock.has_value()) << c.what;
        else
            EXPECT_EQ(clock.value_or(-1), c.expected) << c.what;
    }
    MediaLink bare(nullptr);
    LinkMap<int64_t> creationTimes{{&bare, k2024}};
    EXPECT_EQ(engine_v2::orphanMemberClockMs(&bare, creationTimes).value_or(-1), k2024);
    EXPECT_FALSE(engine_v2::orphanMemberClockMs(nullptr, creationTimes).has_value());
}

// A group whose camera says 1995 has no clock: it is not taken for a recording before the hub
// but laid out after the hub content.
TEST(OrphanGroupPlacement, Group1995GoesAfterHubContent)
{
    OrphanShoot s;
    s.fileOf(s.hubRec)->recTimeMs = k2024;
    auto [cam, wav] = s.orphan("OLD", 2, 100, 400);
    s.fileOf(cam)->recTimeMs = k1995;
    s.creationTimes[cam->mediaLink] = k2024 - kHour;
    LogCapture log;
    s.place();
    EXPECT_EQ(s.hubRec->start, 400);
    EXPECT_EQ(cam->start, 5000);
    EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] group=2 OLD.mp4+OLD.wav shift=4900 seat=5000 (after hub content)"));
    EXPECT_FALSE(log.contains("before hub"));
    (void)wav;
}

// The iterative sync locks the clips it seats; the layout moves them all the same.
TEST(OrphanGroupPlacement, LockedClipsMoveToo)
{
    {
        OrphanShoot s;  // a locked orphan is laid after the hub content, the next one behind it
        auto [cam, wav] = s.orphan("HELD", 1, 6000, 400);
        auto [next, nextWav] = s.orphan("NEXT", 2, 0, 100);
        wav->locked = true;
        LogCapture log;
        s.place();
        EXPECT_EQ(cam->start, 5000);
        EXPECT_EQ(wav->start, 5010);
        EXPECT_EQ(next->start, 5400);
        EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] group=1 HELD.mp4+HELD.wav shift=-1000 seat=5000 (after hub content)"));
        EXPECT_FALSE(log.contains("[LOCKED]"));
        EXPECT_TRUE(wav->locked);
        (void)nextWav;
    }
    {
        OrphanShoot s;  // a locked hub is pushed behind an earlier group
        s.fileOf(s.hubRec)->recTimeMs = k2024;
        auto [cam, wav] = s.orphan("EVE", 2, 100, 800);
        s.fileOf(cam)->recTimeMs = k2024 - kHour;
        s.hubCam->locked = true;
        LogCapture log;
        s.place();
        EXPECT_EQ(s.hubRec->start, 900);
        EXPECT_EQ(s.hubCam->start, 1500);
        EXPECT_EQ(cam->start, 100);
        EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] group=2 EVE.mp4+EVE.wav hubShift=500 seat=100 (before hub by recTime)"));
        EXPECT_FALSE(log.contains("[LOCKED]"));
        (void)wav;
    }
    {
        OrphanShoot s;  // a locked clip left before 0 is normalised with the pack
        s.fileOf(s.hubRec)->recTimeMs = k2024;
        auto [cam, wav] = s.orphan("EVE", 2, -200, 1000);
        s.fileOf(cam)->recTimeMs = k2024 - kHour;
        cam->locked = true;
        LogCapture log;
        s.place();
        EXPECT_EQ(cam->start, 0);
        EXPECT_EQ(s.hubRec->start, 400 + 400 + 200);
        EXPECT_TRUE(log.has("[INF] [ORPHAN SYNCGROUP PLACE] normalize pack by 200"));
        (void)wav;
    }
}

TEST(OrphanGroupPlacement, NothingWithoutHubOrOrphan)
{
    {
        OrphanShoot s;  // no orphan
        MediaLink* a = s.shoot.media("A.mp4", 40, true);
        MediaLink* b = s.shoot.media("B.mp4", 40, true);
        s.groupOf[a] = 3;
        s.groupOf[b] = 3;
        Clip* ca = s.shoot.videoClip(1, a, 100, 0, 100);
        LogCapture log;
        s.place();
        EXPECT_EQ(ca->start, 100);
        EXPECT_FALSE(log.contains("[ORPHAN SYNCGROUP PLACE]"));
    }
    {
        OrphanShoot s;  // no hub: the recording is too short
        s.hubRec->mediaLink->mediaFile->durationSeconds = 299;
        auto [cam, wav] = s.orphan("O", 1, 100, 100);
        s.place();
        EXPECT_EQ(cam->start, 100);
        (void)wav;
    }
    {
        OrphanShoot s;  // the hub groups hold no clip
        s.shoot.sequence->audioTracks[0]->removeClipPointer(s.hubRec);
        s.shoot.sequence->videoTracks[0]->removeClipPointer(s.hubCam);
        auto [cam, wav] = s.orphan("O", 1, 100, 100);
        LogCapture log;
        s.place();
        EXPECT_EQ(cam->start, 100);
        EXPECT_FALSE(log.contains("[ORPHAN SYNCGROUP PLACE]"));
        (void)wav;
    }
    OrphanShoot s;
    placeOrphanHublessSyncGroups(nullptr, s.groupOf, s.creationTimes);
    placeOrphanHublessSyncGroups(s.shoot.sequence, GroupOf{}, s.creationTimes);
}
