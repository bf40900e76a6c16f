// The classic audio sync of clips on small in-memory timelines: the short clip rescue and the
// attach rounds that pair links left alone in a group of one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "classic/SynchroSequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/classic/PlacerTimeline.h"
#include "tests/support/LogCapture.h"
#include "xml/TarveloSync.h"

using tarvelo::test::LogCapture;
using tarvelo::test::PlacerTimeline;

namespace {

// A timeline, a host over it with one cache per link and a matcher whose table the test fills.
struct AudioSyncScene {
    PlacerTimeline tl;
    SynchroSettings settings;
    std::unique_ptr<SynchroEngine> host;

    explicit AudioSyncScene(int quality)
    {
        settings.qualityLevel = quality;
        settings.engineVersion = 1;
    }
    MediaLink* media(Track* track, const std::string& name, bool video, double seconds, int32_t start = 0)
    {
        Clip* c = tl.add(track, "/shoot/" + name, start, 250, video);
        PlacerTimeline::file(c)->durationSeconds = seconds;
        return c->mediaLink;
    }
    void start()
    {
        host = std::make_unique<SynchroEngine>(settings, &tl.project);
        for (const auto& link : tl.project.mediaLinks)
            host->caches.push_back(std::make_unique<SynchroCache>(link.get()));
        host->matcher = std::make_unique<Matcher>(host->matcherSettings, &host->formerSettings);
    }
    SynchroCache* cache(MediaLink* link)
    {
        for (const auto& c : host->caches)
            if (c->link == link)
                return c.get();
        return nullptr;
    }
    // A record of shift 0 with the given rates.
    MatchTableRecord& record(MediaLink* a, MediaLink* b, float grade, bool valid, float rough = 0.5f,
                             float refine = 0.5f)
    {
        MatchTableRecord r;
        r.cacheA = cache(a);
        r.cacheB = cache(b);
        r.valid = valid;
        r.rates.valid = valid;
        r.rates.grade = grade;
        r.rates.roughRate = rough;
        r.rates.refineRate = refine;
        r.rates.hasPrecise = 1;
        r.rates.area = 0.9f;
        // A clear record: a clarity-killed one is the clarity rescue's to take.
        r.rates.clarity = 0.5f;
        r.rates.overlap = 300;
        host->matcher->table.records.push_back(r);
        return host->matcher->table.records.back();
    }
    std::vector<MatchTableRecord>& records() { return host->matcher->table.records; }
};

}  // namespace

TEST(ClassicAudioSync, ShortClipRescueNeedsAShortVideoOnAnotherTrackAndHighRates)
{
    struct Case {
        const char* what;
        int quality;
        double videoSeconds;
        bool sameTrack;
        float refine;
        float rough;
        bool rescued;
    };
    const Case cases[] = {
        {"short video, other track", 4, 29.9, false, 0.9f, 0.85f, true},
        {"zero duration counts as short", 4, 0.0, false, 0.9f, 0.85f, true},
        {"45 s video", 4, 45.0, false, 0.9f, 0.85f, false},
        {"same track", 4, 29.9, true, 0.9f, 0.85f, false},
        {"refine below 0.88", 4, 29.9, false, 0.879f, 0.85f, false},
        {"rough below 0.8", 4, 29.9, false, 0.9f, 0.79f, false},
        {"quality 3", 3, 29.9, false, 0.9f, 0.85f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioSyncScene s(c.quality);
        MediaLink* video = s.media(s.tl.videoTrack(0), "C001.MP4", true, c.videoSeconds);
        // The recorder stands far from where the record puts it, so no timeline pass vouches for it.
        MediaLink* rec =
            s.media(c.sameTrack ? s.tl.videoTrack(0) : s.tl.audioTrack(0), "ZOOM001.WAV", false, 2400.0, 9000);
        s.start();
        s.record(video, rec, 0.4f, false, c.rough, c.refine);
        LogCapture log;
        s.host->audioSyncClips();
        const MatchTableRecord& r = s.records().front();
        EXPECT_EQ(r.rescued != 0, c.rescued);
        EXPECT_EQ(r.valid != 0, c.rescued);
        EXPECT_EQ(log.contains("[SHORT CLIP RESCUE] C001.MP4("), c.rescued);
        if (c.rescued) {
            EXPECT_FLOAT_EQ(r.rates.grade, 0.64f);
        }
    }
}

// A refused video/audio-only record that only its low clarity sank is rescued by the run's
// phase A before the iterative sync, and the two link up.
TEST(ClassicAudioSync, RunRescuesAClarityKilledRecordBeforeTheIterativeSync)
{
    AudioSyncScene s(3);
    MediaLink* video = s.media(s.tl.videoTrack(0), "C001.MP4", true, 120.0);
    MediaLink* rec = s.media(s.tl.audioTrack(0), "ZOOM001.WAV", false, 600.0);
    s.start();
    MatchTableRecord& r = s.record(video, rec, 0.3f, false, 0.85f, 0.9f);
    r.rates.clarity = 0.05f;
    LogCapture log;
    s.host->audioSyncClips();
    const MatchTableRecord& after = s.records().front();
    EXPECT_TRUE(after.valid);
    EXPECT_TRUE(after.rescued);
    EXPECT_TRUE(log.contains("[CLARITY RESCUE] C001.MP4 <-> ZOOM001.WAV"));
}

// Two single links pair in the second round (pairing threshold 0.6), a link whose partner is
// grouped needs the minimum grade (0.63) in every round, a rescued record attaches at 0.5.
TEST(ClassicAudioSync, AttachRoundsPairSingleLinksByTheirThresholds)
{
    // Quality 4 outside a mixed recorder scene: the groups are not bound to the iterative ones.
    AudioSyncScene s(4);
    MediaLink* g1 = s.media(s.tl.audioTrack(0), "G1.wav", false, 600.0);
    MediaLink* g2 = s.media(s.tl.audioTrack(1), "G2.wav", false, 600.0);
    MediaLink* s1 = s.media(s.tl.audioTrack(2), "S1.wav", false, 600.0);
    MediaLink* s2 = s.media(s.tl.audioTrack(3), "S2.wav", false, 600.0);
    MediaLink* s3 = s.media(s.tl.audioTrack(4), "S3.wav", false, 600.0);
    MediaLink* s4 = s.media(s.tl.audioTrack(5), "S4.wav", false, 600.0);
    s.start();
    s.record(g1, g2, 0.9f, true, 0.9f, 0.9f);
    s.record(s1, s2, 0.62f, true, 0.9f, 0.9f);
    s.record(s3, g1, 0.62f, true, 0.9f, 0.9f);
    s.record(s4, g2, 0.5f, true, 0.9f, 0.9f).rescued = 1;
    // S3's clip was read at another start than it has now: a moved start alone is no match.
    Clip* s3Clip = nullptr;
    for (Clip* c : s.tl.seq->allClips())
        if (c->mediaLink == s3)
            s3Clip = c;
    ASSERT_NE(s3Clip, nullptr);
    s3Clip->xmlStart = s3Clip->start + 100;
    LogCapture log;
    s.host->audioSyncClips();

    const auto attaches = log.containing("[ITERATIVE ATTACH]");
    ASSERT_EQ(attaches.size(), 2u) << ::testing::PrintToString(attaches);
    EXPECT_NE(attaches[0].find("iter=1 singleton=S4.wav grade=0.5000 threshold=0.600"), std::string::npos)
        << attaches[0];
    EXPECT_NE(attaches[1].find("iter=2 singleton=S1.wav grade=0.6200 threshold=0.600 (singleton-pairing enabled)"),
              std::string::npos)
        << attaches[1];
    EXPECT_TRUE(log.contains("[TARVELO FINISHING] remain=3 iteration=1"));
    EXPECT_TRUE(log.contains("[TARVELO FINISHING] remain=1 iteration=2"));
    EXPECT_TRUE(log.contains("[TARVELO FINISHING] remain=1 iteration=3"));

    ASSERT_NE(s.host->synchroSequence, nullptr);
    size_t singles = 0;
    for (const auto& g : s.host->synchroSequence->groups)
        if (g.links.size() == 1) {
            ++singles;
            EXPECT_EQ(g.links.front(), s3);
        }
    EXPECT_EQ(singles, 1u);
    EXPECT_FALSE(s3Clip->synced);
    EXPECT_FALSE(s3Clip->locked);
}

// A branch sibling heard 2 frames off its partner is placed there with the groups; the second
// sibling seat, which takes offsets below 3 frames as 0, puts it level with the partner although
// a clip of it is locked. The run ends by locking every synced clip.
TEST(ClassicAudioSync, SiblingSeatMovesALockedSiblingAndSyncedClipsEndLocked)
{
    AudioSyncScene s(3);
    MediaLink* first = s.media(s.tl.audioTrack(0), "Hall_S1.WAV", false, 600.0, 0);
    MediaLink* second = s.media(s.tl.audioTrack(1), "Hall_S2.WAV", false, 600.0, 500);
    s.start();
    // origin(first) - origin(second) = 2 frames at 25 fps and 11025 Hz.
    s.record(first, second, 0.9f, true, 0.95f, 0.95f).rates.precise = 882;
    Clip* firstClip = nullptr;
    Clip* secondClip = nullptr;
    for (Clip* c : s.tl.seq->allClips())
        (c->mediaLink == first ? firstClip : secondClip) = c;
    ASSERT_NE(firstClip, nullptr);
    ASSERT_NE(secondClip, nullptr);
    secondClip->locked = true;
    LogCapture log;
    s.host->audioSyncClips();

    EXPECT_EQ(secondClip->start - secondClip->in, firstClip->start - firstClip->in);
    EXPECT_TRUE(secondClip->synced);
    EXPECT_TRUE(secondClip->locked);
    for (Clip* c : s.tl.seq->allClips())
        EXPECT_EQ(c->locked, c->synced || c == secondClip) << c->name;
    EXPECT_FALSE(log.contains("[LOCKED]"));
}

// Without a sequence the wrappers are rebuilt and nothing else happens.
TEST(ClassicAudioSync, NoSequenceOnlyRebuildsTheClipWrappers)
{
    PlacerTimeline tl;
    tl.video(0, "/shoot/a.mov", 0, 100);
    tl.project.sequences.clear();
    SynchroSettings settings;
    SynchroEngine host(settings, &tl.project);
    host.departedUnionLinks.insert(tl.project.mediaLinks.front().get());
    host.audioSyncClips();
    EXPECT_EQ(host.synchroClips.size(), tl.project.clips.size());
    EXPECT_TRUE(host.departedUnionLinks.empty());
    EXPECT_EQ(host.synchroSequence, nullptr);
}

// The iterative grouping: on below quality 4 and in a mixed recorder scene, off otherwise, unless
// TARVELO_ITERATIVE_GROUPS says: any value but one starting with "0" turns it on.
TEST(ClassicAudioSync, IterativeGroupingFollowsQualityAndTheEnvironment)
{
    struct Case {
        int quality;
        const char* env;  // null: unset
        bool expected;
    };
    const Case cases[] = {{3, nullptr, true}, {4, nullptr, false}, {4, "1", true}, {4, "", true},
                          {3, "0", false},    {4, "0x", false}};
    const char* old = std::getenv("TARVELO_ITERATIVE_GROUPS");
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.quality) + " " + (c.env ? c.env : "(unset)"));
        if (c.env)
            ::setenv("TARVELO_ITERATIVE_GROUPS", c.env, 1);
        else
            ::unsetenv("TARVELO_ITERATIVE_GROUPS");
        AudioSyncScene s(c.quality);
        MediaLink* a = s.media(s.tl.videoTrack(0), "A001.MOV", true, 120.0);
        MediaLink* b = s.media(s.tl.videoTrack(1), "B001.MOV", true, 120.0);
        s.start();
        s.record(a, b, 0.9f, true, 0.9f, 0.9f);
        s.host->audioSyncClips();
        ASSERT_NE(s.host->synchroSequence, nullptr);
        EXPECT_EQ(s.host->synchroSequence->useIterativeGroups, c.expected);
        EXPECT_EQ(s.host->synchroSequence->anchorOriginal, !c.expected);
    }
    if (old)
        ::setenv("TARVELO_ITERATIVE_GROUPS", saved.c_str(), 1);
    else
        ::unsetenv("TARVELO_ITERATIVE_GROUPS");
}
