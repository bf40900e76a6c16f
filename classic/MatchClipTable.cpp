/*
 * Finds a pair in either order by walking the records from the front, so an earlier record hides a
 * later one of the same pair.
 */
#include "classic/MatchClipTable.h"

const MatchTableRecord* MatchClipTable::find(SynchroCache* a, SynchroCache* b) const
{
    for (const MatchTableRecord& record : records) {
        if ((record.cacheA == a && record.cacheB == b) || (record.cacheA == b && record.cacheB == a))
            return &record;
    }
    return nullptr;
}

MatchTableRecord* MatchClipTable::find(SynchroCache* a, SynchroCache* b)
{
    // Shares the const search; the cast is sound because this object is not const.
    return const_cast<MatchTableRecord*>(static_cast<const MatchClipTable*>(this)->find(a, b));
}
