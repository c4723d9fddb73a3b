#pragma once

// A band card opened as the graph opens one, under a plain parent window beside a graph, with
// the processor's parameters at hand, mouse and key events sent as the window system sends
// them, and pixel checks of rendered components.

#include "processor/ProcessorTestSupport.h"
#include "support/DisplayTestSupport.h"
#include "support/ParameterRecorder.h"
#include "support/ScopedTestFolders.h"
#include "ui/editor/Theme.h"
#include "ui/graph/Graph.h"
#include "ui/widgets/BandCard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace cardtest
{

// The two scales every geometry case runs at.
inline const float scales[] { 1.0f, 1.7f };

inline int r (float x, float s)
{
    return (int) std::lround (x * s);
}

inline juce::String scaleName (float s)
{
    return "scale" + juce::String (s, 1).replace (".", "_");
}

// A named case at one of the scales, as a test parameter.
template <typename Case>
struct AtScale
{
    Case c;
    float scale;
};

template <typename Case>
void PrintTo (const AtScale<Case>& p, std::ostream* os)
{
    *os << p.c.name << " at " << p.scale;
}

template <typename Case, size_t count>
std::vector<AtScale<Case>> atEachScale (const Case (&cases)[count])
{
    std::vector<AtScale<Case>> params;
    for (const auto& c : cases)
        for (auto s : scales)
            params.push_back ({ c, s });
    return params;
}

template <typename Case>
std::string atScaleName (const ::testing::TestParamInfo<AtScale<Case>>& info)
{
    return std::string (info.param.c.name) + "_" + scaleName (info.param.scale).toStdString();
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

inline bool near (juce::Colour pixel, juce::Colour colour, int tolerance = 8)
{
    return pixel.getAlpha() > 200 && channelDistance (pixel, colour) <= tolerance;
}

// A component drawn by its paint routine alone into a transparent software image.
inline juce::Image paintOnly (juce::Component& component, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    paint (g);
    return image;
}

// The strongest alpha of any pixel in a region.
inline int maxAlpha (const juce::Image& image, juce::Rectangle<int> region = {})
{
    region = region.isEmpty() ? image.getBounds() : region.getIntersection (image.getBounds());
    int alpha = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            alpha = juce::jmax (alpha, (int) image.getPixelAt (x, y).getAlpha());
    return alpha;
}

// Parameter values a case starts from, by band parameter name.
using BandValues = std::vector<std::pair<const char*, float>>;

// A processor, a Theme, a window (1060 x 740) holding a graph (1060 x 600) and, once opened, a
// band card placed at (600, 60). Preferences live in a fresh test folder.
struct CardFixture : ProcessorFixtureBase
{
    ScopedTestFolders folders;
    vorelui::Theme theme;
    juce::Component window;
    vorelui::Graph graph { *processor };
    std::unique_ptr<vorelui::BandCard> cardOwner;
    std::vector<std::tuple<double, bool, bool>> markers; // what the graph's marker callback got
    juce::int64 clock = 1000000;                         // event times, far enough apart for single clicks

    CardFixture()
    {
        window.setBounds (0, 0, 1060, 740);
        graph.setBounds (0, 0, 1060, 600);
        window.addAndMakeVisible (graph);
    }

    ~CardFixture()
    {
        if (auto* peer = window.getPeer())
            sendMouse (*peer, { 1.0f, 1.0f }, {});
        cardOwner.reset();
        window.removeFromDesktop();
    }

    void setBandValues (int band, const BandValues& values) const
    {
        for (const auto& [name, v] : values)
            setBand (band, name, v);
    }

    // The card of a band at a scale, as the graph opens it: made, placed, added to the window,
    // sent a look-and-feel change and brought to the front. parent false leaves it alone.
    vorelui::BandCard& open (int band, float scale = 1.0f, bool parent = true)
    {
        theme.uiScale = scale;
        cardOwner.reset();
        markers.clear();
        cardOwner = std::make_unique<vorelui::BandCard> (*processor, band, graph, theme,
                                                         [this] (double f, bool isHigh, bool dragging)
                                                         { markers.emplace_back (f, isHigh, dragging); });
        if (parent)
        {
            cardOwner->setTopLeftPosition (600, 60);
            window.addAndMakeVisible (*cardOwner);
            cardOwner->sendLookAndFeelChange();
            cardOwner->toFront (false);
        }
        return *cardOwner;
    }

    // The window on the desktop, so events arrive through its peer. False without a display.
    bool showWindow()
    {
        if (!displaytest::displayAvailable())
            return false;
        if (!window.isOnDesktop())
        {
            window.addToDesktop (0);
            window.setVisible (true);
            displaytest::runMessagesFor (10);
        }
        return window.getPeer() != nullptr;
    }

    juce::Point<float> inWindow (juce::Component& c, juce::Point<float> local) const
    {
        return window.getLocalPoint (&c, local);
    }

    void sendMouse (juce::ComponentPeer& peer, juce::Point<float> position, juce::ModifierKeys buttons)
    {
        clock += 20;
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock);
    }

    void mouse (juce::Component& c, juce::Point<float> local, juce::ModifierKeys buttons)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        sendMouse (*peer, inWindow (c, local), buttons);
    }

    void press (juce::Component& c, juce::Point<float> local)
    {
        clock += 1000; // never read as the second click of a double-click
        mouse (c, local, {});
        mouse (c, local, juce::ModifierKeys::leftButtonModifier);
    }

    void drag (juce::Component& c, juce::Point<float> local)
    {
        mouse (c, local, juce::ModifierKeys::leftButtonModifier);
    }
    void release (juce::Component& c, juce::Point<float> local) { mouse (c, local, {}); }

    void click (juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        press (c, centre);
        release (c, centre);
    }

    // Undo descriptions read from the flushed parameter tree.
    juce::String lastStepName() const
    {
        processor->parameters.copyState();
        return processor->undoManager.getUndoDescription();
    }

    juce::Image snapshot (juce::Component& c) const
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }
};

} // namespace cardtest
