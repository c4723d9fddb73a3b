// The editor view through the built bundle, opened as a DAW opens it: attached to a host
// window at (0, 0), resized by the host within the limits the view sets, and closed, all
// while the audio thread runs.

#include "EditorClickPoints.h"
#include "EditorGraphPoints.h"
#include "GestureCounter.h"
#include "HostedEditorView.h"
#include "ScreenCapture.h"
#include "X11PointerInput.h"
#include "support/DisplayTestSupport.h"
#include "support/ScopedTestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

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

namespace
{
// Threads of this process whose kernel name (15 characters at most) starts with the text.
int threadsNamed (const juce::String& name)
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name.substring (0, 15))
            ++count;
    return count;
}

// Runs the message loop until the condition holds, for at most the limit.
bool runUntil (const std::function<bool()>& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        displaytest::runMessagesFor (20);
    }
    return true;
}

// Opens the view and asks for the size the screen points were laid out for.
::testing::AssertionResult openAtSize (HostedEditorView& view, int width, int height)
{
    if (!view.open())
        return ::testing::AssertionFailure() << "the view did not open";
    const auto size = view.requestSize (width, height);
    if (size.getWidth() != width || size.getHeight() != height)
        return ::testing::AssertionFailure() << "the view took " << size.getWidth() << " x " << size.getHeight();
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (HostEditorDisplay, AnalyzerThreadLivesOnlyWhileTheViewIsOpenAndTheAnalyzerOn)
{
    if (!displaytest::displayAvailable())
        GTEST_SKIP() << "no display";

    const ScopedTestFolders folders;
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    auto* analyzer = plugin->findParameter (juce::String ("analyzer"));
    ASSERT_NE (analyzer, nullptr);
    analyzer->setValueNotifyingHost (1.0f);

    const juce::String worker ("KESTRUM spectrum");
    BackgroundAudio audio (*plugin, 48000.0, 256);
    ASSERT_EQ (threadsNamed (worker), 0);

    {
        HostedEditorView view (*plugin);
        ASSERT_TRUE (view.open());
        EXPECT_TRUE (runUntil ([&] { return threadsNamed (worker) == 1; }, 10000)) << "started with the view";
        view.close();
        EXPECT_TRUE (runUntil ([&] { return threadsNamed (worker) == 0; }, 10000)) << "ended with the view";
    }
    {
        HostedEditorView view (*plugin);
        ASSERT_TRUE (view.open());
        EXPECT_TRUE (runUntil ([&] { return threadsNamed (worker) == 1; }, 10000)) << "started again";
        analyzer->setValueNotifyingHost (0.0f);
        EXPECT_TRUE (runUntil ([&] { return threadsNamed (worker) == 0; }, 10000)) << "ended with the analyzer off";
        view.close();
    }
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
}

namespace
{
// A row of equal segments as a meter draws them: runs of one exact colour, at a steady pitch,
// each the same width, the lit ones first in one colour and the rest in another.
struct SegmentRow
{
    int y = -1, segments = 0, lit = 0;
    juce::Colour litColour, unlitColour;
};

SegmentRow findSegmentRow (const juce::Image& image, int segmentCount)
{
    struct Run
    {
        int start, length;
        juce::Colour colour;
    };
    for (int y = image.getHeight() - 1; y >= 0; --y)
    {
        std::vector<Run> runs;
        for (int x = 0; x < image.getWidth();)
        {
            const auto colour = image.getPixelAt (x, y);
            int end = x + 1;
            while (end < image.getWidth() && image.getPixelAt (end, y) == colour)
                ++end;
            if (end - x >= 3 && end - x <= 40)
                runs.push_back ({ x, end - x, colour });
            x = end;
        }
        for (size_t first = 0; first + (size_t) segmentCount <= runs.size(); ++first)
        {
            const auto* r = runs.data() + first;
            const auto pitch = (double) (r[segmentCount - 1].start - r[0].start) / (segmentCount - 1);
            bool regular = pitch >= 3.0;
            int lit = 0;
            for (int j = 0; regular && j < segmentCount; ++j)
            {
                regular = std::abs (r[j].start - (r[0].start + j * pitch)) <= 1.5 &&
                          std::abs (r[j].length - r[0].length) <= 1 && r[j].length < pitch;
                if (r[j].colour == r[0].colour && lit == j)
                    ++lit;
            }
            for (int j = lit; regular && j < segmentCount; ++j)
                regular = r[j].colour == r[lit < segmentCount ? lit : 0].colour;
            if (regular && lit < segmentCount)
                return { y, segmentCount, lit, r[0].colour, r[lit].colour };
        }
    }
    return {};
}
} // namespace

TEST (HostEditorDisplay, ClipStripReadsTheGainReductionOfAHardCeiling)
{
    if (!displaytest::displayAvailable())
        GTEST_SKIP() << "no display";

    const ScopedTestFolders folders;
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    // A hard ceiling at -7 dB at 1x, nothing else in the way.
    for (const auto& [id, text] : { std::pair<const char*, const char*> { "clipEnabled", "On" },
                                    { "clipMode", "Hard" },
                                    { "clipThreshold", "-7" },
                                    { "clipDrive", "0" },
                                    { "clipOutput", "0" },
                                    { "clipMix", "1" } })
        ASSERT_TRUE (plugin->setParameterFromText (id, text)) << id;
    auto* oversampling = plugin->findParameter (juce::String ("clipOS"));
    ASSERT_NE (oversampling, nullptr);
    oversampling->setValueNotifyingHost (0.0f); // the first choice: 1x

    BackgroundAudio audio (*plugin, 48000.0, 256, 1.0f, 1000.0);
    HostedEditorView view (*plugin);
    ASSERT_TRUE (view.open());
    view.requestSize (1800, 1000);

    SegmentRow row;
    const auto read = runUntil (
        [&]
        {
            row = findSegmentRow (captureScreen ({ 0, 0, 1800, 1000 }), 20);
            return row.lit == 12;
        },
        10000);
    view.close();
    audio.stop();

    EXPECT_TRUE (read) << "segment row at y " << row.y << " with " << row.lit << " lit";
    EXPECT_EQ (row.segments, 20);
    EXPECT_EQ (row.lit, 12) << "7.0 dB of a 12 dB scale lights 12 of 20 segments";
    EXPECT_NE (row.litColour, row.unlitColour);
}

TEST (HostPointerDisplay, ClickOnANodeOpensItsCardWhoseOnButtonBypassesTheBandInOneEdit)
{
    using namespace editorclickpoints;
    if (!displaytest::displayAvailable())
        GTEST_SKIP() << "no display";
    X11PointerInput pointer;
    if (!pointer.isAvailable())
        GTEST_SKIP() << "the display has no XTEST extension";

    const ScopedTestFolders folders;
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->setParameterFromText ("band01_enabled", "On"));

    HostedEditorView view (*plugin);
    ASSERT_TRUE (openAtSize (view, viewWidth, viewHeight));

    const GestureCounter gestures (plugin->getInstance());
    const auto* frequency = plugin->findParameter ("band01_frequency");
    const auto* bypassed = plugin->findParameter ("band01_bypassed");
    ASSERT_NE (frequency, nullptr);
    ASSERT_NE (bypassed, nullptr);

    // The pointer's events reach the view through the server; the waits end on what the host
    // sees, within a generous bound.
    const auto waitFor = [] (const std::function<bool()>& condition)
    {
        for (int waited = 0; !condition() && waited < 20000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return condition();
    };
    const auto origin = view.getScreenPosition();
    const auto clickAt = [&] (juce::Point<int> p)
    {
        pointer.moveTo (origin + p);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        pointer.press();
        pointer.release();
    };

    // A press on a node holds the band's frequency edit until the release.
    clickAt ({ nodeX, nodeY });
    ASSERT_TRUE (waitFor ([&] { return gestures.countsFor (frequency).ended >= 1; })) << "the click reached the node";
    EXPECT_LT (bypassed->getValue(), 0.5f);

    clickAt ({ onButtonX, onButtonY });
    ASSERT_TRUE (waitFor ([&] { return bypassed->getValue() > 0.5f && gestures.countsFor (bypassed).ended >= 1; }));
    EXPECT_EQ (gestures.countsFor (bypassed).begun, 1);
    EXPECT_EQ (gestures.countsFor (bypassed).ended, 1);

    view.close();
}

namespace
{
// A pixel of a coloured fill (a badge, a level bar) rather than of the grey panels and grid.
bool coloured (juce::Colour c)
{
    const auto r = (int) c.getRed(), g = (int) c.getGreen(), b = (int) c.getBlue();
    return std::max ({ r, g, b }) - std::min ({ r, g, b }) > 60;
}

// The longest run of coloured pixels down one column of an area of the image.
int longestColouredRun (const juce::Image& image, int x, int top, int bottom)
{
    int best = 0, run = 0;
    for (int y = top; y < bottom; ++y)
    {
        run = coloured (image.getPixelAt (x, y)) ? run + 1 : 0;
        best = std::max (best, run);
    }
    return best;
}
} // namespace

TEST (HostEditorDisplay, NodeBadgeAndMeterBarsHoldWhileAFullScaleSinePlays)
{
    using namespace editorgraphpoints;
    if (!displaytest::displayAvailable())
        GTEST_SKIP() << "no display";

    const ScopedTestFolders folders;
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->setParameterFromText ("band01_enabled", "On"));
    ASSERT_TRUE (plugin->setParameterFromText ("band01_frequency", "1000"));
    ASSERT_TRUE (plugin->setParameterFromText ("band01_gain", "6"));

    BackgroundAudio audio (*plugin, 48000.0, 256, 1.0f, 997.0);
    HostedEditorView view (*plugin);
    ASSERT_TRUE (openAtSize (view, viewWidth, viewHeight));

    // Band 1 is the selected one, so its badge is a filled disc.
    const auto badgeFilled = [] (const juce::Image& image)
    {
        int filled = 0;
        for (int dy = 3; dy <= 6; ++dy)
            for (int dx = -6; dx <= -3; ++dx)
                filled += coloured (image.getPixelAt (nodeX + dx, nodeY + dy)) ? 1 : 0;
        return filled >= 12;
    };
    // Columns of the right margin with a level bar: a 0 dBFS sine fills about 5/6 of a
    // 480-pixel strip at the input and more at the output, boosted by 6 dB.
    const auto barColumns = [] (const juce::Image& image)
    {
        int columns = 0;
        for (int x = marginLeft; x < marginRight; ++x)
            columns += longestColouredRun (image, x, meterTop, meterBottom) > 330 ? 1 : 0;
        return columns;
    };

    juce::Image shot;
    const auto shown = runUntil (
        [&]
        {
            shot = captureScreen ({ 0, 0, viewWidth, viewHeight });
            return badgeFilled (shot) && barColumns (shot) >= 12;
        },
        10000);
    EXPECT_TRUE (shown) << "badge " << badgeFilled (shot) << ", bar columns " << barColumns (shot);

    // And they hold while the sine plays. Windows of tests running beside this one on the
    // same display may cover the area for a while, so each later look may wait as the first.
    for (int i = 0; shown && i < 3; ++i)
    {
        displaytest::runMessagesFor (200);
        const auto held = runUntil (
            [&]
            {
                shot = captureScreen ({ 0, 0, viewWidth, viewHeight });
                return badgeFilled (shot) && barColumns (shot) >= 12;
            },
            10000);
        EXPECT_TRUE (held) << i << ": badge " << badgeFilled (shot) << ", bar columns " << barColumns (shot);
    }
    view.close();
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
}

TEST (HostEditorDisplay, SummedCurveShowsTheSumOfTwoBellsAndFollowsABandSwitchedOff)
{
    using namespace editorgraphpoints;
    if (!displaytest::displayAvailable())
        GTEST_SKIP() << "no display";

    const ScopedTestFolders folders;
    juce::String error;
    auto plugin = HostedPlugin::load (bundlePath, 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    for (const auto* band : { "band01_", "band02_" })
        for (const auto& [name, text] : { std::pair<const char*, const char*> { "enabled", "On" },
                                          { "frequency", "1000" },
                                          { "gain", "4" },
                                          { "q", "1" } })
            ASSERT_TRUE (plugin->setParameterFromText (juce::String (band) + name, text)) << band << name;

    BackgroundAudio audio (*plugin, 48000.0, 256, 1.0f, 997.0);
    HostedEditorView view (*plugin);
    ASSERT_TRUE (openAtSize (view, viewWidth, viewHeight));

    // Half an octave either side of the nodes (clear of their badges) the two Bells sum to about
    // +6.5 dB and each alone is about +3.2 dB; only the summed curve can draw between +5 and +9 dB.
    const auto summedColumns = [] (const juce::Image& image)
    {
        int columns = 0;
        for (const auto x : { nodeX - 45, nodeX - 40, nodeX + 40, nodeX + 45 })
        {
            bool found = false;
            for (auto y = (int) (zeroDbY - 9.0f * pixelsPerDb); y <= (int) (zeroDbY - 5.0f * pixelsPerDb); ++y)
                found = found || coloured (image.getPixelAt (x, y));
            columns += found ? 1 : 0;
        }
        return columns;
    };

    juce::Image shot;
    EXPECT_TRUE (runUntil (
        [&]
        {
            shot = captureScreen ({ 0, 0, viewWidth, viewHeight });
            return summedColumns (shot) == 4;
        },
        10000))
        << "summed curve found in " << summedColumns (shot) << " of 4 columns";

    ASSERT_TRUE (plugin->setParameterFromText ("band02_enabled", "Off"));
    EXPECT_TRUE (runUntil (
        [&]
        {
            shot = captureScreen ({ 0, 0, viewWidth, viewHeight });
            return summedColumns (shot) == 0;
        },
        10000))
        << "one Bell alone still draws in " << summedColumns (shot) << " of 4 columns";

    view.close();
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
}
