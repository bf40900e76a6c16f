#pragma once

#include <map>
#include <string>
#include <vector>

#include "classic/LinkOrder.h"
#include "model/Clip.h"

class MediaLink;
class Sequence;
class SynchroClip;
class SynchroEngine;
struct MatchTableRecord;

// The default engine's road through the engine host. SynchroEngine::runPlaceMatchRules picks
// between the two paths below; the other host operations of that road are here too.

// The rules engine from end to end on the host's project: sinks, media checks, caches,
// import, placement, audio sync, finishing and write-back, with a stage dump after each step.
// False when the run stopped early (no sequence, every file missing, no media opened,
// cancelled, or a step this build lacks); the project sequence is then not written back.
bool runPlaceMatchRulesEngine(SynchroEngine& host);
// The legacy place-match-rules road: classic placement, then rounds of family-pair matching
// whose matches grow sync groups, then a layout of the groups. False when it stopped early
// (no sequence, every file missing, no media opened, cancelled).
bool runPlaceMatchRulesLegacy(SynchroEngine& host);

// Sets a clip's length to what is left of its media after its in point where the clip runs
// past the end of its media; trims are kept. Frame counts are rounded from seconds x fps.
void legacyClampClipLengths(Sequence* sequence, double fps);

// State of one legacy run over the first sequence, shared by its rounds, its direct-sync rule
// and its layout. Every link-keyed container walks in media-file order.
struct LegacyPmrRun {
    LegacyPmrRun(SynchroEngine& host, Sequence* sequence);

    SynchroEngine& host;
    Sequence* sequence = nullptr;

    double fps = 24.0;
    int hopSamples = 220;
    double workRate = 11025.0;
    int toleranceFrames = 1;
    int focusWindowFrames = 48;
    int minOverlapFrames = 62;
    bool placeOrderSet = false;
    bool trustSyncedClips = false;
    bool singleCoverMode = false;
    int maxIterations = 999;

    LinkMap<SynchroClip*> synchroClipOf;
    LinkMap<int> groupOf;
    int nextGroupId = 1;
    LinkSet blockedLinks;
    LinkSet halfBlockedLinks;
    LinkSet finishedLinks;
    LinkPairSet appliedPairs;
    LinkPairSet attemptedPairs;
    LinkMap<std::map<int, float>> trackCoverage;

    // Clip lookups over the sequence (video tracks first, then audio, each in order).
    int linkStart(MediaLink* link) const;
    int linkEnd(MediaLink* link) const;
    // Timeline frame of the link's media time zero: the smallest start - in of its clips.
    int linkOrigin(MediaLink* link) const;
    int placedFamily(MediaLink* link) const;
    // First clip of the link; its track key (video position, or 1000 + audio position) goes to `key`.
    Clip* repClip(MediaLink* link, int& key) const;
    int trackKey(MediaLink* link) const;

    std::vector<MediaLink*> groupLinks(int group) const;
    void shiftGroup(int group, int delta);
    bool coveredOn(MediaLink* link, int key) const;
    bool usable(const MatchTableRecord* record) const;

    // Fingerprint words of `link` that a window of timeline frames [from, to] covers, counted
    // from the link's media zero; never empty when the cache has words.
    SpanT<int> windowWords(MediaLink* link, int from, int to, int wordCount) const;

    // Wraps every linked clip of the sequence, blocks links without audio or under 2.6 s.
    void wrapAndBlock();
    // Turns one match into positions: nudges two links of one group, or merges b's group
    // into a's, unless that breaks track order or overlaps.
    void addDirectSync(MediaLink* a, MediaLink* b, const MatchTableRecord& record);
    // One round: family-pair search, in-group focus, refinement, finishing test. False when cancelled.
    bool iterate();
    // Rounds until every link is finished, the count stalls or the cap is reached. False when cancelled.
    bool iterateAll();
    // Groups one after another, unmatched clips beside their neighbours, overlaps and holes removed.
    void layout();

    int unfinishedCount() const;
};

// Steps both roads take in this order. The start: stage count from zero, fresh random draws,
// the first stage dump; the project's first sequence, or null (logged) when there is none.
Sequence* beginPlaceMatchRules(SynchroEngine& host);
// Checks the media paths (with a stage dump) and warns of each missing file; false, logged,
// when every file is missing.
bool checkPlaceMatchRulesMedia(SynchroEngine& host);
// Limits the tracks when asked and, above quality 0, opens all media (with a stage dump);
// false when the media could not be opened.
bool openPlaceMatchRulesMedia(SynchroEngine& host, Sequence* sequence);
// Forms the synchro caches (with a stage dump); false when the run is cancelled before or after.
bool formPlaceMatchRulesCaches(SynchroEngine& host);

// Keeps the first N video and audio tracks when TARVELO_LIMIT_SEQUENCE_CONTENT gives N >= 2.
void limitTracksIfRequested(Sequence* sequence);
// Blocks short and duplicate synchro clips of sequences with more than 500 clips.
void limitSequenceContent(SynchroEngine& host);
// Logs the message; with toFile, also appends it to "synchro_engine.log" in the stage-dump folder.
void writeLog(SynchroEngine& host, const std::string& message, bool toFile);
// Replaces the host's synchro clips and synchro sequence by wrappers of sequence `index`.
void loadSequence(SynchroEngine& host, unsigned int index);
