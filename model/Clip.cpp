/*
 * Creates, copies and links timeline clips, and maps channel counts to layout kinds and back.
 * Clips refer to each other by plain pointers without owning them; linkWith and unlink edit both
 * sides, so a link made here is mutual. Ids come from one shared counter that the constructor and
 * each clone advance.
 */
#include "model/Clip.h"

#include <algorithm>

uint32_t Clip::s_counter = 0;

const LayoutTableEntry kLayoutTable[6] = {
    {kLayoutKindUndetermined, 0}, {kLayoutKindNone, 0}, {kLayoutKindMono, 1},
    {kLayoutKindStereo, 2},       {kLayoutKind51, 6},   {kLayoutKind71, 8},
};

// A count without a kind of its own, such as 4, gives kLayoutKindNone, which
// channelCountOfLayoutKind turns back into 0, not 4.
int defaultAudioLayoutKindByChannelsCount(int channels) {
    switch (channels) {
    case 1: return kLayoutKindMono;
    case 2: return kLayoutKindStereo;
    case 6: return kLayoutKind51;
    case 8: return kLayoutKind71;
    default: return kLayoutKindNone;
    }
}

int channelCountOfLayoutKind(int kind) {
    for (const LayoutTableEntry& e : kLayoutTable)
        if (e.kind == kind) return e.channels;
    return 0;
}

// The named kinds fix the number of channels themselves; channelCount matters just for the others,
// with a negative count taken as 0.
void ChannelLayoutSpec::set(int newKind, bool resetMap, int channelCount) {
    kind = newKind;
    int n = channelCount;
    switch (newKind) {
    case kLayoutKindMono:
    case kLayoutKindStereo:
    case kLayoutKind51:
    case kLayoutKind71: n = channelCountOfLayoutKind(newKind); break;
    default: break;
    }
    if (n < 0) n = 0;
    const size_t oldSize = channelMap.size();
    channelMap.resize(static_cast<size_t>(n));
    // Without a reset the surviving entries stay and the added ones become identity: {3} set to
    // stereo gives {3, 1}, with a reset {0, 1}.
    const size_t first = resetMap ? 0 : std::min(oldSize, channelMap.size());
    for (size_t i = first; i < channelMap.size(); ++i) channelMap[i] = static_cast<int32_t>(i);
}

// ---- Clip -----------------------------------------------------------------------------

Clip::Clip() : id(++s_counter) {}

Clip::~Clip() = default;

std::unique_ptr<Clip> Clip::create(MediaType type) {
    switch (type) {
    case MediaTypeVideo: return std::make_unique<VideoClip>();
    case MediaTypeAudio: return std::make_unique<AudioClip>();
    default: return std::make_unique<Clip>();
    }
}

std::unique_ptr<Clip> Clip::clone() const {
    auto copy = std::make_unique<Clip>();
    *copy = *this;
    // The assignment also copied the source's id, so a fresh one is drawn: with the counter at 5,
    // the constructor takes 6 and the copy ends with 7. The copied links name the same clips,
    // whose own lists stay unchanged.
    copy->id = ++s_counter;
    return copy;
}

void Clip::linkWith(Clip* other) {
    if (!other || other == this) return;
    if (std::find(links.begin(), links.end(), other) == links.end()) links.push_back(other);
    if (std::find(other->links.begin(), other->links.end(), this) == other->links.end())
        other->links.push_back(this);
}

bool Clip::isLinkedWith(const Clip* other) const {
    return std::find(links.begin(), links.end(), other) != links.end();
}

Clip* Clip::getClipLink(MediaType type) const {
    for (Clip* c : links)
        if (c && c->mediaType == type) return c;
    return nullptr;
}

void Clip::unlink() {
    for (Clip* c : links) {
        // Erasing from this clip's own list would invalidate the running loop.
        if (!c || c == this) continue;
        auto it = std::find(c->links.begin(), c->links.end(), this);
        if (it != c->links.end()) c->links.erase(it);
    }
    links.clear();
}

// ---- VideoClip / AudioClip ------------------------------------------------------------

VideoClip::VideoClip() { mediaType = MediaTypeVideo; }

VideoClip::~VideoClip() = default;

std::unique_ptr<Clip> VideoClip::clone() const {
    auto copy = std::make_unique<VideoClip>();
    *copy = *this;
    copy->id = ++s_counter;
    return copy;
}

AudioClip::AudioClip() { mediaType = MediaTypeAudio; }

AudioClip::~AudioClip() = default;

// Building an AudioClip keeps the channel layout and map; channelClips still points at the same
// clips.
std::unique_ptr<Clip> AudioClip::clone() const {
    auto copy = std::make_unique<AudioClip>();
    *copy = *this;
    copy->id = ++s_counter;
    return copy;
}
