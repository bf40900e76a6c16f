// After a track-place run the long-track clips show their whole media, nearly abutting ones are
// snapped together, their group mates are reseated by their records and each island of them is
// seated on its best recorder.

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "enginev2/IterativeMediaNames.h"
#include "enginev2/IterativeSyncRun.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"

namespace engine_v2::iterative {

namespace {

// The limit is inclusive and applies to gaps and overlaps alike.
constexpr int64_t kAbutFrames = 48;
constexpr float kRecorderSeatGrade = 0.75f;

}  // namespace

// Runs four passes over the shared seeds: expand, abut, reseat mates, seat on recorders. The order
// matters, because mates are placed from the long tracks' final abutted positions, and the
// recorder pass then moves whole islands without disturbing those offsets.
void IterativeSyncRun::trackPlaceExpansion()
{
    if (!trackPlace || !config.sequence || pureLongLinks.empty())
        return;

    const std::map<MediaLink*, int> trackOf = engine_v2::buildLinkToTrackId(config.sequence);
    std::map<int, std::vector<MediaLink*>> expandTracks;
    // Long-track links without a track id miss the expansion and abutting passes, but the two
    // record-based passes below still visit them.
    for (MediaLink* link : inLinkOrder(pureLongLinks)) {
        auto it = trackOf.find(link);
        if (it != trackOf.end())
            expandTracks[it->second].push_back(link);
    }
    // An anchor outranks the seed. Seeds change during this method and anchors do not, so an
    // anchored link keeps its sort key even after its seed has moved. Links with neither sort
    // last.
    auto positionKey = [this](MediaLink* link) -> int64_t {
        if (auto it = config.anchors.find(link); it != config.anchors.end())
            return it->second;
        if (auto it = seeds.find(link); it != seeds.end())
            return it->second;
        return std::numeric_limits<int64_t>::max();
    };
    auto byPosition = [&](std::vector<MediaLink*>& list) {
        // The stable sort leaves links with equal keys in link order, which keeps the result
        // repeatable.
        std::stable_sort(list.begin(), list.end(),
                         [&](MediaLink* a, MediaLink* b) { return positionKey(a) < positionKey(b); });
    };
    // Carries a link's group mates along by the same delta, so their offsets to it survive the
    // move. The link itself is left out because the callers move it themselves.
    auto moveOthersOfGroup = [this](MediaLink* link, int64_t delta, MediaLink* skip, bool skipLongTracks) {
        auto group = groups.find(groupIdOf(link));
        if (group == groups.end())
            return;
        for (MediaLink* member : group->second.members)
            if (member != link && member != skip && !(skipLongTracks && pureLongLinks.count(member)))
                seeds[member] += delta;
    };
    auto mediaFrames = [](const MediaLink* link) -> int64_t {
        return link && link->mediaFile ? link->mediaFile->durationFrames : 0;
    };

    // Expansion: a clip that starts into its media shows it from its first frame, and what
    // follows on the track moves on by as much.
    for (auto& [trackId, list] : expandTracks) {
        byPosition(list);
        for (MediaLink* link : list) {
            const std::vector<Clip*> clips = clipsOf(link);
            // The largest in-point and the longest source among the link's clips are applied to
            // all of them, so they stay aligned with one another. A clip without a source duration
            // falls back on the media file's length.
            int32_t maxIn = 0;
            int64_t maxLen = 0;
            for (Clip* clip : clips) {
                maxIn = std::max(maxIn, clip->in);
                maxLen = std::max<int64_t>(maxLen, clip->sourceDuration >= 1 ? clip->sourceDuration : mediaFrames(link));
            }
            if (maxIn < 1 || maxLen < 1)
                continue;
            const int64_t old = seeds[link];
            // With a seed of 1000, an in-point of 50 and a source of 600 frames, the seed becomes
            // 1050 and the clip runs from 0 to 600.
            seeds[link] = old + maxIn;
            for (Clip* clip : clips) {
                clip->in = 0;
                clip->out = static_cast<int32_t>(maxLen);
                clip->length = static_cast<int32_t>(maxLen);
            }
            Log::info("[TRACK PLACE EXPAND] %s in=%d -> 0 phys %lld -> %lld", linkTraceName(link).c_str(), maxIn,
                      static_cast<long long>(old), static_cast<long long>(seeds[link]));
            // Taken after the move: a link without an anchor is compared by its new start, an
            // anchored one by its anchor. Clips at or before that key stay where they are.
            const int64_t keyL = positionKey(link);
            for (MediaLink* later : list) {
                if (later == link || positionKey(later) <= keyL)
                    continue;
                seeds[later] += maxIn;
                // The expanded link itself keeps the start it just took.
                moveOthersOfGroup(later, maxIn, link, false);
            }
            // Other long-track links of the group are left out here, because those on this track
            // are shifted by the loop above.
            moveOthersOfGroup(link, maxIn, nullptr, true);
        }
    }

    // Abutting: long-track clips within 48 frames of their predecessor's end follow it directly.
    for (auto& [trackId, list] : expandTracks) {
        // Sorted again because the expansion has moved seeds since the last sort.
        byPosition(list);
        // Going from left to right lets a snapped clip serve as the predecessor of the next one,
        // so a chain of small gaps closes in one pass.
        for (size_t i = 1; i < list.size(); ++i) {
            MediaLink* prev = list[i - 1];
            MediaLink* cur = list[i];
            int64_t prevLen = 0;
            for (Clip* clip : clipsOf(prev)) {
                const int64_t len = clip->length >= 1 ? clip->length
                                    : clip->sourceDuration >= 1 ? clip->sourceDuration
                                                                : mediaFrames(prev);
                prevLen = std::max(prevLen, len);
            }
            // Without a known length the predecessor has no usable end to snap to.
            if (prevLen == 0)
                continue;
            const int64_t prevEnd = seeds[prev] + prevLen;
            const int64_t gap = seeds[cur] - prevEnd;
            if (gap == 0 || std::llabs(gap) > kAbutFrames)
                continue;
            // A predecessor at 1000 with 600 frames ends at 1600. A clip at 1630 gets a delta of
            // -30 and one at 1590 gets +10, while one at 1649 is 49 frames off and stays.
            const int64_t delta = prevEnd - seeds[cur];
            seeds[cur] += delta;
            moveOthersOfGroup(cur, delta, nullptr, false);
            Log::info("[TRACK PLACE EXPAND ABUT] %s -> %lld (prevEnd=%lld delta=%+lld)", linkTraceName(cur).c_str(),
                      static_cast<long long>(seeds[cur]), static_cast<long long>(prevEnd),
                      static_cast<long long>(delta));
        }
    }

    // Without records the expanded and abutted positions stand as the final result.
    if (!records)
        return;

    // Mate reseat: each mate of a long-track link sits where its record puts it, on either side.
    for (MediaLink* acam : inLinkOrder(pureLongLinks)) {
        auto group = groups.find(groupIdOf(acam));
        if (group == groups.end())
            continue;
        const std::vector<MediaLink*> members = group->second.members;
        for (MediaLink* mate : members) {
            // Long-track links are the reference for this pass and are not reseated on each other.
            if (mate == acam || pureLongLinks.count(mate))
                continue;
            // A mate without a valid record keeps its place. One with records against several long
            // tracks of its group ends up where the last of them in link order puts it.
            const MatchTableRecord* rec = validRecord(acam, mate);
            if (!rec)
                continue;
            const int64_t raw = recordFrames(*rec);
            const int64_t dms = trackPlaceShift(*rec, mate, acam, false);
            const int64_t old = seeds[mate];
            seeds[mate] = seeds[acam] + dms;
            Log::info("[TRACK PLACE MATE RESEAT] %s %lld -> %lld (acam=%s@%lld dms=%lld raw=%lld)",
                      linkFileName(mate).c_str(), static_cast<long long>(old), static_cast<long long>(seeds[mate]),
                      linkFileName(acam).c_str(), static_cast<long long>(seeds[acam]), static_cast<long long>(dms),
                      static_cast<long long>(raw));
        }
    }

    // Recorder seat: each island of a long-track link moves onto its best recorder record.
    std::vector<MediaLink*> recorders;
    for (MediaLink* link : links)
        if (linkIsAudioOnly(link) && lowerExtension(link) == ".wav")
            recorders.push_back(link);
    // The recorders come from the whole link list, so an island can be seated on one outside its
    // own group.
    if (links.empty() || recorders.empty())
        return;
    std::set<MediaLink*> seatedByRecorder;
    const std::vector<LinkPair> pairs = selectedPairsInLinkOrder();
    for (MediaLink* acam : inLinkOrder(pureLongLinks)) {
        // A long-track link already moved with an earlier island does not start another one, which
        // would shift it a second time.
        if (seatedByRecorder.count(acam))
            continue;
        auto group = groups.find(groupIdOf(acam));
        if (group == groups.end())
            continue;
        std::set<MediaLink*> island(group->second.members.begin(), group->second.members.end());
        // The island grows while the pairs are read: starting from A, the pair A-B followed by B-C
        // brings in both B and C. It is a single sweep, so the order of the pairs matters.
        for (const LinkPair& pair : pairs) {
            if (island.count(pair.first))
                island.insert(pair.second);
            if (island.count(pair.second))
                island.insert(pair.first);
        }
        const std::vector<MediaLink*> islandLinks = inLinkOrder(island);
        const MatchTableRecord* bestRec = nullptr;
        MediaLink* video = nullptr;
        MediaLink* recorder = nullptr;
        float best = -1.0f;
        for (MediaLink* v : islandLinks) {
            if (!linkHasVideo(v))
                continue;
            for (MediaLink* w : recorders) {
                const MatchTableRecord* rec = validRecord(v, w);
                // The strict comparison keeps the first candidate in link order when grades tie.
                if (rec && rec->rates.grade >= kRecorderSeatGrade && rec->rates.grade > best) {
                    bestRec = rec;
                    video = v;
                    recorder = w;
                    best = rec->rates.grade;
                }
            }
        }
        if (!bestRec)
            continue;
        // The record stores its first link's position less its second's.
        const int64_t raw = recordFrames(*bestRec);
        // dms must be the video's position less the recorder's. The raw value already is that when
        // the video is the record's first link; when the recorder comes first, the sign is turned.
        // The sides are told apart by file name.
        int64_t dms = raw;
        const std::string videoName = linkFileName(video);
        if (!videoName.empty() && linkFileName(bestRec->cacheA->link) == linkFileName(recorder) &&
            linkFileName(bestRec->cacheB->link) == videoName)
            dms = -raw;
        // If the recorder is the first link with a raw shift of 200 and sits at 1000, dms is -200.
        // A video at 750 then needs a delta of 50 and lands at 800, exactly 200 before the
        // recorder.
        const int64_t delta = dms + seeds[recorder] - seeds[video];
        if (delta == 0)
            continue;
        for (MediaLink* x : islandLinks) {
            // Audio-only .wav links stay put, since the recorder is the fixed reference. The rest
            // of the island moves by one delta and keeps its internal offsets.
            if (linkIsAudioOnly(x) && lowerExtension(x) == ".wav")
                continue;
            seeds[x] += delta;
            seatedByRecorder.insert(x);
        }
        Log::info("[TRACK PLACE REC SEAT] island(%s) via %s\u2194%s grade=%.4f raw=%lld dms=%lld delta=%+lld %s -> %lld",
                  linkTraceName(acam).c_str(), linkTraceName(video).c_str(), linkTraceName(recorder).c_str(),
                  static_cast<double>(best), static_cast<long long>(raw), static_cast<long long>(dms),
                  static_cast<long long>(delta), linkTraceName(video).c_str(), static_cast<long long>(seeds[video]));
    }
}

}  // namespace engine_v2::iterative
