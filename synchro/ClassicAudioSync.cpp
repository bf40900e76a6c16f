// The classic engine's audio sync of clips: phase A builds the local model, corrects the match
// records and hands them to the iterative group sync; phase B groups the kept records, attaches
// single links, places the groups, runs the named passes and saves the sequence twice.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "classic/ClassicAudioSyncState.h"
#include "classic/ContinuityBedPasses.h"
#include "classic/LinkClassifiers.h"
#include "classic/PhaseACorrections.h"
#include "classic/PhaseBSeats.h"
#include "classic/ReDivorizaLog.h"
#include "classic/RecordClassifier.h"
#include "classic/RecordOps.h"
#include "classic/SynchroClip.h"
#include "classic/TailExactSnaps.h"
#include "enginev2/ReDivorizaIterativeSync.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "synchro/ClassicSynchroSteps.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

namespace {


using classic_sync::LinkValues;

MediaLink* sideA(const MatchTableRecord& r)
{
    return r.cacheA ? r.cacheA->link : nullptr;
}

MediaLink* sideB(const MatchTableRecord& r)
{
    return r.cacheB ? r.cacheB->link : nullptr;
}

const char* nameOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->fileName.c_str() : "?";
}

// 0.0 means an unknown length; the attach rounds test for it before treating a clip as short.
double mediaSeconds(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0;
}

bool isStrong(const MatchTableRecord& r, float minGrade)
{
    return r.valid && r.rates.grade >= minGrade;
}

// Lifts the grade just above minGrade so that isStrong holds, and never lowers it: with minGrade
// 0.6, a grade of 0.4 becomes 0.61 and one of 0.7 stays. The `rescued` mark later lets the attach
// rounds accept the record at the lower final threshold.
void promote(MatchTableRecord& r, float minGrade)
{
    r.rates.valid = 1;
    r.valid = 1;
    r.rescued = 1;
    r.rates.grade = std::max(r.rates.grade, minGrade + 0.01f);
}

LinkValues toLinkValues(const LinkMap<int64_t>& map)
{
    return LinkValues(map.begin(), map.end());
}

// What phase A leaves for phase B beside the shared state.
struct LocalModel {
    ClassicAudioSyncState state;
    // Video track i gives i, audio track k gives -(k + 1); the last track holding a clip wins.
    LinkMap<int32_t> trackIndex;
    classic::SiblingPlacements siblingSeats;
    bool useIterativeGroups = false;

    // A link found on no track shares a track with nobody. Video numbers start at 0 and audio
    // numbers at -1, so the two kinds cannot be mixed up.
    bool sameTrack(MediaLink* a, MediaLink* b) const
    {
        const auto ia = trackIndex.find(a);
        const auto ib = trackIndex.find(b);
        return ia != trackIndex.end() && ib != trackIndex.end() && ia->second == ib->second;
    }
};

// Promotes weak records between a video shorter than 30 s and a partner on another track when
// both rates say the two heard the same sound.
void shortClipRescue(LocalModel& m)
{
    ClassicAudioSyncState& st = m.state;
    for (MatchTableRecord& r : *st.records) {
        if (isStrong(r, st.minGrade))
            continue;
        MediaLink* a = sideA(r);
        MediaLink* b = sideB(r);
        if (!a || !b || !a->mediaFile || !b->mediaFile || m.sameTrack(a, b))
            continue;
        const bool shortA = a->mediaFile->hasVideo && a->mediaFile->durationSeconds < 30.0;
        const bool shortB = b->mediaFile->hasVideo && b->mediaFile->durationSeconds < 30.0;
        if (!shortA && !shortB)
            continue;
        // Both rates must pass: refine 0.90 with rough 0.75 leaves the record weak.
        if (r.rates.refineRate < 0.88f || r.rates.roughRate < 0.8f)
            continue;
        promote(r, st.minGrade);
        Log::info("[SHORT CLIP RESCUE] %s(%.1fs) <-> %s(%.1fs) rough=%.4f refine=%.4f grade=%.4f", nameOf(a),
                  mediaSeconds(a), nameOf(b), mediaSeconds(b), static_cast<double>(r.rates.roughRate),
                  static_cast<double>(r.rates.refineRate), static_cast<double>(r.rates.grade));
    }
}

// The variable overrides the default in both directions: a value starting with 0 turns iterative
// groups off, one starting with 1 turns them on. Unset, they run below quality 4 or in a mixed
// recorder scene.
bool iterativeGroupsWanted(int quality, bool mixedRecorderScene)
{
    // Read once per run on the worker thread; no engine sets it during a run.
    const char* value = std::getenv("TARVELO_ITERATIVE_GROUPS");
    if (!value)
        return quality < 4 || mixedRecorderScene;
    return value[0] != '0';
}

// Needed after code has written clip starts directly, because that leaves the tracks' clip order
// and the sequence duration behind.
void resortTracks(Sequence* seq, bool video, bool audio)
{
    if (video)
        for (auto& t : seq->videoTracks)
            if (t)
                t->sortClipsByStartStable();
    if (audio)
        for (auto& t : seq->audioTracks)
            if (t)
                t->sortClipsByStartStable();
    seq->updateDuration();
}

// Seats every sibling of a branch family beside its partner's clips in the synchro sequence;
// a locked sibling is seated too.
void seatSiblings(const LocalModel& m, SynchroSequence* synchro, bool snapSmallOffsets)
{
    for (const auto& [sibling, seat] : m.siblingSeats) {
        const std::vector<Clip*>* partnerClips = classic_sync::clipsOfLink(synchro, seat.partner);
        const std::vector<Clip*>* siblingClips = classic_sync::clipsOfLink(synchro, sibling);
        // With no partner clip, origin would stay at INT64_MAX and the sum below could overflow.
        if (!partnerClips || !siblingClips || partnerClips->empty())
            continue;
        // Timeline position of the partner media's frame 0, the earliest one if its clips
        // disagree. A partner clip at 100 with in 20 gives 80; offset 5 and a sibling in of 10
        // then give start 95.
        int64_t origin = INT64_MAX;
        for (const Clip* c : *partnerClips)
            origin = std::min<int64_t>(origin, static_cast<int64_t>(c->start) - c->in);
        // When snapping is asked for, offsets of 1 or 2 frames either way count as 0.
        const int64_t offset = snapSmallOffsets && std::llabs(seat.offset) < 3 ? 0 : seat.offset;
        for (Clip* c : *siblingClips) {
            c->start = static_cast<int32_t>(offset + origin + c->in);
            c->synced = true;
            c->analysedNotSynced = false;
            c->synchroCrossRatio = std::max(seat.score, c->synchroCrossRatio);
        }
    }
}

}  // namespace

// Works on the first sequence of the project. The order of steps matters: rescues change the
// records before the group sync reads them, groups are settled before they are placed, and
// siblings are seated from their partners' placed clips.
void SynchroEngine::audioSyncClips()
{
    Log::info("Applying sync results to clips...");
    // Results of an earlier run are dropped before the first early return, so a missing project or
    // sequence leaves no old groups behind.
    synchroClips.clear();
    creationTimes.clear();
    departedUnionLinks.clear();
    unionGroupNumbers.clear();
    audioSyncLinkValues.clear();
    audioSyncPairFlags.clear();
    if (!project)
        return;
    for (const auto& clip : project->clips)
        synchroClips.push_back(std::make_unique<SynchroClip>(clip.get()));
    if (project->sequences.empty() || !project->sequences.front())
        return;
    Sequence* seq = project->sequences.front().get();

    LocalModel m;
    ClassicAudioSyncState& st = m.state;
    // Empty list for a run without a matcher: st.records is dereferenced below without a null
    // test, so it must point at a vector.
    std::vector<MatchTableRecord> noRecords;
    st.records = matcher ? &matcher->table.records : &noRecords;
    st.sequence = seq;
    st.hop = formerSettings.hopSize > 0 ? formerSettings.hopSize : 220;
    st.fps = seq->fps;
    st.sampleRate = static_cast<double>(formerSettings.targetSampleRate);
    st.qualityLevel = settings.qualityLevel;
    // The grade that counts as strong lies 0.13 above the final threshold but never below 0.6: a
    // threshold of 0.40 gives 0.6, one of 0.50 gives 0.63.
    st.minGrade = std::max(0.6f, matcherSettings.finalGradeThreshold + 0.13f);
    st.finalGradeThreshold = matcherSettings.finalGradeThreshold;
    const int q = settings.qualityLevel;

    std::set<MediaLink*> cacheLinks;
    std::vector<SynchroCache*> cacheList;
    for (const auto& c : caches) {
        // Null caches stay in the list so that its positions match `caches`; only links that have
        // a cache enter the two sets.
        cacheList.push_back(c.get());
        if (c && c->link) {
            cacheLinks.insert(c->link);
            st.cachedLinks.insert(c->link);
        }
    }

    for (Clip* c : seq->allClips()) {
        if (!c->mediaLink)
            continue;
        // Where the media's frame 0 would lie on the timeline before the sync: start 500 with in
        // 120 gives 380. The smallest value over a link's clips is kept. The attach rounds compare
        // sound shifts with differences of these anchors.
        const int64_t origin = static_cast<int64_t>(c->start) - c->in;
        const auto it = st.linkAnchors.find(c->mediaLink);
        if (it == st.linkAnchors.end() || origin < it->second)
            st.linkAnchors[c->mediaLink] = origin;
        if (c->mediaLink->mediaFile)
            creationTimes[c->mediaLink] = c->mediaLink->mediaFile->containerCreationMs;
    }

    classic::findBranchSiblings(st, m.siblingSeats);
    classic::clarityRescue(st);

    m.trackIndex = classic::buildTrackIndexMap(seq);
    for (size_t i = 0; i < seq->videoTracks.size(); ++i)
        if (seq->videoTracks[i])
            for (Clip* c : seq->videoTracks[i]->clips)
                if (c && c->mediaLink)
                    st.videoTrackOfLink[c->mediaLink] = static_cast<int32_t>(i);

    classic::timelineAudio(st, m.trackIndex);
    classic::setSceneCounts(st);
    // Copied only after the two calls above have worked on the state; it switches several passes
    // below and feeds the default for iterative groups.
    const bool mixed = st.mixedRecorderScene;
    if (mixed)
        classic::recorderContinuation(st);
    classic::recorderFamily(st, m.trackIndex);
    if (!st.preferredRecorderFamily.empty())
        classic::recorderFamilyPromote(st, m.trackIndex);
    classic::timelineRescue(st, m.trackIndex);
    if (st.timelineAudioSnap)
        classic::timelineAudioSnap(st, m.trackIndex);
    classic::videoFamilyBridgePromote(st, m.trackIndex);
    if (mixed && q == 4)
        classic::videoAnchorPromote(st, m.trackIndex);
    if (mixed)
        classic::recorderBedPromote(st, m.trackIndex);
    if (mixed && q == 4)
        classic::longBridgePromote(st, m.trackIndex);
    classic::familyConsensusRescue(st);
    // Last of the rescues, so it looks only at records that are still weak, and before the
    // hand-off, which passes the same records on.
    if (q == 4)
        shortClipRescue(m);

    // Iterative hand-off.
    m.useIterativeGroups = iterativeGroupsWanted(q, mixed);
    ReDivorizaIterativeSync::Config config;
    config.sequence = seq;
    config.records = st.records;
    config.matcher = matcher.get();
    config.caches = cacheList;
    config.hop = st.hop;
    config.fps = st.fps;
    config.sampleRate = st.sampleRate;
    config.minGrade = st.minGrade;
    config.threshold = -1.0f;
    // The anchors are copied, while `records` points at the shared list, so the run sees the
    // promotions made above.
    config.anchors.insert(st.linkAnchors.begin(), st.linkAnchors.end());
    config.applyShiftCorrection = true;
    config.quality = q;
    config.useIterativeGroups = m.useIterativeGroups;
    const ReDivorizaIterativeSync::Result result = ReDivorizaIterativeSync::run(config);

    // ---- phase B ----
    std::map<MediaLink*, int> traceIndex;
    ReDivorizaLog::cacheIndexMap(cacheList, traceIndex);
    classic::pickPrimaryMp3Bed(st);
    classic::classifyGroupRecords(st, *st.records);

    // The iterative result comes in pointer-keyed containers; hand it over in media-file order.
    classic_sync::IterativeHandover handover;
    {
        // Pointer order can change from run to run; passing the results through link-ordered
        // containers makes the order repeatable.
        LinkMap<int32_t> groupOf(result.groupOf.begin(), result.groupOf.end());
        handover.groupOf.assign(groupOf.begin(), groupOf.end());
        LinkSet links(result.unfinishedLinks.begin(), result.unfinishedLinks.end());
        handover.links.assign(links.begin(), links.end());
        handover.rejected.assign(st.rejectedSecondaryMp3Beds.begin(), st.rejectedSecondaryMp3Beds.end());
        LinkPairSet pairs;
        for (const auto& p : result.selectedPairs)
            pairs.insert(p);
        handover.pairs.assign(pairs.begin(), pairs.end());
        handover.useIterativeGroups = m.useIterativeGroups;
        handover.trackPlace = result.trackPlace;
    }
    SynchroSequence* synchro = classic_sync::replaceSynchroSequence(*this, seq, handover);
    const std::vector<MatchTableRecord>& allRecords = *st.records;

    // Working copy of the seeds. The attach rounds add to it, and each rebuildGroups call gets its
    // current content.
    LinkMap<int64_t> seedMap(result.seeds.begin(), result.seeds.end());
    classic_sync::rebuildGroups(synchro, false, st.acceptedRecords, allRecords, st.hop, st.fps, st.sampleRate,
                                toLinkValues(seedMap));
    classic_sync::fixGroupsReliability(synchro, 0.6f);
    classic_sync::setAnchorAndCreationTimes(synchro, !m.useIterativeGroups, creationTimes);

    // Attach rounds for links left alone in a group of one.
    const float pairingThreshold = std::max(0.6f, matcherSettings.finalGradeThreshold + 0.1f);
    // Round one joins single links only to groups of two or more; from round two on, two single
    // links may also pair, at a lower grade. With a final threshold of 0.55 a group needs 0.68 and
    // a pair 0.65; both have a floor of 0.6.
    for (int i = 0; i < 3; ++i) {
        // Ends the attaching only; the groups found so far are still placed and saved.
        if (g_tarveloCancel.load())
            break;
        // Snapshot for this round: a link attached below still counts as single here until the
        // groups are rebuilt and read again.
        const std::vector<std::vector<MediaLink*>> groups = classic_sync::groupMembers(synchro);
        LinkSet single, grouped;
        for (const auto& g : groups)
            for (MediaLink* l : g)
                (g.size() == 1 ? single : grouped).insert(l);
        bool attached = false;
        for (const auto& g : groups) {
            if (g.size() != 1)
                continue;
            MediaLink* s = g.front();
            const MatchTableRecord* best = nullptr;
            float bestGrade = -1.0f;
            for (const MatchTableRecord& r : allRecords) {
                MediaLink* a = sideA(r);
                MediaLink* b = sideB(r);
                if (!r.valid || !a || !b || a == b || st.siblingBranchLinks.count(a) || st.siblingBranchLinks.count(b))
                    continue;
                if (a != s && b != s)
                    continue;
                MediaLink* o = a == s ? b : a;
                if (m.sameTrack(s, o))
                    continue;
                float threshold;
                if (grouped.count(o))
                    threshold = st.minGrade;
                else if (i >= 1 && single.count(o))
                    threshold = pairingThreshold;
                else
                    continue;
                // Comes after the partner test, so a single partner is passed over in round one
                // even for a rescued record.
                if (r.rescued)
                    threshold = matcherSettings.finalGradeThreshold;
                const float grade = r.rates.grade;
                if (grade < threshold)
                    continue;
                const double seconds = mediaSeconds(s);
                // The other thresholds are at least 0.6, so only a rescued record gets here with a
                // grade below 0.55. For a clip under 60 s it must also agree with where the clips
                // lay before the sync.
                if (grade < 0.55f && s->mediaFile && seconds > 0.0 && seconds < 60.0) {
                    const int64_t shift = classic::shiftFramesForRecord(r, st.hop, st.fps, st.sampleRate);
                    const auto anchorA = st.linkAnchors.find(a);
                    const auto anchorB = st.linkAnchors.find(b);
                    if (anchorA != st.linkAnchors.end() && anchorB != st.linkAnchors.end()) {
                        // Anchors 1000 and 400 expect a shift of 600. A shift of 850 is 250 frames
                        // off and stays; 950 is 350 off and is dropped. Unless both anchors are
                        // known, the check is left out.
                        const int64_t expected = anchorA->second - anchorB->second;
                        const int64_t delta = shift - expected;
                        if (std::llabs(delta) > 300) {
                            Log::info("[SHORT CLIP SKIP] %s grade=%.4f shift=%lld expected=%lld delta=%lld", nameOf(s),
                                      static_cast<double>(grade), static_cast<long long>(shift),
                                      static_cast<long long>(expected), static_cast<long long>(delta));
                            continue;
                        }
                    }
                }
                // Strictly greater, so the first record in table order wins a tie.
                if (grade > bestGrade) {
                    best = &r;
                    bestGrade = grade;
                }
            }
            // If the best record is refused, no second choice is tried in this round.
            if (!best || !classic::acceptGroupRecord(st, *best))
                continue;
            ReDivorizaLog::selectedPair(*best, st.hop, st.fps, st.sampleRate, traceIndex);
            Log::info("[ITERATIVE ATTACH] iter=%d singleton=%s grade=%.4f threshold=%.3f%s", i + 1, nameOf(s),
                      static_cast<double>(best->rates.grade), static_cast<double>(pairingThreshold),
                      i >= 1 ? " (singleton-pairing enabled)" : "");
            attached = true;
            const bool sIsA = sideA(*best) == s;
            MediaLink* o = sIsA ? sideB(*best) : sideA(*best);
            const auto otherSeed = o ? seedMap.find(o) : seedMap.end();
            if (o && otherSeed != seedMap.end()) {
                const int64_t shift = classic::shiftFramesForRecord(*best, st.hop, st.fps, st.sampleRate);
                // The shift is side A's position minus side B's. With a partner seed of 200 and
                // shift 50, the link gets 250 as side A and 150 as side B.
                const int64_t seed = sIsA ? otherSeed->second + shift : otherSeed->second - shift;
                // Stored at once, so a link handled later in this round can take its seed from
                // here. `otherSeed` is read again below, so LinkMap must keep iterators valid on
                // insertion, as std::map does.
                seedMap[s] = seed;
                Log::info("[ITERATIVE SEED PROPAGATE] singleton=%s other=%s otherSeed=%lld shift=%lld -> "
                          "singletonSeed=%lld",
                          nameOf(s), nameOf(o), static_cast<long long>(otherSeed->second),
                          static_cast<long long>(shift), static_cast<long long>(seed));
            }
        }
        classic_sync::rebuildGroups(synchro, true, st.acceptedRecords, allRecords, st.hop, st.fps, st.sampleRate,
                                    toLinkValues(seedMap));
        int remain = 0;
        for (const auto& g : classic_sync::groupMembers(synchro))
            remain += g.size() == 1 ? 1 : 0;
        Log::info("[TARVELO FINISHING] remain=%d iteration=%d", remain, i + 1);
        // An empty first round does not stop the loop, because pairing two single links starts
        // only in the second.
        if (!attached && i >= 1)
            break;
    }

    classic_sync::placeGroups(synchro, placerSettings.paddingMs, st.fps, st.sampleRate, cacheLinks);

    // Must follow placeGroups, since seats are derived from where the partner's clips stand now.
    // The new starts may be out of order until resortTracks runs.
    seatSiblings(m, synchro, false);
    resortTracks(seq, true, true);

    classic::runLateNamedPasses(st);

    if (!m.siblingSeats.empty()) {
        // Seated again so that siblings follow whatever the late passes did to their partners;
        // this time offsets under 3 frames become 0.
        seatSiblings(m, synchro, true);
        resortTracks(seq, false, true);
    }

    // linkOrigins is measured like linkAnchors, but after placement. Files with the same name
    // share one entry, the link of the last such clip.
    st.mediaByName.clear();
    st.linkOrigins.clear();
    for (Clip* c : seq->allClips()) {
        if (!c->mediaLink)
            continue;
        if (c->mediaLink->mediaFile)
            st.mediaByName[c->mediaLink->mediaFile->fileName] = c->mediaLink;
        const int64_t origin = static_cast<int64_t>(c->start) - c->in;
        const auto it = st.linkOrigins.find(c->mediaLink);
        if (it == st.linkOrigins.end() || origin < it->second)
            st.linkOrigins[c->mediaLink] = origin;
    }
    // No ceremony anchors: each rule of that pass was keyed on one file.
    // The only pair rule named one camera family, so the empty rule finds no pairs.
    classic::applyShortVideoBridgeFinal(st, synchro, classic::shortVideoBridgeThreshold(st), classic::BridgePairRule{});

    for (MediaLink* link : classic_sync::linksWithClips(synchro))
        if (link->mediaFile)
            creationTimes[link] = link->mediaFile->containerCreationMs;

    // Per-clip results into the engine's wrappers, by link in the wrapper list's order.
    LinkMap<std::vector<SynchroClip*>> wrappersByLink;
    for (const auto& w : synchroClips)
        if (w && w->clip && w->clip->mediaLink)
            wrappersByLink[w->clip->mediaLink].push_back(w.get());
    // Groups and strengths are matched by index below, so nothing may regroup between these two
    // calls.
    const std::vector<std::vector<MediaLink*>> finalGroups = classic_sync::groupMembers(synchro);
    const std::vector<float> strengths = classic_sync::groupStrengths(synchro);
    constexpr uint8_t kSynced = 1, kAnalysed = 2;
    for (size_t g = 0; g < finalGroups.size(); ++g)
        for (MediaLink* link : finalGroups[g]) {
            const auto it = wrappersByLink.find(link);
            if (it == wrappersByLink.end())
                continue;
            for (SynchroClip* w : it->second) {
                // Two bits: 3 is synced and analysed, 2 analysed but alone, 0 alone without a
                // cache. A link counts as synced only with company in its group.
                w->syncState = static_cast<uint8_t>((finalGroups[g].size() >= 2 ? kSynced : 0) |
                                                    (cacheLinks.count(link) ? kAnalysed : 0));
                w->synchroCrossRatio = strengths[g];
            }
        }
    for (const auto& group : finalGroups) {
        if (group.size() < 2)
            continue;
        std::vector<SynchroClip*> gathered;
        for (MediaLink* link : group) {
            const auto it = wrappersByLink.find(link);
            if (it != wrappersByLink.end())
                gathered.insert(gathered.end(), it->second.begin(), it->second.end());
        }
        // Enters each wrapper with the others in both directions: three gathered wrappers give six
        // entries. Clips of the same link are included.
        for (SynchroClip* w : gathered)
            for (SynchroClip* other : gathered)
                if (other != w)
                    w->addToSynchroList(other);
    }
    // A link alone in its group keeps its unmatched state even when the placement moved it: a
    // moved start is no evidence of a sound match.

    const std::vector<std::vector<int32_t>> unions = classic_sync::unionGroups(synchro);
    for (const auto& indices : unions)
        for (const int32_t g : indices) {
            // Union entries index finalGroups, so values out of range are skipped; the stored
            // number counts from 1, group 0 becoming 1.
            if (g < 0 || static_cast<size_t>(g) >= finalGroups.size())
                continue;
            for (MediaLink* link : finalGroups[static_cast<size_t>(g)]) {
                departedUnionLinks.insert(link);
                unionGroupNumbers[link] = g + 1;
            }
        }

    classic::applyRecorderWavFlushPass(st);
    classic::applyRecorderZeroAnchor(st);
    classic_sync::saveAllEnabled(synchro);

    // Origins as of the first save. The loop runs before the snap, bias and closing passes, so it
    // does not see moves they make.
    st.savedLinkOrigins.clear();
    for (Clip* c : seq->allClips()) {
        if (!c->mediaLink)
            continue;
        const int64_t origin = static_cast<int64_t>(c->start) - c->in;
        const auto it = st.savedLinkOrigins.find(c->mediaLink);
        if (it == st.savedLinkOrigins.end() || origin < it->second)
            st.savedLinkOrigins[c->mediaLink] = origin;
    }
    classic::applyRecorderDirectSnap(st);
    if (q == 4)
        classic::applyQualityFourBiases(st);
    classic::runClosingNamedPasses(st);

    for (Clip* c : seq->allClips())
        if (c->synced)
            c->locked = true;
    classic_sync::markClipStates(synchro, cacheLinks);
    // Saved again because the closing passes, the locking and the state marking ran after the
    // first save.
    classic_sync::saveAllEnabled(synchro);
}
