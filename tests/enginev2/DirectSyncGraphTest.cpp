/*
 * Tests how DirectSyncGraph gathers media links into sync groups and how it reports them. Edges,
 * given one by one or taken from match records, join links under a common root, and a renumbering
 * then gives each root a group id that groups(), groupId() and logGroups() use. logIterativeGroups
 * needs no graph: it logs a ready map from link to id. Order matters in the graph, since a node
 * that was only added has no id until the next renumbering.
 */
#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "enginev2/DirectSyncGraph.h"
#include "support/LogCapture.h"

using engine_v2::DirectSyncGraph;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

// Keeps the group lines alone, so other log output cannot disturb the comparisons.
std::vector<std::string> groupLines(const LogCapture& log) { return log.containing("SyncGroup"); }

TEST(DirectSyncGraph, LogsIterativeGroupsOfTwoOrMoreLargestFirst)
{
    IterativeShoot shoot;
    MediaLink* cam = shoot.media("cam.mp4", 60.0, true);
    MediaLink* bed = shoot.media("bed.mp3", 60.0, false);
    MediaLink* alone = shoot.media("alone.wav", 60.0, false);
    MediaLink* x = shoot.media("x.mov", 60.0, true);
    MediaLink* y = shoot.media("y.mov", 60.0, true);
    MediaLink* z = shoot.media("z.mov", 60.0, true);
    MediaLink noFile(nullptr);

    struct Row {
        const char* what;
        const char* tag;
        std::map<MediaLink*, int> ids;
        std::vector<std::string> lines;
    };
    // A group of one is not logged. The number after SyncGroup is the place in the sorted output,
    // while id is the key from the map: in the last row id 7 has three members and comes first,
    // then ids 4 and 9 with two each. Members are listed by name, and a link without a media file
    // is shown as "?" at the end.
    const Row rows[] = {
        {"empty map", "V2 ITERATIVE GROUP", {}, {}},
        {"every link alone", "V2 ITERATIVE GROUP", {{cam, 0}, {bed, 1}, {alone, 2}}, {}},
        {"two together, one alone",
         "V2 ITERATIVE GROUP",
         {{cam, 3}, {bed, 3}, {alone, 0}},
         {"[INF] [V2 ITERATIVE GROUP] SyncGroup 0 (id=3): bed.mp3; cam.mp4"}},
        {"default tag", nullptr, {{cam, 1}, {bed, 1}}, {"[INF] [V2 GROUP] SyncGroup 0 (id=1): bed.mp3; cam.mp4"}},
        {"member without media file",
         "T",
         {{cam, 5}, {&noFile, 5}, {bed, 5}},
         {"[INF] [T] SyncGroup 0 (id=5): bed.mp3; cam.mp4; ?"}},
        {"null link skipped", "T", {{nullptr, 2}, {cam, 2}, {bed, 2}}, {"[INF] [T] SyncGroup 0 (id=2): bed.mp3; cam.mp4"}},
        {"larger first, equal sizes by id",
         "T",
         {{cam, 9}, {bed, 9}, {alone, 4}, {&noFile, 4}, {x, 7}, {y, 7}, {z, 7}},
         {"[INF] [T] SyncGroup 0 (id=7): x.mov; y.mov; z.mov", "[INF] [T] SyncGroup 1 (id=4): alone.wav; ?",
          "[INF] [T] SyncGroup 2 (id=9): bed.mp3; cam.mp4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture log;
        DirectSyncGraph::logIterativeGroups(row.tag, row.ids);
        EXPECT_EQ(groupLines(log), row.lines);
    }
}

TEST(DirectSyncGraph, EdgesJoinLinksIntoGroups)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("a.mp4", 60.0, true);
    MediaLink* b = shoot.media("b.wav", 60.0, false);
    MediaLink* c = shoot.media("c.mp4", 60.0, true);
    MediaLink* d = shoot.media("d.mp4", 60.0, true);
    MediaLink* never = shoot.media("never.mp4", 60.0, true);

    DirectSyncGraph graph;
    EXPECT_TRUE(graph.groups().empty());
    graph.addEdge(a, b);
    // There is no edge between a and c; they end up together because both are joined to b.
    graph.addEdge(c, b);
    EXPECT_EQ(graph.groupCount, 1);
    EXPECT_EQ(graph.groupId(a), graph.groupId(c));
    EXPECT_TRUE(graph.sameGroup(a, c));
    EXPECT_EQ(graph.groupId(never), -1);
    EXPECT_FALSE(graph.sameGroup(a, never));
    // Links without a group both have the id -1, so comparing ids alone would wrongly call two
    // such links a group.
    EXPECT_FALSE(graph.sameGroup(nullptr, nullptr));

    // A link with itself or with nothing is no edge: the graph is not even renumbered.
    graph.ensureNode(d);
    graph.addEdge(d, d);
    graph.addEdge(d, nullptr);
    graph.addEdge(nullptr, d);
    // ensureNode has added d, but no renumbering has run since, so d has no id yet.
    EXPECT_EQ(graph.groupId(d), -1);
    EXPECT_EQ(graph.groupCount, 1);

    // An empty record list still renumbers: d becomes a group of its own.
    graph.addEdges({}, 0.6f);
    EXPECT_EQ(graph.groupCount, 2);
    EXPECT_EQ(graph.groupId(d), 1);
    EXPECT_FALSE(graph.sameGroup(a, d));

    // groups() lists d on its own, while the log below leaves it out because it has fewer than two
    // members.
    EXPECT_EQ(graph.groups(), (std::vector<std::vector<MediaLink*>>{{a, b, c}, {d}}));
    LogCapture log;
    graph.logGroups(nullptr);
    graph.logGroups("V2 DIRECT");
    EXPECT_EQ(groupLines(log), (std::vector<std::string>{"[INF] [V2 GROUP] SyncGroup 0: a.mp4; b.wav; c.mp4",
                                                         "[INF] [V2 DIRECT] SyncGroup 0: a.mp4; b.wav; c.mp4"}));

    graph.clear();
    EXPECT_EQ(graph.groupCount, 0);
    EXPECT_EQ(graph.groupId(a), -1);
    EXPECT_TRUE(graph.parent.empty());
}

TEST(DirectSyncGraph, RecordsBecomeEdgesOnlyWhenValidGradedAndJoiningTwoLinks)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("a.mp4", 60.0, true);
    MediaLink* b = shoot.media("b.mp4", 60.0, true);
    MediaLink* c = shoot.media("c.mp4", 60.0, true);
    MediaLink* d = shoot.media("d.mp4", 60.0, true);
    MediaLink* e = shoot.media("e.mp4", 60.0, true);
    // The minimum is inclusive: 0.6 passes and the 0.59 below does not.
    shoot.record(a, b, 0.6f);              // joins
    shoot.record(b, c, 0.59f);             // below the minimum
    shoot.record(c, d, 0.9f, 0, false);    // not valid
    shoot.record(d, d, 0.9f);              // one link with itself
    // The grade and validity are good, but with one cache missing there is no second link to join.
    shoot.record(e, a, 0.9f).cacheA = nullptr;
    DirectSyncGraph graph;
    graph.addEdges(shoot.records, 0.6f);
    EXPECT_TRUE(graph.sameGroup(a, b));
    EXPECT_EQ(graph.groupCount, 1);  // only the joined links were ever seen
    for (MediaLink* link : {c, d, e})
        EXPECT_EQ(graph.groupId(link), -1);
}

TEST(DirectSyncGraph, GroupIdsFollowMediaFileOrderNotMemory)
{
    // The link at the lower address holds the later media file.
    MediaFile earlier("/shoot/early.wav");
    MediaFile later("/shoot/late.wav");
    MediaFile third("/shoot/third.wav");
    // Members of one struct are laid out at rising addresses in the order of their declaration,
    // which is what guarantees that low lies below high. Separate variables would give no such
    // order.
    struct Links {
        MediaLink low{nullptr};
        MediaLink high{nullptr};
        MediaLink other{nullptr};
    } links;
    links.low.mediaFile = &later;
    links.high.mediaFile = &earlier;
    links.other.mediaFile = &third;
    ASSERT_LT(&links.low, &links.high);

    DirectSyncGraph graph;
    graph.ensureNode(&links.low);
    graph.ensureNode(&links.high);
    // ensureNode only adds a node, so the ids have to be built before they are read.
    graph.rebuildGroupIds();
    EXPECT_EQ(graph.groupId(&links.high), 0);
    EXPECT_EQ(graph.groupId(&links.low), 1);
    EXPECT_EQ(graph.groups(), (std::vector<std::vector<MediaLink*>>{{&links.high}, {&links.low}}));

    // Path compression: a chain of roots collapses onto its end when any link is looked up.
    graph.unite(&links.low, &links.high);    // high hangs under low
    // other was never passed to ensureNode; unite takes in a link it has not seen.
    graph.unite(&links.other, &links.low);   // low hangs under other
    // The lookup walks from high over low to other. It must come before the next check, because
    // the walk itself rewrites high's parent to point straight at other.
    EXPECT_EQ(graph.findRoot(&links.high), &links.other);
    EXPECT_EQ(graph.parent.at(&links.high), &links.other);
    graph.rebuildGroupIds();
    EXPECT_EQ(graph.groupCount, 1);
    // The root is other, yet high is listed first: the order inside a group follows the media
    // files and not the shape of the tree.
    EXPECT_EQ(graph.groups(),
              (std::vector<std::vector<MediaLink*>>{{&links.high, &links.low, &links.other}}));
}

}  // namespace
