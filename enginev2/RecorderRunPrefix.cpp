#include "enginev2/RecorderRunState.h"

namespace engine_v2::recorder_runs {

void RunState::anchoredPair(const std::vector<MediaLink*>&, size_t) {}

}  // namespace engine_v2::recorder_runs
