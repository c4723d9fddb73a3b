/*
 * Calls copyState for its flush alone, dropping the returned tree, before opening each of the two
 * undo transactions.
 */
#include "NamedUndoStep.h"

#include "processor/VorelEQProcessor.h"

namespace vorelui
{

NamedUndoStep::NamedUndoStep (VorelEQProcessor& p, const juce::String& name) : processor (p)
{
    processor.parameters.copyState();
    processor.undoManager.beginNewTransaction (name);
}

NamedUndoStep::~NamedUndoStep()
{
    processor.parameters.copyState();
    processor.undoManager.beginNewTransaction();
}

} // namespace vorelui
