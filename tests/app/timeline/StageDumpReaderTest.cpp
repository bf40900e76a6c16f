/*
 * Feeds JSON dumps of a timeline to StageDumpParser::parseFile and checks the snapshot that comes
 * back. dumpText lays out a complete dump from a short clip list, and the fixture writes the text
 * to a file and parses it, so reading the file is part of the test. The cases cover which clips
 * are kept, how ends and ids are filled in, defaults for absent keys, broken and extreme input,
 * and the folding, ordering and numbering of tracks. Tracks count from 1 in the dump and from 0 in
 * the snapshot.
 */
#include "timeline/TimelineParsers.h"

#include "TimelineTestFiles.h"

#include <gtest/gtest.h>

namespace {

// The texts go into the JSON without escaping, so they must hold no quotes or backslashes.
struct DumpClip {
    const char* kind;
    int track;       // counted from 1, as the engine writes it
    const char* name;
    const char* id;
    long long start;
    long long end;
    long long duration;
    const char* path = "";
};

// A dump laid out the way the engine host writes it.
QByteArray dumpText(QList<DumpClip> const& clips, const char* seqName = "Main", const char* fps = "23.976",
                    long long durationFrames = 1000, bool secondSequence = false)
{
    QByteArray t = "{\n  \"stage\": \"rules: placer\",\n  \"stage_index\": 3,\n  \"qualityLevel\": 4,\n"
                   "  \"settings\": {\n    \"placeOrder\": 0,\n    \"former\": {\n      \"fftSize\": 2048,\n"
                   "      \"muteThreshold\": 0.001,\n      \"hopSize\": 220\n    },\n    \"matcher\": {\n"
                   "      \"roughMatchThreshold\": 0.675,\n      \"prioritizeCoverage\": false\n    },\n"
                   "    \"placer\": {\n      \"paddingSamples\": 43200000\n    }\n  },\n  \"caches\": 4,\n"
                   "  \"synchroClips\": 4,\n  \"collapsedSourceLinks\": 0,\n  \"longCollapsedSourceLinks\": 0,\n"
                   "  \"departedUnionLinks\": 0,\n  \"sequences\": [\n";
    // Captures the length and rate by reference, so a second sequence states the same ones as the
    // first.
    auto sequence = [&](int index, const char* name, QList<DumpClip> const& list) {
        QByteArray s = "    {\n      \"sequence_index\": " + QByteArray::number(index) + ",\n      \"name\": \"" + name
                       + "\",\n      \"durationFrames\": " + QByteArray::number(durationFrames) + ",\n      \"fps\": " + fps
                       + ",\n      \"videoTrackCount\": 1,\n      \"audioTrackCount\": 2,\n      \"clips\": [\n";
        QList<QByteArray> items;
        int n = 0;
        for (DumpClip const& c : list) {
            ++n;
            bool const audio = QByteArray(c.kind) == "audio";
            QByteArray src = audio ? "1" : "null";
            items.append("        {\n          \"sequence_index\": " + QByteArray::number(index)
                         + ",\n          \"kind\": \"" + c.kind + "\",\n          \"track_index\": "
                         + QByteArray::number(c.track) + ",\n          \"clip_index\": " + QByteArray::number(n)
                         + ",\n          \"clip_object_id\": " + QByteArray::number(100 + n) + ",\n          \"name\": \""
                         + c.name + "\",\n          \"original_clip_id\": \"" + c.id
                         + "\",\n          \"masterclipid\": \"\",\n          \"track_hint\": -1,\n          \"start\": "
                         + QByteArray::number(c.start) + ",\n          \"end\": " + QByteArray::number(c.end)
                         + ",\n          \"duration\": " + QByteArray::number(c.duration)
                         + ",\n          \"sourceDuration\": 0,\n          \"in\": 4,\n          \"out\": 54,\n"
                           "          \"enabled\": true,\n          \"linkedClipId\": -1,\n          \"file_path\": \""
                         + c.path + "\",\n          \"file_name\": \"\",\n          \"file_object_id\": -1,\n"
                                    "          \"source_track_index\": " + src + ",\n          \"source_channels\": "
                         + src + ",\n          \"channel_offset\": " + src + "\n        }");
        }
        // Joining puts commas between the clips alone; a comma after the last one would make the
        // JSON invalid.
        s += items.isEmpty() ? QByteArray("\n") : items.join(",\n") + "\n";
        s += "      ]\n    }";
        return s;
    };
    t += sequence(1, seqName, clips);
    // This clip ends at 5000, far beyond the clips of the first sequence in the test that asks for
    // it, so reading the wrong sequence or both would show in the length and the clip count.
    if (secondSequence)
        t += ",\n" + sequence(2, "Other", {{"video", 1, "other", "o1", 0, 5000, 5000}});
    t += "\n  ]\n}\n";
    return t;
}

class StageDumpReader : public ::testing::Test {
protected:
    TimelineSnapshot parse(QByteArray const& text)
    {
        return StageDumpParser::parseFile(files.write(QStringLiteral("03_rules_placer.json"), text));
    }
    TestFiles files;
};

TEST_F(StageDumpReader, ReadsTheFirstSequenceBackToItsClips)
{
    // Six clips go in and four come out: zero has neither a later end nor a duration, and negative
    // starts before 0. ZOOM0001.WAV has its end equal to its start but a duration of 50, so its
    // end becomes 100 + 50 = 150.
    TimelineSnapshot const s = parse(dumpText(
        {{"video", 1, "A001.MOV", "clipitem-1", 10, 60, 50, "/m/A Cam/A001.MOV"},
         {"video", 2, "B001.MOV", "", 0, 40, 40},
         {"audio", 1, "A001.MOV", "clipitem-2", 10, 60, 50, "/m/A Cam/A001.MOV"},
         {"audio", 2, "ZOOM0001.WAV", "clipitem-3", 100, 100, 50, "/m/Zoom/ZOOM0001.WAV"},
         {"audio", 2, "zero", "z", 200, 200, 0},
         {"audio", 2, "negative", "n", -5, 10, 15}},
        "Main", "23.976", 1000, true));
    EXPECT_EQ(s.name, QStringLiteral("Main"));
    EXPECT_DOUBLE_EQ(s.fps, 23.976);
    EXPECT_EQ(s.durationFrames, 150); // largest end replaces the stated length
    ASSERT_EQ(s.clips.size(), 4);
    TimelineClip const& a = s.clips.at(0);
    EXPECT_EQ(a.id, QStringLiteral("clipitem-1"));
    EXPECT_EQ(a.kind, QStringLiteral("video"));
    EXPECT_EQ(a.trackIndex, 0);
    EXPECT_EQ(a.start, 10);
    EXPECT_EQ(a.end, 60);
    EXPECT_EQ(a.in, 4);
    EXPECT_EQ(a.out, 54);
    EXPECT_EQ(a.mediaPath, QStringLiteral("/m/A Cam/A001.MOV"));
    EXPECT_EQ(s.clips.at(1).id, QStringLiteral("B001.MOV")); // empty id falls back to the name
    EXPECT_EQ(s.clips.at(1).trackIndex, 1);
    EXPECT_TRUE(s.clips.at(1).mediaPath.isEmpty());
    TimelineClip const& z = s.clips.at(3);
    EXPECT_EQ(z.start, 100);
    EXPECT_EQ(z.end, 150);
    EXPECT_EQ(z.duration, 50);
    EXPECT_TRUE(z.audioOnly);
    ASSERT_EQ(s.tracks.size(), 4);
    EXPECT_EQ(s.tracks.at(0).name, QStringLiteral("Camera A"));
    EXPECT_EQ(s.tracks.at(3).label, QStringLiteral("A2"));
    EXPECT_EQ(s.tracks.at(3).name, QStringLiteral("Zoom"));
}

TEST_F(StageDumpReader, MissingKeysTakeTheirDefaults)
{
    // The bare 7 is no object and is skipped, leaving three clips. Video sorts before audio, so
    // odd comes before zero although it stands later in the list.
    TimelineSnapshot const s = parse(R"({"sequences": [{"clips": [
        {"name": "bare", "end": 20},
        {"name": "zero", "track_index": 0, "kind": "audio", "start": 3, "end": 9},
        {"name": "odd", "track_index": "x", "start": "12", "end": 30},
        7
    ]}]})");
    EXPECT_TRUE(s.name.isEmpty());
    EXPECT_DOUBLE_EQ(s.fps, 24.0);
    ASSERT_EQ(s.clips.size(), 3);
    EXPECT_EQ(s.clips.at(0).kind, QStringLiteral("video"));
    EXPECT_EQ(s.clips.at(0).trackIndex, 0);
    EXPECT_EQ(s.clips.at(0).id, QStringLiteral("bare"));
    EXPECT_EQ(s.clips.at(0).start, 0);
    // A text "12" still converts; a track number that is no number counts as 1.
    EXPECT_EQ(s.clips.at(1).name, QStringLiteral("odd"));
    EXPECT_EQ(s.clips.at(1).start, 12);
    EXPECT_EQ(s.clips.at(1).trackIndex, 0);
    EXPECT_EQ(s.clips.at(2).name, QStringLiteral("zero"));
    // Track 0 in the dump is raised to the first track instead of becoming -1.
    EXPECT_EQ(s.clips.at(2).trackIndex, 0);
    EXPECT_EQ(s.tracks.size(), 2);
}

TEST_F(StageDumpReader, BrokenOrEmptyDumpsGiveDefaults)
{
    QByteArray const whole = dumpText({{"video", 1, "A", "a", 0, 10, 10}});
    // The last entry is valid JSON with extreme numbers: start + duration passes the 64-bit limit
    // in its first two clips, and -2147483648 minus 1 passes the 32-bit one in the third. The
    // others fail as JSON or have no usable sequence.
    QList<QByteArray> const broken = {
        QByteArray(), "[1, 2]", "{\"sequences\": []}", "{\"sequences\": 5}", "{\"sequences\": [3]}",
        whole.left(whole.size() / 2), "\xff\xfe garbage",
        "{\"sequences\": [{\"clips\": [{\"start\": 9223372036854775807, \"duration\": 10},"
        " {\"start\": 5, \"end\": -9223372036854775807, \"duration\": 9223372036854775807},"
        " {\"track_index\": -2147483648, \"end\": 1}]}]}"};
    for (QByteArray const& text : broken) {
        TimelineSnapshot const s = parse(text);
        EXPECT_DOUBLE_EQ(s.fps, 24.0) << text.constData();
        // The entry with extreme numbers is the one that starts with this text, so it may keep
        // clips; the rest must give none.
        if (!text.startsWith("{\"sequences\": [{")) {
            EXPECT_TRUE(s.clips.isEmpty()) << text.constData();
        }
        // Whatever is kept must still have a valid range and track; how many clips survive is left
        // open.
        for (TimelineClip const& c : s.clips) {
            EXPECT_GE(c.start, 0);
            EXPECT_GT(c.end, c.start);
            EXPECT_GE(c.trackIndex, 0);
        }
    }
    EXPECT_TRUE(StageDumpParser::parseFile(files.path(QStringLiteral("missing.json"))).clips.isEmpty());

    TimelineSnapshot const noClips = parse(dumpText({}, "Still", "25", 777));
    EXPECT_EQ(noClips.name, QStringLiteral("Still"));
    EXPECT_DOUBLE_EQ(noClips.fps, 25.0);
    // With no clip end to replace it, the stated length stays.
    EXPECT_EQ(noClips.durationFrames, 777);
    EXPECT_TRUE(noClips.clips.isEmpty());
    // The dump states one video and two audio tracks, but those counts alone create no tracks.
    EXPECT_TRUE(noClips.tracks.isEmpty());
}

// Stereo folding and renumbering, shown through dumps (they can carry any kind and track).
TEST_F(StageDumpReader, StereoPairsFoldAndAudioTracksRenumber)
{
    // Two audio clips on a pair of tracks fold when their ranges are equal and their names differ
    // at most in case: r on 2 goes into l on 1, and r2 on 4 into l2 on 3. The clip on the lower
    // track survives although it comes second in the list. later has no partner and stays. v1 and
    // v2 have equal names and ranges on one video track, and both stay.
    TimelineSnapshot const s = parse(dumpText({
        {"audio", 2, "take 1.wav", "r", 0, 50, 50},
        {"audio", 1, "Take 1.WAV", "l", 0, 50, 50},
        {"audio", 4, "Take 2.WAV", "r2", 0, 50, 50},
        {"audio", 3, "take 2.wav", "l2", 0, 50, 50},
        {"audio", 3, "take 2.wav", "later", 60, 90, 30},
        {"video", 3, "V", "v1", 0, 50, 50},
        {"video", 3, "V", "v2", 0, 50, 50},
        {"video", 1, "Take 1.WAV", "v3", 0, 50, 50},
        {"title", 1, "Caption", "t", 0, 10, 10},
        {"Video", 1, "Upper", "u", 0, 10, 10},
    }));
    QStringList ids;
    for (TimelineClip const& c : s.clips)
        ids << c.id;
    // Display order: "video" > "title" > "audio" > "Video" in code-unit order, descending.
    EXPECT_EQ(ids, (QStringList{"v3", "v1", "v2", "t", "l", "l2", "later", "u"}));
    QStringList labels;
    for (TimelineTrack const& t : s.tracks)
        labels << t.label;
    // Audio tracks 1 and 3 are closed up to A1 and A2, while video keeps 1 and 3. The kinds title
    // and Video are not exactly video and get the letter A, hence the two further A1 labels.
    EXPECT_EQ(labels, (QStringList{"V1", "V3", "A1", "A1", "A2", "A1"}));
    EXPECT_EQ(s.tracks.at(1).clipIndices, (QList<int32_t>{1, 2}));
    EXPECT_EQ(s.tracks.at(4).clipIndices, (QList<int32_t>{5, 6}));
    EXPECT_EQ(s.tracks.at(2).kind, QStringLiteral("title"));

    // Only audio on the fourth track: shown on A1.
    TimelineSnapshot const four = parse(dumpText({{"audio", 4, "x", "x", 0, 10, 10}}));
    ASSERT_EQ(four.tracks.size(), 1);
    EXPECT_EQ(four.tracks.at(0).label, QStringLiteral("A1"));
    // The clip's own index is renumbered along with the label, from 3 to 0.
    EXPECT_EQ(four.clips.at(0).trackIndex, 0);
}

} // namespace
