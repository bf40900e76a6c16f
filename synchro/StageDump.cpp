// Stage dumps: a JSON snapshot of the run after each engine stage. The interface watches the
// folder and reads these files, so the layout is fixed byte for byte.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroEngine.h"
#include "xml/TarveloSync.h"

namespace fs = std::filesystem;

namespace {

// Lower-case ASCII letters and digits; every run of other bytes becomes one underscore.
std::string stageFileStem(const std::string& stage)
{
    std::string out;
    // True while the last byte emitted was an underscore standing for a run, so "Rough -- Pass"
    // gives "rough_pass". An underscore in the input counts as such a byte too, and each byte of a
    // multi-byte UTF-8 character falls into the same run.
    bool inRun = false;
    for (const char ch : stage) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            inRun = false;
        } else if (!inRun) {
            out.push_back('_');
            inRun = true;
        }
    }
    // Trailing separators are dropped but a leading one stays: "#2 (final)" becomes "_2_final".
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    // An empty name, or one without a single ASCII letter or digit, has nothing left here, so a
    // fixed stem keeps the file name well formed.
    return out.empty() ? std::string("stage") : out;
}

// The counter goes in front, so two dumps of the same stage get different names as long as their
// counters differ. Counter 7 with stage "Rough Match" gives "07_rough_match.json".
std::string stageFileName(int counter, const std::string& stage)
{
    std::string number = std::to_string(counter);
    // Pads single digits to two places; 10 and above, as well as negative values, keep their plain
    // decimal form.
    if (counter >= 0 && counter <= 9)
        number.insert(number.begin(), '0');
    return number + "_" + stageFileStem(stage) + ".json";
}

// Byte by byte: the text is not decoded, so UTF-8 passes through unchanged.
void appendEscaped(std::string& out, const std::string& text)
{
    out.push_back('"');
    for (const char ch : text) {
        // The unsigned value matters for the range test below: where char is signed, UTF-8 bytes
        // from 0x80 up are negative, would count as less than 32 and would be written as escapes.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        default:
            if (c < 32) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

// Six significant digits, shortest form, like a default output stream; independent of the
// process locale (the interface sets one).
std::string formatDouble(double v)
{
    char buf[64];
    // For example 25.0 gives "25", 29.97002997 gives "29.97" and 1234567.0 gives "1.23457e+06".
    // Six digits with sign and exponent stay far below 64 characters, so the error code is not
    // examined.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    // to_chars writes no terminating null, so the string has to be built from the end pointer it
    // returns.
    return std::string(buf, res.ptr);
}

// Writes members with the layout rules: one member per line, commas between members, the
// closing brace or bracket at the member's indentation.
class JsonWriter {
public:
    // The document built so far. Every method appends to it and nothing is revised later, so the
    // order of calls is the order of the output.
    std::string text;

    // Starts a member and leaves the value to the caller, which must append one and then set
    // m_pending. The name is copied without escaping, so it has to be a plain literal with no
    // quotes or backslashes.
    void key(int indent, const char* name)
    {
        separate();
        text.append(static_cast<size_t>(indent), ' ');
        text.push_back('"');
        text += name;
        text += "\": ";
    }
    void integer(int indent, const char* name, long long v)
    {
        key(indent, name);
        text += std::to_string(v);
        m_pending = true;
    }
    void real(int indent, const char* name, double v)
    {
        key(indent, name);
        text += formatDouble(v);
        m_pending = true;
    }
    void boolean(int indent, const char* name, bool v)
    {
        key(indent, name);
        text += v ? "true" : "false";
        m_pending = true;
    }
    void string(int indent, const char* name, const std::string& v)
    {
        key(indent, name);
        appendEscaped(text, v);
        m_pending = true;
    }
    // Appends the value exactly as given. The caller supplies finished JSON, such as null or a
    // string that already carries its quotes.
    void raw(int indent, const char* name, const char* v)
    {
        key(indent, name);
        text += v;
        m_pending = true;
    }
    void openObject(int indent, const char* name)
    {
        key(indent, name);
        text += "{";
        // The first member inside a new object must not get a comma; separate() then adds just the
        // line end after the brace.
        m_pending = false;
    }
    void closeObject(int indent)
    {
        text += "\n";
        text.append(static_cast<size_t>(indent), ' ');
        text += "}";
        // The closed object is itself a member of its parent, so a following sibling needs a
        // comma. The indent must repeat the one given to openObject, since the writer keeps no
        // nesting stack.
        m_pending = true;
    }
    void openArray(int indent, const char* name)
    {
        key(indent, name);
        // The line end is written here because openElement starts directly with its indentation.
        // An array without elements therefore comes out with an empty line between its brackets.
        text += "[\n";
        m_pending = false;
    }
    // Element objects: the brace alone on a line, closed without a line end.
    void openElement(int indent, bool first)
    {
        // Commas between elements are driven by the caller's flag and not by m_pending, which only
        // serves named members.
        if (!first)
            text += ",\n";
        text.append(static_cast<size_t>(indent), ' ');
        text += "{";
        m_pending = false;
    }
    void closeElement(int indent)
    {
        text += "\n";
        text.append(static_cast<size_t>(indent), ' ');
        text += "}";
        // Stays false because the next openElement writes its own comma; closeArray sets the flag
        // again once the whole array counts as a member.
        m_pending = false;
    }
    void closeArray(int indent)
    {
        text += "\n";
        text.append(static_cast<size_t>(indent), ' ');
        text += "]";
        m_pending = true;
    }
    void openTop()
    {
        text += "{";
        m_pending = false;
    }
    void closeTop() { text += "\n}\n"; }

private:
    // A member line is always preceded by the end of the previous line (with its comma).
    void separate()
    {
        // The comma is delayed until another member really follows, so the last member of an
        // object ends without one.
        if (m_pending)
            text += ",";
        text += "\n";
        m_pending = false;
    }

    bool m_pending = false; // a member was written and needs a comma before the next one
};

void writeClip(JsonWriter& w, const Clip& clip, int sequenceIndex, const char* kind, int trackIndex,
               int clipIndex)
{
    // A clip may lack a link, and a link may lack a file; both cases end as null here and are
    // written below as empty strings and an id of -1.
    const MediaFile* file = clip.mediaLink ? clip.mediaLink->mediaFile : nullptr;
    // The runtime type, not the kind argument, decides whether the audio members carry numbers or
    // null.
    const AudioClip* audio = dynamic_cast<const AudioClip*>(&clip);
    constexpr int I = 10;
    w.integer(I, "sequence_index", sequenceIndex);
    // raw() adds no quotes, so they are part of these literals. Only the first letter of kind is
    // looked at.
    w.raw(I, "kind", kind[0] == 'v' ? "\"video\"" : "\"audio\"");
    // This is the position counted while walking the tracks, whereas track_hint below is the value
    // stored in the clip itself.
    w.integer(I, "track_index", trackIndex);
    w.integer(I, "clip_index", clipIndex);
    w.integer(I, "clip_object_id", clip.id);
    w.string(I, "name", clip.name);
    w.string(I, "original_clip_id", clip.xmlClipId);
    w.string(I, "masterclipid", clip.masterClipId);
    w.integer(I, "track_hint", clip.trackIndex);
    w.integer(I, "start", clip.start);
    // End is exclusive: start 100 with length 50 gives 150. One operand is widened first so the
    // addition is done in long long.
    w.integer(I, "end", static_cast<long long>(clip.start) + clip.length);
    w.integer(I, "duration", clip.length);
    w.integer(I, "sourceDuration", clip.sourceDuration);
    w.integer(I, "in", clip.in);
    w.integer(I, "out", clip.out);
    w.boolean(I, "enabled", clip.enabled);
    w.integer(I, "linkedClipId", clip.linkedClipId);
    w.string(I, "file_path", file ? file->path : std::string());
    w.string(I, "file_name", file ? file->fileName : std::string());
    w.integer(I, "file_object_id", file ? static_cast<long long>(file->id) : -1LL);
    if (audio) {
        w.integer(I, "source_track_index", audio->sourceTrackIndex);
        w.integer(I, "source_channels", audio->sourceChannels);
        w.integer(I, "channel_offset", audio->channelOffset);
    } else {
        // The keys are written for other clips as well, so each clip object has the same members
        // in the same order.
        w.raw(I, "source_track_index", "null");
        w.raw(I, "source_channels", "null");
        w.raw(I, "channel_offset", "null");
    }
}

// A template because the video and audio lists may have different element types; a track only
// needs to be testable like a pointer and to hold clips usable as Clip pointers. The caller owns
// the first flag, so one JSON array can be filled by several calls.
template <typename TrackList>
void writeTrackClips(JsonWriter& w, const TrackList& tracks, int sequenceIndex, const char* kind, bool& first)
{
    int trackIndex = 0;
    for (const auto& track : tracks) {
        // Counted before the null check, so numbers start at 1 and an empty slot still uses one:
        // tracks A, null, B are reported as 1 and 3. Clips below follow the same rule.
        ++trackIndex;
        if (!track)
            continue;
        int clipIndex = 0;
        for (const Clip* clip : track->clips) {
            ++clipIndex;
            if (!clip)
                continue;
            w.openElement(8, first);
            // Cleared only when an element was really opened, so skipped tracks or clips cannot
            // cause a leading comma.
            first = false;
            writeClip(w, *clip, sequenceIndex, kind, trackIndex, clipIndex);
            w.closeElement(8);
        }
    }
}

void writeSequence(JsonWriter& w, const Sequence& sequence, int sequenceIndex)
{
    constexpr int I = 6;
    w.integer(I, "sequence_index", sequenceIndex);
    w.string(I, "name", sequence.name);
    w.integer(I, "durationFrames", sequence.duration);
    w.real(I, "fps", sequence.fps);
    // The list size includes null slots, so the count can exceed the number of tracks that have
    // clips in the array below.
    w.integer(I, "videoTrackCount", static_cast<long long>(sequence.videoTracks.size()));
    w.integer(I, "audioTrackCount", static_cast<long long>(sequence.audioTracks.size()));
    w.openArray(I, "clips");
    // Shared by both calls: the first audio clip gets a comma if any video clip came before it.
    // Track numbers restart at 1 for audio, so a clip's kind is needed to identify its track.
    bool first = true;
    writeTrackClips(w, sequence.videoTracks, sequenceIndex, "video", first);
    writeTrackClips(w, sequence.audioTracks, sequenceIndex, "audio", first);
    w.closeArray(I);
}

// Builds the whole document in memory from the engine's current state without changing it. The
// member order and the indents of 2, 4, 6, 8 and 10 are part of the layout, so a new or moved line
// here changes what readers receive.
std::string stageDumpText(const SynchroEngine& host, const std::string& stage, int stageIndex)
{
    JsonWriter w;
    w.openTop();
    // The name as passed in, escaped but not reduced to the form used in the file name.
    w.string(2, "stage", stage);
    w.integer(2, "stage_index", stageIndex);
    w.integer(2, "qualityLevel", host.settings.qualityLevel);

    w.openObject(2, "settings");
    w.integer(4, "placeOrder", host.settings.placeOrder);

    const SynchroFormerSettings& f = host.formerSettings;
    w.openObject(4, "former");
    w.integer(6, "fftSize", f.fftSize);
    w.integer(6, "fftHalfSize", f.fftHalfSize);
    w.integer(6, "targetSampleRate", f.targetSampleRate);
    w.integer(6, "logBinCount", f.logBinCount);
    w.integer(6, "freqLow", f.freqLow);
    w.integer(6, "freqHigh", f.freqHigh);
    w.real(6, "muteThreshold", f.muteThreshold);
    w.integer(6, "hopSize", f.hopSize);
    w.closeObject(4);

    const MatcherSettings& m = host.matcherSettings;
    w.openObject(4, "matcher");
    w.integer(6, "scanHopSize", m.scanHopSize);
    w.integer(6, "compareBinCount", m.compareBinCount);
    w.integer(6, "maxSearchRounds", m.maxSearchRounds);
    w.integer(6, "roughWindowSize", m.roughWindowSize);
    w.integer(6, "refineWindowSize", m.refineWindowSize);
    w.integer(6, "matchSearchRange", m.matchSearchRange);
    w.real(6, "roughMatchThreshold", m.roughMatchThreshold);
    w.integer(6, "maxRoughPasses", m.maxRoughPasses);
    w.real(6, "matchScoreTierHigh", m.matchScoreTierHigh);
    w.real(6, "matchScoreTierLow", m.matchScoreTierLow);
    w.real(6, "muteDetectionThresh", m.muteDetectionThresh);
    w.integer(6, "refineSearchRange", m.refineSearchRange);
    w.integer(6, "refineSubdivisions", m.refineSubdivisions);
    w.integer(6, "maxRefinePasses", m.maxRefinePasses);
    w.integer(6, "roughStrideCoarse", m.roughStrideCoarse);
    w.integer(6, "roughStrideFine", m.roughStrideFine);
    w.integer(6, "maxPairsPerRound", m.maxPairsPerRound);
    w.real(6, "refineMatchThreshold", m.refineMatchThreshold);
    w.real(6, "minViableMatchScore", m.minViableMatchScore);
    w.integer(6, "maxRefineDistance", m.maxRefineDistance);
    w.integer(6, "maxSyncAttempts", m.maxSyncAttempts);
    w.integer(6, "maxTotalComparisons", m.maxTotalComparisons);
    w.real(6, "finalGradeThreshold", m.finalGradeThreshold);
    w.real(6, "minRoughScore", m.minRoughScore);
    w.real(6, "minRefineScore", m.minRefineScore);
    w.boolean(6, "prioritizeCoverage", m.prioritizeCoverage);
    w.closeObject(4);

    w.openObject(4, "placer");
    w.integer(6, "paddingSamples", host.placerSettings.paddingMs);
    w.closeObject(4);
    w.closeObject(2);

    w.integer(2, "caches", static_cast<long long>(host.caches.size()));
    w.integer(2, "synchroClips", static_cast<long long>(host.synchroClips.size()));
    w.integer(2, "collapsedSourceLinks", static_cast<long long>(host.collapsedSourceLinks.size()));
    w.integer(2, "longCollapsedSourceLinks", static_cast<long long>(host.longCollapsedSourceLinks.size()));
    w.integer(2, "departedUnionLinks", static_cast<long long>(host.departedUnionLinks.size()));

    w.openArray(2, "sequences");
    // Without a project the sequences array is still written, just empty, so the key is present in
    // each dump.
    if (host.project) {
        bool first = true;
        int sequenceIndex = 0;
        for (const auto& sequence : host.project->sequences) {
            ++sequenceIndex;
            if (!sequence)
                continue;
            w.openElement(4, first);
            first = false;
            writeSequence(w, *sequence, sequenceIndex);
            w.closeElement(4);
        }
    }
    w.closeArray(2);
    w.closeTop();
    // w.text is a member of a local and not a local itself, so a plain return would copy the whole
    // text.
    return std::move(w.text);
}

} // namespace

// Failures of the file operations are logged and end the dump; they are not reported to the
// caller. An empty folder setting turns dumps off and leaves the counter alone.
void SynchroEngine::dumpStageState(const std::string& stage)
{
    if (settings.stageDumpDir.empty())
        return;
    std::error_code ec;
    const fs::path folder(settings.stageDumpDir);
    // An existing folder is not an error here; missing parent folders are created too.
    fs::create_directories(folder, ec);
    if (ec) {
        Log::warn("[STAGE-DUMP] cannot create folder %s: %s", settings.stageDumpDir.c_str(), ec.message().c_str());
        return;
    }
    // The same value goes into the file name and into stage_index, so the two agree.
    const int index = stageCounter;
    const fs::path target = folder / stageFileName(index, stage);
    // Advanced before writing, so a dump that fails later leaves a gap in the numbers, while a
    // folder that cannot be created uses none.
    ++stageCounter;

    // Written beside the target and renamed, so a reader watching the folder never sees a
    // half-written file.
    fs::path temp = target;
    // Appended to the full name, as in "03_rough_match.json.tmp", so the temporary file sits in
    // the same folder and the rename does not cross file systems.
    temp += ".tmp";
    const std::string text = stageDumpText(*this, stage, index);
    {
        // Binary mode keeps each line end a single byte on Windows too, which the fixed layout
        // depends on.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            Log::warn("[STAGE-DUMP] Failed to open output for stage '%s'", stage.c_str());
            return;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a full disk may show up only now; the stream is therefore
        // tested after the close. The file must also be closed before it is removed or renamed on
        // Windows.
        out.close();
        if (!out) {
            Log::warn("[STAGE-DUMP] Failed to write output for stage '%s'", stage.c_str());
            fs::remove(temp, ec);
            return;
        }
    }
    // Replaces a file of the same name, such as one left by an earlier run with the same counter
    // and stage.
    fs::rename(temp, target, ec);
    if (ec) {
        Log::warn("[STAGE-DUMP] cannot replace %s: %s", target.string().c_str(), ec.message().c_str());
        std::error_code ignored;
        fs::remove(temp, ignored);
    }
}
