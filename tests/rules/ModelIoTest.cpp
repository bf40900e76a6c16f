/*
 * Checks the way a project timeline takes into the rules model and back: frame times become
 * milliseconds in seqFromSequence, and seqSaveToSequence turns them into frames again. Tests of
 * the whole path build a Timeline, import it, change the RSequence by hand, save it, and then look
 * at the same Clip objects, which the export places on rebuilt tracks. The repairs behind
 * ioVerifyImported are tested alone and as a step before the import; they must run first, because
 * the import takes its clips by their media links and link partners. Other tests call the time
 * conversions, the correctness check and the track bookkeeping directly on small hand-made models.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesImport.h"
#include "rules/RulesSequenceIo.h"
#include "tests/support/RulesRun.h"
#include "tests/support/SynchLogCapture.h"
#include "xml/XmlFcp7.h"

using namespace rules;
using tarvelo::test::SynchLogCapture;

namespace {

// A project timeline built in code; every clip carries as-read frame values.
struct Timeline {
    Project project;
    // Owned by project, so the pointer is good only as long as this Timeline lives.
    Sequence* seq = nullptr;

    // The rate has to be in place before media() is called, because media() copies it into the
    // file's video data.
    explicit Timeline(double fps)
    {
        seq = project.addSequence("s");
        seq->fps = fps;
        seq->hasRate = true;
    }

    // Registers a file under a path and returns the link that clips refer to. Tests that need two
    // clips on one link pass the same returned pointer twice; a separate call per file keeps the
    // links apart.
    MediaLink* media(const std::string& path, int durationMs, bool video, bool audio = true)
    {
        MediaFile* f = project.addMediaFile(path);
        f->durationMs = durationMs;
        // Milliseconds and seconds describe the same length and are set together so they can't
        // disagree: 10000 ms gives 10.0 s.
        f->durationSeconds = durationMs / 1000.0;
        f->hasVideo = video;
        f->hasAudio = audio;
        f->video.fps = seq->fps;
        return project.linkForFile(f);
    }

    // Without srcFrames the source ends exactly at the clip's out point: length 100 and in 0 give
    // 100 source frames. Pass srcFrames when the source must be longer than the part in use. A
    // null link makes a clip without media.
    Clip* clip(Track* track, MediaLink* link, int start, int length, int in = 0, int srcFrames = -1)
    {
        return tarvelo::test::addReadClip(project, track, link, start, length, in,
                                          srcFrames < 0 ? in + length : srcFrames);
    }
};

// Handed to seqFromSequence as its media info step, so the made-up paths used in these tests need
// no file on disk.
void defaultInfo(RClip* c)
{
    seqDefaultMediaInfo(c);
}

std::vector<Clip*> clipsOnTracks(const Sequence* s)
{
    return s->allClips();
}

} // namespace

// ---- millisecond conversions

TEST(RulesParse, ParseClipMsTable)
{
    struct Case {
        double fps;
        int src, start, end, in;
        int msStart, msSrc, msIn, msDur;
    };
    // The rows at 23.976 and 29.97 show why the rounding direction matters. 24 frames at 23.976
    // fps last 1001.001 ms: as a start that gives 1001, as a duration 1002. 240 source frames last
    // 10010.01 ms and give 10011. The in point is limited after rounding, so the last row yields
    // 10011 - 1002 = 9009.
    const Case cases[] = {
        {25.0, 250, 10, 60, 5, 400, 10000, 200, 2000},
        {25.0, 250, -10, 40, 0, 0, 10000, 0, 2000},       // negative start: 0, duration from the unclamped start
        {25.0, 250, 0, 50, 240, 0, 10000, 8000, 2000},    // in past the end pulled back
        {25.0, 250, 0, 50, -3, 0, 10000, 0, 2000},        // negative in -> 0
        {25.0, 0, 0, 0, 0, 0, 40, 0, 40},                 // one frame minimum
        // Source and duration round up, start and in point truncate.
        {23.976, 240, 24, 48, 0, 1001, 10011, 0, 1002},
        {29.97, 300, 30, 60, 30, 1001, 10011, 1001, 1002},
        {29.97, 300, -30, 30, 0, 0, 10011, 0, 2003},
        {29.97, 300, 0, 30, 9999, 0, 10011, 9009, 1002},  // in clamped to src - dur
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.fps) + " start " + std::to_string(k.start));
        auto c = Clip::create(MediaTypeAudio);
        c->xmlDuration = k.src;
        c->parseStart = k.start;
        c->parseEnd = k.end;
        c->parseIn = k.in;
        c->xmlStart = k.start;
        c->xmlEnd = k.end;
        const ParsedClipMs ms = parseClipMs(c.get(), k.fps, k.fps);
        EXPECT_EQ(ms.start, k.msStart);
        EXPECT_EQ(ms.srcDuration, k.msSrc);
        EXPECT_EQ(ms.in, k.msIn);
        EXPECT_EQ(ms.duration, k.msDur);
    }

    // An xmeml start or end of -1 (beside a transition) is no time: the
    // reader's resolved timeline values stand in for it.
    {
        // Frame 50 and length 25 at 25 fps give 2000 ms and 1000 ms. If the -1 values were taken
        // as times, the start would be clamped to 0 and the duration would shrink to one frame.
        auto c = Clip::create(MediaTypeVideo);
        c->xmlDuration = 100;
        c->xmlStart = -1;
        c->parseStart = -1;
        c->xmlEnd = -1;
        c->parseEnd = -1;
        c->start = 50;
        c->length = 25;
        const ParsedClipMs ms = parseClipMs(c.get(), 25.0, 25.0);
        EXPECT_EQ(ms.start, 2000);
        EXPECT_EQ(ms.duration, 1000);
    }

    // Without as-read values the timeline fields are used; a ready record wins.
    auto c = Clip::create(MediaTypeVideo);
    c->start = 25;
    c->length = 10;  // 0.4 s
    c->sourceDuration = 100;
    c->in = 0;
    ParsedClipMs ms = parseClipMs(c.get(), 25.0, 25.0);
    EXPECT_EQ(ms.start, 1000);
    EXPECT_EQ(ms.duration, 400);
    c->length = 0;  // shorter than a frame
    EXPECT_EQ(parseClipMs(c.get(), 25.0, 25.0).duration, 40);
    // Once hasParsedMs is set, the stored record is returned as it is, without clamping or a
    // one-frame minimum; the odd values 1 to 4 could not come out of a conversion at 25 fps.
    c->hasParsedMs = true;
    c->parsedMs = ParsedClipMs{1, 2, 3, 4};
    ms = parseClipMs(c.get(), 25.0, 25.0);
    EXPECT_EQ(ms.start, 1);
    EXPECT_EQ(ms.duration, 4);
    // The clip has no rate of its own yet, so the rate passed in is the fallback. After the next
    // assignment the clip's own 24.0 takes precedence over it.
    EXPECT_EQ(clipParseRate(c.get(), 30.0), 30.0);
    c->rate = 24.0;
    EXPECT_EQ(clipParseRate(c.get(), 30.0), 24.0);
}

// The reverse conversion rounds differently per field: start and in go to the nearest frame,
// length and source length are cut down to whole frames with a minimum of one. Cutting down undoes
// the rounding up of the import, so 240 frames at 23.976 fps become 10011 ms and then 240 frames
// again.
TEST(RulesParse, FrameWriteBack)
{
    struct Case {
        double fps;
        int start, dur, src, in;
        bool video;
        int fStart, fLen, fSrc, fIn;
    };
    // In the first row 20 ms is half a frame and becomes 1, while 100 ms is 2.5 frames and becomes
    // 2. In the last row 900 ms is 26.97 frames, so in rounds to 27, but only 44 - 29 = 15 leaves
    // room for the clip inside its source.
    const Case cases[] = {
        {25.0, 20, 40, 100, 20, false, 1, 1, 2, 1},
        {25.0, -20, 40, 100, 0, false, 0, 1, 2, 0},
        {25.0, 0, 10, 20, 5, true, 0, 1, 1, 0},            // one video frame minimum on both
        {23.976, 1001, 10011, 10011, 0, false, 24, 240, 240, 0},
        {23.976, 1001, 10010, 10010, 0, false, 24, 239, 239, 0},  // 239.9998 rounds down
        {29.97, 1001, 1001, 2002, 1001, false, 30, 29, 59, 30},   // 29.99997 rounds to 30 or down to 29
        {29.97, 500, 1000, 1500, 900, false, 15, 29, 44, 15},    // in clamped to src - dur
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.fps) + " start " + std::to_string(k.start));
        Timeline tl(k.fps);
        MediaLink* m = tl.media("/m/a.mov", 100000, k.video);
        Track* v = tl.seq->addVideoTrack();
        Clip* c = tl.clip(v, m, 0, 10);
        auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
        ASSERT_EQ(model->clips.size(), 1u);
        RClip* r = model->clips[0].get();
        // The imported times are overwritten here, so each row tests the export alone and doesn't
        // depend on how the import rounded.
        r->start = k.start;
        r->duration = k.dur;
        r->srcDuration = k.src;
        r->in = k.in;
        r->hasVideo = k.video;
        r->videoFps = k.video ? 25.0 : 0.0;
        ASSERT_EQ(seqSaveToSequence(model.get(), RExportSettings{}), 1);
        EXPECT_EQ(c->start, k.fStart);
        EXPECT_EQ(c->length, k.fLen);
        EXPECT_EQ(c->sourceDuration, k.fSrc);
        EXPECT_EQ(c->in, k.fIn);
        EXPECT_EQ(c->out, k.fIn + k.fLen);
    }
}

// ---- correctness check

TEST(RulesVerify, WidensToWholeFrames)
{
    for (double fps : {25.0, 30000.0 / 1001.0}) {
        SCOPED_TRACE(fps);
        RSequence seq;
        seq.fps = fps;
        RTrack* t = rules_test::addTrack(seq, 0);
        RClip* a = rules_test::putClip(seq, t, 0, 3000);
        RClip* b = rules_test::putClip(seq, t, 5000, 3000);
        a->mediaDurationMs = 10000;
        b->mediaDurationMs = 10000;
        a->srcDuration = 10000;  // already right: no line
        b->srcDuration = 4000;
        SynchLogCapture log;
        seqVerifyCorrectness(&seq);
        EXPECT_SEQ_OK(seq);
        // At 30000/1001 fps 10000 ms holds 299.7 frames. The 299 whole ones last 9976.6 ms, which
        // gives 9977. At 25 fps 250 frames fit exactly. The first clip grows from 3000 ms to this
        // length, past the second clip's start at 5000, and so pushes it.
        const int whole = fps == 25.0 ? 10000 : 9977;
        EXPECT_EQ(a->srcDuration, 10000);
        EXPECT_EQ(a->duration, whole);
        EXPECT_EQ(b->start, whole);  // pushed by the grown first clip
        EXPECT_EQ(b->duration, whole);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "Corrected full duration of \"" + b->nameWithNo() + "\" from 4000 to 10000");
        EXPECT_EQ(seq.progressTotalMs, 2 * whole);
    }

    RSequence empty;
    // A leftover total from an earlier run has to be reset even when there are no clips to add up.
    empty.progressTotalMs = 99;
    seqVerifyCorrectness(&empty);
    EXPECT_EQ(empty.progressTotalMs, 0);

    // Unknown media duration: one frame, and the line names the change.
    RSequence seq;
    seq.fps = 25.0;
    RClip* c = rules_test::putClip(seq, rules_test::addTrack(seq, 0), 0, 1000);
    c->srcDuration = 1000;
    SynchLogCapture log;
    seqVerifyCorrectness(&seq);
    EXPECT_EQ(c->srcDuration, 40);
    EXPECT_EQ(c->duration, 40);
    EXPECT_EQ(log.countPrefix("Corrected full duration of "), 1);
    seqVerifyCorrectness(&seq);  // 40 vs 0 again, but nothing changes: no second line
    EXPECT_EQ(log.countPrefix("Corrected full duration of "), 1);
}

// ---- import

TEST(RulesImportModel, ClipsTracksAndNames)
{
    Timeline tl(25.0);
    MediaLink* cam = tl.media("C:\\media\\take.01.mov", 10000, true);
    MediaLink* wav = tl.media("/rec/.wav", 10000, false);
    MediaLink* shared = tl.media("/rec/shared.wav", 10000, false);
    Track* v1 = tl.seq->addVideoTrack();  // stays empty
    Track* v2 = tl.seq->addVideoTrack();
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    Clip* video = tl.clip(v2, cam, 0, 100);
    Clip* camAudio = tl.clip(a1, cam, 0, 100);
    video->linkWith(camAudio);
    Clip* lone = tl.clip(a1, wav, 200, 50);
    Clip* over = tl.clip(a1, shared, 210, 50);  // overlaps `lone` by 40 frames
    Clip* again = tl.clip(a2, shared, 500, 50);                          // same link, not linked
    Clip* noMedia = tl.clip(a2, nullptr, 900, 10);
    (void)v1;

    auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
    EXPECT_SEQ_OK(*model);
    ASSERT_EQ(model->trackCount(), 3);
    EXPECT_EQ(model->tracks[0]->typeId, 0);
    EXPECT_EQ(model->tracks[0]->kind, 1);
    EXPECT_EQ(model->tracks[1]->typeId, 1);
    EXPECT_EQ(model->tracks[1]->kind, 2);
    EXPECT_EQ(model->tracks[2]->typeId, 1);  // relieves the overlap on A1
    ASSERT_EQ(model->clips.size(), 3u);
    RClip* r0 = model->clips[0].get();
    EXPECT_EQ(r0->source, camAudio);  // the video clip's audio stands for it
    EXPECT_EQ(r0->fileName, "take.01.mov");
    // Only the last extension is cut, and a backslash separates folders as well as a slash does. A
    // name that consists of nothing but an extension is kept whole, as the ".wav" clip below
    // shows, so the base name doesn't end up empty.
    EXPECT_EQ(r0->baseName, "take.01");
    EXPECT_EQ(r0->in, 0);
    RClip* r1 = model->clips[1].get();
    EXPECT_EQ(r1->source, lone);
    EXPECT_EQ(r1->baseName, ".wav");
    EXPECT_EQ(r1->mediaNo, 1);
    RClip* r2 = model->clips[2].get();
    EXPECT_EQ(r2->source, over);
    EXPECT_EQ(r2->start, 8400);  // keeps its start, on a free track of the family
    EXPECT_EQ(r2->track, model->tracks[2].get());
    EXPECT_EQ(model->clipCount, 3);
    // The three answers differ: 2 for a clip that shares the media link but isn't linked to the
    // imported clip, 1 for one that is the imported clip's link partner, 0 when no clip in the
    // model uses its media link.
    EXPECT_EQ(seqIsHereSourceClipWithSameMediaLink(model.get(), again), 2);
    EXPECT_EQ(seqIsHereSourceClipWithSameMediaLink(model.get(), video), 1);
    EXPECT_EQ(seqIsHereSourceClipWithSameMediaLink(model.get(), noMedia), 0);
    EXPECT_EQ(model->durationMs, 0);
}

// Thirty frames at 29.97 fps last 1001.001 ms. The first clip's duration rounds up to 1002 while
// the second clip's start is cut to 1001. That 1 ms must not count as a real overlap, or plain
// cuts would be spread over relieving tracks.
TEST(RulesImportModel, AdjacentClipsStayOnOneTrack)
{
    // At 29.97 fps adjacent clips overlap by 1 ms after the conversion.
    Timeline tl(29.97);
    MediaLink* m1 = tl.media("/m/1.wav", 5000, false);
    MediaLink* m2 = tl.media("/m/2.wav", 5000, false);
    Track* a = tl.seq->addAudioTrack();
    Clip* c1 = tl.clip(a, m1, 0, 30);
    Clip* c2 = tl.clip(a, m2, 30, 30);
    auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
    EXPECT_SEQ_OK(*model);
    ASSERT_EQ(model->trackCount(), 1);
    EXPECT_EQ(model->clips[0]->start + model->clips[0]->duration, 1002);
    EXPECT_EQ(model->clips[1]->start, 1002);  // appended after the last clip
    // The 1 ms shift disappears on the way back: 1002 ms is 30.03 frames, and the nearest frame is
    // the original 30.
    seqSaveToSequence(model.get(), RExportSettings{});
    EXPECT_EQ(c1->start, 0);
    EXPECT_EQ(c2->start, 30);
}

// A track has an index in the whole sequence and a relIndex within its family, and both must close
// up whenever a track goes. Here the second track and `d` are empty, so `c` moves from index 2 to
// 1 in both counts, then to 0 once the first track is removed.
TEST(RulesImportModel, TrackBookkeeping)
{
    RSequence seq;
    RTrack* a = rules_test::addTrack(seq, 0);
    rules_test::addTrack(seq, 0);
    RTrack* c = rules_test::addTrack(seq, 0);
    RTrack* d = rules_test::addTrack(seq, 1);
    rules_test::putClip(seq, a, 0, 10);
    rules_test::putClip(seq, c, 0, 10);
    seqRemoveEmptyTracks(&seq);
    EXPECT_SEQ_OK(seq);
    ASSERT_EQ(seq.trackCount(), 2);
    EXPECT_EQ(c->relIndex, 1);
    EXPECT_EQ(c->index, 1);
    EXPECT_EQ(seq.relativeTracks.count(1), 1u);  // the emptied family stays
    EXPECT_TRUE(seq.relativeTracks[1].empty());
    (void)d;
    EXPECT_EQ(seqAllClipsPhysical(&seq).size(), 2u);
    // The count is set by hand to match the two clips put in above, so that removing the first
    // track can be seen to take its one clip off the total.
    seq.clipCount = 2;
    seqRemoveTrack(&seq, 0);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(seq.clipCount, 1);
    EXPECT_EQ(c->index, 0);
    EXPECT_EQ(c->relIndex, 0);
    seqRemoveAllTracks(&seq);
    EXPECT_SEQ_OK(seq);
    EXPECT_EQ(seq.trackCount(), 0);
}

// ---- export

TEST(RulesExport, TracksLinksMarksAndOnce)
{
    Timeline tl(25.0);
    MediaLink* m1 = tl.media("/m/a.mov", 10000, true);
    MediaLink* m2 = tl.media("/m/b.mov", 10000, true);
    Track* v = tl.seq->addVideoTrack();
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    Clip* v1 = tl.clip(v, m1, 0, 100);
    Clip* x1 = tl.clip(a1, m1, 0, 100);
    Clip* y1 = tl.clip(a2, m1, 0, 100);
    v1->linkWith(x1);
    x1->linkWith(y1);
    Clip* v2 = tl.clip(v, m2, 200, 100);
    Clip* x2 = tl.clip(a1, m2, 200, 100);
    Clip* y2 = tl.clip(a2, m2, 200, 100);
    v2->linkWith(x2);
    x2->linkWith(y2);

    auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
    ASSERT_EQ(model->trackCount(), 1);
    ASSERT_EQ(model->clips.size(), 2u);
    model->clips[0]->flags = kClipSyncedStrong;  // counts as synced alone
    // Move the second clip to a relieving track of the same family.
    RTrack* rel = trackGetRelativeTrackWithFreeSpace(model->tracks[0].get(), {0, 1}, false);
    // The 0 passed here does not become the clip's start: after the export v2 is still at frame
    // 200. Only the track changes, which is what makes the export open a second set of project
    // tracks.
    trackAddClip(rel, model->clips[1].get(), 0, OverlapIgnore);
    RExportSettings settings;
    settings.markUnsynced = true;
    settings.unsyncedLabel = "Rose";
    settings.syncedLabel = "Iris";  // not written: markSynced is off
    EXPECT_EQ(seqSaveToSequence(model.get(), settings), 1);

    // Rules track 0: main audio, extra video +1, extra audio -1; then the relieving track's own three.
    ASSERT_EQ(tl.seq->videoTracks.size(), 2u);
    ASSERT_EQ(tl.seq->audioTracks.size(), 4u);
    EXPECT_EQ(tl.seq->audioTracks[0]->clips, std::deque<Clip*>{x1});
    EXPECT_EQ(tl.seq->videoTracks[0]->clips, std::deque<Clip*>{v1});
    EXPECT_EQ(tl.seq->audioTracks[1]->clips, std::deque<Clip*>{y1});
    EXPECT_EQ(tl.seq->audioTracks[2]->clips, std::deque<Clip*>{x2});
    // The state of the one rules clip reaches the whole linked group, so the video clip and the
    // second audio clip are marked along with the main one. The same holds for the unsynced label
    // on x2 and y2 below.
    EXPECT_TRUE(x1->synced && v1->synced && y1->synced);
    EXPECT_FALSE(x1->analysedNotSynced);
    EXPECT_TRUE(x1->placeFlags & Clip::kSyncedBySound);
    EXPECT_TRUE(x1->label2.empty());
    EXPECT_FALSE(x2->synced);
    EXPECT_TRUE(x2->analysedNotSynced);
    EXPECT_EQ(x2->label2, "Rose");
    EXPECT_EQ(y2->label2, "Rose");
    EXPECT_EQ(v2->start, 200);

    const int before = x1->start;
    // A model can be saved only once. This shift of 4000 ms would move x1 by 100 frames, but the
    // second save returns 0 and leaves both clip times and tracks as they were.
    model->clips[0]->start += 4000;
    EXPECT_EQ(seqSaveToSequence(model.get(), settings), 0);
    EXPECT_EQ(x1->start, before);
    EXPECT_EQ(tl.seq->audioTracks.size(), 4u);
}

// Extra tracks belong to the rules track and not to the single clip, so two cameras on one rules
// track share one video track and one second audio track. If each clip opened its own, the track
// count would grow with the number of clips.
TEST(RulesExport, ExtraTracksAreSharedAndEmptiedTracksVanish)
{
    Timeline tl(25.0);
    Track* v = tl.seq->addVideoTrack();
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    std::vector<Clip*> audio, video, second;
    for (int i = 0; i < 2; ++i) {
        // Every camera needs a link of its own: an unlinked clip that repeats a link already in
        // the model is not imported.
        MediaLink* m = tl.media("/m/c" + std::to_string(i) + ".mov", 10000, true);
        video.push_back(tl.clip(v, m, i * 300, 100));
        audio.push_back(tl.clip(a1, m, i * 300, 100));
        second.push_back(tl.clip(a2, m, i * 300, 100));
        audio[size_t(i)]->linkWith(video[size_t(i)]);
        audio[size_t(i)]->linkWith(second[size_t(i)]);
    }
    auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
    ASSERT_EQ(model->trackCount(), 1);
    seqSaveToSequence(model.get(), RExportSettings{});
    ASSERT_EQ(tl.seq->videoTracks.size(), 1u);
    ASSERT_EQ(tl.seq->audioTracks.size(), 2u);
    EXPECT_EQ(tl.seq->audioTracks[0]->clips, (std::deque<Clip*>{audio[0], audio[1]}));
    EXPECT_EQ(tl.seq->videoTracks[0]->clips, (std::deque<Clip*>{video[0], video[1]}));
    EXPECT_EQ(tl.seq->audioTracks[1]->clips, (std::deque<Clip*>{second[0], second[1]}));

    // Only a relieving track holds clips: one project track per kind it needs.
    Timeline t2(25.0);
    MediaLink* w = t2.media("/m/w.wav", 10000, false);
    Clip* c = t2.clip(t2.seq->addAudioTrack(), w, 10, 10);
    t2.seq->addAudioTrack();
    auto m2 = seqFromSequence(t2.seq, t2.seq, defaultInfo);
    // The only clip leaves the main track, so that track has nothing to export. Both input audio
    // tracks must be gone afterwards, with one new track for the clip and no video track, as the
    // clip has no video partner.
    RTrack* rel = trackGetRelativeTrackWithFreeSpace(m2->tracks[0].get(), {0, 1}, false);
    trackAddClip(rel, m2->clips[0].get(), 0, OverlapIgnore);
    EXPECT_SEQ_OK(*m2);
    seqSaveToSequence(m2.get(), RExportSettings{});
    ASSERT_EQ(t2.seq->audioTracks.size(), 1u);
    EXPECT_TRUE(t2.seq->videoTracks.empty());
    EXPECT_EQ(t2.seq->audioTracks[0]->clips, std::deque<Clip*>{c});
    EXPECT_EQ(c->start, 10);
}

// The export rebuilds the tracks, so clips that no rules clip stands for have to be put back
// explicitly or they would be lost. Here these are a clip that repeats a media link and one
// without media.
TEST(RulesExport, UnreachedClipsKeepTheirInputPlace)
{
    Timeline tl(25.0);
    MediaLink* m = tl.media("/m/a.wav", 10000, false);
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    Track* v = tl.seq->addVideoTrack();
    Clip* first = tl.clip(a1, m, 0, 100);
    Clip* second = tl.clip(a2, m, 50, 100);  // same link, not linked: not imported
    Clip* dark = tl.clip(v, nullptr, 300, 25);
    // Set to a stale value on purpose: a clip that took no part in the analysis must come out as
    // analysed and not synced, whatever it said before.
    second->synced = true;
    auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
    ASSERT_EQ(model->clips.size(), 1u);
    model->clips[0]->flags = kClipSynced;
    EXPECT_EQ(seqSaveToSequence(model.get(), RExportSettings{}), 1);
    const std::vector<Clip*> all = clipsOnTracks(tl.seq);
    // The set shows that no clip is missing, and the size below that none stands on two tracks,
    // which the set alone would hide.
    EXPECT_EQ(std::set<Clip*>(all.begin(), all.end()), (std::set<Clip*>{first, second, dark}));
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(second->start, 50);
    EXPECT_EQ(second->length, 100);
    EXPECT_FALSE(second->synced);
    EXPECT_TRUE(second->analysedNotSynced);
    EXPECT_EQ(dark->start, 300);
    // The restored clip does not overlap the exported one: it got a track of its own.
    ASSERT_EQ(tl.seq->audioTracks.size(), 2u);
    EXPECT_EQ(tl.seq->audioTracks[1]->clips, std::deque<Clip*>{second});
    EXPECT_EQ(tl.seq->videoTracks.size(), 1u);
}

// The repair folds the right clip into the left one, takes its track away and clears its links.
// The export therefore can't find it through links and goes by the left clip's channelClips. It
// must then restore time, sync state and links from the left clip.
TEST(RulesExport, MergedChannelsGoBackBesideTheirClip)
{
    // Two cameras whose stereo sound is two mono clips on two tracks, merged by the repair;
    // the second camera's rules clip is moved and goes unsynced, the first is synced.
    Timeline tl(25.0);
    Track* v = tl.seq->addVideoTrack();
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    std::vector<Clip*> video;
    std::vector<AudioClip*> left, right;
    for (int i = 0; i < 2; ++i) {
        MediaLink* m = tl.media("/m/cam" + std::to_string(i) + ".mov", 20000, true);
        // 500 source frames at 25 fps match the 20000 ms of the file, so the clip uses only the
        // first fifth of its source.
        video.push_back(tl.clip(v, m, i * 300, 100, 0, 500));
        left.push_back(static_cast<AudioClip*>(tarvelo::test::addReadClip(tl.project, a1, m, i * 300, 100, 0, 500, true)));
        right.push_back(static_cast<AudioClip*>(tarvelo::test::addReadClip(tl.project, a2, m, i * 300, 100, 0, 500, true)));
        right.back()->channelLayout.channelMap[0] = 1;
        right.back()->sourceTrackIndex = 2;
        video.back()->linkWith(left.back());
        video.back()->linkWith(right.back());
        left.back()->linkWith(right.back());
    }
    ioVerifyImported(&tl.project);
    ASSERT_EQ(tl.seq->audioTracks.size(), 1u);
    EXPECT_TRUE(right[0]->links.empty());

    auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
    ASSERT_EQ(model->clips.size(), 2u);
    model->clips[0]->flags = kClipSynced;
    // Only the rules clip is moved: 2000 ms are 50 frames, so the second camera goes from frame
    // 300 to 350, and its video and both channels must go with it.
    model->clips[1]->start += 2000;  // 50 frames later
    EXPECT_EQ(seqSaveToSequence(model.get(), RExportSettings{}), 1);

    // Main audio, then the channel track, then the camera's video.
    ASSERT_EQ(tl.seq->audioTracks.size(), 2u);
    ASSERT_EQ(tl.seq->videoTracks.size(), 1u);
    EXPECT_EQ(tl.seq->audioTracks[0]->clips, (std::deque<Clip*>{left[0], left[1]}));
    EXPECT_EQ(tl.seq->audioTracks[1]->clips, (std::deque<Clip*>{right[0], right[1]}));
    EXPECT_EQ(tl.seq->videoTracks[0]->clips, (std::deque<Clip*>{video[0], video[1]}));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(right[size_t(i)]->start, left[size_t(i)]->start);
        EXPECT_EQ(right[size_t(i)]->length, left[size_t(i)]->length);
        EXPECT_EQ(right[size_t(i)]->in, left[size_t(i)]->in);
        EXPECT_EQ(right[size_t(i)]->mediaLink, left[size_t(i)]->mediaLink);
        EXPECT_EQ(right[size_t(i)]->synced, left[size_t(i)]->synced);
        EXPECT_TRUE(right[size_t(i)]->isLinkedWith(left[size_t(i)]));
        EXPECT_TRUE(right[size_t(i)]->isLinkedWith(video[size_t(i)]));
        EXPECT_EQ(right[size_t(i)]->sourceTrackIndex, 2);
    }
    EXPECT_EQ(left[1]->start, 350);
    EXPECT_TRUE(right[0]->synced);
    EXPECT_FALSE(right[1]->synced);

    // A merged clip that no rules clip reaches keeps its input place, its channels beside it.
    Timeline t2(25.0);
    Track* b1 = t2.seq->addAudioTrack();
    Track* b2 = t2.seq->addAudioTrack();
    MediaLink* w = t2.media("/m/w.wav", 20000, false);
    auto* l = static_cast<AudioClip*>(tarvelo::test::addReadClip(t2.project, b1, w, 40, 100, 0, 500, true));
    auto* r = static_cast<AudioClip*>(tarvelo::test::addReadClip(t2.project, b2, w, 40, 100, 0, 500, true));
    r->channelLayout.channelMap[0] = 1;
    ioVerifyImported(&t2.project);
    ASSERT_EQ(l->channelClips, std::vector<AudioClip*>{r});
    auto empty = seqFromSequence(t2.seq, t2.seq, defaultInfo);
    // With the only rules track gone, nothing in the model points to the merged clip. It has to
    // come back as an unreached clip, and its channel clip still has to be unfolded beside it.
    seqRemoveTrack(empty.get(), 0);
    seqSaveToSequence(empty.get(), RExportSettings{});
    ASSERT_EQ(t2.seq->audioTracks.size(), 2u);
    EXPECT_EQ(t2.seq->audioTracks[0]->clips, std::deque<Clip*>{l});
    EXPECT_EQ(t2.seq->audioTracks[1]->clips, std::deque<Clip*>{r});
    EXPECT_EQ(r->start, 40);
    EXPECT_TRUE(r->isLinkedWith(l));
}

// ---- import checks and repairs

TEST(RulesImportChecks, SplitSharedLinks)
{
    Timeline tl(25.0);
    MediaLink* m = tl.media("/rec/T001.WAV", 10000, false);
    MediaLink* url = tl.media("http://host/remote.wav", 10000, false);
    Track* v = tl.seq->addVideoTrack();
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    Clip* c1 = tl.clip(a1, m, 0, 100);
    Clip* c2 = tl.clip(a2, m, 400, 100);  // other times: not a missing link of c1
    Clip* c3 = tl.clip(a2, m, 200, 100);
    Clip* c3v = tl.clip(v, m, 200, 100);  // linked with c3: follows it
    c3->linkWith(c3v);
    Clip* c2v = tl.clip(v, m, 400, 100);  // linked with c2: follows c2 onto its new link
    c2->linkWith(c2v);
    Clip* u1 = tl.clip(a1, url, 500, 10);
    Clip* u2 = tl.clip(a2, url, 600, 10);
    ioVerifyImported(&tl.project);

    // The video track comes first: c3v keeps the shared link, c3 follows it.
    EXPECT_EQ(c3v->mediaLink, m);
    EXPECT_EQ(c3->mediaLink, m);
    EXPECT_NE(c1->mediaLink, m);
    EXPECT_NE(c2->mediaLink, m);
    EXPECT_NE(c1->mediaLink, c2->mediaLink);
    // A split adds links, not files: the new link refers to the same MediaFile, so the project
    // still has its two files at the end.
    EXPECT_EQ(c1->mediaLink->mediaFile, m->mediaFile);
    // c2v (video, met first) takes the second link; c2 follows it.
    EXPECT_EQ(c2v->mediaLink->name, "T001.WAV_d2");
    EXPECT_EQ(c2->mediaLink, c2v->mediaLink);
    EXPECT_EQ(c1->mediaLink->name, "T001.WAV_d3");
    EXPECT_EQ(u1->mediaLink, url);  // URLs keep one link
    EXPECT_EQ(u2->mediaLink, url);
    EXPECT_EQ(tl.project.mediaFiles.size(), 2u);

    // A null project and one without sequences must both be accepted.
    ioVerifyImported(nullptr);
    Project empty;
    ioVerifyImported(&empty);
}

TEST(RulesImportChecks, TrackLayoutFollowsWidestClip)
{
    Timeline tl(25.0);
    MediaLink* m = tl.media("/m/a.wav", 10000, false);
    MediaLink* n = tl.media("/m/b.wav", 10000, false);
    Track* a = tl.seq->addAudioTrack();
    auto* mono = dynamic_cast<AudioClip*>(tl.clip(a, m, 0, 10));
    auto* wide = dynamic_cast<AudioClip*>(tl.clip(a, n, 20, 10));
    mono->channelLayout.set(kLayoutKindMono, true, 1);
    wide->channelLayout.set(kLayoutKind51, true, 0);
    tl.seq->audioTracks[0]->layoutSpec.set(kLayoutKind71, true, 0);
    ioVerifyImported(&tl.project);
    EXPECT_EQ(tl.seq->audioTracks[0]->layoutSpec.kind, kLayoutKind51);  // narrower than before, still copied
    EXPECT_EQ(tl.seq->audioTracks[0]->layoutSpec.channelMap.size(), 6u);

    tl.seq->audioTracks[0]->layoutSpec.set(kLayoutKind71, true, 0);
    // With true a track layout that is already wider than its clips stays; with false the widest
    // clip layout is copied even when that narrows the track. ioVerifyImported behaves like the
    // second form, as the step from 7.1 to 5.1 above shows.
    trackFitChannelLayoutToMax(tl.seq->audioTracks[0].get(), true);
    EXPECT_EQ(tl.seq->audioTracks[0]->layoutSpec.kind, kLayoutKind71);
    trackFitChannelLayoutToMax(tl.seq->audioTracks[0].get(), false);
    EXPECT_EQ(tl.seq->audioTracks[0]->layoutSpec.kind, kLayoutKind51);
}

TEST(RulesVerify, DebugDumpOnlyWithVcdbg)
{
    RSequence seq;
    seq.fps = 25.0;
    RClip* c = rules_test::putClip(seq, rules_test::addTrack(seq, 0), 0, 1000);
    c->baseName = "A001C002";
    c->mediaDurationMs = 2000;
    // Cleared first, so that a value from the shell that starts the tests can't make the first
    // check fail.
    unsetenv("VCDBG");
    ::testing::internal::CaptureStderr();
    seqVerifyCorrectness(&seq);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    setenv("VCDBG", "", 1);
    ::testing::internal::CaptureStderr();
    seqVerifyCorrectness(&seq);
    // The first run has already widened the clip from 1000 to its 2000 ms of media, hence the span
    // 0+2000. The dump shortens the base name to its last five characters, so A001C002 appears as
    // 1C002.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Removed again because the environment belongs to the whole process and would switch the dump
    // on in later tests.
    unsetenv("VCDBG");
    EXPECT_EQ(err, "VC i=0 A001C002 r=2000 -> phys 1C002[0+2000]  | sorted 1C002 \n");
}

TEST(RulesImportChecks, SimulatedTimes)
{
    Timeline tl(23.976);
    tl.seq->hasVideoFormat = true;
    // The video format's rate is used instead of the sequence rate: frame 10 is 400 ms at 25 fps,
    // but would be 417 ms at 23.976.
    tl.seq->videoFormatRate = 25.0;
    MediaLink* m = tl.media("/m/a.wav", 10000, false);
    MediaLink* n = tl.media("/m/b.wav", 10000, false);
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    Clip* c = tl.clip(a1, m, 10, 25, 0, 250);
    Clip* neg = tl.clip(a2, n, -5, 25, 0, 250);  // moves what is simulated before it
    Clip* bare = tl.clip(a2, nullptr, 100, 25);
    bare->xmlDuration = -1;
    seqSimulateParse(tl.seq);
    ASSERT_TRUE(c->hasParsedMs);
    // The clip first gets 400 ms. The next track then has a clip at frame -5, which is -200 ms; it
    // is set to 0, and what was simulated before it moves back by those 200 ms.
    EXPECT_EQ(c->parsedMs.start, 400 + 200);
    EXPECT_EQ(c->parsedMs.duration, 1000);
    EXPECT_EQ(c->parsedMs.srcDuration, 10000);
    ASSERT_TRUE(neg->hasParsedMs);
    EXPECT_EQ(neg->parsedMs.start, 0);
    EXPECT_EQ(neg->parsedMs.duration, 1000);
    EXPECT_FALSE(bare->hasParsedMs);
    // The stored record is used and the rates are ignored; at 99 fps frame 10 would be about 101
    // ms.
    EXPECT_EQ(parseClipMs(c, 99.0, 99.0).start, 600);

    // No video tracks and no video format: audio clips read at the sequence rate.
    Timeline au(25.0);
    MediaLink* w = au.media("/m/w.wav", 10000, false);
    Clip* d = au.clip(au.seq->addAudioTrack(), w, 50, 25, 0, 250);
    seqSimulateParse(au.seq);
    EXPECT_EQ(d->parsedMs.start, 2000);
    EXPECT_EQ(d->parsedMs.duration, 1000);
}

// Linked mono clips that match in time and in point but carry different channels of one file are
// merged into the clip on the first track. An equal channel number or an in point that differs by
// a single frame keeps the tracks apart. Two channels give a stereo layout; three have no named
// layout, and only the channel map describes them.
TEST(RulesImportChecks, MonoTrackMerge)
{
    struct Case {
        int tracks;
        bool sameChannel;
        bool inDiffers;
        // A value of -2 is this table's own mark for rows in which nothing may be merged.
        int expectKind;
        int expectLines;
    };
    const Case cases[] = {
        {2, false, false, kLayoutKindStereo, 1},
        {3, false, false, kLayoutKindNone, 2},
        {2, true, false, -2, 0},
        {2, false, true, -2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tracks);
        Timeline tl(25.0);
        MediaLink* m = tl.media("/m/stereo.wav", 10000, false);
        std::vector<AudioClip*> clips;
        for (int i = 0; i < k.tracks; ++i) {
            Track* t = tl.seq->addAudioTrack();
            auto* c = dynamic_cast<AudioClip*>(tl.clip(t, m, 0, 100, (k.inDiffers && i == 1) ? 1 : 0, 250));
            c->channelLayout.set(kLayoutKindMono, true, 1);
            c->channelLayout.channelMap[0] = k.sameChannel ? 0 : i;
            clips.push_back(c);
        }
        for (size_t i = 1; i < clips.size(); ++i)
            clips[0]->linkWith(clips[i]);
        SynchLogCapture log;
        seqFixBrokenNativeAudioMonoTracks(tl.seq);
        EXPECT_EQ(log.countPrefix("Fixed broken native mono audiotracks "), k.expectLines);
        if (k.expectKind == -2) {
            EXPECT_EQ(tl.seq->audioTracks.size(), size_t(k.tracks));
            continue;
        }
        ASSERT_EQ(tl.seq->audioTracks.size(), 1u);
        EXPECT_EQ(log.lines[0], "Fixed broken native mono audiotracks 0 and 1");
        if (k.tracks == 3) {
            EXPECT_EQ(log.lines[1], "Fixed broken native mono audiotracks 0 and 2");
        }
        EXPECT_EQ(tl.seq->audioTracks[0]->layoutSpec.kind, k.expectKind);
        std::vector<int32_t> want;
        for (int i = 0; i < k.tracks; ++i)
            want.push_back(i);
        // The map lists the file channels in track order: three tracks give 0, 1, 2.
        EXPECT_EQ(clips[0]->channelLayout.channelMap, want);
        EXPECT_TRUE(clips[1]->links.empty());
        // The clips of the merged tracks are kept, channel by channel, for the export.
        EXPECT_EQ(clips[0]->channelClips, std::vector<AudioClip*>(clips.begin() + 1, clips.end()));
    }
}

// Linked audio clips of one file that both claim the same channels would play them twice. Each is
// cut to one mono channel, numbered in link order: c gets 0, d gets 1. The camera's audio has no
// second audio clip beside it, so its stereo layout stays.
TEST(RulesImportChecks, DuplicateLayoutsBecomeMono)
{
    Timeline tl(25.0);
    MediaLink* m = tl.media("/m/x.wav", 10000, false);
    MediaLink* cam = tl.media("/m/cam.mov", 10000, true);
    Track* v = tl.seq->addVideoTrack();
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    auto* c = dynamic_cast<AudioClip*>(tl.clip(a1, m, 0, 100));
    auto* d = dynamic_cast<AudioClip*>(tl.clip(a2, m, 0, 100));
    c->linkWith(d);
    Clip* video = tl.clip(v, cam, 500, 10);
    auto* e = dynamic_cast<AudioClip*>(tl.clip(a1, cam, 500, 10));
    video->linkWith(e);  // only a video link: unchanged
    SynchLogCapture log;
    seqFixAudioDuplicates(tl.seq);
    EXPECT_EQ(c->channelLayout.kind, kLayoutKindMono);
    EXPECT_EQ(c->channelLayout.channelMap, std::vector<int32_t>{0});
    EXPECT_EQ(d->channelLayout.channelMap, std::vector<int32_t>{1});
    EXPECT_EQ(e->channelLayout.kind, kLayoutKindStereo);
    ASSERT_EQ(log.lines.size(), 1u);
    // The track number counts audio tracks only: a1 is 0 although the timeline also has a video
    // track.
    EXPECT_EQ(log.lines[0], "Fixed channel systems for clip 0 (file x.wav'0) on track 0 (and linked clips)");
    EXPECT_EQ(tl.seq->audioTracks[0]->layoutSpec.kind, kLayoutKindStereo);  // widest clip layout (e)
}

// Clips of one media link with the same start and length on different tracks are taken for parts
// of one recording and get linked. Two clips on the same track are not linked with each other,
// even though both may link to the same audio clip.
TEST(RulesImportChecks, MissingLinks)
{
    Timeline tl(25.0);
    MediaLink* m = tl.media("C:\\cards\\A001.mov", 10000, true);
    Track* v = tl.seq->addVideoTrack();
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    Clip* video = tl.clip(v, m, 0, 100);
    Clip* audio = tl.clip(a1, m, 0, 100);
    Clip* late = tl.clip(a2, m, 1, 100);     // one frame later: ends the scan of its track
    Clip* sameTrack = tl.clip(v, m, 0, 100); // never linked within its own track
    // Starts together with the video clip but runs 99 frames instead of 100, so it must stay
    // unlinked.
    Clip* shorter = tl.clip(a2, m, 0, 99);
    SynchLogCapture log;
    seqFixBrokenNativeClipLinks(tl.seq);
    EXPECT_TRUE(video->isLinkedWith(audio));
    EXPECT_FALSE(video->isLinkedWith(sameTrack));
    EXPECT_FALSE(video->isLinkedWith(late));
    EXPECT_FALSE(video->isLinkedWith(shorter));
    EXPECT_TRUE(sameTrack->isLinkedWith(audio));
    ASSERT_GE(log.lines.size(), 1u);
    // Here the track numbers run through video and audio together: the video track is 0 and a1 is
    // 1, unlike in the messages of the layout repairs.
    EXPECT_EQ(log.lines[0], "Fixed broken native link for clip 0 (file A001.mov'0) on track 0 with clip 0 (file "
                            "A001.mov'0) on track 1");
    const size_t n = log.lines.size();
    seqFixBrokenNativeClipLinks(tl.seq);
    EXPECT_EQ(log.lines.size(), n);  // already linked: nothing more
}

// ---- import then export keeps every clip at its input start

namespace {

// The start is kept as a copy because the export writes into the same Clip objects; comparing a
// clip with itself later would prove nothing.
struct Snapshot {
    Clip* clip;
    int start;
};

std::vector<Snapshot> snapshot(Sequence* s)
{
    std::vector<Snapshot> out;
    for (Clip* c : s->allClips())
        out.push_back({c, c->start});
    return out;
}

// Imports and saves with no change to the model, then checks each clip of the snapshot by pointer
// and start. Take the snapshot before the call, since the repairs and the export both change the
// sequence.
void roundTrip(Project& project, Sequence* s, const std::vector<Snapshot>& before, bool repairs,
               const std::set<Clip*>& mergedAway = {})
{
    if (repairs)
        ioVerifyImported(&project);
    auto model = seqFromSequence(s, s, defaultInfo);
    EXPECT_SEQ_OK(*model);
    // A failed ASSERT ends only this helper; the calling test goes on after it.
    ASSERT_EQ(seqSaveToSequence(model.get(), RExportSettings{}), 1);
    const std::vector<Clip*> after = s->allClips();
    const std::set<Clip*> afterSet(after.begin(), after.end());
    EXPECT_EQ(after.size(), afterSet.size()) << "a clip stands on two tracks";
    for (const Snapshot& b : before) {
        if (mergedAway.count(b.clip))
            continue;
        // An xmeml start of -1 (beside a transition) has no time of its own;
        // such a clip takes the place of the clip it is linked with.
        if (b.clip->xmlDuration >= 0 && b.clip->xmlStart == -1 && !b.clip->links.empty()) {
            EXPECT_TRUE(afterSet.count(b.clip)) << b.clip->name << " lost";
            continue;
        }
        EXPECT_TRUE(afterSet.count(b.clip)) << b.clip->name << " lost";
        EXPECT_EQ(b.clip->start, b.start) << b.clip->name;
    }
}

} // namespace

// The start at frame 700 shows why the export rounds to the nearest frame: it lasts 23356.67 ms,
// is cut to 23356, and reads back as 699.98 frames.
TEST(RulesRoundTrip, GeneratedTimelines)
{
    for (bool repairs : {false, true}) {
        SCOPED_TRACE(repairs);
        // Camera clips with linked audio, a recorder, and one file used by two unlinked clips.
        Timeline tl(30000.0 / 1001.0);
        Track* v1 = tl.seq->addVideoTrack();
        Track* a1 = tl.seq->addAudioTrack();
        Track* a2 = tl.seq->addAudioTrack();
        Track* a3 = tl.seq->addAudioTrack();
        for (int i = 0; i < 3; ++i) {
            MediaLink* cam = tl.media("/cards/C00" + std::to_string(i) + ".MP4", 20000, true);
            Clip* v = tl.clip(v1, cam, i * 700, 600);
            Clip* a = tl.clip(a1, cam, i * 700, 600);
            Clip* b = tl.clip(a2, cam, i * 700, 600);
            v->linkWith(a);
            v->linkWith(b);
            a->linkWith(b);
        }
        MediaLink* rec = tl.media("/rec/ZOOM0001.WAV", 60000, false);
        tl.clip(a3, rec, 100, 900, 0, 1800);
        // Without the repairs this clip shares its link with the previous one and returns as an
        // unreached clip; with them it gets its own link and passes through the model. Its start
        // must survive both ways.
        tl.clip(a3, rec, 1200, 400, 900, 1800);  // same file again, not linked
        const auto before = snapshot(tl.seq);
        roundTrip(tl.project, tl.seq, before, repairs);
    }
}

TEST(RulesRoundTrip, StereoWavAsTwoMonoClips)
{
    Timeline tl(25.0);
    MediaLink* wav = tl.media("/rec/T01.WAV", 60000, false);
    Track* a1 = tl.seq->addAudioTrack();
    Track* a2 = tl.seq->addAudioTrack();
    auto* l = dynamic_cast<AudioClip*>(tl.clip(a1, wav, 250, 500, 0, 1500));
    auto* r = dynamic_cast<AudioClip*>(tl.clip(a2, wav, 250, 500, 0, 1500));
    l->channelLayout.set(kLayoutKindMono, true, 1);
    r->channelLayout.set(kLayoutKindMono, true, 1);
    r->channelLayout.channelMap[0] = 1;
    l->linkWith(r);
    const auto before = snapshot(tl.seq);

    // Without the repairs both channels come back at their places.
    {
        auto model = seqFromSequence(tl.seq, tl.seq, defaultInfo);
        ASSERT_EQ(model->clips.size(), 1u);
        seqSaveToSequence(model.get(), RExportSettings{});
        EXPECT_EQ(tl.seq->audioTracks.size(), 2u);
        EXPECT_EQ(l->start, 250);
        EXPECT_EQ(r->start, 250);
    }
    // With the repairs the right channel is folded into the left clip's map, and comes back
    // on a track of its own at the left clip's place, linked with it.
    SynchLogCapture log;
    // The timeline has already been exported once by the block above. This works because the
    // helper imports a new model, and the earlier one could not be saved again.
    roundTrip(tl.project, tl.seq, before, true);
    EXPECT_EQ(log.countPrefix("Fixed broken native mono audiotracks 0 and 1"), 1);
    EXPECT_EQ(l->channelLayout.channelMap, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(l->start, 250);
    ASSERT_EQ(tl.seq->audioTracks.size(), 2u);
    EXPECT_EQ(tl.seq->audioTracks[1]->clips, std::deque<Clip*>{r});
    EXPECT_EQ(r->start, 250);
    EXPECT_TRUE(r->isLinkedWith(l));
}

TEST(RulesRoundTrip, XmemlExports)
{
    const std::string dir = std::string(TARVELO_TEST_DATA_DIR) + "/timelines/";
    for (const char* name : {"xmeml_premiere_otio_example.xml", "xmeml_resolve_export.xml"}) {
        SCOPED_TRACE(name);
        Project project;
        XmlFcp7 reader(&project);
        ASSERT_TRUE(reader.read(dir + name));
        ASSERT_FALSE(project.sequences.empty());
        Sequence* s = project.sequences[0].get();
        const auto before = snapshot(s);
        // With an empty snapshot the loop in roundTrip would compare nothing and the test would
        // pass without having checked a clip.
        ASSERT_FALSE(before.empty());
        SynchLogCapture log;
        roundTrip(project, s, before, true);
    }
}
