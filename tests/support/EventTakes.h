#pragma once

// Two takes of one generated event as a shoot hears it: a recorder close to the sound, from 10 s
// into the event, and a camera further off (quieter, noisier, stereo, with room echoes) that
// starts some seconds into the recorder's take.

#include "tests/support/TestSound.h"

namespace tarvelo::test {

inline RecorderSpec eventRecorderTake(double durationSec)
{
    RecorderSpec r;
    r.offsetSec = 10.0;
    r.durationSec = durationSec;
    r.sampleRate = 48000;
    r.noiseLevel = 0.01f;
    return r;
}

inline RecorderSpec eventCameraTake(double intoRecorderSec, double durationSec)
{
    RecorderSpec c;
    c.offsetSec = 10.0 + intoRecorderSec;
    c.durationSec = durationSec;
    c.sampleRate = 44100;
    c.channels = 2;
    c.gain = 0.6f;
    c.noiseLevel = 0.02f;
    c.noiseSeed = 7;
    c.echoes = simpleReverb();
    return c;
}

struct RecorderAndCamera {
    RecorderSpec recorder;
    RecorderSpec camera;
};

inline RecorderAndCamera eventRecorderAndCamera(double recorderSec, double intoRecorderSec, double cameraSec)
{
    return {eventRecorderTake(recorderSec), eventCameraTake(intoRecorderSec, cameraSec)};
}

}  // namespace tarvelo::test
