#include "BenchBuilds.h"
#include "dsp/saturation/SaturationPath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

// The level compensation of sixteen driven bands at 4x (STANDARD) over a 512-sample block in the
// bank's 16-sample chunks: range(0) the build (0 plain, 1 AVX2, 2 AVX-512), range(1) 1 for the
// bank's group call, 0 for each band's own call. Only the level stage runs; the wet arrays are
// refilled from a saturated copy of the dry signal before every chunk.
namespace
{
constexpr int blockSize = 512;
constexpr int chunkSamples = 16;
constexpr int bands = 16;
constexpr int factor = 4;

void levelCompensationSixteenBands (benchmark::State& state)
{
    const auto build = (int) state.range (0);
    const auto grouped = state.range (1) != 0;
    const BenchBuild kernels (state, build);
    if (!kernels.available())
        return;

    std::vector<std::unique_ptr<SaturationPath>> paths;
    auto chunks = std::make_unique<SaturationPath::Chunk[]>(bands);
    SaturationPath* pathList[bands];
    SaturationPath::Chunk* chunkList[bands];
    const auto n = factor * blockSize;
    std::vector<double> dry ((size_t) (bands * n)), wet ((size_t) (bands * n));
    for (int b = 0; b < bands; ++b)
    {
        paths.push_back (std::make_unique<SaturationPath> (factor));
        paths.back()->prepare (48000.0, 0);
        paths.back()->setBandFrequency (40.0 * std::pow (2.0, 0.6 * b));
        pathList[b] = paths.back().get();
        chunkList[b] = &chunks[(size_t) b];
        for (int k = 0; k < n; ++k)
        {
            const auto x = 0.4 * std::sin (0.002 * (b + 1) * k);
            dry[(size_t) (b * n + k)] = x;
            wet[(size_t) (b * n + k)] = 0.3 * x * std::abs (x) - 0.1 * x;
        }
    }

    for (auto _ : state)
    {
        for (int start = 0; start < blockSize; start += chunkSamples)
        {
            const auto offset = factor * start, length = factor * chunkSamples;
            for (int b = 0; b < bands; ++b)
            {
                auto& c = chunks[(size_t) b];
                c.count = chunkSamples;
                c.driveStartDb = c.driveEndDb = 9.0;
                c.levelDone = false;
                std::copy_n (dry.data() + b * n + offset, length, c.inLeft);
                std::copy_n (dry.data() + b * n + offset, length, c.inRight);
                std::copy_n (wet.data() + b * n + offset, length, c.outLeft);
                std::copy_n (wet.data() + b * n + offset, length, c.outRight);
            }
            if (grouped)
                SaturationPath::compensateLevelGroup (pathList, chunkList, bands);
            for (int b = 0; b < bands; ++b)
            {
                auto& c = chunks[(size_t) b];
                if (!c.levelDone)
                    paths[(size_t) b]->compensateLevel (c.inLeft, c.inRight, c.outLeft, c.outRight, c.count,
                                                        c.driveStartDb, c.driveEndDb);
            }
            benchmark::DoNotOptimize (chunks[0].outLeft);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}
} // namespace

BENCHMARK (levelCompensationSixteenBands)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } });
