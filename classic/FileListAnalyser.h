#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class MediaFile;
class Project;

// Files that share a name template: the stem's text before its last digit run, and the suffix.
struct FileNameTemplateGroup {
    std::string prefix;
    std::string suffix;
    std::vector<MediaFile*> files;  // in natural name order once the relative groups are made
};

// Orders a project's media files by their names, so that the placer can tell files a camera or
// recorder wrote one after the other. Owns none of the files.
class FileListAnalyser {
public:
    explicit FileListAnalyser(Project* project);
    ~FileListAnalyser();

    void analyse();
    void reset();

    // Order code of two files, positive when a comes first: 0 the same file, 1 next in one
    // template group, 2 later in it, 3 in a later-appearing group or a file missing.
    int namesOrder(const MediaFile* a, const MediaFile* b) const;

    // From the last '.' to the end; empty without one or when it is the first character.
    static std::string getSuffix(const std::string& name);
    // -1, 0 or 1 by natural order of stems, then of suffixes; 0 when either is null.
    static int compareFileBaseNames(const MediaFile* a, const MediaFile* b);

    Project* project = nullptr;
    std::vector<MediaFile*> files;
    std::vector<FileNameTemplateGroup> templateGroups;
    std::map<const MediaFile*, int32_t> relativeOrder;
    std::map<const MediaFile*, int32_t> relativeGroupId;

private:
    void makeTemplateGroups();
    void makeRelativeGroups();
};

// Stem split before its last digit run: C0001 -> (C, 0001), A001_B -> (A, 001_B).
std::pair<std::string, std::string> splitPrefixAndVariable(const std::string& stem);
// Case-blind natural order with digit runs compared by value: -1, 0 or 1.
int naturalCompare(const std::string& x, const std::string& y);
