/*
 * Checks full rewrites of xmeml timelines: a project is saved as a new document, then judged by
 * reading it back into a second project or by looking up elements in the parsed XML. Some tests
 * start from stored timelines, and the object that read them also writes them. Others build tracks
 * and clips by hand on the FullRewrite fixture, where the order is model first, then save(), then
 * loadOutput(). A few call single writer steps such as prepareExportClipLinks or addChannelClips
 * and look at the maps and tracks these leave behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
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

// One clip as the tests compare it after a round trip.
struct ClipShape {
    std::string name;
    int mediaType;
    int start, length, in, out;
    bool enabled;
    // Empty when the clip has no media link or the link has no file.
    std::string mediaPath;
    // The defaulted comparison takes in each member, so a field added here joins the round trip
    // check by itself; PrintTo has to be extended by hand.
    bool operator==(const ClipShape&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClipShape. Without it a failed comparison prints raw bytes instead of readable clips.
void PrintTo(const ClipShape& c, std::ostream* os) {
    *os << "{" << c.name << " t" << c.mediaType << " " << c.start << "+" << c.length << " [" << c.in << "," << c.out
        << "] " << (c.enabled ? "on" : "off") << " " << c.mediaPath << "}";
}

// Flattens a sequence into one list per track, video tracks first, then audio, with clips in track
// order. Comparing two results therefore also compares the number and order of tracks, not just
// the clips on them.
std::vector<std::vector<ClipShape>> shapeOf(const Sequence& seq) {
    std::vector<std::vector<ClipShape>> tracks;
    auto add = [&](const Track& track) {
        std::vector<ClipShape> clips;
        for (const Clip* c : track.clips) {
            const std::string path = c->mediaLink && c->mediaLink->mediaFile ? c->mediaLink->mediaFile->path : "";
            clips.push_back({c->name, c->mediaType, c->start, c->length, c->in, c->out, c->enabled, path});
        }
        // A track without clips still adds its empty list, so losing one in the round trip changes
        // the result.
        tracks.push_back(clips);
    };
    for (const auto& t : seq.videoTracks)
        add(*t);
    // Two clips on two video tracks give {x}, {y}, {}, while one on video and one on audio give
    // {x}, {}, {y}.
    tracks.push_back({});  // separator between video and audio
    for (const auto& t : seq.audioTracks)
        add(*t);
    return tracks;
}

// Adds a clip to the project and to the track, using the source from its beginning: start 10 and
// length 50 give out 50, and in keeps its default. The returned pointer lets a test change single
// values afterwards.
Clip* addClip(Project& project, Track* track, MediaType type, const std::string& name, int start, int length,
              MediaFile* file, const std::string& id = "") {
    Clip* clip = project.addClip(Clip::create(type));
    clip->name = name;
    clip->start = start;
    clip->length = length;
    clip->out = length;
    // The as-read values begin equal to the current ones, like those of a clip that has not been
    // moved. Tests change one side to act out a sync.
    clip->xmlStart = start;
    clip->xmlOut = length;
    // This is the name other clips use in their linkClipRefs; the written document gets new ids
    // made from positions instead.
    clip->xmlClipId = id;
    // A null file leaves the clip without a media link, which several tests use for items that
    // have no source.
    clip->mediaLink = file ? project.linkForFile(file) : nullptr;
    track->addClip(clip, -1);
    return clip;
}

// Collects one attribute from the nodes an XPath matches. A node lacking the attribute adds an
// empty string rather than being skipped, so the result has as many entries as there are matches.
std::vector<std::string> allAttr(const pugi::xml_document& doc, const char* xpath, const char* attr) {
    std::vector<std::string> out;
    for (const pugi::xpath_node& n : doc.select_nodes(xpath))
        out.push_back(n.node().attribute(attr).value());
    return out;
}

class FullRewrite : public ::testing::Test {
protected:
    // Sets path as well as writing, so loadOutput() and any second reader must come after it.
    // Calling it again in one test replaces the earlier output.
    bool save() {
        path = dir.file("out.xml");
        return writer.save(path, false, true);
    }
    // Loading resets the document, so nodes taken from an earlier load must not be used after this
    // call.
    bool loadOutput() { return xmltest::loadFull(out, path); }

    tarvelo::test::TempDir dir{"xmeml_write"};
    std::string path;
    Project project;
    // Keeps a pointer to project, so it is declared after it: members are built in this order and
    // destroyed in reverse.
    XmlFcp7 writer{&project};
    pugi::xml_document out;
};

// Reads each stored timeline, writes it, reads the result into a second project and compares both
// models. The written XML is then checked on its own, because a reader could hide repeated ids or
// dropped items.
TEST(XmemlRoundTrip, FullRewriteOfRealExportsReadsBackToTheSameClips) {
    for (const char* name : {"xmeml_resolve_export.xml", "xmeml_premiere_otio_example.xml"}) {
        tarvelo::test::TempDir dir("xmeml_roundtrip");
        Project project;
        // The same object reads and saves, so the save can draw on what was read.
        XmlFcp7 reader(&project);
        ASSERT_TRUE(reader.read(xmltest::timelinePath(name))) << name;
        const std::string outPath = dir.file("out.xml");
        ASSERT_TRUE(reader.save(outPath, false, true)) << name;

        Project again;
        XmlFcp7 reader2(&again);
        ASSERT_TRUE(reader2.read(outPath)) << name;
        ASSERT_EQ(again.sequences.size(), 1u);
        // The expected name is built after the save, so this also fails if the save put the suffix
        // on the model's own sequence.
        EXPECT_EQ(again.sequences[0]->name, project.sequences[0]->name + " - synced");
        EXPECT_EQ(shapeOf(*again.sequences[0]), shapeOf(*project.sequences[0])) << name;
        // Fails if a file used by several clips comes back as several media files.
        EXPECT_EQ(again.mediaFiles.size(), project.mediaFiles.size()) << name;

        // Ids are unique in the written document, clip items and file blocks alike.
        pugi::xml_document doc;
        ASSERT_TRUE(xmltest::loadFull(doc, outPath));
        std::vector<std::string> ids = allAttr(doc, "//clipitem", "id");
        // The set drops repeats, so it is smaller than the list as soon as two clip items share an
        // id.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << name;
        // Holds the ids of the file blocks that carry a path. The insert below reports false for
        // an id already seen, which catches a second full block for the same file.
        std::set<std::string> fullIds;
        for (const pugi::xpath_node& n : doc.select_nodes("//file[pathurl]"))
            EXPECT_TRUE(fullIds.insert(n.node().attribute("id").value()).second) << name;
        // One full block per media file: fewer would leave a file without its path, more would
        // describe one twice.
        EXPECT_EQ(fullIds.size(), project.mediaFiles.size()) << name;
        // Every back-reference (an empty file element) names a full block of the document.
        for (const pugi::xpath_node& n : doc.select_nodes("//file[not(*)]"))
            EXPECT_EQ(fullIds.count(n.node().attribute("id").value()), 1u) << name;
        // Items the engines do not model come back whole: every clip item of the input, those
        // inside nested sequences too, and the nested sequences themselves.
        pugi::xml_document input;
        // The source is parsed afresh as plain XML, because the model cannot serve as the
        // yardstick for items it does not hold.
        ASSERT_TRUE(xmltest::loadFull(input, xmltest::timelinePath(name)));
        EXPECT_EQ(doc.select_nodes("//clipitem").size(), input.select_nodes("//clipitem").size()) << name;
        EXPECT_EQ(doc.select_nodes("//clipitem/sequence").size(), input.select_nodes("//clipitem/sequence").size())
            << name;
        // Counts only nested sequences with content. One reduced to an empty reference would still
        // satisfy the check above but fail here.
        EXPECT_EQ(doc.select_nodes("//clipitem/sequence[media]").size(),
                  input.select_nodes("//clipitem/sequence[media]").size())
            << name;
    }
}

// Follows one camera take through the output: its video item, its audio item, the links between
// them and the file block they share.
TEST(XmemlRoundTrip, PairedCameraClipsLinkToEachOther) {
    tarvelo::test::TempDir dir("xmeml_roundtrip");
    Project project;
    XmlFcp7 reader(&project);
    ASSERT_TRUE(reader.read(xmltest::timelinePath("xmeml_resolve_export.xml")));
    const std::string outPath = dir.file("out.xml");
    ASSERT_TRUE(reader.save(outPath, false, true));
    pugi::xml_document doc;
    ASSERT_TRUE(xmltest::loadFull(doc, outPath));

    // Written ids are made of sequence number, track and place on the track. The first sequence
    // gets S2, so this is the first item on its first video track.
    pugi::xml_node v = doc.select_node("//clipitem[@id='clipitem-S2-V1-1']").node();
    ASSERT_TRUE(v);
    EXPECT_STREQ(v.child_value("name"), "203_04_shot_31a.mov");
    EXPECT_STREQ(v.child_value("start"), "0");
    EXPECT_STREQ(v.child_value("end"), "139");
    // The item covers 139 frames of the timeline, yet its duration is 229, so this value is not
    // end minus start.
    EXPECT_STREQ(v.child_value("duration"), "229");
    // File ids are the file name and a number that starts at 2.
    EXPECT_STREQ(v.child("file").attribute("id").value(), "203_04_shot_31a.mov 2");
    std::vector<std::string> refs;
    for (pugi::xml_node l = v.child("link"); l; l = l.next_sibling("link"))
        refs.push_back(l.child_value("linkclipref"));
    // An item's first link names the item itself; its partner follows. The audio item below has
    // the same pair with itself in front.
    EXPECT_EQ(refs, (std::vector<std::string>{"clipitem-S2-V1-1", "clipitem-S2-A1-1"}));

    pugi::xml_node a = doc.select_node("//clipitem[@id='clipitem-S2-A1-1']").node();
    ASSERT_TRUE(a);
    EXPECT_STREQ(a.attribute("premiereChannelType").value(), "mono");
    // Attribute order is checked too: the channel type has to be written before the id.
    EXPECT_STREQ(a.first_attribute().name(), "premiereChannelType");
    EXPECT_STREQ(a.child("file").attribute("id").value(), "203_04_shot_31a.mov 2");
    // Video is written before audio, so the full block sits in the video item and the audio item
    // only refers to it by id.
    EXPECT_FALSE(a.child("file").child("pathurl"));
    refs.clear();
    for (pugi::xml_node l = a.child("link"); l; l = l.next_sibling("link"))
        refs.push_back(l.child_value("linkclipref"));
    EXPECT_EQ(refs, (std::vector<std::string>{"clipitem-S2-A1-1", "clipitem-S2-V1-1"}));
    EXPECT_STREQ(a.child("link").child_value("groupindex"), "1");
    EXPECT_STREQ(a.child("sourcetrack").child_value("trackindex"), "1");

    // The copied file block of a camera movie gains its sample characteristics.
    pugi::xml_node audio = v.child("file").child("media").child("audio");
    // Being the first child matters here: the characteristics must come ahead of the channel
    // count, not be appended after it.
    EXPECT_STREQ(audio.first_child().name(), "samplecharacteristics");
    EXPECT_STREQ(audio.child("samplecharacteristics").child_value("depth"), "16");
    EXPECT_STREQ(audio.child("samplecharacteristics").child_value("samplerate"), "48000");
    EXPECT_STREQ(audio.child_value("channelcount"), "2");
    // Declaration, document type, version.
    EXPECT_EQ(doc.first_child().type(), pugi::node_declaration);
    // The declaration and document type are only visible because loadFull asks for them; pugixml's
    // default parsing drops both.
    EXPECT_EQ(doc.first_child().next_sibling().type(), pugi::node_doctype);
    EXPECT_STREQ(doc.child("xmeml").attribute("version").value(), "5");
    // Reads the raw bytes, since the parser consumes the UTF-8 byte order mark and the loaded
    // document no longer shows it.
    EXPECT_EQ(xmltest::readText(outPath).substr(0, 3), "\xEF\xBB\xBF");
}

// Two files differ only in their folder. If ids came from the name alone, the third clip's
// reference could lead to the wrong one.
TEST_F(FullRewrite, TwoMediaFilesWithOneNameGetTheirOwnIds) {
    MediaFile* a = project.addMediaFile("/day1/clip.wav");
    MediaFile* b = project.addMediaFile("/day2/clip.wav");
    a->hasAudio = b->hasAudio = true;
    Sequence* seq = project.addSequence("S");
    AudioTrack* track = seq->addAudioTrack();
    addClip(project, track, MediaTypeAudio, "clip.wav", 0, 10, a);
    addClip(project, track, MediaTypeAudio, "clip.wav", 10, 10, b);
    addClip(project, track, MediaTypeAudio, "clip.wav", 20, 10, a);
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    // The numbers tell the files apart, 2 for day1 and 3 for day2, and the third clip repeats the
    // id of the first.
    EXPECT_EQ(allAttr(out, "//file", "id"), (std::vector<std::string>{"clip.wav 2", "clip.wav 3", "clip.wav 2"}));
    // Three file elements but two full blocks; the third is a bare reference.
    EXPECT_EQ(out.select_nodes("//file[pathurl]").size(), 2u);

    Project again;
    XmlFcp7 reader(&again);
    ASSERT_TRUE(reader.read(path));
    const auto& clips = again.sequences[0]->audioTracks[0]->clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0]->mediaLink->mediaFile->path, "/day1/clip.wav");
    EXPECT_EQ(clips[1]->mediaLink->mediaFile->path, "/day2/clip.wav");
    // This clip's file element carries no path, so the right answer can only come from following
    // its id.
    EXPECT_EQ(clips[2]->mediaLink->mediaFile->path, "/day1/clip.wav");
}

// Two sequences with the same layout would collide if ids were built from track and place alone,
// so the sequence number has to set them apart.
TEST_F(FullRewrite, SecondSequenceGetsItsOwnClipIds) {
    MediaFile* cam = project.addMediaFile("/cam/A001.mov");
    cam->hasVideo = cam->hasAudio = true;
    for (const char* name : {"First", "Second"}) {
        Sequence* seq = project.addSequence(name);
        Clip* v = addClip(project, seq->addVideoTrack(), MediaTypeVideo, "A001.mov", 0, 50, cam, std::string(name) + "-v");
        Clip* a = addClip(project, seq->addAudioTrack(), MediaTypeAudio, "A001.mov", 0, 50, cam, std::string(name) + "-a");
        // Only the video names its partner; the written links must nevertheless run both ways.
        v->linkClipRefs = {a->xmlClipId};
    }
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    EXPECT_EQ(allAttr(out, "//clipitem", "id"),
              (std::vector<std::string>{"clipitem-S2-V1-1", "clipitem-S2-A1-1", "clipitem-S3-V1-1", "clipitem-S3-A1-1"}));
    // The search below starts with a dot to stay inside this sequence. A plain // would search the
    // whole document and bring in the links of the first one.
    pugi::xml_node second = out.child("xmeml").child("sequence").next_sibling("sequence");
    std::vector<std::string> refs;
    for (const pugi::xpath_node& n : second.select_nodes(".//linkclipref"))
        refs.push_back(n.node().child_value());
    // Two links from the video item, then two from the audio item, each pair starting with the
    // item itself. No reference points back into S2.
    EXPECT_EQ(refs, (std::vector<std::string>{"clipitem-S3-V1-1", "clipitem-S3-A1-1", "clipitem-S3-A1-1",
                                              "clipitem-S3-V1-1"}));
    // The file block is written once per document, across sequences.
    EXPECT_EQ(out.select_nodes("//file[pathurl]").size(), 1u);
}

// A clip whose partner no longer fits, one without a link and one without a file must all stay in
// the output. What they lose is the link, not their place.
TEST_F(FullRewrite, CameraAudioThatCannotBePairedIsWrittenUnpaired) {
    MediaFile* cam = project.addMediaFile("/cam/A002.mov");
    cam->hasVideo = cam->hasAudio = true;
    Sequence* seq = project.addSequence("S");
    Clip* v = addClip(project, seq->addVideoTrack(), MediaTypeVideo, "A002.mov", 0, 50, cam, "v");
    AudioTrack* at = seq->addAudioTrack();
    Clip* moved = addClip(project, at, MediaTypeAudio, "A002.mov", 100, 50, cam, "a");
    // Both ways of agreeing are broken on purpose: the as-read in point is changed to 3, and the
    // current out point is 48 against the video's 50.
    moved->xmlStart = 0;
    moved->xmlIn = 3;
    moved->out = 48;                                  // no longer agrees with its video
    addClip(project, at, MediaTypeAudio, "A002.mov", 200, 50, cam, "loose");  // no link at all
    // Has the camera's file name but no media file, so it shows that the name alone does not pair
    // and that such an item still gets an id.
    Clip* after = addClip(project, at, MediaTypeAudio, "A002.mov", 300, 50, nullptr, "after");
    v->linkClipRefs = {"a"};
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    EXPECT_EQ(allAttr(out, "//audio/track/clipitem", "id"),
              (std::vector<std::string>{"clipitem-S2-A1-1", "clipitem-S2-A1-2", "clipitem-S2-A1-3"}));
    // The video keeps only its own link, the audio only its own.
    pugi::xml_node vi = out.select_node("//clipitem[@id='clipitem-S2-V1-1']").node();
    // The single link is the item's link to itself.
    EXPECT_EQ(vi.select_nodes("link").size(), 1u);
    pugi::xml_node ai = out.select_node("//clipitem[@id='clipitem-S2-A1-1']").node();
    EXPECT_EQ(ai.select_nodes("link").size(), 1u);
    // The written start is the current 100, not the as-read 0.
    EXPECT_STREQ(ai.child_value("start"), "100");
    (void)after;
}

// Runs the pairing step directly and reads its maps, which shows choices that the written links
// alone would not make clear.
TEST_F(FullRewrite, Pairing) {
    MediaFile* cam = project.addMediaFile("/cam/B001.mov");
    MediaFile* other = project.addMediaFile("/cam/B002.mov");
    cam->hasVideo = cam->hasAudio = other->hasVideo = other->hasAudio = true;
    Sequence* seq = project.addSequence("S");
    VideoTrack* vt = seq->addVideoTrack();
    AudioTrack* at = seq->addAudioTrack();
    // Added before the camera's own audio, so it takes the first place on the track and the
    // matching clip the second.
    Clip* foreign = addClip(project, at, MediaTypeAudio, "B002.mov", 0, 50, other, "foreign");
    Clip* a = addClip(project, at, MediaTypeAudio, "B001.mov", 0, 50, cam, "a");
    Clip* v1 = addClip(project, vt, MediaTypeVideo, "B001.mov", 0, 50, cam, "v1");
    Clip* v2 = addClip(project, vt, MediaTypeVideo, "B001.mov", 0, 50, cam, "v2");
    // A link to another file's audio is passed over; the next id pairs.
    v1->linkClipRefs = {"foreign", "a"};
    // Both videos claim the same audio clip, which sets up the contest checked below.
    v2->linkClipRefs = {"a"};
    // After the sync the out points differ by one frame and the as-read values no longer agree.
    a->xmlIn = 7;
    // The videos end at 50, so one frame of difference still counts as a pair.
    a->out = 51;
    writer.prepareExportClipLinks(seq, false);
    EXPECT_EQ(writer.exportAudioOfVideo[v1], a);
    EXPECT_EQ(writer.exportAudioOfVideo[v2], a);
    EXPECT_EQ(writer.exportVideoOfAudio[a], v2);  // the later video wins the way back
    // Uses count because operator[] would insert an entry for the clip and so alter the map under
    // test.
    EXPECT_EQ(writer.exportVideoOfAudio.count(foreign), 0u);
    // Positions are track and place, both counted from 1: the foreign clip is {1, 1}, this one {1,
    // 2}.
    EXPECT_EQ(writer.audioExportPositions[a], (std::pair<int32_t, int32_t>{1, 2}));
    EXPECT_EQ(writer.videoExportPositions[v2], (std::pair<int32_t, int32_t>{1, 2}));
    a->out = 52;  // two frames apart: no pair, but the audio stays in the output
    writer.prepareExportClipLinks(seq, false);
    // The maps were filled by the first call, so they must be rebuilt on each call. A leftover
    // pair would turn up here.
    EXPECT_TRUE(writer.exportAudioOfVideo.empty());
    EXPECT_EQ(writer.audioExportPositions.size(), 2u);
}

// Checks links among three items, the video and two audio channels, and then what remains once one
// channel has left its track.
TEST_F(FullRewrite, ChannelsOfOneSourceLinkEachOtherAndTheVideo) {
    // A camera's stereo sound as a merged clip and its channel clip on the next track.
    MediaFile* cam = project.addMediaFile("/cam/C001.mov");
    cam->hasVideo = cam->hasAudio = true;
    Sequence* seq = project.addSequence("S");
    Clip* v = addClip(project, seq->addVideoTrack(), MediaTypeVideo, "C001.mov", 10, 50, cam, "v");
    // The cast relies on addClip being given MediaTypeAudio.
    auto* l = static_cast<AudioClip*>(addClip(project, seq->addAudioTrack(), MediaTypeAudio, "C001.mov", 10, 50, cam, "l"));
    auto* r = static_cast<AudioClip*>(addClip(project, seq->addAudioTrack(), MediaTypeAudio, "C001.mov", 10, 50, cam, "r"));
    r->sourceTrackIndex = 2;
    // Only the merged clip knows its channel clip; the written channel item must link back all the
    // same.
    l->channelClips = {r};
    // The list includes the video's own id, which must not lead to a second link to itself.
    v->linkClipRefs = {"v", "l", "r"};
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    auto refs = [&](const char* id) {
        std::vector<std::string> out;
        // The local list hides the fixture's document of the same name, hence the explicit this.
        pugi::xml_node item = this->out.select_node(("//clipitem[@id='" + std::string(id) + "']").c_str()).node();
        for (pugi::xml_node link : item.children("link"))
            out.push_back(link.child_value("linkclipref"));
        return out;
    };
    EXPECT_EQ(refs("clipitem-S2-V1-1"),
              (std::vector<std::string>{"clipitem-S2-V1-1", "clipitem-S2-A1-1", "clipitem-S2-A2-1"}));
    // Audio items list themselves, then the other channel, and the video last.
    EXPECT_EQ(refs("clipitem-S2-A1-1"),
              (std::vector<std::string>{"clipitem-S2-A1-1", "clipitem-S2-A2-1", "clipitem-S2-V1-1"}));
    EXPECT_EQ(refs("clipitem-S2-A2-1"),
              (std::vector<std::string>{"clipitem-S2-A2-1", "clipitem-S2-A1-1", "clipitem-S2-V1-1"}));
    EXPECT_STREQ(out.select_node("//clipitem[@id='clipitem-S2-A2-1']/sourcetrack/trackindex").node().child_value(), "2");

    // A channel clip that is on no track of the sequence makes no link.
    seq->audioTracks[1]->removeAllClips();
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    EXPECT_EQ(refs("clipitem-S2-V1-1"), (std::vector<std::string>{"clipitem-S2-V1-1", "clipitem-S2-A1-1"}));
    EXPECT_EQ(refs("clipitem-S2-A1-1"), (std::vector<std::string>{"clipitem-S2-A1-1", "clipitem-S2-V1-1"}));
}

// Checks how clips with several channels are spread over extra tracks. The original clip stands
// for channel 1, so n channels need n - 1 added clips.
TEST_F(FullRewrite, ChannelClipsForClipsCarryingSeveralChannels) {
    // As read from FCPXML: one clip per asset, carrying every channel of it.
    MediaFile* wav = project.addMediaFile("/rec/W.wav");
    MediaFile* mono = project.addMediaFile("/rec/M.wav");
    MediaFile* quad = project.addMediaFile("/rec/Q.wav");
    Sequence* seq = project.addSequence("S");
    AudioTrack* first = seq->addAudioTrack();
    AudioTrack* second = seq->addAudioTrack();
    auto* stereo = static_cast<AudioClip*>(addClip(project, first, MediaTypeAudio, "W.wav", 0, 50, wav));
    auto* single = static_cast<AudioClip*>(addClip(project, first, MediaTypeAudio, "M.wav", 60, 50, mono));
    auto* four = static_cast<AudioClip*>(addClip(project, second, MediaTypeAudio, "Q.wav", 5, 40, quad));
    stereo->sourceChannels = 2;
    single->sourceChannels = 1;
    four->sourceChannels = 4;
    writer.addChannelClips(seq, true);

    // Each track is followed by the tracks of its clips' further channels.
    ASSERT_EQ(seq->audioTracks.size(), 6u);
    EXPECT_EQ(seq->audioTracks[0].get(), first);
    EXPECT_EQ(seq->audioTracks[2].get(), second);
    // The second channel of the stereo clip lands right behind its track, which pushes the track
    // that followed from index 1 to 2.
    EXPECT_EQ(seq->audioTracks[1]->clips, std::deque<Clip*>(stereo->channelClips.begin(), stereo->channelClips.end()));
    EXPECT_TRUE(single->channelClips.empty());
    ASSERT_EQ(four->channelClips.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const AudioClip* c = four->channelClips[size_t(k)];
        // The added tracks for the four-channel clip are 3, 4 and 5, each holding exactly one
        // channel clip.
        EXPECT_EQ(seq->audioTracks[size_t(3 + k)]->clips, std::deque<Clip*>{four->channelClips[size_t(k)]});
        // For k = 0 this is source track 2, since the original clip already covers track 1.
        EXPECT_EQ(c->sourceTrackIndex, k + 2);
        EXPECT_EQ(c->start, 5);
        EXPECT_EQ(c->length, 40);
        EXPECT_EQ(c->mediaLink, four->mediaLink);
        EXPECT_TRUE(c->isLinkedWith(four));
    }
    // Inserting in the middle shifts later tracks, so their stored index must be renumbered to
    // match.
    for (size_t t = 0; t < seq->audioTracks.size(); ++t)
        EXPECT_EQ(seq->audioTracks[t]->index, int(t));

    // A second call adds nothing.
    writer.addChannelClips(seq, true);
    EXPECT_EQ(seq->audioTracks.size(), 6u);
}

TEST_F(FullRewrite, SequenceNameDurationAndEmptyProject) {
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    // A project without sequences still saves successfully and gives an xmeml element with nothing
    // in it.
    EXPECT_FALSE(out.child("xmeml").first_child());

    struct Case {
        const char* name;
        int duration;
        int clipIn;
        const char* writtenName;
        const char* writtenDuration;
    };
    // The suffix is left out when the name already contains it, even in the middle. A clip with an
    // in point of 12 turns 120 into 119, an in point of 0 leaves 120, and a duration of 0 stays 0
    // rather than going negative.
    const Case cases[] = {
        {"Edit", 120, 12, "Edit - synced", "119"},
        {"Edit - synced v2", 120, 0, "Edit - synced v2", "120"},
        {"Edit", 0, 12, "Edit - synced", "0"},
    };
    for (const Case& c : cases) {
        Project p;
        Sequence* seq = p.addSequence(c.name);
        seq->duration = c.duration;
        // The clip has no media file, so only its in point can influence the written duration.
        addClip(p, seq->addVideoTrack(), MediaTypeVideo, "x", 0, 10, nullptr)->in = c.clipIn;
        XmlFcp7 w(&p);
        ASSERT_TRUE(w.save(path, false, true));
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(path.c_str()));
        pugi::xml_node s = doc.child("xmeml").child("sequence");
        EXPECT_STREQ(s.child_value("name"), c.writtenName);
        EXPECT_STREQ(s.child_value("duration"), c.writtenDuration);
    }
}

// Leaves out values the writer would normally take from the source and checks what it writes in
// their place.
TEST_F(FullRewrite, FileBlockWithoutSourceAndClipDurationChain) {
    MediaFile* f = project.addMediaFile("/m/still.png");
    f->hasVideo = true;
    // A frame rate of zero cannot be written, so the file block falls back to timebase 24 without
    // NTSC.
    f->video.fps = 0.0;
    Sequence* seq = project.addSequence("S");
    seq->fps = 29.97;
    Clip* c = addClip(project, seq->addVideoTrack(), MediaTypeVideo, "still.png", 5, 7, f);
    // With no out point and no known source length, the written duration comes from the clip's
    // length of 7.
    c->out = 0;
    AudioClip* a = static_cast<AudioClip*>(addClip(project, seq->addAudioTrack(), MediaTypeAudio, "x", 0, 3, nullptr));
    // Zero is not a valid track number in the output; it is written as 1.
    a->sourceTrackIndex = 0;
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    pugi::xml_node item = out.select_node("//video/track/clipitem").node();
    EXPECT_STREQ(item.child_value("duration"), "7");
    // The item takes its rate from the sequence: 29.97 becomes timebase 30 with the NTSC flag,
    // while the file block inside it has its own rate.
    EXPECT_STREQ(item.child("rate").child_value("timebase"), "30");
    EXPECT_STREQ(item.child("rate").child_value("ntsc"), "TRUE");
    pugi::xml_node file = item.child("file");
    EXPECT_STREQ(file.attribute("id").value(), "still.png 2");
    // An unknown length is left out instead of being written as 0.
    EXPECT_FALSE(file.child("duration"));
    EXPECT_STREQ(file.child("rate").child_value("timebase"), "24");
    EXPECT_STREQ(file.child("rate").child_value("ntsc"), "FALSE");
    EXPECT_STREQ(file.child_value("pathurl"), "file:///m/still.png");
    EXPECT_STREQ(file.child("timecode").child_value("string"), "00:00:00:00");
    EXPECT_STREQ(file.child("timecode").child_value("displayformat"), "NDF");
    EXPECT_TRUE(file.child("media").child("video"));
    EXPECT_FALSE(file.child("media").child("audio"));
    EXPECT_EQ(item.select_nodes("filter").size(), 3u);
    pugi::xml_node audioItem = out.select_node("//audio/track/clipitem").node();
    EXPECT_STREQ(audioItem.child("sourcetrack").child_value("trackindex"), "1");
    EXPECT_EQ(audioItem.select_nodes("filter").size(), 2u);
    EXPECT_STREQ(out.select_node("//audio/track").node().attribute("premiereTrackType").value(), "Mono");
    EXPECT_TRUE(out.select_node("//audio/outputs/group/channel"));
}

// A drive letter needs a third slash in the URL, and the reader must remove it again. Left in, the
// path would come back as /D:/media and name another file.
TEST_F(FullRewrite, DriveLetterPathsReadBackToTheSamePath) {
    MediaFile* f = project.addMediaFile("D:/media/take 1.wav");
    f->hasAudio = true;
    Sequence* seq = project.addSequence("S");
    addClip(project, seq->addAudioTrack(), MediaTypeAudio, "take 1.wav", 0, 10, f);
    ASSERT_TRUE(save());
    ASSERT_TRUE(loadOutput());
    EXPECT_STREQ(out.select_node("//file").node().child_value("pathurl"), "file:///D:/media/take%201.wav");
    Project again;
    XmlFcp7 reader(&again);
    ASSERT_TRUE(reader.read(path));
    ASSERT_EQ(again.mediaFiles.size(), 1u);
    EXPECT_EQ(again.mediaFiles[0]->path, "D:/media/take 1.wav");
}

TEST_F(FullRewrite, FailedWriteLeavesNoFile) {
    project.addSequence("S");
    // Calls the writer directly below, because the fixture's save() would set path back to a
    // folder that exists.
    path = dir.file("no-such-folder/out.xml");
    EXPECT_FALSE(writer.save(path, false, true));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A temporary file beside the target must not be left behind either.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// Works through the label choice as a table, then the two special cases of a null clip and labels
// set to empty.
TEST(XmemlLabels, LabelRule) {
    Project project;
    // The upper-case extension shows that the file type is recognised whatever its case.
    MediaFile* mp3 = project.addMediaFile("/a/Song.MP3");
    MediaFile* mov = project.addMediaFile("/a/cam.mov");
    mov->hasVideo = true;
    XmlFcp7 w(&project);
    w.setClipLabelExports("Synced", "Unsynced");
    struct Case {
        MediaFile* file;
        bool synced, analysedNotSynced, excluded;
        float ratio;
        const char* label;
    };
    // Comparisons with NaN are false, so a clip without a usable ratio must not pass for one with
    // a high ratio.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A synced MP3 gets no label unless it is excluded. A ratio of 0.97 silences only the unsynced
    // label, 0.5 does not, and excluding the clip brings the label back even at 0.99. With neither
    // flag set there is no label.
    const Case cases[] = {
        {mp3, true, false, false, 0.0f, ""},
        {mp3, true, false, true, 0.0f, "Synced"},
        {mov, false, true, false, 0.97f, ""},
        {mov, true, false, false, 0.97f, "Synced"},
        {mov, false, true, false, 0.5f, "Unsynced"},
        {mov, false, true, false, nan, "Unsynced"},
        {mov, false, true, true, 0.99f, "Unsynced"},
        {mov, false, false, false, 0.5f, ""},
        {nullptr, true, false, false, 0.0f, "Synced"},
    };
    for (const Case& c : cases) {
        Clip* clip = project.addClip(Clip::create(MediaTypeAudio));
        clip->mediaLink = c.file ? project.linkForFile(c.file) : nullptr;
        clip->synced = c.synced;
        clip->analysedNotSynced = c.analysedNotSynced;
        clip->excluded = c.excluded;
        clip->synchroCrossRatio = c.ratio;
        EXPECT_EQ(w.resolvedLabel2(clip), c.label) << c.synced << c.analysedNotSynced << c.excluded << c.ratio;
    }
    EXPECT_EQ(w.resolvedLabel2(nullptr), "");
    w.setClipLabelExports("", "");
    Clip* clip = project.addClip(Clip::create(MediaTypeVideo));
    clip->synced = true;
    EXPECT_EQ(w.resolvedLabel2(clip), "");
}

} // namespace

// Moves the clips around a slug between reading and saving, and checks which track the slug is
// written to. The slug itself must stay at its time, whatever the clips do.
TEST(XmemlGenerators, GeneratorItemsKeepTheirPlaceInTheFullRewrite) {
    // A slug after a clip on V1 and a clip on V2; the model may then move the V1 clip over the
    // slug's place, or fill V2 there too.
    const std::string xml =
        "<xmeml version=\"5\"><sequence><name>g</name><rate><timebase>25</timebase></rate><media><video>"
        "<track><clipitem id=\"a\"><name>a.mov</name><start>0</start><end>100</end><in>0</in><out>100</out>"
        "<file id=\"fa\"><name>a.mov</name><pathurl>file:///m/a.mov</pathurl></file></clipitem>"
        "<generatoritem id=\"slug\"><name>Slug</name><start>100</start><end>150</end><in>0</in><out>50</out>"
        "<effect><name>Slug</name><effectid>slug</effectid></effect></generatoritem></track>"
        "<track><clipitem id=\"b\"><name>b.mov</name><start>300</start><end>400</end><in>0</in><out>100</out>"
        "<file id=\"fb\"><name>b.mov</name><pathurl>file:///m/b.mov</pathurl></file></clipitem></track>"
        "</video></media></sequence></xmeml>";
    struct Case {
        const char* name;
        // Both clips are 100 frames long and the slug covers 100 to 150. A start of 120 puts clip
        // a on 120 to 220, and a start of 90 puts clip b on 90 to 190, so either blocks the slug
        // on its track.
        int aStart, bStart;
        int track;  // written track of the slug, from 1
        // Becomes 3 only when both tracks are blocked and a new one has to be added for the slug.
        size_t tracks;
    } cases[] = {
        {"its place is free", 0, 300, 1, 2},
        {"its track is taken there", 120, 300, 2, 2},
        {"every track is taken there", 120, 90, 3, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tarvelo::test::TempDir dir("xmeml_generators");
        const std::string in = dir.file("in.xml");
        xmltest::writeText(in, xml);
        Project project;
        XmlFcp7 reader(&project);
        ASSERT_TRUE(reader.read(in));
        Sequence& s = *project.sequences[0];
        ASSERT_EQ(s.videoTracks.size(), 2u);
        s.videoTracks[0]->clips[0]->start = k.aStart;
        s.videoTracks[1]->clips[0]->start = k.bStart;
        const std::string out = dir.file("out.xml");
        ASSERT_TRUE(reader.save(out, false, true));

        pugi::xml_document doc;
        ASSERT_TRUE(xmltest::loadFull(doc, out));
        const pugi::xpath_node_set tracks = doc.select_nodes("//sequence/media/video/track");
        // Must stop the test on failure, since the expected track is used as an index below.
        ASSERT_EQ(tracks.size(), k.tracks);
        const pugi::xpath_node_set slugs = doc.select_nodes("//generatoritem");
        ASSERT_EQ(slugs.size(), 1u);
        pugi::xml_node slug = slugs.first().node();
        // Compares node identity, so the slug must sit directly in that very track element.
        EXPECT_EQ(slug.parent(), tracks[size_t(k.track - 1)].node());
        EXPECT_STREQ(slug.child_value("start"), "100");
        EXPECT_STREQ(slug.child("effect").child_value("effectid"), "slug");
        // In time order among the items of its track.
        int last = -1;
        for (pugi::xml_node item : slug.parent().children()) {
            // A track also has children that are not placed in time; reading a start from them
            // would give 0 and break the order check.
            if (std::string(item.name()) != "clipitem" && std::string(item.name()) != "generatoritem")
                continue;
            const int start = item.child("start").text().as_int();
            EXPECT_GE(start, last);
            last = start;
        }
    }
}
