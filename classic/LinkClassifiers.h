#pragma once
#include <string>

class MediaFile;
class MediaLink;

// What a media link's file name, extension, duration and video presence say about the device
// that recorded it, as the classic audio sync and its passes read it (engine V2 calls them under
// its own names). Pure functions: a link without a media file never satisfies a predicate and
// gives an empty key. The clip-group building has its own tests with other rules.
namespace classic {

// A long recording (300 s or more) of a dedicated audio recorder: .wav, .mp3, .aif or .aiff.
bool isRecorderLike(const MediaLink* link);
// A music bed: an .mp3 without video.
bool isMp3BedMediaLink(const MediaLink* link);
// A TrMic microphone track: "_trmic" anywhere in the lower-cased file name.
bool isTrMicMediaLink(const MediaLink* link);
// Prefix of numbered branch recordings "<prefix>S<digits>" of an audio-only file; empty when none.
std::string branchFamilyKey(const MediaLink* link);
// Camera naming template of .mp4/.mov/.mxf files: the leading letters and the first digits of
// the clip counter, lower-cased ("C0001.MP4" gives "c000"); empty when none.
std::string videoTemplateFamilyKey(const MediaLink* link);
std::string videoTemplateFamilyKey(const MediaFile* file);

// Family key of a link's file for the classic rough matching: the two nearest folders that
// are not generic card or export folders, outer first, and the file name with every digit run
// as one '#' ("D:\Shoot\Cam A\PRIVATE\M4ROOT\CLIP\C0001.MP4" gives "shoot/cam a|c#.mp#").
// Either path separator; a drive ("D:") is the top of the path. Empty without a media file.
std::string linkFamilyKey(const MediaLink* link);

// Extension of a file name from its last dot (kept), unless that dot starts the name.
std::string fileExtension(const std::string& name);
// The name without its extension.
std::string fileStem(const std::string& name);
// ASCII letters lower-cased byte by byte; every other byte kept.
std::string asciiLower(std::string text);

}  // namespace classic
