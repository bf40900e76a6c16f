#pragma once

#include "rules/RulesEngine.h"

namespace rules {

struct RClip;
struct RMatchRecord;

// Takes out, once before the first iteration, every clip without usable audio or too short to
// match: blocked below the refine minimum, half-blocked below the rough minimum.
void engineBlockUnsynchronizableMedia(REngine& engine);

// Share of the clip that the family `typeId` already covers through direct sync links; 0 without
// an entry.
float clipPartnerScore(const RClip* clip, int typeId);

// The compared rough record of two clips (direction refers to the order a, b); null when there is
// none or no matcher.
RMatchRecord* engineFileRecord(const REngine& engine, RClip* a, RClip* b);

// Milliseconds of the clip's media not read yet.
int cacheRemainedTimeMs(const REngine& engine, const RClip* clip);

// Whether a clip still has a partner of another family worth matching, under the partner policy.
bool engineRemainClipsToMatch(const REngine& engine, RClip* clip);

// Whether a clip still has an unblocked clip of another family not compared deeply enough.
bool engineRemainClipsToCompare(const REngine& engine, RClip* clip);

// Sync-link crossing of the clip weighted by the refine areas, over its synchro group's crossing;
// -1 when the group crosses nothing.
float engineGetImprovedSynchroCrossRatio(const REngine& engine, RClip* clip);

// Whether a compared rough record of the clip still has a good rate that is no stop match, with
// a partner outside the clip's synchro group.
bool engineRemainGoodRoughMatches(const REngine& engine, RClip* clip);

// Mean refine grade of the clip's synced partners over the whole synchro list; 0 for an empty list.
float averagePartnerGrade(const REngine& engine, RClip* clip);

}  // namespace rules
