#include <gtest/gtest.h>

#include <string>

#include "classic/LinkClassifiers.h"
#include "RecordScene.h"

using record_test::RecordScene;

namespace {

struct MediaCase {
    const char* name;
    bool video;
    double seconds;
};

}  // namespace

TEST(LinkClassifier, NullLinksAndLinksWithoutMediaSatisfyNothing)
{
    RecordScene scene;
    MediaLink* bare = scene.bareLink();
    for (const MediaLink* link : {static_cast<const MediaLink*>(nullptr), static_cast<const MediaLink*>(bare)}) {
        EXPECT_FALSE(classic::isRecorderLike(link));
        EXPECT_FALSE(classic::isMp3BedMediaLink(link));
        EXPECT_TRUE(classic::branchFamilyKey(link).empty());
        EXPECT_TRUE(classic::videoTemplateFamilyKey(link).empty());
    }
    EXPECT_FALSE(classic::isTrMicMediaLink(bare));
}

TEST(LinkClassifier, RecorderLikeNeedsFiveMinutesOfAnAudioRecorderFormat)
{
    const struct {
        MediaCase media;
        bool recorder;
    } cases[] = {
        {{"ZOOM0042.WAV", false, 300.0}, true},   // exactly five minutes qualifies
        {{"ZOOM0042.WAV", false, 299.9}, false},
        {{"Mix.MP3", false, 1200.0}, true},
        {{"Show.MP4", true, 1200.0}, false},
        {{"Rec.AIFF", true, 1200.0}, true},       // a video stream does not matter
        {{"Take.aif", false, 900.0}, true},
        {{"Take.flac", false, 900.0}, false},
        {{"wav", false, 900.0}, false},           // no extension at all
        {{".wav", false, 900.0}, false},          // a leading dot is not an extension
    };
    for (const auto& c : cases) {
        RecordScene scene;
        MediaLink* link = scene.media(c.media.name, c.media.video, c.media.seconds);
        EXPECT_EQ(classic::isRecorderLike(link), c.recorder) << c.media.name << " " << c.media.seconds;
    }
}

TEST(LinkClassifier, Mp3BedsAndTrMicTracks)
{
    const struct {
        MediaCase media;
        bool bed;
        bool trMic;
    } cases[] = {
        {{"Bed.Mp3", false, 10.0}, true, false},       // duration does not matter
        {{"Mix.MP3", false, 1200.0}, true, false},
        {{"Cover.mp3", true, 200.0}, false, false},    // cover art reported as video
        {{"Bed.mp3.wav", false, 200.0}, false, false},
        {{"Guest_TrMic_01.wav", false, 60.0}, false, true},
        {{"a_TRMIC.mp4", true, 60.0}, false, true},
        {{"TrMic.wav", false, 60.0}, false, false},    // no underscore before it
        {{"Host_trmic.mp3", false, 60.0}, true, true},
    };
    for (const auto& c : cases) {
        RecordScene scene;
        MediaLink* link = scene.media(c.media.name, c.media.video, c.media.seconds);
        EXPECT_EQ(classic::isMp3BedMediaLink(link), c.bed) << c.media.name;
        EXPECT_EQ(classic::isTrMicMediaLink(link), c.trMic) << c.media.name;
    }
}

TEST(LinkClassifier, BranchFamilyKeyIsThePrefixBeforeAnUpperCaseSAndDigits)
{
    const struct {
        MediaCase media;
        const char* key;
    } cases[] = {
        {{"Interview_S1.wav", false, 60.0}, "Interview_"},
        {{"Take1S02.WAV", false, 60.0}, "Take1"},
        {{"Hall_S12.WAV", false, 60.0}, "Hall_"},
        {{"Hall_S12.WAV", true, 60.0}, ""},      // video files belong to no branch family
        {{"Hall_S12x.WAV", false, 60.0}, ""},
        {{"TakeS.wav", false, 60.0}, ""},        // no digit after the S
        {{"Takes02.wav", false, 60.0}, ""},      // lower-case s
        {{"TakeX02.wav", false, 60.0}, ""},
        {{"S01.wav", false, 60.0}, ""},          // S at the start: no prefix
        {{"0102.wav", false, 60.0}, ""},         // digits only
        {{"ab.WAV", false, 60.0}, ""},           // stem of two characters
        {{"aS1", false, 60.0}, "a"},             // no extension: the whole name is the stem
    };
    for (const auto& c : cases) {
        RecordScene scene;
        MediaLink* link = scene.media(c.media.name, c.media.video, c.media.seconds);
        EXPECT_EQ(classic::branchFamilyKey(link), c.key) << c.media.name << (c.media.video ? " (video)" : "");
    }
}

TEST(LinkClassifier, VideoTemplateFamilyKeyIsLettersAndLeadingCounterDigits)
{
    const struct {
        const char* name;
        bool video;
        const char* key;
    } cases[] = {
        {"C0007.MP4", true, "c000"},
        {"C3141234.MP4", true, "c314"},
        {"C9812.MP4", true, "c981"},
        {"GOPR0001.MP4", true, "gopr000"},
        {"MVI_1234.MOV", true, "mvi"},     // the underscore ends the walk after the letters
        {"IMG1.MOV", true, "img"},         // one digit adds nothing
        {"C12.MP4", true, "c12"},          // exactly two digits are both kept
        {"C0001.mxf", true, "c000"},
        {"C0001.MP4", false, "c000"},      // audio-only mp4 still has a key
        {"123ABC.MP4", true, ""},          // digits before any letter
        {"C0001.WAV", false, ""},          // not a camera container
        {"__C0005.MOV", true, "c000"},     // leading separators are skipped
        {"C0005A.MOV", true, "c000"},      // a letter after the digits ends the walk
        {"C-0005.MOV", true, "c"},         // the dash ends the walk before any digit
        {".mp4", true, ""},                // a name with no extension
        {"Clip.final.MP4", true, "clip"},  // the stem keeps its inner dot, which ends the walk
    };
    for (const auto& c : cases) {
        RecordScene scene;
        MediaLink* link = scene.media(c.name, c.video, 60.0);
        EXPECT_EQ(classic::videoTemplateFamilyKey(link), c.key) << c.name;
    }
}

TEST(LinkClassifier, LowerCasingTouchesOnlyAsciiLetters)
{
    EXPECT_EQ(classic::asciiLower("AbC_\xC3\x89.WAV"), "abc_\xC3\x89.wav");
    EXPECT_EQ(classic::fileExtension("a.b.Wav"), ".Wav");
    EXPECT_EQ(classic::fileStem("a.b.Wav"), "a.b");
    EXPECT_EQ(classic::fileStem(".hidden"), ".hidden");
}

TEST(LinkClassifier, FamilyKeyFromTwoMeaningfulFoldersAndTheNamePattern)
{
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        // Card folders are passed over on Windows and POSIX paths alike.
        {"D:\\Shoot\\Cam A\\PRIVATE\\M4ROOT\\CLIP\\C0001.MP4", "shoot/cam a|c#.mp#"},
        {"D:\\Shoot\\Cam A\\PRIVATE\\M4ROOT\\CLIP\\C0003.MP4", "shoot/cam a|c#.mp#"},
        {"/media/Shoot/Cam A/PRIVATE/M4ROOT/CLIP/C0001.MP4", "shoot/cam a|c#.mp#"},
        {"D:/Shoot\\Cam A/CLIP\\C0001.MP4", "shoot/cam a|c#.mp#"},  // mixed separators
        {"/media/Shoot/Cam B/PRIVATE/M4ROOT/CLIP/C0001.MP4", "shoot/cam b|c#.mp#"},
        {"/a/Day1/Sound/ZOOM0012.WAV", "day1/sound|zoom#.wav"},  // only the nearest two
        {"/Day1/CamA/Clips/A001_C01-x.mov", "day1/cama|a#_c#-x.mov"},
        // The top of the path: a drive or the POSIX root holds no folder name.
        {"D:\\C0001.MP4", "c#.mp#"},
        {"D:\\CLIP\\C0001.MP4", "c#.mp#"},
        {"/C0001.MP4", "c#.mp#"},
        {"C0001.MP4", "c#.mp#"},
        {"D:\\Shoot\\C0001.MP4", "shoot|c#.mp#"},
        // Other bytes are dropped and end a digit run; a name of them leaves the folders.
        {"/x/Cam/Take 1+2.wav", "x/cam|take##.wav"},
        {"/x/Cam/12 34", "x/cam|##"},
        {"/x/Cam/+ ", "x/cam"},
        {"/x/Cam/Caf\xC3\xA9" "01.WAV", "x/cam|caf#.wav"},
        {"/x/AUDIO/VIDEO/Stream/BDMV/card/SDCARD/Untitled/MISC/XDCAM/c.wav", "x|c.wav"},
    };
    for (const auto& c : cases) {
        Project project;
        MediaLink* link = project.linkForFile(project.addMediaFile(c.path));
        EXPECT_EQ(classic::linkFamilyKey(link), c.key) << c.path;
    }
    Project project;
    EXPECT_EQ(classic::linkFamilyKey(nullptr), "");
    EXPECT_EQ(classic::linkFamilyKey(project.addMediaLink(nullptr)), "");
}
