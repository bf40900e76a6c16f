#pragma once

class Project;
struct SynchroSettings;

// Engine 3: engine V2 inside an experimental matcher profile of its own, with its own banner
// lines. Marks the run's settings as engine 3.
class GrokEngine {
public:
    GrokEngine(SynchroSettings& settings, Project* project);

    // The result of engine V2's run; the environment is as it was before on every return.
    bool run();

    SynchroSettings& settings;
    Project* project = nullptr;
};
