/*
 * Feeds xmeml timelines to the XmlFcp7 reader and checks the model it builds in a Project:
 * sequences, tracks, clips, media files and the links between them. Two tests read whole export
 * files, and the rest write small inline documents to a temporary file, or call the rate parser
 * directly, to pin down defaults and edge cases. The reader is given the Project's address first
 * and fills it during the read, so each check walks from the project through sequence and track to
 * a clip, then over its media link to the file. Clips that use the same file are expected to share
 * one link, which is why links are compared by pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "tests/support/TempDir.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/XmlFcp7.h"

namespace {

// Null covers three cases here: no clip, a clip without a media link, and a link without a file.
// Tests therefore assert on the result before they read its fields.
const MediaFile* fileOf(const Clip* clip) {
    return clip && clip->mediaLink ? clip->mediaLink->mediaFile : nullptr;
}

// The cast gives null for a null clip as well as for one that is not an AudioClip, so a non-null
// result also proves that the reader created the audio type.
const AudioClip* audioOf(const Clip* clip) {
    return dynamic_cast<const AudioClip*>(clip);
}

// Gives one count per track in track order. An empty track still adds a 0, so a comparison checks
// the number of tracks as well as their contents.
std::vector<size_t> clipCounts(const Sequence& seq, bool video) {
    std::vector<size_t> counts;
    if (video)
        for (const auto& t : seq.videoTracks)
            counts.push_back(t->clips.size());
    else
        for (const auto& t : seq.audioTracks)
            counts.push_back(t->clips.size());
    return counts;
}

// Reads an xmeml text written into a temporary file.
class XmemlText : public ::testing::Test {
protected:
    // Each call uses the same file name, reader and project, so a second read within one test
    // starts from whatever the first one left behind.
    bool readXml(const std::string& xml) {
        path = dir.file("in.xml");
        xmltest::writeText(path, xml);
        return reader.read(path);
    }
    // The at() calls throw on a bad index, which makes the test fail with an exception instead of
    // reading past the end of a track.
    Clip* clipAt(size_t seq, bool video, size_t track, size_t index) {
        Sequence* s = project.sequences.at(seq).get();
        return video ? s->videoTracks.at(track)->clips.at(index) : s->audioTracks.at(track)->clips.at(index);
    }

    // Order matters: members are built top down and destroyed bottom up, so the project exists
    // before the reader takes its address and outlives it.
    tarvelo::test::TempDir dir{"xmeml_read"};
    std::string path;
    Project project;
    XmlFcp7 reader{&project};
};

TEST(XmemlFixtures, ResolveExport) {
    Project project;
    XmlFcp7 reader(&project);
    // Created before the read so that the messages of the read can be checked afterwards.
    xmltest::LogCapture log;
    const std::string path = xmltest::timelinePath("xmeml_resolve_export.xml");
    ASSERT_TRUE(reader.read(path));
    EXPECT_TRUE(log.has("[INF] Read 1 sequence(s) with 11 media file(s) from " + path));
    EXPECT_TRUE(log.withTag("[ERR]").empty());

    // An assert rather than an expect, because the next line indexes the vector and must not run
    // when it is empty.
    ASSERT_EQ(project.sequences.size(), 1u);
    const Sequence& seq = *project.sequences[0];
    EXPECT_EQ(seq.name, "edit_v02 (Resolve)");
    EXPECT_TRUE(seq.hasRate);
    EXPECT_DOUBLE_EQ(seq.fps, 24.0);
    EXPECT_FALSE(seq.ntsc);
    EXPECT_EQ(seq.duration, 783);
    EXPECT_EQ(seq.startTimecode.toString(), "01:00:00:00");
    EXPECT_TRUE(seq.hasVideoFormat);
    EXPECT_EQ(seq.width, 1920);
    EXPECT_EQ(seq.height, 1080);
    EXPECT_FALSE(seq.hasAudioFormat);
    // The tracks add up to the project total: 3+2+1+4+2 = 12 video clips and 3+2+0 = 5 audio clips
    // make 17.
    EXPECT_EQ(clipCounts(seq, true), (std::vector<size_t>{3, 2, 1, 4, 2}));
    EXPECT_EQ(clipCounts(seq, false), (std::vector<size_t>{3, 2, 0}));
    EXPECT_EQ(project.clips.size(), 17u);
    EXPECT_EQ(project.mediaFiles.size(), 11u);
    // One link per media file, not per clip: 17 clips share 11 links.
    EXPECT_EQ(project.mediaLinks.size(), 11u);

    // First video clip: a movie with its full file block.
    const Clip* v = seq.videoTracks[0]->clips[0];
    EXPECT_EQ(v->mediaType, MediaTypeVideo);
    EXPECT_EQ(v->name, "203_04_shot_31a.mov");
    EXPECT_EQ(v->xmlClipId, "203_04_shot_31a.mov 0");
    EXPECT_TRUE(v->enabled);
    EXPECT_EQ(v->start, 0);
    // The length on the timeline equals the used source range, 229 - 90 = 139, while the source
    // duration stays at the full 229.
    EXPECT_EQ(v->length, 139);
    EXPECT_EQ(v->in, 90);
    EXPECT_EQ(v->out, 229);
    EXPECT_EQ(v->sourceDuration, 229);
    EXPECT_EQ(v->xmlDuration, 229);
    EXPECT_DOUBLE_EQ(v->rate, 24.0);
    EXPECT_EQ(v->trackIndex, 0);
    const MediaFile* f = fileOf(v);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->path, "D:/Perry/NKPG/fcp7xml-to-ue/from_UE/203_04_shot_31a.mov");
    EXPECT_EQ(f->fileName, "203_04_shot_31a.mov");
    EXPECT_TRUE(f->hasVideo);
    EXPECT_TRUE(f->hasAudio);
    EXPECT_EQ(f->video.width, 1920);
    EXPECT_EQ(f->video.height, 1080);
    EXPECT_EQ(f->audio.channels, 2);
    EXPECT_EQ(f->durationFrames, 229);
    EXPECT_EQ(f->timecodeStartFrames, 0);
    EXPECT_DOUBLE_EQ(f->timecodeFps, 24.0);

    // Its audio: a back-reference to the same file, linked both ways.
    const Clip* a = seq.audioTracks[0]->clips[0];
    EXPECT_EQ(a->xmlClipId, "203_04_shot_31a.mov 3");
    // Pointer equality matters: an equal copy of the link would not pass.
    EXPECT_EQ(a->mediaLink, v->mediaLink);
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(a->length, 139);
    ASSERT_EQ(v->links.size(), 1u);
    EXPECT_EQ(v->links[0], a);
    ASSERT_EQ(a->links.size(), 1u);
    EXPECT_EQ(a->links[0], v);
    const AudioClip* ac = audioOf(a);
    ASSERT_NE(ac, nullptr);
    EXPECT_EQ(ac->sourceTrackIndex, 1);
    EXPECT_EQ(ac->sourceChannels, 2);
    // The file has two channels, but this clip takes one. Source track 1 counts from one and the
    // channel map from zero, hence the entry 0.
    EXPECT_EQ(ac->channelLayout.kind, kLayoutKindMono);
    EXPECT_EQ(ac->channelLayout.channelMap, (std::vector<int32_t>{0}));

    // Start -1 beside a transition: start 0, length from duration.
    const Clip* t = seq.videoTracks[1]->clips[1];
    EXPECT_EQ(t->name, "203_04_shot_39a.mov");
    // The raw -1 survives in xmlStart and parseStart while start is normalized to 0. The length is
    // 425, not 660 - 0, so the end value plays no part once the start is unknown.
    EXPECT_EQ(t->xmlStart, -1);
    EXPECT_EQ(t->xmlEnd, 660);
    EXPECT_EQ(t->start, 0);
    EXPECT_EQ(t->length, 425);
    EXPECT_EQ(t->parseStart, -1);
    EXPECT_EQ(t->parseEnd, 660);

    // A still and the disabled generator without media.
    const Clip* still = seq.videoTracks[2]->clips[0];
    EXPECT_EQ(still->name, "scene_01.png");
    // In points are source frame numbers and may lie far beyond the sequence duration, here 783.
    EXPECT_EQ(still->in, 86400);
    ASSERT_NE(fileOf(still), nullptr);
    EXPECT_FALSE(fileOf(still)->hasAudio);
    EXPECT_EQ(fileOf(still)->path, "D:/Perry/NKPG/fcp7xml-to-ue/scene_burnins/scene_01.png");
    const Clip* title = seq.videoTracks[4]->clips[0];
    EXPECT_EQ(title->name, "Fusion Title");
    EXPECT_FALSE(title->enabled);
    // A generator still becomes a clip in its track, so code that walks the clips has to expect a
    // null media link.
    EXPECT_EQ(title->mediaLink, nullptr);
}

TEST(XmemlFixtures, PremiereExport) {
    Project project;
    XmlFcp7 reader(&project);
    xmltest::LogCapture log;
    const std::string path = xmltest::timelinePath("xmeml_premiere_otio_example.xml");
    ASSERT_TRUE(reader.read(path));
    EXPECT_TRUE(log.has("[INF] Read 1 sequence(s) with 6 media file(s) from " + path));

    // Nested sequences inside clip items are not timeline sequences.
    ASSERT_EQ(project.sequences.size(), 1u);
    const Sequence& seq = *project.sequences[0];
    EXPECT_EQ(seq.name, "sc01_sh010_layerA");
    EXPECT_DOUBLE_EQ(seq.fps, 30.0);
    EXPECT_FALSE(seq.ntsc);
    EXPECT_EQ(seq.duration, 636);
    EXPECT_TRUE(seq.hasVideoFormat);
    EXPECT_EQ(seq.width, 1280);
    EXPECT_EQ(seq.height, 720);
    EXPECT_DOUBLE_EQ(seq.videoFormatRate, 30.0);
    EXPECT_TRUE(seq.hasAudioFormat);
    EXPECT_EQ(seq.audioFormat.sampleRate, 48000);
    EXPECT_EQ(seq.audioFormat.bitsPerSample, 16);
    // 8 video and 14 audio clips give the 22 in the project. Clips inside nested sequences are not
    // counted.
    EXPECT_EQ(clipCounts(seq, true), (std::vector<size_t>{1, 4, 1, 2}));
    EXPECT_EQ(clipCounts(seq, false), (std::vector<size_t>{2, 2, 2, 2, 1, 1, 2, 2}));
    EXPECT_EQ(project.clips.size(), 22u);
    EXPECT_EQ(project.mediaFiles.size(), 6u);
    EXPECT_EQ(seq.audioTracks[0]->outputChannelIndex, 0);
    EXPECT_EQ(seq.audioTracks[1]->outputChannelIndex, 1);

    const Clip* v1 = seq.videoTracks[0]->clips[0];
    EXPECT_EQ(v1->xmlClipId, "clipitem-1");
    EXPECT_EQ(v1->masterClipId, "masterclip-1");
    EXPECT_EQ(v1->label2, "Iris");
    // The clip ends at 536 + 100 = 636, exactly the sequence duration.
    EXPECT_EQ(v1->start, 536);
    EXPECT_EQ(v1->length, 100);
    EXPECT_EQ(v1->out, 50);
    EXPECT_EQ(v1->sourceDuration, 100);
    // The clip keeps its own rate beside the sequence's 30. An out point of 50 at 15 fps covers
    // the same time as 100 frames at 30 fps, which matches the length.
    EXPECT_DOUBLE_EQ(v1->rate, 15.0);
    const MediaFile* f1 = fileOf(v1);
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->path, "D:/media/sc01_sh010_anim.mov");
    EXPECT_EQ(f1->video.width, 1280);
    EXPECT_DOUBLE_EQ(f1->video.fps, 30.0);
    EXPECT_EQ(f1->audio.sampleRate, 48000);
    EXPECT_EQ(f1->durationFrames, 100);
    // Links to the two audio clips of the same take, by their ids.
    ASSERT_EQ(v1->links.size(), 2u);
    EXPECT_EQ(v1->links[0]->xmlClipId, "clipitem-14");
    EXPECT_EQ(v1->links[1]->xmlClipId, "clipitem-16");

    // A back-reference by file id picks up the same link.
    const Clip* v2 = seq.videoTracks[1]->clips[0];
    EXPECT_EQ(v2->xmlClipId, "clipitem-2");
    EXPECT_EQ(v2->mediaLink, v1->mediaLink);
    // End -1 beside a transition: length from duration.
    const Clip* v4 = seq.videoTracks[1]->clips[2];
    EXPECT_EQ(v4->xmlClipId, "clipitem-4");
    EXPECT_EQ(v4->start, 322);
    // A length taken from the duration is not cut to the sequence: 322 + 400 = 722 lies past the
    // end at 636.
    EXPECT_EQ(v4->length, 400);
    // A nested sequence clip and a title have no media.
    EXPECT_EQ(seq.videoTracks[1]->clips[3]->mediaLink, nullptr);
    EXPECT_EQ(seq.videoTracks[2]->clips[0]->mediaLink, nullptr);

    // Stereo audio clips on the exploded tracks 1 and 2.
    const AudioClip* a13 = audioOf(seq.audioTracks[0]->clips[0]);
    ASSERT_NE(a13, nullptr);
    EXPECT_EQ(a13->xmlClipId, "clipitem-13");
    EXPECT_EQ(a13->channelLayout.kind, kLayoutKindStereo);
    // The map starts at the source track minus one and runs on for each channel of the layout:
    // track 1 gives {0, 1}, and track 2 below gives {1, 2}.
    EXPECT_EQ(a13->channelLayout.channelMap, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(a13->sourceTrackIndex, 1);
    const AudioClip* a15 = audioOf(seq.audioTracks[1]->clips[0]);
    ASSERT_NE(a15, nullptr);
    EXPECT_EQ(a15->channelLayout.channelMap, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(a15->sourceTrackIndex, 2);

    // A WAV recorder file with its timecode.
    const MediaFile* wav = fileOf(seq.audioTracks[2]->clips[0]);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->fileName, "sc01_placeholder.wav");
    EXPECT_FALSE(wav->hasVideo);
    EXPECT_TRUE(wav->hasAudio);
    const MediaFile* master = fileOf(seq.videoTracks[3]->clips[0]);
    ASSERT_NE(master, nullptr);
    // A start timecode of 3 seconds and 9 frames at 30 fps is stored as a frame count, 99.
    EXPECT_EQ(master->timecodeStartFrames, 3 * 30 + 9);
    EXPECT_DOUBLE_EQ(master->timecodeFps, 30.0);
}

TEST_F(XmemlText, RootMustBeXmeml) {
    xmltest::LogCapture log;
    // The text is well-formed XML, so loading succeeds and the read is refused because of the root
    // tag, before any sequence is added.
    EXPECT_FALSE(readXml("<?xml version=\"1.0\"?><fcpxml version=\"1.8\"/>"));
    EXPECT_TRUE(log.has("[ERR] Not an XMEML file (root tag: fcpxml)"));
    EXPECT_TRUE(project.sequences.empty());
}

TEST_F(XmemlText, MalformedAndEmptyFail) {
    xmltest::LogCapture log;
    EXPECT_FALSE(readXml("<xmeml><sequence></xmeml>"));
    EXPECT_FALSE(reader.inputLoaded);
    EXPECT_FALSE(readXml(""));
    EXPECT_FALSE(reader.read(dir.file("missing.xml")));
    // Mismatched tags, an empty file and a missing file each log one load error under the same
    // prefix.
    EXPECT_EQ(log.withTag("[ERR] XML load failed: ").size(), 3u);
}

TEST_F(XmemlText, SequenceDefaultsAndProjectChildren) {
    ASSERT_TRUE(readXml("<xmeml><project><children>"
                        "<sequence><media/></sequence><sequence><name>B</name></sequence>"
                        "</children></project></xmeml>"));
    ASSERT_EQ(project.sequences.size(), 2u);
    // A sequence without a name gets a generated one.
    EXPECT_EQ(project.sequences[0]->name, "Sequence 01");
    EXPECT_FALSE(project.sequences[0]->hasRate);
    // This default applies when the rate element is absent. A rate element without a usable
    // timebase gives 24 instead, as the Rates test shows.
    EXPECT_DOUBLE_EQ(project.sequences[0]->fps, 23.976);
    EXPECT_EQ(project.sequences[1]->name, "B");
}

TEST_F(XmemlText, TopLevelSequencesWinOverProjectChildren) {
    ASSERT_TRUE(readXml("<xmeml><sequence><name>Top</name></sequence>"
                        "<project><children><sequence><name>Inner</name></sequence></children></project></xmeml>"));
    // The project's children are not merged in: once a top-level sequence is found, Inner is left
    // out.
    ASSERT_EQ(project.sequences.size(), 1u);
    EXPECT_EQ(project.sequences[0]->name, "Top");
}

TEST_F(XmemlText, Rates) {
    struct Case {
        const char* rate;
        double fps;
    };
    // An ntsc value of TRUE or 1 scales the timebase by 1000/1001, so 30 becomes about 29.97, but
    // True in mixed case does not count. A timebase that is missing, not a number, zero, negative
    // or huge falls back to 24, and the scaling still applies to that fallback. Text after a
    // leading number is ignored.
    const Case cases[] = {
        {"<timebase>30</timebase><ntsc>TRUE</ntsc>", 30.0 * 1000.0 / 1001.0},
        {"<timebase>30</timebase><ntsc>True</ntsc>", 30.0},
        {"<timebase>25</timebase><ntsc>FALSE</ntsc>", 25.0},
        {"<ntsc>1</ntsc>", 24.0 * 1000.0 / 1001.0},
        {"", 24.0},
        {"<timebase>abc</timebase>", 24.0},
        {"<timebase>0</timebase>", 24.0},
        {"<timebase>nan</timebase>", 24.0},
        {"<timebase>1e300</timebase>", 24.0},
        {"<timebase>-30</timebase>", 24.0},
        {"<timebase>59.94fps</timebase>", 59.94},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        // The empty row still produces a rate element, so it tests an empty element, not an absent
        // one.
        ASSERT_TRUE(doc.load_string((std::string("<rate>") + c.rate + "</rate>").c_str()));
        EXPECT_DOUBLE_EQ(reader.parseRate(doc.child("rate")), c.fps) << c.rate;
    }
}

TEST_F(XmemlText, ClipTimesEnabledAndChannels) {
    ASSERT_TRUE(readXml(R"(<xmeml><sequence><name>S</name><rate><timebase>25</timebase></rate>
      <timecode><frame>90000</frame></timecode>
      <media><video><track>
        <clipitem id="v1"><name>a</name><start>-1</start><end>-1</end><duration>50</duration></clipitem>
        <clipitem id="v2"><name>b</name><start>10</start><end>40</end><duration>50</duration><enabled>True</enabled></clipitem>
        <clipitem id="v3"><name>c</name><enabled>1</enabled><duration>-4</duration></clipitem>
      </track></video>
      <audio><track><outputchannelindex>3</outputchannelindex>
        <clipitem id="a1" premiereChannelType="Stereo"><name>x</name></clipitem>
        <clipitem id="a2" premiereChannelType="surround"><name>y</name></clipitem>
        <clipitem id="a3" premiereChannelType="quad"><name>z</name>
          <sourcetrack><mediatype>audio</mediatype><trackindex>3</trackindex><totalchannels>4</totalchannels><channelindex>2</channelindex></sourcetrack></clipitem>
      </track></audio></media></sequence></xmeml>)"));
    const Sequence& seq = *project.sequences[0];
    // The start is given in frames: 90000 / 25 = 3600 seconds, one hour.
    EXPECT_EQ(seq.startTimecode.toString(), "01:00:00:00");
    Clip* a = clipAt(0, true, 0, 0);
    EXPECT_EQ(a->start, 0);
    // With start and end both -1 the clip begins at 0 and takes its length from the duration.
    EXPECT_EQ(a->length, 50);
    EXPECT_EQ(a->sourceDuration, 50);
    EXPECT_TRUE(a->enabled);
    Clip* b = clipAt(0, true, 0, 1);
    EXPECT_EQ(b->start, 10);
    // Known times win over the duration: 40 - 10 = 30, while the source duration keeps the 50.
    EXPECT_EQ(b->length, 30);
    EXPECT_EQ(b->sourceDuration, 50);
    // True in mixed case reads as disabled, just as it does for ntsc. A missing element, as in the
    // first clip, means enabled.
    EXPECT_FALSE(b->enabled);
    Clip* c = clipAt(0, true, 0, 2);
    EXPECT_TRUE(c->enabled);
    // Without start and end the length would come from the duration, and the negative -4 is raised
    // to 0.
    EXPECT_EQ(c->length, 0);

    // The file counts output channels from one and the model from zero, so 3 becomes 2.
    EXPECT_EQ(seq.audioTracks[0]->outputChannelIndex, 2);
    const AudioClip* x = audioOf(clipAt(0, false, 0, 0));
    EXPECT_EQ(x->channelLayout.kind, kLayoutKindStereo);
    const AudioClip* y = audioOf(clipAt(0, false, 0, 1));
    EXPECT_EQ(y->channelLayout.kind, kLayoutKind71);
    const AudioClip* z = audioOf(clipAt(0, false, 0, 2));
    // The unknown type quad falls back to mono, and the single map entry is track index 3 minus
    // one.
    EXPECT_EQ(z->channelLayout.kind, kLayoutKindMono);
    EXPECT_EQ(z->channelLayout.channelMap, (std::vector<int32_t>{2}));
    EXPECT_EQ(z->sourceTrackIndex, 3);
    EXPECT_EQ(z->sourceChannels, 4);
    // The channel index is also shifted to count from zero, 2 to 1, while the source track index
    // above stays as written.
    EXPECT_EQ(z->channelOffset, 1);
}

// Channel numbers at the ends of the 32-bit range are taken without wrapping around.
TEST_F(XmemlText, ChannelNumbersAtTheEndsOfTheRange) {
    ASSERT_TRUE(readXml(R"(<xmeml><sequence><media><audio>
      <track><outputchannelindex>-2147483648</outputchannelindex>
        <clipitem id="a1"><sourcetrack><trackindex>-2147483648</trackindex></sourcetrack></clipitem></track>
      <track><clipitem id="a2" premiereChannelType="5.1"><sourcetrack><trackindex>2147483647</trackindex></sourcetrack></clipitem></track>
      </audio></media></sequence></xmeml>)"));
    const Sequence& seq = *project.sequences[0];
    // Subtracting one from the lowest value would overflow, so it stays put. The expected value is
    // written as a difference because 2147483648 does not fit a 32-bit int before the minus sign
    // applies.
    EXPECT_EQ(seq.audioTracks[0]->outputChannelIndex, -2147483647 - 1);
    const AudioClip* low = audioOf(clipAt(0, false, 0, 0));
    EXPECT_EQ(low->channelLayout.channelMap, (std::vector<int32_t>{0}));
    // A track index this far below the first track is raised to 1, which also gives the map entry
    // 0.
    EXPECT_EQ(low->sourceTrackIndex, 1);
    const AudioClip* high = audioOf(clipAt(0, false, 1, 0));
    // The six channels of 5.1 start at 2147483647 - 1 and count up. After one step the maximum is
    // reached, and the remaining entries repeat it.
    EXPECT_EQ(high->channelLayout.channelMap,
              (std::vector<int32_t>{2147483646, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647}));
    EXPECT_EQ(high->sourceTrackIndex, 2147483647);
}

TEST_F(XmemlText, FilesReferencesAndLinks) {
    ASSERT_TRUE(readXml(R"(<xmeml><sequence><media><video><track>
        <clipitem id="c1"><name></name>
          <file id="file-7"><name>take 1.mov</name><pathurl>file://localhost/media/take%201.mov</pathurl>
            <duration>300</duration><creationdate>2023-05-01T10:20:30</creationdate>
            <media><video><samplecharacteristics><width>3840</width><height>2160</height>
              <rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate></samplecharacteristics></video>
              <audio><samplecharacteristics><samplerate>44100</samplerate><depth>24</depth></samplecharacteristics><channelcount>6</channelcount></audio></media></file>
          <link><linkclipref>c1</linkclipref></link><link><linkclipref>c2</linkclipref></link><link><linkclipref></linkclipref></link></clipitem>
        <clipitem id="c3"><name>other</name><file id="file-7"/></clipitem>
        <clipitem id="c4"><name>take 1.mov</name></clipitem>
        <clipitem id="c5"><name>nothing.mov</name><file id="file-99"/></clipitem>
      </track></video><audio><track>
        <clipitem id="c2"><name>take 1.mov</name><file id="file-7"/><link><linkclipref>c1</linkclipref></link></clipitem>
        <clipitem id="c6"><name>rec_20230501_101010.wav</name><file id="rec 12"><pathurl>file:///rec/rec_20230501_101010.wav</pathurl></file></clipitem>
      </track></audio></media></sequence></xmeml>)"));
    // The reference to file-99 has no contents and creates no media file, so only file-7 and rec
    // 12 count.
    ASSERT_EQ(project.mediaFiles.size(), 2u);
    Clip* c1 = clipAt(0, true, 0, 0);
    // An empty clip name is replaced by the name in the file block.
    EXPECT_EQ(c1->name, "take 1.mov");
    const MediaFile* f = fileOf(c1);
    ASSERT_NE(f, nullptr);
    // The scheme and the localhost part are dropped and %20 is decoded to a blank.
    EXPECT_EQ(f->path, "/media/take 1.mov");
    EXPECT_EQ(f->durationFrames, 300);
    EXPECT_EQ(f->video.width, 3840);
    EXPECT_TRUE(f->video.ntsc);
    EXPECT_NEAR(f->video.fps, 29.97, 0.001);
    EXPECT_EQ(f->audio.sampleRate, 44100);
    EXPECT_EQ(f->audio.bitsPerSample, 24);
    EXPECT_EQ(f->audio.channels, 6);
    EXPECT_EQ(f->audio.channelLayout, 3);
    EXPECT_EQ(f->xmlCreationDateMs, AV::parseIsoDateTimeMs("2023-05-01T10:20:30"));
    // The key is the path URL as written, still encoded, and the value is the number at the end of
    // the file id.
    EXPECT_EQ(reader.fileIdByPathurl["file://localhost/media/take%201.mov"], 7);

    EXPECT_EQ(clipAt(0, true, 0, 1)->mediaLink, c1->mediaLink);   // by file id
    EXPECT_EQ(clipAt(0, true, 0, 2)->mediaLink, c1->mediaLink);   // by name, no file element
    EXPECT_EQ(clipAt(0, true, 0, 3)->mediaLink, nullptr);         // unknown id, no such name
    Clip* c2 = clipAt(0, false, 0, 0);
    EXPECT_EQ(c2->mediaLink, c1->mediaLink);
    // The raw references keep the clip's own id and drop the empty one. The resolved links below
    // also leave out the clip itself, so only c2 remains. As c2 comes later in the document, on an
    // audio track, links can be resolved only once the clips are read.
    EXPECT_EQ(c1->linkClipRefs, (std::vector<std::string>{"c1", "c2"}));
    ASSERT_EQ(c1->links.size(), 1u);
    EXPECT_EQ(c1->links[0], c2);
    ASSERT_EQ(c2->links.size(), 1u);
    EXPECT_EQ(c2->links[0], c1);

    // A file block without a creation date takes the date in its file name; its id ends in a blank and 12.
    const MediaFile* rec = fileOf(clipAt(0, false, 0, 1));
    ASSERT_NE(rec, nullptr);
    EXPECT_GT(rec->xmlCreationDateMs, 0);
    EXPECT_EQ(reader.fileIdByPathurl["file:///rec/rec_20230501_101010.wav"], 12);
    // Without a sourcetrack element the clip reports two source channels.
    EXPECT_EQ(audioOf(clipAt(0, false, 0, 1))->sourceChannels, 2);
}

} // namespace
