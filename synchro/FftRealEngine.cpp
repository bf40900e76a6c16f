#include "synchro/FftRealEngine.h"

#include <fftw3.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

// The FFTW planner is not thread-safe: plans are made once per length under this lock
// and kept for the life of the process. Executing a plan with the new-array interface
// is thread-safe, so every engine brings its own aligned buffers.
std::mutex& planMutex()
{
    static std::mutex m;
    return m;
}

// Plans live until process exit, then are destroyed with the table.
struct PlanTable {
    std::map<int, fftwf_plan> plans;
    ~PlanTable()
    {
        std::lock_guard<std::mutex> lock(planMutex());
        for (auto& entry : plans)
            fftwf_destroy_plan(entry.second);
        plans.clear();
    }
};

fftwf_plan planForLength(int n)
{
    std::lock_guard<std::mutex> lock(planMutex());
    static PlanTable s_table;
    std::map<int, fftwf_plan>& s_plans = s_table.plans;
    auto it = s_plans.find(n);
    if (it != s_plans.end())
        return it->second;
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(n)));
    fftwf_complex* out =
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<size_t>(n / 2 + 1)));
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    s_plans.emplace(n, p);
    return p;
}

} // namespace

FftRealEngine::FftRealEngine(int n)
    : length(n)
{
    if (length < 2)
        return;
    plan = planForLength(length);
    in = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(length)));
    out = fftwf_malloc(sizeof(fftwf_complex) * static_cast<size_t>(length / 2 + 1));
}

FftRealEngine::~FftRealEngine()
{
    if (in)
        fftwf_free(in);
    if (out)
        fftwf_free(out);
}

void FftRealEngine::forward(const float* input, float* output)
{
    if (!plan || !in || !out) {
        if (length > 0)
            std::memset(output, 0, sizeof(float) * static_cast<size_t>(length));
        if (length == 1)
            output[0] = input[0];
        return;
    }
    std::memcpy(in, input, sizeof(float) * static_cast<size_t>(length));
    fftwf_complex* c = static_cast<fftwf_complex*>(out);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan), in, c);
    const int half = length / 2;
    for (int k = 0; k <= half; ++k)
        output[k] = c[k][0];
    for (int k = 1; k < half; ++k)
        output[half + k] = -c[k][1];
}
