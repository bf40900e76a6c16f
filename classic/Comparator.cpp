#include "classic/Comparator.h"

#include <cmath>

#include "classic/Matcher.h"
#include "synchro/SynchroCache.h"

int windowMsToFragments(int ms, int sampleRate, int hop)
{
    const double msUsed = ms < 1 ? 750.0 : ms;
    const double rate = sampleRate == 0 ? 11025.0 : sampleRate;
    const double hopUsed = hop < 1 ? 220.0 : hop;
    const long words = std::lround(msUsed * rate / 1000.0 / hopUsed);
    return words < 1 ? 1 : static_cast<int>(words);
}

Comparator::Comparator(Matcher* m) : matcher(m) {}

Comparator::~Comparator() = default;

void Comparator::init(SynchroCache* a, SynchroCache* b)
{
    cacheA = a;
    cacheB = b;
    spanA = {0, a ? static_cast<int>(a->words.size()) : 0};
    spanB = {0, b ? static_cast<int>(b->words.size()) : 0};
    level = 2;
}

void Comparator::init(SynchroCache* a, SynchroCache* b, SpanT<int> sa, SpanT<int> sb, int lvl)
{
    cacheA = a;
    cacheB = b;
    spanA = sa;
    spanB = sb;
    level = lvl;
}

void Comparator::run()
{
    compareRough();
    if (level > 1 && !candidates.empty()) {
        scanRefine();
        processMatchesRefine();
        fillMatchInfo();
    }
    logOut();
}

void Comparator::compareRough()
{
    candidates.clear();
    refineMatches.clear();
    rates = MatchRates();
}

void Comparator::scanRough() {}

void Comparator::getFragmentsSynchroPoints_Rough(const uint32_t*, int, const uint32_t*, int,
                                                 std::vector<MatchValueT<int>>&, int, int)
{
}

void Comparator::processMatchesRough() {}
void Comparator::scanRefine() {}
void Comparator::processMatchesRefine() {}
void Comparator::fillMatchInfo() {}
void Comparator::logOut() {}
