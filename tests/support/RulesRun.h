#pragma once

// Steps of a rules-engine run as the engine host takes them, for tests and benchmarks that drive
// the engine over a project timeline: clips as a timeline reader leaves them, fingerprints
// formed and registered with the bridge, the rules sequence imported, matcher and engine wired.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "rules/RulesBridge.h"
#include "rules/RulesEngine.h"
#include "rules/RulesMatcher.h"
#include "rules/RulesSequence.h"
#include "rules/RulesSequenceIo.h"
#include "rules/RulesSettings.h"
#include "synchro/MediaReader.h"
#include "synchro/SynchroCache.h"
#include "synchro/SynchroFragmentFormer.h"
#include "tests/support/TempDir.h"

namespace tarvelo::test {

// A clip of the link's media put on the track with every as-read frame value set, named after
// its media file (or "none"); audio clips get a mono or stereo channel layout.
inline Clip* addReadClip(Project& project, Track* track, MediaLink* link, int start, int length, int in,
                         int sourceFrames, bool mono = false)
{
    Clip* c = project.addClip(Clip::create(track->mediaType));
    c->mediaLink = link;
    c->start = start;
    c->length = length;
    c->in = in;
    c->out = in + length;
    c->sourceDuration = sourceFrames;
    c->xmlDuration = sourceFrames;
    c->parseStart = start;
    c->parseEnd = start + length;
    c->parseIn = in;
    c->xmlStart = start;
    c->xmlEnd = start + length;
    c->xmlIn = in;
    c->xmlOut = in + length;
    c->name = link && link->mediaFile ? link->mediaFile->fileName : "none";
    if (auto* a = dynamic_cast<AudioClip*>(c))
        a->channelLayout.set(mono ? kLayoutKindMono : kLayoutKindStereo, true, 0);
    track->addClip(c, -1);
    return c;
}

// Forms the fingerprint of every media file of the project over its whole length, through the
// former, and registers each cache with the bridge; false when one cannot be formed.
inline bool formAllCaches(Project& project, rules::RCacheBridge& bridge,
                          std::vector<std::unique_ptr<SynchroCache>>& caches)
{
    SynchroFormerSettings fs;
    MediaReader reader;
    SynchroFragmentFormer former(fs, reader);
    for (const auto& file : project.mediaFiles) {
        auto cache = std::make_unique<SynchroCache>(project.linkForFile(file.get()));
        const int samples = static_cast<int>(std::lround(fs.targetSampleRate * file->durationSeconds));
        if (!former.formFragment(cache.get(), SpanT<int>{0, samples}))
            return false;
        cache->formed = !cache->words.empty();
        bridge.add(cache.get(), file->durationMs);
        caches.push_back(std::move(cache));
    }
    return true;
}

// The rules sequence of the timeline, media facts from the bridge, checked and with one placed
// group per clip (places remembered); null when the import fails.
inline std::unique_ptr<rules::RSequence> importForSync(Sequence* sequence, rules::RCacheBridge& bridge)
{
    auto seq = rules::seqFromSequence(sequence, sequence, [&](rules::RClip* c) { bridge.mediaInfo(c); });
    if (!seq)
        return nullptr;
    bridge.sequence = seq.get();
    rules::seqVerifyCorrectness(seq.get());
    rules::seqImportPlacement(seq.get());
    rules::seqResetProgress(seq.get());
    return seq;
}

// Matcher settings at the quality level, the matcher over the bridge, and the engine over the
// sequence with the matching settings; the caller keeps the matcher.
inline std::unique_ptr<rules::RRulesMatcher> wireEngine(rules::REngine& engine, rules::RSequence* seq,
                                                        rules::RMatcherSettings& matcherSettings,
                                                        const rules::RFormerSettings& formerSettings,
                                                        rules::RCacheBridge& bridge, int quality)
{
    matcherSettings.loadDefaults();
    matcherSettings.applyQualityLevel(quality);
    auto matcher = std::make_unique<rules::RRulesMatcher>(&matcherSettings, &formerSettings, &bridge);
    engine.seq = seq;
    engine.matcher = matcher.get();
    engine.reader = &bridge;
    rules::engineApplyQualityLevel(engine.settings, quality, 0);
    rules::engineCopyMatcherLimits(engine.settings, matcherSettings);
    return matcher;
}

// One run as the engine host sets it up: a folder for the media the test writes, the project
// timeline, formed caches registered with the bridge, the rules sequence imported, matcher and
// engine wired. The test adds its media and clips before prepare().
struct RulesHostRun {
    TempDir dir;
    Project project;
    Sequence* sequence = nullptr;
    std::vector<std::unique_ptr<SynchroCache>> caches;
    rules::RCacheBridge bridge{rules::kStandardHopMs};
    rules::RMatcherSettings matcherSettings;
    rules::RFormerSettings formerSettings;
    std::unique_ptr<rules::RRulesMatcher> matcher;
    std::unique_ptr<rules::RSequence> seq;
    rules::REngine engine;

    RulesHostRun(const std::string& dirTag, const std::string& sequenceName, double fps)
        : dir(dirTag)
    {
        sequence = project.addSequence(sequenceName);
        sequence->fps = fps;
        sequence->hasRate = true;
    }

    // Fingerprints every media file, registers the caches and imports the sequence.
    bool prepare(int quality = 4)
    {
        if (!formAllCaches(project, bridge, caches))
            return false;
        seq = importForSync(sequence, bridge);
        if (!seq)
            return false;
        matcher = wireEngine(engine, seq.get(), matcherSettings, formerSettings, bridge, quality);
        return true;
    }

    // The imported clip of the media file of that name, or null.
    rules::RClip* clipNamed(const std::string& fileName) const
    {
        for (const auto& c : seq->clips)
            if (c->fileName == fileName)
                return c.get();
        return nullptr;
    }
};

} // namespace tarvelo::test
