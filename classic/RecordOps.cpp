/*
 * Turns match records into frame shifts and back, compares them with the timeline, and moves the
 * clips of a link. A record's exact or coarse shift, corrected by the start offsets of its two
 * caches, becomes frames, and recordShift sets these against `linkAnchors`. The two movers write
 * different maps: shiftLinkClips carries `savedLinkOrigins` along, seatLinkAtOrigin updates
 * `linkOrigins`. Neither touches `linkAnchors`, so after a move recordShift still answers from the
 * old anchors until the caller refreshes them.
 */
#include "classic/RecordOps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "classic/MatchClipTable.h"
#include "classic/ReDivorizaLog.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace classic {

namespace {

constexpr int64_t kTwoHoursMs = 7'200'000;
// A seat closer than this to where the link already is is not worth moving it.
constexpr int64_t kMinSeatFrames = 3;

// Sample rate of the cache's media; the working rate when the media or its rate is unknown,
// so a file probed without an audio rate cannot divide by zero.
double mediaRateOf(const SynchroCache* cache, double rate)
{
    const MediaFile* file = cache->link ? cache->link->mediaFile : nullptr;
    if (file && file->audio.sampleRate > 0) return static_cast<double>(file->audio.sampleRate);
    // The rate is cut to a whole number, so a working rate below 1 becomes 0; rescaledOffset
    // checks for that before it divides.
    return static_cast<double>(static_cast<int32_t>(rate));
}

// The cache's start offset counted at the working rate.
double rescaledOffset(const SynchroCache* cache, double rate)
{
    const double mediaRate = mediaRateOf(cache, rate);
    if (mediaRate <= 0.0) return 0.0;
    // A padding of 48000 in 48 kHz media counts as 8000 at a working rate of 8000.
    return static_cast<double>(cache->initialPadding) * rate / mediaRate;
}

bool offsetsDiffer(const MatchTableRecord& record)
{
    return record.cacheA && record.cacheB && record.cacheA->initialPadding != record.cacheB->initialPadding;
}

// The start-offset correction, in samples, that the whole-frame shift adds: the trace log's
// sample shift of the record with its own shift zeroed, so both round the same way.
int64_t roundedOffsetTerm(const MatchTableRecord& record, double rate)
{
    if (!offsetsDiffer(record)) return 0;
    MatchTableRecord offsetsOnly = record;
    offsetsOnly.rates.precise = 0;
    offsetsOnly.rates.hasPrecise = 1;
    return ReDivorizaLog::shiftSamplesForRecord(offsetsOnly, 0, rate);
}

int32_t coarseShift(const MatchRates& rates)
{
    return rates.refineRate > 0.0f ? rates.refineShift : rates.roughShift;
}

bool linkHasLockedClip(const std::vector<Clip*>& clips, const MediaLink* link)
{
    return std::any_of(clips.begin(), clips.end(),
                       [link](const Clip* c) { return c && c->mediaLink == link && c->locked; });
}

// A link without an anchor counts as sitting at frame 0, so the orderings below mix it with links
// that really start there.
int64_t anchorOf(const ClassicAudioSyncState& state, MediaLink* link)
{
    const auto it = state.linkAnchors.find(link);
    return it == state.linkAnchors.end() ? 0 : it->second;
}

}  // namespace

int64_t shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate)
{
    return ReDivorizaLog::shiftFramesForRecord(record, hop, fps, rate);
}

double preciseShiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate)
{
    if (rate <= 0.0) return 0.0;
    const MatchRates& r = record.rates;
    // With hop 256 and a coarse shift of 100 this is 25600 samples, which at rate 8000 and 25 fps
    // comes out as 80 frames.
    double samples = r.hasPrecise ? static_cast<double>(r.precise)
                                  : static_cast<double>(hop) * static_cast<double>(coarseShift(r));
    if (offsetsDiffer(record)) samples += rescaledOffset(record.cacheB, rate) - rescaledOffset(record.cacheA, rate);
    return samples * fps / rate;
}

int64_t mediaStartTimeMs(const MediaFile* file)
{
    if (!file) return 0;
    if (file->containerCreationMs > 0) return file->containerCreationMs;
    // A last update at 1,000,000 ms and a duration of 12.5 s give 987,500. A duration longer than
    // the update time gives a negative start, which startTimesWithinTwoHours treats as unknown.
    if (file->sidecarLastUpdateMs >= 1 && file->durationSeconds > 0.0)
        return file->sidecarLastUpdateMs - std::llround(file->durationSeconds * 1000.0);
    return 0;
}

bool recordShift(const ClassicAudioSyncState& state, const MatchTableRecord& record, int64_t& delta)
{
    if (!record.cacheA || !record.cacheB) return false;
    MediaLink* a = record.cacheA->link;
    MediaLink* b = record.cacheB->link;
    if (!a || !b) return false;
    const auto anchorA = state.linkAnchors.find(a);
    const auto anchorB = state.linkAnchors.find(b);
    if (anchorA == state.linkAnchors.end() || anchorB == state.linkAnchors.end()) return false;
    // A shift of 50 with anchors 130 and 100 gives 20: a has to move 20 frames later, or b 20
    // earlier, for the timeline to agree.
    delta = shiftFramesForRecord(record, state.hop, state.fps, state.sampleRate) - anchorA->second + anchorB->second;
    return true;
}

void storeRecordFrameShift(const ClassicAudioSyncState& state, MatchTableRecord& record, int64_t frames)
{
    if (state.fps <= 0.0 || state.sampleRate <= 0.0) return;
    double samples = static_cast<double>(frames) * state.sampleRate / state.fps;
    // The offset term is added again when the shift is read, so it comes off here. At 25 fps and
    // rate 8000, 80 frames are 25600 samples; with an offset term of 400, 25200 are stored.
    samples -= static_cast<double>(roundedOffsetTerm(record, state.sampleRate));
    // Negative shifts round down, so that the shift read back never lands a sample late.
    const int64_t stored = samples >= 0.0 ? std::llround(samples) : static_cast<int64_t>(std::floor(samples));
    record.rates.precise = static_cast<int32_t>(stored);
    // The flag has to go with the value: a stored shift of 0 without it would make readers fall
    // back to the coarse shift.
    record.rates.hasPrecise = 1;
}

bool isVideoAudioRecord(const SynchroCache* a, const SynchroCache* b)
{
    if (!a || !b || !a->link || !b->link) return false;
    const MediaFile* fa = a->link->mediaFile;
    const MediaFile* fb = b->link->mediaFile;
    if (!fa || !fb) return false;
    return fa->hasVideo != fb->hasVideo;
}

// A link missing from the map matches nothing, so two links without a video track do not count as
// sharing one.
bool sameVideoTrack(const ClassicAudioSyncState& state, const MediaLink* a, const MediaLink* b)
{
    const auto ta = state.videoTrackOfLink.find(a);
    const auto tb = state.videoTrackOfLink.find(b);
    return ta != state.videoTrackOfLink.end() && tb != state.videoTrackOfLink.end() && ta->second == tb->second;
}

bool startTimesWithinTwoHours(const MediaLink* a, const MediaLink* b)
{
    if (!a || !b || !a->mediaFile || !b->mediaFile) return false;
    const int64_t ta = mediaStartTimeMs(a->mediaFile);
    const int64_t tb = mediaStartTimeMs(b->mediaFile);
    if (ta < 1 || tb < 1) return false;
    return std::llabs(ta - tb) <= kTwoHoursMs;
}

double linkDurationSeconds(const MediaLink* link, double fps, const std::vector<Clip*>* linkClips)
{
    if (!link || fps <= 0.0) return 0.0;
    // One clip decides, so a link cut into pieces reports the length of its first piece, not the
    // sum: 250 frames at 25 fps are 10 s.
    if (linkClips)
        for (const Clip* clip : *linkClips)
            if (clip && clip->length > 0) return static_cast<double>(clip->length) / fps;
    const MediaFile* file = link->mediaFile;
    if (!file) return 0.0;
    if (file->durationFrames >= 1) return static_cast<double>(file->durationFrames) / fps;
    return file->durationSeconds;
}

// Without a sequence, or without a clip of the link, the saved origin still moves by `delta`
// although the result is false.
bool shiftLinkClips(ClassicAudioSyncState& state, MediaLink* link, int64_t delta)
{
    if (!link) return false;
    const std::vector<Clip*> clips = state.sequence ? state.sequence->allClips() : std::vector<Clip*>{};
    bool moved = false;
    for (Clip* clip : clips) {
        if (!clip || clip->mediaLink != link) continue;
        clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->start) + delta);
        moved = moved || delta != 0;
    }
    const auto saved = state.savedLinkOrigins.find(link);
    if (saved != state.savedLinkOrigins.end()) saved->second += delta;
    return moved;
}

// The search ends at the first match, so a second link whose media has the same file name stays
// where it is.
bool shiftNamedMediaClips(ClassicAudioSyncState& state, const std::string& name, int64_t delta)
{
    if (!state.sequence) return false;
    for (Clip* clip : state.sequence->allClips()) {
        if (clip && clip->mediaLink && clip->mediaLink->mediaFile && clip->mediaLink->mediaFile->fileName == name)
            return shiftLinkClips(state, clip->mediaLink, delta);
    }
    return false;
}

bool seatLinkAtOrigin(ClassicAudioSyncState& state, MediaLink* link, int64_t target)
{
    const auto origin = state.linkOrigins.find(link);
    if (origin == state.linkOrigins.end() || std::llabs(origin->second - target) < kMinSeatFrames) return false;
    if (!state.sequence) return false;
    const std::vector<Clip*> clips = state.sequence->allClips();
    // The lock test comes before the first write, so a link is moved whole or not at all.
    if (linkHasLockedClip(clips, link)) return false;
    for (Clip* clip : clips) {
        if (!clip || clip->mediaLink != link) continue;
        clip->synced = true;
        clip->analysedNotSynced = false;
        // With target 1000, a clip whose in point is 40 starts at 1040, so pieces of one recording
        // keep their distances to each other.
        clip->start = static_cast<int32_t>(static_cast<int64_t>(clip->in) + target);
        clip->synchroCrossRatio = std::max(clip->synchroCrossRatio, 1.0f);
    }
    // The next call measures its distance from this origin; left at the old value, it would seat
    // the link again.
    origin->second = target;
    return true;
}

// The result may be another link object than the one passed in, since the file name alone decides.
MediaLink* linkByMediaName(const ClassicAudioSyncState& state, const MediaLink* link)
{
    if (!link || !link->mediaFile || state.mediaByName.empty()) return nullptr;
    const auto it = state.mediaByName.find(link->mediaFile->fileName);
    return it == state.mediaByName.end() ? nullptr : it->second;
}

bool mediaNameLess(const MediaLink* a, const MediaLink* b)
{
    const MediaFile* fa = a ? a->mediaFile : nullptr;
    const MediaFile* fb = b ? b->mediaFile : nullptr;
    // Links without media sort first and are equal among themselves, which keeps the ordering
    // strict as std::sort requires.
    if (!fa || !fb) return !fa && fb;
    return fa->fileName < fb->fileName;
}

bool anchorLess(const ClassicAudioSyncState& state, MediaLink* a, MediaLink* b)
{
    return anchorOf(state, a) < anchorOf(state, b);
}

bool anchorThenMediaIdLess(const ClassicAudioSyncState& state, MediaLink* a, MediaLink* b)
{
    const int64_t va = anchorOf(state, a), vb = anchorOf(state, b);
    if (va != vb) return va < vb;
    const auto idOf = [](const MediaLink* l) -> int64_t {
        // The -1 puts a link without media before those with non-negative ids when anchors are
        // equal.
        return l && l->mediaFile ? static_cast<int64_t>(l->mediaFile->id) : -1;
    };
    return idOf(a) < idOf(b);
}

}  // namespace classic
