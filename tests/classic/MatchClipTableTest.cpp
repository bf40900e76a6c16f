/*
 * Checks the defaults of a fresh rates struct and the pair lookup of the match table. The lookup
 * goes by cache address alone, so the caches here need neither link nor words.
 */
#include <gtest/gtest.h>

#include "classic/MatchClipTable.h"
#include "synchro/SynchroCache.h"

namespace {

MatchTableRecord recordOf(SynchroCache* a, SynchroCache* b, int32_t shift)
{
    MatchTableRecord record;
    record.cacheA = a;
    record.cacheB = b;
    record.rates.roughShift = shift;
    return record;
}

}  // namespace

TEST(MatchClipTable, EmptyRatesHaveOnlyFullArea)
{
    const MatchRates rates;
    EXPECT_EQ(rates.area, 1.0f);
    EXPECT_EQ(rates.roughRate + rates.refineRate + rates.grade + rates.maxRate + rates.clarity, 0.0f);
    EXPECT_EQ(rates.votes + rates.roughShift + rates.refineShift + rates.overlap + rates.precise, 0);
    EXPECT_EQ(rates.hasPrecise + rates.altShift + rates.altVotes + rates.valid, 0);
    EXPECT_EQ(rates.altRate + rates.altMaxRate + rates.altClarity + rates.altArea, 0.0f);
}

TEST(MatchClipTable, FindIsOrderInsensitiveAndFirstWins)
{
    // Three distinct addresses are all the table needs: a and b form the stored pair, c stays
    // without a record.
    SynchroCache a(nullptr), b(nullptr), c(nullptr);
    MatchClipTable table;
    EXPECT_EQ(table.find(&a, &b), nullptr);

    table.addRecord(recordOf(&a, &b, 5));
    // The same pair again with its sides swapped; a lookup in either order has to give 5, not 9.
    table.addRecord(recordOf(&b, &a, 9));
    ASSERT_NE(table.find(&a, &b), nullptr);
    EXPECT_EQ(table.find(&a, &b), table.find(&b, &a));
    EXPECT_EQ(table.find(&b, &a)->rates.roughShift, 5);
    EXPECT_EQ(table.find(&a, &c), nullptr);
    EXPECT_EQ(table.records.size(), 2u) << "adding never merges records of one pair";
}
