/*
 * Checks how Matcher grades match rates, orders queued pairs, names camera families and clears its
 * state, on objects held in memory only. Media chains a file, a link and a cache by raw pointers,
 * and MatcherRig builds a matcher over settings that a test may still change afterwards. The
 * table-driven tests build what they need anew for each row, so no queue entry or rate carries
 * over. Expected grades are fixed numbers, so a change to a formula or its constants shows up as a
 * row that fails by name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"

namespace {

// A media file, its link and its cache, without anything on disk.
struct Media {
    // The members must stay declared as file, link, cache: each initializer takes the raw pointer
    // of the one before. The words are dummies, since the queue test needs only their count; 0
    // words stands for a cache without a fingerprint.
    Media(const std::string& name, bool video, double seconds, int words)
        : file(std::make_unique<MediaFile>("/shoot/" + name)),
          link(std::make_unique<MediaLink>(file.get())),
          cache(std::make_unique<SynchroCache>(link.get()))
    {
        file->hasVideo = video;
        file->hasAudio = true;
        file->durationSeconds = seconds;
        cache->words.assign(static_cast<size_t>(words), 1u);
    }
    std::unique_ptr<MediaFile> file;
    std::unique_ptr<MediaLink> link;
    std::unique_ptr<SynchroCache> cache;
};

// The settings come first because the matcher's initializer uses both of them. The grade test sets
// fields of settings after construction and counts on the matcher seeing the change.
struct MatcherRig {
    MatcherSettings settings;
    SynchroFormerSettings former;
    Matcher matcher{settings, &former};
};

} // namespace

TEST(MatcherGrade, RefineAndRoughOnlyFormulas)
{
    struct Case {
        const char* what;
        float refineRate, roughRate, clarity, maxRate;
        uint16_t votes;
        // 0 selects the rough-only level, where the rough rate is graded. With 3 rounds a rough
        // rate of 0.8 without a refine rate earns grade 0, as the last row shows.
        int maxSearchRounds;
        float grade;
        // Not just the grade against 0.5: the row with grade 0.632 expects false because its rough
        // rate of 0.45 is too low, while 0.510 passes in another row.
        bool valid;
    };
    // Expected grades worked out apart from the code in single precision.
    const Case cases[] = {
        {"top floor 0.85 over clarity term 0.81", 0.97f, 0.f, 0.3f, 0.f, 20, 3, 0.81506157f, true},
        {"clarity term 0.744 above floor 0.7", 0.97f, 0.f, 0.22f, 0.f, 20, 3, 0.69967592f, true},
        {"clarity term 0.596 above floor 0.25", 0.85f, 0.f, 0.1f, 0.f, 20, 3, 0.51013637f, true},
        {"tiny clarity: floor 0.25", 0.85f, 0.f, 0.001f, 0.f, 20, 3, 0.18796080f, false},
        {"no clarity: floor 0.25", 0.85f, 0.f, 0.0f, 0.f, 20, 3, 0.18796080f, false},
        {"no votes: vote term 1", 0.62f, 0.f, 1.0f, 0.f, 0, 3, 0.51230025f, true},
        {"below the least refine score", 0.58f, 0.f, 1.0f, 0.f, 0, 3, 0.39834329f, false},
        {"one vote of four passes: grade 0", 0.97f, 0.f, 0.3f, 0.f, 1, 3, 0.0f, false},
        {"mid clarity", 0.7f, 0.f, 0.4f, 0.f, 10, 3, 0.59561056f, true},
        {"rough only", 0.f, 0.8f, 0.5f, 0.9f, 8, 0, 0.69756663f, true},
        {"rough only, no clarity", 0.f, 0.8f, 0.0f, 0.f, 8, 0, 0.0f, false},
        {"rough only below the least rough score", 0.f, 0.45f, 1.0f, 0.9f, 8, 0, 0.63237113f, false},
        {"rough only, rough rate stands for the max rate", 0.f, 0.8f, 1.0f, 0.f, 0, 0, 0.84780556f, true},
        {"rough rate without the rough-only level", 0.f, 0.8f, 0.5f, 0.9f, 8, 3, 0.0f, false},
    };
    for (const Case& c : cases) {
        MatcherRig rig;
        // The vote rows depend on this number: one vote out of four passes brings the grade to 0,
        // however good the refine rate of 0.97 is.
        rig.settings.maxRoughPasses = 4;
        rig.settings.maxSearchRounds = c.maxSearchRounds;
        MatchRates r;
        r.refineRate = c.refineRate;
        r.roughRate = c.roughRate;
        r.clarity = c.clarity;
        r.maxRate = c.maxRate;
        r.votes = c.votes;
        r.valid = c.valid ? 0 : 1; // must be rewritten
        EXPECT_EQ(rig.matcher.gradeMatch(&r), c.valid) << c.what;
        // The grades are single-precision floats, whose step just below 1 is about 6e-8, so 2e-6
        // allows some thirty steps of rounding but no change of formula.
        EXPECT_NEAR(r.grade, c.grade, 2e-6f) << c.what;
        EXPECT_EQ(r.valid, c.valid ? 1 : 0) << c.what;
        EXPECT_EQ(r.clarity, c.clarity) << c.what << ": only grade and valid are written";
    }
}

TEST(MatcherGrade, GradedRatesAreOnlyComparedWithTheThreshold)
{
    MatcherRig rig;
    EXPECT_FALSE(rig.matcher.gradeMatch(nullptr));
    // Both grades come with a refine rate of 0.99 and full clarity. Grading anew would treat the
    // two alike, so 0.4 must fail and 0.7 must pass on the stored number alone.
    for (const float grade : {0.7f, 0.4f}) {
        MatchRates r;
        r.grade = grade;
        r.refineRate = 0.99f;
        r.clarity = 1.0f;
        EXPECT_EQ(rig.matcher.gradeMatch(&r), grade >= 0.5f) << grade;
        EXPECT_EQ(r.grade, grade);
        EXPECT_EQ(r.valid, 0) << "nothing is written for graded rates";
    }
}

TEST(MatcherQueue, ShortVideosAreQueuedShorterFirst)
{
    struct Case {
        const char* what;
        bool videoA, videoB;
        double secondsA, secondsB;
        int wordsA, wordsB;
        // True when B must end up first. That takes two videos, both with a known duration of at
        // most 60 s, and A the longer one. Length is the word count if both caches have words,
        // otherwise the duration: 400 against 500 words keeps the order although A lasts 20 s and
        // B 10 s. A duration of 0 blocks the swap even with 1000 and 500 words present.
        bool swapped;
    };
    const Case cases[] = {
        {"20 s and 10 s videos", true, true, 20, 10, 1000, 500, true},
        {"already shorter first", true, true, 10, 20, 500, 1000, false},
        {"61 s video is too long", true, true, 61, 10, 3000, 500, false},
        {"60 s is still short", true, true, 60, 10, 3000, 500, true},
        {"one audio-only file", true, false, 20, 10, 1000, 500, false},
        {"lengths decide over durations", true, true, 20, 10, 400, 500, false},
        {"no fingerprint yet: durations decide", true, true, 20, 10, 0, 0, true},
        {"one fingerprint missing: durations decide", true, true, 20, 10, 1000, 0, true},
        {"no duration known", true, true, 20, 0, 1000, 500, false},
    };
    for (const Case& c : cases) {
        MatcherRig rig;
        Media a("A.mp4", c.videoA, c.secondsA, c.wordsA);
        Media b("B.mp4", c.videoB, c.secondsB, c.wordsB);
        rig.matcher.addPairToQueue(a.cache.get(), b.cache.get(), {1, 2}, {3, 4}, 1, 0.5);
        // The short form takes a priority alone. Its entry must follow the same swap rule, with
        // quality 2 and spans left at 0.
        rig.matcher.addPairToQueue(a.cache.get(), b.cache.get(), 2.5);
        // An assertion, not an expectation, because the lines below index both entries.
        ASSERT_EQ(rig.matcher.queue.size(), 2u);
        const Matcher::QueueEntry& e = rig.matcher.queue[0];
        EXPECT_EQ(e.a, c.swapped ? b.cache.get() : a.cache.get()) << c.what;
        // After a swap spanA has to be {3, 4} and spanB {1, 2}. One start and one end are enough
        // to tell the two spans apart.
        EXPECT_EQ(e.spanA.start, c.swapped ? 3 : 1) << c.what << ": spans go with their caches";
        EXPECT_EQ(e.spanB.end, c.swapped ? 2 : 4) << c.what;
        EXPECT_EQ(e.quality, 1);
        EXPECT_EQ(e.priority, 0.5);
        const Matcher::QueueEntry& whole = rig.matcher.queue[1];
        EXPECT_EQ(whole.a, e.a) << c.what;
        EXPECT_EQ(whole.quality, 2);
        EXPECT_EQ(whole.priority, 2.5);
        EXPECT_EQ(whole.spanA.start, 0);
        EXPECT_EQ(whole.spanA.end, 0);
    }

    MatcherRig rig;
    Media a("A.mp4", true, 20, 10);
    rig.matcher.addPairToQueue(a.cache.get(), nullptr, 1.0);
    rig.matcher.addPairToQueue(nullptr, a.cache.get(), 1.0);
    ASSERT_EQ(rig.matcher.queue.size(), 2u) << "a missing cache is queued as given";
    EXPECT_EQ(rig.matcher.queue[0].b, nullptr);
    EXPECT_EQ(rig.matcher.queue[1].a, nullptr);
}

TEST(MatcherFamily, KeysAndTinySameFamilyPairs)
{
    // In these rows a key is the first run of letters in lower case plus up to three digits right
    // after it, so C0012 and C0019 share "c001". Leading underscores are skipped, a dash ends the
    // key, and a name without letters or without a video extension gives an empty key.
    const std::vector<std::pair<std::string, std::string>> keys = {
        // One digit is too few to name a family: the letters alone.
        {"C0012.MP4", "c001"}, {"C0034.mov", "c003"}, {"A7.mp4", "a"},      {"clip.mov", "clip"},
        {"1234.mp4", ""},      {"C0012.wav", ""},     {"__AB12x.mxf", "ab12"}, {"AB-0012.MP4", "ab"},
        {"noext", ""},         {"DSC9.Mov", "dsc"},
    };
    for (const auto& [name, key] : keys) {
        // Every row is flagged as video, so the empty key of C0012.wav can only come from its
        // extension.
        Media c(name, true, 10, 0);
        EXPECT_EQ(videoFamilyKey(c.file.get()), key) << name;
    }
    Media audio("C0012.MP4", false, 10, 0);
    EXPECT_EQ(videoFamilyKey(audio.file.get()), "") << "no key without video";
    EXPECT_EQ(videoFamilyKey(nullptr), "");

    // c12 and c19 share the key c001, while c34 has c003. Only the shorter file has to be tiny: 12
    // s passes next to 200 s, whereas 40 s next to 200 s is over the limit of 30 s.
    Media c12("C0012.MP4", true, 12, 0), c19("C0019.MP4", true, 200, 0), c34("C0034.mov", true, 12, 0);
    Media long1("C0012.MP4", true, 40, 0), long2("C0019.MP4", true, 200, 0);
    Media noLength("C0012.MP4", true, 0, 0);
    EXPECT_TRUE(isTinySameFamilyVideoPair(c12.file.get(), c19.file.get()));
    EXPECT_FALSE(isTinySameFamilyVideoPair(c12.file.get(), c34.file.get()));
    EXPECT_FALSE(isTinySameFamilyVideoPair(long1.file.get(), long2.file.get())) << "shorter above 30 s";
    EXPECT_FALSE(isTinySameFamilyVideoPair(noLength.file.get(), c19.file.get())) << "unknown duration";
    EXPECT_FALSE(isTinySameFamilyVideoPair(audio.file.get(), c19.file.get()));
    EXPECT_FALSE(isTinySameFamilyVideoPair(nullptr, c19.file.get()));
}

TEST(MatcherState, ResetsKeepWhatTheyShould)
{
    MatcherRig rig;
    Media a("A.wav", false, 10, 10), b("B.wav", false, 10, 10);
    MatchTableRecord record;
    record.cacheA = a.cache.get();
    record.cacheB = b.cache.get();
    record.rates.roughShift = 7;
    record.rates.refineShift = 8;
    record.rates.refineRate = 0.9f;
    record.rates.clarity = 0.4f;
    record.rates.area = 0.3f;
    record.rates.altShift = 5;
    record.rates.grade = 0.8f;
    record.rates.valid = 1;
    record.valid = 1;
    record.rescued = 1;
    rig.matcher.table.addRecord(record);
    // This entry is set before both resets and read after the second, so it has to survive the two
    // of them.
    rig.matcher.learnedOffsets[{1, 2}] = 40;
    rig.matcher.addPairToQueue(a.cache.get(), b.cache.get(), 1.0);

    // Only the verdict goes: grade, both valid flags and rescued. A grade left in place would
    // merely be compared with the threshold by gradeMatch, while the measured shifts and rates
    // remain for another grading.
    rig.matcher.resetSynchroResults();
    // This reference dies when reset() empties the table, so each check through it has to come
    // before that call.
    const MatchTableRecord& kept = rig.matcher.table.records.at(0);
    EXPECT_EQ(kept.rates.grade, 0.0f);
    // All three flags were set to 1 above, so a sum of 0 shows that each was cleared.
    EXPECT_EQ(kept.rates.valid + kept.valid + kept.rescued, 0);
    EXPECT_EQ(kept.rates.roughShift, 7);
    EXPECT_EQ(kept.rates.refineShift, 8);
    EXPECT_EQ(kept.rates.refineRate, 0.9f);
    EXPECT_EQ(kept.rates.clarity, 0.4f);
    EXPECT_EQ(kept.rates.area, 0.3f);
    EXPECT_EQ(kept.rates.altShift, 5);
    EXPECT_EQ(rig.matcher.queue.size(), 1u);

    rig.matcher.reset();
    EXPECT_TRUE(rig.matcher.table.records.empty());
    EXPECT_TRUE(rig.matcher.queue.empty());
    EXPECT_EQ(rig.matcher.learnedOffsets.at({1, 2}), 40) << "learned offsets outlive a reset";
}
