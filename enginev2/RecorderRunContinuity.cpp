#include "enginev2/RecorderRunState.h"

namespace engine_v2::recorder_runs {

Move RunState::moveLinkWithMate(MediaLink* link, int64_t delta, bool force) { return moveLink(link, delta, force, false); }
void RunState::continuityMove(MediaLink*, MediaLink*, int64_t, int64_t, bool, bool) {}
void RunState::continuityRule(MediaLink*, MediaLink*, int64_t) {}
void RunState::consecutiveMp3Pair(MediaLink*, MediaLink*) {}

}  // namespace engine_v2::recorder_runs
