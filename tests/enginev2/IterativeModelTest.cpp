/*
 * Checks the state the group sync works on, and the operations that change or query it, without
 * running the iteration loop. The first tests cover setting up: rejected configs, the links taken
 * from the caches, their starting seeds and groups, and track ids. The others cover merging and
 * splitting groups, looking up a match record, deciding whether two groups may merge, and shifting
 * a group. A link belongs to one group at a time, so the member lists and the link-to-group map
 * have to change together, and several tests compare both.
 */
#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"

using engine_v2::iterative::IterativeSyncRun;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

TEST(IterativeModel, NullSequenceOrRecordsGiveAnEmptyResultAndNoTrace)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("CamA.MP4", 600, true);
    MediaLink* b = shoot.media("CamB.MP4", 200, true);
    shoot.record(a, b, 0.9f, 100);

    for (int which = 0; which < 2; ++which) {
        Sync::Config config = shoot.config();
        // With an anchor and a valid record present, the empty result can be put down to the null
        // pointer and not to a lack of input.
        config.anchors[a] = 40;
        if (which == 0)
            config.sequence = nullptr;
        else
            config.records = nullptr;
        LogCapture log;
        const Sync::Result result = Sync::run(config);
        EXPECT_TRUE(log.lines().empty()) << which;
        EXPECT_TRUE(result.selectedRecords.empty() && result.seeds.empty() && result.groupOf.empty());
        EXPECT_TRUE(result.selectedPairs.empty() && result.unfinishedLinks.empty());
        EXPECT_EQ(result.iterations, 0);
        EXPECT_FALSE(result.trackPlace);
    }
}

TEST(IterativeModel, LinksComeFromCachesWithAudio)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("CamA.MP4", 600, true);
    // Has a cache but no audio, so it gets no seed or group. It still uses up tag number 1, which
    // is why Rec.wav is tagged 2 although it is the second link.
    shoot.media("Silent.MP4", 600, true, /*audio*/ false);
    MediaLink* r = shoot.media("Rec.wav", 900, false);
    // A cache without a link is passed over. It has to be added before config() copies the cache
    // list.
    shoot.caches.push_back(std::make_unique<SynchroCache>(nullptr));
    Sync::Config config = shoot.config();
    config.halfBlocked.insert(r);
    config.anchors[a] = 25;

    LogCapture log;
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    EXPECT_EQ(run.links, (std::vector<MediaLink*>{a, r}));
    EXPECT_TRUE(log.has("******************** AUDIO SYNC. CLIPS = 2 ********************"));
    EXPECT_TRUE(log.has("Clip \"Rec.wav'2\" HALFBLOCKED")) << "the tag numbers every cache with a link";
    // Seeds start at the link's anchor, or at 0 where none is given. Links then start in groups of
    // their own, numbered from 0.
    EXPECT_EQ(run.seeds[a], 25);
    EXPECT_EQ(run.seeds[r], 0);
    EXPECT_EQ(run.groupIdOf(a), 0);
    EXPECT_EQ(run.groupIdOf(r), 1);
    EXPECT_EQ(run.nextGroupId, 2);
}

TEST(IterativeModel, InitialTrackIds)
{
    IterativeShoot shoot;
    MediaLink* both = shoot.media("C0001.MP4", 100, true);
    MediaLink* videoOnly = shoot.media("C0002.MP4", 100, true);
    MediaLink* audioOnly = shoot.media("Rec.wav", 100, false);
    // Video tracks are numbered from 0 and audio tracks from 1000. A link on both takes the audio
    // id, so video track 1 loses to 1000 here; among tracks of one kind the highest wins.
    shoot.videoClip(1, both);
    shoot.audioClip(0, both);
    shoot.videoClip(0, videoOnly);
    shoot.videoClip(2, videoOnly);
    shoot.audioClip(3, audioOnly);
    shoot.audioClip(1, audioOnly);
    // A null clip in a track must be skipped, not followed.
    shoot.sequence->videoTracks[0]->addClip(nullptr, -1);

    const std::map<MediaLink*, int> trackOf = engine_v2::buildLinkToTrackId(shoot.sequence);
    EXPECT_EQ(trackOf.at(both), 1000);
    EXPECT_EQ(trackOf.at(videoOnly), 2);
    EXPECT_EQ(trackOf.at(audioOnly), 1003) << "the highest audio track holding a clip wins";
    EXPECT_EQ(trackOf.size(), 3u);
    EXPECT_TRUE(engine_v2::buildLinkToTrackId(nullptr).empty());
}

TEST(IterativeModel, MergeAndDepart)
{
    // The links need no media file, because these functions tell them apart by address.
    MediaLink a(nullptr), b(nullptr), c(nullptr);
    Sync::Groups groups{{0, {0, {&a}, &a}}, {1, {1, {&b, &c}, &b}}};
    Sync::GroupOf groupOf{{&a, 0}, {&b, 1}, {&c, 1}};
    int next = 2;

    Sync::mergeGroups(0, 7, groups, groupOf);
    Sync::mergeGroups(-1, 1, groups, groupOf);
    Sync::mergeGroups(1, 1, groups, groupOf);
    EXPECT_EQ(groups.size(), 2u) << "unknown, negative or equal ids change nothing";

    // The first id survives: group 1's members are appended to group 0, whose founder stays, and
    // group 1 is erased.
    Sync::mergeGroups(0, 1, groups, groupOf);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members, (std::vector<MediaLink*>{&a, &b, &c}));
    EXPECT_EQ(groups[0].founder, &a);
    EXPECT_EQ(groupOf[&c], 0);

    // The founder leaves: the first remaining member founds the group.
    EXPECT_EQ(Sync::departLinkFromGroup(&a, groups, groupOf, &next), 2);
    EXPECT_EQ(groups[0].members, (std::vector<MediaLink*>{&b, &c}));
    EXPECT_EQ(groups[0].founder, &b);
    // The departed link founds a group under the next unused id, 2. Id 1, freed by the merge, is
    // not handed out again.
    EXPECT_EQ(groups[2].members, (std::vector<MediaLink*>{&a}));
    EXPECT_EQ(groupOf[&a], 2);
    EXPECT_EQ(next, 3);

    // Alone in its group: nothing changes.
    EXPECT_EQ(Sync::departLinkFromGroup(&a, groups, groupOf, &next), 2);
    EXPECT_EQ(next, 3);
    MediaLink stranger(nullptr);
    EXPECT_EQ(Sync::departLinkFromGroup(&stranger, groups, groupOf, &next), -1);
    EXPECT_EQ(Sync::departLinkFromGroup(nullptr, groups, groupOf, &next), -1);
    // The map names group 9 but no such group exists, so the lookup must fail and not create it.
    groupOf[&stranger] = 9;
    EXPECT_EQ(Sync::departLinkFromGroup(&stranger, groups, groupOf, &next), -1) << "group gone";
}

TEST(IterativeModel, FindRecordReturnsTheFirstValidRecordOfThePair)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("CamA.MP4", 600, true);
    MediaLink* b = shoot.media("CamB.MP4", 200, true);
    MediaLink* c = shoot.media("CamC.MP4", 200, true);
    // Record 0 is invalid, so record 1 answers for the pair in either order. It wins by position:
    // record 2 has the better grade, 0.9 against 0.7.
    shoot.record(a, b, 0.4f, 1, /*valid*/ false);
    shoot.record(b, a, 0.7f, 2);
    shoot.record(a, b, 0.9f, 3);
    shoot.record(a, c, 0.9f, 4, false);
    // One side has no cache, so a lookup with a null link could match it if null were compared
    // with null.
    MatchTableRecord orphan;
    orphan.valid = 1;
    orphan.cacheA = shoot.cacheOf(a);
    shoot.records.push_back(orphan);

    const auto& records = shoot.records;
    EXPECT_EQ(Sync::findRecord(a, b, records), &records[1]) << "an invalid first record is passed over";
    EXPECT_EQ(Sync::findRecord(b, a, records), &records[1]);
    EXPECT_EQ(Sync::findRecord(a, c, records), nullptr) << "only invalid records";
    EXPECT_EQ(Sync::findRecord(a, nullptr, records), nullptr);
    EXPECT_EQ(Sync::findRecord(nullptr, nullptr, records), nullptr) << "a record without a cache never matches";
}

namespace {

// Groups of hand-picked members over one shoot, to ask canMergeGroups about.
struct MergeCase {
    const char* what;
    std::vector<int> groupA;  // indices into the shoot's links
    std::vector<int> groupB;
    int quality;
    // Marks group A as an orphan island before the question is asked.
    bool orphanA;
    bool expected;
};

}  // namespace

TEST(IterativeModel, CanMergeGroupsRules)
{
    IterativeShoot shoot;
    // 0..2 and 9 short clips of one camera, 3 a long camera, 4 a long recording of the short
    // clips' camera, 5 a long recorder, 6 and 7 secondary mp3 beds (8 is the primary one).
    MediaLink* s0 = shoot.media("C0010.MP4", 40, true);
    MediaLink* s1 = shoot.media("C0011.MP4", 40, true);
    MediaLink* s2 = shoot.media("C0012.MP4", 40, true);
    MediaLink* longCam = shoot.media("A0001.MP4", 1200, true);
    MediaLink* familyLong = shoot.media("C0019.MP4", 1500, true);
    MediaLink* recorder = shoot.media("Rec.wav", 1800, false);
    MediaLink* bed1 = shoot.media("Song1.mp3", 200, false);
    MediaLink* bed2 = shoot.media("Song2.mp3", 200, false);
    MediaLink* bed0 = shoot.media("Song0.mp3", 200, false);
    MediaLink* s3 = shoot.media("C0014.MP4", 40, true);
    // The rows refer to links by their position in this list, so reordering it changes what they
    // test.
    const std::vector<MediaLink*> all{s0, s1, s2, longCam, familyLong, recorder, bed1, bed2, bed0, s3};
    // s0 is interleaved: s2 lies between the long recording of its camera and s0. s1 and s3
    // came before that recording, s2 has no other short between.
    Sync::Config config = shoot.config();
    // The C001x names share the family key c001. The long C0019 sits at 100 and s0 at 5000, with
    // s2 at 3000 between them, which makes s0 interleaved. From 100 to 3000 there is no other
    // short, and s1 and s3 lie before 100. At -10 bed0 is the earliest bed, and it is the one
    // missing from secondaryBeds below.
    config.anchors = {{familyLong, 100}, {s1, 50}, {s2, 3000}, {s0, 5000}, {s3, 20}, {bed0, -10}};
    // s1 has a strong tie to the long recorder.
    shoot.record(s1, recorder, 0.85f);

    // Three things matter besides beds and islands: quality, pile size and the kind of the long
    // link. At quality 3 a pile of three shorts is refused by a long camera, while two shorts
    // pass. At quality 4 that pile passes, and an interleaved short is refused instead; one such
    // member is enough to block {0, 1, 2}, and one long camera is enough in {3, 9}. A long
    // recorder has no video and takes both.
    const MergeCase cases[] = {
        {"bed-only groups merge", {6}, {7}, 2, false, true},
        {"bed-only with a camera", {6}, {3}, 2, false, false},
        {"primary bed counts as a member", {8}, {6}, 2, false, false},
        {"island with short clips", {3}, {0}, 2, true, true},
        {"island with a long camera", {0}, {3}, 2, true, false},
        {"island with a clip tied to the recorder", {0}, {1}, 2, true, false},
        {"pile of three shorts onto a long camera", {1, 2, 9}, {3}, 3, false, false},
        {"long camera onto a pile of three shorts", {3}, {1, 2, 9}, 3, false, false},
        {"two shorts onto a long camera", {0, 1}, {3}, 3, false, true},
        {"three shorts onto a recorder", {1, 2, 9}, {5}, 3, false, true},
        {"pile onto a long camera at quality 4", {1, 2, 9}, {3}, 4, false, true},
        {"interleaved short onto a long camera at quality 4", {0}, {3}, 4, false, false},
        {"interleaved short at quality 3", {0}, {3}, 3, false, true},
        {"interleaved short onto a recorder at quality 4", {0}, {5}, 4, false, true},
        {"plain short onto a long camera at quality 4", {1}, {3}, 4, false, true},
        {"interleaved pile onto a long camera at quality 4", {0, 1, 2}, {3}, 4, false, false},
        {"interleaved short onto a group with a long camera", {0}, {3, 9}, 4, false, false},
        {"interleaved short with a plain short at quality 4", {0}, {1}, 4, false, true},
    };
    for (const MergeCase& c : cases) {
        config.quality = c.quality;
        // A fresh run puts the links back in groups of one, so merges and island marks from the
        // previous row are gone.
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        ASSERT_EQ(run.secondaryBeds, (std::set<MediaLink*>{bed1, bed2}));
        // Merges the listed links into the first one's group, whose id stays valid throughout. The
        // two lists of a row must not overlap, or the second call would pull a link out of group
        // A's side and join both.
        auto build = [&](const std::vector<int>& members) {
            const int id = run.groupIdOf(all[members.front()]);
            for (size_t i = 1; i < members.size(); ++i)
                run.mergeInto(id, run.groupIdOf(all[members[i]]));
            return id;
        };
        const int a = build(c.groupA);
        const int b = build(c.groupB);
        if (c.orphanA)
            run.orphanIslandGroups.insert(a);
        EXPECT_EQ(run.canMergeGroups(a, b), c.expected) << c.what;
        // The answer must not depend on the argument order, even though the island mark is on
        // group A alone.
        EXPECT_EQ(run.canMergeGroups(b, a), c.expected) << c.what << " (swapped)";
        EXPECT_FALSE(run.canMergeGroups(a, a)) << c.what;
        EXPECT_FALSE(run.canMergeGroups(a, -1)) << c.what;
    }
}

TEST(IterativeModel, ShiftGroupMovesEveryMemberAndTraces)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("CamA.MP4", 600, true);
    MediaLink* b = shoot.media("CamB.MP4", 200, true);
    Sync::Config config = shoot.config();
    config.anchors = {{a, 10}, {b, 30}};
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    run.mergeInto(0, 1);

    LogCapture log;
    run.shiftGroupTo(0, b, 30, true);
    EXPECT_TRUE(log.lines().empty()) << "no move, no line";
    // The target is for b; the whole group moves by the difference. 130 - 30 = 100, so a goes from
    // 10 to 110.
    run.shiftGroupTo(0, b, 130, true);
    EXPECT_EQ(run.seeds[a], 110);
    EXPECT_EQ(run.seeds[b], 130);
    // The line reports b's target position, 130, and not the distance of 100.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Shift group (primary)  \"CamA.MP4'0\" - \"CamB.MP4'1\" to 130 frames"}));
    // An unknown group and a null link are both ignored, leaving the seeds as they were.
    run.shiftGroupTo(5, b, 0, false);
    run.shiftGroupTo(0, nullptr, 0, false);
    EXPECT_EQ(run.seeds[b], 130);
}
