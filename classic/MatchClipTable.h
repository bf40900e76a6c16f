#pragma once
#include <cstdint>
#include <vector>

class SynchroCache;

// Result of one classic comparison of two fingerprint caches. Shifts count fingerprint words
// (one hop of the former), `precise` counts samples at the fingerprint rate. A plain value.
struct MatchRates {
    float roughRate = 0.0f;
    uint16_t votes = 0;
    int32_t roughShift = 0;
    float refineRate = 0.0f;   // 0 when the refine stage did not run: selects the rough-only grade
    int32_t refineShift = 0;
    float grade = 0.0f;
    float maxRate = 0.0f;
    float clarity = 0.0f;
    float area = 1.0f;
    int32_t overlap = 0;
    int32_t precise = 0;
    uint8_t hasPrecise = 0;
    // Alternative rough candidate nearer to shift 0, recorded by a research variant only.
    int32_t altShift = 0;
    float altRate = 0.0f;
    float altMaxRate = 0.0f;
    float altClarity = 0.0f;
    float altArea = 0.0f;
    uint16_t altVotes = 0;
    uint8_t valid = 0;
};

// One compared pair. The caches belong to the engine host; a record never owns them.
struct MatchTableRecord {
    SynchroCache* cacheA = nullptr;
    SynchroCache* cacheB = nullptr;
    MatchRates rates;
    uint8_t valid = 0;    // usable as a sync edge; later passes test this one, not rates.valid
    uint8_t rescued = 0;  // forced into use by a later pass; exempt from family rules
};

// The classic matcher's records, one per compared pair, in the order they were compared.
struct MatchClipTable {
    // First record of the unordered pair {a, b}, or null. Valid until the next addRecord.
    MatchTableRecord* find(SynchroCache* a, SynchroCache* b);
    const MatchTableRecord* find(SynchroCache* a, SynchroCache* b) const;
    void addRecord(const MatchTableRecord& record) { records.push_back(record); }

    std::vector<MatchTableRecord> records;
};
