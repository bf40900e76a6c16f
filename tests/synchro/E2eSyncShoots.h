#pragma once

// Generated multi-recorder shoots for the sync tests: takes of one simulated event written in
// several codecs and rates, and an xmeml timeline that puts every source on a track of its
// own, its clips end to end in name order, as an editor drops them in before syncing.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CacheTempDir.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/TimelinePlaces.h"
#include "tests/support/WavWriter.h"
#include "xml/TarveloSync.h"

namespace e2e_sync {

namespace ts = tarvelo::test;

enum class TakeFormat { Wav16, Wav24, AacMp4, PcmMov, Mp3 };

struct Take {
    std::string fileName;
    int source = 0;              // one timeline track per source
    TakeFormat format = TakeFormat::Wav16;
    ts::RecorderSpec recorder;   // offsetSec: event time of its first sample
    bool sharesSound = true;     // false: a take of another event
    std::string path;            // set when written
    bool fixedRecordingTime = false;  // carry kRecordedAt in the file's metadata
};

constexpr int kFps = 25;

// A timeline rate as xmeml writes it: an NTSC rate runs at timebase * 1000/1001 frames per second.
struct FrameRate {
    int timebase = kFps;
    bool ntsc = false;
    double fps() const { return ntsc ? timebase * 1000.0 / 1001.0 : double(timebase); }
    double frameMs() const { return 1000.0 / fps(); }
};

struct Shoot {
    std::string name;
    int sources = 0;
    std::vector<Take> takes;
    FrameRate rate;              // of the timeline and every clip on it
};

inline ts::RecorderSpec take(double offsetSec, double durationSec, int rate, int channels, uint64_t noiseSeed)
{
    ts::RecorderSpec r;
    r.offsetSec = offsetSec;
    r.durationSec = durationSec;
    r.sampleRate = rate;
    r.channels = channels;
    r.noiseSeed = noiseSeed;
    return r;
}

inline Take cameraTake(const std::string& name, int source, TakeFormat f, ts::RecorderSpec r)
{
    r.gain = 0.5f;
    r.noiseLevel = 0.02f;
    r.echoes = ts::simpleReverb();
    return Take{name, source, f, r, true, {}, false};
}

inline Take recorderTake(const std::string& name, int source, TakeFormat f, ts::RecorderSpec r)
{
    r.gain = 0.8f;
    r.noiseLevel = 0.005f;
    return Take{name, source, f, r, true, {}, false};
}

// Two cameras and a sound recorder over one 5-minute event; camera B stopped and restarted.
inline Shoot eventShoot()
{
    Shoot s;
    s.name = "event";
    s.sources = 3;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 300.0, 48000, 1, 11)));
    s.takes.push_back(cameraTake("camA_001.mp4", 1, TakeFormat::AacMp4, take(3.24, 292.0, 48000, 2, 21)));
    s.takes.push_back(cameraTake("camB_001.mov", 2, TakeFormat::PcmMov, take(10.52, 118.0, 48000, 2, 31)));
    s.takes.push_back(cameraTake("camB_002.mov", 2, TakeFormat::PcmMov, take(151.36, 140.0, 48000, 2, 32)));
    return s;
}

// Four sources over 20 minutes: a recorder that splits its recording into three files, two
// cameras and a pocket recorder with three clips each; AAC in MP4, PCM in MOV, 24-bit WAV and
// MP3 at 48 and 44.1 kHz. Two camera clips each span a split of the recorder; the last MP3
// clip hears another event.
inline Shoot longShoot()
{
    Shoot s;
    s.name = "long";
    s.sources = 4;
    auto rec = [&](const char* n, double at, uint64_t seed) {
        return recorderTake(n, 0, TakeFormat::Wav24, take(at, 400.0, 48000, 1, seed));
    };
    auto camA = [&](const char* n, double at, double len, uint64_t seed) {
        return cameraTake(n, 1, TakeFormat::AacMp4, take(at, len, 48000, 2, seed));
    };
    auto camB = [&](const char* n, double at, double len, uint64_t seed) {
        return cameraTake(n, 2, TakeFormat::PcmMov, take(at, len, 44100, 1, seed));
    };
    auto mp3 = [&](const char* n, double at, double len, uint64_t seed) {
        Take t = cameraTake(n, 3, TakeFormat::Mp3, take(at, len, 44100, 1, seed));
        t.recorder.echoes = ts::simpleReverb(6, 0.017, 0.029, 0.5f, 0.6f);
        return t;
    };
    s.takes.push_back(rec("sound_01.wav", 0.0, 101));
    s.takes.push_back(rec("sound_02.wav", 400.0, 102));
    s.takes.push_back(rec("sound_03.wav", 800.0, 103));
    s.takes.push_back(camA("A001.mp4", 40.44, 150.0, 201));
    s.takes.push_back(camA("A002.mp4", 300.16, 240.0, 202));
    s.takes.push_back(camA("A003.mp4", 900.72, 150.0, 203));
    s.takes.push_back(camB("B001.mov", 200.28, 150.0, 301));
    s.takes.push_back(camB("B002.mov", 700.52, 240.0, 302));
    s.takes.push_back(camB("B003.mov", 1030.84, 150.0, 303));
    s.takes.push_back(mp3("zoom_01.mp3", 560.36, 150.0, 401));
    s.takes.push_back(mp3("zoom_02.mp3", 960.08, 150.0, 402));
    Take other = mp3("zoom_03.mp3", 1130.0, 60.0, 403);
    other.recorder.event.seed = 0x51DE5EEDull;
    other.sharesSound = false;
    s.takes.push_back(other);
    return s;
}

// A recorder and two cameras over one event; camera A's second take hears another event.
inline Shoot mixedShoot()
{
    Shoot s;
    s.name = "mixed";
    s.sources = 3;
    s.takes.push_back(recorderTake("rec_001.wav", 0, TakeFormat::Wav16, take(0.0, 90.0, 48000, 1, 11)));
    s.takes.push_back(cameraTake("camA_001.mov", 1, TakeFormat::PcmMov, take(10.4, 40.0, 48000, 2, 21)));
    Take other = cameraTake("camA_002.mov", 1, TakeFormat::PcmMov, take(0.0, 20.0, 48000, 2, 22));
    other.recorder.event.seed = 0x0DDBA11ull;
    other.sharesSound = false;
    s.takes.push_back(other);
    s.takes.push_back(cameraTake("camB_001.mov", 2, TakeFormat::PcmMov, take(50.2, 30.0, 48000, 2, 31)));
    return s;
}

// A take without a recording time in its metadata is placed by its file's own time, so the
// result of such a shoot can depend on how long writing it took; a fixed one rules that out.
constexpr const char* kRecordedAt = "2026-01-01T10:00:00Z";

// Container and codec of a take written by the encoder (every format but WAV).
inline ts::MediaSpec encodedSpec(const Take& t)
{
    ts::MediaSpec m;
    switch (t.format) {
    case TakeFormat::AacMp4:
        m.format = "mp4";
        m.audioCodec = ts::AudioCodec::Aac;
        break;
    case TakeFormat::PcmMov:
        m.format = "mov";
        m.audioCodec = ts::AudioCodec::PcmS16le;
        break;
    case TakeFormat::Mp3:
        m.format = "mp3";
        m.audioCodec = ts::AudioCodec::Mp3;
        break;
    case TakeFormat::Wav16:
    case TakeFormat::Wav24:
        break;
    }
    if (t.fixedRecordingTime)
        m.creationTime = kRecordedAt;
    return m;
}

inline bool writeTake(const ts::TempDir& dir, Take& t, std::string* error)
{
    t.path = dir.file(t.fileName);
    switch (t.format) {
    case TakeFormat::Wav16:
    case TakeFormat::Wav24: {
        ts::WavSpec w;
        w.sampleRate = t.recorder.sampleRate;
        w.channels = t.recorder.channels;
        w.format = t.format == TakeFormat::Wav24 ? ts::WavSampleFormat::Pcm24 : ts::WavSampleFormat::Pcm16;
        if (t.fixedRecordingTime) {
            ts::BextInfo bext;
            bext.originationDate = "2026-01-01";
            bext.originationTime = "10:00:00";
            w.bext = bext;
        }
        return ts::writeRecordingWav(t.path, t.recorder, w, error);
    }
    case TakeFormat::AacMp4:
    case TakeFormat::PcmMov:
    case TakeFormat::Mp3:
        return ts::encodeRecording(t.path, t.recorder, encodedSpec(t), error);
    }
    return false;
}

inline bool writeTakes(const ts::TempDir& dir, Shoot& shoot, std::string* error)
{
    for (Take& t : shoot.takes)
        if (!writeTake(dir, t, error)) {
            if (error)
                *error = t.fileName + ": " + *error;
            return false;
        }
    return true;
}

// The shoot's media with the takes `isCamera` picks written again with a picture beside
// their sound (encoded takes only).
template <class IsCamera>
inline bool writeTakesWithPictures(const ts::TempDir& dir, Shoot& shoot, IsCamera isCamera, std::string* error)
{
    if (!writeTakes(dir, shoot, error))
        return false;
    for (Take& t : shoot.takes) {
        if (!isCamera(t))
            continue;
        ts::MediaSpec m = encodedSpec(t);
        m.videoCodec = ts::VideoCodec::Mpeg4;
        if (!ts::encodeRecording(t.path, t.recorder, m, error))
            return false;
    }
    return true;
}

inline int takeFrames(const Take& t, FrameRate rate = {})
{
    return int(std::floor(t.recorder.durationSec * rate.fps()));
}

inline std::string clipId(const Take& t)
{
    return "clip-" + t.fileName;
}

inline std::string rateBlock(FrameRate rate = {})
{
    return "<rate><timebase>" + std::to_string(rate.timebase) + "</timebase><ntsc>" + (rate.ntsc ? "TRUE" : "FALSE") +
           "</ntsc></rate>";
}

// The timeline: one audio track per source, its takes end to end from frame 0 in name order.
inline std::string timelineXml(const Shoot& shoot)
{
    const std::string rate = rateBlock(shoot.rate);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n<sequence>\n";
    x += "<name>" + shoot.name + "</name>\n" + rate + "\n<media>\n<video><format><samplecharacteristics>" + rate +
         "<width>1920</width><height>1080</height></samplecharacteristics></format></video>\n<audio>\n";
    int fileNo = 1;
    for (int s = 0; s < shoot.sources; ++s) {
        std::vector<const Take*> takes;
        for (const Take& t : shoot.takes)
            if (t.source == s)
                takes.push_back(&t);
        std::sort(takes.begin(), takes.end(), [](const Take* a, const Take* b) { return a->fileName < b->fileName; });
        x += "<track>\n";
        int at = 0;
        for (const Take* t : takes) {
            const int n = takeFrames(*t, shoot.rate);
            x += "<clipitem id=\"" + clipId(*t) + "\"><name>" + t->fileName + "</name><duration>" + std::to_string(n) +
                 "</duration>" + rate + "<start>" + std::to_string(at) + "</start><end>" +
                 std::to_string(at + n) + "</end><in>0</in><out>" + std::to_string(n) + "</out>";
            x += "<file id=\"file-" + std::to_string(fileNo++) + "\"><name>" + t->fileName + "</name><pathurl>file://" +
                 t->path + "</pathurl><duration>" + std::to_string(n) + "</duration>" + rate +
                 "<media><audio><samplecharacteristics><depth>16</depth><samplerate>" +
                 std::to_string(t->recorder.sampleRate) + "</samplerate></samplecharacteristics><channelcount>" +
                 std::to_string(t->recorder.channels) + "</channelcount></audio></media></file>";
            x += "<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>\n";
            at += n;
        }
        x += "</track>\n";
    }
    x += "</audio>\n</media>\n</sequence>\n</xmeml>\n";
    return x;
}

inline bool writeTimeline(const std::string& path, const Shoot& shoot)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << timelineXml(shoot);
        if (!out)
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Event time at timeline position 0 of a take placed at `startMs` with in point `inMs`; takes
// in sync share this value.
inline double eventZeroMs(const Take& t, double startMs, double inMs)
{
    return t.recorder.offsetSec * 1000.0 + inMs - startMs;
}

// Every take that shares sound is synced and within a frame of its true place relative to the
// first take in the written timeline `out`; a take of other sound is not synced.
inline void expectTakesLanded(const Shoot& s, const TarveloSyncResult& r, const std::string& out)
{
    ASSERT_TRUE(r.success) << r.message;
    const auto places = tarvelo::test::readPlaces(out);
    std::map<std::string, bool> synced;
    for (const auto& c : r.clips)
        synced[c.mediaPath] = c.synced;
    const double frameMs = 1000.0 / kFps;
    const Take& ref = s.takes.front();
    ASSERT_TRUE(places.count(ref.fileName)) << ref.fileName;
    const tarvelo::test::Placed p0 = places.at(ref.fileName);
    const double zero = eventZeroMs(ref, p0.start * frameMs, p0.in * frameMs);
    for (const Take& t : s.takes) {
        ASSERT_TRUE(places.count(t.fileName)) << t.fileName;
        ASSERT_TRUE(synced.count(t.path)) << t.fileName;
        const tarvelo::test::Placed p = places.at(t.fileName);
        if (!t.sharesSound) {
            EXPECT_FALSE(synced[t.path]) << t.fileName;
            continue;
        }
        EXPECT_TRUE(synced[t.path]) << t.fileName;
        EXPECT_NEAR(eventZeroMs(t, p.start * frameMs, p.in * frameMs), zero, frameMs)
            << t.fileName << " at frame " << p.start << " in " << p.in;
    }
}

// A test suite over the event and the long shoot in one folder, which is the cache while the
// suite runs. A shoot's media and its timeline "<name>.xml" are written on first use, so a test
// program run makes only the shoots its tests need. `Suite` (the deriving suite) gives each
// suite a folder and shoots of its own; its SetUpTestSuite calls makeFolder.
template <class Suite>
class LazyShootSuite : public ::testing::Test {
protected:
    static void makeFolder(const std::string& tag) { s_dir = std::make_unique<ts::CacheTempDir>(tag); }
    static void TearDownTestSuite()
    {
        s_event.reset();
        s_long.reset();
        s_dir.reset();
    }

    // The shoot `slot` holds, made by `make` and written on first use; null (and a failure)
    // when it cannot be written.
    static Shoot* shoot(std::unique_ptr<Shoot>& slot, Shoot (*make)())
    {
        if (slot)
            return slot.get();
        if (!s_dir->ok())
            return nullptr;
        auto s = std::make_unique<Shoot>(make());
        std::string error;
        if (!writeTakes(*s_dir, *s, &error) || !writeTimeline(s_dir->file(s->name + ".xml"), *s)) {
            ADD_FAILURE() << "shoot " << s->name << ": " << error;
            return nullptr;
        }
        slot = std::move(s);
        return slot.get();
    }

    static inline std::unique_ptr<ts::CacheTempDir> s_dir;
    static inline std::unique_ptr<Shoot> s_event;
    static inline std::unique_ptr<Shoot> s_long;
};

} // namespace e2e_sync
