// How close the default engine places clips on a timeline whose frames are shorter than its
// fingerprint step (about 20 ms): a generated shoot on a 59.94 fps timeline, synced by
// TarveloSync::run, each clip's landing compared with its true place. The bound is what the
// engine reaches today, so a change that places clips worse fails here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "model/Clip.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "tests/support/OutputCheck.h"
#include "tests/support/TempDir.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

namespace {

using namespace e2e_sync;

// A recorder split into two files, two cameras with short takes and a pocket recorder over a
// 6-minute event; every take hears it. The take offsets carry assorted milliseconds so the true
// places fall at every phase of the fingerprint step; camera B's fourth take spans the
// recorder's split by 20 s on each side.
Shoot ntscShoot()
{
    Shoot s;
    s.name = "ntsc60";
    s.sources = 4;
    s.rate = FrameRate{60, true};
    s.takes.push_back(recorderTake("sound_01.wav", 0, TakeFormat::Wav16, take(0.0, 180.0, 48000, 1, 101)));
    s.takes.push_back(recorderTake("sound_02.wav", 0, TakeFormat::Wav16, take(180.0, 180.0, 48000, 1, 102)));
    struct At {
        double offsetSec;
        double durationSec;
    };
    const At camA[] = {{8.004, 25}, {52.517, 25}, {95.031, 25}, {141.046, 25},
                       {188.262, 25}, {231.078, 25}, {277.593, 25}, {320.109, 25}};
    const At camB[] = {{21.009, 25}, {66.225, 25}, {110.041, 25}, {160.556, 40},
                       {205.072, 25}, {250.288, 25}, {296.103, 25}, {333.119, 25}};
    const At pocket[] = {{30.013, 30}, {120.027, 30}, {215.035, 30}, {300.042, 30}};
    char name[32];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(name, sizeof name, "A%03d.mp4", i + 1);
        s.takes.push_back(cameraTake(name, 1, TakeFormat::AacMp4,
                                     take(camA[i].offsetSec, camA[i].durationSec, 48000, 2, 201 + i)));
        std::snprintf(name, sizeof name, "B%03d.mov", i + 1);
        s.takes.push_back(cameraTake(name, 2, TakeFormat::PcmMov,
                                     take(camB[i].offsetSec, camB[i].durationSec, 44100, 1, 301 + i)));
    }
    for (int i = 0; i < 4; ++i) {
        std::snprintf(name, sizeof name, "zoom_%02d.mp3", i + 1);
        Take t = cameraTake(name, 3, TakeFormat::Mp3, take(pocket[i].offsetSec, pocket[i].durationSec, 44100, 1, 401 + i));
        t.recorder.echoes = ts::simpleReverb(6, 0.017, 0.029, 0.5f, 0.6f);
        s.takes.push_back(t);
    }
    return s;
}

} // namespace

TEST(FramePrecision, ClipsOfA5994ShootLandWithinTwoFrames)
{
    TarveloSync::clearCancel();
    ts::TempDir dir("e2e-frame-precision");
    ASSERT_TRUE(dir.ok());
    Shoot shoot = ntscShoot();
    // A slow build writes the media over more seconds; file times must not change the figures.
    for (auto& take : shoot.takes)
        take.fixedRecordingTime = true;
    std::string error;
    ASSERT_TRUE(writeTakes(dir, shoot, &error)) << error;
    const std::string input = dir.file(shoot.name + ".xml");
    ASSERT_TRUE(writeTimeline(input, shoot));

    TarveloSyncRequest request;
    request.inputPath = input;
    request.outputPath = dir.file(shoot.name + "_synced.xml");
    request.engine = 4;
    request.quality = 4;
    request.syncedLabel = "synced";
    request.usePeakCache = false;
    const TarveloSyncResult result = TarveloSync::run(request);
    ASSERT_TRUE(result.success) << result.message;
    std::map<std::string, bool> synced;  // by media path
    for (const TarveloClipSyncState& c : result.clips)
        synced[c.mediaPath] = c.synced;

    tarvelo::test::OutputCheckOptions options;
    options.syncedLabel = request.syncedLabel;
    EXPECT_OUTPUT_OK(input, request.outputPath, options);

    Project out;
    XmlFcp7 reader(&out);
    ASSERT_TRUE(reader.read(request.outputPath));
    ASSERT_FALSE(out.sequences.empty());
    const Sequence& sequence = *out.sequences.front();
    const FrameRate rate = shoot.rate;
    // The written timeline keeps the NTSC rate the errors below are counted in.
    ASSERT_NEAR(sequence.fps, rate.fps(), 1e-9);
    std::map<std::string, const Clip*> byName;
    for (const Clip* c : sequence.allClips())
        byName[c->name] = c;

    // True places are relative to the first recorder file: in sync, every take puts the event's
    // instant 0 at the same timeline time.
    const double frameMs = rate.frameMs();
    const Take& ref = shoot.takes.front();
    ASSERT_TRUE(byName.count(ref.fileName));
    const Clip* refClip = byName.at(ref.fileName);
    const double zeroMs = eventZeroMs(ref, refClip->start * frameMs, refClip->in * frameMs);

    std::ostringstream table;
    table << "clip            start   true start  frames off  ms off\n";
    std::map<int, int> clipsOff;  // whole frames off -> clips
    int measured = 0;
    for (const Take& t : shoot.takes) {
        ASSERT_TRUE(byName.count(t.fileName)) << t.fileName;
        EXPECT_TRUE(synced[t.path]) << t.fileName;
        if (&t == &ref)
            continue;
        const Clip* c = byName.at(t.fileName);
        ++measured;
        // Where the clip would start with its in point kept; the nearest whole frame to it is the
        // best any placement on this timeline can do, so frames off count from there.
        const double trueStart = (t.recorder.offsetSec * 1000.0 + c->in * frameMs - zeroMs) / frameMs;
        const int framesOff = c->start - int(std::lround(trueStart));
        const double msOff = (c->start - trueStart) * frameMs;
        ++clipsOff[std::abs(framesOff)];
        char line[128];
        std::snprintf(line, sizeof line, "%-14s %6d %12.2f %+11d %+7.1f\n", t.fileName.c_str(), c->start, trueStart,
                      framesOff, msOff);
        table << line;
        EXPECT_LE(std::abs(framesOff), 2) << t.fileName;
    }
    table << "within 0 frames: " << clipsOff[0] << ", 1: " << clipsOff[0] + clipsOff[1]
          << ", 2: " << clipsOff[0] + clipsOff[1] + clipsOff[2] << " of " << measured << " clips\n";
    std::printf("%s", table.str().c_str());
}
