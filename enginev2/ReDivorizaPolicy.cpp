#include "enginev2/ReDivorizaPolicy.h"

#include <cmath>
#include <functional>

#include "model/MediaFile.h"
#include "model/MediaLink.h"

namespace engine_v2 {

namespace {

const MediaFile* fileOf(const MediaLink* link) { return link ? link->mediaFile : nullptr; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Position of the extension's dot in the file name, npos when it has none: a name without a
// dot, or whose only dot leads (".mp3"), has no extension.
size_t extensionDot(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == 0 ? std::string::npos : dot;
}

std::string lowerExtension(const MediaFile* file)
{
    if (!file)
        return {};
    const size_t dot = extensionDot(file->fileName);
    if (dot == std::string::npos)
        return {};
    std::string ext = file->fileName.substr(dot);
    for (char& c : ext)
        c = lowerAscii(c);
    return ext;
}

}  // namespace

bool mediaFileOrderLess(const MediaLink* a, const MediaLink* b)
{
    const MediaFile* fa = fileOf(a);
    const MediaFile* fb = fileOf(b);
    if (fa && fb && fa->id != fb->id)
        return fa->id < fb->id;
    if (!fa != !fb)
        return fa != nullptr;
    return std::less<const MediaLink*>()(a, b);
}

bool sameInitialTrack(const MediaLink* a, const MediaLink* b, const std::map<MediaLink*, int>& trackIds)
{
    const auto ia = trackIds.find(const_cast<MediaLink*>(a));
    const auto ib = trackIds.find(const_cast<MediaLink*>(b));
    return ia != trackIds.end() && ib != trackIds.end() && ia->second == ib->second;
}

bool isMp3BedLink(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    return file && !file->hasVideo && lowerExtension(file) == ".mp3";
}

MediaLink* findPrimaryMp3Bed(const std::map<MediaLink*, int64_t>& initialAnchors)
{
    MediaLink* best = nullptr;
    int64_t bestAnchor = 0;
    for (const auto& [link, anchor] : initialAnchors) {
        if (!isMp3BedLink(link))
            continue;
        if (!best || anchor < bestAnchor || (anchor == bestAnchor && mediaFileOrderLess(link, best))) {
            best = link;
            bestAnchor = anchor;
        }
    }
    return best;
}

bool isRecorderLikeLink(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file || file->durationSeconds < 300.0)
        return false;
    const std::string ext = lowerExtension(file);
    return ext == ".wav" || ext == ".mp3" || ext == ".aif" || ext == ".aiff";
}

std::string videoTemplateFamilyKey(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file)
        return {};
    const std::string ext = lowerExtension(file);
    if (ext != ".mp4" && ext != ".mov" && ext != ".mxf")
        return {};
    const std::string& name = file->fileName;
    const std::string stem = name.substr(0, extensionDot(name));
    std::string letters, digits;
    for (const char raw : stem) {
        const char c = lowerAscii(raw);
        if (isAsciiLetter(c)) {
            if (!digits.empty())
                break;
            letters += c;
        } else if (isAsciiDigit(c)) {
            digits += c;
        } else if (!letters.empty() || !digits.empty()) {
            break;
        }
    }
    if (letters.empty())
        return {};
    if (digits.size() >= 3)
        return letters + digits.substr(0, 3);
    if (digits.size() == 2)
        return letters + digits;
    return letters;
}

std::optional<int64_t> mediaClockMs(const MediaFile* file)
{
    if (!file)
        return std::nullopt;
    if (file->containerCreationMs > 0)
        return file->containerCreationMs;
    if (file->sidecarLastUpdateMs > 0 && file->durationSeconds > 0.0) {
        const int64_t start = file->sidecarLastUpdateMs - std::llround(file->durationSeconds * 1000.0);
        if (start > 0)
            return start;
    }
    return std::nullopt;
}

}  // namespace engine_v2
