// Real xmeml exports through the default engine: every media file they name is replaced by a
// generated stand-in of the same kind and length, the timeline is synced by TarveloSync::run
// at quality 4, and the written file must hold every clip item and nested sequence of the
// export.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include <pugixml.hpp>

#include "model/AVUtils.h"
#include "tests/support/OutputCheck.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/TarveloSync.h"

namespace {

namespace ts = tarvelo::test;

// The defaults stand for whatever a file block leaves out: two channels and one second.
struct StandIn {
    bool video = false;
    bool audio = false;
    int channels = 2;
    double seconds = 1.0;
};

std::string baseName(const std::string& path)
{
    // Either slash ends a folder name, so a path written on Windows or on a Mac gives just its
    // last part; a path without one is returned whole.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Points every full file block of the document at a stand-in in dir; returns what to make.
std::map<std::string, StandIn> redirectMedia(pugi::xml_document& doc, const ts::TempDir& dir)
{
    std::map<std::string, StandIn> out;
    // Blocks without a pathurl, such as repeated references that carry only an id, are left as
    // they are.
    for (const pugi::xpath_node& n : doc.select_nodes("//file[pathurl]")) {
        pugi::xml_node file = n.node();
        const std::string path = dir.file(baseName(AV::pathUrlToLocal(file.child_value("pathurl"))));
        file.child("pathurl").text().set(AV::localToPathUrl(path).c_str());
        StandIn s;
        pugi::xml_node media = file.child("media");
        s.video = bool(media.child("video"));
        s.audio = bool(media.child("audio"));
        // A missing node reads as 0 here, which leaves the default channel count in place.
        if (const int ch = media.child("audio").child("channelcount").text().as_int(0); ch > 0)
            s.channels = ch;
        const double timebase = file.child("rate").child("timebase").text().as_double(25.0);
        const int frames = file.child("duration").text().as_int(0);
        // A length of 100 frames at timebase 25 gives 4 seconds; a length of 0 or 1 frame, as a
        // still may have, keeps the default second.
        if (frames > 1 && timebase > 0.0)
            s.seconds = frames / timebase;
        // When two blocks end in the same base name they share one path, and emplace keeps the
        // description taken from the first.
        out.emplace(path, s);
    }
    return out;
}

// Sound of one event heard from a different moment by every file, so that the sync moves
// clips; pictures are small MPEG-4 frames (stills become one-second movies).
bool makeStandIns(const std::map<std::string, StandIn>& files, std::string* error)
{
    // Files are visited in path order, so offsets and seeds are the same for the same set of
    // paths: the third file gets offset 3.0 s and seed 3.
    double at = 0.0;
    uint64_t seed = 1;
    for (const auto& [path, s] : files) {
        ts::RecorderSpec r;
        r.offsetSec = at;
        r.durationSec = s.seconds;
        r.sampleRate = 48000;
        r.channels = s.channels;
        r.noiseSeed = seed++;
        at += 1.5;
        if (s.video) {
            ts::MediaSpec m;
            m.format = "mov";
            m.videoCodec = ts::VideoCodec::Mpeg4;
            if (s.audio) {
                m.audioCodec = ts::AudioCodec::PcmS16le;
                if (!ts::encodeRecording(path, r, m, error))
                    return false;
            } else {
                m.audioCodec = ts::AudioCodec::None;
                // With no sound to encode, the recorder spec is not passed on, so the length has
                // to be set on the media spec itself.
                m.videoDurationSec = s.seconds;
                if (!ts::encodeMedia(path, m, error))
                    return false;
            }
        } else {
            // Reached by every entry without video: the content is WAV whatever extension the path
            // carries.
            ts::WavSpec w;
            w.sampleRate = r.sampleRate;
            w.channels = r.channels;
            if (!ts::writeRecordingWav(path, r, w, error))
                return false;
        }
    }
    return true;
}

size_t count(const pugi::xml_document& doc, const char* xpath)
{
    return doc.select_nodes(xpath).size();
}

} // namespace

// Runs each export in a folder of its own, and compares element counts between the redirected
// input held in memory and the written output. Redirecting changes only pathurl texts, so the
// input's counts are still those of the export.
TEST(E2eRealExports, SyncKeepsEveryClipItemAndNestedSequence)
{
    if (!ts::hasEncoder(ts::VideoCodec::Mpeg4))
        GTEST_SKIP() << "no MPEG-4 encoder";
    for (const char* name : {"xmeml_resolve_export.xml", "xmeml_premiere_otio_example.xml"}) {
        SCOPED_TRACE(name);
        TarveloSync::clearCancel();
        ts::TempDir dir("e2e_real");
        const char* oldCache = std::getenv("TARVELO_CACHE_DIR");
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        const std::string savedCache = oldCache ? oldCache : "";
        ::setenv("TARVELO_CACHE_DIR", dir.file("cache").c_str(), 1);

        pugi::xml_document input;
        ASSERT_TRUE(xmltest::loadFull(input, xmltest::timelinePath(name)));
        std::string error;
        ASSERT_TRUE(makeStandIns(redirectMedia(input, dir), &error)) << error;
        const std::string inputPath = dir.file(name);
        ASSERT_TRUE(input.save_file(inputPath.c_str()));

        TarveloSyncRequest request;
        request.inputPath = inputPath;
        request.outputPath = dir.file("synced.xml");
        request.engine = 4;
        request.quality = 4;
        request.usePeakCache = false;
        const TarveloSyncResult result = TarveloSync::run(request);
        // The variable is put back before the result is asserted, because a failed ASSERT leaves
        // the test at once and would skip the restore.
        if (oldCache)
            ::setenv("TARVELO_CACHE_DIR", savedCache.c_str(), 1);
        else
            ::unsetenv("TARVELO_CACHE_DIR");
        ASSERT_TRUE(result.success) << result.message;

        pugi::xml_document output;
        ASSERT_TRUE(xmltest::loadFull(output, request.outputPath));
        // Sequences with a media child are counted separately, so a nested sequence that survives
        // only as an empty element still fails the comparison.
        for (const char* xpath : {"//clipitem", "//clipitem/sequence", "//clipitem/sequence[media]",
                                  "//clipitem/sequence//clipitem", "//generatoritem"})
            EXPECT_EQ(count(output, xpath), count(input, xpath)) << xpath;
        const auto report = ts::checkSyncOutput(inputPath, request.outputPath);
        EXPECT_TRUE(report.ok()) << report.text();
    }
}
