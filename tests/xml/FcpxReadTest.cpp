#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "tests/support/TempDir.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/XmlFcpX.h"

namespace {

struct Placed {
    std::string name;
    int start;
    int length;
    int in;
};

std::vector<Placed> placed(const Track& track) {
    std::vector<Placed> out;
    for (const Clip* c : track.clips)
        out.push_back({c->name, c->start, c->length, c->in});
    return out;
}

void expectPlaced(const Track& track, const std::vector<Placed>& want) {
    const std::vector<Placed> got = placed(track);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].start, want[i].start) << want[i].name;
        EXPECT_EQ(got[i].length, want[i].length) << want[i].name;
        EXPECT_EQ(got[i].in, want[i].in) << want[i].name;
    }
}

std::string pathOf(const Clip* clip) {
    return clip->mediaLink && clip->mediaLink->mediaFile ? clip->mediaLink->mediaFile->path : std::string();
}

// Reads an FCPXML text written into a temporary file.
class FcpxRead : public ::testing::Test {
protected:
    bool readText(const std::string& text) {
        const std::string path = dir.file("in.fcpxml");
        xmltest::writeText(path, text);
        return reader.read(path);
    }
    Sequence& seq(size_t i = 0) { return *project.sequences.at(i); }
    Track& video(size_t track = 0) { return *seq().videoTracks.at(track); }
    Track& audio(size_t track = 0) { return *seq().audioTracks.at(track); }

    tarvelo::test::TempDir dir{"fcpx_read"};
    Project project;
    XmlFcpX reader{&project};
};

// Resources every synthetic document below shares: a 25 fps format, a camera file with
// audio, a camera file with a timecode start, a WAV recorder file and an effect.
std::string doc(const std::string& spine, const std::string& format = "r1") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n"
           "<resources>\n"
           "<format id=\"r1\" frameDuration=\"1/25s\" width=\"1280\" height=\"720\"/>\n"
           "<asset id=\"cam\" name=\"cam\" src=\"file:///media/cam%201.mov\" start=\"0s\" duration=\"100s\" "
           "hasVideo=\"1\" hasAudio=\"1\" audioChannels=\"2\" audioRate=\"48000\" format=\"r1\"/>\n"
           "<asset id=\"tc\" name=\"tc\" start=\"3600s\" duration=\"100s\" hasVideo=\"1\" format=\"r1\">"
           "<media-rep kind=\"proxy-media\" src=\"file:///media/proxy.mov\"/>"
           "<media-rep kind=\"original-media\" src=\"file:///media/tc.mov\"/></asset>\n"
           "<asset id=\"wav\" name=\"rec\" src=\"file:///media/rec.wav\" start=\"0s\" duration=\"200s\" "
           "hasAudio=\"1\" audioChannels=\"4\" audioRate=\"96000\"/>\n"
           "<effect id=\"fx\" name=\"Basic Title\"/>\n"
           "</resources>\n"
           "<library><event name=\"E\"><project name=\"P\"><sequence format=\"" +
           format + "\" duration=\"60s\"><spine>\n" + spine +
           "\n</spine></sequence></project></event></library>\n</fcpxml>\n";
}

TEST(FcpxReadFixtures, RealExportsGiveTheirClipsAtTheirPositions) {
    {
        // Transitions overlap their neighbours; compound clips (ref-clip) are not read.
        Project project;
        XmlFcpX reader(&project);
        ASSERT_TRUE(reader.read(xmltest::timelinePath("fcpxml_1.8_otio_project.fcpxml")));
        ASSERT_EQ(project.sequences.size(), 1u);
        Sequence& s = *project.sequences[0];
        EXPECT_EQ(s.name, "OpenTimeline_Project");
        EXPECT_DOUBLE_EQ(s.fps, 30.0);
        EXPECT_EQ(s.duration, 4500);
        EXPECT_EQ(project.mediaFiles.size(), 8u);
        EXPECT_EQ(reader.assets.size(), 8u);
        EXPECT_EQ(project.clips.size(), 16u);
        // Each lane on a track of its own: a secondary storyline's items go with its lane,
        // detached audio on lane -1 (in a clip on lane -1 too) to the first audio track.
        ASSERT_EQ(s.videoTracks.size(), 3u);
        ASSERT_EQ(s.audioTracks.size(), 3u);
        expectPlaced(*s.videoTracks[0], {
            {"IMG_0715", 0, 300, 0},      // clip with a video element
            {"IMG_0233", 3300, 300, 0},
            {"IMG_0687", 3600, 300, 376},
            {"IMG_0268", 3900, 300, 232},
        });
        expectPlaced(*s.videoTracks[1], {
            {"IMG_0513", 600, 300, 0},    // lane 1 over a gap whose start is 3600s
            {"IMG_0268", 1500, 285, 0},   // secondary storyline on lane 1
            {"IMG_0740", 1785, 285, 15},  // ... its second item, clip start 0.5s
        });
        expectPlaced(*s.videoTracks[2], {
            {"IMG_0857", 1937, 300, 0},   // lane 2, offset 3604.57s over a gap at 60s
        });
        expectPlaced(*s.audioTracks[0], {
            {"IMG_0715", 0, 300, 0},
            {"IMG_0513", 629, 300, 0},
            {"IMG_0687", 1200, 300, 107},  // trimmed to the clip that holds it
            {"IMG_0233", 3450, 150, 173},
            {"IMG_0687", 3600, 300, 376},
            {"IMG_0268", 3900, 300, 232},
        });
        expectPlaced(*s.audioTracks[1], {{"IMG_0268", 1500, 285, 0}});  // beside its video
        expectPlaced(*s.audioTracks[2], {{"IMG_0857", 1937, 300, 0}});
        EXPECT_EQ(pathOf(s.videoTracks[0]->clips[0]), "/Volumes/Media/otio/IMG_0715.MOV");
        EXPECT_EQ(static_cast<AudioClip*>(s.audioTracks[0]->clips[0])->sourceChannels, 1);
        EXPECT_EQ(project.mediaFiles[0]->audio.sampleRate, 44100);
        EXPECT_EQ(project.mediaFiles[0]->durationFrames, 325);  // 6491/600s at 30 fps
    }
    {
        // Media from media-rep, audio-only assets, lane -1 clips offset in their parent's time.
        Project project;
        XmlFcpX reader(&project);
        ASSERT_TRUE(reader.read(xmltest::timelinePath("fcpxml_1.11_audio_only.fcpxml")));
        ASSERT_EQ(project.sequences.size(), 1u);
        Sequence& s = *project.sequences[0];
        EXPECT_EQ(s.name, "Audio Only_01");
        EXPECT_NEAR(s.fps, 23.976, 0.001);
        EXPECT_EQ(project.clips.size(), 5u);
        EXPECT_TRUE(s.videoTracks[0]->clips.empty());
        expectPlaced(*s.audioTracks[0], {
            {"Forest Day", 0, 1549, 0},
            {"Water Lake 3", 0, 1495, 0},
            {"Forest Day", 1549, 1549, 0},
            {"Water Lake 3", 2095, 1496, 0},  // 64.61s + 22.79s
            {"Forest Day", 3098, 1549, 0},
        });
        EXPECT_EQ(pathOf(s.audioTracks[0]->clips[0]),
                  "/Users/user/Movies/FCPXMLTest.fcpbundle/Demo 1/Original Media/Forest Day.caf");
        EXPECT_FALSE(project.mediaFiles[0]->hasVideo);
    }
    {
        // Sync clips are not read; the asset-clip connected to one is, with its in point
        // counted from its asset's timecode start.
        Project project;
        XmlFcpX reader(&project);
        ASSERT_TRUE(reader.read(xmltest::timelinePath("fcpxml_1.11_syncclip_double_system.fcpxml")));
        ASSERT_EQ(project.sequences.size(), 1u);
        Sequence& s = *project.sequences[0];
        EXPECT_DOUBLE_EQ(s.fps, 25.0);
        EXPECT_EQ(s.width, 1920);
        EXPECT_EQ(s.height, 960);
        EXPECT_EQ(project.mediaFiles.size(), 4u);
        EXPECT_EQ(project.clips.size(), 1u);
        ASSERT_EQ(s.videoTracks.size(), 2u);  // the clip is on lane 1
        EXPECT_TRUE(s.videoTracks[0]->clips.empty());
        expectPlaced(*s.videoTracks[1], {{"ILA_005_0015_techfinal_v001", 0, 39, 11}});
        ASSERT_EQ(s.audioTracks.size(), 1u);
        EXPECT_TRUE(s.audioTracks[0]->clips.empty());
    }
}

TEST_F(FcpxRead, TimeTexts) {
    // Each duration is read at 25 fps. The clips follow one another from 0 by the exact times,
    // so a start is the rounded sum of the seconds before it, not the sum of rounded lengths,
    // and each clip ends where the next begins.
    struct Case {
        const char* duration;
        int length;
        double seconds;  // what the cursor moves by
    };
    const Case cases[] = {
        {"10s", 250, 10.0},
        {"0s", 0, 0.0},
        {"2/25s", 2, 0.08},
        {"1001/24000s", 1, 1001.0 / 24000},  // 1.04 frames
        {"1/50s", 1, 0.02},                  // half a frame: away from zero
        {"1.2s", 30, 1.2},
        {"4/25", 4, 0.16},                   // no closing s
        {"/25s", 0, 0.0},
        {"1/0s", 0, 0.0},
        {"1/-5s", 0, 0.0},
        {"abc", 0, 0.0},
        {"", 0, 0.0},
        {"1e300s", 0, 0.0},    // far beyond any timeline: no value
    };
    std::string spine;
    for (const Case& c : cases)
        spine += std::string("<asset-clip ref=\"tc\" name=\"") + c.duration + "\" duration=\"" + c.duration +
                 "\"/>\n";
    spine += "<asset-clip ref=\"tc\" name=\"last\" duration=\"1s\"/>";
    ASSERT_TRUE(readText(doc(spine)));
    ASSERT_EQ(video().clips.size(), std::size(cases) + 1);
    double cursor = 0.0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Clip* clip = video().clips[i];
        EXPECT_EQ(clip->length, cases[i].length) << cases[i].duration;
        EXPECT_EQ(clip->start, static_cast<int>(std::round(cursor * 25))) << cases[i].duration;
        EXPECT_EQ(clip->out, clip->in + clip->length) << cases[i].duration;
        cursor += cases[i].seconds;
    }
    EXPECT_EQ(video().clips.back()->start, static_cast<int>(std::round(cursor * 25)));
    EXPECT_EQ(video().clips.back()->length, 25);
}

TEST_F(FcpxRead, SpineAndConnectedClips) {
    ASSERT_TRUE(readText(doc(
        // A: 2s on the spine, its source from 10s on; a clip connected at 11s of A's source time
        // sits 1s after A's position.
        "<asset-clip ref=\"cam\" name=\"A\" offset=\"0s\" start=\"10s\" duration=\"2s\">"
        "  <asset-clip ref=\"wav\" name=\"A-rec\" lane=\"-1\" offset=\"11s\" start=\"5s\" duration=\"3s\"/>"
        "  <video ref=\"tc\" name=\"A-over\" lane=\"1\" offset=\"10s\" start=\"3601s\" duration=\"1s\"/>"
        "  <title ref=\"fx\" lane=\"2\" offset=\"10s\" duration=\"1s\"/>"
        "</asset-clip>"
        "<transition name=\"Cross Dissolve\" offset=\"1.5s\" duration=\"1s\"/>"
        "<gap name=\"Gap\" offset=\"2s\" start=\"3600s\" duration=\"1s\">"
        "  <audio ref=\"wav\" lane=\"-2\" offset=\"3600.4s\" duration=\"2s\"/>"
        "</gap>"
        // A spine audio element: length, in and out like an asset clip.
        "<audio ref=\"wav\" name=\"B\" offset=\"3s\" start=\"1s\" duration=\"2s\"/>"
        // A clip holding video and audio on a lane: each read once, trimmed to the clip.
        "<clip name=\"C\" offset=\"5s\" start=\"1s\" duration=\"2s\">"
        "  <video ref=\"cam\" offset=\"0s\" duration=\"10s\"/>"
        "  <audio ref=\"cam\" lane=\"-1\" offset=\"2s\" start=\"4s\" duration=\"10s\"/>"
        "  <asset-clip ref=\"wav\" lane=\"-2\" offset=\"5s\" duration=\"1s\"/>"
        "</clip>"
        "<asset-clip ref=\"cam\" name=\"D\" srcEnable=\"video\" duration=\"1s\"/>"
        "<asset-clip ref=\"cam\" name=\"E\" srcEnable=\"audio\" duration=\"1s\"/>")));
    ASSERT_EQ(project.sequences.size(), 1u);
    EXPECT_EQ(seq().name, "P");
    EXPECT_EQ(seq().duration, 1500);
    ASSERT_EQ(seq().videoTracks.size(), 2u);
    ASSERT_EQ(seq().audioTracks.size(), 2u);
    expectPlaced(video(), {
        {"A", 0, 50, 250},
        {"cam", 125, 50, 25},   // C shows 1s..3s of its content
        {"D", 175, 25, 0},
    });
    // Source time 3601s of an asset that starts at 3600s; lane 1 is the second video track.
    expectPlaced(video(1), {{"A-over", 0, 25, 25}});
    expectPlaced(audio(), {
        {"A", 0, 50, 250},
        {"A-rec", 25, 75, 125},  // lane -1: the first audio track
        {"B", 75, 50, 25},
        {"cam", 150, 25, 100},  // starts at C's time 2s; C ends at 3s
        {"E", 200, 25, 0},
    });
    expectPlaced(audio(1), {{"rec", 60, 50, 0}});  // lane -2, 2s + 0.4s, named after its asset
    EXPECT_EQ(static_cast<AudioClip*>(audio().clips[1])->sourceChannels, 4);
    EXPECT_EQ(static_cast<AudioClip*>(audio().clips[2])->sourceChannels, 4);
    EXPECT_EQ(pathOf(video(1).clips[0]), "/media/tc.mov");  // the original media, not the proxy
    EXPECT_EQ(pathOf(video().clips[0]), "/media/cam 1.mov");
    // The lane -2 clip of C lies outside C's 2 seconds and is not on the timeline.
    EXPECT_EQ(project.clips.size(), 10u);
    const MediaFile* rec = project.findMediaFileByPath("/media/rec.wav");
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->hasVideo);
    EXPECT_EQ(rec->audio.sampleRate, 96000);
    EXPECT_EQ(rec->audio.channels, 4);
}

TEST_F(FcpxRead, SequencesFormatsAndNames) {
    const std::string text =
        "<fcpxml version=\"1.8\"><resources>"
        "<format id=\"f24\" frameDuration=\"1001/24000s\" width=\"3840\" height=\"2160\"/>"
        "<format id=\"f30\" frameDuration=\"1001/30000s\"/>"
        "<format id=\"bad\" frameDuration=\"0/25s\"/>"
        "<asset id=\"a\" src=\"file:///m/a.mov\" format=\"f30\" duration=\"1001/300s\"/>"
        "<asset id=\"b\" src=\"file:///m/b.mov\" format=\"nope\" duration=\"1s\" audioRate=\"44.1k\"/>"
        "</resources>"
        "<project name=\"One\"><sequence format=\"f24\"><spine>"
        "<asset-clip ref=\"a\" duration=\"1001/24000s\"/></spine></sequence></project>"
        "<sequence name=\"Two\" format=\"f30\" duration=\"1001/3000s\"/>"
        "<sequence format=\"bad\"/>"
        "<sequence format=\"missing\"/>"
        "</fcpxml>";
    ASSERT_TRUE(readText(text));
    ASSERT_EQ(project.sequences.size(), 4u);
    EXPECT_EQ(seq(0).name, "One");
    EXPECT_NEAR(seq(0).fps, 23.976, 0.001);
    EXPECT_EQ(seq(0).width, 3840);
    EXPECT_EQ(seq(1).name, "Two");
    EXPECT_NEAR(seq(1).fps, 29.97, 0.001);
    EXPECT_TRUE(seq(1).ntsc);
    EXPECT_EQ(seq(1).duration, 10);
    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(seq(i).name, "Sequence 01");
        EXPECT_DOUBLE_EQ(seq(i).fps, 23.976);
        EXPECT_EQ(seq(i).width, 1920);
        EXPECT_EQ(seq(i).videoTracks.size(), 1u);
        EXPECT_EQ(seq(i).audioTracks.size(), 1u);
    }
    EXPECT_EQ(reader.assets["a"].durationFrames, 100);
    EXPECT_EQ(reader.assets["b"].durationFrames, 24);  // undeclared format: 24 fps
    EXPECT_EQ(project.findMediaFileByPath("/m/a.mov")->video.height, 1080);
    EXPECT_EQ(project.findMediaFileByPath("/m/a.mov")->audio.sampleRate, 48000);
    EXPECT_EQ(project.findMediaFileByPath("/m/b.mov")->audio.sampleRate, 44100);
    // No hasVideo or hasAudio attribute: both.
    EXPECT_EQ(seq(0).videoTracks[0]->clips.size(), 1u);
    EXPECT_EQ(seq(0).audioTracks[0]->clips.size(), 1u);
}

TEST_F(FcpxRead, FrameDurations) {
    struct Case {
        const char* frameDuration;
        double fps;
    };
    const Case cases[] = {
        {"1/25s", 25.0},
        {"1001/30000s", 30000.0 / 1001.0},
        {"1/10000s", 10000.0},
        {"1/20000s", 23.976},      // faster than any picture: the default stays
        {"1e-300/1s", 23.976},
        {"1/1e300s", 23.976},
        {"0/25s", 23.976},
        {"1/25", 23.976},          // a frame duration needs its s
    };
    for (const Case& c : cases) {
        Project p;
        XmlFcpX r(&p);
        const std::string path = dir.file("rate.fcpxml");
        xmltest::writeText(path, std::string("<fcpxml version=\"1.9\"><resources><format id=\"f\" frameDuration=\"") +
                                     c.frameDuration + "\"/></resources><sequence format=\"f\"/></fcpxml>");
        ASSERT_TRUE(r.read(path)) << c.frameDuration;
        EXPECT_DOUBLE_EQ(p.sequences.at(0)->fps, c.fps) << c.frameDuration;
    }
}

TEST_F(FcpxRead, LibraryHidesRootLevelSequences) {
    ASSERT_TRUE(readText("<fcpxml version=\"1.9\"><library><event><project name=\"L\"><sequence/></project>"
                         "</event><event><project name=\"M\"><sequence/></project><project/></event></library>"
                         "<sequence name=\"root\"/></fcpxml>"));
    ASSERT_EQ(project.sequences.size(), 2u);
    EXPECT_EQ(seq(0).name, "L");
    EXPECT_EQ(seq(1).name, "M");
}

TEST_F(FcpxRead, LanesNameTracks) {
    // Sound above the storyline goes by its lane as well; video below it has no track of its
    // own. A lane no editor writes does not make a track for every lane below it.
    xmltest::LogCapture log;
    ASSERT_TRUE(readText(doc("<gap duration=\"10s\">"
                             "<asset-clip ref=\"wav\" name=\"rec up\" lane=\"2\" duration=\"1s\"/>"
                             "<video ref=\"tc\" name=\"below\" lane=\"-1\" start=\"3600s\" duration=\"1s\"/>"
                             "<clip name=\"C\" lane=\"3\" duration=\"2s\"><video ref=\"cam\" duration=\"2s\"/></clip>"
                             "<asset-clip ref=\"cam\" name=\"far\" lane=\"5000\" duration=\"1s\"/>"
                             "<audio ref=\"wav\" name=\"far below\" lane=\"-2147483648\" duration=\"1s\"/>"
                             "</gap>")));
    ASSERT_EQ(seq().videoTracks.size(), 4u);
    ASSERT_EQ(seq().audioTracks.size(), 3u);
    expectPlaced(video(), {{"below", 0, 25, 0}, {"far", 0, 25, 0}});
    EXPECT_TRUE(video(1).clips.empty());
    EXPECT_TRUE(video(2).clips.empty());
    expectPlaced(video(3), {{"cam", 0, 50, 0}});  // a clip's content goes with the clip's lane
    expectPlaced(audio(), {{"far", 0, 25, 0}, {"far below", 0, 25, 0}});
    EXPECT_TRUE(audio(1).clips.empty());
    expectPlaced(audio(2), {{"rec up", 0, 25, 0}});
    int warnings = 0;
    for (const std::string& line : log.lines)
        warnings += line.rfind("[WRN] FCPXML lane ", 0) == 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(log.has("[WRN] FCPXML lane 5000 is beyond the 1000 tracks read; its clips go to the first track"));
}

TEST_F(FcpxRead, TimesAtTheEndsOfTheFrameRangeDoNotOverflow) {
    // Starts 85 million seconds before the timeline and lasts 99 million: more frames than
    // 32 bits hold between its two ends.
    ASSERT_TRUE(readText(doc("<gap duration=\"10s\"><asset-clip ref=\"cam\" lane=\"1\" "
                             "offset=\"-85000000s\" duration=\"99000000s\" start=\"85000000s\"/></gap>")));
    ASSERT_EQ(video(1).clips.size(), 1u);
    const Clip* clip = video(1).clips[0];
    EXPECT_EQ(clip->start, -2125000000);
    EXPECT_EQ(clip->length, 2147483647);
    EXPECT_EQ(clip->in, 2125000000);
    EXPECT_EQ(clip->out, 2147483647);
}

TEST_F(FcpxRead, BrokenDocumentsFail) {
    struct Case {
        const char* name;
        std::string text;
        const char* line;
    };
    std::vector<Case> cases = {
        {"malformed", "<fcpxml version=\"1.9\"><resources></fcpxml>", "[ERR] XML load failed: "},
        {"empty", "", "[ERR] XML load failed: "},
        {"other root", "<xmeml version=\"5\"/>", "[ERR] Not an FCPXML file (root tag: xmeml)"},
        {"version 2", "<fcpxml version=\"2.0\"/>", "[ERR] Unsupported FCPXML version '2.0'"},
        {"version 0.9", "<fcpxml version=\"0.9\"/>", "[ERR] Unsupported FCPXML version '0.9'"},
        {"version text", "<fcpxml version=\"1.x\"/>", "[ERR] Unsupported FCPXML version '1.x'"},
        {"no version", "<fcpxml/>", "[ERR] Unsupported FCPXML version ''"},
        {"missing asset", doc("<asset-clip ref=\"gone\" duration=\"1s\"/>"), "[ERR] Asset ref 'gone' not found"},
        {"asset-clip without ref", doc("<asset-clip duration=\"1s\"/>"), "[ERR] Asset ref '' not found"},
        {"missing connected audio", doc("<gap duration=\"1s\"><audio ref=\"r9\" lane=\"-1\"/></gap>"),
         "[ERR] Asset ref 'r9' not found"},
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<clip duration=\"1s\">";
    for (int i = 0; i < 100000; ++i)
        deep += "</clip>";
    cases.push_back({"nested 100000 deep", doc(deep), "[ERR] FCPXML nested deeper than 256 levels"});
    for (const Case& c : cases) {
        Project p;
        XmlFcpX r(&p);
        const std::string path = dir.file("broken.fcpxml");
        xmltest::writeText(path, c.text);
        xmltest::LogCapture log;
        EXPECT_FALSE(r.read(path)) << c.name;
        EXPECT_TRUE(log.hasPrefix(c.line)) << c.name;
        EXPECT_FALSE(log.hasPrefix("[INF] Read FCPXML")) << c.name;
    }
    // A ref to a resource that is not media (a generator) is no error, and neither is a
    // missing file.
    xmltest::LogCapture log;
    ASSERT_TRUE(readText(doc("<video ref=\"fx\" duration=\"1s\"/><audio duration=\"1s\"/>"
                             "<asset-clip ref=\"cam\" duration=\"1s\"/>")));
    EXPECT_EQ(video().clips.size(), 1u);
    EXPECT_EQ(video().clips[0]->start, 50);
    EXPECT_TRUE(log.has("[INF] Read FCPXML: 1 sequence(s), 3 assets"));
    EXPECT_FALSE(reader.read(dir.file("absent.fcpxml")));
}

} // namespace
