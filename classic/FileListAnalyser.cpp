/*
 * Sorts a project's media files into groups of like-named files and ranks them inside each group,
 * so that two files can be compared by their place in a name series. analyse runs the steps in a
 * fixed order: it copies the file pointers, groups them by template, then sorts each group and
 * writes group index and rank into two maps. namesOrder reads just those maps, so two different
 * files give 3 until analyse has run. The pointers are borrowed from the project, so the results
 * go stale when its files are added, removed or renamed.
 */
#include "classic/FileListAnalyser.h"

#include <algorithm>

#include "model/MediaFile.h"
#include "model/Project.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The suffix is a tail of the same name, so the subtraction cannot go below zero: "C0001.MP4"
// gives "C0001", and ".hidden" stays whole.
std::string stemOf(const std::string& name)
{
    return name.substr(0, name.size() - FileListAnalyser::getSuffix(name).size());
}

}  // namespace

std::pair<std::string, std::string> splitPrefixAndVariable(const std::string& stem)
{
    size_t end = stem.size();
    while (end > 0 && !isDigit(stem[end - 1]))
        --end;
    // A stem without digits is all prefix, so "intro" gives ("intro", "").
    if (end == 0)
        return {stem, std::string()};
    size_t begin = end;
    while (begin > 0 && isDigit(stem[begin - 1]))
        --begin;
    return {stem.substr(0, begin), stem.substr(begin)};
}

int naturalCompare(const std::string& x, const std::string& y)
{
    // Empty strings are settled here because the loop would not run for them and the final return
    // would call them equal.
    if (x.empty())
        return y.empty() ? 0 : -1;
    if (y.empty())
        return 1;
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        const bool dx = isDigit(x[i]);
        const bool dy = isDigit(y[j]);
        if (dx && dy) {
            size_t ei = i, ej = j;
            while (ei < x.size() && isDigit(x[ei]))
                ++ei;
            while (ej < y.size() && isDigit(y[ej]))
                ++ej;
            // Leading zeros do not count; a run of zeros keeps its last digit.
            size_t si = i, sj = j;
            while (si + 1 < ei && x[si] == '0')
                ++si;
            while (sj + 1 < ej && y[sj] == '0')
                ++sj;
            const size_t sigX = ei - si, sigY = ej - sj;
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // to an integer and long runs cannot overflow: 10 beats 9 by two digits to one.
            if (sigX != sigY)
                return sigX < sigY ? -1 : 1;
            for (size_t k = 0; k < sigX; ++k)
                if (x[si + k] != y[sj + k])
                    return x[si + k] < y[sj + k] ? -1 : 1;
            const size_t totalX = ei - i, totalY = ej - j;
            // For equal values the run with more leading zeros goes first, so 007 sorts before 7.
            if (totalX != totalY)
                return totalX > totalY ? -1 : 1;
            i = ei;
            j = ej;
        } else if (dx || dy) {
            // A digit sorts before any other character, so "A1" comes before "AB".
            return dx ? -1 : 1;
        } else {
            // As signed values, bytes above 127 are negative and sort before ASCII.
            const auto cx = static_cast<signed char>(lowerAscii(x[i]));
            const auto cy = static_cast<signed char>(lowerAscii(y[j]));
            if (cx != cy)
                return cx < cy ? -1 : 1;
            ++i;
            ++j;
        }
        if (i >= x.size())
            return j < y.size() ? -1 : 0;
        if (j >= y.size())
            return 1;
    }
    return 0;
}

FileListAnalyser::FileListAnalyser(Project* p)
    : project(p)
{
}

FileListAnalyser::~FileListAnalyser() = default;

void FileListAnalyser::reset()
{
    files.clear();
    templateGroups.clear();
    relativeOrder.clear();
    relativeGroupId.clear();
}

void FileListAnalyser::analyse()
{
    // Clearing comes before the null check, so that a missing project leaves no old results
    // behind.
    reset();
    if (!project)
        return;
    for (const auto& file : project->mediaFiles)
        files.push_back(file.get());
    if (files.empty())
        return;
    makeTemplateGroups();
    makeRelativeGroups();
}

std::string FileListAnalyser::getSuffix(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    return name.substr(dot);
}

int FileListAnalyser::compareFileBaseNames(const MediaFile* a, const MediaFile* b)
{
    if (!a || !b)
        return 0;
    int r = naturalCompare(stemOf(a->fileName), stemOf(b->fileName));
    if (r == 0)
        r = naturalCompare(getSuffix(a->fileName), getSuffix(b->fileName));
    return r;
}

void FileListAnalyser::makeTemplateGroups()
{
    templateGroups.clear();
    // Maps a template to an index, not a pointer, because templateGroups may reallocate as it
    // grows. Keys match exactly, so "C0001.MP4" and "C0002.mp4" land in different groups although
    // naturalCompare ignores case.
    std::map<std::pair<std::string, std::string>, size_t> indexOfTemplate;
    for (MediaFile* file : files) {
        const std::string name = file ? file->fileName : std::string();
        const std::string suffix = getSuffix(name);
        const std::string prefix = splitPrefixAndVariable(stemOf(name)).first;
        auto key = std::make_pair(prefix, suffix);
        auto it = indexOfTemplate.find(key);
        if (it != indexOfTemplate.end()) {
            templateGroups[it->second].files.push_back(file);
        } else {
            indexOfTemplate.emplace(key, templateGroups.size());
            templateGroups.push_back({prefix, suffix, {file}});
        }
    }
}

void FileListAnalyser::makeRelativeGroups()
{
    relativeOrder.clear();
    relativeGroupId.clear();
    for (size_t g = 0; g < templateGroups.size(); ++g) {
        auto& members = templateGroups[g].files;
        // Stable, so that files whose names compare equal keep the project's order.
        if (members.size() > 1)
            std::stable_sort(members.begin(), members.end(), [](const MediaFile* x, const MediaFile* y) {
                return compareFileBaseNames(x, y) == -1;
            });
        for (size_t i = 0; i < members.size(); ++i) {
            // Ranks run from 0 without holes, which lets namesOrder detect neighbours by a
            // difference of one.
            relativeOrder[members[i]] = static_cast<int32_t>(i);
            relativeGroupId[members[i]] = static_cast<int32_t>(g);
        }
    }
}

int FileListAnalyser::namesOrder(const MediaFile* a, const MediaFile* b) const
{
    if (!a || !b)
        return 3;
    if (a == b)
        return 0;
    auto groupA = relativeGroupId.find(a), groupB = relativeGroupId.find(b);
    auto orderA = relativeOrder.find(a), orderB = relativeOrder.find(b);
    // A file that was not listed when the analysis ran counts as missing.
    if (groupA == relativeGroupId.end() || groupB == relativeGroupId.end() || orderA == relativeOrder.end()
        || orderB == relativeOrder.end())
        return 3;
    // Group ids follow the first appearance of each template in the project, not the alphabet.
    if (groupA->second != groupB->second)
        return groupB->second > groupA->second ? 3 : -3;
    const int32_t pa = orderA->second, pb = orderB->second;
    // Neighbours in rank need not have neighbouring numbers: with C0002 absent, C0001 and C0003
    // hold ranks 0 and 1 and give 1.
    if (pb == pa + 1)
        return 1;
    if (pa == pb + 1)
        return -1;
    return pb > pa ? 2 : -2;
}
