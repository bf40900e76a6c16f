#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classic/MatchClipTable.h"

class MediaLink;
class SynchroCache;

// The research trace: plain lines on how clip pairs were matched, selected, shifted and grouped,
// written through Log::sync so they appear at every log level. Also the conversion of a match
// record's shift into samples and timeline frames that the grouping passes share.
namespace ReDivorizaLog {

// The record's shift in timeline frames: its shift in samples at the fingerprint `rate`
// (`hop` samples per unit, corrected for the caches' start offsets), at `fps` frames a second.
int64_t shiftFramesForRecord(const MatchTableRecord& record, int hop, double fps, double rate);
// The same shift in samples at the fingerprint rate.
int64_t shiftSamplesForRecord(const MatchTableRecord& record, int hop, double rate);

// Running index of every cache's media link, in cache order (null caches and caches without a
// link skipped; a link met twice keeps its later index).
void cacheIndexMap(const std::vector<SynchroCache*>& caches, std::map<MediaLink*, int>& out);
// "name'index", the bare file name when the link has no index, "?" without a media file.
std::string cacheTag(MediaLink* link, const std::map<MediaLink*, int>& indexes);
// File name of the link's media file, "?" without one.
std::string fileName(MediaLink* link);
// The file name without its last extension, "?" without a media file.
std::string stem(MediaLink* link);

void banner(const char* name, int value);
void audioSyncClips(int count);
void halfBlocked(MediaLink* link, const std::map<MediaLink*, int>& indexes);
void dynMatch(MediaLink* dyn, MediaLink* stat, const MatchTableRecord& record, int hop, double fps, double rate,
              const std::map<MediaLink*, int>& indexes);
void pairGradeLine(MediaLink* a, MediaLink* b, const MatchTableRecord& record, int hop, double fps, double rate,
                   const std::map<MediaLink*, int>& indexes);
void pairCacheLine(MediaLink* a, MediaLink* b, const std::map<MediaLink*, int>& indexes);
void selectedPair(const MatchTableRecord& record, int hop, double fps, double rate,
                  const std::map<MediaLink*, int>& indexes);
void shiftGroup(bool primary, MediaLink* a, MediaLink* b, int64_t frames, const std::map<MediaLink*, int>& indexes);
void synchronizedPair(const MatchTableRecord& record, int hop, double fps, double rate);
void shiftCorrection(MediaLink* link, int64_t value, const std::map<MediaLink*, int>& indexes);
void finished(MediaLink* link, const std::map<MediaLink*, int>& indexes);
void stopMatch(MediaLink* a, MediaLink* b);
void syncGroup(uint64_t group, const std::vector<MediaLink*>& links);

}  // namespace ReDivorizaLog
