/*
 * Checks how a match record turns into a shift in samples and in video frames, and which text
 * lines ReDivorizaLog writes about caches, links and groups. Media builds the chain of file, link
 * and cache that the calls read, and record() joins two caches into a table record whose rates
 * each test fills in. The line tests open a LogCapture before the calls and compare what it
 * gathered, so the order of the calls is part of what they expect.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classic/ReDivorizaLog.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"
#include "tests/support/LogCapture.h"

using tarvelo::test::LogCapture;

namespace {

// Media files, links and caches of one test.
struct Media {
    // Links point to files and caches to links, so the owners stand in this order: members are
    // destroyed in reverse, caches first. Holding each object by unique_ptr keeps the raw pointers
    // that add() uses and returns valid when a vector grows.
    std::vector<std::unique_ptr<MediaFile>> files;
    std::vector<std::unique_ptr<MediaLink>> links;
    std::vector<std::unique_ptr<SynchroCache>> caches;

    // startOffset counts samples at the file's own rate, not at the fingerprint rate: 24000 at
    // 48000 Hz is half a second.
    SynchroCache* add(const std::string& path, int sampleRate = 48000, int64_t startOffset = 0)
    {
        files.push_back(std::make_unique<MediaFile>(path));
        files.back()->audio.sampleRate = sampleRate;
        links.push_back(std::make_unique<MediaLink>(files.back().get()));
        caches.push_back(std::make_unique<SynchroCache>(links.back().get()));
        caches.back()->initialPadding = startOffset;
        return caches.back().get();
    }
};

// Sets the two caches and leaves the rates at their defaults, so a test writes just the fields it
// is about.
MatchTableRecord record(SynchroCache* a, SynchroCache* b)
{
    MatchTableRecord r;
    r.cacheA = a;
    r.cacheB = b;
    return r;
}

}  // namespace

struct ShiftRow {
    const char* name;
    // Already in samples, while refineShift and roughShift count steps of the 220 that the test
    // passes in: a refineShift of 7 becomes 7 * 220 = 1540.
    int32_t precise;
    uint8_t hasPrecise;
    float refineRate;
    int32_t refineShift;
    int32_t roughShift;
    int64_t startA;  // samples of a 48 kHz file
    int64_t startB;
    double fps;
    double rate;
    int64_t samples;
    int64_t frames;
};

class ShiftFramesForRecord : public ::testing::TestWithParam<ShiftRow> {};

TEST_P(ShiftFramesForRecord, Converts)
{
    const ShiftRow& row = GetParam();
    Media m;
    MatchTableRecord r = record(m.add("/m/a.wav", 48000, row.startA), m.add("/m/b.wav", 48000, row.startB));
    r.rates.precise = row.precise;
    r.rates.hasPrecise = row.hasPrecise;
    r.rates.refineRate = row.refineRate;
    r.rates.refineShift = row.refineShift;
    r.rates.roughShift = row.roughShift;
    EXPECT_EQ(ReDivorizaLog::shiftSamplesForRecord(r, 220, row.rate), row.samples);
    EXPECT_EQ(ReDivorizaLog::shiftFramesForRecord(r, 220, row.fps, row.rate), row.frames);
}

// The shift comes from precise if that is nonzero or flagged by hasPrecise, else from refineShift
// if there is a refine rate, else from roughShift; InterpolatedToZero therefore gives 0 and not 3
// * 220 = 660. A later start of the first cache lowers the shift, one of the second raises it:
// 2205 + 0.5 s * 11025 = 7717.5 becomes 7718, and 7718 * 29.97 / 11025 = 20.98 becomes 21 frames.
// Half frames round away from zero, 2.5 to 3 and -2.5 to -3. A zero rate gives 0 frames.
INSTANTIATE_TEST_SUITE_P(
    Table, ShiftFramesForRecord,
    ::testing::Values(
        ShiftRow{"PreciseWins", 2255, 0, 0.9f, 99, 98, 0, 0, 25.0, 11025.0, 2255, 5},
        ShiftRow{"InterpolatedToZero", 0, 1, 0.9f, 3, 3, 0, 0, 25.0, 11025.0, 0, 0},
        ShiftRow{"RefineShift", 0, 0, 0.9f, 7, 3, 0, 0, 25.0, 11025.0, 1540, 3},
        ShiftRow{"RoughWithoutRefine", 0, 0, 0.0f, 7, -10, 0, 0, 25.0, 11025.0, -2200, -5},
        ShiftRow{"LaterStartOfTheFirstCache", 0, 0, 0.0f, 0, 0, 48000, 0, 25.0, 11025.0, -11025, -25},
        ShiftRow{"LaterStartOfTheSecondCache", 2205, 0, 0.9f, 10, 10, 0, 24000, 29.97, 11025.0, 7718, 21},
        ShiftRow{"EqualStartsNeedNoCorrection", 2205, 0, 0.9f, 10, 10, 4800, 4800, 25.0, 11025.0, 2205, 5},
        ShiftRow{"HalfFrameRoundsUp", 100, 0, 0.9f, 0, 0, 0, 0, 25.0, 1000.0, 100, 3},
        ShiftRow{"NegativeHalfFrameRoundsDown", -100, 0, 0.9f, 0, 0, 0, 0, 25.0, 1000.0, -100, -3},
        ShiftRow{"NoRateNoFrames", 2205, 0, 0.9f, 10, 10, 0, 0, 25.0, 0.0, 2205, 0}),
    [](const ::testing::TestParamInfo<ShiftRow>& info) { return std::string(info.param.name); });

TEST(ReDivorizaLog, StartOffsetOfACacheWithoutMediaUsesTheFingerprintRate)
{
    // Without a link there is no file rate to convert from, so the padding counts as fingerprint
    // samples: 50 + (1000 - 0) = 1050.
    SynchroCache a(nullptr), b(nullptr);
    a.initialPadding = 0;
    b.initialPadding = 1000;
    MatchTableRecord r = record(&a, &b);
    r.rates.precise = 50;
    EXPECT_EQ(ReDivorizaLog::shiftSamplesForRecord(r, 220, 11025.0), 1050);
}

TEST(ReDivorizaLog, CacheIndexMapAndTags)
{
    Media m;
    SynchroCache* x = m.add("/media/clip01.wav");
    SynchroCache* y = m.add("/media/clip02.wav");
    std::map<MediaLink*, int> indexes;
    indexes[nullptr] = 7;  // cleared first
    // The null entry takes no number: x gets 0, y gets 1, and the second x replaces its 0 with 2.
    ReDivorizaLog::cacheIndexMap({x, nullptr, y, x}, indexes);
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[x->link], 2);
    EXPECT_EQ(indexes[y->link], 1);

    EXPECT_EQ(ReDivorizaLog::cacheTag(x->link, indexes), "clip01.wav'2");
    EXPECT_EQ(ReDivorizaLog::cacheTag(x->link, {}), "clip01.wav");
    // A negative index counts as none and adds no suffix.
    EXPECT_EQ(ReDivorizaLog::cacheTag(x->link, {{x->link, -1}}), "clip01.wav");
    EXPECT_EQ(ReDivorizaLog::cacheTag(nullptr, indexes), "?");
    // A link without a file prints as "?" even though the map holds an index for it: the suffix
    // needs a name to follow.
    MediaLink bare(nullptr);
    EXPECT_EQ(ReDivorizaLog::cacheTag(&bare, {{&bare, 0}}), "?");
    EXPECT_EQ(ReDivorizaLog::fileName(&bare), "?");
    EXPECT_EQ(ReDivorizaLog::fileName(y->link), "clip02.wav");
    EXPECT_EQ(ReDivorizaLog::stem(y->link), "clip02");
}

TEST(ReDivorizaLog, LinesOfOnePair)
{
    Media m;
    SynchroCache* a = m.add("/m/cam.mov");
    // The second dot shows that a stem loses just its last extension: the STOP MATCH line expects
    // rec.final.
    SynchroCache* b = m.add("/m/rec.final.wav");
    std::map<MediaLink*, int> indexes;
    ReDivorizaLog::cacheIndexMap({a, b}, indexes);
    MatchTableRecord r = record(a, b);
    // 2255 * 25 / 11025 = 5.1, hence the 5 frames in the lines below. The SELECTED line shows the
    // same shift with its sign turned, -5.
    r.rates.precise = 2255;
    r.rates.refineRate = 0.9f;
    r.rates.roughRate = 0.8f;
    r.rates.grade = 0.75f;
    r.rates.maxRate = 0.95f;
    r.rates.overlap = 60;
    r.rates.votes = 12;
    r.rates.area = 0.5f;
    r.rates.clarity = 0.25f;

    LogCapture log;
    ReDivorizaLog::dynMatch(a->link, b->link, r, 220, 25.0, 11025.0, indexes);
    ReDivorizaLog::pairGradeLine(a->link, b->link, r, 220, 25.0, 11025.0, indexes);
    ReDivorizaLog::pairCacheLine(a->link, b->link, indexes);
    ReDivorizaLog::selectedPair(r, 220, 25.0, 11025.0, indexes);
    ReDivorizaLog::synchronizedPair(r, 220, 25.0, 11025.0);
    ReDivorizaLog::shiftGroup(true, a->link, b->link, -12, indexes);
    ReDivorizaLog::shiftGroup(false, a->link, b->link, 3, indexes);
    ReDivorizaLog::shiftCorrection(a->link, 42, indexes);
    ReDivorizaLog::finished(b->link, indexes);
    ReDivorizaLog::halfBlocked(a->link, indexes);
    ReDivorizaLog::stopMatch(a->link, b->link);
    // The null link is skipped and leaves no empty entry between the separators.
    ReDivorizaLog::syncGroup(4, {a->link, nullptr, b->link});
    ReDivorizaLog::banner("ROUND", 2);
    ReDivorizaLog::audioSyncClips(9);

    // Compared whole and in call order. dynMatch, pairGradeLine and synchronizedPair write two
    // lines each here, the other calls one. Tabs and double spaces belong to the format.
    const std::vector<std::string> expected = {
        "DYN: \"cam.mov'0\" STAT: \"rec.final.wav'1\"",
        "\tshift = 2255 units / 5 frames commonVotesCount = 60 timeFragmentDuration = 1.5 grade = 0.75 "
        "matchRate = 0.8 maxRate = 0.95 count = 12 area = 0.5 clarity = 0.25",
        "\"cam.mov'0\" \"rec.final.wav'1\" grade = 0.75",
        "\"cam.mov'0\" \"rec.final.wav'1\" grade = 0.75 shift = 5 frames",
        "\"cam.mov'0\" \"rec.final.wav'1\"",
        "SELECTED: \"cam.mov\" & \"rec.final.wav\" grade = 0.750000 shift = -5 frames",
        "\"Clips cam.mov and rec.final.wav  are synchronized.\"",
        "\tshift = 5 frame = 5 grade = 0.750000",
        "Shift group (primary)  \"cam.mov'0\" - \"rec.final.wav'1\" to -12 frames",
        "Shift group (secondary)  \"cam.mov'0\" - \"rec.final.wav'1\" to 3 frames",
        "\tshift correction for  \"cam.mov'0\" to  42",
        "Clip  \"rec.final.wav'1\" FINISHED",
        "Clip \"cam.mov'0\" HALFBLOCKED",
        "STOP MATCH: \"cam\" & \"rec.final\"",
        "SyncGroup = 4 : cam.mov; rec.final.wav",
        "******************** ROUND = 2 ********************",
        "******************** AUDIO SYNC. CLIPS = 9 ********************",
    };
    EXPECT_EQ(log.lines(), expected);
}

// A zero count is replaced by the other one: votes 0 with overlap 500 prints 500 twice, overlap 0
// with votes 7 prints 7 twice. Zero rough and maximum rates both print as 0.6, the value of the
// refine rate.
TEST(ReDivorizaLog, DynMatchFallbacks)
{
    struct Row {
        int overlap;
        uint16_t votes;
        float roughRate;
        float maxRate;
        const char* tail;
    };
    Media m;
    SynchroCache* a = m.add("/m/a.wav");
    SynchroCache* b = m.add("/m/b.wav");
    for (const Row& row : {Row{10, 3, 0.8f, 0.9f, "commonVotesCount = 10 timeFragmentDuration = 0.75 grade = 0 "
                                                  "matchRate = 0.8 maxRate = 0.9 count = 3"},
                           Row{500, 0, 0.8f, 0.9f, "commonVotesCount = 500 timeFragmentDuration = 3 grade = 0 "
                                                   "matchRate = 0.8 maxRate = 0.9 count = 500"},
                           Row{0, 7, 0.0f, 0.0f, "commonVotesCount = 7 timeFragmentDuration = 3 grade = 0 "
                                                 "matchRate = 0.6 maxRate = 0.6 count = 7"}}) {
        MatchTableRecord r = record(a, b);
        r.rates.overlap = row.overlap;
        r.rates.votes = row.votes;
        r.rates.roughRate = row.roughRate;
        r.rates.refineRate = 0.6f;
        r.rates.maxRate = row.maxRate;
        LogCapture log;
        ReDivorizaLog::dynMatch(a->link, b->link, r, 220, 25.0, 11025.0, {});
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // Searches for a part of the line, because the shift stands before it and other fields may
        // follow.
        EXPECT_NE(lines[1].find(row.tail), std::string::npos) << lines[1];
    }
}

TEST(ReDivorizaLog, LinesLeftOutWithoutMedia)
{
    Media m;
    SynchroCache* a = m.add("/m/a.wav");
    SynchroCache bare(nullptr);
    MatchTableRecord r = record(a, &bare);
    r.rates.refineRate = 0.0f;
    LogCapture log;
    ReDivorizaLog::selectedPair(r, 220, 25.0, 11025.0, {});
    ReDivorizaLog::synchronizedPair(r, 220, 25.0, 11025.0);
    ReDivorizaLog::stopMatch(a->link, nullptr);
    // Checked before the next calls write, so it covers the three calls above.
    EXPECT_TRUE(log.lines().empty());
    // Without a refine rate the grade line has no shift line; no media file prints an empty group.
    ReDivorizaLog::pairGradeLine(a->link, nullptr, r, 220, 25.0, 11025.0, {});
    ReDivorizaLog::syncGroup(1, {nullptr});
    const std::vector<std::string> expected = {"\"a.wav\" \"?\" grade = 0", "SyncGroup = 1 : "};
    EXPECT_EQ(log.lines(), expected);
}
