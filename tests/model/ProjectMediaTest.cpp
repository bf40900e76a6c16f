/*
 * Checks how a project registers media files, links, sequences and clips, and how a media file
 * derives its name and URL from its path. Adding a path creates a file together with a link, and
 * later lookups by path, URL or file lead back to the same objects. The remaining tests cover the
 * defaults, ids and sort functions of MediaFile, and the closing of a MediaLink that never opened
 * anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"

namespace {

TEST(Project, OneMediaFileAndLinkPerDistinctPath) {
    Project p;
    MediaFile* a = p.addMediaFile("D:\\a.wav");
    // The second call with the same path returns the existing file and adds no second link.
    MediaFile* again = p.addMediaFile("D:\\a.wav");
    EXPECT_EQ(a, again);
    EXPECT_EQ(p.mediaFiles.size(), 1u);
    EXPECT_EQ(p.mediaLinks.size(), 1u);
    ASSERT_NE(p.linkForFile(a), nullptr);
    EXPECT_EQ(p.linkForFile(a)->mediaFile, a);
    EXPECT_FALSE(p.linkForFile(a)->opened);

    // No normalising: another spelling is another file.
    MediaFile* slash = p.addMediaFile("D:/a.wav");
    EXPECT_NE(slash, a);
    EXPECT_EQ(p.mediaFiles.size(), 2u);
    EXPECT_EQ(p.mediaLinks.size(), 2u);
    EXPECT_EQ(p.linkForFile(slash)->mediaFile, slash);

    EXPECT_EQ(p.findMediaFileByPath("D:\\a.wav"), a);
    // The comparison is case-sensitive, drive letter included.
    EXPECT_EQ(p.findMediaFileByPath("d:\\a.wav"), nullptr);
    EXPECT_EQ(p.findMediaFileByPath("never"), nullptr);
    EXPECT_NE(p.addMediaFile(""), nullptr);
}

// The URL is turned into a local path before the search. The form with localhost and the file's
// own pathUrl differ as text but decode to the same path, so both find it.
TEST(Project, FindByUrlUsesLocalPath) {
    Project p;
    MediaFile* f = p.addMediaFile("/Users/me/clip 1.mov");
    EXPECT_EQ(p.findMediaFileByUrl("file://localhost/Users/me/clip%201.mov"), f);
    EXPECT_EQ(p.findMediaFileByUrl(f->pathUrl), f);
    EXPECT_EQ(p.findMediaFileByUrl("file:///Users/me/clip2.mov"), nullptr);
}

TEST(Project, LinkForFileGivesFirstLink) {
    Project p;
    MediaFile* f = p.addMediaFile("/m/a.wav");
    MediaLink* first = p.linkForFile(f);
    // Unlike addMediaFile, this makes a new link even when the file already has one.
    MediaLink* second = p.addMediaLink(f);
    EXPECT_NE(first, second);
    EXPECT_EQ(p.linkForFile(f), first);
    EXPECT_EQ(p.linkForFile(nullptr), nullptr);
}

TEST(Project, ResetEmptiesAndCanBeFilledAgain) {
    Project p;
    p.addMediaFile("/m/a.wav");
    Sequence* s = p.addSequence("Seq");
    // The project takes over the created clip and hands back a plain pointer, which the track then
    // refers to.
    Clip* c = p.addClip(Clip::create(MediaTypeAudio));
    s->addAudioTrack()->addClip(c, -1);
    EXPECT_EQ(p.sequences.size(), 1u);
    EXPECT_EQ(p.clips.size(), 1u);
    // A null clip is refused and leaves the list as it was.
    EXPECT_EQ(p.addClip(nullptr), nullptr);
    EXPECT_EQ(p.clips.size(), 1u);

    p.reset();
    EXPECT_TRUE(p.mediaFiles.empty());
    EXPECT_TRUE(p.mediaLinks.empty());
    EXPECT_TRUE(p.sequences.empty());
    EXPECT_TRUE(p.clips.empty());
    // Lookups must forget the old path as well, or adding it again would return a file from before
    // the reset.
    EXPECT_EQ(p.findMediaFileByPath("/m/a.wav"), nullptr);
    MediaFile* again = p.addMediaFile("/m/a.wav");
    EXPECT_EQ(p.findMediaFileByPath("/m/a.wav"), again);
    EXPECT_EQ(p.mediaLinks.size(), 1u);
}

// The name is whatever follows the last slash or backslash, so a path ending in either has an
// empty name. In the URL a space and # are escaped, while separators, colons and non-ASCII bytes
// stay as they are.
TEST(MediaFile, PathNameAndUrl) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* url;
    };
    const Case cases[] = {
        {"C:\\clips\\take 1.mov", "take 1.mov", "file://C:\\clips\\take%201.mov"},
        {"/home/me/a b#1.wav", "a b#1.wav", "file:///home/me/a%20b%231.wav"},
        {"/home/me/dir/", "", "file:///home/me/dir/"},
        {"C:\\dir\\", "", "file://C:\\dir\\"},
        {"plain.wav", "plain.wav", "file://plain.wav"},
        {"/m/mixed\\sep/\xff\xfe.wav", "\xff\xfe.wav", "file:///m/mixed\\sep/\xff\xfe.wav"},
    };
    for (const Case& c : cases) {
        MediaFile f(c.path);
        EXPECT_EQ(f.path, c.path);
        EXPECT_EQ(f.fileName, c.fileName) << c.path;
        EXPECT_EQ(f.pathUrl, c.url);
    }
    MediaFile empty("");
    EXPECT_EQ(empty.pathUrl, "file://");
    EXPECT_EQ(empty.fileName, "");
    MediaFile keeps("/a/b.wav");
    keeps.setPath("");
    EXPECT_EQ(keeps.fileName, "b.wav"); // an empty path leaves the name as it was
    EXPECT_EQ(keeps.path, "");
}

TEST(MediaFile, DefaultsAndRunningIds) {
    MediaFile a("/x.wav");
    MediaFile b("/y.wav");
    // Ids come from one running counter, so this holds only while no other MediaFile is built
    // between the two.
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(a.audio.sampleRate, 48000);
    EXPECT_EQ(a.audio.channels, 2);
    EXPECT_EQ(a.video.width, 1920);
    EXPECT_DOUBLE_EQ(a.video.fps, 23.976);
    EXPECT_FALSE(a.video.ntsc);
    EXPECT_EQ(a.video.pixelAspect, "square");
    EXPECT_EQ(a.timecodeStartFrames, -1);
    EXPECT_FALSE(a.hasAudio);
}

TEST(MediaFile, Comparators) {
    MediaFile upper("/x/A001.MOV"), lower("/y/A001.mov"), b("/a/b.mov"), prefix("/z/A001");
    std::vector<const MediaFile*> files = {&b, &lower, &upper, &prefix};
    std::stable_sort(files.begin(), files.end(), MediaFile::compareByName);
    // Names compare by character code: A001 comes before the longer names that start with it, and
    // .MOV before .mov. The input has lower ahead of upper, so a comparison that ignored case
    // would leave them that way round.
    const std::vector<const MediaFile*> expected = {&prefix, &upper, &lower, &b};
    EXPECT_EQ(files, expected);

    upper.containerCreationMs = 10;
    lower.containerCreationMs = 5;
    EXPECT_TRUE(MediaFile::compareByCreationTime(&lower, &upper));
    EXPECT_FALSE(MediaFile::compareByCreationTime(&upper, &lower));
    // A file must not sort before itself, as the standard sort algorithms demand of a comparison.
    EXPECT_FALSE(MediaFile::compareByCreationTime(&upper, &upper));
}

TEST(MediaLink, ClosedAtConstructionAndCloseIsSafe) {
    MediaFile f("/none.wav");
    MediaLink link(&f);
    EXPECT_EQ(link.mediaFile, &f);
    EXPECT_EQ(link.formatContext, nullptr);
    EXPECT_EQ(link.audioStreamIndex, -1);
    EXPECT_EQ(link.videoStreamIndex, -1);
    EXPECT_FALSE(link.opened);
    EXPECT_FALSE(link.finished);
    // Marking the link open by hand, with formatContext still null, checks that closeFile copes
    // with having nothing to release. The second call checks that closing twice does no harm.
    link.opened = true;
    link.audioStreamIndex = 0;
    link.closeFile();
    link.closeFile();
    EXPECT_FALSE(link.opened);
    EXPECT_EQ(link.audioStreamIndex, 0); // stream choice survives a close
}

} // namespace
