/*
 * Tests the output checker itself with small handwritten xmeml timelines instead of real media.
 * The fixture writes a fixed input of three clips on two tracks; each test then writes a changed
 * output and looks at the report. A correct rearrangement has to pass with the right counts, while
 * each single fault has to fail with a message that names it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/OutputCheck.h"
#include "tests/support/TempDir.h"
#include "tests/xml/XmlTestUtil.h"

namespace {

using tarvelo::test::checkSyncOutput;
using tarvelo::test::OutputCheckOptions;

// One clip item to write. The places are strings so that a test can write values no frame number
// could hold, such as "100.5". The channel has a default, so most items are given with five
// values.
struct Item {
    std::string id;
    std::string file;  // media file name under /media
    std::string start;
    std::string end;
    std::string label;
    std::string channel{};  // source track index; empty: no sourcetrack
};

// One sequence with an audio track per entry; every clip has its own file block.
std::string timeline(const std::vector<std::vector<Item>>& tracks)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmeml version=\"5\"><sequence><name>s</name>"
                    "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><media><audio>";
    // Numbers the file blocks across all tracks, so two clips of the same media still get
    // different file ids and are alike only in their path.
    int fileNo = 0;
    for (const auto& t : tracks) {
        x += "<track>";
        for (const Item& c : t) {
            x += "<clipitem id=\"" + c.id + "\"><name>" + c.file + "</name><start>" + c.start + "</start><end>" +
                 c.end + "</end><in>0</in><out>100</out><duration>100</duration>";
            x += "<file id=\"f" + std::to_string(++fileNo) + "\"><name>" + c.file + "</name><pathurl>file:///media/" +
                 c.file + "</pathurl></file>";
            if (!c.label.empty())
                x += "<labels><label2>" + c.label + "</label2></labels>";
            if (!c.channel.empty())
                x += "<sourcetrack><mediatype>audio</mediatype><trackindex>" + c.channel + "</trackindex></sourcetrack>";
            x += "</clipitem>";
        }
        x += "</track>";
    }
    return x + "</audio></media></sequence></xmeml>\n";
}

// The input has a.wav at 0-100 and b.wav at 100-200 on the first track and c.wav at 0-100 on the
// second. The outputs below are variations of it, so a change here shifts the expected counts and
// messages.
struct OutputCheckTest : ::testing::Test {
    tarvelo::test::TempDir dir{"outcheck"};
    std::string input;
    void SetUp() override
    {
        input = dir.file("in.xml");
        xmltest::writeText(input, timeline({{{"a", "a.wav", "0", "100", ""}, {"b", "b.wav", "100", "200", ""}},
                                            {{"c", "c.wav", "0", "100", ""}}}));
    }
    tarvelo::test::OutputCheckReport check(const std::vector<std::vector<Item>>& tracks,
                                           const OutputCheckOptions& o = {})
    {
        // Every call overwrites the same output file, so a report describes only the timeline
        // passed in that call.
        const std::string out = dir.file("out.xml");
        xmltest::writeText(out, timeline(tracks));
        return checkSyncOutput(input, out, o);
    }
};

} // namespace

TEST_F(OutputCheckTest, CleanOutputPasses)
{
    // Moved, relieved onto a new track, synced label counted.
    OutputCheckOptions o;
    o.syncedLabel = "in sync";
    // Here b.wav at 300 would overlap a.wav at 250-350 on a shared track, so it sits on a third
    // one. Two clips carry the label given in the options, which makes the synced count 2.
    const auto r = check({{{"a", "a.wav", "250", "350", "in sync"}},
                          {{"c", "c.wav", "0", "100", "in sync"}},
                          {{"b", "b.wav", "300", "400", ""}}},
                         o);
    EXPECT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.inputClips, 3);
    EXPECT_EQ(r.outputClips, 3);
    EXPECT_EQ(r.syncedClips, 2);
    EXPECT_EQ(r.tracks, 3);
    // An unchanged timeline has to pass too, so moving clips is not a condition for a good report.
    EXPECT_OUTPUT_OK(input, input);
}

TEST_F(OutputCheckTest, EachFaultIsReported)
{
    // Each case departs from the input in one way and names the message expected for it. The
    // overlap is a single frame, b.wav starting at 99 while a.wav ends at 100. The doubled clip
    // has a new id, b2, so the media count gives it away; in the repeated id case the media counts
    // are right and the id is the fault.
    struct Case {
        const char* name;
        std::vector<std::vector<Item>> tracks;
        const char* needle;
    } cases[] = {
        {"overlap", {{{"a", "a.wav", "0", "100", ""}, {"b", "b.wav", "99", "199", ""}}, {{"c", "c.wav", "0", "100", ""}}},
         "overlaps \"b.wav\" at 99"},
        {"negative start", {{{"a", "a.wav", "-5", "95", ""}, {"b", "b.wav", "100", "200", ""}}, {{"c", "c.wav", "0", "100", ""}}},
         "starts at -5"},
        {"fraction", {{{"a", "a.wav", "0", "100", ""}, {"b", "b.wav", "100.5", "200", ""}}, {{"c", "c.wav", "0", "100", ""}}},
         "start \"100.5\" is not a whole frame"},
        {"lost clip", {{{"a", "a.wav", "0", "100", ""}}, {{"c", "c.wav", "0", "100", ""}}},
         "audio /media/b.wav: 1 clip(s) in the input, 0 in the output"},
        {"doubled clip", {{{"a", "a.wav", "0", "100", ""}, {"b", "b.wav", "100", "200", ""}},
                          {{"c", "c.wav", "0", "100", ""}, {"b2", "b.wav", "300", "400", ""}}},
         "audio /media/b.wav: 1 clip(s) in the input, 2 in the output"},
        {"same id twice", {{{"a", "a.wav", "0", "100", ""}, {"b", "b.wav", "100", "200", ""}}, {{"a", "c.wav", "0", "100", ""}}},
         "clip id a appears twice"},
        {"foreign clip", {{{"a", "a.wav", "0", "100", ""}, {"b", "b.wav", "100", "200", ""}, {"d", "d.wav", "300", "400", ""}},
                          {{"c", "c.wav", "0", "100", ""}}},
         "audio /media/d.wav: 1 clip(s) in the output, none in the input"},
    };
    for (const Case& k : cases) {
        const auto r = check(k.tracks);
        EXPECT_FALSE(r.ok()) << k.name;
        // Searches for the message within the whole report, so further lines beside the expected
        // one do not fail the case.
        EXPECT_NE(r.text().find(k.needle), std::string::npos) << k.name << "\n" << r.text();
    }
    // This output was never written. The checker has to answer with a failed report, since an
    // empty result taken as good would hide a sync that wrote nothing.
    const auto missing = checkSyncOutput(input, dir.file("nothing.xml"));
    EXPECT_FALSE(missing.ok());
}

TEST_F(OutputCheckTest, EachChannelOfASourceCounts)
{
    // A stereo source as two mono clip items: the right channel written as a second left
    // channel is a lost channel, though the file still has two items.
    xmltest::writeText(input, timeline({{{"l", "a.wav", "0", "100", "", "1"}}, {{"r", "a.wav", "0", "100", "", "2"}}}));
    // Both channels move by the same 40 frames and keep their track index, so the pair still
    // matches the input.
    EXPECT_TRUE(check({{{"l", "a.wav", "40", "140", "", "1"}}, {{"r", "a.wav", "40", "140", "", "2"}}}).ok());
    // Both items now name channel 1, so the total of two is right but the split is wrong. Channel
    // 2 falls from one to none and channel 1 rises from one to two, and each gets a message.
    const auto r = check({{{"l", "a.wav", "40", "140", "", "1"}}, {{"r", "a.wav", "40", "140", "", "1"}}});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("audio /media/a.wav channel 2: 1 clip(s) in the input, 0 in the output"), std::string::npos)
        << r.text();
    // The surplus belongs to channel 1, whose message carries no channel number, unlike the one
    // for channel 2. The counts of 1 and 2 are for that channel, not for the whole file.
    EXPECT_NE(r.text().find("audio /media/a.wav: 1 clip(s) in the input, 2 in the output"), std::string::npos)
        << r.text();
}
