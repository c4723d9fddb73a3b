#pragma once

#include "dsp/engine/DelayLine.h"
#include "dsp/engine/EngineInstance.h"
#include "dsp/engine/LinearPhase.h"
#include "dsp/engine/SpectralDynamics.h"

#include <cstdint>
#include <memory>

// Frees an engine instance made by makeEngineInstance.
struct EngineInstanceDeleter
{
    void operator() (EngineInstance* instance) const noexcept;
};

using EngineInstancePtr = std::unique_ptr<EngineInstance, EngineInstanceDeleter>;

// An engine instance on the heap: zero-filled memory, then its constructor. Message thread.
EngineInstancePtr makeEngineInstance();

// Which instance is heard and how the processor moves between processing modes: linear phase,
// the spectral path and the saturation order. The audio callback runs it; prepareToPlay and
// reset set it up.
struct EngineSwitcher
{
    EngineInstancePtr active = makeEngineInstance(); // produces the output
    EngineInstancePtr standby =
        makeEngineInstance(); // warmed up and crossfaded in for a saturation-order change in linear phase
    int32_t warmupRemaining = 0;
    int32_t crossfadePosition = 0;
    int32_t crossfadeLength = 1;
    bool switchPending = false;
    bool fastWarmup = false; // the pending switch handed its warm-up length to the standby renderer
    bool linearPhaseActive = false;
    bool spectralActive = false;
    bool appliedOrder = false;  // true: saturation before the EQ
    int32_t orderFadeState = 0; // minimum phase only; see OrderFade
    bool pendingOrder = false;
    int32_t orderFadePosition = 0;
    int32_t orderFadeLength = 192;
    int32_t silentRemaining = 0;

    enum OrderFade : int32_t
    {
        fadeIdle = 0,
        fadeOut = 1,
        silentReset = 2,
        fadeIn = 3
    };
};

// The processor's engine section: two renderers, each paired for life with one of the two
// instances, the switcher, the spectral processor, the delay lines that keep the sidechain,
// the pre-EQ analyzer feed and the listen signal aligned with the spectral path, and the
// de-click that glides over a structural change.
struct Engine
{
    vorel::LinearPhase renderers[2];
    EngineSwitcher switcher;
    SpectralDynamics spectralDynamics;
    DelayLine sidechainAlignDelay, spectralPreDelay, spectralListenDelay;
    int32_t declickRemaining = 0;
    int32_t declickLength = 1;
    double declickHeld[2] {};
};
