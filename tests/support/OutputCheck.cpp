/*
 * Reads the input and output timelines into two projects and collects each deviation as a line of
 * text, so one run can show several problems. The track, raw time and clip id checks need the
 * output alone and come first. Clip counts per key are compared last, and only if the input could
 * be read too. An output that cannot be read ends the check at once.
 */
#include "tests/support/OutputCheck.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <pugixml.hpp>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "xml/XmlFcp7.h"

namespace tarvelo::test {

namespace {

// Media type, media path (or clip name), source channel (1 for video): a stereo source written
// as two mono clip items counts once per channel, so a lost channel shows.
using ClipKey = std::tuple<int, std::string, int>;

std::string mediaTypeText(int type) {
  return type == MediaTypeAudio ? "audio" : type == MediaTypeVideo ? "video" : "none";
}

// Clips with media are told apart by path, so a changed clip name makes no difference; without
// media the name stands in, behind a prefix that sets it apart from a path. A source index of 0 or
// less counts as channel 1, so 0 in one file and 1 in the other give the same key.
ClipKey keyOf(const Clip* c) {
  const auto* audio = dynamic_cast<const AudioClip*>(c);
  const int channel = audio ? std::max(1, audio->sourceTrackIndex) : 1;
  if (c->mediaLink && c->mediaLink->mediaFile)
    return {c->mediaType, c->mediaLink->mediaFile->path, channel};
  return {c->mediaType, "(no media) " + c->name, channel};
}

// The channel is named only above 1: "audio a.wav" is channel 1, "audio a.wav channel 2" the next.
std::string keyText(const ClipKey& k) {
  const int channel = std::get<2>(k);
  return mediaTypeText(std::get<0>(k)) + " " + std::get<1>(k) +
         (channel > 1 ? " channel " + std::to_string(channel) : std::string());
}

// After true the project has at least one sequence, which the caller relies on when it takes
// sequences.front() without a test of its own.
bool readTimeline(const std::string& path, Project& project, std::vector<std::string>& problems) {
  XmlFcp7 reader(&project);
  if (!reader.read(path)) {
    problems.push_back("cannot read " + path);
    return false;
  }
  if (project.sequences.empty()) {
    problems.push_back("no sequence in " + path);
    return false;
  }
  return true;
}

std::map<ClipKey, int> countClips(const Sequence& s) {
  std::map<ClipKey, int> out;
  for (const Clip* c : s.allClips())
    if (c)
      ++out[keyOf(c)];
  return out;
}

// Takes one optional sign and digits, with blanks around them: " -12 " passes, while "12.5",
// "12.0", "+" and empty text fail. Null counts as empty. The lambdas take unsigned char because
// isspace and isdigit are undefined for negative char values.
bool wholeNumber(const char* text) {
  std::string t(text ? text : "");
  const auto notSpace = [](unsigned char ch) { return !std::isspace(ch); };
  t.erase(t.begin(), std::find_if(t.begin(), t.end(), notSpace));
  t.erase(std::find_if(t.rbegin(), t.rend(), notSpace).base(), t.end());
  if (!t.empty() && (t[0] == '-' || t[0] == '+'))
    t.erase(0, 1);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char ch) { return std::isdigit(ch); });
}

// A sequence directly below the root wins over one inside a project. In pugixml a missing child is
// an empty node whose own children are empty too, so neither this chain nor the loops in
// checkRawTimes need null tests.
pugi::xml_node firstSequence(const pugi::xml_document& doc) {
  pugi::xml_node root = doc.child("xmeml");
  if (pugi::xml_node s = root.child("sequence"))
    return s;
  return root.child("project").child("children").child("sequence");
}

// Raw times of the written clipitems: the reader keeps only integers, so a fraction shows here.
void checkRawTimes(const std::string& path, std::vector<std::string>& problems) {
  pugi::xml_document doc;
  if (!doc.load_file(path.c_str()))
    return;  // reported by the reader
  pugi::xml_node media = firstSequence(doc).child("media");
  for (const char* kind : {"video", "audio"}) {
    for (pugi::xml_node track : media.child(kind).children("track")) {
      for (pugi::xml_node item : track.children("clipitem")) {
        for (const char* field : {"start", "end"}) {
          pugi::xml_node n = item.child(field);
          // A missing start or end is passed over, but one that is present and empty is reported.
          if (n && !wholeNumber(n.child_value()))
            problems.push_back(std::string(kind) + " clipitem " + item.attribute("id").value() + " \"" +
                               item.child_value("name") + "\": " + field + " \"" + n.child_value() +
                               "\" is not a whole frame");
        }
      }
    }
  }
}

void checkTrack(const Track& track, const char* kind, const std::string& syncedLabel, OutputCheckReport& r) {
  std::vector<const Clip*> clips;
  for (const Clip* c : track.clips)
    if (c)
      clips.push_back(c);
  // Once sorted by start, comparing neighbours is enough to notice an overlap: if a clip runs into
  // any later one, it also runs into the next. Not each overlapping pair gets a line, though: with
  // [0, 100), [10, 20) and [50, 60) only the first two are reported.
  std::stable_sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
  const std::string where = std::string(kind) + " track " + std::to_string(track.index + 1);
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip* c = clips[i];
    if (!syncedLabel.empty() && c->label2 == syncedLabel)
      ++r.syncedClips;
    if (c->xmlStart < 0)
      r.problems.push_back(where + ": \"" + c->name + "\" starts at " + std::to_string(c->xmlStart));
    if (c->length <= 0)
      r.problems.push_back(where + ": \"" + c->name + "\" has length " + std::to_string(c->length));
    if (i > 0) {
      const Clip* p = clips[i - 1];
      // The end is exclusive: a clip at 0 with length 25 may be followed by one at 25, but one at
      // 24 overlaps. The sum is made in 64 bits so that a large start plus length does not
      // overflow.
      const int64_t pEnd = int64_t(p->start) + p->length;
      if (pEnd > c->start)
        r.problems.push_back(where + ": \"" + p->name + "\" [" + std::to_string(p->start) + ", " +
                             std::to_string(pEnd) + ") overlaps \"" + c->name + "\" at " + std::to_string(c->start));
    }
  }
}

}  // namespace

std::string OutputCheckReport::text() const {
  std::ostringstream out;
  for (const std::string& p : problems)
    out << "  " << p << "\n";
  // The input count stays 0 when either file could not be read, because it is summed during the
  // comparison. No newline follows this last line.
  out << "  (" << inputClips << " input clips, " << outputClips << " output clips, " << syncedClips << " synced, "
      << tracks << " tracks)";
  return out.str();
}

OutputCheckReport checkSyncOutput(const std::string& inputPath, const std::string& outputPath,
                                  const OutputCheckOptions& options) {
  OutputCheckReport r;
  Project input;
  Project output;
  // A failure here is only noted, so that the output still gets the checks that do not need the
  // input.
  const bool inOk = readTimeline(inputPath, input, r.problems);
  if (!readTimeline(outputPath, output, r.problems))
    return r;
  const Sequence& out = *output.sequences.front();
  r.tracks = int(out.videoTracks.size() + out.audioTracks.size());
  for (const auto& t : out.videoTracks)
    checkTrack(*t, "video", options.syncedLabel, r);
  for (const auto& t : out.audioTracks)
    checkTrack(*t, "audio", options.syncedLabel, r);
  checkRawTimes(outputPath, r.problems);

  std::set<std::string> ids;
  for (const Clip* c : out.allClips()) {
    if (!c)
      continue;
    ++r.outputClips;
    // insert reports false for an id already in the set, so an id used three times gives two
    // lines. Clips without an id are left out, or they would all count as duplicates of each
    // other.
    if (!c->xmlClipId.empty() && !ids.insert(c->xmlClipId).second)
      r.problems.push_back("clip id " + c->xmlClipId + " appears twice");
  }
  if (!inOk)
    return r;
  // Comparing counts instead of positions lets the sync move clips freely. If a stereo source is
  // used twice as mono pairs, channels 1 and 2 each have 2 in the input; losing one right side
  // shows as 2 against 1 for channel 2.
  const std::map<ClipKey, int> want = countClips(*input.sequences.front());
  const std::map<ClipKey, int> got = countClips(out);
  for (const auto& [key, n] : want) {
    r.inputClips += n;
    auto it = got.find(key);
    const int have = it == got.end() ? 0 : it->second;
    if (have != n)
      r.problems.push_back(keyText(key) + ": " + std::to_string(n) + " clip(s) in the input, " +
                           std::to_string(have) + " in the output");
  }
  // Keys found in both maps were compared above, so this pass adds only those the input lacks and
  // no difference is reported twice.
  for (const auto& [key, n] : got)
    if (!want.count(key))
      r.problems.push_back(keyText(key) + ": " + std::to_string(n) + " clip(s) in the output, none in the input");
  return r;
}

}  // namespace tarvelo::test
