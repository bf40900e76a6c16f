#include "classic/LinkClassifiers.h"

#include "model/MediaFile.h"
#include "model/MediaLink.h"

namespace classic {

namespace {

const MediaFile* fileOf(const MediaLink* link)
{
    return link ? link->mediaFile : nullptr;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::string fileExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

std::string fileStem(const std::string& name)
{
    return name.substr(0, name.size() - fileExtension(name).size());
}

std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isRecorderLike(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file || file->durationSeconds < 300.0) return false;
    const std::string ext = asciiLower(fileExtension(file->fileName));
    return ext == ".wav" || ext == ".mp3" || ext == ".aif" || ext == ".aiff";
}

bool isMp3BedMediaLink(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    return file && !file->hasVideo && asciiLower(fileExtension(file->fileName)) == ".mp3";
}

bool isTrMicMediaLink(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    return file && asciiLower(file->fileName).find("_trmic") != std::string::npos;
}

std::string branchFamilyKey(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file || file->hasVideo) return {};
    const std::string stem = fileStem(file->fileName);
    if (stem.size() < 3) return {};
    size_t i = stem.size();
    while (i > 0 && isAsciiDigit(stem[i - 1])) --i;
    // At least one digit, preceded by an upper-case S that is not the first character.
    if (i == stem.size() || i < 2 || stem[i - 1] != 'S') return {};
    return stem.substr(0, i - 1);
}

std::string videoTemplateFamilyKey(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file) return {};
    const std::string ext = asciiLower(fileExtension(file->fileName));
    if (ext != ".mp4" && ext != ".mov" && ext != ".mxf") return {};
    const std::string stem = asciiLower(fileStem(file->fileName));
    std::string letters, digits;
    for (char c : stem) {
        if (isAsciiDigit(c)) {
            digits += c;
        } else if (isAsciiLetter(c)) {
            if (!digits.empty()) break;
            letters += c;
        } else if (!letters.empty() || !digits.empty()) {
            break;
        }
    }
    if (letters.empty()) return {};
    if (digits.size() >= 3) return letters + digits.substr(0, 3);
    if (digits.size() == 2) return letters + digits;
    return letters;
}

}  // namespace classic
