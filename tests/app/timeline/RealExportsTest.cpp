/*
 * Reads stored timeline exports through XmlTimelineParser::parseFile and compares the snapshots
 * with values fixed for those files, such as name, frame rate, track labels and clip count.
 * expectConsistent adds the rules that hold whatever the file, such as tracks and clips agreeing
 * with one another. The last test makes its own files in a temporary folder to show that content
 * decides the format and that broken input gives a snapshot without clips. The expected numbers
 * belong to the data files and change with them.
 */
#include "timeline/TimelineParsers.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QString exportPath(const char* name)
{
    // The folder macro must expand to a quoted string, as it is joined to the neighbouring literal
    // at compile time.
    return QStringLiteral(TARVELO_TEST_DATA_DIR "/timelines/") + QString::fromLatin1(name);
}

QStringList labels(TimelineSnapshot const& s)
{
    QStringList r;
    for (TimelineTrack const& t : s.tracks)
        r << t.label;
    return r;
}

// What every snapshot a reader returns must hold.
void expectConsistent(TimelineSnapshot const& s)
{
    QSet<QString> keys;
    qsizetype covered = 0;
    for (TimelineTrack const& t : s.tracks) {
        EXPECT_FALSE(keys.contains(t.kind + QString::number(t.trackIndex)));
        keys.insert(t.kind + QString::number(t.trackIndex));
        EXPECT_TRUE(t.color.isValid());
        for (int32_t i : t.clipIndices) {
            // These assertions guard the at() calls below; on failure they leave this function,
            // while the calling test runs on.
            ASSERT_GE(i, 0);
            ASSERT_LT(i, s.clips.size());
            EXPECT_EQ(s.clips.at(i).kind, t.kind);
            EXPECT_EQ(s.clips.at(i).trackIndex, t.trackIndex);
        }
        covered += t.clipIndices.size();
    }
    // A clip that no track lists leaves the sum short of the clip count.
    EXPECT_EQ(covered, s.clips.size());
    int64_t maxEnd = 0;
    for (TimelineClip const& c : s.clips) {
        EXPECT_GE(c.start, 0);
        EXPECT_GT(c.end, c.start);
        EXPECT_TRUE(c.color.isValid());
        EXPECT_FALSE(c.mediaPath.contains(QLatin1Char('\\')));
        EXPECT_FALSE(c.mediaPath.startsWith(QLatin1String("//")));
        maxEnd = std::max(maxEnd, c.end);
    }
    // The length is the largest clip end, which is 0 for a snapshot without clips.
    EXPECT_EQ(s.durationFrames, maxEnd);
}

TEST(RealExports, PremiereXmeml)
{
    TimelineSnapshot const s = XmlTimelineParser::parseFile(exportPath("xmeml_premiere_otio_example.xml"));
    expectConsistent(s);
    EXPECT_EQ(s.name, QStringLiteral("sc01_sh010_layerA"));
    EXPECT_DOUBLE_EQ(s.fps, 30.0);
    EXPECT_EQ(labels(s), (QStringList{"V1", "V2", "V3", "V4", "A1", "A2", "A3", "A4"}));
    EXPECT_EQ(s.clips.size(), 14);
    QSet<QString> ids;
    for (TimelineClip const& c : s.clips)
        ids.insert(c.id);
    // Clip items of the nested sequences and the one that starts at -1 beside a transition are not shown.
    for (const char* hidden : {"clipitem-6", "clipitem-7", "clipitem-8", "clipitem-9", "clipitem-12"})
        EXPECT_FALSE(ids.contains(QString::fromLatin1(hidden))) << hidden;
    for (TimelineClip const& c : s.clips) {
        if (c.id == QLatin1String("clipitem-14")) {
            // Its file element only names an earlier file by id.
            EXPECT_EQ(c.mediaPath, QStringLiteral("D:/media/sc01_sh010_anim.mov"));
            EXPECT_EQ(c.kind, QStringLiteral("audio"));
            EXPECT_EQ(c.start, 536);
            EXPECT_EQ(c.end, 636);
        }
        if (c.id == QLatin1String("clipitem-4")) {
            // 322 plus a duration of 400 gives the end 722.
            EXPECT_EQ(c.start, 322);
            EXPECT_EQ(c.end, 722); // end -1 beside a transition: start + duration
        }
    }
}

TEST(RealExports, ResolveXmeml)
{
    TimelineSnapshot const s = XmlTimelineParser::parseFile(exportPath("xmeml_resolve_export.xml"));
    expectConsistent(s);
    EXPECT_EQ(s.name, QStringLiteral("edit_v02 (Resolve)"));
    EXPECT_DOUBLE_EQ(s.fps, 24.0);
    EXPECT_EQ(labels(s), (QStringList{"V1", "V2", "V3", "V4", "V5", "A1", "A2"}));
    EXPECT_EQ(s.clips.size(), 16);
    EXPECT_EQ(s.durationFrames, 784);
    int withMedia = 0;
    for (TimelineClip const& c : s.clips) {
        EXPECT_NE(c.id, QStringLiteral("203_04_shot_39a.mov 0")); // starts at -1
        if (!c.mediaPath.isEmpty()) {
            ++withMedia;
            EXPECT_TRUE(c.mediaPath.startsWith(QLatin1String("D:/Perry/NKPG/fcp7xml-to-ue/"))) << qPrintable(c.mediaPath);
        }
    }
    EXPECT_EQ(withMedia, 15); // all but the generated title
}

} // namespace

namespace {

TEST(RealExports, FcpxmlThroughTheEngineReader)
{
    struct Case {
        const char* file;
        const char* name;
        double fps;
        int clips;
        // In display order. A lone V2 shows that numbers are not closed up over a video track
        // without clips.
        QStringList labels;
    };
    // Each lane is a track of its own; the sync clip's connected clip is on lane 1.
    for (Case const& c : {Case{"fcpxml_1.8_otio_project.fcpxml", "OpenTimeline_Project", 30, 16,
                               {"V1", "V2", "V3", "A1", "A2", "A3"}},
                          Case{"fcpxml_1.11_audio_only.fcpxml", "Audio Only_01", 23.976, 5, {"A1"}},
                          Case{"fcpxml_1.11_syncclip_double_system.fcpxml", "SyncClipRoles2", 25, 1, {"V2"}}}) {
        TimelineSnapshot const s = XmlTimelineParser::parseFile(exportPath(c.file));
        expectConsistent(s);
        EXPECT_EQ(s.name, QString::fromLatin1(c.name)) << c.file;
        // The tolerance lets a rate of 24000/1001 = 23.97602... pass as 23.976.
        EXPECT_NEAR(s.fps, c.fps, 1e-3) << c.file;
        EXPECT_EQ(s.clips.size(), c.clips) << c.file;
        EXPECT_EQ(labels(s), c.labels) << c.file;
    }

    TimelineSnapshot const audio = XmlTimelineParser::parseFile(exportPath("fcpxml_1.11_audio_only.fcpxml"));
    // at(0) needs a clip to be there, so an empty result ends the test here.
    ASSERT_FALSE(audio.clips.isEmpty());
    EXPECT_TRUE(audio.clips.at(0).audioOnly);
    EXPECT_TRUE(audio.clips.at(0).mediaPath.endsWith(QLatin1String("/Original Media/Forest Day.caf")));
    // Original Media tells no source, so the audio-only track falls back to Recorder.
    EXPECT_EQ(audio.tracks.at(0).name, QStringLiteral("Recorder"));
}

TEST(RealExports, FcpxmlIsToldByContentNotByName)
{
    // The synced result of an FCPXML timeline is always written to a ".xml" file.
    QTemporaryDir dir;
    QString const synced = dir.filePath(QStringLiteral("tarvelo-result.xml"));
    ASSERT_TRUE(QFile::copy(exportPath("fcpxml_1.8_otio_project.fcpxml"), synced));
    // The copy must give the same 16 clips as the original, though .xml is also the suffix of the
    // xmeml exports.
    EXPECT_EQ(XmlTimelineParser::parseFile(synced).clips.size(), 16);

    // A broken FCPXML file reads as holding nothing.
    QString const broken = dir.filePath(QStringLiteral("broken.fcpxml"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text stops inside an attribute, so the XML is not well-formed.
    f.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.8\"><resources><asset id=");
    // Closing writes the buffered bytes out before the parser opens the file.
    f.close();
    TimelineSnapshot const s = XmlTimelineParser::parseFile(broken);
    EXPECT_TRUE(s.clips.isEmpty());
    // 24 is the rate a snapshot has when nothing could be read.
    EXPECT_DOUBLE_EQ(s.fps, 24.0);
}

} // namespace
