/*
 * Collects media links into groups by joining them pairwise, then numbers, lists and logs the
 * groups. The parent map holds the joined sets, and rebuildGroupIds turns it into the ids that
 * groupId, sameGroup and groups read. addEdge and addEdges renumber by themselves; after a direct
 * call to unite or ensureNode the ids stay as they were until rebuildGroupIds runs.
 * logIterativeGroups works on ids given by the caller and does not touch the graph.
 */
#include "enginev2/DirectSyncGraph.h"

#include <algorithm>
#include <string>
#include <utility>

#include "enginev2/ReDivorizaPolicy.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace engine_v2 {

namespace {

const char* kDefaultTag = "V2 GROUP";

// Members by media file name, byte-wise; one name held by two files, and links without a media
// file (which come last), in media-file order.
bool memberLess(const MediaLink* a, const MediaLink* b)
{
    const MediaFile* fa = a ? a->mediaFile : nullptr;
    const MediaFile* fb = b ? b->mediaFile : nullptr;
    if (fa && fb && fa->fileName != fb->fileName)
        return fa->fileName < fb->fileName;
    return mediaFileOrderLess(a, b);
}

std::vector<MediaLink*> linksInMediaFileOrder(const std::map<MediaLink*, MediaLink*>& parent)
{
    std::vector<MediaLink*> links;
    links.reserve(parent.size());
    for (const auto& entry : parent)
        links.push_back(entry.first);
    // The map is ordered by pointer value, which can differ between runs; sorting here keeps the
    // numbering repeatable.
    std::sort(links.begin(), links.end(), mediaFileOrderLess);
    return links;
}

std::string joinNames(const std::vector<MediaLink*>& members)
{
    std::string joined;
    for (const MediaLink* link : members) {
        if (!joined.empty())
            joined += "; ";
        joined += link && link->mediaFile ? link->mediaFile->fileName : std::string("?");
    }
    return joined;
}

void sortMembers(std::vector<MediaLink*>& members) { std::sort(members.begin(), members.end(), memberLess); }

}  // namespace

void DirectSyncGraph::clear()
{
    parent.clear();
    groupIdByLink.clear();
    groupCount = 0;
}

void DirectSyncGraph::ensureNode(MediaLink* link)
{
    // emplace leaves a known link's parent alone; an assignment would cut a joined link out of its
    // set.
    if (link)
        parent.emplace(link, link);
}

// Climbs to the link that is its own parent, then walks the path again to shorten it: with c under
// b under a, asking for c leaves both b and c directly under a. An unknown link is added, so even
// a lookup can grow the map.
MediaLink* DirectSyncGraph::findRoot(MediaLink* link)
{
    if (!link)
        return nullptr;
    ensureNode(link);
    MediaLink* root = link;
    while (parent[root] != root)
        root = parent[root];
    while (link != root) {
        MediaLink* next = parent[link];
        parent[link] = root;
        link = next;
    }
    return root;
}

void DirectSyncGraph::unite(MediaLink* a, MediaLink* b)
{
    MediaLink* rootA = findRoot(a);
    MediaLink* rootB = findRoot(b);
    // Null links have a null root and end here, as do links already in one set.
    if (!rootA || !rootB || rootA == rootB)
        return;
    parent[rootB] = rootA;
}

void DirectSyncGraph::rebuildGroupIds()
{
    groupIdByLink.clear();
    groupCount = 0;
    std::map<MediaLink*, int> idOfRoot;
    for (MediaLink* link : linksInMediaFileOrder(parent)) {
        // emplace offers the next free id but keeps the existing one for a root already met. For
        // p, q and r in order, with p and r joined, the ids are 0, 1 and 0, and groupCount ends at
        // 2.
        const auto [it, added] = idOfRoot.emplace(findRoot(link), groupCount);
        if (added)
            ++groupCount;
        groupIdByLink[link] = it->second;
    }
}

// Renumbers the whole graph on each call, so addEdges is cheaper for many pairs.
void DirectSyncGraph::addEdge(MediaLink* a, MediaLink* b)
{
    if (!a || !b || a == b)
        return;
    unite(a, b);
    rebuildGroupIds();
}

void DirectSyncGraph::addEdges(const std::vector<MatchTableRecord>& records, float minGrade)
{
    for (const MatchTableRecord& record : records) {
        // Links of a rejected record are not added either, so they have no id unless they came in
        // another way.
        if (!record.valid || record.rates.grade < minGrade || !record.cacheA || !record.cacheB)
            continue;
        MediaLink* a = record.cacheA->link;
        MediaLink* b = record.cacheB->link;
        if (a && b && a != b)
            unite(a, b);
    }
    rebuildGroupIds();
}

int DirectSyncGraph::groupId(const MediaLink* link) const
{
    // The cast only fits the map's key type; the link is not changed.
    const auto it = groupIdByLink.find(const_cast<MediaLink*>(link));
    return it == groupIdByLink.end() ? -1 : it->second;
}

bool DirectSyncGraph::sameGroup(const MediaLink* a, const MediaLink* b) const
{
    if (!a || !b)
        return false;
    const int ia = groupId(a);
    const int ib = groupId(b);
    // Two links without an id both give -1, so equality alone would put them in one group.
    return ia >= 0 && ib >= 0 && ia == ib;
}

std::vector<std::vector<MediaLink*>> DirectSyncGraph::groups() const
{
    std::vector<std::vector<MediaLink*>> out(static_cast<size_t>(std::max(groupCount, 0)));
    // The fields are public, so an id outside the range is skipped rather than used as an index.
    for (const auto& [link, id] : groupIdByLink)
        if (id >= 0 && id < groupCount)
            out[static_cast<size_t>(id)].push_back(link);
    std::erase_if(out, [](const std::vector<MediaLink*>& group) { return group.empty(); });
    // Larger groups first; equal sizes keep their id order.
    for (std::vector<MediaLink*>& group : out)
        sortMembers(group);
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.size() > y.size(); });
    return out;
}

void DirectSyncGraph::logGroups(const char* tag) const
{
    const std::vector<std::vector<MediaLink*>> list = groups();
    // The number logged is the position in the sorted list, not the group id. Single links sort
    // last, so the logged numbers have no gaps.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].size() >= 2)
            Log::info("[%s] SyncGroup %zu: %s", tag ? tag : kDefaultTag, i, joinNames(list[i]).c_str());
}

void DirectSyncGraph::logIterativeGroups(const char* tag, const std::map<MediaLink*, int>& groupIds)
{
    // Any id is accepted, negative ones included, and links sharing it form a group. The map
    // yields ids in ascending order, which the stable sort below keeps among groups of equal size.
    std::map<int, std::vector<MediaLink*>> byId;
    for (const auto& [link, id] : groupIds)
        if (link)
            byId[id].push_back(link);
    std::vector<std::pair<int, std::vector<MediaLink*>>> list(byId.begin(), byId.end());
    for (auto& entry : list)
        sortMembers(entry.second);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& x, const auto& y) { return x.second.size() > y.second.size(); });
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].second.size() >= 2)
            Log::info("[%s] SyncGroup %zu (id=%d): %s", tag ? tag : kDefaultTag, i, list[i].first,
                      joinNames(list[i].second).c_str());
}

}  // namespace engine_v2
