// Solved placements: union order and shifts, per-group offsets, the edge re-vote, recorder
// anchors, sibling seats, track propagation and shift correction, and the clip starts they give.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "classic/ClipGroupScene.h"
#include "support/LogCapture.h"

using clip_group_test::GroupScene;
using clip_group_test::kFps;
using clip_group_test::kRate;
using tarvelo::test::LogCapture;

namespace {

using Group = SynchroSequence::SynchroClipGroup;
using Edge = SynchroSequence::GroupEdge;

// A clip of its own media file on a track, putting the media's frame 0 at `origin`.
struct Scene : GroupScene {
    Clip* clip(const std::string& name, bool video, size_t track, int64_t origin, int length = 250,
               double seconds = 120.0)
    {
        Clip* c = video ? tl.video(track, "/shoot/" + name, 0, length) : tl.audio(track, "/shoot/" + name, 0, length);
        if (origin >= 0) {
            c->start = static_cast<int>(origin);
        } else {
            c->in = static_cast<int>(-origin);
            c->out = c->in + length;
        }
        c->xmlStart = c->start;
        tarvelo::test::PlacerTimeline::file(c)->durationSeconds = seconds;
        return c;
    }
    Group& group(const std::vector<std::pair<MediaLink*, int64_t>>& members)
    {
        Group g;
        for (const auto& [link, solved] : members) {
            g.links.push_back(link);
            g.solved[link] = solved;
        }
        ss.groups.push_back(std::move(g));
        return ss.groups.back();
    }
    static void edge(Group& g, MediaLink* a, MediaLink* b, double exactShift, float score = 0.9f, int count = 300)
    {
        Edge e;
        e.a = a;
        e.b = b;
        e.exactShift = exactShift;
        e.shift = std::llround(exactShift);
        e.score = score;
        e.count = count;
        g.edges.push_back(e);
    }
    void unionOf(const std::vector<int>& groupIndices)
    {
        SynchroSequence::PlacedGroupsUnion u;
        for (int g : groupIndices)
            u.addGroup(g, 0, 0);
        ss.unions.push_back(std::move(u));
    }
    void place() { ss.applySolvedPlacements(kFps, kRate); }
};

}  // namespace

// Two unions placed one after the other: the first at frame 0, the second after the first's end by
// the gap the editor left between them; every clip starts at its in point plus its link's position.
TEST(SynchroPlacement, TwoUnionsAreOrderedShiftedAndWritten)
{
    Scene s;
    Clip* a = s.clip("A.MP4", true, 0, 1000);
    Clip* b = s.clip("B.MP4", true, 1, 1100);
    b->start = 1150;
    b->in = 50;
    b->out = 300;
    b->xmlStart = 1150;
    Clip* c = s.clip("C.MP4", true, 2, 5000);  // a track of its own: no track propagation
    s.ss.loadSynchroCaches();
    Group& g0 = s.group({{a->mediaLink, 0}, {b->mediaLink, 100}});
    Scene::edge(g0, a->mediaLink, b->mediaLink, 100.0);
    Scene::edge(g0, b->mediaLink, a->mediaLink, -100.0);
    s.group({{c->mediaLink, 0}});
    s.ss.buildPlacedGroupUnions(0, kFps, kRate);
    ASSERT_EQ(s.ss.unions.size(), 2u);

    LogCapture log;
    s.place();
    // The first union's end is B's 100 + in 50 + 250; C's original start 5000 lies 4000 after A's.
    EXPECT_EQ(log.containing("[UNION "), (std::vector<std::string>{
                                             "[INF] [UNION ANCHOR] firstUnion=0 mode=original start=1000",
                                             "[INF] [UNION ORDER] union=0 start=0 end=350 shift=0",
                                             "[INF] [UNION ORDER] union=1 start=0 end=250 shift=3600",
                                         }));
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(b->start, 150);
    EXPECT_EQ(c->start, 3600);
    EXPECT_FALSE(a->locked || b->locked || c->locked);
    EXPECT_EQ(s.ss.sequence->duration, 3850);
    EXPECT_EQ(s.ss.sequence->videoTracks[0]->clips.front(), a);

    // Creation times put the later union first; in zero mode the anchor line says so.
    s.ss.linkCreationTime[a->mediaLink] = 2000;
    s.ss.linkCreationTime[c->mediaLink] = 1000;
    s.ss.anchorOriginal = false;
    log.clear();
    s.place();
    EXPECT_EQ(log.containing("[UNION "), (std::vector<std::string>{
                                             "[INF] [UNION ANCHOR] firstUnion=1 mode=zero start=0",
                                             "[INF] [UNION ORDER] union=1 start=0 end=250 shift=0",
                                             "[INF] [UNION ORDER] union=0 start=0 end=350 shift=0",
                                         }));
}

TEST(SynchroPlacement, WithoutUnionsPositionsAreTheSolvedValues)
{
    Scene s;
    Clip* a = s.clip("A.MP4", true, 0, 700);
    Clip* b = s.clip("B.MP4", true, 1, 900);
    Clip* loose = s.clip("Loose.MP4", true, 2, 444);
    s.ss.loadSynchroCaches();
    s.group({{a->mediaLink, 30}, {b->mediaLink, 130}});
    LogCapture log;
    s.place();
    EXPECT_EQ(a->start, 30);
    EXPECT_EQ(b->start, 130);
    EXPECT_EQ(loose->start, 444);  // in no group: left where it was
    EXPECT_FALSE(log.contains("[UNION"));
    EXPECT_FALSE(log.contains("OFFSET"));
}

// A second group of a union takes the distance of its timeline origin from the union's, as the
// mode and the group's size allow.
TEST(SynchroPlacement, PerGroupOffsets)
{
    struct Case {
        const char* name;
        int64_t origin;
        bool pair;  // the second group has two members
        bool iterative;
        bool anchorOriginal;
        bool trackPlace;
        int64_t offset;
        const char* line;  // "" for none
    };
    const std::vector<Case> cases = {
        {"classic pair", 5000, true, false, true, false, 5000,
         "[INF] [PER-GROUP OFFSET] group=1 offset=+5000 (groupMin=5000 unionMin=0)"},
        {"iterative zero mode pair", 5000, true, true, false, false, 0, ""},
        {"iterative zero mode singleton", 5000, false, true, false, false, 5000,
         "[INF] [PER-GROUP OFFSET] group=1 offset=+5000 (groupMin=5000 unionMin=0 SINGLETON)"},
        {"iterative original mode pair", 5000, true, true, true, false, 5000,
         "[INF] [PER-GROUP OFFSET] group=1 offset=+5000 (groupMin=5000 unionMin=0)"},
        {"pair at the limit", 10000, true, false, true, false, 10000,
         "[INF] [PER-GROUP OFFSET] group=1 offset=+10000 (groupMin=10000 unionMin=0)"},
        {"pair beyond the limit", 10001, true, false, true, false, 0,
         "[INF] [PER-GROUP OFFSET SKIP] group=1 offset=+10001 exceeds threshold 10000"},
        {"singleton beyond the limit", 10001, false, false, true, false, 10001,
         "[INF] [PER-GROUP OFFSET] group=1 offset=+10001 (groupMin=10001 unionMin=0 SINGLETON)"},
        {"track place", 5000, true, false, true, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Clip* a = s.clip("A.MP4", true, 0, 0);
        Clip* b = s.clip("B.MP4", true, 0, 100);
        // The second group sits on tracks of its own, away from any track propagation.
        Clip* x = s.clip("X.MP4", true, 1, c.origin);
        Clip* y = c.pair ? s.clip("Y.MP4", true, 2, c.origin + 40) : nullptr;
        s.ss.loadSynchroCaches();
        s.group({{a->mediaLink, 0}, {b->mediaLink, 100}});
        if (c.pair)
            s.group({{x->mediaLink, 0}, {y->mediaLink, 40}});
        else
            s.group({{x->mediaLink, 0}});
        s.unionOf({0, 1});
        s.ss.useIterativeGroups = c.iterative;
        s.ss.anchorOriginal = c.anchorOriginal;
        s.ss.trackPlace = c.trackPlace;
        LogCapture log;
        s.place();
        EXPECT_EQ(log.containing("OFFSET"), *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        EXPECT_EQ(x->start, c.offset);
        if (y) {
            EXPECT_EQ(y->start, c.offset + 40);
        }
        EXPECT_EQ(b->start, 100);
    }
}

// A member's position is re-voted from its group's edges: the densest window of votes and its
// weighted median, recorders weighing a little more.
TEST(SynchroPlacement, EdgeReVote)
{
    struct Vote {
        int64_t position;
        float score;
        bool recorder;
    };
    struct Case {
        const char* name;
        std::vector<Vote> votes;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"votes within one frame take the smaller", {{101, 0.9f, false}, {100, 0.9f, false}}, 100},
        {"densest window and its weighted median",
         {{300, 0.9f, false}, {108, 0.5f, false}, {100, 0.5f, false}, {104, 0.5f, false}},
         104},
        {"a recorder outweighs an equal camera", {{100, 0.9f, false}, {200, 0.9f, true}}, 200},
        {"a zero score still counts", {{50, 0.0f, false}}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Clip* target = s.clip("Target.MP4", true, 0, 0);
        std::vector<Clip*> voters;
        for (size_t i = 0; i < c.votes.size(); ++i)
            voters.push_back(
                s.clip("V" + std::to_string(i) + (c.votes[i].recorder ? ".WAV" : ".MP4"), !c.votes[i].recorder, i + 1, 0));
        s.ss.loadSynchroCaches();
        std::vector<std::pair<MediaLink*, int64_t>> members{{target->mediaLink, 0}};
        for (size_t i = 0; i < voters.size(); ++i)
            members.push_back({voters[i]->mediaLink, c.votes[i].position + 7});
        Group& g = s.group(members);
        for (size_t i = 0; i < voters.size(); ++i)
            Scene::edge(g, target->mediaLink, voters[i]->mediaLink, 7.0, c.votes[i].score, 10);
        s.place();
        EXPECT_EQ(target->start, c.expected);
        for (size_t i = 0; i < voters.size(); ++i)
            EXPECT_EQ(voters[i]->start, c.votes[i].position + 7);  // no edges of their own: kept
    }
}

// Cameras sit directly on a strong recorder edge: close enough to be the same take, far enough
// not to be noise.
TEST(SynchroPlacement, RecorderDirectAnchorThresholds)
{
    struct Case {
        int64_t delta;  // camera position minus the recorder's target
        float score;
        int count;
        const char* line;  // "" for none; %s-free, the full line
        bool moved;
    };
    const std::vector<Case> cases = {
        {1, 0.9f, 300, "", false},
        {2, 0.9f, 300, "[INF] [RECORDER-DIRECT ANCHOR SKIP] Cam.MP4: 1052 -> 1050 (delta<=8 noise)", false},
        {-8, 0.9f, 300, "[INF] [RECORDER-DIRECT ANCHOR SKIP] Cam.MP4: 1042 -> 1050 (delta<=8 noise)", false},
        {9, 0.9f, 300, "[INF] [RECORDER-DIRECT ANCHOR] Cam.MP4: 1059 -> 1050", true},
        {2000, 0.9f, 300, "[INF] [RECORDER-DIRECT ANCHOR] Cam.MP4: 3050 -> 1050", true},
        {2001, 0.9f, 300, "[INF] [RECORDER-DIRECT ANCHOR SKIP] Cam.MP4: 3051 -> 1050 (delta>2000)", false},
        {9, 0.8f, 80, "[INF] [RECORDER-DIRECT ANCHOR] Cam.MP4: 1059 -> 1050", true},
        {9, 0.8f, 79, "", false},
        {9, 0.79f, 300, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delta << " " << c.score << " " << c.count);
        Scene s;
        Clip* rec = s.clip("Rec.WAV", false, 0, 0, 250, 900.0);
        Clip* cam = s.clip("Cam.MP4", true, 0, 0);
        s.ss.loadSynchroCaches();
        Group& g = s.group({{rec->mediaLink, 1000}, {cam->mediaLink, 1050 + c.delta}});
        Scene::edge(g, rec->mediaLink, cam->mediaLink, 50.4, c.score, c.count);
        s.ss.trackPlace = true;  // no re-vote: the recorder stays at its solved value
        LogCapture log;
        s.place();
        EXPECT_EQ(log.containing("RECORDER-DIRECT"),
                  *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        EXPECT_EQ(cam->start, c.moved ? 1050 : 1050 + c.delta);
        EXPECT_EQ(rec->start, 1000);
    }
}

// Of two recorder edges the heavier (score plus count share) sets the target, whatever its order.
TEST(SynchroPlacement, RecorderAnchorTakesTheHeavierEdge)
{
    Scene s;
    Clip* r1 = s.clip("R1.WAV", false, 0, 0, 250, 900.0);
    Clip* r2 = s.clip("R2.WAV", false, 1, 0, 250, 900.0);
    Clip* cam = s.clip("Cam.MP4", true, 0, 0);
    s.ss.loadSynchroCaches();
    Group& g = s.group({{r1->mediaLink, 1000}, {r2->mediaLink, 1200}, {cam->mediaLink, 1500}});
    Scene::edge(g, r1->mediaLink, cam->mediaLink, 100.0, 0.8f, 300);   // weight 1.8, target 1100
    Scene::edge(g, r2->mediaLink, cam->mediaLink, 100.0, 0.95f, 100);  // weight 1.28, target 1300
    s.ss.trackPlace = true;
    s.place();
    EXPECT_EQ(cam->start, 1100);
}

// Branch siblings sit on their partner by their offset, again after the partner moved on its
// track; a sibling without a placement stays where it was.
TEST(SynchroPlacement, SiblingsFollowTheirPartner)
{
    Scene s;
    Clip* a = s.clip("A.MP4", true, 0, 0);
    Clip* b = s.clip("B.MP4", true, 0, 1000);
    Clip* partner = s.clip("P.MP4", true, 0, 2000);
    Clip* sib = s.clip("SibS02.WAV", false, 0, 7000);
    Clip* loneSib = s.clip("LoneS03.WAV", false, 1, 8000);
    s.ss.loadSynchroCaches();
    s.group({{a->mediaLink, 40}, {b->mediaLink, 1040}, {loneSib->mediaLink, 90}});
    s.group({{partner->mediaLink, 0}});
    s.ss.siblingLinks = {sib->mediaLink, loneSib->mediaLink};
    s.ss.siblingPlacements[sib->mediaLink] = {partner->mediaLink, 30, 0.95f};
    LogCapture log;
    s.place();
    // The partner, alone on a track whose matched clips are displaced by 40, follows them.
    EXPECT_EQ(partner->start, 2040);
    EXPECT_EQ(sib->start, 2070);
    EXPECT_EQ(loneSib->start, 8000);
    EXPECT_EQ(log.containing("SIBLING"), (std::vector<std::string>{
                                             "[INF] [SIBLING PLACE] SibS02.WAV -> P.MP4 +30f",
                                             "[INF] [SIBLING RE-SYNC] SibS02.WAV 30 -> 2070 (from P.MP4)",
                                         }));
}

// A position beyond what a clip start can hold leaves the clip where it was; the record table
// pointer is dropped once the placement is done.
TEST(SynchroPlacement, OutOfRangePositionKeepsTheClipAndRecordsAreForgotten)
{
    Scene s;
    Clip* a = s.clip("A.MP4", true, 0, 300);
    Clip* b = s.clip("B.MP4", true, 1, 500);
    b->in = 10;
    s.build();
    s.ss.groups.clear();
    s.group({{a->mediaLink, 20}, {b->mediaLink, int64_t(INT32_MAX) - 5}});
    ASSERT_EQ(s.ss.allRecords, &s.records);
    LogCapture log;
    s.place();
    EXPECT_EQ(a->start, 20);
    EXPECT_EQ(b->start, 500);
    EXPECT_TRUE(log.has("[INF] [SOLVED PLACE SKIP] B.MP4 start=2147483652 outside the timeline, clip kept at 500"));
    EXPECT_EQ(s.ss.allRecords, nullptr);
}

// Unmatched clips of a track take the median displacement of its matched clips, unless they
// outnumber them.
TEST(SynchroPlacement, TrackPropagationByMedianDisplacement)
{
    struct Case {
        std::vector<int64_t> displacements;
        int singletons;
        bool propagates;
        int64_t median;
    };
    const std::vector<Case> cases = {
        {{10, 12, 20, 30}, 1, true, 20},
        {{5, 5, 5, 5, 5}, 5, true, 5},
        {{5, 5, 5, 5}, 5, false, 0},
        {{7}, 4, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.displacements.size() << " matched, " << c.singletons << " singletons");
        Scene s;
        std::vector<std::pair<MediaLink*, int64_t>> matched;
        for (size_t i = 0; i < c.displacements.size(); ++i) {
            Clip* m = s.clip("M" + std::to_string(i) + ".MP4", true, 0, int64_t(i) * 1000);
            matched.push_back({m->mediaLink, int64_t(i) * 1000 + c.displacements[i]});
        }
        // A recorder of the largest group on an audio track, so that one matched clip still
        // makes a group of two.
        Clip* rec = s.clip("Rec.WAV", false, 0, 0, 250, 900.0);
        matched.push_back({rec->mediaLink, 3});
        std::vector<Clip*> loose;
        for (int i = 0; i < c.singletons; ++i)
            loose.push_back(s.clip("S" + std::to_string(i) + ".MP4", true, 0, 500 + i * 1000));
        s.ss.loadSynchroCaches();
        s.group(matched);
        for (Clip* l : loose)
            s.group({{l->mediaLink, 0}});
        LogCapture log;
        s.place();
        for (size_t i = 0; i < loose.size(); ++i) {
            const int64_t origin = 500 + int64_t(i) * 1000;
            EXPECT_EQ(loose[i]->start, c.propagates ? origin + c.median : 0);
            EXPECT_EQ(loose[i]->locked, c.propagates);
            EXPECT_EQ(s.ss.trackPropagatedLinks.count(loose[i]->mediaLink), c.propagates ? 1u : 0u);
        }
        if (c.propagates) {
            EXPECT_TRUE(log.has("[INF] [TRACK PROPAGATE] S0.MP4 track(0,0) origPos=500 displacement=+" +
                                std::to_string(c.median) + " -> solvedPos=" + std::to_string(500 + c.median)));
        } else {
            EXPECT_EQ(log.containing("TRACK PROPAGATE"),
                      std::vector<std::string>{"[INF] [TRACK PROPAGATE SKIP] track(0,0) singletons=5 > matched=4, "
                                               "preserving original positions"});
        }
        EXPECT_FALSE(rec->locked);
    }
}

TEST(SynchroPlacement, NoPropagationWithoutAGroupOfTwo)
{
    Scene s;
    Clip* a = s.clip("A.MP4", true, 0, 100);
    Clip* b = s.clip("B.MP4", true, 0, 900);
    s.ss.loadSynchroCaches();
    s.group({{a->mediaLink, 10}});
    s.group({{b->mediaLink, 0}});
    LogCapture log;
    s.place();
    EXPECT_EQ(a->start, 10);
    EXPECT_EQ(b->start, 0);
    EXPECT_FALSE(log.contains("TRACK PROPAGATE"));
    EXPECT_TRUE(s.ss.trackPropagatedLinks.empty());
}

// An unmatched camera file after a short file of the largest group on its track is seated by the
// recording times of the two, or right after it where the clock agrees with the timeline.
TEST(SynchroPlacement, TrackPropagationByRecordingTimes)
{
    constexpr int64_t kRecP = 1700000000000;
    struct Case {
        const char* name;
        int64_t origin;      // of the unmatched clip
        int64_t recordedMs;  // after the predecessor's start; 0: no recording time
        double predSeconds;
        int64_t expected;
        bool recTime;
    };
    // The predecessor sits at 1200 (displacement 200); the track's median displacement is 260.
    const std::vector<Case> cases = {
        {"abutting and the clock agrees", 1750, 31000, 30.0, 1950, true},
        {"abutting but the clock says later", 1750, 40000, 30.0, 2200, true},
        {"apart on the timeline, by the clock", 2500, 31000, 30.0, 1975, true},
        {"apart and the clock agrees with the timeline", 2500, 60000, 30.0, 2760, false},
        {"a predecessor of a full minute", 1750, 40000, 60.0, 2010, false},
        {"no recording time", 1750, 0, 30.0, 2010, false},
        {"recorded before its predecessor", 1750, -5000, 30.0, 2010, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Clip* q = s.clip("C0100.MP4", true, 0, 0, 250);
        Clip* p = s.clip("C0101.MP4", true, 0, 1000, static_cast<int>(c.predSeconds * 25), c.predSeconds);
        Clip* l = s.clip("C0102.MP4", true, 0, c.origin, 250, 30.0);
        tarvelo::test::PlacerTimeline::file(p)->recTimeMs = kRecP;
        if (c.recordedMs != 0)
            tarvelo::test::PlacerTimeline::file(l)->containerCreationMs = kRecP + c.recordedMs;
        s.ss.loadSynchroCaches();
        s.group({{q->mediaLink, 260}, {p->mediaLink, 1200}});
        s.group({{l->mediaLink, 0}});
        LogCapture log;
        s.place();
        EXPECT_EQ(l->start, c.expected);
        EXPECT_TRUE(l->locked);
        EXPECT_EQ(l->synced, c.recTime);
        EXPECT_EQ(s.ss.recTimePropagatedLinks.count(l->mediaLink), c.recTime ? 1u : 0u);
        if (c.recTime) {
            EXPECT_FLOAT_EQ(l->synchroCrossRatio, 1.0f);
            EXPECT_TRUE(log.has("[INF] [TRACK PROPAGATE RECTIME] C0102.MP4 track(0,0) pred=C0101.MP4 origPos=" +
                                std::to_string(c.origin) + " -> solvedPos=" + std::to_string(c.expected)));
        }
        EXPECT_EQ(p->start, 1200);
    }
}

// A file seated by its recording time qualifies the next one on the track as its predecessor.
TEST(SynchroPlacement, RecordingTimeSeatsChainAlongATrack)
{
    constexpr int64_t kRecP = 1700000000000;
    Scene s;
    Clip* q = s.clip("C0100.MP4", true, 0, 0, 250);
    Clip* p = s.clip("C0101.MP4", true, 0, 1000, 750, 30.0);
    Clip* l1 = s.clip("C0102.MP4", true, 0, 1750, 750, 30.0);
    Clip* l2 = s.clip("C0103.MP4", true, 0, 2500, 250, 30.0);
    tarvelo::test::PlacerTimeline::file(p)->recTimeMs = kRecP;
    tarvelo::test::PlacerTimeline::file(l1)->recTimeMs = kRecP + 40000;
    tarvelo::test::PlacerTimeline::file(l2)->replacedDateTimeMs = kRecP + 80000;
    s.ss.loadSynchroCaches();
    s.group({{q->mediaLink, 260}, {p->mediaLink, 1200}});
    s.group({{l1->mediaLink, 0}});
    s.group({{l2->mediaLink, 0}});
    s.place();
    EXPECT_EQ(l1->start, 2200);
    EXPECT_EQ(l2->start, 3200);
    EXPECT_EQ(s.ss.recTimePropagatedLinks.size(), 2u);
}

// Of exactly two matched clips on a track, the second takes the first one's displacement when the
// two disagree by 101 to 500 frames; a finished second one only when it follows the first on the
// timeline.
TEST(SynchroPlacement, ShiftCorrection)
{
    struct Case {
        const char* name;
        int64_t deviation;
        bool finished;
        int64_t secondOrigin;
        bool thirdMatched;
        bool corrected;
    };
    const std::vector<Case> cases = {
        {"100 frames apart", 100, false, 1000, false, false},
        {"101 frames apart", 101, false, 1000, false, true},
        {"500 frames apart", -500, false, 1000, false, true},
        {"501 frames apart", 501, false, 1000, false, false},
        {"finished and following the first", 200, true, 262, false, true},
        {"finished and not following the first", 200, true, 1000, false, false},
        {"three matched clips", 200, false, 1000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Clip* first = s.clip("First.MP4", true, 0, 0);
        Clip* second = s.clip("Second.MP4", true, 0, c.secondOrigin);
        Clip* third = c.thirdMatched ? s.clip("Third.MP4", true, 0, 3000) : nullptr;
        Clip* rec = s.clip("Rec.WAV", false, 0, 0, 250, 900.0);
        second->mediaLink->finished = c.finished;
        s.ss.loadSynchroCaches();
        std::vector<std::pair<MediaLink*, int64_t>> members{{first->mediaLink, 40},
                                                            {second->mediaLink, c.secondOrigin + 40 + c.deviation},
                                                            {rec->mediaLink, 0}};
        if (third)
            members.push_back({third->mediaLink, 3040});
        s.group(members);
        LogCapture log;
        s.place();
        EXPECT_EQ(second->start, c.secondOrigin + 40 + (c.corrected ? 0 : c.deviation));
        EXPECT_EQ(log.containing("SHIFT CORRECT").size(), c.corrected ? 1u : 0u);
        if (c.corrected && c.deviation == 101) {
            EXPECT_TRUE(log.has("[INF] [SHIFT CORRECT] Second.MP4 track(0,0) disp=+141 ref=+40 dev=101 gap=0 -> "
                                "pos=1040"));
        }
        EXPECT_EQ(first->start, 40);
    }
}

TEST(SynchroPlacement, TrackPlaceSkipsTheShiftCorrectionAndTheReVote)
{
    Scene s;
    Clip* first = s.clip("First.MP4", true, 0, 0);
    Clip* second = s.clip("Second.MP4", true, 0, 1000);
    s.ss.loadSynchroCaches();
    Group& g = s.group({{first->mediaLink, 40}, {second->mediaLink, 1240}});
    Scene::edge(g, second->mediaLink, first->mediaLink, -1000.0);
    s.ss.trackPlace = true;
    s.place();
    EXPECT_EQ(second->start, 1240);
    s.ss.trackPlace = false;
    s.place();
    EXPECT_EQ(second->start, 1040);  // the re-vote alone already puts it there
}

// A link whose solved value is 0 but whose union or offset moved it is the group's seed: it keeps
// its position, and only the others are re-voted from their edges.
TEST(SynchroPlacement, ReVoteKeepsTheMovedSeed)
{
    Scene s;
    Clip* q = s.clip("Q.MP4", true, 0, 0);
    Clip* a = s.clip("A.MP4", true, 1, 5000);
    Clip* b = s.clip("B.MP4", true, 2, 5100);
    s.ss.loadSynchroCaches();
    s.group({{q->mediaLink, 0}});
    Group& g = s.group({{a->mediaLink, 0}, {b->mediaLink, 100}});
    Scene::edge(g, a->mediaLink, b->mediaLink, 90.0);  // disagrees with the seed by 10 frames
    Scene::edge(g, b->mediaLink, a->mediaLink, -100.0);
    s.unionOf({0, 1});
    s.place();
    EXPECT_EQ(a->start, 5000);
    EXPECT_EQ(b->start, 5100);
}

// The mp3-bed check only reports the handheld's shape; it moves nothing.
TEST(SynchroPlacement, Mp3BedHandheldLine)
{
    struct Case {
        const char* name;
        const char* handheld;
        float handheldScore;
        bool line;
    };
    const std::vector<Case> cases = {
        {"the shape", "Hand.wav", 0.97f, true},
        {"a weak bed record", "Hand.wav", 0.95f, false},
        {"a recorder stem", "REC0001.WAV", 0.97f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Clip* root = s.clip("Root.MP4", true, 0, 0);
        Clip* bed = s.clip("Bed.mp3", false, 0, 0, 250, 3000.0);
        Clip* hand = s.clip(c.handheld, false, 1, 0, 250, 1200.0);
        s.ss.loadSynchroCaches();
        s.group({{root->mediaLink, 10000}, {bed->mediaLink, 0}, {hand->mediaLink, 11000}});
        s.match(bed->mediaLink, root->mediaLink, 10000);
        s.match(bed->mediaLink, hand->mediaLink, 11000, c.handheldScore);
        s.ss.allRecords = &s.records;
        LogCapture log;
        s.place();
        EXPECT_EQ(log.containing("MP3 BED"),
                  c.line ? std::vector<std::string>{"[INF] [MP3 BED HANDHELD] skip pad=+570 — keep MST seat for Re "
                                                    "divoriza parity (Hand.wav via Root.MP4)"}
                         : std::vector<std::string>{});
        EXPECT_EQ(root->start, 10000);
        EXPECT_EQ(bed->start, 0);
        EXPECT_EQ(hand->start, 11000);
    }
}
