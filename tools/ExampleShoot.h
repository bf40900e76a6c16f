#pragma once

// The example the program opens on first run: short generated takes of one event (a sound
// recorder and two cameras, camera B stopped and restarted, and one recorder take of another
// event that audio cannot place) and an xmeml timeline with every take end to end on its
// source's tracks, as an editor drops them in before syncing. Header-only, so that tests can
// open the same example the program shows.

#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace example_shoot {

namespace ts = tarvelo::test;

constexpr int kFps = 25;
constexpr const char* kTimelineName = "example.xml";

struct Take {
    std::string fileName;
    int source = 0;         // 0 sound recorder (audio only), 1 camera A, 2 camera B
    ts::RecorderSpec recorder;
    bool camera = false;    // MP4 with a small picture and AAC sound; else 16-bit WAV
};

inline ts::RecorderSpec recording(double offsetSec, double durationSec, int channels, uint64_t noiseSeed)
{
    ts::RecorderSpec r;
    r.offsetSec = offsetSec;
    r.durationSec = durationSec;
    r.sampleRate = 48000;
    r.channels = channels;
    r.noiseSeed = noiseSeed;
    return r;
}

inline Take cameraTake(const std::string& name, int source, ts::RecorderSpec r)
{
    r.gain = 0.5f;
    r.noiseLevel = 0.02f;
    r.echoes = ts::simpleReverb();
    return Take{name, source, r, true};
}

inline Take recorderTake(const std::string& name, ts::RecorderSpec r)
{
    r.gain = 0.8f;
    r.noiseLevel = 0.005f;
    return Take{name, 0, r, false};
}

inline std::vector<Take> takes()
{
    std::vector<Take> t;
    t.push_back(recorderTake("rec_001.wav", recording(0.0, 70.0, 1, 11)));
    ts::RecorderSpec other = recording(0.0, 15.0, 1, 12);
    other.event.seed = 0x51DE5EEDull; // another event: nothing to match it against
    t.push_back(recorderTake("rec_002.wav", other));
    t.push_back(cameraTake("camA_001.mp4", 1, recording(6.44, 55.0, 2, 21)));
    t.push_back(cameraTake("camB_001.mp4", 2, recording(3.2, 24.0, 2, 31)));
    t.push_back(cameraTake("camB_002.mp4", 2, recording(38.76, 26.0, 2, 32)));
    return t;
}

inline int takeFrames(const Take& t)
{
    return int(std::floor(t.recorder.durationSec * kFps));
}

inline std::string rateBlock()
{
    return "<rate><timebase>" + std::to_string(kFps) + "</timebase><ntsc>FALSE</ntsc></rate>";
}

inline std::string fileUrl(const std::string& path)
{
    // Percent-encode what a file URL cannot carry as it is.
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

inline std::string escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

struct Placed {
    const Take* take = nullptr;
    int fileNo = 0;
    int start = 0;
    int clipIndex = 0; // 1-based position in its track
};

inline std::string clipId(const Placed& p, const char* kind)
{
    return std::string("clip-") + kind + "-" + std::to_string(p.fileNo);
}

inline std::string fileElement(const Placed& p, const std::string& folder, bool& written)
{
    const Take& t = *p.take;
    const std::string id = "file-" + std::to_string(p.fileNo);
    if (written)
        return "<file id=\"" + id + "\"/>";
    written = true;
    const int n = takeFrames(t);
    std::string x = "<file id=\"" + id + "\"><name>" + escapeXml(t.fileName) + "</name><pathurl>" +
                    escapeXml(fileUrl(folder + "/" + t.fileName)) + "</pathurl>" + rateBlock() + "<duration>" +
                    std::to_string(n) + "</duration><media>";
    if (t.camera)
        x += "<video><samplecharacteristics>" + rateBlock() +
             "<width>64</width><height>36</height></samplecharacteristics></video>";
    x += "<audio><samplecharacteristics><depth>16</depth><samplerate>" + std::to_string(t.recorder.sampleRate) +
         "</samplerate></samplecharacteristics><channelcount>" + std::to_string(t.recorder.channels) +
         "</channelcount></audio></media></file>";
    return x;
}

inline std::string linkElement(const std::string& id, const char* mediaType, int trackIndex, int clipIndex)
{
    return "<link><linkclipref>" + id + "</linkclipref><mediatype>" + mediaType + "</mediatype><trackindex>" +
           std::to_string(trackIndex) + "</trackindex><clipindex>" + std::to_string(clipIndex) +
           "</clipindex></link>";
}

// Cameras on V1 (A) and V2 (B) with their sound on A2 and A3; the recorder on A1.
inline std::string timelineXml(const std::vector<Take>& all, const std::string& folder)
{
    std::vector<std::vector<Placed>> bySource(3);
    int fileNo = 1;
    for (const Take& t : all) {
        std::vector<Placed>& track = bySource[size_t(t.source)];
        Placed p;
        p.take = &t;
        p.fileNo = fileNo++;
        p.start = track.empty() ? 0 : track.back().start + takeFrames(*track.back().take);
        p.clipIndex = int(track.size()) + 1;
        track.push_back(p);
    }
    std::vector<bool> written(size_t(fileNo), false);
    int total = 0;
    for (const auto& track : bySource)
        if (!track.empty())
            total = std::max(total, track.back().start + takeFrames(*track.back().take));

    auto clipItem = [&](const Placed& p, const char* kind, const std::string& links) {
        const int n = takeFrames(*p.take);
        bool w = written[size_t(p.fileNo)];
        std::string x = "<clipitem id=\"" + clipId(p, kind) + "\"><name>" + escapeXml(p.take->fileName) +
                        "</name><enabled>TRUE</enabled><duration>" + std::to_string(n) + "</duration>" + rateBlock() +
                        "<start>" + std::to_string(p.start) + "</start><end>" + std::to_string(p.start + n) +
                        "</end><in>0</in><out>" + std::to_string(n) + "</out>" + fileElement(p, folder, w);
        written[size_t(p.fileNo)] = w;
        if (std::string(kind) == "a")
            x += "<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>";
        return x + links + "</clipitem>\n";
    };

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n"
                    "<sequence id=\"sequence-1\">\n<name>Example shoot</name>\n<duration>" +
                    std::to_string(total) + "</duration>\n" + rateBlock() + "\n<media>\n<video>\n<format>"
                    "<samplecharacteristics>" + rateBlock() +
                    "<width>1920</width><height>1080</height></samplecharacteristics></format>\n";
    // Video tracks: camera A is V1, camera B is V2; their sound sits on A2 and A3.
    for (int source = 1; source <= 2; ++source) {
        x += "<track>\n";
        for (const Placed& p : bySource[size_t(source)]) {
            const std::string links = linkElement(clipId(p, "v"), "video", source, p.clipIndex) +
                                      linkElement(clipId(p, "a"), "audio", source + 1, p.clipIndex);
            x += clipItem(p, "v", links);
        }
        x += "</track>\n";
    }
    x += "</video>\n<audio>\n";
    for (int source = 0; source <= 2; ++source) {
        x += "<track>\n";
        for (const Placed& p : bySource[size_t(source)]) {
            std::string links;
            if (p.take->camera)
                links = linkElement(clipId(p, "v"), "video", source, p.clipIndex) +
                        linkElement(clipId(p, "a"), "audio", source + 1, p.clipIndex);
            x += clipItem(p, "a", links);
        }
        x += "</track>\n";
    }
    x += "</audio>\n</media>\n</sequence>\n</xmeml>\n";
    return x;
}

inline bool writeTake(const std::string& folder, const Take& t, std::string* error)
{
    const std::string path = folder + "/" + t.fileName;
    if (!t.camera) {
        ts::WavSpec w;
        w.format = ts::WavSampleFormat::Pcm16;
        return ts::writeRecordingWav(path, t.recorder, w, error);
    }
    ts::MediaSpec m;
    m.format = "mp4";
    m.audioCodec = ts::AudioCodec::Aac;
    m.videoCodec = ts::VideoCodec::Mpeg4;
    m.fps = kFps;
    return ts::encodeRecording(path, t.recorder, m, error);
}

inline bool writeText(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Writes the takes and the timeline into folder (created when missing; an absolute path is
// best, the timeline names the media by it). The timeline goes last, so its presence means
// the example is whole. timelinePath receives its path.
inline bool writeExample(const std::string& folderIn, std::string* timelinePath, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(folderIn, ec);
    const std::string folder = std::filesystem::absolute(folderIn, ec).lexically_normal().string();
    if (ec || !std::filesystem::is_directory(folder)) {
        if (error)
            *error = "cannot create folder " + folderIn;
        return false;
    }
    const std::vector<Take> all = takes();
    for (const Take& t : all) {
        std::string why;
        if (!writeTake(folder, t, &why)) {
            if (error)
                *error = t.fileName + ": " + why;
            return false;
        }
    }
    const std::string path = folder + "/" + kTimelineName;
    if (!writeText(path, timelineXml(all, folder))) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    if (timelinePath)
        *timelinePath = path;
    return true;
}

} // namespace example_shoot
