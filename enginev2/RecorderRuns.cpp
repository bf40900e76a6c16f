/*
 * Closes up runs of audio-only files that lay end to end before sync, one audio track at a time.
 * applyContiguousRecorderRuns builds one RunState, orders a track's links by pre-sync anchor and
 * hands a pair that abutted then to one of three phases: anchored file, two mp3 files, or plain
 * continuity. The phases read current positions from the shared RunState and write their moves
 * back to it, so pairs must be taken in order: the second is measured from where the first was
 * left. The record filters decide from the match table which files sound has already placed.
 */
#include "enginev2/RecorderRuns.h"

#include <algorithm>
#include <cstdlib>

#include "classic/LinkClassifiers.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "enginev2/ReDivorizaPolicy.h"
#include "enginev2/RecorderRunState.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::recorder_runs {

namespace {

const MediaFile* fileOf(const MediaLink* link) { return link ? link->mediaFile : nullptr; }

// Case-sensitive, so the text must already be lower-cased, as lowerFileName returns it.
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

MediaLink* linkOf(const SynchroCache* cache) { return cache ? cache->link : nullptr; }

// The other link of a usable record of x, or nothing when x is not one of its sides.
bool partnerOf(const MatchTableRecord& record, const MediaLink* x, MediaLink*& partner)
{
    // Both caches must be set, even though x needs just one of them. The partner can still come
    // out null when its cache has no link, so callers test it before use.
    if (!record.cacheA || !record.cacheB || !x)
        return false;
    MediaLink* a = linkOf(record.cacheA);
    MediaLink* b = linkOf(record.cacheB);
    if (a == x)
        partner = b;
    else if (b == x)
        partner = a;
    else
        return false;
    return true;
}

// Both rates must pass: a grade of 0.80 with a refineRate of 0.78 is not strong.
bool strongSound(const MatchTableRecord& record)
{
    return record.valid && record.rates.grade >= 0.75f && record.rates.refineRate >= 0.79f;
}

// At least one long recorder without picture and at least two files with picture.
bool mixedScene(const std::map<MediaLink*, int64_t>& anchors)
{
    // Counts anchored links alone. A file with picture counts as a video even if it would also
    // pass the recorder test.
    int recorders = 0, videos = 0;
    for (const auto& entry : anchors) {
        const MediaFile* file = fileOf(entry.first);
        if (!file)
            continue;
        if (file->hasVideo)
            ++videos;
        else if (isRecorderLikeLink(entry.first))
            ++recorders;
    }
    return recorders >= 1 && videos >= 2;
}

}  // namespace

std::string lowerFileName(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file)
        return {};
    return classic::asciiLower(file->fileName);
}

bool isTrMicFile(const MediaLink* link) { return contains(lowerFileName(link), "_trmic"); }

bool isRunMember(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file || file->hasVideo)
        return false;
    const std::string name = lowerFileName(link);
    if (contains(name, "_trmic"))
        return true;
    // The length test binds these two names alone; a "_trmic" file has already been accepted at
    // any length.
    return (contains(name, "_tr1") || contains(name, "_trlr")) && file->durationSeconds >= 3600.0;
}

bool hasMp3Extension(const MediaLink* link)
{
    const std::string name = lowerFileName(link);
    // The last dot decides, so "take.mp3.wav" is not an mp3 file.
    const size_t dot = name.rfind('.');
    // A leading dot is a hidden file's name, not an extension.
    return dot != std::string::npos && dot != 0 && name.compare(dot, std::string::npos, ".mp3") == 0;
}

bool isWalkMember(const MediaLink* link)
{
    const MediaFile* file = fileOf(link);
    if (!file)
        return false;
    // The name is tested before the picture here, so a "_trmic" file with video is accepted,
    // whereas isRunMember turns it away.
    const std::string name = lowerFileName(link);
    if (contains(name, "_trmic"))
        return true;
    return !file->hasVideo && file->durationSeconds >= 1800.0 && (contains(name, "_tr1") || contains(name, "_trlr"));
}

// records and anchors are kept by reference and must outlive the state. links and trackIds are
// built once, before the pass moves anything.
RunState::RunState(Sequence* sequence_, int quality_, const std::vector<MatchTableRecord>& records_,
                   const std::map<MediaLink*, int64_t>& anchors_, int hop_, double fps_, double rate_,
                   bool pileAnchored_)
    : sequence(sequence_),
      quality(quality_),
      records(records_),
      anchors(anchors_),
      hop(hop_),
      fps(fps_),
      rate(rate_),
      pileAnchored(pileAnchored_),
      links(buildLinkClips(sequence_)),
      trackIds(buildLinkToTrackId(sequence_)),
      primaryMp3Bed(findPrimaryMp3Bed(anchors_)),
      mixedRecorderScene(mixedScene(anchors_))
{
}

std::optional<int64_t> RunState::anchorOf(const MediaLink* link) const
{
    // The map is keyed by non-const pointers; the cast serves the lookup and the link is not
    // modified.
    const auto it = anchors.find(const_cast<MediaLink*>(link));
    if (it == anchors.end())
        return std::nullopt;
    return it->second;
}

Move RunState::moveLink(MediaLink* link, int64_t delta, bool force, bool seat)
{
    if (!link || links.of(link).empty())
        return Move::NoClips;
    // Tested before anything is written, so a refused move leaves both position and sync state as
    // they were.
    if (!force && links.locked(link))
        return Move::Locked;
    if (delta != 0) {
        links.shift(link, delta);
        changed = true;
    }
    // Seating counts as a change even with a delta of 0, because the sync state is written. A zero
    // delta without a seat returns Done and leaves `changed` alone.
    if (seat) {
        markLinkSynced(links, link);
        changed = true;
    }
    return Move::Done;
}

bool RunState::hasStrongMp3Record(const MediaLink* x) const
{
    for (const MatchTableRecord& record : records) {
        MediaLink* partner = nullptr;
        if (!partnerOf(record, x, partner) || !partner)
            continue;
        // Stricter on refineRate than strongSound, but blind to grade: 0.92 with an overlap of 40
        // passes, with 39 it fails. A partner from the same initial track does not count.
        if (record.valid && record.rates.refineRate >= 0.9f && record.rates.overlap >= 40 &&
            hasMp3Extension(partner) && !sameInitialTrack(x, partner, trackIds))
            return true;
    }
    return false;
}

bool RunState::hasStrongVideoRecord(const MediaLink* x) const
{
    for (const MatchTableRecord& record : records) {
        MediaLink* partner = nullptr;
        if (!partnerOf(record, x, partner))
            continue;
        const MediaFile* file = fileOf(partner);
        if (strongSound(record) && file && file->hasVideo)
            return true;
    }
    return false;
}

LinkSet RunState::islandPartners(const MediaLink* x) const
{
    // Direct partners alone, not the partners of partners. x is not added for itself, so a caller
    // that moves the island inserts it first.
    LinkSet partners;
    for (const MatchTableRecord& record : records) {
        MediaLink* partner = nullptr;
        if (partnerOf(record, x, partner) && partner && strongSound(record))
            partners.insert(partner);
    }
    return partners;
}

MediaLink* RunState::findTrMicMate(const MediaLink* x) const
{
    MediaLink* mate = nullptr;
    double best = -1.0;
    for (const MatchTableRecord& record : records) {
        MediaLink* partner = nullptr;
        if (!partnerOf(record, x, partner))
            continue;
        const MediaLink* a = linkOf(record.cacheA);
        const MediaLink* b = linkOf(record.cacheB);
        // A record of a link against itself would make x its own mate.
        if (!a || !b || a == b)
            continue;
        if (!record.valid || !(record.rates.refineRate >= 0.85f) || record.rates.overlap < 40)
            continue;
        const MediaFile* file = fileOf(partner);
        if (!file || file->hasVideo || !isTrMicFile(partner) || sameInitialTrack(x, partner, trackIds))
            continue;
        // Overlap adds up to 1.0 and is full at 300, so it can outweigh the rate: 0.90 with
        // overlap 150 scores 1.40, while 0.86 with overlap 300 scores 1.86. On a tie the earlier
        // record stays.
        const double score = record.rates.refineRate + std::min(1.0, record.rates.overlap / 300.0);
        if (score > best) {
            best = score;
            mate = partner;
        }
    }
    return mate;
}

bool RunState::isAnchored(const MediaLink* x) const
{
    return (isTrMicFile(x) && hasStrongMp3Record(x)) || hasStrongVideoRecord(x);
}

}  // namespace engine_v2::recorder_runs

namespace engine_v2 {

using recorder_runs::RunState;

namespace {

// Audio-only links of one track that have an initial anchor, each once, by anchor (media-file
// order among equal anchors).
std::vector<MediaLink*> runLinksOf(const Track& track, const RunState& state)
{
    std::vector<MediaLink*> run;
    for (const Clip* clip : track.clips) {
        MediaLink* link = clip ? clip->mediaLink : nullptr;
        if (!link || !link->mediaFile || link->mediaFile->hasVideo || !state.anchorOf(link))
            continue;
        // A link cut into several clips appears on the track more than once but must form one run
        // entry, or it would be paired with itself.
        if (std::find(run.begin(), run.end(), link) == run.end())
            run.push_back(link);
    }
    // Sorted by pre-sync anchors, not current positions, so the run keeps its recorded order
    // wherever sync has put the files.
    std::stable_sort(run.begin(), run.end(), [&](const MediaLink* a, const MediaLink* b) {
        const int64_t anchorA = *state.anchorOf(a), anchorB = *state.anchorOf(b);
        if (anchorA != anchorB)
            return anchorA < anchorB;
        return MediaLinkOrder()(a, b);
    });
    return run;
}

}  // namespace

bool applyContiguousRecorderRuns(Sequence* sequence, int quality, const std::vector<MatchTableRecord>& records,
                                 const std::map<MediaLink*, int64_t>& anchors, int hop, double fps, double rate,
                                 bool pileAnchored)
{
    if (!sequence || quality < 2)
        return false;
    RunState state(sequence, quality, records, anchors, hop, fps, rate, pileAnchored);

    for (auto& track : sequence->audioTracks) {
        if (!track)
            continue;
        const std::vector<MediaLink*> run = runLinksOf(*track, state);
        for (size_t i = 1; i < run.size(); ++i) {
            MediaLink* prev = run[i - 1];
            MediaLink* cur = run[i];
            const auto prevAnchor = state.anchorOf(prev);
            const auto curAnchor = state.anchorOf(cur);
            if (!prevAnchor || !curAnchor || !state.hasOrigin(prev) || !state.hasOrigin(cur) || !prev->mediaFile)
                continue;
            const int64_t prevDur = prev->mediaFile->durationFrames;
            // Abutment is judged before sync: with prev at 1000 and 5000 frames long, cur at 6008
            // gives a gap of 5008 and passes, at 6013 it is 13 frames off and is skipped. Equal
            // anchors give a gap of 0 and are skipped too.
            const int64_t gap = *curAnchor - *prevAnchor;
            if (prevDur <= 0 || gap <= 0 || std::llabs(gap - prevDur) > 12)
                continue;

            // A file placed by sound keeps its place; the run before it is restored instead.
            if (recorder_runs::isRunMember(cur) && state.isAnchored(cur)) {
                // Takes the whole run and an index, since it walks back over earlier files and not
                // just over prev.
                state.anchoredPair(run, i);
                continue;
            }
            // prev's end as it stands now, including any move made for an earlier pair: a
            // 5000-frame file now at 1200 gives 6200.
            const int64_t t0 = state.origin(prev) + prevDur;
            const bool prevMp3 = recorder_runs::hasMp3Extension(prev);
            const bool curMp3 = recorder_runs::hasMp3Extension(cur);
            if (prevMp3 && curMp3)
                state.consecutiveMp3Pair(prev, cur);
            else
                state.continuityRule(prev, cur, t0);
        }
    }

    // Sorting waits until all tracks are done, because the loops above still iterate over the clip
    // lists.
    if (state.changed)
        resortTracks(sequence);
    return state.changed;
}

}  // namespace engine_v2
