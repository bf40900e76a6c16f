#pragma once

// Shared pieces of the finishing tests that run a whole sync: the request that labels synced
// clips, the output check that knows the label, the finishing passes' closing lines and the
// written clips by name.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "tests/support/OutputCheck.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcp7.h"

namespace e2e_finish {

// The closing line of each finishing pass, in the order they run.
inline const std::vector<std::string> kFinishingLines = {
    "Smart placing of unsynced clips is finished", "Overlap fixing is finished", "Content compressing is finished",
    "All gap removing is finished"};

// The default engine at quality 4, synced clips labelled "synced", no peak cache.
inline TarveloSyncRequest labelledRequest(const std::string& input, const std::string& output)
{
    TarveloSyncRequest request;
    request.inputPath = input;
    request.outputPath = output;
    request.engine = 4;
    request.quality = 4;
    request.syncedLabel = "synced";
    request.usePeakCache = false;
    return request;
}

// The written timeline checked against its input, synced clips known by the request's label.
inline tarvelo::test::OutputCheckReport checkLabelledOutput(const TarveloSyncRequest& request)
{
    tarvelo::test::OutputCheckOptions options;
    options.syncedLabel = request.syncedLabel;
    return tarvelo::test::checkSyncOutput(request.inputPath, request.outputPath, options);
}

// The message of every rules trace line ("[synch] ...") among the program's log lines.
inline std::vector<std::string> synchMessages(const std::vector<std::string>& logLines)
{
    std::vector<std::string> out;
    for (const std::string& l : logLines) {
        const size_t at = l.find("[synch] ");
        if (at != std::string::npos)
            out.push_back(l.substr(at + 8));
    }
    return out;
}

// The lines of `lines` that are among `wanted`, in their order.
inline std::vector<std::string> linesAmong(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (std::find(wanted.begin(), wanted.end(), l) != wanted.end())
            out.push_back(l);
    return out;
}

// A written xmeml timeline and its clips by name (the last clip of a name wins).
struct WrittenClips {
    Project project;
    std::map<std::string, const Clip*> byName;

    // False when the file cannot be read.
    bool read(const std::string& path)
    {
        XmlFcp7 reader(&project);
        if (!reader.read(path))
            return false;
        for (const Clip* c : project.sequences.front()->allClips())
            byName[c->name] = c;
        return true;
    }
};

}  // namespace e2e_finish
