/*
 * Builds a repeatable test sound from a seed and renders any stretch of it as different recorders
 * would hear it. renderMaster lays notes over a noise bed at kEventMasterRate, renderEvent adds
 * echoes and resamples to the wanted rate through Kernel, and recordEvent applies gain and noise
 * per channel. Within the event, random choices depend on the seed and an absolute slot or sample
 * position, not on the requested window, so overlapping windows agree. The remaining functions
 * make simple signals, or measure and unpack sample vectors.
 */
#include "tests/support/TestSound.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvelo::test {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kSlotSamples = kEventMasterRate / 5;  // each 0.2 s slot starts one or two notes
// renderMaster looks back this far for notes still sounding, so a longer note from slotNotes would
// go missing in windows that begin near its end. The longest at present is a tone of just under
// 0.9 s.
constexpr int64_t kMaxNoteSamples = kEventMasterRate;   // no note lasts longer than 1 s
constexpr float kBedLevel = 0.02f;                      // the bed keeps the event from ever going mute

// Sine, cosine and exponential from plain IEEE arithmetic (no libm), so tones and the event
// come out bit-identical on every platform and library.
double detSin(double x) {
  constexpr double kTwoPiHi = 6.283185307179586;
  constexpr double kTwoPiLo = 2.4492935982947064e-16;
  constexpr double kHalfPi = 1.5707963267948966;
  const double k = std::nearbyint(x * (1.0 / kTwoPiHi));
  double r = (x - k * kTwoPiHi) - k * kTwoPiLo;
  if (r > kHalfPi) r = kPi - r;
  else if (r < -kHalfPi) r = -kPi - r;
  static constexpr double kC[] = {1.0,
                                  -1.0 / 6.0,
                                  1.0 / 120.0,
                                  -1.0 / 5040.0,
                                  1.0 / 362880.0,
                                  -1.0 / 39916800.0,
                                  1.0 / 6227020800.0,
                                  -1.0 / 1307674368000.0,
                                  1.0 / 355687428096000.0,
                                  -1.0 / 121645100408832000.0};
  const double r2 = r * r;
  double p = kC[9];
  for (int i = 8; i >= 0; --i) p = p * r2 + kC[i];
  return r * p;
}

double detCos(double x) { return detSin(x + 1.5707963267948966); }

// Splits x into k * ln 2 + r and returns 2^k * exp(r), so the series sees only a small r. For x =
// 1, k is 1 and r is 0.3069; exp(r) = 1.3591, doubled, is 2.7183. Beyond +-700 the result is 0 or
// stays at exp(700), which keeps it finite.
double detExp(double x) {
  if (x < -700.0) return 0.0;
  if (x > 700.0) x = 700.0;
  constexpr double kLn2Hi = 0.6931471803691238;
  constexpr double kLn2Lo = 1.9082149292705877e-10;
  const double k = std::nearbyint(x * 1.4426950408889634);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  // 1 / n! for n = 0 .. 13; |r| <= 0.35, so the rest is below 1e-17.
  static constexpr double kInvFact[] = {1.0,
                                        1.0,
                                        1.0 / 2.0,
                                        1.0 / 6.0,
                                        1.0 / 24.0,
                                        1.0 / 120.0,
                                        1.0 / 720.0,
                                        1.0 / 5040.0,
                                        1.0 / 40320.0,
                                        1.0 / 362880.0,
                                        1.0 / 3628800.0,
                                        1.0 / 39916800.0,
                                        1.0 / 479001600.0,
                                        1.0 / 6227020800.0};
  double p = kInvFact[13];
  for (int n = 12; n >= 0; --n) p = p * r + kInvFact[n];
  return std::ldexp(p, int(k));
}

// Each step can be undone, so different inputs never collide. Zero maps to zero; Prng::next and
// mixSeed add an odd constant before they call this.
uint64_t splitmixFinal(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Rounds down where C++ division rounds towards zero: -1 over 5 gives -1, not 0. Windows may start
// before master sample 0, and slot numbers must keep their even spacing there.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

enum class NoteKind { Burst, Click, Tone };

struct Note {
  NoteKind kind = NoteKind::Tone;
  int64_t start = 0;   // master samples
  int64_t length = 0;  // master samples
  uint64_t seed = 0;
  float amp = 0.0f;
  double freq = 0.0;   // burst/click: band centre; tone: start frequency
  double q = 1.0;      // burst/click band Q
  double glide = 1.0;  // tone: end frequency / start frequency
  float h2 = 0.0f, h3 = 0.0f;
};

// Depends only on the seed and the slot number, so any window can rebuild the notes it needs. The
// order of the rng calls is part of the sound: adding, removing or moving one changes the notes of
// existing seeds.
std::vector<Note> slotNotes(uint64_t eventSeed, int64_t slot) {
  Prng rng(mixSeed(eventSeed, uint64_t(slot)));
  const int count = 1 + int(rng.below(2));
  std::vector<Note> notes;
  for (int i = 0; i < count; ++i) {
    Note n;
    n.start = slot * kSlotSamples + int64_t(rng.below(uint32_t(kSlotSamples)));
    n.seed = rng.next();
    // 0 to 3 is a burst, 4 and 5 a click, 6 to 9 a tone: 40, 20 and 40 percent.
    const uint32_t pick = rng.below(10);
    if (pick < 4) {
      n.kind = NoteKind::Burst;
      n.length = int64_t(rng.uniform(0.05, 0.6) * kEventMasterRate);
      // Spreads the centre evenly in pitch rather than in hertz, from 200 to 6000 Hz; a draw of
      // 0.5 gives 200 * sqrt(30), about 1095 Hz.
      n.freq = 200.0 * detExp(rng.uniform01() * 3.4011973816621555);  // ln 30
      n.q = rng.uniform(0.6, 3.0);
      n.amp = float(rng.uniform(0.08, 0.3));
    } else if (pick < 6) {
      n.kind = NoteKind::Click;
      n.length = int64_t(rng.uniform(0.003, 0.02) * kEventMasterRate);
      n.freq = rng.uniform(1500.0, 7000.0);
      n.q = 0.7;
      n.amp = float(rng.uniform(0.2, 0.5));
    } else {
      n.kind = NoteKind::Tone;
      n.length = int64_t(rng.uniform(0.1, 0.9) * kEventMasterRate);
      n.freq = 150.0 * detExp(rng.uniform01() * 2.5649493574615367);  // ln 13
      n.glide = rng.uniform(0.7, 1.4);
      n.h2 = float(rng.uniform(0.0, 0.5));
      n.h3 = float(rng.uniform(0.0, 0.3));
      n.amp = float(rng.uniform(0.05, 0.2));
    }
    notes.push_back(n);
  }
  return notes;
}

// Linear attack, a given decay value, linear release; all in samples.
float envelope(int64_t i, int64_t length, double attack, double decay, double release) {
  const double t = double(i);
  double e = decay;
  if (t < attack) e *= t / attack;
  const double left = double(length - i);
  if (left < release) e *= left / release;
  return float(e);
}

// Adds the part of note n within [m0, m0 + out.size()) into out.
void renderNote(const Note& n, int64_t m0, std::vector<float>& out) {
  const int64_t m1 = m0 + int64_t(out.size());
  const int64_t end = n.start + n.length;
  if (end <= m0 || n.start >= m1 || n.length <= 0) return;
  const double fs = kEventMasterRate;
  if (n.kind == NoteKind::Tone) {
    const double lenSec = double(n.length) / fs;
    const double f1 = n.freq * n.glide;
    const double attack = 0.010 * fs;
    const double release = std::min(0.030 * fs, double(n.length) / 3.0);
    for (int64_t j = std::max(m0, n.start); j < std::min(m1, end); ++j) {
      const int64_t i = j - n.start;
      const double t = double(i) / fs;
      // Phase is the integral of a linear glide, computed from i alone, so a window can begin in
      // the middle of a tone. From 400 to 480 Hz over 0.5 s it ends at 200 + 20 = 220 cycles, the
      // average 440 Hz times 0.5 s.
      const double phase = 2.0 * kPi * (n.freq * t + (f1 - n.freq) * t * t / (2.0 * lenSec));
      const double s1 = detSin(phase), c1 = detCos(phase);
      const double v = s1 + n.h2 * (2.0 * s1 * c1) + n.h3 * (s1 * (3.0 - 4.0 * s1 * s1));
      out[size_t(j - m0)] += float(v) * n.amp * envelope(i, n.length, attack, 1.0, release);
    }
    return;
  }
  // Band-passed noise; the filter runs from the note's start so any window gives the same samples.
  const double w0 = 2.0 * kPi * n.freq / fs;
  const double alpha = detSin(w0) / (2.0 * n.q);
  const double a0 = 1.0 + alpha;
  // Band-pass biquad with unit gain at the centre. Its b1 is zero, which is why the loop has no x1
  // term in y.
  const double b0 = alpha / a0, b2 = -alpha / a0;
  const double a1 = -2.0 * detCos(w0) / a0, a2 = (1.0 - alpha) / a0;
  // A narrow band keeps little of the noise power, so this gain makes up for it. The cap of 8
  // takes effect once the band is narrower than 1/64 of half the master rate.
  const double bandGain = std::min(8.0, std::sqrt((fs / 2.0) / (n.freq / n.q)));
  const bool click = n.kind == NoteKind::Click;
  const double attack = (click ? 0.0005 : 0.004) * fs;
  const double tau = double(n.length) / (click ? 4.0 : 3.0);
  const double release = std::min(0.004 * fs, double(n.length) / 4.0);
  Prng rng(n.seed);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // exp(-i / tau) as a running product, restarted exactly every 4096 samples.
  const double step = detExp(-1.0 / tau);
  double decay = 1.0;
  const int64_t stop = std::min(m1, end);
  for (int64_t j = n.start; j < stop; ++j) {
    const double x = rng.noiseSample();
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    const int64_t i = j - n.start;
    if (i % 4096 == 0) decay = detExp(-double(i) / tau);
    if (j >= m0) out[size_t(j - m0)] += float(y * bandGain) * n.amp * envelope(i, n.length, attack, decay, release);
    decay *= step;
  }
}

// Hashes the sample position instead of running a generator, so a single bed sample can be
// computed without those before it. The top 53 bits are scaled to the range -1 to 1.
float bedNoise(uint64_t seed, int64_t j) {
  const uint64_t h = splitmixFinal(mixSeed(seed ^ 0x5BEDull, uint64_t(j)));
  return float(double(h >> 11) * (2.0 / 9007199254740992.0) - 1.0);
}

// The event at master samples [m0, m0 + count).
std::vector<float> renderMaster(const EventSpec& ev, int64_t m0, int64_t count) {
  std::vector<float> out(size_t(std::max<int64_t>(count, 0)), 0.0f);
  if (out.empty()) return out;
  // The bed averages two neighbours, so the one just before the window is needed; starting from
  // zero would make the first sample depend on where the window begins.
  float previous = bedNoise(ev.seed, m0 - 1);
  for (int64_t j = m0; j < m0 + count; ++j) {
    const float current = bedNoise(ev.seed, j);
    out[size_t(j - m0)] = kBedLevel * 0.5f * (current + previous);
    previous = current;
  }
  // A note that reaches m0 began less than kMaxNoteSamples earlier. Slots are added in rising
  // order, so a given sample sums the same notes in the same order in any window and matches to
  // the last bit.
  const int64_t firstSlot = floorDiv(m0 - kMaxNoteSamples, kSlotSamples);
  const int64_t lastSlot = floorDiv(m0 + count, kSlotSamples);
  for (int64_t s = firstSlot; s <= lastSlot; ++s)
    for (const Note& n : slotNotes(ev.seed, s)) renderNote(n, m0, out);
  if (ev.level != 1.0f)
    for (float& v : out) v *= ev.level;
  return out;
}

// Windowed-sinc interpolator from the master rate to outRate, tabulated at kPhases steps
// per master sample. Rates of 44.1 kHz and up share one kernel, so they carry the same band.
struct Kernel {
  static constexpr int kPhases = 256;
  int half = 0;  // taps on each side, in master samples
  std::vector<float> table;  // h(-half + s / kPhases), s = 0 .. 2 * half * kPhases (+1 guard)

  explicit Kernel(int outRate) {
    const double fm = kEventMasterRate;
    const double nyq = std::min(outRate / 2.0, fm / 2.0);
    // Keeps the band edge below the output's Nyquist limit. For an outRate of 16000, below the
    // master rate, the cutoff is 6880 Hz and the transition 960 Hz; the narrower transition also
    // makes the kernel longer.
    const double cutoff = std::min(18900.0, 0.86 * nyq);
    const double transition = 0.12 * std::min(nyq, 22050.0);
    half = int(std::ceil(5.5 * fm / transition / 2.0));
    // One entry for the far edge and one guard, because at() also reads the entry after the one it
    // lands on.
    const int n = 2 * half * kPhases + 2;
    table.resize(size_t(n));
    const double fc = cutoff / fm;  // cycles per master sample
    for (int s = 0; s < n; ++s) {
      const double x = -half + double(s) / kPhases;
      const double sinc = x == 0.0 ? 2.0 * fc : detSin(2.0 * kPi * fc * x) / (kPi * x);
      const double u = (x + half) / (2.0 * half);  // 0..1 over the window
      const double w = u < 0 || u > 1 ? 0.0
                                      : 0.42 - 0.5 * detCos(2.0 * kPi * u) + 0.08 * detCos(4.0 * kPi * u);
      table[size_t(s)] = float(sinc * w);
    }
  }

  // h(d) for d in [-half, half).
  float at(double d) const {
    const double p = (d + half) * kPhases;
    const int64_t i = int64_t(p);
    const float f = float(p - double(i));
    return table[size_t(i)] + f * (table[size_t(i) + 1] - table[size_t(i)]);
  }
};

}  // namespace

uint64_t Prng::next() {
  m_state += 0x9E3779B97F4A7C15ull;
  return splitmixFinal(m_state);
}

double Prng::uniform01() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

double Prng::uniform(double lo, double hi) { return lo + (hi - lo) * uniform01(); }

float Prng::noiseSample() { return float(uniform01() * 2.0 - 1.0); }

// A zero n returns without a draw, so the sequence does not move on.
uint32_t Prng::below(uint32_t n) { return n == 0 ? 0 : uint32_t(next() % n); }

// The first seed is hashed before b is mixed in, so the two arguments are not interchangeable. For
// a fixed a, different b always give different results, which keeps slots and channels apart.
uint64_t mixSeed(uint64_t a, uint64_t b) {
  return splitmixFinal(splitmixFinal(a + 0x9E3779B97F4A7C15ull) ^ (b * 0xD6E8FEB86659FD93ull + 1));
}

std::vector<float> noise(uint64_t seed, size_t count, float amplitude) {
  Prng rng(seed);
  std::vector<float> out(count);
  for (float& v : out) v = rng.noiseSample() * amplitude;
  return out;
}

std::vector<float> tone(double frequencyHz, int sampleRate, size_t count, float amplitude,
                        double phaseRadians) {
  std::vector<float> out(count);
  // An invalid rate gives count zeros, not an empty vector.
  if (sampleRate < 1) return out;
  const double w = 2.0 * kPi * frequencyHz / sampleRate;
  for (size_t i = 0; i < count; ++i) out[i] = amplitude * float(detSin(w * double(i) + phaseRadians));
  return out;
}

// Delays grow evenly while gains shrink by a fixed factor: 3, 0.02, 0.03, 0.5, 0.5 gives 0.5 at
// 0.02 s, 0.25 at 0.05 s and 0.125 at 0.08 s.
std::vector<Echo> simpleReverb(int count, double firstDelaySec, double spacingSec, float firstGain,
                               float decay) {
  std::vector<Echo> out;
  float g = firstGain;
  for (int i = 0; i < count; ++i) {
    out.push_back({firstDelaySec + spacingSec * i, g});
    g *= decay;
  }
  return out;
}

namespace {

// The event (with echoes) at outRate, mono, from startSec.
std::vector<float> renderEvent(const EventSpec& ev, double startSec, double durationSec, int outRate,
                               const std::vector<Echo>& echoes) {
  if (outRate < 1 || !(durationSec > 0)) return {};
  const size_t count = size_t(std::llround(durationSec * outRate));
  if (count == 0) return {};
  const Kernel kernel(outRate);
  const double fm = kEventMasterRate;
  const double x0 = startSec * fm;
  // Output sample n sits at master position x0 + n * a / b. For the usual rates b is small,
  // so the kernel rows for the b distinct fractions are tabulated once.
  const int64_t g = std::gcd(int64_t(kEventMasterRate), int64_t(outRate));
  const int64_t a = kEventMasterRate / g;
  const int64_t b = outRate / g;
  const int64_t base = int64_t(std::floor(x0));
  const double f0 = x0 - double(base);
  const int64_t first = base - kernel.half;
  const int64_t last = base + int64_t(count - 1) * a / b + 1 + kernel.half;

  int64_t maxDelay = 0;
  std::vector<std::pair<int64_t, float>> taps;
  for (const Echo& e : echoes) {
    // Written this way round so that NaN is skipped along with negative delays.
    if (!(e.delaySec >= 0)) continue;
    const int64_t d = std::llround(e.delaySec * fm);
    taps.push_back({d, e.gain});
    maxDelay = std::max(maxDelay, d);
  }
  // Starts maxDelay early, so echoes of sound from before the window are present and the index i +
  // maxDelay - d never falls below zero.
  const std::vector<float> dry = renderMaster(ev, first - maxDelay, last - first + 1 + maxDelay);
  std::vector<float> master(size_t(last - first + 1));
  for (size_t i = 0; i < master.size(); ++i) {
    float v = dry[i + size_t(maxDelay)];
    for (const auto& [d, gain] : taps) v += gain * dry[i + size_t(maxDelay - d)];
    master[i] = v;
  }

  std::vector<float> out(count);
  const int width = 2 * kernel.half;
  auto tapsAt = [&](double fr, float* row) {
    // row[t] weighs master sample i0 - half + 1 + t, at kernel distance fr + half - 1 - t.
    for (int t = 0; t < width; ++t) row[t] = kernel.at(fr + double(kernel.half - 1 - t));
  };
  auto place = [&](int64_t n, int64_t& i0, double& fr) {
    const int64_t num = n * a;
    fr = f0 + double(num % b) / double(b);
    i0 = base + num / b;
    // f0 and the step fraction are both below 1, but their sum may not be: 0.75 + 0.5 becomes 0.25
    // at the next master sample. The row table below wraps the same way and must keep the same
    // formula.
    if (fr >= 1.0) {
      fr -= 1.0;
      ++i0;
    }
  };
  std::vector<float> rows;
  // Limits the memory for ratios that do not reduce well; those compute their weights afresh for
  // each output sample, with the same values.
  if (b <= 2048) {
    rows.resize(size_t(b * width));
    for (int64_t rem = 0; rem < b; ++rem) {
      double fr = f0 + double(rem) / double(b);
      if (fr >= 1.0) fr -= 1.0;
      tapsAt(fr, &rows[size_t(rem * width)]);
    }
  }
  std::vector<float> scratch(static_cast<size_t>(width));
  for (size_t n = 0; n < count; ++n) {
    int64_t i0;
    double fr;
    place(int64_t(n), i0, fr);
    const float* row = scratch.data();
    if (!rows.empty()) {
      row = &rows[size_t((int64_t(n) * a % b) * width)];
    } else {
      tapsAt(fr, scratch.data());
    }
    const float* m = &master[size_t(i0 - kernel.half + 1 - first)];
    // Eight fixed partial sums: the compiler may run them side by side, and the order of
    // the additions is the same on every machine.
    float acc[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int t = 0;
    for (; t + 8 <= width; t += 8)
      for (int k = 0; k < 8; ++k) acc[k] += m[t + k] * row[t + k];
    for (; t < width; ++t) acc[0] += m[t] * row[t];
    out[n] = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  }
  return out;
}

}  // namespace

std::vector<float> eventSound(const EventSpec& event, double startSec, double durationSec, int sampleRate) {
  return renderEvent(event, startSec, durationSec, sampleRate, {});
}

std::vector<float> recordEvent(const RecorderSpec& r) {
  if (r.channels < 1) return {};
  const std::vector<float> mono = renderEvent(r.event, r.offsetSec, r.durationSec, r.sampleRate, r.echoes);
  const size_t ch = size_t(r.channels);
  std::vector<float> out(mono.size() * ch);
  for (size_t c = 0; c < ch; ++c) {
    // Channels carry the same event but separate noise. Each seed depends on the channel number
    // alone, so adding a channel leaves the earlier ones unchanged.
    Prng rng(mixSeed(r.noiseSeed, c));
    for (size_t i = 0; i < mono.size(); ++i) {
      float v = mono[i] * r.gain;
      if (r.noiseLevel != 0.0f) v += rng.noiseSample() * r.noiseLevel;
      out[i * ch + c] = v;
    }
  }
  return out;
}

float rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0.0f;
  double acc = 0.0;
  for (float v : samples) acc += double(v) * v;
  return float(std::sqrt(acc / double(samples.size())));
}

float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float v : samples) p = std::max(p, std::fabs(v));
  return p;
}

std::vector<float> channelOf(const std::vector<float>& interleaved, int channels, int c) {
  std::vector<float> out;
  if (channels < 1 || c < 0 || c >= channels) return out;
  // Integer division drops an incomplete last frame: 7 values in 2 channels give 3 frames.
  const size_t frames = interleaved.size() / size_t(channels);
  out.resize(frames);
  for (size_t i = 0; i < frames; ++i) out[i] = interleaved[i * size_t(channels) + size_t(c)];
  return out;
}

// Averages instead of summing, so identical channels keep their level.
std::vector<float> mixToMono(const std::vector<float>& interleaved, int channels) {
  std::vector<float> out;
  if (channels < 1) return out;
  const size_t frames = interleaved.size() / size_t(channels);
  out.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    double acc = 0.0;
    for (int c = 0; c < channels; ++c) acc += interleaved[i * size_t(channels) + size_t(c)];
    out[i] = float(acc / channels);
  }
  return out;
}

}  // namespace tarvelo::test
