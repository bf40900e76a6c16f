/*
 * Decides which match records may join two clips into a group, and collects the survivors in the
 * shared state. classifyGroupRecords clears the earlier results and sends records in list order
 * through the chain of tests in acceptGroupRecord, where the first record accepted for a pair
 * shuts out later ones. Those tests read scene facts from the same state, so setSceneCounts and
 * pickPrimaryMp3Bed have to run beforehand, once linkAnchors is filled, for mixedRecorderScene and
 * primaryMp3Bed to match the current scene.
 */
#include "classic/RecordClassifier.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
#include "classic/MatchClipTable.h"
#include "classic/RecordOps.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

namespace classic {

namespace {

// Timeline disagreement beyond which a record contradicts the editor's placement.
constexpr int64_t kTimelineRejectFrames = 300;
// Start-time window for a camera family bridge to the counter-named family.
constexpr int64_t kCounterFamilyBridgeMs = 600'000;
// Both media shorter than this make a weak record's timeline disagreement decisive.
constexpr double kShortMediaSeconds = 60.0;

// A link without a media file is not audio-only, so an unknown partner cannot pass as a recorder
// match for a secondary bed.
bool isAudioOnly(const MediaLink* link)
{
    return link->mediaFile && !link->mediaFile->hasVideo;
}

bool contains(const LinkSet& set, MediaLink* link)
{
    return set.find(link) != set.end();
}

// The key of cameras that count their clips from 0000 ("C0001.MP4"): a naming convention, not a shoot.
bool isCounterFamily(const std::string& key)
{
    return key == "c000";
}

}  // namespace

// Returns false at the first test that fails and stores the record if none does. The valid flag
// and the general grade floor are left to the caller. A rescued record skips steps 6, 9 and 10 and
// the camera-against-audio part of step 11, but still has to pass the others.
bool acceptGroupRecord(ClassicAudioSyncState& state, const MatchTableRecord& record)
{
    // 1. Both sides must name two different links.
    if (!record.cacheA || !record.cacheB) return false;
    MediaLink* a = record.cacheA->link;
    MediaLink* b = record.cacheB->link;
    if (!a || !b || a == b) return false;

    // 2. Branch siblings are seated beside their family's first link, not by records.
    if (contains(state.siblingBranchLinks, a) || contains(state.siblingBranchLinks, b)) return false;

    const MatchRates& r = record.rates;
    const bool mixed = state.mixedRecorderScene;
    const bool q4 = state.qualityLevel == 4;
    const bool rescued = record.rescued != 0;

    // 3. A secondary mp3 bed joins a group only through a clean recorder match or a good grade.
    if (mixed && q4) {
        // Until a primary bed has been picked no bed counts as secondary, and this step lets the
        // record through.
        const auto isSecondaryBed = [&](MediaLink* l) {
            return isMp3BedMediaLink(l) && state.primaryMp3Bed && l != state.primaryMp3Bed;
        };
        MediaLink* bed = nullptr;
        MediaLink* other = nullptr;
        if (isSecondaryBed(a)) {
            bed = a;
            other = b;
        } else if (isSecondaryBed(b)) {
            bed = b;
            other = a;
        }
        if (bed) {
            // Either road is enough: an audio-only partner with rough 0.9 and refined 0.94,
            // whatever the grade, or a grade of 0.7 with any partner.
            const bool recorderMatch = isAudioOnly(other) && r.roughRate >= 0.9f && r.refineRate >= 0.94f;
            if (!recorderMatch && !(r.grade >= 0.7f)) {
                Log::info("[SECONDARY MP3 GROUP REJECT] %s <-> %s grade=%.4f", nameOf(a), nameOf(b),
                          static_cast<double>(r.grade));
                // The bed stays in this set even if a later record for it is accepted; nothing
                // here takes it out again.
                state.rejectedSecondaryMp3Beds.insert(bed);
                return false;
            }
        }
    }

    // 4. Pairs touching a recorder continuation need strong audio or a strong camera match.
    bool strongAudioPair = false;
    // Step 10 reads these two: a camera and recorder that pass here are excused from the family
    // preference. strongAudioPair does the same for the same-track test in step 5.
    MediaLink* allowedVideo = nullptr;
    MediaLink* allowedRecorder = nullptr;
    if (contains(state.recorderContinuationLinks, a) || contains(state.recorderContinuationLinks, b)) {
        bool failed = false;
        if (!a->mediaFile || !b->mediaFile || (hasVideo(a) && hasVideo(b))) {
            failed = true;
        } else if (!hasVideo(a) && !hasVideo(b)) {
            // A long overlap lowers the refined rate needed: 40 units need 0.8, while 39 need
            // 0.95. Under 8 units no rate is enough.
            const float refineNeeded = r.overlap >= 40 ? 0.8f : 0.95f;
            if (r.overlap >= 8 && r.roughRate >= 0.8f && r.refineRate >= refineNeeded)
                strongAudioPair = true;
            else
                failed = true;
        } else {
            // Exactly one side has video at this point. The continuation has to be the audio side;
            // a pair whose continuation is the video side fails.
            MediaLink* audio = hasVideo(a) ? b : a;
            MediaLink* video = audio == a ? b : a;
            if (contains(state.recorderContinuationLinks, audio) && isRecorderLike(audio) &&
                r.grade >= state.minGrade && r.roughRate >= 0.84f && r.refineRate >= 0.9f && r.overlap >= 40) {
                allowedVideo = video;
                allowedRecorder = audio;
            } else {
                failed = true;
            }
        }
        if (failed) {
            // Failure is final in a mixed scene alone. Elsewhere the record goes on to the
            // remaining tests without the exemptions.
            if (mixed) return false;
            strongAudioPair = false;
            allowedVideo = allowedRecorder = nullptr;
        }
    }

    // 5. Two links on one video track do not overlap in time, unless their audio says so strongly.
    if (sameVideoTrack(state, a, b) && !strongAudioPair) return false;

    const bool videoAudio = isVideoAudioRecord(record.cacheA, record.cacheB);
    // An empty key means the link belongs to no camera family, so the steps below check for it
    // before comparing keys.
    const std::string keyA = videoTemplateFamilyKey(a);
    const std::string keyB = videoTemplateFamilyKey(b);

    // 6. A camera against audio over only a few overlap units must be near-perfect.
    if (mixed && videoAudio && r.overlap >= 1 && r.overlap <= 7 && !rescued) {
        // Without the check for an empty key, two links outside any family would compare as the
        // same one. Example: overlap 5, refined 0.985 and grade 0.45 pass within one family but
        // fail otherwise, as 0.5 is then needed.
        const bool sameFamily = !keyA.empty() && keyA == keyB;
        if (r.refineRate >= 0.98f && (sameFamily || r.grade >= 0.5f)) {
            Log::info("[SHORT OVERLAP ALLOW] %s <-> %s overlap=%d refine=%.4f grade=%.4f", nameOf(a), nameOf(b),
                      r.overlap, static_cast<double>(r.refineRate), static_cast<double>(r.grade));
        } else {
            Log::info("[SHORT OVERLAP REJECT] %s <-> %s overlap=%d grade=%.4f", nameOf(a), nameOf(b), r.overlap,
                      static_cast<double>(r.grade));
            return false;
        }
    }

    // 8. How far the record is from where the editor put the two links.
    int64_t disagreement = 0;
    // Used by step 11, which is skipped when no shift could be worked out.
    const bool haveDisagreement = recordShift(state, record, disagreement);

    // 9. Bridges between two camera families, in scenes with recorders that prefer a family.
    if (!state.preferredRecorderFamily.empty() && !rescued && !keyA.empty() && !keyB.empty() && keyA != keyB) {
        // The four tests below are alternatives, and one success is enough. The keys differ here,
        // so at most one of them is the counter family.
        const bool bothVideo = hasVideo(a) && hasVideo(b);
        const bool counter = isCounterFamily(keyA) || isCounterFamily(keyB);
        bool allow = false;
        // Reading the first character relies on both keys having been found non-empty above.
        if (keyA[0] == 'c' && keyB[0] == 'c' &&
            (r.grade >= 0.9f || (r.refineRate >= 0.88f && r.overlap >= 8) ||
             (r.refineRate >= 0.78f && r.grade >= 0.8f)))
            allow = true;
        if (!allow && (isTrMicMediaLink(a) || isTrMicMediaLink(b)) && counter && r.refineRate >= 0.8f &&
            r.overlap >= 80)
            allow = true;
        if (!allow && bothVideo && r.roughRate >= 0.9f && r.refineRate >= 0.97f && r.grade >= state.minGrade)
            allow = true;
        // The grade may lie 0.02 under the floor: with minGrade 0.3, 0.29 can pass. Such a record
        // gets here only in the second round of classifyGroupRecords, as the first round filters
        // by minGrade.
        if (!allow && startTimesWithinTwoHours(a, b) && r.refineRate >= 0.97f && r.grade >= state.minGrade - 0.02f) {
            const int64_t apart = std::llabs(mediaStartTimeMs(a->mediaFile) - mediaStartTimeMs(b->mediaFile));
            // The counter key says little about which shoot a clip is from, so such a bridge also
            // needs start times at most ten minutes apart.
            allow = !counter || apart <= kCounterFamilyBridgeMs;
        }
        if (!allow) {
            Log::info("[FAMILY BRIDGE REJECT] %s <-> %s grade=%.4f", nameOf(a), nameOf(b),
                      static_cast<double>(r.grade));
            return false;
        }
        Log::info("[FAMILY BRIDGE ALLOW] %s <-> %s grade=%.4f", nameOf(a), nameOf(b), static_cast<double>(r.grade));
    }

    // 10. A recorder that prefers another camera family needs a strong match to this one.
    if (!rescued) {
        // Finds which side is the camera and which the recorder, trying a as the camera first. If
        // neither arrangement fits, both stay null and the step is passed over.
        MediaLink* video = nullptr;
        MediaLink* recorder = nullptr;
        if (!keyA.empty() && isRecorderLike(b)) {
            video = a;
            recorder = b;
        } else if (!keyB.empty() && isRecorderLike(a)) {
            video = b;
            recorder = a;
        }
        // The end iterator stands both for no recorder and for a recorder without a preference, so
        // one comparison below covers the two cases.
        const auto preferred = recorder ? state.preferredRecorderFamily.find(recorder)
                                        : state.preferredRecorderFamily.end();
        const std::string& videoKey = video == a ? keyA : keyB;
        if (preferred != state.preferredRecorderFamily.end() && preferred->second != videoKey) {
            const char* pref = preferred->second.c_str();
            if (video == allowedVideo && recorder == allowedRecorder) {
                Log::info("[CONTINUATION RECORDER ALLOW] %s <-> %s preferred=%s grade=%.4f", nameOf(video),
                          nameOf(recorder), pref, static_cast<double>(r.grade));
            } else {
                // Any one line is enough. With minGrade 0.3, a grade of 0.42 and refined 0.91 pass
                // by the last one, unless the recorder is in farFamilyRecorders, which needs one
                // of the other three.
                const bool allow =
                    (r.area >= 0.8f && r.grade >= 0.8f) ||
                    (r.area >= 0.8f && r.refineRate >= 0.98f && r.roughRate >= 0.87f &&
                     r.grade >= state.minGrade + 0.01f) ||
                    (startTimesWithinTwoHours(video, recorder) && r.refineRate >= 0.84f && r.grade >= state.minGrade) ||
                    (!contains(state.farFamilyRecorders, recorder) && r.grade >= state.minGrade + 0.1f &&
                     r.refineRate >= 0.9f);
                if (!allow) {
                    Log::info("[RECORDER FAMILY REJECT] %s <-> %s preferred=%s grade=%.4f", nameOf(video),
                              nameOf(recorder), pref, static_cast<double>(r.grade));
                    return false;
                }
                Log::info("[RECORDER FAMILY ALLOW] %s <-> %s preferred=%s grade=%.4f", nameOf(video),
                          nameOf(recorder), pref, static_cast<double>(r.grade));
            }
        }
    }

    // 11. Where the timeline is known to agree with the audio, a record far from it is wrong.
    if (state.timelineAudioSnap && haveDisagreement && std::llabs(disagreement) > kTimelineRejectFrames) {
        // A camera against audio is refused here however good its grade, unless rescued. Other
        // records, and rescued ones, are refused only when weak and short: with minGrade 0.3 that
        // means a grade under 0.35.
        bool reject = videoAudio && !rescued;
        if (!reject && r.grade < state.minGrade + 0.05f && a->mediaFile && b->mediaFile) {
            // The shorter duration decides, so 45 s against 600 s counts as short. A duration of
            // zero leaves the record in.
            const double shorter = std::min(a->mediaFile->durationSeconds, b->mediaFile->durationSeconds);
            reject = shorter > 0.0 && shorter < kShortMediaSeconds;
        }
        if (reject) {
            Log::info("[TIMELINE REJECT] %s <-> %s grade=%.4f delta=%lld", nameOf(a), nameOf(b),
                      static_cast<double>(r.grade), static_cast<long long>(disagreement));
            return false;
        }
    }

    // 13. One record per link pair, whichever side each link is on.
    const LinkPair pair = orderedLinkPair(a, b);
    // Inserting after all other tests matters: a refused record must not block a later, better one
    // for the same pair.
    if (!state.acceptedPairs.insert(pair).second) return false;
    state.acceptedRecords.push_back(record);
    return true;
}

// Returns how many records were accepted. Results of an earlier call are dropped first, or their
// pairs would turn away the same pairs now.
int classifyGroupRecords(ClassicAudioSyncState& state, const std::vector<MatchTableRecord>& records)
{
    state.acceptedPairs.clear();
    state.acceptedRecords.clear();
    int accepted = 0;
    for (const MatchTableRecord& record : records)
        if (record.valid && record.rates.grade >= state.minGrade && acceptGroupRecord(state, record)) ++accepted;
    // The second round drops the grade floor but keeps every other test. With minGrade 0.3 and
    // grades 0.25 and 0.2, both get a try; had one record at 0.35 been accepted, neither would.
    if (accepted == 0)
        for (const MatchTableRecord& record : records)
            if (record.valid && acceptGroupRecord(state, record)) ++accepted;
    return accepted;
}

void setSceneCounts(ClassicAudioSyncState& state)
{
    state.recorderLikeCount = 0;
    state.videoFamilyLinkCount = 0;
    for (const auto& [link, anchor] : state.linkAnchors) {
        if (isRecorderLike(link)) ++state.recorderLikeCount;
        if (!videoTemplateFamilyKey(link).empty()) ++state.videoFamilyLinkCount;
    }
    // One recorder with a single camera clip is not mixed; one recorder with two camera clips is,
    // even if both are of one family.
    state.mixedRecorderScene = state.recorderLikeCount > 0 && state.videoFamilyLinkCount > 1;
}

void pickPrimaryMp3Bed(ClassicAudioSyncState& state)
{
    state.primaryMp3Bed = nullptr;
    int64_t best = 0;
    for (const auto& [link, anchor] : state.linkAnchors) {
        if (!isMp3BedMediaLink(link)) continue;
        // The null test lets the first bed in whatever its anchor, so the starting value of best
        // is never compared. After that the earliest anchor wins, and on a tie the bed met first
        // stays.
        if (!state.primaryMp3Bed || anchor < best) {
            state.primaryMp3Bed = link;
            best = anchor;
        }
    }
}

}  // namespace classic
