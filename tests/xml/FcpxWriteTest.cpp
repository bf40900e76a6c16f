#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "tests/support/TempDir.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"
#include "xml/XmlFcpX.h"

namespace {

namespace fs = std::filesystem;

// Every file gets 20000 frames. At the default 23.976 rate that becomes 20000 * 1001 / 24000, the
// 20020000/24000s expected in the resources test, so changing the length here changes those
// strings too.
MediaFile* addMedia(Project& project, const std::string& path, bool video, bool audio, int channels = 2) {
    MediaFile* file = project.addMediaFile(path);
    file->hasVideo = video;
    file->hasAudio = audio;
    file->audio.channels = channels;
    file->durationFrames = 20000;
    return file;
}

// The clip takes its media type from the track, so one helper serves video and audio. A null file
// gives a clip without a media link, which the tests use as a slug.
Clip* addClip(Project& project, Track& track, MediaFile* file, const std::string& name, int start, int length,
              int in = 0) {
    Clip* clip = project.addClip(Clip::create(track.mediaType));
    clip->name = name;
    clip->mediaLink = file ? project.linkForFile(file) : nullptr;
    clip->start = start;
    clip->length = length;
    clip->in = in;
    // The out point is exclusive: in 40 with length 80 gives out 120. The sum is a plain int, so a
    // clip of maximum length has to keep in at 0.
    clip->out = in + length;
    track.addClip(clip, -1);
    return clip;
}

// A video clip with its camera audio on an audio track, linked.
void addCameraClip(Project& project, Track& video, Track& audio, MediaFile* file, const std::string& name,
                   int start, int length, int in = 0) {
    // Both halves share name, start, length and in point. That match, together with the link, is
    // what the lane test relies on when it expects a single asset-clip with no srcEnable for the
    // pair.
    Clip* v = addClip(project, video, file, name, start, length, in);
    Clip* a = addClip(project, audio, file, name, start, length, in);
    v->linkWith(a);
}

// What a timeline shows of one clip, whatever track it is on.
using Shown = std::tuple<int, std::string, std::string, int, int, int>;  // type, media, name, start, length, in

// Tracks are left out of the tuple on purpose: an overlapping clip may come back on another track
// and still count as the same. Clips without media are skipped by default, because they are
// written as gaps and can't be read back as clips.
std::vector<Shown> shown(const Sequence& sequence, bool withMediaOnly = true) {
    std::vector<Shown> out;
    for (const Clip* c : sequence.allClips()) {
        const bool hasMedia = c->mediaLink && c->mediaLink->mediaFile;
        if (withMediaOnly && !hasMedia)
            continue;
        out.emplace_back(c->mediaType, hasMedia ? c->mediaLink->mediaFile->path : std::string(), c->name, c->start,
                         c->length, c->in);
    }
    // Tuples sort by type, then media path, name and start, so two sequences compare equal
    // whatever order allClips() gives.
    std::sort(out.begin(), out.end());
    return out;
}

// Two tracks: one camera's video (its audio is not on the timeline) and a recorder.
void buildTwoTrack(Project& project, double fps) {
    Sequence* s = project.addSequence("Two tracks");
    s->fps = fps;
    Track& v1 = *s->addVideoTrack();
    Track& a1 = *s->addAudioTrack();
    // The space and the '#' have to survive the trip through a file URL, where a bare '#' would
    // start a fragment. The file also has audio that no clip on the timeline uses.
    MediaFile* cam = addMedia(project, "/media/day 1/cam#1.mov", true, true);
    MediaFile* rec = addMedia(project, "/media/day 1/rec.wav", false, true, 4);
    addClip(project, v1, cam, "cam take 1", 0, 100);
    addClip(project, v1, cam, "cam take 2", 250, 80, 40);
    addClip(project, v1, cam, "cam take 3", 1000, 1);
    addClip(project, v1, cam, "cam late", 600000, 500, 17);  // hours in: no drift allowed
    addClip(project, a1, rec, "rec 1", 30, 500, 12);
    addClip(project, a1, rec, "rec 2", 900, 400);
    // Starts after the last video clip ends at 600500, so there is no video clip beneath it to
    // hang on, and the sequence has to reach 601300.
    addClip(project, a1, rec, "rec after the last video", 601000, 300);
}

// Four tracks: two cameras with their audio, one recorder, overlaps, a clip before 0, a
// camera audio clip moved away from its video, a clip without media.
void buildFourTrack(Project& project, double fps) {
    Sequence* s = project.addSequence("Four tracks");
    s->fps = fps;
    s->width = 3840;
    s->height = 2160;
    Track& v1 = *s->addVideoTrack();
    Track& v2 = *s->addVideoTrack();
    Track& a1 = *s->addAudioTrack();
    Track& a2 = *s->addAudioTrack();
    MediaFile* camA = addMedia(project, "/media/A.mov", true, true);
    MediaFile* camB = addMedia(project, "/media/B.mov", true, true, 1);
    MediaFile* rec = addMedia(project, "/media/rec.wav", false, true);
    MediaFile* still = addMedia(project, "/media/still.png", true, false);
    addCameraClip(project, v1, a1, camA, "A1", 24, 200, 5);
    addCameraClip(project, v1, a1, camA, "A2", 300, 200);
    // A2 covers 300 to 500 and this clip 450 to 550 on the same track. The spine can't hold both
    // at once, so this one must move to a lane.
    addClip(project, v1, camA, "A3 overlaps A2", 450, 100, 300);
    addClip(project, a1, camA, "A3 overlaps A2", 452, 100, 300);  // moved apart from its video
    addClip(project, v1, nullptr, "slug", 700, 50);
    addClip(project, v1, still, "still", 800, 48);
    // Starts 12 frames before the sequence does. No spine item can begin there, so the clip needs
    // a negative offset on the first item.
    addCameraClip(project, v2, a2, camB, "B1", -12, 150, 30);
    addCameraClip(project, v2, a2, camB, "B2", 300, 400);
    // The media has audio but no audio clip goes with this one, so the writer must mark it as
    // video only.
    addClip(project, v2, camB, "B3 no audio", 900, 10);
    addClip(project, a2, rec, "rec", 0, 2000, 250);
    // The recorder clip ends at frame 2000, and that, not 1800, is the duration the written
    // sequence must have.
    s->duration = 1800;  // shorter than its clips: the engine moved them
}

// Every element of a written sequence with the item it hangs on, in a stable order: what a
// second write must give again, whatever order it appends connected clips in.
std::vector<std::vector<std::string>> writtenElements(const std::string& path) {
    pugi::xml_document doc;
    // An unreadable file gives an empty list. Two empty lists would compare equal, so callers must
    // check that the result isn't empty first.
    if (!doc.load_file(path.c_str()))
        return {};
    pugi::xml_node seq = doc.child("fcpxml").child("library").child("event").child("project").child("sequence");
    std::vector<std::vector<std::string>> out;
    int index = 0;
    for (pugi::xml_node item : seq.child("spine").children()) {
        const std::string at = std::to_string(index++);
        // Missing attributes come back from pugixml as empty strings, so an attribute that appears
        // in one file and not in the other shows up as a difference.
        auto add = [&](pugi::xml_node n, const std::string& parent) {
            out.push_back({parent, n.name(), n.attribute("name").value(), n.attribute("lane").value(),
                           n.attribute("offset").value(), n.attribute("duration").value(),
                           n.attribute("start").value(), n.attribute("srcEnable").value(),
                           n.attribute("ref").value()});
        };
        // The parent label carries the index of the spine item, so a connected clip that moves to
        // a different item is noticed even if its own attributes stay the same.
        add(item, "spine " + at);
        for (pugi::xml_node c : item.children())
            add(c, "item " + at);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The name becomes part of the gtest test name, so it may hold only letters, digits and
// underscores. The builder is a plain function pointer so that the test can tell which project it
// has by comparing addresses.
struct RoundTripCase {
    const char* name;
    void (*build)(Project&, double);
};

class FcpxRoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripCase, double>> {};

// Runs three checks in turn: reading back gives the same clips, saving again over the same path
// gives the same text, and saving the project that was read gives the same elements on the same
// lanes.
TEST_P(FcpxRoundTrip, WriteThenReadGivesTheSameClipsAtTheSamePositions) {
    const auto& [tc, fps] = GetParam();
    tarvelo::test::TempDir dir("fcpx_round");
    Project project;
    tc.build(project, fps);
    const std::string path = dir.file("out.fcpxml");
    XmlFcpX writer(&project);
    ASSERT_TRUE(writer.save(path, false, true));

    Project again;
    XmlFcpX reader(&again);
    ASSERT_TRUE(reader.read(path));
    ASSERT_EQ(again.sequences.size(), 1u);
    const Sequence& in = *project.sequences[0];
    const Sequence& out = *again.sequences[0];
    EXPECT_EQ(out.name, in.name);
    // The rate is stored as a fraction, so it doesn't come back exactly: 23.976 is written as
    // 1001/24000 and reads as about 23.976024.
    EXPECT_NEAR(out.fps, fps, 0.001);
    EXPECT_EQ(out.width, in.width);
    EXPECT_EQ(shown(out), shown(in));
    EXPECT_EQ(again.mediaFiles.size(), project.mediaFiles.size());
    int end = 0;
    for (const Clip* c : in.allClips())
        end = std::max(end, c->start + c->length);
    // The duration read back covers the last clip end even when the source sequence claims less:
    // the four-track project gives max(2000, 1800) = 2000.
    EXPECT_EQ(out.duration, std::max(end, in.duration));

    // The document a second save writes is the same.
    const std::string first = xmltest::readText(path);
    // The target already exists this time, so this covers replacing a file as well. The check
    // after it makes sure no temporary file stays beside it.
    ASSERT_TRUE(writer.save(path, true, false));
    EXPECT_EQ(xmltest::readText(path), first);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // Every lane is read back as the track it was written from, so the project read writes
    // each clip on its lane again, over the same item.
    const std::string second = dir.file("again.fcpxml");
    XmlFcpX rewriter(&again);
    ASSERT_TRUE(rewriter.save(second, false, true));
    const auto want = writtenElements(path);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(writtenElements(second), want);
    // The clip that overlaps A2 is written on a lane of its own and comes back as a third video
    // track, so the four-track project has 2 + 1 and the two-track project keeps its 1.
    EXPECT_EQ(out.videoTracks.size(), in.videoTracks.size() + (tc.build == &buildFourTrack ? 1 : 0));  // V1's overflow
    EXPECT_EQ(out.audioTracks.size(), in.audioTracks.size());
}

// Two projects at three rates make six tests. Test names can't contain a dot, so the rate is
// multiplied by 1000 and cut to an integer: "two" at 25.0 becomes two_25000.
INSTANTIATE_TEST_SUITE_P(
    Projects, FcpxRoundTrip,
    ::testing::Combine(::testing::Values(RoundTripCase{"two", &buildTwoTrack}, RoundTripCase{"four", &buildFourTrack}),
                       ::testing::Values(23.976, 25.0, 29.97)),
    [](const auto& info) {
        const double fps = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(static_cast<int>(fps * 1000));
    });

// The written spine: gaps up to each primary clip, everything else on lanes.
TEST(FcpxWrite, PrimaryStorylineAndLanes) {
    tarvelo::test::TempDir dir("fcpx_lanes");
    Project project;
    buildFourTrack(project, 25.0);
    const std::string path = dir.file("four.fcpxml");
    XmlFcpX writer(&project);
    ASSERT_TRUE(writer.save(path, false, true));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str()));
    pugi::xml_node seq = doc.child("fcpxml").child("library").child("event").child("project").child("sequence");
    EXPECT_STREQ(seq.attribute("duration").value(), "2000/25s");

    struct Item {
        std::string kind, name, offset, duration, start, srcEnable;
    };
    // Spine items are compared in document order, since each must start where the one before it
    // ends: 24 + 200 = 224, then a gap of 76 leads up to A2 at 300.
    std::vector<Item> spine;
    for (pugi::xml_node n : seq.child("spine").children())
        spine.push_back({n.name(), n.attribute("name").value(), n.attribute("offset").value(),
                         n.attribute("duration").value(), n.attribute("start").value(),
                         n.attribute("srcEnable").value()});
    const std::vector<std::vector<std::string>> want = {
        {"gap", "Gap", "0/25s", "24/25s", "", ""},
        {"asset-clip", "A1", "24/25s", "200/25s", "5/25s", ""},  // with its audio
        {"gap", "Gap", "224/25s", "76/25s", "", ""},
        {"asset-clip", "A2", "300/25s", "200/25s", "", ""},
        {"gap", "Gap", "500/25s", "300/25s", "", ""},  // the slug has no media
        {"asset-clip", "still", "800/25s", "48/25s", "", ""},
        {"gap", "Gap", "848/25s", "1152/25s", "", ""},  // up to the end of the recorder clip
    };
    ASSERT_EQ(spine.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Item& it = spine[i];
        EXPECT_EQ((std::vector<std::string>{it.kind, it.name, it.offset, it.duration, it.start, it.srcEnable}),
                  want[i])
            << i;
    }

    // Connected clips: name -> lane, parent, offset in the parent's time, srcEnable.
    struct Connected {
        std::string name, lane, parent, offset, srcEnable;
    };
    // The offset counts from the parent item. A3 starts at 450 under A2 at 300, giving 150, and
    // its audio at 452 gives 152. Video lanes count upward, with V2 on 1 and the overflow of V1 on
    // 2; A1 and A2 go below on -1 and -2.
    std::vector<Connected> connected;
    for (pugi::xml_node item : seq.child("spine").children())
        for (pugi::xml_node c : item.children("asset-clip"))
            connected.push_back({c.attribute("name").value(), c.attribute("lane").value(), item.attribute("offset").value(),
                                 c.attribute("offset").value(), c.attribute("srcEnable").value()});
    const std::vector<std::vector<std::string>> wantConnected = {
        {"B1", "1", "0/25s", "-12/25s", ""},                 // before 0: on the first item
        {"rec", "-2", "0/25s", "0/25s", ""},
        {"A3 overlaps A2", "2", "300/25s", "150/25s", "video"},  // overflow of V1 above V2
        {"B2", "1", "300/25s", "0/25s", ""},
        {"A3 overlaps A2", "-1", "300/25s", "152/25s", "audio"},
        {"B3 no audio", "1", "848/25s", "52/25s", "video"},
    };
    // Stops the test on a size mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(connected.size(), wantConnected.size());
    for (size_t i = 0; i < wantConnected.size(); ++i) {
        const Connected& c = connected[i];
        EXPECT_EQ((std::vector<std::string>{c.name, c.lane, c.parent, c.offset, c.srcEnable}), wantConnected[i]) << i;
    }
}

TEST(FcpxWrite, ChannelClipsOfAStereoPairAreNotWrittenTwice) {
    // A recorder's stereo sound as xmeml writes it, a mono clip per channel on two tracks: the
    // left clip stands for both in FCPXML, whose clip plays the whole asset.
    tarvelo::test::TempDir dir("fcpx_channels");
    Project project;
    Sequence* s = project.addSequence("Stereo");
    s->fps = 25.0;
    Track& a1 = *s->addAudioTrack();
    Track& a2 = *s->addAudioTrack();
    MediaFile* rec = addMedia(project, "/media/rec.wav", false, true);
    auto* left = static_cast<AudioClip*>(addClip(project, a1, rec, "rec", 10, 100));
    auto* right = static_cast<AudioClip*>(addClip(project, a2, rec, "rec", 10, 100));
    // This list is the one thing that marks the right clip as a channel of the left. Both clips
    // have the same media, start and length in either half of the test, so those alone must not
    // make the writer drop one.
    left->channelClips = {right};
    const std::string path = dir.file("stereo.fcpxml");
    XmlFcpX writer(&project);
    ASSERT_TRUE(writer.save(path, false, true));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str()));
    // Searches at any depth, because an audio clip is connected inside a spine item and isn't a
    // direct child of the spine.
    EXPECT_EQ(doc.select_nodes("//asset-clip[@name='rec']").size(), 1u);

    left->channelClips.clear();  // two clips of their own: both written
    ASSERT_TRUE(writer.save(path, false, true));
    ASSERT_TRUE(doc.load_file(path.c_str()));
    EXPECT_EQ(doc.select_nodes("//asset-clip[@name='rec']").size(), 2u);
}

// A clip whose start plus length passes the 32-bit frame range, and one long before frame 0
// hung on a spine item far later: the times are written whole, not wrapped.
TEST(FcpxWrite, TimesBeyondThirtyTwoBitsAreWrittenWhole) {
    tarvelo::test::TempDir dir("fcpx_far");
    Project project;
    Sequence* s = project.addSequence("Far");
    s->fps = 25.0;
    Track& v1 = *s->addVideoTrack();
    Track& a1 = *s->addAudioTrack();
    MediaFile* cam = addMedia(project, "/media/cam.mov", true, false);
    MediaFile* rec = addMedia(project, "/media/rec.wav", false, true);
    // Ends at 2147483000 + 2147483647 = 4294966647, past the largest 32-bit signed value of
    // 2147483647. Each number still fits an int by itself; only their sum doesn't.
    addClip(project, v1, cam, "late", 2147483000, 2147483647);
    addClip(project, a1, rec, "early", -2147483000, 10);
    const std::string path = dir.file("far.fcpxml");
    XmlFcpX writer(&project);
    ASSERT_TRUE(writer.save(path, false, true));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str()));
    pugi::xml_node seq = doc.child("fcpxml").child("library").child("event").child("project").child("sequence");
    EXPECT_STREQ(seq.attribute("duration").value(), "4294966647/25s");
    pugi::xml_node first = seq.child("spine").first_child();
    EXPECT_STREQ(first.name(), "gap");
    EXPECT_STREQ(first.attribute("duration").value(), "2147483000/25s");
    // The gap starts at 0, so the offset within it is the clip's own start, sign included.
    EXPECT_STREQ(first.child("asset-clip").attribute("offset").value(), "-2147483000/25s");
    pugi::xml_node late = first.next_sibling();
    EXPECT_STREQ(late.attribute("name").value(), "late");
    EXPECT_STREQ(late.attribute("duration").value(), "2147483647/25s");
}

TEST(FcpxWrite, ResourcesAndRates) {
    tarvelo::test::TempDir dir("fcpx_res");
    Project project;
    Sequence* s1 = project.addSequence("S1");
    Sequence* s2 = project.addSequence("S2");  // same picture format: shares the format
    Sequence* s3 = project.addSequence("S3");
    // Gives the same frameDuration of 1001/24000s as S1, yet the expected list has a separate r2
    // for it. Formats are therefore not merged on the written fraction.
    s3->fps = 23.976024;  // prints differently: a format of its own
    Sequence* s4 = project.addSequence("S4");
    s4->fps = 25.0;
    s4->addVideoTrack();
    MediaFile* cam = addMedia(project, "/m/cam.mov", true, true);  // default video: 1920x1080 at 23.976
    MediaFile* wav = addMedia(project, "/m/a.wav", false, true, 6);
    wav->audio.sampleRate = 96000;
    MediaFile* mute = addMedia(project, "/m/mute.mov", true, false);
    // With this width the file matches none of the sequence formats, so its asset is expected
    // without a format attribute. The zero length set next likewise leaves out the duration.
    mute->video.width = 1280;
    mute->durationFrames = 0;
    Track& v = *s4->videoTracks[0];
    addClip(project, v, cam, "first", 0, 50);
    addClip(project, v, cam, "second", 100, 50, 10);
    (void)s1;
    (void)s2;
    (void)mute;

    const std::string path = dir.file("res.fcpxml");
    XmlFcpX writer(&project);
    ASSERT_TRUE(writer.save(path, false, true));
    const std::string text = xmltest::readText(path);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // starts-with check on the header.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.9\">", 0), 0u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str()));
    pugi::xml_node res = doc.child("fcpxml").child("resources");
    std::vector<std::string> formats;
    for (pugi::xml_node f : res.children("format"))
        formats.push_back(std::string(f.attribute("id").value()) + " " + f.attribute("name").value() + " " +
                          f.attribute("frameDuration").value() + " " + f.attribute("width").value());
    // Ids run on through all resources: three formats take r1 to r3, so the assets below begin at
    // r4.
    EXPECT_EQ(formats, (std::vector<std::string>{"r1 FFVideoFormat1080p24 1001/24000s 1920",
                                                 "r2 FFVideoFormat1080p24 1001/24000s 1920",
                                                 "r3 FFVideoFormat1080p25 1/25s 1920"}));
    std::vector<std::string> assets;
    for (pugi::xml_node a : res.children("asset")) {
        std::string line;
        // Joins the attributes in written order, so both a missing attribute and a changed order
        // fail the comparison.
        for (pugi::xml_attribute attr : a.attributes())
            line += std::string(attr.name()) + "=" + attr.value() + " ";
        assets.push_back(line);
    }
    EXPECT_EQ(assets, (std::vector<std::string>{
                          "id=r4 name=cam.mov src=file:///m/cam.mov hasVideo=1 hasAudio=1 audioChannels=2 "
                          "audioRate=48000 format=r1 duration=20020000/24000s ",
                          "id=r5 name=a.wav src=file:///m/a.wav hasAudio=1 audioChannels=6 audioRate=96000 "
                          "duration=20020000/24000s ",
                          "id=r6 name=mute.mov src=file:///m/mute.mov hasVideo=1 ",
                      }));
    std::vector<std::string> sequences;
    for (pugi::xml_node p : doc.child("fcpxml").child("library").child("event").children("project")) {
        pugi::xml_node sq = p.child("sequence");
        sequences.push_back(std::string(p.attribute("name").value()) + " " + sq.attribute("format").value() + " " +
                            sq.attribute("duration").value());
    }
    // S1 to S3 have no clips and show an empty duration. S4 ends with its second clip, at 100 + 50
    // = 150.
    EXPECT_EQ(sequences, (std::vector<std::string>{"S1 r1 ", "S2 r1 ", "S3 r2 ", "S4 r3 150/25s"}));
    // Times at the sequence's rate, whatever the media's rate.
    pugi::xml_node spine = doc.select_node("//project[@name='S4']/sequence/spine").node();
    std::vector<std::string> items;
    for (pugi::xml_node n : spine.children())
        items.push_back(std::string(n.name()) + " " + n.attribute("offset").value() + " " +
                        n.attribute("duration").value() + " " + n.attribute("start").value() + " " +
                        n.attribute("srcEnable").value());
    // The double space in the first item is an absent start, as its in point is 0; the second clip
    // starts at 10. Both are video only, because the camera's audio is not on the timeline.
    EXPECT_EQ(items, (std::vector<std::string>{"asset-clip 0/25s 50/25s  video", "gap 50/25s 50/25s  ",
                                               "asset-clip 100/25s 50/25s 10/25s video"}));

    // No sequences: the assets and an empty event.
    Project bare;
    addMedia(bare, "/m/only.mov", true, true);
    XmlFcpX bareWriter(&bare);
    ASSERT_TRUE(bareWriter.save(dir.file("bare.fcpxml"), false, true));
    pugi::xml_document bareDoc;
    ASSERT_TRUE(bareDoc.load_file(dir.file("bare.fcpxml").c_str()));
    // Without sequences no format is written, so numbering starts at the asset.
    EXPECT_EQ(bareDoc.child("fcpxml").child("resources").child("asset").attribute("id").value(), std::string("r1"));
    EXPECT_TRUE(bareDoc.child("fcpxml").child("library").child("event"));
    EXPECT_FALSE(bareDoc.child("fcpxml").child("library").child("event").first_child());

    // A folder that does not exist: false, and nothing left behind.
    EXPECT_FALSE(writer.save(dir.file("none/out.fcpxml"), false, true));
    EXPECT_FALSE(fs::exists(dir.file("none")));
}

// ---------------------------------------------------------------------------------------------
// Through the driver

class FcpxDriver : public ::testing::Test {
protected:
    // The environment and the static cancel state outlive a single test, so both are reset before
    // each one to keep results independent of the shell and of test order.
    void SetUp() override {
        unsetenv("TARVELO_PLACE_MATCH_RULES");
        TarveloSync::clearCancel();
    }
    TarveloSyncRequest request(const std::string& input, const std::string& output, const char* format) {
        TarveloSyncRequest r;
        r.inputPath = input;
        r.outputPath = output;
        r.outputFormat = format;
        r.engine = 4;
        return r;
    }
    // Works on a copy, so that outputs land in the temporary folder and the fixture itself is left
    // alone. copy_file throws if the target exists, so a test may copy each name only once.
    std::string copyFixture(const char* name) {
        const std::string path = dir.file(name);
        fs::copy_file(xmltest::timelinePath(name), path);
        return path;
    }

    tarvelo::test::TempDir dir{"fcpx_driver"};
};

// Moves every clip as an engine would and records what each sequence then shows.
struct ShiftingEngine {
    std::vector<std::vector<Shown>>* after;
    // Media path and start of every xmeml clip item the clips make: one per audio channel.
    std::vector<std::pair<std::string, int>>* items = nullptr;
    bool operator()(SynchroSettings&, Project& project) const {
        int k = 0;
        for (const auto& seq : project.sequences) {
            for (Clip* c : seq->allClips()) {
                // The shift cycles through 7, 10, 13, 16 and 19 frames, counting on across
                // sequences. Neighbouring clips move by different amounts, so a linked pair can
                // come apart and a clip written at another's position is noticed.
                c->start += 7 + 3 * (k++ % 5);
                if (!items || !c->mediaLink || !c->mediaLink->mediaFile)
                    continue;
                const auto* audio = dynamic_cast<const AudioClip*>(c);
                // A stereo audio clip adds two equal entries and a video clip one. A channel count
                // of 0 still adds one, so no clip with media drops out of the list.
                for (int n = audio ? std::max(1, audio->sourceChannels) : 1; n > 0; --n)
                    items->emplace_back(c->mediaLink->mediaFile->path, c->start);
            }
            // Taken after the loop above has moved all clips of the sequence, so it holds the
            // final positions.
            after->push_back(shown(*seq));
        }
        return true;
    }
};

// Each fixture is run twice: with an empty format, where the output is read back as FCPXML, and
// with "fcp7", where it is read as xmeml. FCPXML must keep the full tuple of each clip, while
// xmeml is checked for path and start.
TEST_F(FcpxDriver, FcpxmlInputWrittenAsFcpxmlAndAsXmemlKeepsEveryStart) {
    for (const char* fixture : {"fcpxml_1.8_otio_project.fcpxml", "fcpxml_1.11_audio_only.fcpxml",
                                "fcpxml_1.11_syncclip_double_system.fcpxml"}) {
        const std::string input = copyFixture(fixture);
        for (const char* format : {"", "fcp7"}) {
            // Declared inside the loop because the engine appends to both lists; reusing them
            // would mix in clips from the previous run.
            std::vector<std::vector<Shown>> after;
            std::vector<std::pair<std::string, int>> want;
            const std::string output = dir.file(std::string(fixture) + "." + (*format ? format : "same") + ".out");
            TarveloSyncResult r =
                TarveloSync::runWithEngine(request(input, output, format), ShiftingEngine{&after, &want});
            ASSERT_TRUE(r.success) << fixture << " " << format << ": " << r.message;
            ASSERT_EQ(after.size(), 1u);
            ASSERT_FALSE(after[0].empty());
            EXPECT_EQ(r.clips.size(), after[0].size());

            Project again;
            if (*format) {
                XmlFcp7 reader(&again);
                ASSERT_TRUE(reader.read(output)) << fixture;
                ASSERT_EQ(again.sequences.size(), 1u);
                // xmeml keeps the media path and the start of each clip, with a clip item
                // for every channel of its audio.
                std::vector<std::pair<std::string, int>> got;
                for (const Shown& s : shown(*again.sequences[0]))
                    got.emplace_back(std::get<1>(s), std::get<3>(s));
                // Sorting both sides makes the order irrelevant but keeps duplicates, so a missing
                // channel item still fails.
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
                EXPECT_EQ(got, want) << fixture;
            } else {
                XmlFcpX reader(&again);
                ASSERT_TRUE(reader.read(output)) << fixture;
                ASSERT_EQ(again.sequences.size(), 1u);
                EXPECT_EQ(shown(*again.sequences[0]), after[0]) << fixture;
            }
        }
    }
}

// Compares path and start per clip for each sequence. Names, lengths and in points are not
// compared here.
TEST_F(FcpxDriver, XmemlInputWrittenAsFcpxmlKeepsEveryStart) {
    for (const char* fixture : {"xmeml_resolve_export.xml", "xmeml_premiere_otio_example.xml"}) {
        const std::string input = copyFixture(fixture);
        std::vector<std::vector<Shown>> after;
        const std::string output = dir.file(std::string(fixture) + ".fcpxml");
        TarveloSyncResult r = TarveloSync::runWithEngine(request(input, output, "fcpx"), ShiftingEngine{&after});
        ASSERT_TRUE(r.success) << fixture << ": " << r.message;
        Project again;
        XmlFcpX reader(&again);
        ASSERT_TRUE(reader.read(output)) << fixture;
        ASSERT_EQ(again.sequences.size(), after.size()) << fixture;
        for (size_t i = 0; i < after.size(); ++i) {
            std::vector<std::pair<std::string, int>> got, want;
            for (const Shown& s : shown(*again.sequences[i]))
                got.emplace_back(std::get<1>(s), std::get<3>(s));
            for (const Shown& s : after[i])
                want.emplace_back(std::get<1>(s), std::get<3>(s));
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << fixture << " sequence " << i;
            if (i == 0) {
                // Keeps the comparison from passing on two empty or nearly empty lists.
                EXPECT_GE(want.size(), 10u) << fixture;
            }
        }
    }
}

TEST_F(FcpxDriver, UnreadableFcpxmlEndsWithTheDriversMessage) {
    const std::string good = xmltest::readText(xmltest::timelinePath("fcpxml_1.11_audio_only.fcpxml"));
    std::string unknownVersion = good;
    // The count 14 is the length of version="1.11", and the XML declaration isn't hit because it
    // says 1.0. If the fixture loses this text, find returns npos and replace throws.
    unknownVersion.replace(unknownVersion.find("version=\"1.11\""), 14, "version=\"3.0\"");
    std::string missingAsset = good;
    // Changes the first reference alone, to an id the fixture must not define.
    missingAsset.replace(missingAsset.find("ref=\"r3\""), 8, "ref=\"r9\"");
    struct Case {
        const char* file;
        std::string text;
        const char* detail;
    };
    // Each case fails at a different step: broken XML, an unknown version, a dangling asset
    // reference, a wrong root element and an absent file. The detail is matched as a prefix
    // because parser text may follow it.
    const Case cases[] = {
        {"cut.fcpxml", good.substr(0, good.size() / 2), "[ERR] XML load failed: "},
        {"version.fcpxml", unknownVersion, "[ERR] Unsupported FCPXML version '3.0'"},
        {"asset.fcpxml", missingAsset, "[ERR] Asset ref 'r9' not found"},
        {"root.xml", "<?xml version=\"1.0\"?>\n<fcpxml-like/>\n", "[ERR] Not an FCPXML file"},
        {"missing.fcpxml", "", "[ERR] XML load failed: "},
    };
    for (const Case& c : cases) {
        const std::string input = dir.file(c.file);
        // The file for this case is never created, so its empty text is unused.
        if (std::string(c.file) != "missing.fcpxml")
            xmltest::writeText(input, c.text);
        const std::string output = input + ".out.fcpxml";
        xmltest::LogCapture log;
        bool engineRan = false;
        // The engine just notes that it ran. A failed read must end the run before this point, so
        // the flag has to stay false.
        TarveloSyncResult r = TarveloSync::runWithEngine(request(input, output, ""), [&](SynchroSettings&, Project&) {
            engineRan = true;
            return true;
        });
        EXPECT_FALSE(r.success) << c.file;
        EXPECT_EQ(r.message, "Failed to read input file") << c.file;
        EXPECT_TRUE(log.hasPrefix(c.detail)) << c.file;
        ASSERT_FALSE(log.lines.empty());
        // The reader's detail has to come before the driver's general message, which must be the
        // last line logged.
        EXPECT_EQ(log.lines.back(), "[ERR] Failed to read input file") << c.file;
        EXPECT_FALSE(engineRan) << c.file;
        EXPECT_FALSE(fs::exists(output)) << c.file;
    }
}

} // namespace
