// Sources with several audio channels through the default engine: a generated shoot whose
// stereo and four-channel takes are written one mono clip item per channel, each channel on a
// track of its own (or as an FCPXML timeline), synced by TarveloSync::run at quality 4 and
// read back item by item.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "tests/support/OutputCheck.h"
#include "tests/support/TempDir.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "tests/xml/E2eShootSuite.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

namespace {

using namespace e2e_sync;

// A stereo recorder split into two files, a camera with stereo sound, a mono lavalier and a
// four-channel recorder, all over one event.
Shoot channelShoot()
{
    Shoot s;
    s.name = "channels";
    s.sources = 4;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 60.0, 48000, 2, 11)));
    s.takes.push_back(recorderTake("rec_002.wav", 0, TakeFormat::Wav16, take(60.0, 50.0, 48000, 2, 12)));
    s.takes.push_back(cameraTake("camA_001.mov", 1, TakeFormat::PcmMov, take(4.36, 40.0, 48000, 2, 21)));
    s.takes.push_back(cameraTake("camA_002.mov", 1, TakeFormat::PcmMov, take(62.48, 40.0, 48000, 2, 22)));
    s.takes.push_back(recorderTake("lav_001.wav", 2, TakeFormat::Wav16, take(8.12, 90.0, 48000, 1, 31)));
    s.takes.push_back(recorderTake("multi_001.wav", 3, TakeFormat::Wav24, take(20.64, 70.0, 48000, 4, 41)));
    return s;
}

enum class Style {
    Fcp7,     // mono clip items, no channel attributes
    Premiere  // the same items with Premiere's stereo attributes on clip items and tracks
};

// The takes of each source in name order; `reverseFirst` turns the first source's order round.
std::vector<std::vector<const Take*>> takesBySource(const Shoot& shoot, bool reverseFirst = false)
{
    std::vector<std::vector<const Take*>> out(size_t(shoot.sources));
    for (const Take& t : shoot.takes)
        out[size_t(t.source)].push_back(&t);
    for (auto& list : out)
        std::sort(list.begin(), list.end(), [](const Take* a, const Take* b) { return a->fileName < b->fileName; });
    if (reverseFirst && !out.empty())
        std::reverse(out.front().begin(), out.front().end());
    return out;
}

std::string itemId(const Take& t, int channel)
{
    return "clip-" + t.fileName + "-" + std::to_string(channel + 1);
}

std::string videoItemId(const Take& t)
{
    return "clip-" + t.fileName + "-video";
}

struct TimelineOptions {
    Style style = Style::Fcp7;
    bool reverseFirst = false;  // the first source's takes in the wrong order
    bool cameraVideo = false;   // the camera's takes also on a video track, linked with their sound
};

bool isCamera(const Take& t)
{
    return t.format == TakeFormat::PcmMov;
}

// One audio track per channel of each source, the takes end to end from frame 0; every item
// of a take links to all of the take's items, as the editing programs write linked channels.
std::string xmemlTimeline(const Shoot& shoot, const TimelineOptions& options = {})
{
    const auto sources = takesBySource(shoot, options.reverseFirst);
    // Audio track number of each source's first channel, and the take's position on it.
    std::map<const Take*, std::pair<int, int>> placeOf;
    int trackNo = 0;
    for (const auto& takes : sources) {
        for (size_t k = 0; k < takes.size(); ++k)
            placeOf[takes[k]] = {trackNo + 1, int(k) + 1};
        trackNo += takes.front()->recorder.channels;
    }
    auto links = [&](const Take& t) {
        std::string x;
        if (options.cameraVideo && isCamera(t))
            x += "<link><linkclipref>" + videoItemId(t) + "</linkclipref><mediatype>video</mediatype><trackindex>1"
                 "</trackindex><clipindex>" + std::to_string(placeOf[&t].second) + "</clipindex></link>";
        if (t.recorder.channels > 1 || (options.cameraVideo && isCamera(t)))
            for (int o = 0; o < t.recorder.channels; ++o)
                x += "<link><linkclipref>" + itemId(t, o) + "</linkclipref><mediatype>audio</mediatype><trackindex>" +
                     std::to_string(placeOf[&t].first + o) + "</trackindex><clipindex>" +
                     std::to_string(placeOf[&t].second) + "</clipindex><groupindex>1</groupindex></link>";
        return x;
    };
    auto times = [](int at, int n) {
        return "<duration>" + std::to_string(n) + "</duration>" + rateBlock() + "<start>" + std::to_string(at) +
               "</start><end>" + std::to_string(at + n) + "</end><in>0</in><out>" + std::to_string(n) + "</out>";
    };
    std::map<const Take*, std::string> fileIds;
    int fileNo = 0;
    auto fileBlock = [&](const Take& t) {
        if (fileIds.count(&t))
            return "<file id=\"" + fileIds[&t] + "\"/>";
        fileIds[&t] = "file-" + std::to_string(++fileNo);
        const bool video = options.cameraVideo && isCamera(t);
        return "<file id=\"" + fileIds[&t] + "\"><name>" + t.fileName + "</name><pathurl>file://" + t.path +
               "</pathurl><duration>" + std::to_string(takeFrames(t)) + "</duration>" + rateBlock() + "<media>" +
               (video ? "<video><samplecharacteristics><width>64</width><height>36</height></samplecharacteristics></video>"
                      : "") +
               "<audio><samplecharacteristics><depth>16</depth><samplerate>" + std::to_string(t.recorder.sampleRate) +
               "</samplerate></samplecharacteristics><channelcount>" + std::to_string(t.recorder.channels) +
               "</channelcount></audio></media></file>";
    };

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n<sequence>\n";
    x += "<name>" + shoot.name + "</name>\n" + rateBlock() + "\n<media>\n<video><format><samplecharacteristics>" +
         rateBlock() + "<width>1920</width><height>1080</height></samplecharacteristics></format>\n";
    if (options.cameraVideo) {
        for (const auto& takes : sources) {
            if (!isCamera(*takes.front()))
                continue;
            x += "<track>\n";
            int at = 0;
            for (const Take* t : takes) {
                const int n = takeFrames(*t);
                x += "<clipitem id=\"" + videoItemId(*t) + "\"><name>" + t->fileName + "</name>" + times(at, n) +
                     fileBlock(*t) + links(*t) + "</clipitem>\n";
                at += n;
            }
            x += "</track>\n";
        }
    }
    x += "</video>\n<audio>\n";
    for (const auto& takes : sources) {
        const int channels = takes.front()->recorder.channels;
        const bool premiereStereo = options.style == Style::Premiere && channels == 2;
        for (int c = 0; c < channels; ++c) {
            x += premiereStereo ? "<track currentExplodedTrackIndex=\"" + std::to_string(c) +
                                      "\" totalExplodedTrackCount=\"2\" premiereTrackType=\"Stereo\">\n"
                                : std::string("<track>\n");
            int at = 0;
            for (const Take* t : takes) {
                const int n = takeFrames(*t);
                x += "<clipitem id=\"" + itemId(*t, c) + "\"" +
                     (premiereStereo ? " premiereChannelType=\"stereo\"" : "") + "><name>" + t->fileName + "</name>" +
                     times(at, n) + fileBlock(*t) + "<sourcetrack><mediatype>audio</mediatype><trackindex>" +
                     std::to_string(c + 1) + "</trackindex></sourcetrack>" + links(*t) + "</clipitem>\n";
                at += n;
            }
            x += "</track>\n";
        }
    }
    x += "</audio>\n</media>\n</sequence>\n</xmeml>\n";
    return x;
}

// The same timeline as FCPXML: one lane per source under a gap, the takes end to end.
std::string fcpxmlTimeline(const Shoot& shoot)
{
    auto seconds = [](int frames) { return std::to_string(frames) + "/" + std::to_string(kFps) + "s"; };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.8\">\n"
                    "<resources><format id=\"r0\" frameDuration=\"1/" +
                    std::to_string(kFps) + "s\" width=\"1920\" height=\"1080\"/>\n";
    int total = 0;
    for (const Take& t : shoot.takes) {
        x += "<asset id=\"a-" + t.fileName + "\" name=\"" + t.fileName + "\" src=\"file://" + t.path +
             "\" start=\"0s\" duration=\"" + seconds(takeFrames(t)) + "\" hasAudio=\"1\" hasVideo=\"0\" audioChannels=\"" +
             std::to_string(t.recorder.channels) + "\" audioRate=\"48000\" format=\"r0\"/>\n";
    }
    std::string lanes;
    int lane = 0;
    for (const auto& takes : takesBySource(shoot)) {
        ++lane;
        int at = 0;
        for (const Take* t : takes) {
            const int n = takeFrames(*t);
            lanes += "<asset-clip ref=\"a-" + t->fileName + "\" name=\"" + t->fileName + "\" lane=\"" +
                     std::to_string(lane) + "\" offset=\"" + seconds(at) + "\" start=\"0s\" duration=\"" + seconds(n) +
                     "\"/>\n";
            at += n;
        }
        total = std::max(total, at);
    }
    x += "</resources>\n<library><event name=\"e\"><project name=\"" + shoot.name +
         "\"><sequence format=\"r0\" duration=\"" + seconds(total) + "\"><spine><gap name=\"Gap\" offset=\"0s\" start=\"0s\" duration=\"" +
         seconds(total) + "\">\n" + lanes + "</gap></spine></sequence></project></event></library>\n</fcpxml>\n";
    return x;
}

struct ReadItem {
    const Clip* clip = nullptr;
    int track = 0;    // audio track of the document, from 1
    int channel = 0;  // source track index
};

// The audio clip items of a file of the written timeline, by media path.
std::map<std::string, std::vector<ReadItem>> audioItems(const Sequence& s)
{
    std::map<std::string, std::vector<ReadItem>> out;
    for (size_t t = 0; t < s.audioTracks.size(); ++t)
        for (const Clip* c : s.audioTracks[t]->clips)
            if (c && c->mediaLink && c->mediaLink->mediaFile)
                out[c->mediaLink->mediaFile->path].push_back(
                    {c, int(t) + 1, static_cast<const AudioClip*>(c)->sourceTrackIndex});
    return out;
}

class E2eChannels : public ShootSuite<E2eChannels> {
protected:
    // The camera's takes carry a picture too.
    static void SetUpTestSuite() { writeShoot("e2e_channels", channelShoot(), isCamera); }

    static std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = s_dir->file(name);
        xmltest::writeText(path, text);
        return path;
    }

    struct Expect {
        bool stereoLinked = true;  // the two items of a stereo take link to each other
        bool synced = true;        // every take in sync with the others within a frame
        bool cameraVideo = false;  // the camera's video goes with its sound and links to it
    };

    // Every take comes back once per channel: its items on tracks of their own with source
    // tracks 1 to n, all at one place, linked with each other; and every take in sync with
    // the others within a frame.
    static void expectEveryChannel(const std::string& reference, const std::string& output, Expect expect)
    {
        const auto report = tarvelo::test::checkSyncOutput(reference, output);
        EXPECT_TRUE(report.ok()) << report.text();

        Project out;
        XmlFcp7 reader(&out);
        ASSERT_TRUE(reader.read(output));
        ASSERT_FALSE(out.sequences.empty());
        const auto items = audioItems(*out.sequences.front());
        const double frameMs = 1000.0 / kFps;
        double firstZero = 0.0;
        bool haveZero = false;
        for (const Take& t : s_shoot->takes) {
            SCOPED_TRACE(t.fileName);
            auto it = items.find(t.path);
            ASSERT_NE(it, items.end());
            const std::vector<ReadItem>& list = it->second;
            const int channels = t.recorder.channels;
            ASSERT_EQ(int(list.size()), channels);
            std::set<int> sourceTracks;
            std::set<int> tracks;
            std::set<std::string> ids;
            for (const ReadItem& r : list) {
                sourceTracks.insert(r.channel);
                tracks.insert(r.track);
                ids.insert(r.clip->xmlClipId);
                EXPECT_EQ(r.clip->start, list.front().clip->start);
                EXPECT_EQ(r.clip->in, list.front().clip->in);
                EXPECT_EQ(r.clip->length, list.front().clip->length);
            }
            std::set<int> wantSourceTracks;
            for (int c = 1; c <= channels; ++c)
                wantSourceTracks.insert(c);
            EXPECT_EQ(sourceTracks, wantSourceTracks);
            EXPECT_EQ(int(tracks.size()), channels);
            for (const ReadItem& r : list) {
                if (channels == 2 && !expect.stereoLinked)
                    break;
                const std::set<std::string> links(r.clip->linkClipRefs.begin(), r.clip->linkClipRefs.end());
                for (const std::string& id : ids)
                    EXPECT_EQ(links.count(id), 1u) << r.clip->xmlClipId << " does not link " << id;
            }
            if (expect.cameraVideo && isCamera(t)) {
                const Clip* video = nullptr;
                for (const auto& track : out.sequences.front()->videoTracks)
                    for (const Clip* c : track->clips)
                        if (c && c->mediaLink && c->mediaLink->mediaFile && c->mediaLink->mediaFile->path == t.path)
                            video = c;
                ASSERT_NE(video, nullptr);
                EXPECT_EQ(video->start, list.front().clip->start);
                EXPECT_EQ(video->in, list.front().clip->in);
                const std::set<std::string> links(video->linkClipRefs.begin(), video->linkClipRefs.end());
                for (const std::string& id : ids)
                    EXPECT_EQ(links.count(id), 1u) << "the video does not link " << id;
                for (const ReadItem& r : list)
                    EXPECT_NE(std::find(r.clip->linkClipRefs.begin(), r.clip->linkClipRefs.end(), video->xmlClipId),
                              r.clip->linkClipRefs.end())
                        << r.clip->xmlClipId << " does not link the video";
            }
            if (!expect.synced)
                continue;
            const double zero = eventZeroMs(t, list.front().clip->start * frameMs, list.front().clip->in * frameMs);
            if (!haveZero) {
                firstZero = zero;
                haveZero = true;
            }
            EXPECT_NEAR(zero, firstZero, frameMs);
        }
    }
};

TEST_F(E2eChannels, XmemlTimelinesKeepEveryChannelOfEverySource)
{
    // Premiere's stereo items are not merged, and keep the links they are written with today
    // (to themselves only); its four-channel source is written the FCP7 way. With the
    // recorder's takes in the wrong order the sync reorders its tracks, and the file is
    // rewritten instead of patched.
    struct Case {
        const char* name;
        Style style;
        bool reverseFirst;
        bool cameraVideo;
        int merges;  // track pairs the import merges
        bool stereoLinked;
        bool inPlace;
    } cases[] = {{"fcp7", Style::Fcp7, false, false, 5, true, true},
                 {"fcp7-rewritten", Style::Fcp7, true, false, 5, true, false},
                 {"fcp7-camera", Style::Fcp7, false, true, 5, true, false},
                 {"premiere", Style::Premiere, false, false, 3, false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string input =
            write(std::string(k.name) + ".xml", xmemlTimeline(*s_shoot, {k.style, k.reverseFirst, k.cameraVideo}));
        const std::string output = s_dir->file(std::string(k.name) + ".out.xml");
        xmltest::LogCapture log;
        const TarveloSyncResult result = sync(input, output, "");
        ASSERT_TRUE(result.success) << result.message;
        int merges = 0;
        for (const std::string& l : log.lines)
            merges += l.find("Fixed broken native mono audiotracks") != std::string::npos;
        EXPECT_EQ(merges, k.merges);
        EXPECT_EQ(log.has("[INF] saveInPlace: structural clip changes detected, falling back to full rewrite"),
                  !k.inPlace);
        Expect expect;
        expect.stereoLinked = k.stereoLinked;
        expect.cameraVideo = k.cameraVideo;
        expectEveryChannel(input, output, expect);
    }
}

TEST_F(E2eChannels, FcpxmlTimelineWrittenAsXmemlHasAClipItemPerChannel)
{
    const std::string input = write("channels.fcpxml", fcpxmlTimeline(*s_shoot));
    // The xmeml the editor would have had: the reference for the clip items per channel.
    const std::string reference = write("channels-reference.xml", xmemlTimeline(*s_shoot));
    const std::string output = s_dir->file("channels-fcpx.out.xml");
    const TarveloSyncResult result = sync(input, output, "fcp7");
    ASSERT_TRUE(result.success) << result.message;
    // Each lane is read as an audio track of its own, so the sources are matched by sound.
    expectEveryChannel(reference, output, Expect{});
}

} // namespace
