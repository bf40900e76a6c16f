#pragma once

#include <map>

#include "rules/RulesGroupSet.h"

namespace rules {

constexpr int GroupOrderByStart = 0;
constexpr int GroupOrderByPlace = 1;

bool clipLessByStart(const RClip& a, const RClip& b);

// Orders the groups of one set. Building it stable-sorts the clips of every group by start;
// the place order also maps each family's clip count to the family.
struct RGroupComparator {
    std::map<int, int> familyByClipCount;
    RGroupSet* set = nullptr;
    int orderKind = GroupOrderByStart;

    RGroupComparator(RGroupSet* s, int kind);

    // Start order puts groups without clips last, keeping their order.
    bool operator()(const RGroupRef& a, const RGroupRef& b) const;
    float placeScore(const RGroup& g) const;
    // Reorders the set by the remembered order of the groups' clips.
    void sortByPlace();
};

void groupSetSort(RGroupSet* set, int orderKind);
// Reorders the groups by remembered place and lays them out one after another from time 0,
// keeping the remembered gaps between them.
void groupSetDistributeByPlace(RGroupSet* set);
int groupPlacedDistanceBetween(RGroupSet* set, const RGroup& a, const RGroup& b);
void groupSortClipsByStart(RGroup* group);

} // namespace rules
