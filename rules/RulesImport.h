#pragma once

class Project;
class Sequence;
class AudioTrack;

namespace rules {

// Checks and repairs of the imported project before the rules model is built:
// millisecond times by a dry run, track layouts, mono-track merge, missing
// clip links, duplicated channel layouts and the split of shared media links.
void ioVerifyImported(Project* project);

// Dry run of the import on a scratch model; stores each timed clip's
// millisecond times in the clip (`parsedMs`, `hasParsedMs`).
void seqSimulateParse(Sequence* sequence);

void seqFixBrokenNativeAudioMonoTracks(Sequence* sequence);
void seqFixAudioDuplicates(Sequence* sequence);
void seqFixBrokenNativeClipLinks(Sequence* sequence);

void trackFitChannelLayoutToMax(AudioTrack* track, bool keepWider);

// Rate the clips of a sequence are read with; 0 when none applies.
double seqFormatFps(const Sequence* sequence, bool forAudio);

} // namespace rules
