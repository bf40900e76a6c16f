/*
 * Checks how fingerprint words reach the rules clips, and how the project's stored placement does.
 * Runs of zero words become muted spans in milliseconds, RCacheBridge keeps those spans per cache,
 * and mediaInfo and formFragment copy them onto clips that share the cache. The import test stands
 * apart: it builds project clips beside rules clips and lets seqImportPlacement derive groups,
 * order and neighbours. Caches are filled by hand, so no audio is decoded, and a cache has to be
 * marked formed before it is added.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/support/TempDir.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "rules/RulesBridge.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSettings.h"
#include "synchro/SynchroCache.h"

using namespace rules;

namespace {

// Milliseconds covered by one word. The expected end of 1996 for 100 words, rounded up, puts it
// above 19.95 and at most 19.96, so spans fall just short of multiples of 20.
constexpr double kHop = kStandardHopMs;

// Zero marks a muted word; 0x55 is just a nonzero filler. The indices must be below n, since
// nothing checks them.
std::vector<uint32_t> withZeros(size_t n, std::initializer_list<size_t> zeroAt)
{
    std::vector<uint32_t> w(n, 0x55u);
    for (size_t i : zeroAt)
        w[i] = 0;
    return w;
}

// Input words and media length, with the spans expected from them in milliseconds.
struct SpanCase {
    std::vector<uint32_t> words;
    int durationMs;
    std::vector<SpanT<int>> spans;
};

// Order matters as well as content: spans are compared pairwise by position.
bool sameSpans(const std::vector<SpanT<int>>& a, const std::vector<SpanT<int>>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end)
            return false;
    return true;
}

std::string text(const std::vector<SpanT<int>>& s)
{
    std::string out;
    for (const auto& x : s)
        out += "{" + std::to_string(x.start) + "," + std::to_string(x.end) + "}";
    return out;
}

// Members are initialised in declaration order, so file exists before link takes its address, and
// link before cache does. Reordering the fields would break that.
struct Media {
    explicit Media(const std::string& path) : file(path), link(&file), cache(&link) {}
    MediaFile file;
    MediaLink link;
    SynchroCache cache;
};

}  // namespace

TEST(MatchBridge, MutedSpansFromZeroWordRuns)
{
    std::vector<uint32_t> tail(100, 0x55u);
    std::fill(tail.begin() + 90, tail.end(), 0u);
    std::vector<uint32_t> lastOne(100, 0x55u);
    lastOne.back() = 0;
    // Starts round down and ends round up, so a span covers its words entirely: words 3 and 4 run
    // from about 59.9 to 99.8 and give {59, 100}. With ten zero words, 210 ms falls inside what
    // would be the eleventh word, so the span stretches to 210; at 300 ms it stops at 200.
    const SpanCase cases[] = {
        {withZeros(20, {3, 4}), 1000, {{59, 100}}},
        {tail, 2000, {{1795, 2000}}},   // media ends within a word after the last one
        {tail, 2100, {{1795, 1996}}},   // media goes on: ceil(n * hop)
        {lastOne, 5000, {{1975, 1996}}},
        {std::vector<uint32_t>(10, 0u), 210, {{0, 210}}},
        {std::vector<uint32_t>(10, 0u), 300, {{0, 200}}},
        {withZeros(10, {0, 5, 7}), 1000, {{0, 20}, {99, 120}, {139, 160}}},  // single words count
        {std::vector<uint32_t>(10, 7u), 300, {}},
        {{}, 300, {}},
    };
    for (const SpanCase& cs : cases) {
        const auto got = cacheMutedMs(cs.words, kHop, cs.durationMs);
        EXPECT_TRUE(sameSpans(got, cs.spans)) << text(got) << " want " << text(cs.spans);
    }
}

TEST(MatchBridge, AddRegistersFormedCachesOnly)
{
    Media m("/nonexistent/a.wav");
    m.cache.words = withZeros(100, {3, 4});
    // Until the flag is set, add leaves no trace: lookups give null and the count of unread blocks
    // stays at 1, the same answer as for a null cache.
    m.cache.formed = false;
    RCacheBridge bridge(kHop);
    bridge.add(&m.cache, 2000);
    bridge.add(nullptr, 2000);
    EXPECT_EQ(bridge.cacheFor(&m.link), nullptr);
    EXPECT_EQ(bridge.cacheData(&m.cache), nullptr);
    EXPECT_FALSE(bridge.isRead(&m.cache, 0, 1));
    EXPECT_EQ(bridge.unreadedBlocksCount(&m.cache), 1);
    EXPECT_EQ(bridge.unreadedBlocksCount(nullptr), 1);

    m.cache.formed = true;
    bridge.add(&m.cache, 2000);
    // Changing the words between the two calls shows which one counts: word 10 starts at about
    // 199.5 ms, hence the span start of 199 below instead of 59.
    m.cache.words = withZeros(100, {10});
    bridge.add(&m.cache, 2000);  // twice: one block, the spans of the second call
    EXPECT_EQ(bridge.cacheFor(&m.link), &m.cache);
    const RCacheData* data = bridge.cacheData(&m.cache);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->blocks.size(), 1u);
    EXPECT_EQ(data->blocks[0].from, 0);
    EXPECT_EQ(data->blocks[0].to, 100);
    EXPECT_EQ(data->blocks[0].words, m.cache.words);
    ASSERT_EQ(data->spans.size(), 1u);
    EXPECT_EQ(data->spans[0].start, 199);
    // The range is half-open: 0 to 100 covers all hundred words, while 101 or a negative start
    // reaches outside the block.
    EXPECT_TRUE(bridge.isRead(&m.cache, 0, 100));
    EXPECT_FALSE(bridge.isRead(&m.cache, 0, 101));
    EXPECT_FALSE(bridge.isRead(&m.cache, -1, 10));
    EXPECT_EQ(bridge.unreadedBlocksCount(&m.cache), 0);
    EXPECT_EQ(bridge.remainedTimeMs(&m.cache), 0);

    // A later cache of the same link replaces the earlier one.
    SynchroCache second(&m.link);
    second.words = {1, 2, 3};
    second.formed = true;
    bridge.add(&second, 60);
    EXPECT_EQ(bridge.cacheFor(&m.link), &second);
}

TEST(MatchBridge, MediaInfoAndFormFragmentShareSpansByCache)
{
    tarvelo::test::TempDir dir("match_bridge");
    ASSERT_TRUE(dir.ok());
    { std::ofstream(dir.file("a.wav")) << "x"; }
    Media a(dir.file("a.wav"));
    Media none(dir.file("missing.wav"));
    a.cache.words = withZeros(100, {3, 4});
    a.cache.formed = true;
    RCacheBridge bridge(kHop);
    bridge.add(&a.cache, 2000);

    RSequence seq;
    auto make = [&](MediaLink* link) {
        seq.clips.push_back(std::make_unique<RClip>());
        RClip* c = seq.clips.back().get();
        c->media = link;
        // Stale spans are planted so that mediaInfo has to replace them, or clear them when the
        // clip's link has no registered cache.
        c->mutedSpans = {{1, 2}, {3, 4}};
        bridge.mediaInfo(c);
        return c;
    };
    RClip* c1 = make(&a.link);
    RClip* c2 = make(&a.link);
    RClip* c3 = make(&none.link);
    EXPECT_EQ(c1->cache, &a.cache);
    ASSERT_EQ(c1->mutedSpans.size(), 1u);
    EXPECT_EQ(c1->mutedSpans[0].start, 59);
    EXPECT_EQ(c1->mutedSpans[0].end, 100);
    EXPECT_EQ(c3->cache, nullptr);
    EXPECT_TRUE(c3->mutedSpans.empty());
    EXPECT_FALSE(bridge.isRead(c3->cache, 0, 1));
    EXPECT_EQ(bridge.unreadedBlocksCount(c3->cache), 1);
    EXPECT_FALSE(bridge.formFragment(c3, 0, 10));

    // The file holds a single character and no audio, so this check does not depend on decodable
    // content.
    EXPECT_TRUE(bridge.mediaOpenable(c1));
    EXPECT_FALSE(bridge.mediaOpenable(c3));
    RClip bare;
    EXPECT_FALSE(bridge.mediaOpenable(&bare));

    // Without the sequence only the clip passed is refreshed; with it every clip of the cache.
    c1->mutedSpans.clear();
    c2->mutedSpans.clear();
    // The fragment 5 to 6 misses the zero words 3 and 4, yet the span comes back: the cache's
    // whole list is restored, not just the part asked for. The empty range 0 to 0 further down
    // does the same.
    EXPECT_TRUE(bridge.formFragment(c1, 5, 6));
    EXPECT_EQ(c1->mutedSpans.size(), 1u);
    EXPECT_TRUE(c2->mutedSpans.empty());
    bridge.sequence = &seq;
    c1->mutedSpans.clear();
    EXPECT_TRUE(bridge.formFragment(c2, 0, 0));
    EXPECT_EQ(c1->mutedSpans.size(), 1u);
    EXPECT_EQ(c2->mutedSpans.size(), 1u);
    EXPECT_TRUE(c3->mutedSpans.empty());
}

TEST(MatchBridge, ImportPlacementFromTheProjectClips)
{
    RSequence seq;
    seq.fps = 25.0;
    auto track = std::make_unique<RTrack>();
    RTrack* t = seqAddTrack(&seq, std::move(track));
    std::vector<std::unique_ptr<Clip>> project;
    std::vector<RClip*> clips;
    for (int i = 0; i < 4; ++i) {
        project.push_back(std::make_unique<Clip>());
        seq.clips.push_back(std::make_unique<RClip>());
        RClip* c = seq.clips.back().get();
        c->id = i;
        c->start = 1000 * i;
        c->source = project.back().get();
        c->track = t;
        t->physical.push_back(c);
        clips.push_back(c);
    }
    // Groups appear in order of first use, not by id: 7 gives group 0 with clips 0 and 2, -1 gives
    // clip 1 a group of its own, and 2 gives group 2.
    project[0]->placedGroupId = 7;
    project[1]->placedGroupId = -1;
    project[2]->placedGroupId = 7;
    project[3]->placedGroupId = 2;
    project[1]->memorizedIndex = 9;
    project[1]->memorizedStart = 50;  // frames at 25 fps
    project[2]->placeFlags = 0x01 | 0x08 | 0x40;
    // A stored neighbour that is linked to a source maps to that source's rules clip.
    Clip linked;
    linked.linkWith(project[3].get());
    project[0]->nextOnTrack = &linked;

    seqImportPlacement(&seq);
    ASSERT_EQ(t->placedGroups.size(), 3);
    EXPECT_EQ(t->placedGroups.at(0)->clips, (std::vector<RClip*>{clips[0], clips[2]}));
    EXPECT_EQ(t->placedGroups.at(1)->clips, (std::vector<RClip*>{clips[1]}));
    EXPECT_EQ(t->placedGroups.at(2)->clips, (std::vector<RClip*>{clips[3]}));
    EXPECT_EQ(t->placedGroups.at(0)->track, t);
    EXPECT_EQ(clips[2]->placedGroup, t->placedGroups.at(0));

    EXPECT_EQ(clips[0]->initialOrder, 0);
    EXPECT_EQ(clips[1]->initialOrder, 9);
    // 50 frames at 25 fps make 2000 ms, replacing the clip's own start of 1000. Clip 2 has no
    // memorized start set here and gets its current start, also 2000.
    EXPECT_EQ(clips[1]->initialStart, 2000);
    EXPECT_EQ(clips[2]->initialStart, 2000);
    EXPECT_EQ(clips[2]->pInitialTrack, t);
    EXPECT_EQ(clips[0]->clipBefore, nullptr);
    // The stored neighbour wins over track order, which would have given clip 1. Clip 1 stores
    // none and takes clip 0, the one before it on the track.
    EXPECT_EQ(clips[0]->clipAfter, clips[3]);
    EXPECT_EQ(clips[1]->clipBefore, clips[0]);
    EXPECT_EQ(clips[3]->clipAfter, nullptr);
    // Bit 0x40 was set on the project clip but is not carried over.
    EXPECT_EQ(clips[2]->flags, 0x01 | 0x08);
}
