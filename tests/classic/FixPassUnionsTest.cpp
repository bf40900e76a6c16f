#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ClassicFinishing.h"
#include "classic/PlacerTimeline.h"
#include "classic/SynchroSequence.h"
#include "support/LogCapture.h"

using tarvelo::test::LogCapture;
using tarvelo::test::PlacerTimeline;

namespace {

struct Span {
    int start = 0;
    int end = 0;
    bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s)
{
    return os << s.start << "-" << s.end;
}

// Placed-group unions over a small timeline: each union is one group of a camera file on video
// track 0 and a recorder file on audio track 0, both lying over the union's span.
struct UnionScene {
    PlacerTimeline tl;
    SynchroSequence ss{tl.seq};
    std::vector<std::vector<Clip*>> unionClips;

    // `samples`: the union's bounds in the model (fingerprint samples), as the grouping left
    // them; they say where the unions were, not where their clips are now.
    void addUnion(Span live, bool locked = false, Span samples = {})
    {
        const int n = static_cast<int>(ss.unions.size());
        Clip* v = tl.video(0, "/shoot/cam_u" + std::to_string(n) + ".mov", live.start, live.end - live.start);
        Clip* a = tl.audio(0, "/shoot/rec_u" + std::to_string(n) + ".wav", live.start, live.end - live.start);
        v->locked = locked;
        SynchroSequence::SynchroClipGroup g;
        g.links = {v->mediaLink, a->mediaLink};
        ss.groups.push_back(std::move(g));
        SynchroSequence::PlacedGroupsUnion u;
        u.addGroup(static_cast<int>(ss.groups.size()) - 1, samples.start, samples.end);
        ss.unions.push_back(u);
        unionClips.push_back({v, a});
    }
    // A union whose group names no clip of the sequence.
    void addEmptyUnion()
    {
        MediaLink* link = tl.project.linkForFile(tl.project.addMediaFile("/shoot/unused.wav"));
        SynchroSequence::SynchroClipGroup g;
        g.links = {link};
        ss.groups.push_back(std::move(g));
        SynchroSequence::PlacedGroupsUnion u;
        u.addGroup(static_cast<int>(ss.groups.size()) - 1, 0, 0);
        ss.unions.push_back(u);
        unionClips.push_back({});
    }
    // Live spans of the non-empty unions, in union order; both clips of a union must agree.
    std::vector<Span> spans() const
    {
        std::vector<Span> out;
        for (const auto& clips : unionClips) {
            if (clips.empty())
                continue;
            EXPECT_EQ(clips[0]->start, clips[1]->start);
            out.push_back({clips[0]->start, clips[0]->start + clips[0]->length});
        }
        return out;
    }
    bool tracksSorted() const
    {
        for (const auto& track : tl.seq->videoTracks)
            for (size_t i = 1; i < track->clips.size(); ++i)
                if (track->clips[i - 1]->start > track->clips[i]->start)
                    return false;
        return true;
    }
};

bool anyOverlap(const std::vector<Span>& spans)
{
    for (size_t i = 0; i < spans.size(); ++i)
        for (size_t j = i + 1; j < spans.size(); ++j)
            if (spans[i].start < spans[j].end && spans[j].start < spans[i].end)
                return true;
    return false;
}

struct PassCase {
    const char* name;
    std::vector<Span> before;
    int lockedUnion;  // -1: none
    std::vector<Span> after;
    std::vector<std::string> lines;  // every line the pass writes
};

// Lays out the case's unions, runs the pass over them and checks where they end, what the pass
// wrote and that the tracks stay in start order; returns the spans the pass left.
std::vector<Span> runPassCase(const PassCase& c, void (*pass)(Project*, SynchroSequence*))
{
    UnionScene scene;
    for (size_t i = 0; i < c.before.size(); ++i)
        scene.addUnion(c.before[i], static_cast<int>(i) == c.lockedUnion);
    LogCapture log;
    pass(&scene.tl.project, &scene.ss);
    const std::vector<Span> after = scene.spans();
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_TRUE(scene.tracksSorted());
    if (c.lockedUnion >= 0) {
        EXPECT_TRUE(scene.unionClips[static_cast<size_t>(c.lockedUnion)][0]->locked) << "moving keeps the flag";
    }
    return after;
}

}  // namespace

TEST(FixSyncGroupsOverlaps, LaterUnionsArePushedPastWhereEarlierOnesNowEnd)
{
    const std::vector<PassCase> cases = {
        {"two unions, 10 frames over", {{0, 100}, {90, 200}}, -1, {{0, 100}, {100, 210}},
         {"[INF] Fixing sync groups overlaps...",
          "[INF] [fixSyncGroupsOverlaps] union 1 overlapped union 0 by 10 frames, shifted forward",
          "[INF] [fixSyncGroupsOverlaps] fixed 1 group overlaps"}},
        // The third is measured against the second's end after its push: 210 - 150.
        {"three cascading unions", {{0, 100}, {90, 200}, {150, 300}}, -1, {{0, 100}, {100, 210}, {210, 360}},
         {"[INF] Fixing sync groups overlaps...",
          "[INF] [fixSyncGroupsOverlaps] union 1 overlapped union 0 by 10 frames, shifted forward",
          "[INF] [fixSyncGroupsOverlaps] union 2 overlapped union 1 by 60 frames, shifted forward",
          "[INF] [fixSyncGroupsOverlaps] fixed 2 group overlaps"}},
        {"touching unions", {{0, 100}, {100, 200}}, -1, {{0, 100}, {100, 200}},
         {"[INF] Fixing sync groups overlaps...", "[INF] [fixSyncGroupsOverlaps] fixed 0 group overlaps"}},
        // Order comes from where the unions lie, not from their list order.
        {"list order differs from time order", {{300, 400}, {0, 320}}, -1, {{320, 420}, {0, 320}},
         {"[INF] Fixing sync groups overlaps...",
          "[INF] [fixSyncGroupsOverlaps] union 0 overlapped union 1 by 20 frames, shifted forward",
          "[INF] [fixSyncGroupsOverlaps] fixed 1 group overlaps"}},
        // The push does not look at the locked flag: a locked union moves like any other.
        {"locked middle union", {{0, 100}, {90, 200}, {150, 300}}, 1, {{0, 100}, {100, 210}, {210, 360}},
         {"[INF] Fixing sync groups overlaps...",
          "[INF] [fixSyncGroupsOverlaps] union 1 overlapped union 0 by 10 frames, shifted forward",
          "[INF] [fixSyncGroupsOverlaps] union 2 overlapped union 1 by 60 frames, shifted forward",
          "[INF] [fixSyncGroupsOverlaps] fixed 2 group overlaps"}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(anyOverlap(runPassCase(c, classic::fixSyncGroupsOverlaps)));
    }
}

TEST(FixSyncGroupsOverlaps, TheSyncedPositionsDecideNotTheInputTimelineOrTheGroupingBounds)
{
    // At 25 fps and 11025 Hz a frame is 441 samples. The grouping's bounds and the imported
    // timeline say these unions overlap by 10 frames; the sync moved the second clear of the first.
    {
        UnionScene scene;
        scene.addUnion({0, 100}, false, {0, 44100});
        scene.addUnion({150, 250}, false, {39690, 88200});
        for (Clip* clip : scene.unionClips[0])
            clip->xmlStart = 0;
        for (Clip* clip : scene.unionClips[1])
            clip->xmlStart = 90;
        LogCapture log;
        classic::fixSyncGroupsOverlaps(&scene.tl.project, &scene.ss);
        EXPECT_EQ(scene.spans(), (std::vector<Span>{{0, 100}, {150, 250}}));
        EXPECT_TRUE(log.has("[INF] [fixSyncGroupsOverlaps] fixed 0 group overlaps"));
    }
    // The other way round: apart in the bounds and the imported timeline, 20 frames over now.
    {
        UnionScene scene;
        scene.addUnion({0, 100}, false, {0, 44100});
        scene.addUnion({80, 180}, false, {88200, 132300});
        LogCapture log;
        classic::fixSyncGroupsOverlaps(&scene.tl.project, &scene.ss);
        EXPECT_EQ(scene.spans(), (std::vector<Span>{{0, 100}, {100, 200}}));
        EXPECT_TRUE(log.has("[INF] [fixSyncGroupsOverlaps] union 1 overlapped union 0 by 20 frames, shifted forward"));
    }
}

TEST(FixSyncGroupsOverlaps, MovesOnlyUnionClipsAndKeepsTracksInStartOrder)
{
    UnionScene scene;
    scene.addUnion({0, 100});
    Clip* loose = scene.tl.video(0, "/shoot/loose.mov", 95, 3);  // in no union
    scene.addUnion({90, 200});
    scene.tl.seq->videoTracks[0]->sortClipsByStartStable();
    LogCapture log;
    classic::fixSyncGroupsOverlaps(&scene.tl.project, &scene.ss);
    EXPECT_EQ(loose->start, 95);
    const auto& track = scene.tl.seq->videoTracks[0]->clips;
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[1], loose);
    EXPECT_EQ(track[2], scene.unionClips[1][0]);
    EXPECT_EQ(scene.tl.seq->duration, 210);
}

TEST(FixSyncGroupsOverlaps, MissingDataAndSingleUnion)
{
    {
        UnionScene scene;
        scene.addUnion({0, 100});
        LogCapture log;
        classic::fixSyncGroupsOverlaps(&scene.tl.project, nullptr);
        classic::fixSyncGroupsOverlaps(nullptr, &scene.ss);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INF] Fixing sync groups overlaps...",
                                                         "[INF] [fixSyncGroupsOverlaps] No data available, skipping",
                                                         "[INF] Fixing sync groups overlaps...",
                                                         "[INF] [fixSyncGroupsOverlaps] No data available, skipping"}));
        log.clear();
        classic::fixSyncGroupsOverlaps(&scene.tl.project, &scene.ss);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[INF] Fixing sync groups overlaps..."});
    }
    {
        Project empty;
        SynchroSequence ss(nullptr);
        LogCapture log;
        classic::fixSyncGroupsOverlaps(&empty, &ss);
        EXPECT_TRUE(log.has("[INF] [fixSyncGroupsOverlaps] No data available, skipping"));
    }
}

TEST(RemoveGapsBetweenGroups, GapsCloseUnionByUnion)
{
    const std::vector<PassCase> cases = {
        {"three unions with gaps of 50", {{0, 100}, {150, 250}, {300, 400}}, -1, {{0, 100}, {100, 200}, {200, 300}},
         {"[INF] Removing gaps between groups...",
          "[INF] [removeGapsBetweenGroups] union 1: removed gap of 50 frames",
          "[INF] [removeGapsBetweenGroups] union 2: removed gap of 50 frames",
          "[INF] [removeGapsBetweenGroups] removed 2 gaps"}},
        // The gap is measured from the span just before, even when an earlier one reaches further.
        {"second span inside the first", {{0, 500}, {100, 200}, {300, 400}}, -1, {{0, 500}, {100, 200}, {200, 300}},
         {"[INF] Removing gaps between groups...",
          "[INF] [removeGapsBetweenGroups] union 2: removed gap of 100 frames",
          "[INF] [removeGapsBetweenGroups] removed 1 gaps"}},
        // Equal starts: the lower union index first, so the gap runs from union 1's end.
        {"equal live starts", {{0, 50}, {0, 100}, {200, 300}}, -1, {{0, 50}, {0, 100}, {100, 200}},
         {"[INF] Removing gaps between groups...",
          "[INF] [removeGapsBetweenGroups] union 2: removed gap of 100 frames",
          "[INF] [removeGapsBetweenGroups] removed 1 gaps"}},
        // Gap removal does not look at the locked flag: locked unions close up like any other.
        {"locked middle union", {{0, 100}, {150, 250}, {300, 400}}, 1, {{0, 100}, {100, 200}, {200, 300}},
         {"[INF] Removing gaps between groups...",
          "[INF] [removeGapsBetweenGroups] union 1: removed gap of 50 frames",
          "[INF] [removeGapsBetweenGroups] union 2: removed gap of 50 frames",
          "[INF] [removeGapsBetweenGroups] removed 2 gaps"}},
        {"locked last union", {{0, 100}, {150, 250}, {300, 400}}, 2, {{0, 100}, {100, 200}, {200, 300}},
         {"[INF] Removing gaps between groups...",
          "[INF] [removeGapsBetweenGroups] union 1: removed gap of 50 frames",
          "[INF] [removeGapsBetweenGroups] union 2: removed gap of 50 frames",
          "[INF] [removeGapsBetweenGroups] removed 2 gaps"}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        runPassCase(c, classic::removeGapsBetweenGroups);
    }
}

TEST(RemoveGapsBetweenGroups, ClipsOfNoUnionStayAndCanEndUnderAMovedUnion)
{
    UnionScene scene;
    scene.addUnion({0, 100});
    Clip* loose = scene.tl.video(0, "/shoot/loose.mov", 120, 20);
    scene.addUnion({200, 300});
    scene.tl.seq->videoTracks[0]->sortClipsByStartStable();
    classic::removeGapsBetweenGroups(&scene.tl.project, &scene.ss);
    EXPECT_EQ(loose->start, 120);
    EXPECT_EQ(scene.spans(), (std::vector<Span>{{0, 100}, {100, 200}}));
    EXPECT_EQ(scene.tl.seq->videoTracks[0]->clips[1], scene.unionClips[1][0]);
    EXPECT_EQ(scene.tl.seq->duration, 200);
}

TEST(RemoveGapsBetweenGroups, NothingToDo)
{
    {
        UnionScene scene;
        scene.addUnion({100, 200});
        LogCapture log;
        classic::removeGapsBetweenGroups(&scene.tl.project, &scene.ss);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INF] Removing gaps between groups...",
                                                         "[INF] [removeGapsBetweenGroups] 1 unions, nothing to do"}));
        EXPECT_EQ(scene.spans(), (std::vector<Span>{{100, 200}}));
    }
    {
        // One union without clips: a single span, no gap, and the tracks are not touched.
        UnionScene scene;
        scene.addUnion({300, 400});
        scene.addEmptyUnion();
        Clip* early = scene.tl.video(0, "/shoot/early.mov", 10, 5);  // left out of start order
        LogCapture log;
        classic::removeGapsBetweenGroups(&scene.tl.project, &scene.ss);
        EXPECT_TRUE(log.has("[INF] [removeGapsBetweenGroups] removed 0 gaps"));
        EXPECT_EQ(scene.tl.seq->videoTracks[0]->clips.back(), early);
    }
    {
        LogCapture log;
        classic::removeGapsBetweenGroups(nullptr, nullptr);
        EXPECT_TRUE(log.has("[INF] [removeGapsBetweenGroups] No data available, skipping"));
    }
}
