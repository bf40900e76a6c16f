#pragma once
#include <map>
#include <vector>

#include "classic/MatchClipTable.h"

class MediaLink;

namespace engine_v2 {

// Sync groups of media links joined by edges: a union-find over links, listed and logged.
// Holds plain pointers; owns no link. Group ids and group order never depend on where links
// lie in memory: links are walked in media-file order.
class DirectSyncGraph {
public:
    void clear();
    // Adds a link as a set of its own; a null link or one already known changes nothing.
    void ensureNode(MediaLink* link);
    // Root of the link's set, pointing every link on the way straight at it. Null for null.
    MediaLink* findRoot(MediaLink* link);
    // Hangs b's root under a's root.
    void unite(MediaLink* a, MediaLink* b);
    // Dense ids from 0 in the order each set is first met in media-file order.
    void rebuildGroupIds();

    void addEdge(MediaLink* a, MediaLink* b);
    // Joins the two links of every valid record of at least `minGrade`, then renumbers once.
    void addEdges(const std::vector<MatchTableRecord>& records, float minGrade);

    int groupId(const MediaLink* link) const;  // -1 when the link has none
    bool sameGroup(const MediaLink* a, const MediaLink* b) const;
    // Larger groups first (equal sizes by group id), members by media file name.
    std::vector<std::vector<MediaLink*>> groups() const;
    // "[tag] SyncGroup i: names" for every group of two or more links; tag "V2 GROUP" by default.
    void logGroups(const char* tag) const;
    // The same for a group id per link, with the id in each line.
    static void logIterativeGroups(const char* tag, const std::map<MediaLink*, int>& groupIds);

    std::map<MediaLink*, MediaLink*> parent;
    std::map<MediaLink*, int> groupIdByLink;
    int groupCount = 0;
};

}  // namespace engine_v2
