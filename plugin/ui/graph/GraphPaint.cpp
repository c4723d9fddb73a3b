// The order of one paint of the graph, the analyzer section and the composite band layers.

#include "Graph.h"

#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"

namespace vorelui
{

void Graph::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

} // namespace vorelui
