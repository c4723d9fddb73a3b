#pragma once

#include <juce_core/juce_core.h>

class VorelEQProcessor;

namespace vorelui
{

// One named step in the processor's undo history, open for this object's lifetime. Pending
// parameter values are flushed into the parameter tree at both edges: an edit made just before
// stays out of the step, and this step's own writes are not absorbed into the next gesture's.
// The unnamed transaction opened at the end closes the step. Message thread.
class NamedUndoStep
{
public:
    NamedUndoStep (VorelEQProcessor& processor, const juce::String& name);
    ~NamedUndoStep();

private:
    VorelEQProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (NamedUndoStep)
};

} // namespace vorelui
