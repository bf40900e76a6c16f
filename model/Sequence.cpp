/*
 * Manages the video and audio tracks of a sequence and derives its length from the clips on them.
 * A track's index field is kept equal to its position in the vector: adding takes the old size,
 * removing renumbers what follows and reordering renumbers the whole list. None of these calls
 * refreshes the duration, so updateDuration has to run after clips change.
 */
#include "model/Sequence.h"

#include <algorithm>

Sequence::Sequence(const std::string& name) : name(name) {}

Sequence::~Sequence() = default;

VideoTrack* Sequence::addVideoTrack() {
    videoTracks.push_back(std::make_unique<VideoTrack>(static_cast<int>(videoTracks.size())));
    return videoTracks.back().get();
}

AudioTrack* Sequence::addAudioTrack() {
    audioTracks.push_back(std::make_unique<AudioTrack>(static_cast<int>(audioTracks.size())));
    return audioTracks.back().get();
}

namespace {

template <typename T>
void removeTrackAt(std::vector<std::unique_ptr<T>>& tracks, int index) {
    if (index < 0 || static_cast<size_t>(index) >= tracks.size()) return;
    tracks.erase(tracks.begin() + index);
    // Tracks behind the gap moved down by one: with four tracks, removing index 1 turns the old 2
    // and 3 into 1 and 2.
    for (size_t i = static_cast<size_t>(index); i < tracks.size(); ++i)
        tracks[i]->index = static_cast<int32_t>(i);
}

} // namespace

void Sequence::removeVideoTrack(int index) { removeTrackAt(videoTracks, index); }

void Sequence::removeAudioTrack(int index) { removeTrackAt(audioTracks, index); }

// Each entry names the old position of the track that goes there, so {2, 0, 1} puts the old track
// 2 first. A wrong size or an out-of-range or repeated position leaves the tracks untouched,
// because the checks finish before the first move.
void Sequence::reorderAudioTracks(const std::vector<int>& order) {
    const size_t count = audioTracks.size();
    if (order.size() != count) return;
    std::vector<bool> seen(count, false);
    for (int o : order) {
        if (o < 0 || static_cast<size_t>(o) >= count || seen[static_cast<size_t>(o)]) return;
        seen[static_cast<size_t>(o)] = true;
    }
    std::vector<std::unique_ptr<AudioTrack>> reordered(count);
    for (size_t i = 0; i < count; ++i) {
        reordered[i] = std::move(audioTracks[static_cast<size_t>(order[i])]);
        reordered[i]->index = static_cast<int32_t>(i);
    }
    audioTracks = std::move(reordered);
}

std::vector<Clip*> Sequence::allClips() const {
    std::vector<Clip*> out;
    for (const auto& t : videoTracks) out.insert(out.end(), t->clips.begin(), t->clips.end());
    for (const auto& t : audioTracks) out.insert(out.end(), t->clips.begin(), t->clips.end());
    return out;
}

void Sequence::updateDuration() {
    int64_t longest = 0;
    bool any = false;
    for (const Clip* c : allClips()) {
        if (!c) continue;
        const int64_t end = int64_t(c->start) + c->length;
        // The flag lets the first clip set the value even when its end is negative; a single clip
        // ending at -5 gives -5, not 0.
        if (!any || end > longest) longest = end;
        any = true;
    }
    duration = any ? static_cast<int32_t>(longest) : 0;
}
