/*
 * Feeds small xmeml documents to the XML timeline parser and checks the snapshot that comes back.
 * Each test joins clip items, files and sequences as text, writes the document to a temporary
 * folder and parses it from there. Together the tests settle which items become clips, how missing
 * ends and paths are filled in, how tracks are numbered and what remains of a damaged file. The
 * sequence helper states 25 fps and 500 frames, and tests that need other values replace that
 * text.
 */
#include "timeline/TimelineParsers.h"

#include "TimelineTestFiles.h"

#include <gtest/gtest.h>

namespace {

// Writes no duration element, so a clip built from this alone gets end minus start as its
// duration.
QByteArray timing(int start, int end, int in, int out)
{
    return "<start>" + QByteArray::number(start) + "</start><end>" + QByteArray::number(end) + "</end><in>"
           + QByteArray::number(in) + "</in><out>" + QByteArray::number(out) + "</out>";
}

// Returns the first clip of that name, or null if there is none. The pointer leads into the
// snapshot and is valid only as long as that lives.
TimelineClip const* findClip(TimelineSnapshot const& s, QString const& name)
{
    for (TimelineClip const& c : s.clips)
        if (c.name == name)
            return &c;
    return nullptr;
}

class XmemlReader : public ::testing::Test {
protected:
    // Writes the same file name each time and replaces its content, so a test can parse several
    // documents one after another.
    TimelineSnapshot parse(QByteArray const& body)
    {
        return XmlTimelineParser::parseFile(files.write(QStringLiteral("t.xml"), xmemlDocument(body)));
    }
    TestFiles files;
};

TEST_F(XmemlReader, ReadsSequenceClipsAndTracks)
{
    QByteArray const v = xmemlClip("c1", "<name>A001.MOV</name><duration>900</duration>" + timing(10, 110, 5, 105)
                                             + xmemlFile("f1", "A001.MOV", "file:///media/A%20Cam/A001.MOV"));
    QByteArray const a = xmemlClip("c2", "<name>A001.MOV</name>" + timing(10, 110, 5, 105) + "<file id=\"f1\"/>");
    QByteArray const rec = xmemlClip("c3", "<name>ZOOM0001.WAV</name>" + timing(0, 300, 0, 300)
                                               + xmemlFile("f2", "ZOOM0001.WAV", "file:///media/Zoom/ZOOM0001.WAV"));
    TimelineSnapshot const s = parse(xmemlSequence("Day 1", {v}, {a, rec}));

    EXPECT_EQ(s.name, QStringLiteral("Day 1"));
    EXPECT_DOUBLE_EQ(s.fps, 25.0);
    EXPECT_EQ(s.durationFrames, 300); // largest clip end beats the stated 500
    ASSERT_EQ(s.clips.size(), 3);

    TimelineClip const& c = s.clips.at(0);
    EXPECT_EQ(c.id, QStringLiteral("c1"));
    EXPECT_EQ(c.kind, QStringLiteral("video"));
    EXPECT_EQ(c.trackIndex, 0);
    EXPECT_EQ(c.start, 10);
    EXPECT_EQ(c.end, 110);
    EXPECT_EQ(c.in, 5);
    EXPECT_EQ(c.out, 105);
    EXPECT_EQ(c.duration, 900);
    // The scheme is removed and %20 becomes a blank.
    EXPECT_EQ(c.mediaPath, QStringLiteral("/media/A Cam/A001.MOV"));
    EXPECT_TRUE(c.color.isValid());

    // The audio clip that only names the file id gets the earlier file's path.
    EXPECT_EQ(s.clips.at(1).kind, QStringLiteral("audio"));
    EXPECT_EQ(s.clips.at(1).mediaPath, QStringLiteral("/media/A Cam/A001.MOV"));
    // No duration is stated for this clip, so it is 110 - 10. The video clip above keeps its
    // stated 900 although its range is just as long.
    EXPECT_EQ(s.clips.at(1).duration, 100);
    // Track indices count within one kind: the video track and the first audio track are both 0.
    EXPECT_EQ(s.clips.at(2).trackIndex, 1);

    ASSERT_EQ(s.tracks.size(), 3);
    EXPECT_EQ(s.tracks.at(0).label, QStringLiteral("V1"));
    EXPECT_EQ(s.tracks.at(1).label, QStringLiteral("A1"));
    EXPECT_EQ(s.tracks.at(2).label, QStringLiteral("A2"));
    // These are positions in the snapshot's list of all clips, not within the track.
    EXPECT_EQ(s.tracks.at(2).clipIndices, QList<int32_t>{2});
}

TEST_F(XmemlReader, KeepsOnlyClipsWithAValidRange)
{
    // A start of -1 and an end equal to the start both drop a clip, while an end of -1 can be
    // filled in from the duration. The transition and the generator have proper ranges but are not
    // clip items, so they are left out.
    QByteArray track = xmemlClip("neg", "<name>neg</name>" + timing(-1, 50, 0, 50))
                       + xmemlClip("open", "<name>open</name><duration>40</duration>" + timing(100, -1, 7, -1))
                       + xmemlClip("empty", "<name>empty</name>" + timing(200, 200, 0, 0))
                       + xmemlClip("noname", timing(300, 320, 0, 20))
                       + "<transitionitem><start>90</start><end>110</end><name>Cross</name></transitionitem>"
                       + "<generatoritem id=\"g\"><name>Bars</name><start>400</start><end>450</end></generatoritem>";
    TimelineSnapshot const s = parse(xmemlSequence("S", {track}, {}));
    ASSERT_EQ(s.clips.size(), 2);
    EXPECT_EQ(s.clips.at(0).name, QStringLiteral("open"));
    // The missing end is start plus duration, 100 + 40, and the missing out point is in plus
    // duration, 7 + 40.
    EXPECT_EQ(s.clips.at(0).end, 140);
    EXPECT_EQ(s.clips.at(0).out, 47);
    EXPECT_EQ(s.clips.at(1).name, QStringLiteral("noname")); // shown under its id
}

TEST_F(XmemlReader, BlockNamesAndNestedItemsDoNotLeakIntoTheClip)
{
    // The filter and the marker come before the clip's own fields and use the same element names,
    // so the reader must take only direct children of the clip. The nested sequence follows last
    // and would overwrite the name or add a clip if it were read like the outer one.
    QByteArray const clip = xmemlClip(
        "c1", "<filter><effect><name>Audio Levels</name><duration>99</duration></effect></filter>"
              "<marker><name>M</name><in>3</in><out>-1</out></marker>"
              "<name>Interview</name>"
              + timing(0, 50, 10, 60)
              + "<labels><label2>Iris</label2></labels>"
                "<sequence id=\"inner\"><name>Nested</name><media><video><track>"
              + xmemlClip("inner1", "<name>Inner clip</name>" + timing(0, 20, 0, 20))
              + "</track></video></media></sequence>");
    TimelineSnapshot const s = parse(xmemlSequence("Outer", {clip}, {}));
    ASSERT_EQ(s.clips.size(), 1);
    EXPECT_EQ(s.clips.at(0).name, QStringLiteral("Interview"));
    EXPECT_EQ(s.clips.at(0).in, 10);
    EXPECT_EQ(s.clips.at(0).out, 60);
    // End minus start; the 99 belongs to the filter's effect.
    EXPECT_EQ(s.clips.at(0).duration, 50);
    EXPECT_EQ(s.name, QStringLiteral("Outer"));
}

TEST_F(XmemlReader, ReadsNoneOfTheBinClips)
{
    // The bin clips hold video and audio tracks with valid clip items, just as a sequence does;
    // only being outside a sequence rules them out. They stand first, so a reader that took the
    // first name or clip it met would fail.
    QByteArray const bin = "<project><name>P</name><children><clip id=\"m1\"><name>Bin A</name><media><video><track>"
                           + xmemlClip("b1", "<name>Bin A</name>" + timing(0, 100, 0, 100)) + "</track></video></media></clip>"
                           + "<bin><children><clip id=\"m2\"><media><audio><track>"
                           + xmemlClip("b2", "<name>Bin B</name>" + timing(0, 100, 0, 100))
                           + "</track></audio></media></clip></children></bin></children></project>";
    QByteArray const seq = xmemlSequence("Cut", {xmemlClip("s1", "<name>Shot</name>" + timing(5, 25, 0, 20))}, {});
    TimelineSnapshot const s = parse(bin + seq);
    ASSERT_EQ(s.clips.size(), 1);
    EXPECT_EQ(s.clips.at(0).name, QStringLiteral("Shot"));
    EXPECT_EQ(s.name, QStringLiteral("Cut"));
}

TEST_F(XmemlReader, TwoSequencesShareOneSnapshot)
{
    QByteArray const first = xmemlSequence("First", {xmemlClip("a", "<name>a</name>" + timing(0, 10, 0, 10))},
                                           {xmemlClip("b", "<name>b</name>" + timing(0, 10, 0, 10))});
    QByteArray second = xmemlSequence("Second", {xmemlClip("c", "<name>c</name>" + timing(0, 30, 0, 30))},
                                      {xmemlClip("d", "<name>d</name>" + timing(0, 30, 0, 30))});
    // Only the second sequence changes its rate. The snapshot then takes its name from the first
    // sequence but its rate from the last.
    second.replace("<timebase>25</timebase>", "<timebase>30</timebase>");
    TimelineSnapshot const s = parse(first + second);
    EXPECT_EQ(s.name, QStringLiteral("First"));
    EXPECT_DOUBLE_EQ(s.fps, 30.0);
    ASSERT_EQ(s.clips.size(), 4);
    ASSERT_EQ(s.tracks.size(), 4);
    // Video tracks are listed before audio tracks, although the document gives video and audio of
    // the first sequence before video of the second.
    EXPECT_EQ(s.tracks.at(0).label, QStringLiteral("V1"));
    EXPECT_EQ(s.tracks.at(1).label, QStringLiteral("V2")); // counters continue into the second sequence
    EXPECT_EQ(s.tracks.at(2).label, QStringLiteral("A1"));
    EXPECT_EQ(s.tracks.at(3).label, QStringLiteral("A2"));
}

TEST_F(XmemlReader, FileReferencesBeforeTheirDefinition)
{
    // "early" names the file by id only, before the full description further down.
    QByteArray const track = xmemlClip("c1", "<name>early</name>" + timing(0, 10, 0, 10) + "<file id=\"f9\"/>")
                             + xmemlClip("c2", "<name>B002.MOV</name>" + timing(20, 40, 0, 20) + "<file id=\"f8\"/>")
                             + xmemlClip("c3", "<name>other</name>" + timing(50, 60, 0, 10)
                                                   + xmemlFile("f9", "A001.MOV", "file:///m/A001.MOV"))
                             + xmemlClip("c4", "<name>late</name>" + timing(70, 80, 0, 10)
                                                   + xmemlFile("f8", "B002.MOV", "file:///m/B002.MOV"));
    TimelineSnapshot const s = parse(xmemlSequence("S", {track}, {}));
    ASSERT_EQ(s.clips.size(), 4);
    EXPECT_EQ(findClip(s, "early")->mediaPath, QStringLiteral("/m/A001.MOV")); // by its file id
    EXPECT_EQ(findClip(s, "B002.MOV")->mediaPath, QStringLiteral("/m/B002.MOV"));
    EXPECT_EQ(findClip(s, "late")->mediaPath, QStringLiteral("/m/B002.MOV"));
}

// Both strings are UTF-8; the path is what the parser must make of the URL.
struct UrlCase {
    const char* url;
    const char* path;
};

class XmemlPathUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(XmemlPathUrl, BecomesALocalPath)
{
    TestFiles files;
    QByteArray const clip = xmemlClip("c", "<name>clip</name>" + timing(0, 10, 0, 10) + xmemlFile("f", "x", GetParam().url));
    TimelineSnapshot const s = XmlTimelineParser::parseFile(
        files.write(QStringLiteral("u.xml"), xmemlDocument(xmemlSequence("S", {clip}, {}))));
    ASSERT_EQ(s.clips.size(), 1);
    EXPECT_EQ(s.clips.at(0).mediaPath, QString::fromUtf8(GetParam().path));
}

// The host is dropped, and so is the slash before a drive letter, even when its colon is escaped
// as %3a. Escapes are decoded as UTF-8 bytes, and %23 gives a plain # in the name. Paths without a
// scheme are accepted too: backslashes become slashes and blanks around the text are removed.
INSTANTIATE_TEST_SUITE_P(
    Urls, XmemlPathUrl,
    ::testing::Values(UrlCase{"file://localhost/C:/Media/A%20Cam/a.mov", "C:/Media/A Cam/a.mov"},
                      UrlCase{"file://localhost/D%3a/Shoot/a.mov", "D:/Shoot/a.mov"},
                      UrlCase{"file://localhost/D:/Shoot/a.mov", "D:/Shoot/a.mov"},
                      UrlCase{"file:///C:/a.mov", "C:/a.mov"},
                      UrlCase{"file://localhost/Users/ed/Movies/a%C3%A9.mov", "/Users/ed/Movies/a\xC3\xA9.mov"},
                      UrlCase{"file:///home/ed/take%231.wav", "/home/ed/take#1.wav"},
                      UrlCase{"C:\\Media\\Rec%20Day\\b.wav", "C:/Media/Rec Day/b.wav"},
                      UrlCase{"  /plain/path/c.wav  ", "/plain/path/c.wav"}));

TEST_F(XmemlReader, RateAndLengthFallbacks)
{
    // No timebase keeps 24; no clip kept leaves the sequence's own duration.
    QByteArray seq = xmemlSequence("Empty", {xmemlClip("x", "<name>x</name>" + timing(-1, -1, 0, 0))}, {});
    seq.replace("<timebase>25</timebase>", "");
    TimelineSnapshot const s = parse(seq);
    EXPECT_DOUBLE_EQ(s.fps, 24.0);
    EXPECT_TRUE(s.clips.isEmpty());
    EXPECT_TRUE(s.tracks.isEmpty());
    EXPECT_EQ(s.durationFrames, 500);

    QByteArray ntsc = xmemlSequence("N", {}, {});
    // The NTSC flag does not change the rate: 30 stays 30.0 and does not become 29.97.
    ntsc.replace("<timebase>25</timebase><ntsc>FALSE</ntsc>", "<timebase>30</timebase><ntsc>TRUE</ntsc>");
    EXPECT_DOUBLE_EQ(parse(ntsc).fps, 30.0);
    QByteArray one = xmemlSequence("N", {}, {});
    one.replace("<timebase>25</timebase>", "<timebase>1</timebase>");
    // A timebase of 1 is refused like a missing one and leaves the default of 24.
    EXPECT_DOUBLE_EQ(parse(one).fps, 24.0);
}

TEST_F(XmemlReader, BrokenAndMissingFiles)
{
    TimelineSnapshot const missing = XmlTimelineParser::parseFile(files.path(QStringLiteral("nope.xml")));
    EXPECT_TRUE(missing.name.isEmpty());
    // A file that cannot be opened gives an empty snapshot with the default rate instead of an
    // error.
    EXPECT_DOUBLE_EQ(missing.fps, 24.0);
    EXPECT_EQ(missing.durationFrames, 0);
    EXPECT_TRUE(missing.clips.isEmpty());
    EXPECT_TRUE(missing.tracks.isEmpty());

    // Cut off inside the third clip: the two complete clips stay, with their tracks.
    QByteArray const track = xmemlClip("a", "<name>a</name>" + timing(0, 10, 0, 10))
                             + xmemlClip("b", "<name>b</name>" + timing(10, 20, 0, 10))
                             + xmemlClip("c", "<name>c</name>" + timing(20, 30, 0, 10));
    QByteArray doc = xmemlDocument(xmemlSequence("Cut", {track}, {}));
    // The opening tag has 17 characters, so 13 more remain and the text breaks off inside the
    // closing tag of the clip's name.
    doc.truncate(doc.indexOf("<clipitem id=\"c\">") + 30);
    TimelineSnapshot const s = XmlTimelineParser::parseFile(files.write(QStringLiteral("cut.xml"), doc));
    ASSERT_EQ(s.clips.size(), 2);
    EXPECT_EQ(s.tracks.size(), 1);
    // The end of the second clip, neither the 30 of the lost clip nor the 500 stated by the
    // sequence.
    EXPECT_EQ(s.durationFrames, 20);

    EXPECT_TRUE(XmlTimelineParser::parseFile(files.write(QStringLiteral("junk.xml"), "not xml at all")).clips.isEmpty());
}

} // namespace
