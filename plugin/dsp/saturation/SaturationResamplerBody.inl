// The block steps of the saturation resamplers, compiled once per instruction set.
// SaturationResampler.cpp and SaturationResamplerAvx2.cpp include it inside an anonymous namespace
// of their own, after their definitions of
//   One (one stereo frame), Two (two consecutive stereo frames) and Wide (the widest group of
//   consecutive frames, Wide::frames of them: Two itself, or four in the AVX-512 build), each with
//   load (pointer), store (pointer, value), zero (), the operators + and * and
//   mulAdd (sum, tap, value) = sum + tap * value,
//   storeInterleaved (first, second, pointer) for Two and Wide: the frames of both in time order,
//   first[0], second[0], first[1], second[1], ...,
//   and splitFrames (in, even, odd, count): frames in[2k] to even[k] and in[2k + 1] to odd[k].
// So every function here has internal linkage in each build. One output frame and each frame of a
// group get the same arithmetic, so results do not depend on how a block groups them.

// Both phases of the 2x interpolation for the frame x[0] (and x[1]); x[-k] is k frames older.
template <typename V>
inline void firUpsampleFrames (const StereoPair* x, V& first, V& second) noexcept
{
    const auto& t = interpolationTaps;
    auto a = V::load (x - 16) * t.centre;
    auto b = V::zero(), c = V::zero(), d = V::zero();
    for (int i = 0; i < 16; i += 2)
    {
        a = mulAdd (a, t.even[(size_t) i], V::load (x - i) + V::load (x - 32 + i));
        b = mulAdd (b, t.even[(size_t) i + 1], V::load (x - i - 1) + V::load (x - 31 + i));
        c = mulAdd (c, t.odd[(size_t) i], V::load (x - i) + V::load (x - 31 + i));
        d = mulAdd (d, t.odd[(size_t) i + 1], V::load (x - i - 1) + V::load (x - 30 + i));
    }
    first = a + b;
    second = c + d;
}

// The 2x decimation for the even frame e[0] and the odd frames before o[0].
template <typename V>
inline V firDownsampleFrames (const StereoPair* e, const StereoPair* o) noexcept
{
    const auto& t = decimationTaps;
    auto a = V::load (e - 16) * t.centre;
    auto b = V::zero(), c = V::zero(), d = V::zero();
    for (int i = 0; i < 16; i += 2)
    {
        a = mulAdd (a, t.even[(size_t) i], V::load (e - i) + V::load (e - 32 + i));
        b = mulAdd (b, t.even[(size_t) i + 1], V::load (e - i - 1) + V::load (e - 31 + i));
        c = mulAdd (c, t.odd[(size_t) i], V::load (o - 1 - i) + V::load (o - 32 + i));
        d = mulAdd (d, t.odd[(size_t) i + 1], V::load (o - 2 - i) + V::load (o - 31 + i));
    }
    return (a + b) + (c + d);
}

// The half-band interpolation's computed phase for x[0]; its other phase is x[-4].
template <typename V>
inline V halfbandUpsampleFrames (const StereoPair* x) noexcept
{
    auto second = V::zero();
    for (int k = 0; k < 4; ++k)
        second = mulAdd (second, halfBandTaps[(size_t) k], V::load (x - k) + V::load (x - 7 + k));
    return second;
}

template <typename V>
inline V halfbandDownsampleFrames (const StereoPair* e, const StereoPair* o) noexcept
{
    auto sum = V::load (e - 4) * 0.5;
    for (int k = 0; k < 4; ++k)
        sum = mulAdd (sum, halfBandDecimationTaps[(size_t) k], V::load (o - 8 + k) + V::load (o - 1 - k));
    return sum;
}

template <int historyLength>
inline int32_t stepLength (const History<historyLength>&, int32_t remaining) noexcept
{
    constexpr auto block = History<historyLength>::blockFrames;
    return remaining < block ? remaining : block;
}

// Upsamplers: each input frame gives the frames (first, second).
template <int historyLength, typename Phases>
inline void runUpsampler (History<historyLength>& input, const StereoPair* in, int32_t count, StereoPair* out,
                          Phases phases) noexcept
{
    for (int32_t start = 0; start < count;)
    {
        const auto length = stepLength (input, count - start);
        input.makeRoom (length);
        auto* x = input.frames.data() + input.position;
        std::memcpy (x, in + start, sizeof (StereoPair) * (size_t) length);

        auto* y = out + 2 * start;
        int32_t j = 0;
        for (; j + Wide::frames <= length; j += Wide::frames)
        {
            Wide first, second;
            phases (x + j, first, second);
            storeInterleaved (first, second, y + 2 * j);
        }
        if constexpr (Wide::frames > 2)
            if (j + 1 < length)
            {
                Two first, second;
                phases (x + j, first, second);
                storeInterleaved (first, second, y + 2 * j);
                j += 2;
            }
        if (j < length)
        {
            One first, second;
            phases (x + j, first, second);
            One::store (y + 2 * j, first);
            One::store (y + 2 * j + 1, second);
        }

        input.position += length;
        start += length;
    }
}

// Decimators: two input frames (even, odd) give one.
template <int historyLength, typename Decimation>
inline void runDownsampler (History<historyLength>& even, History<historyLength>& odd, const StereoPair* in,
                            int32_t count, StereoPair* out, Decimation decimation) noexcept
{
    for (int32_t start = 0; start < count;)
    {
        const auto length = stepLength (even, count - start);
        even.makeRoom (length);
        odd.makeRoom (length);
        auto* e = even.frames.data() + even.position;
        auto* o = odd.frames.data() + odd.position;
        splitFrames (in + 2 * start, e, o, length);

        int32_t j = 0;
        for (; j + Wide::frames <= length; j += Wide::frames)
            Wide::store (out + start + j, decimation (e + j, o + j, Wide {}));
        if constexpr (Wide::frames > 2)
            if (j + 1 < length)
            {
                Two::store (out + start + j, decimation (e + j, o + j, Two {}));
                j += 2;
            }
        if (j < length)
            One::store (out + start + j, decimation (e + j, o + j, One {}));

        even.position += length;
        odd.position += length;
        start += length;
    }
}

inline void firUpsampleBlock (History<32>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    runUpsampler (input, in, count, out,
                  [] (const StereoPair* x, auto& first, auto& second) { firUpsampleFrames (x, first, second); });
}

inline void halfbandUpsampleBlock (History<8>& input, const StereoPair* in, int32_t count, StereoPair* out) noexcept
{
    runUpsampler (input, in, count, out,
                  [] (const StereoPair* x, auto& first, auto& second)
                  {
                      using V = std::remove_reference_t<decltype (first)>;
                      first = V::load (x - 4);
                      second = halfbandUpsampleFrames<V> (x);
                  });
}

inline void firDownsampleBlock (History<32>& even, History<32>& odd, const StereoPair* in, int32_t count,
                                StereoPair* out) noexcept
{
    runDownsampler (even, odd, in, count, out,
                    [] (const StereoPair* e, const StereoPair* o, auto tag)
                    { return firDownsampleFrames<decltype (tag)> (e, o); });
}

inline void halfbandDownsampleBlock (History<8>& even, History<8>& odd, const StereoPair* in, int32_t count,
                                     StereoPair* out) noexcept
{
    runDownsampler (even, odd, in, count, out,
                    [] (const StereoPair* e, const StereoPair* o, auto tag)
                    { return halfbandDownsampleFrames<decltype (tag)> (e, o); });
}
