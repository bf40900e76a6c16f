#pragma once

#include "classic/MatchClipTable.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "synchro/SynchroCache.h"

// Small facts about a media link and the two sides of a match record, as the classic passes
// read them: a link without a media file has no name ("?"), no picture and no sound kind.
namespace classic {

inline const char* nameOf(const MediaLink* link)
{
    return link && link->mediaFile ? link->mediaFile->fileName.c_str() : "?";
}

inline bool hasVideo(const MediaLink* link)
{
    return link && link->mediaFile && link->mediaFile->hasVideo;
}

inline bool audioOnly(const MediaLink* link)
{
    return link && link->mediaFile && !link->mediaFile->hasVideo;
}

inline MediaLink* firstLink(const MatchTableRecord& r)
{
    return r.cacheA ? r.cacheA->link : nullptr;
}

inline MediaLink* secondLink(const MatchTableRecord& r)
{
    return r.cacheB ? r.cacheB->link : nullptr;
}

}  // namespace classic
