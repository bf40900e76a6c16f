/*
 * Tests the matching pipeline from joining cut clips up to complete runs over generated
 * recordings. TrackRig turns short piece tables into clips and back for the collapse tests, while
 * ShootRig writes sound files to a temporary folder and puts a timeline over them. The full runs
 * are judged mainly by their log lines and by the numbered stage dumps, which show how far a run
 * got and in what order. Cancelling goes through the process-wide flag g_tarveloCancel, which
 * ShootRig clears when it is built and when it is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classic/MatchingPipeline.h"
#include "model/Clip.h"
#include "model/Log.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroEngine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMedia.h"
#include "tests/support/TestSound.h"
#include "tests/support/WavWriter.h"
#include "xml/TarveloSync.h"

namespace fs = std::filesystem;
using tarvelo::test::LogCapture;
using tarvelo::test::TempDir;

namespace {

// One clip of a track under test. file: a letter names a media file, '0' a clip without media
// link, '-' an empty slot of the track.
struct Piece {
    char file;
    int start;
    int length;
    // Frames of the source. The out point is exclusive: a piece with in 100 and out 250 is 150
    // frames long, and its follower starts at in 250.
    int in;
    int out;
    // 0 or a negative number stands for an unknown source length, which does not keep two pieces
    // from being joined.
    int sourceDuration;
};

// sequence and track are initialized from project and from each other, so the declaration order
// matters. The two sets start empty and are filled by the collapse call.
struct TrackRig {
    Project project;
    Sequence* sequence = project.addSequence("cut");
    VideoTrack* track = sequence->addVideoTrack();
    std::set<MediaLink*> collapsed;
    std::set<MediaLink*> longCollapsed;

    // The path is looked up before a file is added, so a letter used twice leads to the same media
    // file. Cut pieces have to share it to be joined, and the first character of the file name
    // gives the letter back later.
    MediaLink* link(char file)
    {
        const std::string path = std::string("/shoot/") + file + ".mov";
        MediaFile* media = project.findMediaFileByPath(path);
        if (!media)
            media = project.addMediaFile(path);
        return project.linkForFile(media);
    }

    void add(const Piece& p)
    {
        if (p.file == '-') {
            track->clips.push_back(nullptr);
            return;
        }
        Clip* c = project.addClip(Clip::create(MediaTypeVideo));
        c->mediaLink = p.file == '0' ? nullptr : link(p.file);
        c->start = p.start;
        c->length = p.length;
        c->in = p.in;
        c->out = p.out;
        c->sourceDuration = p.sourceDuration;
        track->clips.push_back(c);
    }

    // The reverse of add(): the track is read back in the notation of the test tables, so input
    // and result can be compared directly. Empty slots return as '-' and clips without a link as
    // '0'.
    std::vector<Piece> pieces() const
    {
        std::vector<Piece> out;
        for (const Clip* c : track->clips) {
            if (!c) {
                out.push_back({'-', 0, 0, 0, 0, 0});
                continue;
            }
            const char file = c->mediaLink ? c->mediaLink->mediaFile->fileName[0] : '0';
            out.push_back({file, c->start, c->length, c->in, c->out, c->sourceDuration});
        }
        return out;
    }

    // A set of pointers runs in address order, which differs from run to run. Sorting the letters
    // gives a fixed text such as "ACD".
    std::string linkNames(const std::set<MediaLink*>& links) const
    {
        std::string names;
        for (const MediaLink* l : links)
            names += l->mediaFile->fileName[0];
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Turns a track into one line, such as "A[0+450 0-450 /1000] " for start 0, length 450, in 0, out
// 450 and source length 1000. A failed comparison then prints both tracks in full.
std::string describe(const std::vector<Piece>& pieces)
{
    std::string text;
    for (const Piece& p : pieces)
        text += std::string(1, p.file) + "[" + std::to_string(p.start) + "+" + std::to_string(p.length) + " " +
                std::to_string(p.in) + "-" + std::to_string(p.out) + " /" + std::to_string(p.sourceDuration) + "] ";
    return text;
}

// A log sink that also calls a hook on every line (from any thread).
class LogHook {
public:
    // The sink is set in the body, when every member is already built, because another thread may
    // log a line at once.
    explicit LogHook(std::function<void(const std::string&)> hook) : m_hook(std::move(hook))
    {
        Log::setSink(&LogHook::sink, this);
    }
    ~LogHook() { Log::setSink(nullptr, nullptr); }
    // The log holds the address of this object, so a copy would not be the registered sink, and
    // its destructor would switch off the sink of the first one.
    LogHook(const LogHook&) = delete;
    LogHook& operator=(const LogHook&) = delete;

    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on logging.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& text) const
    {
        for (const std::string& l : lines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    // The hook is called after the lock is released. It may therefore use lines() or contains(),
    // which would deadlock on this non-recursive mutex otherwise. Several threads can be in the
    // hook at once, so it has to be thread-safe; the hooks in these tests only store to an atomic
    // flag.
    static void sink(const char* line, void* ctx)
    {
        auto* self = static_cast<LogHook*>(ctx);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_lines.emplace_back(line);
        }
        self->m_hook(line);
    }
    std::function<void(const std::string&)> m_hook;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// With the error code a missing folder yields an empty list and no exception. Directory order is
// unspecified, hence the sort, which also puts the numbered dumps in stage order.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Index of the first line holding `text` at or after `from`; -1 when none.
int lineIndex(const std::vector<std::string>& lines, const std::string& text, int from = 0)
{
    // A start of -1, the result of a failed search, counts as 0. Searches can thus be chained:
    // after a miss the next one starts from the top and reports on its own. The line at from is
    // included, so one line can match twice in a row.
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<size_t>(i)].find(text) != std::string::npos)
            return i;
    return -1;
}

}  // namespace

TEST(MatchingPipelineCollapse, RazorCutPiecesOfOneFileBecomeOneClip)
{
    // Each row gives a track, the track expected after joining, and what is reported. The
    // one-frame row shows the tolerance: the first piece ends at 10 + 100 = 110 and at out 100,
    // the next starts at 111 with in 99, so both are off by one and it still joins. A distance of
    // two frames in either place ends the chain.
    const struct {
        const char* what;
        std::vector<Piece> track;
        // A joined head ends at the furthest out point, and its length is out minus in, but at
        // least 0. In 500 with out 200 gives length 0, and the unknown source length becomes 200,
        // the out point. A follower ending at 250 leaves a head that ends at 300 as it is.
        std::vector<Piece> result;
        // Counts the pieces that vanish, not the heads that remain: three pieces joined into one
        // give 2, and so do two heads with one follower each.
        int collapsed;
        const char* links;
        // Letters of joined links whose source is long. In these rows source lengths of 1000 and
        // 1200 frames count as long, and 500 or fewer do not.
        const char* longLinks;
    } cases[] = {
        {"three abutting pieces cut at 100 and 250",
         {{'A', 0, 100, 0, 100, 1000}, {'A', 100, 150, 100, 250, 1000}, {'A', 250, 200, 250, 450, 1000}},
         {{'A', 0, 450, 0, 450, 1000}},
         2, "A", "A"},
        {"a start two frames late ends the chain",
         {{'A', 0, 100, 0, 100, 1000}, {'A', 102, 150, 100, 250, 1000}},
         {{'A', 0, 100, 0, 100, 1000}, {'A', 102, 150, 100, 250, 1000}},
         0, "", ""},
        {"an in point two frames away ends the chain",
         {{'A', 0, 100, 0, 100, 1000}, {'A', 100, 150, 102, 252, 1000}},
         {{'A', 0, 100, 0, 100, 1000}, {'A', 100, 150, 102, 252, 1000}},
         0, "", ""},
        {"one frame off in time and in media still joins",
         {{'A', 10, 100, 0, 100, 1000}, {'A', 111, 150, 99, 249, 1000}, {'A', 260, 40, 250, 290, 1000}},
         {{'A', 10, 290, 0, 290, 1000}},
         2, "A", "A"},
        {"a different known source length ends the chain",
         {{'A', 0, 100, 0, 100, 1000}, {'A', 100, 150, 100, 250, 900}},
         {{'A', 0, 100, 0, 100, 1000}, {'A', 100, 150, 100, 250, 900}},
         0, "", ""},
        {"unknown source lengths do not stop it; the joined length stands in",
         {{'A', 0, 100, 0, 100, 0}, {'A', 100, 150, 100, 250, 0}, {'A', 250, 200, 250, 450, -1}},
         {{'A', 0, 450, 0, 450, 450}},
         2, "A", ""},
        {"a follower of unknown length joins a head of known length",
         {{'A', 0, 100, 0, 100, 1000}, {'A', 100, 150, 100, 250, 0}},
         {{'A', 0, 250, 0, 250, 1000}},
         1, "A", "A"},
        {"a head of unknown length takes its follower's",
         {{'A', 0, 100, 0, 100, 0}, {'A', 100, 150, 100, 250, 1200}, {'A', 250, 10, 250, 260, 1200}},
         {{'A', 0, 260, 0, 260, 1200}},
         2, "A", "A"},
        {"a clip of another file splits the run into two heads",
         {{'A', 0, 100, 0, 100, 500}, {'A', 100, 100, 100, 200, 500}, {'B', 200, 50, 0, 50, 500},
          {'A', 250, 100, 200, 300, 500}, {'A', 350, 100, 300, 400, 500}},
         {{'A', 0, 200, 0, 200, 500}, {'B', 200, 50, 0, 50, 500}, {'A', 250, 200, 200, 400, 500}},
         2, "A", ""},
        {"an empty slot and clips without media join nothing",
         {{'A', 0, 100, 0, 100, 500}, {'-', 0, 0, 0, 0, 0}, {'A', 100, 100, 100, 200, 500},
          {'0', 200, 100, 0, 100, 0}, {'0', 300, 100, 100, 200, 0}},
         {{'A', 0, 100, 0, 100, 500}, {'-', 0, 0, 0, 0, 0}, {'A', 100, 100, 100, 200, 500},
          {'0', 200, 100, 0, 100, 0}, {'0', 300, 100, 100, 200, 0}},
         0, "", ""},
        {"a broken head (in after out) ends at duration 0, never below",
         {{'A', 0, 0, 500, 100, 0}, {'A', 0, 100, 100, 200, 0}},
         {{'A', 0, 0, 500, 200, 200}},
         1, "A", ""},
        {"a follower that runs backwards does not shorten the head",
         {{'A', 0, 300, 0, 300, 0}, {'A', 300, 100, 300, 250, 0}},
         {{'A', 0, 300, 0, 300, 300}},
         1, "A", ""},
        {"one clip alone is left as it is",
         {{'A', 0, 100, 0, 100, 1000}},
         {{'A', 0, 100, 0, 100, 1000}},
         0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrackRig rig;
        for (const Piece& p : c.track)
            rig.add(p);
        LogCapture log;
        // The label and the number are for the log line checked below. The rig has a single track,
        // so the 3 can only come from this argument.
        EXPECT_EQ(classic::collapseSplitFragments(rig.track, "video", 3, rig.collapsed, rig.longCollapsed),
                  c.collapsed);
        EXPECT_EQ(describe(rig.pieces()), describe(c.result));
        EXPECT_EQ(rig.linkNames(rig.collapsed), c.links);
        EXPECT_EQ(rig.linkNames(rig.longCollapsed), c.longLinks);
        const std::vector<std::string> prep = log.containing("[PREP]");
        // A track on which nothing was joined must stay silent in the log, rather than report 0.
        if (c.collapsed == 0) {
            EXPECT_TRUE(prep.empty());
        } else {
            // prep[0] is read next, so the test has to stop here if the line is missing.
            ASSERT_EQ(prep.size(), 1u);
            EXPECT_EQ(prep[0],
                      "[INF] [PREP] collapsed " + std::to_string(c.collapsed) + " split fragments on video track 3");
        }
        // Guards the lower bound of the length in every row, above all the one with a broken head.
        // Empty slots are null and have to be skipped.
        for (const Clip* clip : rig.track->clips) {
            if (clip) {
                EXPECT_GE(clip->length, 0);
            }
        }
    }
}

TEST(MatchingPipelineCollapse, UpdateSequenceCollapsesEveryTrackAndPlacesWithAFreshPlacer)
{
    TrackRig rig;
    // An empty video track 0 in front: the pieces are on video track 1.
    rig.sequence->videoTracks.insert(rig.sequence->videoTracks.begin(), std::make_unique<VideoTrack>(0));
    // rig.track still points to the right track after the insert, because the vector holds
    // unique_ptrs and moves only those, not the tracks. The pieces add up to 100 + 150 + 200 = 450
    // frames.
    for (const Piece& p : {Piece{'A', 0, 100, 0, 100, 1500}, Piece{'A', 100, 150, 100, 250, 1500},
                           Piece{'A', 250, 200, 250, 450, 1500}})
        rig.add(p);
    AudioTrack* audio0 = rig.sequence->addAudioTrack();
    AudioTrack* audio1 = rig.sequence->addAudioTrack();
    // B's clips abut in time and in media, 0 to 40 and 40 to 80, so only their lying on different
    // tracks keeps them apart.
    for (int k = 0; k < 2; ++k) {
        Clip* c = rig.project.addClip(Clip::create(MediaTypeAudio));
        c->mediaLink = rig.link('B');
        c->start = 40 * k;
        c->length = 40;
        c->in = 40 * k;
        c->out = 40 * k + 40;
        (k == 0 ? audio0 : audio1)->clips.push_back(c);  // on two tracks: nothing to join
    }
    // C's clips do join: 100 + 30 = 130 is where the second starts, and its in point 30 equals the
    // first one's out point. Their source length is not set here, and C is expected in the first
    // set only.
    for (int k = 0; k < 2; ++k) {
        Clip* c = rig.project.addClip(Clip::create(MediaTypeAudio));
        c->mediaLink = rig.link('C');
        c->start = 100 + 30 * k;
        c->length = 30;
        c->in = 30 * k;
        c->out = 30 * k + 30;
        audio1->clips.push_back(c);
    }
    // A second sequence is collapsed too.
    Sequence* second = rig.project.addSequence("second");
    AudioTrack* other = second->addAudioTrack();
    for (int k = 0; k < 2; ++k) {
        Clip* c = rig.project.addClip(Clip::create(MediaTypeAudio));
        c->mediaLink = rig.link('D');
        c->start = 20 * k;
        c->length = 20;
        c->in = 20 * k;
        c->out = 20 * k + 20;
        // The joined clip is just 40 frames long, yet D is expected among the long links: the
        // length of the source decides, not that of the clip.
        c->sourceDuration = 2000;
        other->clips.push_back(c);
    }

    SynchroSettings settings;
    settings.usePeakCache = false;
    SynchroEngine host(settings, &rig.project);
    // Z has no clip on a track. It is planted in both sets so that entries left over from an
    // earlier call would show up in the letters below.
    host.collapsedSourceLinks.insert(rig.link('Z'));
    host.longCollapsedSourceLinks.insert(rig.link('Z'));
    host.placer = std::make_unique<Placer>(host.placerSettings);
    // Kept for its address alone and never followed, because the object may be gone once the
    // sequence is updated.
    const Placer* before = host.placer.get();

    LogCapture log;
    host.updateSequence();
    const std::vector<std::string> lines = log.lines();
    // Each search below starts at the line found before it, so the indexes prove the order as well
    // as the presence of the lines.
    const int updating = lineIndex(lines, "[INF] Updating sequence placement...");
    ASSERT_GE(updating, 0);
    const int videoLine = lineIndex(lines, "[INF] [PREP] collapsed 2 split fragments on video track 1", updating);
    const int audioLine = lineIndex(lines, "[INF] [PREP] collapsed 1 split fragments on audio track 1", videoLine);
    const int placed = lineIndex(lines, "Placer: running on sequence 'cut'", audioLine);
    // Must be sought after the first placement: this is the first audio track of the second
    // sequence, which has to be collapsed after 'cut' was placed.
    const int secondLine = lineIndex(lines, "[INF] [PREP] collapsed 1 split fragments on audio track 0", placed);
    EXPECT_GE(videoLine, 0);
    EXPECT_GE(audioLine, 0) << "collapse runs on audio tracks after video tracks";
    EXPECT_GE(placed, 0) << "each sequence is placed after its tracks are collapsed";
    EXPECT_GE(secondLine, 0);
    EXPECT_GE(lineIndex(lines, "Placer: running on sequence 'second'", secondLine), 0);
    // One line each for A on video track 1, C on audio track 1 and D in the second sequence.
    EXPECT_EQ(log.containing("[PREP]").size(), 3u) << "B's clips lie on two tracks";

    EXPECT_NE(host.placer.get(), nullptr);
    EXPECT_NE(host.placer.get(), before);
    EXPECT_EQ(rig.linkNames(host.collapsedSourceLinks), "ACD") << "the earlier set is emptied first";
    EXPECT_EQ(rig.linkNames(host.longCollapsedSourceLinks), "AD");
    ASSERT_EQ(rig.track->clips.size(), 1u);
    EXPECT_EQ(rig.track->clips[0]->length, 450);
    // B's second clip and the joined C.
    EXPECT_EQ(audio1->clips.size(), 2u);

    // A second call starts from empty sets: nothing is left to join.
    log.clear();
    host.updateSequence();
    EXPECT_TRUE(host.collapsedSourceLinks.empty());
    EXPECT_TRUE(host.longCollapsedSourceLinks.empty());
    EXPECT_TRUE(log.containing("[PREP]").empty());
}

TEST(MatchingPipelineGrid, AdaptiveScanGridOnlyReports)
{
    using classic::AdaptiveScanGrid;
    // A media file of the scene; track: video track number, 100 + n for audio track n, -1 for a
    // file of the project without a clip; linked false: a video clip without media link.
    struct Media {
        const char* name;
        bool video;
        double seconds;
        int track;
        bool linked = true;
    };
    const Media cam1{"A001.MP4", true, 600.0, 0}, cam2{"B001.MP4", true, 600.0, 1}, cam3{"A002.MP4", true, 600.0, 0};
    const Media cam4{"B002.MP4", true, 600.0, 1};
    const Media rec1{"REC1.WAV", false, 900.0, 100}, rec2{"REC2.WAV", false, 900.0, 101};
    const Media rec3{"REC3.WAV", false, 900.0, 102};
    // The rows pin down two rules, both for level 4 only. Dense video-only wants clips on two
    // video tracks, fewer than four distinct videos and no recorder. Recorder event is expected
    // with three recorders and videos of known length up to 1800 s; 1800.5 s is already too long.
    // An audio file of 299 s does not count as a recorder, so it neither adds to the second rule
    // nor blocks the first.
    const struct {
        const char* what;
        int quality;
        std::vector<Media> media;
        AdaptiveScanGrid grid;
    } cases[] = {
        {"two camera tracks, three videos", 4, {cam1, cam2, cam3}, AdaptiveScanGrid::DenseVideoOnly},
        {"other levels never report", 3, {cam1, cam2, cam3}, AdaptiveScanGrid::None},
        {"other levels never report", 0, {cam1, cam2}, AdaptiveScanGrid::None},
        {"four distinct videos", 4, {cam1, cam2, cam3, cam4}, AdaptiveScanGrid::None},
        {"one camera track", 4, {cam1, cam3}, AdaptiveScanGrid::None},
        {"an empty third video track does not count", 4, {cam1, cam2, {"x", false, 0, 2, false}},
         AdaptiveScanGrid::DenseVideoOnly},
        {"three recorders, three videos, 30 minutes", 4,
         {{"A001.MP4", true, 1800.0, 0}, cam2, cam3, rec1, rec2, rec3}, AdaptiveScanGrid::RecorderEvent},
        {"a video half a second longer", 4,
         {{"A001.MP4", true, 1800.5, 0}, cam2, cam3, rec1, rec2, rec3}, AdaptiveScanGrid::None},
        {"two recorders are not enough", 4, {cam1, cam2, cam3, rec1, rec2}, AdaptiveScanGrid::None},
        {"a recorder without a clip still counts", 4, {cam1, cam2, cam3, rec1, rec2, {"REC3.WAV", false, 900.0, -1}},
         AdaptiveScanGrid::RecorderEvent},
        {"a recorder turns the two-track rule off", 4, {cam1, cam2, rec1}, AdaptiveScanGrid::None},
        {"a short recorder is no recorder", 4, {cam1, cam2, {"REC1.WAV", false, 299.0, 100}},
         AdaptiveScanGrid::DenseVideoOnly},
        {"videos of unknown length", 4,
         {{"A001.MP4", true, 0.0, 0}, {"B001.MP4", true, 0.0, 1}, {"A002.MP4", true, 0.0, 0}, rec1, rec2, rec3},
         AdaptiveScanGrid::None},
        // Without a linked video clip every video file of the project counts.
        {"video clips without media fall back to the project's videos", 4,
         {{"A001.MP4", true, 600.0, 0, false}, {"B001.MP4", true, 600.0, -1}, {"C001.MP4", true, 600.0, -1},
          {"D001.MP4", true, 600.0, -1}, rec1, rec2, rec3},
         AdaptiveScanGrid::RecorderEvent},
        {"the fallback counts four videos against the two-track rule", 4,
         {{"A001.MP4", true, 600.0, 0, false}, {"B001.MP4", true, 600.0, 1, false}, {"C001.MP4", true, 60.0, -1},
          {"D001.MP4", true, 60.0, -1}, {"E001.MP4", true, 60.0, -1}, {"F001.MP4", true, 60.0, -1}},
         AdaptiveScanGrid::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        Sequence* sequence = project.addSequence("grid");
        for (const Media& m : c.media) {
            // The file joins the project even when its track is -1, which is how a recorder
            // without a clip, or a video for the fallback, gets counted.
            MediaFile* file = project.addMediaFile(std::string("/shoot/") + m.name);
            file->hasAudio = true;
            file->hasVideo = m.video;
            file->durationSeconds = m.seconds;
            MediaLink* link = project.linkForFile(file);
            if (m.track < 0)
                continue;
            // 101, for example, means audio track 1, while a plain 1 means video track 1.
            const bool audio = m.track >= 100;
            const int number = audio ? m.track - 100 : m.track;
            Track* track = nullptr;
            if (audio) {
                // Tracks are created up to the wanted number, because the rows may name a higher
                // track before a lower one exists.
                while (static_cast<int>(sequence->audioTracks.size()) <= number)
                    sequence->addAudioTrack();
                track = sequence->audioTracks[static_cast<size_t>(number)].get();
            } else {
                while (static_cast<int>(sequence->videoTracks.size()) <= number)
                    sequence->addVideoTrack();
                track = sequence->videoTracks[static_cast<size_t>(number)].get();
            }
            // Matches only the row entry that wants an empty video track 2. The loop above has
            // already created that track, and adding a clip would make it count.
            if (!m.linked && m.seconds == 0.0 && !m.video)
                continue;  // only makes the track
            Clip* clip = project.addClip(Clip::create(audio ? MediaTypeAudio : MediaTypeVideo));
            // A clip without a link still takes up its track, which lets the rows tell clips
            // without media from tracks without clips.
            clip->mediaLink = m.linked ? link : nullptr;
            clip->length = 100;
            track->clips.push_back(clip);
        }
        EXPECT_EQ(classic::adaptiveScanGrid(c.quality, &project), c.grid);
    }
    Project empty;
    EXPECT_EQ(classic::adaptiveScanGrid(4, &empty), AdaptiveScanGrid::None) << "no sequence";
    EXPECT_EQ(classic::adaptiveScanGrid(4, nullptr), AdaptiveScanGrid::None);
}

namespace {

// Recordings of one event, each on its own audio track of the first sequence, with the
// engine host over them. The cache switch is off: nothing is written outside the folder.
struct ShootRig {
    TempDir dir{"matching_pipeline"};
    Project project;
    Sequence* sequence = project.addSequence("shoot");
    SynchroSettings settings;

    ShootRig()
    {
        // The flag is global to the process. It is cleared here and again in the destructor, so
        // that a test that cancels cannot stop the next one, even when it ends early on a failed
        // assertion.
        g_tarveloCancel.store(false);
        settings.usePeakCache = false;
        settings.qualityLevel = 4;
        settings.stageDumpDir = dir.file("dumps");
    }
    ~ShootRig() { g_tarveloCancel.store(false); }

    // A mono WAV of the event from offsetSec on, as one clip on a new audio track.
    Clip* recording(const std::string& name, double offsetSec, double seconds)
    {
        tarvelo::test::RecorderSpec spec;
        spec.offsetSec = offsetSec;
        spec.durationSec = seconds;
        spec.sampleRate = 22050;
        spec.noiseLevel = 0.01f;
        // Each recording gets noise of its own: the first has seed 0 + 3, the next 1 + 3. With one
        // seed for all, the noise itself would be alike in every file and could help a match
        // along. The count is read before this file is added.
        spec.noiseSeed = project.mediaFiles.size() + 3;
        tarvelo::test::WavSpec wav;
        wav.sampleRate = spec.sampleRate;
        const std::string path = dir.file(name);
        // An expectation, since the fatal ASSERT macros return without a value and cannot be used
        // in a function that returns a clip.
        EXPECT_TRUE(tarvelo::test::writeWav(path, wav, tarvelo::test::recordEvent(spec)));
        MediaLink* link = project.linkForFile(project.addMediaFile(path));
        Clip* clip = project.addClip(Clip::create(MediaTypeAudio));
        clip->mediaLink = link;
        clip->name = name;
        // 25 frames per second: an offset of 3 s puts the clip at frame 75, and 9 s make it 225
        // frames long. The clip thus lies where the recording belongs in the event.
        clip->start = static_cast<int32_t>(offsetSec * 25.0);
        clip->length = static_cast<int32_t>(seconds * 25.0);
        clip->out = clip->length;
        clip->sourceDuration = clip->length;
        // A track for each recording, so clips are joined only where a test adds more pieces to a
        // track itself.
        sequence->addAudioTrack()->clips.push_back(clip);
        return clip;
    }

    std::vector<std::string> dumps() const { return folderEntries(settings.stageDumpDir); }
};

}  // namespace

TEST(MatchingPipelineRun, EightFilesRunEveryStageInOrderOnAllCores)
{
    ShootRig rig;
    // The takes start 3 s apart and last 9 s. Neighbours share 6 s of sound, takes two apart share
    // 3 s, and those further apart share none.
    std::vector<Clip*> clips;
    for (int k = 0; k < 8; ++k)
        clips.push_back(rig.recording("take" + std::to_string(k) + ".wav", 3.0 * k, 9.0));
    // The first take reaches the timeline cut in three: the pipeline joins it back.
    Clip* head = clips[0];
    head->length = 75;
    head->out = 75;
    // The take's 225 frames become three pieces of 75, at in points 0, 75 and 150, each starting
    // where the one before it ends.
    for (int piece = 1; piece < 3; ++piece) {
        Clip* c = rig.project.addClip(Clip::create(MediaTypeAudio));
        c->mediaLink = head->mediaLink;
        c->start = head->start + 75 * piece;
        c->in = 75 * piece;
        c->length = 75;
        c->out = c->in + 75;
        // Kept equal to the head's, because two different known source lengths would end the
        // chain.
        c->sourceDuration = head->sourceDuration;
        rig.sequence->audioTracks[0]->clips.push_back(c);
    }

    SynchroEngine host(rig.settings, &rig.project);
    LogCapture log;
    ASSERT_TRUE(host.runMatchingPipeline());

    EXPECT_EQ(rig.dumps(), (std::vector<std::string>{"00_initial.json", "01_verify_file_paths.json",
                                                     "02_open_all_media.json", "03_form_synchro_caches.json",
                                                     "04_update_sequence.json", "05_do_rough_matching.json",
                                                     "06_do_refine_matching.json"}));
    const std::vector<std::string> lines = log.lines();
    int at = 0;
    // Every entry has to be a std::string: the loop deduces one element type from the braces, and
    // a bare literal beside strings would not compile. The texts are searched as parts of a line,
    // so the last one can leave out its counts.
    for (const std::string& expected :
         {std::string("[INF] Quality level: 4 (fp hop=220 bins=32, scan hop=150 bins=3, threshold=0.670)"),
          std::string("[INF] \xE2\x95\x90\xE2\x95\x90\xE2\x95\x90 SynchroEngine: matching pipeline (Engine V2 "
                      "shared) \xE2\x95\x90\xE2\x95\x90\xE2\x95\x90"),
          std::string("[INF] Verifying file paths..."), std::string("[INF] Opened 8 / 8 media files"),
          "[INF] [PARALLEL] Spawning " + std::to_string(host.formingThreadCount()) + " threads for fingerprinting",
          std::string("[INF] Formed 8 synchro caches (0 loaded from peak, 8 fresh)"),
          std::string("[INF] Updating sequence placement..."),
          std::string("[INF] [PREP] collapsed 2 split fragments on audio track 0"),
          std::string("[INF] ROUGH MATCHING..."), std::string("[INF] Matcher: processed 28 pairs, 28 total records"),
          std::string("[INF] REFINE MATCHING..."), std::string("[INF] REFINE MATCHING done: ")}) {
        // The search goes on from the last line found. After a miss the position stays where it
        // was, so one missing line causes one failure and not a failure for all that follow.
        const int found = lineIndex(lines, expected, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << expected;
        if (found >= 0)
            at = found;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    // The standard library may report 0 when the number of cores is unknown; 4 workers are
    // expected then.
    EXPECT_EQ(host.formingThreadCount(), hardware == 0 ? 4u : hardware) << "the host's own worker count";
    EXPECT_FALSE(log.contains("[ADAPTIVE GRID]")) << "eight recordings and no video";

    // Every pair heard the event at once; their neighbours overlap by six seconds.
    ASSERT_NE(host.matcher, nullptr);
    // Eight takes give 8 * 7 / 2 = 28 pairs, and each has a record whether it matched or not.
    ASSERT_EQ(host.matcher->table.records.size(), 28u);
    int valid = 0;
    for (const MatchTableRecord& r : host.matcher->table.records)
        valid += r.valid;
    // A lower bound: the seven neighbouring pairs, with 6 s in common, are enough to reach it.
    // Pairs with less overlap may or may not be accepted.
    EXPECT_GE(valid, 7);
    EXPECT_FALSE(host.matcherSettings.prioritizeCoverage);

    // The dumps count the joined links from the stage that joined them.
    const auto dumpText = [&](const std::string& name) {
        std::ifstream in(fs::path(rig.settings.stageDumpDir) / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Still 0 in dump 03 and 1 in dump 04, because the pieces are joined while the sequence is
    // updated. The count is of links, not of the two pieces that vanished.
    EXPECT_NE(dumpText("03_form_synchro_caches.json").find("\"collapsedSourceLinks\": 0,"), std::string::npos);
    EXPECT_NE(dumpText("04_update_sequence.json").find("\"collapsedSourceLinks\": 1,"), std::string::npos);
    EXPECT_NE(dumpText("04_update_sequence.json").find("\"longCollapsedSourceLinks\": 0,"), std::string::npos);
    EXPECT_NE(dumpText("05_do_rough_matching.json").find("\"caches\": 8,"), std::string::npos);
    ASSERT_EQ(rig.sequence->audioTracks[0]->clips.size(), 1u);
    // 3 * 75 frames: the take is whole again.
    EXPECT_EQ(rig.sequence->audioTracks[0]->clips[0]->length, 225);
}

TEST(MatchingPipelineRun, CancelDuringFingerprintingStopsBeforeRoughMatching)
{
    ShootRig rig;
    for (int k = 0; k < 4; ++k)
        rig.recording("take" + std::to_string(k) + ".wav", 2.0 * k, 6.0);
    // Cut the first take so that an update of the timeline would show.
    Clip* head = rig.sequence->audioTracks[0]->clips[0];
    // The 150 frames of the take are split into 50 and 100 that abut in time and in media. Had the
    // timeline been updated, they would be one clip, and the last check of this test would find
    // it.
    head->length = 50;
    head->out = 50;
    Clip* tail = rig.project.addClip(Clip::create(MediaTypeAudio));
    tail->mediaLink = head->mediaLink;
    tail->start = head->start + 50;
    tail->in = 50;
    tail->length = 100;
    tail->out = 150;
    rig.sequence->audioTracks[0]->clips.push_back(tail);

    SynchroEngine host(rig.settings, &rig.project);
    // Two workers for four takes, so that files are still waiting when the first fingerprint is
    // done and the flag goes up.
    host.setFormingThreadCount(2);
    // The hook runs on whichever thread logs the line, so the flag is raised in the midst of the
    // stage and not after it.
    LogHook log([](const std::string& line) {
        if (line.find("Formed fingerprint") != std::string::npos)
            g_tarveloCancel.store(true);
    });
    EXPECT_FALSE(host.runMatchingPipeline());

    // The stage cut short still writes its dump 03: the run ends after that dump, before the
    // timeline is touched.
    EXPECT_EQ(rig.dumps(), (std::vector<std::string>{"00_initial.json", "01_verify_file_paths.json",
                                                     "02_open_all_media.json", "03_form_synchro_caches.json"}));
    EXPECT_TRUE(log.contains("[PARALLEL] Cancelled"));
    EXPECT_FALSE(log.contains("Updating sequence placement..."));
    EXPECT_FALSE(log.contains("ROUGH MATCHING..."));
    EXPECT_FALSE(log.contains("REFINE MATCHING"));
    // The matcher is still null at this point, so no pair can have been queued or graded.
    EXPECT_EQ(host.matcher, nullptr) << "no match table";
    EXPECT_EQ(rig.sequence->audioTracks[0]->clips.size(), 2u) << "the timeline is left as it was";
}

TEST(MatchingPipelineRun, CancelBetweenStagesStopsAfterTheDump)
{
    // The flag is polled after every dump, the first one included.
    ShootRig rig;
    rig.recording("take0.wav", 0.0, 3.0);
    SynchroEngine host(rig.settings, &rig.project);
    // Has to come after the rig, whose constructor clears the flag. The run must also leave a flag
    // that is already up as it is, or it would get past the first dump.
    g_tarveloCancel.store(true);
    LogCapture log;
    EXPECT_FALSE(host.runMatchingPipeline());
    EXPECT_EQ(rig.dumps(), std::vector<std::string>{"00_initial.json"});
    EXPECT_FALSE(log.contains("Verifying file paths..."));

    // A cancel during refinement: every stage ran, the answer is still false.
    g_tarveloCancel.store(false);
    // With a second take there is a pair that could be refined, 2 s of it shared, so the count of
    // 0 below is due to the cancel.
    rig.recording("take1.wav", 1.0, 3.0);
    LogHook hook([](const std::string& line) {
        // The three dots pick the line that opens the stage; the closing line reads "REFINE
        // MATCHING done". The flag is therefore up before the first pair is refined.
        if (line.find("REFINE MATCHING...") != std::string::npos)
            g_tarveloCancel.store(true);
    });
    EXPECT_FALSE(host.runMatchingPipeline());
    EXPECT_TRUE(hook.contains("REFINE MATCHING done: 0 pairs refined, 0 skipped (weak rough)"));
    // A counter that ran on would leave eight names: 00 from the first run and 01 to 07 from the
    // second.
    EXPECT_EQ(rig.dumps().size(), 7u) << "the counter restarts: the second run rewrote 00 to 06";
}

TEST(MatchingPipelineRun, NoMediaOpenedEndsTheRunWithoutAnOpenDump)
{
    ShootRig rig;
    // Neither file is ever written, so both paths lead nowhere inside a folder that exists.
    rig.project.addMediaFile(rig.dir.file("gone1.wav"));
    rig.project.addMediaFile(rig.dir.file("gone2.mov"));
    SynchroEngine host(rig.settings, &rig.project);
    LogCapture log;
    EXPECT_FALSE(host.runMatchingPipeline());
    EXPECT_EQ(rig.dumps(), (std::vector<std::string>{"00_initial.json", "01_verify_file_paths.json"}));
    // One line for each file over the whole run, so a missing file is not reported again by a
    // later stage.
    EXPECT_EQ(log.containing("File not found").size(), 2u);
    EXPECT_TRUE(log.has("[INF] Opened 0 / 2 media files"));
    EXPECT_FALSE(log.contains("Forming synchro caches"));
}

TEST(MatchingPipelineRun, DenseGridLineAtLevelFourOnly)
{
    using namespace tarvelo::test;
    // FFmpeg can be built without these encoders. The test needs real video files, so it is
    // skipped rather than failed.
    if (!hasEncoder(VideoCodec::Mpeg4) || !hasEncoder(AudioCodec::Aac))
        GTEST_SKIP() << "no MPEG-4 or AAC encoder in this FFmpeg";
    // The same media at both levels: two short videos on two tracks without a recorder, which
    // meets the dense video-only rule. Only the level can make the difference.
    for (const int quality : {4, 2}) {
        SCOPED_TRACE(quality);
        ShootRig rig;
        rig.settings.qualityLevel = quality;
        rig.settings.stageDumpDir.clear();
        for (int k = 0; k < 2; ++k) {
            RecorderSpec sound;
            // The cameras start 1 s apart and run for 3 s, so they share 2 s of sound.
            sound.offsetSec = k;
            sound.durationSec = 3.0;
            MediaSpec spec;
            spec.samples = recordEvent(sound);
            spec.channels = 1;
            spec.videoCodec = VideoCodec::Mpeg4;
            const std::string path = rig.dir.file("cam" + std::to_string(k) + ".mp4");
            std::string error;
            ASSERT_TRUE(encodeMedia(path, spec, &error)) << error;
            Clip* clip = rig.project.addClip(Clip::create(MediaTypeVideo));
            clip->mediaLink = rig.project.linkForFile(rig.project.addMediaFile(path));
            // 3 s at 25 frames per second.
            clip->length = 75;
            clip->out = 75;
            rig.sequence->addVideoTrack()->clips.push_back(clip);
        }
        SynchroEngine host(rig.settings, &rig.project);
        LogCapture log;
        EXPECT_TRUE(host.runMatchingPipeline());
        const std::vector<std::string> grid = log.containing("[ADAPTIVE GRID]");
        if (quality == 4) {
            ASSERT_EQ(grid.size(), 1u);
            EXPECT_EQ(grid[0], "[INF] [ADAPTIVE GRID] using dense video-only grid (scan hop=150, bins=3)");
            // The choice of grid has to be reported before the caches are formed. If the second
            // line were missing, its index of -1 would fail the comparison too.
            EXPECT_LT(lineIndex(log.lines(), "[ADAPTIVE GRID]"), lineIndex(log.lines(), "Forming synchro caches"));
        } else {
            EXPECT_TRUE(grid.empty());
        }
    }
}

TEST(MatchingPipelineRun, OneWorkerOrAllGiveTheSameTableAndDumps)
{
    std::vector<std::string> tables;
    std::vector<std::string> lastDumps;
    // 0 asks for the hardware count, so the second run spreads the work over the cores while the
    // first does it in one thread.
    for (const unsigned workers : {1u, 0u}) {
        SCOPED_TRACE(workers);
        // Object ids count up over the process; both runs start them alike.
        Clip::s_counter = 0;
        MediaFile::s_counter = 0;
        ShootRig rig;
        // The takes are added in an order that is neither that of their names nor that of their
        // start times: "d" comes first but starts at 6 s, and "a" at 0 s comes third.
        for (const char* name : {"d.wav", "b.wav", "a.wav", "c.wav", "e.wav"})
            rig.recording(name, 2.0 * (name[0] - 'a'), 6.0);
        SynchroEngine host(rig.settings, &rig.project);
        host.setFormingThreadCount(workers);  // 0: the hardware count
        ASSERT_TRUE(host.runMatchingPipeline());
        ASSERT_NE(host.matcher, nullptr);
        std::string table;
        for (const MatchTableRecord& r : host.matcher->table.records) {
            char line[256];
            // %a prints a floating-point number in hexadecimal without rounding. Equal text
            // therefore means equal values down to the last bit, with no tolerance between the two
            // runs.
            std::snprintf(line, sizeof line, "%s %s %a %d %a %d %a %d %d\n",
                          r.cacheA->link->mediaFile->fileName.c_str(), r.cacheB->link->mediaFile->fileName.c_str(),
                          static_cast<double>(r.rates.roughRate), r.rates.roughShift,
                          static_cast<double>(r.rates.refineRate), r.rates.refineShift,
                          static_cast<double>(r.rates.grade), r.rates.precise, r.valid);
            table += line;
        }
        tables.push_back(table);
        std::ifstream in(fs::path(rig.settings.stageDumpDir) / "06_do_refine_matching.json");
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function and not a string.
        std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The dump names the run's own temporary folder; compare the rest.
        for (size_t at; (at = dump.find(rig.dir.path().string())) != std::string::npos;)
            dump.replace(at, rig.dir.path().string().size(), "<dir>");
        // By now every temporary path is replaced by a text that does not contain it, which also
        // ends the loop above.
        lastDumps.push_back(dump);
    }
    ASSERT_EQ(tables.size(), 2u);
    // Two empty tables would be equal as well, so the comparison needs this check to mean
    // anything.
    EXPECT_FALSE(tables[0].empty());
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(lastDumps[0], lastDumps[1]);
}
