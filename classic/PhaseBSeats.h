#pragma once
#include <cstdint>
#include <functional>

#include "classic/ClassicAudioSyncState.h"

class MediaLink;
class SynchroSequence;

// The last seats of the classic audio sync before the timeline is saved: the whole synced
// content pulled to frame 0, videos seated straight on the recorder they were heard on, the
// camera of a short video pair seated by the pair's record, and the quality-4 camera family bias.
// Each works on the audio-sync state: its sequence, records and link origins. The zero anchor
// and the family bias move locked clips too; the direct snap and the bridge seats leave a link
// with a locked clip where it is, without a line.
namespace classic {

// Pulls every synced or analysed clip, locked or not, so that the earliest media frame 0 among
// them lies at frame 0; other clips stay. True when it moved them.
bool applyRecorderZeroAnchor(ClassicAudioSyncState& state);

// Seats each video on the recorder of its best strong video/recorder record (rough rate 0.7,
// refine rate 0.8, an overlap of 80 blocks of 100 words, minGrade), by the saved link origins; an mp3 bed counts
// as a recorder only up to quality 3. True when a video moved.
bool applyRecorderDirectSnap(ClassicAudioSyncState& state);

// Which side of a short video pair's record is the camera that gets seated by it.
enum class BridgeRole { None, BridgeIsSideA, BridgeIsSideB };
// Says, for the two resolved sides of a record between two short videos (side A, side B),
// whether they form a bridge pair and which of them moves. An empty rule finds no pairs.
using BridgePairRule = std::function<BridgeRole(const MediaLink* sideA, const MediaLink* sideB)>;

// Grade a short video pair's record needs: 0.65 in a mixed recorder scene at quality 4, else
// minGrade.
float shortVideoBridgeThreshold(const ClassicAudioSyncState& state);

// Seats the bridge camera of every short video pair (both videos under 300 s, `rule` picks the
// pair) at the place the pair's record gives when that is 300 to 3000 frames from where it
// stands, and carries the videos that lay 1000 to 6000 frames after it on the input timeline by
// the same amount. Works on the first link origins and the media-by-name map; repeats while a
// pass moved something, at most 4 passes. `synchro` (may be null) gives the clip lengths of a
// link. Returns the number of passes that moved a link.
int applyShortVideoBridgeFinal(ClassicAudioSyncState& state, const SynchroSequence* synchro, float threshold,
                               const BridgePairRule& rule);

// At quality 4 outside a mixed recorder scene, in a sequence without a recorder-like file:
// every camera family of two or more links goes one frame earlier. True when a link moved.
bool applyQualityFourBiases(ClassicAudioSyncState& state);

}  // namespace classic
