/*
 * Pins down how clips and tracks get their display names and colours. Names come from telling
 * folders in the media path, colours from a palette entry in a bright or a muted shade. The
 * snapshot tests build clips and tracks by hand, then run applyTrackAppearance, which writes its
 * results into the same snapshot. Colour groups are numbered in order of first use by the clips,
 * so inserting or reordering a clip in a test shifts the expected hues.
 */
#include "timeline/TimelineMarking.h"
#include "timeline/TrackAppearance.h"

#include <gtest/gtest.h>

namespace {

struct SourceCase {
    const char* path;
    const char* name;
};

class SourceName : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceName, FromTheInnermostTellingFolder)
{
    EXPECT_EQ(prettySourceName(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().name))
        << GetParam().path;
}

// Folders such as CLIP or DCIM say nothing, so the search goes outward: in D:/Shoot/A
// Cam/CLIP/A001.MXF it passes CLIP and stops at A Cam. The near misses fix the limits: camera
// letters reach D but not E, Recorder_02 counts but Record does not, and Camera Left is kept while
// the longer phrase after Camera is not. Backslashes and %20 are read as separators and spaces.
INSTANTIATE_TEST_SUITE_P(
    Folders, SourceName,
    ::testing::Values(SourceCase{"D:/Shoot/A Cam/CLIP/A001.MXF", "Camera A"},
                      SourceCase{"/x/B_camera/b.mov", "Camera B"},
                      SourceCase{"/x/c-cams/c.mov", "Camera C"},
                      SourceCase{"/x/D Camera/d.mov", "Camera D"},
                      SourceCase{"/x/E Cam/e.mov", ""},
                      SourceCase{"/x/2nd Shooter Card/f.mov", "2nd Shooter"},
                      SourceCase{"/x/Second shooter/f.mov", "2nd Shooter"},
                      SourceCase{"/x/2nd Unit/f.mov", ""},
                      SourceCase{"/x/Camera Left/g.mov", "Camera Left"},
                      SourceCase{"/x/Camera from the balcony/g.mov", ""},
                      SourceCase{"/x/REC/h.wav", "Recorder"},
                      SourceCase{"/x/Recorder_02/h.wav", "Recorder"},
                      SourceCase{"/x/Record/h.wav", ""},
                      SourceCase{"D:/Day1/Zoom H6/ZOOM0001.WAV", "Zoom H6"},
                      SourceCase{"/x/Sound/AUDIO FILES/i.wav", "Sound"},
                      SourceCase{"/x/Lav mics/j.wav", "Lav mics"},
                      SourceCase{"/x/DJI Mic/k.wav", "DJI Mic"},
                      SourceCase{"C:\\Footage\\A%20Cam\\DCIM\\l.mov", "Camera A"},
                      SourceCase{"/Camera B/PRIVATE/M4ROOT/CLIP/m.mp4", "Camera B"},
                      SourceCase{"bare.wav", ""},
                      SourceCase{"/Zoom/zoom.wav", "Zoom"},
                      SourceCase{"", ""}));

TEST(Palette, HuesAndShades)
{
    // Both shades share the hue of the entry; the muted one lowers saturation from 130 to 90 and
    // value from 205 to 168.
    EXPECT_EQ(paletteColor(0, false), QColor::fromHsv(210, 130, 205));
    EXPECT_EQ(paletteColor(0, true), QColor::fromHsv(210, 90, 168));
    EXPECT_EQ(paletteColor(15, false), QColor::fromHsv(310, 130, 205));
    EXPECT_EQ(paletteColor(16, false), paletteColor(0, false));
    // A negative index must not reach outside the table: -3 gives hue 338, the same hue that group
    // 3 gets in the grouping test.
    EXPECT_EQ(paletteColor(-3, true), QColor::fromHsv(338, 90, 168));

    TimelineClip c;
    c.kind = QStringLiteral("video");
    c.trackIndex = 2;
    EXPECT_EQ(colorForClip(c), QColor::fromHsv(168, 130, 205));
    c.kind = QStringLiteral("audio");
    // Audio is shifted by 8 entries, so track 2 takes entry 8 + 2 = 10, hue 190, and not the hue
    // 168 of video track 2.
    EXPECT_EQ(colorForClip(c), QColor::fromHsv(190, 90, 168));
    c.kind = QStringLiteral("Audio"); // not exactly "audio": offset 8, video shade
    EXPECT_EQ(colorForClip(c), QColor::fromHsv(190, 130, 205));
}

TimelineClip clip(const char* kind, int track, const char* path, const char* name = "")
{
    TimelineClip c;
    c.kind = QString::fromLatin1(kind);
    c.trackIndex = track;
    c.mediaPath = QString::fromUtf8(path);
    c.name = QString::fromUtf8(name);
    c.start = 0;
    c.end = 10;
    return c;
}

// The indices are positions in the snapshot's clip list, so that list and these numbers have to
// change together.
TimelineTrack track(const char* kind, int index, QList<int32_t> clips)
{
    TimelineTrack t;
    t.kind = QString::fromLatin1(kind);
    t.trackIndex = index;
    t.clipIndices = clips;
    return t;
}

TEST(TrackAppearance, GroupsColoursByMediaFileAndAudioOnlyByTrack)
{
    TimelineSnapshot s;
    s.clips = {clip("video", 0, "D:/Shoot/A Cam/CLIP/A001.MXF"),         // 0: group 0
               clip("audio", 0, "D:/Shoot/A Cam/CLIP/A001.MXF"),         // 1: group 0, linked audio
               clip("audio", 1, "D:/Day1/Zoom H6/ZOOM0001.WAV"),         // 2: group 1 "a:1"
               clip("audio", 1, "D:/Day1/Zoom H6/ZOOM0002.WAV"),         // 3: same track, same group
               clip("audio", 2, "D:/Day1/Lav/LAV01.WAV"),                // 4: group 2 "a:2"
               clip("video", 1, "")};                                    // 5: group 3 "m:"
    s.tracks = {track("video", 0, {0}), track("video", 1, {5}), track("audio", 0, {1}),
                track("audio", 1, {2, 3, 99}), track("audio", 2, {4}), track("audio", 3, {}),
                track("video", 4, {})};
    applyTrackAppearance(s);

    // Clip 1 is audio, but video clip 0 uses the same file, so it counts as camera audio and
    // shares the colour; the file of clip 2 is on no video clip.
    EXPECT_FALSE(s.clips.at(0).audioOnly);
    EXPECT_FALSE(s.clips.at(1).audioOnly);
    EXPECT_TRUE(s.clips.at(2).audioOnly);
    EXPECT_EQ(s.clips.at(0).color, QColor::fromHsv(210, 130, 205));
    EXPECT_EQ(s.clips.at(1).color, QColor::fromHsv(210, 130, 205));
    EXPECT_EQ(s.clips.at(2).color, QColor::fromHsv(32, 90, 168));
    EXPECT_EQ(s.clips.at(3).color, s.clips.at(2).color);
    EXPECT_EQ(s.clips.at(4).color, QColor::fromHsv(168, 90, 168));
    // An empty path still forms a group of its own, the fourth here, hence entry 3.
    EXPECT_EQ(s.clips.at(5).color, QColor::fromHsv(338, 130, 205));

    EXPECT_EQ(s.tracks.at(0).name, QStringLiteral("Camera A"));
    EXPECT_EQ(s.tracks.at(0).color, s.clips.at(0).color);
    EXPECT_FALSE(s.tracks.at(0).audioOnly);
    EXPECT_EQ(s.tracks.at(1).name, QString());
    EXPECT_EQ(s.tracks.at(2).name, QStringLiteral("Camera A"));
    EXPECT_FALSE(s.tracks.at(2).audioOnly);
    EXPECT_EQ(s.tracks.at(3).name, QStringLiteral("Zoom H6")); // the invalid index 99 is skipped
    EXPECT_TRUE(s.tracks.at(3).audioOnly);
    EXPECT_EQ(s.tracks.at(3).color, s.clips.at(2).color);
    EXPECT_EQ(s.tracks.at(4).name, QStringLiteral("Lav"));
    // Tracks without clips: audio is audio-only "Recorder" in the muted default, video bright and unnamed.
    EXPECT_TRUE(s.tracks.at(5).audioOnly);
    EXPECT_EQ(s.tracks.at(5).name, QStringLiteral("Recorder"));
    // Entry 0 is used although the track's index is 3, which would give hue 338.
    EXPECT_EQ(s.tracks.at(5).color, QColor::fromHsv(210, 90, 168));
    EXPECT_FALSE(s.tracks.at(6).audioOnly);
    EXPECT_EQ(s.tracks.at(6).name, QString());
    EXPECT_EQ(s.tracks.at(6).color, QColor::fromHsv(210, 130, 205));
}

TEST(TrackAppearance, TrackNamesByMajorityAndRecorderFallback)
{
    TimelineSnapshot s;
    s.clips = {clip("audio", 0, "/a/Zoom F8/1.wav"), clip("audio", 0, "/a/REC/2.wav"),
               clip("audio", 0, "/a/REC/3.wav"), clip("audio", 1, "/a/misc/4.wav"),
               clip("video", 0, "/a/misc/5.mov"), clip("audio", 2, "/a/misc/5.mov")};
    // Clip 5 plays the same file as video clip 4, which keeps audio track 2 from being audio only.
    s.tracks = {track("audio", 0, {0, 1, 2}), track("audio", 1, {3}), track("video", 0, {4}),
                track("audio", 2, {5})};
    applyTrackAppearance(s);
    // Two clips vote for Recorder and one for Zoom F8, so the majority wins over the first clip.
    EXPECT_EQ(s.tracks.at(0).name, QStringLiteral("Recorder"));
    EXPECT_EQ(s.tracks.at(1).name, QStringLiteral("Recorder")); // audio only, no telling folder
    EXPECT_EQ(s.tracks.at(2).name, QString());
    EXPECT_EQ(s.tracks.at(3).name, QString()); // camera audio: not audio only, no name
    EXPECT_FALSE(s.tracks.at(3).audioOnly);
}

TEST(MediaStem, FromPathOrName)
{
    EXPECT_EQ(mediaStem(clip("audio", 0, "/m/A Cam/A001.MOV")), QStringLiteral("a001"));
    EXPECT_EQ(mediaStem(clip("audio", 0, "/m/archive.tar.gz")), QStringLiteral("archive.tar"));
    EXPECT_EQ(mediaStem(clip("audio", 0, "/m/NOEXT")), QStringLiteral("noext"));
    EXPECT_EQ(mediaStem(clip("audio", 0, "", "Take.2.wav")), QStringLiteral("take.2"));
    // A dot at the very start begins no suffix, so the name stays whole and the stem is not empty.
    EXPECT_EQ(mediaStem(clip("audio", 0, "", ".wav")), QStringLiteral(".wav"));
    EXPECT_EQ(mediaStem(clip("audio", 0, "", "")), QString());
}

} // namespace
