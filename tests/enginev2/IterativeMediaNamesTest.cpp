/*
 * Checks what is read out of a media link through its file name, length and video flag: a camera
 * family key, a lower-case extension, two kinds of audio recording, and name equality. Table rows
 * build a fresh shoot holding one link, so no row depends on another. Null links, and for the two
 * string helpers a link without a file, must give an empty string or false.
 */
#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "enginev2/IterativeMediaNames.h"

using namespace engine_v2::iterative;
using tarvelo::test::IterativeShoot;

TEST(IterativeMediaNames, FamilyKeyAndExtensionOfNames)
{
    struct Case {
        const char* name;
        const char* key;
        const char* extension;
    };
    // The key keeps at most three digits: C0001 and C0005 share c000, C2020001 and C202 share
    // c202, and C20 shows that two digits are enough. The extension starts at the last dot, so
    // take.1.Mp3 gives .mp3, but a dot that opens the name starts none.
    const Case cases[] = {
        {"C0001.MP4", "c000", ".mp4"},
        {"C2020001.MP4", "c202", ".mp4"},
        {"C202.MP4", "c202", ".mp4"},
        {"C20.MP4", "c20", ".mp4"},
        {"C12.MP4", "c12", ".mp4"},
        {"C0005.WAV", "c000", ".wav"},  // kind and extension are not looked at
        {"C.MP4", "", ".mp4"},
        {"C1", "", ""},
        {"c0001.mp4", "", ".mp4"},      // no case folding
        {"A001.MP4", "", ".mp4"},
        {"CAM1.MP4", "", ".mp4"},
        {"archive.tar.WAV", "", ".wav"},
        {"take.1.Mp3", "", ".mp3"},
        {"ends.", "", "."},
        {".mp3", "", ""},
        {"noextension", "", ""},
    };
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* link = shoot.media(c.name, 10.0, true);
        EXPECT_EQ(videoFamilyKey(link), c.key) << c.name;
        EXPECT_EQ(lowerExtension(link), c.extension) << c.name;
    }
    EXPECT_EQ(videoFamilyKey(nullptr), "");
    EXPECT_EQ(lowerExtension(nullptr), "");
    MediaLink bare(nullptr);
    EXPECT_EQ(videoFamilyKey(&bare), "");
    EXPECT_EQ(lowerExtension(&bare), "");
}

TEST(IterativeMediaNames, BedsAndHandheldRecordings)
{
    struct Case {
        const char* name;
        double seconds;
        bool video;
        bool mp3Bed;
        bool handheld;
    };
    // The length limit is inclusive: 900.0 seconds passes, 899.9 does not. A zoom or rec prefix
    // rules a wav out in either letter case. An mp3 is a bed at 10 seconds as well as at 1200,
    // unless it has video.
    const Case cases[] = {
        {"Lecture.wav", 900.0, false, false, true},
        {"Lecture.wav", 899.9, false, false, false},
        {"Interview.WAV", 1200.0, false, false, true},
        {"zoom_lecture.wav", 1200.0, false, false, false},
        {"Rec_lecture.wav", 1200.0, false, false, false},
        {"REC00012.WAV", 1200.0, false, false, false},
        {"talk_zoom_rec.wav", 1200.0, false, false, true},  // prefixes only
        {"Lecture.wav", 1200.0, true, false, false},
        {"Song.mp3", 1200.0, false, true, false},
        {"Song.MP3", 10.0, false, true, false},
        {"Clip.mp3", 10.0, true, false, false},
        {"Song.mp4", 10.0, false, false, false},
    };
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* link = shoot.media(c.name, c.seconds, c.video);
        EXPECT_EQ(isMp3Bed(link), c.mp3Bed) << c.name << " " << c.seconds;
        EXPECT_EQ(isHandheldLongWav(link), c.handheld) << c.name << " " << c.seconds;
    }
    EXPECT_FALSE(isMp3Bed(nullptr));
    EXPECT_FALSE(isHandheldLongWav(nullptr));
}

TEST(IterativeMediaNames, SameMediaName)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("C0001.MP4", 10.0, true);
    MediaLink* b = shoot.media("C0002.MP4", 10.0, true);
    // Built outside the project, and declared before the links that point at them. The folder is
    // ignored in the comparison, letter case is not.
    MediaFile otherFolder("/elsewhere/C0001.MP4");
    MediaLink sameName(&otherFolder);
    MediaFile lower("/elsewhere/c0001.MP4");
    MediaLink lowerName(&lower);
    MediaFile emptyA(""), emptyB("");
    MediaLink unnamedA(&emptyA), unnamedB(&emptyB);

    EXPECT_TRUE(sameMediaName(a, a));
    EXPECT_TRUE(sameMediaName(a, &sameName));
    EXPECT_FALSE(sameMediaName(a, b));
    EXPECT_FALSE(sameMediaName(a, &lowerName));
    // Two empty names are equal strings, yet must not count as the same media.
    EXPECT_FALSE(sameMediaName(&unnamedA, &unnamedB));
    EXPECT_FALSE(sameMediaName(a, nullptr));
    EXPECT_FALSE(sameMediaName(nullptr, nullptr));
}
