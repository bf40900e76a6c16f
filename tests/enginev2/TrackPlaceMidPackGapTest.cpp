// The track-place mid-pack gap pass: short clips between two firm clips of one camera are laid
// end to end from the end of a pack take, after the pack is shoved open when it leaves them too
// little room; seated clips end locked.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MidPackFixture.h"
#include "enginev2/TrackPlaceMidPackGap.h"
#include "support/LogCapture.h"

using tarvelo::test::buildMidPackShoot;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using tarvelo::test::MidPackShoot;

namespace {

// The shove is the mids' total length less the room already there: three mids of 500 make 1500,
// the first take ends at 8000 and the second starts at 8100, so 1500 - 100 = 1400. Several tests
// match this whole text, so a new fixture length or log wording breaks them together.
const char* const kShoveLine =
    "[INF] [TRACK PLACE MID PACK] shove from MidPackB.mp4 by +1400 (midDur=1500 gap=100 mids=3)";

// Snapshot for showing that nothing moved. The pairs are compared in sequence order, so a clip
// that changes its place in that order is noticed as well as one with a new start.
std::vector<std::pair<const Clip*, int>> starts(const Sequence* sequence)
{
    std::vector<std::pair<const Clip*, int>> out;
    for (const Clip* clip : sequence->allClips())
        out.emplace_back(clip, clip->start);
    return out;
}

// What the pass writes on the fixture: the shove, then each mid seated end to end.
std::vector<std::string> fixtureLines()
{
    // Each seat is the one before plus that mid's 500 frames, beginning where the first take ends
    // at 8000. The comparison is exact and ordered: the shove has to be logged before the seats,
    // and one extra line from the pass fails it.
    return {kShoveLine, "[INF] [TRACK PLACE MID PACK] MidShort1.mp4 -> 8000",
            "[INF] [TRACK PLACE MID PACK] MidShort2.mp4 -> 8500", "[INF] [TRACK PLACE MID PACK] MidShort3.mp4 -> 9000"};
}

std::vector<std::string> passLines(const LogCapture& log)
{
    // Filtering on the tag keeps unrelated log output from disturbing the exact comparisons.
    return log.containing("[TRACK PLACE MID PACK]");
}

void run(MidPackShoot& m)
{
    // The pass edits the clips in place, so the tests read the results through the fixture's own
    // pointers. Changes to clips or anchors have to be made before this call.
    engine_v2::applyTrackPlaceMidPackGap(m.shoot.sequence, m.anchors);
}

// Source range and timeline length change together, because the pass measures a clip by its range
// and turns to the length when the range is empty. Both ways then give the same number.
void setLength(Clip* clip, int length)
{
    clip->out = clip->in + length;
    clip->length = length;
}

// Picture and sound get the same length so that each mid stays a matching pair. The index is not
// checked: pass at most as many lengths as there are mids; with fewer, the remaining mids keep
// their fixture length.
void setMidLengths(MidPackShoot& m, const std::vector<int>& lengths)
{
    for (size_t i = 0; i < lengths.size(); ++i) {
        setLength(m.mids[i], lengths[i]);
        setLength(m.midSound[i], lengths[i]);
    }
}

}  // namespace

TEST(TrackPlaceMidPackGap, FixtureShovesThePackOpenAndLocksTheMidsEndToEnd)
{
    auto m = buildMidPackShoot();
    LogCapture log;
    run(*m);

    EXPECT_EQ(passLines(log), fixtureLines());

    // Everything from the second take on moved by the shove, on every track; what started
    // before it did not.
    EXPECT_EQ(m->pack[0]->start, 0);
    // The takes go from 8100 to 9500 and from 16200 to 17600, and hi goes from 8200 to 9600. It
    // stays 100 frames into its take, so the shove keeps the sync between tracks.
    EXPECT_EQ(m->pack[1]->start, 9500);
    EXPECT_EQ(m->pack[2]->start, 17600);
    EXPECT_EQ(m->lo->start, 5000);
    EXPECT_EQ(m->hi->start, 9600);
    EXPECT_EQ(m->hiSound->start, 9600);
    EXPECT_EQ(m->recorder1->start, 0);
    EXPECT_EQ(m->recorder2->start, 10400);

    // Picture and sound are held to the same seat, so moving only the picture of a mid would fail
    // here.
    const int seats[] = {8000, 8500, 9000};
    for (size_t i = 0; i < m->mids.size(); ++i) {
        SCOPED_TRACE(m->mids[i]->name);
        for (const Clip* clip : {m->mids[i], m->midSound[i]}) {
            EXPECT_EQ(clip->start, seats[i]);
            EXPECT_TRUE(clip->locked);
            EXPECT_FALSE(clip->analysedNotSynced);
            EXPECT_FALSE(clip->synced) << "seating by place is no sound match";
            EXPECT_FLOAT_EQ(clip->synchroCrossRatio, 0.2f);
        }
    }
    for (const Clip* clip : {m->pack[1], m->hi, m->recorder2})
        EXPECT_FALSE(clip->locked) << clip->name << ": a shove does not lock";

    // Tracks are in start order again and the sequence ends with the last take.
    const auto& side = m->shoot.sequence->videoTracks[1]->clips;
    // The mids began at 1000, 1600 and 2200, ahead of lo at 5000, and now belong behind it, so the
    // track has to be sorted again. The assert stops the test before the indexing below could run
    // past a shorter list.
    ASSERT_EQ(side.size(), 5u);
    EXPECT_EQ(side[0], m->lo);
    EXPECT_EQ(side[1], m->mids[0]);
    EXPECT_EQ(side[4], m->hi);
    // The last take is 8000 long. A duration not refreshed after the shove would still be 16200 +
    // 8000 = 24200.
    EXPECT_EQ(m->shoot.sequence->duration, 17600 + 8000);
}

TEST(TrackPlaceMidPackGap, ScenesWithoutAPackAMidTrackOrTwoFirmClipsAreLeftAlone)
{
    // Each case breaks one condition on a fresh fixture, so a failure points to that condition
    // alone.
    const std::vector<std::pair<const char*, std::function<void(MidPackShoot&)>>> cases = {
        {"no initial anchors", [](MidPackShoot& m) { m.anchors.clear(); }},
        {"a single take of 300 s or more",
         [](MidPackShoot& m) {
             // Only the first take still reaches 300 s, and one take has no gap to a next one.
             m.pack[1]->mediaLink->mediaFile->durationSeconds = 299.9;
             m.pack[2]->mediaLink->mediaFile->durationSeconds = 299.9;
         }},
        {"no long clip of the side camera placed by sound",
         [](MidPackShoot& m) {
             // Clips are matched by media link so that the sound of both side clips loses its flag
             // too; clearing the picture alone would leave a synced clip of the same media.
             for (Clip* clip : m.shoot.sequence->allClips())
                 if (clip->mediaLink == m.lo->mediaLink || clip->mediaLink == m.hi->mediaLink)
                     clip->synced = false;
         }},
        {"one firm clip on the mid track", [](MidPackShoot& m) { m.hi->synced = false; }},
        {"the later firm clip nearest the first take, which has none before it",
         [](MidPackShoot& m) { m.hi->start = 100; }},
        {"a busier track with one firm clip is the mid track",
         [](MidPackShoot& m) {
             // Four shorts here outnumber the fixture's three, and the synced long clip lets this
             // track compete. The pass settles on it, finds no second firm clip and stops, rather
             // than going back to the side camera.
             IterativeShoot& s = m.shoot;
             s.videoClip(2, s.media("OtherLong.mp4", 120.0, true), 0, 0, 3000)->synced = true;
             for (int i = 0; i < 4; ++i) {
                 MediaLink* link = s.media("OtherShort" + std::to_string(i) + ".mp4", 10.0, true);
                 s.videoClip(2, link, 5000 + 300 * i, 0, 250);
                 m.anchors[link] = 3000 + 250 * i;
             }
         }},
        {"the mids lie outside the firm clips' anchors",
         [](MidPackShoot& m) {
             // The mids get exactly the later firm clip's anchor, so equality does not count as
             // lying between the two.
             for (Clip* mid : m.mids)
                 m.anchors[mid->mediaLink] = m.anchors[m.hi->mediaLink];
         }},
        {"the mids are firmly synced",
         [](MidPackShoot& m) {
             for (Clip* mid : m.mids) {
                 mid->synced = true;
                 mid->synchroCrossRatio = 0.5f;
             }
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        auto m = buildMidPackShoot();
        change(*m);
        // Taken after the change, because some cases move or add clips themselves.
        const auto before = starts(m->shoot.sequence);
        LogCapture log;
        run(*m);
        EXPECT_TRUE(passLines(log).empty());
        EXPECT_EQ(starts(m->shoot.sequence), before);
        for (const Clip* mid : m->mids)
            EXPECT_FALSE(mid->locked);
    }
}

TEST(TrackPlaceMidPackGap, PackAndMidTrackChoice)
{
    {
        SCOPED_TRACE("takes of exactly 300 s make a pack");
        auto m = buildMidPackShoot();
        // The limit includes 300 itself; the 299.9 of the test above falls just short.
        for (Clip* take : m->pack)
            take->mediaLink->mediaFile->durationSeconds = 300.0;
        LogCapture log;
        run(*m);
        EXPECT_TRUE(log.has(kShoveLine));
    }
    {
        SCOPED_TRACE("a long clip whose link the iterative sync finished is firm without a sync flag");
        auto m = buildMidPackShoot();
        // Clearing this flag alone leaves one firm clip, for which the pass does nothing. The
        // finished link is what makes hi count again.
        m->hi->synced = false;
        m->hi->mediaLink->finished = true;
        LogCapture log;
        run(*m);
        EXPECT_TRUE(log.has(kShoveLine));
    }
    {
        SCOPED_TRACE("a busier track without a long clip placed by sound is passed over");
        auto m = buildMidPackShoot();
        IterativeShoot& s = m->shoot;
        // The same four extra shorts as above, but OtherLong stays unsynced. Its track is
        // therefore no candidate, however many shorts it holds, and the side camera's three mids
        // are used.
        s.videoClip(2, s.media("OtherLong.mp4", 120.0, true), 0, 0, 3000);
        for (int i = 0; i < 4; ++i) {
            MediaLink* link = s.media("OtherShort" + std::to_string(i) + ".mp4", 10.0, true);
            s.videoClip(2, link, 5000 + 300 * i, 0, 250);
            m->anchors[link] = 3000 + 250 * i;
        }
        LogCapture log;
        run(*m);
        EXPECT_TRUE(log.has(kShoveLine));
    }
    {
        SCOPED_TRACE("on equal distance the earlier take is the one to open");
        auto m = buildMidPackShoot();
        // This is 12150, which is 4050 frames from either take. Choosing the later one would log a
        // shove from MidPackC.mp4 instead.
        m->hi->start = (8100 + 16200) / 2;
        LogCapture log;
        run(*m);
        EXPECT_TRUE(log.has(kShoveLine)) << ::testing::PrintToString(passLines(log));
    }
}

// Mids of 48 frames or less stay; a shove of 48 frames or less is skipped while the mids are
// still seated from the first take's end (gap 100).
TEST(TrackPlaceMidPackGap, MidAndShoveThresholds)
{
    struct Case {
        std::vector<int> lengths;
        bool seated;
        int shove;  // 0: none
    };
    // The totals sit on both sides of each limit. 48 frames are ignored and 49 are seated, fitting
    // the gap of 100. 148 would need a shove of 48, which is skipped, so the last mid runs 48
    // frames past the take's start at 8100. 149 needs 49 and gets it.
    const Case cases[] = {
        {{16, 16, 16}, false, 0},
        {{17, 16, 16}, true, 0},
        {{50, 50, 48}, true, 0},
        {{50, 50, 49}, true, 49},
    };
    for (const Case& c : cases) {
        const int midDur = c.lengths[0] + c.lengths[1] + c.lengths[2];
        SCOPED_TRACE(midDur);
        auto m = buildMidPackShoot();
        setMidLengths(*m, c.lengths);
        LogCapture log;
        run(*m);

        const std::vector<std::string> shoves = log.containing("[TRACK PLACE MID PACK] shove");
        if (c.shove) {
            EXPECT_EQ(shoves, std::vector<std::string>{"[INF] [TRACK PLACE MID PACK] shove from MidPackB.mp4 by +" +
                                                       std::to_string(c.shove) + " (midDur=" + std::to_string(midDur) +
                                                       " gap=100 mids=3)"});
        } else {
            EXPECT_TRUE(shoves.empty());
        }
        EXPECT_EQ(m->pack[1]->start, 8100 + c.shove);
        EXPECT_EQ(m->hi->start, 8200 + c.shove);

        // Expected seats are summed from the case's own lengths; mids that are not seated must
        // still be at the fixture's 1000, 1600 and 2200.
        int cursor = 8000;
        for (size_t i = 0; i < m->mids.size(); ++i) {
            EXPECT_EQ(m->mids[i]->start, c.seated ? cursor : 1000 + 600 * static_cast<int>(i));
            EXPECT_EQ(m->mids[i]->locked, c.seated);
            cursor += c.lengths[i];
        }
    }
}

TEST(TrackPlaceMidPackGap, OverlappingTakesShoveByTheWholeMidLength)
{
    auto m = buildMidPackShoot();
    m->pack[1]->start = 7900;  // overlaps the first take's last 100 frames
    LogCapture log;
    run(*m);
    // A negative gap does not enlarge the shove. The room is 7900 - 8000 = -100, yet the take
    // moves by 1500 and not 1600, while the log still shows the raw gap.
    EXPECT_TRUE(log.has("[INF] [TRACK PLACE MID PACK] shove from MidPackB.mp4 by +1500 (midDur=1500 gap=-100 mids=3)"));
    EXPECT_EQ(m->pack[1]->start, 9400);
    EXPECT_EQ(m->hi->start, 9700);
    EXPECT_EQ(m->mids[0]->start, 8000);
    EXPECT_EQ(m->mids[2]->start, 9000);
}

TEST(TrackPlaceMidPackGap, MidsAlreadyInTheirSlotOrBehindTheTake)
{
    {
        SCOPED_TRACE("a mid within a frame of its slot stays and keeps its slot's length");
        auto m = buildMidPackShoot();
        m->mids[0]->start = 8001;
        m->midSound[0]->start = 8001;
        LogCapture log;
        run(*m);
        EXPECT_FALSE(log.contains("MidShort1.mp4 ->"));
        EXPECT_EQ(m->mids[0]->start, 8001);
        EXPECT_FALSE(m->mids[0]->locked);
        // The next slot is counted from the slot, 8000 + 500, and not from where the first mid
        // really stands, which would give 8501.
        EXPECT_TRUE(log.has("[INF] [TRACK PLACE MID PACK] MidShort2.mp4 -> 8500"));
        EXPECT_EQ(m->mids[1]->start, 8500);
    }
    {
        SCOPED_TRACE("a mid behind the opened take is shoved with it, then seated");
        auto m = buildMidPackShoot();
        // At 20000 this mid is behind the take at 8100, so the shove first carries it to 21400.
        // The order matters: seats at 8500 and 9000 are also behind 8100, and a shove made after
        // seating would push those mids out again.
        m->mids[2]->start = 20000;
        m->midSound[2]->start = 20000;
        LogCapture log;
        run(*m);
        EXPECT_TRUE(log.has(kShoveLine));
        EXPECT_TRUE(log.has("[INF] [TRACK PLACE MID PACK] MidShort3.mp4 -> 9000"));
        EXPECT_EQ(m->mids[2]->start, 9000);
        EXPECT_EQ(m->midSound[2]->start, 9000);
    }
}

// A mid trimmed at its head is seated by its first shown frame, and its sound follows it; a
// clip without a source range counts its timeline duration.
TEST(TrackPlaceMidPackGap, TrimmedMidStartsAtItsSlot)
{
    auto m = buildMidPackShoot();
    for (Clip* clip : {m->mids[1], m->midSound[1]}) {
        clip->in = 50;
        clip->out = 550;
    }
    // The source range is now empty while the length field still says 500, so the second slot must
    // remain 8500.
    m->mids[0]->out = m->mids[0]->in;  // length 500 from its duration
    LogCapture log;
    run(*m);
    EXPECT_TRUE(log.has(kShoveLine));
    EXPECT_EQ(m->mids[0]->start, 8000);
    EXPECT_TRUE(log.has("[INF] [TRACK PLACE MID PACK] MidShort2.mp4 -> 8500"));
    // A clip's start is where its first shown frame sits, so the head trim of 50 does not enter
    // the seat; subtracting it would give 8450 and overlap the first mid.
    EXPECT_EQ(m->mids[1]->start, 8500);
    EXPECT_EQ(m->midSound[1]->start, 8500);
    EXPECT_EQ(m->mids[2]->start, 9000);
    EXPECT_LE(m->mids[1]->start + m->mids[1]->length, m->mids[2]->start) << "no overlap with the next mid";
}

// The pass does not look at the locked flag: locked mids are seated, locked clips behind the
// take are shoved, and the run goes exactly as with no lock at all.
TEST(TrackPlaceMidPackGap, LockedClipsAreShovedAndSeatedToo)
{
    auto m = buildMidPackShoot();
    // One lock for each role: the sound of a mid, the take being opened, and a recorder clip that
    // merely lies behind it.
    m->midSound[1]->locked = true;
    m->pack[1]->locked = true;
    m->recorder2->locked = true;
    LogCapture log;
    run(*m);
    EXPECT_EQ(passLines(log), fixtureLines());
    EXPECT_FALSE(log.contains("[LOCKED]"));
    EXPECT_EQ(m->pack[1]->start, 9500);
    EXPECT_EQ(m->hi->start, 9600);
    EXPECT_EQ(m->recorder2->start, 10400);
    EXPECT_EQ(m->mids[1]->start, 8500);
    EXPECT_EQ(m->midSound[1]->start, 8500);
}

// Two gaps on one side camera: each pair of firm clips opens its own take, and the mids seated
// for the first pair before the second take are left where they were seated.
TEST(TrackPlaceMidPackGap, EachPairOfFirmClipsOpensItsOwnTake)
{
    auto m = buildMidPackShoot();
    IterativeShoot& s = m->shoot;
    MediaLink* short4 = s.media("MidShort4.mp4", 20.0, true);
    MediaLink* side3 = s.media("MidSide3.mp4", 90.0, true);
    // The second gap needs a short whose anchor, 6000, comes before that of a third firm side
    // clip, 6500. That clip stands 100 frames into the third take, so this is the take nearest to
    // it.
    Clip* mid4 = s.videoClip(1, short4, 300, 0, 500);
    Clip* side3Clip = s.videoClip(1, side3, 16300, 0, 2250);
    side3Clip->synced = true;
    side3Clip->synchroCrossRatio = 1.0f;
    m->anchors[short4] = 6000;
    m->anchors[side3] = 6500;
    // The new clips were placed by hand, and mid4 at 300 belongs before clips already on the
    // track.
    s.sequence->videoTracks[1]->sortClipsByStartStable();

    LogCapture log;
    run(*m);
    // The second pair is worked out on the timeline the first shove left. The second take now runs
    // from 9500 to 17500 and the third starts at 17600, so a mid of 500 with a gap of 100 needs
    // 400 more.
    EXPECT_EQ(passLines(log), (std::vector<std::string>{
                                  kShoveLine,
                                  "[INF] [TRACK PLACE MID PACK] MidShort1.mp4 -> 8000",
                                  "[INF] [TRACK PLACE MID PACK] MidShort2.mp4 -> 8500",
                                  "[INF] [TRACK PLACE MID PACK] MidShort3.mp4 -> 9000",
                                  "[INF] [TRACK PLACE MID PACK] shove from MidPackC.mp4 by +400 "
                                  "(midDur=500 gap=100 mids=1)",
                                  "[INF] [TRACK PLACE MID PACK] MidShort4.mp4 -> 17500",
                              }));
    EXPECT_EQ(m->pack[2]->start, 17600 + 400);
    EXPECT_EQ(side3Clip->start, 17700 + 400);
    // It starts before 17600, so the second shove does not reach it.
    EXPECT_EQ(m->mids[2]->start, 9000);
    EXPECT_EQ(mid4->start, 17500);
    EXPECT_TRUE(mid4->locked);
}
