#pragma once

#include "processor/VorelEQProcessor.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"
#include "ui/editor/VorelEQEditor.h"

#include <gtest/gtest.h>

#include <memory>

// An editor made by its processor as a host makes it, put on the desktop (its own top-level
// window) with its preferences in a fresh folder. Suites built on it need a display.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!displaytest::displayAvailable())
            GTEST_SKIP() << "no display";
        folders = std::make_unique<ScopedTestFolders>();
        processor = std::make_unique<VorelEQProcessor>();
        editor = openEditor (*processor);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        folders.reset();
    }

    static std::unique_ptr<VorelEQEditor> openEditor (VorelEQProcessor& owner)
    {
        std::unique_ptr<VorelEQEditor> made (dynamic_cast<VorelEQEditor*> (owner.createEditorIfNeeded()));
        if (made != nullptr)
        {
            made->addToDesktop (0);
            made->setVisible (true);
            displaytest::runMessagesFor (20);
        }
        return made;
    }

    // Mouse events as the window system delivers them, at a position in the editor (its peer).
    static void mouseAt (VorelEQEditor& target, juce::Point<float> position, juce::ModifierKeys buttons)
    {
        auto* peer = target.getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    static void pressAt (VorelEQEditor& target, juce::Point<float> position)
    {
        mouseAt (target, position, juce::ModifierKeys::leftButtonModifier);
    }

    static void releaseAt (VorelEQEditor& target, juce::Point<float> position)
    {
        mouseAt (target, position, juce::ModifierKeys());
    }

    static void clickAt (VorelEQEditor& target, juce::Point<float> position)
    {
        pressAt (target, position);
        releaseAt (target, position);
    }

    std::unique_ptr<ScopedTestFolders> folders;
    std::unique_ptr<VorelEQProcessor> processor;
    std::unique_ptr<VorelEQEditor> editor;
};
