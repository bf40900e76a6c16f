#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MediaFile;
class Project;

namespace rules {

// What the placer asks of media file names.
class RFileListAnalyser {
public:
    virtual ~RFileListAnalyser();
    virtual void analyse() = 0;
    virtual void reset() = 0;
    // Positive when a belongs before b: 1 direct successor, 2 later in the same run,
    // 3 later run; negative codes the mirror; 0 the same place.
    virtual int getFileNamesOrder(MediaFile* a, MediaFile* b) = 0;
    virtual int templateGroupOf(const MediaFile* file) const = 0;
    virtual int relativeGroupOf(const MediaFile* file) const = 0;
};

struct RFileGroup {
    std::vector<MediaFile*> files;  // not owned; in joining order
    int32_t groupTag = 0;
    std::u16string prefix;
    std::u16string suffix;
};

struct RFileGroupSet {
    std::vector<std::unique_ptr<RFileGroup>> groups;
    int32_t groupTag = 0;

    int size() const { return int(groups.size()); }
    RFileGroup* at(int index) const { return groups[size_t(index)].get(); }

    int makeGroup();
    void erase(int index);
    // Index of the first group holding the file, with its position there; -1 and -1 when none.
    int find(const MediaFile* file, int* position) const;
    RFileGroup* findGroup(const MediaFile* file) const;
    int addFileToNewGroup(MediaFile* file);
    int unite(int a, int b, bool lowerReceives);
    void clear() { groups.clear(); }
};

// Cached facts of an ordered pair of media files; 255 / -4 while not known.
struct RFilePairEntry {
    uint8_t sameFile = 255;
    uint8_t copies = 255;
    uint8_t sameExtension = 255;
    int32_t order = -4;
};

// Name counters: the name counted up by one from its last unit.
std::u16string getNextName_a99_to_a00(std::u16string name);
std::u16string getNextName_a99_to_a9a(std::u16string name);
std::u16string getNextName_a99_to_b00(std::u16string name);

// Template groups (runs of names that differ in a counter) and relative groups (chains of
// direct successors within one folder) over the project's media files.
class RFileList : public RFileListAnalyser {
public:
    explicit RFileList(Project* project);
    ~RFileList() override;
    RFileList(const RFileList&) = delete;
    RFileList& operator=(const RFileList&) = delete;

    void analyse() override;
    void reset() override;
    int getFileNamesOrder(MediaFile* a, MediaFile* b) override;
    int templateGroupOf(const MediaFile* file) const override;
    int relativeGroupOf(const MediaFile* file) const override;

    void makeTemplateGroups();
    void makeRelativeGroups();

    MediaFile* getNextRelativeFile(const MediaFile* file) const;
    MediaFile* getPreviousRelativeFile(const MediaFile* file) const;

    // The entry of (b, a) when one exists (direction -1), else that of (a, b), made when
    // missing (direction +1). A null direction is not written.
    RFilePairEntry& pairEntry(const MediaFile* a, const MediaFile* b, int* direction);

    bool areSame(const MediaFile* a, const MediaFile* b);
    bool areSameFileNameExtensions(const MediaFile* a, const MediaFile* b);
    bool areCopies(const MediaFile* a, const MediaFile* b);
    int compareFileBaseNames(const MediaFile* a, const MediaFile* b) const;

    static std::u16string getPrefix(const std::u16string& name);
    static std::u16string getSuffix(const std::u16string& name);
    static void fixSuffix(RFileGroup* group);

    Project* project = nullptr;
    std::vector<MediaFile*> files;
    RFileGroupSet templateGroups;
    RFileGroupSet relativeGroups;
    std::map<const MediaFile*, std::map<const MediaFile*, RFilePairEntry>> pairCache;
    bool analysed = false;

private:
    int orderByName(const MediaFile* a, const MediaFile* b) const;
};

} // namespace rules
