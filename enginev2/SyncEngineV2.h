#pragma once

#include "synchro/SynchroEngine.h"

class Project;
struct SynchroSettings;

// Engine 2: the classic matching front half and finishing passes of the host around a middle of
// its own: a direct-sync edge policy over the match records, the iterative group sync, a synchro
// sequence built from its result, and engine V2's rescue passes. Syncs the project's first
// sequence in place; the driver writes it out. Lives on the sync worker's stack for one run.
class SyncEngineV2 {
public:
    SyncEngineV2(SynchroSettings& settings, Project* project);
    SyncEngineV2(const SyncEngineV2&) = delete;
    SyncEngineV2& operator=(const SyncEngineV2&) = delete;

    // False only when the matching front half fails (media that cannot be opened, a cancel);
    // a project without sequences is nothing to do and gives true. The experimental matcher
    // profile is open for the whole run and puts the environment back on every return.
    bool run();

    // Whether grouping starts from the iterative sync's groups: on up to quality 3, unless
    // TARVELO_ITERATIVE_GROUPS is set (any value but one starting with '0' turns it on).
    static bool iterativeGroupsFor(int qualityLevel);

    SynchroSettings& settings;
    Project* project = nullptr;
    SynchroEngine engine;
};
