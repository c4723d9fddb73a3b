#pragma once

#include "Checker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorelupdates
{

// The editor's update badge: shown only while the checker offers a valid download link,
// which a click opens in the default browser. Message thread.
class Indicator : public juce::Button
{
public:
    Indicator();
    ~Indicator() override = default;

    void update (const UpdateStatus& status);

private:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::String downloadUrl;

    JUCE_DECLARE_NON_COPYABLE (Indicator)
};

} // namespace vorelupdates
