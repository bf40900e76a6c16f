// Opening a media link: FFmpeg probe, stream facts, date metadata of the container,
// the broadcast-WAV header and a camera sidecar, then the recording time.

#include "model/MediaLink.h"

#include "metadata/FilenameDateTime.h"
#include "metadata/MediaRecTime.h"
#include "metadata/UtcTime.h"
#include "model/AVUtils.h"
#include "model/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace {

constexpr int64_t kDayMs = 86400000;

// Double to integer without undefined behaviour for the absurd values a damaged file can claim.
template <typename T>
T clampToInt(double v)
{
    // Only NaN differs from itself; casting it to an integer would be undefined.
    if (!(v == v))
        return 0;
    // The test is >= because the largest int64_t rounds up to 2^63 as a double, a value that no
    // longer fits the type.
    if (v >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (v <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

// Seconds of a stream's duration; false when the stream gives none.
bool streamSeconds(const AVStream* s, double& seconds)
{
    // FFmpeg marks an unknown duration with a large negative number, so the test below 1 covers
    // that as well as zero.
    if (s == nullptr || s->duration < 1 || s->time_base.den < 1)
        return false;
    seconds = double(s->time_base.num) * double(s->duration) / double(s->time_base.den);
    return true;
}

// A stream's duration in whole ms, halves upward; 0 when it gives none.
int64_t streamMs(const AVStream* s)
{
    if (s == nullptr || s->duration < 1 || s->time_base.num < 1 || s->time_base.den < 1)
        return 0;
    // Here the numerator is a divisor too, hence its extra test above. A duration of 1001 in units
    // of 1/30000 s gives 33.37 and so 33 ms.
    const double ms = double(s->duration) * 1000.0 / (double(s->time_base.den) / double(s->time_base.num));
    return clampToInt<int64_t>(std::floor(ms + 0.5));
}

const char* dictValue(const AVDictionary* dict, const char* key)
{
    // With flags 0 the key must match in full but not in case. The returned text belongs to the
    // dictionary and lasts only as long as its entry.
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    return e != nullptr ? e->value : nullptr;
}

// Signed decimal 64-bit number at the start of the text; false for no number or out of range.
bool readInt64(const char* text, long long& out)
{
    if (text == nullptr)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // An end that has not moved means no digits were found. Text after the number is accepted, and
    // out stays untouched on failure.
    if (end == text || errno == ERANGE)
        return false;
    out = v;
    return true;
}

// The sidecar a camera writes beside its clip: C0001.MP4 -> C0001M01.XML.
std::string sidecarPathFor(const std::string& path)
{
    const std::filesystem::path p(path);
    // Only the last extension is dropped: a.b.mp4 looks for a.bM01.XML in the same folder.
    return (p.parent_path() / (p.stem().string() + "M01.XML")).string();
}

void readSidecar(MediaFile& file)
{
    const std::string sidecar = sidecarPathFor(file.path);
    std::error_code ec;
    // The error_code form reports a folder that cannot be read as a missing sidecar instead of
    // throwing. A missing or malformed sidecar leaves the media file as it was.
    if (!std::filesystem::exists(sidecar, ec))
        return;
    pugi::xml_document doc;
    if (!doc.load_file(sidecar.c_str()))
        return;
    const pugi::xml_node root = doc.document_element();
    if (!root)
        return;
    int64_t ms = 0;
    const pugi::xml_attribute lastUpdate = root.attribute("lastUpdate");
    if (lastUpdate && MediaLink::parseIso8601ToEpochMillis(lastUpdate.value(), ms)) {
        file.sidecarLastUpdateMs = ms;
        Log::info("sidecar lastUpdate '%s' -> %lld ms", lastUpdate.value(), static_cast<long long>(ms));
    }
    // The container's date wins, so this has to run after readContainerDates. A missing
    // CreationDate element yields an empty attribute, which the next test catches.
    if (file.containerCreationMs < 1) {
        const pugi::xml_attribute value = root.child("CreationDate").attribute("value");
        if (value && MediaLink::parseIso8601ToEpochMillis(value.value(), ms)) {
            file.containerCreationMs = ms;
            Log::info("sidecar CreationDate '%s' -> %lld ms", value.value(), static_cast<long long>(ms));
        }
    }
}

// A bare time of day gets its date from the file name when the name carries one.
int64_t completeTimeOfDay(int64_t value, const std::string& fileName)
{
    // parseIso8601ToEpochMillis returns a bare time as ms since midnight, so a value of a day or
    // more already carries its date.
    if (value >= kDayMs)
        return value;
    const int64_t named = filenameDateTimeEpochMs(fileName);
    std::tm day{};
    std::tm time{};
    // When the name gives no date or a split fails, the time of day is returned unchanged.
    if (named <= 0 || !utcSplitTime(named / 1000, day) || !utcSplitTime(value / 1000, time))
        return value;
    // Only the clock fields are replaced, so the day comes from the name: 37230000 (10:20:30) with
    // a name dated 2023-06-01 becomes 1685614830000.
    day.tm_hour = time.tm_hour;
    day.tm_min = time.tm_min;
    day.tm_sec = time.tm_sec;
    const int64_t joined = utcMakeTime(day);
    if (joined < 0)
        return value;
    // The split worked in whole seconds, so the milliseconds are put back here.
    return joined * 1000 + value % 1000;
}

void readContainerDates(const AVFormatContext* fmt, MediaFile& file, int audioStreamIndex)
{
    // FFmpeg's WAV reader hands the broadcast-WAV origination fields on under its generic
    // names ("date", "creation_time"); a bext chunk always leaves "time_reference" behind.
    const bool bextWav = fmt->iformat != nullptr && std::strcmp(fmt->iformat->name, "wav") == 0
                         && dictValue(fmt->metadata, "time_reference") != nullptr;
    const char* originationDate = dictValue(fmt->metadata, "origination_date");
    const char* originationTime = dictValue(fmt->metadata, "origination_time");
    // The generic names stand in only when both origination keys are absent, so a date from one
    // pair is never joined with a time from the other.
    if (bextWav && originationDate == nullptr && originationTime == nullptr) {
        originationDate = dictValue(fmt->metadata, "date");
        originationTime = dictValue(fmt->metadata, "creation_time");
    }
    // Such a creation time is the origination time of day; it is read with its date below.
    const bool creationIsOrigination = bextWav && originationDate != nullptr && originationTime != nullptr
                                       && dictValue(fmt->metadata, "origination_time") == nullptr;

    auto readCreationTime = [&]() {
        const char* creation = dictValue(fmt->metadata, "creation_time");
        if (creation == nullptr)
            return;
        int64_t ms = 0;
        if (!MediaLink::parseIso8601ToEpochMillis(creation, ms)) {
            Log::warn("Could not parse creation_time: '%s'", creation);
            return;
        }
        // A creation_time that holds just a clock time would otherwise be stored as a moment on 1
        // January 1970.
        ms = completeTimeOfDay(ms, file.fileName);
        file.containerCreationMs = ms;
        Log::info("creation_time '%s' -> %lld ms", creation, static_cast<long long>(ms));
    };
    auto readOrigination = [&]() {
        // The result tells the caller whether a date was stored; on false containerCreationMs is
        // untouched and the creation-time rule can still apply.
        if (originationDate == nullptr || originationTime == nullptr)
            return false;
        const std::string joined = std::string(originationDate) + " " + originationTime;
        // Only a full date and time: "2023:06:01 10:20:30" would otherwise read as a time of day.
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
        if (std::sscanf(joined.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6)
            return false;
        int64_t ms = 0;
        if (!MediaLink::parseIso8601ToEpochMillis(joined, ms))
            return false;
        file.containerCreationMs = ms;
        Log::info("WAV BEXT origination_date/time '%s' -> %lld ms", joined.c_str(), static_cast<long long>(ms));
        return true;
    };

    // The order depends on what creation_time means. As an origination time it is tried together
    // with its date first; otherwise it is a date in its own right and the origination fields only
    // fill in when it gave nothing.
    if (creationIsOrigination) {
        // An unreadable date leaves the time of day to the creation-time rule.
        if (!readOrigination())
            readCreationTime();
    } else {
        readCreationTime();
        if (file.containerCreationMs <= 0)
            readOrigination();
    }

    // A start timecode that is already set, for instance by an earlier probe, is kept.
    if (file.timecodeStartFrames < 0 && audioStreamIndex >= 0) {
        long long samples = 0;
        // time_reference counts samples since midnight. A value of 0 is not taken as a timecode,
        // so the start stays at -1.
        if (readInt64(dictValue(fmt->metadata, "time_reference"), samples) && samples > 0) {
            int rate = fmt->streams[audioStreamIndex]->codecpar->sample_rate;
            if (rate < 1)
                rate = 48000;
            // The rate used is stored with the frame count, since one means nothing without the
            // other. With no known rate, 172800000 samples at 48000 Hz are 3600 s and become
            // 108000 frames at 30 fps.
            const double fps = file.timecodeFps > 0 ? file.timecodeFps : 30.0;
            const double seconds = double(samples) / double(rate);
            const long long frames = clampToInt<long long>(std::round(seconds * fps));
            file.timecodeStartFrames = frames;
            file.timecodeFps = fps;
            Log::info("Parsed WAV BEXT time_reference %lld samples -> %.3f secs -> %lld frames at %.2f fps", samples,
                      seconds, frames, fps);
        }
    }
}

void readStreamFacts(const AVFormatContext* fmt, MediaFile& file, int audioIndex, int videoIndex)
{
    // An index of -1 means there is no such stream; its part is then skipped and the fields keep
    // their values.
    const AVStream* audio = audioIndex >= 0 ? fmt->streams[audioIndex] : nullptr;
    const AVStream* video = videoIndex >= 0 ? fmt->streams[videoIndex] : nullptr;

    if (audio != nullptr) {
        const AVCodecParameters* par = audio->codecpar;
        file.audio.sampleRate = par->sample_rate;
        file.audio.channels = par->ch_layout.nb_channels;
        // This is the size of FFmpeg's sample format, not of the stored samples: 24-bit PCM
        // decoded to 32-bit samples counts as 32. An unknown format gives 0.
        file.audio.bitsPerSample = 8 * av_get_bytes_per_sample(static_cast<AVSampleFormat>(par->format));
        file.audio.channelLayout = AV::defaultLayoutByChannelCount(file.audio.channels);
        if (const char* name = avcodec_get_name(par->codec_id))
            file.audio.codec = name;
        double seconds = 0;
        bool haveSeconds = streamSeconds(audio, seconds);
        // The container's duration, in microseconds, is used only when the stream has none.
        if (!haveSeconds && fmt->duration > 0) {
            seconds = double(fmt->duration) / 1000000.0;
            haveSeconds = true;
        }
        if (haveSeconds) {
            file.durationSeconds = seconds;
            file.durationSamples = clampToInt<int64_t>(double(file.audio.sampleRate) * seconds);
        }
    }

    if (video != nullptr) {
        const AVCodecParameters* par = video->codecpar;
        file.video.width = par->width;
        file.video.height = par->height;
        // Both parts are tested, so an unknown rate of 0/0 leaves fps as it was instead of
        // dividing by zero.
        if (video->avg_frame_rate.den >= 1 && video->avg_frame_rate.num >= 1)
            file.video.fps = double(video->avg_frame_rate.num) / double(video->avg_frame_rate.den);
        // Must follow the rate above, from which it is derived.
        file.video.ntsc = AV::isNTSC(file.video.fps);
        if (const char* name = avcodec_get_name(par->codec_id))
            file.video.codec = name;
        // The audio length has priority, so the video stream sets the seconds only when nothing
        // has set them yet.
        if (file.durationSeconds <= 0) {
            double seconds = 0;
            if (streamSeconds(video, seconds))
                file.durationSeconds = seconds;
            else if (fmt->duration >= 1)
                file.durationSeconds = double(fmt->duration) / 1000000.0;
        }
        // A frame count of 0 means the container does not state it. The estimate is then cut to
        // whole frames: 10 s at 23.976 fps is 239.76 and gives 239.
        if (video->nb_frames > 0)
            file.durationFrames = clampToInt<int32_t>(double(video->nb_frames));
        else if (file.durationSeconds > 0)
            file.durationFrames = clampToInt<int32_t>(file.durationSeconds * file.video.fps);
    }

    // Unlike durationSeconds, the milliseconds prefer the video stream, so the two can differ when
    // picture and sound are not equally long.
    int64_t ms = streamMs(video);
    if (ms < 1)
        ms = streamMs(audio);
    if (ms < 1 && fmt->duration > 0)
        ms = fmt->duration / 1000;
    // The field has 32 bits and holds about 24.8 days; longer durations are capped instead of
    // wrapping to negative values.
    if (ms >= 1)
        file.durationMs = ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                   : static_cast<int32_t>(ms);
}

// Strips a zone suffix ("Z", "+hh:mm", "+hhmm") and returns its offset in minutes.
int stripZone(std::string& s)
{
    // The length is tested before each look back from the end, because n - 6 on a shorter text
    // would wrap to a huge index.
    const size_t n = s.size();
    if (n == 0)
        return 0;
    if (s[n - 1] == 'Z' || s[n - 1] == 'z') {
        s.pop_back();
        return 0;
    }
    int hh = 0, mm = 0;
    // The sign and the colon must both be in place, so the end of a plain time is not taken for a
    // zone. +02:00 gives 120 and -05:30 gives -330.
    if (n >= 6 && (s[n - 6] == '+' || s[n - 6] == '-') && s[n - 3] == ':') {
        if (std::sscanf(s.c_str() + n - 5, "%2d:%2d", &hh, &mm) == 2) {
            const int sign = s[n - 6] == '-' ? -1 : 1;
            s.erase(n - 6);
            return sign * (hh * 60 + mm);
        }
        // A zone that does not read as numbers stays in the text and counts as no offset.
        return 0;
    }
    if (n >= 5 && (s[n - 5] == '+' || s[n - 5] == '-')) {
        if (std::sscanf(s.c_str() + n - 4, "%2d%2d", &hh, &mm) == 2) {
            const int sign = s[n - 5] == '-' ? -1 : 1;
            s.erase(n - 5);
            return sign * (hh * 60 + mm);
        }
    }
    return 0;
}

} // namespace

// Turns a date and time, or a bare time of day, into milliseconds; outMs is written only on
// success. A text without a zone gets no offset and so counts as UTC, whereas
// AV::parseIsoDateTimeMs reads it as local time. For example, 2023-06-01T12:20:30.25+02:00 has
// offset 120 and 250 ms and becomes 1685614830250.
bool MediaLink::parseIso8601ToEpochMillis(const std::string& text, int64_t& outMs)
{
    if (text.empty())
        return false;
    std::string s = text;
    // The zone must go first: the fraction is removed from its dot to the end of the text and
    // would take the zone with it.
    const int offsetMin = stripZone(s);
    int millis = 0;
    const size_t dot = s.find('.');
    if (dot != std::string::npos) {
        // The weights scale by position, so .5 is 500 ms and .05 is 50 ms; digits after the third
        // are dropped.
        static const int kWeights[3] = {100, 10, 1};
        for (size_t i = 0; i < 3 && dot + 1 + i < s.size(); ++i) {
            const char c = s[dot + 1 + i];
            if (c < '0' || c > '9')
                break;
            millis += (c - '0') * kWeights[i];
        }
        s.erase(dot);
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    const char* c = s.c_str();
    if (std::sscanf(c, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) == 6
        || std::sscanf(c, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) == 6) {
        // A date the calendar conversion rejects is no creation time.
        const int64_t secs = utcMakeTime(y, mo, d, h, mi, sec);
        if (secs < 0)
            return false;
        // Local time is ahead of UTC for a positive offset, so the offset is subtracted.
        outMs = secs * 1000 + millis - int64_t(offsetMin) * 60000;
        return true;
    }
    // Tried last, for texts without a date. 10:20:30 gives 37230000, which completeTimeOfDay
    // recognises as less than a day.
    if (std::sscanf(c, "%d:%d:%d", &h, &mi, &sec) == 3) {
        outMs = (int64_t(h) * 3600 + int64_t(mi) * 60 + sec) * 1000 + millis;
        return true;
    }
    return false;
}

// Probes the file once and leaves the FFmpeg context open for later reading, until closeFile or
// the destructor closes it. Each failure returns with no context and opened still false, so a
// later call tries again.
bool MediaLink::openFile()
{
    if (opened)
        return true;
    if (mediaFile == nullptr || mediaFile->path.empty())
        return false;
    MediaFile& file = *mediaFile;

    // Media paths come from timeline files: open them as local files only, so that a
    // path cannot name a network address or another FFmpeg protocol.
    const std::string url = "file:" + file.path;
    // FFmpeg takes the options it uses out of this dictionary and hands back the rest, so it is
    // freed whether or not the open succeeds.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    if (formatContext != nullptr) // a link marked closed by hand must not leak its context
        avformat_close_input(&formatContext);
    formatContext = nullptr;
    formatContextMoved = false;
    const int rc = avformat_open_input(&formatContext, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        char err[256] = {};
        av_strerror(rc, err, sizeof err);
        Log::error("Cannot open file '%s': %s", file.path.c_str(), err);
        formatContext = nullptr;
        return false;
    }
    // Reads some packets to fill in facts the header lacks, such as frame rate and duration, so it
    // must come before readStreamFacts. Unlike a failed open, a failure here leaves a live context
    // that has to be closed.
    if (avformat_find_stream_info(formatContext, nullptr) < 0) {
        Log::error("Cannot find stream info for '%s'", file.path.c_str());
        avformat_close_input(&formatContext);
        formatContext = nullptr;
        return false;
    }

    // Indices from an earlier open may not fit the file as it is now.
    audioStreamIndex = -1;
    videoStreamIndex = -1;
    // The first stream of each kind is chosen; further audio or video streams are ignored.
    for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
        const AVMediaType type = formatContext->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && audioStreamIndex < 0)
            audioStreamIndex = static_cast<int32_t>(i);
        else if (type == AVMEDIA_TYPE_VIDEO && videoStreamIndex < 0)
            videoStreamIndex = static_cast<int32_t>(i);
    }
    file.hasAudio = audioStreamIndex >= 0;
    file.hasVideo = videoStreamIndex >= 0;

    // The order matters: stream facts come first, the sidecar fills a creation date only where the
    // container left none, and the recording time is resolved once these dates are in place.
    readStreamFacts(formatContext, file, audioStreamIndex, videoStreamIndex);
    readContainerDates(formatContext, file, audioStreamIndex);
    readSidecar(file);
    resolveMediaRecTime(mediaFile);

    opened = true;
    Log::info("Opened: %s (audio:%d video:%d dur:%.2fs)", file.fileName.c_str(), audioStreamIndex, videoStreamIndex,
              file.durationSeconds);
    return true;
}

bool MediaLink::updateSourceFile()
{
    // Closing first clears opened; without that openFile would return at once and the file would
    // not be read again.
    closeFile();
    return openFile();
}

bool MediaLink::updateInfoFromFile(int /*unused*/, bool force)
{
    if (opened && !force)
        return true;
    return openFile();
}
