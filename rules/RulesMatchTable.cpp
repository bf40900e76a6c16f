/*
 * Stores comparison results in rows of cells, where a pair sits under whichever cache came first
 * when it was added. Lookups try both orders, so callers need not know which one was used. Hash
 * indexes hold positions in the deques, which stay right because rows and cells are appended at
 * the end and dropped together.
 */
#include "rules/RulesMatchTable.h"

namespace rules {

RMatchTable::~RMatchTable() = default;

RMatchFileTable::Row* RMatchFileTable::findRow(const SynchroCache* cache) const
{
    auto it = rowIndex.find(cache);
    if (it == rowIndex.end())
        return nullptr;
    // The constness is cast away so that const lookups can hand out records that callers may
    // change.
    return const_cast<Row*>(&rows[it->second]);
}

RMatchRecord* RMatchFileTable::findCell(Row* row, const SynchroCache* cache) const
{
    if (!row)
        return nullptr;
    auto it = row->cellIndex.find(cache);
    if (it == row->cellIndex.end())
        return nullptr;
    return &row->cells[it->second].record;
}

RMatchFileTable::Row* RMatchFileTable::rowFor(SynchroCache* cache)
{
    if (Row* row = findRow(cache))
        return row;
    // The size before the append is the position of the new row: 0 for the first, 1 for the
    // second.
    rowIndex.emplace(cache, rows.size());
    rows.emplace_back();
    rows.back().cache = cache;
    return &rows.back();
}

RMatchRecord* RMatchFileTable::cellFor(Row* row, SynchroCache* cache)
{
    if (RMatchRecord* rec = findCell(row, cache))
        return rec;
    row->cellIndex.emplace(cache, row->cells.size());
    row->cells.emplace_back();
    row->cells.back().other = cache;
    return &row->cells.back().record;
}

RMatchRecord* RMatchFileTable::record(SynchroCache* a, SynchroCache* b, bool onlyProcessed) const
{
    RMatchRecord* rec = findCell(findRow(a), b);
    if (rec) {
        // The direction is written into the shared record on every lookup. Asking for (a, b) and
        // then (b, a) returns the same record with its sign flipped, so read it before the next
        // lookup of that pair.
        rec->direction = 1;
    } else {
        rec = findCell(findRow(b), a);
        if (!rec)
            return nullptr;
        rec->direction = -1;
    }
    if (onlyProcessed && !rec->processed)
        return nullptr;
    return rec;
}

void RMatchFileTable::addMatchList(SynchroCache* a, SynchroCache* b, const std::vector<RMatchRate>* list,
                                   int level, int best, bool processed)
{
    // Both orders are searched before a cell is made, which keeps a pair from being stored twice.
    // A null list still leaves a record, with no rates, so the pair counts as compared.
    RMatchRecord* rec = findCell(findRow(b), a);
    if (!rec)
        rec = findCell(findRow(a), b);
    if (!rec)
        rec = cellFor(rowFor(a), b);
    if (list) {
        rec->rates = *list;
        rec->best = static_cast<int16_t>(best);
    } else {
        rec->rates.clear();
        rec->best = 0;
    }
    rec->level = static_cast<int16_t>(level);
    rec->processed = processed ? 1 : 0;
}

std::vector<std::pair<SynchroCache*, SynchroCache*>> RMatchFileTable::pairs() const
{
    std::vector<std::pair<SynchroCache*, SynchroCache*>> out;
    for (const Row& row : rows)
        for (const Cell& cell : row.cells)
            out.emplace_back(row.cache, cell.other);
    return out;
}

bool RMatchFileTable::hadComparing(const SynchroCache* cache) const
{
    // A cache may have been stored on either side, so a missing row is not enough to say no.
    if (findRow(cache))
        return true;
    for (const Row& row : rows)
        if (row.cellIndex.count(cache))
            return true;
    return false;
}

bool RMatchFileTable::hadMatch(const SynchroCache* cache) const
{
    for (const Row& row : rows)
        for (const Cell& cell : row.cells)
            if (cell.other == cache && !cell.record.rates.empty())
                return true;
    return false;
}

void RMatchFileTable::clear()
{
    rows.clear();
    rowIndex.clear();
}

void RMatchFileTable::resetAllProcessStatus()
{
    // Rates and level survive, so a later round can reuse the comparison instead of running it
    // again.
    for (Row& row : rows)
        for (Cell& cell : row.cells) {
            cell.record.processed = 0;
            cell.record.direction = 1;
            cell.record.best = 0;
        }
}

}  // namespace rules
