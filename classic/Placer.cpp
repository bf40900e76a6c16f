/*
 * Gives the clips of a sequence their timeline starts, group numbers and remembered neighbours,
 * and later seats the clips that audio sync left over. Two entry roads share the helpers: run()
 * keeps the editorial starts and only remembers recording times, while runPlaceMatchRules() writes
 * those times into the starts and repairs their order. Both end by memorizing neighbours, fanning
 * overlapping clips out to other tracks and numbering groups by time alone. fixAfterSync and
 * smartPlaceUnsynchronisedClips are separate calls; smart placing depends on the neighbour
 * pointers from memorizePlaces and on sync flags set after the placing run. State travels in the
 * clip fields and in placedGroupCounter.
 */
#include "classic/Placer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "classic/FileListAnalyser.h"
#include "classic/LinkClassifiers.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace {

// Longest gap left between recordings when paddingMs is below 1: 12 hours in milliseconds.
constexpr int64_t kDefaultGapMs = 43200000;
// Compared with a position in milliseconds, not frames, so the last clip may begin up to about
// 24.8 days in before the gaps are cut further.
constexpr int64_t kLastPositionLimitMs = INT32_MAX;
// Upper bound on repacking one track, so that clips which keep displacing each other cannot loop
// without end.
constexpr int kMaxRecorderPackRounds = 64;
// Either bit makes a neighbour an anchor for smart placing. A clip seated beside an anchor gets
// the second bit, which is how anchoring spreads along a chain of clips.
constexpr uint16_t kAnchorFlags = Clip::kSyncedBySound | Clip::kSmartNextToAnchor;

// Folder names left out of the family key. Entries must be lower case, because the lookup compares
// them with an already lowered name.
const char* const kGenericFolderNames[] = {
    "clip", "clips", "private", "m4root", "xdcam", "audio", "video",
    "stream", "bdmv", "card", "sdcard", "untitled", "misc",
};

// Falls back to 24 for a null sequence or a rate that is not positive; callers divide by the
// result, so it must never be zero.
double frameRateOf(const Sequence* sequence)
{
    return sequence && sequence->fps > 0.0 ? sequence->fps : 24.0;
}

// Converts paddingMs to whole frames, rounding halves up: 1500 ms at 25 fps is 37.5 and gives 38.
int32_t gapFrames(const PlacerSettings& settings, const Sequence* sequence)
{
    return static_cast<int32_t>(std::llround(static_cast<double>(settings.paddingMs) / 1000.0 * frameRateOf(sequence)));
}

const MediaFile* fileOf(const Clip* clip)
{
    return clip && clip->mediaLink ? clip->mediaLink->mediaFile : nullptr;
}

// The end is exclusive, so a clip starting exactly here does not overlap. The sum is 64-bit
// because start plus length may exceed the 32-bit range.
int64_t endOf(const Clip* clip)
{
    return int64_t(clip->start) + clip->length;
}

bool isGenericFolder(const std::string& lowered)
{
    for (const char* name : kGenericFolderNames)
        if (lowered == name)
            return true;
    return false;
}

// Returns a reference either to the cached key or to scratch, so scratch must outlive the result.
// The clip must not be null.
const std::string& keyOf(const Clip* clip, std::string& scratch)
{
    if (!clip->familyKey.empty())
        return clip->familyKey;
    scratch = clipFamilyKey(clip);
    return scratch;
}

// A file without video counts as a recorder; a clip with no media file does not.
bool isRecorderClip(const Clip* clip)
{
    const MediaFile* file = fileOf(clip);
    return file && !file->hasVideo;
}

// `locked` is the mark of a clip seated from synced content (by an engine rule or smart placing).
bool isFirm(const Clip* clip)
{
    return clip->synced || clip->synchroCrossRatio >= 0.999f || clip->locked;
}

bool isSubstantial(const MediaFile* file)
{
    return file && (file->hasAudio || file->durationSeconds >= 1.0);
}

bool hasAnchorFlag(const Clip* clip)
{
    return clip && (clip->placeFlags & kAnchorFlags) != 0;
}

template <typename F>
void forEachTrack(Sequence* sequence, F f)
{
    for (auto& track : sequence->videoTracks)
        if (track)
            f(static_cast<Track*>(track.get()));
    for (auto& track : sequence->audioTracks)
        if (track)
            f(static_cast<Track*>(track.get()));
}

int countClipEntries(Sequence* sequence)
{
    int count = 0;
    forEachTrack(sequence, [&count](Track* track) { count += static_cast<int>(track->clips.size()); });
    return count;
}

// Prepares the fields that a placing run fills and leaves start, locked and memorizedStart alone.
// Zeroing placeFlags also drops the sync marks smart placing looks for, so those have to be set
// after the run.
void resetPlaceFields(Sequence* sequence)
{
    for (Clip* clip : sequence->allClips()) {
        if (!clip)
            continue;
        clip->familyKey = clipFamilyKey(clip);
        clip->placeFlags = 0;
        clip->placeGrade = 0;
        clip->placeInOrder = 0;
        clip->tightPlacement = false;
        clip->placedGroupId = -1;
        clip->firstPlacedGroupId = -1;
        clip->prevOnTrack = nullptr;
        clip->nextOnTrack = nullptr;
    }
}

// Recorder p that c continues on the track: same name prefix and family, number one less;
// the latest end wins, then the first in track order.
Clip* consecutivePredecessor(Track* track, Clip* c, const std::string& prefix, int64_t number)
{
    std::string scratchC;
    const std::string keyC = keyOf(c, scratchC);
    Clip* best = nullptr;
    for (Clip* p : track->clips) {
        if (!p || p == c || !isRecorderClip(p))
            continue;
        std::string prefixP;
        int64_t numberP = 0;
        // Numbers are compared by value, not as text: for REC0005 the predecessor has prefix "REC"
        // and number 4, however many zeros it is written with.
        if (!lastNumericToken(fileOf(p)->fileName, prefixP, numberP) || prefixP != prefix || numberP != number - 1)
            continue;
        std::string scratchP;
        if (keyOf(p, scratchP) != keyC)
            continue;
        if (!best || endOf(p) > endOf(best))
            best = p;
    }
    return best;
}

// Seats a recorder clip at the end of the file it continues; true when its start changed.
bool seatAfterConsecutiveRecorder(Track* track, Clip* c)
{
    const MediaFile* file = fileOf(c);
    if (!file || file->hasVideo)
        return false;
    std::string prefix;
    int64_t number = 0;
    if (!lastNumericToken(file->fileName, prefix, number) || number < 1 || track->clips.empty())
        return false;
    Clip* p = consecutivePredecessor(track, c, prefix, number);
    if (!p)
        return false;
    const int64_t target = endOf(p);
    // Already seated counts as no change, which lets the repacking rounds come to rest.
    if (target == c->start)
        return false;
    // With p->xmlEnd at 1000, a firm clip with xmlStart 1002 may close up but one at 1003 may not.
    // A negative position on either side counts as not touching.
    if (isFirm(c)) {
        // A firm clip only closes a gap that the input timeline did not have.
        const bool abut = c->xmlStart >= 0 && p->xmlEnd >= 0 && std::llabs(int64_t(c->xmlStart) - p->xmlEnd) <= 2;
        // A firm mp3 clip keeps its place even when the two touched on the input timeline.
        const std::string lowered = classic::asciiLower(file->fileName);
        const bool mp3 = lowered.size() >= 4 && lowered.compare(lowered.size() - 4, 4, ".mp3") == 0;
        if (!abut || mp3)
            return false;
    }
    const int64_t newEnd = target + c->length;
    // Only firm clips block the seat. Other clips may end up overlapped, and touching at either
    // edge is allowed because the ranges are half-open.
    for (Clip* o : track->clips) {
        if (!o || o == c || o == p || !isFirm(o))
            continue;
        if (o->start < newEnd && endOf(o) > target)
            return false;
    }
    c->start = static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
    Log::info("Placer: consecutive recorder '%s' after '%s' at %d", c->name.c_str(), p->name.c_str(), c->start);
    return true;
}

// Takes the first positive time in this order of preference, with the creation date from the XML
// last. Zero means no time is known, and the result is never negative, so untimed clips sort to
// the front.
int64_t recordingTimeMs(const MediaFile* file)
{
    if (!file)
        return 0;
    for (int64_t v : {file->replacedDateTimeMs, file->recTimeMs, file->containerCreationMs})
        if (v > 0)
            return v;
    return file->xmlCreationDateMs >= 0 ? file->xmlCreationDateMs : 0;
}

// Smart placing's recording time in frames, or false when the media has none.
bool recordingTimeFrames(const Clip* clip, double fps, int64_t& frames)
{
    const MediaFile* file = fileOf(clip);
    if (!file)
        return false;
    for (int64_t v : {file->replacedDateTimeMs, file->recTimeMs, file->containerCreationMs, file->xmlCreationDateMs}) {
        if (v >= 1) {
            frames = std::llround(static_cast<double>(v) / 1000.0 * fps);
            return true;
        }
    }
    return false;
}

int64_t clampToFrames(int64_t value)
{
    return std::clamp<int64_t>(value, 0, INT32_MAX);
}

// The place a clip had in the edit: its XML start, else the memorized start, else where it stands
// now. Negative values mean the first two are unset.
int64_t nleOf(const Clip* clip)
{
    if (clip->xmlStart >= 0)
        return clip->xmlStart;
    if (clip->memorizedStart >= 0)
        return clip->memorizedStart;
    return clip->start;
}

// Places c after (or before) its remembered neighbour; false without that neighbour.
bool smartPlaceAgainstAnchor(Sequence* sequence, Clip* c, bool after)
{
    Clip* a = after ? c->prevOnTrack : c->nextOnTrack;
    if (!a)
        return false;
    const double fps = frameRateOf(sequence);
    int64_t recC = 0, recA = 0;
    const bool hasRec = recordingTimeFrames(c, fps, recC) && recordingTimeFrames(a, fps, recA);
    // Both times are absolute, so only their difference is usable. The -1 without times is just
    // for the log, since later uses check hasRec.
    const int64_t recGap = hasRec ? recC - recA : -1;
    // Keeps the distance the two clips had in the edit, measured from where the anchor is now: c
    // at 500 and a at 300 in the edit, with a now at 1000, gives 1200.
    const int64_t editorial = nleOf(c) - nleOf(a) + a->start;
    // Says whether overlap with the neighbour must be avoided. A clip of grade 0 is always kept
    // clear; a graded one only when both files are substantial, so a short silent clip may stay on
    // top of its neighbour.
    const bool guard = c->placeGrade == 0 || (isSubstantial(fileOf(c)) && isSubstantial(fileOf(a)));

    int64_t pos = editorial;
    int64_t rec = 0;
    bool near = false;
    if (after) {
        const int64_t aEnd = endOf(a);
        // Continuing that example, an anchor ending at 1250 pushes the guarded clip from 1200 to
        // 1250.
        if (aEnd > editorial && guard)
            pos = aEnd;
        pos = clampToFrames(pos);
        if (hasRec) {
            rec = recGap + a->start;
            if (aEnd > rec && guard)
                rec = aEnd;
            rec = clampToFrames(rec);
        } else {
            // Without recording times the two candidates are equal, so the maximum taken for tight
            // placement changes nothing.
            rec = pos;
        }
        // Near means the edit left at most one frame between the clips: with the anchor ending at
        // 1250, 1251 still counts and 1252 does not. The test uses the unguarded editorial place,
        // so an overlap counts as near too.
        near = aEnd + 1 >= editorial;
    } else {
        const int64_t d = c->length;
        if (editorial + d > a->start && guard)
            pos = int64_t(a->start) - d;
        pos = clampToFrames(pos);
        if (hasRec) {
            rec = recGap + a->start;
            if (rec + d > a->start && guard)
                rec = int64_t(a->start) - d;
            rec = clampToFrames(rec);
        } else {
            rec = pos;
        }
        near = editorial + d + 1 >= a->start;
    }
    // Tight placement takes the later of the editorial and the recording-time place. Both went
    // through the same guard, so picking the other one does not bring back an overlap the guard
    // removed.
    const bool tight = c->tightPlacement && near;
    if (tight)
        pos = std::max(pos, rec);

    // Next to an anchor the clip is locked and becomes an anchor itself, so its own neighbours can
    // qualify in the next pass. Beside any other clip it gets a plain mark that carries nothing
    // on.
    if (hasAnchorFlag(a)) {
        c->locked = true;
        c->placeFlags |= Clip::kSmartNextToAnchor;
    } else {
        c->placeFlags |= Clip::kPlacedBySmart;
    }
    c->start = static_cast<int32_t>(pos);
    Log::info("[SMART PLACE 4-TIER] %s %s %s recGap=%lld nle=%d remembered=%d -> %d flags=0x%x tight=%d",
              c->name.c_str(), after ? "AFTER" : "BEFORE", a->name.c_str(), static_cast<long long>(recGap),
              static_cast<int>(nleOf(c)), c->memorizedStart, c->start, static_cast<unsigned>(c->placeFlags),
              tight ? 1 : 0);
    return true;
}

// An empty key means the family is unknown and matches nothing, not even another empty key.
bool sameFamily(const Clip* c, const Clip* other)
{
    return other && !c->familyKey.empty() && c->familyKey == other->familyKey;
}

}  // namespace

// ---- family keys and order codes --------------------------------------------------------

std::string clipFamilyKey(const Clip* clip)
{
    // Builds "folders|name pattern". For path D:/Shoot/CamA/clip/C0012.mp4 with file name
    // C0012.mp4 the result is "shoot/cama|c#.mp4", so numbered files from one folder share a key.
    // Without a media file the key is empty.
    const MediaFile* file = fileOf(clip);
    if (!file)
        return std::string();

    std::string namePart;
    bool inDigits = false;
    for (char ch : file->fileName) {
        if (ch >= '0' && ch <= '9') {
            // A run of digits becomes one '#', whatever its length, so C9 and C0010 get the same
            // pattern.
            if (!inDigits)
                namePart += '#';
            inDigits = true;
        } else if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
            namePart += classic::asciiLower(std::string(1, ch));
            inDigits = false;
        } else if (ch == '-' || ch == '.' || ch == '_') {
            namePart += ch;
            inDigits = false;
        } else {
            // Other characters, such as spaces or non-ASCII bytes, are dropped but still end a
            // digit run: "12 34" becomes "##".
            inDigits = false;
        }
    }

    // Folders from the innermost outwards, both separators; a drive name is the top.
    std::vector<std::string> components;
    const std::string& path = file->path;
    const size_t lastSep = path.find_last_of("/\\");
    if (lastSep != std::string::npos) {
        std::string current;
        for (size_t i = 0; i < lastSep; ++i) {
            if (path[i] == '/' || path[i] == '\\') {
                components.push_back(current);
                current.clear();
            } else {
                current += path[i];
            }
        }
        components.push_back(current);
    }
    std::vector<std::string> collected;
    // Walks inwards to outwards and stops at two useful names. Generic and empty components are
    // skipped without using up one of the two places.
    for (size_t i = components.size(); i-- > 0 && collected.size() < 2;) {
        const std::string& name = components[i];
        if (i == 0 && name.size() == 2 && name[1] == ':')
            break;
        const std::string lowered = classic::asciiLower(name);
        if (!lowered.empty() && !isGenericFolder(lowered))
            collected.push_back(lowered);
    }
    std::string folderPart;
    // The names were collected innermost first, so they are joined in reverse to read like a path.
    for (size_t i = collected.size(); i-- > 0;) {
        if (!folderPart.empty())
            folderPart += '/';
        folderPart += collected[i];
    }

    if (folderPart.empty())
        return namePart;
    if (namePart.empty())
        return folderPart;
    return folderPart + "|" + namePart;
}

// Splits off the last digit run of the name without its suffix; text after the digits is ignored,
// so a stem "A001_12b" gives prefix "A001_" and value 12. Returns false when there are no digits
// or the number overflows. On overflow prefix has already been written, so use the outputs only
// after true.
bool lastNumericToken(const std::string& name, std::string& prefix, int64_t& value)
{
    const std::string stem = name.substr(0, name.size() - FileListAnalyser::getSuffix(name).size());
    size_t end = stem.size();
    while (end > 0 && !(stem[end - 1] >= '0' && stem[end - 1] <= '9'))
        --end;
    if (end == 0)
        return false;
    size_t begin = end;
    while (begin > 0 && stem[begin - 1] >= '0' && stem[begin - 1] <= '9')
        --begin;
    prefix = stem.substr(0, begin);
    int64_t number = 0;
    for (size_t i = begin; i < end; ++i) {
        const int digit = stem[i] - '0';
        // Tests before multiplying, since signed overflow is undefined: the condition holds
        // exactly when number * 10 + digit would exceed INT64_MAX.
        if (number > (INT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

// Returns 1 when b is numbered directly after a, 2 for the same family in any other relation, and
// 3 for different or unknown families. Direction matters: C0012 then C0013 gives 1, the reverse
// gives 2.
int fileNamesOrderCode(const Clip* a, const Clip* b)
{
    if (!a || !b)
        return 3;
    std::string scratchA, scratchB;
    const std::string& keyA = keyOf(a, scratchA);
    const std::string& keyB = keyOf(b, scratchB);
    if (keyA.empty() || keyB.empty() || keyA != keyB)
        return 3;
    const MediaFile* fileA = fileOf(a);
    const MediaFile* fileB = fileOf(b);
    if (!fileA || !fileB)
        return 2;
    // The prefixes must be equal as written, including case, although the family key ignores case.
    // The largest number has no successor, so it is ruled out before adding one.
    std::string prefixA, prefixB;
    int64_t numberA = 0, numberB = 0;
    if (lastNumericToken(fileA->fileName, prefixA, numberA) && lastNumericToken(fileB->fileName, prefixB, numberB)
        && prefixA == prefixB)
        return numberA < INT64_MAX && numberB == numberA + 1 ? 1 : 2;
    return 2;
}

// ---- the placer -------------------------------------------------------------------------

Placer::Placer(const PlacerSettings& s)
    : settings(s)
{
}

Placer::~Placer() = default;

// Places without moving clips to their recording times. Starts change only when the fan-out
// re-seats an overlapping recorder clip on its audio track.
void Placer::run(Sequence* sequence)
{
    if (!sequence)
        return;
    Log::info("Placer: running on sequence '%s' placeOrder=%d paddingFrames=%d", sequence->name.c_str(),
              settings.placeOrder, gapFrames(settings, sequence));
    const int clipCount = countClipEntries(sequence);
    placedGroupCounter = 0;
    resetPlaceFields(sequence);

    placeByRecTime(sequence);

    // The counter is reset before each numbering because assignPlacedGroups continues from its
    // current value. This strict pass also fills firstPlacedGroupId; the relaxed pass further down
    // replaces placedGroupId only.
    placedGroupCounter = 0;
    assignPlacedGroups(sequence, true, true, true);
    Log::info("PathTimeContiguity: pathGrouping=%s groups=%d", "strict", placedGroupCounter);

    gradePlaces(sequence);

    if (settings.placeOrder < 4 && settings.placeOrder != 2)
        Log::info("Placer: skipping unrecovered fixClipsTimeUnorder (placeOrder=%d)", settings.placeOrder);

    placedGroupCounter = 0;
    assignPlacedGroups(sequence, true, false, false);
    Log::info("PathTimeContiguity: pathGrouping=%s groups=%d", "relaxed", placedGroupCounter);

    // Must come before the fan-out, which changes the track lists: the neighbour pointers should
    // describe the tracks as they were edited.
    memorizePlaces(sequence);
    moveOverlappingClipsToNewTracks(sequence);
    makePlacedGroupsByTimeContiguity(sequence);

    Log::info("Placer: placement complete groups=%d clips=%d", placedGroupCounter, clipCount);
}

void Placer::placeByRecTime(Sequence* sequence)
{
    recTimePlaces(sequence, false);
}

void Placer::placeByRecTimeWriteStarts(Sequence* sequence)
{
    recTimePlaces(sequence, true);
}

// Sorts the clips by recording time, shortens long gaps, shifts the first to zero and converts to
// frames. The result goes to memorizedStart and, with writeStarts, also to start. If no clip has a
// time, nothing is changed.
void Placer::recTimePlaces(Sequence* sequence, bool writeStarts)
{
    if (!sequence)
        return;
    const char* const skipped = writeStarts ? "Placer: placeByRecTimeWriteStarts skipped (timed=%d / %zu)"
                                            : "Placer: placeByRecTime skipped (timed=%d / %zu)";
    const double fps = frameRateOf(sequence);

    struct RecEntry {
        Clip* clip;
        int64_t recMs;
        int64_t durationMs;
    };
    std::vector<RecEntry> entries;
    int timed = 0;
    for (Clip* clip : sequence->allClips()) {
        if (!clip)
            continue;
        const MediaFile* file = fileOf(clip);
        const int64_t recMs = recordingTimeMs(file);
        // The whole file's duration is preferred to the clip's trimmed length, because the gaps
        // are measured between recordings.
        const double seconds = file && file->durationSeconds > 0.0 ? file->durationSeconds : clip->length / fps;
        entries.push_back({clip, recMs, std::llround(std::max(0.0, seconds) * 1000.0)});
        if (recMs != 0)
            ++timed;
    }
    if (entries.empty() || timed == 0) {
        Log::info(skipped, timed, entries.size());
        return;
    }

    // Equal times fall back to start and then name, and the stable sort keeps the rest in sequence
    // order, so the result is repeatable.
    std::stable_sort(entries.begin(), entries.end(), [](const RecEntry& x, const RecEntry& y) {
        if (x.recMs != y.recMs)
            return x.recMs < y.recMs;
        if (x.clip->start != y.clip->start)
            return x.clip->start < y.clip->start;
        return x.clip->name < y.clip->name;
    });

    std::vector<int64_t> positions;
    positions.reserve(entries.size());
    for (const RecEntry& e : entries)
        positions.push_back(e.recMs);

    // Cut every gap to the allowed one; while the span does not fit 32 bits, halve the
    // allowed gap and cut again. Durations alone can exceed it: a walk at gap 1 is the last.
    int64_t gap = settings.paddingMs < 1 ? kDefaultGapMs : settings.paddingMs;
    // Trace with a gap of 10000: recordings at 100000 (5000 long) and 200000. The first is 90000
    // too late, giving 10000 and 110000; the second is then 85000 too late and lands at 25000.
    // After the shift to zero they stand at 0 and 15000, so 10000 remains between them. Each cut
    // moves all later entries as well, which keeps their distances, and overlapping recordings are
    // not pulled apart.
    for (;;) {
        const int64_t walkGap = gap;
        int64_t prevEnd = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const int64_t excess = positions[i] - prevEnd - walkGap;
            if (excess > 0)
                for (size_t k = i; k < positions.size(); ++k)
                    positions[k] -= excess;
            prevEnd = positions[i] + entries[i].durationMs;
        }
        // The next walk works on the positions already cut. Halving ends at 1, and a walk with gap
        // 1 leaves the loop, so it terminates. Checking the last position is enough because cuts
        // keep the ascending order.
        gap = gap > 3 ? gap / 2 : 1;
        if (positions.back() <= kLastPositionLimitMs || walkGap == 1)
            break;
    }

    const int64_t smallest = *std::min_element(positions.begin(), positions.end());
    for (int64_t& p : positions)
        p -= smallest;

    for (size_t i = 0; i < entries.size(); ++i) {
        // Untimed clips took part in the walk with time 0 but get no result: their starts,
        // memorized starts and flags stay as they were.
        if (entries[i].recMs <= 0)
            continue;
        Clip* clip = entries[i].clip;
        // At 25 fps a position of 15000 ms becomes frame 375. The clamp guards the narrowing to 32
        // bits.
        const int64_t frames = std::clamp<int64_t>(std::llround(positions[i] / 1000.0 * fps), 0, INT32_MAX);
        clip->placeFlags |= Clip::kPlacedByRecTime;
        clip->memorizedStart = static_cast<int32_t>(frames);
        if (writeStarts)
            clip->start = static_cast<int32_t>(frames);
    }

    if (writeStarts)
        Log::info("Placer: placeByRecTimeWriteStarts wrote %d / %zu clips fps=%.3f span=%lld ms", timed,
                  entries.size(), fps, static_cast<long long>(positions.back()));
    else
        Log::info("Placer: placeByRecTime remembered %d / %zu clips fps=%.3f span=%lld ms (editorial starts kept)",
                  timed, entries.size(), fps, static_cast<long long>(positions.back()));
}

// Records index, start and neighbours by the order of the track's list, not by start. It replaces
// any memorizedStart from placeByRecTime with the current start. A null entry beside a clip leaves
// that neighbour unset.
void Placer::memorizePlaces(Sequence* sequence)
{
    if (!sequence)
        return;
    forEachTrack(sequence, [](Track* track) {
        const size_t n = track->clips.size();
        for (size_t i = 0; i < n; ++i) {
            Clip* clip = track->clips[i];
            if (!clip)
                continue;
            clip->memorizedIndex = static_cast<int32_t>(i);
            clip->memorizedStart = clip->start;
            clip->prevOnTrack = i > 0 ? track->clips[i - 1] : nullptr;
            clip->nextOnTrack = i + 1 < n ? track->clips[i + 1] : nullptr;
            if (clip->familyKey.empty())
                clip->familyKey = clipFamilyKey(clip);
        }
    });
}

// Walks each track and opens a group at its first clip, at a gap of maxGap or more, or where
// joinsByName refuses the pair. The counter runs on across tracks, so a group never spans two of
// them; callers decide when it restarts.
template <typename JoinsByName>
void Placer::numberGroups(Sequence* sequence, bool recordInitial, JoinsByName joinsByName)
{
    const int32_t maxGap = gapFrames(settings, sequence);
    forEachTrack(sequence, [&](Track* track) {
        Clip* previous = nullptr;
        int32_t current = -1;
        for (Clip* clip : track->clips) {
            if (!clip)
                continue;
            bool opens = previous == nullptr;
            if (!opens) {
                // Measured from start to start, not from the previous end: with maxGap 50, starts
                // 0 and 40 join, while 90 opens a new group.
                if (int64_t(clip->start) - previous->start >= maxGap)
                    opens = true;
                else
                    opens = !joinsByName(previous, clip);
            }
            if (opens)
                current = placedGroupCounter++;
            clip->placedGroupId = current;
            // Kept from the first recording pass; later passes cannot overwrite it until the
            // fields are reset.
            if (recordInitial && clip->firstPlacedGroupId < 0)
                clip->firstPlacedGroupId = current;
            previous = clip;
        }
    });
}

// Strict joins only directly consecutive file numbers, relaxed joins the whole family, and without
// byName the gap alone decides.
void Placer::assignPlacedGroups(Sequence* sequence, bool byName, bool strict, bool recordInitial)
{
    if (!sequence)
        return;
    numberGroups(sequence, recordInitial, [byName, strict](const Clip* p, const Clip* c) {
        if (!byName)
            return true;
        const int code = fileNamesOrderCode(p, c);
        return strict ? code == 1 : code != 3;
    });
}

// Unlike assignPlacedGroups this restarts the counter itself. The analyser's code is used without
// its sign, so the pair may be in either direction; if the analyser or a file is missing, the
// key-based codes decide, where direction counts.
void Placer::assignPlacedGroupsRules(Sequence* sequence, FileListAnalyser* analyser, bool byName, bool strict,
                                     bool recordInitial)
{
    placedGroupCounter = 0;
    if (!sequence)
        return;
    numberGroups(sequence, recordInitial, [analyser, byName, strict](const Clip* p, const Clip* c) {
        if (!byName)
            return true;
        const MediaFile* fileP = fileOf(p);
        const MediaFile* fileC = fileOf(c);
        if (analyser && fileP && fileC) {
            const int k = std::abs(analyser->namesOrder(fileP, fileC));
            return strict ? k == 1 : (k == 1 || k == 2);
        }
        const int code = fileNamesOrderCode(p, c);
        return strict ? code == 1 : (code == 1 || code == 2);
    });
}

// Renumbers by time alone after the fan-out, since clips may have changed tracks. This replaces
// the name-based placedGroupId but leaves firstPlacedGroupId, so the log can show both.
void Placer::makePlacedGroupsByTimeContiguity(Sequence* sequence)
{
    if (!sequence)
        return;
    placedGroupCounter = 0;
    assignPlacedGroups(sequence, false, false, false);
    Log::info("TimeContiguity: groups=%d", placedGroupCounter);
    for (size_t t = 0; t < sequence->videoTracks.size(); ++t) {
        const Track* track = sequence->videoTracks[t].get();
        if (!track)
            continue;
        for (const Clip* clip : track->clips) {
            if (!clip)
                continue;
            Log::debug("Place: %s track=%d start=%d group=%d initial=%d prev=%s next=%s family=%s", clip->name.c_str(),
                       static_cast<int>(t), clip->start, clip->placedGroupId, clip->firstPlacedGroupId,
                       clip->prevOnTrack ? clip->prevOnTrack->name.c_str() : "-",
                       clip->nextOnTrack ? clip->nextOnTrack->name.c_str() : "-", clip->familyKey.c_str());
        }
    }
}

void Placer::gradePlaces(Sequence* sequence)
{
    if (!sequence)
        return;
    forEachTrack(sequence, [](Track* track) {
        const size_t n = track->clips.size();
        for (size_t i = 0; i < n; ++i) {
            Clip* c = track->clips[i];
            if (!c)
                continue;
            int family = 0;
            if (!c->familyKey.empty())
                for (const Clip* o : track->clips)
                    if (o && o->familyKey == c->familyKey)
                        ++family;
            // The family count includes the clip itself, so 2 means at least one relative on the
            // same track. Smart placing reads the grade to decide whether an overlap may stay.
            c->placeGrade = (!c->links.empty() || c->linkedClipId >= 0 || family >= 2) ? 1 : 0;

            if (n == 1) {
                c->placeInOrder = 1;
                continue;
            }
            const Clip* prev = i > 0 ? track->clips[i - 1] : nullptr;
            const Clip* next = i + 1 < n ? track->clips[i + 1] : nullptr;
            // Neighbours are taken in list order, and touching clips are in order. A missing
            // neighbour never counts against the clip.
            const bool prevOk = !prev || endOf(prev) <= c->start;
            const bool nextOk = !next || endOf(c) <= next->start;
            c->placeInOrder = (i + 1 == n) ? prevOk : (prevOk && nextOk);
        }
    });
}

void Placer::moveOverlappingClipsToNewTracks(Sequence* sequence)
{
    if (!sequence)
        return;
    fanOut(sequence, false);
    fanOut(sequence, true);
}

// Repeats until no adjacent pair overlaps: takes the later-listed clip of the first pair found off
// its track and puts it on the first following track with room, or on a new one. Apart from the
// recorder re-seat, the clip keeps its start.
void Placer::fanOut(Sequence* sequence, bool audio)
{
    // Read anew on each use because the loop may add tracks.
    auto trackCount = [&]() { return audio ? sequence->audioTracks.size() : sequence->videoTracks.size(); };
    auto trackAt = [&](size_t i) -> Track* {
        return audio ? static_cast<Track*>(sequence->audioTracks[i].get())
                     : static_cast<Track*>(sequence->videoTracks[i].get());
    };
    // A recorder clip is re-seated on its own track once; found overlapping again it fans out.
    std::unordered_set<const Clip*> reseated;

    for (;;) {
        if (trackCount() == 0)
            return;
        size_t t = 0;
        Clip* a = nullptr;
        Clip* b = nullptr;
        for (size_t ti = 0; ti < trackCount() && !b; ++ti) {
            Track* track = trackAt(ti);
            if (!track)
                continue;
            // Only neighbours in the list are compared, so the result depends on the list order of
            // the track.
            for (size_t i = 0; i + 1 < track->clips.size(); ++i) {
                Clip* x = track->clips[i];
                Clip* y = track->clips[i + 1];
                if (x && y && endOf(x) > y->start) {
                    t = ti;
                    a = x;
                    b = y;
                    break;
                }
            }
        }
        if (!b)
            return;

        Track* track = trackAt(t);
        Log::info("Placer: overlap fan-out %s track %d -> relative (%s vs %s)", b->name.c_str(), static_cast<int>(t),
                  a->name.c_str(), b->name.c_str());
        track->removeClipPointer(b);

        // insert().second is true the first time only, which limits each clip to one re-seat and
        // stops the scan from finding and re-seating it forever.
        if (audio && isRecorderClip(b) && reseated.insert(b).second) {
            track->addClip(b, -1);
            seatAfterConsecutiveRecorder(track, b);
            const size_t n = track->clips.size();
            const Clip* before = n >= 2 ? track->clips[n - 2] : nullptr;
            // The clip now stands last, so it is checked against the entry before it; if that one
            // ends in time, the scan starts over from the first track.
            if (!before || endOf(before) <= b->start)
                continue;
            // Still overlapping where it was appended: fan it out like any other clip.
            track->removeClipPointer(b);
        }

        Track* destination = nullptr;
        for (size_t ti = t + 1; ti < trackCount() && !destination; ++ti) {
            Track* candidate = trackAt(ti);
            if (!candidate)
                continue;
            bool free = true;
            for (const Clip* o : candidate->clips) {
                // Unlike the scan above, this compares with every clip on the candidate track,
                // since b may fall anywhere among them.
                if (o && o != b && b->start < endOf(o) && endOf(b) > o->start) {
                    free = false;
                    break;
                }
            }
            if (free)
                destination = candidate;
        }
        if (!destination)
            destination = audio ? static_cast<Track*>(sequence->addAudioTrack())
                                : static_cast<Track*>(sequence->addVideoTrack());
        destination->addClip(b, -1);
    }
}

// Closes numbered recorder files up behind each other, sorting again each round because a
// predecessor may itself move. With 50-frame clips REC3 at 0, REC2 at 100 and REC1 at 200, round
// one gives REC3 150 and REC2 250, round two moves REC3 to 300, and round three changes nothing
// and ends.
void Placer::packConsecutiveRecorderRuns(Sequence* sequence)
{
    if (!sequence)
        return;
    for (auto& owned : sequence->audioTracks) {
        Track* track = owned.get();
        if (!track)
            continue;
        for (int round = 0; round < kMaxRecorderPackRounds; ++round) {
            track->sortClipsByStartStable();
            bool changed = false;
            const std::vector<Clip*> sorted(track->clips.begin(), track->clips.end());
            for (Clip* clip : sorted) {
                if (!clip || !isRecorderClip(clip))
                    continue;
                const int32_t before = clip->start;
                seatAfterConsecutiveRecorder(track, clip);
                changed = changed || clip->start != before;
            }
            if (!changed)
                break;
        }
    }
}

// Packing works within a track, so the fan-out settles which track each clip is on first. The
// duration is updated last, once the starts no longer change.
void Placer::fixAfterSync(Sequence* sequence)
{
    if (!sequence)
        return;
    moveOverlappingClipsToNewTracks(sequence);
    packConsecutiveRecorderRuns(sequence);
    sequence->updateDuration();
}

// Seats enabled clips that sync did not place, in four tiers from the strongest tie to the
// weakest, and returns how many. A clip is placed at most once; one without a remembered neighbour
// stays where it is.
int Placer::smartPlaceUnsynchronisedClips(Sequence* sequence)
{
    if (!sequence)
        return 0;
    std::vector<Clip*> candidates;
    for (Clip* clip : sequence->allClips())
        if (clip && clip->enabled && !(clip->placeFlags & Clip::kSyncedBySound) && !clip->synced)
            candidates.push_back(clip);
    if (candidates.empty())
        return 0;

    std::unordered_set<const Clip*> placed;
    int count = 0;
    // Each rule answers whether the clip qualifies and on which side of its neighbour it goes.
    auto tier = [&](auto rule) {
        for (;;) {
            int placedThisPass = 0;
            // Passes repeat because a placed clip can become an anchor. With anchor A followed by
            // candidates B and C of the same family, the backward walk finds C not ready, places
            // B, and places C in the second pass.
            for (size_t i = candidates.size(); i-- > 0;) {
                Clip* c = candidates[i];
                if (!c || placed.count(c))
                    continue;
                bool after = true;
                if (!rule(c, after))
                    continue;
                if (smartPlaceAgainstAnchor(sequence, c, after)) {
                    placed.insert(c);
                    ++count;
                    ++placedThisPass;
                }
            }
            if (placedThisPass == 0)
                return;
        }
    };
    // First choice: behind an anchor of the same family.
    tier([](const Clip* c, bool& after) {
        after = true;
        return c->prevOnTrack && sameFamily(c, c->prevOnTrack) && hasAnchorFlag(c->prevOnTrack);
    });
    // Second choice: in front of an anchor of the same family. It runs after the first tier is
    // exhausted, so the preceding side wins when both would fit.
    tier([](const Clip* c, bool& after) {
        after = false;
        return c->nextOnTrack && sameFamily(c, c->nextOnTrack) && hasAnchorFlag(c->nextOnTrack);
    });
    // Third choice: any anchor regardless of family, again preferring the one before.
    tier([](const Clip* c, bool& after) {
        if (hasAnchorFlag(c->prevOnTrack)) {
            after = true;
            return true;
        }
        after = false;
        return hasAnchorFlag(c->nextOnTrack);
    });
    // Last resort: any remembered neighbour, anchor or not. The clip keeps its editorial distance
    // to it but passes no anchoring on.
    tier([](const Clip* c, bool& after) {
        after = c->prevOnTrack != nullptr;
        return c->prevOnTrack != nullptr || c->nextOnTrack != nullptr;
    });

    Log::info("Smart placing unsynchronised clips: 4-tier placed %d / %zu", count, candidates.size());
    return count;
}

// ---- the place-match-rules road ---------------------------------------------------------

void Placer::runPlaceMatchRules(Sequence* sequence, FileListAnalyser* analyser)
{
    Log::info("Placer: PLACE_MATCH_RULES run placeOrder=%d", settings.placeOrder);
    if (!sequence)
        return;
    const int clipCount = countClipEntries(sequence);
    placedGroupCounter = 0;
    resetPlaceFields(sequence);

    // From here on the starts are the recording-time places, so the grouping, grading and order
    // repair below work on those rather than on the edit.
    placeByRecTimeWriteStarts(sequence);
    assignPlacedGroupsRules(sequence, analyser, true, true, true);
    gradePlaces(sequence);
    // The repair runs for placeOrder below 4 except 2, and needs the analyser for its name codes.
    if (settings.placeOrder != 2 && settings.placeOrder < 4 && analyser)
        fixClipsTimeUnorderRules(sequence, analyser);
    // Has to precede memorizePlaces, which copies the starts: a later shift would leave the
    // memorized ones behind.
    pullTimelineToZero(sequence);
    assignPlacedGroupsRules(sequence, analyser, true, false, false);
    memorizePlaces(sequence);
    moveOverlappingClipsToNewTracks(sequence);
    assignPlacedGroupsRules(sequence, analyser, false, false, false);

    Log::info("Placer: PLACE_MATCH_RULES complete groups=%d clips=%d", placedGroupCounter, clipCount);
    for (const Clip* clip : sequence->allClips())
        if (clip)
            Log::debug("Placer: group %d idx %d start %d '%s'", clip->placedGroupId, clip->memorizedIndex, clip->start,
                       clip->name.c_str());
}

void Placer::fixClipsTimeUnorderRules(Sequence* sequence, FileListAnalyser* analyser)
{
    if (!sequence || !analyser)
        return;
    forEachTrack(sequence, [this, analyser](Track* track) { repairTimeOrder(track, analyser); });
}

// Moves clips earlier where the file names say they belong before a clip that now precedes them.
// It works through a list sorted once by start and name; moves do not re-sort it, but later clips
// do see the new starts.
void Placer::repairTimeOrder(Track* track, FileListAnalyser* analyser)
{
    std::vector<Clip*> sorted;
    for (Clip* clip : track->clips)
        if (clip)
            sorted.push_back(clip);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Clip* x, const Clip* y) {
        if (x->start != y->start)
            return x->start < y->start;
        return x->name < y->name;
    });
    for (size_t i = 1; i < sorted.size(); ++i) {
        Clip* c = sorted[i];
        const MediaFile* fileC = fileOf(c);
        if (!fileC)
            continue;
        // The first earlier clip with a positive code decides; zero and negative codes ask for no
        // move.
        const Clip* o = nullptr;
        int k = 0;
        for (size_t j = 0; j < i && !o; ++j) {
            const MediaFile* fileO = fileOf(sorted[j]);
            if (!fileO)
                continue;
            const int code = analyser->namesOrder(fileC, fileO);
            if (code > 0) {
                o = sorted[j];
                k = code;
            }
        }
        if (!o)
            continue;
        // For o at 1000 and c of length 200, code 1 gives 800 so that c ends where o begins, code
        // 3 gives 500, and another positive code gives 1000. Results below zero become 0.
        int64_t target = o->start;
        if (k == 1)
            target = int64_t(o->start) - c->length;
        else if (k == 3)
            target = o->start / 2;
        target = std::max<int64_t>(target, 0);
        // The repair only pulls clips earlier; one already at or before its target stays.
        if (c->start <= target)
            continue;
        Log::info("Placer: fixClipsTimeUnorder '%s' %d -> %d (vs %s code=%d)", c->name.c_str(), c->start,
                  static_cast<int>(target), o->name.c_str(), k);
        c->start = static_cast<int32_t>(target);
    }
}

// Shifts all clips, locked or not, by the same amount so that the earliest starts at 0. With the
// earliest at 240 everything goes 240 frames earlier; a negative earliest start moves everything
// later.
void Placer::pullTimelineToZero(Sequence* sequence)
{
    if (!sequence)
        return;
    bool any = false;
    int32_t smallest = 0;
    const std::vector<Clip*> clips = sequence->allClips();
    for (const Clip* clip : clips) {
        if (!clip)
            continue;
        if (!any || clip->start < smallest)
            smallest = clip->start;
        any = true;
    }
    if (!any || smallest == 0)
        return;
    Log::info("Placer: pullTimelineToZero shift=%d", -smallest);
    for (Clip* clip : clips)
        if (clip)
            clip->start -= smallest;
}
