/*
 * Answers questions about a link from its media file's name, length and video flag. The name
 * lookups go through one helper that turns a missing link or media file into a null pointer, and
 * the extension rules build on a shared search for the last dot. The functions keep no state and
 * can be called in any order.
 */
#include "enginev2/IterativeMediaNames.h"


#include "classic/LinkClassifiers.h"
#include "model/MediaLink.h"

namespace engine_v2::iterative {

namespace {

// Points into the media file rather than copying, so the result must not outlive that file's name.
const std::string* nameOf(const MediaLink* link)
{
    if (!link || !link->mediaFile)
        return nullptr;
    return &link->mediaFile->fileName;
}

// Position of the extension's dot, or npos. A leading dot starts a name, not an extension.
size_t extensionDot(const std::string& name)
{
    // The search below would find the second dot at position 1 and take it for an extension.
    if (name == "..")
        return std::string::npos;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string::npos;
    return dot;
}

// A plain range test does not depend on the locale and accepts negative char values, unlike
// std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string videoFamilyKey(const MediaLink* link)
{
    const std::string* name = nameOf(link);
    if (!name || name->size() < 4)
        return {};
    if ((*name)[0] != 'C' || !isDigit((*name)[1]))
        return {};
    std::string key = "c";
    // The size limit counts the leading "c", which leaves room for three digits. A non-digit ends
    // the key early, so "C12A.MP4" gives "c12".
    for (size_t i = 1; i < name->size() && isDigit((*name)[i]) && key.size() < 4; ++i)
        key.push_back((*name)[i]);
    return key;
}

std::string lowerExtension(const MediaLink* link)
{
    const std::string* name = nameOf(link);
    if (!name)
        return {};
    const size_t dot = extensionDot(*name);
    if (dot == std::string::npos)
        return {};
    return classic::asciiLower(name->substr(dot));
}

bool isMp3Bed(const MediaLink* link)
{
    return linkIsAudioOnly(link) && lowerExtension(link) == ".mp3";
}

bool isHandheldLongWav(const MediaLink* link)
{
    // This test must come first: it guarantees the media file that the following lines
    // dereference.
    if (!linkIsAudioOnly(link))
        return false;
    if (link->mediaFile->durationSeconds < 900.0)
        return false;
    if (lowerExtension(link) != ".wav")
        return false;
    const std::string& name = link->mediaFile->fileName;
    // The .wav test above ensures that a dot exists here. Searching backwards from position 0
    // matches a prefix alone, so "Record01.wav" is excluded while "myrec.wav" still qualifies.
    const std::string stem = classic::asciiLower(name.substr(0, extensionDot(name)));
    return stem.rfind("rec", 0) != 0 && stem.rfind("zoom", 0) != 0;
}

bool sameMediaName(const MediaLink* a, const MediaLink* b)
{
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    const std::string* nameA = nameOf(a);
    const std::string* nameB = nameOf(b);
    // Names are compared with case. Two different links without names do not match, though one
    // link matches itself even without a media file.
    return nameA && nameB && !nameA->empty() && *nameA == *nameB;
}

std::string linkFileName(const MediaLink* link)
{
    const std::string* name = nameOf(link);
    return name ? *name : std::string();
}

double linkSeconds(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0;
}

bool linkHasVideo(const MediaLink* link) { return link && link->mediaFile && link->mediaFile->hasVideo; }

bool linkIsAudioOnly(const MediaLink* link) { return link && link->mediaFile && !link->mediaFile->hasVideo; }

std::string linkTraceName(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->fileName : std::string("?");
}

bool isVideoUnder(const MediaLink* link, double seconds)
{
    // A length of zero is excluded as unknown. With a bound of 90, 89.9 seconds falls here and
    // exactly 90 falls under isVideoAtLeast.
    return linkHasVideo(link) && linkSeconds(link) > 0.0 && linkSeconds(link) < seconds;
}

bool isVideoAtLeast(const MediaLink* link, double seconds)
{
    return linkHasVideo(link) && linkSeconds(link) >= seconds;
}

}  // namespace engine_v2::iterative
