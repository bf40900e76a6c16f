#pragma once
#include <array>
#include <optional>
#include <string>

struct MatcherSettings;

// The experimental matcher profile of engines 2 and 3: three switches in the process
// environment for the length of one run. Only the rough-windows V3 switch changes anything; the
// classic matcher reads it once per run into its settings (`applyTo` sets it there directly);
// the other two are markers.
//
// Opening a profile sets every switch that is not set yet (an empty value counts as set) to
// "1"; closing it puts each of the three back exactly as it was: unset, empty or its value. A
// profile opened inside another changes nothing. Open it on the sync worker thread before
// any worker thread of the run starts and let it close after they have all ended: the C
// runtime's environment may not be written while another thread reads it.
class GrokProfile {
public:
    static constexpr std::array<const char*, 3> kVariables = {
        "TARVELO_EXPERIMENT_MY_RESEARCH_FINGERPRINT_V2",
        "TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS_V3",
        "TARVELO_GROK_ENGINE",
    };

    GrokProfile();
    ~GrokProfile();
    GrokProfile(const GrokProfile&) = delete;
    GrokProfile& operator=(const GrokProfile&) = delete;

    bool fingerprintWasSet = false;
    bool roughWindowsWasSet = false;
    bool grokEngineWasSet = false;
    bool active = false;

    // Sets the profile's matcher switch in the run's settings, for a run that should not depend
    // on the environment the matcher reads when it starts.
    static void applyTo(MatcherSettings& settings);

private:
    std::array<std::optional<std::string>, 3> m_prior;  // each switch as it was when opened
};
