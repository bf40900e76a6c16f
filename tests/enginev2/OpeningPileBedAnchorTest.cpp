/*
 * Checks applyOpeningPileBedAnchor, which seats an mp3 bed at the end of an opening pile of
 * cameras and shifts recorders and later cameras to keep a partner at its gap from the bed. Each
 * test builds a small timeline in a Shoot, edits its clips, records or anchors, runs the pass,
 * then compares link origins, sync flags and the logged summary line. The anchors are a snapshot
 * taken while the timeline is built, so a link added afterwards needs its own anchor, while
 * erasing one hides a link whose clips stay in place. Table-driven tests probe each limit from
 * both sides.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "OpeningPileFixture.h"
#include "enginev2/OpeningPileBedAnchor.h"
#include "enginev2/V2LinkClips.h"
#include "model/Clip.h"
#include "support/LogCapture.h"

using namespace engine_v2;
using tarvelo::test::buildOpeningPile;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using tarvelo::test::OpeningPile;
using tarvelo::test::OpeningPileLayout;

namespace {

constexpr int kHop = 220;
// The closing bracket is left out on purpose of matching: the tag then finds both the "ANCHOR]"
// summary and the "ANCHOR SKIP]" line.
const char* const kTag = "[V2 OPENING PILE BED ANCHOR";

struct Shoot : IterativeShoot {
    // The base is constructed before the pile member, so buildOpeningPile can already add media
    // and clips to this shoot.
    explicit Shoot(const OpeningPileLayout& layout = {}) : pile(buildOpeningPile(*this, layout)) {}

    bool run() { return applyOpeningPileBedAnchor(sequence, 4, records, pile.anchors, kHop, kFps, kRate); }

    // Rebuilds the link index on each call, so it reads positions as they are now, before or after
    // the run. LLONG_MIN stands for a link without clips, because 0 is a real origin here
    // (camA's).
    int64_t origin(MediaLink* link) const { return buildLinkClips(sequence).originOr(link, LLONG_MIN); }

    // Every link's origin, in media-file order.
    std::vector<int64_t> origins() const
    {
        const LinkClips links = buildLinkClips(sequence);
        std::vector<int64_t> out;
        for (const auto& [link, o] : links.origin)
            out.push_back(o);
        return out;
    }

    // One clip that is unsynced, flagged analysedNotSynced or below a ratio of 1 fails the whole
    // link. A link without clips fails too, so a lost clip cannot pass as synced.
    bool allSynced(MediaLink* link) const
    {
        const LinkClips links = buildLinkClips(sequence);
        for (const Clip* clip : links.of(link))
            if (!clip->synced || clip->analysedNotSynced || clip->synchroCrossRatio < 1.0f)
                return false;
        return !links.of(link).empty();
    }
    // Looks at the synced flag alone and, unlike allSynced, holds for a link without clips; the
    // tests pair it with an origin check.
    bool noneSynced(MediaLink* link) const
    {
        const LinkClips links = buildLinkClips(sequence);
        for (const Clip* clip : links.of(link))
            if (clip->synced)
                return false;
        return true;
    }

    // The index holds pointers to the sequence's own clips, so the flag outlasts the temporary
    // index. clipIndex must be below the link's clip count.
    void lock(MediaLink* link, size_t clipIndex = 0) { buildLinkClips(sequence).of(link)[clipIndex]->locked = true; }

    OpeningPile pile;
};

// The deltas print with a sign even when zero or positive, so a partner that stays put reads
// "zoomDelta=+0". The bed's name is fixed because each expected summary concerns music.mp3.
std::string summary(long long pileEnd, long long mp3Delta, long long zoomDelta, long long gap)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "[INF] [V2 OPENING PILE BED ANCHOR] pileEnd=%lld mp3=music.mp3 mp3Delta=%+lld zoomDelta=%+lld gap=%lld",
                  pileEnd, mp3Delta, zoomDelta, gap);
    return line;
}

}  // namespace

// The bed goes from 200 to 1800, a delta of 1600. The recorder belongs at 1800 + 600 = 2400 and
// started at 700, so it moves by 1700, and the later camera takes the same 1700.
TEST(OpeningPileBedAnchor, SeatsBedAtPileEndAndCarriesPartnerWithCamerasAndRecorders)
{
    Shoot shoot;
    const OpeningPile& p = shoot.pile;
    Clip* laterTake = shoot.audioClip(6, p.recorder, 50000, 4000, 100);  // moves with its link
    LogCapture log;

    ASSERT_TRUE(shoot.run());

    EXPECT_EQ(log.containing(kTag), std::vector<std::string>{summary(1800, 1600, 1700, 600)});
    EXPECT_EQ(shoot.origin(p.bed), 1800);
    EXPECT_EQ(shoot.origin(p.recorder), 1800 + 600);
    EXPECT_EQ(shoot.origin(p.laterCam), 3000 + 1700);
    // The pile, the second mp3 and the short audio file that is no recorder stay.
    EXPECT_EQ(shoot.origin(p.camA), 0);
    EXPECT_EQ(shoot.origin(p.camB), 800);
    EXPECT_EQ(shoot.origin(p.otherBed), 5000);
    EXPECT_EQ(shoot.origin(p.roomTone), 2500);

    for (MediaLink* moved : {p.bed, p.recorder, p.laterCam})
        EXPECT_TRUE(shoot.allSynced(moved)) << moved->mediaFile->fileName;
    for (MediaLink* stayed : {p.camA, p.camB, p.otherBed, p.roomTone})
        EXPECT_TRUE(shoot.noneSynced(stayed)) << stayed->mediaFile->fileName;

    // Track 0 held camA then laterCam; both clips of every moved link sit where it went.
    const auto& videoTrack = shoot.sequence->videoTracks[0]->clips;
    ASSERT_EQ(videoTrack.size(), 2u);
    EXPECT_EQ(videoTrack[1]->start, 4700);
    EXPECT_EQ(shoot.sequence->audioTracks[0]->clips[1]->start, 4700);
    EXPECT_EQ(laterTake->start, 51700);
    // The duration has to follow the move: the late take now ends at 51700 + 100, beyond the
    // recorder's first clip, which ends at 2400 + 45000 = 47400.
    EXPECT_EQ(shoot.sequence->duration, 51800);
}

TEST(OpeningPileBedAnchor, EntryConditions)
{
    struct Case {
        const char* what;
        OpeningPileLayout layout;
        std::function<void(Shoot&)> edit;  // after building
        long long pileEnd;                 // where the bed lands; 0 when the pass declines
        const char* line = nullptr;        // the one line of a declining pass, or none
    };
    // Starts from the default layout, so a row states just the fields it changes.
    const auto layout = [](auto change) {
        OpeningPileLayout l;
        change(l);
        return l;
    };
    const auto none = [](Shoot&) {};
    // The pile end is camB's origin plus its length, so 800 + 699 gives 1499. Ends from 1500 to
    // 8000 are accepted, a second camera counts up to origin 1500, and the first must start by
    // frame 48. The bed must lie more than 24 frames ahead of the end: 1775 is 25 before 1800 and
    // moves, 1776 does not. Rows that shift camB to about 1500 lengthen camA to 2000, so that a
    // pile of camA alone would not be turned down for its end.
    const std::vector<Case> cases = {
        {"the fixture", {}, none, 1800},
        {"no mp3 bed among the anchors", {},
         [](Shoot& s) {
             // Both mp3 links leave the anchors, so neither can serve as the bed.
             s.pile.anchors.erase(s.pile.bed);
             s.pile.anchors.erase(s.pile.otherBed);
         },
         0},
        {"no recorder-like audio-only link", {}, [](Shoot& s) { s.pile.anchors.erase(s.pile.recorder); }, 0},
        {"one video link", {},
         [](Shoot& s) {
             // Leaves camA as the one video link; the next row drops laterCam alone and shows that
             // two suffice.
             s.pile.anchors.erase(s.pile.camB);
             s.pile.anchors.erase(s.pile.laterCam);
         },
         0},
        {"two video links are enough", {}, [](Shoot& s) { s.pile.anchors.erase(s.pile.laterCam); }, 1800},
        {"pile ends at 1499", layout([](auto& l) { l.camBLength = 699; }), none, 0},
        {"pile ends at 1500", layout([](auto& l) { l.camBLength = 700; }), none, 1500},
        {"second camera after 1500: a pile of one",
         layout([](auto& l) { l.camBOrigin = 1501, l.camALength = 2000; }), none, 0},
        {"second camera at 1500", layout([](auto& l) { l.camBOrigin = 1500, l.camALength = 2000; }), none, 2500},
        {"second camera on an audio track only: a pile of one", {},
         [](Shoot& s) { s.sequence->videoTracks[1]->removeAllClips(); }, 0},
        {"pile ends at 8001", layout([](auto& l) { l.camBLength = 7201; }), none, 0,
         "[INF] [V2 OPENING PILE BED ANCHOR SKIP] pileEnd=8001 exceeds short-pile cap 8000"},
        {"pile ends at 8000", layout([](auto& l) { l.camBLength = 7200; }), none, 8000},
        {"no pile camera by frame 48", layout([](auto& l) { l.camAStart = 49; }), none, 0},
        {"first pile camera at frame 48", layout([](auto& l) { l.camAStart = 48; }), none, 1800},
        {"bed 24 before the pile end", layout([](auto& l) { l.bedStart = 1776; }), none, 0},
        {"bed at the pile end", layout([](auto& l) { l.bedStart = 1800; }), none, 0},
        {"bed 25 before the pile end", layout([](auto& l) { l.bedStart = 1775; }), none, 1800},
        {"bed without a clip", {},
         [](Shoot& s) { buildLinkClips(s.sequence).of(s.pile.bed)[0]->mediaLink = nullptr; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shoot shoot(c.layout);
        c.edit(shoot);
        // Taken after the edit, so that the comparison below shows what the pass did and not what
        // the row changed.
        const std::vector<int64_t> before = shoot.origins();
        LogCapture log;
        EXPECT_EQ(shoot.run(), c.pileEnd != 0);
        const std::vector<std::string> lines = log.containing(kTag);
        if (c.pileEnd != 0) {
            ASSERT_EQ(lines.size(), 1u);
            const std::string head = "[INF] [V2 OPENING PILE BED ANCHOR] pileEnd=" + std::to_string(c.pileEnd) + " ";
            // Tests for a prefix, since the deltas differ by row. The trailing space in head keeps
            // 1800 from matching a longer number such as 18000.
            EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
            EXPECT_EQ(shoot.origin(shoot.pile.bed), c.pileEnd);
            continue;
        }
        EXPECT_EQ(shoot.origins(), before);
        // A row without a line demands an empty log, not merely one without the tag; of the
        // declining rows, just the one over the cap reports itself.
        if (c.line)
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    }
}

// Records and anchors are complete here, so the null sequence alone decides the result.
TEST(OpeningPileBedAnchor, NullSequence)
{
    Shoot shoot;
    EXPECT_FALSE(applyOpeningPileBedAnchor(nullptr, 4, shoot.records, shoot.pile.anchors, kHop, 25.0, 11025.0));
}

// Which record names the bed partner and which shift or origin distance sets the gap. The
// bed sits at 200 and the pile ends at 1800.
TEST(OpeningPileBedAnchor, PartnerAndGap)
{
    // Rows name their links by enum because the MediaLink pointers exist only once each case has
    // built its shoot.
    enum Target { Recorder, RoomTone, LaterCam };
    struct Rec {
        Target target;
        float grade;
        long long shift;
        bool valid = true;
        bool bedSecond = false;  // the bed is side b of the record
    };
    struct Case {
        const char* what;
        std::vector<Rec> records;
        int recorderStart;
        bool partnered;
        long long gap;
    };
    // A shift counts by size from 400 to 800, otherwise the gap stays at 530. The distance between
    // the bed's origin and the recorder's can then widen the gap, up to 800, but not narrow it:
    // start 900 is 700 from the bed, which beats a shift of 450. Start 1500 is 1300 away and out
    // of range, which isolates the shift. A partner needs a valid record of grade 0.8 or more, and
    // a later record replaces an earlier one unless its grade is lower.
    const std::vector<Case> cases = {
        {"no record", {}, 700, false, 530},
        {"shift 600", {{Recorder, 0.9f, 600}}, 700, true, 600},
        {"shift -600 counts by its size", {{Recorder, 0.9f, -600}}, 700, true, 600},
        {"bed on side b", {{Recorder, 0.9f, 650, true, true}}, 700, true, 650},
        {"shift 400", {{Recorder, 0.9f, 400}}, 1500, true, 400},
        {"shift 800", {{Recorder, 0.9f, 800}}, 1500, true, 800},
        {"shift 399 is out, gap stays 530", {{Recorder, 0.9f, 399}}, 1500, true, 530},
        {"shift 801 is out, gap stays 530", {{Recorder, 0.9f, 801}}, 1500, true, 530},
        {"origins 700 apart widen the gap", {{Recorder, 0.9f, 450}}, 900, true, 700},
        {"origins 500 apart do not narrow it", {{Recorder, 0.9f, 750}}, 700, true, 750},
        {"origins 400 apart do not narrow the default", {{Recorder, 0.9f, 1000}}, 600, true, 530},
        {"origins 800 apart, shift out of range", {{Recorder, 0.9f, 1000}}, 1000, true, 800},
        {"origins 801 apart count for nothing", {{Recorder, 0.9f, 1000}}, 1001, true, 530},
        {"grade 0.8 names the partner", {{Recorder, 0.8f, 600}}, 700, true, 600},
        {"grade 0.79 does not", {{Recorder, 0.79f, 600}}, 700, false, 530},
        {"an invalid record does not", {{Recorder, 0.95f, 600, false}}, 700, false, 530},
        {"a file with video is no partner", {{LaterCam, 0.95f, 600}}, 700, false, 530},
        {"an audio file below 300 s is no partner", {{RoomTone, 0.95f, 600}}, 700, false, 530},
        {"a weaker later record is skipped", {{Recorder, 0.9f, 600}, {Recorder, 0.85f, 700}}, 1500, true, 600},
        {"the gap stays with an earlier weaker record",
         {{Recorder, 0.85f, 450}, {Recorder, 0.9f, 1000}}, 1500, true, 450},
        {"an equal later record sets the gap", {{Recorder, 0.9f, 450}, {Recorder, 0.9f, 500}}, 1500, true, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpeningPileLayout layout;
        // The fixture's own record has grade 0.92 and would outrank the 0.9 records of these rows.
        layout.withRecord = false;
        layout.recorderStart = c.recorderStart;
        Shoot shoot(layout);
        const OpeningPile& p = shoot.pile;
        for (const Rec& r : c.records) {
            MediaLink* other = r.target == Recorder ? p.recorder : r.target == RoomTone ? p.roomTone : p.laterCam;
            // Swapping the sides also flips the sign of the shift, so the record describes the
            // same placement seen from the other file.
            if (r.bedSecond)
                shoot.record(other, p.bed, r.grade, -r.shift, r.valid);
            else
                shoot.record(p.bed, other, r.grade, r.shift, r.valid);
        }
        LogCapture log;
        ASSERT_TRUE(shoot.run());
        // With gap 700 and start 900 the move is 1800 + 700 - 900 = 1600. Without a partner
        // nothing but the bed moves, though the gap is still logged.
        const long long zoom = c.partnered ? 1800 + c.gap - c.recorderStart : 0;
        EXPECT_EQ(log.containing(kTag), std::vector<std::string>{summary(1800, 1600, zoom, c.gap)});
        EXPECT_EQ(shoot.origin(p.bed), 1800);
        EXPECT_EQ(shoot.origin(p.recorder), c.recorderStart + zoom);
        EXPECT_EQ(shoot.origin(p.laterCam), 3000 + zoom);
        EXPECT_EQ(shoot.allSynced(p.recorder), c.partnered);
    }
}

TEST(OpeningPileBedAnchor, EqualGradesLetTheLaterRecordNameThePartner)
{
    Shoot shoot(OpeningPileLayout{.withRecord = false});
    const OpeningPile& p = shoot.pile;
    MediaLink* second = shoot.media("TR0005.WAV", 1200.0, false);
    shoot.audioClip(6, second, 4000, 0, 30000);
    // The pile's anchors were taken before this recorder existed, so it must be entered by hand.
    shoot.pile.anchors[second] = 4000;
    shoot.record(p.bed, p.recorder, 0.9f, 600);
    shoot.record(second, p.bed, 0.9f, -700);  // the bed on side b
    LogCapture log;

    ASSERT_TRUE(shoot.run());

    // The second recorder belongs at 1800 + 700 = 2500 and stood at 4000, so the move is -1500.
    // That takes the first recorder to -800: the pass leaves a negative origin as it is.
    EXPECT_EQ(log.containing(kTag), std::vector<std::string>{summary(1800, 1600, 1800 + 700 - 4000, 700)});
    EXPECT_EQ(shoot.origin(second), 2500);
    // The first recorder is carried by the partner's move like any recorder.
    EXPECT_EQ(shoot.origin(p.recorder), 700 - 1500);
    EXPECT_EQ(shoot.origin(p.laterCam), 3000 - 1500);
}

TEST(OpeningPileBedAnchor, PartnerAlreadySeatedMovesNothingElse)
{
    // 2400 is already the pile end plus the recorded gap of 600, so the partner's delta is 0. The
    // run still succeeds because the bed moves, and links that did not move are not marked synced.
    Shoot shoot(OpeningPileLayout{.recorderStart = 2400});
    LogCapture log;

    ASSERT_TRUE(shoot.run());

    EXPECT_EQ(log.containing(kTag), std::vector<std::string>{summary(1800, 1600, 0, 600)});
    EXPECT_EQ(shoot.origin(shoot.pile.recorder), 2400);
    EXPECT_EQ(shoot.origin(shoot.pile.laterCam), 3000);
    EXPECT_TRUE(shoot.noneSynced(shoot.pile.recorder));
    EXPECT_TRUE(shoot.noneSynced(shoot.pile.laterCam));
}

// The pass does not look at the locked flag: the bed, the partner and the carried camera move
// as they would unlocked, and keep their flag.
TEST(OpeningPileBedAnchor, LockedClipsMoveToo)
{
    Shoot shoot;
    shoot.lock(shoot.pile.bed);
    shoot.lock(shoot.pile.recorder);
    shoot.lock(shoot.pile.laterCam, 1);  // its audio clip
    LogCapture log;
    EXPECT_TRUE(shoot.run());
    // Compares the whole log, so an extra line about locked clips would fail the test.
    EXPECT_EQ(log.lines(), std::vector<std::string>{summary(1800, 1600, 1700, 600)});
    EXPECT_EQ(shoot.origin(shoot.pile.bed), 1800);
    EXPECT_EQ(shoot.origin(shoot.pile.recorder), 2400);
    EXPECT_EQ(shoot.origin(shoot.pile.laterCam), 4700);
    for (MediaLink* moved : {shoot.pile.bed, shoot.pile.recorder, shoot.pile.laterCam})
        EXPECT_TRUE(shoot.allSynced(moved)) << moved->mediaFile->fileName;
    EXPECT_TRUE(buildLinkClips(shoot.sequence).of(shoot.pile.bed)[0]->locked);
}

TEST(OpeningPileBedAnchor, RecordOfTheBedWithItselfNamesNoPartner)
{
    Shoot shoot(OpeningPileLayout{.withRecord = false});
    // The bed normally lasts 240 s, under the 300 s a partner needs. Lengthening it makes sure the
    // self-record is refused for naming the bed twice and not for its length.
    shoot.pile.bed->mediaFile->durationSeconds = 400.0;  // long enough to pass as a partner
    shoot.record(shoot.pile.bed, shoot.pile.bed, 0.95f, 600);
    LogCapture log;

    ASSERT_TRUE(shoot.run());

    EXPECT_EQ(log.containing(kTag), std::vector<std::string>{summary(1800, 1600, 0, 530)});
    EXPECT_EQ(shoot.origin(shoot.pile.bed), 1800);
}
