#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rules/ParsedClipMs.h"

class MediaLink;

enum MediaType : int {
    MediaTypeNone = 0,
    MediaTypeVideo = 1,
    MediaTypeAudio = 2,
};

// Half-open span {start, end}.
template <typename T>
struct SpanT {
    T start{};
    T end{};
    bool overlaps(const SpanT& o) const { return start < o.end && o.start < end; }
};

// Layout kinds: an FFmpeg channel mask or a marker.
constexpr int kLayoutKindUndetermined = -1;
constexpr int kLayoutKindNone = 0;
constexpr int kLayoutKindMono = 4;
constexpr int kLayoutKindStereo = 3;
constexpr int kLayoutKind51 = 1551;  // 0x60F
constexpr int kLayoutKind71 = 1599;  // 0x63F

struct LayoutTableEntry {
    int kind;
    int channels;
};
extern const LayoutTableEntry kLayoutTable[6];

int defaultAudioLayoutKindByChannelsCount(int channels);
int channelCountOfLayoutKind(int kind);

// An audio clip's (or track's) channel layout with its source-channel map.
struct ChannelLayoutSpec {
    int32_t kind = kLayoutKindUndetermined;
    std::vector<int32_t> channelMap; // entry i: source channel of output channel i

    void set(int kind, bool resetMap, int channelCount);
};

class Clip {
public:
    virtual ~Clip();
    virtual std::unique_ptr<Clip> clone() const;

    static std::unique_ptr<Clip> create(MediaType type);

    void linkWith(Clip* other);
    bool isLinkedWith(const Clip* other) const;
    Clip* getClipLink(MediaType type) const;
    void unlink();

    std::string masterClipId;
    bool enabled = true;
    int32_t linkedClipId = -1;
    std::string xmlClipId;
    std::vector<std::string> linkClipRefs;
    std::string label2;
    std::vector<Clip*> links;
    bool visited = false;
    bool synced = false;
    bool analysedNotSynced = false;
    bool excluded = false;
    bool locked = false;
    // Set by the iterative group sync on the clips of departed shorts it let go; smart placing reads it.
    bool iterativeReleased = false;
    float synchroCrossRatio = 0.0f;
    int32_t syncGroupIndex = -1;
    int32_t xmlStart = -1;
    int32_t xmlEnd = -1;
    int32_t xmlIn = 0;
    int32_t xmlOut = 0;
    int32_t xmlDuration = -1;
    int32_t parseStart = 0;
    int32_t parseEnd = 0;
    int32_t parseIn = 0;
    bool hasParsedMs = false;
    rules::ParsedClipMs parsedMs;
    double rate = -1.0;
    int32_t memorizedStart = -1;
    int32_t memorizedIndex = -1;
    int32_t placedGroupId = -1;
    int32_t firstPlacedGroupId = -1;
    Clip* prevOnTrack = nullptr;
    Clip* nextOnTrack = nullptr;
    std::string familyKey;
    uint16_t placeFlags = 0;
    uint8_t placeGrade = 0;    // classic placer: linked or one of a file family on its track
    uint8_t placeInOrder = 0;  // classic placer: no overlap with its track neighbours
    bool tightPlacement = false;
    uint32_t id;
    MediaType mediaType = MediaTypeNone;
    int32_t start = 0;
    int32_t length = 0;
    int32_t sourceDuration = 0;
    int32_t in = 0;
    int32_t out = 0;
    MediaLink* mediaLink = nullptr;
    std::string name;
    int32_t trackIndex = -1;

    static uint32_t s_counter;

    // placeFlags bits
    static constexpr uint16_t kPlacedByRecTime = 0x01;
    static constexpr uint16_t kPlacedBySmart = 0x04;
    static constexpr uint16_t kSmartNextToAnchor = 0x08;
    static constexpr uint16_t kSyncedBySound = 0x40;

    Clip();

protected:
    // Copying is for clone(): it copies every field, id included.
    Clip(const Clip&) = default;
    Clip& operator=(const Clip&) = default;
};

class VideoClip : public Clip {
public:
    VideoClip();
    ~VideoClip() override;
    std::unique_ptr<Clip> clone() const override;
};

class AudioClip : public Clip {
public:
    AudioClip();
    ~AudioClip() override;
    std::unique_ptr<Clip> clone() const override;

    int32_t sourceTrackIndex = 1;
    int32_t sourceChannels = 2;
    int32_t channelOffset = 0;
    ChannelLayoutSpec channelLayout;
    // Mono clips of the same source that this clip stands for, one per further channel in
    // channel order: the clips of the tracks that the rules import merged into it. The rules
    // export puts them back on tracks of their own beside it; the xmeml writers link them.
    std::vector<AudioClip*> channelClips;
};
