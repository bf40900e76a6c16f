#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "model/MediaFile.h"
#include "model/Project.h"
#include "rules/RulesFileList.h"
#include "rules/RulesMediaFiles.h"
#include "tests/support/SynchLogCapture.h"
#include "tests/support/TempDir.h"

using namespace rules;
using tarvelo::test::SynchLogCapture;

namespace {

MediaFile* addFile(Project& p, const std::string& path, int64_t recTime = 0)
{
    MediaFile* f = p.addMediaFile(path);
    f->recTimeMs = recTime;
    return f;
}

std::string u8(const std::u16string& s)
{
    return fromU16(s);
}

struct OrderCase {
    MediaFile* a;
    MediaFile* b;
    int order;
};

// The list's name order of each pair, a against b.
void expectOrders(RFileList& list, const std::vector<OrderCase>& cases)
{
    for (const OrderCase& c : cases)
        EXPECT_EQ(list.getFileNamesOrder(c.a, c.b), c.order) << c.a->path << " " << c.b->path;
}

} // namespace

// ---- media file comparison and path pieces

TEST(PlaceMediaFiles, CompareByCriteria)
{
    Project p;
    MediaFile* clip9 = addFile(p, "/m/CLIP9.MOV", 500);
    MediaFile* clip10Upper = addFile(p, "/m/CLIP10.MOV", 200);
    MediaFile* clip10Lower = addFile(p, "/n/clip10.mov", 100);
    const std::vector<int> tmpl{8, 7, 3};

    EXPECT_LT(mediaCompareV(clip9, clip10Lower, tmpl), 0);  // shorter name first
    EXPECT_GT(mediaCompareV(clip10Lower, clip9, tmpl), 0);
    EXPECT_EQ(mediaCompareV(clip10Upper, clip10Lower, tmpl), 1);  // same name ignoring case: by time
    EXPECT_EQ(mediaCompareV(clip10Lower, clip10Upper, tmpl), -1);
    EXPECT_EQ(mediaCompareV(clip10Upper, clip10Upper, tmpl), 0);

    // Stem ignores what follows the first dot; skip goes on; the path criterion sees folders.
    EXPECT_EQ(mediaCompareV(clip10Upper, clip10Lower, {5}), 0);
    EXPECT_EQ(mediaCompareV(clip10Upper, clip10Lower, {4, 3}), 1);
    EXPECT_LT(mediaCompareV(clip10Upper, clip10Lower, {9}), 0);

    // No criteria, or an unknown code first: 1, even against itself.
    for (const std::vector<int>& bad : {std::vector<int>{}, {0}, {12}, {-1}, {1}, {6}, {4, 0}})
        EXPECT_EQ(mediaCompareV(clip9, clip9, bad), 1);
    // A code that stops at once ends the comparison whatever came before.
    EXPECT_EQ(mediaCompareV(clip10Lower, clip10Upper, {5, 0, 3}), 1);

    std::vector<MediaFile*> files{clip10Upper, clip9, clip10Lower};
    mediaSortFiles(files, {0});
    EXPECT_EQ(files, (std::vector<MediaFile*>{clip10Upper, clip9, clip10Lower}));
    mediaSortFiles(files, tmpl);
    EXPECT_EQ(files, (std::vector<MediaFile*>{clip9, clip10Lower, clip10Upper}));
    // By stem "clip10" sorts before "CLIP9"; the two equal stems keep their order.
    mediaSortFiles(files, {5});
    EXPECT_EQ(files, (std::vector<MediaFile*>{clip10Lower, clip10Upper, clip9}));
}

TEST(PlaceMediaFiles, CaseInsensitiveCompareAndUpperCase)
{
    struct Case {
        std::u16string a, b;
        int expected;
    };
    const Case cases[] = {
        {u"abc", u"ABD", -1},
        {u"ab", u"ABC", -1},
        {u"ABC", u"ab", 1},
        {u"Abc", u"aBC", 0},
        {u"", u"", 0},
        {u"_", u"a", '_' - 'a'},
        {u"\u00C9t\u00C9", u"\u00E9T\u00E9", 0},     // É folds to é
        {u"\u0106", u"\u0107", 0},                    // Latin Extended-A pair
        {u"\u0141", u"\u0142", 0},                    // odd-upper pair
        {u"\u0178", u"\u00FF", 0},                    // Ÿ and ÿ
        {u"\u0394", u"\u03B4", 0},                    // Greek delta
        {u"\u0416", u"\u0436", 0},                    // Cyrillic zhe
        {u"\u00E4", u"b", 0xE4 - 'b'},
        {u"\u00D7", u"\u00F7", 0xD7 - 0xF7},          // signs, not letters
    };
    // The answers do not depend on the process locale.
    for (const char* locale : {"C", "C.UTF-8"}) {
        std::setlocale(LC_ALL, locale);
        for (const Case& c : cases)
            EXPECT_EQ(qCompareCI(c.a, c.b), c.expected) << u8(c.a) << " / " << u8(c.b) << " in " << locale;
    }
    std::setlocale(LC_ALL, "C");

    EXPECT_EQ(qToUpper(u"clip_0a\u00E9\u00FF\u0107\u03B4\u0436\u00DF"), u"CLIP_0A\u00C9\u0178\u0106\u0394\u0416\u00DF");
}

TEST(PlaceMediaFiles, PathPieces)
{
    struct Case {
        std::string path, fileName, baseName, suffix, folder;
    };
    const Case cases[] = {
        {"/media/day1/A001.MOV.tmp", "A001.MOV.tmp", "A001.MOV", "tmp", "/media/day1"},
        {"A001.MOV", "A001.MOV", "A001", "MOV", ""},
        {"/A001", "A001", "A001", "", "/"},
        {"/m/.hidden", ".hidden", "", "hidden", "/m"},
        {"C:\\cards\\A001.MOV", "C:\\cards\\A001.MOV", "C:\\cards\\A001", "MOV", ""},
        {"/m/", "", "", "", "/m"},
    };
    for (const Case& c : cases) {
        MediaFile f(c.path);
        EXPECT_EQ(u8(fileInfoAbsoluteFilePath(&f)), c.path);
        EXPECT_EQ(u8(fileInfoFileName(&f)), c.fileName) << c.path;
        EXPECT_EQ(u8(fileInfoCompleteBaseName(&f)), c.baseName) << c.path;
        EXPECT_EQ(u8(fileInfoSuffix(&f)), c.suffix) << c.path;
        EXPECT_EQ(u8(fileInfoAbsolutePath(&f)), c.folder) << c.path;
    }
}

TEST(PlaceMediaFiles, Utf16Conversions)
{
    EXPECT_EQ(toU16("a\xC3\xA9"), u"a\u00E9");
    EXPECT_EQ(toU16("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(toU16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(toU16("x\xC3"), u"x\uFFFD");            // lead byte cut off at the end
    EXPECT_EQ(toU16("\xE2\x82"), u"\uFFFD\uFFFD");    // each byte of a short sequence
    EXPECT_EQ(toU16("\x80z"), u"\uFFFDz");            // stray continuation byte
    EXPECT_EQ(toU16("\xFF"), u"\uFFFD");

    EXPECT_EQ(fromU16(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(fromU16(std::u16string(1, char16_t(0xDC00))), "\xED\xB0\x80");
    EXPECT_EQ(fromU16(std::u16string(1, char16_t(0xD800)) + u"a"), "\xED\xA0\x80" "a");
}

TEST(PlaceMediaFiles, MediaInfoLine)
{
    MediaFile audioOnly("/rec/ZOOM0001.WAV");
    audioOnly.hasAudio = true;
    audioOnly.audio.codec = "pcm_s24le";
    audioOnly.video.fps = 25.0;  // not a video file: its rate is not shown
    audioOnly.durationMs = 61500;
    audioOnly.recTimeMs = 1686999630000;  // 17.06.2023 11:00:30 UTC
    EXPECT_EQ(mediaInfoTraceLine(&audioOnly, 3),
              "MEDIAINFO \"ZOOM0001.WAV'3\" recTime = \"17.06.2023 11:00:30\" fps = 0 duration = 61500 "
              "tcStart = 0 codec = pcm_s24le");

    MediaFile video("/cam/A001.MOV");
    video.hasVideo = true;
    video.video.fps = 24000.0 / 1001.0;
    video.durationSeconds = 2.5;
    EXPECT_EQ(mediaInfoTraceLine(&video, 0),
              "MEDIAINFO \"A001.MOV'0\" recTime = \"\" fps = 23.976 duration = 2500 tcStart = 0 codec = no audio");

    video.hasAudio = true;
    EXPECT_EQ(mediaInfoTraceLine(&video, 0).substr(mediaInfoTraceLine(&video, 0).rfind(" codec")), " codec = unknown");
}

// ---- name counters

TEST(PlaceFileList, NameCounters)
{
    struct Case {
        std::u16string in, a00, a9a, b00;
    };
    const Case cases[] = {
        {u"CLIP0001", u"CLIP0002", u"CLIP0002", u"CLIP0002"},
        {u"CLIP0009", u"CLIP0010", u"CLIP000A", u"CLIP0010"},
        {u"A99", u"A00", u"A9A", u"B00"},
        {u"999", u"000", u"99A", u"000"},
        {u"A0Z", u"A0Z", u"A10", u"A1A"},
        {u"az", u"az", u"b0", u"ba"},
        {u"AZ9", u"AZ0", u"AZA", u"BA0"},
        {u"A-9", u"A-0", u"A-A", u"A-0"},
        {u"C_z", u"C_z", u"C_0", u"C_a"},
        {u"", u"", u"", u""},
        {u"x\u00E9", u"x\u00E9", u"x\u00E9", u"x\u00E9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getNextName_a99_to_a00(c.in), c.a00) << u8(c.in);
        EXPECT_EQ(getNextName_a99_to_a9a(c.in), c.a9a) << u8(c.in);
        EXPECT_EQ(getNextName_a99_to_b00(c.in), c.b00) << u8(c.in);
    }
}

TEST(PlaceFileList, PrefixAndSuffixOfAName)
{
    EXPECT_EQ(RFileList::getPrefix(u"A001_C002"), u"A");
    EXPECT_EQ(RFileList::getPrefix(u"0123"), u"");
    EXPECT_EQ(RFileList::getPrefix(u"CLIP"), u"");
    EXPECT_EQ(RFileList::getSuffix(u"A001_C002"), u"_C002");
    EXPECT_EQ(RFileList::getSuffix(u"A001_CAM"), u"_CAM");
    EXPECT_EQ(RFileList::getSuffix(u"C1x2y"), u"y");
    EXPECT_EQ(RFileList::getSuffix(u"9"), u"");
}

// ---- template groups

struct TemplateCase {
    const char* what;
    std::vector<std::string> names;  // base names, all in one folder
    std::string trace;               // the synch line, "" for none
    std::vector<int> groupOfName;    // template group of each name
};

TEST(PlaceFileList, TemplateGroups)
{
    std::vector<std::string> clipRun;
    for (int i = 1; i <= 10; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "CLIP%04d", i);
        clipRun.push_back(buf);
    }
    const TemplateCase cases[] = {
        {"counter run", clipRun, "\"FILE NAME TEMPLATE GROUPS: CLIP00 ; \"", std::vector<int>(10, 0)},
        {"same head and tail", {"A001_CAM", "A002_CAM", "A003_CAM"}, "\"FILE NAME TEMPLATE GROUPS: A00 _CAM; \"", {0, 0, 0}},
        // The tail joins without a counter test.
        {"tail without counter", {"A001_CAM", "A00X_CAM"}, "\"FILE NAME TEMPLATE GROUPS: A00 _CAM; \"", {0, 0}},
        {"lengths differ", {"CLIP9", "CLIP10"}, "\"FILE NAME TEMPLATE GROUPS:  ;  ; \"", {0, 1}},
        {"nine to ten in one length", {"CLIP0009", "CLIP0010"}, "\"FILE NAME TEMPLATE GROUPS: CLIP00 ; \"", {0, 0}},
        {"copies of one name", {"TAKE", "b/TAKE"}, "\"FILE NAME TEMPLATE GROUPS:  ; \"", {0, 0}},
        {"case differs", {"TAKE", "b/take"}, "\"FILE NAME TEMPLATE GROUPS:  ;  ; \"", {0, 1}},
        {"empty base names", {"", "b/"}, "\"FILE NAME TEMPLATE GROUPS:  ; \"", {0, 0}},
        {"no common head, no counter", {"ABCD", "WXYZ"}, "\"FILE NAME TEMPLATE GROUPS:  ;  ; \"", {0, 1}},
        // First units count up and the rest is the counter's carry.
        {"head counts", {"A8", "A9", "B0"}, "\"FILE NAME TEMPLATE GROUPS:  ; \"", {0, 0, 0}},
        // A group still holding only its first name does not take a counted-up head.
        {"single name and a counted head", {"A9", "B0"}, "\"FILE NAME TEMPLATE GROUPS:  ;  ; \"", {0, 1}},
        {"two runs", {"A001_C001", "A001_C002", "B001_C001", "B001_C002"},
         "\"FILE NAME TEMPLATE GROUPS: A001_C00 ; B001_C00 ; \"", {0, 0, 1, 1}},
    };
    for (const TemplateCase& c : cases) {
        Project p;
        std::vector<MediaFile*> files;
        for (const std::string& n : c.names)
            files.push_back(addFile(p, "/card/" + n + ".MOV"));
        RFileList list(&p);
        SynchLogCapture log;
        list.makeTemplateGroups();
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0], c.trace) << c.what;
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(list.templateGroupOf(files[i]), c.groupOfName[i]) << c.what << " " << c.names[i];
    }
}

TEST(PlaceFileList, EmptyListWritesNothing)
{
    RFileList none(nullptr);
    SynchLogCapture log;
    none.analyse();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(none.analysed);
    EXPECT_EQ(none.templateGroups.size(), 0);
    EXPECT_EQ(none.relativeGroups.size(), 0);
}

// ---- name order and relative groups

TEST(PlaceFileList, OrderByNameBeforeAnalysis)
{
    Project p;
    MediaFile* c1 = addFile(p, "/a/CLIP0001.MOV");
    MediaFile* c2 = addFile(p, "/a/CLIP0002.MOV");
    MediaFile* c5 = addFile(p, "/a/CLIP0005.MOV");
    MediaFile* same = addFile(p, "/b/clip0001.mov");
    RFileList list(&p);
    expectOrders(list, {{c1, c2, 1}, {c2, c1, -1}, {c1, c5, 3}, {c5, c2, -3}, {c1, same, 0}, {c1, c1, 0}});
    EXPECT_FALSE(list.analysed);
    // Name answers are not stored.
    for (const auto& row : list.pairCache)
        for (const auto& cell : row.second)
            EXPECT_EQ(cell.second.order, -4);
}

TEST(PlaceFileList, OrderUsesTheTemplateSuffix)
{
    Project p;
    MediaFile* a1 = addFile(p, "/a/A001_CAM.MOV");
    MediaFile* a2 = addFile(p, "/a/A002_CAM.MOV");
    MediaFile* other = addFile(p, "/b/ZOOM0001.WAV");
    RFileList list(&p);
    SynchLogCapture log;
    list.makeTemplateGroups();
    ASSERT_EQ(list.templateGroupOf(a1), list.templateGroupOf(a2));
    // The four units of "_CAM" are dropped before the counter test.
    EXPECT_EQ(list.getFileNamesOrder(a1, a2), 1);
    EXPECT_EQ(list.getFileNamesOrder(a2, a1), -1);
    MediaFile lower("/b/a001_cam.mov");
    EXPECT_EQ(list.getFileNamesOrder(a1, &lower), 0);
    // Different template groups: by the case-insensitive order of the names.
    EXPECT_EQ(list.getFileNamesOrder(a2, other), 3);
    EXPECT_EQ(list.getFileNamesOrder(other, a1), -3);
}

TEST(PlaceFileList, RelativeGroupsAndOrderAfterAnalysis)
{
    Project p;
    // Project order is not name order; the list sorts its copy.
    MediaFile* c3 = addFile(p, "/day/cam/CLIP0003.MOV");
    MediaFile* c1 = addFile(p, "/day/cam/CLIP0001.MOV");
    MediaFile* c2 = addFile(p, "/day/cam/CLIP0002.MOV");
    MediaFile* c7 = addFile(p, "/day/cam/CLIP0007.MOV");
    MediaFile* c8 = addFile(p, "/day/cam/CLIP0008.MOV");
    MediaFile* other2 = addFile(p, "/day/other/CLIP0002.MOV");
    RFileList list(&p);
    SynchLogCapture log;
    list.analyse();
    ASSERT_TRUE(list.analysed);

    ASSERT_EQ(list.relativeGroups.size(), 3);
    EXPECT_EQ(list.relativeGroups.at(0)->files, (std::vector<MediaFile*>{c1, c2, c3}));
    EXPECT_EQ(list.relativeGroups.at(1)->files, (std::vector<MediaFile*>{c7, c8}));
    // The other folder's file follows CLIP0001 by name but is not taken into its chain.
    EXPECT_EQ(list.relativeGroups.at(2)->files, (std::vector<MediaFile*>{other2}));
    EXPECT_EQ(list.relativeGroupOf(other2), 2);

    expectOrders(list, {
        {c1, c2, 1}, {c2, c1, -1}, {c1, c3, 2}, {c3, c1, -2},
        {c3, c7, 3}, {c8, c1, -3},
        // Groups decide, not names: by name CLIP0002 directly follows CLIP0001.
        {c1, other2, 3}, {other2, c7, -3}, {other2, c1, -3},
    });

    // Both directions share one stored entry.
    EXPECT_EQ(list.getFileNamesOrder(c2, c7), 3);
    const size_t rows = list.pairCache.size();
    EXPECT_EQ(list.getFileNamesOrder(c7, c2), -3);
    EXPECT_EQ(list.pairCache.size(), rows);
    int direction = 0;
    RFilePairEntry& e = list.pairEntry(c7, c2, &direction);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(e.order, 3);

    EXPECT_EQ(list.getNextRelativeFile(c1), c2);
    EXPECT_EQ(list.getNextRelativeFile(c3), nullptr);
    EXPECT_EQ(list.getPreviousRelativeFile(c1), nullptr);
    EXPECT_EQ(list.getPreviousRelativeFile(c8), c7);

    // A file outside the list is answered by name; being in no template group while the
    // other is in one makes it another run.
    MediaFile stranger("/day/cam/CLIP0009.MOV");
    EXPECT_EQ(list.getFileNamesOrder(c8, &stranger), 3);
    EXPECT_EQ(list.getFileNamesOrder(&stranger, c8), -3);
    EXPECT_EQ(list.relativeGroupOf(&stranger), -1);
    EXPECT_EQ(list.templateGroupOf(&stranger), -1);

    list.reset();
    EXPECT_FALSE(list.analysed);
    EXPECT_TRUE(list.pairCache.empty());
    EXPECT_EQ(list.templateGroups.size() + list.relativeGroups.size(), 0);
    EXPECT_EQ(list.files.size(), 6u);
}

TEST(PlaceFileList, ChainsJoinEndToStart)
{
    {
        // A run that goes on in the next folder of the card joins end to start.
        Project p;
        MediaFile* a1 = addFile(p, "/card/100/CLIP0001.MOV");
        MediaFile* a3 = addFile(p, "/card/100/CLIP0003.MOV");
        MediaFile* b2 = addFile(p, "/card/101/CLIP0002.MOV");
        RFileList list(&p);
        SynchLogCapture log;
        list.analyse();
        ASSERT_EQ(list.relativeGroups.size(), 1);
        EXPECT_EQ(list.relativeGroups.at(0)->files, (std::vector<MediaFile*>{a1, b2, a3}));
    }
    {
        // The later chain takes the earlier one when it ends where the earlier one starts.
        Project p;
        MediaFile* a2 = addFile(p, "/card/100/CLIP0002.MOV");
        MediaFile* b1 = addFile(p, "/card/101/CLIP0001.MOV");
        RFileList list(&p);
        SynchLogCapture log;
        list.analyse();
        ASSERT_EQ(list.relativeGroups.size(), 1);
        EXPECT_EQ(list.relativeGroups.at(0)->files, (std::vector<MediaFile*>{b1, a2}));
        EXPECT_EQ(list.getFileNamesOrder(b1, a2), 1);
    }
}

TEST(PlaceFileList, GroupSetOperations)
{
    MediaFile a("/a"), b("/b"), c("/c");
    RFileGroupSet set;
    set.groupTag = 7;
    EXPECT_EQ(set.addFileToNewGroup(&a), 0);
    EXPECT_EQ(set.addFileToNewGroup(&b), 1);
    EXPECT_EQ(set.addFileToNewGroup(&c), 2);
    EXPECT_EQ(set.at(1)->groupTag, 7);
    EXPECT_EQ(set.unite(2, 0, true), 0);  // the lower one receives
    ASSERT_EQ(set.size(), 2);
    EXPECT_EQ(set.at(0)->files, (std::vector<MediaFile*>{&a, &c}));
    int pos = 0;
    EXPECT_EQ(set.find(&c, &pos), 0);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(set.unite(1, 0, false), 1);
    ASSERT_EQ(set.size(), 1);
    EXPECT_EQ(set.at(0)->files, (std::vector<MediaFile*>{&b, &a, &c}));
    EXPECT_EQ(set.findGroup(&a), set.at(0));
    set.erase(5);
    EXPECT_EQ(set.size(), 1);
    MediaFile d("/d");
    EXPECT_EQ(set.find(&d, &pos), -1);
    EXPECT_EQ(pos, -1);
}

TEST(PlaceFileList, PairTests)
{
    tarvelo::test::TempDir dir("place_pairs");
    ASSERT_TRUE(dir.ok());
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    };
    const std::string body(30, 'x');
    MediaFile a(write("a.mov", body));
    MediaFile b(write("b.MOV", body));
    MediaFile changed(write("c.mov", std::string(20, 'x') + "yyyyyyyyyy"));
    MediaFile shorter(write("d.mov", std::string(29, 'x')));
    MediaFile empty(write("e.mov", ""));
    MediaFile missing(dir.file("none.mov"));
    MediaFile missing2(dir.file("none2.mov"));

    RFileList list(nullptr);
    EXPECT_TRUE(list.areCopies(&a, &b));
    EXPECT_FALSE(list.areCopies(&a, &changed));
    EXPECT_FALSE(list.areCopies(&a, &shorter));
    EXPECT_TRUE(list.areCopies(&missing, &missing2));
    EXPECT_TRUE(list.areCopies(&empty, &missing));
    EXPECT_FALSE(list.areCopies(&a, &missing));
    // The answer is stored for the pair, whichever way it is asked.
    EXPECT_EQ(list.pairEntry(&b, &a, nullptr).copies, 1);
    EXPECT_TRUE(list.areCopies(&b, &a));

    EXPECT_FALSE(list.areSameFileNameExtensions(&a, &b));  // case counts
    EXPECT_TRUE(list.areSameFileNameExtensions(&a, &changed));
    EXPECT_TRUE(list.areSame(&a, &a));
    EXPECT_FALSE(list.areSame(&a, &b));
    EXPECT_EQ(list.compareFileBaseNames(&a, &b), 1);
    EXPECT_EQ(list.compareFileBaseNames(&b, &a), -1);
    MediaFile upper("/x/A.wav");
    EXPECT_EQ(list.compareFileBaseNames(&a, &upper), 0);
}
