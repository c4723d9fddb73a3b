#pragma once

#include "StereoPair.h"

#include <array>

struct LinearPhaseSnapshot;

namespace vorel
{

// The renderer an engine instance calls once per sample in linear-phase mode.
class LinearRenderer
{
public:
    virtual ~LinearRenderer();

    // Audio thread; no allocation, no lock. All five inputs are cleaned in place first.
    // rawInput and preEqInput come back delayed by getLatencySamples() as out[2] and out[1];
    // transientSignal and sustainSignal are the two component paths that are equalised into
    // out[0]; out[3] is the listen band's difference plus initialDelta delayed like the rest.
    virtual void processSample (std::array<StereoPair, 4>& out, StereoPair& rawInput, StereoPair& preEqInput,
                                StereoPair& transientSignal, StereoPair& sustainSignal,
                                const LinearPhaseSnapshot& snapshot, StereoPair& initialDelta) noexcept = 0;

    // The delay of every output in samples.
    virtual int getLatencySamples() const noexcept = 0;

    // True when the coming processSample call is the last of its block, so the caller refreshes
    // the snapshot before it.
    virtual bool isBlockEnd() const noexcept = 0;
};
} // namespace vorel
