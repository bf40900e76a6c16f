/*
 * Numbers media files, derives the URL and file name from the path, and gives two orderings for
 * sorting.
 */
#include "model/MediaFile.h"

uint32_t MediaFile::s_counter = 0;

MediaFile::MediaFile(const std::string& path) : id(++s_counter) { setPath(path); }

void MediaFile::setPath(const std::string& newPath) {
    path = newPath;
    pathUrl = AV::localToPathUrl(newPath);
    if (newPath.empty()) return;
    // Byte-wise split: works for any bytes, valid UTF-8 or not.
    const size_t sep = newPath.find_last_of("/\\");
    // A path with mixed separators such as D:\a/b.mov gives b.mov.
    fileName = sep == std::string::npos ? newPath : newPath.substr(sep + 1);
}

bool MediaFile::compareByName(const MediaFile* a, const MediaFile* b) {
    return a->fileName < b->fileName;
}

// Files without a creation date hold 0 and so sort before dated ones.
bool MediaFile::compareByCreationTime(const MediaFile* a, const MediaFile* b) {
    return a->containerCreationMs < b->containerCreationMs;
}
