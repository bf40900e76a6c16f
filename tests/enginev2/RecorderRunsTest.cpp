#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "IterativeFixture.h"
#include "enginev2/RecorderRuns.h"
#include "model/Clip.h"
#include "model/Track.h"
#include "support/LogCapture.h"

using engine_v2::applyContiguousRecorderRuns;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;

namespace {

constexpr int kHop = 441;  // one fingerprint word a frame, so record shifts are whole frames

// Recorder files laid on audio tracks: where each one's media time zero sat before sync (its
// initial anchor) and where it sits now.
struct Runs : IterativeShoot {
    MediaLink* file(const std::string& name, double seconds, bool video = false)
    {
        MediaLink* link = media(name, seconds, video);
        link->mediaFile->durationFrames = static_cast<int32_t>(std::llround(seconds * kFps));
        return link;
    }

    // A clip of the whole file on audio track `track`, at `now`, that stood at `anchor` before sync.
    Clip* lay(int track, MediaLink* link, int64_t anchor, int64_t now)
    {
        anchors[link] = anchor;
        const int length = std::max(1, link->mediaFile ? link->mediaFile->durationFrames : 1);
        Clip* clip = audioClip(track, link, static_cast<int>(now), 0, length);
        clip->analysedNotSynced = true;
        return clip;
    }

    // A strong record of (a, b) over `overlap` words; b lies `shiftFrames` after a.
    MatchTableRecord& strong(MediaLink* a, MediaLink* b, long long shiftFrames = 0, float refine = 0.95f,
                             int overlap = 200)
    {
        MatchTableRecord& r = record(a, b, 0.8f, shiftFrames);
        r.rates.refineRate = refine;
        r.rates.overlap = overlap;
        return r;
    }

    bool run(int quality = 4, bool pileAnchored = false)
    {
        return applyContiguousRecorderRuns(sequence, quality, records, anchors, kHop, kFps, kRate, pileAnchored);
    }

    // Smallest start - in over the link's clips as they stand.
    int64_t origin(const MediaLink* link) const
    {
        int64_t best = INT64_MAX;
        for (const Clip* clip : sequence->allClips())
            if (clip->mediaLink == link)
                best = std::min<int64_t>(best, int64_t(clip->start) - clip->in);
        return best;
    }

    std::vector<std::string> passLines(const LogCapture& log) const
    {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.find("[V2 RECORDER RUN") != std::string::npos || line.find("[LOCKED]") != std::string::npos)
                out.push_back(line);
        return out;
    }

    std::vector<Clip*> trackOrder(int track) const
    {
        const auto& clips = sequence->audioTracks[track]->clips;
        return std::vector<Clip*>(clips.begin(), clips.end());
    }

    std::map<MediaLink*, int64_t> anchors;
};

TEST(RecorderRunsTest, NullSequenceOrLowQualityChangesNothing)
{
    EXPECT_FALSE(applyContiguousRecorderRuns(nullptr, 4, {}, {}, kHop, 25.0, 11025.0, false));

    Runs shoot;
    MediaLink* a = shoot.file("a_trmic.wav", 40.0);
    MediaLink* b = shoot.file("b_trmic.wav", 40.0);
    shoot.lay(0, a, 0, 0);
    shoot.lay(0, b, 1000, 5000);
    LogCapture log;
    EXPECT_FALSE(shoot.run(1));
    EXPECT_EQ(shoot.origin(b), 5000);
    EXPECT_TRUE(shoot.passLines(log).empty());
}

TEST(RecorderRunsTest, NoPairOnATrackLeavesTheTracksAlone)
{
    // One audio-only file per track, and a camera whose sound sits on the same track as a
    // recorder: nothing forms a pair, so nothing is moved or re-sorted.
    Runs shoot;
    MediaLink* a = shoot.file("a.wav", 40.0);
    MediaLink* b = shoot.file("b.wav", 40.0);
    MediaLink* cam = shoot.file("A001.MP4", 40.0, true);
    shoot.lay(0, a, 0, 3000);
    shoot.lay(0, cam, 1000, 0);
    shoot.lay(1, b, 1000, 7000);
    const auto before = shoot.trackOrder(0);
    LogCapture log;
    EXPECT_FALSE(shoot.run());
    EXPECT_EQ(shoot.trackOrder(0), before);
    EXPECT_EQ(shoot.origin(b), 7000);
    EXPECT_TRUE(shoot.passLines(log).empty());
}

}  // namespace
