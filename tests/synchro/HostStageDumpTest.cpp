/*
 * Checks the JSON snapshot that SynchroEngine::dumpStageState writes for a named stage: its
 * content, its file name and what happens when writing fails. Most tests point stageDumpDir into a
 * temp folder, call the dump and read the result back from disk. The file name is made from
 * host.stageCounter and the stage name, and a dump moves the counter on, so the order of calls
 * decides the numbers. SmallProject supplies awkward content for an exact comparison with a golden
 * file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "classic/SynchroClip.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/TempDir.h"
#include "tests/synchro/FpTestUtil.h"
#include "xml/TarveloSync.h"

namespace fs = std::filesystem;
using fptest::folderEntries;
using fptest::readText;
using tarvelo::test::TempDir;

namespace {

// getline drops the line feeds and gives no extra entry for a final one, so texts with and without
// a closing line feed split into the same lines. That is why the golden test also compares the
// whole texts.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The project owns the clip and the track only points to it. Pushing straight into the list keeps
// clips and null entries in exactly the order of the calls, on which the golden file depends.
Clip* addClip(Project& project, Track* track, MediaType type)
{
    Clip* clip = project.addClip(Clip::create(type));
    track->clips.push_back(clip);
    return clip;
}

void setTimes(Clip* c, int start, int length, int sourceDuration, int in, int out)
{
    c->start = start;
    c->length = length;
    c->sourceDuration = sourceDuration;
    c->in = in;
    c->out = out;
}

// The small project of the hand-made golden file: null sequence, track and clip entries,
// a video clip on an audio track, a link without a media file, and names that need escaping.
struct SmallProject {
    Project project;
    // Owned here because the project did not create it. c4 keeps a raw pointer to it, so this
    // struct must outlive the dump.
    std::unique_ptr<MediaLink> bareLink = std::make_unique<MediaLink>(nullptr);

    SmallProject()
    {
        MediaFile* cam = project.addMediaFile("/media/day 1/cam.mov");
        // Ids are set by hand, so the golden file does not depend on how the project hands them
        // out.
        cam->id = 7;
        MediaFile* wav = project.addMediaFile("/media/Caf\xC3\xA9.wav");
        wav->id = 8;

        Sequence* seq = project.addSequence("Interview \"A\"");
        // About 23.976, with no finite decimal form, so the dump's rounding of numbers shows in
        // the golden file.
        seq->fps = 24000.0 / 1001.0;
        seq->duration = 1234;
        VideoTrack* v1 = seq->addVideoTrack();
        seq->videoTracks.push_back(nullptr);
        AudioTrack* a1 = seq->addAudioTrack();
        AudioTrack* a2 = seq->addAudioTrack();

        Clip* c1 = addClip(project, v1, MediaTypeVideo);
        c1->id = 101;
        c1->name = "Take\t1 \"best\"";
        c1->xmlClipId = "clipitem-1";
        // A backslash and a control character, both of which must be escaped in a JSON string.
        c1->masterClipId = std::string("mc\\1") + '\x01';
        c1->trackIndex = 0;
        setTimes(c1, 10, 48, 200, 5, 53);
        v1->clips.push_back(nullptr);
        Clip* c2 = addClip(project, v1, MediaTypeVideo);
        c2->id = 102;
        c2->name = "Caf\xC3\xA9 cam";
        c2->xmlClipId = "clip\n2";
        c2->masterClipId = "masterclip-2";
        c2->trackIndex = 0;
        c2->enabled = false;
        c2->linkedClipId = 103;
        c2->mediaLink = project.linkForFile(cam);
        setTimes(c2, 100, 200, 1000, 0, 200);

        auto* c3 = static_cast<AudioClip*>(addClip(project, a1, MediaTypeAudio));
        c3->id = 103;
        c3->name = "Caf\xC3\xA9.wav";
        c3->xmlClipId = "clipitem-3";
        c3->masterClipId = "masterclip-2";
        c3->trackIndex = 0;
        c3->linkedClipId = 102;
        c3->mediaLink = project.linkForFile(wav);
        c3->sourceTrackIndex = 2;
        c3->sourceChannels = 1;
        c3->channelOffset = 1;
        setTimes(c3, -5, 300, 48000, 12, 312);

        // Counts as audio by its track only: the source keys stay null.
        Clip* c4 = addClip(project, a2, MediaTypeVideo);
        c4->id = 104;
        c4->name = "back\\slash";
        c4->trackIndex = 1;
        c4->mediaLink = bareLink.get();

        project.sequences.push_back(nullptr);
        Sequence* empty = project.addSequence("Empty");
        empty->fps = 25.0;
        empty->duration = 0;
    }
};

TEST(HostStageDump, SmallProjectMatchesGoldenFile)
{
    TempDir dir("host_dump");
    ASSERT_TRUE(dir.ok());
    SmallProject p;
    SynchroSettings settings;
    settings.qualityLevel = 4;
    settings.placeOrder = 2;
    settings.stageDumpDir = dir.file("dumps");
    SynchroEngine host(settings, &p.project);
    // Set after construction, because the constructor fills in 0.67 for level 4 and would
    // overwrite it.
    host.matcherSettings.roughMatchThreshold = 0.675f;
    Sequence* seq = p.project.sequences[0].get();
    host.synchroClips.push_back(std::make_unique<SynchroClip>(seq->videoTracks[0]->clips[0]));
    host.synchroClips.push_back(std::make_unique<SynchroClip>(seq->audioTracks[0]->clips[0]));
    host.collapsedSourceLinks.insert(p.project.mediaLinks[0].get());

    host.dumpStageState("Fix Clips: Order!");

    // Letters become lower case, the colon and space together become one underscore, and the
    // closing exclamation mark leaves nothing behind.
    const fs::path written = fs::path(settings.stageDumpDir) / "00_fix_clips_order.json";
    ASSERT_TRUE(fs::exists(written));
    const std::string got = readText(written);
    const std::string want = readText(fs::path(TARVELO_TEST_DATA_DIR) / "stage_dump_small.json");
    // readText returns an empty string for a file it cannot read, so this keeps an unreadable
    // golden file from looking like a difference in content.
    ASSERT_FALSE(want.empty());
    // Compared line by line first, so that the first difference is reported with its line number.
    // The loop ends with the shorter text; the size check after it covers the rest.
    const std::vector<std::string> gotLines = splitLines(got), wantLines = splitLines(want);
    for (size_t i = 0; i < std::min(gotLines.size(), wantLines.size()); ++i)
        ASSERT_EQ(gotLines[i], wantLines[i]) << "line " << i + 1;
    EXPECT_EQ(gotLines.size(), wantLines.size());
    EXPECT_EQ(got, want); // line ends and the final line feed too
    EXPECT_EQ(host.stageCounter, 1);
    // Only the final file is left: the temporary one was renamed.
    EXPECT_EQ(folderEntries(settings.stageDumpDir), std::vector<std::string>{"00_fix_clips_order.json"});
}

TEST(HostStageDump, ProjectWithoutSequencesHasEmptyLineInArray)
{
    TempDir dir("host_dump");
    Project project;
    SynchroSettings settings;
    settings.stageDumpDir = dir.file("d");
    SynchroEngine host(settings, &project);
    host.dumpStageState("pmr_initial");
    const std::string text = readText(fs::path(settings.stageDumpDir) / "00_pmr_initial.json");
    EXPECT_NE(text.find("  \"departedUnionLinks\": 0,\n  \"sequences\": [\n\n  ]\n}\n"), std::string::npos)
        << text;
    // rfind from position 0 can match only at the start, so a result of 0 means that the text
    // begins with these lines.
    EXPECT_EQ(text.rfind("{\n  \"stage\": \"pmr_initial\",\n  \"stage_index\": 0,\n", 0), 0u);
}

TEST(HostStageDump, NoFolderMeansNoFileAndNoCount)
{
    Project project;
    SynchroSettings settings;
    settings.stageDumpDir.clear();
    SynchroEngine host(settings, &project);
    host.dumpStageState("pmr_initial");
    EXPECT_EQ(host.stageCounter, 0);
}

TEST(HostStageDump, FileNamesFromCounterAndStage)
{
    struct Case {
        int counter;
        const char* stage;
        const char* file;
    };
    // The number has at least two digits and grows past 99. In the name with an accent, the two
    // bytes of the letter and the space after it form one run, which gives caf_pass. A name with
    // no letter or digit, or an empty one, becomes stage.
    const Case cases[] = {
        {0, "pmr_initial", "00_pmr_initial.json"},
        {11, "Fix Clips: Order!", "11_fix_clips_order.json"},
        {9, "__", "09_stage.json"},
        {10, "?!", "10_stage.json"},
        {100, "  Audio Sync 2 ", "100__audio_sync_2.json"}, // a leading run is one underscore too
        {3, "Caf\xC3\xA9 pass", "03_caf_pass.json"},
        {4, "", "04_stage.json"},
    };
    for (const Case& c : cases) {
        TempDir dir("host_dump_names");
        Project project;
        SynchroSettings settings;
        settings.stageDumpDir = dir.file("a/b");
        SynchroEngine host(settings, &project);
        host.stageCounter = c.counter;
        host.dumpStageState(c.stage);
        EXPECT_EQ(folderEntries(settings.stageDumpDir), std::vector<std::string>{c.file}) << c.stage;
        EXPECT_EQ(host.stageCounter, c.counter + 1);
        // The stage key keeps the name as passed in.
        const std::string text = readText(fs::path(settings.stageDumpDir) / c.file);
        EXPECT_NE(text.find("\"stage_index\": " + std::to_string(c.counter) + ",\n"), std::string::npos);
    }
}

TEST(HostStageDump, NumbersRiseAndSameNumberIsReplaced)
{
    TempDir dir("host_dump_seq");
    Project project;
    SynchroSettings settings;
    settings.stageDumpDir = dir.file("d");
    SynchroEngine host(settings, &project);
    // The stage name is the same each time, so only the number keeps the files apart. Two digits
    // put 09 before 10 in the sorted list.
    for (int i = 0; i < 11; ++i)
        host.dumpStageState("s");
    const std::vector<std::string> names = folderEntries(settings.stageDumpDir);
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names[9], "09_s.json");
    EXPECT_EQ(names[10], "10_s.json");

    // A second run over the same folder overwrites the file of the same number.
    project.addSequence("Later");
    // Going back to 0 acts as a new run over the same folder. The sequence added above tells the
    // new content from the old.
    host.stageCounter = 0;
    host.dumpStageState("s");
    EXPECT_NE(readText(fs::path(settings.stageDumpDir) / "00_s.json").find("\"Later\""), std::string::npos);
    EXPECT_EQ(folderEntries(settings.stageDumpDir).size(), 11u);
}

// The two failures treat the counter differently: without a folder it stays at 0, while a file
// that cannot be opened uses up its number, so the next dump is 01.
TEST(HostStageDump, FailuresAreLoggedAndTheRunGoesOn)
{
    TempDir dir("host_dump_fail");
    Project project;
    SynchroSettings settings;
    // A regular file where the folder should be: the folder cannot be created.
    const std::string blocker = dir.file("blocker");
    { std::ofstream(blocker) << "x"; }
    settings.stageDumpDir = blocker + "/dumps";
    SynchroEngine host(settings, &project);
    {
        fptest::LogCapture log;
        host.dumpStageState("one");
        EXPECT_TRUE(log.contains("[STAGE-DUMP] ")) << "folder failure is reported";
    }
    EXPECT_EQ(host.stageCounter, 0);

    // A folder in the way of the file: it cannot be opened, the number stays used.
    settings.stageDumpDir = dir.file("ok");
    // The dump is written under a .tmp name first, so a folder with that name blocks the opening.
    // The call also creates the ok folder itself.
    fs::create_directories(fs::path(settings.stageDumpDir) / "00_two.json.tmp");
    {
        fptest::LogCapture log;
        host.dumpStageState("two");
        EXPECT_TRUE(log.contains("[STAGE-DUMP] Failed to open output for stage 'two'"));
    }
    EXPECT_EQ(host.stageCounter, 1);
    EXPECT_FALSE(fs::exists(fs::path(settings.stageDumpDir) / "00_two.json"));
    host.dumpStageState("three");
    EXPECT_TRUE(fs::exists(fs::path(settings.stageDumpDir) / "01_three.json"));
}

TEST(HostStageDump, FormattingDoesNotFollowTheProcessLocale)
{
    // The interface sets the user's locale; a decimal comma would break every reader.
    const char* names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string old = std::setlocale(LC_ALL, nullptr);
    // setlocale returns null and changes nothing when a locale is not installed, so the first one
    // available is used. C.UTF-8 at the end writes a decimal point, so the comma case needs one of
    // the other three.
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n))
            break;
    TempDir dir("host_dump_locale");
    Project project;
    project.addSequence("S")->fps = 29.97;
    SynchroSettings settings;
    settings.stageDumpDir = dir.file("d");
    SynchroEngine host(settings, &project);
    host.dumpStageState("x");
    // Put back before the checks, because the locale belongs to the whole process and would affect
    // later tests.
    std::setlocale(LC_ALL, old.c_str());
    const std::string text = readText(fs::path(settings.stageDumpDir) / "00_x.json");
    EXPECT_NE(text.find("\"fps\": 29.97,\n"), std::string::npos);
    // As a float, 0.67 is really about 0.670000017; the dump must write the short form.
    EXPECT_NE(text.find("\"roughMatchThreshold\": 0.67,\n"), std::string::npos);
}

} // namespace
