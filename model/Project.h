/*
 * Keeps a document's media files, links, sequences and clips in vectors of owning pointers, next
 * to a path index that only borrows from the file vector. Pointers returned by the methods die
 * with reset or with the project.
 */
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"

// One imported timeline document for one sync; owns everything the readers create.
class Project {
public:
    Project();
    ~Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    void reset();
    MediaFile* addMediaFile(const std::string& path);
    MediaLink* addMediaLink(MediaFile* file);
    MediaFile* findMediaFileByPath(const std::string& path) const;
    MediaFile* findMediaFileByUrl(const std::string& url) const;
    MediaLink* linkForFile(MediaFile* file) const;
    Sequence* addSequence(const std::string& name);
    Clip* addClip(std::unique_ptr<Clip> clip);

    std::vector<std::unique_ptr<MediaFile>> mediaFiles;
    std::vector<std::unique_ptr<MediaLink>> mediaLinks;
    std::vector<std::unique_ptr<Sequence>> sequences;
    std::vector<std::unique_ptr<Clip>> clips;
    // Keys are compared as exact text, so two spellings of one path count as two files.
    std::map<std::string, MediaFile*> filesByPath;
};
