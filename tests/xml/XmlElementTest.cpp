/*
 * Checks a thin layer over pugixml: lookups that give a default or an empty list where nothing is
 * found, loading that logs its errors, and saving that writes the whole document or leaves no
 * file. The last test covers the path comparison that tells whether two names mean one file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "model/XmlElement.h"
#include "tests/support/TempDir.h"
#include "tests/xml/XmlTestUtil.h"

namespace {

struct ChildIntCase {
    const char* xml;
    int expected;
};

TEST(XmlElement, ChildIntReadsLeadingNumberOrGivesDefault) {
    // The default of -5 appears in no input, so it can only come from the fallback. Text after the
    // digits is ignored, and a number too large for int gives the default and is not clamped,
    // while 2147483647, the largest int, is still read. The first of two matching children counts,
    // and digits inside a nested element do not.
    const ChildIntCase cases[] = {
        {"<a><n> 42abc</n></a>", 42},
        {"<a><n>-17</n></a>", -17},
        {"<a><n>+8</n></a>", 8},
        {"<a><n>abc</n></a>", -5},
        {"<a><n></n></a>", -5},
        {"<a><n>99999999999</n></a>", -5},
        {"<a><n>2147483647</n></a>", 2147483647},
        {"<a><m>3</m></a>", -5},
        {"<a><n>7</n><n>9</n></a>", 7},
        {"<a><n><x>4</x></n></a>", -5},
    };
    for (const ChildIntCase& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml)) << c.xml;
        EXPECT_EQ(XmlElement(doc.child("a")).childInt("n", -5), c.expected) << c.xml;
    }
}

TEST(XmlElement, ChildrenInDocumentOrder) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<a><t i='1'/><x/><t i='2'/><t i='3'/></a>"));
    std::vector<pugi::xml_node> tracks = XmlElement(doc.child("a")).children("t");
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_STREQ(tracks[0].attribute("i").value(), "1");
    EXPECT_STREQ(tracks[2].attribute("i").value(), "3");
    EXPECT_TRUE(XmlElement(doc.child("a")).children("none").empty());
    // An element built without a node answers like one with no children, so callers need no null
    // check before a lookup.
    EXPECT_TRUE(XmlElement().children("t").empty());
    EXPECT_EQ(XmlElement().childInt("t", 3), 3);
}

TEST(XmlDocument, LoadFailureLogsOneLineWithOffset) {
    tarvelo::test::TempDir dir("xmldoc");
    const std::string path = dir.file("bad.xml");
    xmltest::writeText(path, "<a><b></a>");
    xmltest::LogCapture log;
    XmlDocument doc;
    EXPECT_FALSE(doc.loadFromFile(path));
    std::vector<std::string> errors = log.withTag("[ERR]");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[ERR] XML load failed: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(" at offset "), std::string::npos) << errors[0];

    EXPECT_FALSE(doc.loadFromString("<a>"));
    EXPECT_TRUE(log.hasPrefix("[ERR] XML parse failed: "));
    // The same object loads again after two failures, so an earlier error does not stay with it.
    EXPECT_TRUE(doc.loadFromString("<a/>"));
    EXPECT_TRUE(doc.child("a"));
}

TEST(XmlDocument, HeadOrderAndSave) {
    tarvelo::test::TempDir dir("xmldoc");
    XmlDocument doc;
    doc.addDeclaration("1.0", "UTF-8");
    doc.addDoctype("xmeml");
    doc.addRoot("xmeml").append_child("sequence");
    const std::string path = dir.file("out.xml");
    ASSERT_TRUE(doc.saveToFile(path));
    // No file with the added .tmp ending may be left beside the result after a successful save.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_EQ(xmltest::readText(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml>\n  <sequence />\n</xmeml>\n");
}

TEST(XmlDocument, FailedSaveLeavesNoFile) {
    tarvelo::test::TempDir dir("xmldoc");
    XmlDocument doc;
    doc.addRoot("x");
    const std::string path = dir.file("missing-folder/out.xml");
    xmltest::LogCapture log;
    EXPECT_FALSE(doc.saveToFile(path));
    EXPECT_TRUE(log.has("[ERR] XML save failed: " + path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(XmlDocument, SaveReplacesExistingFileWhole) {
    tarvelo::test::TempDir dir("xmldoc");
    const std::string path = dir.file("out.xml");
    // The old content is much longer than the new six bytes, so any of it left behind would show
    // up in the comparison.
    xmltest::writeText(path, std::string(10000, 'z'));
    XmlDocument doc;
    doc.addRoot("x");
    ASSERT_TRUE(doc.saveToFile(path));
    EXPECT_EQ(xmltest::readText(path), "<x />\n");
}

TEST(XmlDocument, SameFileCheck) {
    tarvelo::test::TempDir dir("xmldoc");
    const std::string a = dir.file("a.xml");
    xmltest::writeText(a, "<a/>");
    EXPECT_TRUE(xmlIsSameFile(a, a));
    EXPECT_TRUE(xmlIsSameFile(a, dir.file("./a.xml")));
    // The folder "sub" does not exist, so the path has to be resolved without visiting it. The
    // missing b.xml below gives false and no error.
    EXPECT_TRUE(xmlIsSameFile(a, dir.file("sub/../a.xml")));
    EXPECT_FALSE(xmlIsSameFile(a, dir.file("b.xml")));
    // A link has a different path from its target, so this case needs the link to be followed.
    std::filesystem::create_symlink(a, dir.file("link.xml"));
    EXPECT_TRUE(xmlIsSameFile(a, dir.file("link.xml")));
}

} // namespace
