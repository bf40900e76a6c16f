/*
 * Corrects match records after the comparison with facts from outside the audio: timeline anchors,
 * tracks, camera families, recorder clocks and agreement between records. The passes share
 * ClassicAudioSyncState. Some gather findings in it, others raise records through promote, and a
 * few also replace a record's shift with the one the timeline implies. Findings must exist before
 * they are used: timelineAudio comes before timelineAudioSnap, recorderFamily before
 * recorderFamilyPromote, and recorderContinuation before recorderBedPromote. Raised records count
 * as strong in later passes, so the order of the promoting passes affects the result too.
 */
#include "classic/PhaseACorrections.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "classic/LinkClassifiers.h"
#include "classic/LinkClipMaps.h"
#include "classic/LinkFacts.h"
#include "classic/MatchClipTable.h"
#include "classic/RecordOps.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/SynchroCache.h"

namespace classic {

namespace {

// Slack of the overlap test: media that miss each other by less than this still count as overlapping.
constexpr int64_t kOverlapSlackFrames = 48;
// Clocks farther apart than this (72 hours) are not of one shoot.
constexpr int64_t kFarClockMs = 259'200'000;

MediaLink* sideA(const MatchTableRecord& r) { return r.cacheA ? r.cacheA->link : nullptr; }
MediaLink* sideB(const MatchTableRecord& r) { return r.cacheB ? r.cacheB->link : nullptr; }

bool bothSides(const MatchTableRecord& r) { return sideA(r) && sideB(r); }

bool bothFiles(const MatchTableRecord& r)
{
    return bothSides(r) && sideA(r)->mediaFile && sideB(r)->mediaFile;
}

// Reads mediaFile without a test, so callers check bothFiles first.
bool isVideo(const MediaLink* l) { return l->mediaFile->hasVideo; }

// Needs both the valid flag and the grade: a record with a high grade but a cleared flag is not
// strong and can still be raised.
bool isStrong(const ClassicAudioSyncState& st, const MatchTableRecord& r)
{
    return r.valid && r.rates.grade >= st.minGrade;
}

void promote(const ClassicAudioSyncState& st, MatchTableRecord& r)
{
    r.rates.valid = 1;
    r.valid = 1;
    r.rescued = 1;
    r.rates.grade = std::max(r.rates.grade, st.minGrade + 0.01f);
}

// A link missing from the map shares a track with nothing, so two unplaced links do not count as
// being on one track.
bool sameTrack(const LinkMap<int32_t>& trackIndex, MediaLink* a, MediaLink* b)
{
    const auto ia = trackIndex.find(a);
    const auto ib = trackIndex.find(b);
    return ia != trackIndex.end() && ib != trackIndex.end() && ia->second == ib->second;
}

int64_t shiftOf(const ClassicAudioSyncState& st, const MatchTableRecord& r)
{
    return shiftFramesForRecord(r, st.hop, st.fps, st.sampleRate);
}

// Returns a pointer so that a link without an anchor (null) can be told from one anchored at frame
// 0.
const int64_t* anchorOf(const ClassicAudioSyncState& st, MediaLink* link)
{
    const auto it = st.linkAnchors.find(link);
    return it == st.linkAnchors.end() ? nullptr : &it->second;
}

bool bothAnchored(const ClassicAudioSyncState& st, const MatchTableRecord& r)
{
    return anchorOf(st, sideA(r)) && anchorOf(st, sideB(r));
}

// Both links must have anchors, as the pointers are read untested; callers check bothAnchored
// first. The new shift is A's anchor less B's: anchors 1000 and 400 give 600.
void snapToTimeline(const ClassicAudioSyncState& st, MatchTableRecord& r)
{
    storeRecordFrameShift(st, r, *anchorOf(st, sideA(r)) - *anchorOf(st, sideB(r)));
}

// Video `v` (media time zero at `o` frames from audio `r`'s) and `r` overlap, give or take the slack.
bool overlapsAt(const MediaLink* v, const MediaLink* r, int64_t o)
{
    // A negative offset means the video begins before the audio. A 100-frame video passes at -148,
    // where it ends 48 frames short of the audio, and fails at -149.
    return static_cast<int64_t>(v->mediaFile->durationFrames) + o >= -kOverlapSlackFrames &&
           o <= static_cast<int64_t>(r->mediaFile->durationFrames) + kOverlapSlackFrames;
}

// The video and the audio-only side of a record with exactly one video; false otherwise.
bool videoAudioSides(const MatchTableRecord& r, MediaLink*& video, MediaLink*& audio, bool& videoIsA)
{
    if (!bothFiles(r)) return false;
    MediaLink* a = sideA(r);
    MediaLink* b = sideB(r);
    // Pairs of two videos or of two audio-only files have no distinct sides and are refused.
    if (isVideo(a) == isVideo(b)) return false;
    videoIsA = isVideo(a);
    video = videoIsA ? a : b;
    audio = videoIsA ? b : a;
    return true;
}

// The media clock of a file, ms since 1970; 0 when it has none.
int64_t mediaClockMs(const MediaFile* file)
{
    const int64_t clock = mediaStartTimeMs(file);
    return clock > 0 ? clock : 0;
}

bool clocksFar(const MediaFile* x, const MediaFile* y)
{
    // A file without a clock is never far from another: both clocks must be known before their
    // distance counts.
    const int64_t cx = mediaClockMs(x);
    const int64_t cy = mediaClockMs(y);
    return cx > 0 && cy > 0 && std::llabs(cx - cy) > kFarClockMs;
}

// The templated video and the recorder of a record, in either order; false for other pairs.
bool videoRecorderSides(const MatchTableRecord& r, MediaLink*& video, MediaLink*& recorder)
{
    // When both orders fit, A is taken as the video. A pair without a family key on the video side
    // or without a recorder leaves the output arguments unset.
    MediaLink* a = sideA(r);
    MediaLink* b = sideB(r);
    if (!videoTemplateFamilyKey(a).empty() && isRecorderLike(b)) {
        video = a;
        recorder = b;
        return true;
    }
    if (!videoTemplateFamilyKey(b).empty() && isRecorderLike(a)) {
        video = b;
        recorder = a;
        return true;
    }
    return false;
}

// Two videos of two different camera families, on different tracks.
bool crossFamilyVideos(const LinkMap<int32_t>& trackIndex, const MatchTableRecord& r)
{
    // The file test has to come first because isVideo reads mediaFile directly. Two videos without
    // a family key are refused too, as nothing shows that they come from different cameras.
    if (!bothFiles(r) || sameTrack(trackIndex, sideA(r), sideB(r))) return false;
    if (!isVideo(sideA(r)) || !isVideo(sideB(r))) return false;
    const std::string ka = videoTemplateFamilyKey(sideA(r));
    const std::string kb = videoTemplateFamilyKey(sideB(r));
    return !ka.empty() && !kb.empty() && ka != kb;
}

}  // namespace

// Video tracks get 0, 1, 2 and so on, audio tracks -1, -2 and so on, so the two kinds cannot
// collide. A link found on several tracks keeps the last value written; audio is walked after
// video, so a camera file whose sound lies on the first audio track ends up with -1.
LinkMap<int32_t> buildTrackIndexMap(const Sequence* sequence)
{
    LinkMap<int32_t> index;
    if (!sequence) return index;
    for (size_t i = 0; i < sequence->videoTracks.size(); ++i) {
        if (!sequence->videoTracks[i]) continue;
        for (const Clip* c : sequence->videoTracks[i]->clips)
            if (c && c->mediaLink) index[c->mediaLink] = static_cast<int32_t>(i);
    }
    for (size_t k = 0; k < sequence->audioTracks.size(); ++k) {
        if (!sequence->audioTracks[k]) continue;
        for (const Clip* c : sequence->audioTracks[k]->clips)
            if (c && c->mediaLink) index[c->mediaLink] = -static_cast<int32_t>(k + 1);
    }
    return index;
}

// Groups the anchored links by branch family and takes the earliest of each group as partner.
// Every other member then looks for the best audio-only record that ties it to this partner with
// almost no shift, and its placement relative to the partner is stored. Siblings without such a
// record get no entry.
void findBranchSiblings(ClassicAudioSyncState& st, SiblingPlacements& placements)
{
    std::map<std::string, std::vector<MediaLink*>> families;
    for (const auto& [link, anchor] : st.linkAnchors) {
        const std::string key = branchFamilyKey(link);
        if (!key.empty()) families[key].push_back(link);
    }
    const auto idOf = [](const MediaLink* l) -> int64_t {
        return l->mediaFile ? static_cast<int64_t>(l->mediaFile->id) : -1;
    };
    for (auto& [key, members] : families) {
        if (members.size() < 2) continue;
        // Links with equal anchors are ordered by media id, which settles the choice of partner; a
        // link without a file counts as -1 and goes first.
        std::stable_sort(members.begin(), members.end(), [&](MediaLink* x, MediaLink* y) {
            const int64_t ax = st.linkAnchors.at(x), ay = st.linkAnchors.at(y);
            return ax != ay ? ax < ay : idOf(x) < idOf(y);
        });
        MediaLink* partner = members.front();
        const int64_t partnerAnchor = st.linkAnchors.at(partner);
        // When all members share one anchor the timeline already has them level, and the family
        // needs no placement.
        const bool level = std::all_of(members.begin(), members.end(),
                                       [&](MediaLink* m) { return st.linkAnchors.at(m) == partnerAnchor; });
        if (level || !st.records) continue;
        for (size_t i = 1; i < members.size(); ++i) {
            MediaLink* sibling = members[i];
            const MatchTableRecord* best = nullptr;
            bool siblingIsA = false;
            for (const MatchTableRecord& r : *st.records) {
                if (!r.valid || !bothFiles(r)) continue;
                MediaLink* a = sideA(r);
                MediaLink* b = sideB(r);
                const bool forward = a == sibling && b == partner;
                if (!forward && !(a == partner && b == sibling)) continue;
                if (isVideo(a) || isVideo(b)) continue;
                // Lengths are compared only when both are known; more than 2 frames of difference
                // rules the pair out.
                const int32_t da = a->mediaFile->durationFrames, db = b->mediaFile->durationFrames;
                if (da > 0 && db > 0 && std::abs(da - db) > 2) continue;
                // The measured shift must be nearly zero: only files that start together count as
                // siblings, however far apart their anchors are.
                if (std::llabs(shiftOf(st, r)) > 2) continue;
                if (r.rates.refineRate < 0.9f || r.rates.area < 0.8f || r.rates.overlap < 200) continue;
                // The strict comparison keeps the first of several records with equal refine
                // rates.
                if (!best || r.rates.refineRate > best->rates.refineRate) {
                    best = &r;
                    siblingIsA = forward;
                }
            }
            if (!best) continue;
            const int64_t shift = shiftOf(st, *best);
            st.siblingBranchLinks.insert(sibling);
            // A record's shift places A relative to B, so it is negated when the sibling is B: a
            // shift of 2 then becomes -2 relative to the partner.
            placements[sibling] = SiblingBranchPlacement{partner, siblingIsA ? shift : -shift, best->rates.refineRate};
        }
    }
}

// Gives records that were turned down a second grade in which clarity below 0.5 counts as 0.5. It
// takes only pairs of one video and one audio-only file with fair rough and refine rates, a
// clarity below 0.16 and media that overlap at the measured shift. The shift itself is kept.
int clarityRescue(ClassicAudioSyncState& st)
{
    if (!st.records) return 0;
    int rescued = 0;
    for (MatchTableRecord& r : *st.records) {
        if (r.valid) continue;
        const MatchRates& rates = r.rates;
        if (rates.refineRate < 0.65f || rates.roughRate < 0.65f || !(rates.clarity < 0.16f)) continue;
        MediaLink* video = nullptr;
        MediaLink* audio = nullptr;
        bool videoIsA = false;
        if (!videoAudioSides(r, video, audio, videoIsA)) continue;
        const int64_t shift = shiftOf(st, r);
        // Turned so that it is the video's offset from the audio whichever side the video is on,
        // as overlapsAt expects.
        const int64_t o = videoIsA ? shift : -shift;
        if (!overlapsAt(video, audio, o)) continue;

        // A grade that does not let a low clarity pull it down.
        const float m = rates.maxRate > 0.0f ? rates.maxRate : rates.refineRate;
        // The floor of 0.5 decides the outcome. With clarity 0.1, area 0.8 and both other rates
        // 0.9, the grade is 1.13 * cbrt(0.8 * 0.5 * 0.81), about 0.78; with the raw clarity it
        // would be about 0.45.
        const float c = std::max(0.5f, std::max(0.0f, rates.clarity));
        const float a = std::max(0.000001f, std::min(1.0f, std::max(0.0f, rates.area)));
        const float g = std::min(1.0f, std::max(0.0f, 1.13f * std::cbrt(a * c * m * rates.refineRate)));
        if (!(g >= st.finalGradeThreshold)) continue;

        r.rates.valid = 1;
        r.valid = 1;
        r.rescued = 1;
        // The new grade may pass finalGradeThreshold and still lie below minGrade, so it gets the
        // same floor as in promote; otherwise isStrong would not hold for the rescued record.
        r.rates.grade = std::max(g, st.minGrade + 0.01f);
        ++rescued;
        Log::info("[CLARITY RESCUE] %s <-> %s rough=%.4f refine=%.4f clarity=%.4f -> grade=%.4f (boosted) shift=%lld",
                  nameOf(sideA(r)), nameOf(sideB(r)), static_cast<double>(rates.roughRate),
                  static_cast<double>(rates.refineRate), static_cast<double>(rates.clarity),
                  static_cast<double>(r.rates.grade), static_cast<long long>(o));
    }
    if (rescued > 0)
        Log::info("[CLARITY RESCUE] rescued %d clarity-killed matches via timeline validation", rescued);
    return rescued;
}

namespace {

// A good video/audio-only record on two tracks whose media overlap where the timeline puts them.
bool timelineAudioCandidate(const ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex,
                            const MatchTableRecord& r)
{
    MediaLink* video = nullptr;
    MediaLink* audio = nullptr;
    bool videoIsA = false;
    if (!videoAudioSides(r, video, audio, videoIsA)) return false;
    if (r.rates.refineRate < 0.88f || r.rates.roughRate < 0.8f) return false;
    if (sameTrack(trackIndex, video, audio) || !bothAnchored(st, r)) return false;
    // Tests the overlap at the offset of the anchors, not at the measured shift. The bothAnchored
    // test before it guards the two pointers read here.
    return overlapsAt(video, audio, *anchorOf(st, video) - *anchorOf(st, audio));
}

}  // namespace

// Decides whether this project's timeline can be relied on for video and audio-only pairs. One
// candidate whose recordShift distance is at most 300 is enough to switch the snap on. The flag is
// written in either case, so a repeated call also clears an earlier yes.
int timelineAudio(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    int corroborating = 0;
    if (st.records)
        for (const MatchTableRecord& r : *st.records) {
            if (!timelineAudioCandidate(st, trackIndex, r)) continue;
            int64_t d = 0;
            if (recordShift(st, r, d) && std::llabs(d) <= 300) ++corroborating;
        }
    st.timelineAudioSnap = corroborating > 0;
    if (st.timelineAudioSnap)
        Log::info("[TIMELINE AUDIO] enabled snap/reject with %d corroborating anchors", corroborating);
    else
        Log::info("[TIMELINE AUDIO] disabled snap/reject; no corroborating timeline anchors");
    return corroborating;
}

// Marks audio files that begin where the file before them on the same track ends. After sorting by
// anchor only neighbours need comparing: with anchors 1000 and 46005 and a first file of 45000
// frames, the gap of 45005 is within 12 frames of its length. Only the later file is marked, so a
// chain of three yields two links.
void recorderContinuation(ClassicAudioSyncState& st)
{
    if (!st.mixedRecorderScene || !st.sequence) return;
    for (const auto& track : st.sequence->audioTracks) {
        if (!track) continue;
        // The filter lets through only links with a file and an anchor, which the sort and the
        // loop below then read without testing.
        std::vector<MediaLink*> links = trackLinks(*track, [&](MediaLink* link) {
            return link->mediaFile && !link->mediaFile->hasVideo && anchorOf(st, link);
        });
        std::stable_sort(links.begin(), links.end(),
                         [&](MediaLink* x, MediaLink* y) { return *anchorOf(st, x) < *anchorOf(st, y); });
        for (size_t i = 1; i < links.size(); ++i) {
            MediaLink* prev = links[i - 1];
            MediaLink* next = links[i];
            const int64_t gap = *anchorOf(st, next) - *anchorOf(st, prev);
            const int64_t prevFrames = prev->mediaFile->durationFrames;
            if (gap <= 0 || prevFrames <= 0 || std::llabs(gap - prevFrames) > 12) continue;
            st.recorderContinuationLinks.insert(next);
            Log::info("[RECORDER CONTINUATION] %s follows %s", nameOf(next), nameOf(prev));
        }
    }
}

namespace {

// Records of one camera family with one recorder. minAnchor starts at the largest value so that
// the first record replaces it.
struct FamilyStat {
    int count = 0;
    int64_t minAnchor = std::numeric_limits<int64_t>::max();
};

}  // namespace

// Chooses one camera family for each recorder whose videos leave a doubt. Candidates are recorders
// with a clock more than 72 hours from some video's, and recorders with at least two records from
// each of two or more families. Recorders outside these groups get no preference.
void recorderFamily(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    LinkSet far;
    for (const auto& [recorder, ra] : st.linkAnchors) {
        if (!isRecorderLike(recorder) || mediaClockMs(recorder->mediaFile) <= 0) continue;
        for (const auto& [video, va] : st.linkAnchors) {
            if (videoTemplateFamilyKey(video).empty() || mediaClockMs(video->mediaFile) <= 0) continue;
            if (clocksFar(video->mediaFile, recorder->mediaFile)) {
                far.insert(recorder);
                break;
            }
        }
    }

    LinkMap<std::map<std::string, FamilyStat>> stats;
    if (st.records)
        for (const MatchTableRecord& r : *st.records) {
            // The grade alone counts here, not the valid flag, so records whose verdict was
            // cleared still add to the statistics.
            if (!(r.rates.grade >= st.finalGradeThreshold) || !bothFiles(r)) continue;
            if (sameTrack(trackIndex, sideA(r), sideB(r))) continue;
            MediaLink* video = nullptr;
            MediaLink* recorder = nullptr;
            if (!videoRecorderSides(r, video, recorder)) continue;
            // Such a pair marks the recorder as far but adds nothing to the statistics; a recorder
            // with no other records therefore ends up without a preferred family.
            if (clocksFar(video->mediaFile, recorder->mediaFile)) {
                far.insert(recorder);
                continue;
            }
            FamilyStat& stat = stats[recorder][videoTemplateFamilyKey(video)];
            ++stat.count;
            const int64_t* va = anchorOf(st, video);
            // A video without an anchor counts as starting at frame 0.
            stat.minAnchor = std::min(stat.minAnchor, va ? *va : 0);
        }

    std::vector<MediaLink*> candidates(far.begin(), far.end());
    for (const auto& [recorder, families] : stats) {
        // Two families must each have two records; with fewer there is no real choice to make. A
        // far recorder is a candidate already and is not added twice.
        const auto counted = std::count_if(families.begin(), families.end(),
                                           [](const auto& f) { return f.second.count >= 2; });
        if (counted >= 2 && !far.count(recorder)) candidates.push_back(recorder);
    }
    std::stable_sort(candidates.begin(), candidates.end(), mediaNameLess);

    for (MediaLink* recorder : candidates) {
        const auto found = stats.find(recorder);
        if (found == stats.end()) continue;
        const std::string* bestKey = nullptr;
        const FamilyStat* best = nullptr;
        for (const auto& [key, stat] : found->second) {
            if (stat.count < 2) continue;
            // The earliest anchor wins and the number of records only breaks ties: a family at
            // frame 200 with 2 records beats one at 500 with 9. On a full tie the family first in
            // key order stays.
            if (!best || stat.minAnchor < best->minAnchor ||
                (stat.minAnchor == best->minAnchor && stat.count > best->count)) {
                best = &stat;
                bestKey = &key;
            }
        }
        if (!best) continue;
        st.preferredRecorderFamily[recorder] = *bestKey;
        if (far.count(recorder)) st.farFamilyRecorders.insert(recorder);
        Log::info("[RECORDER FAMILY] %s preferred=%s count=%d", nameOf(recorder), bestKey->c_str(), best->count);
    }
}

// Raises the records that join a recorder to its preferred family. Records with other families are
// passed over, not lowered. There is no isStrong test, so records that are already strong are
// counted in the result as well.
int recorderFamilyPromote(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    if (st.preferredRecorderFamily.empty() || !st.records) return 0;
    int promoted = 0;
    for (MatchTableRecord& r : *st.records) {
        if (!(r.rates.grade >= st.finalGradeThreshold) || !bothFiles(r)) continue;
        if (sameTrack(trackIndex, sideA(r), sideB(r))) continue;
        MediaLink* video = nullptr;
        MediaLink* recorder = nullptr;
        if (!videoRecorderSides(r, video, recorder)) continue;
        const auto preferred = st.preferredRecorderFamily.find(recorder);
        const std::string family = videoTemplateFamilyKey(video);
        if (preferred == st.preferredRecorderFamily.end() || preferred->second != family) continue;
        // A weak rate says little about the shift; the timeline knows better.
        if ((r.rates.roughRate < 0.65f || r.rates.refineRate < 0.65f) && bothAnchored(st, r)) snapToTimeline(st, r);
        promote(st, r);
        ++promoted;
        Log::info("[RECORDER FAMILY PROMOTE] %s <-> %s family=%s grade=%.4f", nameOf(video), nameOf(recorder),
                  family.c_str(), static_cast<double>(r.rates.grade));
    }
    return promoted;
}

// Raises weak pairs of videos on two tracks when the measured shift agrees with the timeline to
// within 12. The timeline's shift then replaces the measured one, which removes the small
// remaining difference.
int timelineRescue(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    if (!st.records) return 0;
    int rescued = 0;
    for (MatchTableRecord& r : *st.records) {
        if (isStrong(st, r)) continue;
        if (r.rates.refineRate < 0.75f || r.rates.roughRate < 0.7f) continue;
        if (!bothFiles(r) || sameTrack(trackIndex, sideA(r), sideB(r))) continue;
        if (!isVideo(sideA(r)) || !isVideo(sideB(r)) || !bothAnchored(st, r)) continue;
        int64_t d = 0;
        if (!recordShift(st, r, d) || std::llabs(d) > 12) continue;
        promote(st, r);
        snapToTimeline(st, r);
        ++rescued;
        Log::info("[TIMELINE RESCUE] %s <-> %s delta=%lld grade=%.4f", nameOf(sideA(r)), nameOf(sideB(r)),
                  static_cast<long long>(d), static_cast<double>(r.rates.grade));
    }
    return rescued;
}

// Does nothing unless timelineAudio found support for the timeline. After that every candidate is
// snapped and raised, even one whose own shift lies far beyond the 300 that counted as support.
int timelineAudioSnap(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    if (!st.timelineAudioSnap || !st.records) return 0;
    int snapped = 0;
    for (MatchTableRecord& r : *st.records) {
        if (!timelineAudioCandidate(st, trackIndex, r)) continue;
        int64_t d = 0;
        // The distance only goes into the log, so a failed call changes nothing else and is logged
        // as 0.
        recordShift(st, r, d);
        snapToTimeline(st, r);
        promote(st, r);
        ++snapped;
        Log::info("[TIMELINE AUDIO SNAP] %s <-> %s delta=%lld grade=%.4f", nameOf(sideA(r)), nameOf(sideB(r)),
                  static_cast<long long>(d), static_cast<double>(r.rates.grade));
    }
    return snapped;
}

// Raises videos of two camera families whose rates are very high but whose grade fell just short:
// with a minGrade of 0.5 it must still be at least 0.47. The shift stays as measured.
int videoFamilyBridgePromote(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    if (!st.records) return 0;
    int promoted = 0;
    for (MatchTableRecord& r : *st.records) {
        if (isStrong(st, r) || !crossFamilyVideos(trackIndex, r)) continue;
        const MatchRates& rates = r.rates;
        if (rates.area < 0.9f || rates.refineRate < 0.97f || rates.roughRate < 0.8f ||
            rates.grade < st.minGrade - 0.03f)
            continue;
        promote(st, r);
        ++promoted;
        Log::info("[VIDEO FAMILY BRIDGE PROMOTE] %s <-> %s grade=%.4f", nameOf(sideA(r)), nameOf(sideB(r)),
                  static_cast<double>(r.rates.grade));
    }
    return promoted;
}

// Unlike videoFamilyBridgePromote this sets no lower limit for the grade. In return it asks for
// higher rough and refine rates and an overlap of at least 10, and it runs only in mixed recorder
// scenes at quality level 4.
int videoAnchorPromote(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    if (!st.mixedRecorderScene || st.qualityLevel != 4 || !st.records) return 0;
    int promoted = 0;
    for (MatchTableRecord& r : *st.records) {
        if (isStrong(st, r) || !crossFamilyVideos(trackIndex, r)) continue;
        const MatchRates& rates = r.rates;
        if (rates.roughRate < 0.95f || rates.refineRate < 0.995f || rates.area < 0.85f || rates.overlap < 10)
            continue;
        promote(st, r);
        ++promoted;
        Log::info("[VIDEO ANCHOR PROMOTE] %s <-> %s grade=%.4f area=%.3f overlap=%d", nameOf(sideA(r)),
                  nameOf(sideB(r)), static_cast<double>(r.rates.grade), static_cast<double>(rates.area),
                  static_cast<int>(rates.overlap));
    }
    return promoted;
}

// Raises pairs of audio-only files on different tracks.
int recorderBedPromote(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    if (!st.mixedRecorderScene || !st.records) return 0;
    int promoted = 0;
    for (MatchTableRecord& r : *st.records) {
        if (isStrong(st, r) || !bothFiles(r) || sameTrack(trackIndex, sideA(r), sideB(r))) continue;
        if (isVideo(sideA(r)) || isVideo(sideB(r))) continue;
        // A file marked by recorderContinuation starts where another one ends; records with such a
        // file on either side keep their own grade.
        if (st.recorderContinuationLinks.count(sideA(r)) || st.recorderContinuationLinks.count(sideB(r))) continue;
        const MatchRates& rates = r.rates;
        if (rates.roughRate < 0.9f || rates.refineRate < 0.94f || rates.area < 0.65f) continue;
        promote(st, r);
        ++promoted;
        Log::info("[RECORDER BED PROMOTE] %s <-> %s grade=%.4f area=%.3f", nameOf(sideA(r)), nameOf(sideB(r)),
                  static_cast<double>(r.rates.grade), static_cast<double>(rates.area));
    }
    return promoted;
}

// Raises long stretches that involve audio-only files. A video on one side must last at least 1000
// s and both rates must reach 0.84; two audio-only files need only 0.8 and no minimum length. A
// 900-second video is passed over even with rates of 0.95.
int longBridgePromote(ClassicAudioSyncState& st, const LinkMap<int32_t>& trackIndex)
{
    if (!st.mixedRecorderScene || st.qualityLevel != 4 || !st.records) return 0;
    int promoted = 0;
    for (MatchTableRecord& r : *st.records) {
        if (isStrong(st, r) || !bothFiles(r) || sameTrack(trackIndex, sideA(r), sideB(r))) continue;
        const bool va = isVideo(sideA(r));
        const bool vb = isVideo(sideB(r));
        const MatchRates& rates = r.rates;
        if (va && vb) continue;
        if (va != vb) {
            const MediaLink* video = va ? sideA(r) : sideB(r);
            if (video->mediaFile->durationSeconds < 1000.0 || rates.roughRate < 0.84f || rates.refineRate < 0.84f)
                continue;
        } else if (rates.roughRate < 0.8f || rates.refineRate < 0.8f) {
            continue;
        }
        if (rates.overlap < 80) continue;
        promote(st, r);
        ++promoted;
        Log::info("[LONG BRIDGE PROMOTE] %s <-> %s rough=%.4f refine=%.4f overlap=%d", nameOf(sideA(r)),
                  nameOf(sideB(r)), static_cast<double>(rates.roughRate), static_cast<double>(rates.refineRate),
                  static_cast<int>(rates.overlap));
    }
    return promoted;
}

namespace {

// One group of strong records that agree on an offset. The shift is that of the record that opened
// the group; later members do not move it.
struct FamilyRecorderConsensus {
    int64_t shift = 0;  // the video's media time zero relative to the audio file's, frames
    int count = 0;
    float bestGrade = 0.0f;
};

// The camera video (with its family) and the audio-only side of a record, and the video's offset.
bool familyAudioSides(const ClassicAudioSyncState& st, const MatchTableRecord& r, MediaLink*& video,
                      MediaLink*& audio, std::string& family, int64_t& s)
{
    bool videoIsA = false;
    if (!videoAudioSides(r, video, audio, videoIsA)) return false;
    family = videoTemplateFamilyKey(video);
    if (family.empty()) return false;
    const int64_t shift = shiftOf(st, r);
    s = videoIsA ? shift : -shift;
    return true;
}

}  // namespace

// Works in two passes: strong records first build groups of offsets for each camera family and
// audio file, then weaker records that fit a group are raised. All groups are complete before the
// first rescue, so a rescued record cannot serve as evidence for another in the same call.
int familyConsensusRescue(ClassicAudioSyncState& st)
{
    if (!st.records) return 0;
    std::map<std::string, LinkMap<std::vector<FamilyRecorderConsensus>>> consensus;
    for (const MatchTableRecord& r : *st.records) {
        if (!isStrong(st, r)) continue;
        MediaLink* video = nullptr;
        MediaLink* audio = nullptr;
        std::string family;
        int64_t s = 0;
        if (!familyAudioSides(st, r, video, audio, family, s)) continue;
        std::vector<FamilyRecorderConsensus>& entries = consensus[family][audio];
        // Joins the first group within 10 frames. Offsets 1200 and 1207 form one group that stays
        // at 1200; 1215 is 15 away from it and opens a second.
        const auto near = std::find_if(entries.begin(), entries.end(),
                                       [s](const FamilyRecorderConsensus& e) { return std::llabs(e.shift - s) <= 10; });
        if (near != entries.end()) {
            ++near->count;
            near->bestGrade = std::max(near->bestGrade, r.rates.grade);
        } else {
            entries.push_back(FamilyRecorderConsensus{s, 1, r.rates.grade});
        }
    }

    int rescued = 0;
    for (MatchTableRecord& r : *st.records) {
        if (isStrong(st, r) || r.rates.refineRate < 0.7f || r.rates.roughRate < 0.65f) continue;
        MediaLink* video = nullptr;
        MediaLink* audio = nullptr;
        std::string family;
        int64_t s = 0;
        if (!familyAudioSides(st, r, video, audio, family, s)) continue;
        const auto byFamily = consensus.find(family);
        if (byFamily == consensus.end()) continue;
        const auto byAudio = byFamily->second.find(audio);
        if (byAudio == byFamily->second.end()) continue;
        // One strong record is enough as evidence. A weak record at 1208 fits the group at 1200
        // and is raised with its own measured shift.
        for (const FamilyRecorderConsensus& e : byAudio->second) {
            if (e.count <= 0 || std::llabs(e.shift - s) > 10) continue;
            promote(st, r);
            ++rescued;
            Log::info("[FAMILY CONSENSUS RESCUE] %s <-> %s family=%s shift=%lld grade=%.4f", nameOf(video),
                      nameOf(audio), family.c_str(), static_cast<long long>(s), static_cast<double>(r.rates.grade));
            // Offsets can lie near two groups at once; stopping at the first keeps the record from
            // being raised and counted twice.
            break;
        }
    }
    return rescued;
}

}  // namespace classic
