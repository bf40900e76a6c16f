/*
 * Checks the save that patches the loaded input document with the current state of the clips
 * instead of writing a new one. Tests read a timeline into project through reader, change its
 * clips, then call saveAndLoad, which parses the result into out for lookups; the order matters,
 * because the reader keeps the document from its read for the save. compareNodes walks input and
 * output together and leaves out what the patch may touch, so that any other change shows. When
 * clips and document no longer line up, the save falls back to a full rewrite, which the tests
 * recognise by its log line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "tests/support/TempDir.h"
#include "tests/xml/XmlTestUtil.h"
#include "xml/XmlFcp7.h"

namespace {

// An empty node gives false. pugixml returns an empty node for the parent of an empty node, so the
// long parent chains below can run past the top of the document without checks.
bool named(pugi::xml_node n, const char* name) {
    return n && std::strcmp(n.name(), name) == 0;
}

// A clip item directly on a track of a timeline sequence: the ones the in-place save patches.
bool isPatchedClipitem(pugi::xml_node n) {
    // The chain is followed up to xmeml, so an item in a sequence nested inside a clip item does
    // not count: the parent of that sequence is not xmeml.
    pugi::xml_node track = n.parent();
    pugi::xml_node kind = track.parent();
    pugi::xml_node media = kind.parent();
    pugi::xml_node seq = media.parent();
    return named(n, "clipitem") && named(track, "track") && (named(kind, "video") || named(kind, "audio")) &&
           named(media, "media") && named(seq, "sequence") && named(seq.parent(), "xmeml");
}

bool isTimelineAudioTrack(pugi::xml_node n) {
    return named(n, "track") && named(n.parent(), "audio") && named(n.parent().parent(), "media") &&
           named(n.parent().parent().parent(), "sequence") && named(n.parent().parent().parent().parent(), "xmeml");
}

// An element with no children is blank, and so is one with nothing but spaces, tabs and line
// breaks. Any child that is not plain text, even an XML comment, makes it not blank.
bool isBlank(pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_pcdata)
            return false;
        for (const char* p = c.value(); *p; ++p)
            if (!std::strchr(" \t\r\n", *p))
                return false;
    }
    return true;
}

// Children that the patch may remove, add or move, and so are not compared.
bool skippedChild(pugi::xml_node parent, pugi::xml_node child) {
    // The same filter runs over both documents, so an element present on one side only does not
    // shift the pairing of its siblings.
    if (isPatchedClipitem(parent)) {
        for (const char* name : {"link", "compositemode", "enabled", "sourcetrack"})
            if (named(child, name))
                return true;
        // Blank comments are dropped by the save, but comments with content must survive, so those
        // stay in the comparison.
        if (named(child, "comments") && isBlank(child))
            return true;
    }
    // Inside a file, the exception is limited to the audio description of a patched item. Its
    // name, path and video description are still compared.
    if (named(parent, "audio") && named(parent.parent(), "media") && named(parent.parent().parent(), "file") &&
        isPatchedClipitem(parent.parent().parent().parent()))
        return named(child, "samplecharacteristics") || named(child, "channelcount");
    return false;
}

// Attributes follow the same idea: the ids and channel marks that the save writes are left out,
// while any other attribute on the same node is compared.
bool skippedAttribute(pugi::xml_node node, const char* name) {
    if (isPatchedClipitem(node))
        return !std::strcmp(name, "id") || !std::strcmp(name, "premiereChannelType");
    if (isTimelineAudioTrack(node))
        return !std::strcmp(name, "currentExplodedTrackIndex") || !std::strcmp(name, "premiereTrackType") ||
               !std::strcmp(name, "totalExplodedTrackCount");
    return false;
}

// Compares the input and the patched document node by node, except for what the in-place
// save patches; every difference is listed with its path.
void compareNodes(pugi::xml_node in, pugi::xml_node out, const std::string& path, std::vector<std::string>& diffs) {
    // Stopping here reports a replaced node once, instead of adding a difference for everything
    // below it.
    if (in.type() != out.type() || std::strcmp(in.name(), out.name()) != 0) {
        diffs.push_back(path + ": node " + in.name() + " became " + out.name());
        return;
    }
    if (in.type() == pugi::node_pcdata || in.type() == pugi::node_cdata) {
        std::string expected = in.value();
        pugi::xml_node owner = in.parent();
        // The save appends " - synced" to the name of the first top-level sequence, so "S" must
        // become "S - synced". Names of later sequences, and of nested ones, must stay as they
        // were.
        if (named(owner, "name") && named(owner.parent(), "sequence") && named(owner.parent().parent(), "xmeml") &&
            owner.parent() == owner.parent().parent().child("sequence"))
            expected += " - synced";
        // The first sequence's duration is patched; a clip the engine left alone keeps its times.
        const bool patchedValue = named(owner, "duration") && named(owner.parent(), "sequence") &&
                                  named(owner.parent().parent(), "xmeml");
        if (!patchedValue && expected != out.value())
            diffs.push_back(path + ": text '" + in.value() + "' became '" + out.value() + "'");
        return;
    }
    // Comments, processing instructions and the document type keep their text in the node's value.
    // Elements and the document itself have none to compare.
    if (in.type() != pugi::node_element && in.type() != pugi::node_document &&
        std::strcmp(in.value(), out.value()) != 0)
        diffs.push_back(path + ": value '" + in.value() + "' became '" + out.value() + "'");

    std::vector<pugi::xml_attribute> ia, oa;
    for (pugi::xml_attribute a : in.attributes())
        if (!skippedAttribute(in, a.name()))
            ia.push_back(a);
    for (pugi::xml_attribute a : out.attributes())
        if (!skippedAttribute(out, a.name()))
            oa.push_back(a);
    if (ia.size() != oa.size())
        diffs.push_back(path + ": attribute count changed");
    // Pairs are compared by position up to the shorter list, so a changed order counts as a
    // difference, and a changed count is reported without reading past the end.
    for (size_t i = 0; i < ia.size() && i < oa.size(); ++i)
        if (std::strcmp(ia[i].name(), oa[i].name()) || std::strcmp(ia[i].value(), oa[i].value()))
            diffs.push_back(path + ": attribute " + ia[i].name() + "=" + ia[i].value() + " became " + oa[i].name() +
                            "=" + oa[i].value());

    std::vector<pugi::xml_node> ic, oc;
    for (pugi::xml_node c = in.first_child(); c; c = c.next_sibling())
        if (!skippedChild(in, c))
            ic.push_back(c);
    for (pugi::xml_node c = out.first_child(); c; c = c.next_sibling())
        if (!skippedChild(out, c))
            oc.push_back(c);
    if (ic.size() != oc.size())
        diffs.push_back(path + ": " + std::to_string(ic.size()) + " children became " + std::to_string(oc.size()));
    // Children are paired by their place after filtering, so the index in a path counts compared
    // children and may differ from the place in the file. One lost child can cause several
    // differences, since the later ones pair up wrongly.
    for (size_t i = 0; i < ic.size() && i < oc.size(); ++i)
        compareNodes(ic[i], oc[i], path + "/" + ic[i].name() + "[" + std::to_string(i) + "]", diffs);
}

// The references are returned in document order, so the tests that compare this list fix the order
// of the links too.
std::vector<std::string> linkRefs(pugi::xml_node item) {
    std::vector<std::string> refs;
    for (pugi::xml_node l = item.child("link"); l; l = l.next_sibling("link"))
        refs.push_back(l.child_value("linkclipref"));
    return refs;
}

class InPlace : public ::testing::Test {
protected:
    bool readFixture(const char* name) { return reader.read(xmltest::timelinePath(name)); }
    // inPath is kept so that a test can name the input as its own output.
    bool readText(const std::string& xml) {
        inPath = dir.file("in.xml");
        xmltest::writeText(inPath, xml);
        return reader.read(inPath);
    }
    // False can mean that the save failed or that its result did not parse, so a test about a
    // failed save calls saveInPlace itself.
    bool saveAndLoad() {
        outPath = dir.file("out.xml");
        if (!reader.saveInPlace(outPath))
            return false;
        return xmltest::loadFull(out, outPath);
    }
    // This looks in the first sequence only. at() throws on a wrong index, so a mistake in a test
    // fails it instead of reading outside the vector.
    Clip* clipAt(bool video, size_t track, size_t index) {
        Sequence* s = project.sequences.at(0).get();
        return video ? s->videoTracks.at(track)->clips.at(index) : s->audioTracks.at(track)->clips.at(index);
    }
    // Ids are those given by the save: the sequence number counts from 2, and track and item count
    // from 1. clipAt(true, 0, 1) is therefore "clipitem-S2-V1-2". An unknown id gives an empty
    // node, which tests as false.
    pugi::xml_node item(const char* id) {
        return out.select_node((std::string("//clipitem[@id='") + id + "']").c_str()).node();
    }

    tarvelo::test::TempDir dir{"xmeml_inplace"};
    std::string inPath, outPath;
    // project is declared before reader because the reader takes its address; members are built in
    // this order and destroyed in reverse, so the project outlives its reader.
    Project project;
    XmlFcp7 reader{&project};
    pugi::xml_document out;
};

TEST_F(InPlace, UnchangedRealExportsDifferOnlyWherePatched) {
    for (const char* name : {"xmeml_resolve_export.xml", "xmeml_premiere_otio_example.xml"}) {
        // Each export gets its own project and reader, so the clips of one file cannot mix with
        // those of the other.
        Project p;
        XmlFcp7 r(&p);
        ASSERT_TRUE(r.read(xmltest::timelinePath(name))) << name;
        xmltest::LogCapture log;
        const std::string path = dir.file(std::string("out-") + name);
        ASSERT_TRUE(r.saveInPlace(path)) << name;
        EXPECT_FALSE(log.hasPrefix("[INF] saveInPlace: structural")) << name;

        pugi::xml_document in, outDoc;
        ASSERT_TRUE(xmltest::loadFull(in, xmltest::timelinePath(name)));
        ASSERT_TRUE(xmltest::loadFull(outDoc, path));
        std::vector<std::string> diffs;
        compareNodes(in, outDoc, "", diffs);
        // front() is safe in this message although diffs should be empty, since gtest evaluates
        // the streamed part only when the check fails.
        EXPECT_TRUE(diffs.empty()) << name << ": " << diffs.size() << " differences, first: " << diffs.front();
        // The comparison itself sees a change deep inside a clip item.
        ASSERT_TRUE(outDoc.select_node("//clipitem/file/name").node().text().set("changed"));
        std::vector<std::string> changed;
        compareNodes(in, outDoc, "", changed);
        // One changed text must give exactly one difference. Zero would mean that the comparison
        // skips too much, and the check above would prove nothing.
        EXPECT_EQ(changed.size(), 1u) << name;

        // The head of the document survives: declaration and document type.
        EXPECT_EQ(outDoc.first_child().type(), pugi::node_declaration) << name;
        EXPECT_STREQ(outDoc.first_child().attribute("encoding").value(), "UTF-8");
        EXPECT_EQ(outDoc.first_child().next_sibling().type(), pugi::node_doctype) << name;
        // The byte order mark is checked in the raw text, because parsing removes it.
        EXPECT_EQ(xmltest::readText(path).substr(0, 3), "\xEF\xBB\xBF");

        // Read back, the patched file holds the same clips.
        Project again;
        XmlFcp7 r2(&again);
        ASSERT_TRUE(r2.read(path));
        ASSERT_EQ(again.clips.size(), p.clips.size());
        for (size_t i = 0; i < p.clips.size(); ++i) {
            EXPECT_EQ(again.clips[i]->name, p.clips[i]->name);
            EXPECT_EQ(again.clips[i]->start, p.clips[i]->start);
            EXPECT_EQ(again.clips[i]->length, p.clips[i]->length);
            EXPECT_EQ(again.clips[i]->in, p.clips[i]->in);
            EXPECT_EQ(again.clips[i]->out, p.clips[i]->out);
        }
    }
}

TEST_F(InPlace, PatchedClipitemsOfResolveExport) {
    ASSERT_TRUE(readFixture("xmeml_resolve_export.xml"));
    // The engine moved one camera take by 10 frames, video and audio together.
    Clip* v = clipAt(true, 0, 1);
    Clip* a = clipAt(false, 0, 1);
    v->start += 10;
    a->start += 10;
    ASSERT_TRUE(saveAndLoad());

    pugi::xml_node seq = out.child("xmeml").child("sequence");
    // The name gets its suffix in the save, not from the engine.
    EXPECT_STREQ(seq.child_value("name"), "edit_v02 (Resolve) - synced");
    EXPECT_STREQ(seq.child_value("duration"), "782");  // an in point above 0 takes one frame off

    pugi::xml_node vi = item("clipitem-S2-V1-2");
    ASSERT_TRUE(vi);
    EXPECT_STREQ(vi.child_value("name"), "203_04_shot_38c.mov");
    // The clip began at 295 in the input, so 10 frames more give 305, and its length of 252 puts
    // the end at 557. The duration element describes the media and does not follow the move.
    EXPECT_STREQ(vi.child_value("start"), "305");
    EXPECT_STREQ(vi.child_value("end"), "557");
    EXPECT_STREQ(vi.child_value("duration"), "318");
    // An item's own id comes first in its links and its partner follows; the audio item further
    // down lists the same two ids the other way round.
    EXPECT_EQ(linkRefs(vi), (std::vector<std::string>{"clipitem-S2-V1-2", "clipitem-S2-A1-2"}));
    EXPECT_FALSE(vi.child("compositemode"));
    EXPECT_FALSE(vi.child("comments"));                          // <comments/> was blank
    // The place matters as well as the presence: enabled must sit directly before duration.
    EXPECT_STREQ(vi.child("duration").previous_sibling().name(), "enabled");
    EXPECT_TRUE(vi.child("filter"));                             // effects stay
    EXPECT_STREQ(vi.child("file").child_value("pathurl"),
                 "file://localhost/D:/Perry/NKPG/fcp7xml-to-ue/from_UE/203_04_shot_38c.mov");

    pugi::xml_node ai = item("clipitem-S2-A1-2");
    ASSERT_TRUE(ai);
    EXPECT_STREQ(ai.attribute("premiereChannelType").value(), "mono");
    EXPECT_STREQ(ai.child_value("start"), "305");
    EXPECT_EQ(linkRefs(ai), (std::vector<std::string>{"clipitem-S2-A1-2", "clipitem-S2-V1-2"}));
    EXPECT_STREQ(ai.child("sourcetrack").next_sibling().name(), "link");
    // Only clip items are numbered anew. File ids stay, because other items may refer to a file by
    // its id.
    EXPECT_STREQ(ai.child("file").attribute("id").value(), "203_04_shot_38c.mov 2");

    pugi::xml_node track = out.select_node("//sequence/media/audio/track").node();
    EXPECT_STREQ(track.attribute("premiereTrackType").value(), "Mono");
    EXPECT_STREQ(track.attribute("totalExplodedTrackCount").value(), "1");

    // A clip beside a transition keeps its -1 start while it stays where it was.
    pugi::xml_node t = item("clipitem-S2-V2-2");
    EXPECT_STREQ(t.child_value("start"), "-1");
    EXPECT_STREQ(t.child_value("end"), "660");
}

TEST_F(InPlace, MovedClipBesideTransitionGetsRealTimes) {
    ASSERT_TRUE(readFixture("xmeml_resolve_export.xml"));
    Clip* c = clipAt(true, 1, 1);
    // xmlStart holds the -1 as it stood in the input, while start holds the time in frames. The
    // save can compare the two kinds of value to tell a clip that stayed from one that moved.
    ASSERT_EQ(c->xmlStart, -1);
    // The new start of 500 and length of 160 give an end of 660, the same end as in the input. The
    // changed start alone must therefore be enough to replace the -1.
    c->start = 500;
    c->length = 160;
    ASSERT_TRUE(saveAndLoad());
    pugi::xml_node t = item("clipitem-S2-V2-2");
    EXPECT_STREQ(t.child_value("start"), "500");
    EXPECT_STREQ(t.child_value("end"), "660");
}

TEST_F(InPlace, StructuralChangeFallsBackToFullRewrite) {
    ASSERT_TRUE(readFixture("xmeml_resolve_export.xml"));
    Sequence* seq = project.sequences[0].get();
    // The clip goes from the fourth video track to a new sixth one. Three clips stay on the old
    // track, which is what the read-back below expects.
    Clip* moved = seq->videoTracks[3]->clips[1];
    seq->videoTracks[3]->removeClipPointer(moved);
    seq->addVideoTrack()->addClip(moved, -1);

    xmltest::LogCapture log;
    outPath = dir.file("out.xml");
    ASSERT_TRUE(reader.saveInPlace(outPath));
    EXPECT_TRUE(log.has("[INF] saveInPlace: structural clip changes detected, falling back to full rewrite"));

    pugi::xml_document doc;
    ASSERT_TRUE(xmltest::loadFull(doc, outPath));
    EXPECT_STREQ(doc.child("xmeml").attribute("version").value(), "5");
    // A rewrite does not carry the input's item ids over. The moved clip shows the new scheme:
    // sequence 2, video track 6, item 1.
    EXPECT_FALSE(doc.select_node("//clipitem[@id='203_04_shot_31a.mov 0']"));
    EXPECT_TRUE(doc.select_node("//clipitem[@id='clipitem-S2-V6-1']"));

    Project again;
    XmlFcp7 r2(&again);
    ASSERT_TRUE(r2.read(outPath));
    const Sequence& back = *again.sequences[0];
    ASSERT_EQ(back.videoTracks.size(), 6u);
    ASSERT_EQ(back.videoTracks[3]->clips.size(), 3u);
    ASSERT_EQ(back.videoTracks[5]->clips.size(), 1u);
    EXPECT_EQ(back.videoTracks[5]->clips[0]->name, "shot_002.png");
    EXPECT_EQ(back.videoTracks[5]->clips[0]->start, moved->start);
    EXPECT_EQ(back.videoTracks[5]->clips[0]->length, moved->length);
    // The clip must be moved and not copied, so the total stays the same.
    ASSERT_EQ(again.clips.size(), project.clips.size());
    EXPECT_EQ(back.audioTracks.size(), seq->audioTracks.size());
}

TEST_F(InPlace, StructureCases) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing and work on the
        // sequence they are given.
        void (*change)(Sequence&);
        bool fallsBack;
    };
    // The check compares the number of tracks, the number of clips and the names in order, so a
    // swap or a rename counts as a structural change. Adding or removing an empty track counts
    // too. An item with an empty name has nothing to compare with, so renaming its clip passes.
    const Case cases[] = {
        {"nothing", [](Sequence&) {}, false},
        {"a clip removed", [](Sequence& s) { s.videoTracks[0]->removeClip(1); }, true},
        {"two clips swapped", [](Sequence& s) { std::swap(s.videoTracks[0]->clips[0], s.videoTracks[0]->clips[1]); }, true},
        {"an audio track added", [](Sequence& s) { s.addAudioTrack(); }, true},
        {"the last audio track removed", [](Sequence& s) { s.removeAudioTrack(1); }, true},
        {"a renamed clip", [](Sequence& s) { s.videoTracks[0]->clips[1]->name = "other"; }, true},
        {"a renamed clip whose item has no name", [](Sequence& s) { s.videoTracks[0]->clips[2]->name = "other"; }, false},
    };
    for (const Case& c : cases) {
        // The changes alter the model, so each case reads the timeline afresh.
        Project p;
        XmlFcp7 r(&p);
        const std::string in = dir.file("structure.xml");
        xmltest::writeText(in, R"(<xmeml><sequence><name>S</name><media>
            <video><track><clipitem id="a"><name>A</name></clipitem><clipitem id="b"><name>B</name></clipitem>
              <clipitem id="c"><name></name></clipitem></track></video>
            <audio><track><clipitem id="x"><name>X</name></clipitem></track><track/></audio></media></sequence></xmeml>)");
        ASSERT_TRUE(r.read(in));
        c.change(*p.sequences[0]);
        xmltest::LogCapture log;
        // The save must succeed either way; the log line is the only thing that tells a patch from
        // a rewrite.
        ASSERT_TRUE(r.saveInPlace(dir.file("structure-out.xml"))) << c.what;
        EXPECT_EQ(log.hasPrefix("[INF] saveInPlace: structural"), c.fallsBack) << c.what;
    }
}

TEST_F(InPlace, EmptyAudioOnBothSidesPasses) {
    // An audio element without tracks has to match a model without audio tracks, or this plain
    // timeline would be rewritten for no reason.
    ASSERT_TRUE(readText("<xmeml><sequence><media><video><track><clipitem><name>A</name></clipitem></track></video>"
                         "<audio/></media></sequence></xmeml>"));
    xmltest::LogCapture log;
    ASSERT_TRUE(saveAndLoad());
    EXPECT_FALSE(log.hasPrefix("[INF] saveInPlace: structural"));
    pugi::xml_node seq = out.child("xmeml").child("sequence");
    EXPECT_FALSE(seq.child("name"));  // no name element: none is added
    // This sequence has no rate element to stand before, so the new duration is appended at the
    // end.
    EXPECT_STREQ(seq.last_child().name(), "duration");
}

TEST_F(InPlace, MissingSequenceDurationGoesBeforeItsRate) {
    ASSERT_TRUE(readText("<xmeml><sequence><name>S</name><rate><timebase>25</timebase></rate><media/></sequence></xmeml>"));
    ASSERT_TRUE(saveAndLoad());
    pugi::xml_node seq = out.child("xmeml").child("sequence");
    // Where a rate exists, the new duration goes directly in front of it. With no clips its value
    // is 0, and it does not drop to -1.
    EXPECT_STREQ(seq.child("rate").previous_sibling().name(), "duration");
    EXPECT_STREQ(seq.child_value("duration"), "0");
}

TEST_F(InPlace, EverySequenceGoesThroughTheStructureCheck) {
    ASSERT_TRUE(readText(R"(<xmeml>
        <sequence><name>One</name><media><video><track><clipitem id="a"><name>A</name></clipitem></track></video></media></sequence>
        <sequence><name>Two</name><media><video><track><clipitem id="b"><name>B</name></clipitem></track></video></media></sequence>
        </xmeml>)"));
    ASSERT_EQ(project.sequences.size(), 2u);
    Sequence* second = project.sequences[1].get();
    // Only the second sequence changes, so a check that stopped after the first would patch the
    // file and lose the move. The clip joins the new track before the old track is cleared,
    // because it is looked up through the old one.
    second->addVideoTrack()->addClip(second->videoTracks[0]->clips[0], -1);
    second->videoTracks[0]->removeAllClips();
    xmltest::LogCapture log;
    ASSERT_TRUE(saveAndLoad());
    EXPECT_TRUE(log.has("[INF] saveInPlace: structural clip changes detected, falling back to full rewrite"));
    EXPECT_EQ(out.child("xmeml").select_nodes("sequence").size(), 2u);
    // The rewrite numbers sequences like the patch does: the second sequence is S3, and the clip
    // is the first item on its second track.
    EXPECT_TRUE(item("clipitem-S3-V2-1"));
}

TEST_F(InPlace, SecondSequenceClipitemsGetTheirOwnIds) {
    ASSERT_TRUE(readText(R"(<xmeml>
        <sequence><name>One</name><duration>10</duration><media><video><track><clipitem id="a"><name>A</name><start>0</start><end>5</end></clipitem></track></video></media></sequence>
        <sequence><name>Two</name><duration>10</duration><media><video><track><clipitem id="b"><name>B</name><start>0</start><end>5</end></clipitem></track></video></media></sequence>
        </xmeml>)"));
    ASSERT_TRUE(saveAndLoad());
    EXPECT_TRUE(item("clipitem-S2-V1-1"));
    pugi::xml_node b = item("clipitem-S3-V1-1");
    ASSERT_TRUE(b);
    // Links stay within a sequence: an item with no partner refers to itself alone, even though
    // the first sequence has an item at the same place.
    EXPECT_EQ(linkRefs(b), (std::vector<std::string>{"clipitem-S3-V1-1"}));
    pugi::xml_node two = out.child("xmeml").child("sequence").next_sibling("sequence");
    // The " - synced" suffix is not added here, since this is not the first sequence.
    EXPECT_STREQ(two.child_value("name"), "Two");
}

TEST_F(InPlace, DocumentHeadCommentsAndInstructionsSurvive) {
    ASSERT_TRUE(readText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<!-- exported by hand -->\n"
                         "<xmeml version=\"4\"><?app keep=\"1\"?><sequence><name>S</name><media><video><track>"
                         "<clipitem id=\"a\"><name>A</name><!-- note --><start>0</start><end>4</end></clipitem>"
                         "</track></video></media></sequence></xmeml>"));
    ASSERT_TRUE(saveAndLoad());
    // The siblings are followed one by one, so the order of declaration, document type and comment
    // is checked along with their presence.
    pugi::xml_node n = out.first_child();
    ASSERT_EQ(n.type(), pugi::node_declaration);
    n = n.next_sibling();
    ASSERT_EQ(n.type(), pugi::node_doctype);
    EXPECT_STREQ(n.value(), "xmeml");
    n = n.next_sibling();
    ASSERT_EQ(n.type(), pugi::node_comment);
    EXPECT_STREQ(n.value(), " exported by hand ");
    pugi::xml_node root = out.child("xmeml");
    ASSERT_EQ(root.first_child().type(), pugi::node_pi);
    EXPECT_STREQ(root.first_child().name(), "app");
    pugi::xml_node a = item("clipitem-S2-V1-1");
    // The patch adds elements around the note, so the loop accepts it at any place among the
    // children.
    bool comment = false;
    for (pugi::xml_node c = a.first_child(); c; c = c.next_sibling())
        comment = comment || (c.type() == pugi::node_comment && std::string(c.value()) == " note ");
    EXPECT_TRUE(comment);
}

TEST_F(InPlace, LabelsAndCommentsOfTheInput) {
    ASSERT_TRUE(readText(R"(<xmeml><sequence><name>S</name><media><video><track>
        <clipitem id="a"><name>A</name><start>0</start><end>4</end><labels><label2>Iris</label2></labels>
          <comments>
          </comments></clipitem>
        <clipitem id="b"><name>B</name><start>4</start><end>8</end><labels><label2>Iris</label2></labels>
          <comments><mastercomment1>keep me</mastercomment1></comments></clipitem>
        <clipitem id="c"><name>C</name><start>8</start><end>9</end><comments>keep too</comments></clipitem>
        </track></video></media></sequence></xmeml>)"));
    reader.setClipLabelExports("Synced", "Unsynced");
    // The second clip alone is marked as synced, so its label is the one that must change.
    clipAt(true, 0, 1)->synced = true;
    ASSERT_TRUE(saveAndLoad());
    pugi::xml_node a = item("clipitem-S2-V1-1");
    EXPECT_STREQ(a.child("labels").child_value("label2"), "Iris");  // no label text applies: kept
    EXPECT_FALSE(a.child("comments"));
    pugi::xml_node b = item("clipitem-S2-V1-2");
    // The new label takes the place of the old one; a second labels element beside it would be
    // wrong.
    EXPECT_EQ(b.select_nodes("labels").size(), 1u);
    EXPECT_STREQ(b.child("labels").child_value("label2"), "Synced");
    EXPECT_STREQ(b.child("comments").child_value("mastercomment1"), "keep me");
    // Bare text counts as content just like a child element, so this comments element is not
    // treated as blank.
    EXPECT_STREQ(item("clipitem-S2-V1-3").child_value("comments"), "keep too");
}

TEST_F(InPlace, ClipitemsSharingAnIdEachGetTheirOwnClip) {
    ASSERT_TRUE(readText(R"(<xmeml><sequence><name>S</name><media><video><track>
        <clipitem id="x"><name>A</name><start>0</start><end>4</end></clipitem>
        <clipitem id="x"><name>B</name><start>4</start><end>8</end></clipitem>
        </track></video></media></sequence></xmeml>)"));
    // The ids are equal, so a lookup by id could give both items the same clip. Different starts
    // make that visible: the first item must end at 20 + 4 = 24, and the second must start at 40.
    clipAt(true, 0, 0)->start = 20;
    clipAt(true, 0, 1)->start = 40;
    ASSERT_TRUE(saveAndLoad());
    EXPECT_STREQ(item("clipitem-S2-V1-1").child_value("start"), "20");
    EXPECT_STREQ(item("clipitem-S2-V1-1").child_value("end"), "24");
    EXPECT_STREQ(item("clipitem-S2-V1-2").child_value("start"), "40");
}

TEST_F(InPlace, AudioClipitemPatch) {
    ASSERT_TRUE(readText(R"(<xmeml><sequence><name>S</name><media><audio><track>
        <clipitem id="a" premiereChannelType="stereo"><name>A.wav</name><enabled>FALSE</enabled><duration>50</duration>
          <start>0</start><end>40</end><in>0</in><out>40</out>
          <file id="f1"><name>A.wav</name><pathurl>file:///m/A.mp3</pathurl><media><audio><channelcount>2</channelcount></audio></media></file>
          <sourcetrack><mediatype>audio</mediatype><trackindex>2</trackindex></sourcetrack>
          <filter><enabled>TRUE</enabled></filter></clipitem>
        <clipitem id="z"><name>unknown</name></clipitem>
        </track></audio></media></sequence></xmeml>)"));
    Clip* a = clipAt(false, 0, 0);
    // The input runs from 0 to 40, so a start of 12 must give an end of 12 + 40 = 52.
    a->start = 12;
    a->enabled = true;
    // The item without its clip keeps its content but still counts in the numbering.
    project.sequences[0]->audioTracks[0]->clips[1]->xmlClipId = "renamed";
    // Both ways from the item to its clip are cut, the stored node and the matching id. The clip's
    // name is unchanged, so the structure check still passes and the item is patched around, not
    // rewritten.
    reader.clipNodes.erase(project.sequences[0]->audioTracks[0]->clips[1]);
    ASSERT_TRUE(saveAndLoad());
    pugi::xml_node ai = item("clipitem-S2-A1-1");
    ASSERT_TRUE(ai);
    // The input says stereo, so this shows that an existing value is replaced and not just filled
    // in where it is missing.
    EXPECT_STREQ(ai.attribute("premiereChannelType").value(), "mono");
    EXPECT_STREQ(ai.child_value("start"), "12");
    EXPECT_STREQ(ai.child_value("end"), "52");
    EXPECT_STREQ(ai.child_value("enabled"), "TRUE");
    EXPECT_STREQ(ai.child("duration").previous_sibling().name(), "enabled");
    // The source channel is kept from the input, even though the channel type is rewritten as
    // mono.
    EXPECT_STREQ(ai.child("sourcetrack").child_value("trackindex"), "2");
    EXPECT_STREQ(ai.child("sourcetrack").next_sibling().name(), "link");
    pugi::xml_node audio = ai.child("file").child("media").child("audio");
    // The new element must come before the channelcount that was already there.
    EXPECT_STREQ(audio.first_child().name(), "samplecharacteristics");
    EXPECT_STREQ(audio.child("samplecharacteristics").child_value("samplerate"), "48000");
    EXPECT_FALSE(audio.child("samplecharacteristics").child("depth"));  // an MP3 takes only the rate
    // An item without a clip keeps its input id and gets no links.
    EXPECT_TRUE(item("z"));
    EXPECT_FALSE(item("z").child("link"));
}

TEST_F(InPlace, Failures) {
    Project p;
    XmlFcp7 fresh(&p);
    {
        xmltest::LogCapture log;
        // This reader has not read anything, so it has no document to patch.
        EXPECT_FALSE(fresh.saveInPlace(dir.file("x.xml")));
        EXPECT_TRUE(log.has("[ERR] No input document stored for in-place save"));
    }
    // An empty xmeml element reads without error; the failure comes only when the save looks for a
    // sequence.
    ASSERT_TRUE(readText("<xmeml/>"));
    {
        xmltest::LogCapture log;
        EXPECT_FALSE(reader.saveInPlace(dir.file("x.xml")));
        EXPECT_TRUE(log.has("[ERR] No <sequence> in input document"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.xml")));
}

TEST_F(InPlace, InputFileIsNeverWritten) {
    ASSERT_TRUE(readText("<xmeml><sequence><name>S</name></sequence></xmeml>"));
    const std::string before = xmltest::readText(inPath);
    xmltest::LogCapture log;
    EXPECT_FALSE(reader.saveInPlace(inPath));
    // The full save has the same guard as the in-place one, and it also recognises the input when
    // the path is spelled with "./". Together the two calls give the two error lines counted
    // below.
    EXPECT_FALSE(reader.save(dir.file("./in.xml"), false, true));
    EXPECT_EQ(log.withTag("[ERR] Refusing to overwrite the input file").size(), 2u);
    EXPECT_EQ(xmltest::readText(inPath), before);
}

TEST_F(InPlace, UnwritablePathFails) {
    ASSERT_TRUE(readText("<xmeml><sequence><name>S</name></sequence></xmeml>"));
    // The folder is missing, so the save must report failure and must not create the folder or the
    // file.
    const std::string path = dir.file("missing/out.xml");
    EXPECT_FALSE(reader.saveInPlace(path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
