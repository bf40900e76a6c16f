#pragma once
#include <cstdint>
#include <ctime>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

// Audio facts of a sequence or a media file.
struct AudioFormat {
    int32_t sampleRate = 48000;
    int32_t channels = 2;
    int32_t bitsPerSample = 16;
    int32_t channelLayout = 2; // small layout code, see AV::defaultLayoutByChannelCount
    std::string codec;
};

// Video facts of a media file (or of a timeline's format description).
struct VideoFormat {
    int32_t width = 1920;
    int32_t height = 1080;
    double fps = 23.976;
    bool ntsc = false;
    bool anamorphic = false;
    std::string codec;
    std::string pixelAspect = "square";
};

// SMPTE timecode; text form "HH:MM:SS:FF", with ';' before the frames when drop-frame.
struct Timecode {
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t frames = 0;
    bool dropFrame = false;

    std::string toString() const;
    static Timecode fromFrames(int64_t frameCount, double fps, bool dropFrame);
    static Timecode fromString(const std::string& s);
    int64_t toFrames(double fps) const;
};

namespace AV {

// Rates and timecode helpers. Two rates are the same when they differ by less than 0.01.
AVRational fpsToRational(double fps);
std::string rationalToString(AVRational r);
std::string framesToSecsRational(int frames, double fps);
double fcpxConformedRate(double a, double b);
bool isNTSC(double fps);
bool isDropFrameCompatible(double fps);
bool isInterlaceCompatible(double fps);
int defaultLayoutByChannelCount(int channels);

// Path URLs of timeline files and the creation dates they give for media.
std::string localToPathUrl(const std::string& path);
std::string pathUrlToLocal(const std::string& url);
// Milliseconds since 1970 UTC; 0 when the text holds no date. Without a zone designator
// the text is a local time of this machine.
int64_t parseIsoDateTimeMs(const std::string& s);

// Calendar conversions in whole seconds since 1970 (platform layer).
// utcJoin: the broken-down UTC time (tm_year from 1900, tm_mon from 0) as seconds; fields
// out of range are carried over as the C library does.
int64_t utcJoin(const std::tm& tm);
// utcSplit: seconds as a broken-down UTC time; false when the value cannot be represented.
bool utcSplit(int64_t seconds, std::tm* out);
// localJoin: a broken-down local time (DST decided by the system) as seconds; false on failure.
bool localJoin(const std::tm& tm, int64_t* seconds);

} // namespace AV
