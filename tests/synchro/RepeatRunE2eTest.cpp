// Repeat runs of the classic engines over the same footage: a run that finds the match-table
// files of an earlier run writes that run's timeline byte for byte and compares no pair again,
// also when some of the files were damaged since.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/EnvVar.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimelinePlaces.h"
#include "tests/synchro/E2eSyncShoots.h"
#include "xml/TarveloSync.h"

using namespace e2e_sync;
namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

Bytes fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A small gig: a mixing-desk recorder over the whole set, a camera with three takes, two camera
// bodies of one make (file names of one family) with seven short takes, and phone recordings,
// one of them a few seconds long. On this event's sound the comparator also grades takes that
// never overlapped as matches, so the matcher's reject rules decide on many pairs.
Shoot gigShoot()
{
    Shoot s;
    s.name = "gig";
    s.sources = 5;
    s.takes.push_back(recorderTake("desk_001.wav", 0, TakeFormat::Wav16, take(0.0, 172.0, 48000, 1, 11)));
    auto cam = [&](const char* n, double at, double len, uint64_t seed) {
        return cameraTake(n, 1, TakeFormat::PcmMov, take(at, len, 48000, 2, seed));
    };
    s.takes.push_back(cam("CAMA_0001.MOV", 6.4, 40.0, 21));
    s.takes.push_back(cam("CAMA_0002.MOV", 58.2, 38.0, 22));
    s.takes.push_back(cam("CAMA_0003.MOV", 110.6, 44.0, 23));
    auto dsc = [&](const char* n, int source, double at, double len, uint64_t seed) {
        return cameraTake(n, source, TakeFormat::AacMp4, take(at, len, 48000, 2, seed));
    };
    s.takes.push_back(dsc("DSC_5101.MP4", 2, 65.5, 12.0, 31));
    s.takes.push_back(dsc("DSC_5102.MP4", 2, 145.2, 9.6, 32));
    s.takes.push_back(dsc("DSC_5103.MP4", 2, 81.8, 6.3, 33));
    s.takes.push_back(dsc("DSC_5104.MP4", 3, 83.7, 16.9, 34));
    s.takes.push_back(dsc("DSC_5105.MP4", 2, 133.1, 9.8, 35));
    s.takes.push_back(dsc("DSC_5106.MP4", 2, 40.5, 7.0, 36));
    s.takes.push_back(dsc("DSC_5107.MP4", 3, 123.3, 11.9, 37));
    auto phone = [&](const char* n, double at, double len, uint64_t seed) {
        Take t = cameraTake(n, 4, TakeFormat::Mp3, take(at, len, 44100, 1, seed));
        t.recorder.echoes = ts::simpleReverb(6, 0.017, 0.029, 0.5f, 0.6f);
        return t;
    };
    s.takes.push_back(phone("phone_01.mp3", 77.9, 38.2, 41));
    s.takes.push_back(phone("phone_02.mp3", 80.4, 3.2, 42));
    s.takes.push_back(phone("phone_03.mp3", 101.4, 25.2, 43));
    for (Take& t : s.takes)
        t.recorder.event.seed = 0x1234569ull;
    return s;
}

bool isPictureTake(const Take& t)
{
    return t.format == TakeFormat::PcmMov || t.format == TakeFormat::AacMp4;
}

// Enough short takes for coverage mode with more pairs queued than one run may compare: eight
// recorders of six takes each, one track each. The last recorder shares sound with the one
// before it only, and their pairs come last in the queue, among the deferred ones.
Shoot crowdShoot()
{
    Shoot s;
    s.name = "crowd";
    s.sources = 8;
    for (int device = 0; device < 8; ++device)
        for (int i = 0; i < 6; ++i) {
            const double at = 2.0 + i * 60.0 + (device == 7 ? 36.0 : device * 5.0);
            char name[32];
            std::snprintf(name, sizeof name, "rec%c_%02d.wav", 'a' + device, i + 1);
            s.takes.push_back(recorderTake(name, device, TakeFormat::Wav16,
                                           take(at, 12.0, 48000, 1, 100 * (device + 1) + uint64_t(i))));
        }
    return s;
}

enum class Road { Engine1, Engine2, Engine3, Legacy };

const char* roadName(Road road)
{
    switch (road) {
    case Road::Engine1: return "engine 1";
    case Road::Engine2: return "engine 2";
    case Road::Engine3: return "engine 3";
    case Road::Legacy: return "legacy road";
    }
    return "?";
}

// What one run wrote and logged.
struct RunOutcome {
    bool success = false;
    Bytes timeline;
    std::vector<std::string> lines;

    std::vector<std::string> containing(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                out.push_back(l);
        return out;
    }
    // The text after `text` of every line holding it.
    std::vector<std::string> after(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const std::string& l : containing(text))
            out.push_back(l.substr(l.find(text) + text.size()));
        return out;
    }
};

// Where two written timelines differ, clip by clip.
std::string placesDiff(const Bytes& a, const Bytes& b, const ts::TempDir& dir)
{
    const std::string pa = dir.file("diff-a.xml"), pb = dir.file("diff-b.xml");
    writeBytes(pa, a);
    writeBytes(pb, b);
    const auto x = tarvelo::test::readPlaces(pa), y = tarvelo::test::readPlaces(pb);
    std::ostringstream out;
    for (const auto& [name, p] : x) {
        const auto it = y.find(name);
        if (it == y.end())
            out << name << ": missing\n";
        else if (it->second.start != p.start || it->second.in != p.in || it->second.length != p.length)
            out << name << ": start " << p.start << " in " << p.in << " -> start " << it->second.start << " in "
                << it->second.in << "\n";
    }
    return out.str();
}

class RepeatRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = std::make_unique<ts::TempDir>("repeat_runs"); }
    static void TearDownTestSuite()
    {
        s_shoots.clear();
        s_dir.reset();
    }
    void SetUp() override
    {
#ifdef TARVELO_TEST_SANITIZED
        // Dozens of whole syncs that only repeat what the release run shows; the file format and
        // the matcher's repeat runs have unit tests that run under the sanitizers.
        GTEST_SKIP() << "repeat runs are checked in the release run";
#endif
        ASSERT_TRUE(s_dir->ok());
        TarveloSync::clearCancel();
    }

    // The shoot made by `make`, written on first use with pictures on its camera takes.
    static const Shoot* shoot(Shoot (*make)())
    {
        Shoot s = make();
        auto it = s_shoots.find(s.name);
        if (it != s_shoots.end())
            return it->second.get();
        std::string error;
        if (!writeTakesWithPictures(*s_dir, s, isPictureTake, &error) ||
            !writeTimeline(s_dir->file(s.name + ".xml"), s)) {
            ADD_FAILURE() << "shoot " << s.name << ": " << error;
            return nullptr;
        }
        const std::string name = s.name;
        return s_shoots.emplace(name, std::make_unique<Shoot>(std::move(s))).first->second.get();
    }

    // The cache folder of one road over one shoot; each road starts cold in a folder of its own.
    static std::string cacheFolder(const Shoot& s, Road road)
    {
        return s_dir->file("cache-" + s.name + "-" + std::to_string(int(road)));
    }

    static std::vector<fs::path> matchTableFiles(const std::string& cache)
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(cache) / "ml", ec))
            if (e.path().extension() == ".ml")
                out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    // One quality-4 run of the road over the shoot, with the road's cache folder unless another
    // one is named.
    static RunOutcome sync(const Shoot& s, Road road, const std::string& tag, const std::string& folder = {})
    {
        ts::EnvVar cache("TARVELO_CACHE_DIR", folder.empty() ? cacheFolder(s, road) : folder);
        ts::EnvVar legacy("TARVELO_PMR_LEGACY", road == Road::Legacy ? "1" : nullptr);
        ts::EnvVar placeMatchRules("TARVELO_PLACE_MATCH_RULES", nullptr);
        ts::EnvVar iterative("TARVELO_ITERATIVE_GROUPS", nullptr);
        TarveloSyncRequest r;
        r.inputPath = s_dir->file(s.name + ".xml");
        r.outputPath = s_dir->file(s.name + "-" + std::to_string(int(road)) + "-" + tag + ".out.xml");
        r.engine = road == Road::Engine1 ? 1 : road == Road::Engine2 ? 2 : road == Road::Engine3 ? 3 : 4;
        r.quality = 4;
        RunOutcome out;
        tarvelo::test::LogCapture log;
        const TarveloSyncResult result = TarveloSync::run(r);
        out.success = result.success;
        out.timeline = fileBytes(r.outputPath);
        out.lines = log.lines();
        return out;
    }

    // A run that found the files of `cold`: the same timeline, nothing compared, every pair the
    // cold run compared taken from the files, and the same table sizes and deferred counts.
    static void expectRepeats(const RunOutcome& cold, const RunOutcome& again, bool allFromFiles = true)
    {
        ASSERT_TRUE(again.success);
        EXPECT_TRUE(again.timeline == cold.timeline) << placesDiff(cold.timeline, again.timeline, *s_dir);
        EXPECT_EQ(again.after("Matcher: deferred "), cold.after("Matcher: deferred "));
        for (const char* verdict : {"[SHORT SAME-FAMILY REJECT] ", "[ASYMMETRIC REJECT] ", "[ADAPTIVE PROXIMITY] "})
            EXPECT_EQ(again.containing(verdict), cold.containing(verdict)) << "the matcher's verdicts, in order";
        std::vector<std::string> totals;
        for (const std::string& l : cold.after("Matcher: processed "))
            totals.push_back(l.substr(l.find(',')));
        std::vector<std::string> againTotals;
        for (const std::string& l : again.after("Matcher: processed "))
            againTotals.push_back(l.substr(l.find(',')));
        EXPECT_EQ(againTotals, totals) << "the table grows as on the cold run";
        if (!allFromFiles)
            return;
        EXPECT_TRUE(again.containing("] start ").empty()) << again.containing("] start ").front();
        for (const std::string& l : again.after("Matcher: processed "))
            EXPECT_EQ(l.rfind("0 pairs,", 0), 0u) << l;
        EXPECT_FALSE(again.containing("Matcher: loaded ").empty());
        EXPECT_FALSE(again.containing("*** cached matchtable ***").empty());
    }

    // Cold, second and third run of the road over the shoot; gives the cold run.
    static RunOutcome expectThreeRunsAlike(const Shoot& s, Road road)
    {
        SCOPED_TRACE(roadName(road));
        const RunOutcome cold = sync(s, road, "cold");
        EXPECT_TRUE(cold.success);
        EXPECT_FALSE(cold.containing("] start ").empty());
        EXPECT_TRUE(cold.containing("Matcher: loaded ").empty()) << "the first run starts cold";
        EXPECT_FALSE(matchTableFiles(cacheFolder(s, road)).empty());
        for (const char* tag : {"second", "third"}) {
            SCOPED_TRACE(tag);
            expectRepeats(cold, sync(s, road, tag));
        }
        return cold;
    }

    // Each match-table file of the road's folder spoiled by one kind of damage in turn, starting
    // with kind `first`; every fifth file stays whole.
    static void damageFiles(const Shoot& s, Road road, int first)
    {
        const std::vector<fs::path> files = matchTableFiles(cacheFolder(s, road));
        ASSERT_FALSE(files.empty());
        for (size_t i = 0; i < files.size(); ++i) {
            Bytes b = fileBytes(files[i]);
            switch ((i + size_t(first)) % 5) {
            case 0: // cut in half
                b.resize(b.size() / 2);
                break;
            case 1: // bytes flipped inside the entries
                for (size_t at = b.size() * 2 / 3; at < b.size() && at < b.size() * 2 / 3 + 3; ++at)
                    b[at] = char(b[at] ^ 0x5a);
                break;
            case 2: // emptied
                b.clear();
                break;
            case 3: // a foreign header
                b.replace(0, std::min<size_t>(8, b.size()), "\x89PNG\r\n\x1a\n", 8);
                break;
            default: // whole
                break;
            }
            writeBytes(files[i], b);
        }
    }

    static inline std::unique_ptr<ts::TempDir> s_dir;
    static inline std::map<std::string, std::unique_ptr<Shoot>> s_shoots;
};

} // namespace

// The gig on every classic road, then with damaged files on engine 1 and the legacy road, then
// every road in one cache folder, where each keeps records of its own.
TEST_F(RepeatRuns, GigGivesTheFirstRunsTimelineOnEveryRoad)
{
    const Shoot* gig = shoot(&gigShoot);
    ASSERT_NE(gig, nullptr);
    const Road roads[] = {Road::Engine1, Road::Engine2, Road::Engine3, Road::Legacy};
    std::map<Road, RunOutcome> colds;
    for (Road road : roads) {
        const RunOutcome& cold = colds[road] = expectThreeRunsAlike(*gig, road);
        if (road != Road::Engine1 && road != Road::Legacy)
            continue;
        for (int first : {0, 2}) {
            SCOPED_TRACE(std::string(roadName(road)) + " damaged files from kind " + std::to_string(first));
            damageFiles(*gig, road, first);
            expectRepeats(cold, sync(*gig, road, "damaged"), false);
        }
    }
    const std::string shared = s_dir->file("cache-gig-shared");
    for (const bool again : {false, true})
        for (Road road : roads) {
            SCOPED_TRACE(std::string(roadName(road)) + (again ? " again" : "") + " in a shared folder");
            expectRepeats(colds[road], sync(*gig, road, "shared", shared), again);
        }
}

// Coverage mode with more pairs than one run compares: the repeat runs compare none of the
// pairs the first run deferred, also with damaged files.
TEST_F(RepeatRuns, CoverageRunsDeferWhatTheFirstRunDeferred)
{
    const Shoot* crowd = shoot(&crowdShoot);
    ASSERT_NE(crowd, nullptr);
    for (Road road : {Road::Engine1, Road::Engine2, Road::Engine3}) {
        const RunOutcome cold = expectThreeRunsAlike(*crowd, road);
        EXPECT_FALSE(cold.containing("Matcher: deferred ").empty()) << roadName(road) << ": coverage mode defers";
        if (road == Road::Engine3)
            continue;
        SCOPED_TRACE(std::string(roadName(road)) + " damaged files");
        damageFiles(*crowd, road, 1);
        expectRepeats(cold, sync(*crowd, road, "damaged"), false);
    }
}
