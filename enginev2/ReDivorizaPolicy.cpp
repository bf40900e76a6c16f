/*
 * Decides which match records may join two media links as direct sync edges. The context built
 * from the sequence and the initial anchors carries the state that the other steps share, and the
 * recorder family step adds preferences to it from the records. The acceptance test reads that
 * context for one record at a time, and the selection runs it over the whole table and copies out
 * one record per pair. The short clip rescue edits the records in place, so it affects the family
 * counts and the selection only when it runs before them.
 */
#include "enginev2/ReDivorizaPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

#include "classic/LinkClassifiers.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace engine_v2 {

namespace {

const MediaFile* fileOf(const MediaLink* link) { return link ? link->mediaFile : nullptr; }

}  // namespace

// File ids are compared first so that the order does not hang on memory addresses. What remains,
// two links of one file or two without any, is settled by std::less, which orders unrelated
// pointers consistently where a plain < need not.
bool mediaFileOrderLess(const MediaLink* a, const MediaLink* b)
{
    const MediaFile* fa = fileOf(a);
    const MediaFile* fb = fileOf(b);
    if (fa && fb && fa->id != fb->id)
        return fa->id < fb->id;
    if (!fa != !fb)
        return fa != nullptr;
    return std::less<const MediaLink*>()(a, b);
}

bool sameInitialTrack(const MediaLink* a, const MediaLink* b, const std::map<MediaLink*, int>& trackIds)
{
    // The map is keyed by non-const pointers, so the cast serves the lookup only. A link missing
    // from the map shares a track with nothing.
    const auto ia = trackIds.find(const_cast<MediaLink*>(a));
    const auto ib = trackIds.find(const_cast<MediaLink*>(b));
    return ia != trackIds.end() && ib != trackIds.end() && ia->second == ib->second;
}

bool isMp3BedLink(const MediaLink* link)
{
    return classic::isMp3BedMediaLink(link);
}

MediaLink* findPrimaryMp3Bed(const std::map<MediaLink*, int64_t>& initialAnchors)
{
    MediaLink* best = nullptr;
    int64_t bestAnchor = 0;
    for (const auto& [link, anchor] : initialAnchors) {
        if (!isMp3BedLink(link))
            continue;
        // The map is walked in pointer order, so without the tie-break two beds at the same anchor
        // would be ranked by their addresses.
        if (!best || anchor < bestAnchor || (anchor == bestAnchor && mediaFileOrderLess(link, best))) {
            best = link;
            bestAnchor = anchor;
        }
    }
    return best;
}

bool isRecorderLikeLink(const MediaLink* link)
{
    return classic::isRecorderLike(link);
}

std::string videoTemplateFamilyKey(const MediaLink* link)
{
    return classic::videoTemplateFamilyKey(link);
}

std::optional<int64_t> mediaClockMs(const MediaFile* file)
{
    if (!file)
        return std::nullopt;
    if (file->containerCreationMs > 0)
        return file->containerCreationMs;
    // The sidecar time marks the end of the recording, so a positive duration is needed to get
    // back to its start. An update at 10000 ms with 4.5 s of media gives 5500; with 12 s it would
    // give -2000, which is dropped.
    if (file->sidecarLastUpdateMs > 0 && file->durationSeconds > 0.0) {
        const int64_t start = file->sidecarLastUpdateMs - std::llround(file->durationSeconds * 1000.0);
        if (start > 0)
            return start;
    }
    return std::nullopt;
}

}  // namespace engine_v2

namespace engine_v2 {

namespace {

bool linkHasVideo(const MediaLink* link) { return link && link->mediaFile && link->mediaFile->hasVideo; }
double linkSeconds(const MediaLink* link) { return link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0; }
MediaLink* linkOf(const SynchroCache* cache) { return cache ? cache->link : nullptr; }

// Returns false in every case, so a caller can record the word and reject in one statement.
bool refuse(std::string* reason, const char* word)
{
    if (reason)
        *reason = word;
    return false;
}

// Video on one side and a recorder on the other; null when the record joins neither.
struct RecorderPair {
    MediaLink* video = nullptr;
    MediaLink* recorder = nullptr;
};

// Tries both orders, so the roles do not depend on which cache of the record holds which link.
// Callers test the recorder for null to learn that the pair is of another kind.
RecorderPair recorderPairOf(MediaLink* a, MediaLink* b)
{
    if (!videoTemplateFamilyKey(a).empty() && isRecorderLikeLink(b))
        return {a, b};
    if (!videoTemplateFamilyKey(b).empty() && isRecorderLikeLink(a))
        return {b, a};
    return {};
}

}  // namespace

EdgeAcceptanceContext buildEdgeAcceptanceContext(const Sequence* sequence, int32_t quality, float minGrade,
                                                 const std::map<MediaLink*, int64_t>& initialAnchors)
{
    EdgeAcceptanceContext context;
    context.sequence = sequence;
    context.quality = quality;
    context.minGrade = minGrade;
    context.initialAnchors = initialAnchors;
    context.primaryMp3Bed = findPrimaryMp3Bed(initialAnchors);
    // Without a sequence the track map stays empty and the scene counts as not mixed, which turns
    // off the same-track, second-bed and short-overlap tests and leaves no families to prefer.
    if (!sequence)
        return context;
    context.trackIds = buildLinkToTrackId(sequence);
    std::set<const MediaLink*> seen;
    int recorders = 0, videos = 0;
    for (const Clip* clip : sequence->allClips()) {
        // A link is counted once however many clips use it: one camera file cut into three clips
        // is one video and does not reach the two that a mixed scene needs.
        if (!clip || !clip->mediaLink || !seen.insert(clip->mediaLink).second)
            continue;
        if (isRecorderLikeLink(clip->mediaLink))
            ++recorders;
        if (linkHasVideo(clip->mediaLink))
            ++videos;
    }
    context.mixedRecorderScene = recorders >= 1 && videos >= 2;
    return context;
}

// The tests run from general to specific and the first failure gives the reason. A rescued record
// still has to pass the grade, link, track and second-bed tests; it skips the short-overlap and
// family tests.
bool acceptsDirectSyncEdge(const MatchTableRecord& record, const EdgeAcceptanceContext& context, std::string* reason)
{
    const MatchRates& r = record.rates;
    const float minGrade = context.minGrade;
    if (!record.valid || r.grade < minGrade)
        return refuse(reason, "grade");

    MediaLink* a = linkOf(record.cacheA);
    MediaLink* b = linkOf(record.cacheB);
    if (!a || !b || a == b || !a->mediaFile || !b->mediaFile)
        return refuse(reason, "invalid_links");

    if (sameInitialTrack(a, b, context.trackIds))
        return refuse(reason, "same_track");

    const bool mixed = context.mixedRecorderScene;
    const bool rescued = record.rescued != 0;

    // A second music bed shares sound with almost anything quiet; only a clean match counts.
    if (mixed && context.quality == 4 && context.primaryMp3Bed) {
        const bool aSecondary = a != context.primaryMp3Bed && isMp3BedLink(a);
        const bool bSecondary = b != context.primaryMp3Bed && isMp3BedLink(b);
        if (aSecondary || bSecondary) {
            const MediaLink* partner = aSecondary ? b : a;
            // With a minimum of 0.6, a camera partner at grade 0.65 is refused and at 0.72 goes
            // on. A partner without video also goes on at 0.65 if its rough rate is 0.91 and its
            // refine rate 0.95.
            const bool cleanAudio = !partner->mediaFile->hasVideo && r.roughRate >= 0.9f && r.refineRate >= 0.94f;
            if (!cleanAudio && !(r.grade >= 0.7f))
                return refuse(reason, "secondary_mp3");
        }
    }

    // A few overlapping words between a camera and an audio file are easily chance.
    if (mixed && !rescued && (a->mediaFile->hasVideo != b->mediaFile->hasVideo) && r.overlap >= 1 && r.overlap <= 7) {
        const std::string keyA = videoTemplateFamilyKey(a);
        // Two empty keys are equal but name no family, so an empty one must not count as a match.
        const bool sameFamily = !keyA.empty() && keyA == videoTemplateFamilyKey(b);
        // The refine rate is required in both cases: at 0.97 the record fails whatever its grade,
        // while at 0.985 either a shared family or a grade of 0.5 is enough.
        if (!(r.refineRate >= 0.98f && (sameFamily || r.grade >= 0.5f)))
            return refuse(reason, "short_overlap");
    }

    if (rescued)
        return true;

    if (!context.preferredFamily.empty()) {
        const RecorderPair pair = recorderPairOf(a, b);
        const auto preferred = pair.recorder ? context.preferredFamily.find(pair.recorder)
                                             : context.preferredFamily.end();
        // Only a camera outside the recorder's preferred family has to justify itself below.
        // Recorders without a preference pass straight through.
        if (preferred != context.preferredFamily.end() && videoTemplateFamilyKey(pair.video) != preferred->second) {
            const bool strong =
                r.maxRate >= 0.8f && r.refineRate >= 0.98f && r.roughRate >= 0.87f && r.grade >= minGrade + 0.01f;
            if (strong)
                return true;
            const auto clockV = mediaClockMs(pair.video->mediaFile);
            const auto clockR = mediaClockMs(pair.recorder->mediaFile);
            // Ten minutes between the two clocks supports the match, so lower rates suffice. When
            // either clock is unknown this way in is closed.
            if (clockV && clockR && std::llabs(*clockV - *clockR) <= 600000 && r.refineRate >= 0.84f &&
                r.grade >= minGrade)
                return true;
            // A far recorder gets no last chance on grade. With a minimum of 0.6, grade 0.72 and
            // refine rate 0.92 would let another recorder through here, but not a far one.
            if (context.farRecorders.count(pair.recorder))
                return refuse(reason, "recorder_family");
            if (!(r.grade >= minGrade + 0.1f && r.refineRate >= 0.9f))
                return refuse(reason, "recorder_family");
        }
    }
    return true;
}

void applyShortClipRescue(std::vector<MatchTableRecord>& records, const EdgeAcceptanceContext& context)
{
    if (context.quality != 4)
        return;
    const float raised = context.minGrade + 0.01f;
    for (MatchTableRecord& record : records) {
        MatchRates& r = record.rates;
        // Records that already qualify are left unmarked, because the rescued flag would exempt
        // them from later tests.
        if (record.valid && r.grade >= context.minGrade)
            continue;
        MediaLink* a = linkOf(record.cacheA);
        MediaLink* b = linkOf(record.cacheB);
        if (!a || !b || !a->mediaFile || !b->mediaFile || sameInitialTrack(a, b, context.trackIds))
            continue;
        const bool shortVideo = (linkHasVideo(a) && linkSeconds(a) < 30.0) || (linkHasVideo(b) && linkSeconds(b) < 30.0);
        if (!shortVideo || !(r.refineRate >= 0.88f) || !(r.roughRate >= 0.8f))
            continue;
        r.valid = 1;
        record.valid = 1;
        record.rescued = 1;
        // The grade is only ever raised: with a minimum of 0.6, 0.3 becomes 0.61, while an invalid
        // record at 0.9 keeps its 0.9.
        if (r.grade < raised)
            r.grade = raised;
    }
}

std::vector<MatchTableRecord> selectDirectSyncEdges(const std::vector<MatchTableRecord>& records,
                                                    const EdgeAcceptanceContext& context)
{
    std::vector<MatchTableRecord> selected;
    selected.reserve(records.size());
    std::set<std::pair<MediaLink*, MediaLink*>> taken;
    const auto take = [&](const MatchTableRecord& record) {
        MediaLink* a = linkOf(record.cacheA);
        MediaLink* b = linkOf(record.cacheB);
        // The pair is put in pointer order so that (a, b) and (b, a) share one key. A later record
        // of a pair already taken is dropped even if its grade is higher.
        const auto key = std::less<MediaLink*>()(b, a) ? std::make_pair(b, a) : std::make_pair(a, b);
        if (taken.insert(key).second)
            selected.push_back(record);
    };
    for (const MatchTableRecord& record : records)
        if (acceptsDirectSyncEdge(record, context, nullptr))
            take(record);
    if (!selected.empty())
        return selected;
    // The fallback runs only when not one record was accepted, and it ignores grade, tracks and
    // families.
    for (const MatchTableRecord& record : records)
        if (record.valid && linkOf(record.cacheA) && linkOf(record.cacheB))
            take(record);
    return selected;
}

}  // namespace engine_v2

namespace engine_v2 {

namespace {

constexpr int64_t kFarClockMs = 259200000;  // 72 hours

struct FamilyStat {
    int32_t count = 0;
    // Starts at the largest value so that the first match always replaces it.
    int64_t minAnchor = std::numeric_limits<int64_t>::max();
};

bool clocksFarApart(const std::optional<int64_t>& a, const std::optional<int64_t>& b)
{
    // An unknown clock never counts as far, and a gap of exactly the limit does not either.
    return a && b && std::llabs(*a - *b) > kFarClockMs;
}

// By file name, links without a media file first; one name held by two files in media-file
// order, so the log lines come out the same in every run.
bool recorderNameLess(const MediaLink* a, const MediaLink* b)
{
    const MediaFile* fa = fileOf(a);
    const MediaFile* fb = fileOf(b);
    if (!fa || !fb) {
        if (!fa != !fb)
            return !fa;
        return mediaFileOrderLess(a, b);
    }
    if (fa->fileName != fb->fileName)
        return fa->fileName < fb->fileName;
    return mediaFileOrderLess(a, b);
}

}  // namespace

// Works in three steps: find the far recorders, count each recorder's matches per camera family,
// then choose a family for the recorders that need one.
void buildPreferredRecorderFamilies(const std::vector<MatchTableRecord>& records, EdgeAcceptanceContext& context)
{
    if (!context.mixedRecorderScene)
        return;

    // A recorder whose clock is days away from any camera's was never set: its clock cannot
    // place it, so its matches alone decide.
    std::set<MediaLink*> far;
    for (const auto& [recorder, anchor] : context.initialAnchors) {
        (void)anchor;
        if (!isRecorderLikeLink(recorder))
            continue;
        const auto recorderClock = mediaClockMs(recorder->mediaFile);
        if (!recorderClock)
            continue;
        for (const auto& [video, videoAnchor] : context.initialAnchors) {
            (void)videoAnchor;
            if (!fileOf(video) || videoTemplateFamilyKey(video).empty())
                continue;
            if (clocksFarApart(recorderClock, mediaClockMs(video->mediaFile))) {
                // One distant camera is enough, even when another camera's clock is close.
                far.insert(recorder);
                break;
            }
        }
    }

    std::map<MediaLink*, std::map<std::string, FamilyStat>> stats;
    for (const MatchTableRecord& record : records) {
        if (record.rates.grade < context.minGrade)
            continue;
        MediaLink* a = linkOf(record.cacheA);
        MediaLink* b = linkOf(record.cacheB);
        if (!a || !b || sameInitialTrack(a, b, context.trackIds) || !a->mediaFile || !b->mediaFile)
            continue;
        const RecorderPair pair = recorderPairOf(a, b);
        if (!pair.recorder)
            continue;
        // The match marks its recorder as far and is left out of the counts, so it cannot vote for
        // a family.
        if (clocksFarApart(mediaClockMs(pair.video->mediaFile), mediaClockMs(pair.recorder->mediaFile))) {
            far.insert(pair.recorder);
            continue;
        }
        const auto anchor = context.initialAnchors.find(pair.video);
        // A video without an anchor is treated as sitting at frame 0.
        const int64_t videoAnchor = anchor == context.initialAnchors.end() ? 0 : anchor->second;
        FamilyStat& stat = stats[pair.recorder][videoTemplateFamilyKey(pair.video)];
        ++stat.count;
        stat.minAnchor = std::min(stat.minAnchor, videoAnchor);
    }

    std::vector<MediaLink*> candidates(far.begin(), far.end());
    for (const auto& [recorder, families] : stats) {
        int repeated = 0;
        for (const auto& [key, stat] : families)
            repeated += stat.count >= 2 ? 1 : 0;
        // Far recorders are already in the list, so they are skipped here to keep each recorder in
        // it once.
        if (repeated >= 2 && !far.count(recorder))
            candidates.push_back(recorder);
    }
    std::stable_sort(candidates.begin(), candidates.end(), recorderNameLess);

    for (MediaLink* recorder : candidates) {
        const auto found = stats.find(recorder);
        if (found == stats.end())
            continue;
        const std::string* bestKey = nullptr;
        const FamilyStat* best = nullptr;
        for (const auto& [key, stat] : found->second) {
            if (stat.count < 2)
                continue;
            // A family with 2 matches at anchor 300 beats one with 5 at anchor 1200, since the
            // count only breaks ties. If both are equal, the first key in alphabetical order
            // stays.
            if (!best || stat.minAnchor < best->minAnchor ||
                (stat.minAnchor == best->minAnchor && stat.count > best->count)) {
                bestKey = &key;
                best = &stat;
            }
        }
        if (!best)
            continue;
        context.preferredFamily[recorder] = *bestKey;
        // Marked only once a family is set, because the acceptance test consults this set only for
        // recorders that have a preference.
        if (far.count(recorder))
            context.farRecorders.insert(recorder);
        Log::info("[V2 RECORDER FAMILY] %s preferred=%s count=%d",
                  recorder->mediaFile ? recorder->mediaFile->fileName.c_str() : "?", bestKey->c_str(), best->count);
    }
}

}  // namespace engine_v2
