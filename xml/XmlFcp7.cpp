/*
 * Reads an xmeml timeline into the Project model and writes it back in one of two ways. read()
 * keeps the parsed document and remembers which XML node each sequence and clip came from.
 * saveInPlace() patches those nodes as long as the model still matches the XML tracks clip for
 * clip; otherwise it turns to save(), which builds a new document from the model and copies from
 * the input what the model does not hold. Both run prepareExportClipLinks() on a sequence before
 * its clips, because the link writer reads the pairs, groups and positions left there in members.
 * The node handles point into inputDoc, so the reading object has to stay alive until the output
 * is written.
 */
#include "xml/XmlFcp7.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "metadata/FilenameDateTime.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"

namespace {

// The input is kept whole (declaration, document type, comments, processing instructions) so
// that the in-place save gives them back.
constexpr unsigned int kInputParseFlags = pugi::parse_default | pugi::parse_declaration |
                                          pugi::parse_doctype | pugi::parse_comments |
                                          pugi::parse_pi;

constexpr const char* kSyncedSuffix = " - synced";
constexpr double kMaxTimebase = 10000.0;

std::string textOf(pugi::xml_node node) {
    return node.child_value();
}

// A missing child yields a null handle whose text is "", so callers see a missing element and an
// empty one as the same thing.
std::string childText(pugi::xml_node node, const char* name) {
    return node.child(name).child_value();
}

void setText(pugi::xml_node node, const std::string& value) {
    node.text().set(value.c_str());
}

pugi::xml_node appendText(pugi::xml_node parent, const char* name, const std::string& value) {
    pugi::xml_node child = parent.append_child(name);
    setText(child, value);
    return child;
}

pugi::xml_node appendInt(pugi::xml_node parent, const char* name, long long value) {
    return appendText(parent, name, std::to_string(value));
}

// A new child lands at the end of the parent. Where the order of elements matters, the caller has
// to insert or move it itself.
pugi::xml_node childOrAppend(pugi::xml_node parent, const char* name) {
    pugi::xml_node child = parent.child(name);
    return child ? child : parent.append_child(name);
}

void setAttr(pugi::xml_node node, const char* name, const std::string& value) {
    pugi::xml_attribute attr = node.attribute(name);
    if (!attr)
        attr = node.append_attribute(name);
    attr.set_value(value.c_str());
}

// Looks the name up afresh after each removal, because a removed node's handle can no longer lead
// to its next sibling.
void removeChildren(pugi::xml_node node, const char* name) {
    while (pugi::xml_node child = node.child(name))
        node.remove_child(child);
}

// v - 1 without passing below the 32-bit range (numbers in the file may be anything).
int32_t oneLess(int32_t v) {
    return v > INT32_MIN ? v - 1 : v;
}

bool isTrueText(const std::string& s) {
    return s == "TRUE" || s == "true" || s == "1";
}

std::string lowerAscii(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // the bytes of UTF-8 text become where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Case counts here. The size test comes first so that the subtraction cannot wrap around for a
// text shorter than the suffix.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A decimal number at the start of the text, as the id suffixes are read.
bool parseLeadingInt(const std::string& s, int32_t& out) {
    const char* text = s.c_str();
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like one from this call.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

MediaFile* mediaFileOf(const Clip* clip) {
    return (clip && clip->mediaLink) ? clip->mediaLink->mediaFile : nullptr;
}

bool anyClipHasInPoint(const Sequence* sequence) {
    for (Clip* clip : sequence->allClips())
        if (clip && clip->in > 0)
            return true;
    return false;
}

// Takes one frame off as soon as some clip starts inside its source: a duration of 1000 is written
// as 999 when one clip has in = 12, and as 1000 when each in is 0. Zero and negative durations
// pass unchanged. Both ways of saving use it, so they write the same value.
int32_t writtenSequenceDuration(const Sequence* sequence) {
    int32_t duration = sequence->duration;
    if (duration > 0 && anyClipHasInPoint(sequence))
        duration -= 1;
    return duration;
}

// Looks for the suffix anywhere in the name, so syncing an already synced timeline again does not
// add it twice.
std::string syncedName(const std::string& name) {
    return name.find(kSyncedSuffix) == std::string::npos ? name + kSyncedSuffix : name;
}

// Brings the audio description of a file block up to the media file's facts.
void updateFileAudio(pugi::xml_node audio, const MediaFile* file, XmlFcp7& writer) {
    pugi::xml_node sc = audio.child("samplecharacteristics");
    // Has to be settled before the block below creates or fills the element. A block that already
    // held values gets just those updated, so one with a samplerate and no depth does not gain a
    // depth.
    const bool heldValues = sc && (sc.child("samplerate") || sc.child("depth"));
    // A new description goes in front of channelcount, or to the front of the audio block when
    // there is no count yet, so it precedes the count either way.
    if (!sc) {
        pugi::xml_node channelCount = audio.child("channelcount");
        sc = channelCount ? audio.insert_child_before("samplecharacteristics", channelCount)
                          : audio.prepend_child("samplecharacteristics");
    }
    if (heldValues) {
        if (pugi::xml_node rate = sc.child("samplerate"))
            setText(rate, std::to_string(file->audio.sampleRate));
        if (pugi::xml_node depth = sc.child("depth"))
            setText(depth, std::to_string(file->audio.bitsPerSample));
    } else if (endsWith(file->path, ".mp3") || endsWith(file->path, ".MP3")) {
        appendInt(sc, "samplerate", file->audio.sampleRate);
    } else {
        writer.writeAudioSampleCharacteristics(sc, file->audio);
    }
    // A file whose channel count is unknown or zero is written as having one channel.
    setText(childOrAppend(audio, "channelcount"), std::to_string(std::max(1, file->audio.channels)));
}

// Frames as a derived timeline start and length, the way read() turned the as-read values
// into the clip's start and length.
void derivedPosition(const Clip* clip, int32_t& start, int32_t& length) {
    start = clip->xmlStart >= 0 ? clip->xmlStart : 0;
    if (clip->xmlStart >= 0 && clip->xmlEnd > clip->xmlStart)
        length = clip->xmlEnd - clip->xmlStart;
    else
        length = clip->xmlDuration < 0 ? 0 : clip->xmlDuration;
}

// Returns the effect element and not the filter around it, because the parameters that callers add
// next belong inside the effect. The filter runs from 0 to end, so passing the clip's length
// covers the whole clip.
pugi::xml_node addFilter(pugi::xml_node parent, int end, const char* name, const char* effectId,
                         const char* effectType, const char* mediaType, const char* effectCategory) {
    pugi::xml_node filter = parent.append_child("filter");
    appendText(filter, "enabled", "TRUE");
    appendText(filter, "start", "0");
    appendInt(filter, "end", end);
    pugi::xml_node effect = filter.append_child("effect");
    appendText(effect, "name", name);
    appendText(effect, "effectid", effectId);
    appendText(effect, "effecttype", effectType);
    appendText(effect, "mediatype", mediaType);
    appendText(effect, "effectcategory", effectCategory);
    return effect;
}

// A null value, minimum or maximum leaves its element out altogether, which differs from writing
// an empty one.
void addFilterParam(pugi::xml_node effect, const char* name, const char* parameterId,
                    const char* value, const char* valueMin, const char* valueMax) {
    pugi::xml_node param = effect.append_child("parameter");
    appendText(param, "name", name);
    appendText(param, "parameterid", parameterId);
    if (value)
        appendText(param, "value", value);
    if (valueMin)
        appendText(param, "valuemin", valueMin);
    if (valueMax)
        appendText(param, "valuemax", valueMax);
}

// The next id not yet written into the document: the candidate itself, else stem + " N".
std::string uniqueId(const std::set<std::string>& used, const std::string& candidate,
                     const std::string& stem, int firstNumber) {
    if (!candidate.empty() && used.count(candidate) == 0)
        return candidate;
    for (int n = firstNumber;; ++n) {
        std::string id = stem + " " + std::to_string(n);
        if (used.count(id) == 0)
            return id;
    }
}

// The path URL written for a media file. The model's URL of a drive-letter path has no slash
// after the scheme and reads back as a different path; such paths are written as file:///D:/...
std::string writtenPathUrl(const MediaFile* file) {
    if (AV::pathUrlToLocal(file->pathUrl) == file->path)
        return file->pathUrl;
    const std::string withSlash = AV::localToPathUrl("/" + file->path);
    return AV::pathUrlToLocal(withSlash) == file->path ? withSlash : file->pathUrl;
}

// An empty inputPath means this object has read nothing, as with a writer made just for output, so
// there is no input to compare with here.
bool refusesToReplaceInput(const std::string& inputPath, const std::string& path) {
    if (!inputPath.empty() && xmlIsSameFile(inputPath, path)) {
        Log::error("Refusing to overwrite the input file %s", path.c_str());
        return true;
    }
    return false;
}

} // namespace

XmlFcp7::XmlFcp7(Project* project) : project(project) {}

XmlFcp7::~XmlFcp7() = default;

// The first sequence gives "clipitem-S2-". The writers add letter, track and clip number, as in
// "clipitem-S2-V1-3". Ids and link references are both built from this prefix, so a change here
// keeps them in step.
std::string XmlFcp7::clipIdPrefix(int sequenceIndex) {
    return "clipitem-S" + std::to_string(sequenceIndex + 2) + "-";
}

// ---------------------------------------------------------------------------------------------
// Reading

bool XmlFcp7::read(const std::string& path) {
    // These maps hold handles into the previous document, which loading a new one destroys.
    sequenceNodes.clear();
    clipNodes.clear();
    inputPath = path;

    pugi::xml_parse_result result = inputDoc.load_file(path.c_str(), kInputParseFlags, pugi::encoding_auto);
    inputLoaded = static_cast<bool>(result);
    if (!inputLoaded) {
        Log::error("XML load failed: %s at offset %td", result.description(),
                   static_cast<ptrdiff_t>(result.offset));
        return false;
    }

    pugi::xml_node root = inputDoc.child("xmeml");
    if (!root) {
        Log::error("Not an XMEML file (root tag: %s)", inputDoc.document_element().name());
        return false;
    }

    for (pugi::xml_node seq = root.child("sequence"); seq; seq = seq.next_sibling("sequence"))
        parseSequence(seq);
    // Sequences directly under the root come first. The project's children are searched just when
    // the project still has no sequence at all.
    if (project->sequences.empty()) {
        pugi::xml_node children = root.child("project").child("children");
        for (pugi::xml_node seq = children.child("sequence"); seq; seq = seq.next_sibling("sequence"))
            parseSequence(seq);
    }

    // Has to wait until the sequences are read, since a link may name a clip that stands later in
    // the document.
    fixClipLinks();

    Log::info("Read %d sequence(s) with %d media file(s) from %s",
              static_cast<int>(project->sequences.size()), static_cast<int>(project->mediaFiles.size()),
              path.c_str());
    return true;
}

// Numbers follow the URL text as it stands, so two spellings of one path get two numbers.
int32_t XmlFcp7::getOrAssignFileId(const std::string& pathurl) {
    auto it = fileIdByPathurl.find(pathurl);
    if (it != fileIdByPathurl.end())
        return it->second;
    const int32_t id = nextFileId++;
    fileIdByPathurl[pathurl] = id;
    return id;
}

// Works on the last path component alone, so a date in a folder name does not count. Both
// separators are accepted because paths from either platform may turn up. A path ending in a
// separator has no name and gives 0.
int64_t XmlFcp7::inferDateTimeFromPath(const std::string& path) const {
    const size_t sep = path.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.empty())
        return 0;
    return filenameDateTimeEpochMs(name);
}

// Falls back to 24 when the timebase is missing or unusable. The ntsc flag is applied afterwards,
// to the fallback too: 30 with TRUE becomes about 29.97, 24 with TRUE about 23.976.
double XmlFcp7::parseRate(XmlElement element) const {
    double rate = 24.0;
    pugi::xml_node timebase = element.node.child("timebase");
    if (timebase) {
        const char* text = timebase.child_value();
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // A rate must be a positive number of frames per second that later integer arithmetic
        // can hold; anything else counts as out of range.
        if (end != text && errno != ERANGE && std::isfinite(value) && value > 0.0 && value <= kMaxTimebase)
            rate = value;
    }
    if (pugi::xml_node ntsc = element.node.child("ntsc"); ntsc && isTrueText(textOf(ntsc)))
        rate = rate * 1000.0 / 1001.0;
    return rate;
}

void XmlFcp7::parseAudioFormat(XmlElement element, AudioFormat& format) const {
    format.sampleRate = element.childInt("samplerate", 48000);
    format.bitsPerSample = element.childInt("depth", 16);
}

Sequence* XmlFcp7::parseSequence(XmlElement element) {
    pugi::xml_node node = element.node;
    std::string name = childText(node, "name");
    if (name.empty())
        name = "Sequence 01";
    Sequence* sequence = project->addSequence(name);
    // Kept so that the savers can get back to this element: one to patch it, the other to copy its
    // generators.
    sequenceNodes[sequence] = node;

    // The rate has to be read before the timecode, because the start frame is turned into a
    // timecode at sequence->fps. Without a rate element the model's default rate stays in force.
    if (pugi::xml_node rate = node.child("rate")) {
        sequence->fps = parseRate(rate);
        sequence->ntsc = AV::isNTSC(sequence->fps);
        sequence->hasRate = true;
    }
    sequence->duration = element.childInt("duration", 0);
    if (pugi::xml_node timecode = node.child("timecode")) {
        sequence->startTimecode =
            Timecode::fromFrames(XmlElement(timecode).childInt("frame", 0), sequence->fps, false);
        // Whether the start timecode drops frames follows from the rate; the file's displayformat
        // is not consulted.
        sequence->startTimecode.dropFrame = AV::isDropFrameCompatible(sequence->fps);
    }

    pugi::xml_node media = node.child("media");
    pugi::xml_node video = media.child("video");
    if (pugi::xml_node format = video.child("format")) {
        sequence->hasVideoFormat = true;
        parseVideoFormat(format, sequence);
    }
    // Tracks are added in document order, so model track t is the t-th track element.
    // matchesStructure() and the in-place patch pair them by that order.
    for (pugi::xml_node track = video.child("track"); track; track = track.next_sibling("track"))
        parseVideoTrack(track, sequence->addVideoTrack());

    pugi::xml_node audio = media.child("audio");
    if (pugi::xml_node format = audio.child("format")) {
        sequence->hasAudioFormat = true;
        if (pugi::xml_node sc = format.child("samplecharacteristics")) {
            XmlElement e(sc);
            sequence->audioFormat.sampleRate = e.childInt("samplerate", 48000);
            sequence->audioFormat.bitsPerSample = e.childInt("depth", 16);
        }
    }
    for (pugi::xml_node track = audio.child("track"); track; track = track.next_sibling("track"))
        parseAudioTrack(track, sequence->addAudioTrack());
    return sequence;
}

// Returns early without samplecharacteristics, which leaves the sequence's size at its defaults.
// The rate found here is stored apart from the sequence's own fps and does not replace it.
void XmlFcp7::parseVideoFormat(XmlElement element, Sequence* sequence) {
    pugi::xml_node sc = element.node.child("samplecharacteristics");
    if (!sc)
        return;
    XmlElement e(sc);
    sequence->width = e.childInt("width", 1920);
    sequence->height = e.childInt("height", 1080);
    if (pugi::xml_node rate = sc.child("rate"))
        sequence->videoFormatRate = parseRate(rate);
}

// Takes clipitem elements and nothing else. A generatoritem on the track stays in the input
// document, from where writeInputGenerators() copies it during a full rewrite.
void XmlFcp7::parseVideoTrack(XmlElement element, VideoTrack* track) {
    for (pugi::xml_node item = element.node.child("clipitem"); item; item = item.next_sibling("clipitem"))
        track->addClip(parseClipitem(item, MediaTypeVideo), -1);
}

void XmlFcp7::parseAudioTrack(XmlElement element, AudioTrack* track) {
    // The file counts output channels from 1, the model from 0. A track without the element keeps
    // the model's default.
    if (element.node.child("outputchannelindex"))
        track->outputChannelIndex = oneLess(element.childInt("outputchannelindex", 1));
    for (pugi::xml_node item = element.node.child("clipitem"); item; item = item.next_sibling("clipitem"))
        track->addClip(parseClipitem(item, MediaTypeAudio), -1);
}

// Builds one clip with its values as read, its derived timing and its media, then gives ownership
// to the project. The raw pointer stays usable after the move because the clip object itself does
// not move.
Clip* XmlFcp7::parseClipitem(XmlElement element, MediaType mediaType) {
    pugi::xml_node node = element.node;
    std::unique_ptr<Clip> owned = Clip::create(mediaType);
    Clip* clip = owned.get();

    clip->name = childText(node, "name");
    if (pugi::xml_node enabled = node.child("enabled"))
        clip->enabled = isTrueText(textOf(enabled));
    clip->xmlClipId = node.attribute("id").value();

    // -1 stands for a missing start or end, the same value that editors write beside a transition,
    // so both cases take the same path below.
    const int32_t startValue = element.childInt("start", -1);
    const int32_t endValue = element.childInt("end", -1);
    const int32_t inValue = element.childInt("in", 0);
    const int32_t outValue = element.childInt("out", 0);
    const int32_t durationValue = element.childInt("duration", 0);
    // The values as read are kept beside the working ones. patchClipTimes() and the pairing of
    // video with audio later compare against them to tell what changed.
    clip->xmlStart = startValue;
    clip->xmlEnd = endValue;
    clip->xmlIn = inValue;
    clip->xmlOut = outValue;
    clip->xmlDuration = durationValue;
    clip->parseStart = element.childInt("start", 0);
    clip->parseEnd = element.childInt("end", 0);
    clip->parseIn = inValue;
    if (startValue >= 0)
        clip->start = startValue;
    // With start 100, end 250 and duration 400 the length is 150 and the source duration 400. With
    // start -1 the end cannot be used, so both become 400.
    if (startValue >= 0 && endValue > startValue) {
        clip->length = endValue - startValue;
        clip->sourceDuration = std::max(endValue - startValue, durationValue);
    } else {
        clip->length = std::max(durationValue, 0);
        clip->sourceDuration = clip->length;
    }
    clip->in = inValue;
    clip->out = outValue;

    if (pugi::xml_node rate = node.child("rate"))
        clip->rate = parseRate(rate);
    clip->masterClipId = childText(node, "masterclipid");
    // Comes before the audio part below, which takes the channel count from the media file when
    // the clip does not state one.
    if (pugi::xml_node file = node.child("file"))
        parseFileMediaBlock(file, clip);
    // References stay as text for now; fixClipLinks() resolves them to clips, and
    // prepareExportClipLinks() reads them again when it pairs video with audio.
    for (pugi::xml_node link = node.child("link"); link; link = link.next_sibling("link")) {
        std::string ref = childText(link, "linkclipref");
        if (!ref.empty())
            clip->linkClipRefs.push_back(ref);
    }
    clip->label2 = childText(node.child("labels"), "label2");

    if (mediaType == MediaTypeAudio) {
        if (auto* audioClip = dynamic_cast<AudioClip*>(clip)) {
            const MediaFile* file = mediaFileOf(clip);
            const std::string channelType = lowerAscii(node.attribute("premiereChannelType").value());
            if (channelType == "mono")
                audioClip->channelLayout.set(kLayoutKindMono, true, 0);
            if (channelType == "stereo")
                audioClip->channelLayout.set(kLayoutKindStereo, true, 0);
            if (channelType == "surround 5.1" || channelType == "5.1" || channelType == "surround")
                audioClip->channelLayout.set(kLayoutKind51, true, 0);
            if (channelType == "surround 7.1" || channelType == "7.1" || channelType == "surround")
                audioClip->channelLayout.set(kLayoutKind71, true, 0);

            if (pugi::xml_node sourceTrack = node.child("sourcetrack")) {
                XmlElement st(sourceTrack);
                const int trackIndex = st.childInt("trackindex", 1);
                if (sourceTrack.child("trackindex")) {
                    // A channel map needs at least one entry before it can be renumbered, so a
                    // clip without a channel type is treated as mono.
                    if (audioClip->channelLayout.channelMap.empty())
                        audioClip->channelLayout.set(kLayoutKindMono, true, 1);
                    // trackindex counts from 1 and the map from 0: trackindex 2 turns a one-entry
                    // map into 1, and trackindex 3 turns a two-entry map into 2 and 3. The sum is
                    // made in 64 bits and capped because the file may hold any number.
                    const int64_t base = trackIndex > 0 ? trackIndex - 1 : 0;
                    std::vector<int32_t>& map = audioClip->channelLayout.channelMap;
                    for (size_t i = 0; i < map.size(); ++i)
                        map[i] = static_cast<int32_t>(std::min<int64_t>(base + static_cast<int64_t>(i), INT32_MAX));
                }
                const int totalChannels = st.childInt("totalchannels", 0);
                const int channelIndex = st.childInt("channelindex", 0);
                if (trackIndex > 0)
                    audioClip->sourceTrackIndex = trackIndex;
                // The clip's own totalchannels wins over the media file's count. If neither is
                // positive, the model's default stays.
                if (totalChannels >= 1)
                    audioClip->sourceChannels = totalChannels;
                else if (file && file->audio.channels > 0)
                    audioClip->sourceChannels = file->audio.channels;
                if (channelIndex > 0)
                    audioClip->channelOffset = channelIndex - 1;
            } else if (file && file->audio.channels > 0) {
                audioClip->sourceChannels = file->audio.channels;
            }
        }
    }

    project->addClip(std::move(owned));
    clipNodes[clip] = node;
    return clip;
}

// A block with a pathurl describes a media file in full; one without refers to a block by id. Full
// blocks are entered in linkByFileId, which is how later references find their media.
void XmlFcp7::parseFileMediaBlock(XmlElement element, Clip* clip) {
    pugi::xml_node node = element.node;
    const std::string id = node.attribute("id").value();
    const std::string pathurl = childText(node, "pathurl");

    if (pathurl.empty()) {
        // A reference to a file block described earlier.
        if (id.empty())
            return;
        auto it = linkByFileId.find(id);
        if (it != linkByFileId.end()) {
            clip->mediaLink = it->second;
            return;
        }
        // An unknown id may still be settled by name: a media file called like the clip is taken.
        // If there is none yet, the clip stays without media until fixClipLinks() tries again with
        // the complete list of files.
        for (const auto& file : project->mediaFiles) {
            if (file->fileName != clip->name)
                continue;
            if (MediaLink* link = project->linkForFile(file.get())) {
                clip->mediaLink = link;
                return;
            }
        }
        return;
    }

    MediaFile* file = project->addMediaFile(AV::pathUrlToLocal(pathurl));
    clip->mediaLink = project->linkForFile(file);
    if (!id.empty())
        linkByFileId[id] = clip->mediaLink;
    if (clip->name.empty())
        clip->name = childText(node, "name");

    // A duration the file already has is kept, so a later block for the same file cannot replace
    // it.
    const int duration = element.childInt("duration", 0);
    if (duration > 0 && file->durationFrames == 0)
        file->durationFrames = duration;

    pugi::xml_node media = node.child("media");
    if (pugi::xml_node vsc = media.child("video").child("samplecharacteristics")) {
        parseVideoSampleCharacteristics(vsc, file->video);
        file->hasVideo = true;
    }
    if (pugi::xml_node audio = media.child("audio")) {
        if (pugi::xml_node asc = audio.child("samplecharacteristics")) {
            XmlElement e(asc);
            file->audio.sampleRate = e.childInt("samplerate", 48000);
            file->audio.bitsPerSample = e.childInt("depth", 16);
            file->hasAudio = true;
        }
        // A channel count alone is enough to mark the file as having audio, even when the sample
        // description is missing.
        const int channels = XmlElement(audio).childInt("channelcount", 0);
        if (channels > 0) {
            file->audio.channels = channels;
            file->audio.channelLayout = AV::defaultLayoutByChannelCount(channels);
            file->hasAudio = true;
        }
    }

    if (pugi::xml_node timecode = node.child("timecode")) {
        const std::string text = childText(timecode, "string");
        pugi::xml_node rateNode = timecode.child("rate");
        const double rate = rateNode ? parseRate(rateNode) : 24.0;
        const Timecode tc = Timecode::fromString(text);
        file->timecodeStartFrames = tc.toFrames(rate);
        file->timecodeFps = rate;
        Log::info("Parsed file timecode: %s (%lld frames at %.3f fps)", text.c_str(),
                  static_cast<long long>(file->timecodeStartFrames), rate);
    }

    if (pugi::xml_node created = node.child("creationdate"))
        file->xmlCreationDateMs = AV::parseIsoDateTimeMs(textOf(created));
    // A missing or unreadable creation date leaves a value below 1, and then a date in the file
    // name is used instead.
    if (file->xmlCreationDateMs < 1)
        file->xmlCreationDateMs = inferDateTimeFromPath(file->path);

    // The running number is used up even when the id supplies its own.
    int32_t number = nextFileId++;
    if (!id.empty()) {
        // A dash is looked for before a space: "file-12" gives 12 and "A001.mov 3" gives 3. For
        // "clip-a 5" the text after the dash is "a 5", which is no number, so the running number
        // stays.
        size_t pos = id.rfind('-');
        if (pos == std::string::npos)
            pos = id.rfind(' ');
        int32_t parsed = 0;
        if (pos != std::string::npos && parseLeadingInt(id.substr(pos + 1), parsed))
            number = parsed;
    }
    fileIdByPathurl[pathurl] = number;
}

void XmlFcp7::parseVideoSampleCharacteristics(XmlElement element, VideoFormat& format) {
    pugi::xml_node node = element.node;
    format.width = element.childInt("width", 1920);
    format.height = element.childInt("height", 1080);
    if (pugi::xml_node rate = node.child("rate")) {
        format.fps = parseRate(rate);
        format.ntsc = AV::isNTSC(format.fps);
    }
    pugi::xml_node codec = node.child("codec");
    if (codec && codec.child_value()[0] != '\0') {
        if (pugi::xml_node name = codec.child("name"))
            format.codec = name.child_value();
    }
}

// Turns the textual references into links between clips, then gives clips still without media a
// file by name. References to ids that no clip carries are passed over.
void XmlFcp7::fixClipLinks() {
    // Clips by id, in project order, so that "the first clip with this id" is a lookup.
    std::map<std::string, std::vector<Clip*>> clipsById;
    for (const auto& clip : project->clips)
        if (!clip->xmlClipId.empty())
            clipsById[clip->xmlClipId].push_back(clip.get());

    for (const auto& owned : project->clips) {
        Clip* a = owned.get();
        for (const std::string& ref : a->linkClipRefs) {
            auto it = clipsById.find(ref);
            if (it == clipsById.end())
                continue;
            // A clipitem may list itself among its links, as the ones written here do, so the clip
            // itself is skipped and the next one with that id is taken.
            for (Clip* b : it->second) {
                if (b != a) {
                    a->linkWith(b);
                    break;
                }
            }
        }
    }

    // emplace keeps the first entry, so among files of the same name the one read first is used.
    std::map<std::string, MediaFile*> firstFileByName;
    for (const auto& file : project->mediaFiles)
        firstFileByName.emplace(file->fileName, file.get());
    // Clips that already have media are left alone. A clip that matches no file here keeps a null
    // link, and the savers then preserve its input element.
    for (const auto& clip : project->clips) {
        if (clip->mediaLink || clip->name.empty())
            continue;
        auto it = firstFileByName.find(clip->name);
        if (it != firstFileByName.end())
            clip->mediaLink = project->linkForFile(it->second);
    }
}

// ---------------------------------------------------------------------------------------------
// Full rewrite

void XmlFcp7::setClipLabelExports(const std::string& synced, const std::string& unsynced) {
    syncedLabel = synced;
    unsyncedLabel = unsynced;
}

// Builds the document from the model, sequence by sequence. Merged channels must already stand on
// tracks of their own, because the tracks are written just as the model holds them.
bool XmlFcp7::save(const std::string& path, bool skipDisabled, bool /*flag*/) {
    if (refusesToReplaceInput(inputPath, path))
        return false;

    // What an earlier save left behind is dropped, so a second one starts with fresh ids and full
    // file blocks. inputDoc stays, since parts of it are copied below.
    outputDoc.reset();
    exportedFileUrls.clear();
    fileIdByPathurl.clear();
    exportFileIdByUrl.clear();
    videoExportPositions.clear();
    audioExportPositions.clear();
    exportAudioOfVideo.clear();
    exportVideoOfAudio.clear();
    excludedAudioClips.clear();
    usedFileIds.clear();
    sourceFileByPath.clear();
    sourceIndexBuilt = false;
    nextFileId = 1;

    outputDoc.addDeclaration("1.0", "UTF-8");
    outputDoc.addDoctype("xmeml");
    outputRoot = outputDoc.addRoot("xmeml");
    outputRoot.append_attribute("version") = "5";

    for (size_t i = 0; i < project->sequences.size(); ++i) {
        // Has to be set before the sequence is written: the clip ids and the links to them both
        // start with it.
        currentClipIdPrefix = clipIdPrefix(static_cast<int>(i));
        writeSequence(outputRoot, project->sequences[i].get(), skipDisabled);
    }
    currentClipIdPrefix = clipIdPrefix(0);

    return xmlSaveReplacing(outputDoc, path, "  ", pugi::format_default | pugi::format_write_bom);
}

// Gives the channels of multi-channel clips audio tracks of their own. Existing channel clips that
// stand on no track are put back; with splitClips, a clip without channel clips gets new mono ones
// for its second channel onwards. It changes the model, so it runs before a save. A repeated call
// adds nothing, because the channels are then found on their tracks.
void XmlFcp7::addChannelClips(Sequence* sequence, bool splitClips) {
    if (!sequence || !project)
        return;
    // A clip that stands for a channel of another carries no channels of its own here.
    std::set<const Clip*> channels;
    std::set<const Clip*> onTracks;
    for (const auto& track : sequence->audioTracks)
        for (const Clip* clip : track->clips) {
            onTracks.insert(clip);
            if (const auto* audio = dynamic_cast<const AudioClip*>(clip))
                channels.insert(audio->channelClips.begin(), audio->channelClips.end());
        }
    // The new tracks are appended first and then moved behind the track they belong to.
    const size_t original = sequence->audioTracks.size();
    // Holds track indexes in their final order. With two tracks of which the first needs one
    // channel track, the new track gets index 2 and the order becomes 0, 2, 1.
    std::vector<int> order;
    // Runs over the tracks that existed at the start, so the ones appended on the way are not
    // searched for channels themselves.
    for (size_t t = 0; t < original; ++t) {
        order.push_back(static_cast<int>(t));
        // Snapshot: the loop below adds tracks, which may move the track vector.
        const std::deque<Clip*> clips = sequence->audioTracks[t]->clips;
        std::vector<AudioTrack*> channelTracks;
        // Creates tracks on demand: channel k of each clip on this track shares one added track,
        // and a track of mono clips adds none.
        auto channelTrack = [&](size_t k) {
            while (channelTracks.size() <= k) {
                channelTracks.push_back(sequence->addAudioTrack());
                order.push_back(static_cast<int>(sequence->audioTracks.size() - 1));
            }
            return channelTracks[k];
        };
        for (Clip* clip : clips) {
            auto* audio = dynamic_cast<AudioClip*>(clip);
            if (!audio || channels.count(audio))
                continue;
            bool changed = false;
            if (!audio->channelClips.empty()) {
                // Merged channels that no engine put back take the clip's place.
                for (size_t k = 0; k < audio->channelClips.size(); ++k) {
                    AudioClip* channel = audio->channelClips[k];
                    if (!channel || onTracks.count(channel))
                        continue;
                    // The channel takes over the timing the merged clip has now, so it follows
                    // wherever that clip was placed.
                    channel->mediaLink = audio->mediaLink;
                    channel->start = audio->start;
                    channel->length = audio->length;
                    channel->sourceDuration = audio->sourceDuration;
                    channel->in = audio->in;
                    channel->out = audio->out;
                    channelTrack(k)->addClip(channel, -1);
                    onTracks.insert(channel);
                    changed = true;
                }
            } else if (splitClips && audio->sourceChannels >= 2) {
                // The original clip keeps this source track and the new clips take those after it.
                // A stereo clip with source track 1 gets one new clip with source track 2 and
                // channel map entry 1, since the map counts from 0.
                const int first = std::max(1, audio->sourceTrackIndex);
                for (int k = 1; k < audio->sourceChannels; ++k) {
                    auto* channel = static_cast<AudioClip*>(project->addClip(Clip::create(MediaTypeAudio)));
                    channel->name = audio->name;
                    channel->masterClipId = audio->masterClipId;
                    channel->enabled = audio->enabled;
                    channel->mediaLink = audio->mediaLink;
                    channel->start = audio->start;
                    channel->length = audio->length;
                    channel->sourceDuration = audio->sourceDuration;
                    channel->in = audio->in;
                    channel->out = audio->out;
                    channel->rate = audio->rate;
                    channel->synced = audio->synced;
                    channel->analysedNotSynced = audio->analysedNotSynced;
                    channel->excluded = audio->excluded;
                    channel->synchroCrossRatio = audio->synchroCrossRatio;
                    channel->placeFlags = audio->placeFlags;
                    channel->sourceChannels = audio->sourceChannels;
                    channel->sourceTrackIndex = first + k;
                    channel->channelLayout.set(kLayoutKindMono, true, 1);
                    channel->channelLayout.channelMap[0] = first - 1 + k;
                    channelTrack(static_cast<size_t>(k - 1))->addClip(channel, -1);
                    // Makes the original a merged clip, which is how prepareExportClipLinks()
                    // later recognises the channels as one group.
                    audio->channelClips.push_back(channel);
                }
                changed = true;
            }
            if (!changed)
                continue;
            // A copy, because linking the channels to the clip below may change its own list while
            // the loop runs over it.
            const std::vector<Clip*> partners = audio->links;
            for (AudioClip* channel : audio->channelClips) {
                if (!channel)
                    continue;
                channel->linkWith(audio);
                for (Clip* partner : partners)
                    channel->linkWith(partner);
                for (AudioClip* other : audio->channelClips)
                    channel->linkWith(other);
            }
        }
    }
    // Done once at the end: the indexes collected above refer to the tracks in the order in which
    // they were added.
    sequence->reorderAudioTracks(order);
}

void XmlFcp7::writeSequence(pugi::xml_node parent, Sequence* sequence, bool skipDisabled) {
    if (!sequence)
        return;
    pugi::xml_node node = parent.append_child("sequence");
    appendText(node, "name", syncedName(sequence->name));
    appendInt(node, "duration", writtenSequenceDuration(sequence));
    writeRateBlock(node, sequence->fps);

    pugi::xml_node media = node.append_child("media");
    // Runs before any clip is written, since a video clip's links name the positions of audio
    // clips that appear further down in the document.
    prepareExportClipLinks(sequence, skipDisabled);

    pugi::xml_node video = media.append_child("video");
    VideoFormat format;
    format.width = sequence->width;
    format.height = sequence->height;
    format.fps = sequence->fps;
    format.ntsc = sequence->ntsc;
    format.codec.clear();
    format.pixelAspect = "square";
    writeVideoSampleCharacteristics(video.append_child("format").append_child("samplecharacteristics"),
                                    format, true);
    // The clips skipped here must be the ones skipped in prepareExportClipLinks(). Both count
    // written clips, and a difference would make links point at the wrong item.
    for (size_t t = 0; t < sequence->videoTracks.size(); ++t) {
        pugi::xml_node track = video.append_child("track");
        appendText(track, "enabled", "TRUE");
        appendText(track, "locked", "FALSE");
        int clipIndex = 0;
        for (Clip* clip : sequence->videoTracks[t]->clips) {
            if (!clip || (skipDisabled && !clip->enabled))
                continue;
            // A clip without media cannot be rebuilt from the model, so its input element is
            // copied. Both branches advance the counter, which keeps the numbering shared.
            if (pugi::xml_node source = inputItemWithoutMedia(clip))
                writeInputClipitem(track, source, clip, static_cast<int>(t), clipIndex++, MediaTypeVideo);
            else
                writeClipitem(track, clip, static_cast<int>(t), clipIndex++, MediaTypeVideo, sequence);
        }
    }

    // Follows the clips because it looks for room on the tracks that were just written.
    writeInputGenerators(video, sequence, MediaTypeVideo);

    pugi::xml_node audio = media.append_child("audio");
    for (size_t t = 0; t < sequence->audioTracks.size(); ++t) {
        pugi::xml_node track = audio.append_child("track");
        // Each audio track is declared as a single mono channel, which is why multi-channel clips
        // are spread over tracks beforehand.
        track.append_attribute("currentExplodedTrackIndex") = "0";
        track.append_attribute("premiereTrackType") = "Mono";
        track.append_attribute("totalExplodedTrackCount") = "1";
        appendText(track, "enabled", "TRUE");
        appendText(track, "locked", "FALSE");
        int clipIndex = 0;
        for (Clip* clip : sequence->audioTracks[t]->clips) {
            if (!clip || excludedAudioClips.count(clip) || (skipDisabled && !clip->enabled))
                continue;
            if (pugi::xml_node source = inputItemWithoutMedia(clip))
                writeInputClipitem(track, source, clip, static_cast<int>(t), clipIndex++, MediaTypeAudio);
            else
                writeClipitem(track, clip, static_cast<int>(t), clipIndex++, MediaTypeAudio, sequence);
        }
    }
    writeInputGenerators(audio, sequence, MediaTypeAudio);
    writeAudioOutputs(audio, sequence);
}

// Brings back the input's generator items, which the model does not hold. Each goes to its old
// track if there is room, else to the first track with room, else to a new one. Without an input
// document, or for a sequence that was not read from it, nothing is done.
void XmlFcp7::writeInputGenerators(pugi::xml_node kindNode, Sequence* sequence, int mediaType) {
    if (!inputLoaded || !sequence)
        return;
    auto seqNode = sequenceNodes.find(sequence);
    if (seqNode == sequenceNodes.end())
        return;
    const bool video = mediaType == MediaTypeVideo;
    pugi::xml_node inputKind = seqNode->second.child("media").child(video ? "video" : "audio");

    // What each written track holds, as spans of frames.
    std::vector<pugi::xml_node> tracks;
    // Runs parallel to tracks, with one list of occupied spans per track. A clip without length
    // still takes one frame, so a generator starting there cannot count it as free space.
    std::vector<std::vector<SpanT<int64_t>>> taken;
    for (pugi::xml_node track = kindNode.child("track"); track; track = track.next_sibling("track"))
        tracks.push_back(track);
    taken.resize(tracks.size());
    const size_t modelTracks = video ? sequence->videoTracks.size() : sequence->audioTracks.size();
    for (size_t t = 0; t < modelTracks && t < tracks.size(); ++t) {
        const Track* track = video ? static_cast<const Track*>(sequence->videoTracks[t].get())
                                   : static_cast<const Track*>(sequence->audioTracks[t].get());
        for (const Clip* clip : track->clips)
            if (clip)
                taken[t].push_back({clip->start, int64_t(clip->start) + std::max(1, clip->length)});
    }
    auto isFree = [&](size_t t, const SpanT<int64_t>& span) {
        for (const SpanT<int64_t>& s : taken[t])
            if (s.overlaps(span))
                return false;
        return true;
    };

    size_t inputTrack = 0;
    for (pugi::xml_node track = inputKind.child("track"); track; track = track.next_sibling("track"), ++inputTrack) {
        for (pugi::xml_node gen = track.child("generatoritem"); gen; gen = gen.next_sibling("generatoritem")) {
            // Beside a transition an item's start or end reads -1; its length gives it back.
            const XmlElement e(gen);
            // For in 0 and out 50 the length is 50. With start -1 and end 200 the span becomes 150
            // to 200, with start 100 and end -1 it is 100 to 150, and with both at -1 it is 0 to
            // 50.
            const int64_t length = std::max<int64_t>(1, int64_t(e.childInt("out", 0)) - e.childInt("in", 0));
            int64_t start = e.childInt("start", -1);
            int64_t end = e.childInt("end", -1);
            if (start < 0)
                start = end >= 0 ? std::max<int64_t>(0, end - length) : 0;
            if (end <= start)
                end = start + length;
            const SpanT<int64_t> span{start, end};
            // A value equal to the number of tracks means that no room has been found yet.
            size_t dest = tracks.size();
            if (inputTrack < tracks.size() && isFree(inputTrack, span)) {
                dest = inputTrack;
            } else {
                for (size_t t = 0; t < tracks.size(); ++t)
                    if (isFree(t, span)) {
                        dest = t;
                        break;
                    }
            }
            if (dest == tracks.size()) {
                // New tracks go in front of the outputs element if there is one, so that the
                // tracks stay together.
                pugi::xml_node added = kindNode.child("outputs") ? kindNode.insert_child_before("track", kindNode.child("outputs"))
                                                                 : kindNode.append_child("track");
                if (!video) {
                    added.append_attribute("currentExplodedTrackIndex") = "0";
                    added.append_attribute("premiereTrackType") = "Mono";
                    added.append_attribute("totalExplodedTrackCount") = "1";
                }
                appendText(added, "enabled", "TRUE");
                appendText(added, "locked", "FALSE");
                // Both lists have to grow together, because dest is used as an index into either.
                tracks.push_back(added);
                taken.emplace_back();
            }
            // In time order among the items already on the track.
            pugi::xml_node before;
            // Stops at the first item that starts later. An item whose start reads -1 never counts
            // as later and is passed over.
            for (pugi::xml_node item = tracks[dest].first_child(); item; item = item.next_sibling()) {
                const bool isItem = std::strcmp(item.name(), "clipitem") == 0 || std::strcmp(item.name(), "generatoritem") == 0;
                if (isItem && XmlElement(item).childInt("start", -1) > start) {
                    before = item;
                    break;
                }
            }
            // The copy keeps its start and end as read, -1 included; the computed span serves just
            // to choose the place.
            if (before)
                tracks[dest].insert_copy_before(gen, before);
            else
                tracks[dest].append_copy(gen);
            // Recorded so that the next generator sees this one as occupied space.
            taken[dest].push_back(span);
        }
    }
}

// Builds a clipitem from the model alone. The position arguments count from 0 and appear in the id
// from 1, so track 0 and clip 2 of a video give an id ending in "V1-3".
void XmlFcp7::writeClipitem(pugi::xml_node trackNode, Clip* clip, int trackIndex, int clipIndex,
                            int mediaType, Sequence* sequence) {
    pugi::xml_node item = trackNode.append_child("clipitem");
    if (mediaType == MediaTypeAudio)
        item.append_attribute("premiereChannelType") = "mono";
    const std::string letter = mediaType == MediaTypeVideo ? "V" : "A";
    item.append_attribute("id") = (currentClipIdPrefix + letter + std::to_string(trackIndex + 1) + "-" +
                                   std::to_string(clipIndex + 1))
                                      .c_str();
    appendText(item, "name", clip->name);
    appendText(item, "enabled", clip->enabled ? "TRUE" : "FALSE");

    // The first positive value wins: out point, frames of the media file, source duration, and
    // last the clip's length. With out 250 and a file of 1000 frames, 250 is written.
    int32_t duration = clip->length;
    const MediaFile* file = mediaFileOf(clip);
    if (clip->out > 0)
        duration = clip->out;
    else if (file && file->durationFrames > 0)
        duration = file->durationFrames;
    else if (clip->sourceDuration > 0)
        duration = clip->sourceDuration;
    appendInt(item, "duration", duration);
    // The sequence's rate is written and not the clip's own, since start and end are frames on the
    // sequence's timeline.
    writeRateBlock(item, sequence ? sequence->fps : 24.0);
    appendInt(item, "start", clip->start);
    // Added in 64 bits so that a late start plus a long clip cannot overflow.
    appendInt(item, "end", static_cast<long long>(clip->start) + clip->length);
    appendInt(item, "in", clip->in);
    appendInt(item, "out", clip->out);
    if (!clip->masterClipId.empty())
        appendText(item, "masterclipid", clip->masterClipId);
    writeFile(item, clip);

    if (mediaType == MediaTypeVideo) {
        writeVideoFilters(item, clip->length);
    } else {
        writeAudioFilters(item, clip->length);
        if (mediaType == MediaTypeAudio) {
            const auto* audioClip = dynamic_cast<const AudioClip*>(clip);
            // Source tracks count from 1, so an unset or lower index is written as track 1.
            const int trackNumber = (audioClip && audioClip->sourceTrackIndex >= 1) ? audioClip->sourceTrackIndex : 1;
            pugi::xml_node sourceTrack = item.append_child("sourcetrack");
            appendText(sourceTrack, "mediatype", "audio");
            appendInt(sourceTrack, "trackindex", trackNumber);
        }
    }
    writeClipLinks(item, clip, trackIndex, clipIndex, mediaType);
    const std::string label = resolvedLabel2(clip);
    if (!label.empty())
        appendText(item.append_child("labels"), "label2", label);
}

// Gives a null node unless the clip has no media and was read from this input, so callers can use
// the result as the test itself. The const_cast just matches the map's key type; the clip is not
// changed.
pugi::xml_node XmlFcp7::inputItemWithoutMedia(const Clip* clip) const {
    if (!inputLoaded || !clip || mediaFileOf(clip))
        return pugi::xml_node();
    auto it = clipNodes.find(const_cast<Clip*>(clip));
    return it == clipNodes.end() ? pugi::xml_node() : it->second;
}

// Everything the engines did not understand stays as the editor had it (a nested sequence
// with all its items, a generator's effect); the id and the links follow this document.
void XmlFcp7::writeInputClipitem(pugi::xml_node trackNode, pugi::xml_node source, Clip* clip, int trackIndex,
                                 int clipIndex, int mediaType) {
    // The copy belongs to the output document, so the changes below leave the input's element as
    // it was.
    pugi::xml_node item = trackNode.append_copy(source);
    const std::string letter = mediaType == MediaTypeVideo ? "V" : "A";
    setAttr(item, "id", currentClipIdPrefix + letter + std::to_string(trackIndex + 1) + "-" +
                            std::to_string(clipIndex + 1));
    patchClipTimes(item, clip);
    // The copied links name ids of the input, which do not exist in this document.
    removeChildren(item, "link");
    writeClipLinks(item, clip, trackIndex, clipIndex, mediaType);
    const std::string label = resolvedLabel2(clip);
    if (!label.empty()) {
        removeChildren(item, "labels");
        appendText(item.append_child("labels"), "label2", label);
    }
}

// The first clip that uses a media file carries its full block; later clips write a file element
// with the id alone. A clip without media gets no file element.
void XmlFcp7::writeFile(pugi::xml_node clipitemNode, Clip* clip) {
    MediaFile* file = mediaFileOf(clip);
    if (!file)
        return;
    const std::string key = file->pathUrl;

    if (exportedFileUrls.count(key)) {
        clipitemNode.append_child("file").append_attribute("id") = exportFileIdByUrl[key].c_str();
        return;
    }

    // The input's full file blocks by local path, first block first; built once per save.
    if (inputLoaded && !sourceIndexBuilt) {
        // The expression selects blocks that have a pathurl, so bare references are left out of
        // the index.
        for (const pugi::xpath_node& candidate : inputDoc.select_nodes("//file[pathurl]")) {
            const std::string url = childText(candidate.node(), "pathurl");
            if (!url.empty())
                sourceFileByPath.emplace(AV::pathUrlToLocal(url), candidate.node());
        }
    }
    // Also set when there is no input; the index is then simply empty and the block is built from
    // the model.
    sourceIndexBuilt = true;
    pugi::xml_node source;
    // Matched by local path and not by URL text, so differently written URLs of one file still
    // find its block.
    if (auto it = sourceFileByPath.find(file->path); it != sourceFileByPath.end())
        source = it->second;
    auto idIt = exportFileIdByUrl.find(key);
    if (idIt == exportFileIdByUrl.end()) {
        // Each media file gets an id of its own in this document: a second file of the same name
        // (or a copied id already taken) moves on to the next free number.
        const std::string sourceId = source ? source.attribute("id").value() : "";
        // A file "A001.mov" without an input block becomes "A001.mov 2", and another file of that
        // name "A001.mov 3". An input id "file-1" that is already taken moves on to "file-1 2".
        std::string id = sourceId.empty() ? uniqueId(usedFileIds, file->fileName + " 2", file->fileName, 3)
                                          : uniqueId(usedFileIds, sourceId, sourceId, 2);
        usedFileIds.insert(id);
        idIt = exportFileIdByUrl.emplace(key, id).first;
    }
    const std::string& id = idIt->second;
    exportedFileUrls[key] = true;

    // Copying the whole block keeps details the model does not hold. The id is then replaced by
    // the one chosen above, to which later references point.
    if (source) {
        pugi::xml_node copy = clipitemNode.append_copy(source);
        setAttr(copy, "id", id);
        if (pugi::xml_node name = copy.child("name"))
            setText(name, file->fileName);
        // The copied pathurl already names this file; it is kept as the editor wrote it.
        if (file->hasAudio) {
            if (pugi::xml_node audio = copy.child("media").child("audio"))
                updateFileAudio(audio, file, *this);
        }
        return;
    }

    pugi::xml_node node = clipitemNode.append_child("file");
    node.append_attribute("id") = id.c_str();
    if (file->durationFrames > 0)
        appendInt(node, "duration", file->durationFrames);
    // A file without a usable frame rate, such as one with sound alone, is written at 24.
    const double rate = file->video.fps < 1.0 ? 24.0 : file->video.fps;
    writeRateBlock(node, rate);
    appendText(node, "name", file->fileName);
    appendText(node, "pathurl", writtenPathUrl(file));
    writeTimecodeBlock(node, Timecode{}, rate);
    pugi::xml_node media = node.append_child("media");
    if (file->hasVideo) {
        pugi::xml_node sc = media.append_child("video").append_child("samplecharacteristics");
        appendInt(sc, "width", file->video.width);
        appendInt(sc, "height", file->video.height);
    }
    if (file->hasAudio) {
        pugi::xml_node audio = media.append_child("audio");
        writeAudioSampleCharacteristics(audio.append_child("samplecharacteristics"), file->audio);
        appendInt(audio, "channelcount", std::max(1, file->audio.channels));
    }
}

// The reverse of parseRate(): about 29.97 is rounded up to timebase 30 with ntsc TRUE, and 25 is
// written as 25 with FALSE.
void XmlFcp7::writeRateBlock(pugi::xml_node parent, double fps) {
    const bool ntsc = AV::isNTSC(fps);
    const long long timebase = ntsc ? static_cast<long long>(std::ceil(fps)) : std::llround(fps);
    pugi::xml_node rate = parent.append_child("rate");
    appendInt(rate, "timebase", timebase);
    appendText(rate, "ntsc", ntsc ? "TRUE" : "FALSE");
}

// The text and the frame number come from the same timecode at the same rate, so they describe the
// same moment.
void XmlFcp7::writeTimecodeBlock(pugi::xml_node parent, const Timecode& timecode, double fps) {
    pugi::xml_node node = parent.append_child("timecode");
    writeRateBlock(node, fps);
    appendText(node, "string", timecode.toString());
    appendInt(node, "frame", static_cast<long long>(timecode.toFrames(fps)));
    appendText(node, "displayformat", timecode.dropFrame ? "DF" : "NDF");
}

// Without full, width and height are all that is written; the sequence format asks for the rest as
// well.
void XmlFcp7::writeVideoSampleCharacteristics(pugi::xml_node parent, const VideoFormat& format, bool full) {
    appendInt(parent, "width", format.width);
    appendInt(parent, "height", format.height);
    if (!full)
        return;
    appendText(parent, "anamorphic", "FALSE");
    appendText(parent, "pixelaspectratio", format.pixelAspect);
    writeRateBlock(parent, format.fps);
}

void XmlFcp7::writeAudioSampleCharacteristics(pugi::xml_node parent, const AudioFormat& format) {
    appendInt(parent, "depth", format.bitsPerSample);
    appendInt(parent, "samplerate", format.sampleRate);
}

// A fixed group of two output channels, whatever the number of audio tracks.
void XmlFcp7::writeAudioOutputs(pugi::xml_node audioNode, Sequence* /*sequence*/) {
    pugi::xml_node group = audioNode.append_child("outputs").append_child("group");
    appendText(group, "index", "1");
    appendText(group, "numchannels", "2");
    appendText(group, "downmix", "0");
    appendText(group.append_child("channel"), "index", "1");
    appendText(group.append_child("channel"), "index", "2");
}

// Writes neutral effects, which leave the picture as it is: scale and opacity at 100, rotation and
// each crop side at 0. Center and anchor point carry no value at all.
void XmlFcp7::writeVideoFilters(pugi::xml_node clipitemNode, int length) {
    pugi::xml_node motion = addFilter(clipitemNode, length, "Basic Motion", "basic", "motion", "video", "motion");
    addFilterParam(motion, "Scale", "scale", "100", "0", "10000");
    addFilterParam(motion, "Center", "center", nullptr, nullptr, nullptr);
    addFilterParam(motion, "Rotation", "rotation", "0", "-100000", "100000");
    addFilterParam(motion, "Anchor Point", "centerOffset", nullptr, nullptr, nullptr);
    pugi::xml_node crop = addFilter(clipitemNode, length, "Crop", "crop", "motion", "video", "motion");
    for (const char* side : {"left", "right", "top", "bottom"})
        addFilterParam(crop, side, side, "0", "0", "100");
    pugi::xml_node opacity = addFilter(clipitemNode, length, "Opacity", "opacity", "motion", "video", "motion");
    addFilterParam(opacity, "opacity", "opacity", "100", "0", "100");
}

// Neutral as well: level 1 keeps the loudness and pan 0 keeps the sound in the middle.
void XmlFcp7::writeAudioFilters(pugi::xml_node clipitemNode, int length) {
    pugi::xml_node levels =
        addFilter(clipitemNode, length, "Audio Levels", "audiolevels", "audiolevels", "audio", "audiolevels");
    addFilterParam(levels, "Level", "level", "1", "1e-05", "31.6228");
    pugi::xml_node pan = addFilter(clipitemNode, length, "Audio Pan", "audiopan", "audiopan", "audio", "audiopan");
    addFilterParam(pan, "Pan", "pan", "0", "-1", "1");
}

// ---------------------------------------------------------------------------------------------
// Export links and labels

void XmlFcp7::prepareExportClipLinks(Sequence* sequence, bool skipDisabled) {
    // Emptied for each sequence, so that pairs and positions of one cannot leak into the links of
    // the next.
    videoExportPositions.clear();
    audioExportPositions.clear();
    exportAudioOfVideo.clear();
    exportVideoOfAudio.clear();
    excludedAudioClips.clear();
    exportChannelGroups.clear();
    if (!sequence)
        return;

    // Uses the ids as read, because linkClipRefs holds those and not the ids given on output. When
    // two clips share an id, the later one stays in the map.
    std::map<std::string, Clip*> byId;
    for (Clip* clip : sequence->allClips())
        if (clip && !clip->xmlClipId.empty())
            byId[clip->xmlClipId] = clip;

    // A camera's video pairs with the first linked audio clip of the same media whose timing
    // still agrees. Audio that cannot be paired stays in the output, unpaired.
    for (const auto& track : sequence->videoTracks) {
        for (Clip* video : track->clips) {
            if (!video || (skipDisabled && !video->enabled))
                continue;
            Clip* audio = nullptr;
            for (const std::string& ref : video->linkClipRefs) {
                auto it = byId.find(ref);
                if (it == byId.end())
                    continue;
                Clip* candidate = it->second;
                if (candidate->mediaType == MediaTypeAudio && candidate->mediaLink == video->mediaLink) {
                    audio = candidate;
                    break;
                }
            }
            if (!audio)
                continue;
            // Either agreement is enough. Equal timing as read shows that the two belonged
            // together, even if an engine has since moved one of them.
            const bool asRead = video->xmlStart == audio->xmlStart && video->xmlIn == audio->xmlIn &&
                                video->xmlOut == audio->xmlOut;
            // One frame of difference in the out point is accepted: 500 against 501 passes, 500
            // against 502 does not.
            const bool current = video->start == audio->start && video->in == audio->in &&
                                 std::abs(static_cast<long long>(video->out) - audio->out) <= 1;
            if (asRead || current) {
                // Recorded in both directions because links are written from either side. If two
                // videos claim one audio clip, the later video is the one it links back to.
                exportAudioOfVideo[video] = audio;
                exportVideoOfAudio[audio] = video;
            }
        }
    }

    for (size_t t = 0; t < sequence->videoTracks.size(); ++t) {
        int32_t n = 0;
        for (Clip* clip : sequence->videoTracks[t]->clips) {
            if (!clip || (skipDisabled && !clip->enabled))
                continue;
            // Both numbers count from 1, as they do in the ids. n counts written clips, so a
            // skipped one leaves no gap.
            videoExportPositions[clip] = {static_cast<int32_t>(t + 1), ++n};
        }
    }

    // Channel groups: a merged clip with those of its channel clips that stand on this
    // sequence's audio tracks.
    std::set<const Clip*> onAudioTracks;
    for (const auto& track : sequence->audioTracks)
        for (Clip* clip : track->clips)
            if (clip)
                onAudioTracks.insert(clip);
    for (const auto& track : sequence->audioTracks) {
        for (Clip* clip : track->clips) {
            // The cast gives null for a null entry and for a clip of another type, so one test
            // covers both.
            auto* merged = dynamic_cast<AudioClip*>(clip);
            if (!merged || merged->channelClips.empty())
                continue;
            std::vector<Clip*> group{merged};
            for (AudioClip* channel : merged->channelClips)
                if (channel && onAudioTracks.count(channel))
                    group.push_back(channel);
            if (group.size() < 2)
                continue;
            // Each member gets the whole group, so the writer can start from any channel and reach
            // the others.
            for (Clip* member : group)
                exportChannelGroups[member] = group;
        }
    }
    for (size_t t = 0; t < sequence->audioTracks.size(); ++t) {
        int32_t n = 0;
        for (Clip* clip : sequence->audioTracks[t]->clips) {
            if (!clip || (skipDisabled && !clip->enabled) || excludedAudioClips.count(clip))
                continue;
            audioExportPositions[clip] = {static_cast<int32_t>(t + 1), ++n};
        }
    }
}

// Writes the clip's link to itself first, then those to its partners. For a video V1-1 with stereo
// sound on A1-1 and A2-1, the video links to itself and both channels, while A2-1 links to itself,
// A1-1 and V1-1.
void XmlFcp7::writeClipLinks(pugi::xml_node clipitemNode, Clip* clip, int trackIndex, int clipIndex,
                             int mediaType) {
    const std::string T = std::to_string(trackIndex + 1);
    const std::string N = std::to_string(clipIndex + 1);
    auto addLink = [&](const std::string& letter, const std::string& track, const std::string& index,
                       const char* type, bool group) {
        pugi::xml_node link = clipitemNode.append_child("link");
        appendText(link, "linkclipref", currentClipIdPrefix + letter + track + "-" + index);
        appendText(link, "mediatype", type);
        appendText(link, "trackindex", track);
        appendText(link, "clipindex", index);
        if (group)
            appendText(link, "groupindex", "1");
    };

    // An audio clip without a recorded position is not being written, so no link to it is made.
    auto addAudioLink = [&](Clip* audio) {
        auto pos = audioExportPositions.find(audio);
        if (pos != audioExportPositions.end())
            addLink("A", std::to_string(pos->second.first), std::to_string(pos->second.second), "audio", true);
    };
    const auto group = exportChannelGroups.find(clip);

    if (mediaType == MediaTypeVideo) {
        addLink("V", T, N, "video", false);
        auto partner = exportAudioOfVideo.find(clip);
        if (partner != exportAudioOfVideo.end()) {
            // A camera's video links to every channel of its sound.
            auto partnerGroup = exportChannelGroups.find(partner->second);
            if (partnerGroup == exportChannelGroups.end()) {
                addAudioLink(partner->second);
            } else {
                for (Clip* member : partnerGroup->second)
                    addAudioLink(member);
            }
        }
    } else {
        addLink("A", T, N, "audio", true);
        Clip* video = nullptr;
        if (auto partner = exportVideoOfAudio.find(clip); partner != exportVideoOfAudio.end())
            video = partner->second;
        // Pairing records a single audio clip per video, so the other channels find their video
        // through the members of the group.
        if (group != exportChannelGroups.end()) {
            for (Clip* member : group->second) {
                if (member == clip)
                    continue;
                addAudioLink(member);
                if (!video)
                    if (auto partner = exportVideoOfAudio.find(member); partner != exportVideoOfAudio.end())
                        video = partner->second;
            }
        }
        if (video) {
            auto pos = videoExportPositions.find(video);
            if (pos != videoExportPositions.end())
                addLink("V", std::to_string(pos->second.first), std::to_string(pos->second.second), "video", false);
        }
    }
}

// Chooses the label text for a clip; an empty result means that none is written. The checks run in
// order, and an excluded clip passes over the first two.
std::string XmlFcp7::resolvedLabel2(const Clip* clip) const {
    if (!clip)
        return std::string();
    const MediaFile* file = mediaFileOf(clip);
    const bool audioOnlyMp3 = file && !file->hasVideo && endsWith(lowerAscii(file->fileName), ".mp3");
    if (audioOnlyMp3 && !clip->excluded)
        return std::string();
    const float ratio = clip->synchroCrossRatio;
    // Above this ratio a clip gets the synced label or none. At 0.97 an analysed clip that was not
    // synced stays unlabelled, while at 0.5 it gets the unsynced label.
    if (ratio >= 0.96f && !clip->excluded)
        return clip->synced ? syncedLabel : std::string();
    if (clip->synced)
        return syncedLabel;
    if (clip->analysedNotSynced)
        return unsyncedLabel;
    return std::string();
}

// ---------------------------------------------------------------------------------------------
// In-place patch

namespace {

// Compares the tracks of one kind with the XML: the same number of tracks, the same number of
// clips on each, and equal names in the same order. An item without a name is accepted, since its
// clip may have taken the name from the file block.
bool matchesStructure(pugi::xml_node media, bool video, const Sequence* sequence) {
    if (!sequence)
        return false;
    pugi::xml_node x = media.child(video ? "video" : "audio").child("track");
    // Each call uses up one track element through the captured x, so the calls have to follow the
    // order of the model's tracks.
    auto check = [&x](const Track* track) {
        if (!x || !track)
            return false;
        size_t j = 0;
        for (pugi::xml_node item = x.child("clipitem"); item; item = item.next_sibling("clipitem")) {
            if (j >= track->clips.size() || !track->clips[j])
                return false;
            const std::string name = childText(item, "name");
            if (!name.empty() && name != track->clips[j]->name)
                return false;
            ++j;
        }
        // The model has clips for which the XML track holds no item.
        if (j != track->clips.size())
            return false;
        x = x.next_sibling("track");
        return true;
    };
    if (video) {
        for (const auto& track : sequence->videoTracks)
            if (!check(track.get()))
                return false;
    } else {
        for (const auto& track : sequence->audioTracks)
            if (!check(track.get()))
                return false;
    }
    // A track element left over here has no counterpart in the model.
    return !x;
}

} // namespace

// Patches the input document and writes it, so what the model does not know survives in place. It
// needs a successful read() on this same object and a first sequence that came from that document.
bool XmlFcp7::saveInPlace(const std::string& path) {
    if (!inputLoaded) {
        Log::error("No input document stored for in-place save");
        return false;
    }
    Sequence* first = project->sequences.empty() ? nullptr : project->sequences.front().get();
    auto firstNode = first ? sequenceNodes.find(first) : sequenceNodes.end();
    if (!first || firstNode == sequenceNodes.end()) {
        Log::error("No <sequence> in input document");
        return false;
    }
    // Checked before the document is touched, so a refusal leaves it as it was read.
    if (refusesToReplaceInput(inputPath, path))
        return false;

    // Every sequence that will be patched must still match its XML tracks clip for clip.
    bool structureHolds = true;
    for (const auto& owned : project->sequences) {
        auto it = sequenceNodes.find(owned.get());
        if (it == sequenceNodes.end())
            continue;
        pugi::xml_node media = it->second.child("media");
        if (!media || !matchesStructure(media, true, owned.get()) || !matchesStructure(media, false, owned.get())) {
            structureHolds = false;
            break;
        }
    }
    // The check covers the sequences before any patching, because save() copies elements from this
    // document and needs them as they were read.
    if (!structureHolds) {
        Log::info("saveInPlace: structural clip changes detected, falling back to full rewrite");
        return save(path, false, true);
    }

    pugi::xml_node seqNode = firstNode->second;
    // The name and duration are updated for the first sequence alone. The others get their clips
    // patched but keep their own name and duration.
    if (pugi::xml_node name = seqNode.child("name"))
        setText(name, syncedName(first->name));
    pugi::xml_node duration = seqNode.child("duration");
    if (!duration) {
        pugi::xml_node rate = seqNode.child("rate");
        // A missing duration is added in front of the rate, the order in which writeSequence()
        // puts the two.
        duration = rate ? seqNode.insert_child_before("duration", rate) : seqNode.append_child("duration");
    }
    setText(duration, std::to_string(writtenSequenceDuration(first)));

    for (size_t s = 0; s < project->sequences.size(); ++s) {
        Sequence* sequence = project->sequences[s].get();
        if (!sequence)
            continue;
        auto it = sequenceNodes.find(sequence);
        if (it == sequenceNodes.end())
            continue;
        pugi::xml_node node = it->second;
        // The index counts skipped sequences too, so the prefix depends on the place in the
        // project alone.
        currentClipIdPrefix = clipIdPrefix(static_cast<int>(s));
        prepareExportClipLinks(sequence, false);

        std::map<std::string, Clip*> idToClip;
        std::map<pugi::xml_node, Clip*> clipByNode;
        for (Clip* clip : sequence->allClips()) {
            if (!clip)
                continue;
            if (!clip->xmlClipId.empty())
                idToClip[clip->xmlClipId] = clip;
            auto nodeIt = clipNodes.find(clip);
            if (nodeIt != clipNodes.end())
                clipByNode.emplace(nodeIt->second, clip);
        }
        // The clip read from this very clipitem first: when two clipitems share an id, the id
        // alone would give both the same clip and lose the other clip's result.
        auto findClipForItem = [&](pugi::xml_node item) -> Clip* {
            auto byNode = clipByNode.find(item);
            if (byNode != clipByNode.end())
                return byNode->second;
            // The id is looked up while the item still carries the one it was read with;
            // patchClipitem() replaces it afterwards.
            auto byId = idToClip.find(item.attribute("id").value());
            return byId != idToClip.end() ? byId->second : nullptr;
        };
        auto patchTracks = [&](pugi::xml_node kindNode, size_t modelTracks, int mediaType) {
            size_t t = 0;
            for (pugi::xml_node track = kindNode.child("track"); track && t < modelTracks;
                 track = track.next_sibling("track"), ++t) {
                if (mediaType == MediaTypeAudio) {
                    setAttr(track, "currentExplodedTrackIndex", "0");
                    setAttr(track, "premiereTrackType", "Mono");
                    setAttr(track, "totalExplodedTrackCount", "1");
                }
                // k counts each clipitem, including one for which no clip is found, so the new id
                // reflects the item's place in the XML track.
                int k = 0;
                for (pugi::xml_node item = track.child("clipitem"); item;
                     item = item.next_sibling("clipitem"), ++k) {
                    Clip* clip = findClipForItem(item);
                    if (!clip)
                        continue;
                    patchClipTimes(item, clip);
                    patchClipitem(item, clip, static_cast<int>(t), k, mediaType);
                }
            }
        };
        pugi::xml_node media = node.child("media");
        patchTracks(media.child("video"), sequence->videoTracks.size(), MediaTypeVideo);
        patchTracks(media.child("audio"), sequence->audioTracks.size(), MediaTypeAudio);
    }
    currentClipIdPrefix = clipIdPrefix(0);

    // The document is written as UTF-8 whatever the input's declaration said.
    for (pugi::xml_node child = inputDoc.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_declaration)
            continue;
        if (pugi::xml_attribute encoding = child.attribute("encoding"))
            encoding.set_value("UTF-8");
        break;
    }
    return xmlSaveReplacing(inputDoc, path, "\t", pugi::format_default | pugi::format_write_bom);
}

// Writes the clip's timing into elements that exist and adds none that are missing. An item read
// with start -1, end 100 and duration 50 counts as 0 and 50; while the clip is still there, -1 and
// 100 stay. Moved to frame 300, it gets 300 and 350.
void XmlFcp7::patchClipTimes(pugi::xml_node item, const Clip* clip) {
    // A clip that did not move keeps the start and end it was read with: real exports write -1
    // there beside transitions, and the position read from the other values would move the clip.
    int32_t readStart = 0;
    int32_t readLength = 0;
    derivedPosition(clip, readStart, readLength);
    const bool unmoved = clip->start == readStart && clip->length == readLength;
    // Stricter than unmoved: a changed in or out point also makes the duration due for rewriting,
    // though start and end may stay.
    const bool untouched = unmoved && clip->in == clip->xmlIn && clip->out == clip->xmlOut;
    if (!unmoved) {
        if (pugi::xml_node n = item.child("start"))
            setText(n, std::to_string(clip->start));
        if (pugi::xml_node n = item.child("end"))
            setText(n, std::to_string(static_cast<long long>(clip->start) + clip->length));
    }
    if (pugi::xml_node n = item.child("in"))
        setText(n, std::to_string(clip->in));
    if (pugi::xml_node n = item.child("out"))
        setText(n, std::to_string(clip->out));
    // The same for the duration of a clip the engine left alone: the reader takes the length
    // of a clip without a start from it.
    pugi::xml_node n = item.child("duration");
    if (n && !untouched) {
        // Prefers the out point, then the source duration, then the length; unlike writeClipitem()
        // it does not look at the media file's frames.
        const int32_t duration = clip->out > 0 ? clip->out : (clip->sourceDuration > 0 ? clip->sourceDuration : clip->length);
        setText(n, std::to_string(duration));
    }
}

// Brings the rest of the item in line with the full rewrite: new id, fresh links, enabled state,
// audio facts and label. It does not touch the times, which patchClipTimes() handles.
void XmlFcp7::patchClipitem(pugi::xml_node item, Clip* clip, int trackIndex, int clipIndex, int mediaType) {
    const std::string letter = mediaType == MediaTypeVideo ? "V" : "A";
    setAttr(item, "id", currentClipIdPrefix + letter + std::to_string(trackIndex + 1) + "-" +
                            std::to_string(clipIndex + 1));
    removeChildren(item, "link");

    for (pugi::xml_node comments = item.child("comments"); comments;) {
        // Fetched before the element may be removed, since a removed node no longer leads
        // anywhere.
        pugi::xml_node next = comments.next_sibling("comments");
        bool blank = true;
        // A comments element goes when it holds nothing but white space; a child element of any
        // kind keeps it.
        for (pugi::xml_node child = comments.first_child(); child && blank; child = child.next_sibling()) {
            if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) {
                blank = false;
                break;
            }
            for (const char* p = child.value(); *p; ++p)
                if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                    blank = false;
        }
        if (blank)
            item.remove_child(comments);
        comments = next;
    }
    removeChildren(item, "compositemode");

    // Removed and written anew so that it stands right before the duration, wherever the input had
    // it.
    if (pugi::xml_node enabled = item.child("enabled"))
        item.remove_child(enabled);
    pugi::xml_node duration = item.child("duration");
    pugi::xml_node enabled = duration ? item.insert_child_before("enabled", duration) : item.append_child("enabled");
    setText(enabled, clip->enabled ? "TRUE" : "FALSE");

    // Matches full file blocks alone: an item that just refers to a file by id has no media
    // element inside.
    if (pugi::xml_node audio = item.child("file").child("media").child("audio")) {
        if (const MediaFile* file = mediaFileOf(clip))
            updateFileAudio(audio, file, *this);
    }

    if (mediaType == MediaTypeAudio) {
        setAttr(item, "premiereChannelType", "mono");
        pugi::xml_node sourceTrack = childOrAppend(item, "sourcetrack");
        setText(childOrAppend(sourceTrack, "mediatype"), "audio");
        const auto* audioClip = dynamic_cast<const AudioClip*>(clip);
        const int trackNumber = (audioClip && audioClip->sourceTrackIndex >= 1) ? audioClip->sourceTrackIndex : 1;
        setText(childOrAppend(sourceTrack, "trackindex"), std::to_string(trackNumber));
        // Moved to the end before links and labels are appended, which gives the same order as in
        // writeClipitem(): source track, links, labels.
        item.append_move(sourceTrack);
    }

    writeClipLinks(item, clip, trackIndex, clipIndex, mediaType);

    // The input's labels stay unless a label text of this run applies to the clip.
    const std::string label = resolvedLabel2(clip);
    if (!label.empty()) {
        removeChildren(item, "labels");
        appendText(item.append_child("labels"), "label2", label);
    }
}
