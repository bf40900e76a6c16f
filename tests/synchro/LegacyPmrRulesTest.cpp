// The legacy place-match-rules road's own rules on small hand-made timelines: the direct-sync
// rule that turns a match into positions, the post-sync layout, the focus-window words and the
// clip-length clamp.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "classic/MatchClipTable.h"
#include "classic/Matcher.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/PlaceMatchRulesEngine.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/LogCapture.h"
#include "xml/TarveloSync.h"

namespace {

using tarvelo::test::LogCapture;

struct ClipRow {
    const char* name;
    int track;        // audio track
    int start;
    int length;
    int family = 0;   // placed group
    int index = 0;    // remembered place on the track
    int group = 0;    // sync group of the run
};

// A first sequence of audio clips, one media link per clip, a legacy run over it and a cache
// per link for the records.
struct Scene {
    Project project;
    Sequence* seq = nullptr;
    std::vector<Clip*> clips;
    std::vector<MediaLink*> links;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    SynchroSettings settings;
    std::unique_ptr<SynchroEngine> host;
    std::unique_ptr<LegacyPmrRun> run;

    Scene(double fps, const std::vector<ClipRow>& rows, int quality = 3, bool cacheFiles = true)
    {
        seq = project.addSequence("s");
        seq->fps = fps;
        int tracks = 0;
        for (const ClipRow& r : rows)
            tracks = std::max(tracks, r.track + 1);
        for (int i = 0; i < tracks; ++i)
            seq->addAudioTrack();
        for (const ClipRow& r : rows) {
            MediaFile* f = project.addMediaFile(std::string("/m/") + r.name);
            f->hasAudio = true;
            f->durationSeconds = 600.0;
            MediaLink* link = project.linkForFile(f);
            Clip* c = project.addClip(Clip::create(MediaTypeAudio));
            c->name = r.name;
            c->mediaLink = link;
            c->start = r.start;
            c->length = r.length;
            c->out = r.length;
            c->placedGroupId = r.family;
            c->memorizedIndex = r.index;
            seq->audioTracks[size_t(r.track)]->addClip(c, -1);
            clips.push_back(c);
            links.push_back(link);
            caches.push_back(std::make_unique<SynchroCache>(link));
        }
        settings.qualityLevel = quality;
        settings.usePeakCache = cacheFiles;
        host = std::make_unique<SynchroEngine>(settings, &project);
        run = std::make_unique<LegacyPmrRun>(*host, seq);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].group > 0)
                run->groupOf[links[i]] = rows[i].group;
    }

    // A record that puts clip `a`'s media zero `delta` frames after clip `b`'s, written from a's
    // side or from b's.
    MatchTableRecord record(int a, int b, int delta, float grade, bool fromB = false) const
    {
        MatchTableRecord r;
        r.cacheA = caches[size_t(fromB ? b : a)].get();
        r.cacheB = caches[size_t(fromB ? a : b)].get();
        r.rates.precise = int(std::lround((fromB ? -delta : delta) * run->workRate / run->fps));
        r.rates.hasPrecise = 1;
        r.rates.grade = grade;
        r.valid = 1;
        return r;
    }

    std::vector<int> starts() const
    {
        std::vector<int> out;
        for (const Clip* c : clips)
            out.push_back(c->start);
        return out;
    }
    // This road moves clips that an earlier pass locked like any other.
    void lockAll()
    {
        for (Clip* c : clips)
            c->locked = true;
    }

    std::vector<int> groups() const
    {
        std::vector<int> out;
        for (MediaLink* l : links) {
            const auto it = run->groupOf.find(l);
            out.push_back(it == run->groupOf.end() ? 0 : it->second);
        }
        return out;
    }
};

} // namespace

TEST(LegacyDirectSync, MovesMergesOrRejects)
{
    struct Case {
        const char* what;
        double fps;
        std::vector<ClipRow> rows;  // rows[0] is a, rows[1] is b
        int delta;                  // a's media zero this many frames after b's
        float grade;
        bool fromB;
        std::vector<int> starts;
        std::vector<int> groups;
        const char* log;
    };
    const Case cases[] = {
        // One group, within the tolerance (5 frames at 50 fps): a takes a quarter, b the rest.
        {"nudge +5", 50.0, {{"a.wav", 0, 100, 50, 0, 0, 1}, {"b.wav", 1, 200, 50, 1, 0, 1}}, -95, 0.8f, false,
         {101, 196}, {1, 1}, "[ADD DIRECT SYNC apply-grade] a.wav <-> b.wav grade=0.8000 delta=5"},
        {"nudge -5", 50.0, {{"a.wav", 0, 100, 50, 0, 0, 1}, {"b.wav", 1, 200, 50, 1, 0, 1}}, -105, 0.8f, false,
         {99, 204}, {1, 1}, "delta=-5"},
        {"nudge 3 moves only b", 50.0, {{"a.wav", 0, 100, 50, 0, 0, 1}, {"b.wav", 1, 200, 50, 1, 0, 1}}, -97,
         0.8f, false, {100, 197}, {1, 1}, "delta=3"},
        {"one group, too far apart", 50.0, {{"a.wav", 0, 100, 50, 0, 0, 1}, {"b.wav", 1, 200, 50, 1, 0, 1}}, -94,
         0.8f, false, {100, 200}, {1, 1}, "[ADD DIRECT SYNC reject:same-group-delta] a.wav <-> b.wav"},
        // Two loose links on different tracks: a moves, both join one new group.
        {"merge", 25.0, {{"a.wav", 0, 0, 100}, {"b.wav", 1, 300, 100, 1}}, 40, 0.55f, false, {340, 300}, {1, 1},
         "[ADD DIRECT SYNC] a.wav <-> b.wav grade=0.5500 delta=340"},
        {"record from b's side", 25.0, {{"a.wav", 0, 0, 100}, {"b.wav", 1, 300, 100, 1}}, 40, 0.7f, true,
         {340, 300}, {1, 1}, "delta=340"},
        // A third clip on a's track would be overlapped: both loose links lose their new groups.
        {"overlap on a shared track", 25.0,
         {{"a.wav", 0, 0, 100}, {"b.wav", 1, 300, 100, 1, 0, 5}, {"y.wav", 0, 350, 100, 1, 1, 5}}, 40, 0.8f, false,
         {0, 300, 350}, {0, 5, 5}, "[ADD DIRECT SYNC reject:union-overlap] a.wav <-> b.wav"},
        // a stood before y on their track; the match would seat it after y. A low grade keeps
        // the placer's order; a high one keeps it only inside one placed family.
        {"low grade keeps track order", 25.0,
         {{"a.wav", 0, 0, 100, 3, 0}, {"b.wav", 1, 300, 100, 1, 0, 5}, {"y.wav", 0, 100, 100, 1, 1, 5}}, 200, 0.55f,
         false, {0, 300, 100}, {0, 5, 5}, "reject:union-overlap"},
        {"high grade, other family", 25.0,
         {{"a.wav", 0, 0, 100, 3, 0}, {"b.wav", 1, 300, 100, 1, 0, 5}, {"y.wav", 0, 100, 100, 1, 1, 5}}, 200, 0.8f,
         false, {500, 300, 100}, {1, 1, 1}, "[ADD DIRECT SYNC apply-grade] a.wav <-> b.wav"},
        {"high grade, same family", 25.0,
         {{"a.wav", 0, 0, 100, 1, 0}, {"b.wav", 1, 300, 100, 1, 0, 5}, {"y.wav", 0, 100, 100, 1, 1, 5}}, 200, 0.8f,
         false, {0, 300, 100}, {0, 5, 5}, "reject:union-overlap"},
        // Group 7 stands after a on a's track and before b on b's: a and b may not join.
        {"third group between them", 25.0,
         {{"a.wav", 0, 0, 100, 1, 0}, {"b.wav", 1, 900, 100, 1, 5}, {"z0.wav", 0, 200, 100, 1, 1, 7},
          {"z1.wav", 1, 200, 100, 1, 1, 7}},
         0, 0.8f, false, {0, 900, 200, 200}, {0, 0, 7, 7}, "[ADD DIRECT SYNC reject:third-group-cross]"},
    };
    for (const Case& c : cases) {
        for (const bool locked : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (locked ? ", every clip locked" : ""));
            Scene s(c.fps, c.rows);
            if (locked)
                s.lockAll();
            LogCapture log;
            s.run->addDirectSync(s.links[0], s.links[1], s.record(0, 1, c.delta, c.grade, c.fromB));
            EXPECT_EQ(s.starts(), c.starts);
            EXPECT_EQ(s.groups(), c.groups);
            EXPECT_TRUE(log.contains(c.log)) << (log.lines().empty() ? "" : log.lines().back());
            EXPECT_FALSE(log.contains("refused"));
            const bool applied = std::string(c.log).find("reject") == std::string::npos;
            EXPECT_EQ(s.run->appliedPairs.size(), applied ? 1u : 0u);
            EXPECT_EQ(s.clips[0]->synced, applied);
            EXPECT_EQ((s.clips[1]->placeFlags & Clip::kSyncedBySound) != 0, applied);
            if (applied) {
                EXPECT_FLOAT_EQ(s.clips[0]->synchroCrossRatio, c.grade);
            }
        }
    }
}

TEST(LegacyDirectSync, OffsetComesFromThePreciseShiftElseTheRefineElseTheRoughOne)
{
    struct Case {
        const char* what;
        uint8_t hasPrecise;
        int precise;
        float refineRate;
        int refineShift;
        int roughShift;
        int startA;  // b stays at 300
    };
    // 25 fps, 11025 Hz, hop 220: 1000 words are 498.866 frames.
    const Case cases[] = {
        {"precise flag with a zero shift", 1, 0, 0.9f, 1000, 2000, 300},
        {"precise shift without the flag", 0, 4410, 0.9f, 1000, 2000, 310},
        {"refine shift", 0, 0, 0.9f, 1000, 2000, 799},
        {"rough shift", 0, 0, 0.0f, 1000, 2000, 1298},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(25.0, {{"a.wav", 0, 0, 100}, {"b.wav", 1, 300, 100, 1}});
        MatchTableRecord r = s.record(0, 1, 0, 0.8f);
        r.rates.hasPrecise = c.hasPrecise;
        r.rates.precise = c.precise;
        r.rates.refineRate = c.refineRate;
        r.rates.refineShift = c.refineShift;
        r.rates.roughShift = c.roughShift;
        s.run->addDirectSync(s.links[0], s.links[1], r);
        EXPECT_EQ(s.clips[0]->start, c.startA);
    }
}

TEST(LegacyDirectSync, TrimmedClipsMeetAtTheirMediaZero)
{
    // a shows its media from frame 50 on: its media zero sits 50 frames before its start.
    Scene s(25.0, {{"a.wav", 0, 0, 100}, {"b.wav", 1, 300, 100, 1}});
    s.clips[0]->in = 50;
    s.run->addDirectSync(s.links[0], s.links[1], s.record(0, 1, 40, 0.8f));
    EXPECT_EQ(s.clips[0]->start - s.clips[0]->in, 340);
}

TEST(LegacyDirectSync, IgnoredPairsAndCoverage)
{
    Scene s(25.0, {{"a.wav", 0, 0, 200}, {"b.wav", 1, 300, 100, 1}, {"c.wav", 2, 0, 100, 2}});
    LogCapture log;
    // A blocked link or a pair with itself is ignored without a word.
    s.run->blockedLinks.insert(s.links[2]);
    s.run->addDirectSync(s.links[0], s.links[2], s.record(0, 2, 0, 0.9f));
    s.run->addDirectSync(s.links[0], s.links[0], s.record(0, 0, 0, 0.9f));
    EXPECT_TRUE(log.lines().empty());

    // a (200 frames) lands half over b (100 frames): a is half covered on b's track, b wholly on a's.
    s.run->addDirectSync(s.links[0], s.links[1], s.record(0, 1, -100, 0.9f));
    EXPECT_EQ(s.clips[0]->start, 200);
    EXPECT_FLOAT_EQ(s.run->trackCoverage[s.links[0]][1001], 0.5f);
    EXPECT_FLOAT_EQ(s.run->trackCoverage[s.links[1]][1000], 1.0f);
    EXPECT_TRUE(s.run->coveredOn(s.links[0], 1001));   // quality 3: any coverage counts
    EXPECT_TRUE(s.run->coveredOn(s.links[1], 1000));

    // The same pair again is ignored.
    log.clear();
    s.run->addDirectSync(s.links[1], s.links[0], s.record(1, 0, 7, 0.9f));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(s.clips[0]->start, 200);

    // Accepted without any common stretch: synced, but no coverage.
    Scene apart(25.0, {{"a.wav", 0, 0, 100}, {"b.wav", 1, 300, 100, 1}});
    apart.run->addDirectSync(apart.links[0], apart.links[1], apart.record(0, 1, 500, 0.9f));
    EXPECT_TRUE(apart.clips[0]->synced);
    EXPECT_TRUE(apart.run->trackCoverage.empty());

    // At quality 4 a half cover is not enough to stop comparing on that track.
    Scene q4(25.0, {{"a.wav", 0, 0, 200}, {"b.wav", 1, 300, 100, 1}}, 4);
    q4.run->addDirectSync(q4.links[0], q4.links[1], q4.record(0, 1, -100, 0.9f));
    EXPECT_FALSE(q4.run->coveredOn(q4.links[0], 1001));
    EXPECT_TRUE(q4.run->coveredOn(q4.links[1], 1000));
}

namespace {

struct LayoutRow {
    const char* name;
    int track;
    int start;
    int length;
    int memStart = -1;   // remembered start
    int xmlStart = -1;   // as read
    int index = 0;       // remembered place on the track
    bool synced = false;
    int group = 0;
    int prev = -1;       // row of the remembered previous clip
    int next = -1;       // row of the remembered next clip
};

void buildLayout(Scene& s, const std::vector<LayoutRow>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        Clip* c = s.clips[i];
        const LayoutRow& r = rows[i];
        c->memorizedStart = r.memStart;
        c->xmlStart = r.xmlStart;
        c->memorizedIndex = r.index;
        if (r.synced)
            c->placeFlags |= Clip::kSyncedBySound;
        if (r.group > 0)
            s.run->groupOf[s.links[i]] = r.group;
        c->prevOnTrack = r.prev >= 0 ? s.clips[size_t(r.prev)] : nullptr;
        c->nextOnTrack = r.next >= 0 ? s.clips[size_t(r.next)] : nullptr;
    }
}

std::vector<ClipRow> clipRows(const std::vector<LayoutRow>& rows)
{
    std::vector<ClipRow> out;
    for (const LayoutRow& r : rows)
        out.push_back(ClipRow{r.name, r.track, r.start, r.length});
    return out;
}

} // namespace

TEST(LegacyLayout, GroupsNeighboursOverlapsAndHoles)
{
    struct Case {
        const char* what;
        std::vector<LayoutRow> rows;
        std::vector<int> starts;
        std::vector<std::string> holeLines;  // every hole line, in order
    };
    const Case cases[] = {
        // Remembered 500 and 100: the group of 100 comes first, the other follows its end.
        {"groups in remembered order",
         {{"g1a.wav", 0, 0, 300, 500, -1, 0, true, 1}, {"g1b.wav", 1, 0, 300, 500, -1, 0, true, 1},
          {"g2a.wav", 2, 0, 200, 100, -1, 0, true, 2}},
         {200, 200, 0},
         {}},
        {"a later group that starts after the earlier one ends stays",
         {{"g1a.wav", 0, 400, 100, 500, -1, 0, true, 1}, {"g2a.wav", 1, 0, 200, 100, -1, 0, true, 2}},
         {200, 0},
         {"[INF] [CLOSE HOLES] close hole 200 frames at 200"}},
        // No remembered start: the as-read start orders, then the current one.
        {"as-read start, then current start",
         {{"g1.wav", 0, 0, 100, -1, 900, 0, true, 1}, {"g2.wav", 1, 50, 100, -1, -1, 0, true, 2}},
         {150, 50},
         {}},
        // An unmatched clip whose synced next neighbour starts too early for it stays.
        {"would start before zero",
         {{"loose.wav", 0, 100, 300, -1, -1, 0, false, 0, -1, 1}, {"sync.wav", 0, 200, 100, -1, -1, 1, true, 3},
          {"mate.wav", 1, 200, 100, -1, -1, 0, true, 3}},
         {100, 400, 200},
         {}},
        {"ends where its synced next neighbour starts",
         {{"loose.wav", 0, 0, 100, -1, -1, 0, false, 0, -1, 1}, {"sync.wav", 0, 500, 100, -1, -1, 1, true, 3},
          {"mate.wav", 1, 500, 100, -1, -1, 0, true, 3}},
         {400, 500, 500},
         {}},
        // Behind a synced previous clip: pushed later only.
        {"pushed after its previous clip",
         {{"sync.wav", 0, 0, 300, -1, -1, 0, true, 3}, {"loose.wav", 0, 100, 100, -1, -1, 1, false, 0, 0},
          {"mate.wav", 1, 0, 300, -1, -1, 0, true, 3}},
         {0, 300, 0},
         {}},
        {"never pulled earlier",
         {{"sync.wav", 0, 0, 300, -1, -1, 0, true, 3}, {"loose.wav", 0, 350, 100, -1, -1, 1, false, 0, 0},
          {"mate.wav", 1, 0, 300, -1, -1, 0, true, 3}},
         {0, 300, 0},
         {"[INF] [CLOSE HOLES] close hole 50 frames at 300"}},
        // Overlap on a track: the unmatched clip gives way to the left when it can...
        {"unmatched clip moves left",
         {{"loose.wav", 0, 250, 100}, {"sync.wav", 0, 300, 100, -1, -1, 1, true, 3},
          {"mate.wav", 1, 200, 200, -1, -1, 0, true, 3}},
         {200, 300, 200},
         {}},
        // ...else the synced clip moves right.
        {"synced clip moves right",
         {{"loose.wav", 0, 0, 100}, {"sync.wav", 0, 50, 100, -1, -1, 1, true, 3},
          {"mate.wav", 1, 0, 300, -1, -1, 0, true, 3}},
         {0, 100, 0},
         {}},
        // Two unmatched clips out of their remembered order on one track: the later one follows.
        {"remembered order on a track",
         {{"a.wav", 0, 200, 100, -1, -1, 0}, {"b.wav", 0, 100, 100, -1, -1, 1}},
         {200, 300},
         {}},
        {"touching blocks are one", {{"a.wav", 0, 0, 100}, {"b.wav", 1, 100, 100}}, {0, 100}, {}},
        {"leading space stays",
         {{"a.wav", 0, 1000, 100}, {"b.wav", 1, 1200, 100}},
         {1000, 1100},
         {"[INF] [CLOSE HOLES] close hole 100 frames at 1100"}},
    };
    for (const Case& c : cases) {
        for (const bool locked : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (locked ? ", every clip locked" : ""));
            Scene s(25.0, clipRows(c.rows));
            buildLayout(s, c.rows);
            if (locked)
                s.lockAll();
            LogCapture log;
            s.run->layout();
            EXPECT_EQ(s.starts(), c.starts);
            EXPECT_EQ(log.containing("[CLOSE HOLES]"), c.holeLines);
            EXPECT_FALSE(log.contains("refused"));
            for (size_t i = 0; i < c.rows.size(); ++i)
                EXPECT_EQ(s.clips[i]->analysedNotSynced, !c.rows[i].synced) << c.rows[i].name;
        }
    }
}

TEST(LegacyLayout, EmptyTracksGo)
{
    {
        Scene s(25.0, {{"a.wav", 2, 0, 100}});
        s.seq->addVideoTrack();
        s.seq->addVideoTrack();
        LogCapture log;
        s.run->layout();
        EXPECT_TRUE(s.seq->videoTracks.empty());
        ASSERT_EQ(s.seq->audioTracks.size(), 1u);
        EXPECT_EQ(s.seq->audioTracks[0]->clips.front(), s.clips[0]);
    }
    {
        Scene s(25.0, {});
        s.seq->addAudioTrack();
        s.seq->addVideoTrack();
        LogCapture log;
        s.run->layout();
        EXPECT_TRUE(s.seq->audioTracks.empty());
        EXPECT_TRUE(s.seq->videoTracks.empty());
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(LegacyWindow, WordsCountFromMediaZeroInFloatingPoint)
{
    struct Case {
        const char* what;
        double fps;
        int start;
        int in;
        int from;
        int to;
        int words;
        SpanT<int> span;
    };
    // 11025 Hz, hop 220: 50.11 words a second.
    const Case cases[] = {
        // 1000 frames at 23.976 fps are 41.708 s: word 2090.1 (truncating the rate to 23 gives 2178).
        {"ntsc rate", 24000.0 / 1001.0, 0, 0, 1000, 1048, 100000, {2090, 2191}},
        {"clip start is not media zero", 25.0, 500, 100, 1000, 1050, 100000, {1202, 1303}},
        {"window before the media", 25.0, 500, 0, 400, 520, 100000, {0, 41}},
        {"window past the last word", 25.0, 0, 0, 1000, 1100, 2050, {2004, 2050}},
        {"window wholly past the last word", 25.0, 0, 0, 5000, 5050, 2050, {2049, 2050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(c.fps, {{"a.wav", 0, c.start, 5000}});
        s.clips[0]->in = c.in;
        const SpanT<int> span = s.run->windowWords(s.links[0], c.from, c.to, c.words);
        EXPECT_EQ(span.start, c.span.start);
        EXPECT_EQ(span.end, c.span.end);
    }
}

TEST(LegacyClamp, OnlyClipsThatRunPastTheirMediaAreShortened)
{
    struct Case {
        const char* what;
        double seconds;
        int in;
        int length;
        int newLength;
        bool logged;
    };
    const Case cases[] = {
        {"fits", 12.0, 0, 300, 300, false},
        {"shorter than its media, a trim", 12.0, 50, 100, 100, false},
        {"runs past", 10.0, 0, 300, 250, true},
        {"runs past after its in point", 10.0, 100, 300, 150, true},
        {"within half a frame", 11.99, 0, 300, 300, false},
        {"in point past the media", 10.0, 300, 100, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(25.0, {{"a.wav", 0, 0, c.length}});
        s.clips[0]->in = c.in;
        s.clips[0]->out = c.in + c.length;
        s.clips[0]->sourceDuration = 1000;
        s.links[0]->mediaFile->durationSeconds = c.seconds;
        LogCapture log;
        legacyClampClipLengths(s.seq, 25.0);
        EXPECT_EQ(s.clips[0]->length, c.newLength);
        EXPECT_EQ(s.clips[0]->in, c.in);
        EXPECT_EQ(s.clips[0]->out, c.in + c.newLength);
        EXPECT_EQ(log.contains("PLACE_MATCH_RULES: verifyCorrectness a.wav dur "), c.logged);
    }
}

namespace {

// A scene whose matcher already holds the given records; its caches are unformed, so a round
// compares nothing new.
struct RoundScene : Scene {
    RoundScene(const std::vector<ClipRow>& rows, int quality) : Scene(25.0, rows, quality, false)
    {
        host->matcher = std::make_unique<Matcher>(host->matcherSettings, &host->formerSettings);
        for (auto& c : caches)
            host->caches.push_back(std::move(c));
    }
    void addRecord(int a, int b, int delta, float grade)
    {
        MatchTableRecord r;
        r.cacheA = host->caches[size_t(a)].get();
        r.cacheB = host->caches[size_t(b)].get();
        r.rates.precise = int(std::lround(delta * run->workRate / run->fps));
        r.rates.hasPrecise = 1;
        r.rates.grade = grade;
        r.valid = 1;
        host->matcher->table.addRecord(r);
    }
};

} // namespace

TEST(LegacyRounds, OnlyFamiliesOnDifferentTracksAreSearched)
{
    // c's family sits on a's track: their match is never taken, however good.
    RoundScene s({{"a.wav", 0, 0, 100, 0}, {"b.wav", 1, 300, 100, 1}, {"c.wav", 0, 500, 100, 2}}, 3);
    s.addRecord(0, 1, 0, 0.8f);
    s.addRecord(0, 2, 200, 0.95f);
    s.run->wrapAndBlock();
    LogCapture log;
    ASSERT_TRUE(s.run->iterate());
    EXPECT_EQ(s.groups(), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(s.starts(), (std::vector<int>{300, 300, 500}));
    EXPECT_EQ(log.containing("[ADD DIRECT SYNC").size(), 1u);
    EXPECT_EQ(s.run->attemptedPairs.size(), 1u);

    // Every clip of one family: no pair is searched and no group forms.
    RoundScene one({{"a.wav", 0, 0, 100, 4}, {"b.wav", 1, 300, 100, 4}}, 3);
    one.addRecord(0, 1, 0, 0.9f);
    one.run->wrapAndBlock();
    LogCapture quiet;
    ASSERT_TRUE(one.run->iterate());
    EXPECT_TRUE(one.run->groupOf.empty());
    EXPECT_FALSE(quiet.contains("[ADD DIRECT SYNC"));
}

TEST(LegacyRounds, FinishingAndTheRoundLoop)
{
    struct Case {
        const char* what;
        int quality;
        int rounds;       // "[PLACE_MATCH_RULES ITER n] REMAIN" lines
        int finished;
        int hangLines;
    };
    // b has no record with c and cannot get one (caches unformed), so it keeps c unfinished
    // at qualities that do not trust synced clips.
    const Case cases[] = {
        {"quality 1 trusts synced clips and runs once", 1, 1, 3, 0},
        {"quality 2 stops after two rounds", 2, 2, 1, 1},
        {"quality 4 stops after five rounds without progress", 4, 6, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoundScene s({{"a.wav", 0, 0, 100, 0}, {"b.wav", 1, 300, 100, 1}, {"c.wav", 2, 0, 100, 2}}, c.quality);
        s.addRecord(0, 1, 0, 0.8f);
        s.addRecord(0, 2, 0, 0.3f);
        s.run->wrapAndBlock();
        LogCapture log;
        ASSERT_TRUE(s.run->iterateAll());
        EXPECT_EQ(int(log.containing("] REMAIN=").size()), c.rounds);
        EXPECT_EQ(int(log.containing(" FINISHED").size()), c.finished);
        EXPECT_EQ(int(log.containing("DETECTED HANG-UP").size()), c.hangLines);
    }
}

TEST(LegacyRounds, CancelStopsTheRounds)
{
    RoundScene s({{"a.wav", 0, 0, 100, 0}, {"b.wav", 1, 300, 100, 1}}, 4);
    s.run->wrapAndBlock();
    TarveloSync::requestCancel();
    const bool finished = s.run->iterateAll();
    TarveloSync::clearCancel();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(s.run->groupOf.empty());
}

TEST(LegacyRunValues, FromRateAndQuality)
{
    struct Case {
        double fps;
        int quality;
        double runFps;
        int tolerance;
        int focus;
        int minOverlap;
        bool trust;
        bool singleCover;
        int maxIterations;
    };
    const Case cases[] = {
        {0.0, 0, 24.0, 2, 48, 62, true, false, 1},
        {25.0, 1, 25.0, 3, 50, 65, true, false, 1},
        {24000.0 / 1001.0, 2, 24000.0 / 1001.0, 2, 48, 62, false, true, 2},
        {50.0, 3, 50.0, 5, 100, 130, false, true, 999},
        {5.0, 4, 5.0, 1, 10, 13, false, false, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " q" + std::to_string(c.quality));
        Scene s(c.fps, {}, c.quality);
        EXPECT_DOUBLE_EQ(s.run->fps, c.runFps);
        EXPECT_EQ(s.run->toleranceFrames, c.tolerance);
        EXPECT_EQ(s.run->focusWindowFrames, c.focus);
        EXPECT_EQ(s.run->minOverlapFrames, c.minOverlap);
        EXPECT_EQ(s.run->trustSyncedClips, c.trust);
        EXPECT_EQ(s.run->singleCoverMode, c.singleCover);
        EXPECT_EQ(s.run->maxIterations, c.maxIterations);
        EXPECT_EQ(s.run->hopSamples, 220);
        EXPECT_DOUBLE_EQ(s.run->workRate, 11025.0);
    }
}

TEST(LegacyBlocking, NoAudioOrShortMediaTakesNoPart)
{
    struct Case {
        double seconds;
        bool audio;
        bool blocked;
        bool halfBlocked;
    };
    const Case cases[] = {
        {600.0, false, true, false}, {2.5999, true, true, false}, {2.6, true, false, true},
        {2.9999, true, false, true}, {3.0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + (c.audio ? " audio" : " silent"));
        Scene s(25.0, {{"a.wav", 0, 0, 100}});
        s.links[0]->mediaFile->durationSeconds = c.seconds;
        s.links[0]->mediaFile->hasAudio = c.audio;
        s.run->wrapAndBlock();
        ASSERT_EQ(s.host->synchroClips.size(), 1u);
        EXPECT_EQ(s.run->synchroClipOf.at(s.links[0]), s.host->synchroClips[0].get());
        EXPECT_EQ(s.run->blockedLinks.count(s.links[0]), c.blocked ? 1u : 0u);
        EXPECT_EQ(s.run->halfBlockedLinks.count(s.links[0]), c.halfBlocked ? 1u : 0u);
        EXPECT_EQ(s.run->unfinishedCount(), c.blocked ? 0 : 1);
    }
}
