/*
 * Splits the matcher into an interface for the sync passes and an implementation that compares
 * pairs immediately. Results go into two tables keyed by cache pairs, one per search mode, and
 * stop matches are kept beside them. The pass that queues pairs can check stopped() after a
 * request and then read the clips that caused the stop.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "model/Clip.h"
#include "rules/RulesMatchTable.h"
#include "rules/RulesSettings.h"

class SynchroCache;

namespace rules {

struct RClip;
class RCacheSource;

// What the audio-sync passes see of the matcher.
class RMatcher {
public:
    virtual ~RMatcher();
    virtual RMatchTable* fileTable() = 0;
    virtual RMatchTable* clipTable() = 0;
    virtual bool isInStopMatches(SynchroCache* a, SynchroCache* b, int index) const = 0;
    // The first clip is remembered as the dynamic one and the second as the static one, so the
    // argument order matters.
    virtual void addStopMatch(RClip* a, RClip* b, int index) = 0;
    virtual void resetSearchCycle(int mode) = 0;
    virtual bool verifyComparingStatus(RClip* a, RClip* b) = 0;
    virtual void addPairToQueue(RClip* a, RClip* b) = 0;
    virtual void addPairToQueue(RClip* a, RClip* b, SpanT<int> spanA, SpanT<int> spanB, int marginMs) = 0;
    virtual void waitForSearchFinishing() = 0;
    virtual bool stopped() const = 0;
    virtual RClip* stopDyn() const = 0;
    virtual RClip* stopStat() const = 0;
};

// Runs every requested comparison at once and keeps the results by cache pair.
class RRulesMatcher : public RMatcher {
public:
    struct StopCell {
        SynchroCache* other = nullptr;
        // Holds each index once, since addStopMatch looks for it before adding.
        std::vector<int32_t> matchIndexes;
    };
    struct StopRow {
        SynchroCache* cache = nullptr;
        std::vector<StopCell> cells;
    };

    RRulesMatcher(RMatcherSettings* settings, const RFormerSettings* former, const RCacheSource* source);
    ~RRulesMatcher() override;

    RMatchTable* fileTable() override { return &fileRecords; }
    RMatchTable* clipTable() override { return &clipRecords; }
    bool isInStopMatches(SynchroCache* a, SynchroCache* b, int index) const override;
    void addStopMatch(RClip* a, RClip* b, int index) override;
    void resetSearchCycle(int mode) override;
    bool verifyComparingStatus(RClip* a, RClip* b) override;
    void addPairToQueue(RClip* a, RClip* b) override;
    void addPairToQueue(RClip* a, RClip* b, SpanT<int> spanA, SpanT<int> spanB, int marginMs) override;
    // Nothing to wait for: addPairToQueue returns after the comparison has run.
    void waitForSearchFinishing() override {}
    bool stopped() const override { return searchStopped; }
    RClip* stopDyn() const override { return stopDynClip; }
    RClip* stopStat() const override { return stopStatClip; }

    const StopCell* stopCell(const SynchroCache* a, const SynchroCache* b) const;
    StopCell* stopCellFor(SynchroCache* a, SynchroCache* b);
    bool testPairForStop(RClip* a, RClip* b);
    float gradeMatch(float matchRate, unsigned short count, float area, float clarity) const;
    void regrade();
    void resetSynchroResults();
    void reset();

    int32_t searchMode = 0;  // 0 rough, 1 refine
    RMatchFileTable fileRecords;  // rough results
    RMatchFileTable clipRecords;  // refine results
    // The three pointers are stored without taking ownership, so their targets must outlive the
    // matcher.
    RMatcherSettings* settings = nullptr;
    const RFormerSettings* former = nullptr;
    const RCacheSource* source = nullptr;
    std::vector<StopRow> stopMatches;
    bool searchStopped = false;  // a stop match ended the current search cycle
    // Null until the first stop match. Starting a new cycle does not clear the two clips, so they
    // may stem from an earlier cycle.
    RClip* stopDynClip = nullptr;
    RClip* stopStatClip = nullptr;
    // Requests turned away after a stop match are not counted.
    int32_t comparisons = 0;
};

}  // namespace rules
