#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "updates/Config.h"
#include "updates/UpdateStatus.h"

namespace vorelupdates
{

// The editor's update badge: a small round button, shown only while the status offers a valid
// download, that opens the download page in the browser. Message thread.
class Indicator : public juce::Button
{
public:
    // With processConfig(): the process's download prefix and browser launcher.
    Indicator();
    explicit Indicator (Config configToUse);
    ~Indicator() override;

    // Takes the status the editor polled: shows the badge exactly when it offers a valid
    // download; tooltip and accessible title follow the announced version even while hidden.
    void update (const UpdateStatus& status);

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void openDownload() const;

    const Config config;
    juce::String downloadUrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Indicator)
};

} // namespace vorelupdates
