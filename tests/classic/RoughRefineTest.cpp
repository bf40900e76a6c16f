/*
 * Exercises the two matching stages of SynchroEngine: the rough stage, which chooses and ranks
 * cache pairs, and the refine stage, which compares weak records again. The rough tests fill
 * host->caches with invented words, place clips on coded tracks, run doRoughMatching and read the
 * outcome from log lines, settings and the match table. The refine tests form real caches from
 * generated WAV files, put hand-made records into the matcher's table and check which of them
 * doRefineMatching rewrites. Both rigs share the global g_tarveloCancel, so each clears it when
 * built and again when destroyed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "classic/Comparator.h"
#include "classic/MatchingPipeline.h"
#include "classic/Matcher.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "xml/TarveloSync.h"
#include "MatchLogLines.h"

using classic_test::matchStartLines;
using tarvelo::test::LogCapture;

namespace {

// An engine host over caches that exist only in memory (random words, formed), each of a media
// file "/mem/<name>"; the cache files stay off.
struct MemoryRig {
    Project project;
    SynchroSettings settings;
    std::unique_ptr<SynchroEngine> host;

    MemoryRig()
    {
        // The flag is global to the process, so a cancel still set from elsewhere would stop the
        // stages under test before they did their work.
        g_tarveloCancel.store(false);
        settings.usePeakCache = false;
        host = std::make_unique<SynchroEngine>(settings, &project);
    }
    ~MemoryRig() { g_tarveloCancel.store(false); }

    // Builds the chain the host works on, file to link to cache, and hands the cache to
    // host->caches. The returned link is what clip() takes to place the same file on a track.
    MediaLink* cache(const std::string& name, bool video = false, double seconds = 60.0)
    {
        MediaFile* file = project.addMediaFile("/mem/" + name);
        file->hasAudio = true;
        file->hasVideo = video;
        file->durationSeconds = seconds;
        MediaLink* link = project.linkForFile(file);
        auto cache = std::make_unique<SynchroCache>(link);
        // The seed follows the number of caches already present (11 for the first, 12 for the
        // second), so caches differ from each other while each run repeats the same words.
        std::mt19937 rng(static_cast<unsigned>(host->caches.size() + 11));
        cache->words.resize(64);
        // Setting the lowest bit keeps each word from being zero.
        for (uint32_t& w : cache->words)
            w = rng() | 1u;
        // Set by hand because nothing in this rig runs the forming step.
        cache->formed = true;
        host->caches.push_back(std::move(cache));
        return link;
    }

    Sequence* sequence()
    {
        // The sequence is made on first use, so a rig that never calls this or clip() keeps a
        // project without sequences, which some cases below depend on.
        if (project.sequences.empty())
            project.addSequence("rough");
        return project.sequences.front().get();
    }

    // A clip of the link on video track n, or audio track n - 100.
    Clip* clip(MediaLink* link, int track)
    {
        Sequence* seq = sequence();
        const bool audio = track >= 100;
        const int number = audio ? track - 100 : track;
        // Tracks are added until the wanted index exists: asking for video track 2 in an empty
        // sequence adds three, since sizes 0, 1 and 2 are all still too small.
        while (static_cast<int>(audio ? seq->audioTracks.size() : seq->videoTracks.size()) <= number) {
            if (audio)
                seq->addAudioTrack();
            else
                seq->addVideoTrack();
        }
        Clip* c = project.addClip(Clip::create(audio ? MediaTypeAudio : MediaTypeVideo));
        c->mediaLink = link;
        c->length = 100;
        c->out = 100;
        (audio ? static_cast<Track*>(seq->audioTracks[static_cast<size_t>(number)].get())
               : static_cast<Track*>(seq->videoTracks[static_cast<size_t>(number)].get()))
            ->clips.push_back(c);
        return c;
    }
};

}  // namespace

// All clips sit on video track 0, so each pair is a same-track pair. The files are audio-only but
// last the default 60 s, too short to switch coverage mode on, which leaves the cache count as the
// only cause.
TEST(RoughMatching, SameTrackPairsAreSkippedBelowTwentyFourCachesAndDeprioritizedFromThere)
{
    for (const int count : {23, 24}) {
        SCOPED_TRACE(count);
        MemoryRig rig;
        for (int k = 0; k < count; ++k)
            rig.clip(rig.cache("take" + std::to_string(k) + ".wav"), 0);
        LogCapture log;
        rig.host->doRoughMatching();
        ASSERT_NE(rig.host->matcher, nullptr);
        // Unordered pairs: 23 caches give 253 and 24 give 276.
        const int pairs = count * (count - 1) / 2;
        if (count == 23) {
            EXPECT_FALSE(rig.host->matcherSettings.prioritizeCoverage);
            EXPECT_EQ(matchStartLines(log), 0) << "same-track pairs are not compared at all";
            EXPECT_TRUE(log.containing("deprioritized").empty());
            EXPECT_TRUE(rig.host->matcher->table.records.empty());
        } else {
            EXPECT_TRUE(rig.host->matcherSettings.prioritizeCoverage);
            EXPECT_TRUE(log.has("[INF] Matcher: deprioritized " + std::to_string(pairs) +
                                " same-track cache pairs instead of skipping them"));
            // One start line for each pair shows that deprioritizing drops none and compares none
            // twice.
            EXPECT_EQ(matchStartLines(log), pairs);
            // One family (mem|take#.wav) on one track: 0.15, and 0.08 for two audio files.
            EXPECT_EQ(log.containing("priority=0.23 ").size(), static_cast<size_t>(pairs) + 12)
                << "every compared pair and the twelve queue lines";
            // The words are random, yet a record is expected for each compared pair, so the table
            // shows what was compared and not only what matched.
            EXPECT_EQ(rig.host->matcher->table.records.size(), static_cast<size_t>(pairs));
        }
    }
}

// Two conditions switch coverage mode on by themselves: 24 caches, or a clip of an audio-only file
// lasting at least 300 s. The 299.9 s row holds the lower side of that limit.
TEST(RoughMatching, CoverageModeFromCacheCountOrALongAudioOnlyClip)
{
    const struct {
        const char* what;
        int caches;
        double longAudioSeconds;  // 0: no such clip
        bool video;               // the long file has video
        bool withSequence;
        bool coverage;
    } cases[] = {
        {"few caches", 3, 0.0, false, true, false},
        {"a 300 s audio-only clip", 3, 300.0, false, true, true},
        {"a 299.9 s one", 3, 299.9, false, true, false},
        {"a long clip with video", 3, 900.0, true, true, false},
        {"no sequence", 3, 0.0, false, false, false},
        {"24 caches without a sequence", 24, 0.0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRig rig;
        for (int k = 0; k < c.caches; ++k) {
            // Only the first cache can be the long one. It is named .wav even in the row with
            // video, so that row also shows that hasVideo decides and not the extension.
            const bool isLong = k == 0 && c.longAudioSeconds > 0.0;
            MediaLink* link = rig.cache("f" + std::to_string(k) + (isLong ? ".wav" : ".mov"), isLong && c.video,
                                        isLong ? c.longAudioSeconds : 20.0);
            // Without this call no sequence is ever created. Where clips are placed, each gets a
            // track of its own, so the same-track rule plays no part here.
            if (c.withSequence)
                rig.clip(link, k);
        }
        // Starting from the opposite of the expected value proves that the stage writes the
        // setting both ways, rather than leaving a default that happens to fit.
        rig.host->matcherSettings.prioritizeCoverage = !c.coverage;
        rig.host->doRoughMatching();
        EXPECT_EQ(rig.host->matcherSettings.prioritizeCoverage, c.coverage);
    }
}

// A link with clips on several tracks is reduced to one track before pairs are judged. With clips
// on video tracks 0 and 2 it counts as track 2: it shares a track with a link on 2 and is skipped,
// but is compared with a link on 0. Two caches are far below 24, so a shared track means no
// comparison at all.
TEST(RoughMatching, TrackCodesDecideWhichPairsShareATrack)
{
    // Placements of the two caches' clips: video track n, audio track n - 100.
    const struct {
        const char* what;
        std::vector<int> a;
        std::vector<int> b;
        bool compared;
    } cases[] = {
        {"both on video track 1", {1}, {1}, false},
        {"video track 1 and audio track 1", {1}, {101}, true},
        {"both on audio track 0", {100}, {100}, false},
        {"a video track wins over an audio track", {0, 100}, {100}, true},
        {"the last video track wins", {0, 2}, {2}, false},
        {"the last video track wins", {0, 2}, {0}, true},
        {"the lower audio track wins", {101, 100}, {100}, false},
        {"the lower audio track wins", {101, 100}, {101}, true},
        {"a link without clips has no track", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRig rig;
        MediaLink* a = rig.cache("a.wav");
        MediaLink* b = rig.cache("b.wav");
        // Creates the sequence even when neither link gets a clip, so the last row tests unplaced
        // links and not a project without a sequence.
        rig.sequence();
        for (int t : c.a)
            rig.clip(a, t);
        for (int t : c.b)
            rig.clip(b, t);
        LogCapture log;
        rig.host->doRoughMatching();
        // There is only one possible pair, so the count is a plain yes or no.
        EXPECT_EQ(matchStartLines(log), c.compared ? 1 : 0);
        // The heading is logged even when the only pair is skipped.
        EXPECT_TRUE(log.has("[INF] ROUGH MATCHING..."));
    }
}

// Each row changes one or two facts from a neutral pair worth 0.5, so a wrong sum points at the
// clue that caused it.
TEST(RoughMatching, PairPriorityFromFamiliesTimesAndKinds)
{
    // The defaults leave each clue absent: dates of 0, timecode -1 and rate 0 add nothing, and 60
    // s is neither short nor long enough to earn a bonus.
    struct File {
        const char* path = "/a/x1.wav";
        bool video = false;
        double seconds = 60.0;
        int64_t xmlDate = 0;
        int64_t created = 0;
        // Turned into a start by taking off the file's length. 60000 ms on a 60 s file gives a
        // start of 0, which counts as unknown, while kDay + 120000 on a 120 s file gives kDay.
        int64_t sidecar = 0;
        // Counted in frames at timecodeRate, where 0 is a real timecode and -1 an unknown one.
        // Frames are compared as seconds: 25 at 25 fps and 30 at 30 fps are the same instant.
        int64_t timecode = -1;
        double timecodeRate = 0.0;
    };
    // Takes the file by value and returns the changed copy, so cam and wav stay neutral for the
    // other rows.
    const auto with = [](File f, auto&& change) {
        change(f);
        return f;
    };
    const File cam{"/shoot/Cam A/C0001.MP4", true};
    const File wav{"/shoot/Sound/T1.WAV", false};
    // An instant in milliseconds. The rows offset it by 900000 for a quarter of an hour and
    // 1800000 for half an hour.
    constexpr int64_t kDay = 1700000000000;
    const struct {
        const char* what;
        File a;
        File b;
        bool deprioritized;
        // Written as base plus bonus. The base is 0.5 for unrelated files and 1.1 for one family,
        // or -0.15 and 0.15 when deprioritized. Two files of the same kind add 0.08. Equal
        // timeline dates add 0.6 and equal timecodes 0.5, and both bonuses are halved at 15
        // minutes apart.
        double priority;
    } cases[] = {
        {"other families, a video and an audio file", cam, wav, false, 0.5},
        {"other families on one track", cam, wav, true, -0.15},
        {"one family", {"D:\\Shoot\\Cam A\\PRIVATE\\M4ROOT\\CLIP\\C0001.MP4", true},
         {"D:\\Shoot\\Cam A\\PRIVATE\\M4ROOT\\CLIP\\C0003.MP4", true}, false, 1.1 + 0.08},
        {"one family on one track", {"D:\\Shoot\\Cam A\\PRIVATE\\M4ROOT\\CLIP\\C0001.MP4", true},
         {"D:\\Shoot\\Cam A\\PRIVATE\\M4ROOT\\CLIP\\C0003.MP4", true}, true, 0.15 + 0.08},
        {"the name pattern in another folder", {"D:\\Shoot\\Cam A\\CLIP\\C0001.MP4", true},
         {"D:\\Shoot\\Cam B\\CLIP\\C0003.MP4", true}, false, 0.5 + 0.08},
        {"a long audio-only file with a video", cam, with(wav, [](File& f) { f.seconds = 300.0; }), false, 0.95},
        {"a long audio-only file with another", with(wav, [](File& f) { f.seconds = 600.0; }),
         with(wav, [](File& f) { f.path = "/x/y.mp3"; }), false, 0.5 + 0.08},
        {"timeline dates equal", with(cam, [&](File& f) { f.xmlDate = kDay; }),
         with(wav, [&](File& f) { f.xmlDate = kDay; }), false, 0.5 + 0.6},
        {"timeline dates a quarter hour apart", with(cam, [&](File& f) { f.xmlDate = kDay; }),
         with(wav, [&](File& f) { f.xmlDate = kDay - 900000; }), false, 0.5 + 0.3},
        {"creation times equal", with(cam, [&](File& f) { f.created = kDay; }),
         with(wav, [&](File& f) { f.created = kDay; }), false, 0.5 + 0.4},
        {"creation times half an hour apart", with(cam, [&](File& f) { f.created = kDay; }),
         with(wav, [&](File& f) { f.created = kDay + 1800000; }), false, 0.5},
        // Sidecar times are the end of a take: less the duration they give its start.
        {"sidecar starts equal", with(cam, [&](File& f) { f.sidecar = kDay + 60000; }),
         with(wav, [&](File& f) { f.sidecar = kDay + 120000, f.seconds = 120.0; }), false, 0.5 + 0.28},
        {"sidecar times stand in for one missing creation time",
         with(cam, [&](File& f) { f.sidecar = kDay + 60000, f.created = kDay; }),
         with(wav, [&](File& f) { f.sidecar = kDay + 60000; }), false, 0.5 + 0.28},
        {"sidecar times are not read beside two creation times",
         with(cam, [&](File& f) { f.sidecar = kDay + 60000, f.created = kDay; }),
         with(wav, [&](File& f) { f.sidecar = kDay + 60000, f.created = kDay + 1800000; }), false, 0.5},
        {"a sidecar start not above 0", with(cam, [&](File& f) { f.sidecar = 60000; }),
         with(wav, [&](File& f) { f.sidecar = 60000; }), false, 0.5},
        {"timecodes at one second", with(cam, [](File& f) { f.timecode = 25, f.timecodeRate = 25.0; }),
         with(wav, [](File& f) { f.timecode = 30, f.timecodeRate = 30.0; }), false, 0.5 + 0.5},
        {"timecodes 15 minutes apart", with(cam, [](File& f) { f.timecode = 0, f.timecodeRate = 25.0; }),
         with(wav, [](File& f) { f.timecode = 900 * 25, f.timecodeRate = 25.0; }), false, 0.5 + 0.25},
        {"a timecode without a rate", with(cam, [](File& f) { f.timecode = 0; }),
         with(wav, [](File& f) { f.timecode = 0, f.timecodeRate = 25.0; }), false, 0.5},
        {"an unknown timecode", with(cam, [](File& f) { f.timecodeRate = 25.0; }),
         with(wav, [](File& f) { f.timecode = 0, f.timecodeRate = 25.0; }), false, 0.5},
        {"a short file", cam, with(wav, [](File& f) { f.seconds = 29.9; }), false, 0.5 + 0.12},
        {"a file of unknown length", cam, with(wav, [](File& f) { f.seconds = 0.0; }), false, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new project for each row, so facts set on a path in one row cannot reach another row
        // that uses the same path.
        Project project;
        MediaLink* links[2] = {};
        for (int k = 0; k < 2; ++k) {
            const File& f = k == 0 ? c.a : c.b;
            MediaFile* file = project.addMediaFile(f.path);
            file->hasVideo = f.video;
            file->durationSeconds = f.seconds;
            file->xmlCreationDateMs = f.xmlDate;
            file->containerCreationMs = f.created;
            file->sidecarLastUpdateMs = f.sidecar;
            file->timecodeStartFrames = f.timecode;
            file->timecodeFps = f.timecodeRate;
            links[k] = project.linkForFile(file);
        }
        EXPECT_NEAR(classic::roughPairPriority(links[0], links[1], c.deprioritized), c.priority, 1e-9);
        // The pair is scored in both orders because the priority must not depend on which link
        // comes first. The tolerance allows for rounding in the sums.
        EXPECT_NEAR(classic::roughPairPriority(links[1], links[0], c.deprioritized), c.priority, 1e-9);
    }
    // Without both media files only the base counts.
    Project project;
    MediaLink* bare = project.addMediaLink(nullptr);
    MediaLink* cam2 = project.linkForFile(project.addMediaFile("/shoot/C0001.MP4"));
    EXPECT_DOUBLE_EQ(classic::roughPairPriority(bare, cam2, false), 0.5);
    // Null links are accepted too and score like a link without a file: the deprioritized base
    // alone.
    EXPECT_DOUBLE_EQ(classic::roughPairPriority(nullptr, nullptr, true), -0.15);
}

namespace {

// Fingerprint caches formed by the host from two recordings of one event, a cache too short to
// match anything, and a fresh matcher whose table the tests fill by hand.
struct RefineRig {
    tarvelo::test::TempDir dir{"refine_stage"};
    Project project;
    SynchroSettings settings;
    std::unique_ptr<SynchroEngine> host;
    // Points into host->caches, as camera does, so both are usable only while the host keeps those
    // caches.
    SynchroCache* recorder = nullptr;
    SynchroCache* camera = nullptr;
    // The tiny file, link and cache are owned here and not by the project or host. Each is built
    // from a pointer to the one before, and reverse destruction takes the cache down first.
    std::unique_ptr<MediaFile> tinyFile;
    std::unique_ptr<MediaLink> tinyLink;
    std::unique_ptr<SynchroCache> tiny;

    RefineRig()
    {
        g_tarveloCancel.store(false);
        settings.usePeakCache = false;
        // Both files hear the same event seed with different noise. The camera covers seconds 14
        // to 26 and the recorder 10 to 40, so the camera's sound lies wholly inside the
        // recorder's, 4 s after its start.
        write("camera.wav", 0x7A12E1F0ull, 14.0, 12.0, 5);
        write("recorder.wav", 0x7A12E1F0ull, 10.0, 30.0, 6);
        host = std::make_unique<SynchroEngine>(settings, &project);
        // The WAV files must already be written and added to the project here, and the media
        // opened before the caches are formed from it.
        host->openAllMedia();
        host->formSynchroCaches();
        recorder = cacheNamed("recorder.wav");
        camera = cacheNamed("camera.wav");
        // Too short for any shift to be scored.
        tinyFile = std::make_unique<MediaFile>("/mem/tiny.wav");
        tinyLink = std::make_unique<MediaLink>(tinyFile.get());
        tiny = std::make_unique<SynchroCache>(tinyLink.get());
        tiny->words = {0x12345678u, 0x9abcdef0u, 0x0f0f0f0fu};
        tiny->formed = true;
        // The rough stage is not run in this rig, so the matcher is made by hand. Without one,
        // doRefineMatching stops after its heading.
        host->matcher = std::make_unique<Matcher>(host->matcherSettings, &host->formerSettings);
    }
    ~RefineRig() { g_tarveloCancel.store(false); }

    void write(const std::string& name, uint64_t event, double offset, double seconds, uint64_t noiseSeed)
    {
        tarvelo::test::RecorderSpec spec;
        spec.event.seed = event;
        spec.offsetSec = offset;
        spec.durationSec = seconds;
        spec.sampleRate = 22050;
        spec.noiseLevel = 0.01f;
        spec.noiseSeed = noiseSeed;
        tarvelo::test::WavSpec wav;
        wav.sampleRate = spec.sampleRate;
        EXPECT_TRUE(tarvelo::test::writeWav(dir.file(name), wav, tarvelo::test::recordEvent(spec)));
        project.addMediaFile(dir.file(name));
    }

    // Returns null when no cache has that file name, for instance if a recording could not be
    // formed, so callers should check before using the result.
    SynchroCache* cacheNamed(const std::string& name) const
    {
        for (const auto& c : host->caches)
            if (c->link->mediaFile->fileName == name)
                return c.get();
        return nullptr;
    }

    // What a fresh whole-cache comparison finds for the pair.
    MatchRates compare(SynchroCache* a, SynchroCache* b) const
    {
        // Uses the host's own matcher, so the result can be compared exactly, without a tolerance,
        // with what the refine stage stores. The pair goes in through init before run fills rates.
        Comparator comparator(host->matcher.get());
        comparator.init(a, b);
        comparator.run();
        return comparator.rates;
    }

    // Appends a record with the given rough and refine rates. The returned reference points into
    // the table's vector, so a later add may leave it dangling.
    MatchTableRecord& add(SynchroCache* a, SynchroCache* b, float rough, float refine, uint8_t valid = 1)
    {
        MatchTableRecord r;
        r.cacheA = a;
        r.cacheB = b;
        // This is the record's own flag. The separate rates.valid keeps its default here and is
        // checked on its own after refining.
        r.valid = valid;
        r.rates.roughRate = rough;
        r.rates.refineRate = refine;
        // This shift and the figures below are recognisable leftovers: an improved record must
        // replace them, and an untouched one must still hold them.
        r.rates.refineShift = 7;
        r.rates.grade = 0.3f;
        r.rates.clarity = 0.01f;
        r.rates.area = 0.2f;
        r.rates.maxRate = 0.4f;
        r.rates.overlap = 3;
        host->matcher->table.addRecord(r);
        return host->matcher->table.records.back();
    }
};

// Floats are compared exactly on purpose: a record that was left alone must hold the very same
// values, not close ones.
bool sameRates(const MatchRates& x, const MatchRates& y)
{
    return x.roughRate == y.roughRate && x.refineRate == y.refineRate && x.refineShift == y.refineShift &&
           x.grade == y.grade && x.maxRate == y.maxRate && x.clarity == y.clarity && x.area == y.area &&
           x.overlap == y.overlap && x.precise == y.precise && x.hasPrecise == y.hasPrecise && x.valid == y.valid;
}

}  // namespace

// A record is compared again when it is valid, has both caches, a rough rate of at least 0.5 and a
// refine rate below 0.5. Its rates are replaced only if the new refine rate is strictly higher.
TEST(RefineMatching, WeakRefineAfterAGoodRoughMatchIsComparedAgain)
{
    RefineRig rig;
    ASSERT_NE(rig.recorder, nullptr);
    ASSERT_NE(rig.camera, nullptr);
    const MatchRates truth = rig.compare(rig.recorder, rig.camera);
    ASSERT_GT(truth.refineRate, 0.8f) << "the two recordings of one event match";
    const MatchRates none = rig.compare(rig.recorder, rig.tiny.get());
    // Record 6 stores a refine rate of 0.3, so the new result has to be below that for the case to
    // mean a worse result.
    ASSERT_LT(none.refineRate, 0.3f) << "nothing to find in three words";

    // Sits on the edge of both limits: a rough rate of exactly 0.5 still qualifies, and 0.49 is
    // just weak enough. Record 2 holds the other edge, where a refine rate of exactly 0.5 is left
    // alone.
    rig.add(rig.recorder, rig.camera, 0.5f, 0.49f);                  // 0: compared again
    rig.add(rig.recorder, rig.camera, 0.4999f, 0.1f);                // 1: weak rough, skipped
    rig.add(rig.recorder, rig.camera, 0.9f, 0.5f);                   // 2: refine good enough
    rig.add(rig.recorder, rig.camera, 0.9f, 0.1f, 0);                // 3: not valid
    rig.add(rig.recorder, nullptr, 0.9f, 0.1f);                      // 4: lacks a cache
    // Stores exactly what the comparison will find again, so a tie must not count as an
    // improvement.
    rig.add(rig.recorder, rig.tiny.get(), 0.6f, none.refineRate);    // 5: the same result
    rig.add(rig.recorder, rig.tiny.get(), 0.6f, 0.3f);               // 6: a worse result
    // A copy and not a reference, because refining changes the table's records in place.
    const std::vector<MatchTableRecord> before = rig.host->matcher->table.records;

    LogCapture log;
    rig.host->doRefineMatching();
    const std::vector<MatchTableRecord>& after = rig.host->matcher->table.records;
    ASSERT_EQ(after.size(), before.size()) << "records are improved in place, never added";

    const MatchRates& refined = after[0].rates;
    EXPECT_EQ(refined.refineRate, truth.refineRate);
    EXPECT_EQ(refined.refineShift, truth.refineShift);
    EXPECT_EQ(refined.area, truth.area);
    EXPECT_EQ(refined.clarity, truth.clarity);
    EXPECT_EQ(refined.maxRate, truth.maxRate);
    EXPECT_EQ(refined.overlap, truth.overlap);
    EXPECT_EQ(refined.roughRate, 0.5f) << "the rough result stays";
    // The precise shift is checked only if the fresh comparison found one.
    if (truth.hasPrecise) {
        EXPECT_EQ(refined.hasPrecise, 1);
        EXPECT_EQ(refined.precise, truth.precise);
    }
    // The better rates get a grade of their own, not the stored one.
    MatchRates expected = refined;
    // Clearing the grade on a copy and grading it again gives the expected value from the refined
    // rates alone, so the stored 0.3 cannot slip through.
    expected.grade = 0.0f;
    const bool expectedValid = rig.host->matcher->gradeMatch(&expected);
    EXPECT_EQ(refined.grade, expected.grade);
    EXPECT_GT(refined.grade, 0.5f);
    EXPECT_EQ(refined.valid, expectedValid ? 1 : 0);
    // The record's own flag stays 1 whatever the new grading says; that verdict goes into
    // rates.valid.
    EXPECT_EQ(after[0].valid, 1);

    for (size_t k = 1; k < before.size(); ++k)
        EXPECT_TRUE(sameRates(after[k].rates, before[k].rates)) << "record " << k << " is left alone";

    char line[256];
    std::snprintf(line, sizeof line, "[INF] [REFINE] recorder.wav <-> camera.wav rough=0.5000 refine=0.4900 -> %.4f grade=%.4f",
                  static_cast<double>(truth.refineRate), static_cast<double>(refined.grade));
    EXPECT_TRUE(log.has(line)) << line;
    // Records 5 and 6 qualify for a comparison but bring nothing better, so they log no line of
    // their own.
    EXPECT_EQ(log.containing("[REFINE]").size(), 1u);
    // The skipped count covers weak rough rates only, here record 1. Records 2 to 6 appear in
    // neither number.
    EXPECT_TRUE(log.has("[INF] REFINE MATCHING done: 1 pairs refined, 1 skipped (weak rough)"));
}

TEST(RefineMatching, WithoutAMatcherOrAfterACancelNothingIsCompared)
{
    RefineRig rig;
    rig.add(rig.recorder, rig.camera, 0.7f, 0.2f);
    // A weak rough record, which would normally raise the skipped count. After a cancel that count
    // stays 0 too, so the loop ends before it even looks at the records.
    rig.add(rig.recorder, rig.camera, 0.2f, 0.2f);
    const std::vector<MatchTableRecord> before = rig.host->matcher->table.records;
    {
        // Set only after the rig is built, since its constructor clears the flag and then has to
        // form the caches.
        g_tarveloCancel.store(true);
        LogCapture log;
        rig.host->doRefineMatching();
        g_tarveloCancel.store(false);
        EXPECT_TRUE(log.has("[INF] REFINE MATCHING done: 0 pairs refined, 0 skipped (weak rough)"));
        EXPECT_TRUE(sameRates(rig.host->matcher->table.records[0].rates, before[0].rates));
    }
    {
        rig.host->matcher.reset();
        LogCapture log;
        rig.host->doRefineMatching();
        // Comparing the whole log shows that the closing summary line is missing as well when
        // there is no matcher.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[INF] REFINE MATCHING..."});
    }
}
