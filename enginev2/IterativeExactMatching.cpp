// The tail of every iteration: pairs already grouped are confirmed (and in cascade mode their
// positions corrected by the record), links of seated pairs finish, and the remain is counted.

#include <cmath>

#include "enginev2/IterativeMediaNames.h"
#include "enginev2/IterativeSyncRun.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::iterative {

namespace {

// A length of zero, which linkSeconds also gives without a media file, is not short, and neither
// is exactly 90 seconds.
bool isShortVideo(const MediaLink* link)
{
    const double seconds = linkSeconds(link);
    return linkHasVideo(link) && seconds > 0.0 && seconds < 90.0;
}

std::string nameOrQuestion(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->fileName : std::string("?");
}

}  // namespace

// Logs rejected records that still scored well, while both links are unfinished and sit in
// different groups. Either rate is enough: a rough rate of 0.8 qualifies even when the refine rate
// is low.
void IterativeSyncRun::traceRemainExpected()
{
    if (!switches.traceRemainExpected || !records)
        return;
    for (const MatchTableRecord& record : *records) {
        const MatchRates& r = record.rates;
        if (record.valid || !(r.roughRate >= 0.8f || r.refineRate >= 0.9f))
            continue;
        if (!record.cacheA || !record.cacheB)
            continue;
        MediaLink* a = record.cacheA->link;
        MediaLink* b = record.cacheB->link;
        if (!a || !b || !a->mediaFile || !b->mediaFile)
            continue;
        if (isFinished(a) || isFinished(b))
            continue;
        const int ga = groupIdOf(a), gb = groupIdOf(b);
        if (!groupOf.count(a) || !groupOf.count(b) || ga < 0 || gb < 0 || ga == gb)
            continue;
        const long long stored = static_cast<long long>(recordFrames(record));
        // The logged difference is zero when the current positions already agree with the rejected
        // record. With a at 500, b at 380 and a stored shift of 100, posDelta is 120 and the
        // difference 20.
        const long long posDelta = static_cast<long long>(seeds[a] - seeds[b]);
        Log::info("[REMAIN EXPECTED] iter=%d phase=%s %s <-> %s groupA=%d groupB=%d storedShift=%lld "
                  "posDelta=%lld deltaMinusStored=%lld grade=%.4f rough=%.4f refine=%.4f area=%.6f clarity=%.4f",
                  iteration, "rough_start", a->mediaFile->fileName.c_str(), b->mediaFile->fileName.c_str(), ga, gb,
                  stored, posDelta, posDelta - stored, static_cast<double>(r.grade), static_cast<double>(r.roughRate),
                  static_cast<double>(r.refineRate), static_cast<double>(r.area), static_cast<double>(r.clarity));
    }
}

// Walks the match table once and confirms valid records whose links already share a group; it
// forms no groups itself. The caller must have set records, which is dereferenced directly.
// exactPairs is rebuilt on each call, while selectedPairs keeps its contents and gains the pairs
// confirmed here for finishingStep.
void IterativeSyncRun::exactMatching()
{
    exactPairs.clear();
    // The phase locks nothing, so the locked links are known up front.
    const std::set<MediaLink*> locked = linksWithLockedClips();
    for (const MatchTableRecord& record : *records) {
        if (!record.valid || !record.cacheA || !record.cacheB)
            continue;
        MediaLink* a = record.cacheA->link;
        MediaLink* b = record.cacheB->link;
        if (!a || !b || isHalfBlocked(a) || isHalfBlocked(b))
            continue;

        const MatchRates& r = record.rates;
        bool handheld = false;
        if (r.grade < config.minGrade) {
            // A grade below the minimum can still pass on strong other rates if one side is a long
            // hand-held .wav. With a minimum of 0.7, a grade of 0.55 passes at rough 0.9 and
            // refine 0.98, but not at refine 0.97.
            handheld = config.useIterativeGroups && config.quality >= 4 && r.grade >= 0.5f && r.roughRate >= 0.89f &&
                       r.refineRate >= 0.98f && (isHandheldLongWav(a) || isHandheldLongWav(b));
            if (!handheld)
                continue;
        }

        const int ga = groupIdOf(a), gb = groupIdOf(b);
        if (!groupOf.count(a) || !groupOf.count(b) || ga < 0 || ga != gb)
            continue;
        if (secondaryBeds.count(a) || secondaryBeds.count(b))
            continue;
        // A short clip against a recorder is too weak an anchor to confirm.
        if ((isShortVideo(a) && linkIsAudioOnly(b)) || (isShortVideo(b) && linkIsAudioOnly(a)))
            continue;

        const LinkPair pair = ReDivorizaIterativeSync::orderedPair(a, b);
        // orderedPair gives both directions one key, so of several records for the same two links
        // the first accepted one in table order does the logging and the correction.
        selectedPairs.insert(pair);
        if (!exactPairs.insert(pair).second)
            continue;

        if (handheld)
            Log::info("[HIGH REFINE HANDHELD EVIDENCE] %s <-> %s grade=%.4f rough=%.4f refine=%.4f",
                      nameOrQuestion(a).c_str(), nameOrQuestion(b).c_str(), static_cast<double>(r.grade),
                      static_cast<double>(r.roughRate), static_cast<double>(r.refineRate));
        ReDivorizaLog::synchronizedPair(record, config.hop, config.fps, config.sampleRate);
        ReDivorizaLog::pairCacheLine(a, b, cacheIndex);

        if (!config.applyShiftCorrection || trackPlace)
            continue;
        // B's position after A's: the record stores A's less B's.
        int64_t shift = -recordFrames(record);
        // A record of 120 means A starts 120 frames after B, so shift is -120 and A at 500 puts B
        // at 380. If A has to move instead, the sign flips and B at 380 puts A at 500.
        MediaLink* moving = b;
        MediaLink* fixed = a;
        // A recording follows the camera it was matched against.
        if (linkHasVideo(b) && !linkHasVideo(a)) {
            moving = a;
            fixed = b;
            shift = -shift;
        }
        // A locked link keeps its position, but the pair is already confirmed by now and still
        // counts for finishing.
        if (locked.count(moving))
            continue;
        // Seeds are corrected in table order, so a later record builds on positions changed by
        // earlier ones. The link moves alone; its group mates are not carried along.
        seeds[moving] = seeds[fixed] + shift;
        // The fallback avoids a division by zero. Seeds are frames and the log takes samples: 380
        // frames at 25 fps and 48000 Hz give 729600.
        const double fps = config.fps > 0.0 ? config.fps : 1.0;
        ReDivorizaLog::shiftCorrection(moving, std::llround(static_cast<double>(seeds[moving]) * config.sampleRate / fps),
                                  cacheIndex);
    }
}

void IterativeSyncRun::finishingStep()
{
    // Being grouped is not enough to finish: a link must also appear in a selected pair. This step
    // therefore has to follow exactMatching for its confirmations to count.
    std::set<MediaLink*> seated;
    for (const LinkPair& pair : selectedPairs) {
        seated.insert(pair.first);
        seated.insert(pair.second);
    }
    for (MediaLink* link : links) {
        if (isFinished(link) || !groupOf.count(link) || !groupExists(groupIdOf(link)))
            continue;
        // In track-place mode the long tracks stay open as the frame everything is seated on.
        if (trackPlace && pureLongLinks.count(link))
            continue;
        if (seated.count(link))
            finishLink(link);
    }
}

int IterativeSyncRun::remainAndBanners()
{
    // Counted after finishingStep, the number excludes the links that were finished in this
    // iteration.
    const int remain = unfinishedCount();
    ReDivorizaLog::banner("REMAIN", remain);
    ReDivorizaLog::banner("FINISHING ITERATION", iteration);
    return remain;
}

void IterativeSyncRun::orphanIslandCheck(MediaLink* x, MediaLink* y)
{
    // One unfinished link is enough to go on, whereas one audio-hub edge on either side ends the
    // check. The group recorded below is that of x.
    if (isFinished(x) && isFinished(y))
        return;
    if (hasAudioHubEdge(x) || hasAudioHubEdge(y))
        return;
    const int g = groupIdOf(x);
    if (!linkHasVideo(x) || !linkHasVideo(y) || g < 0)
        return;
    orphanIslandGroups.insert(g);
    Log::info("[ORPHAN REMAIN ISLAND] group=%d %s + %s (no audio-hub edge)", g, nameOrQuestion(x).c_str(),
              nameOrQuestion(y).c_str());
}

}  // namespace engine_v2::iterative
