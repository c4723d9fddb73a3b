#include "BenchBuilds.h"
#include "dsp/saturation/SaturationResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// The 4x chain of the saturation resamplers (FIR and half-band up, half-band and FIR down) over a
// 512-sample stereo block in the engine's 16-sample chunks, in each build (0 plain, 1 AVX2,
// 2 AVX-512).
namespace
{
constexpr int blockSize = 512;
constexpr int chunk = 16;

void resamplerChain4x (benchmark::State& state)
{
    const auto build = (int) state.range (0);
    const BenchBuild kernels (state, build);
    if (!kernels.available())
        return;

    using namespace saturationresampling;
    std::vector<StereoPair> input (blockSize), output (blockSize);
    for (int i = 0; i < blockSize; ++i)
        input[(size_t) i] = { 0.5 * std::sin (0.05 * i), 0.4 * std::sin (0.031 * i + 1.0) };

    FirUpsampler2x up;
    HalfbandUpsampler2x halfUp;
    HalfbandDownsampler2x halfDown;
    FirDownsampler2x down;
    StereoPair twice[2 * chunk], four[4 * chunk], back[2 * chunk];
    for (auto _ : state)
    {
        for (int start = 0; start < blockSize; start += chunk)
        {
            up.process (input.data() + start, chunk, twice);
            halfUp.process (twice, 2 * chunk, four);
            halfDown.process (four, 2 * chunk, back);
            down.process (back, chunk, output.data() + start);
        }
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}
} // namespace

BENCHMARK (resamplerChain4x)->Arg (0)->Arg (1)->Arg (2);
