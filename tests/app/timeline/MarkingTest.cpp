#include "timeline/TimelineMarking.h"

#include <gtest/gtest.h>

namespace {

TimelineClip shown(const char* id, const char* kind, const char* name, const char* path, int state = 0)
{
    TimelineClip c;
    c.id = QString::fromUtf8(id);
    c.kind = QString::fromUtf8(kind);
    c.name = QString::fromUtf8(name);
    c.mediaPath = QString::fromUtf8(path);
    c.audioMatch = state;
    return c;
}

EngineClipMatch outcome(const char* id, const char* kind, const char* name, const char* path, bool synced)
{
    return EngineClipMatch{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(kind),
                           QString::fromUtf8(path), synced};
}

QList<int> states(TimelineSnapshot const& s)
{
    QList<int> r;
    for (TimelineClip const& c : s.clips)
        r.append(c.audioMatch);
    return r;
}

TEST(AudioMatchMarking, NothingToMarkChangesNothing)
{
    TimelineSnapshot s;
    s.clips = {shown("a", "video", "A", "", 2), shown("b", "audio", "B", "", 0)};
    applyEngineAudioMatch(s, {});
    EXPECT_EQ(states(s), (QList<int>{2, 0}));

    TimelineSnapshot empty;
    applyEngineAudioMatch(empty, {outcome("a", "video", "A", "", true)});
    EXPECT_TRUE(empty.clips.isEmpty());
}

TEST(AudioMatchMarking, TablesInOrderIdThenNameThenStem)
{
    TimelineSnapshot s;
    s.clips = {
        shown("c1", "video", "Cam.mov", "/x/cam.mov"),     // id says not synced
        shown("", "video", "A001.MOV", "/p/q/zz1.mov"),   // no id: name table (case-insensitive)
        shown("", "audio", "A001.MOV", "/p/q/zz2.wav"),   // other kind: name key differs, stem zz2 unknown
        shown("c9", "audio", "rec", "/r/ZOOM01.WAV"),      // id unknown: falls to stem
        shown("", "video", "unknown", "/u/nothing.mov"),   // no table knows it
    };
    QList<EngineClipMatch> const m = {
        outcome("c1", "video", "Cam.mov", "/x/cam.mov", false),
        outcome("", "video", "Cam.mov", "/x/other.mov", true), // same kind and name, but the id wins
        outcome("", "video", "a001.mov", "/e/whatever.mov", false),
        outcome("x7", "audio", "Zoom01", "/e/zoom01.wav", false),
    };
    applyEngineAudioMatch(s, m);
    EXPECT_EQ(states(s), (QList<int>{2, 2, 0, 2, 0}));
}

TEST(AudioMatchMarking, AnySyncedRecordMakesItsKeySynced)
{
    for (bool syncedFirst : {true, false}) {
        TimelineSnapshot s;
        s.clips = {shown("id1", "video", "A", "")};
        QList<EngineClipMatch> m = {outcome("id1", "video", "x", "", true), outcome("id1", "video", "y", "", false)};
        if (!syncedFirst)
            std::swap(m[0], m[1]);
        applyEngineAudioMatch(s, m);
        EXPECT_EQ(s.clips.at(0).audioMatch, 1) << syncedFirst;
    }
}

TEST(AudioMatchMarking, SyncedStemsSpreadToMarkedClipsOnly)
{
    TimelineSnapshot s;
    s.clips = {
        shown("v", "video", "CAM7.MOV", "/cam/CAM7.MOV"), // synced by id; its stem cam7 becomes synced
        shown("a", "audio", "a1", "/other/cam7.wav"),     // not synced by id, but shares the stem cam7
        shown("", "audio", "n/a", "/x/Cam7.aif"),         // no table knows it: stays 0 despite the stem
        shown("r", "audio", "Zoom", "/z/ZOOM7.WAV"),      // not synced; stem zoom7 synced in the records
        shown("q", "audio", "Q", "/z/q.wav"),             // not synced, nobody synced with its stem
    };
    QList<EngineClipMatch> const m = {
        outcome("v", "video", "zzz", "", true),
        outcome("a", "audio", "a1", "", false),
        outcome("r", "audio", "Zoom", "", false),
        outcome("", "audio", "elsewhere", "/elsewhere/zoom7.wav", true),
        outcome("q", "audio", "Q", "/z/q.wav", false),
    };
    applyEngineAudioMatch(s, m);
    EXPECT_EQ(states(s), (QList<int>{1, 1, 0, 1, 2}));
}

TEST(AudioMatchMarking, KindDecidesTheNameKeyAndEmptyRecordsStillCount)
{
    TimelineSnapshot s;
    s.clips = {shown("", "audio", "A001.MOV", ""), shown("", "audio", "", "")};
    // The video record does not reach the audio clip by name; the stem a001 decides.
    applyEngineAudioMatch(s, {outcome("", "video", "A001.MOV", "", false), outcome("", "", "", "", true)});
    EXPECT_EQ(s.clips.at(0).audioMatch, 2);
    // A clip with empty kind and name meets the record with the key "|".
    EXPECT_EQ(s.clips.at(1).audioMatch, 0);
    TimelineSnapshot t;
    t.clips = {shown("", "", "", "")};
    applyEngineAudioMatch(t, {outcome("", "", "", "", true)});
    EXPECT_EQ(t.clips.at(0).audioMatch, 1);
}

TEST(AudioMatchMarking, MediaStems)
{
    struct Case {
        const char* name;
        const char* path;
        const char* stem;
    };
    const Case cases[] = {
        {"x", "/shoot/A Cam/A001.MOV", "a001"},
        {"x", "C:\\Shoot\\Rec\\ZOOM0001.WAV", "zoom0001"}, // a Windows path as the engine keeps it
        {"x", "D:/Day1/take.2.wav", "take.2"},
        {"Take.2.wav", "", "take.2"},
        {".wav", "", ".wav"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mediaStem(shown("", "audio", c.name, c.path)), QString::fromUtf8(c.stem)) << c.name << " " << c.path;

    // An engine record naming its file with backslashes meets the displayed clip's stem.
    TimelineSnapshot s;
    s.clips = {shown("", "audio", "rec", "C:/Shoot/Rec/ZOOM0001.WAV", 0)};
    applyEngineAudioMatch(s, {outcome("", "audio", "other", "C:\\Shoot\\Rec\\ZOOM0001.WAV", true)});
    EXPECT_EQ(s.clips.at(0).audioMatch, 1);
}

} // namespace
