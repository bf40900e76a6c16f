/*
 * Orders a project's media files by name, to tell which one follows which. analyse first sorts
 * them into template groups, names of one length that vary between a common prefix and suffix,
 * then chains direct successors into relative groups. Building the chains uses getFileNamesOrder,
 * which goes by name until analysed is set and by position in the chains afterwards. Results per
 * file pair are kept in pairCache, so reset has to clear them along with the groups before the
 * list is analysed anew.
 */
#include "rules/RulesFileList.h"

#include <algorithm>
#include <fstream>

#include "model/MediaFile.h"
#include "model/Project.h"
#include "rules/RulesLog.h"
#include "rules/RulesMediaFiles.h"

namespace rules {

namespace {

bool isDigit(char16_t u)
{
    return u >= u'0' && u <= u'9';
}

// One of the three ways of counting is enough. The comparison is exact, so a caller that wants
// case ignored has to raise both names first.
bool followsByCounter(const std::u16string& name, const std::u16string& next)
{
    return next == getNextName_a99_to_a00(name) || next == getNextName_a99_to_a9a(name)
        || next == getNextName_a99_to_b00(name);
}

// A group whose prefix and suffix are still its only name has nothing in common to keep.
void closeTemplateGroup(RFileGroup* group)
{
    if (group->prefix == group->suffix) {
        group->prefix.clear();
        group->suffix.clear();
    }
}

// Up to 10 bytes at two thirds of the file; empty when the file is not open.
std::string sampleBytes(std::ifstream& in, bool open, int64_t size)
{
    if (!open)
        return std::string();
    // Clears a failure left by the size query, as a failed stream would not seek. A size of 30
    // seeks to 20 and yields 10 bytes; a size of 12 seeks to 8 and yields 4.
    in.clear();
    in.seekg((2 * size) / 3, std::ios::beg);
    char buf[10];
    in.read(buf, sizeof(buf));
    return std::string(buf, size_t(std::max<std::streamsize>(0, in.gcount())));
}

int64_t fileSize(std::ifstream& in, bool open)
{
    if (!open)
        return 0;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    return end < 0 ? 0 : int64_t(end);
}

} // namespace

RFileListAnalyser::~RFileListAnalyser() = default;

// ---- group set

int RFileGroupSet::makeGroup()
{
    auto g = std::make_unique<RFileGroup>();
    g->groupTag = groupTag;
    groups.push_back(std::move(g));
    return int(groups.size()) - 1;
}

void RFileGroupSet::erase(int index)
{
    // An index out of range is ignored; otherwise later groups move down by one, so indexes kept
    // by callers go stale.
    if (index < 0 || index >= size())
        return;
    groups.erase(groups.begin() + index);
}

int RFileGroupSet::find(const MediaFile* file, int* position) const
{
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto& list = groups[g]->files;
        auto it = std::find(list.begin(), list.end(), file);
        if (it != list.end()) {
            if (position)
                *position = int(it - list.begin());
            return int(g);
        }
    }
    if (position)
        *position = -1;
    return -1;
}

RFileGroup* RFileGroupSet::findGroup(const MediaFile* file) const
{
    const int g = find(file, nullptr);
    return g < 0 ? nullptr : at(g);
}

int RFileGroupSet::addFileToNewGroup(MediaFile* file)
{
    const int g = makeGroup();
    at(g)->files.push_back(file);
    return g;
}

int RFileGroupSet::unite(int a, int b, bool lowerReceives)
{
    if (a == b)
        return a;
    if (a < 0 || b < 0 || a >= size() || b >= size())
        return a;
    int receiver = a;
    int dropped = b;
    if (b < a && lowerReceives)
        std::swap(receiver, dropped);
    auto& into = at(receiver)->files;
    const auto& from = at(dropped)->files;
    into.insert(into.end(), from.begin(), from.end());
    erase(dropped);
    return receiver;
}

// ---- name counters

std::u16string getNextName_a99_to_a00(std::u16string name)
{
    // Counts up the digits at the end, carrying leftward: a19 gives a20. Digits that are all 9
    // wrap to 0 and the carry ends at the letter, so a99 gives a00. A name without a digit at the
    // end comes back unchanged.
    for (size_t k = name.size(); k-- > 0;) {
        char16_t& u = name[k];
        if (u >= u'0' && u <= u'8') {
            ++u;
            break;
        }
        if (u != u'9')
            break;
        u = u'0';
    }
    return name;
}

std::u16string getNextName_a99_to_a9a(std::u16string name)
{
    // Here 9 is followed by A without a carry, and only Z or z wraps to 0 and carries: a99 gives
    // a9A, and a9Z gives aA0.
    for (size_t k = name.size(); k-- > 0;) {
        char16_t& u = name[k];
        if (u >= u'0' && u <= u'8') {
            ++u;
            break;
        }
        if (u == u'9') {
            u = u'A';
            break;
        }
        if ((u >= u'A' && u <= u'Y') || (u >= u'a' && u <= u'y')) {
            ++u;
            break;
        }
        if (u != u'Z' && u != u'z')
            break;
        u = u'0';
    }
    return name;
}

std::u16string getNextName_a99_to_b00(std::u16string name)
{
    // Each character wraps within its own kind and carries on: a99 gives b00, Az9 gives Ba0.
    for (size_t k = name.size(); k-- > 0;) {
        char16_t& u = name[k];
        if ((u >= u'0' && u <= u'8') || (u >= u'A' && u <= u'Y') || (u >= u'a' && u <= u'y')) {
            ++u;
            break;
        }
        if (u == u'9')
            u = u'0';
        else if (u == u'Z')
            u = u'A';
        else if (u == u'z')
            u = u'a';
        else
            break;
    }
    return name;
}

// ---- file list

RFileList::RFileList(Project* p) : project(p)
{
    if (!project)
        return;
    // The pointers are borrowed: the project's mediaFiles own the objects, which must outlive
    // their use here.
    for (const auto& f : project->mediaFiles)
        if (f)
            files.push_back(f.get());
}

RFileList::~RFileList() = default;

void RFileList::analyse()
{
    // Template groups come first because chaining compares names with the group's suffix cut off.
    // Call reset before a second run, or order queries would still be answered by position.
    makeTemplateGroups();
    makeRelativeGroups();
}

void RFileList::reset()
{
    templateGroups.clear();
    relativeGroups.clear();
    pairCache.clear();
    analysed = false;
}

void RFileList::makeTemplateGroups()
{
    if (files.empty())
        return;
    templateGroups.clear();
    // Sorting by length, then name, puts candidates side by side, so each file is tested only
    // against the previous name and the last group.
    mediaSortFiles(files, {kMediaByFileNameLength, kMediaByFileNameCI, kMediaByRecTime});

    std::u16string prev = fileInfoCompleteBaseName(files.front());
    {
        RFileGroup* g = templateGroups.at(templateGroups.addFileToNewGroup(files.front()));
        g->prefix = prev;
        g->suffix = prev;
    }

    for (size_t k = 1; k < files.size(); ++k) {
        MediaFile* file = files[k];
        const std::u16string name = fileInfoCompleteBaseName(file);
        const int n = int(name.size());
        RFileGroup* g = templateGroups.at(templateGroups.size() - 1);
        const std::u16string& P = g->prefix;
        const std::u16string& S = g->suffix;

        bool join = false;
        std::u16string newPrefix = P;
        std::u16string newSuffix = S;
        if (n == int(prev.size())) {
            int p = 0;
            while (p < int(P.size()) && p < n && name[size_t(p)] == P[size_t(p)])
                ++p;
            if (n == 0 || name == prev) {
                join = true;
            } else {
                const int tailStart = n - int(S.size());
                // The suffix search goes back no further than the group's suffix and leaves at
                // least one character after the common prefix. For clip01x, then clip02x: p = 5,
                // start = 6, q = 6, so the prefix becomes clip0 and the suffix x; a following
                // clip10x shortens the prefix to clip.
                const int start = p < tailStart ? tailStart : p + 1;
                int q = n;
                if (start < n) {
                    int t = 0;
                    const int most = n - start;
                    while (t < most && t < int(S.size()) && name[size_t(n - 1 - t)] == S[S.size() - 1 - size_t(t)])
                        ++t;
                    q = n - t;
                }
                if (p > 0 && q < n) {
                    join = true;
                    newPrefix = prev.substr(0, size_t(p));
                    newSuffix = prev.substr(size_t(q));
                } else if (p > 0) {
                    // Without a common suffix a shared prefix is too little, so the name must also
                    // be the counter's next value, as clip10 is after clip09.
                    if (followsByCounter(prev, name)) {
                        join = true;
                        newPrefix = prev.substr(0, size_t(p));
                        newSuffix.clear();
                    }
                } else if (int(P.size()) == n && P == prev) {
                    // P is still a whole name, so the group has no template yet, and names that
                    // differ from the first character on do not start one.
                    join = false;
                } else {
                    // The group already has a template and now the first character counts up: with
                    // A1x and A2x grouped, B1x joins and leaves an empty prefix with suffix x.
                    const bool firstCounts = !prev.empty() && name[0] == char16_t(prev[0] + 1);
                    if (q < n) {
                        if (firstCounts) {
                            join = true;
                            newPrefix.clear();
                            newSuffix = prev.substr(size_t(q));
                        }
                    } else if (firstCounts && followsByCounter(prev, name)) {
                        join = true;
                        newPrefix.clear();
                        newSuffix.clear();
                    }
                }
            }
        }

        if (join) {
            g->files.push_back(file);
            g->prefix = newPrefix;
            g->suffix = newSuffix;
        } else {
            closeTemplateGroup(g);
            RFileGroup* ng = templateGroups.at(templateGroups.addFileToNewGroup(file));
            ng->prefix = name;
            ng->suffix = name;
        }
        prev = name;
    }
    // The loop closes a group only when the next one opens, so the last is closed here.
    closeTemplateGroup(templateGroups.at(templateGroups.size() - 1));

    std::string line = "\"FILE NAME TEMPLATE GROUPS: ";
    for (const auto& g : templateGroups.groups)
        line += fromU16(g->prefix) + " " + fromU16(g->suffix) + "; ";
    line += "\"";
    synchLog(line);
}

void RFileList::makeRelativeGroups()
{
    mediaSortFiles(files, {kMediaByPathCI});
    relativeGroups.clear();

    // Within a folder, a file goes behind the first group whose last file it directly follows,
    // judged by name as long as analysed is false.
    for (MediaFile* f : files) {
        const std::u16string folder = fileInfoAbsolutePath(f);
        bool taken = false;
        for (const auto& g : relativeGroups.groups) {
            MediaFile* last = g->files.back();
            if (fileInfoAbsolutePath(last) == folder && getFileNamesOrder(last, f) == 1) {
                g->files.push_back(f);
                taken = true;
                break;
            }
        }
        if (!taken)
            relativeGroups.addFileToNewGroup(f);
    }

    // Chains are now joined end to start, across folders as well. After a join i stays put and the
    // search starts over from there; each join removes one group, so the loop ends.
    int i = 0;
    while (i < relativeGroups.size()) {
        bool joined = false;
        for (int j = i + 1; j < relativeGroups.size(); ++j) {
            RFileGroup* a = relativeGroups.at(i);
            RFileGroup* b = relativeGroups.at(j);
            if (getFileNamesOrder(a->files.back(), b->files.front()) == 1) {
                a->files.insert(a->files.end(), b->files.begin(), b->files.end());
                relativeGroups.erase(j);
                joined = true;
                break;
            }
            if (getFileNamesOrder(b->files.back(), a->files.front()) == 1) {
                b->files.insert(b->files.end(), a->files.begin(), a->files.end());
                relativeGroups.erase(i);
                joined = true;
                break;
            }
        }
        if (!joined)
            ++i;
    }
    analysed = true;
}

int RFileList::templateGroupOf(const MediaFile* file) const
{
    return templateGroups.find(file, nullptr);
}

int RFileList::relativeGroupOf(const MediaFile* file) const
{
    return relativeGroups.find(file, nullptr);
}

MediaFile* RFileList::getNextRelativeFile(const MediaFile* file) const
{
    int pos = -1;
    const int g = relativeGroups.find(file, &pos);
    if (g < 0 || pos + 1 >= int(relativeGroups.at(g)->files.size()))
        return nullptr;
    return relativeGroups.at(g)->files[size_t(pos + 1)];
}

MediaFile* RFileList::getPreviousRelativeFile(const MediaFile* file) const
{
    int pos = -1;
    const int g = relativeGroups.find(file, &pos);
    if (g < 0 || pos <= 0)
        return nullptr;
    return relativeGroups.at(g)->files[size_t(pos - 1)];
}

// One entry serves both orders of a pair. Asked for x, y first, the cell sits under x; a later y,
// x finds it with direction -1, so a stored 2 reads as -2. A pair not met before gets a new cell.
RFilePairEntry& RFileList::pairEntry(const MediaFile* a, const MediaFile* b, int* direction)
{
    auto row = pairCache.find(b);
    if (row != pairCache.end()) {
        auto cell = row->second.find(a);
        if (cell != row->second.end()) {
            if (direction)
                *direction = -1;
            return cell->second;
        }
    }
    if (direction)
        *direction = 1;
    return pairCache[a][b];
}

// Positive when a comes before b: 1 for direct neighbours, 2 further apart in one chain, 3
// otherwise; negative values mirror this, and 0 means no order.
int RFileList::getFileNamesOrder(MediaFile* a, MediaFile* b)
{
    if (a == b)
        return 0;
    // A clip without a media file has no name to order by.
    if (!a || !b)
        return 0;
    int direction = 1;
    RFilePairEntry& e = pairEntry(a, b, &direction);
    if (e.order != -4)
        return e.order * direction;
    if (analysed) {
        int ia = -1;
        int ib = -1;
        const int ga = relativeGroups.find(a, &ia);
        const int gb = relativeGroups.find(b, &ib);
        if (ga >= 0 && gb >= 0) {
            int result;
            if (gb > ga)
                result = 3;
            else if (gb < ga)
                result = -3;
            else if (ib == ia + 1)
                result = 1;
            else if (ia == ib + 1)
                result = -1;
            else
                result = ia < ib ? 2 : -2;
            e.order = result * direction;
            return result;
        }
    }
    // Not cached, so answers by name given while the chains are built do not outlast them.
    return orderByName(a, b);
}

int RFileList::orderByName(const MediaFile* a, const MediaFile* b) const
{
    std::u16string na = fileInfoCompleteBaseName(a);
    std::u16string nb = fileInfoCompleteBaseName(b);
    // Only the low 16 bits of the difference count.
    const int16_t c = int16_t(qCompareCI(na, nb));
    if (c == 0)
        return 0;

    // Only names of one template group, or names that are both in none, can be direct successors;
    // otherwise just the sign of c counts.
    const int ta = templateGroupOf(a);
    const int tb = templateGroupOf(b);
    int suffixLength = 0;
    if (ta >= 0 && ta == tb)
        suffixLength = int(templateGroups.at(ta)->suffix.size());
    else if (!(templateGroups.size() == 0 || (ta < 0 && tb < 0)))
        return c < 0 ? 3 : -3;

    // Cutting the common suffix exposes the counter: clip01x and clip02x become CLIP01 and CLIP02,
    // which gives 1, while clip03x after clip01x gives 3. Upper case lets the A that follows 9
    // match a lower-case name.
    auto cut = [&](std::u16string& s) {
        const int rest = int(s.size()) - suffixLength;
        if (rest >= 0 && rest < int(s.size()))
            s.resize(size_t(rest));
        s = qToUpper(s);
    };
    cut(na);
    cut(nb);
    if (c < 0)
        return followsByCounter(na, nb) ? 1 : 3;
    return followsByCounter(nb, na) ? -1 : -3;
}

bool RFileList::areSame(const MediaFile* a, const MediaFile* b)
{
    RFilePairEntry& e = pairEntry(a, b, nullptr);
    if (e.sameFile == 255)
        e.sameFile = fileInfoAbsoluteFilePath(a) == fileInfoAbsoluteFilePath(b) ? 1 : 0;
    return e.sameFile == 1;
}

bool RFileList::areSameFileNameExtensions(const MediaFile* a, const MediaFile* b)
{
    RFilePairEntry& e = pairEntry(a, b, nullptr);
    if (e.sameExtension == 255)
        e.sameExtension = fileInfoSuffix(a) == fileInfoSuffix(b) ? 1 : 0;
    return e.sameExtension == 1;
}

bool RFileList::areCopies(const MediaFile* a, const MediaFile* b)
{
    RFilePairEntry& e = pairEntry(a, b, nullptr);
    if (e.copies != 255)
        return e.copies == 1;
    // Stored first, so that the early return for different sizes leaves a cached no. Equal size
    // and an equal sample are enough for a yes; the rest of the content is not read.
    e.copies = 0;
    std::ifstream ia(a ? a->path : std::string(), std::ios::binary);
    std::ifstream ib(b ? b->path : std::string(), std::ios::binary);
    const bool oa = ia.is_open();
    const bool ob = ib.is_open();
    if (!oa && !ob) {
        e.copies = 1;
        return true;
    }
    const int64_t sa = fileSize(ia, oa);
    const int64_t sb = fileSize(ib, ob);
    if (sa != sb)
        return false;
    e.copies = sampleBytes(ia, oa, sa) == sampleBytes(ib, ob, sb) ? 1 : 0;
    return e.copies == 1;
}

int RFileList::compareFileBaseNames(const MediaFile* a, const MediaFile* b) const
{
    const int c = qCompareCI(fileInfoCompleteBaseName(a), fileInfoCompleteBaseName(b));
    // The sign is turned to match getFileNamesOrder: 1 when a sorts before b.
    return c < 0 ? 1 : (c == 0 ? 0 : -1);
}

std::u16string RFileList::getPrefix(const std::u16string& name)
{
    // Cuts before the first digit that follows a non-digit: cam12_034 gives cam. Leading digits do
    // not count, so 12ab gives an empty prefix.
    for (size_t k = 1; k < name.size(); ++k)
        if (!isDigit(name[k - 1]) && isDigit(name[k]))
            return name.substr(0, k);
    return std::u16string();
}

std::u16string RFileList::getSuffix(const std::u16string& name)
{
    if (name.size() < 2)
        return std::u16string();
    // Cuts after the last digit that is followed by a non-digit: cam12_take gives _take, and a1b2
    // gives b2.
    for (size_t k = name.size() - 1; k >= 1; --k)
        if (!isDigit(name[k]) && isDigit(name[k - 1]))
            return name.substr(k);
    return std::u16string();
}

void RFileList::fixSuffix(RFileGroup*)
{
}

} // namespace rules
