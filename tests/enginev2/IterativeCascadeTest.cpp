/*
 * Drives the cascade of the iterative sync on hand-built match records and checks seats, groups,
 * hub choice, candidate lists and trace lines. An IterativeShoot owns the links, records and
 * clips; most tests build it first, take a config from it, construct an IterativeSyncRun and call
 * setUp() before they touch the run's state or one of its steps. Seating tests pass a candidate to
 * seatCascade() and read the seeds and groups it leaves, while collecting tests look at what would
 * be offered next. Two tests go through Sync::run() instead and judge the whole loop by its result
 * and log.
 */
#include <gtest/gtest.h>

#include "IterativeFixture.h"
#include "enginev2/IterativeSyncRun.h"
#include "support/LogCapture.h"
#include "xml/TarveloSync.h"

using engine_v2::iterative::CandidateSource;
using engine_v2::iterative::IterativeSyncRun;
using tarvelo::test::IterativeShoot;
using tarvelo::test::LogCapture;
using Sync = ReDivorizaIterativeSync;

namespace {

// The candidate keeps a pointer to the record, which must therefore outlive it, and a copy of the
// record's grade.
Sync::Candidate candidateOf(MediaLink* dyn, MediaLink* stat, MatchTableRecord& rec)
{
    return Sync::Candidate{dyn, stat, &rec, rec.rates.grade};
}

// The trace lines a cascade run is judged by, in order.
std::vector<std::string> spine(const LogCapture& log)
{
    // Comparing with rfind(..., 0) == 0 is a starts-with test. The "FINISHED" and "[CEREMONY HUB]"
    // texts are searched anywhere because other text comes before them in their lines. The rest of
    // the log is dropped, so further trace lines do not upset the expected list.
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
        const bool keep = line.rfind("********************", 0) == 0 || line.rfind("SELECTED:", 0) == 0 ||
                          line.find("FINISHED") != std::string::npos || line.rfind("SyncGroup", 0) == 0 ||
                          line.find("[CEREMONY HUB]") != std::string::npos;
        if (keep)
            out.push_back(line);
    }
    return out;
}

}  // namespace

// A record's shift is the place of its second link relative to its first. With the recorder at
// 1000 and a shift of 250, the camera lands at 1000 + 250 = 1250 if the recorder is stored first,
// and at 1000 - 250 = 750 if the camera is.
TEST(IterativeCascade, DynSeatsOnTheStatByTheRecordsOrientation)
{
    for (bool storedStatFirst : {true, false}) {
        IterativeShoot shoot;
        MediaLink* stat = shoot.media("Rec.wav", 1200, false);
        MediaLink* dyn = shoot.media("CamA.MP4", 600, true);
        Clip* clip = shoot.videoClip(0, dyn);
        // Set by hand so that the check after seating can see the flag being cleared.
        clip->analysedNotSynced = true;
        MatchTableRecord& rec = storedStatFirst ? shoot.record(stat, dyn, 0.9f, 250) : shoot.record(dyn, stat, 0.9f, 250);
        Sync::Config config = shoot.config();
        config.anchors = {{stat, 1000}, {dyn, 0}};
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());

        LogCapture log;
        run.seatCascade(candidateOf(dyn, stat, rec), CandidateSource::Hub);
        EXPECT_EQ(run.seeds[dyn], storedStatFirst ? 1250 : 750);
        EXPECT_EQ(run.groupIdOf(dyn), run.groupIdOf(stat));
        EXPECT_EQ(run.ceremonyHub, dyn) << "the video side of the first pair, without a line";
        EXPECT_FALSE(log.contains("[CEREMONY HUB]"));
        EXPECT_TRUE(clip->locked && clip->synced && !clip->analysedNotSynced);
        EXPECT_EQ(run.selectedPairs, (std::set<Sync::LinkPair>{Sync::orderedPair(dyn, stat)}));
        EXPECT_TRUE(run.dynsThisIteration.count(dyn));
    }
}

// The record puts the partner 200 after the hub. Here the hub is the stat, yet the dyn keeps its
// place at 1000, so the hub has to go to 1000 - 200 = 800. Its group mate moves by the same 800
// frames, from 50 to 850, which keeps the distance inside the group.
TEST(IterativeCascade, CeremonyHubGroupMovesAndPartnerStays)
{
    IterativeShoot shoot;
    MediaLink* hub = shoot.media("CamA.MP4", 600, true);
    MediaLink* mate = shoot.media("CamB.MP4", 100, true);
    MediaLink* partner = shoot.media("CamC.MP4", 100, true);
    MatchTableRecord& rec = shoot.record(hub, partner, 0.9f, 200);
    Sync::Config config = shoot.config();
    config.anchors = {{hub, 0}, {mate, 50}, {partner, 1000}};
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    // The merge has to come before the seating: only as a member of the hub's group does the mate
    // travel with it.
    run.mergeInto(run.groupIdOf(hub), run.groupIdOf(mate));
    run.ceremonyHub = hub;

    LogCapture log;
    run.seatCascade(candidateOf(partner, hub, rec), CandidateSource::Hub);
    EXPECT_EQ(run.seeds[partner], 1000);
    EXPECT_EQ(run.seeds[hub], 800);
    EXPECT_EQ(run.seeds[mate], 850);
    EXPECT_EQ(log.containing("Shift group")[0], "Shift group (secondary)  \"CamA.MP4'0\" - \"CamA.MP4'0\" to 800 frames");
    // Members keep their order of joining, with the newly seated partner behind the hub's earlier
    // group.
    EXPECT_EQ(run.groups.at(run.groupIdOf(hub)).members, (std::vector<MediaLink*>{hub, mate, partner}));
}

// The camera with more matching recorders becomes the hub, even if it is the shorter one, as with
// 1 against 3 and 100 s against 400 s. On equal counts the longer camera wins, and on equal length
// too the stat stays hub, as in the last case with 400 s on both sides.
TEST(IterativeCascade, CeremonyHubBetweenTwoCameras)
{
    struct Case {
        int statRecorders;
        int dynRecorders;
        double dynSeconds;
        bool dynIsHub;
    };
    const Case cases[] = {{3, 1, 600, false}, {1, 3, 100, true}, {2, 2, 600, true}, {2, 2, 200, false}, {0, 0, 400, false}};
    for (const Case& c : cases) {
        IterativeShoot shoot;
        MediaLink* stat = shoot.media("CamA.MP4", 400, true);
        MediaLink* dyn = shoot.media("CamB.MP4", c.dynSeconds, true);
        MatchTableRecord& rec = shoot.record(stat, dyn, 0.9f, 10);
        // Recorders with an index below both counts are shared by the two cameras. With 3 and 1,
        // Rec0 matches both, while Rec1 and Rec2 match the stat only.
        for (int i = 0; i < std::max(c.statRecorders, c.dynRecorders); ++i) {
            MediaLink* wav = shoot.media("Rec" + std::to_string(i) + ".wav", 100, false);
            if (i < c.statRecorders)
                shoot.record(wav, stat, 0.9f);
            if (i < c.dynRecorders)
                shoot.record(dyn, wav, 0.9f);
        }
        // Were this record counted, dynAudio would be one too high in the log line, and the last
        // case would turn from a tie into a win for the dyn.
        shoot.record(shoot.media("Weak.wav", 100, false), dyn, 0.5f);  // below the threshold
        MatchTableRecord recCopy = rec;
        Sync::Config config = shoot.config();
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        LogCapture log;
        // The camera pair was recorded first, so front() is its record.
        run.seatCascade(candidateOf(dyn, stat, shoot.records.front()), CandidateSource::Hub);
        MediaLink* hub = c.dynIsHub ? dyn : stat;
        EXPECT_EQ(run.ceremonyHub, hub) << c.statRecorders << "/" << c.dynRecorders << " " << c.dynSeconds;
        EXPECT_TRUE(log.has("[INF] [CEREMONY HUB] " + hub->mediaFile->fileName + " (dynAudio=" +
                            std::to_string(c.dynRecorders) + " statAudio=" + std::to_string(c.statRecorders) + ")"));
        (void)recCopy;
    }
}

// Both limits are tested around 5000: a difference of exactly 5000 keeps the direct shift, while
// 5001 and -5001 replace it, so the size counts and not the sign.
TEST(IterativeCascade, SelectedBridgeOverALongRecorder)
{
    // Direct record: camera B at 0 after camera A. Via the recorder: A -> recorder 1000,
    // B -> recorder 1000 - d; the bridge replaces the shift when it differs by more than 5000.
    struct Case {
        long long viaDelta;
        bool used;
    };
    for (const Case& c : {Case{5000, false}, Case{5001, true}, Case{-5001, true}}) {
        IterativeShoot shoot;
        MediaLink* stat = shoot.media("CamA.MP4", 600, true);
        MediaLink* dyn = shoot.media("CamB.MP4", 600, true);
        MediaLink* wav = shoot.media("Take.wav", 1200, false);
        MatchTableRecord& direct = shoot.record(stat, dyn, 0.7f, 0);
        shoot.record(wav, stat, 0.9f, -1000);  // stored from the recorder: the shift is negated
        // Subtracting the two legs gives the way from A to B: 1000 - (1000 - d) = d. For d = 5001
        // this record's shift is -4001.
        shoot.record(dyn, wav, 0.85f, 1000 - c.viaDelta);
        Sync::Config config = shoot.config();
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        LogCapture log;
        run.seatCascade(candidateOf(dyn, stat, shoot.records.front()), CandidateSource::Hub);
        (void)direct;
        const auto lines = log.containing("[SELECTED BRIDGE]");
        if (!c.used) {
            EXPECT_TRUE(lines.empty()) << c.viaDelta;
            EXPECT_EQ(run.seeds[dyn], 0);
            // Without a bridge there is no line to compare, and the direct shift of 0 has already
            // been checked.
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.viaDelta;
        char expected[200];
        // The format %+lld writes the sign for positive values as well, which gives +5001 and
        // -5001 as the trace line does.
        std::snprintf(expected, sizeof expected,
                      "[INF] [SELECTED BRIDGE] CamA.MP4\u2194CamB.MP4 shift=+0 -> %+lld via Take.wav (wav)", c.viaDelta);
        EXPECT_EQ(lines[0], expected);
        // Camera A sits at 0, so the seed of B equals the bridged shift itself.
        EXPECT_EQ(run.seeds[dyn], c.viaDelta);
    }
}

// The two cameras become an island when neither has a usable edge to a recorder. The loop changes
// only the validity of the first record between camera B and the recorder.
TEST(IterativeCascade, OrphanIslandOfTwoCamerasWithoutARecorder)
{
    for (bool withRecorderEdge : {false, true}) {
        IterativeShoot shoot;
        MediaLink* stat = shoot.media("CamA.MP4", 600, true);
        MediaLink* dyn = shoot.media("CamB.MP4", 100, true);
        MediaLink* wav = shoot.media("Take.wav", 1200, false);
        shoot.record(stat, dyn, 0.9f, 10);
        // Only the pair's first record counts for the audio-hub edge.
        shoot.record(dyn, wav, 0.9f, 0, withRecorderEdge);
        // This second record is valid in both rounds. In the round where the first is invalid the
        // island must still form, so a later valid record does not make up for it.
        shoot.record(dyn, wav, 0.9f, 0, true);
        Sync::Config config = shoot.config();
        IterativeSyncRun run(config);
        ASSERT_TRUE(run.setUp());
        LogCapture log;
        run.seatCascade(candidateOf(dyn, stat, shoot.records.front()), CandidateSource::Hub);
        if (withRecorderEdge) {
            EXPECT_TRUE(run.orphanIslandGroups.empty());
            EXPECT_FALSE(log.contains("[ORPHAN REMAIN ISLAND]"));
        } else {
            EXPECT_EQ(run.orphanIslandGroups, std::set<int>{0});
            EXPECT_TRUE(log.has("[INF] [ORPHAN REMAIN ISLAND] group=0 CamA.MP4 + CamB.MP4 (no audio-hub edge)"));
        }
    }
}

TEST(IterativeCascade, SelectionPrefersLongerVideoOnNearGrades)
{
    IterativeShoot shoot;
    MediaLink* hub = shoot.media("Hub.MP4", 900, true);
    MediaLink* sixty = shoot.media("Sixty.MP4", 60, true);
    MediaLink* longer = shoot.media("Longer.MP4", 120, true);
    MediaLink* wav = shoot.media("Take.wav", 1200, false);
    MatchTableRecord& r60 = shoot.record(hub, sixty, 0.90f);
    MatchTableRecord& r120 = shoot.record(hub, longer, 0.89f);
    MatchTableRecord& r87 = shoot.record(hub, longer, 0.87f);
    MatchTableRecord& rWav = shoot.record(hub, wav, 0.89f);
    MatchTableRecord& rWav2 = shoot.record(hub, wav, 0.91f);
    Sync::Config config = shoot.config();
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());

    // The list is taken by value, so each call works on its own copy, and the hub is passed
    // separately because null stands for a round without a video hub.
    const auto pick = [&](std::vector<Sync::Candidate> list, MediaLink* videoHub) {
        return run.selectCandidate(list, videoHub).dyn;
    };
    EXPECT_EQ(pick({candidateOf(sixty, hub, r60), candidateOf(longer, hub, r120)}, hub), longer);
    EXPECT_EQ(pick({candidateOf(sixty, hub, r60), candidateOf(longer, hub, r87)}, hub), sixty);
    EXPECT_EQ(pick({candidateOf(sixty, hub, r60), candidateOf(longer, hub, r120)}, nullptr), sixty)
        << "only a video hub's round prefers the longer clip";
    EXPECT_EQ(pick({candidateOf(wav, hub, rWav), candidateOf(sixty, hub, r60)}, hub), sixty)
        << "an audio-only dyn never profits from the near-grade rule";
    EXPECT_EQ(pick({candidateOf(sixty, hub, r60), candidateOf(wav, hub, rWav2)}, hub), wav);
}

// Two links share one file path and so count as one recording: of their grades 0.70 and 0.80 only
// the better one stays in the list. The other recording is kept beside it with 0.65.
TEST(IterativeCascade, OneAudioCandidatePerRecordingAndTheMergeFilter)
{
    IterativeShoot shoot;
    MediaLink* hub = shoot.media("Hub.MP4", 900, true);
    MediaLink* wav = shoot.media("Take.wav", 1200, false);
    MediaFile* sameFile = shoot.project.addMediaFile("/shoot/copy/Take.wav");
    sameFile->path = wav->mediaFile->path;  // a second link onto the same recording
    sameFile->durationSeconds = 1200;
    sameFile->hasAudio = true;
    MediaLink* wavCopy = shoot.project.linkForFile(sameFile);
    // This link comes from the project and not from shoot.media(), so its cache is added by hand
    // before a record refers to it.
    shoot.caches.push_back(std::make_unique<SynchroCache>(wavCopy));
    MediaLink* other = shoot.media("Other.wav", 1200, false);
    shoot.record(hub, wav, 0.70f);
    shoot.record(hub, wavCopy, 0.80f);
    shoot.record(hub, other, 0.65f);
    Sync::Config config = shoot.config();
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());

    MediaLink* hubOut = nullptr;
    CandidateSource source = CandidateSource::None;
    // Both arguments are filled by the call: the hub it chose and the source the candidates came
    // from. Nothing is seated here, so the second call below starts from the same groups.
    const auto candidates = run.collectCascadeCandidates(hubOut, source);
    EXPECT_EQ(hubOut, hub);
    EXPECT_EQ(source, CandidateSource::Hub);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].dyn, wavCopy);
    EXPECT_EQ(candidates[1].dyn, other);

    // Beds: the hub's group holds a non-bed, the candidate's only a secondary bed.
    run.secondaryBeds = {other};
    run.orphanIslandGroups.clear();
    const auto filtered = run.collectCascadeCandidates(hubOut, source);
    // The recording marked as a secondary bed drops out, while the unmarked one is still offered
    // to the hub's group.
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].dyn, wavCopy);
}

// Takes four links through one full iteration. The valid records agree with one another: B to the
// recorder is -50 - 100 = -150, and B to A is the reverse of A to B. Any order of seating
// therefore has to end in the same offsets.
TEST(IterativeCascade, RunOnAHandBuiltRecordTable)
{
    IterativeShoot shoot;
    MediaLink* camA = shoot.media("CamA.MP4", 600, true);
    MediaLink* camB = shoot.media("CamB.MP4", 200, true);
    MediaLink* camC = shoot.media("CamC.MP4", 40, true);
    MediaLink* rec = shoot.media("Rec.wav", 1200, false);
    shoot.videoClip(0, camA, 0);
    shoot.videoClip(1, camB, 0);
    shoot.videoClip(2, camC, 300);  // on a track of its own: no seed group with B
    shoot.audioClip(0, rec, 1000);
    // The truth: B 100 frames after A, C 300 after A, the recorder 50 before A.
    shoot.record(camA, camB, 0.3f, 999, /*valid*/ false);
    // The invalid record before this one carries a shift of 999, so using it would show in the
    // offset checks. This is the first valid record of the pair and the one to be selected.
    shoot.record(camA, camB, 0.90f, 100);
    shoot.record(camB, camA, 0.85f, -100);
    shoot.record(camA, rec, 0.85f, -50);
    shoot.record(camB, rec, 0.80f, -150);
    shoot.record(camA, camC, 0.70f, 300);
    shoot.record(camB, camC, 0.2f, 200, false);
    Sync::Config config = shoot.config();
    // The anchors repeat the start positions of the clips placed above.
    config.anchors = {{camA, 0}, {camB, 0}, {camC, 300}, {rec, 1000}};

    LogCapture log;
    const Sync::Result result = Sync::run(config);

    const std::vector<std::string> expected = {
        "******************** AUDIO SYNC. CLIPS = 4 ********************",
        "******************** ITERATION = 1 ********************",
        "******************** ROUGH MATCHING = 1 ********************",
        "SELECTED: \"CamA.MP4\" & \"CamB.MP4\" grade = 0.900000 shift = 100 frames",
        "[INF] [CEREMONY HUB] CamA.MP4 (dynAudio=1 statAudio=1)",
        "SELECTED: \"CamA.MP4\" & \"CamC.MP4\" grade = 0.700000 shift = 300 frames",
        "SELECTED: \"CamA.MP4\" & \"Rec.wav\" grade = 0.850000 shift = -50 frames",
        "******************** EXACT MATCHING = 1 ********************",
        "Clip  \"CamA.MP4'0\" FINISHED",
        "Clip  \"CamB.MP4'1\" FINISHED",
        "Clip  \"CamC.MP4'2\" FINISHED",
        "Clip  \"Rec.wav'3\" FINISHED",
        "******************** REMAIN = 0 ********************",
        "******************** FINISHING ITERATION = 1 ********************",
        "SyncGroup = 0 : CamA.MP4; CamB.MP4; CamC.MP4; Rec.wav",
    };
    // The seating does not follow grade alone: CamC with 0.70 is seated before the recorder with
    // 0.85. CamA is hub by its length, 600 s against 200 s, since both cameras have one recorder.
    EXPECT_EQ(spine(log), expected);

    // The seeds keep the offsets the records imply.
    EXPECT_EQ(result.seeds.at(camB) - result.seeds.at(camA), 100);
    EXPECT_EQ(result.seeds.at(camC) - result.seeds.at(camA), 300);
    // With the recorder left at 1000, CamA ends at 1050, CamB at 1150 and CamC at 1350.
    EXPECT_EQ(result.seeds.at(rec) - result.seeds.at(camA), -50);
    EXPECT_EQ(result.seeds.at(rec), 1000) << "seated against the ceremony hub, the recorder keeps its place";

    // One selected record per pair, the first valid one, and none for an invalid-only pair.
    ASSERT_EQ(result.selectedRecords.size(), 4u);
    EXPECT_EQ(result.selectedRecords[0].rates.grade, 0.90f);
    EXPECT_EQ(result.selectedRecords[1].rates.grade, 0.85f);
    // The grade is not enough here, as the reverse record from B to A also has 0.85; the cache
    // shows that this is the recorder's record.
    EXPECT_EQ(result.selectedRecords[1].cacheB, shoot.cacheOf(rec));
    EXPECT_EQ(result.selectedRecords[2].cacheB, shoot.cacheOf(rec));
    EXPECT_EQ(result.selectedRecords[3].cacheB, shoot.cacheOf(camC));
    // Three pairs come from the SELECTED lines, A with B, C and the recorder; the fourth was added
    // without a seating of its own.
    EXPECT_EQ(result.selectedPairs.size(), 4u) << "B and the recorder were confirmed by exact matching";
    EXPECT_EQ(result.iterations, 1);
    EXPECT_FALSE(result.trackPlace);
    EXPECT_TRUE(result.unfinishedLinks.empty());
    const int group = result.groupOf.at(camA);
    for (MediaLink* link : {camB, camC, rec})
        EXPECT_EQ(result.groupOf.at(link), group);
    for (Clip* clip : shoot.sequence->allClips())
        EXPECT_TRUE(clip->synced && clip->locked) << clip->name;
}

// The same config serves two runs, one that gets stuck and one that is cancelled before its first
// iteration.
TEST(IterativeCascade, StuckRemainAndCancel)
{
    IterativeShoot shoot;
    MediaLink* a = shoot.media("CamA.MP4", 600, true);
    shoot.media("CamB.MP4", 200, true);
    Sync::Config config = shoot.config();
    {
        // Nothing matches: the remain stays 2 and the loop ends on the fifth repeat.
        LogCapture log;
        const Sync::Result result = Sync::run(config);
        // The first iteration sets the remain of 2 and iterations 2 to 6 repeat it, so the fifth
        // repeat falls in the sixth iteration.
        EXPECT_EQ(result.iterations, 6);
        EXPECT_EQ(result.unfinishedLinks.size(), 2u);
        EXPECT_EQ(log.containing("REMAIN = 2").size(), 6u);
        EXPECT_EQ(result.seeds.at(a), 0);
    }
    {
        // The flag is global to the process, so it is cleared right after the run; left set, it
        // would cancel later runs in the same test program as well.
        g_tarveloCancel.store(true);
        LogCapture log;
        const Sync::Result result = Sync::run(config);
        g_tarveloCancel.store(false);
        EXPECT_EQ(result.iterations, 0);
        EXPECT_TRUE(log.has("[INF] Sync cancelled"));
        EXPECT_FALSE(log.contains("ITERATION"));
        EXPECT_EQ(result.unfinishedLinks.size(), 2u);
    }
}

// Walks through the sources in turn on one run: a finished ceremony hub leads to pairs of
// unfinished videos, and once no such pair is left, to the partners of links already seated.
TEST(IterativeCascade, VideoPairAndFallbackSourcesOnceTheCeremonyHubIsFinished)
{
    IterativeShoot shoot;
    MediaLink* hub = shoot.media("Hub.MP4", 900, true);
    MediaLink* v1 = shoot.media("V1.MP4", 100, true);
    MediaLink* v2 = shoot.media("V2.MP4", 100, true);
    MediaLink* wav = shoot.media("Take.wav", 1200, false);
    MediaLink* seated = shoot.media("Seated.MP4", 100, true);
    shoot.record(v1, v2, 0.56f);
    shoot.record(hub, v1, 0.60f);
    shoot.record(hub, wav, 0.90f);
    Sync::Config config = shoot.config();
    IterativeSyncRun run(config);
    ASSERT_TRUE(run.setUp());
    // The state of a cascade in progress is set up by hand: the hub and a seated camera are
    // finished, share a group and form a selected pair.
    run.ceremonyHub = hub;
    run.finishLink(hub);
    run.finishLink(seated);
    run.mergeInto(run.groupIdOf(hub), run.groupIdOf(seated));
    run.selectedPairs.insert(Sync::orderedPair(hub, seated));

    // Starts out non-null on purpose, so that the check below shows the call resetting it when no
    // hub is offered.
    MediaLink* hubOut = hub;
    CandidateSource source = CandidateSource::None;
    auto candidates = run.collectCascadeCandidates(hubOut, source);
    EXPECT_EQ(hubOut, nullptr);
    EXPECT_EQ(source, CandidateSource::VideoPair);
    ASSERT_EQ(candidates.size(), 2u) << "both orientations of the pair";
    EXPECT_EQ(candidates[0].stat, v1);
    EXPECT_EQ(candidates[0].dyn, v2);
    EXPECT_EQ(candidates[1].stat, v2);

    // A camera tied to a long recording is left to it: no video pair is left, so the finished
    // links of seated pairs offer their partners; the recorder's media is not in a seated pair.
    shoot.record(v1, wav, 0.7f);
    // The record was added after setUp(), so the index is built again before the next collection.
    run.indexRecords();
    candidates = run.collectCascadeCandidates(hubOut, source);
    EXPECT_EQ(source, CandidateSource::Fallback);
    // Both offers come from the hub's own records, with V1 and with the recorder. V2 has no record
    // with either seated link and is not offered.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].stat, hub);
    EXPECT_EQ(candidates[0].dyn, v1);
    EXPECT_EQ(candidates[1].dyn, wav);

    // A departed short is not offered to a group that holds a long camera.
    run.departedShorts.insert(v1);
    // The hub's group holds a 900 s camera, which rules out V1 once it is marked as departed; the
    // recorder is not marked and stays.
    candidates = run.collectCascadeCandidates(hubOut, source);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].dyn, wav);
}
