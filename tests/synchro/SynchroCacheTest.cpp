// The fingerprint cache record: trimming, quality and progress figures, time labels.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace {

// Word i holds the value i, so after a trim the first and last words show which indices survived.
std::vector<uint32_t> countingWords(uint32_t n)
{
    std::vector<uint32_t> w(n);
    std::iota(w.begin(), w.end(), 0u);
    return w;
}

// The range is half-open and clamped to the list before words are dropped, so a start below zero,
// an end past the last word or a reversed range leaves a valid and possibly empty list.
TEST(SynchroCacheRecord, TrimKeepsTheClampedRange)
{
    struct Case {
        int from;
        int to;
        uint32_t firstKept;
        size_t kept;
    };
    const Case cases[] = {
        {0, 100, 0, 100},   // the whole list: unchanged
        {-5, 107, 0, 100},  // clamped to the list: unchanged
        {10, 5, 0, 0},      // end before start: nothing left
        {10, 20, 10, 10},   // words 10 to 19
        {95, 500, 95, 5},   // end clamped
        {100, 100, 0, 0},   // start at the end
    };
    for (const Case& c : cases) {
        SynchroCache cache(nullptr);
        cache.words = countingWords(100);
        cache.mutedSpans = {{0, 4096}};
        cache.trimFragment(c.from, c.to);
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        ASSERT_EQ(cache.words.size(), c.kept);
        // Calling front() or back() on an empty vector is undefined, so the values are read only
        // when something is kept. For 95..500 the last word must be 95 + 5 - 1 = 99.
        if (c.kept > 0) {
            EXPECT_EQ(cache.words.front(), c.firstKept);
            EXPECT_EQ(cache.words.back(), c.firstKept + c.kept - 1);
        }
        EXPECT_EQ(cache.mutedSpans.size(), 1u); // spans are not adjusted
    }
    // A range wholly past the end of an empty list must leave it empty.
    SynchroCache empty(nullptr);
    empty.trimFragment(3, 9);
    EXPECT_TRUE(empty.words.empty());
}

TEST(SynchroCacheRecord, QualityFiguresAndMuteRatio)
{
    // Levels are words scaled by 2^-32, so the largest 32-bit word maps to just about 1.
    const float scale = 1.0f / 4294967296.0f;
    SynchroCache cache(nullptr);
    // Without words every figure is 0, although the shares and means would otherwise divide by
    // zero.
    QualityMetrics q = cache.getQualityMetrics();
    EXPECT_EQ(q.peakLevel, 0.0f);
    EXPECT_EQ(q.floorLevel, 0.0f);
    EXPECT_EQ(q.lowWordShare, 0.0f);
    EXPECT_EQ(cache.muteRatio(), 0.0f);

    // Seven words: the floor is the single smallest word.
    cache.words = {700, 100, 9, 4000000000u, 300, 15, 16};
    // Words 9 and 15 count as low and 16 does not, which gives 2 of 7.
    q = cache.getQualityMetrics();
    EXPECT_FLOAT_EQ(q.peakLevel, 4000000000.0f * scale);
    EXPECT_FLOAT_EQ(q.floorLevel, 9.0f * scale);
    EXPECT_FLOAT_EQ(q.lowWordShare, 2.0f / 7.0f);

    // Eight words: the mean of the two smallest.
    cache.words.push_back(1);
    // The two smallest words are now 1 and 9, mean 5, and the low words are 1, 9 and 15 out of 8.
    q = cache.getQualityMetrics();
    EXPECT_FLOAT_EQ(q.floorLevel, 5.0f * scale);
    EXPECT_FLOAT_EQ(q.lowWordShare, 3.0f / 8.0f);

    // Words that are all zero differ from no words: the levels are 0 in both cases, but here the
    // low share is 1.
    cache.words.assign(12, 0u);
    q = cache.getQualityMetrics();
    EXPECT_EQ(q.peakLevel, 0.0f);
    EXPECT_EQ(q.floorLevel, 0.0f);
    EXPECT_EQ(q.lowWordShare, 1.0f);

    // Muted samples per word; a reversed span counts nothing.
    cache.words.assign(10, 1u);
    // The spans hold 20 + 5 = 25 samples over 10 words, hence 2.5. Counting the reversed span as
    // -10 would give 1.5.
    cache.mutedSpans = {{0, 20}, {40, 45}, {90, 80}};
    EXPECT_FLOAT_EQ(cache.muteRatio(), 2.5f);
}

TEST(SynchroCacheRecord, ProgressFiguresAndClearing)
{
    SynchroCache cache(nullptr);
    EXPECT_EQ(cache.getFormedProcent(), 0.0f);
    EXPECT_EQ(cache.getUnreadedBlocksCount(), 0);
    // The stored percentage is reported only while no block total is known; after that the block
    // counts decide.
    cache.formedPercent = 40.0f;
    EXPECT_EQ(cache.getFormedProcent(), 40.0f);

    cache.totalBlocks = 100;
    cache.readBlocks = 25;
    cache.startTime = 1000;
    cache.finishedTime = 3000;
    EXPECT_FLOAT_EQ(cache.getFormedProcent(), 25.0f);
    EXPECT_EQ(cache.getUnreadedBlocksCount(), 75);
    // 25 blocks took 3000 - 1000 = 2000, or 80 each, so the 75 left need 6000.
    EXPECT_EQ(cache.getRemainedTime(), 6000);
    EXPECT_EQ(cache.getFinishedTime(), 3000);

    // Reading more blocks than announced must not make the unread count negative.
    cache.readBlocks = 120;
    EXPECT_EQ(cache.getUnreadedBlocksCount(), 0);
    cache.readBlocks = 25;
    cache.finishedTime = 1000; // no time elapsed
    EXPECT_EQ(cache.getRemainedTime(), 0);
    cache.finishedTime = 3000;

    // The formed flag outranks the block counts, which still say 25 of 100.
    cache.formed = true;
    EXPECT_EQ(cache.getFormedProcent(), 100.0f);
    EXPECT_EQ(cache.getRemainedTime(), 0);

    cache.words = {1, 2, 3};
    cache.mutedSpans = {{0, 10}};
    cache.scanWords = {7, 8};
    cache.initialPadding = 1024;
    // This clears the flag and the stored percentage but keeps the words; reset() below drops them
    // too, yet leaves scanWords alone.
    cache.resetProgress();
    EXPECT_FALSE(cache.formed);
    EXPECT_EQ(cache.formedPercent, 0.0f);
    EXPECT_EQ(cache.words.size(), 3u);

    cache.reset();
    EXPECT_TRUE(cache.words.empty());
    EXPECT_TRUE(cache.mutedSpans.empty());
    EXPECT_EQ(cache.scanWords, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(cache.initialPadding, 0);
    EXPECT_EQ(cache.totalBlocks, 0);
    EXPECT_EQ(cache.readBlocks, 0);
    EXPECT_EQ(cache.startTime, 0);
    EXPECT_EQ(cache.finishedTime, 0);
}

TEST(SynchroCacheRecord, TimeLabels)
{
    struct Case {
        int64_t samples;
        int rate;
        const char* text;
    };
    // A rate of 0 falls back to 48000, negative counts show as zero, part seconds are cut off and
    // hours run on past 24.
    const Case cases[] = {
        {11025LL * 3725, 11025, "01:02:05"},
        {48000LL * 61, 0, "00:01:01"},
        {-5, 48000, "00:00:00"},
        {47999, 48000, "00:00:00"},
        {48000LL * 3600 * 120, 48000, "120:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatSamplesAsTime(c.samples, c.rate), c.text) << c.samples << " at " << c.rate;

    MediaLink noFile(nullptr);
    SynchroCache orphan(&noFile);
    // Ten seconds of padding still read as zero, because without a media file there is no rate to
    // convert with.
    orphan.initialPadding = 48000 * 10;
    EXPECT_EQ(orphan.getStartTimeLabel(), "00:00:00");
    EXPECT_EQ(orphan.getEndTimeLabel(), "00:00:00");
    EXPECT_EQ(SynchroCache(nullptr).getStartTimeLabel(), "00:00:00");

    MediaFile file("/media/a.wav");
    file.audio.sampleRate = 1000;
    MediaLink link(&file);
    SynchroCache cache(&link);
    // At 1000 samples a second the start is 61 s, and the end is (61000 + 2000) / 1000 = 63 s.
    cache.initialPadding = 61000;
    cache.words.assign(2000, 0u);
    EXPECT_EQ(cache.getStartTimeLabel(), "00:01:01");
    // The end label adds the word count to the padding, both at the media's rate.
    EXPECT_EQ(cache.getEndTimeLabel(), "00:01:03");
}

} // namespace
