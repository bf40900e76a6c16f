// Track-place or cascade, and the groups each mode starts from.

#include <algorithm>

#include "enginev2/IterativeMediaNames.h"
#include "enginev2/IterativeSyncRun.h"
#include "model/Log.h"
#include "model/MediaLink.h"
#include "model/Sequence.h"

namespace engine_v2::iterative {

namespace {

// A link of exactly 300 s already counts as long.
constexpr double kLongSeconds = 300.0;
constexpr double kMixedShortSeconds = 90.0;

// The returned pointer points into holder, so holder must outlive its use, and two names in one
// log call need two holders.
const char* nameOrQuestion(const MediaLink* link, std::string& holder)
{
    holder = link && link->mediaFile ? link->mediaFile->fileName : std::string("?");
    return holder.c_str();
}

}  // namespace

// Members without a group (id -1) and members already in the target group are skipped, so a link
// seeded twice does no harm here.
void IterativeSyncRun::mergeAllIntoFirst(const std::vector<MediaLink*>& members)
{
    if (members.empty())
        return;
    int target = groupIdOf(members.front());
    for (size_t i = 1; i < members.size(); ++i) {
        const int other = groupIdOf(members[i]);
        if (target >= 0 && other >= 0 && target != other)
            mergeInto(target, other);
        // The id is read again after a merge, so the loop does not depend on which group id
        // survives mergeInto.
        target = groupIdOf(members.front());
    }
}

// Sorts the video links by track, finds the longest video and the longest audio-only link, and
// picks the mode from them. Track-place needs a pure-long track of two or more links, the longest
// video on a pure-long track, some video off those tracks, and no audio-only link longer than that
// video.
void IterativeSyncRun::decideModeAndSeed()
{
    const std::map<MediaLink*, int> trackOf = engine_v2::buildLinkToTrackId(config.sequence);
    for (MediaLink* link : links) {
        if (!linkHasVideo(link))
            continue;
        auto it = trackOf.find(link);
        if (it != trackOf.end())
            trackLinks[it->second].push_back(link);
    }

    for (const auto& [trackId, trackMembers] : trackLinks) {
        // One link under 300 s, or one without a media file, spoils the whole track: 3600 s and
        // 299 s together are not pure-long.
        const bool pureLong = std::all_of(trackMembers.begin(), trackMembers.end(), [](MediaLink* link) {
            return link->mediaFile && link->mediaFile->durationSeconds >= kLongSeconds;
        });
        if (!pureLong) {
            // This assigns rather than appends, so of several such tracks the one with the highest
            // track id stays.
            if (trackMembers.size() >= 2)
                bcamLinks = trackMembers;
            continue;
        }
        // A pure-long track with a single link is recorded here too, but it gives no seed: setUp
        // has already put that link in a group of its own.
        pureLongLinks.insert(trackMembers.begin(), trackMembers.end());
        if (trackMembers.size() >= 2) {
            seedTracks.push_back(trackMembers);
            ++seedTrackCount;
        }
    }

    MediaLink* longestVideo = nullptr;
    // Starting below zero lets a video of 0 s still be picked, and keeps "no video at all" apart
    // for the hubLonger test.
    double longestVideoSeconds = -1.0;
    MediaLink* longestAudio = nullptr;
    double longestAudioSeconds = -1.0;
    bool anyNonPure = false;
    for (MediaLink* link : links) {
        const double seconds = linkSeconds(link);
        if (linkHasVideo(link)) {
            if (seconds > longestVideoSeconds) {
                longestVideo = link;
                longestVideoSeconds = seconds;
            }
            // A video link that trackOf does not know is on no pure-long track either, so it
            // counts as non-pure.
            if (!pureLongLinks.count(link))
                anyNonPure = true;
        } else if (linkIsAudioOnly(link) && seconds > longestAudioSeconds) {
            longestAudio = link;
            longestAudioSeconds = seconds;
        }
    }
    const bool videoOnPure = longestVideo && pureLongLinks.count(longestVideo);
    const bool hubLonger = longestAudio && longestVideoSeconds >= 0.0 && longestAudioSeconds > longestVideoSeconds;

    std::string videoName, audioName;
    bool skipped = false;
    bool takeTrackPlace = false;
    // Example: one track holds 3600 s and 3500 s, another holds shorts. With a 3000 s audio
    // recorder this falls through to track-place; with a 4000 s one hubLonger forces the cascade.
    // A 5000 s video on the mixed track would stop at this first test.
    if (!videoOnPure && seedTrackCount > 0) {
        Log::info("[TRACK PLACE] skipped: longest video '%s' (%.1fs) is not on a pure-long track \u2014 using "
                  "ceremony hub SELECTED cascade",
                  nameOrQuestion(longestVideo, videoName), longestVideoSeconds);
        skipped = true;
    } else if (anyNonPure) {
        if (seedTrackCount == 0) {
            // Nothing to seed: cascade, silently.
        } else if (hubLonger) {
            Log::info("[TRACK PLACE] skipped: audio hub '%s' (%.1fs) longer than longest video '%s' (%.1fs) "
                      "\u2014 using ceremony hub SELECTED cascade",
                      nameOrQuestion(longestAudio, audioName), longestAudioSeconds,
                      nameOrQuestion(longestVideo, videoName), longestVideoSeconds);
            skipped = true;
        } else {
            takeTrackPlace = true;
        }
    } else if (seedTrackCount > 0) {
        Log::info("[TRACK PLACE] skipped: all videos are pure-long \u2014 using ceremony hub SELECTED cascade");
        skipped = true;
    }

    // The cascade must not see half of a track-place set-up: hasLongMatePair and earliestBcamShort
    // read pureLongLinks, and the latter also walks bcamLinks.
    if (skipped) {
        pureLongLinks.clear();
        seedTracks.clear();
        bcamLinks.clear();
        seedTrackCount = 0;
    }
    if (takeTrackPlace)
        seedTrackPlace();
    else
        seedCascade();
}

// Expects setUp to have made the single-link groups, since merging works on existing group ids.
// Long tracks are joined first, then the B-cam links.
void IterativeSyncRun::seedTrackPlace()
{
    for (const std::vector<MediaLink*>& track : seedTracks)
        mergeAllIntoFirst(track);
    Log::info("[TRACK PLACE] seeded %d pure-long track groups (q=%d)", seedTrackCount, config.quality);
    if (bcamLinks.size() >= 2) {
        mergeAllIntoFirst(bcamLinks);
        Log::info("[TRACK PLACE] seeded B-cam initial group links=%zu", bcamLinks.size());
    }
    trackPlace = true;
}

// Goes by the clips on the sequence's video tracks rather than by trackLinks, and joins the links
// of a track that mixes lengths below and above 90 s.
void IterativeSyncRun::seedCascade()
{
    for (size_t index = 0; index < config.sequence->videoTracks.size(); ++index) {
        const Track* track = config.sequence->videoTracks[index].get();
        if (!track)
            continue;
        std::vector<MediaLink*> trackMembers;
        for (const Clip* clip : track->clips) {
            if (!clip || !linkHasVideo(clip->mediaLink))
                continue;
            // Several clips may use one link; it must count once, or a track with a single
            // recording cut in two would pass the size test below.
            if (std::find(trackMembers.begin(), trackMembers.end(), clip->mediaLink) == trackMembers.end())
                trackMembers.push_back(clip->mediaLink);
        }
        const bool hasShort = std::any_of(trackMembers.begin(), trackMembers.end(),
                                          [](MediaLink* l) { return linkSeconds(l) < kMixedShortSeconds; });
        const bool hasLonger = std::any_of(trackMembers.begin(), trackMembers.end(),
                                           [](MediaLink* l) { return linkSeconds(l) >= kMixedShortSeconds; });
        // Links of 45 s and 600 s are seeded together; 45 s with 60 s, or 600 s with 900 s, are
        // not.
        if (trackMembers.size() < 2 || !hasShort || !hasLonger)
            continue;
        // Stable, so links of one anchor keep their clip order from run to run.
        std::stable_sort(trackMembers.begin(), trackMembers.end(),
                         [this](MediaLink* a, MediaLink* b) { return anchorLess(a, b); });
        // After the sort the link with the smallest anchor is in front, so the others are merged
        // towards its group.
        mergeAllIntoFirst(trackMembers);
        Log::info("[TRACK GROUP] seeded mixed same-track group track=%d links=%zu", static_cast<int>(index),
                  trackMembers.size());
    }
    // Beds only matter for purity in track-place mode.
    secondaryBeds.clear();
    // With secondaryBeds empty, the bed test in canMergeGroups no longer tells apart two groups
    // that have members.
    trackPlace = false;
}

}  // namespace engine_v2::iterative
