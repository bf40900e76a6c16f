/*
 * Keeps the clips of a track as an ordered list of borrowed pointers and answers questions about
 * free space, order and audio channel layout. Positions are chosen by the caller, so the list
 * follows time only after sortClipsByStartStable. Null entries are possible, and the loops over
 * the clips skip them. Removing an entry leaves the clip object alive.
 */
#include "model/Track.h"

#include <algorithm>

#include "model/AVUtils.h"

Track::Track(int index) : index(index) {}

Track::Track(int index, MediaType type) : index(index), mediaType(type) {}

Track::~Track() = default;

void Track::addClip(Clip* clip, int position) {
    if (clip) clip->trackIndex = index;
    // With three clips, position 1 inserts before the second, while 3 or -1 appends.
    if (position < 0 || static_cast<size_t>(position) >= clips.size())
        clips.push_back(clip);
    else
        clips.insert(clips.begin() + position, clip);
}

void Track::removeClip(int position) {
    if (position < 0 || static_cast<size_t>(position) >= clips.size()) return;
    clips.erase(clips.begin() + position);
}

void Track::removeClipPointer(Clip* clip) {
    // Takes out the first match only; a clip listed twice stays listed once.
    auto it = std::find(clips.begin(), clips.end(), clip);
    if (it != clips.end()) clips.erase(it);
}

void Track::removeAllClips() { clips.clear(); }

bool Track::hasFreeSpace(const SpanT<int>& span) const {
    for (const Clip* c : clips) {
        if (!c) continue;
        const int64_t end = int64_t(c->start) + c->length;
        // Ends are exclusive: a clip at 10 with length 5 leaves the span 15 to 20 free but not 14
        // to 20.
        if (span.end > c->start && span.start < end) return false;
    }
    return true;
}

void Track::sortClipsByStartStable() {
    std::stable_sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) {
        // Nulls sort last, and two nulls compare as equal, which the strict ordering required by
        // stable_sort depends on.
        if (!a) return false;
        if (!b) return true;
        if (a->start != b->start) return a->start < b->start;
        const int64_t endA = int64_t(a->start) + a->length;
        const int64_t endB = int64_t(b->start) + b->length;
        if (endA != endB) return endA < endB;
        return a->name < b->name;
    });
}

VideoTrack::VideoTrack(int index) : Track(index, MediaTypeVideo) {}

VideoTrack::~VideoTrack() = default;

AudioTrack::AudioTrack(int index) : Track(index, MediaTypeAudio) {}

AudioTrack::~AudioTrack() = default;

int AudioTrack::getMaximumClipChannelLayout() const {
    int best = 1;
    for (const Clip* c : clips) {
        if (!c || c->mediaType != MediaTypeAudio) continue;
        const auto* audio = dynamic_cast<const AudioClip*>(c);
        if (!audio) continue;
        best = std::max(best, AV::defaultLayoutByChannelCount(audio->sourceChannels));
    }
    return best;
}

int AudioTrack::fitChannelLayoutToMax(bool force) {
    // The field starts at 2, so a new track is measured only with force or after the layout has
    // been set to 0.
    if (!force && channelLayout != 0) return channelLayout;
    channelLayout = getMaximumClipChannelLayout();
    return channelLayout;
}
