#pragma once
// Resolution of a media file's recording time from its metadata, name and file times.

#include <cstdint>
#include <string>

#include "metadata/FileTimestamps.h"

class MediaFile;
class Project;

enum class RecTimeSource : int32_t {
    Unknown = 0,
    Mp4Mvhd = 1,
    FfmpegCreation = 2,
    BextOrigination = 3,
    IxmlOrigination = 4,
    Filename = 5,
    XmlCreationDate = 6,
    SidecarCreation = 7,
    DerivedLastUpdate = 8,
    FileBirthtime = 9,
    FileMtime = 10,
    FileMtimeMinusDuration = 11,
};

// "mp4_mvhd", "ffmpeg_creation", ...; "unknown" for Unknown and any other value.
const char* recTimeSourceName(RecTimeSource source);

struct RecTimePick {
    int64_t timeMs = 0;
    RecTimeSource source = RecTimeSource::Unknown;
    int32_t score = 0;
};

struct MediaRecTimeResolution {
    int64_t recTimeMs = 0;
    int64_t replacedDateTimeMs = 0;
    RecTimeSource source = RecTimeSource::Unknown;
    std::string replacedText;
    std::string recTimeText;
    bool replaced = false;
};

// Every time the decision looks at, gathered beforehand so that the decision itself
// works on plain values (ms since 1970 UTC; 0 means none).
struct MediaRecTimeInputs {
    int64_t containerMs = 0;         // container creation time, WAV origination or sidecar date
    int64_t sidecarLastUpdateMs = 0;
    int64_t xmlCreationMs = 0;       // date from the timeline file
    int64_t derivedLastUpdateMs = 0; // sidecar last update minus the duration
    int64_t filenameMs = 0;
    int64_t wavMs = 0;               // bext, else iXML origination
    RecTimeSource wavSource = RecTimeSource::Unknown;
    int64_t mvhdMs = 0;              // movie-header creation time
    FileTimestampInfo fileTimes;
    int32_t durationMs = 0;
};

// Reads the file's fields and its metadata readers (movie header, WAV chunks, file times).
MediaRecTimeInputs gatherMediaRecTimeInputs(const MediaFile& file);

// The decision: movie header, then a strong container time, else the best-scored pick;
// after an outright winner, the file date-time it replaced. Logs the replacement line.
MediaRecTimeResolution decideMediaRecTime(const MediaRecTimeInputs& in);

// Gathers, decides and writes recTimeMs, replacedDateTimeMs and recTimeSource.
// A null file gives the empty result.
MediaRecTimeResolution resolveMediaRecTime(MediaFile* file);

// Duration in ms from seconds, else samples, else frames; 0 when none is known.
int32_t mediaDurationMsForRecTime(const MediaFile& file);

// "dd.mm.yyyy hh:mm:ss" in UTC; empty for 0 or less.
std::string formatReDivorizaDateTime(int64_t ms);

// Camera default clocks: any time in 1979 or on 1 January 2000.
bool isSentinelRecTime(int64_t ms);
bool hasStrongContainerRecTime(int64_t ms);

// One "MEDIAINFO" line; index < 0 leaves the index out of the label.
void logReDivorizaMediaInfo(const MediaFile* file, int32_t index);
// The MEDIAINFO lines of every media file of the project in recording-time order.
void logReDivorizaMediaInfoCatalog(Project* project);
