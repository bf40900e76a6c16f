/*
 * Repairs an imported project in place, one sequence at a time, with ioVerifyImported fixing the
 * order of the passes. A simulated parse first stores millisecond times on the clips, then
 * adjacent mono tracks that belong together are merged, missing links between matching clips are
 * added, and linked audio clips with identical channels are given separate ones. Finally, clips
 * that reuse a media link get their own. The passes share the visited flag on clips, which has to
 * be cleared between them, and the log helper reads the current project from a file-level pointer.
 */
#include "rules/RulesImport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesClip.h"
#include "rules/RulesLog.h"
#include "rules/RulesSequence.h"
#include "rules/RulesTrack.h"

namespace rules {

namespace {

// The project being checked; only set while ioVerifyImported runs.
Project* g_project = nullptr;

// Lists video tracks before audio tracks; seqSimulateParse relies on this to tell where audio
// begins. The pointers go stale once a track is removed, so the list is built anew for each pass.
std::vector<Track*> allTracks(Sequence* sequence)
{
    std::vector<Track*> out;
    for (auto& t : sequence->videoTracks)
        out.push_back(t.get());
    for (auto& t : sequence->audioTracks)
        out.push_back(t.get());
    return out;
}

void clearVisited(Sequence* sequence)
{
    for (Track* t : allTracks(sequence))
        for (Clip* c : t->clips)
            c->visited = false;
}

// Returns positions into track->clips ordered by start, then duration, then id, and leaves the
// track itself unchanged. Clips starting at 400, 0 and 200 give the order 1, 2, 0.
std::vector<int> sortedOrder(const Track* track, double fallbackRate)
{
    const int n = int(track->clips.size());
    std::vector<std::tuple<int, int, uint32_t>> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const Clip* c = track->clips[size_t(i)];
        const double r = clipParseRate(c, fallbackRate);
        const ParsedClipMs ms = parseClipMs(c, r, r);
        keys[size_t(i)] = {ms.start, ms.duration, c->id};
    }
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    return order;
}

std::string lastPathComponent(const std::string& path)
{
    const size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Builds the log form of a file: its last path component, a quote and its index in the project, as
// in take.wav'3. The index is also 0 when the file is not listed or no project is set.
std::string nameWithNo(const MediaLink* link)
{
    if (!link || !link->mediaFile)
        return "'";
    int no = 0;
    if (g_project) {
        const auto& files = g_project->mediaFiles;
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].get() == link->mediaFile) {
                no = int(i);
                break;
            }
        }
    }
    return lastPathComponent(link->mediaFile->path) + "'" + std::to_string(no);
}

// A path written as a URL ("scheme://..."), which names no local file of its own.
bool isUrlPath(const std::string& path)
{
    const size_t p = path.find("://");
    if (p == std::string::npos || p == 0)
        return false;
    // Only letters, digits, plus, minus and dot may precede the separator, so a path with a slash
    // or a space before it is not taken for a URL.
    for (size_t i = 0; i < p; ++i) {
        const char ch = path[i];
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+'
                        || ch == '-' || ch == '.';
        if (!ok)
            return false;
    }
    return true;
}

const ChannelLayoutSpec* getMaximumClipChannelLayout(const AudioTrack* track)
{
    const ChannelLayoutSpec* best = nullptr;
    uint8_t bestCount = 0;
    for (const Clip* c : track->clips) {
        const auto* a = dynamic_cast<const AudioClip*>(c);
        if (!a)
            continue;
        const size_t n = a->channelLayout.channelMap.size();
        // The strict comparison lets the first of several equally wide clips win and never picks
        // an empty map. The result points into that clip, so it is valid only while the clip
        // lives.
        if (n > bestCount) {
            bestCount = uint8_t(std::min<size_t>(n, 255));
            best = &a->channelLayout;
        }
    }
    return best;
}

bool sameFile(const Clip* a, const Clip* b)
{
    // Paths are compared rather than pointers, so two media file objects for the same path count
    // as one file. A missing link or file never matches.
    return a->mediaLink && a->mediaLink->mediaFile && b->mediaLink && b->mediaLink->mediaFile
           && a->mediaLink->mediaFile->path == b->mediaLink->mediaFile->path;
}

bool sameTimes(const Clip* a, const Clip* b, double rate)
{
    // Each clip is converted at its own rate, so clips counted in different frame rates can still
    // be found equal in milliseconds.
    const double ra = clipParseRate(a, rate);
    const double rb = clipParseRate(b, rate);
    const ParsedClipMs ma = parseClipMs(a, ra, ra);
    const ParsedClipMs mb = parseClipMs(b, rb, rb);
    return ma.start == mb.start && ma.duration == mb.duration && ma.in == mb.in;
}

int firstChannel(const Clip* c)
{
    const auto* a = dynamic_cast<const AudioClip*>(c);
    return a && !a->channelLayout.channelMap.empty() ? a->channelLayout.channelMap[0] : -1;
}

// Tells whether the second clip can be another channel of the mono clip in the first: same file,
// times and layout kind, but not the same single channel. Channel 0 against channel 1 matches;
// channel 0 against channel 0 is a plain copy and does not.
bool monoPairMatches(const Clip* ca, const Clip* cb, double rate)
{
    const auto* a = dynamic_cast<const AudioClip*>(ca);
    const auto* b = dynamic_cast<const AudioClip*>(cb);
    if (!a || !b || !sameFile(a, b) || !sameTimes(a, b, rate))
        return false;
    if (a->channelLayout.kind != b->channelLayout.kind)
        return false;
    if (a->channelLayout.channelMap.size() != 1)
        return false;
    const bool bSameMono = b->channelLayout.channelMap.size() == 1
                           && b->channelLayout.channelMap[0] == a->channelLayout.channelMap[0];
    return !bSameMono;
}

int roundToFrame(int ms, double rate)
{
    // Halves round away from zero: at 25 fps, 1020 ms is 25.5 frames and becomes 26.
    return int(std::llround(double(ms) * rate / 1000.0));
}

} // namespace

// A result of 0 means that the format gives no rate; the callers here then fall back to
// sequence->fps. Audio without a video format gets the sequence's base rate only if there are
// video tracks.
double seqFormatFps(const Sequence* sequence, bool forAudio)
{
    const double base = sequence->hasRate ? sequence->fps : 0.0;
    if (sequence->hasVideoFormat)
        return sequence->videoFormatRate > 0.0 ? sequence->videoFormatRate : base;
    if (forAudio && sequence->hasAudioFormat && !sequence->videoTracks.empty())
        return base > 0.0 ? base : 0.0;
    return 0.0;
}

void trackFitChannelLayoutToMax(AudioTrack* track, bool keepWider)
{
    const ChannelLayoutSpec* best = getMaximumClipChannelLayout(track);
    if (!best)
        return;
    // With keepWider, a six-channel track stays as it is when its widest clip has two channels;
    // without it the track shrinks to two.
    if (keepWider && best->channelMap.size() < track->layoutSpec.channelMap.size())
        return;
    track->layoutSpec = *best;
}

void seqFixBrokenNativeAudioMonoTracks(Sequence* sequence)
{
    const double rate = sequence->fps;
    for (int i = 0; i < int(sequence->audioTracks.size()); ++i) {
        AudioTrack* A = sequence->audioTracks[size_t(i)].get();
        const size_t n = A->clips.size();
        if (n == 0)
            continue;
        // Extends the run over the following tracks while each has as many clips as the first and
        // matches it pair by pair. Every track is compared with the first of the run, not with its
        // neighbour, and the first mismatch ends the run.
        int j = i + 1;
        while (j < int(sequence->audioTracks.size())) {
            const AudioTrack* B = sequence->audioTracks[size_t(j)].get();
            if (B->clips.size() != n)
                break;
            bool all = true;
            for (size_t k = 0; k < n && all; ++k)
                all = monoPairMatches(A->clips[k], B->clips[k], rate);
            if (!all)
                break;
            ++j;
        }
        if (j == i + 1)
            continue;

        // The run covers tracks i to j - 1, so i = 2 and j = 4 merge two tracks into a two-channel
        // layout.
        const int count = j - i;
        A->layoutSpec.set(defaultAudioLayoutKindByChannelsCount(count), true, count);
        for (Clip* c : A->clips) {
            auto* a = dynamic_cast<AudioClip*>(c);
            if (!a)
                continue;
            // The clip's own channel is saved because taking over the track layout overwrites its
            // map.
            const int own = firstChannel(a);
            a->channelLayout = A->layoutSpec;
            if (!a->channelLayout.channelMap.empty())
                a->channelLayout.channelMap[0] = own;
        }
        for (int t = 1; t < count; ++t) {
            const AudioTrack* T = sequence->audioTracks[size_t(i + t)].get();
            for (size_t k = 0; k < n; ++k) {
                auto* a = dynamic_cast<AudioClip*>(A->clips[k]);
                // Slot t takes the channel of the clip at the same position on track i + t, so
                // mono clips on channels 0 and 1 end up as the map 0, 1.
                if (a && size_t(t) < a->channelLayout.channelMap.size())
                    a->channelLayout.channelMap[size_t(t)] = firstChannel(T->clips[k]);
                // The merged track's clip leaves the timeline here; the export brings it back.
                if (auto* channel = dynamic_cast<AudioClip*>(T->clips[k]); a && channel)
                    a->channelClips.push_back(channel);
            }
            synchLog("Fixed broken native mono audiotracks " + std::to_string(i) + " and " + std::to_string(i + t));
        }
        // Removal runs from the back so that the remaining indices stay valid. Afterwards i + 1 is
        // the first track after the run, which is where the outer loop goes on.
        for (int r = j - 1; r >= i + 1; --r) {
            for (Clip* c : sequence->audioTracks[size_t(r)]->clips)
                c->unlink();
            sequence->removeAudioTrack(r);
        }
    }
}

void seqFixAudioDuplicates(Sequence* sequence)
{
    clearVisited(sequence);
    for (int t = 0; t < int(sequence->audioTracks.size()); ++t) {
        AudioTrack* track = sequence->audioTracks[size_t(t)].get();
        const std::vector<int> order = sortedOrder(track, sequence->fps);
        bool changed = false;
        for (size_t p = 0; p < order.size(); ++p) {
            auto* c = dynamic_cast<AudioClip*>(track->clips[size_t(order[p])]);
            if (!c || c->visited)
                continue;
            // Marking the clip and its audio links means a linked set is handled once, from the
            // first of its clips met in track and time order.
            c->visited = true;
            int total = 0;
            int same = 0;
            for (Clip* l : c->links) {
                if (l->mediaType != MediaTypeAudio)
                    continue;
                l->visited = true;
                ++total;
                const auto* la = dynamic_cast<const AudioClip*>(l);
                if (la && la->channelLayout.kind == c->channelLayout.kind
                    && la->channelLayout.channelMap == c->channelLayout.channelMap)
                    ++same;
            }
            // Every audio link must have the same layout kind and channel map as the clip; a
            // single different one leaves the whole set unchanged.
            if (total < 1 || same != total)
                continue;
            c->channelLayout.set(kLayoutKindMono, true, 1);
            // The linked clips are numbered from 1 in link order, so a clip with two audio links
            // gives them channels 1 and 2.
            int channel = 1;
            for (Clip* l : c->links) {
                auto* la = dynamic_cast<AudioClip*>(l);
                if (!la || la->mediaType != MediaTypeAudio)
                    continue;
                la->channelLayout.set(kLayoutKindMono, true, 1);
                la->channelLayout.channelMap[0] = channel++;
            }
            synchLog("Fixed channel systems for clip " + std::to_string(p) + " (file " + nameWithNo(c->mediaLink)
                     + ") on track " + std::to_string(t) + " (and linked clips)");
            changed = true;
        }
        // The clips have just become mono, so the track is allowed to narrow with them.
        if (changed)
            trackFitChannelLayoutToMax(track, false);
    }
}

// Compares each clip with those on later tracks only, so a pair of tracks is visited once and
// clips on the same track are never linked to each other. A clip gains at most one new link per
// other track.
void seqFixBrokenNativeClipLinks(Sequence* sequence)
{
    const double fmt = seqFormatFps(sequence, true);
    const double rate = fmt > 0.0 ? fmt : sequence->fps;
    const std::vector<Track*> tracks = allTracks(sequence);
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        const std::vector<int> orderA = sortedOrder(tracks[ti], rate);
        for (size_t pa = 0; pa < orderA.size(); ++pa) {
            Clip* a = tracks[ti]->clips[size_t(orderA[pa])];
            const double ra = clipParseRate(a, rate);
            const ParsedClipMs msA = parseClipMs(a, ra, ra);
            const int frameA = roundToFrame(msA.start, rate);
            for (size_t tj = ti + 1; tj < tracks.size(); ++tj) {
                const std::vector<int> orderB = sortedOrder(tracks[tj], rate);
                for (size_t pb = 0; pb < orderB.size(); ++pb) {
                    Clip* b = tracks[tj]->clips[size_t(orderB[pb])];
                    if (a->isLinkedWith(b))
                        continue;
                    const double rb = clipParseRate(b, rate);
                    const ParsedClipMs msB = parseClipMs(b, rb, rb);
                    // The other track is walked in start order, so once a clip starts on a later
                    // frame none after it can match. At 25 fps a clip at 1000 ms is on frame 25
                    // and one at 1040 ms on frame 26, which ends the search.
                    if (frameA < roundToFrame(msB.start, rate))
                        break;
                    // The match itself needs equal milliseconds; sharing a frame is not enough.
                    if (sameFile(a, b) && msA.start == msB.start && msA.duration == msB.duration && msA.in == msB.in) {
                        a->linkWith(b);
                        synchLog("Fixed broken native link for clip " + std::to_string(pa) + " (file "
                                 + nameWithNo(a->mediaLink) + ") on track " + std::to_string(ti) + " with clip "
                                 + std::to_string(pb) + " (file " + nameWithNo(b->mediaLink) + ") on track "
                                 + std::to_string(tj));
                        break;
                    }
                }
            }
        }
    }
}

// Places every usable clip on a scratch sequence through the same track and clip operations the
// rules use, then copies the resulting times back to the model. The scratch objects own the
// simulated clips and vanish on return.
void seqSimulateParse(Sequence* sequence)
{
    RSequence scratch;
    scratch.fps = seqFormatFps(sequence, false);
    const std::vector<Track*> tracks = allTracks(sequence);
    if (tracks.empty())
        return;

    struct Record {
        Clip* clip;
        RClip* sim;
        double rate;
    };
    std::vector<Record> records;
    int nextId = 0;
    for (size_t k = 0; k < tracks.size(); ++k) {
        // From the first audio track on, the fallback rate follows the audio rule of seqFormatFps.
        if (k >= sequence->videoTracks.size())
            scratch.fps = seqFormatFps(sequence, true);
        auto owned = std::make_unique<RTrack>();
        RTrack* track = owned.get();
        track->seq = &scratch;
        track->index = int(scratch.tracks.size());
        track->relIndex = -1;
        track->typeId = 0;
        scratch.tracks.push_back(std::move(owned));

        for (Clip* c : tracks[k]->clips) {
            // Cleared before the check, so a clip skipped for a negative duration or a missing
            // link does not keep times from an earlier run.
            c->hasParsedMs = false;
            if (c->xmlDuration < 0 || !c->mediaLink)
                continue;
            auto simOwned = std::make_unique<RClip>();
            RClip* sim = simOwned.get();
            sim->id = nextId++;
            scratch.clips.push_back(std::move(simOwned));
            trackAddClip(track, sim, 0, OverlapIgnore);

            // The clip's own rate comes first, then the format rate, then that of the sequence. At
            // 25 fps a source of 250 frames becomes 10000 ms.
            const double rate = c->rate > 0.0 ? c->rate : (scratch.fps > 0.0 ? scratch.fps : sequence->fps);
            clipSetSourceDuration(sim, double(c->xmlDuration) * 1000.0 / rate);
            const double startD = double(asReadStart(c)) * 1000.0 / rate;
            // Converting a double outside the int range is undefined, so the value is clamped
            // before the cast.
            const int startMs = int(std::clamp(startD, -2147483647.0, 2147483647.0));
            trackMoveClip(track, sim, startMs - sim->start, OverlapIgnore);
            // The duration is measured from the truncated start, so the fraction lost there does
            // not move the end. At 30 fps, frames 10 to 20 start at 333 ms and pass a duration of
            // about 333.67.
            clipSetDuration(sim, double(asReadEnd(c)) * 1000.0 / rate - startMs, OverlapIgnore);
            const int inMs = int(std::clamp(double(c->parseIn) * 1000.0 / rate, -2147483647.0, 2147483647.0));
            // Needs the final source duration and duration, hence its place after both. With a
            // source of 10000 and a duration of 4000, an in point of 7000 is pulled back to 6000.
            sim->in = inMs < 0 ? 0 : std::min(inMs, sim->srcDuration - sim->duration);
            records.push_back({c, sim, rate});
        }
    }
    // Times are copied only after all clips have been placed, so they reflect the finished
    // timeline.
    for (const Record& r : records) {
        r.clip->hasParsedMs = true;
        r.clip->parsedMs = ParsedClipMs{r.sim->start, r.sim->srcDuration, r.sim->in, r.sim->duration};
    }
}

void ioVerifyImported(Project* project)
{
    if (!project)
        return;
    g_project = project;
    for (size_t s = 0; s < project->sequences.size(); ++s) {
        Sequence* sequence = project->sequences[s].get();
        // Comes first so that the later passes, which compare clips in milliseconds, start from
        // freshly stored times.
        seqSimulateParse(sequence);
        for (auto& t : sequence->audioTracks)
            if (const ChannelLayoutSpec* best = getMaximumClipChannelLayout(t.get()))
                t->layoutSpec = *best;
        seqFixBrokenNativeAudioMonoTracks(sequence);
        seqFixBrokenNativeClipLinks(sequence);
        seqFixAudioDuplicates(sequence);
        // The duplicates pass leaves its marks on audio clips, and the loop below would skip those
        // clips.
        clearVisited(sequence);

        // Every separate clip that reuses a media link gets a link of its own;
        // clips linked with it follow it.
        std::map<MediaLink*, int16_t> uses;
        for (Track* track : allTracks(sequence)) {
            for (Clip* c : track->clips) {
                if (c->visited)
                    continue;
                MediaLink* link = c->mediaLink;
                const MediaFile* file = link ? link->mediaFile : nullptr;
                // Clips without a file, with an empty path or with a URL go on sharing their link.
                if (file && !file->path.empty() && !isUrlPath(file->path)) {
                    auto it = uses.find(link);
                    if (it == uses.end()) {
                        uses.emplace(link, int16_t(1));
                    } else {
                        MediaFile* same = project->addMediaFile(file->path);
                        MediaLink* fresh = project->addMediaLink(same);
                        if (!same->fileName.empty()) {
                            // The first use counted as 1, so the second is named with _d2 and the
                            // third with _d3. The count starts over for each sequence.
                            it->second = int16_t(it->second + 1);
                            fresh->name = same->fileName + "_d" + std::to_string(it->second);
                        }
                        c->visited = true;
                        c->mediaLink = fresh;
                    }
                }
                // Linked clips take over this clip's link, old or new, and are marked so that they
                // do not count as further uses.
                for (Clip* l : c->links) {
                    l->mediaLink = c->mediaLink;
                    l->visited = true;
                }
            }
        }
    }
    g_project = nullptr;
}

} // namespace rules
