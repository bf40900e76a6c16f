/*
 * Tests the pass that pulls a far-off run of mp3 clips on an audio track back to frame zero.
 * addBed lays out two clips around a common origin, and mixedScene sets the state the pass asks
 * for. A track qualifies when its origin lies beyond 15000, its clips follow on closely and no
 * good audio match involves them. The clips then shift together by the origin, which keeps their
 * spacing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "tests/support/LogCapture.h"
#include "RecordScene.h"

using record_test::RecordScene;
using tarvelo::test::LogCapture;

namespace {

// Two mp3 clips of 1000 frames on audio track `track`, the first at origin `origin`, the
// second `gap` frames after its end.
struct MusicBed {
    Clip* first = nullptr;
    Clip* second = nullptr;
};

// The first clip starts 40 frames into its file and at origin + 40, so origin is where frame 0 of
// the file would lie. It ends at origin + 1000, from which gap is counted; a negative gap makes
// the clips overlap.
MusicBed addBed(RecordScene& scene, int track, int32_t origin, int32_t gap, const std::string& prefix = "SONG")
{
    MusicBed bed;
    bed.first = scene.clip(scene.audio(prefix + "_1.mp3"), track, origin + 40, 40, 1000, true);
    // The log line shows this clip name after first=, without the file's extension.
    bed.first->name = prefix + "_1";
    bed.second = scene.clip(scene.audio(prefix + "_2.mp3"), track, origin + 1000 + gap, 0, 1000, true);
    bed.second->name = prefix + "_2";
    return bed;
}

void mixedScene(RecordScene& scene, int quality = 4)
{
    scene.state.mixedRecorderScene = true;
    scene.state.qualityLevel = quality;
}

}  // namespace

TEST(BedMusicAnchor, FarContiguousRunOfUnmatchedBedsIsPulledToFrameZero)
{
    // The origin must be greater than 15000, and the clips may lie up to 12 frames apart or
    // overlap by as much. The shift does not close a gap: with origin 20000 and gap 12 the second
    // clip goes from 21012 to 1012.
    const struct {
        const char* what;
        int32_t origin;
        int32_t gap;
        bool anchored;
    } cases[] = {
        {"origin 15001", 15001, 0, true},
        {"origin 15000", 15000, 0, false},
        {"gap of 12 is kept", 20000, 12, true},
        {"overlap of 12 is kept", 20000, -12, true},
        {"gap of 13", 20000, 13, false},
        {"overlap of 13", 20000, -13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        mixedScene(scene);
        const MusicBed bed = addBed(scene, 0, c.origin, c.gap);
        LogCapture log;
        EXPECT_EQ(classic::applyMusicBedAnchorPass(scene.state), c.anchored);
        EXPECT_EQ(bed.first->start, c.anchored ? 40 : c.origin + 40) << "the first clip starts at its in point";
        EXPECT_EQ(bed.second->start, c.anchored ? 1000 + c.gap : c.origin + 1000 + c.gap);
        EXPECT_EQ(bed.second->synced, c.anchored);
        EXPECT_EQ(log.has("[INF] [MUSIC BED ANCHOR] track=0 shifted=-" + std::to_string(c.origin) + " first=SONG_1"),
                  c.anchored);
    }
}

TEST(BedMusicAnchor, GatesAndWhatCountsAsABed)
{
    // The first row meets the conditions at quality 2, the lowest accepted value, and each later
    // row breaks one of them.
    const struct {
        const char* what;
        bool mixed;
        int quality;
        bool single;      // only one mp3 clip on the track
        bool withVideo;   // the second mp3 file has video
        bool anchored;
    } cases[] = {
        {"mixed scene, quality 2", true, 2, false, false, true},
        {"quality 1", true, 1, false, false, false},
        {"not a mixed scene", false, 4, false, false, false},
        {"a single mp3 clip", true, 4, true, false, false},
        {"an mp3 with video is no bed", true, 4, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        scene.state.mixedRecorderScene = c.mixed;
        scene.state.qualityLevel = c.quality;
        Clip* first = scene.clip(scene.audio("SONG_1.mp3"), 0, 20000, 0, 1000, true);
        // With single set, a WAV take sits where the second mp3 would, so the track is as full as
        // before but has one bed, too few for a run.
        Clip* second = c.single ? scene.clip(scene.audio("TAKE_1.WAV"), 0, 21000, 0, 1000, true)
                                : scene.clip(scene.media("SONG_2.mp3", c.withVideo, 120.0), 0, 21000, 0, 1000, true);
        Clip* other = scene.clip(scene.audio("TAKE_2.WAV"), 0, 22000, 0, 1000, true);
        EXPECT_EQ(classic::applyMusicBedAnchorPass(scene.state), c.anchored);
        EXPECT_EQ(first->start, c.anchored ? 0 : 20000);
        EXPECT_EQ(second->start, c.anchored ? 1000 : 21000);
        EXPECT_EQ(other->start, 22000) << "other clips of the track never move";
    }
}

TEST(BedMusicAnchor, AnyAudioMatchOnTheBedLeavesTheTrackAlone)
{
    // A record holds the track when it is valid, has a grade of at least 0.6, its song is in
    // cachedLinks and the state has a record table. Each row after the first drops or varies one
    // of these; from the second row on the bed is anchored as if unmatched.
    const struct {
        const char* what;
        bool matcher;
        bool cached;
        float grade;
        uint8_t valid;
        bool anchored;
    } cases[] = {
        {"record of grade 0.6", true, true, 0.6f, 1, false},
        {"record of grade 0.59", true, true, 0.59f, 1, true},
        {"invalid record", true, true, 0.9f, 0, true},
        {"link without a cache", true, false, 0.9f, 1, true},
        {"no matcher", false, true, 0.9f, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordScene scene;
        mixedScene(scene);
        const MusicBed bed = addBed(scene, 0, 20000, 0);
        // The record concerns the second clip, yet the first must stay as well: a match on one
        // clip holds the whole run.
        MediaLink* song = bed.second->mediaLink;
        if (c.cached)
            scene.state.cachedLinks.insert(song);
        std::vector<MatchTableRecord> records{scene.record(scene.audio("TAKE_1.WAV"), song)};
        records[0].rates.grade = c.grade;
        records[0].valid = c.valid;
        // The state keeps a pointer to this local vector, so the vector has to stay alive until
        // the pass has run.
        if (c.matcher)
            scene.state.records = &records;
        EXPECT_EQ(classic::applyMusicBedAnchorPass(scene.state), c.anchored);
        EXPECT_EQ(bed.first->start, c.anchored ? 40 : 20040);
    }
}

TEST(BedMusicAnchor, EachTrackIsAnchoredOnItsOwnLockedClipsWithIt)
{
    RecordScene scene;
    mixedScene(scene);
    const MusicBed a = addBed(scene, 0, 20000, 0, "SONG");
    scene.clip(scene.audio("TAKE_1.WAV"), 1, 0, 0, 1000, true);
    const MusicBed b = addBed(scene, 2, 30000, 5, "TUNE");
    // A lock does not hold a clip in this pass. Leaving the second clip at 41000 while the first
    // went to 40 would tear the run apart, so it moves along and keeps its locked flag.
    const MusicBed locked = addBed(scene, 3, 40000, 0, "HELD");
    locked.second->locked = true;
    LogCapture log;
    EXPECT_TRUE(classic::applyMusicBedAnchorPass(scene.state));
    EXPECT_EQ(a.first->start, 40);
    EXPECT_EQ(b.first->start, 40);
    EXPECT_EQ(b.second->start, 1005);
    EXPECT_EQ(locked.first->start, 40);
    EXPECT_EQ(locked.second->start, 1000);
    EXPECT_TRUE(locked.second->synced);
    EXPECT_TRUE(locked.second->locked);
    // One line for each anchored track, in track order. Track 1 holds a lone WAV take and gives
    // none.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INF] [MUSIC BED ANCHOR] track=0 shifted=-20000 first=SONG_1",
                               "[INF] [MUSIC BED ANCHOR] track=2 shifted=-30000 first=TUNE_1",
                               "[INF] [MUSIC BED ANCHOR] track=3 shifted=-40000 first=HELD_1",
                           }));
}
