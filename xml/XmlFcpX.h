#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <pugixml.hpp>

#include "model/AVUtils.h"
#include "model/Clip.h"
#include "model/XmlElement.h"

class Project;
class Sequence;
class Clip;
class MediaFile;
class Track;

// FCPXML over one project: reads a timeline into it, writes the project back as FCPXML.
//
//   Project project;
//   XmlFcpX fcpx(&project);
//   if (fcpx.read(path)) ... project.sequences ...
//
// Every clip read goes to the track its lane names, the inverse of what the writer writes:
// video on lane k to video track k, audio on lane k >= 0 to audio track k, audio on lane
// -(k+1) to audio track k; the storyline is lane 0. A track keeps its clips in reading order.
class XmlFcpX {
public:
    // One asset of the resources.
    struct Resource {
        std::string id;
        std::string name;
        std::string src;      // file URL: the src attribute, else the original media-rep's
        std::string format;
        int32_t durationFrames = 0;
        double fps = 23.976;  // rate of durationFrames
        bool hasVideo = true;
        bool hasAudio = true;
        int32_t audioChannels = 2;
        int32_t audioSampleRate = 48000;
        double startSeconds = 0.0;  // source time of the asset's first frame (its timecode)
    };

    // Where the element being read sits on the timeline. Times in seconds.
    struct ParentInfo {
        int32_t offset = 0;         // position in frames of the sequence rate
        double fps = 23.976;        // sequence rate
        int32_t lane = 0;           // picks the clip's track (see laneTrack)
        double position = 0.0;      // timeline time of the parent's local time localStart
        double localStart = 0.0;    // the parent's start attribute
        // The part of the timeline the enclosing clip shows; content outside it is trimmed.
        double windowStart = -std::numeric_limits<double>::infinity();
        double windowEnd = std::numeric_limits<double>::infinity();
    };

    explicit XmlFcpX(Project* project);
    ~XmlFcpX();
    XmlFcpX(const XmlFcpX&) = delete;
    XmlFcpX& operator=(const XmlFcpX&) = delete;

    // Loads an FCPXML 1.x file and adds its sequences, media files and clips to the project.
    // False (and logged) for an unreadable or malformed file, another root element, an
    // unsupported version or a clip whose ref names no resource.
    bool read(const std::string& path);

    // Writes the whole project as FCPXML 1.9 through a temporary file and a rename; every
    // clip keeps its position. The two flags have no effect.
    bool save(const std::string& path, bool flag1, bool flag2);

    // Reading.
    void parseFormat(XmlElement element);
    void parseAsset(XmlElement element);
    void parseSequence(XmlElement element, const std::string& projectName);
    void parseSpine(XmlElement element, const ParentInfo& parent, Sequence* sequence);
    void parseAnchored(XmlElement element, const ParentInfo& parent, int lane, Sequence* sequence);
    void parseItem(XmlElement element, const ParentInfo& context, Sequence* sequence);
    void parseClip(XmlElement element, const ParentInfo& context, Sequence* sequence);
    void parseVideo(XmlElement element, const ParentInfo& context, Sequence* sequence);
    void parseAssetClip(XmlElement element, const ParentInfo& context, Sequence* sequence);
    void parseAudio(XmlElement element, const ParentInfo& context, Sequence* sequence);
    // The media asset an element's "ref" names; null for other resources (quietly) and for
    // refs that name nothing (logged, and the read fails). An empty ref counts as naming
    // nothing only when the element needs an asset.
    const Resource* assetFor(XmlElement element, bool emptyRefIsMissing);

    // Writing.
    void writeResources(pugi::xml_node root);
    void writeLibrary(pugi::xml_node root);
    void writeSequence(pugi::xml_node project, Sequence* sequence);
    void writeSpine(pugi::xml_node sequenceNode, Sequence* sequence);
    std::string findFormatID(const VideoFormat& format) const;

    Project* project = nullptr;
    XmlDocument document;
    std::map<std::string, Resource> assets;
    std::map<std::string, VideoFormat> formats;
    XmlDocument inputDocument;
    std::map<std::string, std::string> assetIdByPath;
    std::map<std::string, std::string> formatIdByKey;
    int32_t nextResourceNumber = 1;

    // Ids of every element under resources (effects and compound media included), so that
    // a ref to a resource that is not an asset is told from a ref to nothing.
    std::set<std::string> resourceIds;
    // Set by a clip whose ref names no resource, or by nesting deeper than kMaxNesting; the
    // read then fails.
    bool missingResource = false;
    bool tooDeep = false;
    static constexpr int32_t kMaxNesting = 256;
    // Tracks a lane may make; clips on lanes beyond go to the first track (logged once).
    static constexpr int32_t kMaxLaneTracks = 1000;
    bool laneTooFar = false;

private:
    int32_t nestingDepth = 0;
    // Clips of the sequence with the kind of media they show, for the writer.
    enum class Part { VideoAndAudio, VideoOnly, AudioOnly };
    // Media files some clip of the project shows video or audio of.
    std::set<const MediaFile*> videoUsers;
    std::set<const MediaFile*> audioUsers;

    void addTimelineClip(XmlElement element, const ParentInfo& context, Sequence* sequence,
                         const Resource& resource, bool video, bool audio);
    Track* laneTrack(Sequence* sequence, MediaType type, int lane);
    pugi::xml_node writeClipElement(pugi::xml_node parent, const Clip* clip, Part part, int lane,
                                    int64_t offsetFrames, double fps);
};
