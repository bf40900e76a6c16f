// The matching front half of the classic engines: from the checked project to a filled and
// refined match table. Members of the engine host, on the sync worker thread.

#include "classic/MatchingPipeline.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "classic/Comparator.h"
#include "classic/LinkClassifiers.h"
#include "classic/Matcher.h"
#include "classic/Placer.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

namespace {

const MediaFile* fileOf(const MediaLink* link)
{
    return link ? link->mediaFile : nullptr;
}

const char* nameOrQuestion(const SynchroCache* cache)
{
    const MediaFile* file = cache ? fileOf(cache->link) : nullptr;
    return file ? file->fileName.c_str() : "?";
}

Sequence* firstSequence(const Project* project)
{
    // The result can still be null for a project with sequences, when its first slot holds none,
    // so callers test the pointer itself.
    return project && !project->sequences.empty() ? project->sequences.front().get() : nullptr;
}

bool cancelled()
{
    return g_tarveloCancel.load();
}

// A clip's length of source as far as the timeline tells it.
int32_t effectiveSourceLength(const Clip* clip)
{
    // Without a stated source duration the larger of length and out stands in, since the source
    // must reach at least to the out point: a 50-frame clip cut from media frames 100 to 150 gives
    // 150.
    return clip->sourceDuration > 0 ? clip->sourceDuration : std::max(clip->length, clip->out);
}

// 1 for equal values, falling to 0 at a distance of `limit` or more.
double closeness(double difference, double limit)
{
    // The sign of the difference does not matter, so callers may subtract in either order. With a
    // limit of 30 minutes, starts 6 minutes apart give 1 - 6/30 = 0.8. The limit is the divisor
    // and must be above zero.
    return 1.0 - std::min(std::fabs(difference), limit) / limit;
}

bool isLongAudioOnly(const MediaFile* file)
{
    return file && !file->hasVideo && file->durationSeconds >= 300.0;
}

}  // namespace

namespace classic {

// Gathers the linked videos and the number of used video tracks from the first sequence, then
// tries the video-only rule before the recorder rule. The first rule is final: two video tracks
// without a recorder but with four videos give None at once.
AdaptiveScanGrid adaptiveScanGrid(int qualityLevel, const Project* project)
{
    if (qualityLevel != 4 || !project || project->sequences.empty())
        return AdaptiveScanGrid::None;
    const Sequence* sequence = firstSequence(project);

    // Links are gathered in first-seen order; only their count and durations matter here.
    std::vector<const MediaLink*> videoLinks;
    int videoTracks = 0;
    bool recorderPresent = false;
    if (sequence) {
        for (const auto& track : sequence->videoTracks) {
            if (!track)
                continue;
            bool hasClip = false;
            for (const Clip* clip : track->clips) {
                if (!clip)
                    continue;
                hasClip = true;
                if (clip->mediaLink
                    && std::find(videoLinks.begin(), videoLinks.end(), clip->mediaLink) == videoLinks.end())
                    videoLinks.push_back(clip->mediaLink);
            }
            // Tracks without clips do not count, so an empty third video track still leaves a
            // two-camera timeline.
            if (hasClip)
                ++videoTracks;
        }
        for (const Clip* clip : sequence->allClips())
            if (clip && isRecorderLike(clip->mediaLink))
                recorderPresent = true;
    }
    // The project's whole media list is used only when the video tracks show no linked clip;
    // otherwise videos that are not on the timeline stay out of the count.
    if (videoLinks.empty())
        for (const auto& link : project->mediaLinks)
            if (link && link->mediaFile && link->mediaFile->hasVideo)
                videoLinks.push_back(link.get());
    int recorders = 0;
    // Counted over the project's media, whether on the timeline or not, so the limit of three
    // recorders below can be met by files that no clip shows.
    for (const auto& link : project->mediaLinks)
        if (isRecorderLike(link.get()))
            ++recorders;
    recorderPresent = recorderPresent || recorders > 0;

    if (!recorderPresent && videoTracks == 2)
        return videoLinks.size() <= 3 ? AdaptiveScanGrid::DenseVideoOnly : AdaptiveScanGrid::None;
    if (recorderPresent && recorders >= 3 && videoLinks.size() >= 3) {
        double longest = 0.0;
        for (const MediaLink* link : videoLinks)
            if (const MediaFile* file = fileOf(link))
                longest = std::max(longest, file->durationSeconds);
        // A longest duration of 0 means that no video has a known length; the 30-minute limit
        // cannot be checked then and the answer is None.
        if (longest > 0.0 && longest <= 1800.0)
            return AdaptiveScanGrid::RecorderEvent;
    }
    return AdaptiveScanGrid::None;
}

// Scans the track with head as the first clip of a run and next as the index after its last.
// Followers are only noted in removed during the scan, so count and the indices stay valid until
// it ends. For example, clips at 0 and 100 with media ranges 0-100 and 100-250 become one clip
// with out 250 and length 250, and the second is removed.
int collapseSplitFragments(Track* track, const char* kind, int trackNumber, std::set<MediaLink*>& collapsedLinks,
                           std::set<MediaLink*>& longCollapsedLinks)
{
    if (!track || track->clips.size() < 2)
        return 0;
    const size_t count = track->clips.size();
    std::vector<size_t> removed;
    size_t i = 0;
    while (i < count) {
        Clip* head = track->clips[i];
        if (!head || !head->mediaLink) {
            ++i;
            continue;
        }
        int32_t runningOut = head->out;
        int32_t runningSource = effectiveSourceLength(head);
        // Only lengths the timeline states are compared: the fallback of an unknown length
        // grows with every piece and would keep razor-cut pieces apart.
        int32_t knownSource = head->sourceDuration;
        const Clip* previous = head;
        size_t next = i + 1;
        for (; next < count; ++next) {
            const Clip* follower = track->clips[next];
            if (!follower || follower->mediaLink != head->mediaLink)
                break;
            if (follower->sourceDuration > 0 && knownSource > 0 && follower->sourceDuration != knownSource)
                break;
            // Each piece is measured against the one before it, not against head, so the one-frame
            // tolerance applies afresh at every cut. The sum is 64-bit because start plus length
            // could exceed the range of int32_t.
            const int64_t previousEnd = int64_t(previous->start) + previous->length;
            if (std::llabs(int64_t(follower->start) - previousEnd) > 1)
                break;
            if (std::llabs(int64_t(follower->in) - previous->out) > 1)
                break;
            removed.push_back(next);
            runningOut = std::max(runningOut, follower->out);
            runningSource = std::max(runningSource, effectiveSourceLength(follower));
            // A head without a stated length takes over the first one a follower states; from then
            // on a piece stating a different length ends the run.
            if (knownSource <= 0)
                knownSource = follower->sourceDuration;
            previous = follower;
        }
        // A run of one clip is left as it is: it enters neither link set and keeps its own source
        // duration.
        if (next == i + 1) {
            ++i;
            continue;
        }
        head->out = runningOut;
        // The length comes from the joined media range and not from a sum of the pieces, which may
        // lie a frame apart: in 10 and out 260 give 250. The clamp keeps the result from going
        // negative or overflowing.
        head->length = static_cast<int32_t>(std::clamp<int64_t>(int64_t(runningOut) - head->in, 0, INT32_MAX));
        // When no piece states its source length, this stores the estimate of
        // effectiveSourceLength in the head clip.
        if (runningSource > 0)
            head->sourceDuration = runningSource;
        collapsedLinks.insert(head->mediaLink);
        if (std::max(head->length, runningSource) > 999)
            longCollapsedLinks.insert(head->mediaLink);
        i = next;
    }
    // The indices were noted in ascending order, so removing from the back leaves the smaller ones
    // still pointing at the right clips.
    for (size_t k = removed.size(); k-- > 0;)
        track->removeClip(static_cast<int>(removed[k]));
    const int collapsed = static_cast<int>(removed.size());
    if (collapsed != 0)
        Log::info("[PREP] collapsed %d split fragments on %s track %d", collapsed, kind, trackNumber);
    return collapsed;
}

// Each bonus needs its data on both files; a missing time, rate or duration adds nothing and takes
// nothing away. Two one-minute videos of one family on different tracks, with XML creation dates 6
// minutes apart and no other times, get 1.1 + 0.6 * 0.8 + 0.08 = 1.66.
double roughPairPriority(const MediaLink* a, const MediaLink* b, bool deprioritized)
{
    const std::string keyA = linkFamilyKey(a);
    const bool family = !keyA.empty() && keyA == linkFamilyKey(b);
    double priority = family ? (deprioritized ? 0.15 : 1.1) : (deprioritized ? -0.15 : 0.5);

    const MediaFile* fa = fileOf(a);
    const MediaFile* fb = fileOf(b);
    if (!fa || !fb)
        return priority;
    constexpr double kHalfHourMs = 1800000.0;
    // One side has video and the other has not, so this bonus and the one for equal kinds at the
    // end exclude each other.
    if ((isLongAudioOnly(fa) && fb->hasVideo) || (isLongAudioOnly(fb) && fa->hasVideo))
        priority += 0.45;
    if (fa->xmlCreationDateMs > 0 && fb->xmlCreationDateMs > 0)
        priority += 0.6 * closeness(static_cast<double>(fa->xmlCreationDateMs - fb->xmlCreationDateMs), kHalfHourMs);
    // Container times outrank the sidecar estimate: the second branch is reached only when at
    // least one of them is missing, so a pair cannot collect both bonuses.
    if (fa->containerCreationMs > 0 && fb->containerCreationMs > 0) {
        priority +=
            0.4 * closeness(static_cast<double>(fa->containerCreationMs - fb->containerCreationMs), kHalfHourMs);
    } else if (fa->sidecarLastUpdateMs > 0 && fb->sidecarLastUpdateMs > 0 && fa->durationSeconds > 0.0
               && fb->durationSeconds > 0.0) {
        // The sidecar is written when recording stops: its time less the duration is the start.
        const int64_t startA = fa->sidecarLastUpdateMs - std::llround(fa->durationSeconds * 1000.0);
        const int64_t startB = fb->sidecarLastUpdateMs - std::llround(fb->durationSeconds * 1000.0);
        // A difference of zero or less is no usable start time and earns no bonus.
        if (startA > 0 && startB > 0)
            priority += 0.28 * closeness(static_cast<double>(startA - startB), kHalfHourMs);
    }
    // A start without a rate cannot be turned into seconds.
    if (fa->timecodeStartFrames >= 0 && fb->timecodeStartFrames >= 0 && fa->timecodeFps > 0.0
        && fb->timecodeFps > 0.0) {
        const double secondsA = static_cast<double>(fa->timecodeStartFrames) / fa->timecodeFps;
        const double secondsB = static_cast<double>(fb->timecodeStartFrames) / fb->timecodeFps;
        // Seconds make clips of different frame rates comparable: 90000 frames at 25 fps and
        // 108000 at 30 fps are both 3600 s, which earns the full 0.5.
        priority += 0.5 * closeness(secondsA - secondsB, 1800.0);
    }
    const double shorter = std::min(fa->durationSeconds, fb->durationSeconds);
    // A duration of 0 on either side makes shorter 0, and the bonus for short clips is withheld.
    if (shorter > 0.0 && shorter < 30.0)
        priority += 0.12;
    if (fa->hasVideo == fb->hasVideo)
        priority += 0.08;
    return priority;
}

}  // namespace classic

// Runs the stages in a fixed order, dumping the state after each and then testing for a cancel.
// False means cancelled or that the media could not be opened; whatever earlier stages stored
// stays in place. Refining must follow rough matching, which creates the matcher it works on.
bool SynchroEngine::runMatchingPipeline()
{
    Log::info("Quality level: %d (fp hop=%d bins=%d, scan hop=%d bins=%d, threshold=%.3f)", settings.qualityLevel,
              formerSettings.hopSize, formerSettings.logBinCount, matcherSettings.scanHopSize,
              matcherSettings.compareBinCount, static_cast<double>(matcherSettings.roughMatchThreshold));
    Log::info("\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 SynchroEngine: matching pipeline (Engine V2 shared) "
              "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90");

    stageCounter = 0;
    dumpStageState("initial");
    if (cancelled())
        return false;

    verifyFilePaths();
    dumpStageState("verify_file_paths");
    if (cancelled())
        return false;

    if (!openAllMedia())
        return false;
    dumpStageState("open_all_media");
    if (cancelled())
        return false;

    switch (classic::adaptiveScanGrid(settings.qualityLevel, project)) {
    case classic::AdaptiveScanGrid::DenseVideoOnly:
        Log::info("[ADAPTIVE GRID] using dense video-only grid (scan hop=%d, bins=%d)", matcherSettings.scanHopSize,
                  matcherSettings.compareBinCount);
        break;
    case classic::AdaptiveScanGrid::RecorderEvent:
        Log::info("[ADAPTIVE GRID] using recorder event grid (scan hop=%d, bins=%d)", matcherSettings.scanHopSize,
                  matcherSettings.compareBinCount);
        break;
    case classic::AdaptiveScanGrid::None:
        break;
    }

    formSynchroCaches();
    dumpStageState("form_synchro_caches");
    if (cancelled())
        return false;

    updateSequence();
    dumpStageState("update_sequence");
    if (cancelled())
        return false;

    doRoughMatching();
    dumpStageState("do_rough_matching");
    if (cancelled())
        return false;

    doRefineMatching();
    dumpStageState("do_refine_matching");
    return !cancelled();
}

// Joins razor-cut clips in every sequence before the placer runs on it, so the placer works on
// whole clips. The two link sets gather over all tracks and sequences, which is why they are
// cleared once at the start and not per sequence.
void SynchroEngine::updateSequence()
{
    Log::info("Updating sequence placement...");
    collapsedSourceLinks.clear();
    longCollapsedSourceLinks.clear();
    placer = std::make_unique<Placer>(placerSettings);
    if (!project)
        return;
    for (const auto& sequence : project->sequences) {
        if (!sequence)
            continue;
        for (size_t t = 0; t < sequence->videoTracks.size(); ++t)
            classic::collapseSplitFragments(sequence->videoTracks[t].get(), "video", static_cast<int>(t),
                                            collapsedSourceLinks, longCollapsedSourceLinks);
        for (size_t t = 0; t < sequence->audioTracks.size(); ++t)
            classic::collapseSplitFragments(sequence->audioTracks[t].get(), "audio", static_cast<int>(t),
                                            collapsedSourceLinks, longCollapsedSourceLinks);
        placer->run(sequence.get());
    }
}

void SynchroEngine::doRoughMatching()
{
    Log::info("ROUGH MATCHING...");
    const Sequence* sequence = firstSequence(project);

    // From 24 caches on there are at least 276 pairs (24 * 23 / 2). One audio-only file of five
    // minutes or more in the first sequence switches coverage on for smaller projects too.
    bool coverage = caches.size() >= 24;
    if (!coverage && sequence)
        for (const Clip* clip : sequence->allClips())
            if (clip && isLongAudioOnly(fileOf(clip->mediaLink))) {
                coverage = true;
                break;
            }
    matcherSettings.prioritizeCoverage = coverage;

    // Replacing the matcher drops the queue, table and learned offsets of an earlier run.
    matcher = std::make_unique<Matcher>(matcherSettings, &formerSettings);

    // Track of each link: video tracks by number (the last one wins), audio tracks from 100 for
    // links on no earlier track. Only looked up, never walked.
    std::map<const MediaLink*, int> trackCode;
    if (sequence) {
        for (size_t t = 0; t < sequence->videoTracks.size(); ++t)
            if (const auto& track = sequence->videoTracks[t])
                for (const Clip* clip : track->clips)
                    if (clip && clip->mediaLink)
                        trackCode[clip->mediaLink] = static_cast<int>(t);
        for (size_t t = 0; t < sequence->audioTracks.size(); ++t)
            if (const auto& track = sequence->audioTracks[t])
                for (const Clip* clip : track->clips)
                    if (clip && clip->mediaLink)
                        trackCode.emplace(clip->mediaLink, static_cast<int>(t) + 100);
    }
    // Caches whose link is on no track get -1. The test codeA >= 0 below keeps two such caches
    // from passing for a same-track pair.
    const auto codeOf = [&](const SynchroCache* cache) {
        const auto it = cache ? trackCode.find(cache->link) : trackCode.end();
        return it == trackCode.end() ? -1 : it->second;
    };

    int sameTrack = 0;
    for (size_t i = 0; i < caches.size() && !cancelled(); ++i) {
        SynchroCache* a = caches[i].get();
        // Starting at i + 1 queues each pair of caches once and never a cache with itself.
        for (size_t j = i + 1; j < caches.size(); ++j) {
            SynchroCache* b = caches[j].get();
            const int codeA = codeOf(a);
            const bool deprioritized = codeA >= 0 && codeA == codeOf(b);
            if (deprioritized) {
                ++sameTrack;
                // Outside coverage mode same-track pairs are not compared at all; in coverage mode
                // they are queued with the lowered base of 0.15 or -0.15, so they tend to come up
                // late.
                if (!coverage)
                    continue;
            }
            matcher->addPairToQueue(a, b,
                                    classic::roughPairPriority(a ? a->link : nullptr, b ? b->link : nullptr,
                                                               deprioritized));
        }
    }
    if (sameTrack > 0 && coverage)
        Log::info("Matcher: deprioritized %d same-track cache pairs instead of skipping them", sameTrack);

    matcher->runAll();
}

// Compares again those valid records whose rough rate reached 0.5 while the refine rate stayed
// below it, and takes over the new refine results only when they are better. The rough rate stays
// that of the first comparison. Records with a weak rough rate are only counted as skipped.
void SynchroEngine::doRefineMatching()
{
    Log::info("REFINE MATCHING...");
    if (!matcher)
        return;
    int refined = 0;
    int skipped = 0;
    for (MatchTableRecord& record : matcher->table.records) {
        if (cancelled())
            break;
        if (!record.valid || !record.cacheA || !record.cacheB)
            continue;
        if (record.rates.roughRate < 0.5f) {
            ++skipped;
            continue;
        }
        if (record.rates.refineRate >= 0.5f)
            continue;

        Comparator comparator(matcher.get());
        comparator.init(record.cacheA, record.cacheB);
        comparator.run();
        const MatchRates& found = comparator.rates;
        // Written as a negated comparison so that a NaN rate is turned down as well. With 0.42
        // stored, a new 0.40 leaves the record untouched, while 0.61 replaces its rates and leads
        // to a new grade.
        if (!(found.refineRate > record.rates.refineRate))
            continue;
        const float before = record.rates.refineRate;
        record.rates.refineRate = found.refineRate;
        record.rates.refineShift = found.refineShift;
        record.rates.area = found.area;
        record.rates.clarity = found.clarity;
        record.rates.maxRate = found.maxRate;
        record.rates.overlap = found.overlap;
        // A new comparison without a precise result leaves the stored one in place.
        if (found.hasPrecise) {
            record.rates.hasPrecise = 1;
            record.rates.precise = found.precise;
        }
        // A stored grade is only compared by the grading, never recomputed: clear it so the
        // better rates get a grade of their own.
        record.rates.grade = 0.0f;
        matcher->gradeMatch(&record.rates);
        ++refined;
        Log::info("[REFINE] %s <-> %s rough=%.4f refine=%.4f -> %.4f grade=%.4f", nameOrQuestion(record.cacheA),
                  nameOrQuestion(record.cacheB), static_cast<double>(record.rates.roughRate),
                  static_cast<double>(before), static_cast<double>(record.rates.refineRate),
                  static_cast<double>(record.rates.grade));
    }
    Log::info("REFINE MATCHING done: %d pairs refined, %d skipped (weak rough)", refined, skipped);
}
