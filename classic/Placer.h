#pragma once
#include <cstdint>
#include <string>

class Clip;
class FileListAnalyser;
class Sequence;
class Track;

// The classic placer's settings; the record outlives every placer that refers to it.
struct PlacerSettings {
    int64_t paddingMs = 43200000;  // largest recording-time gap kept between clips (12 h)
    int32_t placeOrder = 0;
};

// The classic placer: places by recording time, placed groups and grades, overlap fan-out,
// recorder runs, smart placing of unsynced clips and the post-sync fix. It owns nothing.
//
// Clip fields it keeps: memorizedStart and memorizedIndex (the remembered place),
// placedGroupId and firstPlacedGroupId, prevOnTrack and nextOnTrack, familyKey, placeFlags,
// placeGrade and placeInOrder. It reads tightPlacement (set by the iterative group sync) and
// reads `locked` as placed from synced content: such a clip counts as firm for the recorder
// runs; smart placing sets it on clips it seats next to a synced anchor.
class Placer {
public:
    explicit Placer(const PlacerSettings& settings);
    ~Placer();
    Placer(const Placer&) = delete;
    Placer& operator=(const Placer&) = delete;

    // Classic placement before sync. Only the overlap fan-out moves clips.
    void run(Sequence* sequence);
    // Post-sync tidy-up: overlap fan-out, recorder runs packed, duration updated.
    void fixAfterSync(Sequence* sequence);
    // Places enabled clips that audio did not sync next to a track neighbour; the number placed.
    static int smartPlaceUnsynchronisedClips(Sequence* sequence);
    // The legacy place-match-rules road: moves clips to their recording-time places, repairs
    // time order against name order and pulls the timeline to 0. The analyser may be null.
    void runPlaceMatchRules(Sequence* sequence, FileListAnalyser* analyser);

    // Steps of the roads above.
    void placeByRecTime(Sequence* sequence);
    void placeByRecTimeWriteStarts(Sequence* sequence);
    void memorizePlaces(Sequence* sequence);
    void assignPlacedGroups(Sequence* sequence, bool byName, bool strict, bool recordInitial);
    void assignPlacedGroupsRules(Sequence* sequence, FileListAnalyser* analyser, bool byName, bool strict,
                                 bool recordInitial);
    void makePlacedGroupsByTimeContiguity(Sequence* sequence);
    void gradePlaces(Sequence* sequence);
    void moveOverlappingClipsToNewTracks(Sequence* sequence);
    void packConsecutiveRecorderRuns(Sequence* sequence);
    void fixClipsTimeUnorderRules(Sequence* sequence, FileListAnalyser* analyser);
    void pullTimelineToZero(Sequence* sequence);

    const PlacerSettings& settings;
    int32_t placedGroupCounter = 0;

private:
    void recTimePlaces(Sequence* sequence, bool writeStarts);
    template <typename JoinsByName>
    void numberGroups(Sequence* sequence, bool recordInitial, JoinsByName joinsByName);
    void fanOut(Sequence* sequence, bool audio);
    void repairTimeOrder(Track* track, FileListAnalyser* analyser);
};

// Family key of a clip's media: up to two meaningful folders and the name with digit runs as
// '#': C0001.MP4 under .../Day1/CamA/PRIVATE/M4ROOT/CLIP gives "day1/cama|c#.mp#".
std::string clipFamilyKey(const Clip* clip);
// The stem's last digit run as a number and the text before it; false without one, or when
// the run does not fit an int64 (the prefix is set then).
bool lastNumericToken(const std::string& name, std::string& prefix, int64_t& value);
// 1 when b's file follows a's in one family, 2 in one family otherwise, 3 not one family.
int fileNamesOrderCode(const Clip* a, const Clip* b);
