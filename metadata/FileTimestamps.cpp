/*
 * Reads a file's creation and last-write times through the Linux statx call and picks one of them
 * as a recording time.
 */
#include "metadata/FileTimestamps.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A time at or after 1970 in ms; times before 1970 count as absent.
bool toEpochMs(const struct statx_timestamp& ts, int64_t& ms)
{
    ms = 0;
    if (ts.tv_sec < 0)
        return false;
    ms = int64_t(ts.tv_sec) * 1000 + int64_t(ts.tv_nsec / 1000000u);
    // A time of exactly 0 counts as absent too. For example, 1 s and 500000000 ns give 1500.
    return ms != 0;
}

} // namespace

bool readFileTimestampsUtc(const std::string& path, FileTimestampInfo& out)
{
    out = FileTimestampInfo{};
    if (path.empty())
        return false;
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0)
        return false;
    // The kernel sets a mask bit for each field it filled, so a file system without creation times
    // leaves STATX_BTIME clear.
    if (st.stx_mask & STATX_MTIME)
        out.hasMtime = toEpochMs(st.stx_mtime, out.mtimeMs);
    if (st.stx_mask & STATX_BTIME)
        out.hasBirth = toEpochMs(st.stx_btime, out.birthMs);
    return out.hasBirth || out.hasMtime;
}

FilesystemRecTimePick pickFilesystemRecTimeMs(const FileTimestampInfo& times, int32_t /*durationMs*/)
{
    FilesystemRecTimePick pick;
    const bool hasMtime = times.hasMtime && times.mtimeMs >= 1;
    if (times.hasBirth && times.birthMs > 0) {
        const int64_t diff = hasMtime ? times.mtimeMs - times.birthMs : 0;
        // With a birth time of 10000, a write at 9000 wins below, but one at 5000 is more than 2 s
        // away and birth stays.
        if (!hasMtime || diff > 2000 || diff < -2000) {
            pick.timeMs = times.birthMs;
            pick.kind = 1;
        } else if (times.mtimeMs < times.birthMs) {
            pick.timeMs = times.mtimeMs;
            pick.kind = 2;
        } else {
            pick.timeMs = times.birthMs;
            pick.kind = 1;
        }
        return pick;
    }
    if (hasMtime) {
        pick.timeMs = times.mtimeMs;
        pick.kind = 2;
    }
    return pick;
}
