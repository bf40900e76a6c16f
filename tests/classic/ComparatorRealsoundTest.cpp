/*
 * Renders one synthetic event as a recorder and a later camera would hear it, writes both as WAV
 * files, forms fingerprints from those files and runs the whole comparison on them. The known
 * start offset gives the expected shift, checked in both directions on the main grid. Coarse scan
 * words are then added to the same two caches and the comparison is repeated on the scan grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "classic/Comparator.h"
#include "classic/Matcher.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/EventTakes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

namespace {

// Records the event as one recorder hears it and forms its fingerprint through the former.
bool recordAndForm(const tarvelo::test::TempDir& dir, const std::string& name,
                   const tarvelo::test::RecorderSpec& spec, const SynchroFormerSettings& settings,
                   SynchroCache& cache, MediaFile& file)
{
    tarvelo::test::WavSpec wav;
    wav.sampleRate = spec.sampleRate;
    wav.channels = spec.channels;
    if (!tarvelo::test::writeWav(dir.file(name), wav, tarvelo::test::recordEvent(spec)))
        return false;
    file.setPath(dir.file(name));
    file.audio.sampleRate = spec.sampleRate;
    MediaReader reader;
    SynchroFragmentFormer former(settings, reader);
    if (!former.formFragment(&cache, SpanT<int>{0, 0}))
        return false;
    // A former that succeeds but yields no words still counts as a failure here, so no comparison
    // starts on an empty fingerprint.
    cache.formed = !cache.words.empty();
    return cache.formed;
}

}  // namespace

TEST(ComparatorRealSound, TwoRecordersOfOneEventMatchAtTheirOffset)
{
    tarvelo::test::TempDir dir("classic_real");
    ASSERT_TRUE(dir.ok());

    // The camera starts 37.3 s into the recorder's take; they hear the event differently.
    const auto [recorder, camera] = tarvelo::test::eventRecorderAndCamera(100.0, 37.3, 45.0);

    MatcherSettings settings;
    SynchroFormerSettings former;
    Matcher matcher(settings, &former);
    // The files come first, then links, then caches: each points at the one before, so reverse
    // destruction never leaves a dangling pointer.
    MediaFile recFile("recorder.wav"), camFile("camera.wav");
    MediaLink recLink(&recFile), camLink(&camFile);
    SynchroCache rec(&recLink), cam(&camLink);
    ASSERT_TRUE(recordAndForm(dir, "recorder.wav", recorder, former, rec, recFile));
    ASSERT_TRUE(recordAndForm(dir, "camera.wav", camera, former, cam, camFile));

    // Word i of the recorder is heard 37.3 s before word i of the camera.
    const double truthSamples = -(camera.offsetSec - recorder.offsetSec) * former.targetSampleRate;
    // Shifts are given in words but the precise offset in samples, so the truth is kept in both
    // units. It is negative because word i of the recorder lines up with an earlier word of the
    // camera.
    const double truthWords = truthSamples / former.hopSize;

    Comparator cmp(&matcher);
    cmp.init(&rec, &cam);
    cmp.run();
    ASSERT_FALSE(cmp.candidates.empty());
    // No scan words are attached yet, so the main words have to be used.
    EXPECT_FALSE(cmp.scanGridUsed);
    EXPECT_NEAR(cmp.rates.roughShift, truthWords, 2.0);
    EXPECT_NEAR(cmp.rates.refineShift, truthWords, 1.0);
    EXPECT_NEAR(cmp.rates.precise, truthSamples, former.hopSize);
    EXPECT_EQ(cmp.rates.valid, 1);
    EXPECT_GT(cmp.rates.refineRate, 0.6f);

    // The other way round the shift changes sign.
    Comparator back(&matcher);
    back.init(&cam, &rec);
    back.run();
    EXPECT_NEAR(back.rates.refineShift, -truthWords, 1.0);
    EXPECT_EQ(back.rates.valid, 1);

    // At quality 4 the rough stage compares the coarse scan words, and so does the refine stage.
    SynchroFormerSettings scanFormer = former;
    scanFormer.hopSize = settings.scanHopSize;
    scanFormer.logBinCount = settings.compareBinCount;
    // Forming fills the words field, so the coarse fingerprints get caches of their own and are
    // copied to scanWords afterwards, leaving the main words in place.
    SynchroCache recScan(&recLink), camScan(&camLink);
    ASSERT_TRUE(recordAndForm(dir, "recorder.wav", recorder, scanFormer, recScan, recFile));
    ASSERT_TRUE(recordAndForm(dir, "camera.wav", camera, scanFormer, camScan, camFile));
    rec.scanWords = recScan.words;
    cam.scanWords = camScan.words;
    Comparator scan(&matcher);
    scan.init(&rec, &cam);
    scan.run();
    EXPECT_TRUE(scan.scanGridUsed);
    EXPECT_EQ(scan.roughHop, settings.scanHopSize);
    // Shifts now count scan hops, so the same offset in samples is divided by the scan hop.
    EXPECT_NEAR(scan.rates.refineShift, truthSamples / settings.scanHopSize, 1.0);
    EXPECT_NEAR(scan.rates.precise, truthSamples, settings.scanHopSize);
    EXPECT_EQ(scan.rates.valid, 1);

}
