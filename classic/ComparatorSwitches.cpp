/*
 * Turns environment variables into the comparator's experiment switches and serves the
 * target-shift traces and the research grade. Reading the environment adds to switches already
 * set, while the two list variables go through the target parser and replace what their fields
 * held. Parsed targets are matched against a pair of file names by the collecting functions, which
 * append label and shift to the caller's list. The grade at the end is plain arithmetic and shares
 * no state with the rest.
 */
#include "classic/ComparatorSwitches.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "classic/LinkClassifiers.h"
#include "model/Log.h"

namespace {

// Presence alone counts: a variable set to "0" still reads as on.
bool envSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

// Empty pieces are kept, so "a,,b" gives three parts and an empty string gives one. The parser
// needs this, because it finds its fields by position.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

void readTargets(const char* variable, bool& on, std::vector<TargetShiftItem>& out)
{
    const char* list = std::getenv(variable);
    if (!list)
        return;
    on = true;
    // Entries set beforehand are dropped once the variable exists; without it, both the flag and
    // the list stay as they were.
    out.clear();
    const int skipped = parseTargetShifts(list, out);
    if (skipped > 0)
        Log::warn("%s: %d malformed target entr%s ignored (nameA,nameB,shift[,label] or nameA:nameB,shift,label)",
                  variable, skipped, skipped == 1 ? "y" : "ies");
}

}  // namespace

void ComparatorSwitches::readEnvironment()
{
    environmentRead = true;
    respectSpans = respectSpans || envSet("TARVELO_EXPERIMENT_RESPECT_COMPARATOR_SPANS") ||
                   envSet("TARVELO_EXPERIMENT_REMAIN_SECONDARY_RESCORE");
    roughWindowsV3 = roughWindowsV3 || envSet("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS_V3");
    roughWindows = roughWindows || envSet("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS");
    roughWindowsV2 = roughWindowsV2 || envSet("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_WINDOWS_V2");
    roughHybrid = roughHybrid || envSet("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_HYBRID");
    coarseScoreSumSort = coarseScoreSumSort || envSet("TARVELO_EXPERIMENT_MY_RESEARCH_COARSE_SCORESUM_SORT");
    rough750ms = rough750ms || envSet("TARVELO_EXPERIMENT_750MS_ROUGH");
    roughClusterMerge = roughClusterMerge || envSet("TARVELO_EXPERIMENT_ROUGH_CLUSTER_MERGE");
    traceResearchRank = traceResearchRank || envSet("TARVELO_TRACE_MY_RESEARCH_ROUGH_RANK");
    shadowAcceptance = shadowAcceptance || envSet("TARVELO_SHADOW_MY_RESEARCH_ACCEPTANCE");
    traceRoughCandidates = traceRoughCandidates || envSet("TARVELO_TRACE_ROUGH_CANDIDATES");
    // Text that is no number reads as 0 and is raised to 1, so a variable that is present
    // overrides the fallback in candidateLimit.
    if (const char* limit = std::getenv("TARVELO_TRACE_ROUGH_CANDIDATE_LIMIT"))
        traceCandidateLimit = std::max(1, std::atoi(limit));
    hybridGrade = hybridGrade || envSet("TARVELO_EXPERIMENT_MY_RESEARCH_ROUGH_HYBRID_GRADE");
    grade750ms = grade750ms || envSet("TARVELO_EXPERIMENT_750MS_GRADE");
    readTargets("TARVELO_TRACE_COARSE_TARGET_SHIFTS", traceCoarseTargets, coarseTargets);
    readTargets("TARVELO_TRACE_TARGET_CANDIDATE_SHIFTS", traceCandidateTargets, candidateTargets);
}

bool asciiNameMatchesTarget(const std::string& name, const std::string& target)
{
    if (target.empty())
        return false;
    const std::string t = classic::asciiLower(target);
    if (classic::asciiLower(name) == t)
        return true;
    // Only the last dot ends the stem: "cam.01.wav" gives "cam.01", and a name without a dot is
    // its own stem.
    const size_t dot = name.rfind('.');
    const std::string stem = classic::asciiLower(dot == std::string::npos ? name : name.substr(0, dot));
    return stem == t || stem.find(t) != std::string::npos;
}

int parseTargetShifts(const char* list, std::vector<TargetShiftItem>& out)
{
    if (!list)
        return 0;
    int skipped = 0;
    for (const std::string& entry : split(list, ';')) {
        if (entry.empty())
            continue;
        std::vector<std::string> fields = split(entry, ',');
        if (fields.size() < 3) {
            ++skipped;
            continue;
        }
        TargetShiftItem t;
        // A colon alone does not select the colon form; the second field must also begin like a
        // number. "a:b,-12,x" names a and b with shift -12, while "a:b,c,5" keeps "a:b" as the
        // first name, c as the second and 5 as the shift.
        const size_t colon = fields[0].find(':');
        const std::string& second = fields[1];
        const bool colonForm = colon != std::string::npos && !second.empty() &&
                               (second[0] == '-' || std::isdigit(static_cast<unsigned char>(second[0])));
        std::string shiftText;
        std::string label;
        if (colonForm) {
            t.nameA = fields[0].substr(0, colon);
            t.nameB = fields[0].substr(colon + 1);
            shiftText = fields[1];
            label = fields[2];
        } else {
            t.nameA = fields[0];
            t.nameB = fields[1];
            shiftText = fields[2];
            if (fields.size() > 3)
                label = fields[3];
        }
        // Only the field count makes an entry malformed, so a shift that is no number is kept as
        // 0. An empty label falls back to the shift as it was written.
        t.shift = std::atoi(shiftText.c_str());
        t.label = label.empty() ? shiftText : label;
        out.push_back(std::move(t));
    }
    return skipped;
}

void collectTargetShiftsForPair(const std::vector<TargetShiftItem>& items, const char* nameA, const char* nameB,
                                std::vector<TargetShiftEntry>& out)
{
    if (!nameA || !nameB)
        return;
    const std::string a(nameA);
    const std::string b(nameB);
    for (const TargetShiftItem& t : items) {
        // An entry that fits the pair both ways round is still added once.
        const bool straight = asciiNameMatchesTarget(a, t.nameA) && asciiNameMatchesTarget(b, t.nameB);
        if (straight || (asciiNameMatchesTarget(a, t.nameB) && asciiNameMatchesTarget(b, t.nameA)))
            out.push_back(TargetShiftEntry{t.label, t.shift});
    }
}

void collectTargetShiftsForPair(const char* list, const char* nameA, const char* nameB,
                                std::vector<TargetShiftEntry>& out)
{
    std::vector<TargetShiftItem> items;
    parseTargetShifts(list, items);
    collectTargetShiftsForPair(items, nameA, nameB, out);
}

float reDivorizaRoughGrade(float rate, uint16_t votes, float max, float area, int passes)
{
    if (rate <= 0.0f || votes == 0)
        return 0.0f;
    auto pw = [](float base, float exponent) {
        return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
    };
    // Votes are non-zero here, so the division holds. With 10 votes and 4 passes the base is 1 -
    // 4/20 = 0.8; passes of twice the votes or more bring the whole grade to 0.
    const float a = pw(std::max(0.0f, 1.0f - static_cast<float>(passes) / (2.0f * static_cast<float>(votes))), 0.65f);
    const float b = pw(rate, 0.85f);
    const float c = pw(std::max(rate, max), 0.66f);
    // The exponent shrinks as the area grows: at 0.5 it is 0.5/1.2, about 0.42, and from 1 upwards
    // it is 0, which makes the factor 1. An area of 0 or less makes the grade 0.
    const float d = area > 0.0f ? pw(area, (1.0f - std::min(area, 1.0f)) / 1.2f) : 0.0f;
    return pw(std::max(0.0f, b * a * c * d), 0.49f);
}
