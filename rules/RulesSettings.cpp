/*
 * Fills the matcher and engine settings from defaults and from one quality number. loadDefaults
 * has to come before applyQualityLevel, which overrides only some of its values. The engine holds
 * copies of four matcher limits, so engineCopyMatcherLimits has to run after the matcher is set
 * up.
 */
#include "rules/RulesSettings.h"

namespace rules {

void RMatcherSettings::loadDefaults()
{
    level = 4;

    rough = RMatchPassSettings{};

    // Every field of refine is set, so nothing from earlier use is left. Compared with rough it
    // admits shorter clips and fragments and has a stepWords of 1 instead of 2.
    refine.minClipMs = 2600;
    refine.minFragmentMs = 650;
    refine.maxFragmentMs = 2000;
    refine.matchThreshold = 0.66f;
    refine.groupWindows = 4;
    refine.minGrade = 0.5f;
    refine.minArea = 0.25f;
    refine.minClarity = 0.1f;
    refine.groupSpacingSec = 600;
    refine.stepWords = 1;
    refine.keepMatches = 1;

    stopMinClipMs = 30000;
    stopGrade = 0.6f;
    remainGrade = 0.5f;
    strongLinkGrade = 0.6f;
}

// Touches only level, stopGrade and the rough pass's groupSpacingSec and stepWords; quality 0
// leaves even these alone. The level is not the quality itself: 2 and 3 both give 2, 4 gives 3 and
// 6 gives 5.
void RMatcherSettings::applyQualityLevel(int quality)
{
    switch (quality) {
    case 0:
        return;
    case 1:
        level = 1;
        rough.groupSpacingSec = 3600;
        rough.stepWords = 15;
        stopGrade = 0.7f;
        return;
    case 2:
        level = 2;
        rough.groupSpacingSec = 1200;
        rough.stepWords = 12;
        stopGrade = 0.7f;
        return;
    case 3:
        level = 2;
        rough.groupSpacingSec = 600;
        rough.stepWords = 12;
        stopGrade = 0.67f;
        return;
    case 5:
        level = 4;
        rough.groupSpacingSec = 450;
        rough.stepWords = 3;
        stopGrade = 0.67f;
        return;
    case 6:
        level = 5;
        rough.groupSpacingSec = 300;
        rough.stepWords = 2;
        stopGrade = 0.67f;
        return;
    default:  // 4 and anything outside 0..6
        level = 3;
        rough.groupSpacingSec = 600;
        rough.stepWords = 8;
        stopGrade = 0.67f;
        return;
    }
}

void engineApplyQualityLevel(REngineSettings& settings, int quality, int order)
{
    settings.order = order;
    settings.quality = quality;
    if (quality == 0)
        return;
    switch (quality) {
    case 1:
        settings.maxIterations = 1;
        settings.partnerPolicy = 0;
        settings.matchDepth = 1;
        break;
    case 2:
        settings.maxIterations = 2;
        settings.partnerPolicy = 1;
        settings.matchDepth = 2;
        break;
    case 3:
        settings.maxIterations = 999;
        settings.partnerPolicy = 1;
        settings.matchDepth = 2;
        break;
    case 5:
        settings.maxIterations = 999;
        settings.partnerPolicy = 3;
        settings.matchDepth = 4;
        break;
    case 6:
        settings.maxIterations = 999;
        settings.partnerPolicy = 3;
        settings.matchDepth = 5;
        break;
    // Covers 4 and anything outside 0..6. Such a quality is still stored as given: 9 stays 9 but
    // gets a matchDepth of 3.
    default:
        settings.maxIterations = 999;
        settings.partnerPolicy = 3;
        settings.matchDepth = 3;
        break;
    }
    settings.matchMarginMs = 1000;
}

// applyQualityLevel changes none of these four values, so only loadDefaults or a direct edit of
// the matcher makes a new copy necessary.
void engineCopyMatcherLimits(REngineSettings& settings, const RMatcherSettings& matcher)
{
    settings.roughMinClipMs = matcher.rough.minClipMs;
    settings.refineMinClipMs = matcher.refine.minClipMs;
    settings.remainGrade = matcher.remainGrade;
    settings.strongLinkGrade = matcher.strongLinkGrade;
}

}  // namespace rules
