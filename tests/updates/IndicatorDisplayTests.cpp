/*
 * Checks the update badge from the outside: when it shows, what its texts say, what it paints and
 * what a click hands to the browser launcher. Apart from the start-up test, each test feeds a
 * status into update and then reads the visibility, texts, pixels or recorded addresses. Each test
 * builds its own RecordingIndicator, so no recorded address carries over from one to the next.
 */
#include <gtest/gtest.h>

#include "updates/Indicator.h"
#include "updates/UpdateTestSupport.h"

namespace
{
using namespace vorelupdates;
using updatetests::testDownloadPrefix;

// Built from testDownloadPrefix, while the indicator's configuration is made from testSite alone.
// The tests that expect a visible badge therefore need forSite to derive a prefix that accepts
// this address.
const juce::String validUrl = juce::String (testDownloadPrefix) + "Setup-1.8.17.zip";

// An indicator whose browser launcher only records what it was given.
struct RecordingIndicator
{
    // The lambda runs before indicator is constructed, so the launcher is already in the
    // configuration it receives. The launcher captures this, so the object must stay where it was
    // built.
    RecordingIndicator()
        : indicator (
              [this]
              {
                  auto config = Config::forSite (updatetests::testSite);
                  config.openInBrowser = [this] (const juce::String& url) { opened.add (url); };
                  return config;
              }())
    {
        indicator.setBounds (0, 0, 26, 26);
    }

    // Declared before indicator so that it is constructed first and destroyed last; the launcher
    // can append to it for as long as the indicator lives.
    juce::StringArray opened;
    Indicator indicator;
};

UpdateStatus statusOf (UpdateState state, const juce::String& version, const juce::String& url)
{
    return { state, version, url, 7 };
}

// Calls both mouse handlers directly with one event whose current and mouse-down positions are the
// centre, which reads as a click without a drag. No window or hit test takes part, so a hidden
// component would get the event too.
void click (juce::Component& component)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, &component, &component, juce::Time::getCurrentTime(), centre,
                                  juce::Time::getCurrentTime(), 1, false);
    component.mouseDown (event);
    component.mouseUp (event);
}

TEST (UpdateIndicatorDisplay, StartsHiddenWithItsNameIdAndCursor)
{
    RecordingIndicator r;
    EXPECT_FALSE (r.indicator.isVisible());
    EXPECT_EQ (r.indicator.getName(), "Update available");
    EXPECT_EQ (r.indicator.getComponentID(), "updateAvailable");
    EXPECT_TRUE (r.indicator.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

struct ShowCase
{
    const char* name;
    UpdateState state;
    juce::String url;
    bool visible;
};

class UpdateIndicatorStatesDisplay : public ::testing::TestWithParam<ShowCase>
{
};

// Both texts are expected in each case, even where the badge stays hidden, so they depend on the
// version alone. The tooltip puts a v before the version; the title does not.
TEST_P (UpdateIndicatorStatesDisplay, ShowsOnlyForAValidDownloadAndTextsFollowTheVersion)
{
    const auto& c = GetParam();
    RecordingIndicator r;
    r.indicator.update (statusOf (c.state, "1.8.17", c.url));

    EXPECT_EQ (r.indicator.isVisible(), c.visible);
    EXPECT_EQ (r.indicator.getTooltip(), "Update available: v1.8.17. Click to download.");
    EXPECT_EQ (r.indicator.getTitle(), "Update available: 1.8.17");
}

// The quoted address has the right prefix and ending, so the quote alone must hide the badge. The
// last three cases carry a valid address, so there the state alone decides.
INSTANTIATE_TEST_SUITE_P (
    Cases, UpdateIndicatorStatesDisplay,
    ::testing::Values (ShowCase { "updateWithValidUrl", UpdateState::updateAvailable, validUrl, true },
                       ShowCase { "updateWithUrlElsewhere", UpdateState::updateAvailable,
                                  "https://elsewhere.invalid/downloads/Setup.zip", false },
                       ShowCase { "updateWithQuoteInUrl", UpdateState::updateAvailable,
                                  juce::String (testDownloadPrefix) + "a\"b.zip", false },
                       ShowCase { "updateWithoutUrl", UpdateState::updateAvailable, {}, false },
                       ShowCase { "upToDateEvenWithAUrl", UpdateState::upToDate, validUrl, false },
                       ShowCase { "failedEvenWithAUrl", UpdateState::failed, validUrl, false },
                       ShowCase { "checking", UpdateState::checking, validUrl, false }),
    updatetests::CaseName());

TEST (UpdateIndicatorDisplay, HidesAgainWhenTheOfferGoes)
{
    RecordingIndicator r;
    r.indicator.update (statusOf (UpdateState::updateAvailable, "1.8.17", validUrl));
    ASSERT_TRUE (r.indicator.isVisible());
    r.indicator.update (statusOf (UpdateState::upToDate, "1.8.18", {}));
    EXPECT_FALSE (r.indicator.isVisible());
    EXPECT_EQ (r.indicator.getTitle(), "Update available: 1.8.18");
}

TEST (UpdateIndicatorDisplay, CentreOfTheBadgeIsItsDiscColour)
{
    RecordingIndicator r;
    r.indicator.update (statusOf (UpdateState::updateAvailable, "1.8.17", validUrl));
    // An even and an odd size, because the centre falls between pixels at 26 and inside one at 31;
    // the pixels read are 13 and 15.
    for (const auto size : { 26, 31 })
    {
        r.indicator.setBounds (0, 0, size, size);
        // A scale of 1 gives one image pixel per component unit, which the pixel positions below
        // rely on.
        const auto image = r.indicator.createComponentSnapshot (r.indicator.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getPixelAt (size / 2, size / 2).getARGB(), 0xff0b1725u) << size;
        // Outside the 19-pixel disc nothing is painted.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << size;
    }
}

TEST (UpdateIndicatorDisplay, ClickOpensExactlyTheValidUrlOnce)
{
    RecordingIndicator r;
    r.indicator.update (statusOf (UpdateState::updateAvailable, "1.8.17", validUrl));
    click (r.indicator);
    ASSERT_EQ (r.opened.size(), 1);
    EXPECT_EQ (r.opened[0], validUrl);
}

TEST (UpdateIndicatorDisplay, ClickAfterTheStoredUrlChangedOpensNothing)
{
    RecordingIndicator r;
    r.indicator.update (statusOf (UpdateState::updateAvailable, "1.8.17", validUrl));
    ASSERT_TRUE (r.indicator.isVisible());

    // The stored address changes to one that fails the rule; the badge hides, and even a
    // click that still reaches it (through its callback) opens nothing.
    r.indicator.update (statusOf (UpdateState::updateAvailable, "1.8.17", validUrl + "?x=$(reboot)"));
    // Shown again by hand, so that the empty list cannot be explained by the badge being hidden.
    r.indicator.setVisible (true);
    click (r.indicator);
    r.indicator.onClick();
    EXPECT_TRUE (r.opened.isEmpty());
}
} // namespace
