#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/AVUtils.h"
#include "model/Clip.h"
#include "model/XmlElement.h"

class Project;
class Sequence;
class VideoTrack;
class AudioTrack;
class MediaLink;

// Final Cut Pro 7 XML ("xmeml") over one project: reads a timeline, writes it back either
// patched into the stored input document or as a full rewrite.
class XmlFcp7 {
public:
    explicit XmlFcp7(Project* project);
    ~XmlFcp7();
    XmlFcp7(const XmlFcp7&) = delete;
    XmlFcp7& operator=(const XmlFcp7&) = delete;

    // Reading.
    bool read(const std::string& path);
    int32_t getOrAssignFileId(const std::string& pathurl);
    int64_t inferDateTimeFromPath(const std::string& path) const;
    Sequence* parseSequence(XmlElement element);
    void parseVideoFormat(XmlElement element, Sequence* sequence);
    void parseVideoTrack(XmlElement element, VideoTrack* track);
    void parseAudioTrack(XmlElement element, AudioTrack* track);
    Clip* parseClipitem(XmlElement element, MediaType mediaType);
    void parseFileMediaBlock(XmlElement element, Clip* clip);
    void parseVideoSampleCharacteristics(XmlElement element, VideoFormat& format);
    double parseRate(XmlElement element) const;
    void parseAudioFormat(XmlElement element, AudioFormat& format) const;
    void fixClipLinks();

    // Writing.
    void setClipLabelExports(const std::string& synced, const std::string& unsynced);
    // Full rewrite of the whole project; the last flag has no effect.
    bool save(const std::string& path, bool skipDisabled, bool flag);
    // Patches the synced positions into the stored input document; falls back to save().
    bool saveInPlace(const std::string& path);
    // An xmeml clip item carries one channel. Puts the channel clips of every audio clip of
    // the sequence that stand on no track (merged by the rules import of a sequence that was
    // not synced) back at the clip's place, on tracks of their own right after its track; with
    // splitClips, also gives every clip that carries several channels (a timeline read from
    // FCPXML) a new mono clip per further channel there.
    void addChannelClips(Sequence* sequence, bool splitClips);

    void writeSequence(pugi::xml_node parent, Sequence* sequence, bool skipDisabled);
    void writeClipitem(pugi::xml_node trackNode, Clip* clip, int trackIndex, int clipIndex,
                       int mediaType, Sequence* sequence);
    void writeFile(pugi::xml_node clipitemNode, Clip* clip);
    // The input clipitem of a clip that has no media file of its own (a nested sequence, a
    // generator), when there is one: such an item is written back as a copy.
    pugi::xml_node inputItemWithoutMedia(const Clip* clip) const;
    void writeInputClipitem(pugi::xml_node trackNode, pugi::xml_node source, Clip* clip, int trackIndex,
                            int clipIndex, int mediaType);
    // The input's generator items of one kind of track, which the model does not hold, copied
    // into the written tracks at their input place (a new track when none is free there).
    void writeInputGenerators(pugi::xml_node kindNode, Sequence* sequence, int mediaType);
    void writeRateBlock(pugi::xml_node parent, double fps);
    void writeTimecodeBlock(pugi::xml_node parent, const Timecode& timecode, double fps);
    void writeVideoSampleCharacteristics(pugi::xml_node parent, const VideoFormat& format, bool full);
    void writeAudioSampleCharacteristics(pugi::xml_node parent, const AudioFormat& format);
    void writeAudioOutputs(pugi::xml_node audioNode, Sequence* sequence);
    void writeVideoFilters(pugi::xml_node clipitemNode, int length);
    void writeAudioFilters(pugi::xml_node clipitemNode, int length);

    // Steps of the in-place patch for one found clipitem.
    void patchClipTimes(pugi::xml_node item, const Clip* clip);
    void patchClipitem(pugi::xml_node item, Clip* clip, int trackIndex, int clipIndex, int mediaType);

    // Export links and labels of one sequence.
    void prepareExportClipLinks(Sequence* sequence, bool skipDisabled);
    void writeClipLinks(pugi::xml_node clipitemNode, Clip* clip, int trackIndex, int clipIndex,
                        int mediaType);
    std::string resolvedLabel2(const Clip* clip) const;

    // "clipitem-S2-" for the first sequence of a document, "clipitem-S3-" for the second ...
    static std::string clipIdPrefix(int sequenceIndex);

    Project* project = nullptr;
    XmlDocument outputDoc;
    pugi::xml_node outputRoot;
    std::map<std::string, int32_t> fileIdByPathurl;
    std::map<std::string, std::string> exportFileIdByUrl;
    std::map<std::string, MediaLink*> linkByFileId;
    std::map<std::string, bool> exportedFileUrls;
    int32_t nextFileId = 1;
    std::map<Clip*, std::pair<int32_t, int32_t>> videoExportPositions;
    std::map<Clip*, std::pair<int32_t, int32_t>> audioExportPositions;
    std::map<Clip*, Clip*> exportAudioOfVideo;
    std::map<Clip*, Clip*> exportVideoOfAudio;
    // Unpaired camera audio is written unpaired, so nothing is ever left out; kept so that
    // the numbering code reads the same for both writers.
    std::set<Clip*> excludedAudioClips;
    // The mono clips of one source that the rules import had merged (AudioClip::channelClips):
    // each member's whole group, merged clip first, for the links between them.
    std::map<Clip*, std::vector<Clip*>> exportChannelGroups;
    std::string syncedLabel;
    std::string unsyncedLabel;
    XmlDocument inputDoc;
    bool inputLoaded = false;
    std::map<Sequence*, pugi::xml_node> sequenceNodes;
    std::map<Clip*, pugi::xml_node> clipNodes;

    // The file read last; the writers refuse to replace it.
    std::string inputPath;
    // File ids already written into the output document, so that each media file gets its own.
    std::set<std::string> usedFileIds;
    // File blocks of the input document by the local path they name (built by the first writeFile).
    std::map<std::string, pugi::xml_node> sourceFileByPath;
    bool sourceIndexBuilt = false;
    // Id prefix of the sequence being written or patched.
    std::string currentClipIdPrefix = "clipitem-S2-";
};
