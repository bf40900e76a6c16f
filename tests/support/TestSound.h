#pragma once

// Deterministic test sound.
//
// - Prng: a small seeded generator (splitmix64); the same seed gives the same numbers on
//   every platform and compiler, so noise fixtures never change.
// - noise / tone: plain building blocks.
// - The shared "event": a long, non-repeating program (filtered noise bursts, clicks and
//   gliding tones over a faint noise bed) defined on the whole time line. Every simulated
//   recorder "hears" the same event: recordEvent renders the part of it from offsetSec on,
//   at any sample rate, with gain, echoes, independent noise and a channel count. Two
//   recorders of one event at known offsets therefore match by their sound, which is what
//   sync tests need.
//
//   using namespace tarvelo::test;
//   RecorderSpec cam;  cam.offsetSec = 12.5; cam.durationSec = 30; cam.sampleRate = 48000;
//   RecorderSpec rec = cam; rec.offsetSec = 10.0; rec.sampleRate = 44100; rec.channels = 2;
//   rec.noiseLevel = 0.01f; rec.echoes = simpleReverb();
//   // cam starts 2.5 s into rec's recording.
//   std::vector<float> a = recordEvent(cam), b = recordEvent(rec);  // interleaved
//
// The event is built at kEventMasterRate and every output (48 kHz included) is read from it
// through one band-limited interpolator (cut-off 18.9 kHz for rates of 44.1 kHz and up), so
// the event at 44.1 and 48 kHz is the same sound: samples at the same instant agree to
// within about 1e-3 of the signal. Lower rates are band-limited to about 0.86 x Nyquist.
// Everything is integer and plain IEEE double arithmetic (no libm), so every function here
// gives the same bits on every platform and build. Cost: about 0.4 s per minute of output
// in an optimised build, whatever the rate.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvelo::test {

// splitmix64.
class Prng {
 public:
  explicit Prng(uint64_t seed) : m_state(seed) {}
  uint64_t next();
  double uniform01();                // [0, 1), 53 bits
  double uniform(double lo, double hi);
  float noiseSample();               // uniform in [-1, 1)
  uint32_t below(uint32_t n);        // [0, n), n > 0

 private:
  uint64_t m_state;
};

// Mixes two 64-bit values into a well-spread seed (for per-channel or per-item seeds).
uint64_t mixSeed(uint64_t a, uint64_t b);

// White noise, uniform in [-amplitude, amplitude).
std::vector<float> noise(uint64_t seed, size_t count, float amplitude = 0.5f);

// Sine tone of count samples.
std::vector<float> tone(double frequencyHz, int sampleRate, size_t count, float amplitude = 0.5f,
                        double phaseRadians = 0.0);

constexpr int kEventMasterRate = 48000;

struct EventSpec {
  uint64_t seed = 0x7A12E1F0ull;  // a different seed is a different event
  // Scale of the whole program. At 1 the rms is about 0.13 and peaks reach about 0.95, so
  // lower it (or the recorder gain) when echoes are added and the take goes to PCM.
  float level = 1.0f;
};

// The event from startSec (event time, may be negative) for durationSec at sampleRate, mono.
// Sample n is the event at startSec + n / sampleRate. count = round(durationSec * sampleRate).
std::vector<float> eventSound(const EventSpec& event, double startSec, double durationSec,
                              int sampleRate);

struct Echo {
  double delaySec = 0.0;  // after the direct sound
  float gain = 0.0f;
};

// count echoes, the first at firstDelaySec, each later one spacingSec after the previous
// and decay times as loud.
std::vector<Echo> simpleReverb(int count = 4, double firstDelaySec = 0.013,
                               double spacingSec = 0.021, float firstGain = 0.45f,
                               float decay = 0.55f);

struct RecorderSpec {
  EventSpec event;
  double offsetSec = 0.0;     // event time of the recording's first sample
  double durationSec = 10.0;
  int sampleRate = 48000;
  int channels = 1;           // every channel hears the same event, with its own noise
  float gain = 1.0f;
  float noiseLevel = 0.0f;    // amplitude of independent uniform noise added per channel
  uint64_t noiseSeed = 1;     // channel c uses mixSeed(noiseSeed, c)
  std::vector<Echo> echoes;   // added to the event before the gain
};

// The recording, interleaved (frames * channels samples).
std::vector<float> recordEvent(const RecorderSpec& recorder);

// Small analysis helpers for tests.
float rms(const std::vector<float>& samples);
float peak(const std::vector<float>& samples);
// Channel c of interleaved samples.
std::vector<float> channelOf(const std::vector<float>& interleaved, int channels, int c);
// Mean of the channels of interleaved samples.
std::vector<float> mixToMono(const std::vector<float>& interleaved, int channels);

}  // namespace tarvelo::test
