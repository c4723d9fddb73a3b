// Keys on the graph: Delete and Backspace remove the selected band. Every other key, and these
// two when there is nothing to remove, go on to the editor's own key handling.

#include "Graph.h"

namespace vorelui
{

bool Graph::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
        return removeSelectedBand();
    return false;
}

} // namespace vorelui
