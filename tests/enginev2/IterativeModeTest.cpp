/*
 * Checks how the sync picks between its track-place mode and the cascade, and which groups it
 * seeds before the first iteration. Shoots are laid out as clips on tracks, then setUp() and
 * decideModeAndSeed() run in that order, without the iteration loop. The first test compares the
 * mode lines in the log and the resulting flag for a table of layouts. The second looks into the
 * run itself: group members and their order, the founder, and the link sets left behind by either
 * mode.
 */
#include <functional>

#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"

using engine_v2::iterative::IterativeSyncRun;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

namespace {

// Joined into the expected lines, which must equal the logged ones exactly, dash included.
const std::string kDash = "\u2014";

// Keeps the lines with either mode tag, in logged order, so that whatever else setUp() and the
// seeding write cannot upset the comparison.
std::vector<std::string> modeLines(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.find("[TRACK PLACE]") != std::string::npos || line.find("[TRACK GROUP]") != std::string::npos)
            out.push_back(line);
    return out;
}

struct ModeCase {
    const char* what;
    // Lays out the shoot. It also gets the config, because anchors are keyed by links that do not
    // exist until the row has made them.
    std::function<void(IterativeShoot&, Sync::Config&)> build;
    std::vector<std::string> lines;
    bool trackPlace;
};

}  // namespace

TEST(IterativeMode, DecisionLinesAndMode)
{
    const ModeCase cases[] = {
        {"two long cameras on one track and a shorter camera elsewhere",
         [](IterativeShoot& s, Sync::Config&) {
             // 400 seconds counts as pure-long and 120 does not, so track 0 is the one seeded
             // track. The row leaves the quality alone, hence q=2 comes from the config's default.
             s.videoClip(0, s.media("CamA1.MP4", 400, true));
             s.videoClip(0, s.media("CamA2.MP4", 400, true));
             s.videoClip(1, s.media("CamB.MP4", 120, true));
         },
         {"[INF] [TRACK PLACE] seeded 1 pure-long track groups (q=2)"},
         true},
        {"every video pure-long",
         [](IterativeShoot& s, Sync::Config&) {
             // The 3000 s recorder outlasts both cameras too, yet the expected line is the
             // all-pure-long one: that reason takes precedence over the audio hub.
             s.videoClip(0, s.media("CamA1.MP4", 400, true));
             s.videoClip(0, s.media("CamA2.MP4", 400, true));
             s.audioClip(0, s.media("Rec.wav", 3000, false));
         },
         {"[INF] [TRACK PLACE] skipped: all videos are pure-long " + kDash + " using ceremony hub SELECTED cascade"},
         false},
        {"longest video on a mixed track",
         [](IterativeShoot& s, Sync::Config& c) {
             // Track 0 would qualify by itself, but the 600 s video shares track 1 with a 30 s
             // clip. The skip line comes first, then the cascade groups that mixed track.
             s.videoClip(0, s.media("CamA1.MP4", 400, true));
             s.videoClip(0, s.media("CamA2.MP4", 400, true));
             MediaLink* longest = s.media("CamB1.MP4", 600, true);
             MediaLink* shortOne = s.media("CamB2.MP4", 30, true);
             s.videoClip(1, longest);
             s.videoClip(1, shortOne);
             c.anchors = {{longest, 500}, {shortOne, 100}};
         },
         {"[INF] [TRACK PLACE] skipped: longest video 'CamB1.MP4' (600.0s) is not on a pure-long track " + kDash +
              " using ceremony hub SELECTED cascade",
          "[INF] [TRACK GROUP] seeded mixed same-track group track=1 links=2"},
         false},
        {"audio hub longer than every video",
         [](IterativeShoot& s, Sync::Config&) {
             // The 120 s camera keeps this from being the all-pure-long case, so the comparison of
             // 3600 s against 1800 s decides.
             s.videoClip(0, s.media("CamA1.MP4", 1800, true));
             s.videoClip(0, s.media("CamA2.MP4", 400, true));
             s.videoClip(1, s.media("CamB.MP4", 120, true));
             s.audioClip(0, s.media("Rec.wav", 3600, false));
         },
         {"[INF] [TRACK PLACE] skipped: audio hub 'Rec.wav' (3600.0s) longer than longest video 'CamA1.MP4' (1800.0s) " +
          kDash + " using ceremony hub SELECTED cascade"},
         false},
        {"a pure-long track of one link seeds nothing",
         [](IterativeShoot& s, Sync::Config&) {
             // Track 0 is pure-long but has no second link to group with. The mode falls back to
             // the cascade without writing a skip line.
             s.videoClip(0, s.media("CamA.MP4", 400, true));
             s.videoClip(1, s.media("CamB.MP4", 120, true));
         },
         {},
         false},
        {"the higher of two mixed tracks is the B-cam",
         [](IterativeShoot& s, Sync::Config&) {
             // Tracks 1 and 2 hold two and three links, so links=3 in the expected line tells that
             // track 2 was taken.
             s.videoClip(0, s.media("CamA1.MP4", 400, true));
             s.videoClip(0, s.media("CamA2.MP4", 400, true));
             s.videoClip(1, s.media("CamB1.MP4", 120, true));
             s.videoClip(1, s.media("CamB2.MP4", 100, true));
             s.videoClip(2, s.media("CamC1.MP4", 120, true));
             s.videoClip(2, s.media("CamC2.MP4", 100, true));
             s.videoClip(2, s.media("CamC3.MP4", 100, true));
         },
         {"[INF] [TRACK PLACE] seeded 1 pure-long track groups (q=2)",
          "[INF] [TRACK PLACE] seeded B-cam initial group links=3"},
         true},
        {"cascade groups only tracks mixing short and longer clips",
         [](IterativeShoot& s, Sync::Config&) {
             // Track 0 spans 30 to 200 seconds and is grouped. Track 1 has nothing above 45 and
             // track 2 nothing below 100, so neither counts as mixed.
             s.videoClip(0, s.media("Mixed1.MP4", 30, true));
             s.videoClip(0, s.media("Mixed2.MP4", 45, true));
             s.videoClip(0, s.media("Mixed3.MP4", 200, true));
             s.videoClip(1, s.media("Short1.MP4", 30, true));
             s.videoClip(1, s.media("Short2.MP4", 45, true));
             s.videoClip(2, s.media("Long1.MP4", 100, true));
             s.videoClip(2, s.media("Long2.MP4", 200, true));
         },
         {"[INF] [TRACK GROUP] seeded mixed same-track group track=0 links=3"},
         false},
        {"a camera with an audio clip is classified under its audio track",
         [](IterativeShoot& s, Sync::Config&) {
             // The audio clip moves CamA2 from video track 0 to the first audio track. CamA1 is
             // then alone on its track, which seeds nothing, as in the one-link row.
             MediaLink* a1 = s.media("CamA1.MP4", 400, true);
             MediaLink* a2 = s.media("CamA2.MP4", 400, true);
             s.videoClip(0, a1);
             s.videoClip(0, a2);
             s.audioClip(0, a2);
             s.videoClip(1, s.media("CamB.MP4", 120, true));
         },
         {},
         false},
    };
    for (const ModeCase& c : cases) {
        IterativeShoot shoot;
        Sync::Config config = shoot.config();
        c.build(shoot, config);
        // config() listed the caches while the shoot was still empty. Just that list is taken
        // again, since replacing the whole config would lose the anchors a row has set; the
        // sequence and record pointers still hold.
        config.caches = shoot.config().caches;
        LogCapture log;
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.decideModeAndSeed();
        // Whole lists are compared, so a surplus line fails a row just as a missing one does, and
        // an empty list demands silence.
        EXPECT_EQ(modeLines(log), c.lines) << c.what;
        EXPECT_EQ(run.trackPlace, c.trackPlace) << c.what;
    }
}

TEST(IterativeMode, SeedGroups)
{
    {
        // Track place: the pure-long track becomes one group, the B-cam track another.
        IterativeShoot shoot;
        MediaLink* a1 = shoot.media("CamA1.MP4", 400, true);
        MediaLink* a2 = shoot.media("CamA2.MP4", 400, true);
        MediaLink* b1 = shoot.media("CamB1.MP4", 120, true);
        MediaLink* b2 = shoot.media("CamB2.MP4", 20, true);
        // The longest video, alone on a pure-long track: it leaves track place possible and is
        // listed in pureLongLinks, but adds no group, so seedTrackCount stays 1.
        MediaLink* single = shoot.media("CamC.MP4", 900, true);
        shoot.videoClip(0, a1);
        shoot.videoClip(0, a2);
        shoot.videoClip(1, b1);
        shoot.videoClip(1, b2);
        shoot.videoClip(2, single);
        Sync::Config config = shoot.config();
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        run.decideModeAndSeed();
        ASSERT_TRUE(run.trackPlace);
        EXPECT_EQ(run.groups.at(run.groupIdOf(a1)).members, (std::vector<MediaLink*>{a1, a2}));
        EXPECT_EQ(run.groups.at(run.groupIdOf(b1)).members, (std::vector<MediaLink*>{b1, b2}));
        EXPECT_EQ(run.pureLongLinks, (std::set<MediaLink*>{a1, a2, single}));
        EXPECT_EQ(run.bcamLinks, (std::vector<MediaLink*>{b1, b2}));
        EXPECT_EQ(run.seedTrackCount, 1);
    }
    {
        // Cascade: the mixed track is merged into its earliest-anchored link; the pure-long
        // single link stays in pureLongLinks because no skip line was written; beds empty.
        IterativeShoot shoot;
        MediaLink* late = shoot.media("Mixed1.MP4", 200, true);
        MediaLink* early = shoot.media("Mixed2.MP4", 30, true);
        MediaLink* middle = shoot.media("Mixed3.MP4", 45, true);
        MediaLink* single = shoot.media("CamC.MP4", 900, true);
        shoot.media("Bed1.mp3", 60, false);
        shoot.media("Bed2.mp3", 60, false);
        shoot.videoClip(0, late);
        shoot.videoClip(0, early);
        shoot.videoClip(0, middle);
        // A second clip of the same link; the group below must still list that link once.
        shoot.videoClip(0, late, 500);
        shoot.videoClip(1, single);
        Sync::Config config = shoot.config();
        // Members are ordered by anchor, -20, 300, 900, and not by their order on the track, which
        // is late, early, middle.
        config.anchors = {{late, 900}, {early, -20}, {middle, 300}};
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        // Of the two mp3 beds one is primary and the other secondary. The secondary set is filled
        // by setUp() and emptied when the cascade is chosen.
        EXPECT_EQ(run.secondaryBeds.size(), 1u);
        run.decideModeAndSeed();
        ASSERT_FALSE(run.trackPlace);
        const auto& group = run.groups.at(run.groupIdOf(early));
        EXPECT_EQ(group.members, (std::vector<MediaLink*>{early, middle, late}));
        EXPECT_EQ(group.founder, early);
        EXPECT_EQ(run.pureLongLinks, (std::set<MediaLink*>{single}));
        EXPECT_TRUE(run.secondaryBeds.empty());
    }
}
