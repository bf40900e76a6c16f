/*
 * Checks how file names are compared, split and grouped, and how two files are ranked from that. A
 * name splits into a prefix, a variable part and a suffix; files that share prefix and suffix form
 * a template group, sorted by natural comparison. namesOrder then answers from the analysed
 * positions, so analyse() has to run first, which the Listed fixture does in its constructor. The
 * free functions are tested directly, the grouping through small projects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/FileListAnalyser.h"
#include "model/Project.h"

namespace {

struct Listed {
    // Declared before the analyser, which is given its address and reads the project again at each
    // analyse() call.
    Project project;
    FileListAnalyser analyser{&project};

    explicit Listed(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            project.addMediaFile("/shoot/day1/" + name);
        analyser.analyse();
    }
    MediaFile* file(const std::string& name) const
    {
        return project.findMediaFileByPath("/shoot/day1/" + name);
    }
    int order(const std::string& a, const std::string& b) const
    {
        return analyser.namesOrder(file(a), file(b));
    }
};

}  // namespace

// The expected values are exact, not just signs. A 0 does not mean identical text, as "FILE" and
// "file" show. The last row has digit runs too long for a 64-bit integer, so the run with more
// digits has to win without being converted to a number.
TEST(FileListNaturalCompare, DigitRunsByValueLettersWithoutCase)
{
    struct Case {
        const char* x;
        const char* y;
        int expected;
    };
    const Case cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"a2", "a10", -1},
        {"a10", "a2", 1},
        {"a01", "a1", -1},        // same value: more leading zeros first
        {"a1", "a01", 1},
        {"a0", "a00", 1},         // a run of zeros keeps its last digit
        {"C0109", "C0110", -1},
        {"file", "File2", -1},    // equal up to the end of the shorter
        {"FILE", "file", 0},
        {"A7", "AB", -1},         // a digit sorts before a letter
        {"AB", "A7", 1},
        {"abc", "abd", -1},
        {"a\xC3\xA9", "az", -1},  // bytes from 0x80 sort below ASCII
        {"x_1", "x-1", 1},
        {"12abc", "12abc", 0},
        {"a99999999999999999999999", "a100000000000000000000000", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(naturalCompare(c.x, c.y), c.expected) << '"' << c.x << "\" vs \"" << c.y << '"';
}

// The variable part starts at the last run of digits and goes on to the end of the stem. That is
// why "A001_B" yields "001_B", while "ZOOM0042_TR1" keeps its first number in the prefix. Without
// digits the whole stem is prefix.
TEST(FileListSplit, PrefixAndVariableAndSuffix)
{
    struct Case {
        const char* stem;
        const char* prefix;
        const char* variable;
    };
    const Case cases[] = {
        {"C0101", "C", "0101"},         {"A001_B", "A", "001_B"},
        {"ZOOM0042_TR1", "ZOOM0042_TR", "1"}, {"clip", "clip", ""},
        {"", "", ""},                   {"0042", "", "0042"},
    };
    for (const Case& c : cases) {
        const auto parts = splitPrefixAndVariable(c.stem);
        EXPECT_EQ(parts.first, c.prefix) << c.stem;
        EXPECT_EQ(parts.second, c.variable) << c.stem;
    }
    // The suffix starts at the last dot, and a dot in first place does not count.
    EXPECT_EQ(FileListAnalyser::getSuffix("C0101.MP4"), ".MP4");
    EXPECT_EQ(FileListAnalyser::getSuffix("a.tar.gz"), ".gz");
    EXPECT_EQ(FileListAnalyser::getSuffix(".hidden1"), "");
    EXPECT_EQ(FileListAnalyser::getSuffix("IMG_0001"), "");
}

// The size of the code gives the relation: 1 for direct neighbours in a group, 2 for files further
// apart in it, 3 for different groups. It is negative when the first file comes later.
TEST(FileListNamesOrder, CodesWithinAndAcrossTemplateGroups)
{
    Listed list({"C0101.MP4", "C0102.MP4", "C0104.MP4", "A0001.WAV"});
    ASSERT_EQ(list.analyser.templateGroups.size(), 2u);
    EXPECT_EQ(list.analyser.templateGroups[0].prefix, "C");
    EXPECT_EQ(list.analyser.templateGroups[0].suffix, ".MP4");
    // Groups keep the order in which the project first shows them, so C stays ahead of A, and
    // A0001.WAV against C0104.MP4 gives -3.
    EXPECT_EQ(list.analyser.templateGroups[1].prefix, "A");

    struct Case {
        const char* a;
        const char* b;
        int code;
    };
    const Case cases[] = {
        {"C0101.MP4", "C0102.MP4", 1},  {"C0102.MP4", "C0101.MP4", -1},
        {"C0101.MP4", "C0104.MP4", 2},  {"C0104.MP4", "C0101.MP4", -2},
        {"C0101.MP4", "A0001.WAV", 3},  {"A0001.WAV", "C0104.MP4", -3},
        {"C0102.MP4", "C0102.MP4", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.order(c.a, c.b), c.code) << c.a << " vs " << c.b;
    // With a null on either side the answer is +3, so in this case the sign says nothing about
    // order.
    EXPECT_EQ(list.analyser.namesOrder(list.file("C0101.MP4"), nullptr), 3);
    EXPECT_EQ(list.analyser.namesOrder(nullptr, list.file("C0101.MP4")), 3);

    Project other;
    // The name would fit between two listed files, but positions are kept by MediaFile, so a file
    // from another project has none.
    MediaFile* stranger = other.addMediaFile("/elsewhere/C0103.MP4");
    EXPECT_EQ(list.analyser.namesOrder(list.file("C0102.MP4"), stranger), 3) << "a file analysed nowhere";
}

TEST(FileListNamesOrder, GroupsAreSortedNaturallyWhateverTheProjectOrder)
{
    Listed list({"C0110.MP4", "C0102.MP4"});
    EXPECT_EQ(list.analyser.relativeOrder.at(list.file("C0102.MP4")), 0);
    EXPECT_EQ(list.analyser.relativeOrder.at(list.file("C0110.MP4")), 1);
    // A code of 1 means next in the sorted group, not next number: 102 and 110 are neighbours
    // because nothing listed lies between them.
    EXPECT_EQ(list.order("C0102.MP4", "C0110.MP4"), 1);

    // The number of digits does not split a group. Plain text order would put C10 before C9.
    Listed short_({"C10.MP4", "C9.MP4"});
    EXPECT_EQ(short_.analyser.templateGroups.size(), 1u);
    EXPECT_EQ(short_.order("C9.MP4", "C10.MP4"), 1);

    Listed padded({"C0110.MP4", "C0109.MP4"});
    EXPECT_EQ(padded.order("C0109.MP4", "C0110.MP4"), 1);
}

// Six names give six groups, in project order. The case of a suffix counts here, although
// naturalCompare ignores case, so C0101.mp4 and C0102.MP4 are not neighbours but strangers with
// code 3.
TEST(FileListTemplates, SuffixAndCaseSeparateGroups)
{
    Listed list({"IMG_0001.JPG", "IMG_0001", "C0101.mp4", "C0102.MP4", ".hidden1", ""});
    const auto& groups = list.analyser.templateGroups;
    // Stops the test on a wrong count, since the lines below index up to groups[5].
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[0].suffix, ".JPG");
    EXPECT_EQ(groups[1].prefix, "IMG_");
    EXPECT_EQ(groups[1].suffix, "");
    EXPECT_EQ(groups[2].suffix, ".mp4");
    EXPECT_EQ(groups[3].suffix, ".MP4");
    EXPECT_EQ(groups[4].prefix, ".hidden");  // the whole name is the stem
    EXPECT_EQ(groups[4].suffix, "");
    EXPECT_EQ(groups[5].prefix, "");         // an empty name has the empty template
    EXPECT_EQ(groups[5].suffix, "");
    EXPECT_EQ(list.order("C0101.mp4", "C0102.MP4"), 3);
    for (const auto& file : list.project.mediaFiles)
        EXPECT_EQ(list.analyser.relativeGroupId.count(file.get()), 1u) << file->fileName;
}

TEST(FileListAnalyse, NullProjectAndReanalysis)
{
    FileListAnalyser empty(nullptr);
    empty.analyse();
    EXPECT_TRUE(empty.files.empty());
    EXPECT_TRUE(empty.templateGroups.empty());

    Listed list({"C0101.MP4", "C0102.MP4"});
    // Without a fresh start, the two files would be listed twice and the group would hold four.
    list.analyser.analyse();  // a second analysis starts over
    ASSERT_EQ(list.analyser.templateGroups.size(), 1u);
    EXPECT_EQ(list.analyser.templateGroups[0].files.size(), 2u);
    EXPECT_EQ(list.analyser.files.size(), 2u);
}
