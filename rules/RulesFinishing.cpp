/*
 * Runs the closing passes over the engine's sequence in a fixed order, and implements the one that
 * packs a family's clips onto its earlier tracks. Each pass works on the timeline the previous one
 * left, so compression starts from the positions that overlap fixing produced, and gap removal
 * comes last.
 */
#include "rules/RulesFinishing.h"

#include <algorithm>
#include <vector>

#include "rules/RulesGroupOrder.h"
#include "rules/RulesLog.h"
#include "rules/RulesOverlaps.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesSmartPlace.h"
#include "rules/RulesTrack.h"

namespace rules {

void engineRunFinishing(REngine& e)
{
    if (engineStopOrCancel(e))
        return;
    if (e.settings.quality > 0 && e.seq) {
        seqRoundToFrames(e.seq);
        groupSetDistributeByPlace(&e.seq->synchroGroups);
        engineSmartPlaceUnsynchronisedClips(e);
        engineFinishingFixOverlaps(e);
        engineCompressContent(e);
        seqRemoveGaps(e.seq);
    }
    synchLog("All gap removing is finished");
}

void engineCompressContent(REngine& e)
{
    RSequence* seq = e.seq;
    if (!seq)
        return;
    // Families by id, as they stand now; compression adds none.
    std::vector<int> familyIds;
    for (const auto& f : seq->relativeTracks)
        familyIds.push_back(f.first);

    for (int id : familyIds) {
        auto it = seq->relativeTracks.find(id);
        if (it == seq->relativeTracks.end())
            continue;
        std::deque<RTrack*>& family = it->second;
        // The first track of a family has no earlier track to give clips to, so it is skipped.
        for (size_t i = 1; i < family.size(); ++i) {
            RTrack* later = family[i];
            size_t j = 0;
            while (j < later->clips.size()) {
                RClip* c = later->clips[j];
                const int64_t s = c->start;
                const int64_t d = c->duration;
                const int64_t end = s + d;
                bool moved = false;
                for (size_t k = 0; k < i; ++k) {
                    RTrack* earlier = family[k];
                    const SpanT<int> span = trackFreeSpanAt(earlier, c->start);
                    const int64_t lo = std::max<int64_t>(s, span.start);
                    const int64_t hi = std::min<int64_t>(end, span.end);
                    // Overlap minus length is the negated cut. A clip at 1000 lasting 1000, in a
                    // free span from 1000 to 1850, gives 850 - 1000 = -150 and may move; a span
                    // ending at 1800 gives -200 and it stays. Without hi > lo, a clip shorter than
                    // the limit would pass with no free room at all.
                    if (hi > lo && (hi - lo) - d >= -kCompressMaxCutMs) {
                        trackAddClip(earlier, c, 0, OverlapTrim);
                        moved = c->track != later;
                        break;
                    }
                }
                // Once a clip has left, the next one slides into index j, so j advances only past
                // clips that stayed.
                if (!moved)
                    ++j;
            }
        }
    }
    seqRemoveEmptyTracks(seq);
    synchLog("Content compressing is finished");
}

} // namespace rules
