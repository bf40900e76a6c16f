/*
 * Checks the pass that weaves a family of short camera files around and into two long recordings
 * on the other video track. The Pack fixture scatters trimmed clips over the timeline and ties one
 * family file to each recording by a match record. The tests run applyFamilyDepartedPack on that
 * scene, then compare start frames, lengths, locks and log lines. Later tests bend one input at a
 * time: a broken shape, locked clips, a far anchor, a short file just before a recording, or a
 * layout that is already in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "model/Track.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using record_test::setShiftFrames;
using tarvelo::test::LogCapture;

namespace {

// Two long pack recordings and eight family clips 1000 frames apart on the input timeline, 500
// frames each, all sitting somewhere else with trimmed clips; family file 3 lies 3000 frames into
// the first recording and file 6 `secondShift` frames into the second.
struct Pack {
    RecordScene scene;
    std::vector<MediaLink*> pack, family;
    std::vector<Clip*> packClips, familyClips;
    std::vector<MatchTableRecord> records;

    // The defaults give the layout that most of the expected numbers are worked out from. A test
    // that passes another shift moves the anchored file and leaves the other inputs as they are.
    explicit Pack(int packTrack = 0, int64_t firstShift = 3000, int64_t secondShift = 4000)
    {
        for (int k = 0; k < 2; ++k) {
            MediaLink* link = scene.video("P000" + std::to_string(k + 1) + ".MOV", 800.0);
            // 800 seconds and 20000 frames agree at 25 frames per second, as do the family's 20
            // seconds and 500 frames. Keep both values in step, because the junction cases below
            // mix seconds, milliseconds and frames.
            link->mediaFile->durationFrames = 20000;
            pack.push_back(link);
            packClips.push_back(scene.clip(link, packTrack, 100000 * (k + 1), 10, 250));
        }
        for (int k = 0; k < 8; ++k) {
            MediaLink* link = scene.video("F000" + std::to_string(k + 1) + ".MP4", 20.0);
            link->mediaFile->durationFrames = 500;
            // Anchors 1000 frames apart with files of 500 frames leave a hole of 500 after each
            // file, and the expected layout keeps that hole between neighbours that no recording
            // separates.
            scene.state.linkAnchors[link] = 1000 * k;
            family.push_back(link);
            familyClips.push_back(scene.clip(link, 1 - packTrack, 50000 + 3000 * k, 10, 250));
        }
        // The shift counts how far the first link starts after the second, so the order of the
        // arguments matters: here family[2] starts 3000 frames after pack[0].
        records.push_back(scene.record(family[2], pack[0]));
        setShiftFrames(records.back(), firstShift);
        records.push_back(scene.record(family[5], pack[1]));
        setShiftFrames(records.back(), secondShift);
        // The state keeps a pointer to this member, so records pushed later are seen by the pass.
        // A copied Pack would still point at the vector of the Pack it came from, so build it in
        // place.
        scene.state.records = &records;
    }

    // The recordings come first and the family after them, whatever track they are on. The
    // ten-number vectors in the tests depend on this order.
    std::vector<int32_t> starts() const
    {
        std::vector<int32_t> out;
        for (const Clip* c : packClips)
            out.push_back(c->start);
        for (const Clip* c : familyClips)
            out.push_back(c->start);
        return out;
    }
};

}  // namespace

TEST(ContinuityFamilyPack, FamilyIsLaidOutInsideAndBetweenThePackRecordings)
{
    // The recordings may lie on either video track, with the family on the other one. The result
    // must be the same both ways.
    for (const int packTrack : {0, 1}) {
        SCOPED_TRACE(packTrack);
        Pack pack(packTrack);
        LogCapture log;
        // Files 1 and 2 start at 0 and 1000, so the first recording starts at 1000 + 500 = 1500
        // and file 3 at 1500 + 3000 = 4500. The recording ends at 21500, where file 4 starts; file
        // 5 follows at 22500 and ends at 23000. The second recording starts there, puts file 6 at
        // 23000 + 4000 = 27000 and ends at 43000.
        EXPECT_TRUE(classic::applyFamilyDepartedPack(pack.scene.state));
        // Files 1-2 from frame 0 in their spacing, the first recording where they end, file 3
        // inside it; files 4-5 after it, the second recording where they end, file 6 inside it;
        // files 7-8 after the second recording.
        EXPECT_EQ(pack.starts(), (std::vector<int32_t>{1500, 23000, 0, 1000, 4500, 21500, 22500, 27000, 43000, 44000}));
        for (const Clip* c : pack.familyClips) {
            EXPECT_EQ(c->in, 0);
            EXPECT_EQ(c->length, 500) << "seated clips get their full length";
            EXPECT_TRUE(c->synced);
        }
        EXPECT_EQ(pack.packClips[0]->length, 20000);
        // Comparing the whole log also proves that no junction or override line was written for
        // this plain layout.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "[INF] [FAMILY DEPARTED PACK] P0001.MOV <-> F0003.MP4 shift=3000 grade=0.9000",
                                   "[INF] [FAMILY DEPARTED PACK] P0002.MOV <-> F0006.MP4 shift=4000 grade=0.9000",
                               }));
        // The track's clip list has to put the first recording in front as well; correct start
        // frames alone would not show that.
        EXPECT_EQ(pack.scene.sequence->videoTracks[packTrack]->clips.front(), pack.packClips[0]);
    }
}

TEST(ContinuityFamilyPack, AnythingShortOfTheShapeChangesNothing)
{
    // Each row breaks one condition and leaves the others at values that pass, so a row that fails
    // points at one check. The values 0.9, 20000 and false are the ones that leave the fixture
    // intact.
    const struct {
        const char* what;
        int extraTracks;
        int extraPack;
        bool dropFamilyFile;
        float secondGrade;
        int32_t secondLength;
        bool sameKey;
    } cases[] = {
        {"three video tracks", 1, 0, false, 0.9f, 20000, false},
        {"six pack recordings", 0, 4, false, 0.9f, 20000, false},
        {"seven family files", 0, 0, true, 0.9f, 20000, false},
        {"no record of grade 0.55 for the second recording", 0, 0, false, 0.54f, 20000, false},
        {"only one long recording", 0, 0, false, 0.9f, 5000, false},
        {"one family for both tracks", 0, 0, false, 0.9f, 20000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pack pack;
        // A clip on track index 2 is what makes the scene have three video tracks.
        if (c.extraTracks)
            pack.scene.clip(pack.scene.video("X0001.MP4"), 2, 0);
        // Four more recordings of full length bring the pack to six. They stand 30000 frames
        // apart, so their default clips lie clear of one another and of the first two.
        for (int k = 0; k < c.extraPack; ++k) {
            MediaLink* link = pack.scene.video("P001" + std::to_string(k) + ".MOV", 800.0);
            link->mediaFile->durationFrames = 20000;
            pack.scene.clip(link, 0, 400000 + 30000 * k);
        }
        // The clip leaves its track but stays in familyClips, and starts() still reads it
        // afterwards, so this case relies on the removal leaving the Clip alive.
        if (c.dropFamilyFile)
            pack.scene.sequence->videoTracks[1]->removeClipPointer(pack.familyClips[7]);
        pack.records[1].rates.grade = c.secondGrade;
        pack.pack[1]->mediaFile->durationFrames = c.secondLength;
        // An F-named file on the recordings' track gives it the same kind of leading name as the
        // family track. It is appended last, so it still has to be brought to the front.
        if (c.sameKey)
            pack.scene.clip(pack.scene.video("F0009.MOV", 800.0), 0, 0);
        if (c.sameKey)  // the new file leads the pack track in clip order
            std::swap(pack.scene.sequence->videoTracks[0]->clips.front(), pack.scene.sequence->videoTracks[0]->clips.back());
        const std::vector<int32_t> before = pack.starts();
        LogCapture log;
        EXPECT_FALSE(classic::applyFamilyDepartedPack(pack.scene.state));
        EXPECT_EQ(pack.starts(), before);
        // The start frames would not show a clip that was untrimmed before the pass gave up, so
        // the trimmed length is checked as well.
        EXPECT_EQ(pack.familyClips[0]->length, 250);
        EXPECT_TRUE(log.lines().empty());
    }
}

// One family clip and one recording are locked, yet the layout is the same as without locks. The
// pass moves and lengthens a locked clip and leaves its flag set.
TEST(ContinuityFamilyPack, LockedClipsAreLaidOutWithTheRest)
{
    Pack pack;
    pack.familyClips[1]->locked = true;
    pack.packClips[1]->locked = true;
    EXPECT_TRUE(classic::applyFamilyDepartedPack(pack.scene.state));
    EXPECT_EQ(pack.starts(), (std::vector<int32_t>{1500, 23000, 0, 1000, 4500, 21500, 22500, 27000, 43000, 44000}));
    EXPECT_EQ(pack.familyClips[1]->length, 500);
    EXPECT_TRUE(pack.familyClips[1]->locked);
}

// The step comes at a shift of 8000: 7999 is used as it stands, while 8000 seats the file at 8002.
// With the recording at 1500 that gives starts of 9499 and 9502.
TEST(ContinuityFamilyPack, FarAnchorsSitTwoFramesDeeper)
{
    for (const auto& [shift, seated] : {std::pair{7999, 7999}, std::pair{8000, 8002}}) {
        SCOPED_TRACE(shift);
        Pack pack(0, shift);
        EXPECT_TRUE(classic::applyFamilyDepartedPack(pack.scene.state));
        EXPECT_EQ(pack.familyClips[2]->start, 1500 + seated);
    }
}

// The place of file 5 comes from a record if there is one, then from the recording times, then
// from a fixed 24 seconds before file 6. At 25 frames per second 119600 ms is 2990 frames, so 3000
// - 2990 + 1 = 11; the fallback gives 3000 - 600 + 1 = 2401.
TEST(ContinuityFamilyPack, ShortFileBeforeARecordingIsSeatedByItsJunction)
{
    // File 5 is 10 s long; file 6 lies 3000 frames into the second recording.
    const struct {
        const char* what;
        bool record;          // a record puts file 5 10 frames into the recording
        int64_t timesApartMs; // recording times of files 5 and 6 (0: none)
        double fourthSeconds; // length of file 4 on the input timeline
        int64_t seatedAt;     // file 5's frames into the recording; -1: laid out with the family
        bool override;
    } cases[] = {
        {"by record", true, 0, 20.0, 10, false},
        {"by recording times: one frame later", false, 119600, 20.0, 11, false},
        {"recording times too far apart: 24 s before file 6", false, 120000, 20.0, 2401, false},
        {"no times: 24 s before file 6", false, 0, 20.0, 2401, false},
        {"contiguous with the file before it", true, 0, 40.0, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pack pack(0, 3000, 3000);
        MediaLink* fifth = pack.family[4];
        fifth->mediaFile->durationSeconds = 10.0;
        fifth->mediaFile->durationFrames = 250;
        // The anchors of files 4 and 5 are 1000 frames apart, which is 40 seconds. A length of 40
        // seconds therefore makes file 4 run right up to file 5, and that outranks the record; at
        // 20 seconds there is a hole.
        pack.family[3]->mediaFile->durationSeconds = c.fourthSeconds;
        if (c.record) {
            pack.records.push_back(pack.scene.record(fifth, pack.pack[1]));
            pack.records.back().rates.grade = 0.5f;  // too weak to be an anchor of its own
            setShiftFrames(pack.records.back(), 10);
        }
        // The pass is tested on the distance between the two times, so the base value itself is
        // arbitrary.
        if (c.timesApartMs) {
            fifth->mediaFile->recTimeMs = 1'700'000'000'000;
            pack.family[5]->mediaFile->recTimeMs = 1'700'000'000'000 + c.timesApartMs;
        }
        LogCapture log;
        EXPECT_TRUE(classic::applyFamilyDepartedPack(pack.scene.state));
        if (c.seatedAt >= 0) {
            // File 4 alone before the recording, which starts where it ends.
            EXPECT_EQ(pack.familyClips[3]->start, 21500);
            EXPECT_EQ(pack.packClips[1]->start, 22000);
            EXPECT_EQ(pack.familyClips[4]->start, 22000 + c.seatedAt);
            EXPECT_TRUE(log.has("[INF] [FAMILY DEPARTED PACK] P0002.MOV <-> F0005.MP4 inferred shift=" +
                                std::to_string(c.seatedAt)));
        } else {
            // File 5 keeps its 1000 frames after file 4, at 21500 + 1000 = 22500, and its 250
            // frames push the recording to 22750.
            EXPECT_EQ(pack.familyClips[4]->start, 22500);
            EXPECT_EQ(pack.packClips[1]->start, 22750);
            EXPECT_FALSE(log.contains("inferred shift"));
        }
        // The literal is split before the 5 because a hex escape takes in as many hex digits as
        // follow it, and the 5 would become part of the last byte.
        EXPECT_EQ(log.has("[INF] [CONTIGUITY OVERRIDE] F0005.MP4 contiguous with F0004.MP4 \xe2\x80\x94 including in "
                          "pack range (packEnd 4\xe2\x86\x92" "5)"),
                  c.override);
    }
}

// Both records have grade 0.5 and differ only in shift, 10 against 20. The one pushed last wins,
// so the order of the record table decides a tie.
TEST(ContinuityFamilyPack, OfTwoJunctionRecordsOfOneGradeTheLaterOneCounts)
{
    Pack pack(0, 3000, 3000);
    MediaLink* fifth = pack.family[4];
    fifth->mediaFile->durationSeconds = 10.0;
    fifth->mediaFile->durationFrames = 250;
    for (const int64_t shift : {10, 20}) {
        pack.records.push_back(pack.scene.record(fifth, pack.pack[1]));
        pack.records.back().rates.grade = 0.5f;
        setShiftFrames(pack.records.back(), shift);
    }
    EXPECT_TRUE(classic::applyFamilyDepartedPack(pack.scene.state));
    EXPECT_EQ(pack.familyClips[4]->start, 22000 + 20);
}

// The return value tells whether something changed, not whether the shape was recognised. A caller
// therefore gets false both for a scene that does not fit and for one already laid out.
TEST(ContinuityFamilyPack, ALayoutAlreadyInPlaceIsNoChange)
{
    Pack pack;
    EXPECT_TRUE(classic::applyFamilyDepartedPack(pack.scene.state));
    const std::vector<int32_t> laidOut = pack.starts();
    EXPECT_FALSE(classic::applyFamilyDepartedPack(pack.scene.state)) << "the second call finds the layout made";
    EXPECT_EQ(pack.starts(), laidOut);
}
