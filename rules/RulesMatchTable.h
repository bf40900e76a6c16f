#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

class SynchroCache;

namespace rules {

// One graded candidate shift of a compared pair.
struct RMatchRate {
    int32_t shift = 0;  // ms: position in the static media minus position in the dynamic media
    float grade = 0.0f;
    float matchRate = 0.0f;
    uint16_t count = 0;
    float area = 0.0f;
    float maxRate = 0.0f;
    float clarity = 0.0f;
    float adv_votes = 0.0f;
    float adv_rate = 0.0f;
};

// Result of one compared cache pair.
struct RMatchRecord {
    std::vector<RMatchRate> rates;  // highest grade first
    int16_t level = 0;
    uint8_t processed = 0;
    int32_t direction = 1;  // -1: stored the other way round, shifts seen from the other clip
    int16_t best = 0;
};

class RMatchTable {
public:
    virtual ~RMatchTable();
    virtual RMatchRecord* record(SynchroCache* a, SynchroCache* b, bool onlyProcessed) const = 0;
    virtual void addMatchList(SynchroCache* a, SynchroCache* b, const std::vector<RMatchRate>* list,
                              int level, int best, bool processed) = 0;
    virtual std::vector<std::pair<SynchroCache*, SynchroCache*>> pairs() const = 0;
};

// Records keyed by cache pairs, each pair stored once under one of its orders. Rows and cells keep
// insertion order; the hash indexes only speed up the first-hit lookups (one row per cache, one
// cell per other cache).
class RMatchFileTable : public RMatchTable {
public:
    struct Cell {
        SynchroCache* other = nullptr;
        RMatchRecord record;
    };
    struct Row {
        SynchroCache* cache = nullptr;
        std::deque<Cell> cells;  // deque: records handed out stay valid while cells are added
        std::unordered_map<const SynchroCache*, std::size_t> cellIndex;
    };

    std::deque<Row> rows;

    RMatchRecord* record(SynchroCache* a, SynchroCache* b, bool onlyProcessed) const override;
    void addMatchList(SynchroCache* a, SynchroCache* b, const std::vector<RMatchRate>* list, int level,
                      int best, bool processed) override;
    std::vector<std::pair<SynchroCache*, SynchroCache*>> pairs() const override;

    Row* findRow(const SynchroCache* cache) const;
    RMatchRecord* findCell(Row* row, const SynchroCache* cache) const;
    Row* rowFor(SynchroCache* cache);
    RMatchRecord* cellFor(Row* row, SynchroCache* cache);

    bool hadComparing(const SynchroCache* cache) const;
    bool hadMatch(const SynchroCache* cache) const;
    void clear();
    void resetAllProcessStatus();

    std::unordered_map<const SynchroCache*, std::size_t> rowIndex;  // cache -> position in rows
};

}  // namespace rules
