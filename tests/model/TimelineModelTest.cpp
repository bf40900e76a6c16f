/*
 * Checks the editing model: clips with their ids, links and channel layouts, tracks that order
 * clips, and sequences that order tracks. The tests own their clips through unique_ptr, while
 * tracks and links hold plain pointers, so a clip has to outlive its use there. A sequence owns
 * its tracks and keeps their index fields equal to their positions. Clip ids come from the shared
 * counter Clip::s_counter, which one test changes and then sets right again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/Clip.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace {

// The two functions are inverse for 1, 2, 6 and 8 channels, and other input gives 0. The kind is
// looked up as a whole value: 7 and 0x3F give 0, not the number of their set bits.
TEST(ClipLayout, KindAndChannelCountTables) {
    struct Case {
        int channels;
        int kind;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{2, 3}, Case{6, 1551}, Case{8, 1599}, Case{3, 0},
                          Case{7, 0}, Case{-1, 0}})
        EXPECT_EQ(defaultAudioLayoutKindByChannelsCount(c.channels), c.kind) << c.channels;
    struct KindCase {
        int kind;
        int channels;
    };
    for (const KindCase& c : {KindCase{-1, 0}, KindCase{0, 0}, KindCase{4, 1}, KindCase{3, 2},
                              KindCase{1551, 6}, KindCase{1599, 8}, KindCase{7, 0}, KindCase{0x3F, 0}})
        EXPECT_EQ(channelCountOfLayoutKind(c.kind), c.channels) << c.kind;
}

// The new size comes from the kind if it is a named one, otherwise from the count, with negatives
// taken as 0. Without reset the old entries stay and each added one gets its own position, so {3}
// grown to four becomes {3, 1, 2, 3}. With reset the map becomes 0, 1, 2 and so on.
TEST(ClipLayout, SetResizesAndResetsMap) {
    struct Case {
        std::vector<int32_t> before;
        int kind;
        bool reset;
        int count;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {{0, 1}, 1551, false, 2, {0, 1, 2, 3, 4, 5}},  // named kinds ignore the count
        {{0, 1}, 0, false, -3, {}},                   // negative count empties
        {{2, 2}, 0, true, 3, {0, 1, 2}},              // reset makes the identity
        {{5, 7, 9}, 4, false, 0, {5}},                // shrink keeps the head untouched
        {{5, 7}, 3, false, 0, {5, 7}},
        {{5, 7}, 3, true, 0, {0, 1}},
        {{}, 4, true, 1, {0}},
        {{3}, -1, false, 4, {3, 1, 2, 3}},            // other kinds take the count
    };
    for (const Case& c : cases) {
        ChannelLayoutSpec spec;
        spec.channelMap = c.before;
        spec.set(c.kind, c.reset, c.count);
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.channelMap, c.after) << "kind " << c.kind << " count " << c.count;
    }
}

TEST(Clip, CreateGivesClassByType) {
    EXPECT_EQ(Clip::create(MediaTypeNone)->mediaType, MediaTypeNone);
    // A value outside the enumeration yields a plain clip rather than null, so callers need no
    // check for it.
    EXPECT_EQ(Clip::create(static_cast<MediaType>(7))->mediaType, MediaTypeNone);
    auto v = Clip::create(MediaTypeVideo);
    EXPECT_EQ(v->mediaType, MediaTypeVideo);
    EXPECT_NE(dynamic_cast<VideoClip*>(v.get()), nullptr);
    auto a = Clip::create(MediaTypeAudio);
    EXPECT_EQ(a->mediaType, MediaTypeAudio);
    auto* audio = dynamic_cast<AudioClip*>(a.get());
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->sourceTrackIndex, 1);
    EXPECT_EQ(audio->sourceChannels, 2);
    EXPECT_EQ(audio->channelLayout.kind, -1);
    // The source duration starts at the largest 32-bit value, while the plain duration starts at
    // 1000.
    EXPECT_EQ(a->parsedMs.srcDuration, 2147483647);
    EXPECT_EQ(a->parsedMs.duration, 1000);
    EXPECT_FALSE(a->hasParsedMs);
}

TEST(Clip, IdsRiseByOneAndCloneTakesTwo) {
    const uint32_t before = Clip::s_counter;
    auto a = Clip::create(MediaTypeAudio);
    auto b = Clip::create(MediaTypeVideo);
    EXPECT_EQ(a->id, before + 1);
    EXPECT_EQ(b->id, before + 2);

    Clip::s_counter = 9;
    a->id = 5;
    auto copy = a->clone();
    // Cloning raises the counter twice, from 9 to 11, and the copy gets the last value. The
    // source's own id of 5 plays no part.
    EXPECT_EQ(copy->id, 11u);
    EXPECT_EQ(Clip::s_counter, 11u);
    // Keep ids unique for the rest of the program.
    Clip::s_counter = before + 2;
}

// The fields are set to values other than their defaults, so one left out of the copy shows up. A
// field added to a clip class should be set and compared here too.
TEST(Clip, CloneCopiesEveryFieldOfItsClass) {
    auto src = Clip::create(MediaTypeAudio);
    auto other = Clip::create(MediaTypeVideo);
    auto* a = static_cast<AudioClip*>(src.get());
    a->name = "take 1";
    a->start = 10;
    a->length = 20;
    a->in = 3;
    a->out = 23;
    a->label2 = "Synced";
    a->synced = true;
    a->synchroCrossRatio = 0.97f;
    a->placeFlags = Clip::kSyncedBySound;
    a->hasParsedMs = true;
    a->parsedMs.start = 400;
    a->linkClipRefs = {"clipitem-2"};
    a->sourceChannels = 6;
    a->channelOffset = 2;
    // Kind 1551 gives the map six entries, which the copy must show as well.
    a->channelLayout.set(1551, true, 0);
    a->linkWith(other.get());

    auto copy = src->clone();
    auto* c = dynamic_cast<AudioClip*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->id, a->id);
    EXPECT_EQ(c->name, "take 1");
    EXPECT_EQ(c->start, 10);
    EXPECT_EQ(c->length, 20);
    EXPECT_EQ(c->out, 23);
    EXPECT_EQ(c->label2, "Synced");
    EXPECT_TRUE(c->synced);
    EXPECT_FLOAT_EQ(c->synchroCrossRatio, 0.97f);
    EXPECT_EQ(c->placeFlags, Clip::kSyncedBySound);
    EXPECT_TRUE(c->hasParsedMs);
    EXPECT_EQ(c->parsedMs.start, 400);
    EXPECT_EQ(c->linkClipRefs, a->linkClipRefs);
    EXPECT_EQ(c->sourceChannels, 6);
    EXPECT_EQ(c->channelOffset, 2);
    EXPECT_EQ(c->channelLayout.channelMap.size(), 6u);
    // The copy shares the link pointers, but the linked clip does not learn of the copy.
    EXPECT_TRUE(c->isLinkedWith(other.get()));
    EXPECT_EQ(other->links.size(), 1u);

    // clone is called through the base class, yet the result must have the class of the source, so
    // the dynamic_cast is what counts here.
    auto video = other->clone();
    EXPECT_NE(dynamic_cast<VideoClip*>(video.get()), nullptr);
    auto plain = Clip::create(MediaTypeNone)->clone();
    EXPECT_EQ(plain->mediaType, MediaTypeNone);
}

// One linkWith call enters each clip in the other's list. Repeating it from either side, linking a
// clip to itself and passing null all change nothing.
TEST(Clip, LinksStayMutualAndUnique) {
    auto a = Clip::create(MediaTypeVideo);
    auto b = Clip::create(MediaTypeAudio);
    auto c = Clip::create(MediaTypeAudio);
    a->linkWith(b.get());
    a->linkWith(b.get());
    b->linkWith(a.get());
    a->linkWith(a.get());
    a->linkWith(nullptr);
    EXPECT_EQ(a->links.size(), 1u);
    EXPECT_EQ(b->links.size(), 1u);
    EXPECT_TRUE(b->isLinkedWith(a.get()));
    a->linkWith(c.get());
    // Both b and c are audio clips linked to a. The one linked first is returned.
    EXPECT_EQ(a->getClipLink(MediaTypeAudio), b.get());
    EXPECT_EQ(b->getClipLink(MediaTypeVideo), a.get());
    EXPECT_EQ(b->getClipLink(MediaTypeAudio), nullptr);

    // The clip is also taken out of its partners' lists, which would otherwise keep pointing to
    // it.
    a->unlink();
    EXPECT_TRUE(a->links.empty());
    EXPECT_TRUE(b->links.empty());
    EXPECT_TRUE(c->links.empty());
}

// Gives an audio clip with just the fields that ordering and overlap look at. The caller owns it
// and must keep it alive while a track refers to it.
std::unique_ptr<Clip> makeClip(int start, int length, const char* name = "") {
    auto c = Clip::create(MediaTypeAudio);
    c->start = start;
    c->length = length;
    c->name = name;
    return c;
}

// The position is an insert index, and one at or past the end appends. Elsewhere in these tests -1
// is used to append.
TEST(Track, AddClipPositions) {
    AudioTrack track(3);
    auto a = makeClip(0, 1), b = makeClip(0, 1), c = makeClip(0, 1), d = makeClip(0, 1);
    track.addClip(a.get(), 0);  // empty: appends
    track.addClip(b.get(), 1);  // at the end: appends
    track.addClip(c.get(), 0);  // front
    track.addClip(d.get(), 99); // past the end: appends
    const std::deque<Clip*> expected = {c.get(), a.get(), b.get(), d.get()};
    EXPECT_EQ(track.clips, expected);
    for (Clip* clip : track.clips) EXPECT_EQ(clip->trackIndex, 3);

    // With four clips, 4 is the first index out of range. Such indexes are ignored, as is the
    // second removal of the same pointer below.
    track.removeClip(4);
    track.removeClip(-1);
    EXPECT_EQ(track.clips.size(), 4u);
    track.removeClip(1);
    track.removeClipPointer(d.get());
    track.removeClipPointer(d.get());
    const std::deque<Clip*> left = {c.get(), b.get()};
    EXPECT_EQ(track.clips, left);
    EXPECT_EQ(d->trackIndex, 3); // the clip's fields are untouched
    track.removeAllClips();
    EXPECT_TRUE(track.clips.empty());
}

TEST(Track, HasFreeSpaceIsHalfOpen) {
    struct Case {
        int start;
        int length;
        bool free;
    };
    // The second number is the end, not a length: a clip starting at 20 still leaves the span
    // free.
    const SpanT<int> span{10, 20};
    // Clips that only touch the span do not block it: 5+5 ends at 10, where the span begins. 19+1
    // takes its last unit, and 10+0 takes up nothing.
    for (const Case& c : {Case{20, 5, true}, Case{5, 5, true}, Case{19, 1, false}, Case{0, 11, false},
                          Case{12, 2, false}, Case{0, 100, false}, Case{10, 0, true}}) {
        VideoTrack track(0);
        auto clip = makeClip(c.start, c.length);
        // The clip is an audio clip on a video track. addClip takes it all the same, since only
        // start and length matter here.
        track.addClip(clip.get(), -1);
        EXPECT_EQ(track.hasFreeSpace(span), c.free) << c.start << "+" << c.length;
    }
    EXPECT_TRUE(VideoTrack(0).hasFreeSpace(span));
}

// The order is start, then end, then name. The clip from 0 to 10 named z comes before the one from
// 0 to 30 named a, because the end is compared first. The twins agree in all three and so keep the
// order in which they were added.
TEST(Track, StableSortByStartEndName) {
    auto late = makeClip(50, 10, "a");
    auto longer = makeClip(0, 30, "a");
    auto shorter = makeClip(0, 10, "z");
    auto nameB = makeClip(20, 5, "b");
    auto nameAb = makeClip(20, 5, "ab");
    auto nameA = makeClip(20, 5, "a");
    auto twinFirst = makeClip(40, 1, "same");
    auto twinSecond = makeClip(40, 1, "same");
    AudioTrack track(0);
    // The null entry checks that a track accepts one and that sorting moves it behind the real
    // clips.
    for (Clip* c : {late.get(), twinFirst.get(), static_cast<Clip*>(nullptr), longer.get(), nameB.get(),
                    twinSecond.get(), shorter.get(), nameAb.get(), nameA.get()})
        track.addClip(c, -1);
    track.sortClipsByStartStable();
    const std::deque<Clip*> expected = {shorter.get(), longer.get(),  nameA.get(),
                                        nameAb.get(),  nameB.get(),   twinFirst.get(),
                                        twinSecond.get(), late.get(), nullptr};
    EXPECT_EQ(track.clips, expected);
}

// The results are layout numbers, not channel counts: stereo gives 2 and six channels give 3. An
// empty track gives 1, and the video clip is passed over.
TEST(Track, AudioChannelLayoutFit) {
    AudioTrack track(0);
    EXPECT_EQ(track.getMaximumClipChannelLayout(), 1);
    auto stereo = Clip::create(MediaTypeAudio);
    auto surround = Clip::create(MediaTypeAudio);
    auto video = Clip::create(MediaTypeVideo);
    static_cast<AudioClip*>(surround.get())->sourceChannels = 6;
    track.addClip(stereo.get(), -1);
    track.addClip(video.get(), -1);
    EXPECT_EQ(track.getMaximumClipChannelLayout(), 2);
    track.addClip(surround.get(), -1);
    EXPECT_EQ(track.getMaximumClipChannelLayout(), 3);

    EXPECT_EQ(track.fitChannelLayoutToMax(false), 2); // already set: unchanged
    EXPECT_EQ(track.fitChannelLayoutToMax(true), 3);
    // A layout of 0 counts as not set, so the next call works it out even without being forced.
    // With the six-channel clip gone, that gives 2 again.
    track.channelLayout = 0;
    track.removeClipPointer(surround.get());
    EXPECT_EQ(track.fitChannelLayoutToMax(false), 2);
    EXPECT_EQ(track.channelLayout, 2);
}

TEST(Sequence, DefaultsAndTrackIndexes) {
    Sequence seq("Main");
    EXPECT_EQ(seq.name, "Main");
    EXPECT_DOUBLE_EQ(seq.fps, 23.976);
    EXPECT_TRUE(seq.ntsc);
    EXPECT_EQ(seq.audioFormat.sampleRate, 48000);
    EXPECT_EQ(seq.startTimecode.toString(), "00:00:00:00");

    for (int i = 0; i < 3; ++i) EXPECT_EQ(seq.addVideoTrack()->index, i);
    VideoTrack* third = seq.videoTracks[2].get();
    // Removing the first track moves the others down and renumbers them, while the track objects
    // stay the same, so pointers to the remaining ones still hold.
    seq.removeVideoTrack(0);
    ASSERT_EQ(seq.videoTracks.size(), 2u);
    EXPECT_EQ(seq.videoTracks[0]->index, 0);
    EXPECT_EQ(seq.videoTracks[1]->index, 1);
    EXPECT_EQ(seq.videoTracks[1].get(), third);
    // Only indexes 0 and 1 are left, so both of these calls are ignored.
    seq.removeVideoTrack(2);
    seq.removeVideoTrack(-1);
    EXPECT_EQ(seq.videoTracks.size(), 2u);
    EXPECT_EQ(seq.addVideoTrack()->index, 2);
}

// A sequence destroys the removed track but not the clips on it, which belong to someone else.
TEST(Sequence, RemovingTrackKeepsClips) {
    Sequence seq("s");
    AudioTrack* t = seq.addAudioTrack();
    auto clip = makeClip(0, 10);
    t->addClip(clip.get(), -1);
    seq.removeAudioTrack(0);
    EXPECT_TRUE(seq.audioTracks.empty());
    EXPECT_EQ(clip->length, 10);
}

TEST(Sequence, ReorderAudioTracks) {
    Sequence seq("s");
    std::vector<AudioTrack*> tracks;
    for (int i = 0; i < 3; ++i) tracks.push_back(seq.addAudioTrack());
    auto clip = makeClip(0, 1);
    tracks[0]->addClip(clip.get(), -1);

    // The list must name each track exactly once. A repeated, missing, too large or negative
    // index, or an empty list, leaves the whole order unchanged instead of applying part of it.
    for (const std::vector<int>& bad :
         {std::vector<int>{1, 1, 0}, std::vector<int>{1, 0}, std::vector<int>{0, 1, 3},
          std::vector<int>{-1, 0, 1}, std::vector<int>{}}) {
        seq.reorderAudioTracks(bad);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(seq.audioTracks[i].get(), tracks[i]);
    }
    // Each entry is the old index of the track that goes to that place, so {2, 0, 1} puts the
    // former third track first.
    seq.reorderAudioTracks({2, 0, 1});
    EXPECT_EQ(seq.audioTracks[0].get(), tracks[2]);
    EXPECT_EQ(seq.audioTracks[1].get(), tracks[0]);
    EXPECT_EQ(seq.audioTracks[2].get(), tracks[1]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seq.audioTracks[i]->index, i);
    EXPECT_EQ(clip->trackIndex, 0); // clips keep their trackIndex
}

TEST(Sequence, AllClipsOrderAndDuration) {
    Sequence seq("s");
    seq.duration = 77;
    // Without clips the old value of 77 must be replaced by 0, not kept.
    seq.updateDuration();
    EXPECT_EQ(seq.duration, 0);

    auto v0 = makeClip(0, 100), v1 = makeClip(5, 10), a0 = makeClip(90, 30), a1 = makeClip(0, 1);
    seq.addVideoTrack()->addClip(v0.get(), -1);
    seq.addVideoTrack()->addClip(v1.get(), -1);
    seq.addAudioTrack()->addClip(a0.get(), -1);
    seq.audioTracks[0]->addClip(a1.get(), 0);
    // Video tracks come first, then audio tracks, each in track order and with its clips in their
    // order on the track. a1 was inserted at position 0 and so comes before a0.
    const std::vector<Clip*> expected = {v0.get(), v1.get(), a1.get(), a0.get()};
    EXPECT_EQ(seq.allClips(), expected);
    seq.updateDuration();
    // The duration is the latest end over all tracks: a0 ends at 90 + 30 = 120, after v0 at 100.
    EXPECT_EQ(seq.duration, 120);
}

} // namespace
