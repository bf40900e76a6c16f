#pragma once

#include <cstdint>

// Real-input forward FFT of a fixed length, single precision, unnormalised.
// Output layout for N = length:
//   out[k]       = Re X[k]   for k = 0 .. N/2
//   out[N/2 + k] = -Im X[k]  for k = 1 .. N/2 - 1
// No window is applied. One engine belongs to one thread; several engines of the
// same length share one plan and may run on different threads at once.
class FftRealEngine {
public:
    explicit FftRealEngine(int length);
    ~FftRealEngine();
    FftRealEngine(const FftRealEngine&) = delete;
    FftRealEngine& operator=(const FftRealEngine&) = delete;

    // Transforms `length` floats of input into `length` floats of output.
    void forward(const float* input, float* output);

    int length = 0;

private:
    void* plan = nullptr;      // fftwf_plan shared per length, owned by the plan table
    float* in = nullptr;       // aligned work input
    void* out = nullptr;       // aligned complex work output (N/2 + 1 values)
};
