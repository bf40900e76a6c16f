/*
 * Places clips with the classic placer, then compares their sound in rounds and moves matched
 * clips into common groups, and at last lays the groups out one after another. A run wraps its
 * links first, iterates next and calls the layout last, since each stage reads what the one before
 * left in the shared maps of groups, applied and attempted pairs, coverage and finished links.
 * Timeline positions are in frames; fingerprint words are counted from a media file's own time
 * zero. Clips are moved directly in the project's sequence, so a run that stops midway keeps the
 * moves already made.
 */
#include "synchro/PlaceMatchRulesEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "classic/FileListAnalyser.h"
#include "classic/Matcher.h"
#include "classic/Placer.h"
#include "classic/SynchroClip.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "synchro/SynchroFragmentFormer.h"
#include "xml/TarveloSync.h"

namespace {

// A 2599 ms file is blocked, 2600 to just under 3000 ms is half-blocked, and 3000 ms is neither.
constexpr int kBlockBelowMs = 2600;
constexpr int kHalfBlockBelowMs = 3000;
constexpr float kUsableGrade = 0.5f;
// Matches graded from 0.5 up to 0.6 are still used, but addDirectSync holds them to the remembered
// clip order even across families.
constexpr float kApplyGrade = 0.6f;

bool cancelled()
{
    return g_tarveloCancel.load(std::memory_order_relaxed);
}

const char* nameOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->fileName.c_str() : "?";
}

bool syncedClip(const Clip* c)
{
    return c && (c->placeFlags & Clip::kSyncedBySound) != 0;
}

int clampInt(long long v)
{
    // Frame sums are made in 64 bits and stick to the int limits here instead of overflowing.
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

int endOf(const Clip* c)
{
    // The end is exclusive: a clip at 100 with length 50 ends at 150, where the next one may start
    // without overlap.
    return clampInt(static_cast<long long>(c->start) + c->length);
}

// Every clip of the link moves by the same amount, so picture and sound of one media file keep
// their offset.
void moveLink(Sequence* seq, MediaLink* link, int delta)
{
    if (delta == 0)
        return;
    for (Clip* c : seq->allClips())
        if (c && c->mediaLink == link)
            c->start = clampInt(static_cast<long long>(c->start) + delta);
}

} // namespace

// ---- run state and link operations ----------------------------------------------------

LegacyPmrRun::LegacyPmrRun(SynchroEngine& h, Sequence* seq)
    : host(h), sequence(seq)
{
    // A missing or non-positive rate falls back to a default, because fps and workRate are used as
    // divisors later.
    fps = seq && seq->fps > 0.0 ? seq->fps : 24.0;
    hopSamples = host.formerSettings.hopSize > 0 ? host.formerSettings.hopSize : 220;
    workRate = host.formerSettings.targetSampleRate > 0 ? double(host.formerSettings.targetSampleRate) : 11025.0;
    // A tenth of a second, but at least one frame: 24 fps gives 2 and 60 fps gives 6. At 24 fps
    // the two lengths below come to 48 and 62 frames.
    toleranceFrames = std::max<int>(1, int(std::llround(fps * 0.1)));
    focusWindowFrames = int(std::llround(2.0 * fps));
    minOverlapFrames = int(std::llround(2.6 * fps));
    placeOrderSet = host.placerSettings.placeOrder != 0;
    const int q = host.settings.qualityLevel;
    // Quality 1 runs one round and finishes a link as soon as it is synced. Quality 2 runs two
    // rounds and quality 3 up to 999, both content with partial coverage; quality 4 also has the
    // 999 cap but wants full coverage.
    trustSyncedClips = q <= 1;
    singleCoverMode = q == 2 || q == 3;
    maxIterations = q <= 1 ? 1 : (q == 2 ? 2 : 999);
}

int LegacyPmrRun::linkStart(MediaLink* link) const
{
    if (!sequence || !link)
        return 0;
    // The flag is needed because 0 is a valid start and can't double as "nothing found yet". A
    // link without clips gives 0, the same as one that starts at 0.
    bool any = false;
    int best = 0;
    for (const Clip* c : sequence->allClips()) {
        if (!c || c->mediaLink != link)
            continue;
        if (!any || c->start < best)
            best = c->start;
        any = true;
    }
    return best;
}

int LegacyPmrRun::linkEnd(MediaLink* link) const
{
    if (!sequence || !link)
        return 0;
    // Counting from 0 means a link that ends before the timeline's zero reports 0.
    int best = 0;
    for (const Clip* c : sequence->allClips())
        if (c && c->mediaLink == link)
            best = std::max(best, endOf(c));
    return best;
}

int LegacyPmrRun::linkOrigin(MediaLink* link) const
{
    if (!sequence || !link)
        return 0;
    bool any = false;
    long long best = 0;
    for (const Clip* c : sequence->allClips()) {
        if (!c || c->mediaLink != link)
            continue;
        // A clip at frame 100 whose in point is 30 has its media zero at 70. The result can be
        // negative: start 10 with in 30 gives -20.
        const long long o = static_cast<long long>(c->start) - c->in;
        if (!any || o < best)
            best = o;
        any = true;
    }
    return clampInt(best);
}

Clip* LegacyPmrRun::repClip(MediaLink* link, int& key) const
{
    // On a null return key is left untouched, so callers set it to -1 beforehand.
    if (!sequence || !link)
        return nullptr;
    for (size_t i = 0; i < sequence->videoTracks.size(); ++i) {
        const Track* t = sequence->videoTracks[i].get();
        if (!t)
            continue;
        for (Clip* c : t->clips)
            if (c && c->mediaLink == link) {
                key = int(i);
                return c;
            }
    }
    for (size_t i = 0; i < sequence->audioTracks.size(); ++i) {
        const Track* t = sequence->audioTracks[i].get();
        if (!t)
            continue;
        for (Clip* c : t->clips)
            if (c && c->mediaLink == link) {
                // The offset of 1000 keeps audio keys apart from video keys as long as there are
                // fewer than 1000 video tracks: video position 2 is 2, audio position 2 is 1002.
                key = 1000 + int(i);
                return c;
            }
    }
    return nullptr;
}

int LegacyPmrRun::trackKey(MediaLink* link) const
{
    int key = -1;
    repClip(link, key);
    return key;
}

int LegacyPmrRun::placedFamily(MediaLink* link) const
{
    int key = -1;
    const Clip* c = repClip(link, key);
    return c ? c->placedGroupId : -1;
}

std::vector<MediaLink*> LegacyPmrRun::groupLinks(int group) const
{
    std::vector<MediaLink*> out;
    // Group 0 marks a link that was taken out of its group, so real groups start at 1. The result
    // is a separate list, which lets callers change groupOf while they walk it.
    if (group < 1)
        return out;
    for (const auto& [link, g] : groupOf)
        if (g == group)
            out.push_back(link);
    return out;
}

void LegacyPmrRun::shiftGroup(int group, int delta)
{
    if (group < 1 || delta == 0)
        return;
    for (MediaLink* l : groupLinks(group))
        moveLink(sequence, l, delta);
}

bool LegacyPmrRun::coveredOn(MediaLink* link, int key) const
{
    const auto it = trackCoverage.find(link);
    if (it == trackCoverage.end())
        return false;
    const auto k = it->second.find(key);
    const float cov = k == it->second.end() ? 0.0f : k->second;
    // Coverage is a sum of float fractions from addDirectSync, so 0.99 stands in for full. Two
    // partners covering 0.4 and 0.6 of a link satisfy it together; in single-cover mode the first
    // 0.4 is enough.
    return cov > 0.99f || (cov > 0.0f && singleCoverMode);
}

bool LegacyPmrRun::usable(const MatchTableRecord* record) const
{
    return record && record->valid && record->rates.grade >= kUsableGrade;
}

SpanT<int> LegacyPmrRun::windowWords(MediaLink* link, int from, int to, int wordCount) const
{
    // Words count from the media's time zero, not from where the clip starts on the timeline.
    const double origin = linkOrigin(link);
    // With 11025 Hz, 24 fps and a hop of 220 samples one frame spans about 2.088 words. For an
    // origin at frame 52, the window 100 to 148 starts at word 100 (100.2 rounded down) and ends
    // at 201 (200.5 rounded up).
    const double wordsPerFrame = workRate / (fps * double(std::max(1, hopSamples)));
    // Frames before the media's zero have no words and count as zero.
    const double a = std::max(0.0, double(from) - origin) * wordsPerFrame;
    const double b = std::max(0.0, double(to) - origin) * wordsPerFrame;
    long long first = static_cast<long long>(std::floor(a));
    long long last = static_cast<long long>(std::ceil(b));
    // At least one word, even when both ends of the window fall on the same spot.
    last = std::max(last, first + 1);
    if (wordCount > 0) {
        // A window wholly past the end shrinks to the last word: with 50 words it becomes 49 to
        // 50.
        last = std::min<long long>(last, wordCount);
        first = std::clamp<long long>(first, 0, wordCount - 1);
    }
    first = std::max<long long>(first, 0);
    return SpanT<int>{clampInt(first), clampInt(last)};
}

int LegacyPmrRun::unfinishedCount() const
{
    int n = 0;
    for (const auto& entry : synchroClipOf)
        if (!blockedLinks.count(entry.first) && !finishedLinks.count(entry.first))
            ++n;
    return n;
}

void LegacyPmrRun::wrapAndBlock()
{
    // blockedClips points at wrappers owned by synchroClips, so it has to be cleared first.
    host.blockedClips.clear();
    host.synchroClips.clear();
    synchroClipOf.clear();
    for (Clip* c : sequence->allClips()) {
        // One wrapper per link: the first clip met stands for it, and further clips of the same
        // media are skipped.
        if (!c || !c->mediaLink || synchroClipOf.count(c->mediaLink))
            continue;
        host.synchroClips.push_back(std::make_unique<SynchroClip>(c));
        // The raw pointer survives growth of the vector, since the wrapper itself doesn't move. It
        // dangles if host.synchroClips is cleared while the run is in use.
        synchroClipOf[c->mediaLink] = host.synchroClips.back().get();
    }
    for (const auto& entry : synchroClipOf) {
        MediaLink* link = entry.first;
        const MediaFile* f = link->mediaFile;
        // A link without a media file counts as 0 ms and is blocked.
        const double ms = f ? f->durationSeconds * 1000.0 : 0.0;
        if (!f || !f->hasAudio || ms < kBlockBelowMs) {
            blockedLinks.insert(link);
            Log::info("[BLOCK] %s — no audio or < %d ms", nameOf(link), kBlockBelowMs);
        } else if (ms < kHalfBlockBelowMs) {
            halfBlockedLinks.insert(link);
            Log::info("[HALF-BLOCK] %s — < %d ms", nameOf(link), kHalfBlockBelowMs);
        }
    }
}

// ---- the direct-sync rule -------------------------------------------------------------

void LegacyPmrRun::addDirectSync(MediaLink* a, MediaLink* b, const MatchTableRecord& record)
{
    // A pair is applied at most once, whichever way round it comes, because the set is keyed by
    // the ordered pair.
    if (!a || !b || a == b || appliedPairs.count(orderedLinkPair(a, b)) || blockedLinks.count(a)
        || blockedLinks.count(b))
        return;
    const MatchRates& r = record.rates;
    double samples = 0.0;
    // The precise shift is in samples; the refined and rough shifts are in hops and are multiplied
    // by the hop size, the refined one being preferred when it has a rate.
    if (r.hasPrecise || r.precise != 0)
        samples = double(r.precise);
    else
        samples = double(std::max(1, hopSamples)) * double(r.refineRate > 0.0f ? r.refineShift : r.roughShift);
    // A rough shift of 50 hops of 220 samples is 11000 samples, or 24 frames at 24 fps and 11025
    // Hz. With a's origin at 100 and b's at 200, a then needs a correction of 200 + 24 - 100 = 124
    // frames.
    long long delta = std::llround(samples * fps / workRate);
    // The shift is counted from the record's first cache, so its sign turns when that cache
    // belongs to b.
    if (record.cacheA && record.cacheA->link && record.cacheA->link != a)
        delta = -delta;
    // a's media zero goes delta frames after b's; with untrimmed clips that is their starts.
    const int correction = clampInt(static_cast<long long>(linkOrigin(b)) + delta - linkOrigin(a));
    const double grade = double(r.grade);
    auto logReject = [&](const char* reason) {
        Log::info("[ADD DIRECT SYNC reject:%s] %s <-> %s grade=%.4f delta=%d", reason, nameOf(a), nameOf(b), grade,
                  correction);
    };

    int gA = 0, gB = 0;
    if (auto it = groupOf.find(a); it != groupOf.end())
        gA = it->second;
    if (auto it = groupOf.find(b); it != groupOf.end())
        gB = it->second;

    if (gA >= 1 && gA == gB) {
        // Positions inside a group come from earlier matches. A larger correction contradicts
        // them, so it is refused rather than allowed to pull the group apart.
        if (std::abs(correction) > toleranceFrames) {
            logReject("same-group-delta");
            return;
        }
        // The two moves differ by exactly the correction. For 6 frames, a goes +1 and b goes -5;
        // below 4 frames the division gives 0 and b takes the whole move.
        const int q = correction / 4;
        moveLink(sequence, a, q);
        moveLink(sequence, b, q - correction);
    } else {
        // Links without a group get one of their own first, so the merge below deals with two
        // groups in every case. Ids count up and aren't reused.
        if (gA < 1) {
            gA = nextGroupId++;
            groupOf[a] = gA;
        }
        if (gB < 1) {
            gB = nextGroupId++;
            groupOf[b] = gB;
        }
        const char* reason = nullptr;

        // Both member lists are taken before anything changes; the rejection and the renumbering
        // further down rely on them.
        const std::vector<MediaLink*> linksA = groupLinks(gA);
        const std::vector<MediaLink*> linksB = groupLinks(gB);
        // A weak match must respect the remembered order against each clip on the same track; a
        // strong one does so just within a family, or when a place order is set.
        const bool gradeOrders = r.grade < kApplyGrade;
        for (size_t i = 0; i < linksA.size() && !reason; ++i) {
            MediaLink* x = linksA[i];
            int kx = -1;
            const Clip* cx = repClip(x, kx);
            if (!cx)
                continue;
            // Tries the merge on paper: a's group is shifted by the correction while b's stays,
            // and clips sharing a track are compared.
            const long long sx = linkStart(x) + static_cast<long long>(correction);
            const long long ex = linkEnd(x) + static_cast<long long>(correction);
            for (MediaLink* y : linksB) {
                int ky = -1;
                const Clip* cy = repClip(y, ky);
                if (!cy || ky != kx)
                    continue;
                const long long sy = linkStart(y), ey = linkEnd(y);
                // A negative value is a gap. Spans 100 to 200 and 190 to 300 overlap by 10 frames,
                // which a tolerance of 2 rejects.
                const long long overlap = std::min(ex, ey) - std::max(sx, sy);
                const bool ordered = gradeOrders || placeOrderSet || cx->placedGroupId == cy->placedGroupId;
                const int d = cx->memorizedIndex - cy->memorizedIndex;
                // When x was remembered before y (d < 0), its end may pass y's start by no more
                // than the tolerance; d > 0 is the mirror case. This also catches clips that
                // swapped places without overlapping.
                if (overlap > toleranceFrames || (ordered && d < 0 && ex - sy > toleranceFrames)
                    || (ordered && d > 0 && ey - sx > toleranceFrames)) {
                    reason = "union-overlap";
                    break;
                }
            }
        }

        int ta = -1, tb = -1;
        const Clip* ca = repClip(a, ta);
        const Clip* cb = repClip(b, tb);
        if (!reason && ca && cb) {
            // The other groups matter because a merge ties a and b together, which can conflict
            // with the order of a third group on their tracks.
            std::vector<int> others;
            for (const auto& [link, g] : groupOf)
                if (g >= 1 && g != gA && g != gB && std::find(others.begin(), others.end(), g) == others.end())
                    others.push_back(g);
            for (int g : others) {
                // Each stays empty until a comparable member of the third group turns up on that
                // track; no conclusion is drawn without both.
                std::optional<bool> relA, relB;
                for (MediaLink* z : groupLinks(g)) {
                    int kz = -1;
                    const Clip* cz = repClip(z, kz);
                    if (!cz)
                        continue;
                    if (kz == ta) {
                        if (placeOrderSet || cz->placedGroupId == ca->placedGroupId)
                            relA = ca->memorizedIndex < cz->memorizedIndex;
                    } else if (kz == tb) {
                        if (placeOrderSet || cz->placedGroupId == cb->placedGroupId)
                            relB = cb->memorizedIndex < cz->memorizedIndex;
                    }
                    if (relA && relB)
                        break;
                }
                // If a comes before the third group on its track while b comes after it on the
                // other, the merged group would have to lie on both sides of it.
                if (relA && relB && *relA != *relB) {
                    reason = "third-group-cross";
                    break;
                }
            }
        }

        if (reason) {
            // A group of one goes back to 0, which undoes the ids handed out above for a refused
            // merge. Larger groups keep their members and positions.
            if (linksA.size() <= 1)
                for (MediaLink* x : linksA)
                    groupOf[x] = 0;
            if (linksB.size() <= 1)
                for (MediaLink* y : linksB)
                    groupOf[y] = 0;
            logReject(reason);
            return;
        }

        // The shift must come before the renumbering: once b's links carry gA, shiftGroup would
        // move them too and the correction would be lost.
        shiftGroup(gA, correction);
        for (MediaLink* y : linksB)
            groupOf[y] = gA;
        groupOf[a] = gA;
        groupOf[b] = gA;
    }

    // Reached on success alone, so a refused pair isn't recorded as applied.
    appliedPairs.insert(orderedLinkPair(a, b));
    SynchroClip* scA = nullptr;
    SynchroClip* scB = nullptr;
    if (auto it = synchroClipOf.find(a); it != synchroClipOf.end())
        scA = it->second;
    if (auto it = synchroClipOf.find(b); it != synchroClipOf.end())
        scB = it->second;
    if (scA && scB) {
        scA->addSyncedClip(scB);
        scB->addSyncedClip(scA);
        scA->syncState = 1;
        scB->syncState = 1;
    }
    // All clips of both links are flagged, picture and sound alike. layout reads the flag to tell
    // matched clips from loose ones, and the ratio keeps the grade of the latest match.
    for (Clip* c : sequence->allClips()) {
        if (!c || (c->mediaLink != a && c->mediaLink != b))
            continue;
        c->placeFlags |= Clip::kSyncedBySound;
        c->synced = true;
        c->synchroCrossRatio = r.grade;
    }
    Log::info("[ADD DIRECT SYNC%s] %s <-> %s grade=%.4f delta=%d", r.grade >= kApplyGrade ? " apply-grade" : "",
              nameOf(a), nameOf(b), grade, correction);

    // Measured after the move, so that the overlap reflects the new positions.
    const int sA = linkStart(a), eA = linkEnd(a), sB = linkStart(b), eB = linkEnd(b);
    const int overlap = std::min(eA, eB) - std::max(sA, sB);
    if (overlap > 0) {
        // Each link's share is relative to its own length. With a at 0 to 200 and b at 100 to 400,
        // the overlap of 100 adds 0.5 to a and 0.33 to b; max keeps an empty link from dividing by
        // zero.
        trackCoverage[a][trackKey(b)] += float(overlap) / float(std::max(1, eA - sA));
        trackCoverage[b][trackKey(a)] += float(overlap) / float(std::max(1, eB - sB));
    }
}

// ---- one round ------------------------------------------------------------------------

bool LegacyPmrRun::iterate()
{
    Matcher* matcher = host.matcher.get();
    // Without a matcher the round counts as done and unchanged, and iterateAll ends through its
    // own limits.
    if (!matcher)
        return true;
    auto unfinished = [&](MediaLink* l) { return !blockedLinks.count(l) && !finishedLinks.count(l); };
    auto recordOf = [&](MediaLink* x, MediaLink* y) -> const MatchTableRecord* {
        SynchroCache* cx = host.cacheForLink(x);
        SynchroCache* cy = host.cacheForLink(y);
        return cx && cy ? matcher->table.find(cx, cy) : nullptr;
    };
    auto neverCompared = [&](MediaLink* x, MediaLink* y) {
        SynchroCache* cx = host.cacheForLink(x);
        SynchroCache* cy = host.cacheForLink(y);
        // False as well when either link has no cache, so such pairs aren't queued.
        return cx && cy && !matcher->table.find(cx, cy);
    };

    // Family-pair search.
    std::map<int, std::vector<MediaLink*>> buckets;
    // Links are sorted by the family the placer gave them; finished links are marked at the end of
    // the round, so the buckets stay right throughout the search.
    for (const auto& entry : synchroClipOf)
        if (unfinished(entry.first))
            buckets[placedFamily(entry.first)].push_back(entry.first);
    for (const auto& [f1, links1] : buckets) {
        // Both orders of a family pair come up, giving it two turns a round. attemptedPairs makes
        // the second turn take the next best match instead of repeating the first.
        for (const auto& [f2, links2] : buckets) {
            if (f1 == f2 || links1.empty() || links2.empty())
                continue;
            if (cancelled())
                return false;
            const int t1 = trackKey(links1.front());
            const int t2 = trackKey(links2.front());
            // The first link stands for its whole family here; families on the same track aren't
            // compared.
            if (t1 == t2)
                continue;
            for (MediaLink* u : links1) {
                if (!unfinished(u) || coveredOn(u, t2))
                    continue;
                for (MediaLink* v : links2)
                    if (unfinished(v) && neverCompared(u, v))
                        matcher->addPairToQueue(host.cacheForLink(u), host.cacheForLink(v), 1.0);
            }
            // Run for each family pair rather than once at the end, so that coverage gained from
            // its match already spares later pairs some comparisons.
            matcher->runAll();
            if (cancelled())
                return false;
            const MatchTableRecord* best = nullptr;
            MediaLink* bu = nullptr;
            MediaLink* bv = nullptr;
            for (MediaLink* u : links1)
                for (MediaLink* v : links2) {
                    if (attemptedPairs.count(orderedLinkPair(u, v)))
                        continue;
                    const MatchTableRecord* rec = recordOf(u, v);
                    if (usable(rec) && (!best || rec->rates.grade > best->rates.grade)) {
                        best = rec;
                        bu = u;
                        bv = v;
                    }
                }
            if (!best)
                continue;
            // Marked before the attempt, so the family search doesn't pick the pair again even if
            // addDirectSync refuses it.
            attemptedPairs.insert(orderedLinkPair(bu, bv));
            // Copied so that the use of the record no longer depends on the matcher's table.
            const MatchTableRecord rec = *best;
            // The order decides which side moves: in a merge, addDirectSync shifts the first
            // link's group. The link of the record's first cache is put there.
            if (rec.cacheA && rec.cacheA->link == bv)
                addDirectSync(bv, bu, rec);
            else
                addDirectSync(bu, bv, rec);
        }
    }

    // Collected after the family search, so groups formed or merged in this round take part in
    // both passes below.
    std::set<int> groups;
    for (const auto& entry : groupOf)
        if (entry.second >= 1)
            groups.insert(entry.second);

    // In-group focus: members of one group from different families, compared around their
    // common stretch of the timeline.
    const int half = focusWindowFrames <= 3 ? 1 : focusWindowFrames / 2;
    for (int g : groups) {
        const std::vector<MediaLink*> members = groupLinks(g);
        for (size_t i = 0; i < members.size(); ++i) {
            for (size_t j = i + 1; j < members.size(); ++j) {
                MediaLink* x = members[i];
                MediaLink* y = members[j];
                // neverCompared being true also proves that both caches exist, which is why they
                // are used below without a null test.
                if (placedFamily(x) == placedFamily(y) || appliedPairs.count(orderedLinkPair(x, y))
                    || coveredOn(x, trackKey(y)) || !neverCompared(x, y))
                    continue;
                const int lo = std::max(linkStart(x), linkStart(y));
                const int hi = std::min(linkEnd(x), linkEnd(y));
                // The stretch both links share must last about 2.6 seconds, 62 frames at 24 fps,
                // to be worth comparing.
                if (static_cast<long long>(hi) - lo < minOverlapFrames)
                    continue;
                // A common stretch from 100 to 200 has its middle at 150; with a half window of 24
                // frames, 126 to 174 is compared. Both links use the same timeline frames, each
                // turned into its own word range.
                const int mid = int((static_cast<long long>(lo) + hi) / 2);
                SynchroCache* cx = host.cacheForLink(x);
                SynchroCache* cy = host.cacheForLink(y);
                const SpanT<int> sx = windowWords(x, mid - half, mid + half, int(cx->words.size()));
                const SpanT<int> sy = windowWords(y, mid - half, mid + half, int(cy->words.size()));
                matcher->addPairToQueue(cx, cy, sx, sy, host.settings.qualityLevel, 1.0);
            }
        }
    }
    matcher->runAll();
    if (cancelled())
        return false;

    // In-group refinement: the best match inside each group nudges its two links.
    for (int g : groups) {
        const std::vector<MediaLink*> members = groupLinks(g);
        const MatchTableRecord* best = nullptr;
        size_t bi = 0, bj = 0;
        for (size_t i = 0; i < members.size(); ++i)
            for (size_t j = i + 1; j < members.size(); ++j) {
                // Applied pairs have already shaped the positions, so the nudge goes to the best
                // pair not yet used.
                if (appliedPairs.count(orderedLinkPair(members[i], members[j])))
                    continue;
                const MatchTableRecord* rec = recordOf(members[i], members[j]);
                if (usable(rec) && (!best || rec->rates.grade > best->rates.grade)) {
                    best = rec;
                    bi = i;
                    bj = j;
                }
            }
        if (best) {
            const MatchTableRecord rec = *best;
            // Both links are in one group, so this takes the nudging branch. They need no
            // swapping, as addDirectSync turns the sign of the shift itself.
            addDirectSync(members[bi], members[bj], rec);
        }
    }

    // Finishing test.
    for (const auto& [u, scU] : synchroClipOf) {
        if (blockedLinks.count(u) || finishedLinks.count(u))
            continue;
        // At quality 1 and below, one match is enough to finish a link.
        bool done = trustSyncedClips && scU && scU->syncState;
        if (!done) {
            const int ku = trackKey(u);
            const auto gu = groupOf.find(u);
            const int groupU = gu == groupOf.end() ? 0 : gu->second;
            bool promising = false;
            for (const auto& entry : synchroClipOf) {
                MediaLink* v = entry.first;
                // Links finished earlier in this same loop no longer count as partners, so one
                // finish can lead to further ones.
                if (v == u || blockedLinks.count(v) || finishedLinks.count(v))
                    continue;
                const int kv = trackKey(v);
                if (kv == ku || coveredOn(u, kv) || coveredOn(v, ku))
                    continue;
                const auto gv = groupOf.find(v);
                const int groupV = gv == groupOf.end() ? 0 : gv->second;
                // Links of one group are already placed against each other, so they don't hold
                // each other open.
                if (groupU >= 1 && groupU == groupV)
                    continue;
                const MatchTableRecord* rec = recordOf(u, v);
                // A partner keeps u open if the two have no record yet, or a usable one that
                // hasn't been attempted.
                if (!rec || (!attemptedPairs.count(orderedLinkPair(u, v)) && usable(rec))) {
                    promising = true;
                    break;
                }
            }
            done = !promising;
        }
        if (!done)
            continue;
        finishedLinks.insert(u);
        Log::info("[PLACE_MATCH_RULES] %s FINISHED", nameOf(u));
        auto g = groupOf.find(u);
        // A link that finishes without a match drops out of its group, and layout then doesn't
        // move it as part of one.
        if (g != groupOf.end() && g->second >= 1 && (!scU || !scU->syncState))
            g->second = 0;
    }
    return true;
}

bool LegacyPmrRun::iterateAll()
{
    // Taken before the first round, so a first round that finishes nothing already counts as a
    // stall.
    int previous = unfinishedCount();
    int hang = 0;
    host.audioSyncIteration = 1;
    for (;;) {
        if (cancelled())
            return false;
        const int iteration = host.audioSyncIteration;
        Log::info("[PLACE_MATCH_RULES ITER %d] unfinished=%d", iteration, unfinishedCount());
        if (!iterate())
            return false;
        const int remain = unfinishedCount();
        Log::info("[PLACE_MATCH_RULES ITER %d] REMAIN=%d", iteration, remain);
        if (remain == previous) {
            ++hang;
            Log::info("[PLACE_MATCH_RULES] DETECTED HANG-UP = %d", hang);
            // Five rounds in a row without change end the loop. This is a normal end, so the run
            // goes on to the layout with the groups it has.
            if (hang >= 5)
                return true;
        } else {
            hang = 0;
        }
        if (remain == 0)
            return true;
        // With a cap of 1 the counter goes to 2 after the first round and the loop stops; a cap of
        // 2 allows two rounds.
        if (++host.audioSyncIteration > maxIterations)
            return true;
        previous = remain;
    }
}

// ---- post-sync layout -----------------------------------------------------------------

void LegacyPmrRun::layout()
{
    Sequence* seq = sequence;
    if (!seq)
        return;
    // Groups in the order the placer had them; a group never starts before an earlier one ends.
    struct GOrd {
        int group;
        int key;
    };
    std::vector<GOrd> order;
    {
        std::set<int> groups;
        for (const auto& entry : groupOf)
            if (entry.second >= 1)
                groups.insert(entry.second);
        const std::vector<Clip*> all = seq->allClips();
        for (int g : groups) {
            const std::vector<MediaLink*> links = groupLinks(g);
            bool any = false;
            int key = 0;
            for (const Clip* c : all) {
                if (!c || std::find(links.begin(), links.end(), c->mediaLink) == links.end())
                    continue;
                // The remembered start wins, then the imported one, then the current position; a
                // negative value in the first two means it isn't set.
                const int k = c->memorizedStart >= 0 ? c->memorizedStart : (c->xmlStart >= 0 ? c->xmlStart : c->start);
                if (!any || k < key)
                    key = k;
                any = true;
            }
            order.push_back(GOrd{g, key});
        }
    }
    // Groups with equal keys stay in ascending id order, because the set listed them that way and
    // the sort is stable.
    std::stable_sort(order.begin(), order.end(), [](const GOrd& x, const GOrd& y) { return x.key < y.key; });
    long long cursor = 0;
    for (const GOrd& o : order) {
        const std::vector<MediaLink*> links = groupLinks(o.group);
        if (links.empty())
            continue;
        long long lo = LLONG_MAX, hi = LLONG_MIN;
        for (MediaLink* l : links) {
            lo = std::min<long long>(lo, linkStart(l));
            hi = std::max<long long>(hi, linkEnd(l));
        }
        // With one group at 0 to 500 and the next at 450 to 700, the second moves by 50 to 500 to
        // 750 and the cursor becomes 750. As the cursor begins at 0, a group that starts below
        // zero is also brought up to 0.
        if (lo < cursor) {
            shiftGroup(o.group, clampInt(cursor - lo));
            hi += cursor - lo;
        }
        cursor = std::max(cursor, hi);
    }

    // Clips without a match go beside their remembered neighbours.
    std::vector<Clip*> loose;
    // Blocked links are left out and keep the place the earlier steps gave them, apart from the
    // overlap and hole passes below.
    for (Clip* c : seq->allClips())
        if (c && c->mediaLink && !syncedClip(c) && !blockedLinks.count(c->mediaLink))
            loose.push_back(c);
    for (Clip* c : loose) {
        const Clip* p = c->prevOnTrack;
        const Clip* n = c->nextOnTrack;
        int target = c->start;
        // A synced follower pulls the clip up against its start: a follower at 300 and a length of
        // 80 give 220. If that would fall below zero, the clip stays where it is. With a synced
        // predecessor, the clip is moved just when the two overlap.
        if (n && syncedClip(n) && (!p || !syncedClip(p))) {
            const long long t = static_cast<long long>(n->start) - c->length;
            if (t >= 0)
                target = int(t);
        } else if (p && c->start < endOf(p)) {
            target = endOf(p);
        }
        c->start = target;
    }
    // The loose list mixes clips of all tracks, so the order check below needs to know which track
    // each one is on.
    std::unordered_map<const Clip*, const Track*> trackOf;
    for (const auto& t : seq->videoTracks)
        if (t)
            for (const Clip* c : t->clips)
                trackOf[c] = t.get();
    for (const auto& t : seq->audioTracks)
        if (t)
            for (const Clip* c : t->clips)
                trackOf[c] = t.get();
    std::stable_sort(loose.begin(), loose.end(), [](const Clip* x, const Clip* y) {
        if (x->memorizedIndex != y->memorizedIndex)
            return x->memorizedIndex < y->memorizedIndex;
        return x->start < y->start;
    });
    for (size_t i = 1; i < loose.size(); ++i) {
        const Clip* a = loose[i - 1];
        Clip* b = loose[i];
        // A clip that is remembered later but doesn't start later goes to its predecessor's end:
        // with a at 100 to 150 and b at 80, b moves to 150.
        if (trackOf[a] != trackOf[b] || b->start > a->start)
            continue;
        b->start = endOf(a);
    }

    // Overlaps on each track: an unmatched clip gives way to a synced one where it can.
    auto fixTrack = [&](Track* track) {
        if (!track || track->clips.size() < 2)
            return;
        // The loop compares neighbours, so it depends on the clips being in start order.
        track->sortClipsByStartStable();
        // Moving a clip left can make it overlap one the loop has already passed, so the track is
        // sorted again and walked a second time.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i + 1 < track->clips.size(); ++i) {
                Clip* a = track->clips[i];
                Clip* b = track->clips[i + 1];
                if (!a || !b || endOf(a) <= b->start)
                    continue;
                // An unmatched clip at 100 to 160 before a synced one at 150 moves back to 90. If
                // that would be negative, or the clips aren't of this kind, the later clip moves
                // to the end of the earlier one.
                const long long left = static_cast<long long>(b->start) - a->length;
                if (syncedClip(b) && !syncedClip(a) && left >= 0)
                    a->start = int(left);
                else
                    b->start = endOf(a);
            }
            track->sortClipsByStartStable();
        }
    };
    for (const auto& t : seq->videoTracks)
        fixTrack(t.get());
    for (const auto& t : seq->audioTracks)
        fixTrack(t.get());

    for (Clip* c : seq->allClips())
        if (c && !syncedClip(c))
            c->analysedNotSynced = true;

    // Counting down keeps the remaining indices valid, since removing a track shifts the ones
    // behind it.
    for (int i = int(seq->videoTracks.size()) - 1; i >= 0; --i)
        if (!seq->videoTracks[size_t(i)] || seq->videoTracks[size_t(i)]->clips.empty())
            seq->removeVideoTrack(i);
    for (int i = int(seq->audioTracks.size()) - 1; i >= 0; --i)
        if (!seq->audioTracks[size_t(i)] || seq->audioTracks[size_t(i)]->clips.empty())
            seq->removeAudioTrack(i);

    // Close every hole between blocks of content; the space before the first block stays.
    struct Span {
        long long start;
        long long end;
    };
    std::vector<Clip*> all;
    for (Clip* c : seq->allClips())
        if (c)
            all.push_back(c);
    // Spans of all tracks are pooled, so a hole is a stretch where no track has a clip.
    std::vector<Span> spans;
    for (const Clip* c : all)
        spans.push_back(Span{c->start, static_cast<long long>(c->start) + c->length});
    std::stable_sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
    std::vector<Span> blocks;
    for (const Span& s : spans) {
        // Touching spans join: 0 to 100 and 100 to 200 make one block, while a span starting at
        // 201 opens a new one.
        if (blocks.empty() || s.start > blocks.back().end)
            blocks.push_back(s);
        else
            blocks.back().end = std::max(blocks.back().end, s.end);
    }
    for (size_t i = 1; i < blocks.size(); ++i) {
        // Blocks 0 to 100, 150 to 200 and 300 to 400 first close a gap of 50, which moves the last
        // one to 250 to 350; the next gap is then 100 and it ends up at 150 to 250.
        const long long gap = blocks[i].start - blocks[i - 1].end;
        if (gap <= 0)
            continue;
        Log::info("[CLOSE HOLES] close hole %d frames at %d", clampInt(gap), clampInt(blocks[i - 1].end));
        // Clips of earlier blocks start before this block does, so the test picks exactly the
        // clips of this block and those after it.
        for (Clip* c : all)
            if (c->start >= blocks[i].start)
                c->start = clampInt(c->start - gap);
        // The blocks have to follow their clips, or the next gap and the next start test would use
        // old positions.
        for (size_t j = i; j < blocks.size(); ++j) {
            blocks[j].start -= gap;
            blocks[j].end -= gap;
        }
    }
}

// ---- the run --------------------------------------------------------------------------

void legacyClampClipLengths(Sequence* sequence, double fps)
{
    if (!sequence)
        return;
    // Written as a negated test so that NaN gets the default too.
    if (!(fps > 0.0))
        fps = 24.0;
    for (Clip* c : sequence->allClips()) {
        if (!c || !c->mediaLink || !c->mediaLink->mediaFile)
            continue;
        const double seconds = c->mediaLink->mediaFile->durationSeconds;
        if (!(seconds > 0.0))
            continue;
        const double mediaFrames = seconds * fps;
        // Ten seconds at 24 fps are 240 frames; with an in point of 30, 210 are left. A clip of
        // 250 is cut to 210 and its out point becomes 240.
        const long long left = std::llround(mediaFrames - double(c->in));
        // An in point at or past the end of the media leaves no frame to keep, so such a clip
        // isn't touched.
        if (left < 1 || c->length <= left)
            continue;
        Log::info("PLACE_MATCH_RULES: verifyCorrectness %s dur %d -> %d", c->name.c_str(), c->length, int(left));
        c->length = int(left);
        c->out = clampInt(static_cast<long long>(c->in) + left);
        // The stored source length can shrink to the media's length but doesn't grow.
        c->sourceDuration = std::min(c->sourceDuration, clampInt(std::llround(mediaFrames)));
    }
}

bool runPlaceMatchRulesLegacy(SynchroEngine& host)
{
    const int q = host.settings.qualityLevel;
    Log::info("═══ PLACE_MATCH_RULES: starting (quality=%d) ═══", q);
    Sequence* sequence = beginPlaceMatchRules(host);
    if (!sequence)
        return false;
    Project* project = host.project;

    // These values must be in place before the Matcher is built from host.matcherSettings further
    // down.
    if (q == 4) {
        MatcherSettings& m = host.matcherSettings;
        m.refineMatchThreshold = 0.66f;
        m.roughMatchThreshold = 0.675f;
        m.maxRoughPasses = 3;
        m.roughWindowSize = 600;
        m.refineWindowSize = 2000;
        m.maxTotalComparisons = 30000;
        m.finalGradeThreshold = 0.5f;
    }

    if (!checkPlaceMatchRulesMedia(host))
        return false;

    const double fps = sequence->fps > 0.0 ? sequence->fps : 24.0;
    if (!openPlaceMatchRulesMedia(host, sequence))
        return false;
    // Done before placement, so that the placer works with the shortened lengths.
    if (q > 0)
        legacyClampClipLengths(sequence, fps);

    FileListAnalyser analyser(project);
    analyser.analyse();
    host.placer = std::make_unique<Placer>(host.placerSettings);
    // Placement covers every sequence of the project, while the matching and layout below work on
    // the first one.
    for (const auto& s : project->sequences)
        if (s)
            host.placer->runPlaceMatchRules(s.get(), &analyser);
    host.dumpStageState("pmr_place");

    // Placement is the whole result at quality 0, which is a success even though no sync was
    // executed.
    if (q <= 0) {
        Log::info("═══ PLACE_MATCH_RULES: quality 0 place-only complete ═══");
        return true;
    }

    if (!formPlaceMatchRulesCaches(host))
        return false;
    // Built after the caches are formed, as the optional load below fills its table from them.
    host.matcher = std::make_unique<Matcher>(host.matcherSettings, &host.formerSettings);
    if (host.settings.usePeakCache)
        host.matcher->loadTableFromCaches();

    LegacyPmrRun run(host, sequence);
    // Must come before the rounds, which find their links in the map it fills.
    run.wrapAndBlock();
    if (!run.iterateAll())
        return false;
    if (cancelled())
        return false;

    host.dumpStageState("pmr_audio_sync");
    // The duration is updated after the layout, which moves clips and closes holes.
    run.layout();
    sequence->updateDuration();
    // Reached by completed runs alone; a cancelled one returns earlier and doesn't store its match
    // table.
    if (host.settings.usePeakCache && host.matcher)
        host.matcher->saveTableToCaches();
    host.dumpStageState("pmr_finish");
    host.syncExecuted = true;
    Log::info("═══ PLACE_MATCH_RULES: complete ═══");
    return true;
}
