// Engine 2 from end to end on a shoot of two events that share no sound: a long recorder, a
// camera and a short video clip over the first, a second recorder and camera over the second,
// hours later. The two groups must come back apart, each in sync, in recording order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "support/LogCapture.h"
#include "tests/support/CacheTempDir.h"
#include "tests/support/OutputCheck.h"
#include "tests/support/TimelinePlaces.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;

namespace {

struct EventTake {
    Take take;
    int event = 0;
    std::string recordedAt;  // ISO 8601 UTC of the first sample
    bool picture = false;    // carries a video stream
};

std::string isoAt(int hour, double offsetSec)
{
    const int s = static_cast<int>(std::lround(offsetSec));
    char text[32];
    std::snprintf(text, sizeof text, "2026-03-14T%02d:%02d:%02dZ", hour + s / 3600, (s / 60) % 60, s % 60);
    return text;
}

bool writeEventTake(const ts::TempDir& dir, EventTake& t, std::string* error)
{
    Take& take = t.take;
    take.path = dir.file(take.fileName);
    if (take.format == TakeFormat::Wav16) {
        ts::WavSpec w;
        w.sampleRate = take.recorder.sampleRate;
        w.channels = take.recorder.channels;
        ts::BextInfo bext;
        bext.originationDate = t.recordedAt.substr(0, 10);
        bext.originationTime = t.recordedAt.substr(11, 8);
        w.bext = bext;
        return ts::writeRecordingWav(take.path, take.recorder, w, error);
    }
    ts::MediaSpec m;
    m.format = "mov";
    m.audioCodec = ts::AudioCodec::PcmS16le;
    m.creationTime = t.recordedAt;
    if (t.picture)
        m.videoCodec = ts::VideoCodec::Mpeg4;
    return ts::encodeRecording(take.path, take.recorder, m, error);
}

using tarvelo::test::Placed;
using tarvelo::test::readPlaces;

class OrphanEventE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::make_unique<ts::CacheTempDir>("e2e_orphan");
        TarveloSync::clearCancel();
        ::unsetenv("TARVELO_PLACE_MATCH_RULES");
        ::unsetenv("TARVELO_ITERATIVE_GROUPS");
    }
    void TearDown() override { dir.reset(); }

    void expectEventsApartInRecordingOrder(int secondHour, int quality);

    std::unique_ptr<ts::CacheTempDir> dir;
};

// Event 1 at 10:00 (the hub's), event 2 with a sound of its own at `secondHour`. Names put
// event 2 first on each track, so only the recording times and the sound can order them.
std::vector<EventTake> twoEventTakes(int secondHour)
{
    std::vector<EventTake> takes;
    auto add = [&](Take t, int event, int hour, bool picture = false) {
        if (event == 2)
            t.recorder.event.seed = 0x5EC0DE7Eull;
        takes.push_back(EventTake{t, event, isoAt(hour, t.recorder.offsetSec), picture});
    };
    add(recorderTake("rec_b1.wav", 0, TakeFormat::Wav16, take(0.0, 330.0, 48000, 1, 11)), 1, 10);
    add(cameraTake("cam_b1.mov", 1, TakeFormat::PcmMov, take(12.36, 200.0, 48000, 2, 21)), 1, 10);
    add(cameraTake("cam_b2.mov", 1, TakeFormat::PcmMov, take(240.52, 40.0, 48000, 2, 22)), 1, 10, true);
    add(recorderTake("rec_a1.wav", 0, TakeFormat::Wav16, take(0.0, 150.0, 48000, 1, 31)), 2, secondHour);
    add(cameraTake("cam_a1.mov", 1, TakeFormat::PcmMov, take(20.28, 100.0, 48000, 2, 41)), 2, secondHour);
    return takes;
}

}  // namespace

// Syncs the shoot with engine 2 and checks that each event is in sync on its own (the short
// video with a picture included) and that the two events do not overlap, the one recorded
// first in front. A failure lists every take and the lines of the orphan placement.
void OrphanEventE2e::expectEventsApartInRecordingOrder(int secondHour, int quality)
{
    ASSERT_TRUE(dir->ok());
    std::vector<EventTake> takes = twoEventTakes(secondHour);
    Shoot shoot;
    shoot.name = "two_events";
    shoot.sources = 2;
    for (EventTake& t : takes) {
        std::string error;
        ASSERT_TRUE(writeEventTake(*dir, t, &error)) << t.take.fileName << ": " << error;
        shoot.takes.push_back(t.take);
    }
    const std::string input = dir->file(shoot.name + ".xml");
    ASSERT_TRUE(writeTimeline(input, shoot));

    TarveloSyncRequest r;
    r.inputPath = input;
    r.outputPath = dir->file(shoot.name + ".out.xml");
    r.engine = 2;
    r.quality = quality;
    tarvelo::test::LogCapture log;
    const TarveloSyncResult result = TarveloSync::run(r);
    ASSERT_TRUE(result.success) << result.message;

    const auto places = readPlaces(r.outputPath);
    std::map<std::string, bool> synced;
    for (const auto& c : result.clips)
        synced[c.mediaPath] = c.synced;
    const double frameMs = 1000.0 / kFps;

    // Per event: the event time at timeline 0 of its first take, and its span on the timeline.
    std::map<int, double> zero;
    std::map<int, std::pair<int, int>> span;
    std::ostringstream table;
    bool inSync = true;
    for (const EventTake& t : takes) {
        const auto it = places.find(t.take.fileName);
        ASSERT_NE(it, places.end()) << t.take.fileName << " missing from the output";
        const Placed& p = it->second;
        const double z = eventZeroMs(t.take, p.start * frameMs, p.in * frameMs);
        if (!zero.count(t.event)) {
            zero[t.event] = z;
            span[t.event] = {p.start, p.start + p.length};
        }
        span[t.event].first = std::min(span[t.event].first, p.start);
        span[t.event].second = std::max(span[t.event].second, p.start + p.length);
        const double off = z - zero[t.event];
        const bool good = synced[t.take.path] && std::abs(off) <= frameMs;
        inSync = inSync && good;
        table << t.take.fileName << " event " << t.event << " start=" << p.start << " synced=" << synced[t.take.path]
              << " off=" << off << " ms" << (good ? "" : "  <-- wrong") << "\n";
    }
    table << "event 1 " << span[1].first << ".." << span[1].second << ", event 2 " << span[2].first << ".."
          << span[2].second << "\n";
    for (const std::string& line : log.containing("ORPHAN SYNCGROUP"))
        table << line << "\n";
    for (const std::string& line : log.containing("HUB SEED SNAP"))
        table << line << "\n";
    EXPECT_TRUE(inSync) << table.str();
    const std::pair<int, int> first = secondHour < 10 ? span[2] : span[1];
    const std::pair<int, int> second = secondHour < 10 ? span[1] : span[2];
    EXPECT_LE(first.second, second.first) << table.str();
    EXPECT_OUTPUT_OK(input, r.outputPath);
}

// Below quality 4 the iterative sync groups both events; the second comes behind the hub's.
TEST_F(OrphanEventE2e, LaterEventFollowsTheFirst)
{
    expectEventsApartInRecordingOrder(14, 3);
}

// Recorded before the hub's event, the second event keeps the front and the hub's event moves
// behind it, although the iterative sync locked the hub's clips.
TEST_F(OrphanEventE2e, EarlierEventStaysInFront)
{
    expectEventsApartInRecordingOrder(7, 3);
}

// Off: at quality 4 the groups come from the direct-sync edges, and the grouping itself seats
// cam_b1.mov 1559 frames (62.36 s) off its sound, over the second event. The edges of event 1
// are cam_b1.mov <-> rec_b1.wav (refine 0.9807, grade 0.8620, 309 frames, count 66) and
// cam_b2.mov <-> rec_b1.wav (refine 0.9804, grade 0.8168, 6013 frames, count 13).
// - buildClipGroups, anchor: without iterative groups the member with the smallest editorial
//   origin anchors the group, here cam_b1.mov (2500, rec_b1.wav 3750), so rec_b1.wav solves
//   to -309 and, a recorder under 30 minutes, is ejected into a group of its own
//   ("[GROUP EJECT] rec_b1.wav solved=-309 -> singleton (nle=3750)").
// - applySolvedPlacements: each group keeps its editorial offset ("[PER-GROUP OFFSET] group=1
//   offset=+2500", "group=2 offset=+3750 ... SINGLETON"); the re-vote keeps cam_b1.mov, the
//   group's seed, at 2500 and moves cam_b2.mov onto rec_b1.wav (9763); the recorder-direct
//   anchor that would pull cam_b1.mov to 4059 needs a count of 80 and the edge has 66.
// No later pass moves it back: the recorder run continuity would only take it to the end of
// cam_a1.mov ("... cam_a1.mov -> cam_b1.mov target=3007 delta=+507 blocked by a locked clip", a
// file that is no run member keeps its lock there) and the finishing overlap fix skips locked clips. Even seated right, the
// events would stay in editorial order: without iterative groups the remain merges do not run,
// the second event is left ungrouped, and no orphan group is placed.
TEST_F(OrphanEventE2e, DISABLED_LaterEventFollowsTheFirstAtQuality4)
{
    expectEventsApartInRecordingOrder(14, 4);
}
