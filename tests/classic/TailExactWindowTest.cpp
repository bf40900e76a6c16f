/*
 * Checks the exact window matching step by step, then the move that acts on such a result. Samples
 * become one envelope level per frame and then features, which are the centred changes between
 * neighbouring frames; correlateExactFeatures slides one feature list along another, and
 * ExactWindowMatcher does the whole chain for two opened links. The early tests use hand-made
 * vectors, the later ones WAV files written to a temporary directory. The last test covers the
 * link maps: buildExactLinkMaps must fill them before applyLinkTarget can shift a link's clips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classic/TailExactSnaps.h"
#include "model/Clip.h"
#include "model/Project.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestMedia.h"
#include "support/TestSound.h"
#include "support/WavWriter.h"

using namespace tarvelo::test;

namespace {

// A mono WAV of the shared test event from `offsetSec` for `durationSec`, opened as a link.
MediaLink* eventLink(Project& project, const TempDir& dir, const std::string& name, double offsetSec,
                     double durationSec, int rate = 48000)
{
    // Links made from the same event differ only in where they cut it, so the difference of two
    // offsets is the alignment a matcher should find.
    RecorderSpec rec;
    rec.offsetSec = offsetSec;
    rec.durationSec = durationSec;
    rec.sampleRate = rate;
    rec.gain = 0.8f;
    WavSpec spec;
    spec.sampleRate = rate;
    std::string error;
    // ASSERT macros need a void function, so a failed write is recorded with ADD_FAILURE and
    // reported as null. Callers must check the pointer before they use it.
    if (!writeRecordingWav(dir.file(name), rec, spec, &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    MediaLink* link = project.addMediaLink(project.addMediaFile(dir.file(name)));
    EXPECT_TRUE(link->openFile());
    return link;
}

// Like eventLink, but for samples the test has built itself. It too returns null after recording a
// failure.
MediaLink* samplesLink(Project& project, const TempDir& dir, const std::string& name,
                       const std::vector<float>& samples, int rate)
{
    WavSpec spec;
    spec.sampleRate = rate;
    std::string error;
    if (!writeWav(dir.file(name), spec, samples, &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    MediaLink* link = project.addMediaLink(project.addMediaFile(dir.file(name)));
    EXPECT_TRUE(link->openFile());
    return link;
}

}  // namespace

TEST(TailExactWindow, FeaturesFollowTheFrameEnvelope)
{
    // 25 fps: 320 samples per frame. Quiet for 4 frames, then loud for 4.
    std::vector<float> samples(8 * 320, 0.05f);
    // The sign flips from sample to sample, so a plain signed average would cancel to zero. The
    // expected step holds only if the envelope measures magnitude.
    for (size_t i = 4 * 320; i < samples.size(); ++i)
        samples[i] = (i % 2) ? 0.5f : -0.5f;
    const std::vector<double> f = classic::exactFeaturesFromSamples(samples, 25.0);
    // Eight frames have seven transitions between them, and f[i] is the one from frame i to frame
    // i + 1.
    ASSERT_EQ(f.size(), 7u);
    double sum = 0.0;
    for (double v : f)
        sum += v;
    EXPECT_NEAR(sum, 0.0, 1e-12) << "features are centred on their mean";
    // This is ln(11) - ln(2), about 1.705: the compressed loud level less the compressed quiet
    // one.
    const double step = std::log1p(20.0 * 0.5) - std::log1p(20.0 * 0.05);
    // Centring takes the same mean off each feature, so it drops out of a difference and f[3] -
    // f[0] is the raw rise.
    EXPECT_NEAR(f[3] - f[0], step, 1e-6) << "only the boundary into the loud part rises";
    for (size_t i : {0u, 1u, 2u, 4u, 5u, 6u})
        EXPECT_NEAR(f[i], f[0], 1e-12);

    // At 320 samples per frame, 400 samples are one whole frame and a quarter, and a single level
    // has no neighbour to differ from.
    EXPECT_TRUE(classic::exactFeaturesFromSamples(std::vector<float>(400, 0.1f), 25.0).empty())
        << "a prefix of fewer than two frames gives nothing";
    EXPECT_TRUE(classic::exactFeaturesFromSamples(samples, 0.0).empty());
}

TEST(TailExactWindow, FeaturesDoNotDependOnHowTheSoundArrives)
{
    // The extra 123 samples leave a partial frame at the end: at 25 fps there are 150 whole frames
    // of 320 and then 123 samples over.
    const std::vector<float> sound = noise(11, 48000 + 123, 0.5f);
    // The piece sizes fall just below, on and above the 320 samples of a 25 fps frame, and 4096
    // spans several frames at once. At 24 fps or the 1001 rates a frame is not a whole number of
    // samples, so the borders also have to be rounded alike.
    const std::vector<size_t> pieces{1, 7, 319, 320, 321, 4096, 1};
    for (double fps : {25.0, 24.0, 30000.0 / 1001.0, 24000.0 / 1001.0, 50.0}) {
        SCOPED_TRACE(fps);
        const std::vector<double> whole = classic::exactFeaturesFromSamples(sound, fps);
        // At 25 fps 48123 samples are 150.4 frames, rounded to 150, which gives 149 features.
        ASSERT_EQ(whole.size(), static_cast<size_t>(std::llround(sound.size() * fps / 8000.0) - 1));
        classic::ExactEnvelopeBuilder builder(fps);
        size_t at = 0;
        for (size_t k = 0; at < sound.size(); ++k) {
            // The sizes repeat in a cycle, and the last piece is cut to what is left so that the
            // pointer never runs past the sound.
            const size_t n = std::min(pieces[k % pieces.size()], sound.size() - at);
            builder.add(sound.data() + at, n);
            at += n;
        }
        // The lists are compared exactly and not within a tolerance, so cutting the sound into
        // pieces may not change even the rounding of a sum.
        EXPECT_EQ(builder.finish(), whole);
    }
}

TEST(TailExactWindow, CorrelationPeaksAndCompetitors)
{
    const std::vector<double> bump{0.5, 1.0, 0.5};
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, std::vector<double>>> placed;  // at, values
        int64_t offset;
        double gap;
    };
    // A neighbour one step off the bump scores 1 / (sqrt(1.25) * sqrt(1.5)) = 0.730 but belongs to
    // the same peak. In the last row the best window outside that peak is the one at 58, which
    // holds 0, 0, 1 and scores 0.5 / sqrt(1.5) = 0.408, so the gap is 0.592.
    const std::vector<Case> cases{
        {"one bump, its flanks are the same peak", {{40, bump}}, 40, 1.0},
        {"equal bumps far apart: no gap, the first wins", {{40, bump}, {70, bump}}, 40, 0.0},
        {"equal bumps 3 frames apart still compete", {{40, bump}, {43, bump}}, 40, 0.0},
        // The far shape peaks at 0.408, below the bump's flanks (0.730) which must not count.
        {"a weak far competitor", {{40, bump}, {60, {1.0, -1.0}}}, 40, 1.0 - 0.5 / std::sqrt(1.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> partner(100, 0.0);
        for (const auto& [at, values] : c.placed)
            for (size_t i = 0; i < values.size(); ++i)
                partner[at + i] = values[i];
        // The last offset is 97 because a window of 3 values must still fit into the 100 of the
        // partner.
        const classic::ExactCorrelation r =
            classic::correlateExactFeatures(partner.data(), partner.size(), bump.data(), bump.size(), 0, 97);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.offset, c.offset);
        EXPECT_NEAR(r.best, 1.0, 1e-12);
        // Without a competitor `second` keeps a hugely negative value, and subtracting it would
        // make the gap meaningless. The best score then counts as the gap, which is why the first
        // row expects 1.0.
        const double gap = r.second > -1e8 ? r.best - r.second : r.best;
        EXPECT_NEAR(gap, c.gap, 1e-9);
    }

    // A silent window has zero energy and so nothing to normalise by. When no window can be
    // scored, `found` stays false.
    const std::vector<double> silent(100, 0.0);
    EXPECT_FALSE(classic::correlateExactFeatures(silent.data(), silent.size(), bump.data(), 3, 0, 97).found)
        << "silent partner windows are skipped";
}

TEST(TailExactWindow, GeneratedTakesGiveTheirFrameOffset)
{
    TempDir dir("tail_exact_offset");
    ASSERT_TRUE(dir.ok());
    struct Case {
        double fps;
        int k;           // the link's first sample lies k frames into the partner
        double approx;   // what the caller believes
        int window;
    };
    // The guess is 3 frames off in three rows and 13 in the other, and stays within the window, so
    // the matcher has to correct it and not merely return it.
    const std::vector<Case> cases{
        {25.0, 0, 3.0, 10}, {25.0, 7, 4.0, 10}, {25.0, 43, 30.0, 20}, {30000.0 / 1001.0, 12, 15.0, 10}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("fps " + std::to_string(c.fps) + " k " + std::to_string(c.k));
        Project project;
        const std::string p = "partner" + std::to_string(index) + ".wav";
        const std::string l = "link" + std::to_string(index) + ".wav";
        // The cases share one directory, so the index keeps their file names apart.
        ++index;
        MediaLink* partner = eventLink(project, dir, p, 5.0, 60.0);
        // Seven frames at 25 fps are 0.28 s, so that link starts at 5.28 s of the event and the
        // partner at 5.0 s.
        MediaLink* link = eventLink(project, dir, l, 5.0 + c.k / c.fps, 30.0);
        ASSERT_TRUE(partner && link);

        LogCapture log;
        classic::ExactWindowMatcher matcher(c.fps);
        classic::ExactWindowResult r;
        ASSERT_TRUE(matcher.evaluateExactWindow(partner, link, c.approx, c.window, r));
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.offset, c.k);
        EXPECT_GT(r.score, 0.9f);
        EXPECT_GT(r.gap, 0.3f);
        // At 25 fps the 30 s give 750 frames and 749 features; at 30000/1001 they give 899 frames
        // and 898 features.
        EXPECT_EQ(r.overlap, std::llround(30.0 * c.fps) - 1);  // every feature of the 30 s link
        char prefix[160];
        // The prefix stops at "score=", since the measured score is not known in advance.
        std::snprintf(prefix, sizeof prefix, "[INF] [TAIL EXACT] %s <-> %s approx=%.1f refined=%d score=", p.c_str(),
                      l.c_str(), c.approx, c.k);
        const auto lines = log.containing("[TAIL EXACT]");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    }
}

TEST(TailExactWindow, ComparisonLengthAndRefusals)
{
    TempDir dir("tail_exact_edges");
    ASSERT_TRUE(dir.ok());
    Project project;
    MediaLink* partner = eventLink(project, dir, "partner.wav", 0.0, 90.0);
    MediaLink* longLink = eventLink(project, dir, "long.wav", 10.0, 70.0);
    MediaLink* shortLink = eventLink(project, dir, "short.wav", 10.0, 0.6);
    MediaLink* blip = eventLink(project, dir, "blip.wav", 10.0, 0.04);
    ASSERT_TRUE(partner && longLink && shortLink && blip);

    classic::ExactWindowMatcher matcher(25.0);
    classic::ExactWindowResult r;
    // The link starts 10 s into the partner, and 10 * 25 = 250 frames.
    ASSERT_TRUE(matcher.evaluateExactWindow(partner, longLink, 250.0, 5, r));
    EXPECT_EQ(r.offset, 250);
    EXPECT_EQ(r.overlap, 45 * 25 + 1) << "at most 45 seconds of the link are compared";

    // 0.6 s is 15 frames: the comparison length is raised to 32, but only the 14 features
    // there are get compared.
    ASSERT_TRUE(matcher.evaluateExactWindow(partner, shortLink, 250.0, 5, r));
    EXPECT_EQ(r.overlap, 14);
    EXPECT_EQ(r.offset, 250);

    EXPECT_FALSE(matcher.evaluateExactWindow(partner, blip, 250.0, 5, r)) << "one frame of sound is never compared";
    // `r` still held a hit from the call before, so a refusal must also reset it.
    EXPECT_FALSE(r.found);

    // Nothing is decoded for a negative expectation.
    MediaLink* fresh = eventLink(project, dir, "fresh.wav", 10.0, 20.0);
    ASSERT_TRUE(fresh);
    // No entry for the link shows that the refusal comes before any decoding. A fresh link is
    // needed, because the others may already have one.
    EXPECT_FALSE(matcher.evaluateExactWindow(partner, fresh, -1.0, 5, r));
    EXPECT_EQ(matcher.entry(fresh), nullptr);

    // The partner's prefix ends before the window: nothing to compare.
    EXPECT_FALSE(matcher.evaluateExactWindow(shortLink, longLink, 100.0, 5, r));
    // The same pair matched above at 25 fps, so the zero frame rate alone causes this refusal.
    EXPECT_FALSE(classic::ExactWindowMatcher(0.0).evaluateExactWindow(partner, longLink, 250.0, 5, r));
    // A link without a media file has no sound to decode and must be refused, not followed.
    MediaLink bare(nullptr);
    EXPECT_FALSE(matcher.evaluateExactWindow(partner, &bare, 0.0, 5, r));
}

TEST(TailExactWindow, EqualPeaksOfDecodedSoundLeaveNoGap)
{
    TempDir dir("tail_exact_twice");
    ASSERT_TRUE(dir.ok());
    // The same 6 s of sound twice in the partner, 9 s apart, with silence around; 8 kHz so that
    // both copies decode to the same samples.
    RecorderSpec rec;
    rec.offsetSec = 20.0;
    rec.durationSec = 6.0;
    rec.sampleRate = 8000;
    rec.gain = 0.8f;
    const std::vector<float> piece = recordEvent(rec);
    std::vector<float> partner(20 * 8000, 0.0f);
    // The copies start at 2 s and 11 s, which are frames 50 and 275.
    std::copy(piece.begin(), piece.end(), partner.begin() + 2 * 8000);
    std::copy(piece.begin(), piece.end(), partner.begin() + 11 * 8000);
    Project project;
    MediaLink* p = samplesLink(project, dir, "twice.wav", partner, 8000);
    MediaLink* l = samplesLink(project, dir, "once.wav", piece, 8000);
    ASSERT_TRUE(p && l);

    classic::ExactWindowMatcher matcher(25.0);
    classic::ExactWindowResult r;
    // The guess of 160 lies between the copies, 110 frames from one and 115 from the other, and a
    // window of 200 reaches both.
    ASSERT_TRUE(matcher.evaluateExactWindow(p, l, 160.0, 200, r));
    EXPECT_EQ(r.offset, 50) << "the first of two equal peaks";
    EXPECT_GT(r.score, 0.99f);
    EXPECT_NEAR(r.gap, 0.0f, 1e-6f);
}

TEST(TailExactLinkMove, MinimumMoveAndLocks)
{
    struct Case {
        const char* what;
        int64_t target;
        int64_t minimumMove;
        bool locked;
        bool moved;
    };
    // The minimum is inclusive: from anchor 100, target 75 moves with a minimum of 25 and target
    // 76 does not. A distance of zero is no move even when the minimum is 0.
    const std::vector<Case> cases{
        {"one frame, minimum two", 101, 2, false, false},
        {"one frame, minimum one", 101, 1, false, true},
        {"24 frames, minimum 25", 76, 25, false, false},
        {"25 frames, minimum 25", 75, 25, false, true},
        {"no move at all", 100, 0, false, false},
        {"a locked clip holds the link", 5000, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        MediaLink* link = project.addMediaLink(project.addMediaFile("/none/take.wav"));
        Sequence* seq = project.addSequence("s");
        AudioTrack* a1 = seq->addAudioTrack();
        AudioTrack* a2 = seq->addAudioTrack();
        Clip* first = project.addClip(Clip::create(MediaTypeAudio));
        Clip* second = project.addClip(Clip::create(MediaTypeAudio));
        first->mediaLink = second->mediaLink = link;
        first->in = 10;
        first->start = 110;
        second->in = 30;
        second->start = 140;  // anchor 110: the first clip sets the link's anchor
        first->analysedNotSynced = second->analysedNotSynced = true;
        first->synchroCrossRatio = 0.3f;
        second->synchroCrossRatio = 1.5f;
        // Only the second clip carries the lock, yet the first has to stay as well, because a link
        // moves as a whole or not at all.
        second->locked = c.locked;
        a1->addClip(first, -1);
        a2->addClip(second, -1);

        classic::ExactClipsOfLink clips;
        classic::ExactAnchors anchors;
        // The maps are read off the tracks, so this has to come after the clips are placed. An
        // anchor is start minus in: 110 - 10 = 100.
        classic::buildExactLinkMaps(seq, clips, anchors);
        ASSERT_EQ(anchors.at(link), 100);
        ASSERT_EQ(clips.at(link).size(), 2u);

        LogCapture log;
        EXPECT_EQ(classic::applyLinkTarget(clips, anchors, link, c.target, c.minimumMove), c.moved);
        if (c.moved) {
            EXPECT_EQ(first->start, c.target + 10);
            // The second clip was 10 frames off the link's anchor and is now set on it. For target
            // 101 it goes from 140 to 131 while the first clip goes from 110 to 111.
            EXPECT_EQ(second->start, c.target + 30);
            // The map follows the move, so a later call measures its distance from the new place.
            EXPECT_EQ(anchors.at(link), c.target);
            for (const Clip* clip : {first, second}) {
                EXPECT_TRUE(clip->synced);
                EXPECT_FALSE(clip->analysedNotSynced);
            }
            // The ratio is raised to 1 where it was lower and left alone where it was higher.
            EXPECT_EQ(first->synchroCrossRatio, 1.0f);
            EXPECT_EQ(second->synchroCrossRatio, 1.5f);
        } else {
            EXPECT_EQ(first->start, 110);
            EXPECT_EQ(second->start, 140);
            EXPECT_EQ(anchors.at(link), 100);
            EXPECT_FALSE(first->synced || second->synced);
            EXPECT_TRUE(first->analysedNotSynced && second->analysedNotSynced);
        }
        EXPECT_TRUE(log.lines().empty()) << "a move, or a lock that refuses it, is never logged here";
    }

    classic::ExactClipsOfLink clips;
    classic::ExactAnchors anchors;
    MediaLink stray(nullptr);
    EXPECT_FALSE(classic::applyLinkTarget(clips, anchors, &stray, 10, 1)) << "a link the pass does not know";
}
