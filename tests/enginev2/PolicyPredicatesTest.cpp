/*
 * Checks the small questions the edge policy asks about links and media files: family key, mp3
 * bed, recorder, clock, primary bed, shared track and file order. Each test builds its own links,
 * and the tables place values on both sides of a limit. Missing links and files have to give an
 * empty or negative answer. Tracks are compared through a map built from the sequence, so clips
 * must be laid before that map is made.
 */
#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "enginev2/ReDivorizaPolicy.h"

using namespace engine_v2;
using tarvelo::test::IterativeShoot;

namespace {

// The key is the leading run of letters in lower case plus up to three digits that follow
// directly. C8723.MP4 gives c872, and DJI_0042.MP4 gives dji because the separator ends the run. A
// single digit is dropped: B7 gives b, while C12 keeps both digits.
TEST(PolicyPredicates, FamilyKeyBedAndRecorderOfNames)
{
    struct Case {
        const char* name;
        double seconds;
        bool video;
        // Empty means no family, which is the answer for names without a usable start and for
        // extensions other than mp4, mov and mxf here.
        const char* key;
        bool mp3Bed;
        bool recorder;
    };
    // Recorders are told by length, not by name: REC00003.wav at 240 seconds is none, while
    // Long.wav becomes one at exactly 300. Bed and recorder do not exclude each other, as
    // music.MP3 at 360 seconds is both.
    const Case cases[] = {
        {"C0101.MP4", 60.0, true, "c010", false, false},
        {"c0101.mp4", 60.0, true, "c010", false, false},
        {"C8723.MP4", 60.0, true, "c872", false, false},
        {"C3030045.MP4", 60.0, true, "c303", false, false},
        {"A012C003_230101AB.MXF", 60.0, true, "a012", false, false},
        {"DJI_0042.MP4", 60.0, true, "dji", false, false},
        {"DJI_20240512093000_0001_D.MP4", 60.0, true, "dji", false, false},
        {"GX010123.MP4", 60.0, true, "gx010", false, false},
        {"MVI_1234.MOV", 60.0, true, "mvi", false, false},
        {"clip12.mp4", 60.0, true, "clip12", false, false},
        {"C12.MP4", 60.0, true, "c12", false, false},
        {"B7.mov", 60.0, true, "b", false, false},
        {"C.MP4", 60.0, true, "c", false, false},
        {"A1B2.mp4", 60.0, true, "a", false, false},         // a letter after a digit ends the scan
        {"C0101C.MP4", 60.0, true, "c010", false, false},    // digits cut to three
        {"0001.mp4", 60.0, true, "", false, false},          // digits first: no family
        {"_C0101.MP4", 60.0, true, "c010", false, false},    // leading separators skipped
        {"interview.final.mov", 60.0, true, "interview", false, false},
        {"cam\xC3\xA9ra01.mov", 60.0, true, "cam", false, false},  // a byte above 0x7f ends the scan
        {"\xC3\x84" "0001.mov", 60.0, true, "", false, false},     // ...and is skipped before it
        {"C0101.MP4.tmp", 60.0, true, "", false, false},
        {".mp4", 60.0, true, "", false, false},              // only a leading dot: no extension
        {"Voice.mov", 60.0, false, "voice", false, false},   // audio-only mov keeps its family
        {"C0101.avi", 60.0, true, "", false, false},
        {"ZOOM0042.WAV", 1500.0, false, "", false, true},
        {"REC00003.wav", 240.0, false, "", false, false},
        {"Guest_TrMic.WAV", 720.0, false, "", false, true},
        {"Long.wav", 299.9, false, "", false, false},
        {"Long.wav", 300.0, false, "", false, true},
        {"take.aiff", 600.0, false, "", false, true},
        {"TAKE.AIF", 600.0, false, "", false, true},
        {"take.flac", 600.0, false, "", false, false},
        {"music.mp3", 10.0, false, "", true, false},         // any length of mp3 is a bed
        {"music.mp3", 180.0, false, "", true, false},
        {"music.MP3", 360.0, false, "", true, true},
        {"clip.mp3", 360.0, true, "", false, true},          // with video: no bed, still long audio
        {".mp3", 360.0, false, "", false, false},
    };
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* link = shoot.media(c.name, c.seconds, c.video);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(videoTemplateFamilyKey(link), c.key);
        EXPECT_EQ(isMp3BedLink(link), c.mp3Bed);
        EXPECT_EQ(isRecorderLikeLink(link), c.recorder);
    }
}

TEST(PolicyPredicates, MissingLinkOrMediaFileSatisfiesNothing)
{
    MediaLink bare(nullptr);
    // The casts give both elements one type; a bare nullptr next to a MediaLink pointer would
    // leave the list type undeducible.
    for (const MediaLink* link : {static_cast<const MediaLink*>(nullptr), static_cast<const MediaLink*>(&bare)}) {
        EXPECT_EQ(videoTemplateFamilyKey(link), "");
        EXPECT_FALSE(isMp3BedLink(link));
        EXPECT_FALSE(isRecorderLikeLink(link));
    }
    // This one takes a media file instead of a link, so it stands outside the loop.
    EXPECT_FALSE(mediaClockMs(nullptr).has_value());
}

TEST(PolicyPredicates, MediaClockFromContainerElseSidecarMinusDuration)
{
    struct Case {
        int64_t creation;
        int64_t sidecar;
        double seconds;
        std::optional<int64_t> clock;
    };
    // A sidecar time marks the end of the take, so the duration is subtracted: 1'700'000'060'000
    // less 60 seconds gives 1'700'000'000'000. A result of zero is no clock, while 1 already is
    // one.
    const Case cases[] = {
        {1'700'000'000'000, 0, 60.0, 1'700'000'000'000},
        {1'700'000'000'000, 1'800'000'000'000, 60.0, 1'700'000'000'000},  // container wins
        {0, 1'700'000'060'000, 60.0, 1'700'000'000'000},
        {-5, 1'700'000'060'000, 59.9995, 1'700'000'000'000},  // 59999.5 ms rounds away from zero
        {0, 1'700'000'060'000, 0.0, std::nullopt},             // no duration: no start
        {0, 0, 60.0, std::nullopt},
        {0, 60'000, 60.0, std::nullopt},                       // would start at 1970 itself
        {0, 60'001, 60.0, 1},
    };
    for (const Case& c : cases) {
        MediaFile file("/shoot/x.mp4");
        file.containerCreationMs = c.creation;
        file.sidecarLastUpdateMs = c.sidecar;
        file.durationSeconds = c.seconds;
        // The inputs are printed on failure, since the cases have no names.
        EXPECT_EQ(mediaClockMs(&file), c.clock) << c.creation << " " << c.sidecar << " " << c.seconds;
    }
}

TEST(PolicyPredicates, PrimaryBedIsEarliestAnchoredThenFirstMediaFile)
{
    IterativeShoot shoot;
    MediaLink* bedA = shoot.media("a.mp3", 100.0, false);
    MediaLink* bedB = shoot.media("b.mp3", 100.0, false);
    MediaLink* videoMp3 = shoot.media("v.mp3", 100.0, true);
    MediaLink* wav = shoot.media("w.wav", 600.0, false);

    EXPECT_EQ(findPrimaryMp3Bed({}), nullptr);
    // The mp3 with video has the earliest anchor but is no bed, so a map without real beds gives
    // null.
    EXPECT_EQ(findPrimaryMp3Bed({{wav, 0}, {videoMp3, -100}}), nullptr);
    EXPECT_EQ(findPrimaryMp3Bed({{bedA, 50}, {bedB, 40}, {videoMp3, -100}}), bedB);
    EXPECT_EQ(findPrimaryMp3Bed({{bedA, 40}, {bedB, 50}}), bedA);
    EXPECT_EQ(findPrimaryMp3Bed({{bedA, 40}, {bedB, 40}}), bedA);

    // Equal anchors are decided by media-file order, not by where the links lie in memory:
    // the link at the lower address holds the later media file.
    MediaFile earlier("/shoot/early.mp3");
    // The tie is expected to follow the order in which the two files are built, so swapping these
    // declarations would change the result.
    MediaFile later("/shoot/late.mp3");
    // Members of one struct lie at rising addresses in declaration order, which separate local
    // variables would not guarantee.
    struct Pair {
        MediaLink low{nullptr};
        MediaLink high{nullptr};
    } pair;
    pair.low.mediaFile = &later;
    pair.high.mediaFile = &earlier;
    ASSERT_LT(&pair.low, &pair.high);
    EXPECT_EQ(findPrimaryMp3Bed({{&pair.low, 7}, {&pair.high, 7}}), &pair.high);
}

// A link found on several tracks keeps one id, that of the last track. Video tracks come before
// audio tracks, so camA and camB both end on audio track 2, while camC ends on audio track 0.
TEST(PolicyPredicates, SameInitialTrackFollowsTheLastTrackHoldingTheLink)
{
    IterativeShoot shoot;
    MediaLink* camA = shoot.media("A001.MP4", 60.0, true);
    MediaLink* camB = shoot.media("B001.MP4", 60.0, true);
    MediaLink* camC = shoot.media("C001.MP4", 60.0, true);
    MediaLink* offTimeline = shoot.media("D001.MP4", 60.0, true);
    shoot.videoClip(0, camA);
    shoot.videoClip(1, camB, 200);
    shoot.videoClip(1, camC, 400);
    shoot.audioClip(2, camA);
    shoot.audioClip(2, camB, 200);
    shoot.audioClip(0, camC, 400);
    const auto trackIds = buildLinkToTrackId(shoot.sequence);

    EXPECT_TRUE(sameInitialTrack(camA, camB, trackIds));  // different video tracks, same audio track
    EXPECT_FALSE(sameInitialTrack(camB, camC, trackIds)); // same video track, different audio tracks
    // A link off the timeline has no track and therefore does not even share one with itself,
    // unlike camC below.
    EXPECT_FALSE(sameInitialTrack(offTimeline, offTimeline, trackIds));
    EXPECT_FALSE(sameInitialTrack(camA, nullptr, trackIds));
    EXPECT_TRUE(sameInitialTrack(camC, camC, trackIds));
}

TEST(PolicyPredicates, MediaFileOrderPutsLinksWithoutFileLast)
{
    IterativeShoot shoot;
    // Made first but last by name, so the comparison cannot be going by file name.
    MediaLink* first = shoot.media("z.wav", 1.0, false);
    MediaLink* second = shoot.media("a.wav", 1.0, false);
    MediaLink bare(nullptr);
    EXPECT_TRUE(mediaFileOrderLess(first, second));
    EXPECT_FALSE(mediaFileOrderLess(second, first));
    EXPECT_TRUE(mediaFileOrderLess(second, &bare));
    EXPECT_FALSE(mediaFileOrderLess(&bare, second));
    // Nothing comes before itself, as a strict ordering for sorting requires.
    EXPECT_FALSE(mediaFileOrderLess(first, first));
}

}  // namespace
