#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/Placer.h"
#include "classic/PlacerTimeline.h"
#include "support/LogCapture.h"

using tarvelo::test::LogCapture;
using tarvelo::test::PlacerTimeline;

namespace {

std::vector<std::string> names(const Track* track)
{
    std::vector<std::string> out;
    for (const Clip* c : track->clips)
        out.push_back(c ? c->name : "(null)");
    return out;
}

bool noListOverlap(const Sequence* seq)
{
    auto check = [](const Track* t) {
        for (size_t i = 0; i + 1 < t->clips.size(); ++i)
            if (int64_t(t->clips[i]->start) + t->clips[i]->length > t->clips[i + 1]->start)
                return false;
        return true;
    };
    for (const auto& t : seq->videoTracks)
        if (!check(t.get()))
            return false;
    for (const auto& t : seq->audioTracks)
        if (!check(t.get()))
            return false;
    return true;
}

}  // namespace

TEST(PlacerFanOut, OverlapsGoToTheFirstLaterTrackThatIsFree)
{
    {
        PlacerTimeline tl;
        Clip* a = tl.video(0, "/d/A.mov", 0, 100);
        Clip* b = tl.video(0, "/d/B.mov", 50, 100);
        PlacerSettings settings;
        LogCapture log;
        Placer(settings).moveOverlappingClipsToNewTracks(tl.seq);
        ASSERT_EQ(tl.seq->videoTracks.size(), 2u);
        EXPECT_EQ(names(tl.seq->videoTracks[0].get()), std::vector<std::string>{"A.mov"});
        EXPECT_EQ(names(tl.seq->videoTracks[1].get()), std::vector<std::string>{"B.mov"});
        EXPECT_EQ(b->trackIndex, 1);
        EXPECT_EQ(a->start, 0);
        EXPECT_EQ(b->start, 50);
        EXPECT_TRUE(log.has("[INF] Placer: overlap fan-out B.mov track 0 -> relative (A.mov vs B.mov)"));
    }
    {
        // Track 1 is taken where C sits, track 2 is free: C skips to 2. A clip that fits a gap
        // before a later track's last clip is appended after it and moves on.
        PlacerTimeline tl;
        tl.video(0, "/d/A.mov", 0, 100);
        Clip* c = tl.video(0, "/d/C.mov", 50, 100);
        tl.video(1, "/d/Busy.mov", 100, 20);
        tl.video(2, "/d/Early.mov", 0, 10);
        tl.video(2, "/d/Late.mov", 500, 10);
        PlacerSettings settings;
        Placer(settings).moveOverlappingClipsToNewTracks(tl.seq);
        ASSERT_EQ(tl.seq->videoTracks.size(), 4u);
        EXPECT_EQ(c->trackIndex, 3);
        EXPECT_EQ(names(tl.seq->videoTracks[2].get()), (std::vector<std::string>{"Early.mov", "Late.mov"}));
        EXPECT_TRUE(noListOverlap(tl.seq));
    }
    {
        // An overlapping recorder clip stays on its track, seated at its predecessor's end.
        PlacerTimeline tl;
        Clip* z1 = tl.audio(0, "/d/Zoom/ZOOM0001.WAV", 0, 100);
        Clip* z2 = tl.audio(0, "/d/Zoom/ZOOM0002.WAV", 60, 100);
        PlacerSettings settings;
        LogCapture log;
        Placer(settings).moveOverlappingClipsToNewTracks(tl.seq);
        EXPECT_EQ(z2->trackIndex, 0);
        EXPECT_EQ(z2->start, 100);
        EXPECT_EQ(z1->start, 0);
        EXPECT_EQ(tl.seq->audioTracks.size(), 1u);
        EXPECT_TRUE(log.has("[INF] Placer: consecutive recorder 'ZOOM0002.WAV' after 'ZOOM0001.WAV' at 100"));
    }
    {
        // Re-appended behind a later clip of the list it still overlaps that clip there, so it
        // fans out like any other clip (keeping its new seat).
        PlacerTimeline tl;
        tl.audio(0, "/d/Zoom/ZOOM0001.WAV", 0, 100);
        Clip* z2 = tl.audio(0, "/d/Zoom/ZOOM0002.WAV", 60, 100);
        Clip* cam = tl.audio(0, "/d/Cam/C0101.MP4", 150, 100, false);
        PlacerSettings settings;
        Placer(settings).moveOverlappingClipsToNewTracks(tl.seq);
        EXPECT_EQ(z2->start, 100);
        EXPECT_EQ(z2->trackIndex, 1);
        EXPECT_EQ(cam->trackIndex, 0);
        EXPECT_TRUE(noListOverlap(tl.seq));
    }
}

TEST(PlacerFanOut, ARecorderThatCannotBeReseatedFansOutInsteadOfLoopingForever)
{
    // The firm clip sits where ZOOM0002 would go; re-seating leaves it overlapping.
    PlacerTimeline tl;
    tl.audio(0, "/d/Zoom/ZOOM0001.WAV", 0, 100);
    Clip* z2 = tl.audio(0, "/d/Zoom/ZOOM0002.WAV", 50, 100);
    Clip* firm = tl.audio(0, "/d/Cam/C0101.MP4", 100, 30, false);
    firm->synced = true;
    PlacerSettings settings;
    Placer(settings).moveOverlappingClipsToNewTracks(tl.seq);
    EXPECT_EQ(z2->start, 50);
    EXPECT_EQ(z2->trackIndex, 1);
    EXPECT_TRUE(noListOverlap(tl.seq));
}

TEST(PlacerRecorderRuns, PackedEndToEndUnlessFirmClipsForbid)
{
    {
        PlacerTimeline tl;
        Clip* z1 = tl.audio(0, "/d/Zoom/ZOOM0001.WAV", 0, 100);
        Clip* z3 = tl.audio(0, "/d/Zoom/ZOOM0003.WAV", 400, 100);
        Clip* z2 = tl.audio(0, "/d/Zoom/ZOOM0002.WAV", 200, 100);
        Clip* other = tl.audio(0, "/d/Other/ZOOM0004.WAV", 900, 100);  // another folder: no run
        PlacerSettings settings;
        Placer(settings).packConsecutiveRecorderRuns(tl.seq);
        EXPECT_EQ(z1->start, 0);
        EXPECT_EQ(z2->start, 100);
        EXPECT_EQ(z3->start, 200);
        EXPECT_EQ(other->start, 900);
        EXPECT_EQ(names(tl.seq->audioTracks[0].get()),
                  (std::vector<std::string>{"ZOOM0001.WAV", "ZOOM0002.WAV", "ZOOM0003.WAV", "ZOOM0004.WAV"}));
    }
    {
        // A firm clip in ZOOM0002's target span keeps it, and so ZOOM0003 follows ZOOM0002.
        PlacerTimeline tl;
        tl.audio(0, "/d/Zoom/ZOOM0001.WAV", 0, 100);
        Clip* z2 = tl.audio(0, "/d/Zoom/ZOOM0002.WAV", 200, 100);
        Clip* z3 = tl.audio(0, "/d/Zoom/ZOOM0003.WAV", 450, 100);
        Clip* firm = tl.audio(0, "/d/Cam/C0109.MP4", 150, 10, false);
        firm->synchroCrossRatio = 0.999f;
        PlacerSettings settings;
        Placer(settings).packConsecutiveRecorderRuns(tl.seq);
        EXPECT_EQ(z2->start, 200);
        EXPECT_EQ(z3->start, 300);
    }
    {
        // Number 0 has no predecessor; the previous file number is not enough without the run.
        PlacerTimeline tl;
        Clip* z0 = tl.audio(0, "/d/Zoom/ZOOM0000.WAV", 500, 100);
        Clip* zm = tl.audio(0, "/d/Zoom/ZOOM.WAV", 0, 100);
        PlacerSettings settings;
        Placer(settings).packConsecutiveRecorderRuns(tl.seq);
        EXPECT_EQ(z0->start, 500);
        EXPECT_EQ(zm->start, 0);
    }
}

TEST(PlacerRecorderRuns, FirmRecordersMoveOnlyWhenTheyAbuttedInTheInput)
{
    struct Case {
        const char* predecessor;
        const char* name;
        int inputGap;  // input start of the clip minus input end of its predecessor
        bool synced;   // firm by sound; otherwise firm only by its placed-from-sync lock
        bool locked;
        bool moved;
    };
    const Case cases[] = {
        {"ZOOM0001.WAV", "ZOOM0002.WAV", 3, true, false, false},
        {"ZOOM0001.WAV", "ZOOM0002.WAV", 2, true, false, true},
        {"ZOOM0001.WAV", "ZOOM0002.WAV", -2, true, false, true},
        {"ZOOM0001.MP3", "ZOOM0002.MP3", 2, true, false, false},
        // The lock makes the clip firm: it holds on an input gap, and moves like any firm clip
        // that abutted.
        {"ZOOM0001.WAV", "ZOOM0002.WAV", 3, false, true, false},
        {"ZOOM0001.WAV", "ZOOM0002.WAV", 0, false, true, true},
        {"ZOOM0001.WAV", "ZOOM0002.WAV", 0, true, true, true},
    };
    for (const Case& c : cases) {
        PlacerTimeline tl;
        Clip* z1 = tl.audio(0, std::string("/d/Zoom/") + c.predecessor, 0, 100);
        Clip* z2 = tl.audio(0, std::string("/d/Zoom/") + c.name, 180, 100);
        z1->xmlStart = 0;
        z1->xmlEnd = 100;
        z2->xmlStart = 100 + c.inputGap;
        z2->synced = c.synced;
        z2->locked = c.locked;
        PlacerSettings settings;
        LogCapture log;
        Placer(settings).fixAfterSync(tl.seq);
        EXPECT_EQ(z2->start, c.moved ? 100 : 180) << c.name << " gap " << c.inputGap << " locked " << c.locked;
        EXPECT_EQ(log.contains("Placer: consecutive recorder 'ZOOM0002"), c.moved) << c.name;
        EXPECT_EQ(tl.seq->duration, c.moved ? 200 : 280);
    }
}

TEST(PlacerFixAfterSync, FansOutPacksAndUpdatesTheDuration)
{
    PlacerTimeline tl;
    tl.video(0, "/d/Cam/C0101.MP4", 0, 500);
    Clip* v2 = tl.video(0, "/d/Cam/C0102.MP4", 400, 500);
    Clip* z1 = tl.audio(0, "/d/Zoom/ZOOM0001.WAV", 0, 300);
    Clip* z2 = tl.audio(0, "/d/Zoom/ZOOM0002.WAV", 900, 300);
    tl.seq->duration = 7;
    PlacerSettings settings;
    Placer placer(settings);
    placer.fixAfterSync(tl.seq);
    EXPECT_EQ(v2->trackIndex, 1);
    EXPECT_EQ(z1->start, 0);
    EXPECT_EQ(z2->start, 300);
    EXPECT_EQ(tl.seq->duration, 900);
    EXPECT_TRUE(noListOverlap(tl.seq));

    placer.fixAfterSync(nullptr);  // nothing to do, no crash
}

namespace {

// A track with synced A and unsynced B and C remembered after it, then A moved by sync.
struct Chain {
    PlacerTimeline tl;
    Clip* a;
    Clip* b;
    Clip* c;
    explicit Chain(const char* familyB = "/d/CamA/C0102.MP4")
    {
        a = tl.video(0, "/d/CamA/C0101.MP4", 0, 100);
        b = tl.video(0, familyB, 120, 100);
        c = tl.video(0, "/d/CamA/C0103.MP4", 250, 100);
        PlacerSettings settings;
        Placer(settings).memorizePlaces(tl.seq);
        a->start = 500;
    }
};

}  // namespace

TEST(PlacerSmartPlace, TierOneChainsAlongASyncedFamilyMember)
{
    Chain chain;
    chain.a->synced = true;
    chain.a->placeFlags = Clip::kSyncedBySound;
    LogCapture log;
    EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(chain.tl.seq), 2);
    EXPECT_EQ(chain.b->start, 620);  // keeps its input offset from A
    EXPECT_EQ(chain.c->start, 750);
    EXPECT_EQ(chain.b->placeFlags, Clip::kSmartNextToAnchor);
    EXPECT_EQ(chain.c->placeFlags, Clip::kSmartNextToAnchor);
    EXPECT_TRUE(chain.b->locked);
    EXPECT_TRUE(log.has("[INF] [SMART PLACE 4-TIER] C0102.MP4 AFTER C0101.MP4 recGap=-1 nle=120 remembered=120 "
                        "-> 620 flags=0x8 tight=0"));
    EXPECT_TRUE(log.has("[INF] Smart placing unsynchronised clips: 4-tier placed 2 / 2"));
}

TEST(PlacerSmartPlace, TiersAndGuards)
{
    {
        // Tier 2: a clip before a synced family member ends at its start when it would run in.
        PlacerTimeline tl;
        Clip* x = tl.video(0, "/d/CamA/C0101.MP4", 0, 100);
        Clip* y = tl.video(0, "/d/CamA/C0102.MP4", 100, 100);
        PlacerSettings settings;
        Placer(settings).memorizePlaces(tl.seq);
        y->start = 90;  // moved by sync: x's editorial place would end 10 frames into it
        y->placeFlags = Clip::kSyncedBySound;
        y->synced = true;
        x->placeGrade = 0;
        EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(tl.seq), 1);
        EXPECT_EQ(x->start, 0) << "-10 is clamped to the timeline start";
        EXPECT_EQ(x->placeFlags, Clip::kSmartNextToAnchor);
    }
    {
        PlacerTimeline tl;
        Clip* x = tl.video(0, "/d/CamA/C0101.MP4", 1000, 100);
        Clip* y = tl.video(0, "/d/CamA/C0102.MP4", 1100, 100);
        PlacerSettings settings;
        Placer(settings).memorizePlaces(tl.seq);
        y->start = 1090;
        y->placeFlags = Clip::kSyncedBySound;
        y->synced = true;
        EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(tl.seq), 1);
        EXPECT_EQ(x->start, 990);
    }
    for (bool guarded : {true, false}) {
        // Tier 3: another family next to an anchored clip. Input place 50 runs into A (0..100):
        // the guard pushes it to A's end; unguarded it may overlap.
        PlacerTimeline tl;
        Clip* a = tl.video(0, "/d/CamA/C0101.MP4", 0, 100);
        Clip* b = tl.video(0, "/d/CamB/X0001.MP4", 50, 100);
        Clip* off = tl.video(0, "/d/CamA/C0102.MP4", 400, 100);
        PlacerSettings settings;
        Placer(settings).memorizePlaces(tl.seq);
        a->placeFlags = Clip::kSyncedBySound;
        a->synced = true;
        off->enabled = false;
        b->placeGrade = 1;
        if (!guarded) {
            PlacerTimeline::file(b)->hasAudio = false;  // not substantial media
            PlacerTimeline::file(b)->durationSeconds = 0.5;
        }
        EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(tl.seq), 1);
        EXPECT_EQ(b->start, guarded ? 100 : 50);
        EXPECT_EQ(off->start, 400) << "disabled clips are never placed";
    }
    {
        // Tier 4: neighbours without anchor flags; the clip is marked smart-placed only.
        Chain chain;
        chain.a->start = 0;
        EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(chain.tl.seq), 3);
        EXPECT_EQ(chain.b->placeFlags, Clip::kPlacedBySmart);
        EXPECT_FALSE(chain.b->locked);
        EXPECT_EQ(chain.a->start, 0);  // placed before B at its own editorial place
    }
}

TEST(PlacerSmartPlace, TightPlacementTakesTheLaterOfEditorialAndRecordingTime)
{
    Chain chain;
    chain.a->placeFlags = Clip::kSyncedBySound;
    chain.a->synced = true;
    chain.a->start = 0;
    chain.b->tightPlacement = true;
    chain.b->xmlStart = 90;  // near A's end in the input timeline
    chain.c->enabled = false;
    PlacerTimeline::file(chain.a)->recTimeMs = 1767225600000;
    PlacerTimeline::file(chain.b)->recTimeMs = 1767225600000 + 8000;  // 200 frames after A
    LogCapture log;
    EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(chain.tl.seq), 1);
    EXPECT_EQ(chain.b->start, 200);
    EXPECT_TRUE(log.contains("recGap=200 nle=90 remembered=120 -> 200 flags=0x8 tight=1"));
}

TEST(PlacerSmartPlace, NothingToPlaceAndLockedClipsArePlaced)
{
    {
        Chain chain;
        for (Clip* c : chain.tl.seq->allClips())
            c->synced = true;
        LogCapture log;
        EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(chain.tl.seq), 0);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(nullptr), 0);
    }
    {
        Chain chain;
        chain.a->placeFlags = Clip::kSyncedBySound;
        chain.a->synced = true;
        chain.b->locked = true;
        chain.c->locked = true;
        LogCapture log;
        // Unsynced clips are placed whatever their lock: B after A, then C after B by tier 1.
        EXPECT_EQ(Placer::smartPlaceUnsynchronisedClips(chain.tl.seq), 2);
        EXPECT_EQ(chain.b->start, 620);
        EXPECT_EQ(chain.c->start, 750);
        EXPECT_EQ(chain.b->placeFlags, Clip::kSmartNextToAnchor);
        EXPECT_EQ(chain.c->placeFlags, Clip::kSmartNextToAnchor);
        EXPECT_FALSE(log.contains("refused"));
    }
}
