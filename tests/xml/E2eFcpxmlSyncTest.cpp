// A multicam shoot as an editor drops it into an FCPXML project before syncing: a sound
// recorder under the storyline and two cameras on lanes of their own, their takes end to end,
// synced by TarveloSync::run at quality 4 and written back as FCPXML and as xmeml.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "tests/support/TempDir.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "tests/xml/E2eShootSuite.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"
#include "xml/XmlFcpX.h"

namespace {

using namespace e2e_sync;

// A recorder over the whole event; camera A stopped and restarted, camera B in one take.
Shoot laneShoot()
{
    Shoot s;
    s.name = "lanes";
    s.sources = 3;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 100.0, 48000, 1, 11)));
    s.takes.push_back(cameraTake("camA_001.mov", 1, TakeFormat::PcmMov, take(6.44, 40.0, 48000, 2, 21)));
    s.takes.push_back(cameraTake("camA_002.mov", 1, TakeFormat::PcmMov, take(55.12, 35.0, 48000, 2, 22)));
    s.takes.push_back(cameraTake("camB_001.mp4", 2, TakeFormat::AacMp4, take(12.76, 70.0, 48000, 2, 31)));
    return s;
}

bool isCamera(const Take& t)
{
    return t.format != TakeFormat::Wav16;
}

// The recorder on lane -1, camera A on lane 1 and camera B on lane 2, all connected to one
// gap; each source's takes end to end from 0 in name order.
std::string laneTimeline(const Shoot& shoot)
{
    auto seconds = [](int frames) { return std::to_string(frames) + "/" + std::to_string(kFps) + "s"; };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.9\">\n"
                    "<resources><format id=\"r0\" frameDuration=\"1/" +
                    std::to_string(kFps) + "s\" width=\"1920\" height=\"1080\"/>\n";
    for (const Take& t : shoot.takes)
        x += "<asset id=\"a-" + t.fileName + "\" name=\"" + t.fileName + "\" src=\"file://" + t.path +
             "\" start=\"0s\" duration=\"" + seconds(takeFrames(t)) + "\" hasVideo=\"" + (isCamera(t) ? "1" : "0") +
             "\" hasAudio=\"1\" audioChannels=\"" + std::to_string(t.recorder.channels) +
             "\" audioRate=\"48000\" format=\"r0\"/>\n";
    const int laneOf[] = {-1, 1, 2};
    std::map<int, int> at;
    std::vector<const Take*> ordered;
    for (const Take& t : shoot.takes)
        ordered.push_back(&t);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Take* a, const Take* b) { return a->fileName < b->fileName; });
    std::string lanes;
    int total = 0;
    for (const Take* t : ordered) {
        const int n = takeFrames(*t);
        lanes += "<asset-clip ref=\"a-" + t->fileName + "\" name=\"" + t->fileName + "\" lane=\"" +
                 std::to_string(laneOf[t->source]) + "\" offset=\"" + seconds(at[t->source]) +
                 "\" duration=\"" + seconds(n) + "\"/>\n";
        at[t->source] += n;
        total = std::max(total, at[t->source]);
    }
    x += "</resources>\n<library><event name=\"e\"><project name=\"" + shoot.name + "\"><sequence format=\"r0\" "
         "duration=\"" + seconds(total) + "\"><spine><gap name=\"Gap\" offset=\"0s\" duration=\"" + seconds(total) +
         "\">\n" + lanes + "</gap></spine></sequence></project></event></library>\n</fcpxml>\n";
    return x;
}

class E2eFcpxmlSync : public ShootSuite<E2eFcpxmlSync> {
protected:
    // The cameras' takes carry a picture too.
    static void SetUpTestSuite() { writeShoot("e2e_fcpxml_sync", laneShoot(), isCamera); }

    // Every take comes back once as sound (xmeml: once per channel) and, for a camera, once as
    // picture, every clip of it where the event puts it: all within one frame of the others.
    static void expectSynced(const Sequence& s, bool soundPerChannel)
    {
        const double frameMs = 1000.0 / kFps;
        std::map<std::string, std::vector<const Clip*>> clips[2];  // picture, sound
        auto collect = [&](const auto& tracks, int kind) {
            for (const auto& track : tracks)
                for (const Clip* c : track->clips)
                    if (c && c->mediaLink && c->mediaLink->mediaFile)
                        clips[kind][c->mediaLink->mediaFile->path].push_back(c);
        };
        collect(s.videoTracks, 0);
        collect(s.audioTracks, 1);
        bool haveZero = false;
        double firstZero = 0.0;
        for (const Take& t : s_shoot->takes) {
            SCOPED_TRACE(t.fileName);
            for (int kind = 0; kind < 2; ++kind) {
                const std::vector<const Clip*>& list = clips[kind][t.path];
                if (kind == 0 && !isCamera(t)) {
                    EXPECT_TRUE(list.empty());
                    continue;
                }
                const size_t want = kind == 1 && soundPerChannel ? size_t(t.recorder.channels) : 1u;
                ASSERT_EQ(list.size(), want) << (kind == 0 ? "picture" : "sound");
                for (const Clip* c : list) {
                    EXPECT_EQ(c->length, takeFrames(t));
                    const double zero = eventZeroMs(t, c->start * frameMs, c->in * frameMs);
                    if (!haveZero) {
                        firstZero = zero;
                        haveZero = true;
                    }
                    EXPECT_NEAR(zero, firstZero, frameMs) << (kind == 0 ? "picture" : "sound");
                }
            }
        }
    }
};

TEST_F(E2eFcpxmlSync, CamerasOnLanesAreSyncedToTheRecorder)
{
    const std::string input = s_dir->file("lanes.fcpxml");
    xmltest::writeText(input, laneTimeline(*s_shoot));
    struct Case {
        const char* name;
        const char* format;
    } cases[] = {{"fcpxml", "fcpx"}, {"xmeml", "fcp7"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string output = s_dir->file(std::string("lanes.out.") + k.name);
        const TarveloSyncResult result = sync(input, output, k.format);
        ASSERT_TRUE(result.success) << result.message;
        ASSERT_FALSE(result.clips.empty());
        for (const TarveloClipSyncState& c : result.clips)
            EXPECT_TRUE(c.synced) << c.clipName << " " << c.mediaType;

        Project out;
        if (std::string(k.format) == "fcpx") {
            XmlFcpX reader(&out);
            ASSERT_TRUE(reader.read(output));
        } else {
            XmlFcp7 reader(&out);
            ASSERT_TRUE(reader.read(output));
        }
        ASSERT_EQ(out.sequences.size(), 1u);
        expectSynced(*out.sequences.front(), std::string(k.format) != "fcpx");
    }
}

} // namespace
