/*
 * Turns what a band hears into a smoothed dynamic gain in dB and a filtered pair for routing.
 * After design has set the coefficients, a step places the input on two detector channels, filters
 * them, follows the power of the louder one and moves the gain toward a target taken from its
 * level. dynamicDetector does this for one frame, dynamicDetectorChunk for a run of frames on
 * local copies, and dynamicDetectorChunks for several bands at once. Memory lives in
 * DetectorFilter, so frame steps and chunks can follow one another on the same detector.
 */
#include "DetectorFilter.h"

#include "FilterSectionProcessing.h"
#include "dsp/SampleGuards.h"
#include "dsp/saturation/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VESK_DETECTOR_SSE2 1
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double root2 = 1.4142135623730951;
constexpr double halfRoot2 = 0.7071067811865476;
constexpr double powerSeconds = 0.005;
// Floor under the logarithm: silence reads as -180 dB instead of minus infinity.
constexpr double minimumPower = 1.0e-18;
// A gain smaller than this snaps to zero, so an exponential release ends instead of shrinking
// toward denormals.
constexpr double silentGainDb = 1.0e-12;

enum FilterType
{
    bell,
    lowShelf,
    highShelf
};

// Feedback factor of a one-pole smoother with this time constant. For 5 ms at 48 kHz it is
// exp(-1/240), about 0.9958; zero seconds gives exp(-infinity) = 0, so the smoother follows its
// target at once.
inline double onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

// The static gain computer: how far above the threshold the detector is, with the soft knee.
double kneeOvershootDb (double overDb, double kneeDb) noexcept
{
    // A hard knee returns here, which also keeps a zero knee out of the division below.
    if (kneeDb <= 0.0)
        return std::max (overDb, 0.0);
    if (overDb >= kneeDb / 2.0)
        return overDb;
    if (overDb > -kneeDb / 2.0)
    {
        // The parabola meets both straight parts. With a 6 dB knee, -3 dB gives 0, 0 dB gives 9/12
        // = 0.75 and +3 dB gives 36/12 = 3, the plain overshoot.
        const auto x = overDb + kneeDb / 2.0;
        return x * x / (2.0 * kneeDb);
    }
    return 0.0;
}
} // namespace

void DetectorFilter::design (const BandSettings& settings, double frequency, double q, double sampleRate) noexcept
{
    // The comparison is exact and on the arguments as passed. A NaN argument never equals its
    // stored copy, so it leads to a new design on every call.
    if (designed && settings.type == designedType && frequency == designedFrequency && q == designedQ &&
        settings.attack == designedAttack && settings.release == designedRelease && sampleRate == designedSampleRate)
        return;

    const auto fc = clampDesignFrequency (frequency, sampleRate);
    // The tangent prewarps the frequency, so the digital section's centre or corner lands on fc.
    const auto g = std::tan (pi * fc / sampleRate);

    double k = root2;
    if (settings.type == highShelf)
    {
        // Input minus k times the band-pass minus the low-pass leaves the high-pass, so a high
        // shelf listens above its corner. With k at root 2 the response is Butterworth, without a
        // resonant peak.
        section.m0 = 1.0;
        section.m1 = -root2;
        section.m2 = -1.0;
    }
    else if (settings.type == lowShelf)
    {
        // A low shelf listens to the low-pass output alone.
        section.m0 = 0.0;
        section.m1 = 0.0;
        section.m2 = 1.0;
    }
    else
    {
        // Band-pass with unity gain at the centre.
        const auto qc = std::isfinite (q) ? q : 0.1;
        // Damping is 1/q with q held to 0.1..20, so k stays within 0.05..10; q = 0.5 gives 2. A
        // non-finite q has already become 0.1.
        k = qc > 20.0 ? 0.05 : 1.0 / std::max (qc, 0.1);
        section.m0 = 0.0;
        section.m1 = k;
        section.m2 = 0.0;
    }
    section.setCoefficients (g, k);

    // The exponentials depend on the rate and their own time only, so a frequency or q sweep
    // leaves them alone.
    const bool rateChanged = !designed || sampleRate != designedSampleRate;
    if (rateChanged)
        powerCoefficient = onePoleCoefficient (powerSeconds, sampleRate);
    if (rateChanged || settings.attack != designedAttack)
        attackCoefficient = onePoleCoefficient (settings.attack * 0.001, sampleRate);
    if (rateChanged || settings.release != designedRelease)
        releaseCoefficient = onePoleCoefficient (settings.release * 0.001, sampleRate);

    // The arguments are kept as given, not the clamped frequency, or the early return would miss
    // whenever clamping took effect.
    designedType = settings.type;
    designedFrequency = frequency;
    designedQ = q;
    designedAttack = settings.attack;
    designedRelease = settings.release;
    designedSampleRate = sampleRate;
    designed = true;
    // The bank's keys hold this number, which tells it that tables built from the old coefficients
    // are stale.
    ++revision;
}

void DetectorFilter::clearMemory() noexcept
{
    for (auto& channel : state)
        channel[0] = channel[1] = 0.0;
    power = 0.0;
    gainDb = 0.0;
    routedOutput = {};
}

double dynamicDetector (DetectorFilter& detector, StereoPair& input, bool mono, const BandSettings& settings,
                        bool hasInput) noexcept
{
    // An unheard frame still runs as silence, so the filter and the power envelope decay and the
    // gain releases.
    if (!hasInput)
        input = {};
    input.left = sampleguards::clean (input.left);
    input.right = sampleguards::clean (input.right);

    const auto l = input.left;
    const auto r = input.right;
    double x0 = 0.0, x1 = 0.0;
    switch (settings.channel)
    {
        case midPlacement:
            // Mid and side are scaled to keep energy: left = right = 1 gives mid 1.414 and side 0.
            // A mono signal is its own mid and has no side.
            x0 = mono ? l : (l + r) * halfRoot2;
            break;
        case sidePlacement:
            x0 = mono ? 0.0 : (l - r) * halfRoot2;
            break;
        case leftPlacement:
            x0 = l;
            break;
        case rightPlacement:
            x0 = mono ? 0.0 : r;
            break;
        default:
            x0 = l;
            x1 = mono ? 0.0 : r;
            break;
    }

    // Channel 1 runs even when it carries 0, so its state decays like channel 0's.
    auto y0 = x0;
    auto y1 = x1;
    stepFilterSection (detector.section, detector.state[0], y0);
    stepFilterSection (detector.section, detector.state[1], y1);

    const auto c = detector.powerCoefficient;
    // The louder channel drives one shared gain. Equal channels therefore read the same as either
    // alone, not 3 dB higher as a sum would.
    detector.power = c * detector.power + (1.0 - c) * std::max (y0 * y0, y1 * y1);

    // A band whose gain computer is off keeps a target of 0, so a gain already applied fades out
    // with the release time instead of jumping.
    double targetDb = 0.0;
    if (settings.enabled && settings.dynamic && settings.type < 3 && hasInput)
    {
        // For example, power 0.01 is -20 dB; a threshold of -30 puts it 10 dB over. Ratio 4 and a
        // 6 dB knee ask for 0.75 * 10 = 7.5 dB, and a range of -6 limits that to 6 and makes it a
        // cut of -6 dB.
        const auto overDb = 10.0 * std::log10 (std::max (detector.power, minimumPower)) - settings.threshold;
        const auto amount = std::min ((1.0 - 1.0 / settings.ratio) * kneeOvershootDb (overDb, settings.knee),
                                      std::abs (settings.range));
        targetDb = settings.range < 0.0 ? -amount : amount;
    }

    // Magnitudes are compared, so moving away from 0 dB is attack for cuts and boosts alike, and
    // moving back is release.
    const auto ballistic =
        std::abs (targetDb) > std::abs (detector.gainDb) ? detector.attackCoefficient : detector.releaseCoefficient;
    detector.gainDb = ballistic * detector.gainDb + (1.0 - ballistic) * targetDb;
    if (std::abs (detector.gainDb) < silentGainDb)
        detector.gainDb = 0.0;

    // A NaN or infinity would circulate in the recursive state forever, so the memory is cleared
    // and this frame gets 0 dB.
    if (!std::isfinite (y0) || !std::isfinite (y1) || !std::isfinite (detector.power) ||
        !std::isfinite (detector.gainDb))
    {
        detector.clearMemory();
        return 0.0;
    }

    detector.routedOutput = routedDetectorOutput (settings.channel, y0, y1, mono);
    return detector.gainDb;
}

void detectorLevelsDb (const double* power, double* levelDb, int count) noexcept
{
    if (hasAvx512())
    {
        detectorLevelsDbAvx512 (power, levelDb, count);
        return;
    }
    if (hasAvx2Fma())
    {
        detectorLevelsDbAvx2 (power, levelDb, count);
        return;
    }

    for (int k = 0; k < count; ++k)
        levelDb[k] = 10.0 * std::log10 (std::max (power[k], minimumPower));
}

bool dynamicDetectorChunk (DetectorFilter& detector, const StereoPair* input, const bool* hasInput, int count,
                           const BandSettings& settings) noexcept
{
    // The local arrays hold maxDetectorChunkFrames entries, so a longer chunk must be refused
    // before anything is written.
    if (count <= 0 || count > maxDetectorChunkFrames)
        return false;

    // Everything runs on copies; the detector only takes them when the whole chunk came out finite.
    double state[2][2] = { { detector.state[0][0], detector.state[0][1] },
                           { detector.state[1][0], detector.state[1][1] } };
    auto power = detector.power;
    double powers[maxDetectorChunkFrames];
    double y0 = 0.0, y1 = 0.0;

#if VESK_DETECTOR_SSE2
    // Both detector channels in one vector, operation for operation the section step. A state
    // that would pass the overflow bound leaves the chunk to the per-frame steps, which reset
    // that section exactly where it happens.
    const auto& section = detector.section;
    const auto a1 = _mm_set1_pd (section.a1), a2 = _mm_set1_pd (section.a2), a3 = _mm_set1_pd (section.a3);
    const auto m0 = _mm_set1_pd (section.m0), m1 = _mm_set1_pd (section.m1), m2 = _mm_set1_pd (section.m2);
    const auto two = _mm_set1_pd (2.0);
    const auto absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    const auto limit = _mm_set1_pd (sampleguards::maxSampleMagnitude);
    const auto largest = _mm_set1_pd (std::numeric_limits<double>::max());
    const auto overflowBound = _mm_set1_pd (sampleguards::stateOverflowMagnitude);
    const auto flushBound = _mm_set1_pd (sampleguards::eqFlushThreshold);
    const auto h = _mm_set1_pd (halfRoot2);
    const auto zero = _mm_setzero_pd();
    const auto c = detector.powerCoefficient;
    // The first argument of _mm_set_pd is the high lane, so channel 0 sits low and channel 1 high.
    auto ic1 = _mm_set_pd (state[1][0], state[0][0]);
    auto ic2 = _mm_set_pd (state[1][1], state[0][1]);
    // Starts as all ones and is narrowed by every frame, so one failure anywhere in the chunk
    // remains visible after the loop.
    auto withinBounds = _mm_castsi128_pd (_mm_set1_epi64x (-1));
    auto outputSum = zero;
    auto y = zero;

    for (int k = 0; k < count; ++k)
    {
        // The cleaned pair (0 where nothing is heard): clamped, and zero where not finite.
        auto v = _mm_loadu_pd (&input[k].left);
        // False for both NaN and infinity, since infinity exceeds the largest double. The mask
        // then zeroes those samples whatever the clamp made of them.
        const auto finite = _mm_cmple_pd (_mm_and_pd (v, absMask), largest);
        v = _mm_and_pd (_mm_min_pd (_mm_max_pd (v, _mm_sub_pd (zero, limit)), limit), finite);
        if (!hasInput[k])
            v = zero;

        __m128d x;
        switch (settings.channel)
        {
            case midPlacement:
                // _mm_move_sd takes the low lane from its second argument and the high lane from
                // zero, leaving channel 1 silent.
                x = _mm_move_sd (zero, _mm_mul_sd (_mm_add_sd (v, _mm_unpackhi_pd (v, v)), h));
                break;
            case sidePlacement:
                x = _mm_move_sd (zero, _mm_mul_sd (_mm_sub_sd (v, _mm_unpackhi_pd (v, v)), h));
                break;
            case leftPlacement:
                x = _mm_move_sd (zero, v);
                break;
            case rightPlacement:
                // Interleaving the high halves gives right in the low lane and 0 in the high one.
                x = _mm_unpackhi_pd (v, zero);
                break;
            default:
                x = v;
                break;
        }

        const auto d = _mm_sub_pd (x, ic2);
        const auto bp = _mm_add_pd (_mm_mul_pd (a1, ic1), _mm_mul_pd (a2, d));
        const auto lp = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (a2, ic1)), _mm_mul_pd (a3, d));
        // Each integrator's next state is twice its output less its old state. Both outputs are
        // computed from the old states first, so neither state may be overwritten earlier.
        const auto next1 = _mm_sub_pd (_mm_mul_pd (two, bp), ic1);
        const auto next2 = _mm_sub_pd (_mm_mul_pd (two, lp), ic2);
        const auto magnitude1 = _mm_and_pd (next1, absMask);
        const auto magnitude2 = _mm_and_pd (next2, absMask);
        // Comparisons with NaN are false, so a NaN state fails this test as well as one that is
        // too large.
        withinBounds = _mm_and_pd (withinBounds, _mm_and_pd (_mm_cmple_pd (magnitude1, overflowBound),
                                                             _mm_cmple_pd (magnitude2, overflowBound)));
        // States below the flush bound become exactly zero, which keeps decaying tails out of slow
        // denormal arithmetic.
        ic1 = _mm_andnot_pd (_mm_cmplt_pd (magnitude1, flushBound), next1);
        ic2 = _mm_andnot_pd (_mm_cmplt_pd (magnitude2, flushBound), next2);
        y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (m0, x), _mm_mul_pd (m1, bp)), _mm_mul_pd (m2, lp));
        outputSum = _mm_add_pd (outputSum, _mm_and_pd (y, absMask));

        const auto squares = _mm_mul_pd (y, y);
        const auto s0 = _mm_cvtsd_f64 (squares);
        const auto s1 = _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
        // Each power depends on the previous one, so this part stays scalar. The values are stored
        // so the costly logarithms can be taken together afterwards.
        power = c * power + (1.0 - c) * std::max (s0, s1);
        powers[k] = power;
    }

    // Both sign bits set means neither channel left the bounds on any frame.
    if (_mm_movemask_pd (withinBounds) != 3)
        return false;

    // The vectors hold one integrator for both channels, while state is indexed by channel first,
    // so the lanes go to different rows.
    double lanes[2];
    _mm_storeu_pd (lanes, ic1);
    state[0][0] = lanes[0];
    state[1][0] = lanes[1];
    _mm_storeu_pd (lanes, ic2);
    state[0][1] = lanes[0];
    state[1][1] = lanes[1];
    // Only the last frame's output is kept, because routedOutput describes the chunk's final
    // frame.
    _mm_storeu_pd (lanes, y);
    y0 = lanes[0];
    y1 = lanes[1];
    _mm_storeu_pd (lanes, outputSum);
    const auto magnitudeSum = lanes[0] + lanes[1];
#else
    const auto c = detector.powerCoefficient;
    const auto& section = detector.section;
    auto magnitudeSum = 0.0;

    for (int k = 0; k < count; ++k)
    {
        const auto l = hasInput[k] ? sampleguards::clean (input[k].left) : 0.0;
        const auto r = hasInput[k] ? sampleguards::clean (input[k].right) : 0.0;
        double x0 = l, x1 = 0.0;
        switch (settings.channel)
        {
            case midPlacement:
                x0 = (l + r) * halfRoot2;
                break;
            case sidePlacement:
                x0 = (l - r) * halfRoot2;
                break;
            case leftPlacement:
                break;
            case rightPlacement:
                x0 = r;
                break;
            default:
                x1 = r;
                break;
        }

        y0 = x0;
        y1 = x1;
        stepFilterSection (section, state[0], y0);
        stepFilterSection (section, state[1], y1);
        power = c * power + (1.0 - c) * std::max (y0 * y0, y1 * y1);
        powers[k] = power;
        magnitudeSum += std::abs (y0) + std::abs (y1);
    }
#endif

    // A sum of magnitudes is not finite when any of them is not.
    if (!std::isfinite (magnitudeSum) || !std::isfinite (power))
        return false;

    double levels[maxDetectorChunkFrames];
    detectorLevelsDb (powers, levels, count);

    // Constant over the chunk; ratio 4 gives 0.75 dB of gain change per dB over the threshold.
    const auto slope = 1.0 - 1.0 / settings.ratio;
    const auto rangeDb = std::abs (settings.range);
    auto gainDb = detector.gainDb;
    for (int k = 0; k < count; ++k)
    {
        double targetDb = 0.0;
        if (hasInput[k])
        {
            const auto amount =
                std::min (slope * kneeOvershootDb (levels[k] - settings.threshold, settings.knee), rangeDb);
            targetDb = settings.range < 0.0 ? -amount : amount;
        }

        const auto ballistic =
            std::abs (targetDb) > std::abs (gainDb) ? detector.attackCoefficient : detector.releaseCoefficient;
        gainDb = ballistic * gainDb + (1.0 - ballistic) * targetDb;
        if (std::abs (gainDb) < silentGainDb)
            gainDb = 0.0;
    }

    // A non-finite gain stays non-finite through the recursion, so checking the last value covers
    // every frame.
    if (!std::isfinite (gainDb))
        return false;

    // The commit starts here, after the last possible refusal, so a false return leaves the
    // detector ready for frame steps from the chunk's start.
    for (int ch = 0; ch < 2; ++ch)
    {
        detector.state[ch][0] = state[ch][0];
        detector.state[ch][1] = state[ch][1];
    }
    detector.power = power;
    detector.gainDb = gainDb;

    detector.routedOutput = routedDetectorOutput (settings.channel, y0, y1, false);
    return true;
}

void dynamicDetectorChunks (DetectorBank& bank, const DetectorChunkLane* lanes, int laneCount,
                            const DetectorChunkSources& sources, bool* taken) noexcept
{
    const auto count = sources.count;
    // Without the vector bank, each lane runs through dynamicDetectorChunk and bank is left
    // unused.
    if (!hasAvx2Fma())
    {
        bool always[maxDetectorChunkFrames];
        // Clamped because count is not checked until dynamicDetectorChunk; a negative count fills
        // nothing and an oversized one stays within the array.
        std::fill (always, always + std::clamp (count, 0, maxDetectorChunkFrames), true);
        for (int i = 0; i < laneCount; ++i)
        {
            const auto& lane = lanes[i];
            const bool external = lane.settings->external;
            taken[i] = dynamicDetectorChunk (*lane.detector, external ? sources.sidechain : sources.input,
                                             external ? sources.sidechainHeard : always, count, *lane.settings);
        }
        return;
    }

    // More lanes than one bank holds go in turns; the tables then follow the turns.
    for (int first = 0; first < laneCount; first += maxDetectorBankLanes)
        detectorBankAvx2 (bank, lanes + first, std::min (maxDetectorBankLanes, laneCount - first), sources,
                          taken + first);
}

void dynamicDetectorChunks (const DetectorChunkLane* lanes, int laneCount, const DetectorChunkSources& sources,
                            bool* taken) noexcept
{
    // A fresh bank holds no tables from earlier calls, so nothing is reused between chunks;
    // callers that keep a bank save that work.
    DetectorBank bank;
    dynamicDetectorChunks (bank, lanes, laneCount, sources, taken);
}
