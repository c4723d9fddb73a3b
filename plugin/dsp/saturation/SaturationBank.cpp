#include "SaturationBank.h"

#include <algorithm>

namespace
{
// Stage calls of count items: those of one key (0 or more) in groups of up to widest (a power of
// two) in order of their first item, each group as large a power of two as the key's items left
// allow; the others (key -1, or no partner left) alone. group (members, size) takes sizes 2..widest.
// With anySize a key's items go in groups of widest and one group of what is left (1..widest), all
// through group; only items of key -1 go alone.
template <typename Single, typename Group>
void runInGroups (const int* keys, int count, int widest, Single single, Group group, bool anySize = false) noexcept
{
    bool done[SaturationBank::maxBands] {};
    for (int p = 0; p < count; ++p)
    {
        if (done[p])
            continue;
        int members[SaturationBank::maxBands];
        auto size = 0;
        members[size++] = p;
        if (keys[p] >= 0)
            for (int q = p + 1; q < count; ++q)
                if (!done[q] && keys[q] == keys[p])
                    members[size++] = q;
        for (auto start = 0; start < size;)
        {
            auto take = widest;
            if (anySize && keys[p] >= 0)
                take = std::min (widest, size - start);
            else
                while (take > size - start)
                    take /= 2;
            if (take <= 1 && !(anySize && keys[p] >= 0))
                single (members[start]);
            else
                group (members + start, take);
            for (auto k = start; k < start + take; ++k)
                done[members[k]] = true;
            start += take;
        }
    }
}
} // namespace

void SaturationBank::process (BandSaturator* const* saturators, int32_t count, const StereoPair* input, StereoPair* sum,
                              int32_t samples, bool mono) noexcept
{
    for (int32_t start = 0; start < samples; start += maxFrames)
        processFrames (saturators, count, input + start, sum + start, std::min (maxFrames, samples - start), mono);
}

void SaturationBank::processFrames (BandSaturator* const* saturators, int32_t count, const StereoPair* input,
                                    StereoPair* sum, int32_t samples, bool mono) noexcept
{
    std::fill (sum, sum + samples, StereoPair {});
    for (int32_t first = 0; first < count; first += maxBands)
    {
        const auto bands = std::min (maxBands, count - first);
        auto* const* group = saturators + first;

        // A band that is not steady at the start of the call runs the whole call on its own, as
        // processBlock decides for the whole call.
        bool banked[maxBands] {};
        for (int b = 0; b < bands; ++b)
        {
            auto& s = *group[b];
            banked[b] = samples >= 2 && s.isAwake();
            if (!banked[b])
                s.processBlock (input, input, outputs[(size_t) b].data(), samples, mono, s.dynamics);
        }

        for (int32_t start = 0; start < samples; start += SaturationPath::maxBlockSamples)
        {
            const auto length = std::min (SaturationPath::maxBlockSamples, samples - start);
            int pending[maxBands];
            int keys[maxBands];
            int pendingCount = 0;
            for (int b = 0; b < bands; ++b)
            {
                if (!banked[b])
                    continue;
                auto& s = *group[b];
                if (s.beginBankChunk (input + start, length, mono, regions[(size_t) b].data()))
                {
                    pending[pendingCount++] = b;
                }
                else
                {
                    banked[b] = false;
                    s.processBlock (input + start, input + start, outputs[(size_t) b].data() + start, samples - start,
                                    mono, s.dynamics);
                }
            }

            // Band-region filters four by four, then two by two, whatever their qualities.
            auto filtered = 0;
            for (; filtered + 4 <= pendingCount; filtered += 4)
            {
                BandSaturator* quad[4];
                StereoPair* quadRegions[4];
                for (int k = 0; k < 4; ++k)
                {
                    quad[k] = group[pending[filtered + k]];
                    quadRegions[k] = regions[(size_t) pending[filtered + k]].data();
                }
                BandSaturator::filterBankRegionsQuad (quad, quadRegions, length);
            }
            for (int p = filtered; p < pendingCount; p += 2)
            {
                const auto a = pending[p];
                const auto b = p + 1 < pendingCount ? pending[p + 1] : -1;
                BandSaturator::filterBankRegions (*group[a], regions[(size_t) a].data(), b < 0 ? nullptr : group[b],
                                                  b < 0 ? nullptr : regions[(size_t) b].data(), length);
            }

            for (int p = 0; p < pendingCount; ++p)
            {
                auto& s = *group[pending[p]];
                auto& chunk = chunks[(size_t) pending[p]];
                s.upsampleBankChunk (regions[(size_t) pending[p]].data(), length, chunk);
                keys[p] = s.getCurrentPath().cleanDenseKernelKey (chunk);
            }

            // Bands of the same kernel run side by side, four or two at a time; the rest alone. The
            // HF stages of one kernel go in groups of any size, which the AVX-512 build fills with idle lanes.
            const auto path = [&] (int p) -> SaturationPath& { return group[pending[p]]->getCurrentPath(); };
            const auto chunk = [&] (int p) -> SaturationPath::Chunk& { return chunks[(size_t) pending[p]]; };
            runInGroups (keys, pendingCount, kestrum::CleanDenseVesk::widestGroup(),
                         [&] (int p) { path (p).processCleanDense (chunk (p)); },
                         [&] (const int* members, int size)
                         {
                             SaturationPath* groupPaths[kestrum::CleanDenseVesk::maxGroupSize];
                             SaturationPath::Chunk* groupChunks[kestrum::CleanDenseVesk::maxGroupSize];
                             for (int k = 0; k < size; ++k)
                             {
                                 groupPaths[k] = &path (members[k]);
                                 groupChunks[k] = &chunk (members[k]);
                             }
                             SaturationPath::processCleanDenseGroup (groupPaths, groupChunks, size);
                         });

            for (int p = 0; p < pendingCount; ++p)
                keys[p] = path (p).hfKernelKey (chunk (p));
            runInGroups (
                keys, pendingCount, HfSaturator::widestGroup(), [&] (int p) { path (p).processHf (chunk (p)); },
                [&] (const int* members, int size)
                {
                    SaturationPath* groupPaths[HfSaturator::maxGroupSize];
                    SaturationPath::Chunk* groupChunks[HfSaturator::maxGroupSize];
                    for (int k = 0; k < size; ++k)
                    {
                        groupPaths[k] = &path (members[k]);
                        groupChunks[k] = &chunk (members[k]);
                    }
                    SaturationPath::processHfGroup (groupPaths, groupChunks, size);
                },
                true);

            finishChunks (group, pending, pendingCount, input + start, length, mono, start);
        }

        for (int b = 0; b < bands; ++b)
        {
            const auto& out = outputs[(size_t) b];
            for (int32_t i = 0; i < samples; ++i)
                sum[i] = { sum[i].left + out[(size_t) i].left, sum[i].right + out[(size_t) i].right };
        }
    }
}

void SaturationBank::finishChunks (BandSaturator* const* group, const int* pending, int pendingCount,
                                   const StereoPair* input, int32_t length, bool mono, int32_t offset) noexcept
{
    // The level stages of all pending bands first, several side by side; each band's path then
    // goes on from the body stage.
    SaturationPath* levelPaths[maxBands];
    SaturationPath::Chunk* levelChunks[maxBands];
    for (int p = 0; p < pendingCount; ++p)
    {
        levelPaths[p] = &group[pending[p]]->getCurrentPath();
        levelChunks[p] = &chunks[(size_t) pending[p]];
    }
    SaturationPath::compensateLevelGroup (levelPaths, levelChunks, pendingCount);

    for (int p = 0; p < pendingCount; ++p)
        group[pending[p]]->finishBankPath (chunks[(size_t) pending[p]], paths[(size_t) pending[p]].data());

    // Harmonics ranges of the same edges four or two side by side, among the bands whose chain
    // after the path runs as a block.
    int ranged[maxBands];
    int rangeKeys[maxBands];
    int rangedCount = 0;
    for (int p = 0; p < pendingCount; ++p)
    {
        const auto b = pending[p];
        auto& s = *group[b];
        if (!s.rangesBankChunk (s.dynamics, mono))
            continue;
        for (int32_t i = 0; i < length; ++i)
            harmonics[(size_t) b][(size_t) i] = paths[(size_t) b][(size_t) i].harmonics;
        rangeKeys[rangedCount] = s.getHarmonicsRange().sideBySideKey();
        ranged[rangedCount++] = b;
    }
    const auto rangedHarmonics = [&] (int r) { return harmonics[(size_t) ranged[r]].data(); };
    runInGroups (
        rangeKeys, rangedCount, 4,
        [&] (int r) { BandSaturator::rangeBankHarmonics (*group[ranged[r]], rangedHarmonics (r), nullptr, nullptr, length); },
        [&] (const int* members, int size)
        {
            if (size == 2)
            {
                BandSaturator::rangeBankHarmonics (*group[ranged[members[0]]], rangedHarmonics (members[0]),
                                                   group[ranged[members[1]]], rangedHarmonics (members[1]), length);
                return;
            }
            BandSaturator* quad[4];
            StereoPair* quadHarmonics[4];
            for (int k = 0; k < 4; ++k)
            {
                quad[k] = group[ranged[members[k]]];
                quadHarmonics[k] = rangedHarmonics (members[k]);
            }
            BandSaturator::rangeBankHarmonicsQuad (quad, quadHarmonics, length);
        });

    for (int p = 0; p < pendingCount; ++p)
    {
        const auto b = pending[p];
        auto& s = *group[b];
        const auto isRanged = std::find (ranged, ranged + rangedCount, b) != ranged + rangedCount;
        s.finishBankChain (input, input, paths[(size_t) b].data(), isRanged ? harmonics[(size_t) b].data() : nullptr,
                           outputs[(size_t) b].data() + offset, length, mono, s.dynamics);
    }
}
