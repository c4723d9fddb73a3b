// The editor view through the built bundle, opened as a DAW opens it: attached to a host
// window at (0, 0), resized by the host within the limits the view sets, and closed, all
// while the audio thread runs.

#include "HostedEditorView.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"

#include <gtest/gtest.h>

namespace
{
const juce::File bundlePath { VESK_BUNDLE_PATH };
} // namespace

TEST (HostEditorDisplay, ViewOpensResizesAndClosesWhileAudioRuns)
{
    if (!displaytest::displayAvailable())
        GTEST_SKIP() << "no display";

    const ScopedTestFolders folders;
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;

    BackgroundAudio audio (*plugin, 48000.0, 256);
    HostedEditorView view (*plugin);
    ASSERT_TRUE (view.open());
    EXPECT_EQ (view.getScreenPosition(), juce::Point<int> (0, 0));

    const auto opened = view.getBounds();
    EXPECT_GE (opened.getWidth(), 900);
    EXPECT_LE (opened.getWidth(), 1800);
    EXPECT_GE (opened.getHeight(), 600);
    EXPECT_LE (opened.getHeight(), 1200);
    EXPECT_TRUE (view.canResize());
    EXPECT_EQ (view.getBounds(), opened) << "the probe returns to the size the view had";

    struct Case
    {
        const char* name;
        int width, height, expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        { "inside the limits", 1200, 800, 1200, 800 },
        { "above both maxima", 2500, 1500, 1800, 1200 },
        { "below both minima", 500, 300, 900, 600 },
        { "wide and low", 1700, 500, 1700, 600 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto size = view.requestSize (c.width, c.height);
        EXPECT_EQ (size.getWidth(), c.expectedWidth);
        EXPECT_EQ (size.getHeight(), c.expectedHeight);
    }

    // The audio thread is paced to real time but a loaded machine may not run it for a while:
    // the waits end on the block count, within a generous bound.
    const auto waitForBlocksBeyond = [&audio] (int count)
    {
        for (int waited = 0; audio.blocksProcessed() <= count && waited < 20000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };
    waitForBlocksBeyond (0);
    EXPECT_GT (audio.blocksProcessed(), 0) << "audio runs while the view is open";

    view.close();
    const auto blocksAtClose = audio.blocksProcessed();
    waitForBlocksBeyond (blocksAtClose);
    audio.stop();

    EXPECT_GT (audio.blocksProcessed(), blocksAtClose) << "audio keeps running after the view closed";
    EXPECT_TRUE (audio.allFinite());
    EXPECT_TRUE (HostedPlugin::componentStateTree (plugin->getState()).getChildWithName ("EditorUI").isValid());
}
