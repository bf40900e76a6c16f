/*
 * Builds and tears down the object store behind a timeline document. The add methods move each new
 * object into an owning vector and hand back a plain pointer, which stays valid while the vector
 * grows because only the owning pointers are moved. Files are unique per exact path text through
 * filesByPath, and since links point at files, both teardown routes drop the links first.
 */
#include "model/Project.h"

Project::Project() = default;

Project::~Project() {
    // Links close their media before the files they point to go.
    filesByPath.clear();
    clips.clear();
    sequences.clear();
    mediaLinks.clear();
    mediaFiles.clear();
}

void Project::reset() {
    sequences.clear();
    clips.clear();
    mediaLinks.clear();
    mediaFiles.clear();
    filesByPath.clear();
}

MediaFile* Project::addMediaFile(const std::string& path) {
    auto it = filesByPath.find(path);
    if (it != filesByPath.end()) return it->second;
    auto file = std::make_unique<MediaFile>(path);
    // Taken before the move below empties file; the map, the first link and the caller all share
    // this address.
    MediaFile* raw = file.get();
    filesByPath.emplace(path, raw);
    mediaFiles.push_back(std::move(file));
    mediaLinks.push_back(std::make_unique<MediaLink>(raw));
    return raw;
}

MediaLink* Project::addMediaLink(MediaFile* file) {
    mediaLinks.push_back(std::make_unique<MediaLink>(file));
    return mediaLinks.back().get();
}

MediaFile* Project::findMediaFileByPath(const std::string& path) const {
    auto it = filesByPath.find(path);
    return it == filesByPath.end() ? nullptr : it->second;
}

MediaFile* Project::findMediaFileByUrl(const std::string& url) const {
    return findMediaFileByPath(AV::pathUrlToLocal(url));
}

// Searches in insertion order, so a file with several links yields the one added first.
MediaLink* Project::linkForFile(MediaFile* file) const {
    for (const auto& link : mediaLinks)
        if (link->mediaFile == file) return link.get();
    return nullptr;
}

Sequence* Project::addSequence(const std::string& name) {
    sequences.push_back(std::make_unique<Sequence>(name));
    return sequences.back().get();
}

Clip* Project::addClip(std::unique_ptr<Clip> clip) {
    if (!clip) return nullptr;
    clips.push_back(std::move(clip));
    return clips.back().get();
}
