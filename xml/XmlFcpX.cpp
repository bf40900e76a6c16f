#include "xml/XmlFcpX.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace {

constexpr const char* kWrittenVersion = "1.9";
constexpr const char* kEventName = "Tarvelo Export";

// The leading number of text as strtod reads it; false when there is none or it is not finite.
bool leadingNumber(const char* text, double* out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

// The highest frame rate a format may give (the xmeml reader's bound on a timebase).
constexpr double kMaxFrameRate = 10000.0;

// Times beyond this many seconds (about three years) are taken for damage, not for times.
constexpr double kMaxSeconds = 1e8;

bool parseSecondsUnchecked(const char* text, double* seconds);

// An FCPXML time ("1001/24000s", "10s", "0s") in seconds; false when it has no value.
bool parseSeconds(const char* text, double* seconds) {
    double value = 0.0;
    if (!parseSecondsUnchecked(text, &value) || std::fabs(value) > kMaxSeconds)
        return false;
    *seconds = value;
    return true;
}

bool parseSecondsUnchecked(const char* text, double* seconds) {
    if (!text || !*text)
        return false;
    const char* slash = std::strchr(text, '/');
    double num = 0.0;
    if (!slash) {
        if (!leadingNumber(text, &num))
            return false;
        *seconds = num;
        return true;
    }
    const std::string numerator(text, slash);
    double den = 0.0;
    if (!leadingNumber(numerator.c_str(), &num) || !leadingNumber(slash + 1, &den) || den <= 0.0)
        return false;
    const double value = num / den;
    if (!std::isfinite(value))
        return false;
    *seconds = value;
    return true;
}

bool attrSeconds(pugi::xml_node node, const char* name, double* seconds) {
    return parseSeconds(node.attribute(name).value(), seconds);
}

// The rate frame counts are taken at: the exact NTSC or integer rate for the named rates,
// so that a long timeline does not drift by the 23.976 approximation.
double exactRate(double fps) {
    const AVRational r = AV::fpsToRational(fps);
    if ((r.den == 1001 || r.den == 1) && r.num > 0)
        return static_cast<double>(r.num) / r.den;
    return fps;
}

// Seconds to frames, rounded half away from zero; false when the count does not fit 32 bits.
bool toFrames(double seconds, double fps, int32_t* frames) {
    const double value = std::round(seconds * exactRate(fps));
    if (!std::isfinite(value) || value < -2147483648.0 || value > 2147483647.0)
        return false;
    *frames = static_cast<int32_t>(value);
    return true;
}

int32_t framesOrZero(double seconds, double fps) {
    int32_t frames = 0;
    return toFrames(seconds, fps, &frames) ? frames : 0;
}

bool isAnchorKind(const char* name) {
    return std::strcmp(name, "audio") == 0 || std::strcmp(name, "video") == 0 ||
           std::strcmp(name, "asset-clip") == 0 || std::strcmp(name, "clip") == 0 ||
           std::strcmp(name, "spine") == 0;
}

// Versions this reader knows the structure of: 1.0 and every later 1.x.
bool isSupportedVersion(const std::string& version) {
    if (version.size() < 3 || version.compare(0, 2, "1.") != 0)
        return false;
    for (size_t i = 2; i < version.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(version[i])))
            return false;
    return true;
}

// A sample rate written in hertz ("44100") or in kilohertz ("48k", "44.1k").
int sampleRateOf(const char* text, int defaultValue) {
    double value = 0.0;
    if (!leadingNumber(text, &value))
        return defaultValue;
    if (std::strchr(text, 'k'))
        value *= 1000.0;
    if (value < 1.0 || value > 10000000.0)
        return defaultValue;
    return static_cast<int>(std::lround(value));
}

std::string formatKey(int width, int height, double fps) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%dx%d@%f", width, height, fps);
    return buf;
}

// The time text of a frame count; 64 bits, so that sums of clip times cannot overflow.
std::string timeText(int64_t frames, double fps) {
    const AVRational r = AV::fpsToRational(fps);
    return std::to_string(frames * r.den) + "/" + std::to_string(r.num) + "s";
}

std::string frameDurationText(double fps) {
    const AVRational r = AV::fpsToRational(fps);
    return std::to_string(r.den) + "/" + std::to_string(r.num) + "s";
}

// A file URL for a local path, every byte outside the unreserved set percent-encoded, so that
// any name (spaces, '%', '#', non-ASCII, a drive letter) reads back as the same path.
std::string fileUrl(const std::string& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string url = path.empty() || path[0] != '/' ? "file:///" : "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

const MediaFile* mediaOf(const Clip* clip) {
    return clip && clip->mediaLink ? clip->mediaLink->mediaFile : nullptr;
}

} // namespace

XmlFcpX::XmlFcpX(Project* project) : project(project) {}

XmlFcpX::~XmlFcpX() = default;

// ---------------------------------------------------------------------------------------------
// Reading

bool XmlFcpX::read(const std::string& path) {
    if (!inputDocument.loadFromFile(path))
        return false;
    pugi::xml_node root = inputDocument.document_element();
    if (std::strcmp(root.name(), "fcpxml") != 0) {
        Log::error("Not an FCPXML file (root tag: %s)", root.name());
        return false;
    }
    const std::string version = root.attribute("version").value();
    if (!isSupportedVersion(version)) {
        Log::error("Unsupported FCPXML version '%s'", version.c_str());
        return false;
    }

    missingResource = false;
    tooDeep = false;
    laneTooFar = false;
    if (pugi::xml_node resources = root.child("resources")) {
        for (pugi::xml_node r = resources.first_child(); r; r = r.next_sibling())
            if (pugi::xml_attribute id = r.attribute("id"))
                resourceIds.insert(id.value());
        // Formats first: assets convert their durations at their format's rate.
        for (pugi::xml_node f : XmlElement(resources).children("format"))
            parseFormat(f);
        for (pugi::xml_node a : XmlElement(resources).children("asset"))
            parseAsset(a);
    }

    if (pugi::xml_node library = root.child("library")) {
        for (pugi::xml_node event : XmlElement(library).children("event"))
            for (pugi::xml_node proj : XmlElement(event).children("project"))
                if (pugi::xml_node seq = proj.child("sequence"))
                    parseSequence(seq, proj.attribute("name").value());
    } else {
        for (pugi::xml_node proj : XmlElement(root).children("project"))
            if (pugi::xml_node seq = proj.child("sequence"))
                parseSequence(seq, proj.attribute("name").value());
        for (pugi::xml_node seq : XmlElement(root).children("sequence"))
            parseSequence(seq, std::string());
    }

    if (missingResource || tooDeep)
        return false;
    Log::info("Read FCPXML: %d sequence(s), %d assets", static_cast<int>(project->sequences.size()),
              static_cast<int>(assets.size()));
    return true;
}

void XmlFcpX::parseFormat(XmlElement element) {
    pugi::xml_node node = element.node;
    VideoFormat format;
    format.width = node.attribute("width").as_int(1920);
    format.height = node.attribute("height").as_int(1080);
    const std::string frameDuration = node.attribute("frameDuration").value();
    const size_t slash = frameDuration.find('/');
    if (slash != std::string::npos && frameDuration.find('s') != std::string::npos) {
        double n = 0.0;
        double d = 0.0;
        // Like an xmeml timebase, a rate must be positive and at most kMaxFrameRate, so that
        // later frame arithmetic and rate blocks stay in range.
        if (leadingNumber(frameDuration.substr(0, slash).c_str(), &n) &&
            leadingNumber(frameDuration.c_str() + slash + 1, &d) && n > 0.0 && d > 0.0 &&
            std::isfinite(d / n) && d / n <= kMaxFrameRate)
            format.fps = d / n;
    }
    format.ntsc = AV::isNTSC(format.fps);
    formats[node.attribute("id").value()] = format;
}

void XmlFcpX::parseAsset(XmlElement element) {
    pugi::xml_node node = element.node;
    Resource res;
    res.id = node.attribute("id").value();
    res.name = node.attribute("name").value();
    res.format = node.attribute("format").value();
    res.src = node.attribute("src").value();
    if (res.src.empty()) {
        // Newer versions name the file in media-rep children; the original media wins.
        pugi::xml_node rep = node.find_child_by_attribute("media-rep", "kind", "original-media");
        if (!rep)
            rep = node.child("media-rep");
        res.src = rep.attribute("src").value();
    }
    res.audioChannels = node.attribute("audioChannels").as_int(2);
    if (node.attribute("audioSampleRate"))
        res.audioSampleRate = node.attribute("audioSampleRate").as_int(48000);
    else
        res.audioSampleRate = sampleRateOf(node.attribute("audioRate").value(), 48000);
    // An asset that states either kind of media has only what it states.
    if (node.attribute("hasVideo") || node.attribute("hasAudio")) {
        res.hasVideo = node.attribute("hasVideo").as_int(0) != 0;
        res.hasAudio = node.attribute("hasAudio").as_int(0) != 0;
    }
    attrSeconds(node, "start", &res.startSeconds);

    auto fmt = formats.find(res.format);
    const double rate = fmt != formats.end() ? fmt->second.fps : 24.0;
    double seconds = 0.0;
    int32_t frames = 0;
    if (attrSeconds(node, "duration", &seconds) && toFrames(seconds, rate, &frames)) {
        res.durationFrames = frames;
        res.fps = rate;
    }

    if (!res.src.empty()) {
        MediaFile* file = project->addMediaFile(AV::pathUrlToLocal(res.src));
        file->hasVideo = res.hasVideo;
        file->hasAudio = res.hasAudio && res.audioChannels > 0;
        file->durationFrames = res.durationFrames;
        if (fmt != formats.end())
            file->video = fmt->second;
        file->audio.channels = res.audioChannels;
        file->audio.sampleRate = res.audioSampleRate;
    } else {
        Log::warn("Asset '%s' names no media file", res.id.c_str());
    }
    assets[res.id] = res;
}

void XmlFcpX::parseSequence(XmlElement element, const std::string& projectName) {
    pugi::xml_node node = element.node;
    std::string name = node.attribute("name").value();
    if (name.empty())
        name = projectName;
    if (name.empty())
        name = "Sequence 01";
    Sequence* sequence = project->addSequence(name);
    auto fmt = formats.find(node.attribute("format").value());
    if (fmt != formats.end()) {
        sequence->fps = fmt->second.fps;
        sequence->ntsc = fmt->second.ntsc;
        sequence->width = fmt->second.width;
        sequence->height = fmt->second.height;
    }
    double seconds = 0.0;
    int32_t frames = 0;
    if (attrSeconds(node, "duration", &seconds) && toFrames(seconds, sequence->fps, &frames))
        sequence->duration = frames;
    sequence->addVideoTrack();
    sequence->addAudioTrack();

    if (pugi::xml_node spine = node.child("spine")) {
        ParentInfo top;
        top.fps = sequence->fps;
        parseSpine(spine, top, sequence);
    }
}

// Spine items follow one another from the parent's position; a transition overlaps its
// neighbours and takes no time of its own.
void XmlFcpX::parseSpine(XmlElement element, const ParentInfo& parent, Sequence* sequence) {
    double cursor = parent.position;
    for (pugi::xml_node item = element.node.first_child(); item; item = item.next_sibling()) {
        if (item.type() != pugi::node_element)
            continue;
        ParentInfo context = parent;
        context.position = cursor;
        context.offset = framesOrZero(cursor, parent.fps);
        parseItem(item, context, sequence);
        double duration = 0.0;
        if (std::strcmp(item.name(), "transition") != 0 && attrSeconds(item, "duration", &duration))
            cursor += duration;
    }
}

// An item placed at its parent's position plus its offset counted from the parent's start.
void XmlFcpX::parseAnchored(XmlElement element, const ParentInfo& parent, int lane, Sequence* sequence) {
    ParentInfo context = parent;
    context.lane = lane;
    double offset = 0.0;
    if (attrSeconds(element.node, "offset", &offset))
        context.position = parent.position + (offset - parent.localStart);
    context.offset = framesOrZero(context.position, parent.fps);
    parseItem(element, context, sequence);
}

// One story element at context.position: its own clips, then what is connected to it.
void XmlFcpX::parseItem(XmlElement element, const ParentInfo& context, Sequence* sequence) {
    // The walk recurses once per level; a document nested deeper than any editor writes is
    // refused instead of running out of stack.
    if (nestingDepth >= kMaxNesting) {
        if (!tooDeep)
            Log::error("FCPXML nested deeper than %d levels", kMaxNesting);
        tooDeep = true;
        return;
    }
    struct Level {
        int32_t& depth;
        explicit Level(int32_t& d) : depth(d) { ++depth; }
        ~Level() { --depth; }
    } level(nestingDepth);

    pugi::xml_node node = element.node;
    const char* name = node.name();
    if (std::strcmp(name, "clip") == 0) {
        parseClip(element, context, sequence);  // reads all of its children itself
        return;
    }
    if (std::strcmp(name, "asset-clip") == 0)
        parseAssetClip(element, context, sequence);
    else if (std::strcmp(name, "video") == 0)
        parseVideo(element, context, sequence);
    else if (std::strcmp(name, "audio") == 0)
        parseAudio(element, context, sequence);
    else if (std::strcmp(name, "spine") == 0) {
        parseSpine(element, context, sequence);
        return;
    }

    ParentInfo self = context;
    self.localStart = 0.0;
    attrSeconds(node, "start", &self.localStart);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || !isAnchorKind(child.name()))
            continue;
        const int lane = child.attribute("lane").as_int(0);
        if (lane != 0)
            parseAnchored(child, self, lane, sequence);
    }
}

// A clip is a container: everything in it sits in its local time and shows only within its
// own extent.
void XmlFcpX::parseClip(XmlElement element, const ParentInfo& context, Sequence* sequence) {
    pugi::xml_node node = element.node;
    ParentInfo self = context;
    self.localStart = 0.0;
    attrSeconds(node, "start", &self.localStart);
    double duration = 0.0;
    if (attrSeconds(node, "duration", &duration)) {
        self.windowStart = std::max(context.windowStart, context.position);
        self.windowEnd = std::min(context.windowEnd, context.position + duration);
    }
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const int lane = child.attribute("lane").as_int(0);
        if (lane != 0) {
            if (isAnchorKind(child.name()))
                parseAnchored(child, self, lane, sequence);
            continue;
        }
        // Content: placed by its offset in the clip's local time (at the clip's start without one).
        ParentInfo inner = self;
        inner.lane = context.lane;
        double offset = 0.0;
        if (attrSeconds(child, "offset", &offset))
            inner.position = self.position + (offset - self.localStart);
        inner.offset = framesOrZero(inner.position, context.fps);
        parseItem(child, inner, sequence);
    }
}

const XmlFcpX::Resource* XmlFcpX::assetFor(XmlElement element, bool emptyRefIsMissing) {
    const std::string ref = element.node.attribute("ref").value();
    if (ref.empty() && !emptyRefIsMissing)
        return nullptr;
    auto it = assets.find(ref);
    if (it != assets.end())
        return &it->second;
    if (ref.empty() || !resourceIds.count(ref)) {
        Log::error("Asset ref '%s' not found", ref.c_str());
        missingResource = true;
    }
    return nullptr;  // a generator or another non-media resource
}

void XmlFcpX::parseVideo(XmlElement element, const ParentInfo& context, Sequence* sequence) {
    if (const Resource* resource = assetFor(element, false))
        addTimelineClip(element, context, sequence, *resource, true, false);
}

void XmlFcpX::parseAssetClip(XmlElement element, const ParentInfo& context, Sequence* sequence) {
    const Resource* resource = assetFor(element, true);
    if (!resource)
        return;
    const std::string srcEnable = element.node.attribute("srcEnable").value();
    addTimelineClip(element, context, sequence, *resource, srcEnable != "audio", srcEnable != "video");
}

void XmlFcpX::parseAudio(XmlElement element, const ParentInfo& context, Sequence* sequence) {
    const Resource* asset = assetFor(element, false);
    if (!asset)
        return;
    // An audio element is audio whatever else its asset holds.
    Resource resource = *asset;
    resource.hasAudio = true;
    if (resource.audioChannels <= 0)
        resource.audioChannels = 2;
    addTimelineClip(element, context, sequence, resource, false, true);
}

// The clips of one media element at context.position: length from its duration, in point
// from its start counted from the asset's first frame, trimmed to the enclosing clip.
void XmlFcpX::addTimelineClip(XmlElement element, const ParentInfo& context, Sequence* sequence,
                              const Resource& resource, bool video, bool audio) {
    pugi::xml_node node = element.node;
    video = video && resource.hasVideo;
    audio = audio && resource.hasAudio && resource.audioChannels > 0;
    if (!video && !audio)
        return;

    double begin = context.position;
    double duration = 0.0;
    const bool hasDuration = attrSeconds(node, "duration", &duration);
    double end = begin + (hasDuration ? duration : 0.0);
    double inSeconds = 0.0;
    if (attrSeconds(node, "start", &inSeconds))
        inSeconds -= resource.startSeconds;
    else
        inSeconds = 0.0;
    if (begin < context.windowStart) {
        inSeconds += context.windowStart - begin;
        begin = context.windowStart;
    }
    end = std::min(end, context.windowEnd);
    if (end < begin || (hasDuration && duration > 0.0 && end == begin))
        return;  // wholly outside the clip that holds it

    const double fps = context.fps;
    // Frame counts are taken apart in 64 bits: times at the far ends of the frame range
    // must not overflow.
    const int32_t start = framesOrZero(begin, fps);
    const int32_t length = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{framesOrZero(end, fps)} - start, 0, INT32_MAX));
    const int32_t in = framesOrZero(inSeconds, fps);
    const int32_t out = static_cast<int32_t>(std::min<int64_t>(int64_t{in} + length, INT32_MAX));

    MediaFile* file = resource.src.empty() ? nullptr
                                           : project->findMediaFileByPath(AV::pathUrlToLocal(resource.src));
    MediaLink* link = file ? project->linkForFile(file) : nullptr;
    std::string name = node.attribute("name").value();
    if (name.empty())
        name = resource.name;

    auto fill = [&](Clip* clip) {
        clip->name = name;
        clip->mediaLink = link;
        clip->start = start;
        clip->length = length;
        clip->in = in;
        clip->out = out;
    };
    if (video) {
        Clip* clip = project->addClip(Clip::create(MediaTypeVideo));
        fill(clip);
        laneTrack(sequence, MediaTypeVideo, context.lane)->addClip(clip, -1);
    }
    if (audio) {
        Clip* clip = project->addClip(Clip::create(MediaTypeAudio));
        fill(clip);
        static_cast<AudioClip*>(clip)->sourceChannels = resource.audioChannels;
        laneTrack(sequence, MediaTypeAudio, context.lane)->addClip(clip, -1);
    }
}

// The inverse of the writer's lanes: video on lane k is video track k; audio below the
// storyline on lane -(k+1) is audio track k, and the audio of a clip on lane k >= 0 goes to
// audio track k beside its video, so that every connected source keeps a track of its own.
// Video below the storyline has no track of its own and stays on the first one.
Track* XmlFcpX::laneTrack(Sequence* sequence, MediaType type, int lane) {
    int64_t index = 0;
    if (type == MediaTypeAudio)
        index = lane >= 0 ? int64_t{lane} : -(int64_t{lane} + 1);
    else
        index = std::max(lane, 0);
    if (index >= kMaxLaneTracks) {
        // A lane number no editor writes must not make a track for every lane below it.
        if (!laneTooFar)
            Log::warn("FCPXML lane %d is beyond the %d tracks read; its clips go to the first track",
                      lane, kMaxLaneTracks);
        laneTooFar = true;
        index = 0;
    }
    if (type == MediaTypeAudio) {
        while (static_cast<int64_t>(sequence->audioTracks.size()) <= index)
            sequence->addAudioTrack();
        return sequence->audioTracks[static_cast<size_t>(index)].get();
    }
    while (static_cast<int64_t>(sequence->videoTracks.size()) <= index)
        sequence->addVideoTrack();
    return sequence->videoTracks[static_cast<size_t>(index)].get();
}

// ---------------------------------------------------------------------------------------------
// Writing

bool XmlFcpX::save(const std::string& path, bool, bool) {
    document.reset();
    assetIdByPath.clear();
    formatIdByKey.clear();
    nextResourceNumber = 1;
    videoUsers.clear();
    audioUsers.clear();
    for (const auto& seq : project->sequences)
        for (const Clip* clip : seq->allClips())
            if (const MediaFile* file = mediaOf(clip))
                (clip->mediaType == MediaTypeAudio ? audioUsers : videoUsers).insert(file);

    document.addDeclaration("1.0", "UTF-8");
    document.addDoctype("fcpxml");
    pugi::xml_node root = document.addRoot("fcpxml");
    root.append_attribute("version") = kWrittenVersion;
    writeResources(root);
    writeLibrary(root);
    return xmlSaveReplacing(document, path, "  ", pugi::format_indent);
}

void XmlFcpX::writeResources(pugi::xml_node root) {
    pugi::xml_node resources = root.append_child("resources");
    for (const auto& seq : project->sequences) {
        const std::string key = formatKey(seq->width, seq->height, seq->fps);
        if (formatIdByKey.count(key))
            continue;
        const std::string id = "r" + std::to_string(nextResourceNumber++);
        formatIdByKey[key] = id;
        pugi::xml_node f = resources.append_child("format");
        f.append_attribute("id") = id.c_str();
        const std::string name = "FFVideoFormat" + std::to_string(seq->height) + "p" +
                                 std::to_string(static_cast<long long>(std::round(seq->fps)));
        f.append_attribute("name") = name.c_str();
        f.append_attribute("width") = seq->width;
        f.append_attribute("height") = seq->height;
        f.append_attribute("frameDuration") = frameDurationText(seq->fps).c_str();
    }
    for (const auto& file : project->mediaFiles) {
        const std::string id = "r" + std::to_string(nextResourceNumber++);
        assetIdByPath[file->path] = id;
        const bool hasVideo = file->hasVideo || videoUsers.count(file.get());
        const bool hasAudio = file->hasAudio || audioUsers.count(file.get());
        pugi::xml_node a = resources.append_child("asset");
        a.append_attribute("id") = id.c_str();
        a.append_attribute("name") = file->fileName.c_str();
        a.append_attribute("src") = fileUrl(file->path).c_str();
        if (hasVideo)
            a.append_attribute("hasVideo") = "1";
        if (hasAudio) {
            a.append_attribute("hasAudio") = "1";
            a.append_attribute("audioChannels") = file->audio.channels > 0 ? file->audio.channels : 2;
            a.append_attribute("audioRate") = file->audio.sampleRate;
        }
        if (hasVideo) {
            const std::string formatId = findFormatID(file->video);
            if (!formatId.empty())
                a.append_attribute("format") = formatId.c_str();
        }
        if (file->durationFrames >= 1)
            a.append_attribute("duration") =
                AV::framesToSecsRational(file->durationFrames, file->video.fps).c_str();
    }
}

void XmlFcpX::writeLibrary(pugi::xml_node root) {
    pugi::xml_node event = root.append_child("library").append_child("event");
    event.append_attribute("name") = kEventName;
    for (const auto& seq : project->sequences) {
        pugi::xml_node proj = event.append_child("project");
        proj.append_attribute("name") = seq->name.c_str();
        writeSequence(proj, seq.get());
    }
}

std::string XmlFcpX::findFormatID(const VideoFormat& format) const {
    auto it = formatIdByKey.find(formatKey(format.width, format.height, format.fps));
    return it == formatIdByKey.end() ? std::string() : it->second;
}

void XmlFcpX::writeSequence(pugi::xml_node projectNode, Sequence* sequence) {
    pugi::xml_node node = projectNode.append_child("sequence");
    auto formatId = formatIdByKey.find(formatKey(sequence->width, sequence->height, sequence->fps));
    if (formatId != formatIdByKey.end())
        node.append_attribute("format") = formatId->second.c_str();
    writeSpine(node, sequence);
}

namespace {

// One clip the writer places, with the track it came from.
struct Entry {
    Clip* clip = nullptr;
    bool video = false;
    int track = 0;
    int order = 0;  // position among all entries, for stable orders
    bool paired = false;
};

struct SpineItem {
    int64_t position = 0;
    int64_t duration = 0;
    int64_t localStart = 0;  // the item's start attribute, in frames
    pugi::xml_node node;
};

} // namespace

// The primary storyline holds the first video track (the first audio track when no video
// clip has media) with gaps, so that every clip starts where it stands on the track; the
// other tracks, and primary clips that overlap the one before, are connected clips on lanes
// of their own: video track k on lane k, audio track k on lane -(k+1).
void XmlFcpX::writeSpine(pugi::xml_node sequenceNode, Sequence* sequence) {
    const double fps = sequence->fps;
    // An FCPXML clip plays every channel of its asset: the mono clips that stand for the
    // further channels of another clip (an xmeml stereo pair) are not written again.
    std::set<const Clip*> channelClips;
    for (const auto& track : sequence->audioTracks)
        for (const Clip* clip : track->clips)
            if (const auto* audio = dynamic_cast<const AudioClip*>(clip))
                channelClips.insert(audio->channelClips.begin(), audio->channelClips.end());
    std::vector<Entry> entries;
    for (const auto& track : sequence->videoTracks)
        for (Clip* clip : track->clips)
            if (mediaOf(clip))
                entries.push_back({clip, true, track->index, static_cast<int>(entries.size()), false});
    for (const auto& track : sequence->audioTracks)
        for (Clip* clip : track->clips)
            if (mediaOf(clip) && !channelClips.count(clip))
                entries.push_back({clip, false, track->index, static_cast<int>(entries.size()), false});

    // A video clip and an audio clip of the same media at the same times become one element;
    // each video clip takes the first such audio clip in track order.
    std::map<std::tuple<uint32_t, int32_t, int32_t, int32_t>, std::vector<int>> audioByTimes;
    for (const Entry& e : entries)
        if (!e.video)
            audioByTimes[{mediaOf(e.clip)->id, e.clip->start, e.clip->length, e.clip->in}].push_back(e.order);
    std::vector<int> partnerOf(entries.size(), -1);
    std::map<std::tuple<uint32_t, int32_t, int32_t, int32_t>, size_t> nextOfTimes;
    for (const Entry& v : entries) {
        if (!v.video)
            continue;
        const auto key = std::make_tuple(mediaOf(v.clip)->id, v.clip->start, v.clip->length, v.clip->in);
        auto it = audioByTimes.find(key);
        if (it == audioByTimes.end())
            continue;
        size_t& next = nextOfTimes[key];
        if (next >= it->second.size())
            continue;
        const int a = it->second[next++];
        entries[a].paired = true;
        partnerOf[v.order] = a;
    }
    auto partOf = [&](const Entry& e) {
        const MediaFile* file = mediaOf(e.clip);
        if (e.video) {
            if (partnerOf[e.order] >= 0)
                return Part::VideoAndAudio;
            return file->hasAudio || audioUsers.count(file) ? Part::VideoOnly : Part::VideoAndAudio;
        }
        return file->hasVideo || videoUsers.count(file) ? Part::AudioOnly : Part::VideoAndAudio;
    };

    std::vector<int> primary;
    for (const Entry& e : entries)
        if (e.video && e.track == 0)
            primary.push_back(e.order);
    if (primary.empty())
        for (const Entry& e : entries)
            if (!e.video && e.track == 0 && !e.paired)
                primary.push_back(e.order);
    std::stable_sort(primary.begin(), primary.end(),
                     [&](int a, int b) { return entries[a].clip->start < entries[b].clip->start; });
    std::vector<char> inPrimary(entries.size(), 0);
    for (int index : primary)
        inPrimary[index] = 1;

    pugi::xml_node spine = sequenceNode.append_child("spine");
    std::vector<SpineItem> items;
    std::vector<char> onSpine(entries.size(), 0);
    // Positions and sums of frame counts are 64-bit: a clip's start plus its length need not
    // fit 32 bits.
    int64_t cursor = 0;
    auto addGap = [&](int64_t from, int64_t to) {
        pugi::xml_node gap = spine.append_child("gap");
        gap.append_attribute("name") = "Gap";
        gap.append_attribute("offset") = timeText(from, fps).c_str();
        gap.append_attribute("duration") = timeText(to - from, fps).c_str();
        items.push_back({from, to - from, 0, gap});
    };
    for (int index : primary) {
        const Clip* clip = entries[index].clip;
        if (clip->start < cursor)
            continue;  // overlaps the clip before: connected instead
        if (clip->start > cursor)
            addGap(cursor, clip->start);
        const int32_t length = std::max(0, clip->length);
        pugi::xml_node node = writeClipElement(spine, clip, partOf(entries[index]), 0, clip->start, fps);
        items.push_back({clip->start, length, clip->in, node});
        onSpine[index] = 1;
        cursor = int64_t{clip->start} + length;
    }

    // The rest, in track order: overflow of the primary track first, then the other tracks.
    const int overflowLane = std::max<int>(1, static_cast<int>(sequence->videoTracks.size()));
    std::vector<std::pair<int, int>> connected;  // entry, lane
    for (int index : primary)
        if (!onSpine[index])
            connected.push_back({index, entries[index].video ? overflowLane : -1});
    for (const Entry& e : entries) {
        if (inPrimary[e.order] || e.paired)
            continue;
        connected.push_back({e.order, e.video ? e.track : -(e.track + 1)});
    }

    int64_t end = std::max<int64_t>(cursor, sequence->duration);
    for (const auto& [index, lane] : connected) {
        const Clip* clip = entries[index].clip;
        end = std::max(end, int64_t{clip->start} + std::max(1, clip->length));
    }
    if (!connected.empty() && items.empty())
        end = std::max(end, cursor + 1);  // connected clips need an item to hang on
    if (end > cursor && (!connected.empty() || !items.empty()))
        addGap(cursor, end);
    if (end > 0)
        sequenceNode.append_attribute("duration") = timeText(end, fps).c_str();

    for (const auto& [index, lane] : connected) {
        const Clip* clip = entries[index].clip;
        // The item the clip starts over (the last one starting at or before it that takes
        // time); before the first item, the first one.
        auto after = std::upper_bound(items.begin(), items.end(), int64_t{clip->start},
                                      [](int64_t t, const SpineItem& item) { return t < item.position; });
        size_t at = after == items.begin() ? 0 : static_cast<size_t>(after - items.begin()) - 1;
        while (at > 0 && items[at].duration == 0)
            --at;
        const SpineItem& parent = items[at];
        const int64_t offset = parent.localStart + (clip->start - parent.position);
        writeClipElement(parent.node, clip, partOf(entries[index]), lane, offset, fps);
    }
}

// One asset-clip; every time at the sequence rate.
pugi::xml_node XmlFcpX::writeClipElement(pugi::xml_node parent, const Clip* clip, Part part, int lane,
                                         int64_t offsetFrames, double fps) {
    const MediaFile* file = mediaOf(clip);
    pugi::xml_node node = parent.append_child("asset-clip");
    node.append_attribute("name") = (clip->name.empty() ? file->fileName : clip->name).c_str();
    auto id = assetIdByPath.find(file->path);
    if (id != assetIdByPath.end())
        node.append_attribute("ref") = id->second.c_str();
    if (lane != 0)
        node.append_attribute("lane") = lane;
    node.append_attribute("offset") = timeText(offsetFrames, fps).c_str();
    node.append_attribute("duration") = AV::framesToSecsRational(std::max(0, clip->length), fps).c_str();
    if (clip->in != 0)
        node.append_attribute("start") = AV::framesToSecsRational(clip->in, fps).c_str();
    if (part == Part::VideoOnly)
        node.append_attribute("srcEnable") = "video";
    else if (part == Part::AudioOnly)
        node.append_attribute("srcEnable") = "audio";
    return node;
}
