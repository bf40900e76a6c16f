#pragma once
#include <string>

class MediaLink;

// What a media file's name, extension, length and video stream say about the device that
// recorded it, as the iterative group sync reads it. Other engines keep their own rules under
// similar names; these are deliberately separate. A null link, or one without a media file,
// satisfies no predicate and yields empty strings.
namespace engine_v2::iterative {

// "c" and the first three digits after a leading upper-case "C" and a digit: "C1234.MP4" gives
// "c123". Empty for shorter names, other first letters and a lower-case "c".
std::string videoFamilyKey(const MediaLink* link);

// The file name's extension with its dot, lower-cased; empty without one or for a dot file.
std::string lowerExtension(const MediaLink* link);

// An audio-only mp3: a music bed rather than a recording of the event.
bool isMp3Bed(const MediaLink* link);

// A long (15 minutes or more) audio-only .wav that no recorder naming marks as a recorder
// file ("rec…", "zoom…"): a hand-held recording.
bool isHandheldLongWav(const MediaLink* link);

// The same link, or two links whose media files carry one non-empty file name.
bool sameMediaName(const MediaLink* a, const MediaLink* b);

// The media file name; empty without link or media file.
std::string linkFileName(const MediaLink* link);

// Seconds of the link's media (0 without one) and its video flag.
double linkSeconds(const MediaLink* link);
// The media file name for log lines; "?" without link or media file.
std::string linkTraceName(const MediaLink* link);
// A video lasting more than 0 and less than `seconds`; a video lasting at least `seconds`.
bool isVideoUnder(const MediaLink* link, double seconds);
bool isVideoAtLeast(const MediaLink* link, double seconds);
bool linkHasVideo(const MediaLink* link);
bool linkIsAudioOnly(const MediaLink* link);

}  // namespace engine_v2::iterative
