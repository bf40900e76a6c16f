/*
 * Reads one media link's audio in chunks and reduces each hop to a 32-bit word that records which
 * frequency bands are louder than the band below them, while a parallel scan collects silent
 * stretches. formFragment() drives it all: init() builds the band edges and the FFT, then each
 * chunk feeds the mute scan, the sample buffer and the frame loop, and the results land in the
 * cache. Every window is shifted by a jitter drawn from a source chosen per fingerprint. Replay
 * values and the process generator are shared between fingerprints under mutexes; buffers and
 * frame counters are members, so one object forms one fingerprint at a time.
 */
#include "synchro/SynchroFragmentFormer.h"

#include "rules/RulesRandom.h"

// Words must not depend on the compiler fusing multiply-adds.
#if defined(__GNUC__) && !defined(__clang__) && defined(__FMA__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/FormerDiagnostics.h"
#include "synchro/MediaReader.h"
#include "synchro/PeakFile.h"
#include "synchro/SynchroCache.h"

namespace {

using Clock = std::chrono::steady_clock;

// Appends to text without clearing it first. After a read error the result is false, but the bytes
// read so far stay in text.
bool readWholeFile(const char* path, std::string& text)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

long long elapsedMs(Clock::duration d)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The name seeds the filename jitter and is the basis of the replay and form-span lookups, so two
// media files with the same name get the same filename jitter. It is empty if any link in the
// chain is null.
std::string fileNameOf(const SynchroCache* cache)
{
    if (!cache || !cache->link || !cache->link->mediaFile)
        return {};
    return cache->link->mediaFile->fileName;
}

// Streaming mute detection over blocks of fftSize samples aligned to the session's first sample.
struct MuteScan {
    int blockSize = 2048;
    float threshold = 0.001f;
    // Samples gathered in the current block, not the number of blocks; it returns to 0 at each
    // block end.
    int64_t blockCount = 0;
    float blockMax = 0.0f;
    int64_t blockStart = 0;
    bool inRun = false;
    int64_t runStart = 0;

    // All state carries over between calls, so the spans do not depend on how the audio is cut
    // into reads. A block is muted when its peak stays below the threshold, and one louder sample
    // is enough to make it audible.
    void feed(const float* x, size_t n, std::vector<SpanT<int>>& spans)
    {
        for (size_t i = 0; i < n; ++i) {
            const float a = std::fabs(x[i]);
            if (a > blockMax)
                blockMax = a;
            if (++blockCount == blockSize) {
                const bool muted = blockMax < threshold;
                if (muted && !inRun) {
                    inRun = true;
                    runStart = blockStart;
                } else if (!muted && inRun) {
                    // blockStart still points at the block just completed, so the span ends where
                    // the audible block begins. With 2048-sample blocks, two silent ones followed
                    // by a loud one give the span 0 to 4096.
                    spans.push_back({static_cast<int>(runStart), static_cast<int>(blockStart)});
                    inRun = false;
                }
                blockStart += blockSize;
                blockCount = 0;
                blockMax = 0.0f;
            }
        }
    }

    // Judges the incomplete last block on the samples it has and closes an open run. With 5000
    // samples and a run open since 0, a quiet tail of 904 samples gives 0 to 5000, while a loud
    // one gives 0 to 4096. Without this call a run reaching the end of the audio would be lost.
    void finish(int64_t total, std::vector<SpanT<int>>& spans)
    {
        if (blockCount > 0) {
            if (blockMax < threshold)
                spans.push_back({static_cast<int>(inRun ? runStart : blockStart), static_cast<int>(total)});
            else if (inRun)
                spans.push_back({static_cast<int>(runStart), static_cast<int>(blockStart)});
        } else if (inRun) {
            spans.push_back({static_cast<int>(runStart), static_cast<int>(total)});
        }
        inRun = false;
    }
};


// The process random generator is the one the rules engine's rough matching draws from
// (platform-independent sequence, guarded inside); it is seeded at most once per process.
std::mutex s_randSeedMutex;
// Guarded by s_randSeedMutex. synchroRestartProcessRandom() clears it, so a seed can apply once
// more after each restart.
bool s_randSeeded = false;

// The mask keeps draws in 0 to 32767, the same range as the filename generator, so both pass
// through synchroJitterOf() alike.
int processRandomDraw()
{
    return rules::rulesRand() & 0x7FFF;
}

// The first caller's seed wins; later calls return without looking at theirs, so fingerprints
// continue one common sequence instead of each restarting it.
void seedProcessRandomOnce(const char* seed)
{
    std::lock_guard<std::mutex> lock(s_randSeedMutex);
    if (s_randSeeded)
        return;
    s_randSeeded = true;
    rules::rulesSrand(static_cast<uint32_t>(leadingInt(seed)));
}

// Loads the replay values (and the replay map) on the first call of the process.
void ensureJitterReplayLoaded(const char* replayPath)
{
    JitterReplayState& state = jitterReplayState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.loaded)
        return;
    // Set before the file is read, so a failed load is not retried. The values then stay empty,
    // and JitterSource passes over replay.
    state.loaded = true;
    state.values.clear();
    state.startByKey.clear();
    state.sharedCursor = 0;
    std::string text;
    if (readWholeFile(replayPath, text))
        state.values = parseJitterReplay(text);
    if (state.values.empty())
        Log::warn("[FP] jitter replay file unreadable or without values: %s (filename jitter kept)", replayPath);
    if (const char* skip = std::getenv("TARVELO_JITTER_REPLAY_SKIP")) {
        const long long v = std::atoll(skip);
        // Zero, negative or non-numeric skips leave the cursor at the start. A skip beyond the
        // list is clamped to its size, which leaves nothing to replay.
        if (v > 0)
            state.sharedCursor = std::min<uint64_t>(static_cast<uint64_t>(v), state.values.size());
    }
    if (const char* mapPath = std::getenv("TARVELO_JITTER_REPLAY_MAP")) {
        std::string mapText;
        if (readWholeFile(mapPath, mapText))
            parseJitterReplayMap(mapText, state.startByKey);
        else
            Log::warn("[FP] jitter replay map unreadable: %s", mapPath);
        Log::info("[FP] jitter replay map loaded %zu entries from %s", state.startByKey.size(), mapPath);
    }
    Log::info("[FP] jitter replay loaded %zu values from %s (shared_skip=%zu)", state.values.size(), replayPath,
              static_cast<size_t>(state.sharedCursor));
}

// Where one fingerprint's jitter values come from.
struct JitterSource {
    enum Kind { Filename, Replay, ProcessRandom };
    Kind kind = Filename;
    SynchroFilenameJitter filename{std::string()};
    // A cursor of its own makes a file's jitter independent of the order in which files are
    // formed; with the shared cursor, each draw moves the position for the other fingerprints too.
    bool ownCursor = false; // replay from a cursor of this fingerprint, else the shared one
    uint64_t cursor = 0;

    // Replay comes first if it has values: without a map the shared cursor is used, with a map
    // only listed files replay. Failing that, the process generator is used if its variable is
    // set, and otherwise the filename generator.
    explicit JitterSource(const std::string& fileName)
        : filename(fileName)
    {
        const char* replay = std::getenv("TARVELO_JITTER_REPLAY");
        if (replay && *replay) {
            ensureJitterReplayLoaded(replay);
            JitterReplayState& state = jitterReplayState();
            std::lock_guard<std::mutex> lock(state.mutex);
            if (!state.values.empty()) {
                if (state.startByKey.empty()) {
                    kind = Replay;
                    return;
                }
                auto it = state.startByKey.find(replayKey(fileName));
                if (it != state.startByKey.end()) {
                    kind = Replay;
                    ownCursor = true;
                    cursor = std::min<uint64_t>(it->second, state.values.size());
                    Log::info("[FP] jitter replay map hit %s -> skip=%zu", fileName.c_str(), static_cast<size_t>(cursor));
                } else {
                    Log::info("[FP] jitter replay map miss %s -> filename LCG", fileName.c_str());
                }
                // Reached for map hits and misses alike. An unlisted file therefore keeps the
                // filename generator even when TARVELO_JITTER_GLOBAL_RAND is set.
                return;
            }
        }
        if (std::getenv("TARVELO_JITTER_GLOBAL_RAND")) {
            kind = ProcessRandom;
            if (const char* seed = std::getenv("TARVELO_JITTER_SEED"))
                seedProcessRandomOnce(seed);
        }
    }

    int draw()
    {
        switch (kind) {
        case Replay: {
            JitterReplayState& state = jitterReplayState();
            std::lock_guard<std::mutex> lock(state.mutex);
            // A reference, so that the increment below advances whichever cursor is in use. The
            // lock is needed for the shared one.
            uint64_t& c = ownCursor ? cursor : state.sharedCursor;
            if (c < state.values.size())
                return state.values[static_cast<size_t>(c++)];
            // An exhausted list yields raw 0, which is not a zero shift: for a range of 220,
            // synchroJitterOf() turns it into -110.
            return 0;
        }
        case ProcessRandom:
            return processRandomDraw();
        case Filename:
            break;
        }
        return filename.nextRaw();
    }
};

// The PCM dump: a uint32 count and the float samples, little-endian.
bool writePcmDump(const char* path, const std::vector<float>& samples)
{
    std::vector<unsigned char> bytes(4 + 4 * samples.size());
    const uint32_t count = static_cast<uint32_t>(samples.size());
    // Shifting the bytes out gives the same file on any host byte order: a count of 258 is stored
    // as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(count >> (8 * i));
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t u;
        // Copies the float's bit pattern; a pointer cast would break the aliasing rules.
        std::memcpy(&u, &samples[i], 4);
        for (int k = 0; k < 4; ++k)
            bytes[4 + 4 * i + static_cast<size_t>(k)] = static_cast<unsigned char>(u >> (8 * k));
    }
    return tarveloReplaceFile(path, bytes.data(), bytes.size());
}

} // namespace

void synchroRestartProcessRandom()
{
    // Flag and generator change under the lock that seedProcessRandomOnce() takes, so a seeding
    // cannot fall between the two.
    std::lock_guard<std::mutex> lock(s_randSeedMutex);
    s_randSeeded = false;
    rules::rulesSrand(1);
}

SynchroFilenameJitter::SynchroFilenameJitter(const std::string& fileName)
{
    // Only the low 32 bits of the hash are kept. The same name starts the same sequence in every
    // fingerprint, with 0 replaced by 1.
    state = static_cast<uint32_t>(tarveloHash64(fileName));
    if (state == 0)
        state = 1;
}

int SynchroFilenameJitter::nextRaw()
{
    // Unsigned wrap-around is part of the generator. From state 1 the next state is 1103527590,
    // whose bits 16 to 30 give 16838; for a range of 220 that becomes 118 - 110 = 8.
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

SynchroFragmentFormer::SynchroFragmentFormer(const SynchroFormerSettings& s, MediaReader& r)
    : settings(s)
    , reader(r)
{
}

SynchroFragmentFormer::~SynchroFragmentFormer() = default;

// Must run before any frame is formed, since the FFT engine and the band edges do not exist until
// then. It can be repeated: buffers and edges are rebuilt from the settings each time.
void SynchroFragmentFormer::init()
{
    // The mere presence of the variable selects the legacy mode, whatever its value. The flag
    // decides both how the edges are built and which spectrum elements fftBinMagnitude() reads, so
    // it has to be set before either.
    log2Bands = std::getenv("TARVELO_LEGACY_FINGERPRINT") == nullptr;
    frameBuffer.assign(settings.fftSize, 0.0f);
    spectrum.assign(settings.fftSize, 0.0f);
    fft = std::make_unique<FftRealEngine>(settings.fftSize);
    if (log2Bands)
        generateLogFrequencies();
    else
        generateDynamicLogFrequencies();
    if (std::getenv("TARVELO_TRACE_FINGERPRINT")) {
        std::string edges;
        for (size_t i = 0; i < bandEdges.size(); ++i) {
            if (i)
                edges += ',';
            edges += std::to_string(bandEdges[i]);
        }
        Log::info("[FP TRACE] mode=%s edges=%s", log2Bands ? "reDivoriza_v2" : "legacy_dynamic", edges.c_str());
    }
}

// Spaces the edges evenly in log2 of the frequency and rounds each to the nearest FFT bin. With
// the default settings 48 Hz lies at bin 8.92 and becomes 9, and the next edges are 10 and 12.
void SynchroFragmentFormer::generateLogFrequencies()
{
    const int n = std::max(settings.logBinCount, 0);
    bandEnergies.resize(static_cast<size_t>(n), 0.0f);
    bandEdges.resize(static_cast<size_t>(n) + 1);
    const double lo2 = std::log2(static_cast<double>(settings.freqLow));
    const double hi2 = std::log2(static_cast<double>(settings.freqHigh));
    const double nyq = settings.targetSampleRate * 0.5;
    const double bins = settings.fftHalfSize;
    bandEdges[0] = static_cast<int32_t>(std::lround(std::pow(2.0, 0.0 + lo2) / nyq * bins));
    // With no bands there is a single edge, and the division by n below must not be reached.
    if (n == 0)
        return;
    const float step = static_cast<float>((hi2 - lo2) / n);
    // The offset is summed in single precision. Computing it as i times the step, or in double,
    // could round an edge to another bin and so change the words.
    float acc = 0.0f + step;
    for (int i = 1; i <= n; ++i) {
        const int32_t v = static_cast<int32_t>(std::lround(std::pow(2.0, static_cast<double>(acc) + lo2) / nyq * bins));
        acc = acc + step;
        // Edges must rise strictly: one that would repeat or fall back is pushed one bin past its
        // predecessor, so every band holds at least one bin.
        bandEdges[i] = bandEdges[i - 1] < v ? v : bandEdges[i - 1] + 1;
    }
}

void SynchroFragmentFormer::generateDynamicLogFrequencies()
{
    const int n = std::max(settings.logBinCount, 0);
    bandEnergies.resize(static_cast<size_t>(n), 0.0f);
    bandEdges.resize(static_cast<size_t>(n) + 1);
    const double ratio =
        std::exp(std::log(static_cast<double>(settings.freqHigh) / static_cast<double>(settings.freqLow)) / n);
    const double s = static_cast<double>(settings.fftSize) / static_cast<double>(settings.targetSampleRate) *
                     static_cast<double>(settings.freqLow);
    // The start bin and the distance from it are truncated separately, and merging them would
    // change the edges. With the defaults the position is 8.92 and the first step 1.40, giving 8 +
    // 1 = 9, while truncating the sum 10.32 would give 10.
    const int32_t base = static_cast<int32_t>(std::trunc(s));
    bandEdges[0] = static_cast<int32_t>(std::trunc(0.0 * s)) + base;
    for (int i = 1; i <= n; ++i) {
        const int32_t v = static_cast<int32_t>(std::trunc((std::pow(ratio, i) - 1.0) * s)) + base;
        bandEdges[i] = bandEdges[i - 1] < v ? v : bandEdges[i - 1] + 1;
    }
}

void SynchroFragmentFormer::generateFrequencies()
{
    generateDynamicLogFrequencies();
}

// The two modes read different elements for the same bin: with 2048 elements, bin 3 comes from 6
// and 7 in log2 mode and from 3 and 2045 in legacy mode. Bins outside the spectrum count as 0, so
// callers need no bounds check.
float SynchroFragmentFormer::fftBinMagnitude(int bin) const
{
    const int m = static_cast<int>(spectrum.size());
    if (log2Bands) {
        const long i = 2L * bin;
        if (i >= 0 && i + 1 < m) {
            const float a = spectrum[static_cast<size_t>(i)];
            const float b = spectrum[static_cast<size_t>(i) + 1];
            const float a2 = a * a;
            const float b2 = b * b;
            return std::sqrt(a2 + b2);
        }
        return 0.0f;
    }
    const int h = m / 2;
    if (bin < 0 || bin > h)
        return 0.0f;
    // These two bins have one element each. The pair formula would read past the end for bin 0 and
    // count the middle element twice.
    if (bin == 0 || bin == h)
        return std::fabs(spectrum[static_cast<size_t>(bin)]);
    const float a = spectrum[static_cast<size_t>(bin)];
    const float b = spectrum[static_cast<size_t>(m - bin)];
    const float a2 = a * a;
    const float b2 = b * b;
    return std::sqrt(a2 + b2);
}

// Each band gets the mean magnitude of its bins, upper edge excluded, so a wide band does not look
// louder merely for holding more bins. Edges 9, 10 and 12 give one band from bin 9 and one
// averaging bins 10 and 11.
void SynchroFragmentFormer::extractLogBins()
{
    const int n = static_cast<int>(bandEnergies.size());
    std::fill(bandEnergies.begin(), bandEnergies.end(), 0.0f);
    for (int b = 0; b < n; ++b) {
        const int lo = bandEdges[static_cast<size_t>(b)];
        const int hi = bandEdges[static_cast<size_t>(b) + 1];
        const int last = hi > lo ? hi : lo + 1;
        const int count = hi > lo ? hi - lo : 1;
        float sum = 0.0f;
        for (int k = lo; k < last; ++k)
            sum += fftBinMagnitude(k);
        bandEnergies[static_cast<size_t>(b)] = sum / static_cast<float>(count);
    }
}

// Bit i is set when band i is strictly louder than band i - 1. Bit 0 has no lower neighbour and
// instead tells whether any band above the first is non-zero, so a steadily falling spectrum
// yields 1 and pure silence 0. Energies 3, 5, 5, 0 set bits 1 and 0, giving 3.
void SynchroFragmentFormer::convertLogBinsToBits(int& bits)
{
    const int n = static_cast<int>(bandEnergies.size());
    uint32_t word = 0;
    if (n >= 2) {
        int zeros = 0;
        for (int i = 1; i < n; ++i) {
            // Up to 32 bands each have a bit of their own; beyond that the index wraps and band 32
            // would share bit 0.
            if (bandEnergies[static_cast<size_t>(i)] > bandEnergies[static_cast<size_t>(i) - 1])
                word |= 1u << (i % 32);
            if (bandEnergies[static_cast<size_t>(i)] == 0.0f)
                ++zeros;
        }
        if (zeros != n - 1)
            word |= 1u;
    }
    bits = static_cast<int>(word);
}

// Scans what the samples member holds at the time, so positions count from that buffer's first
// element. formFragment() runs its own scan over the reads because it trims the buffer as it goes.
// A negative count is treated as 0.
void SynchroFragmentFormer::detectMutedAudioSpans(SynchroCache* cache, int count)
{
    if (!cache)
        return;
    cache->mutedSpans.clear();
    MuteScan scan;
    scan.blockSize = std::max<int>(settings.fftSize, 1);
    scan.threshold = settings.muteThreshold;
    const size_t n = std::min(samples.size(), static_cast<size_t>(std::max(count, 0)));
    scan.feed(samples.data(), n, cache->mutedSpans);
    scan.finish(static_cast<int64_t>(n), cache->mutedSpans);
}

bool SynchroFragmentFormer::computeFragmentFromPackets(SynchroCache* cache, SpanT<int> span)
{
    return formFragment(cache, span);
}

// False is returned for a null cache or link, a session that does not open, a failed read, or
// audio that yields no samples or no words. Words and muted spans may be partly filled by then, so
// only a true result makes them usable.
bool SynchroFragmentFormer::formFragment(SynchroCache* cache, SpanT<int> span)
{
    if (!cache || !cache->link)
        return false;
    const Clock::time_point started = Clock::now();
    const std::string name = fileNameOf(cache);
    JitterSource jitter(name);

    init();
    cache->mutedSpans.clear();

    // Span-restricted forming: only frames inside the listed spans get words, the rest stay 0.
    ensureFormAbsSpansLoaded();
    std::vector<AbsSpan> formSpans;
    int32_t spansEnd = 0;
    {
        FormAbsSpansState& table = formAbsSpansState();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.spansByKey.find(replayKey(name));
        if (it != table.spansByKey.end() && !it->second.empty()) {
            // Copied so that the table's lock is released before the long forming loop.
            formSpans = it->second;
            for (const AbsSpan& a : formSpans)
                spansEnd = std::max(spansEnd, a.end);
            Log::info("[FP] form abs-spans %s abs_end=%d segs=%zu (gaps skip jitter)", name.c_str(), spansEnd,
                      formSpans.size());
        }
    }
    const bool spanMode = !formSpans.empty();
    if (spanMode)
        cache->words.assign(static_cast<size_t>(spansEnd), 0u);
    else
        cache->words.clear();

    const int N = settings.fftSize;
    const int H = settings.hopSize;
    // Large enough for a window plus a hop and at least 20 seconds of audio: 220500 samples with
    // the defaults. The size also affects the words, because windows near the end of each read are
    // clamped to it.
    const int64_t chunk = std::max<int64_t>({static_cast<int64_t>(H) + N + 1, 32768,
                                             static_cast<int64_t>(settings.targetSampleRate) * 20});
    std::vector<float> readBuffer;
    readBuffer.reserve(static_cast<size_t>(chunk));

    const char* dumpPath = std::getenv("TARVELO_DUMP_PCM");
    std::vector<float> dump;
    if (dumpPath && static_cast<int64_t>(span.end) - span.start > 0)
        dump.reserve(static_cast<size_t>(static_cast<int64_t>(span.end) - span.start));

    nextFrame = 0;
    // Frame f nominally ends at N + f * H, so with the defaults frame 10 covers samples 2200 to
    // 4248 before jitter.
    nextWindowEnd = N;
    samples.clear();
    int64_t total = 0;
    int64_t base = 0;
    MuteScan mute;
    mute.blockSize = std::max(N, 1);
    mute.threshold = settings.muteThreshold;

    if (!reader.openReadingSession(cache->link, span, settings.targetSampleRate)) {
        Log::error("Cannot open reading session for fingerprinting (%s)", name.c_str());
        return false;
    }
    if (!spanMode) {
        if (const MediaFile* mf = cache->link->mediaFile) {
            if (mf->durationSeconds > 0 && H > 0) {
                const double frames = mf->durationSeconds * settings.targetSampleRate / H;
                // The duration only sizes a reservation. The upper limit keeps an absurd value
                // from requesting a huge allocation.
                if (frames > 0 && frames < (1u << 28))
                    cache->words.reserve(static_cast<size_t>(frames) + 16);
            }
        }
    }

    const bool trace = std::getenv("TARVELO_TRACE_FINGERPRINT") != nullptr;
    int traceFrames = 8;
    if (const char* f = std::getenv("TARVELO_TRACE_FINGERPRINT_FRAMES"))
        traceFrames = std::max(leadingInt(f), 0);

    // Each interval is truncated to whole milliseconds before it is summed.
    long long readTime = 0, fftTime = 0, muteTime = 0;

    // Forms every frame whose window can be placed now; the window end is clamped to the read
    // head, so frames past it are formed on the window that ends there.
    auto formFrames = [&]() {
        if (H < 1)
            return;
        const bool noJitter = std::getenv("TARVELO_NO_JITTER") != nullptr;
        int range = H;
        if (const char* r = std::getenv("TARVELO_JITTER_RANGE"))
            range = std::max(leadingInt(r), 1);
        // One frame per whole hop read, even where its nominal window reaches further. If the
        // first read brings 220500 samples, 1002 frames are due, and without jitter those from 993
        // on are clamped to end at 220500.
        int64_t limit = total / H;
        if (spanMode)
            limit = std::min<int64_t>(limit, spansEnd);
        while (nextFrame < limit) {
            if (spanMode) {
                bool inside = false;
                for (const AbsSpan& a : formSpans) {
                    // Stopping at the first span that starts later relies on the spans being
                    // sorted by start.
                    if (a.start > nextFrame)
                        break;
                    if (nextFrame < a.end) {
                        inside = true;
                        break;
                    }
                }
                if (!inside) {
                    // Gap frames advance both counters but draw no jitter, so the next listed
                    // frame takes the draw right after the last formed one.
                    ++nextFrame;
                    nextWindowEnd += H;
                    continue;
                }
            }
            const int j = noJitter ? 0 : synchroJitterOf(jitter.draw(), range);
            const int64_t end = std::clamp<int64_t>(static_cast<int64_t>(nextWindowEnd) + j, 0, total);
            const int64_t start = std::max<int64_t>(end - N, 0);
            // A window needs samples still held from base on, and at least N samples read in
            // total. A file of 1500 samples spans six hops but never passes this test with a 2048
            // window, and ends in the too-short warning below.
            if (start < base || start + N > total)
                break;
            const bool traced = trace && nextFrame < traceFrames;
            if (traced)
                Log::info("[FP TRACE] frame=%d end=%d jitter=%d start=%d hop=%d", nextFrame, static_cast<int>(end), j,
                          static_cast<int>(start), H);
            const float* src = samples.data() + (start - base);
            const size_t len = static_cast<size_t>(end - start);
            // A window pushed before the start of the audio is shorter than N. With a jitter of
            // -50, frame 0 holds samples 0 to 1998 and its last 50 places are zeroed, which also
            // clears what the previous frame left there.
            if (len < static_cast<size_t>(N))
                std::fill(frameBuffer.begin() + static_cast<std::ptrdiff_t>(len), frameBuffer.end(), 0.0f);
            std::memcpy(frameBuffer.data(), src, len * sizeof(float));
            fft->forward(frameBuffer.data(), spectrum.data());
            extractLogBins();
            int bits = 0;
            convertLogBinsToBits(bits);
            if (!spanMode)
                cache->words.push_back(static_cast<uint32_t>(bits));
            else if (static_cast<size_t>(nextFrame) < cache->words.size())
                cache->words[static_cast<size_t>(nextFrame)] = static_cast<uint32_t>(bits);
            if (traced)
                Log::info("[FP TRACE] frame=%d bits=0x%08x", nextFrame, static_cast<unsigned>(bits));
            // Both counters move together here and in the gap branch; otherwise words and window
            // positions would drift apart.
            ++nextFrame;
            nextWindowEnd += H;
        }
    };

    for (;;) {
        const Clock::time_point r0 = Clock::now();
        // A negative result is an error, 0 is the end of the audio, and a positive one is the
        // number of samples delivered, which may be less than asked for.
        const int n = reader.readToBuffer(readBuffer, static_cast<int>(chunk));
        readTime += elapsedMs(Clock::now() - r0);
        if (n < 0) {
            Log::error("Fingerprint read failed for %s", name.c_str());
            reader.closeReadingSession();
            return false;
        }
        if (n == 0) {
            reader.closeReadingSession();
            if (dumpPath && !dump.empty()) {
                if (!writePcmDump(dumpPath, dump))
                    Log::warn("[PCM DUMP] cannot write %s", dumpPath);
                Log::info("[PCM DUMP] %s samples=%u path=%s", name.c_str(), static_cast<unsigned>(dump.size()),
                          dumpPath);
            }
            if (total == 0) {
                Log::warn("No audio data for %s", name.c_str());
                return false;
            }
            const Clock::time_point f0 = Clock::now();
            formFrames();
            fftTime += elapsedMs(Clock::now() - f0);
            mute.finish(total, cache->mutedSpans);
            break;
        }
        const Clock::time_point m0 = Clock::now();
        // The total and the sample buffer must both include this read before formFrames() runs:
        // the first sets how many frames are due, the second is what they are cut from.
        total += n;
        mute.feed(readBuffer.data(), static_cast<size_t>(n), cache->mutedSpans);
        samples.insert(samples.end(), readBuffer.begin(), readBuffer.begin() + n);
        if (dumpPath)
            dump.insert(dump.end(), readBuffer.begin(), readBuffer.begin() + n);
        muteTime += elapsedMs(Clock::now() - m0);

        const Clock::time_point f0 = Clock::now();
        formFrames();
        fftTime += elapsedMs(Clock::now() - f0);

        // Keeps one hop before the next nominal window start, so that a negative jitter of up to a
        // hop still finds its samples.
        const int64_t keep = std::max<int64_t>(static_cast<int64_t>(nextWindowEnd) - N - H, 0);
        // Trimming waits until more than a chunk can go, which spares moving the rest after every
        // read. With full default chunks nothing goes after the first read (220220), and after the
        // second 440660 samples are dropped.
        if (keep - base > chunk) {
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep - base));
            base = keep;
        }
    }

    if (cache->words.empty()) {
        Log::warn("Audio too short for FFT (%s: %d samples, %d frames expected)", name.c_str(),
                  static_cast<int>(total), H > 0 ? static_cast<int>(total / H) : 0);
        return false;
    }
    // Set only past every failure exit, so a forming that fails does not mark the cache as formed.
    cache->formed = true;
    Log::info("Formed fingerprint: %s \xE2\x86\x92 %d values", name.c_str(), static_cast<int>(cache->words.size()));
    Log::info("[FP TIMING] %s samples=%lld values=%lld read=%lldms fft=%lldms mute=%lldms total=%lldms", name.c_str(),
              static_cast<long long>(total), static_cast<long long>(cache->words.size()), readTime, fftTime,
              muteTime, elapsedMs(Clock::now() - started));
    return true;
}
