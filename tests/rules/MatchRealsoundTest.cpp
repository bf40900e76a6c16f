/*
 * Runs two simulated recordings of one event through the whole chain, from WAV files to
 * fingerprints to matching, and checks the offset that comes out. Each take is written and formed
 * into its cache first, then registered with the bridge, and then given a clip, whose length comes
 * from the formed words. The rough search gets no hint of the offset; the refine search starts
 * near it and must land within one hop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rules/RulesComparator.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroFragmentFormer.h"
#include "MatchSupport.h"
#include "tests/support/EventTakes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"

using namespace rules;
using match_test::kHop;
using match_test::MatchRig;

namespace {

// Records the event as one recorder hears it and forms its fingerprint through the former.
bool recordAndForm(const tarvelo::test::TempDir& dir, const std::string& name,
                   const tarvelo::test::RecorderSpec& spec, SynchroCache* cache, MediaFile* file)
{
    tarvelo::test::WavSpec wav;
    wav.sampleRate = spec.sampleRate;
    wav.channels = spec.channels;
    if (!tarvelo::test::writeWav(dir.file(name), wav, tarvelo::test::recordEvent(spec)))
        return false;
    file->setPath(dir.file(name));
    file->durationSeconds = spec.durationSec;
    SynchroFormerSettings settings;
    MediaReader reader;
    SynchroFragmentFormer former(settings, reader);
    if (!former.formFragment(cache, SpanT<int>{0, 0}))
        return false;
    // formed is set here and means that at least one word came out, so a fragment formed without
    // words still fails the test.
    cache->formed = !cache->words.empty();
    return cache->formed;
}

}  // namespace

TEST(MatchRealSound, TwoRecordersOfOneEventMatchAtTheirOffset)
{
    tarvelo::test::TempDir dir("match_real");
    ASSERT_TRUE(dir.ok());

    // The camera starts 37.3 s into the recorder's take; they hear the event differently.
    const auto [recorder, camera] = tarvelo::test::eventRecorderAndCamera(100.0, 37.3, 45.0);
    const int truthMs = 37300;

    MatchRig rig(4);
    for (const char* name : {"recorder.wav", "camera.wav"}) {
        rig.files.push_back(std::make_unique<MediaFile>(name));
        rig.links.push_back(std::make_unique<MediaLink>(rig.files.back().get()));
        rig.caches.push_back(std::make_unique<SynchroCache>(rig.links.back().get()));
    }
    ASSERT_TRUE(recordAndForm(dir, "recorder.wav", recorder, rig.caches[0].get(), rig.files[0].get()));
    ASSERT_TRUE(recordAndForm(dir, "camera.wav", camera, rig.caches[1].get(), rig.files[1].get()));
    rig.bridge.add(rig.caches[0].get(), static_cast<int>(recorder.durationSec * 1000));
    rig.bridge.add(rig.caches[1].get(), static_cast<int>(camera.durationSec * 1000));

    RClip* stat = rig.addClip(rig.caches[0].get(), 0, "recorder");
    RClip* dyn = rig.addClip(rig.caches[1].get(), 0, "camera");
    // Both clips start at 0, so their placement says nothing about the offset. With the camera
    // passed first, the shift is its start on the recorder's time.
    const RMatchRecord* rough = rig.rough(dyn, stat);
    ASSERT_NE(rough, nullptr);
    ASSERT_FALSE(rough->rates.empty());
    EXPECT_NEAR(rough->rates[0].shift, truthMs, 200.0);

    // Refine from a placement 150 ms off the truth.
    dyn->start = truthMs + 150;
    const RMatchRecord* refine = rig.refine(dyn, stat, {0, dyn->duration}, {0, stat->duration});
    ASSERT_NE(refine, nullptr);
    ASSERT_FALSE(refine->rates.empty());
    // The shift is the absolute placement, 37300, and not the correction of -150 from the start of
    // 37450.
    EXPECT_NEAR(refine->rates[0].shift, truthMs, kHop);
    EXPECT_GE(refine->rates[0].grade, 0.5f);
}
