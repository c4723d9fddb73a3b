#pragma once

#include "processor/BandFilterDesign.h"
#include "processor/EditorChannels.h"
#include "processor/SettingsSnapshot.h"

#include <complex>

// How a band, or the whole EQ, maps the input channels to the output channels at one frequency:
// left' = m00 left + m01 right, right' = m10 left + m11 right (row = output channel, column =
// input channel; 0 is left or the mono channel). Stereo, mid, side, left and right placements all
// fit this form.
struct ChannelMatrix
{
    std::complex<double> m00 { 1.0 }, m01 {}, m10 {}, m11 { 1.0 }; // identity by default

    static ChannelMatrix identity() noexcept { return {}; }
};

// The display response functions: the engine's real filters (a ResponseModel) or filters the
// graph designs itself, at one frequency. Message thread; double precision; no allocation, no
// virtual call. Frequencies are not limited: callers stop at half the rate where they must.

// Puts the model in its reset state: every band an identity set at enable fade 0, rate 48000,
// gains 1, mix 1, not mono, not valid. A reset model evaluates to the identity everywhere.
void resetResponseModel (ResponseModel& model) noexcept;

// One section set as a channel matrix, with z1 = e^-jw and z2 = e^-2jw kept by the caller (the
// graph keeps them per plot column). In mono, side and right bands do nothing and the others act
// on the one channel.
ChannelMatrix bandChannelMatrix (const ResponseSectionSet& set, std::complex<double> z1, std::complex<double> z2,
                                 bool mono) noexcept;

// The whole model at a frequency in Hz for one component view: 0 takes the All bands only, 1
// adds the Transient bands, 2 the Sustain bands. Bands act in band order, then the mix and the
// output gain.
ChannelMatrix evaluateResponse (const ResponseModel& model, double frequency, int component) noexcept;

// One band designed from its settings at a sample rate; the identity when it is off or bypassed.
ChannelMatrix evaluateModelDefault (const BandSettings& settings, double frequency, double sampleRate,
                                    bool mono) noexcept;

// The saturation band region: (1 - blend) bandPass + blend normalisation lowPass highPass.
std::complex<double> blendResponse (const BandRegionFilter& region, double frequency, double sampleRate) noexcept;
