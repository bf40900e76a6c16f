/*
 * Decides when a media file was recorded, from times in its container, WAV and sidecar data, its
 * name and the file system. Resolving runs in three steps: gather all times into one input struct,
 * decide on that struct without touching the file, then store the result in the MediaFile. Times
 * are ms since 1970, and 0 or less means absent throughout. The log functions read the stored
 * fields, so files should be resolved first; otherwise the listing falls back to the container
 * time.
 */
#include "metadata/MediaRecTime.h"

#include "metadata/FilenameDateTime.h"
#include "metadata/Mp4Metadata.h"
#include "metadata/UtcTime.h"
#include "metadata/WavMetadata.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kDayMs = 86400000;

// Gives "DD.MM.YYYY HH:MM:SS" in UTC with the milliseconds dropped, or an empty string for an
// absent time or a failed split. The placeholder checks below search this text, so a change of
// format would silently stop them from matching.
std::string formatEpochMs(int64_t ms)
{
    if (ms <= 0)
        return {};
    std::tm tm{};
    if (!utcSplitTime(ms / 1000, tm))
        return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool textHas(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Round half away from zero, kept within the 32-bit range.
int32_t roundToInt32(double v)
{
    // Only NaN differs from itself. It has to be caught here, because converting it to an integer
    // is undefined.
    if (!(v == v))
        return 0;
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

int64_t roundToInt64(double v)
{
    if (!(v == v))
        return 0;
    const double r = std::round(v);
    // The largest int64_t is about 9.223e18 and has no exact double, so the limit sits a little
    // lower to keep the cast below in range.
    if (r >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return int64_t(r);
}

void addPick(std::vector<RecTimePick>& picks, int64_t timeMs, RecTimeSource source, int32_t score)
{
    // Absent times are dropped here, which lets callers pass every source without testing it
    // first.
    if (timeMs > 0)
        picks.push_back(RecTimePick{timeMs, source, score});
}

RecTimePick chooseBestPick(std::vector<RecTimePick> picks)
{
    if (picks.empty())
        return {};
    // The stable sort keeps the order of the addPick calls between equal scores, so that order is
    // the tie-break.
    std::stable_sort(picks.begin(), picks.end(),
                     [](const RecTimePick& a, const RecTimePick& b) { return a.score > b.score; });
    return picks.front();
}

struct Cand {
    int64_t timeMs = 0;
    RecTimeSource source = RecTimeSource::Unknown;
    int32_t score = 0;
};

// Looks for the best-scored other time that disagrees with the chosen one, and returns 0 when
// there is none. The chosen time itself is not changed by this.
int64_t pickDatetimeReplacementCandidate(int64_t chosenMs, int64_t sidecarLastUpdateMs, int64_t xmlCreationMs,
                                         int64_t containerMs, const FileTimestampInfo& times)
{
    std::vector<Cand> cands;
    if (times.hasBirth)
        cands.push_back({times.birthMs, RecTimeSource::FileBirthtime, 100});
    if (times.hasMtime)
        cands.push_back({times.mtimeMs, RecTimeSource::FileMtime, 95});
    // These three may be 0 when unset; the first test in the loop below removes them.
    cands.push_back({sidecarLastUpdateMs, RecTimeSource::SidecarCreation, 85});
    cands.push_back({xmlCreationMs, RecTimeSource::XmlCreationDate, 80});
    cands.push_back({containerMs, RecTimeSource::FfmpegCreation, 70});

    std::vector<Cand> counting;
    for (const Cand& c : cands) {
        if (c.timeMs <= 0)
            continue;
        const std::string text = formatEpochMs(c.timeMs);
        if (textHas(text, "1979") || textHas(text, "01.01.2000"))
            continue;
        const int64_t diff = c.timeMs > chosenMs ? c.timeMs - chosenMs : chosenMs - c.timeMs;
        // Times less than 2 s apart count as the same moment: a difference of 1999 is skipped,
        // 2000 is kept.
        if (diff < 2000)
            continue;
        counting.push_back(c);
    }
    if (counting.empty())
        return 0;
    std::stable_sort(counting.begin(), counting.end(), [](const Cand& a, const Cand& b) { return a.score > b.score; });
    return counting.front().timeMs;
}

// Maps the kind of a FilesystemRecTimePick. Kind 0 becomes Unknown, but it comes with time 0, so
// addPick drops it.
RecTimeSource filesystemSource(int32_t kind)
{
    switch (kind) {
    case 1:
        return RecTimeSource::FileBirthtime;
    case 2:
        return RecTimeSource::FileMtime;
    case 3:
        return RecTimeSource::FileMtimeMinusDuration;
    default:
        return RecTimeSource::Unknown;
    }
}

int64_t catalogKey(const MediaFile* f)
{
    return f->recTimeMs > 0 ? f->recTimeMs : f->containerCreationMs;
}

struct CatalogEntry {
    const MediaFile* file;
    int32_t index;
};

// Times decide only when both are known and differ; otherwise the names do. This can run in a
// circle: with "c" at 10, "a" at 20 and "b" without a time, "c" precedes "a" by time, "a" precedes
// "b" by name, and "b" precedes "c" by name.
bool catalogBefore(const CatalogEntry& a, const CatalogEntry& b)
{
    const int64_t ka = catalogKey(a.file);
    const int64_t kb = catalogKey(b.file);
    if (ka > 0 && kb > 0 && ka != kb)
        return ka < kb;
    return a.file->fileName < b.file->fileName;
}

} // namespace

const char* recTimeSourceName(RecTimeSource source)
{
    switch (source) {
    case RecTimeSource::Mp4Mvhd:
        return "mp4_mvhd";
    case RecTimeSource::FfmpegCreation:
        return "ffmpeg_creation";
    case RecTimeSource::BextOrigination:
        return "bext_origination";
    case RecTimeSource::IxmlOrigination:
        return "ixml_origination";
    case RecTimeSource::Filename:
        return "filename";
    case RecTimeSource::XmlCreationDate:
        return "xml_creation_date";
    case RecTimeSource::SidecarCreation:
        return "sidecar_creation";
    case RecTimeSource::DerivedLastUpdate:
        return "derived_last_update";
    case RecTimeSource::FileBirthtime:
        return "file_birthtime";
    case RecTimeSource::FileMtime:
        return "file_mtime";
    case RecTimeSource::FileMtimeMinusDuration:
        return "file_mtime_minus_duration";
    default:
        return "unknown";
    }
}

std::string formatReDivorizaDateTime(int64_t ms)
{
    return formatEpochMs(ms);
}

// Treats all of 1979 and the whole of 1 January 2000 as placeholder dates. An absent time is not a
// placeholder, so callers must test for above 0 themselves.
bool isSentinelRecTime(int64_t ms)
{
    if (ms <= 0)
        return false;
    const std::string text = formatEpochMs(ms);
    return textHas(text, "1979") || textHas(text, "01.01.2000");
}

// Refuses times within the first day of 1970 and two exact placeholder seconds. This is narrower
// than isSentinelRecTime: 00:05:00 on 1 January 2000 passes here but is a sentinel there, which is
// why decideMediaRecTime asks both.
bool hasStrongContainerRecTime(int64_t ms)
{
    if (ms < kDayMs)
        return false;
    const std::string text = formatEpochMs(ms);
    return !textHas(text, "01.01.2000 00:00:00") && !textHas(text, "31.12.1979 23:00:00");
}

// Takes the first length that is known: seconds, then samples, then frames. 96000 samples at 48000
// Hz give 2000 ms, as do 50 frames at 25 fps. The result is 0 when none is usable.
int32_t mediaDurationMsForRecTime(const MediaFile& file)
{
    if (file.durationSeconds > 0)
        return roundToInt32(file.durationSeconds * 1000.0);
    if (file.durationSamples > 0 && file.audio.sampleRate > 0)
        return roundToInt32(double(file.durationSamples) * 1000.0 / file.audio.sampleRate);
    if (file.durationFrames > 0 && file.video.fps > 0)
        return roundToInt32(double(file.durationFrames) * 1000.0 / file.video.fps);
    return 0;
}

MediaRecTimeInputs gatherMediaRecTimeInputs(const MediaFile& file)
{
    MediaRecTimeInputs in;
    in.containerMs = file.containerCreationMs;
    in.sidecarLastUpdateMs = file.sidecarLastUpdateMs;
    in.xmlCreationMs = file.xmlCreationDateMs;
    // Treats the sidecar's last update as the end of the recording and steps back by the duration
    // to reach its start. An update at 100000 with 60 s of media gives 40000.
    if (in.sidecarLastUpdateMs > 0 && file.durationSeconds > 0)
        in.derivedLastUpdateMs = in.sidecarLastUpdateMs - roundToInt64(file.durationSeconds * 1000.0);
    in.filenameMs = filenameDateTimeEpochMs(file.fileName);
    in.durationMs = mediaDurationMsForRecTime(file);
    // The return value is not needed, as the flags inside fileTimes tell which times were read.
    readFileTimestampsUtc(file.path, in.fileTimes);
    const WavRecTimeMetadata wav = readWavRecTimeMetadata(file.path);
    if (wav.found) {
        // The bext time goes before the iXML one. With neither, wavSource keeps its default and
        // decideMediaRecTime checks it before using wavMs.
        if (wav.bextMs > 0) {
            in.wavMs = wav.bextMs;
            in.wavSource = RecTimeSource::BextOrigination;
        } else if (wav.ixmlMs > 0) {
            in.wavMs = wav.ixmlMs;
            in.wavSource = RecTimeSource::IxmlOrigination;
        }
    }
    const Mp4MvhdTimes mvhd = readMp4MvhdTimes(file.path);
    in.mvhdMs = mvhd.found ? mvhd.creationMs : 0;
    return in;
}

// Works in two stages. A credible mvhd or container time is taken outright; only without one do
// the remaining sources compete by score.
MediaRecTimeResolution decideMediaRecTime(const MediaRecTimeInputs& in)
{
    MediaRecTimeResolution r;
    const int64_t M = in.mvhdMs;
    const int64_t C = in.containerMs;
    bool outright = false;

    if (M > 0 && !isSentinelRecTime(M)) {
        r.recTimeMs = M;
        r.source = RecTimeSource::Mp4Mvhd;
        // With M above 0 this branch is reached only when M is a placeholder. Any container time
        // that is not a placeholder will then do, even one in the first day of 1970. With no M it
        // has to be strong.
        outright = true;
    } else if (((M > 0 && C > 0) || hasStrongContainerRecTime(C)) && !isSentinelRecTime(C)) {
        r.recTimeMs = C;
        r.source = RecTimeSource::FfmpegCreation;
        outright = true;
    }

    if (!outright) {
        const FilesystemRecTimePick fs = pickFilesystemRecTimeMs(in.fileTimes, in.durationMs);
        // File times change when files are copied, so they rank last at 30 if the container gave
        // some usable sign of a time. Without one they score 100 and beat even the WAV time at 92.
        const int32_t fsScore = (M > 0 || hasStrongContainerRecTime(C)) ? 30 : 100;
        std::vector<RecTimePick> picks;
        addPick(picks, C, RecTimeSource::FfmpegCreation, 90);
        if (in.wavSource == RecTimeSource::BextOrigination || in.wavSource == RecTimeSource::IxmlOrigination)
            addPick(picks, in.wavMs, in.wavSource, 92);
        addPick(picks, in.derivedLastUpdateMs, RecTimeSource::DerivedLastUpdate, 75);
        addPick(picks, in.xmlCreationMs, RecTimeSource::XmlCreationDate, 70);
        addPick(picks, in.filenameMs, RecTimeSource::Filename, 65);
        addPick(picks, fs.timeMs, filesystemSource(fs.kind), fsScore);
        const RecTimePick best = chooseBestPick(picks);
        r.recTimeMs = best.timeMs;
        r.source = best.source;
    } else {
        // Reports a disagreement only: recTimeMs keeps the outright time, and the other one is
        // stored beside it and logged.
        const int64_t replaced = pickDatetimeReplacementCandidate(r.recTimeMs, in.sidecarLastUpdateMs,
                                                                  in.xmlCreationMs, C, in.fileTimes);
        if (replaced > 0) {
            r.replacedDateTimeMs = replaced;
            r.replacedText = formatEpochMs(replaced);
            r.replaced = true;
            Log::info("DATETIME replaced from METADATA: \"%s\" changed to \"%s\"", r.replacedText.c_str(),
                      formatEpochMs(r.recTimeMs).c_str());
        }
    }
    // Done after both stages, so the text fits whichever time won; it is empty when none was
    // found.
    r.recTimeText = formatEpochMs(r.recTimeMs);
    return r;
}

MediaRecTimeResolution resolveMediaRecTime(MediaFile* file)
{
    if (file == nullptr)
        return {};
    const MediaRecTimeResolution r = decideMediaRecTime(gatherMediaRecTimeInputs(*file));
    file->recTimeMs = r.recTimeMs;
    // Written as 0 when nothing was replaced, so a value from an earlier resolve does not linger.
    file->replacedDateTimeMs = r.replaced ? r.replacedDateTimeMs : 0;
    file->recTimeSource = recTimeSourceName(r.source);
    return r;
}

void logReDivorizaMediaInfo(const MediaFile* file, int32_t index)
{
    if (file == nullptr)
        return;
    std::string label = file->fileName;
    // A negative index leaves the label as the plain file name.
    if (index >= 0)
        label += "'" + std::to_string(index);
    const std::string recText = formatEpochMs(file->recTimeMs >= 1 ? file->recTimeMs : file->containerCreationMs);
    // Holds the video frame rate if there is one, else the audio sample rate, so an audio file
    // logs a value such as 48000 under "fps".
    double rate = 0;
    if (file->hasVideo && file->video.fps > 0)
        rate = file->video.fps;
    else if (file->audio.sampleRate > 0)
        rate = file->audio.sampleRate;
    std::string codec;
    if (file->hasAudio && !file->audio.codec.empty()) {
        codec = file->audio.codec;
    } else if (file->hasVideo && !file->video.codec.empty()) {
        // Last resort when no codec name is known: guess from the last three characters, in lower
        // case so that "WAV" and "wav" agree.
        codec = file->video.codec;
    } else if (file->fileName.size() > 3) {
        std::string ext = file->fileName.substr(file->fileName.size() - 3);
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        codec = ext == "mp3" ? "mp3" : ext == "wav" ? "pcm_s16le" : ext == "mp4" ? "pcm_s16be" : "unknown";
    } else {
        codec = "unknown";
    }
    Log::info("MEDIAINFO \"%s\" recTime = \"%s\" fps = %.0f duration = %d tcStart = %lld codec = %s", label.c_str(),
              recText.c_str(), rate, mediaDurationMsForRecTime(*file),
              static_cast<long long>(file->timecodeStartFrames < 0 ? 0 : file->timecodeStartFrames), codec.c_str());
}

void logReDivorizaMediaInfoCatalog(Project* project)
{
    if (project == nullptr || project->mediaLinks.empty())
        return;
    std::vector<CatalogEntry> entries;
    for (const auto& link : project->mediaLinks) {
        // The index is fixed before sorting, so the number in the log follows the order of the
        // project's links, not the order of the listing. Links without a file take no number.
        if (link && link->mediaFile)
            entries.push_back({link->mediaFile, int32_t(entries.size())});
    }
    // The order mixes times and names, so it is not a strict weak order; a stable
    // insertion sort gives the same listing for the same project without relying on one.
    for (size_t i = 1; i < entries.size(); ++i) {
        const CatalogEntry e = entries[i];
        size_t j = i;
        // An entry moves only past those it strictly precedes, so equal ones keep their project
        // order.
        while (j > 0 && catalogBefore(e, entries[j - 1])) {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = e;
    }
    for (const CatalogEntry& e : entries)
        logReDivorizaMediaInfo(e.file, e.index);
}
