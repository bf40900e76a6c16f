#pragma once

// A record table over a small pre-sync timeline for the record corrections of the classic audio
// sync: links placed on tracks (their anchors follow), records with a chosen shift and rates, and
// the state pointed at both.

#include <cmath>
#include <string>
#include <vector>

#include "classic/PhaseACorrections.h"
#include "classic/RecordOps.h"
#include "RecordScene.h"

namespace phase_a_test {

// The largest float below `v`: the first value that misses a ">= v" rule.
inline float below(float v) { return std::nextafter(v, -1.0f); }

struct Rates {
    float rough = 0.95f;
    float refine = 0.99f;
    float grade = 0.9f;
    float area = 0.95f;
    float clarity = 0.5f;
    float maxRate = 0.0f;
    int overlap = 200;
    bool valid = true;
};

struct PhaseAScene {
    record_test::RecordScene scene;
    std::vector<MatchTableRecord> records;
    ClassicAudioSyncState& state = scene.state;

    PhaseAScene()
    {
        state.records = &records;
        state.minGrade = 0.63f;
        state.finalGradeThreshold = 0.5f;
    }

    // A media link whose length is also known in frames, as a timeline document gives it.
    MediaLink* media(const std::string& name, bool video, double seconds)
    {
        MediaLink* link = scene.media(name, video, seconds);
        link->mediaFile->durationFrames = static_cast<int32_t>(std::lround(seconds * state.fps));
        return link;
    }
    MediaLink* video(const std::string& name, double seconds = 120.0) { return media(name, true, seconds); }
    MediaLink* audio(const std::string& name, double seconds = 120.0) { return media(name, false, seconds); }

    // A clip of the link with its media time zero at `anchor`, on video track `track` (audio when
    // `onAudio`); the first placement of a link gives its anchor.
    void place(MediaLink* link, int track, int64_t anchor, bool onAudio = false)
    {
        scene.clip(link, track, static_cast<int32_t>(anchor), 0, 250, onAudio);
        if (!state.linkAnchors.count(link)) state.linkAnchors[link] = anchor;
    }

    // A record a -> b whose shift is `shift` frames; returns its index.
    size_t add(MediaLink* a, MediaLink* b, int64_t shift, const Rates& r = {})
    {
        MatchTableRecord rec = scene.record(a, b);
        rec.rates.roughRate = r.rough;
        rec.rates.refineRate = r.refine;
        rec.rates.grade = r.grade;
        rec.rates.area = r.area;
        rec.rates.clarity = r.clarity;
        rec.rates.maxRate = r.maxRate;
        rec.rates.overlap = r.overlap;
        rec.valid = r.valid ? 1 : 0;
        rec.rates.valid = r.valid ? 1 : 0;
        classic::storeRecordFrameShift(state, rec, shift);
        records.push_back(rec);
        return records.size() - 1;
    }

    int64_t shift(size_t i) const
    {
        return classic::shiftFramesForRecord(records[i], state.hop, state.fps, state.sampleRate);
    }
    bool promoted(size_t i) const { return records[i].valid && records[i].rates.valid && records[i].rescued; }

    LinkMap<int32_t> tracks() const { return classic::buildTrackIndexMap(scene.sequence); }
};

}  // namespace phase_a_test
