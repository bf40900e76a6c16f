/*
 * Builds a small project in memory, has the engine write a stage dump of it into a temporary
 * folder, and parses that JSON back into a snapshot that must show the same clips. The project is
 * laid out so that the round trip has to drop an empty track, fold a second channel item, carry
 * quotes, a tab and UTF-8 text, and leave out a second sequence. Everything is added to the
 * project before the engine dumps it.
 */
#include "timeline/TimelineParsers.h"

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The source range has the same length as the timeline range but begins at 3, so a mix-up of in
// and start shows: a length of 2000 gives out 2003. Without a file the clip gets no media link, as
// for the title.
Clip* addClip(Project& project, Track* track, MediaType type, const char* name, const char* xmlId, int start,
              int length, MediaFile* file)
{
    Clip* c = project.addClip(Clip::create(type));
    track->clips.push_back(c);
    c->name = name;
    c->xmlClipId = xmlId;
    c->start = start;
    c->length = length;
    c->in = 3;
    c->out = 3 + length;
    if (file)
        c->mediaLink = project.linkForFile(file);
    return c;
}

// A dump written by the engine host reads back to the project's clips.
TEST(StageDumpRoundTrip, HostDumpReadsBackToTheSameClips)
{
    QTemporaryDir dir;
    Project project;
    MediaFile* cam = project.addMediaFile("/media/A Cam/CLIP/A001.MXF");
    MediaFile* rec = project.addMediaFile("/media/Zoom H6/Caf\xC3\xA9 \"take\".WAV");
    Sequence* seq = project.addSequence("Day \"1\"\tmain");
    seq->fps = 24000.0 / 1001.0;
    // Differs on purpose from the last clip end, 37 + 2000 = 2037, which is the length the
    // snapshot has to report.
    seq->duration = 5000;
    VideoTrack* v1 = seq->addVideoTrack();
    seq->addVideoTrack(); // empty: no display track
    VideoTrack* v3 = seq->addVideoTrack();
    AudioTrack* a1 = seq->addAudioTrack();
    AudioTrack* a2 = seq->addAudioTrack();
    AudioTrack* a3 = seq->addAudioTrack();
    addClip(project, v1, MediaTypeVideo, "A001.MXF", "clipitem-1", 0, 480, cam);
    addClip(project, v3, MediaTypeVideo, "Title", "", 100, 50, nullptr);
    addClip(project, a1, MediaTypeAudio, "A001.MXF", "clipitem-2", 0, 480, cam);
    addClip(project, a2, MediaTypeAudio, "A001.MXF", "clipitem-3", 0, 480, cam); // second channel item
    addClip(project, a3, MediaTypeAudio, "Caf\xC3\xA9 \"take\".WAV", "clipitem-4", 37, 2000, rec);
    project.addSequence("Second"); // only the first sequence is shown

    SynchroSettings settings;
    // Only the name is built here; the folder does not exist until the engine dumps into it.
    settings.stageDumpDir = QDir(dir.path()).filePath(QStringLiteral("dumps")).toStdString();
    SynchroEngine host(settings, &project);
    host.dumpStageState("rules: placer");

    // The first dump gets the number 00, and the colon and blank of the stage name become one
    // underscore.
    TimelineSnapshot const s = StageDumpParser::parseFile(QDir(dir.path()).filePath(QStringLiteral("dumps/00_rules_placer.json")));
    EXPECT_EQ(s.name, QStringLiteral("Day \"1\"\tmain"));
    // 24000/1001 is about 23.976024, so this tolerance passes only if the rate was rounded to
    // three decimals on the way.
    EXPECT_NEAR(s.fps, 23.976, 1e-9);
    EXPECT_EQ(s.durationFrames, 2037);
    ASSERT_EQ(s.clips.size(), 4); // the stereo pair folds into one clip
    QStringList labels;
    for (TimelineTrack const& t : s.tracks)
        labels << t.label;
    // Video tracks keep their numbers, so V3 stays V3 beside the empty V2, while audio tracks are
    // numbered again after the fold and the third becomes A2.
    EXPECT_EQ(labels, (QStringList{"V1", "V3", "A1", "A2"}));

    TimelineClip const& title = s.clips.at(1);
    EXPECT_EQ(title.name, QStringLiteral("Title"));
    // The title has no XML clip id, so its name stands in.
    EXPECT_EQ(title.id, QStringLiteral("Title"));
    EXPECT_EQ(title.trackIndex, 2);
    EXPECT_TRUE(title.mediaPath.isEmpty());
    EXPECT_EQ(title.start, 100);
    EXPECT_EQ(title.end, 150);

    TimelineClip const& take = s.clips.at(3);
    EXPECT_EQ(take.name, QString::fromUtf8("Caf\xC3\xA9 \"take\".WAV"));
    EXPECT_EQ(take.id, QStringLiteral("clipitem-4"));
    EXPECT_EQ(take.kind, QStringLiteral("audio"));
    EXPECT_EQ(take.trackIndex, 1); // renumbered after the fold
    EXPECT_EQ(take.mediaPath, QString::fromUtf8("/media/Zoom H6/Caf\xC3\xA9 \"take\".WAV"));
    EXPECT_EQ(take.start, 37);
    EXPECT_EQ(take.end, 2037);
    EXPECT_EQ(take.duration, 2000);
    EXPECT_EQ(take.in, 3);
    EXPECT_EQ(take.out, 2003);
    EXPECT_TRUE(take.audioOnly);
    EXPECT_EQ(s.tracks.at(0).name, QStringLiteral("Camera A"));
    // No track name is set in the project; this one has to come from the folder in the media path.
    EXPECT_EQ(s.tracks.at(3).name, QStringLiteral("Zoom H6"));
}

} // namespace
