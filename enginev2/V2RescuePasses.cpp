/*
 * Moves clips through a fixed chain of passes, with the match records and anchors read-only, so
 * what one step leaves for the next is the sequence itself and the pileAnchored flag.
 */
#include "enginev2/V2RescuePasses.h"

#include "classic/SynchroSequence.h"
#include "enginev2/HubGroups.h"
#include "enginev2/OpeningPileBedAnchor.h"
#include "enginev2/OrphanGroupPlacement.h"
#include "enginev2/RecorderRuns.h"
#include "enginev2/SameTrackLongShortAbut.h"
#include "enginev2/ShortVideoBridge.h"
#include "enginev2/ShortVideoTailHandoffs.h"
#include "enginev2/ShortVideoTailMateDrag.h"
#include "enginev2/TrackContinuityRescue.h"
#include "enginev2/V2ZeroAnchor.h"

namespace engine_v2 {

bool runRescuePasses(const RescueInputs& in)
{
    if (!in.sequence || !in.records || !in.anchors)
        return false;
    const std::vector<MatchTableRecord>& records = *in.records;
    const std::map<MediaLink*, int64_t>& anchors = *in.anchors;

    applyTrackContinuityRescue(in.sequence, records, anchors, in.hop, in.fps, in.rate);
    // Has to come before the recorder runs and the zero anchor, since both depend on its result.
    const bool pileAnchored =
        applyOpeningPileBedAnchor(in.sequence, in.quality, records, anchors, in.hop, in.fps, in.rate);
    applyContiguousRecorderRuns(in.sequence, in.quality, records, anchors, in.hop, in.fps, in.rate, pileAnchored);

    if (!in.trackPlace && !pileAnchored && in.synchro)
        applyRecorderZeroAnchor(in.sequence, *in.synchro);

    if (!in.trackPlace && in.groupOf && hasOrphanHublessSyncGroups(*in.groupOf)) {
        // Empty maps stand in for absent seeds or creation times, because the two calls below take
        // references and a null pointer must not be dereferenced. They are const, so sharing them
        // between runs is harmless.
        static const std::map<MediaLink*, int64_t> noSeeds;
        static const LinkMap<int64_t> noTimes;
        snapHubPackToIterativeSeeds(in.sequence, *in.groupOf, in.seeds ? *in.seeds : noSeeds);
        placeOrphanHublessSyncGroups(in.sequence, *in.groupOf, in.creationTimes ? *in.creationTimes : noTimes);
    }

    if (in.quality >= 4) {
        applyShortVideoTailHandoffs(in.sequence, anchors, in.fps);
        applyShortVideoTailMateDrag(in.sequence, records, in.hop, in.fps, in.rate);
        applySameTrackLongShortAbut(in.sequence, anchors, records, in.hop, in.fps, in.rate);
        applyShortVideoBridge(in.sequence, records, anchors, in.minGrade, in.hop, in.fps, in.rate);
    }
    // False can also mean that a required pointer was null. Whether the other passes moved clips
    // is not reported.
    return pileAnchored;
}

}  // namespace engine_v2
