#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/TestSound.h"

using namespace tarvelo::test;

namespace {

// Normalised correlation of a against b shifted by lag (b[i + lag] against a[i]).
double correlationAt(const std::vector<float>& a, const std::vector<float>& b, long lag, size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    const long j = long(i) + lag;
    if (j < 0 || size_t(j) >= b.size() || i >= a.size()) continue;
    ab += double(a[i]) * b[size_t(j)];
    aa += double(a[i]) * a[i];
    bb += double(b[size_t(j)]) * b[size_t(j)];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

long bestLag(const std::vector<float>& a, const std::vector<float>& b, long maxLag, size_t n,
             double* bestValue = nullptr) {
  long best = 0;
  double value = -2.0;
  for (long lag = -maxLag; lag <= maxLag; ++lag) {
    const double c = correlationAt(a, b, lag, n);
    if (c > value) {
      value = c;
      best = lag;
    }
  }
  if (bestValue) *bestValue = value;
  return best;
}

TEST(PrngTest, MatchesTheReferenceSequenceAndIsStable) {
  // splitmix64 from state 0: the published first outputs.
  Prng rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Full);

  const std::vector<float> a = noise(99, 1000, 0.5f);
  EXPECT_EQ(a, noise(99, 1000, 0.5f));
  EXPECT_NE(a, noise(100, 1000, 0.5f));
  EXPECT_LE(peak(a), 0.5f);
  EXPECT_NEAR(rms(a), 0.5f / std::sqrt(3.0f), 0.02f);
  EXPECT_NE(mixSeed(1, 2), mixSeed(2, 1));
}

uint64_t fnv1a(const std::vector<float>& v) {
  uint64_t h = 1469598103934665603ull;
  for (float f : v) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) {
      h ^= (u >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// The sound is made from integer and plain IEEE arithmetic only (no libm), so these bits
// are the same on every platform and build; a change here changes every sound fixture.
TEST(EventSoundTest, BitIdenticalGoldenValues) {
  EXPECT_EQ(fnv1a(eventSound({}, 5.0, 0.1, 48000)), 0x4e1a0c403e3023daull);
  EXPECT_EQ(fnv1a(tone(440, 44100, 1000)), 0xe774f9b95df122b7ull);
  RecorderSpec r;
  r.offsetSec = 1;
  r.durationSec = 0.05;
  r.sampleRate = 44100;
  r.channels = 2;
  r.noiseLevel = 0.01f;
  r.echoes = simpleReverb();
  EXPECT_EQ(fnv1a(recordEvent(r)), 0x9bbf865692b8aa72ull);

  const std::vector<float> t = tone(997.0, 48000, 480000, 0.5f, 0.3);
  double worst = 0;
  for (size_t i = 0; i < t.size(); i += 7)
    worst = std::max(worst, std::fabs(t[i] - 0.5 * std::sin(2 * 3.14159265358979323846 * 997.0 / 48000 * double(i) + 0.3)));
  EXPECT_LT(worst, 1e-6);
}

TEST(EventSoundTest, SameSoundAt44100And48000And96000) {
  // The grids meet every 1/300 s: sample 147k at 44.1 kHz, 160k at 48 kHz, 320k at 96 kHz.
  const double start = 123.4;
  const std::vector<float> a = eventSound({}, start, 3.0, 44100);
  const std::vector<float> b = eventSound({}, start, 3.0, 48000);
  const std::vector<float> c = eventSound({}, start, 3.0, 96000);
  ASSERT_EQ(a.size(), 132300u);
  ASSERT_EQ(b.size(), 144000u);
  ASSERT_EQ(c.size(), 288000u);
  double diffA = 0, diffC = 0, energy = 0;
  for (size_t k = 0; 147 * k < a.size(); ++k) {
    const double ref = b[160 * k];
    diffA += (a[147 * k] - ref) * (a[147 * k] - ref);
    diffC += (c[320 * k] - ref) * (c[320 * k] - ref);
    energy += ref * ref;
  }
  ASSERT_GT(energy, 0.0);
  EXPECT_LT(std::sqrt(diffA / energy), 2e-3);
  EXPECT_LT(std::sqrt(diffC / energy), 2e-3);
  // Between the common instants too: the same band, so the same loudness.
  EXPECT_NEAR(rms(a), rms(b), 0.01 * rms(b));
  EXPECT_NEAR(rms(c), rms(b), 0.01 * rms(b));
}

TEST(EventSoundTest, AnyWindowCutsTheSameTimeLine) {
  for (int rate : {48000, 44100, 11025}) {
    SCOPED_TRACE(rate);
    const std::vector<float> whole = eventSound({}, 10.0, 2.0, rate);
    const std::vector<float> tail = eventSound({}, 11.0, 1.0, rate);
    ASSERT_EQ(whole.size(), size_t(2 * rate));
    ASSERT_EQ(tail.size(), size_t(rate));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + rate));
  }
  // Negative event time is part of the time line too.
  const std::vector<float> across = eventSound({}, -0.5, 1.0, 48000);
  const std::vector<float> after = eventSound({}, 0.0, 0.5, 48000);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), across.begin() + 24000));
  EXPECT_GT(rms(std::vector<float>(across.begin(), across.begin() + 24000)), 0.01f);
}

TEST(EventSoundTest, NeverMuteNeverRepeatingAndSeedChangesIt) {
  const int rate = 8000;
  const std::vector<float> e = eventSound({}, 0.0, 40.0, rate);
  for (size_t w = 0; w + rate / 4 <= e.size(); w += rate / 4) {
    const std::vector<float> win(e.begin() + long(w), e.begin() + long(w + rate / 4));
    ASSERT_GT(rms(win), 0.005f) << "quiet window at " << double(w) / rate << " s";
  }
  EXPECT_LT(peak(e), 1.0f);
  // A 1 s piece matches itself only where it was taken from.
  const std::vector<float> piece(e.begin() + 20 * rate, e.begin() + 21 * rate);
  double self = 0;
  EXPECT_EQ(bestLag(piece, e, 0, piece.size(), &self), 0);
  double best = 0;
  for (long at : {0L, 5L * rate, 30L * rate, 38L * rate}) {
    const std::vector<float> other(e.begin() + at, e.end());
    bestLag(piece, other, rate / 40, piece.size(), &best);
    EXPECT_LT(best, 0.3) << "piece repeats near " << at / rate << " s";
  }
  EventSpec otherSeed;
  otherSeed.seed = 12345;
  const std::vector<float> o = eventSound(otherSeed, 20.0, 1.0, rate);
  bestLag(piece, o, rate / 40, piece.size(), &best);
  EXPECT_LT(best, 0.3);
}

TEST(RecorderTest, GainNoiseEchoesAndChannels) {
  RecorderSpec r;
  r.offsetSec = 7.25;
  r.durationSec = 2.0;
  r.sampleRate = 44100;
  const std::vector<float> dry = eventSound(r.event, r.offsetSec, r.durationSec, r.sampleRate);

  r.gain = 0.5f;
  std::vector<float> got = recordEvent(r);
  ASSERT_EQ(got.size(), dry.size());
  for (size_t i = 0; i < dry.size(); i += 97) ASSERT_FLOAT_EQ(got[i], 0.5f * dry[i]);

  // Echoes are the event heard later, added before the gain.
  r.gain = 1.0f;
  r.echoes = {{0.25, 0.5f}};
  got = recordEvent(r);
  const std::vector<float> early = eventSound(r.event, r.offsetSec - 0.25, r.durationSec, r.sampleRate);
  double err = 0;
  for (size_t i = 0; i < dry.size(); ++i) err = std::max(err, std::fabs(double(got[i]) - dry[i] - 0.5 * early[i]));
  EXPECT_LT(err, 1e-4);

  // Each channel gets its own noise around the same event.
  r.echoes.clear();
  r.channels = 3;
  r.noiseLevel = 0.05f;
  got = recordEvent(r);
  ASSERT_EQ(got.size(), dry.size() * 3);
  std::vector<std::vector<float>> residual(3);
  for (int c = 0; c < 3; ++c) {
    const std::vector<float> ch = channelOf(got, 3, c);
    for (size_t i = 0; i < ch.size(); ++i) residual[size_t(c)].push_back(ch[i] - dry[i]);
    EXPECT_NEAR(rms(residual[size_t(c)]), 0.05f / std::sqrt(3.0f), 0.002f);
  }
  EXPECT_LT(std::fabs(correlationAt(residual[0], residual[1], 0, dry.size())), 0.05);
  EXPECT_EQ(got, recordEvent(r));
  EXPECT_EQ(mixToMono(got, 3).size(), dry.size());
}

// What sync tests rely on: two recorders of one event, with their own noise, room and rate,
// line up by their sound at the offset they were given.
TEST(RecorderTest, TwoRecordersMatchAtTheirOffset) {
  const int rate = 8000;
  RecorderSpec cam;
  cam.offsetSec = 31.0;
  cam.durationSec = 4.0;
  cam.sampleRate = rate;
  cam.noiseLevel = 0.03f;
  cam.noiseSeed = 11;
  cam.echoes = simpleReverb();
  RecorderSpec rec;
  rec.offsetSec = 30.4;  // the camera starts 0.6 s into this recording
  rec.durationSec = 6.0;
  rec.sampleRate = rate;
  rec.channels = 2;
  rec.gain = 0.7f;
  rec.noiseLevel = 0.03f;
  rec.noiseSeed = 12;
  const std::vector<float> a = recordEvent(cam);
  const std::vector<float> b = mixToMono(recordEvent(rec), 2);
  double value = 0;
  EXPECT_EQ(bestLag(a, b, rate, size_t(rate / 2), &value), long(0.6 * rate));
  EXPECT_GT(value, 0.6);
}

}  // namespace
