/*
 * Turns a media link's file name, path, length and picture presence into yes/no answers and
 * grouping strings. The link functions fetch the file through one null-tolerant helper, so a
 * missing link and a link without a file take the same early exit. The extension, stem and
 * lower-casing helpers at the top feed the name tests below them. No state is kept, so calls may
 * come in any order. Letters and digits mean ASCII here, whatever the locale; bytes of multi-byte
 * characters are neither.
 */
#include "classic/LinkClassifiers.h"

#include <vector>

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

// Card and export folders every camera writes; they say nothing about which camera it was.
constexpr const char* kGenericFolders[] = {"clip", "clips", "private", "m4root", "xdcam", "audio", "video",
                                           "stream", "bdmv", "card", "sdcard", "untitled", "misc"};

// Expects a name already lower-cased: the comparison with the list is exact, so "CLIP" would not
// match.
bool isGenericFolder(const std::string& lowered)
{
    for (const char* name : kGenericFolders)
        if (lowered == name) return true;
    return false;
}

// "D:" and the like: the top of a Windows path, not a folder of its own.
bool isDriveName(const std::string& name)
{
    return name.size() == 2 && name[1] == ':' && isAsciiLetter(name[0]);
}

}  // namespace

std::string fileExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // A name such as ".wav" has no extension, and "a.b.wav" gives ".wav".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

std::string fileStem(const std::string& name)
{
    // Cuts exactly what fileExtension returns, so stem plus extension is the whole name again.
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
    // Exactly 300 s passes. Video presence plays no part, so a long .mp3 can satisfy this and
    // isMp3BedMediaLink at once.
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
    // Walks back to the first of the trailing digits. "TakeS012" has size 8 and stops at i = 5;
    // stem[4] is the S, so the key is "Take". The prefix keeps its case.
    size_t i = stem.size();
    while (i > 0 && isAsciiDigit(stem[i - 1])) --i;
    // At least one digit, preceded by an upper-case S that is not the first character.
    if (i == stem.size() || i < 2 || stem[i - 1] != 'S') return {};
    return stem.substr(0, i - 1);
}

std::string videoTemplateFamilyKey(const MediaLink* link)
{
    return videoTemplateFamilyKey(fileOf(link));
}

std::string videoTemplateFamilyKey(const MediaFile* file)
{
    if (!file) return {};
    const std::string ext = asciiLower(fileExtension(file->fileName));
    if (ext != ".mp4" && ext != ".mov" && ext != ".mxf") return {};
    const std::string stem = asciiLower(fileStem(file->fileName));
    // Collects one run of letters and the digits right after it, skipping separators in front.
    // "A001_C002" gives "a" and "001", then the underscore ends the scan.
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
    // A stem that starts with digits stops at its first letter with no letters collected, and so
    // has no key.
    if (letters.empty()) return {};
    // Three digits at most, so "C0001" and "C0009" share "c000" while "C0010" gives "c001". A
    // single digit is dropped: "cam1" gives "cam".
    if (digits.size() >= 3) return letters + digits.substr(0, 3);
    if (digits.size() == 2) return letters + digits;
    return letters;
}

std::string linkFamilyKey(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file) return {};

    std::string pattern;
    bool inDigits = false;
    for (char c : file->fileName) {
        if (isAsciiDigit(c)) {
            if (!inDigits) pattern += '#';
            inDigits = true;
            continue;
        }
        // Other bytes, such as spaces, are left out of the pattern but still end a digit run: "12
        // 34" gives "##".
        inDigits = false;
        if (isAsciiLetter(c) || c == '-' || c == '.' || c == '_')
            pattern += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }

    // Folders of the path, outermost first; paths from Windows and POSIX alike.
    const std::string& path = file->path;
    std::vector<std::string> folders;
    const size_t lastSep = path.find_last_of("/\\");
    if (lastSep != std::string::npos) {
        std::string current;
        for (size_t i = 0; i < lastSep; ++i) {
            if (path[i] == '/' || path[i] == '\\') {
                // A leading or doubled separator gives an empty name here; the filter below drops
                // it.
                folders.push_back(current);
                current.clear();
            } else {
                current += path[i];
            }
        }
        folders.push_back(current);
    }
    std::vector<std::string> kept;  // nearest first
    // The test comes before the decrement, so the unsigned index reaches 0 without wrapping.
    for (size_t i = folders.size(); i-- > 0 && kept.size() < 2;) {
        if (i == 0 && isDriveName(folders[i])) break;
        const std::string lowered = asciiLower(folders[i]);
        if (!lowered.empty() && !isGenericFolder(lowered)) kept.push_back(lowered);
    }
    std::string folderPart;
    // Walked backwards to put the outer folder first: "/Shoot/audio/Cam B/Take 12.wav" keeps "cam
    // b", then "shoot", and gives "shoot/cam b|take#.wav".
    for (size_t i = kept.size(); i-- > 0;) {
        if (!folderPart.empty()) folderPart += '/';
        folderPart += kept[i];
    }

    if (folderPart.empty()) return pattern;
    if (pattern.empty()) return folderPart;
    return folderPart + "|" + pattern;
}

}  // namespace classic
