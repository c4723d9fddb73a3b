// The band menu a right-click on a node opens: saturation, filter type, channel, processed
// component, dynamic and spectral modes, bypass, solo sweep, delta listening and removal. It is
// built afresh from the band's current settings at each opening; its result runs later, when
// the graph may be gone.

#include "Graph.h"

#include "processor/ParameterLayout.h"
#include "processor/VorelEQProcessor.h"
#include "ui/editor/Theme.h"
#include "ui/widgets/KestrumMenuButton.h"

namespace vorelui
{

// Kinds 0 to 4 are the numbers buildBandMenu passes for dynamic, bypass, solo, delta and remove.
// An unknown kind returns null before a drawable is made; otherwise the caller owns the result.
std::unique_ptr<juce::Drawable> Graph::menuIcon (int kind, const Theme& theme)
{
    // Line icons on a 16 x 16 grid.
    juce::Path path;
    switch (kind)
    {
        case 0: // dynamic
            path.startNewSubPath (1.0f, 9.0f);
            for (const auto& [x, y] : { std::pair { 4.0f, 9.0f }, { 6.0f, 3.0f }, { 8.0f, 13.0f }, { 10.0f, 7.0f },
                                        { 13.0f, 7.0f }, { 15.0f, 9.0f } })
                path.lineTo (x, y);
            break;
        case 1: // bypass: a power symbol
            path.addCentredArc (8.0f, 8.0f, 6.0f, 6.0f, 0.0f, -2.3f, 2.3f, true);
            path.startNewSubPath (8.0f, 1.0f);
            path.lineTo (8.0f, 8.0f);
            break;
        case 2: // solo: headphones
            path.startNewSubPath (3.0f, 9.0f);
            path.cubicTo (3.0f, 2.2f, 13.0f, 2.2f, 13.0f, 9.0f);
            path.addRoundedRectangle (2.0f, 8.0f, 3.8f, 6.0f, 1.4f);
            path.addRoundedRectangle (10.2f, 8.0f, 3.8f, 6.0f, 1.4f);
            break;
        case 3: // delta
            path.addTriangle (8.0f, 2.0f, 14.0f, 14.0f, 2.0f, 14.0f);
            break;
        case 4: // remove
            path.startNewSubPath (4.0f, 4.0f);
            path.lineTo (12.0f, 12.0f);
            path.startNewSubPath (12.0f, 4.0f);
            path.lineTo (4.0f, 12.0f);
            break;
        default:
            return nullptr;
    }

    auto icon = std::make_unique<juce::DrawablePath>();
    icon->setPath (path);
    // DrawablePath fills with black by default, so a clear fill is needed to leave the headphone
    // cups and the triangle as outlines.
    icon->setFill (juce::Colours::transparentBlack);
    icon->setStrokeType (juce::PathStrokeType (1.55f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    icon->setStrokeFill (kind == 4 ? theme.textDim : theme.accent.withAlpha (0.85f));
    return icon;
}

// The item ids are a contract with handleMenuResult: 100 up for the filter type, 200 up for the
// channel, 500 up for the component, 300 to 305 for the switches and 400 for removal. An id
// changed here must change there too. A band out of range gives an empty menu.
juce::PopupMenu Graph::buildBandMenu (int band)
{
    juce::PopupMenu menu;
    if (band < 0 || band >= numBands)
        return menu;

    const auto& theme = Theme::forComponent (*this);
    // One snapshot feeds the ticks and enabled states of the band's own settings, so they agree
    // with each other even if a parameter moves while the menu is built.
    const auto b = snapshotBandSettings (processor.rawParameters).bands[(size_t) band];
    const bool saturationOnly = isSaturationOnlyBell (b);
    const bool mono = processor.monoInput.load();
    auto* menuLookAndFeel = &getLookAndFeel();
    menu.setLookAndFeel (menuLookAndFeel);

    // Type 0 is the Bell. Other types show a greyed entry under the same id, which still carries
    // the tick when the band's kestrum setting is on.
    if (b.type == 0)
        menu.addCustomItem (304, std::make_unique<KestrumMenuButton> (theme, b.kestrum), nullptr,
                            "KESTRUM band saturation");
    else
        menu.addColouredItem (304, "KESTRUM  (Bell only)", theme.accent, false, b.kestrum);
    menu.addSeparator();

    juce::PopupMenu filter, channel, process;
    for (auto* sub : { &filter, &channel, &process })
        sub->setLookAndFeel (menuLookAndFeel);
    // The choice index is added to 100, so index 3 becomes id 103 and comes back as type 3. The
    // handler accepts 100 to 105; a seventh filter type would need that range widened.
    for (int i = 0; i < filterTypeChoices.size(); ++i)
        filter.addItem (100 + i, filterTypeChoices[i], true, b.type == i);
    // Channel choices 2 and 4 can't be picked while the input is mono, though one of them keeps
    // its tick if it is the current setting.
    for (int i = 0; i < channelChoices.size(); ++i)
        channel.addItem (200 + i, channelChoices[i], !(mono && (i == 2 || i == 4)), b.channel == i);
    for (int i = 0; i < componentChoices.size(); ++i)
        process.addItem (500 + i, componentChoices[i], true, b.component == i);
    menu.addSubMenu ("Filter", filter);
    menu.addSubMenu ("Channel", channel);
    menu.addSubMenu ("Process", process);
    menu.addSeparator();

    // Only types 0 to 2 can be dynamic. A saturation-only Bell shows no tick even if its dynamic
    // setting is on, in line with rangeHandleAt, which gives such a band no handle.
    menu.addItem (300, "Dynamic", b.type <= 2 && !saturationOnly, b.dynamic && !saturationOnly, menuIcon (0, theme));
    menu.addItem (305, "Spectral dynamics", b.type == 0 && b.component == 0 && !saturationOnly, b.spectral);
    menu.addItem (301, "Bypass band", true, b.bypassed, menuIcon (1, theme));
    menu.addItem (302, "Solo / frequency sweep", true, processor.soloBand.load() == band, menuIcon (2, theme));
    // Delta listening is offered only while the band is enabled and not bypassed. Its tick comes
    // from listenBand, which holds one band index, so one band at most is ticked.
    menu.addItem (303, "Listen band Delta", b.enabled && !b.bypassed, processor.listenBand.load() == band,
                  menuIcon (3, theme));
    menu.addSeparator();
    menu.addItem (400, "Remove band", true, false, menuIcon (4, theme));
    return menu;
}

// Returns at once, with the menu still open. The callback holds a SafePointer, which turns null if
// the graph is deleted, and its own copy of the band index.
void Graph::menu (int band, juce::Point<int> screenPosition)
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 })
                             .withMinimumWidth (190)
                             .withStandardItemHeight (36);
    buildBandMenu (band).showMenuAsync (options, [self = juce::Component::SafePointer<Graph> (this), band] (int result)
                                        { handleMenuResult (self, band, result); });
}

// Reaches the graph only through the weak pointer, and checks it before any use. The band is
// checked again because it arrives here straight from menu(), not from the menu that was built.
void Graph::handleMenuResult (juce::Component::SafePointer<Graph> self, int band, int result)
{
    auto* graph = self.getComponent();
    if (graph == nullptr || band < 0 || band >= numBands)
        return;

    auto& processor = graph->processor;
    const auto set = [&processor, band] (const char* name, float value)
    { processor.setParameterValue (bandParameterId (band, name), value, true); };
    // Reads the settings afresh at each call, so a toggle inverts the value in force when the item
    // is picked, not the one shown when the menu opened.
    const auto settings = [&processor, band]
    { return snapshotBandSettings (processor.rawParameters).bands[(size_t) band]; };
    const auto repaintAll = [graph]
    {
        graph->pendingRepaint = {};
        graph->repaint();
    };
    const auto centre = graph->getLocalBounds().getCentre().toFloat();

    // A dismissed menu opens an empty step too, which leaves the history as it was.
    const NamedUndoStep step (processor, "Band menu");
    // The offset is taken off again to get the choice index: 203 sets the channel to 3. A
    // dismissed menu gives 0, which matches no branch.
    if (result >= 100 && result <= 105)
        set ("type", (float) (result - 100));
    else if (result >= 200 && result <= 204)
        set ("channel", (float) (result - 200));
    else if (result >= 500 && result <= 502)
        set ("component", (float) (result - 500));
    else if (result == 300)
        set ("dynamic", settings().dynamic ? 0.0f : 1.0f);
    else if (result == 301)
        set ("bypassed", settings().bypassed ? 0.0f : 1.0f);
    else if (result == 302)
    {
        // The sweep values are zeroed before soloBand changes, so the new solo doesn't start with
        // those of an earlier sweep. Picking the soloed band again stores -1, meaning none;
        // picking band 3 while 5 is soloed moves the solo to 3.
        processor.sweepFrequency.exchange (0.0);
        processor.sweepWidth.exchange (0.0);
        processor.soloBand.exchange (processor.soloBand.load() == band ? -1 : band);
        repaintAll();
    }
    else if (result == 303)
    {
        // deltaListen is switched off whether band listening is being turned on or off. listenBand
        // then toggles as soloBand does, with -1 for none.
        processor.deltaListen.exchange (false);
        processor.listenBand.exchange (processor.listenBand.load() == band ? -1 : band);
        repaintAll();
    }
    else if (result == 304)
    {
        // The band may have stopped being a Bell while the menu was open.
        const auto b = settings();
        if (b.type == 0)
        {
            set ("kestrum", b.kestrum ? 0.0f : 1.0f);
            // The card is placed from the centre of the whole component, not from the point that
            // was clicked.
            graph->showCard (band, centre);
            repaintAll();
        }
    }
    else if (result == 305)
    {
        processor.toggleSpectralDynamics (band);
        graph->showCard (band, centre);
        repaintAll();
    }
    else if (result == 400)
    {
        // Removal only clears the enabled parameter; the band's other settings are not reset here.
        // nodeAt skips disabled bands, so the node can no longer be hit.
        set ("enabled", 0.0f);
    }
}

} // namespace vorelui
