/*
 * Rebuilds the layout of a two-track video sequence in which one track holds a few long links (the
 * pack) and the other many links of a different family key. Match records tie pack links to family
 * links, and each pack link claims a stretch of the time-ordered family list. Planning finishes
 * before any clip is touched, so a failed plan leaves the sequence as it was. Placement then walks
 * the pack from frame 0, carrying the end reached so far, and seats in turn the unclaimed family
 * links, the pack link and the family links anchored to it. Tracks are resorted only if a clip
 * moved or changed length.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "classic/ContinuityBedPasses.h"
#include "classic/LinkClassifiers.h"
#include "classic/LinkFacts.h"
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

// The comparison is strict: a link of exactly 5000 frames does not count as long.
constexpr int32_t kLongLinkFrames = 5000;
constexpr size_t kMinPack = 2;
constexpr size_t kMaxPack = 5;
constexpr size_t kMinFamily = 8;
constexpr float kAnchorGrade = 0.55f;
constexpr float kJunctionGrade = 0.45f;
// Lower bound for a negative shift: a family link may start up to 24 frames before the pack link,
// and an anchor at -25 is dropped.
constexpr int64_t kMaxLead = -24;
constexpr int64_t kShortJunctionFrames = 300;
constexpr int64_t kRecordingTimeSpanMs = 119999;
constexpr double kFallbackLeadSeconds = 24.0;
constexpr int64_t kContiguityFrames = 2;
// Shifts above this value get kFarAnchorExtra added when seated: 7999 stays 7999, while 8000
// becomes 8002.
constexpr int64_t kFarAnchorShift = 7999;
constexpr int64_t kFarAnchorExtra = 2;

struct DepartedAnchor {
    MediaLink* link = nullptr;
    int64_t shift = 0;  // frames from the pack link's media frame 0 to this link's
    float grade = 0.0f;
    // Rank in the sorted m_family, not a position on the track. Segments and the placement cursor
    // are expressed in this rank.
    int32_t familyIndex = 0;
};

int32_t frameLengthOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->durationFrames : 0;
}

std::string fileNameOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->fileName : std::string();
}

// Prefers the file's own recTimeMs and falls back to the media start time. A result of 0 or less
// means no usable time, which junction() tests for before relying on it.
int64_t recordingTimeMs(const MediaLink* link)
{
    const MediaFile* file = link ? link->mediaFile : nullptr;
    if (!file)
        return 0;
    return file->recTimeMs > 0 ? file->recTimeMs : mediaStartTimeMs(file);
}

std::vector<MediaLink*> trackFamilyLinks(const Track* track)
{
    if (!track)
        return {};
    return trackLinks(*track, [](MediaLink* link) { return !videoTemplateFamilyKey(link).empty(); });
}

size_t longLinkCount(const std::vector<MediaLink*>& links)
{
    return static_cast<size_t>(
        std::count_if(links.begin(), links.end(), [](MediaLink* l) { return frameLengthOf(l) > kLongLinkFrames; }));
}

// Holds one layout attempt. m_family is ordered by the existing link anchors and m_pack by file
// name, and run() depends on both orders agreeing: later pack links must match later family links.
class DepartedPack {
public:
    DepartedPack(ClassicAudioSyncState& state, std::vector<MediaLink*> pack, std::vector<MediaLink*> family)
        : m_state(state)
        , m_pack(std::move(pack))
        , m_family(std::move(family))
    {
        std::stable_sort(m_pack.begin(), m_pack.end(),
                         [](MediaLink* a, MediaLink* b) { return fileNameOf(a) < fileNameOf(b); });
        // Links without an anchor sort as base 0, and equal bases fall back to file name so that
        // the order is repeatable. m_familyIndex is built from this order, so m_family must not be
        // reordered afterwards.
        std::stable_sort(m_family.begin(), m_family.end(), [&](MediaLink* a, MediaLink* b) {
            const int64_t va = base(a), vb = base(b);
            if (va != vb)
                return va < vb;
            return fileNameOf(a) < fileNameOf(b);
        });
        for (size_t k = 0; k < m_family.size(); ++k)
            m_familyIndex[m_family[k]] = static_cast<int32_t>(k);
    }

    bool run();

private:
    // Returns 0 both for an anchor at 0 and for a missing one; use hasBase() where the difference
    // matters.
    int64_t base(MediaLink* link) const
    {
        const auto it = m_state.linkAnchors.find(link);
        return it == m_state.linkAnchors.end() ? 0 : it->second;
    }
    bool hasBase(MediaLink* link) const { return m_state.linkAnchors.count(link) > 0; }

    // Takes the shorter of the rounded duration in seconds and the frame count when both are
    // known. At 25 fps, 10.04 s gives 251 frames, but a file reporting 250 frames yields 250.
    int64_t lengthOf(const MediaLink* link) const
    {
        const double seconds = link && link->mediaFile ? link->mediaFile->durationSeconds : 0.0;
        const int32_t frames = frameLengthOf(link);
        if (seconds > 0.0) {
            const int64_t v = std::llround(seconds * m_state.fps);
            return frames > 0 ? std::min<int64_t>(v, frames) : v;
        }
        return frames;
    }

    std::vector<DepartedAnchor> collectDepartedAnchors(MediaLink* packLink, int32_t minimumIndex) const;
    bool junction(size_t i, int32_t s, int32_t cursor, const std::vector<DepartedAnchor>& segment, int64_t& h,
                  double& w) const;
    int64_t seatLinkAt(MediaLink* link, int64_t start);
    int64_t seatFamilyRange(int32_t from, int32_t to, int64_t start);

    ClassicAudioSyncState& m_state;
    std::vector<MediaLink*> m_pack;
    std::vector<MediaLink*> m_family;
    LinkMap<int32_t> m_familyIndex;
    // Filled by run() just before placement. Until then seatLinkAt() finds no clips and merely
    // returns its start.
    ExactClipsOfLink m_clipsOfLink;
    bool m_changed = false;  // some clip got another place or length
};

// Gathers the records that join this pack link to family links of rank minimumIndex or later,
// sorted by rank and then by falling grade. The front entry is therefore the earliest family link
// reached, with its best record. No records or no match gives an empty list.
std::vector<DepartedAnchor> DepartedPack::collectDepartedAnchors(MediaLink* packLink, int32_t minimumIndex) const
{
    std::vector<DepartedAnchor> out;
    if (!m_state.records)
        return out;
    for (const MatchTableRecord& r : *m_state.records) {
        MediaLink* a = r.cacheA ? r.cacheA->link : nullptr;
        MediaLink* b = r.cacheB ? r.cacheB->link : nullptr;
        if (!a || !b || (a != packLink && b != packLink))
            continue;
        MediaLink* other = a == packLink ? b : a;
        const auto index = m_familyIndex.find(other);
        if (index == m_familyIndex.end() || index->second < minimumIndex || r.rates.grade < kAnchorGrade)
            continue;
        const int64_t s = shiftFramesForRecord(r, m_state.hop, m_state.fps, m_state.sampleRate);
        const double p = preciseShiftFramesForRecord(r, m_state.hop, m_state.fps, m_state.sampleRate);
        // A record's shift is signed from side A to side B, so it is negated when the family link
        // is on side B. Both cases then measure from the pack link's start.
        const bool otherFirst = other == a;
        const int64_t vs = otherFirst ? s : -s;
        const int64_t vp = otherFirst ? std::llround(p) : std::llround(-p);
        int64_t shift = 0;
        // Of the whole-frame and the precise shift, the one further from zero wins. With the
        // family link on side A, 100 and 100.6 give 101, while -10 and -10.6 give -11.
        if (vs >= 0) {
            shift = std::max(vs, vp);
        } else {
            shift = std::min(vs, vp);
            if (shift < kMaxLead)
                continue;
        }
        const int32_t packLength = frameLengthOf(packLink);
        // An anchor beyond the end of the pack link cannot lie inside it. An unknown pack length
        // of 0 skips this test.
        if (packLength > 0 && packLength < shift)
            continue;
        out.push_back({other, shift, r.rates.grade, index->second});
    }
    std::stable_sort(out.begin(), out.end(), [](const DepartedAnchor& x, const DepartedAnchor& y) {
        if (x.familyIndex != y.familyIndex)
            return x.familyIndex < y.familyIndex;
        return x.grade > y.grade;
    });
    return out;
}

// Where the family link just before pack link i lies in it, when that link is short: by their
// record, else by recording times, else 24 seconds before the first anchor.
bool DepartedPack::junction(size_t i, int32_t s, int32_t cursor, const std::vector<DepartedAnchor>& segment,
                            int64_t& h, double& w) const
{
    MediaLink* packLink = m_pack[i];
    // The caller guarantees s > cursor, so rank s - 1 exists and has not been passed by the
    // cursor.
    MediaLink* prev = m_family[static_cast<size_t>(s - 1)];
    const int64_t a0 = segment.front().shift;
    const int64_t prevLength = lengthOf(prev);
    if (prevLength > kShortJunctionFrames || prevLength <= 0)
        return false;

    bool found = false;
    const MatchTableRecord* best = nullptr;
    if (m_state.records) {
        for (const MatchTableRecord& r : *m_state.records) {
            MediaLink* a = r.cacheA ? r.cacheA->link : nullptr;
            MediaLink* b = r.cacheB ? r.cacheB->link : nullptr;
            if (!((a == packLink && b == prev) || (a == prev && b == packLink)) || r.rates.grade < kJunctionGrade)
                continue;
            // With equal grades the later record wins, because the comparison includes equality.
            if (!best || r.rates.grade >= best->rates.grade)
                best = &r;
        }
    }
    if (best) {
        const int64_t sr = shiftFramesForRecord(*best, m_state.hop, m_state.fps, m_state.sampleRate);
        const double p = preciseShiftFramesForRecord(*best, m_state.hop, m_state.fps, m_state.sampleRate);
        const bool prevFirst = best->cacheA && best->cacheA->link == prev;
        // The record counts only if it puts the previous link at or after the pack link's start.
        // If it points the other way or past the pack's end, the search goes on to recording
        // times.
        bool usable = prevFirst ? sr >= 0 : sr <= 0;
        const int64_t v = prevFirst ? std::max<int64_t>(sr, std::llround(p)) : std::max<int64_t>(-sr, std::llround(-p));
        const int32_t packLength = frameLengthOf(packLink);
        if (packLength > 0 && v > packLength)
            usable = false;
        if (usable) {
            h = v;
            w = best->rates.grade;
            found = true;
        }
    }
    if (!found) {
        const int64_t tPrev = recordingTimeMs(prev);
        const int64_t tA = recordingTimeMs(segment.front().link);
        if (tPrev > 0 && tA > tPrev && tA - tPrev <= kRecordingTimeSpanMs) {
            // The gap in recording time is turned into frames and taken back from the first
            // anchor. At 25 fps, 10 s is 250 frames, so an anchor at 1000 gives h = 750. The small
            // epsilon keeps floor() from losing a frame when the product falls just under a whole
            // number.
            const int64_t d =
                static_cast<int64_t>(std::floor(static_cast<double>(tA - tPrev) / 1000.0 * m_state.fps + 1e-9));
            if (a0 - d >= 0) {
                h = a0 - d;
                w = 1.0;
                found = true;
            }
        }
    }
    if (!found) {
        // At 25 fps the lead is 600 frames. An anchor at 600 or less leaves no room for it inside
        // the pack link, so there is no junction.
        const int64_t lead = std::llround(kFallbackLeadSeconds * m_state.fps);
        if (a0 <= lead)
            return false;
        h = a0 - lead;
        w = 1.0;
    }

    // Only a position from a record graded below 1.0 can be overruled here; the time-based ones
    // set w to 1.0. If the previous link starts within 2 frames of where its own predecessor ends,
    // the two stay together and are seated before the pack link. For example, a predecessor at
    // 1000 lasting 250 frames holds a link at 1248 to 1252.
    if (w < 1.0 && s - 1 > cursor) {
        MediaLink* prev2 = m_family[static_cast<size_t>(s - 2)];
        if (hasBase(prev) && hasBase(prev2) && prev2->mediaFile &&
            std::llabs(base(prev) - (base(prev2) + std::llround(m_state.fps * prev2->mediaFile->durationSeconds))) <=
                kContiguityFrames) {
            Log::info("[CONTIGUITY OVERRIDE] %s contiguous with %s \xe2\x80\x94 including in pack range "
                      "(packEnd %d\xe2\x86\x92%d)",
                      nameOf(prev), nameOf(prev2), s - 1, s);
            return false;
        }
    }
    return true;
}

// Seats the clips of a link at the same start and returns the furthest end, never less than start.
// A link without clips returns start unchanged, so callers can feed the result straight into their
// running end.
int64_t DepartedPack::seatLinkAt(MediaLink* link, int64_t start)
{
    int64_t end = start;
    const auto it = m_clipsOfLink.find(link);
    if (it == m_clipsOfLink.end())
        return end;
    for (Clip* clip : it->second) {
        if (!clip)
            continue;
        const int32_t wasStart = clip->start, wasIn = clip->in, wasOut = clip->out, wasLength = clip->length;
        int64_t full = clip->sourceDuration;
        if (full <= 0)
            full = link->mediaFile ? frameLengthOf(link) : clip->length;
        if (full > 0) {
            // A trimmed clip is opened to its full source, so that start stands for media frame 0
            // as the shifts assume. When no length is known the trim is kept, and the in point is
            // added to the start instead.
            if (clip->in != 0 || clip->length < full) {
                clip->in = 0;
                clip->out = static_cast<int32_t>(full);
                clip->length = static_cast<int32_t>(full);
            }
            clip->start = static_cast<int32_t>(start);
        } else {
            clip->start = static_cast<int32_t>(start + clip->in);
        }
        clip->synced = true;
        clip->analysedNotSynced = false;
        clip->synchroCrossRatio = std::max(1.0f, clip->synchroCrossRatio);
        // The sync flags above are set even when the clip stays put; only a change of place or
        // length counts as a change for run()'s result.
        if (clip->start != wasStart || clip->in != wasIn || clip->out != wasOut || clip->length != wasLength)
            m_changed = true;
        end = std::max(end, static_cast<int64_t>(clip->start) + clip->length);
    }
    return end;
}

// Moves the ranks from..to-1 while keeping their anchor distances: bases 500 and 800 with start
// 1000 land at 1000 and 1300. A link without an anchor goes at start itself.
int64_t DepartedPack::seatFamilyRange(int32_t from, int32_t to, int64_t start)
{
    int64_t end = start;
    if (from >= to)
        return end;
    const int64_t first = base(m_family[static_cast<size_t>(from)]);
    for (int32_t k = from; k < to; ++k) {
        MediaLink* link = m_family[static_cast<size_t>(k)];
        const int64_t at = hasBase(link) ? base(link) - first + start : start;
        end = std::max(end, seatLinkAt(link, at));
    }
    return end;
}

bool DepartedPack::run()
{
    const size_t n = m_pack.size();
    const int32_t m = static_cast<int32_t>(m_family.size());
    std::vector<int32_t> start(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // Asking for a rank above the previous start makes the starts strictly increasing, so
        // segments cannot overlap. One pack link without an anchor ends the whole attempt, still
        // before any clip has changed.
        const std::vector<DepartedAnchor> anchors = collectDepartedAnchors(m_pack[i], i == 0 ? 0 : start[i - 1] + 1);
        if (anchors.empty())
            return false;
        start[i] = anchors.front().familyIndex;
    }
    std::vector<std::vector<DepartedAnchor>> segments(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t end = i + 1 < n ? start[i + 1] : m;
        LinkSet seen;
        // Candidates arrive best grade first within a rank, so the first insert into seen keeps
        // the strongest record for a link and drops its weaker duplicates.
        for (const DepartedAnchor& a : collectDepartedAnchors(m_pack[i], start[i]))
            if (a.familyIndex < end && seen.insert(a.link).second)
                segments[i].push_back(a);
        if (segments[i].empty())
            return false;
    }

    // The layout re-seats both tracks as one, locked clips included.
    m_clipsOfLink = clipsByLink(m_state.sequence);

    // cursor is the first family rank not yet passed, and reached is the furthest frame end so
    // far. A later pack link starts from reached, after what was seated for the earlier ones.
    int32_t cursor = 0;
    int64_t reached = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t s = start[i];
        const std::vector<DepartedAnchor>& segment = segments[i];
        int64_t h = 0;
        double w = 0.0;
        const bool hasJunction = i > 0 && s > cursor && junction(i, s, cursor, segment, h, w);
        // A junction link is held back from the leading range, because it is seated inside the
        // pack link and not before it.
        const int32_t rangeEnd = hasJunction ? s - 1 : s;
        const int64_t position = cursor < rangeEnd ? seatFamilyRange(cursor, rangeEnd, reached) : reached;
        reached = seatLinkAt(m_pack[i], position);
        if (hasJunction) {
            // A positive offset with full weight is seated one frame later, so 750 becomes 751.
            // Record offsets graded below 1.0 are used as they are.
            const int64_t seated = h > 0 && w >= 1.0 ? h + 1 : h;
            MediaLink* prev = m_family[static_cast<size_t>(s - 1)];
            reached = std::max(reached, seatLinkAt(prev, position + seated));
            Log::info("[FAMILY DEPARTED PACK] %s <-> %s inferred shift=%lld", nameOf(m_pack[i]), nameOf(prev),
                      static_cast<long long>(seated));
        }
        int32_t lastIndex = 0;
        for (const DepartedAnchor& a : segment) {
            const int64_t shift = a.shift > kFarAnchorShift ? a.shift + kFarAnchorExtra : a.shift;
            reached = std::max(reached, seatLinkAt(a.link, position + shift));
            Log::info("[FAMILY DEPARTED PACK] %s <-> %s shift=%lld grade=%.4f", nameOf(m_pack[i]), nameOf(a.link),
                      static_cast<long long>(shift), static_cast<double>(a.grade));
            lastIndex = std::max(lastIndex, a.familyIndex);
        }
        // Anchors in this segment rank below the next start, so cursor cannot overtake it and the
        // next leading range is never negative.
        cursor = std::max(s + 1, lastIndex + 1);
    }
    // Family links after the last anchored one follow the end of the layout, keeping their own
    // spacing.
    if (cursor < m)
        seatFamilyRange(cursor, m, reached);
    if (m_changed)
        resortSequenceTracks(m_state.sequence);
    return m_changed;
}

}  // namespace

// Returns true only if a clip changed place or length. The second track becomes the pack when it
// is the smaller and has two long links; otherwise the first is tried in that role and must pass
// the same limits.
bool applyFamilyDepartedPack(ClassicAudioSyncState& state)
{
    if (!state.sequence || state.sequence->videoTracks.size() != 2)
        return false;
    std::vector<MediaLink*> t0 = trackFamilyLinks(state.sequence->videoTracks[0].get());
    std::vector<MediaLink*> t1 = trackFamilyLinks(state.sequence->videoTracks[1].get());
    if (t0.empty() || t1.empty())
        return false;
    const bool secondIsPack = longLinkCount(t1) >= 2 && t1.size() < t0.size();
    std::vector<MediaLink*>& pack = secondIsPack ? t1 : t0;
    std::vector<MediaLink*>& family = secondIsPack ? t0 : t1;
    if (pack.size() < kMinPack || pack.size() > kMaxPack || family.size() < kMinFamily || longLinkCount(pack) < 2)
        return false;
    // The keys are read before the vectors are moved into the layout, as pack and family are left
    // without usable contents afterwards.
    const std::string packKey = videoTemplateFamilyKey(pack.front());
    const std::string familyKey = videoTemplateFamilyKey(family.front());
    if (packKey.empty() || familyKey.empty() || packKey == familyKey)
        return false;
    DepartedPack layout(state, std::move(pack), std::move(family));
    return layout.run();
}

}  // namespace classic
