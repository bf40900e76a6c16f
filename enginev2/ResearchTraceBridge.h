#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MediaLink;
class SynchroCache;
struct MatchTableRecord;

// The research trace lines the iterative group sync writes, and the record shift conversion.
// PLUG POINT: these stand in for the classic research trace (classic/ReDivorizaLog, built on a
// branch of its own) until it lands. Same names, arguments and lines, so the swap is a change of
// namespace in the callers and the removal of this file.
namespace engine_v2::research {

using CacheIndex = std::map<MediaLink*, int>;

// Shift of the record's second link after its first, in samples at `rate` / in timeline frames.
int64_t shiftSamplesForRecord(const MatchTableRecord& record, int hop, double rate);
int64_t shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate);

void cacheIndexMap(const std::vector<SynchroCache*>& caches, CacheIndex& out);
std::string cacheTag(MediaLink* link, const CacheIndex& index);
std::string fileName(MediaLink* link);

void banner(const char* name, int value);
void audioSyncClips(int count);
void halfBlocked(MediaLink* link, const CacheIndex& index);
void dynMatch(MediaLink* dyn, MediaLink* stat, const MatchTableRecord& record, int hop, double fps,
              double rate, const CacheIndex& index);
void pairGradeLine(MediaLink* a, MediaLink* b, const MatchTableRecord& record, int hop, double fps,
                   double rate, const CacheIndex& index);
void pairCacheLine(MediaLink* a, MediaLink* b, const CacheIndex& index);
void selectedPair(const MatchTableRecord& record, int hop, double fps, double rate,
                  const CacheIndex& index);
void shiftGroup(bool primary, MediaLink* first, MediaLink* ref, int64_t frames, const CacheIndex& index);
void synchronizedPair(const MatchTableRecord& record, int hop, double fps, double rate);
void shiftCorrection(MediaLink* link, int64_t value, const CacheIndex& index);
void finished(MediaLink* link, const CacheIndex& index);
void syncGroup(uint64_t group, const std::vector<MediaLink*>& links);

}  // namespace engine_v2::research
