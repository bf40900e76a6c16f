#pragma once

// Groups set by hand on an iterative sync run, for tests that start a step from a given grouping.

#include <vector>

#include "enginev2/IterativeSyncRun.h"
#include "model/MediaLink.h"

namespace tarvelo::test {

// Merges the groups of the listed links into the group of the first.
inline void groupTogether(engine_v2::iterative::IterativeSyncRun& run, const std::vector<MediaLink*>& members)
{
    for (size_t i = 1; i < members.size(); ++i)
        run.mergeInto(run.groupIdOf(members[0]), run.groupIdOf(members[i]));
}

}  // namespace tarvelo::test
